// FInstance: identity, faces, the full path, typed property access, text bodies and the value
// operations (see instance.h). The automation members are in instance_dispatch.cpp.
#include "objdb/engine/internal/values/instance.h"

#include "objdb/engine/internal/types/advise_holder.h"
#include "objdb/engine/internal/types/format_enum.h"
#include "objdb/engine/internal/values/instance_palette.h"
#include "objdb/engine/messages.h"
#include "objdb/engine/internal/types/names.h"
#include "objdb/engine/internal/types/property_desc.h"
#include "objdb/engine/internal/types/property_folder.h"
#include "objdb/engine/internal/types/type_levels.h"
#include "objdb/engine/internal/types/type_palette.h"
#include "objdb/engine/internal/persist/type_persist.h"
#include "objdb/engine/internal/values/value_handles.h"
#include "objdb/engine/internal/values/value_storage.h"
#include "objdb/engine/internal/persist/value_text.h"
#include "objdb/flags.h"
#include "objdb/helpers/ovobj.h"
#include "platform/com/core/bstr.h"
#include "platform/storage/storage.h"
#include "platform/com/variant/safearray.h"
#include "platform/com/variant/variant.h"

#include <cstdio>
#include <cstring>
#include <new>

namespace qm::objdb::engine {

// ---- Faces --------------------------------------------------------------------------------------

struct FInstance::DispatchFace final : IDispatch {
  FInstance* self;
  explicit DispatchFace(FInstance* s) : self(s) {}
  HRESULT QueryInterface(REFIID iid, void** out) override { return self->QueryInterface(iid, out); }
  ULONG AddRef() override { return self->AddRef(); }
  ULONG Release() override { return self->Release(); }
  HRESULT GetTypeInfoCount(UINT* count) override { return self->GetTypeInfoCount(count); }
  HRESULT GetTypeInfo(UINT index, LCID lcid, ITypeInfo** out) override { return self->GetTypeInfo(index, lcid, out); }
  HRESULT GetIDsOfNames(REFIID iid, LPOLESTR* names, UINT count, LCID lcid, DISPID* ids) override {
    return self->GetIDsOfNames(iid, names, count, lcid, ids);
  }
  HRESULT Invoke(DISPID id, REFIID iid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                 EXCEPINFO* excepInfo, UINT* argErr) override {
    return self->Invoke(id, iid, lcid, flags, params, result, excepInfo, argErr);
  }
};

struct FInstance::EditFace final : IFEdit {
  FInstance* self;
  explicit EditFace(FInstance* s) : self(s) {}
  HRESULT QueryInterface(REFIID iid, void** out) override { return self->QueryInterface(iid, out); }
  ULONG AddRef() override { return self->AddRef(); }
  ULONG Release() override { return self->Release(); }
  // No instance editor here.
  HRESULT EditType(OvWindow, DWORD_PTR, DWORD, DWORD_PTR, DWORD_PTR*) override { return E_FAIL; }
  HRESULT EditInstance(OvStack*, OvStackItem*, OvWindow, DWORD_PTR, DWORD, DWORD_PTR, DWORD_PTR*) override {
    return E_FAIL;
  }
  BOOL IsModifiable() override { return 1; }
};

struct FInstance::AdviseFace final : IFAdvise {
  FInstance* self;
  explicit AdviseFace(FInstance* s) : self(s) {}
  HRESULT QueryInterface(REFIID iid, void** out) override { return self->QueryInterface(iid, out); }
  ULONG AddRef() override { return self->AddRef(); }
  ULONG Release() override { return self->Release(); }
  HRESULT Advise(DWORD mask, IFAdviseSink* sink, DWORD* cookie) override { return self->Advise(mask, sink, cookie); }
  HRESULT Unadvise(DWORD cookie) override { return self->Unadvise(cookie); }
  HRESULT EnableAdvise(DWORD cookie) override { return self->EnableAdvise(static_cast<LONG>(cookie)); }
  HRESULT DisableAdvise(DWORD cookie) override { return self->DisableAdvise(static_cast<LONG>(cookie)); }
};

struct FInstance::SinkFace final : IFAdviseSink {
  FInstance* self;
  explicit SinkFace(FInstance* s) : self(s) {}
  HRESULT QueryInterface(REFIID iid, void** out) override { return self->QueryInterface(iid, out); }
  ULONG AddRef() override { return self->AddRef(); }
  ULONG Release() override { return self->Release(); }
  HRESULT OnNotify(DWORD code, DWORD param, DWORD cookie, void* info, DWORD size) override {
    return self->OnNotify(code, param, cookie, info, size);
  }
};

void FInstance::MakeFaces() {
  dispatchFace_ = std::make_unique<DispatchFace>(this);
  dataFace_ = std::make_unique<DataFaceOf<FInstance>>(this);
  editFace_ = std::make_unique<EditFace>(this);
  adviseFace_ = std::make_unique<AdviseFace>(this);
  sinkFace_ = std::make_unique<SinkFace>(this);
  ownerFace_ = std::make_unique<ValueOwnerFaceOf<FInstance>>(this);
}

IDispatch* FInstance::SelfDispatch() const {
  return dispatchFace_.get();
}

FInstance* AsInstance(IUnknown* object) {
  if (!object) return nullptr;
  com::ComPtr<IFInstance> face;
  if (FAILED(object->QueryInterface(IID_IFInstance, reinterpret_cast<void**>(face.GetAddressOf())))) return nullptr;
  return dynamic_cast<FInstance*>(face.Get());
}

// ---- Life ---------------------------------------------------------------------------------------

FInstance::FInstance() {
  MakeFaces();
}

FInstance::FInstance(IFType* type, OvValue valueHandle) : valueHandle_(valueHandle), type_(type) {
  if (type_) type_->AddRef();
  MakeFaces();
}

FInstance::~FInstance() {
  // The value's block stops naming this instance.
  if (cached_)
    if (FTypeBase* type = AsTypeBase(type_))
      if (BYTE* block = type->ValueBlockOf(docId_, valueHandle_)) {
        DWORD word = 0;
        std::memcpy(&word, block, sizeof word);
        if (word && ValueHandles::Resolve(docId_, word) == static_cast<void*>(this)) {
          ValueHandles::Release(docId_, word);
          word = 0;
          std::memcpy(block, &word, sizeof word);
        }
      }
  if (valueNo_) {
    OvStackItem item{parent_, valueHandle_, element_, valueNo_, 0};
    IFType* owner = parent_ ? parent_->GetType() : type_;
    if (!parent_) item.object = nullptr;
    if (owner) owner->FreeParamValue(ownStack_.root ? &ownStack_ : nullptr, &item);
  }
  if (ownStack_.root) ovobj::ovClearStack(&ownStack_);
  if (ownsValue_ && type_) {
    OvStackItem item{nullptr, valueHandle_, -1, 0, 0};
    type_->FreeValue(nullptr, &item);
  }
  if (parent_) parent_->Release();
  if (type_) type_->Release();
}

HRESULT FInstance::TakeValue(IFType* type, OvValue value) {
  if (ownsValue_ || !value || type != type_ || value != valueHandle_ || parent_ || valueNo_) return S_FALSE;
  ownsValue_ = true;
  return S_OK;
}

ULONG FInstance::Release() {
  const ULONG left = --refCount_;
  if (left == 0) delete this;
  return left;
}

HRESULT FInstance::QueryInterface(REFIID iid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  IUnknown* face = nullptr;
  if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IFInstance))
    face = static_cast<IFInstance*>(this);
  else if (IsEqualIID(iid, IID_IDispatch))
    face = dispatchFace_.get();
  else if (IsEqualIID(iid, IID_IDataObject))
    face = dataFace_.get();
  else if (IsEqualIID(iid, IID_IFEdit))
    face = editFace_.get();
  else if (IsEqualIID(iid, IID_IFAdvise))
    face = adviseFace_.get();
  else if (IsEqualIID(iid, IID_IFAdviseSink))
    face = sinkFace_.get();
  else if (IsEqualIID(iid, IID_IFValueOwner))
    face = ownerFace_.get();
  else
    return E_NOINTERFACE;
  face->AddRef();
  *out = face;
  return S_OK;
}

HRESULT FInstance::GetPath(OvStack* stack, OvStackItem* item) {
  if (stack) {
    if (ownStack_.root) {
      if (const HRESULT hr = ovobj::ovCopyStack(&ownStack_, stack); FAILED(hr)) {
        ovobj::ovClearStack(stack);
        return hr;
      }
    } else {
      *stack = OvStack{};
    }
  }
  if (item) {
    *item = OwnItem();
    if (parent_) parent_->AddRef();
  }
  return S_OK;
}

void FInstance::SetParentItem(OvStack* stack, OvStackItem* item) {
  if (!stack || !stack->root) return;
  if (ownStack_.root) ovobj::ovClearStack(&ownStack_);
  // Only an allocation can fail here; the path then keeps what was copied of it, down to the root.
  static_cast<void>(ovobj::ovCopyStack(stack, &ownStack_));
  if (item) {
    if (item->object) item->object->AddRef();
    if (parent_) parent_->Release();
    parent_ = item->object;
    element_ = item->element;
    valueNo_ = item->valueNo;
  }
}

bool FInstance::IsAttached() const {
  FTypeBase* type = AsTypeBase(type_);
  if (!type_) return false;
  if (type && type->IsClosed()) return false;
  return type_->GetRoot() != nullptr || (type && !type->GetTypeDesc());
}

PropertyFolder* FInstance::Folder() const {
  FTypeBase* type = AsTypeBase(type_);
  return type ? type->Folder() : nullptr;
}

IFTypePalette* FInstance::Palette(com::ComPtr<IFTypePalette>* holder) const {
  if (!type_) return nullptr;
  com::ComPtr<IUnknown> collection;
  if (FAILED(type_->GetCollection(1, &collection, 0, 1)) || !collection) return nullptr;
  if (FAILED(collection->QueryInterface(IID_IFTypePalette, reinterpret_cast<void**>(holder->GetAddressOf()))))
    return nullptr;
  return holder->Get();
}

// ---- The full path ------------------------------------------------------------------------------

FInstance::FullPath::FullPath(FInstance* instance) : instance_(instance) {
  if (instance->parent_ && instance->ownStack_.root) {
    OvStack& own = instance->ownStack_;
    if (instance->fullPathTop_) {
      // A full path of the instance is in use further out: its stack already ends at the own item
      // (pushing it again would make the instance its own holder). Items pushed above it since are
      // that path's; a copy cut back to the own item serves then.
      if (own.count == instance->fullPathTop_) {
        stack_ = &own;
        mode_ = 3;
        ok_ = true;
        return;
      }
      if (own.count < instance->fullPathTop_) return;
      if (FAILED(ovobj::ovCopyStack(&own, &own_))) {
        ovobj::ovClearStack(&own_);
        return;
      }
      while (own_.count > instance->fullPathTop_) ovobj::ovPopStack(&own_, TRUE);
      stack_ = &own_;
      mode_ = 2;
      ok_ = true;
      return;
    }
    OvStackItem item = instance->OwnItem();
    if (SUCCEEDED(ovobj::ovPushStackEx(&own, &item, FALSE))) {
      stack_ = &own;
      mode_ = 1;
      ok_ = true;
      enclosingTop_ = instance->fullPathTop_;
      instance->fullPathTop_ = own.count;
    }
    return;
  }
  if (instance->type_ && SUCCEEDED(ovobj::ovInitStack(&own_, instance->type_, 1, instance->valueHandle_))) {
    stack_ = &own_;
    mode_ = 2;
    ok_ = true;
  }
}

FInstance::FullPath::~FullPath() {
  if (mode_ == 1) {
    instance_->fullPathTop_ = enclosingTop_;
    ovobj::ovPopStack(&instance_->ownStack_, FALSE);
  } else if (mode_ == 3) {
    // The enclosing full path gives its item back.
  } else if (mode_ == 2) {
    ovobj::ovClearStack(&own_);
  } else if (ok_) {
    ReportText(instance_->type_, "ReleaseFullStack(): invalid Remember parameter.\n");
  }
}

// ---- Advise -------------------------------------------------------------------------------------

FAdviseHolder* FInstance::AdviseHolder() const {
  // The holder of the instance palette of the value's document, where changes of the value (a
  // reset, an element replaced) are announced: the document of the own path, else the type's own.
  FTypeBase* type = AsTypeBase(type_);
  if (!type) return nullptr;
  DWORD docId = 0;
  if (ownStack_.root) {
    OvStackItem item = OwnItem();
    ovobj::ovSetItemDocId(const_cast<OvStack*>(&ownStack_), &item);
    docId = item.docId;
  } else {
    type_->GetDocId(&docId);
  }
  if (FInstancePalette* palette = type->InstancePaletteFor(docId, true)) return palette->AdviseHolder();
  // Inline values have no instance palette: the type's holder stands for it.
  return type->AdviseHolder();
}

HRESULT FInstance::Advise(DWORD mask, IFAdviseSink* sink, DWORD* cookie) {
  FAdviseHolder* holder = AdviseHolder();
  if (!holder) return E_FAIL;
  return holder->Advise(mask, valueHandle_, sink, cookie);
}

HRESULT FInstance::Unadvise(DWORD cookie) {
  FAdviseHolder* holder = AdviseHolder();
  return holder ? holder->Unadvise(cookie) : E_FAIL;
}

HRESULT FInstance::AdviseDispatch(IDispatch* target, DWORD mask, const char* methodName, LONG* cookie) {
  FAdviseHolder* holder = AdviseHolder();
  if (!holder) return E_FAIL;
  return holder->AdviseDispatch(valueHandle_, target, mask, methodName, cookie);
}

HRESULT FInstance::UnadviseDispatch(LONG cookie) {
  // The instance answers S_OK for any cookie, one its holder does not know included.
  if (FAdviseHolder* holder = AdviseHolder()) static_cast<void>(holder->UnadviseDispatch(cookie));
  return S_OK;
}

HRESULT FInstance::DisableAdvise(LONG cookie) {
  // The instance answers S_OK for any cookie, one its holder does not know included.
  if (FAdviseHolder* holder = AdviseHolder()) static_cast<void>(holder->DisableAdvise(cookie));
  return S_OK;
}

HRESULT FInstance::EnableAdvise(LONG cookie) {
  // The instance answers S_OK for any cookie, one its holder does not know included.
  if (FAdviseHolder* holder = AdviseHolder()) static_cast<void>(holder->EnableAdvise(cookie));
  return S_OK;
}

HRESULT FInstance::OnNotify(DWORD code, DWORD param, DWORD, void* info, DWORD infoSize) {
  FAdviseHolder* holder = AdviseHolder();
  return holder ? holder->Notify(code, param, valueHandle_, info, infoSize) : E_FAIL;
}

HRESULT FInstance::GetTypeInfoCount(UINT* count) {
  if (count) *count = 0;
  return S_OK;
}

HRESULT FInstance::GetTypeInfo(UINT, LCID, ITypeInfo** out) {
  if (out) *out = nullptr;
  return E_NOTIMPL;
}

// ---- Typed property access ----------------------------------------------------------------------

HRESULT FInstance::GetPropertyByName(const char* name, VARIANT* out) {
  if (!name || !type_) return E_INVALIDARG;
  com::ComPtr<IFPropertyDesc> property;
  HRESULT hr = type_->FindProperty(&property, name);
  if (FAILED(hr)) return hr;
  return GetProperty(property.Get(), out);
}

HRESULT FInstance::GetProperty(IFPropertyDesc* property, VARIANT* out) {
  if (!property || !out) return E_INVALIDARG;
  IFType* type = property->GetType();
  if (!type) return E_FAIL;
  FullPath path(this);
  if (!path.ok()) return E_FAIL;
  OvStackItem item{property, 0, -1, 0, 0};
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  return type->InvokeGet(path.stack(), &item, 1, 0x400, DISPATCH_PROPERTYGET, &none, out, nullptr, nullptr);
}

HRESULT FInstance::SetPropertyByName(const char* name, VARIANT value) {
  if (!name || !type_) return E_INVALIDARG;
  com::ComPtr<IFPropertyDesc> property;
  HRESULT hr = type_->FindProperty(&property, name);
  if (FAILED(hr)) return hr;
  return SetProperty(property.Get(), value);
}

HRESULT FInstance::SetProperty(IFPropertyDesc* property, VARIANT value) {
  if (!property) return E_INVALIDARG;
  IFType* type = property->GetType();
  if (!type) return E_FAIL;
  FullPath path(this);
  if (!path.ok()) return E_FAIL;
  OvStackItem item{property, 0, -1, 0, 0};
  // The one argument is the value put, named DISPID_PROPERTYPUT as a put's argument is.
  DISPID named = DISPID_PROPERTYPUT;
  DISPPARAMS params{&value, &named, 1, 1};
  HRESULT hr = type->InvokePut(path.stack(), &item, 0, 0x400, DISPATCH_PROPERTYPUT, &params, nullptr, nullptr, nullptr);
  if (item.data) property->ReleaseValue(path.stack(), item.data);
  return hr;
}

namespace {

// A property's value got by `get`, changed in place to `vt` (standard conversion, locale 0) and
// handed to `take`; the output is left alone on any failure.
template <class Get, class Take>
HRESULT GetConverted(Get get, VARTYPE vt, Take take) {
  VARIANT value;
  VariantInit(&value);
  HRESULT hr = get(&value);
  if (SUCCEEDED(hr)) hr = VariantChangeType(&value, &value, 0, vt);
  if (SUCCEEDED(hr)) take(value);
  VariantClear(&value);
  return hr;
}

}  // namespace

HRESULT FInstance::GetLongByName(const char* name, LONG* out) {
  if (!out) return E_INVALIDARG;
  return GetConverted([&](VARIANT* v) { return GetPropertyByName(name, v); }, VT_I4,
                      [&](const VARIANT& v) { *out = v.lVal; });
}

HRESULT FInstance::GetLong(IFPropertyDesc* property, LONG* out) {
  if (!out) return E_INVALIDARG;
  return GetConverted([&](VARIANT* v) { return GetProperty(property, v); }, VT_I4,
                      [&](const VARIANT& v) { *out = v.lVal; });
}

HRESULT FInstance::SetLongByName(const char* name, LONG value) {
  return SetPropertyByName(name, *com::Variant(static_cast<int>(value)).Get());
}

HRESULT FInstance::SetLong(IFPropertyDesc* property, LONG value) {
  return SetProperty(property, *com::Variant(static_cast<int>(value)).Get());
}

HRESULT FInstance::GetDoubleByName(const char* name, double* out) {
  if (!out) return E_INVALIDARG;
  return GetConverted([&](VARIANT* v) { return GetPropertyByName(name, v); }, VT_R8,
                      [&](const VARIANT& v) { *out = v.dblVal; });
}

HRESULT FInstance::GetDouble(IFPropertyDesc* property, double* out) {
  if (!out) return E_INVALIDARG;
  return GetConverted([&](VARIANT* v) { return GetProperty(property, v); }, VT_R8,
                      [&](const VARIANT& v) { *out = v.dblVal; });
}

HRESULT FInstance::SetDoubleByName(const char* name, double value) {
  return SetPropertyByName(name, *com::Variant(value).Get());
}

HRESULT FInstance::SetDouble(IFPropertyDesc* property, double value) {
  return SetProperty(property, *com::Variant(value).Get());
}

HRESULT FInstance::GetStringByName(const char* name, std::string* out) {
  if (!out) return E_INVALIDARG;
  return GetConverted([&](VARIANT* v) { return GetPropertyByName(name, v); }, VT_BSTR,
                      [&](const VARIANT& v) { *out = com::BstrToUtf8(v.bstrVal); });
}

HRESULT FInstance::GetString(IFPropertyDesc* property, std::string* out) {
  if (!out) return E_INVALIDARG;
  return GetConverted([&](VARIANT* v) { return GetProperty(property, v); }, VT_BSTR,
                      [&](const VARIANT& v) { *out = com::BstrToUtf8(v.bstrVal); });
}

HRESULT FInstance::SetStringByName(const char* name, const char* text) {
  return SetPropertyByName(name, *com::Variant(text).Get());
}

HRESULT FInstance::SetString(IFPropertyDesc* property, const char* text) {
  return SetProperty(property, *com::Variant(text).Get());
}

HRESULT FInstance::GetPropertyObjectByName(const char* name, REFIID iid, void** out) {
  if (!name || !type_) return E_INVALIDARG;
  com::ComPtr<IFPropertyDesc> property;
  HRESULT hr = type_->FindProperty(&property, name);
  if (FAILED(hr)) return hr;
  return GetPropertyObject(property.Get(), iid, out);
}

HRESULT FInstance::GetPropertyObject(IFPropertyDesc* property, REFIID iid, void** out) {
  if (!property || !out) return E_INVALIDARG;
  *out = nullptr;
  IFType* type = property->GetType();
  if (!type) return E_FAIL;
  FullPath path(this);
  if (!path.ok()) return E_FAIL;
  OvValue value = 0;
  property->GetValue(path.stack(), &value, -1, 0);
  OvStackItem item{property, value, -1, 0, 0};
  HRESULT hr = type->GetInstanceObject(path.stack(), &item, iid, out);
  property->ReleaseValue(path.stack(), value);
  return hr;
}

// ---- Structure and values -----------------------------------------------------------------------

namespace {

// The array's element count cut to `count`: its first elements in an array of that size (a vector
// array keeps its size, so the elements move to a new one).
SAFEARRAY* CutTo(SAFEARRAY* array, LONG count) {
  if (count == static_cast<LONG>(com::SafeArrayElementCount(array))) return array;
  SAFEARRAY* cut = SafeArrayCreateVector(VT_VARIANT, 0, static_cast<ULONG>(count));
  if (cut && count > 0) {
    // Both arrays are this function's own and unlocked, so the elements move as they lie instead of
    // being copied (a copy could fail and leave an element empty); the zeroed slots left behind are
    // VT_EMPTY and free nothing when the old array goes.
    const std::size_t bytes = static_cast<std::size_t>(count) * sizeof(VARIANT);
    std::memcpy(cut->pvData, array->pvData, bytes);
    std::memset(array->pvData, 0, bytes);
  }
  SafeArrayDestroy(array);
  return cut;
}

}  // namespace

HRESULT FInstance::GetValueArray(REFIID, LCID lcid, WORD flags, VARIANT* out, EXCEPINFO* excepInfo, UINT* argErr) {
  PropertyFolder* folder = Folder();
  if (!folder || !out) return S_OK;
  SAFEARRAY* array = SafeArrayCreateVector(VT_VARIANT, 0, static_cast<ULONG>(folder->GetCount()));
  if (!array) return E_OUTOFMEMORY;
  FullPath path(this);
  LONG index = 0;
  for (INT i = 0; i < folder->GetCount() && path.ok(); ++i) {
    IFPropertyDesc* property = folder->GetAt(i);
    if (!property || (property->GetFlags() & OvPropFlags::MethodMember)) continue;
    IFType* type = property->GetType();
    VARIANT value;
    VariantInit(&value);
    OvStackItem item{property, 0, -1, 0, 0};
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    HRESULT put = S_OK;
    if (type && SUCCEEDED(type->InvokeGet(path.stack(), &item, 1, lcid, flags, &none, &value, excepInfo, argErr)))
      put = SafeArrayPutElement(array, &index, &value);
    VariantClear(&value);
    if (FAILED(put)) {
      SafeArrayDestroy(array);
      return put;
    }
    ++index;
  }
  array = CutTo(array, index);
  if (!array) return E_OUTOFMEMORY;
  VariantClear(out);
  out->vt = VT_ARRAY | VT_VARIANT;
  out->parray = array;
  return S_OK;
}

HRESULT FInstance::GetParameterNames(VARIANT* out) {
  PropertyFolder* folder = Folder();
  if (!folder) return E_FAIL;
  if (!out) return E_INVALIDARG;
  SAFEARRAY* array = SafeArrayCreateVector(VT_VARIANT, 0, static_cast<ULONG>(folder->GetCount()));
  if (!array) return E_OUTOFMEMORY;
  LONG index = 0;
  for (INT i = 0; i < folder->GetCount(); ++i) {
    IFPropertyDesc* property = folder->GetAt(i);
    if (!property || !(property->GetFlags() & OvPropFlags::Parameter)) continue;
    VARIANT name;
    VariantInit(&name);
    name.vt = VT_BSTR;
    name.bstrVal = com::SysAllocStringUtf8(property->GetName());
    HRESULT hr = SafeArrayPutElement(array, &index, &name);
    VariantClear(&name);
    if (FAILED(hr)) {
      SafeArrayDestroy(array);
      return hr;
    }
    ++index;
  }
  array = CutTo(array, index);
  if (!array) return E_OUTOFMEMORY;
  VariantClear(out);
  out->vt = VT_ARRAY | VT_VARIANT;
  out->parray = array;
  return S_OK;
}

HRESULT FInstance::GetContents(DWORD which, VARIANT* out) {
  if (!out) return E_INVALIDARG;
  std::vector<std::string> names;
  if (which & 1) {
    com::ComPtr<IFTypePalette> holder;
    if (IFTypePalette* palette = Palette(&holder)) {
      com::ComPtr<IUnknown> list;
      if (SUCCEEDED(palette->EnumTypeDescs(7, &list)) && list) {
        auto* items = dynamic_cast<IFEnumItems*>(list.Get());
        IUnknown* item = nullptr;
        while (items && items->Next(1, &item, nullptr) == S_OK) {
          com::ComPtr<IUnknown> taken = com::ComPtr<IUnknown>::Adopt(item);
          com::ComPtr<IFTypeDescRecord> record;
          if (SUCCEEDED(item->QueryInterface(IID_IFTypeDescRecord, reinterpret_cast<void**>(record.GetAddressOf()))))
            names.emplace_back(record->GetName());
        }
      }
    }
  }
  if (which & 0xE) {
    PropertyFolder* folder = Folder();
    if (!folder) return E_FAIL;
    for (INT i = 0; i < folder->GetCount(); ++i) {
      IFPropertyDesc* property = folder->GetAt(i);
      if (!property) continue;
      const DWORD flags = property->GetFlags();
      if (flags & OvPropFlags::Hidden) continue;
      bool listed;
      if (flags & OvPropFlags::MethodMember)
        listed = (which & 8) != 0;
      else if (!(flags & OvPropFlags::Parameter) || (flags & OvPropFlags::LocalStatic))
        listed = (which & 2) != 0;
      else
        listed = (which & 4) != 0;
      if (listed) names.emplace_back(property->GetName());
    }
  }
  SAFEARRAY* array = SafeArrayCreateVector(VT_VARIANT, 0, static_cast<ULONG>(names.size()));
  if (!array) return E_OUTOFMEMORY;
  for (LONG i = 0; i < static_cast<LONG>(names.size()); ++i) {
    VARIANT name;
    VariantInit(&name);
    name.vt = VT_BSTR;
    name.bstrVal = com::SysAllocStringUtf8(names[static_cast<std::size_t>(i)]);
    HRESULT hr = SafeArrayPutElement(array, &i, &name);
    VariantClear(&name);
    if (FAILED(hr)) {
      SafeArrayDestroy(array);
      return hr;
    }
  }
  VariantClear(out);
  out->vt = VT_ARRAY | VT_VARIANT;
  out->parray = array;
  return S_OK;
}

BOOL FInstance::Rename(const char* oldName, const char* newName) {
  if (!oldName || !newName || !type_) return 0;
  com::ComPtr<IFPropertyDesc> property;
  if (SUCCEEDED(type_->FindProperty(&property, oldName)) && property)
    return SUCCEEDED(property->SetName(newName)) ? 1 : 0;
  com::ComPtr<IFTypePalette> holder;
  IFTypePalette* palette = Palette(&holder);
  if (!palette) return 0;
  com::ComPtr<IUnknown> list;
  if (FAILED(palette->EnumTypeDescs(3, &list)) || !list) return 0;
  auto* items = dynamic_cast<IFEnumItems*>(list.Get());
  IUnknown* item = nullptr;
  while (items && items->Next(1, &item, nullptr) == S_OK) {
    com::ComPtr<IUnknown> taken = com::ComPtr<IUnknown>::Adopt(item);
    com::ComPtr<IFTypeDescRecord> record;
    if (FAILED(item->QueryInterface(IID_IFTypeDescRecord, reinterpret_cast<void**>(record.GetAddressOf())))) continue;
    if (NamesEqual(record->GetName(), oldName)) return SUCCEEDED(record->SetName(newName)) ? 1 : 0;
  }
  return 0;
}

HRESULT FInstance::CopyTo(IUnknown* other) {
  FInstance* target = AsInstance(other);
  if (!target || target->type_ != type_) return DISP_E_EXCEPTION;
  FTypeBase* type = AsTypeBase(type_);
  if (!type) return E_FAIL;
  // Each side's path: its holder's stack, or for a value with no holder a stack rooted at the type
  // with the value as root value. The block is the value's in the palette of the path's document.
  auto pathOf = [&](FInstance* instance, OvStack* stack, OvStackItem* item) -> BYTE* {
    instance->GetPath(stack, item);
    if (!stack->root && FAILED(ovobj::ovInitStack(stack, type, 1, instance->valueHandle_))) return nullptr;
    item->docId = stack->top ? stack->top->docId : stack->rootDocId;
    return type->ValueBlockOf(item->docId, item->data);
  };
  OvStack sourceStack{}, targetStack{};
  OvStackItem sourceItem{}, targetItem{};
  BYTE* sourceBlock = pathOf(this, &sourceStack, &sourceItem);
  BYTE* targetBlock = pathOf(target, &targetStack, &targetItem);
  HRESULT hr = E_FAIL;
  if (sourceBlock && targetBlock) {
    type->CopyValueBlock(&sourceStack, &sourceItem, sourceBlock, &targetStack, &targetItem, targetBlock, FALSE);
    hr = S_OK;
  }
  for (OvStackItem* item : {&sourceItem, &targetItem})
    if (item->object) item->object->Release();
  if (targetStack.root) ovobj::ovClearStack(&targetStack);
  if (sourceStack.root) ovobj::ovClearStack(&sourceStack);
  return hr;
}

HRESULT FInstance::SetParameters(LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO* excepInfo,
                                 UINT* argErr) {
  if (!IsAttached()) return E_FAIL;
  if (!valueNo_) {
    IFType* holder = parent_ ? parent_->GetType() : type_;
    OvStackItem own = OwnItem();
    OvStackItem target = own;
    target.valueNo = 0;
    if (!holder || !ownStack_.root || FAILED(holder->CopyParamValue(&ownStack_, &own, &ownStack_, &target, 0)) ||
        !target.valueNo)
      return E_FAIL;
    valueNo_ = target.valueNo;
  }
  OvStackItem own = OwnItem();
  if (!ownStack_.root || FAILED(ovobj::ovPushStackEx(&ownStack_, &own, FALSE))) return E_FAIL;
  FTypeBase* holderType = AsTypeBase(parent_ ? parent_->GetType() : type_);
  PropertyFolder* folder = holderType ? holderType->Folder() : nullptr;
  if (folder && params) {
    INT next = 0;
    for (UINT a = params->cArgs; a-- > 0;) {
      IFPropertyDesc* property = nullptr;
      while (next < folder->GetCount()) {
        IFPropertyDesc* candidate = folder->GetAt(next++);
        if (candidate && (candidate->GetFlags() & OvPropFlags::Parameter) &&
            !(candidate->GetFlags() & OvPropFlags::LocalStatic)) {
          property = candidate;
          break;
        }
      }
      if (!property) break;
      IFType* type = property->GetType();
      if (!type) continue;
      OvStackItem item{property, 0, -1, 0, 0};
      VARIANT* argument = &params->rgvarg[a];
      DISPPARAMS one{argument, nullptr, 1, 0};
      type->InvokePut(&ownStack_, &item, static_cast<DISPID>(a), lcid, flags, &one, result, excepInfo, argErr);
      if (item.data) property->ReleaseValue(&ownStack_, item.data);
    }
  }
  ovobj::ovPopStack(&ownStack_, FALSE);
  return S_OK;
}

// ---- Text bodies --------------------------------------------------------------------------------

HRESULT FInstance::SaveAsText(IStream* stream) {
  PropertyFolder* folder = Folder();
  if (!folder) return S_OK;
  if (!stream) return E_INVALIDARG;
  FullPath path(this);
  if (!path.ok()) return E_FAIL;
  OvStack* stack = path.stack();
  // The values held here: an inherited value is not written.
  const DWORD resolve = stack->reserved2;
  stack->reserved2 = 0;
  HRESULT hr = S_OK;
  for (INT i = 0; SUCCEEDED(hr) && i < folder->GetCount(); ++i) {
    auto* property = dynamic_cast<FPropertyDesc*>(folder->GetAt(i));
    if (!property) continue;
    const DWORD flags = property->GetFlags();
    if (flags & OvPropFlags::Parameter) continue;
    if (flags & OvPropFlags::Internal) {
      FTypeBase* owner = property->OwnerType();
      ValueHookRecord record{
          stack, owner, 0, property, static_cast<DWORD_PTR>(-1), 0, reinterpret_cast<OvValue>(stream), 0, 0, 0};
      if (owner) hr = owner->OnPropertySet(kHookWriteBodyText, reinterpret_cast<OvValue>(&record));
      continue;
    }
    OvValue value = 0;
    if (FAILED(GetValueForText(property, stack, &value))) continue;
    hr = SavePropValueAsText(property, stream, stack, value, -1, false);
    property->ReleaseValue(stack, value);
  }
  stack->reserved2 = resolve;
  return hr;
}

namespace {

// Checks that the body closes: every nested "Begin" has its "End" and the body's own "End" line
// comes before the text ends. Answers the line where it failed, or nothing.
bool BodyCloses(IStream* stream, std::string* failedAt) {
  const ULONGLONG start = TextPosition(stream);
  std::size_t depth = 0;
  std::string line;
  bool closed = false;
  BlockLines lines(stream);
  for (;;) {
    line = lines.Next();
    if (line.empty()) break;
    if (StartsWithKeyword(line, "Begin", true)) {
      ++depth;
    } else if (StartsWithKeyword(line, "End", true)) {
      if (depth == 0) {
        closed = true;
        break;
      }
      --depth;
    }
    *failedAt = line;
  }
  SetTextPosition(stream, start);
  return closed;
}

}  // namespace

HRESULT FInstance::LoadAsText(IStream* stream) {
  PropertyFolder* folder = Folder();
  if (!folder) return S_OK;
  if (!stream) return E_INVALIDARG;
  FullPath path(this);
  if (!path.ok()) return E_FAIL;
  // A body that does not close is refused before any value changes.
  std::string failedAt;
  if (!BodyCloses(stream, &failedAt)) {
    const std::string buffer = "Current buffer: " + failedAt + "\n";
    const char* texts[] = {"FInstance :: LoadAsText failed\n", buffer.c_str(), "Expected \"End\"\n"};
    FormatMessageList(AsTypeBase(type_), 3, texts);
    return E_FAIL;
  }
  OvStack* stack = path.stack();
  const DWORD resolve = stack->reserved2;
  stack->reserved2 = 0;
  HRESULT result = S_OK;
  for (;;) {
    const ULONGLONG before = TextPosition(stream);
    std::string line;
    ovobj::ovReadLineNoBlanks(stream, &line);
    if (line.empty()) break;  // the end of the stream
    // A body ends only at a line whose first word is "End".
    if (StartsWithKeyword(line, "End", true)) {
      SetTextPosition(stream, before);
      break;
    }
    const bool block = StartsWithKeyword(line, "Begin", true);
    std::string name = block ? FirstWord(line.substr(FirstWord(line).size())) : FirstWord(line);
    name = name.substr(0, name.find_first_of("=["));
    const INT index = folder->FindByName(name.c_str());
    auto* property = index >= 0 ? dynamic_cast<FPropertyDesc*>(folder->GetAt(index)) : nullptr;
    if (!property || (property->GetFlags() & OvPropFlags::Parameter)) {
      if (block) SkipBlock(stream);
      continue;
    }
    SetTextPosition(stream, before);
    const DWORD flags = property->GetFlags();
    HRESULT hr = S_OK;
    if (flags & OvPropFlags::Internal) {
      FTypeBase* owner = property->OwnerType();
      ValueHookRecord record{
          stack, owner, 0, property, static_cast<DWORD_PTR>(-1), 0, reinterpret_cast<OvValue>(stream), 0, 0, 0};
      hr = owner ? owner->OnPropertySet(kHookReadText, reinterpret_cast<OvValue>(&record)) : E_FAIL;
    } else {
      hr = LoadOwnValue(property, stream, stack, false);  // the value read is the instance's own
    }
    if (FAILED(hr)) {
      result = hr;
      break;
    }
    // A line no reader took is passed over.
    if (TextPosition(stream) == before) {
      ovobj::ovReadLineNoBlanks(stream, &line);
      if (block) SkipBlock(stream);
    }
  }
  stack->reserved2 = resolve;
  return result;
}

// ---- Text transfer ------------------------------------------------------------------------------

namespace {

HRESULT CheckFormat(const FORMATETC* format) {
  if (!format) return E_INVALIDARG;
  if (!(format->dwAspect & 1) && format->dwAspect != 0x1000) return DV_E_DVASPECT;
  if (format->cfFormat != CF_TEXT) return DV_E_FORMATETC;
  if (format->lindex != -1) return DV_E_LINDEX;
  if (!(format->tymed & TYMED_ISTREAM)) return DV_E_TYMED;
  return S_OK;
}

}  // namespace

HRESULT FInstance::QueryGetData(FORMATETC* format) {
  return CheckFormat(format);
}

HRESULT FInstance::GetDataHere(FORMATETC* format, STGMEDIUM* medium) {
  HRESULT hr = CheckFormat(format);
  if (FAILED(hr)) return hr;
  if (!medium || medium->tymed != TYMED_ISTREAM || !medium->pstm) return E_INVALIDARG;
  return SaveAsText(medium->pstm);
}

HRESULT FInstance::GetData(FORMATETC* format, STGMEDIUM* medium) {
  HRESULT hr = CheckFormat(format);
  if (FAILED(hr)) return hr;
  if (!medium) return E_INVALIDARG;
  IStream* stream = nullptr;
  if (FAILED(CreateStreamOnHGlobal(nullptr, TRUE, &stream)) || !stream) return E_UNEXPECTED;
  medium->tymed = TYMED_ISTREAM;
  medium->pstm = stream;
  medium->pUnkForRelease = nullptr;
  hr = GetDataHere(format, medium);
  if (FAILED(hr)) {
    stream->Release();
    medium->pstm = nullptr;
    medium->tymed = TYMED_NULL;
  }
  return hr;
}

HRESULT FInstance::GetCanonicalFormatEtc(FORMATETC* in, FORMATETC* out) {
  if (!in || !out) return E_INVALIDARG;
  *out = *in;
  out->ptd = nullptr;
  return in->lindex == -1 ? DATA_S_SAMEFORMATETC : DV_E_LINDEX;
}

HRESULT FInstance::SetData(FORMATETC* format, STGMEDIUM* medium, BOOL release) {
  HRESULT hr = CheckFormat(format);
  if (FAILED(hr)) return hr;
  if (format->tymed != TYMED_ISTREAM) return DV_E_TYMED;
  if (!medium || medium->tymed != TYMED_ISTREAM || !medium->pstm) return E_INVALIDARG;
  hr = LoadAsText(medium->pstm);
  if (SUCCEEDED(hr) && release) ReleaseStgMedium(medium);
  return hr;
}

HRESULT FInstance::EnumFormatEtc(DWORD, IEnumFORMATETC** out) {
  const FORMATETC format{CF_TEXT, nullptr, DVASPECT_CONTENT, -1, TYMED_ISTREAM};
  return CreateFormatEnumerator(1, &format, out);
}

// ---- The object type's instances ----------------------------------------------------------------

HRESULT FObjectType::GetInstanceObject(OvStack* stack, OvStackItem* item, REFIID iid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (!item) return E_INVALIDARG;
  if (stack) ovobj::ovSetItemDocId(stack, item);
  DWORD docId = item->docId;
  if (!stack || !stack->root) GetDocId(&docId);
  BYTE* block = ValueBlockOf(docId, item->data);
  if (!item->valueNo && block) {
    DWORD word = 0;
    std::memcpy(&word, block, sizeof word);
    if (auto* cached = static_cast<FInstance*>(ValueHandles::Resolve(docId, word)))
      return cached->QueryInterface(iid, out);
  }
  com::ComPtr<FInstance> instance(new (std::nothrow) FInstance(this, item->data));
  if (!instance) return E_OUTOFMEMORY;
  HRESULT hr = instance->QueryInterface(iid, out);
  if (FAILED(hr)) return hr;
  instance->SetParentItem(stack, item);
  if (!item->valueNo && block) {
    const DWORD handle = ValueHandles::Register(docId, instance.Get());
    if (handle) {
      std::memcpy(block, &handle, sizeof handle);
      instance->SetCached(docId);
    }
  }
  return S_OK;
}

HRESULT FObjectType::InvokeGetImpl(OvStack* stack, OvStackItem* item, DISPID, LCID, WORD, DISPPARAMS*, VARIANT* result,
                                   EXCEPINFO*) {
  if (!result) return E_INVALIDARG;
  IDispatch* object = nullptr;
  HRESULT hr = GetInstanceObject(stack, item, IID_IDispatch, reinterpret_cast<void**>(&object));
  if (FAILED(hr)) return hr;
  VariantClear(result);
  result->vt = VT_DISPATCH;
  result->pdispVal = object;
  return S_OK;
}

}  // namespace qm::objdb::engine
