// The database kind: a value is one ODBC connection with its connect string. Only the connect string
// is kept with the document; the connection is opened and closed at run time (automation's Open and
// Close, the edit dialog, a record set that needs it). Every database type is in a process-wide list
// so that CloseDatabases can close every open connection of the process.
#pragma once

#include "objdb/engine/internal/kinds/kinds_inst.h"
#include "objdb/engine/internal/types/type_levels.h"
#include "platform/db/db.h"

#include <memory>
#include <string>

namespace qm::objdb::engine {

// The value object: a connection (open while it holds one) and its connect string.
class CCDBDatabase {
 public:
  CCDBDatabase() = default;
  CCDBDatabase(const CCDBDatabase&) = delete;
  CCDBDatabase& operator=(const CCDBDatabase&) = delete;

  const std::string& ConnectString() const { return connectString_; }
  void SetConnectString(std::string text) { connectString_ = std::move(text); }

  bool IsOpen() const { return connection_ && connection_->isOpen(); }
  // Opens with `connect` (a leading "ODBC;" dropped), never with a driver's prompt. False with the
  // driver's errors (passwords masked) in LastError() when it fails.
  bool Open(const std::string& connect, bool readOnly);
  void Close();
  bool CanUpdate() const { return IsOpen() && !connection_->isReadOnly(); }
  bool CanTransact() const { return IsOpen() && connection_->supportsTransactions(); }
  bool BeginTrans();
  bool CommitTrans();
  bool RollbackTrans();
  bool ExecuteSQL(const std::string& sql);
  // The errors of the last call that failed, as one text.
  const std::string& LastError() const { return lastError_; }
  // The open connection, or null.
  qm::db::Connection* Connection() const { return IsOpen() ? connection_.get() : nullptr; }
  // The same, shared with a record set bound to it.
  std::shared_ptr<qm::db::Connection> SharedConnection() const { return IsOpen() ? connection_ : nullptr; }

 private:
  std::shared_ptr<qm::db::Connection> connection_;
  std::string connectString_;
  std::string lastError_;
};

// Automation members of a database instance; names compare without regard to case.
namespace database_member {
inline constexpr DISPID kConnectString = 1;
inline constexpr DISPID kOpen = 2;
inline constexpr DISPID kClose = 3;
inline constexpr DISPID kIsOpen = 4;
inline constexpr DISPID kCanUpdate = 5;
inline constexpr DISPID kCanTransact = 6;
inline constexpr DISPID kBeginTrans = 7;
inline constexpr DISPID kCommitTrans = 8;
inline constexpr DISPID kRollbackTrans = 9;
inline constexpr DISPID kExecuteSQL = 10;
}  // namespace database_member

// The interface record sets find their connection through.
struct IFDatabase : IUnknown {
  virtual CCDBDatabase* GetDatabase() = 0;
  virtual BOOL Open(BOOL readOnly) = 0;
  virtual HRESULT Close() = 0;

 protected:
  ~IFDatabase() = default;
};

class FDatabaseType : public FStoredType {
 public:
  explicit FDatabaseType(IFType* root);

  HRESULT Init() override;
  IUnknown* CreatePropertyFolder() override { return nullptr; }
  HRESULT GetClassID(CLSID* out) override;
  HRESULT GetInstanceObject(OvStack* stack, OvStackItem* item, REFIID iid, void** out) override;
  HRESULT EditInstance(OvStack* stack, OvStackItem* item, OvWindow parent, DWORD_PTR a, DWORD mode, DWORD_PTR b,
                       DWORD_PTR* out) override;
  HRESULT StringToValue(OvStack* stack, OvStackItem* item, const char* text, BOOL newBlock, DWORD flag) override;
  HRESULT ValueToString(OvStack* stack, OvStackItem* item, std::string* text, DWORD flag) override;
  void* NewValueBlock(OvStack* stack, OvStackItem* item) override;
  void FreeValueBlock(OvStack* stack, OvStackItem* item, void* block, DWORD flag) override;
  HRESULT CheckValueBlock(OvStack*, OvStackItem*, void*) override { return 1; }
  void CopyValueBlock(OvStack* source, OvStackItem* sourceItem, void* sourceBlock, OvStack* target,
                      OvStackItem* targetItem, void* targetBlock, BOOL newBlock) override;
  // u32 length, then that many bytes of the connect string.
  void SaveValueBlock(IStream* stream, void* block) override;
  void LoadValueBlock(IStream* stream, void* block) override;
  void BlockToString(OvStack* stack, OvStackItem* item, void* block, std::string* text, DWORD flag) override;
  void StringToBlock(OvStack* stack, OvStackItem* item, void* block, const char* text, DWORD flag) override;
  HRESULT InvokeGetImpl(OvStack* stack, OvStackItem* item, DISPID id, LCID lcid, WORD flags, DISPPARAMS* params,
                        VARIANT* result, EXCEPINFO* excepInfo) override;

  // The value object the item reaches, or null.
  CCDBDatabase* DatabaseOf(OvStack* stack, OvStackItem* item);
  // Closes every open connection among this type's values in every document.
  void CloseAll();
  // A connect string that holds a password is stored in the clear: warns and recommends a DSN.
  void WarnOfPassword(const std::string& connect);

 protected:
  ~FDatabaseType() override;
};

// The instance object of one database value: automation over the connection, IFDatabase, and the
// text body "Connect String = ...".
class FDatabaseInst final : public FSimpleInst {
 public:
  FDatabaseInst(FDatabaseType* type, OvStack* stack, OvStackItem* item);

  HRESULT QueryInterface(REFIID iid, void** out) override;
  HRESULT GetIDsOfNames(REFIID iid, LPOLESTR* names, UINT count, LCID lcid, DISPID* ids) override;
  HRESULT Invoke(DISPID id, REFIID iid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                 EXCEPINFO* excepInfo, UINT* argErr) override;
  HRESULT SaveAsText(IStream* stream) override;
  HRESULT LoadAsText(IStream* stream) override;

  BOOL Open(BOOL readOnly);
  [[nodiscard]] HRESULT Close();
  CCDBDatabase* GetDatabase();

 private:
  struct DatabaseFace;
  FDatabaseType* Type() const;
  std::unique_ptr<DatabaseFace> databaseFace_;
};

// The member id of a database instance's member name; DISPID_UNKNOWN for any other name.
DISPID DatabaseMemberId(const std::string& name);

// Closes every open connection of every database type of the process, then empties the list of
// types. Harmless when called again.
void CloseDatabases();

// How many database types the process-wide list holds now (entries of destroyed types included
// until CloseDatabases empties it).
std::size_t DatabaseTypeListSize();

}  // namespace qm::objdb::engine
