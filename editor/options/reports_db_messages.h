// The fixed texts of the options dialog's Reports Database tab and of the reports database setup:
// hints, questions, message box texts and titles. Texts built around a value are split at the value.
#pragma once

#include <string_view>

namespace qm::editor::text {

// Hints of the tab's states.
inline constexpr std::string_view kHintAccessPath = "Enter the full path and filename for an MS Access database file.";
// This wording offers both picking and typing, so it suits a form whose list holds servers.
inline constexpr std::string_view kHintPickServer = "Pick a server from the list or type a server name or IP address.";
// The wording for typing only. It quotes the field's label, as other hints here do, so a renamed
// label needs the same change in these texts.
inline constexpr std::string_view kHintTypeServer = "Type a server name or IP address in the 'SQL Server' field";
inline constexpr std::string_view kHintUsername = "Enter 'Username' or Select 'Use Windows NT Authorization...'.";
// Split at the value: the trailing space separates the text from what is appended, so it must
// stay.
inline constexpr std::string_view kHintPassword = "Enter a password for ";
// Mentions the 'Lookup' button, so it fits only where that button can be used; the next text asks
// for the name alone.
inline constexpr std::string_view kHintDatabaseLookup = "Enter a 'Database' name, or click on 'Lookup' to fill list.";
inline constexpr std::string_view kHintDatabase = "Enter the name of the 'Database'.";
inline constexpr std::string_view kHintOwner = "Enter an owner for the Vantora data tables.";
inline constexpr std::string_view kHintRemote = "To enable this tab choose to run the VRWS on this server";
// Offers the test alone, while the next text also offers to create the tables.
inline constexpr std::string_view kHintTestTables = "To test the VRWS data tables, click on 'Test'.";
inline constexpr std::string_view kHintInitializeOrTest =
    "Click on 'Initialize Tables' to create new tables, or click on 'Test'.";
// Differs from the next text only by its full stop. They are still two distinct values to any code
// that compares hint texts.
inline constexpr std::string_view kHintWorkingInitialized = "The VRWS data tables are working.";
inline constexpr std::string_view kHintWorking = "The VRWS data tables are working";
inline constexpr std::string_view kHintNotWorking = "The VRWS data tables are NOT working.";
// The integrated-authentication box, which stays off: the reports service refuses a Windows login.
inline constexpr std::string_view kNTAuthenticationNote =
    "Integrated authentication needs a Windows domain, which the reports service does not have here: use a "
    "SQL login.";
// SQLServer::ConnectionString puts this after "Unable to connect to database", a line break and
// the source in brackets, so it has to read as a sentence of its own.
inline constexpr std::string_view kIntegratedRefused =
    "Integrated security (a Windows login) is not available: it needs a Windows domain. Use a SQL login.";

// Incomplete settings (raised with the source "Setup").
inline constexpr std::string_view kEmptyMdbPath = "The MS Access database path setting is empty";
// Each server setting has its own text, so that the message names the one that is empty.
inline constexpr std::string_view kEmptyServer = "The SQL Server name setting is empty";
inline constexpr std::string_view kEmptyUsername = "The SQL Server username setting is empty";
inline constexpr std::string_view kEmptyPassword = "The SQL Server password setting is empty";
inline constexpr std::string_view kEmptyDatabase = "The SQL Server database name setting is empty";
// SQLServer::TestTables and CreateTables accept an empty owner as bare names, so neither of them
// raises this text.
inline constexpr std::string_view kEmptyOwner = "The SQL Server table owner name setting is empty";
// Raised by CheckTableOwner. The rule in words has to agree with schema::isPlainIdentifier: by it
// "dbo" is valid, while "1st" and "my-owner" are not.
inline constexpr std::string_view kOwnerNotIdentifier =
    "The SQL Server table owner name is not a valid name: use a letter or '_' followed by letters, digits or "
    "'_' (at most 63 characters)";
// DialectOf appends the product name in single quotes, hence the trailing space. The \r starts a
// new line in the message, and the bracketed word is the source.
inline constexpr std::string_view kUnsupportedProduct =
    "Unable to connect to database\r[SQLConnection] The reports "
    "database cannot be kept in the database product ";

// The list lines without a server list.
inline constexpr std::string_view kTypeServerName = "<<Type server name or address>>";
// The doubled angle brackets mark a prompt line and not a server name, as in the line above, which
// ShowServers puts in the list when it is given no name to include.
inline constexpr std::string_view kSelectServerName = "<<Select or enter server name>>";

// VerifySQLSettings.
inline constexpr std::string_view kTestNewSettingsTitle = "Test new settings?";
inline constexpr std::string_view kTestNewSettings =
    "The settings for the Vantora Reports database have changed. Would you like to verify that Vantora can properly "
    "record statistics to the database using these new settings?";
// Names the buttons 'OK' and 'Cancel', so the box that shows it must have those two. The \r breaks
// the line between the choices.
inline constexpr std::string_view kSaveAnyway =
    "Click on 'OK' to save the current settings anyway, or\rclick on 'Cancel' to adjust the settings and try again.";
inline constexpr std::string_view kSettingsErrorTitle = "Vantora Reports Data Table Test";
inline constexpr std::string_view kSettingsError = "There is an error with your settings on this form.";
inline constexpr std::string_view kNoConnectionTitle = "Unable to connect to database";
inline constexpr std::string_view kNoConnection = "Vantora was unable to connect to the Reports database.";
inline constexpr std::string_view kTableTestFailedTitle = "Data Table test failed";
inline constexpr std::string_view kTableTestFailed = "Unable to access the Vantora Reports data tables.";
// Agreeing to this has a price: creating the tables drops an existing reports layout first, along
// with its statistics.
inline constexpr std::string_view kOfferInitialize =
    "Do you want Vantora to initialize the Vantora Reports data tables for you now?";
// The variant for the embedded file: it has no owner to get wrong, so missing tables are the only
// cause it gives.
inline constexpr std::string_view kHintNoTablesFile =
    "It appears you received this message because the tables required by Vantora Reports do not exist in this "
    "database.  Press the 'Initialize Report Tables' on the next screen to create the tables and try the test "
    "again.";
// The server variant adds the case of a database configured for the first time; the next text
// covers tables kept under another owner.
inline constexpr std::string_view kHintNoTablesServer =
    "It appears you received this message because the tables required by Vantora Reports do not exist in this "
    "database. If this is the first time you are configuring the VRWS to work with this SQL Server database then "
    "you must press the 'Initialize Report Tables' button on the next screen to create the tables, and then try "
    "this test again.";
// Names are qualified by the owner, so tables created under "dbo" are not found when the test runs
// with the owner "stats", though they are still in the database.
inline constexpr std::string_view kHintOtherOwner =
    "If on the other hand you have already performed that step to initialize the data tables, it is possible that "
    "the tables do exist but under a different owner name than you specified. In that case try the test again "
    "with the original owner name you specified when initializing the tables for the first time.";
inline constexpr std::string_view kUnableToVerifyTitle = "Unable to verify table";
inline constexpr std::string_view kUnableToVerify = "Vantora was unable to verify the data tables.";
inline constexpr std::string_view kInitializeTablesTitle = "Initialize Vantora data tables?";
// The warning matches what CreateTables does: the reports layout is dropped and made again, so its
// rows are lost. Each \r\r leaves an empty line between paragraphs.
inline constexpr std::string_view kInitializeTables =
    "Vantora is about to initialize the tables used for storing your statistics.\r\rNote that if these Vantora "
    "tables already exist, then will be dropped and recreated, and any existing statistics will be deleted. Any "
    "other tables not related to Vantora will be preserved.\r\rDo you wish to proceed with initialization?";
inline constexpr std::string_view kCannotCreateTitle = "Unable to Create Data Tables";
inline constexpr std::string_view kCannotCreate = "Unable to create Vantora Reports data tables.";
inline constexpr std::string_view kVerifyErrorTitle = "Error in settings.";
inline constexpr std::string_view kVerifyError = "An error occured while verifying Vantora Reports settings";
// Close to kSaveAnyway, but without "anyway". It also relies on a box with 'OK' and 'Cancel'.
inline constexpr std::string_view kSaveSettingsOr =
    "Click on 'OK' to save the current settings or\r'Cancel' to adjust the settings and try again.";
inline constexpr std::string_view kTestSucceededTitle = "Test Succeeded";
inline constexpr std::string_view kTestSucceeded = "The Vantora Reports data table test succeeded.";

// Lookup.
inline constexpr std::string_view kUnableToConnectServerTitle = "Unable to connect to database.";
// Opens a quote that kCheckServerName closes, so the two belong around the server name. With the
// name db1 the second line reads: server 'db1' Check the 'SQL Server' name.
inline constexpr std::string_view kUnableToConnectServer = "Unable to connect to\rserver '";
inline constexpr std::string_view kCheckServerName = "' Check the 'SQL Server' name.";
inline constexpr std::string_view kServerErrorTitle = "Error trying to connect to server.";
// The same words as the title above, kept apart so that box title and body can change separately.
inline constexpr std::string_view kServerError = "Error trying to connect to server.";
inline constexpr std::string_view kCheckSettings = "Check your settings and try again.";

// Initialize.
inline constexpr std::string_view kCreateQuestionTitle = "Create the data tables to store the statistics?";
// Asks before the same drop and recreate as kInitializeTables, but explains the choice in terms of
// 'Yes' and 'No', so its box needs those buttons.
inline constexpr std::string_view kCreateQuestion =
    "Do you wish to initialize the tables which store the browser statistics? This action should be performed if "
    "you are setting up this database to hold the statistics for the first time, or if you wish to destroy the data "
    "already in the database and recreate the tables from scratch.\r\rNote: If the browser statistics tables "
    "already exist in this database, they will be dropped, and the data will be deleted.  No other tables in the "
    "database will be affected - this operation applies only to the tables used by Vantora Reports. Click on 'Yes' "
    "to drop these tables, otherwise click on 'No'.";
// Title and text here are worded differently from kCannotCreateTitle and kCannotCreate, so a
// change to one pair does not reach the other.
inline constexpr std::string_view kCreateFailedTitle = "Unable to create data tables";
inline constexpr std::string_view kCreateFailed = "Unable to create Vantora Reports' data tables.";

// The file prompt.
inline constexpr std::string_view kPickDatabaseName = "VNReports.db";
// The pattern agrees with the extension of kPickDatabaseName and with the path mapping, which
// turns ".mdb" into ".db".
inline constexpr std::string_view kPickDatabaseFilter = "Reports database (*.db)";
inline constexpr std::string_view kPickDatabaseFolder = "/reports";
inline constexpr std::string_view kPickErrorTitle = "Error Selecting Database";
inline constexpr std::string_view kPickError = "An error occured while selecting an MS Access database";

// The owner check.
inline constexpr std::string_view kSaOwnerTitle = "SA is not a valid table owner";
// "sa" fits the plain identifier rule quoted in kOwnerNotIdentifier, so that rule would not stop
// it and the name needs a text of its own.
inline constexpr std::string_view kSaOwner =
    "Although the sa account is the master account, is not valid as a table owner name.  Typically you would use "
    "'dbo' instead.  Please make this change now.";

}  // namespace qm::editor::text
