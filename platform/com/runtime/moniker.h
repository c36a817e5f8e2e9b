// Monikers and the running object table, as far as documents opened by file name need them: file
// monikers keyed by the canonical absolute path, item monikers, the bind context with its bind
// options, a per-process running object table holding strong references, GetClassFile and
// BindMoniker. Nothing crosses the process: no remote binding, no table shared between processes.
#pragma once

#include "platform/com/runtime/persist.h"
#include "platform/com/runtime/storage.h"
#include "platform/com/core/unknown.h"

inline constexpr IID IID_IMoniker = qm::com::MakeGuid("{0000000F-0000-0000-C000-000000000046}");
inline constexpr IID IID_IBindCtx = qm::com::MakeGuid("{0000000E-0000-0000-C000-000000000046}");
inline constexpr IID IID_IRunningObjectTable = qm::com::MakeGuid("{00000010-0000-0000-C000-000000000046}");
inline constexpr IID IID_IEnumMoniker = qm::com::MakeGuid("{00000102-0000-0000-C000-000000000046}");
inline constexpr CLSID CLSID_FileMoniker = qm::com::MakeGuid("{00000303-0000-0000-C000-000000000046}");
inline constexpr CLSID CLSID_ItemMoniker = qm::com::MakeGuid("{00000304-0000-0000-C000-000000000046}");

constexpr HRESULT MK_E_CONNECTMANUALLY = qm::com::HresultOf(0x800401E0);
constexpr HRESULT MK_E_EXCEEDEDDEADLINE = qm::com::HresultOf(0x800401E1);
constexpr HRESULT MK_E_NEEDGENERIC = qm::com::HresultOf(0x800401E2);
constexpr HRESULT MK_E_INVALIDEXTENSION = qm::com::HresultOf(0x800401E6);
constexpr HRESULT MK_E_INTERMEDIATEINTERFACENOTSUPPORTED = qm::com::HresultOf(0x800401E7);
constexpr HRESULT MK_E_NOTBINDABLE = qm::com::HresultOf(0x800401E8);
constexpr HRESULT MK_E_NOSTORAGE = qm::com::HresultOf(0x800401ED);
constexpr HRESULT MK_E_NOTBOUND = qm::com::HresultOf(0x800401E9);
constexpr HRESULT MK_E_NOINVERSE = qm::com::HresultOf(0x800401EC);
constexpr HRESULT MK_S_REDUCED_TO_SELF = qm::com::HresultOf(0x000401E2);
constexpr HRESULT MK_S_MONIKERALREADYREGISTERED = qm::com::HresultOf(0x000401E7);

constexpr DWORD ROTFLAGS_REGISTRATIONKEEPSALIVE = 0x1;
constexpr DWORD ROTFLAGS_ALLOWANYCLIENT = 0x2;

constexpr DWORD MKSYS_NONE = 0;
constexpr DWORD MKSYS_FILEMONIKER = 2;
constexpr DWORD MKSYS_ITEMMONIKER = 4;

struct IBindCtx;
struct IEnumMoniker;
struct IRunningObjectTable;

struct COSERVERINFO {
  DWORD dwReserved1;
  LPWSTR pwszName;
  void* pAuthInfo;
  DWORD dwReserved2;
};

struct BIND_OPTS {
  DWORD cbStruct;
  DWORD grfFlags;
  DWORD grfMode;
  DWORD dwTickCountDeadline;
};

struct BIND_OPTS2 : BIND_OPTS {
  DWORD dwTrackFlags;
  DWORD dwClassContext;
  LCID locale;
  COSERVERINFO* pServerInfo;
};

struct IMoniker : IPersistStream {
  virtual HRESULT BindToObject(IBindCtx* pbc, IMoniker* pmkToLeft, REFIID riidResult, void** ppvResult) = 0;
  virtual HRESULT BindToStorage(IBindCtx* pbc, IMoniker* pmkToLeft, REFIID riid, void** ppvObj) = 0;
  virtual HRESULT Reduce(IBindCtx* pbc, DWORD dwReduceHowFar, IMoniker** ppmkToLeft, IMoniker** ppmkReduced) = 0;
  virtual HRESULT ComposeWith(IMoniker* pmkRight, BOOL fOnlyIfNotGeneric, IMoniker** ppmkComposite) = 0;
  virtual HRESULT Enum(BOOL fForward, IEnumMoniker** ppenumMoniker) = 0;
  virtual HRESULT IsEqual(IMoniker* pmkOtherMoniker) = 0;
  virtual HRESULT Hash(DWORD* pdwHash) = 0;
  virtual HRESULT IsRunning(IBindCtx* pbc, IMoniker* pmkToLeft, IMoniker* pmkNewlyRunning) = 0;
  virtual HRESULT GetTimeOfLastChange(IBindCtx* pbc, IMoniker* pmkToLeft, FILETIME* pFileTime) = 0;
  virtual HRESULT Inverse(IMoniker** ppmk) = 0;
  virtual HRESULT CommonPrefixWith(IMoniker* pmkOther, IMoniker** ppmkPrefix) = 0;
  virtual HRESULT RelativePathTo(IMoniker* pmkOther, IMoniker** ppmkRelPath) = 0;
  // Allocated with CoTaskMemAlloc.
  virtual HRESULT GetDisplayName(IBindCtx* pbc, IMoniker* pmkToLeft, LPOLESTR* ppszDisplayName) = 0;
  virtual HRESULT ParseDisplayName(IBindCtx* pbc, IMoniker* pmkToLeft, LPOLESTR pszDisplayName, ULONG* pchEaten,
                                   IMoniker** ppmkOut) = 0;
  virtual HRESULT IsSystemMoniker(DWORD* pdwMksys) = 0;

 protected:
  ~IMoniker() = default;
};
using LPMONIKER = IMoniker*;

struct IEnumMoniker : IUnknown {
  virtual HRESULT Next(ULONG celt, IMoniker** rgelt, ULONG* pceltFetched) = 0;
  virtual HRESULT Skip(ULONG celt) = 0;
  virtual HRESULT Reset() = 0;
  virtual HRESULT Clone(IEnumMoniker** ppenum) = 0;

 protected:
  ~IEnumMoniker() = default;
};

struct IRunningObjectTable : IUnknown {
  // Holds a strong reference on the object until Revoke. MK_S_MONIKERALREADYREGISTERED (a success)
  // when an object is registered under an equal moniker already.
  virtual HRESULT Register(DWORD grfFlags, IUnknown* punkObject, IMoniker* pmkObjectName, DWORD* pdwRegister) = 0;
  virtual HRESULT Revoke(DWORD dwRegister) = 0;
  virtual HRESULT IsRunning(IMoniker* pmkObjectName) = 0;                          // S_OK or S_FALSE
  virtual HRESULT GetObject(IMoniker* pmkObjectName, IUnknown** ppunkObject) = 0;  // MK_E_UNAVAILABLE
  virtual HRESULT NoteChangeTime(DWORD dwRegister, FILETIME* pfiletime) = 0;
  virtual HRESULT GetTimeOfLastChange(IMoniker* pmkObjectName, FILETIME* pfiletime) = 0;
  virtual HRESULT EnumRunning(IEnumMoniker** ppenumMoniker) = 0;

 protected:
  ~IRunningObjectTable() = default;
};

struct IBindCtx : IUnknown {
  virtual HRESULT RegisterObjectBound(IUnknown* punk) = 0;
  virtual HRESULT RevokeObjectBound(IUnknown* punk) = 0;
  virtual HRESULT ReleaseBoundObjects() = 0;
  virtual HRESULT SetBindOptions(BIND_OPTS* pbindopts) = 0;
  virtual HRESULT GetBindOptions(BIND_OPTS* pbindopts) = 0;
  virtual HRESULT GetRunningObjectTable(IRunningObjectTable** pprot) = 0;
  virtual HRESULT RegisterObjectParam(LPOLESTR pszKey, IUnknown* punk) = 0;
  virtual HRESULT GetObjectParam(LPOLESTR pszKey, IUnknown** ppunk) = 0;
  virtual HRESULT EnumObjectParam(void** ppenum) = 0;
  virtual HRESULT RevokeObjectParam(LPOLESTR pszKey) = 0;

 protected:
  ~IBindCtx() = default;
};

QM_INTERFACE_IID(IMoniker, IID_IMoniker);
QM_INTERFACE_IID(IBindCtx, IID_IBindCtx);
QM_INTERFACE_IID(IRunningObjectTable, IID_IRunningObjectTable);
QM_INTERFACE_IID(IEnumMoniker, IID_IEnumMoniker);

// A file moniker of the path: relative paths are made absolute against the current folder, then
// "." and ".." steps and symbolic links of existing folders are resolved. Its display name is that
// canonical path; two monikers are equal when their paths are equal exactly. MK_E_SYNTAX for an
// empty path.
[[nodiscard]] HRESULT CreateFileMoniker(LPCOLESTR lpszPathName, IMoniker** ppmk);
// An item moniker; its display name is the delimiter followed by the item. Bound only through the
// running object table.
[[nodiscard]] HRESULT CreateItemMoniker(LPCOLESTR lpszDelim, LPCOLESTR lpszItem, IMoniker** ppmk);
[[nodiscard]] HRESULT CreateBindCtx(DWORD reserved, IBindCtx** ppbc);
// The process's running object table.
[[nodiscard]] HRESULT GetRunningObjectTable(DWORD reserved, IRunningObjectTable** pprot);

// The class of a document file: HKCR\<.extension> names a ProgID whose CLSID key gives the class;
// when the extension names none, the process's document class (SetDefaultFileClass). The extension
// is the text after the last dot of the file name, compared as registered.
[[nodiscard]] HRESULT GetClassFile(LPCOLESTR szFilename, CLSID* pclsid);
namespace qm::com {

// The class that files of unregistered extensions are opened with (CLSID_NULL: none, the default).
void SetDefaultFileClass(REFCLSID clsid);

}  // namespace qm::com

// Binds a file moniker: the object running under it, else a new object of the file's class
// (GetClassFile, then CoCreateInstance in process) loaded by IPersistFile::Load with the bind
// context's grfMode. The loaded object registers itself in the running object table as it sees fit.
[[nodiscard]] HRESULT BindMoniker(IMoniker* pmk, DWORD grfOpt, REFIID iidResult, void** ppvResult);
