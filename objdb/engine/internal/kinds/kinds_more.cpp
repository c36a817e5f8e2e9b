// The plain system, Any, Variant, resource, parameter object, OLE object and OLE kinds (see
// kinds_more.h).
#include "objdb/engine/internal/kinds/kinds_more.h"

#include "objdb/engine/internal/types/advise_holder.h"
#include "objdb/engine/internal/types/derived_types.h"
#include "objdb/engine/internal/values/instance_palette.h"
#include "objdb/engine/internal/values/instance.h"
#include "objdb/engine/internal/kinds/kinds_array.h"
#include "objdb/engine/internal/data/kinds_database.h"
#include "objdb/engine/internal/kinds/kinds_enum.h"
#include "objdb/engine/internal/kinds/kinds_inst.h"
#include "objdb/engine/internal/kinds/kinds_member.h"
#include "objdb/engine/internal/methods/kinds_method.h"
#include "objdb/engine/internal/kinds/kinds_path.h"
#include "objdb/engine/internal/data/recordset_type.h"
#include "objdb/engine/internal/kinds/kinds_ppp.h"
#include "objdb/engine/internal/kinds/kinds_string.h"
#include "objdb/engine/messages.h"
#include "objdb/engine/internal/types/property_folder.h"
#include "objdb/engine/internal/types/type_palette.h"
#include "objdb/engine/view_services.h"
#include "objdb/flags.h"
#include "objdb/helpers/ovobj.h"
#include "objdb/ids.h"
#include "platform/base/utf8.h"
#include "platform/com/core/task_mem.h"
#include "platform/com/variant/variant.h"
#include "platform/pe/picture.h"

#include <cstdio>
#include <cstring>
#include <strings.h>

namespace qm::objdb::engine {

namespace {

constexpr CLSID kClsidPlainSystem = *com::ParseGuid("{0A2E6C64-BDBD-11CE-B473-CAB837A117FF}");
constexpr CLSID kClsidAny = *com::ParseGuid("{0A2E6C77-BDBD-11CE-B473-CAB837A117FF}");
constexpr CLSID kClsidVariant = *com::ParseGuid("{26CD3EC2-D2E3-11D0-BEF4-00207810640D}");
constexpr CLSID kClsidResourceString = *com::ParseGuid("{8FFAC1A5-61D6-11D0-AE2E-000000000000}");
constexpr CLSID kClsidResourcePicture = *com::ParseGuid("{8FFAC1A6-61D6-11D0-AE2E-000000000000}");
constexpr CLSID kClsidParamObject = *com::ParseGuid("{0A2E6C76-BDBD-11CE-B473-CAB837A117FF}");
constexpr CLSID kClsidOleObject = *com::ParseGuid("{8EE981A6-BDBD-11D0-AE2E-000000000000}");
constexpr CLSID kClsidOle = *com::ParseGuid("{8EE981A5-BDBD-11D0-AE2E-000000000000}");
static_assert(OvKindOf(kClsidPlainSystem) == 5 && OvKindOf(kClsidAny) == 23 && OvKindOf(kClsidVariant) == 8);
static_assert(OvKindOf(kClsidResourceString) == 33 && OvKindOf(kClsidResourcePicture) == 34);
static_assert(OvKindOf(kClsidParamObject) == 22 && OvKindOf(kClsidOleObject) == 36 && OvKindOf(kClsidOle) == 35);

HRESULT Clsid(CLSID* out, const CLSID& clsid) {
  if (!out) return E_POINTER;
  *out = clsid;
  return S_OK;
}

std::string Utf8Of(BSTR text) {
  return qm::text::utf16ToUtf8(std::u16string_view(reinterpret_cast<const char16_t*>(text), SysStringLen(text)));
}

}  // namespace

// ---- Plain system type ------------------------------------------------------------------------------

HRESULT FPlainSystemType::GetClassID(CLSID* out) {
  return Clsid(out, kClsidPlainSystem);
}

// ---- Any type -----------------------------------------------------------------------------------------

struct FAnyType::PropertyFace final : IFProperty {
  FAnyType* self;
  explicit PropertyFace(FAnyType* s) : self(s) {}
  HRESULT QueryInterface(REFIID iid, void** out) override { return self->QueryInterface(iid, out); }
  ULONG AddRef() override { return self->AddRef(); }
  ULONG Release() override { return self->Release(); }
  HRESULT GetVirtualType(OvStack* stack, IFPropertyDesc* property, OvValue, IFTypeDescRecord** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (!property) return E_FAIL;
    IFTypeDescRecord* record = nullptr;
    const HRESULT hr = property->GetTypeRef(stack, &record);
    if (record) record->Release();  // the record lives with the property
    *out = record;
    return hr;
  }
  HRESULT Reserved4() override { return E_FAIL; }
  HRESULT Reserved5() override { return S_FALSE; }
  HRESULT GetPropertyValue(OvStack* stack, IFPropertyDesc* property, OvValue stored, OvValue* out, INT,
                           DWORD) override {
    return self->GetPropertyValue(stack, property, stored, out);
  }
  HRESULT SetPropertyValue(OvStack* stack, IFPropertyDesc* property, OvValue, OvValue value, INT element, DWORD number,
                           BOOL) override {
    return self->SetPropertyValue(stack, property, value, element, number);
  }
  HRESULT ResetPropertyValue(OvStack* stack, IFPropertyDesc* property, OvValue, INT element, DWORD number) override {
    if (!property) return E_FAIL;
    DWORD none = 0;
    return property->StoreValue(stack, reinterpret_cast<OvValue>(&none), element, number);
  }
  HRESULT ReleasePropertyValue(OvStack*, OvValue value) override {
    if (!value) return S_OK;
    auto* block = reinterpret_cast<IFTypeDescRecord**>(value);
    if (*block) (*block)->Release();
    CoTaskMemFree(block);
    return S_OK;
  }
  HRESULT CallProperty(OvStack*, IFPropertyDesc*, OvValue, VARIANT*, INT, DWORD) override { return E_FAIL; }
};

FAnyType::FAnyType(IFType* root) : FValueType(root, 0x640000) {
  flags_ |= OvTypeFlags::Virtual;
}

FAnyType::~FAnyType() = default;

HRESULT FAnyType::QueryFace(REFIID iid, void** out) {
  if (IsEqualIID(iid, IID_IFProperty)) {
    if (!propertyFace_) propertyFace_ = std::make_unique<PropertyFace>(this);
    AddRef();
    *out = static_cast<IFProperty*>(propertyFace_.get());
    return S_OK;
  }
  return FValueType::QueryFace(iid, out);
}

HRESULT FAnyType::Init() {
  dependents_ = std::make_unique<DerivedTypeList>(this);
  adviseHolder_ = std::make_unique<FAdviseHolder>(this);
  return S_OK;
}

HRESULT FAnyType::GetClassID(CLSID* out) {
  return Clsid(out, kClsidAny);
}

namespace {

// A value seen through a Virtual property (the IFProperty face) is a block holding the type's
// record; a value as stored (the type's default, a block of a value) is the type's 4-byte id.
bool HoldsRecord(const OvStackItem* item) {
  return item && item->object && (item->object->GetFlags() & OvPropFlags::Virtual) &&
         !dynamic_cast<IFTypeDescRecord*>(item->object);
}

}  // namespace

// The stored form: "unknown" (or nothing) for no type, else the name of a type of the document.
HRESULT FAnyType::StringToValue(OvStack* stack, OvStackItem* item, const char* text, BOOL newBlock, DWORD) {
  if (!item || !text) return E_INVALIDARG;
  if (HoldsRecord(item)) return E_FAIL;
  DWORD id = 0;
  if (*text && std::strcmp(text, "unknown") != 0) {
    com::ComPtr<IUnknown> collection;
    com::ComPtr<IFTypePalette> palette;
    com::ComPtr<IFTypeDescRecord> record;
    if (FAILED(GetCollection(1, collection.GetAddressOf(), 0, 1)) || !collection ||
        FAILED(collection->QueryInterface(IID_IFTypePalette, reinterpret_cast<void**>(palette.GetAddressOf()))) ||
        FAILED(palette->FindType(text, record.GetAddressOf())) || !record || FAILED(DescToId(1, &id, record.Get(), 0)))
      return E_FAIL;
  }
  if (newBlock) {
    void* block = stack && stack->allocator ? stack->allocator->Alloc(4) : CoTaskMemAlloc(4);
    if (!block) return E_OUTOFMEMORY;
    item->data = reinterpret_cast<OvValue>(block);
  }
  if (!item->data) return E_FAIL;
  std::memcpy(reinterpret_cast<void*>(item->data), &id, 4);
  return S_OK;
}

HRESULT FAnyType::ValueToString(OvStack*, OvStackItem* item, std::string* text, DWORD) {
  if (!text) return E_INVALIDARG;
  text->clear();
  if (!item || !item->data) return E_FAIL;
  if (HoldsRecord(item)) {
    IFTypeDescRecord* record = *reinterpret_cast<IFTypeDescRecord**>(item->data);
    *text = record && record->GetName() ? record->GetName() : "unknown";
    return S_OK;
  }
  DWORD id = 0;
  std::memcpy(&id, reinterpret_cast<const void*>(item->data), 4);
  com::ComPtr<IUnknown> found;
  com::ComPtr<IFTypeDescRecord> record;
  if (id && SUCCEEDED(IdToDesc(1, found.GetAddressOf(), id)) && found)
    found->QueryInterface(IID_IFTypeDescRecord, reinterpret_cast<void**>(record.GetAddressOf()));
  *text = record && record->GetName() ? record->GetName() : "unknown";
  return S_OK;
}

HRESULT FAnyType::EditType(OvWindow, DWORD_PTR, DWORD, DWORD_PTR, DWORD_PTR*) {
  return E_FAIL;
}

HRESULT FAnyType::EditInstance(OvStack* stack, OvStackItem* item, OvWindow, DWORD_PTR, DWORD, DWORD_PTR,
                               DWORD_PTR* out) {
  const DWORD_PTR result = GetViewServices().ovEditAnyType(item ? item->object : nullptr, stack, 1, nullptr);
  if (out) *out = result;
  return S_OK;
}

HRESULT FAnyType::GetPropertyValue(OvStack*, IFPropertyDesc* property, OvValue stored, OvValue* out) {
  if (!out) return E_POINTER;
  *out = 0;
  DWORD id = 0;
  if (stored) std::memcpy(&id, reinterpret_cast<const void*>(stored), 4);
  if (!property) return E_FAIL;
  IFType* owner = property->GetOwner();
  if (!owner) return E_FAIL;
  com::ComPtr<IUnknown> found;
  // No type yet: a block without a record, so that a reader can still fill it in.
  const HRESULT hr = id ? owner->IdToDesc(1, found.GetAddressOf(), id) : S_OK;
  IFTypeDescRecord* record = nullptr;
  if (found) found->QueryInterface(IID_IFTypeDescRecord, reinterpret_cast<void**>(&record));
  auto* block = static_cast<IFTypeDescRecord**>(CoTaskMemAlloc(sizeof(IFTypeDescRecord*)));
  if (!block) {
    if (record) record->Release();
    return E_OUTOFMEMORY;
  }
  *block = record;
  *out = reinterpret_cast<OvValue>(block);
  return hr;
}

HRESULT FAnyType::SetPropertyValue(OvStack* stack, IFPropertyDesc* property, OvValue value, INT element, DWORD number) {
  if (!property || !value) return E_FAIL;
  IFTypeDescRecord* record = *reinterpret_cast<IFTypeDescRecord**>(value);
  if (!record) return E_FAIL;
  IFType* chosen = record->GetType();
  if ((record->GetFlags() & OvTypeFlags::Virtual) && !dynamic_cast<FAnyType*>(chosen)) {
    ReportText(this, "AnyType can not be set to a VIRTUAL type\n");
    return E_FAIL;
  }
  if (dynamic_cast<FAnyType*>(chosen)) {
    ReportText(this, "AnyType cannot be set to \"AnyType\"\n");
    return E_FAIL;
  }
  IFType* owner = property->GetOwner();
  DWORD id = 0;
  const HRESULT hr = owner ? owner->DescToId(1, &id, record, 0) : E_FAIL;
  if (FAILED(hr)) return hr;
  return property->StoreValue(stack, reinterpret_cast<OvValue>(&id), element, number);
}

HRESULT FAnyType::SaveValueText(OvStack*, IFPropertyDesc* property, DWORD typeId, IStream* stream) {
  if (!stream) return E_INVALIDARG;
  IFType* owner = property ? property->GetOwner() : root_;
  if (!owner || !typeId) return S_OK;
  com::ComPtr<IUnknown> found;
  if (FAILED(owner->IdToDesc(1, found.GetAddressOf(), typeId)) || !found) return S_OK;
  com::ComPtr<IFTypeDescRecord> record;
  if (FAILED(found->QueryInterface(IID_IFTypeDescRecord, reinterpret_cast<void**>(record.GetAddressOf()))) ||
      !record->GetName())
    return S_OK;
  return ovobj::ovWriteLine(stream, (std::string("Type = ") + record->GetName() + "\n").c_str());
}

HRESULT FAnyType::LoadValueText(OvStack* stack, IFPropertyDesc* property, INT element, DWORD number, IStream* stream) {
  if (!stream || !property) return E_INVALIDARG;
  ULARGE_INTEGER start{};
  stream->Seek(LARGE_INTEGER{0}, STREAM_SEEK_CUR, &start);
  std::string line;
  ovobj::ovReadLineNoBlanks(stream, &line);
  constexpr std::string_view kHead = "Type = ";
  if (line.rfind("Type =", 0) != 0) {
    stream->Seek(LARGE_INTEGER{static_cast<LONGLONG>(start.QuadPart)}, STREAM_SEEK_SET, nullptr);
    return S_FALSE;
  }
  // The name runs to the end of the line; a name longer than any type name names nothing.
  const std::string name = line.size() > kHead.size() ? line.substr(kHead.size()) : std::string();
  if (name.empty() || name.size() > 31) return S_FALSE;
  com::ComPtr<IUnknown> collection;
  IFType* owner = property->GetOwner();
  if (!owner || FAILED(owner->GetCollection(1, collection.GetAddressOf(), 0, 1)) || !collection) return S_FALSE;
  com::ComPtr<IFTypePalette> palette;
  com::ComPtr<IFTypeDescRecord> record;
  if (FAILED(collection->QueryInterface(IID_IFTypePalette, reinterpret_cast<void**>(palette.GetAddressOf()))) ||
      FAILED(palette->FindType(name.c_str(), record.GetAddressOf())) || !record)
    return S_FALSE;
  DWORD id = 0;
  if (FAILED(owner->DescToId(1, &id, record.Get(), 0))) return S_FALSE;
  return property->StoreValue(stack, reinterpret_cast<OvValue>(&id), element, number);
}

namespace {

// The Any type's value object: the stored type id as its "Type = name" line.
class FAnyTypeInst final : public FSimpleInst {
 public:
  FAnyTypeInst(FAnyType* type, OvStack* stack, OvStackItem* item) : FSimpleInst(type, stack, item), any_(type) {}
  HRESULT SaveAsText(IStream* stream) override {
    if (!stream) return E_INVALIDARG;
    OvValue value = 0;
    bool fetched = false;
    if (FAILED(FetchValue(&value, &fetched)) || !value) return S_OK;
    HRESULT hr = S_OK;
    if (fetched && HoldsRecord(&item_)) {
      // Through a Virtual property the value is its type's record; through any other it is the
      // stored 4-byte id (a document may make any property's type an Any type).
      IFTypeDescRecord* record = *reinterpret_cast<IFTypeDescRecord**>(value);
      if (record && record->GetName())
        hr = ovobj::ovWriteLine(stream, (std::string("Type = ") + record->GetName() + "\n").c_str());
    } else {
      DWORD id = 0;
      std::memcpy(&id, reinterpret_cast<const void*>(value), 4);
      hr = any_->SaveValueText(Stack(), item_.object, id, stream);
    }
    GiveBackValue(value, fetched);
    return hr;
  }
  HRESULT LoadAsText(IStream* stream) override {
    return any_->LoadValueText(Stack(), item_.object, item_.element, item_.valueNo, stream);
  }

 private:
  FAnyType* any_;
};

// The OLE object's value object: an instance whose text is its file name.
class FOleObjectInst final : public FInstance {
 public:
  using FInstance::FInstance;
  HRESULT SaveAsText(IStream* stream) override {
    com::Variant name;
    const HRESULT hr = GetPropertyByName("Filename", name.Get());
    if (FAILED(hr)) return hr;
    std::string text;
    if (name.Type() == VT_BSTR) {
      text = Utf8Of(name->bstrVal);
    } else if (!NameText(&text)) {
      // The name's type may be a document's own kind (a File type the text redefined): its value
      // goes as the text a put of the name takes back, the type's own text of it (an enumeration's
      // element name, not its number) where the type has one.
      com::Variant asText;
      if (SUCCEEDED(VariantChangeType(asText.Get(), name.Get(), 0, VT_BSTR)) && asText.Type() == VT_BSTR)
        text = Utf8Of(asText->bstrVal);
    }
    return SaveOleObjectText(stream, text);
  }
  HRESULT LoadAsText(IStream* stream) override {
    std::string text;
    const HRESULT hr = LoadOleObjectText(stream, &text);
    if (FAILED(hr)) return hr;
    com::Variant name(text);
    // A text the name's type does not take (a File type of another kind) keeps the value, as a value
    // line that does not convert does.
    if (FAILED(SetPropertyByName("Filename", *name.Get())))
      ReportMessage(GetType(), "Invalid string \"%s\" for property %s\n", text.c_str(), "Filename");
    return S_OK;
  }

 private:
  // The Filename value as its type writes it.
  bool NameText(std::string* text) {
    PropertyFolder* folder = Folder();
    const INT index = folder ? folder->FindByName("Filename") : -1;
    IFPropertyDesc* property = index >= 0 ? folder->GetAt(index) : nullptr;
    IFType* type = property ? property->GetType() : nullptr;
    if (!type) return false;
    FullPath path(this);
    if (!path.ok()) return false;
    OvValue value = 0;
    if (FAILED(property->GetValue(path.stack(), &value, -1, 0))) return false;
    OvStackItem item{property, value, -1, 0, 0};
    const HRESULT hr = value ? type->ValueToString(path.stack(), &item, text, 0) : E_FAIL;
    property->ReleaseValue(path.stack(), value);
    return SUCCEEDED(hr);
  }
};

}  // namespace

HRESULT FAnyType::GetInstanceObject(OvStack* stack, OvStackItem* item, REFIID iid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (!item) return E_FAIL;
  auto* instance = new FAnyTypeInst(this, stack, item);
  const HRESULT hr = instance->QueryInterface(iid, out);
  instance->Release();
  return hr;
}

HRESULT FOleObjectType::GetInstanceObject(OvStack* stack, OvStackItem* item, REFIID iid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (!item) return E_INVALIDARG;
  com::ComPtr<FInstance> instance(new (std::nothrow) FOleObjectInst(this, item->data));
  if (!instance) return E_OUTOFMEMORY;
  const HRESULT hr = instance->QueryInterface(iid, out);
  if (FAILED(hr)) return hr;
  instance->SetParentItem(stack, item);
  return S_OK;
}

// ---- Variant -------------------------------------------------------------------------------------------

HRESULT FVariantType::Init() {
  dependents_ = std::make_unique<DerivedTypeList>(this);
  adviseHolder_ = std::make_unique<FAdviseHolder>(this);
  return S_OK;
}

HRESULT FVariantType::GetVarType(VARTYPE* out) {
  if (!out) return E_POINTER;
  *out = VT_VARIANT;
  return S_OK;
}

HRESULT FVariantType::GetReserved(DWORD* out) {
  if (!out) return E_POINTER;
  *out = 0;
  return S_OK;
}

HRESULT FVariantType::GetClassID(CLSID* out) {
  return Clsid(out, kClsidVariant);
}

HRESULT FVariantType::EditInstance(OvStack* stack, OvStackItem* item, OvWindow parent, DWORD_PTR a, DWORD mode,
                                   DWORD_PTR b, DWORD_PTR* out) {
  if (mode & kEditInPlace) return GetViewServices().ovInPlaceEditValue(stack, item, parent, a, mode, b, out);
  return GetViewServices().ovEditProperty(stack, item);
}

VARIANT* FVariantType::VariantOf(OvStack* stack, OvStackItem* item) {
  if (!item || !item->data) return nullptr;
  if (stack) ovobj::ovSetItemDocId(stack, item);
  return reinterpret_cast<VARIANT*>(ValueBlockOf(item->docId, item->data));
}

HRESULT FVariantType::StringToValue(OvStack* stack, OvStackItem* item, const char* text, BOOL newBlock, DWORD flag) {
  if (!item || !text) return E_INVALIDARG;
  if (stack) ovobj::ovSetItemDocId(stack, item);
  if (newBlock) {
    const HRESULT hr = NewValue(stack, item);
    if (FAILED(hr)) return hr;
  }
  void* block = ValueBlockOf(item->docId, item->data);
  if (!block) return E_FAIL;
  StringToBlock(stack, item, block, text, flag);
  return S_OK;
}

HRESULT FVariantType::ValueToString(OvStack* stack, OvStackItem* item, std::string* text, DWORD flag) {
  if (!text) return E_INVALIDARG;
  text->clear();
  VARIANT* value = VariantOf(stack, item);
  if (!value) return E_FAIL;
  BlockToString(stack, item, value, text, flag);
  return S_OK;
}

void* FVariantType::NewValueBlock(OvStack*, OvStackItem*) {
  auto* value = new VARIANT;
  VariantInit(value);
  return value;
}

void FVariantType::FreeValueBlock(OvStack*, OvStackItem*, void* block, DWORD) {
  if (!block) return;
  VariantClear(static_cast<VARIANT*>(block));
  delete static_cast<VARIANT*>(block);
}

HRESULT FVariantType::CopyValue(OvStack* source, OvStackItem* sourceItem, OvStack* target, OvStackItem* targetItem,
                                BOOL newBlock) {
  if (!sourceItem || !targetItem) return E_INVALIDARG;
  const VARIANT* from = VariantOf(source, sourceItem);
  if (!from) return E_FAIL;
  com::Variant copy;
  HRESULT hr = VariantCopy(copy.Get(), from);
  if (FAILED(hr)) return hr;
  if (target) ovobj::ovSetItemDocId(target, targetItem);
  VARIANT* to = nullptr;
  if (newBlock) {
    FInstancePalette* palette = InstancePaletteFor(targetItem->docId);
    if (palette && FAILED(palette->RoomForValue())) return E_FAIL;
    to = palette ? static_cast<VARIANT*>(NewValueBlock(target, targetItem)) : nullptr;
    if (!to) return E_FAIL;
    targetItem->data = palette->AddValue(reinterpret_cast<BYTE*>(to));
  } else {
    to = VariantOf(target, targetItem);
    if (!to) return E_FAIL;
    hr = VariantClear(to);
    if (FAILED(hr)) return hr;
  }
  copy.Detach(to);
  return S_OK;
}

// The interface answers nothing here: a failed copy leaves the target as it was (CopyValue reports it).
void FVariantType::CopyValueBlock(OvStack*, OvStackItem*, void* sourceBlock, OvStack*, OvStackItem*, void* targetBlock,
                                  BOOL) {
  if (sourceBlock && targetBlock)
    (void)VariantCopy(static_cast<VARIANT*>(targetBlock), static_cast<VARIANT*>(sourceBlock));
}

void FVariantType::BlockToString(OvStack*, OvStackItem*, void* block, std::string* text, DWORD) {
  if (!text) return;
  text->clear();
  const auto* value = static_cast<const VARIANT*>(block);
  if (!value) return;
  if (value->vt == VT_BSTR) {
    *text = Utf8Of(value->bstrVal);
    return;
  }
  if (value->vt == (VT_BSTR | VT_BYREF) && value->pbstrVal) {
    *text = Utf8Of(*value->pbstrVal);
    return;
  }
  VARIANT converted;
  VariantInit(&converted);
  if (SUCCEEDED(VariantChangeType(&converted, value, 0, VT_BSTR))) *text = Utf8Of(converted.bstrVal);
  VariantClear(&converted);
}

void FVariantType::StringToBlock(OvStack*, OvStackItem*, void* block, const char* text, DWORD) {
  if (!block) return;
  VariantClear(static_cast<VARIANT*>(block));
  com::Variant(text ? text : "").Detach(static_cast<VARIANT*>(block));
}

HRESULT FVariantType::InvokeGetImpl(OvStack* stack, OvStackItem* item, DISPID, LCID, WORD, DISPPARAMS*, VARIANT* result,
                                    EXCEPINFO*) {
  VARIANT* value = VariantOf(stack, item);
  if (!value || !result) return E_FAIL;
  return VariantCopy(result, value);
}

HRESULT FVariantType::InvokePutImpl(OvStack* stack, OvStackItem* item, DISPID, LCID, WORD, DISPPARAMS* params, VARIANT*,
                                    EXCEPINFO*, UINT*, DWORD) {
  if (!params || params->cArgs < 1 || !params->rgvarg) return E_INVALIDARG;
  VARIANT* value = VariantOf(stack, item);
  if (!value) return E_FAIL;
  return VariantCopy(value, &params->rgvarg[0]);
}

// ---- Resources ------------------------------------------------------------------------------------------

namespace {

// The resource library list of the document that declares the item's property: from the declaring
// type up its roots while they belong to the same document, to the outermost one.
com::ComPtr<IFResourceDlls> ResourceListOf(OvStackItem* item) {
  if (!item || !item->object) return {};
  IFType* type = item->object->GetOwner();
  if (!type) return {};
  DWORD docId = 0;
  if (FAILED(type->GetDocId(&docId))) return {};
  for (IFType* root = type->GetRoot(); root && root != type; root = type->GetRoot()) {
    DWORD rootId = 0;
    if (FAILED(root->GetDocId(&rootId)) || rootId != docId) break;
    type = root;
  }
  com::ComPtr<IFResourceDlls> list;
  if (FAILED(type->QueryInterface(IID_IFResourceDlls, reinterpret_cast<void**>(list.GetAddressOf())))) return {};
  return list;
}

// The resource kinds' get: the value fetched when `fetch` asks, the kind's own get, and its answer
// (the base type's get answers S_OK whatever its own part found).
template <class Kind>
HRESULT ResourceGet(Kind* type, OvStack* stack, OvStackItem* item, DISPID fetch, LCID lcid, WORD flags,
                    DISPPARAMS* params, VARIANT* result, EXCEPINFO* excepInfo) {
  OvStackItem local = item ? *item : OvStackItem{nullptr, 0, -1, 0, 0};
  bool fetched = false;
  if (fetch && item && item->object &&
      SUCCEEDED(item->object->GetValue(stack, &local.data, item->element, item->valueNo)))
    fetched = true;
  const HRESULT hr = type->InvokeGetImpl(stack, &local, 0, lcid, flags, params, result, excepInfo);
  if (fetched) item->object->ReleaseValue(stack, local.data);
  return hr;
}

DWORD ResourceValue(const OvStackItem* item) {
  DWORD value = 0;
  std::memcpy(&value, reinterpret_cast<const void*>(item->data), sizeof value);
  return value;
}

}  // namespace

HRESULT FResourceStringType::GetClassID(CLSID* out) {
  return Clsid(out, kClsidResourceString);
}

HRESULT FResourceStringType::StringToValue(OvStack* stack, OvStackItem* item, const char* text, BOOL newBlock,
                                           DWORD flag) {
  return flag ? FIntType::StringToValue(stack, item, text, newBlock, flag) : E_FAIL;
}

HRESULT FResourceStringType::ValueToString(OvStack* stack, OvStackItem* item, std::string* text, DWORD flag) {
  if (!text) return E_INVALIDARG;
  text->clear();
  if (!item || !item->data) return E_FAIL;
  if (flag) return FIntType::ValueToString(stack, item, text, flag);
  const com::ComPtr<IFResourceDlls> list = ResourceListOf(item);
  if (!list) return E_FAIL;
  const DWORD value = ResourceValue(item);
  char buffer[1024] = {};
  const HRESULT hr = list->LoadString(value >> 16, value & 0xFFFF, buffer, sizeof buffer);
  *text = buffer;
  return hr;
}

HRESULT FResourceStringType::InvokeGet(OvStack* stack, OvStackItem* item, DISPID id, LCID lcid, WORD flags,
                                       DISPPARAMS* params, VARIANT* result, EXCEPINFO* excepInfo, UINT*) {
  return ResourceGet(this, stack, item, id, lcid, flags, params, result, excepInfo);
}

HRESULT FResourceStringType::InvokeGetImpl(OvStack* stack, OvStackItem* item, DISPID, LCID, WORD, DISPPARAMS*,
                                           VARIANT* result, EXCEPINFO*) {
  if (!result) return E_FAIL;
  std::string text;
  const HRESULT hr = ValueToString(stack, item, &text, 0);
  VariantClear(result);
  com::Variant(text).Detach(result);
  return hr;
}

HRESULT FResourceStringType::InvokePutImpl(OvStack*, OvStackItem*, DISPID, LCID, WORD, DISPPARAMS*, VARIANT*,
                                           EXCEPINFO*, UINT*, DWORD) {
  return E_FAIL;
}

HRESULT FResourceStringType::GetVarType(VARTYPE* out) {
  if (!out) return E_POINTER;
  *out = VT_BSTR;
  return S_OK;
}

HRESULT FResourceStringType::EditInstance(OvStack* stack, OvStackItem* item, OvWindow, DWORD_PTR, DWORD, DWORD_PTR,
                                          DWORD_PTR* out) {
  const DWORD_PTR result = GetViewServices().ovEditResourceId(stack, item);
  if (out) *out = result;
  return S_OK;
}

HRESULT FResourceStringType::GetInstanceObject(OvStack* stack, OvStackItem* item, REFIID iid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (!item || !item->object) return E_FAIL;
  auto* instance = new FResourceInst(this, stack, item);
  const HRESULT hr = instance->QueryInterface(iid, out);
  instance->Release();
  return hr;
}

HRESULT FResourcePictureType::GetClassID(CLSID* out) {
  return Clsid(out, kClsidResourcePicture);
}

// A picture's text is its id's integer text with or without the flag, so what a type's default value
// line holds reads back.
HRESULT FResourcePictureType::StringToValue(OvStack* stack, OvStackItem* item, const char* text, BOOL newBlock,
                                            DWORD flag) {
  return FIntType::StringToValue(stack, item, text, newBlock, flag);
}

HRESULT FResourcePictureType::InvokeGet(OvStack* stack, OvStackItem* item, DISPID id, LCID lcid, WORD flags,
                                        DISPPARAMS* params, VARIANT* result, EXCEPINFO* excepInfo, UINT*) {
  return ResourceGet(this, stack, item, id, lcid, flags, params, result, excepInfo);
}

HRESULT FResourcePictureType::InvokeGetImpl(OvStack*, OvStackItem* item, DISPID, LCID, WORD, DISPPARAMS*,
                                            VARIANT* result, EXCEPINFO*) {
  if (!result || !item || !item->data) return E_FAIL;
  const com::ComPtr<IFResourceDlls> list = ResourceListOf(item);
  if (!list) return E_FAIL;
  const DWORD value = ResourceValue(item);
  void* bitmap = nullptr;
  // The resource id goes as an integer resource name, as MAKEINTRESOURCE makes it.
  const char* name = reinterpret_cast<const char*>(static_cast<std::uintptr_t>(value & 0xFFFF));
  (void)list->LoadImage(value >> 16, name, 2, &bitmap);  // S_OK also when nothing was found
  if (!bitmap) return E_FAIL;
  com::ComPtr<IDispatch> picture;
  const HRESULT hr = pe::CreatePicture(bitmap, true, picture.GetAddressOf());
  if (FAILED(hr)) {
    pe::DeleteImage(bitmap);
    return hr;
  }
  VariantClear(result);
  result->vt = VT_DISPATCH;
  result->pdispVal = picture.Detach();
  return hr;
}

HRESULT FResourcePictureType::GetVarType(VARTYPE* out) {
  if (!out) return E_POINTER;
  *out = VT_DISPATCH;
  return S_OK;
}

HRESULT FResourcePictureType::EditInstance(OvStack* stack, OvStackItem* item, OvWindow, DWORD_PTR, DWORD, DWORD_PTR,
                                           DWORD_PTR* out) {
  const DWORD_PTR result = GetViewServices().ovEditResourceId(stack, item);
  if (out) *out = result;
  return S_OK;
}

std::string ResourceIdLine(DWORD id) {
  char line[32];
  std::snprintf(line, sizeof line, "ResourceId = 0x%x\n", static_cast<unsigned>(id));
  return line;
}

DWORD ParseResourceIdLine(const std::string& line) {
  constexpr std::string_view kHead = "ResourceId = 0x";
  if (line.rfind(kHead, 0) != 0) return 0;
  DWORD id = 0;
  std::size_t i = kHead.size();
  for (int digits = 0; i < line.size() && digits < 8; ++i, ++digits) {
    const char c = line[i];
    const int v = c >= '0' && c <= '9' ? c - '0' : (c | 0x20) >= 'a' && (c | 0x20) <= 'f' ? (c | 0x20) - 'a' + 10 : -1;
    if (v < 0) break;
    id = id * 16 + static_cast<DWORD>(v);
  }
  return id;
}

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
  VariantClear(result);
  result->vt = VT_DISPATCH;
  result->pdispVal = object;
  return S_OK;
}

HRESULT FParamObjectType::CreateOwnPalette() {
  if (ownPalette_) return S_OK;
  return CreateTypePalette(this, &ownPalette_, 0);
}

FObjectType* FParamObjectType::NewDerivedObject(DWORD) {
  return new (std::nothrow) FParamObjectType(this);
}

// ---- OLE object ---------------------------------------------------------------------------------------------

struct FOleObjectType::FileFace final : IFOleObject {
  FOleObjectType* self;
  explicit FileFace(FOleObjectType* s) : self(s) {}
  HRESULT QueryInterface(REFIID iid, void** out) override { return self->QueryInterface(iid, out); }
  ULONG AddRef() override { return self->AddRef(); }
  ULONG Release() override { return self->Release(); }
  HRESULT Unused1() override { return E_FAIL; }
  HRESULT Unused2() override { return E_FAIL; }
  HRESULT GetFileName(OvStack* stack, DWORD_PTR a, DWORD_PTR b, std::string* out) override {
    return self->GetFileName(stack, a, b, out);
  }
};

FOleObjectType::FOleObjectType(IFType* root)
    : FParamObjectType(root, OvTypeFlags::OLE), fileFace_(std::make_unique<FileFace>(this)) {}

FOleObjectType::~FOleObjectType() = default;

HRESULT FOleObjectType::QueryFace(REFIID iid, void** out) {
  if (IsEqualIID(iid, IID_IFOleObject)) {
    AddRef();
    *out = static_cast<IFOleObject*>(fileFace_.get());
    return S_OK;
  }
  return FParamObjectType::QueryFace(iid, out);
}

HRESULT FOleObjectType::GetFileName(OvStack* stack, DWORD_PTR, DWORD_PTR, std::string* out) {
  if (!out) return E_POINTER;
  out->clear();
  com::ComPtr<IFPropertyDesc> property;
  if (FAILED(FindProperty(property.GetAddressOf(), "Filename")) || !property) return S_OK;
  OvValue value = 0;
  if (SUCCEEDED(property->GetValue(stack, &value, -1, 0))) {
    OvStackItem item{property.Get(), value, -1, 0, 0};
    if (IFType* type = property->GetType()) type->ValueToString(stack, &item, out, 0);
    property->ReleaseValue(stack, value);
  }
  return S_OK;
}

HRESULT FOleObjectType::GetClassID(CLSID* out) {
  return Clsid(out, kClsidOleObject);
}

HRESULT FOleObjectType::DeriveType(const char*, DWORD, IFTypePalette*, IFType** out) {
  if (out) *out = nullptr;
  return E_NOTIMPL;
}

HRESULT FOleObjectType::InitDefaultValue(IStorage* storage) {
  HRESULT hr = FParamObjectType::InitDefaultValue(storage);
  if (FAILED(hr)) return hr;
  SetRawFlags(flags_ & ~OvTypeFlags::System);
  // The file name is a File when the document has that kind, else a String.
  com::ComPtr<IUnknown> collection;
  com::ComPtr<IFTypePalette> palette;
  com::ComPtr<IFTypeDescRecord> file;
  if (SUCCEEDED(GetCollection(1, collection.GetAddressOf(), 0, 1)) && collection &&
      SUCCEEDED(collection->QueryInterface(IID_IFTypePalette, reinterpret_cast<void**>(palette.GetAddressOf()))))
    palette->FindType("File", file.GetAddressOf());
  constexpr DWORD kPublicSystem = OvPropFlags::Public | OvPropFlags::System;
  AddSystemProperty(nullptr, "Filename", file ? "File" : "String", kPublicSystem, nullptr);
  AddSystemProperty(nullptr, "Object", "OleType", kPublicSystem, nullptr);
  SetRawFlags(flags_ | OvTypeFlags::System | OvTypeFlags::Locked);
  return S_OK;
}

HRESULT FOleObjectType::InvokePutImpl(OvStack*, OvStackItem*, DISPID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*,
                                      UINT*, DWORD) {
  return E_FAIL;
}

HRESULT FOleObjectType::LoadPropertyDescs(IStream* stream) {
  const HRESULT hr = FParamObjectType::LoadPropertyDescs(stream);
  SetRawFlags(flags_ | OvTypeFlags::Object);
  return hr;
}

FObjectType* FOleObjectType::NewDerivedObject(DWORD) {
  return nullptr;
}

HRESULT SaveOleObjectText(IStream* stream, const std::string& fileName) {
  if (!stream) return E_INVALIDARG;
  if (fileName.find_first_of("\r\n") != std::string::npos) return E_INVALIDARG;
  return ovobj::ovWriteLine(stream, ("Filename = " + fileName + "\n").c_str());
}

HRESULT LoadOleObjectText(IStream* stream, std::string* fileName) {
  if (!stream || !fileName) return E_INVALIDARG;
  std::string line;
  ovobj::ovReadLineNoBlanks(stream, &line);
  if (strncasecmp(line.c_str(), "ProgId", 6) == 0) {
    ovobj::ovReadLineNoBlanks(stream, &line);
    ovobj::ovReadLineNoBlanks(stream, &line);
  }
  // The name runs to the end of the line, blanks and all, after the blank that follows "=". An
  // empty name's line may have lost that blank to an editor that strips trailing blanks.
  constexpr std::string_view kHead = "Filename =";
  if (line.rfind(kHead, 0) != 0) return E_FAIL;
  if (line.size() == kHead.size()) {
    fileName->clear();
    return S_OK;
  }
  if (line[kHead.size()] != ' ') return E_FAIL;
  *fileName = line.substr(kHead.size() + 1);
  return S_OK;
}

// ---- OLE value -------------------------------------------------------------------------------------------

struct FOleInst::ClientSite final : IOleClientSite {
  FOleInst* self;
  explicit ClientSite(FOleInst* s) : self(s) {}
  HRESULT QueryInterface(REFIID iid, void** out) override { return self->QueryInterface(iid, out); }
  ULONG AddRef() override { return self->AddRef(); }
  ULONG Release() override { return self->Release(); }
  HRESULT SaveObject() override { return self->SaveObject(); }
  HRESULT GetMoniker(DWORD, DWORD, IMoniker** out) override {
    if (out) *out = nullptr;
    return E_FAIL;
  }
  HRESULT GetContainer(IOleContainer** out) override {
    if (out) *out = nullptr;
    return E_NOINTERFACE;
  }
  HRESULT ShowObject() override { return E_NOTIMPL; }
  HRESULT OnShowWindow(BOOL show) override { return self->OnShowWindow(show); }
  HRESULT RequestNewObjectLayout() override { return E_NOTIMPL; }
};

FOleInst::FOleInst(FOleType* type) : FInstance(type, 0), site_(std::make_unique<ClientSite>(this)), ole_(type) {}

FOleInst::~FOleInst() {
  oleStorage_.Reset();
  oleSecond_.Reset();
  oleObject_.Reset();
}

HRESULT FOleInst::QueryInterface(REFIID iid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (IsEqualIID(iid, IID_IOleClientSite)) {
    AddRef();
    *out = static_cast<IOleClientSite*>(site_.get());
    return S_OK;
  }
  return FInstance::QueryInterface(iid, out);
}

void FOleInst::Hold(IUnknown* object, IUnknown* second, IStorage* storage) {
  oleObject_ = com::ComPtr<IUnknown>(object);
  oleSecond_ = com::ComPtr<IUnknown>(second);
  oleStorage_ = com::ComPtr<IStorage>(storage);
}

HRESULT FOleInst::Load(OvStack* stack, OvStackItem* item, REFIID iid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (!oleObject_ && stack) SetParentItem(stack, item);
  return ole_->OpenDocument(FOleType::FileNameOf(stack), iid, out);
}

HRESULT FOleInst::Edit(OvStack* stack, OvStackItem* item, OvWindow parent, const com::OleRect* rect) {
  com::ComPtr<IOleObject> object;
  HRESULT hr = Load(stack, item, IID_IOleObject, reinterpret_cast<void**>(object.GetAddressOf()));
  if (SUCCEEDED(hr) && object)
    hr = object->DoVerb(OLEIVERB_SHOW, nullptr, static_cast<IOleClientSite*>(site_.get()), -1, parent, rect);
  else if (SUCCEEDED(hr))
    hr = E_NOINTERFACE;
  object.Reset();
  CloseObject();
  return hr;
}

HRESULT FOleInst::SaveObject() {
  if (!oleObject_) return S_FALSE;
  com::ComPtr<IPersistStorage> persist;
  if (FAILED(oleObject_->QueryInterface(IID_IPersistStorage, reinterpret_cast<void**>(persist.GetAddressOf()))) ||
      !persist)
    return S_OK;
  if (persist->IsDirty() != S_OK) return S_OK;
  HRESULT hr = OleSave(persist.Get(), oleStorage_.Get(), TRUE);
  if (SUCCEEDED(hr)) hr = persist->SaveCompleted(nullptr);
  return hr;
}

HRESULT FOleInst::CloseObject() {
  if (oleObject_) {
    com::ComPtr<IOleObject> object;
    if (SUCCEEDED(oleObject_->QueryInterface(IID_IOleObject, reinterpret_cast<void**>(object.GetAddressOf()))) &&
        object)
      object->Close(OLECLOSE_NOSAVE);
  }
  oleObject_.Reset();
  oleSecond_.Reset();
  oleStorage_.Reset();
  if (ownStack_.root) ovobj::ovClearStack(&ownStack_);
  if (parent_) {
    parent_->Release();
    parent_ = nullptr;
  }
  return S_OK;
}

HRESULT FOleInst::OnShowWindow(BOOL show) {
  shown_ = show;
  if (!show) CloseObject();
  return S_OK;
}

// ---- OLE ---------------------------------------------------------------------------------------------------

HRESULT FOleType::Init() {
  dependents_ = std::make_unique<DerivedTypeList>(this);
  adviseHolder_ = std::make_unique<FAdviseHolder>(this);
  return S_OK;
}

HRESULT FOleType::GetClassID(CLSID* out) {
  return Clsid(out, kClsidOle);
}

void* FOleType::NewValueBlock(OvStack*, OvStackItem*) {
  auto* block = new (std::nothrow) FOleInst(this);
  if (block) block->AddRef();
  return static_cast<IFInstance*>(block);
}

void FOleType::FreeValueBlock(OvStack*, OvStackItem*, void* block, DWORD) {
  auto* value = dynamic_cast<FOleInst*>(static_cast<IFInstance*>(block));
  if (!value) return;
  value->CloseObject();
  value->Release();
}

void FOleType::SaveValueBlock(IStream*, void* block) {
  // The block's writer answers nothing; the object's own storage keeps what it last saved.
  if (auto* value = dynamic_cast<FOleInst*>(static_cast<IFInstance*>(block))) static_cast<void>(value->SaveObject());
}

FOleInst* FOleType::BlockOf(OvStack* stack, OvStackItem* item) {
  if (!item || !item->data) return nullptr;
  if (stack) ovobj::ovSetItemDocId(stack, item);
  void* block = ValueBlockOf(item->docId, item->data);
  return block ? dynamic_cast<FOleInst*>(static_cast<IFInstance*>(block)) : nullptr;
}

HRESULT FOleType::ResolvePath(OvStack*, const char*, const char** end, DWORD) {
  if (end) *end = nullptr;
  return E_NOTIMPL;
}

HRESULT FOleType::OpenDocument(const std::string& fileName, REFIID iid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (fileName.empty()) return E_FAIL;
  return ovobj::ovOpenRoot(fileName.c_str(), iid, out);
}

std::string FOleType::FileNameOf(OvStack* stack) {
  std::string fileName;
  OvStackItem* top = stack && stack->count ? &stack->items[stack->count - 1] : nullptr;
  IFType* owner = top && top->object ? top->object->GetType() : nullptr;
  com::ComPtr<IFOleObject> file;
  if (!owner || FAILED(owner->QueryInterface(IID_IFOleObject, reinterpret_cast<void**>(file.GetAddressOf()))) || !file)
    return fileName;
  if (FAILED(file->GetFileName(stack, 0, 0, &fileName))) fileName.clear();
  return fileName;
}

HRESULT FOleType::GetInstanceObject(OvStack* stack, OvStackItem* item, REFIID iid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  FOleInst* block = BlockOf(stack, item);
  if (!block) return E_FAIL;
  // A value whose file is not named or does not open has no object: S_OK, and none for the caller.
  static_cast<void>(block->Load(stack, item, iid, out));
  block->CloseObject();
  return S_OK;
}

HRESULT FOleType::InvokeGetImpl(OvStack* stack, OvStackItem* item, DISPID, LCID, WORD, DISPPARAMS*, VARIANT* result,
                                EXCEPINFO*) {
  if (!result) return S_OK;
  IDispatch* object = nullptr;
  GetInstanceObject(stack, item, IID_IDispatch, reinterpret_cast<void**>(&object));
  VariantClear(result);
  result->vt = VT_DISPATCH;
  result->pdispVal = object;
  return S_OK;
}

HRESULT FOleType::InvokePutImpl(OvStack* stack, OvStackItem* item, DISPID, LCID, WORD, DISPPARAMS* params, VARIANT*,
                                EXCEPINFO*, UINT*, DWORD) {
  if (!params || params->cArgs < 1 || !params->rgvarg) return E_FAIL;
  const VARIANT& argument = params->rgvarg[0];
  if (argument.vt != VT_DISPATCH || !argument.pdispVal) return E_FAIL;
  com::ComPtr<IFInstance> instance;
  const HRESULT hr =
      argument.pdispVal->QueryInterface(IID_IFInstance, reinterpret_cast<void**>(instance.GetAddressOf()));
  if (FAILED(hr)) return hr;
  auto* source = dynamic_cast<FOleInst*>(instance.Get());
  FOleInst* target = BlockOf(stack, item);
  if (!source || !target) return E_FAIL;
  if (source != target) target->Hold(source->Object(), source->Second(), source->Storage());
  return S_OK;
}

HRESULT FOleType::EditInstance(OvStack* stack, OvStackItem* item, OvWindow parent, DWORD_PTR rect, DWORD, DWORD_PTR,
                               DWORD_PTR* out) {
  if (out) *out = 0;
  FOleInst* block = BlockOf(stack, item);
  const HRESULT hr = block ? block->Edit(stack, item, parent, reinterpret_cast<const com::OleRect*>(rect)) : E_FAIL;
  if (FAILED(hr)) ReportText(this, "Could not load OLE Object file\n");
  return hr;
}

}  // namespace qm::objdb::engine

namespace qm::objdb::engine {

FTypeBase* NewBuiltInType(int kind, IFType* root) {
  FTypeBase* type = nullptr;
  switch (kind) {
    case 1:
      type = new FIntType(root);
      break;
    case 2:
      type = new FFloatType(root);
      break;
    case 3:
      type = new FDoubleType(root);
      break;
    case 4:
      type = new FStringType(root);
      break;
    case 5:
      type = new FPlainSystemType(root);
      break;
    case 6:
      type = new FObjectType(root, 0);
      break;
    case 8:
      type = new FVariantType(root);
      break;
    case 14:
      type = new FArrayType(root);
      break;
    case 15:
      type = new FNamedCollectionType(root);
      break;
    case 18:
      type = new FPPPType(root, GUID{});
      break;
    case 19:
      type = new FPathType(root);
      break;
    case 20:
      type = new FBoolType(root);
      break;
    case 22:
      type = new FParamObjectType(root);
      break;
    case 23:
      type = new FAnyType(root);
      break;
    case 26:
      type = new FLongStringType(root);
      break;
    case 27:
      type = new FDateTimeType(root);
      break;
    case 28:
      type = new FCurrencyType(root);
      break;
    case 33:
      type = new FResourceStringType(root);
      break;
    case 34:
      type = new FResourcePictureType(root);
      break;
    case 35:
      type = new FOleType(root);
      break;
    case 36:
      type = new FOleObjectType(root);
      break;
    case 43:
      type = new FRecordSetType(root);
      break;
    case 44:
      type = new FDatabaseType(root);
      break;
    case 37:
      type = new FFileType(root);
      break;
    case 38:
      type = new FStaticEnumType(root);
      break;
    case 41:
      type = new FFlagsEnumType(root);
      break;
    case 40:
      type = new FArrayMemberType(root);
      break;
    case 42:
      type = new FRecordSetMemberType(root);
      break;
    case 29:
      type = new FCFunctionType(root);
      break;
    case 30:
      type = new FVBScriptType(root);
      break;
    case 31:
      type = new FJavaScriptType(root);
      break;
    case 39:
      type = new FScriptType(root);
      break;
    default:
      return nullptr;
  }
  type->AddRef();
  return type;
}

}  // namespace qm::objdb::engine
