// Finding the web host's account and checking whether it may write a file or in a folder: by trying the
// write as that account where this process can (it is that account, or the superuser, which takes the
// account's identity in a child process), else from the mode bits.
#include "editor/options/host_account.h"

#include <fcntl.h>
#include <grp.h>
#include <linux/magic.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <random>
#include <vector>

namespace qm::editor {

std::optional<HostAccount> FindHostAccount(const std::string& name) {
  const long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  const int rc = name.empty() ? ::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found)
                              : ::getpwnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found);
  if (rc != 0 || !found) {
    if (name.empty()) return HostAccount{::geteuid(), ::getegid(), ""};
    return std::nullopt;
  }
  return HostAccount{found->pw_uid, found->pw_gid, found->pw_name};
}

namespace {

// The account's groups, for a child process that takes its identity and for the mode bits' check.
std::vector<gid_t> GroupsOf(const HostAccount& account) {
  if (account.name.empty()) {
    // This process without a user database entry: its own supplementary groups.
    const int count = ::getgroups(0, nullptr);
    std::vector<gid_t> groups(count > 0 ? static_cast<std::size_t>(count) : 0);
    if (count > 0 && ::getgroups(count, groups.data()) == count) groups.push_back(account.gid);
    return count > 0 ? groups : std::vector<gid_t>{account.gid};
  }
  int count = 64;
  std::vector<gid_t> groups(static_cast<std::size_t>(count));
  if (::getgrouplist(account.name.c_str(), account.gid, groups.data(), &count) < 0) {
    groups.resize(static_cast<std::size_t>(count));
    if (::getgrouplist(account.name.c_str(), account.gid, groups.data(), &count) < 0) return {account.gid};
  }
  groups.resize(static_cast<std::size_t>(count));
  return groups;
}

bool InGroup(const HostAccount& account, gid_t group) {
  if (account.gid == group) return true;
  const std::vector<gid_t> groups = GroupsOf(account);
  return std::find(groups.begin(), groups.end(), group) != groups.end();
}

// The class of `st` that `account` falls in (owner, group, others; the first that matches decides, as
// the kernel's check does) grants every bit of `bits`, given as the owner's bits.
bool Grants(const HostAccount& account, const struct stat& st, mode_t bits) {
  if (account.uid == 0) return true;
  if (st.st_uid == account.uid) return (st.st_mode & bits) == bits;
  if (InGroup(account, st.st_gid)) return (st.st_mode & (bits >> 3)) == (bits >> 3);
  return (st.st_mode & (bits >> 6)) == (bits >> 6);
}

// Opens `file` as the host opens its log (appending, created when missing); a file made only for the
// attempt is removed again. Only calls that are safe in a child process of a threaded program.
bool TryAppend(const char* file, bool create) {
  const int fd = create ? ::open(file, O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0644)
                        : ::open(file, O_WRONLY | O_APPEND | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return false;
  ::close(fd);
  if (create) ::unlink(file);
  return true;
}

// File systems whose files are the kernel's, never a log: opening one may succeed and every write fail.
bool OnSystemFileSystem(const std::string& path) {
  struct statfs fs {};
  if (::statfs(path.c_str(), &fs) != 0) return false;
  switch (static_cast<unsigned long>(fs.f_type)) {
    case PROC_SUPER_MAGIC:
    case SYSFS_MAGIC:
    case DEBUGFS_MAGIC:
    case SECURITYFS_MAGIC:
    case CGROUP_SUPER_MAGIC:
    case CGROUP2_SUPER_MAGIC:
      return true;
    default:
      return (fs.f_flags & ST_RDONLY) != 0;
  }
}

// Tries the append as `account`: in this process when it runs as that account, in a child process
// that takes the account's identity when this one is the superuser; nullopt when neither can be.
std::optional<bool> TryAppendAs(const HostAccount& account, const std::string& file, bool create) {
  if (account.uid == ::geteuid()) return TryAppend(file.c_str(), create);
  if (::geteuid() != 0) return std::nullopt;
  const std::vector<gid_t> groups = GroupsOf(account);
  const pid_t child = ::fork();
  if (child < 0) return std::nullopt;
  if (child == 0) {
    const bool ok = ::setgroups(groups.size(), groups.data()) == 0 && ::setgid(account.gid) == 0 &&
                    ::setuid(account.uid) == 0 && TryAppend(file.c_str(), create);
    ::_exit(ok ? 0 : 1);
  }
  int status = 0;
  while (::waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return false;
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::string ProbeName(const std::string& folder) {
  std::random_device random;
  return (std::filesystem::path(folder) /
          (".qm-write-check-" + std::to_string(::getpid()) + "-" + std::to_string(random())))
      .string();
}

}  // namespace

bool AccountMayWriteIn(const HostAccount& account, const std::string& folder) {
  struct stat st {};
  if (folder.empty() || ::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  if (OnSystemFileSystem(folder)) return false;
  if (std::optional<bool> tried = TryAppendAs(account, ProbeName(folder), true)) return *tried;
  return Grants(account, st, S_IWUSR | S_IXUSR);
}

bool AccountMayAppendTo(const HostAccount& account, const std::string& file) {
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) return AccountMayWriteIn(account, std::filesystem::path(file).parent_path());
  if (!S_ISREG(st.st_mode) || OnSystemFileSystem(file)) return false;
  if (std::optional<bool> tried = TryAppendAs(account, file, false)) return *tried;
  return Grants(account, st, S_IWUSR);
}

}  // namespace qm::editor
