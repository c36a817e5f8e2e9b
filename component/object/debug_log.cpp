// The debug log file: one write per line under the log's critical section.
#include "component/object/debug_log.h"

#include "platform/base/file_write.h"
#include "platform/base/thread_annotations.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <mutex>

namespace qm::component::object {

namespace {
// LogCriticalSection: one for the process, so that lines of two log objects (an old and a new load's,
// for a moment) never interleave either.
qm::Mutex& logCriticalSection() {
  static qm::Mutex section;
  return section;
}
}  // namespace

std::shared_ptr<DebugLog> DebugLog::open(const std::string& path, int* error) {
  int fd = path.empty() ? -1 : ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) {
    if (error) *error = path.empty() ? ENOENT : errno;
    return nullptr;
  }
  return std::shared_ptr<DebugLog>(new DebugLog(path, fd));
}

DebugLog::~DebugLog() {
  if (fd_ >= 0) ::close(fd_);
}

std::string formatDebugLogLine(std::string_view message, std::time_t when) {
  std::tm local{};
  localtime_r(&when, &local);
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "%02d/%02d/%02d %02d:%02d:%02d: ", local.tm_mon + 1, local.tm_mday,
                local.tm_year % 100, local.tm_hour, local.tm_min, local.tm_sec);
  std::string line(stamp);
  line.append(message);
  line.push_back('\n');
  return line;
}

void DebugLog::WriteDebugLog(std::string_view message) {
  writeAt(message, std::time(nullptr));
}

void DebugLog::writeAt(std::string_view message, std::time_t when) {
  const std::string line = formatDebugLogLine(message, when);
  qm::MutexLock lock(logCriticalSection());
  (void)files::WriteAll(fd_, line);  // a line the disk does not take is lost; the log goes on
}

}  // namespace qm::component::object
