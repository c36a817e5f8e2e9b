// The browser object's read-only properties: the record's fields, the computed answers (XMLHttpRequest,
// WinInstallerMinVer, FontsInstalled), the result cache's counters, the data file's version block, and the
// methods DataFile, FontInstalled and CompareVersions. Access by name is browser_obj_dispatch.cpp.
#include <limits>
#include <utility>

#include "component/object/browser_obj_rules.h"
#include "component/object/browser_obj_surface.h"
#include "component/core/text_helpers.h"
#include "component/object/definitions_loader.h"
#include "component/object/surface_messages.h"

namespace qm::component::object {

using namespace core;
using namespace state;

namespace {
using surface::TextResult;

void LongResult(std::int64_t value, VARIANT* result) {
  result->vt = VT_I4;
  result->lVal = static_cast<LONG>(value);
}
void FlagResult(std::int32_t flag, VARIANT* result) {
  result->vt = VT_BOOL;
  result->boolVal = static_cast<VARIANT_BOOL>(static_cast<std::uint16_t>(flag & 0xFFFF));
}
void DoubleResult(double value, VARIANT* result) {
  result->vt = VT_R8;
  result->dblVal = value;
}
std::string Narrow(BSTR text) {
  return text ? com::BstrToUtf8(text) : std::string();
}

}  // namespace

namespace surface {

HRESULT FieldValue(CBrowserObj& self, std::int32_t propertyId, VARIANT* result) {
  if (!result) return E_POINTER;
  const BuiltinProperty* property = findBuiltinProperty(propertyId);
  if (!property) return DISP_E_MEMBERNOTFOUND;
  self.refreshBeforeRead(propertyId);
  // The field is the property's current value (see CPropvalues).
  const CPropvalues& values = self.Values.get();
  HRESULT hr = S_OK;
  visitPropertyField(values, propertyId, [&](const auto& field) {
    using Field = std::decay_t<decltype(field)>;
    if constexpr (std::is_same_v<Field, std::string>) {
      hr = TextResult(field, result);
    } else if constexpr (std::is_same_v<Field, char>) {
      // One character of the ANSI code page; the NUL character gives the empty text.
      const char16_t letter = static_cast<char16_t>(static_cast<unsigned char>(field));
      BSTR bstr = SysAllocStringLen(&letter, field ? 1 : 0);
      if (!bstr) {
        hr = E_OUTOFMEMORY;
        return;
      }
      result->vt = VT_BSTR;
      result->bstrVal = bstr;
    } else if constexpr (std::is_same_v<Field, double>) {
      DoubleResult(field, result);
    } else if (property->kind == PropKind::Boolean) {
      FlagResult(field, result);
    } else {
      LongResult(field, result);
    }
  });
  return hr;
}

HRESULT CacheCounter(CBrowserObj& self, DISPID dispid, VARIANT* result) {
  ComponentRuntime& runtime = self.runtime();
  const std::shared_ptr<const LoadedDefinitions> definitions = runtime.current();
  const CacheCounters counters = definitions ? definitions->cache->counters() : CacheCounters{};
  const CacheOptions options = runtime.cacheOptions();
  switch (dispid) {
    case BrowserDispid::CacheStart:
      result->vt = VT_DATE;
      result->date = definitions ? definitions->CacheStartTime : 0.0;
      return S_OK;
    case BrowserDispid::CacheEnabled:
      FlagResult(options.perfMode ? kTrueFlag : kFalseFlag, result);
      return S_OK;
    case BrowserDispid::CacheHits:
      LongResult(counters.CacheHits, result);
      return S_OK;
    case BrowserDispid::TotalOverallHits:
      LongResult(counters.TotalHits, result);
      return S_OK;
    case BrowserDispid::CacheSizeMax:
      LongResult(counters.CachePeakSize, result);
      return S_OK;
    case BrowserDispid::CacheSize:
      LongResult(counters.CacheSize, result);
      return S_OK;
    case BrowserDispid::CacheMaximum:
      // The budget in force: an unsigned option above a long's range is answered whole, as a double.
      if (options.perfCacheMaximum > std::numeric_limits<LONG>::max()) {
        DoubleResult(static_cast<double>(options.perfCacheMaximum), result);
      } else {
        LongResult(options.perfCacheMaximum, result);
      }
      return S_OK;
    case BrowserDispid::CacheCleanTotal:
      LongResult(counters.CacheCleanups, result);
      return S_OK;
    case BrowserDispid::CacheCount:
      LongResult(counters.CacheEntries, result);
      return S_OK;
    default:
      return DISP_E_MEMBERNOTFOUND;
  }
}

HRESULT InternalName(CBrowserObj& self, VARIANT* result) {
  if (!result) return E_POINTER;
  return TextResult(self.Values->InternalName, result);
}

// The version block of the definitions in use by the process: empty until a file with one was loaded.
HRESULT BddVersion(CBrowserObj& self, VARIANT* result) {
  const auto definitions = self.runtime().current();
  return TextResult(definitions ? definitions->BddVersion : std::string(), result);
}

HRESULT BddDate(CBrowserObj& self, VARIANT* result) {
  const auto definitions = self.runtime().current();
  return TextResult(definitions ? definitions->BddDate : std::string(), result);
}

HRESULT DataFile(CBrowserObj& self, BSTR fileName, VARIANT* result) {
  // The runtime takes the definitions writer lock while it changes the path.
  ComponentRuntime& runtime = self.runtime();
  const std::string name = Narrow(fileName);
  if (name.size() >= 260) return CBrowserObj::reportError(msg::kDataFileNameTooLong, E_FAIL);
  if (name.size() >= 2) {
    if (auto problem = DataFileMethodCheck(name)) return CBrowserObj::reportError(*problem, E_FAIL);
    runtime.setDataFilePath(name);
  }
  return TextResult(runtime.DataFilePath(), result);
}

HRESULT FontInstalled(CBrowserObj& self, BSTR fontName, VARIANT* result) {
  if (!self.ExtendedCall) return CBrowserObj::reportError(msg::kFontTestNotRun, E_FAIL);
  const std::string name = Narrow(fontName);
  if (!IsValidFontName(name)) return CBrowserObj::reportError(msg::kBadFontName, E_INVALIDARG);
  com::Bstr installed;
  (void)self.get_FontsInstalled(installed.ReleaseAndGetAddressOf());  // a failure reads as no fonts
  FlagResult(FontListContains(installed.Utf8(), name) ? kTrueFlag : kFalseFlag, result);
  return S_OK;
}

HRESULT CompareVersions(BSTR first, BSTR second, VARIANT* result) {
  LongResult(CompareVersionStrings(Narrow(first), Narrow(second)), result);
  return S_OK;
}

}  // namespace surface

HRESULT CBrowserObj::get_FontsInstalled(BSTR* result) {
  if (!result) return E_POINTER;
  *result = nullptr;
  refreshBeforeRead(PropId::FontsInstalled);
  std::optional<std::string> answer = FontsInstalledText(Values->FontsInstalled, Options->FontsToCheck);
  if (!answer) return reportError(msg::kFontsToCheckTooLong, E_INVALIDARG);
  *result = com::SysAllocStringUtf8(*answer);
  return *result ? S_OK : E_OUTOFMEMORY;
}

HRESULT CBrowserObj::get_WinInstallerMinVer(double* result) {
  if (!result) return E_POINTER;
  refreshBeforeRead(PropId::NETCLRInstalled);
  refreshBeforeRead(PropId::Platform);
  *result = WinInstallerMinVersion(*Values);
  return S_OK;
}

HRESULT CBrowserObj::get_XMLHttpRequest(VARIANT_BOOL* result) {
  if (!result) return E_POINTER;
  for (std::int32_t input : {PropId::XMLHttpRequest, PropId::Browser, PropId::Majorver, PropId::Version,
                             PropId::Platform, PropId::Fullversion})
    refreshBeforeRead(input);
  // A supported browser's field becomes true for the rest of the record's life; the shared record is
  // copied only when the field actually changes.
  if (Values->XMLHttpRequest != kTrueFlag && XmlHttpRequestSupported(*Values)) Values.edit().XMLHttpRequest = kTrueFlag;
  *result = static_cast<VARIANT_BOOL>(static_cast<std::uint16_t>(Values->XMLHttpRequest & 0xFFFF));
  return S_OK;
}

HRESULT CBrowserObj::get_IPAddr(BSTR* result) {
  if (!result) return E_POINTER;
  refreshBeforeRead(PropId::IPAddr);
  *result = com::SysAllocStringUtf8(Values->IPAddr);
  return *result ? S_OK : E_OUTOFMEMORY;
}

}  // namespace qm::component::object
