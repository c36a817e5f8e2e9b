// Editor-wide state that the options dialog shares with the rest of the editor, and the editor's own
// settings (values of the installation key that are not options: the support contact its messages
// name, and the account that runs the web host, which must own the reports database's password file).
#pragma once

#include <cstdint>
#include <string>

namespace qm::editor {

// HKEY_LOCAL_MACHINE paths.
inline constexpr const char kInstallKey[] = "SOFTWARE\\Quelmar\\Browser Editor\\1.0";
inline constexpr const char kOptionsKey[] = "SOFTWARE\\Quelmar\\Browser Editor\\1.0\\options";
inline constexpr const char kBrowserDefsKey[] = "SOFTWARE\\Quelmar\\Browser Editor\\1.0\\browserdefs";

struct EditorState {
  std::string baseDir;  // the installation folder, without a trailing "/"
  std::int16_t optionsStartTab = 0;
  bool inSetupWizard = false;
  bool keepDefaultReportsDb = false;
  bool skipLoggedPropertiesCheck = false;
  // The reporting options: the properties-to-log reminder was asked this run; the web-directory
  // dialog's last opening ended with its Select button.
  bool propertiesReminderShown = false;
  bool webDirectoryPicked = false;
};

struct EditorSettings {
  std::string supportContact = "support@example.com";
  std::string webHostAccount;  // empty: the account that runs the editor
  // The web host's configuration file, which stands for the web server's directory service; empty:
  // "qmweb.conf" in the installation folder.
  std::string webHostConfig;
  // The program that downloads the latest definitions; empty: "qmUpdate" in the installation folder.
  std::string updaterProgram;
};

// Reads the settings from the installation key (values "supportContact", "webHostAccount",
// "webHostConfig" and "updaterProgram"); a missing value keeps its default.
EditorSettings LoadEditorSettings();

}  // namespace qm::editor
