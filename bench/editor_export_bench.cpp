// The export of a definition document of 1,000 templates that each hold their own value of every
// declared property (100 properties of the editor's five types), against the detection component
// loading the file the export wrote. Run with --benchmark_filter=. and compare the two mean times.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "component/core/bdd_scramble.h"
#include "component/core/definitions_reader.h"
#include "editor/documents/data_file_export.h"
#include "editor/documents/new_document.h"
#include "objdb/tools/process_kinds.h"

namespace {

using namespace qm::editor;

constexpr int kTemplates = 1000;
constexpr int kProperties = 100;
constexpr const char* kTypes[] = {"String", "Integer", "Boolean", "Single", "DateTime"};

struct Fixture {
  DefinitionDocument document;
  std::string folder;
  std::string path;

  Fixture() {
    folder = (std::filesystem::temp_directory_path() / ("editor_export_bench_" + std::to_string(::getpid()))).string();
    std::filesystem::create_directories(folder);
    ::setenv("QM_REGISTRY_ROOT", (folder + "/registry").c_str(), 0);
    path = folder + "/bench.bdd";
    if (FAILED(qm::objdb::tools::RegisterProcessKinds())) std::abort();
    document = NewDefinitionDocument();
    const DocumentType root = document.DefaultBrowser();
    root.SetParamDefValue("i__description", qm::com::Variant("Default Browser"));
    root.SetParamDefValue("i__userAgent", qm::com::Variant("*"));
    for (int p = 0; p < kProperties; ++p) root.AddParameter("Prop" + std::to_string(p), kTypes[p % 5]);
    for (int t = 0; t < kTemplates; ++t) {
      const std::string name = "tmpl" + std::to_string(t);
      const DocumentType type =
          document.AddInheritedType(name, t < 10 ? "DefaultBrowser" : "tmpl" + std::to_string(t / 10));
      type.SetParamDefValue("i__type", qm::com::Variant(0));
      type.SetParamDefValue("i__description", qm::com::Variant("Template " + std::to_string(t)));
      type.SetParamDefValue("i__userAgent", qm::com::Variant("*agent/" + std::to_string(t) + ".*"));
      for (int p = 0; p < kProperties; ++p) {
        const std::string property = "Prop" + std::to_string(p);
        switch (p % 5) {
          case 0:
            type.SetParamDefValue(property, qm::com::Variant("text " + std::to_string(t) + " & more"));
            break;
          case 1:
            type.SetParamDefValue(property, qm::com::Variant(t * 7 + p));
            break;
          case 2:
            type.SetParamDefValue(property, qm::com::Variant((t + p) % 2 == 0 ? "True" : "False"));
            break;
          case 3:
            type.SetParamDefValue(property, qm::com::Variant(std::to_string(t) + ".25"));
            break;
          default:
            type.SetParamDefValue(property, qm::com::Variant("12/14/2026"));
            break;
        }
      }
    }
  }
  ~Fixture() {
    document.Close();
    std::filesystem::remove_all(folder);
  }
};

Fixture& Shared() {
  static Fixture fixture;
  return fixture;
}

void Export(Fixture& fixture) {
  std::mt19937 random(1);
  const std::string text = buildExportText(fixture.document, {"4", "02", exportFiller(random)});
  std::vector<unsigned char> scrambled;
  qm::component::core::scrambleBuffer({reinterpret_cast<const unsigned char*>(text.data()), text.size()}, scrambled);
  replaceFileAtomically(fixture.path, scrambled);
}

void BM_ExportDocument(benchmark::State& state) {
  Fixture& fixture = Shared();
  for (auto _ : state) Export(fixture);
  state.counters["bytes"] = static_cast<double>(std::filesystem::file_size(fixture.path));
}
BENCHMARK(BM_ExportDocument)->Unit(benchmark::kMillisecond);

void BM_ComponentLoadsTheExport(benchmark::State& state) {
  Fixture& fixture = Shared();
  Export(fixture);
  for (auto _ : state) {
    const auto load = qm::component::core::loadDefinitionsFile(fixture.path);
    if (load.code != qm::component::core::kDataFileLoaded || !load.definitions ||
        load.definitions->BrowserList.size() != kTemplates + 1)
      state.SkipWithError("the component does not load the export whole");
    benchmark::DoNotOptimize(load.definitions);
  }
}
BENCHMARK(BM_ComponentLoadsTheExport)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
