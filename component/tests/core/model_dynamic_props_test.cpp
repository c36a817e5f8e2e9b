// DynamicProps: the member table shared between a template, cache entries and objects, copied on write.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "component/core/property_records.h"

namespace qm::component::core {

namespace {

CDynamicProp customValue(std::int32_t id, std::string name, std::string value, std::int32_t type = kPropertyTypeOther) {
  CDynamicProp prop;
  prop.PropertyId = id;
  prop.PropertyType = type;
  prop.LowerName = proptext::lowerAsciiCopy(name);
  prop.PropertyName = std::move(name);
  prop.PropertyValue = std::move(value);
  return prop;
}

CPropvalues templateWithCustomValue() {
  CPropvalues record;
  record.InternalName = "Firefox";
  record.DynamicProps.set(customValue(600, "ScreenReader", "True", kPropertyTypeBoolean));
  return record;
}

TEST(DynamicProps, NewPropHasIdZeroAndEmptyTexts) {
  const CDynamicProp prop;
  EXPECT_EQ(prop.PropertyId, 0);
  EXPECT_EQ(prop.PropertyType, 0);
  EXPECT_TRUE(prop.LowerName.empty() && prop.PropertyName.empty() && prop.PropertyValue.empty());
}

TEST(DynamicProps, TemplateCacheEntryAndTwoObjectsShareOneTableUntilTheyGo) {
  std::optional<CPropvalues> templ = templateWithCustomValue();
  std::weak_ptr<const CDynamicProp> member = templ->DynamicProps.members().at(600);
  std::optional<CPropvalues> cacheEntry(std::in_place), object1(std::in_place), object2(std::in_place);
  CopyBrowserRecord(*cacheEntry, *templ);
  CopyBrowserRecord(*object1, *cacheEntry);
  CopyBrowserRecord(*object2, *cacheEntry);
  EXPECT_EQ(templ->DynamicProps.tableHolders(), 4) << "template, cache entry and two objects";
  EXPECT_TRUE(object2->DynamicProps.sharesTableWith(templ->DynamicProps));

  cacheEntry.reset();
  object1.reset();
  object2.reset();
  EXPECT_EQ(templ->DynamicProps.tableHolders(), 1);
  EXPECT_FALSE(member.expired());
  templ.reset();
  EXPECT_TRUE(member.expired()) << "unloading the template deletes the member";
}

TEST(DynamicProps, MemberOutlivesItsTemplateWhileAnObjectHoldsIt) {
  auto templ = std::make_unique<CPropvalues>(templateWithCustomValue());
  CPropvalues object;
  CopyBrowserRecord(object, *templ);
  templ.reset();
  ASSERT_NE(object.DynamicProps.find(600), nullptr);
  EXPECT_EQ(object.DynamicProps.find(600)->PropertyValue, "True");
}

TEST(DynamicProps, ChangingACopyDetachesItAndLeavesTheOthersAlone) {
  const CPropvalues templ = templateWithCustomValue();
  CPropvalues object;
  CopyBrowserRecord(object, templ);
  const CDynamicProp* shared = templ.DynamicProps.find(600);

  object.DynamicProps.set(customValue(151, "ConnectionSpeed", "512", kPropertyTypeBuiltin));
  EXPECT_FALSE(object.DynamicProps.sharesTableWith(templ.DynamicProps));
  EXPECT_EQ(templ.DynamicProps.size(), 1u) << "the template is unchanged";
  EXPECT_EQ(templ.DynamicProps.find(151), nullptr);
  EXPECT_EQ(object.DynamicProps.size(), 2u);
  EXPECT_EQ(object.DynamicProps.find(600), shared) << "members stay shared after the table is copied";

  object.DynamicProps.set(customValue(600, "ScreenReader", "False", kPropertyTypeBoolean));
  EXPECT_EQ(templ.DynamicProps.find(600)->PropertyValue, "True");
  EXPECT_EQ(object.DynamicProps.find(600)->PropertyValue, "False");
  EXPECT_TRUE(object.DynamicProps.erase(600));
  EXPECT_NE(templ.DynamicProps.find(600), nullptr);
}

TEST(DynamicProps, SecondInitializeReleasesTheFirstResultsMembers) {
  auto first = std::make_unique<CPropvalues>(templateWithCustomValue());
  CPropvalues second;
  second.DynamicProps.set(customValue(601, "Tablet", "1"));
  std::weak_ptr<const CDynamicProp> firstMember = first->DynamicProps.members().at(600);
  CPropvalues object;
  CopyBrowserRecord(object, *first);
  first.reset();
  EXPECT_FALSE(firstMember.expired());
  CopyBrowserRecord(object, second);
  EXPECT_TRUE(firstMember.expired());
  EXPECT_EQ(object.DynamicProps.find(600), nullptr);
  EXPECT_NE(object.DynamicProps.find(601), nullptr);
}

TEST(DynamicProps, FindDynamicPropertyIdAnswersTheFirstMatchingMemberInIdOrder) {
  CDynamicPropMap map;
  map.set(customValue(605, "Same", "b"));
  map.set(customValue(602, "SAME", "a"));
  map.set(customValue(603, "Other", "c"));
  EXPECT_EQ(map.FindDynamicPropertyId("same"), 602);
  EXPECT_EQ(map.FindDynamicPropertyId("other"), 603);
  EXPECT_EQ(map.FindDynamicPropertyId("Other"), 0) << "names are compared exactly";
  EXPECT_EQ(map.FindDynamicPropertyId("missing"), 0);
  EXPECT_EQ(CDynamicPropMap{}.FindDynamicPropertyId("same"), 0);
}

// Request threads copy one template into their own objects, change and drop them at the same time.
TEST(DynamicProps, ThreadsCopyingOneTemplateNeverDisturbEachOther) {
  const CPropvalues templ = templateWithCustomValue();
  constexpr int kThreads = 8;
  constexpr int kRounds = 2000;
  std::vector<std::thread> threads;
  std::vector<int> failures(kThreads, 0);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < kRounds; ++round) {
        CPropvalues object;
        CopyBrowserRecord(object, templ);
        CPropvalues cacheEntry = object;
        if (round % 2 == 0) object.DynamicProps.set(customValue(151, "ConnectionSpeed", std::to_string(round), 0));
        const CDynamicProp* value = cacheEntry.DynamicProps.find(600);
        if (!value || value->PropertyValue != "True" || cacheEntry.DynamicProps.find(151)) ++failures[t];
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(failures[t], 0) << "thread " << t;
  EXPECT_EQ(templ.DynamicProps.tableHolders(), 1);
  EXPECT_EQ(templ.DynamicProps.size(), 1u);
}

}  // namespace

}  // namespace qm::component::core
