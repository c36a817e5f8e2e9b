// The container side of embedded objects as callers see it: the client site a container gives an
// embedded object (IOleClientSite), the object's own face (IOleObject) and OleSave. No program on
// this system serves embedded objects; these shapes let a container's logic be built and tested.
// Types the container never passes (messages, verb and advise enumerators, palettes) stay opaque.
#pragma once

#include "platform/com/runtime/moniker.h"
#include "platform/com/runtime/persist.h"
#include "platform/com/runtime/storage.h"
#include "platform/com/core/unknown.h"

inline constexpr IID IID_IOleClientSite = qm::com::MakeGuid("{00000118-0000-0000-C000-000000000046}");
inline constexpr IID IID_IOleObject = qm::com::MakeGuid("{00000112-0000-0000-C000-000000000046}");
inline constexpr IID IID_IOleContainer = qm::com::MakeGuid("{0000011B-0000-0000-C000-000000000046}");

// IOleObject::Close options and the verb that shows an object.
inline constexpr DWORD OLECLOSE_SAVEIFDIRTY = 0;
inline constexpr DWORD OLECLOSE_NOSAVE = 1;
inline constexpr DWORD OLECLOSE_PROMPTSAVE = 2;
inline constexpr LONG OLEIVERB_SHOW = -1;

struct IOleContainer;
struct IEnumOLEVERB;
struct tagMSG;
struct tagLOGPALETTE;

namespace qm::com {

// A rectangle in device units, and an extent in HIMETRIC units.
struct OleRect {
  LONG left, top, right, bottom;
};
struct OleSize {
  LONG cx, cy;
};

}  // namespace qm::com

struct IOleClientSite : IUnknown {
  virtual HRESULT SaveObject() = 0;
  virtual HRESULT GetMoniker(DWORD dwAssign, DWORD dwWhichMoniker, IMoniker** ppmk) = 0;
  virtual HRESULT GetContainer(IOleContainer** ppContainer) = 0;
  virtual HRESULT ShowObject() = 0;
  virtual HRESULT OnShowWindow(BOOL fShow) = 0;
  virtual HRESULT RequestNewObjectLayout() = 0;

 protected:
  ~IOleClientSite() = default;
};

struct IOleObject : IUnknown {
  virtual HRESULT SetClientSite(IOleClientSite* pClientSite) = 0;
  virtual HRESULT GetClientSite(IOleClientSite** ppClientSite) = 0;
  virtual HRESULT SetHostNames(LPCOLESTR szContainerApp, LPCOLESTR szContainerObj) = 0;
  virtual HRESULT Close(DWORD dwSaveOption) = 0;
  virtual HRESULT SetMoniker(DWORD dwWhichMoniker, IMoniker* pmk) = 0;
  virtual HRESULT GetMoniker(DWORD dwAssign, DWORD dwWhichMoniker, IMoniker** ppmk) = 0;
  virtual HRESULT InitFromData(IDataObject* pDataObject, BOOL fCreation, DWORD dwReserved) = 0;
  virtual HRESULT GetClipboardData(DWORD dwReserved, IDataObject** ppDataObject) = 0;
  virtual HRESULT DoVerb(LONG iVerb, tagMSG* lpmsg, IOleClientSite* pActiveSite, LONG lindex, DWORD_PTR hwndParent,
                         const qm::com::OleRect* lprcPosRect) = 0;
  virtual HRESULT EnumVerbs(IEnumOLEVERB** ppEnumOleVerb) = 0;
  virtual HRESULT Update() = 0;
  virtual HRESULT IsUpToDate() = 0;
  virtual HRESULT GetUserClassID(CLSID* pClsid) = 0;
  virtual HRESULT GetUserType(DWORD dwFormOfType, LPOLESTR* pszUserType) = 0;
  virtual HRESULT SetExtent(DWORD dwDrawAspect, qm::com::OleSize* psizel) = 0;
  virtual HRESULT GetExtent(DWORD dwDrawAspect, qm::com::OleSize* psizel) = 0;
  virtual HRESULT Advise(IAdviseSink* pAdvSink, DWORD* pdwConnection) = 0;
  virtual HRESULT Unadvise(DWORD dwConnection) = 0;
  virtual HRESULT EnumAdvise(IEnumSTATDATA** ppenumAdvise) = 0;
  virtual HRESULT GetMiscStatus(DWORD dwAspect, DWORD* pdwStatus) = 0;
  virtual HRESULT SetColorScheme(tagLOGPALETTE* pLogpal) = 0;

 protected:
  ~IOleObject() = default;
};

QM_INTERFACE_IID(IOleClientSite, IID_IOleClientSite);
QM_INTERFACE_IID(IOleObject, IID_IOleObject);

// Saves an object into a storage: the object's class is written to the storage, then the object
// saves itself. The caller calls SaveCompleted.
[[nodiscard]] inline HRESULT OleSave(IPersistStorage* persist, IStorage* storage, BOOL sameAsLoad) {
  if (!persist || !storage) return E_INVALIDARG;
  CLSID clsid{};
  HRESULT hr = persist->GetClassID(&clsid);
  if (FAILED(hr)) return hr;
  hr = storage->SetClass(clsid);
  if (FAILED(hr)) return hr;
  return persist->Save(storage, sameAsLoad);
}
