// Reference counts, error info and the class table used from several threads at once.
#include "platform/com/com.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace qm::com {
namespace {

class Shared final : public ComObject<Shared, DispatchImpl<Shared>> {
 public:
  static const DispatchTable<Shared>& DispatchMembers() {
    static const DispMember<Shared> members[] = {
        {"Echo",
         1,
         DISPATCH_METHOD,
         {{"text", VT_BSTR}},
         [](Shared&, DispCall& call) { return call.SetResult(Variant(BstrView(call.Bstr(0)))); }},
        {"Fail",
         2,
         DISPATCH_METHOD,
         {{"text", VT_BSTR}},
         [](Shared&, DispCall& call) { return SetComError(u"Shared", BstrView(call.Bstr(0)), E_FAIL); }},
    };
    static const DispatchTable<Shared> table(members);
    return table;
  }
};

TEST(ComConcurrency, OneObjectManyThreads) {
  auto obj = MakeComObject<Shared>();
  ComPtr<IDispatch> disp = obj.As<IDispatch>();
  constexpr int kThreads = 8;
  constexpr int kCalls = 200;
  std::vector<std::thread> threads;
  std::vector<int> failures(kThreads, 0);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kCalls; ++i) {
        ComPtr<IDispatch> local = disp;  // AddRef/Release from many threads
        std::string text = "t" + std::to_string(t) + "-" + std::to_string(i);
        Variant result;
        if (CallMethod(local.Get(), "Echo", {Variant::FromUtf8(text)}, &result) != S_OK ||
            BstrToUtf8(result->bstrVal) != text)
          ++failures[t];
        EXCEPINFO info{};
        Variant arg = Variant::FromUtf8(text);
        HRESULT hr =
            InvokeDispatch(local.Get(), 2, DISPATCH_METHOD, std::span<const VARIANT>(arg.Get(), 1), nullptr, &info);
        // Each thread sees its own error info.
        if (hr != DISP_E_EXCEPTION || BstrToUtf8(info.bstrDescription) != text) ++failures[t];
        ClearExcepInfo(&info);
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(failures[t], 0) << "thread " << t;
  disp.Reset();
  EXPECT_EQ(obj->RefCount(), 1u);
}

TEST(ComConcurrency, ClassTableRegistrations) {
  constexpr int kThreads = 4;
  std::vector<std::thread> threads;
  std::vector<int> failures(kThreads, 0);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      CLSID clsid = MakeGuid("{00000000-0000-0000-0000-0000000000A0}");
      clsid.Data1 = static_cast<DWORD>(t + 1);
      for (int i = 0; i < 50; ++i) {
        ComPtr<IClassFactory> factory;
        (void)CreateClassFactory(
            ProcessModule(),
            [](IUnknown* outer, REFIID riid, void** ppv) {
              return CreateComObjectFor<Shared>(ProcessModule(), outer, riid, ppv);
            },
            &factory);
        DWORD cookie = 0;
        if (CoRegisterClassObject(clsid, factory.Get(), CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie) != S_OK)
          ++failures[t];
        ComPtr<IDispatch> obj;
        if (CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&obj)) != S_OK) ++failures[t];
        if (CoRevokeClassObject(cookie) != S_OK) ++failures[t];
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(failures[t], 0) << "thread " << t;
  EXPECT_EQ(ProcessModule().CanUnloadNow(), S_OK);
}

// An object is made on one thread and released on another, so a module's count is locked on one thread
// and unlocked on another. One object is alive at all times: each maker thread makes the next object before
// its taker releases the one before, and a thread watching the count must never see the module free to
// unload meanwhile.
TEST(ComConcurrency, ModuleCountOfObjectsHandedBetweenThreadsIsNeverZeroWhileOneLives) {
  static ComModule module;
  constexpr int kPairs = 2;
  constexpr int kHandOffs = 5000;
  struct Pair {
    std::atomic<IDispatch*> handed{nullptr};
  };
  Pair pairs[kPairs];
  std::atomic<int> makersDone{0};
  std::atomic<int> zeroSeen{0};
  std::atomic<bool> watching{true};
  std::vector<std::thread> threads;
  auto make = [] {
    IDispatch* object = nullptr;
    (void)CreateComObjectFor<Shared>(module, nullptr, IID_IDispatch, reinterpret_cast<void**>(&object));
    return object;
  };
  // A first object of each pair before anyone watches: from here on one lives until the end.
  IDispatch* first[kPairs];
  for (auto& object : first) object = make();
  IDispatch* last[kPairs] = {};
  threads.emplace_back([&] {
    while (watching.load()) {
      if (module.LockCount() <= 0 || module.CanUnloadNow() == S_OK) zeroSeen.fetch_add(1);
    }
  });
  for (int p = 0; p < kPairs; ++p) {
    // The taker of the second pair starts before its maker, so that their stripes come in both orders.
    auto taker = [&, p] {
      IDispatch* held = first[p];
      for (int i = 0; i < kHandOffs; ++i) {
        IDispatch* next = nullptr;
        while (!(next = pairs[p].handed.exchange(nullptr))) std::this_thread::yield();
        held->Release();
        held = next;
      }
      last[p] = held;  // released once nobody watches
    };
    auto maker = [&, p] {
      for (int i = 0; i < kHandOffs; ++i) {
        IDispatch* object = make();
        IDispatch* empty = nullptr;
        while (!pairs[p].handed.compare_exchange_weak(empty, object)) {
          empty = nullptr;
          std::this_thread::yield();
        }
      }
      makersDone.fetch_add(1);
    };
    if (p % 2 == 0) {
      threads.emplace_back(maker);
      threads.emplace_back(taker);
    } else {
      threads.emplace_back(taker);
      threads.emplace_back(maker);
    }
  }
  for (std::size_t t = 1; t < threads.size(); ++t) threads[t].join();
  watching.store(false);
  threads[0].join();
  for (IDispatch* object : last) object->Release();
  EXPECT_EQ(makersDone.load(), kPairs);
  EXPECT_EQ(zeroSeen.load(), 0) << "the module looked free to unload while an object lived";
  EXPECT_EQ(module.LockCount(), 0);
  EXPECT_EQ(module.CanUnloadNow(), S_OK);
}

}  // namespace
}  // namespace qm::com
