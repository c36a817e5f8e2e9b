// Writing and reading the password file.
#include "editor/options/password_file.h"

#include "editor/options/host_account.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <vector>

namespace qm::editor {

namespace {

bool WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

PasswordFileResult WritePasswordFile(const std::string& path, std::string_view password, const std::string& account) {
  PasswordFileResult result;
  const std::filesystem::path target(path);
  std::error_code ec;
  if (target.has_parent_path()) std::filesystem::create_directories(target.parent_path(), ec);
  std::string temp = path + ".XXXXXX";
  const int fd = ::mkstemp(temp.data());  // O_EXCL, mode 0600
  if (fd < 0) {
    result.error = errno;
    return result;
  }
  bool ok = ::fchmod(fd, 0600) == 0 && WriteAll(fd, password) && ::fsync(fd) == 0;
  int error = ok ? 0 : errno;
  const std::optional<HostAccount> owner = FindHostAccount(account);
  int ownerError = 0;
  if (ok && owner && ::fchown(fd, owner->uid, owner->gid) != 0) ownerError = errno;
  if (::close(fd) != 0 && ok) {
    ok = false;
    error = errno;
  }
  if (ok && ::rename(temp.c_str(), path.c_str()) != 0) {
    ok = false;
    error = errno;
  }
  if (!ok) {
    ::unlink(temp.c_str());
    result.error = error;
    return result;
  }
  if (!owner) {
    result.kind = PasswordFileResult::Kind::NoAccount;
  } else if (ownerError != 0) {
    result.kind = PasswordFileResult::Kind::NotGiven;
    result.error = ownerError;
  } else {
    result.kind = PasswordFileResult::Kind::Written;
  }
  return result;
}

std::optional<std::string> ReadPasswordFileText(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string text;
  char buffer[1024];
  ssize_t n = 0;
  while ((n = ::read(fd, buffer, sizeof buffer)) > 0 && text.size() < 4096)
    text.append(buffer, static_cast<std::size_t>(n));
  ::close(fd);
  if (n < 0) return std::nullopt;
  if (const std::size_t end = text.find_first_of("\r\n"); end != std::string::npos) text.resize(end);
  return text;
}

}  // namespace qm::editor
