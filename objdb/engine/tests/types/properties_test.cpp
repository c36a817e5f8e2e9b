// Property descriptors and property folders: every refusal of adding a property with its message in
// order, numbers and keys that survive deletions, the sorted name index against a plain scan,
// flags, and deleting a property that is still in use.
#include "objdb/engine/internal/types/property_desc.h"
#include "objdb/engine/tests/model_fixture.h"

#include <gtest/gtest.h>

#include <random>

namespace qm::objdb::engine::testing {
namespace {

using Properties = ModelTest;

constexpr DWORD kParameterType = OvTypeFlags::Parameter;

TEST_F(Properties, EveryRefusalOfAddPropertyWithItsMessage) {
  auto integer = AddInt("Integer");
  auto text = AddString("Text");
  auto owner = AddObject("Browser");
  auto method = AddObject("Method");
  AsTypeBase(method->GetType())->SetRawFlags(method->GetType()->GetFlags() | kParameterType);
  auto holder = AddObject("Holder");
  ASSERT_EQ(AddProperty(holder.Get(), "Inner", owner.Get()), S_OK);
  auto uninitialised = AddObject("Pending");
  AsTypeBase(uninitialised->GetType())->SetRawFlags(uninitialised->GetType()->GetFlags() | OvTypeFlags::Unitialized);
  auto locked = AddObject("Sealed");
  AsTypeBase(locked->GetType())->SetRawFlags(locked->GetType()->GetFlags() | OvTypeFlags::Locked);
  auto virtualType = AddInt("Computed", OvTypeFlags::Virtual);
  // A type of another document, which this one's palette cannot number.
  com::ComPtr<TestRoot> other(new TestRoot(2));
  ASSERT_EQ(other->Init(), S_OK);
  com::ComPtr<IntType> foreignType(new IntType(other.Get()));
  foreignType->Init();
  com::ComPtr<IFTypeDescRecord> foreign;
  ASSERT_EQ(other->Palette()->AddType(foreignType.Get(), "Foreign", &foreign), S_OK);
  Messages();

  struct Case {
    const char* what;
    IFTypeDescRecord* owner;
    const char* name;
    IFPropertyDesc* type;
    DWORD flags;
    HRESULT result;
    std::vector<std::string> messages;
  };
  const char* kLocked =
      "Unable to add property. The file may be read-only or the type may be locked or uninitialized\n";
  const Case cases[] = {
      {"a locked owner, before every other check", locked.Get(), nullptr, nullptr, 0, E_FAIL, {kLocked}},
      {"no type", owner.Get(), "p", nullptr, 0, E_INVALIDARG, {}},
      {"no name", owner.Get(), nullptr, integer.Get(), 0, E_INVALIDARG, {}},
      {"an uninitialised type",
       owner.Get(),
       "p",
       uninitialised.Get(),
       0,
       E_FAIL,
       {"Cannot create properties of an uninitialized type\n"}},
      {"a virtual type without IFProperty",
       owner.Get(),
       "p",
       virtualType.Get(),
       0,
       E_INVALIDARG,
       {"Virtual Types should support IFProperty interface\n"}},
      {"a parameter on a type without parameters",
       owner.Get(),
       "p",
       integer.Get(),
       OvPropFlags::LocalStatic,
       E_INVALIDARG,
       {"Type does not support Parameter properties.\n"}},
      {"a static parameter",
       method.Get(),
       "p",
       integer.Get(),
       OvPropFlags::Static | OvPropFlags::LocalStatic,
       E_INVALIDARG,
       {"Static Property cannot be a LocalStatic or Parameter property.\n"}},
      {"an Inline type as a pointer",
       owner.Get(),
       "p",
       integer.Get(),
       OvPropFlags::Pointer,
       E_INVALIDARG,
       {"Cannot add a property of Inline type as a pointer.\n"}},
      {"a type that holds the owner",
       owner.Get(),
       "p",
       holder.Get(),
       0,
       E_INVALIDARG,
       {"Circular dependencies not allowed\n"}},
      {"the owner's own type", owner.Get(), "p", owner.Get(), 0, E_INVALIDARG, {"Recursive definition not allowed\n"}},
      {"a type the palette cannot number",
       owner.Get(),
       "p",
       foreign.Get(),
       0,
       E_INVALIDARG,
       {"Type Descriptor is inaccessible to the Type Palette.\n"}},
      {"an invalid name",
       owner.Get(),
       "p-q",
       integer.Get(),
       0,
       E_INVALIDARG,
       {"Only alphanumeric and _ is allowed in names.\n",
        "Name may contain invalid characters or it may have more than 32 characters\n"}},
      {"a name in use", holder.Get(), "INNER", integer.Get(), 0, E_INVALIDARG, {"Name INNER already in use\n"}},
  };
  for (const Case& c : cases) {
    const INT before = FolderOf(c.owner)->GetCount();
    EXPECT_EQ(AddProperty(c.owner, c.name, c.type, c.flags), c.result) << c.what;
    EXPECT_EQ(Messages(), c.messages) << c.what;
    EXPECT_EQ(FolderOf(c.owner)->GetCount(), before) << c.what << ": a refused add leaves the folder as it was";
  }
  // What the refusals guard is allowed otherwise.
  EXPECT_EQ(AddProperty(owner.Get(), "Self", owner.Get(), OvPropFlags::Pointer), S_OK);
  EXPECT_EQ(AddProperty(method.Get(), "Arg", integer.Get(), OvPropFlags::LocalStatic), S_OK);
  EXPECT_EQ(AddProperty(owner.Get(), "Caption", text.Get()), S_OK);
  EXPECT_TRUE(Messages().empty());
  other->Close();
}

TEST_F(Properties, FlagsCompletedFromTheTypeAndTheRequest) {
  auto integer = AddInt("Integer");
  auto owner = AddObject("Browser");
  auto method = AddObject("Method");
  AsTypeBase(method->GetType())->SetRawFlags(method->GetType()->GetFlags() | kParameterType);
  struct Case {
    const char* what;
    IFTypeDescRecord* owner;
    DWORD requested;
    DWORD mustHave;
  };
  const Case cases[] = {
      {"an Inline type makes the property Inline", owner.Get(), 0, OvPropFlags::Inline | OvPropFlags::Flagged},
      {"Parent adds Pointer", owner.Get(), OvPropFlags::Parent, OvPropFlags::Parent | OvPropFlags::Pointer},
      {"LocalStatic adds Parameter", method.Get(), OvPropFlags::LocalStatic,
       OvPropFlags::LocalStatic | OvPropFlags::Parameter},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string name = "p" + std::to_string(n++);
    IFPropertyDesc* property = nullptr;
    // A Parent pointer of an Inline type is refused; use an object type for it.
    IFPropertyDesc* type = (c.requested & OvPropFlags::Parent) ? method.Get() : integer.Get();
    ASSERT_EQ(AddProperty(c.owner, name.c_str(), type, c.requested, &property), S_OK) << c.what;
    EXPECT_EQ(property->GetFlags() & c.mustHave, c.mustHave) << c.what;
    property->Release();
  }
  EXPECT_EQ(AsTypeBase(method->GetType())->ParamCount(), 1u);
  // Inline follows the type both ways: a request (a line of a text file) cannot make the value of an
  // object type inline, which would take the word that holds it for its bytes.
  IFPropertyDesc* held = nullptr;
  ASSERT_EQ(AddProperty(owner.Get(), "held", method.Get(), OvPropFlags::Inline, &held), S_OK);
  EXPECT_EQ(held->GetFlags() & OvPropFlags::Inline, 0u);
  held->Release();
}

TEST_F(Properties, NumbersAndKeysStayAfterDeletes) {
  auto integer = AddInt("Integer");
  auto owner = AddObject("Browser");
  PropertyFolder* folder = FolderOf(owner.Get());
  EXPECT_STREQ(folder->GetName(), "Properties");
  for (const char* name : {"Major", "Minor", "Beta"}) ASSERT_EQ(AddProperty(owner.Get(), name, integer.Get()), S_OK);
  // Keys start at 8190; numbers are index + 1.
  const DWORD expectedKeys[] = {8190, 8191, 8192};
  for (INT i = 0; i < 3; ++i) EXPECT_EQ(folder->GetAt(i)->GetKey(), expectedKeys[i]);

  EXPECT_EQ(folder->DeleteProperty(1), S_OK);
  EXPECT_EQ(folder->GetCount(), 3);
  IFPropertyDesc* found = nullptr;
  EXPECT_EQ(folder->GetByNumber(&found, 2), E_FAIL);
  ASSERT_EQ(folder->GetByNumber(&found, 3), S_OK);
  EXPECT_STREQ(found->GetName(), "Beta");
  EXPECT_EQ(found->GetKey(), 8192u);
  found->Release();
  EXPECT_EQ(folder->DeleteProperty(1), S_FALSE) << "an empty slot";
  EXPECT_EQ(folder->DeleteProperty(3), E_INVALIDARG);
  for (DWORD number : {0u, 4096u, 4u}) EXPECT_EQ(folder->GetByNumber(&found, number), E_INVALIDARG) << number;

  ASSERT_EQ(AddProperty(owner.Get(), "Minor", integer.Get()), S_OK);
  EXPECT_EQ(folder->GetCount(), 4);
  EXPECT_STREQ(folder->GetAt(3)->GetName(), "Minor");
  EXPECT_EQ(folder->GetAt(3)->GetKey(), 8193u) << "keys are never reused";
  EXPECT_EQ(folder->FindByName("minor"), 3);
}

TEST_F(Properties, SortedIndexAgreesWithAPlainScan) {
  auto integer = AddInt("Integer");
  auto owner = AddObject("Browser");
  PropertyFolder* folder = FolderOf(owner.Get());
  std::mt19937 random(20261214);
  auto randomName = [&] {
    std::string name(1, static_cast<char>('a' + random() % 26));
    const std::size_t length = random() % 12;
    const char kChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_";
    for (std::size_t i = 0; i < length; ++i) name += kChars[random() % (sizeof kChars - 1)];
    return name;
  };
  auto scramble = [&](std::string name) {
    for (char& c : name)
      if (random() % 2)
        c = static_cast<char>(std::isupper(static_cast<unsigned char>(c)) ? std::tolower(c) : std::toupper(c));
    return name;
  };
  std::vector<std::string> names;
  while (names.size() < 300) {
    std::string name = randomName();
    if (AddProperty(owner.Get(), name.c_str(), integer.Get()) == S_OK) names.push_back(name);
  }
  Messages();
  // Each add's name check looked the name up; the adds took their names into the index in place.
  EXPECT_TRUE(folder->HasSortedIndex());
  for (const std::string& name : names)
    EXPECT_EQ(folder->FindByName(name.c_str()), folder->FindByNameLinear(name.c_str()));
  for (int i = 0; i < 40; ++i) folder->DeleteProperty(static_cast<INT>(random() % names.size()));
  for (int round = 0; round < 3; ++round) {
    for (const std::string& name : names) {
      const std::string asked = scramble(name);
      EXPECT_EQ(folder->FindByName(asked.c_str()), folder->FindByNameLinear(asked.c_str())) << asked;
      EXPECT_TRUE(folder->HasSortedIndex());
    }
    for (int i = 0; i < 200; ++i) {
      const std::string asked = randomName();
      EXPECT_EQ(folder->FindByName(asked.c_str()), folder->FindByNameLinear(asked.c_str())) << asked;
    }
    // Renames drop the index; the next look-up builds it again over the new names.
    for (int i = 0; i < 20; ++i) {
      IFPropertyDesc* property = folder->GetAt(static_cast<INT>(random() % names.size()));
      if (property) property->SetName(randomName().c_str());
    }
    EXPECT_FALSE(folder->HasSortedIndex());
    Messages();
  }
}

// A text merge hides the descriptors it replaces one at a time: each is lost to look-ups at once
// and found again when shown, names shared by letter case included, with the index kept in place.
TEST_F(Properties, HiddenDescriptorsLeaveTheIndexInStep) {
  auto integer = AddInt("Integer");
  auto owner = AddObject("Browser");
  PropertyFolder* folder = FolderOf(owner.Get());
  std::vector<std::string> names;
  for (int i = 0; i < 40; ++i) {
    names.push_back((i % 2 ? "Prop" : "item") + std::to_string(i));
    ASSERT_EQ(AddProperty(owner.Get(), names.back().c_str(), integer.Get()), S_OK);
  }
  ASSERT_GE(folder->FindByName("PROP1"), 0);
  ASSERT_TRUE(folder->HasSortedIndex());
  auto descriptor = [&](int i) { return static_cast<FPropertyDesc*>(folder->GetAt(i)); };
  std::mt19937 random(20261215);
  std::vector<bool> hidden(names.size(), false);
  for (int step = 0; step < 200; ++step) {
    const int i = static_cast<int>(random() % names.size());
    hidden[static_cast<std::size_t>(i)] = !hidden[static_cast<std::size_t>(i)];
    folder->Hide(descriptor(i), hidden[static_cast<std::size_t>(i)]);
    EXPECT_TRUE(folder->HasSortedIndex()) << step;
    const std::string upper = [&] {
      std::string text = names[static_cast<std::size_t>(i)];
      for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      return text;
    }();
    EXPECT_EQ(folder->FindByName(upper.c_str()), hidden[static_cast<std::size_t>(i)] ? -1 : i) << upper;
  }
  for (std::size_t i = 0; i < names.size(); ++i)
    EXPECT_EQ(folder->FindByName(names[i].c_str()), hidden[i] ? -1 : static_cast<INT>(i)) << names[i];
  // Hiding twice, or showing what is shown, changes nothing.
  folder->Hide(descriptor(0), true);
  folder->Hide(descriptor(0), true);
  folder->Hide(descriptor(0), false);
  EXPECT_EQ(folder->FindByName("item0"), 0);
  folder->Hide(descriptor(0), false);
  EXPECT_EQ(folder->FindByName("item0"), 0);
  for (std::size_t i = 0; i < names.size(); ++i)
    if (hidden[i]) folder->Hide(descriptor(static_cast<int>(i)), false);
  for (std::size_t i = 0; i < names.size(); ++i) EXPECT_EQ(folder->FindByName(names[i].c_str()), static_cast<INT>(i));
}

TEST_F(Properties, SmallFoldersAreScanned) {
  auto integer = AddInt("Integer");
  auto owner = AddObject("Browser");
  PropertyFolder* folder = FolderOf(owner.Get());
  const char* names[] = {"a1", "B2", "c3", "D4", "e5", "F6", "g7"};
  for (const char* name : names) ASSERT_EQ(AddProperty(owner.Get(), name, integer.Get()), S_OK);
  EXPECT_EQ(folder->FindByName("G7"), 6);
  EXPECT_FALSE(folder->HasSortedIndex()) << "seven properties";
  ASSERT_EQ(AddProperty(owner.Get(), "h8", integer.Get()), S_OK);
  for (INT i = 0; i < 8; ++i) EXPECT_EQ(folder->FindByName(folder->GetAt(i)->GetName()), i);
  EXPECT_TRUE(folder->HasSortedIndex()) << "eight properties";
}

TEST_F(Properties, SetFlagsKeepsWhatItMayNotChange) {
  auto integer = AddInt("Integer");
  auto owner = AddObject("Browser");
  IFPropertyDesc* property = nullptr;
  ASSERT_EQ(AddProperty(owner.Get(), "Width", integer.Get(), OvPropFlags::Hidden, &property), S_OK);
  com::ComPtr<IFPropertyDesc> held = com::ComPtr<IFPropertyDesc>::Adopt(property);
  CodeSink sink2;
  DWORD cookie = 0;
  ASSERT_EQ(FolderOf(owner.Get())->AdviseHolder()->Advise(0x4000010, 0, &sink2, &cookie), S_OK);

  const DWORD present = property->GetFlags();
  EXPECT_EQ(property->SetFlags(present), S_FALSE);
  EXPECT_TRUE(sink2.heard.empty()) << "nothing changed, nothing sent";
  EXPECT_EQ(property->SetFlags(OvPropFlags::Public | OvPropFlags::Protected), S_OK);
  const DWORD now = property->GetFlags();
  EXPECT_TRUE(now & OvPropFlags::Public);
  EXPECT_FALSE(now & OvPropFlags::Protected);
  EXPECT_TRUE(now & OvPropFlags::Hidden) << "Hidden is never cleared by SetFlags";
  EXPECT_TRUE(now & OvPropFlags::Inline) << "bits SetFlags does not own stay";
  EXPECT_EQ(sink2.heard, (std::vector<std::pair<DWORD, DWORD>>{{0x4000010, 1}}));
  EXPECT_EQ(FolderOf(owner.Get())->AdviseHolder()->Unadvise(cookie), S_OK);
}

// A property that another property names as its type is refused before anybody hears of a
// deletion, and the refusal is a failure.
TEST_F(Properties, InUsePropertyIsRefusedBeforeTheNotification) {
  auto integer = AddInt("Integer");
  auto owner = AddObject("Browser");
  PropertyFolder* folder = FolderOf(owner.Get());
  IFPropertyDesc* version = nullptr;
  ASSERT_EQ(AddProperty(owner.Get(), "Version", integer.Get(), 0, &version), S_OK);
  com::ComPtr<IFPropertyDesc> held = com::ComPtr<IFPropertyDesc>::Adopt(version);
  ASSERT_EQ(AddProperty(owner.Get(), "Shown", version, OvPropFlags::Indirect), S_OK);
  Messages();
  CodeSink listener;
  DWORD cookie = 0;
  ASSERT_EQ(folder->AdviseHolder()->Advise(0x4000002, 0, &listener, &cookie), S_OK);

  EXPECT_EQ(folder->DeleteProperty(0), E_FAIL);
  EXPECT_EQ(Messages(), (std::vector<std::string>{"couldn't delete property Version, it is still being used\n"}));
  EXPECT_TRUE(listener.heard.empty());
  EXPECT_EQ(folder->FindByName("Version"), 0);

  // Once the property that names it goes, it can go too: first "about to", then "done".
  EXPECT_EQ(folder->DeleteProperty(1), S_OK);
  listener.heard.clear();
  EXPECT_EQ(folder->DeleteProperty(0), S_OK);
  EXPECT_EQ(listener.heard, (std::vector<std::pair<DWORD, DWORD>>{{0x4000002, 0}, {0x4000002, 1}}));
  EXPECT_EQ(folder->AdviseHolder()->Unadvise(cookie), S_OK);
}

TEST_F(Properties, DeleteRefusals) {
  auto integer = AddInt("Integer");
  auto owner = AddObject("Browser");
  auto sealed = AddObject("Sealed");
  IFPropertyDesc* property = nullptr;
  ASSERT_EQ(FolderOf(owner.Get())->AddProperty(&property, "Id", integer.Get(), OvPropFlags::System, 0), S_OK);
  property->Release();
  ASSERT_EQ(AddProperty(sealed.Get(), "Id", integer.Get()), S_OK);
  AsTypeBase(sealed->GetType())->SetRawFlags(sealed->GetType()->GetFlags() | OvTypeFlags::Locked);
  Messages();
  EXPECT_EQ(FolderOf(owner.Get())->DeleteProperty(0), E_FAIL);
  EXPECT_EQ(Messages(), (std::vector<std::string>{"Cannot delete system property\n"}));
  EXPECT_EQ(FolderOf(sealed.Get())->DeleteProperty(0), E_FAIL);
  EXPECT_EQ(Messages(), (std::vector<std::string>{"Cannot delete properties from system or locked types\n"}));
}

// Automation ids: numbers below 1000 as they are, folder members from 1000; what would leave those
// ranges moves above 0xFFFF where no other id lies.
TEST_F(Properties, MemberIdsStayInsideTheirRanges) {
  struct Case {
    const char* what;
    DISPID id;
    DISPID expected;
  };
  const Case cases[] = {
      {"property 1", PropertyFolder::PropertyMemberId(1), 1},
      {"property 999", PropertyFolder::PropertyMemberId(999), 999},
      {"property 1000", PropertyFolder::PropertyMemberId(1000), 0x10000 + 1000},
      {"folder id 1 (count)", PropertyFolder::FolderMemberId(1), 1001},
      {"folder id 999", PropertyFolder::FolderMemberId(999), 1999},
      {"folder id 1000", PropertyFolder::FolderMemberId(1000), 0x20000000 + 1000},
  };
  for (const Case& c : cases) EXPECT_EQ(c.id, c.expected) << c.what;

  auto integer = AddInt("Integer");
  auto owner = AddObject("Browser");
  for (int i = 1; i <= 1001; ++i)
    ASSERT_EQ(AddProperty(owner.Get(), ("p" + std::to_string(i)).c_str(), integer.Get()), S_OK);
  DISPID id = 0;
  ASSERT_EQ(FolderOf(owner.Get())->GetIdOfName("p999", &id), S_OK);
  EXPECT_EQ(id, 999);
  ASSERT_EQ(FolderOf(owner.Get())->GetIdOfName("P1000", &id), S_OK);
  EXPECT_EQ(id, 0x10000 + 1000);
  ASSERT_EQ(FolderOf(owner.Get())->GetIdOfName("count", &id), S_OK);
  EXPECT_EQ(id, 1001) << "the root folder's count";
}

}  // namespace
}  // namespace qm::objdb::engine::testing
