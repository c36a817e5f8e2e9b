// The engine's own dialogs as presenters: each keeps the state of its controls (text, enabled,
// focus, list rows), fills them, sets the buttons' states and does what a button does. A window
// (or a headless script) shows them through ViewServices::RunModalDialog and forwards the user's
// commands to Command(); the presenter ends the dialog with its modal result.
#pragma once

#include "objdb/interfaces.h"
#include "objdb/stack.h"

#include <map>
#include <string>
#include <vector>

namespace qm::objdb::engine {

class CCDBDatabase;
class CCDBRecordSet;
class FDatabaseType;
class FRecordSetType;
class FRecordSetInst;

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

// Runs the database dialog on a value; true (with the edit's connect string) when it ended with OK.
bool RunDatabaseDialog(FDatabaseType* type, OvWindow parent, CCDBDatabase* database, std::string* connect);

}  // namespace qm::objdb::engine
