// What the engine's fuzz targets share: a document root with an Integer and a Shape type (Shape
// has the Integer property "width"), memory streams over the input, and reading a stream whole.
#pragma once

#include "objdb/engine/tests/model_stand_ins.h"
#include "platform/storage/storage.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace qm::objdb::engine::testing {

struct FuzzModel {
  com::ComPtr<TestRoot> root;
  com::ComPtr<IFTypeDescRecord> integer, shape;
  FuzzModel() {
    root = com::ComPtr<TestRoot>(new TestRoot(1));
    if (FAILED(root->Init())) std::abort();
    com::ComPtr<IntType> number(new IntType(root.Get()));
    number->Init();
    root->Palette()->AddType(number.Get(), "Integer", &integer);
    com::ComPtr<FObjectType> object(new FObjectType(root.Get(), 0));
    object->Init();
    root->Palette()->AddType(object.Get(), "Shape", &shape);
    AsTypeBase(shape->GetType())->Folder()->AddProperty(nullptr, "width", integer.Get(), 0, 0);
  }
  // The derived model's records are released first, then the root closes.
  virtual ~FuzzModel() {
    integer.Reset();
    shape.Reset();
    root->Close();
  }
  FuzzModel(const FuzzModel&) = delete;
  FuzzModel& operator=(const FuzzModel&) = delete;
  FTypeBase* Type(IFTypeDescRecord* record) const { return AsTypeBase(record->GetType()); }
};

inline com::ComPtr<IStream> FuzzStream(const void* data, std::size_t size) {
  com::ComPtr<IStream> stream;
  if (FAILED(CreateStreamOnHGlobal(nullptr, TRUE, &stream))) std::abort();
  if (size && FAILED(stream->Write(data, static_cast<ULONG>(size), nullptr))) std::abort();
  stream->Seek(LARGE_INTEGER{0}, STREAM_SEEK_SET, nullptr);
  return stream;
}

inline std::string FuzzStreamText(IStream* stream) {
  std::string out;
  stream->Seek(LARGE_INTEGER{0}, STREAM_SEEK_SET, nullptr);
  char buffer[4096];
  ULONG got = 0;
  while (SUCCEEDED(stream->Read(buffer, sizeof buffer, &got)) && got) out.append(buffer, got);
  return out;
}

}  // namespace qm::objdb::engine::testing
