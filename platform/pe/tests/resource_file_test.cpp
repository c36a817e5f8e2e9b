// The resource reader on libraries built by the real tools: what the .rc sources say it holds, and
// agreement with two independent readers (pefile and icoutils' wrestool) on every resource.
#include "platform/base/utf8.h"
#include "platform/pe/resource_file.h"
#include "platform/pe/tests/fixture_libraries.h"

#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <tuple>

namespace qm::pe {
namespace {

using testing::FixtureLibraries;
using testing::ReadBytes;
using testing::RunCommand;
using testing::ShellQuote;

// Checks the resource reader against three sources of truth: the values declared for the fixtures,
// a Python dump and wrestool. The helpers turn names and bytes into the same text the other
// readers print, so that whole sets of lines can be compared regardless of order. The two
// agreement tests run over each library listed here, and a last test feeds in files that must be
// refused. The fixture folder is built on first use and shared by the tests after that.
constexpr const char* kLibraries[] = {"locale.dll", "locale32.dll", "common.dll", "common32.dll"};

// Returns null when the file does not open. A fatal ASSERT cannot be used in a function that
// returns a value, so callers assert on the result before using it.
std::unique_ptr<ResourceFile> OpenFixture(const std::string& name) {
  std::string error;
  auto file = ResourceFile::Open(FixtureLibraries() + "/" + name, &error);
  EXPECT_TRUE(file) << error;
  return file;
}

// The quotes around a textual name serve twice: they match the form the other readers print, and
// the shell strips them when the text becomes part of a wrestool command.
std::string NameText(const ResourceName& name) {
  return name.isId ? std::to_string(name.id) : "'" + text::utf16ToUtf8(name.name) + "'";
}

std::string Hex(std::span<const std::uint8_t> bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (std::uint8_t b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

// Equal byte strings, or where they first differ (dumping whole images would bury the difference).
::testing::AssertionResult SameBytes(const std::string& theirs, const std::vector<std::uint8_t>& ours) {
  // When one side is a prefix of the other, the scan stops at the shorter length: "abc" against
  // "abcd" reports byte 3.
  const std::string mine(ours.begin(), ours.end());
  if (theirs == mine) return ::testing::AssertionSuccess();
  std::size_t at = 0;
  while (at < theirs.size() && at < mine.size() && theirs[at] == mine[at]) ++at;
  return ::testing::AssertionFailure() << "sizes " << theirs.size() << " (theirs) and " << mine.size()
                                       << " (ours), first difference at byte " << at;
}

std::string Utf16Hex(const std::u16string& text) {
  std::vector<std::uint8_t> bytes;
  // Low byte first, the order in which a PE file stores UTF-16: 'H' (0x0048) becomes "4800".
  for (char16_t c : text) {
    bytes.push_back(static_cast<std::uint8_t>(c));
    bytes.push_back(static_cast<std::uint8_t>(c >> 8));
  }
  return Hex(bytes);
}

TEST(ResourceFileTest, ReadsWhatTheSourcesDeclare) {
  const auto file = OpenFixture("locale.dll");
  ASSERT_TRUE(file);
  // Strings: id, wanted language, expected text (empty: not found). The languages come from
  // locale.rc: English (US) 0x409, English (UK) 0x809, German 0x407 and neutral 0.
  const struct {
    const char* what;
    std::uint16_t id, language;
    std::u16string expected;
  } strings[] = {
      {"exact language", 1, 0x409, u"Hello"},
      {"exact sub-language", 1, 0x809, u"Hello from Britain"},
      {"another sub-language: the primary language's default", 1, 0xC09, u"Hello"},
      {"German", 1, 0x407, u"Hallo"},
      {"Swiss German: German", 1, 0x807, u"Hallo"},
      {"non-ASCII text", 5, 0x409, u"Grüße, € and 日本"},
      {"German non-ASCII", 5, 0x407, u"Straße"},
      {"French: neutral", 1, 0x40C, u"neutral"},
      {"neutral block has no string 5", 5, 0x40C, u""},
      {"empty string is missing", 6, 0x409, u""},
      {"unset string of a present block", 7, 0x409, u""},
      {"second block", 17, 0x409, u"seventeen"},
      {"third block", 40, 0x409, u"forty"},
      {"block only in neutral", 300, 0x409, u"only neutral"},
      {"absent block", 999, 0x409, u""},
  };
  // The language is chosen for a block of 16 strings, not for each string. French string 5 finds
  // the neutral block 1, which lacks it, and the search does not go on to English, which has it.
  for (const auto& row : strings) {
    const auto found = file->String(row.id, row.language);
    if (row.expected.empty()) {
      // The message after << is evaluated only when the check fails, so found is dereferenced only
      // when it holds a string.
      EXPECT_FALSE(found) << row.what << ": got " << text::utf16ToUtf8(*found);
    } else {
      ASSERT_TRUE(found) << row.what;
      EXPECT_EQ(*found, row.expected) << row.what;
    }
  }
  // Ids 1 and 5 lie in block 1 (0 to 15), 17 in block 2, 40 in block 3 and 300 in block 19 (288 to
  // 303). String 300 exists only in neutral yet is listed for English, so the list follows the
  // same fallback as a look-up.
  EXPECT_EQ(file->StringIds(0x409), (std::vector<std::uint16_t>{1, 5, 17, 40, 300}));
  // German has only block 1; the other blocks come from the first language present (English).
  EXPECT_EQ(file->StringIds(0x407), (std::vector<std::uint16_t>{1, 5, 17, 40, 300}));
  EXPECT_EQ(file->String(17, 0x407).value_or(u""), u"seventeen");

  // Bitmaps by id, by name in any case and by "#id"; logo.bmp is 32 x 16 pixels.
  for (const char* name : {"#100", "LOGO", "logo"}) {
    const auto bitmap = file->LoadBitmap(ResourceName::FromLoaderName(name), 0x409);
    ASSERT_TRUE(bitmap) << name;
    EXPECT_EQ(bitmap->width, 32) << name;
    EXPECT_EQ(bitmap->height, 16) << name;
    EXPECT_EQ(bitmap->bitCount, 24) << name;
  }
  // Here the number 100 itself is the pointer value, the Win32 way of passing an id as a name. It
  // must be recognised by its value, as reading it as text would touch an invalid address.
  EXPECT_TRUE(file->LoadBitmap(ResourceName::FromLoaderName(reinterpret_cast<const char*>(100)), 0x407));
  // In turn: an unused id, a "#" with no digits, digits followed by other text, and a mere prefix
  // of LOGO.
  for (const char* absent : {"#101", "#", "#1x", "LOG"})
    EXPECT_FALSE(file->LoadBitmap(ResourceName::FromLoaderName(absent), 0x409)) << absent;
  // The image of a bitmap taken from the .bmp file windres was given: same bytes after the file header.
  const auto logo = ReadBytes(FixtureLibraries() + "/logo.bmp");
  const auto bitmap = file->LoadBitmap(ResourceName::Id(100), 0x409);
  ASSERT_TRUE(bitmap);
  EXPECT_EQ(bitmap->FileBytes(), logo);

  // The icon group holds two sizes.
  const auto icon = file->LoadIconGroup(ResourceName::Id(200), 0x409);
  ASSERT_TRUE(icon);
  // Fatal, because the next lines index both images.
  ASSERT_EQ(icon->images.size(), 2u);
  EXPECT_EQ(icon->images[0].width, 16u);
  EXPECT_EQ(icon->images[1].width, 32u);
  EXPECT_EQ(icon->images[1].height, 32u);
  EXPECT_FALSE(file->LoadIconGroup(ResourceName::Id(201), 0x409));
  // Assembled again, the group is the .ico file that windres was given.
  EXPECT_EQ(icon->FileBytes(), ReadBytes(FixtureLibraries() + "/app.ico"));

  const auto common = OpenFixture("common32.dll");
  ASSERT_TRUE(common);
  EXPECT_EQ(common->String(4, 0x409).value_or(u""), u"Ça marche");
  const auto small = common->LoadBitmap(ResourceName::Id(7), 0x409);
  ASSERT_TRUE(small);
  EXPECT_EQ(std::make_tuple(small->width, small->height), std::make_tuple(24, 12));
}

TEST(ResourceFileTest, AgreesWithPefile) {
  for (const char* library : kLibraries) {
    SCOPED_TRACE(library);
    const std::string path = FixtureLibraries() + "/" + library;
    const auto file = OpenFixture(library);
    ASSERT_TRUE(file);
    int status = 0;
    const std::string dump = RunCommand(
        "/usr/bin/python3 " + ShellQuote(std::string(QM_TEST_SOURCE_DIR) + "/platform/pe/tests/pefile_dump.py") + " " +
            ShellQuote(path),
        &status);
    ASSERT_EQ(status, 0) << dump;
    std::set<std::string> theirEntries, theirStrings;
    std::istringstream lines(dump);
    // Anything that does not start with "entry " counts as a string line, so an unexpected line in
    // the dump shows up as a difference in the string sets.
    for (std::string line; std::getline(lines, line);)
      (line.rfind("entry ", 0) == 0 ? theirEntries : theirStrings).insert(line);

    std::set<std::string> ourEntries, ourStrings;
    for (const ResourceEntry& entry : file->Entries()) {
      ourEntries.insert("entry " + NameText(entry.type) + " " + NameText(entry.name) + " " +
                        std::to_string(entry.language) + " " + Hex(entry.data));
      if (!entry.type.isId || entry.type.id != kTypeString) continue;
      for (unsigned index = 0; index < 16; ++index) {
        // Block n holds the ids from (n - 1) * 16 on: block 3 with index 8 gives (2 << 4) + 8 =
        // 40.
        const auto id = static_cast<std::uint16_t>(((entry.name.id - 1u) << 4) + index);
        // The entry's own language is present, so it is the one chosen.
        if (const auto text = file->String(id, entry.language))
          ourStrings.insert("string " + std::to_string(entry.language) + " " + std::to_string(id) + " " +
                            Utf16Hex(*text));
      }
    }
    EXPECT_EQ(ourEntries, theirEntries);
    EXPECT_EQ(ourStrings, theirStrings);
    // Two empty sets would also be equal, so this makes sure strings were compared at all.
    EXPECT_FALSE(ourStrings.empty());
  }
}

TEST(ResourceFileTest, AgreesWithWrestool) {
  for (const char* library : kLibraries) {
    SCOPED_TRACE(library);
    const std::string path = FixtureLibraries() + "/" + library;
    const auto file = OpenFixture(library);
    ASSERT_TRUE(file);
    int status = 0;
    const std::string listing = RunCommand("wrestool -l " + ShellQuote(path), &status);
    ASSERT_EQ(status, 0) << listing;
    std::set<std::string> theirs, ours;
    std::istringstream lines(listing);
    // Keeps the selector part of each line, up to " ["; a line without that mark is kept whole.
    for (std::string line; std::getline(lines, line);) theirs.insert(line.substr(0, line.find(" [")));
    for (const ResourceEntry& entry : file->Entries()) {
      // Must match wrestool's listing character for character, as it is both compared with it and
      // passed back as options. The type is written as a number without looking at isId, so this
      // relies on numbered types.
      const std::string selector = "--type=" + std::to_string(entry.type.id) + " --name=" + NameText(entry.name) +
                                   " --language=" + std::to_string(entry.language);
      ours.insert(selector);
      // Each resource extracted by wrestool: raw bytes, and for bitmaps and icon groups the .bmp and
      // .ico files it assembles, which must be the files this reader assembles.
      const std::string raw = RunCommand("wrestool -x --raw " + selector + " " + ShellQuote(path), &status);
      ASSERT_EQ(status, 0);
      EXPECT_TRUE(SameBytes(raw, {entry.data.begin(), entry.data.end()})) << selector;
      std::vector<std::uint8_t> assembled;
      if (entry.type.id == kTypeBitmap) {
        const auto bitmap = file->LoadBitmap(entry.name, entry.language);
        ASSERT_TRUE(bitmap) << selector;
        assembled = bitmap->FileBytes();
      } else if (entry.type.id == kTypeGroupIcon) {
        const auto group = file->LoadIconGroup(entry.name, entry.language);
        ASSERT_TRUE(group) << selector;
        assembled = group->FileBytes();
      } else {
        // Other types have no file form to assemble, so the raw comparison above is all they get.
        continue;
      }
      std::string file_form = RunCommand("wrestool -x " + selector + " " + ShellQuote(path), &status);
      ASSERT_EQ(status, 0);
      if (entry.type.id == kTypeGroupIcon) {
        // wrestool writes some bytes after the last image; the .ico file is what its directory declares.
        const auto u32 = [&file_form](std::size_t at) {
          // Reads four bytes, lowest first, by starting from the highest: 26 00 00 00 gives 0x26.
          // A position past the end makes at() throw.
          std::uint32_t v = 0;
          for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<std::uint8_t>(file_form.at(at + i));
          return v;
        };
        // Reads only the low byte of the 16-bit image count, enough for groups of up to 255
        // images.
        const std::size_t count = static_cast<std::uint8_t>(file_form.at(4));
        // Becomes the furthest end of an image. The directory has a 6-byte header and 16-byte
        // entries with the size at +8 and the offset at +12. With two images the entries start at
        // 6 and 22, and image data can start at 38.
        std::size_t end = 0;
        for (std::size_t i = 0; i < count; ++i)
          end = std::max<std::size_t>(end, u32(6 + 16 * i + 12) + u32(6 + 16 * i + 8));
        // Without this check, resize would pad a file that is too short with zeros instead of
        // cutting it.
        ASSERT_LE(end, file_form.size()) << selector;
        file_form.resize(end);
      }
      EXPECT_TRUE(SameBytes(file_form, assembled)) << selector;
    }
    // The loop extracts only what this reader found; comparing the sets also catches a resource
    // that only wrestool lists.
    EXPECT_EQ(ours, theirs);
  }
}

TEST(ResourceFileTest, RefusesFilesThatAreNotLibrariesNamingThem) {
  const qm::testing::TempFolder folder("qm-pe");
  // The last row is 2 + 62 = 64 bytes, a complete DOS header whose offset to the PE header is
  // zero, so it gets past a check on length and on "MZ".
  const struct {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"empty file", ""},
      {"text", "not a library at all, just text that is long enough to hold a header's offset..."},
      {"MZ without PE", std::string("MZ") + std::string(62, '\0')},
  };
  for (const auto& row : cases) {
    const std::string path = folder.file("x.dll");
    // The temporary stream is closed at the end of this statement, so the bytes are in the file
    // before it is opened below. Each row overwrites the previous one.
    std::ofstream(path, std::ios::binary) << row.bytes;
    std::string error;
    EXPECT_FALSE(ResourceFile::Open(path, &error)) << row.what;
    EXPECT_NE(error.find(path), std::string::npos) << row.what << ": " << error;
  }
  std::string error;
  EXPECT_FALSE(ResourceFile::Open(folder.file("missing.dll"), &error));
  EXPECT_NE(error.find("missing.dll"), std::string::npos) << error;
  // On Linux, opening a folder for reading can succeed and only the read fails, so this is a
  // different case from a missing file. Only the refusal is checked, not the message.
  EXPECT_FALSE(ResourceFile::Open(folder.path(), &error)) << "a folder";
}

}  // namespace
}  // namespace qm::pe
