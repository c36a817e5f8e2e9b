// The component module (class table, the four server entry points, registration) and the browser
// object's life: construction, the page hooks, Initialize with the result cache, and the request pass
// of the filters. Property getters, options and service methods are the automation surface's files.
#include "component/object/browser_obj.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "platform/base/utf8.h"

#include "component/object/browser_obj_members.h"
#include "component/object/browser_obj_surface.h"
#include "component/object/component_messages.h"
#include "component/object/debug_log.h"
#include "component/object/definitions_loader.h"
#include "component/object/request_filters.h"
#include "component/object/result_cache.h"
#include "component/object/ua_detection.h"

namespace qm::component::object {

using namespace core;
using namespace state;

// ---- Module ----

namespace {

com::ServerModule& Module() {
  static com::ServerModule module({
      {&CLSID_BrowserObj,
       &CreateBrowserObj,
       {CLSID_BrowserObj,
        std::string(kBrowserObjDescription),
        std::string(kBrowserObjProgId),
        std::string(kBrowserObjVersionIndependentProgId),
        "Both",
        "{473B24E1-2658-11D3-B026-9E8D4D000000}",
        {{"BaseLocation", "%MODULE%", true}, {"Programmable", "", false}}}},
  });
  return module;
}

}  // namespace

HRESULT CreateBrowserObj(IUnknown* outer, REFIID riid, void** ppv) {
  return com::CreateComObjectFor<CBrowserObj>(Module(), outer, riid, ppv);
}

QM_SERVER_ENTRY_POINTS(Module)

// ---- SharedRecord ----

const CPropvalues& SharedRecord::defaults() {
  static const CPropvalues record;
  return record;
}

CPropvalues& SharedRecord::edit() {
  // A record handed in by reset() may be a cache entry's: it is copied once before the first change.
  if (!owned_) {
    owned_ = std::make_shared<CPropvalues>(get());
    record_ = owned_;
  }
  return *owned_;
}

void SharedRecord::reset(std::shared_ptr<const CPropvalues> record) {
  record_ = std::move(record);
  owned_.reset();
}

// ---- Object ----

CBrowserObj::CBrowserObj() : CBrowserObj(ComponentRuntime::process()) {}

CBrowserObj::CBrowserObj(ComponentRuntime& runtime) : runtime_(runtime) {}

CBrowserObj::~CBrowserObj() {
  if (IUnknown* marshaler = Marshaler.load(std::memory_order_acquire)) marshaler->Release();
}

HRESULT CBrowserObj::QueryExtraInterface(REFIID riid, void** ppv) {
  if (!IsEqualIID(riid, IID_IMarshal)) return E_NOINTERFACE;
  IUnknown* marshaler = Marshaler.load(std::memory_order_acquire);
  if (!marshaler) {
    IUnknown* made = nullptr;
    const HRESULT hr = CoCreateFreeThreadedMarshaler(GetControllingUnknown(), &made);
    if (FAILED(hr)) return hr;
    if (Marshaler.compare_exchange_strong(marshaler, made, std::memory_order_acq_rel, std::memory_order_acquire))
      marshaler = made;
    else
      made->Release();  // another thread's was stored first: `marshaler` holds it
  }
  return marshaler->QueryInterface(riid, ppv);
}

HRESULT CBrowserObj::InterfaceSupportsErrorInfo(REFIID riid) {
  return IsEqualIID(riid, IID_IBrowserObj) ? S_OK : S_FALSE;
}

HRESULT CBrowserObj::reportError(std::string_view message, HRESULT hr) {
  return com::SetComError(kBrowserObjProgId, message, hr);
}

namespace {

// The text of a server variable as ServerVariables' Item answers it: the values' list, whose whole text
// is read from it at once where it is the host's own, else its default value.
HRESULT readServerVariable(const com::Variant& item, std::string* text) {
  com::ComPtr<IStringList> list;
  if (item.Type() == VT_DISPATCH && item->pdispVal &&
      SUCCEEDED(
          item->pdispVal->QueryInterface(IID_IStringList, reinterpret_cast<void**>(list.ReleaseAndGetAddressOf())))) {
    static const com::Variant kWhole = com::Variant::Missing();  // no index: the values joined
    com::Variant joined;
    const HRESULT hr = list->get_Item(*kWhole.Get(), joined.ReleaseAndGetAddressOf());
    if (FAILED(hr)) return hr;
    if (joined.Type() == VT_EMPTY) {
      text->clear();
      return S_OK;
    }
    return joined.ToUtf8(text);
  }
  return item.ToUtf8(text);
}

// The page's user agent in UTF-8; empty when it cannot be read. Where the host's dictionary reads a
// value straight as text, no value object and no BSTR are made for it.
void readUserAgent(IRequest* request, std::string* userAgent) {
  com::ComPtr<IRequestDictionary> variables;
  if (!request || FAILED(request->get_ServerVariables(&variables)) || !variables) return;
  static constexpr std::string_view kName = "HTTP_USER_AGENT";
  com::ComPtr<IRequestText> text;
  if (SUCCEEDED(variables->QueryInterface(IID_PPV_ARGS(&text)))) {
    if (FAILED(text->ReadText(kName, userAgent))) userAgent->clear();
    return;
  }
  static const com::Variant kUserAgentName = com::Variant::FromUtf8(kName);  // only read by the callee
  com::Variant item;
  if (SUCCEEDED(variables->get_Item(*kUserAgentName.Get(), item.ReleaseAndGetAddressOf())) &&
      FAILED(readServerVariable(item, userAgent)))
    userAgent->clear();
}

}  // namespace

HRESULT CBrowserObj::OnStartPage(IUnknown* scriptingContext) {
  if (!scriptingContext) return E_POINTER;
  com::ComPtr<IScriptingContext> context;
  HRESULT hr = scriptingContext->QueryInterface(IID_PPV_ARGS(&context));
  if (FAILED(hr)) return hr;

  hr = context->get_Request(Request.ReleaseAndGetAddressOf());
  if (FAILED(hr)) {
    Request = nullptr;
    return hr;
  }
  // The user agent; when it cannot be read the object is initialised with an empty one.
  std::string userAgent;
  readUserAgent(Request.Get(), &userAgent);
  hr = context->get_Response(Response.ReleaseAndGetAddressOf());
  if (FAILED(hr)) {
    Response = nullptr;
    Request = nullptr;
    return hr;
  }
  hr = context->get_Server(Server.ReleaseAndGetAddressOf());
  if (FAILED(hr)) {
    Server = nullptr;
    Response = nullptr;
    Request = nullptr;
    return hr;
  }
  if (Initialized) return S_OK;
  // The key Initialize would make from the BSTR of this text (see there), taken from the text itself.
  try {
    hr = initializeKey(userAgentKey(userAgent));
  } catch (const std::bad_alloc&) {
    hr = reportError("Out of memory.", E_OUTOFMEMORY);
  }
  if (SUCCEEDED(hr)) Initialized = true;
  return hr;
}

HRESULT CBrowserObj::OnEndPage() {
  Request = nullptr;
  Response = nullptr;
  Server = nullptr;
  return S_OK;
}

HRESULT CBrowserObj::Initialize(BSTR userAgent, BSTR /*serverId: accepted, not used*/) {
  try {
    // The key copy is made straight from the UTF-16 text on the stack: a unit gives at least one byte,
    // so units past the 1,000th never reach the first 999 bytes (a pair cut there would not either),
    // and a zero unit is a zero byte.
    char buffer[3 * (kUserAgentLimit + 1)];
    std::string_view key;
    if (userAgent) {
      const std::u16string_view text = com::BstrView(userAgent);
      const std::size_t length = qm::text::utf16ToUtf8Into(text.substr(0, kUserAgentLimit + 1), buffer);
      key = std::string_view(buffer, length);
      key = qm::text::utf8Prefix(key.substr(0, key.find('\0')), kUserAgentLimit);
    }
    return initializeKey(key);
  } catch (const std::bad_alloc&) {
    return reportError("Out of memory.", E_OUTOFMEMORY);
  }
}

HRESULT CBrowserObj::Invoke(DISPID dispIdMember, REFIID riid, LCID lcid, WORD wFlags, DISPPARAMS* pDispParams,
                            VARIANT* pVarResult, EXCEPINFO* pExcepInfo, UINT* puArgErr) {
  const bool method = wFlags == DISPATCH_METHOD || wFlags == (DISPATCH_METHOD | DISPATCH_PROPERTYGET);
  const bool noArguments = !pDispParams || (pDispParams->cArgs == 0 && pDispParams->cNamedArgs == 0);
  // A record field read without arguments and the page hooks called as the host calls them, what
  // every page does with the object, are called as the table would call them, without its argument
  // handling; a failure is answered as the table answers it.
  if (IsEqualIID(riid, IID_NULL)) {
    bool taken = true;
    HRESULT hr = S_OK;
    if ((wFlags & DISPATCH_PROPERTYGET) && pVarResult && noArguments) {
      if (const std::int32_t propertyId = surface::FieldPropertyOfDispid(dispIdMember)) {
        VariantInit(pVarResult);
        SetErrorInfo(0, nullptr);
        hr = surface::FieldValue(*this, propertyId, pVarResult);
      } else {
        taken = false;
      }
    } else if (method && dispIdMember == BrowserDispid::OnStartPage && pDispParams && pDispParams->cArgs == 1 &&
               pDispParams->cNamedArgs == 0 && pDispParams->rgvarg && pDispParams->rgvarg[0].vt == VT_UNKNOWN) {
      if (pVarResult) VariantInit(pVarResult);
      SetErrorInfo(0, nullptr);
      hr = OnStartPage(pDispParams->rgvarg[0].punkVal);
    } else if (method && dispIdMember == BrowserDispid::OnEndPage && noArguments) {
      if (pVarResult) VariantInit(pVarResult);
      SetErrorInfo(0, nullptr);
      hr = OnEndPage();
    } else {
      taken = false;
    }
    if (taken) {
      if (SUCCEEDED(hr)) return hr;
      if (pVarResult) VariantClear(pVarResult);
      return com::DispatchFailure(hr, pExcepInfo);
    }
  }
  if (dispIdMember == BrowserDispid::Initialize && method && IsEqualIID(riid, IID_NULL) && pDispParams &&
      pDispParams->cNamedArgs == 0 && pDispParams->rgvarg &&
      (pDispParams->cArgs == 1 || (pDispParams->cArgs == 2 && pDispParams->rgvarg[0].vt == VT_BSTR)) &&
      pDispParams->rgvarg[pDispParams->cArgs - 1].vt == VT_BSTR && DispatchMembers().HasId(dispIdMember)) {
    if (pVarResult) VariantInit(pVarResult);
    SetErrorInfo(0, nullptr);  // as the table does before a call
    if (SUCCEEDED(Initialize(pDispParams->rgvarg[pDispParams->cArgs - 1].bstrVal, nullptr))) return S_OK;
  }
  return DispatchImpl::Invoke(dispIdMember, riid, lcid, wFlags, pDispParams, pVarResult, pExcepInfo, puArgErr);
}

HRESULT CBrowserObj::InitializeText(std::string_view userAgent) {
  return initializeKey(userAgentKeyCopy(userAgent));
}

HRESULT CBrowserObj::initializeKey(std::string_view key) {
  const HRESULT check = runtime_.CheckDataFile();
  if (FAILED(check)) return check;

  CReaderLock reader(runtime_.lock(), Definitions);
  const auto& definitions = reader.definitions();
  if (!definitions) return reportError(msg::kNoDefinitionsLoaded, E_FAIL);

  UserAgent.assign(key);  // reuses the object's room when it is initialised again
  ResultCache& cache = *definitions->cache;
  const std::int64_t now = runtime_.now();
  if (auto cached = cache.FindCacheEntry(UserAgent, now, /*countRequest=*/true)) {
    Values.reset(std::move(cached));
    reader.handTo(Definitions);
    return S_OK;
  }

  std::shared_ptr<const CPropvalues> record = detectUserAgent(*definitions, UserAgent);
  if (cache.options().perfMode && cache.HasRoom()) cache.insert(UserAgent, record, now);

  const std::int32_t loggingType = definitions->LoggingType;
  if (definitions->log && loggingType != kLogNothing &&
      (loggingType != kLogUnknownBrowsers || proptext::equalsIgnoreAsciiCase(record->Browser, "Default")))
    definitions->log->WriteDebugLog(UserAgent);

  Values.reset(std::move(record));
  reader.handTo(Definitions);
  return S_OK;
}

void CBrowserObj::GatherRequestProperties(std::int16_t mode, std::string_view testCopy) {
  if (!Definitions) return;
  if (mode == 1) {
    applyUserAgentFilters(Definitions->core->UaFilters, testCopy, Values.edit());
    return;
  }
  if (!Request || Definitions->core->OtherFilters.empty()) return;
  applyRequestFilters(Definitions->core->OtherFilters, Request.Get(), Values.edit());
}

void CBrowserObj::RefreshRequestProperties(std::int32_t propertyId) {
  if (!Definitions || !Definitions->isRequestFilteredProperty(propertyId)) return;
  GatherRequestProperties(2, {});
  Refreshed = true;
}

void CBrowserObj::runRequestPassOnce() {
  if (Refreshed) return;
  GatherRequestProperties(2, {});
  Refreshed = true;
}

}  // namespace qm::component::object
