// Event sources and reports: type-to-priority mapping, the written line, handle errors, and many
// threads reporting at once through a test sink.
#include "platform/eventlog/eventlog.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <syslog.h>
#include <thread>

namespace {

// Collects reports while installed; puts the syslog sink back when it goes.
class CapturedEvents {
 public:
  CapturedEvents() {
    qm::eventlog::setSink([this](const qm::eventlog::Event& event) {
      std::lock_guard lock(mutex_);
      events_.push_back(event);
    });
  }
  ~CapturedEvents() { qm::eventlog::setSink({}); }
  std::vector<qm::eventlog::Event> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }

 private:
  std::mutex mutex_;
  std::vector<qm::eventlog::Event> events_;
};

TEST(EventLog, ReportsCarryTypeCategoryIdAndJoinedStrings) {
  struct Case {
    const char* name;
    WORD type;
    int priority;
    std::vector<const char*> strings;
    const char* message;
  };
  const Case cases[] = {
      {"error, one string",
       EVENTLOG_ERROR_TYPE,
       LOG_ERR,
       {"Unable to open registry key"},
       "[category 1, event 4096] Unable to open registry key"},
      {"warning, two strings",
       EVENTLOG_WARNING_TYPE,
       LOG_WARNING,
       {"first", "second"},
       "[category 1, event 4096] first; second"},
      {"information, no strings", EVENTLOG_INFORMATION_TYPE, LOG_INFO, {}, "[category 1, event 4096] "},
      {"success", EVENTLOG_SUCCESS, LOG_NOTICE, {"ok"}, "[category 1, event 4096] ok"},
      {"audit failure", EVENTLOG_AUDIT_FAILURE, LOG_WARNING, {"x"}, "[category 1, event 4096] x"},
      {"audit success", EVENTLOG_AUDIT_SUCCESS, LOG_NOTICE, {"x"}, "[category 1, event 4096] x"},
      {"unknown type is information", 0x40, LOG_INFO, {"x"}, "[category 1, event 4096] x"},
  };
  HANDLE source = RegisterEventSourceA(nullptr, "Vantora Reports Web Service");
  ASSERT_NE(source, nullptr);
  for (const Case& c : cases) {
    CapturedEvents captured;
    std::vector<LPCSTR> strings(c.strings.begin(), c.strings.end());
    ASSERT_TRUE(ReportEventA(source, c.type, 1, 0x1000, nullptr, static_cast<WORD>(strings.size()), 0,
                             strings.empty() ? nullptr : strings.data(), nullptr))
        << c.name;
    std::vector<qm::eventlog::Event> events = captured.events();
    ASSERT_EQ(events.size(), 1u) << c.name;
    EXPECT_EQ(events[0].source, "Vantora Reports Web Service") << c.name;
    EXPECT_EQ(events[0].type, c.type) << c.name;
    EXPECT_EQ(events[0].priority, c.priority) << c.name;
    EXPECT_EQ(events[0].category, 1) << c.name;
    EXPECT_EQ(events[0].eventId, 0x1000u) << c.name;
    EXPECT_EQ(events[0].strings.size(), c.strings.size()) << c.name;
    EXPECT_EQ(events[0].message, c.message) << c.name;
  }
  EXPECT_TRUE(DeregisterEventSource(source));
}

TEST(EventLog, BadArgumentsFailWithTheWindowsErrors) {
  struct Case {
    const char* name;
    const char* server;
    const char* source;
  };
  const Case refused[] = {
      {"no source name", nullptr, nullptr},
      {"empty source name", nullptr, ""},
      {"remote computer", "\\\\elsewhere", "TMQ"},
  };
  for (const Case& c : refused) {
    SetLastError(0);
    EXPECT_EQ(RegisterEventSourceA(c.server, c.source), nullptr) << c.name;
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER)) << c.name;
  }
  for (const char* local : {"", ".", "\\\\."}) {
    HANDLE source = RegisterEventSourceA(local, "TMQ");
    EXPECT_NE(source, nullptr) << "server name \"" << local << "\" is this computer";
    DeregisterEventSource(source);
  }

  HANDLE source = RegisterEventSourceA(nullptr, "TMQ");
  ASSERT_NE(source, nullptr);
  SetLastError(0);
  EXPECT_FALSE(ReportEventA(source, EVENTLOG_ERROR_TYPE, 0, 1, nullptr, 2, 0, nullptr, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  ASSERT_TRUE(DeregisterEventSource(source));

  LPCSTR text = "after deregistration";
  SetLastError(0);
  EXPECT_FALSE(ReportEventA(source, EVENTLOG_ERROR_TYPE, 0, 1, nullptr, 1, 0, &text, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  EXPECT_FALSE(DeregisterEventSource(source));
  EXPECT_FALSE(ReportEventA(nullptr, EVENTLOG_ERROR_TYPE, 0, 1, nullptr, 1, 0, &text, nullptr));
}

TEST(EventLog, TheSyslogSinkAcceptsReports) {
  // syslog output cannot be read back here; this runs the default path end to end.
  HANDLE source = RegisterEventSourceA(nullptr, "qm eventlog test");
  ASSERT_NE(source, nullptr);
  LPCSTR text = "event log self-test";
  EXPECT_TRUE(ReportEventA(source, EVENTLOG_INFORMATION_TYPE, 0, 1, nullptr, 1, 0, &text, nullptr));
  EXPECT_TRUE(DeregisterEventSource(source));
}

TEST(EventLog, ASinkMayReplaceItselfWhileReporting) {
  int calls = 0;
  qm::eventlog::setSink([&](const qm::eventlog::Event&) {
    ++calls;
    qm::eventlog::setSink({});  // must not wait for its own report
  });
  HANDLE source = RegisterEventSourceA(nullptr, "TMQ");
  LPCSTR text = "once";
  EXPECT_TRUE(ReportEventA(source, EVENTLOG_INFORMATION_TYPE, 0, 1, nullptr, 1, 0, &text, nullptr));
  EXPECT_TRUE(ReportEventA(source, EVENTLOG_INFORMATION_TYPE, 0, 1, nullptr, 1, 0, &text, nullptr));
  EXPECT_EQ(calls, 1) << "the second report went to syslog";
  DeregisterEventSource(source);
}

TEST(EventLog, ThreadsReportAndRegisterAtOnce) {
  CapturedEvents captured;
  constexpr int kThreads = 8;
  constexpr int kReports = 200;
  HANDLE shared = RegisterEventSourceA(nullptr, "shared source");
  ASSERT_NE(shared, nullptr);
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      std::string name = "source " + std::to_string(t);
      for (int i = 0; i < kReports; ++i) {
        HANDLE own = RegisterEventSourceA(nullptr, name.c_str());
        std::string text = std::to_string(t) + ":" + std::to_string(i);
        LPCSTR strings[] = {text.c_str()};
        if (!ReportEventA(own, EVENTLOG_WARNING_TYPE, 2, 7, nullptr, 1, 0, strings, nullptr)) ++failures;
        if (!ReportEventA(shared, EVENTLOG_ERROR_TYPE, 1, 7, nullptr, 1, 0, strings, nullptr)) ++failures;
        if (!DeregisterEventSource(own)) ++failures;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(captured.events().size(), static_cast<std::size_t>(2 * kThreads * kReports));
  EXPECT_TRUE(DeregisterEventSource(shared));
}

}  // namespace
