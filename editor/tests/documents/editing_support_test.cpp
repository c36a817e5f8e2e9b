// The editing questions that need no document, as tables of cases.
#include "editor/documents/editing_support.h"

#include <gtest/gtest.h>

namespace qm::editor {
namespace {

TEST(EditingSupport, SystemAndVersionProperties) {
  struct Case {
    const char* name;
    bool system;
    bool version;
  };
  const Case cases[] = {
      {"i__type", true, false},      {"I__Description", true, false}, {"i__", true, false},
      {"MAJORVER", true, true},      {"minorver", true, true},        {"MinorVerLet", true, true},
      {"version", true, true},       {"fullversion", true, true},     {"versionpos", true, true},
      {"i_", false, false},          {"i_type", false, false},        {"version2", false, false},
      {"Versionposx", false, false}, {"Browser", false, false},       {"", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(isSystemProperty(c.name), c.system) << c.name;
    EXPECT_EQ(isVersionProperty(c.name), c.version) << c.name;
  }
}

TEST(EditingSupport, PropertyNames) {
  struct Case {
    const char* name;
    bool valid;
  };
  const Case cases[] = {
      {"Browser", true}, {"css2", true},       {"has_frames", true}, {"X", true}, {"2col", false},
      {"_x", false},     {"with-dash", false}, {"two words", false}, {"", false}, {"caf\xc3\xa9", false},
  };
  for (const Case& c : cases) EXPECT_EQ(isValidPropertyName(c.name), c.valid) << c.name;
}

TEST(EditingSupport, ValuesForTypes) {
  struct Case {
    const char* value;
    const char* type;
    bool valid;
  };
  const Case cases[] = {
      {"", "Integer", true},
      {"", "Double", true},
      {"", "nonsense", true},
      {"anything", "String", true},
      {"TRUE", "Boolean", true},
      {"false", "boolean", true},
      {"yes", "Boolean", false},
      {"1", "Boolean", false},
      {"42", "Integer", true},
      {"-7", "INTEGER", true},
      {"2147483647", "Integer", true},
      {"-2147483648", "Integer", true},
      {"2147483648", "Integer", false},  // beyond a 32-bit whole number
      {"99999999999", "Integer", false},
      {"4.5", "Integer", false},
      {"abc", "Integer", false},
      {"4.5", "Single", true},
      {"1e3", "Single", true},
      {"x", "Single", false},
      {"1/1/1970", "DateTime", true},
      {"12/14/2026 3:04:05 PM", "DateTime", true},
      {"1/1/3000", "DateTime", true},
      {"12/31/1969", "DateTime", false},
      {"1/2/3000", "DateTime", false},
      {"not a date", "DateTime", false},
      {"1e39", "Single", false},  // beyond single precision
      {"3.2", "Double", true},
      {"2", "Double", true},
      {"-1.5e300", "Double", true},
      {"1e400", "Double", false},
      {"3.2.1", "Double", false},
      {"x", "Double", false},
  };
  for (const Case& c : cases) EXPECT_EQ(isValidValueForType(c.value, c.type), c.valid) << c.value << " " << c.type;
}

TEST(EditingSupport, UserTypes) {
  for (const char* builtIn : {"Integer", "string", "BOOLEAN", "Single", "Double", "Datetime", "DateTime", "Filters",
                              "FiltersArray", "Method", "internals"})
    EXPECT_FALSE(isUserType(builtIn)) << builtIn;
  // The engine's own system types and the rows' array type are no templates either.
  for (const char* system : {"LongString", "OleObject", "RecordSet", "rsOpenModeEnum", "FiltersRows"})
    EXPECT_FALSE(isUserType(system)) << system;
  for (const char* user : {"DefaultBrowser", "ie6x1234567", "Filter", "Internal", "Strings"})
    EXPECT_TRUE(isUserType(user)) << user;
}

TEST(EditingSupport, FilterTypeNames) {
  struct Case {
    int code;
    const char* word;
    const char* display;
  };
  const Case cases[] = {{0, "UA", "Browser user agent"},
                        {1, "Cookie", "Cookie value"},
                        {2, "ENV", "Server environment variable"},
                        {3, "Cert", "Client certificate"}};
  for (const Case& c : cases) {
    const FilterTypeName name = filterTypeName(c.code);
    EXPECT_EQ(name.word, c.word);
    ASSERT_TRUE(name.displayName) << c.code;
    EXPECT_EQ(*name.displayName, c.display);
  }
  for (int code : {-1, 4, 100}) {
    const FilterTypeName name = filterTypeName(code);
    EXPECT_EQ(name.word, "") << code;
    EXPECT_FALSE(name.displayName) << code;
  }
}

TEST(EditingSupport, FileNameFromPath) {
  EXPECT_EQ(fileNameFromPath("/opt/quelmar/defs/maindefs.bdf"), "maindefs.bdf");
  EXPECT_EQ(fileNameFromPath("maindefs.bdf"), "maindefs.bdf");
  EXPECT_EQ(fileNameFromPath("/opt/quelmar/"), "");
  EXPECT_EQ(fileNameFromPath(""), "");
}

}  // namespace
}  // namespace qm::editor
