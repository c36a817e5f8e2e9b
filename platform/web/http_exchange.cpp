// The request view, the buffered answer and the server-variable table that page engines and
// extension libraries both answer from.
#include "platform/web/http_exchange.h"

#include <algorithm>
#include <array>
#include <utility>

#include "platform/web/text_util.h"
#include "platform/base/ascii.h"

namespace qm::http {

// Looks up request headers, builds up a response and answers server-variable queries. Header
// lookups on both request and response ignore case and return the first match as a pointer into
// the header vector, so changing that vector can invalidate the result. Response bytes collect in
// a buffer that flush() hands to an installed sender; without one they stay there for the host.
// Variable queries try a fixed table first, then the request's own headers, and compute each value
// from the request at the moment of asking.
const std::string* HttpRequest::header(std::string_view name) const {
  for (const Header& h : headers)
    if (equalsNoCase(h.name, name)) return &h.value;
  return nullptr;
}

// The view points into the request's header storage, so it must not outlive the request. A missing
// header and one with an empty value look the same here; call header() to tell them apart.
std::string_view HttpRequest::cookieHeader() const {
  const std::string* value = header("Cookie");
  return value ? std::string_view(*value) : std::string_view();
}

std::string_view HttpRequest::contentType() const {
  const std::string* value = header("Content-Type");
  return value ? std::string_view(*value) : std::string_view();
}

namespace {

struct Reason {
  int code;
  std::string_view text;
};

constexpr std::array kReasons{
    Reason{100, "Continue"},
    Reason{200, "OK"},
    Reason{201, "Created"},
    Reason{202, "Accepted"},
    Reason{204, "No Content"},
    Reason{206, "Partial Content"},
    Reason{301, "Moved Permanently"},
    Reason{302, "Found"},
    Reason{303, "See Other"},
    Reason{304, "Not Modified"},
    Reason{307, "Temporary Redirect"},
    Reason{308, "Permanent Redirect"},
    Reason{400, "Bad Request"},
    Reason{401, "Unauthorized"},
    Reason{403, "Forbidden"},
    Reason{404, "Not Found"},
    Reason{405, "Method Not Allowed"},
    Reason{408, "Request Timeout"},
    Reason{411, "Length Required"},
    Reason{413, "Content Too Large"},
    Reason{414, "URI Too Long"},
    Reason{415, "Unsupported Media Type"},
    Reason{500, "Internal Server Error"},
    Reason{501, "Not Implemented"},
    Reason{502, "Bad Gateway"},
    Reason{503, "Service Unavailable"},
};

}  // namespace

// Scans the table in order, so 404 gives "Not Found", while a code not listed, such as 418, gives
// "Unknown" rather than an empty phrase.
std::string_view HttpResponse::standardReason(int code) {
  for (const Reason& r : kReasons)
    if (r.code == code) return r.text;
  return "Unknown";
}

void HttpResponse::setStatus(int code, std::string_view text) {
  status = code;
  statusText = text.empty() ? std::string(standardReason(code)) : std::string(text);
}

// Removes every header of that name before appending, so duplicates collapse into one and the new
// one moves to the end. Because removal comes first, neither argument may be a view into this
// response's headers.
void HttpResponse::setHeader(std::string_view name, std::string_view value) {
  removeHeader(name);
  headers.push_back({std::string(name), std::string(value)});
}

void HttpResponse::addHeader(std::string_view name, std::string_view value) {
  headers.push_back({std::string(name), std::string(value)});
}

const std::string* HttpResponse::header(std::string_view name) const {
  for (const Header& h : headers)
    if (equalsNoCase(h.name, name)) return &h.value;
  return nullptr;
}

void HttpResponse::removeHeader(std::string_view name) {
  std::erase_if(headers, [&](const Header& h) { return equalsNoCase(h.name, name); });
}

void HttpResponse::write(std::string_view bytes) {
  if (!ended_) body_.append(bytes);
}

// Without a sender the body stays buffered and the result is true. With one, the sender is called
// even when the body is empty, which lets the status and headers go out before any content.
bool HttpResponse::flush() {
  flushed_ = true;
  if (!sender_) return true;
  // Set before the send and kept even if it fails, since part of the answer may already have left.
  streamed_ = true;
  bool sent = sender_(*this, body_);
  // Must follow the send, because the sender is given a view of this buffer. The bytes are dropped
  // whether or not the send succeeded, so a later flush never repeats them.
  body_.clear();
  return sent;
}

namespace {

// Turns "User-Agent" into "HTTP_USER_AGENT". serverVariable() applies the same character mapping
// in its own comparison, so the two must change together.
std::string toCgiName(std::string_view headerName) {
  std::string out = "HTTP_";
  for (char c : headerName) out += c == '-' ? '_' : qm::text::asciiUpper(c);
  return out;
}

// One "NAME:value" line per header in arrival order, with no space after the colon; repeated
// headers keep separate lines.
std::string allHttp(const HttpRequest& r) {
  std::string out;
  for (const Header& h : r.headers) out += toCgiName(h.name) + ":" + h.value + "\n";
  return out;
}

std::string allRaw(const HttpRequest& r) {
  std::string out;
  for (const Header& h : r.headers) out += h.name + ": " + h.value + "\r\n";
  return out;
}

// Uses the path before decoding, so "/a%20b" with query "x=1" gives "/a%20b?x=1". The "?" appears
// only when the query is non-empty.
std::string fullUrl(const HttpRequest& r) {
  return r.rawQuery.empty() ? r.rawPath : r.rawPath + "?" + r.rawQuery;
}

std::string headerOrEmpty(const HttpRequest& r, std::string_view name) {
  const std::string* v = r.header(name);
  return v ? *v : std::string();
}

using VariableFn = std::string (*)(const HttpRequest&);

// The value is a plain function pointer, so table entries can be named functions or lambdas
// without captures; everything they need must come from the request.
struct Variable {
  std::string_view name;
  VariableFn value;
};

// Variables that exist for every request, whatever the client sent.
const std::array kVariables{
    Variable{"REMOTE_ADDR", [](const HttpRequest& r) { return r.remoteAddress; }},
    Variable{"REMOTE_HOST", [](const HttpRequest& r) { return r.remoteAddress; }},
    Variable{"REMOTE_PORT", [](const HttpRequest& r) { return std::to_string(r.remotePort); }},
    Variable{"LOCAL_ADDR", [](const HttpRequest& r) { return r.localAddress; }},
    Variable{"SERVER_NAME", [](const HttpRequest& r) { return r.serverName; }},
    Variable{"SERVER_PORT", [](const HttpRequest& r) { return std::to_string(r.localPort); }},
    Variable{"SERVER_PORT_SECURE", [](const HttpRequest& r) { return std::string(r.https ? "1" : "0"); }},
    Variable{"SERVER_PROTOCOL", [](const HttpRequest& r) { return r.httpVersion; }},
    Variable{"SERVER_SOFTWARE", [](const HttpRequest&) { return std::string("qmweb/1.0"); }},
    Variable{"GATEWAY_INTERFACE", [](const HttpRequest&) { return std::string("CGI/1.1"); }},
    Variable{"HTTPS", [](const HttpRequest& r) { return std::string(r.https ? "on" : "off"); }},
    Variable{"REQUEST_METHOD", [](const HttpRequest& r) { return r.method; }},
    Variable{"QUERY_STRING", [](const HttpRequest& r) { return r.rawQuery; }},
    Variable{"URL", [](const HttpRequest& r) { return r.path; }},
    Variable{"SCRIPT_NAME", [](const HttpRequest& r) { return r.path; }},
    Variable{"PATH_INFO", [](const HttpRequest& r) { return r.path; }},
    Variable{"PATH_TRANSLATED", [](const HttpRequest& r) { return r.filePath.string(); }},
    Variable{"HTTP_URL", fullUrl},
    Variable{"UNENCODED_URL", fullUrl},
    Variable{"CONTENT_TYPE", [](const HttpRequest& r) { return std::string(r.contentType()); }},
    Variable{"CONTENT_LENGTH", [](const HttpRequest& r) { return std::to_string(r.body.size()); }},
    Variable{"ALL_HTTP", allHttp},
    Variable{"ALL_RAW", allRaw},
    Variable{"AUTH_TYPE", [](const HttpRequest&) { return std::string(); }},
    Variable{"AUTH_USER", [](const HttpRequest&) { return std::string(); }},
    Variable{"LOGON_USER", [](const HttpRequest&) { return std::string(); }},
    Variable{"REMOTE_USER", [](const HttpRequest&) { return std::string(); }},
    Variable{"INSTANCE_ID", [](const HttpRequest&) { return std::string("1"); }},
    Variable{"HTTP_HOST", [](const HttpRequest& r) { return headerOrEmpty(r, "Host"); }},
};

}  // namespace

// The table wins over headers: HTTP_URL always yields the request's URL, even if the client sent a
// header named "Url". HTTP_HOST is also a table entry, so it gives an empty string when the header
// is absent, where other missing HTTP_ names give nullopt.
std::optional<std::string> serverVariable(const HttpRequest& request, std::string_view name) {
  for (const Variable& v : kVariables)
    if (equalsNoCase(v.name, name)) return v.value(request);
  // Requires at least one character after the prefix, so a bare "HTTP_" is unknown.
  if (name.size() > 5 && equalsNoCase(name.substr(0, 5), "HTTP_")) {
    // A header's variable name is toCgiName's, compared without making it.
    const std::string_view rest = name.substr(5);
    auto isVariableOf = [rest](std::string_view header) {
      if (header.size() != rest.size()) return false;
      for (std::size_t i = 0; i < header.size(); ++i) {
        // Only the header's side has dashes mapped: HTTP_USER_AGENT finds "User-Agent", but
        // HTTP_USER-AGENT does not.
        const char c = header[i] == '-' ? '_' : qm::text::asciiUpper(header[i]);
        if (c != qm::text::asciiUpper(rest[i])) return false;
      }
      return true;
    };
    // "X-A" and "X_A" both match HTTP_X_A; the one that arrived first is returned, and repeated
    // headers are not joined.
    for (const Header& h : request.headers)
      if (isVariableOf(h.name)) return h.value;
  }
  return std::nullopt;
}

}  // namespace qm::http
