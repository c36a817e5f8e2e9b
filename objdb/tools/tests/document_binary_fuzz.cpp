// libFuzzer target for whole documents read from compound-file bytes: whatever loads is read
// member by member through automation, saves into a new compound file and loads again from it
// (and reads whole again); whatever fails closes cleanly. The corpus starts with documents the
// engine writes (the shipped ones among them).
#include "objdb/engine/internal/documents/root.h"
#include "objdb/tools/process_kinds.h"
#include "objdb/tools/tests/read_members.h"
#include "platform/storage/storage.h"
#include "platform/testing/temp_folder.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

using namespace qm::objdb::engine;

bool Ready() {
  // The registry store lives in a temporary folder of its own, removed when the run ends.
  static const qm::testing::RegistryStore registry("document_fuzz_registry");
  static const bool ready = SUCCEEDED(qm::objdb::tools::RegisterProcessKinds());
  return ready;
}

FRootObjectType* NewRoot(qm::com::ComPtr<qm::objdb::IFType>* holder) {
  if (FAILED(CreateRootObject(nullptr, qm::objdb::IID_IFType, reinterpret_cast<void**>(holder->GetAddressOf()))))
    std::abort();
  return AsRoot(holder->Get());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (!Ready()) std::abort();
  if (size > (1u << 20)) return 0;
  qm::com::ComPtr<IStorage> storage;
  if (FAILED(qm::storage::OpenStorageOnBytes(data, size, &storage)) || !storage) return 0;
  qm::com::ComPtr<qm::objdb::IFType> holder;
  FRootObjectType* root = NewRoot(&holder);
  if (SUCCEEDED(root->LoadFromStorage(storage.Get()))) {
    qm::objdb::tools::testing::ReadEveryMember(root);
    qm::com::ComPtr<IStorage> copy;
    if (FAILED(StgCreateDocfile(nullptr, STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, &copy))) std::abort();
    if (SUCCEEDED(root->SaveToStorage(copy.Get(), FALSE))) {
      qm::com::ComPtr<qm::objdb::IFType> againHolder;
      FRootObjectType* again = NewRoot(&againHolder);
      if (FAILED(again->LoadFromStorage(copy.Get()))) std::abort();  // what was written reads back
      qm::objdb::tools::testing::ReadEveryMember(again);
      again->Close();
    }
  }
  root->Close();
  return 0;
}
