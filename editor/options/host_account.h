// The account that runs the web host, as the editor's settings name it: found by name, and asked
// whether it may write in a folder. Files the web host reads or writes (the password file, the
// service's log folder) are given to this account; folders the host writes in are checked for it.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

namespace qm::editor {

struct HostAccount {
  uid_t uid = 0;
  gid_t gid = 0;
  std::string name;  // empty when the account has no entry in the user database
};

// The account of that name; empty `name`: the account that runs this process. Null when no account
// has that name.
std::optional<HostAccount> FindHostAccount(const std::string& name);

// `folder` is a folder that `account` may create files in. Where this process can act as the account
// (it is the account, or the superuser) a file is created and removed there to find out; otherwise the
// write and search rights by owner, group membership or others decide. A missing folder, one that
// cannot be examined, and one on a read-only or a kernel file system (/proc, /sys) is not.
bool AccountMayWriteIn(const HostAccount& account, const std::string& folder);
// `account` may open `file` for appending: an existing regular file it may write (opened so, where this
// process can act as the account), or a new one in a folder it may write in.
bool AccountMayAppendTo(const HostAccount& account, const std::string& file);

}  // namespace qm::editor
