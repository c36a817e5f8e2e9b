// Helpers the files of the kinds declared in kinds_more.h share: a class id answered through an out
// pointer, and a BSTR's text as UTF-8.
#pragma once

#include "objdb/helpers/ovobj.h"
#include "platform/base/utf8.h"
#include "platform/com/core/bstr.h"

#include <string>
#include <string_view>

namespace qm::objdb::engine::kinds_helpers {

[[nodiscard]] inline HRESULT Clsid(CLSID* out, const CLSID& clsid) {
  if (!out) return E_POINTER;
  *out = clsid;
  return S_OK;
}

inline std::string Utf8Of(BSTR text) {
  return qm::text::utf16ToUtf8(std::u16string_view(reinterpret_cast<const char16_t*>(text), SysStringLen(text)));
}

}  // namespace qm::objdb::engine::kinds_helpers
