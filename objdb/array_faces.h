// The element interfaces of an array value's object (the instance an array type's
// GetInstanceObject makes): IFArray for index access, IFSet for keyed access, IFNamedCollection for
// a named collection's names. Indices here count from 0. Where the editor's and the browser's view
// of IFArray names an operation differently, the second name is given in the comment.
#pragma once

#include "objdb/interfaces.h"

namespace qm::objdb {

struct IFArray : IUnknown {
  virtual IFType* GetArrayType() = 0;  // borrowed
  virtual void* GetValueBlock() = 0;   // the value array, borrowed
  // Copies the instance's path into `stack` (when given) and its own item (property referenced)
  // into `item`; always S_FALSE.
  virtual HRESULT GetStack(OvStack* stack, OvStackItem* item) = 0;
  virtual LONG ElementCount() = 0;  // GetCount
  virtual HRESULT ClearElements() = 0;
  virtual HRESULT ElementAt(LONG index, OvValue* out) = 0;  // GetElement
  virtual HRESULT ReplaceElement(LONG index, OvValue value) = 0;
  // AddElement: appends the value; `index` (may be null) gets its 0-based position.
  virtual HRESULT AppendElement(OvValue value, LONG* index) = 0;
  virtual HRESULT InsertElementsAt(LONG index, const OvValue* values, LONG count) = 0;
  virtual HRESULT RemoveElementsAt(LONG index, LONG count) = 0;  // RemoveElement
  virtual HRESULT FindElement(LONG* index, OvValue key) = 0;
  virtual HRESULT ReleaseElementValue(OvValue value) = 0;        // ReleaseElement
  virtual HRESULT GetElementTypeObject(IFType** out) = 0;        // GetElementType, referenced
  virtual HRESULT GetAccessFlags(LONG which, DWORD* flags) = 0;  // GetArrayFlags
  virtual HRESULT SetAccessFlags(LONG which, DWORD flags) = 0;   // SetArrayFlags
  virtual HRESULT GetElementDesc(IFPropertyDesc** out) = 0;      // referenced
  virtual HRESULT Reserved17(DWORD_PTR) = 0;
  virtual HRESULT Reserved18(DWORD_PTR) = 0;

 protected:
  ~IFArray() = default;
};

// The element-pointer and name enumerators.
struct IFEnumElements : IUnknown {
  virtual HRESULT Next(ULONG count, OvValue* values, ULONG* fetched) = 0;
  virtual HRESULT Skip(ULONG count) = 0;
  virtual HRESULT Reset() = 0;
  virtual HRESULT Clone(IFEnumElements** out) = 0;

 protected:
  ~IFEnumElements() = default;
};

struct IFEnumNames : IUnknown {
  // Each name as a new wide string from the COM task allocator (the caller frees it).
  virtual HRESULT Next(ULONG count, LPOLESTR* names, ULONG* fetched) = 0;
  virtual HRESULT Skip(ULONG count) = 0;
  virtual HRESULT Reset() = 0;
  virtual HRESULT Clone(IFEnumNames** out) = 0;

 protected:
  ~IFEnumNames() = default;
};

struct IFSet : IUnknown {
  virtual HRESULT AppendElement(OvValue value, LONG* index) = 0;
  virtual HRESULT RemoveByKey(OvValue key) = 0;
  virtual HRESULT EnumValuePointers(IFEnumElements** out) = 0;
  virtual HRESULT ReleaseElementValue(OvValue value) = 0;
  virtual HRESULT FindElement(LONG* index, OvValue key) = 0;
  virtual HRESULT GetElementTypeObject(IFType** out) = 0;
  virtual HRESULT ElementCount(LONG* count) = 0;
  virtual HRESULT Reserved59(DWORD_PTR, DWORD_PTR) = 0;
  virtual HRESULT Reserved60(DWORD_PTR, DWORD_PTR) = 0;
  virtual HRESULT Reserved61(DWORD_PTR, DWORD_PTR) = 0;
  virtual HRESULT Reserved62(DWORD_PTR, DWORD_PTR) = 0;
  virtual HRESULT GetElementDesc(IFPropertyDesc** out) = 0;

 protected:
  ~IFSet() = default;
};

struct IFNamedCollection : IUnknown {
  virtual IFType* GetArrayType() = 0;
  virtual void* GetValueBlock() = 0;
  virtual HRESULT GetStack(OvStack* stack, OvStackItem* item) = 0;
  virtual LONG NameCount() = 0;
  virtual HRESULT ClearNames() = 0;
  virtual HRESULT GetByName(const char* name, OvValue* out) = 0;
  virtual HRESULT SetByName(const char* name, OvValue value) = 0;
  virtual HRESULT RemoveByName(const char* name) = 0;
  virtual HRESULT EnumNames(IFEnumNames** out) = 0;
  virtual HRESULT GetElementDesc(IFPropertyDesc** out) = 0;

 protected:
  ~IFNamedCollection() = default;
};

// The array types' own interfaces.
struct IFArrayType : IUnknown {
  virtual IFTypeDescRecord* GetElementTypeRecord() = 0;  // borrowed
  virtual HRESULT SetElementTypeRecord(IFTypeDescRecord* record) = 0;

 protected:
  ~IFArrayType() = default;
};

struct IFNamedCollectionType : IUnknown {
  virtual IFTypeDescRecord* GetElementTypeRecord() = 0;
  virtual HRESULT SetElementTypeRecord(IFTypeDescRecord* record) = 0;
  virtual DWORD GetNameSize() = 0;
  virtual HRESULT SetNameSize(DWORD size) = 0;

 protected:
  ~IFNamedCollectionType() = default;
};

}  // namespace qm::objdb

QM_INTERFACE_IID(qm::objdb::IFArray, qm::objdb::IID_IFArray);
QM_INTERFACE_IID(qm::objdb::IFSet, qm::objdb::IID_IFSet);
QM_INTERFACE_IID(qm::objdb::IFNamedCollection, qm::objdb::IID_IFNamedCollection);
QM_INTERFACE_IID(qm::objdb::IFArrayType, qm::objdb::IID_IFArrayType);
QM_INTERFACE_IID(qm::objdb::IFNamedCollectionType, qm::objdb::IID_IFNamedCollectionType);
