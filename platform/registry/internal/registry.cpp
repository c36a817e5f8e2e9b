// The registry store's Win32-shaped functions: handles, access rights, buffer-size rules and the UTF-16
// variants. The key API is key_api.cpp; the hives on disk hive_cache.cpp and hive_write.cpp.
#include "platform/registry/registry.h"

#include "platform/registry/internal/key_ops.h"

#include "platform/base/thread_annotations.h"
#include "platform/base/utf8.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <unordered_set>

using qm::registry::Hive;
using qm::registry::Value;
using namespace qm::registry::detail;

// A key handle names a hive and a path; it does not pin anything in the store.
struct HKEY__ {
  Hive hive;
  std::vector<std::string> names;
  REGSAM access;
  std::uint64_t serial;  // the key it was opened on: one made again later is another key
};

namespace {

// ---- text conversions for the W functions ----

std::u16string_view wideView(LPCWSTR text) {
  return text ? std::u16string_view(text) : std::u16string_view();
}

// ---- handles ----

struct HandleTable {
  qm::Mutex mutex;
  std::unordered_set<HKEY> live GUARDED_BY(mutex);
};

HandleTable& handles() {
  static HandleTable* table = new HandleTable;
  return *table;
}

std::optional<Hive> predefinedHive(HKEY key) {
  if (key == HKEY_LOCAL_MACHINE) return Hive::LocalMachine;
  if (key == HKEY_CURRENT_USER) return Hive::CurrentUser;
  if (key == HKEY_CLASSES_ROOT) return Hive::ClassesRoot;
  return std::nullopt;
}

LSTATUS resolve(HKEY key, KeyRef& ref) {
  if (std::optional<Hive> hive = predefinedHive(key)) {
    ref.hive = *hive;
    ref.names.clear();
    ref.access = KEY_ALL_ACCESS;
    ref.serial = 0;
    return ERROR_SUCCESS;
  }
  HandleTable& table = handles();
  qm::MutexLock lock(table.mutex);
  if (!key || !table.live.contains(key)) {
    return ERROR_INVALID_HANDLE;
  }
  ref.hive = key->hive;
  ref.names = key->names;
  ref.access = key->access;
  ref.serial = key->serial;
  return ERROR_SUCCESS;
}

// The key behind a handle, opened with `right`.
LSTATUS resolveWithRight(HKEY key, REGSAM right, KeyRef& ref) {
  if (LSTATUS status = resolve(key, ref); status != ERROR_SUCCESS) return status;
  return hasRight(ref, right) ? ERROR_SUCCESS : ERROR_ACCESS_DENIED;
}

// The node of the key behind a handle (opened with `right`) in the hive as it stands now.
LSTATUS nodeWithRight(HKEY key, REGSAM right, std::shared_ptr<const HiveData>& hive, const KeyNode*& node) {
  KeyRef ref;
  if (LSTATUS status = resolveWithRight(key, right, ref); status != ERROR_SUCCESS) return status;
  return lookup(ref, hive, node);
}

// The value a query names; the handle needs KEY_QUERY_VALUE.
LSTATUS queryValue(HKEY key, std::string_view name, Value& value) {
  KeyRef ref;
  if (LSTATUS status = resolveWithRight(key, KEY_QUERY_VALUE, ref); status != ERROR_SUCCESS) return status;
  return readValue(ref, name, value);
}

HKEY newHandle(const KeyRef& ref, REGSAM access) {
  HKEY key = new HKEY__{ref.hive, ref.names, access, ref.serial};
  HandleTable& table = handles();
  qm::MutexLock lock(table.mutex);
  table.live.insert(key);
  return key;
}

std::string_view nameOrEmpty(LPCSTR name) {
  return name ? std::string_view(name) : std::string_view();
}

// Copies `size` bytes out under the Win32 buffer rules.
LSTATUS copyOut(const BYTE* source, std::size_t size, LPBYTE buffer, LPDWORD bufferSize) {
  if (!bufferSize) {
    return buffer ? ERROR_INVALID_PARAMETER : ERROR_SUCCESS;
  }
  DWORD room = *bufferSize;
  *bufferSize = static_cast<DWORD>(size);
  if (!buffer) return ERROR_SUCCESS;
  if (room < size) return ERROR_MORE_DATA;
  if (size) std::memcpy(buffer, source, size);
  return ERROR_SUCCESS;
}

// Copies a name out: the room counts the terminator, the result does not.
LSTATUS copyName(std::string_view name, LPSTR buffer, LPDWORD length) {
  if (!buffer || !length) return ERROR_INVALID_PARAMETER;
  if (name.size() + 1 > *length) return ERROR_MORE_DATA;
  std::memcpy(buffer, name.data(), name.size());
  buffer[name.size()] = '\0';
  *length = static_cast<DWORD>(name.size());
  return ERROR_SUCCESS;
}

void copyFileTime(void* target, ULONGLONG ticks) {
  if (!target) return;
  DWORD parts[2] = {static_cast<DWORD>(ticks & 0xffffffffu), static_cast<DWORD>(ticks >> 32)};
  std::memcpy(target, parts, sizeof parts);
}

// UTF-8 string data as UTF-16 bytes, or other data unchanged.
std::vector<BYTE> toWideData(const Value& value) {
  if (!isStringType(value.type)) return value.data;
  std::u16string wide =
      qm::text::utf8ToUtf16(std::string_view(reinterpret_cast<const char*>(value.data.data()), value.data.size()));
  std::vector<BYTE> bytes(wide.size() * sizeof(char16_t));
  if (!bytes.empty()) std::memcpy(bytes.data(), wide.data(), bytes.size());
  return bytes;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Win32-shaped functions
// ---------------------------------------------------------------------------------------------

LSTATUS RegOpenKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD ulOptions, REGSAM samDesired, PHKEY phkResult) {
  if (!phkResult) return ERROR_INVALID_PARAMETER;
  *phkResult = nullptr;
  KeyRef parent;
  if (LSTATUS status = resolve(hKey, parent); status != ERROR_SUCCESS) return status;
  KeyRef result;
  if (LSTATUS status = openRef(parent, nameOrEmpty(lpSubKey), result); status != ERROR_SUCCESS) return status;
  *phkResult = newHandle(result, samDesired);
  return ERROR_SUCCESS;
}

LSTATUS RegOpenKeyA(HKEY hKey, LPCSTR lpSubKey, PHKEY phkResult) {
  return RegOpenKeyExA(hKey, lpSubKey, 0, MAXIMUM_ALLOWED, phkResult);
}

LSTATUS RegCreateKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD Reserved, LPSTR lpClass, DWORD dwOptions, REGSAM samDesired,
                        void* lpSecurityAttributes, PHKEY phkResult, LPDWORD lpdwDisposition) {
  if (!phkResult || !lpSubKey) return ERROR_INVALID_PARAMETER;
  *phkResult = nullptr;
  KeyRef parent;
  if (LSTATUS status = resolve(hKey, parent); status != ERROR_SUCCESS) return status;
  KeyRef result;
  bool createdNew = false;
  if (LSTATUS status = createRef(parent, lpSubKey, result, createdNew); status != ERROR_SUCCESS) return status;
  *phkResult = newHandle(result, samDesired);
  if (lpdwDisposition) *lpdwDisposition = createdNew ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
  return ERROR_SUCCESS;
}

LSTATUS RegCreateKeyA(HKEY hKey, LPCSTR lpSubKey, PHKEY phkResult) {
  return RegCreateKeyExA(hKey, lpSubKey ? lpSubKey : "", 0, nullptr, REG_OPTION_NON_VOLATILE, MAXIMUM_ALLOWED, nullptr,
                         phkResult, nullptr);
}

LSTATUS RegCloseKey(HKEY hKey) {
  if (predefinedHive(hKey)) return ERROR_SUCCESS;
  {
    HandleTable& table = handles();
    qm::MutexLock lock(table.mutex);
    if (!hKey || table.live.erase(hKey) == 0) return ERROR_INVALID_HANDLE;
  }
  delete hKey;
  return ERROR_SUCCESS;
}

LSTATUS RegQueryValueExA(HKEY hKey, LPCSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType, LPBYTE lpData,
                         LPDWORD lpcbData) {
  if (lpData && !lpcbData) return ERROR_INVALID_PARAMETER;
  Value value;
  if (LSTATUS status = queryValue(hKey, nameOrEmpty(lpValueName), value); status != ERROR_SUCCESS) return status;
  if (lpType) *lpType = value.type;
  return copyOut(value.data.data(), value.data.size(), lpData, lpcbData);
}

LSTATUS RegSetValueExA(HKEY hKey, LPCSTR lpValueName, DWORD Reserved, DWORD dwType, const BYTE* lpData, DWORD cbData) {
  if (!lpData && cbData != 0) return ERROR_INVALID_PARAMETER;
  KeyRef ref;
  if (LSTATUS status = resolveWithRight(hKey, KEY_SET_VALUE, ref); status != ERROR_SUCCESS) return status;
  return writeValue(ref, nameOrEmpty(lpValueName), dwType, lpData, cbData);
}

namespace {
DWORD typeFlag(DWORD type) {
  switch (type) {
    case REG_NONE:
      return RRF_RT_REG_NONE;
    case REG_SZ:
      return RRF_RT_REG_SZ;
    case REG_EXPAND_SZ:
      return RRF_RT_REG_EXPAND_SZ;
    case REG_BINARY:
      return RRF_RT_REG_BINARY;
    case REG_DWORD:
      return RRF_RT_REG_DWORD;
    case REG_MULTI_SZ:
      return RRF_RT_REG_MULTI_SZ;
    case REG_QWORD:
      return RRF_RT_REG_QWORD;
    default:
      return 0;
  }
}
}  // namespace

LSTATUS RegGetValueA(HKEY hKey, LPCSTR lpSubKey, LPCSTR lpValue, DWORD dwFlags, LPDWORD pdwType, LPVOID pvData,
                     LPDWORD pcbData) {
  if ((pvData && !pcbData) || (dwFlags & RRF_RT_ANY) == 0) return ERROR_INVALID_PARAMETER;
  DWORD room = pcbData ? *pcbData : 0;
  auto fail = [&](LSTATUS status) {
    if ((dwFlags & RRF_ZEROONFAILURE) && pvData && room) std::memset(pvData, 0, room);
    return status;
  };
  KeyRef ref;
  if (LSTATUS status = resolve(hKey, ref); status != ERROR_SUCCESS) return fail(status);
  if (lpSubKey && *lpSubKey) {
    KeyRef sub;
    if (LSTATUS status = openRef(ref, lpSubKey, sub); status != ERROR_SUCCESS) return fail(status);
    sub.access = KEY_QUERY_VALUE;
    ref = std::move(sub);
  }
  if (!hasRight(ref, KEY_QUERY_VALUE)) return fail(ERROR_ACCESS_DENIED);
  Value value;
  if (LSTATUS status = readValue(ref, nameOrEmpty(lpValue), value); status != ERROR_SUCCESS) return fail(status);
  bool sized =
      (value.type == REG_DWORD && value.data.size() == 4) || (value.type == REG_QWORD && value.data.size() == 8);
  bool accepted = (typeFlag(value.type) & dwFlags) != 0;
  if ((value.type == REG_DWORD || value.type == REG_QWORD) && !sized) accepted = false;
  if (!accepted) return fail(ERROR_UNSUPPORTED_TYPE);
  // Strings come back terminated: one zero for REG_SZ/REG_EXPAND_SZ, two for REG_MULTI_SZ.
  if (value.type == REG_SZ || value.type == REG_EXPAND_SZ) {
    if (value.data.empty() || value.data.back() != 0) value.data.push_back(0);
  } else if (value.type == REG_MULTI_SZ) {
    // An empty list reads as two NULs, like any other list ends in two.
    while (value.data.size() < 2 || value.data.back() != 0 || value.data[value.data.size() - 2] != 0) {
      value.data.push_back(0);
    }
  }
  if (pdwType) *pdwType = value.type;
  LSTATUS status = copyOut(value.data.data(), value.data.size(), static_cast<LPBYTE>(pvData), pcbData);
  return status == ERROR_SUCCESS ? status : fail(status);
}

LSTATUS RegSetKeyValueA(HKEY hKey, LPCSTR lpSubKey, LPCSTR lpValueName, DWORD dwType, LPCVOID lpData, DWORD cbData) {
  if (!lpData && cbData != 0) return ERROR_INVALID_PARAMETER;
  // The handle needs KEY_SET_VALUE, also when the value goes to a subkey (made when missing).
  KeyRef ref;
  if (LSTATUS status = resolveWithRight(hKey, KEY_SET_VALUE, ref); status != ERROR_SUCCESS) return status;
  if (lpSubKey && *lpSubKey) {
    KeyRef parent = ref;
    parent.access |= KEY_CREATE_SUB_KEY;
    bool createdNew = false;
    if (LSTATUS status = createRef(parent, lpSubKey, ref, createdNew); status != ERROR_SUCCESS) return status;
  }
  return writeValue(ref, nameOrEmpty(lpValueName), dwType, static_cast<const BYTE*>(lpData), cbData);
}

LSTATUS RegDeleteValueA(HKEY hKey, LPCSTR lpValueName) {
  KeyRef ref;
  if (LSTATUS status = resolveWithRight(hKey, KEY_SET_VALUE, ref); status != ERROR_SUCCESS) return status;
  return removeValue(ref, nameOrEmpty(lpValueName));
}

LSTATUS RegEnumKeyExA(HKEY hKey, DWORD dwIndex, LPSTR lpName, LPDWORD lpcchName, LPDWORD lpReserved, LPSTR lpClass,
                      LPDWORD lpcchClass, void* lpftLastWriteTime) {
  std::shared_ptr<const HiveData> hive;
  const KeyNode* node = nullptr;
  if (LSTATUS status = nodeWithRight(hKey, KEY_ENUMERATE_SUB_KEYS, hive, node); status != ERROR_SUCCESS) return status;
  if (dwIndex >= node->children.size()) return ERROR_NO_MORE_ITEMS;
  if (LSTATUS status = copyName(node->children[dwIndex].name, lpName, lpcchName); status != ERROR_SUCCESS) {
    return status;
  }
  if (lpClass && lpcchClass && *lpcchClass) *lpClass = '\0';
  if (lpcchClass) *lpcchClass = 0;
  copyFileTime(lpftLastWriteTime, hive->lastWrite);
  return ERROR_SUCCESS;
}

LSTATUS RegEnumKeyA(HKEY hKey, DWORD dwIndex, LPSTR lpName, DWORD cchName) {
  return RegEnumKeyExA(hKey, dwIndex, lpName, &cchName, nullptr, nullptr, nullptr, nullptr);
}

LSTATUS RegEnumValueA(HKEY hKey, DWORD dwIndex, LPSTR lpValueName, LPDWORD lpcchValueName, LPDWORD lpReserved,
                      LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData) {
  if (lpData && !lpcbData) return ERROR_INVALID_PARAMETER;
  std::shared_ptr<const HiveData> hive;
  const KeyNode* node = nullptr;
  if (LSTATUS status = nodeWithRight(hKey, KEY_QUERY_VALUE, hive, node); status != ERROR_SUCCESS) return status;
  if (dwIndex >= node->values.size()) return ERROR_NO_MORE_ITEMS;
  const StoredValue& value = node->values[dwIndex];
  if (LSTATUS status = copyName(value.name, lpValueName, lpcchValueName); status != ERROR_SUCCESS) return status;
  if (lpType) *lpType = value.type;
  return copyOut(value.data.data(), value.data.size(), lpData, lpcbData);
}

LSTATUS RegQueryInfoKeyA(HKEY hKey, LPSTR lpClass, LPDWORD lpcchClass, LPDWORD lpReserved, LPDWORD lpcSubKeys,
                         LPDWORD lpcbMaxSubKeyLen, LPDWORD lpcbMaxClassLen, LPDWORD lpcValues,
                         LPDWORD lpcbMaxValueNameLen, LPDWORD lpcbMaxValueLen, LPDWORD lpcbSecurityDescriptor,
                         void* lpftLastWriteTime) {
  std::shared_ptr<const HiveData> hive;
  const KeyNode* node = nullptr;
  if (LSTATUS status = nodeWithRight(hKey, KEY_QUERY_VALUE, hive, node); status != ERROR_SUCCESS) return status;
  std::size_t maxSubKey = 0, maxValueName = 0, maxValue = 0;
  for (const KeyNode& child : node->children) maxSubKey = std::max(maxSubKey, child.name.size());
  for (const StoredValue& value : node->values) {
    maxValueName = std::max(maxValueName, value.name.size());
    maxValue = std::max(maxValue, value.data.size());
  }
  if (lpClass && lpcchClass && *lpcchClass) *lpClass = '\0';
  if (lpcchClass) *lpcchClass = 0;
  if (lpcSubKeys) *lpcSubKeys = static_cast<DWORD>(node->children.size());
  if (lpcbMaxSubKeyLen) *lpcbMaxSubKeyLen = static_cast<DWORD>(maxSubKey);
  if (lpcbMaxClassLen) *lpcbMaxClassLen = 0;
  if (lpcValues) *lpcValues = static_cast<DWORD>(node->values.size());
  if (lpcbMaxValueNameLen) *lpcbMaxValueNameLen = static_cast<DWORD>(maxValueName);
  if (lpcbMaxValueLen) *lpcbMaxValueLen = static_cast<DWORD>(maxValue);
  if (lpcbSecurityDescriptor) *lpcbSecurityDescriptor = 0;
  copyFileTime(lpftLastWriteTime, hive->lastWrite);
  return ERROR_SUCCESS;
}

LSTATUS RegDeleteKeyA(HKEY hKey, LPCSTR lpSubKey) {
  if (!lpSubKey) return ERROR_INVALID_PARAMETER;
  KeyRef ref;
  if (LSTATUS status = resolve(hKey, ref); status != ERROR_SUCCESS) return status;
  if (LSTATUS status = descend(ref, lpSubKey); status != ERROR_SUCCESS) return status;
  if (ref.names.empty()) return ERROR_ACCESS_DENIED;
  return removeKey(ref.hive, ref.names, false, false);
}

LSTATUS RegDeleteKeyExA(HKEY hKey, LPCSTR lpSubKey, REGSAM samDesired, DWORD Reserved) {
  return RegDeleteKeyA(hKey, lpSubKey);
}

LSTATUS RegDeleteTreeA(HKEY hKey, LPCSTR lpSubKey) {
  KeyRef ref;
  if (LSTATUS status = resolveWithRight(hKey, DELETE | KEY_ENUMERATE_SUB_KEYS | KEY_QUERY_VALUE, ref);
      status != ERROR_SUCCESS) {
    return status;
  }
  bool keepKey = !lpSubKey || !*lpSubKey;
  if (LSTATUS status = descend(ref, nameOrEmpty(lpSubKey)); status != ERROR_SUCCESS) return status;
  // A key with values is deleted only through a handle that may also set values; a handle's own key
  // must still be the one it was opened on.
  if (!hasRight(ref, KEY_SET_VALUE) || ref.serial != 0) {
    std::shared_ptr<const HiveData> hive;
    const KeyNode* node = nullptr;
    LSTATUS status = lookup(ref, hive, node);
    if (status == ERROR_SUCCESS && !node->values.empty() && !hasRight(ref, KEY_SET_VALUE)) return ERROR_ACCESS_DENIED;
    if (status != ERROR_SUCCESS && (status != ERROR_KEY_DELETED || ref.serial != 0)) return status;
  }
  LSTATUS status = removeKey(ref.hive, ref.names, true, keepKey);
  return (status == ERROR_FILE_NOT_FOUND && keepKey) ? ERROR_KEY_DELETED : status;
}

LSTATUS RegFlushKey(HKEY hKey) {
  KeyRef ref;
  if (LSTATUS status = resolveWithRight(hKey, KEY_QUERY_VALUE, ref); status != ERROR_SUCCESS) return status;
  return flushHiveFiles(ref.hive);
}

LSTATUS RegSetKeySecurity(HKEY hKey, DWORD SecurityInformation, void* pSecurityDescriptor) {
  if (!pSecurityDescriptor) return ERROR_INVALID_PARAMETER;
  KeyRef ref;
  if (LSTATUS status = resolve(hKey, ref); status != ERROR_SUCCESS) return status;
  if ((SecurityInformation & DACL_SECURITY_INFORMATION) && !hasRight(ref, WRITE_DAC)) return ERROR_ACCESS_DENIED;
  std::shared_ptr<const HiveData> hive;
  const KeyNode* node = nullptr;
  return lookup(ref, hive, node);
}

// ---- UTF-16 variants ----

LSTATUS RegOpenKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD ulOptions, REGSAM samDesired, PHKEY phkResult) {
  std::string subKey = qm::text::utf16ToUtf8(wideView(lpSubKey));
  return RegOpenKeyExA(hKey, lpSubKey ? subKey.c_str() : nullptr, ulOptions, samDesired, phkResult);
}

LSTATUS RegCreateKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD Reserved, LPWSTR lpClass, DWORD dwOptions, REGSAM samDesired,
                        void* lpSecurityAttributes, PHKEY phkResult, LPDWORD lpdwDisposition) {
  std::string subKey = qm::text::utf16ToUtf8(wideView(lpSubKey));
  return RegCreateKeyExA(hKey, lpSubKey ? subKey.c_str() : nullptr, Reserved, nullptr, dwOptions, samDesired,
                         lpSecurityAttributes, phkResult, lpdwDisposition);
}

LSTATUS RegQueryValueExW(HKEY hKey, LPCWSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType, LPBYTE lpData,
                         LPDWORD lpcbData) {
  if (lpData && !lpcbData) return ERROR_INVALID_PARAMETER;
  Value value;
  if (LSTATUS status = queryValue(hKey, qm::text::utf16ToUtf8(wideView(lpValueName)), value); status != ERROR_SUCCESS)
    return status;
  if (lpType) *lpType = value.type;
  std::vector<BYTE> bytes = toWideData(value);
  return copyOut(bytes.data(), bytes.size(), lpData, lpcbData);
}

LSTATUS RegSetValueExW(HKEY hKey, LPCWSTR lpValueName, DWORD Reserved, DWORD dwType, const BYTE* lpData, DWORD cbData) {
  std::string name = qm::text::utf16ToUtf8(wideView(lpValueName));
  if (!isStringType(dwType) || !lpData) {
    return RegSetValueExA(hKey, name.c_str(), Reserved, dwType, lpData, cbData);
  }
  std::u16string wide(cbData / sizeof(char16_t), u'\0');
  if (!wide.empty()) std::memcpy(wide.data(), lpData, wide.size() * sizeof(char16_t));
  std::string narrow = qm::text::utf16ToUtf8(wide);
  return RegSetValueExA(hKey, name.c_str(), Reserved, dwType, reinterpret_cast<const BYTE*>(narrow.data()),
                        static_cast<DWORD>(narrow.size()));
}

LSTATUS RegDeleteValueW(HKEY hKey, LPCWSTR lpValueName) {
  std::string name = qm::text::utf16ToUtf8(wideView(lpValueName));
  return RegDeleteValueA(hKey, name.c_str());
}

LSTATUS RegDeleteKeyW(HKEY hKey, LPCWSTR lpSubKey) {
  std::string subKey = qm::text::utf16ToUtf8(wideView(lpSubKey));
  return RegDeleteKeyA(hKey, lpSubKey ? subKey.c_str() : nullptr);
}

LSTATUS RegDeleteTreeW(HKEY hKey, LPCWSTR lpSubKey) {
  std::string subKey = qm::text::utf16ToUtf8(wideView(lpSubKey));
  return RegDeleteTreeA(hKey, lpSubKey ? subKey.c_str() : nullptr);
}

LSTATUS RegEnumKeyExW(HKEY hKey, DWORD dwIndex, LPWSTR lpName, LPDWORD lpcchName, LPDWORD lpReserved, LPWSTR lpClass,
                      LPDWORD lpcchClass, void* lpftLastWriteTime) {
  if (!lpName || !lpcchName) return ERROR_INVALID_PARAMETER;
  std::shared_ptr<const HiveData> hive;
  const KeyNode* node = nullptr;
  if (LSTATUS status = nodeWithRight(hKey, KEY_ENUMERATE_SUB_KEYS, hive, node); status != ERROR_SUCCESS) return status;
  if (dwIndex >= node->children.size()) return ERROR_NO_MORE_ITEMS;
  std::u16string name = qm::text::utf8ToUtf16(node->children[dwIndex].name);
  if (name.size() + 1 > *lpcchName) return ERROR_MORE_DATA;
  std::copy(name.begin(), name.end(), lpName);
  lpName[name.size()] = u'\0';
  *lpcchName = static_cast<DWORD>(name.size());
  if (lpClass && lpcchClass && *lpcchClass) *lpClass = u'\0';
  if (lpcchClass) *lpcchClass = 0;
  copyFileTime(lpftLastWriteTime, hive->lastWrite);
  return ERROR_SUCCESS;
}

// ---------------------------------------------------------------------------------------------
