// The options dialog's model (frmOptions of the editor's design): the controls of its five tabs with
// their texts, check states and enabled states, filled from the options key, and what loading, the
// tab change, OK, Cancel, Help and the controls' own click behaviours do. The controls are the editor's
// live option values: the rest of the editor reads them here, not from the registry. The Qt dialog is
// a thin view over this model.
#pragma once

#include "editor/editor_state.h"
#include "editor/options_host.h"
#include "editor/registry_access.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qm::editor {

struct Control {
  std::string text;  // an edit's text, a combo's current text; a button's Tag
  bool checked = false;
  bool enabled = true;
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
  // Reports Database.
  Control optMSAccess, optSQLServer, txtMDBPath, cboServer, chkNTAuthentication, txtUsername, txtPassword, cboDatabase,
      txtOwner;
};

// The tabs, in the order of the tab control.
enum OptionsTab : int { kTabGeneral = 0, kTabLogging = 1, kTabCache = 2, kTabReporting = 3, kTabDatabase = 4 };
inline constexpr int kOptionsTabCount = 5;

// Entries of the log setting, and the captions of the cache labels.
inline constexpr std::array<const char*, 3> kLoggingTypes = {"None", "Unknown browsers", "All browsers"};

class OptionsModel {
 public:
  // `host` may be null: no definition file is open and OK has no reports steps.
  OptionsModel(const MdlRegistry& registry, EditorState& state, EditorSettings settings, OptionsHost* host);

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
  void DatabaseEdited() { dbSettingsChanged_ = true; }
  void ReportingEdited() { reportSettingsChanged_ = true; }
  // btnCacheRecommend_Click: asks for the number of visitors and fills the three cache fields.
  void RecommendCache();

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
};

}  // namespace qm::editor
