// The host's request reader against the framing rules of RFC 9112 (sections 2.2, 5, 6.3 and 7.1)
// and RFC 9110 section 5.5/5.6.3 (whitespace around a field value is not part of it): what passes
// on to the network library, and what is refused, with which status, at which byte.
#include "platform/web/request_reader.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace qm::http {
namespace {

using namespace std::string_literals;

constexpr std::uint64_t kLimit = 100000;

struct Result {
  std::string passed;  // what the library reads
  std::optional<ReadRefusal> refusal;
  std::vector<std::string> targets;  // the paths the body limit was asked for
};

// Feeds `stream` in pieces of `piece` bytes (0: all at once), each piece into a buffer of its own
// that the reader rewrites in place, as the server does with the library's buffer.
Result Read(const std::string& stream, std::size_t piece = 0) {
  Result r;
  RequestReader reader([&r](std::string_view target) {
    r.targets.emplace_back(target);
    return kLimit;
  });
  std::size_t at = 0;
  while (at < stream.size()) {
    std::size_t n = piece == 0 ? stream.size() - at : std::min(piece, stream.size() - at);
    std::string buffer = stream.substr(at, n);
    std::size_t kept = reader.read(buffer.data(), buffer.size(), buffer.data());
    EXPECT_LE(kept, n);
    r.passed += buffer.substr(0, kept);
    at += n;
  }
  r.refusal = reader.refusal();
  return r;
}

const std::string kPost = "POST /up/x.dll?body HTTP/1.1\r\nHost: x\r\n";
const std::string kGet = "GET /a.txt HTTP/1.1\r\nHost: x\r\n\r\n";

TEST(RequestReaderTest, SoundRequestsPassAsTheLibraryCanReadThem) {
  struct Case {
    const char* rule;
    std::string sent;
    std::string passed;  // empty: as sent
  } cases[] = {
      {"a GET", kGet, ""},
      {"2.2: a bare LF ends a head line", "GET /a.txt HTTP/1.1\nHost: x\n\n", ""},
      {"2.2: an empty line before the request line", "\r\n" + kGet, ""},
      {"5: whitespace around a value is kept where the library does not parse it",
       "GET / HTTP/1.1\r\nHost: x\r\nX-A: \t b c \t\r\nX-E:\r\nX-F:f\r\n\r\n", ""},
      {"RFC 9110 5.5: whitespace after a Content-Length value is not part of it",
       kPost + "Content-Length: 5 \r\n\r\nabcde", kPost + "Content-Length: 5\r\n\r\nabcde"},
      {"RFC 9110 5.5: whitespace before and after, tabs", kPost + "Content-Length:\t 5\t \r\n\r\nabcde",
       kPost + "Content-Length:\t 5\r\n\r\nabcde"},
      {"RFC 9110 8.6: the same length twice", kPost + "Content-Length: 3\r\nContent-Length: 3\r\n\r\nabc", ""},
      {"RFC 9110 8.6: leading zeros", kPost + "Content-Length: 003\r\n\r\nabc", ""},
      {"a body of any octets, then the next request", kPost + "Content-Length: 6\r\n\r\n\r\n\0\r\r\n"s + kGet, ""},
      {"7.1: a chunked body", kPost + "Transfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n" + kGet, ""},
      {"7.1: chunk data of any octets", kPost + "Transfer-Encoding: chunked\r\n\r\n4\r\n\r\n\0\n\r\n0\r\n\r\n"s, ""},
      {"7.1: upper-case hexadecimal and leading zeros",
       kPost + "Transfer-Encoding: chunked\r\n\r\n000A\r\n0123456789\r\n0\r\n\r\n", ""},
      {"7.1.1: chunk extensions", kPost + "Transfer-Encoding: chunked\r\n\r\n3;a=b;c=\"x y\"\r\nabc\r\n0;z\r\n\r\n",
       ""},
      {"7.1.1: whitespace before an extension (BWS) is left out",
       kPost + "Transfer-Encoding: chunked\r\n\r\n3 \t;a=b\r\nabc\r\n0\r\n\r\n",
       kPost + "Transfer-Encoding: chunked\r\n\r\n3;a=b\r\nabc\r\n0\r\n\r\n"},
      {"7.1.2: trailer fields", kPost + "Transfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\nX-T: 1\r\nX-U: 2 \r\n\r\n",
       ""},
      {"6.1: a coding in any case, with whitespace after it", kPost + "Transfer-Encoding: Chunked \r\n\r\n0\r\n\r\n",
       kPost + "Transfer-Encoding: Chunked\r\n\r\n0\r\n\r\n"},
      {"RFC 9110 10.1.1: whitespace after Expect's value",
       kPost + "Expect: 100-continue \r\nContent-Length: 1\r\n\r\na",
       kPost + "Expect: 100-continue\r\nContent-Length: 1\r\n\r\na"},
      {"three requests in one piece", kGet + kPost + "Content-Length: 2\r\n\r\nab" + kGet, ""},
      {"3: SPs inside the target, between its first and last SP (the host refuses the target)",
       "GET /a  b HTTP/1.1\r\nHost: x\r\n\r\n", ""},
      {"3: an SP after the version (the host refuses the version)", "GET /a.txt HTTP/1.1 \r\nHost: x\r\n\r\n", ""},
      {"3: a request line ended by a bare LF", "GET /a.txt HTTP/1.1\nHost: x\r\n\r\n", ""},
      {"3.2.2: a target in absolute-form", "GET http://x/a.txt HTTP/1.1\r\nHost: x\r\n\r\n", ""},
      {"3.2.4: the asterisk-form", "OPTIONS * HTTP/1.1\r\nHost: x\r\n\r\n", ""},
      // Lines the network library answers itself (400, 505, or closing the connection) pass on.
      {"3: HTAB in place of an SP leaves one SP", "GET\t/a.txt HTTP/1.1\r\nHost: x\r\n\r\n", ""},
      {"3: a request line without a version", "GET /a.txt\r\nHost: x\r\n\r\n", ""},
      {"3: a method alone", "GET\r\nHost: x\r\n\r\n", ""},
      {"2.3: two SP and a version of another major number", "GET  /a.txt HTTP/2.0\r\nHost: x\r\n\r\n", ""},
      {"2.3: two SP and a minor version of two digits", "GET /a.txt  HTTP/1.10\r\nHost: x\r\n\r\n", ""},
      {"2.3: two SP and a version that is no number", "GET  /a.txt HTTP/1.x\r\nHost: x\r\n\r\n", ""},
      {"2.3: two SP and nothing after the last", "GET  /a.txt HTTP/1.1 \r\nHost: x\r\n\r\n", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rule);
    const std::string& expected = c.passed.empty() ? c.sent : c.passed;
    for (std::size_t piece : {std::size_t{0}, std::size_t{1}, std::size_t{7}}) {
      SCOPED_TRACE("pieces of " + std::to_string(piece));
      Result r = Read(c.sent, piece);
      EXPECT_FALSE(r.refusal.has_value()) << "refused with " << r.refusal->status;
      EXPECT_EQ(r.passed, expected);
    }
  }
}

TEST(RequestReaderTest, WrongFramingIsRefusedAtTheByteThatShowsIt) {
  struct Case {
    const char* rule;
    std::string sent;
    int status;
    std::string passedBefore;  // what the library reads before the refused request
    bool firstByte = false;    // the request's first byte shows it wrong: none of it is read
  } cases[] = {
      {"6.3: a negative Content-Length", kPost + "Content-Length: -1\r\n\r\n", 400, ""},
      {"6.3: a signed Content-Length", kPost + "Content-Length: +5\r\n\r\nabcde", 400, ""},
      {"6.3: a hexadecimal Content-Length", kPost + "Content-Length: 0x5\r\n\r\nabcde", 400, ""},
      {"6.3: a Content-Length that is no number", kPost + "Content-Length: abc\r\n\r\n", 400, ""},
      {"6.3: a list of lengths", kPost + "Content-Length: 5, 6\r\n\r\nabcde", 400, ""},
      {"6.3: a list of equal lengths", kPost + "Content-Length: 5, 5\r\n\r\nabcde", 400, ""},
      {"6.3: an empty Content-Length", kPost + "Content-Length: \r\n\r\n", 400, ""},
      {"6.3: whitespace inside a length", kPost + "Content-Length: 5 6\r\n\r\n", 400, ""},
      {"6.3: two lengths that differ", kPost + "Content-Length: 3\r\nContent-Length: 4\r\n\r\nabcd", 400, ""},
      {"6.3: a length past 64 bits", kPost + "Content-Length: 18446744073709551616\r\n\r\n", 413, ""},
      {"6.1: Content-Length beside Transfer-Encoding",
       kPost + "Content-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", 400, ""},
      {"2.2: a bare CR as the line end", "GET /a.txt HTTP/1.1\rHost: x\r\r", 400, ""},
      {"2.2: a bare CR inside a value", "GET /a.txt HTTP/1.1\r\nHost: x\r\nX-A: b\rc\r\n\r\n", 400, ""},
      {"2.2: a bare CR after the head", "GET /a.txt HTTP/1.1\r\nHost: x\r\n\rX", 400, ""},
      {"5.5: a NUL inside a value", "GET /a.txt HTTP/1.1\r\nHost: x\r\nX-A: 1\0002\r\n\r\n"s, 400, ""},
      {"5.5: a NUL inside Content-Length", kPost + "Content-Length: 5\000 0\r\n\r\nabcde"s, 400, ""},
      {"3: a NUL in the request line", "GET /a\0.txt HTTP/1.1\r\nHost: x\r\n\r\n"s, 400, ""},
      {"3: one SP before the method", " GET /a.txt HTTP/1.1\r\nHost: x\r\n\r\n", 400, "", true},
      {"3: two SP before the method", "  GET /a.txt HTTP/1.1\r\nHost: x\r\n\r\n", 400, "", true},
      {"3: HTAB before the method", "\tGET /a.txt HTTP/1.1\r\nHost: x\r\n\r\n", 400, "", true},
      {"3: an SP before the second request's method", kGet + " GET /a.txt HTTP/1.1\r\nHost: x\r\n\r\n", 400, kGet,
       true},
      {"3.2: a target without its leading /", "GET %2fsub/x.asp HTTP/1.1\r\nHost: x\r\n\r\n", 400, ""},
      {"3.2: a target that is a query alone", "GET ?a=b HTTP/1.1\r\nHost: x\r\n\r\n", 400, ""},
      {"3.2: a target of another scheme", "GET ftp://x/a.txt HTTP/1.1\r\nHost: x\r\n\r\n", 400, ""},
      {"3: two SP between method and target", "GET  /a.txt HTTP/1.1\r\nHost: x\r\n\r\n", 400, ""},
      {"3: two SP between target and version", "GET /a.txt  HTTP/1.1\r\nHost: x\r\n\r\n", 400, ""},
      {"3: two SP before a version ended by a bare LF", "GET /a.txt  HTTP/1.1\nHost: x\n\n", 400, ""},
      {"3: three SP at both places, HTTP/1.0", "GET   /a.txt   HTTP/1.0\r\n\r\n", 400, ""},
      {"3: two SP before a target of a long query", "GET  /a?" + std::string(3000, 'q') + " HTTP/1.1\r\n\r\n", 400, ""},
      {"a doubled SP behind a sound request is refused alone", kGet + "GET /a.txt  HTTP/1.1\r\nHost: x\r\n\r\n", 400,
       kGet},
      {"5.2: a folded line", "GET /a.txt HTTP/1.1\r\nHost: x\r\nX-A: b\r\n c\r\n\r\n", 400, ""},
      {"2.2: whitespace before the first field line", "GET /a.txt HTTP/1.1\r\n Host: x\r\n\r\n", 400, ""},
      {"5.1: whitespace before the colon", "GET /a.txt HTTP/1.1\r\nHost: x\r\nX-A : b\r\n\r\n", 400, ""},
      {"5: a field line without a colon", "GET /a.txt HTTP/1.1\r\nHost: x\r\nX-A\r\n\r\n", 400, ""},
      {"7.1: a bare LF after a chunk size", kPost + "Transfer-Encoding: chunked\r\n\r\n3\nabc\r\n0\r\n\r\n", 400, ""},
      {"7.1: a bare LF after chunk data", kPost + "Transfer-Encoding: chunked\r\n\r\n3\r\nabc\n0\r\n\r\n", 400, ""},
      {"7.1: a bare LF after an extension", kPost + "Transfer-Encoding: chunked\r\n\r\n3;a\nabc\r\n0\r\n\r\n", 400, ""},
      {"7.1: a bare LF after the last chunk", kPost + "Transfer-Encoding: chunked\r\n\r\n0\n\r\n", 400, ""},
      {"7.1: a bare LF ending the body", kPost + "Transfer-Encoding: chunked\r\n\r\n0\r\n\n", 400, ""},
      {"7.1.2: a bare LF after a trailer field", kPost + "Transfer-Encoding: chunked\r\n\r\n0\r\nX-T: 1\n\r\n", 400,
       ""},
      {"7.1: a bare CR after a chunk size", kPost + "Transfer-Encoding: chunked\r\n\r\n3\rabc\r\n0\r\n\r\n", 400, ""},
      {"7.1: a chunk size that is not hexadecimal", kPost + "Transfer-Encoding: chunked\r\n\r\nzz\r\n", 400, ""},
      {"7.1: whitespace after a size without an extension", kPost + "Transfer-Encoding: chunked\r\n\r\n3 \r\nabc", 400,
       ""},
      {"7.1: data longer than its size", kPost + "Transfer-Encoding: chunked\r\n\r\n3\r\nabcd\r\n0\r\n\r\n", 400, ""},
      {"7.1: a chunk size of 2^64-1", kPost + "Transfer-Encoding: chunked\r\n\r\nffffffffffffffff\r\n", 413, ""},
      {"7.1: a chunk of 100 MB", kPost + "Transfer-Encoding: chunked\r\n\r\n5f5e100\r\n", 413, ""},
      {"7.1: a chunk size past 64 bits", kPost + "Transfer-Encoding: chunked\r\n\r\n1ffffffffffffffff\r\n", 413, ""},
      {"7.1: chunks that together pass the limit",
       kPost + "Transfer-Encoding: chunked\r\n\r\n10000\r\n" + std::string(0x10000, 'x') + "\r\n10000\r\n", 413, ""},
      {"a wrong request behind a sound one is refused alone", kGet + kPost + "Content-Length: abc\r\n\r\n" + kGet, 400,
       kGet},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rule);
    Result r = Read(c.sent);
    ASSERT_TRUE(r.refusal.has_value()) << "not refused; passed: " << r.passed;
    EXPECT_EQ(r.refusal->status, c.status);
    EXPECT_EQ(r.refusal->request, c.passedBefore.empty() ? 0u : 1u);
    EXPECT_EQ(r.refusal->offset, c.passedBefore.size());
    EXPECT_EQ(r.passed.substr(0, c.passedBefore.size()), c.passedBefore);
    // Byte by byte: the same refusal, the library has the refused request's bytes up to the one
    // that shows it wrong, and nothing after.
    Result slow = Read(c.sent, 1);
    ASSERT_TRUE(slow.refusal.has_value());
    EXPECT_EQ(slow.refusal->status, c.status);
    EXPECT_EQ(slow.refusal->request, r.refusal->request);
    EXPECT_EQ(slow.refusal->offset, r.refusal->offset);
    EXPECT_EQ(slow.passed.size() > slow.refusal->offset, !c.firstByte);
    EXPECT_LT(slow.passed.size(), c.sent.size());
  }
}

TEST(RequestReaderTest, TheLimitIsThatOfTheTargetsPathAndAHugeChunkIsRefusedBeforeItsLineEnds) {
  Result r = Read("GET /a HTTP/1.1\r\nHost: x\r\n\r\n" + kPost + "Transfer-Encoding: chunked\r\n\r\n" + "ffffff");
  ASSERT_TRUE(r.refusal.has_value());
  EXPECT_EQ(r.refusal->status, 413);
  EXPECT_EQ(r.refusal->request, 1u);
  EXPECT_EQ(r.targets, std::vector<std::string>{"/up/x.dll"});
  // A chunk of exactly the limit is taken.
  std::string atLimit =
      kPost + "Transfer-Encoding: chunked\r\n\r\n186a0\r\n" + std::string(kLimit, 'x') + "\r\n0\r\n\r\n";
  EXPECT_FALSE(Read(atLimit).refusal.has_value());
}

TEST(RequestReaderTest, NothingPassesAfterARefusal) {
  RequestReader reader([](std::string_view) { return kLimit; });
  std::string first = kPost + "Content-Length: 3\r\n\r\nab";
  EXPECT_EQ(reader.read(first.data(), first.size(), first.data()), first.size());
  std::string second = "c" + kGet + "GET / HTTP/1.1\r\nHost: x\r\nContent-Length: x\r\n\r\n" + kGet;
  std::size_t kept = reader.read(second.data(), second.size(), second.data());
  ASSERT_TRUE(reader.refusal().has_value());
  EXPECT_EQ(reader.refusal()->request, 2u);
  EXPECT_EQ(reader.refusal()->offset, first.size() + 1 + kGet.size());
  EXPECT_EQ(reader.passed(), first.size() + kept);
  EXPECT_LE(kept, second.size());
  std::string third = kGet;
  EXPECT_EQ(reader.read(third.data(), third.size(), third.data()), 0u);
}

// A transfer coding other than chunked alone is refused by the host when it checks the head; the
// reader passes the head on as sent (less the whitespace) and reads nothing of the framing after it.
TEST(RequestReaderTest, AnotherCodingIsLeftToTheHostsHeadCheck) {
  for (const char* coding : {"gzip", "gzip, chunked", "chunked, chunked"}) {
    SCOPED_TRACE(coding);
    std::string sent = kPost + "Transfer-Encoding: " + coding + "\r\n\r\nzz\n\r";
    Result r = Read(sent);
    EXPECT_FALSE(r.refusal.has_value());
    std::string spaceless = coding;
    std::erase(spaceless, ' ');
    EXPECT_EQ(r.passed, kPost + "Transfer-Encoding: " + spaceless + "\r\n\r\nzz\n\r");
  }
}

}  // namespace
}  // namespace qm::http
