// Finding the web host's account and checking its rights on a folder from the folder's mode bits.
#include "editor/options/host_account.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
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

bool InGroup(const HostAccount& account, gid_t group) {
  if (account.gid == group) return true;
  if (account.name.empty()) {
    // This process without a user database entry: its own supplementary groups.
    const int count = ::getgroups(0, nullptr);
    std::vector<gid_t> groups(count > 0 ? static_cast<std::size_t>(count) : 0);
    if (count > 0 && ::getgroups(count, groups.data()) == count)
      return std::find(groups.begin(), groups.end(), group) != groups.end();
    return false;
  }
  int count = 64;
  std::vector<gid_t> groups(static_cast<std::size_t>(count));
  if (::getgrouplist(account.name.c_str(), account.gid, groups.data(), &count) < 0) {
    groups.resize(static_cast<std::size_t>(count));
    if (::getgrouplist(account.name.c_str(), account.gid, groups.data(), &count) < 0) return false;
  }
  groups.resize(static_cast<std::size_t>(count));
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

}  // namespace

bool AccountMayWriteIn(const HostAccount& account, const std::string& folder) {
  struct stat st {};
  if (folder.empty() || ::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  return Grants(account, st, S_IWUSR | S_IXUSR);
}

bool AccountMayAppendTo(const HostAccount& account, const std::string& file) {
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) return AccountMayWriteIn(account, std::filesystem::path(file).parent_path());
  return S_ISREG(st.st_mode) && Grants(account, st, S_IWUSR);
}

}  // namespace qm::editor
