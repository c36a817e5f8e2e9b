// The event log: Win32-shaped event sources and reports that go to the system log (syslog, facility
// LOG_USER, the source name as ident). Not here: message tables; a report's strings are written as they
// are, joined, since there is no message file to insert them into.
#pragma once

#include "platform/base/wintypes.h"

#include <functional>
#include <string>
#include <vector>

// Event types.
constexpr WORD EVENTLOG_SUCCESS = 0x0000;
constexpr WORD EVENTLOG_ERROR_TYPE = 0x0001;
constexpr WORD EVENTLOG_WARNING_TYPE = 0x0002;
constexpr WORD EVENTLOG_INFORMATION_TYPE = 0x0004;
constexpr WORD EVENTLOG_AUDIT_SUCCESS = 0x0008;
constexpr WORD EVENTLOG_AUDIT_FAILURE = 0x0010;

// Source name -> handle; null (with the last error set) when the name is null or empty. The server
// name must be null, empty or "." (this computer); any other gives null with ERROR_INVALID_PARAMETER.
HANDLE RegisterEventSourceA(LPCSTR lpUNCServerName, LPCSTR lpSourceName);
BOOL DeregisterEventSource(HANDLE hEventLog);

// Writes one event. lpUserSid and the raw data are accepted and not written. FALSE with the last error
// ERROR_INVALID_HANDLE for a handle that RegisterEventSource did not give (or that was deregistered), and
// ERROR_INVALID_PARAMETER when wNumStrings is non-zero but lpStrings is null.
BOOL ReportEventA(HANDLE hEventLog, WORD wType, WORD wCategory, DWORD dwEventID, void* lpUserSid, WORD wNumStrings,
                  DWORD dwDataSize, LPCSTR* lpStrings, LPVOID lpRawData);

namespace qm::eventlog {

// One report as it goes to the system log.
struct Event {
  std::string source;
  WORD type = EVENTLOG_INFORMATION_TYPE;
  WORD category = 0;
  DWORD eventId = 0;
  std::vector<std::string> strings;
  int priority = 0;     // the syslog priority the type maps to (LOG_ERR, LOG_WARNING, ...)
  std::string message;  // the line written: "[category C, event E] " and the strings joined by "; "
};

// The syslog priority of an event type: ERROR -> LOG_ERR, WARNING and AUDIT_FAILURE -> LOG_WARNING,
// SUCCESS and AUDIT_SUCCESS -> LOG_NOTICE, INFORMATION and anything else -> LOG_INFO.
int priorityOf(WORD type);
// The line written for a report.
std::string formatMessage(WORD category, DWORD eventId, const std::vector<std::string>& strings);

// Where reports go. The default sink writes to syslog; a test installs its own to see the reports.
// setSink returns the sink it replaced (empty for the syslog sink); an empty function restores the
// syslog sink. Thread-safe. A sink runs outside the event log's locks and may be called from several
// threads at once; setSink waits until reports running in the sink it replaces have left it (except
// when called from inside a sink), so a test may destroy what its sink used once setSink returns.
using Sink = std::function<void(const Event&)>;
Sink setSink(Sink sink);

}  // namespace qm::eventlog
