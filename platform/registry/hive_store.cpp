// Inside the registry store: key tree, hive file format, the per-process cache of hives and the
// cross-process write protocol. Win32 handles and the key API live in registry.cpp.
#include "platform/registry/hive_store.h"

#include "platform/base/file_write.h"
#include "platform/base/thread_annotations.h"

#include <algorithm>
#include <array>
#include <atomic>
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
#include <sys/random.h>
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
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return ERROR_DISK_FULL;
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

// A value's fields: type, hex data ("-" when empty), escaped name ("@" for the default value).
void appendValueFields(std::string& out, const StoredValue& value) {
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
    appendValueFields(out, value);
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
  // Drawn from the kernel each time: a generator kept in the process would be copied into every
  // process forked after its first use, and those would hand out the same serials and journal ids.
  std::uint64_t serial = 0;
  while (serial == 0) {
    if (::getrandom(&serial, sizeof serial, 0) != static_cast<ssize_t>(sizeof serial)) {
      std::random_device device;
      serial = (static_cast<std::uint64_t>(device()) << 32) ^ device();
    }
  }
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

namespace {

bool parseHex64(std::string_view hex, std::uint64_t& number) {
  if (hex.empty() || hex.size() > 16) return false;
  number = 0;
  for (char c : hex) {
    int digit = hexDigit(c);
    if (digit < 0) return false;
    number = number * 16 + static_cast<std::uint64_t>(digit);
  }
  return true;
}

void appendHex64(std::string& out, std::uint64_t number) {
  char text[24];
  std::snprintf(text, sizeof text, "%llx", static_cast<unsigned long long>(number));
  out += text;
}

}  // namespace

std::string serialize(const KeyNode& root, std::uint64_t journalId) {
  std::string out = "QMREG 1\n";
  if (journalId != 0) {
    out += "J ";
    appendHex64(out, journalId);
    out += '\n';
  }
  std::string path;
  serializeKey(root, path, out);
  out += "E\n";
  return out;
}

bool parse(std::string_view text, KeyNode& root, std::uint64_t* journalId) {
  root = KeyNode{};
  if (journalId) *journalId = 0;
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
    if (i == 1 && line.size() >= 2 && line[0] == 'J' && line[1] == ' ') {
      std::uint64_t id = 0;
      if (!parseHex64(line.substr(2), id) || id == 0) return false;
      if (journalId) *journalId = id;
    } else if (line.size() >= 2 && line[0] == 'K' && line[1] == ' ') {
      current = &root;
      std::string_view path = line.substr(2);
      if (path.empty()) continue;
      std::uint64_t serial = 0;
      if (std::size_t space = path.find(' '); space != std::string_view::npos) {
        if (!parseHex64(path.substr(space + 1), serial)) return false;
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

// ---- the journal ----

namespace {

constexpr const char kJournalMagic[] = "QMLOG 1 ";
constexpr const char kJournalSuffix[] = ".log";

void appendPath(std::string& out, const std::vector<std::string>& path) {
  if (path.empty()) {
    out += '@';
    return;
  }
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (i) out += '\\';
    appendEscaped(out, path[i]);
  }
}

bool parsePath(std::string_view text, std::vector<std::string>& path) {
  path.clear();
  if (text == "@") return true;
  std::vector<std::string_view> parts = splitOn(text, '\\');
  if (parts.size() > kMaxKeyDepth) return false;
  std::string name;
  for (std::string_view part : parts) {
    if (part.empty() || !unescape(part, name) || name.empty() || name.size() > kMaxKeyNameLength) return false;
    path.push_back(name);
  }
  return true;
}

void appendOp(std::string& out, const JournalOp& op) {
  out += static_cast<char>(op.kind);
  out += ' ';
  appendPath(out, op.path);
  switch (op.kind) {
    case JournalOp::Kind::CreateKey:
      out += ' ';
      appendHex64(out, op.serial);
      break;
    case JournalOp::Kind::SetValue:
      out += ' ';
      appendValueFields(out, op.value);
      break;
    case JournalOp::Kind::DeleteValue:
      out += ' ';
      if (op.value.name.empty()) {
        out += '@';
      } else {
        appendEscaped(out, op.value.name);
      }
      break;
    case JournalOp::Kind::EmptyKey:
    case JournalOp::Kind::RemoveKey:
      break;
  }
  out += '\n';
}

bool parseOp(std::string_view line, JournalOp& op) {
  std::vector<std::string_view> fields = splitOn(line, ' ');
  if (fields.size() < 2 || fields[0].size() != 1) return false;
  op = JournalOp{};
  op.kind = static_cast<JournalOp::Kind>(fields[0][0]);
  if (!parsePath(fields[1], op.path)) return false;
  switch (op.kind) {
    case JournalOp::Kind::CreateKey:
      return fields.size() == 3 && !op.path.empty() && parseHex64(fields[2], op.serial) && op.serial != 0;
    case JournalOp::Kind::SetValue: {
      if (fields.size() != 5) return false;
      KeyNode holder;
      std::string valueLine = "V ";
      valueLine.append(line.substr(fields[0].size() + fields[1].size() + 2));
      if (!parseValueLine(valueLine, holder) || holder.values.size() != 1) return false;
      op.value = std::move(holder.values[0]);
      return true;
    }
    case JournalOp::Kind::DeleteValue:
      if (fields.size() != 3 || fields[2].empty()) return false;
      return fields[2] == "@" || (unescape(fields[2], op.value.name) && !op.value.name.empty());
    case JournalOp::Kind::EmptyKey:
      return fields.size() == 2;
    case JournalOp::Kind::RemoveKey:
      return fields.size() == 2 && !op.path.empty();
  }
  return false;
}

}  // namespace

std::uint32_t crc32(std::string_view bytes) {
  static const auto table = [] {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t i = 0; i < 256; ++i) {
      std::uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xedb88320u ^ (c >> 1) : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  std::uint32_t crc = 0xffffffffu;
  for (unsigned char b : bytes) crc = table[(crc ^ b) & 0xff] ^ (crc >> 8);
  return crc ^ 0xffffffffu;
}

std::string journalHeader(std::uint64_t id) {
  std::string out = kJournalMagic;
  appendHex64(out, id);
  out += '\n';
  return out;
}

std::string encodeRecord(const JournalRecord& record) {
  std::string payload;
  for (const JournalOp& op : record) appendOp(payload, op);
  char head[48];
  std::snprintf(head, sizeof head, "R %zu %08x\n", payload.size(), static_cast<unsigned>(crc32(payload)));
  return head + payload;
}

bool readJournalHeader(std::string_view text, std::uint64_t& id, std::size_t& recordsStart) {
  constexpr std::size_t magicLength = sizeof kJournalMagic - 1;
  std::size_t end = text.find('\n');
  if (end == std::string_view::npos || text.substr(0, magicLength) != kJournalMagic) return false;
  if (!parseHex64(text.substr(magicLength, end - magicLength), id) || id == 0) return false;
  recordsStart = end + 1;
  return true;
}

bool readJournalRecords(std::string_view text, std::size_t& offset, std::vector<JournalRecord>& records) {
  while (offset < text.size()) {
    std::string_view rest = text.substr(offset);
    std::size_t headEnd = rest.find('\n');
    if (headEnd == std::string_view::npos || headEnd > 40) return true;  // cut short
    std::vector<std::string_view> fields = splitOn(rest.substr(0, headEnd), ' ');
    if (fields.size() != 3 || fields[0] != "R" || fields[1].empty() || fields[1].size() > 12 || fields[2].size() != 8) {
      return true;  // not a record's start: what a torn append leaves
    }
    std::size_t length = 0;
    for (char c : fields[1]) {
      if (c < '0' || c > '9') return true;
      length = length * 10 + static_cast<std::size_t>(c - '0');
    }
    std::uint64_t sum = 0;
    if (!parseHex64(fields[2], sum)) return true;
    if (length > rest.size() - headEnd - 1) return true;  // cut short
    std::string_view payload = rest.substr(headEnd + 1, length);
    if (crc32(payload) != sum) return true;
    if (payload.empty() || payload.back() != '\n') return false;
    JournalRecord record;
    for (std::string_view line : splitOn(payload.substr(0, payload.size() - 1), '\n')) {
      JournalOp op;
      if (!parseOp(line, op)) return false;
      record.push_back(std::move(op));
    }
    records.push_back(std::move(record));
    offset += headEnd + 1 + length;
  }
  return true;
}

bool applyOp(KeyNode& root, const JournalOp& op) {
  KeyNode* key = nullptr;
  if (op.kind == JournalOp::Kind::CreateKey || op.kind == JournalOp::Kind::RemoveKey) {
    if (op.path.empty() || op.path.size() > kMaxKeyDepth) return false;
    KeyNode* parent = findKey(root, std::vector<std::string>(op.path.begin(), op.path.end() - 1));
    if (!parent) return false;
    if (op.kind == JournalOp::Kind::RemoveKey) return parent->removeChild(op.path.back());
    if (parent->findChild(op.path.back())) return false;
    parent->addChild(op.path.back()).serial = op.serial;
    return true;
  }
  key = findKey(root, op.path);
  if (!key) return false;
  switch (op.kind) {
    case JournalOp::Kind::SetValue:
      if (StoredValue* stored = key->findValue(op.value.name)) {
        stored->type = op.value.type;
        stored->data = op.value.data;
      } else {
        key->values.push_back(op.value);
      }
      return true;
    case JournalOp::Kind::DeleteValue: {
      auto it = std::find_if(key->values.begin(), key->values.end(),
                             [&](const StoredValue& value) { return equalNoCase(value.name, op.value.name); });
      if (it == key->values.end()) return false;
      key->values.erase(it);
      return true;
    }
    case JournalOp::Kind::EmptyKey:
      key->values.clear();
      key->children.clear();
      return true;
    default:
      return false;
  }
}

// ---- the per-process cache ----

namespace {

// What a file was when it was read: device, inode, size and modification time.
struct FileStamp {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = -1;
  struct timespec mtime {};

  bool sameFile(const struct stat& st) const { return st.st_dev == device && st.st_ino == inode; }
  bool same(const struct stat& st) const {
    return sameFile(st) && st.st_size == size && st.st_mtim.tv_sec == mtime.tv_sec &&
           st.st_mtim.tv_nsec == mtime.tv_nsec;
  }
  void set(const struct stat& st) {
    device = st.st_dev;
    inode = st.st_ino;
    size = st.st_size;
    mtime = st.st_mtim;
  }
};

// A tree handed out to readers. Readers borrow it for as long as they hold it; a writer of this
// process changes it in place only when nobody borrows it, else it works on a copy.
struct Snapshot {
  HiveData data;
  std::atomic<long> borrowers{0};
};

struct Borrow {
  explicit Borrow(std::shared_ptr<Snapshot> s) : snapshot(std::move(s)) {
    snapshot->borrowers.fetch_add(1, std::memory_order_relaxed);
  }
  Borrow(const Borrow&) = delete;
  Borrow& operator=(const Borrow&) = delete;
  ~Borrow() { snapshot->borrowers.fetch_sub(1, std::memory_order_release); }
  std::shared_ptr<Snapshot> snapshot;
};

// The write protocol. Files of a hive: the hive file, its journal ("<hive>.log"), the lock file
// ("<hive>.lock") and, while a rewrite runs, temporary files ("<hive>.tmp-XXXXXX").
// - Only a process holding the lock (flock on the lock file, which is never removed or replaced) writes:
//   it appends records to the journal, gives the hive file a new modification time after each append,
//   cuts away bytes after the last whole record, makes and removes temporary files, and renames them over
//   the hive file and the journal.
// - A hive file is never changed in place, only given new times: it is replaced whole by rename, with a
//   journal id never used before (drawn from the kernel, so forked processes never share one); its new
//   journal follows by a second rename. A journal only grows while its hive file stays; it is replaced
//   only after a new hive file. So a journal belongs to the hive file whose id its header names, and
//   between a writer's two renames the journal beside a hive file may be its predecessor's.
// - A cache entry follows a journal only after reading that journal's header and finding the hive
//   file's id in it; a journal of another id is kept only as "ignored", never read as this hive file's,
//   and the entry's tree is then the hive file alone. Readers (no lock) trust an unchanged hive file to
//   mean an unchanged hive; a writer, once it holds the lock, checks that the journal it follows is the
//   one at the journal's path and reads any records a writer that died before giving the hive file its
//   new time left, so it never appends to a replaced journal nor cuts away a whole record.
// - A cached hive keeps its files open, so while we hold the descriptors their inode numbers cannot be
//   reused, and an equal device and inode (with size and time as a guard against hand edits) proves a
//   file is the one we read.
struct CachedHive {
  std::string target;  // the hive file, symbolic links followed
  UniqueFd hiveFd;
  FileStamp hive;
  std::uint64_t journalId = 0;  // the id the hive file names; 0: it has no journal
  UniqueFd journalFd;
  bool journalWritable = false;
  bool journalIgnored = false;  // the journal beside the hive belongs to another hive file
  FileStamp journal;
  off_t journalEnd = 0;  // end of the last whole record read
  std::shared_ptr<Snapshot> snapshot;
};

// After a rewrite of a hive file failed (a full disk, say), the next is tried only after a pause that
// grows with each failure, rather than by every write; the journal grows meanwhile, up to a bound.
struct RewriteBackoff {
  std::chrono::steady_clock::time_point retryAt{};
  std::chrono::milliseconds pause{0};
  LSTATUS lastFailure = ERROR_SUCCESS;

  bool due() const { return std::chrono::steady_clock::now() >= retryAt; }
  void failed(LSTATUS status) {
    pause = pause.count() == 0 ? std::chrono::milliseconds(250) : std::min(pause * 2, std::chrono::milliseconds(4000));
    retryAt = std::chrono::steady_clock::now() + pause;
    lastFailure = status;
  }
};

struct HiveCache {
  qm::Mutex mutex;
  std::unordered_map<std::string, CachedHive> hives GUARDED_BY(mutex);         // by file path
  std::unordered_map<std::string, RewriteBackoff> rewrites GUARDED_BY(mutex);  // by file path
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

std::string journalPath(const std::string& target) {
  return target + kJournalSuffix;
}

// The hive file a path names, symbolic links followed; ERROR_PATH_NOT_FOUND for a link to nothing.
// *targetStat (when given) is the file's status when the path is no link and exists, else unset
// (st_nlink 0).
LSTATUS resolveTarget(const std::string& path, std::string& target, struct stat* targetStat = nullptr) {
  target = path;
  struct stat link {};
  if (::lstat(path.c_str(), &link) != 0) return ERROR_SUCCESS;
  if (!S_ISLNK(link.st_mode)) {
    if (targetStat) *targetStat = link;
    return ERROR_SUCCESS;
  }
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (!resolved) return errnoToStatus(errno, ERROR_CANTREAD);
  target = resolved;
  std::free(resolved);
  return ERROR_SUCCESS;
}

// The tree a writer may change: the cached one when nobody borrows it, else a copy put in its place.
HiveData& writableData(CachedHive& entry) {
  if (entry.snapshot->borrowers.load(std::memory_order_acquire) != 0) {
    auto copy = std::make_shared<Snapshot>();
    copy->data = entry.snapshot->data;
    entry.snapshot = std::move(copy);
  }
  return entry.snapshot->data;
}

bool readFrom(int fd, off_t offset, std::string& out) {
  out.clear();
  char buffer[65536];
  while (true) {
    ssize_t got = ::pread(fd, buffer, sizeof buffer, offset);
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (got == 0) return true;
    out.append(buffer, static_cast<std::size_t>(got));
    offset += got;
  }
}

// Reads the hive file afresh; its journal is read next.
LSTATUS loadBase(CachedHive& entry, const std::string& target) {
  UniqueFd fd(::open(target.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return errno == ENOENT ? ERROR_FILE_NOT_FOUND : errnoToStatus(errno, ERROR_CANTREAD);
  struct stat opened {};
  std::string text;
  if (::fstat(fd.get(), &opened) != 0 || !readAll(fd.get(), text)) return ERROR_CANTREAD;
  auto snapshot = std::make_shared<Snapshot>();
  std::uint64_t id = 0;
  if (!parse(text, snapshot->data.root, &id)) return ERROR_BADDB;
  snapshot->data.lastWrite = fileTimeOf(opened);
  entry = CachedHive{};
  entry.target = target;
  entry.hiveFd = std::move(fd);
  entry.hive.set(opened);
  entry.journalId = id;
  entry.snapshot = std::move(snapshot);
  return ERROR_SUCCESS;
}

// Applies the whole records of `text` (journal bytes from entry.journalEnd on).
LSTATUS applyJournal(CachedHive& entry, std::string_view text, const struct stat& journalStat) {
  std::size_t offset = 0;
  std::vector<JournalRecord> records;
  if (!readJournalRecords(text, offset, records)) return ERROR_BADDB;
  if (!records.empty()) {
    HiveData& data = writableData(entry);
    for (const JournalRecord& record : records) {
      for (const JournalOp& op : record) {
        if (!applyOp(data.root, op)) return ERROR_BADDB;
      }
    }
    data.lastWrite = std::max(data.lastWrite, fileTimeOf(journalStat));
  }
  entry.journalEnd += static_cast<off_t>(offset);
  entry.journal.set(journalStat);
  return ERROR_SUCCESS;
}

// Brings a cache entry up to date with the files. Under the cache's mutex. Leaves entry.snapshot null
// when there is no hive file. `locked`: the caller holds the hive's lock, so no other writer is
// between its two renames or inside an append, and the journal at its path is checked, not trusted
// (see "The write protocol" above).
LSTATUS refreshOnce(CachedHive& entry, const std::string& path, bool locked) {
  // The common case first: a hive file that is no link and has not changed.
  if (!locked && entry.snapshot && entry.target == path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && entry.hive.same(st)) return ERROR_SUCCESS;
  }
  std::string target;
  struct stat hiveStat {};
  if (LSTATUS status = resolveTarget(path, target, &hiveStat); status != ERROR_SUCCESS) {
    entry = CachedHive{};
    return status == ERROR_PATH_NOT_FOUND ? ERROR_SUCCESS : status;  // a link to nothing: no hive yet
  }
  for (int attempt = 0;; ++attempt) {
    if ((attempt > 0 || hiveStat.st_nlink == 0) && ::stat(target.c_str(), &hiveStat) != 0) {
      entry = CachedHive{};
      if (errno == ENOENT || errno == ENOTDIR) return ERROR_SUCCESS;
      return errnoToStatus(errno, ERROR_CANTREAD);
    }
    // Writers give the hive file a new modification time after each record they append, so an
    // unchanged hive file means an unchanged hive and one status call is all a read costs.
    const bool sameBase = entry.snapshot && entry.target == target && entry.hive.sameFile(hiveStat) &&
                          entry.hive.size == hiveStat.st_size;
    if (sameBase && entry.hive.same(hiveStat) && (!locked || entry.journalId == 0)) return ERROR_SUCCESS;
    if (!sameBase || entry.journalId == 0) {
      if (LSTATUS status = loadBase(entry, target); status != ERROR_SUCCESS) {
        entry = CachedHive{};
        return status == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : status;
      }
    } else {
      entry.hive.set(hiveStat);  // taken before the journal is read, so no later record is skipped
    }
    if (entry.journalId == 0) return ERROR_SUCCESS;

    const std::string journal = journalPath(target);
    struct stat journalStat {};
    if (entry.journalFd.get() >= 0 && (entry.journalIgnored || locked)) {
      const bool there = ::stat(journal.c_str(), &journalStat) == 0 && entry.journal.sameFile(journalStat);
      if (entry.journalIgnored) {
        if (there) return ERROR_SUCCESS;
        entry.journalFd.reset();  // its successor came: read it below
      } else if (!there) {
        // Under the lock, the journal followed is no longer beside its hive file, which is still
        // there: something other than a writer replaced it. Read both afresh.
        entry.hive = FileStamp{};
        continue;
      }
    }
    if (entry.journalFd.get() >= 0) {
      // The journal whose id the hive file names: it only grows while the hive file stays.
      if (::fstat(entry.journalFd.get(), &journalStat) != 0) return ERROR_CANTREAD;
      if (entry.journal.same(journalStat)) return ERROR_SUCCESS;
      if (journalStat.st_size < entry.journalEnd) {  // cut by hand below what we read
        entry.hive = FileStamp{};
        continue;
      }
      std::string tail;
      if (!readFrom(entry.journalFd.get(), entry.journalEnd, tail)) return ERROR_CANTREAD;
      return applyJournal(entry, tail, journalStat);
    }
    // The first journal read on top of this hive file (entry.snapshot holds the hive file alone).
    UniqueFd fd(::open(journal.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) {
      if (errno == ENOENT) {
        entry.journalIgnored = false;
        return ERROR_SUCCESS;
      }
      return errnoToStatus(errno, ERROR_CANTREAD);
    }
    struct stat opened {};
    std::string text;
    if (::fstat(fd.get(), &opened) != 0 || !readAll(fd.get(), text)) return ERROR_CANTREAD;
    std::uint64_t id = 0;
    std::size_t recordsStart = 0;
    if (readJournalHeader(text, id, recordsStart) && id == entry.journalId) {
      entry.journalFd = std::move(fd);
      entry.journalWritable = false;
      entry.journalIgnored = false;
      entry.journalEnd = static_cast<off_t>(recordsStart);
      return applyJournal(entry, std::string_view(text).substr(recordsStart), opened);
    }
    // The journal belongs to another hive file. When the hive file changed since we read it (replaced,
    // or only given a new time by an append to the journal that has taken this one's place), look
    // again; the journal opened here is never kept as this hive file's. When the hive file stayed,
    // the journal was left behind (a writer died between the two renames, or a hive file was put back
    // by hand) and the hive file alone is the hive.
    struct stat again {};
    if (attempt < 16 && ::stat(target.c_str(), &again) == 0 && !entry.hive.same(again)) continue;
    entry.journalFd = std::move(fd);
    entry.journalWritable = false;
    entry.journalIgnored = true;
    entry.journalEnd = 0;
    entry.journal.set(opened);
    return ERROR_SUCCESS;
  }
}

LSTATUS refresh(CachedHive& entry, const std::string& path, bool locked = false) {
  LSTATUS status = refreshOnce(entry, path, locked);
  if (status != ERROR_SUCCESS) entry = CachedHive{};
  return status;
}

std::shared_ptr<const HiveData> loadFile(const std::string& path, LSTATUS* error) {
  HiveCache& c = cache();
  qm::MutexLock lock(c.mutex);
  CachedHive& entry = c.hives[path];
  if (LSTATUS status = refresh(entry, path); status != ERROR_SUCCESS) {
    *error = status;
    return nullptr;
  }
  if (!entry.snapshot) return emptyHive();
  auto borrow = std::make_shared<Borrow>(entry.snapshot);
  const HiveData* data = &borrow->snapshot->data;
  return std::shared_ptr<const HiveData>(std::move(borrow), data);
}

}  // namespace

// ---- hives on disk ----

std::shared_ptr<const HiveData> loadHive(Hive hive, LSTATUS* error) {
  LSTATUS ignored = ERROR_SUCCESS;
  return loadFile(hiveFile(hive), error ? error : &ignored);
}

LSTATUS readHiveFiles(const std::string& path, HiveData& data) {
  CachedHive entry;
  if (LSTATUS status = refresh(entry, path); status != ERROR_SUCCESS) return status;
  data = entry.snapshot ? entry.snapshot->data : HiveData{};
  return ERROR_SUCCESS;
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

// The journal size at which a writer rewrites the hive file: $QM_REGISTRY_JOURNAL_BYTES, else the hive
// file's size but at least 1 MiB, so rewriting costs at most about one write of the file per file's
// worth of journal.
off_t journalLimit(off_t hiveSize) {
  if (const char* text = std::getenv("QM_REGISTRY_JOURNAL_BYTES"); text && *text) {
    char* end = nullptr;
    unsigned long long bytes = std::strtoull(text, &end, 10);
    if (*end == '\0') return static_cast<off_t>(std::min<unsigned long long>(bytes, 1ULL << 40));
  }
  return std::max<off_t>(hiveSize, off_t{1} << 20);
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

// Gives a file the hive's owner, group and mode.
bool takeOwner(int fd, const struct stat& st, const FileOwner& owner) {
  bool ok = true;
  if ((st.st_mode & 07777) != owner.mode) ok = ::fchmod(fd, owner.mode) == 0;
  if (st.st_uid != owner.uid || st.st_gid != owner.gid) {
    ok = (::fchown(fd, owner.uid, owner.gid) == 0 || (::geteuid() != 0 && owner.uid == ::geteuid())) && ok;
  }
  return ok;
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

// Writes `text` to a new temporary file beside `target` with the hive's owner and mode, synced (file
// and folder) when asked, and renames it over `name`. The open file comes back in `file`.
LSTATUS replaceFile(const std::string& target, const std::string& name, std::string_view text, const FileOwner& owner,
                    bool sync, UniqueFd& file) {
  files::ReplaceOptions options;
  options.tempPattern = target + kTempInfix + "XXXXXX";
  options.prepare = [&owner](int fd) {
    struct stat st {};
    return ::fstat(fd, &st) == 0 && takeOwner(fd, st, owner) ? 0 : (errno != 0 ? errno : EPERM);
  };
  options.syncFile = sync;
  options.syncFolder = sync;
  int fd = -1;
  options.keepOpen = &fd;
  if (const files::ReplaceResult result = files::ReplaceFileAtomically(name, text, options); !result) {
    return errnoToStatus(result.error, ERROR_CANTWRITE);
  }
  file = UniqueFd(fd);
  return ERROR_SUCCESS;
}

// Rewrites the hive file from the cached tree with a new journal id, then starts an empty journal
// for it. Under the hive's lock and the cache's mutex; entry.snapshot is the writer's.
LSTATUS rewriteHive(CachedHive& entry, const std::string& target, const FileOwner& owner) {
  HiveData& data = entry.snapshot->data;
  assignSerials(data.root);
  const std::uint64_t id = newSerial();
  UniqueFd hiveFd;
  // Synced with its folder: the hive file's name is on disk before the journal it names.
  if (LSTATUS status = replaceFile(target, target, serialize(data.root, id), owner, true, hiveFd);
      status != ERROR_SUCCESS) {
    return status;
  }
  struct stat hiveStat {};
  ::fstat(hiveFd.get(), &hiveStat);
  data.lastWrite = fileTimeOf(hiveStat);
  entry.target = target;
  entry.hiveFd = std::move(hiveFd);
  entry.hive.set(hiveStat);
  entry.journalId = id;
  entry.journalIgnored = false;
  entry.journalFd.reset();
  entry.journal = FileStamp{};
  entry.journalEnd = 0;
  // Without its journal the new hive file is whole: a failure here costs the next writer a rewrite.
  const std::string header = journalHeader(id);
  UniqueFd journalFd;
  if (replaceFile(target, journalPath(target), header, owner, false, journalFd) == ERROR_SUCCESS) {
    struct stat journalStat {};
    ::fstat(journalFd.get(), &journalStat);
    entry.journalFd = std::move(journalFd);
    entry.journalWritable = true;
    entry.journal.set(journalStat);
    entry.journalEnd = static_cast<off_t>(header.size());
  }
  return ERROR_SUCCESS;
}

// Appends one record to the journal the entry has read. Under the hive's lock and the cache's mutex.
LSTATUS appendRecord(CachedHive& entry, const std::string& target, std::string_view record, const FileOwner& owner) {
  if (!entry.journalWritable) {
    UniqueFd fd(::open(journalPath(target).c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW));
    struct stat st {};
    if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0) return errnoToStatus(errno, ERROR_CANTWRITE);
    if (!entry.journal.sameFile(st)) return ERROR_CANTWRITE;
    entry.journalFd = std::move(fd);
    entry.journalWritable = true;
  }
  const int fd = entry.journalFd.get();
  struct stat st {};
  if (::fstat(fd, &st) != 0) return errnoToStatus(errno, ERROR_CANTWRITE);
  takeOwner(fd, st, owner);  // follows the hive file's mode and owner
  // Bytes past the last whole record are what a writer that died mid-append left.
  if (st.st_size != entry.journalEnd && ::ftruncate(fd, entry.journalEnd) != 0) {
    return errnoToStatus(errno, ERROR_CANTWRITE);
  }
  if (const int error = files::WriteAllAt(fd, record, entry.journalEnd); error != 0) {
    (void)::ftruncate(fd, entry.journalEnd);
    return errnoToStatus(error, ERROR_CANTWRITE);
  }
  // Readers look only at the hive file's status: give it a time later than any it had.
  struct timespec now {};
  ::clock_gettime(CLOCK_REALTIME, &now);
  struct timespec next = entry.hive.mtime;
  if (++next.tv_nsec == 1000000000) {
    next.tv_nsec = 0;
    ++next.tv_sec;
  }
  if (now.tv_sec > next.tv_sec || (now.tv_sec == next.tv_sec && now.tv_nsec > next.tv_nsec)) next = now;
  struct stat hiveStat {};
  bool touched = false;
  for (int tries = 0; tries < 2 && !touched; ++tries) {
    const struct timespec times[2] = {{0, UTIME_OMIT}, next};
    touched = ::futimens(entry.hiveFd.get(), times) == 0 && ::fstat(entry.hiveFd.get(), &hiveStat) == 0 &&
              !entry.hive.same(hiveStat);
    ++next.tv_sec;  // a file system that keeps whole seconds only
  }
  if (!touched) {
    int error = errno;
    (void)::ftruncate(fd, entry.journalEnd);
    return errnoToStatus(error, ERROR_CANTWRITE);
  }
  entry.journalEnd += static_cast<off_t>(record.size());
  entry.hive.set(hiveStat);
  entry.snapshot->data.lastWrite = fileTimeOf(hiveStat);
  if (::fstat(fd, &st) == 0) entry.journal.set(st);
  return ERROR_SUCCESS;
}

}  // namespace

std::atomic<std::uint64_t>& localWrites() {
  static std::atomic<std::uint64_t> count{0};
  return count;
}

LSTATUS editHive(Hive hive, const HiveEdit& edit) {
  // Counted when the edit ends, whatever it did, so that a reader who saw the old count looks again.
  struct CountOnExit {
    ~CountOnExit() { localWrites().fetch_add(1, std::memory_order_acq_rel); }
  } counted;
  const std::string path = hiveFile(hive);
  // A hive that is a symbolic link is written where it points, so the link stays.
  std::string target;
  if (LSTATUS status = resolveTarget(path, target); status != ERROR_SUCCESS) return status;
  const std::string folder = parentOf(target);
  if (int error = makeDirectories(folder); error != 0) {
    return errnoToStatus(error, ERROR_CANTWRITE);
  }
  // Users other than the owner are turned away before they touch the lock file.
  if (!mayWrite(target)) return ERROR_ACCESS_DENIED;
  const FileOwner owner = ownerFor(hive, target, folder);
  const bool root = ::geteuid() == 0;

  // Writers of one hive take turns on its lock file; readers never lock, as hive files are replaced
  // whole and journal records carry checksums. Only the hive's owner can open the lock file, so
  // nobody else can hold writers up.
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

  HiveCache& c = cache();
  qm::MutexLock guard(c.mutex);
  CachedHive& entry = c.hives[path];
  if (LSTATUS status = refresh(entry, path, true); status != ERROR_SUCCESS) return status;
  removeLeftoverTemps(folder, target);  // what writers that died while rewriting left behind
  const bool haveFile = entry.snapshot != nullptr;
  if (!haveFile) entry.snapshot = std::make_shared<Snapshot>();
  JournalRecord changes;
  LSTATUS status = edit(entry.snapshot->data.root, changes);
  if (status != ERROR_SUCCESS || changes.empty()) {
    if (!haveFile) entry = CachedHive{};
    return status;
  }

  HiveData& data = writableData(entry);
  for (const JournalOp& op : changes) {
    if (!applyOp(data.root, op)) {  // an edit lists changes that fit the tree it saw
      entry = CachedHive{};
      return ERROR_BADDB;
    }
  }
  const bool journalReady =
      haveFile && entry.journalId != 0 && entry.journalFd.get() >= 0 && !entry.journalIgnored && entry.target == target;
  RewriteBackoff& backoff = c.rewrites[path];
  if (journalReady) {
    const std::string record = encodeRecord(changes);
    const off_t limit = journalLimit(entry.hive.size);
    // While the hive file cannot be rewritten the journal grows past its limit, but to twice it at
    // most: then writes are refused with the rewrite's failure (a full disk) until one succeeds.
    if (entry.journalEnd + static_cast<off_t>(record.size()) > 2 * limit) {
      status = backoff.due() ? rewriteHive(entry, target, owner) : backoff.lastFailure;
      if (status != ERROR_SUCCESS) {
        if (backoff.due()) backoff.failed(status);
        entry = CachedHive{};
        return status;
      }
      backoff = RewriteBackoff{};
      return ERROR_SUCCESS;  // the rewritten hive file holds this change
    }
    status = appendRecord(entry, target, record, owner);
    if (status != ERROR_SUCCESS) {
      entry = CachedHive{};
      return status;
    }
    if (entry.journalEnd < limit || !backoff.due()) return ERROR_SUCCESS;
  }
  // A new hive, one without a journal, or a full journal: the hive file is written whole. After an
  // append that failure loses nothing, as the record is in the journal.
  status = rewriteHive(entry, target, owner);
  if (status != ERROR_SUCCESS) {
    backoff.failed(status);
    entry = CachedHive{};
    return journalReady ? ERROR_SUCCESS : status;
  }
  backoff = RewriteBackoff{};
  return ERROR_SUCCESS;
}

LSTATUS flushHiveFiles(Hive hive) {
  std::string target;
  if (LSTATUS status = resolveTarget(hiveFile(hive), target); status != ERROR_SUCCESS) return status;
  // A hive file is synced before its rename; the journal's records and both names need it now.
  for (const std::string& name : {journalPath(target), target}) {
    UniqueFd fd(::open(name.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) {
      if (errno == ENOENT) continue;
      return errnoToStatus(errno, ERROR_CANTWRITE);
    }
    if (::fsync(fd.get()) != 0) return errnoToStatus(errno, ERROR_CANTWRITE);
  }
  files::SyncFolderOf(target);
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

std::uint64_t localChangeStamp() {
  // The place's variables are told apart by where their texts are: setenv stores every new value at a
  // new address and never frees the old one, so the address changes whenever the value may have. Both
  // are found in one pass over the environment (every object a page creates by name asks, twice); as
  // getenv does, the first entry of a name counts.
  static constexpr std::string_view kRoot = "QM_REGISTRY_ROOT=";
  static constexpr std::string_view kData = "XDG_DATA_HOME=";
  std::uintptr_t root = 0;
  std::uintptr_t data = 0;
  for (char** entry = environ; entry && *entry && !(root && data); ++entry) {
    const char* text = *entry;
    if (text[0] == 'Q' && !root && std::strncmp(text, kRoot.data(), kRoot.size()) == 0)
      root = reinterpret_cast<std::uintptr_t>(text + kRoot.size());
    else if (text[0] == 'X' && !data && std::strncmp(text, kData.data(), kData.size()) == 0)
      data = reinterpret_cast<std::uintptr_t>(text + kData.size());
  }
  const std::uint64_t writes = detail::localWrites().load(std::memory_order_acquire);
  return (writes * 0x9e3779b97f4a7c15ull) ^ (root * 0xff51afd7ed558ccdull) ^ (data * 0xc4ceb9fe1a85ec53ull) ^
         (root >> 29) ^ (data >> 31);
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

std::string hiveTarget(Hive hive) {
  std::string target;
  if (detail::resolveTarget(hiveFile(hive), target) != ERROR_SUCCESS) return hiveFile(hive);
  return target;
}

bool hiveWritable(Hive hive) {
  std::string target;
  if (detail::resolveTarget(hiveFile(hive), target) != ERROR_SUCCESS) return false;
  return detail::mayWrite(target);
}

}  // namespace qm::registry
