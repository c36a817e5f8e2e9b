// The Setup Wizard played through scripted UI services on a private registry store and a real
// installation folder: the first run through the start-up, Cancel at the introduction, the menu's
// wizard, real updater scripts (waited for, missing, refused), the rights question, the access grants
// and the "Download" panel.
#include "editor/shell/startup.h"
#include "editor/tests/setup_wizard_fixture.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <clocale>

namespace qm::editor {
namespace {

namespace fs = std::filesystem;
using testing::ReadAll;
using testing::SetupWizardTest;
using testing::ValueNames;
using testing::WriteAll;
using ui::kIdCancel;
using ui::kIdNo;
using ui::kIdOk;
using ui::kIdYes;

constexpr const char* kIntroTitle = "Vantora Setup Wizard";
constexpr const char* kUpdatesTitle = "Setup Wizard: Check for updates";
constexpr const char* kCacheTitle = "Setup Wizard: Enable performance caching?";
constexpr const char* kReportsTitle = "Setup Wizard: Reporting Options Setup";
constexpr const char* kInfoTitle = "Information on reporting options";
constexpr const char* kKeepDbTitle = "Change default database used?";
constexpr const char* kReviewTitle = "Review browser definition file?";
constexpr const char* kRightsTitle = "Setup Wizard needs Administrative privileges";
constexpr const char* kMissingTitle = "Download Manager not installed";

// Writes `text` into the pipe at `path` (blocks until the reader opened it).
void Release(const std::string& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, "go\n", 3), 3);
  ::close(fd);
}

TEST_F(SetupWizardTest, FirstRunAsksInOrderStoresWhatTheDialogsConfirmAndClearsFirstRun) {
  ASSERT_EQ(registry::writeDword(registry::Hive::LocalMachine, kInstallKey, "firstRun", 1), ERROR_SUCCESS);
  LetInternalDataGo();
  EditorStartup startup(registry_, session_, window_, options_.controls(), recent_, controller_, settings_);
  startup.randomFraction = [] { return 0.0; };
  startup.loadOptions = [&] { options_.Load(); };
  InstallSetupWizard(startup, wizard_);

  const std::string database = base_ + "/reports/VNReports.db";
  std::vector<std::string> pages;
  wizard_.showOptions = [&] {
    const EditorState& state = session_.shared;
    const OptionsControls& c = options_.controls();
    EXPECT_TRUE(state.inSetupWizard);
    EXPECT_TRUE(state.keepDefaultReportsDb);
    pages.push_back(std::to_string(state.optionsStartTab));
    if (state.optionsStartTab == kTabCache) {
      EXPECT_TRUE(c.ckPerfMode.checked);
      EXPECT_TRUE(c.txCacheMax.enabled) << "ticking the box enables its fields";
    } else {
      EXPECT_EQ(state.optionsStartTab, kTabReporting);
      EXPECT_TRUE(c.optMSAccess.checked);
      EXPECT_EQ(c.txtMDBPath.text, database);
      EXPECT_FALSE(state.skipLoggedPropertiesCheck);
      EXPECT_EQ(OptionNumber("configVrws"), 1u) << "written before the dialog shows";
    }
    EXPECT_TRUE(options_.Ok()) << "OK skips the reports checks while the wizard keeps the database";
    return true;
  };
  Answer({kIdOk, kIdNo, kIdYes, kIdYes, kIdOk, kIdYes, kIdYes});
  ASSERT_TRUE(startup.Main(""));

  EXPECT_EQ(BoxTitles(), (std::vector<std::string>{kIntroTitle, kUpdatesTitle, kCacheTitle, kReportsTitle, kInfoTitle,
                                                   kKeepDbTitle, kReviewTitle, "Setup Wizard Complete"}));
  EXPECT_EQ(pages, (std::vector<std::string>{"2", "3"}));
  // Each box as the wizard asks it: icon, buttons and help topic.
  struct Shape {
    ui::Icon icon;
    ui::Buttons buttons;
    int helpTopic;
  };
  const Shape shapes[] = {
      {ui::Icon::Information, ui::Buttons::OkCancel, 0}, {ui::Icon::Question, ui::Buttons::YesNo, 0},
      {ui::Icon::Question, ui::Buttons::YesNo, 0},       {ui::Icon::Question, ui::Buttons::YesNo, 25},
      {ui::Icon::Information, ui::Buttons::Ok, 1137},    {ui::Icon::Question, ui::Buttons::YesNo, 0},
      {ui::Icon::Question, ui::Buttons::YesNo, 0},
  };
  const std::vector<ui::UiCall> boxes = Boxes();
  ASSERT_EQ(boxes.size(), 8u);
  for (std::size_t i = 0; i < std::size(shapes); ++i) {
    SCOPED_TRACE(boxes[i].message.title);
    EXPECT_EQ(boxes[i].message.icon, shapes[i].icon);
    EXPECT_EQ(boxes[i].message.buttons, shapes[i].buttons);
    EXPECT_EQ(boxes[i].message.helpTopic, shapes[i].helpTopic);
  }
  EXPECT_EQ(boxes[0].message.text,
            "The Setup Wizard will now ask a few quick questions so that it may properly configure Vantora for you. "
            "Should you need to run the Setup Wizard again in the future, choose \"Run Setup Wizard\" from the "
            "Special menu.");
  EXPECT_EQ(boxes[1].message.text,
            "In order to start you off with the most current browser definitions, and to keep these definitions "
            "current into the future, Vantora needs to communicate with the update server at Quelmar. If your "
            "machine is behind a firewall or proxy server, Vantora can likely still access these definitions for "
            "you.\r\n\r\nNote: You may be prompted by your firewall software as to whether to give permission for "
            "Vantora to access the Internet. Please choose the option which corresponds to allowing it to always "
            "run.\r\n\r\nWould you like to check for updates now?");
  EXPECT_EQ(boxes[2].message.text,
            "This edition of Vantora features Quelmar Rapidstore(tm) technology. Rapidstore speeds the Vantora "
            "significantly for busy web servers and optimizes CPU utilization.  It works by caching Vantora objects "
            "and reusing them as other visitors hit your site with the same browser.  Would you like to learn more "
            "about Rapidsotre and enable it now?");
  EXPECT_EQ(boxes[3].message.text,
            "This edition of Vantora provides automatic logging of browser statistics to an Access or SQL Server "
            "database.  Would you like to set up this feature now?  Or for an introduction to Vantora Reports press "
            "the Help button.");
  EXPECT_EQ(boxes[4].message.text.rfind("Stats collection involves: 1) The Vantora component running", 0), 0u);
  EXPECT_NE(boxes[4].message.text.find("on the web server you choose.\r\rWhen configuring"), std::string::npos);
  EXPECT_EQ(boxes[4].message.text.find('\n'), std::string::npos) << "carriage returns alone";
  EXPECT_EQ(boxes[5].message.text,
            "By default the statistics will be logged into the following Access database:\r   " + database +
                "\r\rDo you wish to keep this setting?  To use this database choose 'Yes'.  To use a different Access "
                "database, or to use a SQL Server database instead, choose 'No' to customize your database options.");
  EXPECT_EQ(boxes[6].message.text,
            "Congratulations! Vantora is successfully installed and ready for your use.\r\n\r\nWould you like to load "
            "the browser definition file so you can see what type of information it contains and customize it if you "
            "wish?");
  EXPECT_EQ(boxes[7].message.text.rfind("Please take a moment", 0), 0u);

  // What the two OKs stored, configVrws, the shipped file open, first run over.
  EXPECT_EQ(OptionNumber("perfMode"), 1u);
  EXPECT_EQ(OptionNumber("configVrws"), 1u);
  EXPECT_EQ(OptionNumber("vrwsProviderType"), 1u);
  EXPECT_EQ(OptionText("vrwsMDBPath"), database);
  EXPECT_EQ(registry::readDword(registry::Hive::LocalMachine, kInstallKey, "firstRun"), 0u);
  EXPECT_EQ(session_.bdfPath, base_ + "/maindefs.bdf");
  EXPECT_FALSE(session_.shared.keepDefaultReportsDb);
  EXPECT_FALSE(session_.shared.inSetupWizard);
  EXPECT_FALSE(wizard_.isFirstRun());
  ASSERT_TRUE(controller_.CloseFile());
  startup.SaveInternalData();
}

TEST_F(SetupWizardTest, CancelAtTheIntroductionAsksNothingElse) {
  ASSERT_EQ(registry::writeString(registry::Hive::LocalMachine, kInstallKey, "firstRun", "1"), ERROR_SUCCESS);
  ASSERT_TRUE(wizard_.isFirstRun());
  LetInternalDataGo();
  EditorStartup startup(registry_, session_, window_, options_.controls(), recent_, controller_, settings_);
  startup.randomFraction = [] { return 0.0; };
  InstallSetupWizard(startup, wizard_);
  bool shown = false;
  wizard_.showOptions = [&] {
    shown = true;
    return false;
  };
  Answer({kIdCancel});
  ASSERT_TRUE(startup.Main(""));
  EXPECT_EQ(BoxTitles(), (std::vector<std::string>{kIntroTitle})) << "nothing was completed";
  EXPECT_FALSE(shown);
  EXPECT_FALSE(registry::Key::exists(registry::Hive::LocalMachine, kOptionsKey)) << "no option written";
  EXPECT_FALSE(session_.shared.keepDefaultReportsDb);
  EXPECT_TRUE(session_.bdfPath.empty());
  EXPECT_FALSE(wizard_.isFirstRun());
  startup.SaveInternalData();
}

TEST_F(SetupWizardTest, AccessGrantsWidenNothing) {
  const std::string hive = registry::hiveFile(registry::Hive::LocalMachine);
  struct Case {
    mode_t before, after;
  };
  for (const Case c : {Case{0666, 0644}, Case{0600, 0600}, Case{0640, 0640}}) {
    SCOPED_TRACE(c.before);
    ASSERT_EQ(::chmod(hive.c_str(), c.before), 0);
    Answer({kIdCancel});
    EXPECT_FALSE(wizard_.runSetupWizardSteps());
    EXPECT_EQ(Mode(hive), c.after);
  }
  EXPECT_EQ(registry::readString(registry::Hive::LocalMachine, kInstallKey, "basedir"), base_);
}

TEST_F(SetupWizardTest, MenuWizardWithAFileOpenChangesNothing) {
  StoreOption("autoload", "1");
  controller_.OpenFile(base_ + "/maindefs.bdf");
  ASSERT_EQ(session_.bdfPath, base_ + "/maindefs.bdf");
  ui_->ClearCalls();
  wizard_.runSetupWizard();
  ASSERT_EQ(Boxes().size(), 1u);
  EXPECT_EQ(Boxes()[0].message.title, "Close open BDF first");
  EXPECT_EQ(Boxes()[0].message.text, "You must first close the open BDF before running the Setup Wizard");
  EXPECT_EQ(Boxes()[0].message.icon, ui::Icon::Information);
  EXPECT_EQ(ValueNames(kOptionsKey), std::vector<std::string>{"autoload"});
  EXPECT_EQ(session_.bdfPath, base_ + "/maindefs.bdf");
  ASSERT_TRUE(controller_.CloseFile());
}

TEST_F(SetupWizardTest, MenuWizardLeavesConfigVrwsAndWhatItsDialogsStored) {
  struct Case {
    const char* name;
    std::vector<int> answers;
    bool cacheDialog;
    std::vector<std::string> values;  // the options key's values afterwards
    std::string opened;
  };
  const std::string shipped = base_ + "/maindefs.bdf";
  const Case cases[] = {
      {"declined overwrite", {kIdNo}, false, {"autoload", "logFile", "nextCheck"}, ""},
      {"cancelled at the introduction", {kIdYes, kIdCancel}, false, {"autoload", "logFile", "nextCheck"}, ""},
      {"every step declined", {kIdYes, kIdOk, kIdNo, kIdNo, kIdNo, kIdNo}, false, {"configVrws"}, ""},
      {"cache dialog confirmed, file reviewed",
       {kIdYes, kIdOk, kIdNo, kIdYes, kIdNo, kIdYes},
       true,
       {},  // configVrws and everything OK writes
       shipped},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MdlRegistry::deleteKey(HKEY_LOCAL_MACHINE, kOptionsKey);
    StoreOption("autoload", "1");
    StoreOption("logFile", "/var/log/mine.out");
    StoreOption("nextCheck", "12/14/2026");
    options_.Load();
    ASSERT_TRUE(options_.controls().ckAutoLoad.checked);
    ui_->ClearCalls();
    ui_->messageAnswers.assign(c.answers.begin(), c.answers.end());
    int dialogs = 0;
    wizard_.showOptions = [&] {
      ++dialogs;
      EXPECT_FALSE(options_.controls().ckAutoLoad.checked) << "the options are back at their defaults";
      EXPECT_TRUE(options_.Ok());
      return true;
    };
    wizard_.runSetupWizard();

    const std::vector<ui::UiCall> boxes = Boxes();
    ASSERT_FALSE(boxes.empty());
    EXPECT_EQ(boxes[0].message.title, "Overwrite Preferences and Options and maindefs.bdf?");
    EXPECT_EQ(boxes[0].message.icon, ui::Icon::Warning);
    EXPECT_EQ(boxes[0].message.buttons, ui::Buttons::YesNo);
    EXPECT_EQ(boxes[0].message.defaultButton, kIdNo);
    EXPECT_EQ(boxes[0].message.text,
              "You have choosen to run the Setup Wizard.  This is the same wizard that you used when you ran Vantora "
              "for the first time.\r\n\r\nCaution: Running this wizard will result in resetting any Vantora "
              "Preferences and Options you configured previously to their default values. In addition, your browser "
              "definitions will be overwritten with the latest available from Quelmar. Do you wish to continue?");
    EXPECT_EQ(boxes.size(), c.answers.size());
    EXPECT_EQ(dialogs, c.cacheDialog ? 1 : 0);
    const std::vector<std::string> values = ValueNames(kOptionsKey);
    if (c.cacheDialog) {
      EXPECT_EQ(OptionNumber("configVrws"), 1u);
      EXPECT_EQ(OptionNumber("perfMode"), 1u);
      EXPECT_EQ(OptionNumber("autoload"), 0u) << "stored by the dialog at its default";
      EXPECT_EQ(OptionText("logFile"), base_ + "/browsers.out");
      EXPECT_EQ(std::count(values.begin(), values.end(), "nextCheck"), 0);
    } else {
      EXPECT_EQ(values, c.values);
    }
    EXPECT_EQ(session_.bdfPath, c.opened);
    if (!c.opened.empty()) {
      ASSERT_TRUE(controller_.CloseFile());
    }
    if (c.answers.size() > 2) {
      // Declining the reports step leaves the embedded database preselected for this run, and the
      // dialog no longer insists on properties to log.
      EXPECT_TRUE(options_.controls().optMSAccess.checked);
      EXPECT_EQ(options_.controls().txtMDBPath.text, base_ + "/reports/VNReports.db");
      EXPECT_TRUE(session_.shared.skipLoggedPropertiesCheck);
    }
    session_.shared.skipLoggedPropertiesCheck = false;
  }
}

TEST_F(SetupWizardTest, ReportsStepAsksToKeepTheDatabaseOnlyWhenAPathIsLeft) {
  struct Case {
    const char* name;
    std::string pathAfterDialog;
    int keepAnswer;
    std::vector<std::string> pages;
  };
  const Case cases[] = {
      {"kept", "/data/stats.db", kIdYes, {"3"}},
      {"customised", "/data/stats.db", kIdNo, {"3", "4"}},
      {"emptied", "", 0, {"3"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ui_->ClearCalls();
    std::vector<std::string> pages;
    wizard_.showOptions = [&] {
      pages.push_back(std::to_string(session_.shared.optionsStartTab));
      EXPECT_TRUE(session_.shared.keepDefaultReportsDb);
      if (pages.size() == 1) options_.controls().txtMDBPath.text = c.pathAfterDialog;
      return true;
    };
    if (c.keepAnswer)
      Answer({kIdYes, kIdOk, c.keepAnswer});
    else
      Answer({kIdYes, kIdOk});
    wizard_.setupReportingOptions();
    EXPECT_EQ(pages, c.pages);
    const std::vector<std::string> titles = BoxTitles();
    EXPECT_EQ(titles.size(), c.keepAnswer ? 3u : 2u);
    if (c.keepAnswer) {
      EXPECT_NE(Boxes()[2].message.text.find("\r   " + c.pathAfterDialog + "\r\r"), std::string::npos);
    }
    EXPECT_FALSE(session_.shared.keepDefaultReportsDb);
    EXPECT_FALSE(session_.shared.skipLoggedPropertiesCheck);
    EXPECT_EQ(OptionNumber("configVrws"), 1u);
  }
}

TEST_F(SetupWizardTest, UpdaterRunsWhileTheWindowRefusesToCloseAndTheWizardGoesOnAfterIt) {
  const std::string go = MakeFifo("updater.go");
  const std::string ended = base_ + "/updater.ended";
  WriteUpdater(base_ + "/qmUpdate", "read line < \"" + go + "\"\necho \"$line\" > \"" + ended + "\"");
  int waits = 0;
  bool refused = true;
  window_.onProcessEvents = [&] {
    if (!session_.launchInProgress) return;
    refused = refused && !controller_.QueryUnload() && controller_.Busy();
    EXPECT_TRUE(controller_.standBy().shown());
    EXPECT_EQ(controller_.standBy().Label1(),
              "This Setup Wizard will resume once you have finished downloading updates and closed the other window "
              "that has opened. Waiting...");
    EXPECT_EQ(BoxTitles().back(), kUpdatesTitle) << "nothing is asked while the updater runs";
    if (++waits == 1) Release(go);
  };
  Answer({kIdOk, kIdYes, kIdNo, kIdNo, kIdNo});
  EXPECT_FALSE(wizard_.runSetupWizardSteps());
  window_.onProcessEvents = nullptr;
  EXPECT_GE(waits, 1);
  EXPECT_TRUE(refused);
  EXPECT_EQ(ReadAll(ended), "go\n");
  EXPECT_EQ(BoxTitles(),
            (std::vector<std::string>{kIntroTitle, kUpdatesTitle, kCacheTitle, kReportsTitle, kReviewTitle}));
  EXPECT_FALSE(session_.launchInProgress);
  EXPECT_TRUE(controller_.QueryUnload());
}

TEST_F(SetupWizardTest, TheSettingNamesTheUpdaterEvenWithBlanksAndQuotesInItsPath) {
  const std::string folder = base_ + "/my \"tools\"";
  fs::create_directories(folder);
  const std::string ran = base_ + "/other.ran";
  WriteUpdater(folder + "/get defs", "echo ran > \"" + ran + "\"");
  WriteUpdater(base_ + "/qmUpdate", "echo wrong > \"" + ran + "\"");
  EditorSettings settings;
  settings.updaterProgram = folder + "/get defs";
  SetupWizard wizard(registry_, session_, options_, controller_, settings);
  EXPECT_EQ(wizard.UpdaterPath(), folder + "/get defs");
  EXPECT_EQ(wizard_.UpdaterPath(), base_ + "/qmUpdate");
  Answer({kIdOk, kIdYes, kIdNo, kIdNo, kIdNo});
  wizard.runSetupWizardSteps();
  EXPECT_EQ(ReadAll(ran), "ran\n");
}

TEST_F(SetupWizardTest, AnUpdaterThatCannotBeRunIsReportedAndTheNextStepFollows) {
  const std::string updater = base_ + "/qmUpdate";
  const std::string ran = base_ + "/updater.ran";
  const std::string body = "echo ran > \"" + ran + "\"";
  struct Case {
    const char* name;
    std::function<void()> make;
    const char* title;
    UpdaterState state;
  };
  const Case cases[] = {
      {"missing", [] {}, kMissingTitle, UpdaterState::Missing},
      {"a link to nothing", [&] { fs::create_symlink(base_ + "/gone", updater); }, kMissingTitle,
       UpdaterState::Missing},
      {"writable by all", [&] { WriteUpdater(updater, body, 0777); }, "Download Manager not started",
       UpdaterState::OthersWrite},
      {"writable by the group", [&] { WriteUpdater(updater, body, 0775); }, "Download Manager not started",
       UpdaterState::OthersWrite},
      {"not executable", [&] { WriteUpdater(updater, body, 0644); }, "Download Manager not started",
       UpdaterState::NotProgram},
      {"a folder", [&] { fs::create_directory(updater); }, "Download Manager not started", UpdaterState::NotProgram},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ignored;
    fs::remove_all(updater, ignored);
    c.make();
    EXPECT_EQ(CheckUpdater(updater), c.state);
    ui_->ClearCalls();
    Answer({kIdOk, kIdYes, kIdOk, kIdNo, kIdNo, kIdNo});
    EXPECT_FALSE(wizard_.runSetupWizardSteps());
    EXPECT_EQ(BoxTitles(), (std::vector<std::string>{kIntroTitle, kUpdatesTitle, c.title, kCacheTitle, kReportsTitle,
                                                     kReviewTitle}));
    const ui::MessageBoxRequest box = Boxes()[2].message;
    EXPECT_EQ(box.icon, ui::Icon::Warning);
    EXPECT_NE(box.text.find(updater), std::string::npos) << box.text;
    if (c.state == UpdaterState::Missing) {
      EXPECT_EQ(box.text.rfind("The Quelmar Download Manager is not installed.", 0), 0u);
    }
    EXPECT_FALSE(fs::exists(ran));
    EXPECT_FALSE(session_.launchInProgress);
  }
  // A folder that others may write lets them put another program in its place.
  fs::remove_all(updater);
  WriteUpdater(updater, body);
  EXPECT_EQ(CheckUpdater(updater), UpdaterState::Ready);
  ASSERT_EQ(::chmod(base_.c_str(), 0777), 0);
  EXPECT_EQ(CheckUpdater(updater), UpdaterState::OthersWrite);
  ASSERT_EQ(::chmod(base_.c_str(), 01777), 0);
  EXPECT_EQ(CheckUpdater(updater), UpdaterState::Ready) << "a sticky folder keeps others' names apart";
  ASSERT_EQ(::chmod(base_.c_str(), 0755), 0);
}

TEST_F(SetupWizardTest, MenuUpdaterStartsWithoutWaiting) {
  const std::string started = MakeFifo("updater.started");
  WriteUpdater(base_ + "/qmUpdate", "echo started > \"" + started + "\"");
  // Opened before the launch, so the script's write finds a reader; the launch returns at once.
  const int fd = ::open(started.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  EXPECT_TRUE(wizard_.LaunchUpdater());
  EXPECT_FALSE(session_.launchInProgress);
  pollfd entry{fd, POLLIN, 0};
  ASSERT_EQ(::poll(&entry, 1, 60000), 1) << "the updater never wrote";
  char buffer[16] = {};
  EXPECT_EQ(::read(fd, buffer, sizeof buffer), 8);
  EXPECT_EQ(std::string(buffer), "started\n");
  ::close(fd);
  EXPECT_TRUE(Boxes().empty());

  fs::remove(base_ + "/qmUpdate");
  EXPECT_FALSE(wizard_.LaunchUpdater());
  EXPECT_EQ(BoxTitles(), std::vector<std::string>{kMissingTitle});
}

TEST_F(SetupWizardTest, AReadOnlyStoreBringsTheRightsQuestion) {
  EXPECT_TRUE(HasSetupRights(base_));
  const auto leftovers = [](const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
      if (entry.path().filename().string().find("vanto_uac_checker") != std::string::npos)
        names.push_back(entry.path());
    return names;
  };
  EXPECT_TRUE(leftovers(base_).empty());
  EXPECT_TRUE(leftovers(registry::rootDirectory()).empty());
  EXPECT_FALSE(HasSetupRights(base_ + "/missing")) << "the installation folder is probed";

  const std::string hive = registry::hiveFile(registry::Hive::LocalMachine);
  ASSERT_EQ(::chmod(hive.c_str(), 0444), 0);
  EXPECT_FALSE(HasSetupRights(base_));

  // "No" goes on with the next step.
  Answer({kIdOk, kIdNo, kIdNo, kIdNo, kIdNo, kIdNo});
  EXPECT_FALSE(wizard_.runSetupWizardSteps());
  EXPECT_EQ(BoxTitles().at(1), kRightsTitle);
  EXPECT_EQ(BoxTitles().at(2), kUpdatesTitle);
  const ui::MessageBoxRequest box = Boxes()[1].message;
  EXPECT_EQ(box.icon, ui::Icon::Question);
  EXPECT_EQ(box.buttons, ui::Buttons::YesNo);
  EXPECT_EQ(box.text.rfind("You do not appear to be running this application with elevated privileges. ", 0), 0u);
  EXPECT_NE(box.text.find("\r\n\r\nThe VRWS is required if you wish"), std::string::npos);
  EXPECT_TRUE(box.text.ends_with("then answer 'No' and the Setup Wizard will continue.\r\n\r\n"));
  EXPECT_FALSE(wizard_.endRequested());

  // "Yes" ends the program: nothing else is asked, and the start-up ends with first run still set.
  ASSERT_EQ(::chmod(hive.c_str(), 0644), 0);
  ASSERT_EQ(registry::writeDword(registry::Hive::LocalMachine, kInstallKey, "firstRun", 1), ERROR_SUCCESS);
  ASSERT_EQ(::chmod(hive.c_str(), 0444), 0);
  LetInternalDataGo();
  EditorStartup startup(registry_, session_, window_, options_.controls(), recent_, controller_, settings_);
  startup.randomFraction = [] { return 0.0; };
  InstallSetupWizard(startup, wizard_);
  int ends = 0;
  wizard_.endProgram = [&] { ++ends; };
  ui_->ClearCalls();
  Answer({kIdOk, kIdYes});
  EXPECT_FALSE(startup.Main(""));
  EXPECT_EQ(BoxTitles(), (std::vector<std::string>{kIntroTitle, kRightsTitle}));
  EXPECT_EQ(ends, 1);
  EXPECT_TRUE(wizard_.endRequested());
  EXPECT_TRUE(wizard_.isFirstRun());
  EXPECT_TRUE(session_.bdfPath.empty());
  ASSERT_EQ(::chmod(hive.c_str(), 0644), 0);
  startup.SaveInternalData();

  // Without root's rights, a store and an installation folder that root owns are not writable.
  if (::geteuid() == 0) {
    const int answer = testing::RunWithoutRootRights([&] { return HasSetupRights(base_) ? 1 : 0; });
    EXPECT_EQ(answer, 0);
  }
}

TEST_F(SetupWizardTest, DownloadPanelShowsTheNextCheckOrNA) {
  struct Case {
    const char* name;
    std::function<void()> store;
    std::string text;
    bool enabled;
  };
  const Case cases[] = {
      {"no key", [] {}, " Next check: N/A ", false},
      {"no value", [&] { StoreOption("autoload", "1"); }, " Next check: N/A ", false},
      {"a date", [&] { StoreOption("nextCheck", "12/14/2026"); }, " Next check: 12/14/2026 ", true},
      {"a date and time", [&] { StoreOption("nextCheck", "12/14/2026 3:04:05 PM"); },
       " Next check: 12/14/2026 3:04:05 PM ", true},
      {"midnight drops the time", [&] { StoreOption("nextCheck", "2026-12-14 00:00:00"); }, " Next check: 12/14/2026 ",
       true},
      {"not a date", [&] { StoreOption("nextCheck", "soon"); }, " Next check: N/A ", false},
      {"no such day", [&] { StoreOption("nextCheck", "2/30/2026"); }, " Next check: N/A ", false},
      {"empty", [&] { StoreOption("nextCheck", ""); }, " Next check: N/A ", false},
      {"a number",
       [] {
         EXPECT_EQ(registry::writeDword(registry::Hive::LocalMachine, kOptionsKey, "nextCheck", 46000), ERROR_SUCCESS);
       },
       " Next check: N/A ", false},
  };
  const std::string saved = std::setlocale(LC_ALL, nullptr);
  // The second locale writes dates day first and its case rules differ from ASCII's; scripts/setup.sh
  // generates it.
  for (const char* locale : {"C", "tr_TR.UTF-8"}) {
    ASSERT_NE(std::setlocale(LC_ALL, locale), nullptr) << locale;
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(locale) + ": " + c.name);
      MdlRegistry::deleteKey(HKEY_LOCAL_MACHINE, kOptionsKey);
      c.store();
      const DownloadPanel panel = setStatusNextBDFDownload(registry_, window_);
      EXPECT_EQ(panel.text, c.text);
      EXPECT_EQ(panel.enabled, c.enabled);
      EXPECT_EQ(window_.Panel("Download"), c.text);
    }
  }
  std::setlocale(LC_ALL, saved.c_str());
}

}  // namespace
}  // namespace qm::editor
