// Internal to the browser object's automation surface: the handlers that the member table
// (browser_obj_dispatch.cpp) binds to the getters (browser_obj_getters.cpp) and the service methods
// (browser_obj_service.cpp). Each writes its answer into `result` (a VARIANT the caller owns, empty on
// entry) and reports its failures with the component's error info.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "component/object/browser_obj.h"
#include "component/object/browser_obj_members.h"

namespace qm::component::object {

namespace surface {
// Read-only properties (browser_obj_getters.cpp).
[[nodiscard]] HRESULT FieldValue(CBrowserObj& self, std::int32_t propertyId, VARIANT* result);
// The property a record field's getter reads, by the getter's DISPID; 0 for any other id
// (browser_obj_dispatch.cpp).
std::int32_t FieldPropertyOfDispid(DISPID id);
[[nodiscard]] HRESULT CacheCounter(CBrowserObj& self, DISPID dispid, VARIANT* result);
[[nodiscard]] HRESULT InternalName(CBrowserObj& self, VARIANT* result);
[[nodiscard]] HRESULT BddVersion(CBrowserObj& self, VARIANT* result);
[[nodiscard]] HRESULT BddDate(CBrowserObj& self, VARIANT* result);
[[nodiscard]] HRESULT DataFile(CBrowserObj& self, BSTR fileName, VARIANT* result);
[[nodiscard]] HRESULT FontInstalled(CBrowserObj& self, BSTR fontName, VARIANT* result);
[[nodiscard]] HRESULT CompareVersions(BSTR first, BSTR second, VARIANT* result);

// Service methods (browser_obj_service.cpp).
[[nodiscard]] HRESULT ResolveIP(CBrowserObj& self, const VARIANT& address, VARIANT* result);
[[nodiscard]] HRESULT DLLVersion(CBrowserObj& self, VARIANT* result);
[[nodiscard]] HRESULT EstDownloadTimeSec(CBrowserObj& self, BSTR fileName, VARIANT* result);
[[nodiscard]] HRESULT EstDownloadTimeDesc(CBrowserObj& self, BSTR fileName, VARIANT* result);
[[nodiscard]] HRESULT Unavailable(std::string_view message);

// `text` as the BSTR answer in `result`; E_OUTOFMEMORY when no BSTR can be made.
[[nodiscard]] inline HRESULT TextResult(std::string_view text, VARIANT* result) {
  BSTR bstr = com::SysAllocStringUtf8(text);
  if (!bstr) return E_OUTOFMEMORY;
  result->vt = VT_BSTR;
  result->bstrVal = bstr;
  return S_OK;
}

// The reverse look-up behind ResolveIP, bounded in time: the host name of a dotted IPv4 address (an
// unparsable text is the all-ones address); the address itself when it has no name or the look-up takes
// longer than `timeout`. Nothing and the getnameinfo error code on failure.
struct HostNameResult {
  int error = 0;  // 0 on success
  std::string host;
};
HostNameResult ResolveHostName(const std::string& address, std::chrono::milliseconds timeout);
inline constexpr std::chrono::milliseconds kReverseLookupTimeout{2000};
}  // namespace surface

}  // namespace qm::component::object
