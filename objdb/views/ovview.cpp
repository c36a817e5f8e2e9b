// The view services on Qt and the window handles that cross to the engine.
#include "objdb/views/ovview.h"

#include "objdb/views/array_editor.h"
#include "objdb/views/in_place_editor.h"
#include "objdb/views/script_editor.h"
#include "objdb/views/type_dialogs.h"
#include "objdb/views/value_editors.h"

#include <QWidget>

namespace qm::objdb::views {

namespace {

// Connects the engine's view calls to the Qt dialogs: once InstallViewServices has registered the
// one QtViewServices object, each editing call is passed to the matching function of this library,
// with window handles, rectangles and results converted where the two sides differ. kNotBuilt goes
// through DWORD first because E_NOTIMPL is negative as a signed HRESULT; widened directly on 64
// bits it would be sign-extended, while this way it stays 0x80004001.
constexpr DWORD_PTR kNotBuilt = static_cast<DWORD_PTR>(static_cast<DWORD>(E_NOTIMPL));

}  // namespace

// The handle is the widget's own address, so it holds no reference and goes stale when the widget
// is deleted; a null widget gives handle 0.
OvWindow HandleOf(QWidget* window) {
  return reinterpret_cast<OvWindow>(window);
}

QWidget* WindowOf(OvWindow handle) {
  return reinterpret_cast<QWidget*>(handle);
}

// The static object is built at the first call and lives until the program ends, so the pointer
// given to the engine outlasts this call.
engine::ViewServices* InstallViewServices() {
  static QtViewServices services;
  return engine::SetViewServices(&services);
}

OvWindow QtViewServices::ovCreateTypeBrowser(IUnknown*, OvWindow, const OvRect*, DWORD_PTR, DWORD_PTR) {
  return 0;
}

DWORD_PTR QtViewServices::ovCreateTypePropertySheet(IFType*, OvWindow, DWORD_PTR, DWORD mode, DWORD_PTR, const char*) {
  if (mode != engine::kSheetModeEdit && mode != engine::kSheetModeEditType) return 0;
  return kNotBuilt;
}

DWORD_PTR QtViewServices::ovCreateInstancePropertySheet(OvStack*, OvStackItem*, OvWindow, DWORD_PTR, DWORD mode,
                                                        DWORD_PTR, const char*) {
  if (mode != engine::kSheetModeEdit) return 0;
  return kNotBuilt;
}

HRESULT QtViewServices::ovEditProperty(OvStack* stack, OvStackItem* item) {
  return EditProperty(stack, item);
}

DWORD_PTR QtViewServices::ovEditAnyType(IFPropertyDesc* property, OvStack* stack, DWORD mode, IFTypeDescRecord** out) {
  return EditAnyType(property, stack, mode, out);
}

DWORD_PTR QtViewServices::ovEditArrayProperty(IFPropertyDesc* arrayProperty, IFPropertyDesc* elementDesc,
                                              OvStack* stack, LONG elementIndex, DWORD valueNo) {
  return EditArrayProperty(arrayProperty, elementDesc, stack, elementIndex, valueNo);
}

DWORD_PTR QtViewServices::ovEditString(OvStack* stack, OvStackItem* item) {
  return EditString(stack, item);
}

HRESULT QtViewServices::ovEditDateProperty(OvStack* stack, OvStackItem* item) {
  return EditDateProperty(stack, item);
}

HRESULT QtViewServices::ovEditCurrencyProperty(OvStack* stack, OvStackItem* item) {
  return EditCurrencyProperty(stack, item);
}

DWORD_PTR QtViewServices::ovEditResourceId(OvStack*, OvStackItem*) {
  return kNotBuilt;
}

HRESULT QtViewServices::ovInPlaceEditValue(OvStack* stack, OvStackItem* item, OvWindow parent, DWORD_PTR cellRect,
                                           DWORD, DWORD_PTR controlId, DWORD_PTR*) {
  // The cell rectangle crosses the interface as an integer that holds the address of an OvRect.
  return InPlaceEditValue(stack, item, parent, reinterpret_cast<const OvRect*>(cellRect), controlId);
}

DWORD_PTR QtViewServices::ovEditScript(OvStack* stack, OvStackItem* item, char** body,
                                       IFTypeDescRecord* currentReturnType, IFTypeDescRecord** chosenReturnType,
                                       DWORD* kind, char** declaration) {
  // Only exactly S_OK confirms; S_FALSE, although a success code, counts as cancelled like any
  // failure.
  return EditScript(stack, item, body, currentReturnType, chosenReturnType, kind, declaration) == S_OK
             ? engine::kScriptConfirmed
             : engine::kScriptCancelled;
}

}  // namespace qm::objdb::views
