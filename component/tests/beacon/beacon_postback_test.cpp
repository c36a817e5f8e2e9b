// Post-back values by source with the "n/a" rule, the results cookie, post-back key stripping and the
// cookie test, over the in-memory page objects.
#include <gtest/gtest.h>

#include "component/core/property_records.h"
#include "component/beacon/ext_properties.h"
#include "component/beacon/postback.h"
#include "platform/pages/fake_page_objects.h"

namespace qm::component::beacon {

using namespace core;
using namespace state;

using qm::pages::AnswerCookie;
using qm::pages::FakePage;

namespace {

const ResultsCookieValues kNoResults;

struct ValueCase {
  const char* what;
  std::string name;
  std::int16_t source;
  std::string raw;
  std::string expected;
};

TEST(GetRequestValue, SourcesAndTheRawTextRule) {
  FakePage page;
  page.query("vnjs=&vncp=&vnsh=768&Mixed=Case")
      .form("vn_sw=1024")
      .cookies("vnCookiePerm=1; other=a%20b")
      .serverVariable("SCRIPT_NAME", "/site/page.asp");
  ResultsCookieValues results{{"vnsw", "1280"}};
  const std::string raw = "vnjs=&vncp=&vnsh=768&Mixed=Case";
  const ValueCase cases[] = {
      {"sent with an empty value stays empty", "vnjs", RequestSource::QueryString, raw, ""},
      {"not sent reads n/a", "vnsw", RequestSource::QueryString, raw, "n/a"},
      {"sent with a value", "vnsh", RequestSource::QueryString, raw, "768"},
      {"names compare without case in the collection", "mixed", RequestSource::QueryString, "", "Case"},
      {"raw search is case-sensitive", "mixed", RequestSource::QueryString, "x=1", "Case"},
      {"vncp sent empty reads 1", "vncp", RequestSource::QueryString, raw, "1"},
      {"no raw text: no n/a", "vnsw", RequestSource::QueryString, "", ""},
      {"form field", "vn_sw", RequestSource::Form, "", "1024"},
      {"server variable", "SCRIPT_NAME", RequestSource::ServerVariable, "", "/site/page.asp"},
      {"request cookie", "vnCookiePerm", RequestSource::Cookie, "", "1"},
      {"missing cookie", "vnCookieSess", RequestSource::Cookie, "", ""},
      {"results map", "vnsw", RequestSource::Results, "", "1280"},
      {"results map never n/a", "vnjs", RequestSource::Results, raw, ""},
  };
  for (const ValueCase& c : cases) {
    std::string value = "previous";
    EXPECT_EQ(GetRequestValue(page.request(), results, c.name, value, c.source, c.raw), S_OK) << c.what;
    EXPECT_EQ(value, c.expected) << c.what;
  }
}

TEST(GetRequestValue, ControlMarkerSentEmpty) {
  struct Row {
    std::string query;
    std::string expected;
  } rows[] = {
      {"vncp=&vnjs=1", "1"},
      {"a=1&vncp=", "1"},
      {"a=1&VNCP=", "n/a"},  // the raw text is searched with case
      {"a=1&xvncp=2", ""},
  };
  for (const Row& r : rows) {
    FakePage page;
    page.query(r.query);
    std::string value;
    ASSERT_EQ(GetRequestValue(page.request(), kNoResults, "vncp", value, RequestSource::QueryString, r.query), S_OK);
    EXPECT_EQ(value, r.expected) << r.query;
  }
  std::string value;
  FakePage page;
  EXPECT_EQ(GetRequestValue(page.request(), kNoResults, "vncp", value, RequestSource::QueryString, "?vncp=&x"), S_OK);
  EXPECT_EQ(value, "1") << "raw text holding ?vncp=";
}

TEST(GetRequestValue, NoRequestAndFailures) {
  std::string value = "kept";
  EXPECT_EQ(GetRequestValue(nullptr, kNoResults, "vnjs", value, RequestSource::QueryString, "a=1"), S_OK);
  EXPECT_EQ(value, "kept");

  FakePage page;
  page.failOn("Request.QueryString", E_ACCESSDENIED);
  EXPECT_EQ(GetRequestValue(page.request(), kNoResults, "vnjs", value, RequestSource::QueryString, ""), E_ACCESSDENIED);
  page.clearFailures();
  page.failOn("QueryString.Item", E_OUTOFMEMORY);
  EXPECT_EQ(GetRequestValue(page.request(), kNoResults, "vnjs", value, RequestSource::QueryString, ""), E_OUTOFMEMORY);
}

TEST(ReadResultsCookie, SubKeysLowerCasedIntoTheMap) {
  FakePage page;
  page.cookies("vnPrevResults=VNJS=1&vnSW=1024&vnlu=en-US");
  ResultsCookieValues results{{"vnjs", "0"}};
  bool testsNeeded = true;
  ASSERT_EQ(ReadResultsCookie(page.request(), results, testsNeeded, false), S_OK);
  EXPECT_TRUE(testsNeeded) << "no marker: nothing read";
  ASSERT_EQ(ReadResultsCookie(page.request(), results, testsNeeded, true), S_OK);
  EXPECT_FALSE(testsNeeded);
  EXPECT_EQ(results, (ResultsCookieValues{{"vnjs", "1"}, {"vnsw", "1024"}, {"vnlu", "en-US"}}));

  FakePage none;
  ResultsCookieValues empty;
  testsNeeded = true;
  ASSERT_EQ(ReadResultsCookie(none.request(), empty, testsNeeded, true), S_OK);
  EXPECT_TRUE(testsNeeded);
  EXPECT_TRUE(empty.empty());
}

TEST(StripPostbackKeys, KeepsEveryOtherPairAsWritten) {
  struct Row {
    std::string url;
    std::string expected;
  } rows[] = {
      {"/p.asp?a=1&VNJS=1&b=x%20y&vnSW=1024&abcd=2", "/p.asp?a=1&b=x%20y&abcd=2"},
      {"/p.asp?vnjs=1&vnsw=1024", "/p.asp"},
      {"/p.asp?flag&vnjs=1&empty=", "/p.asp?flag&empty="},
      {"/p.asp", "/p.asp"},
      {"/p.asp?", "/p.asp?"},
      {"?vnjs=1&a=2", "?a=2"},
      {"/p.asp?a=1&&vnqs=1&&b=2", "/p.asp?a=1&b=2"},
      {"/p.asp?" + std::string(1000, 'k') + "=1&vnjs=1", "/p.asp?" + std::string(1000, 'k') + "=1&vnjs=1"},
      {"/p.asp?vnjs=1&a=" + std::string(4096, 'v'), "/p.asp?vnjs=1&a=" + std::string(4096, 'v')},
  };
  for (const Row& r : rows) {
    std::string url = r.url;
    StripPostbackKeys(url);
    EXPECT_EQ(url, r.expected) << r.url.substr(0, 60);
  }
  std::string huge = "/p?vnjs=1&" + std::string(10000, 'a');
  const std::string before = huge;
  StripPostbackKeys(huge);
  EXPECT_EQ(huge, before);
  EXPECT_EQ(PostbackKeys.size(), 80u);
  EXPECT_TRUE(IsPostbackKey("VnCp"));
  EXPECT_FALSE(IsPostbackKey("vnxx"));
}

// --- The cookie test ---------------------------------------------------------------------------

const AnswerCookie* findCookie(FakePage& page, std::string_view name) {
  return page.answer().findCookie(name);
}

struct WriteCase {
  const char* what;
  std::uint64_t mask;
  bool ie5Plus;
  std::string sent;  // request Cookie header
  std::int32_t checkType;
  bool perm, sess, saveSess;  // response cookies set
};

TEST(CookieTest, WriteChoosesTheKindsAndSkipsCookiesSent) {
  const std::uint64_t sess = extBit(ExtBitA::CookieSess), perm = extBit(ExtBitA::CookiePerm),
                      both = extBit(ExtBitA::CookieBoth);
  const WriteCase cases[] = {
      {"both bit", both, true, "", 3, true, true, true},
      {"session and permanent bits", sess | perm, true, "", 3, true, true, true},
      {"permanent only", perm, true, "", 1, true, false, false},
      {"session only", sess, true, "", 2, false, true, true},
      {"not IE 5+: session only", sess | perm, false, "", 2, false, true, true},
      {"session cookie already sent", sess, true, "vnCookieSess=1", 2, false, false, true},
      {"permanent cookie already sent", perm, true, "vnCookiePerm=1", 1, false, false, false},
  };
  for (const WriteCase& c : cases) {
    FakePage page;
    if (!c.sent.empty()) page.cookies(c.sent);
    CookieTestPage target{page.request(), page.response(), "", 30, 45000.0};
    std::int32_t checkType = 0;
    BeaconStatus status = WriteCookieTest(target, c.ie5Plus, c.mask, checkType);
    ASSERT_EQ(status.hr, S_OK) << c.what << ": " << status.message;
    EXPECT_EQ(checkType, c.checkType) << c.what;
    EXPECT_EQ(findCookie(page, "vnCookiePerm") != nullptr, c.perm) << c.what;
    EXPECT_EQ(findCookie(page, "vnCookieSess") != nullptr, c.sess) << c.what;
    EXPECT_EQ(findCookie(page, "vnCookieSaveSess") != nullptr, c.saveSess) << c.what;
    if (const AnswerCookie* p = findCookie(page, "vnCookiePerm")) {
      EXPECT_EQ(p->value, "1");
      ASSERT_TRUE(p->expires.has_value());
      EXPECT_DOUBLE_EQ(*p->expires, 45030.0) << "CookieDuration days after now";
    }
    if (const AnswerCookie* s = findCookie(page, "vnCookieSess")) {
      EXPECT_EQ(s->value, "1");
      EXPECT_FALSE(s->expires.has_value()) << "session cookie";
    }
  }
}

TEST(CookieTest, DomainAndFailureMessages) {
  FakePage page;
  CookieTestPage target{page.request(), page.response(), "example.com", 2, 45000.0};
  std::int32_t checkType = 0;
  ASSERT_EQ(WriteCookieTest(target, true, extBit(ExtBitA::CookieBoth), checkType).hr, S_OK);
  EXPECT_EQ(findCookie(page, "vnCookiePerm")->domain, "example.com");
  EXPECT_EQ(findCookie(page, "vnCookieSess")->domain, "example.com");

  struct Failure {
    const char* member;
    HRESULT hr;
    std::string_view message;
  } failures[] = {
      {"Request.Cookies", E_ACCESSDENIED, "Error getting cookies collection from request object in GetExtPropertiesEx"},
      {"Cookies.Item", E_ACCESSDENIED, "Error getting cookie item from GetExtProperties cookie check:1"},
      {"Response.Cookies", E_ACCESSDENIED,
       "Error getting cookies collection from request object in GetExtPropertiesEx"},
      {"ResponseCookies.Item", E_FAIL,
       "The GetExtPropertiesEx method must be called before you send the <HTML> tag back to the browser. Use "
       "Response.Buffer = True if need be."},
      {"ResponseCookies.Item", E_OUTOFMEMORY, ""},
      {"WriteCookie.Expires", E_FAIL, "Vantora was unable to set the expiration date for this cookie test."},
      {"WriteCookie.Domain", E_FAIL, "Vantora was unable to set the domain for this cookie test."},
      {"WriteCookie.Item", E_FAIL, "Cookie detector unable to set perm cookie."},
  };
  for (const Failure& f : failures) {
    FakePage failing;
    failing.failOn(f.member, f.hr);
    CookieTestPage t{failing.request(), failing.response(), "example.com", 2, 45000.0};
    BeaconStatus status = WriteCookieTest(t, true, extBit(ExtBitA::CookieBoth), checkType);
    EXPECT_EQ(status.hr, f.hr) << f.member;
    EXPECT_EQ(status.message, f.message) << f.member;
  }
}

TEST(CookieTest, WriteCookieErasesOnlyWhatWasSent) {
  FakePage page;
  page.cookies("vnResults=vnjs=1");
  CookieTestPage target{page.request(), page.response(), "", 2, 45000.0};
  ASSERT_EQ(writeCookie(target, "", "vnResults").hr, S_OK);
  const AnswerCookie* erased = findCookie(page, "vnResults");
  ASSERT_NE(erased, nullptr);
  EXPECT_EQ(erased->value, "");
  EXPECT_DOUBLE_EQ(*erased->expires, 45000.0 - 365);

  ASSERT_EQ(writeCookie(target, "", "vnCookieSess").hr, S_OK);
  EXPECT_EQ(findCookie(page, "vnCookieSess"), nullptr) << "not sent, nothing to erase";

  FakePage failing;
  failing.failOn("WriteCookie.Item", E_FAIL);
  CookieTestPage t{failing.request(), failing.response(), "", 2, 45000.0};
  BeaconStatus status = writeCookie(t, "1", "vnCookieSaveSess");
  EXPECT_EQ(status.hr, E_FAIL);
  EXPECT_EQ(status.message, "Unable to write cookie in writeCookie");
}

struct ReadCase {
  const char* what;
  std::uint64_t mask;
  bool ie5Plus;
  bool automaticSession;
  std::string cookies;
  std::int32_t enabled;
  std::int32_t checkType;
};

TEST(CookieTest, ReadBackOutcomes) {
  const std::uint64_t sess = extBit(ExtBitA::CookieSess), perm = extBit(ExtBitA::CookiePerm),
                      both = extBit(ExtBitA::CookieBoth);
  const ReadCase cases[] = {
      {"not IE 5+ with the session cookie", sess | perm, false, false, "vnCookieSaveSess=1", kTrueFlag, 0},
      {"both worked", both, true, false, "vnCookieSaveSess=1; vnCookiePerm=1", kTrueFlag, 0},
      {"permanent failed", both, true, false, "vnCookieSaveSess=1", kFalseFlag, 1},
      {"session failed", both, true, false, "vnCookiePerm=1", kFalseFlag, 2},
      {"both failed", both, true, false, "", kFalseFlag, 3},
      {"odd values count as failed", sess | perm, true, false, "vnCookieSaveSess=2; vnCookiePerm=1", kFalseFlag, 3},
      {"automatic session bit: session only", sess | perm, true, true, "vnCookieSaveSess=1", kTrueFlag, 0},
      {"session only, missing", sess, true, false, "vnCookiePerm=1", kFalseFlag, 2},
      {"permanent only, missing", perm, true, false, "vnCookieSaveSess=1", kFalseFlag, 1},
      {"permanent only, worked", perm, true, false, "vnCookiePerm=1", kTrueFlag, 0},
      {"no cookie bit: unchanged", 0, true, false, "", 7, 9},
      {"no cookie bit, not IE 5+, session cookie sent: unchanged", 0, false, false, "vnCookieSaveSess=1", 7, 9},
  };
  for (const ReadCase& c : cases) {
    FakePage page;
    if (!c.cookies.empty()) page.cookies(c.cookies);
    std::int32_t enabled = 7, checkType = 9;
    ReadCookieTest(page.request(), c.ie5Plus, c.mask, c.automaticSession, enabled, checkType);
    EXPECT_EQ(enabled, c.enabled) << c.what;
    EXPECT_EQ(checkType, c.checkType) << c.what;
  }
}

}  // namespace

}  // namespace qm::component::beacon
