// The reader of a connection's request framing (RFC 9112 sections 2.2, 5, 6 and 7.1), byte by byte.
#include "platform/web/request_reader.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <utility>

namespace qm::http {

namespace {

constexpr std::size_t kLongestValue = 64;   // longer than any sound Content-Length or coding list
constexpr std::size_t kLongestPath = 1024;  // of the target, enough to find its body limit

// tchar of RFC 9110 section 5.6.2, by byte.
constexpr std::array<bool, 256> kTokenChars = [] {
  std::array<bool, 256> table{};
  for (int c = '0'; c <= '9'; ++c) table[static_cast<std::size_t>(c)] = true;
  for (int c = 'a'; c <= 'z'; ++c) table[static_cast<std::size_t>(c)] = table[static_cast<std::size_t>(c - 32)] = true;
  for (char c : std::string_view("!#$%&'*+-.^_`|~")) table[static_cast<unsigned char>(c)] = true;
  return table;
}();

bool isTokenChar(char c) {
  return kTokenChars[static_cast<unsigned char>(c)];
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

char lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c;
}

// The length of the run at p of bytes that neither end nor break a part of a head line, so that the
// bulk of a head (a long query, a cookie) passes at the speed of memchr rather than a step per byte.
std::size_t plainRun(const char* p, std::size_t n, bool spaceEnds) {
  for (char stop : {'\r', '\n', '\0', ' '}) {
    if (stop == ' ' && !spaceEnds) break;
    if (const void* found = std::memchr(p, stop, n)) n = static_cast<std::size_t>(static_cast<const char*>(found) - p);
  }
  return n;
}

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

}  // namespace

RequestReader::RequestReader(BodyLimit bodyLimit) : bodyLimit_(std::move(bodyLimit)) {}

void RequestReader::refuse(int status) {
  state_ = State::kRefused;
  ReadRefusal r;
  r.status = status;
  r.request = inRequest_ ? requests_ - 1 : requests_;
  r.offset = inRequest_ ? requestOffset_ : passed_;
  refusal_ = r;
}

void RequestReader::startRequest(std::uint64_t offset) {
  ++requests_;
  inRequest_ = true;
  requestOffset_ = offset;
  spacesInRequestLine_ = 0;
  afterSpace_ = false;
  firstGapDoubled_ = false;
  lastSpaceDoubled_ = false;
  afterLastSpace_ = 0;
  lineRefused_ = false;
  target_.clear();
  pathEnded_ = false;
  hasLength_ = false;
  length_ = 0;
  hasCoding_ = false;
  chunked_ = false;
  unchecked_ = false;
}

int RequestReader::endFieldLine() {
  if (field_ == Field::kContentLength) {
    // Content-Length = 1*DIGIT; the whitespace around it is the field line's, not the value's.
    std::string_view v = trimmed(value_);
    if (valueTooLong_ || v.empty()) return 400;
    std::uint64_t n = 0;
    bool overflow = false;
    for (char c : v) {
      if (c < '0' || c > '9') return 400;
      const auto digit = static_cast<std::uint64_t>(c - '0');
      if (n > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) overflow = true;
      n = n * 10 + digit;
    }
    if (overflow) return 413;                    // a length past 64 bits is too large a body
    if (hasLength_ && n != length_) return 400;  // two lengths that differ
    hasLength_ = true;
    length_ = n;
  } else if (field_ == Field::kTransferEncoding) {
    if (valueTooLong_) return 400;
    // The codings of every Transfer-Encoding line, in order; only "chunked" alone frames a body
    // here. Any other list is refused by the host when it checks the head.
    std::string_view rest = value_;
    while (!rest.empty()) {
      std::size_t comma = rest.find(',');
      std::string_view coding = trimmed(rest.substr(0, comma));
      rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
      if (coding.empty()) continue;
      bool isChunked = coding.size() == 7;
      for (std::size_t i = 0; isChunked && i < 7; ++i) isChunked = lower(coding[i]) == "chunked"[i];
      if (hasCoding_ || !isChunked) unchecked_ = true;
      hasCoding_ = true;
    }
    chunked_ = hasCoding_ && !unchecked_;
  }
  return 0;
}

void RequestReader::noteAfterSpace(const char* p, std::size_t n) {
  std::size_t k = 0;
  for (; k < n && afterLastSpace_ < version_.size(); ++k) version_[afterLastSpace_++] = p[k];
  afterLastSpace_ += n - k;  // the bytes past the first eight are only counted
}

bool RequestReader::requestLineRefused() const {
  // request-line = method SP request-target SP HTTP-version (RFC 9112 section 3). The library
  // splits a line as the first SP and the last SP part it, skipping the SPs after the first; it
  // answers a line itself when it has no version it reads (HTTP/1.x alone). (A line that begins
  // with whitespace is refused as it begins.) Of the lines it takes, one with more than one SP at
  // either place is refused here, and one whose target has none of the forms of section 3.2 the
  // host serves: origin-form ("/" first), absolute-form of the schemes it serves, asterisk-form.
  constexpr std::string_view kVersion = "HTTP/1.";
  bool versionRead = afterLastSpace_ == version_.size() &&
                     std::string_view(version_.data(), kVersion.size()) == kVersion && version_.back() >= '0' &&
                     version_.back() <= '9';
  if (spacesInRequestLine_ < 2 || !versionRead) return false;
  if (firstGapDoubled_ || lastSpaceDoubled_) return true;
  return !(target_.starts_with('/') || target_ == "*" || target_.starts_with("http://") ||
           target_.starts_with("https://"));
}

bool RequestReader::endHead() {
  if (lineRefused_) return false;
  if (hasCoding_ && hasLength_) return false;  // two framings that two readers may take differently
  if (hasCoding_) {
    if (!chunked_) {
      state_ = State::kUnchecked;
      return true;
    }
    limit_ = bodyLimit_ ? bodyLimit_(target_) : std::numeric_limits<std::uint64_t>::max();
    declared_ = 0;
    chunkSize_ = 0;
    chunkDigits_ = false;
    state_ = State::kChunkSize;
    return true;
  }
  if (hasLength_ && length_ > 0) {
    remaining_ = length_;
    state_ = State::kBody;
    return true;
  }
  state_ = State::kLineStart;
  inRequest_ = false;
  return true;
}

std::size_t RequestReader::read(const char* in, std::size_t size, char* out) {
  std::size_t w = 0;
  std::size_t i = 0;
  auto pass = [&](std::size_t n) {
    if (out + w != in + i) std::memmove(out + w, in + i, n);
    w += n;
    i += n;
  };
  while (i < size && state_ != State::kRefused) {
    const char c = in[i];
    int status = 400;  // what a byte that breaks the framing is refused with
    bool bad = false;
    switch (state_) {
      case State::kBody:
      case State::kChunkData: {
        std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(remaining_, size - i));
        pass(n);
        remaining_ -= n;
        if (remaining_ == 0) {
          if (state_ == State::kChunkData) {
            state_ = State::kChunkDataCr;
          } else {
            state_ = State::kLineStart;
            inRequest_ = false;
          }
        }
        continue;
      }
      case State::kUnchecked:
        pass(size - i);
        continue;
      case State::kLineStart:
        if (c == '\r') {
          lineEmpty_ = true;
          state_ = State::kHeadLf;
        } else if (c == '\n') {
          // A bare LF ends a head line as CRLF does (RFC 9112 section 2.2 lets a recipient take it).
          if (inRequest_ && !endHead()) {
            bad = true;
            break;
          }
        } else if (c == '\0') {
          bad = true;
          break;
        } else if (!inRequest_) {
          startRequest(passed_ + w);
          if (c == ' ' || c == '\t') {
            bad = true;  // a request line begins with its method (RFC 9112 section 3)
            break;
          }
          state_ = State::kRequestLine;
          continue;  // the byte is the request line's
        } else if (c == ' ' || c == '\t') {
          bad = true;  // a folded line, or whitespace before a field line
          break;
        } else {
          nameLength_ = 0;
          nameTooLong_ = false;
          state_ = State::kFieldName;
          continue;
        }
        pass(1);
        continue;
      case State::kRequestLine:
        if (c != ' ') afterSpace_ = false;
        if (spacesInRequestLine_ != 1 || pathEnded_) {
          if (std::size_t run = plainRun(in + i, size - i, true)) {
            noteAfterSpace(in + i, run);
            pass(run);
            continue;
          }
        }
        if (c == '\r' || c == '\n') {
          // Refused once the head has ended, as the library answers a head too large for it first.
          lineRefused_ = requestLineRefused();
          lineEmpty_ = false;
          state_ = c == '\r' ? State::kHeadLf : State::kLineStart;
        } else if (c == '\0') {
          bad = true;
          break;
        } else if (c == ' ') {
          if (spacesInRequestLine_ == 1 && afterSpace_) firstGapDoubled_ = true;
          lastSpaceDoubled_ = afterSpace_;
          afterSpace_ = true;
          ++spacesInRequestLine_;
          afterLastSpace_ = 0;
        } else if (spacesInRequestLine_ == 1 && !pathEnded_) {
          // The target's path, which chooses the body limit; the query does not.
          if (c == '?' || c == '#') {
            pathEnded_ = true;
          } else {
            std::size_t run = plainRun(in + i, size - i, true);
            for (char stop : {'?', '#'})
              if (const void* found = std::memchr(in + i, stop, run))
                run = static_cast<std::size_t>(static_cast<const char*>(found) - (in + i));
            target_.append(in + i, std::min(run, kLongestPath - std::min(kLongestPath, target_.size())));
            noteAfterSpace(in + i, run);
            pass(run);
            continue;
          }
        }
        if (c != ' ' && c != '\r' && c != '\n') noteAfterSpace(in + i, 1);
        pass(1);
        continue;
      case State::kFieldName:
        if (c == ':') {
          if (nameLength_ == 0) {
            bad = true;
            break;
          }
          field_ = Field::kOther;
          if (!nameTooLong_) {
            std::string_view name(fieldName_.data(), nameLength_);
            if (name == "content-length")
              field_ = Field::kContentLength;
            else if (name == "transfer-encoding")
              field_ = Field::kTransferEncoding;
            else if (name == "expect")
              field_ = Field::kExpect;
          }
          value_.clear();
          valueTooLong_ = false;
          valueBegun_ = false;
          state_ = State::kFieldValue;
        } else if (isTokenChar(c)) {
          // The rest of the name at once; only names as short as the ones looked at are kept.
          std::size_t run = 1;
          while (i + run < size && isTokenChar(in[i + run])) ++run;
          if (nameLength_ + run <= fieldName_.size()) {
            for (std::size_t k = 0; k < run; ++k) fieldName_[nameLength_++] = lower(in[i + k]);
          } else {
            nameTooLong_ = true;
          }
          pass(run);
          continue;
        } else {
          bad = true;  // whitespace before the colon, a line without one, or a stray byte
          break;
        }
        pass(1);
        continue;
      case State::kFieldValue:
        if (field_ == Field::kOther) {
          if (std::size_t run = plainRun(in + i, size - i, false)) {
            pass(run);
            continue;
          }
        }
        if (c == '\r' || c == '\n') {
          if (int refused = endFieldLine()) {
            status = refused;
            bad = true;
            break;
          }
          lineEmpty_ = false;
          state_ = c == '\r' ? State::kHeadLf : State::kLineStart;
        } else if (c == '\0') {
          bad = true;
          break;
        } else if (field_ != Field::kOther) {
          // The library parses these values itself and takes whitespace after them as part of
          // them, so it sees none once the value has begun; the value as sent is checked here.
          if (value_.size() < kLongestValue)
            value_ += c;
          else
            valueTooLong_ = true;
          if (c != ' ' && c != '\t') {
            valueBegun_ = true;
          } else if (valueBegun_) {
            ++i;
            continue;
          }
        }
        pass(1);
        continue;
      case State::kHeadLf:
        if (c != '\n') {
          bad = true;  // a bare CR
          break;
        }
        if (lineEmpty_ && inRequest_) {
          if (!endHead()) {
            bad = true;
            break;
          }
        } else {
          state_ = State::kLineStart;
        }
        pass(1);
        continue;
      case State::kChunkSize: {
        int d = hexDigit(c);
        if (d >= 0) {
          if (chunkSize_ > (std::numeric_limits<std::uint64_t>::max() >> 4)) {
            status = 413;  // past 64 bits
            bad = true;
            break;
          }
          chunkSize_ = chunkSize_ * 16 + static_cast<std::uint64_t>(d);
          chunkDigits_ = true;
          if (chunkSize_ > limit_ - declared_) {  // declared_ never passes limit_
            status = 413;                         // the chunks declare more than the body may hold
            bad = true;
            break;
          }
        } else if (!chunkDigits_) {
          bad = true;
          break;
        } else if (c == ' ' || c == '\t') {
          state_ = State::kChunkSpace;
          ++i;  // whitespace before an extension is left out: the library refuses it
          continue;
        } else if (c == ';') {
          state_ = State::kChunkExtension;
        } else if (c == '\r') {
          state_ = State::kChunkSizeLf;
        } else {
          bad = true;  // a bare LF among them: a chunk line ends with CRLF only
          break;
        }
        pass(1);
        continue;
      }
      case State::kChunkSpace:
        if (c == ' ' || c == '\t') {
          ++i;
          continue;
        }
        if (c != ';') {
          bad = true;  // whitespace after a size is allowed only before an extension
          break;
        }
        state_ = State::kChunkExtension;
        pass(1);
        continue;
      case State::kChunkExtension:
        if (c == '\r') {
          state_ = State::kChunkSizeLf;
        } else if ((static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == 0x7f) {
          bad = true;
          break;
        }
        pass(1);
        continue;
      case State::kChunkSizeLf:
        if (c != '\n') {
          bad = true;
          break;
        }
        declared_ += chunkSize_;
        if (chunkSize_ == 0) {
          state_ = State::kTrailerStart;
        } else {
          remaining_ = chunkSize_;
          state_ = State::kChunkData;
        }
        chunkSize_ = 0;
        chunkDigits_ = false;
        pass(1);
        continue;
      case State::kChunkDataCr:
        if (c != '\r') {
          bad = true;  // data longer than its size, or a bare LF
          break;
        }
        state_ = State::kChunkDataLf;
        pass(1);
        continue;
      case State::kChunkDataLf:
        if (c != '\n') {
          bad = true;
          break;
        }
        state_ = State::kChunkSize;
        pass(1);
        continue;
      case State::kTrailerStart:
      case State::kTrailerLine:
        if (c == '\r') {
          state_ = state_ == State::kTrailerStart ? State::kLastLf : State::kTrailerLf;
        } else if (c == '\n' || c == '\0') {
          bad = true;
          break;
        } else {
          state_ = State::kTrailerLine;
        }
        pass(1);
        continue;
      case State::kTrailerLf:
        if (c != '\n') {
          bad = true;
          break;
        }
        state_ = State::kTrailerStart;
        pass(1);
        continue;
      case State::kLastLf:
        if (c != '\n') {
          bad = true;
          break;
        }
        state_ = State::kLineStart;
        inRequest_ = false;
        pass(1);
        continue;
      case State::kRefused:
        break;
    }
    if (bad) {
      passed_ += w;
      refuse(status);
      return w;
    }
  }
  passed_ += w;
  return w;
}

}  // namespace qm::http
