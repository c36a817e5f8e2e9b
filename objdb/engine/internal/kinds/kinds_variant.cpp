// The Variant type (see kinds_more.h): one automation VARIANT in memory, never kept in binary files;
// its text is the variant's text.
#include "objdb/engine/internal/kinds/kinds_more.h"

#include "objdb/engine/internal/kinds/kinds_helpers.h"
#include "objdb/engine/internal/types/advise_holder.h"
#include "objdb/engine/internal/types/derived_types.h"
#include "objdb/engine/internal/values/instance_palette.h"
#include "objdb/engine/view_services.h"
#include "objdb/flags.h"
#include "objdb/ids.h"
#include "platform/com/core/task_mem.h"
#include "platform/com/variant/variant.h"

#include <cstring>
#include <string>

namespace qm::objdb::engine {

using kinds_helpers::Clsid;
using kinds_helpers::Utf8Of;

namespace {

// Implements a kind whose value is one heap VARIANT, held by number in the instance palette of the
// item's document. Item-level calls first resolve the number to its block through VariantOf or
// ValueBlockOf; block-level calls then work on the VARIANT itself. Text goes in as a string
// variant and comes out through conversion to BSTR. Blocks come from NewValueBlock and must go
// back through FreeValueBlock, so that contents and heap cell are released together.
constexpr CLSID kClsidVariant = *com::ParseGuid("{26CD3EC2-D2E3-11D0-BEF4-00207810640D}");
static_assert(OvKindOf(kClsidVariant) == 8);

}  // namespace

// ---- Variant -------------------------------------------------------------------------------------------

HRESULT FVariantType::Init() {
  // The base Init is not called from here: the type sets up just its list of dependents and its
  // advise holder.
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
  // The edit-in-place bit in `mode` picks the in-place editor; otherwise the property editor
  // opens, and it receives neither `mode` nor `out`.
  if (mode & kEditInPlace) return GetViewServices().ovInPlaceEditValue(stack, item, parent, a, mode, b, out);
  return GetViewServices().ovEditProperty(stack, item);
}

VARIANT* FVariantType::VariantOf(OvStack* stack, OvStackItem* item) {
  // Data 0 means the item has no value. The callers turn the null result into E_FAIL.
  if (!item || !item->data) return nullptr;
  // The document id must be set first, because the value number is looked up in that document's
  // palette.
  if (stack) ovobj::ovSetItemDocId(stack, item);
  return reinterpret_cast<VARIANT*>(ValueBlockOf(item->docId, item->data));
}

HRESULT FVariantType::StringToValue(OvStack* stack, OvStackItem* item, const char* text, BOOL newBlock, DWORD flag) {
  if (!item || !text) return E_INVALIDARG;
  if (stack) ovobj::ovSetItemDocId(stack, item);
  // With `newBlock` the item gets a fresh value before the text is written; without it the
  // existing block is overwritten, and an item that has none answers E_FAIL.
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
  // Clearing releases the string, object or array the VARIANT owns; deleting alone would leak it.
  VariantClear(static_cast<VARIANT*>(block));
  delete static_cast<VARIANT*>(block);
}

HRESULT FVariantType::CopyValue(OvStack* source, OvStackItem* sourceItem, OvStack* target, OvStackItem* targetItem,
                                BOOL newBlock) {
  if (!sourceItem || !targetItem) return E_INVALIDARG;
  const VARIANT* from = VariantOf(source, sourceItem);
  if (!from) return E_FAIL;
  // The copy is made before the target is touched, so a failed VariantCopy leaves the target
  // unchanged, and copying a value onto itself does not clear the source too early.
  com::Variant copy;
  HRESULT hr = VariantCopy(copy.Get(), from);
  if (FAILED(hr)) return hr;
  if (target) ovobj::ovSetItemDocId(target, targetItem);
  VARIANT* to = nullptr;
  if (newBlock) {
    FInstancePalette* palette = InstancePaletteFor(targetItem->docId);
    // Room is checked before the block is allocated, so a full palette leaves no orphan block.
    // Without a palette this check passes as S_OK and the null `to` below answers E_FAIL, so
    // AddValue is not reached with a null palette.
    if (HRESULT room = palette ? palette->RoomForValue() : S_OK; FAILED(room)) return room;
    to = palette ? static_cast<VARIANT*>(NewValueBlock(target, targetItem)) : nullptr;
    if (!to) return E_FAIL;
    targetItem->data = palette->AddValue(reinterpret_cast<BYTE*>(to));
  } else {
    to = VariantOf(target, targetItem);
    if (!to) return E_FAIL;
    hr = VariantClear(to);
    if (FAILED(hr)) return hr;
  }
  // The contents move into the block without a second copy; the old contents were cleared above,
  // or the block is new and empty.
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
  // Strings, direct or by reference, are read as they are. Other types go through
  // VariantChangeType: a VT_I4 of 42 gives "42", while a type that cannot become a BSTR leaves the
  // text empty.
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
  // The old contents are released first, since the new string variant is moved over them. Whatever
  // type the value had, it holds a string afterwards; a null text is stored as an empty one.
  VariantClear(static_cast<VARIANT*>(block));
  com::Variant(text ? text : "").Detach(static_cast<VARIANT*>(block));
}

HRESULT FVariantType::InvokeGetImpl(OvStack* stack, OvStackItem* item, DISPID, LCID, WORD, DISPPARAMS*, VARIANT* result,
                                    EXCEPINFO*) {
  VARIANT* value = VariantOf(stack, item);
  if (!value || !result) return E_FAIL;
  // The caller gets its own copy, so clearing `result` does not affect the stored value.
  return VariantCopy(result, value);
}

HRESULT FVariantType::InvokePutImpl(OvStack* stack, OvStackItem* item, DISPID, LCID, WORD, DISPPARAMS* params, VARIANT*,
                                    EXCEPINFO*, UINT*, DWORD) {
  if (!params || params->cArgs < 1 || !params->rgvarg) return E_INVALIDARG;
  VARIANT* value = VariantOf(stack, item);
  if (!value) return E_FAIL;
  // VariantCopy clears the old contents itself. The value takes on the argument's type as it
  // comes, with no conversion.
  return VariantCopy(value, &params->rgvarg[0]);
}

}  // namespace qm::objdb::engine
