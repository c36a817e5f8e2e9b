// The component's text and version helpers (see text_helpers.h).
#include "component/core/text_helpers.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "platform/base/html_text.h"

namespace qm::component::core {

namespace {

constexpr bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

void lowerAsciiInPlace(std::string& text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
  }
}

std::string_view trimBlanks(std::string_view text) {
  const std::size_t first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// Components at every "." and ","; runs of separators give no empty components.
std::vector<std::string_view> versionComponents(std::string_view text) {
  std::vector<std::string_view> parts;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && (text[i] == '.' || text[i] == ',')) ++i;
    if (i == text.size()) break;
    const std::size_t start = i;
    while (i < text.size() && text[i] != '.' && text[i] != ',') ++i;
    parts.push_back(trimBlanks(text.substr(start, i - start)));
  }
  return parts;
}

// Compares the leading digit runs as whole numbers of any length.
int compareLeadingNumbers(std::string_view a, std::string_view b) {
  auto digits = [](std::string_view s) {
    std::size_t end = 0;
    while (end < s.size() && isDigit(s[end])) ++end;
    std::string_view run = s.substr(0, end);
    const std::size_t nonZero = run.find_first_not_of('0');
    return nonZero == std::string_view::npos ? std::string_view{} : run.substr(nonZero);
  };
  const std::string_view da = digits(a);
  const std::string_view db = digits(b);
  if (da.size() != db.size()) return da.size() < db.size() ? -1 : 1;
  const int c = da.compare(db);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

std::string_view suffixOf(std::string_view component) {
  std::size_t i = 0;
  while (i < component.size() && isDigit(component[i])) ++i;
  return component.substr(i);
}

int compareComponents(std::string_view a, std::string_view b) {
  if (const int byNumber = compareLeadingNumbers(a, b); byNumber != 0) return byNumber;
  const std::string_view sa = suffixOf(a);
  const std::string_view sb = suffixOf(b);
  if (sa.empty() != sb.empty()) return sa.empty() ? -1 : 1;
  // Byte strings compared as unsigned values, a proper prefix lower: what string_view::compare does.
  const int c = sa.compare(sb);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

// The standard text-to-long rule of a 32-bit long: leading blanks and a sign, then digits in `base`.
long textToLong32(const std::string& text, int base) {
  const long long value = std::strtoll(text.c_str(), nullptr, base);
  if (value > INT_MAX) return INT_MAX;
  if (value < INT_MIN) return INT_MIN;
  return static_cast<long>(value);
}

}  // namespace

void TrimSpaces(std::string& text) {
  text = std::string(trimBlanks(text));
}

void ReplaceAll(std::string& text, std::string_view find, std::string_view replacement) {
  if (find.empty()) return;
  std::size_t at = text.find(find);
  while (at != std::string::npos) {
    text.replace(at, find.size(), replacement);
    at = text.find(find, at + replacement.size());
  }
}

void ReplaceFirst(std::string& text, std::string_view find, std::string_view replacement) {
  if (find.empty()) return;
  const std::size_t at = text.find(find);
  if (at != std::string::npos) text.replace(at, find.size(), replacement);
}

void XmlEscapeAttribute(std::string& text) {
  text = qm::text::htmlEscaped(text, {qm::text::HtmlEscaping::Apostrophe::Named, false});
}

std::string JsStringText(std::string_view original) {
  static constexpr char kHex[] = "0123456789abcdef";
  // Line breaks go first, so that the characters around one are read together ("<\n/" is "</").
  std::string kept;
  kept.reserve(original.size());
  for (char ch : original)
    if (ch != '\n' && ch != '\r') kept += ch;
  const std::string_view text = kept;
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    const std::string_view rest = text.substr(i);
    if (c == '\\' || c == '\'' || c == '"') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (rest.starts_with("</")) {
      out += "<\\/";
      ++i;
    } else if (c == '<') {
      out += "\\x3c";
    } else if (rest.starts_with("\xE2\x80\xA8") || rest.starts_with("\xE2\x80\xA9")) {
      // Line ends to older script engines.
      out += rest[2] == '\xA8' ? "\\u2028" : "\\u2029";
      i += 2;
    } else if (c < 0x20 || c == 0x7f) {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

void EscapeMarkupInUrl(std::string& text) {
  ReplaceAll(text, "<", "%3c");
  ReplaceAll(text, ">", "%3e");
  ReplaceAll(text, "'", "%27");
  ReplaceAll(text, "\"", "%22");
}

std::string UrlDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+') {
      out += ' ';
    } else if (c == '%') {
      if (i + 2 < text.size()) {
        const long value = textToLong32(std::string(text.substr(i + 1, 2)), 16);
        if (value != 0) out += static_cast<char>(value);
        i += 2;
      }
    } else {
      out += c;
    }
  }
  return out;
}

int CompareVersionStrings(std::string first, std::string second) {
  lowerAsciiInPlace(first);
  lowerAsciiInPlace(second);
  if (first == second) return 0;
  ReplaceFirst(first, " r", ".");
  ReplaceFirst(second, " r", ".");
  const std::vector<std::string_view> a = versionComponents(first);
  const std::vector<std::string_view> b = versionComponents(second);
  const std::size_t common = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < common; ++i) {
    if (const int c = compareComponents(a[i], b[i]); c != 0) return c;
  }
  if (a.size() == b.size()) return 0;
  const std::vector<std::string_view>& longer = a.size() > b.size() ? a : b;
  for (std::size_t i = common; i < longer.size(); ++i) {
    if (longer[i].find_first_not_of('0') != std::string_view::npos) return a.size() > b.size() ? 1 : -1;
  }
  return 0;
}

bool VersionAfterMarker(std::string_view text, std::string_view marker, std::string& version) {
  version.clear();
  const std::size_t at = text.find(marker);
  if (at == std::string_view::npos) return false;
  constexpr std::size_t kLimit = 29;
  for (std::size_t i = at + marker.size(); i < text.size() && version.size() < kLimit; ++i) {
    const char c = text[i];
    if (c == '_') {
      version += '.';
    } else if (isDigit(c) || c == '.' || c == '+') {
      version += c;
    } else {
      break;
    }
  }
  return !version.empty();
}

std::string MacOsCodeName(std::string version) {
  struct Release {
    int minor;
    std::string_view name;
  };
  static constexpr Release kReleases[] = {
      {7, "Lion"},    {6, "Snow Leopard"}, {5, "Leopard"}, {4, "Tiger"},
      {3, "Panther"}, {2, "Jaguar"},       {1, "Puma"},    {0, "Cheetah"},
  };
  // The version's major and minor numbers, compared exactly: "10.10" is not "10.1".
  auto readNumber = [&version](std::size_t& at, int& number) {
    const std::size_t start = at;
    number = 0;
    while (at < version.size() && at - start < 6 && version[at] >= '0' && version[at] <= '9')
      number = number * 10 + (version[at++] - '0');
    return at > start && (at == version.size() || version[at] < '0' || version[at] > '9');
  };
  std::size_t at = 0;
  int major = 0;
  int minor = 0;
  if (!readNumber(at, major) || at >= version.size() || version[at] != '.') return {};
  ++at;
  if (!readNumber(at, minor) || major != 10) return {};
  for (const Release& release : kReleases) {
    if (minor == release.minor) return std::string(release.name);
  }
  return {};
}

void FormatVersionDigits(std::string numberText, std::string& digits) {
  digits.clear();
  if (numberText.empty()) return;
  const long value = textToLong32(numberText, 10);
  if (value < 1) return;
  char hex[24];
  std::snprintf(hex, sizeof hex, "%lx", static_cast<unsigned long>(value));
  if (std::string_view(hex).size() < 3) return;
  digits = {hex[0], '.', hex[1], '.', hex[2]};
}

std::string FormatConnectionSpeed(std::int32_t bitsPerSecond, std::int32_t latencyMs) {
  char speed[64];
  if (bitsPerSecond >= 1000000) {
    std::snprintf(speed, sizeof speed, "%.02f Mbps", bitsPerSecond / 1000000.0);
  } else if (bitsPerSecond >= 1000) {
    std::snprintf(speed, sizeof speed, "%.02f Kbps", bitsPerSecond / 1000.0);
  } else {
    std::snprintf(speed, sizeof speed, "%d bps)", bitsPerSecond);
  }
  if (latencyMs <= 0) return speed;
  char withLatency[96];
  std::snprintf(withLatency, sizeof withLatency, "%s, latency %d ms", speed, latencyMs);
  return withLatency;
}

std::string getNextJSFunc(JsFunctionQueue& queue) {
  for (std::string& slot : queue) {
    if (!slot.empty()) {
      std::string call = std::move(slot);
      slot.clear();
      return call;
    }
  }
  return std::string(kEmptyJsQueueCall);
}

}  // namespace qm::component::core
