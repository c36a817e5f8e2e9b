// libFuzzer target for the text reader of a type's properties: any text either loads, and then the
// type's text reads back into another type, or fails with the folder as it was (its one property).
#include "objdb/engine/tests/fuzz_model.h"
#include "platform/storage/storage.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

using namespace qm::objdb::engine;
using namespace qm::objdb::engine::testing;
using qm::objdb::IFTypeDescRecord;

struct World {
  qm::com::ComPtr<TestRoot> root;
  qm::com::ComPtr<IFTypeDescRecord> integer, text;
  ~World() {
    integer.Reset();
    text.Reset();
    root->Close();
  }
  World(const World&) = delete;
  World& operator=(const World&) = delete;
  World() {
    root = qm::com::ComPtr<TestRoot>(new TestRoot(1));
    if (FAILED(root->Init())) std::abort();
    qm::com::ComPtr<IntType> type(new IntType(root.Get()));
    type->Init();
    root->Palette()->AddType(type.Get(), "Integer", &integer);
    qm::com::ComPtr<StringType> string(new StringType(root.Get()));
    string->Init();
    root->Palette()->AddType(string.Get(), "Text", &text);
  }
};

qm::com::ComPtr<FObjectType> Fresh(World& world) {
  qm::com::ComPtr<FObjectType> type(new FObjectType(world.root.Get(), 0));
  if (FAILED(type->Init())) std::abort();
  type->Folder()->AddProperty(nullptr, "keep", world.integer.Get(), 0, 0);
  return type;
}

HRESULT ReadText(FObjectType* type, IStream* stream) {
  FORMATETC format{CF_TEXT, nullptr, DVASPECT_CONTENT, -1, TYMED_ISTREAM};
  STGMEDIUM medium{};
  medium.tymed = TYMED_ISTREAM;
  medium.pstm = stream;
  return type->SetData(&format, &medium, FALSE);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static World world;
  if (size > (1u << 18)) return 0;
  auto type = Fresh(world);
  auto stream = FuzzStream(data, size);
  const HRESULT hr = ReadText(type.Get(), stream.Get());
  PropertyFolder* properties = type->Folder();
  if (FAILED(hr)) {
    if (properties->GetCount() != 1 || !properties->GetAt(0)) std::abort();
  } else {
    FORMATETC format{CF_TEXT, nullptr, DVASPECT_CONTENT, -1, TYMED_ISTREAM};
    STGMEDIUM medium{};
    if (FAILED(type->GetData(&format, &medium))) std::abort();
    medium.pstm->Seek(LARGE_INTEGER{0}, STREAM_SEEK_SET, nullptr);
    auto again = Fresh(world);
    if (FAILED(ReadText(again.Get(), medium.pstm))) std::abort();
    ReleaseStgMedium(&medium);
    again->Close();
  }
  type->Close();
  return 0;
}
