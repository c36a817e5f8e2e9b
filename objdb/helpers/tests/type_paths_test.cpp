// Path texts of types and records, the walk down nested palettes and ovResolvePath's document and
// type steps, over a stand-in document D.dtl holding type A, which holds the nested type B.
#include "objdb/helpers/ovobj.h"
#include "objdb/helpers/tests/stand_ins.h"

#include <gtest/gtest.h>

namespace qm::objdb::testing {
namespace {

using namespace qm::ovobj;

// A small document tree shared by the path tests. The root and holder links lead upwards from b
// over a to doc, and the palettes lead downwards through recA and recB. A walk in either direction
// therefore meets the same objects.
class TypePaths : public ::testing::Test {
 protected:
  void SetUp() override {
    doc.rootFace = &docFace;
    doc.palette = static_cast<IFTypePalette*>(&docPalette);
    a.root = &doc;
    a.palette = static_cast<IFTypePalette*>(&aPalette);
    b.root = &a;
    recA.holder = &doc;
    recB.holder = &a;
    docPalette.records = {&recA};
    aPalette.records = {&recB};
  }
  // The fakes must end with the single reference they began with, so a test that receives a record
  // or type has to release it. Objects local to a test are not covered here.
  void TearDown() override {
    for (ULONG* refs :
         {&doc.refs, &a.refs, &b.refs, &recA.refs, &recB.refs, &docPalette.refs, &aPalette.refs, &docFace.refs})
      EXPECT_EQ(*refs, 1u) << "a reference was not given back";
  }

  FakeType doc{7};
  FakeRootFace docFace{"D.dtl"};
  FakePalette docPalette, aPalette;
  FakeType a{7, OvTypeFlags::Object};
  FakeType b{7, OvTypeFlags::Object};
  FakeRecord recA{"A", &a};
  FakeRecord recB{"B", &b};
};

TEST_F(TypePaths, TypesAndRecordsWriteTheirDocumentAndNestingPath) {
  std::string path;
  // The result is 2 for a type inside a document, however deeply nested, 1 for the document's
  // root, and 0 when no document name can be had. The path is replaced on each call, not appended
  // to.
  EXPECT_EQ(ovTypeToPath(&path, &b), 2);
  EXPECT_EQ(path, "D.dtl!A\\B");
  EXPECT_EQ(ovTypeToPath(&path, &a), 2);
  EXPECT_EQ(path, "D.dtl!A");
  EXPECT_EQ(ovTypeToPath(&path, &doc), 1);
  EXPECT_EQ(path, "D.dtl");
  FakeType anonymous{1};
  EXPECT_EQ(ovTypeToPath(&path, &anonymous), 0) << "a root without the root interface";

  EXPECT_EQ(ovTypeDescToPath(&path, &recB), 2);
  EXPECT_EQ(path, "D.dtl!A\\B");
  EXPECT_EQ(ovTypeDescToPath(&path, nullptr), E_FAIL);

  // Unlike the full path functions, this one appends, so "pre:" stays in front and the string is
  // cleared before the next call. With 0 as the last argument the text ends in a backslash.
  std::string relative = "pre:";
  EXPECT_EQ(ovTypeDescToPathWithoutRoot(&relative, &recB, 1), S_OK);
  EXPECT_EQ(relative, "pre:A\\B");
  relative.clear();
  EXPECT_EQ(ovTypeDescToPathWithoutRoot(&relative, &recB, 0), S_OK);
  EXPECT_EQ(relative, "A\\B\\");
}

// A path that leads nowhere still answers S_OK, so callers must look at the pointer as well as the
// result. A record that is found comes with a reference.
TEST_F(TypePaths, PathsOfNestedTypesFindTheirRecords) {
  IFTypeDescRecord* found = nullptr;
  EXPECT_EQ(ovPathToTypeDescFromType(&doc, "A\\B", &found), S_OK);
  EXPECT_EQ(found, &recB);
  if (found) found->Release();
  EXPECT_EQ(ovPathToTypeDescFromType(&doc, "a", &found), S_OK);
  EXPECT_EQ(found, &recA) << "names compare without regard to case";
  if (found) found->Release();
  EXPECT_EQ(ovPathToTypeDescFromType(&doc, "A\\Missing", &found), S_OK);
  EXPECT_EQ(found, nullptr) << "a missing step finds nothing, not the step before it";
  EXPECT_EQ(ovPathToTypeDescFromType(&b, "X", &found), S_OK);
  EXPECT_EQ(found, nullptr) << "a type without a palette";
  EXPECT_EQ(ovPathToTypeDescFromType(&a, "", &found), S_OK);
  EXPECT_EQ(found, &recA) << "an empty path: the type's own record";
  if (found) found->Release();

  // A full path needs both the "!" and a type name after it; either one missing is a failure, not
  // an empty result.
  EXPECT_EQ(ovPathToTypeDesc("no document part", &found), E_FAIL);
  EXPECT_EQ(ovPathToTypeDesc("D.dtl!", &found), E_FAIL);
}

TEST_F(TypePaths, TheRootTypeIsTheTopOfTheSameDocument) {
  FakeType library{3};
  // Going up until no root is left would end at library. The result must be doc, whose number 7 is
  // shared by a and b, while library has 3.
  doc.root = &library;  // an attached base library's root
  IFType* top = nullptr;
  ASSERT_EQ(ovGetRootType(&b, &top), S_OK);
  EXPECT_EQ(top, &doc);
  top->Release();
}

TEST_F(TypePaths, ResolvingMovesTheStackThroughDocumentAndTypeSteps) {
  OvStack stack;
  ASSERT_EQ(ovInitStack(&stack, &b, 0, 0), S_OK);
  const char* end = nullptr;

  EXPECT_EQ(ovResolvePath(&stack, "   ", &end), E_FAIL);
  // The message arrives at the document's root interface although the stack stands on b, two
  // levels below.
  EXPECT_EQ(docFace.messages, std::vector<std::string>{"Error: Empty Path\n"});

  EXPECT_EQ(ovResolvePath(&stack, "//", &end), S_OK);
  EXPECT_EQ(stack.root, &doc) << "\"//\" moves to the document's root type from a nested type";

  EXPECT_EQ(ovResolvePath(&stack, "/A\\B.Width", &end), S_OK);
  EXPECT_EQ(stack.root, &b);
  EXPECT_EQ(b.resolved, std::vector<std::string>{".Width"}) << "the rest goes to the type reached";

  // Two backslashes work like "//" and take the stack from b to doc. The unknown name is then
  // passed over, and ".x" goes to doc.
  EXPECT_EQ(ovResolvePath(&stack, "\\\\/Nothing.x", &end), S_OK);
  EXPECT_EQ(stack.root, &doc) << "an unknown type name leaves the stack where it was";
  EXPECT_EQ(doc.resolved, std::vector<std::string>{".x"});

  ASSERT_EQ(ovResolvePath(&stack, "/A", &end), S_OK);
  // The record is renamed to 32 characters, one over the limit, so the name is refused although
  // the palette holds it. The name and palette are put back afterwards, because "/A/B" is resolved
  // further down.
  recB.name = std::string(32, 'B');
  aPalette.records.push_back(&recB);
  EXPECT_EQ(ovResolvePath(&stack, ("/" + recB.name).c_str(), &end), S_OK);
  EXPECT_EQ(stack.root, &a) << "a name of more than 31 characters is not found";
  aPalette.records.pop_back();
  recB.name = "B";
  ASSERT_EQ(ovResolvePath(&stack, "//", &end), S_OK);

  const char* bad = "//\\9x";
  EXPECT_EQ(ovResolvePath(&stack, bad, &end), E_FAIL);
  // The text is //\9x: after the two slashes and the backslash, offset 3 is the "9", which can't
  // begin a name.
  EXPECT_EQ(end, bad + 3) << "the position after the slash";

  ASSERT_EQ(ovResolvePath(&stack, "/A/B", &end), S_OK);
  const char* noPalette = "/A";
  EXPECT_EQ(ovResolvePath(&stack, noPalette, &end), E_FAIL);
  EXPECT_EQ(end, noPalette + 2) << "B has no palette: the position after the name";

  FakeProp width{"Width", &recA, 0, &b};
  OvStackItem item{&width, 0, -1, 0, 0};
  ASSERT_EQ(ovPushStack(&stack, &item), S_OK);
  // Drops texts left by earlier steps, so that the list holds just what the next call passes on.
  // The stack's root is b, but the item's record is recA, so a is asked.
  a.resolved.clear();
  EXPECT_EQ(ovResolvePath(&stack, "Height", &end), S_OK);
  EXPECT_EQ(a.resolved, std::vector<std::string>{"Height"}) << "the top item's type resolves the rest";

  EXPECT_EQ(ovResolvePath(&stack, "/nonexistent/folder/X.dtl!A", &end), E_FAIL);
  EXPECT_EQ(stack.count, 1) << "a document that does not open leaves the stack as it was";
  ovClearStack(&stack);
  // Clearing the stack must give back whatever reference the pushed item held. TearDown doesn't
  // look at width, so it is checked here.
  EXPECT_EQ(width.refs, 1u);
}

}  // namespace
}  // namespace qm::objdb::testing
