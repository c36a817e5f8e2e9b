// Late-bound property reads through the table dispatcher (name look-up + Invoke, as a page's
// script does for every property it reads), and the conversions pages use most.
#include "platform/com/com.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace {

class Props final : public qm::com::ComObject<Props, qm::com::DispatchImpl<Props>> {
 public:
  static const qm::com::DispatchTable<Props>& DispatchMembers();
};

// 160 read-only properties, about the size of the detection component's surface.
const qm::com::DispatchTable<Props>& Props::DispatchMembers() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> n;
    for (int i = 0; i < 160; ++i) n.push_back("Property" + std::to_string(i));
    return n;
  }();
  static const std::vector<qm::com::DispMember<Props>> members = [] {
    std::vector<qm::com::DispMember<Props>> m;
    for (int i = 0; i < 160; ++i)
      m.push_back(
          {names[static_cast<std::size_t>(i)], i + 1, DISPATCH_PROPERTYGET, {}, [](Props&, qm::com::DispCall& call) {
             return call.SetResult(qm::com::Variant(call.Id()));
           }});
    return m;
  }();
  static const qm::com::DispatchTable<Props> table(members);
  return table;
}

void BM_GetIDsOfNamesAndInvoke(benchmark::State& state) {
  auto obj = qm::com::MakeComObject<Props>();
  qm::com::ComPtr<IDispatch> disp = obj.As<IDispatch>();
  std::u16string name = u"property117";
  LPOLESTR names[1] = {name.data()};
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  for (auto _ : state) {
    DISPID id;
    disp->GetIDsOfNames(IID_NULL, names, 1, LOCALE_SYSTEM_DEFAULT, &id);
    VARIANT result;
    VariantInit(&result);
    disp->Invoke(id, IID_NULL, LOCALE_SYSTEM_DEFAULT, DISPATCH_METHOD | DISPATCH_PROPERTYGET, &none, &result, nullptr,
                 nullptr);
    benchmark::DoNotOptimize(result.lVal);
    VariantClear(&result);
  }
}
BENCHMARK(BM_GetIDsOfNamesAndInvoke);

void BM_DoubleToText(benchmark::State& state) {
  qm::com::Variant v(1234.5678);
  for (auto _ : state) {
    qm::com::Variant out;
    (void)VariantChangeType(out.Get(), v.Get(), 0, VT_BSTR);
    benchmark::DoNotOptimize(out->bstrVal);
  }
}
BENCHMARK(BM_DoubleToText);

void BM_TextToInt(benchmark::State& state) {
  qm::com::Variant v(u" 12345 ");
  for (auto _ : state) {
    qm::com::Variant out;
    (void)VariantChangeType(out.Get(), v.Get(), 0, VT_I4);
    benchmark::DoNotOptimize(out->lVal);
  }
}
BENCHMARK(BM_TextToInt);

void BM_Utf8RoundTrip(benchmark::State& state) {
  const std::string agent =
      "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0 Safari/537.36";
  for (auto _ : state) {
    qm::com::Bstr b = qm::com::Bstr::FromUtf8(agent);
    benchmark::DoNotOptimize(b.Utf8());
  }
}
BENCHMARK(BM_Utf8RoundTrip);

}  // namespace

BENCHMARK_MAIN();
