// The faces of the engine's editing objects that other libraries use: enumerators of engine objects,
// folders, a type's edit face, a type's property folder, a document's resource library list, and the
// codes that advise sinks hear (IFAdvise in interfaces.h). Objects implementing them live in
// objdb/engine; this header declares only.
#pragma once

#include "objdb/interfaces.h"
#include "platform/com/core/unknown.h"

namespace qm::objdb {

// Categories of notification codes (the top byte).
inline constexpr DWORD kNotifyTypeCategory = 0x01000000;
inline constexpr DWORD kNotifyPaletteCategory = 0x02000000;
inline constexpr DWORD kNotifyPropertyCategory = 0x04000000;
inline constexpr DWORD kNotifyInstanceListCategory = 0x08000000;
inline constexpr DWORD kNotifyValueCategory = 0x10000000;

// Notification codes.
inline constexpr DWORD kNotifyTypeFlagsChanged = 0x01000001;
inline constexpr DWORD kNotifyTypeDefaultChanged = 0x01000002;
inline constexpr DWORD kNotifyDocumentSaved = 0x01000004;
inline constexpr DWORD kNotifyBaseTypeSet = 0x01000008;
inline constexpr DWORD kNotifyBaseTypeCleared = 0x01000010;
inline constexpr DWORD kNotifyLibraryAttached = 0x01000020;
inline constexpr DWORD kNotifyLibraryDetached = 0x01000040;
inline constexpr DWORD kNotifyTypeAdded = 0x02000002;
inline constexpr DWORD kNotifyTypeRenamed = 0x02000004;
inline constexpr DWORD kNotifyTypeDeleted = 0x02000008;
inline constexpr DWORD kNotifyPropertyAdded = 0x04000001;
inline constexpr DWORD kNotifyPropertyDeleted = 0x04000002;
inline constexpr DWORD kNotifyPropertyRenamed = 0x04000004;
inline constexpr DWORD kNotifyPropertyFlagsChanged = 0x04000010;
inline constexpr DWORD kNotifyPropertyDescriptionChanged = 0x04000011;
inline constexpr DWORD kNotifyValueAdded = 0x08000001;
inline constexpr DWORD kNotifyValueRemoved = 0x08000002;
inline constexpr DWORD kNotifyValueReset = 0x10000001;
inline constexpr DWORD kNotifyElementReplaced = 0x10000002;
inline constexpr DWORD kNotifyElementAdded = 0x10000004;
inline constexpr DWORD kNotifyElementsRemoved = 0x10000008;
inline constexpr DWORD kNotifyArrayAccessChanged = 0x10000020;
inline constexpr DWORD kNotifyElementsInserted = 0x10000040;
// Sent to every direct sink, whatever its mask, when the holder closes.
inline constexpr DWORD kNotifyHolderClosing = 0x00100000;
inline constexpr DWORD kHolderClosingInfoSize = 20;

// An enumerator of engine objects; each object comes with a reference.
struct IFEnumItems : IUnknown {
  virtual HRESULT Next(ULONG count, IUnknown** out, ULONG* fetched) = 0;
  virtual HRESULT Skip(ULONG count) = 0;
  virtual HRESULT Reset() = 0;
  virtual HRESULT Clone(IFEnumItems** out) = 0;

 protected:
  ~IFEnumItems() = default;
};

struct IFFolder : IUnknown {
  virtual IFFolder* GetParent() = 0;  // 3
  virtual const char* GetName() = 0;
  virtual HRESULT SetName(const char* name) = 0;  // 5
  virtual HRESULT AddFolder(const char* name, DWORD flags, IFFolder** out) = 0;
  virtual HRESULT FindFolder(const char* name, DWORD ignored, IFFolder** out) = 0;
  virtual HRESULT RemoveFolder(IFFolder* folder) = 0;
  virtual HRESULT SetFlags(DWORD flags) = 0;
  virtual DWORD GetFlags() = 0;  // 10
  virtual HRESULT EnumFolders(DWORD ignored, IFEnumItems** out) = 0;
  virtual HRESULT AddItem(IUnknown* member) = 0;
  virtual HRESULT RemoveItem(IUnknown* member) = 0;  // 13

 protected:
  ~IFFolder() = default;
};

// The edit face of a type: positions 50 to 52 of IFType.
struct IFEdit : IUnknown {
  virtual HRESULT EditType(OvWindow parent, DWORD_PTR a, DWORD mode, DWORD_PTR b, DWORD_PTR* out) = 0;
  virtual HRESULT EditInstance(OvStack* stack, OvStackItem* item, OvWindow parent, DWORD_PTR a, DWORD mode, DWORD_PTR b,
                               DWORD_PTR* out) = 0;
  virtual BOOL IsModifiable() = 0;

 protected:
  ~IFEdit() = default;
};

// The ordered list of a type's property descriptors (GetCollection kind 2 of a type).
struct IFPropertyFolder : IUnknown {
  virtual const char* GetName() = 0;  // 3
  virtual HRESULT Close() = 0;
  virtual IFType* GetOwner() = 0;  // 5
  virtual DWORD GetKind() = 0;
  virtual IFPropertyDesc* FindParentProperty() = 0;
  // type: a type descriptor record, or for Indirect a property descriptor of this folder. value: the
  // initial value to copy (0: none, the type makes one).
  virtual HRESULT AddProperty(IFPropertyDesc** out, const char* name, IFPropertyDesc* type, DWORD flags,
                              OvValue value) = 0;
  virtual HRESULT DeleteProperty(INT index) = 0;
  virtual IFPropertyDesc* GetAt(INT index) = 0;  // 10
  virtual INT IndexOf(IFPropertyDesc* property) = 0;
  virtual INT FindByName(const char* name) = 0;
  virtual INT GetCount() = 0;
  virtual HRESULT EnumProperties(IFEnumItems** out) = 0;
  virtual HRESULT NumberOf(IFPropertyDesc* property, DWORD* number) = 0;  // 15
  virtual HRESULT SetName(const char* name) = 0;
  virtual HRESULT GetByNumber(IFPropertyDesc** out, DWORD number) = 0;
  virtual HRESULT ResolveName(const char* name, OvStack* stack, const char* rest, const char** end) = 0;
  virtual HRESULT GetIdOfName(const char* name, DISPID* id) = 0;
  virtual HRESULT InvokeId(OvStack* stack, OvStackItem* item, DISPID id, LCID lcid, WORD flags, DISPPARAMS* params,
                           VARIANT* result, EXCEPINFO* excepInfo, UINT* argErr) = 0;  // 20

 protected:
  ~IFPropertyFolder() = default;
};

// The enumerator EnumDlls hands out: task-allocated UTF-16 copies. Its QueryInterface answers
// nothing (E_NOINTERFACE).
struct IFResourceDllEnum : IUnknown {
  virtual HRESULT Next(ULONG count, LPOLESTR* out, ULONG* fetched) = 0;
  virtual HRESULT Skip(ULONG count) = 0;
  virtual HRESULT Reset() = 0;
  virtual HRESULT Clone(IFResourceDllEnum** out) = 0;

 protected:
  ~IFResourceDllEnum() = default;
};

// The root's resource library interface (methods 3 to 13). Library ids and image types use their
// low 16 bits.
struct IFResourceDlls : IUnknown {
  virtual HRESULT SetLocaleDll(DWORD langId, LPCOLESTR name) = 0;
  virtual HRESULT GetLocaleDll(DWORD langId, LPOLESTR* out) = 0;
  virtual HRESULT AddCommonDll(LPCOLESTR name, DWORD* id) = 0;
  virtual HRESULT SetCommonDll(DWORD id, LPCOLESTR name) = 0;
  virtual HRESULT FindCommonDll(LPCOLESTR name, DWORD* id) = 0;
  virtual HRESULT EnumDlls(DWORD flags, IFResourceDllEnum** out) = 0;
  virtual HRESULT LoadString(DWORD libraryId, DWORD stringId, char* buffer, DWORD size) = 0;
  virtual HRESULT LoadImage(DWORD libraryId, const char* name, DWORD imageType, void** out) = 0;
  virtual HRESULT GetProcAddress(DWORD libraryId, const char* name, void** out) = 0;
  virtual HRESULT LoadBitmap(DWORD libraryId, const char* name, void** out) = 0;
  virtual HRESULT LoadIcon(DWORD libraryId, const char* name, void** out) = 0;

 protected:
  ~IFResourceDlls() = default;
};

// What a resource library holds, for the resource id editor; answered by the object that answers
// IFResourceDlls. The ids of the strings (resource type 6) or of the numbered bitmaps (type 2) that
// the library `libraryId` chooses gives in the language it is read in, ascending: up to `capacity`
// of them into `ids` and their number in `count` (which may exceed `capacity`). E_FAIL when the
// library cannot be read.
inline constexpr IID IID_IFResourceIds = *com::ParseGuid("{73bcb94c-26c7-4d62-a97c-39674856762f}");
struct IFResourceIds : IUnknown {
  virtual HRESULT GetResourceIds(DWORD libraryId, DWORD resourceType, WORD* ids, DWORD capacity, DWORD* count) = 0;

 protected:
  ~IFResourceIds() = default;
};

}  // namespace qm::objdb

QM_INTERFACE_IID(qm::objdb::IFResourceIds, qm::objdb::IID_IFResourceIds);
QM_INTERFACE_IID(qm::objdb::IFFolder, qm::objdb::IID_IFFolder);
QM_INTERFACE_IID(qm::objdb::IFEdit, qm::objdb::IID_IFEdit);
QM_INTERFACE_IID(qm::objdb::IFPropertyFolder, qm::objdb::IID_IFPropertyFolder);
QM_INTERFACE_IID(qm::objdb::IFResourceDlls, qm::objdb::IID_IFResourceDlls);
