// The engine's own dialogs as presenters: each keeps the state of its controls (text, enabled,
// focus, list rows), fills them, sets the buttons' states and does what a button does. A window
// (or a headless script) shows them through ViewServices::RunModalDialog and forwards the user's
// commands to Command(); the presenter ends the dialog with its modal result.
#pragma once

#include "objdb/engine/view_services.h"
#include "objdb/interfaces.h"
#include "objdb/stack.h"

#include <map>
#include <string>
#include <vector>

namespace qm::objdb::engine {

class CCDBDatabase;
class CCDBRecordSet;
class FArrayMemberType;
class FDatabaseType;
class FRecordSetMemberType;
class FRecordSetType;
class FRecordSetInst;
class FStaticEnumType;

inline constexpr int kIdOk = 1;
inline constexpr int kIdCancel = 2;

class EngineDialog {
 public:
  struct Control {
    std::string text;
    bool enabled = true;
  };

  virtual ~EngineDialog() = default;
  // The dialog template's resource id and caption.
  virtual int TemplateId() const = 0;
  virtual const char* Caption() const = 0;
  // Fills the controls when the dialog opens.
  virtual void Open() = 0;
  // A button (or the OK and Cancel ids): what it does; may end the dialog.
  virtual void Command(int id) = 0;

  Control& At(int id) { return controls_[id]; }
  const std::string& Text(int id) { return controls_[id].text; }
  void SetText(int id, std::string text) { controls_[id].text = std::move(text); }
  bool Enabled(int id) { return controls_[id].enabled; }
  void Enable(int id, bool on) { controls_[id].enabled = on; }
  int Focus() const { return focus_; }
  bool Ended() const { return ended_; }
  int Result() const { return result_; }
  // The message boxes the dialog showed, in order.
  const std::vector<std::string>& MessageBoxes() const { return messageBoxes_; }

 protected:
  void SetFocus(int id) { focus_ = id; }
  void End(int result) {
    ended_ = true;
    result_ = result;
  }
  void MessageBox(std::string text) { messageBoxes_.push_back(std::move(text)); }

 private:
  std::map<int, Control> controls_;
  int focus_ = 0;
  bool ended_ = false;
  int result_ = kIdCancel;
  std::vector<std::string> messageBoxes_;
};

// "Edit Database" (template 131): the connect string, Open and Close.
class CDatabaseDlg final : public EngineDialog {
 public:
  static constexpr int kTemplate = 131;
  static constexpr int kEdit = 1000;
  static constexpr int kOpen = 1001;
  static constexpr int kClose = 1002;

  CDatabaseDlg(CCDBDatabase* database, std::string connect);
  int TemplateId() const override { return kTemplate; }
  const char* Caption() const override { return "Edit Database"; }
  void Open() override;
  void Command(int id) override;

 private:
  CCDBDatabase* database_;
};

// The record browser (template 157): field names beside the current record's values, the four
// moves with their buttons enabled as far as the cursor can go, and the property sheet.
class CRecordsDlg final : public EngineDialog {
 public:
  static constexpr int kTemplate = 157;
  static constexpr int kNames = 1005;
  static constexpr int kValues = 1006;
  static constexpr int kFirst = 12054;
  static constexpr int kNext = 12055;
  static constexpr int kPrevious = 12058;
  static constexpr int kLast = 12059;
  static constexpr int kProperties = 1003;

  CRecordsDlg(FRecordSetType* type, OvStack* stack, OvStackItem* item, OvWindow parent, DWORD_PTR a, DWORD mode,
              DWORD_PTR b, DWORD_PTR* out);
  // Over an open record set engine alone (no value, no property sheet).
  explicit CRecordsDlg(CCDBRecordSet* engine);
  ~CRecordsDlg() override;
  int TemplateId() const override { return kTemplate; }
  const char* Caption() const override { return "Records  "; }
  void Open() override;
  void Command(int id) override;

 private:
  void DisableMoves();
  void Fill();
  void SetButtons();

  FRecordSetType* type_;
  OvStack stack_{};
  bool haveStack_ = false;
  OvStackItem item_{};
  OvWindow parent_;
  DWORD_PTR a_;
  DWORD mode_;
  DWORD_PTR b_;
  DWORD_PTR* out_;
  FRecordSetInst* recordSet_ = nullptr;  // one reference
  CCDBRecordSet* engine_ = nullptr;      // the value's; found when the dialog opens
  bool ready_ = false;
};

void RunRecordsDialog(FRecordSetType* type, OvStack* stack, OvStackItem* item, OvWindow parent, DWORD_PTR a, DWORD mode,
                      DWORD_PTR b, DWORD_PTR* out);

// "Select RecordSet Member" (template 132): the path to a record set, the record browser's moves
// over it, and Select, which stores the current record's key into the member.
class CRecordSetMemberDlg final : public EngineDialog {
 public:
  static constexpr int kTemplate = 132;
  static constexpr int kPath = 12053;
  static constexpr int kSet = 12052;
  static constexpr int kNames = 1005;
  static constexpr int kValues = 1006;
  static constexpr int kFirst = 12054;
  static constexpr int kNext = 12055;
  static constexpr int kPrevious = 12058;
  static constexpr int kLast = 12059;
  static constexpr int kSelect = kIdOk;

  CRecordSetMemberDlg(FRecordSetMemberType* type, OvStack* stack, OvStackItem* item);
  ~CRecordSetMemberDlg() override;
  int TemplateId() const override { return kTemplate; }
  const char* Caption() const override { return "Select RecordSet Member"; }
  void Open() override;
  // kSet stores the path edit's text first; kSelect stores the current key and ends; kIdCancel ends.
  void Command(int id) override;
  // The key-field text of the current record (what Select stores).
  const std::string& CurrentKey() const { return key_; }

 private:
  bool Resolve();
  bool Fill();
  void SetButtons();
  void DisableMoves();

  FRecordSetMemberType* type_;
  OvStack stack_{};
  bool haveStack_ = false;
  OvStackItem item_{};
  FRecordSetInst* recordSet_ = nullptr;  // one reference
  CCDBRecordSet* engine_ = nullptr;
  std::string keyField_;
  std::string key_;
};

// "Edit Array member property" (template 156): the path to an array, the array's elements as the
// rows of a report list, and OK, which stores the selected element's text into the member.
class CArrayMemberDlg final : public EngineDialog {
 public:
  static constexpr int kTemplate = 156;
  static constexpr int kPath = 12030;
  static constexpr int kSet = 12040;
  static constexpr int kList = 12051;

  struct Column {
    std::string title;
    int width = 0;
    bool rightAligned = false;
  };

  CArrayMemberDlg(FArrayMemberType* type, OvStack* stack, OvStackItem* item);
  ~CArrayMemberDlg() override;
  int TemplateId() const override { return kTemplate; }
  const char* Caption() const override { return "Edit Array member property"; }
  void Open() override;
  // kSet stores the path edit's text and fills the list again; kIdOk stores the selected element's
  // text (when a row is selected) and ends; kIdCancel ends.
  void Command(int id) override;

  // The list: its columns and rows (each row one text per column), and the selected row (-1: none).
  const std::vector<Column>& Columns() const { return columns_; }
  const std::vector<std::vector<std::string>>& Rows() const { return rows_; }
  int Selected() const { return selected_; }
  void Select(int row) { selected_ = row >= 0 && row < static_cast<int>(rows_.size()) ? row : -1; }

 private:
  void Fill();

  FArrayMemberType* type_;
  OvStack stack_{};
  bool haveStack_ = false;
  OvStackItem item_{};
  std::vector<Column> columns_;
  std::vector<std::vector<std::string>> rows_;
  std::vector<INT> elements_;  // the element number of each row
  int selected_ = -1;
};

// An in-place drop-down list over a list cell: the texts it offers, the chosen one, the cell
// rectangle made ten rows tall, and the control id. A window shows it as a list dropped down in
// `Cell()` of the parent window with control id `ControlId()`, through
// ViewServices::RunModalDialog: Enter or losing the focus is kIdOk (stores the chosen text), Escape
// kIdCancel (stores nothing); either way the list ends.
class InPlaceListDialog : public EngineDialog {
 public:
  static constexpr int kTemplate = 0;  // no template: a list box made in place
  static constexpr int kRows = 10;

  InPlaceListDialog(DWORD_PTR cellRect, DWORD_PTR controlId);
  int TemplateId() const override { return kTemplate; }
  const char* Caption() const override { return ""; }

  const OvRect& Cell() const { return cell_; }
  DWORD_PTR ControlId() const { return controlId_; }
  const std::vector<std::string>& Items() const { return items_; }
  int Selected() const { return selected_; }
  void Select(int index) { selected_ = index >= 0 && index < static_cast<int>(items_.size()) ? index : -1; }
  // True when storing the choice was refused and the user should hear a beep.
  bool Beeped() const { return beeped_; }

 protected:
  std::vector<std::string> items_;
  int selected_ = -1;
  bool beeped_ = false;

 private:
  OvRect cell_{};
  DWORD_PTR controlId_;
};

// The member kinds' in-place drop-down: the texts the member can take (the array's element texts or
// the record set's key values), the one equal to the current value selected.
class CMemberDropDown final : public InPlaceListDialog {
 public:
  static constexpr int kList = 1;

  CMemberDropDown(IFType* type, OvStack* stack, OvStackItem* item, DWORD_PTR cellRect, DWORD_PTR controlId);
  ~CMemberDropDown() override;
  void Open() override;
  void Command(int id) override;

 private:
  IFType* type_;
  OvStack stack_{};
  bool haveStack_ = false;
  OvStackItem item_{};
};

// The file type's "Create Link From File": the system's file-open dialog (its template, 1536), for
// a file that exists. A window asks the user for the file, puts its full path name in kFileName
// and sends kIdOk; OK converts the name with the item's type and stores it with the property's
// SetValue.
class CFileLinkDlg final : public EngineDialog {
 public:
  static constexpr int kTemplate = 1536;
  static constexpr int kFileName = 1152;

  CFileLinkDlg(OvStack* stack, OvStackItem* item);
  int TemplateId() const override { return kTemplate; }
  const char* Caption() const override { return "Create Link From File"; }
  void Open() override {}
  void Command(int id) override;
  // The answer of the store (S_FALSE until a name was stored).
  [[nodiscard]] HRESULT Stored() const { return stored_; }

 private:
  OvStack* stack_;
  OvStackItem* item_;
  HRESULT stored_ = S_FALSE;
};

void RunRecordSetMemberDialog(FRecordSetMemberType* type, OvStack* stack, OvStackItem* item);
void RunArrayMemberDialog(FArrayMemberType* type, OvStack* stack, OvStackItem* item);
void RunMemberDropDown(IFType* type, OvStack* stack, OvStackItem* item, OvWindow parent, DWORD_PTR cellRect,
                       DWORD_PTR controlId);

// Runs the database dialog on a value; true (with the edit's connect string) when it ended with OK.
bool RunDatabaseDialog(FDatabaseType* type, OvWindow parent, CCDBDatabase* database, std::string* connect);

// ---- Presenters of the edit dialogs -----------------------------------------------------------------

// "Edit Enumerator Type": the list of elements with Add, Delete and Modify over two edits.
class EnumTypePresenter {
 public:
  struct Row {
    std::string name, value;
  };
  EnumTypePresenter(FStaticEnumType* type, bool flagsMode);

  static constexpr const char* kCaption = "Edit Enumerator Type";
  static constexpr const char* kNameColumn = " Element Name";
  static constexpr const char* kValueColumn = " Element Value";

  const std::vector<Row>& Rows() const { return rows_; }
  INT Selection() const { return selection_; }
  const std::string& NameEdit() const { return name_; }
  const std::string& ValueEdit() const { return value_; }
  // What the user types (cut as the edits read them: 127 and 15 characters).
  void SetNameEdit(std::string text);
  void SetValueEdit(std::string text);
  // A click on a row: its name and value go into the edits.
  void ClickRow(INT row);
  // Each answers the message shown, or an empty text when the action went through (or did nothing).
  std::string Add();
  std::string Delete();
  std::string Modify();

 private:
  void Refill();
  std::string Refuse(const char* message);

  FStaticEnumType* type_;
  bool flagsMode_;
  std::vector<Row> rows_;
  INT selection_ = -1;
  std::string name_, value_;
};

// "Select Element": one element (plain mode) or any set of them and "None" (flags mode).
class SelectElementPresenter {
 public:
  SelectElementPresenter(OvStack* stack, OvStackItem* holder, bool flagsMode);
  ~SelectElementPresenter();
  SelectElementPresenter(const SelectElementPresenter&) = delete;
  SelectElementPresenter& operator=(const SelectElementPresenter&) = delete;

  static constexpr const char* kCaption = "Select Element";
  const std::vector<EnumTypePresenter::Row>& Rows() const { return rows_; }
  bool NoneVisible() const { return flagsMode_; }
  bool MultipleSelection() const { return flagsMode_; }
  bool NoneChecked() const { return noneChecked_; }
  void SetNoneChecked(bool checked) { noneChecked_ = checked; }
  void Select(std::vector<INT> rows) { selected_ = std::move(rows); }
  // OK: false while the dialog stays open. A refused text beeps (Beeped) and keeps the value.
  bool Ok();
  bool Beeped() const { return beeped_; }

 private:
  FStaticEnumType* type_ = nullptr;
  OvStack stack_{};
  bool haveStack_ = false;
  OvStackItem holder_{};
  bool flagsMode_;
  bool noneChecked_ = false;
  bool beeped_ = false;
  std::vector<EnumTypePresenter::Row> rows_;
  std::vector<INT> selected_;
};

// The in-place drop-down list of a static enumeration over a list cell.
class EnumDropDownPresenter {
 public:
  EnumDropDownPresenter(OvStack* stack, OvStackItem* holder);
  ~EnumDropDownPresenter();
  EnumDropDownPresenter(const EnumDropDownPresenter&) = delete;
  EnumDropDownPresenter& operator=(const EnumDropDownPresenter&) = delete;

  const std::vector<std::string>& Items() const { return items_; }
  INT Selected() const { return selected_; }
  void Choose(INT index) { selected_ = index; }
  // Enter or losing the focus: the chosen name is stored (without notification); a refusal beeps.
  [[nodiscard]] HRESULT Commit();
  bool Beeped() const { return beeped_; }

 private:
  FStaticEnumType* type_ = nullptr;
  OvStack stack_{};
  bool haveStack_ = false;
  OvStackItem holder_{};
  std::vector<std::string> items_;
  INT selected_ = -1;
  bool beeped_ = false;
};

// The engine dialogs that EditType and EditInstance run through the view services: a window shows
// the dialog of the same template over the type (or the stack and holder) that each carries.
class CEnumTypeDialog final : public EngineDialog {
 public:
  static constexpr int kTemplate = 152;
  CEnumTypeDialog(FStaticEnumType* type, bool flagsMode) : type_(type), flagsMode_(flagsMode) {}
  int TemplateId() const override { return kTemplate; }
  const char* Caption() const override { return EnumTypePresenter::kCaption; }
  void Open() override {}
  void Command(int id) override { End(id == kIdOk ? kIdOk : kIdCancel); }
  FStaticEnumType* Type() const { return type_; }
  bool FlagsMode() const { return flagsMode_; }

 private:
  FStaticEnumType* type_;
  bool flagsMode_;
};

class CSelectElementDialog final : public EngineDialog {
 public:
  static constexpr int kTemplate = 153;
  CSelectElementDialog(OvStack* stack, OvStackItem* holder, bool flagsMode)
      : stack_(stack), holder_(holder), flagsMode_(flagsMode) {}
  int TemplateId() const override { return kTemplate; }
  const char* Caption() const override { return SelectElementPresenter::kCaption; }
  void Open() override {}
  void Command(int id) override { End(id == kIdOk ? kIdOk : kIdCancel); }
  OvStack* Stack() const { return stack_; }
  OvStackItem* Holder() const { return holder_; }
  bool FlagsMode() const { return flagsMode_; }

 private:
  OvStack* stack_;
  OvStackItem* holder_;
  bool flagsMode_;
};

// The static enumeration's drop-down over a list cell: the element names, the current one chosen.
class CEnumDropDown final : public InPlaceListDialog {
 public:
  CEnumDropDown(OvStack* stack, OvStackItem* holder, DWORD_PTR cellRect, DWORD_PTR controlId)
      : InPlaceListDialog(cellRect, controlId), presenter_(stack, holder) {}
  void Open() override;
  void Command(int id) override;

 private:
  EnumDropDownPresenter presenter_;
};

}  // namespace qm::objdb::engine
