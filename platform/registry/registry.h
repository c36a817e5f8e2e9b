// The registry store: hierarchical keys and typed values kept in files (per hive, a hive file and the
// journal of writes since it was written) under a root folder,
// shared safely between processes. Two faces: the Win32-shaped functions (RegOpenKeyExA ...) that code
// written against the Windows registry calls, and a small C++ API (qm::registry) underneath them.
// Not here: key security descriptors (a hive file's owner decides who may write it) and registry views
// (KEY_WOW64_32KEY / KEY_WOW64_64KEY are accepted and select the one view there is).
#pragma once

#include "platform/base/wintypes.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// ---------------------------------------------------------------------------------------------
// Win32-shaped interface. Narrow text is UTF-8 and stored as given; the W variants convert UTF-16
// names and string data to and from UTF-8. Every function returns a Win32 error number (LSTATUS).
// ---------------------------------------------------------------------------------------------

struct HKEY__;
using HKEY = HKEY__*;
using PHKEY = HKEY*;
using LSTATUS = LONG;
using REGSAM = DWORD;

// The predefined root keys. HKEY_CURRENT_USER is the hive of the calling process's effective user.
inline const HKEY HKEY_CLASSES_ROOT = reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(0x80000000u));
inline const HKEY HKEY_CURRENT_USER = reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(0x80000001u));
inline const HKEY HKEY_LOCAL_MACHINE = reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(0x80000002u));

// Access rights. A handle remembers the rights it was opened with; an operation that needs a right
// the handle lacks fails with ERROR_ACCESS_DENIED, as on Windows. The predefined keys have every right.
constexpr REGSAM KEY_QUERY_VALUE = 0x0001;
constexpr REGSAM KEY_SET_VALUE = 0x0002;
constexpr REGSAM KEY_CREATE_SUB_KEY = 0x0004;
constexpr REGSAM KEY_ENUMERATE_SUB_KEYS = 0x0008;
constexpr REGSAM KEY_NOTIFY = 0x0010;
constexpr REGSAM KEY_CREATE_LINK = 0x0020;
constexpr REGSAM KEY_WOW64_64KEY = 0x0100;
constexpr REGSAM KEY_WOW64_32KEY = 0x0200;
constexpr REGSAM DELETE = 0x00010000;
constexpr REGSAM READ_CONTROL = 0x00020000;
constexpr REGSAM WRITE_DAC = 0x00040000;
constexpr REGSAM WRITE_OWNER = 0x00080000;
constexpr REGSAM SYNCHRONIZE = 0x00100000;
constexpr REGSAM STANDARD_RIGHTS_READ = READ_CONTROL;
constexpr REGSAM STANDARD_RIGHTS_WRITE = READ_CONTROL;
constexpr REGSAM STANDARD_RIGHTS_ALL = 0x001F0000;
constexpr REGSAM KEY_READ =
    (STANDARD_RIGHTS_READ | KEY_QUERY_VALUE | KEY_ENUMERATE_SUB_KEYS | KEY_NOTIFY) & ~SYNCHRONIZE;
constexpr REGSAM KEY_WRITE = (STANDARD_RIGHTS_WRITE | KEY_SET_VALUE | KEY_CREATE_SUB_KEY) & ~SYNCHRONIZE;
constexpr REGSAM KEY_EXECUTE = KEY_READ;
constexpr REGSAM KEY_ALL_ACCESS = (STANDARD_RIGHTS_ALL | KEY_QUERY_VALUE | KEY_SET_VALUE | KEY_CREATE_SUB_KEY |
                                   KEY_ENUMERATE_SUB_KEYS | KEY_NOTIFY | KEY_CREATE_LINK) &
                                  ~SYNCHRONIZE;
constexpr REGSAM MAXIMUM_ALLOWED = 0x02000000;

// Value types.
constexpr DWORD REG_NONE = 0;
constexpr DWORD REG_SZ = 1;
constexpr DWORD REG_EXPAND_SZ = 2;
constexpr DWORD REG_BINARY = 3;
constexpr DWORD REG_DWORD = 4;
constexpr DWORD REG_DWORD_LITTLE_ENDIAN = 4;
constexpr DWORD REG_DWORD_BIG_ENDIAN = 5;
constexpr DWORD REG_LINK = 6;
constexpr DWORD REG_MULTI_SZ = 7;
constexpr DWORD REG_QWORD = 11;
constexpr DWORD REG_QWORD_LITTLE_ENDIAN = 11;

// RegCreateKeyEx options and dispositions. Volatile keys are stored like non-volatile ones.
constexpr DWORD REG_OPTION_RESERVED = 0x0;
constexpr DWORD REG_OPTION_NON_VOLATILE = 0x0;
constexpr DWORD REG_OPTION_VOLATILE = 0x1;
constexpr DWORD REG_CREATED_NEW_KEY = 1;
constexpr DWORD REG_OPENED_EXISTING_KEY = 2;

// RegGetValue flags: which types are accepted, and RRF_NOEXPAND (REG_EXPAND_SZ is never expanded here).
constexpr DWORD RRF_RT_REG_NONE = 0x00000001;
constexpr DWORD RRF_RT_REG_SZ = 0x00000002;
constexpr DWORD RRF_RT_REG_EXPAND_SZ = 0x00000004;
constexpr DWORD RRF_RT_REG_BINARY = 0x00000008;
constexpr DWORD RRF_RT_REG_DWORD = 0x00000010;
constexpr DWORD RRF_RT_REG_MULTI_SZ = 0x00000020;
constexpr DWORD RRF_RT_REG_QWORD = 0x00000040;
constexpr DWORD RRF_RT_DWORD = RRF_RT_REG_BINARY | RRF_RT_REG_DWORD;
constexpr DWORD RRF_RT_QWORD = RRF_RT_REG_BINARY | RRF_RT_REG_QWORD;
constexpr DWORD RRF_RT_ANY = 0x0000ffff;
constexpr DWORD RRF_NOEXPAND = 0x10000000;
constexpr DWORD RRF_ZEROONFAILURE = 0x20000000;

// Reserved, lpClass, options, security attributes and the last-write time are accepted as Windows takes
// them. lpSecurityAttributes is ignored. A last-write time pointer (FILETIME*) receives 8 bytes: the
// time of the hive's last write, as 100 ns ticks since 1601-01-01 UTC, low DWORD first.
LSTATUS RegOpenKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD ulOptions, REGSAM samDesired, PHKEY phkResult);
LSTATUS RegOpenKeyA(HKEY hKey, LPCSTR lpSubKey, PHKEY phkResult);
LSTATUS RegCreateKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD Reserved, LPSTR lpClass, DWORD dwOptions, REGSAM samDesired,
                        void* lpSecurityAttributes, PHKEY phkResult, LPDWORD lpdwDisposition);
LSTATUS RegCreateKeyA(HKEY hKey, LPCSTR lpSubKey, PHKEY phkResult);
LSTATUS RegCloseKey(HKEY hKey);

// lpcbData in: the buffer's size in bytes; out: the value's size. A null lpData asks for the size only;
// a buffer too small gives ERROR_MORE_DATA with the needed size (the buffer's contents are undefined).
LSTATUS RegQueryValueExA(HKEY hKey, LPCSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType, LPBYTE lpData,
                         LPDWORD lpcbData);
LSTATUS RegSetValueExA(HKEY hKey, LPCSTR lpValueName, DWORD Reserved, DWORD dwType, const BYTE* lpData, DWORD cbData);
// Reads a value of hKey or of its subkey lpSubKey (null or empty: hKey itself), filtered by type (RRF_RT_*).
// Strings come back terminated even when stored without a terminator.
LSTATUS RegGetValueA(HKEY hKey, LPCSTR lpSubKey, LPCSTR lpValue, DWORD dwFlags, LPDWORD pdwType, LPVOID pvData,
                     LPDWORD pcbData);
LSTATUS RegSetKeyValueA(HKEY hKey, LPCSTR lpSubKey, LPCSTR lpValueName, DWORD dwType, LPCVOID lpData, DWORD cbData);
LSTATUS RegDeleteValueA(HKEY hKey, LPCSTR lpValueName);

// Enumeration: subkeys in case-insensitive name order, values in the order they were first set.
// lpcchName in: the buffer's size in characters including the terminator; out: the name's length.
LSTATUS RegEnumKeyExA(HKEY hKey, DWORD dwIndex, LPSTR lpName, LPDWORD lpcchName, LPDWORD lpReserved, LPSTR lpClass,
                      LPDWORD lpcchClass, void* lpftLastWriteTime);
LSTATUS RegEnumKeyA(HKEY hKey, DWORD dwIndex, LPSTR lpName, DWORD cchName);
LSTATUS RegEnumValueA(HKEY hKey, DWORD dwIndex, LPSTR lpValueName, LPDWORD lpcchValueName, LPDWORD lpReserved,
                      LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData);
LSTATUS RegQueryInfoKeyA(HKEY hKey, LPSTR lpClass, LPDWORD lpcchClass, LPDWORD lpReserved, LPDWORD lpcSubKeys,
                         LPDWORD lpcbMaxSubKeyLen, LPDWORD lpcbMaxClassLen, LPDWORD lpcValues,
                         LPDWORD lpcbMaxValueNameLen, LPDWORD lpcbMaxValueLen, LPDWORD lpcbSecurityDescriptor,
                         void* lpftLastWriteTime);

// RegDeleteKey removes a key without subkeys (ERROR_ACCESS_DENIED when it has some, as on Windows);
// RegDeleteTree removes a key's subkeys and values, and the key itself when lpSubKey names one.
LSTATUS RegDeleteKeyA(HKEY hKey, LPCSTR lpSubKey);
LSTATUS RegDeleteKeyExA(HKEY hKey, LPCSTR lpSubKey, REGSAM samDesired, DWORD Reserved);
LSTATUS RegDeleteTreeA(HKEY hKey, LPCSTR lpSubKey);
// Writes are seen by every process at once and reach the disk lazily, when the system writes its file
// cache back (on Linux within about 30 seconds by default). RegFlushKey returns once every write made
// so far to the key's hive is on disk; the handle needs KEY_QUERY_VALUE.
LSTATUS RegFlushKey(HKEY hKey);

// Keys carry no access lists of their own: a hive file is readable by every user and writable by its
// owner, which is what the access lists administrators give the product's keys come to. Setting one
// checks the handle and its WRITE_DAC right and succeeds without storing anything.
constexpr DWORD OWNER_SECURITY_INFORMATION = 0x1;
constexpr DWORD GROUP_SECURITY_INFORMATION = 0x2;
constexpr DWORD DACL_SECURITY_INFORMATION = 0x4;
constexpr DWORD SACL_SECURITY_INFORMATION = 0x8;
LSTATUS RegSetKeySecurity(HKEY hKey, DWORD SecurityInformation, void* pSecurityDescriptor);

// UTF-16 variants. String data (REG_SZ, REG_EXPAND_SZ, REG_MULTI_SZ) crosses as UTF-16 and sizes count
// UTF-16 bytes; other types cross unchanged.
LSTATUS RegOpenKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD ulOptions, REGSAM samDesired, PHKEY phkResult);
LSTATUS RegCreateKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD Reserved, LPWSTR lpClass, DWORD dwOptions, REGSAM samDesired,
                        void* lpSecurityAttributes, PHKEY phkResult, LPDWORD lpdwDisposition);
LSTATUS RegQueryValueExW(HKEY hKey, LPCWSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType, LPBYTE lpData,
                         LPDWORD lpcbData);
LSTATUS RegSetValueExW(HKEY hKey, LPCWSTR lpValueName, DWORD Reserved, DWORD dwType, const BYTE* lpData, DWORD cbData);
LSTATUS RegDeleteValueW(HKEY hKey, LPCWSTR lpValueName);
LSTATUS RegDeleteKeyW(HKEY hKey, LPCWSTR lpSubKey);
LSTATUS RegDeleteTreeW(HKEY hKey, LPCWSTR lpSubKey);
LSTATUS RegEnumKeyExW(HKEY hKey, DWORD dwIndex, LPWSTR lpName, LPDWORD lpcchName, LPDWORD lpReserved, LPWSTR lpClass,
                      LPDWORD lpcchClass, void* lpftLastWriteTime);

// ---------------------------------------------------------------------------------------------
// C++ interface. Paths are separated by "\" only; empty names (leading, trailing or doubled separators)
// are skipped. Key and value names compare without regard to ASCII case (other letters compare exactly).
// Reads never throw: a missing key or value is std::nullopt. Writes return the Win32 error number.
// ---------------------------------------------------------------------------------------------
namespace qm::registry {

enum class Hive { ClassesRoot, CurrentUser, LocalMachine };

struct Value {
  DWORD type = REG_NONE;
  std::vector<BYTE> data;  // exactly as stored; strings include their terminator when written with one
};

// The folder that holds the hive files: $QM_REGISTRY_ROOT; else /var/lib/quelmar/registry for root;
// else $XDG_DATA_HOME/quelmar/registry or ~/.local/share/quelmar/registry. Read on every access.
std::string rootDirectory();
// The file that holds a hive: HKLM.hive, HKCR.hive and HKCU-<uid>.hive (the effective user's) in that
// folder, each beside its lock file (<file>.lock). A hive file is written only by its owner (or root) and
// only while its owner-write bit is set; anyone else's write fails with ERROR_ACCESS_DENIED.
std::string hiveFile(Hive hive);
// Where a write of the hive goes: the hive file, or the file its symbolic link points to.
std::string hiveTarget(Hive hive);
// True when this process may write the hive under the rule above (a hive without a file yet counts as
// writable; whether its folder takes new files is the caller's to find out).
bool hiveWritable(Hive hive);
// "HKLM", "HKEY_LOCAL_MACHINE", "HKCU", "HKCR" ... (case-insensitive) to a hive.
std::optional<Hive> hiveFromName(std::string_view name);
std::string_view hiveName(Hive hive);  // the short form: "HKLM", "HKCU", "HKCR"

// Encoders and decoders between C++ values and registry data.
Value stringValue(std::string_view text, DWORD type = REG_SZ);  // stored with its terminator
Value dwordValue(DWORD number);
Value qwordValue(ULONGLONG number);
Value multiStringValue(const std::vector<std::string>& texts);  // empty texts cannot be held; skipped
Value binaryValue(std::vector<BYTE> bytes);
// A string's text: the bytes up to its first zero (all of them when it was stored without a terminator).
std::optional<std::string> asString(const Value& value);  // REG_SZ, REG_EXPAND_SZ; REG_MULTI_SZ's first
std::optional<DWORD> asDword(const Value& value);         // REG_DWORD (4 bytes)
std::optional<ULONGLONG> asQword(const Value& value);     // REG_QWORD (8 bytes)
std::optional<std::vector<std::string>> asMultiString(const Value& value);  // REG_MULTI_SZ

// An open key: a hive and a path, checked to exist when opened. It stays usable while other processes
// write the hive; an operation on a key deleted since gives ERROR_KEY_DELETED. Copyable and cheap.
class Key {
 public:
  // ERROR_FILE_NOT_FOUND when the key does not exist.
  static std::optional<Key> open(Hive hive, std::string_view path);
  // Opens the key, creating it and missing parents. createdNew tells whether it was created.
  static std::optional<Key> create(Hive hive, std::string_view path, LSTATUS* error = nullptr,
                                   bool* createdNew = nullptr);
  static bool exists(Hive hive, std::string_view path);

  Hive hive() const { return hive_; }
  const std::string& path() const { return path_; }  // "\" separated, spelt as stored when opened

  std::optional<Value> value(std::string_view name) const;  // "" is the default value
  std::optional<std::string> getString(std::string_view name) const;
  std::optional<DWORD> getDword(std::string_view name) const;
  std::optional<ULONGLONG> getQword(std::string_view name) const;
  std::optional<std::vector<std::string>> getMultiString(std::string_view name) const;

  LSTATUS setValue(std::string_view name, const Value& value) const;
  LSTATUS setString(std::string_view name, std::string_view text, DWORD type = REG_SZ) const;
  LSTATUS setDword(std::string_view name, DWORD number) const;
  LSTATUS setQword(std::string_view name, ULONGLONG number) const;
  LSTATUS setMultiString(std::string_view name, const std::vector<std::string>& texts) const;
  LSTATUS deleteValue(std::string_view name) const;

  std::vector<std::string> subKeyNames() const;  // case kept, case-insensitive order
  std::vector<std::string> valueNames() const;   // case kept, order of first setting
  std::optional<Key> openSubKey(std::string_view relativePath) const;
  std::optional<Key> createSubKey(std::string_view relativePath, LSTATUS* error = nullptr) const;
  // Deletes a subkey and everything under it; an empty path empties this key (values and subkeys).
  LSTATUS deleteTree(std::string_view relativePath) const;

 private:
  Key(Hive hive, std::string path) : hive_(hive), path_(std::move(path)) {}
  Hive hive_;
  std::string path_;
};

// One-call conveniences over Key.
std::optional<std::string> readString(Hive hive, std::string_view path, std::string_view name);
std::optional<DWORD> readDword(Hive hive, std::string_view path, std::string_view name);
LSTATUS writeString(Hive hive, std::string_view path, std::string_view name, std::string_view text);
LSTATUS writeDword(Hive hive, std::string_view path, std::string_view name, DWORD number);
// Deletes a key and its subtree; ERROR_FILE_NOT_FOUND when it does not exist.
LSTATUS deleteKeyTree(Hive hive, std::string_view path);
// Returns once every write made so far to the hive is on disk (as RegFlushKey).
LSTATUS flushHive(Hive hive);
// Changes whenever this process writes to the store (successfully or not) or the store's place changes
// (QM_REGISTRY_ROOT, XDG_DATA_HOME). Writes by other processes leave it as it is, so a cache kept while
// it stays the same must still look again after a while. Costs no system call.
std::uint64_t localChangeStamp();

// A key and its subtree as text, in the layout the store's command-line tool prints; keys are separated
// by an empty line, "@" names the default value:
//   [HKLM\SOFTWARE\Quelmar]
//   "name"=REG_SZ:"text"          strings escape \\ \" \n \r \t \0 and \xHH
//   @=REG_DWORD:0x0000000a (10)    REG_QWORD likewise; REG_MULTI_SZ:"a","b"; REG_BINARY:01 02 ff
// Null when the key does not exist.
std::optional<std::string> exportText(Hive hive, std::string_view path);
std::string typeName(DWORD type);                 // "REG_SZ" ...; "REG_TYPE(n)" for others
std::string formatValueData(const Value& value);  // the part after "=" above
std::string formatValueLine(std::string_view name, const Value& value);

}  // namespace qm::registry
