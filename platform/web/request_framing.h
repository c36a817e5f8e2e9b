// The HTTP/1.1 rules on a request head that the network library leaves to the host: Host present
// once, one Content-Length, Transfer-Encoding that ends in chunked and never beside a length, and
// field lines without whitespace before the colon or stray line breaks. Not the body: its size is
// the server's (http_server.cpp).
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

}  // namespace qm::http
