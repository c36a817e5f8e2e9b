// FArrayInst and FNamedCollectionInst: the objects through which an array value is used. Scripts
// and the editor reach the elements by automation member (Item, Add, Insert, Remove, RemoveAll,
// Count, GetIndex, GetElementType, ValueArray, Advise, For Each); the browser library and the
// editor's array views through IFArray, IFSet and IFNamedCollection. Every change is checked
// against the value array's access flags and the document's read-only bit, and announced to the
// value's advise sinks.
#pragma once

#include "objdb/array_faces.h"
#include "objdb/engine/internal/kinds/kinds_array.h"
#include "objdb/engine/internal/values/instance.h"

#include <memory>

namespace qm::objdb::engine {

// The automation members' DISPIDs.
enum ArrayDispId : DISPID {
  kDispArrayItem = 0,
  kDispArrayGetElementType = 0x6FF7,
  kDispArrayGetIndex = 0x6FF8,
  kDispArrayValueArray = 0x6FF9,
  kDispArrayAdvise = 0x6FFA,
  kDispArrayRemoveAll = 0x6FFB,
  kDispArrayRemove = 0x6FFC,
  kDispArrayInsert = 0x6FFD,
  kDispArrayAdd = 0x6FFE,
  kDispArrayCount = 0x6FFF,
};
// Elements added, removed and inserted (not replaced, not flag changes).
inline constexpr DWORD kArrayAdviseMask = 0x1000004C;

class FArrayInst : public FInstance {
 public:
  FArrayInst(FArrayType* type, OvValue number, DWORD docId);

  HRESULT QueryInterface(REFIID iid, void** out) override;
  HRESULT GetIDsOfNames(REFIID iid, LPOLESTR* names, UINT count, LCID lcid, DISPID* ids) override;
  HRESULT Invoke(DISPID id, REFIID iid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                 EXCEPINFO* excepInfo, UINT* argErr) override;
  HRESULT GetValueArray(REFIID iid, LCID lcid, WORD flags, VARIANT* out, EXCEPINFO* excepInfo, UINT* argErr) override;
  HRESULT SaveAsText(IStream* stream) override;
  HRESULT LoadAsText(IStream* stream) override;

  // IFArray and IFSet (indices from 0).
  LONG ElementCount();
  [[nodiscard]] HRESULT ClearElements();
  [[nodiscard]] HRESULT ElementAt(LONG index, OvValue* out);
  [[nodiscard]] HRESULT ReplaceElement(LONG index, OvValue value);
  [[nodiscard]] HRESULT AppendElement(OvValue value, LONG* index);
  [[nodiscard]] HRESULT InsertElementsAt(LONG index, const OvValue* values, LONG count);
  [[nodiscard]] HRESULT RemoveElementsAt(LONG index, LONG count);
  BOOL RemoveElementAt(LONG index);
  [[nodiscard]] HRESULT FindElement(LONG* index, OvValue key);
  HRESULT ReleaseElementValue(OvValue value);
  [[nodiscard]] HRESULT GetElementTypeObject(IFType** out);
  [[nodiscard]] HRESULT GetAccessFlags(LONG which, DWORD* flags);
  [[nodiscard]] HRESULT SetAccessFlags(LONG which, DWORD flags);
  [[nodiscard]] HRESULT GetElementDesc(IFPropertyDesc** out);
  [[nodiscard]] HRESULT GetStack(OvStack* stack, OvStackItem* item);
  [[nodiscard]] HRESULT RemoveByKey(OvValue key);
  [[nodiscard]] HRESULT EnumValuePointers(IFEnumElements** out);

  FArrayType* ArrayType() const { return arrayType_; }
  ArrayValue* Value() const;
  DWORD DocId() const { return docId_; }

 protected:
  ~FArrayInst() override;
  // The document of the instance is writable (its root type is not read-only).
  bool Writable() const;
  bool Allows(DWORD access) const;
  OvStack* AllocStack() { return ownStack_.root ? &ownStack_ : nullptr; }
  void Notify(DWORD code, DWORD_PTR f1, DWORD_PTR f4, DWORD_PTR f5, DWORD_PTR f6, DWORD_PTR f7);
  // The element's text for key look-ups.
  INT IndexOfKey(const std::string& key);

  [[nodiscard]] HRESULT InvokeItem(LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO* excepInfo,
                                   UINT* argErr, const ArgumentForms& forms);
  [[nodiscard]] HRESULT InvokeGetIndex(DISPPARAMS* params, VARIANT* result);
  [[nodiscard]] HRESULT InvokeAdd(VARIANT* result);
  // `forms`: the forms of the number arguments, from the member's row.
  [[nodiscard]] HRESULT InvokeInsert(DISPPARAMS* params, VARIANT* result, const ArgumentForms& forms);
  [[nodiscard]] HRESULT InvokeRemove(DISPPARAMS* params, VARIANT* result, const ArgumentForms& forms);
  [[nodiscard]] HRESULT InvokeRemoveAll(DISPPARAMS* params, const ArgumentForms& forms);
  [[nodiscard]] HRESULT InvokeAdvise(DISPPARAMS* params, VARIANT* result);
  [[nodiscard]] HRESULT InvokeNewEnum(VARIANT* result);
  // A new default element value (for an Inline element type a block of the stack's allocator).
  [[nodiscard]] HRESULT NewElement(OvValue* out);
  void DropElement(OvValue value);

  FArrayType* arrayType_;
  // The items of the holder's path on the instance's own stack.
  WORD holderDepth_ = 0;

 private:
  friend HRESULT NewArrayInstance(FArrayType*, OvStack*, OvStackItem*, bool, REFIID, void**);
  friend struct ArrayMemberHandlers;
  struct ArrayFace;
  struct SetFace;
  std::unique_ptr<ArrayFace> arrayFace_;
  std::unique_ptr<SetFace> setFace_;
};

class FNamedCollectionInst final : public FArrayInst {
 public:
  FNamedCollectionInst(FNamedCollectionType* type, OvValue number, DWORD docId);
  HRESULT QueryInterface(REFIID iid, void** out) override;

  LONG NameCount();
  [[nodiscard]] HRESULT ClearNames();
  [[nodiscard]] HRESULT GetByName(const char* name, OvValue* out);
  [[nodiscard]] HRESULT SetByName(const char* name, OvValue value);
  [[nodiscard]] HRESULT RemoveByName(const char* name);
  [[nodiscard]] HRESULT EnumNames(IFEnumNames** out);

 protected:
  ~FNamedCollectionInst() override;

 private:
  FNamedCollectionType* Named() const { return static_cast<FNamedCollectionType*>(arrayType_); }
  struct NamedFace;
  std::unique_ptr<NamedFace> namedFace_;
};

// A new instance for the array value of `item` (its property and value number) on `stack`.
[[nodiscard]] HRESULT NewArrayInstance(FArrayType* type, OvStack* stack, OvStackItem* item, bool named, REFIID iid,
                                       void** out);

}  // namespace qm::objdb::engine
