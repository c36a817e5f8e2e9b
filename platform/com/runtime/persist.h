// Persistence and data transfer: IPersist and its stream, storage and file forms, IDataObject with
// FORMATETC/STGMEDIUM and the format enumerator, the clipboard format numbers and a process-local
// RegisterClipboardFormat, and the DV_E codes data objects answer with.
// The platform's own names only: global, as the platform's headers have them.
#pragma once

#include "platform/com/runtime/global_mem.h"
#include "platform/com/core/oletypes.h"
#include "platform/com/runtime/storage.h"
#include "platform/com/core/unknown.h"

inline constexpr IID IID_IPersist = qm::com::MakeGuid("{0000010C-0000-0000-C000-000000000046}");
inline constexpr IID IID_IPersistStream = qm::com::MakeGuid("{00000109-0000-0000-C000-000000000046}");
inline constexpr IID IID_IPersistStreamInit = qm::com::MakeGuid("{7FD52380-4E07-101B-AE2D-08002B2EC713}");
inline constexpr IID IID_IPersistStorage = qm::com::MakeGuid("{0000010A-0000-0000-C000-000000000046}");
inline constexpr IID IID_IPersistFile = qm::com::MakeGuid("{0000010B-0000-0000-C000-000000000046}");
inline constexpr IID IID_IDataObject = qm::com::MakeGuid("{0000010E-0000-0000-C000-000000000046}");
inline constexpr IID IID_IEnumFORMATETC = qm::com::MakeGuid("{00000103-0000-0000-C000-000000000046}");
inline constexpr IID IID_IAdviseSink = qm::com::MakeGuid("{0000010F-0000-0000-C000-000000000046}");
inline constexpr IID IID_IEnumSTATDATA = qm::com::MakeGuid("{00000105-0000-0000-C000-000000000046}");

constexpr HRESULT OLE_E_ADVISENOTSUPPORTED = qm::com::HresultOf(0x80040003);
constexpr HRESULT OLE_E_NOTRUNNING = qm::com::HresultOf(0x80040005);
constexpr HRESULT DV_E_FORMATETC = qm::com::HresultOf(0x80040064);
constexpr HRESULT DV_E_DVTARGETDEVICE = qm::com::HresultOf(0x80040065);
constexpr HRESULT DV_E_STGMEDIUM = qm::com::HresultOf(0x80040066);
constexpr HRESULT DV_E_STATDATA = qm::com::HresultOf(0x80040067);
constexpr HRESULT DV_E_LINDEX = qm::com::HresultOf(0x80040068);
constexpr HRESULT DV_E_TYMED = qm::com::HresultOf(0x80040069);
constexpr HRESULT DV_E_CLIPFORMAT = qm::com::HresultOf(0x8004006A);
constexpr HRESULT DV_E_DVASPECT = qm::com::HresultOf(0x8004006B);
constexpr HRESULT DATA_S_SAMEFORMATETC = qm::com::HresultOf(0x00040130);

// Clipboard formats: the predefined numbers, and RegisterClipboardFormat for named ones.
using CLIPFORMAT = WORD;
constexpr CLIPFORMAT CF_TEXT = 1;
constexpr CLIPFORMAT CF_BITMAP = 2;
constexpr CLIPFORMAT CF_OEMTEXT = 7;
constexpr CLIPFORMAT CF_UNICODETEXT = 13;

// The number of a named format, the same for the same name (compared without regard to ASCII case)
// for the life of the process; numbers start at 0xC000. Returns 0 for a null or empty name.
UINT RegisterClipboardFormatW(LPCWSTR lpszFormat);
UINT RegisterClipboardFormatA(LPCSTR lpszFormat);  // UTF-8 name
// The name a format was registered with (UTF-8, cut to the buffer of `cchMaxCount` bytes with its
// terminator): its length, or 0 for a predefined or unknown format.
int GetClipboardFormatNameA(UINT format, LPSTR lpszFormatName, int cchMaxCount);

// Aspects (FORMATETC::dwAspect).
constexpr DWORD DVASPECT_CONTENT = 1;
constexpr DWORD DVASPECT_THUMBNAIL = 2;
constexpr DWORD DVASPECT_ICON = 4;
constexpr DWORD DVASPECT_DOCPRINT = 8;

// Media (FORMATETC::tymed, STGMEDIUM::tymed).
constexpr DWORD TYMED_NULL = 0;
constexpr DWORD TYMED_HGLOBAL = 1;
constexpr DWORD TYMED_FILE = 2;
constexpr DWORD TYMED_ISTREAM = 4;
constexpr DWORD TYMED_ISTORAGE = 8;
constexpr DWORD TYMED_GDI = 16;
constexpr DWORD TYMED_MFPICT = 32;
constexpr DWORD TYMED_ENHMF = 64;

// EnumFormatEtc directions.
constexpr DWORD DATADIR_GET = 1;
constexpr DWORD DATADIR_SET = 2;

// Advise flags (DAdvise).
constexpr DWORD ADVF_NODATA = 1;
constexpr DWORD ADVF_PRIMEFIRST = 2;
constexpr DWORD ADVF_ONLYONCE = 4;
constexpr DWORD ADVF_DATAONSTOP = 64;

// A target device description; data objects in this system accept only a null one.
struct DVTARGETDEVICE {
  DWORD tdSize;
  WORD tdDriverNameOffset;
  WORD tdDeviceNameOffset;
  WORD tdPortNameOffset;
  WORD tdExtDevmodeOffset;
  BYTE tdData[1];
};

struct FORMATETC {
  CLIPFORMAT cfFormat;
  DVTARGETDEVICE* ptd;
  DWORD dwAspect;
  LONG lindex;
  DWORD tymed;
};
using LPFORMATETC = FORMATETC*;

// A medium: the member that tymed names is valid. pUnkForRelease, when set, is released in place
// of freeing the medium itself.
struct STGMEDIUM {
  DWORD tymed;
  union {
    HANDLE hBitmap;
    HANDLE hMetaFilePict;
    HANDLE hEnhMetaFile;
    HGLOBAL hGlobal;
    LPOLESTR lpszFileName;
    IStream* pstm;
    IStorage* pstg;
  };
  IUnknown* pUnkForRelease;
};
using LPSTGMEDIUM = STGMEDIUM*;

// Frees what a medium holds: releases pUnkForRelease when set, else the stream or storage, frees
// the memory block or the file name; leaves the medium TYMED_NULL.
void ReleaseStgMedium(STGMEDIUM* pmedium);

struct IAdviseSink;    // data-change notification sink; not implemented by this system
struct IEnumSTATDATA;  // advise-connection enumerator; not implemented by this system

struct IPersist : IUnknown {
  virtual HRESULT GetClassID(CLSID* pClassID) = 0;

 protected:
  ~IPersist() = default;
};

struct IPersistStream : IPersist {
  virtual HRESULT IsDirty() = 0;
  virtual HRESULT Load(IStream* pStm) = 0;
  virtual HRESULT Save(IStream* pStm, BOOL fClearDirty) = 0;
  virtual HRESULT GetSizeMax(ULARGE_INTEGER* pcbSize) = 0;

 protected:
  ~IPersistStream() = default;
};
using LPPERSISTSTREAM = IPersistStream*;

struct IPersistStreamInit : IPersist {
  virtual HRESULT IsDirty() = 0;
  virtual HRESULT Load(IStream* pStm) = 0;
  virtual HRESULT Save(IStream* pStm, BOOL fClearDirty) = 0;
  virtual HRESULT GetSizeMax(ULARGE_INTEGER* pCbSize) = 0;
  virtual HRESULT InitNew() = 0;

 protected:
  ~IPersistStreamInit() = default;
};

struct IPersistStorage : IPersist {
  virtual HRESULT IsDirty() = 0;
  virtual HRESULT InitNew(IStorage* pStg) = 0;
  virtual HRESULT Load(IStorage* pStg) = 0;
  virtual HRESULT Save(IStorage* pStgSave, BOOL fSameAsLoad) = 0;
  virtual HRESULT SaveCompleted(IStorage* pStgNew) = 0;
  virtual HRESULT HandsOffStorage() = 0;

 protected:
  ~IPersistStorage() = default;
};
using LPPERSISTSTORAGE = IPersistStorage*;

struct IPersistFile : IPersist {
  virtual HRESULT IsDirty() = 0;
  virtual HRESULT Load(LPCOLESTR pszFileName, DWORD dwMode) = 0;
  virtual HRESULT Save(LPCOLESTR pszFileName, BOOL fRemember) = 0;
  virtual HRESULT SaveCompleted(LPCOLESTR pszFileName) = 0;
  virtual HRESULT GetCurFile(LPOLESTR* ppszFileName) = 0;

 protected:
  ~IPersistFile() = default;
};

struct IEnumFORMATETC : IUnknown {
  virtual HRESULT Next(ULONG celt, FORMATETC* rgelt, ULONG* pceltFetched) = 0;
  virtual HRESULT Skip(ULONG celt) = 0;
  virtual HRESULT Reset() = 0;
  virtual HRESULT Clone(IEnumFORMATETC** ppenum) = 0;

 protected:
  ~IEnumFORMATETC() = default;
};

struct IDataObject : IUnknown {
  virtual HRESULT GetData(FORMATETC* pformatetcIn, STGMEDIUM* pmedium) = 0;
  virtual HRESULT GetDataHere(FORMATETC* pformatetc, STGMEDIUM* pmedium) = 0;
  virtual HRESULT QueryGetData(FORMATETC* pformatetc) = 0;
  virtual HRESULT GetCanonicalFormatEtc(FORMATETC* pformatectIn, FORMATETC* pformatetcOut) = 0;
  virtual HRESULT SetData(FORMATETC* pformatetc, STGMEDIUM* pmedium, BOOL fRelease) = 0;
  virtual HRESULT EnumFormatEtc(DWORD dwDirection, IEnumFORMATETC** ppenumFormatEtc) = 0;
  virtual HRESULT DAdvise(FORMATETC* pformatetc, DWORD advf, IAdviseSink* pAdvSink, DWORD* pdwConnection) = 0;
  virtual HRESULT DUnadvise(DWORD dwConnection) = 0;
  virtual HRESULT EnumDAdvise(IEnumSTATDATA** ppenumAdvise) = 0;

 protected:
  ~IDataObject() = default;
};
using LPDATAOBJECT = IDataObject*;

QM_INTERFACE_IID(IPersist, IID_IPersist);
QM_INTERFACE_IID(IPersistStream, IID_IPersistStream);
QM_INTERFACE_IID(IPersistStreamInit, IID_IPersistStreamInit);
QM_INTERFACE_IID(IPersistStorage, IID_IPersistStorage);
QM_INTERFACE_IID(IPersistFile, IID_IPersistFile);
QM_INTERFACE_IID(IEnumFORMATETC, IID_IEnumFORMATETC);
QM_INTERFACE_IID(IDataObject, IID_IDataObject);
