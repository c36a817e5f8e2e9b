// The typed layer over definition documents on real files: a document made by the engine, saved as a
// compound file and as a text file, bound again by file name, read and changed through the members the
// editor calls; and the numbers and descriptions of failing calls.
#include "editor/documents/definition_document.h"
#include "editor/documents/editing_support.h"
#include "editor/documents/merge_log.h"
#include "editor/tests/definitions_fixture.h"
#include "platform/com/runtime/storage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>

namespace qm::editor {
namespace {

using testing::DefinitionsBuilder;
using testing::TempFolder;

class DefinitionDocumentTest : public ::testing::TestWithParam<const char*> {
 protected:
  // DefaultBrowser <- Modern (folder) <- A <- B, and a deleted template Gone.
  static void Make(const std::string& path) {
    DefinitionsBuilder builder;
    builder.SetVersion(4, 2, 3, "12/14/2026");
    builder.Declare("Browser", "String", "Default");
    builder.Declare("Widgets", "Integer", "0");
    builder.Declare("HasWidgets", "Boolean", "False");
    builder.Declare("Released", "DateTime", "");
    builder.Document().DefaultBrowser().SetParamDefValue("i__description", com::Variant("Default Browser"));
    builder.Add("Modern", "DefaultBrowser", 2, "Modern browsers", "")
        .SetParamDefValue("HasWidgets", com::Variant("True"));
    builder.Add("A", "Modern", 0, "Alpha", "*alpha/*").SetParamDefValue("Browser", com::Variant("Alpha"));
    builder.Add("B", "A", 0, "Beta", "*beta/*").SetParamDefValue("Widgets", com::Variant("7"));
    builder.Add("Gone", "DefaultBrowser", -1, "Gone", "*gone*");
    builder.AddFilter({"Browser", "*x*", "X", 5, 11, 0, ""});
    builder.AddFilter({"Widgets", "*", "9", 1, 22, 1, "w"});
    builder.Document().Save(path);
    builder.Document().Close();
  }

  TempFolder folder_{"definition_document"};
};

TEST_P(DefinitionDocumentTest, ReadsTypesValuesAndRowsOfASavedFile) {
  const std::string path = folder_.file(std::string("defs.") + GetParam());
  Make(path);
  DefinitionDocument document = DefinitionDocument::Open(path);

  std::vector<std::string> users;
  for (const std::string& name : document.TypeNames())
    if (isUserType(name)) users.push_back(name);
  const std::vector<std::string> expected = {"DefaultBrowser", "Modern", "A", "B", "Gone"};
  std::vector<std::string> ours;
  for (const std::string& name : users)
    if (std::find(expected.begin(), expected.end(), name) != expected.end()) ours.push_back(name);
  EXPECT_EQ(ours, expected) << "the templates keep the document's order";

  const DocumentType b = document.Type("B");
  EXPECT_EQ(b.Name(), "B");
  EXPECT_EQ(b.BaseType().Name(), "A");
  EXPECT_EQ(b.BaseType().BaseType().Name(), "Modern");
  EXPECT_EQ(b.ValueAsText("Widgets"), "7") << "its own value";
  EXPECT_EQ(b.ValueAsText("Browser"), "Alpha") << "inherited from A";
  EXPECT_EQ(b.ValueAsText("HasWidgets"), "True") << "inherited from the folder";
  EXPECT_EQ(b.ValueAsText("Released"), "") << "a date-time never set";
  EXPECT_EQ(b.TemplateKind(), 0);
  EXPECT_EQ(b.Description(), "Beta");
  EXPECT_EQ(b.UserAgent(), "*beta/*");
  EXPECT_EQ(document.Type("Modern").TemplateKind(), 2);
  EXPECT_EQ(document.Type("Gone").TemplateKind(), -1);
  EXPECT_EQ(ValueText(*document.PathValue("A.Browser").Get()), "Alpha");

  const DocumentType root = document.DefaultBrowser();
  EXPECT_EQ(root.Name(), "DefaultBrowser");
  const std::vector<std::string> names = root.PropertyNames();
  EXPECT_NE(std::find(names.begin(), names.end(), "i__type"), names.end()) << "internal ones are enumerated";
  const auto browser = std::find(names.begin(), names.end(), "Browser");
  ASSERT_NE(browser, names.end());
  ASSERT_TRUE(browser + 2 < names.end());
  EXPECT_EQ(browser[1], "Widgets");
  EXPECT_EQ(browser[2], "HasWidgets");
  EXPECT_EQ(root.PropertyType("Widgets"), "Integer");
  EXPECT_EQ(root.PropertyType("HasWidgets"), "Boolean");

  const DocumentVersion version = document.Version();
  EXPECT_EQ(version.major, 4);
  EXPECT_EQ(version.minor, 2);
  EXPECT_EQ(version.structure, 3);
  EXPECT_EQ(ValueText(*document.LastUpdate().Get()), "12/14/2026");

  const std::vector<FilterRow> rows = document.Filters().Rows();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0], (FilterRow{"Browser", "*x*", "X", 5, 11, 0, ""}));
  EXPECT_EQ(rows[1], (FilterRow{"Widgets", "*", "9", 1, 22, 1, "w"}));
  document.Close();
}

TEST_P(DefinitionDocumentTest, ChangesThroughMembersAreSavedAndReadBack) {
  const std::string path = folder_.file(std::string("defs.") + GetParam());
  Make(path);
  {
    DefinitionDocument document = DefinitionDocument::Open(path);
    const DocumentType root = document.DefaultBrowser();
    EXPECT_TRUE(root.AddParameter("Cookies", "Boolean"));
    EXPECT_FALSE(root.AddParameter("Cookies", "Boolean")) << "a name already used";
    EXPECT_FALSE(root.AddParameter("2bad", "String")) << "a name the rules refuse";
    EXPECT_TRUE(root.Rename("Widgets", "Gadgets"));
    EXPECT_FALSE(root.Rename("NoSuchName", "Other"));
    EXPECT_TRUE(document.Type("B").SetParamDefValue("Cookies", com::Variant("True")));
    EXPECT_TRUE(document.Type("A").SetParamDefValue("Browser", com::Variant("Alpha2")));
    EXPECT_EQ(document.Type("A").ValueAsText("Browser"), "Alpha2") << "a loaded value changed";
    const DocumentType c = document.AddInheritedType("C", "B");
    EXPECT_EQ(c.BaseType().Name(), "B");
    const FilterArray filters = document.Filters();
    EXPECT_TRUE(filters.Remove(1));
    filters.SetRow(filters.Add(), {"Gadgets", "*", "3", 2, 33, 2, "HTTP_X"}, true);
    // The version lives in a type without a base: both file forms keep its change.
    document.SetVersion(5, 12);
    EXPECT_EQ(document.Version().minor, 12);
    document.Save();
    document.Close();
  }
  DefinitionDocument again = DefinitionDocument::Open(path);
  EXPECT_EQ(again.Type("C").ValueAsText("Gadgets"), "7") << "renamed, inherited by the new template";
  EXPECT_EQ(again.Type("C").ValueAsText("Cookies"), "True");
  EXPECT_EQ(again.Type("A").ValueAsText("Cookies"), "False");
  EXPECT_EQ(again.DefaultBrowser().PropertyType("Gadgets"), "Integer");
  const std::vector<FilterRow> rows = again.Filters().Rows();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].uId, 22);
  EXPECT_EQ(rows[1], (FilterRow{"Gadgets", "*", "3", 2, 33, 2, "HTTP_X"}));
  EXPECT_EQ(again.Version().major, 5);
  EXPECT_EQ(again.Version().minor, 12);
  again.Close();
}

INSTANTIATE_TEST_SUITE_P(Files, DefinitionDocumentTest, ::testing::Values("dtl", "dtx"));

TEST(DefinitionDocumentErrors, FailuresKeepTheirNumberAndDescription) {
  TempFolder folder("definition_errors");
  try {
    DefinitionDocument::Open(folder.file("missing.dtl"));
    FAIL() << "a missing file binds";
  } catch (const EngineError& error) {
    EXPECT_EQ(error.number(), 432);
    EXPECT_EQ(error.description(), "File name or class name not found during Automation operation");
  }

  DefinitionsBuilder builder;
  try {
    builder.Document().Type("NoSuchType");
    FAIL() << "an unknown type resolves";
  } catch (const EngineError& error) {
    EXPECT_NE(error.number(), 0);
    EXPECT_FALSE(error.description().empty());
    EXPECT_EQ(error.member(), "Path");
  }
  try {
    builder.Document().DefaultBrowser().PropertyType("NoSuchProperty");
    FAIL() << "an unknown property has a type";
  } catch (const EngineError& error) {
    EXPECT_NE(error.number(), 0);
    EXPECT_EQ(error.member(), "GetPropertyType");
  }
}

TEST(DefinitionDocumentErrors, NumbersOfWellKnownFailures) {
  struct Case {
    HRESULT hr;
    WORD code;
    std::int32_t number;
  };
  const Case cases[] = {
      {E_ACCESSDENIED, 0, 70},
      {STG_E_FILENOTFOUND, 0, 432},
      {static_cast<HRESULT>(0x800401EA), 0, 432},
      {DISP_E_MEMBERNOTFOUND, 0, 438},
      {DISP_E_TYPEMISMATCH, 0, 13},
      {DISP_E_BADINDEX, 0, 9},
      {static_cast<HRESULT>(0x800A01B6), 0, 438},
      {E_FAIL, 0, -2147467259},
      {E_FAIL, 1004, 1004},
      {STG_E_DISKISWRITEPROTECTED, 0, 70},
  };
  for (const Case& c : cases) EXPECT_EQ(ErrorNumberOf(c.hr, c.code), c.number) << std::hex << c.hr;
  EXPECT_EQ(ErrorTextOf(70), "Permission denied");
  EXPECT_EQ(ErrorTextOf(-2147467259), "Automation error");
}

// A file operation's system error as the editor numbers and words it: the number's text, but a
// read-only file system in the system's own words (it is no permission a user could change).
TEST(DefinitionDocumentErrors, FileErrorsInTheSystemsWords) {
  struct Case {
    int error;
    std::int32_t number;
    const char* text;
  };
  const Case cases[] = {
      {EACCES, 70, "Permission denied"}, {EPERM, 70, "Permission denied"}, {EROFS, 70, "Read-only file system"},
      {ENOENT, 53, "File not found"},    {ENOSPC, 61, "Disk full"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FileErrorNumber(c.error), c.number) << c.error;
    EXPECT_EQ(FileErrorDescription(c.error), c.text) << c.error;
  }
}

}  // namespace
}  // namespace qm::editor
