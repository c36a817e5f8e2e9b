// How the object database's costs grow with size, each at several sizes with the fitted complexity:
// - BM_IntegerArrayFromText: a document whose one property is an Integer array of N elements opened
//   from its .dtx file (and closed);
// - BM_DerivedTypeChain: a new document given a type and N types each derived from the one before,
//   through automation (AddType, then AddInheritedType).
// - BM_DerivedChainTextDoublings: a document with a chain of 1,000, 2,000 and 4,000 derived types
//   saved as .dtx and opened again from it, all sizes in one run, each the best of three; the
//   counters are the time of each size against the half size (save_x2_2000 is the save of 2,000
//   against that of 1,000), the file's growth beside them, and the machine's load average over the
//   last minute when the run ended, so that a figure taken on a busy machine shows as such.
// Doubling N should at most double the time of each.
#include "objdb/engine/internal/documents/root.h"
#include "objdb/helpers/ovobj.h"
#include "objdb/tools/process_kinds.h"
#include "platform/com/variant/variant.h"
#include "platform/com/dispatch/dispatch_call.h"

#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace qm::objdb;
using namespace qm::objdb::engine;
namespace fs = std::filesystem;

void Check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(what);
}

// A scratch folder for the files of one run (and its registry), removed at exit.
struct Folder {
  fs::path dir = fs::temp_directory_path() / ("objdb_growth_bench_" + std::to_string(::getpid()));
  Folder() {
    fs::remove_all(dir);
    fs::create_directories(dir);
    setenv("QM_REGISTRY_ROOT", (dir / "registry").c_str(), 1);
    Check(tools::RegisterProcessKinds() == S_OK, "kinds");
  }
  ~Folder() { fs::remove_all(dir); }
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;
  std::string Path(const std::string& name) const { return (dir / name).string(); }
};

Folder& Files() {
  static Folder folder;
  return folder;
}

// Arguments in call order.
HRESULT Call(IDispatch* on, const std::string& name, WORD flags, const std::vector<qm::com::Variant>& args,
             qm::com::Variant* result = nullptr) {
  std::vector<VARIANT> raw;
  raw.reserve(args.size());
  for (const qm::com::Variant& arg : args) raw.push_back(*arg.Get());
  qm::com::Variant ignored;
  return qm::com::InvokeByName(on, name, flags, raw, result ? result->Get() : ignored.Get());
}

// A new document with the system types, as its IDispatch.
qm::com::ComPtr<IDispatch> NewDocument() {
  qm::com::ComPtr<IFType> type;
  Check(CreateRootObject(nullptr, IID_IFType, reinterpret_cast<void**>(type.GetAddressOf())) == S_OK, "root");
  qm::com::ComPtr<IDispatch> doc;
  Check(type->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(doc.GetAddressOf())) == S_OK, "dispatch");
  Check(Call(doc.Get(), "Initialize", DISPATCH_METHOD, {qm::com::Variant(1)}) == S_OK, "Initialize");
  return doc;
}

void CloseDocument(IDispatch* doc) {
  qm::com::Variant ignored;
  static_cast<void>(Call(doc, "RevokeFromROT", DISPATCH_METHOD, {}, &ignored));
  static_cast<void>(Call(doc, "close", DISPATCH_METHOD, {}, &ignored));
}

// The .dtx file of a document whose property A is an Integer array of `count` elements (0, 1, ...):
// a document saved with one element, its element lines then written out `count` times.
std::string ArrayDocument(int count) {
  const std::string small = Files().Path("small.dtx");
  {
    qm::com::ComPtr<IDispatch> doc = NewDocument();
    Check(Call(doc.Get(), "AddArrayType", DISPATCH_METHOD, {qm::com::Variant("Ints"), qm::com::Variant("Integer")}) ==
              S_OK,
          "AddArrayType");
    Check(Call(doc.Get(), "addproperty", DISPATCH_METHOD, {qm::com::Variant("A"), qm::com::Variant("Ints")}) == S_OK,
          "addproperty");
    qm::com::Variant array;
    Check(
        Call(doc.Get(), "A", DISPATCH_METHOD | DISPATCH_PROPERTYGET, {}, &array) == S_OK && array.Type() == VT_DISPATCH,
        "A");
    qm::com::Variant index;
    Check(Call(array->pdispVal, "Add", DISPATCH_METHOD, {}, &index) == S_OK, "Add");
    array.Clear();
    qm::com::Variant saved;
    Check(Call(doc.Get(), "save", DISPATCH_METHOD, {qm::com::Variant(small.c_str())}, &saved) == S_OK, "save");
    CloseDocument(doc.Get());
  }
  std::ifstream in(small, std::ios::binary);
  std::stringstream whole;
  whole << in.rdbuf();
  std::string text = whole.str();
  const std::size_t at = text.find("\t\tNumber of elements = ", text.find("Begin Property A of type Ints"));
  const std::size_t end = text.find("\tEnd A\r\n", at);
  Check(at != std::string::npos && end != std::string::npos, ("element lines in " + small).c_str());
  std::string elements = "\t\tNumber of elements = " + std::to_string(count) + "\r\n";
  for (int i = 0; i < count; ++i) elements += "\t\t[" + std::to_string(i + 1) + "] = " + std::to_string(i) + "\r\n";
  text.replace(at, end - at, elements);
  const std::string path = Files().Path("array" + std::to_string(count) + ".dtx");
  std::ofstream(path, std::ios::binary) << text;
  return path;
}

void BM_IntegerArrayFromText(benchmark::State& state) {
  const std::string path = ArrayDocument(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    qm::com::ComPtr<IUnknown> opened;
    Check(qm::ovobj::ovOpenRoot(path.c_str(), IID_IUnknown, reinterpret_cast<void**>(opened.GetAddressOf())) == S_OK,
          "open");
    state.PauseTiming();
    FRootObjectType* root = AsRoot(opened.Get());
    qm::com::ComPtr<IDispatch> doc;
    Check(root && root->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(doc.GetAddressOf())) == S_OK, "root");
    qm::com::Variant array, count;
    Check(
        Call(doc.Get(), "A", DISPATCH_METHOD | DISPATCH_PROPERTYGET, {}, &array) == S_OK && array.Type() == VT_DISPATCH,
        "A");
    Check(Call(array->pdispVal, "Count", DISPATCH_METHOD | DISPATCH_PROPERTYGET, {}, &count) == S_OK &&
              count.Type() == VT_I4 && count->lVal == state.range(0),
          "Count");
    array.Clear();
    CloseDocument(doc.Get());
    doc = nullptr;
    opened = nullptr;
    state.ResumeTiming();
  }
  state.SetComplexityN(state.range(0));
}

void BM_DerivedTypeChain(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  static_cast<void>(Files());  // the registry that names CLSID_ParamObjType, also when this runs alone
  for (auto _ : state) {
    qm::com::ComPtr<IDispatch> doc = NewDocument();
    Check(Call(doc.Get(), "AddType", DISPATCH_METHOD,
               {qm::com::Variant("T0"), qm::com::Variant("CLSID_ParamObjType")}) == S_OK,
          "AddType");
    for (int i = 1; i <= count; ++i) {
      const std::string name = "T" + std::to_string(i);
      const std::string base = "T" + std::to_string(i - 1);
      Check(Call(doc.Get(), "AddInheritedType", DISPATCH_METHOD,
                 {qm::com::Variant(name.c_str()), qm::com::Variant(base.c_str())}) == S_OK,
            "AddInheritedType");
    }
    state.PauseTiming();
    CloseDocument(doc.Get());
    doc = nullptr;
    state.ResumeTiming();
  }
  state.SetComplexityN(state.range(0));
}

// Seconds taken by `work`.
template <typename Work>
double Seconds(Work&& work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_DerivedChainTextDoublings(benchmark::State& state) {
  static_cast<void>(Files());
  constexpr int kSizes[] = {1'000, 2'000, 4'000};
  constexpr int kTries = 3;
  double save[3] = {1e9, 1e9, 1e9}, open[3] = {1e9, 1e9, 1e9}, bytes[3] = {};
  for (auto _ : state) {
    for (int t = 0; t < kTries * 3; ++t) {
      const int n = t % 3;
      state.PauseTiming();
      qm::com::ComPtr<IDispatch> doc = NewDocument();
      Check(Call(doc.Get(), "AddType", DISPATCH_METHOD,
                 {qm::com::Variant("T0"), qm::com::Variant("CLSID_ParamObjType")}) == S_OK,
            "AddType");
      for (int i = 1; i <= kSizes[n]; ++i) {
        const std::string name = "T" + std::to_string(i);
        const std::string base = "T" + std::to_string(i - 1);
        Check(Call(doc.Get(), "AddInheritedType", DISPATCH_METHOD,
                   {qm::com::Variant(name.c_str()), qm::com::Variant(base.c_str())}) == S_OK,
              "AddInheritedType");
      }
      const std::string path = Files().Path("chain" + std::to_string(kSizes[n]) + ".dtx");
      state.ResumeTiming();
      save[n] = std::min(
          save[n], Seconds([&] {
            qm::com::Variant saved;
            Check(Call(doc.Get(), "save", DISPATCH_METHOD, {qm::com::Variant(path.c_str())}, &saved) == S_OK, "save");
          }));
      state.PauseTiming();
      CloseDocument(doc.Get());
      doc = nullptr;
      bytes[n] = static_cast<double>(fs::file_size(path));
      state.ResumeTiming();
      open[n] = std::min(
          open[n], Seconds([&] {
            qm::com::ComPtr<IUnknown> opened;
            Check(qm::ovobj::ovOpenRoot(path.c_str(), IID_IUnknown, reinterpret_cast<void**>(opened.GetAddressOf())) ==
                      S_OK,
                  "open");
            qm::com::ComPtr<IDispatch> reopened;
            Check(opened->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(reopened.GetAddressOf())) == S_OK,
                  "dispatch");
            CloseDocument(reopened.Get());
          }));
    }
  }
  double load[1] = {};
  static_cast<void>(::getloadavg(load, 1));
  for (int n = 1; n < 3; ++n) {
    const std::string size = std::to_string(kSizes[n]);
    state.counters["save_x2_" + size] = save[n] / save[n - 1];
    state.counters["open_x2_" + size] = open[n] / open[n - 1];
    state.counters["file_x2_" + size] = bytes[n] / bytes[n - 1];
  }
  state.counters["save_4000_ms"] = save[2] * 1000;
  state.counters["open_4000_ms"] = open[2] * 1000;
  state.counters["load_1min"] = load[0];
}

}  // namespace

BENCHMARK(BM_DerivedChainTextDoublings)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_IntegerArrayFromText)
    ->RangeMultiplier(2)
    ->Range(125'000, 1'000'000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();
BENCHMARK(BM_DerivedTypeChain)
    ->Arg(250)
    ->Arg(500)
    ->Arg(1'000)
    ->Arg(2'000)
    ->Arg(4'000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();
BENCHMARK_MAIN();
