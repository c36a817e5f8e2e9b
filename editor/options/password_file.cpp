// Writing and reading the password file.
#include "editor/options/password_file.h"

#include "editor/options/host_account.h"
#include "platform/base/file_write.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <vector>

namespace qm::editor {

// Stores a password in a file that is replaced as a whole, and reads it back as one line. Writing
// hands the new file to the given account before the rename, so it never appears under its final
// name while still waiting for its owner. The result separates a failed write from a written file
// whose account is unknown or could not be made owner.
PasswordFileResult WritePasswordFile(const std::string& path, std::string_view password, const std::string& account) {
  PasswordFileResult result;
  const std::filesystem::path target(path);
  std::error_code ec;
  // The error code is not checked here; a folder that could not be made shows up as the
  // replacement's error.
  if (target.has_parent_path()) std::filesystem::create_directories(target.parent_path(), ec);
  const std::optional<HostAccount> owner = FindHostAccount(account);
  int ownerError = 0;
  files::ReplaceOptions options;
  options.tempPattern = path + ".XXXXXX";
  options.mode = 0600;
  options.modeRequired = true;
  options.beforeRename = [&](int fd, const std::string&) {
    if (owner && ::fchown(fd, owner->uid, owner->gid) != 0) ownerError = errno;
    return 0;  // a file the account cannot own is still written; the result says so
  };
  if (const files::ReplaceResult written = files::ReplaceFileAtomically(path, password, options); !written) {
    result.error = written.error;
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
  // O_NOFOLLOW makes the open fail when the last path component is a symbolic link.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string text;
  char buffer[1024];
  ssize_t n = 0;
  while ((n = ::read(fd, buffer, sizeof buffer)) > 0 && text.size() < 4096)
    text.append(buffer, static_cast<std::size_t>(n));
  ::close(fd);
  // A read error discards the part already read, while an empty file yields an empty string, not
  // nullopt.
  if (n < 0) return std::nullopt;
  // Only the first line counts: "abc\r\nxyz" gives "abc".
  if (const std::size_t end = text.find_first_of("\r\n"); end != std::string::npos) text.resize(end);
  return text;
}

}  // namespace qm::editor
