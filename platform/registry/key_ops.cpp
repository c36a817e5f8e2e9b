// Inside the registry store: the operations on key references that the Win32 functions and the key
// API share. Files, locking and the cache are hive_store.cpp's.
#include "platform/registry/key_ops.h"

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

KeyNode* findRef(KeyNode& root, const KeyRef& ref) {
  KeyNode* node = findKey(root, ref.names);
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
  return editHive(result.hive, [&](KeyNode& root, bool& changed) -> LSTATUS {
    KeyNode* key = findRef(root, parent);
    if (!key) return ERROR_KEY_DELETED;
    changed = false;
    for (std::size_t i = parent.names.size(); i < result.names.size(); ++i) {
      KeyNode* child = key->findChild(result.names[i]);
      if (!child) {
        child = &key->addChild(result.names[i]);
        child->serial = newSerial();
        changed = true;
      }
      key = child;
    }
    result.serial = key->serial;
    createdNew = changed;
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
  return editHive(ref.hive, [&](KeyNode& root, bool& changed) -> LSTATUS {
    KeyNode* key = findRef(root, ref);
    if (!key) return ERROR_KEY_DELETED;
    StoredValue* stored = key->findValue(name);
    if (!stored) {
      key->values.push_back(StoredValue{std::string(name), REG_NONE, {}});
      stored = &key->values.back();
    } else if (stored->type == type && stored->data.size() == size &&
               (size == 0 || std::memcmp(stored->data.data(), data, size) == 0)) {
      changed = false;
      return ERROR_SUCCESS;
    }
    stored->type = type;
    stored->data.assign(data, data + size);
    return ERROR_SUCCESS;
  });
}

LSTATUS removeValue(const KeyRef& ref, std::string_view name) {
  return editHive(ref.hive, [&](KeyNode& root, bool&) -> LSTATUS {
    KeyNode* key = findRef(root, ref);
    if (!key) return ERROR_KEY_DELETED;
    auto it = std::find_if(key->values.begin(), key->values.end(),
                           [&](const StoredValue& value) { return equalNoCase(value.name, name); });
    if (it == key->values.end()) return ERROR_FILE_NOT_FOUND;
    key->values.erase(it);
    return ERROR_SUCCESS;
  });
}

LSTATUS removeKey(Hive hive, const std::vector<std::string>& names, bool withSubKeys, bool keepKey) {
  return editHive(hive, [&](KeyNode& root, bool&) -> LSTATUS {
    KeyNode* key = findKey(root, names);
    if (!key) return ERROR_FILE_NOT_FOUND;
    if (!withSubKeys && !key->children.empty()) return ERROR_ACCESS_DENIED;
    if (keepKey || names.empty()) {
      if (!withSubKeys) return ERROR_ACCESS_DENIED;  // a hive's root is never removed
      key->values.clear();
      key->children.clear();
      return ERROR_SUCCESS;
    }
    std::vector<std::string> parentNames(names.begin(), names.end() - 1);
    findKey(root, parentNames)->removeChild(names.back());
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
