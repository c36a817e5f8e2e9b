// Reports to the event log under the source "TMQ", and the fixed table of language names with their
// Windows language identifiers. Not here: the engine's own messages (they go to the document's
// message sink).
#include "objdb/helpers/ovobj.h"
#include "platform/base/ascii.h"
#include "platform/eventlog/eventlog.h"

#include <cstring>
#include <mutex>

namespace qm::ovobj {

namespace {

// The names are stored tab-padded, as the library's data has always held them; the first use cuts
// each at its first tab, once per process.
OvLangEntry gLangTable[kOvLangCount] = {
    {"BULGARIAN\t\t", 0x402},        {"CHINESE\t\t", 0x404},
    {"CROATIAN\t\t", 0x41A},         {"CZECH\t\t\t", 0x405},
    {"DANISH\t\t", 0x406},           {"DUTCH\t\t\t", 0x413},
    {"ENGLISH\t\t", 0x409},          {"FINNISH\t\t", 0x40B},
    {"FRENCH\t\t", 0x40C},           {"GERMAN\t\t", 0x407},
    {"GREEK\t\t\t", 0x408},          {"HUNGARIAN\t\t", 0x40E},
    {"ICELANDIC\t\t", 0x40F},        {"ITALIAN\t\t", 0x410},
    {"JAPANESE\t\t", 0x411},         {"KOREAN\t\t", 0x412},
    {"NEUTRAL\t\t", 0x400},          {"NORWEGIAN\t\t", 0x414},
    {"POLISH\t\t", 0x415},           {"PORTUGUESE\t\t", 0x416},
    {"ROMANIAN\t\t", 0x418},         {"RUSSIAN\t\t", 0x419},
    {"SLOVAK\t\t", 0x41B},           {"SLOVENIAN\t\t", 0x424},
    {"SPANISH\t\t", 0x40A},          {"SWEDISH\t\t", 0x41D},
    {"TURKISH\t\t", 0x41F},          {"AFRIKAANS\t\t", 0x436},
    {"ALBANIAN\t\t", 0x41C},         {"BASQUE\t\t", 0x42D},
    {"BELARUSIAN\t\t", 0x423},       {"CATALAN\t\t", 0x403},
    {"ESTONIAN\t\t", 0x425},         {"INDONESIAN\t\t", 0x421},
    {"LATVIAN\t\t", 0x426},          {"LITHUANIAN\t\t", 0x427},
    {"SERBIAN\t\t", 0x41A},          {"THAI\t\t\t", 0x41E},
    {"CHINESE_HONGKONG\t", 0xC04},   {"CHINESE_SIMPLIFIED\t", 0x804},
    {"CHINESE_SINGAPORE\t", 0x1004}, {"CHINESE_TRADITIONAL\t", 0x404},
    {"DUTCH_BELGIAN\t", 0x813},      {"ENGLISH_AUS\t", 0xC09},
    {"ENGLISH_CAN\t", 0x1009},       {"ENGLISH_EIRE\t", 0x1809},
    {"ENGLISH_NZ\t", 0x1409},        {"ENGLISH_UK\t", 0x809},
    {"ENGLISH_US\t", 0x409},         {"FRENCH_BELGIAN\t", 0x80C},
    {"FRENCH_CANADIAN\t", 0xC0C},    {"FRENCH_SWISS\t", 0x100C},
    {"GERMAN_AUSTRIAN\t", 0xC07},    {"GERMAN_SWISS\t", 0x807},
    {"ITALIAN_SWISS\t", 0x810},      {"NORWEGIAN_BOKMAL\t", 0x414},
    {"NORWEGIAN_NYNORSK\t", 0x814},  {"PORTUGUESE_BRAZILIAN\t", 0x416},
    {"SPANISH_MEXICAN\t", 0x80A},    {"SPANISH_MODERN\t", 0xC0A},
};

const OvLangEntry* LangTable() {
  static std::once_flag cut;
  std::call_once(cut, [] {
    for (OvLangEntry& entry : gLangTable)
      if (char* tab = std::strchr(entry.name, '\t')) *tab = '\0';
  });
  return gLangTable;
}

}  // namespace

BOOL ovReportErrorToEventLog(DWORD eventId, WORD count, const char** texts) {
  HANDLE source = RegisterEventSourceA(nullptr, "TMQ");
  if (!source) return 0;
  // A report that cannot be written is lost; the result tells only whether the source closed.
  (void)ReportEventA(source, EVENTLOG_ERROR_TYPE, 0, eventId, nullptr, count, 0, texts, nullptr);
  return DeregisterEventSource(source);
}

int ovGetLangList(const OvLangEntry** out) {
  const OvLangEntry* table = LangTable();
  if (out) *out = table;
  return kOvLangCount;
}

HRESULT ovLangIDToLangName(WORD id, char* buffer) {
  if (!buffer) return E_INVALIDARG;
  for (const OvLangEntry* entry = LangTable(); entry != LangTable() + kOvLangCount; ++entry) {
    if (entry->id == id) {
      std::strcpy(buffer, entry->name);
      return S_OK;
    }
  }
  return E_FAIL;
}

WORD ovLangNameToLangId(const char* name) {
  if (!name) return 0;
  for (const OvLangEntry* entry = LangTable(); entry != LangTable() + kOvLangCount; ++entry)
    if (text::equalsNoCase(entry->name, name)) return entry->id;
  return 0;
}

}  // namespace qm::ovobj
