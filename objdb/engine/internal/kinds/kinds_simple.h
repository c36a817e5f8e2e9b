// The simple value kinds: Integer, Single, Double, DateTime, Currency and Boolean. Their values are
// small fixed-size numbers kept inline in the instance data. The text forms are the same on every
// machine: numbers in the invariant form (the shortest text that reads back to the same value for
// Single and Double), dates and currency through the platform's fixed Automation forms.
#pragma once

#include "objdb/engine/internal/types/type_levels.h"
#include "platform/com/core/oletypes.h"

#include <string>
#include <string_view>

namespace qm::objdb::engine {

// The text rules of the simple kinds, on their own for the readers' tests, fuzzing and benchmarks.
// Every reader answers S_OK or E_INVALIDARG and writes its result only on S_OK.
namespace simple_text {

// Optional sign and decimal digits after leading spaces; an empty text or a lone sign is 0; a value
// outside the signed 32-bit range is refused.
[[nodiscard]] HRESULT ParseInteger(std::string_view text, LONG* out);
// After leading spaces and an optional sign: digits, '.', an exponent marked 'E' or 'D' (either
// case) with its own sign. An empty text or a lone sign is 0; a value outside the kind's range is
// refused.
[[nodiscard]] HRESULT ParseDouble(std::string_view text, double* out);
[[nodiscard]] HRESULT ParseSingle(std::string_view text, float* out);
// The shortest text that reads back to the same value ("3.5", "0.1", "1e+21").
std::string FormatDouble(double value);
std::string FormatSingle(float value);
// "M/D/YYYY h:mm:ss AM" (ISO dates also read); an empty text is the value 0 and 0 is written empty.
[[nodiscard]] HRESULT ParseDate(std::string_view text, DATE* out);
std::string FormatDate(DATE value);
// Digits with an optional point, sign and thousands separators, in the invariant form; an empty
// text is 0.
[[nodiscard]] HRESULT ParseCurrency(std::string_view text, CY* out);
std::string FormatCurrencyText(CY value);
// "true" anywhere in the text (any case) is 1, else "false" anywhere is 0, else the Integer rule.
[[nodiscard]] HRESULT ParseBoolean(std::string_view text, LONG* out);

}  // namespace simple_text

// The level of the six kinds: Inline, no properties of its own, and a three-way Compare.
class FSimpleValueType : public FValueType {
 public:
  FSimpleValueType(IFType* root, DWORD flags, DWORD valueSize);

  DWORD GetExtraSize() override { return 0; }
  DWORD GetValueSize(DWORD) override { return valueSize_; }
  HRESULT StringToValue(OvStack* stack, OvStackItem* item, const char* text, BOOL newBlock, DWORD flag) override;
  HRESULT ValueToString(OvStack* stack, OvStackItem* item, std::string* text, DWORD flag) override;
  HRESULT InvokeGetImpl(OvStack* stack, OvStackItem* item, DISPID id, LCID lcid, WORD flags, DISPPARAMS* params,
                        VARIANT* result, EXCEPINFO* excepInfo) override;
  HRESULT InvokePutImpl(OvStack* stack, OvStackItem* item, DISPID id, LCID lcid, WORD flags, DISPPARAMS* params,
                        VARIANT* result, EXCEPINFO* excepInfo, UINT* argErr, DWORD flag) override;
  HRESULT GetVarType(VARTYPE* out) override;
  HRESULT GetReserved(DWORD* out) override;
  HRESULT EditInstance(OvStack* stack, OvStackItem* item, OvWindow parent, DWORD_PTR a, DWORD mode, DWORD_PTR b,
                       DWORD_PTR* out) override;
  // No property folder: the type has no properties of its own and no descriptors in its files.
  HRESULT Init() override;
  IUnknown* CreatePropertyFolder() override { return nullptr; }

  // Three-way comparison of two values: 0 at this level.
  virtual int Compare(const void* a, const void* b);

  // Text <-> the value's bytes (valueSize_ of them).
  virtual HRESULT ParseText(const char* text, void* value) = 0;
  virtual std::string FormatText(const void* value) = 0;
  // The kind's variant and its bytes.
  virtual VARTYPE VariantType() const = 0;
  virtual DWORD OdbcType() const { return 0; }
  virtual void ToVariant(const void* value, VARIANT* out) = 0;
  virtual void FromVariant(const VARIANT* in, void* value) = 0;

 protected:
  DWORD valueSize_;
};

class FIntType : public FSimpleValueType {
 public:
  explicit FIntType(IFType* root, DWORD flags = 0x400008);
  HRESULT GetClassID(CLSID* out) override;
  HRESULT ParseText(const char* text, void* value) override;
  std::string FormatText(const void* value) override;
  VARTYPE VariantType() const override { return VT_I4; }
  DWORD OdbcType() const override { return 4; }
  void ToVariant(const void* value, VARIANT* out) override;
  void FromVariant(const VARIANT* in, void* value) override;
};

class FFloatType : public FSimpleValueType {
 public:
  explicit FFloatType(IFType* root);
  HRESULT GetClassID(CLSID* out) override;
  HRESULT ParseText(const char* text, void* value) override;
  std::string FormatText(const void* value) override;
  VARTYPE VariantType() const override { return VT_R4; }
  DWORD OdbcType() const override { return 7; }
  void ToVariant(const void* value, VARIANT* out) override;
  void FromVariant(const VARIANT* in, void* value) override;
};

class FDoubleType : public FSimpleValueType {
 public:
  explicit FDoubleType(IFType* root);
  HRESULT GetClassID(CLSID* out) override;
  int Compare(const void* a, const void* b) override;
  HRESULT ParseText(const char* text, void* value) override;
  std::string FormatText(const void* value) override;
  VARTYPE VariantType() const override { return VT_R8; }
  DWORD OdbcType() const override { return 8; }
  void ToVariant(const void* value, VARIANT* out) override;
  void FromVariant(const VARIANT* in, void* value) override;
};

class FDateTimeType : public FDoubleType {
 public:
  explicit FDateTimeType(IFType* root);
  HRESULT GetClassID(CLSID* out) override;
  HRESULT EditInstance(OvStack* stack, OvStackItem* item, OvWindow parent, DWORD_PTR a, DWORD mode, DWORD_PTR b,
                       DWORD_PTR* out) override;
  HRESULT ParseText(const char* text, void* value) override;
  std::string FormatText(const void* value) override;
  VARTYPE VariantType() const override { return VT_DATE; }
  DWORD OdbcType() const override { return 9; }
  void ToVariant(const void* value, VARIANT* out) override;
  void FromVariant(const VARIANT* in, void* value) override;
};

class FCurrencyType : public FSimpleValueType {
 public:
  explicit FCurrencyType(IFType* root);
  HRESULT GetClassID(CLSID* out) override;
  HRESULT EditInstance(OvStack* stack, OvStackItem* item, OvWindow parent, DWORD_PTR a, DWORD mode, DWORD_PTR b,
                       DWORD_PTR* out) override;
  HRESULT ParseText(const char* text, void* value) override;
  std::string FormatText(const void* value) override;
  VARTYPE VariantType() const override { return VT_CY; }
  void ToVariant(const void* value, VARIANT* out) override;
  void FromVariant(const VARIANT* in, void* value) override;
};

class FBoolType : public FSimpleValueType {
 public:
  explicit FBoolType(IFType* root);
  HRESULT GetClassID(CLSID* out) override;
  HRESULT ParseText(const char* text, void* value) override;
  std::string FormatText(const void* value) override;
  VARTYPE VariantType() const override { return VT_BOOL; }
  DWORD OdbcType() const override { return static_cast<DWORD>(-7); }
  void ToVariant(const void* value, VARIANT* out) override;
  void FromVariant(const VARIANT* in, void* value) override;
};

}  // namespace qm::objdb::engine
