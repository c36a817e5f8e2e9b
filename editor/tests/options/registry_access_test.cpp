// The editor's registry module against a private registry store: how values read back (missing key,
// missing value, empty text, terminators, other types), how REG_DWORD texts are rounded, what a failed
// write shows, deleting keys, and the access check of created keys. The unprivileged writer is the
// user nobody, so that test needs root.
#include "editor/documents/numeric_text.h"
#include "editor/options/registry_access.h"
#include "platform/registry/tests/registry_fixture.h"
#include "platform/ui/scripted_ui_services.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <functional>

namespace qm::editor {
namespace {

constexpr const char kOptions[] = "SOFTWARE\\Quelmar\\Browser Editor\\1.0\\options";
constexpr const char kContact[] = "help@example.com";
constexpr uid_t kNobody = 65534;

using qm::registry::Hive;

class RegistryModule : public RegistryStoreTest {
 protected:
  void TearDown() override {
    ::unsetenv("QM_REGISTRY_FILE_MODE");
    RegistryStoreTest::TearDown();
  }
  void RawValue(const char* name, DWORD type, std::string_view bytes) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, kOptions, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExA(key, name, 0, type, reinterpret_cast<const BYTE*>(bytes.data()),
                             static_cast<DWORD>(bytes.size())),
              ERROR_SUCCESS);
    RegCloseKey(key);
  }
  std::vector<qm::ui::UiCall> Messages() const { return ui->CallsOf(qm::ui::UiCallKind::MessageBox); }

  MdlRegistry registry{kContact};
  mutable qm::ui::ScopedScriptedUi ui;
};

TEST_F(RegistryModule, ValuesReadBackAsTextNumberOrAbsent) {
  ASSERT_EQ(qm::registry::writeDword(Hive::LocalMachine, kOptions, "perfMode", 1), ERROR_SUCCESS);
  RawValue("withNul", REG_SZ, std::string_view("abc\0", 4));
  RawValue("withoutNul", REG_SZ, "abc");
  RawValue("emptyBytes", REG_SZ, "");
  RawValue("expand", REG_EXPAND_SZ, std::string_view("%x%\0", 4));
  RawValue("multi", REG_MULTI_SZ, std::string_view("a\0b\0\0", 5));
  RawValue("binary", REG_BINARY, "\x01\x02");
  RawValue("qword", REG_QWORD, std::string_view("\x01\0\0\0\0\0\0\0", 8));
  RawValue("allBits", REG_DWORD, "\xff\xff\xff\xff");
  ASSERT_TRUE(registry.setKeyValue(HKEY_LOCAL_MACHINE, kOptions, "emptyText", std::string(), REG_SZ));

  struct Case {
    const char* what;
    const char* key;
    const char* name;
    RegStatus status;
    RegData data;
  };
  const Case cases[] = {
      {"a key that does not exist", "SOFTWARE\\Quelmar\\Nothing", "perfMode", RegStatus::KeyMissing, {}},
      {"a missing value", kOptions, "nothing", RegStatus::Absent, {}},
      {"a text written empty exists and reads empty", kOptions, "emptyText", RegStatus::Value, std::string()},
      {"a string of no bytes reads empty", kOptions, "emptyBytes", RegStatus::Value, std::string()},
      {"SZ stored with its NUL", kOptions, "withNul", RegStatus::Value, std::string("abc")},
      {"SZ stored without its NUL", kOptions, "withoutNul", RegStatus::Value, std::string("abc")},
      {"a DWORD reads as a number", kOptions, "perfMode", RegStatus::Value, std::int32_t{1}},
      {"all bits set reads as -1", kOptions, "allBits", RegStatus::Value, std::int32_t{-1}},
      {"REG_EXPAND_SZ is absent", kOptions, "expand", RegStatus::Absent, {}},
      {"REG_MULTI_SZ is absent", kOptions, "multi", RegStatus::Absent, {}},
      {"REG_BINARY is absent", kOptions, "binary", RegStatus::Absent, {}},
      {"REG_QWORD is absent", kOptions, "qword", RegStatus::Absent, {}},
      {"\"Options\" names the key \"options\"", "SOFTWARE\\Quelmar\\Browser Editor\\1.0\\Options", "perfMode",
       RegStatus::Value, std::int32_t{1}},
  };
  for (const Case& c : cases) {
    const RegRead read = registry.queryValue(HKEY_LOCAL_MACHINE, c.key, c.name);
    EXPECT_EQ(read.status, c.status) << c.what;
    EXPECT_EQ(read.data, c.data) << c.what;
  }
  EXPECT_TRUE(qm::registry::Key::open(Hive::LocalMachine, kOptions)->value("emptyText").has_value());

  // queryValueEx: -1 for another type, the value left as it was; the store's error for a missing one.
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, kOptions, 0, kRegReadAccess, &key), ERROR_SUCCESS);
  RegData kept = std::string("before");
  EXPECT_EQ(MdlRegistry::queryValueEx(key, "binary", kept), -1);
  EXPECT_EQ(kept, RegData(std::string("before")));
  EXPECT_EQ(MdlRegistry::queryValueEx(key, "nothing", kept), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(kept, RegData(std::string("before")));
  RegCloseKey(key);
  EXPECT_TRUE(Messages().empty()) << "reads report nothing";
}

TEST_F(RegistryModule, DwordTextsAreRoundedHalfToEven) {
  struct Case {
    const char* what;
    RegData value;
    std::optional<std::int32_t> stored;  // nothing: refused
  };
  const Case cases[] = {
      {"2.5 goes down to the even 2", std::string("2.5"), 2},
      {"3.5 goes up to the even 4", std::string("3.5"), 4},
      {"-2.5 goes to -2", std::string("-2.5"), -2},
      {"2.6 goes to 3", std::string("2.6"), 3},
      {"a whole text", std::string(" 42 "), 42},
      {"hexadecimal", std::string("&H10"), 16},
      {"a number", std::int32_t{-7}, -7},
      {"the largest 32-bit number", std::string("2147483647"), 2147483647},
      {"one past it", std::string("2147483648"), std::nullopt},
      {"no number", std::string("twelve"), std::nullopt},
      {"an empty text", std::string(), std::nullopt},
  };
  ASSERT_EQ(MdlRegistry::createNewKey(HKEY_LOCAL_MACHINE, kOptions), ERROR_SUCCESS);
  for (const Case& c : cases) {
    ui->ClearCalls();
    ASSERT_EQ(qm::registry::deleteKeyTree(Hive::LocalMachine, kOptions), ERROR_SUCCESS);
    ASSERT_EQ(MdlRegistry::createNewKey(HKEY_LOCAL_MACHINE, kOptions), ERROR_SUCCESS);
    const bool written = registry.setKeyValue(HKEY_LOCAL_MACHINE, kOptions, "n", c.value, REG_DWORD);
    const auto stored = qm::registry::readDword(Hive::LocalMachine, kOptions, "n");
    if (c.stored) {
      EXPECT_TRUE(written) << c.what;
      ASSERT_TRUE(stored) << c.what;
      EXPECT_EQ(static_cast<std::int32_t>(*stored), *c.stored) << c.what;
      EXPECT_TRUE(Messages().empty()) << c.what;
    } else {
      EXPECT_FALSE(written) << c.what;
      EXPECT_FALSE(stored) << c.what;
      ASSERT_EQ(Messages().size(), 1u) << c.what;
      EXPECT_EQ(Messages()[0].message.text,
                std::string("Error #13 trying to write value n of key ") + kOptions + ". Please notify " + kContact)
          << c.what;
    }
  }
}

TEST_F(RegistryModule, NumericTextFollowsAutomationRules) {
  struct Case {
    const char* text;
    std::optional<double> number;
  };
  const Case cases[] = {
      {"12", 12},
      {" 12 ", 12},
      {"-3", -3},
      {"+4", 4},
      {"1,234.5", 1234.5},
      {"1e3", 1000},
      {"&HFF", 255},
      {"&O17", 15},
      {".5", 0.5},
      {"", std::nullopt},
      {"abc", std::nullopt},
      {"1.2.3", std::nullopt},
      {"12abc", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(NumberFromText(c.text), c.number) << '"' << c.text << '"';
  EXPECT_EQ(RoundHalfEven(0.5), 0);
  EXPECT_EQ(RoundHalfEven(1.5), 2);
  EXPECT_EQ(RoundHalfEven(-1.5), -2);
  EXPECT_EQ(WholeNumberFromText("3.0", 0, 10), 3);
  EXPECT_EQ(WholeNumberFromText("3.5", 0, 10), std::nullopt);
  EXPECT_EQ(WholeNumberFromText("11", 0, 10), std::nullopt);
}

TEST_F(RegistryModule, WritingToAMissingKeyNeedsCreate) {
  // Without create: the "for updating" message with the store's error 2, nothing written.
  EXPECT_FALSE(registry.setKeyValue(HKEY_LOCAL_MACHINE, kOptions, "loggingEnabled", std::int32_t{1}, REG_DWORD));
  ASSERT_EQ(Messages().size(), 1u);
  const qm::ui::MessageBoxRequest message = Messages()[0].message;
  EXPECT_EQ(message.title, "Registry error");
  EXPECT_EQ(message.text,
            std::string("Error #2 trying to open key ") + kOptions + " for updating.  Please notify " + kContact);
  EXPECT_EQ(message.icon, qm::ui::Icon::None);
  EXPECT_EQ(message.buttons, qm::ui::Buttons::Ok);
  EXPECT_FALSE(qm::registry::Key::exists(Hive::LocalMachine, kOptions));

  // With create: made with its parents and written; a second value then needs no create.
  ui->ClearCalls();
  EXPECT_TRUE(registry.setKeyValue(HKEY_LOCAL_MACHINE, kOptions, "loggingEnabled", std::int32_t{1}, REG_DWORD, true));
  EXPECT_TRUE(registry.setKeyValue(HKEY_LOCAL_MACHINE, kOptions, "logFile", std::string("/tmp/x.out"), REG_SZ));
  EXPECT_TRUE(Messages().empty());
  EXPECT_EQ(qm::registry::readDword(Hive::LocalMachine, kOptions, "loggingEnabled"), 1u);
  EXPECT_EQ(qm::registry::Key::open(Hive::LocalMachine, kOptions)->value("logFile")->data,
            (std::vector<BYTE>{'/', 't', 'm', 'p', '/', 'x', '.', 'o', 'u', 't', 0}));

  // An unsupported type writes nothing and answers success, as the store's 0 says.
  EXPECT_TRUE(registry.setKeyValue(HKEY_LOCAL_MACHINE, kOptions, "bytes", std::string("x"), REG_BINARY));
  EXPECT_FALSE(qm::registry::Key::open(Hive::LocalMachine, kOptions)->value("bytes"));
  EXPECT_EQ(MdlRegistry::createNewKey(HKEY_LOCAL_MACHINE, kOptions), ERROR_SUCCESS) << "an existing key";
}

TEST_F(RegistryModule, DeletingAKeyWithSubkeysLeavesItInPlace) {
  ASSERT_EQ(qm::registry::writeDword(Hive::LocalMachine, std::string(kOptions) + "\\sub", "x", 1), ERROR_SUCCESS);
  ASSERT_EQ(qm::registry::writeDword(Hive::LocalMachine, kOptions, "perfMode", 1), ERROR_SUCCESS);
  MdlRegistry::deleteKey(HKEY_LOCAL_MACHINE, kOptions);
  EXPECT_EQ(qm::registry::readDword(Hive::LocalMachine, kOptions, "perfMode"), 1u) << "a key with subkeys stays";
  MdlRegistry::deleteKey(HKEY_LOCAL_MACHINE, "SOFTWARE\\Quelmar\\Nothing");
  MdlRegistry::deleteKey(HKEY_LOCAL_MACHINE, std::string(kOptions) + "\\sub");
  MdlRegistry::deleteKey(HKEY_LOCAL_MACHINE, kOptions);
  EXPECT_FALSE(qm::registry::Key::exists(Hive::LocalMachine, kOptions));
  EXPECT_TRUE(Messages().empty()) << "deleting reports nothing";
}

// Runs `body` in a child process as the user nobody; its exit code (10: could not switch user).
int AsNobody(const std::function<int()>& body) {
  pid_t child = ::fork();
  if (child == 0) {
    if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) ::_exit(10);
    ::_exit(body());
  }
  int status = 0;
  if (::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

TEST_F(RegistryModule, AnUnprivilegedWriterGetsError5) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as a second user";
  ::setenv("QM_REGISTRY_FILE_MODE", "0644", 1);  // others may read the hive, only its owner write it
  ASSERT_EQ(qm::registry::writeDword(Hive::LocalMachine, kOptions, "perfMode", 1), ERROR_SUCCESS);
  const std::string expectedWrite =
      std::string("Error #5 trying to write value perfMode of key ") + kOptions + ". Please notify " + kContact;
  const std::string expectedCreate =
      std::string("Error #5 trying to auto create key ") + kOptions + "\\new. Please notify " + kContact;
  const int code = AsNobody([&] {
    qm::ui::ScopedScriptedUi childUi;
    if (registry.setKeyValue(HKEY_LOCAL_MACHINE, kOptions, "perfMode", std::int32_t{0}, REG_DWORD)) return 1;
    if (registry.setKeyValue(HKEY_LOCAL_MACHINE, std::string(kOptions) + "\\new", "x", std::int32_t{0}, REG_DWORD,
                             true))
      return 2;
    const auto calls = childUi->CallsOf(qm::ui::UiCallKind::MessageBox);
    if (calls.size() != 2) return 3;
    if (calls[0].message.text != expectedWrite) return 4;
    if (calls[1].message.text != expectedCreate) return 5;
    return 0;
  });
  EXPECT_EQ(code, 0) << "1, 2: a write went through; 3: not two messages; 4, 5: another text";
  EXPECT_EQ(qm::registry::readDword(Hive::LocalMachine, kOptions, "perfMode"), 1u);
}

TEST_F(RegistryModule, AccessCheckWidensNothing) {
  struct Case {
    const char* what;
    mode_t mode;
    mode_t after;
    bool answer;
  };
  const Case cases[] = {
      {"owner writes, all read", 0644, 0644, true},
      {"owner only: not readable by all", 0600, 0600, false},
      {"group and others may write: taken away", 0666, 0644, true},
      {"owner may not write", 0444, 0444, false},
  };
  ASSERT_EQ(qm::registry::writeDword(Hive::LocalMachine, kOptions, "perfMode", 1), ERROR_SUCCESS);
  const std::string hive = qm::registry::hiveFile(Hive::LocalMachine);
  const std::string journal = hive + ".log";
  for (const Case& c : cases) {
    // A hive's access is its file's and its journal's (the journal may not exist yet).
    ASSERT_EQ(::chmod(hive.c_str(), c.mode), 0);
    ::chmod(journal.c_str(), c.mode);
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, kOptions, 0, WRITE_DAC, &key), ERROR_SUCCESS);
    EXPECT_EQ(setRegistryKeyAccess(key), c.answer) << c.what;
    RegCloseKey(key);
    struct stat st {};
    ASSERT_EQ(::stat(hive.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, c.after) << c.what;
    if (::stat(journal.c_str(), &st) == 0) {
      EXPECT_EQ(st.st_mode & 07777, c.after) << "journal: " << c.what;
    }
  }
  ASSERT_EQ(::chmod(hive.c_str(), 0644), 0);
  ::chmod(journal.c_str(), 0644);
  HKEY reader = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, kOptions, 0, KEY_READ, &reader), ERROR_SUCCESS);
  EXPECT_FALSE(setRegistryKeyAccess(reader)) << "a handle without WRITE_DAC";
  RegCloseKey(reader);
}

}  // namespace
}  // namespace qm::editor
