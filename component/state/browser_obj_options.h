// The settable options of the browser object: their fields (BrowserObjOptions), and the one table that
// names each option with its DISPID, kind, default, accepted values and refusal message. Construction,
// the getters and the setters all walk that table; what an option does is up to the code that reads it.
// Two options live in the value record (NoCookiesURL, CookieCheckType); the table reaches them there.
#pragma once

#include <cstdint>
#include <limits>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "component/core/property_records.h"
#include "component/state/plt_settings.h"
#include "platform/com/variant/dispatch.h"

namespace qm::component::state {

// The object's option fields. Defaults come from the option table (the constructor applies them). The
// PLT options live in the object's PltSettings and the two record options in its value record, which
// start at the table's defaults by their own initialisers (a test checks that they agree).
struct BrowserObjOptions {
  std::int32_t ExtPropTimeout;
  std::int32_t ExtPropFWTimeout;
  std::int32_t ExtPropBackDelay;
  std::int32_t BroadBandMaxWait;
  std::int32_t JavaCheckType;
  std::int32_t SpeedCheckAdj;
  std::string ExtPropCustomPluginID;
  std::string JVMCodeBase;
  std::string LogDataProperties;
  std::string CookieDomain;
  std::string GetExtPropertiesUrl;
  std::string PortsToCheck;
  std::string SSLCheckURL;
  std::string PortCheckURL;
  std::string BroadbandImageURL;
  std::string HighSecurityLink;
  std::string HighSecurityMessage;
  std::string FontsToCheck;
  std::string PopupFileName;
  std::string PopupWindowName;
  std::string PopupWindowFeatures;
  std::int32_t PopupTimeout;
  std::int32_t CookieDuration;
  std::string LogDataUserID;
  std::string LogDataSessionID;
  std::string LogDataUserIDFromCookie;
  std::string LogDataSessionIDFromCookie;
  std::string SupportFilesRoot;
  std::int32_t SpeedCheckType;
  std::int32_t SpeedCheckTestSeconds;
  std::int32_t SpeedCheckMaxBpsCutoff;
  std::int32_t SpeedCheckMaxWait;
  std::int32_t UploadSpeedCheckTestSeconds;
  std::int32_t UploadSpeedCheckFirstDatasize;
  std::int32_t UploadSpeedCheckMaxDatasize;
  std::int32_t UploadSpeedCheckMaxWait;
  std::string UploadSpeedCheckTargetURL;
  std::string DoctypeTag;

  // Every option at its default: a copy of one set of defaults the option table gave once per process
  // (every object of every page starts here, so the table is not walked per object).
  BrowserObjOptions();
  // That one set of defaults.
  static const BrowserObjOptions& defaults();

 private:
  struct FromTable {};
  explicit BrowserObjOptions(FromTable);  // walks the option table
};

// An object's options: the process's defaults, shared, until the object sets one; then a copy of its own.
// Most objects of most pages set none, and copying every text of the options cost each of them more
// than the rest of its creation.
class ObjectOptions {
 public:
  const BrowserObjOptions& get() const { return own_ ? *own_ : BrowserObjOptions::defaults(); }
  const BrowserObjOptions* operator->() const { return &get(); }
  // The object's own options for writing, copied from the defaults first.
  BrowserObjOptions& edit() {
    if (!own_) own_ = std::make_unique<BrowserObjOptions>();
    return *own_;
  }

 private:
  std::unique_ptr<BrowserObjOptions> own_;
};

// Settings: the servers that answer the SSL check and the port test, and the server named in the
// SSL address's refusal message.
inline constexpr std::string_view kDefaultSslCheckUrl = "https://sslcheck.example.com";
inline constexpr std::string_view kDefaultPortCheckUrl = "http://portcheck.example.com";

enum class OptionKind : std::uint8_t { Long, Double, Text };

// Text rules beyond storing the text.
enum class OptionTextRule : std::uint8_t {
  Any,
  LengthLimitEmpties,  // longer than maxLength: the option is emptied and the call refused
  NeedsComma,          // refused without a comma (so the empty text too); the old value stays
  NotEmpty,            // the empty text is refused; the old value stays
  HttpsServer,         // "https://" + server, one trailing "/" dropped, no further "/"
  HttpAddress,         // "http://" + anything, one trailing "/" dropped
};

struct BrowserOption {
  std::string_view name;
  DISPID dispid;
  OptionKind kind;
  bool readable = true;  // HighSecurityLink and HighSecurityMessage can only be set
  // Where the value lives: exactly one field of the options, the page-load-time settings or the record.
  std::int32_t BrowserObjOptions::*longField = nullptr;
  std::string BrowserObjOptions::*textField = nullptr;
  std::int32_t PltSettings::*pltLongField = nullptr;
  double PltSettings::*pltDoubleField = nullptr;
  std::string PltSettings::*pltTextField = nullptr;
  bool PltSettings::*setFlag = nullptr;  // set by every accepted put
  std::int32_t core::CPropvalues::*recordLongField = nullptr;
  std::string core::CPropvalues::*recordTextField = nullptr;

  bool inRecord() const { return recordLongField || recordTextField; }
  // Numbers: default and the inclusive accepted range. Texts: default.
  double defaultNumber = 0;
  std::string_view defaultText{};
  std::int64_t minimum = std::numeric_limits<std::int32_t>::min();
  std::int64_t maximum = std::numeric_limits<std::int32_t>::max();
  OptionTextRule rule = OptionTextRule::Any;
  std::size_t maxLength = 0;         // for LengthLimitEmpties
  std::string_view message{};        // the refusal message
  std::string_view secondMessage{};  // HttpsServer: a "/" after the server
};

// Every option in DISPID order.
std::span<const BrowserOption> BrowserOptions();
// The option of a DISPID, or nullptr.
const BrowserOption* FindBrowserOption(DISPID dispid);

// The places an option may live in. `record` may be null for an option that does not live there.
struct OptionPlaces {
  const BrowserObjOptions& options;  // the options a get reads
  PltSettings& plt;
  const core::CPropvalues* record;               // the record a get reads
  core::CPropvalues* writableRecord = nullptr;   // the record a put writes; null for a get
  BrowserObjOptions* writableOptions = nullptr;  // the options a put writes; null for a get
};

// The value of an option (VT_I4, VT_R8 or VT_BSTR). E_OUTOFMEMORY when the text cannot be made.
[[nodiscard]] HRESULT GetOptionValue(const BrowserOption& option, const OptionPlaces& places, VARIANT* result);

// The outcome of a put: S_OK, or E_INVALIDARG with the message to report.
struct OptionPutResult {
  HRESULT hr = S_OK;
  std::string message;
};
// Puts a value already coerced to the option's kind (VT_I4, VT_R8 or VT_BSTR; a null BSTR is the
// empty text).
OptionPutResult PutOptionValue(const BrowserOption& option, const OptionPlaces& places, const VARIANT& value);

}  // namespace qm::component::state
