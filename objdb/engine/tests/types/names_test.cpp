// The engine's name rule and the reserved type names, with the reason each refusal gives; the name
// index's answers as names are added, inserted one by one and removed.
#include "objdb/engine/internal/types/names.h"
#include "objdb/engine/tests/model_fixture.h"

#include <gtest/gtest.h>

#include <cctype>
#include <map>
#include <string>

namespace qm::objdb::engine::testing {
namespace {

struct NameCase {
  const char* what;
  std::string name;
  bool valid;
  const char* reason;
};

const NameCase kNameCases[] = {
    {"empty", "", false, "Name is empty\n"},
    {"starts with a digit", "1a", false, "First character should be an alphabet.\n"},
    {"starts with an underscore", "_a", false, "First character should be an alphabet.\n"},
    {"holds a hyphen", "a-b", false, "Only alphanumeric and _ is allowed in names.\n"},
    {"holds a blank", "a b", false, "Only alphanumeric and _ is allowed in names.\n"},
    {"holds a non-ASCII letter", "caf\xC3\xA9", false, "Only alphanumeric and _ is allowed in names.\n"},
    {"31 characters", std::string(31, 'a'), true, ""},
    {"32 characters", std::string(32, 'a'), false,
     "Name cannot have more than 32 characters, including NULL terminator.\n"},
    {"letters, digits and underscores", "Browser_2x", true, ""},
    {"begin", "begin", false, "Begin is a reserved name"},
    {"Begin", "Begin", false, "Begin is a reserved name"},
    {"BEGIN", "BEGIN", false, "Begin is a reserved name"},
    {"end", "end", false, "End is a reserved name"},
    {"eNd", "eNd", false, "End is a reserved name"},
    {"ASSERT", "ASSERT", false, "ASSERT is a reserved name"},
    {"a word that starts with begin", "beginning", true, ""},
    {"a word that ends with end", "weekend", true, ""},
};

TEST(NameRule, EachCaseGivesItsReason) {
  for (const NameCase& c : kNameCases) {
    std::string reason;
    EXPECT_EQ(IsValidName(c.name.c_str(), &reason), c.valid) << c.what;
    EXPECT_EQ(reason, c.reason) << c.what;
  }
  EXPECT_FALSE(IsValidName(nullptr));
}

TEST(NameRule, ReservedTypeNamesInAnyCase) {
  for (const char* name : {"Root", "root", "TYPES", "Types", "TypeDescriptors", "typedescriptors"})
    EXPECT_TRUE(IsReservedTypeName(name)) << name;
  for (const char* name : {"Roots", "Type", "Descriptors", "RootType"}) EXPECT_FALSE(IsReservedTypeName(name)) << name;
}

using NameUse = ModelTest;

// A type reports the rule's reason as an engine message before the caller's own.
TEST_F(NameUse, TypeReportsTheReason) {
  EXPECT_EQ(root->IsNameValid("9lives"), 0);
  EXPECT_EQ(Messages(), (std::vector<std::string>{"First character should be an alphabet.\n"}));
  EXPECT_EQ(root->IsNameValid("nine"), 1);
  EXPECT_TRUE(Messages().empty());
}

TEST_F(NameUse, CaseOnlyClashesAndSelfRenames) {
  auto integer = AddInt("Integer");
  auto browser = AddObject("Browser");
  IFPropertyDesc* width = nullptr;
  ASSERT_EQ(AddProperty(browser.Get(), "Width", integer.Get(), 0, &width), S_OK);
  com::ComPtr<IFPropertyDesc> held = com::ComPtr<IFPropertyDesc>::Adopt(width);
  IFPropertyDesc* height = nullptr;
  ASSERT_EQ(AddProperty(browser.Get(), "Height", integer.Get(), 0, &height), S_OK);
  com::ComPtr<IFPropertyDesc> held2 = com::ComPtr<IFPropertyDesc>::Adopt(height);
  Messages();

  struct Case {
    const char* what;
    IFPropertyDesc* property;
    const char* newName;
    HRESULT result;
    std::vector<std::string> messages;
  };
  const Case cases[] = {
      {"another property's name in another case",
       height,
       "WIDTH",
       E_INVALIDARG,
       {"Name WIDTH already in use\n", "WIDTH is already used\n"}},
      {"its own name in another case",
       width,
       "wIdTh",
       E_INVALIDARG,
       {"Name wIdTh already in use\n", "wIdTh is already used\n"}},
      {"its own name unchanged",
       width,
       "Width",
       E_INVALIDARG,
       {"Name Width already in use\n", "Width is already used\n"}},
      {"an invalid name",
       width,
       "2wide",
       E_FAIL,
       {"First character should be an alphabet.\n", "2wide is an invalid name\n"}},
      {"a reserved word", width, "End", E_FAIL, {"End is a reserved name\n", "End is an invalid name\n"}},
      {"no name", width, nullptr, E_INVALIDARG, {"Invalid Argument\n"}},
      {"a free name", width, "Breadth", S_OK, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.property->SetName(c.newName), c.result) << c.what;
    EXPECT_EQ(Messages(), c.messages) << c.what;
  }
  EXPECT_STREQ(width->GetName(), "Breadth");
  // Adding a property whose name differs only in case is refused too.
  EXPECT_EQ(AddProperty(browser.Get(), "HEIGHT", integer.Get()), E_INVALIDARG);
  EXPECT_EQ(Messages(), (std::vector<std::string>{"Name HEIGHT already in use\n"}));
}

// Every name inserted answers its slot in any letter case, a removed one none, and names never
// added none; checked after each step, past many merges of the inserted names into the index.
TEST(NameIndexTest, AnswersEveryNameThroughInsertionsAndRemovals) {
  NameIndex index;
  std::map<std::string, INT> expected;  // lower-case name -> slot
  // A built index to start from: three names added, then sorted.
  for (const auto& [name, slot] : {std::pair<const char*, INT>{"Zeta", 0}, {"alpha", 1}, {"Mid", 2}}) {
    index.Add(name, slot);
    std::string lower(name);
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    expected[lower] = slot;
  }
  index.Sort();
  auto expectAll = [&](const std::string& when) {
    ASSERT_EQ(index.Size(), expected.size()) << when;
    for (const auto& [lower, slot] : expected) {
      std::string upper = lower;
      for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      ASSERT_EQ(index.Find(lower), slot) << when << ": " << lower;
      ASSERT_EQ(index.Find(upper), slot) << when << ": " << upper;
    }
    for (const char* never : {"", "T", "t0x", "zeta2", "alph"})
      ASSERT_EQ(index.Find(never), -1) << when << ": " << never;
  };
  expectAll("built");
  // Names in an order unlike their sorted one, as a chain of types names them.
  for (INT i = 1; i <= 700; ++i) {
    const std::string name = "T" + std::to_string(i);
    index.Insert(name, i + 10);
    expected["t" + std::to_string(i)] = i + 10;
    if (i % 50 == 0 || i < 40) expectAll("after inserting " + name);
  }
  // Removing takes the entry of that name and slot only.
  EXPECT_FALSE(index.Remove("T5", 99)) << "another slot";
  EXPECT_TRUE(index.Remove("t5", 15));
  expected.erase("t5");
  EXPECT_FALSE(index.Remove("T5", 15)) << "already gone";
  for (INT i = 690; i <= 700; ++i) {
    EXPECT_TRUE(index.Remove("T" + std::to_string(i), i + 10)) << i;
    expected.erase("t" + std::to_string(i));
  }
  EXPECT_TRUE(index.Remove("ZETA", 0));
  expected.erase("zeta");
  expectAll("after removals");
  // A name inserted again after its removal answers its new slot.
  index.Insert("T5", 3000);
  expected["t5"] = 3000;
  expectAll("inserted again");
}

}  // namespace
}  // namespace qm::objdb::engine::testing
