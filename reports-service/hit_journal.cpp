// A journal's folder "vnrjournal.<id>" (the id, 32 hex digits, names the journal in the database's
// marks) holds its record files "vnrjournal-<first record, 16 hex digits>.hits", each a run of records
// "<number> <type> <length>\n" followed by the query's bytes and a line feed. The file being written
// may end in zero bytes after its records (room taken on the disk ahead of them) until it is closed.
#include "reports-service/hit_journal.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include "platform/base/file_write.h"
#include "platform/base/thread_annotations.h"
#include "reports-service/hit_spool.h"
#include "reports-service/messages.h"
#include "reports-service/reporting.h"

namespace qm::reports {

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kReadChunk = std::size_t{1} << 20;
// How long the reader waits for more records when it was woken for only a few.
constexpr std::chrono::milliseconds kLinger{2};
constexpr std::uint64_t kLingerRecords = 256;

enum class Parse { Whole, Partial, Bad };

// bytes, rounded up to whole pages.
std::uint64_t WholePages(std::uint64_t bytes) {
  static const std::uint64_t page = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
  return (bytes + page - 1) / page * page;
}

struct Record {
  std::uint64_t seq = 0;
  int type = 0;
  std::string_view text;
  std::size_t size = 0;  // bytes of the whole record
};

Parse ParseRecord(std::string_view data, Record& r) {
  std::size_t eol = data.substr(0, 64).find('\n');
  if (eol == std::string_view::npos) return data.size() < 64 ? Parse::Partial : Parse::Bad;
  const char* p = data.data();
  const char* end = p + eol;
  std::size_t length = 0;
  auto [a, e1] = std::from_chars(p, end, r.seq);
  if (e1 != std::errc() || a == end || *a != ' ') return Parse::Bad;
  auto [b, e2] = std::from_chars(a + 1, end, r.type);
  if (e2 != std::errc() || b == end || *b != ' ') return Parse::Bad;
  auto [c, e3] = std::from_chars(b + 1, end, length);
  if (e3 != std::errc() || c != end || length > kMaxQueryLength || TypeIndex(r.type) != r.type || r.seq == 0)
    return Parse::Bad;
  if (data.size() < eol + 1 + length + 1) return Parse::Partial;
  if (data[eol + 1 + length] != '\n') return Parse::Bad;
  r.text = data.substr(eol + 1, length);
  r.size = eol + 1 + length + 1;
  return Parse::Whole;
}

std::string NewId() {
  std::random_device random;
  char text[33];
  std::snprintf(text, sizeof text, "%08x%08x%08x%08x", random(), random(), random(), random());
  return text;
}

bool IsJournalId(std::string_view id) {
  return id.size() == 32 &&
         std::all_of(id.begin(), id.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// The first record of a record file named prefix + 16 hex digits + suffix; 0 for another name.
std::uint64_t SegmentFirst(std::string_view name, std::string_view suffix) {
  if (name.size() != kJournalPrefix.size() + 16 + suffix.size() || !name.starts_with(kJournalPrefix) ||
      !name.ends_with(suffix))
    return 0;
  std::string_view hex = name.substr(kJournalPrefix.size(), 16);
  std::uint64_t first = 0;
  auto [end, error] = std::from_chars(hex.data(), hex.data() + hex.size(), first, 16);
  return error == std::errc() && end == hex.data() + hex.size() ? first : 0;
}

// Holds the folder's owner file: its descriptor, or -1 (another copy holds it, or the folder is
// gone). A folder removed by the copy that replayed it, between the open and the lock, is not taken.
int HoldFolder(const fs::path& folder) {
  const std::string path = (folder / std::string(kJournalOwnerFile)).string();
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return -1;
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return -1;
  }
  struct stat held {
  }, named{};
  if (::fstat(fd, &held) != 0 || ::stat(path.c_str(), &named) != 0 || held.st_ino != named.st_ino ||
      held.st_dev != named.st_dev) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Moves the journal an earlier version kept in the journal folder itself into a folder of its own
// (named by its id), while holding both; a move that a crash interrupts goes on at the next start.
void MoveOldJournal(const fs::path& base) {
  const std::string oldOwner = (base / std::string(kOldJournalOwnerFile)).string();
  std::error_code ec;
  if (!fs::exists(base / std::string(kOldJournalIdFile), ec)) return;
  int oldFd = ::open(oldOwner.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (oldFd < 0) return;
  if (::flock(oldFd, LOCK_EX | LOCK_NB) != 0) {  // an earlier version still runs on it
    ::close(oldFd);
    return;
  }
  std::string id;
  {
    std::ifstream in(base / std::string(kOldJournalIdFile), std::ios::binary);
    std::getline(in, id);
  }
  while (!id.empty() && (id.back() == '\r' || id.back() == '\n')) id.pop_back();
  if (!IsJournalId(id)) id = NewId();
  const fs::path folder = base / (std::string(kJournalFolderPrefix) + id);
  fs::create_directory(folder, ec);
  int fd = HoldFolder(folder);
  if (fd >= 0) {
    bool moved = true;
    for (const fs::directory_entry& entry : fs::directory_iterator(base, ec)) {
      const std::string name = entry.path().filename().string();
      const std::uint64_t first = SegmentFirst(name, kOldJournalSuffix);
      if (first == 0) continue;
      std::string newName = name.substr(0, name.size() - kOldJournalSuffix.size()) + std::string(kJournalSuffix);
      moved = ::rename(entry.path().c_str(), (folder / newName).c_str()) == 0 && moved;
    }
    if (fs::exists(base / std::string(kOldJournalMarkFile), ec))
      moved = ::rename((base / std::string(kOldJournalMarkFile)).c_str(),
                       (folder / std::string(kJournalMarkFile)).c_str()) == 0 &&
              moved;
    if (moved && !ec) {
      files::SyncFolderOf((folder / std::string(kJournalOwnerFile)).string());
      ::unlink((base / std::string(kOldJournalIdFile)).c_str());
      ::unlink(oldOwner.c_str());
      files::SyncFolderOf(oldOwner);
    }
    ::close(fd);
  }
  ::close(oldFd);
}

bool ReadWholeFile(const std::string& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

// The text kept in a folder's kJournalDatabaseFile for a database's identity: 64-bit FNV-1a in hex,
// the same in every version and process.
std::string DatabaseDigest(std::string_view identity) {
  std::uint64_t hash = 0xcbf29ce484222325ull;
  for (unsigned char c : identity) {
    hash ^= c;
    hash *= 0x100000001b3ull;
  }
  char text[20];
  std::snprintf(text, sizeof text, "%016llx\n", static_cast<unsigned long long>(hash));
  return text;
}

// A folder's kJournalDatabaseFile: the digest of the options' identity (DatabaseDigest) on the first
// line, then "id N" once the database has said what it is, and "setting TEXT", the options' setting
// that named the database.
struct Binding {
  std::string digest;  // with its line feed, as DatabaseDigest makes it
  std::uint64_t id = 0;
  std::string setting;
};

Binding ParseBinding(std::string_view text) {
  Binding b;
  bool first = true;
  while (!text.empty()) {
    const std::size_t eol = text.find('\n');
    std::string_view line = text.substr(0, eol);
    if (first) {
      b.digest = std::string(line) + "\n";
      first = false;
    } else if (line.starts_with("id ")) {
      std::from_chars(line.data() + 3, line.data() + line.size(), b.id);
    } else if (line.starts_with("setting ")) {
      b.setting = std::string(line.substr(8));
    }
    if (eol == std::string_view::npos) break;
    text.remove_prefix(eol + 1);
  }
  return b;
}

// The records of a folder's files numbered after `after`: those not yet stored anywhere.
std::uint64_t RecordsAfter(const fs::path& folder, std::uint64_t after) {
  std::uint64_t count = 0;
  std::error_code ec;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder, ec)) {
    if (SegmentFirst(entry.path().filename().string(), kJournalSuffix) == 0) continue;
    std::string data;
    if (!ReadWholeFile(entry.path().string(), data)) continue;
    std::string_view rest(data);
    Record r;
    while (!rest.empty() && ParseRecord(rest, r) == Parse::Whole) {
      if (r.seq > after) ++count;
      rest.remove_prefix(r.size);
    }
  }
  return count;
}

std::uint64_t NotedIn(const fs::path& folder) {
  std::string text;
  if (!ReadWholeFile((folder / std::string(kJournalMarkFile)).string(), text)) return 0;
  std::uint64_t seq = 0;
  std::from_chars(text.data(), text.data() + text.size(), seq);
  return seq;
}

std::string CanonicalText(const std::string& folder) {
  std::error_code ec;
  fs::path canonical = fs::weakly_canonical(folder, ec);
  return ec ? folder : canonical.string();
}

}  // namespace

std::vector<std::string> ReadJournalFolders(const std::string& list) {
  std::vector<std::string> folders;
  std::ifstream in(list);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.front() == '/') folders.push_back(line);
  }
  return folders;
}

HitJournal::File::~File() {
  if (map) ::munmap(map, mapBytes);
  if (fd >= 0) ::close(fd);
}

bool HitJournal::File::Map(std::size_t bytes) {
  void* at = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (at == MAP_FAILED) return false;
  map = static_cast<char*>(at);
  mapBytes = bytes;
  return true;
}

HitJournal::HitJournal(JournalOptions options) : options_(std::move(options)) {}

HitJournal::HitJournal(JournalOptions options, std::string folder, int ownerFd) : options_(std::move(options)) {
  qm::MutexLock guard(lock_);
  folder_ = std::move(folder);
  ownerFd_ = ownerFd;
}

HitJournal::~HitJournal() {
  (void)CheckFolder();  // what the next start needs is on the disk under its name
  {
    qm::MutexLock guard(lock_);
    syncStop_ = true;
  }
  changed_.NotifyAll();
  if (syncThread_.joinable()) syncThread_.join();
  qm::MutexLock guard(lock_);
  // The file keeps its records only: the room made ahead goes.
  if (current_ && !segments_.empty() && ::ftruncate(current_->fd, static_cast<off_t>(segments_.back().size)) == 0)
    current_->room = segments_.back().size;
  for (const std::shared_ptr<File>& closed : unsynced_) ::fdatasync(closed->fd);
  if (current_ && options_.syncEvery.count() > 0) ::fdatasync(current_->fd);
  if (ownerFd_ >= 0) ::close(ownerFd_);  // another copy of the service may take the folder now
}

std::string HitJournal::SegmentPath(std::uint64_t firstSeq) const {
  char name[17];
  std::snprintf(name, sizeof name, "%016llx", static_cast<unsigned long long>(firstSeq));
  return (fs::path(folder_) / (std::string(kJournalPrefix) + name + std::string(kJournalSuffix))).string();
}

std::string HitJournal::Folder() const {
  qm::MutexLock guard(lock_);
  return folder_.empty() ? options_.folder : folder_;
}

bool HitJournal::Open() {
  qm::MutexLock guard(lock_);
  bool ok = OpenLocked();
  if (options_.syncEvery.count() > 0 && !syncThread_.joinable()) syncThread_ = std::thread(&HitJournal::SyncLoop, this);
  return ok;
}

bool HitJournal::EnsureOpen() {
  qm::MutexLock guard(lock_);
  return OpenLocked();
}

bool HitJournal::ChooseFolderLocked() {
  const fs::path base(options_.folder);
  std::error_code ec;
  fs::create_directories(base, ec);
  MoveOldJournal(base);
  std::vector<fs::path> folders;
  for (const fs::directory_entry& entry : fs::directory_iterator(base, ec)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with(kJournalFolderPrefix) && IsJournalId(name.substr(kJournalFolderPrefix.size())))
      folders.push_back(entry.path());
  }
  if (ec) {
    errno = ec.value();
    return false;
  }
  std::sort(folders.begin(), folders.end());
  for (const fs::path& folder : folders) {
    int fd = HoldFolder(folder);
    if (fd < 0) continue;
    if (!ForThisDatabase(folder.string(), false)) {
      ::close(fd);
      continue;
    }
    folder_ = folder.string();
    id_ = folder.filename().string().substr(kJournalFolderPrefix.size());
    ownerFd_ = fd;
    ListFolder();
    return true;
  }
  const std::string id = NewId();
  const fs::path folder = base / (std::string(kJournalFolderPrefix) + id);
  if (::mkdir(folder.c_str(), 0700) != 0) return false;
  int fd = HoldFolder(folder);
  if (fd < 0) return false;
  (void)ForThisDatabase(folder.string(), false);  // binds the new folder
  files::SyncFolderOf(folder.string());
  folder_ = folder.string();
  id_ = id;
  ownerFd_ = fd;
  ListFolder();
  return true;
}

bool HitJournal::ForThisDatabase(const std::string& folder, bool report) {
  if (options_.database.empty()) return true;
  const std::string digest = DatabaseDigest(options_.database);
  const std::string path = (fs::path(folder) / std::string(kJournalDatabaseFile)).string();
  std::string kept;
  if (ReadWholeFile(path, kept) && !kept.empty()) {
    const Binding binding = ParseBinding(kept);
    const std::uint64_t id = databaseId_.load();
    // The same database under another setting (a file moved, a server named otherwise) is this one.
    if (binding.digest == digest || (id != 0 && binding.id == id)) return true;
    if (!report) return false;
    {
      qm::MutexLock guard(foreignLock_);
      if (std::find(foreignReported_.begin(), foreignReported_.end(), folder) != foreignReported_.end()) return false;
      foreignReported_.push_back(folder);
    }
    const std::uint64_t left = RecordsAfter(folder, NotedIn(folder));
    if (left == 0) return false;  // nothing of it waits for that database
    LogMessage(std::string(text::kJournalForeignHead) + folder + std::string(text::kJournalForeignMiddle) +
               std::to_string(left) + std::string(text::kJournalForeignSetting) +
               (binding.setting.empty() ? std::string(text::kJournalForeignNoSetting) : binding.setting) +
               std::string(text::kJournalForeignTail));
    return false;
  }
  // A folder of no database yet (new, or an earlier version's): this database's from now on, on the
  // disk before any record of this copy is written to it.
  WriteBinding(folder);
  return true;
}

void HitJournal::WriteBinding(const std::string& folder) {
  std::string text = DatabaseDigest(options_.database);
  if (const std::uint64_t id = databaseId_.load()) text += "id " + std::to_string(id) + "\n";
  if (!options_.setting.empty()) text += "setting " + options_.setting + "\n";
  const std::string path = (fs::path(folder) / std::string(kJournalDatabaseFile)).string();
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return;
  if (files::WriteAllAt(fd, text, 0) == 0) ::fdatasync(fd);
  ::close(fd);
  files::SyncFolderOf(path);
}

void HitJournal::BindDatabase(std::uint64_t databaseId) {
  if (options_.database.empty() || databaseId == 0 || databaseId_.exchange(databaseId) == databaseId) return;
  qm::MutexLock guard(lock_);
  if (!folder_.empty() && ownerFd_ >= 0) WriteBinding(folder_);
}

void HitJournal::ListFolder() {
  if (options_.foldersList.empty()) return;
  const std::string mine = CanonicalText(options_.folder);
  for (const std::string& listed : ReadJournalFolders(options_.foldersList))
    if (CanonicalText(listed) == mine) return;
  int fd = ::open(options_.foldersList.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return;
  const std::string line = mine + "\n";
  (void)!::write(fd, line.data(), line.size());
  ::close(fd);
}

bool HitJournal::CheckFolder() {
  qm::MutexLock guard(lock_);
  if (!open_ || ownerFd_ < 0 || folder_.empty()) return true;
  struct stat held {
  }, named{};
  const std::string owner = (fs::path(folder_) / std::string(kJournalOwnerFile)).string();
  if (::fstat(ownerFd_, &held) == 0 && ::stat(owner.c_str(), &named) == 0 && held.st_ino == named.st_ino &&
      held.st_dev == named.st_dev)
    return true;
  return RemakeFolderLocked();
}

bool HitJournal::RemakeFolderLocked() {
  std::error_code ec;
  fs::create_directories(folder_, ec);
  if (ec) {
    errno = ec.value();
    return false;
  }
  const int fd = HoldFolder(folder_);
  if (fd < 0) {
    errno = errno == 0 ? EIO : errno;
    return false;
  }
  ::close(ownerFd_);
  ownerFd_ = fd;
  WriteBinding(folder_);
  // The file written lost its name with the folder: the next records go to a new one there. An empty
  // one is begun again rather than kept beside its namesake.
  if (segments_.back().size == 0 && segments_.back().firstSeq == lastSeq_ + 1) {
    segments_.pop_back();
    current_.reset();
    if (!StartSegmentLocked(lastSeq_ + 1)) return false;
  } else if (!NextSegmentLocked()) {
    return false;
  }
  // The records of the files held open are written again under their names, so that a stop or a
  // crash before they are stored leaves them to the next start as before.
  for (std::size_t i = 0; i + 1 < segments_.size(); ++i) {
    const Segment& old = segments_[i];
    if (!old.file || old.size == 0) continue;
    struct stat st {};
    if (::stat(old.path.c_str(), &st) == 0) continue;
    const int copy = ::open(old.path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (copy < 0) continue;
    std::string chunk;
    for (std::uint64_t at = 0; at < old.size;) {
      chunk.resize(static_cast<std::size_t>(std::min<std::uint64_t>(old.size - at, kReadChunk)));
      const ssize_t got = ::pread(old.file->fd, chunk.data(), chunk.size(), static_cast<off_t>(at));
      if (got <= 0) break;
      chunk.resize(static_cast<std::size_t>(got));
      if (files::WriteAllAt(copy, chunk, static_cast<off_t>(at)) != 0) break;
      at += static_cast<std::uint64_t>(got);
    }
    if (options_.syncEvery.count() > 0) ::fdatasync(copy);
    ::close(copy);
  }
  files::SyncFolderOf(SegmentPath(lastSeq_ + 1));
  LogMessage(std::string(text::kJournalRemadeHead) + folder_ + std::string(text::kJournalRemadeTail));
  return true;
}

bool HitJournal::OpenLocked() {
  if (open_) return true;
  nextOpenAttempt_ = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  if (ownerFd_ < 0 && !ChooseFolderLocked()) return false;
  if (id_.empty()) id_ = fs::path(folder_).filename().string().substr(kJournalFolderPrefix.size());

  std::error_code ec;
  std::vector<std::uint64_t> firsts;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder_, ec)) {
    if (std::uint64_t first = SegmentFirst(entry.path().filename().string(), kJournalSuffix)) firsts.push_back(first);
  }
  if (ec) {
    errno = ec.value();
    return false;
  }
  std::sort(firsts.begin(), firsts.end());

  segments_.clear();
  std::uint64_t last = 0;
  for (std::uint64_t first : firsts) segments_.push_back({first, SegmentPath(first), 0, true, nullptr});
  if (!segments_.empty()) {
    // The newest file: whole records are kept, a record a crash cut short is removed.
    Segment& newest = segments_.back();
    std::string data;
    if (!ReadWholeFile(newest.path, data)) return false;
    std::string_view rest(data);
    last = newest.firstSeq - 1;
    Record r;
    while (!rest.empty() && ParseRecord(rest, r) == Parse::Whole && r.seq > last) {
      last = r.seq;
      rest.remove_prefix(r.size);
    }
    newest.size = data.size() - rest.size();
    int fd = ::open(newest.path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return false;
    auto file = std::make_shared<File>(fd);
    // What follows the whole records (a cut record, or room made and not yet written) goes.
    if (!rest.empty() && ::ftruncate(fd, static_cast<off_t>(newest.size)) != 0) return false;
    if (options_.mapFiles) file->Map(MapBytes());
    file->room = newest.size;
    segmentLimit_ = SegmentLimit(fd, newest.size);
    newest.file = file;
    current_ = std::move(file);
    newest.closed = false;
    for (std::size_t i = 0; i + 1 < segments_.size(); ++i) {
      struct stat st {};
      if (::stat(segments_[i].path.c_str(), &st) == 0) segments_[i].size = static_cast<std::uint64_t>(st.st_size);
    }
  } else if (!StartSegmentLocked(1)) {
    return false;
  }
  lastSeq_ = last;
  recoveredSeq_ = last;
  syncedSeq_ = last;
  open_ = true;
  return true;
}

std::vector<std::unique_ptr<HitJournal>> HitJournal::TakeAbandoned() {
  std::vector<std::unique_ptr<HitJournal>> taken;
  std::string own;
  {
    qm::MutexLock guard(lock_);
    own = folder_;
  }
  // The journal folder, then those the journals were kept in before, each once.
  std::vector<std::string> bases;
  for (const std::string& folder : {options_.folder}) bases.push_back(CanonicalText(folder));
  for (const std::string& folder : options_.earlierFolders) {
    std::string canonical = CanonicalText(folder);
    if (std::find(bases.begin(), bases.end(), canonical) == bases.end()) bases.push_back(canonical);
  }
  for (const std::string& base : bases) TakeAbandonedIn(base, own.empty() ? own : CanonicalText(own), taken);
  return taken;
}

void HitJournal::TakeAbandonedIn(const fs::path& base, const std::string& own,
                                 std::vector<std::unique_ptr<HitJournal>>& taken) {
  std::error_code ec;
  if (!fs::is_directory(base, ec)) return;
  MoveOldJournal(base);
  for (const fs::directory_entry& entry : fs::directory_iterator(base, ec)) {
    const std::string name = entry.path().filename().string();
    if (!name.starts_with(kJournalFolderPrefix) || !IsJournalId(name.substr(kJournalFolderPrefix.size())) ||
        CanonicalText(entry.path().string()) == own)
      continue;
    int fd = HoldFolder(entry.path());
    if (fd < 0) continue;
    if (!ForThisDatabase(entry.path().string(), true)) {
      ::close(fd);  // its own database's service stores it
      continue;
    }
    JournalOptions options = options_;
    options.syncEvery = std::chrono::milliseconds(0);  // nothing more is written to it
    options.folder = base.string();
    options.foldersList.clear();
    std::unique_ptr<HitJournal> journal(new HitJournal(options, entry.path().string(), fd));
    if (!journal->EnsureOpen()) continue;  // unreadable now: tried again at the next look
    taken.push_back(std::move(journal));
  }
}

bool HitJournal::RemoveFolder() {
  qm::MutexLock guard(lock_);
  if (folder_.empty() || ownerFd_ < 0) return false;
  current_.reset();
  unsynced_.clear();
  segments_.clear();
  open_ = false;
  std::error_code ec;
  // The owner file goes last, while still held: a copy that opened it meanwhile finds it gone.
  for (const fs::directory_entry& entry : fs::directory_iterator(folder_, ec)) {
    if (entry.path().filename() != std::string(kJournalOwnerFile)) fs::remove(entry.path(), ec);
  }
  ::unlink((fs::path(folder_) / std::string(kJournalOwnerFile)).c_str());
  ::close(ownerFd_);
  ownerFd_ = -1;
  const bool removed = ::rmdir(folder_.c_str()) == 0;
  files::SyncFolderOf(folder_);
  return removed;
}

bool HitJournal::StartSegmentLocked(std::uint64_t firstSeq) {
  std::string path = SegmentPath(firstSeq);
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  auto file = std::make_shared<File>(fd);
  if (options_.mapFiles) file->Map(MapBytes());
  segmentLimit_ = SegmentLimit(fd, 0);
  files::SyncFolderOf(path);
  if (!segments_.empty()) segments_.back().closed = true;
  segments_.push_back({firstSeq, path, 0, false, file});
  current_ = std::move(file);
  return true;
}

bool HitJournal::NextSegmentLocked() {
  std::shared_ptr<File> full = current_;
  // The full file keeps its records only. It goes to the disk once, at the sync thread's next pass
  // (not here, where every hit would wait for it), and later passes need only the new one.
  if (::ftruncate(full->fd, static_cast<off_t>(segments_.back().size)) == 0) full->room = segments_.back().size;
  if (!StartSegmentLocked(lastSeq_ + 1)) return false;
  // Nothing more is written to it: its mapping goes, its descriptor stays for the reader.
  if (full->map) {
    ::munmap(full->map, full->mapBytes);
    full->map = nullptr;
    full->mapBytes = 0;
  }
  if (options_.syncEvery.count() > 0) unsynced_.push_back(std::move(full));
  return true;
}

std::uint64_t HitJournal::SegmentLimit(int fd, std::uint64_t held) const {
  struct statvfs st {};
  if (::fstatvfs(fd, &st) != 0) return options_.segmentBytes;
  const std::uint64_t space = static_cast<std::uint64_t>(st.f_bavail) * st.f_frsize + held;
  return std::min(options_.segmentBytes, std::max(space / 4, kRoomStep));
}

void HitJournal::RemoveStoredLocked(std::vector<std::string>& gone) {
  while (segments_.size() > 1 && segments_[1].firstSeq - 1 <= storedSeq_ &&
         segments_[1].firstSeq <= handedOut_.load() + 1) {
    gone.push_back(segments_.front().path);
    segments_.pop_front();
  }
}

bool HitJournal::GiveBackRoomLocked() {
  bool more = false;
  // A file written whose records are all stored goes as a whole: a new one is begun in its place.
  // (Room taken ahead of the records of a file not yet stored is used up when a record is refused.)
  if (segments_.back().size > 0 && storedSeq_ >= lastSeq_ && handedOut_.load() >= lastSeq_) {
    if (!NextSegmentLocked()) return false;
    more = true;
  }
  std::vector<std::string> gone;
  RemoveStoredLocked(gone);
  for (const std::string& path : gone) ::unlink(path.c_str());
  return more || !gone.empty();
}

int HitJournal::PutRecordLocked(std::string_view head, std::string_view text, std::size_t bytes) {
  if (!current_->map) return WriteRecordLocked(head, text);
  if (int error = MakeRoomLocked(bytes); error != 0) return error;
  // The record is copied into the file's pages in the page cache: from here on, a crash of the
  // process loses it no more than a written one. The lock keeps records whole and in order, so a
  // record is only ever cut short by a crash, and only the last one.
  char* at = current_->map + segments_.back().size;
  std::memcpy(at, head.data(), head.size());
  std::memcpy(at + head.size(), text.data(), text.size());
  at[bytes - 1] = '\n';
  return 0;
}

int HitJournal::WriteRecordLocked(std::string_view head, std::string_view text) {
  thread_local std::string record;
  record.assign(head);
  record.append(text);
  record.push_back('\n');
  const std::uint64_t at = segments_.back().size;
  const int error = files::WriteAllAt(current_->fd, record, static_cast<off_t>(at));
  // A full disk may have taken part of it: the file ends with the last whole record again.
  if (error != 0 && ::ftruncate(current_->fd, static_cast<off_t>(at)) != 0) open_ = false;  // no more into this file
  return error;
}

std::size_t HitJournal::MapBytes() const {
  // A file's records end within a record's greatest size after the file's size limit.
  return static_cast<std::size_t>(WholePages(options_.segmentBytes + kMaxRecordBytes));
}

int HitJournal::MakeRoomLocked(std::size_t bytes) {
  File& file = *current_;
  const std::uint64_t end = segments_.back().size + bytes;
  if (end <= file.room) return 0;
  if (end > file.mapBytes) return EFBIG;
  // The room is taken on the disk before it is written, in steps, so that a full disk refuses the
  // hit that does not fit instead of failing a write to the mapping later.
  // No more than the file's records may take: a file of a small disk does not hold room it will
  // never use.
  const std::uint64_t most = std::min<std::uint64_t>(file.mapBytes, WholePages(segmentLimit_ + kMaxRecordBytes));
  std::uint64_t want = std::min<std::uint64_t>(std::max<std::uint64_t>(end, most),
                                               WholePages(std::max<std::uint64_t>(end, file.room + kRoomStep)));
  int error = ::posix_fallocate(file.fd, static_cast<off_t>(file.room), static_cast<off_t>(want - file.room));
  if (error != 0 && want > end) {
    want = end;  // the step does not fit: room for this record alone
    error = ::posix_fallocate(file.fd, static_cast<off_t>(file.room), static_cast<off_t>(want - file.room));
  }
  if (error != 0) return error;
  // The new room's pages are mapped now, in one go, rather than one fault at a time under the lock
  // as records reach them.
  ::madvise(file.map + file.room, static_cast<std::size_t>(want - file.room), MADV_POPULATE_WRITE);
  // The pages written before this step are left to the page cache, so that the process does not
  // keep a whole file's pages mapped.
  const std::uint64_t done = file.room / kRoomStep * kRoomStep;
  if (done > 0 && done > file.released) {
    ::madvise(file.map + file.released, static_cast<std::size_t>(done - file.released), MADV_DONTNEED);
    file.released = done;
  }
  file.room = want;
  return 0;
}

std::uint64_t HitJournal::Append(HitType type, std::string_view text) {
  // The head's type and length, ahead of the lock; its number is put in front under it.
  char tail[32];
  char* t = tail;
  *t++ = ' ';
  t = std::to_chars(t, tail + sizeof tail, TypeIndex(type)).ptr;
  *t++ = ' ';
  t = std::to_chars(t, tail + sizeof tail, text.size()).ptr;
  *t++ = '\n';
  LockBriefly();
  bool wakeReader = false;
  const std::uint64_t seq = AppendLocked(text, std::string_view(tail, static_cast<std::size_t>(t - tail)), wakeReader);
  const int error = errno;
  lock_.unlock();
  if (wakeReader) changed_.NotifyAll();
  errno = error;
  return seq;
}

void HitJournal::LockBriefly() NO_THREAD_SAFETY_ANALYSIS {
  // The lock is held for the copy of a record: a thread that finds it taken tries again for a
  // moment rather than sleeping at once, since a sleep and a wake-up cost more than the wait.
  for (int i = 0; i < 200; ++i) {
    if (lock_.try_lock()) return;
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
  }
  lock_.lock();
}

std::uint64_t HitJournal::AppendLocked(std::string_view text, std::string_view tail, bool& wakeReader) {
  char head[64];
  int error = 0;
  if (!open_ && (std::chrono::steady_clock::now() < nextOpenAttempt_ || !OpenLocked())) {
    errno = errno == 0 ? EIO : errno;
    return 0;
  }
  char* h = std::to_chars(head, head + 24, lastSeq_ + 1).ptr;
  std::memcpy(h, tail.data(), tail.size());
  const std::size_t n = static_cast<std::size_t>(h - head) + tail.size();
  const std::size_t bytes = n + text.size() + 1;
  if (bytes > kMaxRecordBytes) {
    errno = EINVAL;
    return 0;
  }
  if (segments_.back().size >= segmentLimit_ && segments_.back().size > 0 && !NextSegmentLocked() &&
      (errno != ENOENT || !RemakeFolderLocked())) {
    errno = errno == 0 ? EIO : errno;
    return 0;  // the full file is cut to its records: nothing more goes into it
  }
  const std::string_view headText(head, n);
  error = PutRecordLocked(headText, text, bytes);
  // A full disk (or a file at the process's size limit): the room of what is stored is given back
  // and the record tried once more, so that hits are kept again as soon as there is room.
  if ((error == ENOSPC || error == EDQUOT || error == EFBIG) && GiveBackRoomLocked())
    error = PutRecordLocked(headText, text, bytes);
  if (error != 0) {
    errno = error;
    return 0;
  }
  segments_.back().size += bytes;
  const std::uint64_t seq = ++lastSeq_;
  ++appends_;
  wakeReader = readerWaiting_;
  errno = 0;
  return seq;
}

std::string HitJournal::Id() const {
  qm::MutexLock guard(lock_);
  return id_;
}

std::uint64_t HitJournal::LastSeq() const {
  qm::MutexLock guard(lock_);
  return lastSeq_;
}

void HitJournal::SeekAfter(std::uint64_t seq) {
  qm::MutexLock guard(lock_);
  readSeq_ = seq;
  readOffset_ = 0;
  readSegment_ = segments_.empty() ? 1 : segments_.front().firstSeq;
  for (const Segment& s : segments_) {
    if (s.firstSeq <= seq + 1) readSegment_ = s.firstSeq;
  }
  readFile_.reset();
  handedOut_.store(seq);
}

bool HitJournal::ReadSome(std::vector<std::unique_ptr<WorkItem>>& out, std::size_t max, std::size_t maxBytes,
                          std::size_t& bytes) {
  std::uint64_t limit = 0;
  std::string path;
  bool closed = false;
  std::uint64_t nextSegment = 0;
  {
    qm::MutexLock guard(lock_);
    auto it =
        std::find_if(segments_.begin(), segments_.end(), [&](const Segment& s) { return s.firstSeq == readSegment_; });
    if (it == segments_.end()) {
      // The reader's file is gone (released, or never there): on to the first file after it.
      auto next =
          std::find_if(segments_.begin(), segments_.end(), [&](const Segment& s) { return s.firstSeq > readSegment_; });
      if (next == segments_.end()) return false;
      readSegment_ = next->firstSeq;
      readOffset_ = 0;
      it = next;
    }
    limit = it->size;
    path = it->path;
    closed = it->closed;
    // The file being written is read through its own handle; a file begun again under the same number
    // (the folder was made again) is another handle, and the one read before has none of its records.
    if (it->file && it->file != readFile_) {
      readFile_ = it->file;
      readFileSegment_ = readSegment_;
    }
    if (closed && std::next(it) != segments_.end()) nextSegment = std::next(it)->firstSeq;
  }
  if (readOffset_ >= limit) {
    if (!closed || nextSegment == 0) return false;
    readSegment_ = nextSegment;
    readOffset_ = 0;
    return true;
  }
  if (!readFile_ || readFileSegment_ != readSegment_) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      // An unreadable file is passed over rather than read forever; its records are lost, and said.
      LogMessage(std::string(text::kJournalFileLostHead) + path + ": " + std::strerror(errno));
      readOffset_ = limit;
      return true;
    }
    readFile_ = std::make_shared<File>(fd);
    readFileSegment_ = readSegment_;
  }
  std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(limit - readOffset_, kReadChunk));
  readBuffer_.resize(want);
  ssize_t got = ::pread(readFile_->fd, readBuffer_.data(), want, static_cast<off_t>(readOffset_));
  if (got <= 0) {
    readOffset_ = limit;
    return true;
  }
  const bool chunkCut = static_cast<std::uint64_t>(got) < limit - readOffset_;
  std::string_view rest(readBuffer_.data(), static_cast<std::size_t>(got));
  Record r;
  bool any = false;
  while (out.size() < max && !rest.empty()) {
    Parse p = ParseRecord(rest, r);
    if (p == Parse::Partial && chunkCut) break;  // the record goes on past this chunk: read on from it
    if (p != Parse::Whole) {
      // A damaged file: what follows the damage cannot be found again.
      LogMessage(std::string(text::kJournalDamagedHead) + path + std::string(text::kJournalDamagedMiddle) +
                 std::to_string(readOffset_));
      readOffset_ = limit;
      return true;
    }
    if (r.seq > readSeq_) {
      if (!out.empty() && bytes + r.text.size() > maxBytes) break;
      out.push_back(std::make_unique<WorkItem>(r.text, r.type));
      out.back()->SetSeq(r.seq);
      bytes += r.text.size();
      readSeq_ = r.seq;
    }
    readOffset_ += r.size;
    rest.remove_prefix(r.size);
    any = true;
  }
  return any;
}

bool HitJournal::PopBatch(std::vector<std::unique_ptr<WorkItem>>& out, std::size_t max, std::size_t maxBytes) {
  std::size_t bytes = 0;
  for (;;) {
    std::uint64_t seen;
    {
      qm::MutexLock guard(lock_);
      if (stop_ && std::chrono::steady_clock::now() >= drainUntil_) return false;
      seen = appends_;
    }
    while (out.size() < max && ReadSome(out, max, maxBytes, bytes)) {
    }
    if (!out.empty()) {
      handedOut_.store(readSeq_);
      return true;
    }
    qm::MutexLock guard(lock_);
    if (stop_ && std::chrono::steady_clock::now() >= drainUntil_) return false;
    if (appends_ != seen) continue;  // written meanwhile
    if (stop_) return false;
    readerWaiting_ = true;
    changed_.Wait(lock_, [&]() REQUIRES(lock_) { return stop_ || appends_ != seen; });
    readerWaiting_ = false;
    // A few records: more are likely on their way. Waiting a moment for them (with no wake-up per
    // record) makes one read and one batch of many instead of one of each per hit.
    if (!stop_ && appends_ - seen < kLingerRecords)
      changed_.WaitFor(lock_, kLinger, [&]() REQUIRES(lock_) { return stop_; });
  }
}

std::uint64_t HitJournal::Backlog() const {
  qm::MutexLock guard(lock_);
  std::uint64_t handed = handedOut_.load();
  return lastSeq_ > handed ? lastSeq_ - handed : 0;
}

bool HitJournal::WaitForStop(std::chrono::milliseconds d) {
  qm::MutexLock guard(lock_);
  return changed_.WaitFor(lock_, d, [&]() REQUIRES(lock_) { return stop_; });
}

void HitJournal::RequestStop(std::chrono::milliseconds grace) {
  {
    qm::MutexLock guard(lock_);
    const auto now = std::chrono::steady_clock::now();
    drainUntil_ = grace >= std::chrono::duration_cast<std::chrono::milliseconds>(
                               std::chrono::steady_clock::time_point::max() - now)
                      ? std::chrono::steady_clock::time_point::max()
                      : now + grace;
    stop_ = true;
    stopRequested_.store(true, std::memory_order_release);
  }
  changed_.NotifyAll();
}

bool HitJournal::StopRequested() const {
  // Asked for every hit: read without the lock the hits' records are written under.
  return stopRequested_.load(std::memory_order_acquire);
}

bool HitJournal::SyncUpTo(std::uint64_t seq) {
  std::vector<std::shared_ptr<File>> closed;
  std::shared_ptr<File> file;
  std::uint64_t last = 0;
  {
    qm::MutexLock guard(lock_);
    if (syncedSeq_ >= seq || !current_) return true;
    closed.swap(unsynced_);
    file = current_;
    last = lastSeq_;
  }
  // The files closed since the last pass, then the file written now, which holds the rest (a file's
  // sync writes the pages changed through its mapping too).
  for (std::size_t i = 0; i < closed.size(); ++i) {
    if (::fdatasync(closed[i]->fd) != 0) {
      qm::MutexLock guard(lock_);
      unsynced_.insert(unsynced_.begin(), closed.begin() + static_cast<std::ptrdiff_t>(i), closed.end());
      return false;
    }
  }
  if (::fdatasync(file->fd) != 0) return false;
  qm::MutexLock guard(lock_);
  syncedSeq_ = std::max(syncedSeq_, last);
  return true;
}

void HitJournal::Release(std::uint64_t storedSeq) {
  std::vector<std::string> gone;
  {
    qm::MutexLock guard(lock_);
    storedSeq_ = std::max(storedSeq_, storedSeq);
    RemoveStoredLocked(gone);
  }
  for (const std::string& path : gone) ::unlink(path.c_str());
  std::string markPath;
  {
    qm::MutexLock guard(lock_);
    markPath = (fs::path(folder_) / std::string(kJournalMarkFile)).string();
  }
  int fd = ::open(markPath.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return;
  char text[24];
  int n = std::snprintf(text, sizeof text, "%020llu\n", static_cast<unsigned long long>(storedSeq));
  (void)!::pwrite(fd, text, static_cast<std::size_t>(n), 0);  // a lost note costs duplicates in a new database only
  ::close(fd);
}

std::uint64_t HitJournal::NotedStoredSeq() const {
  std::string text, markPath;
  {
    qm::MutexLock guard(lock_);
    markPath = (fs::path(folder_) / std::string(kJournalMarkFile)).string();
  }
  if (!ReadWholeFile(markPath, text)) return 0;
  std::uint64_t seq = 0;
  std::from_chars(text.data(), text.data() + text.size(), seq);
  return seq;
}

void HitJournal::SyncLoop() {
  qm::MutexLock guard(lock_);
  while (!syncStop_) {
    changed_.WaitFor(lock_, options_.syncEvery, [&]() REQUIRES(lock_) { return syncStop_; });
    if (syncStop_) break;
    std::uint64_t last = lastSeq_;
    guard.Unlock();
    (void)CheckFolder();  // also while the worker waits for its database
    SyncUpTo(last);
    guard.Lock();
  }
}

}  // namespace qm::reports
