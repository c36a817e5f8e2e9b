// The HTTP/1.1 rules on a request head that the network library leaves to the host: Host present
// once, one Content-Length, Transfer-Encoding that ends in chunked and never beside a length, field
// lines without whitespace before the colon or stray line breaks, a target without whitespace and a
// method the host knows. Not the body: its size is the server's, and so is the check that the head
// is laid out as sent (obs-fold, extra spaces in the request line), which needs the library's buffer
// (both the web host's, in http_server_*.cpp).
#pragma once

#include <span>
#include <string_view>

namespace qm::http {

struct HeadField {
  std::string_view name;
  std::string_view value;
};

// The status to answer the head with, after which the connection closes (400, or 501 for a
// transfer coding the host does not know); 0 when the head is sound. version is the request line's
// ("HTTP/1.1", "HTTP/1.0").
int framingStatus(std::string_view version, std::span<const HeadField> fields);

// The request target as sent: 400 for a target with whitespace in it (a request
// line has exactly one SP between its parts); 0 when sound.
int targetStatus(std::string_view rawTarget);

// 501 for a method the host does not know; 0 for one it knows. Methods are case-sensitive: "get"
// is not GET but a method of its own, which no server defines.
int methodStatus(std::string_view method);

}  // namespace qm::http
