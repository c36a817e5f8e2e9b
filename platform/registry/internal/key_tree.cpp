// The in-memory key tree of one hive: keys and values, names compared without regard to case, key
// serials and path lookup. Not for reading or writing files (hive_format.cpp) nor for the cache of
// hives (hive_cache.cpp).
#include "platform/registry/internal/key_tree.h"

#include <algorithm>
#include <random>

#include <sys/random.h>

namespace qm::registry::detail {
namespace {

unsigned char lower(unsigned char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c + 32) : c;
}

}  // namespace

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

}  // namespace qm::registry::detail
