// The wait dialog and the program launcher.
#include "editor/shell/program_launcher.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

// Handed to posix_spawn so that the started program inherits the editor's environment.
extern char** environ;

namespace qm::editor {

// Load resets the label, so a caller's own text must be set after it. The listener is told once,
// when all fields are consistent.
void StandByDialog::Load() {
  loaded_ = true;
  shown_ = false;
  focus_ = false;
  label_ = std::string(kStandByDesignText);
  Changed();
}

void StandByDialog::Unload() {
  loaded_ = false;
  shown_ = false;
  focus_ = false;
  Changed();
}

// A quote toggles grouping and is dropped: "/opt/my app/run" -x "" gives three parts, the last one
// empty. There is no escape for a quote, and an unclosed one groups to the end of the line.
std::vector<std::string> SplitCommandLine(std::string_view commandLine) {
  std::vector<std::string> parts;
  std::string current;
  bool quoted = false;
  // Tells an empty quoted argument, which is kept, from a run of blanks, which yields nothing.
  bool any = false;
  for (const char c : commandLine) {
    if (c == '"') {
      quoted = !quoted;
      any = true;
    } else if ((c == ' ' || c == '\t') && !quoted) {
      if (any) parts.push_back(std::move(current));
      // A moved-from string has an unspecified value, so it is cleared before reuse.
      current.clear();
      any = false;
    } else {
      current += c;
      any = true;
    }
  }
  if (any) parts.push_back(std::move(current));
  return parts;
}

namespace {

// A descriptor that becomes readable when the process ends; -1 when the system has none.
int ProcessDescriptor(pid_t pid) {
#ifdef SYS_pidfd_open
  // The call also gives -1 when it fails, and launchAndWait then falls back to asking waitpid at
  // intervals.
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
  (void)pid;
  return -1;
#endif
}

}  // namespace

void launchAndWait(const LaunchHost& host, const std::string& commandLine, const std::string& waitText,
                   int windowStyle) {
  launchAndWait(host, SplitCommandLine(commandLine), waitText, windowStyle);
}

void launchAndWait(const LaunchHost& host, const std::vector<std::string>& parts, const std::string& waitText,
                   int windowStyle) {
  (void)windowStyle;  // programs start in their own windows; there is no style to pass on
  if (host.launchInProgress) *host.launchInProgress = true;
  pid_t pid = -1;
  if (!parts.empty()) {
    std::vector<char*> argv;
    // The pointers refer into the strings of parts, which outlive the spawn call.
    for (const std::string& part : parts) argv.push_back(const_cast<char*>(part.c_str()));
    argv.push_back(nullptr);
    // argv[0] is taken as a path and PATH is not searched. A failed spawn may leave pid
    // unspecified, hence the reset.
    if (::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) pid = -1;
  }
  if (pid > 0) {
    const int handle = ProcessDescriptor(pid);
    if (host.standBy) {
      host.standBy->Load();
      host.standBy->SetLabel1(waitText);
      host.standBy->Show();
      // LostFocus copies the shown state into the focus flag, so it only takes effect after Show.
      host.standBy->LostFocus();
    }
    if (host.setWaitPointer) host.setWaitPointer(true);
    if (host.processEvents) host.processEvents();
    for (;;) {
      int status = 0;
      if (handle >= 0) {
        pollfd entry{handle, POLLIN, 0};
        // Waits up to 1000 ms for the process to end; a timeout (0) or an interrupting signal
        // falls through to the event run below and another round.
        const int ready = ::poll(&entry, 1, 1000);
        if (ready < 0 && errno != EINTR) break;
        if (ready > 0) {
          ::waitpid(pid, &status, 0);
          break;
        }
      } else {
        // With WNOHANG the answer is 0 while the program runs, its pid once it has ended, and
        // negative on an error.
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid || done < 0) break;
        ::usleep(50 * 1000);
      }
      if (host.processEvents) host.processEvents();
    }
    if (handle >= 0) ::close(handle);
  }
  // These steps also run when nothing was started, so Unload must cope with a dialog that was
  // never loaded.
  if (host.launchInProgress) *host.launchInProgress = false;
  if (host.setWaitPointer) host.setWaitPointer(false);
  if (host.standBy) host.standBy->Unload();
  if (host.processEvents) host.processEvents();
}

}  // namespace qm::editor
