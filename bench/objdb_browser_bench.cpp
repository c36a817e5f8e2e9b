// The object browser over one document holding two arrays of object elements, 10,000 and 1,000
// long, side by side in the same run:
// - BM_ExpandArray/N: expanding the array's tree item (its element nodes are built and inserted);
//   items_per_second is nodes per second, so the cost per node at both sizes compares directly;
//   kb_per_node is the resident memory the first expansion adds per node, rss_kb the process's
//   resident size after it.
// - BM_SelectElement/N: selecting an element of the expanded array, which fills the list with the
//   element's properties.
// peak_rss_kb is the process's peak resident size after the run.
#include "objdb/engine/internal/data/kinds_built_in.h"
#include "objdb/engine/internal/documents/root.h"
#include "objdb/engine/internal/kinds/kinds_array.h"
#include "objdb/engine/internal/kinds/kinds_more.h"
#include "objdb/engine/internal/types/property_folder.h"
#include "objdb/engine/internal/types/type_base.h"
#include "objdb/engine/internal/types/type_palette.h"
#include "objdb/helpers/ovobj.h"
#include "objdb/views/windows/browser_frame.h"
#include "platform/com/variant/variant.h"

#include <QApplication>
#include <QTreeWidget>

#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>

namespace {

using namespace qm;
using namespace qm::objdb;

long ResidentKb() {
  long pages = 0, resident = 0;
  if (FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// The document: Item {Name, Count}, Items (array of Item), and the root's properties Big and Small.
struct Document {
  qm::com::ComPtr<engine::FRootObjectType> root;
  std::unique_ptr<QWidget> parent;
  views::COvBrowserWnd* browser = nullptr;

  Document() {
    qm::com::ComPtr<IFType> type;
    if (FAILED(engine::CreateRootObject(nullptr, IID_IFType, reinterpret_cast<void**>(type.GetAddressOf()))))
      std::abort();
    root = qm::com::ComPtr<engine::FRootObjectType>(engine::AsRoot(type.Get()));
    root->InitDefaultValue(root->Null());
    root->CreateSystemTypes();
    auto find = [&](const char* name) {
      qm::com::ComPtr<IFTypeDescRecord> record;
      root->OwnPalette()->FindType(name, &record);
      return record;
    };
    qm::com::ComPtr<IFType> object(new engine::FObjectType(nullptr, 0));
    object->Init();
    qm::com::ComPtr<IFTypeDescRecord> item;
    root->OwnPalette()->AddType(object.Get(), "Item", &item);
    auto* itemFolder = engine::AsTypeBase(item->GetType())->Folder();
    itemFolder->AddProperty(nullptr, "Name", find("String").Get(), 0, 0);
    itemFolder->AddProperty(nullptr, "Count", find("Integer").Get(), 0, 0);
    qm::com::ComPtr<engine::FTypeBase> kind =
        qm::com::ComPtr<engine::FTypeBase>::Adopt(engine::NewBuiltInType(14, root.Get()));
    kind->Init();
    qm::com::ComPtr<IFTypeDescRecord> items;
    root->OwnPalette()->AddType(kind.Get(), "Items", &items);
    if (FAILED(dynamic_cast<engine::FArrayType*>(items->GetType())->SetElementType(item.Get()))) std::abort();
    auto* folder = engine::AsTypeBase(static_cast<IFType*>(root.Get()))->Folder();
    folder->AddProperty(nullptr, "Big", items.Get(), 0, 0);
    folder->AddProperty(nullptr, "Small", items.Get(), 0, 0);
    OvStack stack{};
    const OvValue own = engine::AsTypeBase(static_cast<IFType*>(root.Get()))->DefaultValueWord();
    if (FAILED(ovobj::ovInitStack(&stack, root.Get(), 1, own))) std::abort();
    OvStackItem self{nullptr, own, -1, 0, 1};
    qm::com::ComPtr<IDispatch> disp;
    root->GetInstanceObject(&stack, &self, IID_IDispatch, reinterpret_cast<void**>(disp.GetAddressOf()));
    for (const auto& [name, count] : {std::pair{"Big", 10'000}, std::pair{"Small", 1'000}}) {
      qm::com::Variant list;
      if (FAILED(ovobj::ovGetProperty(disp.Get(), name, list.ReleaseAndGetAddressOf(), nullptr))) std::abort();
      for (int i = 0; i < count && list->vt == VT_DISPATCH; ++i) {
        LONG index = 0;
        qm::com::Variant element;
        if (FAILED(ovobj::ovAddElement(list->pdispVal, &index, element.ReleaseAndGetAddressOf()))) std::abort();
      }
    }
    disp.Reset();
    ovobj::ovClearStack(&stack);
    parent = std::make_unique<QWidget>();
    parent->resize(800, 600);
    const views::OvRect rect{0, 0, 800, 600};
    browser = dynamic_cast<views::COvBrowserWnd*>(
        views::WindowOf(views::ovCreateTypeBrowser(root.Get(), views::HandleOf(parent.get()), &rect, 0, 0)));
    TopItem()->setExpanded(true);
  }
  ~Document() {
    parent.reset();
    root->Close();
  }
  QTreeWidgetItem* TopItem() const { return browser->TreePane()->Tree()->topLevelItem(0); }
  QTreeWidgetItem* ArrayItem(const char* name) const {
    QTreeWidgetItem* top = TopItem();
    for (int i = 0; i < top->childCount(); ++i)
      if (top->child(i)->text(0) == name) return top->child(i);
    return nullptr;
  }
};

Document& Shared() {
  static Document document;
  return document;
}

const char* ArrayName(int count) {
  return count == 10'000 ? "Big" : "Small";
}

void BM_ExpandArray(benchmark::State& state) {
  Document& doc = Shared();
  QTreeWidgetItem* array = doc.ArrayItem(ArrayName(static_cast<int>(state.range(0))));
  if (!array) {
    state.SkipWithError("no array item");
    return;
  }
  // The first expansion's growth (kept across the runs the library makes of this function): later
  // ones reuse the memory the collapse gave back.
  static std::map<int64_t, std::pair<long, long>> first;
  if (!first.count(state.range(0))) {
    array->setExpanded(false);
    const long before = ResidentKb();
    array->setExpanded(true);
    first[state.range(0)] = {before, ResidentKb()};
  }
  const auto [before, after] = first[state.range(0)];
  for (auto _ : state) {
    state.PauseTiming();
    array->setExpanded(false);
    state.ResumeTiming();
    array->setExpanded(true);
    benchmark::DoNotOptimize(array->childCount());
  }
  if (array->childCount() != state.range(0)) state.SkipWithError("wrong number of elements");
  state.SetItemsProcessed(state.iterations() * state.range(0));
  state.counters["kb_per_node"] = static_cast<double>(after - before) / static_cast<double>(state.range(0));
  state.counters["rss_kb"] = static_cast<double>(after);
}
BENCHMARK(BM_ExpandArray)->Arg(1'000)->Arg(10'000)->Unit(benchmark::kMillisecond);

void BM_SelectElement(benchmark::State& state) {
  Document& doc = Shared();
  QTreeWidgetItem* array = doc.ArrayItem(ArrayName(static_cast<int>(state.range(0))));
  if (!array) {
    state.SkipWithError("no array item");
    return;
  }
  array->setExpanded(true);
  QTreeWidget* tree = doc.browser->TreePane()->Tree();
  const int last = array->childCount() - 1;
  int turn = 0;
  for (auto _ : state) {
    // Between the first and the last element, so every selection changes the list.
    tree->setCurrentItem(array->child((turn++ & 1) ? 0 : last));
    benchmark::DoNotOptimize(doc.browser->ListPane()->topLevelItemCount());
  }
  if (doc.browser->ListPane()->topLevelItemCount() != 2) state.SkipWithError("the list did not fill");
  struct rusage usage {};
  getrusage(RUSAGE_SELF, &usage);
  state.counters["peak_rss_kb"] = static_cast<double>(usage.ru_maxrss);
}
BENCHMARK(BM_SelectElement)->Arg(1'000)->Arg(10'000)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
