// The worker thread, its connection loop and batched inserts, and the pool in front of it.
#include "reports-service/journal_worker.h"

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <optional>
#include <span>
#include <utility>

#include "platform/base/thread_annotations.h"
#include "reports-service/hit_spool.h"
#include "reports-service/messages.h"
#include "reports-service/options.h"
#include "reports-service/reporting.h"
#include "reports-service/schema/server_connection.h"

namespace qm::reports {

namespace {

// What names the database the options choose, for the journal's folders: the product, and the file
// (embedded) or the server, database and table owner; never the password. Empty when no database is
// chosen.
std::string DatabaseIdentity(RegistryKey& key) {
  const std::optional<DWORD> provider = key.ReadDWORD("vrwsProviderType");
  if (!provider) return "";
  auto value = [&](std::string_view name) { return key.ReadString(name, 2048).value_or(""); };
  std::string identity = "provider " + std::to_string(*provider) + "\n";
  if (*provider == 1) {
    std::error_code ec;
    const std::string file = schema::embeddedDatabaseFile(value("vrwsMDBPath"), InstallationDirectory());
    const std::filesystem::path canonical = std::filesystem::weakly_canonical(file, ec);
    return identity + (ec ? file : canonical.string());
  }
  if (*provider == 0)
    identity += value("vrwsServer") + "\n" + value("vrwsDatabase") + "\n";
  else
    identity += value("vrwsConnectString") + "\n";
  return identity + value("vrwsTableOwner");
}

// A connect string as the log may show it: without its password.
std::string WithoutPassword(std::string_view connect) {
  std::string shown;
  while (!connect.empty()) {
    const std::size_t end = connect.find(';');
    std::string_view part = connect.substr(0, end);
    std::string key(part.substr(0, part.find('=')));
    std::erase_if(key, [](char c) { return c == ' ' || c == '\t'; });
    for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (key != "pwd" && key != "password" && !part.empty()) {
      if (!shown.empty()) shown += ';';
      shown += part;
    }
    if (end == std::string_view::npos) break;
    connect.remove_prefix(end + 1);
  }
  return shown;
}

// The options' setting that names the database, as the log shows it.
std::string DatabaseSetting(RegistryKey& key) {
  const std::optional<DWORD> provider = key.ReadDWORD("vrwsProviderType");
  if (!provider) return "";
  auto value = [&](std::string_view name) { return key.ReadString(name, 2048).value_or(""); };
  if (*provider == 1) return "vrwsMDBPath = " + value("vrwsMDBPath");
  std::string setting = *provider == 0
                            ? "vrwsServer = " + value("vrwsServer") + ", vrwsDatabase = " + value("vrwsDatabase")
                            : "vrwsConnectString = " + WithoutPassword(value("vrwsConnectString"));
  if (std::string owner = value("vrwsTableOwner"); !owner.empty()) setting += ", vrwsTableOwner = " + owner;
  return setting;
}

// The journal's folder, sync interval and database from the options where the caller left them open.
// The folders journals were kept in before (the log folder, and those the list there names) are looked
// at too, so that a journal folder set or changed between a stop and a start strands no hit.
JournalOptions ResolveJournalOptions(JournalOptions options) {
  RegistryKey key;
  bool open = key.OpenOptions();
  if (open && options.database.empty()) {
    options.database = DatabaseIdentity(key);
    options.setting = DatabaseSetting(key);
  }
  const std::string logFolder = std::filesystem::path(LogFile::Instance().CurrentFileName()).parent_path().string();
  if (options.folder.empty()) {
    if (open) options.folder = key.ReadString(text::kSpoolPathValue, 1024).value_or("");
    if (options.folder.empty()) options.folder = logFolder;
    if (!logFolder.empty()) {
      options.foldersList = (std::filesystem::path(logFolder) / std::string(kJournalFoldersList)).string();
      options.earlierFolders = ReadJournalFolders(options.foldersList);
      options.earlierFolders.push_back(logFolder);
    }
  }
  if (open) {
    if (std::optional<DWORD> ms = key.ReadDWORD(text::kSpoolSyncValue))
      options.syncEvery = std::chrono::milliseconds(*ms);
  }
  return options;
}

}  // namespace

STApartment::STApartment(JournalOptions journal, Backoff backoff)
    : backoff_(backoff), journal_(ResolveJournalOptions(std::move(journal))) {}

STApartment::~STApartment() {
  Stop();
}

bool STApartment::Start() {
  if (tag_ != kApartmentTag) {
    LogHitError("[STApartment] Unable to start: Apartment is not valid", kNoHitType);
    return false;
  }
  if (!journal_.Open()) ReportJournalFailure(errno, kNoHitType);
  try {
    thread_ = std::thread(&STApartment::ThreadProc, this);
  } catch (const std::system_error& e) {
    LogWin32Error(Win32FromErrno(e.code().value()), text::kStartThreadFailed);
    return false;
  }
  qm::MutexLock guard(startLock_);
  if (!startSignal_.WaitFor(startLock_, std::chrono::seconds(120), [&]() REQUIRES(startLock_) { return started_; })) {
    LogHitError(text::kThreadNotStarted, kNoHitType);
    return false;
  }
  return true;
}

bool STApartment::PostItem(std::unique_ptr<WorkItem>& item) {
  HitType type = item && item->Valid() ? item->Type() : kNoHitType;
  if (tag_ != kApartmentTag) {
    LogHitError("[STApartment] Unable to save browser data: Apartment is not valid", type);
    return false;
  }
  if (!running_.load()) {
    LogOutsideError(OutsideLine::QueueFull, text::kApartmentNotRunning, type);
    return false;
  }
  if (!item || !item->Valid()) {
    LogHitError("[STApartment] Unable to save browser data: Item is not valid", type);
    return false;
  }
  if (journal_.StopRequested()) {
    LogOutsideError(OutsideLine::QueueFull, text::kApartmentNotRunning, type);
    return false;
  }
  if (journal_.Append(type, item->Text()) == 0) {
    ReportJournalFailure(errno, type);
    return false;
  }
  if (journalFailing_.load(std::memory_order_relaxed) && journalFailing_.exchange(false)) {
    LogMessage(std::string(text::kJournalResumedHead) + std::to_string(journalDiscards_.exchange(0)));
  }
  HitCounters::Add(Counters().post, type);
  item.reset();  // the journal holds the hit from here on
  return true;
}

void STApartment::ReportJournalFailure(int error, HitType type) {
  // The hits are counted as discards by the caller, once: the failure is no error of theirs.
  journalDiscards_.fetch_add(type == kNoHitType ? 0 : 1);
  if (journalFailing_.exchange(true)) return;
  std::string line = std::string(text::kJournalFailedHead) + journal_.Folder() + ": " +
                     std::error_code(error, std::generic_category()).message() + std::string(text::kJournalFailedTail);
  LogMessage(line);
  EventLog::Instance().ReportError(line, kCategoryRequest);
}

void STApartment::Stop() {
  journal_.RequestStop(kStopGrace);
  if (!thread_.joinable()) return;
  // The batch in hand is stored within the grace; a statement still running then (waiting for a
  // database someone else has locked, say) is cancelled rather than waited for to its time-out.
  {
    qm::MutexLock guard(startLock_);
    (void)startSignal_.WaitFor(startLock_, kStopGrace, [&]() REQUIRES(startLock_) { return finished_; });
  }
  command_.Cancel();
  thread_.join();
}

namespace {

void SplitInto(SplitBatch& batch, std::shared_ptr<const qm::reports::schema::Dialect> dialect) {
  batch.dialect = std::move(dialect);
  if (batch.fields.size() < batch.items.size()) batch.fields.resize(batch.items.size());
  batch.built.assign(batch.items.size(), 0);
  for (std::size_t i = 0; i < batch.items.size(); ++i) {
    batch.built[i] = CDBCommand::BuildHit(*batch.items[i], batch.fields[i], *batch.dialect);
  }
}

// Adds the items to their types' counters, one atomic step per type rather than per item.
template <typename Include>
void CountByType(HitCounters::Counter (&counter)[kHitTypeCount], const std::vector<std::unique_ptr<WorkItem>>& items,
                 Include include) {
  std::uint32_t byType[kHitTypeCount] = {};
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (include(i)) ++byType[TypeIndex(items[i]->Type())];
  }
  for (int t = 0; t < kHitTypeCount; ++t) {
    if (byType[t]) counter[t].fetch_add(byType[t], std::memory_order_relaxed);
  }
}

}  // namespace

void STApartment::SplitterProc() {
  std::unique_ptr<SplitBatch> batch;
  for (;;) {
    std::shared_ptr<const qm::reports::schema::Dialect> dialect;
    {
      // Hits stay in the bounded queue until the worker has taken the previous batch.
      qm::MutexLock guard(handoffLock_);
      handoffChanged_.Wait(handoffLock_, [&]() REQUIRES(handoffLock_) { return !ready_; });
      if (!batch && !spares_.empty()) {
        batch = std::move(spares_.back());
        spares_.pop_back();
      }
      dialect = dialect_;
    }
    if (!batch) batch = std::make_unique<SplitBatch>();
    batch->items.clear();  // the hits the worker is done with are freed here, not on its thread
    batch->badCounted = false;
    if (!journal_.PopBatch(batch->items, kBatchSize, kBatchBytes)) break;
    CountByType(Counters().processed, batch->items, [](std::size_t) { return true; });
    try {
      if (!stopping_.load()) {
        SplitInto(*batch, std::move(dialect));
      } else {
        batch->built.assign(batch->items.size(), 0);  // they stay in the journal for the next start
      }
    } catch (const std::exception& e) {
      // The worker splits the batch again itself: nothing is lost here.
      LogException(e, text::kApartmentStopped, kNoHitType);
      batch->dialect.reset();
    }
    {
      qm::MutexLock guard(handoffLock_);
      ready_ = std::move(batch);
    }
    handoffChanged_.NotifyAll();
  }
  {
    qm::MutexLock guard(handoffLock_);
    splitterDone_ = true;
  }
  handoffChanged_.NotifyAll();
}

void STApartment::StopSplitter() {
  if (!splitter_.joinable()) return;
  journal_.RequestStop();
  for (;;) {
    std::unique_ptr<SplitBatch> batch;
    {
      qm::MutexLock guard(handoffLock_);
      handoffChanged_.Wait(handoffLock_, [&]() REQUIRES(handoffLock_) { return ready_ || splitterDone_; });
      if (!ready_) break;
      batch = std::move(ready_);
    }
    handoffChanged_.NotifyAll();  // the hits stay in the journal for the next start
  }
  splitter_.join();
}

void STApartment::ThreadProc() {
  // An exception that escapes the loop starts it again (after a pause) rather than ending
  // collection for good; only a stop request ends it.
  std::chrono::milliseconds pause = backoff_.first;
  for (;;) {
    try {
      RunMessageLoop();
      break;
    } catch (const std::exception& e) {
      LogException(e, text::kApartmentStopped, kNoHitType);
    } catch (...) {
      LogHitError(text::kApartmentStopped, kNoHitType);
    }
    // Batches are guarded one by one once the splitter runs (RunMessageLoop): what escapes here
    // came before it, and starting again is safe.
    if (splitter_.joinable()) break;
    try {
      command_.Disconnect();
    } catch (...) {
    }
    connected_.store(false);
    if (journal_.WaitForStop(pause)) break;
    pause = std::min(pause * 2, backoff_.last);
  }
  running_.store(false);
  connected_.store(false);
  // Hits left behind after an unexpected end stay in the journal for the next start.
  StopSplitter();
  journal_.RequestStop();
  {
    qm::MutexLock guard(startLock_);
    started_ = true;
    finished_ = true;
  }
  startSignal_.NotifyAll();
}

void STApartment::ReportOnce(std::string& lastKey, const std::string& key, const std::string& text) {
  if (key == lastKey) return;
  lastKey = key;
  LogHitError(text, kNoHitType);
  EventLog::Instance().ReportError(text, kCategoryRequest);
}

namespace {

// What makes two failures the same for the reports: the context and the provider's errors, not the
// statement's values (the known-good row carries a tag of its own at every attempt).
std::string FailureKey(std::string_view context, const CDBCommand& command) {
  std::string key(context);
  for (const qm::db::DbError& e : command.KeptErrors()) key += "|" + e.sqlState + " " + e.description;
  return key;
}

}  // namespace

bool STApartment::ConnectWithBackoff(bool firstConnection) {
  std::chrono::milliseconds pause = backoff_.first;
  std::string lastReport;
  bool failedOnce = false;
  bool schemaChecked = !firstConnection;
  for (;;) {
    bool ok = false;
    try {
      bool connected = command_.TryConnect();
      std::string_view context;
      if (!connected) {
        context = firstConnection ? text::kNoConnection : text::kConnectionLost;
      } else if (!schemaChecked && !command_.UpgradeSchema()) {
        // Once per start of the worker, before the first hit, an older database is brought up
        // to date; a failed upgrade is retried like an outage, with the hits kept queued.
        context = text::kUpgradeFailed;
      } else if ((schemaChecked = true, !command_.EnsureSchema())) {
        context = text::kNoConnection;
      } else if (!firstConnection && !command_.InsertTestRecord(kStatisticsHit)) {
        context = text::kKnownGoodFailedWaiting;
      } else if (firstConnection && !SeekJournal()) {
        context = text::kNoConnection;
      } else {
        ok = true;
      }
      if (!ok && !command_.Cancelled()) {
        std::string key = FailureKey(context, command_);
        ReportOnce(lastReport, key, command_.SavedErrorText(context));
      }
    } catch (const std::exception& e) {
      std::string text = std::string(firstConnection ? text::kNoConnection : text::kConnectionLost) + ": " + e.what();
      ReportOnce(lastReport, text, text);
    }
    if (ok && !firstConnection) {
      // Another database may answer now (a file made again in place of a removed one): it learns
      // this journal, stored up to the last record given up.
      BindJournal();
      if (!journalId_.empty()) (void)command_.JournalStoredSeq(journalId_, journal_.NotedStoredSeq());
    }
    if (ok) {
      connected_.store(true);
      if (failedOnce) {
        LogHitError(firstConnection ? text::kConnectionRestoredTagged : text::kConnectionRestored, kNoHitType);
        EventLog::Instance().ReportInformation(text::kConnectionRestored, kCategoryProcess);
      }
      return true;
    }
    failedOnce = true;
    connected_.store(false);
    command_.Disconnect();
    if (journal_.WaitForStop(pause)) {
      stopping_.store(true);
      return false;
    }
    pause = std::min(pause * 2, backoff_.last);
  }
}

bool STApartment::SeekJournal() {
  // Replayed from the record after the last one the tables hold; a journal that holds fewer records
  // than the database says (its folder was emptied, or a power loss took its last records, which
  // were stored) is replayed from the end of what it kept: every record after that is new. A database
  // new to this journal takes the records after the last one stored anywhere.
  // A journal that cannot be opened now is no reason to wait: its hits are refused until it can.
  (void)journal_.EnsureOpen();
  std::string id = journal_.Id();
  BindJournal();
  std::optional<std::uint64_t> stored = command_.JournalStoredSeq(id, journal_.NotedStoredSeq());
  if (!stored) return false;
  journalId_ = id;
  const std::uint64_t from = std::min(*stored, journal_.RecoveredSeq());
  journal_.SeekAfter(from);
  // The records the database holds are known stored from here on: their files' room may be given
  // back before the first batch commits (a journal disk that a full file kept full).
  if (from != 0) journal_.Release(from);
  return true;
}

void STApartment::BindJournal() {
  // A database that cannot say what it is now is no reason to wait: the folders are then bound by
  // the options' setting alone.
  if (std::optional<std::uint64_t> databaseId = command_.DatabaseId()) journal_.BindDatabase(*databaseId);
}

bool STApartment::MarkStored(const SplitBatch& batch, std::size_t to, std::uint64_t& seq) {
  seq = 0;
  for (std::size_t i = std::min(to, batch.items.size()); i-- > 0;) {
    if (batch.items[i] && batch.items[i]->Seq() != 0) {
      seq = batch.items[i]->Seq();
      break;
    }
  }
  const std::string& id = replaying_ ? replayingId_ : journalId_;
  if (seq == 0 || id.empty()) return true;  // hits of an older version's spool file
  // No sync of the journal first: should a power loss leave the database's mark ahead of what the
  // journal kept, the records past the journal's end were stored, and SeekJournal replays the new
  // ones from the journal's end.
  return command_.MarkJournalStored(id, seq);
}

bool STApartment::DatabaseFileReplaced() {
  const std::string file = command_.OpenedFileReplaced();
  if (file.empty()) return false;
  const std::string line =
      std::string(text::kDatabaseFileReplacedHead) + file + std::string(text::kDatabaseFileReplacedTail);
  LogHitError(line, kNoHitType);
  EventLog::Instance().ReportError(line, kCategoryRequest);
  return true;
}

bool STApartment::CommitWithMark(const SplitBatch& batch, std::size_t to) {
  std::uint64_t seq = 0;
  if (!MarkStored(batch, to, seq) || !command_.Commit()) return false;
  if (!command_.OpenedFileReplaced().empty()) {
    committedToReplaced_ = true;
    return false;
  }
  if (seq != 0) (replaying_ ? *replaying_ : journal_).Release(seq);
  return true;
}

void STApartment::StoreSpool() {
  HitSpool spool = HitSpool::InLogFolder();
  std::vector<std::unique_ptr<WorkItem>> items = spool.Load();
  if (items.empty()) {
    spool.Replace({});
    return;
  }
  std::size_t total = items.size();
  std::size_t next = 0;
  while (next < items.size()) {
    SplitBatch batch;
    std::size_t count = std::min(kBatchSize, items.size() - next);
    for (std::size_t i = 0; i < count; ++i) batch.items.push_back(std::move(items[next + i]));
    next += count;
    SplitInto(batch, command_.SharedDialect());
    if (SaveBatchRetrying(batch) == SaveOutcome::Stopped) {
      // What is not stored stays in the spool, still ahead of any newer hit.
      std::vector<std::unique_ptr<WorkItem>> rest;
      for (std::size_t i = 0; i < batch.items.size(); ++i) {
        if (batch.built[i]) rest.push_back(std::move(batch.items[i]));
      }
      for (std::size_t i = next; i < items.size(); ++i) rest.push_back(std::move(items[i]));
      spool.Replace(rest);
      return;
    }
    // The stored hits leave the file only now: a crash before this stores them again rather than
    // losing them.
    std::vector<std::unique_ptr<WorkItem>> rest(
        std::make_move_iterator(items.begin() + static_cast<std::ptrdiff_t>(next)),
        std::make_move_iterator(items.end()));
    spool.Replace(rest);
    for (std::size_t i = 0; i < rest.size(); ++i) items[next + i] = std::move(rest[i]);
  }
  LogMessage(std::string(text::kSpoolStoredHead) + std::to_string(total) + std::string(text::kSpoolStoredTail));
}

void STApartment::StoreAbandoned() {
  struct Replaying {
    STApartment& self;
    ~Replaying() {
      self.replaying_ = nullptr;
      self.replayingId_.clear();
    }
  };
  for (std::unique_ptr<HitJournal>& abandoned : journal_.TakeAbandoned()) {
    if (journal_.StopRequested()) return;  // left for the next copy: the folder is given up again
    const std::optional<std::uint64_t> stored = command_.JournalStoredSeq(abandoned->Id(), abandoned->NotedStoredSeq());
    if (!stored) return;  // the database is away: looked at again later
    abandoned->SeekAfter(std::min(*stored, abandoned->RecoveredSeq()));
    abandoned->RequestStop();  // nothing more is written to it: every record, then the end
    Replaying replaying{*this};
    replaying_ = abandoned.get();
    replayingId_ = abandoned->Id();
    bool complete = true;
    SplitBatch batch;
    while (abandoned->PopBatch(batch.items, kBatchSize, kBatchBytes)) {
      CountByType(Counters().processed, batch.items, [](std::size_t) { return true; });
      SplitInto(batch, command_.SharedDialect());
      batch.badCounted = false;
      if (journal_.StopRequested() || SaveBatchRetrying(batch) == SaveOutcome::Stopped) {
        complete = false;
        break;
      }
      batch.items.clear();
    }
    if (complete) (void)abandoned->RemoveFolder();  // a folder left behind is looked at again
  }
}

void STApartment::RunMessageLoop() {
  if (tag_ != kApartmentTag) throw std::runtime_error("Apartment is not valid");
  running_.store(true);
  {
    qm::MutexLock guard(startLock_);
    started_ = true;
  }
  startSignal_.NotifyAll();

  auto nextAbandonedLook = std::chrono::steady_clock::now() + kAbandonedLookEvery;
  auto nextFolderCheck = std::chrono::steady_clock::now();
  if (ConnectWithBackoff(true)) {
    StoreSpool();
    try {
      StoreAbandoned();
    } catch (const std::exception& e) {
      LogException(e, text::kSaveFailed, kNoHitType);  // looked at again while running
    }
  } else {
    journal_.SeekAfter(journal_.LastSeq());  // stopped before any connection: all of it stays
  }
  {
    qm::MutexLock guard(handoffLock_);
    dialect_ = command_.SharedDialect();
  }
  splitter_ = std::thread(&STApartment::SplitterProc, this);
  for (;;) {
    std::unique_ptr<SplitBatch> batch;
    {
      qm::MutexLock guard(handoffLock_);
      handoffChanged_.WaitFor(handoffLock_, kAbandonedLookEvery,
                              [&]() REQUIRES(handoffLock_) { return ready_ || splitterDone_; });
      if (!ready_ && splitterDone_) break;
      batch = std::move(ready_);
    }
    if (std::chrono::steady_clock::now() >= nextAbandonedLook && !stopping_.load() && !journal_.StopRequested()) {
      // Another copy that ended (a site removed, a host restarted beside this one) left its hits.
      try {
        if (connected_.load()) StoreAbandoned();
      } catch (const std::exception& e) {
        LogException(e, text::kSaveFailed, kNoHitType);
      }
      nextAbandonedLook = std::chrono::steady_clock::now() + kAbandonedLookEvery;
    }
    if (std::chrono::steady_clock::now() >= nextFolderCheck) {
      // A journal folder removed meanwhile is made again, so that the records written from here on
      // have a name on the disk (and a file can follow the one written).
      if (!journal_.CheckFolder()) ReportJournalFailure(errno, kNoHitType);
      nextFolderCheck = std::chrono::steady_clock::now() + kFolderCheckEvery;
    }
    if (!batch) continue;
    handoffChanged_.NotifyAll();
    // An exception while a batch is handled never discards it: the batch is tried again after a
    // pause (kept in the spool once a stop is requested).
    std::chrono::milliseconds pause = backoff_.first;
    for (int attempt = 0;; ++attempt) {
      try {
        // A batch not stored stays in the journal: no later batch is stored once stopping.
        if (!stopping_.load()) SaveBatchRetrying(*batch);
        break;
      } catch (const std::exception& e) {
        LogException(e, text::kSaveFailed, kNoHitType);
      } catch (...) {
        LogHitError(text::kSaveFailed, kNoHitType);
      }
      if (stopping_.load() && attempt >= 3) break;  // kept in the journal for the next start
      if (journal_.WaitForStop(pause)) stopping_.store(true);
      pause = std::min(pause * 2, backoff_.last);
    }
    qm::MutexLock guard(handoffLock_);
    spares_.push_back(std::move(batch));
    dialect_ = command_.SharedDialect();  // a reconnect may have reached another product
  }
  splitter_.join();
  command_.Disconnect();
  connected_.store(false);
}

STApartment::SaveOutcome STApartment::SaveBatchRetrying(SplitBatch& batch) {
  std::chrono::milliseconds pause = backoff_.first;
  for (;;) {
    try {
      return SaveBatch(batch);
    } catch (const std::exception& e) {
      LogException(e, text::kSaveFailed, batch.items.empty() ? kNoHitType : batch.items.front()->Type());
    } catch (...) {
      LogHitError(text::kSaveFailed, kNoHitType);
    }
    try {
      command_.Rollback();
      command_.Disconnect();
    } catch (...) {
    }
    connected_.store(false);
    if (journal_.WaitForStop(pause)) {
      stopping_.store(true);
      return SaveOutcome::Stopped;
    }
    pause = std::min(pause * 2, backoff_.last);
  }
}

bool STApartment::StoreRange(SplitBatch& split, std::size_t from, std::size_t to) {
  if (from >= to) return true;
  std::span<const HitFields> fields = std::span<const HitFields>(split.fields).subspan(from, to - from);
  std::span<const char> pending = std::span<const char>(split.built).subspan(from, to - from);
  if (!command_.Begin()) return false;
  if (!command_.ExecuteHits(fields, pending) || !CommitWithMark(split, to)) {
    command_.Rollback();
    return false;
  }
  CountByType(Counters().inserts, split.items, [&](std::size_t i) { return i >= from && i < to && split.built[i]; });
  std::fill(split.built.begin() + static_cast<std::ptrdiff_t>(from),
            split.built.begin() + static_cast<std::ptrdiff_t>(to), 0);
  return true;
}

STApartment::SaveOutcome STApartment::SaveBatch(SplitBatch& split) {
  std::vector<std::unique_ptr<WorkItem>>& batch = split.items;
  std::vector<char>& pending = split.built;
  if (!split.badCounted) {
    // Values checked against another product's dialect (a reconnect reached another database) are
    // checked again against this one.
    if (!split.dialect || split.dialect->name() != command_.Dialect().name()) {
      SplitInto(split, command_.SharedDialect());
    }
    CountByType(Counters().discards, batch, [&](std::size_t i) { return !pending[i]; });
    split.badCounted = true;
  }
  std::vector<HitFields>& fields = split.fields;
  const std::size_t n = batch.size();
  // Hits before start are done with: stored, or dropped as bad.
  std::size_t start = 0;
  bool severalRows = true;
  bool lostReported = false;
  std::chrono::milliseconds pause = backoff_.first;
  for (;;) {
    // Before the batch, and after a commit that went to a file replaced while it ran: the file the
    // options name is opened (or made, as at a first start) and takes the hits not yet released.
    const bool committedElsewhere = std::exchange(committedToReplaced_, false);
    if (connected_.load() && (DatabaseFileReplaced() || committedElsewhere)) {
      connected_.store(false);
      command_.Disconnect();
    }
    if (!connected_.load() && !ConnectWithBackoff(false)) return SaveOutcome::Stopped;
    std::ptrdiff_t failedRow = -1;
    bool ok = command_.Begin();
    if (ok && severalRows) {
      // Hits go in several to a statement; after a failure, one by one to find the one.
      if (!command_.ExecuteHits(std::span<const HitFields>(fields).subspan(start, n - start),
                                std::span<const char>(pending).subspan(start, n - start))) {
        if (command_.KeptErrorTransient()) {
          ok = false;
        } else {
          severalRows = false;
          command_.Rollback();
          continue;
        }
      }
    }
    for (std::size_t i = start; ok && !severalRows && i < n; ++i) {
      if (!pending[i]) continue;
      if (!command_.ExecuteHit(fields[i])) {
        ok = false;
        failedRow = static_cast<std::ptrdiff_t>(i);
      }
    }
    if (ok && CommitWithMark(split, n)) {
      CountByType(Counters().inserts, batch, [&](std::size_t i) { return i >= start && pending[i] != 0; });
      std::fill(pending.begin() + static_cast<std::ptrdiff_t>(start), pending.end(), 0);
      return SaveOutcome::Stored;
    }
    if (committedToReplaced_) continue;
    // Only an error about the row itself drops it; a database that cannot take rows for a reason
    // of its own (full, locked, timed out, gone) keeps every hit and is waited for.
    bool transient = command_.KeptErrorTransient();
    bool rowsFault = failedRow >= 0 && command_.KeptErrorIsRowsFault();
    HitType failedType = failedRow >= 0 ? batch[static_cast<std::size_t>(failedRow)]->Type() : kNoHitType;
    std::string failure = command_.SavedErrorText(failedRow >= 0 ? text::kSqlExecuteFailed : text::kConnectionLost);
    command_.Rollback();
    if (failedRow >= 0 && !rowsFault && !transient) {
      // An error of no known kind: the known-good row tells a bad hit from a database that
      // accepts no rows at all.
      rowsFault = command_.InsertTestRecord(kStatisticsHit);
    }
    if (rowsFault) {
      // The hits before the bad one went in: they are committed on their own, the bad one is
      // dropped, and the rest goes on after it, so a batch is never replayed from its start
      // for each bad hit.
      auto bad = static_cast<std::size_t>(failedRow);
      if (StoreRange(split, start, bad)) {
        LogOutsideError(OutsideLine::BadHit, failure, failedType);
        pending[bad] = 0;
        HitCounters::Add(Counters().discards, failedType);
        start = bad + 1;
        severalRows = true;
        continue;
      }
      if (committedToReplaced_) continue;
      failure = command_.SavedErrorText(text::kConnectionLost);
    }
    if (!lostReported && !command_.Cancelled()) {
      lostReported = true;
      LogHitError(failure, failedType);
      EventLog::Instance().ReportError(failure, kCategoryRequest);
    }
    connected_.store(false);
    command_.Disconnect();
    // A database that comes and goes between the reconnect and the batch is not retried at full speed.
    if (journal_.WaitForStop(pause)) {
      stopping_.store(true);
      return SaveOutcome::Stopped;
    }
    pause = std::min(pause * 2, backoff_.last);
    severalRows = true;
  }
}

// ---- ThreadPool ------------------------------------------------------------------------------

namespace {
constinit LibraryInstance<ThreadPool> g_pool;
}  // namespace

ThreadPool& ThreadPool::Instance() {
  return g_pool.Get();
}

void ThreadPool::ReleaseInstance() {
  g_pool.Release();
}

bool ThreadPool::Create(JournalOptions journal, Backoff backoff) {
  if (tag_ != kThreadPoolTag) {
    LogHitError(text::kPoolNotValidCreate, kNoHitType);
    return false;
  }
  qm::WriterLock guard(lock_);
  if (apartment_) return true;
  try {
    apartment_ = std::make_unique<STApartment>(std::move(journal), backoff);
  } catch (const std::bad_alloc&) {
    LogHitError(text::kPoolOutOfMemory, kNoHitType);
    return false;
  }
  apartment_->Start();
  return true;
}

bool ThreadPool::QueueItem(std::unique_ptr<WorkItem>& item) {
  if (!item || !item->Valid()) {
    LogHitError(text::kItemNotValid, kNoHitType);
    return false;
  }
  if (item->Text().empty()) {
    if (OutsideLineAllowed(OutsideLine::NoWorkToDo)) {
      EventLog::Instance().ReportInformation(text::kNoWorkToDo, kCategoryRequest);
      LogMessage(text::kNoWorkToDo);
    }
    return false;
  }
  if (tag_ != kThreadPoolTag) {
    LogHitError(text::kPoolNotValidQueue, item->Type());
    return false;
  }
  qm::ReaderLock guard(lock_);
  if (!apartment_) {
    LogOutsideError(OutsideLine::QueueFull, text::kPoolNoThread, item->Type());
    return false;
  }
  return apartment_->PostItem(item);
}

bool ThreadPool::Destroy() {
  if (tag_ != kThreadPoolTag) {
    LogHitError(text::kPoolNotValidDestroy, kNoHitType);
    return false;
  }
  std::unique_ptr<STApartment> apartment;
  {
    qm::WriterLock guard(lock_);
    apartment = std::move(apartment_);
  }
  if (apartment) apartment->Stop();
  return true;
}

bool ThreadPool::Connected() const {
  qm::ReaderLock guard(lock_);
  return apartment_ && apartment_->Connected();
}

}  // namespace qm::reports
