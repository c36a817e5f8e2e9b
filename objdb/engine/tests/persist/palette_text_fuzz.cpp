// libFuzzer target for the text palette reader: any text either loads, and then the palette's text
// reads into a fresh palette and writes the same text again, or fails; nothing crashes or leaks.
#include "objdb/engine/internal/types/type_desc_record.h"
#include "objdb/engine/tests/model_stand_ins.h"
#include "platform/storage/storage.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

using namespace qm::objdb::engine;
using namespace qm::objdb::engine::testing;
using qm::objdb::IFType;
using qm::objdb::IFTypeDescRecord;

HRESULT MakeStandIn(REFCLSID clsid, IFType** out) {
  FTypeBase* type = nullptr;
  if (IsEqualCLSID(clsid, ClassOfKind(1)))
    type = new IntType(nullptr);
  else if (IsEqualCLSID(clsid, ClassOfKind(6)))
    type = new FObjectType(nullptr, 0);
  else
    return REGDB_E_CLASSNOTREG;
  type->AddRef();
  type->Init();
  *out = type;
  return S_OK;
}

qm::com::ComPtr<IStream> StreamOver(const void* data, std::size_t size) {
  qm::com::ComPtr<IStream> stream;
  if (FAILED(CreateStreamOnHGlobal(nullptr, TRUE, &stream))) std::abort();
  if (size && FAILED(stream->Write(data, static_cast<ULONG>(size), nullptr))) std::abort();
  stream->Seek(LARGE_INTEGER{0}, STREAM_SEEK_SET, nullptr);
  return stream;
}

// A palette with an Integer and a Shape holding one.
qm::com::ComPtr<TestRoot> Fresh(bool withTypes) {
  qm::com::ComPtr<TestRoot> root(new TestRoot(1));
  if (FAILED(root->Init())) std::abort();
  if (!withTypes) return root;
  qm::com::ComPtr<IFTypeDescRecord> integer, shape;
  qm::com::ComPtr<IntType> type(new IntType(root.Get()));
  type->Init();
  root->Palette()->AddType(type.Get(), "Integer", &integer);
  qm::com::ComPtr<FObjectType> object(new FObjectType(root.Get(), 0));
  object->Init();
  root->Palette()->AddType(object.Get(), "Shape", &shape);
  AsTypeBase(shape->GetType())->Folder()->AddProperty(nullptr, "width", integer.Get(), 0, 0);
  return root;
}

HRESULT Read(FTypePalette* palette, IStream* stream) {
  FORMATETC format{CF_TEXT, nullptr, 0x1000, -1, TYMED_ISTREAM};
  STGMEDIUM medium{};
  medium.tymed = TYMED_ISTREAM;
  medium.pstm = stream;
  return palette->SetData(&format, &medium, FALSE);
}

std::string Write(FTypePalette* palette) {
  auto stream = StreamOver(nullptr, 0);
  FORMATETC format{CF_TEXT, nullptr, 0x1000, -1, TYMED_ISTREAM};
  STGMEDIUM medium{};
  medium.tymed = TYMED_ISTREAM;
  medium.pstm = stream.Get();
  if (FAILED(palette->GetTextHere(&format, &medium))) std::abort();
  std::string text;
  stream->Seek(LARGE_INTEGER{0}, STREAM_SEEK_SET, nullptr);
  char buffer[4096];
  ULONG got = 0;
  while (SUCCEEDED(stream->Read(buffer, sizeof buffer, &got)) && got) text.append(buffer, got);
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const TypeMaker installed = SetTypeMaker(MakeStandIn);
  (void)installed;
  if (size > (1u << 16)) return 0;
  auto root = Fresh(true);
  auto stream = StreamOver(data, size);
  if (SUCCEEDED(Read(root->Palette(), stream.Get()))) {
    const std::string text = Write(root->Palette());
    auto again = Fresh(false);
    auto copy = StreamOver(text.data(), text.size());
    if (FAILED(Read(again->Palette(), copy.Get()))) std::abort();
    if (Write(again->Palette()) != text) std::abort();
    again->Close();
  }
  root->Close();
  return 0;
}
