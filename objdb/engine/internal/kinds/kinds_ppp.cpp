// The interface-pointer type (see kinds_ppp.h).
#include "objdb/engine/internal/kinds/kinds_ppp.h"

#include "objdb/engine/internal/types/advise_holder.h"
#include "objdb/engine/internal/types/derived_types.h"
#include "objdb/engine/internal/types/property_desc.h"
#include "objdb/engine/messages.h"
#include "objdb/flags.h"
#include "objdb/helpers/ovobj.h"
#include "objdb/ids.h"
#include "platform/com/core/guid.h"
#include "platform/com/core/task_mem.h"
#include "platform/com/variant/variant.h"

#include <cstring>

namespace qm::objdb::engine {

namespace {

// Implements a value type whose eight bytes are a type id followed by an instance id, where a zero
// type id means no reference. Work on the referenced instance runs through OnTarget, which has
// PushTarget put a temporary step on the caller's stack, calls back with the target's type and
// item, and pops the step. ResolvePath pushes the same step but leaves it for the rest of the
// path. New pairs are written by SetTarget, InvokePutImpl and CopyReferenced, each after its
// lookups have succeeded. The type's interface id, iid_, decides which interface the target is
// asked for.
constexpr CLSID kClsidPPP = *com::ParseGuid("{0A2E6C71-BDBD-11CE-B473-CAB837A117FF}");
static_assert(OvKindOf(kClsidPPP) == 18);

// The array holds bare pointers into `buffer` and `why`, so both strings must live until the
// report call returns. The count passed with it has to match the three entries.
void ReportRead(const std::string& line, const std::string& why) {
  const std::string buffer = "Current Buffer: " + line + "\n";
  const char* texts[] = {"FPPPType :: LoadAsText failed\n", buffer.c_str(), why.c_str()};
  ovobj::ovReportErrorToEventLog(0, 3, texts);
}

}  // namespace

// A second interface on the same COM object: identity and reference count are forwarded to the
// owning type, so holding this face keeps the type alive. It has no count of its own and must not
// be deleted through Release; the type's destructor does that.
struct FPPPType::ValueFace final : IFPPPValue {
  FPPPType* self;
  explicit ValueFace(FPPPType* s) : self(s) {}
  HRESULT QueryInterface(REFIID iid, void** out) override { return self->QueryInterface(iid, out); }
  ULONG AddRef() override { return self->AddRef(); }
  ULONG Release() override { return self->Release(); }
  HRESULT SetInterfaceId(REFIID iid) override {
    self->iid_ = iid;
    return S_OK;
  }
  HRESULT GetInterfaceId(IID* out) override {
    if (!out) return E_POINTER;
    *out = self->iid_;
    return S_OK;
  }
  // Turns the type entry into an id, then tries the new pair before storing it. A target that
  // can't be opened gives E_INVALIDARG and leaves the old reference in place.
  HRESULT SetTarget(OvStack* stack, void* holder, IFTypeDescRecord* entry, DWORD instanceId) override {
    auto* item = static_cast<OvStackItem*>(holder);
    if (!item || !item->data || !entry || !self->root_) return E_INVALIDARG;
    DWORD typeId = 0;
    HRESULT hr = self->root_->DescToId(1, &typeId, entry, 0);
    if (FAILED(hr)) return hr;
    const DWORD candidate[2] = {typeId, instanceId};
    // The probe is a copy of the item whose data points at the local pair, so GetInstanceObject
    // resolves the candidate while the property's own bytes stay untouched. The interface id
    // passed here has no effect, as GetInstanceObject asks for iid_; a target without that
    // interface is therefore refused too.
    OvStackItem probe = *item;
    probe.data = reinterpret_cast<OvValue>(candidate);
    com::ComPtr<IUnknown> object;
    if (FAILED(self->GetInstanceObject(stack, &probe, IID_IUnknown, reinterpret_cast<void**>(object.GetAddressOf()))) ||
        !object)
      return E_INVALIDARG;
    std::memcpy(reinterpret_cast<void*>(item->data), candidate, 8);
    return S_OK;
  }
  // The type is handed out with a reference for the caller. It is taken inside the callback, while
  // the target's step is still on the stack.
  HRESULT GetTargetType(OvStack* stack, void* holder, IFType** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    auto* item = static_cast<OvStackItem*>(holder);
    if (!item || !item->data || !reinterpret_cast<const DWORD*>(item->data)[0]) return E_FAIL;
    return self->OnTarget(stack, item, [&](IFType* type, OvStackItem*) {
      type->AddRef();
      *out = type;
      return S_OK;
    });
  }
  // Asking for the instance id alone reads it straight from the pair and opens nothing, so it
  // succeeds even if the instance can't be reached. With `object` given, the id has already been
  // written when the lookup fails.
  HRESULT GetTarget(OvStack* stack, void* holder, DWORD* instanceId, IUnknown** object) override {
    auto* item = static_cast<OvStackItem*>(holder);
    if (!item || !item->data) return E_FAIL;
    const auto* value = reinterpret_cast<const DWORD*>(item->data);
    if (!value[0]) return E_FAIL;
    if (instanceId) *instanceId = value[1];
    if (!object) return S_OK;
    return self->GetInstanceObject(stack, item, self->iid_, reinterpret_cast<void**>(object));
  }
  // The destination must already have its eight bytes; CopyReferenced checks the source and fills
  // them with the pair for the new copy.
  HRESULT CopyTarget(OvStack* stack, void* holder, OvStack* destStack, void* destHolder) override {
    auto* item = static_cast<OvStackItem*>(holder);
    auto* dest = static_cast<OvStackItem*>(destHolder);
    if (!dest || !dest->data) return E_INVALIDARG;
    return self->CopyReferenced(stack, item, destStack, reinterpret_cast<DWORD*>(dest->data));
  }
  // What goes out is the descriptor on the temporary step, not the property's own. The reference
  // is taken before OnTarget pops that step.
  HRESULT GetTargetDescriptor(OvStack* stack, void* holder, IFPropertyDesc** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    auto* item = static_cast<OvStackItem*>(holder);
    if (!item || !item->data || !reinterpret_cast<const DWORD*>(item->data)[0]) return E_FAIL;
    return self->OnTarget(stack, item, [&](IFType*, OvStackItem* target) {
      target->object->AddRef();
      *out = target->object;
      return S_OK;
    });
  }
};

FPPPType::FPPPType(IFType* root, REFIID iid) : FValueType(root, 0x200802), iid_(iid) {}

// Faces share the type's count, so no counted face pointer is left by the time the type is
// destroyed.
FPPPType::~FPPPType() {
  delete valueFace_;
}

// The face is made on the first request and kept for later ones. The AddRef counts on the type,
// matching the Release that the face forwards.
HRESULT FPPPType::QueryFace(REFIID iid, void** out) {
  if (IsEqualIID(iid, IID_IFPPPValue)) {
    if (!valueFace_) valueFace_ = new ValueFace(this);
    AddRef();
    *out = static_cast<IFPPPValue*>(valueFace_);
    return S_OK;
  }
  return FValueType::QueryFace(iid, out);
}

HRESULT FPPPType::Init() {
  dependents_ = std::make_unique<DerivedTypeList>(this);
  adviseHolder_ = std::make_unique<FAdviseHolder>(this);
  return S_OK;
}

HRESULT FPPPType::GetClassID(CLSID* out) {
  if (!out) return E_POINTER;
  *out = kClsidPPP;
  return S_OK;
}

// Looks up the type id in the root and pushes a step for the instance. For the pair {7, 12}, entry
// 7 is fetched and the pushed item has 12 as its data. On success the caller owns the step and
// must pop it or pass it on; on failure nothing is left to pop. The returned type is used by
// callers without a Release.
HRESULT FPPPType::PushTarget(OvStack* stack, const DWORD* value, IFType** type) {
  if (!value[0] || !root_) return E_FAIL;
  com::ComPtr<IUnknown> found;
  if (FAILED(root_->IdToDesc(1, found.GetAddressOf(), value[0])) || !found) return E_FAIL;
  com::ComPtr<IFPropertyDesc> entry;
  if (FAILED(found->QueryInterface(IID_IFPropertyDesc, reinterpret_cast<void**>(entry.GetAddressOf())))) return E_FAIL;
  com::ComPtr<IFTypeDescRecord> record;
  found->QueryInterface(IID_IFTypeDescRecord, reinterpret_cast<void**>(record.GetAddressOf()));
  // The entry must offer both faces: the property descriptor to build the step from, and the type
  // record to name the type. One without a type can't be a target.
  if (!record || !record->GetType()) return E_FAIL;
  // A temporary, unnamed descriptor of the referenced type carries the step.
  com::ComPtr<FPropertyDesc> step(new (std::nothrow) FPropertyDesc(this, nullptr, entry.Get(), 0));
  if (!step) return E_OUTOFMEMORY;
  OvStackItem item{step.Get(), value[1], -1, 0, 0};
  const HRESULT hr = ovobj::ovPushStackEx(stack, &item, FALSE);
  if (FAILED(hr)) return hr;
  *type = record->GetType();
  return S_OK;
}

// Undoes one successful PushTarget, with the same FALSE argument the push was given. Calling it
// after a failed push would remove a step that belongs to someone else.
void PopTarget(OvStack* stack) {
  ovobj::ovPopStack(stack, FALSE);
}

// An empty reference counts as valid. Otherwise the answer is the target type's own check of the
// referenced instance, so a type id the root can't find fails.
HRESULT FPPPType::CheckValue(OvStack* stack, OvStackItem* item) {
  if (!item || !item->data || !reinterpret_cast<const DWORD*>(item->data)[0]) return S_OK;
  return OnTarget(stack, item, [&](IFType* type, OvStackItem* target) { return type->CheckValue(stack, target); });
}

HRESULT FPPPType::ResolvePath(OvStack* stack, const char* text, const char** end, DWORD flag) {
  if (end) *end = text;
  if (!stack || !text) return E_INVALIDARG;
  // A path that ends here names the pointer property itself (to read or set the reference).
  const char* rest = text;
  while (*rest == ' ' || *rest == '\t') ++rest;
  if (!*rest) return S_OK;
  // Further on, the path continues inside the referenced instance, whose step stays on the stack.
  OvStackItem* top = stack->count ? stack->top : nullptr;
  // The top of the stack must be this property with its value loaded, since the pair is read from
  // there. An empty stack or a missing value gives E_FAIL.
  if (!top || !top->data) return E_FAIL;
  IFType* type = nullptr;
  const HRESULT hr = PushTarget(stack, reinterpret_cast<const DWORD*>(top->data), &type);
  if (FAILED(hr)) return hr;
  return type->ResolvePath(stack, text, end, flag);
}

// A reference can't be set from text. It is set through SetTarget, an automation put or a copy.
HRESULT FPPPType::StringToValue(OvStack*, OvStackItem*, const char*, BOOL, DWORD) {
  return E_FAIL;
}

// The text is that of the referenced instance, not of the pair. It is cleared first, so an empty
// reference gives E_FAIL with empty text.
HRESULT FPPPType::ValueToString(OvStack* stack, OvStackItem* item, std::string* text, DWORD flag) {
  if (!text) return E_INVALIDARG;
  text->clear();
  return OnTarget(stack, item,
                  [&](IFType* type, OvStackItem* target) { return type->ValueToString(stack, target, text, flag); });
}

// The caller's interface id is ignored in favour of iid_. Without `out` the call succeeds and does
// not look at the reference at all.
HRESULT FPPPType::GetInstanceObject(OvStack* stack, OvStackItem* item, REFIID, void** out) {
  if (!out) return S_OK;
  *out = nullptr;
  return OnTarget(stack, item,
                  [&](IFType* type, OvStackItem* target) { return type->GetInstanceObject(stack, target, iid_, out); });
}

// Deep copy: the target's type makes a new instance, and the pair gets the old type id with the
// new instance id. If {7, 12} is copied and the new instance is 30, `to` receives {7, 30}. `to` is
// written only after the copy succeeds, so a failure keeps what it held. Without a target stack
// the source stack serves for both sides.
HRESULT FPPPType::CopyReferenced(OvStack* source, OvStackItem* sourceItem, OvStack* target, DWORD* to) {
  if (!sourceItem || !sourceItem->data || !to) return E_FAIL;
  const DWORD typeId = reinterpret_cast<const DWORD*>(sourceItem->data)[0];
  if (!typeId) return E_FAIL;
  return OnTarget(source, sourceItem, [&](IFType* type, OvStackItem* from) {
    // The copy belongs to the same document as the instance it copies.
    OvStackItem copy{from->object, 0, -1, 0, from->docId};
    const HRESULT hr = type->CopyValue(source, from, target ? target : source, &copy, TRUE);
    if (FAILED(hr)) return hr;
    to[0] = typeId;
    to[1] = static_cast<DWORD>(copy.data);
    return S_OK;
  });
}

HRESULT FPPPType::CopyValue(OvStack* source, OvStackItem* sourceItem, OvStack* target, OvStackItem* targetItem,
                            BOOL newBlock) {
  if (!sourceItem || !targetItem) return E_INVALIDARG;
  void* made = nullptr;
  if (newBlock) {
    IMalloc* allocator = target ? target->allocator : nullptr;
    made = allocator ? allocator->Alloc(8) : CoTaskMemAlloc(8);
    if (!made) return E_OUTOFMEMORY;
    // Zeroed bytes read as an empty reference, so the block is valid even before the pair is
    // filled in.
    std::memset(made, 0, 8);
    targetItem->data = reinterpret_cast<OvValue>(made);
  }
  if (!targetItem->data) return E_INVALIDARG;
  const HRESULT hr = CopyReferenced(source, sourceItem, target, reinterpret_cast<DWORD*>(targetItem->data));
  // Only a block made by this call is freed, through the same allocator that supplied it, and the
  // item's pointer is reset so it doesn't dangle. An empty source reference also ends here,
  // because CopyReferenced answers E_FAIL for it.
  if (FAILED(hr) && made) {
    IMalloc* allocator = target ? target->allocator : nullptr;
    if (allocator)
      allocator->Free(made);
    else
      CoTaskMemFree(made);
    targetItem->data = 0;
  }
  return hr;
}

HRESULT FPPPType::EditType(OvWindow, DWORD_PTR, DWORD, DWORD_PTR, DWORD_PTR*) {
  return E_FAIL;
}

// The reference from QueryInterface passes to the variant, while the one on `object` is dropped
// here. The result is cleared only once a dispatch pointer is in hand, so a failed get leaves the
// caller's variant as it was.
HRESULT FPPPType::InvokeGetImpl(OvStack* stack, OvStackItem* item, DISPID, LCID, WORD, DISPPARAMS*, VARIANT* result,
                                EXCEPINFO*) {
  if (!result) return E_FAIL;
  IUnknown* object = nullptr;
  if (FAILED(GetInstanceObject(stack, item, iid_, reinterpret_cast<void**>(&object))) || !object) return E_FAIL;
  IDispatch* dispatch = nullptr;
  const HRESULT hr = object->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&dispatch));
  object->Release();
  if (FAILED(hr)) return E_FAIL;
  VariantClear(result);
  result->vt = VT_DISPATCH;
  result->pdispVal = dispatch;
  return S_OK;
}

// Accepts only a dispatch object that also answers as IFInstance, and stores a reference to that
// instance rather than to the object.
HRESULT FPPPType::InvokePutImpl(OvStack*, OvStackItem* item, DISPID, LCID, WORD, DISPPARAMS* params, VARIANT*,
                                EXCEPINFO*, UINT*, DWORD) {
  if (!item || !item->data || !params || params->cArgs < 1 || !params->rgvarg) return E_FAIL;
  const VARIANT& argument = params->rgvarg[0];
  if (argument.vt != VT_DISPATCH || !argument.pdispVal) return E_FAIL;
  com::ComPtr<IFInstance> instance;
  HRESULT hr = argument.pdispVal->QueryInterface(IID_IFInstance, reinterpret_cast<void**>(instance.GetAddressOf()));
  if (FAILED(hr)) return hr;
  // The instance's place: the item holding it names its type (the property's type) and its number.
  OvStack path{};
  OvStackItem at{};
  hr = instance->GetPath(&path, &at);
  if (FAILED(hr)) return hr;
  IFTypeDescRecord* record = nullptr;
  DWORD typeId = 0;
  if (at.object) at.object->GetTypeRef(&path, &record);
  // The result is held in `hr` while the record, the descriptor and the path are given back, so a
  // failed lookup cleans up as a successful one does. The pair is stored after that, in one piece.
  hr = record && root_ ? root_->DescToId(1, &typeId, record, 0) : E_FAIL;
  if (record) record->Release();
  const DWORD instanceId = static_cast<DWORD>(at.data);
  if (at.object) at.object->Release();
  ovobj::ovClearStack(&path);
  if (FAILED(hr)) return hr;
  const DWORD value[2] = {typeId, instanceId};
  std::memcpy(reinterpret_cast<void*>(item->data), value, 8);
  return S_OK;
}

HRESULT FPPPType::SavePropertyDescs(IStream* stream) {
  if (!stream) return E_INVALIDARG;
  ULONG written = 0;
  const HRESULT hr = stream->Write(&iid_, 16, &written);
  return FAILED(hr) ? hr : (written == 16 ? S_OK : STG_E_WRITEFAULT);
}

// Reads into a local first: a failed or short read leaves the type with its previous interface id.
HRESULT FPPPType::LoadPropertyDescs(IStream* stream) {
  if (!stream) return E_INVALIDARG;
  IID read{};
  ULONG got = 0;
  const HRESULT hr = stream->Read(&read, 16, &got);
  if (FAILED(hr)) return hr;
  if (got != 16) return STG_E_READFAULT;
  iid_ = read;
  return S_OK;
}

HRESULT FPPPType::SaveAsText(IStream* stream) {
  if (!stream) return E_INVALIDARG;
  return ovobj::ovWriteLine(stream, ("Interface ID " + com::GuidToString(iid_) + "\n").c_str());
}

// Expects one line with the head, blanks or tabs, and the braced id. iid_ changes only after the
// whole id has parsed, and both refusals are reported to the event log.
HRESULT FPPPType::LoadAsText(IStream* stream) {
  if (!stream) return E_INVALIDARG;
  std::string line;
  ovobj::ovReadLine(stream, &line);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  constexpr std::string_view kHead = "Interface ID";
  // The id is the one word after the head (the fields a scan of "Interface ID %s" would give).
  std::string word;
  int fields = 0;
  if (line.rfind(kHead, 0) == 0) {
    const std::size_t start = line.find_first_not_of(" \t", kHead.size());
    // The head is 12 characters long, so in a well-formed line the id starts at 13 or later. An id
    // glued to the head starts at 12 and is refused. With nothing after the id, the length
    // computed for substr is too large and is cut at the end of the line.
    if (start != std::string::npos && start > kHead.size()) {
      word = line.substr(start, line.find_first_of(" \t", start) - start);
      fields = 1;
    }
  } else if (line.empty()) {
    // Mirrors what sscanf returns: -1 for an empty line, 0 for a line that doesn't match. The
    // number appears in the report.
    fields = -1;
  }
  if (fields != 1) {
    ReportRead(line, "sscanf(buf, \"Interface ID %s\", idstring) returned " + std::to_string(fields) + "\n");
    return E_FAIL;
  }
  // A braced GUID has 38 characters: 32 hex digits, four hyphens and two braces. Other lengths are
  // refused before parsing.
  const std::optional<GUID> id = word.size() == 38 ? com::ParseGuid(word) : std::nullopt;
  if (!id) {
    ReportRead(line, "IIDFromString(" + word + ") failed\n");
    return CO_E_IIDSTRING;
  }
  iid_ = *id;
  return S_OK;
}

}  // namespace qm::objdb::engine
