// The model of editing one value inside a list cell.
#include "objdb/views/models/in_place_editor_model.h"

#include "objdb/helpers/ovobj.h"
#include "platform/com/core/unknown.h"
#include "platform/com/variant/variant.h"
#include "platform/ui/ui_services.h"

namespace qm::objdb::views {

engine::OvRect InPlaceComboRect(const engine::OvRect& cell) {
  engine::OvRect tall = cell;
  // The height is measured from the cell's top: a cell from 40 to 56 is 16 high, so the list
  // reaches down to 200.
  tall.bottom = cell.top + kInPlaceComboRows * (cell.bottom - cell.top);
  return tall;
}

InPlaceEditModel::InPlaceEditModel(OvStack* path, OvStackItem* item) {
  // copied_ records whether path_ holds a copy. Without one, the engine calls below get a null
  // path and the destructor leaves path_ alone.
  copied_ = path && SUCCEEDED(ovobj::ovCopyStack(path, &path_));
  if (item) item_ = *item;
  // The control outlives the caller's call: it keeps its own reference on the property.
  if (item_.object) item_.object->AddRef();
}

InPlaceEditModel::~InPlaceEditModel() {
  if (copied_) ovobj::ovClearStack(&path_);
  if (item_.object) item_.object->Release();
}

// Resolves the type through the path, whereas IsBoolean and BooleanIndex ask the property itself.
// The type is returned without a reference of its own.
IFType* InPlaceEditModel::ValueType() {
  if (!item_.object) return nullptr;
  com::ComPtr<IFTypeDescRecord> record;
  if (FAILED(item_.object->GetTypeRef(copied_ ? &path_ : nullptr, &record)) || !record) return nullptr;
  return record->GetType();
}

bool InPlaceEditModel::IsBoolean() const {
  IFType* type = item_.object ? item_.object->GetType() : nullptr;
  VARTYPE vt = VT_EMPTY;
  return type && SUCCEEDED(type->GetVarType(&vt)) && vt == VT_BOOL;
}

std::string InPlaceEditModel::Text() {
  std::string text;
  if (IFType* type = ValueType(); type && FAILED(type->ValueToString(copied_ ? &path_ : nullptr, &item_, &text, 0)))
    text.clear();
  return text;
}

// Asks the engine for an automation value first and judges the text only if no VT_BOOL comes back.
// Without a type the answer is 1, "False".
int InPlaceEditModel::BooleanIndex() {
  IFType* type = item_.object ? item_.object->GetType() : nullptr;
  if (!type) return 1;
  // The value as the engine gives it to automation.
  VARIANT value;
  VariantInit(&value);
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  bool isTrue = false;
  if (SUCCEEDED(type->InvokeGet(copied_ ? &path_ : nullptr, &item_, 0, 0, DISPATCH_PROPERTYGET, &none, &value, nullptr,
                                nullptr)) &&
      value.vt == VT_BOOL) {
    isTrue = value.boolVal != VARIANT_FALSE;
  } else {
    const std::string text = Text();
    // In the text, anything but an empty string, "0", "False" or "false" counts as true, so "5"
    // selects entry 0.
    isTrue = !text.empty() && text != "0" && text != "False" && text != "false";
  }
  VariantClear(&value);
  return isTrue ? 0 : 1;
}

HRESULT InPlaceEditModel::Commit(const std::string& text) {
  if (ended_) return S_FALSE;
  // Set before any engine call, so a second Commit arriving while this one runs gets S_FALSE. A
  // commit that then finds no type has used up the single attempt too.
  ended_ = true;
  IFType* type = ValueType();
  if (!type) return S_FALSE;
  ++commits_;
  OvStack* path = copied_ ? &path_ : nullptr;
  // The conversion works on a copy, so item_ keeps the old value if the text is refused.
  OvStackItem made = item_;
  HRESULT hr = type->StringToValue(path, &made, text.c_str(), TRUE, 0);
  // Only S_OK leads to a store. Another success code, such as S_FALSE, is turned into E_FAIL so
  // that the user hears the beep and the caller sees a failure.
  if (hr == S_OK)
    hr = item_.object->SetValue(path, made.data, item_.element, item_.valueNo, FALSE);
  else if (SUCCEEDED(hr))
    hr = E_FAIL;
  if (FAILED(hr)) ui::GetUiServices().Beep();
  return hr;
}

}  // namespace qm::objdb::views
