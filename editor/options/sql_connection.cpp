// SQLConnection on the database layer.
#include "editor/options/sql_connection.h"

#include "editor/messages.h"
#include "platform/db/odbc_backend.h"

namespace qm::editor {

namespace {

using text::kNoDataObjects;
using text::kUnableToClose;
using text::kUnableToConnect;
using text::kUnableToExecute;

// Runs statements for the reports setup over one database connection at a time and reports
// failures as RaisedError. Connect opens the connection and remembers its password; Execute, Query
// and Begin then need it open, and Disconnect or the destructor ends it. Failures go through Raise
// to ErrorText, which joins the operation's message with the provider's errors and has Mask hide
// the password. ExecuteSuppressErrors and Rollback drop failures instead.
bool IsWordCharacter(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}

// Every occurrence of the password becomes "****". A password of one or two characters is masked where
// it stands alone (not inside a longer word or number), so that "PWD=a1;" shows no password while
// the message's own words stay readable.
void Mask(std::string& text, std::string_view secret) {
  if (secret.empty()) return;
  const bool alone = secret.size() < 3;
  for (std::size_t at = text.find(secret); at != std::string::npos;) {
    const std::size_t end = at + secret.size();
    // With the secret "a1", "PWD=a1;" is masked, but the "a1" in "data1" is skipped because a word
    // character stands before it.
    if (alone && ((at > 0 && IsWordCharacter(text[at - 1]) && IsWordCharacter(secret.front())) ||
                  (end < text.size() && IsWordCharacter(text[end]) && IsWordCharacter(secret.back())))) {
      at = text.find(secret, at + 1);
      continue;
    }
    text.replace(at, secret.size(), "****");
    // The search resumes behind the four asterisks just written; a password such as "*" would
    // otherwise match its own mask forever.
    at = text.find(secret, at + 4);
  }
}

// The first 25 characters of a statement (a character is never cut in two).
std::string StatementStart(const std::string& statement) {
  std::size_t end = 0;
  // Counts UTF-8 characters, not bytes: continuation bytes (10xxxxxx) are taken along with their
  // lead byte, so 25 two-byte characters give 50 bytes.
  for (int characters = 0; end < statement.size() && characters < 25; ++characters) {
    ++end;
    while (end < statement.size() && (static_cast<unsigned char>(statement[end]) & 0xC0) == 0x80) ++end;
  }
  return statement.substr(0, end);
}

}  // namespace

std::string ErrorText(std::string message, const qm::db::ErrorList& errors, std::string_view secret) {
  std::string text = std::move(message);
  if (errors.empty()) {
    text += "\r[" + std::string(kSqlConnectionSource) + "] The operation failed without an error from the provider";
  }
  for (const qm::db::DbError& error : errors) text += "\r[" + error.source + "] " + error.description;
  // Masking comes last so that it covers the provider's descriptions as well as the message.
  Mask(text, secret);
  return text;
}

SQLConnection::~SQLConnection() {
  // An exception leaving a destructor would end the program, so the error Disconnect may raise
  // stops here.
  try {
    Disconnect();
  } catch (...) {
  }
}

void SQLConnection::Raise(long number, std::string message, const qm::db::ErrorList& errors) const {
  throw RaisedError(number, kSqlConnectionSource, ErrorText(std::move(message), errors, password_));
}

void SQLConnection::Connect(const std::string& connectionString) {
  Disconnect();
  // Cleared only after Disconnect, whose error text still has to hide the previous connection's
  // password.
  password_.clear();
  const qm::db::ConnectionString parsed(connectionString);
  for (const char* key : {"PWD", "Password"}) {
    if (parsed.has(key)) password_ = parsed.get(key);
  }
  std::string withTimeout = connectionString;
  // A time-out already in the string wins. Otherwise 30 seconds are added for a named provider
  // other than SQLite, after closing an unterminated last pair with ";".
  if (!parsed.has(qm::db::kOdbcLoginTimeoutKey) && !parsed.get("Provider").empty() &&
      parsed.get("Provider") != "SQLite") {
    if (!withTimeout.empty() && withTimeout.back() != ';') withTimeout += ';';
    withTimeout += std::string(qm::db::kOdbcLoginTimeoutKey) + "=" + std::to_string(kTimeoutSeconds) + ";";
  }
  qm::db::ErrorList errors;
  connection_ = qm::db::openConnection(withTimeout, errors);
  if (!connection_) {
    // Only a single IM002 error from "qm_db" itself counts as a missing provider; any other
    // failure is an ordinary connection error.
    const bool noProvider = errors.size() == 1 && errors[0].sqlState == "IM002" && errors[0].source == "qm_db";
    Raise(noProvider ? kErrNoDataObjects : kErrSqlConnection, noProvider ? kNoDataObjects : kUnableToConnect, errors);
  }
  connection_->setCommandTimeout(kTimeoutSeconds);
  connected_ = true;
}

void SQLConnection::Disconnect() {
  if (!connection_ || !connected_) return;
  // Cleared before the close, so that after a failed close the destructor does not try again and
  // raise a second time.
  connected_ = false;
  connection_->close();
  const bool closed = !connection_->isOpen();
  if (!closed) Raise(kErrCloseConnection, kUnableToClose, connection_->errors());
  connection_.reset();
}

void SQLConnection::Execute(const std::string& statement) {
  if (!connection_ || !connected_) {
    // The empty error list makes ErrorText add its own line saying that the provider gave no
    // error.
    Raise(kErrSqlConnection, kUnableToExecute + StatementStart(statement) + "...", qm::db::ErrorList{});
  }
  if (!connection_->execute(statement))
    Raise(kErrSqlConnection, kUnableToExecute + StatementStart(statement) + "...", connection_->errors());
}

void SQLConnection::ExecuteSuppressErrors(const std::string& statement) {
  if (connection_ && connected_) static_cast<void>(connection_->execute(statement));
}

std::vector<qm::db::Row> SQLConnection::Query(const std::string& statement) {
  std::vector<qm::db::Row> rows;
  if (!connection_ || !connected_ || !connection_->query(statement, {}, rows)) {
    Raise(kErrSqlConnection, kUnableToExecute + StatementStart(statement) + "...",
          connection_ ? connection_->errors() : qm::db::ErrorList{});
  }
  return rows;
}

void SQLConnection::Begin() {
  if (!connection_ || !connected_ || !connection_->begin())
    Raise(kErrSqlConnection, kUnableToExecute + std::string("BEGIN..."),
          connection_ ? connection_->errors() : qm::db::ErrorList{});
}

void SQLConnection::Rollback() {
  // Without an open transaction this does nothing, so it may also follow a Begin that failed.
  if (connection_ && connected_ && connection_->inTransaction()) static_cast<void>(connection_->rollback());
}

std::string SQLConnection::DbmsName() const {
  return connection_ ? connection_->dbmsName() : std::string();
}

}  // namespace qm::editor
