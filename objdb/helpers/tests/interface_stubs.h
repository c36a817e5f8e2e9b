// Stand-in bases for the engine's interfaces (objdb/interfaces.h) in tests: every operation
// answers "not implemented" until a test's stand-in overrides it. Regenerate when the
// interfaces change.
#pragma once

#include "objdb/interfaces.h"

namespace qm::objdb::testing {

// Every operation of IFType answering "not implemented"; stand-ins override what a test needs.
template <class Base = IFType>
struct TypeStub : Base {
  virtual ~TypeStub() = default;
  IFType* GetRoot() override { return nullptr; }
  HRESULT SetRoot(IFType* root) override { return E_NOTIMPL; }
  IFTypeDescRecord* GetTypeDesc() override { return nullptr; }
  HRESULT SetTypeDesc(IFTypeDescRecord* record) override { return E_NOTIMPL; }
  DWORD GetFlags() override { return 0; }
  HRESULT SetFlags(DWORD flags) override { return E_NOTIMPL; }
  BOOL IsDerivedFrom(IFType* type) override { return 0; }
  BOOL IsSameType(IFType* type) override { return 0; }
  HRESULT IdToDesc(DWORD kind, IUnknown** out, DWORD id) override { return E_NOTIMPL; }
  HRESULT DescToId(DWORD kind, DWORD* id, IUnknown* desc, DWORD flag) override { return E_NOTIMPL; }
  HRESULT GetCollection(DWORD kind, IUnknown** out, DWORD id, DWORD flag) override { return E_NOTIMPL; }
  HRESULT Close() override { return E_NOTIMPL; }
  IFTypeDescRecord* GetBaseType() override { return nullptr; }
  HRESULT SetBaseType(IFTypeDescRecord* record) override { return E_NOTIMPL; }
  DWORD GetValueSize(DWORD kind) override { return 0; }
  HRESULT CheckValue(OvStack* stack, OvStackItem* item) override { return E_NOTIMPL; }
  HRESULT NewValue(OvStack* stack, OvStackItem* item) override { return E_NOTIMPL; }
  HRESULT FreeValue(OvStack* stack, OvStackItem* item) override { return E_NOTIMPL; }
  HRESULT GetDefaultValue(OvValue* out) override { return E_NOTIMPL; }
  HRESULT SetDefaultValue(OvValue value) override { return E_NOTIMPL; }
  HRESULT GetDocId(DWORD* out) override { return E_NOTIMPL; }
  HRESULT CopyValue(OvStack* source, OvStackItem* sourceItem, OvStack* target, OvStackItem* targetItem,
                    BOOL newBlock) override {
    return E_NOTIMPL;
  }
  HRESULT StringToValue(OvStack* stack, OvStackItem* item, const char* text, BOOL newBlock, DWORD flag) override {
    return E_NOTIMPL;
  }
  HRESULT ValueToString(OvStack* stack, OvStackItem* item, std::string* text, DWORD flag) override { return E_NOTIMPL; }
  HRESULT ResolvePath(OvStack* stack, const char* text, const char** end, DWORD flag) override { return E_NOTIMPL; }
  HRESULT AppendPathText(OvStack* stack, std::string* text) override { return E_NOTIMPL; }
  HRESULT DeriveType(const char* name, DWORD flags, IFTypePalette* palette, IFType** out) override { return E_NOTIMPL; }
  HRESULT NewParamValue(OvStack* stack, OvStackItem* item) override { return E_NOTIMPL; }
  HRESULT FreeParamValue(OvStack* stack, OvStackItem* item) override { return E_NOTIMPL; }
  HRESULT CopyParamValue(OvStack* stack, OvStackItem* item, OvStack* target, OvStackItem* targetItem,
                         DWORD flag) override {
    return E_NOTIMPL;
  }
  BOOL CanContain(IFType* type) override { return 0; }
  HRESULT GetInstanceObject(OvStack* stack, OvStackItem* item, REFIID iid, void** out) override { return E_NOTIMPL; }
  HRESULT GetVersion(DWORD* out) override { return E_NOTIMPL; }
  HRESULT SetVersion(DWORD version, DWORD* old) override { return E_NOTIMPL; }
  HRESULT InvokeGet(OvStack* stack, OvStackItem* item, DISPID id, LCID lcid, WORD flags, DISPPARAMS* params,
                    VARIANT* result, EXCEPINFO* excepInfo, UINT* argErr) override {
    return E_NOTIMPL;
  }
  HRESULT InvokePut(OvStack* stack, OvStackItem* item, DISPID id, LCID lcid, WORD flags, DISPPARAMS* params,
                    VARIANT* result, EXCEPINFO* excepInfo, UINT* argErr) override {
    return E_NOTIMPL;
  }
  HRESULT GetVarType(VARTYPE* out) override { return E_NOTIMPL; }
  HRESULT GetReserved(DWORD* out) override { return E_NOTIMPL; }
  HRESULT InitDefaultValue(IStorage* storage) override { return E_NOTIMPL; }
  HRESULT OnPropertySet(DWORD flag, OvValue data) override { return E_NOTIMPL; }
  HRESULT ResolveMember(OvStack* stack, const char* name, const char** end, DWORD flag) override { return E_NOTIMPL; }
  const char* ParsePathIndex(OvStack* stack, const char* text, std::string* name) override { return nullptr; }
  HRESULT AppendParameterText(OvStack* stack, std::string* text) override { return E_NOTIMPL; }
  HRESULT CreateDerivedType(const char* name, DWORD flags, IFTypePalette* palette, IFType** out) override {
    return E_NOTIMPL;
  }
  void Destroy(BOOL freeMemory) override {}
  HRESULT Init() override { return E_NOTIMPL; }
  HRESULT GetClassID(CLSID* out) override { return E_NOTIMPL; }
  HRESULT EditType(OvWindow parent, DWORD_PTR a, DWORD mode, DWORD_PTR b, DWORD_PTR* out) override { return E_NOTIMPL; }
  HRESULT EditInstance(OvStack* stack, OvStackItem* item, OvWindow parent, DWORD_PTR a, DWORD mode, DWORD_PTR b,
                       DWORD_PTR* out) override {
    return E_NOTIMPL;
  }
  BOOL IsModifiable() override { return 0; }
  HRESULT SaveDescriptor(IStream* stream) override { return E_NOTIMPL; }
  HRESULT LoadDescriptor(IStream* stream) override { return E_NOTIMPL; }
  HRESULT GetData(FORMATETC* format, STGMEDIUM* medium) override { return E_NOTIMPL; }
  HRESULT GetDataHere(FORMATETC* format, STGMEDIUM* medium) override { return E_NOTIMPL; }
  HRESULT QueryGetData(FORMATETC* format) override { return E_NOTIMPL; }
  HRESULT GetCanonicalFormatEtc(FORMATETC* in, FORMATETC* out) override { return E_NOTIMPL; }
  HRESULT SetData(FORMATETC* format, STGMEDIUM* medium, BOOL release) override { return E_NOTIMPL; }
  HRESULT EnumFormatEtc(DWORD direction, IEnumFORMATETC** out) override { return E_NOTIMPL; }
  IUnknown* CreatePropertyFolder() override { return nullptr; }
  IUnknown* CreateInstancePalette(DWORD instanceId) override { return nullptr; }
  HRESULT RemoveInstancePalette(IUnknown* palette) override { return E_NOTIMPL; }
  void FreeValueArray(void* values, DWORD flag) override {}
  void* NewValueBlock(OvStack* stack, OvStackItem* item) override { return nullptr; }
  void FreeValueBlock(OvStack* stack, OvStackItem* item, void* block, DWORD flag) override {}
  HRESULT CheckValueBlock(OvStack* stack, OvStackItem* item, void* block) override { return E_NOTIMPL; }
  void CopyValueBlock(OvStack* source, OvStackItem* sourceItem, void* sourceBlock, OvStack* target,
                      OvStackItem* targetItem, void* targetBlock, BOOL newBlock) override {}
  void SaveValueBlock(IStream* stream, void* block) override {}
  void LoadValueBlock(IStream* stream, void* block) override {}
  void LoadValueBlockConverted(OvStack* stack, OvStackItem* item, IStream* stream, void* block,
                               const void* oldLayout) override {}
  void BlockToString(OvStack* stack, OvStackItem* item, void* block, std::string* text, DWORD flag) override {}
  void StringToBlock(OvStack* stack, OvStackItem* item, void* block, const char* text, DWORD flag) override {}
  void* NewParamBlock(OvStack* stack, OvStackItem* item) override { return nullptr; }
  void FreeParamBlock(OvStack* stack, OvStackItem* item, void* block, DWORD flag) override {}
  void SaveParamBlock(IStream* stream, void* block) override {}
  void LoadParamBlock(IStream* stream, void* block) override {}
  void LoadParamBlockConverted(OvStack* stack, OvStackItem* item, IStream* stream, void* block,
                               const void* oldLayout) override {}
  void CopyParamBlock(OvStack* stack, OvStackItem* item, void* sourceBlock, OvStack* target, OvStackItem* targetItem,
                      void* targetBlock, BOOL newBlock, DWORD flag) override {}
  HRESULT AddPropertyToValues(IUnknown* folder, IFPropertyDesc* property, OvValue value, DWORD a, DWORD b,
                              DWORD c) override {
    return E_NOTIMPL;
  }
  HRESULT OnNotify(DWORD code, DWORD param, DWORD cookie, void* info, DWORD infoSize) override { return E_NOTIMPL; }
  BOOL IsNameUsed(const char* name) override { return 0; }
  BOOL IsNameValid(const char* name) override { return 0; }
  HRESULT CheckWriteAccess(OvStack* stack, OvStackItem* item, DWORD flag) override { return E_NOTIMPL; }
  HRESULT AddSystemProperty(IFPropertyDesc** out, const char* name, const char* typeName, DWORD flags,
                            const char* defaultText) override {
    return E_NOTIMPL;
  }
  HRESULT FindProperty(IFPropertyDesc** out, const char* name) override { return E_NOTIMPL; }
  HRESULT InvokeGetImpl(OvStack* stack, OvStackItem* item, DISPID id, LCID lcid, WORD flags, DISPPARAMS* params,
                        VARIANT* result, EXCEPINFO* excepInfo) override {
    return E_NOTIMPL;
  }
  HRESULT InvokePutImpl(OvStack* stack, OvStackItem* item, DISPID id, LCID lcid, WORD flags, DISPPARAMS* params,
                        VARIANT* result, EXCEPINFO* excepInfo, UINT* argErr, DWORD flag) override {
    return E_NOTIMPL;
  }
  const char* GetTypeName() override { return nullptr; }
  HRESULT LoadPropertyDescs(IStream* stream) override { return E_NOTIMPL; }
  HRESULT SavePropertyDescs(IStream* stream) override { return E_NOTIMPL; }
  HRESULT SaveAsText(IStream* stream) override { return E_NOTIMPL; }
  HRESULT LoadAsText(IStream* stream) override { return E_NOTIMPL; }
};

// Every operation of IFPropertyDesc answering "not implemented"; stand-ins override what a test needs.
template <class Base = IFPropertyDesc>
struct PropertyDescStub : Base {
  virtual ~PropertyDescStub() = default;
  const char* GetName() override { return nullptr; }
  HRESULT SetName(const char* name) override { return E_NOTIMPL; }
  DWORD Reserved5() override { return 0; }
  DWORD GetKey() override { return 0; }
  DWORD GetFlags() override { return 0; }
  HRESULT SetFlags(DWORD flags) override { return E_NOTIMPL; }
  HRESULT Close() override { return E_NOTIMPL; }
  IFType* GetType() override { return nullptr; }
  BOOL IsTypeUnloaded() override { return 0; }
  IFType* GetOwner() override { return nullptr; }
  HRESULT GetClassID(CLSID* out) override { return E_NOTIMPL; }
  IFTypeDescRecord* GetValueTypeDesc() override { return nullptr; }
  IFPropertyDesc* GetBase() override { return nullptr; }
  HRESULT GetValue(OvStack* stack, OvValue* out, INT element, DWORD valueNo) override { return E_NOTIMPL; }
  HRESULT SetValue(OvStack* stack, OvValue value, INT element, DWORD valueNo, BOOL copy) override { return E_NOTIMPL; }
  HRESULT ReleaseValue(OvStack* stack, OvValue value) override { return E_NOTIMPL; }
  HRESULT ResetValue(OvStack* stack, INT element, DWORD flag) override { return E_NOTIMPL; }
  HRESULT EvaluateValue(OvStack* stack, OvValue* out, INT element, DWORD valueNo) override { return E_NOTIMPL; }
  HRESULT GetValueStatus(OvStack* stack, DWORD* flags, INT element, DWORD flag) override { return E_NOTIMPL; }
  HRESULT SetValueStatus(OvStack* stack, DWORD flags, INT element, DWORD flag) override { return E_NOTIMPL; }
  HRESULT GetLocalBlockNo(DWORD* out) override { return E_NOTIMPL; }
  HRESULT SetLocalBlockNo(DWORD blockNo) override { return E_NOTIMPL; }
  HRESULT GetTypeRef(OvStack* stack, IFTypeDescRecord** out) override { return E_NOTIMPL; }
  HRESULT GetValueDirect(OvStack* stack, OvValue* out, INT element, DWORD valueNo) override { return E_NOTIMPL; }
  HRESULT StoreValue(OvStack* stack, OvValue value, INT element, DWORD valueNo) override { return E_NOTIMPL; }
  HRESULT SetParameter(OvStack* stack, IFPropertyDesc* owner, BOOL constant, OvValue value,
                       IFPropertyDesc* target) override {
    return E_NOTIMPL;
  }
  HRESULT GetParameter(OvStack* stack, IFPropertyDesc* owner, BOOL* constant, OvValue* value,
                       IFPropertyDesc** target) override {
    return E_NOTIMPL;
  }
  LONG AdjustUseCount(BOOL raise) override { return 0; }
  BOOL CanDelete() override { return 0; }
  HRESULT AfterStore(OvStack* stack, OvValue value) override { return E_NOTIMPL; }
  void Destroy() override {}
  const char* GetDescription() override { return nullptr; }
  HRESULT SetDescription(const char* text) override { return E_NOTIMPL; }
  HRESULT SetFlagsRaw(DWORD flags) override { return E_NOTIMPL; }
  HRESULT GetExtent(DWORD* a, DWORD* b) override { return E_NOTIMPL; }
  HRESULT Reserved38() override { return E_NOTIMPL; }
  HRESULT Reserved39() override { return E_NOTIMPL; }
  HRESULT Reserved40() override { return E_NOTIMPL; }
  HRESULT Reserved41() override { return E_NOTIMPL; }
  HRESULT ResolvePathFrom(OvStack* stack, const char* text, const char** end, DWORD flag) override { return E_NOTIMPL; }
  HRESULT InvokeMember(OvStack* stack, OvStackItem* item, DISPID id, LCID lcid, WORD flags, DISPPARAMS* params,
                       VARIANT* result, EXCEPINFO* excepInfo, UINT* argErr) override {
    return E_NOTIMPL;
  }
};

// Every operation of IFTypeDescRecord answering "not implemented"; stand-ins override what a test needs.
template <class Base = IFTypeDescRecord>
struct TypeDescRecordOwnStub : Base {
  virtual ~TypeDescRecordOwnStub() = default;
  BOOL NameMatches(const char* name, BOOL withStoredName) override { return 0; }
  HRESULT ResolveRecordPath(OvStack* stack, const char* text, const char** end) override { return E_NOTIMPL; }
  HRESULT LoadData(IStorage* storage, IStream* stream) override { return E_NOTIMPL; }
  HRESULT InitNew(IStorage* storage, DWORD flag) override { return E_NOTIMPL; }
  HRESULT SaveData(IStorage* storage, IStream* stream, BOOL sameAsLoad) override { return E_NOTIMPL; }
  HRESULT SaveCompleted(IStorage* storage) override { return E_NOTIMPL; }
  HRESULT HandsOffStorage() override { return E_NOTIMPL; }
  DWORD GetKind() override { return 0; }
  HRESULT CopyElement(IStorage* source, IStorage* target) override { return E_NOTIMPL; }
};

// Every operation of IFTypePalette answering "not implemented"; stand-ins override what a test needs.
template <class Base = IFTypePalette>
struct TypePaletteStub : Base {
  virtual ~TypePaletteStub() = default;
  const char* GetName() override { return nullptr; }
  HRESULT Close() override { return E_NOTIMPL; }
  IFType* GetOwner() override { return nullptr; }
  DWORD Reserved6() override { return 0; }
  HRESULT AddType(IFType* type, const char* name, IFTypeDescRecord** out) override { return E_NOTIMPL; }
  HRESULT AddPrivateType(IFType* type, const char* name, DWORD extraFlags, IFTypeDescRecord** out) override {
    return E_NOTIMPL;
  }
  HRESULT CanDeleteType(IFTypeDescRecord* record) override { return E_NOTIMPL; }
  HRESULT DeleteType(IFTypeDescRecord* record) override { return E_NOTIMPL; }
  HRESULT FindType(const char* name, IFTypeDescRecord** out) override { return E_NOTIMPL; }
  HRESULT EnumTypeDescs(DWORD flags, IUnknown** out) override { return E_NOTIMPL; }
  HRESULT Reserved13() override { return E_NOTIMPL; }
  HRESULT IdToDesc(IFTypeDescRecord** out, DWORD id) override { return E_NOTIMPL; }
  HRESULT DescToId(IFTypeDescRecord* record, DWORD* id) override { return E_NOTIMPL; }
  HRESULT GetCurrentType(IFTypeDescRecord** out) override { return E_NOTIMPL; }
  HRESULT SetCurrentType(IFTypeDescRecord* record) override { return E_NOTIMPL; }
  LONG GetRootPalette(LONG position, IFTypePalette** out) override { return 0; }
  HRESULT FindTypeDesc(const char* name, IFTypeDescRecord** out) override { return E_NOTIMPL; }
  HRESULT Reserved20() override { return E_NOTIMPL; }
  HRESULT Reserved21() override { return E_NOTIMPL; }
  HRESULT Load(IStorage* storage, IStream* stream) override { return E_NOTIMPL; }
  HRESULT Save(IStorage* storage, IStream* stream, BOOL sameAsLoad) override { return E_NOTIMPL; }
  HRESULT SaveCompleted(IStorage* storage) override { return E_NOTIMPL; }
  HRESULT HandsOffStorage() override { return E_NOTIMPL; }
  HRESULT GetData(FORMATETC* format, STGMEDIUM* medium) override { return E_NOTIMPL; }
  HRESULT GetDataHere(FORMATETC* format, STGMEDIUM* medium) override { return E_NOTIMPL; }
  HRESULT GetTextHere(FORMATETC* format, STGMEDIUM* medium) override { return E_NOTIMPL; }
  HRESULT QueryGetData(FORMATETC* format) override { return E_NOTIMPL; }
  HRESULT GetCanonicalFormatEtc(FORMATETC* in, FORMATETC* out) override { return E_NOTIMPL; }
  HRESULT SetData(FORMATETC* format, STGMEDIUM* medium, BOOL release) override { return E_NOTIMPL; }
  HRESULT EnumFormatEtc(DWORD direction, IEnumFORMATETC** out) override { return E_NOTIMPL; }
  HRESULT Init() override { return E_NOTIMPL; }
  HRESULT Reserved34() override { return E_NOTIMPL; }
  HRESULT Reserved35() override { return E_NOTIMPL; }
  HRESULT Reserved36() override { return E_NOTIMPL; }
  HRESULT ResolveTypePath(const char* typeName, OvStack* stack, const char* text, const char** end) override {
    return E_NOTIMPL;
  }
  HRESULT AddTypeEx(IFType* type, const char* name, DWORD flags, IFTypeDescRecord** out, BOOL noProperty) override {
    return E_NOTIMPL;
  }
};

}  // namespace qm::objdb::testing
