// Connection-string texts of the ODBC backend: password masking, pair quoting, and the round trip
// through the layer's own parser. No server needed.
#include <gtest/gtest.h>

#include "platform/db/db.h"
#include "platform/db/odbc_backend.h"

namespace qm::db {
namespace {

TEST(OdbcTextTest, PasswordsAreMaskedWhateverTheirForm) {
  struct Case {
    const char* name;
    const char* text;
    const char* expected;
  } cases[] = {
      {"plain PWD", "Driver={FreeTDS};Server=db;UID=sa;PWD=s3cret;", "Driver=FreeTDS;Server=db;UID=sa;PWD=****"},
      {"Password key in any case", "DSN=x;password=s3cret", "DSN=x;password=****"},
      {"braced with ; and }", "Uid=u;Pwd={a;b}}c};Server=h", "Uid=u;Pwd=****;Server=h"},
      {"no password", "Driver={PostgreSQL Unicode};Server=h", "Driver=PostgreSQL Unicode;Server=h"},
      {"two password keys", "PWD=a;Password=b", "PWD=****;Password=****"},
  };
  for (const Case& c : cases) {
    std::string masked = maskPasswords(c.text);
    EXPECT_EQ(masked, c.expected) << c.name;
    EXPECT_EQ(masked.find("s3cret"), std::string::npos) << c.name;
  }
}

TEST(OdbcTextTest, PairsRoundTripThroughTheParser) {
  const char* values[] = {"plain", "semi;colon", "brace}inside", "{opening", " blank-led", ""};
  for (const char* v : values) {
    std::string text = "Provider=ODBC;" + connectionPair("Pwd", v) + ";Server=h";
    ConnectionString parsed(text);
    EXPECT_EQ(parsed.get("Pwd"), v) << text;
    EXPECT_EQ(parsed.get("Server"), "h") << text;
  }
}

TEST(OdbcTextTest, UnreachableServerFailsWithMaskedConnectionString) {
  ErrorList errors;
  auto c = openConnection(
      "Provider=ODBC;Driver={PostgreSQL Unicode};Server=127.0.0.1;Port=1;Database=x;Uid=u;Pwd=hunter2;"
      "Connect Timeout=2",
      errors);
  EXPECT_FALSE(c);
  ASSERT_FALSE(errors.empty());
  EXPECT_TRUE(isTransient(errors)) << errors.text();
  EXPECT_EQ(errors.text().find("hunter2"), std::string::npos) << errors.text();
  EXPECT_NE(errors.text().find("Pwd=****"), std::string::npos) << errors.text();
}

TEST(OdbcTextTest, UnknownDriverIsReported) {
  ErrorList errors;
  EXPECT_FALSE(openConnection("Provider=ODBC;Driver={No Such Driver};Server=x", errors));
  ASSERT_FALSE(errors.empty());
  EXPECT_NE(errors.text().find("No Such Driver"), std::string::npos) << errors.text();
}

}  // namespace
}  // namespace qm::db
