// Class factories and the in-process server module: IClassFactory, a generic factory over a
// creator function, and ServerModule, which keeps a server library's class table and answers
// DllGetClassObject, DllCanUnloadNow, DllRegisterServer and DllUnregisterServer from it.
#pragma once

#include "platform/com/core/unknown.h"

#include <span>
#include <string>
#include <string_view>
#include <vector>

struct IClassFactory : IUnknown {
  virtual HRESULT CreateInstance(IUnknown* pUnkOuter, REFIID riid, void** ppvObject) = 0;
  virtual HRESULT LockServer(BOOL fLock) = 0;

 protected:
  ~IClassFactory() = default;
};
using LPCLASSFACTORY = IClassFactory*;
QM_INTERFACE_IID(IClassFactory, IID_IClassFactory);

namespace qm::com {

// Makes one object for riid; outer is the aggregating object or null.
using ComCreatorFn = HRESULT (*)(IUnknown* outer, REFIID riid, void** ppv);

// A creator for any ComObject-derived class with a default constructor. Aggregation is refused
// (CLASS_E_NOAGGREGATION); the new object locks `module` while it lives.
template <class T>
[[nodiscard]] HRESULT CreateComObjectFor(ComModule& module, IUnknown* outer, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (outer) return CLASS_E_NOAGGREGATION;
  auto* obj = new (std::nothrow) T();
  if (!obj) return E_OUTOFMEMORY;
  obj->LockModule(module);
  obj->AddRef();
  HRESULT hr = obj->FinalConstruct();
  if (SUCCEEDED(hr)) hr = obj->QueryInterface(riid, ppv);
  obj->Release();
  return hr;
}

// A class factory over a creator; it locks `module` while it lives.
[[nodiscard]] HRESULT CreateClassFactory(ComModule& module, ComCreatorFn creator, IClassFactory** out);

// What the registry says about one in-process class (see registration.h).
struct ClassRegistrationInfo {
  CLSID clsid;
  std::string description;               // default value of the CLSID key and the ProgID keys
  std::string progId;                    // version-dependent, "Quelmar.browserObj.1" (may be empty)
  std::string versionIndependentProgId;  // "Quelmar.browserObj" with CurVer -> progId (may be empty)
  std::string threadingModel = "Both";   // "Apartment", "Free", "Both" or empty for none
  std::string typeLib;                   // "{...}" of the type library, or empty
  // Further values under the CLSID key: a subkey name and its default value; `hasValue` false
  // makes an empty key (e.g. "Programmable").
  struct Extra {
    std::string subkey;
    std::string value;
    bool hasValue = true;
  };
  std::vector<Extra> extras;
};

// One entry of a server library's class table.
struct ServerClassEntry {
  const CLSID* clsid;
  ComCreatorFn creator;
  // Registration data; `%MODULE%` in any text is replaced by the library's full path.
  ClassRegistrationInfo registration;
};

// A server library's module: lock count plus class table. Typical library code:
//   ServerModule& Module() { static ServerModule module({ {&CLSID_Toy, &CreateToy, {...}} }); return module; }
//   QM_SERVER_ENTRY_POINTS(Module)
// where CreateToy is `[](IUnknown* o, REFIID i, void** p) { return CreateComObjectFor<Toy>(Module(), o, i, p); }`.
class ServerModule : public ComModule {
 public:
  explicit ServerModule(std::vector<ServerClassEntry> classes) : classes_(std::move(classes)) {}
  // CLASS_E_CLASSNOTAVAILABLE for a class not in the table.
  [[nodiscard]] HRESULT GetClassObject(REFCLSID clsid, REFIID riid, void** ppv);
  // Writes / removes the registry keys of every class; libraryPath is the server's full path
  // (ModulePathOf gives it). Unregistration removes each class's whole CLSID subkey and its ProgIDs.
  [[nodiscard]] HRESULT RegisterServer(const std::string& libraryPath) const;
  [[nodiscard]] HRESULT UnregisterServer() const;
  std::span<const ServerClassEntry> Classes() const noexcept { return classes_; }

 private:
  std::vector<ServerClassEntry> classes_;
};

// Full path of the shared object that holds `addressInside` (any function or object of it).
std::string ModulePathOf(const void* addressInside);

// The four entry points a server library exports, over the ServerModule that `moduleFn()` returns.
// DllRegisterServer names the library by the address of `moduleFn` itself: a symbol no other loaded
// library can interpose (a process may hold several servers, each with a global DllRegisterServer).
#define QM_SERVER_ENTRY_POINTS(moduleFn)                                                                   \
  extern "C" __attribute__((visibility("default"))) HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, \
                                                                              void** ppv) {                \
    return moduleFn().GetClassObject(clsid, riid, ppv);                                                    \
  }                                                                                                        \
  extern "C" __attribute__((visibility("default"))) HRESULT DllCanUnloadNow() {                            \
    return moduleFn().CanUnloadNow();                                                                      \
  }                                                                                                        \
  extern "C" __attribute__((visibility("default"))) HRESULT DllRegisterServer() {                          \
    return moduleFn().RegisterServer(qm::com::ModulePathOf(reinterpret_cast<const void*>(&moduleFn)));     \
  }                                                                                                        \
  extern "C" __attribute__((visibility("default"))) HRESULT DllUnregisterServer() {                        \
    return moduleFn().UnregisterServer();                                                                  \
  }

// Signatures of the server entry points, for dlsym.
extern "C" {
using PfnDllGetClassObject = HRESULT (*)(REFCLSID rclsid, REFIID riid, void** ppv);
using PfnDllCanUnloadNow = HRESULT (*)();
using PfnDllRegisterServer = HRESULT (*)();
using PfnDllUnregisterServer = HRESULT (*)();
}

}  // namespace qm::com
