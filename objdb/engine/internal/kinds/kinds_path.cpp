// The path-to-property kind (see kinds_path.h).
#include "objdb/engine/internal/kinds/kinds_path.h"

#include "objdb/engine/internal/values/instance_palette.h"
#include "objdb/engine/messages.h"
#include "objdb/engine/view_services.h"
#include "objdb/flags.h"
#include "objdb/helpers/ovobj.h"
#include "objdb/ids.h"
#include "platform/base/thread_annotations.h"

#include <algorithm>

namespace qm::objdb::engine {

namespace {

// Makes a property whose stored text names a type and a path act as the property at the end of
// that path. Reads, writes and resets split the text, walk the path on a copy of the caller's
// stack and then work on the property reached, through the Invoke calls or the IFProperty face.
// ResolvePath instead carries the caller's own walk on through the link. A hop count per thread
// bounds paths that lead to other paths, and words that must be given back are remembered with
// their maker. FPathInst passes change notices from the target's side on to its own sinks.
constexpr CLSID kClsidPath = *com::ParseGuid("{0A2E6C72-BDBD-11CE-B473-CAB837A117FF}");
// Ties the kind number to the id: changing one without the other stops the build.
static_assert(OvKindOf(kClsidPath) == 19);

bool IsBlankChar(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Path values that lead through other path values: each resolution counts one hop while it runs,
// so a path naming itself, or a ring of them, ends with an error instead of the stack.
thread_local int pathHops = 0;

// Takes one hop for the scope it lives in. The test comes before the increment, so with a limit of
// 32 the counts 0 to 31 pass and a 33rd nested guard on the same thread is refused. `ok` remembers
// whether a hop was taken, so a refused guard gives none back.
struct HopGuard {
  bool ok;
  HopGuard() : ok(pathHops < kMaxPathHops) {
    if (ok) ++pathHops;
  }
  ~HopGuard() {
    if (ok) --pathHops;
  }
  // A copy would give the same hop back twice.
  HopGuard(const HopGuard&) = delete;
  HopGuard& operator=(const HopGuard&) = delete;
};

bool HopAllowed(IFType* type, const HopGuard& hop) {
  if (!hop.ok) ReportText(type, "A path leads through too many path values\n");
  return hop.ok;
}

// The pointer returned is borrowed from `holder`, so it may be used only while the holder lives.
// Null when the type has no such collection or the collection is no type palette.
IFTypePalette* PaletteFor(IFType* type, com::ComPtr<IFTypePalette>* holder) {
  com::ComPtr<IUnknown> collection;
  if (!type || FAILED(type->GetCollection(1, &collection, 0, 1)) || !collection) return nullptr;
  if (FAILED(collection->QueryInterface(IID_IFTypePalette, reinterpret_cast<void**>(holder->GetAddressOf()))))
    return nullptr;
  return holder->Get();
}

}  // namespace

// "Part, A.B" gives "Part" and "A.B", and so does "Part A.B", since a blank alone also ends the
// name. Only one comma is skipped: "Part,,A" gives the path ",A". Blanks after the path stay part
// of it.
bool SplitPathValue(const std::string& text, std::string* typeName, std::string* path) {
  typeName->clear();
  path->clear();
  if (text.size() > kMaxPathValueText) return false;
  std::size_t i = 0;
  while (i < text.size() && text[i] != ',' && !IsBlankChar(text[i])) ++i;
  // Both outputs are still empty here, so a caller that looks only at the name never sees a cut
  // one. A name of 255 characters passes, one of 256 does not.
  if (i > kMaxPathTypeName) return false;
  typeName->assign(text, 0, i);
  while (i < text.size() && IsBlankChar(text[i])) ++i;
  if (i < text.size() && text[i] == ',') ++i;
  while (i < text.size() && IsBlankChar(text[i])) ++i;
  path->assign(text, i, std::string::npos);
  return !typeName->empty() && !path->empty();
}

// ---- The IFProperty face ----------------------------------------------------------------------

struct FPathType::PropertyFace final : IFProperty {
  // Not counted, as the type owns this face and a counted pointer back would keep both alive for
  // ever. The face's own AddRef and Release count on the type instead.
  FPathType* self;
  explicit PropertyFace(FPathType* s) : self(s) {}
  HRESULT QueryInterface(REFIID iid, void** out) override { return self->QueryInterface(iid, out); }
  ULONG AddRef() override { return self->AddRef(); }
  ULONG Release() override { return self->Release(); }
  // The palette's type named in the value, or null.
  HRESULT GetVirtualType(OvStack* stack, IFPropertyDesc* property, OvValue stored, IFTypeDescRecord** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    std::string typeName, path;
    // The result is not needed: "Part" without a path fails the split but still names its type.
    SplitPathValue(self->PathTextOf(stack, property, stored), &typeName, &path);
    com::ComPtr<IFTypePalette> holder;
    IFTypePalette* palette = PaletteFor(self, &holder);
    // A missing name or palette is no error here; the caller gets S_OK with a null type.
    if (typeName.empty() || !palette) return S_OK;
    IFTypeDescRecord* record = nullptr;
    if (SUCCEEDED(palette->FindType(typeName.c_str(), &record)) && record) {
      record->Release();  // the record lives with the palette
      *out = record;
    }
    return S_OK;
  }
  // Setting the virtual type leaves a value that holds text as it is.
  HRESULT Reserved4() override { return S_OK; }
  HRESULT Reserved5() override { return S_FALSE; }
  HRESULT GetPropertyValue(OvStack* stack, IFPropertyDesc* property, OvValue stored, OvValue* out, INT element,
                           DWORD number) override {
    return self->GetTargetValue(stack, property, stored, out, element, number);
  }
  HRESULT SetPropertyValue(OvStack* stack, IFPropertyDesc* property, OvValue stored, OvValue value, INT element,
                           DWORD number, BOOL copy) override {
    return self->SetTargetValue(stack, property, stored, value, element, number, copy);
  }
  HRESULT ResetPropertyValue(OvStack* stack, IFPropertyDesc* property, OvValue stored, INT element,
                             DWORD number) override {
    return self->ResetTargetValue(stack, property, stored, element, number);
  }
  HRESULT ReleasePropertyValue(OvStack* stack, OvValue value) override {
    return self->ReleaseTargetValue(stack, value);
  }
  HRESULT CallProperty(OvStack*, IFPropertyDesc*, OvValue, VARIANT*, INT, DWORD) override { return E_FAIL; }
};

// ---- The type ---------------------------------------------------------------------------------

FPathType::FPathType(IFType* root) : FStringType(root) {
  flags_ |= OvTypeFlags::Virtual;
}

FPathType::~FPathType() = default;

HRESULT FPathType::QueryFace(REFIID iid, void** out) {
  if (IsEqualIID(iid, IID_IFProperty)) {
    // Made at the first request and then kept, so later queries get the same pointer. The
    // reference is taken on the type, because the face's Release goes there.
    if (!propertyFace_) propertyFace_ = std::make_unique<PropertyFace>(this);
    AddRef();
    *out = static_cast<IFProperty*>(propertyFace_.get());
    return S_OK;
  }
  return FStringType::QueryFace(iid, out);
}

HRESULT FPathType::GetClassID(CLSID* out) {
  if (!out) return E_POINTER;
  *out = kClsidPath;
  return S_OK;
}

HRESULT FPathType::EditInstance(OvStack* stack, OvStackItem* item, OvWindow, DWORD_PTR, DWORD, DWORD_PTR,
                                DWORD_PTR* out) {
  const HRESULT hr = GetViewServices().ovEditProperty(stack, item);
  // The editor's result goes out twice: as the return value and, where asked for, through `out`.
  if (out) *out = static_cast<DWORD_PTR>(hr);
  return hr;
}

HRESULT FPathType::GetInstanceObject(OvStack* stack, OvStackItem* item, REFIID iid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (!item || !item->object) return E_FAIL;
  // The object starts with a count of one, which the Release below drops. It lives on only if the
  // query took a reference; asked for an interface it does not answer, it is deleted at once.
  auto* made = new FPathInst(this, stack, item);
  const HRESULT hr = made->QueryInterface(iid, out);
  made->Release();
  return hr;
}

std::string FPathType::PathTextOf(OvStack* stack, IFPropertyDesc* property, OvValue stored) {
  std::string text;
  if (!stored) return text;
  // A temporary item around the word lets ValueToString read it without a step on the stack. A
  // failed conversion drops any partial text, and SplitPathValue then refuses the empty string.
  OvStackItem item{property, stored, -1, 0, 0};
  if (FAILED(ValueToString(stack, &item, &text, 0))) text.clear();
  return text;
}

// `ready` is set only after the stack copy succeeded, so a resolution that failed before it has no
// stack to clear here. The target's property has its own reference, apart from those of the stack.
FPathType::Target::~Target() {
  if (target.object) target.object->Release();
  if (ready) ovobj::ovClearStack(&copy);
}

HRESULT FPathType::ResolveTarget(OvStack* stack, const char* text, const char** end, DWORD flag) {
  // Set before the checks, so a failure ahead of the walk reports no text as consumed.
  if (end) *end = text;
  if (!stack || !text) return E_INVALIDARG;
  IFType* from = stack->top && stack->top->object ? stack->top->object->GetType() : stack->root;
  if (!from) return E_FAIL;
  return from->ResolvePath(stack, text, end, flag);
}

// Fills `out` in stages: the palette record, the type taken from it, the stack copy, then the
// target step. It may return after any stage, and ~Target gives back what was reached by then. The
// caller's stack is only read for the copy; the walk pushes its steps onto that copy.
HRESULT FPathType::Resolve(OvStack* stack, const std::string& value, Target* out) {
  std::string typeName, path;
  if (value.size() > kMaxPathValueText) {
    ReportMessage(this, "A path of %zu characters is longer than a path may be\n", value.size());
    return E_FAIL;
  }
  if (!SplitPathValue(value, &typeName, &path)) {
    // Only a name that really runs past the limit is reported: an empty value, or one without a
    // comma, is no long name.
    const std::size_t nameEnd = std::min(value.find_first_of(", \t\r\n"), value.size());
    // With no separator in the text, find_first_of gives npos and the min turns it into the text's
    // length: 300 plain characters give 300 and are reported, while "Part" gives 4 and fails
    // silently.
    if (nameEnd > kMaxPathTypeName)
      ReportMessage(this, "The type name of a path is longer than %zu characters\n", kMaxPathTypeName);
    return E_FAIL;
  }
  if (!stack) return E_FAIL;
  com::ComPtr<IFTypePalette> holder;
  IFTypePalette* palette = PaletteFor(this, &holder);
  // The record stays referenced in `out` because `type` is only borrowed from it.
  if (!palette || FAILED(palette->FindType(typeName.c_str(), out->record.GetAddressOf())) || !out->record ||
      !(out->type = out->record->GetType())) {
    ReportMessage(this, "Unable to resolve \"%s\"", typeName.c_str());
    return E_FAIL;
  }
  if (FAILED(ovobj::ovCopyStack(stack, &out->copy))) {
    // A failed copy can be partly filled. It is cleared here, since `ready` is still false and
    // ~Target will leave it alone.
    if (out->copy.root) ovobj::ovClearStack(&out->copy);
    return E_FAIL;
  }
  out->ready = true;
  // The copy already holds the caller's steps, so a walk that succeeds without adding one has no
  // target. With 2 steps before it, at least 3 must follow; otherwise the pop below would take off
  // one of the caller's own steps.
  const WORD startCount = out->copy.count;
  const char* end = nullptr;
  HRESULT hr = ResolveTarget(&out->copy, path.c_str(), &end, 0);
  if (FAILED(hr)) return hr;
  if (!out->copy.top || out->copy.count <= startCount || !out->copy.top->object) return E_FAIL;
  // The target step comes off the copy; the value the walk reached there goes back to it.
  out->target = *out->copy.top;
  // Taken before the pop, so the property outlives its step on the stack.
  out->target.object->AddRef();
  const OvValue reached = out->target.data;
  // The word leaves the step before the pop and is released after it, with the target's holder on
  // top, so it is given back just once.
  out->copy.top->data = 0;
  ovobj::ovPopStack(&out->copy, FALSE);
  if (reached) out->target.object->ReleaseValue(&out->copy, reached);
  // The word has been released, so no later user of the target may find it here.
  out->target.data = 0;
  return S_OK;
}

// Replaces the link's step on the caller's own stack by the steps to its target. With "Part,A.B"
// in the link and "C" left in the caller's text, it pops the link, walks A.B from the holder and
// then C from there. The type name is not used on this way. When a later step fails, the link's
// step is not put back.
HRESULT FPathType::ResolvePath(OvStack* stack, const char* text, const char** end, DWORD flag) {
  if (end) *end = text;
  OvStackItem* top = stack ? stack->top : nullptr;
  // Only a step onto a property of this kind is a link; anything else walks as any type's.
  if (!top || !top->object || top->object->GetType() != static_cast<IFType*>(this))
    return FStringType::ResolvePath(stack, text, end, flag);
  // Lives until the return, so a link met while walking the path or the rest of the caller's text
  // comes back in here with a higher count.
  HopGuard hop;
  if (!HopAllowed(this, hop)) return E_FAIL;
  // The step's word is the path property's own text; it is read with the holder on top again.
  IFPropertyDesc* property = top->object;
  // The property is still needed after the pop, to read the text and to release the word.
  property->AddRef();
  const OvValue stored = top->data;
  top->data = 0;
  ovobj::ovPopStack(stack, FALSE);
  const std::string value = PathTextOf(stack, property, stored);
  if (stored) property->ReleaseValue(stack, stored);
  property->Release();
  std::string typeName, path;
  if (!SplitPathValue(value, &typeName, &path)) return E_FAIL;
  const char* pathEnd = nullptr;
  HRESULT hr = ResolveTarget(stack, path.c_str(), &pathEnd, flag);
  if (FAILED(hr)) return hr;
  // The caller's text continues from the target.
  const char* rest = text ? text : "";
  while (IsBlankChar(*rest)) ++rest;
  // Only blanks were left, so the target itself is the answer. For a null text `end` points to an
  // empty string, not to null.
  if (!*rest) {
    if (end) *end = rest;
    return S_OK;
  }
  return ResolveTarget(stack, rest, end, flag);
}

HRESULT FPathType::InvokeGet(OvStack* stack, OvStackItem* item, DISPID id, LCID lcid, WORD flags, DISPPARAMS* params,
                             VARIANT* result, EXCEPINFO* excepInfo, UINT* argErr) {
  if (!item || !item->object) return E_FAIL;
  HopGuard hop;
  if (!HopAllowed(this, hop)) return E_FAIL;
  OvValue stored = item->data;
  bool fetched = false;
  // `fetched` tells whose word it is: one fetched here must be released, one taken from the item
  // remains the item's.
  if (id && SUCCEEDED(item->object->GetValueDirect(stack, &stored, item->element, item->valueNo))) fetched = true;
  const std::string value = PathTextOf(stack, item->object, stored);
  // The text is a copy of its own, so the word can go back before the path is resolved.
  if (fetched && stored) item->object->ReleaseValue(stack, stored);
  Target target;
  HRESULT hr = Resolve(stack, value, &target);
  if (FAILED(hr)) return hr;
  OvStackItem on = target.target;
  // `on` carries no word, as Resolve has released it, and the id passed is 1 whatever the caller's
  // was. If the named type is again a path, that nonzero id makes it fetch its own word, as above.
  return target.type->InvokeGet(&target.copy, &on, 1, lcid, flags, params, result, excepInfo, argErr);
}

HRESULT FPathType::InvokePut(OvStack* stack, OvStackItem* item, DISPID, LCID lcid, WORD flags, DISPPARAMS* params,
                             VARIANT* result, EXCEPINFO* excepInfo, UINT* argErr) {
  if (!item || !item->object) return E_FAIL;
  HopGuard hop;
  if (!HopAllowed(this, hop)) return E_FAIL;
  OvValue stored = 0;
  // The path is read from the property itself and not from `item->data`. Without it there is no
  // target, so the put fails.
  if (FAILED(item->object->GetValueDirect(stack, &stored, item->element, item->valueNo))) return E_FAIL;
  const std::string value = PathTextOf(stack, item->object, stored);
  if (stored) item->object->ReleaseValue(stack, stored);
  Target target;
  HRESULT hr = Resolve(stack, value, &target);
  if (FAILED(hr)) return hr;
  // The named type stores into the target (its Inline and Pointer values with SetValue).
  OvStackItem on = target.target;
  hr = target.type->InvokePut(&target.copy, &on, 0, lcid, flags, params, result, excepInfo, argErr);
  // A word that the named type left in `on` belongs to the target property and goes back to it
  // while `target` still holds the reference.
  if (on.data) target.target.object->ReleaseValue(&target.copy, on.data);
  // The value was meant for the target, so the path property's own item is left without a word,
  // also when the put failed.
  item->data = 0;
  return hr;
}

HRESULT FPathType::GetTargetValue(OvStack* stack, IFPropertyDesc* property, OvValue stored, OvValue* out, INT element,
                                  DWORD number) {
  if (!out) return E_POINTER;
  *out = 0;
  // Held across the target's GetValue too: if the target is another path property, its read counts
  // as one more hop.
  HopGuard hop;
  if (!HopAllowed(this, hop)) return E_FAIL;
  Target target;
  if (HRESULT hr = Resolve(stack, PathTextOf(stack, property, stored), &target); FAILED(hr)) return hr;
  IFPropertyDesc* from = target.target.object;
  HRESULT hr = from->GetValue(&target.copy, out, element, number);
  // A zero word needs no giving back, so it is never put on the list.
  if (FAILED(hr) || !*out) return hr;
  // The caller gives the value back through this property's ReleaseValue, which reaches
  // ReleaseTargetValue; an Inline copy (or another path's value) is then returned to its maker.
  const DWORD flags = from->GetFlags();
  // Inline alone is recorded; Inline with Pointer is not, unless Virtual or Internal is set as
  // well.
  const bool owned = ((flags & OvPropFlags::Inline) && !(flags & OvPropFlags::Pointer)) ||
                     (flags & (OvPropFlags::Virtual | OvPropFlags::Internal));
  if (owned) {
    qm::MutexLock lock(handedOutLock_);
    // The entry needs its own reference, because `from` is borrowed from `target`, which lets go
    // of it on return.
    handedOut_.push_back(HandedOut{*out, com::ComPtr<IFPropertyDesc>(from)});
  }
  return hr;
}

HRESULT FPathType::ReleaseTargetValue(OvStack* stack, OvValue value) {
  if (!value) return S_FALSE;
  com::ComPtr<IFPropertyDesc> from;
  {
    // The lock covers the list only. Releasing the word can lead through another path property
    // back into this method, which would then ask for the same lock again.
    qm::MutexLock lock(handedOutLock_);
    // Searched from the newest entry, as one word may be listed more than once: with 7, 9, 7 the
    // last 7 goes first.
    auto it = std::find_if(handedOut_.rbegin(), handedOut_.rend(),
                           [value](const HandedOut& entry) { return entry.value == value; });
    if (it == handedOut_.rend()) return S_FALSE;
    from = std::move(it->property);
    // A reverse iterator's base() lies one past its element, so the step forward is needed to
    // erase the match itself. For a match at index 2, `it.base()` is index 3 and
    // `std::next(it).base()` is index 2.
    handedOut_.erase(std::next(it).base());
  }
  from->ReleaseValue(stack, value);
  return S_OK;
}

HRESULT FPathType::SetTargetValue(OvStack* stack, IFPropertyDesc* property, OvValue stored, OvValue value, INT element,
                                  DWORD number, BOOL copy) {
  HopGuard hop;
  if (!HopAllowed(this, hop)) return E_FAIL;
  Target target;
  if (HRESULT hr = Resolve(stack, PathTextOf(stack, property, stored), &target); FAILED(hr)) return hr;
  // The target's holder is on top of the copy, and element, number and copy flag go on unchanged.
  // The path text itself is not altered.
  return target.target.object->SetValue(&target.copy, value, element, number, copy);
}

HRESULT FPathType::ResetTargetValue(OvStack* stack, IFPropertyDesc* property, OvValue stored, INT element,
                                    DWORD number) {
  HopGuard hop;
  if (!HopAllowed(this, hop)) return E_FAIL;
  Target target;
  if (HRESULT hr = Resolve(stack, PathTextOf(stack, property, stored), &target); FAILED(hr)) return hr;
  // Resets the property at the end of the path; the path text keeps its value.
  return target.target.object->ResetValue(&target.copy, element, number);
}

// ---- The path's value object -------------------------------------------------------------------

struct FPathInst::Face final : IFAdvise {
  // Not counted, as the object owns this face; references to the face are counted on the object.
  FPathInst* self;
  explicit Face(FPathInst* owner) : self(owner) {}
  HRESULT QueryInterface(REFIID iid, void** out) override { return self->QueryInterface(iid, out); }
  ULONG AddRef() override { return self->AddRef(); }
  ULONG Release() override { return self->Release(); }
  HRESULT Advise(DWORD mask, IFAdviseSink* sink, DWORD* cookie) override { return self->Advise(mask, sink, cookie); }
  HRESULT Unadvise(DWORD cookie) override { return self->holder_.Unadvise(cookie); }
  HRESULT EnableAdvise(DWORD cookie) override { return self->holder_.EnableAdvise(static_cast<LONG>(cookie)); }
  HRESULT DisableAdvise(DWORD cookie) override { return self->holder_.DisableAdvise(static_cast<LONG>(cookie)); }
};

// What the re-advised holder tells this object goes on to its own sinks. Not counted: the object
// unadvises it before it goes.
struct FPathInst::Upstream final : IFAdviseSink {
  FPathInst* self;
  explicit Upstream(FPathInst* owner) : self(owner) {}
  HRESULT QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (!IsEqualIID(iid, IID_IUnknown) && !IsEqualIID(iid, IID_IFAdviseSink)) return E_NOINTERFACE;
    *out = static_cast<IFAdviseSink*>(this);
    return S_OK;
  }
  // Fixed counts that never reach zero: only `upstream_` destroys this sink, whatever references
  // the source takes or drops.
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }
  HRESULT OnNotify(DWORD code, DWORD param, DWORD, void* info, DWORD infoSize) override {
    // The third argument is ignored and goes on as 0.
    return self->holder_.Notify(code, param, 0, info, infoSize);
  }
};

// Keeps a copy of the stack and the item, since Advise resolves the path later from these. A
// constructor can't return an error, so a failed copy shows only in `haveStack_`, and Advise then
// answers E_FAIL.
FPathInst::FPathInst(FPathType* type, OvStack* stack, OvStackItem* item)
    : type_(type), holder_(this), face_(std::make_unique<Face>(this)), upstream_(std::make_unique<Upstream>(this)) {
  if (stack && SUCCEEDED(ovobj::ovCopyStack(stack, &stack_))) haveStack_ = true;
  if (item) {
    item_ = *item;
    if (item_.object) item_.object->AddRef();
  }
}

// The sources are unadvised first, while `upstream_` still exists, because their references do not
// keep it alive. `rootType_` must last until RootHolder has used it, and passing false keeps that
// lookup from creating a value list just to remove a sink from it.
FPathInst::~FPathInst() {
  if (source_) source_->Unadvise(sourceCookie_);
  source_.Reset();
  if (rootCookie_)
    if (FAdviseHolder* holder = RootHolder(false))
      static_cast<void>(holder->Unadvise(rootCookie_));  // a closing root has let its sinks go already
  rootType_.Reset();
  holder_.ReleaseAll();
  if (item_.object) item_.object->Release();
  if (haveStack_) ovobj::ovClearStack(&stack_);
}

ULONG FPathInst::Release() {
  const ULONG left = --refCount_;
  if (left == 0) delete this;
  return left;
}

HRESULT FPathInst::QueryInterface(REFIID iid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  // Both interfaces lead to the same face pointer, so the object has one identity for its callers.
  if (!IsEqualIID(iid, IID_IFAdvise) && !IsEqualIID(iid, IID_IUnknown)) return E_NOINTERFACE;
  AddRef();
  *out = static_cast<IFAdvise*>(face_.get());
  return S_OK;
}

// The path is resolved on each call, so a sink is refused once the path no longer leads anywhere.
// The link to a source is made at most once and kept; later calls only add their sink to
// `holder_`.
HRESULT FPathInst::Advise(DWORD mask, IFAdviseSink* sink, DWORD* cookie) {
  if (!sink) return E_INVALIDARG;
  if (!haveStack_ || !item_.object) return E_FAIL;
  OvValue stored = item_.data;
  bool fetched = false;
  // The item's own word is used when it has one; only a word fetched here is released below.
  if (!stored && SUCCEEDED(item_.object->GetValueDirect(&stack_, &stored, -1, 0))) fetched = true;
  const std::string value = type_->PathTextOf(&stack_, item_.object, stored);
  if (fetched && stored) item_.object->ReleaseValue(&stack_, stored);
  FPathType::Target target;
  HRESULT hr = type_->Resolve(&stack_, value, &target);
  if (FAILED(hr)) return hr;
  // The holders on the way to the target, nearest first: the first with advise re-advises us.
  if (!source_) {
    OvStackItem on = target.target;
    // `on` gets a reference of its own, so each round can release its property alike, whether it
    // came from the target or from the stack.
    on.object->AddRef();
    // Climbs from the target towards the root: for a path A.B below a property H it tries B, then
    // A, then H.
    for (;;) {
      IFType* type = on.object->GetType();
      com::ComPtr<IFAdvise> advise;
      if (type &&
          SUCCEEDED(type->GetInstanceObject(&target.copy, &on, IID_IFAdvise,
                                            reinterpret_cast<void**>(advise.GetAddressOf()))) &&
          advise) {
        DWORD upstreamCookie = 0;
        // A holder that offers advise but refuses this mask leaves `source_` empty, and the climb
        // goes on.
        if (SUCCEEDED(advise->Advise(kAdviseMaskVirtualValue, upstream_.get(), &upstreamCookie))) {
          source_ = advise;
          sourceCookie_ = upstreamCookie;
        }
      }
      on.object->Release();
      if (source_ || !target.copy.top || !target.copy.top->object) break;
      on = *target.copy.top;
      // The same order as in Resolve: reference the property, take the word out, pop, then release
      // the word with the next holder on top.
      on.object->AddRef();
      target.copy.top->data = 0;
      ovobj::ovPopStack(&target.copy, FALSE);
      if (on.data) {
        on.object->ReleaseValue(&target.copy, on.data);
        on.data = 0;
      }
    }
  }
  // No holder on the way answers advise: the root type's value list for the document hears the
  // changes of the values that the walk reached last.
  if (!source_ && !rootCookie_ && !target.copy.top && target.copy.root) {
    rootType_ = com::ComPtr<IFType>(target.copy.root);
    rootDocId_ = target.copy.rootDocId;
    FAdviseHolder* holder = RootHolder(true);
    DWORD upstreamCookie = 0;
    if (holder && SUCCEEDED(holder->Advise(kAdviseMaskVirtualValue, 0, upstream_.get(), &upstreamCookie)))
      rootCookie_ = upstreamCookie;
  }
  // The sink is accepted even if no source took `upstream_`; the next Advise then looks for one
  // again.
  return holder_.Advise(mask, 0, sink, cookie);
}

// Looked up again at each use by type and document, so no pointer to the holder has to be kept.
// Null when the root is no FTypeBase or has no value list and `create` is false.
FAdviseHolder* FPathInst::RootHolder(bool create) {
  FTypeBase* type = AsTypeBase(rootType_.Get());
  FInstancePalette* palette = type ? type->InstancePaletteFor(rootDocId_, create) : nullptr;
  return palette ? palette->AdviseHolder() : nullptr;
}

}  // namespace qm::objdb::engine
