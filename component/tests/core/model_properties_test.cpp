// The built-in property list, the property index and the value record's defaults and copy rule.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>

#include "component/core/property_records.h"

namespace qm::component::core {

namespace {

// The ids whose template values go into DynamicProps, as the reader's description lists them, in ranges;
// checked against the Dynamic column of the built-in list.
const std::vector<std::pair<int, int>> kDynamicIdRanges = {
    {144, 144}, {149, 153}, {156, 163}, {176, 207}, {210, 210},
    {212, 212}, {215, 218}, {221, 237}, {240, 244}, {246, 246},
};

// The field groups of the reader's description, checked against the Kind column.
struct KindGroup {
  PropKind kind;
  std::vector<int> ids;
};
const std::vector<KindGroup> kFieldGroups = {
    {PropKind::Integer, {101, 123, 139, 143, 145, 146, 147, 148, 164, 167, 172, 173, 219}},
    {PropKind::Double, {102, 104, 136, 155}},
    {PropKind::Character, {103}},
    {PropKind::Text, {105, 106, 120, 121, 126, 130, 137, 166, 168, 169, 211, 214, 220, 239, 247}},
    {PropKind::Boolean,
     {107, 108, 109, 110, 111, 112, 113, 114, 115, 116, 117, 118, 119, 122, 124, 125, 127, 128, 129, 131,
      132, 133, 134, 135, 138, 140, 141, 142, 154, 165, 170, 171, 174, 175, 208, 209, 213, 238, 245}},
};

bool inDynamicRanges(int id) {
  return std::any_of(kDynamicIdRanges.begin(), kDynamicIdRanges.end(),
                     [id](auto range) { return id >= range.first && id <= range.second; });
}

TEST(BuiltinPropertyList, TemplateSourceAgreesWithTheListOfDynamicIds) {
  int dynamicCount = 0;
  for (const BuiltinProperty& p : kBuiltinProperties) {
    const bool dynamic = p.source == PropSource::Dynamic;
    dynamicCount += dynamic;
    EXPECT_EQ(dynamic, inDynamicRanges(p.id)) << p.name << " (" << p.id << ") has the wrong template source";
  }
  EXPECT_EQ(dynamicCount, 75);
}

TEST(BuiltinPropertyList, FieldKindsAgreeWithTheReaderGroups) {
  std::set<int> grouped;
  for (const KindGroup& group : kFieldGroups) {
    for (int id : group.ids) {
      const BuiltinProperty* p = findBuiltinProperty(id);
      ASSERT_NE(p, nullptr) << id;
      EXPECT_EQ(p->kind, group.kind) << p->name;
      EXPECT_EQ(p->source, PropSource::Field) << p->name;
      grouped.insert(id);
    }
  }
  EXPECT_EQ(grouped.size(), 72u);
  for (const BuiltinProperty& p : kBuiltinProperties)
    if (p.source == PropSource::Field) {
      EXPECT_TRUE(grouped.contains(p.id)) << p.name << " is a field but in no group";
    }
}

TEST(BuiltinPropertyList, OnlyCountryAndWinInstallerMinVerHaveNoField) {
  CPropvalues record;
  for (const BuiltinProperty& p : kBuiltinProperties) {
    const bool hasField = visitPropertyField(record, p.id, [](auto&) {});
    EXPECT_EQ(hasField, p.kind != PropKind::None) << p.name;
  }
  EXPECT_EQ(findBuiltinProperty(PropId::Country)->kind, PropKind::None);
  EXPECT_EQ(findBuiltinProperty(PropId::WinInstallerMinVer)->kind, PropKind::None);
  EXPECT_FALSE(visitPropertyField(record, 0, [](auto&) {}));
  EXPECT_FALSE(visitPropertyField(record, kUndefinedPropertyId, [](auto&) {}));
}

TEST(BuiltinPropertyList, StatisticsKeysAreUniqueAndMissingOnlyForTheVersionPositions) {
  std::set<std::string_view> keys;
  for (const BuiltinProperty& p : kBuiltinProperties) {
    const bool notLoggable = p.statFormat == StatFormat::NotLoggable;
    EXPECT_EQ(p.statKey.empty(), notLoggable) << p.name;
    EXPECT_EQ(notLoggable, isHiddenFromPropertyNames(p.id)) << p.name;
    if (!p.statKey.empty()) {
      EXPECT_TRUE(keys.insert(p.statKey).second) << "key " << p.statKey << " used twice";
    }
  }
  EXPECT_FALSE(keys.contains("vncf")) << "vncf belongs to the CookiesEnabled pair and names no property";
}

TEST(PropertyRegistry, FindsBuiltinsByExactLowerCaseName) {
  const PropertyRegistry registry = PropertyRegistry::withBuiltins();
  struct Case {
    const char* what;
    const char* name;
    std::int32_t id;
  };
  const Case cases[] = {
      {"lower-case name", "majorver", 101},
      {"capitalised name never matches", "Majorver", 0},
      {"hidden from the names but registered", "versionpos", 143},
      {"last id", "devicetype", 247},
      {"name with underscore", "plugin_flashverex", 161},
      {"unknown name", "nosuchproperty", 0},
      {"empty name", "", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(registry.FindPropertyId(c.name), c.id) << c.what;
  EXPECT_EQ(registry.FindPropertyType("majorver"), 0) << "a built-in has type 0";
  EXPECT_EQ(registry.FindPropertyType("nosuchproperty"), 0);
  EXPECT_EQ(registry.findById(220)->PropertyName, "Versionposstr");
}

TEST(PropertyRegistry, NamesListLeavesOutTheVersionPositionsAndKeepsRegistrationOrder) {
  const PropertyRegistry registry = PropertyRegistry::withBuiltins();
  const auto& names = registry.PropertyNames();
  ASSERT_EQ(names.size(), 144u);
  for (const char* hidden : {"Versionpos", "Versionposx", "Versionposstr"})
    EXPECT_EQ(std::find(names.begin(), names.end(), hidden), names.end()) << hidden;
  EXPECT_EQ(names[0], "Majorver");
  EXPECT_EQ(names[6], "BrowserBitSize");
  EXPECT_EQ(names.back(), "UploadConnectionLatency");
  EXPECT_EQ(registry.declarations().size(), 147u);
}

TEST(PropertyRegistry, CustomDeclarationsAreUniqueByLowerNameAndCleared) {
  PropertyRegistry registry = PropertyRegistry::withBuiltins();
  EXPECT_TRUE(registry.registerProperty("ScreenReader", 600, kPropertyTypeBoolean));
  EXPECT_FALSE(registry.registerProperty("SCREENREADER", 601, kPropertyTypeInteger)) << "same lower-case name";
  EXPECT_FALSE(registry.registerProperty("BROWSER", 602, kPropertyTypeOther)) << "a built-in name in another case";
  EXPECT_EQ(registry.FindPropertyId("screenreader"), 600);
  EXPECT_EQ(registry.FindPropertyType("screenreader"), kPropertyTypeBoolean);
  EXPECT_EQ(registry.findByName("screenreader")->PropertyName, "ScreenReader");
  EXPECT_EQ(registry.FindPropertyId("browser"), 106);
  EXPECT_EQ(registry.customCount(), 1u);
  EXPECT_EQ(registry.PropertyNames().back(), "ScreenReader");
  registry.ClearPropertyIndex();
  EXPECT_EQ(registry.FindPropertyId("majorver"), 0);
  EXPECT_TRUE(registry.PropertyNames().empty());
  EXPECT_EQ(registry.customCount(), 0u);
}

TEST(CPropvalues, NewRecordHoldsTheListedDefaults) {
  const CPropvalues record;
  EXPECT_EQ(record.ConnectionSpeed, -2);
  EXPECT_EQ(record.TimeZoneDiff, -99.0);
  EXPECT_EQ(record.BrowserDateTimeMs, -1.0);
  EXPECT_EQ(record.Plugin_Flash, -1);
  EXPECT_EQ(record.TextSize, -1);
  EXPECT_EQ(record.BrowserBitSize, -2);
  EXPECT_EQ(record.CookieCheckType, 3);
  EXPECT_EQ(record.Minorverlet, '\0');
  EXPECT_TRUE(record.InternalName.empty());
  EXPECT_TRUE(record.NoCookiesURL.empty());
  EXPECT_TRUE(record.DynamicProps.empty());
  // Every field against its row: booleans false, texts empty, numbers their default.
  for (const BuiltinProperty& p : kBuiltinProperties) {
    visitPropertyField(record, p.id, [&](const auto& field) {
      using T = std::decay_t<decltype(field)>;
      if constexpr (std::is_same_v<T, std::string>)
        EXPECT_TRUE(field.empty()) << p.name;
      else if constexpr (std::is_same_v<T, char>)
        EXPECT_EQ(field, '\0') << p.name;
      else
        EXPECT_EQ(static_cast<double>(field), p.defaultValue) << p.name;
    });
  }
}

TEST(CPropvalues, CopyBrowserRecordOverwritesEveryFieldIncludingThePageOptions) {
  CPropvalues templateRecord;
  templateRecord.InternalName = "IE 8";
  templateRecord.Browser = "IE";
  templateRecord.Majorver = 8;
  templateRecord.Minorverlet = 'b';
  templateRecord.Frames = kTrueFlag;
  templateRecord.NoCookiesURL = "";
  templateRecord.CookieCheckType = 3;
  CPropvalues object;
  object.NoCookiesURL = "/nocookies.asp";
  object.CookieCheckType = 1;
  object.Platform = "WinNT";
  CopyBrowserRecord(object, templateRecord);
  EXPECT_EQ(object.InternalName, "IE 8");
  EXPECT_EQ(object.Browser, "IE");
  EXPECT_EQ(object.Majorver, 8);
  EXPECT_EQ(object.Minorverlet, 'b');
  EXPECT_EQ(object.Frames, kTrueFlag);
  EXPECT_EQ(object.NoCookiesURL, "") << "the template's page options replace the object's";
  EXPECT_EQ(object.CookieCheckType, 3);
  EXPECT_EQ(object.Platform, "") << "a field the template leaves empty is emptied";
}

}  // namespace

}  // namespace qm::component::core
