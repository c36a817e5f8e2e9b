// Inside the registry store: the operations on key references that the Win32 functions and the key
// API share. Files, locking and the cache are hive_cache.cpp's and hive_write.cpp's.
#include "platform/registry/internal/key_ops.h"

#include <algorithm>
#include <cstring>

namespace qm::registry::detail {

LSTATUS descend(KeyRef& ref, std::string_view subKey) {
  std::vector<std::string> more;
  if (!splitPath(subKey, more)) {
    return ERROR_INVALID_PARAMETER;
  }
  if (ref.names.size() + more.size() > kMaxKeyDepth) {
    return ERROR_INVALID_PARAMETER;
  }
  if (!more.empty()) ref.serial = 0;
  ref.names.insert(ref.names.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
  return ERROR_SUCCESS;
}

const KeyNode* findRef(const KeyNode& root, const KeyRef& ref) {
  const KeyNode* node = findKey(root, ref.names);
  return node && (ref.serial == 0 || node->serial == ref.serial) ? node : nullptr;
}

LSTATUS lookup(const KeyRef& ref, std::shared_ptr<const HiveData>& hive, const KeyNode*& node) {
  LSTATUS status = ERROR_SUCCESS;
  hive = loadHive(ref.hive, &status);
  if (!hive) return status;
  node = findKey(hive->root, ref.names);
  if (node && ref.serial != 0 && node->serial != ref.serial) node = nullptr;  // made again since
  return node ? ERROR_SUCCESS : ERROR_KEY_DELETED;
}

LSTATUS openRef(const KeyRef& parent, std::string_view subKey, KeyRef& result) {
  result = parent;
  if (LSTATUS status = descend(result, subKey); status != ERROR_SUCCESS) return status;
  std::shared_ptr<const HiveData> hive;
  const KeyNode* node = nullptr;
  LSTATUS status = lookup(result, hive, node);
  if (status == ERROR_SUCCESS) result.serial = node->serial;
  return status == ERROR_KEY_DELETED ? ERROR_FILE_NOT_FOUND : status;
}

LSTATUS createRef(const KeyRef& parent, std::string_view subKey, KeyRef& result, bool& createdNew) {
  createdNew = false;
  result = parent;
  if (LSTATUS status = descend(result, subKey); status != ERROR_SUCCESS) return status;
  std::shared_ptr<const HiveData> hive;
  const KeyNode* node = nullptr;
  LSTATUS status = lookup(result, hive, node);
  if (status == ERROR_SUCCESS) {
    result.serial = node->serial;
    return ERROR_SUCCESS;
  }
  if (status != ERROR_KEY_DELETED) return status;
  if (!hasRight(parent, KEY_CREATE_SUB_KEY)) return ERROR_ACCESS_DENIED;
  hive.reset();  // a writer changes the tree in place when nobody holds it
  return editHive(result.hive, [&](const KeyNode& root, JournalRecord& changes) -> LSTATUS {
    const KeyNode* key = findRef(root, parent);
    if (!key) return ERROR_KEY_DELETED;
    std::size_t depth = parent.names.size();
    for (; depth < result.names.size(); ++depth) {
      const KeyNode* child = key->findChild(result.names[depth]);
      if (!child) break;
      key = child;
    }
    createdNew = depth < result.names.size();
    result.serial = key->serial;
    for (; depth < result.names.size(); ++depth) {
      JournalOp op;
      op.kind = JournalOp::Kind::CreateKey;
      op.path.assign(result.names.begin(), result.names.begin() + static_cast<std::ptrdiff_t>(depth) + 1);
      op.serial = newSerial();
      result.serial = op.serial;
      changes.push_back(std::move(op));
    }
    return ERROR_SUCCESS;
  });
}

LSTATUS readValue(const KeyRef& ref, std::string_view name, Value& value) {
  std::shared_ptr<const HiveData> hive;
  const KeyNode* node = nullptr;
  if (LSTATUS status = lookup(ref, hive, node); status != ERROR_SUCCESS) return status;
  const StoredValue* stored = node->findValue(name);
  if (!stored) return ERROR_FILE_NOT_FOUND;
  value.type = stored->type;
  value.data = stored->data;
  return ERROR_SUCCESS;
}

LSTATUS writeValue(const KeyRef& ref, std::string_view name, DWORD type, const BYTE* data, std::size_t size) {
  if (name.size() > kMaxValueNameLength) return ERROR_INVALID_PARAMETER;
  return editHive(ref.hive, [&](const KeyNode& root, JournalRecord& changes) -> LSTATUS {
    const KeyNode* key = findRef(root, ref);
    if (!key) return ERROR_KEY_DELETED;
    const StoredValue* stored = key->findValue(name);
    if (stored && stored->type == type && stored->data.size() == size &&
        (size == 0 || std::memcmp(stored->data.data(), data, size) == 0)) {
      return ERROR_SUCCESS;  // nothing changes
    }
    JournalOp op;
    op.kind = JournalOp::Kind::SetValue;
    op.path = ref.names;
    op.value = StoredValue{std::string(name), type, std::vector<BYTE>(data, data + size)};
    changes.push_back(std::move(op));
    return ERROR_SUCCESS;
  });
}

LSTATUS removeValue(const KeyRef& ref, std::string_view name) {
  return editHive(ref.hive, [&](const KeyNode& root, JournalRecord& changes) -> LSTATUS {
    const KeyNode* key = findRef(root, ref);
    if (!key) return ERROR_KEY_DELETED;
    if (!key->findValue(name)) return ERROR_FILE_NOT_FOUND;
    JournalOp op;
    op.kind = JournalOp::Kind::DeleteValue;
    op.path = ref.names;
    op.value.name = std::string(name);
    changes.push_back(std::move(op));
    return ERROR_SUCCESS;
  });
}

LSTATUS removeKey(Hive hive, const std::vector<std::string>& names, bool withSubKeys, bool keepKey) {
  return editHive(hive, [&](const KeyNode& root, JournalRecord& changes) -> LSTATUS {
    const KeyNode* key = findKey(root, names);
    if (!key) return ERROR_FILE_NOT_FOUND;
    if (!withSubKeys && !key->children.empty()) return ERROR_ACCESS_DENIED;
    JournalOp op;
    op.path = names;
    if (keepKey || names.empty()) {
      if (!withSubKeys) return ERROR_ACCESS_DENIED;  // a hive's root is never removed
      if (key->values.empty() && key->children.empty()) return ERROR_SUCCESS;
      op.kind = JournalOp::Kind::EmptyKey;
    } else {
      op.kind = JournalOp::Kind::RemoveKey;
    }
    changes.push_back(std::move(op));
    return ERROR_SUCCESS;
  });
}

std::vector<std::string> storedNames(const KeyRef& ref) {
  std::vector<std::string> names = ref.names;
  std::shared_ptr<const HiveData> hive = loadHive(ref.hive, nullptr);
  const KeyNode* node = hive ? &hive->root : nullptr;
  for (std::string& name : names) {
    node = node ? node->findChild(name) : nullptr;
    if (node) name = node->name;
  }
  return names;
}

std::string joinNames(const std::vector<std::string>& names) {
  std::string path;
  for (const std::string& name : names) {
    if (!path.empty()) path += '\\';
    path += name;
  }
  return path;
}

}  // namespace qm::registry::detail
