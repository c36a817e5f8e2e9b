// Text codecs of the page objects (see url_codec.h).
#include "platform/pages/url_codec.h"

#include "platform/base/html_text.h"

#include <algorithm>
#include <cstdio>

#include "platform/base/utf8.h"

namespace qm::pages {
namespace {

// Answers 0 to 15 for a hex digit in either case and -1 for anything else; hexRun relies on the
// negative value to reject a run.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Needs exactly `count` digits, so a run cut short by the end of the text fails. `value` counts
// only when the answer is true: a bad digit leaves in it whatever was read before.
bool hexRun(std::string_view text, std::size_t at, std::size_t count, unsigned& value) {
  if (at + count > text.size()) return false;
  value = 0;
  for (std::size_t i = 0; i < count; ++i) {
    int digit = hexValue(text[at + i]);
    if (digit < 0) return false;
    value = value * 16 + static_cast<unsigned>(digit);
  }
  return true;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

constexpr char kHex[] = "0123456789ABCDEF";

// The byte comes in unsigned so that the shift gives 0 to 15 above 0x7F too: 0xE9 is written as
// "%E9".
void appendEscaped(std::string& out, unsigned char c) {
  out += '%';
  out += kHex[c >> 4];
  out += kHex[c & 0xF];
}

}  // namespace

std::string urlDecode(std::string_view text, bool plusIsSpace) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '+' && plusIsSpace) {
      out += ' ';
      continue;
    }
    if (c != '%') {
      out += c;
      continue;
    }
    unsigned unit = 0;
    // A "%u" without four hex digits falls through to the two-digit test, which "u" fails as well,
    // so the "%" is copied alone.
    if (i + 1 < text.size() && (text[i + 1] == 'u' || text[i + 1] == 'U') && hexRun(text, i + 2, 4, unit)) {
      i += 5;
      // A high surrogate joins the low one that follows as "%uXXXX"; a lone half is U+FFFD.
      if (unit >= 0xD800 && unit <= 0xDBFF) {
        unsigned low = 0;
        // Here i stands on the last digit of the high half. "%uD83D%uDE00" gives 0x10000 + (0x3D
        // << 10) + 0x200 = 0x1F600. If no low half follows, that text is not consumed and is
        // decoded in its own turn.
        if (i + 2 < text.size() && text[i + 1] == '%' && (text[i + 2] == 'u' || text[i + 2] == 'U') &&
            hexRun(text, i + 3, 4, low) && low >= 0xDC00 && low <= 0xDFFF) {
          i += 6;
          qm::text::appendUtf8(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
        } else {
          qm::text::appendUtf8(out, 0xFFFD);
        }
      } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
        qm::text::appendUtf8(out, 0xFFFD);
      } else {
        qm::text::appendUtf8(out, unit);
      }
      continue;
    }
    if (hexRun(text, i + 1, 2, unit)) {
      // The byte goes out as it is, so a character of several bytes comes together from its
      // escapes: "%C3%A9" yields the two UTF-8 bytes of one letter.
      out += static_cast<char>(unit);
      i += 2;
      continue;
    }
    out += c;
  }
  return out;
}

// Splits first and decodes afterwards, so an escaped "%26" or "%3D" stays part of its name or
// value. Only the first "=" of a piece separates: "a=b=c" has the value "b=c".
std::vector<NameValue> parseUrlEncoded(std::string_view text, bool (*stop)()) {
  std::vector<NameValue> pairs;
  pairs.reserve(static_cast<std::size_t>(std::count(text.begin(), text.end(), '&')) + 1);
  std::size_t start = 0;
  while (start <= text.size()) {
    // True at 4095 pairs, 8191 and so on, which keeps the callback off the path of short inputs.
    if (stop && (pairs.size() & 0xFFF) == 0xFFF && stop()) break;
    std::size_t end = text.find('&', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view piece = text.substr(start, end - start);
    if (!piece.empty()) {
      std::size_t eq = piece.find('=');
      if (eq == std::string_view::npos)
        pairs.push_back({urlDecode(piece), {}});
      else
        pairs.push_back({urlDecode(piece.substr(0, eq)), urlDecode(piece.substr(eq + 1))});
    }
    // Steps past the separator; after the last piece this is text.size() + 1, which ends the loop.
    start = end + 1;
  }
  return pairs;
}

// Nothing is decoded here. The piece is trimmed as a whole and the name once more, so "a = b"
// gives the name "a" and the value " b", with its leading space kept.
std::vector<NameValue> parseCookieHeader(std::string_view header) {
  std::vector<NameValue> cookies;
  std::size_t start = 0;
  while (start <= header.size()) {
    std::size_t end = header.find(';', start);
    if (end == std::string_view::npos) end = header.size();
    std::string_view piece = trim(header.substr(start, end - start));
    if (!piece.empty()) {
      std::size_t eq = piece.find('=');
      if (eq == std::string_view::npos)
        cookies.push_back({std::string(piece), {}});
      else
        cookies.push_back({std::string(trim(piece.substr(0, eq))), std::string(piece.substr(eq + 1))});
    }
    start = end + 1;
  }
  return cookies;
}

// The "=" test comes first because parseUrlEncoded would turn a plain value such as "abc" into a
// pair with an empty value.
std::vector<NameValue> parseCookieSubkeys(std::string_view value) {
  if (value.find('=') == std::string_view::npos) return {};
  return parseUrlEncoded(value);
}

std::string urlEncode(std::string_view text) {
  std::string out;
  out.reserve(text.size() * 3);
  for (char ch : text) {
    auto c = static_cast<unsigned char>(ch);
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
      out += ch;
    else if (c == ' ')
      out += '+';
    else
      appendEscaped(out, c);
  }
  return out;
}

std::string htmlEncode(std::string_view text) {
  // Server.HTMLEncode: the apostrophe stays, characters beyond ASCII become numeric references.
  return qm::text::htmlEscaped(text, {qm::text::HtmlEscaping::Apostrophe::Kept, true});
}

// Escaping "%", "&", "=" and "+" lets parseCookieSubkeys get the same text back; a bare "+" would
// be decoded as a space. "a b+c" becomes "a%20b%2Bc".
std::string cookieEncode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    auto c = static_cast<unsigned char>(ch);
    bool plain = c > 0x20 && c < 0x7F && c != '"' && c != ',' && c != ';' && c != '\\' && c != '%' && c != '&' &&
                 c != '=' && c != '+';
    if (plain)
      out += ch;
    else
      appendEscaped(out, c);
  }
  return out;
}

std::string httpDate(std::time_t when) {
  std::tm tm{};
  // The format ends in a literal "GMT", so the time must be broken down as UTC and not as local
  // time.
  gmtime_r(&when, &tm);
  char buffer[64];
  std::strftime(buffer, sizeof buffer, "%a, %d %b %Y %H:%M:%S GMT", &tm);
  return buffer;
}

}  // namespace qm::pages
