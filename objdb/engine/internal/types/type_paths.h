// Path texts below the document and type steps: identifiers and parameter lists. A step is a name,
// optionally preceded by a parameter list in brackets that applies to the value reached so far:
//   Item(1, "text", 'more', name = 2, other = Root.Path, (nested, list)).Next
// The scanner and the list parser here are pure text functions with hard bounds (a name of at most
// kMaxPathName characters, at most kMaxListDepth nested lists), so outside text cannot reach past a
// buffer or overflow the stack. Applying a parsed list to the parameters of a type is the type's
// side (FTypeBase::ParsePathIndex in type_paths.cpp).
#pragma once

#include <string>
#include <vector>

namespace qm::objdb::engine {

// The longest name a path step may carry (the name buffer holds this many characters).
inline constexpr std::size_t kMaxPathName = 32;
// The flag of InvokePut's id argument: an Inline value is put into a new block.
inline constexpr int kPutAllocate = 2;

// The deepest nesting of parameter lists accepted.
inline constexpr int kMaxListDepth = 16;

// Reads one name: blanks and then one "." are skipped; a name is a letter followed by letters,
// digits and "_", ended by a blank, "(", ".", "[" (the position of that character is returned) or
// the end of the text (the end is returned). Null for a text that does not start with a letter,
// any other character after the name, or a name longer than kMaxPathName; `name` is then empty.
const char* ScanIdentifier(const char* text, std::string* name);

// One item of a parameter list.
struct PathParam {
  enum class Kind {
    Skip,          // an empty item: the positional parameter keeps its value
    Number,        // a text starting with a digit, up to the next ",", ")" or "]"
    DoubleQuoted,  // the text between double quotes (converted into the current value)
    SingleQuoted,  // the text between single quotes (always stored)
    Path,          // a named item's value that is a path, resolved from the current root
    List,          // a nested list for the next positional parameter
  };
  std::string name;  // empty for a positional item
  Kind kind = Kind::Skip;
  std::string text;
  std::vector<PathParam> items;  // Kind::List
};

// Parses the parameter list that starts at `text` ("[" or "("). Answers the position after the
// closing bracket ("]" or ")"), or null for a malformed list: an unclosed list or quote, a
// positional item that is neither a number, a quoted text, a nested list nor empty, a named item
// without a value, or lists nested deeper than kMaxListDepth.
const char* ParseParamList(const char* text, std::vector<PathParam>* items);

}  // namespace qm::objdb::engine
