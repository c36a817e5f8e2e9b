// Log file, event log, error lines and the rate limit on lines that outside requests cause.
#include "reports-service/reporting.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <iterator>
#include <system_error>
#include <tuple>

#include "platform/base/file_write.h"
#include "platform/base/thread_annotations.h"
#include "platform/eventlog/eventlog.h"
#include "reports-service/buffer.h"
#include "reports-service/messages.h"
#include "reports-service/options.h"

namespace qm::reports {

namespace {

// Set while this thread reports one writer's failure through the other; a failure met meanwhile is
// dropped instead of being reported again (no ping-pong, no recursion).
thread_local bool t_crossReporting = false;

// Guard for one cross report. The outermost guard on a thread finds the flag clear, becomes active
// and clears it again at its end. A nested guard is inactive and leaves the flag alone; if it
// cleared the flag, the outer report would lose its protection halfway.
struct CrossReport {
  bool active;
  CrossReport() : active(!t_crossReporting) { t_crossReporting = true; }
  ~CrossReport() {
    if (active) t_crossReporting = false;
  }
};

// Replaces the first %s by plain text search, so percent signs in the argument are not taken as
// formats. A pattern without %s comes back unchanged.
std::string Format(std::string_view pattern, std::string_view arg) {
  std::string out(pattern);
  std::size_t at = out.find("%s");
  if (at != std::string::npos) out.replace(at, 2, arg);
  return out;
}

// Joins context and reason with a colon. An unlisted code such as 9999 gives "context: [Win32]
// Error number: 9999".
std::string WithSystemText(std::string_view context, DWORD code) {
  std::string text(context);
  text += ": ";
  std::string system = SystemErrorText(code);
  if (system.empty()) {
    text += text::kWin32ErrorNumber;
    text += std::to_string(code);
  } else {
    text += system;
  }
  return text;
}

// At most kBurst lines of a kind per minute.
class RateLimiter {
 public:
  static constexpr unsigned kBurst = 5;

  // Returns true when the line may be written; suppressed tells how many were held back before it.
  bool Allow(OutsideLine kind, unsigned& suppressed) {
    qm::MutexLock guard(lock_);
    Slot& s = slots_[static_cast<int>(kind)];
    auto now = std::chrono::steady_clock::now();
    // The window is fixed, not sliding: it starts with the first line after the old one has run
    // out. The suppressed count is left alone here, since it still has to be handed over.
    if (now - s.windowStart >= std::chrono::minutes(1)) {
      s.windowStart = now;
      s.written = 0;
    }
    if (s.written < kBurst) {
      ++s.written;
      // The first line allowed after a pause carries the count away. With 12 lines in one minute,
      // 5 are written and 7 held back; the first line of the next window gets suppressed = 7, and
      // the count starts again at 0.
      suppressed = s.suppressed;
      s.suppressed = 0;
      return true;
    }
    ++s.suppressed;
    return false;
  }

  // Drops the counts not yet reported along with the windows.
  void Reset() {
    qm::MutexLock guard(lock_);
    for (Slot& s : slots_) s = Slot{};
  }

 private:
  struct Slot {
    std::chrono::steady_clock::time_point windowStart{};
    unsigned written = 0;
    unsigned suppressed = 0;
  };
  qm::Mutex lock_;
  // Indexed by the value of OutsideLine, with Count as the size, so a new kind placed before Count
  // gets its slot by itself.
  Slot slots_[static_cast<int>(OutsideLine::Count)] GUARDED_BY(lock_);
};

RateLimiter& Limiter() {
  static RateLimiter limiter;
  return limiter;
}

}  // namespace

namespace win32 {

// Keeps message and code apart and also joins them. Code ERROR_FILE_NOT_FOUND turns "Unable to
// read 'vrwsServer' registry value" into that text followed by ": The system cannot find the file
// specified."
CException::CException(std::string message, DWORD code) : message_(std::move(message)), code_(code) {
  text_ = WithSystemText(message_, code_);
}

void ThrowWin32Error(const char* format, ...) {
  // Read before anything else, because formatting could change the last error. The formatted text
  // is cut at 1024 characters.
  DWORD code = GetLastError();
  char text[1025];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  throw CException(text, code);
}

}  // namespace win32

// An empty result means that the code has no text here; WithSystemText then prints the number. A
// code that Win32FromErrno returns needs its case here to be shown in words.
std::string SystemErrorText(DWORD code) {
  switch (code) {
    case 0:
      return "The operation completed successfully.";
    case ERROR_FILE_NOT_FOUND:
      return "The system cannot find the file specified.";
    case ERROR_PATH_NOT_FOUND:
      return "The system cannot find the path specified.";
    case ERROR_ACCESS_DENIED:
      return "Access is denied.";
    case ERROR_INVALID_HANDLE:
      return "The handle is invalid.";
    case ERROR_NOT_ENOUGH_MEMORY:
      return "Not enough memory resources are available to process this command.";
    case ERROR_INVALID_PARAMETER:
      return "The parameter is incorrect.";
    case ERROR_MORE_DATA:
      return "More data is available.";
    case 19:
      return "The media is write protected.";
    case 32:
      return "The process cannot access the file because it is being used by another process.";
    case 112:
      return "There is not enough space on the disk.";
    case 1117:
      return "The request could not be performed because of an I/O device error.";
    case static_cast<DWORD>(WSAECONNRESET):
      return "An existing connection was forcibly closed by the remote host.";
    case static_cast<DWORD>(WSAENOTSOCK):
      return "An operation was attempted on something that is not a socket.";
    default:
      return {};
  }
}

// Translates errno values so that file errors get the same wording as registry and event log
// errors. Several errno values share one code: a directory in place of the file (EISDIR) reads as
// "Access is denied."
DWORD Win32FromErrno(int error) {
  switch (error) {
    case 0:
      return 0;
    case ENOENT:
      return ERROR_FILE_NOT_FOUND;
    case ENOTDIR:
    case ENAMETOOLONG:
      return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EISDIR:
      return ERROR_ACCESS_DENIED;
    case EROFS:
      return 19;
    case EBUSY:
    case ETXTBSY:
      return 32;
    case ENOSPC:
    case EDQUOT:
      return 112;
    case EIO:
      return 1117;
    case ENOMEM:
      return ERROR_NOT_ENOUGH_MEMORY;
    default:
      // The high bit keeps an errno from being taken for the Win32 code of the same number.
      // EMFILE, 24 on Linux, becomes 0x20000018 and is shown as 536870936.
      return 0x20000000u | static_cast<DWORD>(error);  // no Win32 twin: shown as its number
  }
}

// tm_mon counts from 0, hence the + 1: 7 March gives "/vnr0307.log". The name holds no year, so a
// file still there from the same date of an earlier year is appended to.
std::string DailyLogFileName(std::string_view folder, const std::tm& local) {
  char name[24];
  std::snprintf(name, sizeof name, "/vnr%02d%02d.log", local.tm_mon + 1, local.tm_mday);
  return std::string(folder) + name;
}

// ---- Log file --------------------------------------------------------------------------------

namespace {
// Freed by TerminateExtension, not by a destructor: lines may come from exit paths.
constinit LibraryInstance<LogFile> g_logFile;
// constinit has the holder ready before any dynamic initializer runs, so an early report does not
// depend on the order in which globals are set up.
constinit LibraryInstance<EventLog> g_eventLog;
}  // namespace

LogFile& LogFile::Instance() {
  return g_logFile.Get();
}

// References obtained from Instance() are dead after this; the next Instance() call makes a new,
// unconfigured object.
void LogFile::ReleaseInstance() {
  g_logFile.Release();
}

// Trailing separators are removed from the configured folder, but a lone "/" stays. Clearing the
// two flags lets a denied folder be reported anew after each configuration, and setting
// configured_ keeps ConfigureDefaultOnce from replacing these folders.
void LogFile::Configure(std::string configuredFolder, std::string defaultFolder) {
  while (configuredFolder.size() > 1 && (configuredFolder.back() == '/' || configuredFolder.back() == '\\')) {
    configuredFolder.pop_back();
  }
  qm::MutexLock guard(lock_);
  folder_ = std::move(configuredFolder);
  defaultFolder_ = std::move(defaultFolder);
  configuredDeniedReported_ = defaultDeniedReported_ = false;
  configured_.store(true);
}

// A line written before the service started (or after a failed start) goes to the installation
// directory's logs folder. Reading that directory may itself log, so a nested call takes the
// library's own folder.
void LogFile::ConfigureDefaultOnce() {
  if (configured_.load()) return;
  static thread_local bool t_configuring = false;
  std::string folder;
  if (t_configuring) {
    folder = LibraryDirectory() + "/logs";
  } else {
    t_configuring = true;
    // Runs before lock_ is taken, since a line logged from inside it takes lock_ itself. Such a
    // nested line also completes the configuration with the library's folder; the outer call then
    // finds configured_ set and drops the folder it has read.
    folder = InstallationDirectory() + "/logs";
    t_configuring = false;
  }
  qm::MutexLock guard(lock_);
  // Checked again under the lock, because Configure may have run since the first check, and its
  // default folder would be overwritten.
  if (configured_.load()) return;
  defaultFolder_ = std::move(folder);
  configured_.store(true);
}

// Gives the path in the preferred folder without testing it. When that folder cannot be used,
// WriteLine writes to the default folder instead.
std::string LogFile::CurrentFileName() const {
  const_cast<LogFile*>(this)->ConfigureDefaultOnce();
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  qm::MutexLock guard(lock_);
  return DailyLogFileName(folder_.empty() ? defaultFolder_ : folder_, local);
}

// Copies both folders under the lock and examines the configured one after releasing it, so a slow
// file system does not hold up writers. The folder has to exist, be a directory and allow both
// writing and searching.
std::string LogFile::FolderReport() const {
  const_cast<LogFile*>(this)->ConfigureDefaultOnce();
  std::string configured, fallback;
  {
    qm::MutexLock guard(lock_);
    configured = folder_;
    fallback = defaultFolder_;
  }
  if (configured.empty()) return std::string(text::kLogFolderInUse) + fallback + std::string(text::kLogFolderDefault);
  struct stat st {};
  int error = 0;
  if (::stat(configured.c_str(), &st) != 0)
    error = errno;
  else if (!S_ISDIR(st.st_mode))
    error = ENOTDIR;
  else if (::access(configured.c_str(), W_OK | X_OK) != 0)
    error = errno;
  if (error == 0) return std::string(text::kLogFolderInUse) + configured;
  return std::string(text::kLogFolderUnusable) + configured + std::string(text::kLogFolderUnusableWhy) +
         std::error_code(error, std::generic_category()).message() + std::string(text::kLogFolderFallback) + fallback +
         ".";
}

// Opens, writes and closes the file for each line. No descriptor lives on between calls, so the
// change of day or a removed file needs no handling of its own.
void LogFile::WriteLine(std::string_view text) {
  ConfigureDefaultOnce();
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  Buffer<1024> prefix;
  prefix.AppendTime(local);
  prefix.Append(", ");
  prefix.AppendUnsigned(static_cast<unsigned long long>(::getpid()));
  prefix.Append(", ");
  prefix.AppendUnsigned(static_cast<unsigned long long>(::syscall(SYS_gettid)));
  prefix.Append(", ");

  std::string failure;  // reported to the event log once the lock is released
  {
    qm::MutexLock guard(lock_);
    auto openIn = [&](const std::string& folder, bool& created, int& error) {
      std::string name = DailyLogFileName(folder, local);
      // O_EXCL tells whether this call made the file. Among several threads or processes just one
      // succeeds, and that one writes the header lines; the others get EEXIST and open the
      // existing file to append.
      int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_CLOEXEC, 0644);
      created = fd >= 0;
      if (fd < 0 && errno == EEXIST) fd = ::open(name.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
      error = fd < 0 ? errno : 0;
      return std::pair{fd, name};
    };
    bool created = false;
    int error = 0;
    int fd = -1;
    std::string name;
    if (!folder_.empty()) {
      std::tie(fd, name) = openIn(folder_, created, error);
      // A denied folder is reported once until the next Configure, while other errors are reported
      // each time. Otherwise a wrong permission would put an event in the event log for each line.
      if (fd < 0 && !(error == EACCES && configuredDeniedReported_)) {
        failure = WithSystemText(Format(text::kLogOpenConfigured, name), Win32FromErrno(error));
        configuredDeniedReported_ = configuredDeniedReported_ || error == EACCES;
      }
    }
    // Reached with no folder configured or after the configured one failed. The result of mkdir is
    // not checked, since the folder usually exists and the open that follows shows whether it can
    // be used.
    if (fd < 0) {
      ::mkdir(defaultFolder_.c_str(), 0755);
      std::tie(fd, name) = openIn(defaultFolder_, created, error);
      if (fd < 0) {
        if (!(error == EACCES && defaultDeniedReported_)) {
          if (!failure.empty()) failure += "\r\n";
          failure += WithSystemText(Format(text::kLogOpenDefault, name), Win32FromErrno(error));
          defaultDeniedReported_ = defaultDeniedReported_ || error == EACCES;
        }
      }
    }
    if (fd >= 0) {
      std::string line;
      line.reserve(text::kLogHeader1.size() * 2 + prefix.size() + text.size() + 2);
      if (created) {
        line += text::kLogHeader1;
        line += text::kLogHeader2;
      }
      line += prefix.view();
      line += text;
      line += "\r\n";
      // Header, prefix and text are handed over as one string, so that with O_APPEND lines of
      // other processes are unlikely to land in between.
      if (const int writeError = files::WriteAll(fd, line); writeError != 0) {
        failure = WithSystemText(text::kLogWriteFailed, Win32FromErrno(writeError));
      }
      // Closing can bring up a write error that was delayed. It is reported when nothing else has
      // failed before.
      if (::close(fd) != 0 && failure.empty()) {
        failure = WithSystemText(text::kLogCloseFailed, Win32FromErrno(errno));
      }
    }
  }
  // Done without lock_, because the event log may report its own failure through WriteLine. The
  // guard drops a failure that is met while already reporting another.
  if (!failure.empty()) {
    CrossReport cross;
    if (cross.active) EventLog::Instance().ReportError(failure, kCategoryRequest);
  }
}

// ---- Event log -------------------------------------------------------------------------------

EventLog& EventLog::Instance() {
  return g_eventLog.Get();
}

// Peek avoids making an event log just to close it.
void EventLog::CloseInstance() {
  if (EventLog* log = g_eventLog.Peek()) log->Close();
}

// Closing may log a line through LogFile. The event log therefore has to be released before the
// log file; the other way round, that line would make a new LogFile after its release.
void EventLog::ReleaseInstance() {
  CloseInstance();
  g_eventLog.Release();
}

// The source is registered at the first report and kept until Close. If registering fails, source_
// stays null and the next report tries again.
void EventLog::Report(WORD type, std::string_view text, WORD category, DWORD eventId, std::string_view failureText) {
  bool failed = false;
  {
    qm::MutexLock guard(lock_);
    if (!source_) {
      std::string name(text::kServiceName);
      source_ = RegisterEventSourceA(nullptr, name.c_str());
    }
    if (source_) {
      // Copied because ReportEventA needs a terminated string, which a string_view does not
      // promise.
      std::string line(text);
      LPCSTR strings[] = {line.c_str()};
      failed = !ReportEventA(source_, type, category, eventId, nullptr, 1, 0, strings, nullptr);
    }
  }
  // Outside the lock, since writing the line may lead back to the event log.
  if (failed) {
    CrossReport cross;
    if (cross.active) LogMessage(failureText);
  }
}

void EventLog::ReportInformation(std::string_view text, WORD category, DWORD eventId) {
  Report(EVENTLOG_INFORMATION_TYPE, text, category, eventId, text::kEventInfoFailed);
}

void EventLog::ReportError(std::string_view text, WORD category, DWORD eventId) {
  WORD type = EVENTLOG_ERROR_TYPE;
  // Texts about data too long for a column follow truncatedOption_: 0 drops the event, 1 lowers it
  // to information, and other values leave it an error.
  if (text.find("truncated") != std::string_view::npos || text.find("field is too small") != std::string_view::npos) {
    int option = truncatedOption_.load();
    if (option == 0) return;
    if (option == 1) type = EVENTLOG_INFORMATION_TYPE;
  }
  Report(type, text, category, eventId, text::kEventErrorFailed);
}

void EventLog::Close() {
  bool failed = false;
  {
    qm::MutexLock guard(lock_);
    if (source_) failed = !DeregisterEventSource(source_);
    // Cleared even when the call failed, so the old handle is not used again and a later report
    // registers a new one.
    source_ = nullptr;
  }
  if (failed) {
    CrossReport cross;
    if (cross.active) LogMessage(text::kEventCloseFailed);
  }
}

// ---- Error lines -----------------------------------------------------------------------------

void LogMessage(std::string_view text) {
  LogFile::Instance().WriteLine(text);
}

// Counts the error before writing, so the statistics include it even if the line cannot be
// written.
void LogHitError(std::string_view text, HitType type) {
  HitCounters::Add(Counters().errors, type);
  LogMessage(text);
}

void LogException(const std::exception& e, std::string_view context, HitType type) {
  std::string text(context);
  text += ": ";
  text += e.what();
  LogHitError(text, type);
}

void LogWin32Error(DWORD code, std::string_view context) {
  LogHitError(WithSystemText(context, code), kNoHitType);
}

// Each call that returns true uses up one of the kind's five lines, so ask once per line. The
// summary of held-back lines is written first, ahead of the caller's line, and through LogMessage,
// so it is not counted as an error.
bool OutsideLineAllowed(OutsideLine kind) {
  unsigned suppressed = 0;
  bool allowed = Limiter().Allow(kind, suppressed);
  if (allowed && suppressed > 0) {
    static constexpr std::string_view kKindText[] = {text::kQueryEmpty,      text::kQueryTooLong,
                                                     text::kNoWorkToDo,      text::kUnableToCreateSql,
                                                     text::kDroppedKeysHead, text::kApartmentNotRunning};
    // Checks the number of texts but not their order, which has to follow the enumerators of
    // OutsideLine.
    static_assert(std::size(kKindText) == static_cast<std::size_t>(OutsideLine::Count));
    // Enough for the format with a ten-digit count: 56 characters and the terminator.
    char head[96];
    std::snprintf(head, sizeof head, text::kRepeated, suppressed);
    LogMessage(head + std::string(kKindText[static_cast<int>(kind)]));
  }
  return allowed;
}

void ResetOutsideLineLimits() {
  Limiter().Reset();
}

void LogOutsideError(OutsideLine kind, std::string_view text, HitType type) {
  if (OutsideLineAllowed(kind)) {
    LogHitError(text, type);
  } else {
    // A held-back line still counts, so the error statistics stay complete while the log is
    // limited.
    HitCounters::Add(Counters().errors, type);
  }
}

// Made on the first call; the language guarantees that threads calling at the same time get one
// object.
HitCounters& Counters() {
  static HitCounters counters;
  return counters;
}

}  // namespace qm::reports
