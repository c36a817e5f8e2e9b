// The error object and the calling thread's slot for it.
#include "platform/com/core/error_info.h"

#include "platform/com/core/bstr.h"

#include <mutex>
#include <utility>

namespace {
class ErrorObject final : public qm::com::ComObject<ErrorObject, IErrorInfo, ICreateErrorInfo> {
 public:
  HRESULT GetGUID(GUID* pGUID) override {
    if (!pGUID) return E_INVALIDARG;
    *pGUID = guid_;
    return S_OK;
  }
  HRESULT GetSource(BSTR* out) override { return source_.CopyTo(out); }
  HRESULT GetDescription(BSTR* out) override { return description_.CopyTo(out); }
  HRESULT GetHelpFile(BSTR* out) override { return helpFile_.CopyTo(out); }
  HRESULT GetHelpContext(DWORD* out) override {
    if (!out) return E_INVALIDARG;
    *out = helpContext_;
    return S_OK;
  }
  HRESULT SetGUID(REFGUID rguid) override {
    guid_ = rguid;
    return S_OK;
  }
  HRESULT SetSource(LPOLESTR text) override { return Assign(source_, text); }
  HRESULT SetDescription(LPOLESTR text) override { return Assign(description_, text); }
  HRESULT SetHelpFile(LPOLESTR text) override { return Assign(helpFile_, text); }
  HRESULT SetHelpContext(DWORD context) override {
    helpContext_ = context;
    return S_OK;
  }

 private:
  static HRESULT Assign(qm::com::Bstr& field, LPOLESTR text) {
    qm::com::Bstr fresh(text);
    if (text && !fresh) return E_OUTOFMEMORY;
    field = std::move(fresh);
    return S_OK;
  }

  GUID guid_ = GUID_NULL;
  qm::com::Bstr source_, description_, helpFile_;
  DWORD helpContext_ = 0;
};

// The calling thread's error object (a reference of its own). A plain pointer, so that asking
// for it costs no more than reaching the thread's storage: members clear it before every call.
constinit thread_local IErrorInfo* t_error = nullptr;
// Releases the thread's error object when the thread ends; made the first time one is kept.
struct ThreadSlotRelease {
  ~ThreadSlotRelease() {
    if (IErrorInfo* left = std::exchange(t_error, nullptr)) left->Release();
  }
};
thread_local ThreadSlotRelease t_errorRelease;
}  // namespace

HRESULT CreateErrorInfo(ICreateErrorInfo** pperrinfo) {
  if (!pperrinfo) return E_INVALIDARG;
  *pperrinfo = nullptr;
  auto obj = qm::com::MakeComObject<ErrorObject>();
  if (!obj) return E_OUTOFMEMORY;
  return obj->QueryInterface(IID_ICreateErrorInfo, reinterpret_cast<void**>(pperrinfo));
}

HRESULT SetErrorInfo(ULONG dwReserved, IErrorInfo* perrinfo) {
  if (dwReserved != 0) return E_INVALIDARG;
  if (perrinfo) {
    perrinfo->AddRef();
    [[maybe_unused]] ThreadSlotRelease& release = t_errorRelease;
  }
  // The one held before is let go after the slot holds the new one (its release may set another).
  if (IErrorInfo* before = std::exchange(t_error, perrinfo)) before->Release();
  return S_OK;
}

HRESULT GetErrorInfo(ULONG dwReserved, IErrorInfo** pperrinfo) {
  if (!pperrinfo) return E_INVALIDARG;
  *pperrinfo = nullptr;
  if (dwReserved != 0) return E_INVALIDARG;
  if (!t_error) return S_FALSE;
  *pperrinfo = std::exchange(t_error, nullptr);
  return S_OK;
}

namespace qm::com {

HRESULT SetComError(std::u16string_view source, std::u16string_view description, HRESULT hr, REFIID iid) {
  ComPtr<ICreateErrorInfo> create;
  if (FAILED(CreateErrorInfo(&create))) return hr;
  std::u16string s(source), d(description);
  create->SetGUID(iid);
  create->SetSource(s.data());
  create->SetDescription(d.data());
  ComPtr<IErrorInfo> info;
  if (SUCCEEDED(create.As(&info))) SetErrorInfo(0, info.Get());
  return hr;
}

HRESULT SetComError(std::string_view source, std::string_view description, HRESULT hr, REFIID iid) {
  return SetComError(std::u16string_view(Utf8ToUtf16(source)), std::u16string_view(Utf8ToUtf16(description)), hr, iid);
}

ComErrorText TakeComError() {
  ComErrorText out;
  ComPtr<IErrorInfo> info;
  if (GetErrorInfo(0, &info) != S_OK || !info) return out;
  out.present = true;
  Bstr source, description;
  info->GetSource(source.ReleaseAndGetAddressOf());
  info->GetDescription(description.ReleaseAndGetAddressOf());
  info->GetGUID(&out.iid);
  out.source = source.Utf8();
  out.description = description.Utf8();
  return out;
}

}  // namespace qm::com
