// libFuzzer target for the instance stream reader: the first byte picks the palette (an object
// type's values, or a Parameter-kind type's values and parameter blocks), the rest is the stream.
// A stream that fails leaves every slot as it was; one that loads writes back and loads again to
// the same bytes.
#include "objdb/engine/internal/values/instance_palette.h"
#include "objdb/engine/tests/fuzz_model.h"

namespace {

using namespace qm::objdb::engine;
using namespace qm::objdb::engine::testing;
using qm::objdb::IFTypeDescRecord;
using qm::objdb::OvValue;

// Shape with a second property, and Call, a Parameter-kind type with one parameter.
struct World : FuzzModel {
  qm::com::ComPtr<IFTypeDescRecord> call;
  World() {
    Type(shape.Get())->Folder()->AddProperty(nullptr, "height", integer.Get(), 0, 0);
    qm::com::ComPtr<FObjectType> method(new FObjectType(root.Get(), qm::objdb::OvTypeFlags::Parameter));
    method->Init();
    root->Palette()->AddType(method.Get(), "Call", &call);
    LONG width = 640;
    Type(call.Get())
        ->Folder()
        ->AddProperty(nullptr, "Width", integer.Get(), qm::objdb::OvPropFlags::Parameter,
                      reinterpret_cast<OvValue>(&width));
  }
  ~World() override { call.Reset(); }
};

std::string Saved(FInstancePalette* palette) {
  auto out = FuzzStream(nullptr, 0);
  if (FAILED(palette->SaveValues(out.Get()))) std::abort();
  return FuzzStreamText(out.Get());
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
  const std::string before = Saved(palette);
  auto stream = FuzzStream(data + 1, size - 1);
  const HRESULT hr = palette->LoadValues(stream.Get());
  if (FAILED(hr) && Saved(palette) != before) std::abort();  // a failed load changed slots
  if (SUCCEEDED(hr)) {
    const std::string written = Saved(palette);
    auto again = FuzzStream(written.data(), written.size());
    if (FAILED(palette->LoadValues(again.Get())) || Saved(palette) != written) std::abort();
  }
  palette->Close();
  return 0;
}
