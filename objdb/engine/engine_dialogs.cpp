// The engine's own dialogs (see engine_dialogs.h).
#include "objdb/engine/engine_dialogs.h"

#include "objdb/engine/kinds_database.h"
#include "objdb/engine/recordset_type.h"
#include "objdb/engine/view_services.h"
#include "objdb/helpers/ovobj.h"

namespace qm::objdb::engine {

// ---- Edit Database ---------------------------------------------------------------------------------

CDatabaseDlg::CDatabaseDlg(CCDBDatabase* database, std::string connect) : database_(database) {
  SetText(kEdit, std::move(connect));
}

void CDatabaseDlg::Open() {
  // A null database counts as closed, which leaves Open and the edit enabled and Close disabled.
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
      // The dialog ends here only on success; after a failure it stays up, so the user can correct
      // the connect string and try again.
      if (database_->Open(Text(kEdit), false)) {
        End(kIdOk);
        return;
      }
      MessageBox("CDatabase::OpenEx failed - " + database_->LastError() + "\n");
      return;
    case kClose:
      if (database_) database_->Close();
      // Ending with Cancel makes RunDatabaseDialog return false and leave the caller's connect
      // string untouched.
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

// ---- Records -----------------------------------------------------------------------------------------

CRecordsDlg::CRecordsDlg(FRecordSetType* type, OvStack* stack, OvStackItem* item, OvWindow parent, DWORD_PTR a,
                         DWORD mode, DWORD_PTR b, DWORD_PTR* out)
    : type_(type), parent_(parent), a_(a), mode_(mode), b_(b), out_(out) {
  // Records whether the copy succeeded, because the destructor clears the stack, and later calls
  // pass it on, only in that case.
  haveStack_ = stack && SUCCEEDED(ovobj::ovCopyStack(stack, &stack_));
  if (item) item_ = *item;
  // Copying the item copies just the pointer, so the dialog takes its own reference, which the
  // destructor releases.
  if (item_.object) item_.object->AddRef();
}

// With engine_ already set, Open skips the lookup through the type and item, and recordSet_ stays
// null, so the destructor has nothing to release.
CRecordsDlg::CRecordsDlg(CCDBRecordSet* engine)
    : type_(nullptr), parent_(0), a_(0), mode_(0), b_(0), out_(nullptr), engine_(engine) {}

CRecordsDlg::~CRecordsDlg() {
  if (recordSet_) recordSet_->Release();
  if (item_.object) item_.object->Release();
  if (haveStack_) ovobj::ovClearStack(&stack_);
}

void CRecordsDlg::DisableMoves() {
  for (int id : {kFirst, kNext, kPrevious, kLast}) Enable(id, false);
}

void CRecordsDlg::Open() {
  if (engine_) {
    if (!engine_->IsOpen()) {
      DisableMoves();
      MessageBox(" RecordSet is not open. You should set its OpenState to TRUE");
      return;
    }
    ready_ = true;
    Fill();
    SetButtons();
    return;
  }
  ComPtr<IUnknown> unknown;
  if (type_ && SUCCEEDED(type_->GetInstanceObject(haveStack_ ? &stack_ : nullptr, &item_, IID_IUnknown,
                                                  reinterpret_cast<void**>(unknown.GetAddressOf()))))
    recordSet_ = dynamic_cast<FRecordSetInst*>(AsInstance(unknown.Get()));
  // The ComPtr drops its reference when Open returns, so the dialog needs one of its own to keep
  // the instance, and the engine taken from it, in use until the destructor.
  if (recordSet_) recordSet_->AddRef();
  std::string path;
  if (recordSet_) recordSet_->GetStringByName("PathToDatabase", &path);
  CCDBDatabase* database = recordSet_ ? recordSet_->FindDatabase() : nullptr;
  CCDBRecordSet* engine = recordSet_ ? recordSet_->Engine() : nullptr;
  if (!recordSet_ || !engine) {
    DisableMoves();
    MessageBox("Could not get RecordSet property");
    return;
  }
  if (!database) {
    DisableMoves();
    MessageBox("Could not get DataBase property " + path);
    return;
  }
  if (!database->IsOpen()) {
    DisableMoves();
    MessageBox("DataBase(\"" + path + "\") is not open .. Please open to view RecordSet");
    return;
  }
  if (!engine->IsOpen()) {
    DisableMoves();
    MessageBox(" RecordSet is not open. You should set its OpenState to TRUE");
    return;
  }
  // Reached only after every check has passed. On the earlier returns ready_ stays false, so
  // Command ignores the four moves.
  engine_ = engine;
  ready_ = true;
  Fill();
  SetButtons();
}

void CRecordsDlg::Fill() {
  // Line n of the names stands beside line n of the values.
  std::string names, values;
  const std::vector<std::string> fieldNames = engine_->FieldNames();
  for (int i = 0; i < engine_->ColumnCount(); ++i) {
    // The separator goes before each line but the first, so two columns give one line break and no
    // trailing empty line.
    if (i) {
      names += "\r\n";
      values += "\r\n";
    }
    names += fieldNames[static_cast<std::size_t>(i)];
    values += EntryText(*engine_->FieldAt(i));
  }
  SetText(kNames, names);
  SetText(kValues, values);
}

void CRecordsDlg::SetButtons() {
  CCDBRecordSet* engine = engine_;
  // Starts with all four enabled, then the tests below switch off those that lead nowhere; without
  // this, a button disabled at one end would stay disabled after moving away.
  for (int id : {kFirst, kNext, kPrevious, kLast}) Enable(id, true);
  if (!engine) return DisableMoves();
  const bool eof = engine->IsEOF();
  const bool bof = engine->IsBOF();
  if (eof) {
    Enable(kNext, false);
    Enable(kLast, false);
  }
  if (bof) {
    Enable(kFirst, false);
    Enable(kPrevious, false);
  }
  // Both flags together mean there are no records. This runs after Fill, so the blank replaces the
  // values Fill has set, while the field names stay.
  if (eof && bof) {
    SetText(kValues, "");
    return;
  }
  if (!eof) {
    // Looks ahead by really moving the cursor, then steps back so that it rests on the record Fill
    // has shown. On record 3 of 3, MoveNext reaches the end, ahead is true, and Next and Last go
    // off; on record 2 they stay on.
    engine->MoveNext();
    const bool ahead = engine->IsEOF();
    engine->MovePrev();
    if (ahead) {
      Enable(kNext, false);
      Enable(kLast, false);
    }
  }
  if (!bof) {
    // The same probe backwards: on record 1, MovePrev passes the beginning, so First and Previous
    // go off, and MoveNext returns to record 1.
    engine->MovePrev();
    const bool behind = engine->IsBOF();
    engine->MoveNext();
    if (behind) {
      Enable(kFirst, false);
      Enable(kPrevious, false);
    }
  }
}

void CRecordsDlg::Command(int id) {
  if (id == kIdCancel || id == kIdOk) {
    // OK and Cancel end alike, as moves store nothing and RunRecordsDialog ignores the result.
    End(kIdCancel);
    return;
  }
  // Handled before the ready_ test, so the property sheet can be asked for even when Open could
  // not reach an open record set.
  if (id == kProperties) {
    // The type base's instance editor: the property sheet, shown only in mode 2.
    const char* name = item_.object ? item_.object->GetName() : nullptr;
    const std::string title = name ? std::string("Edit Property ") + name : std::string("Edit Property");
    const DWORD_PTR result = GetViewServices().ovCreateInstancePropertySheet(haveStack_ ? &stack_ : nullptr, &item_,
                                                                             parent_, a_, mode_, b_, title.c_str());
    if (out_) *out_ = result;
    return;
  }
  if (!ready_) return;
  CCDBRecordSet* engine = engine_;
  if (!engine || !engine->IsOpen()) return;
  switch (id) {
    case kFirst:
      engine->MoveFirst();
      break;
    case kLast:
      engine->MoveLast();
      break;
    case kNext:
      engine->MoveNext();
      // A step past the last record is taken back, so the display stays on a record instead of the
      // end position; kPrevious does the same at the beginning.
      if (engine->IsEOF()) engine->MovePrev();
      break;
    case kPrevious:
      engine->MovePrev();
      if (engine->IsBOF()) engine->MoveNext();
      break;
    default:
      return;
  }
  // Fill reads the new record first; SetButtons then probes around it and may blank the values.
  Fill();
  SetButtons();
}

void RunRecordsDialog(FRecordSetType* type, OvStack* stack, OvStackItem* item, OvWindow parent, DWORD_PTR a, DWORD mode,
                      DWORD_PTR b, DWORD_PTR* out) {
  CRecordsDlg dialog(type, stack, item, parent, a, mode, b, out);
  GetViewServices().RunModalDialog(dialog, parent);
}

}  // namespace qm::objdb::engine
