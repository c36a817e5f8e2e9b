// What the detection tests over real agents share: the shipped definitions (maindefs.bdd, built from
// data/definitions) ready for matching, and the public user-agent corpora that data/tests/corpora
// installs from npm (scripts/setup.sh): crawler-user-agents' crawler-user-agents.json (MIT licence, kept
// with the package), of which each entry's first tag and its instances are read; and uap-core's test
// agents (tests/test_ua.yaml, Apache-2.0, its notice in /usr/share/doc/uap-core/copyright), which Debian's
// package uap-core installs under /usr/share/uap-core (scripts/setup.sh), with the family and major
// version each agent is expected to give.
#pragma once

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "component/core/definitions_reader.h"
#include "component/state/loaded_definitions.h"
#include "component/object/result_cache.h"
#include "component/object/ua_detection.h"

namespace qm::component::corpus {

// The shipped definitions as Initialize uses them, or null when the file does not load.
inline std::shared_ptr<state::LoadedDefinitions> shippedDefinitions() {
  core::DefinitionsLoad load = core::loadDefinitionsFile(QM_SHIPPED_DEFINITIONS);
  if (load.code != 0 || !load.definitions) return nullptr;
  auto definitions = std::make_shared<state::LoadedDefinitions>();
  definitions->core = load.definitions;
  object::prepareMatching(*definitions);
  definitions->cache = std::make_shared<object::ResultCache>();
  return definitions;
}

struct CrawlerEntry {
  std::string pattern;
  std::string tag;  // the entry's first tag, "(untagged)" for none
  std::vector<std::string> instances;
};

inline std::filesystem::path crawlerFile(const std::filesystem::path& sourceDir) {
  return sourceDir / "data" / "tests" / "corpora" / "node_modules" / "crawler-user-agents" / "crawler-user-agents.json";
}

// A JSON string starting at text[at] == '"'; `at` ends after its closing quote. \uXXXX below U+0080
// only (the corpus holds no other), anything else as "?".
inline std::string readJsonString(const std::string& text, std::size_t& at) {
  std::string value;
  for (++at; at < text.size() && text[at] != '"'; ++at) {
    char c = text[at];
    if (c == '\\' && at + 1 < text.size()) {
      c = text[++at];
      if (c == 'u' && at + 4 < text.size()) {
        const unsigned code = static_cast<unsigned>(std::stoul(text.substr(at + 1, 4), nullptr, 16));
        at += 4;
        c = code < 0x80 ? static_cast<char>(code) : '?';
      } else if (c == 'n' || c == 't' || c == 'r') {
        c = ' ';
      }
    }
    value.push_back(c);
  }
  ++at;
  return value;
}

// The entries of the file, in its order; empty when it is not installed.
inline std::vector<CrawlerEntry> readCrawlerEntries(const std::filesystem::path& sourceDir) {
  std::ifstream in(crawlerFile(sourceDir));
  std::stringstream buffer;
  buffer << in.rdbuf();
  const std::string text = buffer.str();
  std::vector<CrawlerEntry> entries;
  // Every entry is an object holding "pattern", optionally "instances" and "tags" (arrays of strings).
  for (std::size_t at = text.find("\"pattern\""); at != std::string::npos; at = text.find("\"pattern\"", at)) {
    CrawlerEntry entry;
    at = text.find('"', at + 9);
    entry.pattern = readJsonString(text, at);
    const std::size_t next = text.find("\"pattern\"", at);
    const std::size_t objectEnd = next == std::string::npos ? text.size() : next;
    auto readArray = [&](const char* name) {
      std::vector<std::string> values;
      const std::size_t key = text.find(name, at);
      if (key == std::string::npos || key > objectEnd) return values;
      std::size_t p = text.find('[', key) + 1;
      for (;;) {
        while (p < text.size() &&
               (text[p] == ' ' || text[p] == ',' || text[p] == '\n' || text[p] == '\r' || text[p] == '\t'))
          ++p;
        if (p >= text.size() || text[p] != '"') break;  // the closing bracket
        values.push_back(readJsonString(text, p));
      }
      return values;
    };
    entry.instances = readArray("\"instances\"");
    const std::vector<std::string> tags = readArray("\"tags\"");
    entry.tag = tags.empty() ? "(untagged)" : tags.front();
    entries.push_back(std::move(entry));
  }
  return entries;
}

struct UapCase {
  std::string agent;
  std::string family;
  std::string major;  // empty when the file gives none
};

inline std::filesystem::path uapTestFile() {
  return "/usr/share/uap-core/tests/test_ua.yaml";
}

// A scalar of the file: '...' (a doubled quote is one quote), "..." (no escapes occur in the file) or
// plain text up to the line's end; blanks around it dropped.
inline std::string readYamlScalar(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\r')) text.remove_suffix(1);
  if (text.size() >= 2 && text.front() == '\'' && text.back() == '\'') {
    std::string value;
    for (std::size_t i = 1; i + 1 < text.size(); ++i) {
      value.push_back(text[i]);
      if (text[i] == '\'' && text[i + 1] == '\'') ++i;
    }
    return value;
  }
  if (text.size() >= 2 && text.front() == '"' && text.back() == '"')
    return std::string(text.substr(1, text.size() - 2));
  return std::string(text);
}

// The test cases of uap-core's test_ua.yaml in its order: each starts with "- user_agent_string:" and
// names "family:" and "major:" on lines of their own below it. Empty when the file is not installed.
inline std::vector<UapCase> readUapCases(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::vector<UapCase> cases;
  std::string line;
  while (std::getline(in, line)) {
    const std::string_view view(line);
    const auto valueOf = [&](std::string_view key) -> std::optional<std::string> {
      const std::size_t at = view.find(key);
      if (at == std::string_view::npos) return std::nullopt;
      for (std::size_t i = 0; i < at; ++i)
        if (view[i] != ' ' && view[i] != '-') return std::nullopt;
      return readYamlScalar(view.substr(at + key.size()));
    };
    if (auto agent = valueOf("user_agent_string:")) {
      cases.push_back(UapCase{std::move(*agent), {}, {}});
    } else if (cases.empty()) {
      continue;
    } else if (auto family = valueOf("family:")) {
      cases.back().family = std::move(*family);
    } else if (auto major = valueOf("major:")) {
      cases.back().major = std::move(*major);
    }
  }
  return cases;
}

}  // namespace qm::component::corpus
