// A toy in-process server: one class (a counter driven through IDispatch) and the four entry
// points, built as a loadable module for the activation tests.
#include "platform/com/tests/toy_server.h"

namespace qm::com {
namespace {
ServerModule& Module();

class ToyCounter final : public ComObject<ToyCounter, DispatchImpl<ToyCounter>> {
 public:
  static const DispatchTable<ToyCounter>& DispatchMembers();
  LONG count = 0;
};

const DispatchTable<ToyCounter>& ToyCounter::DispatchMembers() {
  static const DispMember<ToyCounter> members[] = {
      {"Increment",
       1,
       DISPATCH_METHOD,
       {{"by", VT_I4, DispDefault::Int(1)}},
       [](ToyCounter& self, DispCall& call) {
         self.count += call.I4(0);
         return call.SetResult(Variant(static_cast<int>(self.count)));
       }},
      {"Count",
       2,
       DISPATCH_PROPERTYGET,
       {},
       [](ToyCounter& self, DispCall& call) { return call.SetResult(Variant(static_cast<int>(self.count))); }},
      {"Module",
       3,
       DISPATCH_PROPERTYGET,
       {},
       [](ToyCounter&, DispCall& call) {
         return call.SetResult(Variant::FromUtf8(ModulePathOf(reinterpret_cast<const void*>(&Module))));
       }},
  };
  static const DispatchTable<ToyCounter> table(members);
  return table;
}

HRESULT CreateToyCounter(IUnknown* outer, REFIID riid, void** ppv) {
  return CreateComObjectFor<ToyCounter>(Module(), outer, riid, ppv);
}

ServerModule& Module() {
  static ServerModule module({
      {&CLSID_ToyCounter,
       &CreateToyCounter,
       {CLSID_ToyCounter,
        "ToyCounter Class",
        kToyProgId,
        kToyVersionIndependentProgId,
        "Both",
        "",
        {{"BaseLocation", "%MODULE%", true}, {"Programmable", "", false}}}},
  });
  return module;
}
}  // namespace
}  // namespace qm::com

QM_SERVER_ENTRY_POINTS(qm::com::Module)
