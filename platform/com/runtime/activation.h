// Creating objects by class: apartment bookkeeping (CoInitialize), the ProgID <-> CLSID look-up in
// HKEY_CLASSES_ROOT, CoGetClassObject / CoCreateInstance over in-process server libraries (loaded
// with dlopen, kept in one process-wide table, unloaded by CoFreeUnusedLibraries), classes
// registered straight into the process (CoRegisterClassObject), and the text forms of GUIDs.
#pragma once

#include "platform/com/runtime/class_factory.h"
#include "platform/com/core/oletypes.h"
#include "platform/com/core/unknown.h"

#include <string>

constexpr DWORD CLSCTX_INPROC_SERVER = 0x1;
constexpr DWORD CLSCTX_INPROC_HANDLER = 0x2;
constexpr DWORD CLSCTX_LOCAL_SERVER = 0x4;
constexpr DWORD CLSCTX_REMOTE_SERVER = 0x10;
constexpr DWORD CLSCTX_INPROC = CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER;
constexpr DWORD CLSCTX_SERVER = CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER;
constexpr DWORD CLSCTX_ALL = CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER;

constexpr DWORD COINIT_APARTMENTTHREADED = 0x2;
constexpr DWORD COINIT_MULTITHREADED = 0x0;
constexpr DWORD COINIT_DISABLE_OLE1DDE = 0x4;
constexpr DWORD COINIT_SPEED_OVER_MEMORY = 0x8;

constexpr DWORD REGCLS_SINGLEUSE = 0;
constexpr DWORD REGCLS_MULTIPLEUSE = 1;
constexpr DWORD REGCLS_MULTI_SEPARATE = 2;

// Per-thread bookkeeping only (no apartments exist here): S_OK the first time on a thread,
// S_FALSE when already initialised, RPC_E_CHANGED_MODE for a different model.
[[nodiscard]] HRESULT CoInitialize(LPVOID pvReserved);
[[nodiscard]] HRESULT CoInitializeEx(LPVOID pvReserved, DWORD dwCoInit);
void CoUninitialize();

// "{...}" <-> GUID. CLSIDFromString also accepts a ProgID (as COM does); CO_E_CLASSSTRING when
// neither. StringFromCLSID/StringFromIID allocate with CoTaskMemAlloc. StringFromGUID2 writes at
// most cchMax characters including the terminator and returns the count written (0 if too small).
[[nodiscard]] HRESULT CLSIDFromString(LPCOLESTR lpsz, LPCLSID pclsid);
[[nodiscard]] HRESULT IIDFromString(LPCOLESTR lpsz, IID* piid);
[[nodiscard]] HRESULT StringFromCLSID(REFCLSID rclsid, LPOLESTR* lplpsz);
[[nodiscard]] HRESULT StringFromIID(REFIID rclsid, LPOLESTR* lplpsz);
INT StringFromGUID2(REFGUID rguid, LPOLESTR lpsz, INT cchMax);

// HKCR\<ProgID>\CLSID, following HKCR\<ProgID>\CurVer first when present. CO_E_CLASSSTRING when
// the ProgID is unknown.
[[nodiscard]] HRESULT CLSIDFromProgID(LPCOLESTR lpszProgID, LPCLSID lpclsid);
// HKCR\CLSID\{clsid}\ProgID, allocated with CoTaskMemAlloc. REGDB_E_CLASSNOTREG when missing.
[[nodiscard]] HRESULT ProgIDFromCLSID(REFCLSID clsid, LPOLESTR* lplpszProgID);

// Classes registered in the process come first; then HKCR\CLSID\{clsid}\InprocServer32's default
// value names a shared library, which is loaded once and asked through DllGetClassObject.
// REGDB_E_CLASSNOTREG when nothing is registered for the class; CO_E_DLLNOTFOUND when the library
// cannot be loaded; CO_E_ERRORINDLL when it has no DllGetClassObject.
[[nodiscard]] HRESULT CoGetClassObject(REFCLSID rclsid, DWORD dwClsContext, LPVOID pvReserved, REFIID riid,
                                       LPVOID* ppv);
[[nodiscard]] HRESULT CoCreateInstance(REFCLSID rclsid, IUnknown* pUnkOuter, DWORD dwClsContext, REFIID riid,
                                       LPVOID* ppv);

// Unloads every loaded server library whose DllCanUnloadNow answers S_OK.
void CoFreeUnusedLibraries();

// A class factory put into the process's class table; *lpdwRegister receives the cookie for
// CoRevokeClassObject. CO_E_OBJISREG when the class is already registered in the process.
[[nodiscard]] HRESULT CoRegisterClassObject(REFCLSID rclsid, IUnknown* pUnk, DWORD dwClsContext, DWORD flags,
                                            LPDWORD lpdwRegister);
[[nodiscard]] HRESULT CoRevokeClassObject(DWORD dwRegister);

// No marshalling exists here: returns an inner IUnknown for the aggregating object that answers
// only IUnknown, so code that aggregates the marshaler keeps its shape.
[[nodiscard]] HRESULT CoCreateFreeThreadedMarshaler(IUnknown* punkOuter, IUnknown** ppunkMarshal);

namespace qm::com {

// The class id of a ProgID given as UTF-8 text (as CLSIDFromProgID).
[[nodiscard]] HRESULT CLSIDFromProgIDUtf8(std::string_view progId, CLSID* clsid);
// Created by ProgID text (UTF-8), a shorthand for hosts and tests.
[[nodiscard]] HRESULT CreateInstanceByProgId(std::string_view progId, REFIID riid, void** ppv);
// The class factory of one class from a named server library, without the registry: the library
// goes into the same process-wide table (and may be unloaded by CoFreeUnusedLibraries).
[[nodiscard]] HRESULT GetClassObjectFromLibrary(const std::string& libraryPath, REFCLSID rclsid, REFIID riid,
                                                void** ppv);
// Number of server libraries currently loaded through this table (for hosts' diagnostics).
std::size_t LoadedServerLibraryCount();

}  // namespace qm::com
