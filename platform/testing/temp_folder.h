// For tests: a fresh folder under the system's temporary folder, removed with everything in it when the
// object goes; an environment variable set while an object lives; and a private registry store in such a
// folder.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace qm::testing {

// A new, empty folder (mode 0700, as mkdtemp makes it) named `prefix`, a dash and six random characters. A
// folder that cannot be made throws std::runtime_error, which fails the test that asked for it. It goes
// with everything in it, also what the test made read-only.
class TempFolder {
 public:
  explicit TempFolder(std::string_view prefix = "qm-test");
  // The same, made in `parent` instead (a memory file system, for a test that saves often).
  TempFolder(std::string_view prefix, const std::filesystem::path& parent);
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::string& path() const { return path_; }
  // The path of `name` inside the folder.
  std::string file(std::string_view name) const { return path_ + "/" + std::string(name); }

 private:
  std::string path_;
};

// While it lives, the environment variable `name` is `value`; the previous value (or its absence) is put
// back at the end.
class ScopedEnvironment {
 public:
  ScopedEnvironment(std::string name, const std::string& value);
  ~ScopedEnvironment();
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

 private:
  std::string name_;
  std::optional<std::string> previous_;
};

// While it lives, QM_REGISTRY_ROOT points at a folder of its own (`subfolder` of a new temporary folder,
// or the temporary folder itself when `subfolder` is empty), so that the registry store starts empty; the
// previous value is put back at the end.
class RegistryStore {
 public:
  explicit RegistryStore(std::string_view prefix = "qm-registry", std::string_view subfolder = "");
  ~RegistryStore();
  RegistryStore(const RegistryStore&) = delete;
  RegistryStore& operator=(const RegistryStore&) = delete;

  // The temporary folder; the store's root is root().
  const TempFolder& folder() const { return folder_; }
  const std::string& root() const { return root_; }

 private:
  TempFolder folder_;
  std::string root_;
  std::optional<ScopedEnvironment> pointer_;
};

}  // namespace qm::testing
