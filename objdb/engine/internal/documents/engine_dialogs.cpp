// The engine's own dialogs (see engine_dialogs.h).
#include "objdb/engine/engine_dialogs.h"

#include "objdb/engine/internal/data/kinds_database.h"
#include "objdb/engine/internal/kinds/kinds_member.h"
#include "objdb/engine/messages.h"
#include "objdb/engine/internal/types/property_folder.h"
#include "objdb/engine/internal/data/recordset_type.h"
#include "objdb/engine/internal/types/type_base.h"
#include "objdb/engine/view_services.h"
#include "objdb/flags.h"
#include "objdb/helpers/ovobj.h"
#include "objdb/array_faces.h"

#include <strings.h>

namespace qm::objdb::engine {

// ---- Edit Database ---------------------------------------------------------------------------------

CDatabaseDlg::CDatabaseDlg(CCDBDatabase* database, std::string connect) : database_(database) {
  SetText(kEdit, std::move(connect));
}

// The connect text can be edited and opened while the database is closed; once it is open, Close
// is the one button of the three controls left enabled. A null database counts as closed, so Open
// is enabled but does nothing.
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
      // A failed open leaves the dialog up after the message, so the user can correct the connect
      // text and try again. Success ends it with kIdOk, which is what makes RunDatabaseDialog hand
      // the text back.
      if (database_->Open(Text(kEdit), false)) {
        End(kIdOk);
        return;
      }
      MessageBox("CDatabase::OpenEx failed - " + database_->LastError() + "\n");
      return;
    // Ends with kIdCancel although the database was changed: RunDatabaseDialog then returns false
    // and leaves the caller's connect text as it was.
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

// Seeds the edit with the database's current connect string, or with nothing when there is no
// database. `connect` is written just when the dialog ended with kIdOk, and it may be null when
// the caller needs no text.
bool RunDatabaseDialog(FDatabaseType*, OvWindow parent, CCDBDatabase* database, std::string* connect) {
  CDatabaseDlg dialog(database, database ? database->ConnectString() : std::string());
  if (GetViewServices().RunModalDialog(dialog, parent) != kIdOk) return false;
  if (connect) *connect = dialog.Text(CDatabaseDlg::kEdit);
  return true;
}

// ---- Records -----------------------------------------------------------------------------------------

namespace {

// The four move buttons both record dialogs share.
constexpr int kMoveFirst = 12054;
constexpr int kMoveNext = 12055;
constexpr int kMovePrevious = 12058;
constexpr int kMoveLast = 12059;

void DisableMoveButtons(EngineDialog& dialog) {
  for (int id : {kMoveFirst, kMoveNext, kMovePrevious, kMoveLast}) dialog.Enable(id, false);
}

// The field names and the current record's values, line n beside line n.
void FieldTexts(CCDBRecordSet* engine, std::string* names, std::string* values) {
  names->clear();
  values->clear();
  // The loop runs to ColumnCount() and indexes this list without a check, so FieldNames() has to
  // give at least one name per column.
  const std::vector<std::string> fieldNames = engine->FieldNames();
  for (int i = 0; i < engine->ColumnCount(); ++i) {
    // The separator is added to both texts before the column is read, so a column without an entry
    // still takes up an empty line. That keeps each value level with its name in the two edits.
    if (i) {
      *names += "\r\n";
      *values += "\r\n";
    }
    *names += fieldNames[static_cast<std::size_t>(i)];
    if (FieldEntry* entry = engine->FieldAt(i)) *values += EntryText(*entry);
  }
}

// Enables the moves the cursor can make, probing one step each way; both ends at once empty the
// values edit `values`.
void SetMoveButtons(EngineDialog& dialog, CCDBRecordSet* engine, int values) {
  // Starts from all four enabled and then switches off what cannot be done, so nothing is left
  // over from the previous record. The record dialogs call this after Fill, because the empty-set
  // case below clears the values edit that Fill has just written.
  for (int id : {kMoveFirst, kMoveNext, kMovePrevious, kMoveLast}) dialog.Enable(id, true);
  if (!engine || !engine->IsOpen()) return DisableMoveButtons(dialog);
  const bool eof = engine->IsEOF();
  const bool bof = engine->IsBOF();
  if (eof) {
    dialog.Enable(kMoveNext, false);
    dialog.Enable(kMoveLast, false);
  }
  if (bof) {
    dialog.Enable(kMoveFirst, false);
    dialog.Enable(kMovePrevious, false);
  }
  if (eof && bof) {
    dialog.SetText(values, "");
    return;
  }
  // The probe moves the real cursor and has to step back before returning. With three records and
  // the cursor on the third, MoveNext reaches EOF, MovePrev returns to the third, and Next and
  // Last go off; the backward probe then lands on the second, so First and Previous stay on.
  if (!eof) {
    engine->MoveNext();
    const bool ahead = engine->IsEOF();
    engine->MovePrev();
    if (ahead) {
      dialog.Enable(kMoveNext, false);
      dialog.Enable(kMoveLast, false);
    }
  }
  // Same probe in the other direction. On the first record MovePrev reaches BOF and MoveNext
  // returns to that record. It is skipped when the cursor is already at BOF, where the buttons
  // were switched off above.
  if (!bof) {
    engine->MovePrev();
    const bool behind = engine->IsBOF();
    engine->MoveNext();
    if (behind) {
      dialog.Enable(kMoveFirst, false);
      dialog.Enable(kMovePrevious, false);
    }
  }
}

// The move a button makes; Next and Previous step back from the end they reach. False for any
// other button.
bool MoveByButton(CCDBRecordSet* engine, int id) {
  switch (id) {
    case kMoveFirst:
      engine->MoveFirst();
      return true;
    case kMoveLast:
      engine->MoveLast();
      return true;
    // Keeps the cursor on a record rather than past the end: from the last of three records
    // MoveNext gives EOF and MovePrev goes back to the third, so the dialog shows the same values
    // again.
    case kMoveNext:
      engine->MoveNext();
      if (engine->IsEOF()) engine->MovePrev();
      return true;
    case kMovePrevious:
      engine->MovePrev();
      if (engine->IsBOF()) engine->MoveNext();
      return true;
    default:
      return false;
  }
}

}  // namespace

// Works on its own copy of the stack and holds a reference on the item's property, both given back
// in the destructor. A stack that is null or cannot be copied leaves haveStack_ false, and later
// calls then pass a null stack instead of `stack_`.
CRecordsDlg::CRecordsDlg(FRecordSetType* type, OvStack* stack, OvStackItem* item, OvWindow parent, DWORD_PTR a,
                         DWORD mode, DWORD_PTR b, DWORD_PTR* out)
    : type_(type), parent_(parent), a_(a), mode_(mode), b_(b), out_(out) {
  haveStack_ = stack && SUCCEEDED(ovobj::ovCopyStack(stack, &stack_));
  if (item) item_ = *item;
  if (item_.object) item_.object->AddRef();
}

// Browses an engine object given directly, without a type, stack or item. The dialog takes no
// ownership of it, so the engine must outlive the dialog.
CRecordsDlg::CRecordsDlg(CCDBRecordSet* engine)
    : type_(nullptr), parent_(0), a_(0), mode_(0), b_(0), out_(nullptr), engine_(engine) {}

// Gives back what the dialog took: the reference Open added to the record set, the item's property
// and the copied stack. `engine_` is not released, as it is a plain pointer.
CRecordsDlg::~CRecordsDlg() {
  if (recordSet_) recordSet_->Release();
  if (item_.object) item_.object->Release();
  if (haveStack_) ovobj::ovClearStack(&stack_);
}

void CRecordsDlg::DisableMoves() {
  DisableMoveButtons(*this);
}

// Reaches the engine either from the constructor or through the type's instance object, and then
// checks record set, database, database open and record set open in that order, so the message
// names the first obstacle. A failed check leaves the dialog up with the move buttons off and
// `ready_` unset, and the Properties command still works.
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
  com::ComPtr<IUnknown> unknown;
  if (type_ && SUCCEEDED(type_->GetInstanceObject(haveStack_ ? &stack_ : nullptr, &item_, IID_IUnknown,
                                                  reinterpret_cast<void**>(unknown.GetAddressOf()))))
    recordSet_ = dynamic_cast<FRecordSetInst*>(AsInstance(unknown.Get()));
  // `unknown` drops its reference when this method returns, while `engine_` belongs to the record
  // set's value and is used until the dialog closes, so the dialog needs a reference of its own.
  if (recordSet_) recordSet_->AddRef();
  // Used for the wording of the messages below; FindDatabase does its own lookup and takes nothing
  // from this text.
  std::string path;
  // A record set without the property shows no path.
  if (recordSet_) static_cast<void>(recordSet_->GetStringByName("PathToDatabase", &path));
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
  // Set after all the checks have passed, so a record set that failed one is not browsed by the
  // move buttons. `ready_` guards the same thing in Command.
  engine_ = engine;
  ready_ = true;
  Fill();
  SetButtons();
}

void CRecordsDlg::Fill() {
  std::string names, values;
  FieldTexts(engine_, &names, &values);
  SetText(kNames, names);
  SetText(kValues, values);
}

// Call after Fill: the probing moves the cursor and returns it, and for an empty record set it
// clears the values edit.
void CRecordsDlg::SetButtons() {
  SetMoveButtons(*this, engine_, kValues);
}

void CRecordsDlg::Command(int id) {
  // The dialog has nothing to confirm, so both buttons end it with kIdCancel; RunRecordsDialog
  // ignores the result.
  if (id == kIdCancel || id == kIdOk) {
    End(kIdCancel);
    return;
  }
  // Handled ahead of the `ready_` test, so the properties can be edited even when the records
  // could not be shown, for instance to set OpenState on a closed record set.
  if (id == kProperties) {
    // The type base's instance editor: the property sheet, shown only in mode 2.
    const char* name = item_.object ? item_.object->GetName() : nullptr;
    const std::string title = name ? std::string("Edit Property ") + name : std::string("Edit Property");
    const DWORD_PTR result = GetViewServices().ovCreateInstancePropertySheet(haveStack_ ? &stack_ : nullptr, &item_,
                                                                             parent_, a_, mode_, b_, title.c_str());
    // The property sheet's result reaches the caller through this pointer alone. If the button is
    // not used, the caller's value stays as it was before the dialog.
    if (out_) *out_ = result;
    return;
  }
  if (!ready_) return;
  CCDBRecordSet* engine = engine_;
  // The open state is tested again for each button because the record set can be closed while the
  // dialog is up. An id that is not a move button stops here without refreshing anything.
  if (!engine || !engine->IsOpen() || !MoveByButton(engine, id)) return;
  Fill();
  SetButtons();
}

void RunRecordsDialog(FRecordSetType* type, OvStack* stack, OvStackItem* item, OvWindow parent, DWORD_PTR a, DWORD mode,
                      DWORD_PTR b, DWORD_PTR* out) {
  CRecordsDlg dialog(type, stack, item, parent, a, mode, b, out);
  GetViewServices().RunModalDialog(dialog, parent);
}

// ---- Paths the member dialogs resolve ----------------------------------------------------------------

namespace {

// The item that `path` reaches from a copy of `stack`, and the stack below it, for `use`; false when
// the path does not resolve to an item.
template <class Use>
bool WithItemAt(OvStack* stack, const std::string& path, Use use) {
  // An empty path is refused here, so it does not count as reaching the item already on top of the
  // stack.
  if (!stack || !stack->root || path.empty()) return false;
  OvStack copy{};
  if (FAILED(ovobj::ovCopyStack(stack, &copy))) return false;
  const char* end = nullptr;
  bool found = false;
  // Success from ovResolvePath is not enough: `end` must be null or point at the terminator. A
  // path with text left over after the last resolved step is treated as not found.
  if (SUCCEEDED(ovobj::ovResolvePath(&copy, path.c_str(), &end)) && (!end || !*end) && copy.top && copy.top->object) {
    OvStackItem item = *copy.top;
    // The item is a plain copy of the stack's top, so it takes its own reference before the pop.
    // The callback then gets the item and, separately, the stack that lies below it, which is the
    // form GetInstanceObject is called with here.
    item.object->AddRef();
    ovobj::ovPopStack(&copy, FALSE);
    // True means that the path resolved, not that `use` could do anything with the item;
    // WithArrayAt keeps a flag of its own for that reason.
    found = true;
    use(&copy, &item);
    item.object->Release();
  }
  ovobj::ovClearStack(&copy);
  return found;
}

// The record set instance that `path` reaches (one reference), or null.
FRecordSetInst* RecordSetAt(OvStack* stack, const std::string& path) {
  // The reference is added inside the callback, before `unknown` lets go of the instance. The
  // caller must release the result, or attach it to a ComPtr as the drop-down does. An item of
  // another kind fails the cast and gives null.
  FRecordSetInst* found = nullptr;
  WithItemAt(stack, path, [&](OvStack* below, OvStackItem* item) {
    IFType* type = item->object->GetType();
    com::ComPtr<IUnknown> unknown;
    if (type &&
        SUCCEEDED(type->GetInstanceObject(below, item, IID_IUnknown, reinterpret_cast<void**>(unknown.GetAddressOf()))))
      found = dynamic_cast<FRecordSetInst*>(AsInstance(unknown.Get()));
    if (found) found->AddRef();
  });
  return found;
}

// One element's text through its type; "..." for S_FALSE, "error" when it fails.
std::string ElementText(IFType* type, OvStack* stack, OvStackItem* item) {
  std::string text;
  const HRESULT hr = type ? type->ValueToString(stack, item, &text, 0) : E_FAIL;
  // S_FALSE is a success code, so it passes the FAILED test and needs the separate check that
  // follows.
  if (FAILED(hr)) return "error";
  if (hr == S_FALSE) return "...";
  return text;
}

// The array (and its element property) that `path` reaches, for `use`.
template <class Use>
bool WithArrayAt(OvStack* stack, const std::string& path, Use use) {
  // Separates a path that resolves to something other than an array from one that reaches an
  // array. Both pointers given to `use` are valid during that call only.
  bool done = false;
  const bool resolved = WithItemAt(stack, path, [&](OvStack* below, OvStackItem* item) {
    IFType* type = item->object->GetType();
    com::ComPtr<IFArray> array;
    if (!type ||
        FAILED(type->GetInstanceObject(below, item, IID_IFArray, reinterpret_cast<void**>(array.GetAddressOf()))) ||
        !array)
      return;
    done = true;
    use(array.Get(), item);
  });
  return resolved && done;
}

// The texts of every element of an array, with their element numbers; elements whose text cannot
// be made are left out.
void ElementTexts(IFArray* array, std::vector<std::string>* texts, std::vector<INT>* numbers) {
  // `texts` and `numbers` grow together, so position i in one belongs to position i in the other,
  // but a position is not an element number. If element 1 of 0, 1, 2 has no text, `numbers` holds
  // 0 and 2.
  OvStack elementStack{};
  OvStackItem own{};
  array->GetStack(&elementStack, &own);
  com::ComPtr<IFPropertyDesc> desc;
  array->GetElementDesc(desc.GetAddressOf());
  IFType* elementType = desc ? desc->GetType() : nullptr;
  // Without the array's own item no element's text can be made in its place: every one is left out.
  const bool ownPushed = !own.object || SUCCEEDED(ovobj::ovPushStackEx(&elementStack, &own, FALSE));
  const LONG count = ownPushed ? array->ElementCount() : 0;
  for (LONG i = 0; i < count; ++i) {
    OvValue value = 0;
    if (FAILED(array->ElementAt(i, &value))) continue;
    OvStackItem element{desc.Get(), value, static_cast<INT>(i), 0, 0};
    std::string text;
    if (elementType && SUCCEEDED(elementType->ValueToString(&elementStack, &element, &text, 0))) {
      texts->push_back(text);
      if (numbers) numbers->push_back(static_cast<INT>(i));
    }
    // Pairs with the successful ElementAt above and runs whether or not a text was made; elements
    // that ElementAt refused skip it, as they have no value to give back.
    array->ReleaseElementValue(value);
  }
  if (own.object) own.object->Release();
  if (elementStack.root) ovobj::ovClearStack(&elementStack);
}

// Gives an empty text for a null engine, an unknown key field or a column without an entry, so
// callers need not tell these apart.
std::string CurrentKeyOf(CCDBRecordSet* engine, const std::string& keyField) {
  const int index = engine ? engine->GetFieldIndex(keyField) : -1;
  FieldEntry* entry = index >= 0 ? engine->FieldAt(index) : nullptr;
  return entry ? EntryText(*entry) : std::string();
}

}  // namespace

// ---- Select RecordSet Member -------------------------------------------------------------------------

CRecordSetMemberDlg::CRecordSetMemberDlg(FRecordSetMemberType* type, OvStack* stack, OvStackItem* item) : type_(type) {
  haveStack_ = stack && SUCCEEDED(ovobj::ovCopyStack(stack, &stack_));
  if (item) item_ = *item;
  if (item_.object) item_.object->AddRef();
}

CRecordSetMemberDlg::~CRecordSetMemberDlg() {
  if (recordSet_) recordSet_->Release();
  if (item_.object) item_.object->Release();
  if (haveStack_) ovobj::ovClearStack(&stack_);
}

void CRecordSetMemberDlg::DisableMoves() {
  DisableMoveButtons(*this);
}

// Drops the earlier record set first and clears `engine_`, so after a failure the move buttons
// have nothing to act on, whatever the previous path reached. It reads the path from the edit,
// which means the edit must be filled before the call.
bool CRecordSetMemberDlg::Resolve() {
  if (recordSet_) recordSet_->Release();
  recordSet_ = nullptr;
  engine_ = nullptr;
  const std::string path = Text(kPath);
  recordSet_ = RecordSetAt(haveStack_ ? &stack_ : nullptr, path);
  CCDBDatabase* database = recordSet_ ? recordSet_->FindDatabase() : nullptr;
  // A record set without the property has no key field.
  if (recordSet_) static_cast<void>(recordSet_->GetStringByName("KeyField", &keyField_));
  // Also covers a path that reached no record set: `database` is null in that case, so the method
  // returns here before `recordSet_` is used below.
  if (!database || !database->IsOpen()) {
    DisableMoves();
    MessageBox("DataBase is not open .. Please open to edit record set member");
    return false;
  }
  CCDBRecordSet* engine = recordSet_->Engine();
  if (!engine || !engine->IsOpen()) {
    DisableMoves();
    MessageBox(" RecordSet(\"" + path + "\") is not open You should set its OpenState to TRUE");
    return false;
  }
  engine_ = engine;
  return true;
}

void CRecordSetMemberDlg::Open() {
  const std::string path = type_ ? type_->PathText(haveStack_ ? &stack_ : nullptr, &item_) : std::string();
  // A null type gives an empty path as well, which is why `type_` is used without a test further
  // down. With no path stored yet, the user is sent to the path edit.
  if (path.empty()) {
    SetFocus(kPath);
    return;
  }
  SetText(kPath, path);
  // Must be read before Fill, which replaces `key_` with the key of whichever record the cursor is
  // on. The stored key is used to place the cursor on its record first.
  key_ = type_->ValueText(haveStack_ ? &stack_ : nullptr, &item_);
  if (!Resolve()) return;
  if (!key_.empty()) engine_->FindRecord(keyField_, key_);
  if (!Fill()) MessageBox("Path to the RecordSet property may be incorrect");
  SetButtons();
}

// Clears both edits before testing the engine, so a failure does not leave another record's values
// on display.
bool CRecordSetMemberDlg::Fill() {
  SetText(kNames, "");
  SetText(kValues, "");
  if (!engine_ || !engine_->IsOpen()) return false;
  std::string names, values;
  FieldTexts(engine_, &names, &values);
  SetText(kNames, names);
  SetText(kValues, values);
  // Keeps `key_` in step with the record shown; this is the text that Select stores, so every move
  // has to be followed by Fill.
  key_ = CurrentKeyOf(engine_, keyField_);
  return true;
}

void CRecordSetMemberDlg::SetButtons() {
  SetMoveButtons(*this, engine_, kValues);
}

void CRecordSetMemberDlg::Command(int id) {
  if (id == kIdCancel) {
    End(kIdCancel);
    return;
  }
  if (id == kSelect) {
    if (type_) {
      // The conversion gets a copy of the item, so whatever it writes to the item's fields does
      // not change `item_`.
      OvStackItem item = item_;
      type_->StringToValue(haveStack_ ? &stack_ : nullptr, &item, key_.c_str(), FALSE, 0);
    }
    End(kIdOk);
    return;
  }
  if (id == kSet) {
    std::string path = Text(kPath).substr(0, 1024);
    // A path not taken shows as the record set not found just below.
    if (type_) static_cast<void>(type_->SetPathText(haveStack_ ? &stack_ : nullptr, &item_, path.c_str()));
    if (!Resolve()) return;
    // The new path may reach a different record set, where the old key means nothing, so browsing
    // starts at its first record and Fill takes the key from there.
    engine_->MoveFirst();
    if (!Fill()) MessageBox("Path to the RecordSet property may be incorrect");
    SetButtons();
    return;
  }
  CCDBRecordSet* engine = engine_;
  if (!engine || !engine->IsOpen() || !MoveByButton(engine, id)) return;
  if (!Fill()) MessageBox("Path to the RecordSet property may be incorrect");
  SetButtons();
}

void RunRecordSetMemberDialog(FRecordSetMemberType* type, OvStack* stack, OvStackItem* item) {
  CRecordSetMemberDlg dialog(type, stack, item);
  GetViewServices().RunModalDialog(dialog, 0);
}

// ---- Edit Array member property ----------------------------------------------------------------------

CArrayMemberDlg::CArrayMemberDlg(FArrayMemberType* type, OvStack* stack, OvStackItem* item) : type_(type) {
  haveStack_ = stack && SUCCEEDED(ovobj::ovCopyStack(stack, &stack_));
  if (item) item_ = *item;
  if (item_.object) item_.object->AddRef();
}

CArrayMemberDlg::~CArrayMemberDlg() {
  if (item_.object) item_.object->Release();
  if (haveStack_) ovobj::ovClearStack(&stack_);
}

void CArrayMemberDlg::Open() {
  Fill();
}

// Builds three lists that must stay in step: `rows_` for display, `elements_` with each row's
// zero-based array index, and `columns_`. `selected_` is a position in `rows_`, so it is reset
// before they are rebuilt.
void CArrayMemberDlg::Fill() {
  columns_.clear();
  rows_.clear();
  elements_.clear();
  selected_ = -1;
  const std::string path = type_ ? type_->PathText(haveStack_ ? &stack_ : nullptr, &item_) : std::string();
  SetText(kPath, path);
  const bool found = WithArrayAt(haveStack_ ? &stack_ : nullptr, path, [&](IFArray* array, OvStackItem* arrayItem) {
    com::ComPtr<IFPropertyDesc> desc;
    array->GetElementDesc(desc.GetAddressOf());
    IFType* elementType = desc ? desc->GetType() : nullptr;
    if (!elementType) return;
    FTypeBase* engineType = AsTypeBase(elementType);
    const DWORD typeFlags = elementType->GetFlags();
    const bool isArray = (typeFlags & OvTypeFlags::Array) != 0;
    const bool numeric = (typeFlags & (OvTypeFlags::Simple | OvTypeFlags::Inline)) != 0;
    PropertyFolder* folder = engineType ? engineType->Folder() : nullptr;
    const std::string typeName = elementType->GetTypeName() ? elementType->GetTypeName() : "";
    std::vector<IFPropertyDesc*> members;
    columns_.push_back({"No.", 30, false});
    // An element type with properties gets a column for each one. Arrays of arrays and plain
    // values get a single column, whose cells are a label such as Name[2] or the element's own
    // text.
    if (folder && !isArray) {
      for (INT i = 0; i < folder->GetCount(); ++i) {
        IFPropertyDesc* member = folder->GetAt(i);
        // Parameter properties get no column. `members` and `columns_` are filled together, so the
        // cell for members[k] falls under column k + 1, after the "No." column.
        if (!member || (member->GetFlags() & OvPropFlags::Parameter)) continue;
        IFType* memberType = member->GetType();
        members.push_back(member);
        columns_.push_back({member->GetName() ? member->GetName() : "", 100,
                            memberType && (memberType->GetFlags() & OvTypeFlags::Simple)});
      }
    } else {
      columns_.push_back({typeName + " Elements", isArray ? 250 : 150, numeric});
    }
    OvStack elementStack{};
    OvStackItem own{};
    array->GetStack(&elementStack, &own);
    // Without the array's own item the members are read one level too high: every member shows "error".
    const bool ownPushed = !own.object || SUCCEEDED(ovobj::ovPushStackEx(&elementStack, &own, FALSE));
    const LONG count = array->ElementCount();
    const char* arrayName = arrayItem->object && arrayItem->object->GetName() ? arrayItem->object->GetName() : "";
    for (LONG i = 0; i < count; ++i) {
      OvValue value = 0;
      // A refused element gets no row, so row positions and element numbers can drift apart. If
      // element 1 of 0, 1, 2 is refused, the rows are numbered 1 and 3 and `elements_` holds 0 and
      // 2.
      if (FAILED(array->ElementAt(i, &value))) continue;
      std::vector<std::string> row{std::to_string(i + 1)};
      OvStackItem element{desc.Get(), value, static_cast<INT>(i), 0, 0};
      if (isArray) {
        row.push_back(std::string(arrayName) + "[" + std::to_string(i + 1) + "]");
      } else if (folder) {
        // An element that could not be pushed is not popped: the pop would take the array's own item.
        const bool pushed = ownPushed && SUCCEEDED(ovobj::ovPushStackEx(&elementStack, &element, FALSE));
        // Each member is read with the element on top of the stack, and its value is released
        // before the element is popped. A member that cannot be read still adds a cell, so the
        // cells after it stay under their own columns.
        for (IFPropertyDesc* member : members) {
          OvValue memberValue = 0;
          if (!pushed || FAILED(member->GetValue(&elementStack, &memberValue, -1, 0))) {
            row.push_back("error");
            continue;
          }
          OvStackItem at{member, memberValue, -1, 0, 0};
          row.push_back(ElementText(member->GetType(), &elementStack, &at));
          member->ReleaseValue(&elementStack, memberValue);
        }
        if (pushed) ovobj::ovPopStack(&elementStack, FALSE);
      } else {
        row.push_back(ElementText(elementType, &elementStack, &element));
      }
      // Comes after the pop, because the pushed element item carries this value while its members
      // are being read.
      array->ReleaseElementValue(value);
      rows_.push_back(std::move(row));
      // Pushed together with the row, so elements_[selected_] gives the array index of the
      // selected row.
      elements_.push_back(static_cast<INT>(i));
    }
    if (own.object) own.object->Release();
    if (elementStack.root) ovobj::ovClearStack(&elementStack);
  });
  if (!found) {
    columns_.clear();
    rows_.clear();
    elements_.clear();
    ReportMessage(type_, "Unable to resolve path(%s) specified path maybe incorrect", path.c_str());
  }
}

void CArrayMemberDlg::Command(int id) {
  if (id == kIdCancel) {
    End(kIdCancel);
    return;
  }
  if (id == kSet) {
    const std::string path = Text(kPath).substr(0, 1024);
    // A path not taken shows as the list Fill finds for the path kept.
    if (type_) static_cast<void>(type_->SetPathText(haveStack_ ? &stack_ : nullptr, &item_, path.c_str()));
    Fill();
    return;
  }
  if (id != kIdOk) return;
  if (selected_ >= 0 && type_) {
    const std::string path = Text(kPath).substr(0, 255);
    // The row is turned into an element number, since the texts built below can skip elements that
    // Fill lists. With elements 0, 1, 2 where 1 has no text, selecting the third row gives number
    // 2, which is found at position 1 of `numbers`.
    const INT number = elements_[static_cast<std::size_t>(selected_)];
    std::string text;
    WithArrayAt(haveStack_ ? &stack_ : nullptr, path, [&](IFArray* array, OvStackItem*) {
      std::vector<std::string> texts;
      std::vector<INT> numbers;
      ElementTexts(array, &texts, &numbers);
      for (std::size_t i = 0; i < numbers.size(); ++i)
        if (numbers[i] == number) text = texts[i];
    });
    // An empty text stands for both an element that has no text and one that is no longer found in
    // the array. The stored value is left alone in either case, and the dialog still closes with
    // kIdOk after the message.
    if (!text.empty()) {
      OvStackItem item = item_;
      type_->StringToValue(haveStack_ ? &stack_ : nullptr, &item, text.c_str(), FALSE, 0);
    } else {
      MessageBox("The object does not have a identifier field defined");
    }
  }
  End(kIdOk);
}

void RunArrayMemberDialog(FArrayMemberType* type, OvStack* stack, OvStackItem* item) {
  CArrayMemberDlg dialog(type, stack, item);
  GetViewServices().RunModalDialog(dialog, 0);
}

// ---- The member kinds' in-place drop-down -------------------------------------------------------------

InPlaceListDialog::InPlaceListDialog(DWORD_PTR cellRect, DWORD_PTR controlId) : controlId_(controlId) {
  // `cellRect` carries a pointer to the cell's rectangle, read here and not kept. The list starts
  // at the cell's top and is kRows cell heights tall: a cell from 100 to 120 gives a bottom of 100
  // + kRows * 20. A null pointer leaves `cell_` unchanged.
  if (const auto* cell = reinterpret_cast<const OvRect*>(cellRect)) {
    cell_ = *cell;
    cell_.bottom = cell->top + kRows * (cell->bottom - cell->top);
  }
}

CMemberDropDown::CMemberDropDown(IFType* type, OvStack* stack, OvStackItem* item, DWORD_PTR cellRect,
                                 DWORD_PTR controlId)
    : InPlaceListDialog(cellRect, controlId), type_(type) {
  haveStack_ = stack && SUCCEEDED(ovobj::ovCopyStack(stack, &stack_));
  if (item) item_ = *item;
  if (item_.object) item_.object->AddRef();
}

CMemberDropDown::~CMemberDropDown() {
  if (item_.object) item_.object->Release();
  if (haveStack_) ovobj::ovClearStack(&stack_);
}

// Fills the list from the key texts of an open record set or from the element texts of an array,
// then preselects the current value. Another kind of type, or a closed database or record set,
// leaves the list empty with nothing selected.
void CMemberDropDown::Open() {
  items_.clear();
  selected_ = -1;
  auto* member = dynamic_cast<FArrayMemberType*>(AsTypeBase(type_));
  if (!member) return;
  OvStack* stack = haveStack_ ? &stack_ : nullptr;
  const std::string path = member->PathText(stack, &item_);
  const std::string current = member->ValueText(stack, &item_);
  if (dynamic_cast<FRecordSetMemberType*>(member)) {
    com::ComPtr<FRecordSetInst> recordSet;
    // RecordSetAt returns a reference that the caller owns; Attach takes it over without adding
    // another, so the ComPtr's release balances it on each return.
    recordSet.Attach(RecordSetAt(stack, path));
    CCDBDatabase* database = recordSet ? recordSet->FindDatabase() : nullptr;
    CCDBRecordSet* engine = recordSet ? recordSet->Engine() : nullptr;
    if (!database || !database->IsOpen() || !engine || !engine->IsOpen()) return;
    std::string keys;
    static_cast<void>(recordSet->GetKeyFieldValues("\r\n", &keys));  // none read: an empty list
    std::size_t at = 0;
    // Splits at each CR and each LF, so the empty piece between the two is dropped. For "A\r\nB"
    // the pieces are "A", an empty one and "B", and the list gets A and B. Records with an empty
    // key are left out the same way.
    while (at < keys.size()) {
      const std::size_t next = keys.find_first_of("\r\n", at);
      const std::string piece = keys.substr(at, next == std::string::npos ? std::string::npos : next - at);
      if (!piece.empty()) items_.push_back(piece);
      if (next == std::string::npos) break;
      at = next + 1;
    }
  } else {
    WithArrayAt(stack, path, [&](IFArray* array, OvStackItem*) { ElementTexts(array, &items_, nullptr); });
  }
  // Compares without regard to case and stops at the first match, so among equal texts the
  // earliest is selected. If none matches, `selected_` stays -1 and OK stores nothing.
  for (std::size_t i = 0; i < items_.size(); ++i)
    if (strcasecmp(items_[i].c_str(), current.c_str()) == 0) {
      selected_ = static_cast<int>(i);
      break;
    }
}

void CMemberDropDown::Command(int id) {
  if (id == kIdOk && selected_ >= 0) {
    const std::string& text = items_[static_cast<std::size_t>(selected_)];
    if (!text.empty()) {
      // As in the other dialogs, the conversion works on a copy, so `item_` keeps its own fields.
      OvStackItem item = item_;
      type_->StringToValue(haveStack_ ? &stack_ : nullptr, &item, text.c_str(), FALSE, 0);
    }
  }
  // Every id other than kIdOk closes the list as cancelled, without storing anything.
  End(id == kIdOk ? kIdOk : kIdCancel);
}

void RunMemberDropDown(IFType* type, OvStack* stack, OvStackItem* item, OvWindow parent, DWORD_PTR cellRect,
                       DWORD_PTR controlId) {
  CMemberDropDown list(type, stack, item, cellRect, controlId);
  GetViewServices().RunModalDialog(list, parent);
}

// ---- Create Link From File ------------------------------------------------------------------------------

CFileLinkDlg::CFileLinkDlg(OvStack* stack, OvStackItem* item) : stack_(stack), item_(item) {}

void CFileLinkDlg::Command(int id) {
  if (id != kIdOk) {
    End(kIdCancel);
    return;
  }
  // The dialog ends with kIdOk before the link is made, so its result says nothing about success;
  // `stored_` holds that outcome once the conversion has run.
  End(kIdOk);
  if (!item_ || !item_->object) return;
  IFType* type = item_->object->GetType();
  if (!type) return;
  // A copy with its data cleared receives the new value, so the item's present value is not
  // touched by the conversion and `made.data` shows whether anything was created.
  OvStackItem made = *item_;
  made.data = 0;
  stored_ = type->StringToValue(stack_, &made, Text(kFileName).c_str(), TRUE, 0);
  // Just S_OK lets the value be stored. Any other success code, such as S_FALSE, is turned into
  // E_FAIL, while a failure code is kept as it is.
  if (stored_ == S_OK)
    stored_ = item_->object->SetValue(stack_, made.data, item_->element, item_->valueNo, TRUE);
  else if (SUCCEEDED(stored_))
    stored_ = E_FAIL;
  // The temporary value is freed whether or not SetValue succeeded; zero means the conversion
  // created nothing.
  if (made.data) type->FreeValue(stack_, &made);
}

}  // namespace qm::objdb::engine
