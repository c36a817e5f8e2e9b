// libFuzzer target for the compound-file reader: any bytes either open as a storage, whose every
// element then reads to its end, or fail with an error; the tree also copies into a new docfile.
#include "platform/com/core/task_mem.h"
#include "platform/storage/storage.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

void Walk(IStorage* stg, int depth) {
  if (depth > 64) return;
  qm::com::ComPtr<IEnumSTATSTG> e;
  if (FAILED(stg->EnumElements(0, nullptr, 0, &e))) return;
  STATSTG st;
  ULONG got = 0;
  while (e->Next(1, &st, &got) == S_OK) {
    if (st.type == STGTY_STORAGE) {
      qm::com::ComPtr<IStorage> sub;
      if (SUCCEEDED(stg->OpenStorage(st.pwcsName, nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, nullptr, 0, &sub)))
        Walk(sub.Get(), depth + 1);
    } else {
      qm::com::ComPtr<IStream> s;
      if (SUCCEEDED(stg->OpenStream(st.pwcsName, nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, 0, &s))) {
        std::uint8_t buffer[4096];
        std::uint64_t total = 0;
        ULONG n = 0;
        while (SUCCEEDED(s->Read(buffer, sizeof buffer, &n)) && n > 0) total += n;
        if (total != st.cbSize.QuadPart) std::abort();
      }
    }
    CoTaskMemFree(st.pwcsName);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  qm::com::ComPtr<IStorage> root;
  if (FAILED(qm::storage::OpenStorageOnBytes(data, size, &root))) return 0;
  Walk(root.Get(), 0);
  qm::com::ComPtr<IStorage> copy;
  if (SUCCEEDED(StgCreateDocfile(nullptr, STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, &copy))) {
    if (SUCCEEDED(root->CopyTo(0, nullptr, nullptr, copy.Get()))) (void)copy->Commit(STGC_DEFAULT);
  }
  return 0;
}
