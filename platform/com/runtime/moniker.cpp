// File and item monikers, the bind context, the per-process running object table, GetClassFile and
// BindMoniker. Not here: the documents themselves (they register in the table when they load).
#include "platform/com/runtime/moniker.h"

#include "platform/base/thread_annotations.h"
#include "platform/com/runtime/activation.h"
#include "platform/com/core/bstr.h"
#include "platform/com/core/task_mem.h"
#include "platform/registry/registry.h"

#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace {

using qm::registry::Hive;

HRESULT CopyToTaskMem(const std::u16string& text, LPOLESTR* out) {
  if (!out) return E_POINTER;
  auto* p = static_cast<OLECHAR*>(CoTaskMemAlloc((text.size() + 1) * sizeof(OLECHAR)));
  if (!p) return E_OUTOFMEMORY;
  std::memcpy(p, text.c_str(), (text.size() + 1) * sizeof(OLECHAR));
  *out = p;
  return S_OK;
}

// The display name that identifies a moniker.
bool DisplayNameOf(IMoniker* mk, std::u16string* name) {
  if (!mk) return false;
  LPOLESTR text = nullptr;
  if (FAILED(mk->GetDisplayName(nullptr, nullptr, &text)) || !text) return false;
  *name = text;
  CoTaskMemFree(text);
  return true;
}

class RunningObjectTable;
RunningObjectTable& TheTable();

class Moniker : public qm::com::ComObject<Moniker, IMoniker> {
 public:
  Moniker(DWORD kind, std::u16string name) : kind_(kind), name_(std::move(name)) {}

  HRESULT GetClassID(CLSID* clsid) override {
    if (!clsid) return E_POINTER;
    *clsid = kind_ == MKSYS_FILEMONIKER ? CLSID_FileMoniker : CLSID_ItemMoniker;
    return S_OK;
  }
  HRESULT IsDirty() override { return S_FALSE; }
  HRESULT Load(IStream*) override { return E_NOTIMPL; }
  HRESULT Save(IStream*, BOOL) override { return E_NOTIMPL; }
  HRESULT GetSizeMax(ULARGE_INTEGER*) override { return E_NOTIMPL; }

  HRESULT BindToObject(IBindCtx* pbc, IMoniker* left, REFIID riid, void** ppv) override;
  HRESULT BindToStorage(IBindCtx*, IMoniker*, REFIID, void** ppv) override {
    if (ppv) *ppv = nullptr;
    return MK_E_NOSTORAGE;
  }
  HRESULT Reduce(IBindCtx*, DWORD, IMoniker**, IMoniker** reduced) override {
    if (!reduced) return E_POINTER;
    *reduced = this;
    AddRef();
    return MK_S_REDUCED_TO_SELF;
  }
  HRESULT ComposeWith(IMoniker*, BOOL, IMoniker** out) override {
    if (out) *out = nullptr;
    return E_NOTIMPL;
  }
  HRESULT Enum(BOOL, IEnumMoniker** out) override {
    if (out) *out = nullptr;
    return S_OK;
  }
  HRESULT IsEqual(IMoniker* other) override {
    std::u16string otherName;
    DWORD otherKind = MKSYS_NONE;
    if (!other || FAILED(other->IsSystemMoniker(&otherKind)) || otherKind != kind_ || !DisplayNameOf(other, &otherName))
      return S_FALSE;
    return otherName == name_ ? S_OK : S_FALSE;
  }
  HRESULT Hash(DWORD* hash) override {
    if (!hash) return E_POINTER;
    *hash = static_cast<DWORD>(std::hash<std::u16string>{}(name_));
    return S_OK;
  }
  HRESULT IsRunning(IBindCtx*, IMoniker*, IMoniker*) override;
  HRESULT GetTimeOfLastChange(IBindCtx*, IMoniker*, FILETIME*) override { return MK_E_UNAVAILABLE; }
  HRESULT Inverse(IMoniker** out) override {
    if (out) *out = nullptr;
    return MK_E_NOINVERSE;
  }
  HRESULT CommonPrefixWith(IMoniker*, IMoniker** out) override {
    if (out) *out = nullptr;
    return E_NOTIMPL;
  }
  HRESULT RelativePathTo(IMoniker*, IMoniker** out) override {
    if (out) *out = nullptr;
    return E_NOTIMPL;
  }
  HRESULT GetDisplayName(IBindCtx*, IMoniker*, LPOLESTR* out) override { return CopyToTaskMem(name_, out); }
  HRESULT ParseDisplayName(IBindCtx*, IMoniker*, LPOLESTR, ULONG* eaten, IMoniker** out) override {
    if (eaten) *eaten = 0;
    if (out) *out = nullptr;
    return E_NOTIMPL;
  }
  HRESULT IsSystemMoniker(DWORD* kind) override {
    if (!kind) return E_POINTER;
    *kind = kind_;
    return S_OK;
  }

 protected:
  HRESULT QueryExtraInterface(REFIID riid, void** ppv) override {
    if (IsEqualIID(riid, IID_IPersist) || IsEqualIID(riid, IID_IPersistStream)) {
      *ppv = static_cast<IMoniker*>(this);
      AddRef();
      return S_OK;
    }
    return E_NOINTERFACE;
  }

 private:
  DWORD kind_;
  std::u16string name_;
};

class MonikerEnum : public qm::com::ComObject<MonikerEnum, IEnumMoniker> {
 public:
  explicit MonikerEnum(std::vector<qm::com::ComPtr<IMoniker>> items, std::size_t next = 0)
      : items_(std::move(items)), next_(next) {}
  HRESULT Next(ULONG celt, IMoniker** out, ULONG* fetched) override {
    if (!out) return E_POINTER;
    ULONG n = 0;
    for (; n < celt && next_ < items_.size(); ++n, ++next_) (void)items_[next_].CopyTo(&out[n]);
    if (fetched) *fetched = n;
    return n == celt ? S_OK : S_FALSE;
  }
  HRESULT Skip(ULONG celt) override {
    const std::size_t left = items_.size() - next_;
    next_ += celt < left ? celt : left;
    return celt <= left ? S_OK : S_FALSE;
  }
  HRESULT Reset() override {
    next_ = 0;
    return S_OK;
  }
  HRESULT Clone(IEnumMoniker** out) override {
    if (!out) return E_POINTER;
    return MonikerEnum::MakeInstance(IID_IEnumMoniker, reinterpret_cast<void**>(out), items_, next_);
  }

 private:
  std::vector<qm::com::ComPtr<IMoniker>> items_;
  std::size_t next_;
};

// One table per process. Entries hold the object strongly until revoked; objects are released
// outside the lock, since a last Release may come back into the table.
class RunningObjectTable final : public IRunningObjectTable {
 public:
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (!IsEqualIID(riid, IID_IUnknown) && !IsEqualIID(riid, IID_IRunningObjectTable)) return E_NOINTERFACE;
    *ppv = static_cast<IRunningObjectTable*>(this);
    return S_OK;
  }
  ULONG AddRef() override { return 2; }  // lives as long as the process
  ULONG Release() override { return 1; }

  HRESULT Register(DWORD, IUnknown* object, IMoniker* mk, DWORD* cookie) override {
    if (cookie) *cookie = 0;
    if (!object || !mk || !cookie) return E_INVALIDARG;
    std::u16string name;
    DWORD kind = MKSYS_NONE;
    if (FAILED(mk->IsSystemMoniker(&kind)) || !DisplayNameOf(mk, &name)) return E_INVALIDARG;
    qm::MutexLock lock(mutex_);
    bool already = Find(kind, name) != nullptr;
    entries_.push_back(
        Entry{++lastCookie_, kind, std::move(name), qm::com::ComPtr<IMoniker>(mk), qm::com::ComPtr<IUnknown>(object)});
    *cookie = lastCookie_;
    return already ? MK_S_MONIKERALREADYREGISTERED : S_OK;
  }
  HRESULT Revoke(DWORD cookie) override {
    qm::com::ComPtr<IUnknown> object;
    qm::com::ComPtr<IMoniker> mk;
    {
      qm::MutexLock lock(mutex_);
      auto it = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.cookie == cookie; });
      if (it == entries_.end()) return E_INVALIDARG;
      object = std::move(it->object);
      mk = std::move(it->moniker);
      entries_.erase(it);
    }
    return S_OK;  // the references go here, outside the lock
  }
  HRESULT IsRunning(IMoniker* mk) override {
    qm::com::ComPtr<IUnknown> object;
    return Lookup(mk, &object) ? S_OK : S_FALSE;
  }
  HRESULT GetObject(IMoniker* mk, IUnknown** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    qm::com::ComPtr<IUnknown> object;
    if (!Lookup(mk, &object)) return MK_E_UNAVAILABLE;
    *out = object.Detach();
    return S_OK;
  }
  HRESULT NoteChangeTime(DWORD cookie, FILETIME* time) override {
    if (!time) return E_INVALIDARG;
    qm::MutexLock lock(mutex_);
    for (Entry& e : entries_)
      if (e.cookie == cookie) {
        e.changed = *time;
        return S_OK;
      }
    return E_INVALIDARG;
  }
  HRESULT GetTimeOfLastChange(IMoniker* mk, FILETIME* time) override {
    if (!time) return E_INVALIDARG;
    return Lookup(mk, nullptr, time) ? S_OK : MK_E_UNAVAILABLE;
  }
  HRESULT EnumRunning(IEnumMoniker** out) override {
    if (!out) return E_POINTER;
    std::vector<qm::com::ComPtr<IMoniker>> monikers;
    {
      qm::MutexLock lock(mutex_);
      for (const Entry& e : entries_) monikers.push_back(e.moniker);
    }
    return MonikerEnum::MakeInstance(IID_IEnumMoniker, reinterpret_cast<void**>(out), std::move(monikers));
  }

 private:
  struct Entry {
    DWORD cookie;
    DWORD kind;
    std::u16string name;
    qm::com::ComPtr<IMoniker> moniker;
    qm::com::ComPtr<IUnknown> object;
    FILETIME changed{};
  };

  const Entry* Find(DWORD kind, const std::u16string& name) const REQUIRES(mutex_) {
    for (const Entry& e : entries_)
      if (e.kind == kind && e.name == name) return &e;
    return nullptr;
  }
  // The object and change time of the first entry under an equal moniker.
  bool Lookup(IMoniker* mk, qm::com::ComPtr<IUnknown>* object, FILETIME* changed = nullptr) {
    std::u16string name;
    DWORD kind = MKSYS_NONE;
    if (!mk || FAILED(mk->IsSystemMoniker(&kind)) || !DisplayNameOf(mk, &name)) return false;
    qm::MutexLock lock(mutex_);
    const Entry* e = Find(kind, name);
    if (!e) return false;
    if (object) *object = e->object;
    if (changed) *changed = e->changed;
    return true;
  }

  qm::Mutex mutex_;
  std::vector<Entry> entries_ GUARDED_BY(mutex_);
  DWORD lastCookie_ GUARDED_BY(mutex_) = 0;
};

RunningObjectTable& TheTable() {
  static RunningObjectTable* table = new RunningObjectTable;  // never destroyed: entries may outlive statics
  return *table;
}

class BindCtx : public qm::com::ComObject<BindCtx, IBindCtx> {
 public:
  HRESULT RegisterObjectBound(IUnknown* punk) override {
    if (!punk) return E_INVALIDARG;
    bound_.emplace_back(punk);
    return S_OK;
  }
  HRESULT RevokeObjectBound(IUnknown* punk) override {
    for (auto it = bound_.begin(); it != bound_.end(); ++it)
      if (it->Get() == punk) {
        bound_.erase(it);
        return S_OK;
      }
    return MK_E_NOTBOUND;
  }
  HRESULT ReleaseBoundObjects() override {
    bound_.clear();
    return S_OK;
  }
  HRESULT SetBindOptions(BIND_OPTS* opts) override {
    if (!opts || opts->cbStruct < sizeof(BIND_OPTS)) return E_INVALIDARG;
    std::memcpy(&options_, opts, opts->cbStruct < sizeof options_ ? opts->cbStruct : sizeof options_);
    options_.cbStruct = sizeof options_;
    options_.pServerInfo = nullptr;  // nothing is bound on another machine
    return S_OK;
  }
  HRESULT GetBindOptions(BIND_OPTS* opts) override {
    if (!opts || opts->cbStruct < sizeof(BIND_OPTS)) return E_INVALIDARG;
    const DWORD size = opts->cbStruct < sizeof options_ ? opts->cbStruct : DWORD(sizeof options_);
    std::memcpy(opts, &options_, size);
    opts->cbStruct = size;
    return S_OK;
  }
  HRESULT GetRunningObjectTable(IRunningObjectTable** out) override { return ::GetRunningObjectTable(0, out); }
  HRESULT RegisterObjectParam(LPOLESTR, IUnknown*) override { return E_NOTIMPL; }
  HRESULT GetObjectParam(LPOLESTR, IUnknown** out) override {
    if (out) *out = nullptr;
    return E_FAIL;
  }
  HRESULT EnumObjectParam(void** out) override {
    if (out) *out = nullptr;
    return E_NOTIMPL;
  }
  HRESULT RevokeObjectParam(LPOLESTR) override { return E_FAIL; }

 private:
  std::vector<qm::com::ComPtr<IUnknown>> bound_;
  BIND_OPTS2 options_{{sizeof(BIND_OPTS2), 0, STGM_READWRITE, 0}, 0, CLSCTX_SERVER, 0, nullptr};
};

qm::Mutex gDefaultClassMutex;
CLSID gDefaultFileClass GUARDED_BY(gDefaultClassMutex) = CLSID_NULL;

HRESULT Moniker::IsRunning(IBindCtx*, IMoniker*, IMoniker* newlyRunning) {
  if (newlyRunning && IsEqual(newlyRunning) == S_OK) return S_OK;
  return TheTable().IsRunning(this);
}

HRESULT Moniker::BindToObject(IBindCtx* pbc, IMoniker*, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  qm::com::ComPtr<IUnknown> running;
  if (SUCCEEDED(TheTable().GetObject(this, &running))) return running->QueryInterface(riid, ppv);
  if (kind_ != MKSYS_FILEMONIKER) return MK_E_NOOBJECT;

  CLSID clsid;
  HRESULT hr = GetClassFile(name_.c_str(), &clsid);
  if (FAILED(hr)) return hr;
  qm::com::ComPtr<IPersistFile> file;
  hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IPersistFile, &file);
  if (FAILED(hr)) return hr;
  DWORD mode = STGM_READWRITE;
  if (pbc) {
    BIND_OPTS opts{sizeof(BIND_OPTS), 0, 0, 0};
    if (SUCCEEDED(pbc->GetBindOptions(&opts))) mode = opts.grfMode;
  }
  hr = file->Load(name_.c_str(), mode);
  if (FAILED(hr)) return hr;
  hr = file->QueryInterface(riid, ppv);
  if (SUCCEEDED(hr) && pbc) pbc->RegisterObjectBound(static_cast<IUnknown*>(*ppv));
  return hr;
}

}  // namespace

HRESULT CreateFileMoniker(LPCOLESTR lpszPathName, IMoniker** ppmk) {
  if (!ppmk) return E_POINTER;
  *ppmk = nullptr;
  if (!lpszPathName || !*lpszPathName) return MK_E_SYNTAX;
  std::error_code ec;
  std::filesystem::path path(qm::com::Utf16ToUtf8(lpszPathName));
  std::filesystem::path absolute = std::filesystem::absolute(path, ec);
  if (ec) return MK_E_SYNTAX;
  std::filesystem::path canonical = std::filesystem::weakly_canonical(absolute, ec);
  if (ec) canonical = absolute.lexically_normal();
  return Moniker::MakeInstance(IID_IMoniker, reinterpret_cast<void**>(ppmk), DWORD{MKSYS_FILEMONIKER},
                               qm::com::Utf8ToUtf16(canonical.string()));
}

HRESULT CreateItemMoniker(LPCOLESTR lpszDelim, LPCOLESTR lpszItem, IMoniker** ppmk) {
  if (!ppmk) return E_POINTER;
  *ppmk = nullptr;
  if (!lpszItem) return E_INVALIDARG;
  std::u16string name = lpszDelim ? lpszDelim : u"";
  name += lpszItem;
  return Moniker::MakeInstance(IID_IMoniker, reinterpret_cast<void**>(ppmk), DWORD{MKSYS_ITEMMONIKER}, std::move(name));
}

HRESULT CreateBindCtx(DWORD, IBindCtx** ppbc) {
  if (!ppbc) return E_POINTER;
  return BindCtx::MakeInstance(IID_IBindCtx, reinterpret_cast<void**>(ppbc));
}

HRESULT GetRunningObjectTable(DWORD, IRunningObjectTable** pprot) {
  if (!pprot) return E_POINTER;
  *pprot = &TheTable();
  return S_OK;
}

HRESULT GetClassFile(LPCOLESTR szFilename, CLSID* pclsid) {
  if (!szFilename || !pclsid) return E_INVALIDARG;
  *pclsid = CLSID_NULL;
  const std::string path = qm::com::Utf16ToUtf8(szFilename);
  const std::string name = std::filesystem::path(path).filename().string();
  if (auto dot = name.rfind('.'); dot != std::string::npos && dot + 1 < name.size()) {
    if (auto progId = qm::registry::readString(Hive::ClassesRoot, name.substr(dot), "")) {
      if (!progId->empty() && SUCCEEDED(qm::com::CLSIDFromProgIDUtf8(*progId, pclsid))) return S_OK;
    }
  }
  qm::MutexLock lock(gDefaultClassMutex);
  if (IsEqualCLSID(gDefaultFileClass, CLSID_NULL)) return MK_E_INVALIDEXTENSION;
  *pclsid = gDefaultFileClass;
  return S_OK;
}

namespace qm::com {

void SetDefaultFileClass(REFCLSID clsid) {
  qm::MutexLock lock(gDefaultClassMutex);
  gDefaultFileClass = clsid;
}

}  // namespace qm::com

HRESULT BindMoniker(IMoniker* pmk, DWORD, REFIID iidResult, void** ppvResult) {
  if (!ppvResult) return E_POINTER;
  *ppvResult = nullptr;
  if (!pmk) return E_INVALIDARG;
  qm::com::ComPtr<IBindCtx> bc;
  HRESULT hr = CreateBindCtx(0, &bc);
  if (FAILED(hr)) return hr;
  return pmk->BindToObject(bc.Get(), nullptr, iidResult, ppvResult);
}
