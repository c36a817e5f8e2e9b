// The forms in which a script hands a number to an automation member: by value as VT_I4 and VT_I2,
// by reference as VT_I4|VT_BYREF, and as a script's variable (a VARIANT by reference holding VT_I4
// or VT_I2); and the arguments of one call made in one of them, for the tables of member calls.
#pragma once

#include "platform/com/variant/variant.h"

#include <deque>
#include <vector>

namespace qm::objdb::engine::testing {

enum class Form { kI4, kI2, kI4ByRef, kVariantRefI4, kVariantRefI2 };
inline constexpr Form kForms[] = {Form::kI4, Form::kI2, Form::kI4ByRef, Form::kVariantRefI4, Form::kVariantRefI2};

inline const char* FormName(Form form) {
  switch (form) {
    case Form::kI4:
      return "VT_I4";
    case Form::kI2:
      return "VT_I2";
    case Form::kI4ByRef:
      return "VT_I4|VT_BYREF";
    case Form::kVariantRefI4:
      return "VT_VARIANT|VT_BYREF holding VT_I4";
    case Form::kVariantRefI2:
      return "VT_VARIANT|VT_BYREF holding VT_I2";
  }
  return "?";
}

// The arguments of one call in source order: numbers in the form under test, texts as VT_BSTR. What
// a reference points at lives as long as this object.
class Arguments {
 public:
  explicit Arguments(Form form) : form_(form) {}
  Arguments& Number(LONG value) {
    VARIANT v;
    VariantInit(&v);
    switch (form_) {
      case Form::kI4:
        v.vt = VT_I4;
        v.lVal = value;
        break;
      case Form::kI2:
        v.vt = VT_I2;
        v.iVal = static_cast<SHORT>(value);
        break;
      case Form::kI4ByRef:
        v.vt = VT_I4 | VT_BYREF;
        v.plVal = &longs_.emplace_back(value);
        break;
      case Form::kVariantRefI4:
      case Form::kVariantRefI2: {
        com::Variant& inner = held_.emplace_back();
        if (form_ == Form::kVariantRefI4) {
          inner->vt = VT_I4;
          inner->lVal = value;
        } else {
          inner->vt = VT_I2;
          inner->iVal = static_cast<SHORT>(value);
        }
        v.vt = VT_VARIANT | VT_BYREF;
        v.pvarVal = inner.Get();
        break;
      }
    }
    raw_.push_back(v);
    return *this;
  }
  Arguments& Text(const char* text) {
    raw_.push_back(*held_.emplace_back(text).Get());
    return *this;
  }
  const std::vector<VARIANT>& Raw() const { return raw_; }

 private:
  Form form_;
  std::deque<LONG> longs_;
  std::deque<com::Variant> held_;
  std::vector<VARIANT> raw_;
};

}  // namespace qm::objdb::engine::testing
