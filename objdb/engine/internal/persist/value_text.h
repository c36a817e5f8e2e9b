// The value lines of .dtx text: one property's value as the lines of a type's property block, of
// its derived values block and of an instance body. A plain value is one line "N A = V" (A the
// status attributes; both blanks stay when A is empty), a Pointer value "N = V" ("NULL" for none),
// an object value its body between "Begin N" and "End N"; an element carries its index, "N[I]".
// Values go through their type's ValueToString and StringToValue.
#pragma once

#include "objdb/interfaces.h"

#include <functional>

namespace qm::objdb::engine {

class FPropertyDesc;
class FTypeBase;

// What the value lines need of a type whose value refers to an instance of a type of the same
// document (the interface-pointer kind supplies it): the referenced instance, to write and read its
// body in place.
class InstanceReferenceType {
 public:
  using TargetWork = std::function<HRESULT(IFType* type, OvStackItem* item)>;
  // Runs `work` on the instance the value at `item` refers to: its type and the item pushed on
  // `stack` for it. E_FAIL without a reference or for a type id the document does not know.
  [[nodiscard]] virtual HRESULT OnReferencedInstance(OvStack* stack, OvStackItem* item, const TargetWork& work) = 0;

 protected:
  virtual ~InstanceReferenceType() = default;
};

// A stack rooted at a type's default value, reading the values held there (not inherited ones).
class DefaultStack {
 public:
  explicit DefaultStack(FTypeBase* type);
  ~DefaultStack();
  DefaultStack(const DefaultStack&) = delete;
  DefaultStack& operator=(const DefaultStack&) = delete;
  OvStack* get() { return ready_ ? &stack_ : nullptr; }

 private:
  OvStack stack_{};
  bool ready_ = false;
};

// Writes the lines of one value found on `stack` (its holder at the top, or the root). Nothing for
// a value the stack rule leaves out, nor for an inherited value that reads take from the base or the
// type's default; an object, an array or a value still marked as a default that has a text body is
// written when that body is not empty. A value whose text would not read back as one line (a line
// break) fails naming the property.
[[nodiscard]] HRESULT SavePropValueAsText(FPropertyDesc* property, IStream* stream, OvStack* stack, OvValue value,
                                          INT element, bool isElement);
// Reads them into `cell` (an Inline value's copy, or the word the block holds; 0 lets the type make
// a new value, which then is the cell's). S_OK: a value was read (an object value's body went into
// the object itself); 1: no value line for this property (the stream is where it was), or a line
// that could not be taken, reported and passed over; an error when a block is malformed.
[[nodiscard]] HRESULT LoadPropValueAsText(FPropertyDesc* property, IStream* stream, OvStack* stack, OvValue* cell,
                                          INT element, bool isElement);
// Reads the value lines of a property held on `stack` and stores what they give as the value held
// there (an object value reads its body into itself); with `markInherited`, a property without a
// value line is marked as inherited. Answers as LoadPropValueAsText.
[[nodiscard]] HRESULT LoadOwnValue(FPropertyDesc* property, IStream* stream, OvStack* stack, bool markInherited);
// The value a text form carries: a property's value, except for a path property, whose text is
// its own word and not the value of the property its path names.
[[nodiscard]] HRESULT GetValueForText(FPropertyDesc* property, OvStack* stack, OvValue* out);
// Whether a value is an object whose body is text (its type gives an IDataObject for it).
bool IsObjectValue(FPropertyDesc* property, OvStack* stack, OvValue value);
// The conversion flag a value line of `type` is written and read with: that of its default value
// line, so that kinds whose plain text does not read back (a resource id shows as the string it
// names) keep their stored form.
DWORD ValueTextFlag(IFType* type);

// The value lines of a property in its owner type's default value. S_OK when nothing is to be
// written.
[[nodiscard]] HRESULT SaveTypePropertyValue(FPropertyDesc* property, IStream* stream);
// Reads them back (`derived`: inside the derived values block). S_OK when a value was read, 1 when
// the next line is not this property's value (the stream is where it was), or an error.
[[nodiscard]] HRESULT LoadTypePropertyValue(FPropertyDesc* property, IStream* stream, bool derived);
// Whether the value lines are read at all (a text reader refuses value lines while they are not).
bool TypePropertyValuesServed();

// Hook kinds of the value lines of Internal properties (the owner type's OnPropertySet; the record's
// value is the stream).
inline constexpr DWORD kHookWriteTypeText = 8;
inline constexpr DWORD kHookReadTypeText = 9;
inline constexpr DWORD kHookWriteBodyText = 10;
inline constexpr DWORD kHookReadText = 11;

}  // namespace qm::objdb::engine
