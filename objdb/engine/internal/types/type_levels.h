// The three levels between FTypeBase and the type kinds. FValueType persists as one stream
// (IPersistStreamInit). FStoredType keeps its values in numbered slots of instance palettes and
// persists in a storage of its own (IPersistStorage for object types). FObjectType is the object
// type: values with properties, an optional palette of nested types, a base type and derived types.
// Storage bodies and value blocks are filled in by the persistence and value code.
#pragma once

#include <memory>

#include "objdb/engine/internal/types/type_base.h"

namespace qm::objdb::engine {

struct IFStream;
class FPropertyDesc;

class FValueType : public FTypeBase {
 public:
  // Out of line, as the destructor is: the faces are defined in type_levels.cpp only.
  FValueType();
  FValueType(IFType* root, DWORD flags);
  explicit FValueType(FTypeBase* base);

  // 94-97
  virtual DWORD GetExtraSize() = 0;
  virtual HRESULT GetSizeMax(ULARGE_INTEGER* out);
  virtual HRESULT Load(IStream* stream);
  virtual HRESULT Save(IStream* stream, BOOL clearDirty);

  bool IsDirty() const { return (dirty_ & 1) != 0; }

 protected:
  ~FValueType() override;
  HRESULT QueryFace(REFIID iid, void** out) override;
  DWORD dirty_ = 0;

 private:
  struct StreamFace;
  std::unique_ptr<StreamFace> streamFace_;  // made on first use, freed with the type
};

class FStoredType : public FValueType {
 public:
  FStoredType();
  FStoredType(IFType* root, DWORD flags);
  explicit FStoredType(FTypeBase* base);

  HRESULT GetCollection(DWORD kind, IUnknown** out, DWORD id, DWORD flag) override;
  HRESULT Close() override;
  HRESULT GetVarType(VARTYPE* out) override;
  HRESULT NewValue(OvStack* stack, OvStackItem* item) override;
  HRESULT FreeValue(OvStack* stack, OvStackItem* item) override;
  HRESULT CopyValue(OvStack* source, OvStackItem* sourceItem, OvStack* target, OvStackItem* targetItem,
                    BOOL newBlock) override;
  DWORD GetExtraSize() override { return 0; }
  // 98-105
  virtual HRESULT LoadFromStorage(IStorage* storage);
  // The name of the type's elements in a storage: the name its record first stored them under
  // (kept through renames), and when loading, the current name where the storage has no element
  // of the first one.
  const char* ElementName();
  const char* ElementNameIn(IStorage* storage);
  virtual HRESULT SaveToStorage(IStorage* storage, BOOL sameAsLoad);
  virtual HRESULT SaveCompleted(IStorage* storage);
  virtual HRESULT HandsOffStorage();
  virtual HRESULT GetInstanceById(IUnknown** out, DWORD id, BOOL create);
  virtual HRESULT OpenTypeStorage(IStorage* parent, BOOL create, IStorage** inOut);
  virtual HRESULT LoadTypes(IStorage* storage, IStream* stream);
  virtual HRESULT SaveTypes(IStorage* storage, IStream* stream, BOOL same);

  IStorage* Storage() const { return storage_; }
  WORD StorageState() const { return storageState_; }
  IFStream* TypeStream() const { return typeStream_; }

 protected:
  ~FStoredType() override;
  // Closes and releases the type's stream.
  void CloseTypeStream();
  HRESULT QueryFace(REFIID iid, void** out) override;
  IStorage* storage_ = nullptr;  // one reference
  WORD storageState_ = 0;
  IFStream* typeStream_ = nullptr;  // the type's stream in storage_; one reference

 private:
  struct StorageFace;
  std::unique_ptr<StorageFace> storageFace_;  // made on first use, freed with the type
};

class FObjectType : public FStoredType {
 public:
  FObjectType();
  FObjectType(IFType* root, DWORD flags);
  explicit FObjectType(FObjectType* base);

  HRESULT IdToDesc(DWORD kind, IUnknown** out, DWORD id) override;
  HRESULT DescToId(DWORD kind, DWORD* id, IUnknown* desc, DWORD flag) override;
  HRESULT GetCollection(DWORD kind, IUnknown** out, DWORD id, DWORD flag) override;
  HRESULT Close() override;
  HRESULT SetBaseType(IFTypeDescRecord* record) override;
  DWORD GetValueSize(DWORD kind) override;
  HRESULT DeriveType(const char* name, DWORD flags, IFTypePalette* palette, IFType** out) override;
  HRESULT CreateDerivedType(const char* name, DWORD flags, IFTypePalette* palette, IFType** out) override;
  HRESULT Init() override;
  HRESULT GetClassID(CLSID* out) override;
  HRESULT EditType(OvWindow parent, DWORD_PTR a, DWORD mode, DWORD_PTR b, DWORD_PTR* out) override;
  HRESULT CheckWriteAccess(OvStack* stack, OvStackItem* item, DWORD flag) override;
  void* NewValueBlock(OvStack* stack, OvStackItem* item) override;
  void FreeValueBlock(OvStack* stack, OvStackItem* item, void* block, DWORD flag) override;
  void CopyValueBlock(OvStack* source, OvStackItem* sourceItem, void* sourceBlock, OvStack* target,
                      OvStackItem* targetItem, void* targetBlock, BOOL newBlock) override;
  void SaveValueBlock(IStream* stream, void* block) override;
  void LoadValueBlock(IStream* stream, void* block) override;
  // After a load: the first property whose number, in one of the document's value blocks, leads
  // to no value of its type (null when every number leads to one). Variant values (their slots
  // were not kept by earlier saves) and OLE values are not asked.
  FPropertyDesc* PropertyWithMissingValue(DWORD docId);
  // `oldLayout` is a ConversionTable (value_storage.h).
  void LoadValueBlockConverted(OvStack* stack, OvStackItem* item, IStream* stream, void* block,
                               const void* oldLayout) override;
  // The value's automation object (instance.cpp): one live instance per value, cached in the
  // first header word of its block; a Parameter value gets a new one each time.
  HRESULT GetInstanceObject(OvStack* stack, OvStackItem* item, REFIID iid, void** out) override;
  HRESULT InvokeGetImpl(OvStack* stack, OvStackItem* item, DISPID id, LCID lcid, WORD flags, DISPPARAMS* params,
                        VARIANT* result, EXCEPINFO* excepInfo) override;
  // 106-108
  virtual HRESULT CreateOwnPalette();
  virtual FObjectType* NewDerivedObject(DWORD flag);
  virtual HRESULT OnDerived();
  HRESULT SaveCompleted(IStorage* storage) override;
  HRESULT HandsOffStorage() override;
  HRESULT OpenTypeStorage(IStorage* parent, BOOL create, IStorage** inOut) override;
  HRESULT LoadTypes(IStorage* storage, IStream* stream) override;
  HRESULT SaveTypes(IStorage* storage, IStream* stream, BOOL same) override;

  IFTypePalette* OwnPalette() const { return ownPalette_; }

 protected:
  ~FObjectType() override;
  bool ContainmentStep(IFType* other, std::vector<IFType*>* next) override;
  IFTypePalette* ownPalette_ = nullptr;  // one reference
};

}  // namespace qm::objdb::engine
