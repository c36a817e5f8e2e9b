// Text pieces the client test page is assembled from: the shared script-function openings and closings,
// escaping of outside text for the context it lands in (a JavaScript string, an HTML attribute, a URL),
// and small number formats. Pure functions; nothing here knows the request.
#pragma once

#include <cstdint>
#include <string>
#include <optional>
#include <string_view>

#include "platform/base/ascii.h"

namespace qm::component::clienttest {

// The four shared function texts: a JavaScript function block named N is kJsOpen + N + body + kJsClose.
inline constexpr std::string_view kJsOpen = "<script language=\"JavaScript\">\n<!--\nfunction ";
inline constexpr std::string_view kJsClose = "\n}\n// -->\n</script>\n\n";
inline constexpr std::string_view kVbOpen = "<script language=\"VBScript\">\n<!--\nFunction ";
inline constexpr std::string_view kVbClose = "End Function\n// -->\n</script>\n\n";

std::string jsBlock(std::string_view nameAndBody);  // kJsOpen + text + kJsClose
std::string vbBlock(std::string_view nameAndBody);  // kVbOpen + text + kVbClose

// "escape(" + expression + ")".
std::string escapeCall(std::string_view expression);

// A URL placed into a quoted HTML attribute or a JavaScript string: < > ' " become %3c %3e %27 %22
// (EscapeMarkupInUrl), then backslashes and control characters are percent-encoded.
std::string urlForMarkup(std::string_view url);

std::string decimal(std::int64_t value);

// The leading decimal integer of a text (blanks and a sign allowed before it), 0 when there is none;
// clamped to the 32-bit range.
std::int32_t leadingInteger(std::string_view text);
// The leading decimal number of a text (blanks, a sign, a fraction and an exponent), 0 when there is none.
double leadingNumber(std::string_view text);
// The same leading numbers as readings: nothing when the text has no leading number ("", "NaN",
// "undefined"), or when it does not fit (an integer beyond the 32-bit range, a number beyond a double's).
std::optional<std::int32_t> readLeadingInteger(std::string_view text);
std::optional<double> readLeadingNumber(std::string_view text);

using qm::text::equalsNoCase;
using qm::text::startsWithNoCase;

}  // namespace qm::component::clienttest
