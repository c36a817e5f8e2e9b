// The registry module over the store's Win32 functions: one handle per call, closed before it returns.
#include "editor/options/registry_access.h"

#include "editor/documents/numeric_text.h"
#include "editor/messages.h"
#include "platform/ui/ui_services.h"

#include <sys/stat.h>

#include <cstring>
#include <limits>
#include <vector>

namespace qm::editor {

namespace {

// Closes a handle when it goes out of scope.
class OpenKey {
 public:
  OpenKey() = default;
  // A handle that was never opened stays null and is not closed, so an early return after a failed
  // open needs no cleanup of its own.
  ~OpenKey() {
    if (key_) RegCloseKey(key_);
  }
  // A copy would close the same handle a second time.
  OpenKey(const OpenKey&) = delete;
  OpenKey& operator=(const OpenKey&) = delete;
  // Does not close a handle already held. Call it again only after a failed open, as setKeyValue
  // does.
  HKEY* put() { return &key_; }
  HKEY get() const { return key_; }

 private:
  HKEY key_ = nullptr;
};

// Gives the view a terminating null for the Win32 calls. The temporary lives until the end of the
// calling expression, so its c_str() must not be stored.
std::string Path(std::string_view keyPath) {
  return std::string(keyPath);
}

// Any hive other than the two tested is treated as the local machine's.
qm::registry::Hive HiveOf(HKEY hive) {
  if (hive == HKEY_CLASSES_ROOT) return qm::registry::Hive::ClassesRoot;
  if (hive == HKEY_CURRENT_USER) return qm::registry::Hive::CurrentUser;
  return qm::registry::Hive::LocalMachine;
}

}  // namespace

std::string RegText(const RegData& data) {
  if (const auto* text = std::get_if<std::string>(&data)) return *text;
  if (const auto* number = std::get_if<std::int32_t>(&data)) return std::to_string(*number);
  return std::string();
}

// Tells a missing key from a missing value: only a failed open gives KeyMissing. If the key opens
// but the value cannot be read, the status stays as RegRead initialises it.
RegRead MdlRegistry::queryValue(HKEY hive, std::string_view keyPath, std::string_view name) const {
  RegRead read;
  OpenKey key;
  if (RegOpenKeyExA(hive, Path(keyPath).c_str(), 0, kRegReadAccess, key.put()) != ERROR_SUCCESS) {
    read.status = RegStatus::KeyMissing;
    return read;
  }
  if (queryValueEx(key.get(), name, read.data) == ERROR_SUCCESS) read.status = RegStatus::Value;
  return read;
}

// Asks for type and size first, then reads by type. Types other than REG_SZ and REG_DWORD return
// -1 and leave `value` alone.
LONG MdlRegistry::queryValueEx(HKEY key, std::string_view name, RegData& value) {
  const std::string valueName(name);
  DWORD type = REG_NONE;
  DWORD size = 0;
  if (LONG status = RegQueryValueExA(key, valueName.c_str(), nullptr, &type, nullptr, &size); status != ERROR_SUCCESS)
    return status;
  if (type == REG_SZ) {
    // The extra byte keeps the buffer non-empty for a value of size 0, because a null data pointer
    // would turn the read into another size query.
    std::vector<BYTE> buffer(size + 1);
    DWORD got = size;
    if (LONG status = RegQueryValueExA(key, valueName.c_str(), nullptr, &type, buffer.data(), &got);
        status != ERROR_SUCCESS) {
      value = std::monostate{};
      return status;
    }
    std::string text(reinterpret_cast<const char*>(buffer.data()), got);
    // The stored size normally counts the terminator: "abc" arrives as 4 bytes and becomes 3
    // characters. Text stored without one is kept whole.
    if (!text.empty() && text.back() == '\0') text.pop_back();
    value = std::move(text);
    return ERROR_SUCCESS;
  }
  if (type == REG_DWORD) {
    DWORD number = 0;
    DWORD got = sizeof number;
    if (LONG status = RegQueryValueExA(key, valueName.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(&number), &got);
        status != ERROR_SUCCESS)
      return status;
    if (got != sizeof number) return kRegErrorInvalidData;
    // The bits are kept, so 0xFFFFFFFF reads as -1. setValueEx does the reverse.
    value = static_cast<std::int32_t>(number);
    return ERROR_SUCCESS;
  }
  return -1;
}

void MdlRegistry::report(LONG code, std::string_view middle, std::string_view keyPath, std::string_view tail) const {
  qm::ui::MessageBoxRequest request;
  request.title = std::string(text::kRegistryErrorTitle);
  request.text = std::string(text::kErrorNumber) + std::to_string(code) + std::string(middle) + std::string(keyPath) +
                 std::string(tail) + supportContact_;
  request.icon = qm::ui::Icon::None;
  request.buttons = qm::ui::Buttons::Ok;
  qm::ui::GetUiServices().MessageBox(request);
}

// Any failed open, not just a missing key, leads to creation when `createIfMissing` is set.
// createNewKey closes its own handle, so the key must be opened again before the write. Each
// failure shows one message and returns false.
bool MdlRegistry::setKeyValue(HKEY hive, std::string_view keyPath, std::string_view name, const RegData& value,
                              DWORD type, bool createIfMissing) const {
  OpenKey key;
  LONG status = RegOpenKeyExA(hive, Path(keyPath).c_str(), 0, kRegWriteAccess, key.put());
  if (status != ERROR_SUCCESS) {
    if (!createIfMissing) {
      report(status, text::kOpenForUpdating, keyPath, text::kForUpdatingNotify);
      return false;
    }
    if (LONG created = createNewKey(hive, keyPath); created != ERROR_SUCCESS) {
      report(created, text::kAutoCreate, keyPath, text::kAutoCreateNotify);
      return false;
    }
    grantRegistryKeyAccess(keyPath, hive);
    status = RegOpenKeyExA(hive, Path(keyPath).c_str(), 0, kRegWriteAccess, key.put());
    if (status != ERROR_SUCCESS) {
      report(status, text::kOpenForUpdating, keyPath, text::kAfterCreatingNotify);
      return false;
    }
  }
  if (LONG written = setValueEx(key.get(), name, type, value); written != ERROR_SUCCESS) {
    const std::string middle = std::string(text::kWriteValue) + std::string(name) + std::string(text::kWriteValueOfKey);
    report(written, middle, keyPath, text::kWriteValueNotify);
    return false;
  }
  return true;
}

LONG MdlRegistry::setValueEx(HKEY key, std::string_view name, DWORD type, const RegData& value) {
  const std::string valueName(name);
  if (type == REG_SZ) {
    const std::string text = RegText(value);
    // The size includes the terminator, as REG_SZ requires.
    return RegSetValueExA(key, valueName.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                          static_cast<DWORD>(text.size() + 1));
  }
  if (type == REG_DWORD) {
    std::int32_t number = 0;
    if (const auto* held = std::get_if<std::int32_t>(&value)) {
      number = *held;
    } else if (const auto* held_text = std::get_if<std::string>(&value)) {
      const std::optional<double> parsed = NumberFromText(*held_text);
      if (!parsed) return kRegErrorInvalidData;
      const double rounded = RoundHalfEven(*parsed);
      // Checked before the cast, because converting an out-of-range double to an integer is
      // undefined. A rounded 2147483648 is refused, 2147483647 is accepted.
      if (rounded < std::numeric_limits<std::int32_t>::min() || rounded > std::numeric_limits<std::int32_t>::max())
        return kRegErrorInvalidData;
      number = static_cast<std::int32_t>(rounded);
    } else {
      return kRegErrorInvalidData;
    }
    DWORD bits = static_cast<DWORD>(number);
    return RegSetValueExA(key, valueName.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&bits), sizeof bits);
  }
  return ERROR_SUCCESS;
}

// An existing key is opened and also counts as success, so `disposition` is not looked at.
LONG MdlRegistry::createNewKey(HKEY hive, std::string_view keyPath) {
  OpenKey key;
  DWORD disposition = 0;
  return RegCreateKeyExA(hive, Path(keyPath).c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, kRegWriteAccess, nullptr,
                         key.put(), &disposition);
}

void MdlRegistry::deleteKey(HKEY hive, std::string_view keyPath) {
  // The result is deliberately not looked at: a key with subkeys, or none, stays without a message.
  static_cast<void>(RegDeleteKeyA(hive, Path(keyPath).c_str()));
}

bool MdlRegistry::deleteValue(HKEY hive, std::string_view keyPath, std::string_view name) {
  OpenKey key;
  if (RegOpenKeyExA(hive, Path(keyPath).c_str(), 0, kRegWriteAccess, key.put()) != ERROR_SUCCESS) return false;
  const LONG status = RegDeleteValueA(key.get(), std::string(name).c_str());
  // A value that is already absent counts as deleted, but a key that cannot be opened gives false.
  return status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND;
}

// Works on the files of the whole hive, not on the single key. Write permission for group and
// others is removed, then the owner must have read and write and everyone else read. Mode 0666
// becomes 0644 and passes, while 0600 is left as it is and gives false.
bool setRegistryKeyAccess(HKEY key, HKEY hive) {
  // The store checks the handle's WRITE_DAC right and that the key still exists.
  char descriptor[20] = {};
  if (RegSetKeySecurity(key, DACL_SECURITY_INFORMATION, descriptor) != ERROR_SUCCESS) return false;
  const std::string file = qm::registry::hiveFile(HiveOf(hive));
  bool ok = true;
  for (const std::string& path : {file, file + ".log"}) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
      if (path != file) continue;  // a hive without a journal yet
      return false;
    }
    // lstat does not follow links, so a link in place of the hive or its journal is refused here
    // before chmod is reached.
    if (!S_ISREG(st.st_mode)) return false;
    mode_t mode = st.st_mode & 07777;
    if (mode & (S_IWGRP | S_IWOTH)) {
      mode &= ~static_cast<mode_t>(S_IWGRP | S_IWOTH);
      if (::chmod(path.c_str(), mode) != 0) return false;
    }
    ok = ok && (mode & S_IWUSR) && (mode & S_IRUSR) && (mode & S_IRGRP) && (mode & S_IROTH);
  }
  return ok;
}

void grantRegistryKeyAccess(std::string_view keyPath, HKEY hive) {
  OpenKey key;
  // Opened with WRITE_DAC because RegSetKeySecurity needs that right on the handle. If the open
  // fails, nothing is changed or reported.
  if (RegOpenKeyExA(hive, Path(keyPath).c_str(), 0, WRITE_DAC, key.put()) != ERROR_SUCCESS) return;
  // A failed check is ignored here, as the callers go on to use the key all the same.
  static_cast<void>(setRegistryKeyAccess(key.get(), hive));
}

}  // namespace qm::editor
