// Loading and reloading the definitions: the 5-second check with a clock the test moves, changed,
// corrupt and vanished files, the messages while nothing is loaded, where the data file is found, and
// the options read at every load.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <future>
#include <fstream>
#include <mutex>
#include <sstream>

#include "component/object/component_messages.h"
#include "component/object/debug_log.h"
#include "component/core/definitions_reader.h"
#include "component/object/definitions_loader.h"
#include "component/object/result_cache.h"
#include "component/tests/object/object_test_support.h"
#include "platform/com/core/error_info.h"
#include "platform/eventlog/eventlog.h"
#include "platform/registry/registry.h"
#include "platform/testing/temp_folder.h"

namespace qm::component::object {

using namespace core;
using namespace state;
using namespace objtest;

namespace {

using objtest::definitionsText;
using objtest::writeDataFile;
using qm::registry::Hive;

std::string templateText(std::string_view name, std::string_view match, std::string_view browser) {
  return "<BrowserTemplate name=\"" + std::string(name) + "\">\n<matchString>" + std::string(match) +
         "</matchString>\n<Browser>" + std::string(browser) + "</Browser>\n</BrowserTemplate>\n";
}

std::string setA() {
  return definitionsText(templateText("A", "*alpha*", "Alpha"), "1.0");
}
std::string setB() {
  return definitionsText(templateText("B", "*beta*", "Beta"), "2.0");
}

class LoaderTest : public ::testing::Test, protected objtest::RuntimeFixture {
 protected:
  std::string bddVersion() const {
    auto current = runtime.current();
    return current ? current->BddVersion : "(none)";
  }
};

TEST_F(LoaderTest, FileCheckAtMostEveryFiveSecondsAndReloadOnAnyTimeChange) {
  writeDataFile(dataFile(), setA(), 1000);
  runtime.setDataFilePath(dataFile());
  ASSERT_EQ(runtime.CheckDataFile(), S_OK);
  EXPECT_EQ(runtime.loadCount(), 1u);
  EXPECT_EQ(bddVersion(), "1.0");

  struct Step {
    const char* what;
    std::int64_t advance;
    std::int64_t newTime;  // -1: file untouched
    std::uint64_t loadsAfter;
    const char* versionAfter;
  };
  const Step steps[] = {
      {"changed file within 5 seconds is not looked at", 4, 2000, 1, "1.0"},
      {"at 5 seconds the changed time reloads", 1, -1, 2, "2.0"},
      {"unchanged time does not reload", 5, -1, 2, "2.0"},
      {"an older time reloads too", 5, 500, 3, "1.0"},
      {"4 seconds after the last look nothing happens", 4, 3000, 3, "1.0"},
  };
  bool nextIsB = true;
  for (const Step& step : steps) {
    if (step.newTime >= 0) {
      writeDataFile(dataFile(), nextIsB ? setB() : setA(), step.newTime);
      nextIsB = !nextIsB;
    }
    clock.advance(step.advance);
    EXPECT_EQ(runtime.CheckDataFile(), S_OK) << step.what;
    EXPECT_EQ(runtime.loadCount(), step.loadsAfter) << step.what;
    EXPECT_EQ(bddVersion(), step.versionAfter) << step.what;
  }
}

TEST_F(LoaderTest, FileWithZeroModificationTimeStillLoads) {
  writeDataFile(dataFile(), setA(), 0);
  runtime.setDataFilePath(dataFile());
  EXPECT_EQ(runtime.CheckDataFile(), S_OK);
  EXPECT_TRUE(runtime.DefinitionsLoaded());
}

TEST_F(LoaderTest, MessagesWhileNothingIsLoaded) {
  std::filesystem::create_directories(root.file("dir"));
  std::ofstream(root.file("empty.bdd")).close();
  writeDataFile(root.file("corrupt.bdd"), "<just some text>\nwithout markers\n");
  struct Case {
    const char* what;
    std::string path;
    std::string message;
  };
  const Case cases[] = {
      {"missing file", root.file("none.bdd"),
       "Can not find browser definition data file. I am looking for " + root.file("none.bdd")},
      {"missing folder", root.file("nofolder/x.bdd"), "Path for " + root.file("nofolder/x.bdd") + " not found."},
      {"corrupt file", root.file("corrupt.bdd"),
       "The browser definition file " + root.file("corrupt.bdd") + " is corrupt."},
      {"empty file", root.file("empty.bdd"),
       "Unable to load browser definitions.  The browser definition file " + root.file("empty.bdd") +
           " was located but may have become corrupt (or 0 bytes in size), or allocation for its memory buffer "
           "failed. Try replacing this file with another copy and make sure permissions allow it to be read. If "
           "the problem persists it could mean you are low or out of memory."},
  };
  for (const Case& c : cases) {
    runtime.setDataFilePath(c.path);
    EXPECT_EQ(runtime.CheckDataFile(), E_FAIL) << c.what;
    com::ComErrorText error = com::TakeComError();
    EXPECT_EQ(error.source, "Quelmar.browserObj.1") << c.what;
    EXPECT_EQ(error.description, c.message) << c.what;
    EXPECT_FALSE(runtime.DefinitionsLoaded()) << c.what;
    // Nothing was recorded: the very next call checks again, with no 5-second pause.
    EXPECT_EQ(runtime.CheckDataFile(), E_FAIL) << c.what;
    com::TakeComError();
  }
}

TEST_F(LoaderTest, CorruptReplacementKeepsOldDefinitionsUntilTheFileChangesAgain) {
  writeDataFile(dataFile(), setA(), 1000);
  runtime.setDataFilePath(dataFile());
  ASSERT_EQ(runtime.CheckDataFile(), S_OK);
  const auto first = runtime.current();

  writeDataFile(dataFile(), "corrupt\n", 2000);
  clock.advance(5);
  EXPECT_EQ(runtime.CheckDataFile(), S_OK);
  EXPECT_EQ(runtime.current(), first) << "the old definitions stay in use";
  EXPECT_EQ(runtime.LastFileCheckTime(), clock.seconds()) << "the corrupt file's time is recorded";

  clock.advance(5);
  EXPECT_EQ(runtime.CheckDataFile(), S_OK);
  EXPECT_EQ(runtime.loadCount(), 1u);

  writeDataFile(dataFile(), setB(), 3000);
  clock.advance(5);
  EXPECT_EQ(runtime.CheckDataFile(), S_OK);
  EXPECT_EQ(bddVersion(), "2.0");
}

TEST_F(LoaderTest, VanishedFileKeepsOldDefinitionsAndEveryCallLooksAgain) {
  writeDataFile(dataFile(), setA(), 1000);
  runtime.setDataFilePath(dataFile());
  ASSERT_EQ(runtime.CheckDataFile(), S_OK);
  const auto recorded = runtime.LastFileCheckTime();
  std::filesystem::remove(dataFile());
  clock.advance(5);
  EXPECT_EQ(runtime.CheckDataFile(), S_OK);
  EXPECT_TRUE(runtime.DefinitionsLoaded());
  EXPECT_EQ(runtime.LastFileCheckTime(), recorded) << "nothing is recorded while the file cannot be opened";
  writeDataFile(dataFile(), setB(), 1000);  // back, with the same time: the next call looks at once
  EXPECT_EQ(runtime.CheckDataFile(), S_OK);
  EXPECT_EQ(runtime.LastFileCheckTime(), clock.seconds());
}

TEST_F(LoaderTest, VersionBlockMissingKeepsThePreviousText) {
  writeDataFile(dataFile(), setA(), 1000);
  runtime.setDataFilePath(dataFile());
  ASSERT_EQ(runtime.CheckDataFile(), S_OK);
  writeDataFile(dataFile(), "<BrowserInfo>\n" + templateText("C", "*c*", "C") + "</BrowserInfo>\n", 2000);
  clock.advance(5);
  ASSERT_EQ(runtime.CheckDataFile(), S_OK);
  EXPECT_EQ(runtime.loadCount(), 2u);
  EXPECT_EQ(bddVersion(), "1.0");
}

TEST_F(LoaderTest, VersionTextIsSetByTheFirstLoad) {
  EXPECT_EQ(runtime.versionText(), "Not initialized");
  writeDataFile(dataFile(), setA(), 1000);
  runtime.setDataFilePath(dataFile());
  ASSERT_EQ(runtime.CheckDataFile(), S_OK);
  EXPECT_EQ(runtime.versionText(), kComponentFileVersion);
}

TEST_F(LoaderTest, DataFileFoundFromDefaultDefinitionFileOrBaseDirectory) {
  const std::string config = "SOFTWARE\\Quelmar\\Browser Editor\\1.0";
  std::filesystem::create_directories(root.file("install"));
  writeDataFile(root.file("install/maindefs.bdd"), setA());
  writeDataFile(root.file("mine.bdd"), setB());
  qm::registry::writeString(Hive::LocalMachine, config, "basedir", root.file("install"));

  struct Case {
    const char* what;
    std::string defaultValue;  // empty: no value
    std::string expected;
  };
  const Case cases[] = {
      {"definition file with a data file beside it", root.file("mine.bdf"), root.file("mine.bdd")},
      {"definition file without a data file", root.file("other.bdf"), root.file("install/maindefs.bdd")},
      {"value of two characters", "ab", root.file("install/maindefs.bdd")},
      {"no value", "", root.file("install/maindefs.bdd")},
  };
  for (const Case& c : cases) {
    if (c.defaultValue.empty())
      qm::registry::deleteKeyTree(Hive::LocalMachine, config + "\\browserdefs");
    else
      qm::registry::writeString(Hive::LocalMachine, config + "\\browserdefs", "default", c.defaultValue);
    objtest::ManualClock fresh;
    ComponentRuntime own(objtest::runtimeSettings(root, fresh));
    EXPECT_EQ(own.CheckDataFile(), S_OK) << c.what;
    EXPECT_EQ(own.DataFilePath(), c.expected) << c.what;
  }
}

TEST_F(LoaderTest, WithoutBaseDirectoryTheComponentsOwnFolderIsUsed) {
  writeDataFile(root.file("maindefs.bdd"), setA());
  EXPECT_EQ(runtime.CheckDataFile(), S_OK);
  EXPECT_EQ(runtime.DataFilePath(), root.file("maindefs.bdd"));
  EXPECT_EQ(runtime.FindBaseFile("vanto_sp.dat"), root.path() + "/");
}

// The component's own folder comes from the library it was loaded from, before the registration's
// BaseLocation (which here names another folder).
TEST(ComponentFolder, LoadedLibraryPathComesBeforeTheRegisteredBaseLocation) {
  objtest::TempRoot root;
  const std::string clsid = "{473B24EE-2658-11D3-B026-9E8D4D000000}";
  qm::registry::writeString(Hive::ClassesRoot, "quelmar.browserObj\\CLSID", "", clsid);
  qm::registry::writeString(Hive::ClassesRoot, "CLSID\\" + clsid + "\\BaseLocation", "",
                            root.file("registered/libquelmarsvr.so"));
  objtest::ManualClock clock;
  RuntimeSettings s;
  s.clock = clock.clock();
  ComponentRuntime own(s);
  const std::string library = QM_COMPONENT_PATH;
  EXPECT_EQ(own.FindBaseFile("vanto_sp.dat"), library.substr(0, library.find_last_of('/') + 1));
}

TEST(ReportsServiceUrl, FromTheOptionText) {
  struct Case {
    const char* vrwsUrl;
    const char* expected;
  };
  const Case cases[] = {
      {"HTTP://Reports.Example.COM/Stats", "reports.example.com/stats/quelmarVRWS.dll"},
      {"https://reports.example.com/stats/", "reports.example.com/stats/quelmarVRWS.dll"},
      {"", ""},
      {"server", "server/quelmarVRWS.dll"},
  };
  for (const Case& c : cases) EXPECT_EQ(ReportsServiceUrlFrom(c.vrwsUrl), c.expected) << c.vrwsUrl;
}

// The editor moves the reports service while pages run: the next file check (within five seconds)
// sees the new address, without a change of the definitions and without a restart; the loaded set
// and its cache stay.
TEST_F(LoaderTest, AChangedServiceAddressIsSeenAtTheNextCheck) {
  auto key = qm::registry::Key::create(Hive::LocalMachine, std::string(objtest::kOptionsPath));
  ASSERT_TRUE(key);
  key->setString("vrwsURL", "http://old.example/vrws/");
  writeDataFile(dataFile(), setA(), 1000);
  runtime.setDataFilePath(dataFile());
  ASSERT_EQ(runtime.CheckDataFile(), S_OK);
  const auto before = runtime.current();
  EXPECT_EQ(before->ReportsServiceUrl, "old.example/vrws/quelmarVRWS.dll");
  const std::uint64_t loads = runtime.loadCount();

  key->setString("vrwsURL", "http://new.example/reports/");
  ASSERT_EQ(runtime.CheckDataFile(), S_OK);
  EXPECT_EQ(runtime.current()->ReportsServiceUrl, "old.example/vrws/quelmarVRWS.dll") << "checked again only later";
  clock.advance(5);
  ASSERT_EQ(runtime.CheckDataFile(), S_OK);
  const auto after = runtime.current();
  EXPECT_EQ(after->ReportsServiceUrl, "new.example/reports/quelmarVRWS.dll");
  EXPECT_EQ(runtime.loadCount(), loads) << "the definitions are not loaded again";
  EXPECT_EQ(after->core, before->core);
  EXPECT_EQ(after->cache, before->cache);
  clock.advance(5);
  ASSERT_EQ(runtime.CheckDataFile(), S_OK);
  EXPECT_EQ(runtime.current(), after) << "an unchanged address publishes nothing";
}

TEST_F(LoaderTest, OptionsAreReadAtEveryLoad) {
  const std::string options(objtest::kOptionsPath);
  auto key = qm::registry::Key::create(Hive::LocalMachine, options);
  ASSERT_TRUE(key);
  key->setString("rptProperties", "Browser,MajorVer");
  key->setString("vrwsURL", "HTTPS://Stats.Example/");
  key->setString("perfMode", "0");  // not a DWORD: ignored
  key->setDword("perfCacheMaximum", 3000);
  key->setDword("perfCacheTimeout", 60);
  writeDataFile(dataFile(), setA(), 1000);
  runtime.setDataFilePath(dataFile());
  ASSERT_EQ(runtime.CheckDataFile(), S_OK);
  auto current = runtime.current();
  EXPECT_EQ(current->ReportProperties, "browser,majorver");
  EXPECT_EQ(current->ReportsServiceUrl, "stats.example/quelmarVRWS.dll");
  EXPECT_TRUE(current->cache->options().perfMode);
  EXPECT_EQ(current->cache->options().perfCacheMaximum, 3000);
  EXPECT_EQ(current->cache->options().perfCacheTimeout, 60);
  EXPECT_EQ(current->CacheStartTime, clock.clock().nowLocalDate());

  // Removed values keep what was read; a DWORD 0 turns the cache off and its start time is 0.
  key->deleteValue("rptProperties");
  key->deleteValue("perfCacheMaximum");
  key->setDword("perfMode", 0);
  writeDataFile(dataFile(), setB(), 2000);
  clock.advance(5);
  ASSERT_EQ(runtime.CheckDataFile(), S_OK);
  current = runtime.current();
  EXPECT_EQ(current->ReportProperties, "browser,majorver");
  EXPECT_FALSE(current->cache->options().perfMode);
  EXPECT_EQ(current->cache->options().perfCacheMaximum, 3000);
  EXPECT_EQ(current->CacheStartTime, 0.0);

  key->setDword("perfMode", 5);
  writeDataFile(dataFile(), setA(), 3000);
  clock.advance(5);
  ASSERT_EQ(runtime.CheckDataFile(), S_OK);
  EXPECT_TRUE(runtime.current()->cache->options().perfMode);
}

TEST_F(LoaderTest, LoggingOptionsAndAnUnwritableLogFile) {
  const std::string options(objtest::kOptionsPath);
  auto key = qm::registry::Key::create(Hive::LocalMachine, options);
  ASSERT_TRUE(key);
  writeDataFile(dataFile(), setA(), 1000);
  runtime.setDataFilePath(dataFile());

  key->setDword("loggingEnabled", 1);
  key->setDword("loggingType", 3);
  key->setString("logFile", root.file("browsers.out"));
  ASSERT_EQ(runtime.CheckDataFile(), S_OK);
  EXPECT_EQ(runtime.current()->LoggingType, kLogNothing);
  EXPECT_FALSE(runtime.current()->log) << "logging type 3 opens no file";
  EXPECT_FALSE(std::filesystem::exists(root.file("browsers.out")));

  // loggingEnabled is any four-byte value. A log file that cannot be opened does not stop the pages:
  // the definitions load without the log, and the system log says why once.
  std::vector<qm::eventlog::Event> events;
  qm::eventlog::setSink([&](const qm::eventlog::Event& event) { events.push_back(event); });
  struct SinkReset {
    ~SinkReset() { qm::eventlog::setSink({}); }
  } sinkReset;
  key->setValue("loggingEnabled", qm::registry::binaryValue({1, 0, 0, 0}));
  key->setDword("loggingType", 2);
  key->setString("logFile", root.file("no/such/folder/browsers.out"));
  for (int load = 0; load < 2; ++load) {
    SCOPED_TRACE(load);
    writeDataFile(dataFile(), load == 0 ? setB() : setA(), 2000 + 1000 * load);
    clock.advance(5);
    EXPECT_EQ(runtime.CheckDataFile(), S_OK);
    ASSERT_TRUE(runtime.DefinitionsLoaded());
    EXPECT_EQ(runtime.current()->LoggingType, kLogNothing);
    EXPECT_FALSE(runtime.current()->log);
  }
  ASSERT_EQ(events.size(), 1u) << "said once, not at every load";
  EXPECT_EQ(events[0].source, "Quelmar.browserObj");
  EXPECT_EQ(events[0].type, EVENTLOG_ERROR_TYPE);
  EXPECT_EQ(events[0].strings,
            std::vector<std::string>{
                "Unable to open or create Vantora log file " + root.file("no/such/folder/browsers.out") +
                " (Error #2).  Please be sure that is a valid directory and that the ISER_xxx account (for IIS "
                "users) has read and write privileges to that directory. Or to disable logging run the Vantora "
                "Editor and choose the Logging tab from the Preferences and Options item under the Special menu."});

  // A log file that can be opened is used from the next load on.
  key->setString("logFile", root.file("browsers.out"));
  writeDataFile(dataFile(), setB(), 5000);
  clock.advance(5);
  EXPECT_EQ(runtime.CheckDataFile(), S_OK);
  EXPECT_EQ(runtime.current()->LoggingType, kLogAll);
  EXPECT_TRUE(runtime.current()->log);
}

// DWORD options are unsigned 32-bit numbers; loggingEnabled is any value of four bytes, on when any
// of them is non-zero, whatever its type.
TEST_F(LoaderTest, DwordOptionsAreUnsignedAndLoggingEnabledIsAnyFourByteValue) {
  auto key = qm::registry::Key::create(Hive::LocalMachine, std::string(objtest::kOptionsPath));
  ASSERT_TRUE(key);
  key->setDword("loggingType", 2);
  key->setString("logFile", root.file("browsers.out"));
  key->setDword("perfCacheTimeout", 0xFFFFFFFFu);
  key->setDword("perfCacheMaximum", 0x80000000u);
  runtime.setDataFilePath(dataFile());
  struct Case {
    const char* what;
    qm::registry::Value loggingEnabled;
    bool on;
  };
  const Case cases[] = {
      {"DWORD 1", qm::registry::dwordValue(1), true},
      {"DWORD 0", qm::registry::dwordValue(0), false},
      {"DWORD with only the high bit", qm::registry::dwordValue(0x80000000u), true},
      {"four bytes, only the last non-zero", qm::registry::binaryValue({0, 0, 0, 1}), true},
      {"four zero bytes", qm::registry::binaryValue({0, 0, 0, 0}), false},
      {"two bytes", qm::registry::binaryValue({1, 0}), false},
      {"eight bytes", qm::registry::qwordValue(1), false},
  };
  int n = 0;
  for (const Case& c : cases) {
    key->setValue("loggingEnabled", c.loggingEnabled);
    writeDataFile(dataFile(), n % 2 == 0 ? setA() : setB(), 1000 + n);
    clock.advance(5);
    ++n;
    ASSERT_EQ(runtime.CheckDataFile(), S_OK) << c.what;
    EXPECT_EQ(runtime.current()->LoggingType, c.on ? kLogAll : kLogNothing) << c.what;
    EXPECT_EQ(static_cast<bool>(runtime.current()->log), c.on) << c.what;
    EXPECT_EQ(runtime.current()->cache->options().perfCacheTimeout, 4294967295) << c.what;
    EXPECT_EQ(runtime.current()->cache->options().perfCacheMaximum, 2147483648) << c.what;
  }
}

TEST_F(LoaderTest, CacheCleanUpRunsEveryIntervalAndAReloadStartsAnEmptyCache) {
  auto key = qm::registry::Key::create(Hive::LocalMachine, std::string(objtest::kOptionsPath));
  key->setDword("perfCacheCleanInterval", 100);
  key->setDword("perfCacheTimeout", 50);
  writeDataFile(dataFile(), setA(), 1000);
  runtime.setDataFilePath(dataFile());
  ASSERT_EQ(runtime.CheckDataFile(), S_OK);
  auto cache = runtime.current()->cache;
  cache->insert("ua", std::make_shared<const CPropvalues>(), clock.seconds());
  cache->countInitialize();

  clock.advance(99);
  EXPECT_EQ(runtime.CheckDataFile(), S_OK);
  EXPECT_EQ(cache->counters().CacheCleanups, 0);
  clock.advance(1);  // 100 seconds since the clean-up of the first call
  EXPECT_EQ(runtime.CheckDataFile(), S_OK);
  EXPECT_EQ(cache->counters().CacheCleanups, 1);
  EXPECT_EQ(cache->counters().CacheEntries, 0) << "idle for 100 seconds, longer than 50";

  writeDataFile(dataFile(), setB(), 2000);
  clock.advance(5);
  ASSERT_EQ(runtime.CheckDataFile(), S_OK);
  const CacheCounters after = runtime.current()->cache->counters();
  EXPECT_EQ(after.TotalHits, 0);
  EXPECT_EQ(after.CacheEntries, 0);
  EXPECT_EQ(after.CacheCleanups, 0);
}

TEST_F(LoaderTest, SpeedTestFilesAreReadFromTheBaseFolder) {
  std::ofstream(root.file("vanto_sp.dat"), std::ios::binary) << std::string("payload\0tail", 12);
  writeDataFile(dataFile(), setA(), 1000);
  runtime.setDataFilePath(dataFile());
  ASSERT_EQ(runtime.CheckDataFile(), S_OK);
  const auto& speed = *runtime.current()->speedTest;
  EXPECT_TRUE(speed.SpeedTestDataLoaded);
  EXPECT_EQ(speed.SpeedTestPayload, "payload");
  EXPECT_FALSE(speed.BroadbandImageLoaded);
  EXPECT_EQ(speed.BroadbandImageError, "Can not find file " + root.file("vanto_bb.dat") +
                                           " needed for Broadband test. After you correct this issue you must "
                                           "restart your web services.");
}

}  // namespace

namespace {

// Problems the reader finds reach the event log as one warning per load, naming the file and every line,
// whatever the logging options say; with logging on the debug log gets one line per problem as well.
TEST_F(LoaderTest, ReaderProblemsGoToTheEventLogOncePerLoadAndToTheDebugLog) {
  std::vector<qm::eventlog::Event> events;
  std::mutex eventsMutex;
  qm::eventlog::setSink([&](const qm::eventlog::Event& event) {
    std::lock_guard lock(eventsMutex);
    if (event.source == kEventSource) events.push_back(event);
  });
  struct SinkReset {
    ~SinkReset() { qm::eventlog::setSink({}); }
  } reset;

  const std::string longLine = "<desc>" + std::string(5000, 'x') + "</desc>\n";
  // Lines: 1 comment, 2 <BrowserInfo>, 3-5 the Browser declaration, 6 first template's opening line.
  const std::string body = "<BrowserTemplate name=\"Long1\">\n<matchString>*a*</matchString>\n" + longLine +
                           "</BrowserTemplate>\n<BrowserTemplate name=\"NoMatch\">\n<Browser>x</Browser>\n"
                           "</BrowserTemplate>\n" +
                           templateText("Fine", "*c*", "C");
  writeDataFile(dataFile(), definitionsText(body), 1000);
  runtime.setDataFilePath(dataFile());
  ASSERT_EQ(runtime.CheckDataFile(), S_OK) << "logging is off";
  {
    std::lock_guard lock(eventsMutex);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].type, EVENTLOG_WARNING_TYPE);
    ASSERT_EQ(events[0].strings.size(), 1u);
    EXPECT_EQ(events[0].strings[0],
              "Definitions data file " + dataFile() + ": 2 problem(s), 1 block(s) skipped; line 8: " +
                  std::string(dataFileIssueText(DataFileIssue::LongTemplateLine)) + " (Long1); line 12: " +
                  std::string(dataFileIssueText(DataFileIssue::BadTemplate)) + " (NoMatch: no matchString line)");
  }
  auto current = runtime.current();
  ASSERT_TRUE(current);
  EXPECT_EQ(current->core->BrowserList.size(), 2u) << "the template with the long description is kept";

  // A reload with logging on: one more event, and the debug log gets the problems too.
  auto key = qm::registry::Key::create(Hive::LocalMachine, std::string(objtest::kOptionsPath));
  key->setDword("loggingEnabled", 1);
  key->setDword("loggingType", 2);
  key->setString("logFile", root.file("browsers.out"));
  writeDataFile(dataFile(), definitionsText(body), 2000);
  clock.advance(kFileCheckInterval);
  ASSERT_EQ(runtime.CheckDataFile(), S_OK);
  {
    std::lock_guard lock(eventsMutex);
    EXPECT_EQ(events.size(), 2u) << "one event per load";
  }
  std::ifstream in(root.file("browsers.out"));
  std::string line;
  int longLines = 0;
  int skipped = 0;
  while (std::getline(in, line)) {
    if (line.find(dataFileIssueText(DataFileIssue::LongTemplateLine)) != std::string::npos) ++longLines;
    if (line.find(dataFileIssueText(DataFileIssue::BadTemplate)) != std::string::npos) ++skipped;
  }
  EXPECT_EQ(longLines, 1);
  EXPECT_EQ(skipped, 1);
}

}  // namespace

namespace {

TEST_F(LoaderTest, ReaderKeepsTheSetItStartedOnThroughAReload) {
  writeDataFile(dataFile(), setA(), 1000);
  runtime.setDataFilePath(dataFile());
  ASSERT_EQ(runtime.CheckDataFile(), S_OK);
  CReaderLock reader(runtime.lock());
  ASSERT_TRUE(reader.definitions());

  writeDataFile(dataFile(), setB(), 2000);
  clock.advance(5);
  ASSERT_EQ(runtime.CheckDataFile(), S_OK) << "the writer does not wait for the reader";
  EXPECT_EQ(bddVersion(), "2.0");
  EXPECT_EQ(reader.definitions()->BddVersion, "1.0") << "the reader's set is still whole";
  EXPECT_EQ(reader.definitions()->core->BrowserList.front().Values.Browser, "Alpha");
  EXPECT_EQ(CReaderLock(runtime.lock()).definitions()->BddVersion, "2.0") << "a new reader starts on the new set";
}

// An object keeps the set it answered from; its next reader uses that reference while the set is still
// current, and moves it to the new set after a reload.
TEST_F(LoaderTest, AnObjectsHeldSetServesItsReadersUntilAReload) {
  writeDataFile(dataFile(), setA(), 1000);
  runtime.setDataFilePath(dataFile());
  ASSERT_EQ(runtime.CheckDataFile(), S_OK);
  std::shared_ptr<const state::LoadedDefinitions> held;
  {
    CReaderLock reader(runtime.lock(), held);
    ASSERT_TRUE(reader.definitions()) << "an object holding nothing gets the current set";
    reader.handTo(held);
  }
  ASSERT_TRUE(held);
  EXPECT_EQ(held->BddVersion, "1.0");
  const long uses = held.use_count();
  {
    CReaderLock reader(runtime.lock(), held);
    EXPECT_EQ(reader.definitions().get(), held.get());
    EXPECT_EQ(held.use_count(), uses) << "the held reference serves; none is taken";
    reader.handTo(held);
    EXPECT_EQ(held.use_count(), uses);
  }

  writeDataFile(dataFile(), setB(), 2000);
  clock.advance(5);
  ASSERT_EQ(runtime.CheckDataFile(), S_OK);
  const std::weak_ptr<const state::LoadedDefinitions> first = held;
  {
    CReaderLock reader(runtime.lock(), held);
    EXPECT_EQ(reader.definitions()->BddVersion, "2.0") << "a reload is seen at the next reader";
    EXPECT_EQ(held->BddVersion, "1.0") << "the object keeps its set until the reader hands the new one over";
    reader.handTo(held);
  }
  EXPECT_EQ(held->BddVersion, "2.0");
  EXPECT_TRUE(first.expired()) << "the replaced set is freed once no object holds it";
}

}  // namespace

namespace {

TEST_F(LoaderTest, AnotherDataFileLoadsAtTheNextCheckEvenWithTheSameTime) {
  writeDataFile(dataFile(), setA(), 1000);
  writeDataFile(root.file("other.bdd"), setB(), 1000);
  runtime.setDataFilePath(dataFile());
  ASSERT_EQ(runtime.CheckDataFile(), S_OK);
  runtime.setDataFilePath(root.file("other.bdd"));
  ASSERT_EQ(runtime.CheckDataFile(), S_OK) << "no 5-second pause after the data file was named";
  EXPECT_EQ(bddVersion(), "2.0");
}

}  // namespace

namespace {

TEST_F(LoaderTest, RequestsGoOnWithTheLoadedSetWhileAnotherThreadChecksOrReloads) {
  writeDataFile(dataFile(), setA(), 1000);
  runtime.setDataFilePath(dataFile());
  ASSERT_EQ(runtime.CheckDataFile(), S_OK);
  writeDataFile(dataFile(), setB(), 2000);
  clock.advance(5);
  std::future<HRESULT> request;
  {
    CWriterLock busy(runtime.lock());  // another thread's reload in progress
    request = std::async(std::launch::async, [this] { return runtime.CheckDataFile(); });
    ASSERT_EQ(request.wait_for(std::chrono::seconds(30)), std::future_status::ready) << "the request waited";
  }
  EXPECT_EQ(request.get(), S_OK);
  EXPECT_EQ(bddVersion(), "1.0");
  EXPECT_EQ(runtime.CheckDataFile(), S_OK) << "the next request checks";
  EXPECT_EQ(bddVersion(), "2.0");
}

}  // namespace

namespace {

// A debug log line stamped at a fixed moment: "MM/DD/YY HH:MM:SS: " in local time, the message, a line
// feed. The zone is set for the test so the expected text does not depend on the machine.
TEST(DebugLogLine, IsStampedWithTheLocalShortDateAndTime) {
  const char* saved = std::getenv("TZ");
  const std::string savedZone = saved ? saved : "";
  struct ZoneReset {
    bool had;
    std::string zone;
    ~ZoneReset() {
      if (had)
        setenv("TZ", zone.c_str(), 1);
      else
        unsetenv("TZ");
      tzset();
    }
  } reset{saved != nullptr, savedZone};

  const std::time_t when = 1798859045;  // 2027-01-02 03:04:05 UTC
  struct Case {
    const char* zone;
    const char* line;
  };
  const Case cases[] = {
      {"UTC0", "01/02/27 03:04:05: Mozilla/4.0 (x)\n"},
      {"EST5", "01/01/27 22:04:05: Mozilla/4.0 (x)\n"},  // local time, across a year's end
  };
  for (const Case& c : cases) {
    setenv("TZ", c.zone, 1);
    tzset();
    EXPECT_EQ(formatDebugLogLine("Mozilla/4.0 (x)", when), c.line) << c.zone;
  }

  // The same line through the log file.
  setenv("TZ", "UTC0", 1);
  tzset();
  const qm::testing::TempFolder folder("qm_debug_log");
  const std::filesystem::path path = folder.file("debug.txt");
  int error = 0;
  auto log = DebugLog::open(path.string(), &error);
  ASSERT_TRUE(log) << error;
  log->writeAt("first", when);
  log->writeAt("second", when + 1);
  log.reset();
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(), "01/02/27 03:04:05: first\n01/02/27 03:04:06: second\n");
}

}  // namespace

}  // namespace qm::component::object
