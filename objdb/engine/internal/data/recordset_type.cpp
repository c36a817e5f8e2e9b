// The record set kind (see recordset_type.h).
#include "objdb/engine/internal/data/recordset_type.h"

#include "objdb/engine/internal/data/kinds_built_in.h"
#include "objdb/engine/internal/values/automation_guard.h"

#include "objdb/engine/engine_dialogs.h"
#include "objdb/engine/internal/data/kinds_database.h"
#include "objdb/engine/internal/kinds/kinds_enum.h"
#include "objdb/engine/internal/types/property_desc.h"
#include "objdb/engine/internal/types/property_folder.h"
#include "objdb/engine/internal/types/type_palette.h"
#include "objdb/engine/internal/values/automation_args.h"
#include "objdb/engine/internal/values/member_table.h"
#include "objdb/engine/internal/values/value_handles.h"
#include "objdb/engine/internal/values/value_storage.h"
#include "objdb/engine/messages.h"
#include "objdb/engine/view_services.h"
#include "objdb/flags.h"
#include "objdb/helpers/ovobj.h"
#include "objdb/ids.h"
#include "platform/base/ascii.h"
#include "platform/com/core/bstr.h"
#include "platform/com/core/task_mem.h"
#include "platform/storage/storage.h"

#include <iterator>
#include <cstring>
#include <strings.h>

namespace qm::objdb::engine {

namespace {

constexpr CLSID kClsidRecordSet = *com::ParseGuid("{26CD3EC0-D2E3-11D0-BEF4-00207810640D}");
// Ties the class id to kind number 43 at compile time, so neither can change without the other.
static_assert(OvKindOf(kClsidRecordSet) == 43);

constexpr DWORD kSystemLocalStatic = OvPropFlags::System | OvPropFlags::LocalStatic;                       // 0x400020
constexpr DWORD kOpenStateFlags = OvPropFlags::System | OvPropFlags::Internal | OvPropFlags::LocalStatic;  // 0x480020
// Index of OpenState in kSystemNames and in cache_. InitDefaultValue gives this slot its own flags
// and the Boolean type, and OnPropertySet recognises the property by it, so the order of the names
// must not shift under it.
constexpr int kOpenStateSlot = 5;
// The kinds handed to NewBuiltInType for the two enum types. Both must make an FStaticEnumType,
// because EnsureEnumType loads the definition through that class.
constexpr int kStaticEnumKind = 38;
constexpr int kFlagsEnumKind = 41;

// ODBC C types that the kinds answer through GetReserved.
constexpr DWORD kCChar = 1;
constexpr DWORD kCLong = 4;
constexpr DWORD kCShort = 5;
constexpr DWORD kCFloat = 7;
constexpr DWORD kCDouble = 8;
constexpr DWORD kCDate = 9;
// The ODBC bit type is negative while GetReserved answers a DWORD, so the constant is kept in its
// wrapped form, 0xFFFFFFF9, and compares equal in ReadParameters' switch.
constexpr DWORD kCBit = static_cast<DWORD>(-7);

// True when at least one of the two flags is set, since a script may ask for a method and a
// property get in the same call. A plain property put gives false.
bool Called(WORD flags) {
  return (flags & (DISPATCH_METHOD | DISPATCH_PROPERTYGET)) != 0;
}

UINT ArgCount(const DISPPARAMS* params) {
  return params ? params->cArgs : 0;
}

// The first positional argument (arguments come last first).
const VARIANT& FirstArg(const DISPPARAMS* params) {
  // Needs at least one argument: with cArgs 0 the unsigned index would wrap round. With cArgs 2
  // the first argument is rgvarg[1] and the last is rgvarg[0].
  return params->rgvarg[params->cArgs - 1];
}

std::string Join(const std::vector<std::string>& parts, const std::string& separator) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += separator;
    out += parts[i];
  }
  return out;
}

// Unlike LongResult this needs a result to write to; ScanText returns early when the caller gave
// none. The variant is cleared first, so that whatever it held is freed before the string takes
// its place.
HRESULT TextResult(const std::string& text, VARIANT* result) {
  VariantClear(result);
  result->vt = VT_BSTR;
  result->bstrVal = com::SysAllocStringUtf8(text);
  return S_OK;
}

HRESULT LongResult(LONG value, VARIANT* result) {
  if (!result) return S_OK;
  VariantClear(result);
  result->vt = VT_I4;
  result->lVal = value;
  return S_OK;
}

}  // namespace

// Translates bit by bit from the values stored in the Options property to the engine's own flags,
// so the two sets may be numbered differently. Bits without a line here are dropped.
DWORD RecordSetOptionsOf(DWORD rsOpenOptions) {
  DWORD options = 0;
  if (rsOpenOptions & kRsReadOnly) options |= CCDBRecordSet::kReadOnly;
  if (rsOpenOptions & kRsAppendOnly) options |= CCDBRecordSet::kAppendOnly;
  if (rsOpenOptions & kRsBookmark) options |= CCDBRecordSet::kUseBookmarks;
  return options;
}

// ---- FRecordSetType -----------------------------------------------------------------------------------

FRecordSetType::FRecordSetType(IFType* root) : FParamObjectType(root) {}

FRecordSetType::FRecordSetType(FRecordSetType* base) : FParamObjectType(base) {}

FRecordSetType::~FRecordSetType() {
  ReleaseCache();
}

// Each non-null slot of cache_ holds one reference. The slots are nulled as they are released, so
// Close followed by the destructor gives back each reference once.
void FRecordSetType::ReleaseCache() {
  for (IFPropertyDesc*& property : cache_) {
    if (property) property->Release();
    property = nullptr;
  }
}

// The base type closes first, while the cached descriptors are still held; its result is what the
// caller gets.
HRESULT FRecordSetType::Close() {
  const HRESULT hr = FParamObjectType::Close();
  ReleaseCache();
  return hr;
}

HRESULT FRecordSetType::GetClassID(CLSID* out) {
  if (!out) return E_POINTER;
  *out = kClsidRecordSet;
  return S_OK;
}

// Compares by pointer, not by name, and never matches null. ReadParameters relies on it to keep
// the record set's own properties, which are LocalStatic too, out of the statement's parameters.
// Once ReleaseCache has run it answers false for any property.
bool FRecordSetType::IsSystemProperty(IFPropertyDesc* property) const {
  for (IFPropertyDesc* cached : cache_)
    if (cached && cached == property) return true;
  return false;
}

namespace {

// Makes sure the root's palette has an enum type of this name. A type already there is taken as it
// is, so repeated calls add nothing; otherwise one is made, initialised, flagged, entered in the
// palette and then filled from its text definition.
HRESULT EnsureEnumType(IFType* root, const char* name, int kind, const char* definition) {
  // The root document's palette.
  com::ComPtr<IUnknown> collection;
  if (!root || FAILED(root->GetCollection(1, collection.GetAddressOf(), 0, 0)) || !collection) return E_FAIL;
  com::ComPtr<IFTypePalette> palette;
  if (!collection ||
      FAILED(collection->QueryInterface(IID_IFTypePalette, reinterpret_cast<void**>(palette.GetAddressOf()))))
    return E_FAIL;
  com::ComPtr<IFTypeDescRecord> record;
  if (SUCCEEDED(palette->FindType(name, &record)) && record) return S_OK;
  FTypeBase* made = NewBuiltInType(kind, root);
  if (!made) return E_FAIL;
  com::ComPtr<FTypeBase> type;
  // Attach takes over the reference the new type came with, so every failing return below gives it
  // up.
  type.Attach(made);
  if (FAILED(type->Init())) return E_FAIL;
  // The flags are set before AddType, so the type is already hidden and marked as system when it
  // enters the palette.
  type->SetRawFlags(type->GetFlags() | OvTypeFlags::Hidden | OvTypeFlags::System);
  if (FAILED(palette->AddType(type.Get(), name, &record))) return E_FAIL;
  auto* enumType = dynamic_cast<FStaticEnumType*>(type.Get());
  if (!enumType) return E_FAIL;
  IStream* stream = nullptr;
  // TRUE makes the stream own its memory block, which goes with the stream's last Release.
  if (FAILED(CreateStreamOnHGlobal(nullptr, TRUE, &stream)) || !stream) return E_FAIL;
  ULONG written = 0;
  stream->Write(definition, static_cast<ULONG>(std::strlen(definition)), &written);
  // Writing leaves the position at the end of the text; without going back to the start LoadAsText
  // would find nothing to read.
  LARGE_INTEGER zero{};
  stream->Seek(zero, STREAM_SEEK_SET, nullptr);
  const HRESULT hr = enumType->LoadAsText(stream);
  stream->Release();
  return hr;
}

}  // namespace

// Both enums must be there before the system properties are added, because the last two of those
// name them as their types.
HRESULT EnsureRecordSetEnums(IFType* root) {
  if (!root || FAILED(EnsureEnumType(root, kOpenModeEnumName, kStaticEnumKind, kOpenModeEnumText)) ||
      FAILED(EnsureEnumType(root, kOpenOptionsEnumName, kFlagsEnumKind, kOpenOptionsEnumText)))
    return E_FAIL;
  return S_OK;
}

HRESULT FRecordSetType::InitDefaultValue(IStorage* storage) {
  // The system properties are in place before the default value is made, so that its blocks have
  // room for them from the start.
  HRESULT added = S_OK;
  // Only a type without a base makes the properties itself. A derived one picks up the inherited
  // ones through OnDerived below, and a filled first slot means they were made before.
  if (!GetBaseType() && !cache_[0]) {
    // A failure here keeps the loop below from running at all, so no system property is made whose
    // enum type is missing. The base still makes its default value, and the failure is returned at
    // the end.
    if (FAILED(EnsureRecordSetEnums(root_))) added = E_FAIL;
    // Runs parallel to kSystemNames: entry i is the type of name i. Slot 5 is OpenState's Boolean,
    // and slots 6 and 7 take the two enums ensured just above.
    const char* typeNames[8] = {"String", "String",  "String",          "String",
                                "String", "Boolean", kOpenModeEnumName, kOpenOptionsEnumName};
    for (int i = 0; i < 8 && SUCCEEDED(added); ++i) {
      IFPropertyDesc* property = nullptr;
      AddSystemProperty(&property, kSystemNames[i], typeNames[i],
                        i == kOpenStateSlot ? kOpenStateFlags : kSystemLocalStatic, nullptr);
      cache_[i] = property;  // the reference AddSystemProperty handed out
    }
  }
  const HRESULT hr = FParamObjectType::InitDefaultValue(storage);
  if (FAILED(hr)) return hr;
  // A derived type adds nothing of its own; it looks up the eight inherited properties once the
  // base class has finished.
  if (GetBaseType()) return OnDerived();
  return added;
}

// Only Parameter and LocalStatic properties are checked, because those are the ones ReadParameters
// binds. A value type that answers 0 from GetReserved has no C type for a statement and is refused
// here, when the property is defined, rather than when the record set opens. ReadParameters still
// refuses a non-zero C type that its switch does not list.
HRESULT FRecordSetType::CheckPropertyKind(const char* name, IFType* valueType, DWORD flags) {
  if (!(flags & (OvPropFlags::Parameter | OvPropFlags::LocalStatic))) return S_OK;
  DWORD cType = 0;
  if (valueType) valueType->GetReserved(&cType);
  if (cType) return S_OK;
  ReportMessage(this, "Parameter %s: a value of type %s cannot be bound to a statement\n", name ? name : "",
                valueType && valueType->GetTypeName() ? valueType->GetTypeName() : "");
  return E_FAIL;
}

// Fills only the empty slots, so it can run after loading and again after the default value is
// made without taking a second reference to a property. A name that is not found leaves its slot
// null, which users of cache_ must allow for. The reference from FindProperty is kept until
// ReleaseCache.
HRESULT FRecordSetType::OnDerived() {
  for (int i = 0; i < 8; ++i) {
    if (cache_[i]) continue;
    IFPropertyDesc* property = nullptr;
    if (SUCCEEDED(FindProperty(&property, kSystemNames[i]))) cache_[i] = property;
  }
  return S_OK;
}

HRESULT FRecordSetType::LoadPropertyDescs(IStream* stream) {
  const HRESULT hr = FParamObjectType::LoadPropertyDescs(stream);
  // Runs even when the load failed, to cache whatever descriptors are there; the caller still gets
  // the load's own result.
  OnDerived();
  return hr;
}

FObjectType* FRecordSetType::NewDerivedObject(DWORD) {
  return new (std::nothrow) FRecordSetType(this);
}

// Each value owns one CCDBRecordSet. The block does not hold its pointer but a handle, in the word
// at offset 4, registered under the document's id; EngineOf and FreeValueBlock read it from there.
void* FRecordSetType::NewValueBlock(OvStack* stack, OvStackItem* item) {
  auto* block = static_cast<BYTE*>(FParamObjectType::NewValueBlock(stack, item));
  if (!block) return nullptr;
  // The item's document comes first, the type's own serves when the item names none.
  // FreeValueBlock chooses in the same way and must go on doing so, or the handle would be looked
  // up under another document.
  const DWORD docId = item && item->docId ? item->docId : docId_;
  auto* engine = new (std::nothrow) CCDBRecordSet;
  const DWORD handle = engine ? ValueHandles::Register(docId, engine) : 0;
  // Without a handle nothing could reach the engine again, so it is deleted at once. The block is
  // still handed out with 0 in its word, which is why users of EngineOf test for null.
  if (!handle) delete engine;
  StoreWord(block + 4, handle);
  return block;
}

void FRecordSetType::FreeValueBlock(OvStack* stack, OvStackItem* item, void* block, DWORD flag) {
  if (block) {
    const DWORD docId = item && item->docId ? item->docId : docId_;
    const DWORD handle = LoadWord(static_cast<BYTE*>(block) + 4);
    if (auto* engine = static_cast<CCDBRecordSet*>(ValueHandles::Resolve(docId, handle))) {
      // The handle goes before the engine, so that no lookup can return an engine already deleted.
      ValueHandles::Release(docId, handle);
      delete engine;
    }
  }
  // The base frees the block last, since the handle had to be read out of it first. A null block
  // also comes here.
  FParamObjectType::FreeValueBlock(stack, item, block, flag);
}

// Goes from the value to its block, then through the handle in the block to the engine. The result
// is borrowed: the value block owns it until FreeValueBlock, so it must not be deleted or kept.
// Null when there is no block.
CCDBRecordSet* FRecordSetType::EngineOf(DWORD docId, OvValue value) {
  BYTE* block = ValueBlockOf(docId, value);
  if (!block) return nullptr;
  return static_cast<CCDBRecordSet*>(ValueHandles::Resolve(docId, LoadWord(block + 4)));
}

HRESULT FRecordSetType::GetInstanceObject(OvStack* stack, OvStackItem* item, REFIID iid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (!item) return E_INVALIDARG;
  // Gives the item the document id that belongs to its place on the stack before the id is read.
  // Without a stack, or with one that has no root, the type's own document is used instead.
  if (stack) ovobj::ovSetItemDocId(stack, item);
  DWORD docId = item->docId;
  if (!stack || !stack->root) GetDocId(&docId);
  com::ComPtr<FRecordSetInst> instance(new (std::nothrow) FRecordSetInst(this, item->data, docId));
  if (!instance) return E_OUTOFMEMORY;
  const HRESULT hr = instance->QueryInterface(iid, out);
  if (FAILED(hr)) return hr;
  // Tells the instance where it stands. FindDatabase needs a parent and a rooted stack to follow
  // PathToDatabase, so an instance without them can reach an engine but cannot open it.
  instance->SetParentItem(stack, item);
  return S_OK;
}

// OpenState is computed, not stored: reading it asks the engine, writing it opens or closes the
// record set. Only that property, and only hook flags from kHookReadInternal up to but not
// including kHookReleaseInternal, are handled here; the rest goes to the base. A write that fails
// to open or close is told by a message and still answers S_OK.
HRESULT FRecordSetType::OnPropertySet(DWORD flag, OvValue data) {
  auto* record = reinterpret_cast<ValueHookRecord*>(data);
  // Its release (the value is a block of the stack's allocator, as every Inline value handed out is)
  // is the default hook's.
  if (!record || flag < kHookReadInternal || flag >= kHookReleaseInternal || !cache_[kOpenStateSlot] ||
      record->property != cache_[kOpenStateSlot])
    return FParamObjectType::OnPropertySet(flag, data);
  OvStack* stack = record->stack;
  OvStackItem* top = stack ? stack->top : nullptr;
  IMalloc* allocator = stack ? stack->allocator : nullptr;
  if (flag == kHookReadInternal) {
    // With no item on the stack there is no record set to ask, and the answer is closed.
    bool open = false;
    if (top) {
      ovobj::ovSetItemDocId(stack, top);
      CCDBRecordSet* engine = EngineOf(top->docId, top->data);
      open = engine && engine->IsOpen();
    }
    if (record->value) {
      void* value = allocator ? allocator->Alloc(sizeof(LONG)) : CoTaskMemAlloc(sizeof(LONG));
      if (!value) return E_OUTOFMEMORY;
      // A Boolean value is a whole LONG holding 1 or 0, not the -1 of a VARIANT_BOOL; the write
      // branch below reads it back at the same width.
      const LONG word = open ? 1 : 0;
      std::memcpy(value, &word, sizeof word);
      *reinterpret_cast<OvValue*>(record->value) = reinterpret_cast<OvValue>(value);
    }
    return S_OK;
  }
  // Writing opens or closes the record set.
  if (!top) {
    ReportMessage(this, "%s", "OpenState of FRecordSetType must be FALSE\n");
    return S_OK;
  }
  // A missing value counts as FALSE, so it asks for the record set to be closed.
  const bool wanted = record->value && *reinterpret_cast<const LONG*>(record->value) != 0;
  // The instance stands where the record set's holder is: on the stack below the record set's item,
  // so that its paths (PathToDatabase) start there.
  com::ComPtr<IUnknown> unknown;
  // The work is done on a copy, because the record set's item has to come off the top and the
  // caller's stack must stay as it is.
  OvStack below{};
  if (FAILED(ovobj::ovCopyStack(stack, &below))) return S_OK;
  // The item is copied out before the pop, and its object gets a reference of its own, so that it
  // stays alive whatever the pop gives up. The Release after GetInstanceObject balances it.
  OvStackItem item = *below.top;
  item.object->AddRef();
  ovobj::ovPopStack(&below, FALSE);
  const HRESULT made = GetInstanceObject(&below, &item, IID_IUnknown, reinterpret_cast<void**>(unknown.GetAddressOf()));
  item.object->Release();
  ovobj::ovClearStack(&below);
  if (FAILED(made)) return S_OK;
  auto* instance = dynamic_cast<FRecordSetInst*>(AsInstance(unknown.Get()));
  CCDBRecordSet* engine = instance ? instance->Engine() : nullptr;
  if (!engine) return S_OK;
  // Set only when the state really turned. Opening an open record set, closing a closed one or
  // failing to open leaves it false, and nobody is told of a store that changed nothing.
  bool changed = false;
  if (wanted) {
    // Open has already reported the cause by the time it returns FALSE, so the message here only
    // adds which step failed.
    if (engine->IsOpen())
      ReportMessage(this, "%s", "Recordset is already open\n");
    else if (!instance->Open())
      ReportMessage(this, "%s", "Could not open recordset\n");
    else
      changed = true;
  } else {
    if (engine->IsOpen()) {
      engine->Close();
      changed = true;
    } else {
      ReportMessage(this, "%s", "Recordset is not open\n");
    }
  }
  // Those who follow stores into the property (an array holding the record set) hear of it.
  if (changed) record->property->AfterStore(stack, record->value);
  return S_OK;
}

// Square brackets work like round ones, as in ["42"], provided the closing bracket matches the
// opening one. For ("42") the key is 42 and the path goes on behind the closing bracket.
HRESULT FRecordSetType::ResolvePath(OvStack* stack, const char* text, const char** end, DWORD flag) {
  // A record step: ("key") or ('key') moves the record set to the record whose key field holds the
  // key, and the path goes on from the record set. Any other text is the object type's.
  const char* p = text;
  while (p && (*p == ' ' || *p == '\t')) ++p;
  // The second character is read only once the first is known to be a bracket, so the test never
  // looks past the end of the text.
  if (!p || (*p != '(' && *p != '[') || (p[1] != '"' && p[1] != '\''))
    return FParamObjectType::ResolvePath(stack, text, end, flag);
  // Set before the step is tried: if it fails, the caller finds end at the bracket where the path
  // stopped.
  if (end) *end = p;
  const char quote = p[1];
  const char close = *p == '(' ? ')' : ']';
  const char* keyStart = p + 2;
  // The key runs to the next quote of the same kind, with no escape for it. A key that contains a
  // double quote therefore has to be written between single quotes, and the other way round.
  const char* keyEnd = std::strchr(keyStart, quote);
  if (!keyEnd || keyEnd[1] != close || !stack || !stack->top) return E_FAIL;
  const std::string key(keyStart, static_cast<std::size_t>(keyEnd - keyStart));
  // The instance stands where the record set's holder is, as OpenState's does.
  OvStack below{};
  if (FAILED(ovobj::ovCopyStack(stack, &below))) return E_FAIL;
  OvStackItem item = *below.top;
  item.object->AddRef();
  ovobj::ovPopStack(&below, FALSE);
  com::ComPtr<IUnknown> unknown;
  const HRESULT made = GetInstanceObject(&below, &item, IID_IUnknown, reinterpret_cast<void**>(unknown.GetAddressOf()));
  item.object->Release();
  ovobj::ovClearStack(&below);
  auto* instance = SUCCEEDED(made) ? dynamic_cast<FRecordSetInst*>(AsInstance(unknown.Get())) : nullptr;
  // The instance made here is temporary, but the engine it moves belongs to the value, so the new
  // current record outlasts this call. An empty key is refused without a search.
  if (!instance || key.empty() || !instance->FindRecord(key)) return E_FAIL;
  // Skips the closing quote and the closing bracket.
  const char* rest = keyEnd + 2;
  if (end) *end = rest;
  while (*rest == ' ' || *rest == '\t') ++rest;
  // A non-zero flag stops the path after the record step. end was set before the blanks were
  // skipped, so in either case it points right behind the bracket.
  if (!*rest || flag) return S_OK;
  // The caller's stack was never changed, so its top is still the record set and the rest of the
  // path is resolved from there.
  return FParamObjectType::ResolvePath(stack, rest, end, flag);
}

// Answers S_OK however the dialog ends; out is passed straight through to it.
HRESULT FRecordSetType::EditInstance(OvStack* stack, OvStackItem* item, OvWindow parent, DWORD_PTR a, DWORD mode,
                                     DWORD_PTR b, DWORD_PTR* out) {
  RunRecordsDialog(this, stack, item, parent, a, mode, b, out);
  return S_OK;
}

// ---- FRecordSetInst -----------------------------------------------------------------------------------

FRecordSetInst::FRecordSetInst(FRecordSetType* type, OvValue valueHandle, DWORD docId)
    : FInstance(type, valueHandle), valueDocId_(docId) {}

// Looked up on every call rather than kept, because the value block owns the engine and may be
// freed while this instance lives. Callers test for null.
CCDBRecordSet* FRecordSetInst::Engine() {
  return Type()->EngineOf(valueDocId_, valueHandle_);
}

void FRecordSetInst::Report(const char* text) {
  // The text goes in as an argument, not as the format, so percent signs in it are printed as they
  // stand.
  ReportMessage(Type(), "%s", text);
}

// A property that cannot be read looks the same as an empty one. Open depends on this: an
// unreadable SelectString is reported as an empty one.
std::string FRecordSetInst::ReadText(const char* name) {
  std::string text;
  if (FAILED(GetStringByName(name, &text))) text.clear();
  return text;
}

// A property that cannot be read counts as 0, which for Options means that no option is set.
LONG FRecordSetInst::ReadLong(const char* name) {
  LONG value = 0;
  if (FAILED(GetLongByName(name, &value))) value = 0;
  return value;
}

// Follows PathToDatabase to an item, asks that item's type for an instance with the IFDatabase
// interface and takes the database from it. The pointer is borrowed, since the instance is let go
// before the return; Open uses it at once and leaves only the shared connection with the engine.
// Null on any failure, without a message.
CCDBDatabase* FRecordSetInst::FindDatabase() {
  const std::string path = ReadText("PathToDatabase");
  if (path.empty() || !parent_ || !ownStack_.root) return nullptr;
  // The path starts where the record set stands: on the holder's stack.
  OvStack copy{};
  if (FAILED(ovobj::ovCopyStack(&ownStack_, &copy))) return nullptr;
  CCDBDatabase* database = nullptr;
  const char* end = nullptr;
  if (SUCCEEDED(ovobj::ovResolvePath(&copy, path.c_str(), &end)) && copy.top && copy.top->object) {
    // The database's item is taken off the copied stack, so that what remains is its holder's
    // place, which is what GetInstanceObject expects next to the item.
    OvStackItem item = *copy.top;
    item.object->AddRef();
    ovobj::ovPopStack(&copy, FALSE);
    IFType* type = item.object->GetType();
    com::ComPtr<IFDatabase> face;
    if (type &&
        SUCCEEDED(
            type->GetInstanceObject(&copy, &item, IID_IFDatabase, reinterpret_cast<void**>(face.GetAddressOf()))) &&
        face)
      database = face->GetDatabase();
    item.object->Release();
  }
  ovobj::ovClearStack(&copy);
  return database;
}

// Builds the list in the folder's slot order, and that order decides which marker takes which
// value. False comes back only for a property type that cannot be bound, and then out may be
// partly filled. A record set without a folder has no parameters, and that is no failure.
bool FRecordSetInst::ReadParameters(CCDBRecordSet::Parameters* out) {
  out->clear();
  PropertyFolder* folder = Folder();
  if (!folder) return true;
  for (std::size_t i = 0; i < folder->SlotCount(); ++i) {
    FPropertyDesc* property = folder->Slot(i);
    if (!property || Type()->IsSystemProperty(property)) continue;
    const DWORD flags = property->GetFlags();
    // Slots may be empty or hold deleted properties; both are passed over without taking a place
    // in the list.
    if (!(flags & (OvPropFlags::Parameter | OvPropFlags::LocalStatic)) || (flags & OvPropFlags::Deleted)) continue;
    IFType* valueType = property->GetType();
    DWORD cType = 0;
    if (valueType) valueType->GetReserved(&cType);
    FieldEntry entry;
    entry.isNull = false;
    com::Variant value;
    HRESULT hr = S_OK;
    switch (cType) {
      case kCChar:
        entry.kind = EntryKind::String;
        hr = GetString(property, &entry.text);
        break;
      case kCLong:
      case kCShort:
      case kCBit:
        entry.kind = cType == kCLong ? EntryKind::Long : cType == kCShort ? EntryKind::Short : EntryKind::Bool;
        hr = GetLong(property, &entry.integer);
        // Any non-zero value becomes 1, so a TRUE that arrives as -1 is bound as 1.
        if (cType == kCBit) entry.integer = entry.integer != 0;
        break;
      case kCFloat:
      case kCDouble:
        entry.kind = cType == kCFloat ? EntryKind::Single : EntryKind::Double;
        hr = GetDouble(property, &entry.real);
        break;
      case kCDate:
        entry.kind = EntryKind::Date;
        // A date has no direct getter here, so it goes through a variant and is converted from
        // there. A failure of either step ends up in hr.
        hr = GetProperty(property, value.Get());
        if (SUCCEEDED(hr)) hr = VariantToEntry(*value.Get(), &entry);
        break;
      default: {
        // A value the statement cannot take would shift every later value onto the wrong marker.
        const char* typeName = valueType ? valueType->GetTypeName() : nullptr;
        ReportMessage(Type(), "Property %s of type %s cannot be a parameter of a record set\n", property->GetName(),
                      typeName ? typeName : "?");
        return false;
      }
    }
    // A value that cannot be read is bound as NULL instead of being left out, so the parameters
    // after it keep their positions.
    if (FAILED(hr)) entry.isNull = true;
    std::string name = property->GetName() ? property->GetName() : "";
    // Names that differ only in the case of ASCII letters come out the same.
    for (char& c : name) c = qm::text::asciiLower(c);
    out->emplace_back(std::move(name), std::move(entry));
  }
  return true;
}

// Reads every property anew, hands filter, sort and key field to the engine, binds the connection
// and runs the select. Each way to fail has its own message, except a missing engine. The database
// must already be open: this never opens it.
BOOL FRecordSetInst::Open() {
  CCDBRecordSet* engine = Engine();
  if (!engine) return FALSE;
  if (engine->IsOpen()) {
    Report("Recordset is already open.");
    return FALSE;
  }
  CCDBDatabase* database = FindDatabase();
  if (!database || !database->IsOpen()) {
    Report("Database is not open");
    return FALSE;
  }
  const int openType = static_cast<int>(ReadLong("OpenMode"));
  const DWORD options = RecordSetOptionsOf(static_cast<DWORD>(ReadLong("Options")));
  // Remembered by this instance, not by the engine. Another instance of the same value starts with
  // an empty text, so its first Requery closes and opens the record set instead of rerunning it.
  lastSql_ = ReadText("SelectString");
  engine->SetFilter(ReadText("Filter"));
  engine->SetSort(ReadText("Sort"));
  engine->SetKeyField(ReadText("KeyField"));
  if (lastSql_.empty()) {
    ReportMessage(Type(), "%s", "Cannot open RecordSet. SelectString is empty");
    return FALSE;
  }
  CCDBRecordSet::Parameters parameters;
  if (!ReadParameters(&parameters)) return FALSE;
  // The connection must be bound before the engine's Open, which runs the select on it.
  engine->Bind(database->SharedConnection());
  // The hook captures nothing, so the engine can go on calling it after this instance is gone.
  engine->SetCancelHook([] { return GetViewServices().CancelRequested(); });
  if (!engine->Open(openType, lastSql_, options, std::move(parameters))) {
    ReportMessage(Type(), "CRecordset::Open failed - %s\n", engine->LastError().c_str());
    // The message above reads LastError first; then the connection is given up, so a record set
    // that failed to open does not hold on to it.
    engine->Bind(nullptr);
    return FALSE;
  }
  return TRUE;
}

// Reruns the select with the current filter, sort, key field and parameters. FALSE leaves the
// record set open in some cases, for instance when it cannot be restarted, and closed in others,
// such as a failed rerun.
BOOL FRecordSetInst::Requery() {
  CCDBRecordSet* engine = Engine();
  if (!engine) return FALSE;
  if (engine->IsOpen() && !engine->CanRestart()) return FALSE;
  const std::string sql = ReadText("SelectString");
  engine->SetFilter(ReadText("Filter"));
  engine->SetSort(ReadText("Sort"));
  engine->SetKeyField(ReadText("KeyField"));
  // A changed text or a closed record set goes through Open, which also takes up new values of
  // PathToDatabase, OpenMode and Options. An unchanged text is rerun by the engine as it was
  // opened, so changes to those three have no effect until the next Open. The Close comes first
  // because Open refuses a record set that is already open.
  if (!qm::text::equalsNoCase(sql, lastSql_) || !engine->IsOpen()) {
    if (engine->IsOpen()) engine->Close();
    return Open();
  }
  // Reached when the text is empty and this instance has none remembered either, while the engine
  // was opened through another instance. The running query is left alone.
  if (sql.empty()) {
    ReportMessage(Type(), "%s", "Cannot open RecordSet. SelectString is empty");
    return FALSE;
  }
  CCDBRecordSet::Parameters parameters;
  if (!ReadParameters(&parameters)) return FALSE;
  if (engine->Requery(std::move(parameters))) return TRUE;
  // The query failed (a dropped connection, a table gone): the record set is closed, not left
  // serving the rows of the last run.
  ReportMessage(Type(), "CRecordset::Requery failed - %s\n", engine->LastError().c_str());
  engine->Bind(nullptr);
  return FALSE;
}

HRESULT FRecordSetInst::GetFieldNames(const std::string& separator, std::string* out) {
  CCDBRecordSet* engine = Engine();
  if (!engine || !engine->IsOpen()) {
    Report("GetFieldNames failed because the recordset wasn't open\n");
    return E_FAIL;
  }
  *out = Join(engine->FieldNames(), separator);
  return S_OK;
}

HRESULT FRecordSetInst::GetFieldValues(const std::string& separator, std::string* out) {
  CCDBRecordSet* engine = Engine();
  if (!engine || !engine->IsOpen()) {
    Report("GetFieldValues failed because the recordset wasn't open\n");
    return E_FAIL;
  }
  std::vector<std::string> texts;
  // Takes the columns in select order, the same order as GetFieldNames, so the two texts can be
  // matched part by part.
  for (int i = 0; i < engine->ColumnCount(); ++i) texts.push_back(EntryText(*engine->FieldAt(i)));
  *out = Join(texts, separator);
  return S_OK;
}

HRESULT FRecordSetInst::GetKeyFieldValues(const std::string& separator, std::string* out) {
  CCDBRecordSet* engine = Engine();
  if (!engine || !engine->IsOpen()) {
    Report("GetKeyFieldValues failed because the recordset wasn't open\n");
    return E_FAIL;
  }
  // S_FALSE is a success code: ScanText still hands the text over and passes S_FALSE on, so a
  // caller can tell this case from S_OK.
  return engine->KeyFieldValues(ReadText("KeyField"), separator, out) ? S_OK : S_FALSE;
}

// Does not look at whether the key is empty. Both callers, ResolvePath and the FindRecord member,
// refuse an empty key themselves.
BOOL FRecordSetInst::FindRecord(const std::string& key) {
  CCDBRecordSet* engine = Engine();
  if (!engine || !engine->IsOpen()) return FALSE;
  return engine->FindRecord(ReadText("KeyField"), key) ? TRUE : FALSE;
}

DISPID FRecordSetInst::GetSystemDispId(const char* name) {
  // Columns come before members: while the record set is open, a column named Move hides the
  // method of that name. The id is the column's index added to kFirstColumn, so it belongs to the
  // current query and may mean another column after the next one.
  if (CCDBRecordSet* engine = Engine(); engine && engine->IsOpen() && name) {
    const int column = engine->GetFieldIndex(name);
    if (column >= 0) return recordset_member::kFirstColumn + column;
  }
  // RecordSetMemberId answers 0 for a name it does not know, and the name then goes to the base
  // class.
  if (const DISPID id = RecordSetMemberId(name)) return id;
  return FInstance::GetSystemDispId(name);
}

HRESULT FRecordSetInst::Invoke(DISPID id, REFIID iid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                               EXCEPINFO* excepInfo, UINT* argErr) {
  // The ids are split by range: 0 is the default member, kFirstColumn up to just below
  // kSetLockingMode are columns, kSetLockingMode to kOpen are table members, and the rest is the
  // base's. InvokeMember indexes its table without checking, so these bounds are what keep it
  // inside.
  return AnswerOutOfMemory(GetType(), excepInfo, [&]() -> HRESULT {
    if (id == DISPID_VALUE) return InvokeDefault(flags, params, result);
    if (id >= recordset_member::kFirstColumn && id < recordset_member::kSetLockingMode)
      return InvokeColumn(id, flags, params, result);
    if (id >= recordset_member::kSetLockingMode && id <= recordset_member::kOpen)
      return InvokeMember(id, flags, params, result);
    return FInstance::Invoke(id, iid, lcid, flags, params, result, excepInfo, argErr);
  });
}

// A record set called with a column name reads or writes that column of the current record; called
// without arguments it answers itself. A put writes only to the entry in memory.
HRESULT FRecordSetInst::InvokeDefault(WORD flags, DISPPARAMS* params, VARIANT* result) {
  CCDBRecordSet* engine = Engine();
  const UINT argc = ArgCount(params);
  if (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) {
    // A put carries two arguments, last first: for rs("Name") = 5, rgvarg[1] is the name and
    // rgvarg[0] the 5.
    if (argc < 2) return DISP_E_PARAMNOTOPTIONAL;
    std::string name;
    const HRESULT hr = ArgumentText(params->rgvarg[argc - 1], &name);
    if (FAILED(hr)) return hr;
    FieldEntry* entry = engine && engine->IsOpen() ? engine->Field(name) : nullptr;
    if (!entry) return E_FAIL;
    return VariantToEntry(params->rgvarg[0], entry);
  }
  // Without a place for the answer, or with too many arguments, a read does nothing and still
  // succeeds.
  if (!result || argc >= 2) return S_OK;
  if (argc == 0) {
    VariantClear(result);
    result->vt = VT_DISPATCH;
    result->pdispVal = SelfDispatch();
    // The variant owns a reference of its own, which the caller gives up when it clears it.
    result->pdispVal->AddRef();
    return S_OK;
  }
  std::string name;
  const HRESULT hr = ArgumentText(FirstArg(params), &name);
  if (FAILED(hr)) return hr;
  FieldEntry* entry = engine && engine->IsOpen() ? engine->Field(name) : nullptr;
  // Reading an unknown column, or any column of a closed record set, gives S_FALSE and leaves the
  // result untouched; writing one fails with E_FAIL above.
  if (!entry) return S_FALSE;
  EntryToVariant(*entry, result);
  return S_OK;
}

// The id may have been fetched under an earlier query, so both the open state and the entry are
// tested on each call.
HRESULT FRecordSetInst::InvokeColumn(DISPID id, WORD flags, DISPPARAMS* params, VARIANT* result) {
  CCDBRecordSet* engine = Engine();
  const int column = static_cast<int>(id - recordset_member::kFirstColumn);
  if (!engine || !engine->IsOpen()) return E_FAIL;
  FieldEntry* entry = engine->FieldAt(column);
  if (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) {
    if (ArgCount(params) < 1) return DISP_E_PARAMNOTOPTIONAL;
    if (!entry) return E_FAIL;
    return VariantToEntry(params->rgvarg[0], entry);
  }
  if (!entry) return E_FAIL;
  if (result) EntryToVariant(*entry, result);
  return S_OK;
}

// One call of a record set member as its handler sees it.
struct RecordSetCall {
  CCDBRecordSet* engine;  // never null
  // Taken once before the handler runs and not refreshed. Close relies on this: it answers whether
  // the record set was open before the call.
  bool open;
  UINT argc;
  WORD flags;
  DISPPARAMS* params;
  VARIANT* result;
  ArgumentForms forms;  // the member's, from its row
};

// The record set members' calls, as rows of the member table.
struct RecordSetMemberHandlers {
  using Call = RecordSetCall;
  // For members that answer through the HRESULT alone; result is left as it was.
  static HRESULT Moved(bool ok) { return ok ? S_OK : E_FAIL; }

  // A failed open is the answer FALSE, not an error, so a script can test it; the reason has
  // already been reported.
  static HRESULT Open(FRecordSetInst& self, Call& call) { return BoolResult(self.Open() != FALSE, call.result); }
  static HRESULT Close(FRecordSetInst&, Call& call) {
    if (call.open) call.engine->Close();
    return BoolResult(call.open, call.result);
  }
  static HRESULT Move(FRecordSetInst&, Call& call) {
    if (!call.open) return E_FAIL;
    if (call.argc != 1) return DISP_E_PARAMNOTOPTIONAL;
    LONG rows = 0;
    const HRESULT hr = ArgumentNumber(FirstArg(call.params), call.forms.number, &rows);
    if (FAILED(hr)) return hr;
    return Moved(call.engine->Move(rows));
  }
  static HRESULT MoveFirst(FRecordSetInst&, Call& call) { return call.open ? Moved(call.engine->MoveFirst()) : E_FAIL; }
  static HRESULT MoveLast(FRecordSetInst&, Call& call) { return call.open ? Moved(call.engine->MoveLast()) : E_FAIL; }
  static HRESULT MoveNext(FRecordSetInst&, Call& call) { return call.open ? Moved(call.engine->MoveNext()) : E_FAIL; }
  static HRESULT MovePrev(FRecordSetInst&, Call& call) { return call.open ? Moved(call.engine->MovePrev()) : E_FAIL; }
  static HRESULT IsEOF(FRecordSetInst& self, Call& call) {
    if (!call.open) {
      self.Report("IsEOF failed because Recordset is not open\n");
      return E_FAIL;
    }
    return BoolResult(call.engine->IsEOF(), call.result);
  }
  static HRESULT IsBOF(FRecordSetInst& self, Call& call) {
    if (!call.open) {
      self.Report("IsBOF failed because Recordset is not open\n");
      return E_FAIL;
    }
    return BoolResult(call.engine->IsBOF(), call.result);
  }
  static HRESULT RecordCount(FRecordSetInst&, Call& call) {
    // The table lets any kind of call through to this handler, so it turns away those without the
    // property get flag itself.
    if (!(call.flags & DISPATCH_PROPERTYGET)) return DISP_E_MEMBERNOTFOUND;
    if (!call.open) return E_FAIL;
    return LongResult(call.engine->RecordCount(), call.result);
  }
  static HRESULT GetCurrentIndex(FRecordSetInst&, Call& call) {
    // Handed to the engine without testing whether the record set is open, as CanRestart,
    // CanUpdate and EditMode are.
    return LongResult(call.engine->CurrentIndex(), call.result);
  }
  static HRESULT CanRestart(FRecordSetInst&, Call& call) { return BoolResult(call.engine->CanRestart(), call.result); }
  static HRESULT Requery(FRecordSetInst& self, Call& call) { return BoolResult(self.Requery() != FALSE, call.result); }
  static HRESULT CanBookMark(FRecordSetInst& self, Call& call) {
    if (!call.open) {
      self.Report("CanBookMark failed because Recordset is not open\n");
      return E_FAIL;
    }
    return BoolResult(call.engine->CanBookmark(), call.result);
  }
  static HRESULT BookMark(FRecordSetInst&, Call& call) {
    if (!call.open || !call.engine->CanBookmark()) return E_FAIL;
    if (call.flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) {
      if (call.argc != 1) return DISP_E_BADPARAMCOUNT;
      LONG mark = 0;
      const HRESULT hr = ArgumentNumber(call.params->rgvarg[0], call.forms.number, &mark);
      if (FAILED(hr)) return hr;
      call.engine->SetBookmark(mark);
      return S_OK;
    }
    // A call that is neither a put nor a read ends here, since the table row does not filter calls
    // for this member.
    if (!Called(call.flags)) return DISP_E_MEMBERNOTFOUND;
    return LongResult(call.engine->Bookmark(), call.result);
  }
  static HRESULT CanUpdate(FRecordSetInst&, Call& call) { return BoolResult(call.engine->CanUpdate(), call.result); }
  static HRESULT AddNew(FRecordSetInst& self, Call& call) {
    if (!call.open) return DISP_E_MEMBERNOTFOUND;
    // Asks CanAppend, not CanUpdate, so that an append-only record set can take new records
    // although its existing ones cannot be changed.
    if (!call.engine->CanAppend()) {
      ReportMessage(self.Type(), "CRecordset::AddNew failed - %s\n", call.engine->ReadOnlyReason().c_str());
      return DISP_E_MEMBERNOTFOUND;
    }
    return Moved(call.engine->AddNew());
  }
  static HRESULT Edit(FRecordSetInst& self, Call& call) {
    if (!call.open) return E_FAIL;
    // A record set that takes no changes says why.
    if (!call.engine->CanUpdate()) {
      // Called for the reason it leaves: the engine refuses the edit and sets LastError, which the
      // message then shows.
      call.engine->Edit();
      ReportMessage(self.Type(), "CRecordset::Edit failed - %s\n", call.engine->LastError().c_str());
      return E_FAIL;
    }
    if (call.engine->Edit()) return Moved(true);
    ReportMessage(self.Type(), "CRecordset::Edit failed - %s\n", call.engine->LastError().c_str());
    return Moved(false);
  }
  static HRESULT Update(FRecordSetInst& self, Call& call) {
    CCDBRecordSet* engine = call.engine;
    // While a record is being added, CanUpdate may be false, as it can be for an append-only
    // record set; the edit mode lets that update through.
    if (!call.open || (!engine->CanUpdate() && engine->EditMode() != CCDBRecordSet::kAdding)) return E_FAIL;
    const bool ok = engine->Update();
    if (!ok) ReportMessage(self.Type(), "CRecordset::Update failed - %s\n", engine->LastError().c_str());
    return BoolResult(ok, call.result);
  }
  static HRESULT Delete(FRecordSetInst& self, Call& call) {
    CCDBRecordSet* engine = call.engine;
    if (!call.open) return DISP_E_MEMBERNOTFOUND;
    if (!engine->CanUpdate()) {
      // As in Edit, the refused call is made so that LastError says why.
      engine->Delete();
      ReportMessage(self.Type(), "CRecordset::Delete failed - %s\n", engine->LastError().c_str());
      return DISP_E_MEMBERNOTFOUND;
    }
    bool already = false;
    if (engine->Delete(&already)) return S_OK;
    // The engine says that the record was deleted before, which is neither a success nor an error
    // worth a message.
    if (already) return S_FALSE;
    ReportMessage(self.Type(), "CRecordset::Delete failed - %s\n", engine->LastError().c_str());
    return E_FAIL;
  }
  static HRESULT EditMode(FRecordSetInst&, Call& call) {
    if (call.result) {
      VariantClear(call.result);
      call.result->vt = VT_I2;
      // Answered as a 16-bit integer, unlike the 32-bit numbers of the other members.
      call.result->iVal = static_cast<SHORT>(call.engine->EditMode());
    }
    return S_OK;
  }
  static HRESULT IsOpen(FRecordSetInst&, Call& call) { return BoolResult(call.open, call.result); }
  // The scans: their text joined by the separator argument, "\r\n" without one.
  template <HRESULT (FRecordSetInst::*Scan)(const std::string&, std::string*)>
  static HRESULT ScanText(FRecordSetInst& self, Call& call) {
    // One body serves three table rows, each naming its scan as the template argument. With
    // nowhere to put the text the scan is not run at all.
    if (!call.result) return S_OK;
    std::string separator = "\r\n";
    if (call.argc == 1) {
      const HRESULT hr = ArgumentText(FirstArg(call.params), &separator);
      if (FAILED(hr)) return hr;
    }
    std::string text;
    const HRESULT hr = (self.*Scan)(separator, &text);
    if (FAILED(hr)) return hr;
    TextResult(text, call.result);
    // Returns the scan's own code instead of S_OK, so that S_FALSE from GetKeyFieldValues reaches
    // the caller together with the text.
    return hr;
  }
  static HRESULT FindRecord(FRecordSetInst& self, Call& call) {
    if (call.argc != 1) return DISP_E_PARAMNOTOPTIONAL;
    std::string key;
    const HRESULT hr = ArgumentText(FirstArg(call.params), &key);
    if (FAILED(hr)) return hr;
    // An empty key answers FALSE without a search.
    return BoolResult(!key.empty() && self.FindRecord(key) != FALSE, call.result);
  }
  static HRESULT SetLockingMode(FRecordSetInst&, Call& call) {
    if (!call.open) return DISP_E_MEMBERNOTFOUND;
    // Mode 1 stands when no argument is given, and also for every word other than "pessimistic",
    // in any letter case, which gives 2. A number is taken as it is converted, up to 2.
    LONG mode = 1;
    if (call.argc == 1) {
      const VARIANT& argument = FirstArg(call.params);
      if (IsTextArgument(argument)) {
        std::string word;
        if (FAILED(ArgumentText(argument, &word))) return E_OUTOFMEMORY;
        mode = qm::text::equalsNoCase(word, "pessimistic") ? 2 : 1;
      } else {
        const HRESULT hr = ArgumentNumber(argument, call.forms.number, &mode);
        if (FAILED(hr)) return hr;
      }
    }
    if (mode > 2) return E_INVALIDARG;
    call.engine->SetLockingMode(mode);
    return S_OK;
  }
};

namespace {

// The members and what a call that is neither a method nor a property get answers (RecordCount and
// BookMark look at the call flags themselves).
using RecordSetMember = MemberRow<FRecordSetInst, RecordSetCall>;
using RH = RecordSetMemberHandlers;
constexpr HRESULT kNotFound = DISP_E_MEMBERNOTFOUND;
// Move's rows and BookMark's mark converted to a 32-bit integer, SetLockingMode's mode (when not a
// word) to a 16-bit one, as VariantChangeType converts (a script's variable followed).
constexpr ArgumentForms kLong{number_form::kConvertedLong, 0};
constexpr ArgumentForms kShort{number_form::kConvertedShort, 0};

// Each row holds the name, the DISPID, the answer to a call that is neither a method nor a
// property get (kTakesAnyCall leaves that to the handler), the handler and the form its number
// argument takes. A new member needs its row in the place its DISPID demands.
constexpr RecordSetMember kRecordSetMembers[] = {
    {"Open", recordset_member::kOpen, E_FAIL, &RH::Open, kNoNumbers},
    {"Close", recordset_member::kClose, E_FAIL, &RH::Close, kNoNumbers},
    {"Move", recordset_member::kMove, E_FAIL, &RH::Move, kLong},
    {"MoveFirst", recordset_member::kMoveFirst, E_FAIL, &RH::MoveFirst, kNoNumbers},
    {"MoveLast", recordset_member::kMoveLast, E_FAIL, &RH::MoveLast, kNoNumbers},
    {"MoveNext", recordset_member::kMoveNext, E_FAIL, &RH::MoveNext, kNoNumbers},
    {"MovePrev", recordset_member::kMovePrev, E_FAIL, &RH::MovePrev, kNoNumbers},
    {"IsEOF", recordset_member::kIsEOF, kNotFound, &RH::IsEOF, kNoNumbers},
    {"IsBOF", recordset_member::kIsBOF, E_FAIL, &RH::IsBOF, kNoNumbers},
    {"RecordCount", recordset_member::kRecordCount, kTakesAnyCall, &RH::RecordCount, kNoNumbers},
    {"GetCurrentIndex", recordset_member::kGetCurrentIndex, kNotFound, &RH::GetCurrentIndex, kNoNumbers},
    {"CanRestart", recordset_member::kCanRestart, kNotFound, &RH::CanRestart, kNoNumbers},
    {"Requery", recordset_member::kRequery, kNotFound, &RH::Requery, kNoNumbers},
    {"CanBookMark", recordset_member::kCanBookMark, kNotFound, &RH::CanBookMark, kNoNumbers},
    {"BookMark", recordset_member::kBookMark, kTakesAnyCall, &RH::BookMark, kLong},
    {"CanUpdate", recordset_member::kCanUpdate, kNotFound, &RH::CanUpdate, kNoNumbers},
    {"AddNew", recordset_member::kAddNew, kNotFound, &RH::AddNew, kNoNumbers},
    {"Edit", recordset_member::kEdit, E_FAIL, &RH::Edit, kNoNumbers},
    {"Update", recordset_member::kUpdate, E_FAIL, &RH::Update, kNoNumbers},
    {"Delete", recordset_member::kDelete, kNotFound, &RH::Delete, kNoNumbers},
    {"EditMode", recordset_member::kEditMode, kNotFound, &RH::EditMode, kNoNumbers},
    {"IsOpen", recordset_member::kIsOpen, kNotFound, &RH::IsOpen, kNoNumbers},
    {"GetKeyFieldValues", recordset_member::kGetKeyFieldValues, kNotFound,
     &RH::ScanText<&FRecordSetInst::GetKeyFieldValues>, kNoNumbers},
    {"GetFieldNames", recordset_member::kGetFieldNames, kNotFound, &RH::ScanText<&FRecordSetInst::GetFieldNames>,
     kNoNumbers},
    {"GetFieldValues", recordset_member::kGetFieldValues, kNotFound, &RH::ScanText<&FRecordSetInst::GetFieldValues>,
     kNoNumbers},
    {"FindRecord", recordset_member::kFindRecord, kNotFound, &RH::FindRecord, kNoNumbers},
    {"SetLockingMode", recordset_member::kSetLockingMode, kNotFound, &RH::SetLockingMode, kShort},
};

// Row i holds DISPID kOpen - i, so a call finds its row without a search.
constexpr bool RecordSetRowsFollowIds() {
  for (std::size_t i = 0; i < std::size(kRecordSetMembers); ++i)
    if (kRecordSetMembers[i].id != recordset_member::kOpen - static_cast<DISPID>(i)) return false;
  // The last row must also be kSetLockingMode, the lower bound that Invoke tests. With both ends
  // fixed, every id Invoke lets through has a row.
  return kRecordSetMembers[std::size(kRecordSetMembers) - 1].id == recordset_member::kSetLockingMode;
}
static_assert(RecordSetRowsFollowIds(), "one record set member row per DISPID, from kOpen down");

}  // namespace

// Ignores letter case, and answers 0 for null or an unknown name. 0 is DISPID_VALUE, so no member
// may ever have that id.
DISPID RecordSetMemberId(const char* name) {
  if (!name) return 0;
  for (const RecordSetMember& member : kRecordSetMembers)
    if (strcasecmp(name, member.name) == 0) return member.id;
  return 0;
}

HRESULT FRecordSetInst::InvokeMember(DISPID id, WORD flags, DISPPARAMS* params, VARIANT* result) {
  CCDBRecordSet* engine = Engine();
  if (!engine) return E_FAIL;
  // kOpen gives row 0 and kSetLockingMode the last row. Nothing is checked here: Invoke has tested
  // the range, and RecordSetRowsFollowIds has tested the order of the rows at compile time.
  const RecordSetMember& member = kRecordSetMembers[recordset_member::kOpen - id];
  // A put to a member that is only called or read stops here with the row's answer, so such
  // handlers need not look at the flags.
  if (member.otherCalls != kTakesAnyCall && !Called(flags)) return member.otherCalls;
  RecordSetCall call{engine, engine->IsOpen(), ArgCount(params), flags, params, result, member.forms};
  return member.handler(*this, call);
}

}  // namespace qm::objdb::engine
