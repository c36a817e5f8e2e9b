// Loading, OK, Cancel, Help and the tab guard of the options dialog, and the Logging and Cache tabs'
// behaviours (enabling rules, cache advice).
#include "editor/options/options_model.h"

#include "editor/messages.h"
#include "editor/documents/numeric_text.h"
#include "editor/options/host_account.h"
#include "editor/options/password_file.h"
#include "editor/options/reports_database.h"
#include "platform/base/ascii.h"
#include "platform/db/odbc_backend.h"
#include "reports-service/schema/server_connection.h"
#include "platform/ui/ui_services.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <limits>

namespace qm::editor {

namespace {

// Moves the option values between the registry and controls_, an in-memory picture of the dialog's
// fields. Load fills the controls and keeps copies of some values as they were stored; the setters
// apply a choice together with the enabling that follows from it, and some raise a changed flag.
// Ok works in a fixed order: refuse bad fields, check the log file and the reports settings, write
// the values, call CopyVRWS, then Load again so that controls, copies and flags match the store.
// Activate must follow a Load, because it takes the starting document version from the controls.
constexpr std::int64_t kCacheFieldMax = std::numeric_limits<std::int32_t>::max();
// Load uses these when a stored cache value is missing or is not a whole number from 0 to
// kCacheFieldMax. They are kept as text because they go straight into the edit fields.
constexpr const char* kDefaultCacheMax = "330000";
constexpr const char* kDefaultCacheTimeout = "43200";
constexpr const char* kDefaultCacheClean = "1800";
// Indexed by tab number, so the order must follow the tabs.
constexpr int kHelpTopics[kOptionsTabCount] = {794, 888, 710, 1054, 1055};

// An option may be stored as a number or as text, and both are read alike: a stored number 1 and a
// stored text "1" both give 1.0. An absent value or a text without a number gives an empty
// optional, and the two helpers below rely on how that compares.
std::optional<double> NumericOf(const RegRead& read) {
  if (!read.has()) return std::nullopt;
  if (const std::int32_t* number = read.number()) return *number;
  return NumberFromText(read.text());
}

// An empty optional does not equal 1.0, so absent or unreadable options load as off.
bool IsOne(const RegRead& read) {
  return NumericOf(read) == 1.0;
}
// Checked when absent; otherwise unchecked only when 0.
bool CheckedUnlessZero(const RegRead& read) {
  if (!read.has()) return true;
  // The opposite of IsOne for unreadable text: an empty optional differs from 0.0, so the box ends
  // up checked.
  return NumericOf(read) != 0.0;
}

std::string Lower(std::string text) {
  for (char& c : text) c = qm::text::asciiLower(c);
  return text;
}

// Load turns 1 and 2 back into the entries at index 1 and 2 and any other number into entry 0, so
// the 3 returned here for entry 0 survives a save and reload. A text that matches no entry is
// stored as 3 too.
int LoggingTypeCode(const std::string& choice) {
  if (choice == kLoggingTypes[1]) return 1;
  if (choice == kLoggingTypes[2]) return 2;
  return 3;
}

// A version field as a 16-bit number, 0 when it is empty or holds none.
std::int16_t VersionOf(const std::string& text) {
  auto number =
      WholeNumberFromText(text, std::numeric_limits<std::int16_t>::min(), std::numeric_limits<std::int16_t>::max());
  // The limits passed above are those of the result type, so the cast cannot cut the number.
  return static_cast<std::int16_t>(number.value_or(0));
}

// The box has only an OK button, so its result carries nothing and is dropped.
void Message(std::string_view title, std::string text, qm::ui::Icon icon) {
  qm::ui::MessageBoxRequest request;
  request.title = std::string(title);
  request.text = std::move(text);
  request.icon = icon;
  request.buttons = qm::ui::Buttons::Ok;
  qm::ui::GetUiServices().MessageBox(request);
}

}  // namespace

// The host may be null. The methods here test it before use; without one, Load leaves the version
// fields disabled and Ok leaves the document alone.
OptionsModel::OptionsModel(const MdlRegistry& registry, EditorState& state, EditorSettings settings, OptionsHost* host)
    : registry_(registry),
      state_(state),
      settings_(std::move(settings)),
      host_(host),
      dmo_(std::make_unique<SQLServerDMO>()) {}

OptionsModel::~OptionsModel() = default;

// Pads the digits to at least two and only then puts the sign in front: 5 gives "05", -5 gives
// "-05" and 123 stays "123". The number is widened to 64 bits before it is negated, because the
// lowest 32-bit value has no positive counterpart in 32 bits.
std::string OptionsModel::FormatVersion00(std::int32_t number) {
  std::string digits = std::to_string(number < 0 ? -static_cast<std::int64_t>(number) : number);
  if (digits.size() < 2) digits.insert(0, 2 - digits.size(), '0');
  return number < 0 ? "-" + digits : digits;
}

RegRead OptionsModel::Read(const char* name) const {
  return registry_.queryValue(HKEY_LOCAL_MACHINE, optionsKey_, name);
}

// An absent value and an empty text look the same to callers, so the fallbacks in Load test for an
// empty string.
std::string OptionsModel::GetRegValStr(const char* name) const {
  const RegRead read = Read(name);
  return read.has() ? read.text() : std::string();
}

void OptionsModel::ResetToDesign() {
  // Replacing the whole set first keeps texts, checks and list positions of an earlier Load from
  // lingering. The controls disabled below are enabled again by Load where the stored options or
  // an open document call for it.
  controls_ = OptionsControls{};
  OptionsControls& c = controls_;
  for (Control* control : {&c.txAutoBDF, &c.lblMajorVer, &c.txMajorver, &c.lblMinorVer, &c.txMinorVer})
    control->enabled = false;
  for (Control* control : {&c.cbLoggingType, &c.cbServerId, &c.txLogFile, &c.ckLogHitTester}) control->enabled = false;
  for (Control& label : c.cachelabel) label.enabled = false;
  for (Control* control : {&c.txCacheMax, &c.txCacheTO, &c.txCacheClean}) control->enabled = false;
  c.cbLoggingType.text = kLoggingTypes[0];
}

// Also runs at the end of Ok, so it has to start over from whatever state the dialog is in: the
// controls are reset first and the changed flags are cleared last. Edits that were not stored are
// lost.
void OptionsModel::Load() {
  pendingExecuteDir_.clear();
  ResetToDesign();
  OptionsControls& c = controls_;
  const std::string& baseDir = state_.baseDir;

  c.cbServerId.text = "All";
  if (IsOne(Read("loggingEnabled"))) {
    c.ckEnableLogging.checked = true;
    // The same four controls as in SetEnableLogging; keep the two lists in step.
    for (Control* control : {&c.cbLoggingType, &c.cbServerId, &c.txLogFile, &c.ckLogHitTester}) control->enabled = true;
  }
  if (IsOne(Read("loggingHitTester"))) c.ckLogHitTester.checked = true;
  c.txLogFile.text = GetRegValStr("logFile");
  // With the base folder "/opt/qm" this gives "/opt/qm/browsers.out". The constant brings the
  // slash, so baseDir must not end with one.
  if (c.txLogFile.text.empty()) c.txLogFile.text = baseDir + std::string(text::kBrowsersOut);
  {
    const std::optional<double> type = NumericOf(Read("loggingType"));
    c.cbLoggingType.text = type == 1.0 ? kLoggingTypes[1] : type == 2.0 ? kLoggingTypes[2] : kLoggingTypes[0];
  }

  const RegRead defaultBdf = registry_.queryValue(HKEY_LOCAL_MACHINE, kBrowserDefsKey, "default");
  const std::string defaultDefinitions = defaultBdf.has() ? defaultBdf.text() : std::string();
  c.ckShowVersion.checked = CheckedUnlessZero(Read("propShowVer"));
  c.ckShowSystem.checked = IsOne(Read("propShowSys"));
  c.ckVerIncrement.checked = IsOne(Read("verIncrement"));
  c.ckAutoLoad.checked = IsOne(Read("autoload"));
  if (c.ckAutoLoad.checked) c.txAutoBDF.enabled = true;
  const std::string autoBdf = GetRegValStr("autoloadBDF");
  // Fewer than two characters do not count as a file name, so an empty text or a lone "0" falls
  // back to the default definitions file.
  c.txAutoBDF.text = autoBdf.size() < 2 ? defaultDefinitions : autoBdf;

  if (host_ && host_->DocumentOpen()) ShowDocumentVersion(host_->DocumentMajorVersion(), host_->DocumentMinorVersion());

  // Goes through the setter so that the labels, the fields and the recommend button all take their
  // enabled state from the stored option.
  SetPerfMode(IsOne(Read("perfMode")));
  struct CacheField {
    const char* name;
    Control* control;
    const char* fallback;
  };
  for (const CacheField& field : {CacheField{"perfCacheMaximum", &c.txCacheMax, kDefaultCacheMax},
                                  CacheField{"perfCacheTimeout", &c.txCacheTO, kDefaultCacheTimeout},
                                  CacheField{"perfCacheCleanInterval", &c.txCacheClean, kDefaultCacheClean}}) {
    const std::string stored = GetRegValStr(field.name);
    // A stored text outside the range, such as "abc" or "-1", gives way to the fallback.
    // RefusedField uses the same limits, so a freshly loaded cache field does not block OK.
    field.control->text = WholeNumberFromText(stored, 0, kCacheFieldMax) ? stored : std::string(field.fallback);
  }

  c.btnRptSelectProp.text = GetRegValStr("rptProperties");
  // This call also raises reportSettingsChanged_, although nothing was edited; the end of Load
  // clears it.
  ChooseRemoteServer(IsOne(Read("vrwsRemote")));
  c.txtWebAddress.text = GetRegValStr("vrwsLocalWebAddress");
  c.txtWebDir.text = GetRegValStr("vrwsInstallPath");
  // This copy and loadedServiceUrl_ keep what the key held. Ok compares the URL with its copy and
  // writes both back when CopyVRWS fails.
  loadedWebDir_ = c.txtWebDir.text;
  c.txtLogFileDir.text = GetRegValStr("vrwsLogFilePath");
  if (c.txtLogFileDir.text.empty()) c.txtLogFileDir.text = baseDir + std::string(text::kReportsLogs);
  c.txtURL.text = GetRegValStr("vrwsURL");
  loadedServiceUrl_ = c.txtURL.text;
  localWebAddress_ = c.txtWebAddress.text;
  webDir_ = c.txtWebDir.text;
  logDirectory_ = c.txtLogFileDir.text;
  url_ = c.txtURL.text;
  {
    // The lowered copy serves only to recognise the scheme; the path is cut from the original
    // text, so its letter case is kept.
    const std::string lower = Lower(loadedServiceUrl_);
    std::size_t start = std::string::npos;  // 0-based index of the search start
    if (lower.find("http://") != std::string::npos) {
      start = 7;
    } else if (lower.find("https://") != std::string::npos) {
      start = 8;
    }
    if (start != std::string::npos && start <= loadedServiceUrl_.size()) {
      const std::size_t slash = loadedServiceUrl_.find('/', start);
      if (slash != std::string::npos) serviceUrlPath_ = "/" + loadedServiceUrl_.substr(slash + 1);
    }
  }

  const RegRead provider = Read("vrwsProviderType");
  // Stays empty when the key holds no readable type. SQL Server is then chosen, as for any type
  // other than 1. Ok needs the remembered number to keep a type that neither button stands for.
  loadedProviderType_.reset();
  if (const std::optional<double> type = NumericOf(provider)) loadedProviderType_ = static_cast<std::int32_t>(*type);
  useAccess_ = loadedProviderType_ == 1;
  c.optMSAccess.checked = useAccess_;
  c.optSQLServer.checked = !useAccess_;
  c.txtMDBPath.text = GetRegValStr("vrwsMDBPath");
  c.cboServer.text = GetRegValStr("vrwsServer");
  // Ok writes this copy, not the box's text, since the box may show a line that is no server name.
  sqlServer_ = c.cboServer.text;
  loadedServerName_ = c.cboServer.text;
  serverListFilled_ = false;
  // The reports service refuses integrated security (a Windows login needs a domain): the box stays
  // off and disabled whatever the key holds, and OK stores 0.
  c.chkNTAuthentication.checked = false;
  c.txtUsername.text = GetRegValStr("vrwsUsername");
  LoadPassword();
  c.cboDatabase.text = GetRegValStr("vrwsDatabase");
  c.txtOwner.text = GetRegValStr("vrwsTableOwner");
  // Both copies stay empty when the key names no driver, even though the box below shows the
  // default one. Ok compares them, so a default that was merely displayed is not stored.
  odbcDriver_ = loadedOdbcDriver_ = GetRegValStr("vrwsOdbcDriver");
  c.cboDriver.items = qm::db::installedOdbcDrivers();
  c.cboDriver.text = odbcDriver_.empty() ? std::string(qm::reports::schema::kDefaultSqlServerDriver) : odbcDriver_;
  // Remains -1 when the driver shown is not among the installed ones; its name still appears as
  // the box's text.
  c.cboDriver.listIndex = -1;
  for (std::size_t i = 0; i < c.cboDriver.items.size(); ++i)
    if (c.cboDriver.items[i] == c.cboDriver.text) c.cboDriver.listIndex = static_cast<int>(i);
  requireTls_ = IsOne(Read("vrwsRequireTLS"));
  dmo_->SetDriver(odbcDriver_, requireTls_);
  ClearTableFlags();
  ShowState();

  // Must stay last: ChooseRemoteServer has raised one of these flags above, and left set it would
  // make the next OK announce new settings that nobody changed.
  dbSettingsChanged_ = false;
  reportSettingsChanged_ = false;
}

// The file comes before a plain value in the key. The plain value is used when no file is named or
// when ReadPasswordFileText returns nothing for it. A value stored as a number is not taken for a
// password, and with neither source the field is empty.
void OptionsModel::LoadPassword() {
  std::string password;
  const std::string file = GetRegValStr("vrwsPasswordFile");
  if (std::optional<std::string> fromFile = file.empty() ? std::nullopt : ReadPasswordFileText(file)) {
    password = *fromFile;
  } else if (const RegRead plain = Read("vrwsPassword"); plain.has() && !plain.number()) {
    password = plain.text();  // a plain text from an earlier writer; OK moves it into the file
  }
  controls_.txtPassword.text = password;
}

// Takes the version from the controls, not from the host, so Load must have filled them. Ok
// compares the fields with these numbers to decide whether the document changed. Empty fields
// count as 0.
int OptionsModel::Activate() {
  loadedMajorVersion_ = VersionOf(controls_.txMajorver.text);
  loadedMinorVersion_ = VersionOf(controls_.txMinorVer.text);
  selectedTab_ = state_.optionsStartTab;
  return selectedTab_;
}

// While the wizard runs, leaving the start tab is answered with a message and undone. With start
// tab 1 and a move to tab 3, the inner call is TabChanged(3, 1): tab 3 is not the start tab, so
// the normal path runs, keeps 1 as the start tab and returns 1. The caller has to show the tab
// returned, not the one requested. Outside the wizard the new tab becomes the start tab that
// Activate selects.
int OptionsModel::TabChanged(int tabLeft, int tabNow) {
  if (tabLeft == state_.optionsStartTab && state_.inSetupWizard && !tabGuard_) {
    Message(text::kWizardTitle, std::string(text::kWizardText), qm::ui::Icon::Information);
    // Ends the recursion even if both arguments are the start tab; the normal path lowers the
    // guard again, so the next attempt shows the message once more.
    tabGuard_ = true;
    // Selecting the tab left again runs the change once more, now through the other branch.
    return TabChanged(tabNow, tabLeft);
  }
  state_.optionsStartTab = static_cast<std::int16_t>(tabNow);
  tabGuard_ = false;
  selectedTab_ = tabNow;
  return tabNow;
}

// A tab outside the table gives topic 0 instead of reading past its end; tab 2 gives 710.
int OptionsModel::HelpTopic(int tab) {
  return tab >= 0 && tab < kOptionsTabCount ? kHelpTopics[tab] : 0;
}

void OptionsModel::Help() {
  qm::ui::GetUiServices().ShowHelpTopic(HelpTopic(selectedTab_));
}

void OptionsModel::SetEnableLogging(bool checked) {
  OptionsControls& c = controls_;
  c.ckEnableLogging.checked = checked;
  for (Control* control : {&c.cbLoggingType, &c.cbServerId, &c.txLogFile, &c.ckLogHitTester})
    control->enabled = checked;
  // Ok stores this box whether or not it is enabled, so a check left behind would still be written
  // as 1 after logging was turned off.
  if (!checked) c.ckLogHitTester.checked = false;
}

void OptionsModel::SetPerfMode(bool checked) {
  OptionsControls& c = controls_;
  c.ckPerfMode.checked = checked;
  for (Control& label : c.cachelabel) label.enabled = checked;
  for (Control* control : {&c.txCacheMax, &c.txCacheTO, &c.txCacheClean, &c.btnCacheRecommend})
    control->enabled = checked;
}

void OptionsModel::SetAutoLoad(bool checked) {
  controls_.ckAutoLoad.checked = checked;
  controls_.txAutoBDF.enabled = checked;
}

// Ok stores only the remote button but makes the log folder only while the local one is checked,
// so the two must stay opposites.
void OptionsModel::ChooseRemoteServer(bool remote) {
  controls_.optRptRemoteServer.checked = remote;
  controls_.optRptLocalServer.checked = !remote;
  useThisMachine_ = !remote;
  reportSettingsChanged_ = true;
  // enableServiceLocation: the local-only controls follow the choice.
  OptionsControls& c = controls_;
  for (Control* local : {&c.lbWebAddress, &c.txtWebAddress, &c.lbWebDir, &c.txtWebDir, &c.btnVrwsPathSelect,
                         &c.lbLogFile, &c.txtLogFileDir})
    local->enabled = !remote;
  ShowState();
}

void OptionsModel::ChooseAccess(bool access) {
  controls_.optMSAccess.checked = access;
  controls_.optSQLServer.checked = !access;
  useAccess_ = access;
  // Makes Ok run VerifySQLSettings and lets the chosen button replace a stored provider type that
  // neither button stands for.
  dbSettingsChanged_ = true;
  ShowState();
  // The server list matters only for SQL Server, and the search is held back while visible_ is
  // unset.
  if (!access && visible_) EnumSQLServers();
}

void OptionsModel::SetIntegratedSecurity(bool checked) {
  ClearTableFlags();
  controls_.chkNTAuthentication.checked = checked;
  dbSettingsChanged_ = true;
  ShowState();
}

// Cancel, an answer that is no number, and one that rounds to 0 or less or exceeds the field limit
// all leave the cache fields as they are. A recommendation only fills the controls; it is stored
// when Ok writes them.
void OptionsModel::RecommendCache() {
  const std::optional<std::string> answer = qm::ui::GetUiServices().InputBox(
      std::string(text::kCacheRecommendPrompt), std::string(text::kCacheRecommendTitle), std::string());
  if (!answer) return;
  const std::optional<double> number = NumberFromText(*answer);
  if (!number) return;
  const double visitors = RoundHalfEven(*number);
  if (visitors <= 0 || visitors > static_cast<double>(kCacheFieldMax)) return;
  OptionsControls& c = controls_;
  if (visitors > 2000) {
    c.txCacheMax.text = "1375000";
    c.txCacheClean.text = "1800";
    c.txCacheTO.text = "21600";
    return;
  }
  // The maximum grows by 3600 per visitor: 100 visitors give 360000. At 2000, the most that reach
  // this line, it is 7200000, which is still far below kCacheFieldMax.
  c.txCacheMax.text = std::to_string(static_cast<std::int64_t>(visitors) * 3600);
  c.txCacheClean.text = "1800";
  c.txCacheTO.text = "43200";
}

// Fills and enables the version fields in one step; ClearDocumentVersion undoes both.
void OptionsModel::ShowDocumentVersion(std::int16_t major, std::int16_t minor) {
  OptionsControls& c = controls_;
  c.txMajorver.text = std::to_string(major);
  c.txMinorVer.text = FormatVersion00(minor);
  for (Control* control : {&c.lblMajorVer, &c.lblMinorVer, &c.txMajorver, &c.txMinorVer}) control->enabled = true;
}

void OptionsModel::ClearDocumentVersion() {
  OptionsControls& c = controls_;
  c.txMajorver.text.clear();
  c.txMinorVer.text.clear();
  for (Control* control : {&c.lblMajorVer, &c.lblMinorVer, &c.txMajorver, &c.txMinorVer}) control->enabled = false;
}

// Tests the fields in the order listed and reports the first bad one with its tab, so Ok can show
// the message and select the matching tab. "40000" as major version exceeds 32767 and is refused
// for kTabGeneral.
std::optional<std::pair<int, std::string>> OptionsModel::RefusedField() const {
  const OptionsControls& c = controls_;
  struct Field {
    int tab;
    const Control* control;
    const char* label;
    std::int64_t lowest, highest;
  };
  std::vector<Field> fields = {
      {kTabCache, &c.txCacheMax, "Maximum memory available to cache", 0, kCacheFieldMax},
      {kTabCache, &c.txCacheTO, "Cache time out period", 0, kCacheFieldMax},
      {kTabCache, &c.txCacheClean, "Cache clean interval", 0, kCacheFieldMax},
  };
  // Without a document the version fields are empty, which would be refused, so they join the list
  // only while one is open.
  if (host_ && host_->DocumentOpen()) {
    fields.push_back({kTabGeneral, &c.txMajorver, "Major version", std::numeric_limits<std::int16_t>::min(),
                      std::numeric_limits<std::int16_t>::max()});
    fields.push_back({kTabGeneral, &c.txMinorVer, "Minor version", std::numeric_limits<std::int16_t>::min(),
                      std::numeric_limits<std::int16_t>::max()});
  }
  for (const Field& field : fields) {
    if (WholeNumberFromText(field.control->text, field.lowest, field.highest)) continue;
    const std::string_view suffix = field.tab == kTabCache ? text::kCacheFieldSuffix : text::kVersionFieldSuffix;
    return std::make_pair(field.tab, std::string(text::kCacheFieldPrefix) + field.label + std::string(suffix));
  }
  return std::nullopt;
}

void OptionsModel::Write(const char* name, const RegData& value, DWORD type, bool create) {
  // A failed write shows its own message; OK goes on with the next value.
  static_cast<void>(registry_.setKeyValue(HKEY_LOCAL_MACHINE, optionsKey_, name, value, type, create));
}

// A false result comes before the first Write below, and for a bad field or log file selectedTab_
// then names the tab to correct. True means that the writes were attempted: a refused write, a log
// folder that could not be made or a password file problem shows its own message but does not
// change the result.
bool OptionsModel::Ok() {
  OptionsControls& c = controls_;
  // Every field is checked before anything is written.
  if (const auto refused = RefusedField()) {
    Message(text::kInvalidValueTitle, refused->second, qm::ui::Icon::Warning);
    selectedTab_ = refused->first;
    return false;
  }
  if (c.ckEnableLogging.checked && !LogFileUsable()) {
    const std::string account =
        settings_.webHostAccount.empty() ? std::string("(this editor's account)") : settings_.webHostAccount;
    Message(text::kLogFileTitle,
            std::string(text::kLogFileText) + account + std::string(text::kLogFileMiddle) + c.txLogFile.text +
                std::string(text::kLogFileTail),
            qm::ui::Icon::Warning);
    selectedTab_ = kTabLogging;
    return false;
  }
  // This flag skips the reports checks and the restart notice, not the writes: the reports values
  // further down are stored either way.
  if (!state_.keepDefaultReportsDb) {
    if (!state_.skipLoggedPropertiesCheck && verifyRptPropertiesSelected()) {
      // The property selection takes the place of saving, so the user has to press OK again
      // afterwards.
      RptSelectProp();
      return false;
    }
    if (dbSettingsChanged_ && !VerifySQLSettings(false)) return false;
    // Has to precede both the comparison and the writes, so that they use the text it leaves.
    ensureTrailingSlash();
    if (c.txtURL.text != loadedServiceUrl_ || reportSettingsChanged_ || dbSettingsChanged_)
      Message(text::kNewSettingsTitle, std::string(text::kNewSettingsText), qm::ui::Icon::Information);
  }

  auto flag = [](const Control& control) { return RegData(std::int32_t{control.checked ? 1 : 0}); };
  auto number = [](const Control& control) {
    // RefusedField has accepted these texts with the same limits, so the optional holds a value
    // and fits 32 bits. Changing the limits in only one of the two places would break this.
    return RegData(static_cast<std::int32_t>(*WholeNumberFromText(control.text, 0, kCacheFieldMax)));
  };
  // Passes create explicitly as true, while the writes after it take the parameter's default; keep
  // it first.
  Write("loggingEnabled", flag(c.ckEnableLogging), REG_DWORD, true);
  Write("logFile", c.txLogFile.text, REG_SZ);
  Write("loggingType", std::int32_t{LoggingTypeCode(c.cbLoggingType.text)}, REG_DWORD);
  Write("loggingHitTester", flag(c.ckLogHitTester), REG_DWORD);
  Write("propShowVer", flag(c.ckShowVersion), REG_DWORD);
  Write("propShowSys", flag(c.ckShowSystem), REG_DWORD);
  Write("verIncrement", flag(c.ckVerIncrement), REG_DWORD);
  Write("autoload", flag(c.ckAutoLoad), REG_DWORD);
  Write("autoloadBDF", c.txAutoBDF.text, REG_SZ);

  const bool documentOpen = host_ && host_->DocumentOpen();
  if (documentOpen) {
    host_->SetDocumentVersion(VersionOf(c.txMajorver.text), VersionOf(c.txMinorVer.text));
    // Major 5 and minor 3 give " BDF Version: 5.03  ".
    host_->SetVersionPanel(" BDF Version: " + c.txMajorver.text + "." + FormatVersion00(VersionOf(c.txMinorVer.text)) +
                           "  ");
    // Compared as numbers with what Activate read, so a version typed in another form but with the
    // same value does not mark the document as changed.
    if (VersionOf(c.txMajorver.text) != loadedMajorVersion_ || VersionOf(c.txMinorVer.text) != loadedMinorVersion_)
      host_->MarkDocumentChanged();
  }

  Write("perfMode", flag(c.ckPerfMode), REG_DWORD);
  Write("perfCacheMaximum", number(c.txCacheMax), REG_DWORD);
  Write("perfCacheTimeout", number(c.txCacheTO), REG_DWORD);
  Write("perfCacheCleanInterval", number(c.txCacheClean), REG_DWORD);
  Write("rptProperties", c.btnRptSelectProp.text, REG_SZ);
  Write("vrwsRemote", flag(c.optRptRemoteServer), REG_DWORD);
  Write("vrwsLocalWebAddress", c.txtWebAddress.text, REG_SZ);
  Write("vrwsInstallPath", c.txtWebDir.text, REG_SZ);
  Write("vrwsLogFilePath", c.txtLogFileDir.text, REG_SZ);
  // The log folder field belongs to the local choice and is disabled for a remote server.
  if (c.optRptLocalServer.checked) MakeServiceLogFolder();
  Write("vrwsURL", c.txtURL.text, REG_SZ);
  // A provider type the dialog does not offer (a whole connection string) stays until the database
  // tab is changed.
  std::int32_t providerType = c.optMSAccess.checked ? 1 : 0;
  // A stored type 2, for example, matches neither button, and the buttons alone would turn it into
  // 0. It is written back until dbSettingsChanged_ says that the user chose anew.
  if (!dbSettingsChanged_ && loadedProviderType_ && *loadedProviderType_ != 0 && *loadedProviderType_ != 1)
    providerType = *loadedProviderType_;
  Write("vrwsProviderType", providerType, REG_DWORD);
  Write("vrwsMDBPath", c.txtMDBPath.text, REG_SZ);
  Write("vrwsServer", sqlServer_, REG_SZ);  // never the list's placeholder line
  Write("vrwsIntegratedSecurity", flag(c.chkNTAuthentication), REG_DWORD);
  Write("vrwsUsername", c.txtUsername.text, REG_SZ);
  StorePassword();
  Write("vrwsDatabase", c.cboDatabase.text, REG_SZ);
  Write("vrwsTableOwner", c.txtOwner.text, REG_SZ);
  // Written once chosen; a key that never named a driver keeps the service's default.
  if (odbcDriver_ != loadedOdbcDriver_) Write("vrwsOdbcDriver", odbcDriver_, REG_SZ);

  // Runs after the new values are in the key, so a failure has to overwrite these two with the
  // copies Load took. The other values stay as just written.
  if (!CopyVRWS()) {
    // Pages must never be sent to a service that is not there: the address and folder of the last
    // deployment stay.
    Write("vrwsURL", loadedServiceUrl_, REG_SZ);
    Write("vrwsInstallPath", loadedWebDir_, REG_SZ);
  }
  // Refreshes the loaded copies and flags too, so a second OK compares with what is now stored.
  Load();
  return true;
}

// Does nothing for a relative name or a folder that exists, whose owner and rights stay untouched.
// A failure only shows a message; Ok carries on and the folder's name stays in the key.
void OptionsModel::MakeServiceLogFolder() {
  const std::string& folder = controls_.txtLogFileDir.text;
  if (folder.empty() || folder.front() != '/') return;
  std::error_code error;
  if (std::filesystem::is_directory(folder, error)) return;
  // The folders made here are given to the web host's account, as the password file is, so that the
  // service can write its logs where the option says.
  std::vector<std::filesystem::path> made;
  // Collects the missing levels before they are made, deepest first, because afterwards they could
  // not be told from folders that were already there. If only /srv exists, /srv/qm/logs yields
  // /srv/qm/logs and /srv/qm.
  for (std::filesystem::path at = folder; !at.empty() && !std::filesystem::exists(at, error); at = at.parent_path()) {
    made.push_back(at);
    // The root is its own parent, so without this stop the walk could not end there.
    if (at == at.parent_path()) break;
  }
  std::filesystem::create_directories(folder, error);
  const std::optional<HostAccount> account = FindHostAccount(settings_.webHostAccount);
  // When creating the folders failed, the loop below stops at once and changes no rights; the
  // message then gives this first error.
  int failure = error.value();
  for (const std::filesystem::path& path : made) {
    if (failure) break;
    // The mode is set explicitly because the process's umask may have removed bits when the folder
    // was created.
    if (::chmod(path.c_str(), 0755) != 0 || (account && ::chown(path.c_str(), account->uid, account->gid) != 0))
      failure = errno;
  }
  if (failure)
    Message(text::kServiceLogFolderTitle,
            std::string(text::kServiceLogFolder) + folder + ": " + std::strerror(failure) + ".", qm::ui::Icon::Warning);
}

bool OptionsModel::LogFileUsable() const {
  const std::string& file = controls_.txLogFile.text;
  // A relative name would depend on the web host's working folder.
  if (file.empty() || file.front() != '/') return false;
  // With no account configured this is the account running the editor; a configured name that does
  // not exist makes the file unusable. Although the method is const, the check can touch the disk:
  // for a missing log file it may create and remove a trial file in the folder.
  const std::optional<HostAccount> account = FindHostAccount(settings_.webHostAccount);
  return account && AccountMayAppendTo(*account, file);
}

void OptionsModel::StorePassword() {
  const std::string& password = controls_.txtPassword.text;
  const RegRead plain = Read("vrwsPassword");
  const bool plainInKey = plain.has() && !plain.number();
  std::string file = GetRegValStr("vrwsPasswordFile");
  // An emptied field still goes on when a file is named, so that the old password in it is
  // replaced, or when the key holds a plain value, so that this can be deleted.
  if (password.empty() && file.empty() && !plainInKey) return;
  if (file.empty()) {
    file = state_.baseDir + std::string(text::kDefaultPasswordFile);
    // The name is stored before the file is written. If writing then fails, the plain value is
    // still in the key for LoadPassword to fall back on.
    Write("vrwsPasswordFile", file, REG_SZ);
  }
  const PasswordFileResult result = WritePasswordFile(file, password, settings_.webHostAccount);
  using Kind = PasswordFileResult::Kind;
  const std::string account =
      settings_.webHostAccount.empty() ? std::string("(this editor's account)") : settings_.webHostAccount;
  switch (result.kind) {
    case Kind::Written:
      break;
    case Kind::NotWritten:
      Message(text::kPasswordFileTitle,
              std::string(text::kPasswordFileNotWritten) + file + ": " + std::strerror(result.error) + ".",
              qm::ui::Icon::Error);
      return;  // a plain password stays in the key rather than being lost
    case Kind::NoAccount:
      Message(
          text::kPasswordFileTitle,
          std::string(text::kPasswordFileNoAccount) + account + std::string(text::kPasswordFileNoAccountTail) + file,
          qm::ui::Icon::Warning);
      break;
    case Kind::NotGiven:
      Message(text::kPasswordFileTitle,
              std::string(text::kPasswordFileNotGiven) + file + std::string(text::kPasswordFileNotGivenMiddle) +
                  account + std::string(text::kPasswordFileNotGivenTail) + " (" + std::strerror(result.error) + ")",
              qm::ui::Icon::Warning);
      break;
  }
  // Reached for Written, NoAccount and NotGiven; the last two concern the file's owner, not its
  // content. Deleting the plain value before the switch would lose the password when the file
  // could not be written.
  if (plainInKey) static_cast<void>(MdlRegistry::deleteValue(HKEY_LOCAL_MACHINE, optionsKey_, "vrwsPassword"));
}

}  // namespace qm::editor
