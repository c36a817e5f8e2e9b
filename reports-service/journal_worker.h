// The worker that owns the database connection (STApartment) and the pool that hands hits to it
// (ThreadPool, always one apartment). A posted hit is written to the hit journal before it is
// answered; the worker reads the journal back and inserts the hits strictly in that order, in
// transactions of up to a few thousand rows that also record how far the journal is stored. A
// failed row is isolated and dropped, and a database that stops accepting rows is tried again about
// once a second while the hits wait in the journal. A second
// thread of the apartment, the splitter, turns the next batch into column values while the worker
// inserts the current one; batches pass from one to the other in order, one at a time.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/thread_annotations.h"
#include "reports-service/db_command.h"
#include "reports-service/hit_journal.h"
#include "reports-service/library_instance.h"
#include "reports-service/work_item.h"

namespace qm::reports {

inline constexpr std::uint32_t kApartmentTag = 28784;
inline constexpr std::uint32_t kThreadPoolTag = 77777;
inline constexpr std::size_t kBatchSize = 4096;
// A batch also ends at this many bytes of queries: the splitter and the worker hold up to three
// batches between them (being split, waiting, being inserted) beside the bounded queue.
inline constexpr std::size_t kBatchBytes = std::size_t{4} << 20;
// At a stop the worker goes on storing for this long at most (the batch in hand is finished even
// past it); every hit not stored by then stays in the journal for the next start, so a stop never
// waits for a backlog.
inline constexpr std::chrono::milliseconds kStopGrace{2000};
// How often a running copy looks for the journals of copies that have ended.
inline constexpr std::chrono::milliseconds kAbandonedLookEvery{2000};
// How often the worker makes sure that the journal's folder is still there.
inline constexpr std::chrono::milliseconds kFolderCheckEvery{250};

// A batch on its way from the splitter to the worker: the hits, their column values and the
// dialect the values were checked against.
struct SplitBatch {
  std::vector<std::unique_ptr<WorkItem>> items;
  std::vector<HitFields> fields;
  std::vector<char> built;  // 1 where fields holds a hit that can be stored and is not yet
  std::shared_ptr<const qm::reports::schema::Dialect> dialect;
  bool badCounted = false;  // the hits that cannot be stored have been counted as discards
};

// The pauses between attempts while the database takes no rows: the first, doubling up to the last.
// Hits wait in the journal meanwhile, so the last pause is short: storing resumes within about a
// second of the database coming back, while a database that stays away is tried about once a second
// (one connection and one row each time), which costs it next to nothing.
struct Backoff {
  std::chrono::milliseconds first{250};
  std::chrono::milliseconds last{1000};
};

class STApartment {
 public:
  // An empty journal folder is taken from the options (vrwsSpoolPath, else the log folder).
  explicit STApartment(JournalOptions journal = {}, Backoff backoff = {});
  ~STApartment();
  STApartment(const STApartment&) = delete;
  STApartment& operator=(const STApartment&) = delete;

  // Starts the worker and waits (at most 120 s) until it runs.
  bool Start();
  // Writes the hit to the journal for the worker; on false (the journal cannot be written) the
  // caller still owns it and counts the discard.
  bool PostItem(std::unique_ptr<WorkItem>& item);
  // Asks the worker to finish the batch in hand (storing more only within kStopGrace, and giving up
  // when the database is away) and waits; the rest stays in the journal.
  void Stop();
  bool Running() const { return running_.load(); }
  bool Connected() const { return connected_.load(); }
  std::uint64_t QueuedItems() const { return journal_.Backlog(); }
  const HitJournal& Journal() const { return journal_; }

 private:
  void ThreadProc();
  void RunMessageLoop();
  void SplitterProc();
  // Ends the splitter after an unexpected end of the worker: what it hands over is discarded.
  void StopSplitter();
  // Connects, creates the layout and (when checkRows) proves that rows can be written, retrying
  // with growing pauses; false when a stop was requested first.
  bool ConnectWithBackoff(bool firstConnection);
  enum class SaveOutcome { Stored, Stopped };
  // Stores the batch's hits, dropping only hits that are bad themselves; waits for a database that
  // takes no rows. Stopped when a stop was requested first: the hits still pending are left in it.
  SaveOutcome SaveBatch(SplitBatch& batch);
  // SaveBatch, with an exception taken as an outage of the database: the batch is tried again.
  SaveOutcome SaveBatchRetrying(SplitBatch& batch);
  // Commits the pending hits [from, to) of the batch in a transaction of their own.
  bool StoreRange(SplitBatch& batch, std::size_t from, std::size_t to);
  // Inside the transaction about to commit the batch's hits before `to`: records that the journal is
  // stored up to the last of them. False with the error kept.
  bool MarkStored(const SplitBatch& batch, std::size_t to, std::uint64_t& seq);
  // Commits the transaction with the journal's mark; the files it stores entirely are removed.
  // False where the embedded database's file was replaced meanwhile (committedToReplaced_ set):
  // the rows may have gone to the file no longer named, so the journal keeps them.
  bool CommitWithMark(const SplitBatch& batch, std::size_t to);
  // Places the journal's reader after the last record the database holds. False with the error kept.
  bool SeekJournal();
  // Where the embedded database's file was removed or replaced since the connection opened it: says
  // so in the log and returns true.
  bool DatabaseFileReplaced();
  // Tells the journal what the connected database says it is (CDBCommand::DatabaseId).
  void BindJournal();
  // Stores the hits an older version left in the spool file, before any new hit.
  void StoreSpool();
  // Stores the records of the journals whose copies of the service have ended and removes them.
  void StoreAbandoned();
  // A hit the journal could not take: reported once per episode of failures.
  void ReportJournalFailure(int error, HitType type);
  // Reports text unless the last report had the same key (one line per outage, not per retry).
  void ReportOnce(std::string& lastKey, const std::string& key, const std::string& text);

  std::uint32_t tag_ = kApartmentTag;
  Backoff backoff_;
  HitJournal journal_;
  std::atomic<bool> journalFailing_{false};
  std::atomic<std::uint64_t> journalDiscards_{0};  // in the current episode of failures
  std::string journalId_;                          // the worker's copy, read once connected
  HitJournal* replaying_ = nullptr;                // an abandoned journal being stored, else the own one
  std::string replayingId_;
  CDBCommand command_;
  std::thread thread_;
  std::atomic<bool> running_{false};
  std::atomic<bool> connected_{false};
  bool committedToReplaced_ = false;  // the worker's own: see CommitWithMark
  std::atomic<bool> stopping_{false};
  qm::Mutex startLock_;
  qm::CondVar startSignal_;
  bool started_ GUARDED_BY(startLock_) = false;
  bool finished_ GUARDED_BY(startLock_) = false;  // the worker thread has ended its work

  std::thread splitter_;
  qm::Mutex handoffLock_;
  qm::CondVar handoffChanged_;
  std::unique_ptr<SplitBatch> ready_ GUARDED_BY(handoffLock_);                // split, waiting for the worker
  std::vector<std::unique_ptr<SplitBatch>> spares_ GUARDED_BY(handoffLock_);  // done with, kept for their storage
  bool splitterDone_ GUARDED_BY(handoffLock_) = false;
  std::shared_ptr<const qm::reports::schema::Dialect> dialect_ GUARDED_BY(handoffLock_);  // the worker's current one
};

class ThreadPool {
 public:
  static ThreadPool& Instance();
  // Frees the pool when the library ends; its apartment must be destroyed first.
  static void ReleaseInstance();
  bool Create(JournalOptions journal = {}, Backoff backoff = {});
  // False when the hit was not taken; the caller counts the discard and frees it.
  bool QueueItem(std::unique_ptr<WorkItem>& item);
  bool Destroy();
  // For the debug and test tools: the apartment, if any.
  bool Connected() const;

 private:
  friend class LibraryInstance<ThreadPool>;
  ThreadPool() = default;
  std::uint32_t tag_ = kThreadPoolTag;
  mutable qm::SharedMutex lock_;
  std::unique_ptr<STApartment> apartment_ GUARDED_BY(lock_);
};

}  // namespace qm::reports
