// libFuzzer target for the value lines of an instance body: the input is read as the body of a
// value of a type with an integer, a text and an object-valued property (itself with an integer
// and a property named EndTime). A body that fails leaves the values as they were; whatever loads
// writes back as text that loads again to the same text.
#include "objdb/engine/instance.h"
#include "objdb/engine/tests/model_stand_ins.h"
#include "platform/storage/storage.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

using namespace qm::objdb::engine;
using namespace qm::objdb::engine::testing;
using qm::objdb::IFTypeDescRecord;
using qm::objdb::OvStackItem;

struct World {
  ComPtr<TestRoot> root;
  ComPtr<IFTypeDescRecord> integer, text, shape, page;
  ~World() {
    integer.Reset();
    text.Reset();
    shape.Reset();
    page.Reset();
    root->Close();
  }
  World(const World&) = delete;
  World& operator=(const World&) = delete;
  World() {
    root = ComPtr<TestRoot>(new TestRoot(1));
    if (FAILED(root->Init())) std::abort();
    ComPtr<IntType> number(new IntType(root.Get()));
    number->Init();
    root->Palette()->AddType(number.Get(), "Integer", &integer);
    ComPtr<StringType> string(new StringType(root.Get()));
    string->Init();
    root->Palette()->AddType(string.Get(), "Text", &text);
    ComPtr<FObjectType> inner(new FObjectType(root.Get(), 0));
    inner->Init();
    root->Palette()->AddType(inner.Get(), "Shape", &shape);
    AsTypeBase(shape->GetType())->Folder()->AddProperty(nullptr, "width", integer.Get(), 0, 0);
    AsTypeBase(shape->GetType())->Folder()->AddProperty(nullptr, "EndTime", integer.Get(), 0, 0);
    ComPtr<FObjectType> outer(new FObjectType(root.Get(), 0));
    outer->Init();
    root->Palette()->AddType(outer.Get(), "Page", &page);
    PropertyFolder* folder = AsTypeBase(page->GetType())->Folder();
    folder->AddProperty(nullptr, "count", integer.Get(), 0, 0);
    folder->AddProperty(nullptr, "title", text.Get(), 0, 0);
    folder->AddProperty(nullptr, "shape", shape.Get(), 0, 0);
  }
};

ComPtr<IStream> StreamOf(const std::string& text) {
  ComPtr<IStream> stream;
  if (FAILED(CreateStreamOnHGlobal(nullptr, TRUE, &stream))) std::abort();
  if (!text.empty() && FAILED(stream->Write(text.data(), static_cast<ULONG>(text.size()), nullptr))) std::abort();
  stream->Seek(LARGE_INTEGER{0}, STREAM_SEEK_SET, nullptr);
  return stream;
}

std::string TextOf(IStream* stream) {
  std::string out;
  stream->Seek(LARGE_INTEGER{0}, STREAM_SEEK_SET, nullptr);
  char buffer[4096];
  ULONG got = 0;
  while (SUCCEEDED(stream->Read(buffer, sizeof buffer, &got)) && got) out.append(buffer, got);
  return out;
}

std::string Saved(FInstance* instance) {
  auto out = StreamOf("");
  if (FAILED(instance->SaveAsText(out.Get()))) return "(refused)";
  return TextOf(out.Get());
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
    ComPtr<FInstance> instance(new FInstance(type, item.data));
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
