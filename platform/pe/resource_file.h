// Reads the resources of a file in the PE format (a Windows resource library) as data: the headers,
// the section table and the resource tree (type -> name or id -> language), and from it string
// tables, bitmaps and icon groups. The file is read whole into memory, once its headers were checked
// and its size held against a limit, and nothing in it is ever run; every offset and size is checked
// against the file when it is opened, so a damaged file is refused there with a message that names
// it, and a file that opened answers every look-up from checked data.
// Not for code: functions of a library are the business of the loader's own rules.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace qm::pe {

// Resource types of the tree's first level.
inline constexpr std::uint16_t kTypeIcon = 3;
inline constexpr std::uint16_t kTypeBitmap = 2;
inline constexpr std::uint16_t kTypeString = 6;
inline constexpr std::uint16_t kTypeGroupIcon = 14;

// A resource's name on one level of the tree: a 16-bit id or a UTF-16 name.
struct ResourceName {
  bool isId = true;
  std::uint16_t id = 0;
  std::u16string name;

  static ResourceName Id(std::uint16_t value) { return {true, value, {}}; }
  static ResourceName Named(std::u16string value) { return {false, 0, std::move(value)}; }
  // A name as the Windows loaders take it: a value below 0x10000 in place of a pointer is an id,
  // "#123" is the id 123, any other text a name (compared without regard to ASCII case).
  static ResourceName FromLoaderName(const char* name);
};

// One leaf of the tree: a resource's type, name, language and bytes (a view into the file read).
struct ResourceEntry {
  ResourceName type;
  ResourceName name;
  std::uint16_t language = 0;
  std::uint32_t codePage = 0;
  std::span<const std::uint8_t> data;
};

// A device-independent bitmap as a bitmap resource holds it (no file header).
struct Bitmap {
  std::int32_t width = 0;
  std::int32_t height = 0;  // always positive; bottomUp says which way the rows run
  bool bottomUp = true;
  std::uint16_t bitCount = 0;
  std::span<const std::uint8_t> dib;
  // The same bitmap as a .bmp file (file header, then the DIB), as image readers take it.
  std::vector<std::uint8_t> FileBytes() const;
};

// One image of an icon group: its size as the group lists it (0 in the group means 256) and the
// icon resource it names.
struct IconImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint8_t colorCount = 0;
  std::uint16_t planes = 0;
  std::uint16_t bitCount = 0;
  std::uint16_t iconId = 0;
  std::span<const std::uint8_t> data;
};

struct IconGroup {
  std::vector<IconImage> images;
  // The group as an .ico file (directory, then each image), as image readers take it.
  std::vector<std::uint8_t> FileBytes() const;
};

// The largest resource library read: far beyond any library of strings and pictures, and within
// what the format's 32-bit offsets reach. A bigger file is refused with a message naming it.
inline constexpr std::uint64_t kMaxLibraryBytes = std::uint64_t{256} << 20;

class ResourceFile {
 public:
  ~ResourceFile();
  ResourceFile(const ResourceFile&) = delete;
  ResourceFile& operator=(const ResourceFile&) = delete;

  // Checks the file's headers, then reads it into memory and checks it whole; null with `error`
  // naming the file when it cannot be read, is not a sound resource library, is larger than
  // kMaxLibraryBytes or does not fit in memory. Never throws.
  static std::unique_ptr<ResourceFile> Open(const std::string& path, std::string* error);
  // The same over bytes the caller keeps alive for the object's life; `label` names them in errors.
  static std::unique_ptr<ResourceFile> FromBytes(std::span<const std::uint8_t> bytes, const std::string& label,
                                                 std::string* error);

  // Every leaf, in the tree's order.
  const std::vector<ResourceEntry>& Entries() const { return entries_; }
  // The languages a resource is present in, in the tree's order.
  std::vector<std::uint16_t> Languages(std::uint16_t type, const ResourceName& name) const;
  // The language chosen for `wanted` as the Windows loader chooses it: the exact language, then the
  // primary language (neutral sub-language, default sub-language, any sub-language), then the
  // neutral languages, then the first present.
  std::optional<std::uint16_t> ChooseLanguage(std::uint16_t type, const ResourceName& name, std::uint16_t wanted) const;
  const ResourceEntry* Find(std::uint16_t type, const ResourceName& name, std::uint16_t wanted) const;

  // String `id` (16 to a block): nullopt when its block is absent or the string is empty, as the
  // loader treats an empty string as missing.
  std::optional<std::u16string> String(std::uint16_t id, std::uint16_t language) const;
  // The ids of the non-empty strings of the language chosen for each block, ascending.
  std::vector<std::uint16_t> StringIds(std::uint16_t language) const;
  std::optional<Bitmap> LoadBitmap(const ResourceName& name, std::uint16_t language) const;
  std::optional<IconGroup> LoadIconGroup(const ResourceName& name, std::uint16_t language) const;

 private:
  ResourceFile() = default;
  bool Parse(std::string* why);

  std::span<const std::uint8_t> bytes_;
  std::vector<std::uint8_t> owned_;  // the file's bytes when Open read them
  std::vector<ResourceEntry> entries_;
};

// Whether the file begins as a PE file does (the "MZ" of its DOS header): such a file holds Windows
// code, which is never loaded here.
bool IsPeFile(const std::string& path);

// The checks a bitmap resource passes (also when a file is opened).
std::optional<Bitmap> ParseBitmap(std::span<const std::uint8_t> dib);

}  // namespace qm::pe
