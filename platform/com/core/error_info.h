// Per-thread COM error information: the error object a failing method leaves for its caller
// (IErrorInfo), the object that builds one (ICreateErrorInfo), the per-class opt-in
// (ISupportErrorInfo) and SetComError, the one-line way for our code to report a failure.
#pragma once

#include "platform/com/core/bstr.h"
#include "platform/com/core/unknown.h"

#include <string>
#include <string_view>

inline constexpr IID IID_IErrorInfo = qm::com::MakeGuid("{1CF2B120-547D-101B-8E65-08002B2BD119}");
inline constexpr IID IID_ICreateErrorInfo = qm::com::MakeGuid("{22F03340-547D-101B-8E65-08002B2BD119}");
inline constexpr IID IID_ISupportErrorInfo = qm::com::MakeGuid("{DF0B3D60-548F-101B-8E65-08002B2BD119}");

struct IErrorInfo : IUnknown {
  virtual HRESULT GetGUID(GUID* pGUID) = 0;
  virtual HRESULT GetSource(BSTR* pBstrSource) = 0;
  virtual HRESULT GetDescription(BSTR* pBstrDescription) = 0;
  virtual HRESULT GetHelpFile(BSTR* pBstrHelpFile) = 0;
  virtual HRESULT GetHelpContext(DWORD* pdwHelpContext) = 0;

 protected:
  ~IErrorInfo() = default;
};

struct ICreateErrorInfo : IUnknown {
  virtual HRESULT SetGUID(REFGUID rguid) = 0;
  virtual HRESULT SetSource(LPOLESTR szSource) = 0;
  virtual HRESULT SetDescription(LPOLESTR szDescription) = 0;
  virtual HRESULT SetHelpFile(LPOLESTR szHelpFile) = 0;
  virtual HRESULT SetHelpContext(DWORD dwHelpContext) = 0;

 protected:
  ~ICreateErrorInfo() = default;
};

struct ISupportErrorInfo : IUnknown {
  virtual HRESULT InterfaceSupportsErrorInfo(REFIID riid) = 0;

 protected:
  ~ISupportErrorInfo() = default;
};

QM_INTERFACE_IID(IErrorInfo, IID_IErrorInfo);
QM_INTERFACE_IID(ICreateErrorInfo, IID_ICreateErrorInfo);
QM_INTERFACE_IID(ISupportErrorInfo, IID_ISupportErrorInfo);

// A new, empty error object.
[[nodiscard]] HRESULT CreateErrorInfo(ICreateErrorInfo** pperrinfo);
// Replaces the calling thread's error object (null clears it). dwReserved must be 0. Not [[nodiscard]]:
// callers clear or set the error object on the way out and have nothing to do should that fail.
HRESULT SetErrorInfo(ULONG dwReserved, IErrorInfo* perrinfo);
// Hands out the calling thread's error object and clears it: S_FALSE (and null) when there is none.
[[nodiscard]] HRESULT GetErrorInfo(ULONG dwReserved, IErrorInfo** pperrinfo);

namespace qm::com {

// Sets the thread's error object from source and description (UTF-8) with the given interface id
// and returns hr, so a method can `return SetComError("Quelmar.browserObj", "...", E_INVALIDARG);`.
[[nodiscard]] HRESULT SetComError(std::string_view source, std::string_view description, HRESULT hr,
                                  REFIID iid = IID_NULL);
[[nodiscard]] HRESULT SetComError(std::u16string_view source, std::u16string_view description, HRESULT hr,
                                  REFIID iid = IID_NULL);

// The thread's error object read (and cleared) into plain text; empty texts when there is none.
struct ComErrorText {
  std::string source;
  std::string description;
  GUID iid = GUID_NULL;
  bool present = false;
};
ComErrorText TakeComError();

}  // namespace qm::com
