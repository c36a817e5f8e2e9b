// BSTR, the length-prefixed UTF-16 text of Automation, its allocation functions, the UTF-8 <->
// UTF-16 conversions every layer uses at the boundary, and the Bstr owner class. Not for
// general text handling: inside a deliverable text is std::string (UTF-8).
#pragma once

#include "platform/base/wintypes.h"
#include "platform/com/core/hresult.h"
#include "platform/com/core/oletypes.h"

#include <string>
#include <string_view>
#include <utility>

// Allocation. A null source gives an empty-but-allocated text only for SysAllocStringLen and
// SysAllocStringByteLen (with the contents left zeroed); SysAllocString(nullptr) gives nullptr.
BSTR SysAllocString(const OLECHAR* text);
BSTR SysAllocStringLen(const OLECHAR* text, UINT length);
// `bytes` bytes copied (not converted) and zero-terminated; the length prefix counts bytes.
BSTR SysAllocStringByteLen(LPCSTR bytes, UINT byteLength);
// Replace *bstr with a copy of text; TRUE on success (the old text is freed).
INT SysReAllocString(BSTR* bstr, const OLECHAR* text);
INT SysReAllocStringLen(BSTR* bstr, const OLECHAR* text, UINT length);
void SysFreeString(BSTR bstr);
UINT SysStringLen(BSTR bstr);      // characters; 0 for null
UINT SysStringByteLen(BSTR bstr);  // bytes; 0 for null

namespace qm::com {

// What the calling thread holds in BSTRs and SAFEARRAY data: while a meter is set for the
// thread, every allocation there adds its bytes and every free there takes them off, so a
// script engine learns how much a run's values take (net of what it frees, whoever allocated
// it). Frees on other threads are not counted. Set returns the meter it replaces.
struct AllocationMeter {
  long long bytes = 0;
};
AllocationMeter* SetThreadAllocationMeter(AllocationMeter* meter);
// Counts `bytes` (negative: freed) to the calling thread's meter, if any; for this library's
// allocators.
void CountThreadAllocation(long long bytes);

// UTF-8 <-> UTF-16. Malformed UTF-8 bytes become U+FFFD; unpaired surrogates become U+FFFD.
std::u16string Utf8ToUtf16(std::string_view utf8);
std::string Utf16ToUtf8(std::u16string_view utf16);
// A BSTR (null reads as empty) as a view / as UTF-8.
std::u16string_view BstrView(BSTR bstr);
std::string BstrToUtf8(BSTR bstr);
// New BSTRs from UTF-8 or UTF-16 text (nullptr only when memory runs out).
BSTR SysAllocStringUtf8(std::string_view utf8);
BSTR SysAllocStringView(std::u16string_view text);
// A new BSTR of `length` characters that the caller then writes (its text is not set: a large
// text's pages are touched as it is written, not before); nullptr when memory runs out.
BSTR SysAllocStringForWriting(UINT length);

// Length of a zero-terminated wide text.
std::size_t OleStrLen(const OLECHAR* text);

// Owns one BSTR. Converts from and to UTF-8 for convenience at boundaries.
class Bstr {
 public:
  Bstr() noexcept = default;
  explicit Bstr(std::u16string_view text) : bstr_(SysAllocStringView(text)) {}
  explicit Bstr(const OLECHAR* text) : bstr_(SysAllocString(text)) {}
  static Bstr FromUtf8(std::string_view utf8) { return Adopt(SysAllocStringUtf8(utf8)); }
  // Takes ownership of a BSTR that the caller owned.
  static Bstr Adopt(BSTR bstr) noexcept {
    Bstr b;
    b.bstr_ = bstr;
    return b;
  }
  Bstr(const Bstr& other) : bstr_(other.bstr_ ? SysAllocStringLen(other.bstr_, SysStringLen(other.bstr_)) : nullptr) {}
  Bstr(Bstr&& other) noexcept : bstr_(std::exchange(other.bstr_, nullptr)) {}
  Bstr& operator=(Bstr other) noexcept {
    std::swap(bstr_, other.bstr_);
    return *this;
  }
  ~Bstr() { SysFreeString(bstr_); }

  BSTR Get() const noexcept { return bstr_; }
  // Hands the text to the caller (for [out] BSTR* parameters).
  [[nodiscard]] BSTR Detach() noexcept { return std::exchange(bstr_, nullptr); }
  void Reset() noexcept { SysFreeString(std::exchange(bstr_, nullptr)); }
  // Frees what is held and returns the slot for an out-parameter.
  BSTR* ReleaseAndGetAddressOf() noexcept {
    Reset();
    return &bstr_;
  }
  // A copy for an [out] parameter; E_OUTOFMEMORY when it cannot be made.
  [[nodiscard]] HRESULT CopyTo(BSTR* out) const;

  UINT Length() const noexcept { return SysStringLen(bstr_); }
  bool Empty() const noexcept { return Length() == 0; }
  std::u16string_view View() const noexcept { return BstrView(bstr_); }
  std::string Utf8() const { return BstrToUtf8(bstr_); }
  explicit operator bool() const noexcept { return bstr_ != nullptr; }

  friend bool operator==(const Bstr& a, const Bstr& b) noexcept { return a.View() == b.View(); }
  friend bool operator==(const Bstr& a, std::u16string_view b) noexcept { return a.View() == b; }

 private:
  BSTR bstr_ = nullptr;
};

}  // namespace qm::com
