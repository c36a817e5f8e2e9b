// The array kinds (see kinds_array.h): the element-type life cycle, value blocks and their
// persistence, path steps and the type's persisted element record. The element descriptor
// (FElementDesc) is kinds_element_desc.cpp.
#include "objdb/engine/internal/kinds/kinds_array.h"

#include "objdb/engine/internal/kinds/kinds_array_stack.h"
#include "objdb/engine/internal/persist/type_persist.h"
#include "objdb/engine/internal/persist/value_text.h"
#include "objdb/engine/internal/types/advise_holder.h"
#include "objdb/engine/internal/types/property_desc.h"
#include "objdb/engine/internal/types/property_folder.h"
#include "objdb/engine/internal/types/type_palette.h"
#include "objdb/engine/internal/kinds/array_inst.h"
#include "objdb/engine/internal/values/instance.h"
#include "objdb/engine/internal/values/instance_palette.h"
#include "objdb/engine/internal/values/value_storage.h"
#include "objdb/engine/messages.h"
#include "objdb/engine/view_services.h"
#include "objdb/flags.h"
#include "objdb/helpers/ovobj.h"
#include "objdb/ids.h"
#include "platform/com/core/task_mem.h"

#include <cctype>
#include <cstring>
#include <new>
#include <strings.h>
#include <vector>

namespace qm::objdb::engine {

using array_stack::AllocFor;
using array_stack::FreeFor;
using array_stack::Top;

namespace {

// Implements array types for the object database: a type whose value is a block of elements kept
// as inline bytes, value numbers or texts, plus a parallel block of names in the named variant.
// Setting the ElementType property reaches OnPropertySet, which has SetUpElementType store the
// record, descriptor and type and then lays the existing blocks out again. Creating, copying,
// saving and loading blocks all rely on the layout chosen by InitLayout, so it must follow each
// change of element type. Path steps such as [2] are resolved against a block and pushed on the
// caller's stack. Until an element type is set, the Unitialized flag holds back values and
// instances.
constexpr CLSID kClsidArray = *com::ParseGuid("{0A2E6C6D-BDBD-11CE-B473-CAB837A117FF}");
constexpr CLSID kClsidNamedCollection = *com::ParseGuid("{0A2E6C6E-BDBD-11CE-B473-CAB837A117FF}");
// The build stops here if either class id no longer maps to its kind number, so the ids above
// cannot be edited on their own.
static_assert(OvKindOf(kClsidArray) == 14 && OvKindOf(kClsidNamedCollection) == 15);

// NotifyOnSet is on ElementType and IsUnique, the two names OnPropertySet acts on; Index1 goes
// without it.
constexpr DWORD kElementTypeFlags = OvPropFlags::NotifyOnSet | OvPropFlags::System;
constexpr DWORD kIndexFlags = OvPropFlags::Parameter | OvPropFlags::System;
constexpr DWORD kIsUniqueFlags = OvPropFlags::NotifyOnSet | OvPropFlags::System | OvPropFlags::LocalStatic;
// Element words of pointer arrays follow the value array in a value block's stream.
constexpr DWORD kNoWord = 0;
// Longest text ParseIndex takes between the brackets, be it a quoted key, digits or a name;
// anything longer makes the step malformed.
constexpr std::size_t kMaxIndexText = 255;

// Tells whether the words of an array are value numbers that mean something when read back from a
// stream. SaveValueBlock and LoadValueBlock must ask the same question, or one would write numbers
// the other drops.
bool IsStoredType(IFType* type) {
  return dynamic_cast<FStoredType*>(AsTypeBase(type)) != nullptr;
}

// The reference lives in keep; the returned pointer is borrowed from it and is good only as long
// as keep is. Null stands for both a null input and an object that is no type record.
IFTypeDescRecord* RecordOf(IUnknown* unknown, com::ComPtr<IFTypeDescRecord>* keep) {
  if (!unknown || FAILED(unknown->QueryInterface(IID_IFTypeDescRecord, reinterpret_cast<void**>(keep->GetAddressOf()))))
    return nullptr;
  return keep->Get();
}

}  // namespace

// ---- FArrayType: life -----------------------------------------------------------------------------

struct FArrayType::ArrayTypeFace final : IFArrayType {
  // Not counted: the type owns this face through a unique_ptr, and a counted pointer back would
  // keep both alive for ever. Reference counts and interface queries go to the type, so a client
  // holding the face holds the type.
  FArrayType* self;
  explicit ArrayTypeFace(FArrayType* s) : self(s) {}
  HRESULT QueryInterface(REFIID iid, void** out) override { return self->QueryInterface(iid, out); }
  ULONG AddRef() override { return self->AddRef(); }
  ULONG Release() override { return self->Release(); }
  IFTypeDescRecord* GetElementTypeRecord() override { return self->GetElementTypeRecord(); }
  HRESULT SetElementTypeRecord(IFTypeDescRecord* record) override { return self->SetElementTypeRecord(record); }
};

// A new array type starts Unitialized whatever flags are passed in; SetUpElementType takes the
// flag off once the element type is known.
FArrayType::FArrayType(IFType* root, DWORD flags)
    : FStoredType(root, flags | kConstructionFlags | OvTypeFlags::Unitialized),
      arrayTypeFace_(std::make_unique<ArrayTypeFace>(this)) {}

// Makes a second type that shares the source's element record, element type and index property,
// each with a reference of its own. The flags come over as they are, so a copy of an initialised
// array counts as initialised at once. Values are not copied here.
FArrayType::FArrayType(FArrayType* source)
    : FStoredType(source->GetRoot(), source->GetFlags()), arrayTypeFace_(std::make_unique<ArrayTypeFace>(this)) {
  editorTable_ = false;
  if (source->elementTypeRecord_) {
    elementTypeRecord_ = source->elementTypeRecord_;
    elementTypeRecord_->AddRef();
  }
  if (source->elementType_) {
    elementType_ = source->elementType_;
    elementType_->AddRef();
  }
  if (source->elementDesc_) {
    // The descriptor is built anew because it is tied to the array type it is made for. Of the
    // source descriptor's flags only Pointer is carried over, since InitLayout depends on it.
    elementDesc_ = new FElementDesc(this, source->elementDesc_->GetValueTypeDesc(),
                                    source->elementDesc_->GetFlags() & OvPropFlags::Pointer);
    elementDesc_->AddRef();
  }
  if (source->indexProperty_) {
    indexProperty_ = source->indexProperty_;
    indexProperty_->AddRef();
  }
  unique_ = source->unique_;
}

// Also covers a type that is destroyed without Close. After a Close the fields are already null,
// so this second pass releases nothing twice.
FArrayType::~FArrayType() {
  ReleaseSystemProperties();
}

HRESULT FArrayType::GetClassID(CLSID* out) {
  if (!out) return E_POINTER;
  *out = kClsidArray;
  return S_OK;
}

HRESULT FArrayType::Init() {
  return FStoredType::Init();
}

// The face is a separate object with no count of its own, so the reference handed out is taken on
// the type; the client's Release through the face gives it back.
HRESULT FArrayType::QueryFace(REFIID iid, void** out) {
  if (IsEqualIID(iid, IID_IFArrayType)) {
    AddRef();
    *out = static_cast<IFArrayType*>(arrayTypeFace_.get());
    return S_OK;
  }
  return FStoredType::QueryFace(iid, out);
}

// Each field is set to null before its object is released, so code that runs during the release
// finds null and not a dying object. The descriptor goes first, with its element block, while the
// element record and element type are still held.
void FArrayType::ReleaseSystemProperties() {
  if (elementDesc_) {
    FElementDesc* desc = std::exchange(elementDesc_, nullptr);
    // The own stack is passed only if it has been set up; a type that goes away early frees its
    // element block without one.
    desc->FreeElementBlock(ownStackReady_ ? &ownStack_ : nullptr);
    desc->Close();
    desc->Release();
  }
  if (indexProperty_) std::exchange(indexProperty_, nullptr)->Release();
  if (isUniqueProperty_) std::exchange(isUniqueProperty_, nullptr)->Release();
  if (elementTypeRecord_) std::exchange(elementTypeRecord_, nullptr)->Release();
  if (elementType_) std::exchange(elementType_, nullptr)->Release();
  if (elementTypeProperty_) std::exchange(elementTypeProperty_, nullptr)->Release();
}

HRESULT FArrayType::Close() {
  // Values go first, while the element type still frees their elements.
  CloseInstancePalettes();
  ReleaseSystemProperties();
  return FStoredType::Close();
}

// An array without an element type has no default, so the caller gets 0 and a failure and the
// stored level is not asked.
HRESULT FArrayType::GetDefaultValue(OvValue* out) {
  if (flags_ & OvTypeFlags::Unitialized) {
    if (out) *out = 0;
    return E_FAIL;
  }
  return FStoredType::GetDefaultValue(out);
}

// Answers from the descriptor and not from elementTypeRecord_, so the result is null for as long
// as a record is held but SetUpElementType has not yet built the descriptor.
IFTypeDescRecord* FArrayType::GetElementTypeRecord() {
  return elementDesc_ ? elementDesc_->GetValueTypeDesc() : nullptr;
}

// True when the elements' bytes lie in the block itself. Otherwise a block holds one word for each
// element, a value number or a text pointer. LoadValueBlock compares stored blocks with this
// answer.
bool FArrayType::InlineElements() const {
  return elementType_ && (elementType_->GetFlags() & OvTypeFlags::Inline);
}

// False means that other was met on this step, either by the stored level or because it is this
// array's own element type.
bool FArrayType::ContainmentStep(IFType* other, std::vector<IFType*>* next) {
  if (!FStoredType::ContainmentStep(other, next)) return false;
  return !(elementType_ && other == elementType_);
}

// A name that is not allowed is refused by answering TRUE, as if it were taken. An allowed name
// still goes to the base for the real check. Case is ignored, so "index1" passes as "Index1".
BOOL FArrayType::IsNameUsed(const char* name) {
  // Only the system properties may be added to an array type: an array value is its elements and
  // has no place for values of other properties.
  static const char* const kAllowed[] = {"ElementType", "Index1", "IsUnique"};
  if (!name) return TRUE;
  bool allowed = false;
  for (const char* each : kAllowed) allowed |= strcasecmp(name, each) == 0;
  if (!allowed) {
    ReportMessage(this, "Property %s cannot be added to an array type\n", name);
    return TRUE;
  }
  return FStoredType::IsNameUsed(name);
}

// Access to a value follows the type alone: the stack, the item and the requested access are not
// looked at.
HRESULT FArrayType::CheckWriteAccess(OvStack*, OvStackItem*, DWORD) {
  return IsTypeWritable(this) ? S_OK : E_FAIL;
}

// ---- Element type -----------------------------------------------------------------------------------

HRESULT FArrayType::InitDefaultValue(IStorage* storage) {
  // The base must succeed first; ElementType is then added if it is missing, because
  // SetElementType fails without that property.
  HRESULT hr = FStoredType::InitDefaultValue(storage);
  if (FAILED(hr)) return hr;
  if (!elementTypeProperty_) {
    AddSystemProperty(&elementTypeProperty_, "ElementType", "AnyType", kElementTypeFlags, nullptr);
    if (!elementTypeProperty_) return E_FAIL;
  }
  if (elementTypeRecord_ && !elementDesc_) {
    // A record held without a descriptor is handled as a first choice: the field is cleared so
    // that OnPropertySet takes its first branch, which does not raise the version. The local
    // pointer keeps the record alive between the release of the field and its return through
    // SetElementType.
    com::ComPtr<IFTypeDescRecord> record(elementTypeRecord_);
    std::exchange(elementTypeRecord_, nullptr)->Release();
    return SetElementType(record.Get());
  }
  return S_OK;
}

// Builds nothing itself: it writes the ElementType property, and the notification of that write
// runs OnPropertySet, which does the work. InitDefaultValue must have added the property before.
// Both the record and its type are tested for Virtual, while OnPropertySet tests the type.
HRESULT FArrayType::SetElementType(IFTypeDescRecord* record) {
  if (!record || !elementTypeProperty_) return E_FAIL;
  IFType* type = record->GetType();
  if ((type && (type->GetFlags() & OvTypeFlags::Virtual)) || (record->GetFlags() & OvTypeFlags::Virtual)) {
    ReportText(this, "Cannot set an array element type to a virtual type\n");
    return E_FAIL;
  }
  OvStack* own = OwnStack();
  if (!own) return E_FAIL;
  // The Any type's value as its property hands it over: the record.
  IFTypeDescRecord* value = record;
  return elementTypeProperty_->SetValue(own, reinterpret_cast<OvValue>(&value), -1, 0, TRUE);
}

// Reacts to values written to the system properties. Calls with a nonzero flag, incomplete records
// and other property names answer S_OK and change nothing. For ElementType there are three cases:
// no record yet, a different record, and the same record with its descriptor still missing.
HRESULT FArrayType::OnPropertySet(DWORD flag, OvValue data) {
  if (flag) return S_OK;
  auto* record = reinterpret_cast<ValueHookRecord*>(data);
  if (!record || !record->property) return S_OK;
  const char* name = record->property->GetName();
  if (!name) return S_OK;
  if (strcasecmp(name, "IsUnique") == 0) {
    DWORD value = 0;
    if (record->value) std::memcpy(&value, reinterpret_cast<const void*>(record->value), sizeof value);
    // A nonzero value turns uniqueness on, while zero leaves unique_ as it is. Either way the
    // property is locked afterwards; ReleaseElementType is what sets unique_ back to false.
    if (value) unique_ = true;
    record->property->SetFlags(record->property->GetFlags() | OvPropFlags::Locked);
    return S_OK;
  }
  if (strcasecmp(name, "ElementType") != 0) return S_OK;
  DWORD id = 0;
  // The property's value arrives as a DWORD id, not as a pointer. An id of zero, or one that leads
  // to no type record, leaves the array as it was and still answers S_OK.
  if (record->value) std::memcpy(&id, reinterpret_cast<const void*>(record->value), sizeof id);
  com::ComPtr<IUnknown> found;
  com::ComPtr<IFTypeDescRecord> chosen;
  if (!id || FAILED(IdToDesc(1, &found, id)) || !engine::RecordOf(found.Get(), &chosen)) return S_OK;
  IFType* type = chosen->GetType();
  if (type && (type->GetFlags() & OvTypeFlags::Virtual)) {
    ReportText(this, "Cannot set an array element type to a virtual type\n");
    return E_FAIL;
  }
  if (!elementTypeRecord_) {
    HRESULT hr = SetUpElementType(chosen.Get(), false);
    // Blocks made under the earlier state carry a stale layout, so they are laid out again after
    // the element type is in place, not before.
    RebuildValueBlocks();
    return hr;
  }
  if (static_cast<IFPropertyDesc*>(chosen.Get()) != static_cast<IFPropertyDesc*>(elementTypeRecord_)) {
    // Read before ReleaseElementType drops the descriptor that holds the flag; otherwise an array
    // of pointers would become a plain one when its element type changes.
    const bool pointer = elementDesc_ && (elementDesc_->GetFlags() & OvPropFlags::Pointer);
    // Order matters: the old elements are freed while the old type is still known, then the
    // version goes up, say from 3 to 4, and then the new type is set up and the emptied blocks
    // take its layout. SaveValueBlock passes that version along with the elements.
    ReleaseElementType();
    DWORD version = 0, old = 0;
    GetVersion(&version);
    SetVersion(version + 1, &old);
    HRESULT hr = SetUpElementType(chosen.Get(), pointer);
    RebuildValueBlocks();
    return hr;
  }
  if (!elementDesc_) {
    HRESULT hr = SetUpElementType(chosen.Get(), false);
    RebuildValueBlocks();
    return hr;
  }
  return S_OK;
}

// Puts record, descriptor and element type in place together and then makes what had to wait for
// them: the default value, the parameter value and the system properties. It does not lay out
// existing blocks; callers run RebuildValueBlocks afterwards.
HRESULT FArrayType::SetUpElementType(IFTypeDescRecord* record, bool pointer) {
  if (!record) return E_FAIL;
  if (elementTypeRecord_ != record) {
    // The new record is referenced before the old one is released, so that a release which sets
    // off further releases cannot take the new one with it.
    record->AddRef();
    if (elementTypeRecord_) elementTypeRecord_->Release();
    elementTypeRecord_ = record;
  }
  auto* desc = new (std::nothrow) FElementDesc(this, record, pointer ? OvPropFlags::Pointer : 0);
  if (!desc) return E_OUTOFMEMORY;
  desc->AddRef();
  if (elementDesc_) elementDesc_->Release();
  elementDesc_ = desc;
  IFType* type = record->GetType();
  // Referenced before the old type is released: when both are the same type, the count cannot
  // touch zero in between.
  if (type) type->AddRef();
  if (elementType_) elementType_->Release();
  elementType_ = type;
  // Must come before the values made below, because NewValueBlock refuses to make a block while
  // this flag is set.
  flags_ &= ~OvTypeFlags::Unitialized;
  elementDesc_->InitElementBlock(OwnStack());
  // An array type that was added to its palette before it had an element type, as
  // ovCreateArrayType does, has a record but no default value yet. It is made here, and the own
  // stack's root is pointed at it if that stack already exists.
  if (typeDesc_ && !defaultValue_) {
    OvStackItem item{nullptr, 0, -1, 0, docId_};
    if (SUCCEEDED(FStoredType::NewValue(nullptr, &item)) && item.data) {
      defaultValue_ = item.data;
      if (ownStackReady_) ownStack_.rootValue = defaultValue_;
    }
    FInstancePalette* palette = InstancePaletteFor(docId_);
    if (palette && (!palette->Params() || !palette->Params()->SlotCount())) NewParamValue(OwnStack(), nullptr);
  }
  if (!indexProperty_) AddIndexProperty();
  // An existing IsUnique property is looked up first and reused, so setting up the element type a
  // second time does not add another.
  if (!isUniqueProperty_ && FindProperty(&isUniqueProperty_, "IsUnique") != S_OK)
    AddSystemProperty(&isUniqueProperty_, "IsUnique", "Boolean", kIsUniqueFlags, nullptr);
  return S_OK;
}

// Tries three sources in turn: an existing Index1, a new Index1 with the default "-1", and last a
// property named Index. The field can still be null if all of them fail.
void FArrayType::AddIndexProperty() {
  if (FindProperty(&indexProperty_, "Index1") == S_OK && indexProperty_) return;
  AddSystemProperty(&indexProperty_, "Index1", "Integer", kIndexFlags, "-1");
  if (!indexProperty_) FindProperty(&indexProperty_, "Index");
}

// Returns the array to the state before an element type was chosen, except that ElementType itself
// and the value blocks stay. Elements are freed across the palettes of all documents first, since
// FreeElement needs both elementType_ and elementDesc_.
HRESULT FArrayType::ReleaseElementType() {
  // Every element of every value goes while the element type can still free it.
  for (const auto& [id, unknown] : instancePalettes_) {
    FInstancePalette* palette = AsInstancePalette(unknown);
    if (!palette) continue;
    // Value numbers belong to a document, so elements are freed under the id of the palette their
    // block came from and not under the type's own docId_.
    const DWORD docId = palette->DocId();
    palette->Values().ForEach([&](DWORD, BYTE*& block) {
      auto* value = reinterpret_cast<ArrayValue*>(block);
      for (INT i = 0; i < value->values.GetSize(); ++i)
        if (!value->values.IsByValue() && !value->values.HoldsTexts())
          FreeElement(OwnStack(), value->values.GetAtCopy(i), docId);
      // Emptying an array cannot fail.
      static_cast<void>(value->values.SetSize(0));
      // Names are emptied along with the values, because position i in one block stands for
      // position i in the other.
      if (value->names) static_cast<void>(value->names->SetSize(0));
      InvalidateTexts(value);
    });
  }
  if (propertyFolder_)
    for (INT i = propertyFolder_->GetCount() - 1; i >= 0; --i) {
      IFPropertyDesc* property = propertyFolder_->GetAt(i);
      if (!property || property == elementTypeProperty_) continue;
      property->SetFlagsRaw(property->GetFlags() & ~OvPropFlags::System);
      propertyFolder_->DeleteProperty(i);
    }
  if (elementDesc_) {
    FElementDesc* desc = std::exchange(elementDesc_, nullptr);
    desc->FreeElementBlock(OwnStack());
    desc->Close();
    desc->Release();
  }
  if (elementTypeRecord_) std::exchange(elementTypeRecord_, nullptr)->Release();
  if (elementType_) std::exchange(elementType_, nullptr)->Release();
  if (isUniqueProperty_) std::exchange(isUniqueProperty_, nullptr)->Release();
  if (indexProperty_) std::exchange(indexProperty_, nullptr)->Release();
  unique_ = false;
  flags_ |= OvTypeFlags::Unitialized;
  return S_OK;
}

void FArrayType::InitLayout(ArrayValue* value) {
  // Settles how a block stores its elements: an Inline type takes GetValueSize(2) bytes for each
  // element in place, other types take one word, and a Pointer descriptor marks the elements as
  // texts. The block keeps its own copy of these choices, so a later change of type or flag has no
  // effect on it until this runs again.
  const bool byValue = InlineElements();
  const bool texts = elementDesc_ && (elementDesc_->GetFlags() & OvPropFlags::Pointer);
  const DWORD size = byValue ? elementType_->GetValueSize(2) : CFValueArray::kPointerElementSize;
  value->values.Init(size, byValue, texts);
  if (MakesNames()) {
    if (!value->names) value->names = std::make_unique<CFValueArray>();
    // The cast is sound as long as MakesNames() is true for FNamedCollectionType objects alone.
    // Names are stored in place in slots of one fixed size.
    value->names->Init(static_cast<FNamedCollectionType*>(this)->GetNameSize(), true, true);
  }
  InvalidateTexts(value);
}

// Lays out the blocks of every instance palette again. Call it after the element type or the
// Pointer flag has changed, since each block remembers the layout it was given.
HRESULT FArrayType::RebuildValueBlocks() {
  for (const auto& [id, unknown] : instancePalettes_)
    if (FInstancePalette* palette = AsInstancePalette(unknown))
      palette->Values().ForEach([&](DWORD, BYTE*& block) { InitLayout(reinterpret_cast<ArrayValue*>(block)); });
  return S_OK;
}

HRESULT FArrayType::CloneArrayType(IFType** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  auto* copy = new (std::nothrow) FArrayType(this);
  if (!copy) return E_OUTOFMEMORY;
  copy->AddRef();
  *out = copy;
  return S_OK;
}

// ---- Value blocks -----------------------------------------------------------------------------------

ArrayValue* FArrayType::ValueOf(DWORD docId, OvValue number) {
  return reinterpret_cast<ArrayValue*>(ValueBlockOf(docId, number));
}

HRESULT FArrayType::NewValue(OvStack* stack, OvStackItem* item) {
  // Uninitialised: no value is made (the stored level answers S_OK with none).
  if ((flags_ & OvTypeFlags::Unitialized) && item) item->data = 0;
  return FStoredType::NewValue(stack, item);
}

// A null return is the refusal. A block that is returned already has its layout, so other methods
// may ask it at once whether its elements are inline.
void* FArrayType::NewValueBlock(OvStack*, OvStackItem*) {
  if (flags_ & OvTypeFlags::Unitialized) {
    ReportText(this, "Warning: Creating an arrayinstance when arraytype is uninitialised.\n");
    return nullptr;
  }
  // A name and its terminating zero need two bytes at least.
  if (MakesNames() && static_cast<FNamedCollectionType*>(this)->GetNameSize() < 2) {
    ReportText(this, "A named collection needs names of at least one character\n");
    return nullptr;
  }
  auto* value = new (std::nothrow) ArrayValue;
  if (value) InitLayout(value);
  return value;
}

// Frees one element that is a value number. Empty words are passed over, and so are the elements
// of pointer arrays, which are texts and no values of the element type. docId must be the document
// the array value lies in.
void FArrayType::FreeElement(OvStack* stack, OvValue element, DWORD docId) {
  if (!element || !elementType_ || !elementDesc_) return;
  if (elementDesc_->GetFlags() & OvPropFlags::Pointer) return;
  OvStackItem item{elementDesc_, element, -1, 0, docId};
  elementType_->FreeValue(stack, &item);
}

// With flag zero only the block goes and the element values it names are left in place. With a
// nonzero flag they are freed too, which needs elementType_; that is why Close empties the
// palettes before it releases the type.
void FArrayType::FreeValueBlock(OvStack* stack, OvStackItem* item, void* block, DWORD flag) {
  auto* value = static_cast<ArrayValue*>(block);
  if (!value) return;
  const DWORD docId = item ? item->docId : docId_;
  if (flag && elementType_ && !value->values.IsByValue() && !value->values.HoldsTexts())
    for (INT i = 0; i < value->values.GetSize(); ++i) FreeElement(stack, value->values.GetAtCopy(i), docId);
  delete value;
}

HRESULT FArrayType::CopyValue(OvStack* source, OvStackItem* sourceItem, OvStack* target, OvStackItem* targetItem,
                              BOOL newBlock) {
  return FStoredType::CopyValue(source, sourceItem, target, targetItem, newBlock);
}

// Replaces the target's contents in a fixed order: free its old elements, take over the source's
// layout, set the size, then copy element by element. Inline elements are copied as bytes, texts
// as their words, and value numbers through the element type's CopyValue.
void FArrayType::CopyValueBlock(OvStack* source, OvStackItem* sourceItem, void* sourceBlock, OvStack* target,
                                OvStackItem* targetItem, void* targetBlock, BOOL) {
  auto* from = static_cast<ArrayValue*>(sourceBlock);
  auto* to = static_cast<ArrayValue*>(targetBlock);
  // Copying a block onto itself must stop here, because the next step frees the target's elements,
  // which would be the source's as well.
  if (!from || !to || from == to) return;
  const DWORD fromDoc = sourceItem ? sourceItem->docId : docId_;
  const DWORD toDoc = targetItem ? targetItem->docId : docId_;
  if (!to->values.IsByValue() && !to->values.HoldsTexts())
    for (INT i = 0; i < to->values.GetSize(); ++i) FreeElement(target, to->values.GetAtCopy(i), toDoc);
  // The layout is taken from the source block and not from the type, so the byte copies below use
  // the same element size on both sides.
  to->values.Init(from->values.GetElementSize(), from->values.IsByValue(), from->values.HoldsTexts());
  const INT count = from->values.GetSize();
  if (FAILED(to->values.SetSize(count))) return;
  to->values.SetFlags(from->values.GetFlags());
  for (INT i = 0; i < count; ++i) {
    if (from->values.IsByValue() || from->values.HoldsTexts() || !elementType_) {
      if (from->values.IsByValue())
        std::memcpy(to->values.ElementData(i), from->values.ElementData(i), from->values.GetElementSize());
      else
        static_cast<void>(to->values.SetAt(i, from->values.GetAtCopy(i)));  // i is within the size set above
      continue;
    }
    // A value number cannot simply be carried over, since it belongs to its document: the element
    // type makes a new value under the target's document and that number is stored. An empty
    // element, or one whose copy fails, is not set.
    OvStackItem src{elementDesc_, from->values.GetAtCopy(i), -1, 0, fromDoc};
    OvStackItem dst{elementDesc_, 0, -1, 0, toDoc};
    if (src.data && SUCCEEDED(elementType_->CopyValue(nullptr, &src, nullptr, &dst, TRUE)))
      static_cast<void>(to->values.SetAt(i, dst.data));  // i is within the size set above
  }
  if (from->names && to->names) {
    to->names->Init(from->names->GetElementSize(), true, true);
    if (SUCCEEDED(to->names->SetSize(from->names->GetSize())))
      for (INT i = 0; i < from->names->GetSize(); ++i)
        std::memcpy(to->names->ElementData(i), from->names->ElementData(i), from->names->GetElementSize());
  }
  InvalidateTexts(to);
  (void)source;
}

// The stream holds the value array, then one DWORD for each element if the elements are not
// inline, then the names if there are any. LoadValueBlock reads in exactly this order. A failed
// write ends the block there.
void FArrayType::SaveValueBlock(IStream* stream, void* block) {
  auto* value = static_cast<ArrayValue*>(block);
  if (!stream || !value) return;
  DWORD version = 0;
  GetVersion(&version);
  if (FAILED(value->values.SaveToStream(stream, version))) return;
  // Elements held elsewhere: their value numbers (a stored element type's), else nothing usable.
  if (!value->values.IsByValue()) {
    // Elements that are no value numbers still get a zero word each, so an array of three is
    // always followed by three words and the reader stays in step. A value number has to fit in a
    // DWORD, as the cast keeps no more.
    const bool numbers = !value->values.HoldsTexts() && IsStoredType(elementType_);
    for (INT i = 0; i < value->values.GetSize(); ++i) {
      const DWORD word = numbers ? static_cast<DWORD>(value->values.GetAtCopy(i)) : kNoWord;
      if (FAILED(stream->Write(&word, sizeof word, nullptr))) return;
    }
  }
  // The block's writer answers nothing: a failed last write ends it as the failed writes above do.
  if (value->names) static_cast<void>(value->names->SaveToStream(stream, version));
}

// Reads what SaveValueBlock wrote. Whenever a part is short or does not fit the type, the block is
// given a fresh layout by InitLayout and the load ends.
void FArrayType::LoadValueBlock(IStream* stream, void* block) {
  auto* value = static_cast<ArrayValue*>(block);
  if (!stream || !value) return;
  DWORD version = 0;
  GetVersion(&version);
  const HRESULT hr = value->values.LoadFromStream(stream, version, OwnStack(), elementDesc_);
  // The stored layout must match what the type expects now. A block saved with inline elements of
  // 4 bytes, for example, is turned down when the element type's value size has become 8, because
  // its bytes would be read at the wrong places.
  const bool layoutOk = SUCCEEDED(hr) && hr != S_FALSE && value->values.IsByValue() == InlineElements() &&
                        (!InlineElements() || value->values.GetElementSize() == elementType_->GetValueSize(2));
  if (!layoutOk) {
    // Reported only when the read itself failed; a block that merely has another layout is reset
    // without a message.
    if (FAILED(hr)) ReportMessage(this, "The elements of an array of type %s could not be read\n", GetTypeName());
    InitLayout(value);
    return;
  }
  if (!value->values.IsByValue()) {
    const bool numbers = !value->values.HoldsTexts() && IsStoredType(elementType_);
    for (INT i = 0; i < value->values.GetSize(); ++i) {
      DWORD word = 0;
      ULONG got = 0;
      if (FAILED(stream->Read(&word, sizeof word, &got)) || got != sizeof word) {
        ReportMessage(this, "The elements of an array of type %s could not be read\n", GetTypeName());
        InitLayout(value);
        return;
      }
      // The word is read in either case to move the stream on, but it is kept only for stored
      // element types.
      static_cast<void>(value->values.SetAt(i, numbers ? word : 0));  // i is within the array
    }
  }
  if (value->names) {
    const HRESULT named = value->names->LoadFromStream(stream, version, nullptr, nullptr);
    // FindName uses a position in the names as a position in the values, so unequal counts would
    // lead to elements that do not exist.
    if (FAILED(named) || value->names->GetSize() != value->values.GetSize()) {
      ReportMessage(this, "The names of a collection of type %s could not be read\n", GetTypeName());
      InitLayout(value);
      return;
    }
  }
  InvalidateTexts(value);
}

// ---- Element texts and uniqueness --------------------------------------------------------------------

OvStackItem FArrayType::ElementItem(ArrayValue* value, INT index, DWORD docId) {
  // For inline elements the item's data is an address inside the block, so it must not be kept
  // once the block may have changed size. For other elements it is the stored word. The index is
  // not checked here; ElementText checks it before calling.
  OvValue data = 0;
  if (value->values.IsByValue())
    data = reinterpret_cast<OvValue>(value->values.ElementData(index));
  else
    data = value->values.GetAtCopy(index);
  return OvStackItem{elementDesc_, data, index, 0, docId};
}

// False means there is no text to compare: the index is out of range, the element is empty, or its
// type could not turn it into text. The output is cleared in each of these cases before anything
// else is done.
bool FArrayType::ElementText(OvStack* stack, ArrayValue* value, INT index, DWORD docId, std::string* text) {
  text->clear();
  if (!elementType_ || index < 0 || index >= value->values.GetSize()) return false;
  OvStackItem item = ElementItem(value, index, docId);
  if (!item.data) return false;
  if (value->values.HoldsTexts()) {
    *text = reinterpret_cast<const char*>(item.data);
    return true;
  }
  return SUCCEEDED(elementType_->ValueToString(stack, &item, text, 0));
}

// Compares the elements one by one and returns the first match or -1. skip leaves out one
// position, so that an element being replaced is not taken for its own duplicate.
INT FArrayType::FindText(OvStack* stack, ArrayValue* value, DWORD docId, const std::string& text, INT skip) {
  std::string have;
  for (INT i = 0; i < value->values.GetSize(); ++i) {
    if (i == skip) continue;
    if (ElementText(stack, value, i, docId, &have) && have == text) return i;
  }
  return -1;
}

// Looks the text up in textIndex, which CheckUniqueElement must have filled. Each position found
// is read again before it counts, so an entry whose element now has another text, or lies beyond
// the end, is passed over.
INT FArrayType::FindIndexedText(OvStack* stack, ArrayValue* value, DWORD docId, const std::string& text, INT skip) {
  std::string have;
  auto range = value->textIndex.equal_range(text);
  for (auto it = range.first; it != range.second; ++it) {
    const auto at = static_cast<INT>(it->second);
    if (at != skip && ElementText(stack, value, at, docId, &have) && have == text) return at;
  }
  return -1;
}

// S_OK means the element may go in, E_FAIL that its text is already there. With texts a, b and c,
// adding "a" fails; replacing position 1 by "b" passes, since skip leaves that position out, while
// replacing it by "c" fails. Empty elements and those that give no text count as unique.
HRESULT FArrayType::CheckUniqueElement(OvStack* stack, ArrayValue* value, DWORD docId, OvValue element, INT skip) {
  if (!element || !value->values.GetSize() || !elementType_) return S_OK;
  std::string text;
  OvStackItem item{elementDesc_, element, -1, 0, docId};
  if (value->values.HoldsTexts())
    text = reinterpret_cast<const char*>(element);
  else if (FAILED(elementType_->ValueToString(stack, &item, &text, 0)))
    return S_OK;
  // A replacement scans the elements directly and neither needs nor builds the text index.
  if (skip >= 0) return FindText(stack, value, docId, text, skip) < 0 ? S_OK : E_FAIL;
  // Adding: the index of element texts answers at once; it is rebuilt after other changes.
  if (!value->textIndexValid) {
    value->textIndex.clear();
    std::string have;
    for (INT i = 0; i < value->values.GetSize(); ++i)
      if (ElementText(stack, value, i, docId, &have)) value->textIndex.emplace(have, i);
    value->textIndexValid = true;
  }
  return FindIndexedText(stack, value, docId, text, -1) >= 0 ? E_FAIL : S_OK;
}

// ---- Paths -----------------------------------------------------------------------------------------

const char* FArrayType::ParseIndex(OvStack* stack, ArrayValue* value, DWORD docId, const char* text, INT* index) {
  *index = -1;
  // Reads one bracketed step in any of three forms: a quoted element text, a position counted from
  // 1, or a name whose value is the position. Null means the step is malformed. A pointer past the
  // step with *index at -1 means it was well formed but named no element.
  const char* p = text;
  if (*p != '[' && *p != '(') return nullptr;
  ++p;
  if (*p == '\'' || *p == '"') {
    const char* start = ++p;
    while (*p && *p != '\'' && *p != '"') ++p;
    // The quote must be closed, and the bracket after it is optional: ['red'] and ['red' both look
    // for the element whose text is red. Single and double quotes may close one another.
    if (!*p || static_cast<std::size_t>(p - start) > kMaxIndexText) return nullptr;
    const std::string key(start, static_cast<std::size_t>(p - start));
    ++p;
    if (*p == ']' || *p == ')') ++p;
    *index = FindText(stack, value, docId, key);
    return p;
  }
  if (std::isdigit(static_cast<unsigned char>(*p))) {
    const char* start = p;
    while (std::isdigit(static_cast<unsigned char>(*p))) ++p;
    if ((*p != ']' && *p != ')') || static_cast<std::size_t>(p - start) > kMaxIndexText) return nullptr;
    // Paths count from 1, so [3] gives index 2 and [0] gives -1. Digits too large for long long
    // make strtoll return its maximum, which fails the range test and also gives -1.
    const long long number = std::strtoll(start, nullptr, 10);
    *index = number >= 1 && number <= 0x7FFFFFFF ? static_cast<INT>(number - 1) : -1;
    return p + 1;
  }
  // A name read through the path: its value, which must be a number, gives the position.
  const char* start = p;
  while (std::isalnum(static_cast<unsigned char>(*p)) || *p == '_' || *p == '.') ++p;
  if (p == start || (*p != ']' && *p != ')') || static_cast<std::size_t>(p - start) > kMaxIndexText) return nullptr;
  const std::string name(start, static_cast<std::size_t>(p - start));
  // The name is resolved on a copy, so the caller's stack stays as it was whether or not the
  // lookup works.
  OvStack temp{};
  if (FAILED(ovobj::ovCopyStack(stack, &temp))) return nullptr;
  // The name is read from where the array property lies.
  ovobj::ovPopStack(&temp, TRUE);
  const char* end = nullptr;
  LONG number = 0;
  bool ok = false;
  // The path must be used up to its last character; a name that resolves only in part is no index.
  if (SUCCEEDED(ovobj::ovResolvePath(&temp, name.c_str(), &end)) && end && !*end && temp.count) {
    OvStackItem* top = temp.top;
    IFType* type = top->object ? top->object->GetType() : nullptr;
    // Only numeric kinds give an index: a string's value word is a value number, no position.
    if (type && (type->GetFlags() & OvTypeFlags::Inline) && !(type->GetFlags() & OvTypeFlags::PPP) && top->data &&
        type->GetValueSize(2) >= sizeof(LONG)) {
      VARIANT v;
      VariantInit(&v);
      // The value is fetched as a VARIANT and converted to a 32-bit integer, so different numeric
      // types can all serve as an index.
      if (SUCCEEDED(type->InvokeGetImpl(&temp, top, 0, 0, DISPATCH_PROPERTYGET, nullptr, &v, nullptr)) &&
          SUCCEEDED(VariantChangeType(&v, &v, 0, VT_I4)) && (type->GetFlags() & OvTypeFlags::Simple)) {
        number = v.lVal;
        ok = true;
      }
      VariantClear(&v);
    }
  }
  ovobj::ovClearStack(&temp);
  // Reached with ok false when the name did not resolve or gave no number, which makes the step
  // malformed. A value of 1 means the first element, index 0; a value of 0 gives -1, which
  // ResolvePath turns down.
  if (!ok) return nullptr;
  *index = number - 1;
  return p + 1;
}

// Takes one step from the array on top of the stack: a bracketed element or a named member. A step
// that succeeds pushes its result, and end tells how far the text was used. On failure end stays
// at the step itself.
HRESULT FArrayType::ResolvePath(OvStack* stack, const char* text, const char** end, DWORD flag) {
  if (end) *end = text;
  if (!text || !stack) return E_INVALIDARG;
  const char* start = text;
  while (*start == ' ' || *start == '\t') ++start;
  OvStackItem* top = Top(stack);
  if (*start == '[' || *start == '(') {
    if (!top || !elementDesc_) return E_FAIL;
    ArrayValue* value = ValueOf(top->docId, top->data);
    if (!value) return E_FAIL;
    INT index = -1;
    const char* rest = ParseIndex(stack, value, top->docId, start, &index);
    if (!rest || index < 0 || index >= value->values.GetSize()) {
      if (end) *end = start;
      return E_FAIL;
    }
    // GetAt hands out a value for this stack. Once the item is pushed, the stack is in charge of
    // it; if the push fails, no item refers to it and it has to be released here.
    OvStackItem item{elementDesc_, value->values.GetAt(stack, index), index, 0, 0};
    ElementsHandedOut(value);
    HRESULT hr = ovobj::ovPushStackEx(stack, &item, FALSE);
    if (FAILED(hr)) {
      elementDesc_->ReleaseValue(stack, item.data);
      return hr;
    }
    if (end) *end = rest;
    // A nonzero flag stops after this one step. Otherwise the element's type goes on with the
    // rest: for [2].Name the second element is pushed and its type resolves .Name.
    if (flag || !*rest || !elementType_) return S_OK;
    return elementType_->ResolvePath(stack, rest, end, flag);
  }
  if (*start == '.') ++start;
  const char* p = start;
  while (*p && *p != ' ' && *p != '.' && *p != '(' && *p != '[') ++p;
  const std::string name(start, static_cast<std::size_t>(p - start));
  // No name left means the array itself is meant, so nothing is pushed.
  if (name.empty()) return S_OK;
  if (propertyFolder_) {
    const HRESULT hr = propertyFolder_->ResolveName(name.c_str(), stack, p, end);
    // S_FALSE says the folder does not know the name, and the search goes on to Count; any other
    // answer, a failure included, is final.
    if (hr != S_FALSE) return hr;
  }
  if (strcasecmp(name.c_str(), "Count") == 0 && top) {
    // A member of no folder: the element count, as an Integer value of the stack's allocator.
    ArrayValue* value = ValueOf(top->docId, top->data);
    com::ComPtr<IUnknown> collection;
    com::ComPtr<IFTypePalette> palette;
    com::ComPtr<IFTypeDescRecord> integer;
    if (value && SUCCEEDED(GetCollection(1, &collection, 0, 1)) && collection &&
        SUCCEEDED(collection->QueryInterface(IID_IFTypePalette, reinterpret_cast<void**>(palette.GetAddressOf()))) &&
        SUCCEEDED(palette->FindType("Integer", &integer)) && integer) {
      // The number has to come from the stack's allocator, as the existing note says, and until
      // the push succeeds it still belongs to this method: both failure paths below free it.
      auto* count = static_cast<LONG*>(AllocFor(stack, sizeof(LONG)));
      if (!count) return E_OUTOFMEMORY;
      *count = value->values.GetSize();
      auto* member = new (std::nothrow) FElementDesc(this, integer.Get(), OvPropFlags::Public);
      if (!member) {
        FreeFor(stack, count);
        return E_OUTOFMEMORY;
      }
      member->AddRef();
      OvStackItem item{member, reinterpret_cast<OvValue>(count), -1, 0, 0};
      const HRESULT hr = ovobj::ovPushStackEx(stack, &item, FALSE);
      member->Release();
      if (FAILED(hr)) {
        FreeFor(stack, count);
        return hr;
      }
      if (end) *end = p;
      return S_OK;
    }
  }
  if (end) *end = start;
  return E_FAIL;
}

// Writes the name of the array's step and, for plain arrays, the element step after it. stack is a
// shorter view of stack->source, so source->items[stack->count] is the step that follows: with a
// count of 2 it is items[2], and if its element is 4 the text gets "(5)", which ResolvePath reads
// back as index 4.
HRESULT FArrayType::AppendPathText(OvStack* stack, std::string* text) {
  if (!text) return E_INVALIDARG;
  OvStackItem* top = Top(stack);
  if (!top || !top->object) return S_OK;
  if (const char* name = top->object->GetName()) *text += name;
  // The element step that follows the array's own step, counted from 1.
  if (MakesNames() || !stack->source || stack->source->count <= stack->count) return S_OK;
  const OvStackItem& next = stack->source->items[stack->count];
  if (next.object == elementDesc_ && next.element >= 0) *text += "(" + std::to_string(next.element + 1) + ")";
  return S_OK;
}

// ---- Instances, automation and editing -------------------------------------------------------------

HRESULT FArrayType::GetInstanceObject(OvStack* stack, OvStackItem* item, REFIID iid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if ((flags_ & OvTypeFlags::Unitialized) || !item) return E_FAIL;
  return NewArrayInstance(this, stack, item, false, iid, out);
}

// Without arguments the result is the array's instance object itself. With arguments the call goes
// on to the default member of that object, number 0, so the instance interprets the index.
HRESULT FArrayType::InvokeGetImpl(OvStack* stack, OvStackItem* item, DISPID, LCID lcid, WORD flags, DISPPARAMS* params,
                                  VARIANT* result, EXCEPINFO* excepInfo) {
  com::ComPtr<IDispatch> instance;
  HRESULT hr = GetInstanceObject(stack, item, IID_IDispatch, reinterpret_cast<void**>(instance.GetAddressOf()));
  if (FAILED(hr)) return hr;
  if (params && params->cArgs) return instance->Invoke(0, IID_NULL, lcid, flags, params, result, excepInfo, nullptr);
  if (!result) return S_OK;
  // Clears what the caller's VARIANT held before it is overwritten, so result must already be a
  // valid VARIANT. Detach then passes the instance's reference to the caller.
  VariantClear(result);
  result->vt = VT_DISPATCH;
  result->pdispVal = instance.Detach();
  return S_OK;
}

// Assignments go to the default member of the instance object, with the arguments and the new
// value still in params.
HRESULT FArrayType::InvokePutImpl(OvStack* stack, OvStackItem* item, DISPID, LCID lcid, WORD flags, DISPPARAMS* params,
                                  VARIANT* result, EXCEPINFO* excepInfo, UINT* argErr, DWORD) {
  com::ComPtr<IDispatch> instance;
  HRESULT hr = GetInstanceObject(stack, item, IID_IDispatch, reinterpret_cast<void**>(instance.GetAddressOf()));
  if (FAILED(hr)) return hr;
  return instance->Invoke(0, IID_NULL, lcid, flags, params, result, excepInfo, argErr);
}

HRESULT FArrayType::EditInstance(OvStack* stack, OvStackItem* item, OvWindow parent, DWORD_PTR a, DWORD mode,
                                 DWORD_PTR b, DWORD_PTR* out) {
  // A copied type has editorTable_ off, so its values are edited through the stored level's
  // editor.
  if (!editorTable_) return FStoredType::EditInstance(stack, item, parent, a, mode, b, out);
  if (!item) return E_INVALIDARG;
  GetViewServices().ovEditArrayProperty(item->object, elementDesc_, stack, item->element, item->data);
  return S_OK;
}

HRESULT FArrayType::SetData(FORMATETC* format, STGMEDIUM* medium, BOOL release) {
  const HRESULT hr = FStoredType::SetData(format, medium, release);
  if (FAILED(hr) || !format || format->cfFormat != CF_TEXT) return hr;
  // Once text data has been taken in, the cached property pointers are looked up afresh by name.
  BindSystemProperties();
  return S_OK;
}

// ---- Persistence of the type ------------------------------------------------------------------------

void FArrayType::BindSystemProperties() {
  // Drops each cached system property and finds it again by name in the current folder. Without an
  // element type only ElementType is bound. Index1 is added if it is missing, while IsUnique is
  // merely looked up.
  if (elementTypeProperty_) std::exchange(elementTypeProperty_, nullptr)->Release();
  FindProperty(&elementTypeProperty_, "ElementType");
  if (!elementDesc_) return;
  if (isUniqueProperty_) std::exchange(isUniqueProperty_, nullptr)->Release();
  FindProperty(&isUniqueProperty_, "IsUnique");
  if (indexProperty_) std::exchange(indexProperty_, nullptr)->Release();
  AddIndexProperty();
}

HRESULT FArrayType::SavePropertyDescs(IStream* stream) {
  HRESULT hr = FStoredType::SavePropertyDescs(stream);
  // The reader takes an element record after the properties of every initialised array type, from
  // the stream the types after it share: a type whose element type was lost when it was read writes
  // a record that names none, so that the types after it are read in step.
  if (FAILED(hr) || (!elementDesc_ && (flags_ & OvTypeFlags::Unitialized))) return hr;
  // The record is three words: the descriptor's flags, its value size and the id of the element
  // type. All stay zero if there is no descriptor, and the id alone is zero if none could be found
  // for the record.
  DWORD words[3] = {};
  if (elementDesc_) {
    DWORD id = 0;
    if (elementTypeRecord_ && FAILED(DescToId(1, &id, elementTypeRecord_, 0))) id = 0;
    words[0] = elementDesc_->GetFlags();
    words[1] = elementDesc_->ValueSize();
    words[2] = id;
  }
  return stream->Write(words, sizeof words, nullptr);
}

HRESULT FArrayType::LoadPropertyDescs(IStream* stream) {
  // An uninitialised type has no element record in the stream, so the flag decides whether one is
  // read, just as it decides in SavePropertyDescs whether one is written.
  const bool initialised = !(flags_ & OvTypeFlags::Unitialized);
  // Properties that do not load leave the stream short of the element record and of the types after
  // it: the type fails, as other types do.
  if (const HRESULT hr = FStoredType::LoadPropertyDescs(stream); FAILED(hr)) return hr;
  if (initialised && !elementDesc_) {
    DWORD words[3] = {};
    ULONG got = 0;
    if (SUCCEEDED(stream->Read(words, sizeof words, &got)) && got == sizeof words) {
      com::ComPtr<IUnknown> found;
      com::ComPtr<IFTypeDescRecord> record;
      if (SUCCEEDED(IdToDesc(1, &found, words[2])) && engine::RecordOf(found.Get(), &record)) {
        // Only the Pointer flag and the id are used; the stored size is not compared here. If the
        // id leads to no record the user is told and the load goes on, since the three words have
        // been read and the stream is in step.
        if (const HRESULT hr = SetUpElementType(record.Get(), (words[0] & OvPropFlags::Pointer) != 0); FAILED(hr))
          return hr;
      } else {
        ReportMessage(this, "The element type of array type %s was not found\n", GetTypeName());
      }
    } else {
      ReportMessage(this, "The element record of array type %s is missing\n", GetTypeName());
    }
  }
  BindSystemProperties();
  return S_OK;
}

HRESULT FArrayType::SaveAsText(IStream* stream) {
  HRESULT hr = FStoredType::SaveAsText(stream);
  if (FAILED(hr) || !elementDesc_ || !elementTypeRecord_) return hr;
  std::string flags;
  ovobj::ovPropFlagsToString(elementDesc_->GetFlags(), &flags);
  const char* name = elementTypeRecord_->GetName();
  // Gives a line such as "elements of type Integer" followed by the flag names. LoadAsText
  // recognises it by its first 16 characters, so the two texts must change together.
  const std::string line = std::string("elements of type ") + (name ? name : "") + " " + flags + "\n";
  return ovobj::ovWriteLine(stream, line.c_str());
}

HRESULT FArrayType::LoadAsText(IStream* stream) {
  HRESULT hr = FStoredType::LoadAsText(stream);
  if (FAILED(hr) || !stream) return hr;
  LARGE_INTEGER zero{};
  ULARGE_INTEGER mark{};
  // Remembers where the next line starts. If that line is an element line it is stepped over, and
  // nothing is set from it here; if not, the stream goes back so that the next reader gets it
  // whole.
  stream->Seek(zero, STREAM_SEEK_CUR, &mark);
  std::string line;
  ovobj::ovReadLine(stream, &line);
  // Indented with tabs as written, or with blanks where an editor turned the tabs into them.
  if (line.find_first_not_of(' ') == std::string::npos ||
      line.compare(line.find_first_not_of(' '), 16, "elements of type") != 0) {
    LARGE_INTEGER back{};
    back.QuadPart = static_cast<LONGLONG>(mark.QuadPart);
    stream->Seek(back, STREAM_SEEK_SET, nullptr);
  }
  return hr;
}

// ---- Named collections ------------------------------------------------------------------------------

struct FNamedCollectionType::NamedFace final : IFNamedCollectionType {
  // Uncounted for the same reason as in ArrayTypeFace: the collection type owns the face, and the
  // counts go to the type.
  FNamedCollectionType* self;
  explicit NamedFace(FNamedCollectionType* s) : self(s) {}
  HRESULT QueryInterface(REFIID iid, void** out) override { return self->QueryInterface(iid, out); }
  ULONG AddRef() override { return self->AddRef(); }
  ULONG Release() override { return self->Release(); }
  IFTypeDescRecord* GetElementTypeRecord() override { return self->GetElementTypeRecord(); }
  HRESULT SetElementTypeRecord(IFTypeDescRecord* record) override { return self->SetElementTypeRecord(record); }
  DWORD GetNameSize() override { return self->GetNameSize(); }
  // Clients cannot change the name size through this interface; existing name blocks are laid out
  // with it.
  HRESULT SetNameSize(DWORD) override { return E_FAIL; }
};

FNamedCollectionType::FNamedCollectionType(IFType* root, DWORD flags) : FArrayType(root, flags) {}

FNamedCollectionType::FNamedCollectionType(FNamedCollectionType* source)
    : FArrayType(source), nameSize_(source->nameSize_) {}

FNamedCollectionType::~FNamedCollectionType() = default;

HRESULT FNamedCollectionType::GetClassID(CLSID* out) {
  if (!out) return E_POINTER;
  *out = kClsidNamedCollection;
  return S_OK;
}

HRESULT FNamedCollectionType::QueryFace(REFIID iid, void** out) {
  if (IsEqualIID(iid, IID_IFNamedCollectionType)) {
    // The face is made on the first request and kept until the type goes, so repeated queries give
    // the same pointer.
    if (!namedFace_) namedFace_ = std::make_unique<NamedFace>(this);
    AddRef();
    *out = static_cast<IFNamedCollectionType*>(namedFace_.get());
    return S_OK;
  }
  // Refused here because FArrayType would otherwise answer it; a client can thus tell a named
  // collection from a plain array.
  if (IsEqualIID(iid, IID_IFArrayType)) {
    *out = nullptr;
    return E_NOINTERFACE;
  }
  return FArrayType::QueryFace(iid, out);
}

HRESULT FNamedCollectionType::EditInstance(OvStack* stack, OvStackItem* item, OvWindow parent, DWORD_PTR a, DWORD mode,
                                           DWORD_PTR b, DWORD_PTR* out) {
  // Goes past FArrayType's array editor straight to the stored level.
  return FStoredType::EditInstance(stack, item, parent, a, mode, b, out);
}

// Returns the position of a name, which is also the position of its value, or -1. The comparison
// heeds case and stops after nameSize_ characters, the width of one slot. A null value is allowed
// and gives -1.
INT FNamedCollectionType::FindName(ArrayValue* value, const char* name) const {
  if (!value || !value->names || !name || nameSize_ < 2) return -1;
  for (INT i = 0; i < value->names->GetSize(); ++i)
    if (std::strncmp(static_cast<const char*>(value->names->ElementData(i)), name, nameSize_) == 0) return i;
  return -1;
}

// An element is addressed by its name here and not by a bracketed index. A step that is no known
// name answers S_FALSE, where an array would answer E_FAIL.
HRESULT FNamedCollectionType::ResolvePath(OvStack* stack, const char* text, const char** end, DWORD flag) {
  if (end) *end = text;
  if (!text || !stack) return E_INVALIDARG;
  const char* p = text;
  while (*p == ' ' || *p == '\t') ++p;
  if (!*p) return S_OK;  // no step: the collection itself
  if (*p == '.') ++p;
  OvStackItem* top = Top(stack);
  // Names must begin with a letter, and a name size below 2 leaves no room for a character and its
  // terminating zero.
  if (!std::isalpha(static_cast<unsigned char>(*p)) || !top || !elementDesc_ || nameSize_ < 2) return S_FALSE;
  const char* start = p;
  while (std::isalnum(static_cast<unsigned char>(*p)) && static_cast<DWORD>(p - start) < nameSize_ - 1) ++p;
  // At most nameSize_ - 1 characters are taken: with a size of 8 the name ends after 7 letters or
  // digits, and whatever follows is left as the rest of the path.
  const std::string name(start, static_cast<std::size_t>(p - start));
  ArrayValue* value = ValueOf(top->docId, top->data);
  const INT index = FindName(value, name.c_str());
  // Covers a missing value block too, since FindName answers -1 for it; from here on value is not
  // null.
  if (index < 0) return S_FALSE;
  OvStackItem item{elementDesc_, value->values.GetAt(stack, index), index, 0, 0};
  ElementsHandedOut(value);
  HRESULT hr = ovobj::ovPushStackEx(stack, &item, FALSE);
  if (FAILED(hr)) {
    elementDesc_->ReleaseValue(stack, item.data);
    return hr;
  }
  if (end) *end = p;
  if (flag || !*p || !elementType_) return S_OK;
  return elementType_->ResolvePath(stack, p, end, flag);
}

HRESULT FNamedCollectionType::GetInstanceObject(OvStack* stack, OvStackItem* item, REFIID iid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if ((flags_ & OvTypeFlags::Unitialized) || !item) return E_FAIL;
  return NewArrayInstance(this, stack, item, true, iid, out);
}

HRESULT FNamedCollectionType::SavePropertyDescs(IStream* stream) {
  HRESULT hr = FArrayType::SavePropertyDescs(stream);
  if (FAILED(hr)) return hr;
  // The name size follows the element record, so it is the last item of a collection's
  // descriptors, and LoadPropertyDescs reads it last.
  return stream->Write(&nameSize_, sizeof nameSize_, nullptr);
}

HRESULT FNamedCollectionType::LoadPropertyDescs(IStream* stream) {
  FArrayType::LoadPropertyDescs(stream);
  DWORD size = 0;
  ULONG got = 0;
  // A short or failed read keeps the size the type already had.
  if (SUCCEEDED(stream->Read(&size, sizeof size, &got)) && got == sizeof size) nameSize_ = size;
  return S_OK;
}

HRESULT FNamedCollectionType::CloneArrayType(IFType** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  auto* copy = new (std::nothrow) FNamedCollectionType(this);
  if (!copy) return E_OUTOFMEMORY;
  copy->AddRef();
  *out = copy;
  return S_OK;
}

// ---- Exports ---------------------------------------------------------------------------------------

HRESULT NewArrayType(IFType* owner, DWORD flags, com::ComPtr<FArrayType>* out) {
  // The type comes back Unitialized and in no palette; the caller still has to add it and give it
  // an element type.
  com::ComPtr<FArrayType> type(new (std::nothrow) FArrayType(owner, flags));
  if (!type) return E_OUTOFMEMORY;
  const HRESULT hr = type->Init();
  if (FAILED(hr)) {
    // A type whose Init failed is closed explicitly before its reference goes.
    type->Close();
    return hr;
  }
  *out = std::move(type);
  return S_OK;
}

HRESULT GiveElementType(FArrayType* type, IFTypeDescRecord* elementRecord, bool pointer) {
  // Setting the property always starts a new array without the Pointer flag, so the flag is added
  // to the descriptor afterwards. The blocks are then laid out a second time because InitLayout
  // reads it to decide whether the elements are texts.
  const HRESULT hr = type->SetElementType(elementRecord);
  if (pointer) {
    if (SUCCEEDED(hr) && type->ElementDesc())
      type->ElementDesc()->SetFlags(type->ElementDesc()->GetFlags() | OvPropFlags::Pointer);
    type->RebuildValueBlocks();
  }
  return hr;
}

HRESULT ovCreateArrayType(IFTypePalette* palette, const char* name, DWORD flags, IFTypeDescRecord* elementRecord,
                          BOOL pointer, IFTypeDescRecord** out) {
  if (out) *out = nullptr;
  if (!palette || !name || !elementRecord) return E_INVALIDARG;
  com::ComPtr<FArrayType> type;
  HRESULT hr = NewArrayType(palette->GetOwner(), flags, &type);
  if (FAILED(hr)) return hr;
  com::ComPtr<IFTypeDescRecord> record;
  // The type joins the palette before it gets its element type, so that its record exists when
  // SetUpElementType wants to make the default value. The price is that a refused element type has
  // to be undone below.
  hr = palette->AddType(type.Get(), name, &record);
  if (FAILED(hr)) return hr;
  hr = GiveElementType(type.Get(), elementRecord, pointer != FALSE);
  if (FAILED(hr)) {
    // The refusal was said; the half-made type goes without the warnings of a deletion, which would
    // tell of files that depend on a type no file ever held.
    if (FTypePalette* own = AsTypePalette(palette))
      static_cast<void>(own->DiscardNewType(record.Get()));  // a type just added is there to take back
    else
      palette->DeleteType(record.Get());
    ReportMessage(palette->GetOwner(), "Array type %s was not added: nothing of it was kept, and nothing was saved\n",
                  name);
    return hr;
  }
  // The owner's property named after the type was opened while the array could make no values.
  if (FTypeBase* owner = AsTypeBase(palette->GetOwner()); owner && owner->Folder())
    for (INT i = 0; i < owner->Folder()->GetCount(); ++i) {
      auto* property = dynamic_cast<FPropertyDesc*>(owner->Folder()->GetAt(i));
      // Picks out the owner's property that was made for this very type, by both its flag and its
      // record, so that other properties keep their values.
      if (property && (property->GetFlags() & OvPropFlags::TypeProperty) &&
          property->GetValueTypeDesc() == record.Get())
        // A value it cannot make stays empty, as it was before the array type existed.
        static_cast<void>(ValueSlots::FillEmpty(owner, property));
    }
  // The reference passes to the caller; without an out pointer it is dropped here and the type
  // stays in the palette.
  if (out) *out = record.Detach();
  return S_OK;
}

namespace {

// The system member AddArrayType of every instance makes its array types here.
[[maybe_unused]] const bool arrayTypeMakerSet = (SetArrayTypeMaker(&ovCreateArrayType), true);

}  // namespace

HRESULT ovCreateNamedCollectionType(IFTypePalette*, const char*, DWORD, IFTypeDescRecord*, IFTypeDescRecord** out) {
  if (out) *out = nullptr;
  return E_FAIL;
}

}  // namespace qm::objdb::engine
