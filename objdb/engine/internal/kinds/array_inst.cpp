// Array instances: element access through IFArray, IFSet and IFNamedCollection, the automation
// members, the enumerators and the text lines of an array value.
#include "objdb/engine/internal/kinds/array_inst.h"

#include "objdb/engine/internal/values/automation_guard.h"
#include "objdb/engine/internal/values/automation_args.h"
#include "objdb/engine/internal/values/member_table.h"

#include "objdb/engine/internal/types/advise_holder.h"
#include "objdb/engine/internal/types/document_walk.h"
#include "objdb/engine/messages.h"
#include "objdb/engine/internal/types/property_desc.h"
#include "objdb/engine/internal/types/property_folder.h"
#include "objdb/engine/internal/values/value_storage.h"
#include "objdb/engine/internal/persist/type_persist.h"
#include "objdb/flags.h"
#include "objdb/helpers/ovobj.h"
#include "platform/base/utf8.h"
#include "platform/com/core/bstr.h"
#include "platform/com/dispatch/enum_variant.h"
#include "platform/com/variant/safearray.h"
#include "platform/com/core/task_mem.h"
#include "platform/com/variant/variant.h"

#include <algorithm>
#include <iterator>
#include <climits>
#include <cstdio>
#include <cstring>
#include <new>
#include <strings.h>
#include <vector>

namespace qm::objdb::engine {

namespace {

// A 1-based position argument as an index from 0; -1 for a position below 1 or an argument that
// is no number in `forms`.
LONG IndexArgument(const VARIANT& v, NumberForms forms) {
  LONG position = 0;
  // Position 3 gives index 2, while 0 and -5 both give -1, which callers turn into a bad-index
  // answer.
  return SUCCEEDED(ArgumentNumber(v, forms, &position)) && position > 0 ? position - 1 : -1;
}

// A truth-value argument read into `flag`, which keeps its default when the argument is no number in `forms`.
void FlagArgument(const VARIANT& v, NumberForms forms, bool* flag) {
  LONG number = 0;
  // Any nonzero number counts as true, so 1 and the -1 of a Boolean variant read alike.
  if (SUCCEEDED(ArgumentNumber(v, forms, &number))) *flag = number != 0;
}

// A text argument (VT_BSTR by value or reference, or a variant by reference holding one).
bool TextOf(const VARIANT& v, std::string* out) {
  return IsTextArgument(v) && SUCCEEDED(ArgumentText(v, out));
}

void PutLong(VARIANT* result, LONG value) {
  // Automation callers may pass no result. One that is passed must be an initialised variant,
  // since its old content is cleared first.
  if (!result) return;
  VariantClear(result);
  result->vt = VT_I4;
  result->lVal = value;
}

// A copy of `source` with the instance's own item pushed: where the elements are reached from.
class ElementPath {
 public:
  explicit ElementPath(FInstance* instance) : path_(instance) {
    // The stack is copied only when the instance's full path could be built. When ok() is false,
    // callers fall back on AllocStack or a null stack, or give up.
    if (path_.ok() && SUCCEEDED(ovobj::ovCopyStack(path_.stack(), &stack_))) ok_ = true;
    // Elements are the value's own: nothing of them is read from a default.
    stack_.reserved2 = 0;
  }
  ~ElementPath() {
    // Clears the copy only if it was made. This runs before path_ is destroyed, as members go
    // after the destructor's body.
    if (ok_) ovobj::ovClearStack(&stack_);
  }
  // Two copies would both clear the same stack contents, so copying is ruled out.
  ElementPath(const ElementPath&) = delete;
  ElementPath& operator=(const ElementPath&) = delete;
  bool ok() const { return ok_; }
  OvStack* get() { return &stack_; }

 private:
  FInstance::FullPath path_;
  OvStack stack_{};
  bool ok_ = false;
};

// Values taken at one moment and handed out by position: the element-pointer, name and For Each
// enumerators. `Give` copies one value out (false when it cannot); only the For Each enumerator
// answers QueryInterface, and it keeps the instance it came from alive.
template <class Face, class Value, class Out>
class SnapshotEnum final : public Face {
 public:
  using Give = bool (*)(const Value&, Out*);
  SnapshotEnum(std::shared_ptr<std::vector<Value>> values, Give give, const IID* iid, IUnknown* owner)
      : values_(std::move(values)), give_(give), iid_(iid), owner_(owner) {
    // The owner is optional; where there is one, this reference is paired with the release in the
    // destructor. The count of the enumerator itself starts at 0, so whoever makes one has to call
    // AddRef before handing it out.
    if (owner_) owner_->AddRef();
  }
  HRESULT QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    // With a null iid_ this refuses everything, IUnknown included.
    if (!iid_ || (!IsEqualIID(iid, IID_IUnknown) && !IsEqualIID(iid, *iid_))) return E_NOINTERFACE;
    *out = static_cast<Face*>(this);
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override {
    const ULONG left = --refs_;
    if (!left) delete this;
    return left;
  }
  HRESULT Next(ULONG count, Out* values, ULONG* fetched) override {
    if (fetched) *fetched = 0;
    if (count == 0) return E_INVALIDARG;
    if (!values) return E_POINTER;
    ULONG n = 0;
    // The position moves only after a successful copy, so a value that could not be given is tried
    // again by the next call. With 5 values and the position at 3, Next(4) hands out 2 and answers
    // S_FALSE.
    while (n < count && position_ < values_->size() && give_((*values_)[position_], &values[n])) {
      ++position_;
      ++n;
    }
    if (fetched) *fetched = n;
    return n == count ? S_OK : S_FALSE;
  }
  HRESULT Skip(ULONG count) override {
    // Going past the end stops at the end. With 5 values and the position at 3, Skip(2) is S_OK
    // and Skip(3) ends at 5 with S_FALSE.
    position_ += count;
    if (position_ > values_->size()) {
      position_ = values_->size();
      return S_FALSE;
    }
    return S_OK;
  }
  HRESULT Reset() override {
    position_ = 0;
    return S_OK;
  }
  HRESULT Clone(Face** out) override {
    if (!out) return E_POINTER;
    // The clone shares the values but has its own position and its own reference to the owner, so
    // the two can be walked and released independently.
    auto* copy = new (std::nothrow) SnapshotEnum(values_, give_, iid_, owner_);
    if (!copy) return E_OUTOFMEMORY;
    copy->position_ = position_;
    copy->AddRef();
    *out = copy;
    return S_OK;
  }

 private:
  ~SnapshotEnum() {
    if (owner_) owner_->Release();
  }
  // Shared with clones and only read after construction, which is why one clone cannot disturb
  // another.
  std::shared_ptr<std::vector<Value>> values_;
  Give give_;
  const IID* iid_;
  IUnknown* owner_;
  std::size_t position_ = 0;
  ULONG refs_ = 0;
};

// Hands the word out as it stands. Where it is a pointer, what it points to is not copied and
// still belongs to the array.
bool GiveValue(const OvValue& value, OvValue* out) {
  *out = value;
  return true;
}

bool GiveName(const std::string& name, LPOLESTR* out) {
  const std::u16string wide = qm::text::utf8ToUtf16(name);
  // The size counts the closing zero in 16-bit units: a name of three units takes (3 + 1) * 2 = 8
  // bytes. The block is the receiver's to free with the task allocator.
  auto* copy = static_cast<char16_t*>(CoTaskMemAlloc((wide.size() + 1) * sizeof(char16_t)));
  if (!copy) return false;
  std::memcpy(copy, wide.c_str(), (wide.size() + 1) * sizeof(char16_t));
  *out = reinterpret_cast<LPOLESTR>(copy);
  return true;
}

bool GiveVariant(const com::Variant& value, VARIANT* out) {
  // The receiver's slot may be uninitialised memory, and VariantCopy clears its target first, so
  // the slot is made empty beforehand.
  VariantInit(out);
  return SUCCEEDED(VariantCopy(out, value.Get()));
}

using ElementEnum = SnapshotEnum<IFEnumElements, OvValue, OvValue>;
using NameEnum = SnapshotEnum<IFEnumNames, std::string, LPOLESTR>;
using ValueEnum = SnapshotEnum<IEnumVARIANT, com::Variant, VARIANT>;

}  // namespace

// ---- Faces -----------------------------------------------------------------------------------------

struct FArrayInst::ArrayFace final : IFArray {
  // A plain pointer without a reference: the instance owns the face. AddRef and Release go to the
  // instance, so holding the face keeps both alive.
  FArrayInst* self;
  explicit ArrayFace(FArrayInst* s) : self(s) {}
  HRESULT QueryInterface(REFIID iid, void** out) override { return self->QueryInterface(iid, out); }
  ULONG AddRef() override { return self->AddRef(); }
  ULONG Release() override { return self->Release(); }
  IFType* GetArrayType() override { return self->ArrayType(); }
  void* GetValueBlock() override {
    // The address lies inside the stored value and is borrowed. The value is looked up at each
    // call, and null comes back if there is none.
    ArrayValue* value = self->Value();
    return value ? &value->values : nullptr;
  }
  HRESULT GetStack(OvStack* stack, OvStackItem* item) override { return self->GetStack(stack, item); }
  LONG ElementCount() override { return self->ElementCount(); }
  HRESULT ClearElements() override { return self->ClearElements(); }
  HRESULT ElementAt(LONG index, OvValue* out) override { return self->ElementAt(index, out); }
  HRESULT ReplaceElement(LONG index, OvValue value) override { return self->ReplaceElement(index, value); }
  HRESULT AppendElement(OvValue value, LONG* index) override { return self->AppendElement(value, index); }
  HRESULT InsertElementsAt(LONG index, const OvValue* values, LONG count) override {
    return self->InsertElementsAt(index, values, count);
  }
  HRESULT RemoveElementsAt(LONG index, LONG count) override { return self->RemoveElementsAt(index, count); }
  HRESULT FindElement(LONG* index, OvValue key) override { return self->FindElement(index, key); }
  HRESULT ReleaseElementValue(OvValue value) override { return self->ReleaseElementValue(value); }
  HRESULT GetElementTypeObject(IFType** out) override { return self->GetElementTypeObject(out); }
  HRESULT GetAccessFlags(LONG which, DWORD* flags) override { return self->GetAccessFlags(which, flags); }
  HRESULT SetAccessFlags(LONG which, DWORD flags) override { return self->SetAccessFlags(which, flags); }
  HRESULT GetElementDesc(IFPropertyDesc** out) override { return self->GetElementDesc(out); }
  HRESULT Reserved17(DWORD_PTR) override { return E_FAIL; }
  HRESULT Reserved18(DWORD_PTR) override { return E_FAIL; }
};

// The IFSet view of the same instance, with the reference count and the element methods shared
// with ArrayFace. The count travels through a pointer here, so a null pointer has to be refused.
struct FArrayInst::SetFace final : IFSet {
  FArrayInst* self;
  explicit SetFace(FArrayInst* s) : self(s) {}
  HRESULT QueryInterface(REFIID iid, void** out) override { return self->QueryInterface(iid, out); }
  ULONG AddRef() override { return self->AddRef(); }
  ULONG Release() override { return self->Release(); }
  HRESULT AppendElement(OvValue value, LONG* index) override { return self->AppendElement(value, index); }
  HRESULT RemoveByKey(OvValue key) override { return self->RemoveByKey(key); }
  HRESULT EnumValuePointers(IFEnumElements** out) override { return self->EnumValuePointers(out); }
  HRESULT ReleaseElementValue(OvValue value) override { return self->ReleaseElementValue(value); }
  HRESULT FindElement(LONG* index, OvValue key) override { return self->FindElement(index, key); }
  HRESULT GetElementTypeObject(IFType** out) override { return self->GetElementTypeObject(out); }
  HRESULT ElementCount(LONG* count) override {
    if (!count) return E_POINTER;
    *count = self->ElementCount();
    return S_OK;
  }
  HRESULT Reserved59(DWORD_PTR, DWORD_PTR) override { return E_FAIL; }
  HRESULT Reserved60(DWORD_PTR, DWORD_PTR) override { return E_FAIL; }
  HRESULT Reserved61(DWORD_PTR, DWORD_PTR) override { return E_FAIL; }
  HRESULT Reserved62(DWORD_PTR, DWORD_PTR) override { return E_NOTIMPL; }
  HRESULT GetElementDesc(IFPropertyDesc** out) override { return self->GetElementDesc(out); }
};

// The view by name of a named collection. It is owned by the instance and counts references on it,
// like the two faces above; lookups and changes by name go to FNamedCollectionInst.
struct FNamedCollectionInst::NamedFace final : IFNamedCollection {
  FNamedCollectionInst* self;
  explicit NamedFace(FNamedCollectionInst* s) : self(s) {}
  HRESULT QueryInterface(REFIID iid, void** out) override { return self->QueryInterface(iid, out); }
  ULONG AddRef() override { return self->AddRef(); }
  ULONG Release() override { return self->Release(); }
  IFType* GetArrayType() override { return self->ArrayType(); }
  void* GetValueBlock() override {
    ArrayValue* value = self->Value();
    return value ? &value->values : nullptr;
  }
  HRESULT GetStack(OvStack* stack, OvStackItem* item) override { return self->GetStack(stack, item); }
  LONG NameCount() override { return self->NameCount(); }
  HRESULT ClearNames() override { return self->ClearNames(); }
  HRESULT GetByName(const char* name, OvValue* out) override { return self->GetByName(name, out); }
  HRESULT SetByName(const char* name, OvValue value) override { return self->SetByName(name, value); }
  HRESULT RemoveByName(const char* name) override { return self->RemoveByName(name); }
  HRESULT EnumNames(IFEnumNames** out) override { return self->EnumNames(out); }
  HRESULT GetElementDesc(IFPropertyDesc** out) override { return self->GetElementDesc(out); }
};

// ---- Life ------------------------------------------------------------------------------------------

FArrayInst::FArrayInst(FArrayType* type, OvValue number, DWORD docId)
    : FInstance(type, number),
      arrayType_(type),
      arrayFace_(std::make_unique<ArrayFace>(this)),
      setFace_(std::make_unique<SetFace>(this)) {
  // Together with valueHandle_ this is the key by which Value finds the array. No pointer to the
  // array is kept.
  docId_ = docId;
}

// Defined here, where the face structs are complete types, because destroying a unique_ptr needs
// the full type.
FArrayInst::~FArrayInst() = default;

HRESULT NewArrayInstance(FArrayType* type, OvStack* stack, OvStackItem* item, bool named, REFIID iid, void** out) {
  if (stack) ovobj::ovSetItemDocId(stack, item);
  // `item` must not be null. Its document id is the starting point, and the type's own id is asked
  // for when there is no stack or the stack has no root.
  DWORD docId = item->docId;
  if (!stack || !stack->root) type->GetDocId(&docId);
  com::ComPtr<FArrayInst> instance;
  if (named)
    instance = com::ComPtr<FArrayInst>(
        new (std::nothrow) FNamedCollectionInst(static_cast<FNamedCollectionType*>(type), item->data, docId));
  else
    instance = com::ComPtr<FArrayInst>(new (std::nothrow) FArrayInst(type, item->data, docId));
  if (!instance) return E_OUTOFMEMORY;
  // The caller's reference comes from this call. If the interface is refused, the local pointer
  // lets the new instance go on return.
  HRESULT hr = instance->QueryInterface(iid, out);
  if (FAILED(hr)) return hr;
  if (item->object) instance->SetParentItem(stack, item);
  // The depth of the path that leads to the holder. AppendElement cuts its copied stack back to
  // this depth to reach the holder's status.
  instance->holderDepth_ = stack ? stack->count : 0;
  return S_OK;
}

HRESULT FArrayInst::QueryInterface(REFIID iid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  IUnknown* face = nullptr;
  if (IsEqualIID(iid, IID_IFArray))
    face = arrayFace_.get();
  else if (IsEqualIID(iid, IID_IFSet))
    face = setFace_.get();
  else
    return FInstance::QueryInterface(iid, out);
  // The face passes the call on to the instance, so the caller's reference keeps the whole
  // instance alive.
  face->AddRef();
  *out = face;
  return S_OK;
}

ArrayValue* FArrayInst::Value() const {
  // Looked up afresh at each use, and null when there is no value. Methods here fetch it once and
  // test it before they touch the elements.
  return arrayType_->ValueOf(docId_, valueHandle_);
}

bool FArrayInst::Writable() const {
  // The document is read-only when the root of the instance's path, or any root above it, says so.
  return !AnyWithinDocument(ownStack_.root ? ownStack_.root : type_,
                            [](IFType* level) { return (level->GetFlags() & OvTypeFlags::ReadOnly) != 0; });
}

bool FArrayInst::Allows(DWORD access) const {
  ArrayValue* value = Value();
  // All the bits asked for must be set. With flags 0x3, access 0x1 passes and 0x5 does not.
  return value && (value->values.GetFlags() & access) == access;
}

void FArrayInst::Notify(DWORD code, DWORD_PTR f1, DWORD_PTR f4, DWORD_PTR f5, DWORD_PTR f6, DWORD_PTR f7) {
  FAdviseHolder* holder = AdviseHolder();
  if (!holder) return;
  ArrayValue* value = Value();
  // The parameter names count the slots from 1: f1 goes to info[0], f4 to f7 to info[3] to
  // info[6]. Slots 1 and 2 are filled here with the array type and the array, and the last one is
  // zero.
  DWORD_PTR info[8] = {f1,
                       reinterpret_cast<DWORD_PTR>(static_cast<IFType*>(arrayType_)),
                       reinterpret_cast<DWORD_PTR>(value ? &value->values : nullptr),
                       f4,
                       f5,
                       f6,
                       f7,
                       0};
  holder->Notify(code, 1, valueHandle_, info, 32);
}

// ---- IFArray ---------------------------------------------------------------------------------------

LONG FArrayInst::ElementCount() {
  ArrayValue* value = Value();
  return value ? value->values.GetSize() : 0;
}

HRESULT FArrayInst::GetStack(OvStack* stack, OvStackItem* item) {
  // The path is filled in by the base class, and the answer is S_FALSE in every case.
  FInstance::GetPath(stack, item);
  return S_FALSE;
}

HRESULT FArrayInst::ClearElements() {
  // Removes the slots without freeing stored elements through the type. A caller that owns them
  // collects them first, as InvokeRemoveAll does.
  ArrayValue* value = Value();
  if (!value || !Allows(ArrayAccess::Remove) || !Writable()) return E_FAIL;
  // Emptying an array cannot fail.
  static_cast<void>(value->values.SetSize(0));
  // Names lie parallel to the values, so both lists have to be emptied together.
  if (value->names) static_cast<void>(value->names->SetSize(0));
  arrayType_->InvalidateTexts(value);
  Notify(kNotifyElementsRemoved, 0, reinterpret_cast<DWORD_PTR>(parent_), 0, 0, 0);
  return S_OK;
}

HRESULT FArrayInst::ElementAt(LONG index, OvValue* out) {
  if (!out) return E_POINTER;
  *out = 0;
  ArrayValue* value = Value();
  if (!value || !Allows(ArrayAccess::Read)) return E_FAIL;
  // Valid indexes run from 0 to the size less one, so with 3 elements index 3 is already refused.
  if (index < 0 || index >= value->values.GetSize()) return DISP_E_BADINDEX;
  // A by-value element is handed out as a copy: no copy is a failure, never an empty element.
  const OvValue element = value->values.GetAt(AllocStack(), index);
  if (!element && value->values.IsByValue()) return E_OUTOFMEMORY;
  *out = element;
  arrayType_->ElementsHandedOut(value);
  return S_OK;
}

HRESULT FArrayInst::ReplaceElement(LONG index, OvValue element) {
  ArrayValue* value = Value();
  if (!value || !Allows(ArrayAccess::Replace) || !Writable()) return E_FAIL;
  if (index < 0 || index >= value->values.GetSize()) return DISP_E_BADINDEX;
  ElementPath path(this);
  OvStack* stack = path.ok() ? path.get() : AllocStack();
  // The index tells the check which slot is being replaced. AppendElement passes -1, having no
  // slot yet.
  if (arrayType_->IsUnique() && FAILED(arrayType_->CheckUniqueElement(stack, value, docId_, element, index)))
    return E_FAIL;
  // Read before the slot is overwritten, because the old element is needed for the notification
  // and for freeing it.
  const OvValue old = value->values.GetAt(AllocStack(), index);
  if (const HRESULT hr = value->values.SetAt(index, element, value->values.HoldsTexts()); FAILED(hr)) return hr;
  arrayType_->InvalidateTexts(value);
  // Sent before the old element is given back, so a listener can still look at both the old and
  // the new one.
  Notify(kNotifyElementReplaced, 0, 0, static_cast<DWORD_PTR>(index), old, element);
  // For a by-value array the old element is a copy and that copy is released. A stored element is
  // freed through the type unless the same one was put back, since the slot still uses it then.
  if (value->values.IsByValue())
    ReleaseElementValue(old);
  else if (old && old != element && !value->values.HoldsTexts())
    arrayType_->FreeElement(stack, old, docId_);
  return S_OK;
}

HRESULT FArrayInst::AppendElement(OvValue element, LONG* index) {
  // Set first, so a refused append leaves -1 with the caller and not a stale index.
  if (index) *index = -1;
  ArrayValue* value = Value();
  if (!value || !Allows(ArrayAccess::Add) || !Writable()) return E_FAIL;
  // One more element would take the count past what an INT holds.
  if (value->values.GetSize() == INT_MAX) return E_OUTOFMEMORY;
  // The new element lands at the old count: in an array of 3 it gets index 3.
  const INT at = value->values.GetSize();
  {
    // The path lies on the instance's own stack while it lives.
    ElementPath path(this);
    OvStack* stack = path.ok() ? path.get() : nullptr;
    if (arrayType_->IsUnique() && FAILED(arrayType_->CheckUniqueElement(stack, value, docId_, element, -1)))
      return E_FAIL;
    HRESULT hr = value->values.SetAtGrow(at, element, value->values.HoldsTexts());
    if (FAILED(hr)) return hr;
    // Names must stay as many as the values. If the names cannot grow, the value just added is cut
    // off again and the array is as it was before the call.
    if (value->names) {
      hr = value->names->SetSize(at + 1);
      if (FAILED(hr)) {
        static_cast<void>(value->values.SetSize(at));  // shrinking back cannot fail
        return hr;
      }
    }
    // A valid text index gains the one new entry and need not be rebuilt. If the new element has
    // no text, the index would be incomplete, so it is thrown away.
    if (value->textIndexValid) {
      std::string text;
      if (arrayType_->ElementText(stack, value, at, docId_, &text))
        value->textIndex.emplace(std::move(text), at);
      else
        arrayType_->InvalidateTexts(value);
    }
  }
  // The list becomes the instance's own. Its status lies in the holder's value, which the path of
  // the holder (the instance's stack without the steps an element path may have put on it) finds.
  OvStack holder{};
  // Works on a copy of the stack because steps are popped from it below. An instance without a
  // holder or a root has no status to change.
  if (parent_ && ownStack_.root && SUCCEEDED(ovobj::ovCopyStack(&ownStack_, &holder))) {
    while (holder.count > holderDepth_) ovobj::ovPopStack(&holder, FALSE);
    // The status is written back only when the inherited bit was set, with the other bits kept, so
    // later appends do not write it again.
    DWORD status = 0;
    if (SUCCEEDED(parent_->GetValueStatus(&holder, &status, -1, 0)) && (status & ArrayAccess::Inherited))
      parent_->SetValueStatus(&holder, status & ~ArrayAccess::Inherited, -1, 0);
    ovobj::ovClearStack(&holder);
  }
  // Sent after the element path's block has closed, because the stack passed along here is the
  // instance's own.
  Notify(kNotifyElementAdded, reinterpret_cast<DWORD_PTR>(&ownStack_), reinterpret_cast<DWORD_PTR>(parent_),
         static_cast<DWORD_PTR>(at), 0, element);
  if (index) *index = at;
  return S_OK;
}

HRESULT FArrayInst::InsertElementsAt(LONG index, const OvValue* values, LONG count) {
  ArrayValue* value = Value();
  if (!value || !Allows(ArrayAccess::Add) || !Writable()) return E_FAIL;
  if (index < 0 || count < 1) return E_INVALIDARG;
  // An index past the end stretches the array, so the new size counts from the larger of the two:
  // size 3, index 5 and count 2 give 7. The sum is taken in 64 bits so that it cannot wrap before
  // the test.
  const long long total = static_cast<long long>(std::max<LONG>(index, value->values.GetSize())) + count;
  if (total > INT_MAX) return E_OUTOFMEMORY;
  // Kept because the names below need the size from before the values grew.
  const INT before = value->values.GetSize();
  HRESULT hr = value->values.InsertAt(index, values, count);
  if (FAILED(hr)) return hr;
  if (value->names) {
    // Names cannot start past their old end, so the position is cut to the old size and the rest
    // is filled by SetSize. With 3 names, index 5 and count 2, they go in at 3, making 5, and are
    // then grown to 7 like the values.
    hr = value->names->InsertAt(std::min<LONG>(index, before), nullptr, count);
    if (SUCCEEDED(hr) && value->names->GetSize() != value->values.GetSize())
      hr = value->names->SetSize(value->values.GetSize());
    if (FAILED(hr)) {
      static_cast<void>(value->values.RemoveAt(index, count));  // the elements just inserted
      return hr;
    }
  }
  // Insertion shifts the positions behind it, so positions kept in the text index no longer hold.
  arrayType_->InvalidateTexts(value);
  Notify(kNotifyElementsInserted, 0, reinterpret_cast<DWORD_PTR>(parent_), static_cast<DWORD_PTR>(index), 0, 0);
  return S_OK;
}

HRESULT FArrayInst::RemoveElementsAt(LONG index, LONG count) {
  ArrayValue* value = Value();
  if (!value || !Allows(ArrayAccess::Remove) || !Writable()) return E_FAIL;
  // The sum is made in 64 bits, so a large index and count cannot wrap and slip through. With 3
  // elements, index 1 and count 2 pass, index 2 and count 2 do not. A count of 0 is accepted.
  if (index < 0 || count < 0 || static_cast<long long>(index) + count > value->values.GetSize()) return E_INVALIDARG;
  // The range is checked above, and the names are as many as the values.
  static_cast<void>(value->values.RemoveAt(index, count));
  if (value->names) static_cast<void>(value->names->RemoveAt(index, count));
  arrayType_->InvalidateTexts(value);
  Notify(kNotifyElementsRemoved, 0, reinterpret_cast<DWORD_PTR>(parent_), static_cast<DWORD_PTR>(index), 0, 0);
  return S_OK;
}

// Removes one slot and answers with a truth value, and its notification carries the instance's
// stack, which RemoveElementsAt leaves out. The element itself is not freed through the type;
// InvokeRemove does that when asked to.
BOOL FArrayInst::RemoveElementAt(LONG index) {
  ArrayValue* value = Value();
  if (!value || !Allows(ArrayAccess::Remove) || !Writable()) return 0;
  if (index < 0 || index >= value->values.GetSize()) return 0;
  // The index is checked above, and the names are as many as the values.
  static_cast<void>(value->values.RemoveAt(index, 1));
  if (value->names) static_cast<void>(value->names->RemoveAt(index, 1));
  arrayType_->InvalidateTexts(value);
  Notify(kNotifyElementsRemoved, reinterpret_cast<DWORD_PTR>(&ownStack_), reinterpret_cast<DWORD_PTR>(parent_),
         static_cast<DWORD_PTR>(index), 0, 0);
  return 1;
}

HRESULT FArrayInst::FindElement(LONG* index, OvValue key) {
  ArrayValue* value = Value();
  if (!value || !index) return E_FAIL;
  FElementDesc* desc = arrayType_->ElementDesc();
  // The element description decides how a key is matched: with this flag set the search uses
  // kFindSecondWord, otherwise kFindBytes.
  const bool byId = desc && (desc->GetFlags() & OvPropFlags::PPP);
  // The caller's index is written even when the search fails, which is why this starts at -1.
  INT found = -1;
  const HRESULT hr = value->values.Find(&found, key, byId ? CFValueArray::kFindSecondWord : CFValueArray::kFindBytes);
  *index = found;
  return hr;
}

HRESULT FArrayInst::ReleaseElementValue(OvValue element) {
  FElementDesc* desc = arrayType_->ElementDesc();
  // Only inline elements were handed out as blocks of their own. For the others there is nothing
  // to free, and the answer is still S_OK.
  if (desc && (desc->GetFlags() & OvPropFlags::Inline) && element) {
    OvStack* stack = AllocStack();
    // The same choice as in NewElement: the stack's allocator if there is one, otherwise the task
    // allocator. The two must stay in step, or a block would be freed by an allocator that did not
    // make it.
    if (stack && stack->allocator)
      stack->allocator->Free(reinterpret_cast<void*>(element));
    else
      CoTaskMemFree(reinterpret_cast<void*>(element));
  }
  return S_OK;
}

HRESULT FArrayInst::GetElementTypeObject(IFType** out) {
  if (!out) return E_POINTER;
  *out = arrayType_->ElementType();
  // The type keeps its own reference and the caller gets another. With no element type the answer
  // is S_OK and null.
  if (*out) (*out)->AddRef();
  return S_OK;
}

HRESULT FArrayInst::GetAccessFlags(LONG which, DWORD* flags) {
  if (!flags) return E_POINTER;
  // Flags exist for the array as a whole, asked for with -1. There are none for a single element.
  if (which != -1) return E_NOTIMPL;
  ArrayValue* value = Value();
  if (!value) return E_FAIL;
  *flags = value->values.GetFlags();
  return S_OK;
}

HRESULT FArrayInst::SetAccessFlags(LONG which, DWORD flags) {
  if (!Writable()) return E_FAIL;
  if (which != -1) return E_NOTIMPL;
  ArrayValue* value = Value();
  if (!value) return E_FAIL;
  const DWORD old = value->values.GetFlags();
  // Callers can change the low 16 bits; the high half stays. Old flags 0x00050007 and new flags
  // 0x00010003 give 0x00050003.
  value->values.SetFlags((old & 0xFFFF0000) | (flags & 0xFFFF));
  // Listeners get the flags as the caller passed them, not the combined value that was stored.
  Notify(kNotifyArrayAccessChanged, 0, 0, 0, old, flags);
  return S_OK;
}

HRESULT FArrayInst::GetElementDesc(IFPropertyDesc** out) {
  if (!out) return E_POINTER;
  *out = arrayType_->ElementDesc();
  if (*out) (*out)->AddRef();
  return S_OK;
}

HRESULT FArrayInst::RemoveByKey(OvValue key) {
  if (!Writable()) return E_FAIL;
  LONG index = -1;
  HRESULT hr = FindElement(&index, key);
  if (FAILED(hr)) return hr;
  // The right to remove is not tested above; RemoveElementsAt tests it and also sends the
  // notification.
  return RemoveElementsAt(index, 1);
}

HRESULT FArrayInst::EnumValuePointers(IFEnumElements** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  ArrayValue* value = Value();
  if (!value || !Allows(ArrayAccess::Read)) return E_FAIL;
  arrayType_->ElementsHandedOut(value);
  // The list is fixed now, so elements added later do not appear. For a by-value array the entries
  // point into the array's own storage, so they hold only as long as that storage is neither moved
  // nor cut.
  auto values = std::make_shared<std::vector<OvValue>>();
  for (INT i = 0; i < value->values.GetSize(); ++i)
    values->push_back(value->values.IsByValue() ? reinterpret_cast<OvValue>(value->values.ElementData(i))
                                                : value->values.GetAtCopy(i));
  // With no interface id and no owner, this enumerator refuses QueryInterface and does not keep
  // the instance alive.
  auto* made = new (std::nothrow) ElementEnum(std::move(values), GiveValue, nullptr, nullptr);
  if (!made) return E_OUTOFMEMORY;
  made->AddRef();
  *out = made;
  return S_OK;
}

// ---- Automation ------------------------------------------------------------------------------------

// The automation members' calls, as rows of the member table.
struct ArrayMemberHandlers {
  static HRESULT Item(FArrayInst& self, SystemCall& call) {
    return self.InvokeItem(call.lcid, call.flags, call.params, call.result, call.excepInfo, call.argErr, call.forms);
  }
  static HRESULT GetElementType(FArrayInst& self, SystemCall& call) {
    // Without a result or a type record nothing is written, and the call still succeeds.
    if (call.result && self.arrayType_->GetElementTypeRecord()) {
      VariantClear(call.result);
      call.result->vt = VT_BSTR;
      call.result->bstrVal = com::SysAllocStringUtf8(self.arrayType_->GetElementTypeRecord()->GetName());
    }
    return S_OK;
  }
  static HRESULT GetIndex(FArrayInst& self, SystemCall& call) { return self.InvokeGetIndex(call.params, call.result); }
  static HRESULT ValueArray(FArrayInst& self, SystemCall& call) {
    return self.GetValueArray(IID_NULL, call.lcid, call.flags, call.result, call.excepInfo, call.argErr);
  }
  static HRESULT Advise(FArrayInst& self, SystemCall& call) { return self.InvokeAdvise(call.params, call.result); }
  static HRESULT RemoveAll(FArrayInst& self, SystemCall& call) { return self.InvokeRemoveAll(call.params, call.forms); }
  static HRESULT Remove(FArrayInst& self, SystemCall& call) {
    return self.InvokeRemove(call.params, call.result, call.forms);
  }
  static HRESULT Insert(FArrayInst& self, SystemCall& call) {
    return self.InvokeInsert(call.params, call.result, call.forms);
  }
  static HRESULT Add(FArrayInst& self, SystemCall& call) { return self.InvokeAdd(call.result); }
  static HRESULT Count(FArrayInst& self, SystemCall& call) {
    PutLong(call.result, self.ElementCount());
    return S_OK;
  }
  static HRESULT NewEnum(FArrayInst& self, SystemCall& call) { return self.InvokeNewEnum(call.result); }
};

namespace {

// The members and the calls they take: Item, ValueArray, Advise and the enumerator any call, the
// others a method call only. Positions and counts are integers (VT_I2 or VT_I4, by value, by
// reference or in a script's variable); the free flags of Remove and RemoveAll such an integer or a
// Boolean.
using ArrayMember = MemberRow<FArrayInst, SystemCall>;
using AH = ArrayMemberHandlers;
// The first part governs positions and counts, the second a free flag. These members have no such
// flag, hence the 0.
constexpr ArgumentForms kPositions{number_form::kInteger, 0};
// Remove uses both parts: its position must be an integer, while its flag may also be a Boolean.
constexpr ArgumentForms kFreeFlag{number_form::kInteger, number_form::kIntegerOrBool};

// A row holds the name, the id, the answer to calls that are not method calls, the handler and the
// number forms. GetIDsOfNames and Invoke both read this table, so a new member needs one row here
// and a handler.
constexpr ArrayMember kArrayMembers[] = {
    {"Item", kDispArrayItem, kTakesAnyCall, &AH::Item, kPositions},
    {"GetElementType", kDispArrayGetElementType, DISP_E_MEMBERNOTFOUND, &AH::GetElementType, kNoNumbers},
    {"GetIndex", kDispArrayGetIndex, DISP_E_MEMBERNOTFOUND, &AH::GetIndex, kNoNumbers},
    {"ValueArray", kDispArrayValueArray, kTakesAnyCall, &AH::ValueArray, kNoNumbers},
    {"Advise", kDispArrayAdvise, kTakesAnyCall, &AH::Advise, kNoNumbers},
    {"RemoveAll", kDispArrayRemoveAll, DISP_E_MEMBERNOTFOUND, &AH::RemoveAll, kFreeFlag},
    {"Remove", kDispArrayRemove, DISP_E_MEMBERNOTFOUND, &AH::Remove, kFreeFlag},
    {"Insert", kDispArrayInsert, DISP_E_MEMBERNOTFOUND, &AH::Insert, kPositions},
    {"Add", kDispArrayAdd, DISP_E_MEMBERNOTFOUND, &AH::Add, kNoNumbers},
    {"Count", kDispArrayCount, DISP_E_MEMBERNOTFOUND, &AH::Count, kNoNumbers},
    {"_NewEnum", DISPID_NEWENUM, kTakesAnyCall, &AH::NewEnum, kNoNumbers},
};

const ArrayMember* ArrayMemberOf(DISPID id) {
  for (const ArrayMember& member : kArrayMembers)
    if (member.id == id) return &member;
  // Null sends the caller on to the members of the base class.
  return nullptr;
}

}  // namespace

HRESULT FArrayInst::GetIDsOfNames(REFIID iid, LPOLESTR* names, UINT count, LCID lcid, DISPID* ids) {
  if (!names || !ids || !count) return E_INVALIDARG;
  // Only the first name is looked up as a member, without regard to case.
  const std::string name = qm::text::utf16ToUtf8(reinterpret_cast<const char16_t*>(names[0]));
  for (const ArrayMember& member : kArrayMembers)
    if (strcasecmp(name.c_str(), member.name) == 0) {
      ids[0] = member.id;
      for (UINT i = 1; i < count; ++i) ids[i] = DISPID_UNKNOWN;
      return S_OK;
    }
  // Names not in the table are left to the base class, as Invoke does with ids.
  return FInstance::GetIDsOfNames(iid, names, count, lcid, ids);
}

HRESULT FArrayInst::Invoke(DISPID id, REFIID iid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                           EXCEPINFO* excepInfo, UINT* argErr) {
  return AnswerOutOfMemory(GetType(), excepInfo, [&]() -> HRESULT {
    // Handlers read params->cArgs without a null test, so a call without parameters gets this
    // shared block with a count of 0.
    static DISPPARAMS none{nullptr, nullptr, 0, 0};
    if (!params) params = &none;
    const ArrayMember* member = ArrayMemberOf(id);
    if (!member) return FInstance::Invoke(id, iid, lcid, flags, params, result, excepInfo, argErr);
    // A row that does not take any call needs the method bit and otherwise answers with its own
    // code. Count read with DISPATCH_PROPERTYGET alone gives DISP_E_MEMBERNOTFOUND; with the
    // method bit set as well it runs.
    if (member->otherCalls != kTakesAnyCall && !(flags & DISPATCH_METHOD)) return member->otherCalls;
    SystemCall call{id, lcid, flags, params, result, excepInfo, argErr, member->forms};
    return member->handler(*this, call);
  });
}

INT FArrayInst::IndexOfKey(const std::string& key) {
  ArrayValue* value = Value();
  if (!value) return -1;
  ElementPath path(this);
  // The index counts from 0, and InvokeGetIndex adds 1 before a script sees it. If the element
  // path cannot be built, the plain instance stack serves.
  return arrayType_->FindText(path.ok() ? path.get() : AllocStack(), value, docId_, key);
}

HRESULT FArrayInst::InvokeItem(LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO* excepInfo,
                               UINT* argErr, const ArgumentForms& forms) {
  const bool put = (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) != 0;
  // Item without an argument stands for the array itself, so the result gets the instance's own
  // dispatch face with a reference of its own.
  if (!put && params->cArgs == 0) {
    if (!result) return S_OK;
    VariantClear(result);
    result->vt = VT_DISPATCH;
    result->pdispVal = SelfDispatch();
    result->pdispVal->AddRef();
    return S_OK;
  }
  // A put needs the new value besides the position, so two arguments at least; a get needs the
  // position alone.
  if (params->cArgs < (put ? 2u : 1u) || !params->rgvarg) return DISP_E_PARAMNOTOPTIONAL;
  ArrayValue* value = Value();
  if (!value || !value->values.GetSize()) return E_FAIL;
  // Automation passes arguments in reverse order, so the last entry is the first one written, the
  // position or the key. In Item(2, x) it is rgvarg[1].
  const VARIANT& argument = params->rgvarg[params->cArgs - 1];
  LONG index = -1;
  std::string key;
  // A number is tried before a text. A position of 0 or less becomes -1 and is refused below, as
  // is a key that is not found.
  if (LONG position = 0; SUCCEEDED(ArgumentNumber(argument, forms.number, &position)))
    index = position > 0 ? position - 1 : -1;
  else if (TextOf(argument, &key))
    index = IndexOfKey(key);
  if (index < 0 || index >= value->values.GetSize()) return DISP_E_BADINDEX;
  IFType* elementType = arrayType_->ElementType();
  FElementDesc* desc = arrayType_->ElementDesc();
  if (!elementType || !desc) return E_FAIL;
  ElementPath path(this);
  if (!path.ok()) return E_FAIL;
  OvStack* stack = path.get();
  // For a by-value array `data` is a copy made for this call. The release at the end of the method
  // covers it on both the get and the put path.
  OvStackItem item{desc, value->values.GetAt(stack, index), static_cast<INT>(index), 0, docId_};
  HRESULT hr = S_OK;
  const bool objects = (elementType->GetFlags() & OvTypeFlags::Object) != 0;
  if (objects) arrayType_->ElementsHandedOut(value);
  if (!put) {
    if (result) {
      // Leaves out the position, which is the last entry, and passes the others on to the element.
      // With three arguments the first two entries remain.
      DISPPARAMS rest{params->rgvarg, nullptr, params->cArgs - 1, 0};
      DISPPARAMS empty{nullptr, nullptr, 0, 0};
      hr = elementType->InvokeGet(stack, &item, 0, lcid, flags, params->cArgs > 1 ? &rest : &empty, result, excepInfo,
                                  argErr);
    }
  } else {
    DISPPARAMS rest = *params;
    if (params->cArgs > 2) rest.cArgs = params->cArgs - 1;
    // A value changed in its place (a stored element type) is checked after the change and put
    // back when it duplicates another element of a unique array.
    const bool inPlace = !value->values.IsByValue() && !value->values.HoldsTexts();
    std::string before;
    // Noted before the put, since the put may drop the text index. If the entry can be moved to
    // the new text, the index is declared valid again below.
    const bool keepIndex = inPlace && value->textIndexValid;
    // The old text serves twice: to put the value back after a clash, and to find the old entry in
    // the text index.
    const bool hadText = inPlace && arrayType_->ElementText(stack, value, index, docId_, &before);
    hr = elementType->InvokePut(stack, &item, 0, lcid, flags, &rest, result, excepInfo, argErr);
    if (SUCCEEDED(hr) && inPlace) {
      std::string after;
      const bool hasText = arrayType_->ElementText(stack, value, index, docId_, &after);
      // A clash is possible only in a unique array and for an element that has a text. The
      // element's own index is passed so that it is not taken for its own duplicate.
      const INT clash = !arrayType_->IsUnique() || !hasText ? -1
                        : keepIndex ? arrayType_->FindIndexedText(stack, value, docId_, after, index)
                                    : arrayType_->FindText(stack, value, docId_, after, index);
      if (clash >= 0) {
        // Reads the slot again, as the put may have changed the word held there, and writes the
        // old text into it. The caller gets a failure although the put itself went through.
        OvStackItem back{desc, value->values.GetAtCopy(index), static_cast<INT>(index), 0, docId_};
        if (hadText) elementType->StringToValue(stack, &back, before.c_str(), FALSE, 0);
        hr = E_FAIL;
      } else if (keepIndex && hadText && hasText) {
        // The text index follows the change.
        auto range = value->textIndex.equal_range(before);
        // Several elements may share one text, so the entry is matched by position too. If "a"
        // stands at 0 and 4 and element 4 changes, the entry for 0 must stay.
        for (auto it = range.first; it != range.second; ++it)
          if (it->second == static_cast<OvValue>(index)) {
            value->textIndex.erase(it);
            break;
          }
        value->textIndex.emplace(std::move(after), index);
        value->textIndexValid = true;
      }
    }
  }
  // Pairs with the GetAt that filled the item and runs after failed calls too.
  if (item.data) desc->ReleaseValue(stack, item.data);
  return hr;
}

HRESULT FArrayInst::InvokeGetIndex(DISPPARAMS* params, VARIANT* result) {
  if (!result) return S_OK;
  if (params->cArgs == 0) return DISP_E_PARAMNOTOPTIONAL;
  std::string key;
  LONG position = -1;
  // Only a text is looked up. Any other argument, or a text not found, gives -1, and a match at
  // index 0 gives 1.
  if (TextOf(params->rgvarg[params->cArgs - 1], &key)) {
    const INT found = IndexOfKey(key);
    if (found >= 0) position = found + 1;
  }
  PutLong(result, position);
  return S_OK;
}

// Makes a fresh element that belongs to the caller. DropElement gives it back if the array does
// not take it; for a by-value array the block also has to be released after a successful add,
// because the array copies the bytes.
HRESULT FArrayInst::NewElement(OvValue* out) {
  *out = 0;
  IFType* elementType = arrayType_->ElementType();
  FElementDesc* desc = arrayType_->ElementDesc();
  if (!elementType || !desc) return E_FAIL;
  ElementPath path(this);
  OvStack* stack = path.ok() ? path.get() : nullptr;
  // Element number -1 says that the value has no place in the array yet.
  OvStackItem item{desc, 0, -1, 0, docId_};
  HRESULT hr = elementType->NewValue(stack, &item);
  if (FAILED(hr)) return hr;
  // A type that reports success without making a value is treated as a failure, so callers can
  // rely on a nonzero element.
  if (!item.data) return E_FAIL;
  if (ArrayValue* value = Value(); value && value->values.IsByValue()) {
    // The new value's bytes, in a block the instance gives back.
    void* block = AllocStack() && AllocStack()->allocator ? AllocStack()->allocator->Alloc(desc->ValueSize() + 1)
                                                          : CoTaskMemAlloc(desc->ValueSize() + 1);
    if (!block) {
      elementType->FreeValue(stack, &item);
      return E_OUTOFMEMORY;
    }
    std::memcpy(block, reinterpret_cast<const void*>(item.data), value->values.GetElementSize());
    // The bytes now live in the plain block, so the type's value can go. ReleaseElementValue later
    // frees the block without needing the type.
    elementType->FreeValue(stack, &item);
    *out = reinterpret_cast<OvValue>(block);
    return S_OK;
  }
  *out = item.data;
  return S_OK;
}

void FArrayInst::DropElement(OvValue element) {
  // Zero stands for no element, so lists with unfilled entries may be passed through here.
  if (!element) return;
  ArrayValue* value = Value();
  // Mirrors NewElement: a by-value element is a plain block, another one belongs to the element
  // type and is freed through it.
  if (value && value->values.IsByValue()) {
    ReleaseElementValue(element);
    return;
  }
  ElementPath path(this);
  arrayType_->FreeElement(path.ok() ? path.get() : nullptr, element, docId_);
}

HRESULT FArrayInst::InvokeAdd(VARIANT* result) {
  OvValue element = 0;
  LONG index = -1;
  // A failure to make or append the element shows as -1 in the result, while the call itself
  // answers S_OK.
  if (SUCCEEDED(NewElement(&element))) {
    if (FAILED(AppendElement(element, &index))) {
      // A refused append, for instance a duplicate in a unique array, leaves the element with this
      // method.
      DropElement(element);
      index = -1;
    } else if (ArrayValue* value = Value(); value && value->values.IsByValue()) {
      ReleaseElementValue(element);  // the array took a copy of the bytes
    }
  }
  // Positions start at 1 for scripts: the first element reports 1.
  PutLong(result, index >= 0 ? index + 1 : -1);
  return S_OK;
}

HRESULT FArrayInst::InvokeInsert(DISPPARAMS* params, VARIANT* result, const ArgumentForms& forms) {
  // Written first, so the early returns below leave -1 in the result.
  PutLong(result, -1);
  if (params->cArgs < 2) return DISP_E_PARAMNOTOPTIONAL;
  // The position is taken from rgvarg[0], the last argument as written, whereas InvokeItem reads
  // its position from the other end.
  const LONG index = IndexArgument(params->rgvarg[0], forms.number);
  if (index < 0) return DISP_E_BADINDEX;
  LONG count = 1;
  // An unreadable count means one element. A readable one below 1 is refused next.
  if (FAILED(ArgumentNumber(params->rgvarg[1], forms.number, &count))) count = 1;
  if (count < 1) return DISP_E_PARAMNOTOPTIONAL;
  // InsertElementsAt makes the same test, but here it comes before any element is made, so a
  // hopeless count costs nothing.
  const long long total = static_cast<long long>(std::max<LONG>(index, ElementCount())) + count;
  if (total > INT_MAX) return E_OUTOFMEMORY;
  std::vector<OvValue> table;
  try {
    // The count comes from the script and can be huge, so a failed allocation is turned into an
    // error code here.
    table.assign(static_cast<std::size_t>(count), 0);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  for (LONG i = 0; i < count; ++i) {
    HRESULT hr = NewElement(&table[static_cast<std::size_t>(i)]);
    if (FAILED(hr)) {
      // Gives back the elements made before the failing one: if the third fails, i is 2 and
      // entries 0 and 1 are dropped.
      for (LONG j = 0; j < i; ++j) DropElement(table[static_cast<std::size_t>(j)]);
      return hr;
    }
  }
  const bool byValue = Value() && Value()->values.IsByValue();
  if (FAILED(InsertElementsAt(index, table.data(), count))) {
    // A refused insertion has taken none of the elements, so they are dropped one by one.
    for (OvValue each : table) DropElement(each);
    return E_FAIL;
  }
  // A by-value array copied the bytes, so the blocks made above are released. Otherwise the array
  // now holds the elements themselves and they must be left alone.
  if (byValue)
    for (OvValue each : table) ReleaseElementValue(each);
  // The position of the first new element, counted from 1.
  PutLong(result, index + 1);
  return S_OK;
}

HRESULT FArrayInst::InvokeRemove(DISPPARAMS* params, VARIANT* result, const ArgumentForms& forms) {
  if (params->cArgs == 0) return DISP_E_PARAMNOTOPTIONAL;
  const LONG index = IndexArgument(params->rgvarg[0], forms.number);
  if (index < 0 || index >= ElementCount()) return DISP_E_BADINDEX;
  // Without a second argument, or with one that is no number or Boolean, the element is freed.
  bool free = true;
  if (params->cArgs >= 2) FlagArgument(params->rgvarg[1], forms.flag, &free);
  bool removed = false;
  // Allows also proves that Value is not null, so it can be used below without a test. A refusal
  // is reported as a false result with S_OK.
  if (Allows(ArrayAccess::Remove) && Writable()) {
    ArrayValue* value = Value();
    // Fetched before the removal, as the slot is gone afterwards. A by-value element has nothing
    // outside its slot, hence 0.
    const OvValue element = value->values.IsByValue() ? 0 : value->values.GetAtCopy(index);
    removed = RemoveElementAt(index) != 0;
    // Freed only once it is out of the array, so no slot is left pointing at a freed value.
    if (removed && free && element && !value->values.HoldsTexts()) DropElement(element);
  }
  if (result) {
    VariantClear(result);
    result->vt = VT_BOOL;
    result->boolVal = removed ? VARIANT_TRUE : VARIANT_FALSE;
  }
  return S_OK;
}

HRESULT FArrayInst::InvokeRemoveAll(DISPPARAMS* params, const ArgumentForms& forms) {
  bool free = true;
  if (params->cArgs >= 1) FlagArgument(params->rgvarg[params->cArgs - 1], forms.flag, &free);
  ArrayValue* value = Value();
  // Refused before anything is freed, so no element is left pointing at a freed value.
  if (!value || !Allows(ArrayAccess::Remove) || !Writable()) return E_FAIL;
  // The words are gathered while the slots still exist and freed after the array is empty.
  // By-value and text arrays add nothing to the list.
  std::vector<OvValue> elements;
  if (free && !value->values.IsByValue() && !value->values.HoldsTexts())
    for (INT i = 0; i < value->values.GetSize(); ++i) elements.push_back(value->values.GetAtCopy(i));
  const HRESULT hr = ClearElements();
  if (SUCCEEDED(hr))
    for (OvValue each : elements) DropElement(each);
  return hr;
}

HRESULT FArrayInst::InvokeAdvise(DISPPARAMS* params, VARIANT* result) {
  if (params->cArgs < 2) return DISP_E_PARAMNOTOPTIONAL;
  // Arguments come in reverse order: the sink is the first one written and the method name the
  // second.
  const VARIANT& sinkArg = params->rgvarg[params->cArgs - 1];
  const VARIANT& nameArg = params->rgvarg[params->cArgs - 2];
  VARIANT name;
  VariantInit(&name);
  if (FAILED(VariantChangeType(&name, const_cast<VARIANT*>(&nameArg), 0, VT_BSTR))) return DISP_E_BADVARTYPE;
  // The length is taken from the BSTR itself and is 0 for a null one, which gives an empty name
  // that is refused below.
  const std::string method = qm::text::utf16ToUtf8(
      std::u16string_view(reinterpret_cast<const char16_t*>(name.bstrVal), SysStringLen(name.bstrVal)));
  VariantClear(&name);
  com::ComPtr<IDispatch> sink;
  const VARIANT* at = &sinkArg;
  // A script's variable arrives as a variant by reference. One such level is unwrapped before the
  // object is looked for.
  if (sinkArg.vt == (VT_VARIANT | VT_BYREF) && sinkArg.pvarVal) at = sinkArg.pvarVal;
  IUnknown* unknown = nullptr;
  // A dispatch pointer can be read through punkVal, because IDispatch derives from IUnknown and
  // both share the same place in the variant.
  if (at->vt == VT_DISPATCH || at->vt == VT_UNKNOWN)
    unknown = at->punkVal;
  else if ((at->vt == (VT_DISPATCH | VT_BYREF) || at->vt == (VT_UNKNOWN | VT_BYREF)) && at->ppunkVal)
    unknown = *at->ppunkVal;
  if (unknown) unknown->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(sink.GetAddressOf()));
  // This also catches an argument that holds no object, or an object without IDispatch.
  if (method.empty() || !sink) return E_INVALIDARG;
  LONG cookie = 0;
  const HRESULT hr = AdviseDispatch(sink.Get(), kArrayAdviseMask, method.c_str(), &cookie);
  PutLong(result, cookie);
  return hr;
}

HRESULT FArrayInst::InvokeNewEnum(VARIANT* result) {
  if (!result) return E_INVALIDARG;
  ArrayValue* value = Value();
  IFType* elementType = arrayType_->ElementType();
  FElementDesc* desc = arrayType_->ElementDesc();
  std::vector<com::Variant> values;
  // An array that may not be read, or has no value, gives an empty enumerator, so For Each runs
  // zero times and raises no error.
  if (value && elementType && desc && Allows(ArrayAccess::Read)) {
    if (elementType->GetFlags() & OvTypeFlags::Object) arrayType_->ElementsHandedOut(value);
    ElementPath path(this);
    if (!path.ok()) return E_FAIL;
    // All values are read now, so a loop body that adds or removes elements does not change what
    // the loop visits.
    for (INT i = 0; i < value->values.GetSize(); ++i) {
      OvStackItem item{desc, value->values.GetAt(path.get(), i), i, 0, docId_};
      // The outcome of the read is not tested: an element that gives no value still takes its
      // place in the list.
      com::Variant each;
      DISPPARAMS empty{nullptr, nullptr, 0, 0};
      elementType->InvokeGet(path.get(), &item, 0, 2048, DISPATCH_METHOD | DISPATCH_PROPERTYGET, &empty, each.Get(),
                             nullptr, nullptr);
      if (item.data) desc->ReleaseValue(path.get(), item.data);
      values.push_back(std::move(each));
    }
  }
  // The instance's dispatch face is passed as owner, so the array instance lives as long as the
  // enumerator does.
  auto* made = new (std::nothrow) ValueEnum(std::make_shared<std::vector<com::Variant>>(std::move(values)), GiveVariant,
                                            &IID_IEnumVARIANT, SelfDispatch());
  if (!made) return E_OUTOFMEMORY;
  made->AddRef();
  // Cleared only after the enumerator exists, so a failure above leaves the caller's result
  // untouched. The reference taken just before passes to the result.
  VariantClear(result);
  result->vt = VT_UNKNOWN;
  result->punkVal = static_cast<IEnumVARIANT*>(made);
  return S_OK;
}

HRESULT FArrayInst::GetValueArray(REFIID, LCID lcid, WORD flags, VARIANT* out, EXCEPINFO* excepInfo, UINT* argErr) {
  if (!out) return S_OK;
  ArrayValue* value = Value();
  const LONG count = value ? value->values.GetSize() : 0;
  // A vector from index 0 with one variant per element. Its slots start out empty and remain so if
  // the element type or the path is missing.
  SAFEARRAY* array = SafeArrayCreateVector(VT_VARIANT, 0, static_cast<ULONG>(count));
  if (!array) return E_OUTOFMEMORY;
  IFType* elementType = arrayType_->ElementType();
  FElementDesc* desc = arrayType_->ElementDesc();
  ElementPath path(this);
  if (elementType && desc && path.ok()) {
    const bool objects = (elementType->GetFlags() & OvTypeFlags::Object) != 0;
    if (objects) arrayType_->ElementsHandedOut(value);
    for (LONG i = 0; i < count; ++i) {
      OvStackItem item{desc, value->values.GetAt(path.get(), i), static_cast<INT>(i), 0, docId_};
      VARIANT each;
      VariantInit(&each);
      // Elements that are objects are expanded by the same method of their own instance, so an
      // array of arrays becomes an array of variants that hold arrays. An element without such an
      // instance stays empty.
      if (objects) {
        com::ComPtr<IFInstance> instance;
        if (SUCCEEDED(elementType->GetInstanceObject(path.get(), &item, IID_IFInstance,
                                                     reinterpret_cast<void**>(instance.GetAddressOf()))))
          if (FInstance* inner = AsInstance(instance.Get()))
            inner->GetValueArray(IID_NULL, lcid, flags, &each, excepInfo, argErr);
      } else {
        DISPPARAMS empty{nullptr, nullptr, 0, 0};
        elementType->InvokeGet(path.get(), &item, 0, lcid, DISPATCH_METHOD | DISPATCH_PROPERTYGET, &empty, &each,
                               excepInfo, argErr);
      }
      // SafeArrayPutElement stores a copy, so `each` is cleared in every round whether or not it
      // succeeded.
      const HRESULT put = SafeArrayPutElement(array, &i, &each);
      VariantClear(&each);
      if (item.data) ReleaseElementValue(item.data);
      if (FAILED(put)) {
        SafeArrayDestroy(array);
        return put;
      }
    }
  }
  // The caller's variant is replaced only when the array is complete, and from here on it owns the
  // array.
  VariantClear(out);
  out->vt = VT_ARRAY | VT_VARIANT;
  out->parray = array;
  return S_OK;
}

// ---- Text lines ------------------------------------------------------------------------------------

HRESULT FArrayInst::SaveAsText(IStream* stream) {
  if (!stream) return E_INVALIDARG;
  ArrayValue* value = Value();
  const INT count = value ? value->values.GetSize() : 0;
  char line[64];
  // LoadAsText scans for this exact wording, so both have to change together.
  std::snprintf(line, sizeof line, "Number of elements = %d\n", count);
  HRESULT hr = ovobj::ovWriteLine(stream, line);
  FElementDesc* desc = arrayType_->ElementDesc();
  // With no elements, or no description to write them with, the count line is the whole text.
  if (!count || !desc) return hr;
  ElementPath path(this);
  if (!path.ok()) return E_FAIL;
  for (INT i = 0; i < count && SUCCEEDED(hr); ++i) {
    const OvValue element = value->values.GetAt(path.get(), i);
    hr = desc->SaveElementValueAsText(path.get(), stream, element, i);
    // Each element read by GetAt is given back before the loop tests `hr`, so a failed write does
    // not leave one behind.
    if (element) desc->ReleaseValue(path.get(), element);
  }
  return hr;
}

HRESULT FArrayInst::LoadAsText(IStream* stream) {
  if (!stream) return E_INVALIDARG;
  if (!parent_) {
    const char* texts[] = {"FArrayInst :: LoadAsText failed", "m_Stack.pType is NULL"};
    ovobj::ovReportErrorToEventLog(2, 2, texts);
  }
  ArrayValue* value = Value();
  FElementDesc* desc = arrayType_->ElementDesc();
  if (!value || !desc) return E_FAIL;
  // An element size of 0 means the layout is not set up yet. It has to be done before the elements
  // are handled, as NewElement copies by that size.
  if (!value->values.GetElementSize()) arrayType_->InitLayout(value);
  ElementPath path(this);
  if (!path.ok()) return E_FAIL;
  // The elements there were go first.
  if (!value->values.IsByValue() && !value->values.HoldsTexts())
    for (INT i = 0; i < value->values.GetSize(); ++i)
      arrayType_->FreeElement(path.get(), value->values.GetAtCopy(i), docId_);
  // Emptying an array cannot fail.
  static_cast<void>(value->values.SetSize(0));
  if (value->names) static_cast<void>(value->names->SetSize(0));
  arrayType_->InvalidateTexts(value);
  const std::string head = NextTextLine(stream);
  int count = 0;
  // A missing or malformed count line, or a negative count, reads as 0, and the array ends up
  // empty with S_OK.
  if (std::sscanf(head.c_str(), "Number of elements = %d", &count) != 1 || count < 0) count = 0;
  for (int i = 0; i < count; ++i) {
    OvValue element = 0;
    // The element is made first and then filled from the text. Until the append succeeds it
    // belongs to this loop.
    HRESULT hr = NewElement(&element);
    if (FAILED(hr)) return hr;
    hr = desc->LoadElementValueAsText(path.get(), stream, &element, i);
    // The elements appended before this one stay in the array; only the unfinished one is dropped.
    if (FAILED(hr)) {
      DropElement(element);
      return hr;
    }
    // The storage doubles while the elements come, never past the count the text gives (grown by
    // the array's step alone, a long array would be copied over and over); without the room the
    // append grows it itself.
    if (value->values.GetSize() == value->values.GetCapacity()) {
      // For 100 elements, if Reserve gives just what is asked, the room goes 16, 32, 64 and then
      // 100, since 128 would pass the count.
      const auto room =
          static_cast<INT>(std::min<long long>(count, std::max<long long>(16, 2LL * value->values.GetCapacity())));
      static_cast<void>(value->values.Reserve(room));
      if (value->names) static_cast<void>(value->names->Reserve(room));
    }
    LONG index = -1;
    hr = AppendElement(element, &index);
    // A by-value element is released after success and failure alike, because the array holds its
    // own copy. Another kind is dropped only if the array did not take it.
    if (value->values.IsByValue() || FAILED(hr)) {
      if (value->values.IsByValue())
        ReleaseElementValue(element);
      else
        DropElement(element);
    }
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

// ---- Named collections -----------------------------------------------------------------------------

FNamedCollectionInst::FNamedCollectionInst(FNamedCollectionType* type, OvValue number, DWORD docId)
    : FArrayInst(type, number, docId), namedFace_(std::make_unique<NamedFace>(this)) {}

FNamedCollectionInst::~FNamedCollectionInst() = default;

HRESULT FNamedCollectionInst::QueryInterface(REFIID iid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  // Refused here because the base class would answer with its array face. IFSet is still reached
  // through the base class.
  if (IsEqualIID(iid, IID_IFArray)) return E_NOINTERFACE;
  if (IsEqualIID(iid, IID_IFNamedCollection)) {
    namedFace_->AddRef();
    *out = static_cast<IFNamedCollection*>(namedFace_.get());
    return S_OK;
  }
  return FArrayInst::QueryInterface(iid, out);
}

LONG FNamedCollectionInst::NameCount() {
  ArrayValue* value = Value();
  // A collection whose name list does not exist yet counts as having no names.
  return value && value->names ? value->names->GetSize() : 0;
}

HRESULT FNamedCollectionInst::ClearNames() {
  ArrayValue* value = Value();
  if (!value) return E_FAIL;
  // Stored elements are freed through the type while their slots can still be read. By-value and
  // text arrays need only the emptying below.
  ElementPath path(this);
  if (!value->values.IsByValue() && !value->values.HoldsTexts())
    for (INT i = 0; i < value->values.GetSize(); ++i)
      arrayType_->FreeElement(path.ok() ? path.get() : nullptr, value->values.GetAtCopy(i), docId_);
  // Emptying an array cannot fail.
  static_cast<void>(value->values.SetSize(0));
  if (value->names) static_cast<void>(value->names->SetSize(0));
  arrayType_->InvalidateTexts(value);
  return S_OK;
}

HRESULT FNamedCollectionInst::GetByName(const char* name, OvValue* out) {
  if (!out) return E_POINTER;
  *out = 0;
  ArrayValue* value = Value();
  if (!value || !Allows(ArrayAccess::Read)) return E_FAIL;
  const INT index = Named()->FindName(value, name);
  // An unknown name is a failure, with the caller's value already set to 0.
  if (index < 0) return E_FAIL;
  // A by-value element is handed out as a copy: no copy is a failure, never an empty element.
  const OvValue element = value->values.GetAt(AllocStack(), index);
  if (!element && value->values.IsByValue()) return E_OUTOFMEMORY;
  *out = element;
  arrayType_->ElementsHandedOut(value);
  return S_OK;
}

HRESULT FNamedCollectionInst::SetByName(const char* name, OvValue element) {
  ArrayValue* value = Value();
  IFType* elementType = arrayType_->ElementType();
  // A name slot of fewer than 2 bytes could not hold one character and its closing zero.
  if (!value || !value->names || !name || !elementType || Named()->GetNameSize() < 2 || !Writable()) return E_FAIL;
  ElementPath path(this);
  OvStackItem item{arrayType_->ElementDesc(), element, -1, 0, docId_};
  // The value is checked before the name is looked up, so a bad one is refused for new and
  // existing names alike.
  if (elementType->CheckValue(path.ok() ? path.get() : nullptr, &item) == 0) return E_FAIL;
  const INT index = Named()->FindName(value, name);
  if (index < 0) {
    // Which right is needed depends on the lookup: Add for a new name, Replace for one that
    // exists.
    if (!Allows(ArrayAccess::Add)) return E_FAIL;
    const INT at = value->values.GetSize();
    if (FAILED(value->values.SetAtGrow(at, element, value->values.HoldsTexts()))) return E_OUTOFMEMORY;
    // The value goes in first and is cut off again if its name cannot be stored, so the two lists
    // keep the same length.
    if (FAILED(value->names->SetAtGrow(at, reinterpret_cast<OvValue>(name), true))) {
      static_cast<void>(value->values.SetSize(at));  // shrinking back cannot fail
      return E_OUTOFMEMORY;
    }
    arrayType_->InvalidateTexts(value);
    return S_OK;
  }
  if (!Allows(ArrayAccess::Replace)) return E_FAIL;
  // ReplaceElement takes care of the uniqueness check, the notification and the old element.
  return ReplaceElement(index, element);
}

HRESULT FNamedCollectionInst::RemoveByName(const char* name) {
  ArrayValue* value = Value();
  if (!value || !Allows(ArrayAccess::Remove) || !Writable()) return E_FAIL;
  const INT index = Named()->FindName(value, name);
  // A name not found ends the call before anything has changed.
  if (index < 0) return E_FAIL;
  // The index was found, and the names are as many as the values.
  static_cast<void>(value->values.RemoveAt(index, 1));
  static_cast<void>(value->names->RemoveAt(index, 1));
  arrayType_->InvalidateTexts(value);
  return S_OK;
}

HRESULT FNamedCollectionInst::EnumNames(IFEnumNames** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  ArrayValue* value = Value();
  auto names = std::make_shared<std::vector<std::string>>();
  // The names are copied out, so later changes do not reach the enumerator. Without a name list it
  // is made empty and the call succeeds.
  if (value && value->names)
    for (INT i = 0; i < value->names->GetSize(); ++i) {
      const auto* text = static_cast<const char*>(value->names->ElementData(i));
      // A name that fills its slot has no closing zero, so the length is bounded by the slot size.
      names->emplace_back(text, strnlen(text, value->names->GetElementSize()));
    }
  auto* made = new (std::nothrow) NameEnum(std::move(names), GiveName, nullptr, nullptr);
  if (!made) return E_OUTOFMEMORY;
  made->AddRef();
  *out = made;
  return S_OK;
}

}  // namespace qm::objdb::engine
