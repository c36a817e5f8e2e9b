// Temporary folders and private registry stores for tests.
#include "platform/testing/temp_folder.h"

#include <cstdlib>
#include <stdexcept>
#include <system_error>

namespace qm::testing {

TempFolder::TempFolder(std::string_view prefix) : TempFolder(prefix, std::filesystem::temp_directory_path()) {}

TempFolder::TempFolder(std::string_view prefix, const std::filesystem::path& parent) {
  // mkdtemp overwrites the six X's in place, so the pattern must be a writable string:
  // "/tmp/qm-test-XXXXXX" might become "/tmp/qm-test-a1B2c3".
  std::string pattern = (parent / (std::string(prefix) + "-XXXXXX")).string();
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("cannot make a temporary folder from " + pattern);
  path_ = pattern;
}

TempFolder::~TempFolder() {
  namespace fs = std::filesystem;
  std::error_code error;
  fs::remove_all(path_, error);
  if (!error) return;
  // A test took a right away (a read-only folder): give the owner every right back, then remove again.
  std::error_code ignored;
  // The top folder comes first, because the iterator below must be able to open it.
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ignored);
  // Each entry gets its rights before increment() steps into it, so a locked subfolder can be
  // listed by then.
  for (auto it = fs::recursive_directory_iterator(path_, ignored); it != fs::recursive_directory_iterator();
       it.increment(ignored))
    fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
  fs::remove_all(path_, ignored);
}

ScopedEnvironment::ScopedEnvironment(std::string name, const std::string& value) : name_(std::move(name)) {
  // Copied before setenv, which may invalidate getenv's pointer. A variable set to "" is kept as
  // an empty string, distinct from an unset one.
  if (const char* previous = std::getenv(name_.c_str())) previous_ = previous;
  ::setenv(name_.c_str(), value.c_str(), 1);
}

ScopedEnvironment::~ScopedEnvironment() {
  if (previous_)
    ::setenv(name_.c_str(), previous_->c_str(), 1);
  else
    ::unsetenv(name_.c_str());
}

RegistryStore::RegistryStore(std::string_view prefix, std::string_view subfolder)
    : folder_(prefix), root_(subfolder.empty() ? folder_.path() : folder_.file(subfolder)) {
  if (!subfolder.empty()) std::filesystem::create_directories(root_);
  pointer_.emplace("QM_REGISTRY_ROOT", root_);
}

// Members go in reverse order: pointer_ restores the variable before folder_ deletes the store it
// pointed at.
RegistryStore::~RegistryStore() = default;

}  // namespace qm::testing
