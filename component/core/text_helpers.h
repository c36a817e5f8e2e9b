// Small stateless helpers on narrow strings that the whole component shares: in-place edits (trim,
// replace, escape), URL decoding, the component's version comparison, picking a version after a marker,
// Mac OS X release names, dotted version digits, connection-speed display and the client test queue.
// None keeps state between calls or takes a lock.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace qm::component::core {

// In-place edits.
void TrimSpaces(std::string& text);  // blanks (" ") only; tabs and line ends stay
void ReplaceAll(std::string& text, std::string_view find, std::string_view replacement);
void ReplaceFirst(std::string& text, std::string_view find, std::string_view replacement);
void XmlEscapeAttribute(std::string& text);  // & < > ' " as entities, "&" first
void EscapeMarkupInUrl(std::string& text);   // < > ' " as %3c %3e %27 %22
// Text placed between the quotes of a JavaScript string literal (either quote) inside a script element:
// a backslash, "'" and a double quote get a backslash; line feeds and carriage returns are removed;
// "</" becomes "<\/" and any other "<" becomes \x3c (so "<!--" cannot open a comment): the text can
// neither end the string nor the element; U+2028 and U+2029 become \u2028 and \u2029 and other control
// characters \xNN. Apart from its line breaks, the script sees the text unchanged. The one escaper of
// the client test page, the speed tests and the page-load-time script.
std::string JsStringText(std::string_view text);

// "+" is a blank, "%xx" a byte (a zero byte is dropped); a "%" without two characters after it is dropped.
std::string UrlDecode(std::string_view text);

// -1, 0 or 1 as the first version text is lower than, equal to or higher than the second. Components
// split at "." and ","; " r" reads as "."; a number with a suffix is above the bare number; trailing
// zero components do not count ("1.0" equals "1.0.0").
int CompareVersionStrings(std::string first, std::string second);

// The run of digits, ".", "+" and "_" (stored as ".") right after the first occurrence of `marker`, at
// most 29 characters. True when at least one character was taken; `version` is empty otherwise.
bool VersionAfterMarker(std::string_view text, std::string_view marker, std::string& version);

// "Snow Leopard" for "10.6..." and so on, by the version's major and minor numbers (compared as numbers,
// so "10.10" is not "10.1"); empty for a version the table does not name.
std::string MacOsCodeName(std::string version);

// A decimal number text written as its first three hexadecimal digits with dots ("1824" gives "7.2.0");
// empty for numbers below 1 or with fewer than three hexadecimal digits.
void FormatVersionDigits(std::string numberText, std::string& digits);

// "1.50 Mbps, latency 80 ms" and the like.
std::string FormatConnectionSpeed(std::int32_t bitsPerSecond, std::int32_t latencyMs);

// The client test page's queue of test calls: 10 slots, an empty text is a free slot.
inline constexpr std::size_t kJsQueueSlots = 10;
using JsFunctionQueue = std::array<std::string, kJsQueueSlots>;
inline constexpr std::string_view kEmptyJsQueueCall =
    "alert('Internal Vantora error in getNextJSFunc. Press OK to continue.'); vantoTest();";

// Takes the first non-empty slot's call and empties the slot; with every slot empty, kEmptyJsQueueCall.
std::string getNextJSFunc(JsFunctionQueue& queue);

}  // namespace qm::component::core
