// Advise holders used from two threads: the dispatch list's lock keeps registrations, state
// changes and notifications apart.
#include "objdb/engine/internal/types/advise_holder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace qm::objdb::engine {
namespace {

TEST(AdviseHolderConcurrent, DispatchListUnderTheLock) {
  FAdviseHolder holder;
  std::atomic<int> calls{0};
  struct Counting final : com::ComObject<Counting, IDispatch> {
    std::atomic<int>* calls = nullptr;
    HRESULT GetTypeInfoCount(UINT* count) override {
      *count = 0;
      return S_OK;
    }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID* ids) override {
      ids[0] = 3;
      return S_OK;
    }
    HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
      ++*calls;
      return S_OK;
    }
  };
  auto counting = com::MakeComObject<Counting>();
  counting->calls = &calls;
  std::thread other([&] {
    for (int i = 0; i < 200; ++i) {
      LONG cookie = 0;
      ASSERT_EQ(holder.AdviseDispatch(5, counting.Get(), 0x10000001, "Changed", &cookie), S_OK);
      (void)holder.DisableAdvise(cookie);
      (void)holder.EnableAdvise(cookie);
      (void)holder.UnadviseDispatch(cookie);
    }
  });
  for (int i = 0; i < 200; ++i) holder.Notify(0x10000001, 1, 5, nullptr, 0);
  other.join();
  EXPECT_EQ(holder.DispatchSinkCount(), 0u);
  EXPECT_EQ(counting->RefCount(), 1u);
  holder.ReleaseAll();
}

}  // namespace
}  // namespace qm::objdb::engine
