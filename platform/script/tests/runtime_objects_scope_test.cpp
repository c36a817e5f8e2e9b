// The scope of the runtime's objects: when it ends, the Dictionaries made inside it that only other
// such Dictionaries hold go, whatever their counts; those held from outside stay with what they
// reach, as do Dictionaries made outside any scope.
#include <gtest/gtest.h>

#include "platform/com/com.h"
#include "platform/script/runtime_objects.h"
#include "platform/script/tests/toy_object.h"

namespace {

using qm::com::ComPtr;
using qm::com::Variant;

ComPtr<IDispatch> NewDictionary() {
  ComPtr<IDispatch> d;
  EXPECT_EQ(qm::script::createDictionary(&d), S_OK);
  return d;
}

void Add(IDispatch* d, const char* key, const Variant& item) {
  EXPECT_EQ(qm::com::CallMethod(d, "Add", {Variant(key), item}), S_OK) << key;
}

int CountOf(IDispatch* d) {
  Variant count;
  EXPECT_EQ(qm::com::GetProperty(d, "Count", &count), S_OK);
  return count->vt == VT_I4 ? count->lVal : -1;
}

// A Toy held by a Dictionary shows whether the Dictionary let go of it (its count falls to ours).
TEST(RuntimeObjectsScope, DictionariesOnlyOthersHoldGoWhenItEnds) {
  auto inPair = qm::com::MakeComObject<Toy>();
  auto inSelf = qm::com::MakeComObject<Toy>();
  auto inArray = qm::com::MakeComObject<Toy>();
  auto inKept = qm::com::MakeComObject<Toy>();
  ComPtr<IDispatch> kept;
  {
    qm::script::RuntimeObjectsScope scope;
    // Two that hold each other; one that holds itself; one that holds itself through an array.
    ComPtr<IDispatch> a = NewDictionary(), b = NewDictionary(), self = NewDictionary(), viaArray = NewDictionary();
    Add(a.Get(), "other", Variant::Dispatch(b.Get()));
    Add(b.Get(), "other", Variant::Dispatch(a.Get()));
    Add(b.Get(), "toy", Variant::Dispatch(inPair.Get()));
    Add(self.Get(), "me", Variant::Dispatch(self.Get()));
    Add(self.Get(), "toy", Variant::Dispatch(inSelf.Get()));
    SAFEARRAY* array = SafeArrayCreateVector(VT_VARIANT, 0, 2);
    ASSERT_NE(array, nullptr);
    LONG at = 0;
    Variant element = Variant::Dispatch(viaArray.Get());
    ASSERT_EQ(SafeArrayPutElement(array, &at, element.Get()), S_OK);
    at = 1;
    element = Variant::Dispatch(inArray.Get());
    ASSERT_EQ(SafeArrayPutElement(array, &at, element.Get()), S_OK);
    Add(viaArray.Get(), "list", Variant::ArrayOf(array, VT_VARIANT));
    // A pair the host still holds one of when the scope ends.
    ComPtr<IDispatch> c = NewDictionary(), d = NewDictionary();
    Add(c.Get(), "other", Variant::Dispatch(d.Get()));
    Add(d.Get(), "other", Variant::Dispatch(c.Get()));
    Add(d.Get(), "toy", Variant::Dispatch(inKept.Get()));
    kept = c;
    EXPECT_EQ(inPair->RefCount(), 2u);
    EXPECT_EQ(inSelf->RefCount(), 2u);
  }
  EXPECT_EQ(inPair->RefCount(), 1u) << "a pair that holds each other stays";
  EXPECT_EQ(inSelf->RefCount(), 1u) << "a dictionary that holds itself stays";
  EXPECT_EQ(inArray->RefCount(), 1u) << "a dictionary that holds itself in an array stays";
  // What the host holds stays whole, with what it reaches.
  EXPECT_EQ(inKept->RefCount(), 2u);
  ASSERT_EQ(CountOf(kept.Get()), 1);
  Variant other;
  ASSERT_EQ(qm::com::CallMethod(kept.Get(), "Item", {Variant("other")}, &other), S_OK);
  ASSERT_EQ(other->vt, VT_DISPATCH);
  EXPECT_EQ(CountOf(other->pdispVal), 2);
  // Its cycle is the host's to break.
  EXPECT_EQ(qm::com::CallMethod(other->pdispVal, "RemoveAll", {}), S_OK);
  EXPECT_EQ(inKept->RefCount(), 1u);
}

// Outside any scope, and inside an inner scope until the outer one ends, a cycle stays.
TEST(RuntimeObjectsScope, OnlyTheOutermostScopeReleases) {
  auto watched = qm::com::MakeComObject<Toy>();
  {
    ComPtr<IDispatch> self = NewDictionary();
    Add(self.Get(), "me", Variant::Dispatch(self.Get()));
    Add(self.Get(), "toy", Variant::Dispatch(watched.Get()));
    { qm::script::RuntimeObjectsScope scope; }
    EXPECT_EQ(watched->RefCount(), 2u) << "a dictionary made outside the scope was released";
    EXPECT_EQ(qm::com::CallMethod(self.Get(), "RemoveAll", {}), S_OK);
  }
  EXPECT_EQ(watched->RefCount(), 1u);
  {
    qm::script::RuntimeObjectsScope outer;
    {
      qm::script::RuntimeObjectsScope inner;
      ComPtr<IDispatch> self = NewDictionary();
      Add(self.Get(), "me", Variant::Dispatch(self.Get()));
      Add(self.Get(), "toy", Variant::Dispatch(watched.Get()));
    }
    EXPECT_EQ(watched->RefCount(), 2u) << "an inner scope released what the outer one still runs with";
  }
  EXPECT_EQ(watched->RefCount(), 1u);
}

}  // namespace
