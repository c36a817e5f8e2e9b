// CDBCommand's schema check at the worker's start: the level of the reports database and the
// upgrade of an older one (reports-service/schema/upgrade.h), reported as information.
#include "reports-service/db_command.h"

#include "reports-service/reporting.h"
#include "reports-service/schema/upgrade.h"

namespace qm::reports {

bool CDBCommand::UpgradeSchema() {
  if (!connection_) return false;
  // The schema statements are texts of their own: the failure texts carry no hit and no insert.
  auto failureText = [this](std::string_view message, const qm::db::ErrorList& errors) {
    query_.Empty();
    sql_.Empty();
    return DatabaseErrorText(&errors, message);
  };
  qm::reports::schema::UpgradeOutcome outcome =
      qm::reports::schema::upgradeSchema(*connection_, *dialect_, failureText);
  upgradeFailed_ = outcome.ran && !outcome.succeeded;
  for (const std::string& line : outcome.lines) {
    LogMessage(line);
    EventLog::Instance().ReportInformation(line, kCategoryRequest);
  }
  // Statements prepared before the upgrade may name columns that changed.
  statements_.clear();
  statementUse_.clear();
  return !upgradeFailed_;
}

}  // namespace qm::reports
