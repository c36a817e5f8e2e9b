// Tests per second through the hit tester's model (Initialize, the enumeration, Item for every name,
// the two labels through the document) against plain Initialize and Item on the component created by
// its ProgID, both over the agents of the shipped table on the shipped definitions; and one edit
// followed by a test, which re-exports temp.bdd first. Run with --benchmark_filter=. and compare
// items_per_second of the first two.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "editor/documents/edit_operations.h"
#include "editor/documents/hit_tester.h"
#include "objdb/tools/process_kinds.h"
#include "platform/com/runtime/activation.h"
#include "platform/ui/scripted_ui_services.h"

namespace {

using namespace qm::editor;

std::vector<std::string> LoadAgents() {
  std::vector<std::string> agents;
  std::ifstream in(QM_AGENT_TABLE);
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    agents.push_back(line.substr(0, line.find('\t')));
  }
  return agents;
}

// The main window as the hit tester sees it: a tree that holds every node and selects what it is told.
class BenchWindow final : public EditWindowView {
 public:
  std::string selected;
  void EnableTool(std::string_view, bool) override {}
  void SetStatusPanel(std::string_view, std::string_view) override {}
  std::string SelectedNodeKey() const override { return selected; }
  std::string SelectedNodeText() const override { return {}; }
  std::size_t FilterListCount() const override { return 0; }
  void ClearQuickFind() override {}
  void AddQuickFind(const std::string&) override {}
  std::vector<std::string> QuickFindEntries() const override { return {}; }
  void SelectQuickFind(std::size_t) override {}
  void ProcessEvents() override {}
  bool HasNode(std::string_view) const override { return true; }
  bool NodeHasChildren(std::string_view) const override { return false; }
  std::string ParentKey(std::string_view) const override { return {}; }
  void AddNode(std::string_view, std::string_view, std::string_view, std::string_view, std::string_view) override {}
  void RemoveNode(std::string_view) override {}
  void SelectNode(std::string_view key) override { selected = key; }
  void RefreshNode(std::string_view, bool) override {}
  void SetTitle(std::string_view) override {}
  bool ShowSystemProperties() const override { return false; }
  std::vector<PropertyListRow> PropertyRows() const override { return {}; }
  void AddPropertyRow(std::string_view, std::string_view) override {}
  void SetPropertyValue(std::string_view, std::string_view) override {}
  void RemovePropertyRow(std::string_view) override {}
  void SelectPropertyRow(std::string_view) override {}
  void PropertyRowClicked(std::string_view) override {}
  std::vector<FilterListItem> FilterItems() const override { return {}; }
  void AddFilterItem(const FilterListItem&) override {}
  void UpdateFilterItem(const FilterListItem&) override {}
  void RemoveFilterItem(std::string_view) override {}
  void SelectFilterItem(std::string_view) override {}
};

struct Setup {
  std::string folder;
  std::vector<std::string> agents = LoadAgents();
  qm::ui::ScopedScriptedUi ui;
  BenchWindow window;
  std::unique_ptr<EditorSession> session;
  std::unique_ptr<HitTester> tester;

  Setup() {
    folder =
        (std::filesystem::temp_directory_path() / ("editor_hit_tester_bench_" + std::to_string(::getpid()))).string();
    std::filesystem::create_directories(folder + "/install");
    ::setenv("QM_REGISTRY_ROOT", (folder + "/registry").c_str(), 1);
    const std::string regsvr = std::string(QM_REGSVR_PATH) + " -s " + QM_COMPONENT_PATH;
    if (std::system(regsvr.c_str()) != 0) std::abort();
    if (FAILED(qm::objdb::tools::RegisterProcessKinds())) std::abort();
    std::filesystem::copy_file(QM_SHIPPED_BDF, folder + "/maindefs.bdf");
    session = std::make_unique<EditorSession>(&window);
    session->shared.baseDir = folder + "/install";
    if (!session->OpenDocument(folder + "/maindefs.bdf")) std::abort();
    window.selected = "DefaultBrowser";
    session->bddOutOfDate = true;
    tester = std::make_unique<HitTester>(*session, window, "help@example.com");
    tester->RunTest(agents.front());
    if (!tester->HasObject() || agents.empty()) std::abort();
  }
  ~Setup() {
    tester.reset();
    session.reset();
    std::filesystem::remove_all(folder);
  }
};

Setup& Shared() {
  static Setup setup;
  return setup;
}

void BM_HitTesterModel(benchmark::State& state) {
  Setup& setup = Shared();
  for (auto _ : state) {
    for (const std::string& agent : setup.agents) setup.tester->RunTest(agent);
    benchmark::DoNotOptimize(setup.tester->lvTestView.size());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(setup.agents.size()));
}
BENCHMARK(BM_HitTesterModel)->Unit(benchmark::kMillisecond);

void BM_InitializeAndItem(benchmark::State& state) {
  Setup& setup = Shared();
  qm::com::ComPtr<IDispatch> made;
  if (FAILED(qm::com::CreateInstanceByProgId(kDetectionProgId, IID_PPV_ARGS(&made)))) std::abort();
  const DocumentObject object(made);
  object.Call("DataFile", {qm::com::Variant(setup.tester->TempPath())});
  object.Call("Initialize", {qm::com::Variant(setup.agents.front())});
  std::vector<std::string> names;
  // The names the hit tester shows whose value can be read (one needs a component not installed here).
  for (std::string& name : object.EnumerateTexts()) {
    if (name.compare(0, 3, "i__") == 0) continue;
    try {
      object.Get("Item", {qm::com::Variant(name)});
      names.push_back(std::move(name));
    } catch (const EngineError&) {
      continue;
    }
  }
  for (auto _ : state) {
    for (const std::string& agent : setup.agents) {
      object.Call("Initialize", {qm::com::Variant(agent)});
      for (const std::string& name : names) benchmark::DoNotOptimize(object.Get("Item", {qm::com::Variant(name)}));
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(setup.agents.size()));
}
BENCHMARK(BM_InitializeAndItem)->Unit(benchmark::kMillisecond);

// One edit (a template's value) and the test after it, which exports temp.bdd and names it again.
void BM_EditThenTest(benchmark::State& state) {
  Setup& setup = Shared();
  const DocumentType root = setup.session->bdfDoc.DefaultBrowser();
  int round = 0;
  for (auto _ : state) {
    root.SetParamDefValue("i__description", qm::com::Variant("Default Browser " + std::to_string(++round)));
    setup.session->markDocumentChanged();
    setup.tester->RunTest(setup.agents.front());
  }
}
BENCHMARK(BM_EditThenTest)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
