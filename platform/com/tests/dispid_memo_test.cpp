// A call site's remembered DISPIDs: kept for objects whose class answers its names from a fixed
// table, never handed to an object of another class, and never kept for names an object answers
// itself (whose ids may change).
#include "platform/com/com.h"

#include <gtest/gtest.h>

namespace qm::com {
namespace {

// Two classes with a member of the same name at different ids, and a name each answers itself
// (the id it answers changes from one question to the next).
template <DISPID kValueId>
class Keeper final : public ComObject<Keeper<kValueId>, DispatchImpl<Keeper<kValueId>>> {
 public:
  static const DispatchTable<Keeper>& DispatchMembers() {
    static const DispMember<Keeper> members[] = {
        {"Other", 1, DISPATCH_PROPERTYGET, {}, [](Keeper&, DispCall& call) { return call.SetResult(Variant(1)); }},
        {"Value", kValueId, DISPATCH_PROPERTYGET, {}, [](Keeper&, DispCall& call) {
           return call.SetResult(Variant(static_cast<int>(kValueId)));
         }}};
    static const DispatchTable<Keeper> table(members);
    return table;
  }
  DISPID nextOwnId = 600;

 protected:
  HRESULT GetIDsOfNamesFallback(LPOLESTR*, UINT, LCID, DISPID* ids) override {
    ids[0] = nextOwnId++;
    return S_OK;
  }
};

// An object without a table: every name's id changes from one question to the next.
class Shifting final : public ComObject<Shifting, IDispatch> {
 public:
  HRESULT GetTypeInfoCount(UINT* count) override {
    *count = 0;
    return S_OK;
  }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID* ids) override {
    ids[0] = nextId++;
    return S_OK;
  }
  HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
    return DISP_E_MEMBERNOTFOUND;
  }
  DISPID nextId = 100;
};

TEST(ComDispIdMemo, AnIdFoundOnOneClassIsNotUsedForAnother) {
  auto first = MakeComObject<Keeper<7>>();
  auto second = MakeComObject<Keeper<9>>();
  const DispIdMemo memo;
  const struct {
    IDispatch* object;
    DISPID expected;
  } turns[] = {{first.Get(), 7}, {first.Get(), 7}, {second.Get(), 9}, {first.Get(), 7}, {second.Get(), 9}};
  for (const auto& turn : turns) {
    DISPID id = DISPID_UNKNOWN;
    ASSERT_EQ(memo.Find(turn.object, "VALUE", &id), S_OK);
    EXPECT_EQ(id, turn.expected);
  }
  // The remembered id answers for every object of its class, not only the one it was found on.
  auto another = MakeComObject<Keeper<7>>();
  DISPID id = DISPID_UNKNOWN;
  ASSERT_EQ(memo.Find(another.Get(), "value", &id), S_OK);
  EXPECT_EQ(id, 7);
}

TEST(ComDispIdMemo, NamesAnObjectAnswersItselfAreAskedEachTime) {
  auto keeper = MakeComObject<Keeper<7>>();
  auto shifting = MakeComObject<Shifting>();
  const DispIdMemo memo;
  for (DISPID expected : {600, 601, 602}) {
    DISPID id = DISPID_UNKNOWN;
    ASSERT_EQ(memo.Find(keeper.Get(), "NotInTheTable", &id), S_OK);
    EXPECT_EQ(id, expected);
  }
  for (DISPID expected : {100, 101, 102}) {
    DISPID id = DISPID_UNKNOWN;
    ASSERT_EQ(memo.Find(shifting.Get(), "Value", &id), S_OK);
    EXPECT_EQ(id, expected);
  }
  // No object: refused as GetDispId refuses it.
  DISPID id = 0;
  EXPECT_EQ(memo.Find(nullptr, "Value", &id), E_INVALIDARG);
}

}  // namespace
}  // namespace qm::com
