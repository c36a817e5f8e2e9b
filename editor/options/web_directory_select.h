// The web-directory dialog (WebDirectorySelect): the web sites of the local web server and the tree
// of the chosen site's virtual directories; it answers the chosen directory's folder and virtual path,
// and offers to let a directory run the reports service when it may not yet. The model of the dialog:
// the Qt window (web_directory_dialog.h) shows it and sends the user's clicks here.
#pragma once

#include "editor/options/editor_state.h"
#include "editor/options/web_directory.h"

#include <memory>
#include <string>
#include <vector>

namespace qm::editor {

class WebDirectorySelect {
 public:
  WebDirectorySelect(const DirectoryService& service, EditorState& state) : service_(service), state_(state) {}

  // Public members: the caller's directory on the way in; the choice on the way out.
  std::string m_sInstallDir;
  std::string m_sVirtualPath;
  bool m_bCancel = false;
  // The user allowed the chosen directory to run the service; the caller commits that (the options
  // dialog on its OK), so that cancelling it changes nothing.
  bool m_bAllowExecute = false;

  // The controls.
  std::vector<std::string> cboWebServer;
  int cboWebServerIndex = -1;
  TreeView tvIISDirectory;
  std::string StatusBar1;

  void Form_Load();
  // The site list's choice changed (cboWebServerIndex holds it).
  void cboWebServer_Click();
  // A tree node was clicked (tvIISDirectory.selected holds it).
  void tvIISDirectory_Click();
  // Select and Cancel: true when the dialog closes.
  bool btnOK_Click();
  bool btnCancel_Click();
  // Closing, whatever closes the dialog: false when it stays open (Cancel at the permission question).
  bool Form_Unload();

 private:
  void ShowChoice();
  void showError(std::string_view text, long number, const std::string& description);

  // No site to choose from: the configuration file is missing, or declares none.
  static void showNoSite(const std::string& configFile, bool fileExists);

  const DirectoryService& service_;
  EditorState& state_;
  std::string m_sMachine;
  std::unique_ptr<WebService> m_oWebService;
  std::shared_ptr<WebServer> m_oWebServer;
  std::shared_ptr<Directory> m_oDirectory;
};

}  // namespace qm::editor
