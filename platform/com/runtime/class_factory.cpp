// The generic class factory, the process module, and a server library's module.
#include "platform/com/runtime/class_factory.h"

#include "platform/com/runtime/registration.h"

#include <dlfcn.h>

#include <climits>
#include <cstdlib>
#include <vector>

namespace qm::com {

namespace {
class ClassFactory final : public ComObject<ClassFactory, IClassFactory> {
 public:
  ClassFactory(ComModule& module, ComCreatorFn creator) : module_(module), creator_(creator) { module_.Lock(); }
  ~ClassFactory() override { module_.Unlock(); }

  HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    return creator_(outer, riid, ppv);
  }
  HRESULT LockServer(BOOL lock) override {
    if (lock)
      module_.Lock();
    else
      module_.Unlock();
    return S_OK;
  }

 private:
  ComModule& module_;
  ComCreatorFn creator_;
};

std::string ReplaceModule(std::string text, const std::string& path) {
  static constexpr std::string_view kToken = "%MODULE%";
  for (std::size_t at = text.find(kToken); at != std::string::npos; at = text.find(kToken, at + path.size()))
    text.replace(at, kToken.size(), path);
  return text;
}
}  // namespace

ComModule& ProcessModule() {
  static ComModule module;
  return module;
}

void DestroyInTurn(void* object, void (*destroy)(void*)) noexcept {
  struct Pending {
    void* object;
    void (*destroy)(void*);
  };
  thread_local std::vector<Pending>* waiting = nullptr;
  if (waiting) {
    waiting->push_back({object, destroy});
    return;
  }
  std::vector<Pending> queue;
  waiting = &queue;
  destroy(object);
  while (!queue.empty()) {
    const Pending next = queue.back();
    queue.pop_back();
    next.destroy(next.object);
  }
  waiting = nullptr;
}

HRESULT CreateClassFactory(ComModule& module, ComCreatorFn creator, IClassFactory** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (!creator) return E_INVALIDARG;
  return ClassFactory::MakeInstance(IID_IClassFactory, reinterpret_cast<void**>(out), module, creator);
}

HRESULT ServerModule::GetClassObject(REFCLSID clsid, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  for (const auto& entry : classes_) {
    if (!IsEqualCLSID(*entry.clsid, clsid)) continue;
    ComPtr<IClassFactory> factory;
    HRESULT hr = CreateClassFactory(*this, entry.creator, &factory);
    if (FAILED(hr)) return hr;
    return factory->QueryInterface(riid, ppv);
  }
  return CLASS_E_CLASSNOTAVAILABLE;
}

HRESULT ServerModule::RegisterServer(const std::string& libraryPath) const {
  for (const auto& entry : classes_) {
    ClassRegistrationInfo info = entry.registration;
    info.clsid = *entry.clsid;
    HRESULT hr = RegisterInprocClass(info, libraryPath);
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

HRESULT ServerModule::UnregisterServer() const {
  HRESULT result = S_OK;
  for (const auto& entry : classes_) {
    ClassRegistrationInfo info = entry.registration;
    info.clsid = *entry.clsid;
    HRESULT hr = UnregisterInprocClass(info);
    if (FAILED(hr)) result = hr;
  }
  return result;
}

std::string ModulePathOf(const void* addressInside) {
  Dl_info info{};
  if (!dladdr(addressInside, &info) || !info.dli_fname) return {};
  char resolved[PATH_MAX];
  if (realpath(info.dli_fname, resolved)) return resolved;
  return info.dli_fname;
}

// Shared with registration.cpp.
std::string QmReplaceModuleToken(const std::string& text, const std::string& path) {
  return ReplaceModule(text, path);
}

}  // namespace qm::com
