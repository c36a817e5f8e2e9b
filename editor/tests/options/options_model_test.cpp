// The options model over a private registry store: what loading shows for stored and absent values,
// what OK writes and in which order, the checks that end OK before anything is written, the version
// pair of the open document, Cancel, Help, the Setup Wizard's tab lock, the Logging and Cache tabs'
// rules and the cache advice, and the reports database's password file.
#include "editor/tests/options_fixture.h"
#include "editor/options/password_file.h"
#include "platform/testing/temp_folder.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include <fstream>

namespace qm::editor::testing {
namespace {

TEST_F(OptionsTest, EmptyStoreShowsTheDefaults) {
  ASSERT_EQ(qm::registry::writeString(qm::registry::Hive::LocalMachine, kBrowserDefsKey, "default",
                                      "/opt/quelmar/maindefs.bdf"),
            ERROR_SUCCESS);
  model->Load();
  const OptionsControls& c = model->controls();
  EXPECT_FALSE(c.ckEnableLogging.checked);
  EXPECT_EQ(c.cbLoggingType.text, "None");
  EXPECT_EQ(c.cbServerId.text, "All");
  EXPECT_EQ(c.txLogFile.text, state.baseDir + "/browsers.out");
  for (const Control* control : {&c.cbLoggingType, &c.cbServerId, &c.txLogFile, &c.ckLogHitTester})
    EXPECT_FALSE(control->enabled);
  EXPECT_TRUE(c.ckShowVersion.checked);
  EXPECT_FALSE(c.ckShowSystem.checked);
  EXPECT_FALSE(c.ckVerIncrement.checked);
  EXPECT_FALSE(c.ckAutoLoad.checked);
  EXPECT_FALSE(c.txAutoBDF.enabled);
  EXPECT_EQ(c.txAutoBDF.text, "/opt/quelmar/maindefs.bdf");
  EXPECT_FALSE(c.txMajorver.enabled);
  EXPECT_FALSE(c.lblMinorVer.enabled);
  EXPECT_FALSE(c.ckPerfMode.checked);
  EXPECT_EQ(c.txCacheMax.text, "330000");
  EXPECT_EQ(c.txCacheTO.text, "43200");
  EXPECT_EQ(c.txCacheClean.text, "1800");
  for (const Control& label : c.cachelabel) EXPECT_FALSE(label.enabled);
  for (const Control* control : {&c.txCacheMax, &c.txCacheTO, &c.txCacheClean, &c.btnCacheRecommend})
    EXPECT_FALSE(control->enabled);
  EXPECT_TRUE(c.optRptLocalServer.checked);
  EXPECT_FALSE(c.optRptRemoteServer.checked);
  EXPECT_TRUE(model->UseThisMachine());
  EXPECT_EQ(c.txtLogFileDir.text, state.baseDir + "/reports/logs");
  EXPECT_TRUE(c.optSQLServer.checked);
  EXPECT_FALSE(c.optMSAccess.checked);
  EXPECT_FALSE(model->UseAccess());
  // The reports service refuses integrated security: the box is off and disabled.
  EXPECT_FALSE(c.chkNTAuthentication.checked);
  EXPECT_FALSE(c.chkNTAuthentication.enabled);
  EXPECT_FALSE(model->dbSettingsChanged());
  EXPECT_FALSE(model->reportSettingsChanged());
  EXPECT_TRUE(Messages().empty());
}

TEST_F(OptionsTest, OkCreatesTheKeyAndWritesEveryValueInOrderWithItsType) {
  model->Load();
  model->Activate();
  ASSERT_TRUE(model->Ok());
  const std::vector<std::pair<std::string, DWORD>> expected = {
      {"loggingEnabled", REG_DWORD},
      {"logFile", REG_SZ},
      {"loggingType", REG_DWORD},
      {"loggingHitTester", REG_DWORD},
      {"propShowVer", REG_DWORD},
      {"propShowSys", REG_DWORD},
      {"verIncrement", REG_DWORD},
      {"autoload", REG_DWORD},
      {"autoloadBDF", REG_SZ},
      {"perfMode", REG_DWORD},
      {"perfCacheMaximum", REG_DWORD},
      {"perfCacheTimeout", REG_DWORD},
      {"perfCacheCleanInterval", REG_DWORD},
      {"rptProperties", REG_SZ},
      {"vrwsRemote", REG_DWORD},
      {"vrwsLocalWebAddress", REG_SZ},
      {"vrwsInstallPath", REG_SZ},
      {"vrwsLogFilePath", REG_SZ},
      {"vrwsURL", REG_SZ},
      {"vrwsProviderType", REG_DWORD},
      {"vrwsMDBPath", REG_SZ},
      {"vrwsServer", REG_SZ},
      {"vrwsIntegratedSecurity", REG_DWORD},
      {"vrwsUsername", REG_SZ},
      {"vrwsDatabase", REG_SZ},
      {"vrwsTableOwner", REG_SZ},
  };
  EXPECT_EQ(StoredValues(), expected);
  struct Number {
    const char* name;
    DWORD value;
  };
  for (const Number& n : {Number{"loggingEnabled", 0}, Number{"loggingType", 3}, Number{"propShowVer", 1},
                          Number{"propShowSys", 0}, Number{"perfMode", 0}, Number{"perfCacheMaximum", 330000},
                          Number{"perfCacheTimeout", 43200}, Number{"perfCacheCleanInterval", 1800},
                          Number{"vrwsRemote", 0}, Number{"vrwsProviderType", 0}, Number{"vrwsIntegratedSecurity", 0}})
    EXPECT_EQ(StoredNumber(n.name), n.value) << n.name;
  EXPECT_EQ(StoredText("logFile"), state.baseDir + "/browsers.out");
  EXPECT_EQ(StoredText("vrwsLogFilePath"), state.baseDir + "/reports/logs");
  EXPECT_EQ(StoredText("vrwsPassword"), std::nullopt) << "no password is ever written into the key";
  EXPECT_EQ(host.versionWrites, 0) << "no definition file open";
  EXPECT_EQ(host.panel, "(untouched)");
  EXPECT_TRUE(Messages().empty()) << "nothing changed in the reports settings, nothing failed";
}

TEST_F(OptionsTest, LoadingRulesOfStoredValues) {
  struct Case {
    const char* what;
    std::function<void(OptionsTest&)> store;
    std::function<bool(const OptionsControls&)> shown;
  };
  const std::string base = state.baseDir;
  const Case cases[] = {
      {"loggingType 0 shows None", [](OptionsTest& t) { t.Store("loggingType", 0); },
       [](const OptionsControls& c) { return c.cbLoggingType.text == "None"; }},
      {"loggingType 7 shows None", [](OptionsTest& t) { t.Store("loggingType", 7); },
       [](const OptionsControls& c) { return c.cbLoggingType.text == "None"; }},
      {"loggingType 1", [](OptionsTest& t) { t.Store("loggingType", 1); },
       [](const OptionsControls& c) { return c.cbLoggingType.text == "Unknown browsers"; }},
      {"loggingType 2", [](OptionsTest& t) { t.Store("loggingType", 2); },
       [](const OptionsControls& c) { return c.cbLoggingType.text == "All browsers"; }},
      {"loggingEnabled 1 enables the logging controls", [](OptionsTest& t) { t.Store("loggingEnabled", 1); },
       [](const OptionsControls& c) {
         return c.ckEnableLogging.checked && c.cbLoggingType.enabled && c.txLogFile.enabled &&
                c.ckLogHitTester.enabled && c.cbServerId.enabled;
       }},
      {"loggingEnabled 2 is not 1", [](OptionsTest& t) { t.Store("loggingEnabled", 2); },
       [](const OptionsControls& c) { return !c.ckEnableLogging.checked && !c.txLogFile.enabled; }},
      {"an empty logFile shows the default", [](OptionsTest& t) { t.Store("logFile", std::string()); },
       [base](const OptionsControls& c) { return c.txLogFile.text == base + "/browsers.out"; }},
      {"a stored logFile", [](OptionsTest& t) { t.Store("logFile", std::string("/var/log/ua.log")); },
       [](const OptionsControls& c) { return c.txLogFile.text == "/var/log/ua.log"; }},
      {"propShowVer 0 unchecks", [](OptionsTest& t) { t.Store("propShowVer", 0); },
       [](const OptionsControls& c) { return !c.ckShowVersion.checked; }},
      {"propShowVer 5 checks", [](OptionsTest& t) { t.Store("propShowVer", 5); },
       [](const OptionsControls& c) { return c.ckShowVersion.checked; }},
      {"propShowSys 1 checks", [](OptionsTest& t) { t.Store("propShowSys", 1); },
       [](const OptionsControls& c) { return c.ckShowSystem.checked; }},
      {"autoload 1 makes the path editable", [](OptionsTest& t) { t.Store("autoload", 1); },
       [](const OptionsControls& c) { return c.ckAutoLoad.checked && c.txAutoBDF.enabled; }},
      {"autoloadBDF of one character shows the default file",
       [](OptionsTest& t) {
         t.Store("autoloadBDF", std::string("x"));
         ASSERT_EQ(qm::registry::writeString(qm::registry::Hive::LocalMachine, kBrowserDefsKey, "default", "/d.bdf"),
                   ERROR_SUCCESS);
       },
       [](const OptionsControls& c) { return c.txAutoBDF.text == "/d.bdf"; }},
      {"autoloadBDF of two characters is shown", [](OptionsTest& t) { t.Store("autoloadBDF", std::string("ab")); },
       [](const OptionsControls& c) { return c.txAutoBDF.text == "ab"; }},
      {"perfMode 1 enables the cache controls", [](OptionsTest& t) { t.Store("perfMode", 1); },
       [](const OptionsControls& c) {
         bool labels = true;
         for (const Control& label : c.cachelabel) labels = labels && label.enabled;
         return c.ckPerfMode.checked && labels && c.txCacheMax.enabled && c.txCacheTO.enabled &&
                c.txCacheClean.enabled && c.btnCacheRecommend.enabled;
       }},
      {"perfCacheTimeout 4294967295 reads as -1 and shows 43200",
       [](OptionsTest& t) { t.Store("perfCacheTimeout", 4294967295u); },
       [](const OptionsControls& c) { return c.txCacheTO.text == "43200"; }},
      {"perfCacheMaximum stored", [](OptionsTest& t) { t.Store("perfCacheMaximum", 7200); },
       [](const OptionsControls& c) { return c.txCacheMax.text == "7200"; }},
      {"perfCacheCleanInterval not a number",
       [](OptionsTest& t) { t.Store("perfCacheCleanInterval", std::string("x")); },
       [](const OptionsControls& c) { return c.txCacheClean.text == "1800"; }},
      {"a stored text of one character is shown",
       [](OptionsTest& t) { t.Store("vrwsLocalWebAddress", std::string("h")); },
       [](const OptionsControls& c) { return c.txtWebAddress.text == "h"; }},
      {"vrwsRemote 1 selects the remote service", [](OptionsTest& t) { t.Store("vrwsRemote", 1); },
       [](const OptionsControls& c) { return c.optRptRemoteServer.checked && !c.optRptLocalServer.checked; }},
      {"vrwsProviderType 1 selects Access", [](OptionsTest& t) { t.Store("vrwsProviderType", 1); },
       [](const OptionsControls& c) { return c.optMSAccess.checked && !c.optSQLServer.checked; }},
      {"vrwsProviderType 2 shows SQL Server", [](OptionsTest& t) { t.Store("vrwsProviderType", 2); },
       [](const OptionsControls& c) { return !c.optMSAccess.checked && c.optSQLServer.checked; }},
      {"vrwsIntegratedSecurity 0 unchecks", [](OptionsTest& t) { t.Store("vrwsIntegratedSecurity", 0); },
       [](const OptionsControls& c) { return !c.chkNTAuthentication.checked; }},
      {"a plain vrwsPassword of an earlier writer is shown",
       [](OptionsTest& t) { t.Store("vrwsPassword", std::string("old secret")); },
       [](const OptionsControls& c) { return c.txtPassword.text == "old secret"; }},
  };
  for (const Case& c : cases) {
    qm::registry::deleteKeyTree(qm::registry::Hive::LocalMachine, "SOFTWARE\\Quelmar");
    c.store(*this);
    model->Load();
    EXPECT_TRUE(c.shown(model->controls())) << c.what;
    EXPECT_FALSE(model->dbSettingsChanged()) << c.what;
    EXPECT_FALSE(model->reportSettingsChanged()) << c.what;
  }
}

TEST_F(OptionsTest, OkWritesWhatTheControlsHold) {
  Store("loggingType", 0);
  Store("propShowSys", 1);
  Store("perfCacheTimeout", 4294967295u);
  model->Load();
  model->Activate();
  model->SetEnableLogging(true);
  ASSERT_TRUE(model->Ok());
  EXPECT_EQ(StoredNumber("loggingType"), 3u) << "None is written as 3";
  EXPECT_EQ(StoredNumber("loggingEnabled"), 1u);
  EXPECT_EQ(StoredNumber("propShowVer"), 1u) << "an absent propShowVer is written as 1";
  EXPECT_EQ(StoredNumber("propShowSys"), 1u);
  EXPECT_EQ(StoredNumber("perfCacheTimeout"), 43200u);

  struct Choice {
    const char* shown;
    DWORD stored;
  };
  for (const Choice& choice : {Choice{"Unknown browsers", 1}, Choice{"All browsers", 2}, Choice{"None", 3}}) {
    model->controls().cbLoggingType.text = choice.shown;
    ASSERT_TRUE(model->Ok());
    EXPECT_EQ(StoredNumber("loggingType"), choice.stored) << choice.shown;
  }
}

TEST_F(OptionsTest, AFieldOutOfRangeIsRefusedWithNothingWritten) {
  host.open = true;
  host.major = 1;
  host.minor = 5;
  struct Case {
    const char* what;
    Control OptionsControls::*field;
    const char* text;
    int tab;
    const char* message;
  };
  const Case cases[] = {
      {"a negative cache maximum", &OptionsControls::txCacheMax, "-1", kTabCache,
       "\"Maximum memory available to cache\" must be a whole number from 0 to 2147483647."},
      {"a time-out over 2,147,483,647", &OptionsControls::txCacheTO, "2147483648", kTabCache,
       "\"Cache time out period\" must be a whole number from 0 to 2147483647."},
      {"a clean interval that is no number", &OptionsControls::txCacheClean, "often", kTabCache,
       "\"Cache clean interval\" must be a whole number from 0 to 2147483647."},
      {"a fraction", &OptionsControls::txCacheClean, "1.5", kTabCache,
       "\"Cache clean interval\" must be a whole number from 0 to 2147483647."},
      {"a minor version over 16 bits", &OptionsControls::txMinorVer, "32768", kTabGeneral,
       "\"Minor version\" must be a whole number from -32768 to 32767."},
      {"an empty major version with a file open", &OptionsControls::txMajorver, "", kTabGeneral,
       "\"Major version\" must be a whole number from -32768 to 32767."},
  };
  for (const Case& c : cases) {
    ui->ClearCalls();
    model->Load();
    model->Activate();
    (model->controls().*c.field).text = c.text;
    EXPECT_FALSE(model->Ok()) << c.what;
    EXPECT_FALSE(qm::registry::Key::exists(qm::registry::Hive::LocalMachine, kOptionsKey)) << c.what;
    EXPECT_EQ(host.versionWrites, 0) << c.what;
    ASSERT_EQ(Messages().size(), 1u) << c.what;
    EXPECT_EQ(Messages()[0].message.text, c.message) << c.what;
    EXPECT_EQ(model->SelectedTab(), c.tab) << c.what;
    EXPECT_EQ((model->controls().*c.field).text, c.text) << "the user's edit stays: " << c.what;
  }
  // The limits themselves are accepted.
  model->Load();
  model->Activate();
  model->controls().txCacheMax.text = "2147483647";
  model->controls().txCacheTO.text = "0";
  model->controls().txMinorVer.text = "-32768";
  EXPECT_TRUE(model->Ok());
  EXPECT_EQ(StoredNumber("perfCacheMaximum"), 2147483647u);
  EXPECT_EQ(host.minor, -32768);
}

// With logging on, OK stores no log file that the web host's account could not open: the component
// would refuse every page. Here the account is "nobody", which owns none of the test's folders.
TEST_F(OptionsTest, LogFileTheWebHostCannotWriteIsRefused) {
  settings.webHostAccount = "nobody";
  NewModel();
  const std::string open = root() + "/open", closed = root() + "/closed";
  std::filesystem::create_directories(open);
  std::filesystem::create_directories(closed);
  ASSERT_EQ(::chmod(open.c_str(), 01777), 0);
  ASSERT_EQ(::chmod(closed.c_str(), 0755), 0);
  std::ofstream(open + "/kept.log") << "x";
  std::ofstream(open + "/readonly.log") << "x";
  ASSERT_EQ(::chmod((open + "/kept.log").c_str(), 0666), 0);
  ASSERT_EQ(::chmod((open + "/readonly.log").c_str(), 0644), 0);
  struct Case {
    const char* what;
    std::string file;
    bool logging;
    bool stored;
  };
  const Case cases[] = {
      {"a new file in a folder others may write", open + "/ua.log", true, true},
      {"an existing file others may write", open + "/kept.log", true, true},
      {"a missing folder", root() + "/no-such-dir/ua.log", true, false},
      {"a folder only its owner may write", closed + "/ua.log", true, false},
      {"an existing file only its owner may write", open + "/readonly.log", true, false},
      {"a name relative to the host's working folder", "ua.log", true, false},
      {"no name", "", true, false},
      {"a missing folder with logging off", root() + "/no-such-dir/off.log", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Store("logFile", open + "/before.log");
    model->Load();
    model->Activate();
    model->SetEnableLogging(c.logging);
    model->controls().txLogFile.text = c.file;
    ui->ClearCalls();
    EXPECT_EQ(model->Ok(), c.stored);
    EXPECT_EQ(StoredText("logFile"), c.stored ? c.file : open + "/before.log");
    const auto boxes = Messages();
    if (c.stored) {
      EXPECT_TRUE(boxes.empty());
    } else {
      ASSERT_EQ(boxes.size(), 1u);
      EXPECT_EQ(boxes[0].message.title, "Log file cannot be written");
      EXPECT_NE(boxes[0].message.text.find("\"nobody\""), std::string::npos) << boxes[0].message.text;
      EXPECT_EQ(model->SelectedTab(), kTabLogging);
    }
  }
}

TEST_F(OptionsTest, VersionPairOfTheOpenDocument) {
  host.open = true;
  host.major = 3;
  host.minor = 7;
  model->Load();
  EXPECT_EQ(model->controls().txMajorver.text, "3");
  EXPECT_EQ(model->controls().txMinorVer.text, "07");
  EXPECT_TRUE(model->controls().txMinorVer.enabled);
  EXPECT_TRUE(model->controls().lblMajorVer.enabled);
  model->Activate();
  EXPECT_EQ(model->loadedMinorVersion(), 7);

  // OK without a change writes the pair and the panel, and marks nothing.
  ASSERT_TRUE(model->Ok());
  EXPECT_EQ(host.versionWrites, 1);
  EXPECT_EQ(host.panel, " BDF Version: 3.07  ");
  EXPECT_EQ(host.changedMarks, 0);

  // A changed minor version is written with the major one and marks the document changed.
  model->Activate();
  model->controls().txMinorVer.text = "8";
  ASSERT_TRUE(model->Ok());
  EXPECT_EQ(host.versionWrites, 2);
  EXPECT_EQ(host.major, 3);
  EXPECT_EQ(host.minor, 8);
  EXPECT_EQ(host.panel, " BDF Version: 3.08  ");
  EXPECT_EQ(host.changedMarks, 1);
  EXPECT_EQ(model->controls().txMinorVer.text, "08") << "reloaded from the document";

  // Closing the file empties and disables the pair.
  model->ClearDocumentVersion();
  EXPECT_EQ(model->controls().txMajorver.text, "");
  EXPECT_FALSE(model->controls().txMajorver.enabled);
  EXPECT_FALSE(model->controls().lblMinorVer.enabled);
  EXPECT_EQ(OptionsModel::FormatVersion00(-3), "-03");
  EXPECT_EQ(OptionsModel::FormatVersion00(123), "123");
}

TEST_F(OptionsTest, CancelRestoresEveryControl) {
  Store("perfMode", 1);
  Store("vrwsURL", std::string("http://stats.example.com/"));
  model->Load();
  const OptionsControls stored = model->controls();
  model->SetEnableLogging(true);
  model->SetPerfMode(false);
  model->SetAutoLoad(true);
  model->ChooseAccess(true);
  model->ChooseRemoteServer(true);
  OptionsControls& c = model->controls();
  for (Control* field : {&c.txLogFile, &c.txAutoBDF, &c.txCacheMax, &c.txCacheTO, &c.txCacheClean, &c.txtWebAddress,
                         &c.txtWebDir, &c.txtLogFileDir, &c.txtURL, &c.txtMDBPath, &c.cboServer, &c.txtUsername,
                         &c.txtPassword, &c.cboDatabase, &c.txtOwner})
    field->text = "edited";
  model->Cancel();
  const OptionsControls& after = model->controls();
  auto same = [](const Control& a, const Control& b) {
    return a.text == b.text && a.checked == b.checked && a.enabled == b.enabled;
  };
  struct Named {
    const char* name;
    Control OptionsControls::*member;
  };
  for (const Named& n : std::initializer_list<Named>{{"ckEnableLogging", &OptionsControls::ckEnableLogging},
                                                     {"txLogFile", &OptionsControls::txLogFile},
                                                     {"ckLogHitTester", &OptionsControls::ckLogHitTester},
                                                     {"ckAutoLoad", &OptionsControls::ckAutoLoad},
                                                     {"txAutoBDF", &OptionsControls::txAutoBDF},
                                                     {"ckPerfMode", &OptionsControls::ckPerfMode},
                                                     {"txCacheMax", &OptionsControls::txCacheMax},
                                                     {"txCacheTO", &OptionsControls::txCacheTO},
                                                     {"txCacheClean", &OptionsControls::txCacheClean},
                                                     {"txtURL", &OptionsControls::txtURL},
                                                     {"optRptRemoteServer", &OptionsControls::optRptRemoteServer},
                                                     {"optMSAccess", &OptionsControls::optMSAccess},
                                                     {"txtMDBPath", &OptionsControls::txtMDBPath},
                                                     {"txtPassword", &OptionsControls::txtPassword},
                                                     {"txtOwner", &OptionsControls::txtOwner}})
    EXPECT_TRUE(same(after.*n.member, stored.*n.member)) << n.name;
  EXPECT_FALSE(qm::registry::Key::open(qm::registry::Hive::LocalMachine, kOptionsKey)->value("loggingEnabled"))
      << "Cancel writes nothing";
  EXPECT_FALSE(model->dbSettingsChanged());
}

TEST_F(OptionsTest, SetupWizardKeepsItsTabAndTheLastTabIsRemembered) {
  state.optionsStartTab = kTabCache;
  state.inSetupWizard = true;
  model->Load();
  EXPECT_EQ(model->Activate(), kTabCache);
  EXPECT_EQ(model->TabChanged(kTabCache, kTabLogging), kTabCache);
  ASSERT_EQ(Messages().size(), 1u);
  EXPECT_EQ(Messages()[0].message.title, "Please finish with Setup Wizard");
  EXPECT_EQ(Messages()[0].message.text,
            "Please finish making your changes to the previous tab.  Once you have finished running the Setup "
            "Wizard, you can return here to make any other desired changes by choosing \"Preferences and Options\" "
            "from the Special menu.");
  EXPECT_EQ(Messages()[0].message.icon, qm::ui::Icon::Information);
  EXPECT_EQ(state.optionsStartTab, kTabCache);
  EXPECT_EQ(model->TabChanged(kTabCache, kTabDatabase), kTabCache) << "the lock holds every time";
  EXPECT_EQ(Messages().size(), 2u);

  // Out of the wizard: the tab changes and is the one the next activation selects, after OK or Cancel.
  state.inSetupWizard = false;
  EXPECT_EQ(model->TabChanged(kTabCache, kTabReporting), kTabReporting);
  EXPECT_EQ(state.optionsStartTab, kTabReporting);
  model->Cancel();
  EXPECT_EQ(model->Activate(), kTabReporting);
  model->TabChanged(kTabReporting, kTabLogging);
  ASSERT_TRUE(model->Ok());
  EXPECT_EQ(model->Activate(), kTabLogging);
  EXPECT_EQ(Messages().size(), 2u);
}

TEST_F(OptionsTest, HelpOpensTheTopicOfTheSelectedTab) {
  model->Load();
  model->Activate();
  const int topics[] = {794, 888, 710, 1054, 1055};
  int previous = 0;
  for (int tab = 0; tab < kOptionsTabCount; ++tab) {
    model->TabChanged(previous, tab);
    previous = tab;
    model->Help();
  }
  const auto calls = ui->CallsOf(qm::ui::UiCallKind::HelpTopic);
  ASSERT_EQ(calls.size(), 5u);
  for (int tab = 0; tab < kOptionsTabCount; ++tab) EXPECT_EQ(calls[static_cast<std::size_t>(tab)].topic, topics[tab]);
}

TEST_F(OptionsTest, LoggingBoxEnablesItsControlsAndClearsTheHitTesterBox) {
  Store("loggingEnabled", 1);
  Store("loggingHitTester", 1);
  model->Load();
  OptionsControls& c = model->controls();
  EXPECT_TRUE(c.ckLogHitTester.checked);
  model->SetEnableLogging(false);
  EXPECT_FALSE(c.ckLogHitTester.checked);
  for (const Control* control : {&c.cbLoggingType, &c.cbServerId, &c.txLogFile, &c.ckLogHitTester})
    EXPECT_FALSE(control->enabled);
  model->SetEnableLogging(true);
  EXPECT_FALSE(c.ckLogHitTester.checked) << "checking again leaves it unchecked";
  for (const Control* control : {&c.cbLoggingType, &c.cbServerId, &c.txLogFile, &c.ckLogHitTester})
    EXPECT_TRUE(control->enabled);
  model->SetAutoLoad(true);
  EXPECT_TRUE(c.txAutoBDF.enabled) << "the path is editable at once";
}

TEST_F(OptionsTest, CacheAdvice) {
  struct Case {
    const char* what;
    std::optional<std::string> answer;
    const char* maximum;  // null: nothing changes
    const char* timeout;
    const char* clean;
  };
  const Case cases[] = {
      {"one visitor", std::string("1"), "3600", "43200", "1800"},
      {"2000 visitors", std::string("2000"), "7200000", "43200", "1800"},
      {"2001 visitors", std::string("2001"), "1375000", "21600", "1800"},
      {"2.5 rounds to 2", std::string("2.5"), "7200", "43200", "1800"},
      {"3.5 rounds to 4", std::string("3.5"), "14400", "43200", "1800"},
      {"0.5 rounds to 0", std::string("0.5"), nullptr, nullptr, nullptr},
      {"zero", std::string("0"), nullptr, nullptr, nullptr},
      {"negative", std::string("-5"), nullptr, nullptr, nullptr},
      {"no number", std::string("many"), nullptr, nullptr, nullptr},
      {"empty", std::string(), nullptr, nullptr, nullptr},
      {"over 2,147,483,647", std::string("3000000000"), nullptr, nullptr, nullptr},
      {"Cancel", std::nullopt, nullptr, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    model->Load();
    OptionsControls& controls = model->controls();
    controls.txCacheMax.text = "m";
    controls.txCacheTO.text = "t";
    controls.txCacheClean.text = "c";
    ui->ClearCalls();
    ui->inputAnswers.push_back(c.answer);
    model->RecommendCache();
    const auto asked = ui->CallsOf(qm::ui::UiCallKind::InputBox);
    ASSERT_EQ(asked.size(), 1u) << c.what;
    EXPECT_EQ(asked[0].title, "Cache recommendations");
    EXPECT_EQ(asked[0].text, "How many visitors are typically on your site at any given time?");
    EXPECT_EQ(asked[0].initialText, "");
    EXPECT_EQ(controls.txCacheMax.text, c.maximum ? c.maximum : "m") << c.what;
    EXPECT_EQ(controls.txCacheTO.text, c.timeout ? c.timeout : "t") << c.what;
    EXPECT_EQ(controls.txCacheClean.text, c.clean ? c.clean : "c") << c.what;
    EXPECT_FALSE(controls.ckPerfMode.checked) << "the advice does not turn the cache on: " << c.what;
  }
  EXPECT_FALSE(qm::registry::Key::exists(qm::registry::Hive::LocalMachine, kOptionsKey)) << "nor store anything";
}

TEST_F(OptionsTest, ProviderTypeTwoIsKeptUntilTheDatabaseTabChanges) {
  Store("vrwsProviderType", 2);
  Store("vrwsConnectString", std::string("Driver=PostgreSQL;Server=db"));
  model->Load();
  model->Activate();
  model->SetPerfMode(true);
  ASSERT_TRUE(model->Ok());
  EXPECT_EQ(StoredNumber("vrwsProviderType"), 2u);
  EXPECT_EQ(StoredText("vrwsConnectString"), "Driver=PostgreSQL;Server=db");
  auto verifications = [&] {
    int asked = 0;
    for (const auto& call : Messages()) asked += call.message.title == "Test new settings?";
    return asked;
  };
  EXPECT_EQ(verifications(), 0);

  model->Activate();
  model->ChooseAccess(true);
  ASSERT_TRUE(model->Ok()) << "the scripted user answers No to the test";
  EXPECT_EQ(StoredNumber("vrwsProviderType"), 1u);
  EXPECT_EQ(verifications(), 1);
  model->Activate();
  model->ChooseAccess(false);
  ASSERT_TRUE(model->Ok());
  EXPECT_EQ(StoredNumber("vrwsProviderType"), 0u);
}

TEST_F(OptionsTest, ReportsChecksEndOkBeforeAnythingIsWritten) {
  model->Load();
  model->Activate();
  // The properties reminder, answered Yes: OK opens the properties dialog and ends.
  state.propertiesReminderShown = false;
  model->controls().txtURL.text = "http://stats.example.com/vrws/";
  ui->messageAnswers = {qm::ui::kIdYes};
  EXPECT_FALSE(model->Ok());
  EXPECT_FALSE(qm::registry::Key::exists(qm::registry::Hive::LocalMachine, kOptionsKey));
  ASSERT_EQ(Messages().size(), 1u);
  EXPECT_EQ(Messages()[0].message.title, "No properties selected");
  ui->ClearCalls();

  // The database verification: Yes to the test, Cancel to the incomplete settings.
  model->controls().txtUsername.text = "reports";
  model->DatabaseEdited();
  ui->messageAnswers = {qm::ui::kIdYes, qm::ui::kIdCancel};
  EXPECT_FALSE(model->Ok());
  EXPECT_FALSE(qm::registry::Key::exists(qm::registry::Hive::LocalMachine, kOptionsKey));

  // While the wizard keeps the default database, both checks are skipped.
  state.keepDefaultReportsDb = true;
  EXPECT_TRUE(model->Ok());
  EXPECT_EQ(StoredText("vrwsUsername"), "reports");
}

TEST_F(OptionsTest, ServiceUrlGetsItsSlashAndTheRestartNote) {
  Store("vrwsURL", std::string("HTTPS://STATS.EXAMPLE.COM/dir/"));
  model->Load();
  EXPECT_EQ(model->serviceUrlPath(), "/dir/");
  EXPECT_EQ(model->loadedServiceUrl(), "HTTPS://STATS.EXAMPLE.COM/dir/");
  model->Activate();
  model->controls().txtURL.text = "www.example.com/vrws";
  ASSERT_TRUE(model->Ok());
  EXPECT_EQ(StoredText("vrwsURL"), "www.example.com/vrws/");
  ASSERT_EQ(Messages().size(), 1u);
  EXPECT_EQ(Messages()[0].message.title, "New settings");
  EXPECT_EQ(Messages()[0].message.text,
            "Please note that your changes to the Vantora Reports options and database settings will not take "
            "effect until the web host is restarted.");
  EXPECT_EQ(model->serviceUrlPath(), "/dir/") << "a URL without http:// or https:// leaves the path as it was";
}

struct FileState {
  bool exists = false;
  uid_t uid = 0;
  mode_t mode = 0;
};

FileState StateOf(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return {};
  return {true, st.st_uid, static_cast<mode_t>(st.st_mode & 07777)};
}

TEST_F(OptionsTest, PasswordGoesToTheFileNeverIntoTheKey) {
  // A plain password of an earlier writer is moved into the file and removed from the key.
  Store("vrwsPassword", std::string("old secret"));
  Store("vrwsIntegratedSecurity", 0);
  model->Load();
  model->Activate();
  ASSERT_TRUE(model->Ok());
  const std::string file = state.baseDir + "/reports/vrws.password";
  EXPECT_EQ(StoredText("vrwsPasswordFile"), file);
  EXPECT_EQ(StoredText("vrwsPassword"), std::nullopt);
  EXPECT_FALSE(qm::registry::Key::open(qm::registry::Hive::LocalMachine, kOptionsKey)->value("vrwsPassword"));
  const FileState written = StateOf(file);
  ASSERT_TRUE(written.exists);
  EXPECT_EQ(written.mode, 0600);
  EXPECT_EQ(written.uid, ::geteuid()) << "by default the web host runs as the editor's account";
  EXPECT_EQ(ReadPasswordFileText(file), "old secret");
  EXPECT_EQ(model->controls().txtPassword.text, "old secret") << "reloaded from the file";

  // A new password replaces the file's; a link put where the file was is replaced, not followed.
  const std::string elsewhere = root() + "/elsewhere";
  { std::ofstream(elsewhere) << "untouched"; }
  std::filesystem::remove(file);
  std::filesystem::create_symlink(elsewhere, file);
  model->Activate();
  model->controls().txtPassword.text = "new secret";
  model->DatabaseEdited();
  ASSERT_TRUE(model->Ok());
  EXPECT_EQ(ReadPasswordFileText(file), "new secret");
  EXPECT_EQ(StateOf(file).mode, 0600);
  std::ifstream other(elsewhere);
  std::string otherText;
  std::getline(other, otherText);
  EXPECT_EQ(otherText, "untouched");
  for (const auto& call : Messages()) {
    EXPECT_TRUE(call.message.title == "New settings" || call.message.title == "Test new settings?")
        << "only the restart note and the offer to test (answered No): " << call.message.title;
  }
}

TEST_F(OptionsTest, PasswordFileBelongsToTheWebHostAccount) {
  struct Case {
    const char* what;
    const char* account;
    bool needsRoot;
    std::optional<uid_t> owner;  // nothing: the editor says it could not give the file
    const char* messageStart;
  };
  const Case cases[] = {
      {"given to the account", "nobody", true, 65534, nullptr},
      {"an account that does not exist", "no-such-web-account", false, std::nullopt,
       "The account \"no-such-web-account\" that runs the web host does not exist"},
  };
  for (const Case& c : cases) {
    if (c.needsRoot && ::geteuid() != 0) continue;
    qm::registry::deleteKeyTree(qm::registry::Hive::LocalMachine, "SOFTWARE\\Quelmar");
    settings.webHostAccount = c.account;
    NewModel();
    ui->ClearCalls();
    model->Load();
    model->Activate();
    model->controls().txtPassword.text = "pw";
    ASSERT_TRUE(model->Ok()) << c.what;
    const std::string file = state.baseDir + "/reports/vrws.password";
    const FileState written = StateOf(file);
    ASSERT_TRUE(written.exists) << c.what;
    EXPECT_EQ(written.mode, 0600) << c.what;
    if (c.owner) {
      EXPECT_EQ(written.uid, *c.owner) << c.what;
      for (const auto& call : Messages()) EXPECT_NE(call.message.title, "Reports database password") << c.what;
    } else {
      bool said = false;
      for (const auto& call : Messages())
        said = said ||
               (call.message.title == "Reports database password" && call.message.text.rfind(c.messageStart, 0) == 0);
      EXPECT_TRUE(said) << c.what;
    }
  }
}

// An editor without the right to give files away (here the user nobody) still writes the file, for
// its own account only, and says it could not give it to the web host's account.
TEST(PasswordFile, NotGivenWhenTheEditorMayNotChangeItsOwner) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as a second user";
  ::qm::testing::TempFolder folder("qm-password");
  const std::string& dir = folder.path();
  ASSERT_EQ(::chown(dir.c_str(), 65534, 65534), 0);
  const std::string file = dir + "/vrws.password";
  const pid_t child = ::fork();
  if (child == 0) {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(10);
    const PasswordFileResult result = WritePasswordFile(file, "pw", "root");
    ::_exit(result.kind == PasswordFileResult::Kind::NotGiven && result.error == EPERM ? 0 : 11);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "10: could not switch user; 11: another result";
  const FileState written = StateOf(file);
  EXPECT_TRUE(written.exists);
  EXPECT_EQ(written.uid, 65534u);
  EXPECT_EQ(written.mode, 0600);
}

}  // namespace
}  // namespace qm::editor::testing
