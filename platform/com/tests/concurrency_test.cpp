// Reference counts, error info and the class table used from several threads at once.
#include "platform/com/com.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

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
        CreateClassFactory(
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

}  // namespace
