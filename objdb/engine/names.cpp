// The name rule (see names.h).
#include "objdb/engine/names.h"

#include "platform/base/ascii.h"

#include <cctype>
#include <cstring>

namespace qm::objdb::engine {

namespace {

bool IsAsciiLetter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool IsAsciiDigit(char c) {
  return c >= '0' && c <= '9';
}

bool Refuse(std::string* reason, const char* text) {
  if (reason) *reason = text;
  return false;
}

}  // namespace

bool IsValidName(const char* name, std::string* reason) {
  if (!name || !*name) return Refuse(reason, "Name is empty\n");
  if (!IsAsciiLetter(name[0])) return Refuse(reason, "First character should be an alphabet.\n");
  std::size_t length = 0;
  for (const char* p = name; *p; ++p, ++length)
    if (!IsAsciiLetter(*p) && !IsAsciiDigit(*p) && *p != '_')
      return Refuse(reason, "Only alphanumeric and _ is allowed in names.\n");
  if (length >= kMaxNameLength + 1) {
    if (reason)
      *reason = "Name cannot have more than " + std::to_string(kMaxNameLength + 1) +
                " characters, including NULL terminator.\n";
    return false;
  }
  // A .dtx text ends a block at "End" and opens one at "Begin" in any case, and its reader skips
  // lines that start with ASSERT: a member of such a name could not be read back.
  if (text::equalsNoCase(name, "begin")) return Refuse(reason, "Begin is a reserved name");
  if (text::equalsNoCase(name, "end")) return Refuse(reason, "End is a reserved name");
  if (std::strcmp(name, "ASSERT") == 0) return Refuse(reason, "ASSERT is a reserved name");
  return true;
}

bool IsReservedTypeName(std::string_view name) {
  return text::equalsNoCase(name, "Root") || text::equalsNoCase(name, "Types") ||
         text::equalsNoCase(name, "TypeDescriptors");
}

bool NamesEqual(std::string_view a, std::string_view b) {
  return text::equalsNoCase(a, b);
}

int CompareNames(std::string_view a, std::string_view b) {
  return text::compareNoCase(a, b);
}

void CopyName(char (&field)[32], const char* name) {
  std::size_t n = name ? std::strlen(name) : 0;
  if (n > kMaxNameLength) n = kMaxNameLength;
  if (n) std::memcpy(field, name, n);
  field[n] = 0;
}

}  // namespace qm::objdb::engine
