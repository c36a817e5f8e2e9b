// The outside country component (Landmora) as the browser object calls it: its class and interface ids
// and the layout of its dual interface up to the two members the object uses. The component itself is a
// separate product; tests register a stand-in with the same layout.
#pragma once

#include "platform/com/com.h"

namespace qm::component::object {

inline constexpr CLSID CLSID_CountryObj = com::MakeGuid("{AE7D124F-7357-4B9E-8305-17CEE047932C}");
inline constexpr IID IID_ICountryObj = com::MakeGuid("{BD40CE7A-60A8-4357-81B9-E7D76F2EBED1}");

struct ICountryObj : IDispatch {
  // The first two members of the interface are not used by the browser object.
  virtual HRESULT get_Version(BSTR* version) = 0;
  virtual HRESULT get_DataFile(BSTR* path) = 0;
  // Looks the address up.
  virtual HRESULT Initialize(BSTR address) = 0;
  // The two-letter country code of the address given to Initialize.
  virtual HRESULT get_CountryCode(BSTR* code) = 0;

 protected:
  ~ICountryObj() = default;
};
}  // namespace qm::component::object

QM_INTERFACE_IID(qm::component::object::ICountryObj, qm::component::object::IID_ICountryObj);

namespace qm::component::object {}  // namespace qm::component::object
