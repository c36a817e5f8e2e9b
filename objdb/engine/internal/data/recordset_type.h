// The record set kind: a value is one ODBC record set whose statement, filter, sort, key field and
// cursor options are properties of its type, and whose other Parameter properties feed the
// statement's "?" markers in their declaration order. Scripts move it and read and write its
// columns through FRecordSetInst, whose members include the columns of the open result by name.
#pragma once

#include "objdb/engine/internal/data/recordset_engine.h"
#include "objdb/engine/internal/kinds/kinds_more.h"
#include "objdb/engine/internal/values/instance.h"

#include <string>

namespace qm::objdb::engine {

class CCDBDatabase;

// rsOpenOptions bits, as a document stores them, and the engine's option words they stand for.
inline constexpr DWORD kRsReadOnly = 1;
inline constexpr DWORD kRsAppendOnly = 2;
inline constexpr DWORD kRsBookmark = 4;
DWORD RecordSetOptionsOf(DWORD rsOpenOptions);

// Adds the option enumerations a record set's properties take (rsOpenModeEnum, rsOpenOptions) to
// the palette of the document `root`, unless it has them. A new document adds them before its
// RecordSet type, so that its types stand in the order its text lists them (each before its use).
[[nodiscard]] HRESULT EnsureRecordSetEnums(IFType* root);

// The definitions of the two enumeration types the record set's properties use.
inline constexpr const char* kOpenModeEnumName = "rsOpenModeEnum";
inline constexpr const char* kOpenOptionsEnumName = "rsOpenOptions";
inline constexpr const char* kOpenModeEnumText =
    "\tSize of Static Enumerator list = 3\n\t0 Dynaset\n\t1 Snapshot\n\t2 ForwardOnly\n\tDefault Value = Dynaset\n";
inline constexpr const char* kOpenOptionsEnumText =
    "Size of Static Enumerator list = 3\n1 ReadOnly\n2 AppendOnly\n4 Bookmark\n\tDefault Value = \n";

// The automation members of a record set instance.
namespace recordset_member {
inline constexpr DISPID kOpen = 0x5FFF;
inline constexpr DISPID kClose = 0x5FFE;
inline constexpr DISPID kMove = 0x5FFD;
inline constexpr DISPID kMoveFirst = 0x5FFC;
inline constexpr DISPID kMoveLast = 0x5FFB;
inline constexpr DISPID kMoveNext = 0x5FFA;
inline constexpr DISPID kMovePrev = 0x5FF9;
inline constexpr DISPID kIsEOF = 0x5FF8;
inline constexpr DISPID kIsBOF = 0x5FF7;
inline constexpr DISPID kRecordCount = 0x5FF6;
inline constexpr DISPID kGetCurrentIndex = 0x5FF5;
inline constexpr DISPID kCanRestart = 0x5FF4;
inline constexpr DISPID kRequery = 0x5FF3;
inline constexpr DISPID kCanBookMark = 0x5FF2;
inline constexpr DISPID kBookMark = 0x5FF1;
inline constexpr DISPID kCanUpdate = 0x5FF0;
inline constexpr DISPID kAddNew = 0x5FEF;
inline constexpr DISPID kEdit = 0x5FEE;
inline constexpr DISPID kUpdate = 0x5FED;
inline constexpr DISPID kDelete = 0x5FEC;
inline constexpr DISPID kEditMode = 0x5FEB;
inline constexpr DISPID kIsOpen = 0x5FEA;
inline constexpr DISPID kGetKeyFieldValues = 0x5FE9;
inline constexpr DISPID kGetFieldNames = 0x5FE8;
inline constexpr DISPID kGetFieldValues = 0x5FE7;
inline constexpr DISPID kFindRecord = 0x5FE6;
inline constexpr DISPID kSetLockingMode = 0x5FE5;
inline constexpr DISPID kFirstColumn = 0x4FFF;
}  // namespace recordset_member

// The member id of a record set member name (not the columns); 0 for any other name.
DISPID RecordSetMemberId(const char* name);

class FRecordSetType : public FParamObjectType {
 public:
  explicit FRecordSetType(IFType* root);
  explicit FRecordSetType(FRecordSetType* base);

  HRESULT Close() override;
  HRESULT GetClassID(CLSID* out) override;
  HRESULT GetInstanceObject(OvStack* stack, OvStackItem* item, REFIID iid, void** out) override;
  HRESULT InitDefaultValue(IStorage* storage) override;
  // Besides the object type's steps, ("key") positions the record set on the record with that key.
  HRESULT ResolvePath(OvStack* stack, const char* text, const char** end, DWORD flag) override;
  HRESULT OnPropertySet(DWORD flag, OvValue data) override;
  HRESULT EditInstance(OvStack* stack, OvStackItem* item, OvWindow parent, DWORD_PTR a, DWORD mode, DWORD_PTR b,
                       DWORD_PTR* out) override;
  void* NewValueBlock(OvStack* stack, OvStackItem* item) override;
  void FreeValueBlock(OvStack* stack, OvStackItem* item, void* block, DWORD flag) override;
  HRESULT LoadPropertyDescs(IStream* stream) override;
  FObjectType* NewDerivedObject(DWORD flag) override;
  HRESULT OnDerived() override;
  // A Parameter or LocalStatic property must have a kind that binds to a statement marker.
  HRESULT CheckPropertyKind(const char* name, IFType* valueType, DWORD flags) override;

  // The engine object of a value block of this type in a document, or null.
  CCDBRecordSet* EngineOf(DWORD docId, OvValue value);
  // Whether a property is one of the eight system properties this type caches.
  bool IsSystemProperty(IFPropertyDesc* property) const;

  // The system properties, in the order they are added.
  static constexpr const char* kSystemNames[8] = {"PathToDatabase", "SelectString", "Sort",     "Filter",
                                                  "KeyField",       "OpenState",    "OpenMode", "Options"};

 protected:
  ~FRecordSetType() override;

 private:
  void ReleaseCache();
  IFPropertyDesc* cache_[8] = {};  // one reference each
};

class FRecordSetInst final : public FInstance {
 public:
  FRecordSetInst(FRecordSetType* type, OvValue valueHandle, DWORD docId);

  DISPID GetSystemDispId(const char* name) override;
  HRESULT Invoke(DISPID id, REFIID iid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                 EXCEPINFO* excepInfo, UINT* argErr) override;

  // Finds the database, reads the type's properties and opens the record set; reports failures.
  BOOL Open();
  BOOL Requery();
  // The engine object of the value; null when the value is gone.
  CCDBRecordSet* Engine();
  // The texts of the scans; E_FAIL (reported) when closed.
  [[nodiscard]] HRESULT GetFieldNames(const std::string& separator, std::string* out);
  [[nodiscard]] HRESULT GetFieldValues(const std::string& separator, std::string* out);
  [[nodiscard]] HRESULT GetKeyFieldValues(const std::string& separator, std::string* out);
  BOOL FindRecord(const std::string& key);
  // The database value that PathToDatabase reaches, or null.
  CCDBDatabase* FindDatabase();

 private:
  FRecordSetType* Type() const { return static_cast<FRecordSetType*>(type_); }
  std::string ReadText(const char* name);
  LONG ReadLong(const char* name);
  bool ReadParameters(CCDBRecordSet::Parameters* out);
  void Report(const char* text);
  friend struct RecordSetMemberHandlers;
  [[nodiscard]] HRESULT InvokeMember(DISPID id, WORD flags, DISPPARAMS* params, VARIANT* result);
  [[nodiscard]] HRESULT InvokeColumn(DISPID id, WORD flags, DISPPARAMS* params, VARIANT* result);
  [[nodiscard]] HRESULT InvokeDefault(WORD flags, DISPPARAMS* params, VARIANT* result);

  DWORD valueDocId_;
  std::string lastSql_;
};

// The record set member kind: the array member kind pointed at a record set, its value the key field
// text of one record. Built with the array member kind.

}  // namespace qm::objdb::engine
