// The shipped definitions in their readable source form (data/definitions/*.defs): folders and browser
// templates that inherit from their parents, custom property declarations, filters and the version block.
// This reads the source and flattens the inheritance; the editor's vantora-build makes the definition
// documents from it and exports the data file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace qm::defsource {

// A fault in the source, with where it stands ("file:line: message").
class SourceError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Property kinds as the editor's root template declares them; the code is the data file's type code.
enum class ValueKind { Integer, Boolean, Single, Double, Text };

struct Declaration {
  std::string name;
  ValueKind kind = ValueKind::Text;
  bool builtin = false;
  std::string defaultValue;  // as the data file writes it
};

enum class BlockKind { Root, Folder, Browser };

struct Block {
  BlockKind kind = BlockKind::Browser;
  std::string description;  // unique, compared without regard to case
  std::string typeName;     // the editor's type name, generated from the description
  std::string parent;       // the parent's description; empty for the root
  std::optional<std::string> match;
  std::map<std::string, std::string> values;  // by declared name; already in data-file form
  std::string where;                          // "file:line" of the block's header
};

struct Filter {
  std::int32_t priority = 0;
  std::string property;
  std::string condition;
  std::string valueToSet;
  std::string type;  // "UA", "Cookie", "ENV" or "Cert"
  std::string dataField;
  std::string where;
};

struct Definitions {
  std::vector<Declaration> declarations;  // the built-ins in registration order, then the custom ones
  std::vector<Block> blocks;              // in source order: the editor's type list
  std::vector<Filter> filters;            // in source order
  std::string version;                    // "major.minor"
  std::string date;
};

// Reads the source files in the given order (a parent must come before its children).
Definitions readSources(const std::vector<std::filesystem::path>& files);
// The .defs files under `folder`, sorted by their path relative to it.
std::vector<std::filesystem::path> sourceFiles(const std::filesystem::path& folder);

// The template's value of every declared property, its own or inherited, in declaration order.
std::vector<std::string> flattenValues(const Definitions& definitions, const Block& block);

// The editor's type name for a description: its letters and digits lower-cased, at most 20, and a
// seven-digit suffix (derived from the description here, so that builds are reproducible).
std::string templateTypeName(std::string_view description);
std::string folderTypeName(std::string_view description);

}  // namespace qm::defsource
