// Advise holders: masks, cookies, pending marks, the process switch, closing, and sinks that
// change the lists while they are called.
#include "objdb/engine/internal/types/advise_holder.h"

#include "objdb/helpers/ovobj.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace qm::objdb::engine {
namespace {

struct Heard {
  DWORD code;
  DWORD param;
  DWORD cookie;
  DWORD infoSize;
  bool infoZero;  // the info record's bytes were all 0
};

// A direct sink that records what it hears and may act during its call.
struct RecordingSink final : com::ComObject<RecordingSink, IFAdviseSink> {
  std::vector<Heard> heard;
  std::function<void(DWORD code)> during;
  HRESULT OnNotify(DWORD code, DWORD param, DWORD cookie, void* info, DWORD infoSize) override {
    const auto* bytes = static_cast<const BYTE*>(info);
    const bool zero = bytes && std::all_of(bytes, bytes + infoSize, [](BYTE b) { return b == 0; });
    heard.push_back({code, param, cookie, infoSize, zero});
    if (during) during(code);
    return S_OK;
  }
  std::vector<DWORD> Codes() const {
    std::vector<DWORD> codes;
    for (const Heard& h : heard) codes.push_back(h.code);
    return codes;
  }
};

// An automation object with one method, "OnChange" (DISPID 7), that records its calls.
struct Target final : com::ComObject<Target, IDispatch> {
  struct Call {
    DISPID id;
    bool nullIid;
    LCID lcid;
    WORD flags;
    UINT args;
    VARTYPE vt;
    VARIANT_BOOL value;
    bool noOutParams;
  };
  std::vector<Call> calls;
  std::function<void()> during;
  HRESULT GetTypeInfoCount(UINT* count) override {
    *count = 0;
    return S_OK;
  }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) override {
    if (count != 1) return E_INVALIDARG;
    const std::u16string name = names[0] ? names[0] : u"";
    if (name == u"OnChange") {
      ids[0] = 7;
      return S_OK;
    }
    if (name == u"Value") {  // the default member: found, but not a method to call
      ids[0] = DISPID_VALUE;
      return S_OK;
    }
    ids[0] = DISPID_UNKNOWN;
    return DISP_E_UNKNOWNNAME;
  }
  HRESULT Invoke(DISPID id, REFIID iid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO* excep,
                 UINT* argErr) override {
    Call call{id, IsEqualIID(iid, IID_NULL) != 0, lcid, flags, params ? params->cArgs : 0, VT_EMPTY,
              0,  !result && !excep && !argErr};
    if (params && params->cArgs == 1) {
      call.vt = params->rgvarg[0].vt;
      call.value = params->rgvarg[0].boolVal;
    }
    calls.push_back(call);
    if (during) during();
    return S_OK;
  }
};

// Restores the process-wide advise state when a test is done.
struct AdviseStateGuard {
  DWORD saved = ovobj::ovGetAdviseState();
  ~AdviseStateGuard() { ovobj::ovSetAdviseState(saved); }
};

// Which codes a sink hears for its mask (the rule: equal top bytes and a common bit).
TEST(AdviseHolder, DirectSinkHearsCodesOfItsMask) {
  struct Case {
    DWORD mask;
    DWORD code;
    bool heard;
  };
  // Codes of one category share the mask's top-byte bits, so a sink hears every code of its
  // category; the low bits tell codes apart only in category 0 (the closing code).
  const Case cases[] = {
      {0x10000003, 0x10000001, true},  {0x10000003, 0x10000002, true},  {0x10000003, 0x10000004, true},
      {0x10000003, 0x04000001, false}, {0x10000001, 0x11000001, false}, {0x1000004C, 0x10000001, true},
      {0x02000002, 0x04000002, false}, {0x04000001, 0x04000011, true},  {0x00100000, 0x00100000, true},
      {0x00000001, 0x00100000, false}, {0x10000001, 0x00100000, false}, {0x00000003, 0x00000002, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << "mask " << c.mask << " code " << c.code);
    FAdviseHolder holder;
    auto sink = com::MakeComObject<RecordingSink>();
    DWORD cookie = 0;
    ASSERT_EQ(holder.Advise(c.mask, 0, sink.Get(), &cookie), S_OK);
    EXPECT_EQ(holder.Notify(c.code, 1, 0, nullptr, 0), S_OK);
    EXPECT_EQ(sink->heard.size(), c.heard ? 1u : 0u);
    EXPECT_EQ(AdviseMaskMatches(c.code, c.mask), c.heard);
    holder.ReleaseAll();
  }
}

TEST(AdviseHolder, DirectSinksGetTheirOwnCookieParamAndInfo) {
  FAdviseHolder holder;
  auto first = com::MakeComObject<RecordingSink>();
  auto second = com::MakeComObject<RecordingSink>();
  DWORD c1 = 0, c2 = 0;
  ASSERT_EQ(holder.Advise(0x10000003, 5, first.Get(), &c1), S_OK);
  ASSERT_EQ(holder.Advise(0x10000003, 6, second.Get(), &c2), S_OK);
  BYTE info[32] = {1};
  holder.Notify(0x10000001, 1, 9, info, sizeof info);
  holder.Notify(0x10000002, 0, 0, info, sizeof info);
  // The value handle given at registration does not filter direct sinks.
  ASSERT_EQ(first->heard.size(), 2u);
  ASSERT_EQ(second->heard.size(), 2u);
  EXPECT_EQ(first->heard[0].cookie, 1u);
  EXPECT_EQ(second->heard[0].cookie, 2u);
  EXPECT_EQ(first->heard[1].code, 0x10000002u);
  EXPECT_EQ(first->heard[1].param, 0u);
  EXPECT_EQ(first->heard[0].infoSize, 32u);
  holder.ReleaseAll();
}

TEST(AdviseHolder, CookiesCountFromOneAndFreedSlotsAreReused) {
  FAdviseHolder holder;
  auto sink = com::MakeComObject<RecordingSink>();
  DWORD cookies[3] = {};
  for (DWORD& cookie : cookies) ASSERT_EQ(holder.Advise(0x10000001, 0, sink.Get(), &cookie), S_OK);
  EXPECT_EQ(cookies[0], 1u);
  EXPECT_EQ(cookies[1], 2u);
  EXPECT_EQ(cookies[2], 3u);
  EXPECT_EQ(sink->RefCount(), 4u);  // one reference per registration
  ASSERT_EQ(holder.Unadvise(2), S_OK);
  EXPECT_EQ(sink->RefCount(), 3u);
  DWORD again = 0;
  ASSERT_EQ(holder.Advise(0x10000001, 0, sink.Get(), &again), S_OK);
  EXPECT_EQ(again, 2u);
  // Two freed slots: the lower one first, then the next free one.
  ASSERT_EQ(holder.Unadvise(3), S_OK);
  ASSERT_EQ(holder.Unadvise(1), S_OK);
  DWORD next[3] = {};
  for (DWORD& cookie : next) ASSERT_EQ(holder.Advise(0x10000001, 0, sink.Get(), &cookie), S_OK);
  EXPECT_EQ(next[0], 1u);
  EXPECT_EQ(next[1], 3u);
  EXPECT_EQ(next[2], 4u);
  holder.ReleaseAll();
  EXPECT_EQ(sink->RefCount(), 1u);
}

TEST(AdviseHolder, DispatchCookiesAreCountedApartFromDirectOnes) {
  FAdviseHolder holder;
  auto sink = com::MakeComObject<RecordingSink>();
  auto target = com::MakeComObject<Target>();
  DWORD direct = 0;
  LONG dispatch = 0;
  ASSERT_EQ(holder.Advise(0x10000001, 0, sink.Get(), &direct), S_OK);
  ASSERT_EQ(holder.AdviseDispatch(5, target.Get(), 0x10000001, "OnChange", &dispatch), S_OK);
  EXPECT_EQ(direct, 1u);
  EXPECT_EQ(dispatch, 1);
  // Cookie 1 given to UnadviseDispatch names the dispatch sink only.
  ASSERT_EQ(holder.UnadviseDispatch(1), S_OK);
  EXPECT_EQ(holder.DirectSinkCount(), 1u);
  EXPECT_EQ(holder.DispatchSinkCount(), 0u);
  EXPECT_EQ(target->RefCount(), 1u);
  holder.ReleaseAll();
}

TEST(AdviseHolder, CookieEdgesAnswerAsListed) {
  FAdviseHolder holder;
  auto sink = com::MakeComObject<RecordingSink>();
  auto target = com::MakeComObject<Target>();
  DWORD direct = 0;
  LONG dispatch = 0;
  ASSERT_EQ(holder.Advise(0x10000001, 0, sink.Get(), &direct), S_OK);
  ASSERT_EQ(holder.AdviseDispatch(5, target.Get(), 0x10000001, "OnChange", &dispatch), S_OK);
  struct Case {
    const char* what;
    std::function<HRESULT()> call;
    HRESULT expected;
  };
  const Case cases[] = {
      {"Unadvise 0", [&] { return holder.Unadvise(0); }, E_FAIL},
      {"Unadvise beyond", [&] { return holder.Unadvise(9); }, S_OK},
      {"UnadviseDispatch 0", [&] { return holder.UnadviseDispatch(0); }, E_FAIL},
      {"UnadviseDispatch -1", [&] { return holder.UnadviseDispatch(-1); }, E_FAIL},
      {"UnadviseDispatch beyond", [&] { return holder.UnadviseDispatch(9); }, S_OK},
      {"DisableAdvise 0", [&] { return holder.DisableAdvise(0); }, S_FALSE},
      {"DisableAdvise beyond", [&] { return holder.DisableAdvise(9); }, S_OK},
      {"EnableAdvise 0", [&] { return holder.EnableAdvise(0); }, S_FALSE},
      {"EnableAdvise beyond", [&] { return holder.EnableAdvise(9); }, S_OK},
      {"IsAdvisePending 0", [&] { return holder.IsAdvisePending(0, TRUE); }, S_FALSE},
      {"IsAdvisePending beyond", [&] { return holder.IsAdvisePending(9, TRUE); }, S_FALSE},
      {"IsAdvisePending not pending", [&] { return holder.IsAdvisePending(1, FALSE); }, S_FALSE},
  };
  for (const Case& c : cases) EXPECT_EQ(c.call(), c.expected) << c.what;
  // None of them changed the lists.
  EXPECT_EQ(holder.DirectSinkCount(), 1u);
  EXPECT_EQ(holder.DispatchSinkCount(), 1u);
  // An emptied slot answers like one beyond the list.
  ASSERT_EQ(holder.Unadvise(1), S_OK);
  EXPECT_EQ(holder.Unadvise(1), S_OK);
  EXPECT_EQ(sink->RefCount(), 1u);
  holder.ReleaseAll();
}

TEST(AdviseHolder, DispatchSinkListensToItsValueOnly) {
  FAdviseHolder holder;
  auto target = com::MakeComObject<Target>();
  LONG cookie = 0;
  ASSERT_EQ(holder.AdviseDispatch(5, target.Get(), 0x10000001, "OnChange", &cookie), S_OK);
  EXPECT_EQ(target->RefCount(), 2u);
  struct Case {
    DWORD code;
    OvValue value;
    bool called;
  };
  const Case cases[] = {
      {0x10000001, 5, true},  {0x10000001, 6, false},
      {0x04000001, 5, false}, {0x10000001, 0, false},  // a notification without a value reaches no dispatch sink
      {0x10000003, 5, true},  {0x10000002, 5, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << "code " << c.code << " value " << c.value);
    target->calls.clear();
    holder.Notify(c.code, 1, c.value, nullptr, 0);
    ASSERT_EQ(target->calls.size(), c.called ? 1u : 0u);
    if (c.called) {
      const Target::Call& call = target->calls[0];
      EXPECT_EQ(call.id, 7);
      EXPECT_TRUE(call.nullIid);
      EXPECT_EQ(call.lcid, 0x800u);
      EXPECT_EQ(call.flags, DISPATCH_METHOD);
      EXPECT_EQ(call.args, 1u);
      EXPECT_EQ(call.vt, VT_BOOL);
      EXPECT_EQ(call.value, VARIANT_TRUE);
      EXPECT_TRUE(call.noOutParams);
    }
    EXPECT_EQ(holder.IsAdvisePending(cookie, FALSE), S_FALSE);
  }
  holder.ReleaseAll();
}

TEST(AdviseHolder, DisabledDispatchSinkKeepsAPendingMark) {
  FAdviseHolder holder;
  auto target = com::MakeComObject<Target>();
  LONG cookie = 0;
  ASSERT_EQ(holder.AdviseDispatch(5, target.Get(), 0x10000001, "OnChange", &cookie), S_OK);
  ASSERT_EQ(holder.DisableAdvise(cookie), S_OK);
  // Any matching code marks it, whatever its value handle; a code of another category does not.
  holder.Notify(0x04000001, 1, 5, nullptr, 0);
  EXPECT_EQ(holder.IsAdvisePending(cookie, FALSE), S_FALSE);
  holder.Notify(0x10000001, 1, 6, nullptr, 0);
  EXPECT_TRUE(target->calls.empty());
  EXPECT_EQ(holder.IsAdvisePending(cookie, FALSE), S_OK);
  EXPECT_EQ(holder.IsAdvisePending(cookie, FALSE), S_OK);  // asking without reset keeps the mark
  EXPECT_EQ(holder.IsAdvisePending(cookie, TRUE), S_OK);   // reset clears it
  EXPECT_EQ(holder.IsAdvisePending(cookie, FALSE), S_FALSE);
  // With the mark cleared, enabling calls nothing.
  ASSERT_EQ(holder.EnableAdvise(cookie), S_OK);
  EXPECT_TRUE(target->calls.empty());
  // Marked again, enabling calls the target once with True.
  ASSERT_EQ(holder.DisableAdvise(cookie), S_OK);
  holder.Notify(0x10000001, 1, 0, nullptr, 0);
  holder.Notify(0x10000001, 1, 7, nullptr, 0);
  ASSERT_EQ(holder.EnableAdvise(cookie), S_OK);
  ASSERT_EQ(target->calls.size(), 1u);
  EXPECT_EQ(target->calls[0].value, VARIANT_TRUE);
  EXPECT_EQ(holder.IsAdvisePending(cookie, FALSE), S_FALSE);
  ASSERT_EQ(holder.EnableAdvise(cookie), S_OK);
  EXPECT_EQ(target->calls.size(), 1u);
  // Enabled again, its own value reaches it directly.
  holder.Notify(0x10000001, 1, 5, nullptr, 0);
  EXPECT_EQ(target->calls.size(), 2u);
  holder.ReleaseAll();
}

TEST(AdviseHolder, ProcessSwitchOffDeliversNothingAndMarksNothing) {
  AdviseStateGuard guard;
  FAdviseHolder holder;
  auto sink = com::MakeComObject<RecordingSink>();
  auto target = com::MakeComObject<Target>();
  DWORD direct = 0;
  LONG enabled = 0, disabled = 0;
  ASSERT_EQ(holder.Advise(0x10000001, 0, sink.Get(), &direct), S_OK);
  ASSERT_EQ(holder.AdviseDispatch(5, target.Get(), 0x10000001, "OnChange", &enabled), S_OK);
  ASSERT_EQ(holder.AdviseDispatch(5, target.Get(), 0x10000001, "OnChange", &disabled), S_OK);
  ASSERT_EQ(holder.DisableAdvise(disabled), S_OK);
  ovobj::ovSetAdviseState(0);
  EXPECT_EQ(holder.Notify(0x10000001, 1, 5, nullptr, 0), S_OK);
  EXPECT_TRUE(sink->heard.empty());
  EXPECT_TRUE(target->calls.empty());
  EXPECT_EQ(holder.IsAdvisePending(disabled, FALSE), S_FALSE);
  ovobj::ovSetAdviseState(1);
  holder.Notify(0x10000001, 1, 5, nullptr, 0);
  EXPECT_EQ(sink->heard.size(), 1u);
  EXPECT_EQ(target->calls.size(), 1u);
  EXPECT_EQ(holder.IsAdvisePending(disabled, FALSE), S_OK);
  holder.ReleaseAll();
}

TEST(AdviseHolder, UnknownMethodRegistersNothing) {
  FAdviseHolder holder;
  auto target = com::MakeComObject<Target>();
  struct Case {
    const char* name;
    HRESULT expected;
  };
  const Case cases[] = {
      {"NoSuchMethod", DISP_E_UNKNOWNNAME},
      {nullptr, DISP_E_UNKNOWNNAME},
      {"Value", DISP_E_UNKNOWNNAME},  // found as the default member 0, which counts as no method
  };
  for (const Case& c : cases) {
    LONG cookie = 99;
    EXPECT_EQ(holder.AdviseDispatch(5, target.Get(), 0x10000001, c.name, &cookie), c.expected)
        << (c.name ? c.name : "(null)");
    EXPECT_EQ(cookie, 0);
  }
  EXPECT_EQ(holder.DispatchSinkCount(), 0u);
  EXPECT_EQ(target->RefCount(), 1u);
  LONG cookie = 0;
  EXPECT_EQ(holder.AdviseDispatch(5, target.Get(), 0x10000001, "OnChange", &cookie), S_OK);
  EXPECT_EQ(cookie, 1);
  holder.ReleaseAll();
}

TEST(AdviseHolder, ReleaseAllTellsEverySinkAndReleasesIt) {
  FAdviseHolder holder;
  auto a = com::MakeComObject<RecordingSink>();
  auto b = com::MakeComObject<RecordingSink>();
  auto enabled = com::MakeComObject<Target>();
  auto disabled = com::MakeComObject<Target>();
  DWORD ca = 0, cb = 0;
  LONG ce = 0, cd = 0;
  ASSERT_EQ(holder.Advise(0x10000001, 0, a.Get(), &ca), S_OK);
  ASSERT_EQ(holder.Advise(0x02000002, 0, b.Get(), &cb), S_OK);
  ASSERT_EQ(holder.AdviseDispatch(5, enabled.Get(), 0x10000001, "OnChange", &ce), S_OK);
  ASSERT_EQ(holder.AdviseDispatch(6, disabled.Get(), 0x10000001, "OnChange", &cd), S_OK);
  ASSERT_EQ(holder.DisableAdvise(cd), S_OK);
  ASSERT_EQ(holder.ReleaseAll(), S_OK);
  // Every direct sink hears the closing code whatever its mask: param 1, its cookie, 20 zero bytes.
  for (const auto& [sink, cookie] : {std::pair{a.Get(), ca}, std::pair{b.Get(), cb}}) {
    ASSERT_EQ(sink->heard.size(), 1u);
    EXPECT_EQ(sink->heard[0].code, 0x00100000u);
    EXPECT_EQ(sink->heard[0].param, 1u);
    EXPECT_EQ(sink->heard[0].cookie, cookie);
    EXPECT_EQ(sink->heard[0].infoSize, 20u);
    EXPECT_TRUE(sink->heard[0].infoZero);
    EXPECT_EQ(sink->RefCount(), 1u);
  }
  // Every dispatch target, disabled or not, is called with False.
  for (Target* target : {enabled.Get(), disabled.Get()}) {
    ASSERT_EQ(target->calls.size(), 1u);
    EXPECT_EQ(target->calls[0].vt, VT_BOOL);
    EXPECT_EQ(target->calls[0].value, VARIANT_FALSE);
    EXPECT_EQ(target->RefCount(), 1u);
  }
  EXPECT_EQ(holder.DirectSinkCount(), 0u);
  EXPECT_EQ(holder.DispatchSinkCount(), 0u);
  // The holder takes registrations again afterwards, counting from 1.
  DWORD again = 0;
  ASSERT_EQ(holder.Advise(0x10000001, 0, a.Get(), &again), S_OK);
  EXPECT_EQ(again, 1u);
  holder.ReleaseAll();
}

TEST(AdviseHolder, RegistrationsAreRefusedWhileClosing) {
  FAdviseHolder holder;
  auto sink = com::MakeComObject<RecordingSink>();
  auto other = com::MakeComObject<RecordingSink>();
  DWORD cookie = 0;
  ASSERT_EQ(holder.Advise(0x10000001, 0, sink.Get(), &cookie), S_OK);
  HRESULT advised = S_OK, unadvised = S_OK;
  sink->during = [&](DWORD) {
    DWORD ignored = 0;
    advised = holder.Advise(0x10000001, 0, other.Get(), &ignored);
    unadvised = holder.Unadvise(cookie);
  };
  holder.ReleaseAll();
  EXPECT_EQ(advised, E_FAIL);
  EXPECT_EQ(unadvised, E_FAIL);
  EXPECT_EQ(other->RefCount(), 1u);
  EXPECT_EQ(sink->RefCount(), 1u);
}

TEST(AdviseHolder, SinkUnadvisesItselfDuringItsCall) {
  FAdviseHolder holder;
  auto first = com::MakeComObject<RecordingSink>();
  auto self = com::MakeComObject<RecordingSink>();
  auto last = com::MakeComObject<RecordingSink>();
  DWORD c1 = 0, cs = 0, c3 = 0;
  ASSERT_EQ(holder.Advise(0x10000001, 0, first.Get(), &c1), S_OK);
  ASSERT_EQ(holder.Advise(0x10000001, 0, self.Get(), &cs), S_OK);
  ASSERT_EQ(holder.Advise(0x10000001, 0, last.Get(), &c3), S_OK);
  // The holder holds the only reference to this sink; it stays alive through its own call.
  RecordingSink* raw = self.Get();
  self = nullptr;
  HRESULT unadvised = E_FAIL;
  raw->during = [&](DWORD) { unadvised = holder.Unadvise(cs); };
  holder.Notify(0x10000001, 1, 0, nullptr, 0);
  EXPECT_EQ(unadvised, S_OK);
  EXPECT_EQ(first->heard.size(), 1u);
  EXPECT_EQ(last->heard.size(), 1u);
  EXPECT_EQ(holder.DirectSinkCount(), 2u);
  holder.Notify(0x10000001, 1, 0, nullptr, 0);
  EXPECT_EQ(first->heard.size(), 2u);
  EXPECT_EQ(last->heard.size(), 2u);
  holder.ReleaseAll();
}

TEST(AdviseHolder, SinkAdvisesAnotherDuringItsCall) {
  FAdviseHolder holder;
  auto sink = com::MakeComObject<RecordingSink>();
  auto added = com::MakeComObject<RecordingSink>();
  DWORD cookie = 0, addedCookie = 0;
  ASSERT_EQ(holder.Advise(0x10000001, 0, sink.Get(), &cookie), S_OK);
  sink->during = [&](DWORD) {
    if (!addedCookie) {
      ASSERT_EQ(holder.Advise(0x10000001, 0, added.Get(), &addedCookie), S_OK);
    }
  };
  holder.Notify(0x10000001, 1, 0, nullptr, 0);
  EXPECT_EQ(addedCookie, 2u);
  // Added at the end of the list, it hears the notification that is going on.
  EXPECT_EQ(added->heard.size(), 1u);
  holder.Notify(0x10000001, 1, 0, nullptr, 0);
  EXPECT_EQ(sink->heard.size(), 2u);
  EXPECT_EQ(added->heard.size(), 2u);
  holder.ReleaseAll();
  EXPECT_EQ(added->RefCount(), 1u);
}

TEST(AdviseHolder, DispatchTargetCallsBackIntoTheHolder) {
  FAdviseHolder holder;
  auto self = com::MakeComObject<Target>();
  auto other = com::MakeComObject<Target>();
  LONG cs = 0, co = 0;
  ASSERT_EQ(holder.AdviseDispatch(5, self.Get(), 0x10000001, "OnChange", &cs), S_OK);
  ASSERT_EQ(holder.AdviseDispatch(5, other.Get(), 0x10000001, "OnChange", &co), S_OK);
  // The target disables the other sink and unadvises itself while the lock is held.
  HRESULT unadvised = E_FAIL;
  self->during = [&] {
    (void)holder.DisableAdvise(co);
    unadvised = holder.UnadviseDispatch(cs);
  };
  self = nullptr;  // the holder's reference is the last one
  holder.Notify(0x10000001, 1, 5, nullptr, 0);
  EXPECT_EQ(unadvised, S_OK);
  EXPECT_TRUE(other->calls.empty());
  EXPECT_EQ(holder.IsAdvisePending(co, FALSE), S_OK);
  EXPECT_EQ(holder.DispatchSinkCount(), 1u);
  holder.ReleaseAll();
}

TEST(AdviseHolder, ForwardedNoOperations) {
  FAdviseHolder holder;
  EXPECT_EQ(holder.ReservedNoOp(1, 2, 3, 4, 5, 6), S_OK);
  DWORD_PTR out = 7;
  EXPECT_EQ(holder.ReservedQuery(&out), E_FAIL);
  EXPECT_EQ(out, 0u);
}

// The helper library's sink over a source whose IFAdvise goes to a holder: it hears its codes and
// lets go of the source when the holder closes.
struct Source final : com::ComObject<Source, IFAdvise> {
  FAdviseHolder holder{this};
  HRESULT Advise(DWORD mask, IFAdviseSink* sink, DWORD* cookie) override {
    return holder.Advise(mask, 0, sink, cookie);
  }
  HRESULT Unadvise(DWORD cookie) override { return holder.Unadvise(cookie); }
  HRESULT EnableAdvise(DWORD cookie) override { return holder.EnableAdvise(static_cast<LONG>(cookie)); }
  HRESULT DisableAdvise(DWORD cookie) override { return holder.DisableAdvise(static_cast<LONG>(cookie)); }
};

std::vector<DWORD> gHelperCodes;

TEST(AdviseHolder, HelperSinkHearsAndLetsGoOnClose) {
  auto source = com::MakeComObject<Source>();
  EXPECT_EQ(source->holder.GetOwner(), source.Get());
  ovobj::OvAdviseSink* sink = nullptr;
  gHelperCodes.clear();
  ASSERT_EQ(ovobj::ovCreateAdviseSink([](DWORD code, DWORD, DWORD, void*) { gHelperCodes.push_back(code); }, 0x04000001,
                                      source.Get(), &sink),
            S_OK);
  EXPECT_EQ(source->holder.DirectSinkCount(), 1u);
  EXPECT_EQ(source->RefCount(), 2u);
  source->holder.Notify(0x04000001, 1, 0, nullptr, 20);
  source->holder.Notify(0x04000002, 1, 0, nullptr, 20);
  source->holder.ReleaseAll();
  EXPECT_EQ((std::vector<DWORD>{0x04000001, 0x04000002, 0x00100000}), gHelperCodes);
  EXPECT_EQ(source->RefCount(), 1u);
  ASSERT_EQ(ovobj::ovDeleteAdviseSink(sink), S_OK);
}

}  // namespace
}  // namespace qm::objdb::engine
