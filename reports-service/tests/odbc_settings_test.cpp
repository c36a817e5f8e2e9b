// Settings of server databases read from a private registry root: the ODBC connection strings of
// provider types 0 and 2, the password file and its rules, refused settings. No server needed.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>

#include "platform/db/db.h"
#include "platform/registry/registry.h"
#include "platform/testing/temp_folder.h"
#include "reports-service/db_command.h"
#include "reports-service/messages.h"
#include "reports-service/odbc_settings.h"
#include "reports-service/options.h"

namespace qm::reports {
namespace {

namespace fs = std::filesystem;
using qm::registry::Hive;

constexpr const char* kOptions = "SOFTWARE\\Quelmar\\Browser Editor\\1.0\\Options";

void DeleteValue(const char* name) {
  qm::registry::Key::open(Hive::LocalMachine, kOptions)->deleteValue(name);
}

class OdbcSettingsTest : public ::testing::Test {
 public:
  void SetUp() override {
    folder_.emplace("qm_odbc_settings");
    dir_ = folder_->path();
    ::setenv("QM_REGISTRY_ROOT", (dir_ / "registry").c_str(), 1);
    RegistryKey::ResetPathChoice();
    qm::registry::writeDword(Hive::LocalMachine, kOptions, "vrwsProviderType", 0);
    qm::registry::writeString(Hive::LocalMachine, kOptions, "vrwsServer", "dbhost,1433");
    qm::registry::writeString(Hive::LocalMachine, kOptions, "vrwsDatabase", "stats");
    qm::registry::writeDword(Hive::LocalMachine, kOptions, "vrwsIntegratedSecurity", 0);
    qm::registry::writeString(Hive::LocalMachine, kOptions, "vrwsUsername", "u1");
    qm::registry::writeString(Hive::LocalMachine, kOptions, "vrwsTableOwner", "dbo");
    qm::registry::writeString(Hive::LocalMachine, kOptions, "vrwsPasswordFile", PasswordFile("p;w}d\n", 0600));
  }
  void TearDown() override { folder_.reset(); }

  std::string PasswordFile(const std::string& text, mode_t mode, const char* name = "secret") {
    fs::path p = dir_ / name;
    std::ofstream(p) << text;
    ::chmod(p.c_str(), mode);
    return p.string();
  }
  ServerSettings Read(int type) {
    RegistryKey key;
    EXPECT_TRUE(key.OpenOptions());
    return ReadServerSettings(key, type);
  }
  std::string ReadError(int type) {
    try {
      Read(type);
    } catch (const std::exception& e) {
      return e.what();
    }
    return "no error";
  }
  std::optional<qm::testing::TempFolder> folder_;
  fs::path dir_;
};

TEST_F(OdbcSettingsTest, SqlServerByNameUsesFreeTdsAndThePasswordFile) {
  ServerSettings s = Read(0);
  EXPECT_EQ(s.connectionString,
            "Provider=ODBC;Driver=FreeTDS;Server=dbhost;Port=1433;Database=stats;UID=u1;PWD={p;w}}d};");
  EXPECT_EQ(s.owner, "dbo");
  qm::db::ConnectionString parsed(s.connectionString);
  EXPECT_EQ(parsed.get("PWD"), "p;w}d") << "the password survives the connection string's quoting";

  qm::registry::writeDword(Hive::LocalMachine, kOptions, std::string(kRequireTlsValue), 1);
  qm::registry::writeString(Hive::LocalMachine, kOptions, "vrwsServer", "dbhost\\SQLEXPRESS");
  s = Read(0);
  EXPECT_TRUE(s.requireTls);
  EXPECT_EQ(s.connectionString,
            "Provider=ODBC;Driver=FreeTDS;Server=dbhost\\SQLEXPRESS;Database=stats;UID=u1;PWD={p;w}}d};"
            "Encryption=require;");
}

TEST_F(OdbcSettingsTest, ConnectionStringGivenWholeGetsTlsAndThePassword) {
  qm::registry::writeString(Hive::LocalMachine, kOptions, "vrwsConnectString",
                            "Driver={PostgreSQL Unicode};Server=h;Port=5432;Database=r;Uid=q;SSLmode=disable");
  ServerSettings s = Read(2);
  EXPECT_EQ(s.connectionString,
            "Provider=ODBC;Driver=PostgreSQL Unicode;Server=h;Port=5432;Database=r;Uid=q;SSLmode=disable;"
            "CommLog=0;Debug=0;Protocol=7.4-1;PWD={p;w}}d};");
  qm::registry::writeDword(Hive::LocalMachine, kOptions, std::string(kRequireTlsValue), 1);
  s = Read(2);
  EXPECT_EQ(s.connectionString,
            "Provider=ODBC;Driver=PostgreSQL Unicode;Server=h;Port=5432;Database=r;Uid=q;SSLmode=require;"
            "CommLog=0;Debug=0;Protocol=7.4-1;PWD={p;w}}d};")
      << "the setting overrides the string's own sslmode";
  // The driver's rollback at an error is the whole transaction unless the string says otherwise.
  qm::registry::writeString(Hive::LocalMachine, kOptions, "vrwsConnectString",
                            "Driver={PostgreSQL Unicode};Server=h;Database=r;Uid=q;Protocol=7.4-2");
  s = Read(2);
  EXPECT_EQ(s.connectionString,
            "Provider=ODBC;Driver=PostgreSQL Unicode;Server=h;Database=r;Uid=q;Protocol=7.4-2;SSLmode=require;"
            "CommLog=0;Debug=0;PWD={p;w}}d};");
}

TEST_F(OdbcSettingsTest, UnusableSettingsAreRefusedWithTheirReason) {
  struct Case {
    const char* name;
    std::function<void(OdbcSettingsTest&)> change;
    int type;
    std::string expected;
  } cases[] = {
      {"integrated security needs a Windows domain",
       [](OdbcSettingsTest&) { qm::registry::writeDword(Hive::LocalMachine, kOptions, "vrwsIntegratedSecurity", 1); },
       0, std::string(text::kIntegratedSecurityRefused)},
      {"no password file named", [](OdbcSettingsTest&) { DeleteValue("vrwsPasswordFile"); }, 0,
       std::string(text::kPasswordMissing)},
      {"password file others can read",
       [](OdbcSettingsTest& t) {
         qm::registry::writeString(Hive::LocalMachine, kOptions, "vrwsPasswordFile",
                                   t.PasswordFile("pw", 0644, "open"));
       },
       0, "must be a file of the service's user that no one else can read or write (mode 0600)"},
      {"password file missing",
       [](OdbcSettingsTest& t) {
         qm::registry::writeString(Hive::LocalMachine, kOptions, "vrwsPasswordFile", (t.dir_ / "none").string());
       },
       0, "Unable to read the password file '"},
      {"password in the connection string",
       [](OdbcSettingsTest&) {
         qm::registry::writeString(Hive::LocalMachine, kOptions, "vrwsConnectString", "DSN=x;Pwd=inclear");
       },
       2, std::string(text::kPasswordInConnectString)},
      {"no user for a SQL login", [](OdbcSettingsTest&) { DeleteValue("vrwsUsername"); }, 0,
       "Unable to read 'vrwsUsername' registry value"},
  };
  for (const Case& c : cases) {
    TearDown();
    SetUp();
    c.change(*this);
    EXPECT_NE(ReadError(c.type).find(c.expected), std::string::npos) << c.name << ": " << ReadError(c.type);
  }
}

TEST_F(OdbcSettingsTest, UnreachableServerIsAProviderErrorWithoutThePassword) {
  qm::registry::writeString(Hive::LocalMachine, kOptions, "vrwsServer", "127.0.0.1,1");
  CDBCommand command;
  EXPECT_FALSE(command.TryConnect());
  std::string text = command.SavedErrorText("[Apartment] Unable to establish database connection");
  EXPECT_EQ(text.find("p;w}d"), std::string::npos) << text;
  EXPECT_NE(text.find("PWD=****"), std::string::npos) << text;
}

}  // namespace
}  // namespace qm::reports
