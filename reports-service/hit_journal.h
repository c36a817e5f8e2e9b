// The journal of answered hits: every hit is appended to a file (in the page cache, no sync per hit)
// before its answer goes out, so a crash of the process loses none, and the worker reads its hits
// back from the journal in order. The database records, in the same transaction as the rows, the
// number of the last record stored (CDBCommand::MarkJournalStored), so a restart replays exactly the
// records not yet stored. What a power loss can lose is bounded by the sync interval.
// Not for the hits' column values: the journal keeps the query text as it came.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/base/thread_annotations.h"
#include "reports-service/work_item.h"

namespace qm::reports {

// Each copy of the service that runs (one per site that maps it, one per process) writes a journal
// of its own: a folder "vnrjournal.<id>" in the journal folder, held (flock on kJournalOwnerFile) by
// the copy that writes it. A copy that starts takes a folder no copy holds, or makes a new one; the
// other folders no copy holds (their copies ended) are replayed by a running copy and removed.
inline constexpr std::string_view kJournalFolderPrefix = "vnrjournal.";
inline constexpr std::string_view kJournalOwnerFile = "owner.lock";
inline constexpr std::string_view kJournalMarkFile = "stored";
// The database a journal folder's records are for (a digest of its identity, JournalOptions::database):
// a copy of the service whose database is another never takes the folder, neither to write nor to
// store its records. A folder without the file (an earlier version's) goes to the first copy.
inline constexpr std::string_view kJournalDatabaseFile = "database";
// In the log folder: the folders journals' folders were made in (one a line), looked at again at
// every start, so that a journal folder changed between a stop and a start strands no hit.
inline constexpr std::string_view kJournalFoldersList = "vnrjournals.list";
// The record files: their suffix is the journal's own, so that no rule for the log folder's "*.log"
// files (rotation, clean-up) touches hits not yet stored.
inline constexpr std::string_view kJournalPrefix = "vnrjournal-";
inline constexpr std::string_view kJournalSuffix = ".hits";
// The one journal an earlier version kept in the journal folder itself: moved into a folder of its
// own (same id) at the first start, then replayed like any other.
inline constexpr std::string_view kOldJournalIdFile = "vnrjournal.id";
inline constexpr std::string_view kOldJournalMarkFile = "vnrjournal.stored";
inline constexpr std::string_view kOldJournalOwnerFile = "vnrjournal.lock";
inline constexpr std::string_view kOldJournalSuffix = ".log";

struct JournalOptions {
  // Where the journals' folders are. Empty: the folder the options name (vrwsSpoolPath), else the
  // log folder.
  std::string folder;
  // How often written records are forced to the disk; 0 leaves it to the system's write-back.
  std::chrono::milliseconds syncEvery{1000};
  std::uint64_t segmentBytes = std::uint64_t{64} << 20;  // a new file begins after this many bytes
  // Records are copied into the file through a mapping of it. Without (or where the file system
  // cannot map the file), each record is written with a system call of its own.
  bool mapFiles = true;
  // What names the database the records are stored in (its product and place, never a password).
  // Empty: none known, and the journal folders are taken whatever database they were written for.
  std::string database;
  // The options' setting that names the database, as the log says it (never a password).
  std::string setting;
  // Other folders whose journals' folders are looked at too (those the journals were kept in before:
  // the log folder, an earlier vrwsSpoolPath).
  std::vector<std::string> earlierFolders;
  // The file that lists the folders journals were kept in (one a line); the folder of this journal
  // is added to it. Empty: none kept.
  std::string foldersList;
};

// The folders a list of journal folders (JournalOptions::foldersList) names; none when it is missing.
std::vector<std::string> ReadJournalFolders(const std::string& list);

class HitJournal {
 public:
  explicit HitJournal(JournalOptions options);
  ~HitJournal();
  HitJournal(const HitJournal&) = delete;
  HitJournal& operator=(const HitJournal&) = delete;

  // Takes a journal folder no other copy holds, or makes one; cuts a record a crash left half
  // written and starts the sync thread. False (errno says why) when no folder can be used; Append
  // and EnsureOpen try again later.
  bool Open();
  bool EnsureOpen();
  std::string Id() const;
  // This journal's folder once open, else the folder of the journals.
  std::string Folder() const;

  // The journals whose copies have ended (no copy holds their folder), each held and opened by
  // this copy, for their records to be stored and the folders removed (RemoveFolder). A journal
  // that another copy takes first is not among them.
  std::vector<std::unique_ptr<HitJournal>> TakeAbandoned();
  // Removes this journal's folder and everything in it; for a journal whose records are all stored.
  bool RemoveFolder();
  // The database the records are stored in has said what it is (CDBCommand::DatabaseId): this
  // journal's folder is bound to it, and the folders bound to it under another setting are taken
  // as this database's too.
  void BindDatabase(std::uint64_t databaseId);
  // Where the folder this journal writes to was removed: it is made again (with the same name, so
  // that the database's mark still names it) and a new file begun there; records already written
  // are still read from the files held open. False (errno says why) when it cannot be made now.
  bool CheckFolder();
  // The last record found when the journal was opened (0 for none).
  std::uint64_t RecoveredSeq() const { return recoveredSeq_; }

  // Writes one hit; its record number, or 0 when it could not be written (errno says why: a full
  // disk, say). Returns once the record is in the file's pages in the page cache, copied there
  // through the file's mapping with no system call for most hits.
  std::uint64_t Append(HitType type, std::string_view text);
  std::uint64_t LastSeq() const;

  // The worker's queue over the journal (one reader). SeekAfter places it before the first record
  // after seq; PopBatch waits for records or a stop and hands out up to max of them (after the first,
  // up to maxBytes of text), oldest first. After a stop request, what is written is still handed
  // out during the request's grace, and false comes once all of it has been or the grace is over:
  // what is left stays in the journal for the next start.
  void SeekAfter(std::uint64_t seq);
  bool PopBatch(std::vector<std::unique_ptr<WorkItem>>& out, std::size_t max, std::size_t maxBytes);
  // Records written and not yet handed out.
  std::uint64_t Backlog() const;
  bool WaitForStop(std::chrono::milliseconds d);
  void RequestStop(std::chrono::milliseconds grace = std::chrono::milliseconds::max());
  bool StopRequested() const;

  // Forces every record up to seq to the disk (the sync thread's work).
  bool SyncUpTo(std::uint64_t seq);
  // After a commit: deletes the files whose records are all stored (never the one being written) and
  // notes the number in the folder (kJournalMarkFile, not synced).
  void Release(std::uint64_t storedSeq);
  // The last record noted as stored by Release, in this run or an earlier one (0 for none). A
  // database that has no mark for this journal (another database, or a new one) takes the records
  // after it only: those up to it were stored, wherever.
  std::uint64_t NotedStoredSeq() const;

 private:
  struct File;
  struct Segment {
    std::uint64_t firstSeq = 0;
    std::string path;
    std::uint64_t size = 0;  // bytes of whole records; final once closed
    bool closed = false;
    // The file as this run opened it (every file begun in this run, and the newest one found at the
    // start): its records are read through it even once its name is gone with a removed folder.
    std::shared_ptr<File> file;
  };
  struct File {
    int fd = -1;
    // The file written is mapped whole (its size limit and a record more): a record is copied in
    // under the lock, with no system call. Used under the lock only.
    char* map = nullptr;
    std::size_t mapBytes = 0;
    std::uint64_t room = 0;      // bytes the file has on the disk
    std::uint64_t released = 0;  // bytes at its start whose pages the process no longer keeps
    explicit File(int f) : fd(f) {}
    ~File();
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    // False leaves the file unmapped: its records are then written with pwrite.
    bool Map(std::size_t bytes);
  };
  // The greatest record: its head and the longest query a hit may have.
  static constexpr std::size_t kMaxRecordBytes = 64 + kMaxQueryLength + 1;
  // The disk space a record file takes at a time.
  static constexpr std::uint64_t kRoomStep = std::uint64_t{1} << 20;

  // An abandoned journal's folder, already held through ownerFd.
  HitJournal(JournalOptions options, std::string folder, int ownerFd);
  bool OpenLocked() REQUIRES(lock_);
  // CheckFolder's work once the folder is found gone.
  bool RemakeFolderLocked() REQUIRES(lock_);
  // Chooses this copy's folder: one of this database that no copy holds, else a new one.
  bool ChooseFolderLocked() REQUIRES(lock_);
  // Whether the folder, held through fd, is for this journal's database (by the options' identity or
  // by the database's own id); a folder of no database is bound to it. A folder of another database
  // that holds records not yet stored is said in the log, once per start, with their number and the
  // setting that would take them (when report).
  bool ForThisDatabase(const std::string& folder, bool report);
  // TakeAbandoned in one folder of journals' folders; own is this journal's folder (canonical).
  void TakeAbandonedIn(const std::filesystem::path& base, const std::string& own,
                       std::vector<std::unique_ptr<HitJournal>>& taken);
  // Writes the folder's kJournalDatabaseFile for this journal's database.
  void WriteBinding(const std::string& folder);
  // Adds the folder of this journal's folder to the options' list of journal folders.
  void ListFolder();
  bool StartSegmentLocked(std::uint64_t firstSeq) REQUIRES(lock_);
  // Closes the file written (it keeps its records only) and starts the next one; false when the
  // next one cannot be made, the file written then staying as it is.
  bool NextSegmentLocked() REQUIRES(lock_);
  // The size after which a new file begins: the options' limit, or a quarter of the space the file
  // system has for the journal (held bytes counted as free), so that a small disk never holds one
  // file it cannot give back.
  std::uint64_t SegmentLimit(int fd, std::uint64_t held) const;
  // A write the disk refused: the files whose records are all stored go, the file written too when
  // all of its records are (a new one is begun). True when there may be room now.
  bool GiveBackRoomLocked() REQUIRES(lock_);
  // Removes the files before the one written whose records are all stored and handed out.
  void RemoveStoredLocked(std::vector<std::string>& gone) REQUIRES(lock_);
  // Writes the record (head, then text and a line feed) of bytes bytes; 0, or the errno.
  int PutRecordLocked(std::string_view head, std::string_view text, std::size_t bytes) REQUIRES(lock_);
  std::size_t MapBytes() const;
  // Makes sure the file written has room on the disk for bytes more; 0, or the errno of the failure.
  int MakeRoomLocked(std::size_t bytes) REQUIRES(lock_);
  // Takes lock_, trying it a moment before sleeping on it.
  void LockBriefly() ACQUIRE(lock_);
  // Append's work under the lock: tail is the head's text after the record's number. Sets errno.
  std::uint64_t AppendLocked(std::string_view text, std::string_view tail, bool& wakeReader) REQUIRES(lock_);
  // Writes a record at the end of an unmapped file's records; 0, or the errno of the failure.
  int WriteRecordLocked(std::string_view head, std::string_view text) REQUIRES(lock_);
  std::string SegmentPath(std::uint64_t firstSeq) const REQUIRES(lock_);
  // Reads whole records of the reader's segment into out; false when nothing more is there now.
  bool ReadSome(std::vector<std::unique_ptr<WorkItem>>& out, std::size_t max, std::size_t maxBytes, std::size_t& bytes);
  void SyncLoop();

  JournalOptions options_;
  std::string folder_ GUARDED_BY(lock_);  // this journal's own, once chosen
  std::string id_;
  std::uint64_t recoveredSeq_ = 0;

  mutable qm::Mutex lock_;
  qm::CondVar changed_;
  bool open_ GUARDED_BY(lock_) = false;
  int ownerFd_ GUARDED_BY(lock_) = -1;  // kJournalOwnerFile, locked while this journal owns the folder
  std::chrono::steady_clock::time_point drainUntil_ GUARDED_BY(lock_){};  // the stop request's grace
  std::chrono::steady_clock::time_point nextOpenAttempt_ GUARDED_BY(lock_){};
  std::deque<Segment> segments_ GUARDED_BY(lock_);  // oldest first; the last one is written
  std::shared_ptr<File> current_ GUARDED_BY(lock_);
  std::vector<std::shared_ptr<File>> unsynced_ GUARDED_BY(lock_);  // closed files the sync thread has yet to sync
  std::uint64_t lastSeq_ GUARDED_BY(lock_) = 0;
  std::uint64_t storedSeq_ GUARDED_BY(lock_) = 0;     // the last record Release was told is stored
  std::uint64_t segmentLimit_ GUARDED_BY(lock_) = 0;  // SegmentLimit of the file written
  std::uint64_t appends_ GUARDED_BY(lock_) = 0;       // records written since the start, for the reader's wake-ups
  bool readerWaiting_ GUARDED_BY(lock_) = false;
  bool stop_ GUARDED_BY(lock_) = false;
  std::atomic<bool> stopRequested_{false};  // stop_, for StopRequested without the lock
  bool syncStop_ GUARDED_BY(lock_) = false;
  std::uint64_t syncedSeq_ GUARDED_BY(lock_) = 0;

  // The reader's position (the splitter's thread only, and SeekAfter before it starts).
  std::uint64_t readSeq_ = 0;      // records up to this one have been handed out or skipped
  std::uint64_t readSegment_ = 0;  // firstSeq of the segment being read
  std::uint64_t readOffset_ = 0;
  std::shared_ptr<File> readFile_;
  std::uint64_t readFileSegment_ = 0;
  std::string readBuffer_;
  std::atomic<std::uint64_t> handedOut_{0};

  std::thread syncThread_;
  std::atomic<std::uint64_t> databaseId_{0};  // the database's own id, once told (BindDatabase)
  qm::Mutex foreignLock_;
  std::vector<std::string> foreignReported_ GUARDED_BY(foreignLock_);  // folders of other databases, said once
};

}  // namespace qm::reports
