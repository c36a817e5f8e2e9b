// The engine's own dialogs (see engine_dialogs.h).
#include "objdb/engine/engine_dialogs.h"

#include "objdb/engine/kinds_database.h"
#include "objdb/engine/view_services.h"

namespace qm::objdb::engine {

// ---- Edit Database ---------------------------------------------------------------------------------

CDatabaseDlg::CDatabaseDlg(CCDBDatabase* database, std::string connect) : database_(database) {
  SetText(kEdit, std::move(connect));
}

void CDatabaseDlg::Open() {
  const bool open = database_ && database_->IsOpen();
  Enable(kOpen, !open);
  Enable(kEdit, !open);
  Enable(kClose, open);
  SetFocus(kEdit);
}

void CDatabaseDlg::Command(int id) {
  switch (id) {
    case kOpen:
      if (!database_) return;
      if (database_->Open(Text(kEdit), false)) {
        End(kIdOk);
        return;
      }
      MessageBox("CDatabase::OpenEx failed - " + database_->LastError() + "\n");
      return;
    case kClose:
      if (database_) database_->Close();
      End(kIdCancel);
      return;
    case kIdOk:
      End(kIdOk);
      return;
    case kIdCancel:
      End(kIdCancel);
      return;
    default:
      return;
  }
}

bool RunDatabaseDialog(FDatabaseType*, OvWindow parent, CCDBDatabase* database, std::string* connect) {
  CDatabaseDlg dialog(database, database ? database->ConnectString() : std::string());
  if (GetViewServices().RunModalDialog(dialog, parent) != kIdOk) return false;
  if (connect) *connect = dialog.Text(CDatabaseDlg::kEdit);
  return true;
}

}  // namespace qm::objdb::engine
