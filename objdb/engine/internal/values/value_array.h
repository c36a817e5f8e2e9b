// The growable array in which the engine keeps the elements of an array value: either the element
// values themselves (by value, `elementSize` bytes each) or pointers to element values owned
// elsewhere. Persisted words keep their 32-bit layout: a pointer element is written as a 32-bit
// placeholder 0 (the element type writes the element itself after the array) and read back as a
// null element.
#pragma once

#include "objdb/engine/internal/persist/archive.h"
#include "objdb/interfaces.h"

#include <cstddef>

namespace qm::objdb::engine {

class CFValueArray {
 public:
  static constexpr DWORD kLowFlags = 0xF;
  static constexpr DWORD kByValue = 0x10000000;
  static constexpr DWORD kTexts = 0x20000000;
  // The element size persisted for pointer elements.
  static constexpr DWORD kPointerElementSize = 4;

  // Find modes for by-value elements.
  static constexpr DWORD kFindText = 1;        // strncmp over elementSize characters
  static constexpr DWORD kFindSecondWord = 2;  // the second 32-bit word
  static constexpr DWORD kFindBytes = 0;       // elementSize bytes (any other mode too)

  CFValueArray();
  CFValueArray(DWORD elementSize, bool byValue, bool texts);
  // Frees the storage only; the owner releases pointer elements first (RemoveAll).
  ~CFValueArray();
  CFValueArray(const CFValueArray&) = delete;
  CFValueArray& operator=(const CFValueArray&) = delete;

  // Resets to an empty array of the given layout (the storage is freed).
  void Init(DWORD elementSize, bool byValue, bool texts);

  INT GetSize() const { return count_; }
  INT GetCapacity() const { return capacity_; }
  INT GetGrowBy() const { return growBy_; }
  DWORD GetElementSize() const { return elementSize_; }
  DWORD GetFlags() const { return flags_; }
  void SetFlags(DWORD flags) { flags_ = flags; }
  bool IsByValue() const { return (flags_ & kByValue) != 0; }
  bool HoldsTexts() const { return (flags_ & kTexts) != 0; }
  // The bytes of a by-value element, or the word of a pointer element; null out of range.
  void* ElementData(INT index);
  const void* ElementData(INT index) const;

  // A pointer element as stored; for a by-value element a new copy of its bytes from the path's
  // task allocator (the caller gives it back). 0 out of range.
  OvValue GetAt(OvStack* path, INT index) const;
  // A pointer element as stored; for a by-value element a copy from the general heap (std::free).
  OvValue GetAtCopy(INT index) const;
  // Stores a pointer, or copies elementSize bytes from `element`; with `text`, at most
  // elementSize - 1 characters of the text and a 0. E_INVALIDARG out of range.
  [[nodiscard]] HRESULT SetAt(INT index, OvValue element, bool text = false);
  [[nodiscard]] HRESULT SetAtGrow(INT index, OvValue element, bool text = false);

  // Sets the count, growing the storage by the grow step (`step` other than -1 replaces it; 0 means
  // count / 8 within 4 to 1024). E_OUTOFMEMORY when the storage cannot grow.
  [[nodiscard]] HRESULT SetSize(INT count, INT step = -1);
  // Room for `capacity` elements without changing the count (a reader that knows how many follow
  // grows the storage by doubling instead of by the step). Never shrinks.
  [[nodiscard]] HRESULT Reserve(INT capacity);
  // Inserts `count` elements at `index` (past the end: the array grows to index + count), each
  // copied from `sources` (bytes to copy for by-value elements, pointers otherwise; null: zeroed).
  [[nodiscard]] HRESULT InsertAt(INT index, const OvValue* sources, INT count);
  // Removes `count` elements from `index` without releasing them.
  [[nodiscard]] HRESULT RemoveAt(INT index, INT count = 1);

  // Pointer elements of an array without texts go to the property's type's FreeValue.
  void ReleaseElements(OvStack* path, IFPropertyDesc* property);
  // ReleaseElements, then the storage is freed and the flags set back to 15.
  void RemoveAll(OvStack* path, IFPropertyDesc* property);
  // Makes this array a copy of `source`'s elements: bytes for by-value and text elements, else
  // new values made by the property's type (CopyValue, or the interface-pointer copy).
  [[nodiscard]] HRESULT CopyFrom(const CFValueArray& source, OvStack* sourcePath, OvStack* targetPath,
                                 IFPropertyDesc* property);
  // The index of the first element matching `key` (see the Find modes); E_FAIL when none does.
  [[nodiscard]] HRESULT Find(INT* index, OvValue key, DWORD mode) const;

  // Stream form: format word, elementSize, count, flags (32-bit little-endian words), then the
  // element bytes.
  [[nodiscard]] HRESULT SaveToStream(IStream* stream, DWORD format) const;
  // Reads the stream form. A count or size that the stream does not hold fails (STG_E_READFAULT)
  // and leaves the array as it was. A format word other than `expectedFormat` throws the elements
  // away and lays the array out for `property` (S_FALSE).
  [[nodiscard]] HRESULT LoadFromStream(IStream* stream, DWORD expectedFormat, OvStack* path, IFPropertyDesc* property);
  // Archive form: elementSize (32 bits), count (16 bits), flags (32 bits), the element bytes. A
  // count over 65535 cannot be stored: DISP_E_OVERFLOW, nothing written.
  [[nodiscard]] HRESULT Serialize(FArchive& archive);

 private:
  std::size_t Width() const;
  BYTE* Slot(INT index) const { return data_ + static_cast<std::size_t>(index) * Width(); }
  void FreeStorage();
  [[nodiscard]] HRESULT WriteElements(FArchive& archive) const;
  // Reads the element bytes of `count` elements laid out as `flags`/`elementSize` say, and takes
  // them on when all were there.
  [[nodiscard]] HRESULT ReadLayout(FArchive& archive, DWORD elementSize, DWORD count, DWORD flags);

  BYTE* data_ = nullptr;
  INT count_ = 0;
  INT capacity_ = 0;
  INT growBy_ = 0;
  DWORD elementSize_ = 0;
  DWORD flags_ = kLowFlags;
};

}  // namespace qm::objdb::engine
