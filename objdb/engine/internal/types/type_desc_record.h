// FTypeDescRecord: one entry of a type palette. It names a type, keeps its flags and class id,
// holds the type object once it exists and moves the type's data in and out of the document. Kinds:
// 2 (the type answers only IPersist), 3 (IPersistStorage: the type is made on first use), 4
// (IPersistStreamInit), 5 (a stream type read with a stored name, or a kind-3 entry of an older
// document carried forward).
#pragma once

#include "objdb/interfaces.h"
#include "platform/com/runtime/persist.h"

namespace qm::objdb::engine {

class FTypePalette;

inline constexpr DWORD kRecordPrivate = 0x40000;
inline constexpr DWORD kRecordDeleted = 0x80000000;

// Makes the type object of a record read from a document (kinds 3 to 5): by default through the
// engine's class table; tests may install another maker.
using TypeMaker = HRESULT (*)(REFCLSID clsid, IFType** out);
TypeMaker SetTypeMaker(TypeMaker maker);
// Makes a type of the class through the installed maker (a text reader's new type).
[[nodiscard]] HRESULT MakeTypeOfClass(REFCLSID clsid, IFType** out);

class FTypeDescRecord final : public IFTypeDescRecord {
 public:
  // A record for a type being added (the type is referenced).
  FTypeDescRecord(FTypePalette* palette, IFType* type, const char* name, DWORD kind);
  // A record read from a document: no type yet.
  FTypeDescRecord(FTypePalette* palette, const char* name, REFCLSID clsid, DWORD flags, DWORD kind,
                  const char* storedName);
  FTypeDescRecord(const FTypeDescRecord&) = delete;
  FTypeDescRecord& operator=(const FTypeDescRecord&) = delete;

  HRESULT QueryInterface(REFIID iid, void** out) override;
  ULONG AddRef() override { return ++refCount_; }
  ULONG Release() override;
  const char* GetName() override { return name_; }
  HRESULT SetName(const char* name) override;
  DWORD Reserved5() override { return 0; }
  DWORD GetKey() override { return word_; }
  DWORD GetFlags() override;
  HRESULT SetFlags(DWORD flags) override;
  HRESULT Close() override;
  IFType* GetType() override;
  BOOL IsTypeUnloaded() override { return type_ ? 0 : 1; }
  IFType* GetOwner() override;
  HRESULT GetClassID(CLSID* out) override;
  IFTypeDescRecord* GetValueTypeDesc() override { return this; }
  IFPropertyDesc* GetBase() override { return nullptr; }
  HRESULT GetValue(OvStack* stack, OvValue* out, INT element, DWORD valueNo) override;
  HRESULT SetValue(OvStack* stack, OvValue value, INT element, DWORD valueNo, BOOL copy) override { return S_OK; }
  HRESULT ReleaseValue(OvStack* stack, OvValue value) override;
  HRESULT ResetValue(OvStack* stack, INT element, DWORD flag) override { return E_FAIL; }
  HRESULT EvaluateValue(OvStack* stack, OvValue* out, INT element, DWORD valueNo) override;
  HRESULT GetValueStatus(OvStack* stack, DWORD* flags, INT element, DWORD flag) override { return E_FAIL; }
  HRESULT SetValueStatus(OvStack* stack, DWORD flags, INT element, DWORD flag) override { return E_FAIL; }
  HRESULT GetLocalBlockNo(DWORD* out) override;
  HRESULT SetLocalBlockNo(DWORD blockNo) override { return E_FAIL; }
  HRESULT GetTypeRef(OvStack* stack, IFTypeDescRecord** out) override;
  HRESULT GetValueDirect(OvStack* stack, OvValue* out, INT element, DWORD valueNo) override;
  HRESULT StoreValue(OvStack* stack, OvValue value, INT element, DWORD valueNo) override { return E_FAIL; }
  HRESULT SetParameter(OvStack*, IFPropertyDesc*, BOOL, OvValue, IFPropertyDesc*) override { return E_FAIL; }
  HRESULT GetParameter(OvStack*, IFPropertyDesc*, BOOL*, OvValue*, IFPropertyDesc**) override { return E_FAIL; }
  LONG AdjustUseCount(BOOL raise) override;
  BOOL CanDelete() override;
  HRESULT AfterStore(OvStack* stack, OvValue value) override { return S_OK; }
  void Destroy() override { delete this; }
  const char* GetDescription() override { return nullptr; }
  HRESULT SetDescription(const char* text) override { return E_FAIL; }
  HRESULT SetFlagsRaw(DWORD flags) override;
  HRESULT GetExtent(DWORD* a, DWORD* b) override;
  HRESULT Reserved38() override { return E_FAIL; }
  HRESULT Reserved39() override { return E_FAIL; }
  HRESULT Reserved40() override { return E_FAIL; }
  HRESULT Reserved41() override { return E_FAIL; }
  HRESULT ResolvePathFrom(OvStack* stack, const char* text, const char** end, DWORD flag) override { return E_FAIL; }
  HRESULT InvokeMember(OvStack*, OvStackItem*, DISPID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
    return E_FAIL;
  }
  // The record's own operations.
  BOOL NameMatches(const char* name, BOOL withStoredName) override;
  HRESULT ResolveRecordPath(OvStack* stack, const char* text, const char** end) override;
  HRESULT LoadData(IStorage* storage, IStream* stream) override;
  HRESULT InitNew(IStorage* storage, DWORD flag) override;
  HRESULT SaveData(IStorage* storage, IStream* stream, BOOL sameAsLoad) override;
  HRESULT SaveCompleted(IStorage* storage) override;
  HRESULT HandsOffStorage() override;
  DWORD GetKind() override { return kind_; }
  HRESULT CopyElement(IStorage* source, IStorage* target) override;

  // Engine-internal.
  const char* GetStorageName() const { return (kind_ == 3 || kind_ == 5) && storedName_[0] ? storedName_ : name_; }
  const char* StoredName() const { return storedName_; }
  DWORD RawFlags() const { return flags_; }
  void MarkDeleted(bool on) { flags_ = on ? (flags_ | kRecordDeleted) : (flags_ & ~kRecordDeleted); }
  bool IsDeletedMark() const { return (flags_ & kRecordDeleted) != 0; }
  FTypePalette* Palette() const { return palette_; }
  void SetClassId(REFCLSID clsid) { clsid_ = clsid; }
  void SetRecordFlags(DWORD flags) { flags_ = flags; }
  void Detach() { palette_ = nullptr; }
  bool IsMigrating() const { return migrating_; }

 private:
  ~FTypeDescRecord();
  // The storage of the palette's owner, where kind-3 types keep their elements.
  IStorage* OwnerStorage() const;
  // Makes (kind 3: and loads) the type of a record that has none.
  [[nodiscard]] HRESULT MakeType();

  LONG useCount_ = 0;
  DWORD flags_ = 0;
  IFType* type_ = nullptr;  // one reference
  FTypePalette* palette_;
  char name_[32] = {};
  CLSID clsid_{};
  IPersistStorage* persistFace_ = nullptr;  // kind 3, while loaded; one reference
  char storedName_[32] = {};
  ULONG refCount_ = 0;
  DWORD kind_;
  DWORD word_ = 0;
  bool migrating_ = false;
};

FTypeDescRecord* AsTypeDescRecord(IUnknown* record);

}  // namespace qm::objdb::engine
