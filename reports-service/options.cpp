// Registry reads of the service's options.
#include "reports-service/options.h"

#include <dlfcn.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <vector>

#include "platform/web/httpext.h"
#include "reports-service/messages.h"
#include "reports-service/reporting.h"

namespace qm::reports {

namespace {

// 0 not chosen yet, 1 plain path, 2 Wow6432Node path.
std::atomic<int> g_pathChoice{0};

}  // namespace

// The choice is shared by all RegistryKey objects in the process. After this the next OpenOptions
// tries the plain path first again.
void RegistryKey::ResetPathChoice() {
  g_pathChoice.store(0);
}

// Closes the previous key first, so a failed open leaves the object closed. The registry call
// returns its error instead of setting it, so it is copied to the last error for callers such as
// ThrowWin32Error.
bool RegistryKey::Open(std::string_view path) {
  Close();
  std::string p(path);
  HKEY key = nullptr;
  LSTATUS rc = RegOpenKeyExA(HKEY_LOCAL_MACHINE, p.c_str(), 0, KEY_READ, &key);
  if (rc != ERROR_SUCCESS) {
    SetLastError(static_cast<DWORD>(rc));
    return false;
  }
  key_ = key;
  path_ = std::move(p);
  return true;
}

bool RegistryKey::OpenOptions() {
  int choice = g_pathChoice.load();
  if (choice == 2) return Open(kOptionsPathWow);
  if (Open(kOptionsPath)) {
    g_pathChoice.store(1);
    return true;
  }
  // Once the plain path has been chosen, a later failure is not answered from the other path, so
  // the settings do not change source midway.
  if (choice == 1) return false;
  // The second Open overwrites the last error; when both fail, the caller gets the error of the
  // plain path.
  DWORD error = GetLastError();
  if (Open(kOptionsPathWow)) {
    g_pathChoice.store(2);
    return true;
  }
  SetLastError(error);
  return false;
}

// Asks twice: first for type and size without data, then for the bytes, so type and limit are
// checked before memory is allocated.
std::optional<std::string> RegistryKey::ReadString(std::string_view name, unsigned room) {
  std::string n(name);
  DWORD type = 0;
  DWORD size = 0;
  LSTATUS rc = RegQueryValueExA(key_, n.c_str(), nullptr, &type, nullptr, &size);
  if (rc != ERROR_SUCCESS) {
    SetLastError(static_cast<DWORD>(rc));
    return std::nullopt;
  }
  if (type != REG_SZ && type != REG_EXPAND_SZ) {
    LogHitError(std::string(text::kValueTooLargeHead) + n + std::string(text::kValueNotStringTail), kNoHitType);
    return std::nullopt;
  }
  // The size counts a stored terminator: room 260 takes 259 characters and their terminator.
  if (size > room) {
    LogHitError(std::string(text::kValueTooLargeHead) + n + std::string(text::kValueTooLargeTail), kNoHitType);
    return std::nullopt;
  }
  // The extra byte keeps the buffer non-empty for a value of size 0.
  std::vector<BYTE> data(size + 1, 0);
  DWORD got = size;
  rc = RegQueryValueExA(key_, n.c_str(), nullptr, &type, data.data(), &got);
  if (rc != ERROR_SUCCESS) {
    SetLastError(static_cast<DWORD>(rc));
    return std::nullopt;
  }
  std::string value(reinterpret_cast<const char*>(data.data()), got);
  while (!value.empty() && value.back() == '\0') value.pop_back();
  return value;
}

std::optional<DWORD> RegistryKey::ReadDWORD(std::string_view name) {
  std::string n(name);
  DWORD type = 0;
  DWORD value = 0;
  DWORD size = sizeof value;
  LSTATUS rc = RegQueryValueExA(key_, n.c_str(), nullptr, &type, reinterpret_cast<LPBYTE>(&value), &size);
  // The buffer holds one DWORD, so a longer value comes back as ERROR_MORE_DATA and is reported as
  // a wrong type.
  if (rc == ERROR_MORE_DATA || (rc == ERROR_SUCCESS && (type != REG_DWORD || size != sizeof value))) {
    LogHitError(std::string(text::kValueTooLargeHead) + n + std::string(text::kValueNotDwordTail), kNoHitType);
    return std::nullopt;
  }
  if (rc != ERROR_SUCCESS) {
    SetLastError(static_cast<DWORD>(rc));
    return std::nullopt;
  }
  return value;
}

// The handle is cleared even when closing fails, so it is not closed twice.
void RegistryKey::Close() {
  if (!key_) return;
  LSTATUS rc = RegCloseKey(key_);
  if (rc != ERROR_SUCCESS) SetLastError(static_cast<DWORD>(rc));
  key_ = nullptr;
}

// The address of this function makes dladdr name the library that contains it and not the host
// program.
std::string LibraryDirectory() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&LibraryDirectory), &info) && info.dli_fname) {
    std::error_code ec;
    std::filesystem::path p = std::filesystem::absolute(info.dli_fname, ec);
    return p.parent_path().string();
  }
  return ".";
}

std::string LibraryFile() {
  Dl_info info{};
  if (!dladdr(reinterpret_cast<void*>(&LibraryFile), &info) || !info.dli_fname) return LibraryDirectory();
  std::error_code ec;
  const std::string loaded = std::filesystem::absolute(info.dli_fname, ec).string();
  std::ifstream note(loaded + kCopyOriginSuffix);
  std::string origin;
  // Only an absolute path in the note's first line counts; otherwise the loaded path is returned.
  if (note && std::getline(note, origin) && !origin.empty() && origin.front() == '/') return origin;
  return loaded;
}

// The first key that opens decides: if its basedir is missing or empty, the second path is not
// tried. Trailing separators are removed, so "/opt/x//" gives "/opt/x", while "/" stays.
std::string InstallationDirectory() {
  for (std::string_view path : {kConfigPath, kConfigPathWow}) {
    RegistryKey key;
    if (!key.Open(path)) continue;
    if (auto dir = key.ReadString("basedir", 4096); dir && !dir->empty()) {
      while (dir->size() > 1 && (dir->back() == '/' || dir->back() == '\\')) dir->pop_back();
      return *dir;
    }
    break;
  }
  return LibraryDirectory();
}

}  // namespace qm::reports
