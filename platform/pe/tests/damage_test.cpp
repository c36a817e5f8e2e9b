// Damaged libraries: every truncation at a section boundary and flips of every field of the headers,
// the section table and the resource tree (their places taken from pefile, not from this reader).
// Each is refused with a message naming the file, or opens and then hands out only bytes inside
// the file; under ASan any read out of range fails the test too.
#include "platform/pe/resource_file.h"
#include "platform/pe/tests/exercise.h"
#include "platform/pe/tests/fixture_libraries.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

namespace qm::pe {
namespace {

using testing::FixtureLibraries;
using testing::ReadBytes;
using testing::RunCommand;
using testing::ShellQuote;

struct Field {
  std::size_t offset;
  std::size_t size;
  std::string name;
};

struct Layout {
  std::vector<Field> fields;
  std::vector<std::pair<std::size_t, std::size_t>> sections;
};

Layout ReadLayout(const std::string& path) {
  int status = 0;
  const std::string dump = RunCommand(
      "/usr/bin/python3 " + ShellQuote(std::string(QM_TEST_SOURCE_DIR) + "/platform/pe/tests/pefile_dump.py") + " " +
          ShellQuote(path) + " --layout",
      &status);
  EXPECT_EQ(status, 0) << dump;
  Layout layout;
  std::istringstream lines(dump);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    std::string kind;
    words >> kind;
    if (kind == "field") {
      Field field;
      words >> field.offset >> field.size >> field.name;
      layout.fields.push_back(field);
    } else if (kind == "section") {
      std::size_t start = 0, end = 0;
      words >> start >> end;
      layout.sections.emplace_back(start, end);
    }
  }
  return layout;
}

// Opens a copy of exactly `bytes.size()` bytes on the heap, so that a sanitizer sees any read past it.
// Returns whether it opened; a refusal must name the label.
bool OpenDamaged(const std::vector<std::uint8_t>& damaged, const std::string& what) {
  const std::unique_ptr<std::uint8_t[]> copy(new std::uint8_t[std::max<std::size_t>(damaged.size(), 1)]);
  std::copy(damaged.begin(), damaged.end(), copy.get());
  const std::span<const std::uint8_t> bytes(copy.get(), damaged.size());
  std::string error;
  const auto file = ResourceFile::FromBytes(bytes, "damaged.dll", &error);
  if (!file) {
    EXPECT_NE(error.find("damaged.dll"), std::string::npos) << what << ": " << error;
    return false;
  }
  EXPECT_TRUE(testing::ExerciseAll(*file, bytes)) << what << ": bytes handed out lie outside the file";
  return true;
}

TEST(ResourceFileDamageTest, TruncationsAtSectionBoundariesAreRefused) {
  for (const char* library : {"locale.dll", "locale32.dll"}) {
    SCOPED_TRACE(library);
    const std::string path = FixtureLibraries() + "/" + library;
    const auto bytes = ReadBytes(path);
    const Layout layout = ReadLayout(path);
    ASSERT_FALSE(layout.sections.empty());
    std::size_t dataEnd = 0;
    std::vector<std::size_t> cuts{0, 1, 2, 0x3C, 0x40};
    for (const auto& [start, end] : layout.sections) {
      dataEnd = std::max(dataEnd, end);
      for (std::size_t cut : {start - 1, start, start + 1, end - 1, end}) cuts.push_back(cut);
    }
    for (const std::size_t cut : cuts) {
      if (cut >= bytes.size()) continue;
      const std::vector<std::uint8_t> truncated(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(cut));
      const bool opened = OpenDamaged(truncated, "cut at " + std::to_string(cut));
      if (cut < dataEnd) {
        EXPECT_FALSE(opened) << "a cut at " << cut << " inside the sections (ending at " << dataEnd << ") opened";
      }
    }
  }
}

TEST(ResourceFileDamageTest, FlipsOfEveryFieldAreRefusedOrReadSafely) {
  for (const char* library : {"locale.dll", "locale32.dll"}) {
    SCOPED_TRACE(library);
    const std::string path = FixtureLibraries() + "/" + library;
    const auto bytes = ReadBytes(path);
    const Layout layout = ReadLayout(path);
    ASSERT_GT(layout.fields.size(), 100u) << "pefile gave no layout";
    std::size_t refused = 0, opened = 0;
    for (const Field& field : layout.fields) {
      ASSERT_LE(field.offset + field.size, bytes.size()) << field.name;
      std::vector<std::vector<std::uint8_t>> mutations;
      for (std::size_t i = 0; i < field.size; ++i) {
        auto flipped = bytes;
        flipped[field.offset + i] ^= 0xFF;
        mutations.push_back(std::move(flipped));
      }
      for (const std::uint8_t fill : {0x00, 0xFF, 0x7F}) {
        auto filled = bytes;
        std::fill_n(filled.begin() + static_cast<std::ptrdiff_t>(field.offset), field.size, fill);
        mutations.push_back(std::move(filled));
      }
      for (const auto& mutation : mutations) (OpenDamaged(mutation, field.name) ? opened : refused)++;
    }
    // Both outcomes occur: fields such as time stamps do not matter, offsets and counts do.
    EXPECT_GT(refused, 0u);
    EXPECT_GT(opened, 0u);
  }
}

TEST(ResourceFileDamageTest, DamagedFieldsThatMatterAreRefused) {
  const std::string path = FixtureLibraries() + "/locale.dll";
  const auto bytes = ReadBytes(path);
  const Layout layout = ReadLayout(path);
  // Fields whose every value but the right one leaves no sound file, set to all ones.
  for (const char* name : {"IMAGE_DOS_HEADER.e_magic", "IMAGE_DOS_HEADER.e_lfanew", "IMAGE_NT_HEADERS.Signature",
                           "IMAGE_OPTIONAL_HEADER64.Magic", "IMAGE_DIRECTORY_ENTRY_RESOURCE.VirtualAddress",
                           "IMAGE_RESOURCE_DIRECTORY.NumberOfIdEntries", "IMAGE_RESOURCE_DATA_ENTRY.OffsetToData",
                           "IMAGE_RESOURCE_DATA_ENTRY.Size"}) {
    const auto field =
        std::find_if(layout.fields.begin(), layout.fields.end(), [name](const Field& f) { return f.name == name; });
    ASSERT_NE(field, layout.fields.end()) << name;
    auto damaged = bytes;
    std::fill_n(damaged.begin() + static_cast<std::ptrdiff_t>(field->offset), field->size, 0xFF);
    EXPECT_FALSE(OpenDamaged(damaged, name)) << name << " set to all ones opened";
  }
}

}  // namespace
}  // namespace qm::pe
