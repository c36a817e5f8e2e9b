// A key and its subtree as text for people and scripts: the layout the qmreg tool prints. Not a format
// the store reads back; the hive files have their own (hive_store.h).
#include "platform/registry/internal/hive_store.h"

#include <cstdio>

namespace qm::registry {
namespace {

using detail::KeyNode;
using detail::StoredValue;

constexpr char kHex[] = "0123456789abcdef";

void appendQuoted(std::string& out, std::string_view text) {
  out += '"';
  for (unsigned char c : text) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '"':
        out += "\\\"";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\0':
        out += "\\0";
        break;
      default:
        if (c < 0x20 || c == 0x7f) {
          out += "\\x";
          out += kHex[c >> 4];
          out += kHex[c & 0xf];
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
}

// String data less its one terminating zero, when it has one.
std::string_view stringData(const std::vector<BYTE>& data) {
  std::string_view text(reinterpret_cast<const char*>(data.data()), data.size());
  if (!text.empty() && text.back() == '\0') text.remove_suffix(1);
  return text;
}

}  // namespace

std::string typeName(DWORD type) {
  switch (type) {
    case REG_NONE:
      return "REG_NONE";
    case REG_SZ:
      return "REG_SZ";
    case REG_EXPAND_SZ:
      return "REG_EXPAND_SZ";
    case REG_BINARY:
      return "REG_BINARY";
    case REG_DWORD:
      return "REG_DWORD";
    case REG_DWORD_BIG_ENDIAN:
      return "REG_DWORD_BIG_ENDIAN";
    case REG_LINK:
      return "REG_LINK";
    case REG_MULTI_SZ:
      return "REG_MULTI_SZ";
    case REG_QWORD:
      return "REG_QWORD";
    default:
      return "REG_TYPE(" + std::to_string(type) + ")";
  }
}

std::string formatValueData(const Value& value) {
  std::string out = typeName(value.type);
  out += ':';
  char number[64];
  if (std::optional<DWORD> dword = asDword(value)) {
    std::snprintf(number, sizeof number, "0x%08x (%u)", static_cast<unsigned>(*dword), static_cast<unsigned>(*dword));
    out += number;
  } else if (std::optional<ULONGLONG> qword = asQword(value)) {
    std::snprintf(number, sizeof number, "0x%016llx (%llu)", static_cast<unsigned long long>(*qword),
                  static_cast<unsigned long long>(*qword));
    out += number;
  } else if (value.type == REG_SZ || value.type == REG_EXPAND_SZ) {
    appendQuoted(out, stringData(value.data));
  } else if (std::optional<std::vector<std::string>> texts = asMultiString(value)) {
    for (std::size_t i = 0; i < texts->size(); ++i) {
      if (i) out += ',';
      appendQuoted(out, (*texts)[i]);
    }
  } else {
    for (std::size_t i = 0; i < value.data.size(); ++i) {
      if (i) out += ' ';
      out += kHex[value.data[i] >> 4];
      out += kHex[value.data[i] & 0xf];
    }
  }
  return out;
}

std::string formatValueLine(std::string_view name, const Value& value) {
  std::string out;
  if (name.empty()) {
    out += '@';
  } else {
    appendQuoted(out, name);
  }
  out += '=';
  out += formatValueData(value);
  return out;
}

namespace {
void exportKey(const KeyNode& node, std::string& path, std::string& out) {
  if (!out.empty()) out += '\n';
  out += '[' + path + "]\n";
  for (const StoredValue& value : node.values) {
    out += formatValueLine(value.name, Value{value.type, value.data});
    out += '\n';
  }
  for (const KeyNode& child : node.children) {
    std::size_t mark = path.size();
    path += '\\';
    path += child.name;
    exportKey(child, path, out);
    path.resize(mark);
  }
}
}  // namespace

std::optional<std::string> exportText(Hive hive, std::string_view path) {
  std::vector<std::string> names;
  if (!detail::splitPath(path, names)) return std::nullopt;
  std::shared_ptr<const detail::HiveData> data = detail::loadHive(hive, nullptr);
  if (!data) return std::nullopt;
  std::string keyPath(hiveName(hive));
  const KeyNode* node = &data->root;
  for (const std::string& name : names) {
    node = node->findChild(name);
    if (!node) return std::nullopt;
    keyPath += '\\';
    keyPath += node->name;  // as stored, whatever case the caller wrote
  }
  std::string out;
  exportKey(*node, keyPath, out);
  return out;
}

}  // namespace qm::registry
