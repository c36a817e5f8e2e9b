// The installed view services and the headless stand-in that answers every dialog as cancelled
// unless a script plays the user.
#include "objdb/engine/view_services.h"

#include "objdb/engine/engine_dialogs.h"

#include "objdb/helpers/ovobj.h"
#include "platform/com/core/task_mem.h"

#include <cstring>
#include <utility>

namespace qm::objdb::engine {

namespace {

// Passes requests for dialogs, editors and property sheets to the installed service object, or
// answers them without a window when none is installed. GetViewServices picks the object at the
// time of the call, and SetViewServices swaps the pointer below, which is borrowed and not deleted
// here. In the headless object a view request becomes a ViewCall that goes through Play, where it
// is logged and a script may fill in the answer; the calling method then applies what was
// confirmed. Modal dialogs take a separate way, with their own log and script. Scripts and logs
// sit in one static object, so they outlast a single caller.
ViewServices* gInstalled = nullptr;

// A copy of `text` in task-allocator memory, as the engine passes script texts.
char* TaskCopy(const std::string& text) {
  // One byte more than the length holds the closing zero: "abc" takes 4 bytes. A failed allocation
  // is passed on as null.
  auto* copy = static_cast<char*>(CoTaskMemAlloc(text.size() + 1));
  if (copy) std::memcpy(copy, text.c_str(), text.size() + 1);
  return copy;
}

// A call of `service` on the value that the stack and item reach.
ViewCall CallOn(ViewService service, OvStack* stack, OvStackItem* item) {
  ViewCall call;
  call.service = service;
  call.stack = stack;
  call.item = item;
  return call;
}

IFType* ItemType(OvStackItem* item) {
  // A null result means there is no item or no object behind it, so callers test it before they
  // convert the value.
  return item && item->object ? item->object->GetType() : nullptr;
}

}  // namespace

HeadlessViewServices& GetHeadlessViewServices() {
  // Built at the first call and kept to the end of the process, so a script set through this
  // reference is the one a later request finds.
  static HeadlessViewServices services;
  return services;
}

ViewServices& GetViewServices() {
  // Chosen anew at each call: a swap shows at the next call, while a reference fetched earlier
  // still names the earlier object.
  return gInstalled ? *gInstalled : GetHeadlessViewServices();
}

ViewServices* SetViewServices(ViewServices* services) {
  // The previous pointer comes back so that a caller can restore it later. Installing null brings
  // the headless object back.
  return std::exchange(gInstalled, services);
}

int ViewServices::RunModalDialog(EngineDialog& dialog, OvWindow) {
  // The dialog is opened so that its setup runs, but the answer is cancel whatever Open did.
  dialog.Open();
  return kIdCancel;
}

int HeadlessViewServices::RunModalDialog(EngineDialog& dialog, OvWindow) {
  // Logged before Open and before the script, so a dialog that the script opens in turn comes
  // later in the list.
  dialogs_.push_back(dialog.TemplateId());
  dialog.Open();
  // The script runs from a copy, because it may replace dialogScript_ while it is running.
  if (DialogScript script = dialogScript_) script(dialog);
  // A result counts only once the dialog has ended. A script that leaves it open, or no script,
  // reads as cancel.
  return dialog.Ended() ? dialog.Result() : kIdCancel;
}

void HeadlessViewServices::SetScript(ViewService service, Script script) {
  // The enum value is the index, so a new service needs a slot in scripts_ as well. An empty
  // script takes the earlier one away.
  scripts_[static_cast<std::size_t>(service)] = std::move(script);
}

void HeadlessViewServices::ClearScripts() {
  // The logs and the dialog script are left as they are.
  for (auto& script : scripts_) script = nullptr;
}

ViewCall HeadlessViewServices::Play(ViewCall call) {
  // The index is kept, not a reference: a script may cause another view call, and that push can
  // move the vector's storage. With the outer call at 0 and a nested one at 1, the outer answer
  // still lands in slot 0.
  const std::size_t index = calls_.size();
  // Logged before the script plays, so the log follows the order in which calls began. The slot is
  // overwritten with the answered call afterwards.
  calls_.push_back(call);
  // A copy of the script: playing it may replace it.
  if (Script script = scripts_[static_cast<std::size_t>(call.service)]) script(call);
  calls_[index] = call;
  return call;
}

OvWindow HeadlessViewServices::ovCreateTypeBrowser(IUnknown* object, OvWindow parent, const OvRect*, DWORD_PTR,
                                                   DWORD_PTR) {
  // Without an object no call is logged and no script runs.
  if (!object) return 0;
  ViewCall call;
  call.service = ViewService::CreateTypeBrowser;
  call.object = object;
  call.parent = parent;
  return Play(std::move(call)).window;
}

DWORD_PTR HeadlessViewServices::ovCreateTypePropertySheet(IFType* type, OvWindow parent, DWORD_PTR, DWORD mode,
                                                          DWORD_PTR, const char* title) {
  // Other modes are turned away before the call is logged, so a log entry means the mode was
  // accepted.
  if (mode != kSheetModeEdit && mode != kSheetModeEditType) return 0;
  ViewCall call;
  call.service = ViewService::CreateTypePropertySheet;
  call.object = type;
  call.parent = parent;
  call.mode = mode;
  call.title = title ? title : "";
  Play(std::move(call));
  return 0;
}

DWORD_PTR HeadlessViewServices::ovCreateInstancePropertySheet(OvStack* stack, OvStackItem* item, OvWindow parent,
                                                              DWORD_PTR, DWORD mode, DWORD_PTR, const char* title) {
  // Narrower than the type sheet above, which takes kSheetModeEditType as well.
  if (mode != kSheetModeEdit) return 0;
  ViewCall call = CallOn(ViewService::CreateInstancePropertySheet, stack, item);
  call.parent = parent;
  call.mode = mode;
  call.title = title ? title : "";
  Play(std::move(call));
  return 0;
}

HRESULT HeadlessViewServices::ovEditProperty(OvStack* stack, OvStackItem* item) {
  ViewCall call = CallOn(ViewService::EditProperty, stack, item);
  // The value editor changes the value itself: a script that confirms makes its changes.
  return Play(std::move(call)).result;
}

DWORD_PTR HeadlessViewServices::ovEditAnyType(IFPropertyDesc* property, OvStack* stack, DWORD mode,
                                              IFTypeDescRecord** out) {
  ViewCall call;
  call.service = ViewService::EditAnyType;
  call.property = property;
  call.stack = stack;
  call.mode = mode;
  const ViewCall answer = Play(std::move(call));
  // An unconfirmed answer counts as no choice, even if the script filled in a type.
  IFTypeDescRecord* chosen = answer.confirmed ? answer.chosenType : nullptr;
  // In this mode the choice is written straight into the property and `out` is left alone. In the
  // other modes it goes back through `out`, with null for a cancelled choice.
  if (mode == kChooseTypeSetValue) {
    if (chosen && property) {
      OvStackItem* top = stack ? stack->top : nullptr;
      const HRESULT hr = property->SetValue(stack, reinterpret_cast<OvValue>(chosen), top ? top->element : -1,
                                            top ? top->valueNo : 0, FALSE);
      // The chooser says so and stays open; the stand-in's user then cancels.
      if (FAILED(hr)) messages_.push_back(std::string(kUnableToSetTypeCaption) + ": " + kUnableToSetTypeText);
    }
  } else if (out) {
    // This reference belongs to the caller, who releases it.
    if (chosen) chosen->AddRef();
    *out = chosen;
  }
  return 0;
}

DWORD_PTR HeadlessViewServices::ovEditArrayProperty(IFPropertyDesc* arrayProperty, IFPropertyDesc*, OvStack* stack,
                                                    LONG, DWORD) {
  ViewCall call;
  call.service = ViewService::EditArrayProperty;
  call.property = arrayProperty;
  call.stack = stack;
  Play(std::move(call));
  return 0;
}

DWORD_PTR HeadlessViewServices::ovEditString(OvStack* stack, OvStackItem* item) {
  ViewCall call = CallOn(ViewService::EditString, stack, item);
  IFType* type = ItemType(item);
  // The script sees the present text. As the answer starts out as a copy of the call, a script
  // that confirms without touching the text writes the same text back.
  if (type) (void)type->ValueToString(stack, item, &call.text, 0);
  const ViewCall answer = Play(std::move(call));
  if (answer.confirmed && type) (void)type->StringToValue(stack, item, answer.text.c_str(), FALSE, 0);
  return 0;
}

// Plays the edit on a copy of the stack and of the item, so steps pushed or popped by a script do
// not reach the caller's path. S_OK says that the edit was played, not that it was confirmed.
HRESULT HeadlessViewServices::EditOverCopy(ViewService service, OvStack* stack, OvStackItem* item) {
  if (!item || !item->object) return E_FAIL;
  IFTypeDescRecord* record = nullptr;
  // Fetching the type record serves as a test that the value has a type. The record is otherwise
  // unused and is released at the end.
  if (FAILED(item->object->GetTypeRef(stack, &record)) || !record) return E_FAIL;
  OvStack copy{};
  // If the stack cannot be copied the edit still runs, with a null stack, and there is nothing to
  // clear afterwards.
  const bool copied = stack && SUCCEEDED(ovobj::ovCopyStack(stack, &copy));
  OvStackItem itemCopy = *item;
  Play(CallOn(service, copied ? &copy : nullptr, &itemCopy));
  if (copied) ovobj::ovClearStack(&copy);
  record->Release();
  return S_OK;
}

HRESULT HeadlessViewServices::ovEditDateProperty(OvStack* stack, OvStackItem* item) {
  return EditOverCopy(ViewService::EditDateProperty, stack, item);
}

HRESULT HeadlessViewServices::ovEditCurrencyProperty(OvStack* stack, OvStackItem* item) {
  return EditOverCopy(ViewService::EditCurrencyProperty, stack, item);
}

DWORD_PTR HeadlessViewServices::ovEditResourceId(OvStack* stack, OvStackItem* item) {
  ViewCall call = CallOn(ViewService::EditResourceId, stack, item);
  const ViewCall answer = Play(std::move(call));
  if (answer.confirmed && item && item->object) {
    (void)item->object->SetValue(stack, answer.resourceId, item->element, item->valueNo, FALSE);
  }
  return 0;
}

HRESULT HeadlessViewServices::ovInPlaceEditValue(OvStack* stack, OvStackItem* item, OvWindow parent, DWORD_PTR,
                                                 DWORD editFlags, DWORD_PTR, DWORD_PTR*) {
  ViewCall call = CallOn(ViewService::InPlaceEditValue, stack, item);
  call.parent = parent;
  call.mode = editFlags;
  VARTYPE vt = VT_EMPTY;
  // A type that cannot name its variant type leaves `vt` empty, and the flag keeps its default in
  // the call.
  if (IFType* type = ItemType(item); type && SUCCEEDED(type->GetVarType(&vt))) call.trueFalseList = vt == VT_BOOL;
  return Play(std::move(call)).result;
}

DWORD_PTR HeadlessViewServices::ovEditScript(OvStack* stack, OvStackItem* item, char** body,
                                             IFTypeDescRecord* currentReturnType, IFTypeDescRecord** chosenReturnType,
                                             DWORD* kind, char** declaration) {
  ViewCall call = CallOn(ViewService::EditScript, stack, item);
  // A null pointer and a pointer to null both read as empty text, so the script need not tell them
  // apart.
  call.text = body && *body ? *body : "";
  call.declaration = declaration && *declaration ? *declaration : "";
  call.kind = kind ? *kind : 0;
  call.currentType = currentReturnType;
  const ViewCall answer = Play(std::move(call));
  // Cancelling returns before any output is written, so the caller's texts, kind and type stay as
  // they were.
  if (!answer.confirmed) return kScriptCancelled;
  if (body) {
    // The old text is freed before its pointer is overwritten, so it must be null or come from the
    // task allocator.
    CoTaskMemFree(*body);
    *body = TaskCopy(answer.text);
  }
  if (declaration) {
    CoTaskMemFree(*declaration);
    *declaration = TaskCopy(answer.declaration);
  }
  if (kind) *kind = answer.kind;
  // The chosen record goes with a reference of its own, which the caller releases.
  if (chosenReturnType && answer.chosenType) {
    // Without a chosen type the caller's pointer is left unchanged, not set to null.
    answer.chosenType->AddRef();
    *chosenReturnType = answer.chosenType;
  }
  return kScriptConfirmed;
}

}  // namespace qm::objdb::engine
