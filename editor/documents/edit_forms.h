// The three edit dialogs of the definition editor as models without widgets: the property dialog
// (PropForm), the new-browser dialog (browForm) and the filter dialog (FilterForm). Each holds its
// controls by their names with text, list, enabled and visible states, runs the rules that the
// dialog's own events run (a type chosen, a value typed, OK, Cancel, the close box) and keeps its
// values from one use to the next. The Qt dialogs (edit_dialogs.h) show a model; tests play the user
// on the model directly. The dialog protocol: the caller sets `Canceled`, shows the dialog modally and
// acts only when `Canceled` is false afterwards.
#pragma once

#include "editor/documents/definition_document.h"

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace qm::editor {

struct FormControl {
  std::string text;                // an edit's text, a list's current entry, a label's caption
  std::vector<std::string> items;  // a list's entries
  bool checked = false;
  bool enabled = true;
  bool visible = true;
};

// The match string of a template as the component's reader takes it whole: at most 75 characters,
// no "<" and no line end. The reason it is refused, or empty.
std::string MatchStringProblem(std::string_view match);

// The rule every new property name passes, whether a property is added or renamed: letters, digits and
// "_" starting with a letter, no system name (none beginning "i__"), none of `taken` (compared without
// regard to case), and nothing that would break the data file. Shows the refusal and answers false.
bool CheckNewPropertyName(const std::string& name, const std::vector<std::string>& taken);

// The property dialog.
class PropForm {
 public:
  PropForm();

  FormControl txPropName, comboDataType, txDefaultValue, lblDefaultValue, cbDefaultValue, txInitialValue, cbValue,
      chkApply;
  bool Canceled = true;
  std::string caption;
  bool visible = false;

  // Choosing or setting a data type (comboDataType's click), and typing into the value box.
  void SetDataType(const std::string& type);
  void SetValueText(const std::string& text);
  // The names of the property list's rows, for the uniqueness check of OK.
  std::vector<std::string> existingNames;
  // While a value changes: the property's own type, which OK checks the value against whatever the
  // type list shows (typing "true" switches the list to Boolean). Empty while a property is added.
  std::string ownType;
  // The description of the template the value goes to, as the tree shows it: named when a value the
  // data file cannot carry is refused.
  std::string templateDescription;
  // Shown: the focus rules of the activation (the control that takes the focus).
  std::string Activate();
  // OK: the checks in order; true when the dialog was accepted and hidden.
  bool Ok();
  void Cancel();
  // The close box: hides, Canceled unchanged.
  void Close() { visible = false; }
  // The control that the last rule gave the focus to.
  std::string focus;

 private:
  std::string lastType_;
};

// The new-browser dialog " Add New Browser".
class BrowForm {
 public:
  explicit BrowForm(const DefinitionDocument* document = nullptr);

  FormControl txDescription, txUserAgent, cbParent, txGeneratedName;
  bool Canceled = true;
  bool visible = false;
  std::string focus;
  const DefinitionDocument* document = nullptr;
  // The draw of a type-name suffix (0 <= r < 1); the program's generator unless a test replaces it.
  std::function<double()> draw;

  void LoadBrowserParents();
  std::string Activate();
  bool Ok();
  void Cancel();
  void Close() { visible = false; }
};

// The filter dialog " Filters".
class FilterForm {
 public:
  FilterForm();

  FormControl cbProperty, txMatchCond, txValueToSet, cbValueToSet, lblDataType, txPriority, cbBasedOn, txData, lblData,
      opType;
  bool Canceled = true;
  std::string caption = " Filters";
  bool visible = false;
  std::string focus;
  const DefinitionDocument* document = nullptr;
  bool* propertyListChanged = nullptr;

  void UpdateFilterPropertyList();
  // cbProperty's and cbBasedOn's click: run whenever the choice is set, by the user or by code.
  void SetProperty(const std::string& property);
  void SetBasedOn(const std::string& displayName);
  std::string Activate();
  bool Ok();
  void Cancel();
  void Close() { visible = false; }
};

// Shows a dialog modally: the shell shows the Qt dialog over the model, tests play the user.
class FormHost {
 public:
  virtual void ShowModal(PropForm& form) = 0;
  virtual void ShowModal(BrowForm& form) = 0;
  virtual void ShowModal(FilterForm& form) = 0;

 protected:
  ~FormHost() = default;
};

// The type name of a new template or folder from its description and a suffix draw, as the new-browser
// dialog and the folder operation make it; empty when the description keeps no character.
std::string TemplateTypeName(std::string_view description, double draw);
std::string FolderTypeName(std::string_view description, double draw);
// The characters of the description a type name keeps: lower-cased, "0"-"9" and "a"-"z" only.
std::string KeptNameCharacters(std::string_view description);
// The program's draw, 0 <= r < 1, from one generator seeded once per run.
double DrawFraction();
// Draws names until one is not a type of the document (compared without regard to case).
std::string UnusedTypeName(const DefinitionDocument& document, const std::function<std::string(double)>& make,
                           const std::function<double()>& draw);

}  // namespace qm::editor
