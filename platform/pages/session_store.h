// In-memory sessions of the page engine: values by name for one visitor, found again through the
// session cookie, dropped after their idle timeout. One store per page engine, shared by its
// request threads. Not the Session page object (page_objects.cpp), which reads and writes through it.
#pragma once

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/base/thread_annotations.h"
#include "platform/com/com.h"

namespace qm::pages {

inline constexpr const char* kSessionCookieName = "QMSESSIONID";

// What session values may take, in bytes (texts count two bytes a character, each value and
// array element the size of a VARIANT, each entry its name and its place in the session's maps):
// in one session, and in all sessions of a store.
struct SessionLimits {
  std::size_t sessionBytes = 64u << 20;
  std::size_t totalBytes = 256u << 20;
};

// The bytes a session value takes (see SessionLimits).
std::size_t sessionValueBytes(const VARIANT& value);
// The bytes an entry named `key` (lower case) and `name` (as first written) takes beside its value:
// the names, a node in each of the two maps and one in the order list.
std::size_t sessionEntryBytes(const std::string& key, const std::string& name);

struct SessionRecord {
  SessionRecord() = default;
  ~SessionRecord();
  SessionRecord(const SessionRecord&) = delete;
  SessionRecord& operator=(const SessionRecord&) = delete;

  std::string id;
  qm::Mutex lock;
  std::map<std::string, com::Variant> values GUARDED_BY(lock);  // key: lower-case name
  // The names as first written, in the order the values were first set (Session.Contents keeps it).
  std::list<std::string> order GUARDED_BY(lock);
  std::map<std::string, std::list<std::string>::iterator> names GUARDED_BY(lock);  // lower-case name -> its place
  std::size_t bytes GUARDED_BY(lock) = 0;                                          // what `values` take
  SessionLimits limits;
  std::shared_ptr<std::atomic<std::size_t>> storeBytes;  // what all sessions of the store take
  std::atomic<LONG> timeoutMinutes{20};
  std::chrono::steady_clock::time_point lastUsed;
  std::atomic<bool> abandoned{false};
};

class SessionStore {
 public:
  using Clock = std::chrono::steady_clock;
  // At most maxSessions live at once: a new one beyond that ends the oldest first.
  explicit SessionStore(LONG defaultTimeoutMinutes = 20, std::function<Clock::time_point()> now = {},
                        std::size_t maxSessions = kDefaultMaxSessions, SessionLimits limits = {});
  static constexpr std::size_t kDefaultMaxSessions = 100000;

  // The live session with that id (touching it), or null when unknown, expired or abandoned.
  std::shared_ptr<SessionRecord> find(std::string_view id);
  // A new session with a fresh unguessable id.
  std::shared_ptr<SessionRecord> create();
  void abandon(const std::shared_ptr<SessionRecord>& session);
  // Drops sessions idle past their timeout (also done now and then by create()).
  void sweep();
  std::size_t size();
  // What the values of all live sessions take.
  std::size_t valueBytes() const { return *valueBytes_; }

 private:
  Clock::time_point now() const { return now_ ? now_() : Clock::now(); }
  bool expired(const SessionRecord& record, Clock::time_point at) const;

  LONG defaultTimeout_;
  std::function<Clock::time_point()> now_;
  qm::Mutex lock_;
  std::map<std::string, std::shared_ptr<SessionRecord>, std::less<>> sessions_ GUARDED_BY(lock_);
  std::size_t maxSessions_;
  std::deque<std::string> created_ GUARDED_BY(lock_);  // ids in the order they were made (some may be gone)
  SessionLimits limits_;
  std::shared_ptr<std::atomic<std::size_t>> valueBytes_ = std::make_shared<std::atomic<std::size_t>>(0);
  unsigned createdSinceSweep_ GUARDED_BY(lock_) = 0;
};

}  // namespace qm::pages
