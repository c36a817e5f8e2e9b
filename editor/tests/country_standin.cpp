// A stand-in for the outside country component as the properties-to-log dialog reaches it: the ProgID
// "Quelmar.CountryObj" and a late-bound Initialize. QM_COUNTRY_STANDIN picks its answer to
// Initialize: "fail" (a failure code of the component, a negative number), "fail-positive" (an error
// with a positive number), anything else succeeds.
#include "platform/com/com.h"

#include <cstdlib>
#include <string_view>

namespace qm::editor::testing {
namespace {

constexpr CLSID kClsid = com::MakeGuid("{6B1D7E44-2C0F-4B53-9E1A-7A0C3D5E8F21}");

com::ServerModule& Module();

class CountryStandIn final : public com::ComObject<CountryStandIn, com::DispatchImpl<CountryStandIn, IDispatch>> {
 public:
  static const com::DispatchTable<CountryStandIn>& DispatchMembers() {
    static const com::DispMember<CountryStandIn> members[] = {
        {"Initialize", 1, DISPATCH_METHOD, {{"address", VT_BSTR}}, [](CountryStandIn&, com::DispCall&) -> HRESULT {
           const char* mode = std::getenv("QM_COUNTRY_STANDIN");
           const std::string_view how = mode ? mode : "";
           if (how == "fail") return com::SetComError("Quelmar.CountryObj", "The country data file is missing", E_FAIL);
           if (how == "fail-positive")
             return com::SetComError("Quelmar.CountryObj", "Licence expired", MAKE_HRESULT(1, FACILITY_CONTROL, 5));
           return S_OK;
         }}};
    static const com::DispatchTable<CountryStandIn> table(members);
    return table;
  }
};

HRESULT Create(IUnknown* outer, REFIID riid, void** ppv) {
  return com::CreateComObjectFor<CountryStandIn>(Module(), outer, riid, ppv);
}

com::ServerModule& Module() {
  static com::ServerModule module({
      {&kClsid, &Create, {kClsid, "Country stand-in", "Quelmar.CountryObj.1", "Quelmar.CountryObj", "Both", "", {}}},
  });
  return module;
}

}  // namespace

QM_SERVER_ENTRY_POINTS(Module)

}  // namespace qm::editor::testing
