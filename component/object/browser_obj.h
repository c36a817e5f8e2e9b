// CBrowserObj: the detection component's one creatable class, created by server-side pages per request
// by its ProgID. This header holds the class identity, the interfaces, and the object's layout; the
// module, factory, registration, page hooks and Initialize are in browser_obj.cpp. The read-only
// properties, options, service methods and access by name live in the browser_obj_*.cpp files of the
// automation surface, which add their members here.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "component/state/browser_obj_options.h"
#include "component/core/property_records.h"
#include "component/state/loaded_definitions.h"
#include "component/state/plt_settings.h"
#include "platform/com/com.h"
#include "platform/pages/page_objects.h"

namespace qm::component::beacon {
struct StatsHitArgs;
}  // namespace qm::component::beacon

namespace qm::component::object {

class ComponentRuntime;

inline constexpr CLSID CLSID_BrowserObj = com::MakeGuid("{473B24EE-2658-11D3-B026-9E8D4D000000}");
inline constexpr IID IID_IBrowserObj = com::MakeGuid("{473B24ED-2658-11D3-B026-9E8D4D000000}");
inline constexpr GUID LIBID_QMLib = com::MakeGuid("{473B24E1-2658-11D3-B026-9E8D4D000000}");
inline constexpr IID IID_IObjectControl = com::MakeGuid("{51372AEC-CAE7-11CF-BE81-00AA00A2FA25}");

inline constexpr std::string_view kBrowserObjProgId = "Quelmar.browserObj.1";
inline constexpr std::string_view kBrowserObjVersionIndependentProgId = "Quelmar.browserObj";
inline constexpr std::string_view kBrowserObjDescription = "BrowserObj Class";

// Dispatch ids of the page hooks.
inline constexpr DISPID kDispIdOnStartPage = 0x60020000;
inline constexpr DISPID kDispIdOnEndPage = 0x60020001;

// Pooling hooks of transaction-aware hosts; the component never lets itself be pooled.
struct IObjectControl : IUnknown {
  virtual HRESULT Activate() = 0;
  virtual void Deactivate() = 0;
  virtual BOOL CanBePooled() = 0;

 protected:
  ~IObjectControl() = default;
};
}  // namespace qm::component::object

QM_INTERFACE_IID(qm::component::object::IObjectControl, qm::component::object::IID_IObjectControl);

namespace qm::component::object {

// The dual interface. Only the members other code of the component calls through the interface are
// virtual here; every member is reachable by name through IDispatch.
struct IBrowserObj : IDispatch {
  virtual HRESULT OnStartPage(IUnknown* scriptingContext) = 0;
  virtual HRESULT OnEndPage() = 0;
  virtual HRESULT Initialize(BSTR userAgent, BSTR serverId) = 0;

 protected:
  ~IBrowserObj() = default;
};
}  // namespace qm::component::object

QM_INTERFACE_IID(qm::component::object::IBrowserObj, qm::component::object::IID_IBrowserObj);

namespace qm::component::object {

// The object's value record, shared with the result cache and copied only when this object changes it
// (a request filter, a getter that completes a value). Reading never copies.
class SharedRecord {
 public:
  SharedRecord() = default;
  const core::CPropvalues& operator*() const { return get(); }
  const core::CPropvalues* operator->() const { return &get(); }
  const core::CPropvalues& get() const { return record_ ? *record_ : defaults(); }
  // The record for writing: detached from the cache entry or template result first when shared.
  core::CPropvalues& edit();
  void reset(std::shared_ptr<const core::CPropvalues> record);
  // Null while the object holds the defaults. For comparisons: a holder must not keep it past edit().
  const std::shared_ptr<const core::CPropvalues>& shared() const { return record_; }

 private:
  static const core::CPropvalues& defaults();
  std::shared_ptr<const core::CPropvalues> record_;
  std::shared_ptr<core::CPropvalues> owned_;  // record_ when edit() made it: this object's own, nobody else holds it
};

class CBrowserObj final : public com::ComObject<CBrowserObj, com::DispatchImpl<CBrowserObj, IBrowserObj>,
                                                IObjectControl, ISupportErrorInfo> {
 public:
  CBrowserObj();  // serves the process's runtime
  explicit CBrowserObj(ComponentRuntime& runtime);
  ~CBrowserObj() override;

  // The member table (the automation surface defines it).
  static const com::DispatchTable<CBrowserObj>& DispatchMembers();

  // IBrowserObj
  HRESULT OnStartPage(IUnknown* scriptingContext) override;
  HRESULT OnEndPage() override;
  HRESULT Initialize(BSTR userAgent, BSTR serverId) override;

  // IObjectControl
  HRESULT Activate() override { return S_OK; }
  void Deactivate() override {}
  BOOL CanBePooled() override { return FALSE; }

  // ISupportErrorInfo
  HRESULT InterfaceSupportsErrorInfo(REFIID riid) override;

  IUnknown* GetControllingUnknown() { return static_cast<IBrowserObj*>(this); }

  // Initialize from narrow text (UTF-8), as the interface member does after converting its BSTR.
  [[nodiscard]] HRESULT InitializeText(std::string_view userAgent);

  // The request pass of the filters that read cookies, server variables and client certificates.
  // Every getter of a built-in property calls refreshBeforeRead with its id before it answers: the pass
  // runs once per object, the first time a property that such a filter sets is read.
  void refreshBeforeRead(std::int32_t propertyId) {
    if (!Refreshed) RefreshRequestProperties(propertyId);
  }
  // Runs the request pass and sets the refreshed flag when a request filter sets the property.
  void RefreshRequestProperties(std::int32_t propertyId);
  // Mode 1: the user-agent filters over `testCopy`; any other mode: the request pass (text unused).
  void GatherRequestProperties(std::int16_t mode, std::string_view testCopy);
  // Runs the request pass now unless it ran already, and sets the flag (LogData's way).
  void runRequestPassOnce();

  // Every failure of a member: error info with the component's ProgID as source, then `hr`.
  [[nodiscard]] static HRESULT reportError(std::string_view message, HRESULT hr);

  ComponentRuntime& runtime() const { return runtime_; }
  // The definitions the object's values came from (null before the first Initialize). The request pass
  // and custom properties read these, so an object keeps answering from one set of definitions even when
  // the data file is reloaded meanwhile.
  const std::shared_ptr<const state::LoadedDefinitions>& definitions() const { return Definitions; }

  // ---- Members (declaration order of the object's layout) ----
  // The aggregated free-threaded marshaler, made by the first query for IMarshal (most objects live for
  // one page and are never marshalled); any thread may make it, the first one stored wins.
  std::atomic<IUnknown*> Marshaler{nullptr};
  bool Refreshed = false;         // set once the request pass has run for this object
  com::ComPtr<IRequest> Request;  // the page objects, held from OnStartPage to OnEndPage
  com::ComPtr<IResponse> Response;
  com::ComPtr<IServer> Server;
  bool Initialized = false;  // OnStartPage has run Initialize successfully
  SharedRecord Values;       // this visitor's values
  std::shared_ptr<const state::LoadedDefinitions> Definitions;
  state::PltSettings Plt;       // page-load-time settings: the PLT* options, read by PltHead
  std::uint64_t TestMaskA = 0;  // client tests chosen by SetExtProperties
  std::uint64_t TestMaskB = 0;
  bool ExtendedCall = false;  // GetExtPropertiesEx passed its opening checks
  std::map<std::string, std::string> ClientTestResults;
  state::ObjectOptions Options;          // the settable options (browser_obj_options.h)
  std::string UserAgent;                 // as given to Initialize, at most 999 bytes, case kept
  std::vector<com::Variant> Collection;  // the property names of the last _NewEnum

  // ---- Automation surface (browser_obj_getters.cpp, browser_obj_service.cpp, browser_obj_dispatch.cpp) ----
  // Computed getters that other members call through the object itself.
  [[nodiscard]] HRESULT get_FontsInstalled(BSTR* result);
  [[nodiscard]] HRESULT get_WinInstallerMinVer(double* result);
  [[nodiscard]] HRESULT get_XMLHttpRequest(VARIANT_BOOL* result);
  [[nodiscard]] HRESULT get_IPAddr(BSTR* result);
  [[nodiscard]] HRESULT get_Country(BSTR* result);
  // Any readable property by DISPID, as a late-bound read answers it.
  [[nodiscard]] HRESULT GetPropertyValue(DISPID dispid, VARIANT* result);

  // ---- Statistics hit, page-load-time script, extended-property selection, post-back values and the
  // cookie test (browser_obj_beacon.cpp) ----
  [[nodiscard]] HRESULT LogData(LONG logMethod, const beacon::StatsHitArgs& args,
                                BSTR* tag);  // args: user data; ids are found here
  [[nodiscard]] HRESULT PltHead(LONG logMethod, BSTR* script);
  [[nodiscard]] HRESULT SetExtProperties(std::string_view propsToSet, bool removeFlag);
  bool IsExtProperty(std::string_view propertyName) const;
  // One named value of the request by source (0 server variable, 1 query string, 2 form, 3 results map,
  // 4 cookie); an empty value reads "n/a" when `rawText` is given and does not hold the name.
  [[nodiscard]] HRESULT GetRequestValue(std::string_view name, std::string& value, std::int16_t source,
                                        std::string_view rawText = {});
  // Appends the URL-encoding of `text` through the page's server object (nothing without one).
  [[nodiscard]] HRESULT UrlEncode(std::string_view text, std::string& out);
  [[nodiscard]] HRESULT ReadResultsCookie(bool& testsNeeded, bool markerPresent);
  [[nodiscard]] HRESULT WriteCookieTest(bool ie5Plus);                               // failures set error info
  [[nodiscard]] HRESULT writeCookie(std::string_view value, std::string_view name);  // failures set error info
  [[nodiscard]] HRESULT ReadCookieTest(bool ie5Plus, bool testsNeeded, bool automaticSessionBit);
  bool IsPltEligible() const;
  int IsWin64Agent() const;
  int AgentOsBitSize(bool answer32) const;

  // ---- Translate (translate_member.cpp) ----
  [[nodiscard]] HRESULT Translate(BSTR key, BSTR* answer);  // no answer pointer: nothing happens, S_OK

 protected:
  HRESULT QueryExtraInterface(REFIID riid, void** ppv) override;
  // Names and ids beyond the member table: custom properties, "Undefined" (browser_obj_dispatch.cpp).
  HRESULT GetIDsOfNamesFallback(LPOLESTR* rgszNames, UINT cNames, LCID lcid, DISPID* rgDispId) override;
  HRESULT InvokeFallback(DISPID dispIdMember, LCID lcid, WORD wFlags, DISPPARAMS* pDispParams, VARIANT* pVarResult,
                         EXCEPINFO* pExcepInfo, UINT* puArgErr) override;

 public:
  // IDispatch::Invoke. The calls every page makes go straight to their members: a record field read
  // without arguments, OnStartPage with the context as IUnknown, OnEndPage, and Initialize called as a
  // method with its user agent (and server id) as texts. A failed field read or page hook is answered
  // as the member table answers it (DispatchFailure); every other call, and a failed Initialize (so
  // that the caller gets the table's exception record), goes through the member table.
  HRESULT Invoke(DISPID dispIdMember, REFIID riid, LCID lcid, WORD wFlags, DISPPARAMS* pDispParams, VARIANT* pVarResult,
                 EXCEPINFO* pExcepInfo, UINT* puArgErr) override;

 private:
  // Initialize's work once the user agent is its key copy (see userAgentKeyCopy).
  [[nodiscard]] HRESULT initializeKey(std::string_view key);

  ComponentRuntime& runtime_;
};

// The class factory's creator (the module's class table uses it; tests may call it).
[[nodiscard]] HRESULT CreateBrowserObj(IUnknown* outer, REFIID riid, void** ppv);

}  // namespace qm::component::object
