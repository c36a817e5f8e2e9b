// Paths to properties: the path kind's reads and writes through its target, its texts and errors,
// the paths object's sinks, and interface-pointer values copied with what they refer to.

#include "objdb/engine/internal/data/kinds_built_in.h"
#include "objdb/engine/tests/kinds/kinds_fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace qm::objdb::engine::testing {
namespace {

TEST_F(PathKind, ThePathTypeIsSystemVirtualAndAnswersIFProperty) {
  com::ComPtr<IFTypeDescRecord> record;
  ASSERT_EQ(Palette()->FindType("PathToProperty", &record), S_OK);
  EXPECT_EQ(record->GetFlags() & 0x40400000u, 0x40400000u);
  EXPECT_TRUE(link->GetFlags() & OvPropFlags::Virtual);
  CLSID clsid{};
  ASSERT_EQ(pathType->GetClassID(&clsid), S_OK);
  EXPECT_TRUE(IsEqualGUID(clsid, *com::ParseGuid("{0A2E6C72-BDBD-11CE-B473-CAB837A117FF}")));
  com::ComPtr<FTypeBase> made;
  made.Attach(NewBuiltInType(19, root.Get()));
  ASSERT_NE(made, nullptr);
  ASSERT_EQ(made->Init(), S_OK);
  made->Close();
  EXPECT_NE(dynamic_cast<FPathType*>(made.Get()), nullptr);
  com::ComPtr<IFProperty> face;
  EXPECT_EQ(pathType->QueryInterface(IID_IFProperty, reinterpret_cast<void**>(face.GetAddressOf())), S_OK);
}

TEST_F(PathKind, APathPropertyReadsAndWritesItsTargetThroughAutomation) {
  ASSERT_EQ(Put("Count", com::Variant(5)), S_OK);
  ASSERT_EQ(SetPath("Integer,Count"), S_OK);
  com::Variant got;
  ASSERT_EQ(GetLink(got.Get()), S_OK);
  EXPECT_EQ(got.Type(), VT_I4);
  EXPECT_EQ(got->lVal, 5);
  ASSERT_EQ(Put("Link", com::Variant("12")), S_OK);
  EXPECT_EQ(Get("Count")->lVal, 12);
  // The path text itself is untouched by the put.
  EXPECT_EQ(PathText(), "Integer,Count");
  // A string target, with blanks after the type name and the comma.
  ASSERT_EQ(Put("Title", com::Variant("first")), S_OK);
  ASSERT_EQ(SetPath("String , Title"), S_OK);
  ASSERT_EQ(GetLink(got.Get()), S_OK);
  EXPECT_EQ(Utf8(got), "first");
  ASSERT_EQ(Put("Link", com::Variant("second")), S_OK);
  EXPECT_EQ(Utf8(Get("Title")), "second");
}

TEST_F(PathKind, TheIFPropertyFaceNamesTheTypeAndForwardsToTheTarget) {
  ASSERT_EQ(Put("Count", com::Variant(9)), S_OK);
  ASSERT_EQ(SetPath("Integer,Count"), S_OK);
  com::ComPtr<IFProperty> face;
  ASSERT_EQ(pathType->QueryInterface(IID_IFProperty, reinterpret_cast<void**>(face.GetAddressOf())), S_OK);
  OvValue stored = 0;
  ASSERT_EQ(link->GetValueDirect(Stack(), &stored, -1, 0), S_OK);
  IFTypeDescRecord* named = nullptr;
  ASSERT_EQ(face->GetVirtualType(Stack(), link, stored, &named), S_OK);
  com::ComPtr<IFTypeDescRecord> integer;
  ASSERT_EQ(Palette()->FindType("Integer", &integer), S_OK);
  EXPECT_EQ(named, integer.Get());
  EXPECT_EQ(face->ReleasePropertyValue(Stack(), 0), S_FALSE);
  EXPECT_EQ(face->CallProperty(Stack(), link, stored, nullptr, -1, 0), E_FAIL);
  // A value written through the face lands in the target.
  LONG value = 31;
  ASSERT_EQ(face->SetPropertyValue(Stack(), link, stored, reinterpret_cast<OvValue>(&value), -1, 0, TRUE), S_OK);
  EXPECT_EQ(Get("Count")->lVal, 31);
}

TEST_F(PathKind, APathThatDoesNotResolveAnswersItsError) {
  const struct {
    const char* path;
  } cases[] = {{"Integer"}, {"Integer,"}, {"Integer,Nowhere"}, {"Nothing,Count"}, {"Integer,9Count"}, {""}};
  for (const auto& c : cases) {
    ASSERT_EQ(SetPath(c.path), S_OK) << c.path;
    com::Variant got;
    EXPECT_TRUE(FAILED(GetLink(got.Get()))) << c.path;
    EXPECT_TRUE(FAILED(Put("Link", com::Variant(1)))) << c.path;
    OvValue stored = 0;
    ASSERT_EQ(link->GetValueDirect(Stack(), &stored, -1, 0), S_OK);
    OvValue out = 0;
    EXPECT_EQ(pathType->GetTargetValue(Stack(), link, stored, &out, -1, 0), E_FAIL) << c.path;
    Messages();
  }
}

TEST_F(PathKind, APathLeadingToItselfEndsWithAnError) {
  ASSERT_EQ(SetPath("PathToProperty,Link"), S_OK);
  Messages();
  com::Variant got;
  EXPECT_TRUE(FAILED(GetLink(got.Get())));
  EXPECT_TRUE(FAILED(Put("Link", com::Variant(1))));
  const std::vector<std::string> said = Messages();
  EXPECT_NE(std::find(said.begin(), said.end(), "A path leads through too many path values\n"), said.end())
      << ::testing::PrintToString(said);
}

TEST_F(PathKind, PathTextsRoundTripWholeAndHostileTextsAreRefusedClearly) {
  // The text form keeps what was written, a text longer than 1023 characters included.
  std::string longPath = "Integer,Count";
  longPath.append(2000, ' ');
  for (const std::string& text : {std::string("Integer,Count"), std::string("String , Title"), longPath}) {
    ASSERT_EQ(SetPath(text), S_OK);
    EXPECT_EQ(PathText(), text);
  }
  // The long text still reaches its target: nothing was cut.
  ASSERT_EQ(Put("Count", com::Variant(3)), S_OK);
  ASSERT_EQ(SetPath(longPath), S_OK);
  com::Variant got;
  ASSERT_EQ(GetLink(got.Get()), S_OK);
  EXPECT_EQ(got->lVal, 3);

  // An unset path, a type name alone, and a name of exactly the longest length fail without a word
  // about long names: the message is for a name that really is too long.
  for (const std::string& text : {std::string(), std::string("Integer"), std::string(255, 'T') + ",Count"}) {
    ASSERT_EQ(SetPath(text), S_OK);
    Messages();
    EXPECT_TRUE(FAILED(GetLink(got.Get()))) << text;
    for (const std::string& said : Messages()) EXPECT_EQ(said.find("longer than"), std::string::npos) << said;
  }
  // An over-long type name, and a text beyond the longest path, fail with a message.
  ASSERT_EQ(SetPath(std::string(300, 'T') + ",Count"), S_OK);
  Messages();
  EXPECT_TRUE(FAILED(GetLink(got.Get())));
  EXPECT_EQ(Messages(), std::vector<std::string>{"The type name of a path is longer than 255 characters\n"});
  std::string huge = "Integer,Count";
  huge.append(kMaxPathValueText, '.');
  ASSERT_EQ(SetPath(huge), S_OK);
  EXPECT_TRUE(FAILED(GetLink(got.Get())));
  const std::vector<std::string> said = Messages();
  ASSERT_FALSE(said.empty());
  EXPECT_NE(said[0].find("longer than a path may be"), std::string::npos) << said[0];
}

TEST_F(PathKind, TheTextFormCarriesThePathAndNotTheTargetsValue) {
  ASSERT_EQ(Put("Count", com::Variant(77)), S_OK);
  std::string text = "Integer,Count";
  text.append(1500, ' ');  // longer than 1023 characters, and kept whole
  ASSERT_EQ(SetPath(text), S_OK);
  auto* property = dynamic_cast<FPropertyDesc*>(link);
  ASSERT_NE(property, nullptr);
  auto out = StreamOf(Bytes{});
  ASSERT_EQ(SaveTypePropertyValue(property, out.Get()), S_OK);
  ovobj::ovResetTextDepth(out.Get());
  const std::string written = TextOf(out.Get());
  EXPECT_NE(written.find("Integer,Count"), std::string::npos) << written;
  EXPECT_EQ(written.find("77"), std::string::npos) << written;
  ASSERT_EQ(SetPath("String,Title"), S_OK);
  auto in = StreamOf(written);
  ASSERT_EQ(LoadTypePropertyValue(property, in.Get(), false), S_OK);
  EXPECT_EQ(PathText().substr(0, 13), "Integer,Count");
  com::Variant got;
  ASSERT_EQ(GetLink(got.Get()), S_OK);
  EXPECT_EQ(got->lVal, 77);
}

TEST_F(PathKind, ThePathsObjectAnswersOnlyAdviseAndNeedsAPathThatResolves) {
  ASSERT_EQ(SetPath("Integer,Count"), S_OK);
  OvValue stored = 0;
  ASSERT_EQ(link->GetValueDirect(Stack(), &stored, -1, 0), S_OK);
  OvStackItem item{link, stored, -1, 0, 0};
  com::ComPtr<IFAdvise> advise;
  ASSERT_EQ(pathType->GetInstanceObject(Stack(), &item, IID_IFAdvise, reinterpret_cast<void**>(advise.GetAddressOf())),
            S_OK);
  com::ComPtr<IDispatch> none;
  EXPECT_EQ(advise->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(none.GetAddressOf())), E_NOINTERFACE);
  CodeSink listener;
  DWORD cookie = 0;
  ASSERT_EQ(advise->Advise(kAdviseMaskVirtualValue, &listener, &cookie), S_OK);
  EXPECT_NE(cookie, 0u);
  EXPECT_EQ(advise->Unadvise(cookie), S_OK);

  // A path that does not resolve answers its error and registers nothing.
  ASSERT_EQ(SetPath("Integer,Nowhere"), S_OK);
  ASSERT_EQ(link->GetValueDirect(Stack(), &stored, -1, 0), S_OK);
  OvStackItem broken{link, stored, -1, 0, 0};
  com::ComPtr<IFAdvise> other;
  ASSERT_EQ(pathType->GetInstanceObject(Stack(), &broken, IID_IFAdvise, reinterpret_cast<void**>(other.GetAddressOf())),
            S_OK);
  DWORD cookie2 = 0;
  EXPECT_EQ(other->Advise(kAdviseMaskVirtualValue, &listener, &cookie2), E_FAIL);
  Messages();
}

// A sink advised on the path's object hears what changes the target: here a reset of the target
// through the instance's automation member, which announces 0x10000001 for the value.
TEST_F(PathKind, ASinkOnThePathsObjectHearsAChangeOfTheTargetMadeThroughAutomation) {
  ASSERT_EQ(Put("Count", com::Variant(9)), S_OK);
  ASSERT_EQ(SetPath("Integer,Count"), S_OK);
  OvValue stored = 0;
  ASSERT_EQ(link->GetValueDirect(Stack(), &stored, -1, 0), S_OK);
  OvStackItem item{link, stored, -1, 0, 0};
  CodeSink listener;  // outlives the path's object, which holds it while advised
  com::ComPtr<IFAdvise> advise;
  ASSERT_EQ(pathType->GetInstanceObject(Stack(), &item, IID_IFAdvise, reinterpret_cast<void**>(advise.GetAddressOf())),
            S_OK);
  DWORD cookie = 0;
  ASSERT_EQ(advise->Advise(kAdviseMaskVirtualValue, &listener, &cookie), S_OK);
  com::Variant ignored;
  ASSERT_EQ(CallByName(templ.Get(), "Reset", DISPATCH_METHOD, {com::Variant("Count")}, ignored.Get()), S_OK);
  ASSERT_FALSE(listener.heard.empty()) << "the reset of the target reaches the path's sink";
  EXPECT_EQ(listener.heard.front().first, 0x10000001u);

  // Unadvised, the sink hears nothing more.
  ASSERT_EQ(advise->Unadvise(cookie), S_OK);
  listener.heard.clear();
  ASSERT_EQ(CallByName(templ.Get(), "Reset", DISPATCH_METHOD, {com::Variant("Count")}, ignored.Get()), S_OK);
  EXPECT_TRUE(listener.heard.empty());
  advise.Reset();
  // The path's object has gone: a further reset reaches nothing of it (the sanitizers watch).
  ASSERT_EQ(CallByName(templ.Get(), "Reset", DISPATCH_METHOD, {com::Variant("Count")}, ignored.Get()), S_OK);
  Messages();
}

// A path that leads through another path property: the middle step decides the target, so
// changing it moves the outer path, and breaking it makes the outer path fail cleanly.
TEST_F(PathKind, APathThroughAnotherPathFollowsItsMiddleStep) {
  ASSERT_EQ(AddProp("Other", "Integer"), S_OK);
  ASSERT_EQ(AddProp("Middle", "PathToProperty"), S_OK);
  IFPropertyDesc* middle = PropertyOf("Template", "Middle");
  ASSERT_NE(middle, nullptr);
  auto setMiddle = [&](const char* text) {
    OvStackItem item{middle, 0, -1, 0, 0};
    HRESULT hr = pathType->StringToValue(Stack(), &item, text, TRUE, 0);
    return FAILED(hr) ? hr : middle->StoreValue(Stack(), item.data, -1, 0);
  };
  ASSERT_EQ(Put("Count", com::Variant(3)), S_OK);
  ASSERT_EQ(Put("Other", com::Variant(4)), S_OK);
  ASSERT_EQ(setMiddle("Integer,Count"), S_OK);
  ASSERT_EQ(SetPath("Integer,Middle"), S_OK);

  const struct {
    const char* middle;
    HRESULT read;
    LONG value;
  } cases[] = {
      {"Integer,Count", S_OK, 3},
      {"Integer,Other", S_OK, 4},
      {"Integer,Nowhere", E_FAIL, 0},
      {"Integer", E_FAIL, 0},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(setMiddle(c.middle), S_OK) << c.middle;
    com::Variant got;
    EXPECT_EQ(GetLink(got.Get()), c.read) << c.middle;
    OvValue value = 0;
    EXPECT_EQ(link->GetValue(Stack(), &value, -1, 0), c.read) << c.middle;
    if (c.read == S_OK) {
      EXPECT_EQ(got->lVal, c.value) << c.middle;
      ASSERT_NE(value, 0u) << c.middle;
      EXPECT_EQ(*reinterpret_cast<const LONG*>(value), c.value) << c.middle;
      EXPECT_EQ(link->ReleaseValue(Stack(), value), S_OK) << c.middle;
    } else {
      EXPECT_EQ(value, 0u) << c.middle;
    }
  }
  // Writing through the outer path reaches the middle step's current target only.
  ASSERT_EQ(setMiddle("Integer,Other"), S_OK);
  ASSERT_EQ(Put("Link", com::Variant(40)), S_OK);
  EXPECT_EQ(Get("Other")->lVal, 40);
  EXPECT_EQ(Get("Count")->lVal, 3);
  Messages();
}

TEST(PathValueSplit, TypeNameThenOneCommaThenThePath) {
  const struct {
    const char* text;
    bool ok;
    const char* type;
    const char* path;
  } cases[] = {
      {"Integer,Count", true, "Integer", "Count"},
      {"Integer , Count.Next", true, "Integer", "Count.Next"},
      {"Integer Count", true, "Integer", "Count"},
      {"Integer", false, "Integer", ""},
      {"Integer,", false, "Integer", ""},
      {",Count", false, "", "Count"},
      {"", false, "", ""},
  };
  for (const auto& c : cases) {
    std::string type, path;
    EXPECT_EQ(SplitPathValue(c.text, &type, &path), c.ok) << c.text;
    EXPECT_EQ(type, c.type) << c.text;
    EXPECT_EQ(path, c.path) << c.text;
  }
  std::string type, path;
  EXPECT_FALSE(SplitPathValue(std::string(kMaxPathTypeName + 1, 'a') + ",b", &type, &path));
  EXPECT_TRUE(SplitPathValue(std::string(kMaxPathTypeName, 'a') + ",b", &type, &path));
}

// An interface-pointer value referring to the Template's own instance, as automation sets it.
class PointerKind : public PathKind {
 protected:
  void SetUp() override {
    PathKind::SetUp();
    com::ComPtr<FPPPType> type(new FPPPType(root.Get(), IID_IDispatch));
    ASSERT_EQ(type->Init(), S_OK);
    ASSERT_EQ(Palette()->AddType(type.Get(), "Pointer", nullptr), S_OK);
    pointer = type.Get();
    ASSERT_EQ(type->QueryInterface(IID_IFPPPValue, reinterpret_cast<void**>(face.GetAddressOf())), S_OK);
    target = AsTypeBase(templateRecord->GetType());
    ASSERT_EQ(face->SetTarget(Stack(), &item, templateRecord.Get(), static_cast<DWORD>(target->DefaultValueWord())),
              S_OK);
    ASSERT_NE(value[0], 0u);
  }
  FPPPType* pointer = nullptr;
  com::ComPtr<IFPPPValue> face;
  FTypeBase* target = nullptr;
  DWORD value[2] = {0, 0};
  OvStackItem item{nullptr, reinterpret_cast<OvValue>(value), -1, 0, 0};
};

TEST_F(PointerKind, ACopiedValueRefersToACopyOfTheInstance) {
  ASSERT_EQ(Put("Count", com::Variant(640)), S_OK);
  OvStackItem copy{nullptr, 0, -1, 0, 0};
  ASSERT_EQ(pointer->CopyValue(Stack(), &item, Stack(), &copy, TRUE), S_OK);
  ASSERT_NE(copy.data, 0u);
  const auto* copied = reinterpret_cast<const DWORD*>(copy.data);
  EXPECT_EQ(copied[0], value[0]);
  EXPECT_NE(copied[1], value[1]) << "the copy refers to the new instance, not the old one";
  DWORD docId = 0;
  ASSERT_EQ(target->GetDocId(&docId), S_OK);
  EXPECT_NE(target->ValueBlockOf(docId, copied[1]), nullptr) << "the new instance exists";

  // CopyTarget does the same into a destination that already has its storage.
  DWORD into[2] = {0, 0};
  OvStackItem destination{nullptr, reinterpret_cast<OvValue>(into), -1, 0, 0};
  ASSERT_EQ(face->CopyTarget(Stack(), &item, Stack(), &destination), S_OK);
  EXPECT_EQ(into[0], value[0]);
  EXPECT_NE(into[1], value[1]);
  EXPECT_NE(into[1], copied[1]);
  EXPECT_NE(target->ValueBlockOf(docId, into[1]), nullptr);
  CoTaskMemFree(reinterpret_cast<void*>(copy.data));
}

TEST_F(PointerKind, ValuesWithoutAReferenceOrWithAnUnknownTypeCopyNothing) {
  DWORD none[2] = {0, 0};
  DWORD lost[2] = {4000, 1};
  for (DWORD* source : {none, lost}) {
    OvStackItem from{nullptr, reinterpret_cast<OvValue>(source), -1, 0, 0};
    OvStackItem made{nullptr, 0, -1, 0, 0};
    EXPECT_EQ(pointer->CopyValue(Stack(), &from, Stack(), &made, TRUE), E_FAIL);
    EXPECT_EQ(made.data, 0u) << "the storage made for the copy is given back";
    DWORD into[2] = {7, 7};
    OvStackItem destination{nullptr, reinterpret_cast<OvValue>(into), -1, 0, 0};
    EXPECT_EQ(face->CopyTarget(Stack(), &from, Stack(), &destination), E_FAIL);
    EXPECT_EQ(into[0], 7u);
    IFPropertyDesc* descriptor = reinterpret_cast<IFPropertyDesc*>(1);
    EXPECT_EQ(face->GetTargetDescriptor(Stack(), &from, &descriptor), E_FAIL);
    EXPECT_EQ(descriptor, nullptr);
  }
}

TEST_F(PointerKind, TheTargetDescriptorIsOfTheReferencedType) {
  const DWORD depth = Stack()->count;
  com::ComPtr<IFPropertyDesc> descriptor;
  ASSERT_EQ(face->GetTargetDescriptor(Stack(), &item, descriptor.GetAddressOf()), S_OK);
  ASSERT_TRUE(descriptor);
  EXPECT_EQ(descriptor->GetType(), templateRecord->GetType());
  EXPECT_EQ(Stack()->count, depth) << "the step is taken off the stack again";
}

// Reading a path property whose target is an Inline value hands out a copy of the target's value;
// giving it back through the path property must free that copy (the sanitizers' leak check shows a
// copy that stays behind).
TEST_F(PathKind, ReadingAnInlineTargetThroughThePathLeavesNothingBehind) {
  ASSERT_EQ(Put("Count", com::Variant(21)), S_OK);
  ASSERT_EQ(SetPath("Integer,Count"), S_OK);
  for (int round = 0; round < 3; ++round) {
    OvValue value = 0;
    ASSERT_EQ(link->GetValue(Stack(), &value, -1, 0), S_OK);
    ASSERT_NE(value, 0u);
    EXPECT_EQ(*reinterpret_cast<const LONG*>(value), 21);
    EXPECT_EQ(link->ReleaseValue(Stack(), value), S_OK) << "the copy is given back to the target";
  }
  EXPECT_EQ(Get("Count")->lVal, 21) << "the target keeps its value";
  // A value the path did not hand out is not the path's to free.
  LONG other = 5;
  EXPECT_EQ(link->ReleaseValue(Stack(), reinterpret_cast<OvValue>(&other)), S_FALSE);
  // A path that does not resolve hands out nothing and leaves nothing behind.
  ASSERT_EQ(SetPath("Integer,Nowhere"), S_OK);
  OvValue none = 0;
  EXPECT_EQ(link->GetValue(Stack(), &none, -1, 0), E_FAIL);
  EXPECT_EQ(none, 0u);
  Messages();
}

}  // namespace
}  // namespace qm::objdb::engine::testing
