// The definitions source: faults it refuses with their place, inheritance through folders, and the
// declarations it gives the documents.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "component/core/definitions_reader.h"
#include "data/tools/definitions_source.h"
#include "platform/testing/temp_folder.h"

using namespace qm::component::core;

namespace {

class DefinitionsSource : public ::testing::Test {
 protected:
  void SetUp() override {
    temp_.emplace("defs_source");
    folder_ = temp_->path();
  }
  void TearDown() override { temp_.reset(); }

  qm::defsource::Definitions read(const std::string& text) {
    const auto file = folder_ / "test.defs";
    std::ofstream(file, std::ios::binary) << text;
    return qm::defsource::readSources({file});
  }

  std::optional<qm::testing::TempFolder> temp_;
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
  // The folder's values reach the templates below it; a template's own value wins.
  auto block = [&](const char* description) -> const qm::defsource::Block& {
    for (const auto& b : definitions.blocks)
      if (b.description == description) return b;
    throw std::runtime_error(description);
  };
  auto value = [&](const char* description, const char* property) {
    const std::vector<std::string> values = qm::defsource::flattenValues(definitions, block(description));
    for (std::size_t i = 0; i < definitions.declarations.size(); ++i)
      if (definitions.declarations[i].name == property) return values[i];
    throw std::runtime_error(property);
  };
  EXPECT_EQ(block("Modern").kind, qm::defsource::BlockKind::Folder);
  EXPECT_EQ(value("Old Chrome", "Browser"), "Chrome & Co");  // inherited
  EXPECT_EQ(value("Old Chrome", "Frames"), "False");         // its own value wins
  EXPECT_EQ(value("Chrome & Co", "Frames"), "True");         // from the folder
  EXPECT_EQ(value("Old Chrome", "Engine"), "Blink");
  EXPECT_EQ(value("Default Browser", "Browser"), "Default");
  EXPECT_EQ(definitions.version, "2.05");
  EXPECT_EQ(definitions.date, "1/2/2026");
  ASSERT_EQ(definitions.filters.size(), 1u);
  EXPECT_EQ(definitions.filters[0].condition, "*windows*");
  EXPECT_EQ(definitions.filters[0].type, "UA");
}

TEST_F(DefinitionsSource, DeclaresTheBuiltInsThenTheCustomProperties) {
  const auto definitions = read(std::string(kHeader) + "browser A & B\n  parent = Default Browser\n  match = *a*\n");
  ASSERT_EQ(definitions.declarations.size(), 148u);  // the 147 built-ins and Engine
  EXPECT_EQ(definitions.declarations.front().name, "Majorver");
  EXPECT_EQ(definitions.declarations.front().kind, qm::defsource::ValueKind::Integer);
  EXPECT_TRUE(definitions.declarations.front().builtin);
  EXPECT_EQ(definitions.declarations.back().name, "Engine");
  EXPECT_FALSE(definitions.declarations.back().builtin);
  ASSERT_EQ(definitions.blocks.size(), 2u);
  EXPECT_EQ(definitions.blocks[0].typeName, "DefaultBrowser");
  EXPECT_TRUE(definitions.blocks[1].typeName.starts_with("ab")) << definitions.blocks[1].typeName;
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
