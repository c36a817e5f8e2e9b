// Shared script texts and escaping for the client test page.
#include "component/clienttest/script_text.h"

#include <cerrno>
#include <cmath>
#include <charconv>
#include <cstdlib>
#include <limits>

#include "component/core/text_helpers.h"

namespace qm::component::clienttest {

using namespace core;

// Builds the small text pieces of the client test page and reads numbers out of received text. The
// block builders wrap a function's text in fixed openings and closings, and urlForMarkup makes a
// URL fit for a quoted attribute or script string. The two number readers share numberStart and
// report unusable text as nullopt; leadingInteger and leadingNumber sit on top of them and turn
// that into a plain value.
std::string jsBlock(std::string_view nameAndBody) {
  std::string out;
  out.reserve(kJsOpen.size() + nameAndBody.size() + kJsClose.size());
  out.append(kJsOpen).append(nameAndBody).append(kJsClose);
  return out;
}

// kVbClose starts directly with End Function, so the text passed in has to end with its own
// newline; the JavaScript closing brings one.
std::string vbBlock(std::string_view nameAndBody) {
  std::string out;
  out.append(kVbOpen).append(nameAndBody).append(kVbClose);
  return out;
}

std::string escapeCall(std::string_view expression) {
  std::string out = "escape(";
  out.append(expression).append(")");
  return out;
}

std::string urlForMarkup(std::string_view url) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string escaped(url);
  EscapeMarkupInUrl(escaped);
  std::string out;
  out.reserve(escaped.size());
  for (char ch : escaped) {
    // Unsigned, so that a byte of 0x80 or more is not taken for a negative value below 0x20; such
    // bytes pass unchanged.
    unsigned char c = static_cast<unsigned char>(ch);
    if (c == '\\' || c < 0x20 || c == 0x7f) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += ch;
    }
  }
  return out;
}

std::string decimal(std::int64_t value) {
  return std::to_string(value);
}

namespace {
// Skips blanks and one sign; returns the position of the first digit (or '.') and the sign.
std::size_t numberStart(std::string_view text, bool& negative) {
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  return i;
}
}  // namespace

std::optional<std::int32_t> readLeadingInteger(std::string_view text) {
  bool negative = false;
  std::size_t i = numberStart(text, negative);
  std::int64_t value = 0;
  bool any = false;
  bool beyond = false;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
    any = true;
    // Digits are no longer added from 2^40 on, which keeps value far from overflow; smaller values
    // outside 32 bits are caught by the range check below.
    if (value < (std::int64_t{1} << 40))
      value = value * 10 + (text[i] - '0');
    else
      beyond = true;
    ++i;
  }
  if (!any || beyond) return std::nullopt;
  // Negated before the range check, so that -2147483648 still fits.
  if (negative) value = -value;
  if (value > std::numeric_limits<std::int32_t>::max() || value < std::numeric_limits<std::int32_t>::min())
    return std::nullopt;
  return static_cast<std::int32_t>(value);
}

std::int32_t leadingInteger(std::string_view text) {
  if (const std::optional<std::int32_t> value = readLeadingInteger(text)) return *value;
  // No digits give 0; digits beyond the 32-bit range clamp to it.
  bool negative = false;
  // The second scan tells missing digits from too many: "abc" gives 0, "3000000000" gives
  // 2147483647.
  const std::size_t i = numberStart(text, negative);
  if (i >= text.size() || text[i] < '0' || text[i] > '9') return 0;
  return negative ? std::numeric_limits<std::int32_t>::min() : std::numeric_limits<std::int32_t>::max();
}

std::optional<double> readLeadingNumber(std::string_view text) {
  bool negative = false;
  std::size_t i = numberStart(text, negative);
  std::string_view rest = text.substr(i);
  // from_chars would also take "inf", "nan" and a second minus, so a digit must come first, or a
  // point with a digit: "-.5" gives -0.5, "--5" nothing.
  bool digitFirst = !rest.empty() && rest[0] >= '0' && rest[0] <= '9';
  bool pointFirst = rest.size() > 1 && rest[0] == '.' && rest[1] >= '0' && rest[1] <= '9';
  if (!digitFirst && !pointFirst) return std::nullopt;
  double value = 0;
  auto [ptr, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), value, std::chars_format::general);
  (void)ptr;
  // A number that overflows or underflows is no usable reading.
  if (ec != std::errc{} || !std::isfinite(value)) return std::nullopt;
  return negative ? -value : value;
}

double leadingNumber(std::string_view text) {
  return readLeadingNumber(text).value_or(0.0);
}

}  // namespace qm::component::clienttest
