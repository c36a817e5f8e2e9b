// The component's one pattern matcher: browser templates' match strings against the user agent, filter
// conditions against request values, and the short character tests of version parsing. It is not a glob
// or regular-expression engine: the pattern language and its limited backtracking are the data file's
// own, and a match string means exactly what this matcher answers for it.
//
// Pattern elements: "*" any run (limited backtracking: after a failure the text steps back one character
// and retries the last star used), "?" any one character, "#" one digit, "[...]" / "[!...]" a character
// class with "x-y" ranges and "(#)", "(*)", "(?)", "([)" as literals, any other character itself.
// Characters compare as signed 8-bit values on every processor.
#pragma once

#include <cstdint>

namespace qm::component::core {

// Answers 1 when the whole `text` matches `pattern`, else 0. A null text or pattern answers 0.
// `exactCase` 0 also accepts characters equal after folding A-Z to a-z; `emptyFails` exactly 1 makes an
// empty text never match. Allocates nothing.
int WildcardMatch(const char* text, const char* pattern, std::int32_t exactCase, std::int32_t emptyFails);

namespace wildcard_detail {
// Steps over the character class that starts right after an opening bracket at `classStart`. Returns the
// position after its closing bracket, or nullptr when the class is malformed (no closing bracket, or a
// "(" that opens no valid literal), which makes the class fail for every character. The stepping does not
// depend on the character tested; when `ch` is given, `*hit` receives whether the class accepts it.
const signed char* stepClass(const signed char* classStart, signed char ch, bool exactCase, bool* hit);
}  // namespace wildcard_detail

}  // namespace qm::component::core
