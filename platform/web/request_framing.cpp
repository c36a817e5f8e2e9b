// Checks of a request head's framing and Host field.
#include "platform/web/request_framing.h"

#include <string>

#include "platform/base/ascii.h"

namespace qm::http {

namespace {

using qm::text::equalsNoCase;

bool isTokenChar(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// A Host value: host [ ":" port ], no whitespace, no user part, no path.
bool validHost(std::string_view host) {
  if (host.empty()) return true;  // an empty Host is allowed when the target has no authority
  for (char c : host) {
    if (c <= ' ' || c == 0x7f || c == '/' || c == '\\' || c == '?' || c == '#' || c == '@') return false;
  }
  return true;
}

}  // namespace

int framingStatus(std::string_view version, std::span<const HeadField> fields) {
  int hosts = 0;
  bool hostValid = true;
  int lengths = 0;
  std::string_view firstLength;
  bool lengthsDiffer = false;
  int transferEncodings = 0;
  std::string codings;
  for (const HeadField& f : fields) {
    if (f.name.empty()) return 400;
    for (char c : f.name) {
      if (!isTokenChar(c)) return 400;  // whitespace before the colon, among others
    }
    for (char c : f.value) {
      if (c == '\r' || c == '\n' || c == '\0') return 400;
    }
    if (equalsNoCase(f.name, "Host")) {
      ++hosts;
      hostValid = hostValid && validHost(trimmed(f.value));
    } else if (equalsNoCase(f.name, "Content-Length")) {
      std::string_view v = trimmed(f.value);
      if (lengths++ == 0)
        firstLength = v;
      else if (v != firstLength)
        lengthsDiffer = true;
    } else if (equalsNoCase(f.name, "Transfer-Encoding")) {
      ++transferEncodings;
      if (!codings.empty()) codings += ',';
      codings += f.value;
    }
  }
  const bool http11 = version == "HTTP/1.1";
  if ((http11 && hosts != 1) || hosts > 1 || !hostValid) return 400;
  if (lengthsDiffer) return 400;
  if (transferEncodings > 0) {
    // Framing that two readers may take differently is refused outright.
    if (lengths > 0 || !http11) return 400;
    int chunked = 0;
    bool unknown = false;
    bool chunkedLast = false;
    std::string_view rest(codings);
    while (!rest.empty()) {
      std::size_t comma = rest.find(',');
      std::string_view coding = trimmed(rest.substr(0, comma));
      rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
      if (coding.empty()) continue;
      chunkedLast = equalsNoCase(coding, "chunked");
      chunked += chunkedLast ? 1 : 0;
      unknown = unknown || !chunkedLast;
    }
    if (!chunkedLast || chunked > 1) return 400;
    if (unknown) return 501;
  }
  return 0;
}

int targetStatus(std::string_view rawTarget) {
  for (char c : rawTarget) {
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\0') return 400;
  }
  return 0;
}

int methodStatus(std::string_view method) {
  // The methods of HTTP's semantics, and PATCH; whether a target allows one is the dispatcher's
  // answer (405).
  static constexpr std::string_view kKnown[] = {"GET",     "HEAD",    "POST",  "PUT",  "DELETE",
                                                "CONNECT", "OPTIONS", "TRACE", "PATCH"};
  for (std::string_view known : kKnown) {
    if (method == known) return 0;
  }
  return 501;
}

}  // namespace qm::http
