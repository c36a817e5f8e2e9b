// The web-directory dialog's behaviour.
#include "editor/options/web_directory_select.h"

#include "editor/messages.h"
#include "platform/ui/ui_services.h"

#include <filesystem>

namespace qm::editor {
namespace {

// The number and text of a failure that is no RaisedError.
std::pair<long, std::string> Details(const std::exception& e) {
  // A RaisedError keeps its own number and description. Every other exception gets the same fixed
  // number with its what() text, so showError has both values for either kind.
  if (const auto* raised = dynamic_cast<const RaisedError*>(&e)) return {raised->number(), raised->description()};
  return {-2147467259, e.what()};
}

}  // namespace

// The text serves twice, as the title and as the last paragraph of the body.
void WebDirectorySelect::showError(std::string_view text, long number, const std::string& description) {
  ui::MessageBoxRequest box;
  box.title = std::string(text);
  box.text = "Error " + description + ": " + std::to_string(number) + "\r\n\r\n" + std::string(text);
  ui::GetUiServices().MessageBox(box);
}

// fileExists chooses only the middle of the message; the path before it and the remedy after it
// are the same in both cases.
void WebDirectorySelect::showNoSite(const std::string& configFile, bool fileExists) {
  ui::MessageBoxRequest box;
  box.title = std::string(text::kWebDirNoSiteTitle);
  box.text = std::string(text::kWebDirNoSite) + configFile +
             std::string(fileExists ? text::kWebDirNoSiteInFile : text::kWebDirNoSiteFile) +
             std::string(text::kWebDirNoSiteRemedy);
  box.icon = ui::Icon::Information;
  ui::GetUiServices().MessageBox(box);
}

void WebDirectorySelect::Form_Load() {
  // Cleared before the early returns below, so a load that stops there does not leave a pick from
  // an earlier showing.
  state_.webDirectoryPicked = false;
  m_oWebService = std::make_unique<WebService>(service_);
  m_sMachine = kDirectoryMachine;
  m_bCancel = false;
  // A web host without a configuration file yet (a fresh installation), or one whose file declares no
  // site, has nothing to choose from: that is said, with what to do, not as an error number.
  const std::filesystem::path& config = service_.configFile();
  // The error_code overload does not throw. An absent file gives false with no error; a path that
  // cannot be examined gives false with an error, and then goes on to OpenService instead of being
  // called missing.
  std::error_code missing;
  if (!std::filesystem::exists(config, missing) && !missing) {
    showNoSite(config.string(), false);
    return;
  }
  try {
    m_oWebService->OpenService(m_sMachine);
    // Fills the list and its index together; the index decides below whether a site is shown at
    // once.
    m_oWebService->FillWebServers(cboWebServer, cboWebServerIndex);
  } catch (const std::exception& e) {
    auto [number, description] = Details(e);
    // Only the permission number has a text of its own; all other failures share the general one.
    showError(number == kErrPermissionDenied ? text::kWebDirPermissionError : text::kWebDirUnexpected, number,
              description);
    return;
  }
  if (cboWebServer.empty()) showNoSite(config.string(), true);
  if (cboWebServerIndex >= 0) cboWebServer_Click();  // selecting the first site runs its change
}

// Keeps the two public answer fields in step with m_oDirectory: without a directory both are
// emptied, so no earlier choice remains in them.
void WebDirectorySelect::ShowChoice() {
  if (!m_oDirectory) {
    m_sInstallDir.clear();
    m_sVirtualPath.clear();
  } else {
    m_sInstallDir = m_oDirectory->Path();
    m_sVirtualPath = GetVirtualPath(service_, *m_oDirectory);
  }
}

void WebDirectorySelect::cboWebServer_Click() {
  try {
    // Valid indexes run from 0 to size - 1: with three sites, 0 to 2 pass, while -1 (no choice)
    // and 3 empty the tree.
    if (cboWebServerIndex < 0 || cboWebServerIndex >= static_cast<int>(cboWebServer.size())) {
      m_oWebServer.reset();
      m_sInstallDir.clear();
      tvIISDirectory.Clear();
    } else {
      m_oWebServer = m_oWebService->GetWebServers().Item(cboWebServer[static_cast<std::size_t>(cboWebServerIndex)]);
      // The tree must be filled before LocateDirectory, which is given the tree and the index of
      // the selected node. Node 0 is selected here so that a newly chosen site starts with a
      // choice.
      m_oWebServer->FillDirectoryTree(tvIISDirectory);
      tvIISDirectory.selected = 0;
      m_oDirectory = m_oWebServer->LocateDirectory(tvIISDirectory, tvIISDirectory.selected);
      ShowChoice();
    }
    StatusBar1 = std::string(text::kPressSelectFor) + (m_oDirectory ? m_oDirectory->Name() : std::string());
  } catch (const std::exception& e) {
    auto [number, description] = Details(e);
    showError(text::kWebDirNoDisplay, number, description);
  }
}

void WebDirectorySelect::tvIISDirectory_Click() {
  try {
    // Without a site there is no directory either, and ShowChoice then empties the answer.
    m_oDirectory = m_oWebServer ? m_oWebServer->LocateDirectory(tvIISDirectory, tvIISDirectory.selected) : nullptr;
    ShowChoice();
    StatusBar1 = std::string(text::kPressSelectFor) + m_sInstallDir;
  } catch (const std::exception& e) {
    auto [number, description] = Details(e);
    showError(text::kWebDirNoLocate, number, description);
  }
}

bool WebDirectorySelect::btnOK_Click() {
  state_.webDirectoryPicked = true;
  return Form_Unload();
}

bool WebDirectorySelect::btnCancel_Click() {
  // Must be set before Form_Unload, which then closes without the permission question.
  m_bCancel = true;
  return Form_Unload();
}

bool WebDirectorySelect::Form_Unload() {
  if (m_bCancel) return true;
  try {
    // The question is put only for a chosen directory that lacks the permission; closing without a
    // directory asks nothing.
    if (m_oDirectory && !m_oDirectory->HasExecutePermission()) {
      ui::MessageBoxRequest ask;
      ask.title = std::string(text::kExecuteRequiredTitle);
      ask.text = std::string(text::kExecuteRequired);
      ask.icon = ui::Icon::Question;
      ask.buttons = ui::Buttons::YesNoCancel;
      ask.defaultButton = ui::kIdNo;
      int answer = ui::GetUiServices().MessageBox(ask);
      // Set anew at each answer, so a Yes from an earlier attempt is withdrawn by a later No or
      // Cancel.
      m_bAllowExecute = answer == ui::kIdYes;
      if (answer == ui::kIdYes) {
        // Committed by the caller's OK.
      } else if (answer == ui::kIdCancel) {
        return false;
      } else {
        ui::MessageBoxRequest reminder;
        reminder.title = std::string(text::kReminderTitle);
        reminder.text = std::string(text::kReminder);
        reminder.icon = ui::Icon::Warning;
        ui::GetUiServices().MessageBox(reminder);
      }
    }
  } catch (const std::exception& e) {
    // A failure of the check is shown but does not hold the dialog open: control goes on to the
    // final return.
    auto [number, description] = Details(e);
    showError(text::kWebDirPermissionFailed, number, description);
  }
  return true;
}

}  // namespace qm::editor
