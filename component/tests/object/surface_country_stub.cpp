// A stand-in for the outside country component, built as a loadable server library for the tests of
// the Country property: the real component's class and interface ids and layout, answering a fixed
// table of addresses.
#include <string>

#include "component/object/country_component.h"

namespace qm::component::object {

namespace {
com::ServerModule& Module();

class CountryStub final : public com::ComObject<CountryStub, com::DispatchImpl<CountryStub, ICountryObj>> {
 public:
  static const com::DispatchTable<CountryStub>& DispatchMembers() {
    static const com::DispatchTable<CountryStub> table(std::span<const com::DispMember<CountryStub>>{});
    return table;
  }
  HRESULT get_Version(BSTR* version) override {
    *version = com::SysAllocStringUtf8("1.0");
    return S_OK;
  }
  HRESULT get_DataFile(BSTR* path) override {
    *path = com::SysAllocStringUtf8("");
    return S_OK;
  }
  HRESULT Initialize(BSTR address) override {
    const std::string text = com::BstrToUtf8(address);
    if (text.empty()) return com::SetComError("Quelmar.CountryObj", "No address", E_INVALIDARG);
    if (text.starts_with("10."))
      return com::SetComError("Quelmar.CountryObj", "No country for a private address", E_INVALIDARG);
    code_ = text.starts_with("81.2.") ? "GB" : "US";
    return S_OK;
  }
  HRESULT get_CountryCode(BSTR* code) override {
    if (!code) return E_POINTER;
    *code = com::SysAllocStringUtf8(code_);
    return S_OK;
  }

 private:
  std::string code_;
};

HRESULT CreateCountryStub(IUnknown* outer, REFIID riid, void** ppv) {
  return com::CreateComObjectFor<CountryStub>(Module(), outer, riid, ppv);
}

com::ServerModule& Module() {
  static com::ServerModule module({
      {&CLSID_CountryObj,
       &CreateCountryStub,
       {CLSID_CountryObj, "CountryObj Class", "Quelmar.CountryObj.1", "Quelmar.CountryObj", "Both", "", {}}},
  });
  return module;
}
}  // namespace

QM_SERVER_ENTRY_POINTS(Module)

}  // namespace qm::component::object
