// Scripting.Dictionary: keys and items in the order they were added, for scripts of either
// language. Keys compare by value: texts exactly or (CompareMode 1) ignoring case, numbers by
// their value whatever their type, objects by identity. Not a general container for C++ code.
// Each entry counts what it takes (beside its key's and item's texts, which their own allocations
// count) to the thread's allocation meter, so that a script's dictionaries count against its
// run's memory limit. Dictionaries made inside a RuntimeObjectsScope that hold each other in
// cycles go when it ends.
#include <list>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/base/thread_annotations.h"
#include "platform/com/com.h"
#include "platform/com/dispatch/enum_variant.h"
#include "platform/script/runtime_objects.h"

inline constexpr IID IID_IQmScriptDictionary = qm::com::MakeGuid("{5C2E7B91-0E84-4F1B-8C3D-9A6B4E2F1D07}");
struct IQmScriptDictionary : IDispatch {
 protected:
  ~IQmScriptDictionary() = default;
};
QM_INTERFACE_IID(IQmScriptDictionary, IID_IQmScriptDictionary);

namespace qm::script {
namespace {
class Dictionary;
}  // namespace

// The Dictionaries made inside a scope and alive (each leaves the list as it goes, on any thread).
class MadeDictionaries {
 public:
  void add(Dictionary* d) EXCLUDES(mutex_) {
    MutexLock lock(mutex_);
    if (!closed_) live_.insert(d);
  }
  void remove(Dictionary* d) EXCLUDES(mutex_) {
    MutexLock lock(mutex_);
    live_.erase(d);
  }
  // Ends the list: the dictionaries only others of it hold let go of what they hold.
  void releaseCycles() EXCLUDES(mutex_);

 private:
  Mutex mutex_;
  std::unordered_set<Dictionary*> live_ GUARDED_BY(mutex_);
  bool closed_ GUARDED_BY(mutex_) = false;
};

namespace {

thread_local std::shared_ptr<MadeDictionaries> madeHere;

constexpr char kSource[] = "Scripting.Dictionary";
// The language's error numbers for a dictionary's misuse.
constexpr HRESULT kKeyExists = static_cast<HRESULT>(0x800A01C9);        // 457
constexpr HRESULT kElementNotFound = static_cast<HRESULT>(0x800A802B);  // 32811
constexpr HRESULT kInvalidCall = static_cast<HRESULT>(0x800A0005);      // 5

HRESULT keyExists() {
  return com::SetComError(kSource, "This key is already associated with an element of this collection", kKeyExists);
}

class Dictionary : public com::ComObject<Dictionary, com::DispatchImpl<Dictionary, IQmScriptDictionary>> {
 public:
  static const com::DispatchTable<Dictionary>& DispatchMembers();

  struct Entry {
    com::Variant key, item;
  };
  std::list<Entry> entries;
  std::unordered_map<std::string, std::list<Entry>::iterator> index;
  LONG compareMode = 0;  // 0 binary, 1 text

  // The object itself counts as its entries do, so that a flood of small dictionaries meets the
  // run's memory limit too: its own size and its index's first bucket array.
  static long long ownBytes() { return static_cast<long long>(sizeof(Dictionary)) + 64; }
  Dictionary() : made_(madeHere) {
    charge(ownBytes());
    if (made_) made_->add(this);
  }
  ~Dictionary() override {
    if (made_) made_->remove(this);
    com::CountThreadAllocation(-charged);
  }
  // Lets go of every key and item.
  void clear() {
    std::list<Entry> gone;
    gone.swap(entries);
    index.clear();
    charge(ownBytes() - charged);
  }
  // Calls `f` with each object the keys and items hold, in arrays too.
  template <class F>
  void forEachHeld(F&& f) const {
    std::vector<const VARIANT*> pending;
    for (const Entry& e : entries) {
      pending.push_back(e.key.Get());
      pending.push_back(e.item.Get());
    }
    while (!pending.empty()) {
      const VARIANT* v = pending.back();
      pending.pop_back();
      if (v->vt == (VT_BYREF | VT_VARIANT)) {
        if (v->pvarVal) pending.push_back(v->pvarVal);
      } else if ((v->vt == VT_DISPATCH || v->vt == VT_UNKNOWN) && v->punkVal) {
        f(static_cast<void*>(v->punkVal));
      } else if ((v->vt & VT_ARRAY) && v->parray && v->parray->pvData) {
        const ULONG count = com::SafeArrayElementCount(v->parray);
        const VARTYPE type = v->vt & VT_TYPEMASK;
        if (type == VT_VARIANT) {
          const auto* items = static_cast<const VARIANT*>(v->parray->pvData);
          for (ULONG i = 0; i < count; ++i) pending.push_back(&items[i]);
        } else if (type == VT_DISPATCH || type == VT_UNKNOWN) {
          auto* const* items = static_cast<IUnknown* const*>(v->parray->pvData);
          for (ULONG i = 0; i < count; ++i)
            if (items[i]) f(static_cast<void*>(items[i]));
        }
      }
    }
  }
  // What an entry whose identity is `id` takes: its list node, its index entry and the identity.
  static long long entryBytes(const std::string& id) {
    return static_cast<long long>(sizeof(Entry) + 32 + 64 + 32 + id.size());
  }
  void charge(long long bytes) {
    charged += bytes;
    com::CountThreadAllocation(bytes);
  }
  long long charged = 0;                    // what the object and its entries counted
  std::shared_ptr<MadeDictionaries> made_;  // the scope the dictionary was made in, if any

  // The key's identity as text; false for a value that cannot be a key (an array).
  bool identity(const VARIANT& in, std::string* out) const {
    VARIANT v = in;
    while (v.vt == (VT_BYREF | VT_VARIANT) && v.pvarVal) v = *v.pvarVal;
    if (v.vt & VT_ARRAY) return false;
    switch (v.vt) {
      case VT_EMPTY:
        *out = "e";
        return true;
      case VT_NULL:
        *out = "z";
        return true;
      case VT_BSTR: {
        std::string text = com::BstrToUtf8(v.bstrVal);
        if (compareMode != 0)
          for (char& c : text)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
        *out = "s" + text;
        return true;
      }
      case VT_DISPATCH:
      case VT_UNKNOWN: {
        IUnknown* id = nullptr;
        if (v.punkVal && SUCCEEDED(v.punkVal->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&id))) && id)
          id->Release();  // only its address is kept
        *out = "o" + std::to_string(reinterpret_cast<std::uintptr_t>(id ? id : v.punkVal));
        return true;
      }
      default: {
        com::Variant number;
        if (FAILED(VariantChangeType(number.Get(), &v, 0, VT_R8))) return false;
        *out = (v.vt == VT_DATE ? "d" : "n") + com::FormatDoubleAutomation(number->dblVal);
        return true;
      }
    }
  }

  HRESULT find(const VARIANT& key, std::list<Entry>::iterator* at, std::string* id) {
    if (!identity(key, id)) return com::SetComError(kSource, "Invalid procedure call or argument", kInvalidCall);
    auto it = index.find(*id);
    *at = it == index.end() ? entries.end() : it->second;
    return S_OK;
  }

  // Where `key` stands (entries.end() when absent) and its identity.
  struct Place {
    std::list<Entry>::iterator at;
    std::string id;
    bool found;
  };
  HRESULT place(const VARIANT& key, Place* out) {
    HRESULT hr = find(key, &out->at, &out->id);
    out->found = SUCCEEDED(hr) && out->at != entries.end();
    return hr;
  }

  HRESULT add(const VARIANT& key, const VARIANT& item) {
    std::list<Entry>::iterator at;
    std::string id;
    if (HRESULT hr = find(key, &at, &id); FAILED(hr)) return hr;
    if (at != entries.end()) return keyExists();
    Entry e;
    if (HRESULT hr = VariantCopyInd(e.key.Get(), &key); FAILED(hr)) return hr;
    if (HRESULT hr = VariantCopyInd(e.item.Get(), &item); FAILED(hr)) return hr;
    entries.push_back(std::move(e));
    charge(entryBytes(id));
    index[id] = std::prev(entries.end());
    return S_OK;
  }

  // Keys or Items as the result of a call: an array of copies, or the failure to make one.
  HRESULT arrayOf(bool keys, com::DispCall& c) const {
    SAFEARRAY* a = SafeArrayCreateVector(VT_VARIANT, 0, static_cast<ULONG>(entries.size()));
    if (!a) return E_OUTOFMEMORY;
    LONG k = 0;
    for (const Entry& e : entries) {
      if (HRESULT hr = SafeArrayPutElement(a, &k, const_cast<VARIANT*>(keys ? e.key.Get() : e.item.Get()));
          FAILED(hr)) {
        SafeArrayDestroy(a);
        return hr;
      }
      ++k;
    }
    return c.SetResult(com::Variant::ArrayOf(a, VT_VARIANT));
  }
};

HRESULT notFound() {
  return com::SetComError(kSource, "Element not found", kElementNotFound);
}

const com::DispatchTable<Dictionary>& Dictionary::DispatchMembers() {
  static const com::DispMember<Dictionary> members[] = {
      {"Item",
       DISPID_VALUE,
       DISPATCH_PROPERTYGET,
       {{"key", VT_VARIANT}},
       [](Dictionary& d, com::DispCall& c) {
         Dictionary::Place p;
         if (HRESULT hr = d.place(c.Arg(0), &p); FAILED(hr)) return hr;
         if (p.found) return c.SetResult(com::Variant(p.at->item));
         // Reading a missing key adds it with an empty item.
         com::Variant empty;
         return d.add(c.Arg(0), *empty.Get());
       }},
      {"Item",
       DISPID_VALUE,
       DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF,
       {{"key", VT_VARIANT}, {"item", VT_VARIANT}},
       [](Dictionary& d, com::DispCall& c) {
         Dictionary::Place p;
         if (HRESULT hr = d.place(c.Arg(0), &p); FAILED(hr)) return hr;
         if (!p.found) return d.add(c.Arg(0), c.Arg(1));
         return VariantCopyInd(p.at->item.Get(), &c.Arg(1));
       }},
      {"Add",
       1,
       DISPATCH_METHOD,
       {{"key", VT_VARIANT}, {"item", VT_VARIANT}},
       [](Dictionary& d, com::DispCall& c) { return d.add(c.Arg(0), c.Arg(1)); }},
      {"Count",
       2,
       DISPATCH_PROPERTYGET,
       {},
       [](Dictionary& d, com::DispCall& c) { return c.SetResult(com::Variant(static_cast<int>(d.entries.size()))); }},
      {"Exists",
       3,
       DISPATCH_METHOD,
       {{"key", VT_VARIANT}},
       [](Dictionary& d, com::DispCall& c) {
         Dictionary::Place p;
         if (HRESULT hr = d.place(c.Arg(0), &p); FAILED(hr)) return hr;
         return c.SetResult(com::Variant(p.found));
       }},
      // Keys and Items are methods: JScript calls them (`d.Keys()`), which a property would not let it.
      {"Items", 4, DISPATCH_METHOD, {}, [](Dictionary& d, com::DispCall& c) { return d.arrayOf(false, c); }},
      {"Key",
       5,
       DISPATCH_PROPERTYPUT,
       {{"key", VT_VARIANT}, {"newKey", VT_VARIANT}},
       [](Dictionary& d, com::DispCall& c) {
         std::list<Entry>::iterator at, clash;
         std::string id, newId;
         if (HRESULT hr = d.find(c.Arg(0), &at, &id); FAILED(hr)) return hr;
         if (at == d.entries.end()) return notFound();
         if (HRESULT hr = d.find(c.Arg(1), &clash, &newId); FAILED(hr)) return hr;
         if (clash != d.entries.end() && clash != at)
           return com::SetComError(kSource, "This key is already associated with an element of this collection",
                                   kKeyExists);
         com::Variant newKey;
         if (HRESULT hr = VariantCopyInd(newKey.Get(), &c.Arg(1)); FAILED(hr)) return hr;
         d.index.erase(id);
         at->key = std::move(newKey);
         d.index[newId] = at;
         d.charge(Dictionary::entryBytes(newId) - Dictionary::entryBytes(id));
         return S_OK;
       }},
      {"Keys", 6, DISPATCH_METHOD, {}, [](Dictionary& d, com::DispCall& c) { return d.arrayOf(true, c); }},
      {"Remove",
       7,
       DISPATCH_METHOD,
       {{"key", VT_VARIANT}},
       [](Dictionary& d, com::DispCall& c) {
         Dictionary::Place p;
         if (HRESULT hr = d.place(c.Arg(0), &p); FAILED(hr)) return hr;
         if (!p.found) return notFound();
         d.index.erase(p.id);
         d.entries.erase(p.at);
         d.charge(-Dictionary::entryBytes(p.id));
         return S_OK;
       }},
      {"RemoveAll",
       8,
       DISPATCH_METHOD,
       {},
       [](Dictionary& d, com::DispCall&) {
         d.index.clear();
         d.entries.clear();
         d.charge(Dictionary::ownBytes() - d.charged);
         return S_OK;
       }},
      {"CompareMode",
       9,
       DISPATCH_PROPERTYGET,
       {},
       [](Dictionary& d, com::DispCall& c) { return c.SetResult(com::Variant(static_cast<int>(d.compareMode))); }},
      {"CompareMode",
       9,
       DISPATCH_PROPERTYPUT,
       {{"mode", VT_I4}},
       [](Dictionary& d, com::DispCall& c) {
         // The mode is fixed once the dictionary holds anything.
         if (!d.entries.empty() || c.I4(0) < 0)
           return com::SetComError(kSource, "Invalid procedure call or argument", kInvalidCall);
         d.compareMode = c.I4(0);
         return S_OK;
       }},
      {"_NewEnum",
       DISPID_NEWENUM,
       DISPATCH_METHOD | DISPATCH_PROPERTYGET,
       {},
       [](Dictionary& d, com::DispCall& c) {
         std::vector<com::Variant> keys;
         for (const Entry& e : d.entries) keys.push_back(e.key);
         IEnumVARIANT* e = nullptr;
         HRESULT hr = com::CreateEnumVariantFrom(std::move(keys), d.GetUnknown(), &e);
         if (FAILED(hr)) return hr;
         VARIANT* r = c.Result();
         r->vt = VT_UNKNOWN;
         r->punkVal = e;
         return S_OK;
       }},
  };
  static const com::DispatchTable<Dictionary> table(members);
  return table;
}

}  // namespace

const char* dictionaryTypeName(IUnknown* object) {
  IUnknown* found = nullptr;
  if (FAILED(object->QueryInterface(IID_IQmScriptDictionary, reinterpret_cast<void**>(&found))) || !found)
    return nullptr;
  found->Release();
  return "Dictionary";
}

void MadeDictionaries::releaseCycles() {
  std::vector<Dictionary*> unreached;
  {
    MutexLock lock(mutex_);
    closed_ = true;
    // Each dictionary's references less those the others hold: what is left comes from outside.
    struct Count {
      Dictionary* d;
      long outside;
    };
    std::unordered_map<void*, Count> counts;
    for (Dictionary* d : live_) {
      const ULONG refs = d->RefCount();
      if (refs == 0) continue;  // going now, on another thread
      counts[static_cast<IDispatch*>(d)] = {d, static_cast<long>(refs)};
    }
    for (auto& [id, count] : counts)
      count.d->forEachHeld([&](void* held) {
        if (auto it = counts.find(held); it != counts.end()) --it->second.outside;
      });
    // Those held from outside stay, with all they reach.
    std::unordered_set<Dictionary*> reached;
    std::vector<Dictionary*> pending;
    for (auto& [id, count] : counts)
      if (count.outside > 0 && reached.insert(count.d).second) pending.push_back(count.d);
    while (!pending.empty()) {
      Dictionary* d = pending.back();
      pending.pop_back();
      d->forEachHeld([&](void* held) {
        if (auto it = counts.find(held); it != counts.end() && reached.insert(it->second.d).second)
          pending.push_back(it->second.d);
      });
    }
    for (auto& [id, count] : counts) {
      if (reached.contains(count.d)) continue;
      count.d->AddRef();  // none goes while the others let go of it
      unreached.push_back(count.d);
    }
    live_.clear();
  }
  for (Dictionary* d : unreached) d->clear();
  for (Dictionary* d : unreached) d->Release();
}

RuntimeObjectsScope::RuntimeObjectsScope() {
  if (madeHere) return;
  made_ = std::make_shared<MadeDictionaries>();
  madeHere = made_;
}

RuntimeObjectsScope::~RuntimeObjectsScope() {
  if (!made_) return;
  madeHere.reset();
  made_->releaseCycles();
}

HRESULT createDictionary(IDispatch** out) {
  auto d = com::MakeComObject<Dictionary>();
  if (!d) return E_OUTOFMEMORY;
  *out = static_cast<IQmScriptDictionary*>(d.Detach());
  return S_OK;
}

}  // namespace qm::script
