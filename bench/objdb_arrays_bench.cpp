// Arrays through automation, each beside its neighbour in the same run:
// - BM_UniqueArrayAdds: 10,000 unique texts go into a unique string array (Add, then Item put),
//   the array emptied first; BM_UnorderedSetAdds makes the same checks on a std::unordered_set.
// - BM_RowsValueArray: `valuearray` of 1,000 rows of seven properties; BM_RowsFromVector builds the
//   same nested SAFEARRAYs of VARIANTs from a std::vector of the rows.
// Compare each with its neighbour's time.
#include "objdb/array_faces.h"
#include "objdb/engine/internal/data/kinds_built_in.h"
#include "objdb/engine/internal/kinds/kinds_array.h"
#include "objdb/engine/internal/kinds/kinds_more.h"
#include "objdb/engine/tests/model_stand_ins.h"
#include "objdb/helpers/ovobj.h"
#include "platform/base/utf8.h"
#include "platform/com/variant/safearray.h"
#include "platform/com/variant/variant.h"

#include <benchmark/benchmark.h>

#include <string>
#include <cstdlib>
#include <unordered_set>
#include <vector>

namespace {

using namespace qm::objdb;
using namespace qm::objdb::engine;
using namespace qm::objdb::engine::testing;

constexpr int kTexts = 10'000;
constexpr int kRows = 1'000;

VARIANT Long(LONG value) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_I4;
  v.lVal = value;
  return v;
}

// The lookup's HRESULT is dropped, but id starts as DISPID_UNKNOWN, so a name that sets no id
// comes back as that value. The name array points into wide, which must therefore live until
// GetIDsOfNames returns.
DISPID IdOf(IDispatch* disp, const char* name) {
  const std::u16string wide = qm::text::utf8ToUtf16(name);
  LPOLESTR names[] = {reinterpret_cast<LPOLESTR>(const_cast<char16_t*>(wide.c_str()))};
  DISPID id = DISPID_UNKNOWN;
  disp->GetIDsOfNames(IID_NULL, names, 1, 0, &id);
  return id;
}

// Arguments in call order.
HRESULT Call(IDispatch* disp, DISPID id, WORD flags, std::vector<VARIANT> args, VARIANT* result) {
  // DISPPARAMS holds its arguments last first, so the call-order list {index, value} becomes
  // {value, index}. Only the VARIANT structs are copied: strings and objects in them still belong
  // to the caller, who must keep them alive during the call and clear them afterwards.
  std::vector<VARIANT> reversed(args.rbegin(), args.rend());
  DISPPARAMS params{reversed.empty() ? nullptr : reversed.data(), nullptr, static_cast<UINT>(reversed.size()), 0};
  DISPID named = DISPID_PROPERTYPUT;
  // A property put has to name its new value with DISPID_PROPERTYPUT, and named arguments stand
  // first in the array. The reversal has already put the value at position 0, so callers must pass
  // it last.
  if (flags & DISPATCH_PROPERTYPUT) {
    params.rgdispidNamedArgs = &named;
    params.cNamedArgs = 1;
  }
  return disp->Invoke(id, IID_NULL, 0, flags, &params, result, nullptr, nullptr);
}

// One document: filter rows and a unique text array, reached through a Doc value's automation.
struct Model {
  qm::com::ComPtr<TestRoot> root;
  OvStack docStack{};
  qm::com::ComPtr<IDispatch> rows, texts;

  // The reference from NewBuiltInType is released once the palette has been given the type; from
  // then on callers reach the type through the returned record.
  qm::com::ComPtr<IFTypeDescRecord> Kind(int kind, const char* name) {
    FTypeBase* type = NewBuiltInType(kind, root.Get());
    type->Init();
    qm::com::ComPtr<IFTypeDescRecord> record;
    root->Palette()->AddType(type, name, &record);
    type->Release();
    return record;
  }
  qm::com::ComPtr<IFTypeDescRecord> Object(const char* name) {
    qm::com::ComPtr<FObjectType> type(new FObjectType(root.Get(), 0));
    type->Init();
    qm::com::ComPtr<IFTypeDescRecord> record;
    root->Palette()->AddTypeEx(type.Get(), name, 0, &record, FALSE);
    return record;
  }
  static PropertyFolder* Folder(IFTypeDescRecord* record) { return AsTypeBase(record->GetType())->Folder(); }

  // Types are built bottom up, because a record must exist before another type refers to it:
  // String and Integer, then the row object, then the two arrays, then Doc, and last a Doc value
  // to fetch the arrays from.
  Model() {
    root = qm::com::ComPtr<TestRoot>(new TestRoot(1));
    root->Init();
    auto integer = Kind(1, "Integer");
    Kind(20, "Boolean");
    Kind(23, "AnyType");
    auto string = Kind(4, "String");
    auto filters = Object("Filters");
    // This order has to match names in BM_RowsValueArray and the values in ValuesOf, which are
    // paired with it by position. A new field needs an entry in all three, and the literal 7 in
    // both row benchmarks raised with them.
    const std::pair<const char*, IFTypeDescRecord*> fields[] = {
        {"propToSet", string.Get()}, {"matchStr", string.Get()}, {"valToSet", string.Get()},
        {"priority", integer.Get()}, {"uId", integer.Get()},     {"filterType", integer.Get()},
        {"DataField", string.Get()},
    };
    for (const auto& [name, type] : fields) Folder(filters.Get())->AddProperty(nullptr, name, type, 0, 0);
    auto rowArray = Kind(14, "FiltersArray");
    if (FAILED(dynamic_cast<FArrayType*>(rowArray->GetType())->SetElementType(filters.Get()))) std::abort();
    auto textArray = Kind(14, "NameList");
    auto* textType = dynamic_cast<FArrayType*>(textArray->GetType());
    if (FAILED(textType->SetElementType(string.Get()))) std::abort();
    // Uniqueness is a property of the array type itself, written on the type's own stack and set
    // before Doc's default value is made. The value is passed as the address of yes, which must
    // stay valid during SetValue.
    IFPropertyDesc* unique = nullptr;
    textType->FindProperty(&unique, "IsUnique");
    LONG yes = 1;
    unique->SetValue(textType->OwnStack(), reinterpret_cast<OvValue>(&yes), -1, 0, TRUE);
    unique->Release();
    auto doc = Object("Doc");
    Folder(doc.Get())->AddProperty(nullptr, "FiltersArray", rowArray.Get(), 0, 0);
    Folder(doc.Get())->AddProperty(nullptr, "bdfName", textArray.Get(), 0, 0);
    // The Doc value is placed on docStack, and own describes that same value to GetInstanceObject.
    // The document pointer is released when the constructor ends, while docStack keeps the value
    // for as long as the Model lives.
    const OvValue docValue = AsTypeBase(doc->GetType())->DefaultValueWord();
    if (FAILED(qm::ovobj::ovInitStack(&docStack, doc->GetType(), 1, docValue))) std::abort();
    OvStackItem own{nullptr, docValue, -1, 0, 1};
    qm::com::ComPtr<IDispatch> document;
    doc->GetType()->GetInstanceObject(&docStack, &own, IID_IDispatch,
                                      reinterpret_cast<void**>(document.GetAddressOf()));
    rows = Member(document.Get(), "FiltersArray");
    texts = Member(document.Get(), "bdfName");
  }
  // Teardown runs opposite to construction: the array objects go first, since they were reached
  // through the value on docStack, then that stack is cleared, and the root is closed last.
  ~Model() {
    rows.Reset();
    texts.Reset();
    qm::ovobj::ovClearStack(&docStack);
    root->Close();
  }
  static qm::com::ComPtr<IDispatch> Member(IDispatch* document, const char* name) {
    VARIANT out;
    VariantInit(&out);
    Call(document, IdOf(document, name), DISPATCH_METHOD | DISPATCH_PROPERTYGET, {}, &out);
    return qm::com::ComPtr<IDispatch>(out.pdispVal);
  }
};

std::vector<std::string> Texts() {
  std::vector<std::string> texts;
  // The product is taken before the remainder, so the numbers jump about instead of rising: i = 1
  // gives 7919, i = 12 gives 95028, i = 13 gives 2944. As 100,003 is prime and larger than kTexts,
  // no number repeats, and the largest product, about 79 million, fits an int.
  for (int i = 0; i < kTexts; ++i) texts.push_back("browser template " + std::to_string(i * 7919 % 100'003));
  return texts;
}

void BM_UniqueArrayAdds(benchmark::State& state) {
  Model model;
  IDispatch* array = model.texts.Get();
  const DISPID add = IdOf(array, "Add"), item = IdOf(array, "Item"), removeAll = IdOf(array, "RemoveAll");
  const std::vector<std::string> texts = Texts();
  std::vector<qm::com::Variant> values;
  // The VARIANTs are made before the timed loop, so converting the texts is not measured.
  for (const std::string& text : texts) values.emplace_back(text);
  long refused = 0;
  for (auto _ : state) {
    VARIANT result;
    VariantInit(&result);
    // Each iteration adds the same texts, so without emptying the array the second one would meet
    // only duplicates.
    Call(array, removeAll, DISPATCH_METHOD, {}, &result);
    for (int i = 0; i < kTexts; ++i) {
      Call(array, add, DISPATCH_METHOD | DISPATCH_PROPERTYGET, {}, &result);
      // Add answers with the new element's index, which the put below uses; an answer below 1
      // counts as a refusal.
      if (result.lVal < 1) {
        ++refused;
        continue;
      }
      // The text replaces the element's default before the next Add, so two default elements never
      // have to coexist in the unique array.
      if (FAILED(Call(array, item, DISPATCH_PROPERTYPUT,
                      {Long(result.lVal), *values[static_cast<std::size_t>(i)].Get()}, nullptr)))
        ++refused;
    }
  }
  // A refused add does less work yet is still counted in the items processed, so the run is
  // reported as an error instead of a time.
  if (refused) state.SkipWithError("an add was refused");
  state.SetItemsProcessed(state.iterations() * kTexts);
}

void BM_UnorderedSetAdds(benchmark::State& state) {
  const std::vector<std::string> texts = Texts();
  std::unordered_set<std::string> set;
  long refused = 0;
  for (auto _ : state) {
    set.clear();
    for (const std::string& text : texts) {
      // The default element first, then its text.
      if (set.count(std::string())) ++refused;
      set.insert(std::string());
      set.erase(std::string());
      if (set.count(text)) {
        ++refused;
        continue;
      }
      set.insert(text);
    }
    benchmark::DoNotOptimize(set.size());
  }
  if (refused) state.SkipWithError("a text was refused");
  state.SetItemsProcessed(state.iterations() * kTexts);
}

struct Row {
  std::string propToSet, matchStr, valToSet;
  LONG priority, uId, filterType;
  std::string dataField;
};

// A row's values in the element type's property order.
std::vector<qm::com::Variant> ValuesOf(const Row& row) {
  std::vector<qm::com::Variant> values;
  values.emplace_back(row.propToSet);
  values.emplace_back(row.matchStr);
  values.emplace_back(row.valToSet);
  // The cast selects Variant's int constructor whichever integer type LONG is.
  values.emplace_back(static_cast<int>(row.priority));
  values.emplace_back(static_cast<int>(row.uId));
  values.emplace_back(static_cast<int>(row.filterType));
  values.emplace_back(row.dataField);
  return values;
}

// Both row benchmarks take their data from here. Row i = 5, for example, has priority 50, uId 6
// and filterType 1.
std::vector<Row> Rows() {
  std::vector<Row> rows;
  for (int i = 0; i < kRows; ++i)
    rows.push_back({"Browser", "*Mozilla/5.0 (X11; Linux x86_64) Version " + std::to_string(i) + "*",
                    "Template " + std::to_string(i), i * 10, i + 1, i % 4, "UserAgent"});
  return rows;
}

void BM_RowsValueArray(benchmark::State& state) {
  Model model;
  IDispatch* array = model.rows.Get();
  const DISPID add = IdOf(array, "Add"), item = IdOf(array, "Item");
  const char* names[] = {"propToSet", "matchStr", "valToSet", "priority", "uId", "filterType", "DataField"};
  for (const Row& row : Rows()) {
    VARIANT at;
    VariantInit(&at);
    Call(array, add, DISPATCH_METHOD | DISPATCH_PROPERTYGET, {}, &at);
    VARIANT element;
    VariantInit(&element);
    if (FAILED(Call(array, item, DISPATCH_METHOD | DISPATCH_PROPERTYGET, {at}, &element)) ||
        element.vt != VT_DISPATCH) {
      state.SkipWithError("a row could not be made");
      return;
    }
    IDispatch* object = element.pdispVal;
    // The vector needs a name: Call receives bare VARIANT structs whose strings stay owned by
    // values.
    const std::vector<qm::com::Variant> values = ValuesOf(row);
    for (int k = 0; k < 7; ++k)
      Call(object, IdOf(object, names[k]), DISPATCH_PROPERTYPUT, {*values[static_cast<std::size_t>(k)].Get()}, nullptr);
    // This releases the row object, so object must not be used past this point.
    VariantClear(&element);
  }
  const DISPID valueArray = IdOf(array, "valuearray");
  for (auto _ : state) {
    VARIANT out;
    VariantInit(&out);
    Call(array, valueArray, DISPATCH_PROPERTYGET, {}, &out);
    if (out.vt != (VT_ARRAY | VT_VARIANT) || qm::com::SafeArrayElementCount(out.parray) != kRows)
      state.SkipWithError("the value array is not whole");
    // Freeing the nested arrays is part of the measured time, as it is in BM_RowsFromVector.
    VariantClear(&out);
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}

void BM_RowsFromVector(benchmark::State& state) {
  const std::vector<Row> rows = Rows();
  for (auto _ : state) {
    SAFEARRAY* outer = SafeArrayCreateVector(VT_VARIANT, 0, kRows);
    for (LONG i = 0; i < kRows; ++i) {
      const Row& row = rows[static_cast<std::size_t>(i)];
      SAFEARRAY* inner = SafeArrayCreateVector(VT_VARIANT, 0, 7);
      const std::vector<qm::com::Variant> values = ValuesOf(row);
      for (LONG k = 0; k < 7; ++k)
        if (FAILED(SafeArrayPutElement(inner, &k, const_cast<VARIANT*>(values[static_cast<std::size_t>(k)].Get()))))
          std::abort();
      VARIANT entry;
      VariantInit(&entry);
      entry.vt = VT_ARRAY | VT_VARIANT;
      entry.parray = inner;
      // The outer array stores its own copy, so entry still owns inner and has to be cleared for
      // each row.
      if (FAILED(SafeArrayPutElement(outer, &i, &entry))) std::abort();
      VariantClear(&entry);
    }
    // Wrapping outer in a VARIANT lets one VariantClear free it together with the row arrays
    // inside.
    VARIANT out;
    VariantInit(&out);
    out.vt = VT_ARRAY | VT_VARIANT;
    out.parray = outer;
    VariantClear(&out);
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}

}  // namespace

BENCHMARK(BM_UniqueArrayAdds)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UnorderedSetAdds)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RowsValueArray)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RowsFromVector)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
