// FTypeBase: what every type of the object database has (owner root, descriptor record, flags, base
// type, property folder, derived-type list, advise holder, default value, own path stack, version)
// and the common behaviour of every IFType operation, which the type kinds override by position.
// Value blocks, paths and persistence bodies belong to their own files; here they answer their
// defaults.
#pragma once

#include "objdb/engine/internal/types/faces.h"
#include "objdb/engine_faces.h"
#include "objdb/interfaces.h"
#include "platform/com/runtime/persist.h"

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

namespace qm::objdb::engine {

class FAdviseHolder;
class PropertyFolder;
class DerivedTypeList;
class FInstancePalette;

// Byte layout of one kind of the type's value blocks.
struct ValueLayout {
  WORD count = 0;
  WORD statusSize = 0;
  DWORD blockSize = 0;
};

// The info record of the type notifications: three words.
struct TypeNotifyInfo {
  DWORD_PTR words[3];
};

// The write-access rule: neither the type nor any root above it within the same document is System,
// Locked or read-only (0x2000).
bool IsTypeWritable(IFType* type);

class FTypeBase : public IFType {
 public:
  FTypeBase();
  FTypeBase(IFType* root, DWORD flags);
  // Derived from a base type: root from the base, flags without Locked and System, base referenced.
  explicit FTypeBase(FTypeBase* base);
  FTypeBase(const FTypeBase&) = delete;
  FTypeBase& operator=(const FTypeBase&) = delete;

  // 0-2
  HRESULT QueryInterface(REFIID iid, void** out) override;
  ULONG AddRef() override;
  ULONG Release() override;
  // 3-93
  IFType* GetRoot() override { return root_; }
  HRESULT SetRoot(IFType* root) override;
  IFTypeDescRecord* GetTypeDesc() override { return typeDesc_; }
  HRESULT SetTypeDesc(IFTypeDescRecord* record) override;
  DWORD GetFlags() override { return flags_; }
  HRESULT SetFlags(DWORD flags) override;
  BOOL IsDerivedFrom(IFType* type) override;
  BOOL IsSameType(IFType* type) override;
  HRESULT IdToDesc(DWORD kind, IUnknown** out, DWORD id) override;
  HRESULT DescToId(DWORD kind, DWORD* id, IUnknown* desc, DWORD flag) override;
  HRESULT GetCollection(DWORD kind, IUnknown** out, DWORD id, DWORD flag) override;
  HRESULT Close() override;
  IFTypeDescRecord* GetBaseType() override { return baseTypeDesc_; }
  HRESULT SetBaseType(IFTypeDescRecord* record) override;
  DWORD GetValueSize(DWORD kind) override;
  HRESULT CheckValue(OvStack* stack, OvStackItem* item) override;
  HRESULT NewValue(OvStack* stack, OvStackItem* item) override;
  HRESULT FreeValue(OvStack* stack, OvStackItem* item) override;
  HRESULT GetDefaultValue(OvValue* out) override;
  HRESULT SetDefaultValue(OvValue value) override;
  HRESULT GetDocId(DWORD* out) override;
  HRESULT CopyValue(OvStack* source, OvStackItem* sourceItem, OvStack* target, OvStackItem* targetItem,
                    BOOL newBlock) override;
  HRESULT StringToValue(OvStack* stack, OvStackItem* item, const char* text, BOOL newBlock, DWORD flag) override;
  HRESULT ValueToString(OvStack* stack, OvStackItem* item, std::string* text, DWORD flag) override;
  HRESULT ResolvePath(OvStack* stack, const char* text, const char** end, DWORD flag) override;
  HRESULT AppendPathText(OvStack* stack, std::string* text) override;
  HRESULT DeriveType(const char* name, DWORD flags, IFTypePalette* palette, IFType** out) override;
  HRESULT NewParamValue(OvStack* stack, OvStackItem* item) override;
  HRESULT FreeParamValue(OvStack* stack, OvStackItem* item) override;
  HRESULT CopyParamValue(OvStack* stack, OvStackItem* item, OvStack* target, OvStackItem* targetItem,
                         DWORD flag) override;
  BOOL CanContain(IFType* type) override;
  HRESULT GetInstanceObject(OvStack* stack, OvStackItem* item, REFIID iid, void** out) override;
  HRESULT GetVersion(DWORD* out) override;
  HRESULT SetVersion(DWORD version, DWORD* old) override;
  HRESULT InvokeGet(OvStack* stack, OvStackItem* item, DISPID id, LCID lcid, WORD flags, DISPPARAMS* params,
                    VARIANT* result, EXCEPINFO* excepInfo, UINT* argErr) override;
  HRESULT InvokePut(OvStack* stack, OvStackItem* item, DISPID id, LCID lcid, WORD flags, DISPPARAMS* params,
                    VARIANT* result, EXCEPINFO* excepInfo, UINT* argErr) override;
  HRESULT GetVarType(VARTYPE* out) override;
  HRESULT GetReserved(DWORD* out) override;
  HRESULT InitDefaultValue(IStorage* storage) override;
  HRESULT OnPropertySet(DWORD flag, OvValue data) override;
  HRESULT ResolveMember(OvStack* stack, const char* name, const char** end, DWORD flag) override;
  const char* ParsePathIndex(OvStack* stack, const char* text, std::string* name) override;
  HRESULT AppendParameterText(OvStack* stack, std::string* text) override;
  HRESULT CreateDerivedType(const char* name, DWORD flags, IFTypePalette* palette, IFType** out) override;
  void Destroy(BOOL freeMemory) override;
  HRESULT Init() override;
  HRESULT GetClassID(CLSID* out) override = 0;
  HRESULT EditType(OvWindow parent, DWORD_PTR a, DWORD mode, DWORD_PTR b, DWORD_PTR* out) override;
  HRESULT EditInstance(OvStack* stack, OvStackItem* item, OvWindow parent, DWORD_PTR a, DWORD mode, DWORD_PTR b,
                       DWORD_PTR* out) override;
  BOOL IsModifiable() override;
  HRESULT SaveDescriptor(IStream* stream) override;
  HRESULT LoadDescriptor(IStream* stream) override;
  HRESULT GetData(FORMATETC* format, STGMEDIUM* medium) override;
  HRESULT GetDataHere(FORMATETC* format, STGMEDIUM* medium) override;
  HRESULT QueryGetData(FORMATETC* format) override;
  HRESULT GetCanonicalFormatEtc(FORMATETC* in, FORMATETC* out) override;
  HRESULT SetData(FORMATETC* format, STGMEDIUM* medium, BOOL release) override;
  HRESULT EnumFormatEtc(DWORD direction, IEnumFORMATETC** out) override;
  IUnknown* CreatePropertyFolder() override;
  IUnknown* CreateInstancePalette(DWORD instanceId) override;
  HRESULT RemoveInstancePalette(IUnknown* palette) override;
  void FreeValueArray(void* values, DWORD flag) override;
  void* NewValueBlock(OvStack* stack, OvStackItem* item) override;
  void FreeValueBlock(OvStack* stack, OvStackItem* item, void* block, DWORD flag) override;
  HRESULT CheckValueBlock(OvStack* stack, OvStackItem* item, void* block) override;
  void CopyValueBlock(OvStack* source, OvStackItem* sourceItem, void* sourceBlock, OvStack* target,
                      OvStackItem* targetItem, void* targetBlock, BOOL newBlock) override;
  void SaveValueBlock(IStream* stream, void* block) override;
  void LoadValueBlock(IStream* stream, void* block) override;
  void LoadValueBlockConverted(OvStack* stack, OvStackItem* item, IStream* stream, void* block,
                               const void* oldLayout) override;
  void BlockToString(OvStack* stack, OvStackItem* item, void* block, std::string* text, DWORD flag) override;
  void StringToBlock(OvStack* stack, OvStackItem* item, void* block, const char* text, DWORD flag) override;
  void* NewParamBlock(OvStack* stack, OvStackItem* item) override;
  void FreeParamBlock(OvStack* stack, OvStackItem* item, void* block, DWORD flag) override;
  void SaveParamBlock(IStream* stream, void* block) override;
  void LoadParamBlock(IStream* stream, void* block) override;
  void LoadParamBlockConverted(OvStack* stack, OvStackItem* item, IStream* stream, void* block,
                               const void* oldLayout) override;
  void CopyParamBlock(OvStack* stack, OvStackItem* item, void* sourceBlock, OvStack* target, OvStackItem* targetItem,
                      void* targetBlock, BOOL newBlock, DWORD flag) override;
  HRESULT AddPropertyToValues(IUnknown* folder, IFPropertyDesc* property, OvValue value, DWORD a, DWORD b,
                              DWORD c) override;
  HRESULT OnNotify(DWORD code, DWORD param, DWORD cookie, void* info, DWORD infoSize) override;
  BOOL IsNameUsed(const char* name) override;
  BOOL IsNameValid(const char* name) override;
  HRESULT CheckWriteAccess(OvStack* stack, OvStackItem* item, DWORD flag) override;
  HRESULT AddSystemProperty(IFPropertyDesc** out, const char* name, const char* typeName, DWORD flags,
                            const char* defaultText) override;
  HRESULT FindProperty(IFPropertyDesc** out, const char* name) override;
  HRESULT InvokeGetImpl(OvStack* stack, OvStackItem* item, DISPID id, LCID lcid, WORD flags, DISPPARAMS* params,
                        VARIANT* result, EXCEPINFO* excepInfo) override;
  HRESULT InvokePutImpl(OvStack* stack, OvStackItem* item, DISPID id, LCID lcid, WORD flags, DISPPARAMS* params,
                        VARIANT* result, EXCEPINFO* excepInfo, UINT* argErr, DWORD flag) override;
  const char* GetTypeName() override;
  HRESULT LoadPropertyDescs(IStream* stream) override;
  HRESULT SavePropertyDescs(IStream* stream) override;
  HRESULT SaveAsText(IStream* stream) override;
  HRESULT LoadAsText(IStream* stream) override;

  // Asked by the property folder before it adds a property of that name and those flags.
  virtual HRESULT CheckPropertyAdd(const char*, DWORD) { return S_OK; }
  // Whether each value of the type is a block laid out for its properties, so that an instance
  // property takes a slot in it; a type whose values are something else takes parameter and static
  // properties only.
  virtual bool ValuesHoldPropertySlots() { return true; }
  // Whether a value number of the type that an instance block holds names one of the document's
  // numbered value blocks; Variant and OLE values are kept otherwise (in memory, in storages of
  // their own).
  virtual bool KeepsNumberedValueBlocks() const { return true; }
  // Asked with the value type and the final flags (LocalStatic implies Parameter) of the property.
  virtual HRESULT CheckPropertyKind(const char*, IFType*, DWORD) { return S_OK; }
  // The text-conversion flag of the "Default Value = " line: kinds whose plain text cannot be read
  // back (a resource id shows as the string it names) write and read their stored form.
  virtual DWORD DefaultValueTextFlag() const { return 0; }
  // Whether the text form of a property of the type carries the word the property stores rather
  // than the value that word computes (a path's text, a method's code).
  virtual bool TextIsStoredWord() const { return false; }

  // Engine-internal access.
  PropertyFolder* Folder() const { return propertyFolder_; }
  DerivedTypeList* Dependents() const { return dependents_.get(); }
  FAdviseHolder* AdviseHolder() const { return adviseHolder_.get(); }
  FTypeBase* BaseTypeObject() const { return baseType_; }
  ValueLayout& InstanceLayout() { return instanceLayout_; }
  ValueLayout& StaticLayout() { return staticLayout_; }
  ValueLayout& ParamLayout() { return paramLayout_; }
  DWORD ParamCount() const { return paramCount_; }
  void AdjustParamCount(int delta) { paramCount_ += static_cast<DWORD>(delta); }
  void RaiseVersion();
  // Sets every bit, without the write-access rule (palettes mark private types with it).
  void SetRawFlags(DWORD flags) { flags_ = flags; }
  ULONG RefCount() const { return refCount_; }
  // The stack rooted at the type itself (made on first use), for work on its own values.
  OvStack* OwnStack();
  // The default value as stored: a block for an Inline type, a value number otherwise.
  OvValue DefaultValueWord() const { return defaultValue_; }
  // The instance palette of a document id, made when missing (unless `create` is false).
  FInstancePalette* InstancePaletteFor(DWORD docId, bool create = true);
  // The value block of (document, number) and the parameter block of (document, number); null for
  // document 0, number 0 or a missing palette.
  BYTE* ValueBlockOf(DWORD docId, OvValue number);
  BYTE* ParamBlockOf(DWORD docId, DWORD number);
  const std::map<DWORD, IUnknown*>& InstancePalettes() const { return instancePalettes_; }
  // Replaces an Inline type's default block (the value storage moved it), without notifying.
  void SetDefaultBlock(OvValue block) { defaultValue_ = block; }
  bool IsClosed() const { return closed_; }
  // The word that tells in what form the property folder was saved.
  DWORD PropertyFormat() const { return propertyFormat_; }

 protected:
  virtual ~FTypeBase();
  // The type's own interface records; kinds add theirs through QueryFace.
  virtual HRESULT QueryFace(REFIID iid, void** out);
  void NotifyType(DWORD code, DWORD param, DWORD_PTR a, DWORD_PTR b, DWORD_PTR c);
  // Releases the base type references and clears both fields.
  void DropBase();
  // Takes `record` and `base` (one reference each) as the base of a type that has none.
  void TakeBase(IFTypeDescRecord* record, FTypeBase* base);
  // Closes and releases every instance palette (their blocks and values go).
  void CloseInstancePalettes();
  // This type's own part of CanContain(other): false when the type itself refuses `other`; the
  // types whose contents must be asked too are added to `next`. CanContain asks each type reached
  // once, so that a type reached by several ways (a nested type that is also a member's type) is
  // not walked again for each of them.
  virtual bool ContainmentStep(IFType* other, std::vector<IFType*>* next);

  IFTypeDescRecord* typeDesc_ = nullptr;
  PropertyFolder* propertyFolder_ = nullptr;
  ValueLayout staticLayout_;
  ValueLayout paramLayout_;
  ValueLayout instanceLayout_;
  std::unique_ptr<DerivedTypeList> dependents_;
  std::unique_ptr<FAdviseHolder> adviseHolder_;
  std::map<DWORD, IUnknown*> instancePalettes_;
  DWORD paramCount_ = 0;
  IFType* root_ = nullptr;
  DWORD flags_ = 0;
  ULONG refCount_ = 0;
  OvValue defaultValue_ = 0;
  DWORD docId_ = 0;
  IFTypeDescRecord* baseTypeDesc_ = nullptr;
  FTypeBase* baseType_ = nullptr;
  OvStack ownStack_{};
  bool ownStackReady_ = false;
  DWORD version_ = 0x10000;
  DWORD propertyFormat_ = 0;
  bool closed_ = false;

 private:
  // The first type of this type's chain of bases (the type itself when it has none), remembered
  // until any type's base is taken or dropped.
  FTypeBase* ChainTop();
  struct PersistFace;
  struct EditFace;
  struct SinkFace;
  std::unique_ptr<PersistFace> persistFace_;
  std::unique_ptr<EditFace> editFace_;
  std::unique_ptr<DataFaceOf<FTypeBase>> dataFace_;
  std::unique_ptr<AdviseFaceOf<FTypeBase>> adviseFace_;
  std::unique_ptr<SinkFace> sinkFace_;
  FTypeBase* chainTop_ = nullptr;
  std::uint64_t chainTopAt_ = 0;  // the count of base changes chainTop_ was found at; 0: never
  void MakeFaces();

  friend struct PalettePersistence;
  friend struct TypePersistence;
  friend struct PropertyPersistence;
};

// The engine object behind an engine interface pointer, or null for an object of another origin.
FTypeBase* AsTypeBase(IUnknown* type);

}  // namespace qm::objdb::engine
