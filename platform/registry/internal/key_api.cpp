// The registry store's C++ key API (qm::registry): keys as values, typed reads and writes, and the
// conversions between C++ values and registry data. Built on the same key operations as the Win32 layer.
#include "platform/registry/internal/key_ops.h"

#include <algorithm>

using namespace qm::registry::detail;

namespace qm::registry {

namespace {
struct HiveNameEntry {
  std::string_view shortName;
  std::string_view longName;
  Hive hive;
};
constexpr HiveNameEntry kHiveNames[] = {
    {"HKLM", "HKEY_LOCAL_MACHINE", Hive::LocalMachine},
    {"HKCU", "HKEY_CURRENT_USER", Hive::CurrentUser},
    {"HKCR", "HKEY_CLASSES_ROOT", Hive::ClassesRoot},
};

KeyRef refOf(Hive hive, std::string_view path, LSTATUS& status) {
  KeyRef ref;
  ref.hive = hive;
  status = descend(ref, path);
  return ref;
}
// The names of the key's children or of its values (`items` picks which); none when the key is missing.
template <class Items>
std::vector<std::string> namesAt(Hive hive, std::string_view path, Items KeyNode::*items) {
  std::vector<std::string> names;
  LSTATUS status = ERROR_SUCCESS;
  KeyRef ref = refOf(hive, path, status);
  std::shared_ptr<const HiveData> data;
  const KeyNode* node = nullptr;
  if (status == ERROR_SUCCESS && lookup(ref, data, node) == ERROR_SUCCESS) {
    for (const auto& item : node->*items) names.push_back(item.name);
  }
  return names;
}

}  // namespace

std::optional<Hive> hiveFromName(std::string_view name) {
  for (const HiveNameEntry& entry : kHiveNames) {
    if (equalNoCase(name, entry.shortName) || equalNoCase(name, entry.longName)) return entry.hive;
  }
  return std::nullopt;
}

std::string_view hiveName(Hive hive) {
  for (const HiveNameEntry& entry : kHiveNames) {
    if (entry.hive == hive) return entry.shortName;
  }
  return "?";
}

Value stringValue(std::string_view text, DWORD type) {
  Value value{type, std::vector<BYTE>(text.begin(), text.end())};
  value.data.push_back(0);
  return value;
}

Value dwordValue(DWORD number) {
  Value value{REG_DWORD, std::vector<BYTE>(4)};
  for (int i = 0; i < 4; ++i) value.data[i] = static_cast<BYTE>(number >> (8 * i));
  return value;
}

Value qwordValue(ULONGLONG number) {
  Value value{REG_QWORD, std::vector<BYTE>(8)};
  for (int i = 0; i < 8; ++i) value.data[i] = static_cast<BYTE>(number >> (8 * i));
  return value;
}

Value multiStringValue(const std::vector<std::string>& texts) {
  Value value{REG_MULTI_SZ, {}};
  for (const std::string& text : texts) {
    if (text.empty()) continue;
    value.data.insert(value.data.end(), text.begin(), text.end());
    value.data.push_back(0);
  }
  if (value.data.empty()) value.data.push_back(0);  // an empty list is two NULs
  value.data.push_back(0);
  return value;
}

Value binaryValue(std::vector<BYTE> bytes) {
  return Value{REG_BINARY, std::move(bytes)};
}

std::optional<std::string> asString(const Value& value) {
  if (!isStringType(value.type)) return std::nullopt;
  const char* text = reinterpret_cast<const char*>(value.data.data());
  std::size_t length = std::find(value.data.begin(), value.data.end(), BYTE{0}) - value.data.begin();
  return std::string(text, length);
}

std::optional<DWORD> asDword(const Value& value) {
  if (value.type != REG_DWORD || value.data.size() != 4) return std::nullopt;
  DWORD number = 0;
  for (int i = 3; i >= 0; --i) number = (number << 8) | value.data[i];
  return number;
}

std::optional<ULONGLONG> asQword(const Value& value) {
  if (value.type != REG_QWORD || value.data.size() != 8) return std::nullopt;
  ULONGLONG number = 0;
  for (int i = 7; i >= 0; --i) number = (number << 8) | value.data[i];
  return number;
}

std::optional<std::vector<std::string>> asMultiString(const Value& value) {
  if (value.type != REG_MULTI_SZ) return std::nullopt;
  std::vector<std::string> texts;
  std::string current;
  for (BYTE b : value.data) {
    if (b != 0) {
      current += static_cast<char>(b);
    } else if (current.empty()) {
      break;
    } else {
      texts.push_back(std::move(current));
      current.clear();
    }
  }
  if (!current.empty()) texts.push_back(std::move(current));
  return texts;
}

// ---- Key ----

std::optional<Key> Key::open(Hive hive, std::string_view path) {
  LSTATUS status = ERROR_SUCCESS;
  KeyRef ref = refOf(hive, path, status);
  KeyRef opened;
  if (status != ERROR_SUCCESS || openRef(ref, "", opened) != ERROR_SUCCESS) return std::nullopt;
  return Key(hive, joinNames(storedNames(opened)));
}

std::optional<Key> Key::create(Hive hive, std::string_view path, LSTATUS* error, bool* createdNew) {
  KeyRef root;
  root.hive = hive;
  KeyRef created;
  bool fresh = false;
  LSTATUS status = createRef(root, path, created, fresh);
  if (error) *error = status;
  if (createdNew) *createdNew = fresh;
  if (status != ERROR_SUCCESS) return std::nullopt;
  return Key(hive, joinNames(storedNames(created)));
}

bool Key::exists(Hive hive, std::string_view path) {
  return open(hive, path).has_value();
}

std::optional<Value> Key::value(std::string_view name) const {
  LSTATUS status = ERROR_SUCCESS;
  KeyRef ref = refOf(hive_, path_, status);
  Value value;
  if (status != ERROR_SUCCESS || readValue(ref, name, value) != ERROR_SUCCESS) return std::nullopt;
  return value;
}

std::optional<std::string> Key::getString(std::string_view name) const {
  std::optional<Value> v = value(name);
  return v ? asString(*v) : std::nullopt;
}

std::optional<DWORD> Key::getDword(std::string_view name) const {
  std::optional<Value> v = value(name);
  return v ? asDword(*v) : std::nullopt;
}

std::optional<ULONGLONG> Key::getQword(std::string_view name) const {
  std::optional<Value> v = value(name);
  return v ? asQword(*v) : std::nullopt;
}

std::optional<std::vector<std::string>> Key::getMultiString(std::string_view name) const {
  std::optional<Value> v = value(name);
  return v ? asMultiString(*v) : std::nullopt;
}

LSTATUS Key::setValue(std::string_view name, const Value& value) const {
  LSTATUS status = ERROR_SUCCESS;
  KeyRef ref = refOf(hive_, path_, status);
  if (status != ERROR_SUCCESS) return status;
  return writeValue(ref, name, value.type, value.data.data(), value.data.size());
}

LSTATUS Key::setString(std::string_view name, std::string_view text, DWORD type) const {
  return setValue(name, stringValue(text, type));
}
LSTATUS Key::setDword(std::string_view name, DWORD number) const {
  return setValue(name, dwordValue(number));
}
LSTATUS Key::setQword(std::string_view name, ULONGLONG number) const {
  return setValue(name, qwordValue(number));
}
LSTATUS Key::setMultiString(std::string_view name, const std::vector<std::string>& texts) const {
  return setValue(name, multiStringValue(texts));
}

LSTATUS Key::deleteValue(std::string_view name) const {
  LSTATUS status = ERROR_SUCCESS;
  KeyRef ref = refOf(hive_, path_, status);
  return status != ERROR_SUCCESS ? status : removeValue(ref, name);
}

std::vector<std::string> Key::subKeyNames() const {
  return namesAt(hive_, path_, &KeyNode::children);
}

std::vector<std::string> Key::valueNames() const {
  return namesAt(hive_, path_, &KeyNode::values);
}

std::optional<Key> Key::openSubKey(std::string_view relativePath) const {
  std::string path = path_;
  path += '\\';
  path += relativePath;
  return open(hive_, path);
}

std::optional<Key> Key::createSubKey(std::string_view relativePath, LSTATUS* error) const {
  LSTATUS status = ERROR_SUCCESS;
  KeyRef parent = refOf(hive_, path_, status);
  KeyRef created;
  bool fresh = false;
  if (status == ERROR_SUCCESS) status = createRef(parent, relativePath, created, fresh);
  if (error) *error = status;
  if (status != ERROR_SUCCESS) return std::nullopt;
  return Key(hive_, joinNames(storedNames(created)));
}

LSTATUS Key::deleteTree(std::string_view relativePath) const {
  LSTATUS status = ERROR_SUCCESS;
  KeyRef ref = refOf(hive_, path_, status);
  std::size_t depth = ref.names.size();
  if (status == ERROR_SUCCESS) status = descend(ref, relativePath);
  if (status != ERROR_SUCCESS) return status;
  return removeKey(hive_, ref.names, true, ref.names.size() == depth);
}

// ---- conveniences ----

std::optional<std::string> readString(Hive hive, std::string_view path, std::string_view name) {
  LSTATUS status = ERROR_SUCCESS;
  KeyRef ref = refOf(hive, path, status);
  Value value;
  if (status != ERROR_SUCCESS || readValue(ref, name, value) != ERROR_SUCCESS) return std::nullopt;
  return asString(value);
}

std::optional<DWORD> readDword(Hive hive, std::string_view path, std::string_view name) {
  LSTATUS status = ERROR_SUCCESS;
  KeyRef ref = refOf(hive, path, status);
  Value value;
  if (status != ERROR_SUCCESS || readValue(ref, name, value) != ERROR_SUCCESS) return std::nullopt;
  return asDword(value);
}

LSTATUS writeString(Hive hive, std::string_view path, std::string_view name, std::string_view text) {
  LSTATUS status = ERROR_SUCCESS;
  std::optional<Key> key = Key::create(hive, path, &status);
  return key ? key->setString(name, text) : status;
}

LSTATUS writeDword(Hive hive, std::string_view path, std::string_view name, DWORD number) {
  LSTATUS status = ERROR_SUCCESS;
  std::optional<Key> key = Key::create(hive, path, &status);
  return key ? key->setDword(name, number) : status;
}

LSTATUS deleteKeyTree(Hive hive, std::string_view path) {
  LSTATUS status = ERROR_SUCCESS;
  KeyRef ref = refOf(hive, path, status);
  if (status != ERROR_SUCCESS) return status;
  if (ref.names.empty()) return ERROR_ACCESS_DENIED;  // a whole hive is not deleted this way
  return removeKey(hive, ref.names, true, false);
}

LSTATUS flushHive(Hive hive) {
  return flushHiveFiles(hive);
}

}  // namespace qm::registry
