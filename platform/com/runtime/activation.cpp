// Object creation by class: the process's class table, the table of loaded server libraries,
// the registry look-ups behind ProgIDs and InprocServer32, and per-thread CoInitialize counts.
#include "platform/com/runtime/activation.h"

#include "platform/base/thread_annotations.h"
#include "platform/com/core/bstr.h"
#include "platform/com/core/task_mem.h"
#include "platform/registry/registry.h"

#include <dlfcn.h>
#include <time.h>

#include <array>
#include <atomic>
#include <cstring>
#include <map>
#include <optional>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>
#include <vector>

namespace {
using qm::registry::Hive;

// ---- CoInitialize bookkeeping ----
struct ApartmentState {
  int count = 0;
  DWORD model = 0;
};
thread_local ApartmentState t_apartment;

// ---- classes registered in the process ----
struct RegisteredClass {
  CLSID clsid;
  qm::com::ComPtr<IUnknown> factory;
};

// ---- server libraries loaded by path ----
struct ServerLibrary {
  void* handle = nullptr;
  qm::com::PfnDllGetClassObject getClassObject = nullptr;
  qm::com::PfnDllCanUnloadNow canUnloadNow = nullptr;
};

// The one process-wide activation state.
struct ActivationState {
  // Loads and unloads take turns; recursive, as a library's start-up may create objects itself.
  qm::RecursiveMutex mutex;
  std::map<DWORD, RegisteredClass> classes GUARDED_BY(mutex);
  DWORD nextCookie GUARDED_BY(mutex) = 1;
  qm::Mutex librariesMutex;  // the map itself, held only to look up or change it
  std::map<std::string, ServerLibrary, std::less<>> libraries GUARDED_BY(librariesMutex);
  // Read by every creation and seldom written: on a cache line of their own, apart from the locks.
  alignas(64) std::atomic<std::size_t> classCount{0};  // classes.size(), read without the lock
  std::atomic<std::uint64_t> unloads{0};  // counts unloads, so that what threads keep of the map is renewed
  // Entering a library's DllGetClassObject holds one stripe shared (the thread's own);
  // unloading holds them all exclusively, so no library goes while a thread is inside it. Creations on
  // many threads neither take turns nor write a shared lock word.
  struct alignas(64) UnloadStripe {
    qm::SharedMutex mutex;
  };
  UnloadStripe unloadStripes[qm::kThreadStripes];
};

// Holds every stripe of the unload lock exclusively.
class NobodyInsideLibraries {
 public:
  // The analysis cannot follow locks taken in a loop over an array.
  explicit NobodyInsideLibraries(ActivationState& state) NO_THREAD_SAFETY_ANALYSIS : state_(state) {
    for (auto& stripe : state_.unloadStripes) stripe.mutex.lock();
  }
  ~NobodyInsideLibraries() NO_THREAD_SAFETY_ANALYSIS {
    for (auto& stripe : state_.unloadStripes) stripe.mutex.unlock();
  }
  NobodyInsideLibraries(const NobodyInsideLibraries&) = delete;
  NobodyInsideLibraries& operator=(const NobodyInsideLibraries&) = delete;

 private:
  ActivationState& state_;
};

ActivationState& State() {
  static ActivationState* state = new ActivationState;  // never destroyed: libraries may outlive statics
  return *state;
}

// How deep this thread is inside library entries, which hold a stripe of the unload lock shared: an entry that creates
// objects itself must not lock it again.
thread_local int t_libraryEntryDepth = 0;

// What this thread has looked up of the loaded libraries, valid while no library was unloaded since.
struct LibraryLookups {
  std::uint64_t unloads = 0;
  std::unordered_map<std::string, qm::com::PfnDllGetClassObject> entries;
};
thread_local LibraryLookups t_libraries;

// Loads the library unless it is loaded. Called with the state's mutex held.
HRESULT LoadLibraryLocked(const std::string& path) {
  auto& state = State();
  {
    qm::MutexLock look(state.librariesMutex);
    if (state.libraries.count(path)) return S_OK;
  }
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) return CO_E_DLLNOTFOUND;
  ServerLibrary lib;
  lib.handle = handle;
  lib.getClassObject = reinterpret_cast<qm::com::PfnDllGetClassObject>(dlsym(handle, "DllGetClassObject"));
  lib.canUnloadNow = reinterpret_cast<qm::com::PfnDllCanUnloadNow>(dlsym(handle, "DllCanUnloadNow"));
  if (!lib.getClassObject) {
    dlclose(handle);
    return CO_E_ERRORINDLL;
  }
  qm::MutexLock change(state.librariesMutex);
  state.libraries.emplace(path, lib);
  return S_OK;
}

// Calls the library's DllGetClassObject and sets `hr` to its answer when the library is loaded; false
// when it is not.
bool EnterLoadedLibrary(const std::string& path, REFCLSID rclsid, REFIID riid, void** ppv, HRESULT* hr) {
  auto& state = State();
  std::shared_lock<qm::SharedMutex> pinned(state.unloadStripes[qm::ThreadStripe()].mutex, std::defer_lock);
  if (t_libraryEntryDepth == 0) pinned.lock();
  LibraryLookups& mine = t_libraries;
  const std::uint64_t unloads = state.unloads.load(std::memory_order_acquire);
  if (mine.unloads != unloads) {
    mine.entries.clear();
    mine.unloads = unloads;
  }
  qm::com::PfnDllGetClassObject entry = nullptr;
  if (auto it = mine.entries.find(path); it != mine.entries.end()) {
    entry = it->second;
  } else {
    qm::MutexLock look(state.librariesMutex);
    auto loaded = state.libraries.find(path);
    if (loaded == state.libraries.end()) return false;
    entry = loaded->second.getClassObject;
    mine.entries.emplace(path, entry);
  }
  ++t_libraryEntryDepth;
  *hr = entry(rclsid, riid, ppv);
  --t_libraryEntryDepth;
  return true;
}

bool FindProcessClass(REFCLSID clsid, qm::com::ComPtr<IUnknown>* factory) {
  auto& state = State();
  if (state.classCount.load(std::memory_order_acquire) == 0) return false;
  qm::RecursiveMutexLock lock(state.mutex);
  for (auto& [cookie, entry] : state.classes) {
    if (IsEqualCLSID(entry.clsid, clsid)) {
      *factory = entry.factory;
      return true;
    }
  }
  return false;
}

// The store's change stamp as one creation by name sees it: both of its look-ups (ProgID, then server)
// check the stamp, and the environment it is made from is read once for them.
thread_local const std::uint64_t* t_creationStamp = nullptr;

std::uint64_t StoreStamp() {
  return t_creationStamp ? *t_creationStamp : qm::registry::localChangeStamp();
}

class CreationStampScope {
 public:
  CreationStampScope() : stamp_(qm::registry::localChangeStamp()), outer_(t_creationStamp) {
    t_creationStamp = &stamp_;
  }
  ~CreationStampScope() { t_creationStamp = outer_; }
  CreationStampScope(const CreationStampScope&) = delete;
  CreationStampScope& operator=(const CreationStampScope&) = delete;

 private:
  const std::uint64_t stamp_;
  const std::uint64_t* const outer_;
};

// A class id as the key of a hash map.
using ClassKey = std::array<unsigned char, sizeof(CLSID)>;
struct KeyHash {
  std::size_t operator()(const ClassKey& key) const {
    return std::hash<std::string_view>()(std::string_view(reinterpret_cast<const char*>(key.data()), key.size()));
  }
};
ClassKey Key(REFCLSID clsid) {
  ClassKey key;
  std::memcpy(key.data(), &clsid, sizeof(CLSID));
  return key;
}

// What the class registrations said: ProgID to class, class to server library. Creating an object by
// ProgID is what every page does per request, and each registry read checks the store's files. Each
// thread keeps what it read while this process has not written the store and for at most a second:
// another process's registration is seen within that second. Only successful look-ups are kept.
class RegistrationCache {
 public:
  std::optional<CLSID> progId(std::string_view name) {
    if (!valid()) return std::nullopt;
    auto it = progIds_.find(name);
    if (it == progIds_.end()) return std::nullopt;
    return it->second;
  }
  std::optional<std::string> server(REFCLSID clsid) {
    const std::string* path = serverPath(clsid);
    return path ? std::optional<std::string>(*path) : std::nullopt;
  }
  // The same without a copy: valid until this thread's next look-up that reads the registry.
  const std::string* serverPath(REFCLSID clsid) {
    if (!valid()) return nullptr;
    auto it = servers_.find(Key(clsid));
    return it == servers_.end() ? nullptr : &it->second;
  }
  // `stamp` and `now` were taken before the registry was read.
  void keepProgId(std::string_view name, REFCLSID clsid, std::uint64_t stamp, std::int64_t now) {
    if (restart(stamp, now)) progIds_[std::string(name)] = clsid;
  }
  void keepServer(REFCLSID clsid, const std::string& path, std::uint64_t stamp, std::int64_t now) {
    if (restart(stamp, now)) servers_[Key(clsid)] = path;
  }

  static std::int64_t nowNanoseconds() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
  }

 private:
  struct NameHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view name) const { return std::hash<std::string_view>()(name); }
  };
  static constexpr std::int64_t kLifetime = 1'000'000'000;

  bool valid() const { return stamp_ == StoreStamp() && nowNanoseconds() - since_ < kLifetime; }
  // Whether the caller's reading may be kept (not when this process wrote the store since), after
  // emptying what was kept when it has expired.
  bool restart(std::uint64_t stamp, std::int64_t now) {
    if (stamp != qm::registry::localChangeStamp()) return false;
    if (stamp != stamp_ || now - since_ >= kLifetime) {
      progIds_.clear();
      servers_.clear();
      stamp_ = stamp;
      since_ = now;
    }
    return true;
  }

  std::uint64_t stamp_ = 0;
  std::int64_t since_ = INT64_MIN / 2;
  std::unordered_map<std::string, CLSID, NameHash, std::equal_to<>> progIds_;
  std::unordered_map<ClassKey, std::string, KeyHash> servers_;
};

RegistrationCache& Registrations() {
  thread_local RegistrationCache cache;
  return cache;
}

// The class factories a thread made by name, kept for its next creations of the same class while what
// the registrations said of the class's server is still kept (RegistrationCache) and names the same
// library: a class registered again elsewhere or removed is seen as soon as the path is. A thread's
// factories are read and changed only under its stripe of the unload lock; CoFreeUnusedLibraries,
// which holds every stripe, drops those of all threads before it asks the libraries whether they may go.
class KeptFactories {
 public:
  KeptFactories() {
    auto& all = All();
    qm::MutexLock lock(all.mutex);
    all.threads.push_back(this);
  }
  ~KeptFactories() {
    {
      StripeEntry entered;
      factories_.clear();
    }
    auto& all = All();
    qm::MutexLock lock(all.mutex);
    std::erase(all.threads, this);
  }
  KeptFactories(const KeptFactories&) = delete;
  KeptFactories& operator=(const KeptFactories&) = delete;

  bool find(REFCLSID clsid, const std::string& path, qm::com::ComPtr<IClassFactory>* factory) {
    StripeEntry entered;
    auto it = factories_.find(Key(clsid));
    if (it == factories_.end() || it->second.path != path) return false;
    *factory = it->second.factory;
    return true;
  }
  void keep(REFCLSID clsid, const std::string& path, const qm::com::ComPtr<IClassFactory>& factory) {
    StripeEntry entered;
    factories_[Key(clsid)] = Kept{path, factory};
  }
  // Drops every thread's factories. Called with every stripe of the unload lock held.
  static void DropAll() NO_THREAD_SAFETY_ANALYSIS {
    auto& all = All();
    qm::MutexLock lock(all.mutex);
    for (KeptFactories* kept : all.threads) kept->factories_.clear();
  }

 private:
  struct Kept {
    std::string path;
    qm::com::ComPtr<IClassFactory> factory;
  };
  struct Threads {
    qm::Mutex mutex;
    std::vector<KeptFactories*> threads GUARDED_BY(mutex);
  };
  // This thread's stripe of the unload lock, shared, unless a library entry on this thread holds it.
  class StripeEntry {
   public:
    StripeEntry() : lock_(State().unloadStripes[qm::ThreadStripe()].mutex, std::defer_lock) {
      if (t_libraryEntryDepth == 0) lock_.lock();
    }

   private:
    std::shared_lock<qm::SharedMutex> lock_;
  };
  static Threads& All() {
    static Threads* threads = new Threads;  // never destroyed: threads may end after statics
    return *threads;
  }

  std::unordered_map<ClassKey, Kept, KeyHash> factories_;
};

KeptFactories& ThreadFactories() {
  thread_local KeptFactories kept;
  return kept;
}

HRESULT ReadProgIdClsid(const std::string& progId, CLSID* out, int depth) {
  if (progId.empty() || depth > 4) return CO_E_CLASSSTRING;
  if (auto text = qm::registry::readString(Hive::ClassesRoot, progId + "\\CLSID", "")) {
    if (auto g = qm::com::ParseGuid(*text)) {
      *out = *g;
      return S_OK;
    }
    return REGDB_E_INVALIDVALUE;
  }
  if (auto curVer = qm::registry::readString(Hive::ClassesRoot, progId + "\\CurVer", ""))
    return ReadProgIdClsid(*curVer, out, depth + 1);
  return CO_E_CLASSSTRING;
}

HRESULT ProgIdToClsid(const std::string& progId, CLSID* out, int depth) {
  RegistrationCache& cache = Registrations();
  if (auto kept = cache.progId(progId)) {
    *out = *kept;
    return S_OK;
  }
  const std::uint64_t stamp = StoreStamp();
  const std::int64_t now = RegistrationCache::nowNanoseconds();
  const HRESULT hr = ReadProgIdClsid(progId, out, depth);
  if (hr == S_OK) cache.keepProgId(progId, *out, stamp, now);
  return hr;
}

std::optional<std::string> InprocServerOf(REFCLSID clsid) {
  RegistrationCache& cache = Registrations();
  if (auto kept = cache.server(clsid)) return kept;
  const std::uint64_t stamp = StoreStamp();
  const std::int64_t now = RegistrationCache::nowNanoseconds();
  auto path =
      qm::registry::readString(Hive::ClassesRoot, "CLSID\\" + qm::com::GuidToString(clsid) + "\\InprocServer32", "");
  if (!path || path->empty()) return std::nullopt;
  cache.keepServer(clsid, *path, stamp, now);
  return path;
}

HRESULT AllocOleText(std::u16string_view text, LPOLESTR* out) {
  auto* p = static_cast<LPOLESTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(OLECHAR)));
  if (!p) return E_OUTOFMEMORY;
  std::copy(text.begin(), text.end(), p);
  p[text.size()] = 0;
  *out = p;
  return S_OK;
}

class FreeThreadedMarshalerInner final : public qm::com::ComObject<FreeThreadedMarshalerInner, IUnknown> {};
}  // namespace

HRESULT CoInitialize(LPVOID pvReserved) {
  return CoInitializeEx(pvReserved, COINIT_APARTMENTTHREADED);
}

HRESULT CoInitializeEx(LPVOID, DWORD dwCoInit) {
  DWORD model = dwCoInit & COINIT_APARTMENTTHREADED;
  if (t_apartment.count > 0) {
    if (t_apartment.model != model) return RPC_E_CHANGED_MODE;
    ++t_apartment.count;
    return S_FALSE;
  }
  t_apartment.count = 1;
  t_apartment.model = model;
  return S_OK;
}

void CoUninitialize() {
  if (t_apartment.count > 0) --t_apartment.count;
}

HRESULT CLSIDFromString(LPCOLESTR lpsz, LPCLSID pclsid) {
  if (!pclsid) return E_INVALIDARG;
  *pclsid = CLSID_NULL;
  if (!lpsz) return S_OK;
  std::string text = qm::com::Utf16ToUtf8(std::u16string_view(lpsz, qm::com::OleStrLen(lpsz)));
  if (!text.empty() && text.front() == '{') {
    auto g = qm::com::ParseGuid(text);
    if (!g || text.size() != 38) return CO_E_CLASSSTRING;
    *pclsid = *g;
    return S_OK;
  }
  HRESULT hr = ProgIdToClsid(text, pclsid, 0);
  return SUCCEEDED(hr) ? hr : CO_E_CLASSSTRING;
}

HRESULT IIDFromString(LPCOLESTR lpsz, IID* piid) {
  if (!piid) return E_INVALIDARG;
  *piid = IID_NULL;
  if (!lpsz) return S_OK;
  std::string text = qm::com::Utf16ToUtf8(std::u16string_view(lpsz, qm::com::OleStrLen(lpsz)));
  auto g = qm::com::ParseGuid(text);
  if (!g || text.size() != 38) return CO_E_IIDSTRING;
  *piid = *g;
  return S_OK;
}

HRESULT StringFromCLSID(REFCLSID rclsid, LPOLESTR* lplpsz) {
  if (!lplpsz) return E_INVALIDARG;
  *lplpsz = nullptr;
  return AllocOleText(qm::com::GuidToU16String(rclsid), lplpsz);
}

HRESULT StringFromIID(REFIID riid, LPOLESTR* lplpsz) {
  return StringFromCLSID(riid, lplpsz);
}

INT StringFromGUID2(REFGUID rguid, LPOLESTR lpsz, INT cchMax) {
  std::u16string text = qm::com::GuidToU16String(rguid);
  if (!lpsz || cchMax < static_cast<INT>(text.size() + 1)) return 0;
  std::copy(text.begin(), text.end(), lpsz);
  lpsz[text.size()] = 0;
  return static_cast<INT>(text.size() + 1);
}

HRESULT CLSIDFromProgID(LPCOLESTR lpszProgID, LPCLSID lpclsid) {
  if (!lpszProgID || !lpclsid) return E_INVALIDARG;
  *lpclsid = CLSID_NULL;
  return ProgIdToClsid(qm::com::Utf16ToUtf8(std::u16string_view(lpszProgID, qm::com::OleStrLen(lpszProgID))), lpclsid,
                       0);
}

namespace qm::com {

HRESULT CLSIDFromProgIDUtf8(std::string_view progId, CLSID* clsid) {
  if (!clsid) return E_INVALIDARG;
  *clsid = CLSID_NULL;
  // A name this thread read already is answered without a copy of it.
  if (auto kept = Registrations().progId(progId)) {
    *clsid = *kept;
    return S_OK;
  }
  return ProgIdToClsid(std::string(progId), clsid, 0);
}

}  // namespace qm::com

HRESULT ProgIDFromCLSID(REFCLSID clsid, LPOLESTR* lplpszProgID) {
  if (!lplpszProgID) return E_INVALIDARG;
  *lplpszProgID = nullptr;
  auto progId = qm::registry::readString(Hive::ClassesRoot, "CLSID\\" + qm::com::GuidToString(clsid) + "\\ProgID", "");
  if (!progId) return REGDB_E_CLASSNOTREG;
  return AllocOleText(qm::com::Utf8ToUtf16(*progId), lplpszProgID);
}

HRESULT CoGetClassObject(REFCLSID rclsid, DWORD dwClsContext, LPVOID, REFIID riid, LPVOID* ppv) {
  if (!ppv) return E_INVALIDARG;
  *ppv = nullptr;
  if (!(dwClsContext & (CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER))) return REGDB_E_CLASSNOTREG;
  qm::com::ComPtr<IUnknown> registered;
  if (FindProcessClass(rclsid, &registered)) return registered->QueryInterface(riid, ppv);
  auto path = InprocServerOf(rclsid);
  if (!path) return REGDB_E_CLASSNOTREG;
  return qm::com::GetClassObjectFromLibrary(*path, rclsid, riid, ppv);
}

namespace qm::com {

HRESULT GetClassObjectFromLibrary(const std::string& libraryPath, REFCLSID rclsid, REFIID riid, void** ppv) {
  if (!ppv) return E_INVALIDARG;
  *ppv = nullptr;
  HRESULT hr = S_OK;
  if (EnterLoadedLibrary(libraryPath, rclsid, riid, ppv, &hr)) return hr;
  {
    qm::RecursiveMutexLock lock(State().mutex);
    hr = LoadLibraryLocked(libraryPath);
  }
  if (FAILED(hr)) return hr;
  if (EnterLoadedLibrary(libraryPath, rclsid, riid, ppv, &hr)) return hr;
  return CO_E_DLLNOTFOUND;  // unloaded again meanwhile
}

}  // namespace qm::com

HRESULT CoCreateInstance(REFCLSID rclsid, IUnknown* pUnkOuter, DWORD dwClsContext, REFIID riid, LPVOID* ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  // An aggregating caller may ask only for the inner IUnknown.
  if (pUnkOuter && !IsEqualIID(riid, IID_IUnknown)) return CLASS_E_NOAGGREGATION;
  qm::com::ComPtr<IClassFactory> factory;
  HRESULT hr = CoGetClassObject(rclsid, dwClsContext, nullptr, IID_PPV_ARGS(&factory));
  if (FAILED(hr)) return hr;
  return factory->CreateInstance(pUnkOuter, riid, ppv);
}

namespace qm::com {

HRESULT CreateInstanceByProgId(std::string_view progId, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  ComPtr<IClassFactory> factory;
  {
    // The name's class and the class's server are looked up under one stamp of the store; the object is
    // made outside, so that what it reads of the registry is checked afresh.
    CreationStampScope stamp;
    CLSID clsid;
    HRESULT hr = CLSIDFromProgIDUtf8(progId, &clsid);
    if (FAILED(hr)) return hr;
    // A class registered in the process comes first; else the factory this thread kept for the
    // library the registrations still name.
    const std::string* server = nullptr;
    if (State().classCount.load(std::memory_order_acquire) == 0) server = Registrations().serverPath(clsid);
    if (!server || !ThreadFactories().find(clsid, *server, &factory)) {
      hr = CoGetClassObject(clsid, CLSCTX_INPROC_SERVER, nullptr, IID_PPV_ARGS(&factory));
      if (FAILED(hr)) return hr;
      if (State().classCount.load(std::memory_order_acquire) == 0)
        if (const std::string* path = Registrations().serverPath(clsid)) ThreadFactories().keep(clsid, *path, factory);
    }
  }
  return factory->CreateInstance(nullptr, riid, ppv);
}

}  // namespace qm::com

void CoFreeUnusedLibraries() {
  auto& state = State();
  qm::RecursiveMutexLock lock(state.mutex);
  NobodyInsideLibraries nobodyInside(state);
  KeptFactories::DropAll();
  qm::MutexLock change(state.librariesMutex);
  state.unloads.fetch_add(1, std::memory_order_acq_rel);
  for (auto it = state.libraries.begin(); it != state.libraries.end();) {
    if (it->second.canUnloadNow && it->second.canUnloadNow() == S_OK) {
      dlclose(it->second.handle);
      it = state.libraries.erase(it);
    } else {
      ++it;
    }
  }
}

namespace qm::com {

std::size_t LoadedServerLibraryCount() {
  auto& state = State();
  qm::MutexLock look(state.librariesMutex);
  return state.libraries.size();
}

}  // namespace qm::com

HRESULT CoRegisterClassObject(REFCLSID rclsid, IUnknown* pUnk, DWORD, DWORD, LPDWORD lpdwRegister) {
  if (!pUnk || !lpdwRegister) return E_INVALIDARG;
  *lpdwRegister = 0;
  auto& state = State();
  qm::RecursiveMutexLock lock(state.mutex);
  for (const auto& [cookie, entry] : state.classes)
    if (IsEqualCLSID(entry.clsid, rclsid)) return CO_E_OBJISREG;
  DWORD cookie = state.nextCookie++;
  state.classes.emplace(cookie, RegisteredClass{rclsid, qm::com::ComPtr<IUnknown>(pUnk)});
  state.classCount.store(state.classes.size(), std::memory_order_release);
  *lpdwRegister = cookie;
  return S_OK;
}

HRESULT CoRevokeClassObject(DWORD dwRegister) {
  qm::com::ComPtr<IUnknown> released;  // released outside the lock
  auto& state = State();
  {
    qm::RecursiveMutexLock lock(state.mutex);
    auto it = state.classes.find(dwRegister);
    if (it == state.classes.end()) return CO_E_OBJNOTREG;
    released = std::move(it->second.factory);
    state.classes.erase(it);
    state.classCount.store(state.classes.size(), std::memory_order_release);
  }
  return S_OK;
}

HRESULT CoCreateFreeThreadedMarshaler(IUnknown*, IUnknown** ppunkMarshal) {
  if (!ppunkMarshal) return E_INVALIDARG;
  *ppunkMarshal = nullptr;
  return FreeThreadedMarshalerInner::MakeInstance(IID_IUnknown, reinterpret_cast<void**>(ppunkMarshal));
}
