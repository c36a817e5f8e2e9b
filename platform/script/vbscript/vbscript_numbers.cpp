// Numbers as VBScript writes and draws them: a Double or Single becomes text with 15 or 7
// significant digits (the Automation layer keeps the shortest round-trip digits), and Rnd and
// Randomize follow the language's own generator, one per engine. Not the arithmetic itself
// (the Automation operators of variant_arith.h).
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <ctime>

#include "platform/com/variant/variant.h"
#include "platform/script/vbscript/vbscript_internal.h"

namespace qm::script::vb {

bool isFloating(const VARIANT& v) {
  return v.vt == VT_R8 || v.vt == VT_R4;
}

namespace {
// The decimal separator of the script's locale, as the Automation conversions write it.
char16_t decimalSeparator() {
  thread_local LCID known = kDefaultLocale;
  thread_local char16_t separator = u'.';
  const LCID lcid = scriptLocale();
  if (lcid != known) {
    BSTR half = nullptr;
    separator = SUCCEEDED(VarBstrFromR8(0.5, lcid, 0, &half)) && SysStringLen(half) == 3 ? half[1] : u'.';
    SysFreeString(half);
    known = lcid;
  }
  return separator;
}
}  // namespace

void appendFloatingText(std::u16string& out, const VARIANT& v) {
  // A whole number of at most the significant digits (15 for a Double, 7 for a Single) is its
  // digits alone, whatever the locale: written straight, without the general layout.
  const double value = v.vt == VT_R4 ? static_cast<double>(v.fltVal) : v.dblVal;
  const double bound = v.vt == VT_R4 ? 1e7 : 1e15;
  if (value > -bound && value < bound && value == std::trunc(value)) {  // zero of either sign: "0"
    char digits[24];
    const auto written = std::to_chars(digits, digits + sizeof digits, static_cast<std::int64_t>(value));
    out.append(digits, written.ptr);
    return;
  }
  const std::string text = v.vt == VT_R4 ? com::FormatSignificant(v.fltVal, 7) : com::FormatSignificant(v.dblVal, 15);
  const char16_t separator = decimalSeparator();
  for (const char c : text) out.push_back(c == '.' ? separator : static_cast<char16_t>(c));  // digits, sign, exponent
}

com::Variant floatingText(const VARIANT& v) {
  std::u16string text;
  appendFloatingText(text, v);
  return com::Variant(text);
}

namespace {
constexpr std::uint32_t kRndMultiplier = 1140671485u;
constexpr std::uint32_t kRndIncrement = 12820163u;
constexpr std::uint32_t kRndMask = 0xFFFFFFu;  // the generator keeps 24 bits
}  // namespace

float RandomGenerator::next(double argument, bool given) {
  if (given && argument == 0) return current();
  if (given && argument < 0) {
    // The same negative argument always gives the same number: the seed comes from its bits.
    auto bits = std::bit_cast<std::uint32_t>(static_cast<float>(argument));
    seed_ = (bits + (bits >> 24)) & kRndMask;
  }
  seed_ = (seed_ * kRndMultiplier + kRndIncrement) & kRndMask;
  return current();
}

float RandomGenerator::current() const {
  return static_cast<float>(seed_) / static_cast<float>(kRndMask + 1);
}

void RandomGenerator::randomize(double seed) {
  // The high half of the double, folded into the middle bytes of the seed; the rest of the
  // seed stays, so a sequence repeats only after Rnd with a negative argument.
  auto high = static_cast<std::uint32_t>(std::bit_cast<std::uint64_t>(seed) >> 32);
  std::uint32_t folded = ((high & 0xFFFFu) ^ (high >> 16)) << 8;
  seed_ = (seed_ & 0xFF0000FFu) | (folded & 0x00FFFF00u);
}

double secondsSinceMidnight() {
  std::timespec now{};
  std::timespec_get(&now, TIME_UTC);
  std::tm local{};
  localtime_r(&now.tv_sec, &local);
  return local.tm_hour * 3600.0 + local.tm_min * 60.0 + local.tm_sec + now.tv_nsec / 1e9;
}

void RandomGenerator::randomize() {
  randomize(static_cast<float>(secondsSinceMidnight()));
}

}  // namespace qm::script::vb
