// The engine's name rule and the reserved type names, with the reason each refusal gives.
#include "objdb/engine/internal/types/names.h"
#include "objdb/engine/tests/model_fixture.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace qm::objdb::engine::testing
