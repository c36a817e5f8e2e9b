// Numeric text as the editor reads it wherever it asks whether a text is a number (option fields, the
// cache advice, values written as REG_DWORD): Automation's text-to-number rules (blanks, sign, the
// locale's grouping and decimal separator, exponent, "&H" and "&O"), and rounding halves to even.
// Not for numbers in files, which take one form whatever the locale.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace qm::editor {

// The number a text holds, or nothing when it holds none (an empty text included).
std::optional<double> NumberFromText(std::string_view text);
// The nearest whole number, a half going to the even one (2.5 -> 2, 3.5 -> 4, -2.5 -> -2).
double RoundHalfEven(double number);
// The whole number a text holds (no fraction) within [lowest, highest]; nothing otherwise.
std::optional<std::int64_t> WholeNumberFromText(std::string_view text, std::int64_t lowest, std::int64_t highest);

}  // namespace qm::editor
