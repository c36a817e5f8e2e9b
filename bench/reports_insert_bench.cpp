// The worker's hot path: a statistics hit split into checked column values, batches of such hits
// inserted through a cached prepared statement in one transaction, on a real SQLite file, and the
// whole worker draining a queue of hits (the rate it stores rows at, to set against the rate the
// host answers hits at).
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>

#include <time.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "platform/db/db.h"
#include "platform/registry/registry.h"
#include "reports-service/journal_worker.h"
#include "reports-service/db_command.h"
#include "reports-service/hit_fields.h"

namespace {

namespace fs = std::filesystem;

const std::string kHit =
    "brow=Chrome&v=120.0&vf=120.0.6099.71&plat=Win10&vm=120&vmn=0&js=1&vnjs=1&vnce=1&vncf=1&vnsw=1920&vnsh=1080&"
    "vniw=1920&vnih=1040&vncd=24&vnfv=0&vnsp=10000&vnct=broadband&vnlu=en-US&vnls=en-US&vntz=-1&u=user-1234567&"
    "s=session-89abcdef&vnrf=https%3A%2F%2Fexample.com%2Fsearch%3Fq%3Dbrowsers&vnon=Windows&vnov=10.0&vnoa=x64&"
    "vnmd=0&vndy=desktop&vnwk=1&vnwe=537.36&rand=123456";

void SplitStatisticsHit(benchmark::State& state) {
  auto dialect = qm::reports::schema::makeSqliteDialect();
  qm::reports::HitFields fields;
  for (auto _ : state) {
    benchmark::DoNotOptimize(qm::reports::SplitHit(kHit, 0, *dialect, fields));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(SplitStatisticsHit);

// The private PostgreSQL server of scripts/pg.sh, when QM_BENCH_PG_ENV names its env file.
std::map<std::string, std::string> PgEnv() {
  std::map<std::string, std::string> env;
  const char* path = std::getenv("QM_BENCH_PG_ENV");
  if (!path) return env;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    std::size_t eq = line.find('=');
    if (eq != std::string::npos) env[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return env;
}

// A private registry and database folder for one benchmark, removed again at its end: the embedded
// database, or (server) a schema of its own on the private PostgreSQL server.
struct BenchDatabase {
  fs::path dir = fs::temp_directory_path() / ("qm_reports_bench_" + std::to_string(::getpid()));
  bool ok = true;
  explicit BenchDatabase(bool server = false) {
    fs::remove_all(dir);
    fs::create_directories(dir);
    ::setenv("QM_REGISTRY_ROOT", (dir / "registry").c_str(), 1);
    const char* options = "SOFTWARE\\Quelmar\\Browser Editor\\1.0\\Options";
    qm::registry::writeString(qm::registry::Hive::LocalMachine, options, "vrwsLogFilePath", dir.string());
    if (!server) {
      qm::registry::writeDword(qm::registry::Hive::LocalMachine, options, "vrwsProviderType", 1);
      qm::registry::writeString(qm::registry::Hive::LocalMachine, options, "vrwsMDBPath",
                                (dir / "VNReports.mdb").string());
      return;
    }
    std::map<std::string, std::string> env = PgEnv();
    if (env.empty()) {
      ok = false;
      return;
    }
    std::string owner = "bench_" + std::to_string(::getpid());
    qm::registry::writeDword(qm::registry::Hive::LocalMachine, options, "vrwsProviderType", 2);
    qm::registry::writeString(qm::registry::Hive::LocalMachine, options, "vrwsConnectString",
                              "Driver={PostgreSQL Unicode};Server=" + env["QM_PG_HOST"] + ";Port=" + env["QM_PG_PORT"] +
                                  ";Database=" + env["QM_PG_DATABASE"] + ";Uid=" + env["QM_PG_USER"]);
    qm::registry::writeString(qm::registry::Hive::LocalMachine, options, "vrwsTableOwner", owner);
    fs::path secret = dir / "password";
    std::ofstream(secret) << env["QM_PG_PASSWORD"] << "\n";
    ::chmod(secret.c_str(), 0600);
    qm::registry::writeString(qm::registry::Hive::LocalMachine, options, "vrwsPasswordFile", secret.string());
    admin_ = "Provider=ODBC;Driver={PostgreSQL Unicode};Server=" + env["QM_PG_HOST"] + ";Port=" + env["QM_PG_PORT"] +
             ";Database=" + env["QM_PG_DATABASE"] + ";Uid=" + env["QM_PG_USER"] + ";Pwd=" + env["QM_PG_PASSWORD"];
    owner_ = owner;
    ok = Admin("DROP SCHEMA IF EXISTS " + owner + " CASCADE") && Admin("CREATE SCHEMA " + owner);
  }
  ~BenchDatabase() {
    if (!owner_.empty()) Admin("DROP SCHEMA IF EXISTS " + owner_ + " CASCADE");
    fs::remove_all(dir);
  }
  bool Admin(const std::string& sql) {
    qm::db::ErrorList errors;
    auto c = qm::db::openConnection(admin_, errors);
    return c && c->execute(sql);
  }
  std::string admin_, owner_;
};

void InsertBatchOfHits(benchmark::State& state) {
  BenchDatabase db;
  {
    qm::reports::CDBCommand command;
    if (!command.TryConnect() || !command.EnsureSchema()) {
      state.SkipWithError("cannot open the bench database");
      return;
    }
    qm::reports::WorkItem item(kHit, 0);
    qm::reports::HitFields fields;
    command.BuildInsert(item, fields);
    const auto batch = state.range(0);
    for (auto _ : state) {
      command.Begin();
      for (int64_t i = 0; i < batch; ++i) command.ExecuteHit(fields);
      command.Commit();
    }
    state.SetItemsProcessed(state.iterations() * batch);
  }
}
BENCHMARK(InsertBatchOfHits)->Arg(1)->Arg(64)->Arg(512)->Unit(benchmark::kMicrosecond);

double ProcessCpuSeconds() {
  timespec t{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// The worker as the service runs it: hits posted as fast as the queue takes them and stored.
// Wall time per hit is the rate the worker keeps up with on this machine as loaded as it is;
// cpu_us_per_hit (the whole process: mostly the worker, a little the posting) does not depend
// on the load.
void WorkerDrainsQueue(benchmark::State& state) {
  // Argument 1: 0 the embedded database, 1 the private PostgreSQL server (QM_BENCH_PG_ENV).
  BenchDatabase db(state.range(1) == 1);
  if (!db.ok) {
    state.SkipWithError("no server database (set QM_BENCH_PG_ENV to the env file of scripts/pg.sh)");
    return;
  }
  const auto hits = state.range(0);
  double cpu = 0;
  for (auto _ : state) {
    state.PauseTiming();
    qm::reports::STApartment apartment;
    if (!apartment.Start()) {
      state.SkipWithError("the worker did not start");
      return;
    }
    // The first rows also create the layout; the queue is measured from a running worker.
    auto first = std::make_unique<qm::reports::WorkItem>(kHit, 0);
    apartment.PostItem(first);
    while (apartment.QueuedItems() > 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::uint32_t before = qm::reports::Counters().inserts[0].load();
    double cpuBefore = ProcessCpuSeconds();
    state.ResumeTiming();
    for (int64_t i = 0; i < hits; ++i) {
      auto item = std::make_unique<qm::reports::WorkItem>(kHit, 0);
      while (!apartment.PostItem(item)) std::this_thread::yield();
    }
    while (qm::reports::Counters().inserts[0].load() - before < static_cast<std::uint32_t>(hits)) {
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    state.PauseTiming();
    cpu += ProcessCpuSeconds() - cpuBefore;
    apartment.Stop();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * hits);
  state.counters["cpu_us_per_hit"] = cpu * 1e6 / static_cast<double>(state.iterations() * hits);
}
BENCHMARK(WorkerDrainsQueue)
    ->Args({100000, 0})
    ->Args({20000, 1})
    ->ArgNames({"hits", "server"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
