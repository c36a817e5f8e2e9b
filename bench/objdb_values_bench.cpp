// Property values by member name: an Integer and a String property of a template type read and
// written the way automation reaches them (the name turned into a member id, then a call with that
// id), on the type that holds the values and on a type that inherits them through five base types;
// beside a std::map<std::string, VARIANT> look-up and VariantCopy in the same run; then the same
// through the instance's IDispatch (GetIDsOfNames and Invoke, by property name and by `path` text).
// The counter
// "allocs" is the number of heap allocations (malloc and friends) per operation.
#include "objdb/engine/internal/types/property_desc.h"
#include "objdb/engine/internal/values/instance.h"
#include "objdb/engine/internal/values/value_storage.h"
#include "objdb/engine/tests/model_stand_ins.h"
#include "objdb/helpers/ovobj.h"
#include "platform/base/utf8.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

// Every heap allocation of the process passes through here while the benchmark runs.
extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* block, size_t size);
}

namespace {
std::atomic<std::uint64_t> allocations{0};
}  // namespace

extern "C" void* malloc(size_t size) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  return __libc_malloc(size);
}
extern "C" void* calloc(size_t count, size_t size) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  return __libc_calloc(count, size);
}
extern "C" void* realloc(void* block, size_t size) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  return __libc_realloc(block, size);
}

namespace {

using namespace qm::objdb;
using namespace qm::objdb::engine;
using namespace qm::objdb::engine::testing;

constexpr int kLevels = 5;
constexpr int kFiller = 40;

// A template type with 40 Integer properties plus "Width" (Integer) and "Title" (String), and a
// chain of five types derived from it, the last inheriting every value through all five.
struct Templates {
  RecordingSink sink;
  qm::com::ComPtr<TestRoot> root;
  qm::com::ComPtr<IFTypeDescRecord> integer;
  qm::com::ComPtr<IFTypeDescRecord> text;
  std::vector<qm::com::ComPtr<IFTypeDescRecord>> chain;
  OvStack own{};
  OvStack inherited{};

  Templates() {
    root = qm::com::ComPtr<TestRoot>(new TestRoot(1));
    root->Init();
    integer = Add(qm::com::ComPtr<FTypeBase>(new IntType(root.Get())), "Integer");
    text = Add(qm::com::ComPtr<FTypeBase>(new StringType(root.Get())), "Text");
    chain.push_back(Add(qm::com::ComPtr<FTypeBase>(new FObjectType(root.Get(), 0)), "DefaultBrowser"));
    PropertyFolder* folder = AsTypeBase(chain[0]->GetType())->Folder();
    for (int i = 0; i < kFiller; ++i) {
      LONG value = i;
      folder->AddProperty(nullptr, ("prop" + std::to_string(i)).c_str(), integer.Get(), 0,
                          reinterpret_cast<OvValue>(&value));
    }
    folder->AddProperty(nullptr, "Width", integer.Get(), 0, 0);
    folder->AddProperty(nullptr, "Title", text.Get(), 0, 0);
    for (int level = 1; level <= kLevels; ++level) {
      IFType* derived = nullptr;
      chain[level - 1]->GetType()->CreateDerivedType(("Level" + std::to_string(level)).c_str(), 0, root->Palette(),
                                                     &derived);
      chain.emplace_back(derived->GetTypeDesc());
      derived->Release();
    }
    Rooted(&own, chain.front().Get());
    Rooted(&inherited, chain.back().Get());
    // Values set on the base type: its own, and inherited by the last of the chain.
    VARIANT width;
    VariantInit(&width);
    width.vt = VT_I4;
    width.lVal = 800;
    Put(&own, u"Width", &width);
    VARIANT title;
    VariantInit(&title);
    title.vt = VT_BSTR;
    title.bstrVal = SysAllocString(u"Navigator");
    Put(&own, u"Title", &title);
    VariantClear(&title);
  }
  ~Templates() {
    qm::ovobj::ovClearStack(&own);
    qm::ovobj::ovClearStack(&inherited);
    root->Close();
  }
  qm::com::ComPtr<IFTypeDescRecord> Add(qm::com::ComPtr<FTypeBase> type, const char* name) {
    type->Init();
    qm::com::ComPtr<IFTypeDescRecord> record;
    root->Palette()->AddTypeEx(type.Get(), name, 0, &record, FALSE);
    return record;
  }
  static void Rooted(OvStack* stack, IFTypeDescRecord* record) {
    FTypeBase* type = AsTypeBase(record->GetType());
    if (FAILED(qm::ovobj::ovInitStack(stack, type, 1, type->DefaultValueWord()))) std::abort();
    stack->reserved2 = 1;  // inherited values are looked up in the base types
  }
  static PropertyFolder* FolderOf(OvStack* stack) { return AsTypeBase(stack->root)->Folder(); }

  // GetIDsOfNames: the wide name as UTF-8, then the member id from the type's property folder.
  static DISPID IdOf(OvStack* stack, const char16_t* name) {
    char narrow[128];
    const std::size_t length = qm::text::utf16ToUtf8Into(name, narrow);
    narrow[length] = 0;
    DISPID id = 0;
    FolderOf(stack)->GetIdOfName(narrow, &id);
    return id;
  }
  // Invoke: a property get or put with that id.
  static HRESULT Get(OvStack* stack, const char16_t* name, VARIANT* result) {
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    return FolderOf(stack)->InvokeId(stack, nullptr, IdOf(stack, name), 0, DISPATCH_PROPERTYGET, &none, result, nullptr,
                                     nullptr);
  }
  static HRESULT Put(OvStack* stack, const char16_t* name, VARIANT* value) {
    DISPID named = DISPID_PROPERTYPUT;
    DISPPARAMS put{value, &named, 1, 1};
    return FolderOf(stack)->InvokeId(stack, nullptr, IdOf(stack, name), 0, DISPATCH_PROPERTYPUT, &put, nullptr, nullptr,
                                     nullptr);
  }
};

// The automation object of a template type's own value.
qm::com::ComPtr<IDispatch> InstanceOf(IFTypeDescRecord* record) {
  FTypeBase* type = AsTypeBase(record->GetType());
  DWORD docId = 0;
  type->GetDocId(&docId);
  OvStack stack{};
  if (FAILED(qm::ovobj::ovInitStack(&stack, type, 1, type->DefaultValueWord()))) std::abort();
  OvStackItem item{nullptr, type->DefaultValueWord(), -1, 0, docId};
  qm::com::ComPtr<IDispatch> dispatch;
  type->GetInstanceObject(&stack, &item, IID_IDispatch, reinterpret_cast<void**>(dispatch.GetAddressOf()));
  qm::ovobj::ovClearStack(&stack);
  return dispatch;
}

Templates& Shared() {
  static Templates templates;
  return templates;
}

void CountAllocations(benchmark::State& state, std::uint64_t before) {
  state.counters["allocs"] = benchmark::Counter(double(allocations.load() - before) / double(state.iterations()));
}

// The yardstick: a map of the same 42 names to VARIANTs, looked up and copied out.
void BM_MapLookupAndCopy(benchmark::State& state) {
  std::map<std::string, VARIANT> map;
  for (int i = 0; i < kFiller; ++i) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_I4;
    v.lVal = i;
    map.emplace("prop" + std::to_string(i), v);
  }
  VARIANT width, title;
  VariantInit(&width);
  width.vt = VT_I4;
  width.lVal = 800;
  VariantInit(&title);
  title.vt = VT_BSTR;
  title.bstrVal = SysAllocString(u"Navigator");
  map.emplace("Width", width);
  map.emplace("Title", title);
  const std::string key = state.range(0) ? "Title" : "Width";
  VARIANT result;
  VariantInit(&result);
  const std::uint64_t before = allocations.load();
  for (auto _ : state) {
    auto it = map.find(key);
    (void)VariantCopy(&result, &it->second);
    benchmark::DoNotOptimize(result);
    VariantClear(&result);
  }
  CountAllocations(state, before);
  for (auto& [name, value] : map) VariantClear(&value);
}
BENCHMARK(BM_MapLookupAndCopy)->ArgName("string")->Arg(0)->Arg(1);

// Get by name: arg 0 the Integer, 1 the String; own values or inherited through five types.
void ByNameGet(benchmark::State& state, bool inherited) {
  Templates& t = Shared();
  OvStack* stack = inherited ? &t.inherited : &t.own;
  const char16_t* name = state.range(0) ? u"Title" : u"Width";
  VARIANT result;
  VariantInit(&result);
  if (FAILED(Templates::Get(stack, name, &result)) || result.vt == VT_EMPTY) state.SkipWithError("no value");
  VariantClear(&result);
  const std::uint64_t before = allocations.load();
  for (auto _ : state) {
    Templates::Get(stack, name, &result);
    benchmark::DoNotOptimize(result);
    VariantClear(&result);
  }
  CountAllocations(state, before);
}
void BM_ByNameGetOwn(benchmark::State& state) {
  ByNameGet(state, false);
}
void BM_ByNameGetInherited(benchmark::State& state) {
  ByNameGet(state, true);
}
BENCHMARK(BM_ByNameGetOwn)->ArgName("string")->Arg(0)->Arg(1);
BENCHMARK(BM_ByNameGetInherited)->ArgName("string")->Arg(0)->Arg(1);

// Put by name on the type that holds the values.
void BM_ByNamePutOwn(benchmark::State& state) {
  Templates& t = Shared();
  const bool string = state.range(0) != 0;
  VARIANT value;
  VariantInit(&value);
  if (string) {
    value.vt = VT_BSTR;
    value.bstrVal = SysAllocString(u"Navigator");
  } else {
    value.vt = VT_I4;
    value.lVal = 800;
  }
  const std::uint64_t before = allocations.load();
  for (auto _ : state) benchmark::DoNotOptimize(Templates::Put(&t.own, string ? u"Title" : u"Width", &value));
  CountAllocations(state, before);
  VariantClear(&value);
}
BENCHMARK(BM_ByNamePutOwn)->ArgName("string")->Arg(0)->Arg(1);

// Through the instance: GetIDsOfNames then Invoke, by property name (path 0) or by `path` text
// (path 1: the member "path" with the property's name as its argument).
void InstanceGet(benchmark::State& state, bool inherited) {
  Templates& t = Shared();
  qm::com::ComPtr<IDispatch> instance = InstanceOf(inherited ? t.chain.back().Get() : t.chain.front().Get());
  if (!instance) {
    state.SkipWithError("no instance");
    return;
  }
  const bool string = state.range(0) != 0;
  const bool byPath = state.range(1) != 0;
  const char16_t* property = string ? u"Title" : u"Width";
  OLECHAR* name = const_cast<OLECHAR*>(byPath ? u"path" : property);
  VARIANT argument;
  VariantInit(&argument);
  argument.vt = VT_BSTR;
  argument.bstrVal = SysAllocString(property);
  DISPPARAMS params{byPath ? &argument : nullptr, nullptr, byPath ? 1u : 0u, 0};
  VARIANT result;
  VariantInit(&result);
  auto get = [&] {
    DISPID id = 0;
    instance->GetIDsOfNames(IID_NULL, &name, 1, 0, &id);
    return instance->Invoke(id, IID_NULL, 0, DISPATCH_PROPERTYGET, &params, &result, nullptr, nullptr);
  };
  const bool right = SUCCEEDED(get()) && (string ? result.vt == VT_BSTR : (result.vt == VT_I4 && result.lVal == 800));
  VariantClear(&result);
  if (!right) {
    state.SkipWithError("wrong value");
    VariantClear(&argument);
    return;
  }
  const std::uint64_t before = allocations.load();
  for (auto _ : state) {
    get();
    benchmark::DoNotOptimize(result);
    VariantClear(&result);
  }
  CountAllocations(state, before);
  VariantClear(&argument);
}
void BM_InstanceGetOwn(benchmark::State& state) {
  InstanceGet(state, false);
}
void BM_InstanceGetInherited(benchmark::State& state) {
  InstanceGet(state, true);
}
BENCHMARK(BM_InstanceGetOwn)->ArgNames({"string", "path"})->ArgsProduct({{0, 1}, {0, 1}});
BENCHMARK(BM_InstanceGetInherited)->ArgNames({"string", "path"})->ArgsProduct({{0, 1}, {0, 1}});

}  // namespace

BENCHMARK_MAIN();
