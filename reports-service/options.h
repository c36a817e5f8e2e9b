// The service's settings in the registry store: the options key (with the 32-bit view's path as
// fallback), typed reads that report wrong types, and the installation directory. Read-only: the
// editor writes these values.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/registry/registry.h"

namespace qm::reports {

inline constexpr std::string_view kOptionsPath = "SOFTWARE\\Quelmar\\Browser Editor\\1.0\\Options";
inline constexpr std::string_view kOptionsPathWow = "SOFTWARE\\Wow6432Node\\Quelmar\\Browser Editor\\1.0\\Options";
inline constexpr std::string_view kConfigPath = "SOFTWARE\\Quelmar\\Browser Editor\\1.0";
inline constexpr std::string_view kConfigPathWow = "SOFTWARE\\Wow6432Node\\Quelmar\\Browser Editor\\1.0";

// An open registry key (read access) and its value readers.
class RegistryKey {
 public:
  RegistryKey() = default;
  ~RegistryKey() { Close(); }
  RegistryKey(const RegistryKey&) = delete;
  RegistryKey& operator=(const RegistryKey&) = delete;

  // Opens the options key: the plain path, or the Wow6432Node path when the plain key is missing.
  // The choice is made at the first open after ResetPathChoice and kept.
  bool OpenOptions();
  bool Open(std::string_view path);
  bool IsOpen() const { return key_ != nullptr; }
  const std::string& Path() const { return path_; }
  // A string of at most room bytes with its terminator. Missing: nullopt, last error set, no line.
  // Too large or not a string: a line is logged, nullopt.
  std::optional<std::string> ReadString(std::string_view name, unsigned room);
  std::optional<DWORD> ReadDWORD(std::string_view name);
  void Close();

  static void ResetPathChoice();

 private:
  HKEY key_ = nullptr;
  std::string path_;
};

// The installation directory: the value basedir, else the folder of the library itself.
std::string InstallationDirectory();
// The folder that holds this library.
std::string LibraryDirectory();
// The path of this library's file as deployed: the file a host copied it from when it runs from a
// private copy (the host's note beside the copy), else the file it was loaded from.
std::string LibraryFile();

}  // namespace qm::reports
