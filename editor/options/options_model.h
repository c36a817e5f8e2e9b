// The options dialog's model (frmOptions of the editor's design): the controls of its five tabs with
// their texts, check states and enabled states, filled from the options key, and what loading, the
// tab change, OK, Cancel, Help and the controls' own click behaviours do. The controls are the editor's
// live option values: the rest of the editor reads them here, not from the registry. The Qt dialog is
// a thin view over this model.
#pragma once

#include "editor/options/editor_state.h"
#include "editor/options/options_host.h"
#include "editor/options/registry_access.h"

#include <array>
#include <functional>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qm::editor {

struct Control {
  std::string text;  // an edit's text, a combo's current text; a button's Tag; a label's caption
  bool checked = false;
  bool enabled = true;
  std::vector<std::string> items;  // a combo's list
  int listIndex = -1;              // the list entry a combo shows; -1 for a typed text
};

// The controls, named as the dialog names them.
struct OptionsControls {
  // General.
  Control ckAutoLoad, txAutoBDF, ckShowVersion, ckShowSystem;
  Control lblMajorVer, txMajorver, lblMinorVer, txMinorVer, ckVerIncrement;
  // Logging.
  Control ckEnableLogging, cbLoggingType, cbServerId, txLogFile, ckLogHitTester;
  // Cache.
  Control ckPerfMode, txCacheMax, txCacheTO, txCacheClean, btnCacheRecommend, btnCacheNotes;
  std::array<Control, 7> cachelabel;
  // Reporting Options (the Tag of btnRptSelectProp holds the properties to log).
  Control btnRptSelectProp, optRptLocalServer, optRptRemoteServer, txtWebAddress, txtWebDir, txtLogFileDir, txtURL;
  // Its labels and buttons that follow where the service runs (the local-only controls).
  Control lbWebAddress, lbWebDir, lbLogFile, btnVrwsPathSelect;
  // Reports Database.
  Control optMSAccess, optSQLServer, txtMDBPath, cboServer, chkNTAuthentication, txtUsername, txtPassword, cboDatabase,
      txtOwner;
  // The ODBC driver of the server database (vrwsOdbcDriver): the drivers the driver manager lists.
  Control lblDriver, cboDriver;
  Control fraReportsDatabase, btnPickMDB, SQLServerFrame, lblSQLServer, lblUsername, lblPassword, lblDatabase, lblOwner,
      btnDisplayDatabases, btnTest, btnCreate, Status;
};

// The states of the Reports Database tab (SetState).
enum DbSettingsState : int {
  kDbAccessNoPath = 0,
  kDbAccessPath = 1,
  kDbNoServer = 2,
  kDbNoUsername = 3,
  kDbNoPassword = 4,
  kDbNoDatabase = 5,
  kDbNoOwner = 6,
  kDbComplete = 7,
  kDbRemoteService = 8,
};

// The tabs, in the order of the tab control.
enum OptionsTab : int { kTabGeneral = 0, kTabLogging = 1, kTabCache = 2, kTabReporting = 3, kTabDatabase = 4 };
inline constexpr int kOptionsTabCount = 5;

// Entries of the log setting, and the captions of the cache labels.
inline constexpr std::array<const char*, 3> kLoggingTypes = {"None", "Unknown browsers", "All browsers"};

struct ServerDatabase;
class SQLServerDMO;
class WebDirectorySelect;
class PropertiesSelect;

// The windows the Reporting Options tab opens modally; the Qt dialog sets them. Without one, the
// window counts as closed at once with Cancel.
struct ReportingWindows {
  std::function<void(WebDirectorySelect&)> webDirectory;  // runs the dialog from Form_Load to its unload
  std::function<void(PropertiesSelect&)> properties;      // runs frmProperties from Form_Load to OK or Cancel
  // The page-code generator, given the properties to log and the service URL.
  std::function<void(const std::string& properties, const std::string& url)> codeGenerator;
};

class OptionsModel {
 public:
  // `host` may be null: no definition file is open and OK has no reports steps.
  OptionsModel(const MdlRegistry& registry, EditorState& state, EditorSettings settings, OptionsHost* host);
  ~OptionsModel();

  // Form_Load: resets every control to the form's design and fills it from the options key.
  void Load();
  // Form_Activate: records the version fields; the tab to select.
  int Activate();
  // SSTabOptions_Click: the user left `tabLeft` for `tabNow`; the tab that is to be selected then.
  int TabChanged(int tabLeft, int tabNow);
  int SelectedTab() const { return selectedTab_; }
  // cmdOK_Click: true when OK went through (values written, dialog reloaded); false when it ended
  // early (a refused field, or a reports check), with the user's edits kept.
  bool Ok();
  // cmdCancel_Click: reloads; nothing is written.
  void Cancel() { Load(); }
  // cmdHelp_Click: the help topic of the selected tab.
  void Help();
  static int HelpTopic(int tab);

  // The controls' own behaviours, run as a user's click or edit runs them.
  void SetEnableLogging(bool checked);
  void SetPerfMode(bool checked);
  void SetAutoLoad(bool checked);
  void ChooseRemoteServer(bool remote);
  void ChooseAccess(bool access);
  void SetIntegratedSecurity(bool checked);
  // An edit of txtUsername, txtPassword, txtOwner or cboDatabase (typed or picked), whose text the
  // control already holds.
  void DatabaseEdited();
  void ReportingEdited() { reportSettingsChanged_ = true; }
  // btnCacheRecommend_Click: asks for the number of visitors and fills the three cache fields.
  void RecommendCache();

  // The Reports Database tab.
  // The options dialog shows (or hides) its window: the server list is filled only while it shows.
  void SetVisible(bool visible) { visible_ = visible; }
  // txtMDBPath's change, cboServer's change (a typed text) and click (a list entry, by index).
  void MdbPathEdited();
  void ServerEdited();
  void ServerClicked(int index);
  // The driver box typed in or picked from: the next connection and OK use that driver.
  void DriverEdited();
  void DriverClicked(int index);
  // txtOwner losing the focus: true when the owner was refused and emptied (the focus goes back to it).
  bool OwnerLeft();
  // btnPickMDB, btnDisplayDatabases (Lookup), btnCreate (Initialize), btnTest.
  void PickMdb();
  void Lookup();
  void Initialize();
  void TestSettings();
  // Recomputes the state, the enabled controls and the hint.
  void ShowState();
  int SetState();
  void EnumSQLServers();
  // False when the user asked to correct the settings (a Cancel in a failure message).
  bool VerifySQLSettings(bool force);
  int dbSettingsState() const { return dbSettingsState_; }
  bool tablesInitialized() const { return tablesInitialized_; }
  bool tablesTested() const { return tablesTested_; }
  bool tablesWorking() const { return tablesWorking_; }
  bool serverListAvailable() const { return serverListAvailable_; }
  // m_sSQLServer: cboServer's text, unless the list's placeholder line is shown.
  const std::string& SQLServerName() const { return sqlServer_; }
  const std::string& loadedServerName() const { return loadedServerName_; }

  // Opening and closing a definition file.
  void ShowDocumentVersion(std::int16_t major, std::int16_t minor);
  void ClearDocumentVersion();

  OptionsControls& controls() { return controls_; }
  const OptionsControls& controls() const { return controls_; }

  std::int16_t loadedMajorVersion() const { return loadedMajorVersion_; }
  std::int16_t loadedMinorVersion() const { return loadedMinorVersion_; }
  bool dbSettingsChanged() const { return dbSettingsChanged_; }
  bool reportSettingsChanged() const { return reportSettingsChanged_; }
  const std::string& loadedServiceUrl() const { return loadedServiceUrl_; }
  const std::string& serviceUrlPath() const { return serviceUrlPath_; }
  const std::string& loadedWebDir() const { return loadedWebDir_; }
  bool UseThisMachine() const { return useThisMachine_; }
  bool UseAccess() const { return useAccess_; }
  const std::string& optionsKey() const { return optionsKey_; }

  // The Reporting Options tab (reporting_tab.cpp). Change handlers run after the control holds the
  // new text; a LostFocus handler answers false when the focus goes back into its box.
  ReportingWindows& reportingWindows() { return reportingWindows_; }
  void WebAddressChanged();
  void WebAddressLeft();
  void WebDirChanged();
  bool WebDirLeft();
  void LogDirChanged();
  bool LogDirLeft();
  void URLChanged();
  void VrwsPathSelect();
  void TestVRWS();
  void RptSelectProp();
  bool verifyRptPropertiesSelected();
  void ensureTrailingSlash();
  // False when the service could not be deployed into the chosen folder (the reason was shown).
  bool CopyVRWS();
  const std::string& WebDir() const { return webDir_; }
  const std::string& LogDirectory() const { return logDirectory_; }
  const std::string& URL() const { return url_; }
  const std::string& localWebAddress() const { return localWebAddress_; }
  bool permissionAdviceShown() const { return permissionAdviceShown_; }
  // The web host's configuration file that the web-directory dialog browses.
  std::string WebHostConfig() const;

  // The minor version as the dialog shows it ("00").
  static std::string FormatVersion00(std::int32_t number);

 private:
  std::string GetRegValStr(const char* name) const;
  RegRead Read(const char* name) const;
  void ResetToDesign();
  void LoadPassword();
  // The first field OK cannot store, with its message; nothing when all can be.
  std::optional<std::pair<int, std::string>> RefusedField() const;
  void Write(const char* name, const RegData& value, DWORD type, bool create = false);
  void StorePassword();
  // The log file may be opened for appending by the web host's account (an absolute name, in a folder that
  // account may write in).
  bool LogFileUsable() const;
  // The reports service's log folder, made when it is missing (with its missing parents) and given to
  // the web host's account; a failure is shown.
  void MakeServiceLogFolder();
  // Lets the web host run the service in the folder mapping `webDir` (when it may not yet).
  void AllowServiceIn(const std::string& webDir);
  // After a move to `webDir`: the service in the folder loaded before is taken out once the new one
  // answers.
  void RemoveMovedDeployment(const std::string& config, const std::string& webDir);
  void ClearTableFlags() { tablesInitialized_ = tablesTested_ = tablesWorking_ = false; }
  void CheckSettingsComplete() const;
  ServerDatabase ServerSettings() const;

  const MdlRegistry& registry_;
  EditorState& state_;
  EditorSettings settings_;
  OptionsHost* host_;
  std::string optionsKey_ = kOptionsKey;

  OptionsControls controls_;
  int selectedTab_ = 0;
  bool tabGuard_ = false;
  std::int16_t loadedMajorVersion_ = 0;
  std::int16_t loadedMinorVersion_ = 0;
  bool dbSettingsChanged_ = false;
  bool reportSettingsChanged_ = false;
  std::string loadedServiceUrl_;
  std::string serviceUrlPath_;
  std::string loadedWebDir_;
  bool useThisMachine_ = true;
  bool useAccess_ = false;
  std::optional<std::int32_t> loadedProviderType_;

  // The Reports Database tab.
  bool visible_ = false;
  int dbSettingsState_ = 0;
  bool tablesInitialized_ = false;
  bool tablesTested_ = false;
  bool tablesWorking_ = false;
  std::string sqlServer_;
  std::string loadedServerName_;
  bool serverListAvailable_ = false;
  bool serverListFilled_ = false;
  std::string odbcDriver_;
  std::string loadedOdbcDriver_;
  bool requireTls_ = false;
  std::unique_ptr<SQLServerDMO> dmo_;

  // The Reporting Options tab.
  ReportingWindows reportingWindows_;
  std::string webDir_, logDirectory_, url_, localWebAddress_;
  bool permissionAdviceShown_ = false;
  bool deploymentFailed_ = false;  // the last deployment failed: the next OK tries again
  std::string pendingExecuteDir_;  // the folder the web-directory dialog was allowed to run the service in
};

}  // namespace qm::editor
