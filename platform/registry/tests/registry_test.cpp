// The registry store through its Win32-shaped functions and its key API: value round trips, the
// Windows error numbers, names without regard to case, enumeration, deletion, ownership of hive files
// and the file format itself.
#include "platform/registry/internal/hive_store.h"
#include "platform/registry/registry.h"
#include "platform/registry/tests/registry_fixture.h"

#include <cstring>
#include <functional>
#include <fstream>

#include <sys/wait.h>
#include <unistd.h>

namespace {

using qm::registry::Hive;
using qm::registry::Key;

constexpr const char kOptions[] = "SOFTWARE\\Quelmar\\Browser Editor\\1.0\\options";

std::vector<BYTE> bytesOf(std::string_view text) {
  return std::vector<BYTE>(text.begin(), text.end());
}

// An open key closed at scope end.
class OpenKey {
 public:
  OpenKey() = default;
  ~OpenKey() {
    if (key_) RegCloseKey(key_);
  }
  OpenKey(const OpenKey&) = delete;
  OpenKey& operator=(const OpenKey&) = delete;
  PHKEY out() { return &key_; }
  HKEY get() const { return key_; }

 private:
  HKEY key_ = nullptr;
};

HKEY createKey(HKEY root, const char* path, OpenKey& key, REGSAM access = KEY_ALL_ACCESS) {
  EXPECT_EQ(RegCreateKeyExA(root, path, 0, nullptr, REG_OPTION_NON_VOLATILE, access, nullptr, key.out(), nullptr),
            ERROR_SUCCESS)
      << path;
  return key.get();
}

using RegistryValues = RegistryStoreTest;

TEST_F(RegistryValues, EveryTypeReadsBackAsWritten) {
  struct Case {
    const char* name;
    DWORD type;
    std::vector<BYTE> data;
  };
  const std::vector<Case> cases = {
      {"text", REG_SZ, bytesOf(std::string_view("http://reports.example/\0", 24))},
      {"empty text", REG_SZ, {0}},
      {"text stored without its terminator", REG_SZ, bytesOf("abc")},
      {"expandable text", REG_EXPAND_SZ, bytesOf(std::string_view("%BASEDIR%\\logs\0", 15))},
      {"several texts", REG_MULTI_SZ, bytesOf(std::string_view("one\0two words\0\0", 15))},
      {"number", REG_DWORD, {0x10, 0x27, 0, 0}},
      {"negative number", REG_DWORD, {0xff, 0xff, 0xff, 0xff}},
      {"big number", REG_QWORD, {1, 2, 3, 4, 5, 6, 7, 0x80}},
      {"bytes with zeros and newlines", REG_BINARY, {0, '\n', 0xff, '%', ' ', '\r'}},
      {"no bytes", REG_BINARY, {}},
      {"untyped", REG_NONE, {1}},
      {"UTF-8 text", REG_SZ,
       bytesOf("Gr\xc3\xbc\xc3\x9f"
               "e\xe2\x82\xac")},
      {"", REG_SZ, bytesOf(std::string_view("the default value\0", 18))},
      {"name with spaces, % and @ and \\", REG_DWORD, {1, 0, 0, 0}},
  };
  OpenKey key;
  createKey(HKEY_LOCAL_MACHINE, kOptions, key);
  for (const Case& c : cases) {
    ASSERT_EQ(RegSetValueExA(key.get(), c.name, 0, c.type, c.data.data(), static_cast<DWORD>(c.data.size())),
              ERROR_SUCCESS)
        << c.name;
  }
  // Read back through a second handle, and once more after the file has been read afresh from disk
  // (another process's view), so the file format is part of the round trip.
  for (int pass = 0; pass < 2; ++pass) {
    if (pass == 1) {
      pid_t child = ::fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        // The child's cache is a copy of ours: read the hive file and its journal from disk past it.
        qm::registry::detail::HiveData read;
        bool ok =
            qm::registry::detail::readHiveFiles(qm::registry::hiveFile(Hive::LocalMachine), read) == ERROR_SUCCESS;
        const auto* options =
            ok ? qm::registry::detail::findKey(read.root, {"software", "quelmar", "browser editor", "1.0", "options"})
               : nullptr;
        bool same = options && options->values.size() == cases.size();
        for (std::size_t i = 0; same && i < cases.size(); ++i) {
          const auto* value = options->findValue(cases[i].name);
          same = value && value->type == cases[i].type && value->data == cases[i].data;
        }
        ::_exit(same ? 0 : 1);
      }
      int status = 0;
      ASSERT_EQ(::waitpid(child, &status, 0), child);
      ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the hive file does not hold the values";
    }
    OpenKey reader;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, kOptions, 0, KEY_READ, reader.out()), ERROR_SUCCESS);
    for (const Case& c : cases) {
      DWORD type = 0;
      DWORD size = 0;
      ASSERT_EQ(RegQueryValueExA(reader.get(), c.name, nullptr, &type, nullptr, &size), ERROR_SUCCESS) << c.name;
      EXPECT_EQ(type, c.type) << c.name;
      ASSERT_EQ(size, c.data.size()) << c.name;
      std::vector<BYTE> data(size + 1, 0xAA);
      DWORD room = static_cast<DWORD>(data.size());
      ASSERT_EQ(RegQueryValueExA(reader.get(), c.name, nullptr, &type, data.data(), &room), ERROR_SUCCESS) << c.name;
      EXPECT_EQ(room, c.data.size()) << c.name;
      data.resize(room);
      EXPECT_EQ(data, c.data) << c.name;
    }
  }
}

TEST_F(RegistryValues, TheKeyApiEncodesAndDecodesTypes) {
  std::optional<Key> key = Key::create(Hive::LocalMachine, kOptions);
  ASSERT_TRUE(key);
  EXPECT_EQ(key->setString("vrwsURL", "http://reports/"), ERROR_SUCCESS);
  EXPECT_EQ(key->setString("logFile", "%TEMP%\\browsers.out", REG_EXPAND_SZ), ERROR_SUCCESS);
  EXPECT_EQ(key->setDword("perfMode", 1), ERROR_SUCCESS);
  EXPECT_EQ(key->setQword("big", 0x1122334455667788ULL), ERROR_SUCCESS);
  EXPECT_EQ(key->setMultiString("rptProperties", {"browser", "version"}), ERROR_SUCCESS);
  EXPECT_EQ(key->setString("", "default"), ERROR_SUCCESS);

  EXPECT_EQ(key->getString("VRWSURL"), "http://reports/");
  EXPECT_EQ(key->getString("logFile"), "%TEMP%\\browsers.out");
  EXPECT_EQ(key->getDword("perfMode"), 1u);
  EXPECT_EQ(key->getQword("big"), 0x1122334455667788ULL);
  EXPECT_EQ(key->getMultiString("rptProperties"), (std::vector<std::string>{"browser", "version"}));
  EXPECT_EQ(key->getString("rptProperties"), "browser") << "a multi-string read as text gives its first string";
  EXPECT_EQ(key->getString(""), "default");
  EXPECT_EQ(key->getDword("vrwsURL"), std::nullopt) << "a text is not a number";
  EXPECT_EQ(key->getString("perfMode"), std::nullopt) << "a number is not a text";
  EXPECT_EQ(key->getString("missing"), std::nullopt);

  EXPECT_EQ(qm::registry::readDword(Hive::LocalMachine, kOptions, "perfmode"), 1u);
  EXPECT_EQ(qm::registry::readString(Hive::LocalMachine, "SOFTWARE\\Nowhere", "x"), std::nullopt);
  EXPECT_EQ(qm::registry::writeString(Hive::CurrentUser, "Software\\Quelmar\\Settings", "Left", "10"), ERROR_SUCCESS);
  EXPECT_EQ(qm::registry::readString(Hive::CurrentUser, "software\\quelmar\\settings", "left"), "10");
  EXPECT_EQ(qm::registry::readString(Hive::LocalMachine, "Software\\Quelmar\\Settings", "Left"), std::nullopt)
      << "hives are separate";
}

TEST_F(RegistryValues, WideFunctionsConvertNamesAndStringData) {
  OpenKey key;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\Qu\u00e9lmar", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                            key.out(), nullptr),
            ERROR_SUCCESS);
  const char16_t text[] = u"\u20ac 5";
  ASSERT_EQ(RegSetValueExW(key.get(), u"Pr\u00e9is", 0, REG_SZ, reinterpret_cast<const BYTE*>(text), sizeof text),
            ERROR_SUCCESS);
  EXPECT_EQ(qm::registry::readString(Hive::CurrentUser, "Software\\Qu\xc3\xa9lmar", "Pr\xc3\xa9is"), "\xe2\x82\xac 5");

  DWORD type = 0;
  DWORD size = 0;
  ASSERT_EQ(RegQueryValueExW(key.get(), u"Pr\u00e9is", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
  EXPECT_EQ(size, sizeof text);
  char16_t back[8] = {};
  size = sizeof back;
  ASSERT_EQ(RegQueryValueExW(key.get(), u"Pr\u00e9is", nullptr, &type, reinterpret_cast<BYTE*>(back), &size),
            ERROR_SUCCESS);
  EXPECT_EQ(std::u16string(back), u"\u20ac 5");

  DWORD number = 7;
  ASSERT_EQ(RegSetValueExW(key.get(), u"n", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number), 4), ERROR_SUCCESS);
  EXPECT_EQ(qm::registry::readDword(Hive::CurrentUser, "Software\\Qu\xc3\xa9lmar", "n"), 7u);

  char16_t name[16];
  DWORD length = 16;
  OpenKey software;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"software", 0, KEY_READ, software.out()), ERROR_SUCCESS);
  ASSERT_EQ(RegEnumKeyExW(software.get(), 0, name, &length, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
  EXPECT_EQ(std::u16string(name, length), u"Qu\u00e9lmar");
  EXPECT_EQ(RegDeleteTreeW(HKEY_CURRENT_USER, u"Software\\QU\u00e9LMAR"), ERROR_SUCCESS);
  EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Qu\u00e9lmar", 0, KEY_READ, software.out()),
            ERROR_FILE_NOT_FOUND);
}

using RegistryErrors = RegistryStoreTest;

TEST_F(RegistryErrors, BufferSizesFollowTheWin32Rules) {
  OpenKey key;
  createKey(HKEY_LOCAL_MACHINE, kOptions, key);
  const char text[] = "abcdefgh";  // 9 bytes with the terminator
  ASSERT_EQ(RegSetValueExA(key.get(), "logFile", 0, REG_SZ, reinterpret_cast<const BYTE*>(text), sizeof text),
            ERROR_SUCCESS);

  struct Case {
    const char* name;
    bool withBuffer;
    DWORD room;
    LSTATUS status;
    DWORD sizeAfter;
  };
  const Case cases[] = {
      {"no buffer asks for the size", false, 0, ERROR_SUCCESS, 9},
      {"a buffer one byte short", true, 8, ERROR_MORE_DATA, 9},
      {"an empty buffer", true, 0, ERROR_MORE_DATA, 9},
      {"an exact buffer", true, 9, ERROR_SUCCESS, 9},
      {"a larger buffer", true, 100, ERROR_SUCCESS, 9},
  };
  for (const Case& c : cases) {
    BYTE buffer[100] = {};
    DWORD size = c.room;
    DWORD type = 0;
    EXPECT_EQ(RegQueryValueExA(key.get(), "LOGFILE", nullptr, &type, c.withBuffer ? buffer : nullptr, &size), c.status)
        << c.name;
    EXPECT_EQ(size, c.sizeAfter) << c.name;
    EXPECT_EQ(type, REG_SZ) << c.name;
    if (c.status == ERROR_SUCCESS && c.withBuffer) {
      EXPECT_STREQ(reinterpret_cast<char*>(buffer), text) << c.name;
    }
  }
  BYTE buffer[4];
  EXPECT_EQ(RegQueryValueExA(key.get(), "logFile", nullptr, nullptr, buffer, nullptr), ERROR_INVALID_PARAMETER);
  DWORD type = 0;
  EXPECT_EQ(RegQueryValueExA(key.get(), "logFile", nullptr, &type, nullptr, nullptr), ERROR_SUCCESS)
      << "the type alone may be asked for";
}

TEST_F(RegistryErrors, MissingThingsAndBadHandlesGiveTheWindowsNumbers) {
  OpenKey options;
  createKey(HKEY_LOCAL_MACHINE, kOptions, options);
  OpenKey reader;
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, kOptions, 0, KEY_READ, reader.out()), ERROR_SUCCESS);
  HKEY result = reinterpret_cast<HKEY>(1);
  DWORD size = 0;
  DWORD value = 1;

  struct Case {
    const char* name;
    LSTATUS got;
    LSTATUS expected;
  };
  HKEY closed = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE", 0, KEY_READ, &closed), ERROR_SUCCESS);
  ASSERT_EQ(RegCloseKey(closed), ERROR_SUCCESS);
  const Case cases[] = {
      {"open a missing key", RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Missing", 0, KEY_READ, &result),
       ERROR_FILE_NOT_FOUND},
      {"open below a missing key", RegOpenKeyExA(HKEY_LOCAL_MACHINE, "NoSuch\\Deeper", 0, KEY_READ, &result),
       ERROR_FILE_NOT_FOUND},
      {"query a missing value", RegQueryValueExA(reader.get(), "missing", nullptr, nullptr, nullptr, &size),
       ERROR_FILE_NOT_FOUND},
      {"delete a missing value", RegDeleteValueA(options.get(), "missing"), ERROR_FILE_NOT_FOUND},
      {"delete a missing key", RegDeleteKeyA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Missing"), ERROR_FILE_NOT_FOUND},
      {"delete a missing tree", RegDeleteTreeA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Missing"), ERROR_FILE_NOT_FOUND},
      {"write through a read-only handle",
       RegSetValueExA(reader.get(), "x", 0, REG_DWORD, reinterpret_cast<BYTE*>(&value), 4), ERROR_ACCESS_DENIED},
      {"delete through a read-only handle", RegDeleteValueA(reader.get(), "x"), ERROR_ACCESS_DENIED},
      {"create below a read-only handle",
       RegCreateKeyExA(reader.get(), "sub", 0, nullptr, 0, KEY_READ, nullptr, &result, nullptr), ERROR_ACCESS_DENIED},
      {"delete a key that has subkeys", RegDeleteKeyA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Quelmar"), ERROR_ACCESS_DENIED},
      {"a closed handle", RegQueryValueExA(closed, "x", nullptr, nullptr, nullptr, &size), ERROR_INVALID_HANDLE},
      {"close twice", RegCloseKey(closed), ERROR_INVALID_HANDLE},
      {"a null handle", RegOpenKeyExA(nullptr, "x", 0, KEY_READ, &result), ERROR_INVALID_HANDLE},
      {"a key name over 255 characters",
       RegCreateKeyExA(HKEY_LOCAL_MACHINE, std::string(256, 'k').c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                       &result, nullptr),
       ERROR_INVALID_PARAMETER},
      {"no result pointer", RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE", 0, KEY_READ, nullptr),
       ERROR_INVALID_PARAMETER},
      {"data pointer missing", RegSetValueExA(options.get(), "x", 0, REG_BINARY, nullptr, 4), ERROR_INVALID_PARAMETER},
      {"an access list without WRITE_DAC", RegSetKeySecurity(reader.get(), DACL_SECURITY_INFORMATION, &value),
       ERROR_ACCESS_DENIED},
      {"an access list with WRITE_DAC", RegSetKeySecurity(options.get(), DACL_SECURITY_INFORMATION, &value),
       ERROR_SUCCESS},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.expected) << c.name;
  EXPECT_EQ(result, nullptr) << "a failed open or create leaves a null handle";
}

TEST_F(RegistryErrors, AHandleOutlivesItsKeyAndSeesOtherWriters) {
  OpenKey key;
  createKey(HKEY_LOCAL_MACHINE, "SOFTWARE\\Quelmar\\Temp", key);
  // Another process writes a value, then another deletes the key: the handle sees both.
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::_exit(qm::registry::writeDword(Hive::LocalMachine, "SOFTWARE\\Quelmar\\Temp", "written", 42) == ERROR_SUCCESS
                ? 0
                : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_EQ(WEXITSTATUS(status), 0);
  DWORD number = 0;
  DWORD size = sizeof number;
  EXPECT_EQ(RegQueryValueExA(key.get(), "written", nullptr, nullptr, reinterpret_cast<BYTE*>(&number), &size),
            ERROR_SUCCESS);
  EXPECT_EQ(number, 42u);

  ASSERT_EQ(qm::registry::deleteKeyTree(Hive::LocalMachine, "software\\quelmar\\temp"), ERROR_SUCCESS);
  EXPECT_EQ(RegQueryValueExA(key.get(), "written", nullptr, nullptr, nullptr, &size), ERROR_KEY_DELETED);
  EXPECT_EQ(RegSetValueExA(key.get(), "again", 0, REG_DWORD, reinterpret_cast<BYTE*>(&number), 4), ERROR_KEY_DELETED);
  EXPECT_EQ(RegCloseKey(key.get()), ERROR_SUCCESS);
  *key.out() = nullptr;
}

TEST_F(RegistryErrors, AHiveFileItsOwnerCannotWriteRefusesWrites) {
  ASSERT_EQ(qm::registry::writeDword(Hive::LocalMachine, kOptions, "perfMode", 1), ERROR_SUCCESS);
  std::string hive = qm::registry::hiveFile(Hive::LocalMachine);
  struct stat st {};
  ASSERT_EQ(::stat(hive.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u) << "a new hive is for its owner only";
  ASSERT_EQ(::stat(root().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);

  ASSERT_EQ(::chmod(hive.c_str(), 0444), 0);
  OpenKey key;
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, kOptions, 0, KEY_ALL_ACCESS, key.out()), ERROR_SUCCESS)
      << "reading still works";
  DWORD zero = 0;
  HKEY created = nullptr;
  EXPECT_EQ(RegSetValueExA(key.get(), "perfMode", 0, REG_DWORD, reinterpret_cast<BYTE*>(&zero), 4),
            ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegCreateKeyExA(key.get(), "new", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &created, nullptr),
            ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegDeleteValueA(key.get(), "perfMode"), ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegDeleteTreeA(HKEY_LOCAL_MACHINE, "SOFTWARE"), ERROR_ACCESS_DENIED);
  EXPECT_EQ(qm::registry::readDword(Hive::LocalMachine, kOptions, "perfMode"), 1u) << "nothing changed";
  EXPECT_EQ(qm::registry::writeDword(Hive::CurrentUser, kOptions, "perfMode", 1), ERROR_SUCCESS)
      << "other hives are not affected";
}

TEST_F(RegistryErrors, AnotherUsersHiveIsReadOnly) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as a second user";
  ASSERT_EQ(qm::registry::writeString(Hive::LocalMachine, kOptions, "vrwsURL", "http://reports/"), ERROR_SUCCESS);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(10);
    if (qm::registry::readString(Hive::LocalMachine, kOptions, "vrwsURL") != "http://reports/") ::_exit(11);
    if (qm::registry::writeString(Hive::LocalMachine, kOptions, "vrwsURL", "x") != ERROR_ACCESS_DENIED) ::_exit(12);
    if (qm::registry::deleteKeyTree(Hive::LocalMachine, "SOFTWARE") != ERROR_ACCESS_DENIED) ::_exit(13);
    if (qm::registry::writeString(Hive::ClassesRoot, "CLSID", "x", "y") != ERROR_ACCESS_DENIED) ::_exit(14);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_EQ(WEXITSTATUS(status), 0) << "10 setuid failed, 11 read failed, 12/13/14 a write was not refused";
}

TEST_F(RegistryErrors, AWriterThatDiedLeavesNothingBehindForLong) {
  ASSERT_EQ(qm::registry::writeDword(Hive::LocalMachine, kOptions, "perfMode", 1), ERROR_SUCCESS);
  std::string hive = qm::registry::hiveFile(Hive::LocalMachine);
  std::ofstream(hive + ".tmp-Ab12Cd") << "half a hive";  // as a writer killed before its rename leaves it
  std::ofstream(hive + ".backup") << "not ours";
  ASSERT_EQ(qm::registry::writeDword(Hive::LocalMachine, kOptions, "perfMode", 2), ERROR_SUCCESS);
  EXPECT_FALSE(std::filesystem::exists(hive + ".tmp-Ab12Cd"));
  EXPECT_TRUE(std::filesystem::exists(hive + ".backup"));
  EXPECT_TRUE(std::filesystem::exists(hive + ".lock"));
  EXPECT_EQ(qm::registry::readDword(Hive::LocalMachine, kOptions, "perfMode"), 2u);
}

TEST_F(RegistryErrors, ADamagedHiveFileIsReportedAndNotOverwritten) {
  std::string hive = qm::registry::hiveFile(Hive::LocalMachine);
  const std::string damaged[] = {"", "QMREG 1\nK \nK SOFTWARE\n", "QMREG 2\nE\n", "QMREG 1\nV 1 zz x\nE\n",
                                 "not a hive"};
  for (const std::string& text : damaged) {
    std::ofstream(hive, std::ios::trunc) << text;
    EXPECT_EQ(qm::registry::readString(Hive::LocalMachine, "SOFTWARE", "x"), std::nullopt) << text;
    HKEY key = nullptr;
    EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "", 0, KEY_READ, &key), qm::registry::detail::ERROR_BADDB) << text;
    EXPECT_EQ(qm::registry::writeString(Hive::LocalMachine, "SOFTWARE", "x", "y"), qm::registry::detail::ERROR_BADDB)
        << text;
    std::ifstream in(hive);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()), text)
        << "the damaged file stays for the administrator";
  }
}

using RegistryKeys = RegistryStoreTest;

TEST_F(RegistryKeys, NamesMatchWithoutRegardToCaseAndKeepTheirCase) {
  OpenKey created;
  DWORD disposition = 0;
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\Quelmar", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                            created.out(), &disposition),
            ERROR_SUCCESS);
  EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);
  OpenKey again;
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\QUELMAR", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                            again.out(), &disposition),
            ERROR_SUCCESS);
  EXPECT_EQ(disposition, REG_OPENED_EXISTING_KEY);

  DWORD one = 1, two = 2;
  ASSERT_EQ(RegSetValueExA(created.get(), "perfMode", 0, REG_DWORD, reinterpret_cast<BYTE*>(&one), 4), ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExA(again.get(), "PERFMODE", 0, REG_DWORD, reinterpret_cast<BYTE*>(&two), 4), ERROR_SUCCESS);

  std::optional<Key> key = Key::open(Hive::LocalMachine, "software\\quelmar");
  ASSERT_TRUE(key);
  EXPECT_EQ(key->valueNames(), std::vector<std::string>{"perfMode"}) << "the first spelling stays";
  EXPECT_EQ(key->getDword("PerfMode"), 2u);
  std::optional<Key> software = Key::open(Hive::LocalMachine, "SOFTWARE");
  ASSERT_TRUE(software);
  EXPECT_EQ(software->subKeyNames(), std::vector<std::string>{"Quelmar"});
  EXPECT_EQ(qm::registry::exportText(Hive::LocalMachine, "SOFTWARE\\QUELMAR"),
            "[HKLM\\Software\\Quelmar]\n\"perfMode\"=REG_DWORD:0x00000002 (2)\n");
}

TEST_F(RegistryKeys, EnumerationListsSubkeysInNameOrderAndValuesInWritingOrder) {
  OpenKey key;
  createKey(HKEY_CLASSES_ROOT, "CLSID\\{473B24EE-2658-11D3-B026-9E8D4D000000}", key);
  for (const char* sub : {"TypeLib", "ProgID", "InprocServer32", "inproc", "BaseLocation", "Programmable"}) {
    OpenKey child;
    createKey(key.get(), sub, child);
  }
  for (const char* name : {"zeta", "Alpha", "", "mid"}) {
    ASSERT_EQ(RegSetValueExA(key.get(), name, 0, REG_SZ, reinterpret_cast<const BYTE*>("v"), 2), ERROR_SUCCESS);
  }

  std::vector<std::string> subKeys;
  char name[256];
  for (DWORD i = 0;; ++i) {
    DWORD length = sizeof name;
    LSTATUS status = RegEnumKeyExA(key.get(), i, name, &length, nullptr, nullptr, nullptr, nullptr);
    if (status == ERROR_NO_MORE_ITEMS) break;
    ASSERT_EQ(status, ERROR_SUCCESS);
    EXPECT_EQ(length, std::strlen(name));
    subKeys.push_back(name);
  }
  EXPECT_EQ(subKeys, (std::vector<std::string>{"BaseLocation", "inproc", "InprocServer32", "ProgID", "Programmable",
                                               "TypeLib"}));

  std::vector<std::string> values;
  for (DWORD i = 0;; ++i) {
    DWORD length = sizeof name;
    DWORD type = 0;
    BYTE data[8];
    DWORD size = sizeof data;
    LSTATUS status = RegEnumValueA(key.get(), i, name, &length, nullptr, &type, data, &size);
    if (status == ERROR_NO_MORE_ITEMS) break;
    ASSERT_EQ(status, ERROR_SUCCESS);
    EXPECT_EQ(type, REG_SZ);
    EXPECT_EQ(size, 2u);
    values.push_back(name);
  }
  EXPECT_EQ(values, (std::vector<std::string>{"zeta", "Alpha", "", "mid"}));

  DWORD length = 3;
  EXPECT_EQ(RegEnumKeyExA(key.get(), 0, name, &length, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA)
      << "a name longer than the buffer";
  DWORD size = 1;
  length = sizeof name;
  BYTE small[1];
  EXPECT_EQ(RegEnumValueA(key.get(), 0, name, &length, nullptr, nullptr, small, &size), ERROR_MORE_DATA);
  EXPECT_EQ(size, 2u) << "the needed data size";

  DWORD subKeyCount = 0, maxSubKey = 0, valueCount = 0, maxValueName = 0, maxValue = 0;
  DWORD lastWrite[2] = {0, 0};
  ASSERT_EQ(RegQueryInfoKeyA(key.get(), nullptr, nullptr, nullptr, &subKeyCount, &maxSubKey, nullptr, &valueCount,
                             &maxValueName, &maxValue, nullptr, lastWrite),
            ERROR_SUCCESS);
  EXPECT_EQ(subKeyCount, 6u);
  EXPECT_EQ(maxSubKey, 14u);
  EXPECT_EQ(valueCount, 4u);
  EXPECT_EQ(maxValueName, 5u);
  EXPECT_EQ(maxValue, 2u);
  EXPECT_GT(lastWrite[1], 0u) << "a last-write time after 1601";

  OpenKey noEnumerate;
  ASSERT_EQ(RegOpenKeyExA(HKEY_CLASSES_ROOT, "CLSID", 0, KEY_QUERY_VALUE, noEnumerate.out()), ERROR_SUCCESS);
  length = sizeof name;
  EXPECT_EQ(RegEnumKeyExA(noEnumerate.get(), 0, name, &length, nullptr, nullptr, nullptr, nullptr),
            ERROR_ACCESS_DENIED);
}

TEST_F(RegistryKeys, DeletionRemovesKeysTreesAndValues) {
  const char* paths[] = {"A\\B\\C", "A\\B\\D", "A\\E", "Other"};
  for (const char* path : paths) ASSERT_EQ(qm::registry::writeDword(Hive::LocalMachine, path, "v", 1), ERROR_SUCCESS);

  EXPECT_EQ(RegDeleteKeyA(HKEY_LOCAL_MACHINE, "a\\b\\c"), ERROR_SUCCESS);
  EXPECT_FALSE(Key::exists(Hive::LocalMachine, "A\\B\\C"));
  EXPECT_EQ(RegDeleteKeyA(HKEY_LOCAL_MACHINE, ""), ERROR_ACCESS_DENIED) << "a hive's root stays";

  OpenKey a;
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "A", 0, KEY_ALL_ACCESS, a.out()), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteTreeA(a.get(), "B"), ERROR_SUCCESS);
  EXPECT_FALSE(Key::exists(Hive::LocalMachine, "A\\B"));
  EXPECT_TRUE(Key::exists(Hive::LocalMachine, "A\\E"));

  EXPECT_EQ(RegDeleteTreeA(a.get(), nullptr), ERROR_SUCCESS) << "empties the key itself";
  std::optional<Key> emptied = Key::open(Hive::LocalMachine, "A");
  ASSERT_TRUE(emptied);
  EXPECT_TRUE(emptied->subKeyNames().empty());
  EXPECT_TRUE(emptied->valueNames().empty());

  EXPECT_EQ(emptied->setString("x", "1"), ERROR_SUCCESS);
  EXPECT_EQ(emptied->deleteValue("X"), ERROR_SUCCESS);
  EXPECT_EQ(emptied->getString("x"), std::nullopt);

  EXPECT_EQ(qm::registry::deleteKeyTree(Hive::LocalMachine, "a"), ERROR_SUCCESS);
  EXPECT_EQ(qm::registry::deleteKeyTree(Hive::LocalMachine, ""), ERROR_ACCESS_DENIED);
  EXPECT_TRUE(Key::exists(Hive::LocalMachine, "Other"));
}

TEST_F(RegistryKeys, GetValueFiltersTypesAndTerminatesStrings) {
  std::optional<Key> key = Key::create(Hive::LocalMachine, kOptions);
  ASSERT_TRUE(key);
  ASSERT_EQ(key->setValue("bare", qm::registry::Value{REG_SZ, bytesOf("abc")}), ERROR_SUCCESS);
  ASSERT_EQ(key->setDword("perfMode", 5), ERROR_SUCCESS);

  char text[8];
  DWORD size = sizeof text;
  DWORD type = 0;
  ASSERT_EQ(RegGetValueA(HKEY_LOCAL_MACHINE, kOptions, "bare", RRF_RT_REG_SZ, &type, text, &size), ERROR_SUCCESS);
  EXPECT_EQ(size, 4u);
  EXPECT_STREQ(text, "abc");
  DWORD number = 0;
  size = sizeof number;
  EXPECT_EQ(RegGetValueA(HKEY_LOCAL_MACHINE, kOptions, "perfMode", RRF_RT_REG_DWORD, nullptr, &number, &size),
            ERROR_SUCCESS);
  EXPECT_EQ(number, 5u);
  size = sizeof number;
  EXPECT_EQ(RegGetValueA(HKEY_LOCAL_MACHINE, kOptions, "bare", RRF_RT_REG_DWORD, nullptr, &number, &size),
            qm::registry::detail::ERROR_UNSUPPORTED_TYPE);
  EXPECT_EQ(RegGetValueA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Missing", "x", RRF_RT_ANY, nullptr, nullptr, nullptr),
            ERROR_FILE_NOT_FOUND);
}

TEST(RegistryFormat, NamesOfEveryKindSurviveTheFile) {
  using qm::registry::detail::KeyNode;
  KeyNode root;
  const std::string names[] = {"plain",
                               "with space",
                               "100%",
                               "@",
                               "a@b",
                               std::string("nul\0inside", 10),
                               "tab\tand\nnewline",
                               "Gr\xc3\xbc\xc3\x9f"
                               "e",
                               "back\\slash",
                               ""};
  KeyNode& key = root.addChild("Key With Spaces%@");
  for (const std::string& name : names) key.values.push_back({name, REG_SZ, bytesOf(name)});
  key.addChild("Child");
  root.addChild("empty");

  KeyNode parsed;
  ASSERT_TRUE(qm::registry::detail::parse(qm::registry::detail::serialize(root), parsed));
  ASSERT_EQ(parsed.children.size(), 2u);
  const KeyNode* back = parsed.findChild("key with spaces%@");
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->name, "Key With Spaces%@");
  ASSERT_EQ(back->values.size(), std::size(names));
  for (std::size_t i = 0; i < std::size(names); ++i) {
    EXPECT_EQ(back->values[i].name, names[i]) << "value " << i;
    EXPECT_EQ(back->values[i].data, bytesOf(names[i])) << "value " << i;
  }
  ASSERT_NE(back->findChild("CHILD"), nullptr);
  EXPECT_NE(parsed.findChild("Empty"), nullptr) << "a key without values is kept";
}

// The stamp caches of registry readings are kept by: it follows the store's place and this process's
// writes, and nothing else.
TEST_F(RegistryValues, TheChangeStampFollowsTheStorePlaceAndLocalWritesOnly) {
  const char* savedData = std::getenv("XDG_DATA_HOME");
  const std::string data = savedData ? savedData : "";
  struct Step {
    const char* what;
    std::function<void()> change;
    bool changes;
  };
  const Step steps[] = {
      {"an unrelated variable set", [] { setenv("QM_STAMP_TEST_OTHER", "1", 1); }, false},
      {"XDG_DATA_HOME set", [] { setenv("XDG_DATA_HOME", "/tmp/qm-stamp-a", 1); }, true},
      {"XDG_DATA_HOME changed", [] { setenv("XDG_DATA_HOME", "/tmp/qm-stamp-b", 1); }, true},
      {"nothing", [] {}, false},
      {"XDG_DATA_HOME removed", [] { unsetenv("XDG_DATA_HOME"); }, true},
      {"QM_REGISTRY_ROOT changed", [] { setenv("QM_REGISTRY_ROOT", "/tmp/qm-stamp-root", 1); }, true},
      {"an unrelated variable removed", [] { unsetenv("QM_STAMP_TEST_OTHER"); }, false},
      {"QM_REGISTRY_ROOT set back", [this] { setenv("QM_REGISTRY_ROOT", root().c_str(), 1); }, true},
      {"a write to the store",
       [] { EXPECT_EQ(qm::registry::writeDword(Hive::CurrentUser, "Software\\StampTest", "n", 1), ERROR_SUCCESS); },
       true},
  };
  for (const Step& step : steps) {
    const std::uint64_t before = qm::registry::localChangeStamp();
    step.change();
    EXPECT_EQ(qm::registry::localChangeStamp() != before, step.changes) << step.what;
  }
  if (savedData) setenv("XDG_DATA_HOME", data.c_str(), 1);
}

}  // namespace
