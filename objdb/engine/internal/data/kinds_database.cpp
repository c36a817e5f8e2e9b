// The database kind (see kinds_database.h).
#include "objdb/engine/internal/data/kinds_database.h"

#include "objdb/engine/internal/values/automation_guard.h"

#include "objdb/engine/internal/types/advise_holder.h"
#include "objdb/engine/internal/types/derived_types.h"
#include "objdb/engine/engine_dialogs.h"
#include "objdb/engine/internal/values/instance_palette.h"
#include "objdb/engine/internal/kinds/kinds_string.h"
#include "objdb/engine/messages.h"
#include "objdb/engine/internal/values/automation_args.h"
#include "objdb/helpers/ovobj.h"
#include "objdb/ids.h"
#include "platform/com/core/bstr.h"
#include "platform/com/variant/variant.h"
#include "platform/db/odbc_backend.h"

#include <algorithm>
#include <cstring>
#include <strings.h>
#include <vector>

namespace qm::objdb::engine {

namespace {

// Keeps database connections as stored values and exposes them to automation, text conversion and
// streams. FDatabaseType creates, copies, saves and frees the value blocks, each a CCDBDatabase,
// and makes an FDatabaseInst to act on one item. The instance keeps no pointer to its block but
// looks it up again through the type for each operation. Copying and saving carry the connect
// string alone, so a block gets a connection only through a later Open. Types register themselves
// on construction in a shared list, which lets CloseDatabases reach their connections.
constexpr CLSID kClsidDatabase = *com::ParseGuid("{26CD3EC1-D2E3-11D0-BEF4-00207810640D}");
// Stops the build if the class id and case 44 of NewBuiltInType drift apart.
static_assert(OvKindOf(kClsidDatabase) == 44);

// SaveAsText writes this prefix and LoadAsText compares it byte for byte, trailing space included.
// Changing it makes text saved earlier load as an empty connect string.
constexpr char kConnectLine[] = "Connect String = ";

// The process-wide list of database types. Entries are cleared by identity when a type goes, never
// compacted; CloseDatabases empties the list. One thread uses it (the engine's apartment).
std::vector<FDatabaseType*>& DatabaseTypes() {
  static std::vector<FDatabaseType*> list;
  return list;
}

// The cast holds because NewValueBlock makes every block of this kind as a CCDBDatabase.
CCDBDatabase* Block(void* block) {
  return static_cast<CCDBDatabase*>(block);
}

}  // namespace

// ---- CCDBDatabase ---------------------------------------------------------------------------------

bool CCDBDatabase::Open(const std::string& connect, bool readOnly) {
  lastError_.clear();
  qm::db::ErrorList errors;
  // The assignment drops this object's share of any earlier connection without closing it, so
  // callers check IsOpen first, as FDatabaseInst::Open does.
  connection_ = qm::db::openOdbcDatabase(connect, readOnly, errors);
  if (connection_) return true;
  lastError_ = errors.text();
  return false;
}

void CCDBDatabase::Close() {
  // The connection may be shared with record sets through SharedConnection. Resetting the pointer
  // alone would leave it open for as long as another holder exists, so it is closed explicitly
  // first.
  if (connection_) connection_->close();
  connection_.reset();
}

// On a closed connection this returns false and leaves lastError_ as it was. Once the connection
// is asked, lastError_ is replaced, with an empty text on success. Commit, rollback and ExecuteSQL
// keep the same rule.
bool CCDBDatabase::BeginTrans() {
  if (!IsOpen()) return false;
  const bool ok = connection_->begin();
  lastError_ = ok ? std::string() : connection_->errors().text();
  return ok;
}

bool CCDBDatabase::CommitTrans() {
  if (!IsOpen()) return false;
  const bool ok = connection_->commit();
  lastError_ = ok ? std::string() : connection_->errors().text();
  return ok;
}

bool CCDBDatabase::RollbackTrans() {
  if (!IsOpen()) return false;
  const bool ok = connection_->rollback();
  lastError_ = ok ? std::string() : connection_->errors().text();
  return ok;
}

bool CCDBDatabase::ExecuteSQL(const std::string& sql) {
  if (!IsOpen()) return false;
  const bool ok = connection_->execute(sql);
  lastError_ = ok ? std::string() : connection_->errors().text();
  return ok;
}

// ---- FDatabaseType ----------------------------------------------------------------------------------

FDatabaseType::FDatabaseType(IFType* root) : FStoredType(root, 0x400000) {
  // The list holds a plain pointer and takes no reference, so the destructor has to remove it.
  DatabaseTypes().push_back(this);
}

FDatabaseType::~FDatabaseType() {
  std::vector<FDatabaseType*>& list = DatabaseTypes();
  // Overwriting with null keeps the length and positions: destroying the second of three types
  // leaves first, null, third. Readers of the list must therefore skip nulls. If CloseDatabases
  // has already emptied the list, nothing matches and nothing happens.
  std::replace(list.begin(), list.end(), this, static_cast<FDatabaseType*>(nullptr));
}

HRESULT FDatabaseType::Init() {
  dependents_ = std::make_unique<DerivedTypeList>(this);
  adviseHolder_ = std::make_unique<FAdviseHolder>(this);
  return S_OK;
}

HRESULT FDatabaseType::GetClassID(CLSID* out) {
  if (!out) return E_POINTER;
  *out = kClsidDatabase;
  return S_OK;
}

HRESULT FDatabaseType::GetInstanceObject(OvStack* stack, OvStackItem* item, REFIID iid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  auto* instance = new (std::nothrow) FDatabaseInst(this, stack, item);
  if (!instance) return E_OUTOFMEMORY;
  const HRESULT hr = instance->QueryInterface(iid, out);
  // Drops the reference from construction. After a successful QueryInterface the caller's
  // reference keeps the instance alive; after a failed one this destroys it.
  instance->Release();
  return hr;
}

HRESULT FDatabaseType::EditInstance(OvStack* stack, OvStackItem* item, OvWindow parent, DWORD_PTR, DWORD, DWORD_PTR,
                                    DWORD_PTR*) {
  CCDBDatabase* database = DatabaseOf(stack, item);
  if (!database) return S_OK;
  std::string connect;
  // Passing FALSE for newBlock edits the existing block in place, so an open connection stays open
  // and the new string counts from the next Open.
  if (RunDatabaseDialog(this, parent, database, &connect)) StringToValue(stack, item, connect.c_str(), FALSE, 0);
  return S_OK;
}

CCDBDatabase* FDatabaseType::DatabaseOf(OvStack* stack, OvStackItem* item) {
  if (!item || !item->data) return nullptr;
  // The document id has to be set before the lookup, since ValueBlockOf finds the block by
  // document id and data together. Without a stack, the id already in the item is used.
  if (stack) ovobj::ovSetItemDocId(stack, item);
  return Block(ValueBlockOf(item->docId, item->data));
}

// This only reports. StringToValue and the ConnectString put both go on to store the string
// unchanged.
void FDatabaseType::WarnOfPassword(const std::string& connect) {
  if (!qm::db::hasPassword(connect)) return;
  ReportText(this,
             "The connect string holds a password, which is stored with the document in the clear; "
             "use a DSN that keeps the password instead\n");
}

HRESULT FDatabaseType::StringToValue(OvStack* stack, OvStackItem* item, const char* text, BOOL newBlock, DWORD flag) {
  if (!item || !text) return E_INVALIDARG;
  if (stack) ovobj::ovSetItemDocId(stack, item);
  // A new value has to be made before the block is looked up, because the lookup reads item->data.
  // Without newBlock, the item must already reach a block or the call ends in E_FAIL.
  if (newBlock) {
    const HRESULT hr = NewValue(stack, item);
    if (FAILED(hr)) return hr;
  }
  void* block = ValueBlockOf(item->docId, item->data);
  if (!block) return E_FAIL;
  WarnOfPassword(text);
  StringToBlock(stack, item, block, text, flag);
  return S_OK;
}

HRESULT FDatabaseType::ValueToString(OvStack* stack, OvStackItem* item, std::string* text, DWORD flag) {
  if (!text) return E_INVALIDARG;
  // Cleared before the lookup, so a caller that gets E_FAIL sees an empty text and not an old one.
  text->clear();
  CCDBDatabase* database = DatabaseOf(stack, item);
  if (!database) return E_FAIL;
  BlockToString(stack, item, database, text, flag);
  return S_OK;
}

void* FDatabaseType::NewValueBlock(OvStack*, OvStackItem*) {
  return new (std::nothrow) CCDBDatabase;
}

// Deleting gives up only this block's share of the connection; a record set that holds
// SharedConnection keeps the object alive.
void FDatabaseType::FreeValueBlock(OvStack*, OvStackItem*, void* block, DWORD) {
  delete Block(block);
}

// The target never shares the source's connection. Copying an open database into a fresh block
// gives a closed one with the same connect string, and a target that is already open keeps its own
// connection.
void FDatabaseType::CopyValueBlock(OvStack*, OvStackItem*, void* sourceBlock, OvStack*, OvStackItem*, void* targetBlock,
                                   BOOL) {
  if (sourceBlock && targetBlock && sourceBlock != targetBlock)
    Block(targetBlock)->SetConnectString(Block(sourceBlock)->ConnectString());
}

// A null block writes nothing, not even a length, and LoadValueBlock likewise reads nothing for
// one.
void FDatabaseType::SaveValueBlock(IStream* stream, void* block) {
  if (block) SaveCountedText(stream, Block(block)->ConnectString());
}

void FDatabaseType::LoadValueBlock(IStream* stream, void* block) {
  if (!block) return;
  std::string text;
  LoadCountedText(this, stream, &text);
  Block(block)->SetConnectString(std::move(text));
}

void FDatabaseType::BlockToString(OvStack*, OvStackItem*, void* block, std::string* text, DWORD) {
  if (!text) return;
  *text = block ? Block(block)->ConnectString() : std::string();
}

void FDatabaseType::StringToBlock(OvStack*, OvStackItem*, void* block, const char* text, DWORD) {
  if (block) Block(block)->SetConnectString(text ? text : "");
}

HRESULT FDatabaseType::InvokeGetImpl(OvStack* stack, OvStackItem* item, DISPID, LCID, WORD, DISPPARAMS*,
                                     VARIANT* result, EXCEPINFO*) {
  if (!result) return E_FAIL;
  IDispatch* dispatch = nullptr;
  const HRESULT hr = GetInstanceObject(stack, item, IID_IDispatch, reinterpret_cast<void**>(&dispatch));
  if (FAILED(hr)) return hr;
  // The result is cleared only once the instance exists, so a failure leaves it untouched. The
  // reference from GetInstanceObject then passes to the variant, and clearing that variant
  // releases it.
  VariantClear(result);
  result->vt = VT_DISPATCH;
  result->pdispVal = dispatch;
  return S_OK;
}

void FDatabaseType::CloseAll() {
  for (const auto& [docId, palette] : InstancePalettes()) {
    FInstancePalette* instances = AsInstancePalette(palette);
    if (!instances) continue;
    instances->Values().ForEach([](DWORD, BYTE*& block) {
      // The blocks stay in place with their connect strings, so a database closed here can be
      // opened again.
      if (auto* database = Block(block); database && database->IsOpen()) database->Close();
    });
  }
}

void CloseDatabases() {
  std::vector<FDatabaseType*>& list = DatabaseTypes();
  for (FDatabaseType* type : list)
    if (type) type->CloseAll();
  // Types still alive after this are no longer listed, so a second call does not reach connections
  // they open later.
  list.clear();
}

std::size_t DatabaseTypeListSize() {
  return DatabaseTypes().size();
}

// ---- FDatabaseInst ------------------------------------------------------------------------------------

struct FDatabaseInst::DatabaseFace final : IFDatabase {
  // The face has no count of its own: it forwards all reference counting to the instance that owns
  // it. Its pointer back is uncounted, since a counted one would form a cycle and keep both alive.
  explicit DatabaseFace(FDatabaseInst* owner) : owner_(owner) {}
  HRESULT QueryInterface(REFIID iid, void** out) override { return owner_->QueryInterface(iid, out); }
  ULONG AddRef() override { return owner_->AddRef(); }
  ULONG Release() override { return owner_->Release(); }
  CCDBDatabase* GetDatabase() override { return owner_->GetDatabase(); }
  BOOL Open(BOOL readOnly) override { return owner_->Open(readOnly); }
  HRESULT Close() override { return owner_->Close(); }
  FDatabaseInst* owner_;
};

FDatabaseInst::FDatabaseInst(FDatabaseType* type, OvStack* stack, OvStackItem* item) : FSimpleInst(type, stack, item) {}

FDatabaseType* FDatabaseInst::Type() const {
  return static_cast<FDatabaseType*>(type_);
}

HRESULT FDatabaseInst::QueryInterface(REFIID iid, void** out) {
  if (!out) return E_POINTER;
  if (IsEqualIID(iid, IID_IFDatabase)) {
    // Made on the first request and reused, so repeated queries give the same interface pointer.
    if (!databaseFace_) databaseFace_ = std::make_unique<DatabaseFace>(this);
    *out = static_cast<IFDatabase*>(databaseFace_.get());
    AddRef();
    return S_OK;
  }
  return FSimpleInst::QueryInterface(iid, out);
}

CCDBDatabase* FDatabaseInst::GetDatabase() {
  OvValue value = 0;
  bool fetched = false;
  if (FAILED(FetchValue(&value, &fetched))) return nullptr;
  // The lookup works on a copy of the item carrying the fetched value, which leaves item_
  // unchanged. The value is given back only after the lookup has used it.
  OvStackItem at = item_;
  at.data = value;
  CCDBDatabase* database = Type()->DatabaseOf(Stack(), &at);
  GiveBackValue(value, fetched);
  return database;
}

BOOL FDatabaseInst::Open(BOOL readOnly) {
  CCDBDatabase* database = GetDatabase();
  // A missing block or an already open connection gives FALSE without a message; only a failed
  // attempt to connect is reported.
  if (!database || database->IsOpen()) return FALSE;
  if (database->Open(database->ConnectString(), readOnly != FALSE)) return TRUE;
  ReportMessage(Type(), "CDatabase::OpenEx failed - %s\n", database->LastError().c_str());
  return FALSE;
}

HRESULT FDatabaseInst::Close() {
  if (CCDBDatabase* database = GetDatabase(); database && database->IsOpen()) database->Close();
  return S_OK;
}

DISPID DatabaseMemberId(const std::string& name) {
  static constexpr const char* kNames[] = {"ConnectString", "Open",       "Close",       "IsOpen",        "CanUpdate",
                                           "CanTransact",   "BeginTrans", "CommitTrans", "RollbackTrans", "ExecuteSQL"};
  // The id is the table position plus one, so the order of kNames must match the database_member
  // constants: "isopen" matches index 3 and gives 4, kIsOpen. A new name also needs this bound
  // raised.
  for (DISPID i = 0; i < 10; ++i)
    if (strcasecmp(name.c_str(), kNames[i]) == 0) return i + 1;
  return DISPID_UNKNOWN;
}

HRESULT FDatabaseInst::GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) {
  if (!names || !ids || count == 0) return E_INVALIDARG;
  HRESULT hr = S_OK;
  for (UINT i = 0; i < count; ++i) {
    // Only the first name is a member; later ones would be argument names, which are not
    // supported. Asking for "Open" and "readOnly" fills in 2 and DISPID_UNKNOWN and returns
    // DISP_E_UNKNOWNNAME.
    ids[i] = i == 0 && names[i] ? DatabaseMemberId(com::Utf16ToUtf8(reinterpret_cast<const char16_t*>(names[i])))
                                : DISPID_UNKNOWN;
    if (ids[i] == DISPID_UNKNOWN) hr = DISP_E_UNKNOWNNAME;
  }
  return hr;
}

HRESULT FDatabaseInst::Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                              EXCEPINFO* excepInfo, UINT*) {
  return AnswerOutOfMemory(nullptr, excepInfo, [&]() -> HRESULT {
    using namespace database_member;
    const UINT argc = params ? params->cArgs : 0;
    // Method call and property get count alike, so a script may write IsOpen with or without
    // parentheses.
    const bool call = (flags & (DISPATCH_METHOD | DISPATCH_PROPERTYGET)) != 0;
    if (id == DISPID_VALUE) {
      if (!call) return DISP_E_MEMBERNOTFOUND;
      if (result) {
        VariantClear(result);
        result->vt = VT_DISPATCH;
        result->pdispVal = this;
        AddRef();
      }
      return S_OK;
    }
    // Relies on the member ids being contiguous from kConnectString to kExecuteSQL.
    if (id < kConnectString || id > kExecuteSQL) return DISP_E_MEMBERNOTFOUND;
    CCDBDatabase* database = GetDatabase();
    if (id == kConnectString) {
      if (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) {
        if (argc != 1) return DISP_E_BADPARAMCOUNT;
        std::string text;
        const HRESULT hr = ArgumentText(params->rgvarg[0], &text);
        if (FAILED(hr)) return hr;
        if (!database) return E_FAIL;
        Type()->WarnOfPassword(text);
        // Changes the text only; a connection that is already open is not reopened with it.
        database->SetConnectString(std::move(text));
        return S_OK;
      }
      if (!call) return DISP_E_MEMBERNOTFOUND;
      if (result) {
        VariantClear(result);
        com::Variant(database ? database->ConnectString() : std::string()).Detach(result);
      }
      return S_OK;
    }
    if (!call) return DISP_E_MEMBERNOTFOUND;
    const bool open = database && database->IsOpen();
    // These members work on a closed database too. The others go past the check below, so
    // CanUpdate on a closed one answers DISP_E_MEMBERNOTFOUND, not false.
    switch (id) {
      case kOpen: {
        bool readOnly = false;
        if (argc >= 1) {
          // Automation passes arguments in reverse, so the first one is at argc - 1: index 0 for
          // one argument, index 1 for two. Further arguments are ignored, and with none the
          // database opens for writing too.
          const HRESULT hr = ArgumentBool(params->rgvarg[argc - 1], &readOnly);
          if (FAILED(hr)) return hr;
        }
        return BoolResult(Open(readOnly ? TRUE : FALSE) != FALSE, result);
      }
      case kClose:
        return Close();
      case kIsOpen:
        return BoolResult(open, result);
      default:
        break;
    }
    if (!open) return DISP_E_MEMBERNOTFOUND;
    switch (id) {
      case kCanUpdate:
        return BoolResult(database->CanUpdate(), result);
      case kCanTransact:
        return BoolResult(database->CanTransact(), result);
      case kBeginTrans:
        return BoolResult(database->BeginTrans(), result);
      case kCommitTrans:
        return BoolResult(database->CommitTrans(), result);
      case kRollbackTrans:
        return BoolResult(database->RollbackTrans(), result);
      // Unlike the transaction members, which answer true or false, a failed statement comes back
      // as E_FAIL, and success leaves the result unset.
      case kExecuteSQL: {
        if (argc != 1) return DISP_E_PARAMNOTOPTIONAL;
        std::string sql;
        const HRESULT hr = ArgumentText(params->rgvarg[0], &sql);
        if (FAILED(hr)) return hr;
        if (database->ExecuteSQL(sql)) return S_OK;
        ReportMessage(Type(), "CDatabase::ExecuteSQL of %s failed - %s\n", sql.c_str(), database->LastError().c_str());
        return E_FAIL;
      }
      default:
        return DISP_E_MEMBERNOTFOUND;
    }
  });
}

HRESULT FDatabaseInst::SaveAsText(IStream* stream) {
  if (!stream) return E_INVALIDARG;
  CCDBDatabase* database = GetDatabase();
  if (!database) return E_FAIL;
  return ovobj::ovWriteLine(stream, (std::string(kConnectLine) + database->ConnectString() + "\n").c_str());
}

HRESULT FDatabaseInst::LoadAsText(IStream* stream) {
  if (!stream) return E_INVALIDARG;
  std::string line;
  ovobj::ovReadLineNoBlanks(stream, &line);
  CCDBDatabase* database = GetDatabase();
  if (!database) return E_FAIL;
  const std::size_t head = std::strlen(kConnectLine);
  // The prefix is 17 characters long, so "Connect String = DSN=Sales" yields "DSN=Sales". A line
  // without the prefix replaces the current string with an empty one.
  database->SetConnectString(line.compare(0, head, kConnectLine) == 0 ? line.substr(head) : std::string());
  return S_OK;
}

}  // namespace qm::objdb::engine
