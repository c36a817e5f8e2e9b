// Opening the shipped maindefs.bdf in the editor until the tree, quick-find and filter models are
// filled (the data file and merge file present, so nothing is asked), against the engine binding the
// same file and enumerating its types. Run with --benchmark_filter=. and compare the two mean times.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "editor/documents/document_controller.h"
#include "editor/documents/recent_files.h"
#include "objdb/tools/process_kinds.h"
#include "platform/ui/scripted_ui_services.h"

namespace {

using namespace qm::editor;
namespace fs = std::filesystem;

struct Fixture {
  std::string folder;
  std::string path;

  Fixture() {
    folder = (fs::temp_directory_path() / ("editor_open_bench_" + std::to_string(::getpid()))).string();
    fs::create_directories(folder + "/install");
    ::setenv("QM_REGISTRY_ROOT", (folder + "/registry").c_str(), 0);
    if (FAILED(qm::objdb::tools::RegisterProcessKinds())) std::abort();
    path = folder + "/maindefs.bdf";
    fs::copy_file(std::string(QM_DATA_BINARY_DIR) + "/maindefs.bdf", path, fs::copy_options::overwrite_existing);
    std::ofstream(folder + "/maindefs.bdd") << "d";
    std::ofstream(folder + "/maindefs.mrg") << "m";
  }
  ~Fixture() {
    std::error_code error;
    fs::remove_all(folder, error);
  }
};

Fixture& Shared() {
  static Fixture fixture;
  return fixture;
}

void BM_EditorOpensMaindefs(benchmark::State& state) {
  Fixture& fixture = Shared();
  qm::ui::ScopedScriptedUi ui;
  std::size_t nodes = 0;
  for (auto _ : state) {
    MainWindowModel window;
    EditorSession session(&window);
    session.shared.baseDir = fixture.folder + "/install";
    OptionsControls options;
    RecentFileList recent(DefinitionDocument(), &window);
    DocumentController controller(session, window, options, recent, "support@example.com");
    controller.OpenFile(fixture.path);
    if (session.bdfPath != fixture.path) state.SkipWithError("the file did not open");
    nodes = window.tree.size();
    controller.CloseFile();
  }
  state.counters["nodes"] = static_cast<double>(nodes);
}
BENCHMARK(BM_EditorOpensMaindefs)->Unit(benchmark::kMillisecond);

void BM_EngineBindsAndEnumeratesTypes(benchmark::State& state) {
  Fixture& fixture = Shared();
  std::size_t types = 0;
  for (auto _ : state) {
    DefinitionDocument document = DefinitionDocument::Open(fixture.path);
    types = document.TypeNames().size();
    document.Close();
  }
  state.counters["types"] = static_cast<double>(types);
}
BENCHMARK(BM_EngineBindsAndEnumeratesTypes)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
