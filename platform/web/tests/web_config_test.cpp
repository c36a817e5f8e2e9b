// The web host's configuration file: what it holds, the faults it refuses, and the atomic write.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/base/testing/replace_steps.h"
#include "platform/web/config/web_config.h"
#include "platform/testing/temp_folder.h"

namespace qm::webconfig {
namespace {

constexpr const char* kTwoSites = R"(# sites of the demo
[site 1]
comment = Default Web Site
address = 127.0.0.1
port = 8080
root = /srv/www
folder /vrws/ = /srv/vrws
folder /a/b = /srv/b
extensions /vrws = QuelmarVRWS.dll, other.dll
extensions / = root.dll

[site 2]
comment = Second
port = 0
root = /srv/two
)";

TEST(WebConfig, ReadsSitesFoldersAndTheirLibraries) {
  std::string error;
  std::optional<WebConfig> config = ParseWebConfig(kTwoSites, error);
  ASSERT_TRUE(config) << error;
  ASSERT_EQ(config->sites.size(), 2u);
  const WebSite& one = config->sites[0];
  EXPECT_EQ(one.name, "1");
  EXPECT_EQ(one.comment, "Default Web Site");
  EXPECT_EQ(one.port, 8080);
  ASSERT_EQ(one.folders.size(), 3u);
  EXPECT_EQ(one.folders[0].urlPath, "/");
  EXPECT_EQ(one.folders[0].directory, "/srv/www");
  EXPECT_EQ(one.folders[0].extensions, std::vector<std::string>{"root.dll"});
  EXPECT_EQ(one.folders[1].urlPath, "/vrws");  // the final "/" goes
  EXPECT_EQ(one.folders[1].extensions, (std::vector<std::string>{"QuelmarVRWS.dll", "other.dll"}));
  EXPECT_EQ(one.FolderFor("/vrws/x.dll")->urlPath, "/vrws");
  EXPECT_EQ(one.FolderFor("/vrwsx/y")->urlPath, "/");  // whole segments only
  EXPECT_EQ(one.FolderFor("/A/B/c")->urlPath, "/a/b");
  EXPECT_EQ(config->sites[1].address, "127.0.0.1");
  EXPECT_EQ(config->sites[1].port, 0);

  // What the writer writes reads back the same.
  std::optional<WebConfig> again = ParseWebConfig(FormatWebConfig(*config), error);
  ASSERT_TRUE(again) << error;
  EXPECT_EQ(FormatWebConfig(*again), FormatWebConfig(*config));
  EXPECT_EQ(again->sites[0].folders[1].extensions.size(), 2u);
}

TEST(WebConfig, RefusesFaultsWithTheirLine) {
  struct Case {
    const char* text;
    const char* error;
  };
  const Case cases[] = {
      {"[site a]\nroot = /x\n[site a]\nroot = /y\n", "line 3: duplicate site name a"},
      {"root = /x\n", "line 1: a setting before the first [site NAME]"},
      {"[site a]\nroot = /x\nport = 70000\n", "line 3: bad port 70000"},
      {"[site a]\nroot = /x\nport = 8o\n", "line 3: bad port 8o"},
      {"[site a]\nroot = /x\nfolder /a/../b = /y\n", "line 3: bad folder path /a/../b"},
      {"[site a]\nroot = /x\nfolder a = /y\n", "line 3: bad folder path a"},
      {"[site a]\nroot = /x\nextensions /v = a.dll\n", "line 3: extensions for a folder not declared: /v"},
      {"[site a]\nroot = /x\nextensions / = ../a.dll\n", "line 3: bad library name ../a.dll"},
      {"[site a]\nroot = /x\nfolder /v = /y\nfolder /v/ = /z\n", "line 4: folder /v given twice"},
      {"[site a]\ncomment = x\n", "site a has no root"},
      {"[site a]\nroot = /x\nlisten = 1\n", "line 3: unknown setting listen"},
      {"[site a]\nroot /x\n", "line 2: expected NAME = VALUE"},
      {"[sites a]\n", "line 1: expected [site NAME]"},
  };
  for (const Case& c : cases) {
    std::string error;
    EXPECT_FALSE(ParseWebConfig(c.text, error)) << c.text;
    EXPECT_EQ(error, c.error) << c.text;
  }
}

TEST(WebConfig, SaveReplacesTheFileWholeAndKeepsItsMode) {
  ::qm::testing::TempFolder folder("webconfig");
  const std::string& dir = folder.path();
  const std::filesystem::path file = std::filesystem::path(dir) / "sites.conf";
  std::ofstream(file) << "old";
  ASSERT_EQ(::chmod(file.c_str(), 0640), 0);
  std::string error;
  WebConfig config = *ParseWebConfig(kTwoSites, error);
  ASSERT_EQ(SaveWebConfig(file, config), 0);
  std::optional<WebConfig> read = LoadWebConfig(file, error);
  ASSERT_TRUE(read) << error;
  EXPECT_EQ(FormatWebConfig(*read), FormatWebConfig(config));
  struct stat info {};
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0640u);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), std::filesystem::directory_iterator()), 1);
  EXPECT_EQ(RunningHostPid(file), 0);
  EXPECT_FALSE(SignalReload(file));
}

// A save (the editor deploying the service, say) keeps the administrator's comment lines, each in
// front of the line it stood in front of, also when that line's value changed; a comment whose line
// is gone is kept at the end.
TEST(WebConfig, SaveKeepsTheCommentLines) {
  ::qm::testing::TempFolder folder("webconfig");
  const std::filesystem::path file = std::filesystem::path(folder.path()) / "sites.conf";
  std::ofstream(file) << "# sites of this machine\n"
                         "[site 1]\n"
                         "  # the port the firewall opens\n"
                         "port = 8080\n"
                         "root = /srv/www\n"
                         "# reports, moved in May\n"
                         "folder /vrws = /srv/vrws\n"
                         "# the old folder\n"
                         "folder /old = /srv/old\n"
                         "\n"
                         "# the second site\n"
                         "[site 2]\n"
                         "root = /srv/two\n"
                         "# last words\n";
  std::string error;
  std::optional<WebConfig> config = LoadWebConfig(file, error);
  ASSERT_TRUE(config) << error;
  WebSite& one = *config->Site("1");
  one.Folder("/vrws")->directory = "/srv/reports";
  one.Folder("/vrws")->extensions = {"QuelmarVRWS.dll"};
  std::erase_if(one.folders, [](const WebFolder& f) { return f.urlPath == "/old"; });
  ASSERT_EQ(SaveWebConfig(file, *config), 0);
  std::ifstream in(file);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto before = [&](const std::string& comment, const std::string& line) {
    const std::size_t at = text.find(comment + "\n");
    return at != std::string::npos && text.compare(at + comment.size() + 1, line.size(), line) == 0;
  };
  EXPECT_TRUE(before("# sites of this machine", "[site 1]")) << text;
  EXPECT_TRUE(before("# the port the firewall opens", "port = 8080")) << text;
  EXPECT_TRUE(before("# reports, moved in May", "folder /vrws = /srv/reports")) << text;
  EXPECT_TRUE(before("# the second site", "[site 2]")) << text;
  EXPECT_NE(text.find("# the old folder"), std::string::npos) << text;
  EXPECT_NE(text.find("# last words"), std::string::npos) << text;
  std::optional<WebConfig> read = LoadWebConfig(file, error);
  ASSERT_TRUE(read) << error;
  EXPECT_EQ(FormatWebConfig(*read), FormatWebConfig(*config)) << "the settings are the ones saved";
}

// The host rewrites its file at every reload while an editor may be reading it to learn whether a
// host runs and on which port: a reader never finds it empty or half written, and no temporary file
// stays behind.
TEST(WebConfig, ReadersOfTheHostFileNeverFindItHalfWritten) {
  ::qm::testing::TempFolder folder("webconfig");
  const std::filesystem::path file = folder.file("sites.conf");
  const int pid = static_cast<int>(::getpid());
  ASSERT_EQ(WriteHostFile(file, pid, {{"1", 8080}, {"2", 9000}}), 0);
  std::atomic<bool> written{false};
  std::atomic<int> failedWrites{0};
  std::thread writer([&] {
    for (int i = 0; i < 2000; ++i)
      if (WriteHostFile(file, pid, {{"1", 8080}, {"2", static_cast<std::uint16_t>(9000 + i % 2)}}) != 0) ++failedWrites;
    written = true;
  });
  int reads = 0, noHost = 0, noPort = 0;
  while (!written.load()) {
    ++reads;
    if (RunningHostPid(file) != pid) ++noHost;
    const std::uint16_t port = RunningSitePort(file, "2");
    if (port != 9000 && port != 9001) ++noPort;
  }
  writer.join();
  EXPECT_EQ(failedWrites.load(), 0);
  EXPECT_EQ(noHost, 0) << "of " << reads << " reads";
  EXPECT_EQ(noPort, 0) << "of " << reads << " reads";
  EXPECT_EQ(RunningSitePort(file, "1"), 8080);
  struct stat info {};
  ASSERT_EQ(::stat(PidFileFor(file).c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0644u);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()), std::filesystem::directory_iterator()),
            1);
}

// A host killed without removing its file leaves its process id behind, and the system may give that
// id to another process later: that process is no host, and is sent no reload signal (which would end
// most programs). A file without the start time, as an older host wrote it, still names its host.
TEST(WebConfig, AProcessThatWasGivenAStaleHostsIdIsNoHost) {
  ::qm::testing::TempFolder folder("webconfig");
  const std::filesystem::path file = folder.file("sites.conf");
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::pause();  // a SIGHUP would end it
    ::_exit(0);
  }
  ASSERT_EQ(WriteHostFile(file, child, {{"1", 8080}}), 0);
  EXPECT_EQ(RunningHostPid(file), child) << "the host that wrote the file";
  EXPECT_EQ(RunningSitePort(file, "1"), 8080);
  std::string first;
  std::getline(std::ifstream(PidFileFor(file)), first);
  const std::size_t blank = first.find(' ');
  ASSERT_NE(blank, std::string::npos) << first;
  const unsigned long long started = std::stoull(first.substr(blank + 1));
  // The same id with another start time: another process than the one that wrote the file.
  std::ofstream(PidFileFor(file), std::ios::trunc) << child << " " << started + 1 << "\nport 8080 1\n";
  EXPECT_EQ(RunningHostPid(file), 0);
  EXPECT_EQ(RunningSitePort(file, "1"), 0);
  EXPECT_FALSE(SignalReload(file));
  int status = 0;
  EXPECT_EQ(::waitpid(child, &status, WNOHANG), 0) << "the other process was sent the signal";
  std::ofstream(PidFileFor(file), std::ios::trunc) << child << "\nport 8080 1\n";
  EXPECT_EQ(RunningHostPid(file), child);
  ::kill(child, SIGKILL);
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_EQ(RunningHostPid(file), 0) << "an id no process has";
}

// A folder that may not be written: the error, and the file as it was.
TEST(WebConfig, SaveIntoAFolderThatMayNotBeWrittenLeavesTheFile) {
  if (::geteuid() == 0) GTEST_SKIP() << "root writes into any folder";
  ::qm::testing::TempFolder folder("webconfig");
  const std::string& dir = folder.path();
  const std::filesystem::path file = std::filesystem::path(dir) / "sites.conf";
  std::string error;
  WebConfig config = *ParseWebConfig(kTwoSites, error);
  ASSERT_EQ(SaveWebConfig(file, config), 0);
  ASSERT_EQ(::chmod(dir.c_str(), 0500), 0);
  config.sites[0].comment = "changed";
  EXPECT_EQ(SaveWebConfig(file, config), EACCES);
  ASSERT_EQ(::chmod(dir.c_str(), 0700), 0);
  EXPECT_EQ(LoadWebConfig(file, error)->sites[0].comment, "Default Web Site");
}

// A save killed at any step leaves the old file or the new one, each whole (the sites' first comment
// tells which), and the next save works.
TEST(WebConfig, ASaveKilledAtAnyStepLeavesTheOldOrTheNewFile) {
  ::qm::testing::TempFolder folder("webconfig");
  const std::filesystem::path file = folder.file("sites.conf");
  std::string error;
  WebConfig config = *ParseWebConfig(kTwoSites, error);
  qm::testing::ExpectOldOrNewAfterEveryStep(
      [&](const std::string& comment) {
        config.sites[0].comment = comment;
        (void)SaveWebConfig(file, config);
      },
      [&] {
        std::ifstream in(file);
        std::ostringstream text;
        text << in.rdbuf();
        std::optional<WebConfig> read = ParseWebConfig(text.str(), error);
        if (!read || read->sites.empty() || FormatWebConfig(*read) != text.str())
          return "not a whole file: " + text.str();
        return read->sites[0].comment;
      },
      "Default Web Site", "The site renamed");
}

}  // namespace
}  // namespace qm::webconfig
