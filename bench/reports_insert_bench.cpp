// The worker's hot path: a statistics hit split into checked column values, and batches of such
// hits inserted through a cached prepared statement in one transaction, on a real SQLite file.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/registry/registry.h"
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
    Quelmar::HitFields fields;
    for (auto _ : state) {
        benchmark::DoNotOptimize(Quelmar::SplitHit(kHit, 0, *dialect, fields));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(SplitStatisticsHit);

void InsertBatchOfHits(benchmark::State& state) {
    fs::path dir = fs::temp_directory_path() / ("qm_reports_bench_" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    ::setenv("QM_REGISTRY_ROOT", (dir / "registry").c_str(), 1);
    const char* options = "SOFTWARE\\Quelmar\\Browser Editor\\1.0\\Options";
    qm::registry::writeDword(qm::registry::Hive::LocalMachine, options, "vrwsProviderType", 1);
    qm::registry::writeString(qm::registry::Hive::LocalMachine, options, "vrwsMDBPath", (dir / "VNReports.mdb").string());
    {
        Quelmar::CDBCommand command;
        if (!command.TryConnect() || !command.EnsureSchema()) {
            state.SkipWithError("cannot open the bench database");
            return;
        }
        Quelmar::WorkItem item(kHit, 0);
        Quelmar::HitFields fields;
        command.BuildInsert(item, fields);
        const auto batch = state.range(0);
        for (auto _ : state) {
            command.Begin();
            for (int64_t i = 0; i < batch; ++i) command.ExecuteHit(fields);
            command.Commit();
        }
        state.SetItemsProcessed(state.iterations() * batch);
    }
    fs::remove_all(dir);
}
BENCHMARK(InsertBatchOfHits)->Arg(1)->Arg(64)->Arg(512)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
