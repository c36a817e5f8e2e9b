// Reading the readable definitions source, flattening its inheritance and writing the data-file text in
// the export layout (see definitions_source.h and data/definitions/README.md).
#include "data/tools/definitions_source.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>

#include "component/core/builtin_properties.h"

using namespace qm::component::core;

namespace qm::defsource {
namespace {

constexpr std::size_t kMaxMatchLength = 75;
constexpr std::size_t kMaxValueLength = 99;
constexpr std::size_t kMaxConditionLength = 83;
constexpr std::string_view kRootTypeName = "DefaultBrowser";

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
  return text;
}

[[noreturn]] void fail(const std::string& where, const std::string& message) {
  throw SourceError(where + ": " + message);
}

std::uint32_t fnv1a(std::string_view text) {
  std::uint32_t hash = 2166136261u;
  for (unsigned char c : text) {
    hash ^= c;
    hash *= 16777619u;
  }
  return hash;
}

std::string typeSuffix(std::string_view description) {
  return std::to_string(fnv1a(description) % 9000000u + 1000000u);
}

std::string keptCharacters(std::string_view description) {
  std::string kept;
  for (char c : lower(description))
    if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z')) kept += c;
  return kept;
}

ValueKind kindOfBuiltin(PropKind kind) {
  switch (kind) {
    case PropKind::Integer:
      return ValueKind::Integer;
    case PropKind::Boolean:
      return ValueKind::Boolean;
    case PropKind::Double:
      return ValueKind::Double;
    default:
      return ValueKind::Text;
  }
}

std::string formatNumber(double value, int digits) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*g", digits, value);
  return text;
}

// The value as the data file writes it, or a fault when it is no value of that kind.
std::string normaliseValue(const std::string& where, const Declaration& declaration, std::string_view value) {
  switch (declaration.kind) {
    case ValueKind::Boolean: {
      const std::string word = lower(value);
      if (word == "true") return "True";
      if (word == "false") return "False";
      fail(where, declaration.name + " takes true or false, not \"" + std::string(value) + "\"");
    }
    case ValueKind::Integer: {
      std::int32_t number = 0;
      const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), number);
      if (error != std::errc() || end != value.data() + value.size())
        fail(where, declaration.name + " takes a whole number, not \"" + std::string(value) + "\"");
      return std::to_string(number);
    }
    case ValueKind::Single:
    case ValueKind::Double: {
      const std::string text(value);
      char* end = nullptr;
      errno = 0;
      const double number = std::strtod(text.c_str(), &end);
      if (text.empty() || errno != 0 || *end != '\0')
        fail(where, declaration.name + " takes a number, not \"" + text + "\"");
      return formatNumber(number, declaration.kind == ValueKind::Single ? 7 : 15);
    }
    case ValueKind::Text:
      return std::string(value);
  }
  return std::string(value);
}

// "&" is the one character the export escapes in a template's values.
std::string escapeTemplateValue(std::string_view value) {
  std::string out;
  for (char c : value) {
    if (c == '&')
      out += "&amp;";
    else
      out += c;
  }
  return out;
}

void checkPlainText(const std::string& where, std::string_view what, std::string_view text) {
  for (char c : text) {
    if (c == '<' || c == '>' || c == '\n' || c == '\r')
      fail(where, std::string(what) + " must not hold '<', '>' or a line end");
    if (static_cast<unsigned char>(c) >= 0x80)
      fail(where, std::string(what) + " must be plain ASCII (the data file is single-byte text)");
  }
}

// The length the reader gives a match string or condition after turning "\[" and "\]" into one character.
std::size_t convertedLength(std::string_view text) {
  std::size_t length = 0;
  for (std::size_t i = 0; i < text.size(); ++i, ++length)
    if (text[i] == '\\' && i + 1 < text.size() && (text[i + 1] == '[' || text[i + 1] == ']')) ++i;
  return length;
}

ValueKind parseKind(const std::string& where, std::string_view word) {
  const std::string w = lower(word);
  if (w == "integer") return ValueKind::Integer;
  if (w == "boolean") return ValueKind::Boolean;
  if (w == "single") return ValueKind::Single;
  if (w == "double") return ValueKind::Double;
  if (w == "text" || w == "date") return ValueKind::Text;
  fail(where, "unknown property type \"" + std::string(word) + "\" (integer, boolean, single, double, text, date)");
}

class SourceReader {
 public:
  SourceReader() {
    for (const BuiltinProperty& property : kBuiltinProperties) {
      Declaration declaration;
      declaration.name = std::string(property.name);
      declaration.kind = kindOfBuiltin(property.kind);
      declaration.builtin = true;
      switch (property.kind) {
        case PropKind::Integer:
          declaration.defaultValue = std::to_string(static_cast<int>(property.defaultValue));
          break;
        case PropKind::Boolean:
          declaration.defaultValue = property.defaultValue != 0 ? "True" : "False";
          break;
        case PropKind::Double:
          declaration.defaultValue = formatNumber(property.defaultValue, 15);
          break;
        default:
          break;
      }
      addDeclaration(std::move(declaration));
    }
  }

  void readFile(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) throw SourceError(file.string() + ": cannot be read");
    std::string line;
    std::size_t number = 0;
    while (std::getline(in, line)) {
      ++number;
      const std::string where = file.string() + ":" + std::to_string(number);
      const std::string_view content = trim(line);
      if (content.empty() || content.front() == '#') continue;
      if (line.front() == ' ' || line.front() == '\t')
        readEntry(where, content);
      else
        readHeader(where, content);
    }
    closeFilter();
  }

  Definitions finish() {
    closeFilter();
    if (defs_.blocks.empty() || defs_.blocks.front().kind != BlockKind::Root)
      throw SourceError("the definitions have no root template");
    if (defs_.version.empty()) throw SourceError("the definitions have no \"info version\" line");
    // Two templates with one match string: the walk would reach only one of them, and which one the
    // data file does not promise.
    std::map<std::string, const Block*> byMatch;
    for (const Block& block : defs_.blocks) {
      if (block.kind == BlockKind::Folder) continue;
      if (!block.match) fail(block.where, "the template \"" + block.description + "\" has no match string");
      const auto [other, added] = byMatch.emplace(*block.match, &block);
      if (!added)
        fail(block.where, "the match string " + *block.match + " is also " + other->second->description + "'s");
    }
    return std::move(defs_);
  }

 private:
  void addDeclaration(Declaration declaration) {
    declarationByLowerName_[lower(declaration.name)] = defs_.declarations.size();
    defs_.declarations.push_back(std::move(declaration));
  }

  void readHeader(const std::string& where, std::string_view content) {
    closeFilter();
    const std::size_t space = content.find(' ');
    const std::string keyword = lower(content.substr(0, space));
    const std::string_view rest =
        space == std::string_view::npos ? std::string_view{} : trim(content.substr(space + 1));
    if (keyword == "info") return readInfo(where, rest);
    if (keyword == "property") return readDeclaration(where, rest);
    if (keyword == "filter") {
      filter_ = Filter{};
      filter_->where = where;
      filterKeys_.clear();
      return;
    }
    BlockKind kind;
    if (keyword == "root")
      kind = BlockKind::Root;
    else if (keyword == "folder")
      kind = BlockKind::Folder;
    else if (keyword == "browser")
      kind = BlockKind::Browser;
    else
      fail(where, "unknown line \"" + std::string(content) + "\" (info, property, root, folder, browser, filter)");
    openBlock(where, kind, rest);
  }

  void readInfo(const std::string& where, std::string_view rest) {
    const auto [key, value] = splitEntry(where, rest);
    if (key == "version") {
      // The export writes the major number, a point and the minor number with at least two digits.
      const std::size_t point = value.find('.');
      if (point == std::string::npos || point == 0) fail(where, "the version is \"major.minor\"");
      std::string minor = value.substr(point + 1);
      if (minor.size() < 2) minor.insert(0, 2 - minor.size(), '0');
      defs_.version = value.substr(0, point) + "." + minor;
    } else if (key == "date") {
      defs_.date = value;
    } else {
      fail(where, "unknown info \"" + key + "\" (version, date)");
    }
    checkPlainText(where, "the info value", value);
  }

  void readDeclaration(const std::string& where, std::string_view rest) {
    if (!defs_.blocks.empty()) fail(where, "properties are declared before the first template");
    const auto [name, kindWord] = splitEntry(where, rest);
    if (name.empty() || name.size() > 199) fail(where, "a property name has 1 to 199 characters");
    for (char c : name)
      if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'))
        fail(where, "a property name holds letters, digits and underscores only");
    if (lower(name).starts_with("i__")) fail(where, "names beginning with \"i__\" are the editor's own");
    if (declarationByLowerName_.contains(lower(name))) fail(where, "the property \"" + name + "\" is already declared");
    Declaration declaration;
    declaration.name = name;
    declaration.kind = parseKind(where, kindWord);
    if (declaration.kind == ValueKind::Boolean)
      declaration.defaultValue = "False";
    else if (declaration.kind != ValueKind::Text)
      declaration.defaultValue = "0";
    addDeclaration(std::move(declaration));
  }

  void openBlock(const std::string& where, BlockKind kind, std::string_view description) {
    if (description.empty() || description.size() > kMaxValueLength)
      fail(where, "a description has 1 to 99 characters");
    checkPlainText(where, "a description", description);
    if (keptCharacters(description).empty()) fail(where, "a description needs a letter or a digit");
    const std::string key = lower(description);
    if (blockByLowerDescription_.contains(key))
      fail(where, "the description \"" + std::string(description) + "\" is already used");
    if (kind == BlockKind::Root && !defs_.blocks.empty()) fail(where, "the root template comes first, and only once");
    if (kind != BlockKind::Root && defs_.blocks.empty()) fail(where, "the root template comes first");
    Block block;
    block.kind = kind;
    block.description = std::string(description);
    block.where = where;
    block.typeName = kind == BlockKind::Root     ? std::string(kRootTypeName)
                     : kind == BlockKind::Folder ? folderTypeName(description)
                                                 : templateTypeName(description);
    for (const Block& other : defs_.blocks)
      if (other.typeName == block.typeName)
        fail(where, "the type name " + block.typeName + " is taken; change the description");
    blockByLowerDescription_[key] = defs_.blocks.size();
    defs_.blocks.push_back(std::move(block));
    blockKeys_.clear();
  }

  std::pair<std::string, std::string> splitEntry(const std::string& where, std::string_view content) {
    const std::size_t equals = content.find('=');
    if (equals == std::string_view::npos) fail(where, "expected \"name = value\"");
    return {std::string(trim(content.substr(0, equals))), std::string(trim(content.substr(equals + 1)))};
  }

  void readEntry(const std::string& where, std::string_view content) {
    const auto [key, value] = splitEntry(where, content);
    if (filter_) return readFilterEntry(where, key, value);
    if (defs_.blocks.empty()) fail(where, "a value outside any template");
    Block& block = defs_.blocks.back();
    const std::string lowerKey = lower(key);
    if (!blockKeys_.insert(lowerKey).second) fail(where, "\"" + key + "\" is given twice");
    if (lowerKey == "parent") {
      if (block.kind == BlockKind::Root) fail(where, "the root template has no parent");
      const auto parent = blockByLowerDescription_.find(lower(value));
      if (parent == blockByLowerDescription_.end() || parent->second + 1 == defs_.blocks.size())
        fail(where, "the parent \"" + value + "\" is not defined above");
      block.parent = defs_.blocks[parent->second].description;
      return;
    }
    if (lowerKey == "match") {
      if (block.kind == BlockKind::Folder) fail(where, "a folder has no match string");
      checkPlainText(where, "a match string", value);
      if (value.find('&') != std::string::npos) fail(where, "a match string must not hold '&'");
      if (value != lower(value)) fail(where, "a match string is lower case (agents are matched lower-cased)");
      if (value.size() > kMaxMatchLength)
        fail(where, "the match string has " + std::to_string(value.size()) + " characters; at most 75 are read");
      block.match = value;
      return;
    }
    const auto found = declarationByLowerName_.find(lowerKey);
    if (found == declarationByLowerName_.end()) fail(where, "\"" + key + "\" is no declared property");
    const Declaration& declaration = defs_.declarations[found->second];
    std::string text = normaliseValue(where, declaration, value);
    checkPlainText(where, "a value", text);
    if (escapeTemplateValue(text).size() > kMaxValueLength) fail(where, "the value is longer than 99 characters");
    block.values[declaration.name] = std::move(text);
  }

  void readFilterEntry(const std::string& where, const std::string& key, const std::string& value) {
    const std::string lowerKey = lower(key);
    if (!filterKeys_.insert(lowerKey).second) fail(where, "\"" + key + "\" is given twice");
    checkPlainText(where, "a filter field", value);
    if (value.size() > kMaxValueLength) fail(where, "the filter field is longer than 99 characters");
    Filter& filter = *filter_;
    if (lowerKey == "priority") {
      const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), filter.priority);
      if (error != std::errc() || end != value.data() + value.size()) fail(where, "the priority is a whole number");
    } else if (lowerKey == "property") {
      const auto found = declarationByLowerName_.find(lower(value));
      if (found == declarationByLowerName_.end()) fail(where, "\"" + value + "\" is no declared property");
      filter.property = defs_.declarations[found->second].name;
    } else if (lowerKey == "condition") {
      if (value != lower(value)) fail(where, "a condition is lower case (the reader lower-cases it)");
      if (convertedLength(value) > kMaxConditionLength) fail(where, "the condition is longer than 83 characters");
      filter.condition = value;
    } else if (lowerKey == "value") {
      filter.valueToSet = value;
    } else if (lowerKey == "type") {
      if (value != "UA" && value != "Cookie" && value != "ENV" && value != "Cert")
        fail(where, "the filter type is UA, Cookie, ENV or Cert");
      filter.type = value;
    } else if (lowerKey == "datafield") {
      filter.dataField = value;
    } else {
      fail(where, "unknown filter field \"" + key + "\" (priority, property, condition, value, type, datafield)");
    }
  }

  void closeFilter() {
    if (!filter_) return;
    for (const char* required : {"priority", "property", "condition", "value", "type"})
      if (!filterKeys_.contains(required)) fail(filter_->where, std::string("the filter has no ") + required);
    if (filter_->type != "UA" && filter_->dataField.empty())
      fail(filter_->where, "a request filter names its data field");
    defs_.filters.push_back(std::move(*filter_));
    filter_.reset();
  }

  Definitions defs_;
  std::map<std::string, std::size_t> declarationByLowerName_;
  std::map<std::string, std::size_t> blockByLowerDescription_;
  std::set<std::string> blockKeys_;
  std::optional<Filter> filter_;
  std::set<std::string> filterKeys_;
};

const Block& findBlock(const Definitions& definitions, const std::string& description) {
  const std::string key = lower(description);
  for (const Block& block : definitions.blocks)
    if (lower(block.description) == key) return block;
  throw SourceError("no template or folder \"" + description + "\"");
}

}  // namespace

Definitions readSources(const std::vector<std::filesystem::path>& files) {
  SourceReader reader;
  for (const auto& file : files) reader.readFile(file);
  Definitions definitions = reader.finish();
  // A template that asks for its version to be parsed names the marker it follows; without one the first
  // dotted number of the agent ("Mozilla/5.0") would be taken for the browser's version.
  std::size_t majorver = 0, marker = 0;
  for (std::size_t i = 0; i < definitions.declarations.size(); ++i) {
    if (definitions.declarations[i].name == "Majorver") majorver = i;
    if (definitions.declarations[i].name == "Versionposstr") marker = i;
  }
  for (const Block& block : definitions.blocks) {
    if (block.kind == BlockKind::Folder) continue;
    const std::vector<std::string> values = flattenValues(definitions, block);
    if (values[majorver] == "-1" && values[marker].empty())
      fail(block.where, "\"" + block.description + "\" parses its version (Majorver = -1) but names no Versionposstr");
  }
  return definitions;
}

std::vector<std::filesystem::path> sourceFiles(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
    if (entry.is_regular_file() && entry.path().extension() == ".defs") files.push_back(entry.path());
  std::sort(files.begin(), files.end(), [&](const auto& a, const auto& b) {
    return a.lexically_relative(folder).generic_string() < b.lexically_relative(folder).generic_string();
  });
  return files;
}

std::vector<std::string> flattenValues(const Definitions& definitions, const Block& block) {
  std::vector<const Block*> chain{&block};
  while (!chain.back()->parent.empty()) chain.push_back(&findBlock(definitions, chain.back()->parent));
  std::vector<std::string> values;
  values.reserve(definitions.declarations.size());
  for (const Declaration& declaration : definitions.declarations) {
    std::string value = declaration.defaultValue;
    for (const Block* holder : chain) {
      const auto own = holder->values.find(declaration.name);
      if (own != holder->values.end()) {
        value = own->second;
        break;
      }
    }
    values.push_back(std::move(value));
  }
  return values;
}

std::string templateTypeName(std::string_view description) {
  std::string kept = keptCharacters(description);
  if (!kept.empty() && kept.front() >= '0' && kept.front() <= '9') kept.insert(0, "A");
  return kept.substr(0, 20) + typeSuffix(description);
}

std::string folderTypeName(std::string_view description) {
  std::string name = keptCharacters(description).substr(0, 20) + typeSuffix(description);
  if (name.front() < 'a' || name.front() > 'z') name.insert(0, "x");
  return name;
}

}  // namespace qm::defsource
