// Version parsing (see version_parse.h). Works on at most 999 characters of a user agent; runs once per
// cache miss, not in the matching loop.
#include "component/core/version_parse.h"

#include <cmath>

#include "component/core/wildcard_match.h"

namespace qm::component::core {

namespace {

constexpr bool isDigit(char c) {
  return c >= '0' && c <= '9';
}
constexpr bool isLowerLetter(char c) {
  return c >= 'a' && c <= 'z';
}

// `out` holds at least text.size() characters.
void lowerAsciiInto(std::string_view text, char* out) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    out[i] = static_cast<unsigned char>(c - 'A') < 26 ? static_cast<char>(c + ('a' - 'A')) : c;
  }
}

// The leading decimal digits of `text` as a number (0 when there are none).
long long leadingNumber(std::string_view text) {
  long long value = 0;
  for (char c : text) {
    if (!isDigit(c)) break;
    value = value * 10 + (c - '0');
  }
  return value;
}

// The position after the version number whose anchor is `anchor`: digits, dots, and lower-case letters
// right after a digit.
std::size_t stepPastNumber(std::string_view text, std::size_t anchor) {
  std::size_t i = anchor + 1;
  while (i < text.size() && (isDigit(text[i]) || text[i] == '.' || (isLowerLetter(text[i]) && isDigit(text[i - 1])))) {
    ++i;
  }
  return i;
}

std::size_t countVersionNumbers(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t k = FindVersionNumber(text, 0); k != 0; k = FindVersionNumber(text, stepPastNumber(text, k))) {
    ++count;
  }
  return count;
}

std::size_t nthVersionNumber(std::string_view text, long long n) {
  std::size_t k = FindVersionNumber(text, 0);
  for (long long i = 2; i <= n && k != 0; ++i) k = FindVersionNumber(text, stepPastNumber(text, k));
  return k;
}

bool twoCharactersMatch(char c1, char c2, const char* pattern) {
  const char pair[3] = {c1, c2, 0};
  return WildcardMatch(pair, pattern, 0, 1) == 1;
}

}  // namespace

std::size_t FindVersionNumber(std::string_view text, std::size_t start) {
  std::size_t from = start;
  for (;;) {
    const std::size_t dot = text.find('.', from);
    if (dot == std::string_view::npos) return 0;
    if (dot >= 1 && isDigit(text[dot - 1])) return dot - 1;
    if (dot + 1 >= text.size()) return 0;
    from = dot + 1;
  }
}

void ParseVersion(std::string_view text, std::int32_t versionPos, std::int32_t versionOffset, std::string_view marker,
                  std::int32_t& majorVer, double& minorVer, double& version, char& minorVerLet,
                  std::string& fullVersion) {
  // The texts end at a terminator and at their limits, as the fixed buffers of the request path do.
  text = text.substr(0, text.find('\0')).substr(0, kVersionTextLimit);
  marker = marker.substr(0, marker.find('\0')).substr(0, kVersionMarkerLimit);

  // The text the number is read from: the whole text, or from the marker on (lower-cased), or the part
  // before the marker. Lower-cased into buffers of the texts' limits: this runs on every cache miss.
  std::string_view p = text;
  char lowered[kVersionTextLimit];
  if (!marker.empty()) {
    char loweredMarker[kVersionMarkerLimit];
    lowerAsciiInto(marker, loweredMarker);
    lowerAsciiInto(text, lowered);
    const std::string_view lowerText(lowered, text.size());
    const std::size_t at = lowerText.find(std::string_view(loweredMarker, marker.size()));
    if (at != std::string_view::npos) p = versionOffset < 0 ? text.substr(0, at) : lowerText.substr(at);
  }

  long long ordinal = versionPos;
  if (versionOffset > 0) {
    ordinal = versionOffset;
  } else if (versionOffset < 0) {
    ordinal = static_cast<long long>(countVersionNumbers(p)) + versionOffset + 1;
    if (ordinal < 0) ordinal = 0;
  }
  const std::size_t anchor = nthVersionNumber(p, ordinal);

  std::string dottedMinor;
  std::string suffix;
  if (anchor == 0) {
    majorVer = 0;
  } else {
    std::size_t stop = anchor;
    while (stop >= 1 && (isDigit(p[stop]) || p[stop] == '.')) --stop;
    const std::string_view majorText = p.substr(stop + 1, anchor - stop).substr(0, kVersionNumberDigits);
    majorVer = static_cast<std::int32_t>(leadingNumber(majorText));

    std::size_t j = anchor + 1;
    while (j < p.size() && (isDigit(p[j]) || p[j] == '.')) ++j;
    dottedMinor = std::string(p.substr(anchor + 1, j - anchor - 1));
    std::string_view minorText = std::string_view(dottedMinor).substr(1);
    if (minorText.empty()) {
      minorVer = 0;
      version = 0;
      ++j;
    }

    const std::size_t remaining = j < p.size() ? p.size() - j : 0;
    if (remaining == 1) {
      if (isLowerLetter(p[j])) minorVerLet = p[j];
    } else if (remaining >= 2) {
      const char c1 = p[j];
      const char c2 = p[j + 1];
      if (twoCharactersMatch(c1, c2, "[a-z] ") || twoCharactersMatch(c1, c2, "[a-z][);]")) {
        minorVerLet = c1;
      } else if (twoCharactersMatch(c1, c2, "[a-z]*") && c2 == '-') {
        minorVerLet = c1;
      } else if (twoCharactersMatch(c1, c2, "[a-z][0-9]")) {
        std::size_t end = j + 2;
        while (end < p.size() && isDigit(p[end])) ++end;
        suffix = std::string(p.substr(j, end - j));
      }
    }

    const std::size_t firstDot = minorText.find('.', 1);
    if (firstDot != std::string_view::npos) minorText = minorText.substr(0, firstDot);
    minorText = minorText.substr(0, kVersionNumberDigits);
    minorVer = static_cast<double>(leadingNumber(minorText)) / std::pow(10.0, static_cast<double>(minorText.size()));
  }

  version = majorVer + minorVer;

  fullVersion = std::to_string(majorVer);
  if (!dottedMinor.empty()) {
    fullVersion += dottedMinor == "." ? std::string(".0") : dottedMinor;
    if (minorVerLet != 0) fullVersion += minorVerLet;
  }
  fullVersion += suffix;
}

}  // namespace qm::component::core
