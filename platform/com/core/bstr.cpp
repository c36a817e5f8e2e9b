// BSTR allocation and the UTF-8 <-> UTF-16 conversions.
#include "platform/com/core/bstr.h"

#include "platform/base/ascii.h"
#include "platform/base/utf8.h"
#include "platform/com/core/hresult.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <utility>

namespace {
// Layout: [uint32 byte length][text bytes][two zero bytes]; the BSTR points at the text.
constexpr std::size_t kPrefix = sizeof(std::uint32_t);

// Null means nothing is counted. The pointer is borrowed, so a meter must stay alive until
// SetThreadAllocationMeter has put another, or null, in its place.
thread_local qm::com::AllocationMeter* threadMeter = nullptr;

BSTR AllocBytes(const void* bytes, std::size_t byteLength, bool zeroed = true) {
  // The margin of 8 covers the most that is added below, 4 + 2 + 1 = 7 bytes, so neither the
  // 32-bit prefix nor the total can wrap.
  if (byteLength > std::numeric_limits<std::uint32_t>::max() - 8) return nullptr;
  // Round the allocation to whole characters plus the terminator.
  std::size_t total = kPrefix + byteLength + 2 + (byteLength & 1);
  // Odd lengths get one extra byte: 5 text bytes take 4 + 5 + 2 + 1 = 12, the same as 6 bytes do.
  auto* block = static_cast<unsigned char*>(std::malloc(total));
  if (!block) return nullptr;
  auto len = static_cast<std::uint32_t>(byteLength);
  std::memcpy(block, &len, kPrefix);
  // Counted only once malloc has succeeded. SysFreeString works out the same sum again from the
  // prefix, so the two formulas must change together.
  if (threadMeter) threadMeter->bytes += static_cast<long long>(total);
  unsigned char* text = block + kPrefix;
  // With no source and zeroed false the text stays unset; only the terminator below is written.
  if (bytes)
    std::memcpy(text, bytes, byteLength);
  else if (zeroed)
    std::memset(text, 0, byteLength);
  std::memset(text + byteLength, 0, 2 + (byteLength & 1));
  return reinterpret_cast<BSTR>(text);
}

// Must not be given null: the subtraction would make a bogus block address. Callers test first.
void* BlockOf(BSTR bstr) {
  return reinterpret_cast<unsigned char*>(bstr) - kPrefix;
}

}  // namespace

namespace qm::com {

std::size_t OleStrLen(const OLECHAR* text) {
  if (!text) return 0;
  std::size_t n = 0;
  while (text[n]) ++n;
  return n;
}

}  // namespace qm::com

BSTR SysAllocString(const OLECHAR* text) {
  if (!text) return nullptr;
  return AllocBytes(text, qm::com::OleStrLen(text) * sizeof(OLECHAR));
}

BSTR SysAllocStringLen(const OLECHAR* text, UINT length) {
  return AllocBytes(text, static_cast<std::size_t>(length) * sizeof(OLECHAR));
}

BSTR SysAllocStringByteLen(LPCSTR bytes, UINT byteLength) {
  return AllocBytes(bytes, byteLength);
}

INT SysReAllocString(BSTR* bstr, const OLECHAR* text) {
  // Null text counts as length 0, so *bstr becomes an allocated empty text, where SysAllocString
  // would give nullptr.
  return SysReAllocStringLen(bstr, text, static_cast<UINT>(qm::com::OleStrLen(text)));
}

INT SysReAllocStringLen(BSTR* bstr, const OLECHAR* text, UINT length) {
  if (!bstr) return FALSE;
  // The source may lie inside the old text, so copy before freeing.
  BSTR fresh = SysAllocStringLen(text, length);
  // On failure *bstr still holds the old text, and the caller still owns it.
  if (!fresh) return FALSE;
  SysFreeString(*bstr);
  *bstr = fresh;
  return TRUE;
}

void SysFreeString(BSTR bstr) {
  if (!bstr) return;
  if (threadMeter) {
    // The length has to be read before the block is freed. A text made before the meter was set is
    // subtracted too, so the balance can go below zero.
    const std::size_t byteLength = SysStringByteLen(bstr);
    threadMeter->bytes -= static_cast<long long>(kPrefix + byteLength + 2 + (byteLength & 1));
  }
  std::free(BlockOf(bstr));
}

namespace qm::com {

AllocationMeter* SetThreadAllocationMeter(AllocationMeter* meter) {
  // The old meter is returned so that a nested run can put it back when it ends.
  return std::exchange(threadMeter, meter);
}

void CountThreadAllocation(long long bytes) {
  if (threadMeter) threadMeter->bytes += bytes;
}

}  // namespace qm::com

UINT SysStringByteLen(BSTR bstr) {
  if (!bstr) return 0;
  std::uint32_t len;
  std::memcpy(&len, BlockOf(bstr), kPrefix);
  return len;
}

UINT SysStringLen(BSTR bstr) {
  // The division drops an odd last byte: a 5-byte text has 2 characters.
  return SysStringByteLen(bstr) / sizeof(OLECHAR);
}

namespace qm::com {

std::u16string_view BstrView(BSTR bstr) {
  if (!bstr) return {};
  return {bstr, SysStringLen(bstr)};
}

std::string BstrToUtf8(BSTR bstr) {
  return Utf16ToUtf8(BstrView(bstr));
}

BSTR SysAllocStringView(std::u16string_view text) {
  // Keeps the cast to UINT below from cutting the length short.
  if (text.size() > std::numeric_limits<UINT>::max() / 2) return nullptr;
  // An empty view, even one whose data() is null, gives an allocated empty BSTR and not nullptr.
  return SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
}

BSTR SysAllocStringForWriting(UINT length) {
  return AllocBytes(nullptr, static_cast<std::size_t>(length) * sizeof(OLECHAR), false);
}

BSTR SysAllocStringUtf8(std::string_view utf8) {
  // ASCII, what nearly every property answers: widened straight into the string, with no text between.
  if (qm::text::isAllAscii(utf8)) {
    BSTR out = SysAllocStringLen(nullptr, static_cast<UINT>(utf8.size()));
    // ASCII bytes have the same values as their UTF-16 units, so a plain element copy converts
    // them.
    if (out) std::copy(utf8.begin(), utf8.end(), out);
    return out;
  }
  return SysAllocStringView(Utf8ToUtf16(utf8));
}

// Unlike qm::text::utf8ToUtf16 (one U+FFFD a byte), a broken sequence here gives one U+FFFD for the
// bytes read so far (the BSTR conversion has always read text this way).
std::u16string Utf8ToUtf16(std::string_view in) {
  std::u16string out;
  // Enough for any input, since no byte yields more than one unit: four bytes make at most a
  // surrogate pair.
  out.reserve(in.size());
  std::size_t i = 0;
  const std::size_t n = in.size();
  while (i < n) {
    auto b0 = static_cast<unsigned char>(in[i]);
    if (b0 < 0x80) {
      out.push_back(b0);
      ++i;
      continue;
    }
    int extra;
    char32_t cp;
    char32_t minimum;
    // C0 and C1 are left out because they could only start overlong forms. They fall to the last
    // branch, as do stray continuation bytes.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
      extra = 1, cp = b0 & 0x1F, minimum = 0x80;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
      extra = 2, cp = b0 & 0x0F, minimum = 0x800;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
      extra = 3, cp = b0 & 0x07, minimum = 0x10000;
    } else {
      out.push_back(0xFFFD);
      ++i;
      continue;
    }
    // A truncated or broken sequence gives one U+FFFD for the bytes read so far.
    std::size_t j = i + 1;
    bool ok = true;
    for (int k = 0; k < extra; ++k, ++j) {
      // The offending byte is not consumed, so it is read again as a lead: E2 82 41 gives U+FFFD,
      // then "A".
      if (j >= n || (static_cast<unsigned char>(in[j]) & 0xC0) != 0x80) {
        ok = false;
        break;
      }
      cp = (cp << 6) | (static_cast<unsigned char>(in[j]) & 0x3F);
    }
    // Well-shaped but forbidden values are caught here: E0 80 80 (overlong), ED A0 80 (surrogate
    // D800), F4 90 80 80 (0x110000). Each gives one U+FFFD for the whole sequence.
    if (!ok || cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
      out.push_back(0xFFFD);
      i = ok ? j : std::max(j, i + 1);
      continue;
    }
    if (cp >= 0x10000) {
      // U+1F600 leaves 0xF600, whose upper bits 0x3D and lower ten bits 0x200 make the pair D83D
      // DE00.
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
    i = j;
  }
  return out;
}

std::string Utf16ToUtf8(std::u16string_view in) {
  return qm::text::utf16ToUtf8(in);
}

HRESULT Bstr::CopyTo(BSTR* out) const {
  if (!out) return E_POINTER;
  *out = nullptr;
  // A null text is copied as null and still succeeds, so callers must accept S_OK with a null
  // *out.
  if (!bstr_) return S_OK;
  *out = SysAllocStringLen(bstr_, SysStringLen(bstr_));
  return *out ? S_OK : E_OUTOFMEMORY;
}

}  // namespace qm::com
