// The code generator's dialog, without widgets.
#include "editor/codegen/code_cut_paste.h"

#include "editor/messages.h"
#include "platform/ui/ui_services.h"

#include <cerrno>
#include <cstring>
#include <fstream>

namespace qm::editor {

// Keeps the dialog's state and turns it into page code on request. Activate derives the
// extended-property list from Tag, and the generating methods combine that list with the fields,
// so Activate has to run before them and again after Tag changes. Copy and Save hand out Text1 as
// it stands, and both refuse until a language was chosen. The clock is held by reference and must
// outlive the model.
CodeCutPasteModel::CodeCutPasteModel(const PageClock& clock, std::function<ExtPropertyQuery()> component)
    : clock_(clock), component_(std::move(component)) {
  Load();
}

void CodeCutPasteModel::Load() {
  txtBrowserTitle = "Please wait...";
  txtBrowserMessage = "Please wait while your browser is checked...";
  txtBrowserColor = "#FFFFFF";
  Text1 = std::string(text::kCodeCutPasteInstructions);
  selected_.reset();
  languageChosen_ = false;
}

// Without a component function the query stays empty, and generateExtPropList then decides by its
// built-in test. Text1 is left alone, so a changed list shows only after the next generation.
void CodeCutPasteModel::Activate() {
  const ExtPropertyQuery component = component_ ? component_() : ExtPropertyQuery();
  const ExtPropList result = generateExtPropList(Tag, component);
  extPropList_ = result.list;
  countrySelected_ = result.countrySelected;
}

PageCodeInputs CodeCutPasteModel::Inputs() const {
  PageCodeInputs inputs;
  inputs.title = txtBrowserTitle;
  inputs.message = txtBrowserMessage;
  inputs.color = txtBrowserColor;
  inputs.propertiesToLog = Tag;
  inputs.serviceUrl = txtVrwsLoc;
  inputs.countrySelected = countrySelected_;
  return inputs;
}

void CodeCutPasteModel::ChooseLanguage(PageLanguage language) {
  selected_ = language;
  Text1 = GeneratePageCode(language, extPropList_, Inputs(), clock_);
  languageChosen_ = true;
}

// Rebuilds from the current fields and replaces whatever the user typed into Text1.
void CodeCutPasteModel::GenerateCode() {
  if (selected_) Text1 = GeneratePageCode(*selected_, extPropList_, Inputs(), clock_);
}

void CodeCutPasteModel::warnNoLangChoiceMade() const {
  qm::ui::MessageBoxRequest request;
  request.title = std::string(text::kChooseLanguageTitle);
  request.text = std::string(text::kChooseLanguage);
  request.icon = qm::ui::Icon::Warning;
  qm::ui::GetUiServices().MessageBox(request);
}

void CodeCutPasteModel::Copy(const std::function<void(const std::string&)>& clipboard) {
  if (!languageChosen_) {
    warnNoLangChoiceMade();
    return;
  }
  if (clipboard) clipboard(Text1);
}

void CodeCutPasteModel::Save() {
  if (!languageChosen_) {
    warnNoLangChoiceMade();
    return;
  }
  qm::ui::FilePrompt prompt;
  prompt.title = std::string(text::kSaveCodeTitle);
  prompt.filters = {{std::string(text::kSourceCodeFilter), "*.asp;*.aspx;*.cfm;*.jsp;*.java"}};
  prompt.flags = qm::ui::kOfnHideReadOnly | qm::ui::kOfnOverwritePrompt;
  prompt.initialFolder = saveFolder;
  const std::optional<std::string> file = qm::ui::GetUiServices().PromptSaveFile(prompt);
  // A cancelled prompt and an empty name both end quietly, with no file touched.
  if (!file || file->empty()) return;

  // The stream does not clear errno, so an older value could otherwise be reported below.
  errno = 0;
  std::ofstream out(*file, std::ios::binary | std::ios::trunc);
  if (out) {
    out << Text1 << "\r\n";
    // Flushing here brings a failed buffered write, such as on a full disk, into the stream state
    // before it is tested.
    out.flush();
  }
  if (out) return;
  const int error = errno;
  qm::ui::MessageBoxRequest request;
  request.title = std::string(text::kSaveCodeErrorTitle);
  request.text = std::string(text::kSaveCodeError) + *file + std::string(text::kSaveCodeErrorNumber) +
                 std::to_string(error) + std::string(text::kSaveCodeErrorDescription) + std::strerror(error);
  qm::ui::GetUiServices().MessageBox(request);
}

}  // namespace qm::editor
