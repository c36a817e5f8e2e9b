// The reports database's password file: the password of a SQL login never sits in the options key;
// the key names (vrwsPasswordFile) a file of mode 0600 that belongs to the account that runs the web
// host, the only account the reports service accepts it from.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qm::editor {

struct PasswordFileResult {
  enum class Kind {
    Written,     // the file holds the password, mode 0600, and belongs to the account
    NotGiven,    // written, mode 0600, but it could not be given to the account (`error`: errno)
    NoAccount,   // written, mode 0600, but the account does not exist
    NotWritten,  // nothing written (`error`: errno); an earlier file stays as it was
  };
  Kind kind = Kind::NotWritten;
  int error = 0;
};

// Replaces the file at `path` (made with its missing folders) by one that holds `password`, through a
// new file and a rename, so a link at `path` is replaced, never followed. `account` empty: the account
// that runs this process.
PasswordFileResult WritePasswordFile(const std::string& path, std::string_view password, const std::string& account);

// The first line of the file at `path` (a link is not followed); nothing when it cannot be read.
std::optional<std::string> ReadPasswordFileText(const std::string& path);

}  // namespace qm::editor
