// The Any type (see kinds_more.h): a reference to a type of the same document, its IFProperty face,
// its text and its value object.
#include "objdb/engine/internal/kinds/kinds_more.h"

#include "objdb/engine/internal/kinds/kinds_helpers.h"
#include "objdb/engine/internal/kinds/kinds_inst.h"
#include "objdb/engine/internal/types/advise_holder.h"
#include "objdb/engine/internal/types/derived_types.h"
#include "objdb/engine/internal/types/type_palette.h"
#include "objdb/engine/messages.h"
#include "objdb/engine/view_services.h"
#include "objdb/flags.h"
#include "objdb/helpers/ovobj.h"
#include "objdb/ids.h"
#include "platform/com/core/task_mem.h"

#include <cstring>
#include <string>

namespace qm::objdb::engine {

using kinds_helpers::Clsid;

namespace {

// Keeps a reference to a type of the document as a value and converts it between two forms. The
// stored form is a 4-byte type id, with 0 for no type; the form handed out through the IFProperty
// face is a task-memory block holding a counted IFTypeDescRecord pointer. Reading a property turns
// the id into a record through the property's owner, and writing turns the record back into an id
// before StoreValue. Text goes by type name, either as a bare string or as a "Type = name" line,
// which the value object at the end writes and reads. Code that gets a value must first know which
// form it has, since both arrive as an OvValue.
constexpr CLSID kClsidAny = *com::ParseGuid("{0A2E6C77-BDBD-11CE-B473-CAB837A117FF}");
// Stops the build if the class id and the kind number derived from it ever disagree.
static_assert(OvKindOf(kClsidAny) == 23);

}  // namespace

// ---- Any type -----------------------------------------------------------------------------------------

struct FAnyType::PropertyFace final : IFProperty {
  // Plain pointer without a reference: the type owns this face through propertyFace_, and a
  // counted pointer back would keep both alive forever. Identity and reference counts go to the
  // type, so a client holding the face holds the type.
  FAnyType* self;
  explicit PropertyFace(FAnyType* s) : self(s) {}
  HRESULT QueryInterface(REFIID iid, void** out) override { return self->QueryInterface(iid, out); }
  ULONG AddRef() override { return self->AddRef(); }
  ULONG Release() override { return self->Release(); }
  // Reports the type the property is declared with, not the type its value refers to; the stored
  // value is ignored. The caller gets a borrowed pointer and must not release it.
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
  // Resetting means storing id 0, the form for "no type". SetPropertyValue can't do this, because
  // it refuses a block with a null record.
  HRESULT ResetPropertyValue(OvStack* stack, IFPropertyDesc* property, OvValue, INT element, DWORD number) override {
    if (!property) return E_FAIL;
    DWORD none = 0;
    return property->StoreValue(stack, reinterpret_cast<OvValue>(&none), element, number);
  }
  // Counterpart of GetPropertyValue: gives back the record's reference, if there is one, and then
  // the block. It must only get blocks of that form; a stored 4-byte id would be read here as a
  // pointer.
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

// The face is created at the first request and kept for later ones. The reference is counted on
// the type itself, as the face has no count of its own.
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
  // The item's object decides the form: a property with the Virtual flag means a record block. An
  // object that is itself a type record is excluded, because there the data is the type's own
  // value, an id.
  return item && item->object && (item->object->GetFlags() & OvPropFlags::Virtual) &&
         !dynamic_cast<IFTypeDescRecord*>(item->object);
}

}  // namespace

// The stored form: "unknown" (or nothing) for no type, else the name of a type of the document.
HRESULT FAnyType::StringToValue(OvStack* stack, OvStackItem* item, const char* text, BOOL newBlock, DWORD) {
  // Resolves the name before touching the item, so an unknown name fails and leaves the item's
  // data as it was. For example, "unknown" skips the look-up and writes four zero bytes.
  if (!item || !text) return E_INVALIDARG;
  // A record block holds a pointer; writing a 4-byte id into it would corrupt that pointer.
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
  // A new block comes from the stack's allocator if there is one, else from task memory, and
  // whoever frees it must use the same source. Without newBlock the id overwrites the four bytes
  // item->data already points to.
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
  // Handles both forms. A null record, id 0 and an id that no longer resolves all give "unknown"
  // with S_OK; only a missing item or missing data fails, with the text left empty.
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
  // The item may be null, in which case the editor gets no property. Its answer goes to the caller
  // only through out; the return value is S_OK whatever the answer was.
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
  // Ids are resolved by the property's owner, the same object SetPropertyValue uses to make them;
  // another type's table need not give an id the same meaning.
  IFType* owner = property->GetOwner();
  if (!owner) return E_FAIL;
  com::ComPtr<IUnknown> found;
  // No type yet: a block without a record, so that a reader can still fill it in.
  const HRESULT hr = id ? owner->IdToDesc(1, found.GetAddressOf(), id) : S_OK;
  IFTypeDescRecord* record = nullptr;
  // QueryInterface adds the reference that the block will carry. The caller owns block and
  // reference together and returns both through ReleasePropertyValue.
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
  // The value is a record block as GetPropertyValue makes it, not an id. The record is only read
  // here, so its reference stays with the caller's block.
  IFTypeDescRecord* record = *reinterpret_cast<IFTypeDescRecord**>(value);
  if (!record) return E_FAIL;
  IFType* chosen = record->GetType();
  // An Any type is let past this test so that the next one can refuse it with its own message.
  // Together they keep out each record flagged Virtual and each Any type.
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
  // Only the id is stored, never the record pointer, so the stored value holds no reference to the
  // chosen type.
  return property->StoreValue(stack, reinterpret_cast<OvValue>(&id), element, number);
}

HRESULT FAnyType::SaveValueText(OvStack*, IFPropertyDesc* property, DWORD typeId, IStream* stream) {
  if (!stream) return E_INVALIDARG;
  // Without a property the id is looked up through the root type. No id, or one that names
  // nothing, writes no line and still succeeds; LoadValueText then finds no "Type =" line and
  // leaves the value alone.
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
  // Remembers where the line starts, so that a line that isn't a "Type =" line can be put back for
  // the next reader.
  ULARGE_INTEGER start{};
  stream->Seek(LARGE_INTEGER{0}, STREAM_SEEK_CUR, &start);
  std::string line;
  ovobj::ovReadLineNoBlanks(stream, &line);
  constexpr std::string_view kHead = "Type = ";
  // Tests for a prefix without the trailing blank, while the name is cut after the seven
  // characters of kHead. "Type = Motor" gives "Motor"; a bare "Type =" has six characters, gives
  // an empty name and ends in S_FALSE.
  if (line.rfind("Type =", 0) != 0) {
    stream->Seek(LARGE_INTEGER{static_cast<LONGLONG>(start.QuadPart)}, STREAM_SEEK_SET, nullptr);
    return S_FALSE;
  }
  // The name runs to the end of the line; a name longer than any type name names nothing.
  const std::string name = line.size() > kHead.size() ? line.substr(kHead.size()) : std::string();
  // Names of up to 31 characters are looked up. From here on, a name that can't be resolved
  // returns S_FALSE without storing anything, and the stream stays after the line.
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
    // Both conditions are needed before the value is read as a record pointer; otherwise its first
    // four bytes are taken as an id and SaveValueText finds the name.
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
    // Must come after the line is written, because the record and its name are reached through
    // this value. The fetched flag goes along so that the value is given back the way it was
    // obtained.
    GiveBackValue(value, fetched);
    return hr;
  }
  HRESULT LoadAsText(IStream* stream) override {
    // The item's element and value number go along, so the loaded id is stored in the place this
    // object stands for.
    return any_->LoadValueText(Stack(), item_.object, item_.element, item_.valueNo, stream);
  }

 private:
  FAnyType* any_;
};

}  // namespace

HRESULT FAnyType::GetInstanceObject(OvStack* stack, OvStackItem* item, REFIID iid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (!item) return E_FAIL;
  auto* instance = new FAnyTypeInst(this, stack, item);
  const HRESULT hr = instance->QueryInterface(iid, out);
  // Drops the creator's reference. After a successful QueryInterface the caller's reference keeps
  // the object alive; after a failed one this call destroys it.
  instance->Release();
  return hr;
}

}  // namespace qm::objdb::engine
