// The code generator's dialog " Cut/paste statistics capture code" (frmCodeCutPaste): its controls
// and what loading, activation, the language options, leaving a field, copy and save do. The Qt
// dialog (code_cut_paste_dialog.h) is a thin view over this model.
#pragma once

#include "editor/codegen/page_code.h"

#include <functional>
#include <optional>
#include <string>

namespace qm::editor {

class CodeCutPasteModel {
 public:
  // `component` asks the detection component at each activation (ComponentExtPropertyQuery by default).
  explicit CodeCutPasteModel(const PageClock& clock = SystemPageClock(),
                             std::function<ExtPropertyQuery()> component = ComponentExtPropertyQuery);

  // What the opener sets: the properties to log (names joined by ",") and the reports service URL.
  std::string Tag;
  std::string txtVrwsLoc;
  // The folder "Save code to file" opens in (the open definition file's, else the installation folder).
  std::string saveFolder;
  // The fields and the code box, as the user left them.
  std::string txtBrowserTitle, txtBrowserMessage, txtBrowserColor, Text1;

  // Form_Load: the design's texts, no language chosen.
  void Load();
  // Form_Activate: rebuilds the extended-property list from Tag.
  void Activate();
  // A language option's click: its program replaces Text1.
  void ChooseLanguage(PageLanguage language);
  // generateCode: the selected option's program into Text1; nothing without a selected option.
  void GenerateCode();
  // Command2_Click: Text1 to `clipboard`, or the warning when no language was chosen.
  void Copy(const std::function<void(const std::string&)>& clipboard);
  // Command3_Click: asks for a file and writes Text1 and one more CR LF into it.
  void Save();

  const std::optional<PageLanguage>& selected() const { return selected_; }
  bool languageChosen() const { return languageChosen_; }
  const std::string& extPropList() const { return extPropList_; }
  bool countrySelected() const { return countrySelected_; }

 private:
  PageCodeInputs Inputs() const;
  void warnNoLangChoiceMade() const;

  const PageClock& clock_;
  std::function<ExtPropertyQuery()> component_;
  std::optional<PageLanguage> selected_;
  bool languageChosen_ = false;
  std::string extPropList_;
  bool countrySelected_ = false;
};

}  // namespace qm::editor
