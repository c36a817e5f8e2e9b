// Numeric text through the platform's Automation conversion in the user's locale.
#include "editor/documents/numeric_text.h"

#include "platform/com/variant/variant.h"
#include "platform/base/utf8.h"

#include <cmath>

namespace qm::editor {

// Reads numbers from text in the user's locale and rounds or range-checks them. Text that does not
// convert, or converts to something not finite, gives no value, and WholeNumberFromText builds on
// that result.
std::optional<double> NumberFromText(std::string_view text) {
  const std::u16string wide = qm::text::utf8ToUtf16(text);
  DOUBLE number = 0;
  if (FAILED(VarR8FromStr(reinterpret_cast<const OLECHAR*>(wide.c_str()), LOCALE_USER_DEFAULT, 0, &number)))
    return std::nullopt;
  if (!std::isfinite(number)) return std::nullopt;
  return number;
}

double RoundHalfEven(double number) {
  const double floor = std::floor(number);
  const double fraction = number - floor;
  if (fraction < 0.5) return floor;
  if (fraction > 0.5) return floor + 1;
  // An exact half goes to the even neighbour: -2.5 has floor -3, which is odd, so the result is
  // -2.
  return std::fmod(floor, 2.0) == 0 ? floor : floor + 1;
}

std::optional<std::int64_t> WholeNumberFromText(std::string_view text, std::int64_t lowest, std::int64_t highest) {
  const std::optional<double> number = NumberFromText(text);
  // Text with a fraction is rejected, not rounded.
  if (!number || std::floor(*number) != *number) return std::nullopt;
  if (*number < static_cast<double>(lowest) || *number > static_cast<double>(highest)) return std::nullopt;
  return static_cast<std::int64_t>(*number);
}

}  // namespace qm::editor
