// Inside the registry store: a key reference (hive, path, rights) and the operations on it that both
// the Win32 functions and the key API use. No access checks here; the Win32 layer checks a handle's
// rights before it calls in. Not for product code.
#pragma once

#include "platform/registry/internal/hive_store.h"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace qm::registry::detail {

// What a handle names, copied out of the handle so a concurrent close cannot pull it away while an
// operation runs.
struct KeyRef {
  Hive hive = Hive::LocalMachine;
  std::vector<std::string> names;
  REGSAM access = KEY_ALL_ACCESS;
  std::uint64_t serial = 0;  // of the key a handle was opened on; 0: any key of that path
};

// The key `ref` names in `root`, null when it is gone (or was made again since the handle opened).
const KeyNode* findRef(const KeyNode& root, const KeyRef& ref);

inline bool isStringType(DWORD type) {
  return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ;
}
inline bool hasRight(const KeyRef& ref, REGSAM right) {
  return (ref.access & right) == right || (ref.access & MAXIMUM_ALLOWED);
}

// Appends a relative path (the result names any key of that path); ERROR_INVALID_PARAMETER for a name over 255
// characters or a path deeper than kMaxKeyDepth.
LSTATUS descend(KeyRef& ref, std::string_view subKey);
// The key a reference names, in a snapshot of its hive: ERROR_KEY_DELETED when it is gone.
LSTATUS lookup(const KeyRef& ref, std::shared_ptr<const HiveData>& hive, const KeyNode*& node);
// parent + subKey, which must exist (ERROR_FILE_NOT_FOUND).
LSTATUS openRef(const KeyRef& parent, std::string_view subKey, KeyRef& result);
// parent + subKey, created with missing parents; creating needs KEY_CREATE_SUB_KEY on parent.
LSTATUS createRef(const KeyRef& parent, std::string_view subKey, KeyRef& result, bool& createdNew);
LSTATUS readValue(const KeyRef& ref, std::string_view name, Value& value);
LSTATUS writeValue(const KeyRef& ref, std::string_view name, DWORD type, const BYTE* data, std::size_t size);
LSTATUS removeValue(const KeyRef& ref, std::string_view name);
// Removes the key `names` (when withSubKeys is false only if it has none), or, for the root of a hive
// or when keepKey is set, empties it.
LSTATUS removeKey(Hive hive, const std::vector<std::string>& names, bool withSubKeys, bool keepKey);
// The names of a reference as the store spells them (as given for keys that do not exist).
std::vector<std::string> storedNames(const KeyRef& ref);
std::string joinNames(const std::vector<std::string>& names);

}  // namespace qm::registry::detail
