// The engine's COM interfaces as the helper library, the browser library and the engine itself
// call them: IFType, IFPropertyDesc, IFTypeDescRecord, IFTypePalette, IFRoot, IFAdvise,
// IFAdviseSink, IFInstance, IFValueOwner, IFPPPValue (the array faces are in array_faces.h). Operations keep their
// position order; where the browser's view of an interface names an operation differently, both names are given.
// Objects implementing them live in objdb/engine; this header declares only.
#pragma once

#include "objdb/ids.h"
#include "objdb/stack.h"
#include "platform/com/variant/dispatch.h"
#include "platform/com/runtime/persist.h"
#include "platform/com/runtime/storage.h"
#include "platform/com/core/unknown.h"

#include <string>

namespace qm::objdb {

struct IFType;
struct IFPropertyDesc;
struct IFTypeDescRecord;
struct IFTypePalette;
struct IFAdviseSink;

// A window handle of the user-interface layer, passed through untouched.
using OvWindow = DWORD_PTR;

// IFType: the main interface of every type; positions 0 to 93.
struct IFType : IUnknown {
  virtual IFType* GetRoot() = 0;  // 3: borrowed
  virtual HRESULT SetRoot(IFType* root) = 0;
  virtual IFTypeDescRecord* GetTypeDesc() = 0;  // 5: borrowed; null for a root
  virtual HRESULT SetTypeDesc(IFTypeDescRecord* record) = 0;
  virtual DWORD GetFlags() = 0;  // 7: OvTypeFlags
  virtual HRESULT SetFlags(DWORD flags) = 0;
  virtual BOOL IsDerivedFrom(IFType* type) = 0;
  virtual BOOL IsSameType(IFType* type) = 0;
  virtual HRESULT IdToDesc(DWORD kind, IUnknown** out, DWORD id) = 0;
  virtual HRESULT DescToId(DWORD kind, DWORD* id, IUnknown* desc, DWORD flag) = 0;
  // 13: kind 1 the palette of nested types (IFTypePalette), kind 2 the property folder; referenced.
  virtual HRESULT GetCollection(DWORD kind, IUnknown** out, DWORD id, DWORD flag) = 0;
  virtual HRESULT Close() = 0;
  virtual IFTypeDescRecord* GetBaseType() = 0;  // 15: borrowed
  virtual HRESULT SetBaseType(IFTypeDescRecord* record) = 0;
  virtual DWORD GetValueSize(DWORD kind) = 0;
  virtual HRESULT CheckValue(OvStack* stack, OvStackItem* item) = 0;
  virtual HRESULT NewValue(OvStack* stack, OvStackItem* item) = 0;
  virtual HRESULT FreeValue(OvStack* stack, OvStackItem* item) = 0;  // 20
  virtual HRESULT GetDefaultValue(OvValue* out) = 0;
  virtual HRESULT SetDefaultValue(OvValue value) = 0;
  virtual HRESULT GetDocId(DWORD* out) = 0;  // 23; the browser's view calls it GetTypeId
  virtual HRESULT CopyValue(OvStack* source, OvStackItem* sourceItem, OvStack* target, OvStackItem* targetItem,
                            BOOL newBlock) = 0;
  virtual HRESULT StringToValue(OvStack* stack, OvStackItem* item, const char* text, BOOL newBlock, DWORD flag) = 0;
  virtual HRESULT ValueToString(OvStack* stack, OvStackItem* item, std::string* text, DWORD flag) = 0;
  virtual HRESULT ResolvePath(OvStack* stack, const char* text, const char** end, DWORD flag) = 0;
  // 28: appends the step's name (and a Parameter property's argument list) to the text.
  virtual HRESULT AppendPathText(OvStack* stack, std::string* text) = 0;
  virtual HRESULT DeriveType(const char* name, DWORD flags, IFTypePalette* palette, IFType** out) = 0;
  virtual HRESULT NewParamValue(OvStack* stack, OvStackItem* item) = 0;  // 30
  virtual HRESULT FreeParamValue(OvStack* stack, OvStackItem* item) = 0;
  virtual HRESULT CopyParamValue(OvStack* stack, OvStackItem* item, OvStack* target, OvStackItem* targetItem,
                                 DWORD flag) = 0;
  virtual BOOL CanContain(IFType* type) = 0;
  virtual HRESULT GetInstanceObject(OvStack* stack, OvStackItem* item, REFIID iid, void** out) = 0;
  virtual HRESULT GetVersion(DWORD* out) = 0;  // 35
  virtual HRESULT SetVersion(DWORD version, DWORD* old) = 0;
  virtual HRESULT InvokeGet(OvStack* stack, OvStackItem* item, DISPID id, LCID lcid, WORD flags, DISPPARAMS* params,
                            VARIANT* result, EXCEPINFO* excepInfo, UINT* argErr) = 0;
  virtual HRESULT InvokePut(OvStack* stack, OvStackItem* item, DISPID id, LCID lcid, WORD flags, DISPPARAMS* params,
                            VARIANT* result, EXCEPINFO* excepInfo, UINT* argErr) = 0;
  virtual HRESULT GetVarType(VARTYPE* out) = 0;
  virtual HRESULT GetReserved(DWORD* out) = 0;  // 40
  virtual HRESULT InitDefaultValue(IStorage* storage) = 0;
  virtual HRESULT OnPropertySet(DWORD flag, OvValue data) = 0;
  virtual HRESULT ResolveMember(OvStack* stack, const char* name, const char** end, DWORD flag) = 0;
  virtual const char* ParsePathIndex(OvStack* stack, const char* text, std::string* name) = 0;
  virtual HRESULT AppendParameterText(OvStack* stack, std::string* text) = 0;  // 45
  virtual HRESULT CreateDerivedType(const char* name, DWORD flags, IFTypePalette* palette, IFType** out) = 0;
  virtual void Destroy(BOOL freeMemory) = 0;
  virtual HRESULT Init() = 0;
  virtual HRESULT GetClassID(CLSID* out) = 0;
  virtual HRESULT EditType(OvWindow parent, DWORD_PTR a, DWORD mode, DWORD_PTR b, DWORD_PTR* out) = 0;  // 50
  virtual HRESULT EditInstance(OvStack* stack, OvStackItem* item, OvWindow parent, DWORD_PTR a, DWORD mode, DWORD_PTR b,
                               DWORD_PTR* out) = 0;
  virtual BOOL IsModifiable() = 0;
  virtual HRESULT SaveDescriptor(IStream* stream) = 0;
  virtual HRESULT LoadDescriptor(IStream* stream) = 0;
  virtual HRESULT GetData(FORMATETC* format, STGMEDIUM* medium) = 0;  // 55
  virtual HRESULT GetDataHere(FORMATETC* format, STGMEDIUM* medium) = 0;
  virtual HRESULT QueryGetData(FORMATETC* format) = 0;
  virtual HRESULT GetCanonicalFormatEtc(FORMATETC* in, FORMATETC* out) = 0;
  virtual HRESULT SetData(FORMATETC* format, STGMEDIUM* medium, BOOL release) = 0;
  virtual HRESULT EnumFormatEtc(DWORD direction, IEnumFORMATETC** out) = 0;  // 60
  virtual IUnknown* CreatePropertyFolder() = 0;
  virtual IUnknown* CreateInstancePalette(DWORD instanceId) = 0;
  virtual HRESULT RemoveInstancePalette(IUnknown* palette) = 0;
  virtual void FreeValueArray(void* values, DWORD flag) = 0;
  virtual void* NewValueBlock(OvStack* stack, OvStackItem* item) = 0;  // 65
  virtual void FreeValueBlock(OvStack* stack, OvStackItem* item, void* block, DWORD flag) = 0;
  virtual HRESULT CheckValueBlock(OvStack* stack, OvStackItem* item, void* block) = 0;
  virtual void CopyValueBlock(OvStack* source, OvStackItem* sourceItem, void* sourceBlock, OvStack* target,
                              OvStackItem* targetItem, void* targetBlock, BOOL newBlock) = 0;
  virtual void SaveValueBlock(IStream* stream, void* block) = 0;
  virtual void LoadValueBlock(IStream* stream, void* block) = 0;  // 70
  virtual void LoadValueBlockConverted(OvStack* stack, OvStackItem* item, IStream* stream, void* block,
                                       const void* oldLayout) = 0;
  virtual void BlockToString(OvStack* stack, OvStackItem* item, void* block, std::string* text, DWORD flag) = 0;
  virtual void StringToBlock(OvStack* stack, OvStackItem* item, void* block, const char* text, DWORD flag) = 0;
  virtual void* NewParamBlock(OvStack* stack, OvStackItem* item) = 0;
  virtual void FreeParamBlock(OvStack* stack, OvStackItem* item, void* block, DWORD flag) = 0;  // 75
  virtual void SaveParamBlock(IStream* stream, void* block) = 0;
  virtual void LoadParamBlock(IStream* stream, void* block) = 0;
  virtual void LoadParamBlockConverted(OvStack* stack, OvStackItem* item, IStream* stream, void* block,
                                       const void* oldLayout) = 0;
  virtual void CopyParamBlock(OvStack* stack, OvStackItem* item, void* sourceBlock, OvStack* target,
                              OvStackItem* targetItem, void* targetBlock, BOOL newBlock, DWORD flag) = 0;
  virtual HRESULT AddPropertyToValues(IUnknown* folder, IFPropertyDesc* property, OvValue value, DWORD a, DWORD b,
                                      DWORD c) = 0;  // 80
  virtual HRESULT OnNotify(DWORD code, DWORD param, DWORD cookie, void* info, DWORD infoSize) = 0;
  virtual BOOL IsNameUsed(const char* name) = 0;
  virtual BOOL IsNameValid(const char* name) = 0;
  virtual HRESULT CheckWriteAccess(OvStack* stack, OvStackItem* item, DWORD flag) = 0;
  virtual HRESULT AddSystemProperty(IFPropertyDesc** out, const char* name, const char* typeName, DWORD flags,
                                    const char* defaultText) = 0;  // 85
  virtual HRESULT FindProperty(IFPropertyDesc** out, const char* name) = 0;
  virtual HRESULT InvokeGetImpl(OvStack* stack, OvStackItem* item, DISPID id, LCID lcid, WORD flags, DISPPARAMS* params,
                                VARIANT* result, EXCEPINFO* excepInfo) = 0;
  virtual HRESULT InvokePutImpl(OvStack* stack, OvStackItem* item, DISPID id, LCID lcid, WORD flags, DISPPARAMS* params,
                                VARIANT* result, EXCEPINFO* excepInfo, UINT* argErr, DWORD flag) = 0;
  virtual const char* GetTypeName() = 0;
  virtual HRESULT LoadPropertyDescs(IStream* stream) = 0;  // 90
  virtual HRESULT SavePropertyDescs(IStream* stream) = 0;
  virtual HRESULT SaveAsText(IStream* stream) = 0;
  virtual HRESULT LoadAsText(IStream* stream) = 0;

 protected:
  ~IFType() = default;
};

// IFPropertyDesc: one property of a type (element descriptors answer it too); positions 0 to 43.
struct IFPropertyDesc : IUnknown {
  virtual const char* GetName() = 0;  // 3
  virtual HRESULT SetName(const char* name) = 0;
  virtual DWORD Reserved5() = 0;
  virtual DWORD GetKey() = 0;
  virtual DWORD GetFlags() = 0;  // 7: OvPropFlags
  virtual HRESULT SetFlags(DWORD flags) = 0;
  virtual HRESULT Close() = 0;
  virtual IFType* GetType() = 0;  // 10: the value type, borrowed
  virtual BOOL IsTypeUnloaded() = 0;
  virtual IFType* GetOwner() = 0;  // 12: the declaring type, borrowed; the browser's view: GetOwnerType
  virtual HRESULT GetClassID(CLSID* out) = 0;
  virtual IFTypeDescRecord* GetValueTypeDesc() = 0;
  virtual IFPropertyDesc* GetBase() = 0;  // 15
  virtual HRESULT GetValue(OvStack* stack, OvValue* out, INT element, DWORD valueNo) = 0;
  virtual HRESULT SetValue(OvStack* stack, OvValue value, INT element, DWORD valueNo, BOOL copy) = 0;
  virtual HRESULT ReleaseValue(OvStack* stack, OvValue value) = 0;
  virtual HRESULT ResetValue(OvStack* stack, INT element, DWORD flag) = 0;
  virtual HRESULT EvaluateValue(OvStack* stack, OvValue* out, INT element, DWORD valueNo) = 0;  // 20
  // 21/22; the browser's view: GetValueFlags, SetValueFlags.
  virtual HRESULT GetValueStatus(OvStack* stack, DWORD* flags, INT element, DWORD flag) = 0;
  virtual HRESULT SetValueStatus(OvStack* stack, DWORD flags, INT element, DWORD flag) = 0;
  virtual HRESULT GetLocalBlockNo(DWORD* out) = 0;
  virtual HRESULT SetLocalBlockNo(DWORD blockNo) = 0;
  // 25: the declared type's record, referenced; E_FAIL when the property is detached.
  virtual HRESULT GetTypeRef(OvStack* stack, IFTypeDescRecord** out) = 0;
  // 26/27; the browser's view: GetStoredValue, SetStoredValue.
  virtual HRESULT GetValueDirect(OvStack* stack, OvValue* out, INT element, DWORD valueNo) = 0;
  virtual HRESULT StoreValue(OvStack* stack, OvValue value, INT element, DWORD valueNo) = 0;
  // 28/29; the browser's view: SetParameterValue, GetParameterValue.
  virtual HRESULT SetParameter(OvStack* stack, IFPropertyDesc* owner, BOOL constant, OvValue value,
                               IFPropertyDesc* target) = 0;
  virtual HRESULT GetParameter(OvStack* stack, IFPropertyDesc* owner, BOOL* constant, OvValue* value,
                               IFPropertyDesc** target) = 0;
  virtual LONG AdjustUseCount(BOOL raise) = 0;  // 30
  virtual BOOL CanDelete() = 0;
  virtual HRESULT AfterStore(OvStack* stack, OvValue value) = 0;
  virtual void Destroy() = 0;
  virtual const char* GetDescription() = 0;
  virtual HRESULT SetDescription(const char* text) = 0;  // 35
  virtual HRESULT SetFlagsRaw(DWORD flags) = 0;
  virtual HRESULT GetExtent(DWORD* a, DWORD* b) = 0;
  virtual HRESULT Reserved38() = 0;
  virtual HRESULT Reserved39() = 0;
  virtual HRESULT Reserved40() = 0;  // 40
  virtual HRESULT Reserved41() = 0;
  virtual HRESULT ResolvePathFrom(OvStack* stack, const char* text, const char** end, DWORD flag) = 0;
  // 43: automation on the property; `item`, when it names a property, is pushed for the call.
  virtual HRESULT InvokeMember(OvStack* stack, OvStackItem* item, DISPID id, LCID lcid, WORD flags, DISPPARAMS* params,
                               VARIANT* result, EXCEPINFO* excepInfo, UINT* argErr) = 0;

 protected:
  ~IFPropertyDesc() = default;
};

// IFTypeDescRecord: one palette entry. Its operations up to 33 follow the property descriptor's
// order, and a record stands on a path item as a property does, so it derives from IFPropertyDesc
// (it answers that interface's 34 to 43 as a record: no description, its own flags, E_FAIL). Its own
// operations (original positions 35 to 43) follow here.
struct IFTypeDescRecord : IFPropertyDesc {
  virtual BOOL NameMatches(const char* name, BOOL withStoredName) = 0;
  virtual HRESULT ResolveRecordPath(OvStack* stack, const char* text,
                                    const char** end) = 0;  // the record's ResolvePath
  virtual HRESULT LoadData(IStorage* storage, IStream* stream) = 0;
  virtual HRESULT InitNew(IStorage* storage, DWORD flag) = 0;
  virtual HRESULT SaveData(IStorage* storage, IStream* stream, BOOL sameAsLoad) = 0;
  virtual HRESULT SaveCompleted(IStorage* storage) = 0;
  virtual HRESULT HandsOffStorage() = 0;
  virtual DWORD GetKind() = 0;
  virtual HRESULT CopyElement(IStorage* source, IStorage* target) = 0;

 protected:
  ~IFTypeDescRecord() = default;
};

// IFTypePalette: the types of a library or of an object type; positions 0 to 38.
struct IFTypePalette : IUnknown {
  virtual const char* GetName() = 0;  // 3: "Types"
  virtual HRESULT Close() = 0;
  virtual IFType* GetOwner() = 0;  // 5
  virtual DWORD Reserved6() = 0;
  virtual HRESULT AddType(IFType* type, const char* name, IFTypeDescRecord** out) = 0;
  virtual HRESULT AddPrivateType(IFType* type, const char* name, DWORD extraFlags, IFTypeDescRecord** out) = 0;
  virtual HRESULT CanDeleteType(IFTypeDescRecord* record) = 0;             // the browser's view: IsTypeLocked
  virtual HRESULT DeleteType(IFTypeDescRecord* record) = 0;                // 10
  virtual HRESULT FindType(const char* name, IFTypeDescRecord** out) = 0;  // referenced
  virtual HRESULT EnumTypeDescs(DWORD flags, IUnknown** out) = 0;          // the browser's view: EnumTypes
  virtual HRESULT Reserved13() = 0;
  virtual HRESULT IdToDesc(IFTypeDescRecord** out, DWORD id) = 0;
  virtual HRESULT DescToId(IFTypeDescRecord* record, DWORD* id) = 0;  // 15
  virtual HRESULT GetCurrentType(IFTypeDescRecord** out) = 0;
  virtual HRESULT SetCurrentType(IFTypeDescRecord* record) = 0;
  virtual LONG GetRootPalette(LONG position, IFTypePalette** out) = 0;
  virtual HRESULT FindTypeDesc(const char* name, IFTypeDescRecord** out) = 0;
  virtual HRESULT Reserved20() = 0;  // 20
  virtual HRESULT Reserved21() = 0;
  virtual HRESULT Load(IStorage* storage, IStream* stream) = 0;
  virtual HRESULT Save(IStorage* storage, IStream* stream, BOOL sameAsLoad) = 0;
  virtual HRESULT SaveCompleted(IStorage* storage) = 0;
  virtual HRESULT HandsOffStorage() = 0;  // 25
  virtual HRESULT GetData(FORMATETC* format, STGMEDIUM* medium) = 0;
  virtual HRESULT GetDataHere(FORMATETC* format, STGMEDIUM* medium) = 0;
  virtual HRESULT GetTextHere(FORMATETC* format, STGMEDIUM* medium) = 0;
  virtual HRESULT QueryGetData(FORMATETC* format) = 0;
  virtual HRESULT GetCanonicalFormatEtc(FORMATETC* in, FORMATETC* out) = 0;  // 30
  virtual HRESULT SetData(FORMATETC* format, STGMEDIUM* medium, BOOL release) = 0;
  virtual HRESULT EnumFormatEtc(DWORD direction, IEnumFORMATETC** out) = 0;
  virtual HRESULT Init() = 0;
  virtual HRESULT Reserved34() = 0;
  virtual HRESULT Reserved35() = 0;  // 35
  virtual HRESULT Reserved36() = 0;
  virtual HRESULT ResolveTypePath(const char* typeName, OvStack* stack, const char* text, const char** end) = 0;
  virtual HRESULT AddTypeEx(IFType* type, const char* name, DWORD flags, IFTypeDescRecord** out, BOOL noProperty) = 0;

 protected:
  ~IFTypePalette() = default;
};

// IFProperty: the value access of the types of Virtual properties (computed values); positions 3
// to 10.
struct IFProperty : IUnknown {
  virtual HRESULT GetVirtualType(OvStack* stack, IFPropertyDesc* property, OvValue stored,
                                 IFTypeDescRecord** out) = 0;  // 3
  virtual HRESULT Reserved4() = 0;
  virtual HRESULT Reserved5() = 0;
  virtual HRESULT GetPropertyValue(OvStack* stack, IFPropertyDesc* property, OvValue stored, OvValue* out, INT element,
                                   DWORD number) = 0;  // 6
  virtual HRESULT SetPropertyValue(OvStack* stack, IFPropertyDesc* property, OvValue stored, OvValue value, INT element,
                                   DWORD number, BOOL copy) = 0;
  virtual HRESULT ResetPropertyValue(OvStack* stack, IFPropertyDesc* property, OvValue stored, INT element,
                                     DWORD number) = 0;
  virtual HRESULT ReleasePropertyValue(OvStack* stack, OvValue value) = 0;
  virtual HRESULT CallProperty(OvStack* stack, IFPropertyDesc* property, OvValue stored, VARIANT* out, INT element,
                               DWORD number) = 0;  // 10

 protected:
  ~IFProperty() = default;
};

// IFRoot: the document interface of a library's root type (the operations the helper and browser
// libraries call, in their order).
struct IFRoot : IUnknown {
  virtual HRESULT SetBaseRoot(const char* libraryPath, DWORD flag) = 0;
  // The document's file name; when empty its title; when that is empty too "Untitled".
  virtual HRESULT GetDocumentName(std::string* name) = 0;
  virtual HRESULT EnumLibraries(IUnknown** out) = 0;
  // Hands a message text to the outside message sink registered for the document.
  virtual HRESULT PostMessageText(const char* text, DWORD length) = 0;

 protected:
  ~IFRoot() = default;
};

// IFAdviseSink: notifications (code, after flag or small parameter, cookie, data block, its size).
struct IFAdviseSink : IUnknown {
  virtual HRESULT OnNotify(DWORD code, DWORD param, DWORD cookie, void* info, DWORD infoSize) = 0;

 protected:
  ~IFAdviseSink() = default;
};

// IFAdvise: advise sources (types, folders, palettes, value objects), passed to their advise holder.
struct IFAdvise : IUnknown {
  virtual HRESULT Advise(DWORD mask, IFAdviseSink* sink, DWORD* cookie) = 0;
  virtual HRESULT Unadvise(DWORD cookie) = 0;
  virtual HRESULT EnableAdvise(DWORD cookie) = 0;
  virtual HRESULT DisableAdvise(DWORD cookie) = 0;

 protected:
  ~IFAdvise() = default;
};

// IFPPPValue: the second face of an interface-pointer type. Its values are pairs of 32-bit words
// (type id, instance id); `holder` points at such a pair.
struct IFPPPValue : IUnknown {
  virtual HRESULT SetInterfaceId(REFIID iid) = 0;  // 3
  virtual HRESULT GetInterfaceId(IID* out) = 0;
  virtual HRESULT SetTarget(OvStack* stack, void* holder, IFTypeDescRecord* typeEntry, DWORD instanceId) = 0;  // 5
  virtual HRESULT GetTargetType(OvStack* stack, void* holder, IFType** out) = 0;
  virtual HRESULT GetTarget(OvStack* stack, void* holder, DWORD* instanceId, IUnknown** object) = 0;
  // 8: copies the referenced instance and refers the destination pair to the copy.
  virtual HRESULT CopyTarget(OvStack* stack, void* holder, OvStack* destStack, void* destHolder) = 0;
  virtual HRESULT GetTargetDescriptor(OvStack* stack, void* holder, IFPropertyDesc** out) = 0;

 protected:
  ~IFPPPValue() = default;
};

// IFInstance: the main interface of every instance (the operations the libraries call).
struct IFInstance : IUnknown {
  // A copy of the instance's own path (the caller clears it) and the item holding the instance.
  virtual HRESULT GetPath(OvStack* stack, OvStackItem* item) = 0;

 protected:
  ~IFInstance() = default;
};

// IFValueOwner: an instance object made from a value that nobody else keeps (the fresh copy an
// Inline type's GetDefaultValue answers) takes it over, and gives it back to its type when it goes.
inline constexpr IID IID_IFValueOwner = *com::ParseGuid("{6C9FE5C4-FDD4-4591-A262-6DFF237AA8A2}");
struct IFValueOwner : IUnknown {
  // S_OK: the object was made by `type` from exactly `value` and now owns it. S_FALSE: it wraps
  // another value (or already owns one), and the caller keeps `value`.
  virtual HRESULT TakeValue(IFType* type, OvValue value) = 0;

 protected:
  ~IFValueOwner() = default;
};

}  // namespace qm::objdb

QM_INTERFACE_IID(qm::objdb::IFType, qm::objdb::IID_IFType);
QM_INTERFACE_IID(qm::objdb::IFPropertyDesc, qm::objdb::IID_IFPropertyDesc);
QM_INTERFACE_IID(qm::objdb::IFTypeDescRecord, qm::objdb::IID_IFTypeDescRecord);
QM_INTERFACE_IID(qm::objdb::IFTypePalette, qm::objdb::IID_IFTypePalette);
QM_INTERFACE_IID(qm::objdb::IFRoot, qm::objdb::IID_IFRoot);
QM_INTERFACE_IID(qm::objdb::IFProperty, qm::objdb::IID_IFProperty);
QM_INTERFACE_IID(qm::objdb::IFAdviseSink, qm::objdb::IID_IFAdviseSink);
QM_INTERFACE_IID(qm::objdb::IFAdvise, qm::objdb::IID_IFAdvise);
QM_INTERFACE_IID(qm::objdb::IFInstance, qm::objdb::IID_IFInstance);
QM_INTERFACE_IID(qm::objdb::IFValueOwner, qm::objdb::IID_IFValueOwner);
QM_INTERFACE_IID(qm::objdb::IFPPPValue, qm::objdb::IID_IFPPPValue);
