// The automation surface on many request threads at once: objects of one runtime that share cached
// records read every property by name while some of them write their own copy (XMLHttpRequest, an
// option in the record), and reverse look-ups run beside each other, more of them than run at once.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "component/object/browser_obj_surface.h"
#include "component/tests/object/surface_test_support.h"

namespace qm::component::object {

using namespace surfacetest;

namespace {
using namespace surfacetest;

TEST(SurfaceConcurrent, ObjectsSharingCachedRecordsReadAndWriteTheirOwnValues) {
  Runtime runtime;
  ASSERT_EQ(runtime.object(kFirefox)->InitializeText(kFirefox), S_OK);  // loads the definitions once
  constexpr int kThreads = 8;
  constexpr int kRounds = 20;
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < kRounds; ++round) {
        com::ComPtr<CBrowserObj> object = runtime.object(t % 2 ? kFirefox : kChrome);
        IDispatch* d = dispatchOf(object);
        if (t % 2) object->Values.edit().Version = 0.8;
        if (get(d, "XMLHttpRequest").value->boolVal != VARIANT_TRUE) ++wrong;
        if (put(d, "CookieCheckType", com::Variant(round)).hr != S_OK) ++wrong;
        if (text(get(d, "Browser").value) != (t % 2 ? "Firefox" : "Chrome")) ++wrong;
        if (text(get(d, "Engine").value) != (t % 2 ? "Gecko" : "Blink & V8")) ++wrong;
        if (get(d, "_NewEnum").hr != S_OK || get(d, "Count").value->lVal != 149) ++wrong;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
  com::ComPtr<CBrowserObj> later = runtime.object(kChrome);
  EXPECT_EQ(get(dispatchOf(later), "CookieCheckType").value->lVal, 3) << "no object's write reached the shared record";
}

TEST(SurfaceConcurrent, ReverseLookupsBesideEachOther) {
  constexpr int kThreads = 8;
  constexpr int kLookups = 10;  // 80 in all: more than may run at once
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kLookups; ++i) {
        const std::string address = "192.0.2." + std::to_string(t * kLookups + i);
        surface::HostNameResult host = surface::ResolveHostName(address, std::chrono::milliseconds(i % 3));
        if (host.error != 0 || host.host != address) ++wrong;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace

}  // namespace qm::component::object
