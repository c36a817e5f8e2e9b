// Method calls by name on a document's object through IDispatch, as an automation caller makes
// them: a one-line method in VBScript and in JScript, each first with its compiled text dropped
// before every call (so each call compiles) and then with the text kept (a repeated call), beside
// a property get by name. Compare the calls with each other and with the property get in one run.
#include "objdb/engine/internal/documents/root.h"
#include "objdb/engine/internal/methods/method_inst.h"
#include "objdb/engine/internal/types/property_folder.h"
#include "objdb/engine/internal/types/type_levels.h"
#include "objdb/engine/internal/types/type_palette.h"
#include "objdb/helpers/ovobj.h"
#include "objdb/tools/process_kinds.h"
#include "platform/com/core/bstr.h"
#include "platform/com/variant/variant.h"

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using namespace qm::objdb;
using namespace qm::objdb::engine;

// Gives a VARIANT that owns a new BSTR. Passed to CallOn as an argument, it is freed there, so
// callers never clear it themselves.
VARIANT Text(const char* text) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_BSTR;
  v.bstrVal = qm::com::SysAllocStringUtf8(text);
  return v;
}

// Calls a member by name with `args` (in call order, given back afterwards).
HRESULT CallOn(IDispatch* on, const char* name, WORD flags, std::vector<VARIANT> args, VARIANT* result) {
  const std::u16string wide = qm::com::Utf8ToUtf16(name);
  // GetIDsOfNames takes an array of non-const strings, hence the cast; `wide` has to outlive the
  // call because the array only points into it.
  LPOLESTR names[] = {const_cast<LPOLESTR>(wide.c_str())};
  DISPID id = 0;
  HRESULT hr = on->GetIDsOfNames(IID_NULL, names, 1, 0, &id);
  if (SUCCEEDED(hr)) {
    // DISPPARAMS holds arguments last first, so {"Age", "Integer"} is sent as {"Integer", "Age"}.
    // The copies are shallow and share their BSTRs with `args`, so only one of the two vectors may
    // be cleared.
    std::vector<VARIANT> reversed(args.rbegin(), args.rend());
    // A property put must pass its new value as the one named argument, DISPID_PROPERTYPUT; other
    // calls send no named arguments.
    DISPID named = DISPID_PROPERTYPUT;
    const bool put = (flags & DISPATCH_PROPERTYPUT) != 0;
    DISPPARAMS params{reversed.empty() ? nullptr : reversed.data(), put ? &named : nullptr,
                      static_cast<UINT>(reversed.size()), put ? 1u : 0u};
    hr = on->Invoke(id, IID_NULL, 0, flags, &params, result, nullptr, nullptr);
  }
  // Runs even if the name lookup failed, so the arguments are consumed on each path.
  for (VARIANT& a : args) VariantClear(&a);
  return hr;
}

// A document as the tests build one: type Person (Age Integer) whose palette holds the methods
// "MV" (VBScript) and "MJ" (JScript), each returning Age + 1; the document holds a Person "Boss".
class Document {
 public:
  Document() {
    const auto registry =
        std::filesystem::temp_directory_path() / ("objdb_methods_bench_" + std::to_string(::getpid()));
    // Stored before the first step that can fail, so the destructor knows the directory even when
    // the constructor returns early.
    registryDir_ = registry;
    setenv("QM_REGISTRY_ROOT", registry.c_str(), 1);
    // From here on, a checked failure just returns and leaves boss_ null; Call tests for that and
    // reports the benchmark as skipped.
    if (FAILED(tools::RegisterProcessKinds())) return;
    qm::com::ComPtr<IFType> type;
    if (FAILED(CreateRootObject(nullptr, IID_IFType, reinterpret_cast<void**>(type.GetAddressOf())))) return;
    doc_ = qm::com::ComPtr<FRootObjectType>(AsRoot(type.Get()));
    if (!doc_ || FAILED(doc_->InitDefaultValue(doc_->Null())) || FAILED(doc_->CreateSystemTypes())) return;
    doc_->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(docDispatch_.GetAddressOf()));
    VARIANT made;
    VariantInit(&made);
    if (FAILED(CallOn(docDispatch_.Get(), "addtype", DISPATCH_METHOD, {Text("Person"), Text("CLSID_ParamObjType")},
                      &made)))
      return;
    qm::com::ComPtr<IDispatch> person(made.pdispVal);
    VariantInit(&made);
    CallOn(person.Get(), "addproperty", DISPATCH_METHOD, {Text("Age"), Text("Integer")}, nullptr);
    // Both scripts return their result by assigning to the method's own name, and read Age from
    // the object they are called on.
    if (!AddMethod(person.Get(), "MV", "CLSID_VBScriptType", "MV = Age + 1") ||
        !AddMethod(person.Get(), "MJ", "CLSID_JavaScriptType", "MJ = Age + 1;"))
      return;
    CallOn(docDispatch_.Get(), "addproperty", DISPATCH_METHOD, {Text("Boss"), Text("Person")}, nullptr);
    VARIANT boss;
    VariantInit(&boss);
    if (FAILED(CallOn(docDispatch_.Get(), "Boss", DISPATCH_PROPERTYGET, {}, &boss)) || boss.vt != VT_DISPATCH) return;
    boss_ = qm::com::ComPtr<IDispatch>(boss.pdispVal);
    VARIANT age;
    VariantInit(&age);
    age.vt = VT_I4;
    // With Age at 41, both MV and MJ give 42.
    age.lVal = 41;
    CallOn(boss_.Get(), "Age", DISPATCH_PROPERTYPUT, {age}, nullptr);
  }
  // Lets go of the dispatch pointers before closing the root they came from, and removes the
  // directory last. The error_code overload keeps a failed removal from throwing out of the
  // destructor.
  ~Document() {
    boss_ = nullptr;
    docDispatch_ = nullptr;
    if (doc_) doc_->Close();
    doc_ = nullptr;
    std::error_code ec;
    std::filesystem::remove_all(registryDir_, ec);
  }
  IDispatch* Boss() const { return boss_.Get(); }

 private:
  // The method type in Person's palette, with its script and return type Integer.
  bool AddMethod(IDispatch* person, const char* name, const char* progId, const char* script) {
    if (FAILED(CallOn(person, "addtype", DISPATCH_METHOD, {Text(name), Text(progId)}, nullptr))) return false;
    qm::com::ComPtr<IFTypeDescRecord> personRecord, methodRecord, integer;
    // Two lookups: Person in the document's palette, then the method in Person's own palette,
    // where the addtype call above put it.
    if (FAILED(doc_->OwnPalette()->FindType("Person", &personRecord)) || !personRecord) return false;
    auto* object = dynamic_cast<FObjectType*>(personRecord->GetType());
    if (!object || FAILED(object->OwnPalette()->FindType(name, &methodRecord)) || !methodRecord) return false;
    FTypeBase* method = AsTypeBase(methodRecord->GetType());
    if (!method || FAILED(doc_->OwnPalette()->FindType("Integer", &integer)) || !integer) return false;
    PropertyFolder* folder = method->Folder();
    IFPropertyDesc* text = folder->GetAt(folder->FindByName("Script"));
    IFPropertyDesc* returnType = folder->GetAt(folder->FindByName("ReturnType"));
    if (!text || !returnType) return false;
    OvStack* own = method->OwnStack();
    OvValue value = 0;
    if (FAILED(text->GetValue(own, &value, -1, 0))) return false;
    // The script text goes in through the property's own type, which writes to the value GetValue
    // handed out. The result is kept in `hr` so that ReleaseValue runs whether or not the
    // conversion worked.
    OvStackItem item{text, value, -1, 0, 0};
    const HRESULT hr = text->GetType()->StringToValue(own, &item, script, FALSE, 0);
    text->ReleaseValue(own, value);
    // SetValue is given the address of the value, here a record pointer, so the pointer needs a
    // local variable to stand in.
    IFTypeDescRecord* record = integer.Get();
    return SUCCEEDED(hr) && SUCCEEDED(returnType->SetValue(own, reinterpret_cast<OvValue>(&record), -1, 0, TRUE));
  }

  std::filesystem::path registryDir_;
  qm::com::ComPtr<FRootObjectType> doc_;
  qm::com::ComPtr<IDispatch> docDispatch_, boss_;
};

// Built once, on first use, and shared by all the benchmarks here. Call fetches it ahead of its
// timed loop, so the building is not measured.
Document& Doc() {
  static Document doc;
  return doc;
}

void Call(benchmark::State& state, const char* name, WORD flags, bool dropCompiled) {
  IDispatch* boss = Doc().Boss();
  if (!boss) {
    state.SkipWithError("the document could not be built");
    return;
  }
  long sum = 0;
  for (auto _ : state) {
    // This is inside the timed loop, so a first-call figure includes the dropping as well as the
    // compile.
    if (dropCompiled) ClearCompiledMethodTexts();
    VARIANT result;
    VariantInit(&result);
    if (FAILED(CallOn(boss, name, flags, {}, &result)) || result.vt != VT_I4) {
      // SkipWithError does not leave the loop by itself, so the break is needed.
      state.SkipWithError("the call failed");
      break;
    }
    sum += result.lVal;
    VariantClear(&result);
  }
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(state.iterations());
}

// Automation callers combine both flags when their syntax cannot tell a method call from a
// property read.
constexpr WORD kCall = DISPATCH_METHOD | DISPATCH_PROPERTYGET;

// The baseline: it pays for the same name lookup and Invoke as the method calls, but runs no
// script.
void BM_PropertyGet(benchmark::State& state) {
  Call(state, "Age", DISPATCH_PROPERTYGET, false);
}
void BM_VBScriptFirstCall(benchmark::State& state) {
  Call(state, "MV", kCall, true);
}
void BM_VBScriptRepeatedCall(benchmark::State& state) {
  Call(state, "MV", kCall, false);
}
void BM_JScriptFirstCall(benchmark::State& state) {
  Call(state, "MJ", kCall, true);
}
void BM_JScriptRepeatedCall(benchmark::State& state) {
  Call(state, "MJ", kCall, false);
}

BENCHMARK(BM_PropertyGet);
BENCHMARK(BM_VBScriptFirstCall);
BENCHMARK(BM_VBScriptRepeatedCall);
BENCHMARK(BM_JScriptFirstCall);
BENCHMARK(BM_JScriptRepeatedCall);

}  // namespace
BENCHMARK_MAIN();
