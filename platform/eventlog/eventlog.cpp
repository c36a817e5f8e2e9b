// Event sources and reports over syslog (facility LOG_USER, the source name as ident), with a
// replaceable sink so tests can see what would be logged.
#include "platform/eventlog/eventlog.h"

#include "platform/base/thread_annotations.h"

#include <memory>
#include <mutex>
#include <set>
#include <string_view>
#include <unordered_set>

#include <syslog.h>

namespace {

struct EventSource {
  std::string name;
  const char* ident;  // interned; openlog keeps the pointer
};

// An installed sink and the number of reports running in it, so that replacing it can wait for them.
struct InstalledSink {
  qm::eventlog::Sink function;
  int running = 0;
};

struct EventLogState {
  qm::Mutex mutex;  // guards everything below
  qm::CondVar sinkIdle;
  std::unordered_set<EventSource*> sources GUARDED_BY(mutex);
  // Never shrinks: syslog may hold a pointer into it at any time.
  std::set<std::string> idents GUARDED_BY(mutex);
  std::shared_ptr<InstalledSink> sink GUARDED_BY(mutex);
  qm::Mutex syslogMutex;  // keeps each openlog/syslog pair together
};

thread_local bool t_inSink = false;

// Never destroyed, so that reports from static destructors still work.
EventLogState& state() {
  static EventLogState* instance = new EventLogState;
  return *instance;
}

void writeToSyslog(const char* ident, const qm::eventlog::Event& event) {
  EventLogState& s = state();
  qm::MutexLock lock(s.syslogMutex);
  ::openlog(ident, LOG_PID, LOG_USER);
  ::syslog(LOG_USER | event.priority, "%s", event.message.c_str());
}

bool isLocalComputer(LPCSTR server) {
  if (!server) return true;
  std::string_view name(server);
  while (!name.empty() && name.front() == '\\') name.remove_prefix(1);
  return name.empty() || name == ".";
}

}  // namespace

HANDLE RegisterEventSourceA(LPCSTR lpUNCServerName, LPCSTR lpSourceName) {
  if (!lpSourceName || !*lpSourceName || !isLocalComputer(lpUNCServerName)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  EventLogState& s = state();
  qm::MutexLock lock(s.mutex);
  const char* ident = s.idents.emplace(lpSourceName).first->c_str();
  auto* source = new EventSource{lpSourceName, ident};
  s.sources.insert(source);
  return source;
}

BOOL DeregisterEventSource(HANDLE hEventLog) {
  auto* source = static_cast<EventSource*>(hEventLog);
  {
    EventLogState& s = state();
    qm::MutexLock lock(s.mutex);
    if (!source || s.sources.erase(source) == 0) {
      SetLastError(ERROR_INVALID_HANDLE);
      return FALSE;
    }
  }
  delete source;
  return TRUE;
}

BOOL ReportEventA(HANDLE hEventLog, WORD wType, WORD wCategory, DWORD dwEventID, void* lpUserSid, WORD wNumStrings,
                  DWORD dwDataSize, LPCSTR* lpStrings, LPVOID lpRawData) {
  if (wNumStrings != 0 && !lpStrings) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  qm::eventlog::Event event;
  event.type = wType;
  event.category = wCategory;
  event.eventId = dwEventID;
  for (WORD i = 0; i < wNumStrings; ++i) event.strings.emplace_back(lpStrings[i] ? lpStrings[i] : "");
  event.priority = qm::eventlog::priorityOf(wType);
  event.message = qm::eventlog::formatMessage(wCategory, dwEventID, event.strings);

  EventLogState& s = state();
  std::shared_ptr<InstalledSink> sink;
  const char* ident = nullptr;
  {
    qm::MutexLock lock(s.mutex);
    auto* source = static_cast<EventSource*>(hEventLog);
    if (!source || !s.sources.contains(source)) {
      SetLastError(ERROR_INVALID_HANDLE);
      return FALSE;
    }
    event.source = source->name;
    ident = source->ident;
    sink = s.sink;
    if (sink) ++sink->running;
  }
  if (!sink) {
    writeToSyslog(ident, event);
    return TRUE;
  }
  bool nested = t_inSink;
  t_inSink = true;
  sink->function(event);
  t_inSink = nested;
  {
    qm::MutexLock lock(s.mutex);
    --sink->running;
  }
  s.sinkIdle.NotifyAll();
  return TRUE;
}

namespace qm::eventlog {

int priorityOf(WORD type) {
  switch (type) {
    case EVENTLOG_ERROR_TYPE:
      return LOG_ERR;
    case EVENTLOG_WARNING_TYPE:
    case EVENTLOG_AUDIT_FAILURE:
      return LOG_WARNING;
    case EVENTLOG_SUCCESS:
    case EVENTLOG_AUDIT_SUCCESS:
      return LOG_NOTICE;
    default:
      return LOG_INFO;
  }
}

std::string formatMessage(WORD category, DWORD eventId, const std::vector<std::string>& strings) {
  std::string message = "[category " + std::to_string(category) + ", event " + std::to_string(eventId) + "] ";
  for (std::size_t i = 0; i < strings.size(); ++i) {
    if (i) message += "; ";
    message += strings[i];
  }
  return message;
}

Sink setSink(Sink sink) {
  EventLogState& s = state();
  qm::MutexLock lock(s.mutex);
  std::shared_ptr<InstalledSink> previous = std::move(s.sink);
  if (sink) s.sink = std::make_shared<InstalledSink>(InstalledSink{std::move(sink), 0});
  if (!previous) return {};
  // A sink that replaces itself cannot wait for its own report to end.
  if (!t_inSink) s.sinkIdle.Wait(s.mutex, [&] { return previous->running == 0; });
  return previous->function;  // a copy: the sink may be running this very call
}

}  // namespace qm::eventlog
