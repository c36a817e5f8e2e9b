// The plain exports: thin makers over the type kinds and the owner walk.
#include "objdb/engine/internal/documents/exports.h"

#include "objdb/engine/internal/documents/root_factory_hook.h"
#include "objdb/engine/internal/kinds/kinds_array.h"
#include "objdb/engine/internal/kinds/kinds_ppp.h"
#include "objdb/engine/internal/types/type_levels.h"
#include "objdb/flags.h"
#include "objdb/helpers/ovobj.h"

#include <new>

namespace qm::objdb::engine {

// Makes types and root documents for direct callers, and reaches the document that an object
// belongs to. A type built here is closed on failure before its last local reference goes, so the
// caller has nothing to release. Array and set creation share CreateCollectionType, while the undo
// calls share TopRoot, which climbs the owners and asks the top object for its root interface.
HRESULT ovGetRootType(IFType* object, IFType** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  return ovobj::ovGetRootType(object, out);
}

HRESULT ovCreateObjectType(IFType* owner, DWORD, IFTypeDescRecord** out, const char* name) {
  if (!owner || !out || !name) return E_INVALIDARG;
  *out = nullptr;
  auto* type = new (std::nothrow) FObjectType(owner, 0);
  if (!type) return E_OUTOFMEMORY;
  // Holds the type through the steps below, whatever references AddType takes or drops.
  type->AddRef();
  HRESULT hr = type->Init();
  com::ComPtr<IUnknown> collection;
  if (SUCCEEDED(hr)) hr = owner->GetCollection(1, collection.GetAddressOf(), 0, 0);
  com::ComPtr<IFTypePalette> palette;
  // A successful GetCollection may still hand back null; that becomes E_FAIL, so palette is set
  // before AddType uses it.
  if (SUCCEEDED(hr))
    hr = collection ? collection->QueryInterface(IID_IFTypePalette, reinterpret_cast<void**>(palette.GetAddressOf()))
                    : E_FAIL;
  if (SUCCEEDED(hr)) hr = palette->AddType(type, name, out);
  if (FAILED(hr)) {
    *out = nullptr;
    // Close runs while the local reference still keeps the object alive.
    type->Close();
  }
  // Dropped on both paths: after success this function has no hold on the type, and the caller
  // gets only the palette's record.
  type->Release();
  return hr;
}

namespace {

HRESULT CreateCollectionType(IFType* owner, IFTypeDescRecord* element, DWORD flags, IFType** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  IFType* elementType = element ? element->GetType() : nullptr;
  if (!elementType) return E_INVALIDARG;
  const DWORD elementFlags = elementType->GetFlags();
  if (elementFlags & OvTypeFlags::Virtual) return E_FAIL;
  // An Inline element passes with flags 0 and fails with any other value.
  if (flags != 0 && (elementFlags & OvTypeFlags::Inline)) return E_FAIL;
  com::ComPtr<FArrayType> type;
  HRESULT hr = NewArrayType(owner, flags, &type);
  if (FAILED(hr)) return hr;
  // What a palette does for a type it takes in, without a storage: the type's own values.
  hr = type->InitDefaultValue(nullptr);
  if (SUCCEEDED(hr)) hr = GiveElementType(type.Get(), element, false);
  if (FAILED(hr)) {
    // The ComPtr still owns its reference here and drops it on return; on success Detach hands
    // that same reference to the caller.
    type->Close();
    return hr;
  }
  *out = type.Detach();
  return S_OK;
}

// The document's root interface, reached through the top object of the owner walk.
HRESULT TopRoot(IFType* object, com::ComPtr<IFRoot>* root) {
  com::ComPtr<IFType> top;
  HRESULT hr = ovGetRootType(object, top.GetAddressOf());
  if (FAILED(hr)) return hr;
  return top->QueryInterface(IID_IFRoot, reinterpret_cast<void**>(root->GetAddressOf()));
}

}  // namespace

HRESULT ovCreateArrayType(IFType* owner, IFTypeDescRecord* element, DWORD flags, IFType** out) {
  return CreateCollectionType(owner, element, flags, out);
}

HRESULT ovCreateSetType(IFType* owner, IFTypeDescRecord* element, DWORD flags, IFType** out) {
  return CreateCollectionType(owner, element, flags, out);
}

HRESULT ovRegisterForUndo(IFType* object, DWORD_PTR, DWORD_PTR) {
  com::ComPtr<IFRoot> root;
  const HRESULT hr = TopRoot(object, &root);
  // Any success code from TopRoot becomes S_FALSE, while its failures pass through unchanged.
  return FAILED(hr) ? hr : S_FALSE;
}

HRESULT ovGetRecorder(IFType* object, IUnknown** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  com::ComPtr<IFRoot> root;
  const HRESULT hr = TopRoot(object, &root);
  // The root is fetched only to prove that there is one; the output stays null on success too.
  return FAILED(hr) ? hr : S_OK;
}

IFStream* ovCreateFStream() {
  return CreateFStream();
}

HRESULT ovCreateRootType(IFType** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  return CreateRootObject(nullptr, IID_IFType, reinterpret_cast<void**>(out));
}

HRESULT ovCreatePPPType(IFType* owner, REFIID iid, IFType** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  auto* type = new (std::nothrow) FPPPType(owner, iid);
  if (!type) return E_OUTOFMEMORY;
  type->AddRef();
  const HRESULT hr = type->Init();
  if (FAILED(hr)) {
    // Close comes first because Release may destroy the object.
    type->Close();
    type->Release();
    return hr;
  }
  *out = type;
  return S_OK;
}

// CloseDatabases is defined with the database kind.

void CFunctionTest(DWORD_PTR) {}

}  // namespace qm::objdb::engine
