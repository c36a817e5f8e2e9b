// Property value storage: where a property's value lies for a path-item stack (LocateValue), the
// status byte of Flagged values, how the value blocks of each kind grow and shrink as properties
// come and go (the layout rule, InsertValue, RemoveValue), the 32-bit words that blocks hold, and
// instance references by Unique key. The value operations of FPropertyDesc (GetValue, SetValue,
// ResetValue, StoreValue, parameters, InvokeMember) are defined in value_operations.cpp on top of this.
// A block in memory has the bytes it has on disk: a word that stands for something in memory holds a
// handle (value_handles.h), never a pointer.
#pragma once

#include "objdb/engine/internal/types/type_base.h"
#include "objdb/flags.h"
#include "objdb/interfaces.h"

#include <cstring>
#include <string>
#include <vector>

namespace qm::objdb::engine {

class FInstancePalette;
class FPropertyDesc;

// Status byte bits of a Flagged value.
struct ValueStatus {
  static constexpr BYTE Readable = 0x01;
  static constexpr BYTE Writable = 0x02;
  static constexpr BYTE Direct = 0x08;     // held here; clear: bound to another property
  static constexpr BYTE Inherited = 0x10;  // inherited or a default, not set here
  static constexpr BYTE Written = 0x20;
  static constexpr BYTE Copied = 0x80;  // a LocalStatic copied into a parameter block of its own
  static constexpr BYTE New = 0xFF;
};

enum class ValueKind { Parameter, Static, Instance };
// Inline: a growing layout asks it of every property of a folder.
inline ValueKind KindOfValue(DWORD propertyFlags) {
  if (propertyFlags & (OvPropFlags::Parameter | OvPropFlags::LocalStatic)) return ValueKind::Parameter;
  if (propertyFlags & (OvPropFlags::Static | OvPropFlags::Virtual)) return ValueKind::Static;
  return ValueKind::Instance;
}

// The 32-bit words of blocks (little-endian, at any alignment).
inline DWORD LoadWord(const BYTE* at) {
  DWORD word;
  std::memcpy(&word, at, sizeof word);
  return word;
}
inline void StoreWord(BYTE* at, DWORD word) {
  std::memcpy(at, &word, sizeof word);
}
// Bytes a property's value takes in a block: an Inline value's size, else one word.
DWORD SlotSize(FPropertyDesc* property);
// The document id of a type (0 without one).
DWORD DocIdOf(IFType* type);
inline ValueLayout& LayoutOf(FTypeBase* owner, ValueKind kind) {
  switch (kind) {
    case ValueKind::Parameter:
      return owner->ParamLayout();
    case ValueKind::Static:
      return owner->StaticLayout();
    case ValueKind::Instance:
      break;
  }
  return owner->InstanceLayout();
}

// Where one property's value lies.
struct ValueLocation {
  FTypeBase* holder = nullptr;  // the type whose block holds it
  BYTE* block = nullptr;
  BYTE* value = nullptr;   // block + valueOffset
  BYTE* status = nullptr;  // block + statusOffset
  OvValue instance = 0;    // the instance number, or the Inline block
  DWORD docId = 0;         // the document of the block
  DWORD blockNo = 0;       // parameter block number (0 for other kinds)
};

// No value gives E_FAIL and an empty location.
[[nodiscard]] HRESULT LocateValue(FPropertyDesc* property, OvStack* stack, ValueLocation* out);
bool CanWrite(FPropertyDesc* property, OvStack* stack);
// The type that holds the values of the top item (or the stack's root).
FTypeBase* HolderType(OvStack* stack);

// Whether a property's word in a block is a value number (a stored type's value, an object's
// instance) rather than something in memory behind a handle.
bool HoldsNumber(FPropertyDesc* property);
OvValue ReadWord(FPropertyDesc* property, DWORD docId, const BYTE* at);
// Writes a word; a pointer gets a handle and the handle the slot held before is released.
void WriteWord(FPropertyDesc* property, DWORD docId, BYTE* at, OvValue value);
// Releases the handle a slot holds (a pointer word), leaving the slot as it is.
void ReleaseWord(FPropertyDesc* property, DWORD docId, const BYTE* at);
// Gives back a value read with GetValueDirect. A Virtual property's direct value is its stored
// form (an Inline copy, or the word), not a block of its face, so it never goes to the face's
// ReleasePropertyValue; any other property's value goes to ReleaseValue.
HRESULT ReleaseDirectValue(IFPropertyDesc* property, OvStack* stack, OvValue value);

// The layout rule: a property of a kind takes the place after the last one; the status area grows
// by 4 when it is full, moving every value of the kind up by 4. Answers the growth (0 or 4).
DWORD GrowLayout(FTypeBase* owner, FPropertyDesc* property);
// Later properties of the kind move down; the status area keeps its size.
void ShrinkLayout(FTypeBase* owner, FPropertyDesc* property);

// The value the blocks start with when a property is added.
struct InitialValue {
  OvValue value = 0;
  bool given = false;
  BOOL copy = TRUE;
  OvStack* stack = nullptr;  // where a given value lives
};

// Opens a property's place in one block (already grown to the new size; `oldSize` bytes in use).
[[nodiscard]] HRESULT InsertValue(BYTE* block, DWORD oldSize, const ValueLayout& layout, FPropertyDesc* property,
                                  DWORD growth, const InitialValue& initial, DWORD docId);
// Takes a property's value out of one block (`size` bytes in use before); frees what it owns.
void RemoveValue(BYTE* block, DWORD size, const ValueLayout& layout, FPropertyDesc* property, DWORD docId);
// Frees what a property's slot of a block owns (its value by number or behind a handle).
void FreeSlotValue(BYTE* block, FPropertyDesc* property, DWORD docId, OvStack* stack);

// A property's value held by number or handle, copied from one document's blocks into another's
// by the property's type (a new value); `out` 0 when there was nothing to copy.
[[nodiscard]] HRESULT CopySlotValue(FPropertyDesc* property, DWORD fromDoc, OvValue value, DWORD toDoc, OvValue* out);
// Clears the words of a block read from a file that stood for something in memory (the cached
// instance of an object block, Pointer values, values behind handles): they resolve to nothing.
void ClearHandleWords(FTypeBase* type, BYTE* block, DWORD size, ValueKind kind = ValueKind::Instance);

// One row of the table that maps a block saved under an older property layout onto the current
// one: a saved property matched by key (Moved), a saved property the type no longer has (Gone), or
// a current property the saved layout lacked (New).
struct ConversionRow {
  enum State { Gone = 1, Moved = 2, New = 3 };
  DWORD key = 0;
  DWORD valueOffset = 0;   // where the saved block holds the value (Moved, Gone)
  DWORD statusOffset = 0;  // and its status byte
  DWORD flags = 0;         // the current flags, or the saved ones of a Gone row
  DWORD savedFlags = 0;
  IFType* valueType = nullptr;        // a Gone row's saved value type, when still known
  FPropertyDesc* property = nullptr;  // the current descriptor (Moved, New)
  State state = New;
};
struct ConversionTable {
  std::vector<ConversionRow> rows;
  DWORD savedSize = 0;  // bytes of a saved block
};
// Maps a saved block (`table.savedSize` bytes at `saved`) onto `block` of the current layout (`size`
// bytes), for the properties of one kind. `hadDefault`: the block already holds the type's defaults,
// so a property the saved layout lacked keeps them; otherwise it gets a fresh value.
void ConvertBlock(FTypeBase* type, ValueKind kind, const BYTE* saved, BYTE* block, DWORD size,
                  const ConversionTable& table, bool hadDefault, DWORD docId, OvStack* stack);

// Instance references by the values of the type's Unique properties.
[[nodiscard]] HRESULT FormatInstanceRef(FTypeBase* type, OvStack* stack, OvValue value, std::string* text);
[[nodiscard]] HRESULT ParseInstanceRef(FTypeBase* type, OvStack* stack, OvValue* value, const char* text);

// The record handed to OnPropertySet: the eight words every hook reads, then the instance and the
// old value that the NotifyOnSet hook (kind 0) may look at.
struct ValueHookRecord {
  OvStack* stack;
  IFType* holder;
  DWORD_PTR reserved1;
  IFPropertyDesc* property;
  DWORD_PTR element;
  DWORD_PTR reserved2;
  OvValue value;  // kind 1: where the hook writes the value
  DWORD_PTR number;
  OvValue instance;
  OvValue oldValue;
};

inline constexpr DWORD kHookValueWritten = 0;
inline constexpr DWORD kHookReadInternal = 1;
inline constexpr DWORD kHookWriteInternal = 2;
inline constexpr DWORD kHookReleaseInternal = 3;

}  // namespace qm::objdb::engine
