// Path-item stacks against counting stand-ins: references, inline blocks and parameter values come
// back to where they started; failing allocations leave the stack intact.
#include "objdb/helpers/ovobj.h"
#include "objdb/helpers/tests/stand_ins.h"

#include <gtest/gtest.h>

namespace qm::objdb::testing {
namespace {

using namespace qm::ovobj;

class StackTest : public ::testing::Test {
 protected:
  // The 7 is the document id that GetDocId reports, and the tests expect it back as rootDocId and
  // as the docId of plainly pushed items.
  FakeType root{7};
  FakeType intType{7};
  // A record stores a pointer to its type and writes itself into type->record, and the properties
  // point to records and to root. None of these links is counted, so the members must stay in this
  // order: types, then records, then properties.
  FakeRecord intRecord{"Integer", &intType};
  FakeType paramType{7, OvTypeFlags::Parameter};
  FakeRecord paramRecord{"Method", &paramType};
  FakeProp a{"A", &intRecord, 0, &root};
  FakeProp b{"B", &intRecord, 0, &root};
  FakeProp inlineProp{"Block", &intRecord, OvPropFlags::Inline, &root};
  FakeProp paramProp{"Run", &paramRecord, 0, &root};
  CountingMalloc malloc;

  void TearDown() override {
    for (auto* counted :
         std::initializer_list<ULONG*>{&root.refs, &intType.refs, &intRecord.refs, &paramType.refs, &paramRecord.refs,
                                       &a.refs, &b.refs, &inlineProp.refs, &paramProp.refs})
      EXPECT_EQ(*counted, 1u) << "a reference was not given back";
    EXPECT_TRUE(paramType.liveParams.empty()) << "a parameter value was not handed back";
    EXPECT_TRUE(malloc.live.empty()) << "a block of the stack's allocator was not freed";
  }

  // A stack on the root whose allocator is the counting one.
  void Init(OvStack* stack, WORD growBy = 0) {
    // ASSERT_EQ returns from the enclosing function, which is why this helper returns void and is
    // called as a plain statement.
    ASSERT_EQ(ovInitStack(stack, &root, growBy, 0), S_OK);
    // The swap has to come before the first push. The stack has no item array yet, so no block of
    // the first allocator can reach the counting one. The stack's reference moves along with the
    // swap: the old allocator loses it and malloc gains it, which makes malloc.refs 2 while one
    // stack lives.
    stack->allocator->Release();
    stack->allocator = &malloc;
    malloc.AddRef();
  }
  static HRESULT Push(OvStack* stack, IFPropertyDesc* object, OvValue data = 0, DWORD valueNo = 0, BOOL resolve = 1) {
    // The item is a local that is gone after the call. What the push works out, such as the
    // document id or a fresh value number, has to be read from stack->top.
    OvStackItem item{object, data, -1, valueNo, 0};
    return ovPushStackEx(stack, &item, resolve);
  }
  // The block must come from the stack's own allocator, because a release pop or a clear frees it
  // there. Once pushed under inlineProp it belongs to the stack. Call this only while
  // malloc.failing is false, since strcpy writes straight to what Alloc returned.
  OvValue NewBlock(const char* text) {
    void* block = malloc.Alloc(std::strlen(text) + 1);
    std::strcpy(static_cast<char*>(block), text);
    return reinterpret_cast<OvValue>(block);
  }
};

TEST_F(StackTest, InitTakesTheRootsDocumentIdDefaultValueAndReferences) {
  // Set before Init, which passes 0 as the root value; 0 makes ovInitStack ask the root for its
  // default.
  root.defaultValue = 0x1234;
  OvStack stack;
  Init(&stack);
  EXPECT_EQ(stack.rootDocId, 7u);
  EXPECT_EQ(stack.rootValue, 0x1234u);
  EXPECT_EQ(stack.root, &root);
  // One reference is the test's and one the stack's.
  EXPECT_EQ(root.refs, 2u);
  EXPECT_EQ(stack.growBy, 1);
  EXPECT_EQ(stack.count, 0);
  EXPECT_EQ(stack.items, nullptr);
  EXPECT_EQ(stack.reserved1, 0u);
  EXPECT_EQ(ovClearStack(&stack), S_OK);
  EXPECT_EQ(stack.root, nullptr);
  EXPECT_EQ(stack.allocator, nullptr);

  OvStack given;
  // Called directly because Init has no parameter for a root value. This stack keeps the allocator
  // that ovInitStack gave it, so malloc sees nothing of it.
  ASSERT_EQ(ovInitStack(&given, &root, 3, 0x99), S_OK);
  EXPECT_EQ(given.rootValue, 0x99u) << "a given root value is kept";
  EXPECT_EQ(given.growBy, 3);
  ovClearStack(&given);
}

TEST_F(StackTest, GrowsOneItemAtATimeAndKeepsTheItemsInOrder) {
  OvStack stack;
  Init(&stack);
  // Two properties in turn, with data running from 100 to 103, so that a swapped, lost or
  // overwritten slot shows up in the second loop.
  FakeProp* props[] = {&a, &b, &a, &b};
  for (int i = 0; i < 4; ++i) {
    ASSERT_EQ(Push(&stack, props[i], 100 + i), S_OK);
    EXPECT_EQ(stack.allocated, i + 1) << "growBy 0 means one item at a time";
    // Growing may move the array, so top has to be derived again from items after each push.
    EXPECT_EQ(stack.top, &stack.items[i]);
  }
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(stack.items[i].object, props[i]);
    EXPECT_EQ(stack.items[i].data, OvValue(100 + i));
    EXPECT_EQ(stack.items[i].docId, 7u);
  }
  // The test's reference plus one for each of the two slots that hold a.
  EXPECT_EQ(a.refs, 3u);
  ovClearStack(&stack);
}

TEST_F(StackTest, APushThatCannotGrowLeavesTheStackAsItWas) {
  OvStack stack;
  // With growBy 2 the next two pushes fill the array, so the third has to ask the allocator for
  // more room and meets the failure.
  Init(&stack, 2);
  ASSERT_EQ(Push(&stack, &a, 1), S_OK);
  ASSERT_EQ(Push(&stack, &b, 2), S_OK);
  malloc.failing = true;
  EXPECT_EQ(Push(&stack, &a, 3), E_OUTOFMEMORY);
  // A Parameter-kind item could also leave a copied value behind. Room must therefore be found
  // before CopyParamValue is called, or liveParams would hold a number that no item carries.
  EXPECT_EQ(Push(&stack, &paramProp, 0, 5), E_OUTOFMEMORY);
  malloc.failing = false;
  EXPECT_EQ(stack.count, 2);
  EXPECT_EQ(stack.top->object, &b);
  EXPECT_EQ(stack.items[0].data, 1u);
  // The 2 is the test's reference plus the one from the first, successful push.
  EXPECT_EQ(a.refs, 2u) << "the failed push took no reference";
  EXPECT_TRUE(paramType.liveParams.empty()) << "the failed push copied no parameter value";
  ovClearStack(&stack);
}

TEST_F(StackTest, PoppingAnEmptyStackFails) {
  OvStack stack;
  Init(&stack);
  // Both modes are tried on the empty stack: 1 releases what the item carries, 0 leaves it to the
  // caller.
  EXPECT_EQ(ovPopStack(&stack, 1), E_FAIL);
  EXPECT_EQ(ovPopStack(&stack, 0), E_FAIL);
  ASSERT_EQ(Push(&stack, &a), S_OK);
  // Even a plain pop gives back the item's reference on its object: nothing else here would bring
  // a.refs down to the 1 that TearDown expects.
  EXPECT_EQ(ovPopStack(&stack, 0), S_OK);
  EXPECT_EQ(stack.top, nullptr);
  EXPECT_EQ(ovPopStack(&stack, 0), E_FAIL);
  ovClearStack(&stack);
}

TEST_F(StackTest, ReleasePopFreesInlineBlocksAndParameterValuesPlainPopLeavesThemToTheCaller) {
  OvStack stack;
  Init(&stack);
  ASSERT_EQ(Push(&stack, &inlineProp, NewBlock("value")), S_OK);
  // The 9 is only the number to copy from. CopyParamValue puts 1, its first fresh number, into the
  // pushed item, and that is the number the release pop has to hand back.
  ASSERT_EQ(Push(&stack, &paramProp, 0, 9), S_OK);
  EXPECT_EQ(paramType.liveParams.size(), 1u);
  ASSERT_EQ(ovPopStack(&stack, 1), S_OK);
  EXPECT_TRUE(paramType.liveParams.empty());
  // Copied by value before the pop, because afterwards top no longer leads to this item and the
  // block's address would be lost.
  OvStackItem kept = *stack.top;
  ASSERT_EQ(ovPopStack(&stack, 0), S_OK);
  EXPECT_EQ(malloc.live.count(reinterpret_cast<void*>(kept.data)), 1u) << "a plain pop hands the block back";
  // The block now belongs to the test, and freeing it through the same allocator also takes it out
  // of malloc.live, which TearDown wants empty.
  malloc.Free(reinterpret_cast<void*>(kept.data));
  ovClearStack(&stack);
}

TEST_F(StackTest, ParameterValuesAreCopiedOnlyWhenResolvingAParameterKindType) {
  OvStack stack;
  Init(&stack);
  // The 42 differs from any number the type gives out here, so the 1 found on top can only come
  // from CopyParamValue.
  ASSERT_EQ(Push(&stack, &paramProp, 0, 42, 1), S_OK);
  EXPECT_EQ(stack.top->valueNo, 1u) << "resolve 1 gives a fresh number from the type";
  // This item carries number 1 without a copy being made, so two items now name the same value
  // while liveParams holds it once.
  ASSERT_EQ(Push(&stack, &paramProp, 0, 1, 0), S_OK);
  EXPECT_EQ(stack.top->valueNo, 1u) << "resolve 0 keeps the number the item carries";
  ASSERT_EQ(Push(&stack, &a, 0, 42, 1), S_OK);
  EXPECT_EQ(stack.top->valueNo, 42u) << "a type that is not Parameter-kind keeps the number";
  // Plain pops remove a and then the unresolved item. A release pop of the latter would hand back
  // number 1 while the first item still uses it, and the clear below would find nothing left to
  // free.
  ASSERT_EQ(ovPopStack(&stack, 0), S_OK);
  ASSERT_EQ(ovPopStack(&stack, 0), S_OK);  // the caller keeps the value number it pushed itself
  ovClearStack(&stack);
  EXPECT_TRUE(paramType.liveParams.empty()) << "clear hands the copied value back";
}

TEST_F(StackTest, ReinitHandsParameterValuesAndBlocksBackAsClearDoes) {
  // The other document id makes the change of root visible in rootDocId. Being a local, this type
  // is not covered by TearDown, so its count is checked at the end of the test.
  FakeType other{9};
  OvStack stack;
  Init(&stack);
  ASSERT_EQ(Push(&stack, &paramProp, 0, 3), S_OK);
  ASSERT_EQ(Push(&stack, &inlineProp, NewBlock("x")), S_OK);
  OvStackItem* oldItems = stack.items;
  ASSERT_EQ(ovReinitStack(&stack, &other, 0, 0), S_OK);
  EXPECT_TRUE(paramType.liveParams.empty());
  // Two blocks were live before, the item array and the text "x"; re-rooting frees the text alone.
  EXPECT_EQ(malloc.live.size(), 1u) << "only the array is left";
  EXPECT_EQ(stack.items, oldItems) << "the array is kept";
  EXPECT_EQ(stack.count, 0);
  EXPECT_EQ(stack.rootDocId, 9u);
  // The old root is back to the test's own reference, while the new one has gained the stack's.
  EXPECT_EQ(root.refs, 1u);
  EXPECT_EQ(other.refs, 2u);
  ovClearStack(&stack);
  EXPECT_EQ(other.refs, 1u);
}

TEST_F(StackTest, ACopyThenClearedLeavesTheSourceWhole) {
  OvStack source;
  Init(&source);
  ASSERT_EQ(Push(&source, &a, 5), S_OK);
  ASSERT_EQ(Push(&source, &inlineProp, NewBlock("inline")), S_OK);
  // The three items cover what a copy must treat differently: a plain value to carry over, an
  // inline block to duplicate and a parameter value to ask the type for.
  ASSERT_EQ(Push(&source, &paramProp, 0, 1), S_OK);
  const OvValue sourceBlock = source.items[1].data;
  // This is number 1, from the push. The copy's CopyParamValue call yields 2, so the two stacks
  // can hand theirs back independently.
  const DWORD sourceParam = source.items[2].valueNo;

  OvStack copy;
  ASSERT_EQ(ovCopyStack(&source, &copy), S_OK);
  EXPECT_EQ(copy.count, 3);
  EXPECT_NE(copy.items, source.items);
  EXPECT_NE(copy.items[1].data, sourceBlock) << "the inline block is duplicated";
  EXPECT_STREQ(reinterpret_cast<const char*>(copy.items[1].data), "inline");
  EXPECT_NE(copy.items[2].valueNo, sourceParam) << "the copy gets its own parameter value";
  // The parameter item is at index 2, with a and inlineProp below it. The type must be shown a
  // source stack of count 2, not the full source with its 3 items.
  EXPECT_EQ(paramType.copyParamStackCounts.back(), 2) << "copied in the context of the items below it";
  // The test, the source and the copy hold one reference each.
  EXPECT_EQ(a.refs, 3u);
  // The copy is cleared first, while the source is still in use. If the two shared a block or a
  // value number, the checks that follow would find the source damaged.
  ASSERT_EQ(ovClearStack(&copy), S_OK);

  EXPECT_EQ(source.count, 3);
  EXPECT_EQ(source.items[1].data, sourceBlock);
  EXPECT_STREQ(reinterpret_cast<const char*>(sourceBlock), "inline");
  // Comparing the whole set shows both that the copy's number 2 went back and that the source's
  // number 1 did not.
  EXPECT_EQ(paramType.liveParams, std::set<DWORD>{sourceParam});
  EXPECT_EQ(a.refs, 2u);
  EXPECT_EQ(root.refs, 2u);
  ovClearStack(&source);
}

TEST_F(StackTest, ACopyThatCannotAllocateLeavesTheSourceWholeAndTheCopyClearable) {
  OvStack source;
  Init(&source);
  ASSERT_EQ(Push(&source, &a), S_OK);
  // The switch on the source's allocator reaches the copy too, as ovCopyStack takes the memory for
  // the new items from there.
  malloc.failing = true;
  OvStack copy;
  EXPECT_EQ(ovCopyStack(&source, &copy), E_OUTOFMEMORY);
  malloc.failing = false;
  EXPECT_EQ(copy.count, 0);
  // After a failed copy the target must still be a valid empty stack, so that a caller can clear
  // it whatever ovCopyStack returned.
  EXPECT_EQ(ovClearStack(&copy), S_OK);
  EXPECT_EQ(source.count, 1);
  // The test's reference and the source's; the failed copy kept none.
  EXPECT_EQ(a.refs, 2u);
  ovClearStack(&source);

  // With no items there is nothing to allocate: the copy succeeds and its array stays null.
  OvStack empty;
  Init(&empty);
  OvStack emptyCopy;
  ASSERT_EQ(ovCopyStack(&empty, &emptyCopy), S_OK);
  EXPECT_EQ(emptyCopy.items, nullptr);
  ovClearStack(&emptyCopy);
  ovClearStack(&empty);
}

TEST_F(StackTest, StaticAndLocalStaticItemsTakeTheDeclaringTypesDocument) {
  FakeType library{3};                                   // a type of another document
  FakeProp foreign{"Foreign", &intRecord, 0, &library};  // declared in document 3
  FakeProp statics{"S", &intRecord, OvPropFlags::Static, &library};
  FakeProp virtualStatic{"V", &intRecord, OvPropFlags::Static | OvPropFlags::Virtual, &library};
  // Declared by root, document 7, so a result of 3 in the last case cannot come from its own
  // declaring type.
  FakeProp local{"L", &intRecord, OvPropFlags::LocalStatic, &root};
  OvStack stack;
  Init(&stack);

  // Three ids tell the possible origins apart: 7 is the root's, 11 is forced on the item below and
  // 3 belongs to the declaring type's document. Each expected value thus names the rule that was
  // applied.
  struct Case {
    const char* what;
    FakeProp* below;  // pushed first (null: empty stack)
    DWORD belowDoc;   // docId forced on the item below
    FakeProp* item;
    DWORD expected;
  } cases[] = {
      {"plain on an empty stack: the root's", nullptr, 0, &a, 7},
      {"plain: the top item's", &a, 11, &b, 11},
      {"Static: the declaring type's, whatever the top", &a, 11, &statics, 3},
      {"Static on an empty stack", nullptr, 0, &statics, 3},
      {"Static with Virtual: as a plain one", &a, 11, &virtualStatic, 11},
      {"LocalStatic on an empty stack: the root's", nullptr, 0, &local, 7},
      {"LocalStatic: the type declaring the top item's property", &foreign, 11, &local, 3},
  };
  for (const Case& c : cases) {
    if (c.below) {
      ASSERT_EQ(Push(&stack, c.below), S_OK);
      // The push has already computed an id, so it is overwritten afterwards. In the last case
      // this 11 must be ignored, because LocalStatic looks at the type declaring the top item's
      // property, which is library with document 3.
      stack.top->docId = c.belowDoc;
    }
    ASSERT_EQ(Push(&stack, c.item), S_OK);
    EXPECT_EQ(stack.top->docId, c.expected) << c.what;
    while (stack.count) ovPopStack(&stack, 1);
  }
  OvStackItem none{nullptr, 0, -1, 0, 0};
  // The last case drained the stack, so it is empty here. With no object there are no flags or
  // declaring type to look at either.
  ovSetItemDocId(&stack, &none);
  EXPECT_EQ(none.docId, 7u) << "no object on an empty stack: the root's";
  ovClearStack(&stack);
}

TEST_F(StackTest, CursorsWalkForwardAndBackAndEndWithSFalse) {
  OvStack stack;
  Init(&stack);
  // A null cursor stands for both ends: the next step forward from it is the first item, the next
  // step back is the top one.
  OvStackItem* cursor = nullptr;
  EXPECT_EQ(ovGetNextStackItem(&stack, &cursor), S_FALSE);
  EXPECT_EQ(cursor, nullptr);
  EXPECT_EQ(ovGetPrevStackItem(&stack, &cursor), S_FALSE);
  EXPECT_EQ(cursor, nullptr);
  ASSERT_EQ(Push(&stack, &a), S_OK);
  ASSERT_EQ(Push(&stack, &b), S_OK);
  std::vector<IFPropertyDesc*> forward, backward;
  for (HRESULT hr = ovGetNextStackItem(&stack, &cursor); hr == S_OK; hr = ovGetNextStackItem(&stack, &cursor))
    forward.push_back(cursor->object);
  // The null left by the forward walk is needed below, as it makes the backward walk start from
  // the top.
  EXPECT_EQ(cursor, nullptr);
  for (HRESULT hr = ovGetPrevStackItem(&stack, &cursor); hr == S_OK; hr = ovGetPrevStackItem(&stack, &cursor))
    backward.push_back(cursor->object);
  EXPECT_EQ(forward, (std::vector<IFPropertyDesc*>{&a, &b}));
  EXPECT_EQ(backward, (std::vector<IFPropertyDesc*>{&b, &a}));
  ovClearStack(&stack);
}

TEST_F(StackTest, AViewBorrowsAndClearingItReleasesNothingOfItsSource) {
  OvStack stack;
  Init(&stack);
  ASSERT_EQ(Push(&stack, &a), S_OK);
  ASSERT_EQ(Push(&stack, &b), S_OK);
  OvStack view;
  // The view begins with count 0 and uncovers one item of its source with each ovSetNextItem, so
  // its top moves from a to b.
  ASSERT_EQ(ovCreateTempStack(&stack, &view), S_OK);
  EXPECT_EQ(view.count, 0);
  EXPECT_EQ(ovSetNextItem(&view), S_OK);
  EXPECT_EQ(view.top->object, &a);
  EXPECT_EQ(ovSetNextItem(&view), S_OK);
  EXPECT_EQ(view.top->object, &b);
  EXPECT_EQ(ovSetNextItem(&view), E_FAIL) << "the view is complete";
  EXPECT_EQ(a.refs, 2u) << "a view takes no references";
  // The view is cleared while its source still lives. The counts of 2 below are the test's
  // reference and the source's; a view that released what it borrowed would leave 1.
  EXPECT_EQ(ovClearStack(&view), S_OK);
  EXPECT_EQ(root.refs, 2u);
  EXPECT_EQ(malloc.refs, 2u);
  // A stack that ovCreateTempStack has not set up has no source to step through.
  OvStack noSource{};
  EXPECT_EQ(ovSetNextItem(&noSource), E_FAIL);
  ovClearStack(&stack);
}

TEST_F(StackTest, PathTextsJoinTheStepsWithFullStops) {
  OvStack stack;
  Init(&stack);
  // Text already in the string shows that the path is appended, not assigned.
  std::string path = "kept:";
  EXPECT_EQ(ovGetPathFromStack(&stack, &path), S_OK);
  EXPECT_EQ(path, "kept:") << "an empty stack writes nothing";
  ASSERT_EQ(Push(&stack, &a), S_OK);
  ASSERT_EQ(Push(&stack, &b), S_OK);
  path.clear();
  EXPECT_EQ(ovGetPathFromStack(&stack, &path), S_OK);
  EXPECT_EQ(path, "A.B");

  // The buffer form appends as well: "x" and "A.B" need 5 bytes with the terminator, which fit
  // into 8.
  char buffer[8] = "x";
  EXPECT_EQ(ovGetPathFromStack(&stack, buffer, sizeof buffer), S_OK);
  EXPECT_STREQ(buffer, "xA.B");
  // The same 5 bytes do not fit into 4, and the text already there must stay as it was, with no
  // cut-off path added.
  char small[4] = "x";
  EXPECT_EQ(ovGetPathFromStack(&stack, small, sizeof small), E_FAIL) << "a path that does not fit is refused";
  EXPECT_STREQ(small, "x");

  // Without a record the property has no type to write its step. A and B come before it, yet
  // nothing of them may be left in the string.
  FakeProp detached{"Gone", nullptr};
  ASSERT_EQ(Push(&stack, &detached), S_OK);
  path.clear();
  EXPECT_EQ(ovGetPathFromStack(&stack, &path), E_FAIL);
  EXPECT_EQ(path, "");
  ovClearStack(&stack);
  EXPECT_EQ(detached.refs, 1u);
}

TEST_F(StackTest, TheParentInstanceIsTheFirstNonContainerStepOrTheRoot) {
  FakeType arrayType{7, OvTypeFlags::Array | OvTypeFlags::Container};
  // Making the record links it into arrayType.record; the property below then reaches the type
  // through the record.
  FakeRecord arrayRecord{"List", &arrayType};
  FakeType objectType{7, OvTypeFlags::Object};
  FakeRecord objectRecord{"Obj", &objectType};
  FakeProp list{"List", &arrayRecord, 0, &root};
  FakeProp obj{"Obj", &objectRecord, 0, &root};
  OvStack stack;
  Init(&stack);
  void* out = nullptr;
  EXPECT_EQ(ovGetParentInstanceFromStack(&stack, IID_IFAdvise, &out), E_FAIL) << "empty stack";

  ASSERT_EQ(Push(&stack, &list), S_OK);
  ASSERT_EQ(ovGetParentInstanceFromStack(&stack, IID_IFAdvise, &out), S_OK);
  EXPECT_EQ(out, static_cast<IFType*>(&root)) << "only containers: the root's instance";
  ASSERT_EQ(root.instanceItems.size(), 1u);
  // The root has no property of its own, so the item passed for it has no object.
  EXPECT_EQ(root.instanceItems[0], nullptr);
  // The instance came with a reference for the caller; without this Release, TearDown would find
  // root.refs at 2.
  root.Release();

  ovPopStack(&stack, 1);
  // The search goes down from the top: list is a container and is passed over, and obj at index 1
  // is the first that is not. The lower item a is not considered.
  ASSERT_EQ(Push(&stack, &a), S_OK);
  ASSERT_EQ(Push(&stack, &obj), S_OK);
  ASSERT_EQ(Push(&stack, &list), S_OK);
  ASSERT_EQ(ovGetParentInstanceFromStack(&stack, IID_IFAdvise, &out), S_OK);
  EXPECT_EQ(out, static_cast<IFType*>(&objectType));
  ASSERT_EQ(objectType.instanceStackCounts.size(), 1u);
  // Only a lies below obj, hence 1. The type sees the path leading to its object, without the
  // object's own item or the list above it.
  EXPECT_EQ(objectType.instanceStackCounts[0], 1) << "the copy stands below the object's item";
  EXPECT_EQ(objectType.instanceItems[0], &obj);
  objectType.Release();
  EXPECT_EQ(stack.count, 3) << "the stack itself is not changed";
  ovClearStack(&stack);
  EXPECT_EQ(list.refs, 1u);
  EXPECT_EQ(obj.refs, 1u);
}

// A type whose values live in blocks of their own: each default asked for is a fresh copy that the
// caller owns, as an Inline type's is.
struct InlineType : FakeType {
  std::set<OvValue> live;  // copies handed out and not yet given back
  // Grows only, so a number given back is not handed out again and a stale one can be recognised.
  std::vector<std::string> texts;
  InlineType() : FakeType(7, OvTypeFlags::Inline) {}
  // Values count from 1, and text n is at index n - 1. The value 0 is thus never handed out, which
  // matters because ovInitStack reads 0 as a request for the default.
  OvValue Make(const std::string& text) {
    texts.push_back(text);
    const auto value = static_cast<OvValue>(texts.size());
    live.insert(value);
    return value;
  }
  HRESULT GetDefaultValue(OvValue* out) override {
    *out = Make("default");
    return S_OK;
  }
  HRESULT CopyValue(OvStack*, OvStackItem* from, OvStack*, OvStackItem* to, BOOL) override {
    // Copying from a value already given back fails here, so a stack that frees its root value too
    // early is noticed.
    if (!live.count(from->data)) return E_INVALIDARG;
    to->data = Make(texts[from->data - 1]);
    return S_OK;
  }
  // A number can be erased once only, so a second free of it fails the test at this point.
  HRESULT FreeValue(OvStack*, OvStackItem* item) override {
    EXPECT_EQ(live.erase(item->data), 1u) << "a block freed that was not handed out, or freed twice";
    item->data = 0;
    return S_OK;
  }
};

TEST(StackRootValue, AnInlineRootsDefaultCopyBelongsToTheStackThatTookIt) {
  InlineType type;
  OvStack taken;
  ASSERT_EQ(ovInitStack(&taken, &type, 1, 0), S_OK);
  // The root value 0 made the stack ask for the default, which is copy number 1 and now the
  // stack's to give back.
  ASSERT_EQ(type.live.size(), 1u);
  EXPECT_EQ(taken.rootValue, *type.live.begin());

  OvStack copy;
  // Goes through CopyValue and makes number 2, so the two stacks can be cleared in either order.
  ASSERT_EQ(ovCopyStack(&taken, &copy), S_OK);
  EXPECT_NE(copy.rootValue, taken.rootValue) << "a copy that may outlive its source has a block of its own";
  EXPECT_EQ(type.live.size(), 2u);
  EXPECT_EQ(ovClearStack(&taken), S_OK);
  EXPECT_EQ(type.live.size(), 1u);
  EXPECT_TRUE(type.live.count(copy.rootValue)) << "the copy's block stays while the copy lives";

  // Re-rooting gives the old copy back and takes a new one.
  ASSERT_EQ(ovReinitStack(&copy, &type, 1, 0), S_OK);
  // Number 2 has gone back and a new default, number 3, has been taken, which leaves one live.
  EXPECT_EQ(type.live.size(), 1u);
  EXPECT_TRUE(type.live.count(copy.rootValue));
  EXPECT_EQ(ovClearStack(&copy), S_OK);
  EXPECT_TRUE(type.live.empty());

  // A root value the caller gives stays the caller's.
  const OvValue given = type.Make("given");
  OvStack borrowed;
  ASSERT_EQ(ovInitStack(&borrowed, &type, 1, given), S_OK);
  OvStack borrowedCopy;
  // The source does not own this value, so the copy carries the same number without duplicating
  // it, and neither clear may free it.
  ASSERT_EQ(ovCopyStack(&borrowed, &borrowedCopy), S_OK);
  EXPECT_EQ(borrowedCopy.rootValue, given);
  ovClearStack(&borrowedCopy);
  ovClearStack(&borrowed);
  EXPECT_EQ(type.live, std::set<OvValue>{given});
  EXPECT_EQ(type.refs, 1u);
}

// An Inline type whose default's objects take their copy over, refuse it, cannot be asked, or are
// not made.
struct OwningInlineType : InlineType {
  // Inside this type the enum's name hides the base's Make method, which the inherited
  // GetDefaultValue and CopyValue still use.
  enum class Make { Takes, Refuses, NoFace, None };
  struct Object final : IFValueOwner {
    OwningInlineType* type;
    Make make;
    OvValue owned = 0;
    ULONG refs = 1;
    Object(OwningInlineType* maker, Make how) : type(maker), make(how) {}
    HRESULT QueryInterface(REFIID iid, void** out) override {
      *out = nullptr;
      // IUnknown is answered in each mode; only the request for IFValueOwner is turned down, and
      // only for NoFace.
      if (!IsEqualIID(iid, IID_IUnknown) && (make == Make::NoFace || !IsEqualIID(iid, IID_IFValueOwner)))
        return E_NOINTERFACE;
      *out = this;
      ++refs;
      return S_OK;
    }
    ULONG AddRef() override { return ++refs; }
    ULONG Release() override {
      if (--refs) return refs;
      // A value taken over goes back to the type before the object disappears; 0 means that none
      // was taken.
      if (owned) {
        OvStackItem item{nullptr, owned, -1, 0, 0};
        type->FreeValue(nullptr, &item);
      }
      delete this;
      return 0;
    }
    HRESULT TakeValue(IFType* maker, OvValue value) override {
      EXPECT_EQ(maker, static_cast<IFType*>(type));
      // S_FALSE is a success code, so a caller has to compare with S_OK to learn whether the value
      // was taken.
      if (make != Make::Takes) return S_FALSE;
      owned = value;
      return S_OK;
    }
  };
  Make make;
  explicit OwningInlineType(Make how) : make(how) {}
  // The object starts with one reference, which passes to the caller. It ignores the item's data,
  // so TakeValue is the only way it comes to own the copy.
  HRESULT GetInstanceObject(OvStack*, OvStackItem*, REFIID, void** out) override {
    *out = nullptr;
    if (make == Make::None) return E_FAIL;
    *out = static_cast<IUnknown*>(new Object(this, make));
    return S_OK;
  }
};

// The object of an Inline root's default, asked for directly or as the parent instance of a path
// of containers only, is made from a fresh copy: an object that takes the copy over gives it back
// when it goes; when there is no object, or the object refuses it, the copy goes back at once. An
// object that cannot be asked may still point at it, so it is left alone.
TEST(StackRootValue, TheObjectOfAnInlineDefaultTakesItsCopyOrTheCopyGoesBack) {
  using Make = OwningInlineType::Make;
  // For Takes one copy stays live until the object's Release frees it. For Refuses and None it is
  // back before the call returns, and for NoFace it stays live even after the object is gone.
  const struct {
    Make make;
    HRESULT hr;
    std::size_t whileObjectLives;  // copies live while the object does
    std::size_t afterwards;        // copies live once it is gone
  } cases[] = {
      {Make::Takes, S_OK, 1, 0},
      {Make::Refuses, S_OK, 0, 0},
      {Make::NoFace, S_OK, 1, 1},
      {Make::None, E_FAIL, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.make));
    for (const bool viaPath : {false, true}) {
      SCOPED_TRACE(viaPath ? "parent of a path" : "default");
      // Made anew for each pass, so the live copies counted below belong to this pass alone.
      OwningInlineType type(c.make);
      FakeType listType{7, OvTypeFlags::Array | OvTypeFlags::Container};
      FakeRecord listRecord{"List", &listType};
      FakeProp list{"List", &listRecord, 0, &type};
      OvStack stack{};
      IUnknown* made = nullptr;
      if (viaPath) {
        ASSERT_EQ(ovInitStack(&stack, &type, 1, 0), S_OK);
        OvStackItem item{&list, 0, -1, 0, 0};
        ASSERT_EQ(ovPushStackEx(&stack, &item, 1), S_OK);
        EXPECT_EQ(ovGetParentInstanceFromStack(&stack, IID_IUnknown, reinterpret_cast<void**>(&made)), c.hr);
        // The stack took a default copy of its own as root value. Clearing the stack first gives
        // that one back, so the count below sees only the copy made for the object.
        ovClearStack(&stack);
      } else {
        EXPECT_EQ(ovGetDefaultInstance(&type, 1, IID_IUnknown, reinterpret_cast<void**>(&made)), c.hr);
      }
      EXPECT_EQ(made != nullptr, SUCCEEDED(c.hr));
      EXPECT_EQ(type.live.size(), c.whileObjectLives);
      if (made) made->Release();
      EXPECT_EQ(type.live.size(), c.afterwards);
      // What the object was left with is given back here, so that nothing is lost to the run.
      for (OvValue left : std::set<OvValue>(type.live)) {
        // The loop runs over a copy of the set because FreeValue erases from type.live itself.
        OvStackItem item{nullptr, left, -1, 0, 0};
        type.FreeValue(nullptr, &item);
      }
      EXPECT_EQ(list.refs, 1u);
    }
  }
}

}  // namespace
}  // namespace qm::objdb::testing
