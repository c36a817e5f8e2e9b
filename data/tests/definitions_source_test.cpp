// The definitions source: faults it refuses with their place, inheritance through folders, and the export
// layout of the text it writes, read back through the component's reader.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "component/core/definitions_reader.h"
#include "data/tools/definitions_source.h"

using namespace qm::component::core;

namespace {

class DefinitionsSource : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = std::filesystem::temp_directory_path() /
              ("defs_source_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_);
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }

  qm::defsource::Definitions read(const std::string& text) {
    const auto file = folder_ / "test.defs";
    std::ofstream(file, std::ios::binary) << text;
    return qm::defsource::readSources({file});
  }

  std::filesystem::path folder_;
};

constexpr const char* kHeader =
    "info version = 2.5\n"
    "info date = 1/2/2026\n"
    "property Engine = text\n"
    "root Default Browser\n"
    "  match = *\n"
    "  Browser = Default\n";

TEST_F(DefinitionsSource, TemplatesInheritThroughFoldersAndOverride) {
  const auto definitions = read(std::string(kHeader) +
                                "folder Modern\n  parent = Default Browser\n  Frames = true\n  Engine = Blink\n"
                                "browser Chrome & Co\n  parent = Modern\n  match = *chrome/*\n  Browser = Chrome & Co\n"
                                "browser Old Chrome\n  parent = Chrome & Co\n  match = *chrome/1.*\n  Frames = false\n"
                                "filter windows\n  priority = 5\n  property = Platform\n  condition = *windows*\n"
                                "  value = Windows\n  type = UA\n");
  const std::string text = qm::defsource::writeDataFileText(definitions);
  const DefinitionsLoad load = loadDefinitionsText(text);
  ASSERT_EQ(load.code, kDataFileLoaded);
  ASSERT_EQ(load.problems, 0u);
  const auto& browsers = load.definitions->BrowserList;
  ASSERT_EQ(browsers.size(), 3u);  // the folder has no block
  EXPECT_EQ(browsers[0].MatchString, "*chrome/1.*");
  EXPECT_EQ(browsers[0].Values.Browser, "Chrome & Co");  // inherited, and "&" survives the round trip
  EXPECT_EQ(browsers[0].Values.Frames, 0);               // its own value wins
  EXPECT_EQ(browsers[1].Values.Frames, -1);              // from the folder
  const std::int32_t engine = load.definitions->Properties.FindPropertyId("engine");
  ASSERT_NE(browsers[0].Values.DynamicProps.find(engine), nullptr);
  EXPECT_EQ(browsers[0].Values.DynamicProps.find(engine)->PropertyValue, "Blink");
  EXPECT_EQ(browsers[2].Values.Browser, "Default");
  EXPECT_EQ(load.definitions->BddVersion.value_or(""), "2.05");
  EXPECT_EQ(load.definitions->BddDate.value_or(""), "1/2/2026");
  ASSERT_EQ(load.definitions->UaFilters.size(), 1u);
  EXPECT_EQ(load.definitions->UaFilters[0].Condition, "*windows*");
}

TEST_F(DefinitionsSource, WritesTheExportLayout) {
  const auto definitions = read(std::string(kHeader) + "browser A & B\n  parent = Default Browser\n  match = *a*\n");
  const std::string text = qm::defsource::writeDataFileText(definitions);
  std::vector<std::string> lines;
  for (std::size_t start = 0; start < text.size();) {
    const std::size_t end = text.find("\r\n", start);
    ASSERT_NE(end, std::string::npos) << "every line ends with CR LF";
    lines.push_back(text.substr(start, end - start));
    start = end + 2;
  }
  ASSERT_GT(lines.size(), 16u);
  EXPECT_EQ(lines[0], "<?xml version=\"1.0\"?>");
  EXPECT_EQ(lines[2], "<!--");
  EXPECT_EQ(lines[11], "-->");
  const std::string& filler = lines[13];
  ASSERT_TRUE(filler.starts_with("<!-- ") && filler.ends_with(" -->"));
  const std::string inside = filler.substr(5, filler.size() - 9);
  EXPECT_GE(inside.size(), 10u);
  EXPECT_LE(inside.size(), 250u);
  EXPECT_EQ(inside.find_first_of("<>-"), std::string::npos);
  EXPECT_EQ(lines[15], "<BrowserInfo>");
  EXPECT_EQ(lines.back(), "</BrowserInfo>");

  const std::size_t declared = definitions.declarations.size();
  EXPECT_EQ(declared, 148u);  // the 147 built-ins and Engine
  EXPECT_EQ(lines[16], "<Property name=\"Majorver\">");
  EXPECT_EQ(lines[17], "<type>1</type>");
  const std::size_t firstTemplate = 16 + 3 * declared;
  EXPECT_EQ(lines[firstTemplate], "<BrowserTemplate name=\"DefaultBrowser\">");
  EXPECT_EQ(lines[firstTemplate + 2], "<parentID>None</parentID>");
  const std::size_t second = firstTemplate + declared + 5;  // opening, three fixed entries, closing
  EXPECT_TRUE(lines[second].starts_with("<BrowserTemplate name=\"ab")) << lines[second];
  EXPECT_EQ(lines[second + 1], "<matchString>*a*</matchString>");
  EXPECT_EQ(lines[second + 2], "<parentID>DefaultBrowser</parentID>");
  EXPECT_EQ(lines[second + 3], "<desc>A &amp; B</desc>");
  EXPECT_EQ(lines[second + 4], "<Majorver>0</Majorver>");
  EXPECT_EQ(lines[second + declared + 4], "</BrowserTemplate>");
  EXPECT_EQ(lines[second + declared + 5], "<BDDInfo>");
}

TEST_F(DefinitionsSource, TypeNamesFollowTheEditorsRules) {
  const std::string name = qm::defsource::templateTypeName("Opera 7.0");
  EXPECT_TRUE(name.starts_with("opera70")) << name;
  EXPECT_EQ(name.size(), 7u + 7u);
  EXPECT_TRUE(qm::defsource::templateTypeName("4 Kids").starts_with("A4kids"));
  EXPECT_TRUE(qm::defsource::folderTypeName("2000").starts_with("x2000"));
  EXPECT_EQ(qm::defsource::templateTypeName("Opera 7.0"), name) << "the same description gives the same name";
}

TEST_F(DefinitionsSource, RefusesFaultsWithTheirPlace) {
  struct Case {
    const char* what;
    std::string text;
    const char* message;
  };
  const std::string browser = "browser X\n  parent = Default Browser\n";
  const Case cases[] = {
      {"unknown parent", std::string(kHeader) + "browser X\n  parent = Nowhere\n  match = *x*\n",
       "is not defined above"},
      {"twice the same description",
       std::string(kHeader) + browser + "  match = *x*\nbrowser x\n  parent = X\n  match = *y*\n", "already used"},
      {"a flag that is no flag", std::string(kHeader) + browser + "  match = *x*\n  Frames = yes\n",
       "takes true or false"},
      {"a whole number that is none", std::string(kHeader) + browser + "  match = *x*\n  Majorver = 1.5\n",
       "whole number"},
      {"an unknown property", std::string(kHeader) + browser + "  match = *x*\n  Colour = red\n",
       "no declared property"},
      {"a match string in capitals", std::string(kHeader) + browser + "  match = *Chrome/*\n", "lower case"},
      {"a match string the reader would cut",
       std::string(kHeader) + browser + "  match = " + std::string(76, 'a') + "\n", "at most 75"},
      {"two templates with one match string",
       std::string(kHeader) + browser + "  match = *x*\nbrowser Y\n  parent = X\n  match = *x*\n", "is also X's"},
      {"a parsed version without marker", std::string(kHeader) + browser + "  match = *x*\n  Majorver = -1\n",
       "names no Versionposstr"},
      {"a template without match string", std::string(kHeader) + browser, "has no match string"},
      {"a value with markup", std::string(kHeader) + browser + "  match = *x*\n  Browser = <b>\n", "must not hold"},
      {"a filter on an unknown property", std::string(kHeader) + "filter f\n  priority = 1\n  property = Colour\n",
       "no declared property"},
      {"a filter without type",
       std::string(kHeader) + "filter f\n  priority = 1\n  property = Platform\n  condition = *x*\n  value = X\n",
       "has no type"},
      {"a redeclared built-in", std::string("property majorver = integer\n") + kHeader, "already declared"},
  };
  for (const Case& c : cases) {
    try {
      read(c.text);
      ADD_FAILURE() << c.what << ": accepted";
    } catch (const qm::defsource::SourceError& error) {
      const std::string message = error.what();
      EXPECT_NE(message.find(c.message), std::string::npos) << c.what << ": " << message;
      EXPECT_NE(message.find("test.defs"), std::string::npos) << c.what << ": " << message;
    }
  }
}

}  // namespace
