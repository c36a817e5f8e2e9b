// Runs a check as another account: as root, in a child process with the "nobody" ids, so that files
// and folders this test made may be refused to it; as any other user, in place.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

namespace qm::editor::testing {

// `check` answers 0 when it holds, else a code that says what failed; 10 when the ids could not be
// taken, 99 when the child did not end normally.
template <typename Check>
int AsOtherUser(Check check) {
  if (::geteuid() != 0) return check();
  const pid_t child = ::fork();
  if (child < 0) return 98;
  if (child == 0) {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(10);
    ::_exit(check());
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 99;
}

}  // namespace qm::editor::testing
