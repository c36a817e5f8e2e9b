// Resource libraries as they change under a document and as their names travel: a library rewritten
// or cut while a document uses it (as a maintainer's `cp` or `truncate` does), and common library
// names too long for the binary form's field, refused where they enter rather than cut on a save.
#include "objdb/engine/internal/documents/resource_dlls.h"

#include "objdb/engine/tests/model_fixture.h"
#include "objdb/engine/tests/persist_fixture.h"
#include "platform/base/utf8.h"
#include "platform/pe/picture.h"
#include "platform/pe/tests/fixture_libraries.h"
#include "platform/testing/temp_folder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

namespace qm::objdb::engine::testing {
namespace {

using pe::testing::RunCommand;
using pe::testing::ShellQuote;

LPCOLESTR W(const std::u16string& text) {
  return reinterpret_cast<LPCOLESTR>(text.c_str());
}

const char* IntResource(std::uintptr_t id) {
  return reinterpret_cast<const char*>(id);
}

// LANG chooses the language here: LC_ALL and LC_MESSAGES, which come before it, are cleared.
class ResourceLibraryChanges : public ModelTest {
  qm::testing::ScopedEnvironment noLcAll_{"LC_ALL", ""};
  qm::testing::ScopedEnvironment noLcMessages_{"LC_MESSAGES", ""};
};

// The library's strings and bitmap 7 (24 x 12 pixels) are those of platform/pe/tests/fixtures/common.rc.
TEST_F(ResourceLibraryChanges, ALibraryRewrittenOrCutWhileReadGivesTheAnswerItGaveBefore) {
  const std::string fixtures = pe::testing::FixtureLibraries();
  ASSERT_FALSE(fixtures.empty());
  const qm::testing::ScopedEnvironment lang("LANG", "en_US.UTF-8");
  const struct {
    const char* what;
    std::string command;  // run on the library in use, "%s" its path, in its folder
  } changes[] = {
      {"a shorter file copied over it", "printf 'MZ short' > short.dll && cp short.dll %s"},
      {"cut to 100 bytes", "truncate -s 100 %s"},
      {"cut to nothing", "truncate -s 0 %s"},
      {"the 32-bit library copied over it", "cp " + ShellQuote(fixtures + "/common32.dll") + " %s"},
  };
  for (const auto& change : changes) {
    const qm::testing::TempFolder folder("qm-res-change");
    const std::string library = folder.file("common.dll");
    std::filesystem::copy_file(fixtures + "/common.dll", library);
    ResourceDllList list(root.Get());
    DWORD id = 0;
    ASSERT_EQ(list.AddCommonDll(W(text::utf8ToUtf16(library)), &id), S_OK);
    char buffer[64] = {};
    ASSERT_EQ(list.LoadString(id, 3, buffer, sizeof buffer), S_OK) << change.what;
    ASSERT_STREQ(buffer, "Common three");

    std::string command = change.command;
    command.replace(command.find("%s"), 2, ShellQuote(library));
    int status = -1;
    RunCommand("cd " + ShellQuote(folder.path()) + " && " + command, &status);
    ASSERT_EQ(status, 0) << command;

    // What was read stays the answer: no signal, and the same strings and bitmap as before.
    std::memset(buffer, 'x', sizeof buffer);
    EXPECT_EQ(list.LoadString(id, 3, buffer, sizeof buffer), S_OK) << change.what;
    EXPECT_STREQ(buffer, "Common three") << change.what;
    EXPECT_EQ(list.LoadString(id, 4, buffer, sizeof buffer), S_OK) << change.what;
    EXPECT_STREQ(buffer, "Ça marche") << change.what;
    void* bitmap = nullptr;
    EXPECT_EQ(list.LoadBitmap(id, IntResource(7), &bitmap), S_OK) << change.what;
    ASSERT_NE(bitmap, nullptr) << change.what;
    EXPECT_EQ(static_cast<const pe::Image*>(bitmap)->width, 24) << change.what;
    pe::DeleteImage(bitmap);
    std::vector<WORD> ids;
    EXPECT_EQ(list.GetResourceIds(id, 6, &ids), S_OK) << change.what;
    EXPECT_FALSE(ids.empty()) << change.what;
    EXPECT_TRUE(Messages().empty()) << change.what;
  }
}

TEST_F(ResourceLibraryChanges, ALibraryCutBeforeItIsReadIsRefusedWithAMessageNamingIt) {
  const std::string fixtures = pe::testing::FixtureLibraries();
  ASSERT_FALSE(fixtures.empty());
  const qm::testing::TempFolder folder("qm-res-change");
  const std::string library = folder.file("common.dll");
  std::filesystem::copy_file(fixtures + "/common.dll", library);
  std::filesystem::resize_file(library, 300);
  ResourceDllList list(root.Get());
  DWORD id = 0;
  ASSERT_EQ(list.AddCommonDll(W(text::utf8ToUtf16(library)), &id), S_OK);
  char buffer[64] = "old";
  EXPECT_EQ(list.LoadString(id, 3, buffer, sizeof buffer), E_FAIL);
  EXPECT_STREQ(buffer, "");
  const std::vector<std::string> messages = Messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_NE(messages[0].find(library), std::string::npos) << messages[0];
}

// The binary form keeps a common library's name in a field of 128 UTF-16 units with its terminator.
std::string CommonBlock(const std::string& name) {
  return "Begin Locale Resource Dlls\r\nEnd Locale Resource Dlls\r\nBegin Common Resource Dlls\r\n"
         "Next Common Resource Dll Id: 2\r\n" +
         name + ", 1\r\nEnd Common Resource Dlls\r\n";
}

TEST_F(ResourceLibraryChanges, CommonNamesLongerThanTheBinaryFieldAreRefusedWhereTheyEnter) {
  const struct {
    const char* what;
    std::string name;
    bool fits;
  } rows[] = {
      {"127 ASCII characters", "/" + std::string(122, 'a') + ".dll", true},
      {"127 two-byte letters", "/" + text::utf16ToUtf8(std::u16string(122, u'\u00e9')) + ".dll", true},
      {"128 ASCII characters", "/" + std::string(123, 'a') + ".dll", false},
      {"an absolute path of 200 characters", "/opt/" + std::string(191, 'b') + ".dll", false},
  };
  for (const auto& row : rows) {
    ResourceDllList list(root.Get());
    auto text = StreamOf(CommonBlock(row.name));
    if (!row.fits) {
      EXPECT_EQ(list.ReadText(text.Get()), E_FAIL) << row.what;
      EXPECT_TRUE(list.CommonDlls().empty()) << row.what;
      const std::vector<std::string> messages = Messages();
      ASSERT_EQ(messages.size(), 1u) << row.what;
      EXPECT_NE(messages[0].find(row.name), std::string::npos) << messages[0];
      DWORD id = 0;
      EXPECT_EQ(list.AddCommonDll(W(text::utf8ToUtf16(row.name)), &id), E_INVALIDARG) << row.what;
      continue;
    }
    // A name that fits goes through the binary form whole.
    ASSERT_EQ(list.ReadText(text.Get()), S_OK) << row.what;
    auto stream = StreamOf(Bytes{});
    FArchive out(stream.Get(), true);
    ASSERT_EQ(list.Save(out), S_OK) << row.what;
    auto back = StreamOf(AllOf(stream.Get()));
    FArchive in(back.Get(), false);
    ResourceDllList read(root.Get());
    ASSERT_EQ(read.Load(in), S_OK) << row.what;
    ASSERT_EQ(read.CommonDlls().size(), 1u) << row.what;
    EXPECT_EQ(read.CommonDlls()[0].name, text::utf8ToUtf16(row.name)) << row.what;
    EXPECT_TRUE(Messages().empty()) << row.what;
  }
}

// The text form's reader passes over the blanks a line begins with: a library name that begins with
// one would come back without it, so it is refused where it enters, and a name with such a blank read
// from the binary form is refused by the text form's writer, naming it; a blank inside a name stays.
TEST_F(ResourceLibraryChanges, NamesBeginningWithABlankAreRefusedNotCut) {
  ResourceDllList list(root.Get());
  DWORD id = 0;
  for (const char16_t* name : {u" lead.dll", u"\tlead.dll", u"  "}) {
    EXPECT_EQ(list.AddCommonDll(W(name), &id), E_INVALIDARG);
    EXPECT_EQ(list.SetLocaleDll(0x409, W(name)), E_INVALIDARG);
  }
  ASSERT_EQ(list.AddCommonDll(W(u"my lib.dll"), &id), S_OK);
  EXPECT_EQ(list.SetCommonDll(id, W(u" my lib.dll")), E_INVALIDARG);
  ASSERT_EQ(list.SetLocaleDll(0x409, W(u"my strings.dll")), S_OK);
  auto written = StreamOf(Bytes{});
  ASSERT_EQ(list.WriteText(written.Get()), S_OK);
  auto back = StreamOf(AllOf(written.Get()));
  ResourceDllList read(root.Get());
  ASSERT_EQ(read.ReadText(back.Get()), S_OK);
  ASSERT_EQ(read.CommonDlls().size(), 1u);
  EXPECT_EQ(read.CommonDlls()[0].name, u"my lib.dll");
  EXPECT_TRUE(Messages().empty());

  // The binary form keeps any name: one with a leading blank is written there, and refused by the text.
  std::string field(256, '\0');
  const std::u16string blank = u" lead.dll";
  for (std::size_t i = 0; i < blank.size(); ++i) field[2 * i] = static_cast<char>(blank[i]);
  Bytes binary = {2, 0, 0, 0, 0, 0, 1, 0, 0, 0};  // next id 2, no locale entry, one common library
  binary.insert(binary.end(), field.begin(), field.end());
  binary.insert(binary.end(), {1, 0});  // its id
  auto stream = StreamOf(binary);
  FArchive in(stream.Get(), false);
  ResourceDllList loaded(root.Get());
  ASSERT_EQ(loaded.Load(in), S_OK);
  ASSERT_EQ(loaded.CommonDlls().size(), 1u);
  EXPECT_EQ(loaded.CommonDlls()[0].name, blank);
  auto text = StreamOf(Bytes{});
  EXPECT_EQ(loaded.WriteText(text.Get()), E_FAIL);
  const std::vector<std::string> messages = Messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_NE(messages[0].find("\" lead.dll\""), std::string::npos) << messages[0];
}

// The language of the strings is the language of messages, chosen as the C library chooses it.
TEST(ResourceLanguage, LcAllThenLcMessagesThenLangChooseTheLanguage) {
  const struct {
    const char* what;
    const char* lcAll;
    const char* lcMessages;
    const char* lang;
    WORD id;
  } rows[] = {
      {"LANG alone", "", "", "de_DE.UTF-8", 0x407},
      {"LC_MESSAGES over LANG", "", "fr_FR.UTF-8", "de_DE.UTF-8", 0x40C},
      {"LC_ALL over both", "it_IT.UTF-8", "fr_FR.UTF-8", "de_DE.UTF-8", 0x410},
      {"LC_ALL over LANG", "ja_JP.UTF-8", "", "de_DE.UTF-8", 0x411},
      {"LC_ALL of C", "C", "fr_FR.UTF-8", "de_DE.UTF-8", 0x409},
      {"none", "", "", "", 0x409},
  };
  for (const auto& row : rows) {
    const qm::testing::ScopedEnvironment all("LC_ALL", row.lcAll);
    const qm::testing::ScopedEnvironment messages("LC_MESSAGES", row.lcMessages);
    const qm::testing::ScopedEnvironment lang("LANG", row.lang);
    EXPECT_EQ(UserDefaultLangId(), row.id) << row.what;
    EXPECT_EQ(SystemDefaultLangId(), row.id) << row.what;
  }
}

}  // namespace
}  // namespace qm::objdb::engine::testing
