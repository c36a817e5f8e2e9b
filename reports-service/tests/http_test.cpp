// The reports service inside the real web host (qmweb) over HTTP on loopback: the answer to each
// hit type with its headers and Content-Length, the path rule, the debug page, and the rows that
// reach the database by the time the host has stopped.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <thread>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "platform/base/testing/sanitizers.h"
#include "platform/db/db.h"
#include "platform/registry/registry.h"
#include "platform/testing/temp_folder.h"
#include "platform/testing/wait_for.h"
#include "platform/web/tests/qmweb_process.h"
#include "reports-service/gif_image.h"

namespace qm::reports {
namespace {

namespace fs = std::filesystem;
using qm::registry::Hive;
using qm::testing::WaitFor;

struct HttpAnswer {
  int status = 0;
  std::string head;
  std::string body;
  std::string Header(const std::string& name) const {
    std::string lower = head;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string key = "\r\n" + name + ": ";
    for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::size_t at = lower.find(key);
    if (at == std::string::npos) return "";
    std::size_t start = at + key.size();
    return head.substr(start, head.find("\r\n", start) - start);
  }
};

HttpAnswer Get(int port, const std::string& target) {
  HttpAnswer answer;
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return answer;
  }
  std::string request = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
  ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string raw;
  char buffer[4096];
  for (;;) {
    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    raw.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  std::size_t split = raw.find("\r\n\r\n");
  if (split == std::string::npos) return answer;
  answer.head = raw.substr(0, split + 2);
  answer.body = raw.substr(split + 4);
  answer.status = std::atoi(raw.c_str() + raw.find(' ') + 1);
  return answer;
}

// A loopback port free a moment ago.
int FreePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof addr;
  int port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length) == 0)
    port = ntohs(addr.sin_port);
  ::close(fd);
  return port;
}

class HttpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!host_.Built()) GTEST_SKIP() << "qmweb is not built in " << host_.program().parent_path();
    temp_.emplace("qm_vrws_http");
    dir_ = temp_->path();
    fs::create_directories(dir_ / "root");
    fs::create_directories(dir_ / "install");
    ::setenv("QM_REGISTRY_ROOT", (dir_ / "registry").c_str(), 1);
    const char* options = "SOFTWARE\\Quelmar\\Browser Editor\\1.0\\Options";
    qm::registry::writeString(Hive::LocalMachine, "SOFTWARE\\Quelmar\\Browser Editor\\1.0", "basedir",
                              (dir_ / "install").string());
    qm::registry::writeDword(Hive::LocalMachine, options, "vrwsProviderType", 1);
    qm::registry::writeString(Hive::LocalMachine, options, "vrwsMDBPath", "reports/VNReports.mdb");
    StartHost();
  }

  void TearDown() override {
    StopHost();
    temp_.reset();
  }

  // Starts qmweb with the service; `flags` are added to its command line.
  void StartHost(const std::vector<std::string>& flags = {}) {
    host_.Start((dir_ / "root").string(), flags);
    port_ = host_.port();
  }

  // SIGTERM: the host calls TerminateExtension, which finishes the queued hits first.
  void StopHost() { host_.Stop(); }

  std::vector<qm::db::Row> Query(const std::string& sql) {
    return QueryAt(dir_ / "install" / "reports" / "VNReports.db", sql);
  }
  std::vector<qm::db::Row> QueryAt(const fs::path& file, const std::string& sql) {
    qm::db::ErrorList errors;
    auto c = qm::db::openConnection("Provider=SQLite;Data Source=" + file.string(), errors);
    std::vector<qm::db::Row> rows;
    EXPECT_TRUE(c) << errors.text();
    if (c) {
      EXPECT_TRUE(c->query(sql, {}, rows)) << c->errors().text();
    }
    return rows;
  }

  std::unique_ptr<qm::db::Connection> Open(const fs::path& file) {
    qm::db::ErrorList errors;
    auto c = qm::db::openConnection("Provider=SQLite;Data Source=" + file.string(), errors);
    EXPECT_TRUE(c) << errors.text();
    return c;
  }

  // The host's log of today, as text.
  std::string LogText() const {
    std::string text;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir_ / "install" / "logs", ec)) {
      if (e.path().extension() != ".log") continue;
      std::ifstream in(e.path());
      text.append((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    return text;
  }

  qm::http::testing::QmwebProcess host_;
  std::optional<qm::testing::TempFolder> temp_;
  fs::path dir_;
  int port_ = 0;
};

TEST_F(HttpTest, EveryHitIsAnsweredWithTheImageAndContentLength) {
  const std::string gif(kTransparentGif.begin(), kTransparentGif.end());
  struct Case {
    const char* target;
  } cases[] = {
      {"/quelmarVRWS.dll?brow=IE&v=7.0"},
      {"/stats/QUELMARvrws.DLL?hittype=load&latency=12"},
      {"/a/b/quelmarvrws.dll?es=boom&el=3"},
      {"/quelmarVRWS.dll"},
      {"/quelmarVRWS.dll?tes=1"},
  };
  for (const Case& c : cases) {
    HttpAnswer a = Get(port_, c.target);
    EXPECT_EQ(a.status, 200) << c.target;
    EXPECT_EQ(a.Header("Content-Type"), "image/gif") << c.target;
    EXPECT_EQ(a.Header("Content-Length"), "58") << c.target;
    EXPECT_EQ(a.Header("Expires"), "Sat, 6 May 1995 12:00:00 GMT") << c.target;
    EXPECT_EQ(a.Header("Cache-Control"), "no-store,no-cache,must-revalidate,post-check=0,pre-check=0");
    EXPECT_EQ(a.Header("Pragma"), "no-cache");
    EXPECT_EQ(a.body, gif) << c.target;
  }
}

TEST_F(HttpTest, PagesAnswerTheLocalMachine) {
  HttpAnswer debug = Get(port_, "/quelmarVRWS.dll?debug");
  EXPECT_EQ(debug.Header("Content-Type"), "text/html");
  EXPECT_EQ(debug.Header("Content-Length"), std::to_string(debug.body.size()));
  EXPECT_NE(debug.body.find("<p><b>For vnstats:</b></p>Request: 0<br>"), std::string::npos) << debug.body;
  Get(port_, "/quelmarVRWS.dll?brow=Counted");
  HttpAnswer again = Get(port_, "/quelmarVRWS.dll?DEBUG");
  EXPECT_NE(again.body.find("<p><b>For vnstats:</b></p>Request: 1<br>Post: 1<br>"), std::string::npos) << again.body;
  HttpAnswer status = Get(port_, "/quelmarVRWS.dll?test");
  EXPECT_NE(status.body.find("Testing database connection ...: Passed"), std::string::npos) << status.body;
}

// A stop does not wait for hits still in the journal: what is not stored by then is stored after the
// next start.
TEST_F(HttpTest, HitsReachTheDatabaseInOrderAcrossAStop) {
  const int kHits = 200;
  for (int i = 0; i < kHits; ++i) {
    HttpAnswer a = Get(port_, "/quelmarVRWS.dll?brow=Http&u=" + std::to_string(i) + "&vnsw=" + std::to_string(i));
    ASSERT_EQ(a.status, 200);
  }
  Get(port_, "/quelmarVRWS.dll?latency=5&hittype=load&u=p");
  Get(port_, "/quelmarVRWS.dll?es=bad&u=e");
  StopHost();
  StartHost();
  ASSERT_TRUE(WaitFor([&] { return Query("SELECT count(*) FROM BROWERR")[0][0] == qm::db::Value(std::int64_t{1}); }));
  auto rows = Query("SELECT u, vnsw FROM VNS WHERE brow='Http' ORDER BY rowid");
  ASSERT_EQ(rows.size(), static_cast<std::size_t>(kHits));
  for (int i = 0; i < kHits; ++i) {
    EXPECT_EQ(rows[static_cast<std::size_t>(i)], (qm::db::Row{std::to_string(i), static_cast<std::int64_t>(i)}));
  }
  EXPECT_EQ(Query("SELECT u FROM PLT")[0][0], qm::db::Value("p"));
  EXPECT_EQ(Query("SELECT u FROM BROWERR")[0][0], qm::db::Value("e"));
}

// A slowloris client holding 5,000 connections whose request heads never end (spread over ten
// addresses so that the per-address cap does not refuse them) does not stop another client's
// beacons: each is answered with the image while the slow connections are held, and each becomes
// a row. The header time-out, set from the command line, then ends every slow connection. Each slow
// connection's time-out runs from its own connect, so the time taken to open them counts too: in a
// loaded whole run under a sanitizer the host had ended 2,725 of 5,000 before the beacons were done.
// There the client opens 1,500 (still far more than the host's threads) and the time-out is a minute.
TEST_F(HttpTest, SlowlorisConnectionsDoNotStopAnotherClientsBeaconsFromBeingStored) {
  const int headerTimeout = qm::testing::kSanitized ? 60 : 20;
  const std::size_t slowClients = qm::testing::kSanitized ? 1500 : 5000;
  StopHost();
  StartHost({"--header-timeout", std::to_string(headerTimeout), "--connections-per-address", "600"});
  rlimit limit{};
  getrlimit(RLIMIT_NOFILE, &limit);
  limit.rlim_cur = limit.rlim_max;
  setrlimit(RLIMIT_NOFILE, &limit);
  const std::size_t wanted = std::min<std::size_t>(slowClients, limit.rlim_cur > 400 ? limit.rlim_cur - 300 : 100);
  if (wanted < slowClients)
    std::cerr << "only " << wanted << " slow connections: the file limit is " << limit.rlim_cur << "\n";
  const auto started = std::chrono::steady_clock::now();
  std::vector<int> slow;
  for (std::size_t i = 0; i < wanted; ++i) {
    std::string source = "127.0.0." + std::to_string(2 + i % 10);
    int fd = qm::http::testing::connectFrom(source.c_str(), static_cast<std::uint16_t>(port_));
    if (fd < 0) break;
    const char head[] = "GET /quelmarVRWS.dll?brow=Slow HTTP/1.1\r\nHost: x\r\nX-Slow: ";
    ::send(fd, head, sizeof head - 1, MSG_NOSIGNAL);
    slow.push_back(fd);
  }
  ASSERT_EQ(slow.size(), wanted) << "the slow client opened its connections";

  const int kBeacons = 200;
  const std::string gif(kTransparentGif.begin(), kTransparentGif.end());
  for (int i = 0; i < kBeacons; ++i) {
    HttpAnswer a = Get(port_, "/quelmarVRWS.dll?brow=Beacon&u=" + std::to_string(i));
    ASSERT_EQ(a.status, 200) << "beacon " << i;
    ASSERT_EQ(a.body, gif) << "beacon " << i;
  }
  // The beacons were answered while the slow connections were still held: none has reached the
  // header time-out yet, and the host has not ended them.
  ASSERT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(headerTimeout))
      << "opening the slow connections and sending the beacons took longer than the header time-out, so the "
         "first slow connections were no longer held";
  std::size_t heldOpen = 0;
  for (int fd : slow)
    if (!qm::http::testing::endedByServer(fd, 0)) ++heldOpen;
  EXPECT_EQ(heldOpen, slow.size()) << "the host held every slow connection while it answered the beacons";

  // The header time-out ends each slow connection.
  std::size_t ended = 0;
  for (int fd : slow) {
    if (qm::http::testing::endedByServer(fd, (headerTimeout + 20) * 1000)) ++ended;
    ::close(fd);
  }
  EXPECT_EQ(ended, slow.size());

  StopHost();
  auto rows = Query("SELECT u FROM VNS WHERE brow='Beacon' ORDER BY rowid");
  ASSERT_EQ(rows.size(), static_cast<std::size_t>(kBeacons)) << "every answered beacon is a row";
  for (int i = 0; i < kBeacons; ++i) EXPECT_EQ(rows[static_cast<std::size_t>(i)][0], qm::db::Value(std::to_string(i)));
  EXPECT_TRUE(Query("SELECT u FROM VNS WHERE brow='Slow'").empty()) << "no slow request was ever complete";
}

// Reads one answer of a keep-alive connection: true when it was a whole 200 answer with its body.
bool ReadWholeAnswer(int fd, std::string& pending) {
  char buffer[4096];
  for (;;) {
    std::size_t split = pending.find("\r\n\r\n");
    if (split != std::string::npos) {
      std::string head = pending.substr(0, split);
      std::size_t at = head.find("Content-Length: ");
      if (at == std::string::npos) return false;
      std::size_t length = std::strtoul(head.c_str() + at + 16, nullptr, 10);
      if (pending.size() >= split + 4 + length) {
        bool ok = head.starts_with("HTTP/1.1 200 ");
        pending.erase(0, split + 4 + length);
        return ok;
      }
    }
    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) return false;
    pending.append(buffer, static_cast<std::size_t>(n));
  }
}

// Clients that send hits as fast as the host answers them, each hit with an id of its own (brow and u
// as given), over keep-alive connections that are opened again when the host ends one. The ids of the
// hits answered with 200 are kept: every one of them must become a row.
class HitLoad {
 public:
  HitLoad(std::function<int()> port, std::string target, std::string brow, int clients = 4)
      : port_(std::move(port)), target_(std::move(target)), brow_(std::move(brow)) {
    for (int c = 0; c < clients; ++c) threads_.emplace_back([this] { Run(); });
  }
  ~HitLoad() { Finish(); }
  HitLoad(const HitLoad&) = delete;
  HitLoad& operator=(const HitLoad&) = delete;

  // Ends the clients; the answered ids, sorted.
  const std::vector<int>& Finish() {
    sending_.store(false);
    for (std::thread& t : threads_)
      if (t.joinable()) t.join();
    std::sort(answered_.begin(), answered_.end());
    return answered_;
  }
  std::size_t AnsweredSoFar() const { return count_.load(); }
  // The id the next hit sent gets: every hit sent from here on has this one or a greater one.
  int NextId() const { return next_.load(); }

 private:
  void Run() {
    std::vector<int> mine;
    while (sending_.load()) {
      int fd = qm::http::testing::connectFrom("127.0.0.1", static_cast<std::uint16_t>(port_()));
      if (fd < 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        continue;
      }
      timeval limit{10, 0};
      ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
      std::string pending;
      while (sending_.load()) {
        const int id = next_.fetch_add(1);
        std::string request =
            "GET " + target_ + "?brow=" + brow_ + "&u=" + std::to_string(id) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
        if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) break;
        if (!ReadWholeAnswer(fd, pending)) break;
        mine.push_back(id);
        count_.fetch_add(1);
      }
      ::close(fd);
    }
    std::lock_guard guard(lock_);
    answered_.insert(answered_.end(), mine.begin(), mine.end());
  }

  std::function<int()> port_;
  std::string target_, brow_;
  std::atomic<bool> sending_{true};
  std::atomic<int> next_{0};
  std::atomic<std::size_t> count_{0};
  std::mutex lock_;
  std::vector<int> answered_;
  std::vector<std::thread> threads_;
};

// How the answered ids stand in the rows (id, count) read back from a store.
struct Tally {
  std::size_t answered = 0, missing = 0, doubled = 0;
  std::string Text() const {
    return std::to_string(missing) + " missing and " + std::to_string(doubled) + " doubled of " +
           std::to_string(answered) + " answered";
  }
};

Tally Count(const std::vector<int>& answered, const std::vector<qm::db::Row>& rows) {
  std::map<std::string, std::int64_t> stored;
  for (const qm::db::Row& r : rows) {
    const qm::db::Value& n = r.at(1);
    stored[std::get<std::string>(r.at(0))] =
        std::holds_alternative<std::int64_t>(n) ? std::get<std::int64_t>(n) : std::stoll(std::get<std::string>(n));
  }
  Tally t;
  t.answered = answered.size();
  for (int id : answered)
    if (!stored.contains(std::to_string(id))) ++t.missing;
  for (const auto& [id, count] : stored) t.doubled += count > 1 ? 1 : 0;
  return t;
}

// The host is killed (SIGKILL) three times while clients send hits as fast as it answers them,
// and started again each time. Every hit that was answered is in the database exactly once at the
// end; a hit whose answer never came may be there too, at most once.
TEST_F(HttpTest, EveryAnsweredHitIsStoredExactlyOnceAcrossThreeKillsUnderLoad) {
  std::atomic<int> next{0};
  std::mutex answeredLock;
  std::vector<int> answered;
  for (int round = 0; round < 3; ++round) {
    std::atomic<bool> sending{true};
    std::vector<std::thread> clients;
    for (int c = 0; c < 4; ++c) {
      clients.emplace_back([&] {
        int fd = qm::http::testing::connectFrom("127.0.0.1", static_cast<std::uint16_t>(port_));
        if (fd < 0) return;
        timeval limit{5, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        std::string pending;
        std::vector<int> mine;
        while (sending.load()) {
          int id = next.fetch_add(1);
          std::string request =
              "GET /quelmarVRWS.dll?brow=Kill&u=" + std::to_string(id) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
          if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) break;
          if (!ReadWholeAnswer(fd, pending)) break;
          mine.push_back(id);
        }
        ::close(fd);
        std::lock_guard guard(answeredLock);
        answered.insert(answered.end(), mine.begin(), mine.end());
      });
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    host_.Kill();
    sending.store(false);
    for (std::thread& t : clients) t.join();
    StartHost();
  }
  // What the last kill left in the journal is stored after the start; the count only grows.
  std::sort(answered.begin(), answered.end());
  const std::string newest = std::to_string(answered.empty() ? 0 : answered.back());
  ASSERT_TRUE(WaitFor([&] { return !Query("SELECT u FROM VNS WHERE brow='Kill' AND u='" + newest + "'").empty(); }))
      << "the last answered hit was never stored";
  StopHost();
  std::map<std::string, std::int64_t> stored;
  for (const qm::db::Row& r : Query("SELECT u, count(*) FROM VNS WHERE brow='Kill' GROUP BY u"))
    stored[std::get<std::string>(r.at(0))] = std::get<std::int64_t>(r.at(1));
  ASSERT_GT(answered.size(), 300u) << "the clients got too few answers for the kills to fall under load";
  std::size_t missing = 0;
  for (int id : answered) {
    auto it = stored.find(std::to_string(id));
    if (it == stored.end()) ++missing;
  }
  EXPECT_EQ(missing, 0u) << "of " << answered.size() << " answered hits";
  std::size_t twice = 0;
  for (const auto& [id, count] : stored) twice += count > 1 ? 1 : 0;
  EXPECT_EQ(twice, 0u) << "hits stored more than once";
}

// Each copy of the service keeps a journal of its own: two sites of one configuration, each running
// its own copy from its own folder, and a second host on the same options (as while a restarted host
// overlaps the old one) store every hit at once, none waiting for another copy. A copy that waited for
// another's journal would wait until that copy ended; the bound of a few seconds leaves room for a loaded
// machine's scheduling and the database's own lock.
TEST_F(HttpTest, EveryCopyOfTheServiceStoresItsHitsAtOnce) {
  const fs::path library = host_.program().parent_path() / "libQuelmarVRWS.so";
  int ports[2] = {0, 0};
  for (int& p : ports) p = FreePort();
  std::string config;
  for (int i = 0; i < 2; ++i) {
    const std::string site = i == 0 ? "one" : "two";
    fs::create_directories(dir_ / site / "vrws");
    fs::copy_file(library, dir_ / site / "vrws" / "QuelmarVRWS.dll");
    config += "[site " + site + "]\nport = " + std::to_string(ports[i]) + "\nroot = " + (dir_ / site).string() +
              "\nfolder /vrws = " + (dir_ / site / "vrws").string() + "\nextensions /vrws = QuelmarVRWS.dll\n";
  }
  const fs::path configFile = dir_ / "qmweb.conf";
  {
    std::ofstream out(configFile);
    out << config;
  }
  qm::http::testing::QmwebProcess sites;
  sites.StartConfigured(configFile.string(), (dir_ / "sites.err").string());
  qm::http::testing::QmwebProcess second;
  second.Start((dir_ / "root").string());

  struct Target {
    int port;
    std::string path;
    std::string name;
  } targets[] = {{ports[0], "/vrws/QuelmarVRWS.dll", "site-one"},
                 {ports[1], "/vrws/QuelmarVRWS.dll", "site-two"},
                 {port_, "/quelmarVRWS.dll", "first-host"},
                 {second.port(), "/quelmarVRWS.dll", "second-host"}};
  // Every copy has connected (its debug page answers) before the hits are timed.
  for (const Target& t : targets) ASSERT_EQ(Get(t.port, t.path + "?debug").status, 200) << t.name;
  for (const Target& t : targets) {
    const auto sent = std::chrono::steady_clock::now();
    ASSERT_EQ(Get(t.port, t.path + "?brow=Copies&u=" + t.name).status, 200) << t.name;
    const bool stored =
        WaitFor([&] { return !Query("SELECT u FROM VNS WHERE brow='Copies' AND u='" + t.name + "'").empty(); },
                std::chrono::seconds(30));
    const auto took = std::chrono::steady_clock::now() - sent;
    EXPECT_TRUE(stored) << t.name << ": the hit was never stored";
    EXPECT_LT(took, std::chrono::seconds(5))
        << t.name << ": stored after " << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
  }
  sites.Stop();
  second.Stop();
  EXPECT_EQ(Query("SELECT count(*) FROM VNS WHERE brow='Copies'")[0][0], qm::db::Value(std::int64_t{4}));
}

// A qmweb whose /vrws folder moves among copies of the service (folders of `names` under `dir`): PointAt
// rewrites its configuration, and a SIGHUP makes it reload; Reloads counts the reloads its log told.
struct MovingService {
  MovingService(const fs::path& dir, const fs::path& library, std::initializer_list<const char*> names)
      : port(FreePort()), site(dir / "site"), configFile(dir / "moves.conf"), errors(dir / "moves.err") {
    for (const char* name : names) {
      folders.push_back(dir / name);
      fs::create_directories(folders.back());
      fs::copy_file(library, folders.back() / "QuelmarVRWS.dll");
    }
    fs::create_directories(site);
    PointAt(folders.front());
    host.StartConfigured(configFile.string(), errors.string());
  }
  void PointAt(const fs::path& folder) const {
    std::ofstream out(configFile, std::ios::trunc);
    out << "[site moves]\nport = " << port << "\nroot = " << site.string() << "\nfolder /vrws = " << folder.string()
        << "\nextensions /vrws = QuelmarVRWS.dll\n";
  }
  std::size_t Reloads() const {
    std::ifstream in(errors);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::size_t n = 0;
    for (std::size_t at = text.find("reloaded "); at != std::string::npos; at = text.find("reloaded ", at + 1)) ++n;
    return n;
  }

  const int port;
  const fs::path site, configFile, errors;
  std::vector<fs::path> folders;
  qm::http::testing::QmwebProcess host;
};

// A reload that moves the service's folder back and forth while clients send hits: each move ends the
// copy of the old folder (its backlog stays in its journal) and starts one in the new folder, which
// also stores what the ended copies left. Twenty moves 0.1 to 1.6 s apart, some back to a folder whose
// copy is still ending; every answered hit is stored within seconds of the load's end, and none twice.
TEST_F(HttpTest, MovesBackAndForthUnderLoadLeaveNoHitUnstored) {
  MovingService service(dir_, host_.program().parent_path() / "libQuelmarVRWS.so", {"move-a", "move-b"});
  const int port = service.port;
  const std::vector<fs::path>& folders = service.folders;
  qm::http::testing::QmwebProcess& moving = service.host;
  ASSERT_EQ(Get(port, "/vrws/QuelmarVRWS.dll?debug").status, 200);
  auto write = [&](const fs::path& folder) { service.PointAt(folder); };
  auto reloads = [&] { return service.Reloads(); };

  HitLoad load([&] { return port; }, "/vrws/QuelmarVRWS.dll", "Move", 8);
  std::mt19937 random(std::random_device{}());
  for (int round = 1; round <= 20; ++round) {
    const std::size_t before = load.AnsweredSoFar();
    ASSERT_TRUE(WaitFor([&] { return load.AnsweredSoFar() > before + 50; })) << "round " << round << ": no answers";
    std::this_thread::sleep_for(std::chrono::milliseconds(100 + random() % 1500));
    write(folders[round % 2]);
    ASSERT_EQ(::kill(moving.pid(), SIGHUP), 0);
    ASSERT_TRUE(WaitFor([&] { return reloads() == static_cast<std::size_t>(round); })) << "round " << round;
  }
  const std::size_t before = load.AnsweredSoFar();
  ASSERT_TRUE(WaitFor([&] { return load.AnsweredSoFar() > before + 50; }));
  const std::vector<int>& answered = load.Finish();
  const auto loadEnded = std::chrono::steady_clock::now();
  const std::string sql = "SELECT u, count(*) FROM VNS WHERE brow='Move' GROUP BY u";
  const bool allStored = WaitFor([&] { return Count(answered, Query(sql)).missing == 0; }, std::chrono::seconds(30),
                                 std::chrono::milliseconds(200));
  const auto took = std::chrono::steady_clock::now() - loadEnded;
  EXPECT_TRUE(allStored) << Count(answered, Query(sql)).Text() << " 30 s after the load";
  EXPECT_LT(took, std::chrono::seconds(15))
      << "stored " << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms after the load";
  moving.Stop();
  const Tally t = Count(answered, Query(sql));
  EXPECT_EQ(t.missing + t.doubled, 0u) << t.Text();
  EXPECT_GT(t.answered, 1000u) << "too few hits for the moves to fall under load";
}

// The moves of a reload while the database takes no rows, so that every copy that ends leaves a
// backlog in its journal and every copy that starts has to wait for the database: four moves 1.2 to
// 2.5 s apart through four folders, the fourth back to the first, then four quick moves back and
// forth, each back to a folder whose copy is still ending (a stop waits two seconds for the database
// before it gives up). Once the database takes rows again, every answered hit is stored within
// seconds, once; the bound of 45 s leaves room for a loaded machine (a copy that never takes the
// journals of the copies that ended leaves their hits for the next start, past any bound).
TEST_F(HttpTest, MovesWithBacklogsBackToTheFirstFolderLeaveNoHitUnstored) {
  MovingService service(dir_, host_.program().parent_path() / "libQuelmarVRWS.so",
                        {"move-a", "move-b", "move-c", "move-d"});
  const int port = service.port;
  const std::vector<fs::path>& folders = service.folders;
  qm::http::testing::QmwebProcess& moving = service.host;
  ASSERT_EQ(Get(port, "/vrws/QuelmarVRWS.dll?debug").status, 200);
  auto write = [&](const fs::path& folder) { service.PointAt(folder); };
  auto reloads = [&] { return service.Reloads(); };
  struct Move {
    int folder;
    int pauseFrom, pauseSpread;  // ms before the move
  } moves[] = {{1, 1200, 1300}, {2, 1200, 1300}, {3, 1200, 1300}, {0, 1200, 1300},
               {1, 100, 400},   {0, 100, 400},   {1, 100, 400},   {0, 100, 400}};

  HitLoad load([&] { return port; }, "/vrws/QuelmarVRWS.dll", "Backlog", 4);
  std::mt19937 random(std::random_device{}());
  std::unique_ptr<qm::db::Connection> lock;
  std::size_t round = 0;
  for (const Move& move : moves) {
    ++round;
    const std::size_t before = load.AnsweredSoFar();
    ASSERT_TRUE(WaitFor([&] { return load.AnsweredSoFar() > before + 50; })) << "round " << round << ": no answers";
    if (!lock) {
      // As a long transaction of someone else would: the copies journal the hits and store none.
      lock = Open(dir_ / "install" / "reports" / "VNReports.db");
      ASSERT_TRUE(lock && lock->execute("BEGIN EXCLUSIVE")) << (lock ? lock->errors().text() : "");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(move.pauseFrom + random() % move.pauseSpread));
    write(folders[move.folder]);
    ASSERT_EQ(::kill(moving.pid(), SIGHUP), 0);
    ASSERT_TRUE(WaitFor([&] { return reloads() == round; })) << "round " << round;
  }
  ASSERT_TRUE(lock->execute("ROLLBACK"));
  lock.reset();
  const std::size_t before = load.AnsweredSoFar();
  ASSERT_TRUE(WaitFor([&] { return load.AnsweredSoFar() > before + 50; }));
  const std::vector<int>& answered = load.Finish();
  const std::string sql = "SELECT u, count(*) FROM VNS WHERE brow='Backlog' GROUP BY u";
  const bool allStored = WaitFor([&] { return Count(answered, Query(sql)).missing == 0; }, std::chrono::seconds(45),
                                 std::chrono::milliseconds(200));
  EXPECT_TRUE(allStored) << Count(answered, Query(sql)).Text() << " 45 s after the load\n" << LogText();
  moving.Stop();
  const Tally t = Count(answered, Query(sql));
  EXPECT_EQ(t.missing + t.doubled, 0u) << t.Text();
  EXPECT_GT(t.answered, 1000u) << "too few hits for the moves to fall under load";
}

// Hits answered while the database takes no rows stay in the journal over a stop; the options then
// change before the next start. The next start stores every one of them, once: the database file
// moved and the options naming its new place (the journal's folder is bound to the database, not
// to its path), a journal folder set for the first time (the log folder, used until then, is looked
// at too), and a journal folder changed (the folder used before is looked at too).
TEST_F(HttpTest, AChangeOfOptionsBetweenAStopAndAStartStrandsNoHit) {
  const char* options = "SOFTWARE\\Quelmar\\Browser Editor\\1.0\\Options";
  fs::path database = dir_ / "install" / "reports" / "VNReports.db";
  struct Case {
    const char* name;
    std::function<void()> change;
  } cases[] = {
      {"Moved",
       [&] {
         const fs::path to = dir_ / "moved";
         fs::create_directories(to);
         for (const char* suffix : {"", "-wal", "-shm"}) {
           std::error_code ec;
           fs::rename(database.string() + suffix, (to / "VNReports.db").string() + suffix, ec);
         }
         qm::registry::writeString(Hive::LocalMachine, options, "vrwsMDBPath", (to / "VNReports.mdb").string());
         database = to / "VNReports.db";
       }},
      {"FolderSet",
       [&] { qm::registry::writeString(Hive::LocalMachine, options, "vrwsSpoolPath", (dir_ / "spool-a").string()); }},
      {"FolderChanged",
       [&] { qm::registry::writeString(Hive::LocalMachine, options, "vrwsSpoolPath", (dir_ / "spool-b").string()); }},
  };
  int next = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NE(Get(port_, "/quelmarVRWS.dll?test").body.find("Passed"), std::string::npos);
    // The database is locked (as by a long transaction of someone else) while the hits come.
    std::unique_ptr<qm::db::Connection> lock = Open(database);
    ASSERT_TRUE(lock && lock->execute("BEGIN EXCLUSIVE")) << (lock ? lock->errors().text() : "");
    std::vector<int> answered;
    for (int i = 0; i < 300; ++i, ++next) {
      ASSERT_EQ(Get(port_, "/quelmarVRWS.dll?brow=" + std::string(c.name) + "&u=" + std::to_string(next)).status, 200);
      answered.push_back(next);
    }
    StopHost();
    ASSERT_TRUE(lock->execute("ROLLBACK"));
    lock.reset();
    const std::string sql = std::string("SELECT u, count(*) FROM VNS WHERE brow='") + c.name + "' GROUP BY u";
    ASSERT_EQ(Count(answered, QueryAt(database, sql)).missing, answered.size()) << "the stop left a backlog";

    c.change();
    StartHost();
    const bool stored = WaitFor([&] { return Count(answered, QueryAt(database, sql)).missing == 0; },
                                std::chrono::seconds(30), std::chrono::milliseconds(100));
    EXPECT_TRUE(stored) << Count(answered, QueryAt(database, sql)).Text() << "\n" << LogText();
    StopHost();
    const Tally t = Count(answered, QueryAt(database, sql));
    EXPECT_EQ(t.missing + t.doubled, 0u) << t.Text();
    StartHost();
  }
}

// rm -rf of a folder the service writes into: a file it makes while the removal runs leaves the folder
// not empty, and the removal goes again, as a user's would. Answers what the last removal took, 0 when
// none succeeded (a failed one answers -1, which must not pass for a count).
std::uintmax_t RemoveWhileWritten(const fs::path& folder) {
  std::uintmax_t removed = 0;
  const bool done = WaitFor([&] {
    std::error_code error;
    removed = fs::remove_all(folder, error);
    return !error;
  });
  return done ? removed : 0;
}

// The journal's folder removed (rm -rf) while clients send hits, once while the database takes rows
// and once while it is locked, then a stop with a backlog: the journal makes its folder again, with
// the records not yet stored, and goes on. Every answered hit is stored, once, after the next start.
TEST_F(HttpTest, AJournalFolderRemovedUnderLoadIsMadeAgainAndLosesNoHit) {
  const fs::path spool = dir_ / "spool";
  StopHost();
  qm::registry::writeString(Hive::LocalMachine, "SOFTWARE\\Quelmar\\Browser Editor\\1.0\\Options", "vrwsSpoolPath",
                            spool.string());
  StartHost();
  ASSERT_NE(Get(port_, "/quelmarVRWS.dll?test").body.find("Passed"), std::string::npos);
  const fs::path database = dir_ / "install" / "reports" / "VNReports.db";
  HitLoad load([&] { return port_; }, "/quelmarVRWS.dll", "Removed");
  auto more = [&](std::size_t n) {
    const std::size_t before = load.AnsweredSoFar();
    return WaitFor([&] { return load.AnsweredSoFar() >= before + n; });
  };
  ASSERT_TRUE(more(1000));
  ASSERT_GT(RemoveWhileWritten(spool), 0u);
  ASSERT_TRUE(more(2000));
  std::unique_ptr<qm::db::Connection> lock = Open(database);
  ASSERT_TRUE(lock && lock->execute("BEGIN EXCLUSIVE")) << (lock ? lock->errors().text() : "");
  ASSERT_TRUE(more(1000));
  ASSERT_TRUE(WaitFor([&] { return fs::exists(spool); })) << "the folder is made again";
  ASSERT_GT(RemoveWhileWritten(spool), 0u);
  ASSERT_TRUE(more(1000));
  const std::vector<int>& answered = load.Finish();
  StopHost();
  ASSERT_TRUE(lock->execute("ROLLBACK"));
  lock.reset();
  StartHost();
  const std::string sql = "SELECT u, count(*) FROM VNS WHERE brow='Removed' GROUP BY u";
  const bool stored = WaitFor([&] { return Count(answered, Query(sql)).missing == 0; }, std::chrono::seconds(30),
                              std::chrono::milliseconds(100));
  EXPECT_TRUE(stored) << Count(answered, Query(sql)).Text() << "\n" << LogText();
  StopHost();
  const Tally t = Count(answered, Query(sql));
  EXPECT_EQ(t.missing + t.doubled, 0u) << t.Text();
  EXPECT_NE(LogText().find("was removed and is made again"), std::string::npos) << LogText();
}

// The host under a limit on the size of its files (ulimit -f, a service manager's limit) of 2 MB,
// while clients send hits until the database and the journal reach it: a write past the limit is an
// error of the write (the database full, the journal's hits discarded and counted), never the end of
// the host. It answers throughout and stops cleanly; started again without the limit, it stores every
// answered hit but those it counted as discarded.
TEST_F(HttpTest, AFileSizeLimitIsAWriteErrorAndNeverEndsTheHost) {
  StopHost();
  host_.SetFileSizeLimit(rlim_t{2} << 20);
  StartHost();
  auto discards = [&] {
    const std::string page = Get(port_, "/quelmarVRWS.dll?debug").body;
    const std::size_t at = page.find("Discards: ");
    return at == std::string::npos ? -1 : std::atoll(page.c_str() + at + 10);
  };
  HitLoad load([&] { return port_; }, "/quelmarVRWS.dll", "Limit");
  const bool counted =
      WaitFor([&] { return discards() > 0; }, std::chrono::seconds(90), std::chrono::milliseconds(200));
  const std::size_t before = load.AnsweredSoFar();
  ASSERT_TRUE(WaitFor([&] { return load.AnsweredSoFar() > before + 100; })) << "the host answers on at the limit";
  const std::vector<int>& answered = load.Finish();
  EXPECT_TRUE(counted) << "the limit was never reached: " << answered.size() << " hits answered";
  const long long discarded = discards();
  ASSERT_GE(discarded, 0) << "the host answers its debug page";
  StopHost();  // exits with 0: not ended by SIGXFSZ

  host_.SetFileSizeLimit(RLIM_INFINITY);
  StartHost();
  const std::string sql = "SELECT u, count(*) FROM VNS WHERE brow='Limit' GROUP BY u";
  const bool stored =
      WaitFor([&] { return Count(answered, Query(sql)).missing <= static_cast<std::size_t>(discarded); },
              std::chrono::seconds(60), std::chrono::milliseconds(200));
  StopHost();
  const Tally t = Count(answered, Query(sql));
  EXPECT_TRUE(stored) << t.Text() << ", " << discarded << " counted as discarded";
  EXPECT_LE(t.missing, static_cast<std::size_t>(discarded)) << t.Text();
  EXPECT_EQ(t.doubled, 0u) << t.Text();
}

// The embedded database's file removed (with its -wal and -shm) while clients send hits, then replaced
// by a backup copy moved over it: before each batch the worker makes sure that the file it has open is
// still the one the options name, and otherwise opens that one (making it, as at a first start). The
// journal gives up hits only once they are in the named file: every hit sent after each change is
// there at the end, and no hit twice.
TEST_F(HttpTest, ADatabaseFileRemovedOrReplacedUnderLoadTakesEveryLaterHit) {
  static constexpr std::string_view kLetGo = "was removed or replaced while open";
  const fs::path database = dir_ / "install" / "reports" / "VNReports.db";
  ASSERT_NE(Get(port_, "/quelmarVRWS.dll?test").body.find("Passed"), std::string::npos);
  HitLoad load([&] { return port_; }, "/quelmarVRWS.dll", "Replaced");
  auto more = [&](std::size_t n) {
    const std::size_t before = load.AnsweredSoFar();
    return WaitFor([&] { return load.AnsweredSoFar() >= before + n; });
  };
  ASSERT_TRUE(more(2000));
  for (const char* suffix : {"-wal", "-shm", ""}) fs::remove(database.string() + suffix);
  const int afterRemoval = load.NextId();
  ASSERT_TRUE(more(2000));
  // The file made again has its layout and hits before its backup is taken.
  auto holdsHits = [&] {
    qm::db::ErrorList errors;
    auto c = qm::db::openConnection("Provider=SQLite;Data Source=" + database.string(), errors);
    std::vector<qm::db::Row> rows;
    return c && c->query("SELECT count(*) FROM VNS WHERE brow='Replaced'", {}, rows) && !rows.empty() &&
           rows[0][0] != qm::db::Value(std::int64_t{0});
  };
  ASSERT_TRUE(WaitFor(holdsHits)) << "the named file is made again\n" << LogText();
  // A backup of the new file, moved over it a moment later.
  const fs::path backup = dir_ / "backup.db";
  {
    std::unique_ptr<qm::db::Connection> c = Open(database);
    ASSERT_TRUE(c && c->execute("VACUUM INTO '" + backup.string() + "'")) << (c ? c->errors().text() : "");
  }
  ASSERT_TRUE(more(1000));
  fs::rename(backup, database);
  const int afterReplacement = load.NextId();
  // Until the service has closed the file it had open, that file's write-ahead log is still beside
  // the new one: a reader opening the name now would read the old log's pages over the new file, and
  // on closing, as its only user, write them into it. So nothing else opens it before the service let go.
  auto lettings = [&] {
    const std::string log = LogText();
    std::size_t n = 0;
    for (std::size_t at = log.find(kLetGo); at != std::string::npos; at = log.find(kLetGo, at + 1)) ++n;
    return n;
  };
  ASSERT_TRUE(WaitFor([&] { return lettings() == 2; })) << "the removal and the replacement\n" << LogText();
  ASSERT_TRUE(more(2000));
  std::vector<int> answered = load.Finish();
  const std::string sql = "SELECT u, count(*) FROM VNS WHERE brow='Replaced' GROUP BY u";
  std::vector<int> later(std::lower_bound(answered.begin(), answered.end(), afterReplacement), answered.end());
  const bool stored = WaitFor([&] { return Count(later, Query(sql)).missing == 0; }, std::chrono::seconds(30),
                              std::chrono::milliseconds(100));
  StopHost();
  const Tally t = Count(later, Query(sql));
  EXPECT_TRUE(stored) << t.Text() << "\n" << LogText();
  EXPECT_EQ(t.missing + t.doubled, 0u) << t.Text() << " sent after the replacement";
  // The hits between the removal and the backup are in the backup; no hit is in the file twice (a
  // batch stored again after a commit into the replaced file was not in the backup).
  const std::vector<qm::db::Row> rows = Query(sql);
  std::size_t inBackup = 0, twice = 0;
  for (const qm::db::Row& r : rows) {
    const int id = std::stoi(std::get<std::string>(r.at(0)));
    if (id >= afterRemoval && id < afterReplacement) ++inBackup;
    const qm::db::Value& n = r.at(1);
    const std::int64_t count =
        std::holds_alternative<std::int64_t>(n) ? std::get<std::int64_t>(n) : std::stoll(std::get<std::string>(n));
    if (count > 1) ++twice;
  }
  EXPECT_GT(inBackup, 0u) << "the file made again after the removal took the hits";
  EXPECT_EQ(twice, 0u) << "hits stored more than once";
}

}  // namespace
}  // namespace qm::reports
