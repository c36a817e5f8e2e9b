// Text form of GUIDs.
#include "platform/com/core/guid.h"

#include <cstdio>
#include <random>

namespace qm::com {

// Prints GUIDs as upper-case hex in braces, widens that ASCII text to UTF-16, and makes random
// GUIDs from a generator seeded once per thread.
std::string GuidToString(REFGUID g) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", static_cast<unsigned>(g.Data1),
                g.Data2, g.Data3, g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6],
                g.Data4[7]);
  return buf;
}

std::u16string GuidToU16String(REFGUID guid) {
  std::string narrow = GuidToString(guid);
  return std::u16string(narrow.begin(), narrow.end());
}

}  // namespace qm::com

HRESULT CoCreateGuid(GUID* out) {
  if (!out) return E_INVALIDARG;
  static thread_local std::mt19937_64 engine{std::random_device{}()};
  const std::uint64_t high = engine(), low = engine();
  out->Data1 = static_cast<DWORD>(high >> 32);
  out->Data2 = static_cast<WORD>(high >> 16);
  // Keeps 12 random bits under the version digit 4: 0xABCD becomes 0x4BCD.
  out->Data3 = static_cast<WORD>((high & 0x0FFF) | 0x4000);
  for (int i = 0; i < 8; ++i) out->Data4[i] = static_cast<BYTE>(low >> (8 * i));
  // The top two bits become binary 10, the variant mark, so this byte lies between 80 and BF.
  out->Data4[0] = static_cast<BYTE>((out->Data4[0] & 0x3F) | 0x80);
  return S_OK;
}
