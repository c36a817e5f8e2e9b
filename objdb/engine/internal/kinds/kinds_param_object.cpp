// The parameter object type (see kinds_more.h): an object type that, called with arguments, gives a
// new instance holding them.
#include "objdb/engine/internal/kinds/kinds_more.h"

#include "objdb/engine/internal/kinds/kinds_helpers.h"
#include "objdb/engine/internal/types/type_palette.h"
#include "objdb/engine/internal/values/instance.h"
#include "objdb/flags.h"
#include "objdb/ids.h"

#include <new>

namespace qm::objdb::engine {

using kinds_helpers::Clsid;

namespace {

// Lets an object type be called like a function. A get with arguments makes a fresh instance of
// the type, puts the arguments into it and returns it as a dispatch object, while a get without
// arguments stays with the plain object type. Root types and types derived from them both carry
// the Parameter flag.
constexpr CLSID kClsidParamObject = *com::ParseGuid("{0A2E6C76-BDBD-11CE-B473-CAB837A117FF}");
static_assert(OvKindOf(kClsidParamObject) == 22);

}  // namespace

// ---- Parameter object ---------------------------------------------------------------------------------------

FParamObjectType::FParamObjectType(IFType* root, DWORD flags) : FObjectType(root, flags | OvTypeFlags::Parameter) {}

FParamObjectType::FParamObjectType(FParamObjectType* base) : FObjectType(base) {
  flags_ |= OvTypeFlags::Parameter;
}

HRESULT FParamObjectType::GetClassID(CLSID* out) {
  return Clsid(out, kClsidParamObject);
}

HRESULT FParamObjectType::InvokeGetImpl(OvStack* stack, OvStackItem* item, DISPID id, LCID lcid, WORD flags,
                                        DISPPARAMS* params, VARIANT* result, EXCEPINFO* excepInfo) {
  if (!result) return E_INVALIDARG;
  // An empty argument list counts as no call at all, so no instance is made for it.
  if (!params || params->cArgs == 0)
    return FObjectType::InvokeGetImpl(stack, item, id, lcid, flags, params, result, excepInfo);
  // Called with arguments: a new instance of the value, under the caller's item, holding them.
  auto* instance = new (std::nothrow) FInstance(this, item ? item->data : 0);
  if (!instance) return E_OUTOFMEMORY;
  com::ComPtr<FInstance> keep(instance);
  instance->SetParentItem(stack, item);
  HRESULT hr = instance->SetParameters(lcid, DISPATCH_PROPERTYPUT, params, nullptr, excepInfo, nullptr);
  if (FAILED(hr)) return hr;
  IDispatch* object = nullptr;
  hr = instance->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&object));
  if (FAILED(hr)) return hr;
  // The caller's variant is touched only once nothing can fail any more. The reference from
  // QueryInterface then passes to it, so there is no further AddRef.
  VariantClear(result);
  result->vt = VT_DISPATCH;
  result->pdispVal = object;
  return S_OK;
}

HRESULT FParamObjectType::CreateOwnPalette() {
  // Made on first demand; later calls keep the palette already there.
  if (ownPalette_) return S_OK;
  return CreateTypePalette(this, &ownPalette_, 0);
}

// The flags argument is not used. Null means that memory ran out.
FObjectType* FParamObjectType::NewDerivedObject(DWORD) {
  return new (std::nothrow) FParamObjectType(this);
}

}  // namespace qm::objdb::engine
