// The hive file format and the journal's records: writing a key tree as text and reading it back,
// encoding and reading journal records, and applying a record's changes to a tree. Pure text work:
// files, locks and the cache are hive_cache.cpp's and hive_write.cpp's.
#include "platform/registry/internal/hive_format.h"

#include <algorithm>
#include <array>
#include <cstdio>

namespace qm::registry::detail {
namespace {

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

}  // namespace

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

}  // namespace qm::registry::detail
