// libFuzzer target for the value lines of an instance body: the input is read as the body of a
// value of a type with an integer, a text and an object-valued property (itself with an integer
// and a property named EndTime). A body that fails leaves the values as they were; whatever loads
// writes back as text that loads again to the same text.
#include "objdb/engine/internal/values/instance.h"
#include "objdb/engine/tests/fuzz_model.h"

namespace {

using namespace qm::objdb::engine;
using namespace qm::objdb::engine::testing;
using qm::objdb::IFTypeDescRecord;
using qm::objdb::OvStackItem;

// Shape gains EndTime; Page holds an integer, a text and a Shape.
struct World : FuzzModel {
  qm::com::ComPtr<IFTypeDescRecord> text, page;
  World() {
    qm::com::ComPtr<StringType> string(new StringType(root.Get()));
    string->Init();
    root->Palette()->AddType(string.Get(), "Text", &text);
    Type(shape.Get())->Folder()->AddProperty(nullptr, "EndTime", integer.Get(), 0, 0);
    qm::com::ComPtr<FObjectType> outer(new FObjectType(root.Get(), 0));
    outer->Init();
    root->Palette()->AddType(outer.Get(), "Page", &page);
    PropertyFolder* folder = Type(page.Get())->Folder();
    folder->AddProperty(nullptr, "count", integer.Get(), 0, 0);
    folder->AddProperty(nullptr, "title", text.Get(), 0, 0);
    folder->AddProperty(nullptr, "shape", shape.Get(), 0, 0);
  }
  ~World() override {
    text.Reset();
    page.Reset();
  }
};

std::string Saved(FInstance* instance) {
  auto out = FuzzStream(nullptr, 0);
  if (FAILED(instance->SaveAsText(out.Get()))) return "(refused)";
  return FuzzStreamText(out.Get());
}

qm::com::ComPtr<IStream> StreamOf(const std::string& text) {
  return FuzzStream(text.data(), text.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static World world;
  if (size > (1u << 16)) return 0;
  FTypeBase* type = AsTypeBase(world.page->GetType());
  // A new value of its own for each input.
  OvStackItem item{nullptr, 0, -1, 0, 1};
  if (FAILED(type->NewValue(nullptr, &item))) std::abort();
  {
    qm::com::ComPtr<FInstance> instance(new FInstance(type, item.data));
    const std::string before = Saved(instance.Get());
    auto stream = StreamOf(std::string(reinterpret_cast<const char*>(data), size) + "\nEnd\n");
    const HRESULT hr = instance->LoadAsText(stream.Get());
    const std::string after = Saved(instance.Get());
    if (FAILED(hr) && after != before) std::abort();  // a failed body changed values
    if (SUCCEEDED(hr) && after != "(refused)") {
      // What was read writes back and reads again to the same text.
      auto again = StreamOf(after + "End\n");
      if (FAILED(instance->LoadAsText(again.Get())) || Saved(instance.Get()) != after) std::abort();
    }
  }
  type->FreeValue(nullptr, &item);
  return 0;
}
