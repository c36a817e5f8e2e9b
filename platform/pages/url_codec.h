// Text codecs of the page objects: URL decoding of query strings, form bodies and cookies, the
// encodings Server offers (URLEncode, HTMLEncode), Set-Cookie values and HTTP dates. Pure functions
// on UTF-8 bytes; the page objects turn their results into BSTRs (where invalid UTF-8 becomes U+FFFD).
#pragma once

#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/ascii.h"

namespace qm::pages {

struct NameValue {
  std::string name;
  std::string value;
};

// "%XX" and "%uXXXX" (as JavaScript's escape writes it) decode to bytes / UTF-8; with plusIsSpace
// "+" is a space. A "%" not followed by a valid escape stays as it is.
std::string urlDecode(std::string_view text, bool plusIsSpace = true);

// "a=1&b=2&a=3" into decoded pairs in order; empty pieces are skipped, a piece without "=" has an
// empty value. `stop`, when given, is asked every few thousand pairs: once it answers true the
// pairs read so far are answered.
std::vector<NameValue> parseUrlEncoded(std::string_view text, bool (*stop)() = nullptr);

// The Cookie request header into (name, value) pairs, values exactly as sent (names trimmed).
std::vector<NameValue> parseCookieHeader(std::string_view header);

// A cookie value "k1=v1&k2=v2" into sub-keys with names and values decoded once; a value without
// "=" has no sub-keys.
std::vector<NameValue> parseCookieSubkeys(std::string_view value);

// Server.URLEncode: letters and digits stay, a space becomes "+", every other byte "%XX".
std::string urlEncode(std::string_view text);
// Server.HTMLEncode: & < > " become entities, and every character at or above 0x80 "&#N;" with N
// its code point in decimal (a byte that is not UTF-8 as U+FFFD).
std::string htmlEncode(std::string_view text);
// A cookie value or sub-key part for Set-Cookie: bytes outside the cookie-octet set (and "%", "&",
// "=") become "%XX".
std::string cookieEncode(std::string_view text);

// "Wed, 21 Oct 2015 07:28:00 GMT".
std::string httpDate(std::time_t when);

using qm::text::equalsNoCase;

}  // namespace qm::pages
