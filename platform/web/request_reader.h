// The host's own reader of the bytes a client sends on one connection, in front of the network
// library: it follows each request's framing (the head's lines, then a Content-Length or chunked
// body) as the bytes arrive, passes on only what the library may read, and stops at the first byte
// that shows a request to be wrong, so that the host refuses that request once, at once, and nothing
// sent after it is read: the head's line ends, field lines (no fold, no whitespace before a name or
// a colon, no NUL), the request line's single SPs (checked when the head ends, so that the library
// answers a head too large for it as it did) and the body's framing. Not the rest of the head's
// rules (Host, methods, versions): request_framing.h and the server check those once the library has
// the head.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace qm::http {

// Why a request is refused, and where. Requests are numbered from 0 in the order they begin.
struct ReadRefusal {
  int status = 0;             // 400, or 413 for a body that declares more than its limit
  std::uint64_t request = 0;  // the refused request (the next one when refused before it began)
  // The bytes passed on (over all reads) before the refused request's first byte: what comes
  // before it belongs to the requests before it.
  std::uint64_t offset = 0;
};

class RequestReader {
 public:
  // The most body bytes a request may carry, by its target as sent.
  using BodyLimit = std::function<std::uint64_t(std::string_view target)>;

  explicit RequestReader(BodyLimit bodyLimit);

  // Reads `size` bytes just received from `in` and writes what the library may read to `out`, which
  // may be `in` itself: the output is the input less whitespace the library would take as part of a
  // value it parses (inside and after a Content-Length, Transfer-Encoding or Expect value, and
  // between a chunk size and its extensions), so it never runs ahead of the input. Returns the bytes
  // written. After a refusal nothing more is passed on: the output ends before the refused byte.
  std::size_t read(const char* in, std::size_t size, char* out);

  const std::optional<ReadRefusal>& refusal() const { return refusal_; }
  // The bytes passed on over all reads so far.
  std::uint64_t passed() const { return passed_; }

 private:
  enum class State : std::uint8_t {
    kLineStart,       // the start of a head line
    kRequestLine,     // in the request line
    kFieldName,       // in a field's name
    kFieldValue,      // in a field's value
    kHeadLf,          // a CR of the head: LF must follow
    kBody,            // in a Content-Length body
    kChunkSize,       // in a chunk size
    kChunkSpace,      // whitespace after a chunk size: an extension must follow
    kChunkExtension,  // in a chunk's extensions
    kChunkSizeLf,     // the CR after a chunk size: LF must follow
    kChunkData,       // in a chunk's data
    kChunkDataCr,     // after a chunk's data: CR must follow
    kChunkDataLf,     // and then LF
    kTrailerStart,    // the start of a trailer line, or of the empty line that ends the body
    kTrailerLine,     // in a trailer line
    kTrailerLf,       // the CR of a trailer line: LF must follow
    kLastLf,          // the CR of the empty line that ends the body: LF must follow
    kUnchecked,       // a head that the host refuses for its transfer coding: the rest passes as it is
    kRefused,
  };
  enum class Field : std::uint8_t { kOther, kContentLength, kTransferEncoding, kExpect };

  void refuse(int status);
  void startRequest(std::uint64_t offset);
  int endFieldLine();                                 // the status to refuse the head with for this field, or 0
  bool endHead();                                     // chooses the body; false when refused
  void noteAfterSpace(const char* p, std::size_t n);  // bytes of the request line other than SP
  bool requestLineRefused() const;                    // at the request line's end: whether its spacing is wrong

  BodyLimit bodyLimit_;
  State state_ = State::kLineStart;
  std::optional<ReadRefusal> refusal_;
  std::uint64_t passed_ = 0;

  // The request being read.
  std::uint64_t requests_ = 0;       // requests begun so far (the current one is requests_ - 1)
  bool inRequest_ = false;           // a request line has begun
  std::uint64_t requestOffset_ = 0;  // the bytes passed on before the current request began
  unsigned spacesInRequestLine_ = 0;
  bool afterSpace_ = false;         // the request line's last byte so far is an SP
  bool firstGapDoubled_ = false;    // an SP came right after its first SP
  bool lastSpaceDoubled_ = false;   // its last SP so far came right after another
  std::array<char, 8> version_{};   // the first bytes after its last SP so far
  std::size_t afterLastSpace_ = 0;  // how many bytes came after it (past 8: more than a version)
  bool lineRefused_ = false;        // the request line is refused when the head ends
  std::string target_;              // the target's path as sent (the body limit's key)
  bool pathEnded_ = false;
  bool lineEmpty_ = true;  // nothing but the line end seen on this head line yet

  std::array<char, 32> fieldName_{};  // lower case; longer than every name the reader looks at
  std::size_t nameLength_ = 0;
  bool nameTooLong_ = false;
  Field field_ = Field::kOther;
  std::string value_;  // the value of a framing field as sent, up to kLongestValue characters
  bool valueTooLong_ = false;
  bool valueBegun_ = false;

  bool hasLength_ = false;
  std::uint64_t length_ = 0;
  bool hasCoding_ = false;
  bool chunked_ = false;    // the codings are exactly "chunked"
  bool unchecked_ = false;  // some other coding: the host refuses the head

  std::uint64_t remaining_ = 0;  // bytes left of the body or of the current chunk
  std::uint64_t chunkSize_ = 0;
  bool chunkDigits_ = false;
  std::uint64_t declared_ = 0;  // what the chunks so far declare
  std::uint64_t limit_ = 0;     // the request's body limit
};

}  // namespace qm::http
