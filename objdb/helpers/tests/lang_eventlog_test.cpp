// The language table against the list in its documentation, and reports to the event log.
#include "objdb/helpers/ovobj.h"
#include "platform/eventlog/eventlog.h"

#include <gtest/gtest.h>

#include <cstring>

namespace qm::ovobj {
namespace {

struct Lang {
  const char* name;
  WORD id;
};
// Table order as documented for the browser library's resource-library dialog.
constexpr Lang kDocumented[] = {
    {"BULGARIAN", 0x0402},
    {"CHINESE", 0x0404},
    {"CROATIAN", 0x041A},
    {"CZECH", 0x0405},
    {"DANISH", 0x0406},
    {"DUTCH", 0x0413},
    {"ENGLISH", 0x0409},
    {"FINNISH", 0x040B},
    {"FRENCH", 0x040C},
    {"GERMAN", 0x0407},
    {"GREEK", 0x0408},
    {"HUNGARIAN", 0x040E},
    {"ICELANDIC", 0x040F},
    {"ITALIAN", 0x0410},
    {"JAPANESE", 0x0411},
    {"KOREAN", 0x0412},
    {"NEUTRAL", 0x0400},
    {"NORWEGIAN", 0x0414},
    {"POLISH", 0x0415},
    {"PORTUGUESE", 0x0416},
    {"ROMANIAN", 0x0418},
    {"RUSSIAN", 0x0419},
    {"SLOVAK", 0x041B},
    {"SLOVENIAN", 0x0424},
    {"SPANISH", 0x040A},
    {"SWEDISH", 0x041D},
    {"TURKISH", 0x041F},
    {"AFRIKAANS", 0x0436},
    {"ALBANIAN", 0x041C},
    {"BASQUE", 0x042D},
    {"BELARUSIAN", 0x0423},
    {"CATALAN", 0x0403},
    {"ESTONIAN", 0x0425},
    {"INDONESIAN", 0x0421},
    {"LATVIAN", 0x0426},
    {"LITHUANIAN", 0x0427},
    {"SERBIAN", 0x041A},
    {"THAI", 0x041E},
    {"CHINESE_HONGKONG", 0x0C04},
    {"CHINESE_SIMPLIFIED", 0x0804},
    {"CHINESE_SINGAPORE", 0x1004},
    {"CHINESE_TRADITIONAL", 0x0404},
    {"DUTCH_BELGIAN", 0x0813},
    {"ENGLISH_AUS", 0x0C09},
    {"ENGLISH_CAN", 0x1009},
    {"ENGLISH_EIRE", 0x1809},
    {"ENGLISH_NZ", 0x1409},
    {"ENGLISH_UK", 0x0809},
    {"ENGLISH_US", 0x0409},
    {"FRENCH_BELGIAN", 0x080C},
    {"FRENCH_CANADIAN", 0x0C0C},
    {"FRENCH_SWISS", 0x100C},
    {"GERMAN_AUSTRIAN", 0x0C07},
    {"GERMAN_SWISS", 0x0807},
    {"ITALIAN_SWISS", 0x0810},
    {"NORWEGIAN_BOKMAL", 0x0414},
    {"NORWEGIAN_NYNORSK", 0x0814},
    {"PORTUGUESE_BRAZILIAN", 0x0416},
    {"SPANISH_MEXICAN", 0x080A},
    {"SPANISH_MODERN", 0x0C0A},
};

TEST(LangTable, SixtyEntriesInDocumentedOrderWithoutTabs) {
  const OvLangEntry* table = nullptr;
  ASSERT_EQ(ovGetLangList(&table), 60);
  ASSERT_NE(table, nullptr);
  for (int i = 0; i < 60; ++i) {
    EXPECT_STREQ(table[i].name, kDocumented[i].name) << "entry " << i;
    EXPECT_EQ(table[i].id, kDocumented[i].id) << kDocumented[i].name;
  }
}

TEST(LangTable, LookUpsFindTheFirstEntryAndLeaveTheTableAlone) {
  struct Case {
    WORD id;
    const char* name;
  } firstFound[] = {{0x409, "ENGLISH"},    {0x404, "CHINESE"}, {0x41A, "CROATIAN"},      {0x414, "NORWEGIAN"},
                    {0x416, "PORTUGUESE"}, {0x400, "NEUTRAL"}, {0xC0A, "SPANISH_MODERN"}};
  for (const Case& c : firstFound) {
    char name[64] = {};
    EXPECT_EQ(ovLangIDToLangName(c.id, name), S_OK);
    EXPECT_STREQ(name, c.name);
  }
  char untouched[64] = "before";
  EXPECT_EQ(ovLangIDToLangName(0x1234, untouched), E_FAIL);
  EXPECT_STREQ(untouched, "before");
  EXPECT_EQ(ovLangNameToLangId("english"), 0x409) << "names compare without regard to case";
  EXPECT_EQ(ovLangNameToLangId("Serbian"), 0x41A);
  EXPECT_EQ(ovLangNameToLangId("KLINGON"), 0);
  EXPECT_EQ(ovLangNameToLangId("ENGLISH\t"), 0) << "a name with a tab is no name";
}

TEST(EventLogReport, OneErrorEntryUnderTMQWithEveryText) {
  std::vector<eventlog::Event> events;
  eventlog::setSink([&](const eventlog::Event& e) { events.push_back(e); });
  const char* texts[] = {"FObjectType :: SetData failed\n", "QueryInterface for IID_IDataObject failed\n"};
  EXPECT_NE(ovReportErrorToEventLog(0, 2, texts), 0);
  eventlog::setSink({});
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].source, "TMQ");
  EXPECT_EQ(events[0].type, EVENTLOG_ERROR_TYPE);
  EXPECT_EQ(events[0].category, 0);
  EXPECT_EQ(events[0].eventId, 0u);
  EXPECT_EQ(events[0].strings, (std::vector<std::string>{texts[0], texts[1]}));
}

}  // namespace
}  // namespace qm::ovobj
