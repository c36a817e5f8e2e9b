// The enumeration kinds: a static enumeration (one element of a list of named values) and a flags
// enumeration (any combination of single-bit elements). The element list belongs to the type: it is
// kept in place of the property descriptors in binary files and as the type's text body in text
// files. A value is seen by automation as its number or as a small object with `validstrings` and
// `AsString`. The edit dialogs are presenters here, their logic without windows.
#pragma once

#include "objdb/engine/engine_dialogs.h"
#include "objdb/engine/internal/kinds/kinds_inst.h"
#include "objdb/engine/internal/kinds/kinds_simple.h"

#include <string>
#include <vector>

namespace qm::objdb::engine {

struct EnumElement {
  LONG value = 0;
  std::string name;
};

bool IsSingleBit(LONG value);

class FStaticEnumType : public FIntType {
 public:
  explicit FStaticEnumType(IFType* root);

  // The element list.
  [[nodiscard]] HRESULT AddElement(LONG value, const char* name);
  [[nodiscard]] HRESULT RemoveElement(INT index);
  [[nodiscard]] HRESULT SetElement(INT index, LONG value, const char* name);
  INT FindElementByValue(LONG value) const;
  INT FindElementByName(const char* name) const;
  BOOL IsElementNameUsed(const char* name, INT skip, BOOL skipFlag) const;
  BOOL IsElementValueUsed(LONG value, INT skip, BOOL skipFlag) const;
  const std::vector<EnumElement>& Elements() const { return elements_; }
  virtual bool IsFlags() const { return false; }

  HRESULT GetClassID(CLSID* out) override;
  HRESULT ParseText(const char* text, void* value) override;
  HRESULT ValueToString(OvStack* stack, OvStackItem* item, std::string* text, DWORD flag) override;
  HRESULT GetInstanceObject(OvStack* stack, OvStackItem* item, REFIID iid, void** out) override;
  HRESULT InvokeGetImpl(OvStack* stack, OvStackItem* item, DISPID id, LCID lcid, WORD flags, DISPPARAMS* params,
                        VARIANT* result, EXCEPINFO* excepInfo) override;
  HRESULT InvokePutImpl(OvStack* stack, OvStackItem* item, DISPID id, LCID lcid, WORD flags, DISPPARAMS* params,
                        VARIANT* result, EXCEPINFO* excepInfo, UINT* argErr, DWORD flag) override;
  // The dialogs run through the view services (the dialogs below); their logic is in the presenters.
  HRESULT EditType(OvWindow parent, DWORD_PTR a, DWORD mode, DWORD_PTR b, DWORD_PTR* out) override;
  HRESULT EditInstance(OvStack* stack, OvStackItem* item, OvWindow parent, DWORD_PTR a, DWORD mode, DWORD_PTR b,
                       DWORD_PTR* out) override;
  BOOL IsModifiable() override { return 1; }
  // Binary: the element count, then each value, name length with its zero, name and zero.
  HRESULT SavePropertyDescs(IStream* stream) override;
  HRESULT LoadPropertyDescs(IStream* stream) override;
  // Text body: "Size of Static Enumerator list = n", then one "value name" line per element.
  HRESULT SaveAsText(IStream* stream) override;
  HRESULT LoadAsText(IStream* stream) override;

  // The text of a value, or E_INVALIDARG when no element names it.
  virtual HRESULT FormatValue(LONG value, std::string* text);

 protected:
  std::vector<EnumElement> elements_;
};

class FFlagsEnumType : public FStaticEnumType {
 public:
  explicit FFlagsEnumType(IFType* root) : FStaticEnumType(root) {}
  bool IsFlags() const override { return true; }
  HRESULT GetClassID(CLSID* out) override;
  // "None" is 0; otherwise names separated by commas or blanks, or'ed together.
  HRESULT ParseText(const char* text, void* value) override;
  HRESULT ValueToString(OvStack* stack, OvStackItem* item, std::string* text, DWORD flag) override;
  HRESULT FormatValue(LONG value, std::string* text) override;
};

// The instance object of one enumeration value: member 0 the value, 1 `validstrings`, 2 `AsString`.
// Its text is one "name = value text" line.
class FStaticEnumInst final : public FSimpleInst {
 public:
  FStaticEnumInst(FStaticEnumType* type, OvStack* stack, OvStackItem* item)
      : FSimpleInst(type, stack, item), enumType_(type) {}

  HRESULT GetIDsOfNames(REFIID iid, LPOLESTR* names, UINT count, LCID lcid, DISPID* ids) override;
  HRESULT Invoke(DISPID id, REFIID iid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                 EXCEPINFO* excepInfo, UINT* argErr) override;
  HRESULT SaveAsText(IStream* stream) override;
  HRESULT LoadAsText(IStream* stream) override;

 private:
  [[nodiscard]] HRESULT ReadValue(LONG* out);
  [[nodiscard]] HRESULT WriteText(const char* text);

  FStaticEnumType* enumType_;
};

}  // namespace qm::objdb::engine
