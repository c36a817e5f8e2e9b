// The Reports Database tab of the options dialog: its state and hint, the verification of its
// settings (a test row through the views, with the offer to create the tables), Lookup of the
// server's databases, Initialize, the file prompt and the owner check.
#include "editor/options/options_model.h"

#include "editor/options/ask.h"
#include "editor/options/reports_database.h"
#include "editor/messages.h"
#include "platform/base/ascii.h"
#include "platform/ui/ui_services.h"

namespace qm::editor {

namespace {

// Help topic carried by the two VerifySQLSettings boxes that offer to create the tables.
constexpr int kReportsHelpTopic = 1055;

// "[source] description" of whatever a setup operation raised.
std::string DetailsOf(const std::exception& error) {
  // The pointer form of the cast gives null for any other exception type, so those fall through to
  // the line below, which supplies kSetupSource as their source.
  if (const auto* raised = dynamic_cast<const RaisedError*>(&error)) return raised->Details();
  return "[" + std::string(kSetupSource) + "] " + error.what();
}

std::string Lower(std::string text) {
  for (char& c : text) c = qm::text::asciiLower(c);
  return text;
}

// Strips spaces and tabs only. For "  sa " first is 2 and the last kept position is 3, so
// substr(2, 2) gives "sa". Blank text has to return early, because npos would be no valid start
// for substr.
std::string Trimmed(const std::string& text) {
  const std::size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// The hint of handler C, from the provider's text that a table or view is missing.
std::string MissingTablesHint(const std::exception& error) {
  // The description is lowered before the search, so every phrase tested below must be written in
  // lower case or it can never match.
  const std::string description =
      Lower(dynamic_cast<const RaisedError*>(&error) ? static_cast<const RaisedError&>(error).description()
                                                     : std::string(error.what()));
  auto has = [&](std::string_view what) { return description.find(what) != std::string::npos; };
  // The file phrases are tried before the server ones. Each hint ends with its own blank line
  // because VerifySQLSettings puts it directly before the error details; the empty result
  // therefore leaves no gap in the message.
  if (has("could not find output table") || has("cannot find the input table") || has("no such table"))
    return std::string(text::kHintNoTablesFile) + "\r\r";
  if (has("invalid object name") || has("does not exist"))
    return std::string(text::kHintNoTablesServer) + "\r\r" + std::string(text::kHintOtherOwner) + "\r\r";
  return {};
}

}  // namespace

// Gathers the server settings in the order ServerDatabase takes them. The server comes from
// sqlServer_ and not from the combo's text, because ServerClicked can show row 0 without adopting
// it as the server.
ServerDatabase OptionsModel::ServerSettings() const {
  const OptionsControls& c = controls_;
  return {sqlServer_,         c.cboDatabase.text, c.chkNTAuthentication.checked,
          c.txtUsername.text, c.txtPassword.text, c.txtOwner.text,
          odbcDriver_,        requireTls_};
}

// Finds the first setting still missing, in the order the user fills them in, so an earlier gap
// hides later ones: with a server and username but neither password nor database, the state is
// kDbNoPassword. The result is also stored for CheckSettingsComplete, which does not work it out
// again.
int OptionsModel::SetState() {
  const OptionsControls& c = controls_;
  int state;
  if (!useThisMachine_) {
    state = kDbRemoteService;
  } else if (useAccess_) {
    state = c.txtMDBPath.text.empty() ? kDbAccessNoPath : kDbAccessPath;
  } else if (sqlServer_.empty() || (c.cboServer.listIndex == 0 && sqlServer_ != loadedServerName_)) {
    state = kDbNoServer;
  } else if (!c.chkNTAuthentication.checked && c.txtUsername.text.empty()) {
    state = kDbNoUsername;
  } else if (!c.chkNTAuthentication.checked && c.txtPassword.text.empty()) {
    state = kDbNoPassword;
  } else if (c.cboDatabase.text.empty()) {
    state = kDbNoDatabase;
  } else if (c.txtOwner.text.empty()) {
    state = kDbNoOwner;
  } else {
    state = kDbComplete;
  }
  dbSettingsState_ = state;
  return state;
}

void OptionsModel::ShowState() {
  OptionsControls& c = controls_;
  // Everything is switched on first, since an earlier call in the remote state may have disabled
  // the frame and its options; the steps below then only set what the new state needs.
  for (Control* control :
       {&c.fraReportsDatabase, &c.optMSAccess, &c.txtMDBPath,  &c.btnPickMDB,  &c.optSQLServer,
        &c.lblSQLServer,       &c.cboServer,   &c.lblDriver,   &c.cboDriver,   &c.chkNTAuthentication,
        &c.lblUsername,        &c.txtUsername, &c.lblPassword, &c.txtPassword, &c.lblDatabase,
        &c.cboDatabase,        &c.lblOwner,    &c.txtOwner,    &c.btnTest,     &c.btnCreate})
    control->enabled = true;
  const int state = SetState();
  const bool nt = c.chkNTAuthentication.checked;
  struct Row {
    bool access, server, ntBox, login, database, lookup, create, test;
  };
  // "on unless NT" and "on with list" are resolved below.
  static constexpr Row kRows[] = {
      {true, false, false, false, false, false, false, false},   // 0
      {true, false, false, false, false, false, true, true},     // 1
      {false, true, false, false, false, false, false, false},   // 2
      {false, true, true, true, true, false, false, false},      // 3
      {false, true, true, true, true, false, false, false},      // 4
      {false, true, true, true, true, true, false, false},       // 5
      {false, true, true, true, true, true, false, false},       // 6
      {false, true, true, true, true, true, true, true},         // 7
      {false, false, false, false, false, false, false, false},  // 8
  };
  // The state is used directly as the index, so the rows must stay in the order of the kDb
  // constants, and a new state needs a row of its own.
  const Row& row = kRows[state];
  // With integrated security the login fields are off from kDbNoPassword upwards: in kDbComplete
  // with the box checked, row.login is true but login becomes false.
  const bool login = row.login && !(state >= kDbNoPassword && nt);
  for (Control* control : {&c.txtMDBPath, &c.btnPickMDB}) control->enabled = row.access;
  // In state 8 the server frame keeps its state, inside the disabled frame.
  if (state != kDbRemoteService) c.SQLServerFrame.enabled = row.server;
  for (Control* control : {&c.lblSQLServer, &c.cboServer, &c.lblDriver, &c.cboDriver}) control->enabled = row.server;
  for (Control* control : {&c.lblUsername, &c.txtUsername, &c.lblPassword, &c.txtPassword}) control->enabled = login;
  for (Control* control : {&c.lblDatabase, &c.cboDatabase, &c.lblOwner, &c.txtOwner}) control->enabled = row.database;
  c.btnCreate.enabled = row.create;
  c.btnTest.enabled = row.test;
  // The reports service refuses integrated security: the box stays off in every state.
  c.chkNTAuthentication.enabled = false;

  // Lookup reads the server's catalogue, which needs no server list.
  const bool lookup = dmo_->CanListDatabases();
  std::string hint;
  // A test outcome outranks initialization: tables that were created but then failed their test
  // show kHintNotWorking. Only when nothing was tested does tablesInitialized_ choose between the
  // other two hints.
  const std::string_view tableHint =
      tablesTested_ ? (tablesWorking_ ? (tablesInitialized_ ? text::kHintWorkingInitialized : text::kHintWorking)
                                      : text::kHintNotWorking)
                    : (tablesInitialized_ ? text::kHintTestTables : text::kHintInitializeOrTest);
  switch (state) {
    case kDbAccessNoPath:
      hint = text::kHintAccessPath;
      break;
    case kDbAccessPath:
    case kDbComplete:
      hint = tableHint;
      break;
    case kDbNoServer:
      hint = serverListAvailable_ ? text::kHintPickServer : text::kHintTypeServer;
      break;
    case kDbNoUsername:
      hint = text::kHintUsername;
      break;
    case kDbNoPassword:
      hint = std::string(text::kHintPassword) + c.txtUsername.text;
      break;
    case kDbNoDatabase:
      hint = lookup ? text::kHintDatabaseLookup : text::kHintDatabase;
      break;
    case kDbNoOwner:
      hint = text::kHintOwner;
      break;
    case kDbRemoteService:
      hint = text::kHintRemote;
      break;
  }
  // The two ranges rely on the numeric order of the states. kDbRemoteService lies in neither, so
  // there the button keeps whatever it had before.
  if (state >= kDbNoDatabase && state <= kDbComplete) c.btnDisplayDatabases.enabled = lookup;
  if (state >= kDbAccessNoPath && state <= kDbNoPassword) c.btnDisplayDatabases.enabled = false;
  if (state == kDbRemoteService) {
    for (Control* control : {&c.fraReportsDatabase, &c.optMSAccess, &c.optSQLServer, &c.lblSQLServer, &c.cboServer})
      control->enabled = false;
  }
  c.Status.text = hint;
}

void OptionsModel::EnumSQLServers() {
  // The list is fetched once, and only when the SQL Server option is chosen; later calls return
  // here.
  if (!controls_.optSQLServer.checked || serverListFilled_) return;
  {
    qm::ui::WaitCursor wait;
    serverListAvailable_ = dmo_->ShowServers(controls_.cboServer, loadedServerName_);
  }
  // Set even when ShowServers reported no list, so an unsuccessful fetch is not repeated on each
  // call. The result lives on in serverListAvailable_, which decides between the pick and type
  // hints.
  serverListFilled_ = true;
  ServerClicked(0);
}

void OptionsModel::MdbPathEdited() {
  // The table hints speak of the file that was tested: another file has not been.
  ClearTableFlags();
  dbSettingsChanged_ = true;
  ShowState();
}

void OptionsModel::ServerEdited() {
  ClearTableFlags();
  // Typed text belongs to no row. Leaving the index at 0 would make SetState treat a newly typed
  // name as no server.
  controls_.cboServer.listIndex = -1;
  sqlServer_ = controls_.cboServer.text;
  dbSettingsChanged_ = true;
  ShowState();
}

void OptionsModel::ServerClicked(int index) {
  Control& combo = controls_.cboServer;
  ClearTableFlags();
  // An index out of range, such as 0 on an empty list, leaves the combo as it is, but the steps
  // below still run.
  if (index >= 0 && static_cast<std::size_t>(index) < combo.items.size()) {
    combo.listIndex = index;
    combo.text = combo.items[static_cast<std::size_t>(index)];
  }
  // Row 0 is adopted only when it shows the loaded server; otherwise sqlServer_ keeps its former
  // value. Any other index takes the combo's text as it stands.
  if (index != 0 || combo.text == loadedServerName_) sqlServer_ = combo.text;
  // The flag is only ever raised here: going back to the loaded server does not undo an earlier
  // change.
  if (sqlServer_ != loadedServerName_) dbSettingsChanged_ = true;
  ShowState();
}

void OptionsModel::DriverEdited() {
  ClearTableFlags();
  controls_.cboDriver.listIndex = -1;
  odbcDriver_ = Trimmed(controls_.cboDriver.text);
  // The driver is handed on at once, so that a Lookup made before the settings are saved already
  // has it.
  dmo_->SetDriver(odbcDriver_, requireTls_);
  dbSettingsChanged_ = true;
  ShowState();
}

void OptionsModel::DriverClicked(int index) {
  Control& combo = controls_.cboDriver;
  if (index < 0 || static_cast<std::size_t>(index) >= combo.items.size()) return;
  combo.text = combo.items[static_cast<std::size_t>(index)];
  DriverEdited();
  // DriverEdited resets the index to -1, so the clicked row has to be restored after that call,
  // not before it.
  combo.listIndex = index;
}

void OptionsModel::DatabaseEdited() {
  ClearTableFlags();
  dbSettingsChanged_ = true;
  ShowState();
}

// Refuses "sa" as the table owner, whatever its case or surrounding blanks: " SA " is caught too.
// True means the field was cleared and the state refreshed.
bool OptionsModel::OwnerLeft() {
  if (Lower(Trimmed(controls_.txtOwner.text)) != "sa") return false;
  Tell(text::kSaOwnerTitle, std::string(text::kSaOwner), qm::ui::Icon::Warning);
  controls_.txtOwner.text.clear();
  DatabaseEdited();
  return true;
}

void OptionsModel::PickMdb() {
  qm::ui::FilePrompt prompt;
  prompt.initialName =
      state_.baseDir + std::string(text::kPickDatabaseFolder) + "/" + std::string(text::kPickDatabaseName);
  prompt.filters = {{std::string(text::kPickDatabaseFilter), "*.db"}};
  prompt.defaultExtension = "db";
  // A new file may be named: Initialize makes it.
  prompt.flags = qm::ui::kOfnHideReadOnly | qm::ui::kOfnPathMustExist;
  try {
    const std::optional<std::string> chosen = qm::ui::GetUiServices().PromptOpenFile(prompt);
    // A cancelled prompt changes nothing: the path, the table flags and the changed mark all stay.
    if (!chosen) return;
    controls_.txtMDBPath.text = *chosen;
    MdbPathEdited();
  } catch (const std::exception& error) {
    Tell(text::kPickErrorTitle, std::string(text::kPickError) + "\r\r" + DetailsOf(error));
  }
}

void OptionsModel::Lookup() {
  qm::ui::WaitCursor wait;
  ClearTableFlags();
  try {
    dmo_->Connect(sqlServer_, controls_.chkNTAuthentication.checked, controls_.txtUsername.text,
                  controls_.txtPassword.text);
    dmo_->ShowDatabases(controls_.cboDatabase);
  } catch (const std::exception& error) {
    // Disconnects before the box opens, so the connection is not held while the user reads the
    // message.
    dmo_->Disconnect();
    Tell(text::kServerErrorTitle,
         std::string(text::kServerError) + "\r" + DetailsOf(error) + "\r\r" + std::string(text::kCheckSettings));
    ShowState();
    return;
  }
  dmo_->Disconnect();
  ShowState();
}

void OptionsModel::Initialize() {
  ClearTableFlags();
  qm::ui::WaitCursor wait;
  const int answer = Ask(text::kCreateQuestionTitle, std::string(text::kCreateQuestion), qm::ui::Icon::Question,
                         qm::ui::Buttons::YesNo, qm::ui::kIdNo);
  if (answer == qm::ui::kIdYes) {
    try {
      if (useAccess_) {
        MSAccess::CreateTables(controls_.txtMDBPath.text, state_.baseDir);
      } else {
        SQLServer::CreateTables(ServerSettings());
      }
      // Reached only when CreateTables did not throw; after a failure ShowState must not speak of
      // initialized tables.
      tablesInitialized_ = true;
    } catch (const std::exception& error) {
      Tell(text::kCreateFailedTitle,
           std::string(text::kCreateFailed) + "\r\r" + DetailsOf(error) + "\r\r" + std::string(text::kCheckSettings));
    }
  }
  ShowState();
}

void OptionsModel::TestSettings() {
  // The returned value is ignored because it only tells whether the user accepts the settings;
  // tablesWorking_ tells whether the test passed.
  VerifySQLSettings(true);
  // Only a test that passed makes the settings count as tested; OK verifies any others.
  if (tablesWorking_) dbSettingsChanged_ = false;
  reportSettingsChanged_ = true;
  ShowState();
}

// Reads the state stored by the last SetState, so that must run first, as VerifySQLSettings does.
// States with nothing missing, the remote one included, take the default branch.
void OptionsModel::CheckSettingsComplete() const {
  std::string_view missing;
  switch (dbSettingsState_) {
    case kDbAccessNoPath:
      missing = text::kEmptyMdbPath;
      break;
    case kDbNoServer:
      missing = text::kEmptyServer;
      break;
    case kDbNoUsername:
      missing = text::kEmptyUsername;
      break;
    case kDbNoPassword:
      missing = text::kEmptyPassword;
      break;
    case kDbNoDatabase:
      missing = text::kEmptyDatabase;
      break;
    case kDbNoOwner:
      missing = text::kEmptyOwner;
      break;
    default:
      break;
  }
  // The text thrown here reaches the user through DetailsOf in the settings error box of
  // VerifySQLSettings.
  if (!missing.empty()) throw RaisedError(kErrNoDataObjects, kSetupSource, std::string(missing));
  if (!useAccess_) CheckTableOwner(controls_.txtOwner.text);
}

// Checks completeness, connection and tables in that order, as each needs the one before. True
// means the caller may go on with the settings, not that they work: a user who declines the test
// or accepts a failure also gets true. Success shows only in tablesWorking_.
bool OptionsModel::VerifySQLSettings(bool force) {
  using qm::ui::Buttons;
  using qm::ui::Icon;
  using qm::ui::kIdCancel;
  using qm::ui::kIdOk;
  using qm::ui::kIdYes;
  bool result = true;
  bool failed = false;
  if (!force) {
    if (!dbSettingsChanged_) return true;
    // Answering No skips the test but leaves dbSettingsChanged_ set, so the next unforced call
    // asks again.
    if (Ask(text::kTestNewSettingsTitle, std::string(text::kTestNewSettings), Icon::Question, Buttons::YesNo) != kIdYes)
      return true;
  }
  qm::ui::WaitCursor wait;
  tablesWorking_ = false;
  // The closing lines of handlers A, B and D: OK keeps the settings, Cancel goes back to them.
  auto okOrCancel = [&](std::string_view title, std::string message, Icon icon, int helpTopic = 0) {
    failed = true;
    result = Ask(title, std::move(message), icon, Buttons::OkCancel, kIdCancel, helpTopic) == kIdOk;
  };
  SetState();
  try {
    CheckSettingsComplete();
  } catch (const std::exception& error) {
    okOrCancel(text::kSettingsErrorTitle,
               std::string(text::kSettingsError) + "\r\r" + DetailsOf(error) + "\r\r" + std::string(text::kSaveAnyway),
               Icon::Warning);
    return result;
  }
  try {
    if (useAccess_) {
      MSAccess::TestConnection(controls_.txtMDBPath.text, state_.baseDir);
    } else {
      SQLServer::TestConnection(ServerSettings());
    }
  } catch (const std::exception& error) {
    okOrCancel(text::kNoConnectionTitle,
               std::string(text::kNoConnection) + "\r\r" + DetailsOf(error) + "\r\r" + std::string(text::kSaveAnyway),
               Icon::Warning);
    return result;
  }
  // Shared by the first test and the one after creation, so both check the same settings.
  auto testTables = [&] {
    if (useAccess_) {
      MSAccess::TestTables(controls_.txtMDBPath.text, state_.baseDir);
    } else {
      SQLServer::TestTables(ServerSettings());
    }
  };
  bool createRequested = false;
  try {
    testTables();
  } catch (const std::exception& error) {
    failed = true;
    tablesTested_ = true;
    const int answer = Ask(text::kTableTestFailedTitle,
                           std::string(text::kTableTestFailed) + "\r\r" + MissingTablesHint(error) + DetailsOf(error) +
                               "\r\r" + std::string(text::kOfferInitialize),
                           Icon::Warning, Buttons::YesNo, 0, kReportsHelpTopic);
    // Yes leads to creation below. No in an unforced run asks whether to save anyway; in a forced
    // run it falls through with failed still set, which suppresses the success box and returns
    // true.
    if (answer == kIdYes) {
      createRequested = true;
    } else if (!force) {
      result =
          Ask(text::kUnableToVerifyTitle, std::string(text::kUnableToVerify) + "\r\r" + std::string(text::kSaveAnyway),
              Icon::Warning, Buttons::OkCancel, kIdCancel) == kIdOk;
      return result;
    }
  }
  if (createRequested) {
    tablesInitialized_ = false;
    if (Ask(text::kInitializeTablesTitle, std::string(text::kInitializeTables), Icon::Question, Buttons::YesNo, 0,
            kReportsHelpTopic) == kIdYes) {
      // Clears the first test's failure, so that creation followed by a passing retest ends in the
      // success box. If the user declines creation, failed stays true.
      failed = false;
      tablesWorking_ = false;
      try {
        if (useAccess_) {
          MSAccess::CreateTables(controls_.txtMDBPath.text, state_.baseDir);
        } else {
          SQLServer::CreateTables(ServerSettings());
        }
      } catch (const std::exception& error) {
        okOrCancel(
            text::kCannotCreateTitle,
            std::string(text::kCannotCreate) + "\r\r" + DetailsOf(error) + "\r\r" + std::string(text::kSaveAnyway),
            Icon::None);
        return result;
      }
      // Set before the retest, so the tables count as initialized even when that retest fails.
      tablesInitialized_ = true;
      try {
        testTables();
      } catch (const std::exception& error) {
        okOrCancel(
            text::kVerifyErrorTitle,
            std::string(text::kVerifyError) + "\r\r" + DetailsOf(error) + "\r\r" + std::string(text::kSaveSettingsOr),
            Icon::None);
        return result;
      }
    }
  }
  tablesTested_ = true;
  if (!failed) {
    Tell(text::kTestSucceededTitle, std::string(text::kTestSucceeded), Icon::Information);
    tablesWorking_ = true;
  }
  return result;
}

}  // namespace qm::editor
