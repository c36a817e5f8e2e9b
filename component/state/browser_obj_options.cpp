// The option table of the browser object and the get and put rules that walk it. The refusal messages
// are the component's own texts, kept with their rows.
#include "component/state/browser_obj_options.h"

#include <algorithm>
#include <array>

#include "platform/com/core/bstr.h"
#include "platform/com/variant/variant.h"

namespace qm::component::state {

using namespace core;

namespace {
using O = BrowserObjOptions;
using R = CPropvalues;
using P = PltSettings;
constexpr std::int64_t kIntMax = std::numeric_limits<std::int32_t>::max();
constexpr std::int64_t kIntMin = std::numeric_limits<std::int32_t>::min();

constexpr BrowserOption Long(std::string_view name, DISPID id, std::int32_t O::*field, std::int32_t def,
                             std::int64_t min = kIntMin, std::int64_t max = kIntMax, std::string_view message = {}) {
  BrowserOption o{name, id, OptionKind::Long};
  o.longField = field;
  o.defaultNumber = def;
  o.minimum = min;
  o.maximum = max;
  o.message = message;
  return o;
}
constexpr BrowserOption PltLong(std::string_view name, DISPID id, std::int32_t P::*field, bool P::*flag,
                                std::int64_t min = kIntMin, std::string_view message = {}) {
  BrowserOption o{name, id, OptionKind::Long};
  o.pltLongField = field;
  o.setFlag = flag;
  o.minimum = min;
  o.message = message;
  return o;
}
constexpr BrowserOption PltDouble(std::string_view name, DISPID id, double P::*field, bool P::*flag) {
  BrowserOption o{name, id, OptionKind::Double};
  o.pltDoubleField = field;
  o.setFlag = flag;
  return o;
}
constexpr BrowserOption PltText(std::string_view name, DISPID id, std::string P::*field) {
  BrowserOption o{name, id, OptionKind::Text};
  o.pltTextField = field;
  return o;
}
constexpr BrowserOption Text(std::string_view name, DISPID id, std::string O::*field, std::string_view def = {},
                             OptionTextRule rule = OptionTextRule::Any, std::string_view message = {},
                             std::size_t maxLength = 0) {
  BrowserOption o{name, id, OptionKind::Text};
  o.textField = field;
  o.defaultText = def;
  o.rule = rule;
  o.message = message;
  o.maxLength = maxLength;
  return o;
}
constexpr BrowserOption WriteOnlyText(std::string_view name, DISPID id, std::string O::*field, std::string_view def) {
  BrowserOption o = Text(name, id, field, def);
  o.readable = false;
  return o;
}

constexpr std::string_view kSslSlashMessage =
    "Value set for SSLCheckURL cannot contain forward slashes. Example: \"http://myserver.example.com\" is OK, but "
    "\"http://myserver.example.com//somedir\" is not.";

constexpr auto kOptions = [] {
  std::array rows{
      [] {
        BrowserOption o{"NoCookiesURL", 0x30, OptionKind::Text};
        o.recordTextField = &R::NoCookiesURL;
        return o;
      }(),
      [] {
        BrowserOption o{"CookieCheckType", 0x4a, OptionKind::Long};
        o.recordLongField = &R::CookieCheckType;
        o.defaultNumber = 3;
        return o;
      }(),
      Long("ExtPropTimeout", 0x62, &O::ExtPropTimeout, -1, 0, 100, "ExtPropTimeout must be between 0 and 100."),
      Long("ExtPropBackDelay", 0x63, &O::ExtPropBackDelay, 0, 0, 10000000,
           "ExtPropBackDelay must be between 0 and 10000000."),
      Text("JVMCodeBase", 0x7e, &O::JVMCodeBase),
      Text("LogDataProperties", 0x80, &O::LogDataProperties, {}, OptionTextRule::LengthLimitEmpties,
           "Size of properties list too large, must be under 20,000 bytes.", 19999),
      Text("CookieDomain", 0x85, &O::CookieDomain),
      Text("GetExtPropertiesUrl", 0x86, &O::GetExtPropertiesUrl),
      Text("PortsToCheck", 0x89, &O::PortsToCheck),
      Long("ExtPropFWTimeout", 0x8b, &O::ExtPropFWTimeout, 3000, 0, 3600000,
           "ExtPropFWTimeout must be between 0 and 3600000."),
      Text("ExtPropCustomPluginID", 0x91, &O::ExtPropCustomPluginID, {}, OptionTextRule::NeedsComma,
           "Value set for ExtPropCustomPluginID must contain a comma."),
      [] {
        BrowserOption o = Text("SSLCheckURL", 0x92, &O::SSLCheckURL, kDefaultSslCheckUrl, OptionTextRule::HttpsServer,
                               "Value set for SSLCheckURL must start with \"https://\".");
        o.secondMessage = kSslSlashMessage;
        return o;
      }(),
      Text("PortCheckURL", 0x93, &O::PortCheckURL, kDefaultPortCheckUrl, OptionTextRule::HttpAddress,
           "PortCheckUrl value must begin with \"http://\"."),
      Long("SpeedCheckAdj", 0x94, &O::SpeedCheckAdj, 1, 0, 100, "SpeedCheckAdj must be between 0 and 100."),
      Text("PopupFileName", 0xa0, &O::PopupFileName),
      Text("PopupWindowName", 0xa1, &O::PopupWindowName),
      Text("PopupWindowFeatures", 0xa2, &O::PopupWindowFeatures),
      Long("PopupTimeout", 0xa3, &O::PopupTimeout, 2000, 0, 120000,
           "PopupTimeout must be between 0 and 120000 milliseconds."),
      Text("FontsToCheck", 0xa5, &O::FontsToCheck, {}, OptionTextRule::LengthLimitEmpties,
           "Value exceeds maximum length of fonts to check property. Max length is 4096 bytes.", 4096),
      Long("CookieDuration", 0xa6, &O::CookieDuration, 2, 1, 1825, "Cookie duration must be between 1 and 1825 days."),
      WriteOnlyText("HighSecurityLink", 0xa9, &O::HighSecurityLink, "CALCULATED"),
      WriteOnlyText("HighSecurityMessage", 0xaa, &O::HighSecurityMessage, "Please click here to continue"),
      Long("BroadBandMaxWait", 0xb8, &O::BroadBandMaxWait, 1500, 500, 300000,
           "BroadBandMaxWait must be between 500 and 300000."),
      Text("BroadbandImageURL", 0xb9, &O::BroadbandImageURL, {}, OptionTextRule::NotEmpty,
           "BroadbandImageURL specified was an empty string - must be a string that represents an absolute or "
           "relative URL."),
      PltLong("PLTExtraInt1", 0xbb, &P::PLTExtraInt1, &P::PLTExtraInt1Set),
      PltLong("PLTExtraInt2", 0xbc, &P::PLTExtraInt2, &P::PLTExtraInt2Set),
      PltLong("PLTExtraInt3", 0xbd, &P::PLTExtraInt3, &P::PLTExtraInt3Set),
      PltDouble("PLTExtraDouble1", 0xbe, &P::PLTExtraDouble1, &P::PLTExtraDouble1Set),
      PltDouble("PLTExtraDouble2", 0xbf, &P::PLTExtraDouble2, &P::PLTExtraDouble2Set),
      PltDouble("PLTExtraDouble3", 0xc0, &P::PLTExtraDouble3, &P::PLTExtraDouble3Set),
      PltText("PLTExtraString1", 0xc1, &P::PLTExtraString1),
      PltText("PLTExtraString2", 0xc2, &P::PLTExtraString2),
      PltText("PLTExtraString3", 0xc3, &P::PLTExtraString3),
      PltText("PLTExtraString4", 0xc4, &P::PLTExtraString4),
      PltText("PLTExtraString5", 0xc5, &P::PLTExtraString5),
      PltText("PLTVrwsUrl", 0xc6, &P::PLTVrwsUrl),
      PltText("PLTSessionID", 0xc7, &P::PLTSessionID),
      PltText("PLTSessionIDCookieName", 0xc8, &P::PLTSessionIDCookieName),
      PltText("PLTUserID", 0xc9, &P::PLTUserID),
      PltText("PLTUserIDCookieName", 0xca, &P::PLTUserIDCookieName),
      PltLong("PLTDebugLevel", 0xcb, &P::PLTDebugLevel, nullptr, 0, "PLT debug level cannot be less than zero."),
      PltText("PLTCookieDomainOverride", 0xcc, &P::PLTCookieDomainOverride),
      PltText("PLTVrwsUrlComplete", 0xcd, &P::PLTVrwsUrlComplete),
      Text("LogDataUserID", 0xcf, &O::LogDataUserID),
      Text("LogDataSessionID", 0xd0, &O::LogDataSessionID),
      Text("LogDataUserIDFromCookie", 0xd1, &O::LogDataUserIDFromCookie),
      Text("LogDataSessionIDFromCookie", 0xd2, &O::LogDataSessionIDFromCookie),
      Long("SpeedCheckType", 0xd6, &O::SpeedCheckType, 0, 0, 1,
           "SpeedCheckType must be either 0 or 1. Use 1 to specify the progressive speed check type, 0 otherwise."),
      Text("SupportFilesRoot", 0xd7, &O::SupportFilesRoot),
      Long("SpeedCheckTestSeconds", 0xd8, &O::SpeedCheckTestSeconds, 2, 0, 300,
           "SpeedCheckTestSeconds must be between 0 and 300."),
      Long("SpeedCheckMaxBpsCutoff", 0xd9, &O::SpeedCheckMaxBpsCutoff, 0, 0, kIntMax,
           "SpeedCheckMaxBpsCutoff cannot be negative."),
      Long("SpeedCheckMaxWait", 0xda, &O::SpeedCheckMaxWait, 30, 3, 300,
           "SpeedCheckMaxWait must be between 3 and 300."),
      Long("UploadSpeedCheckTestSeconds", 0xdd, &O::UploadSpeedCheckTestSeconds, 5, 0, 300,
           "UploadSpeedCheckTestSeconds must be between 0 and 300."),
      Long("UploadSpeedCheckFirstDatasize", 0xde, &O::UploadSpeedCheckFirstDatasize, 50000, 1, 1000000,
           "UploadSpeedCheckFirstDatasize must be between 1 and 1,000,000."),
      Long("UploadSpeedCheckMaxDatasize", 0xdf, &O::UploadSpeedCheckMaxDatasize, 2000000, 1, 10000000,
           "UploadSpeedCheckMaxDatasize must be between 1 and 10,000,000."),
      Long("UploadSpeedCheckMaxWait", 0xe0, &O::UploadSpeedCheckMaxWait, 30, 3, 300,
           "UploadSpeedCheckMaxWait must be between 3 and 300."),
      Text("UploadSpeedCheckTargetURL", 0xe1, &O::UploadSpeedCheckTargetURL),
      Text("DoctypeTag", 0xe4, &O::DoctypeTag),
      Long("JavaCheckType", 0xe8, &O::JavaCheckType, 0, 0, 1, "JavaCheckType must be between 0 and 1."),
  };
  return rows;
}();
static_assert(kOptions.size() == 59, "the interface has 59 settable options");
static_assert(std::is_sorted(kOptions.begin(), kOptions.end(),
                             [](const BrowserOption& a, const BrowserOption& b) { return a.dispid < b.dispid; }),
              "options in DISPID order");

bool StartsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

void DropOneTrailingSlash(std::string& text) {
  if (!text.empty() && text.back() == '/') text.pop_back();
}

std::int32_t& LongSlot(const BrowserOption& option, const OptionPlaces& places) {
  if (option.longField) return places.writableOptions->*option.longField;
  if (option.pltLongField) return places.plt.*option.pltLongField;
  return places.writableRecord->*option.recordLongField;
}
std::string& TextSlot(const BrowserOption& option, const OptionPlaces& places) {
  if (option.textField) return places.writableOptions->*option.textField;
  if (option.pltTextField) return places.plt.*option.pltTextField;
  return places.writableRecord->*option.recordTextField;
}
std::int32_t LongValue(const BrowserOption& option, const OptionPlaces& places) {
  if (option.longField) return places.options.*option.longField;
  if (option.pltLongField) return places.plt.*option.pltLongField;
  return places.record->*option.recordLongField;
}
const std::string& TextValue(const BrowserOption& option, const OptionPlaces& places) {
  if (option.textField) return places.options.*option.textField;
  if (option.pltTextField) return places.plt.*option.pltTextField;
  return places.record->*option.recordTextField;
}
}  // namespace

BrowserObjOptions::BrowserObjOptions() : BrowserObjOptions(defaults()) {}

const BrowserObjOptions& BrowserObjOptions::defaults() {
  static const BrowserObjOptions options{FromTable{}};
  return options;
}

BrowserObjOptions::BrowserObjOptions(FromTable) {
  for (const BrowserOption& option : kOptions) {
    if (option.longField) this->*option.longField = static_cast<std::int32_t>(option.defaultNumber);
    if (option.textField) this->*option.textField = std::string(option.defaultText);
  }
}

std::span<const BrowserOption> BrowserOptions() {
  return kOptions;
}

const BrowserOption* FindBrowserOption(DISPID dispid) {
  auto it = std::lower_bound(kOptions.begin(), kOptions.end(), dispid,
                             [](const BrowserOption& o, DISPID id) { return o.dispid < id; });
  return it != kOptions.end() && it->dispid == dispid ? &*it : nullptr;
}

HRESULT GetOptionValue(const BrowserOption& option, const OptionPlaces& places, VARIANT* result) {
  if (!result) return E_POINTER;
  if (option.inRecord() && !places.record) return E_UNEXPECTED;
  VariantInit(result);
  switch (option.kind) {
    case OptionKind::Long:
      result->vt = VT_I4;
      result->lVal = LongValue(option, places);
      return S_OK;
    case OptionKind::Double:
      result->vt = VT_R8;
      result->dblVal = places.plt.*option.pltDoubleField;
      return S_OK;
    case OptionKind::Text: {
      BSTR bstr = com::SysAllocStringUtf8(TextValue(option, places));
      if (!bstr) return E_OUTOFMEMORY;
      result->vt = VT_BSTR;
      result->bstrVal = bstr;
      return S_OK;
    }
  }
  return E_UNEXPECTED;
}

OptionPutResult PutOptionValue(const BrowserOption& option, const OptionPlaces& places, const VARIANT& value) {
  auto refuse = [](std::string_view message) { return OptionPutResult{E_INVALIDARG, std::string(message)}; };
  if (option.inRecord() && !places.writableRecord) return {E_UNEXPECTED, {}};
  if ((option.longField || option.textField) && !places.writableOptions) return {E_UNEXPECTED, {}};
  switch (option.kind) {
    case OptionKind::Long: {
      const std::int64_t v = value.lVal;
      if (v < option.minimum || v > option.maximum) return refuse(option.message);
      LongSlot(option, places) = value.lVal;
      break;
    }
    case OptionKind::Double:
      places.plt.*option.pltDoubleField = value.dblVal;
      break;
    case OptionKind::Text: {
      std::string text = value.vt == VT_BSTR ? com::BstrToUtf8(value.bstrVal) : std::string();
      std::string& slot = TextSlot(option, places);
      switch (option.rule) {
        case OptionTextRule::Any:
          break;
        case OptionTextRule::LengthLimitEmpties:
          if (text.size() > option.maxLength) {
            slot.clear();
            return refuse(option.message);
          }
          break;
        case OptionTextRule::NeedsComma:
          if (text.find(',') == std::string::npos) return refuse(option.message);
          break;
        case OptionTextRule::NotEmpty:
          if (text.empty()) return refuse(option.message);
          break;
        case OptionTextRule::HttpsServer:
          if (!StartsWith(text, "https://")) return refuse(option.message);
          DropOneTrailingSlash(text);
          if (text.find('/', 8) != std::string::npos) return refuse(option.secondMessage);
          break;
        case OptionTextRule::HttpAddress:
          if (!StartsWith(text, "http://")) return refuse(option.message);
          DropOneTrailingSlash(text);
          break;
      }
      slot = std::move(text);
      break;
    }
  }
  if (option.setFlag) places.plt.*option.setFlag = true;
  return {};
}

}  // namespace qm::component::state
