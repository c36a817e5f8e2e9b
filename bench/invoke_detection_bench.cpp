// Detection through the automation surface, the way a page calls it, side by side with a previous build
// in one process. Each build's libquelmarsvr.so is loaded into a link-map namespace of its own
// (dlmopen), with its own copies of the platform libraries and of the C library's heap, and is reached
// only through DllGetClassObject, IClassFactory, GetIDsOfNames and Invoke. By default both builds read
// the same definitions file (this build's maindefs.bdd), so the figures compare the engines alone.
//
//   QM_BENCH_PREVIOUS=/path/to/previous/build/bin invoke_detection_bench
//
// Without QM_BENCH_PREVIOUS only this build is measured. QM_BENCH_PREVIOUS_OWN_DEFINITIONS=1 has the previous
// build read its own maindefs.bdd instead (what its users ran: each build with the definitions it shipped). Benchmarks,
// each for "previous" and "current":
//   InvokeMiss   Initialize through Invoke with the result cache off (every call a full detection)
//   InvokeHit    Initialize through Invoke on a warm cache, one object per thread
//   NewObjectHit a new object per request (CreateInstance, Invoke Initialize, Release) on a warm cache
//   PageRequest  what a page does per request on a warm cache: the object created by its ProgID (as
//                Server.CreateObject does), Initialize, five properties read by name (GetIDsOfNames then
//                Invoke, as a script engine binds late), Release
// each on 1 and 8 threads (CPU time per call, so that other load on the machine counts less), and CacheBytesPerEntry:
// the heap the cache's namespace grows by per entry while 20,000 random distinct agents are filed, with the budget the
// component counts for them.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <malloc.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "platform/com/runtime/class_factory.h"
#include "platform/com/variant/dispatch.h"
#include "platform/registry/registry.h"
#include "platform/testing/temp_folder.h"

namespace {

constexpr CLSID kClsidBrowserObj = qm::com::MakeGuid("{473B24EE-2658-11D3-B026-9E8D4D000000}");
const std::string kOptions = "SOFTWARE\\Quelmar\\Browser Editor\\1.0\\options";
const std::string kDefinitionsKey = "SOFTWARE\\Quelmar\\Browser Editor\\1.0\\browserdefs";

std::vector<std::u16string> loadAgents() {
  std::vector<std::u16string> agents;
  std::ifstream in(std::string(QM_BENCH_DATA_DIR) + "/user_agents.txt");
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    agents.emplace_back(line.begin(), line.end());  // the corpus is ASCII
  }
  return agents;
}

// One build's component in its own namespace, reached through its exports only.
struct Instance {
  std::string label;
  void* handle = nullptr;
  IClassFactory* factory = nullptr;
  BSTR (*allocString)(const OLECHAR*, UINT) = nullptr;
  void (*freeString)(BSTR) = nullptr;
  void (*clearVariant)(VARIANT*) = nullptr;
  struct mallinfo2 (*heapInfo)() = nullptr;
  HRESULT (*createByProgId)(std::string_view, REFIID, void**) = nullptr;
  // This build's own registry functions: each build reads its options through its own registry library,
  // whose store may have another layout than this build's.
  decltype(&qm::registry::writeString) writeString = nullptr;
  decltype(&qm::registry::writeDword) writeDword = nullptr;
  std::vector<BSTR> agents;  // allocated by this instance's own allocator
  std::string registryRoot;  // the store this instance's options and registration were written to

  Instance(std::string name, const std::string& folder, const std::vector<std::u16string>& texts)
      : label(std::move(name)) {
    const std::string path = folder + "/libquelmarsvr.so";
    handle = dlmopen(LM_ID_NEWLM, path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) fail(dlerror());
    allocString = reinterpret_cast<BSTR (*)(const OLECHAR*, UINT)>(symbol("_Z17SysAllocStringLenPKDsj"));
    freeString = reinterpret_cast<void (*)(BSTR)>(symbol("_Z13SysFreeStringPDs"));
    clearVariant = reinterpret_cast<void (*)(VARIANT*)>(symbol("_Z12VariantClearP7VARIANT"));
    heapInfo = reinterpret_cast<struct mallinfo2 (*)()>(symbol("mallinfo2"));
    createByProgId = reinterpret_cast<decltype(createByProgId)>(
        symbol("_Z22CreateInstanceByProgIdSt17basic_string_viewIcSt11char_traitsIcEERK4GUIDPPv"));
    writeString = reinterpret_cast<decltype(writeString)>(
        symbol("_ZN2qm8registry11writeStringENS0_4HiveESt17basic_string_viewIcSt11char_traitsIcEES5_S5_"));
    writeDword = reinterpret_cast<decltype(writeDword)>(
        symbol("_ZN2qm8registry10writeDwordENS0_4HiveESt17basic_string_viewIcSt11char_traitsIcEES5_j"));
    auto getClassObject = reinterpret_cast<HRESULT (*)(REFCLSID, REFIID, void**)>(symbol("DllGetClassObject"));
    if (FAILED(getClassObject(kClsidBrowserObj, IID_IClassFactory, reinterpret_cast<void**>(&factory))))
      fail("DllGetClassObject failed");
    for (const std::u16string& text : texts) agents.push_back(allocString(text.data(), static_cast<UINT>(text.size())));
  }

  void* symbol(const char* name) {
    void* address = dlsym(handle, name);
    if (!address) fail(name);
    return address;
  }
  [[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "%s: %s\n", label.c_str(), what);
    std::exit(2);
  }

  // Registers the component in this namespace's registry store, so that its ProgID names it.
  void registerServer() {
    auto reg = reinterpret_cast<HRESULT (*)()>(symbol("DllRegisterServer"));
    if (FAILED(reg())) fail("DllRegisterServer");
  }

  IDispatch* createByName() {
    IDispatch* object = nullptr;
    if (FAILED(createByProgId("Quelmar.browserObj", IID_IDispatch, reinterpret_cast<void**>(&object))))
      fail("CreateInstanceByProgId");
    return object;
  }

  IDispatch* create() {
    IDispatch* object = nullptr;
    if (FAILED(factory->CreateInstance(nullptr, IID_IDispatch, reinterpret_cast<void**>(&object))))
      fail("CreateInstance");
    return object;
  }

  DISPID idOf(IDispatch* object, const char16_t* name) {
    DISPID id = DISPID_UNKNOWN;
    auto* names = const_cast<LPOLESTR>(name);
    if (FAILED(object->GetIDsOfNames(IID_NULL, &names, 1, 0, &id))) fail("GetIDsOfNames");
    return id;
  }

  // Initialize(agent) through Invoke, as a script engine calls it.
  HRESULT initialize(IDispatch* object, DISPID id, BSTR agent) {
    VARIANT argument{};
    argument.vt = VT_BSTR;
    argument.bstrVal = agent;
    DISPPARAMS params{&argument, nullptr, 1, 0};
    VARIANT result{};
    const HRESULT hr = object->Invoke(id, IID_NULL, 0, DISPATCH_METHOD, &params, &result, nullptr, nullptr);
    clearVariant(&result);
    return hr;
  }

  std::int64_t readNumber(IDispatch* object, const char16_t* name) {
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    VARIANT result{};
    if (FAILED(object->Invoke(idOf(object, name), IID_NULL, 0, DISPATCH_PROPERTYGET, &none, &result, nullptr, nullptr)))
      fail("property get");
    std::int64_t value = 0;
    switch (result.vt) {
      case VT_I4:
        value = result.lVal;
        break;
      case VT_I8:
        value = result.llVal;
        break;
      case VT_R8:
        value = static_cast<std::int64_t>(result.dblVal);
        break;
      case VT_I2:
        value = result.iVal;
        break;
      default:
        value = -1;
    }
    clearVariant(&result);
    return value;
  }
};

struct Setup {
  std::vector<std::u16string> agents = loadAgents();
  std::vector<std::unique_ptr<Instance>> cached;    // result cache on, warmed
  std::vector<std::unique_ptr<Instance>> uncached;  // result cache off
  std::vector<std::unique_ptr<Instance>> flood;     // a 10 MB budget for the memory figure
  std::vector<std::unique_ptr<qm::testing::TempFolder>> registryFolders;

  Setup() {
    std::vector<std::pair<std::string, std::string>> builds;
    if (const char* previous = std::getenv("QM_BENCH_PREVIOUS"); previous && *previous)
      builds.emplace_back("previous", previous);
    builds.emplace_back("current", QM_BENCH_BIN_DIR);
    const char* own = std::getenv("QM_BENCH_PREVIOUS_OWN_DEFINITIONS");
    const bool previousOwnDefinitions = own && std::string_view(own) == "1";
    // Each instance reads its options from a registry store of its own, written through its own
    // registry library before its first Initialize (a namespace reads the store's place when loaded).
    for (auto* group : {&cached, &uncached, &flood}) {
      for (const auto& [label, folder] : builds) {
        useRegistryRoot();
        group->push_back(std::make_unique<Instance>(label, folder, agents));
        Instance& instance = *group->back();
        instance.registryRoot = registryFolders.back()->path();
        const std::string definitions =
            (previousOwnDefinitions && label == "previous" ? folder : std::string(QM_BENCH_BIN_DIR)) + "/maindefs.bde";
        writeOptions(instance, definitions, group == &cached ? 1 : group == &uncached ? 0 : 2);
        instance.registerServer();
        IDispatch* object = instance.create();
        const DISPID id = instance.idOf(object, u"Initialize");
        for (BSTR agent : instance.agents) instance.initialize(object, id, agent);
        // A build that read no options would run every group without its cache, and its hits would be
        // misses.
        const bool caching = instance.readNumber(object, u"i__cacheCount") > 0;
        if (caching != (group != &uncached)) instance.fail("the result cache is not as its options say");
        object->Release();
      }
    }
  }
  void useRegistryRoot() {
    registryFolders.push_back(std::make_unique<qm::testing::TempFolder>("qm-invoke-bench"));
    setenv("QM_REGISTRY_ROOT", registryFolders.back()->path().c_str(), 1);
  }

  // mode 0: result cache off; 1: on with a 100 MB budget; 2: on with a 10 MB budget.
  // `definitions` names the data file by the editor's file, whose extension the component replaces with
  // "bdd".
  static void writeOptions(Instance& instance, const std::string& definitions, int mode) {
    using qm::registry::Hive;
    if (instance.writeString(Hive::LocalMachine, kDefinitionsKey, "default", definitions) != ERROR_SUCCESS ||
        instance.writeDword(Hive::LocalMachine, kOptions, "perfMode", mode == 0 ? 0 : 1) != ERROR_SUCCESS ||
        instance.writeDword(Hive::LocalMachine, kOptions, "perfCacheMaximum", mode == 2 ? 10'000'000 : 100'000'000) !=
            ERROR_SUCCESS)
      instance.fail("writing the options");
  }
};

Setup& setup() {
  static Setup instance;
  return instance;
}

// Initialize through Invoke, one object per thread.
void runInvoke(benchmark::State& state, Instance& instance) {
  IDispatch* object = instance.create();
  const DISPID id = instance.idOf(object, u"Initialize");
  const auto& agents = instance.agents;
  std::size_t next = static_cast<std::size_t>(state.thread_index()) * 37;
  for (auto _ : state) benchmark::DoNotOptimize(instance.initialize(object, id, agents[next++ % agents.size()]));
  object->Release();
  state.SetItemsProcessed(state.iterations());
}

// A page's path: a new object per request, Initialize on it, and the object released.
void runNewObject(benchmark::State& state, Instance& instance) {
  const auto& agents = instance.agents;
  IDispatch* probe = instance.create();
  const DISPID id = instance.idOf(probe, u"Initialize");
  probe->Release();
  std::size_t next = static_cast<std::size_t>(state.thread_index()) * 37;
  for (auto _ : state) {
    IDispatch* object = instance.create();
    benchmark::DoNotOptimize(instance.initialize(object, id, agents[next++ % agents.size()]));
    object->Release();
  }
  state.SetItemsProcessed(state.iterations());
}

// A page's whole use of the object: created, initialised, the properties most pages show read by name, released.
void runPageRequest(benchmark::State& state, Instance& instance) {
  static const char16_t* const kNames[] = {u"Browser", u"Version", u"Platform", u"MobileDevice", u"Crawler"};
  const auto& agents = instance.agents;
  std::size_t next = static_cast<std::size_t>(state.thread_index()) * 37;
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  for (auto _ : state) {
    IDispatch* object = instance.createByName();
    benchmark::DoNotOptimize(
        instance.initialize(object, instance.idOf(object, u"Initialize"), agents[next++ % agents.size()]));
    for (const char16_t* name : kNames) {
      VARIANT result{};
      if (FAILED(object->Invoke(instance.idOf(object, name), IID_NULL, 0, DISPATCH_PROPERTYGET, &none, &result, nullptr,
                                nullptr)))
        instance.fail("property get");
      instance.clearVariant(&result);
    }
    object->Release();
  }
  state.SetItemsProcessed(state.iterations());
}

// Random distinct agents shaped like real ones, so that every one is a new cache entry.
std::u16string randomAgent(std::mt19937_64& random) {
  static const char* const kShapes[] = {
      "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/%u.0.%u.%u "
      "Safari/537.36",
      "Mozilla/5.0 (iPhone; CPU iPhone OS 17_%u like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) "
      "Version/17.%u Mobile/15E%u Safari/604.1",
      "Mozilla/5.0 (X11; Linux x86_64; rv:%u.0) Gecko/20100101 Firefox/%u.%u",
      "Mozilla/5.0 (Linux; Android 14; SM-S%u) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/%u.0.0.0 Mobile "
      "Safari/537.36",
  };
  const unsigned shape = static_cast<unsigned>(random() % 4);
  // Each %u of the shape gets a number of its own.
  std::string text;
  for (const char* p = kShapes[shape]; *p; ++p) {
    if (p[0] == '%' && p[1] == 'u') {
      text += std::to_string(static_cast<unsigned>(random() % 100000));
      ++p;
    } else {
      text += *p;
    }
  }
  return std::u16string(text.begin(), text.end());
}

// The heap the component's namespace holds per cache entry, and what the cache counts for it.
void runCacheBytesPerEntry(benchmark::State& state, Instance& instance) {
  constexpr int kAgents = 20000;
  std::mt19937_64 random(20);
  std::vector<BSTR> agents;
  for (int i = 0; i < kAgents; ++i) {
    const std::u16string text = randomAgent(random);
    agents.push_back(instance.allocString(text.data(), static_cast<UINT>(text.size())));
  }
  IDispatch* object = instance.create();
  const DISPID id = instance.idOf(object, u"Initialize");
  double perEntry = 0;
  double counted = 0;
  double heapGrowth = 0;
  std::int64_t entries = 0;
  // The component has no member that empties its cache (a name it does not know answers "Undefined"),
  // and the setup's warm-up left the bench corpus in it: every figure is what the flood adds.
  for (auto _ : state) {
    const std::int64_t before = static_cast<std::int64_t>(instance.heapInfo().uordblks);
    const std::int64_t entriesBefore = instance.readNumber(object, u"i__cacheCount");
    const std::int64_t sizeBefore = instance.readNumber(object, u"i__cacheSize");
    for (BSTR agent : agents) instance.initialize(object, id, agent);
    const std::int64_t after = static_cast<std::int64_t>(instance.heapInfo().uordblks);
    entries = instance.readNumber(object, u"i__cacheCount") - entriesBefore;
    heapGrowth = static_cast<double>(after - before);
    perEntry = entries > 0 ? heapGrowth / static_cast<double>(entries) : 0;
    counted = entries > 0 ? static_cast<double>(instance.readNumber(object, u"i__cacheSize") - sizeBefore) /
                                static_cast<double>(entries)
                          : 0;
  }
  object->Release();
  for (BSTR agent : agents) instance.freeString(agent);
  state.counters["entries"] = static_cast<double>(entries);
  state.counters["heap_bytes_per_entry"] = perEntry;
  state.counters["counted_bytes_per_entry"] = counted;
  state.counters["heap_growth_MB"] = heapGrowth / 1e6;
}

// A namespace finds its registry store by QM_REGISTRY_ROOT at each read: creation by ProgID must find the
// registration of the build measured, which the store of the group set up last does not hold when the builds
// differ (the same class in both). Set before the benchmark's threads start.
template <std::size_t Build>
void useCachedInstanceStore(const benchmark::State&) {
  setenv("QM_REGISTRY_ROOT", setup().cached[Build]->registryRoot.c_str(), 1);
}
constexpr void (*kUseCachedInstanceStore[])(const benchmark::State&) = {useCachedInstanceStore<0>,
                                                                        useCachedInstanceStore<1>};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  Setup& s = setup();
  // Each benchmark runs for the previous build and right after for this one.
  for (int threads : {1, 8}) {
    for (std::size_t i = 0; i < s.cached.size(); ++i)
      benchmark::RegisterBenchmark(("InvokeMiss/" + s.cached[i]->label).c_str(), runInvoke, std::ref(*s.uncached[i]))
          ->Threads(threads);
    for (std::size_t i = 0; i < s.cached.size(); ++i)
      benchmark::RegisterBenchmark(("InvokeHit/" + s.cached[i]->label).c_str(), runInvoke, std::ref(*s.cached[i]))
          ->Threads(threads);
    for (std::size_t i = 0; i < s.cached.size(); ++i)
      benchmark::RegisterBenchmark(("NewObjectHit/" + s.cached[i]->label).c_str(), runNewObject, std::ref(*s.cached[i]))
          ->Threads(threads);
    for (std::size_t i = 0; i < s.cached.size(); ++i)
      benchmark::RegisterBenchmark(("PageRequest/" + s.cached[i]->label).c_str(), runPageRequest,
                                   std::ref(*s.cached[i]))
          ->Setup(kUseCachedInstanceStore[i])
          ->Threads(threads);
  }
  for (std::size_t i = 0; i < s.flood.size(); ++i)
    benchmark::RegisterBenchmark(("CacheBytesPerEntry/" + s.flood[i]->label).c_str(), runCacheBytesPerEntry,
                                 std::ref(*s.flood[i]))
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);
  benchmark::AddCustomContext("user agents", std::to_string(s.agents.size()));
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // The namespaces stay loaded until the process ends: their libraries keep threads and statics.
  std::_Exit(0);
}
