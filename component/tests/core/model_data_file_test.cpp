// The definitions data-file reader: load codes, sections, limits, bad lines and blocks, entity decoding,
// sort order, and the files written by the test-only writer. Files are built as readable text and
// scrambled with the shared scrambler; a few go through real files on disk.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "component/core/definitions_reader.h"
#include "component/tests/core/model_bdd_text.h"
#include "platform/testing/temp_folder.h"

namespace qm::component::core {

using namespace bddtext;

namespace {

const char* kHeader =
    "<?xml version=\"1.0\"?>\n"
    "\n"
    "<!--\n"
    "Browser definitions data file.\n"
    "Written by the definitions editor.\n"
    "Do not edit by hand.\n"
    "Every line ends with CR LF.\n"
    "The file is scrambled.\n"
    "\n"
    "Notice six.\n"
    "\n"
    "-->\n"
    "\n"
    "<!-- abcdefghij -->\n"
    "\n";

const char* kInfo =
    "<BDDInfo>\n"
    "<BDDVersion>1.05</BDDVersion>\n"
    "<BDDDate>12/1/2026</BDDDate>\n"
    "</BDDInfo>\n";

std::string declaration(const std::string& name, int type) {
  return "<Property name=\"" + name + "\">\n<type>" + std::to_string(type) + "</type>\n</Property>\n";
}

std::string browserTemplate(const std::string& name, const std::string& match, const std::string& values = {}) {
  return "<BrowserTemplate name=\"" + name + "\">\n<matchString>" + match +
         "</matchString>\n<parentID>DefaultBrowser</parentID>\n<desc>d</desc>\n" + values + "</BrowserTemplate>\n";
}

std::string filter(int priority, const std::string& property, const std::string& condition, const std::string& value,
                   const std::string& type, const std::string& dataField = "") {
  return "<filter id=\"K1\">\n  <priority>" + std::to_string(priority) + "</priority>\n  <property>" + property +
         "</property>\n  <condition>" + condition + "</condition>\n  <valueToSet>" + value + "</valueToSet>\n  <type>" +
         type + "</type>\n  <dataField>" + dataField + "</dataField>\n</filter>\n";
}

std::string dataFile(const std::string& declarations, const std::string& templates, const std::string& filters = {},
                     const std::string& info = kInfo) {
  return std::string(kHeader) + "<BrowserInfo>\n" + declarations + templates + filters + info + "</BrowserInfo>\n";
}

struct Loaded {
  DefinitionsLoad load;
  std::vector<std::string> reports;
  std::vector<DataFileIssue> issues;

  const DefinitionsSnapshot& defs() const { return *load.definitions; }
  const dbBrowsers* browser(const std::string& name) const {
    for (const dbBrowsers& b : defs().BrowserList)
      if (b.Values.InternalName == name) return &b;
    return nullptr;
  }
  bool reported(DataFileIssue issue) const { return std::find(issues.begin(), issues.end(), issue) != issues.end(); }
};

Loaded load(const std::string& text) {
  Loaded result;
  const std::vector<unsigned char> bytes = scrambleDefinitionsText(text);
  result.load = loadDefinitionsBytes(bytes, [&](const DataFileReport& report) {
    result.issues.push_back(report.issue);
    result.reports.push_back(formatDataFileReport(report));
  });
  return result;
}

std::string joined(const std::vector<std::string>& lines) {
  std::string all;
  for (const auto& line : lines) all += line + "\n";
  return all;
}

std::string fieldText(const CPropvalues& record, std::int32_t id) {
  std::string text;
  visitPropertyField(record, id, [&](const auto& field) {
    using T = std::decay_t<decltype(field)>;
    if constexpr (std::is_same_v<T, std::string>)
      text = field;
    else if constexpr (std::is_same_v<T, char>)
      text = field ? std::string(1, field) : std::string();
    else if constexpr (std::is_same_v<T, double>) {
      std::ostringstream out;
      out << field;
      text = out.str();
    } else
      text = std::to_string(field);
  });
  return text;
}

// ---- load codes --------------------------------------------------------------------------------------

TEST(DataFileLoad, CodesForMissingEmptyCorruptAndGoodFiles) {
  ::qm::testing::TempFolder dir("model_data_file_test");
  const std::string good = dataFile("", browserTemplate("Default", "*"));
  writeDefinitionsFile(dir.file("good.bdd"), good);
  std::ofstream(dir.file("empty.bdd"), std::ios::binary).flush();
  {
    std::ofstream plain(dir.file("plain.bdd"), std::ios::binary);
    plain << definitionsTextWithCrLf(good);  // not scrambled: reads as noise
  }
  writeDefinitionsFile(dir.file("nomarker.bdd"), "<BrowserInfo>\n<BrowserTemplate name=\"x\">\n</BrowserTemplate>\n");

  struct Case {
    const char* what;
    std::string path;
    int code;
  };
  const Case cases[] = {
      {"missing file", dir.file("missing.bdd"), kDataFileCannotOpen},
      {"directory", dir.file(""), kDataFileCannotOpen},
      {"empty file", dir.file("empty.bdd"), kDataFileEmpty},
      {"file that was never scrambled", dir.file("plain.bdd"), kDataFileCorrupt},
      {"file without the closing marker", dir.file("nomarker.bdd"), kDataFileCorrupt},
      {"good file", dir.file("good.bdd"), kDataFileLoaded},
  };
  for (const Case& c : cases) {
    const DefinitionsLoad result = loadDefinitionsFile(c.path);
    EXPECT_EQ(result.code, c.code) << c.what;
    EXPECT_EQ(result.definitions != nullptr, c.code == kDataFileLoaded) << c.what;
  }
}

TEST(DataFileLoad, MarkersElsewhereButNoBrowserInfoLineLoadsNothing) {
  const std::string text = std::string(kHeader) + "<BrowserInfo> \n" + declaration("Tablet", 2) +
                           browserTemplate("Default", "*", "<Browser>Default</Browser>\n") + kInfo + "</BrowserInfo>\n";
  const Loaded loaded = load(text);
  ASSERT_EQ(loaded.load.code, kDataFileLoaded);
  EXPECT_TRUE(loaded.defs().BrowserList.empty());
  EXPECT_EQ(loaded.defs().Properties.customCount(), 0u);
  EXPECT_FALSE(loaded.defs().BddVersion.has_value());
  EXPECT_FALSE(loaded.defs().BddDate.has_value());
  EXPECT_EQ(loaded.defs().Properties.FindPropertyId("majorver"), 101) << "the built-ins are registered all the same";
}

TEST(DataFileLoad, BrowserInfoLineIsFoundInAnyCase) {
  const std::string text =
      std::string(kHeader) + "<browserINFO>\n" + browserTemplate("Default", "*") + kInfo + "</BrowserInfo>\n";
  const Loaded loaded = load(text);
  ASSERT_EQ(loaded.load.code, kDataFileLoaded);
  EXPECT_EQ(loaded.defs().BrowserList.size(), 1u);
  EXPECT_EQ(loaded.defs().BddVersion.value_or("-"), "1.05");
  EXPECT_EQ(loaded.defs().BddDate.value_or("-"), "12/1/2026");
}

TEST(DataFileLoad, LineEndsOtherThanCrLfReadTheSame) {
  const std::string text =
      dataFile(declaration("Tablet", 2), browserTemplate("Default", "*", "<Tablet>True</Tablet>\n"));
  const std::string crLf = definitionsTextWithCrLf(text);
  std::string lfOnly, loneCr;
  for (char c : crLf) {
    if (c != '\r') lfOnly.push_back(c);
    if (c != '\n') loneCr.push_back(c);
  }
  for (const std::string& variant : {lfOnly, loneCr}) {
    const DefinitionsLoad result = loadDefinitionsText(variant);
    ASSERT_EQ(result.code, kDataFileLoaded);
    ASSERT_EQ(result.definitions->BrowserList.size(), 1u);
    const CDynamicProp* tablet = result.definitions->BrowserList[0].Values.DynamicProps.find(600);
    ASSERT_NE(tablet, nullptr);
    EXPECT_EQ(tablet->PropertyValue, "True");
  }
}

// ---- property declarations --------------------------------------------------------------------------

TEST(DataFileDeclarations, EachTypeGetsTheNextIdInFileOrder) {
  const Loaded loaded = load(dataFile(declaration("Tablet", 2) + declaration("MaxTouchPoints", 1) +
                                          declaration("PixelRatio", 3) + declaration("Vendor", 4),
                                      browserTemplate("Default", "*")));
  const PropertyRegistry& p = loaded.defs().Properties;
  struct Case {
    const char* lowerName;
    std::int32_t id;
    std::int32_t type;
    const char* name;
  };
  const Case cases[] = {
      {"tablet", 600, kPropertyTypeBoolean, "Tablet"},
      {"maxtouchpoints", 601, kPropertyTypeInteger, "MaxTouchPoints"},
      {"pixelratio", 602, kPropertyTypeSingle, "PixelRatio"},
      {"vendor", 603, kPropertyTypeOther, "Vendor"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(p.FindPropertyId(c.lowerName), c.id) << c.lowerName;
    EXPECT_EQ(p.FindPropertyType(c.lowerName), c.type) << c.lowerName;
    ASSERT_NE(p.findById(c.id), nullptr);
    EXPECT_EQ(p.findById(c.id)->PropertyName, c.name) << "the name is kept as written";
  }
  EXPECT_EQ(p.PropertyNames().size(), 148u);
  EXPECT_TRUE(loaded.reports.empty()) << joined(loaded.reports);
}

TEST(DataFileDeclarations, RepeatedAndBuiltinNamesTakeNoId) {
  const Loaded loaded =
      load(dataFile(declaration("Majorver", 1) + declaration("Tablet", 2) + declaration("BROWSER", 4) +
                        declaration("TABLET", 1) + declaration("Vendor", 4),
                    browserTemplate("Default", "*")));
  const PropertyRegistry& p = loaded.defs().Properties;
  EXPECT_EQ(p.FindPropertyId("majorver"), 101);
  EXPECT_EQ(p.FindPropertyId("browser"), 106);
  EXPECT_EQ(p.FindPropertyId("tablet"), 600);
  EXPECT_EQ(p.FindPropertyType("tablet"), kPropertyTypeBoolean) << "the first declaration decides";
  EXPECT_EQ(p.FindPropertyId("vendor"), 601) << "skipped declarations take no id";
  EXPECT_EQ(p.customCount(), 2u);
  EXPECT_TRUE(loaded.reports.empty()) << "the editor declares the built-ins too; that is no problem";
}

TEST(DataFileDeclarations, BadDeclarationsAreSkippedAndReportedAndTheRestKept) {
  struct Case {
    const char* what;
    std::string section;
    DataFileIssue issue;
  };
  const std::string name199(199, 'n'), name200(200, 'n');
  const Case cases[] = {
      {"empty line", "\n", DataFileIssue::StrayDeclarationLine},
      {"unknown line", "<Comment>x</Comment>\n", DataFileIssue::StrayDeclarationLine},
      {"type 0", declaration("Zero", 0), DataFileIssue::BadDeclaration},
      {"type 5", declaration("Five", 5), DataFileIssue::BadDeclaration},
      {"type line without a name", "<type>1</type>\n", DataFileIssue::StrayDeclarationLine},
      {"name without a type", "<Property name=\"Lonely\">\n</Property>\n", DataFileIssue::BadDeclaration},
      {"name without closing quote", "<Property name=\"Open>\n<type>1</type>\n</Property>\n",
       DataFileIssue::BadDeclaration},
      {"name of 200 characters", declaration(name200, 1), DataFileIssue::BadDeclaration},
  };
  for (const Case& c : cases) {
    const Loaded loaded = load(dataFile(declaration("Before", 4) + c.section + declaration("After", 2),
                                        browserTemplate("Default", "*", "<After>True</After>\n")));
    const PropertyRegistry& p = loaded.defs().Properties;
    EXPECT_EQ(p.FindPropertyId("before"), 600) << c.what;
    EXPECT_EQ(p.FindPropertyId("after"), 601) << c.what;
    EXPECT_EQ(p.customCount(), 2u) << c.what;
    EXPECT_TRUE(loaded.reported(c.issue)) << c.what << "\n" << joined(loaded.reports);
    EXPECT_EQ(loaded.defs().BrowserList.size(), 1u) << c.what;
  }
  // A stray line is quoted by its first 60 bytes, never half a character.
  const Loaded stray = load(dataFile(std::string(59, 'x') + "\xC3\xA9\n", browserTemplate("Default", "*")));
  ASSERT_EQ(stray.reports.size(), 1u);
  EXPECT_NE(stray.reports[0].find(std::string(59, 'x')), std::string::npos) << stray.reports[0];
  EXPECT_EQ(stray.reports[0].find('\xC3'), std::string::npos) << stray.reports[0];

  const Loaded longest = load(dataFile(declaration(name199, 1), browserTemplate("Default", "*")));
  EXPECT_EQ(longest.defs().Properties.FindPropertyId(name199), 600) << "199 characters are allowed";
}

// ---- browser templates ------------------------------------------------------------------------------

TEST(DataFileTemplates, ValuesGoIntoFieldsByKind) {
  struct Case {
    const char* what;
    const char* tag;
    const char* value;
    std::int32_t id;
    const char* expected;
  };
  const Case cases[] = {
      {"integer", "Majorver", "8", 101, "8"},
      {"integer with blanks and sign", "AuthenticodeUpdate", "  -12abc", 123, "-12"},
      {"integer without digits", "Width", "wide", 145, "0"},
      {"integer beyond 32 bits saturates", "Height", "99999999999", 147, "2147483647"},
      {"double", "Minorver", "0.25", 102, "0.25"},
      {"double with exponent", "Version", "1.5e1", 104, "15"},
      {"double without digits", "JavaScriptVer", "x", 136, "0"},
      {"character", "Minorverlet", "beta", 103, "b"},
      {"empty character", "Minorverlet", "", 103, ""},
      {"text", "Browser", "Firefox", 106, "Firefox"},
      {"text keeps quotes and >", "Platform", "Win\"64\" > x", 120, "Win\"64\" > x"},
      {"text with a < inside", "OSDetails", "a<b", 126, "a<b"},
      {"text with an entity", "DeviceName", "AT&amp;T", 239, "AT&T"},
      {"entity decoded once", "DeviceType", "&amp;amp;", 247, "&amp;"},
      {"other entities stay", "Language", "&lt;en&gt;", 121, "&lt;en&gt;"},
      {"flag true", "Frames", "true", 107, "-1"},
      {"flag True", "Tables", "True", 108, "-1"},
      {"flag T", "Cookies", "T", 109, "-1"},
      {"flag yes", "JavaScript", "yes", 112, "0"},
      {"flag 1", "JavaApplets", "1", 113, "0"},
      {"flag empty", "ActiveXControls", "", 114, "0"},
      {"tag in another case", "MAJORVER", "7", 101, "7"},
  };
  for (const Case& c : cases) {
    const std::string line = std::string("<") + c.tag + ">" + c.value + "</" + c.tag + ">\n";
    const Loaded loaded = load(dataFile("", browserTemplate("T", "*", line)));
    ASSERT_EQ(loaded.defs().BrowserList.size(), 1u) << c.what << "\n" << joined(loaded.reports);
    EXPECT_EQ(fieldText(loaded.defs().BrowserList[0].Values, c.id), c.expected) << c.what;
  }
}

TEST(DataFileTemplates, ValuesWithoutAFieldGoIntoDynamicProps) {
  const Loaded loaded = load(dataFile(
      declaration("Tablet", 2) + declaration("Vendor", 4),
      browserTemplate("Phone", "*phone*",
                      "<ConnectionSpeed>512</ConnectionSpeed>\n<Tablet>False</Tablet>\n<Vendor>A&amp;B</Vendor>\n"
                      "<NoSuchProperty>x</NoSuchProperty>\n<SSLCipherSuite>RC4</SSLCipherSuite>\n"
                      "<Country>NL</Country>\n")));
  const dbBrowsers* phone = loaded.browser("Phone");
  ASSERT_NE(phone, nullptr);
  const CDynamicPropMap& dyn = phone->Values.DynamicProps;
  struct Case {
    std::int32_t id;
    std::int32_t type;
    const char* name;
    const char* value;
  };
  const Case cases[] = {
      {151, 0, "ConnectionSpeed", "512"},
      {215, 0, "Country", "NL"},
      {600, kPropertyTypeBoolean, "Tablet", "False"},
      {601, kPropertyTypeOther, "Vendor", "A&B"},
  };
  for (const Case& c : cases) {
    const CDynamicProp* prop = dyn.find(c.id);
    ASSERT_NE(prop, nullptr) << c.name;
    EXPECT_EQ(prop->PropertyType, c.type) << c.name;
    EXPECT_EQ(prop->PropertyName, c.name) << c.name;
    EXPECT_EQ(prop->LowerName, proptext::lowerAsciiCopy(c.name)) << c.name;
    EXPECT_EQ(prop->PropertyValue, c.value) << c.name;
  }
  EXPECT_EQ(dyn.size(), 4u) << "unknown tags, parentID, desc and SSLCipherSuite are passed over";
  EXPECT_EQ(phone->Values.ConnectionSpeed, 512) << "the field holds the template's value too: every reader reads it";
  EXPECT_EQ(phone->Values.InternalName, "Phone");
}

TEST(DataFileTemplates, MatchStringIsCutEscapedAndLowerCased) {
  struct Case {
    const char* what;
    std::string written;
    std::string stored;
  };
  const std::string ninety = std::string(80, 'a') + "bcdefghijk";
  const Case cases[] = {
      {"empty means any", "", "*"},
      {"lower-cased", "Mozilla/5.0 (Windows NT*", "mozilla/5.0 (windows nt*"},
      {"90 characters keep their first 75", ninety, ninety.substr(0, 75)},
      {"escaped brackets", "*\\[en\\]*", "*~en`*"},
      {"other escapes stay", "*\\x\\*", "*\\x\\*"},
      {"entity decoded before the cut", std::string(74, 'a') + "&amp;b", std::string(74, 'a') + "&"},
      {"< inside a match string", "*<b>*", "*<b>*"},
  };
  for (const Case& c : cases) {
    const Loaded loaded = load(dataFile("", browserTemplate("T", c.written)));
    ASSERT_EQ(loaded.defs().BrowserList.size(), 1u) << c.what;
    EXPECT_EQ(loaded.defs().BrowserList[0].MatchString, c.stored) << c.what;
  }
}

TEST(DataFileTemplates, LongerMatchStringsComeFirstAndEqualLengthsKeepFileOrder) {
  std::string templates;
  const std::vector<std::pair<std::string, std::string>> written = {
      {"A", "*aaaa*"}, {"B", "*b*"}, {"C", "*cccc*"},    {"D", "*dd*"},
      {"E", "*eeee*"}, {"F", "*f*"}, {"G", "*gggggggg*"}};
  // Enough equal-length templates that an unstable sort would be likely to mix them.
  for (const auto& [name, match] : written) templates += browserTemplate(name, match);
  for (int i = 0; i < 40; ++i) templates += browserTemplate("X" + std::to_string(i), "*x" + std::string(3, 'x') + "*");
  const Loaded loaded = load(dataFile("", templates));
  std::vector<std::string> order;
  for (const dbBrowsers& b : loaded.defs().BrowserList) order.push_back(b.Values.InternalName);
  ASSERT_EQ(order.size(), 47u);
  EXPECT_EQ(order[0], "G");
  const std::vector<std::string> sixes = {order.begin() + 1, order.begin() + 4};
  EXPECT_EQ(sixes, (std::vector<std::string>{"A", "C", "E"}));
  for (int i = 0; i < 40; ++i) EXPECT_EQ(order[4 + i], "X" + std::to_string(i));
  EXPECT_EQ(order[44], "D");
  EXPECT_EQ(order[45], "B");
  EXPECT_EQ(order[46], "F");
}

TEST(DataFileTemplates, BadTemplatesAreSkippedAndTheirNeighboursKept) {
  struct Case {
    const char* what;
    std::string block;
    DataFileIssue issue;
  };
  const Case cases[] = {
      {"no matchString line", "<BrowserTemplate name=\"Bad\">\n<Browser>B</Browser>\n</BrowserTemplate>\n",
       DataFileIssue::BadTemplate},
      {"two matchString lines",
       "<BrowserTemplate name=\"Bad\">\n<matchString>*a*</matchString>\n<matchString>*b*</matchString>\n"
       "</BrowserTemplate>\n",
       DataFileIssue::BadTemplate},
      {"no closing line", "<BrowserTemplate name=\"Bad\">\n<matchString>*bad*</matchString>\n",
       DataFileIssue::BadTemplate},
      {"name without closing quote",
       "<BrowserTemplate name=\"Bad>\n<matchString>*bad*</matchString>\n</BrowserTemplate>\n",
       DataFileIssue::BadTemplate},
  };
  for (const Case& c : cases) {
    const Loaded loaded =
        load(dataFile("", browserTemplate("First", "*first*") + c.block + browserTemplate("Last", "*last*"),
                      filter(1, "Browser", "*x*", "X", "UA")));
    std::vector<std::string> names;
    for (const dbBrowsers& b : loaded.defs().BrowserList) names.push_back(b.Values.InternalName);
    EXPECT_EQ(names, (std::vector<std::string>{"First", "Last"})) << c.what << "\n" << joined(loaded.reports);
    EXPECT_TRUE(loaded.reported(c.issue)) << c.what << "\n" << joined(loaded.reports);
    EXPECT_EQ(loaded.defs().UaFilters.size(), 1u) << c.what;
    EXPECT_EQ(loaded.defs().BddVersion.value_or("-"), "1.05") << c.what;
  }
}

TEST(DataFileTemplates, ValueQuotingAnotherBlocksOpeningLineStaysInItsTemplate) {
  const Loaded loaded = load(dataFile(
      "",
      browserTemplate("A", "*a*", "<Browser><filter id=\"K1\"> &amp; <BDDInfo></Browser>\n<Majorver>3</Majorver>\n")));
  ASSERT_EQ(loaded.defs().BrowserList.size(), 1u) << joined(loaded.reports);
  EXPECT_EQ(loaded.defs().BrowserList[0].Values.Browser, "<filter id=\"K1\"> & <BDDInfo>");
  EXPECT_EQ(loaded.defs().BrowserList[0].Values.Majorver, 3);
  EXPECT_TRUE(loaded.reports.empty()) << joined(loaded.reports);
}

// The editor writes a description of any length and does not escape "<" or ">" in values: neither may
// cost a template.
TEST(DataFileTemplates, LongLinesAndQuotedClosingTagsKeepTheirTemplate) {
  const std::string description = "<desc>" + std::string(5000, 'd') + "</desc>\n";
  const std::string longValue = "<Browser>" + std::string(2100, 'x') + "</Browser>\n";
  const std::string text = dataFile(
      "",
      browserTemplate("A", "*a*", description + "<Platform>x</BrowserTemplate>y</Platform>\n<Majorver>3</Majorver>\n") +
          browserTemplate("B", "*b*", longValue + "<Majorver>4</Majorver>\n") +
          browserTemplate(std::string(201, 'n'), "*n*") + browserTemplate("C", "*c*"));
  const Loaded loaded = load(text);
  ASSERT_EQ(loaded.defs().BrowserList.size(), 4u) << joined(loaded.reports);
  const dbBrowsers* a = loaded.browser("A");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->Values.Platform, "x</BrowserTemplate>y") << "a closing tag inside a value is a value";
  EXPECT_EQ(a->Values.Majorver, 3) << "the lines after the long description still belong to A";
  const dbBrowsers* b = loaded.browser("B");
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->Values.Browser, std::string(kMaxValueLength, 'x')) << "an over-long value is cut to 99 characters";
  EXPECT_EQ(b->Values.Majorver, 4);
  EXPECT_NE(loaded.browser(std::string(200, 'n')), nullptr) << "a 201-character name is cut to 200";
  EXPECT_NE(loaded.browser("C"), nullptr);

  // Each long line is reported with its own line number; nothing was skipped.
  auto lineOf = [&](std::string_view start) {
    std::size_t number = 1;
    for (std::size_t at = 0; at < text.find(start); ++at)
      if (text[at] == '\n') ++number;
    return number;
  };
  const std::vector<std::string> expected = {
      "Definitions data file, line " + std::to_string(lineOf("<desc>ddd")) + ": " +
          std::string(dataFileIssueText(DataFileIssue::LongTemplateLine)) + " (A)",
      "Definitions data file, line " + std::to_string(lineOf("<Browser>xxx")) + ": " +
          std::string(dataFileIssueText(DataFileIssue::LongTemplateLine)) + " (B)",
      "Definitions data file, line " + std::to_string(lineOf("<BrowserTemplate name=\"nnn")) + ": " +
          std::string(dataFileIssueText(DataFileIssue::ValueCut)) + " (template name longer than 200 characters)",
  };
  EXPECT_EQ(loaded.reports, expected);
  EXPECT_EQ(loaded.load.skippedBlocks, 0u);
  EXPECT_EQ(loaded.load.problems, 3u);
}

TEST(DataFileTemplates, SkippedBlocksAreCounted) {
  const Loaded loaded =
      load(dataFile(declaration("NoType", 4).substr(0, 22) + "\n" + declaration("Fine", 4),
                    browserTemplate("First", "*first*") +
                        "<BrowserTemplate name=\"Bad\">\n<Browser>B</Browser>\n</BrowserTemplate>\n",
                    filter(1, "Browser", "*x*", "X", "Nope") + filter(1, "Browser", "*x*", "X", "UA")));
  EXPECT_EQ(loaded.load.skippedBlocks, 3u) << joined(loaded.reports);
  EXPECT_EQ(loaded.defs().BrowserList.size(), 1u);
  EXPECT_EQ(loaded.defs().UaFilters.size(), 1u);
}

TEST(DataFileTemplates, LineOfExactlyTheLimitIsRead) {
  const std::string value(1999 - std::string("<Browser></Browser>").size(), 'x');
  const Loaded loaded = load(dataFile("", browserTemplate("A", "*a*", "<Browser>" + value + "</Browser>\n")));
  ASSERT_EQ(loaded.defs().BrowserList.size(), 1u);
  EXPECT_EQ(loaded.defs().BrowserList[0].Values.Browser, value.substr(0, kMaxValueLength));
  EXPECT_TRUE(loaded.reported(DataFileIssue::ValueCut));
  EXPECT_FALSE(loaded.reported(DataFileIssue::LineTooLong));
}

TEST(DataFileTemplates, ValuesAreCutToTheirLimitWithoutSplittingACharacter) {
  const std::string value = std::string(98, 'a') + "\xC3\xA9" + "zz";  // an e-acute across the 99th byte
  const Loaded loaded = load(dataFile("", browserTemplate("A", "*a*", "<Browser>" + value + "</Browser>\n")));
  EXPECT_EQ(loaded.defs().BrowserList[0].Values.Browser, std::string(98, 'a'));
}

// ---- filters ----------------------------------------------------------------------------------------

TEST(DataFileFilters, SortedByPriorityWithEqualPrioritiesInFileOrder) {
  const Loaded loaded = load(
      dataFile("", browserTemplate("Default", "*"),
               filter(5, "Browser", "*first*", "One", "UA") + filter(9, "Browser", "*second*", "Two", "UA") +
                   filter(5, "Browser", "*third*", "Three", "UA") + filter(-3, "Platform", "*", "P", "Cookie", "os")));
  const auto& ua = loaded.defs().UaFilters;
  ASSERT_EQ(ua.size(), 3u);
  EXPECT_EQ(ua[0].ValueToSet, "Two");
  EXPECT_EQ(ua[1].ValueToSet, "One");
  EXPECT_EQ(ua[2].ValueToSet, "Three");
  ASSERT_EQ(loaded.defs().OtherFilters.size(), 1u);
  EXPECT_EQ(loaded.defs().OtherFilters[0].Priority, -3);
}

TEST(DataFileFilters, FieldsAreReadAsWrittenOrConverted) {
  const Loaded loaded = load(dataFile(
      "", browserTemplate("Default", "*"),
      filter(3, "CONNECTIONSPEED", "*Fast\\[1\\]*", "Value &amp; More", "ENV", "HTTP_X_Speed") +
          filter(2, "NoSuchProperty", "*", "v", "Cert", "SUBJECT") + filter(1, "Browser", "*", "b", "Cookie", "c")));
  const auto& other = loaded.defs().OtherFilters;
  ASSERT_EQ(other.size(), 3u) << joined(loaded.reports);
  EXPECT_EQ(other[0].Type, kFilterEnv);
  EXPECT_EQ(other[0].PropertyId, 151) << "the property name is found in any case";
  EXPECT_EQ(other[0].Condition, "*fast~1`*");
  EXPECT_EQ(other[0].ValueToSet, "Value &amp; More") << "filter fields are not escaped by the editor";
  EXPECT_EQ(other[0].DataField, "HTTP_X_Speed");
  EXPECT_EQ(other[1].Type, kFilterCert);
  EXPECT_EQ(other[1].PropertyId, 0) << "an unknown property is kept with id 0";
  EXPECT_EQ(other[2].Type, kFilterCookie);
  EXPECT_TRUE(loaded.defs().isRequestFiltered(151));
  EXPECT_TRUE(loaded.defs().isRequestFiltered(106));
  EXPECT_FALSE(loaded.defs().isRequestFiltered(120));
}

TEST(DataFileFilters, BadFiltersAreSkippedAndReported) {
  struct Case {
    const char* what;
    std::string block;
  };
  const std::string noType =
      "<filter id=\"K2\">\n  <priority>1</priority>\n  <property>Browser</property>\n</filter>\n";
  const std::string noPriority = "<filter id=\"K2\">\n  <property>Browser</property>\n  <type>UA</type>\n</filter>\n";
  const std::string noProperty = "<filter id=\"K2\">\n  <priority>1</priority>\n  <type>UA</type>\n</filter>\n";
  const std::string unclosed =
      "<filter id=\"K2\">\n  <priority>1</priority>\n  <property>Browser</property>\n"
      "  <type>UA</type>\n";
  const Case cases[] = {
      {"type in lower case", filter(4, "Platform", "*", "x", "ua")},
      {"empty type", filter(4, "Platform", "*", "x", "")},
      {"condition of 84 characters", filter(4, "Platform", std::string(84, 'c'), "x", "Cookie")},
      {"no type line", noType},
      {"no priority line", noPriority},
      {"no property line", noProperty},
      {"no closing line", unclosed},
      {"line over the limit", filter(4, "Platform", "*", std::string(2000, 'v'), "ENV")},
  };
  for (const Case& c : cases) {
    const Loaded loaded =
        load(dataFile("", browserTemplate("Default", "*"),
                      filter(7, "Browser", "*a*", "A", "UA") + c.block + filter(6, "Browser", "*b*", "B", "UA")));
    std::vector<std::string> values;
    for (const dbFilters& f : loaded.defs().UaFilters) values.push_back(f.ValueToSet);
    EXPECT_EQ(values, (std::vector<std::string>{"A", "B"})) << c.what << "\n" << joined(loaded.reports);
    EXPECT_TRUE(loaded.defs().OtherFilters.empty()) << c.what;
    EXPECT_FALSE(loaded.defs().isRequestFiltered(120)) << c.what;
    EXPECT_FALSE(loaded.reports.empty()) << c.what;
  }
  const Loaded longest =
      load(dataFile("", browserTemplate("Default", "*"), filter(4, "Platform", std::string(83, 'c'), "x", "Cookie")));
  EXPECT_EQ(longest.defs().OtherFilters.size(), 1u) << "a condition of 83 characters is allowed";
}

TEST(DataFileFilters, TypeLineBeforePropertyLineStillMarksTheProperty) {
  const std::string block =
      "<filter id=\"K9\">\n  <priority>1</priority>\n  <type>ENV</type>\n"
      "  <property>Platform</property>\n  <condition>*</condition>\n</filter>\n";
  const Loaded loaded = load(dataFile("", browserTemplate("Default", "*"), block));
  ASSERT_EQ(loaded.defs().OtherFilters.size(), 1u);
  EXPECT_TRUE(loaded.defs().isRequestFiltered(120));
}

TEST(DataFileFilters, TagLineOutsideAFilterIsReported) {
  const Loaded loaded = load(dataFile("", browserTemplate("Default", "*"),
                                      "  <priority>1</priority>\n" + filter(1, "Browser", "*", "x", "UA")));
  EXPECT_EQ(loaded.defs().UaFilters.size(), 1u);
  EXPECT_TRUE(loaded.reported(DataFileIssue::StrayFilterLine));
}

// ---- version block ----------------------------------------------------------------------------------

TEST(DataFileInfo, VersionAndDateAreKeptAsWrittenOrLeftAbsent) {
  struct Case {
    const char* what;
    std::string info;
    std::optional<std::string> version;
    std::optional<std::string> date;
  };
  const Case cases[] = {
      {"both", kInfo, "1.05", "12/1/2026"},
      {"no block", "", std::nullopt, std::nullopt},
      {"version only", "<BDDInfo>\n<BDDVersion>2.</BDDVersion>\n</BDDInfo>\n", "2.", std::nullopt},
      {"empty version", "<BDDInfo>\n<BDDVersion></BDDVersion>\n<BDDDate>d</BDDDate>\n</BDDInfo>\n", "", "d"},
      {"version over 99 characters", "<BDDInfo>\n<BDDVersion>" + std::string(120, '9') + "</BDDVersion>\n</BDDInfo>\n",
       std::string(99, '9'), std::nullopt},
      {"tags in another case", "<bddinfo>\n<bddVERSION>v</bddVERSION>\n<BddDate>x</BddDate>\n</bddinfo>\n", "v", "x"},
  };
  for (const Case& c : cases) {
    const Loaded loaded =
        load(dataFile("", browserTemplate("Default", "*"), filter(1, "Browser", "*", "x", "UA"), c.info));
    EXPECT_EQ(loaded.defs().BddVersion, c.version) << c.what;
    EXPECT_EQ(loaded.defs().BddDate, c.date) << c.what;
    EXPECT_EQ(loaded.defs().UaFilters.size(), 1u) << c.what;
  }
}

// ---- whole files ------------------------------------------------------------------------------------

// The source tree: from the test environment, else as the build recorded it.
std::string sourceRoot() {
  const char* root = std::getenv("QM_SOURCE_DIR");
  if (root && *root) return root;
#ifdef QM_MODEL_SOURCE_DIR
  return QM_MODEL_SOURCE_DIR;
#else
  return ".";
#endif
}

std::string sourceFile(const std::string& relative) {
  return sourceRoot() + "/component/tests/testdata/" + relative;
}

std::string readText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

TEST(DataFileFixtures, ScrambledFixtureReadsLikeItsText) {
  const std::string text = readText(sourceFile("model_small_defs.txt"));
  ASSERT_FALSE(text.empty()) << "fixture missing: " << sourceFile("model_small_defs.txt");
  const DefinitionsLoad fromFile = loadDefinitionsFile(sourceFile("model_small_defs.bdd"));
  const DefinitionsLoad fromText = loadDefinitionsText(definitionsTextWithCrLf(text));
  ASSERT_EQ(fromFile.code, kDataFileLoaded) << "the committed data file no longer unscrambles";
  ASSERT_EQ(fromText.code, kDataFileLoaded);
  const DefinitionsSnapshot& a = *fromFile.definitions;
  const DefinitionsSnapshot& b = *fromText.definitions;
  ASSERT_EQ(a.BrowserList.size(), b.BrowserList.size());
  for (std::size_t i = 0; i < a.BrowserList.size(); ++i) {
    EXPECT_EQ(a.BrowserList[i].MatchString, b.BrowserList[i].MatchString);
    EXPECT_EQ(a.BrowserList[i].Values.InternalName, b.BrowserList[i].Values.InternalName);
  }
  EXPECT_EQ(a.BddVersion, b.BddVersion);
  EXPECT_EQ(fromFile.problems, 0u);
  // What the fixture holds, so that a reader change that drops everything cannot pass.
  EXPECT_GE(a.BrowserList.size(), 4u);
  EXPECT_EQ(a.BrowserList.back().MatchString, "*");
  EXPECT_GE(a.Properties.customCount(), 1u);
  EXPECT_FALSE(a.UaFilters.empty());
  EXPECT_TRUE(a.BddVersion.has_value());
}

TEST(DataFileFixtures, EveryFuzzCorpusFileLoadsWithoutProblems) {
  const std::filesystem::path corpus = std::filesystem::path(sourceRoot()) / "component/fuzz/corpus";
  ASSERT_TRUE(std::filesystem::is_directory(corpus)) << corpus;
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(corpus)) {
    std::vector<std::string> reports;
    const DefinitionsLoad loaded = loadDefinitionsText(
        readText(entry.path().string()), [&](const DataFileReport& r) { reports.push_back(formatDataFileReport(r)); });
    EXPECT_EQ(loaded.code, kDataFileLoaded) << entry.path();
    EXPECT_TRUE(reports.empty()) << entry.path() << "\n" << joined(reports);
    if (loaded.definitions) {
      EXPECT_FALSE(loaded.definitions->BrowserList.empty()) << entry.path();
    }
    ++files;
  }
  EXPECT_GT(files, 0);
}

TEST(DataFileReports, ReportsStopAfterTheLimit) {
  std::string noise;
  for (int i = 0; i < 300; ++i) noise += "\n";  // empty lines among the declarations
  const Loaded loaded = load(dataFile(noise, browserTemplate("Default", "*")));
  EXPECT_EQ(loaded.reports.size(), kMaxDataFileReports + 1);
  EXPECT_EQ(loaded.issues.back(), DataFileIssue::TooManyIssues);
  EXPECT_EQ(loaded.load.problems, 300u);
  EXPECT_EQ(loaded.defs().BrowserList.size(), 1u);
  EXPECT_NE(loaded.reports.front().find("line 17"), std::string::npos) << loaded.reports.front();
}

}  // namespace

}  // namespace qm::component::core
