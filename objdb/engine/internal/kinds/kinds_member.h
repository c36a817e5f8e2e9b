// The member kinds: a value names one element of an array or named-collection property elsewhere in
// the document (ArrayMember) or one record of a record set by its key field (RecordSetMember). The
// type carries the path to that property as a LocalStatic parameter (PathToArray or PathToRecSet),
// so each property of the kind keeps its own path; the value is the element's identifier as text.
// The instance object reaches the element through the path and passes unknown names on to it.
#pragma once

#include "objdb/engine/internal/kinds/kinds_string.h"
#include "objdb/engine/internal/values/instance.h"

#include <string>

namespace qm::objdb::engine {

namespace member_id {
inline constexpr DISPID kArray = 1;
inline constexpr DISPID kPathToArray = 2;
inline constexpr DISPID kObject = 3;
inline constexpr DISPID kPathToRecSet = 1;
inline constexpr DISPID kRecSet = 2;
// Names of the element answer at this base plus the element's own DISPID.
inline constexpr DISPID kElementBase = 5000;
}  // namespace member_id

class FArrayMemberType : public FStringType {
 public:
  explicit FArrayMemberType(IFType* root, DWORD flags = 0x400000);

  HRESULT Init() override;
  IUnknown* CreatePropertyFolder() override;
  HRESULT InitDefaultValue(IStorage* storage) override;
  HRESULT GetClassID(CLSID* out) override;
  HRESULT ResolvePath(OvStack* stack, const char* text, const char** end, DWORD flag) override;
  HRESULT GetInstanceObject(OvStack* stack, OvStackItem* item, REFIID iid, void** out) override;
  HRESULT EditInstance(OvStack* stack, OvStackItem* item, OvWindow parent, DWORD_PTR a, DWORD mode, DWORD_PTR b,
                       DWORD_PTR* out) override;
  HRESULT CheckWriteAccess(OvStack* stack, OvStackItem* item, DWORD flag) override;
  HRESULT CheckPropertyAdd(const char* name, DWORD flags) override;
  HRESULT InvokeGetImpl(OvStack* stack, OvStackItem* item, DISPID id, LCID lcid, WORD flags, DISPPARAMS* params,
                        VARIANT* result, EXCEPINFO* excepInfo) override;
  HRESULT InvokePutImpl(OvStack* stack, OvStackItem* item, DISPID id, LCID lcid, WORD flags, DISPPARAMS* params,
                        VARIANT* result, EXCEPINFO* excepInfo, UINT* argErr, DWORD flag) override;

  // The name of the type's path property ("PathToArray").
  virtual const char* PathName() const { return "PathToArray"; }
  // The path text for the item's value: the path property read with the item pushed on a copy of
  // `stack`; empty when it cannot be read.
  std::string PathText(OvStack* stack, OvStackItem* item);
  // Stores `text` into the path property (its type's StringToValue with the item pushed).
  [[nodiscard]] HRESULT SetPathText(OvStack* stack, OvStackItem* item, const char* text);
  // The value's own text (empty when it has none).
  std::string ValueText(OvStack* stack, OvStackItem* item);

 protected:
  // The instance object for an item (its value number set).
  virtual FInstance* NewInstance(OvStackItem* item);
};

// The automation object of an array member value.
class FArrayMemberInst : public FInstance {
 public:
  FArrayMemberInst(FArrayMemberType* type, OvValue valueHandle);

  HRESULT GetIDsOfNames(REFIID iid, LPOLESTR* names, UINT count, LCID lcid, DISPID* ids) override;
  HRESULT Invoke(DISPID id, REFIID iid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                 EXCEPINFO* excepInfo, UINT* argErr) override;
  HRESULT GetTypeInfoCount(UINT* count) override;
  HRESULT GetTypeInfo(UINT index, LCID lcid, ITypeInfo** out) override;
  // "ID = <value>", then the instance's property values.
  HRESULT SaveAsText(IStream* stream) override;
  HRESULT LoadAsText(IStream* stream) override;

  [[nodiscard]] HRESULT GetArrayInstance(IFInstance** out);
  [[nodiscard]] HRESULT GetArrayDispatch(IDispatch** out);
  [[nodiscard]] HRESULT GetElementDispatch(IDispatch** out);

  // The path property's text and the value's text.
  std::string PathText();
  std::string ValueText();

 protected:
  FArrayMemberType* MemberType() const { return static_cast<FArrayMemberType*>(type_); }
  // Resolves `path` on a copy of the holder's stack and asks the found item's type for `iid`.
  [[nodiscard]] HRESULT ObjectAt(const std::string& path, REFIID iid, void** out);
  [[nodiscard]] HRESULT ValueResult(VARIANT* result);
  [[nodiscard]] HRESULT PutPath(WORD flags, DISPPARAMS* params, VARIANT* result);
  [[nodiscard]] HRESULT InvokeElement(DISPID id, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                                      EXCEPINFO* excepInfo, UINT* argErr);
  [[nodiscard]] HRESULT ElementIdOf(LPOLESTR name, DISPID* id);
};

class FRecordSetMemberType final : public FArrayMemberType {
 public:
  explicit FRecordSetMemberType(IFType* root) : FArrayMemberType(root) {}

  HRESULT GetClassID(CLSID* out) override;
  HRESULT ResolvePath(OvStack* stack, const char* text, const char** end, DWORD flag) override;
  HRESULT GetInstanceObject(OvStack* stack, OvStackItem* item, REFIID iid, void** out) override;
  HRESULT EditInstance(OvStack* stack, OvStackItem* item, OvWindow parent, DWORD_PTR a, DWORD mode, DWORD_PTR b,
                       DWORD_PTR* out) override;
  const char* PathName() const override { return "PathToRecSet"; }

 protected:
  FInstance* NewInstance(OvStackItem* item) override;
};

class FRecordSetMemberInst final : public FArrayMemberInst {
 public:
  FRecordSetMemberInst(FRecordSetMemberType* type, OvValue valueHandle) : FArrayMemberInst(type, valueHandle) {}

  HRESULT GetIDsOfNames(REFIID iid, LPOLESTR* names, UINT count, LCID lcid, DISPID* ids) override;
  HRESULT Invoke(DISPID id, REFIID iid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                 EXCEPINFO* excepInfo, UINT* argErr) override;
  // The record set at the path, positioned on the record whose key is the value.
  [[nodiscard]] HRESULT GetRecordDispatch(IDispatch** out) { return GetElementDispatch(out); }
};

// The element path of a member: the path text followed by the value in parentheses and double
// quotes.
std::string ElementPath(const std::string& path, const std::string& value);

}  // namespace qm::objdb::engine
