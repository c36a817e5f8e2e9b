// The text form of a type palette: golden .dtx text in dependency order with the folder blocks, the
// data-object checks, reading back into a fresh palette, merging (what the text lacks is deleted),
// the line after the blocks left to the caller, and hostile texts that change nothing.
#include "objdb/engine/internal/persist/palette_persist.h"
#include "objdb/engine/internal/types/type_desc_record.h"
#include "objdb/engine/tests/persist_fixture.h"

#include <gtest/gtest.h>

namespace qm::objdb::engine::testing {
namespace {

constexpr DWORD kTypes = 0x1000;
constexpr DWORD kDeclarations = 0x2000;

HRESULT MakeStandIn(REFCLSID clsid, IFType** out) {
  FTypeBase* type = nullptr;
  if (IsEqualCLSID(clsid, ClassOfKind(1)))
    type = new IntType(nullptr);
  else if (IsEqualCLSID(clsid, ClassOfKind(6)))
    type = new FObjectType(nullptr, 0);
  else
    return REGDB_E_CLASSNOTREG;
  type->AddRef();
  type->Init();
  *out = type;
  return S_OK;
}

const char* const kIntClass = "{0A2E6C60-BDBD-11CE-B473-CAB837A117FF}";
const char* const kObjectClass = "{0A2E6C65-BDBD-11CE-B473-CAB837A117FF}";

class PaletteText : public ModelTest {
 protected:
  void SetUp() override {
    ModelTest::SetUp();
    oldMaker = SetTypeMaker(MakeStandIn);
    // Added so that position order is not dependency order: Holder holds an Item, which holds an
    // Integer; Special derives from Item.
    holder = AddObject("Holder");
    integer = AddInt("Integer");
    item = AddObject("Item");
    ASSERT_EQ(AddProperty(item.Get(), "count", integer.Get()), S_OK);
    ASSERT_EQ(AddProperty(holder.Get(), "part", item.Get()), S_OK);
    com::ComPtr<IFType> derived;
    ASSERT_EQ(item->GetType()->CreateDerivedType("Special", 0, Palette(), &derived), S_OK);
    com::ComPtr<IFFolder> numbers, inner;
    ASSERT_EQ(Palette()->RootFolder()->AddFolder("Numbers", 0, &numbers), S_OK);
    ASSERT_EQ(numbers->AddItem(integer.Get()), S_OK);
    ASSERT_EQ(numbers->AddFolder("Inner", 0, &inner), S_OK);
    ASSERT_EQ(inner->AddItem(holder.Get()), S_OK);
    ASSERT_EQ(inner->AddItem(item.Get()), S_OK);
  }
  void TearDown() override {
    SetTypeMaker(oldMaker);
    ModelTest::TearDown();
  }
  static std::string Write(FTypePalette* palette, DWORD aspect = kTypes) {
    auto stream = StreamOf(Bytes{});
    FORMATETC format{CF_TEXT, nullptr, aspect, -1, TYMED_ISTREAM};
    STGMEDIUM medium{};
    medium.tymed = TYMED_ISTREAM;
    medium.pstm = stream.Get();
    EXPECT_EQ(palette->GetTextHere(&format, &medium), S_OK);
    return TextOf(stream.Get());
  }
  static HRESULT Read(FTypePalette* palette, const std::string& text, com::ComPtr<IStream>* rest = nullptr) {
    auto stream = StreamOf(text);
    FORMATETC format{CF_TEXT, nullptr, kTypes, -1, TYMED_ISTREAM};
    STGMEDIUM medium{};
    medium.tymed = TYMED_ISTREAM;
    medium.pstm = stream.Get();
    const HRESULT hr = palette->SetData(&format, &medium, FALSE);
    if (rest) *rest = stream;
    return hr;
  }
  std::vector<std::string> Names(FTypePalette* palette) {
    std::vector<std::string> names;
    for (std::size_t i = 0; i < palette->SlotCount(); ++i)
      names.push_back(palette->Slot(i) ? palette->Slot(i)->GetName() : "-");
    return names;
  }

  TypeMaker oldMaker = nullptr;
  com::ComPtr<IFTypeDescRecord> holder, integer, item;
};

// Reviewed against the line formats: head lines "Begin Type %s using %s %s" (class as a braced id
// when no ProgID is registered, type flag keywords) or "Begin Type %s derived from %s", the type's
// own body, "End Type %s" and an empty line; folder blocks "Begin Folder %s ; %s" with "0x0", members
// "%d. %s", subfolders nested; CR LF line ends and one tab per level.
TEST_F(PaletteText, TypesComeAfterWhatTheyNeedThenTheFolders) {
  const std::string expected = std::string("Begin Type Integer using ") + kIntClass +
                               " Integer,Float,Double,Inline\r\n"
                               "End Type Integer\r\n"
                               "\r\n"
                               "Begin Type Item using " +
                               kObjectClass +
                               " Object\r\n"
                               "\t\r\n"
                               "\tBegin Property count of type Integer Inline,Flagged \r\n"
                               "\tEnd Property count\r\n"
                               "\t\r\n"
                               "End Type Item\r\n"
                               "\r\n"
                               "Begin Type Holder using " +
                               kObjectClass +
                               " Object\r\n"
                               "\t\r\n"
                               "\tBegin Property part of type Item Flagged \r\n"
                               "\tEnd Property part\r\n"
                               "\t\r\n"
                               "End Type Holder\r\n"
                               "\r\n"
                               "Begin Type Special derived from Item\r\n"
                               "\t\r\n"
                               "\tBegin Derived Property Values\r\n"
                               "\tEnd Derived Property Values\r\n"
                               "\t\r\n"
                               "End Type Special\r\n"
                               "\r\n"
                               "Begin Folder Numbers ; 0x0\r\n"
                               "\t1. Integer\r\n"
                               "\tBegin Folder Inner ; 0x0\r\n"
                               "\t\t1. Holder\r\n"
                               "\t\t2. Item\r\n"
                               "\tEnd Folder Inner\r\n"
                               "\t\r\n"
                               "End Folder Numbers\r\n"
                               "\r\n";
  EXPECT_EQ(Write(Palette()), expected);
  EXPECT_EQ(Write(Palette(), kDeclarations), "") << "the declarations pass writes nothing";
}

// An object type with nested types that lets any type hold it.
class PermissiveNesting final : public FObjectType {
 public:
  explicit PermissiveNesting(IFType* root) : FObjectType(root, 0) {}
  HRESULT CreateOwnPalette() override { return CreateTypePalette(this, &ownPalette_, 0); }
  BOOL CanContain(IFType*) override { return TRUE; }
};

// Two entries that cannot do without each other: Outer nests a type that holds a Ring, and the
// Ring holds an Outer (which Outer's CanContain lets through). The writer reports the cycle once
// and still writes both, each once, after what they need besides each other.
TEST_F(PaletteText, TypesThatNeedEachOtherAreReportedOnceAndBothWritten) {
  com::ComPtr<PermissiveNesting> outerType(new PermissiveNesting(root.Get()));
  ASSERT_EQ(outerType->Init(), S_OK);
  com::ComPtr<IFTypeDescRecord> outer;
  ASSERT_EQ(Palette()->AddTypeEx(outerType.Get(), "Outer", 0, &outer, TRUE), S_OK);
  FTypePalette* nestedPalette = AsTypePalette(outerType->OwnPalette());
  ASSERT_NE(nestedPalette, nullptr);
  // No type properties: Outer holds no value of its nested type.
  auto ring = AddObject("Ring", TRUE);
  auto nested = AddObject("Nested", TRUE, nestedPalette);
  ASSERT_EQ(AddProperty(nested.Get(), "ring", ring.Get()), S_OK);
  ASSERT_EQ(AddProperty(ring.Get(), "count", integer.Get()), S_OK);
  ASSERT_EQ(AddProperty(ring.Get(), "outer", outer.Get()), S_OK);
  Messages();
  const std::string text = Write(Palette());
  EXPECT_EQ(Messages(), std::vector<std::string>{"circular dependency detected\n"});
  auto at = [&](const std::string& head) {
    const std::size_t found = text.find(head);
    EXPECT_NE(found, std::string::npos) << head;
    EXPECT_EQ(text.find(head, found + 1), std::string::npos) << head << " twice";
    return found;
  };
  const std::size_t integerAt = at("Begin Type Integer "), outerAt = at("Begin Type Outer "),
                    ringAt = at("Begin Type Ring ");
  EXPECT_LT(integerAt, outerAt);
  EXPECT_LT(integerAt, ringAt);
}

TEST_F(PaletteText, DataObjectChecksComeInTheirOrder) {
  auto stream = StreamOf(Bytes{});
  STGMEDIUM medium{};
  medium.tymed = TYMED_ISTREAM;
  medium.pstm = stream.Get();
  STGMEDIUM none{};
  struct Case {
    FORMATETC format;
    STGMEDIUM* medium;
    HRESULT get, set;
  };
  const Case cases[] = {
      {{2, nullptr, kTypes, -1, TYMED_ISTREAM}, &medium, DV_E_FORMATETC, DV_E_FORMATETC},
      {{CF_TEXT, nullptr, kTypes, 0, TYMED_ISTREAM}, &medium, DV_E_LINDEX, DV_E_LINDEX},
      {{CF_TEXT, nullptr, kTypes, -1, TYMED_HGLOBAL}, &medium, DV_E_TYMED, DV_E_TYMED},
      {{CF_TEXT, nullptr, kTypes, -1, TYMED_ISTREAM | TYMED_HGLOBAL}, &medium, S_OK, DV_E_TYMED},
      {{CF_TEXT, nullptr, kTypes, -1, TYMED_ISTREAM}, &none, E_INVALIDARG, E_INVALIDARG},
  };
  for (const Case& c : cases) {
    FORMATETC f = c.format;
    EXPECT_EQ(Palette()->GetTextHere(&f, c.medium), c.get) << f.cfFormat << " " << f.lindex << " " << f.tymed;
    EXPECT_EQ(Palette()->SetData(&f, c.medium, FALSE), c.set) << f.cfFormat << " " << f.lindex << " " << f.tymed;
  }
}

TEST_F(PaletteText, ReadsBackIntoAFreshPaletteAndWritesTheSameText) {
  const std::string text = Write(Palette());
  com::ComPtr<TestRoot> other(new TestRoot(2));
  ASSERT_EQ(other->Init(), S_OK);
  ASSERT_EQ(Read(other->Palette(), text), S_OK);
  EXPECT_EQ(Names(other->Palette()), (std::vector<std::string>{"Integer", "Item", "Holder", "Special"}));
  com::ComPtr<IFTypeDescRecord> special;
  ASSERT_EQ(other->Palette()->FindType("Special", &special), S_OK);
  ASSERT_NE(special->GetType()->GetBaseType(), nullptr);
  EXPECT_STREQ(special->GetType()->GetBaseType()->GetName(), "Item");
  EXPECT_EQ(Write(other->Palette()), text);
  other->Close();
}

TEST_F(PaletteText, ReadingMergesKeepsEntriesAndDeletesWhatTheTextLacks) {
  const std::string text = Write(Palette());
  com::ComPtr<IntType> extra(new IntType(root.Get()));
  ASSERT_EQ(extra->Init(), S_OK);
  com::ComPtr<IFTypeDescRecord> old;
  ASSERT_EQ(Palette()->AddTypeEx(extra.Get(), "Old", 0, &old, TRUE), S_OK);
  FTypeDescRecord* kept = Palette()->Slot(2);
  ASSERT_STREQ(kept->GetName(), "Item");
  // The text is followed by a block that is not the palette's: the caller reads it.
  com::ComPtr<IStream> rest;
  ASSERT_EQ(Read(Palette(), text + "Begin Instances\r\n", &rest), S_OK);
  EXPECT_EQ(Names(Palette()), (std::vector<std::string>{"Holder", "Integer", "Item", "Special"}));
  EXPECT_EQ(Palette()->Slot(2), kept);
  for (std::size_t i = 0; i < Palette()->SlotCount(); ++i) EXPECT_FALSE(Palette()->Slot(i)->IsDeletedMark());
  std::string line;
  ovobj::ovReadLineNoBlanks(rest.Get(), &line);
  EXPECT_EQ(line, "Begin Instances");
  EXPECT_EQ(Write(Palette()), text);
}

// Types without a property of their own in the document: Base comes before Middle and Leaf, which
// derive from it, and before Holder, which holds one. A text without them deletes them all, each
// once nothing derives from it or uses it any more.
TEST_F(PaletteText, WhatTheTextLacksGoesOnceNothingUsesOrDerivesFromIt) {
  const std::string text = Write(Palette());
  auto base = AddObject("Base", TRUE);
  auto holder2 = AddObject("Holder2", TRUE);
  ASSERT_EQ(AddProperty(holder2.Get(), "part", base.Get()), S_OK);
  com::ComPtr<IntType> plain(new IntType(root.Get()));
  ASSERT_EQ(plain->Init(), S_OK);
  com::ComPtr<IFTypeDescRecord> middle, leaf;
  ASSERT_EQ(Palette()->AddTypeEx(plain.Get(), "Plain", 0, nullptr, TRUE), S_OK);
  com::ComPtr<FObjectType> middleType(new FObjectType(root.Get(), 0));
  ASSERT_EQ(middleType->Init(), S_OK);
  ASSERT_EQ(Palette()->AddTypeEx(middleType.Get(), "Middle", 0, &middle, TRUE), S_OK);
  ASSERT_EQ(middleType->SetBaseType(base.Get()), S_OK);
  com::ComPtr<FObjectType> leafType(new FObjectType(root.Get(), 0));
  ASSERT_EQ(leafType->Init(), S_OK);
  ASSERT_EQ(Palette()->AddTypeEx(leafType.Get(), "Leaf", 0, &leaf, TRUE), S_OK);
  ASSERT_EQ(leafType->SetBaseType(middle.Get()), S_OK);
  middleType.Reset();
  leafType.Reset();
  ASSERT_EQ(Palette()->CanDeleteType(base.Get()), 1);
  ASSERT_EQ(Read(Palette(), text), S_OK);
  EXPECT_EQ(Names(Palette()), (std::vector<std::string>{"Holder", "Integer", "Item", "Special"}));
  EXPECT_EQ(Write(Palette()), text);
}

TEST_F(PaletteText, TheTextChangesATypesFlagsButNotItsKind) {
  // How a type keeps its values depends on its kind bits (Inline, Object, ...): a text that names
  // others for an existing type changes only the rest.
  std::string text = Write(Palette());
  const std::string head = std::string("Begin Type Holder using ") + kObjectClass + " Object\r\n";
  const std::size_t at = text.find(head);
  ASSERT_NE(at, std::string::npos);
  text.replace(at, head.size(), std::string("Begin Type Holder using ") + kObjectClass + " Inline,Hidden\r\n");
  ASSERT_EQ(Read(Palette(), text), S_OK);
  const DWORD flags = holder->GetType()->GetFlags();
  EXPECT_EQ(flags & OvTypeFlags::Inline, 0u);
  EXPECT_NE(flags & OvTypeFlags::Object, 0u);
  EXPECT_NE(flags & OvTypeFlags::Hidden, 0u);
  EXPECT_EQ(holder->GetFlags() & (OvTypeFlags::Inline | OvTypeFlags::Hidden | OvTypeFlags::Object),
            static_cast<DWORD>(OvTypeFlags::Hidden | OvTypeFlags::Object));
}

TEST_F(PaletteText, AProtectedTypeGetsItsBodyBeforeItsFlagsInAFreshPalette) {
  // System and Locked keep a finished type from change; a fresh palette reading such a type must
  // still give it its properties, then the flags.
  for (const char* keywords : {"Object,System", "Object,Locked", "Object,Locked,System"}) {
    SCOPED_TRACE(keywords);
    std::string text = Write(Palette());
    const std::string head = std::string("Begin Type Item using ") + kObjectClass + " Object\r\n";
    const std::size_t at = text.find(head);
    ASSERT_NE(at, std::string::npos);
    text.replace(at, head.size(), std::string("Begin Type Item using ") + kObjectClass + " " + keywords + "\r\n");
    com::ComPtr<TestRoot> other(new TestRoot(2));
    ASSERT_EQ(other->Init(), S_OK);
    ASSERT_EQ(Read(other->Palette(), text), S_OK);
    com::ComPtr<IFTypeDescRecord> read;
    ASSERT_EQ(other->Palette()->FindType("Item", &read), S_OK);
    EXPECT_GE(AsTypeBase(read->GetType())->Folder()->FindByName("count"), 0);
    EXPECT_FALSE(read->GetType()->IsModifiable());
    EXPECT_EQ(Write(other->Palette()), text);
    other->Close();
  }
}

TEST_F(PaletteText, HostileTextsGetTheirMessagesAndChangeNothing) {
  const std::string using_ = std::string(" using ") + kObjectClass + " Object\r\n";
  const std::string longName(10000, 'n');
  struct Case {
    std::string what;
    std::string text;
    std::vector<std::string> messages;
  };
  const std::string head = "FTypePalette :: SetData Failed\n";
  const Case cases[] = {
      {"a type derived from a later type",
       "Begin Type A derived from B\r\nEnd Type A\r\nBegin Type B" + using_ + "End Type B\r\n",
       {head, "Could not find base type B\n", "current buffer: Begin Type A derived from B\n"}},
      {"a new type derived from itself",
       "Begin Type A derived from A\r\nEnd Type A\r\n",
       {head, "Could not find base type A\n", "current buffer: Begin Type A derived from A\n"}},
      {"a type given a base that derives from it",
       "Begin Type Item derived from Special\r\nEnd Type Item\r\n",
       {head, "could not inherit Item from Special\n"}},
      {"a missing End Type", "Begin Type A" + using_, {head, "strncmp of End Type and  failed\n"}},
      {"EndTime inside a body",
       "Begin Type A" + using_ + "EndTime = 3\r\n",
       {head, "strncmp of End Type and  failed\n"}},
      {"another block's end",
       "Begin Type A" + using_ + "End Folder A\r\n",
       {head, "strncmp of End Type and End Folder A failed\n"}},
      {"a head that is not one",
       "Begin Type A for B\r\nEnd Type A\r\n",
       {head, "sscanf of \"Begin Type A for B\" failed\n"}},
      {"a class nobody knows",
       "Begin Type A using No.Such.Class Object\r\nEnd Type A\r\n",
       {head, "ovCoCreateInstance of No.Such.Class failed\n"}},
      {"a name of 10,000 characters",
       "Begin Type " + longName + using_ + "End Type x\r\n",
       {head, ("Type name " + longName).substr(0, kMaxMessageLength),
        ("current buffer: Begin Type " + longName).substr(0, kMaxMessageLength)}},
      {"a folder head without flags",
       "Begin Folder Numbers\r\nEnd Folder Numbers\r\n",
       {"FTypeFolder :: LoadAsText failed", "Current Buffer: Begin Folder Numbers\n",
        "sscanf(buf, \"Begin Folder %s %[^'\n]\", FolderName, FlagStr) failed\n"}},
      {"a folder never closed",
       "Begin Folder Numbers ; 0x0\r\n1. Integer\r\n",
       {"FTypeFolder :: LoadAsText failed", "Current Buffer: \n", "strncmp(buf, \"End Folder\", 10) failed\n"}},
  };
  const auto before = Names(Palette());
  Messages();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Read(Palette(), c.text), E_FAIL);
    EXPECT_EQ(Messages(), c.messages);
    EXPECT_EQ(Names(Palette()), before);
    for (std::size_t i = 0; i < Palette()->SlotCount(); ++i) EXPECT_FALSE(Palette()->Slot(i)->IsDeletedMark());
    ASSERT_NE(Palette()->RootFolder()->Subfolder("Numbers"), nullptr);
    EXPECT_EQ(Palette()->RootFolder()->Subfolder("Numbers")->MemberIds().size(), 1u);
    EXPECT_EQ(Object(item.Get())->GetBaseType(), nullptr);
  }
}

}  // namespace
}  // namespace qm::objdb::engine::testing
