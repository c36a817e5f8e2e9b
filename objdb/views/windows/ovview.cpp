// The view services on Qt and the window handles that cross to the engine.
#include "objdb/views/windows/ovview.h"

#include "objdb/views/windows/array_editor.h"
#include "objdb/views/windows/browser_frame.h"
#include "objdb/views/windows/edit_sheets.h"
#include "objdb/views/windows/engine_dialog_window.h"
#include "objdb/views/windows/in_place_editor.h"
#include "objdb/views/windows/resource_dialogs.h"
#include "objdb/views/windows/script_editor.h"
#include "objdb/views/windows/type_dialogs.h"
#include "objdb/views/windows/value_editors.h"

#include <QWidget>

namespace qm::objdb::views {

// Connects the engine's view services to the windows of this library. Once InstallViewServices has
// registered the one QtViewServices object, each engine call arrives at a method here, which hands
// it to the function that opens the window and returns its answer in the type the engine expects.
// The methods keep no state. A window handle is the QWidget pointer itself in another type, so it
// holds no reference and is valid only as long as the widget lives.
OvWindow HandleOf(QWidget* window) {
  return reinterpret_cast<OvWindow>(window);
}

QWidget* WindowOf(OvWindow handle) {
  return reinterpret_cast<QWidget*>(handle);
}

// The object is a function static: made on the first call and kept until the program ends, so the
// engine's pointer to it stays valid. A repeated call registers the same object again.
engine::ViewServices* InstallViewServices() {
  static QtViewServices services;
  return engine::SetViewServices(&services);
}

int QtViewServices::RunModalDialog(engine::EngineDialog& dialog, OvWindow parent) {
  return RunEngineDialog(dialog, WindowOf(parent));
}

// The last two words are passed on unread, whereas the sheet calls below drop their unnamed
// parameters.
OvWindow QtViewServices::ovCreateTypeBrowser(IUnknown* object, OvWindow parent, const OvRect* rect, DWORD_PTR a,
                                             DWORD_PTR b) {
  return views::ovCreateMasterBrowser(object, parent, rect, a, b);
}

DWORD_PTR QtViewServices::ovCreateTypePropertySheet(IFType* type, OvWindow parent, DWORD_PTR, DWORD mode, DWORD_PTR,
                                                    const char*) {
  // The sheet's title is the type's path, not the caption the engine passes.
  return CreateTypePropertySheet(type, parent, mode);
}

DWORD_PTR QtViewServices::ovCreateInstancePropertySheet(OvStack* stack, OvStackItem* item, OvWindow parent, DWORD_PTR,
                                                        DWORD mode, DWORD_PTR, const char* title) {
  // Unlike the type sheet, this one does receive the caller's title.
  return CreateInstancePropertySheet(stack, item, parent, mode, title);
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

DWORD_PTR QtViewServices::ovEditResourceId(OvStack* stack, OvStackItem* item) {
  // The cast fits the answer to the engine's word; a negative value would come out as a large
  // positive one.
  return static_cast<DWORD_PTR>(EditResourceId(stack, item));
}

// cellRect is an address carried as an integer: it must be that of an OvRect, and 0 becomes a null
// pointer. The unnamed flags and last word are not used.
HRESULT QtViewServices::ovInPlaceEditValue(OvStack* stack, OvStackItem* item, OvWindow parent, DWORD_PTR cellRect,
                                           DWORD, DWORD_PTR controlId, DWORD_PTR*) {
  return InPlaceEditValue(stack, item, parent, reinterpret_cast<const OvRect*>(cellRect), controlId);
}

// Only S_OK counts as confirmed. Failures and other success codes, such as S_FALSE, are all
// reported as cancelled, so the engine cannot tell an error from the user's Cancel.
DWORD_PTR QtViewServices::ovEditScript(OvStack* stack, OvStackItem* item, char** body,
                                       IFTypeDescRecord* currentReturnType, IFTypeDescRecord** chosenReturnType,
                                       DWORD* kind, char** declaration) {
  return EditScript(stack, item, body, currentReturnType, chosenReturnType, kind, declaration) == S_OK
             ? engine::kScriptConfirmed
             : engine::kScriptCancelled;
}

}  // namespace qm::objdb::views
