// The editor's only way into the registry (the module mdlRegistry of the editor's design): reading and
// writing REG_SZ and REG_DWORD values under HKEY_LOCAL_MACHINE, creating and deleting keys, and the
// access check of keys the editor creates (secMod). The store has one registry view, so there is no
// Wow6432Node here. Failed writes are reported in "Registry error" message boxes through the UI
// services; reads report nothing.
#pragma once

#include "platform/registry/registry.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

namespace qm::editor {

// A value as the module reads or writes it: nothing, a text or a 32-bit signed number.
using RegData = std::variant<std::monostate, std::string, std::int32_t>;

// The text of a value: a number as its decimal text, nothing as an empty text.
std::string RegText(const RegData& data);

// What a read found. A key that cannot be opened is a status of its own, never a text.
enum class RegStatus { Value, Absent, KeyMissing };

struct RegRead {
  RegStatus status = RegStatus::Absent;
  RegData data;
  bool has() const { return status == RegStatus::Value; }
  std::string text() const { return RegText(data); }
  const std::int32_t* number() const { return std::get_if<std::int32_t>(&data); }
};

// Rights the module opens keys with.
inline constexpr REGSAM kRegReadAccess = STANDARD_RIGHTS_READ | KEY_QUERY_VALUE | KEY_ENUMERATE_SUB_KEYS;  // 0x20009
inline constexpr REGSAM kRegWriteAccess = KEY_QUERY_VALUE | KEY_SET_VALUE | KEY_CREATE_SUB_KEY |
                                          KEY_ENUMERATE_SUB_KEYS | KEY_NOTIFY | KEY_CREATE_LINK;  // 0x3F

// Error numbers the module gives beyond the store's.
inline constexpr LONG kRegErrorInvalidData = 13;  // a REG_DWORD text that holds no 32-bit number

class MdlRegistry {
 public:
  // `supportContact` ends the three messages of a failed write.
  explicit MdlRegistry(std::string supportContact) : supportContact_(std::move(supportContact)) {}

  const std::string& supportContact() const { return supportContact_; }

  // The value under hive\keyPath: a text, a number, or Absent when it is missing or of another type;
  // KeyMissing when the key cannot be opened.
  RegRead queryValue(HKEY hive, std::string_view keyPath, std::string_view name) const;
  // Reads from a key the caller opened: the store's error number, 0 on success, -1 for a value that is
  // neither REG_SZ nor REG_DWORD (the value is then left as it was).
  static LONG queryValueEx(HKEY key, std::string_view name, RegData& value);

  // Writes a value (type REG_SZ or REG_DWORD), creating the key and its missing parents when
  // `createIfMissing` is set. Every failure is shown in a "Registry error" message box; true when the
  // value was written (also for an unsupported type, for which nothing is written).
  bool setKeyValue(HKEY hive, std::string_view keyPath, std::string_view name, const RegData& value, DWORD type,
                   bool createIfMissing = false) const;
  // Writes to a key the caller opened: the store's error number; 0 for an unsupported type, which writes
  // nothing. REG_DWORD takes a number or a text that holds one, a fraction rounded half to even;
  // kRegErrorInvalidData for anything else or a number outside the 32-bit signed range.
  static LONG setValueEx(HKEY key, std::string_view name, DWORD type, const RegData& value);
  // Creates the key and its missing parents: 0 on success, also when it existed.
  static LONG createNewKey(HKEY hive, std::string_view keyPath);
  // Deletes a key that has no subkeys; a key with subkeys, or none, stays. Nothing is reported.
  static void deleteKey(HKEY hive, std::string_view keyPath);
  // Deletes one value; true when it is gone (also when it was not there).
  static bool deleteValue(HKEY hive, std::string_view keyPath, std::string_view name);

 private:
  void report(LONG code, std::string_view middle, std::string_view keyPath, std::string_view tail) const;

  std::string supportContact_;
};

// The access check of a key opened with WRITE_DAC (secMod.setRegistryKeyAccess). The store keeps one
// access list per hive, its file's owner and mode: this widens nothing. It takes away write access from
// anyone but the hive file's owner (group and others) and answers true when the key is then writable
// only by its owner and readable by all.
bool setRegistryKeyAccess(HKEY key, HKEY hive = HKEY_LOCAL_MACHINE);
// Opens hive\keyPath with WRITE_DAC, applies setRegistryKeyAccess and closes it; failures are ignored.
void grantRegistryKeyAccess(std::string_view keyPath, HKEY hive = HKEY_LOCAL_MACHINE);

}  // namespace qm::editor
