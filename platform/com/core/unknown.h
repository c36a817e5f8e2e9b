// IUnknown and what every COM object in the system is built from: the interface-id trait, the
// ComPtr smart pointer, the ComObject implementation base (interfaces listed once, atomic
// reference count, QueryInterface derived from the list) and the module lock count behind
// DllCanUnloadNow. Class factories and activation live in runtime/class_factory.h and runtime/activation.h.
#pragma once

#include "platform/base/thread_stripe.h"
#include "platform/base/wintypes.h"
#include "platform/com/core/guid.h"
#include "platform/com/core/hresult.h"

#include <atomic>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <tuple>
#include <type_traits>
#include <utility>

inline constexpr IID IID_IUnknown = qm::com::MakeGuid("{00000000-0000-0000-C000-000000000046}");
inline constexpr IID IID_IClassFactory = qm::com::MakeGuid("{00000001-0000-0000-C000-000000000046}");
inline constexpr IID IID_IMarshal = qm::com::MakeGuid("{00000003-0000-0000-C000-000000000046}");
inline constexpr IID IID_IDispatch = qm::com::MakeGuid("{00020400-0000-0000-C000-000000000046}");

struct IUnknown {
  virtual HRESULT QueryInterface(REFIID riid, void** ppvObject) = 0;
  virtual ULONG AddRef() = 0;
  virtual ULONG Release() = 0;

 protected:
  ~IUnknown() = default;
};
using LPUNKNOWN = IUnknown*;
struct IDispatch;

namespace qm::com {

// The interface id of an interface type. Declare it once per interface at global scope:
//   QM_INTERFACE_IID(IRequest, IID_IRequest);
// after which ComPtr, ComObject and IID_PPV_ARGS know it.
template <class Interface>
struct InterfaceTraits;

#define QM_INTERFACE_IID(Interface, iidConstant)              \
  template <>                                                 \
  struct qm::com::InterfaceTraits<Interface> {                \
    static constexpr const IID& iid() { return iidConstant; } \
  }

template <class Interface>
concept KnownInterface = requires {
  InterfaceTraits<Interface>::iid();
};

template <class Interface>
constexpr const IID& IidOf() {
  return InterfaceTraits<Interface>::iid();
}

}  // namespace qm::com

QM_INTERFACE_IID(IUnknown, IID_IUnknown);

namespace qm::com {

template <class T>
class ComPtrRef;

// `p->QueryInterface(IID_PPV_ARGS(&out))` with out a ComPtr<T> or a T*.
template <class T>
void** IidPpvArgsHelper(T** pp) {
  return reinterpret_cast<void**>(pp);
}
template <class T>
void** IidPpvArgsHelper(ComPtrRef<T> ref) {
  return ref;
}
#define IID_PPV_ARGS(pp) \
  qm::com::IidOf<std::remove_pointer_t<std::remove_reference_t<decltype(*(pp))>>>(), qm::com::IidPpvArgsHelper(pp)

template <class T>
class ComPtr;

// What `&comPtr` gives: usable as T**, void** and ComPtr<T>*.
template <class T>
class ComPtrRef {
 public:
  explicit ComPtrRef(ComPtr<T>* p) noexcept : p_(p) {}
  operator T**() const noexcept { return p_->ReleaseAndGetAddressOf(); }
  operator void**() const noexcept { return reinterpret_cast<void**>(p_->ReleaseAndGetAddressOf()); }
  operator ComPtr<T>*() const noexcept { return p_; }
  T* operator*() const noexcept { return p_->Get(); }

 private:
  ComPtr<T>* p_;
};

// A counted reference to a COM interface. Copies AddRef, destruction Releases.
template <class T>
class ComPtr {
 public:
  using InterfaceType = T;

  ComPtr() noexcept = default;
  ComPtr(std::nullptr_t) noexcept {}
  // Takes a new reference on p.
  ComPtr(T* p) noexcept : ptr_(p) {
    if (ptr_) ptr_->AddRef();
  }
  ComPtr(const ComPtr& other) noexcept : ComPtr(other.ptr_) {}
  ComPtr(ComPtr&& other) noexcept : ptr_(std::exchange(other.ptr_, nullptr)) {}
  template <class U>
  requires std::is_convertible_v<U*, T*> ComPtr(const ComPtr<U>& other)
  noexcept : ComPtr(static_cast<T*>(other.Get())) {}
  ~ComPtr() { Reset(); }

  ComPtr& operator=(const ComPtr& other) noexcept {
    ComPtr(other).Swap(*this);
    return *this;
  }
  ComPtr& operator=(ComPtr&& other) noexcept {
    ComPtr(std::move(other)).Swap(*this);
    return *this;
  }
  ComPtr& operator=(T* p) noexcept {
    ComPtr(p).Swap(*this);
    return *this;
  }
  ComPtr& operator=(std::nullptr_t) noexcept {
    Reset();
    return *this;
  }

  // Adopts a reference the caller already owns (no AddRef).
  static ComPtr Adopt(T* p) noexcept {
    ComPtr r;
    r.ptr_ = p;
    return r;
  }
  void Attach(T* p) noexcept {
    Reset();
    ptr_ = p;
  }
  // Gives up ownership without Release.
  [[nodiscard]] T* Detach() noexcept { return std::exchange(ptr_, nullptr); }
  void Reset() noexcept {
    if (T* p = std::exchange(ptr_, nullptr)) p->Release();
  }
  void Swap(ComPtr& other) noexcept { std::swap(ptr_, other.ptr_); }

  T* Get() const noexcept { return ptr_; }
  T* operator->() const noexcept { return ptr_; }
  T& operator*() const noexcept { return *ptr_; }
  explicit operator bool() const noexcept { return ptr_ != nullptr; }
  // Releases what is held and returns the slot for an out-parameter.
  T** ReleaseAndGetAddressOf() noexcept {
    Reset();
    return &ptr_;
  }
  T** GetAddressOf() noexcept { return &ptr_; }
  // `&ptr` for out-parameters: converts to T** / void** (releasing what is held first) and to ComPtr*.
  ComPtrRef<T> operator&() noexcept { return ComPtrRef<T>(this); }

  // A new reference handed to an out-parameter.
  [[nodiscard]] HRESULT CopyTo(T** out) const noexcept {
    if (!out) return E_POINTER;
    *out = ptr_;
    if (ptr_) ptr_->AddRef();
    return S_OK;
  }
  [[nodiscard]] HRESULT CopyTo(REFIID riid, void** out) const noexcept {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (!ptr_) return E_NOINTERFACE;
    return ptr_->QueryInterface(riid, out);
  }
  template <KnownInterface U>
  [[nodiscard]] HRESULT As(ComPtr<U>* out) const noexcept {
    if (!out) return E_POINTER;
    out->Reset();
    if (!ptr_) return E_NOINTERFACE;
    return ptr_->QueryInterface(IidOf<U>(), reinterpret_cast<void**>(out->GetAddressOf()));
  }
  template <KnownInterface U>
  [[nodiscard]] HRESULT As(ComPtrRef<U> out) const noexcept {
    return As(static_cast<ComPtr<U>*>(out));
  }
  template <KnownInterface U>
  ComPtr<U> As() const noexcept {
    ComPtr<U> r;
    (void)As(std::addressof(r));
    return r;
  }

  friend bool operator==(const ComPtr& a, const ComPtr& b) noexcept { return a.ptr_ == b.ptr_; }
  friend bool operator==(const ComPtr& a, std::nullptr_t) noexcept { return a.ptr_ == nullptr; }

 private:
  T* ptr_ = nullptr;
};

// A module's count of live objects and explicit locks (IClassFactory::LockServer). An in-process
// server keeps one (see runtime/class_factory.h) and answers DllCanUnloadNow from it.
//
// Every object's creation and destruction changes the count, on whichever thread it happens, so one
// shared counter would be written by every thread for every object. Each thread therefore counts in a
// stripe of its own (its own cache line) how often it locked and how often it unlocked; an object may
// be unlocked on another thread than the one that locked it. LockCount reads every stripe's unlocks
// first and their locks after: both only grow, and an unlock follows its lock, so a count of 0 means
// nothing was locked at the moment between the two passes (never 0 while something is held). It may
// answer more than the exact count while locks change meanwhile, which keeps a library loaded.
class ComModule {
 public:
  ComModule() = default;
  ComModule(const ComModule&) = delete;
  ComModule& operator=(const ComModule&) = delete;

  void Lock() noexcept { stripes_[qm::ThreadStripe()].locks.fetch_add(1); }
  void Unlock() noexcept { stripes_[qm::ThreadStripe()].unlocks.fetch_add(1); }
  LONG LockCount() const noexcept {
    std::int64_t unlocks = 0;
    for (const Stripe& stripe : stripes_) unlocks += stripe.unlocks.load();
    std::int64_t locks = 0;
    for (const Stripe& stripe : stripes_) locks += stripe.locks.load();
    return static_cast<LONG>(locks - unlocks);
  }
  [[nodiscard]] HRESULT CanUnloadNow() const noexcept { return LockCount() == 0 ? S_OK : S_FALSE; }

 private:
  struct alignas(64) Stripe {
    std::atomic<std::int64_t> locks{0};
    std::atomic<std::int64_t> unlocks{0};
  };
  Stripe stripes_[qm::kThreadStripes];
};

// The module of code linked straight into the process (tests, hosts); never unloaded.
ComModule& ProcessModule();

// Runs destroy(object) now, or, when called on a thread that is already destroying an object this
// way, once that one is done. An object may hold the last reference to the next (a chain of
// dictionaries each holding the next, a linked list of script objects): freeing each inside the
// destructor of the one before would take stack in proportion to the chain's length, and a long
// chain would overflow it. In turn, any length of chain takes the stack of one object.
void DestroyInTurn(void* object, void (*destroy)(void*)) noexcept;

// Implementation base: `class Toy : public ComObject<Toy, IToy, ISupportErrorInfo>`.
// QueryInterface answers IUnknown, each listed interface, and IDispatch when a listed interface
// derives from it; anything else goes to QueryExtraInterface (for aggregated inner objects).
// Objects are made with MakeComObject (count starts at 1) or ComObject::MakeInstance and
// delete themselves on the last Release.
template <class Derived, class... Interfaces>
class ComObject : public Interfaces... {
  static_assert(sizeof...(Interfaces) > 0, "a COM object implements at least one interface");

 public:
  ComObject() = default;
  ComObject(const ComObject&) = delete;
  ComObject& operator=(const ComObject&) = delete;
  virtual ~ComObject() {
    if (module_) module_->Unlock();
  }

  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (IsEqualIID(riid, IID_IUnknown)) {
      *ppv = GetUnknown();
    } else if (!(FindInterface<Interfaces>(riid, ppv) || ...)) {
      HRESULT hr = QueryExtraInterface(riid, ppv);
      if (FAILED(hr)) *ppv = nullptr;
      return hr;
    }
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override {
    ULONG left = --refs_;
    if (left == 0) DestroyInTurn(this, [](void* self) { delete static_cast<ComObject*>(self); });
    return left;
  }

  // The object's identity: its first interface seen as IUnknown.
  IUnknown* GetUnknown() noexcept { return static_cast<FirstInterface*>(this); }
  ULONG RefCount() const noexcept { return refs_.load(); }

  // Ties the object's lifetime to a module's lock count (class factories call this).
  void LockModule(ComModule& module) noexcept {
    if (module_) return;
    module_ = &module;
    module_->Lock();
  }

  // Makes an object, hands out riid, and keeps it only if the query succeeds.
  template <class... Args>
  [[nodiscard]] static HRESULT MakeInstance(REFIID riid, void** ppv, Args&&... args) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    auto* obj = new (std::nothrow) Derived(std::forward<Args>(args)...);
    if (!obj) return E_OUTOFMEMORY;
    obj->AddRef();
    HRESULT hr = obj->FinalConstruct();
    if (SUCCEEDED(hr)) hr = obj->QueryInterface(riid, ppv);
    obj->Release();
    return hr;
  }

  // Second construction step that may fail; runs with one reference held.
  virtual HRESULT FinalConstruct() { return S_OK; }

 protected:
  virtual HRESULT QueryExtraInterface(REFIID riid, void** ppv) { return E_NOINTERFACE; }

 private:
  using FirstInterface = std::tuple_element_t<0, std::tuple<Interfaces...>>;

  template <class I>
  bool FindInterface(REFIID riid, void** ppv) {
    if constexpr (KnownInterface<I>) {
      if (IsEqualIID(riid, IidOf<I>())) {
        *ppv = static_cast<I*>(this);
        return true;
      }
    }
    if constexpr (std::is_base_of_v<IDispatch, I> && !std::is_same_v<IDispatch, I>) {
      if (IsEqualIID(riid, IID_IDispatch)) {
        *ppv = static_cast<IDispatch*>(static_cast<I*>(this));
        return true;
      }
    }
    // An implementation base may answer ids of its own with data of the object's class rather
    // than an interface (DispatchImpl: IID_IDispatchTable); the reference is taken all the same.
    if constexpr (requires(I & i, REFIID r, void** p) {
                    { i.QueryOwnData(r, p) } -> std::same_as<bool>;
                  }) {
      if (static_cast<I*>(this)->QueryOwnData(riid, ppv)) return true;
    }
    return false;
  }

  std::atomic<ULONG> refs_{0};
  ComModule* module_ = nullptr;
};

// A new object holding one reference: `auto toy = MakeComObject<Toy>(args...)`.
// Returns an empty pointer when memory runs out or FinalConstruct fails.
template <class T, class... Args>
ComPtr<T> MakeComObject(Args&&... args) {
  auto* obj = new (std::nothrow) T(std::forward<Args>(args)...);
  if (!obj) return {};
  auto held = ComPtr<T>(obj);
  if (FAILED(static_cast<HRESULT>(obj->FinalConstruct()))) return {};
  return held;
}

}  // namespace qm::com
