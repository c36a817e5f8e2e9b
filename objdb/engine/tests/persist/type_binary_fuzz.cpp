// libFuzzer target for the binary readers of a type: the first byte picks the descriptor record or
// the property folder, the rest is the stream. Whatever loads writes back and loads again; whatever
// fails leaves the type as it was (a descriptor: its version; a folder: its one property).
#include "objdb/engine/tests/fuzz_model.h"
#include "platform/storage/storage.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

using namespace qm::objdb::engine;
using namespace qm::objdb::engine::testing;
using qm::objdb::IFPropertyDesc;
using qm::objdb::IFTypeDescRecord;

qm::com::ComPtr<FObjectType> Fresh(FuzzModel& world) {
  qm::com::ComPtr<FObjectType> type(new FObjectType(world.root.Get(), 0));
  if (FAILED(type->Init())) std::abort();
  type->Folder()->AddProperty(nullptr, "keep", world.integer.Get(), 0, 0);
  return type;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static FuzzModel world;
  if (size == 0 || size > (1u << 20)) return 0;
  const bool folder = data[0] & 1;
  auto type = Fresh(world);
  auto stream = FuzzStream(data + 1, size - 1);
  if (!folder) {
    const HRESULT hr = type->LoadDescriptor(stream.Get());
    DWORD version = 0;
    type->GetVersion(&version);
    if (FAILED(hr) && version != 0x10001) std::abort();  // the fresh type's version after one property
    if (SUCCEEDED(hr)) {
      auto out = FuzzStream(nullptr, 0);
      if (FAILED(type->SaveDescriptor(out.Get()))) std::abort();
      out->Seek(LARGE_INTEGER{0}, STREAM_SEEK_SET, nullptr);
      auto again = Fresh(world);
      if (FAILED(again->LoadDescriptor(out.Get()))) std::abort();
      again->Close();
    }
  } else {
    const HRESULT hr = type->LoadPropertyDescs(stream.Get());
    PropertyFolder* properties = type->Folder();
    if (FAILED(hr) && (properties->GetCount() != 1 || !properties->GetAt(0))) std::abort();
    if (SUCCEEDED(hr)) {
      // Every listed member resolves; the folder writes and reads back.
      for (INT i = 0; i < properties->GetCount(); ++i)
        if (IFPropertyDesc* p = properties->GetAt(i)) (void)std::strlen(p->GetName());
      auto out = FuzzStream(nullptr, 0);
      if (FAILED(type->SavePropertyDescs(out.Get()))) std::abort();
      out->Seek(LARGE_INTEGER{0}, STREAM_SEEK_SET, nullptr);
      auto again = Fresh(world);
      if (FAILED(again->LoadPropertyDescs(out.Get()))) std::abort();
      again->Close();
    }
  }
  type->Close();
  return 0;
}
