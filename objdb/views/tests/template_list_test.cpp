// The template lists read from the registry store (a private store folder per test).
#include "objdb/views/models/template_list.h"

#include "objdb/engine/tests/model_fixture.h"
#include "platform/com/core/guid.h"
#include "platform/registry/registry.h"
#include "platform/testing/temp_folder.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace qm::objdb::views {
namespace {

namespace fs = std::filesystem;
using registry::Hive;

// Writes template names and class ids into a private registry store and checks what
// LoadTemplateList makes of them. A TemplateStore has to be alive before keys are written or read;
// then a list goes through InitTemplateList, which fixes the kind, and LoadTemplateList, which
// fills the entries. Kind 0 reads the type templates, and the other kinds tried read the method
// templates. The last test goes on to CreateTemplateType with a loaded entry.
constexpr const char* kIntClass = "{0A2E6C60-BDBD-11CE-B473-CAB837A117FF}";
constexpr const char* kStringClass = "{0A2E6C63-BDBD-11CE-B473-CAB837A117FF}";
constexpr const char* kScriptClass = "{8EE981A0-61D6-11D0-AE2E-000000000000}";
// A class the engine does not know, registered as an in-process library in the store.
constexpr const char* kForeignClass = "{12345678-1234-1234-1234-123456789ABC}";

// A private registry store for the templates.
class TemplateStore {
 public:
  // A template is a subkey named after it, holding its class id in CLASSID. A failed ASSERT_EQ
  // leaves just this helper, not the calling test, though the test is still marked as failed.
  void Add(const char* key, const std::string& name, const std::string& classId) {
    ASSERT_EQ(registry::writeString(Hive::LocalMachine, std::string(key) + "\\" + name, "CLASSID", classId),
              ERROR_SUCCESS);
  }

 private:
  ::qm::testing::RegistryStore store_{"ovview_reg"};
};

std::vector<std::string> Names(const OvTemplateList& list) {
  std::vector<std::string> names;
  for (const auto& entry : list.entries) names.push_back(entry.name);
  return names;
}

TEST(TemplateList, GoodKeysGiveEveryTemplateInStoreOrder) {
  TemplateStore store;
  // String is written first yet Integer is expected first, so the list does not follow the order
  // of writing.
  store.Add(kTypeTemplatesKey, "String", kStringClass);
  store.Add(kTypeTemplatesKey, "Integer", kIntClass);
  store.Add(kMethodTemplatesKey, "VBScript", kScriptClass);
  OvTemplateList list;
  InitTemplateList(&list, 0);
  ASSERT_EQ(LoadTemplateList(&list), TRUE);
  EXPECT_EQ(Names(list), (std::vector<std::string>{"Integer", "String"}));
  EXPECT_EQ(com::GuidToString(list.entries[0].classId), kIntClass);
  EXPECT_EQ(com::GuidToString(list.entries[1].classId), kStringClass);
  // A second load reads the same list again, not twice.
  ASSERT_EQ(LoadTemplateList(&list), TRUE);
  EXPECT_EQ(list.entries.size(), 2u);
  FreeTemplateList(&list);
  EXPECT_TRUE(list.entries.empty());
}

TEST(TemplateList, MethodsForAnyNonZeroKind) {
  TemplateStore store;
  // The type template is there as a decoy: reading the wrong key would give Integer instead of
  // VBScript.
  store.Add(kTypeTemplatesKey, "Integer", kIntClass);
  store.Add(kMethodTemplatesKey, "VBScript", kScriptClass);
  // The values -1 and 100 show that the choice is zero or not zero, with no range check.
  for (LONG kind : {1, 2, -1, 100}) {
    OvTemplateList list;
    InitTemplateList(&list, kind);
    ASSERT_EQ(LoadTemplateList(&list), TRUE) << kind;
    EXPECT_EQ(Names(list), std::vector<std::string>{"VBScript"}) << kind;
  }
}

TEST(TemplateList, OneBadClassIdEmptiesTheList) {
  struct Case {
    const char* what;
    const char* value;
  };
  const Case cases[] = {
      {"not a class id", "Integer"},
      {"without braces", "0A2E6C60-BDBD-11CE-B473-CAB837A117FF"},
      {"a bad digit", "{0A2E6C60-BDBD-11CE-B473-CAB837A117FG}"},
      {"empty", ""},
  };
  for (const Case& c : cases) {
    TemplateStore store;
    // Good entries are written before and after the bad one, so an empty result shows that the
    // whole load is given up, not just the bad entry skipped.
    store.Add(kTypeTemplatesKey, "Integer", kIntClass);
    store.Add(kTypeTemplatesKey, "Broken", c.value);
    store.Add(kTypeTemplatesKey, "String", kStringClass);
    OvTemplateList list;
    InitTemplateList(&list, 0);
    EXPECT_EQ(LoadTemplateList(&list), FALSE) << c.what;
    EXPECT_TRUE(list.entries.empty()) << c.what;
  }
  // A subkey without the value at all.
  TemplateStore store;
  store.Add(kTypeTemplatesKey, "Integer", kIntClass);
  // Writing another value creates the subkey, so the load finds NoValue but no CLASSID in it.
  ASSERT_EQ(registry::writeString(Hive::LocalMachine, std::string(kTypeTemplatesKey) + "\\NoValue", "Other", "x"),
            ERROR_SUCCESS);
  OvTemplateList list;
  InitTemplateList(&list, 0);
  EXPECT_EQ(LoadTemplateList(&list), FALSE);
  EXPECT_TRUE(list.entries.empty());
}

TEST(TemplateList, MissingKeyGivesAnEmptyList) {
  TemplateStore store;
  OvTemplateList list;
  InitTemplateList(&list, 1);
  EXPECT_EQ(LoadTemplateList(&list), FALSE);
  EXPECT_TRUE(list.entries.empty());
}

TEST(TemplateList, NameOf255CharactersIsReadWhole) {
  TemplateStore store;
  // The registry limits a key name to 255 characters. The differing last letter would expose a
  // name cut by one, as by a buffer without room for the terminator.
  const std::string name = std::string(254, 'n') + "Z";
  ASSERT_EQ(name.size(), 255u);
  store.Add(kTypeTemplatesKey, name, kIntClass);
  OvTemplateList list;
  InitTemplateList(&list, 0);
  ASSERT_EQ(LoadTemplateList(&list), TRUE);
  EXPECT_EQ(Names(list), std::vector<std::string>{name});
}

class TemplateTypes : public engine::testing::ModelTest {};

// A class id the engine does not know is never created, whatever library the store names for it.
TEST_F(TemplateTypes, UnknownClassLoadsNothing) {
  TemplateStore store;
  store.Add(kTypeTemplatesKey, "Foreign", kForeignClass);
  ASSERT_EQ(registry::writeString(Hive::ClassesRoot, std::string("CLSID\\") + kForeignClass + "\\InprocServer32", "",
                                  "/nonexistent/libforeign.so"),
            ERROR_SUCCESS);
  ASSERT_EQ(registry::writeString(Hive::ClassesRoot, std::string("CLSID\\") + kForeignClass + "\\DTLFile", "",
                                  "/nonexistent/foreign.dtl"),
            ERROR_SUCCESS);
  OvTemplateList list;
  InitTemplateList(&list, 0);
  // Loading succeeds because the class id is well formed; that the engine does not know the class
  // shows up only in CreateTemplateType.
  ASSERT_EQ(LoadTemplateList(&list), TRUE);
  ASSERT_EQ(list.entries.size(), 1u);
  com::ComPtr<IFTypeDescRecord> made;
  EXPECT_EQ(CreateTemplateType(list.entries[0], "NewType", root.Get(), &made), REGDB_E_CLASSNOTREG);
  EXPECT_EQ(made.Get(), nullptr);
  com::ComPtr<IFTypeDescRecord> found;
  // The failed creation must leave no type in the palette under the new name.
  EXPECT_NE(Palette()->FindType("NewType", &found), S_OK);
}

}  // namespace
}  // namespace qm::objdb::views
