// The array kinds' element descriptor (FElementDesc, see kinds_array.h): the property that stands for
// an array's elements, their values, status and blocks, and an element's value as text. The array
// type itself is kinds_array.cpp.
#include "objdb/engine/internal/kinds/kinds_array.h"

#include "objdb/engine/internal/kinds/kinds_array_stack.h"
#include "objdb/engine/internal/persist/type_persist.h"
#include "objdb/engine/internal/persist/value_text.h"
#include "objdb/engine/internal/types/advise_holder.h"
#include "objdb/engine/internal/kinds/array_inst.h"
#include "objdb/engine/internal/values/instance_palette.h"
#include "objdb/engine/messages.h"
#include "objdb/flags.h"
#include "objdb/helpers/ovobj.h"

#include <string>
#include <utility>

namespace qm::objdb::engine {

using array_stack::FreeFor;
using array_stack::Top;

// Presents an array type's elements as a property, so that an element can be read, replaced,
// reset, saved or loaded by its index. The array's value is not kept here: RecordOf finds it
// through the owner, from the document id and value number on the stack, so the same descriptor
// serves whichever array the stack leads to. The element type comes from a record taken at
// construction and dropped by Close or the destructor; after that GetType answers null and the
// text and reset calls fail. The owner is held without a reference, so it must outlive the
// descriptor.
FElementDesc::FElementDesc(FArrayType* owner, IFTypeDescRecord* record, DWORD flags)
    : owner_(owner), typeRef_(record), flags_(flags) {
  if (typeRef_) {
    typeRef_->AddRef();
    // Marks the record as in use, on top of the plain reference. DropRecord undoes both, so the
    // two must stay paired.
    typeRef_->AdjustUseCount(1);
    if (IFType* type = typeRef_->GetType()) {
      const DWORD typeFlags = type->GetFlags();
      // Inline and PPP belong to the element type but are asked of the property, so they are
      // copied into the property's flags once, here. ReleaseValue depends on the Inline copy to
      // know whether a value is a block to free.
      if (typeFlags & OvTypeFlags::Inline) flags_ |= OvPropFlags::Inline;
      if (typeFlags & OvTypeFlags::PPP) flags_ |= OvPropFlags::PPP;
      valueSize_ = type->GetValueSize(1);
    }
  }
}

FElementDesc::~FElementDesc() {
  DropRecord();
}

void FElementDesc::DropRecord() {
  if (!typeRef_) return;
  // The member is cleared before the record is released, so a second call, such as the
  // destructor's after Close, finds null and releases nothing twice.
  IFTypeDescRecord* record = std::exchange(typeRef_, nullptr);
  record->AdjustUseCount(0);
  record->Release();
}

HRESULT FElementDesc::QueryInterface(REFIID iid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (!IsEqualIID(iid, IID_IUnknown) && !IsEqualIID(iid, IID_IFPropertyDesc)) return E_NOINTERFACE;
  *out = static_cast<IFPropertyDesc*>(this);
  AddRef();
  return S_OK;
}

ULONG FElementDesc::Release() {
  // The count is kept in a local because the member is gone once the object is deleted.
  const ULONG left = --refCount_;
  if (left == 0) delete this;
  return left;
}

HRESULT FElementDesc::Close() {
  DropRecord();
  return S_OK;
}

IFType* FElementDesc::GetType() {
  return typeRef_ ? typeRef_->GetType() : nullptr;
}

BOOL FElementDesc::IsTypeUnloaded() {
  // With no record there is no type to use, so a closed descriptor reports its type as unloaded.
  return typeRef_ ? typeRef_->IsTypeUnloaded() : 1;
}

IFType* FElementDesc::GetOwner() {
  return owner_;
}

HRESULT FElementDesc::GetClassID(CLSID* out) {
  return typeRef_ ? typeRef_->GetClassID(out) : E_FAIL;
}

HRESULT FElementDesc::GetTypeRef(OvStack*, IFTypeDescRecord** out) {
  if (!out) return E_POINTER;
  *out = typeRef_;
  if (!typeRef_) return E_FAIL;
  // The caller gets its own reference and must release it. After Close the out pointer is null and
  // the call has already failed above.
  typeRef_->AddRef();
  return S_OK;
}

HRESULT FElementDesc::GetExtent(DWORD* a, DWORD* b) {
  if (a) *a = valueSize_;
  if (b) *b = 0;
  // The size is also the return value, so a caller may pass null for both pointers and still learn
  // it.
  return static_cast<HRESULT>(valueSize_);
}

HRESULT FElementDesc::GetLocalBlockNo(DWORD* out) {
  if (!out) return E_POINTER;
  *out = localBlockNo_;
  return S_OK;
}

HRESULT FElementDesc::SetLocalBlockNo(DWORD blockNo) {
  localBlockNo_ = blockNo;
  return S_OK;
}

// Finds the array the stack stands on. The root's document and value number are the starting
// point, and a top item, if there is one, replaces both. The two out parameters are optional and
// are filled even when the owner then finds no value; they stay untouched when the owner or the
// stack is null.
ArrayValue* FElementDesc::RecordOf(OvStack* stack, DWORD* docId, OvValue* number) {
  if (!owner_ || !stack) return nullptr;
  DWORD doc = stack->rootDocId;
  OvValue value = stack->rootValue;
  if (OvStackItem* top = Top(stack)) {
    doc = top->docId;
    value = top->data;
  }
  if (docId) *docId = doc;
  if (number) *number = value;
  return owner_->ValueOf(doc, value);
}

HRESULT FElementDesc::GetValue(OvStack* stack, OvValue* out, INT element, DWORD) {
  if (!out) return E_POINTER;
  *out = 0;
  ArrayValue* value = RecordOf(stack);
  const bool resolve = stack && stack->reserved2;
  // An array with elements is read in either mode. With reserved2 set, an empty or missing array
  // falls through to the element type's default value; without it, the same array is an error. So
  // element 0 of an empty array gives the default in the first case and E_FAIL in the second.
  if ((value && value->values.GetSize()) || !resolve) {
    if (!value || !(value->values.GetFlags() & ArrayAccess::Read)) return E_FAIL;
    if (element < 0 || element >= value->values.GetSize()) return E_FAIL;
    *out = value->values.GetAt(stack, element);
    // A by-value element is handed out as a copy: no copy is a failure.
    if (!*out && value->values.IsByValue()) return E_OUTOFMEMORY;
    // The owner is told that an element has left the array, which matters because the caller may
    // now hold what the array itself points to.
    owner_->ElementsHandedOut(value);
    return S_OK;
  }
  IFType* type = GetType();
  return type ? type->GetDefaultValue(out) : E_FAIL;
}

HRESULT FElementDesc::SetValue(OvStack* stack, OvValue value, INT element, DWORD, BOOL) {
  // A locked property answers S_FALSE, which passes a FAILED test: callers that must know whether
  // the element changed have to compare with S_OK.
  if (flags_ & OvPropFlags::Locked) return S_FALSE;
  DWORD docId = 0;
  OvValue number = 0;
  ArrayValue* record = RecordOf(stack, &docId, &number);
  if (!record || element < 0 || element >= record->values.GetSize()) return E_FAIL;
  if (!(record->values.GetFlags() & ArrayAccess::Replace)) return E_FAIL;
  // Uniqueness is checked before anything changes, and the index goes along so that the check can
  // tell the element being replaced from the others.
  if (owner_->IsUnique() && FAILED(owner_->CheckUniqueElement(stack, record, docId, value, element))) return E_FAIL;
  const bool byValue = record->values.IsByValue();
  // The old value is fetched before SetAt overwrites it, since the notification and the clean-up
  // below both need it. For a by-value array this is a copy that has to be freed here.
  const OvValue old = record->values.GetAt(stack, element);
  if (const HRESULT hr = record->values.SetAt(element, value, record->values.HoldsTexts()); FAILED(hr)) return hr;
  // Texts made from the former elements no longer match, so they are dropped before anyone is
  // notified and might ask for them.
  owner_->InvalidateTexts(record);
  if (FInstancePalette* palette = owner_->InstancePaletteFor(docId, false))
    if (FAdviseHolder* holder = palette->AdviseHolder()) {
      // The receivers get the type, the value number, the old and new values and the index by
      // position, so the order of the slots is fixed. The notification comes before the old value
      // is freed, while it can still be looked at.
      DWORD_PTR info[8] = {0,      reinterpret_cast<DWORD_PTR>(static_cast<IFType*>(owner_)),
                           number, 0,
                           0,      old,
                           value,  static_cast<DWORD_PTR>(element)};
      holder->Notify(kNotifyElementReplaced, 1, number, info, 32);
    }
  if (byValue) {
    FreeFor(stack, reinterpret_cast<void*>(old));
  } else if (old && old != value && !record->values.HoldsTexts()) {
    owner_->FreeElement(stack, old, docId);
  }
  return S_OK;
}

// Gives back what GetValue handed out. An inline value that is not a pointer is a block from the
// stack's allocator and is freed; other values are left alone.
HRESULT FElementDesc::ReleaseValue(OvStack* stack, OvValue value) {
  if ((flags_ & OvPropFlags::Inline) && !(flags_ & OvPropFlags::Pointer))
    FreeFor(stack, reinterpret_cast<void*>(value));
  return S_OK;
}

HRESULT FElementDesc::ResetValue(OvStack* stack, INT element, DWORD) {
  if (flags_ & OvPropFlags::Locked) return S_FALSE;
  IFType* type = GetType();
  if (!type) return E_FAIL;
  DWORD docId = 0;
  ArrayValue* record = RecordOf(stack, &docId);
  if (!record || element < 0 || element >= record->values.GetSize()) return E_FAIL;
  if (!(record->values.GetFlags() & ArrayAccess::Replace)) return E_FAIL;
  // The item carries the document id of the array, so that the new default value is made in the
  // same document.
  OvStackItem made{this, 0, -1, 0, docId};
  if (FAILED(type->NewValue(stack, &made))) return E_FAIL;
  const HRESULT hr = SetValue(stack, made.data, element, 0, FALSE);
  // A by-value array keeps a copy, so the block made here is freed whether or not the store
  // worked. Otherwise a successful store passes the new value to the array, and it is freed only
  // when the store failed.
  if (record->values.IsByValue() || FAILED(hr)) {
    if (record->values.IsByValue())
      FreeFor(stack, reinterpret_cast<void*>(made.data));
    else
      type->FreeValue(stack, &made);
  }
  return hr;
}

HRESULT FElementDesc::GetValueStatus(OvStack* stack, DWORD* flags, INT, DWORD) {
  if (!flags) return E_POINTER;
  ArrayValue* record = RecordOf(stack);
  if (!record) return E_FAIL;
  *flags = record->values.GetFlags();
  return S_OK;
}

HRESULT FElementDesc::SetValueStatus(OvStack* stack, DWORD flags, INT, DWORD) {
  ArrayValue* record = RecordOf(stack);
  if (!record) return E_FAIL;
  // Callers can change only the low 16 bits; the high half is kept. For example, 0x00030005 with a
  // request of 0x00070012 becomes 0x00030012.
  record->values.SetFlags((record->values.GetFlags() & 0xFFFF0000) | (flags & 0xFFFF));
  return S_OK;
}

// Tells the array's watchers first, then the property one level up. The steps up the path are best
// effort: when there is no property above or the stack cannot be copied, the answer is still S_OK,
// as the store itself is already done.
HRESULT FElementDesc::AfterStore(OvStack* stack, OvValue value) {
  DWORD docId = 0;
  OvValue number = 0;
  RecordOf(stack, &docId, &number);
  if (FInstancePalette* palette = owner_ ? owner_->InstancePaletteFor(docId, false) : nullptr)
    if (FAdviseHolder* holder = palette->AdviseHolder()) {
      OvValue payload = value;
      holder->Notify(kNotifyValueReset, 1, number, &payload, 4);
    }
  OvStackItem* top = Top(stack);
  if (!top || !top->object) return S_OK;
  // The change is announced up the path.
  OvStack below{};
  if (FAILED(ovobj::ovCopyStack(stack, &below))) return S_OK;
  // The property above expects a stack that ends at its own holder, so the top item is taken off a
  // copy and the caller's stack stays as it was.
  ovobj::ovPopStack(&below, FALSE);
  top->object->AfterStore(&below, top->data);
  ovobj::ovClearStack(&below);
  return S_OK;
}

HRESULT FElementDesc::InitElementBlock(OvStack* stack) {
  IFType* type = GetType();
  if (!type) return 1;
  OvStackItem item{this, 0, -1, 0, 0};
  if (stack) ovobj::ovSetItemDocId(stack, &item);
  // The block number is kept only when the type made one; zero means there is none, and
  // FreeElementBlock then does nothing.
  if (SUCCEEDED(type->NewParamValue(stack, &item)) && item.valueNo) localBlockNo_ = item.valueNo;
  return 1;
}

HRESULT FElementDesc::FreeElementBlock(OvStack* stack) {
  if (!localBlockNo_) return 1;
  if (IFType* type = GetType()) {
    OvStackItem item{this, 0, -1, localBlockNo_, 0};
    type->FreeParamValue(stack, &item);
  }
  // Cleared even if the type is gone, so that a second call does not free the same block number
  // again.
  localBlockNo_ = 0;
  return 1;
}

namespace {

void ReportElementText(const char* message) {
  const char* texts[] = {"FPropertyDesc :: LoadPropValueAsText failed", message};
  ovobj::ovReportErrorToEventLog(2, 2, texts);
}

HRESULT WriteText(IStream* stream, const std::string& text) {
  return ovobj::ovWriteLine(stream, text.c_str());
}

FORMATETC TextFormatEtc() {
  return FORMATETC{CF_TEXT, nullptr, DVASPECT_CONTENT, -1, TYMED_ISTREAM};
}

}  // namespace

HRESULT FElementDesc::SaveElementValueAsText(OvStack* stack, IStream* stream, OvValue value, INT index) {
  IFType* type = GetType();
  if (!stream || !type) return E_INVALIDARG;
  // Indexes are written from one: element 0 becomes "[1]".
  const std::string head = "[" + std::to_string(index + 1) + "]";
  OvStackItem item{this, value, index, 0, 0};
  if (stack) ovobj::ovSetItemDocId(stack, &item);
  if (flags_ & OvPropFlags::Pointer) {
    std::string text = value ? reinterpret_cast<const char*>(value) : "";
    // A null pointer and an empty text are both written as NULL, so they cannot be told apart when
    // read back.
    if (text.empty()) text = "NULL";
    return WriteText(stream, head + " = " + text + "\n");
  }
  if (type->GetFlags() & OvTypeFlags::Object) {
    com::ComPtr<IDataObject> face;
    HRESULT hr = type->GetInstanceObject(stack, &item, IID_IDataObject, reinterpret_cast<void**>(face.GetAddressOf()));
    if (FAILED(hr) || !face) return FAILED(hr) ? hr : E_FAIL;
    // An object element spans several lines: a Begin line, whatever the object writes to the same
    // stream, and an End line. The loader checks for both words, so they must stay as they are.
    hr = WriteText(stream, "Begin " + head + "\n");
    FORMATETC format = TextFormatEtc();
    STGMEDIUM medium{};
    medium.tymed = TYMED_ISTREAM;
    medium.pstm = stream;
    if (SUCCEEDED(hr)) hr = face->GetDataHere(&format, &medium);
    if (SUCCEEDED(hr)) hr = WriteText(stream, "End " + head + "\n");
    return hr;
  }
  // A value element is its line of text, in the form that reads back (a resource id as its number).
  std::string text;
  HRESULT hr = type->ValueToString(stack, &item, &text, ValueTextFlag(type));
  if (FAILED(hr)) return hr;
  // The loader takes one line for a value element. A text with a line break would leave its
  // remainder to be read as the next element, so it is refused before anything is written.
  if (text.find_first_of("\r\n") != std::string::npos) {
    ReportMessage(owner_, "An element of array type %s holds a line break and cannot be one line of text\n",
                  owner_->GetTypeName());
    return E_FAIL;
  }
  return WriteText(stream, head + " = " + text + "\n");
}

HRESULT FElementDesc::LoadElementValueAsText(OvStack* stack, IStream* stream, OvValue* value, INT index) {
  IFType* type = GetType();
  if (!stream || !type || !value) return E_INVALIDARG;
  const std::string line = NextTextLine(stream);
  OvStackItem item{this, *value, index, 0, 0};
  if (stack) ovobj::ovSetItemDocId(stack, &item);
  if (type->GetFlags() & OvTypeFlags::Object) {
    if (line.compare(0, 5, "Begin") != 0) {
      ReportElementText("strncmp(buf, \"Begin\", 5) failed\n");
      return E_FAIL;
    }
    com::ComPtr<IDataObject> face;
    HRESULT hr = type->GetInstanceObject(stack, &item, IID_IDataObject, reinterpret_cast<void**>(face.GetAddressOf()));
    if (FAILED(hr) || !face) return FAILED(hr) ? hr : E_FAIL;
    FORMATETC format = TextFormatEtc();
    STGMEDIUM medium{};
    medium.tymed = TYMED_ISTREAM;
    medium.pstm = stream;
    // The object reads its own lines from the shared stream and must stop right before the End
    // line, which is read next.
    hr = face->SetData(&format, &medium, FALSE);
    if (FAILED(hr)) return hr;
    const std::string end = NextTextLine(stream);
    if (end.compare(0, 3, "End") != 0) {
      ReportElementText("strncmp(buf, \"End\", 3) failed\n");
      return E_FAIL;
    }
    return S_OK;
  }
  const std::size_t equals = line.find(" = ");
  // The bracketed index is not compared with the index asked for; elements are taken in the order
  // of the stream. The first " = " divides the line, so a value may itself contain one: "[2] = a =
  // b" gives "a = b".
  if (equals == std::string::npos || line.empty() || line[0] == ' ') {
    ReportElementText("sscanf of buf couldn't find a value\n");
    return E_FAIL;
  }
  const std::string text = line.substr(equals + 3);
  if (flags_ & OvPropFlags::Pointer) {
    if (text == "NULL") *value = 0;
    return S_OK;
  }
  if (FAILED(type->StringToValue(stack, &item, text.c_str(), FALSE, ValueTextFlag(type)))) {
    ReportElementText("StringToValue failed\n");
    return E_FAIL;
  }
  *value = item.data;
  return S_OK;
}
}  // namespace qm::objdb::engine
