// Object creation by class: the process's class table, the table of loaded server libraries,
// the registry look-ups behind ProgIDs and InprocServer32, and per-thread CoInitialize counts.
#include "platform/com/activation.h"

#include "platform/com/bstr.h"
#include "platform/com/task_mem.h"
#include "platform/registry/registry.h"

#include <dlfcn.h>

#include <map>
#include <mutex>

namespace {
using qm::registry::Hive;

// ---- CoInitialize bookkeeping ----
struct ApartmentState {
  // Successful initialisations on this thread not yet matched by CoUninitialize. At zero, `model`
  // has no meaning.
  int count = 0;
  DWORD model = 0;
};
// One per thread, so it needs no lock, and initialising one thread does nothing for another.
thread_local ApartmentState t_apartment;

// ---- classes registered in the process ----
struct RegisteredClass {
  CLSID clsid;
  ComPtr<IUnknown> factory;
};

// ---- server libraries loaded by path ----
struct ServerLibrary {
  void* handle = nullptr;
  // Never null in a stored entry: LoadLibraryEntry closes a library that lacks it instead of
  // storing it.
  PfnDllGetClassObject getClassObject = nullptr;
  // Null when the library does not export it; CoFreeUnusedLibraries then keeps the library loaded.
  PfnDllCanUnloadNow canUnloadNow = nullptr;
};

// The one process-wide activation state.
struct ActivationState {
  std::recursive_mutex mutex;  // recursive: a library entry may create objects itself
  std::map<DWORD, RegisteredClass> classes;
  // Starts at 1 because CoRegisterClassObject writes 0 to the caller's cookie when it fails.
  DWORD nextCookie = 1;
  // Keyed by the path exactly as given, so two spellings of one path are two entries.
  std::map<std::string, ServerLibrary> libraries;
};

ActivationState& State() {
  static ActivationState* state = new ActivationState;  // never destroyed: libraries may outlive statics
  return *state;
}

// Called with the state's mutex held, so that no unload runs between loading and the entry call.
HRESULT LoadLibraryEntry(const std::string& path, PfnDllGetClassObject* out) {
  auto& state = State();
  auto it = state.libraries.find(path);
  if (it == state.libraries.end()) {
    // RTLD_NOW makes an unresolved symbol fail here rather than in a later call. RTLD_LOCAL keeps
    // the library's symbols from serving others, which matters as every server exports the same
    // entry names.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) return CO_E_DLLNOTFOUND;
    ServerLibrary lib;
    lib.handle = handle;
    lib.getClassObject = reinterpret_cast<PfnDllGetClassObject>(dlsym(handle, "DllGetClassObject"));
    lib.canUnloadNow = reinterpret_cast<PfnDllCanUnloadNow>(dlsym(handle, "DllCanUnloadNow"));
    if (!lib.getClassObject) {
      dlclose(handle);
      return CO_E_ERRORINDLL;
    }
    it = state.libraries.emplace(path, lib).first;
  }
  *out = it->second.getClassObject;
  return S_OK;
}

// The table is keyed by cookie, so a class is found by walking it. The factory is handed out as a
// ComPtr of the caller's own, for use after the lock is gone.
bool FindProcessClass(REFCLSID clsid, ComPtr<IUnknown>* factory) {
  auto& state = State();
  std::lock_guard lock(state.mutex);
  for (auto& [cookie, entry] : state.classes) {
    if (IsEqualCLSID(entry.clsid, clsid)) {
      *factory = entry.factory;
      return true;
    }
  }
  return false;
}

HRESULT ProgIdToClsid(const std::string& progId, CLSID* out, int depth) {
  // Lookups run at depths 0 to 4, five names at most, so CurVer entries that point at each other
  // end in an error instead of endless recursion.
  if (progId.empty() || depth > 4) return CO_E_CLASSSTRING;
  if (auto text = qm::registry::readString(Hive::ClassesRoot, progId + "\\CLSID", "")) {
    if (auto g = ParseGuid(*text)) {
      *out = *g;
      return S_OK;
    }
    // A CLSID that is present but unreadable ends the search with its own error; CurVer is tried
    // only when there is no CLSID value.
    return REGDB_E_INVALIDVALUE;
  }
  if (auto curVer = qm::registry::readString(Hive::ClassesRoot, progId + "\\CurVer", ""))
    return ProgIdToClsid(*curVer, out, depth + 1);
  return CO_E_CLASSSTRING;
}

HRESULT AllocOleText(std::u16string_view text, LPOLESTR* out) {
  // One unit more than the text for the closing zero. The block comes from the COM task allocator,
  // so whoever receives it frees it with CoTaskMemFree.
  auto* p = static_cast<LPOLESTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(OLECHAR)));
  if (!p) return E_OUTOFMEMORY;
  std::copy(text.begin(), text.end(), p);
  p[text.size()] = 0;
  *out = p;
  return S_OK;
}

class FreeThreadedMarshalerInner final : public ComObject<FreeThreadedMarshalerInner, IUnknown> {};
}  // namespace

HRESULT CoInitialize(LPVOID pvReserved) {
  return CoInitializeEx(pvReserved, COINIT_APARTMENTTHREADED);
}

HRESULT CoInitializeEx(LPVOID, DWORD dwCoInit) {
  // Only this bit tells the models apart; other flags are dropped and cannot cause a mismatch
  // below.
  DWORD model = dwCoInit & COINIT_APARTMENTTHREADED;
  if (t_apartment.count > 0) {
    // A refused call leaves the count alone, so it must not be paired with a CoUninitialize.
    if (t_apartment.model != model) return RPC_E_CHANGED_MODE;
    ++t_apartment.count;
    // S_FALSE is still a success: the call was counted and needs its own CoUninitialize.
    return S_FALSE;
  }
  t_apartment.count = 1;
  t_apartment.model = model;
  return S_OK;
}

void CoUninitialize() {
  // Surplus calls are ignored, so the count never goes below zero. Server libraries are not
  // unloaded here.
  if (t_apartment.count > 0) --t_apartment.count;
}

HRESULT CLSIDFromString(LPCOLESTR lpsz, LPCLSID pclsid) {
  if (!pclsid) return E_INVALIDARG;
  *pclsid = CLSID_NULL;
  // A null string is a success that yields the null CLSID.
  if (!lpsz) return S_OK;
  std::string text = Utf16ToUtf8(std::u16string_view(lpsz, OleStrLen(lpsz)));
  // An opening brace selects the GUID form; other text, the empty string included, is looked up as
  // a ProgID.
  if (!text.empty() && text.front() == '{') {
    auto g = ParseGuid(text);
    // 38 is 32 hex digits, four hyphens and two braces. The length is checked as well as the
    // parse, so only the full braced form is accepted.
    if (!g || text.size() != 38) return CO_E_CLASSSTRING;
    *pclsid = *g;
    return S_OK;
  }
  HRESULT hr = ProgIdToClsid(text, pclsid, 0);
  // Every ProgID failure becomes one code here, while CLSIDFromProgID passes on
  // REGDB_E_INVALIDVALUE.
  return SUCCEEDED(hr) ? hr : CO_E_CLASSSTRING;
}

HRESULT IIDFromString(LPCOLESTR lpsz, IID* piid) {
  if (!piid) return E_INVALIDARG;
  *piid = IID_NULL;
  if (!lpsz) return S_OK;
  std::string text = Utf16ToUtf8(std::u16string_view(lpsz, OleStrLen(lpsz)));
  auto g = ParseGuid(text);
  if (!g || text.size() != 38) return CO_E_IIDSTRING;
  *piid = *g;
  return S_OK;
}

HRESULT StringFromCLSID(REFCLSID rclsid, LPOLESTR* lplpsz) {
  if (!lplpsz) return E_INVALIDARG;
  *lplpsz = nullptr;
  return AllocOleText(GuidToU16String(rclsid), lplpsz);
}

HRESULT StringFromIID(REFIID riid, LPOLESTR* lplpsz) {
  return StringFromCLSID(riid, lplpsz);
}

INT StringFromGUID2(REFGUID rguid, LPOLESTR lpsz, INT cchMax) {
  std::u16string text = GuidToU16String(rguid);
  // The count includes the closing zero, so a GUID's 38 characters need room for 39. With less,
  // nothing is written and the result is 0.
  if (!lpsz || cchMax < static_cast<INT>(text.size() + 1)) return 0;
  std::copy(text.begin(), text.end(), lpsz);
  lpsz[text.size()] = 0;
  return static_cast<INT>(text.size() + 1);
}

HRESULT CLSIDFromProgID(LPCOLESTR lpszProgID, LPCLSID lpclsid) {
  if (!lpszProgID || !lpclsid) return E_INVALIDARG;
  *lpclsid = CLSID_NULL;
  return ProgIdToClsid(Utf16ToUtf8(std::u16string_view(lpszProgID, OleStrLen(lpszProgID))), lpclsid, 0);
}

HRESULT CLSIDFromProgIDUtf8(std::string_view progId, CLSID* clsid) {
  if (!clsid) return E_INVALIDARG;
  *clsid = CLSID_NULL;
  return ProgIdToClsid(std::string(progId), clsid, 0);
}

HRESULT ProgIDFromCLSID(REFCLSID clsid, LPOLESTR* lplpszProgID) {
  if (!lplpszProgID) return E_INVALIDARG;
  *lplpszProgID = nullptr;
  auto progId = qm::registry::readString(Hive::ClassesRoot, "CLSID\\" + GuidToString(clsid) + "\\ProgID", "");
  if (!progId) return REGDB_E_CLASSNOTREG;
  return AllocOleText(Utf8ToUtf16(*progId), lplpszProgID);
}

HRESULT CoGetClassObject(REFCLSID rclsid, DWORD dwClsContext, LPVOID, REFIID riid, LPVOID* ppv) {
  if (!ppv) return E_INVALIDARG;
  *ppv = nullptr;
  // Only in-process servers exist here; a request that allows neither in-process kind finds no
  // class.
  if (!(dwClsContext & (CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER))) return REGDB_E_CLASSNOTREG;
  ComPtr<IUnknown> registered;
  // Classes registered in the process win over the registry. The factory is called after
  // FindProcessClass has released the lock.
  if (FindProcessClass(rclsid, &registered)) return registered->QueryInterface(riid, ppv);
  auto path = qm::registry::readString(Hive::ClassesRoot, "CLSID\\" + GuidToString(rclsid) + "\\InprocServer32", "");
  if (!path || path->empty()) return REGDB_E_CLASSNOTREG;
  return GetClassObjectFromLibrary(*path, rclsid, riid, ppv);
}

HRESULT GetClassObjectFromLibrary(const std::string& libraryPath, REFCLSID rclsid, REFIID riid, void** ppv) {
  if (!ppv) return E_INVALIDARG;
  *ppv = nullptr;
  PfnDllGetClassObject entry = nullptr;
  // Held through the entry call, so that CoFreeUnusedLibraries on another thread cannot close the
  // library while its code runs. An entry that creates objects itself takes the mutex again on the
  // same thread.
  std::lock_guard lock(State().mutex);
  HRESULT hr = LoadLibraryEntry(libraryPath, &entry);
  if (FAILED(hr)) return hr;
  return entry(rclsid, riid, ppv);
}

HRESULT CoCreateInstance(REFCLSID rclsid, IUnknown* pUnkOuter, DWORD dwClsContext, REFIID riid, LPVOID* ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  // An aggregating caller may ask only for the inner IUnknown.
  if (pUnkOuter && !IsEqualIID(riid, IID_IUnknown)) return CLASS_E_NOAGGREGATION;
  ComPtr<IClassFactory> factory;
  // The factory is needed only for this one call; the ComPtr lets it go on return.
  HRESULT hr = CoGetClassObject(rclsid, dwClsContext, nullptr, IID_PPV_ARGS(&factory));
  if (FAILED(hr)) return hr;
  return factory->CreateInstance(pUnkOuter, riid, ppv);
}

HRESULT CreateInstanceByProgId(std::string_view progId, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  CLSID clsid;
  HRESULT hr = CLSIDFromProgIDUtf8(progId, &clsid);
  if (FAILED(hr)) return hr;
  return CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, riid, ppv);
}

void CoFreeUnusedLibraries() {
  auto& state = State();
  std::lock_guard lock(state.mutex);
  for (auto it = state.libraries.begin(); it != state.libraries.end();) {
    // A library goes only if it exports the query and answers S_OK; any other answer keeps it.
    if (it->second.canUnloadNow && it->second.canUnloadNow() == S_OK) {
      dlclose(it->second.handle);
      // erase returns the next entry, which is why the loop header does not advance.
      it = state.libraries.erase(it);
    } else {
      ++it;
    }
  }
}

std::size_t LoadedServerLibraryCount() {
  auto& state = State();
  std::lock_guard lock(state.mutex);
  return state.libraries.size();
}

HRESULT CoRegisterClassObject(REFCLSID rclsid, IUnknown* pUnk, DWORD, DWORD, LPDWORD lpdwRegister) {
  if (!pUnk || !lpdwRegister) return E_INVALIDARG;
  *lpdwRegister = 0;
  auto& state = State();
  std::lock_guard lock(state.mutex);
  // One registration per class, whatever the context and flags, which are not looked at. The check
  // and the insertion share one lock, so two threads cannot both register the same class.
  for (const auto& [cookie, entry] : state.classes)
    if (IsEqualCLSID(entry.clsid, rclsid)) return CO_E_OBJISREG;
  DWORD cookie = state.nextCookie++;
  state.classes.emplace(cookie, RegisteredClass{rclsid, ComPtr<IUnknown>(pUnk)});
  *lpdwRegister = cookie;
  return S_OK;
}

HRESULT CoRevokeClassObject(DWORD dwRegister) {
  // Declared before the locked block so that it is destroyed after it: the last release may run
  // the factory's destructor, which should not happen with the table locked.
  ComPtr<IUnknown> released;  // released outside the lock
  auto& state = State();
  {
    std::lock_guard lock(state.mutex);
    auto it = state.classes.find(dwRegister);
    if (it == state.classes.end()) return CO_E_OBJNOTREG;
    released = std::move(it->second.factory);
    state.classes.erase(it);
  }
  return S_OK;
}

HRESULT CoCreateFreeThreadedMarshaler(IUnknown*, IUnknown** ppunkMarshal) {
  if (!ppunkMarshal) return E_INVALIDARG;
  *ppunkMarshal = nullptr;
  return FreeThreadedMarshalerInner::MakeInstance(IID_IUnknown, reinterpret_cast<void**>(ppunkMarshal));
}
