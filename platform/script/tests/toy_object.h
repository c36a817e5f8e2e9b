// A toy automation object the script-engine tests drive: Name (get/put), Add(a, b = 1), Item(key)
// default member (get, and put with a key), Count, _NewEnum over the keys, Fail() with error
// info, Stop() that asks the host to abort, Echo(v) returning its argument, Self, Bump(ByRef v)
// that adds 1 to the caller's variable.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "platform/com/com.h"

inline constexpr IID IID_IToy = qm::com::MakeGuid("{6E0B7F52-1D0B-4B8E-9E0A-2B8E4C1A7701}");
struct IToy : IDispatch {
 protected:
  ~IToy() = default;
};
QM_INTERFACE_IID(IToy, IID_IToy);

namespace {

// A toy automation object: Name (get/put), Add(a, b = 1), Item(key) default member (get, and put
// with a key), Count, _NewEnum over the keys, Fail() with error info, Stop() that asks the host to
// abort, Echo(v) returning its argument, Self (an object-valued property).
class Toy : public qm::com::ComObject<Toy, qm::com::DispatchImpl<Toy, IToy>> {
 public:
  static const qm::com::DispatchTable<Toy>& DispatchMembers();
  std::u16string name = u"toy";
  std::map<std::u16string, qm::com::Variant> items;
  bool stopRequested = false;
  int echoes = 0;
  qm::com::Variant lastEcho;  // the argument of the last Echo, unless it was an object
};

const qm::com::DispatchTable<Toy>& Toy::DispatchMembers() {
  static const qm::com::DispMember<Toy> members[] = {
      {"Name",
       1,
       DISPATCH_PROPERTYGET,
       {},
       [](Toy& t, qm::com::DispCall& c) { return c.SetResult(qm::com::Variant(std::u16string_view(t.name))); }},
      {"Name",
       1,
       DISPATCH_PROPERTYPUT,
       {{"value", VT_BSTR}},
       [](Toy& t, qm::com::DispCall& c) {
         t.name = std::u16string(qm::com::BstrView(c.Bstr(0)));
         return S_OK;
       }},
      {"Add",
       2,
       DISPATCH_METHOD,
       {{"a", VT_I4}, {"b", VT_I4, qm::com::DispDefault::Int(1)}},
       [](Toy&, qm::com::DispCall& c) { return c.SetResult(qm::com::Variant(static_cast<int>(c.I4(0) + c.I4(1)))); }},
      {"Item",
       DISPID_VALUE,
       DISPATCH_PROPERTYGET,
       {{"key", VT_BSTR}},
       [](Toy& t, qm::com::DispCall& c) {
         auto it = t.items.find(std::u16string(qm::com::BstrView(c.Bstr(0))));
         return it == t.items.end() ? S_OK : c.SetResult(it->second);
       }},
      {"Item",
       DISPID_VALUE,
       DISPATCH_PROPERTYPUT,
       {{"key", VT_BSTR}, {"value", VT_VARIANT}},
       [](Toy& t, qm::com::DispCall& c) {
         t.items[std::u16string(qm::com::BstrView(c.Bstr(0)))] = qm::com::Variant(c.Arg(1));
         return S_OK;
       }},
      {"Count",
       3,
       DISPATCH_PROPERTYGET,
       {},
       [](Toy& t, qm::com::DispCall& c) { return c.SetResult(qm::com::Variant(static_cast<int>(t.items.size()))); }},
      {"_NewEnum",
       DISPID_NEWENUM,
       DISPATCH_METHOD | DISPATCH_PROPERTYGET,
       {},
       [](Toy& t, qm::com::DispCall& c) {
         std::vector<qm::com::Variant> keys;
         for (auto& [k, v] : t.items) keys.emplace_back(std::u16string_view(k));
         IEnumVARIANT* e = nullptr;
         HRESULT hr = qm::com::CreateEnumVariantFrom(std::move(keys), t.GetUnknown(), &e);
         if (FAILED(hr)) return hr;
         VARIANT* r = c.Result();
         r->vt = VT_UNKNOWN;
         r->punkVal = e;
         return S_OK;
       }},
      {"Fail",
       4,
       DISPATCH_METHOD,
       {},
       [](Toy&, qm::com::DispCall&) { return qm::com::SetComError("Toy.Source", "The toy failed.", E_INVALIDARG); }},
      {"Stop",
       5,
       DISPATCH_METHOD,
       {},
       [](Toy& t, qm::com::DispCall&) {
         t.stopRequested = true;
         return S_OK;
       }},
      {"Echo",
       6,
       DISPATCH_METHOD,
       {{"value", VT_VARIANT}},
       [](Toy& t, qm::com::DispCall& c) {
         ++t.echoes;
         // An object is not kept: the toy echoing itself would then hold itself for ever.
         const VARTYPE type = V_VT(&c.Arg(0)) & ~VT_BYREF;
         if (type == VT_DISPATCH || type == VT_UNKNOWN)
           t.lastEcho.Clear();
         else
           (void)VariantCopyInd(t.lastEcho.Get(), &c.Arg(0));
         return c.SetResult(qm::com::Variant(c.Arg(0)));
       }},
      {"Self",
       7,
       DISPATCH_PROPERTYGET,
       {},
       [](Toy& t, qm::com::DispCall& c) { return c.SetResult(qm::com::Variant::Dispatch(&t)); }},
      {"Bump",
       8,
       DISPATCH_METHOD,
       {{"value", VT_BYREF | VT_VARIANT}},
       [](Toy&, qm::com::DispCall& c) {
         VARIANT* ref = c.Ref(0);
         if (!ref) return E_INVALIDARG;
         qm::com::Variant one(1), sum;
         HRESULT hr = VarAdd(ref, one.Get(), sum.Get());
         if (FAILED(hr)) return hr;
         VariantClear(ref);
         sum.Detach(ref);
         return S_OK;
       }},
  };
  static const qm::com::DispatchTable<Toy> table(members);
  return table;
}

}  // namespace
