// The engine's editing user interface: the twelve services of the object browser that the engine
// calls (type browser, property sheets, value editors, the script editor). The engine reaches every
// window and dialog through the one installed ViewServices; without an installed one it uses the
// headless stand-in, which answers every dialog as cancelled and whose answers tests can script.
// Every service runs modally on the calling thread, except the type browser and the in-place
// editor, which return once their window is made.
#pragma once

#include "objdb/engine_faces.h"
#include "objdb/interfaces.h"
#include "objdb/stack.h"

#include <functional>
#include <string>
#include <vector>

namespace qm::objdb::engine {

class EngineDialog;

// A rectangle in the parent window's coordinates; EditType and EditInstance pass a pointer to one
// as their DWORD_PTR argument.
struct OvRect {
  LONG left;
  LONG top;
  LONG right;
  LONG bottom;
};

// The type browser's control id.
inline constexpr DWORD kTypeBrowserControlId = 1000;

// Modes of the property sheets: a type sheet shows for 2 and 4, an instance sheet for 2 only.
inline constexpr DWORD kSheetModeEdit = 2;
inline constexpr DWORD kSheetModeEditType = 4;
// Modes of the type chooser.
inline constexpr DWORD kChooseTypeToOut = 0;     // the chosen record goes to the out pointer
inline constexpr DWORD kChooseTypeSetValue = 1;  // the chosen record is stored with the property's SetValue
// Kinds of a script method body.
inline constexpr DWORD kScriptVBScript = 1;
inline constexpr DWORD kScriptJScript = 2;
inline constexpr DWORD kScriptDllFunction = 3;
// ovEditScript's answers.
inline constexpr DWORD kScriptConfirmed = 0;
inline constexpr DWORD kScriptCancelled = 1;
// Edit flags: 0x4 asks for the in-place editor, 0x10 for the type browser.
inline constexpr DWORD kEditInPlace = 0x4;
inline constexpr DWORD kEditBrowser = 0x10;

// The message the type chooser shows, and stays open, when storing the chosen type fails.
inline constexpr const char* kUnableToSetTypeText = "Unable to set type";
inline constexpr const char* kUnableToSetTypeCaption = "Error";

class ViewServices {
 public:
  virtual ~ViewServices() = default;

  // Shows one of the engine's own dialogs modally over `parent`: opens it (EngineDialog::Open),
  // forwards the user's commands until it ends, and answers its modal result. Without a window
  // system the dialog is cancelled.
  virtual int RunModalDialog(EngineDialog& dialog, OvWindow parent);
  // True when the user asked to stop a long scan (Escape pressed); never without a window system.
  virtual bool CancelRequested() { return false; }

  // The type browser over `object` as a visible bordered child of `parent` at `*rect` with control
  // id 1000 and an empty title; its window, or 0 without an object. The last two words are unused.
  virtual OvWindow ovCreateTypeBrowser(IUnknown* object, OvWindow parent, const OvRect* rect, DWORD_PTR unused4,
                                       DWORD_PTR unused5) = 0;
  // The modal type edit sheet for modes 2 and 4, titled `title`; 0 when it closes. Other modes show
  // nothing and answer 0 at once.
  virtual DWORD_PTR ovCreateTypePropertySheet(IFType* type, OvWindow parent, DWORD_PTR unused3, DWORD mode,
                                              DWORD_PTR unused5, const char* title) = 0;
  // The modal property sheet of the value that stack and item reach, for mode 2 only; 0.
  virtual DWORD_PTR ovCreateInstancePropertySheet(OvStack* stack, OvStackItem* item, OvWindow parent, DWORD_PTR unused4,
                                                  DWORD mode, DWORD_PTR unused6, const char* title) = 0;
  // The modal value editor (Edit Property), which changes the value itself; its result.
  virtual HRESULT ovEditProperty(OvStack* stack, OvStackItem* item) = 0;
  // The modal type chooser. Mode 1 starts from the property's value and stores the chosen record
  // with the property's SetValue (on failure "Unable to set type", caption "Error", and the chooser
  // stays open); mode 0 writes the chosen record (referenced) to `out`, null on Cancel. 0.
  virtual DWORD_PTR ovEditAnyType(IFPropertyDesc* property, OvStack* stack, DWORD mode, IFTypeDescRecord** out) = 0;
  // The modal array editor over the array value; changes go to the value directly. 0.
  virtual DWORD_PTR ovEditArrayProperty(IFPropertyDesc* arrayProperty, IFPropertyDesc* elementDesc, OvStack* stack,
                                        LONG elementIndex, DWORD valueNo) = 0;
  // The modal multi-line text editor over the value's text (ValueToString); on OK the text is
  // stored with StringToValue. 0.
  virtual DWORD_PTR ovEditString(OvStack* stack, OvStackItem* item) = 0;
  // E_FAIL when the item's property has no type (GetTypeRef); otherwise the modal date (currency)
  // editor over a copy of the stack and item, then S_OK.
  virtual HRESULT ovEditDateProperty(OvStack* stack, OvStackItem* item) = 0;
  virtual HRESULT ovEditCurrencyProperty(OvStack* stack, OvStackItem* item) = 0;
  // The modal resource chooser; on OK the id (library id << 16 | resource id) is stored with the
  // item property's SetValue. 0.
  virtual DWORD_PTR ovEditResourceId(OvStack* stack, OvStackItem* item) = 0;
  // An editor over a list cell (EditInstance's seven arguments unchanged): a True/False list for
  // values of variant type 11 (VT_BOOL), else an edit control; its result.
  virtual HRESULT ovInPlaceEditValue(OvStack* stack, OvStackItem* item, OvWindow parent, DWORD_PTR cellRect,
                                     DWORD editFlags, DWORD_PTR word6, DWORD_PTR* word7) = 0;
  // The modal Edit Script dialog. Both texts are task-allocator memory. On confirmation (answer 0)
  // the edited body, declaration and kind are written back through their pointers (the old texts
  // freed with the task allocator) and the return type only when one was chosen; otherwise (1)
  // nothing is written. An editor that takes the texts given frees them itself and leaves null
  // behind after a cancel, so the caller frees with the task allocator whatever the two pointers
  // hold afterwards, in both cases.
  virtual DWORD_PTR ovEditScript(OvStack* stack, OvStackItem* item, char** body, IFTypeDescRecord* currentReturnType,
                                 IFTypeDescRecord** chosenReturnType, DWORD* kind, char** declaration) = 0;
};

// The services the engine calls: the installed ones, else the process's headless stand-in.
ViewServices& GetViewServices();
// Installs `services` (null: back to the headless stand-in); answers the ones installed before.
ViewServices* SetViewServices(ViewServices* services);

// The services by name, as the engine calls them.
enum class ViewService {
  CreateTypeBrowser,
  CreateTypePropertySheet,
  CreateInstancePropertySheet,
  EditProperty,
  EditAnyType,
  EditArrayProperty,
  EditString,
  EditDateProperty,
  EditCurrencyProperty,
  EditResourceId,
  InPlaceEditValue,
  EditScript,
};

// One call of a service that reached the dialog stage, as the stand-in records it. A script sees
// the call and fills in the user's answers; the fields after `confirmed` are read only when the
// script confirmed.
struct ViewCall {
  ViewService service{};
  IUnknown* object = nullptr;          // the browsed object or the sheet's type
  IFPropertyDesc* property = nullptr;  // the type chooser's or the array editor's property
  OvStack* stack = nullptr;
  OvStackItem* item = nullptr;
  OvWindow parent = 0;
  DWORD mode = 0;  // sheet or chooser mode; edit flags of the in-place editor
  std::string title;
  std::string text;                         // the string editor's text; the script editor's body
  std::string declaration;                  // the script editor's parameter declaration
  DWORD kind = 0;                           // the script editor's kind
  IFTypeDescRecord* currentType = nullptr;  // the script editor's current return type

  // The user's answers.
  bool confirmed = false;
  IFTypeDescRecord* chosenType = nullptr;  // type chooser, script editor (borrowed)
  DWORD resourceId = 0;                    // resource chooser
  OvWindow window = 0;                     // the type browser's window
  HRESULT result = S_FALSE;                // the answer of the editors that answer an HRESULT
  bool trueFalseList = false;              // the in-place editor would be a True/False list
};

// Answers as a dialog the user cancelled: no window is made (0), sheets and editors close at once,
// the type chooser in mode 0 writes null, the script editor answers 1, the value editors that
// answer an HRESULT answer S_FALSE (nothing changed). Calls that would show something are recorded;
// a script set for a service plays the user and may confirm, after which the stand-in stores the
// answers as the dialog does on OK.
class HeadlessViewServices : public ViewServices {
 public:
  using Script = std::function<void(ViewCall& call)>;
  // Plays the user of an engine dialog: called after the dialog opened; the dialog's result is
  // answered (Cancel when the script did not end it).
  using DialogScript = std::function<void(EngineDialog& dialog)>;
  void SetDialogScript(DialogScript script) { dialogScript_ = std::move(script); }
  // The template ids of the engine dialogs run, in order.
  const std::vector<int>& Dialogs() const { return dialogs_; }
  int RunModalDialog(EngineDialog& dialog, OvWindow parent) override;

  void SetScript(ViewService service, Script script);
  void ClearScripts();
  const std::vector<ViewCall>& Calls() const { return calls_; }
  void ClearCalls() { calls_.clear(); }
  // The message boxes shown ("caption: text").
  const std::vector<std::string>& Messages() const { return messages_; }

  OvWindow ovCreateTypeBrowser(IUnknown* object, OvWindow parent, const OvRect* rect, DWORD_PTR unused4,
                               DWORD_PTR unused5) override;
  DWORD_PTR ovCreateTypePropertySheet(IFType* type, OvWindow parent, DWORD_PTR unused3, DWORD mode, DWORD_PTR unused5,
                                      const char* title) override;
  DWORD_PTR ovCreateInstancePropertySheet(OvStack* stack, OvStackItem* item, OvWindow parent, DWORD_PTR unused4,
                                          DWORD mode, DWORD_PTR unused6, const char* title) override;
  HRESULT ovEditProperty(OvStack* stack, OvStackItem* item) override;
  DWORD_PTR ovEditAnyType(IFPropertyDesc* property, OvStack* stack, DWORD mode, IFTypeDescRecord** out) override;
  DWORD_PTR ovEditArrayProperty(IFPropertyDesc* arrayProperty, IFPropertyDesc* elementDesc, OvStack* stack,
                                LONG elementIndex, DWORD valueNo) override;
  DWORD_PTR ovEditString(OvStack* stack, OvStackItem* item) override;
  HRESULT ovEditDateProperty(OvStack* stack, OvStackItem* item) override;
  HRESULT ovEditCurrencyProperty(OvStack* stack, OvStackItem* item) override;
  DWORD_PTR ovEditResourceId(OvStack* stack, OvStackItem* item) override;
  HRESULT ovInPlaceEditValue(OvStack* stack, OvStackItem* item, OvWindow parent, DWORD_PTR cellRect, DWORD editFlags,
                             DWORD_PTR word6, DWORD_PTR* word7) override;
  DWORD_PTR ovEditScript(OvStack* stack, OvStackItem* item, char** body, IFTypeDescRecord* currentReturnType,
                         IFTypeDescRecord** chosenReturnType, DWORD* kind, char** declaration) override;

 private:
  // Records the call and plays its script; the call with the user's answers.
  ViewCall Play(ViewCall call);
  // The date and currency editors: the item's declared type first, then the editor over a copy of
  // the stack and the item.
  [[nodiscard]] HRESULT EditOverCopy(ViewService service, OvStack* stack, OvStackItem* item);

  std::vector<Script> scripts_ = std::vector<Script>(static_cast<std::size_t>(ViewService::EditScript) + 1);
  std::vector<ViewCall> calls_;
  std::vector<std::string> messages_;
  DialogScript dialogScript_;
  std::vector<int> dialogs_;
};

// The process's stand-in, the one GetViewServices answers when nothing is installed.
HeadlessViewServices& GetHeadlessViewServices();

// The members of a folder the engine made (a type's property folders, a palette's type folders), in
// folder order, for a view's lists; E_NOINTERFACE for any other folder.
[[nodiscard]] HRESULT EnumFolderItems(IFFolder* folder, IFEnumItems** out);

}  // namespace qm::objdb::engine
