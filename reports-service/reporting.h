// The service's two writers — the daily log file and the event log — and the small family of
// operations that turn an error into one log line counted against a hit type. Neither writer calls
// the other while holding its own lock, so they cannot deadlock, and a failure met while reporting
// a failure is dropped rather than reported again.
#pragma once

#include <cstdarg>
#include <atomic>
#include <cstdint>
#include <ctime>
#include <exception>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/base/thread_annotations.h"
#include "platform/base/wintypes.h"
#include "reports-service/hit_counters.h"
#include "reports-service/library_instance.h"

namespace qm::reports {

namespace win32 {

// A text and the Win32 error number that goes with it.
class CException : public std::exception {
 public:
  CException(std::string message, DWORD code);
  const char* what() const noexcept override { return text_.c_str(); }
  DWORD Code() const { return code_; }
  const std::string& Message() const { return message_; }

 private:
  std::string message_;
  DWORD code_;
  std::string text_;
};

// Raises CException with the printf-formatted text (at most 1024 characters) and the last error.
[[noreturn]] void ThrowWin32Error(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace win32

// The system's text for a Win32 error number; empty when there is none.
std::string SystemErrorText(DWORD code);
// The Win32 error number of a file error (errno).
DWORD Win32FromErrno(int error);

void LogMessage(std::string_view text);
void LogHitError(std::string_view text, HitType type);
void LogException(const std::exception& e, std::string_view context, HitType type);
void LogWin32Error(DWORD code, std::string_view context);

// Lines that outside requests can cause at any rate. Each kind is written at most a few times a
// minute; the counters count every occurrence all the same.
enum class OutsideLine { QueryEmpty, QueryTooLong, NoWorkToDo, BadHit, DroppedKey, QueueFull, Count };
// True when a line of this kind may be written now (also notes the occurrence).
bool OutsideLineAllowed(OutsideLine kind);
// Starts a fresh window for every kind (at service start).
void ResetOutsideLineLimits();
// LogHitError, with the line rate-limited by kind.
void LogOutsideError(OutsideLine kind, std::string_view text, HitType type = kNoHitType);

inline constexpr WORD kCategoryRequest = 1;
inline constexpr WORD kCategoryProcess = 2;
inline constexpr DWORD kEventId = 0x1000;

class EventLog {
 public:
  static EventLog& Instance();
  // Closes the source, if one was opened, without making the log.
  static void CloseInstance();
  static void ReleaseInstance();
  void ReportInformation(std::string_view text, WORD category, DWORD eventId = kEventId);
  void ReportError(std::string_view text, WORD category, DWORD eventId = kEventId);
  // How reports of too-long values go out: 0 not at all, 1 as information, other as errors.
  void SetTruncatedOption(int option) { truncatedOption_.store(option); }
  int TruncatedOption() const { return truncatedOption_.load(); }
  void Close();

 private:
  friend class LibraryInstance<EventLog>;
  EventLog() = default;
  void Report(WORD type, std::string_view text, WORD category, DWORD eventId, std::string_view failureText);
  qm::Mutex lock_;
  HANDLE source_ GUARDED_BY(lock_) = nullptr;
  std::atomic<int> truncatedOption_{0};
};

class LogFile {
 public:
  static LogFile& Instance();
  static void ReleaseInstance();
  // Sets the configured folder (may be empty) and the default folder used when the configured one
  // is missing or refuses the file. Forgets which failures were reported.
  void Configure(std::string configuredFolder, std::string defaultFolder);
  void WriteLine(std::string_view text);
  // The file a line written now would go to first.
  std::string CurrentFileName() const;
  // For the status page: the folder the logs go to, and, when the configured folder cannot take
  // them (missing, or not writable by this process), that folder and why.
  std::string FolderReport() const;

 private:
  friend class LibraryInstance<LogFile>;
  LogFile() = default;
  void ConfigureDefaultOnce();

  mutable qm::Mutex lock_;
  std::atomic<bool> configured_{false};
  std::string folder_ GUARDED_BY(lock_);
  std::string defaultFolder_ GUARDED_BY(lock_);
  bool configuredDeniedReported_ GUARDED_BY(lock_) = false;
  bool defaultDeniedReported_ GUARDED_BY(lock_) = false;
};

// The name of the day's file in folder: folder + "/vnrMMDD.log".
std::string DailyLogFileName(std::string_view folder, const std::tm& local);

}  // namespace qm::reports
