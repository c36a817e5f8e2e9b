// The document's resource library list: the archive's counts and counted strings, the binary and
// text forms against their layouts (damaged forms refused, nothing changed), the list operations'
// answers, look-ups in libraries built by the real tools, the enumerator, and the default language
// from LANG.
#include "objdb/engine/internal/documents/resource_dlls.h"

#include "objdb/engine/tests/persist_fixture.h"
#include "platform/base/utf8.h"
#include "platform/pe/picture.h"
#include "platform/pe/tests/fixture_libraries.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <cstring>
#include <string>
#include <vector>

namespace qm::objdb::engine::testing {
namespace {

LPCOLESTR W(const char16_t* text) {
  return reinterpret_cast<LPCOLESTR>(text);
}

std::u16string Take(LPOLESTR text) {
  std::u16string copy(reinterpret_cast<const char16_t*>(text));
  CoTaskMemFree(text);
  return copy;
}

TEST(ArchiveCodec, CountsAndCountedStringsUseTheirShortAndLongPrefixes) {
  struct CountRow {
    DWORD count;
    Bytes bytes;
  };
  const CountRow counts[] = {
      {0, {0, 0}},
      {0xFFFE, {0xFE, 0xFF}},
      {0xFFFF, {0xFF, 0xFF, 0xFF, 0xFF, 0, 0}},
      {0x12345678, {0xFF, 0xFF, 0x78, 0x56, 0x34, 0x12}},
  };
  for (const CountRow& row : counts) {
    auto stream = StreamOf(Bytes{});
    FArchive out(stream.Get(), true);
    ASSERT_EQ(out.WriteCount(row.count), S_OK);
    EXPECT_EQ(AllOf(stream.Get()), row.bytes) << row.count;
    auto back = StreamOf(row.bytes);
    FArchive in(back.Get(), false);
    DWORD read = 0;
    EXPECT_EQ(in.ReadCount(&read), S_OK);
    EXPECT_EQ(read, row.count);
  }
  struct StringRow {
    std::size_t length;
    Bytes prefix;
  };
  const StringRow strings[] = {
      {0, {0}},
      {0xFE, {0xFE}},
      {0xFF, {0xFF, 0xFF, 0x00}},
      {0xFFFD, {0xFF, 0xFD, 0xFF}},
      {0xFFFE, {0xFF, 0xFF, 0xFF, 0xFE, 0xFF, 0, 0}},
      {0x10000, {0xFF, 0xFF, 0xFF, 0, 0, 1, 0}},
  };
  for (const StringRow& row : strings) {
    const std::string text(row.length, 'a');
    auto stream = StreamOf(Bytes{});
    FArchive out(stream.Get(), true);
    ASSERT_EQ(out.WriteString(text), S_OK);
    const Bytes bytes = AllOf(stream.Get());
    ASSERT_EQ(bytes.size(), row.prefix.size() + row.length) << row.length;
    EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + static_cast<long>(row.prefix.size())), row.prefix) << row.length;
    auto back = StreamOf(bytes);
    FArchive in(back.Get(), false);
    std::string read = "old";
    EXPECT_EQ(in.ReadString(&read), S_OK);
    EXPECT_EQ(read, text);
  }
}

TEST(ArchiveCodec, DamagedCountedStringsAreRefusedAndLeaveTheTarget) {
  const std::pair<const char*, Bytes> cases[] = {
      {"the wide-string mark", {0xFF, 0xFE, 0xFF, 0, 0}},
      {"a length longer than the stream", {5, 'a', 'b'}},
      {"a length near 4 GiB", {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 'a'}},
      {"a prefix cut short", {0xFF, 0x01}},
      {"nothing", {}},
  };
  for (const auto& [what, bytes] : cases) {
    auto stream = StreamOf(bytes);
    FArchive in(stream.Get(), false);
    std::string read = "old";
    EXPECT_TRUE(FAILED(in.ReadString(&read))) << what;
    EXPECT_EQ(read, "old") << what;
  }
  auto stream = StreamOf(Bytes{0xFF, 0xFE, 0xFF, 0, 0});
  FArchive in(stream.Get(), false);
  std::string read;
  EXPECT_EQ(in.ReadString(&read), STG_E_INVALIDHEADER);
}

// Two locale libraries and two common ones, as a document would hold them.
ResourceDllList Sample() {
  ResourceDllList list;
  EXPECT_EQ(list.SetLocaleDll(0x407, W(u"de.dll")), S_OK);
  EXPECT_EQ(list.SetLocaleDll(0x409, W(u"en.dll")), S_OK);
  DWORD id = 0;
  EXPECT_EQ(list.AddCommonDll(W(u"Pics.dll"), &id), S_OK);
  EXPECT_EQ(id, 1u);
  EXPECT_EQ(list.AddCommonDll(W(u"Strings.dll"), &id), S_OK);
  EXPECT_EQ(id, 2u);
  return list;
}

Bytes NameField(const std::u16string& name) {
  Bytes field(256, 0);
  for (std::size_t i = 0; i < name.size(); ++i) {
    field[2 * i] = static_cast<std::uint8_t>(name[i]);
    field[2 * i + 1] = static_cast<std::uint8_t>(name[i] >> 8);
  }
  return field;
}

Bytes SampleBytes() {
  ByteBuilder b;
  b.U32(3).U16(2);
  b.U32(0x407).Raw({6, 'd', 'e', '.', 'd', 'l', 'l'});
  b.U32(0x409).Raw({6, 'e', 'n', '.', 'd', 'l', 'l'});
  b.U32(2).Raw(NameField(u"Pics.dll")).U16(1).Raw(NameField(u"Strings.dll")).U16(2);
  return b.bytes;
}

void ExpectSample(const ResourceDllList& list) {
  EXPECT_EQ(list.NextCommonId(), 3u);
  ASSERT_EQ(list.LocaleDlls().size(), 2u);
  EXPECT_EQ(list.LocaleDlls().at(0x407), "de.dll");
  EXPECT_EQ(list.LocaleDlls().at(0x409), "en.dll");
  ASSERT_EQ(list.CommonDlls().size(), 2u);
  EXPECT_EQ(list.CommonDlls()[0].name, u"Pics.dll");
  EXPECT_EQ(list.CommonDlls()[0].id, 1);
  EXPECT_EQ(list.CommonDlls()[1].name, u"Strings.dll");
  EXPECT_EQ(list.CommonDlls()[1].id, 2);
}

TEST(ResourceDllForms, TheBinaryFormFollowsItsLayoutAndReadsBack) {
  const ResourceDllList list = Sample();
  auto stream = StreamOf(Bytes{});
  FArchive out(stream.Get(), true);
  ASSERT_EQ(list.Save(out), S_OK);
  EXPECT_EQ(AllOf(stream.Get()), SampleBytes());

  auto back = StreamOf(SampleBytes());
  FArchive in(back.Get(), false);
  ResourceDllList read;
  ASSERT_EQ(read.Load(in), S_OK);
  ExpectSample(read);
}

TEST(ResourceDllForms, ADamagedBinaryFormIsRefusedAndChangesNothing) {
  const Bytes whole = SampleBytes();
  for (std::size_t cut = 0; cut < whole.size(); cut += 7) {
    auto stream = StreamOf(Bytes(whole.begin(), whole.begin() + static_cast<long>(cut)));
    FArchive in(stream.Get(), false);
    ResourceDllList list = Sample();
    EXPECT_TRUE(FAILED(list.Load(in))) << "cut at " << cut;
    ExpectSample(list);
  }
  Bytes unterminated = SampleBytes();
  std::fill(unterminated.end() - 258, unterminated.end() - 2, 'x');
  auto stream = StreamOf(unterminated);
  FArchive in(stream.Get(), false);
  ResourceDllList list = Sample();
  EXPECT_EQ(list.Load(in), STG_E_INVALIDHEADER) << "a common name field without its terminator";
  ExpectSample(list);
}

constexpr char kSampleText[] =
    "\r\n"
    "Begin Locale Resource Dlls\r\n"
    "\tde.dll, 1031\r\n"
    "\ten.dll, 1033\r\n"
    "End Locale Resource Dlls\r\n"
    "\r\n"
    "Begin Common Resource Dlls\r\n"
    "\tNext Common Resource Dll Id: 3\r\n"
    "\tPics.dll, 1\r\n"
    "\tStrings.dll, 2\r\n"
    "End Common Resource Dlls\r\n";

TEST(ResourceDllForms, TheTextFormWritesBothBlocksAndReadsThemBack) {
  const ResourceDllList list = Sample();
  auto stream = StreamOf(Bytes{});
  ASSERT_EQ(list.WriteText(stream.Get()), S_OK);
  EXPECT_EQ(TextOf(stream.Get()), kSampleText);

  auto back = StreamOf(std::string(kSampleText) + "End\r\n");
  ResourceDllList read;
  ASSERT_EQ(read.ReadText(back.Get()), S_OK);
  ExpectSample(read);
  std::string next;
  ovobj::ovReadLineNoBlanks(back.Get(), &next);
  EXPECT_EQ(next, "End");

  // Old writers put the current and default locale first; their values are not used.
  auto old = StreamOf(
      std::string("begin locale resource dlls\r\nCurrent Locale: 1033\r\nDefault Locale: 1033\r\nfr.dll, 1036\r\n"
                  "end locale resource dlls\r\nEnd\r\n"));
  ResourceDllList readOld;
  ASSERT_EQ(readOld.ReadText(old.Get()), S_OK);
  ASSERT_EQ(readOld.LocaleDlls().size(), 1u);
  EXPECT_EQ(readOld.LocaleDlls().at(1036), "fr.dll");
  EXPECT_TRUE(readOld.CommonDlls().empty());
  ovobj::ovReadLineNoBlanks(old.Get(), &next);
  EXPECT_EQ(next, "End") << "a missing common block leaves the next line";
}

// The locale libraries keep the document's order through both forms (a save rewrites no line of an
// unchanged list); a changed language keeps its place, a new one goes last, a removed one leaves.
TEST(ResourceDllForms, LocaleLibrariesKeepTheirOrderThroughASave) {
  const std::string text =
      "Begin Locale Resource Dlls\r\nfr.dll, 1036\r\nen.dll, 1033\r\nde.dll, 1031\r\nEnd Locale Resource Dlls\r\n"
      "\r\nBegin Common Resource Dlls\r\nNext Common Resource Dll Id: 1\r\nEnd Common Resource Dlls\r\n";
  auto in = StreamOf(text);
  ResourceDllList list;
  ASSERT_EQ(list.ReadText(in.Get()), S_OK);
  const auto order = [](const ResourceDllList& l) {
    std::vector<WORD> languages;
    for (const auto& [language, file] : l.LocaleDlls()) languages.push_back(language);
    return languages;
  };
  EXPECT_EQ(order(list), (std::vector<WORD>{1036, 1033, 1031}));
  auto out = StreamOf(Bytes{});
  ASSERT_EQ(list.WriteText(out.Get()), S_OK);
  EXPECT_NE(TextOf(out.Get()).find("\tfr.dll, 1036\r\n\ten.dll, 1033\r\n\tde.dll, 1031\r\n"), std::string::npos)
      << TextOf(out.Get());

  auto binary = StreamOf(Bytes{});
  {
    FArchive archive(binary.Get(), true);
    ASSERT_EQ(list.Save(archive), S_OK);
  }
  auto back = StreamOf(AllOf(binary.Get()));
  FArchive archive(back.Get(), false);
  ResourceDllList read;
  ASSERT_EQ(read.Load(archive), S_OK);
  EXPECT_EQ(order(read), (std::vector<WORD>{1036, 1033, 1031}));

  ASSERT_EQ(read.SetLocaleDll(1033, W(u"english.dll")), S_OK);
  ASSERT_EQ(read.SetLocaleDll(1040, W(u"it.dll")), S_OK);
  ASSERT_EQ(read.SetLocaleDll(1036, nullptr), S_OK);
  EXPECT_EQ(order(read), (std::vector<WORD>{1033, 1031, 1040}));
  EXPECT_EQ(read.LocaleDlls().at(1033), "english.dll");
}

TEST(ResourceDllForms, ATextWithoutTheBlocksLeavesTheListsAndTheNextLine) {
  auto stream = StreamOf(std::string("\r\nEnd Root\r\n"));
  ResourceDllList list;
  EXPECT_EQ(list.ReadText(stream.Get()), S_FALSE);
  EXPECT_TRUE(list.LocaleDlls().empty());
  EXPECT_TRUE(list.CommonDlls().empty());
  EXPECT_EQ(list.NextCommonId(), 1u);
  std::string next;
  ovobj::ovReadLineNoBlanks(stream.Get(), &next);
  EXPECT_EQ(next, "End Root");
}

// LANG chooses the language here: LC_ALL and LC_MESSAGES, which come before it, are cleared.
class ResourceDllMessages : public ModelTest {
  qm::testing::ScopedEnvironment noLcAll_{"LC_ALL", ""};
  qm::testing::ScopedEnvironment noLcMessages_{"LC_MESSAGES", ""};
};

TEST_F(ResourceDllMessages, LinesWithoutACommaFailTheReadAndChangeNothing) {
  using namespace std::string_literals;
  const std::string texts[] = {
      "Begin Locale Resource Dlls\r\nnocomma\r\nEnd Locale Resource Dlls\r\n",
      "Begin Locale Resource Dlls\r\nEnd Locale Resource Dlls\r\nBegin Common Resource Dlls\r\n"
      "Next Common Resource Dll Id: 9\r\nx.dll 4\r\nEnd Common Resource Dlls\r\n",
      "Begin Locale Resource Dlls\r\nEnd Locale Resource Dlls\r\nBegin Common Resource Dlls\r\nx.dll, 4\r\n"
      "End Common Resource Dlls\r\n",
      "Begin Locale Resource Dlls\r\nde.dll, 1031\r\n",
      // A name holding a NUL could not be written back on one line.
      "Begin Locale Resource Dlls\r\nEnd Locale Resource Dlls\r\nBegin Common Resource Dlls\r\n"
      "Next Common Resource Dll Id: 9\r\nx\0y.dll, 4\r\nEnd Common Resource Dlls\r\n"s,
  };
  for (const std::string& text : texts) {
    ResourceDllList list(root.Get());
    EXPECT_EQ(list.SetLocaleDll(0x409, W(u"en.dll")), S_OK);
    auto stream = StreamOf(text);
    EXPECT_EQ(list.ReadText(stream.Get()), E_FAIL) << text;
    EXPECT_EQ(list.LocaleDlls().size(), 1u) << text;
    EXPECT_EQ(list.NextCommonId(), 1u);
    EXPECT_EQ(Messages().size(), 1u) << text;
  }
}

using ScopedLang = qm::testing::ScopedEnvironment;

const char* IntResource(std::uintptr_t id) {
  return reinterpret_cast<const char*>(id);
}

// An image a look-up handed out, freed at the end.
struct Taken {
  void* handle = nullptr;
  ~Taken() { pe::DeleteImage(handle); }
  const pe::Image* operator->() const { return static_cast<const pe::Image*>(handle); }
};

std::u16string Wide(const std::string& text) {
  return text::utf8ToUtf16(text);
}

// Strings, bitmaps and icons from libraries built by windres (platform/pe/tests/fixtures): the
// expected texts and sizes are those of the .rc sources and their pictures.
TEST_F(ResourceDllMessages, CommonLibrariesAreReadForTheDocumentsLanguage) {
  const std::string folder = pe::testing::FixtureLibraries();
  ASSERT_FALSE(folder.empty());
  const ScopedLang lang("LANG", "en_US.UTF-8");
  ResourceDllList list(root.Get());
  DWORD id = 0;
  ASSERT_EQ(list.AddCommonDll(W(Wide(folder + "/common.dll").c_str()), &id), S_OK);
  const struct {
    DWORD stringId;
    HRESULT hr;
    const char* text;
  } strings[] = {
      {3, S_OK, "Common three"},
      {4, S_OK, "Ça marche"},
      {0x10004, S_OK, "Ça marche"},  // only the low 16 bits of an id count
      {5, E_FAIL, ""},
      {1000, E_FAIL, ""},
  };
  for (const auto& row : strings) {
    char buffer[1024] = "old";
    EXPECT_EQ(list.LoadString(id, row.stringId, buffer, sizeof buffer), row.hr) << row.stringId;
    EXPECT_STREQ(buffer, row.text) << row.stringId;
  }
  // A short buffer takes what fits, cut on a character: "Ça" is three bytes.
  char shortBuffer[4] = {};
  EXPECT_EQ(list.LoadString(0x10000 | id, 4, shortBuffer, sizeof shortBuffer), S_OK);
  EXPECT_STREQ(shortBuffer, "Ça");
  std::memset(shortBuffer, 'x', sizeof shortBuffer);
  EXPECT_EQ(list.LoadString(id, 4, shortBuffer, 3), S_OK);
  EXPECT_STREQ(shortBuffer, "Ç") << "the two bytes of \"Ç\" and the terminator";
  EXPECT_EQ(list.LoadString(id, 4, shortBuffer, 2), S_OK);
  EXPECT_STREQ(shortBuffer, "") << "no room for the two bytes of \"Ç\"";

  Taken bitmap;
  ASSERT_EQ(list.LoadBitmap(id, IntResource(7), &bitmap.handle), S_OK);
  EXPECT_EQ(bitmap->kind, pe::Image::Kind::Bitmap);
  EXPECT_EQ(bitmap->width, 24);
  EXPECT_EQ(bitmap->height, 12);
  EXPECT_EQ(bitmap->fileBytes, pe::testing::ReadBytes(folder + "/small.bmp"));
  Taken byImage;
  EXPECT_EQ(list.LoadImage(id, "#7", 2, &byImage.handle), S_OK);
  EXPECT_NE(byImage.handle, nullptr);
  void* none = reinterpret_cast<void*>(1);
  EXPECT_EQ(list.LoadImage(id, IntResource(8), 2, &none), S_OK) << "a missing image is a null one";
  EXPECT_EQ(none, nullptr);
  EXPECT_EQ(list.LoadIcon(id, IntResource(200), &none), E_FAIL) << "the common library has no icons";
  EXPECT_EQ(none, nullptr);
  EXPECT_EQ(list.LoadImage(id, IntResource(7), 1, &none), E_NOTIMPL);
  EXPECT_TRUE(Messages().empty());
  char buffer[16] = "old";
  EXPECT_EQ(list.LoadString(77, 3, buffer, sizeof buffer), E_FAIL);
  EXPECT_STREQ(buffer, "");
  EXPECT_EQ(Messages(), std::vector<std::string>{"Dll Id not recognised\n"});
}

TEST_F(ResourceDllMessages, LocaleLibrariesAreReadForTheirLanguage) {
  const std::string folder = pe::testing::FixtureLibraries();
  ASSERT_FALSE(folder.empty());
  const std::u16string locale = Wide(folder + "/locale.dll");
  ResourceDllList list(root.Get());
  ASSERT_EQ(list.SetLocaleDll(0x407, W(locale.c_str())), S_OK);
  ASSERT_EQ(list.SetLocaleDll(0x809, W(locale.c_str())), S_OK);
  const struct {
    const char* lang;
    DWORD stringId;
    HRESULT hr;
    const char* text;
  } rows[] = {
      {"de_DE.UTF-8", 1, S_OK, "Hallo"},
      {"de_DE.UTF-8", 5, S_OK, "Straße"},
      {"en_GB.UTF-8", 1, S_OK, "Hello from Britain"},
      // British English has block 1 without string 5: the block is chosen by language, not the string.
      {"en_GB.UTF-8", 5, E_FAIL, ""},
      {"en_US.UTF-8", 5, E_FAIL, ""},  // no locale library for US English
      {"fr_FR.UTF-8", 1, E_FAIL, ""},  // no locale library for French
  };
  for (const auto& row : rows) {
    const ScopedLang lang("LANG", row.lang);
    char buffer[1024] = "old";
    EXPECT_EQ(list.LoadString(0, row.stringId, buffer, sizeof buffer), row.hr) << row.lang << " " << row.stringId;
    EXPECT_STREQ(buffer, row.text) << row.lang << " " << row.stringId;
  }
  EXPECT_TRUE(Messages().empty());

  const ScopedLang lang("LANG", "de_DE.UTF-8");
  Taken icon;
  ASSERT_EQ(list.LoadIcon(0, IntResource(200), &icon.handle), S_OK);
  EXPECT_EQ(icon->kind, pe::Image::Kind::Icon);
  EXPECT_EQ(icon->width, 32) << "the size nearest the standard 32 pixels";
  EXPECT_EQ(icon->fileBytes, pe::testing::ReadBytes(folder + "/app.ico"));
  Taken logo;
  ASSERT_EQ(list.LoadBitmap(0, "logo", &logo.handle), S_OK);
  EXPECT_EQ(logo->width, 32);
  EXPECT_EQ(logo->height, 16);

  // A changed entry is read again: the library held for German goes.
  const qm::testing::TempFolder empty("qm-res");
  const std::string damaged = empty.file("damaged.dll");
  std::ofstream(damaged) << "MZ but nothing else of a library";
  ASSERT_EQ(list.SetLocaleDll(0x407, W(Wide(damaged).c_str())), S_OK);
  char buffer[16] = "old";
  EXPECT_EQ(list.LoadString(0, 1, buffer, sizeof buffer), E_FAIL);
  EXPECT_STREQ(buffer, "");
  const auto messages = Messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_NE(messages[0].find(damaged), std::string::npos) << messages[0];
  ASSERT_EQ(list.SetLocaleDll(0x407, W(u"not-there.dll")), S_OK);
  EXPECT_EQ(list.LoadString(0, 1, buffer, sizeof buffer), E_FAIL);
  EXPECT_EQ(Messages(), std::vector<std::string>{"Resource library not-there.dll not found\n"});
}

TEST(ResourceDllOperations, LocaleEntriesAreSetReplacedAndRemoved) {
  ResourceDllList list;
  EXPECT_EQ(list.SetLocaleDll(0, W(u"x.dll")), E_FAIL);
  EXPECT_EQ(list.SetLocaleDll(0x10000, W(u"x.dll")), E_FAIL) << "language 0 in the low 16 bits";
  LPOLESTR name = reinterpret_cast<LPOLESTR>(1);
  EXPECT_EQ(list.GetLocaleDll(0, &name), E_FAIL);
  EXPECT_EQ(list.GetLocaleDll(0x407, &name), S_FALSE);
  EXPECT_EQ(name, nullptr);
  EXPECT_EQ(list.SetLocaleDll(0x407, W(u"a.dll")), S_OK);
  EXPECT_EQ(list.SetLocaleDll(0x407, W(u"b.dll")), S_OK);
  ASSERT_EQ(list.GetLocaleDll(0x407, &name), S_OK);
  EXPECT_EQ(Take(name), u"b.dll");
  EXPECT_EQ(list.SetLocaleDll(0x407, nullptr), S_OK);
  EXPECT_EQ(list.GetLocaleDll(0x407, &name), S_FALSE);
}

TEST(ResourceDllOperations, CommonLibrariesKeepTheirIdsByNameWithoutRegardToCase) {
  ResourceDllList list;
  DWORD id = 0;
  for (const char16_t* name : {u"a.dll", u"b.dll", u"c.dll", u"d.dll", u"five.dll", u"six.dll"})
    ASSERT_EQ(list.AddCommonDll(W(name), &id), S_OK);
  EXPECT_EQ(id, 6u);
  EXPECT_EQ(list.AddCommonDll(W(u"FIVE.DLL"), &id), S_FALSE);
  EXPECT_EQ(id, 5u);
  EXPECT_EQ(list.FindCommonDll(W(u"Six.Dll"), &id), S_OK);
  EXPECT_EQ(id, 6u);
  EXPECT_EQ(list.FindCommonDll(W(u"seven.dll"), &id), E_FAIL);
  EXPECT_EQ(id, 0u);
  EXPECT_EQ(list.FindCommonDll(nullptr, &id), E_INVALIDARG);

  EXPECT_EQ(list.SetCommonDll(5, W(u"SIX.dll")), E_FAIL) << "another item's name";
  EXPECT_EQ(list.SetCommonDll(5, W(u"Five.dll")), S_FALSE) << "its own name";
  EXPECT_EQ(list.SetCommonDll(5, W(u"renamed.dll")), S_OK);
  EXPECT_EQ(list.FindCommonDll(W(u"renamed.dll"), &id), S_OK);
  EXPECT_EQ(id, 5u);
  EXPECT_EQ(list.SetCommonDll(0x10000, W(u"x.dll")), E_INVALIDARG);
  EXPECT_EQ(list.SetCommonDll(42, W(u"x.dll")), E_FAIL);
  EXPECT_EQ(list.SetCommonDll(5, nullptr), S_OK);
  EXPECT_EQ(list.FindCommonDll(W(u"renamed.dll"), &id), E_FAIL);
  EXPECT_EQ(list.CommonDlls().size(), 5u);
  EXPECT_EQ(list.AddCommonDll(W(u"new.dll"), &id), S_OK);
  EXPECT_EQ(id, 7u) << "ids are never reused";

  // Names that would not come back from the files.
  const std::u16string long128(128, u'n');
  EXPECT_EQ(list.AddCommonDll(W(long128.c_str()), &id), E_INVALIDARG);
  EXPECT_EQ(list.AddCommonDll(W(long128.substr(1).c_str()), &id), S_OK);
  EXPECT_EQ(list.AddCommonDll(W(u"a,b.dll"), &id), E_INVALIDARG);
  EXPECT_EQ(list.SetLocaleDll(0x409, W(u"line\nbreak.dll")), E_INVALIDARG);

  list.Clear();
  EXPECT_TRUE(list.CommonDlls().empty());
  EXPECT_EQ(list.NextCommonId(), 9u) << "the next id stays";
}

TEST(ResourceDllOperations, TheEnumeratorListsLocaleEntriesThenCommonNames) {
  ResourceDllList list = Sample();
  com::ComPtr<IFResourceDllEnum> all;
  ASSERT_EQ(list.EnumDlls(3, all.GetAddressOf()), S_OK);
  LPOLESTR names[5] = {};
  ULONG fetched = 0;
  EXPECT_EQ(all->Next(5, names, &fetched), S_FALSE);
  ASSERT_EQ(fetched, 4u);
  EXPECT_EQ(Take(names[0]), u"GERMAN - de.dll");
  EXPECT_EQ(Take(names[1]), u"ENGLISH - en.dll");
  EXPECT_EQ(Take(names[2]), u"Pics.dll");
  EXPECT_EQ(Take(names[3]), u"Strings.dll");
  EXPECT_EQ(all->Next(0, names, &fetched), E_INVALIDARG);
  EXPECT_EQ(all->Reset(), S_OK);
  EXPECT_EQ(all->Skip(3), S_OK);
  EXPECT_EQ(all->Next(1, names, nullptr), S_OK);
  EXPECT_EQ(Take(names[0]), u"Strings.dll");
  EXPECT_EQ(all->Reset(), S_OK);
  EXPECT_EQ(all->Skip(9), S_FALSE);
  EXPECT_EQ(all->Next(1, names, &fetched), S_FALSE);
  EXPECT_EQ(fetched, 0u);
  IFResourceDllEnum* clone = nullptr;
  EXPECT_EQ(all->Clone(&clone), E_NOTIMPL);
  void* other = nullptr;
  EXPECT_EQ(all->QueryInterface(IID_IUnknown, &other), E_NOINTERFACE);

  com::ComPtr<IFResourceDllEnum> common;
  ASSERT_EQ(list.EnumDlls(2, common.GetAddressOf()), S_OK);
  EXPECT_EQ(common->Next(1, names, nullptr), S_OK);
  EXPECT_EQ(Take(names[0]), u"Pics.dll");
}

TEST(ResourceDllOperations, TheTearOffAnswersTheListsInterfaceAndKeepsItsOwnerAlive) {
  ResourceDllList list = Sample();
  com::ComPtr<IStream> owner = StreamOf(Bytes{});
  com::ComPtr<IFResourceDlls> face;
  ASSERT_EQ(CreateResourceDllsFace(owner.Get(), &list, face.GetAddressOf()), S_OK);
  DWORD id = 0;
  EXPECT_EQ(face->FindCommonDll(W(u"strings.DLL"), &id), S_OK);
  EXPECT_EQ(id, 2u);
  com::ComPtr<IFResourceDlls> again;
  EXPECT_EQ(face->QueryInterface(IID_IFResourceDlls, reinterpret_cast<void**>(again.GetAddressOf())), S_OK);
  com::ComPtr<IStream> back;
  EXPECT_EQ(face->QueryInterface(IID_IStream, reinterpret_cast<void**>(back.GetAddressOf())), S_OK);
  EXPECT_EQ(back.Get(), owner.Get());
}

TEST(ResourceDllLanguage, LangNamesGoThroughTheLanguageTable) {
  const std::pair<const char*, WORD> cases[] = {
      {"de_DE.UTF-8", 0x407},
      {"de_AT.UTF-8", 0xC07},
      {"de_CH", 0x807},
      {"en_GB.UTF-8", 0x809},
      {"pt_BR", 0x416},
      {"fr_CA@euro", 0xC0C},
      {"nb_NO.UTF-8", 0x414},
      {"ja_JP.eucJP", 0x411},
      {"C", 0x409},
      {"POSIX", 0x409},
      {"", 0x409},
      {"xx_YY", 0x409},
  };
  for (const auto& [locale, id] : cases) EXPECT_EQ(LangIdFromLocaleName(locale), id) << locale;
  EXPECT_EQ(LangIdFromLocaleName(nullptr), 0x409);
}

}  // namespace
}  // namespace qm::objdb::engine::testing
