// libFuzzer target for the instance stream reader: the first byte picks the palette (an object
// type's values, or a Parameter-kind type's values and parameter blocks), the rest is the stream.
// A stream that fails leaves every slot as it was; one that loads writes back and loads again to
// the same bytes.
#include "objdb/engine/instance_palette.h"
#include "objdb/engine/tests/model_stand_ins.h"
#include "platform/storage/storage.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

using namespace qm::objdb::engine;
using namespace qm::objdb::engine::testing;
using qm::objdb::IFTypeDescRecord;
using qm::objdb::OvValue;

using Bytes = std::vector<std::uint8_t>;

struct World {
  ComPtr<TestRoot> root;
  ComPtr<IFTypeDescRecord> integer, shape, call;
  ~World() {
    integer.Reset();
    shape.Reset();
    call.Reset();
    root->Close();
  }
  World(const World&) = delete;
  World& operator=(const World&) = delete;
  World() {
    root = ComPtr<TestRoot>(new TestRoot(1));
    if (FAILED(root->Init())) std::abort();
    ComPtr<IntType> type(new IntType(root.Get()));
    type->Init();
    root->Palette()->AddType(type.Get(), "Integer", &integer);
    ComPtr<FObjectType> object(new FObjectType(root.Get(), 0));
    object->Init();
    root->Palette()->AddType(object.Get(), "Shape", &shape);
    AsTypeBase(shape->GetType())->Folder()->AddProperty(nullptr, "width", integer.Get(), 0, 0);
    AsTypeBase(shape->GetType())->Folder()->AddProperty(nullptr, "height", integer.Get(), 0, 0);
    ComPtr<FObjectType> method(new FObjectType(root.Get(), qm::objdb::OvTypeFlags::Parameter));
    method->Init();
    root->Palette()->AddType(method.Get(), "Call", &call);
    LONG width = 640;
    AsTypeBase(call->GetType())
        ->Folder()
        ->AddProperty(nullptr, "Width", integer.Get(), qm::objdb::OvPropFlags::Parameter,
                      reinterpret_cast<OvValue>(&width));
  }
};

ComPtr<IStream> StreamOver(const std::uint8_t* data, std::size_t size) {
  ComPtr<IStream> stream;
  if (FAILED(CreateStreamOnHGlobal(nullptr, TRUE, &stream))) std::abort();
  if (size && FAILED(stream->Write(data, static_cast<ULONG>(size), nullptr))) std::abort();
  stream->Seek(LARGE_INTEGER{0}, STREAM_SEEK_SET, nullptr);
  return stream;
}

Bytes AllOf(IStream* stream) {
  Bytes out;
  stream->Seek(LARGE_INTEGER{0}, STREAM_SEEK_SET, nullptr);
  std::uint8_t buffer[4096];
  ULONG got = 0;
  while (SUCCEEDED(stream->Read(buffer, sizeof buffer, &got)) && got) out.insert(out.end(), buffer, buffer + got);
  return out;
}

Bytes Saved(FInstancePalette* palette) {
  auto out = StreamOver(nullptr, 0);
  if (FAILED(palette->SaveValues(out.Get()))) std::abort();
  return AllOf(out.Get());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static World world;
  if (size == 0 || size > (1u << 20)) return 0;
  FTypeBase* type = AsTypeBase((data[0] & 1 ? world.call : world.shape)->GetType());
  // A palette of its own for this input, in a document of its own.
  constexpr DWORD kDoc = 7;
  FInstancePalette* palette = type->InstancePaletteFor(kDoc);
  if (!palette) std::abort();
  const Bytes before = Saved(palette);
  auto stream = StreamOver(data + 1, size - 1);
  const HRESULT hr = palette->LoadValues(stream.Get());
  if (FAILED(hr) && Saved(palette) != before) std::abort();  // a failed load changed slots
  if (SUCCEEDED(hr)) {
    const Bytes written = Saved(palette);
    auto again = StreamOver(written.data(), written.size());
    if (FAILED(palette->LoadValues(again.Get())) || Saved(palette) != written) std::abort();
  }
  palette->Close();
  return 0;
}
