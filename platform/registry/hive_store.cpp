// Inside the registry store: key tree, hive file format, the per-process cache of hives and the
// cross-process write protocol. Win32 handles and the key API live in registry.cpp.
#include "platform/registry/hive_store.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <random>
#include <thread>
#include <unordered_map>

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qm::registry::detail {
namespace {

// ---- small RAII and text helpers ----

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
      reset(other.release());
    }
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }
  int get() const { return fd_; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset(int fd = -1) {
    if (fd_ >= 0) {
      ::close(fd_);
    }
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

unsigned char lower(unsigned char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c + 32) : c;
}

LSTATUS errnoToStatus(int error, LSTATUS fallback) {
  switch (error) {
    case EACCES:
    case EPERM:
    case EROFS:
      return ERROR_ACCESS_DENIED;
    case ENOENT:
      return ERROR_PATH_NOT_FOUND;
    case ENOMEM:
      return ERROR_OUTOFMEMORY;
    default:
      return fallback;
  }
}

constexpr char kHex[] = "0123456789abcdef";

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool needsEscape(unsigned char c) {
  return c <= 0x20 || c == 0x7f || c == '%' || c == '\\' || c == '@';
}

void appendEscaped(std::string& out, std::string_view name) {
  for (unsigned char c : name) {
    if (needsEscape(c)) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xf];
    } else {
      out += static_cast<char>(c);
    }
  }
}

bool unescape(std::string_view text, std::string& out) {
  out.clear();
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    if (i + 2 >= text.size()) {
      return false;
    }
    int high = hexDigit(text[i + 1]);
    int low = hexDigit(text[i + 2]);
    if (high < 0 || low < 0) {
      return false;
    }
    out += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return true;
}

void serializeKey(const KeyNode& node, std::string& path, std::string& out) {
  out += "K ";
  out += path;
  if (!path.empty() && node.serial != 0) {
    char text[24];
    std::snprintf(text, sizeof text, " %llx", static_cast<unsigned long long>(node.serial));
    out += text;
  }
  out += '\n';
  for (const StoredValue& value : node.values) {
    out += "V ";
    out += std::to_string(value.type);
    out += ' ';
    if (value.data.empty()) {
      out += '-';
    }
    for (BYTE b : value.data) {
      out += kHex[b >> 4];
      out += kHex[b & 0xf];
    }
    out += ' ';
    if (value.name.empty()) {
      out += '@';
    } else {
      appendEscaped(out, value.name);
    }
    out += '\n';
  }
  for (const KeyNode& child : node.children) {
    std::size_t mark = path.size();
    if (!path.empty()) {
      path += '\\';
    }
    appendEscaped(path, child.name);
    serializeKey(child, path, out);
    path.resize(mark);
  }
}

std::vector<std::string_view> splitOn(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    std::size_t end = text.find(separator, start);
    if (end == std::string_view::npos) {
      parts.push_back(text.substr(start));
      return parts;
    }
    parts.push_back(text.substr(start, end - start));
    start = end + 1;
  }
}

bool parseValueLine(std::string_view line, KeyNode& key) {
  std::vector<std::string_view> fields = splitOn(line, ' ');
  if (fields.size() != 4) {
    return false;
  }
  StoredValue value;
  std::string typeText(fields[1]);
  char* end = nullptr;
  errno = 0;
  unsigned long type = std::strtoul(typeText.c_str(), &end, 10);
  if (typeText.empty() || *end != '\0' || errno != 0 || type > 0xffffffffUL) {
    return false;
  }
  value.type = static_cast<DWORD>(type);
  std::string_view hex = fields[2];
  if (hex != "-") {
    if (hex.size() % 2 != 0) {
      return false;
    }
    value.data.reserve(hex.size() / 2);
    for (std::size_t i = 0; i < hex.size(); i += 2) {
      int high = hexDigit(hex[i]);
      int low = hexDigit(hex[i + 1]);
      if (high < 0 || low < 0) {
        return false;
      }
      value.data.push_back(static_cast<BYTE>(high * 16 + low));
    }
  }
  if (fields[3] != "@") {
    if (fields[3].empty() || !unescape(fields[3], value.name)) {
      return false;
    }
  }
  if (StoredValue* existing = key.findValue(value.name)) {
    *existing = std::move(value);
  } else {
    key.values.push_back(std::move(value));
  }
  return true;
}

// ---- where the hives live ----

std::string homeDirectory() {
  if (const char* home = std::getenv("HOME"); home && *home) {
    return home;
  }
  if (const passwd* entry = ::getpwuid(::geteuid()); entry && entry->pw_dir) {
    return entry->pw_dir;
  }
  return "/tmp";
}

std::string parentOf(const std::string& path) {
  std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) {
    return ".";
  }
  return slash == 0 ? std::string("/") : path.substr(0, slash);
}

// mkdir -p; folders are made 0755.
int makeDirectories(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
  }
  if (errno != ENOENT) {
    return errno;
  }
  std::string parent = parentOf(path);
  if (parent != path) {
    if (int error = makeDirectories(parent); error != 0) {
      return error;
    }
  }
  if (::mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) {
    return errno;
  }
  ::chmod(path.c_str(), 0755);
  return 0;
}

bool writeAll(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t written = ::write(fd, text.data(), text.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    text.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

bool readAll(int fd, std::string& out) {
  out.clear();
  char buffer[65536];
  while (true) {
    ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (got == 0) return true;
    out.append(buffer, static_cast<std::size_t>(got));
  }
}

// Temporary files of a hive ("HKLM.hive.tmp-XXXXXX") exist only while their writer holds the lock, so any
// found by a lock holder were left by a writer that died before its rename.
constexpr const char kTempInfix[] = ".tmp-";

void removeLeftoverTemps(const std::string& folder, const std::string& path) {
  std::string prefix = path.substr(path.find_last_of('/') + 1) + kTempInfix;
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return;
  while (const dirent* entry = ::readdir(dir)) {
    std::string_view name(entry->d_name);
    if (name.size() == prefix.size() + 6 && name.substr(0, prefix.size()) == prefix) {
      ::unlinkat(::dirfd(dir), entry->d_name, 0);
    }
  }
  ::closedir(dir);
}

ULONGLONG fileTimeOf(const struct stat& st) {
  constexpr ULONGLONG kEpochDifference = 11644473600ULL;  // seconds from 1601 to 1970
  return (static_cast<ULONGLONG>(st.st_mtim.tv_sec) + kEpochDifference) * 10000000ULL +
         static_cast<ULONGLONG>(st.st_mtim.tv_nsec) / 100;
}

// ---- the per-process cache ----

// A cached hive keeps its file open: files are only ever replaced by rename, never changed in place, so
// while we hold the descriptor its inode number cannot be reused, and an equal device and inode (with
// size and time as a guard against hand edits) proves the file is the one we parsed.
struct CachedHive {
  UniqueFd fd;
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  struct timespec mtime {};
  std::shared_ptr<const HiveData> data;

  bool matches(const struct stat& st) const {
    return data && st.st_dev == device && st.st_ino == inode && st.st_size == size &&
           st.st_mtim.tv_sec == mtime.tv_sec && st.st_mtim.tv_nsec == mtime.tv_nsec;
  }
  void remember(UniqueFd file, const struct stat& st, std::shared_ptr<const HiveData> contents) {
    fd = std::move(file);
    device = st.st_dev;
    inode = st.st_ino;
    size = st.st_size;
    mtime = st.st_mtim;
    data = std::move(contents);
  }
};

struct HiveCache {
  std::mutex mutex;
  std::unordered_map<std::string, CachedHive> hives;  // by file path
};

// Never destroyed, so that code running in static destructors can still read the registry.
HiveCache& cache() {
  static HiveCache* instance = new HiveCache;
  return *instance;
}

std::shared_ptr<const HiveData> emptyHive() {
  static const std::shared_ptr<const HiveData> empty = std::make_shared<const HiveData>();
  return empty;
}

std::shared_ptr<const HiveData> loadFile(const std::string& path, LSTATUS* error) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) {
      return emptyHive();
    }
    *error = errnoToStatus(errno, ERROR_CANTREAD);
    return nullptr;
  }
  HiveCache& c = cache();
  std::lock_guard lock(c.mutex);
  CachedHive& entry = c.hives[path];
  if (entry.matches(st)) {
    return entry.data;
  }
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) {
    if (errno == ENOENT) {
      return emptyHive();
    }
    *error = errnoToStatus(errno, ERROR_CANTREAD);
    return nullptr;
  }
  struct stat opened {};
  std::string text;
  if (::fstat(fd.get(), &opened) != 0 || !readAll(fd.get(), text)) {
    *error = ERROR_CANTREAD;
    return nullptr;
  }
  auto data = std::make_shared<HiveData>();
  if (!parse(text, data->root)) {
    *error = ERROR_BADDB;
    return nullptr;
  }
  data->lastWrite = fileTimeOf(opened);
  entry.remember(std::move(fd), opened, data);
  return data;
}

}  // namespace

// ---- names ----

int compareNoCase(std::string_view a, std::string_view b) {
  std::size_t common = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < common; ++i) {
    unsigned char x = lower(static_cast<unsigned char>(a[i]));
    unsigned char y = lower(static_cast<unsigned char>(b[i]));
    if (x != y) {
      return x < y ? -1 : 1;
    }
  }
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

bool equalNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && compareNoCase(a, b) == 0;
}

const StoredValue* KeyNode::findValue(std::string_view valueName) const {
  for (const StoredValue& value : values) {
    if (equalNoCase(value.name, valueName)) {
      return &value;
    }
  }
  return nullptr;
}

StoredValue* KeyNode::findValue(std::string_view valueName) {
  return const_cast<StoredValue*>(std::as_const(*this).findValue(valueName));
}

namespace {
auto childPosition(const std::vector<KeyNode>& children, std::string_view childName) {
  return std::lower_bound(children.begin(), children.end(), childName, [](const KeyNode& node, std::string_view name) {
    return compareNoCase(node.name, name) < 0;
  });
}
}  // namespace

const KeyNode* KeyNode::findChild(std::string_view childName) const {
  auto it = childPosition(children, childName);
  return (it != children.end() && equalNoCase(it->name, childName)) ? &*it : nullptr;
}

KeyNode* KeyNode::findChild(std::string_view childName) {
  return const_cast<KeyNode*>(std::as_const(*this).findChild(childName));
}

KeyNode& KeyNode::addChild(std::string_view childName) {
  auto it = childPosition(children, childName);
  if (it != children.end() && equalNoCase(it->name, childName)) {
    return children[static_cast<std::size_t>(it - children.begin())];
  }
  KeyNode node;
  node.name = std::string(childName);
  auto inserted = children.insert(children.begin() + (it - children.begin()), std::move(node));
  return *inserted;
}

bool KeyNode::removeChild(std::string_view childName) {
  auto it = childPosition(children, childName);
  if (it == children.end() || !equalNoCase(it->name, childName)) {
    return false;
  }
  children.erase(children.begin() + (it - children.begin()));
  return true;
}

std::uint64_t newSerial() {
  thread_local std::mt19937_64 generator{(static_cast<std::uint64_t>(std::random_device{}()) << 32) ^
                                         std::random_device{}() ^ static_cast<std::uint64_t>(::getpid())};
  std::uint64_t serial = 0;
  while (serial == 0) serial = generator();
  return serial;
}

void assignSerials(KeyNode& root) {
  for (KeyNode& child : root.children) {
    if (child.serial == 0) child.serial = newSerial();
    assignSerials(child);  // keys are at most kMaxKeyDepth deep
  }
}

bool splitPath(std::string_view path, std::vector<std::string>& names) {
  names.clear();
  for (std::string_view part : splitOn(path, '\\')) {
    if (part.empty()) continue;
    if (part.size() > kMaxKeyNameLength) {
      return false;
    }
    names.emplace_back(part);
  }
  return true;
}

const KeyNode* findKey(const KeyNode& root, const std::vector<std::string>& names) {
  const KeyNode* node = &root;
  for (const std::string& name : names) {
    node = node->findChild(name);
    if (!node) return nullptr;
  }
  return node;
}

KeyNode* findKey(KeyNode& root, const std::vector<std::string>& names) {
  return const_cast<KeyNode*>(findKey(std::as_const(root), names));
}

// ---- file format ----

std::string serialize(const KeyNode& root) {
  std::string out = "QMREG 1\n";
  std::string path;
  serializeKey(root, path, out);
  out += "E\n";
  return out;
}

bool parse(std::string_view text, KeyNode& root) {
  root = KeyNode{};
  std::vector<std::string_view> lines = splitOn(text, '\n');
  if (lines.empty() || lines[0] != "QMREG 1") {
    return false;
  }
  KeyNode* current = nullptr;
  std::string name;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    std::string_view line = lines[i];
    if (line == "E") {
      return true;
    }
    if (line.size() >= 2 && line[0] == 'K' && line[1] == ' ') {
      current = &root;
      std::string_view path = line.substr(2);
      if (path.empty()) continue;
      std::uint64_t serial = 0;
      if (std::size_t space = path.find(' '); space != std::string_view::npos) {
        std::string_view hex = path.substr(space + 1);
        if (hex.empty() || hex.size() > 16) return false;
        for (char c : hex) {
          int digit = hexDigit(c);
          if (digit < 0) return false;
          serial = serial * 16 + static_cast<std::uint64_t>(digit);
        }
        path = path.substr(0, space);
        if (path.empty()) return false;
      }
      std::vector<std::string_view> parts = splitOn(path, '\\');
      if (parts.size() > kMaxKeyDepth) {
        return false;
      }
      for (std::string_view part : parts) {
        if (part.empty() || !unescape(part, name) || name.empty()) {
          return false;
        }
        current = &current->addChild(name);
      }
      current->serial = serial;
    } else if (line.size() >= 2 && line[0] == 'V' && line[1] == ' ') {
      if (!current || !parseValueLine(line, *current)) {
        return false;
      }
    } else {
      return false;
    }
  }
  return false;  // no end marker: a cut-off file
}

// ---- hives on disk ----

std::shared_ptr<const HiveData> loadHive(Hive hive, LSTATUS* error) {
  LSTATUS ignored = ERROR_SUCCESS;
  return loadFile(hiveFile(hive), error ? error : &ignored);
}

namespace {

// The mode new hive files get: $QM_REGISTRY_FILE_MODE (octal) or 0600.
mode_t newHiveMode() {
  if (const char* text = std::getenv("QM_REGISTRY_FILE_MODE"); text && *text) {
    char* end = nullptr;
    unsigned long mode = std::strtoul(text, &end, 8);
    if (*end == '\0' && mode <= 0777) return static_cast<mode_t>(mode);
  }
  return 0600;
}

std::chrono::milliseconds lockTimeout() {
  if (const char* text = std::getenv("QM_REGISTRY_LOCK_TIMEOUT_MS"); text && *text) {
    char* end = nullptr;
    unsigned long ms = std::strtoul(text, &end, 10);
    if (*end == '\0') return std::chrono::milliseconds(ms);
  }
  return std::chrono::seconds(30);
}

struct FileOwner {
  uid_t uid;
  gid_t gid;
  mode_t mode;
};

// Who a hive file belongs to and its mode: those of the file when it exists, else what a new file gets.
// Root makes the shared hives for the owner of the HKLM hive (or of the folder), never for itself.
FileOwner ownerFor(Hive hive, const std::string& path, const std::string& folder) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) return {st.st_uid, st.st_gid, static_cast<mode_t>(st.st_mode & 07777)};
  FileOwner owner{::geteuid(), ::getegid(), newHiveMode()};
  if (owner.uid == 0 && hive != Hive::CurrentUser) {
    if (::stat(hiveFile(Hive::LocalMachine).c_str(), &st) == 0 || ::stat(folder.c_str(), &st) == 0) {
      owner.uid = st.st_uid;
      owner.gid = st.st_gid;
    }
  }
  return owner;
}

// Takes the lock within the time-out. Polls, as flock has no time-out of its own.
LSTATUS takeLock(int fd) {
  auto deadline = std::chrono::steady_clock::now() + lockTimeout();
  auto pause = std::chrono::microseconds(200);
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) return ERROR_CANTWRITE;
    if (std::chrono::steady_clock::now() >= deadline) return ERROR_TIMEOUT;
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::microseconds(5000));
  }
  return ERROR_SUCCESS;
}

// A hive file is written only by its owner (or root), and only while its owner may write it.
bool mayWrite(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return true;
  uid_t me = ::geteuid();
  return (me == 0 || st.st_uid == me) && (st.st_mode & S_IWUSR) != 0;
}

}  // namespace

LSTATUS editHive(Hive hive, const HiveEdit& edit) {
  const std::string path = hiveFile(hive);
  // A hive that is a symbolic link is written where it points, so the link stays.
  std::string target = path;
  struct stat link {};
  if (::lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (!resolved) return errnoToStatus(errno, ERROR_CANTWRITE);
    target = resolved;
    std::free(resolved);
  }
  const std::string folder = parentOf(target);
  if (int error = makeDirectories(folder); error != 0) {
    return errnoToStatus(error, ERROR_CANTWRITE);
  }
  // Users other than the owner are turned away before they touch the lock file.
  if (!mayWrite(target)) return ERROR_ACCESS_DENIED;
  const FileOwner owner = ownerFor(hive, target, folder);
  const bool root = ::geteuid() == 0;

  // Writers of one hive take turns on its lock file; readers never lock, as files are replaced whole.
  // Only the hive's owner can open the lock file, so nobody else can hold writers up.
  const std::string lockPath = target + ".lock";
  UniqueFd lockFd(::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (lockFd.get() < 0) {
    return errnoToStatus(errno, ERROR_CANTWRITE);
  }
  struct stat lockStat {};
  if (::fstat(lockFd.get(), &lockStat) == 0) {
    if (root && (lockStat.st_uid != owner.uid || lockStat.st_gid != owner.gid)) {
      (void)::fchown(lockFd.get(), owner.uid, owner.gid);
    }
    if ((lockStat.st_mode & 07777) != 0600) (void)::fchmod(lockFd.get(), 0600);
  }
  if (LSTATUS status = takeLock(lockFd.get()); status != ERROR_SUCCESS) {
    return status;
  }
  if (!mayWrite(target)) return ERROR_ACCESS_DENIED;

  LSTATUS status = ERROR_SUCCESS;
  std::shared_ptr<const HiveData> current = loadFile(path, &status);
  if (!current) {
    return status;
  }
  auto updated = std::make_shared<HiveData>();
  updated->root = current->root;
  bool changed = true;
  status = edit(updated->root, changed);
  if (status != ERROR_SUCCESS || !changed) {
    return status;
  }

  assignSerials(updated->root);
  removeLeftoverTemps(folder, target);
  const std::string text = serialize(updated->root);
  std::string tempPath = target + kTempInfix + "XXXXXX";
  UniqueFd temp(::mkostemp(tempPath.data(), O_CLOEXEC));
  if (temp.get() < 0) {
    return errnoToStatus(errno, ERROR_CANTWRITE);
  }
  // The new file keeps the old one's owner, group and mode.
  bool written = writeAll(temp.get(), text) && ::fchmod(temp.get(), owner.mode) == 0;
  if (written && (owner.uid != ::geteuid() || owner.gid != ::getegid())) {
    written = ::fchown(temp.get(), owner.uid, owner.gid) == 0 || (!root && owner.uid == ::geteuid());
  }
  written = written && ::fsync(temp.get()) == 0;
  if (!written || ::rename(tempPath.c_str(), target.c_str()) != 0) {
    int error = errno;
    ::unlink(tempPath.c_str());
    return errnoToStatus(error, ERROR_CANTWRITE);
  }
  if (UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)); dir.get() >= 0) {
    ::fsync(dir.get());
  }

  struct stat fresh {};
  if (::fstat(temp.get(), &fresh) == 0) {
    updated->lastWrite = fileTimeOf(fresh);
    HiveCache& c = cache();
    std::lock_guard lock(c.mutex);
    c.hives[path].remember(std::move(temp), fresh, std::move(updated));
  }
  return ERROR_SUCCESS;
}

}  // namespace qm::registry::detail

namespace qm::registry {

std::string rootDirectory() {
  if (const char* root = std::getenv("QM_REGISTRY_ROOT"); root && *root) {
    return root;
  }
  if (::geteuid() == 0) {
    return "/var/lib/quelmar/registry";
  }
  if (const char* data = std::getenv("XDG_DATA_HOME"); data && *data) {
    return std::string(data) + "/quelmar/registry";
  }
  return detail::homeDirectory() + "/.local/share/quelmar/registry";
}

std::string hiveFile(Hive hive) {
  std::string root = rootDirectory();
  switch (hive) {
    case Hive::LocalMachine:
      return root + "/HKLM.hive";
    case Hive::ClassesRoot:
      return root + "/HKCR.hive";
    case Hive::CurrentUser:
      break;
  }
  return root + "/HKCU-" + std::to_string(::geteuid()) + ".hive";
}

}  // namespace qm::registry
