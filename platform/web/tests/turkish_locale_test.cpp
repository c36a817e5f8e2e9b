// Header names turned into server variable names must not depend on the process locale: a database
// driver loaded into the server may set one. Under Turkish rules the single-byte case mapping leaves
// "i" and "I" alone (their partners are the dotted and dotless I outside ASCII), so a header named
// "x-client-id" would become "HTTP_X_CLIENT_iD".
#include <gtest/gtest.h>

#include <clocale>
#include <string>

#include "platform/web/http_exchange.h"

namespace {

class TurkishLocale : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* old = std::setlocale(LC_ALL, nullptr);
    saved_ = old ? old : "C";
    if (!std::setlocale(LC_ALL, "tr_TR.UTF-8"))
      GTEST_SKIP() << "the tr_TR.UTF-8 locale is not installed (scripts/setup.sh generates it)";
  }
  void TearDown() override { std::setlocale(LC_ALL, saved_.c_str()); }

 private:
  std::string saved_;
};

TEST_F(TurkishLocale, HeaderNamesBecomeServerVariableNamesByAsciiRules) {
  qm::http::HttpRequest request;
  request.headers = {{"x-client-id", "7"}, {"If-Modified-Since", "Mon"}, {"Accept-Language", "tr"}};
  const auto all = qm::http::serverVariable(request, "all_http");
  ASSERT_TRUE(all.has_value());
  EXPECT_EQ(*all, "HTTP_X_CLIENT_ID:7\nHTTP_IF_MODIFIED_SINCE:Mon\nHTTP_ACCEPT_LANGUAGE:tr\n");
  const auto one = qm::http::serverVariable(request, "HTTP_X_CLIENT_ID");
  ASSERT_TRUE(one.has_value());
  EXPECT_EQ(*one, "7");
}

}  // namespace
