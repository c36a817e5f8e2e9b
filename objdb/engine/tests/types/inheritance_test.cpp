// Types derived from types: properties follow add, remove and rename across three levels, bases
// are set and cleared with their notifications, derivation cycles are refused, and the type-level
// rules of flags, versions and identity.
#include "objdb/engine/internal/types/derived_types.h"
#include "objdb/engine/internal/types/property_desc.h"
#include "objdb/engine/tests/model_fixture.h"

#include <gtest/gtest.h>

namespace qm::objdb::engine::testing {
namespace {

using Inheritance = ModelTest;

com::ComPtr<IFTypeDescRecord> Derive(IFTypeDescRecord* base, const char* name, IFTypePalette* palette) {
  IFType* derived = nullptr;
  EXPECT_EQ(base->GetType()->CreateDerivedType(name, 0, palette, &derived), S_OK) << name;
  if (!derived) return {};
  com::ComPtr<IFTypeDescRecord> record(derived->GetTypeDesc());
  derived->Release();
  return record;
}

std::vector<std::string> NamesOf(PropertyFolder* folder) {
  std::vector<std::string> names;
  for (INT i = 0; i < folder->GetCount(); ++i)
    if (IFPropertyDesc* property = folder->GetAt(i)) names.emplace_back(property->GetName());
  return names;
}

// Three levels, with enough properties that look-ups go through the sorted index.
TEST_F(Inheritance, PropertiesFollowAcrossThreeLevels) {
  auto integer = AddInt("Integer");
  auto top = AddObject("Browser");
  const char* own[] = {"Major", "Minor", "Beta", "Cookies", "Frames", "Tables", "Java", "Vbs"};
  for (const char* name : own) ASSERT_EQ(AddProperty(top.Get(), name, integer.Get()), S_OK);
  auto middle = Derive(top.Get(), "Netscape", Palette());
  auto bottom = Derive(middle.Get(), "Navigator4", Palette());
  ASSERT_TRUE(middle && bottom);
  PropertyFolder* folders[] = {FolderOf(top.Get()), FolderOf(middle.Get()), FolderOf(bottom.Get())};
  for (PropertyFolder* folder : folders)
    EXPECT_EQ(NamesOf(folder), std::vector<std::string>(std::begin(own), std::end(own)));
  // The derived levels hold links that answer the base's names and flags.
  IFPropertyDesc* link = folders[2]->GetAt(folders[2]->FindByName("beta"));
  ASSERT_TRUE(link && link->GetBase());
  EXPECT_EQ(link->GetFlags(), folders[0]->GetAt(2)->GetFlags());

  // Add.
  ASSERT_EQ(AddProperty(top.Get(), "Platform", integer.Get()), S_OK);
  for (PropertyFolder* folder : folders) EXPECT_GE(folder->FindByName("PLATFORM"), 0);
  // An own property of the middle level reaches the bottom only.
  ASSERT_EQ(AddProperty(middle.Get(), "Plugins", integer.Get()), S_OK);
  EXPECT_LT(folders[0]->FindByName("Plugins"), 0);
  EXPECT_GE(folders[2]->FindByName("Plugins"), 0);

  // Rename at the top: every level finds the new name and not the old one.
  for (PropertyFolder* folder : folders) EXPECT_GE(folder->FindByName("Frames"), 0);  // indexes built
  ASSERT_EQ(folders[0]->GetAt(folders[0]->FindByName("Frames"))->SetName("IFrames"), S_OK);
  for (PropertyFolder* folder : folders) {
    EXPECT_GE(folder->FindByName("iframes"), 0);
    EXPECT_LT(folder->FindByName("frames"), 0);
  }
  // A new name given to a link renames the base property.
  ASSERT_EQ(folders[2]->GetAt(folders[2]->FindByName("Java"))->SetName("JavaApplets"), S_OK);
  EXPECT_GE(folders[0]->FindByName("JavaApplets"), 0);
  EXPECT_GE(folders[1]->FindByName("JavaApplets"), 0);

  // Remove at the top: the links go at every level; a link itself cannot be deleted.
  const INT platform = folders[0]->FindByName("Platform");
  EXPECT_EQ(folders[1]->DeleteProperty(folders[1]->FindByName("Platform")), E_FAIL);
  EXPECT_EQ(Messages().back(), "Cannot delete derived property\n");
  ASSERT_EQ(folders[0]->DeleteProperty(platform), S_OK);
  for (PropertyFolder* folder : folders) EXPECT_LT(folder->FindByName("Platform"), 0);
  EXPECT_GE(folders[2]->FindByName("Plugins"), 0);

  // Clearing the middle level's base takes every inherited property from it and from the bottom.
  ASSERT_EQ(middle->GetType()->SetBaseType(nullptr), S_OK);
  EXPECT_EQ(NamesOf(folders[1]), std::vector<std::string>{"Plugins"});
  EXPECT_EQ(NamesOf(folders[2]), std::vector<std::string>{"Plugins"});
  EXPECT_EQ(middle->GetType()->GetBaseType(), nullptr);
}

TEST_F(Inheritance, RenameReachesTheFoldersOfDerivedTypes) {
  auto integer = AddInt("Integer");
  auto top = AddObject("Browser");
  ASSERT_EQ(AddProperty(top.Get(), "Major", integer.Get()), S_OK);
  auto middle = Derive(top.Get(), "Netscape", Palette());
  auto bottom = Derive(middle.Get(), "Navigator4", Palette());
  CodeSink heardMiddle, heardBottom;
  DWORD c1 = 0, c2 = 0;
  ASSERT_EQ(FolderOf(middle.Get())->AdviseHolder()->Advise(0x4000004, 0, &heardMiddle, &c1), S_OK);
  ASSERT_EQ(FolderOf(bottom.Get())->AdviseHolder()->Advise(0x4000004, 0, &heardBottom, &c2), S_OK);
  ASSERT_EQ(FolderOf(top.Get())->GetAt(0)->SetName("Version"), S_OK);
  EXPECT_EQ(heardMiddle.heard, (std::vector<std::pair<DWORD, DWORD>>{{0x4000004, 1}}));
  EXPECT_EQ(heardBottom.heard, (std::vector<std::pair<DWORD, DWORD>>{{0x4000004, 1}}));
  EXPECT_EQ(FolderOf(middle.Get())->AdviseHolder()->Unadvise(c1), S_OK);
  EXPECT_EQ(FolderOf(bottom.Get())->AdviseHolder()->Unadvise(c2), S_OK);
}

TEST_F(Inheritance, DerivationCyclesAreRefused) {
  auto a = AddObject("Alpha");
  auto b = Derive(a.Get(), "Beta", Palette());
  auto c = Derive(b.Get(), "Gamma", Palette());
  auto loose = AddObject("Loose");
  Messages();
  struct Case {
    const char* what;
    IFTypeDescRecord* type;
    IFTypeDescRecord* base;
    HRESULT result;
  };
  const Case cases[] = {
      {"a base that derives from the type, two levels down", a.Get(), c.Get(), E_FAIL},
      {"a base that derives from the type", a.Get(), b.Get(), E_FAIL},
      {"the type itself", loose.Get(), loose.Get(), E_FAIL},
      {"a second base", c.Get(), loose.Get(), E_FAIL},
      {"a free type", loose.Get(), a.Get(), S_OK},
      {"the reverse of that", a.Get(), loose.Get(), E_FAIL},
  };
  for (const Case& k : cases) EXPECT_EQ(k.type->GetType()->SetBaseType(k.base), k.result) << k.what;
  EXPECT_EQ(a->GetType()->GetBaseType(), nullptr);
  EXPECT_TRUE(c->GetType()->IsDerivedFrom(a->GetType()));
  EXPECT_TRUE(loose->GetType()->IsDerivedFrom(a->GetType()));
  EXPECT_FALSE(a->GetType()->IsDerivedFrom(loose->GetType()));
  // Clearing a missing base fails; a base of another kind fails.
  EXPECT_EQ(a->GetType()->SetBaseType(nullptr), E_FAIL);
  auto integer = AddInt("Integer");
  auto other = AddObject("Other");
  EXPECT_EQ(other->GetType()->SetBaseType(integer.Get()), E_FAIL);
}

// The answers follow a base given to, or taken from, a type above a chain that was asked before.
TEST_F(Inheritance, DerivationFollowsBasesChangedAboveTheChain) {
  auto top = AddObject("Alpha");
  auto middle = Derive(top.Get(), "Beta", Palette());
  auto bottom = Derive(middle.Get(), "Gamma", Palette());
  auto above = AddObject("Above");
  ASSERT_TRUE(middle && bottom);
  IFType* const lowest = bottom->GetType();
  EXPECT_TRUE(lowest->IsDerivedFrom(top->GetType()));
  EXPECT_FALSE(lowest->IsDerivedFrom(above->GetType()));

  ASSERT_EQ(top->GetType()->SetBaseType(above.Get()), S_OK);
  EXPECT_TRUE(lowest->IsDerivedFrom(above->GetType()));
  EXPECT_TRUE(middle->GetType()->IsDerivedFrom(above->GetType()));
  EXPECT_FALSE(above->GetType()->IsDerivedFrom(lowest));

  ASSERT_EQ(middle->GetType()->SetBaseType(nullptr), S_OK);
  EXPECT_FALSE(lowest->IsDerivedFrom(above->GetType()));
  EXPECT_FALSE(lowest->IsDerivedFrom(top->GetType()));
  EXPECT_TRUE(lowest->IsDerivedFrom(middle->GetType()));
  EXPECT_TRUE(top->GetType()->IsDerivedFrom(above->GetType()));

  // The chain below, given a base again, derives from the new base's chain.
  ASSERT_EQ(middle->GetType()->SetBaseType(top.Get()), S_OK);
  EXPECT_TRUE(lowest->IsDerivedFrom(above->GetType()));
}

TEST_F(Inheritance, BaseSetAndClearedAreAnnounced) {
  auto integer = AddInt("Integer");
  auto base = AddObject("Base");
  ASSERT_EQ(AddProperty(base.Get(), "Major", integer.Get()), S_OK);
  auto type = AddObject("Derived");
  CodeSink sink2;
  DWORD cookie = 0;
  ASSERT_EQ(AsTypeBase(type->GetType())->AdviseHolder()->Advise(0x1000018, 0, &sink2, &cookie), S_OK);
  ASSERT_EQ(type->GetType()->SetBaseType(base.Get()), S_OK);
  EXPECT_GE(FolderOf(type.Get())->FindByName("major"), 0);
  EXPECT_EQ(type->GetType()->SetBaseType(base.Get()), E_FAIL) << "a second time";
  ASSERT_EQ(type->GetType()->SetBaseType(nullptr), S_OK);
  EXPECT_EQ(sink2.heard, (std::vector<std::pair<DWORD, DWORD>>{{0x1000008, 1}, {0x1000010, 1}}));
  EXPECT_EQ(AsTypeBase(type->GetType())->AdviseHolder()->Unadvise(cookie), S_OK);
}

TEST_F(Inheritance, DerivingNeedsAccessFromTheTargetPalette) {
  auto base = AddObject("Base");
  com::ComPtr<TestRoot> other(new TestRoot(2));
  ASSERT_EQ(other->Init(), S_OK);
  IFType* derived = nullptr;
  EXPECT_EQ(base->GetType()->CreateDerivedType("Elsewhere", 0, other->Palette(), &derived), E_FAIL);
  EXPECT_EQ(derived, nullptr);
  EXPECT_EQ(
      Messages(),
      (std::vector<std::string>{"Error: Derived type does not have access to base type from specified palette\n"}));
  // Through the base-library chain the other document reaches it.
  other->Palette()->SetBasePalette(Palette());
  ASSERT_EQ(base->GetType()->CreateDerivedType("Elsewhere", 0, other->Palette(), &derived), S_OK);
  EXPECT_TRUE(derived->IsDerivedFrom(base->GetType()));
  derived->Release();
  other->Close();
}

TEST_F(Inheritance, TypeFlagsVersionsAndIdentity) {
  auto type = AddObject("Browser");
  IFType* t = type->GetType();
  const DWORD before = t->GetFlags();
  ASSERT_EQ(t->SetFlags(OvTypeFlags::Public | OvTypeFlags::Protected | OvTypeFlags::Inline | OvTypeFlags::System),
            S_OK);
  EXPECT_EQ(t->GetFlags(), (before & 0xFFE8FFFF) | OvTypeFlags::Public);
  ASSERT_EQ(t->SetFlags(OvTypeFlags::Protected | OvTypeFlags::Hidden), S_OK);
  EXPECT_EQ(t->GetFlags(), (before & 0xFFE8FFFF) | OvTypeFlags::Protected | OvTypeFlags::Hidden);
  // A locked document refuses and changes nothing.
  root->SetRawFlags(root->GetFlags() | OvTypeFlags::Locked);
  const DWORD now = t->GetFlags();
  EXPECT_EQ(t->SetFlags(OvTypeFlags::Public), E_FAIL);
  EXPECT_EQ(t->GetFlags(), now);
  root->SetRawFlags(root->GetFlags() & ~OvTypeFlags::Locked);

  DWORD version = 0, old = 0;
  ASSERT_EQ(t->GetVersion(&version), S_OK);
  EXPECT_EQ(t->SetVersion(version - 1, &old), S_FALSE);
  EXPECT_EQ(old, version);
  EXPECT_EQ(t->GetVersion(&version), S_OK);
  EXPECT_EQ(old - 1, version) << "a lower version is still stored";

  EXPECT_TRUE(t->IsDerivedFrom(t));
  EXPECT_TRUE(t->IsSameType(t));
  EXPECT_STREQ(t->GetTypeName(), "Browser");
  EXPECT_STREQ(root->GetTypeName(), "Root");
  EXPECT_EQ(t->GetValueSize(1), 4u);
  // Interface records count on the type itself.
  com::ComPtr<IDataObject> data;
  ASSERT_EQ(t->QueryInterface(IID_IDataObject, reinterpret_cast<void**>(data.GetAddressOf())), S_OK);
  const ULONG held = AsTypeBase(t)->RefCount();
  data = nullptr;
  EXPECT_EQ(AsTypeBase(t)->RefCount(), held - 1);
  com::ComPtr<IUnknown> none;
  EXPECT_EQ(t->QueryInterface(IID_IFRoot, reinterpret_cast<void**>(none.GetAddressOf())), E_NOINTERFACE);
}

}  // namespace
}  // namespace qm::objdb::engine::testing
