// Class objects for the engine's root and type kinds inside this process (see process_kinds.h).
#include "objdb/tools/process_kinds.h"

#include "objdb/engine/internal/data/kinds_built_in.h"
#include "objdb/engine/internal/documents/root.h"
#include "objdb/engine/internal/kinds/kinds_more.h"
#include "objdb/ids.h"
#include "platform/com/runtime/activation.h"
#include "platform/com/runtime/class_factory.h"
#include "platform/registry/registry.h"

#include <mutex>

namespace qm::objdb::tools {

namespace {

class KindFactory final : public IClassFactory {
 public:
  explicit KindFactory(int kind) : kind_(kind) {}
  HRESULT QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (!IsEqualIID(iid, IID_IUnknown) && !IsEqualIID(iid, IID_IClassFactory)) return E_NOINTERFACE;
    *out = static_cast<IClassFactory*>(this);
    return S_OK;
  }
  ULONG AddRef() override { return 2; }  // lives as long as the process
  ULONG Release() override { return 1; }
  HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (kind_ == 9) return engine::CreateRootObject(outer, iid, out);
    if (outer) return CLASS_E_NOAGGREGATION;
    engine::FTypeBase* made =
        kind_ == 6 ? new (std::nothrow) engine::FObjectType(nullptr, 0) : engine::NewBuiltInType(kind_, nullptr);
    if (!made) return kind_ == 6 ? E_OUTOFMEMORY : REGDB_E_CLASSNOTREG;
    if (kind_ == 6) made->AddRef();
    com::ComPtr<engine::FTypeBase> type = com::ComPtr<engine::FTypeBase>::Adopt(made);
    HRESULT hr = type->Init();
    if (FAILED(hr)) return hr;
    return type->QueryInterface(iid, out);
  }
  HRESULT LockServer(BOOL) override { return S_OK; }

 private:
  int kind_;
};

}  // namespace

HRESULT RegisterProcessKinds() {
  // Only the kinds this engine makes here: the root, object types and the built-in kinds.
  auto made = [](const OvKind& entry) {
    if (entry.kind == 9 || entry.kind == 6) return true;
    return com::ComPtr<engine::FTypeBase>::Adopt(engine::NewBuiltInType(entry.kind, nullptr)) != nullptr;
  };
  // The class objects live as long as the process.
  static std::once_flag once;
  static HRESULT registered = S_OK;
  std::call_once(once, [&] {
    for (const OvKind& entry : kOvKinds) {
      if (!made(entry)) continue;
      auto* factory = new KindFactory(entry.kind);
      DWORD cookie = 0;
      HRESULT hr = CoRegisterClassObject(entry.clsid, factory, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie);
      // A class already registered in this process keeps its own object; this one is not kept.
      if (FAILED(hr)) delete factory;
      if (FAILED(hr) && SUCCEEDED(registered)) registered = hr;
    }
  });
  // The ProgID keys live in the registry store, which may have changed since the last call (a test's
  // own store): they are written wherever they are missing, at every call.
  HRESULT result = registered;
  for (const OvKind& entry : kOvKinds) {
    if (!entry.progId || !made(entry)) continue;
    const std::string key = std::string(entry.progId) + "\\CLSID";
    if (registry::readString(registry::Hive::ClassesRoot, key, "")) continue;
    if (registry::writeString(registry::Hive::ClassesRoot, key, "", com::GuidToString(entry.clsid)) != 0 &&
        SUCCEEDED(result))
      result = E_FAIL;
  }
  return result;
}

}  // namespace qm::objdb::tools
