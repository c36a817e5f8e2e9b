// The PE resource reader: headers and section table, the three-level resource tree, and the string,
// bitmap and icon-group formats. Every read goes through Reader, which refuses a read past the end,
// so no offset in the file is trusted before it is checked.
#include "platform/pe/resource_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <set>

namespace qm::pe {

namespace {

// Little-endian reads inside one span; a read out of range answers false and reads nothing.
class Reader {
 public:
  explicit Reader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  std::size_t size() const { return bytes_.size(); }
  // Compares by subtraction because `offset + length` could wrap: an offset near the top of 64
  // bits plus a small length would come out as a small, valid-looking sum.
  bool Has(std::uint64_t offset, std::uint64_t length) const {
    return offset <= bytes_.size() && length <= bytes_.size() - offset;
  }
  bool U8(std::uint64_t at, std::uint8_t* out) const {
    if (!Has(at, 1)) return false;
    *out = bytes_[at];
    return true;
  }
  // Puts the value together byte by byte, so the offset needs no alignment and the host's byte
  // order does not matter.
  bool U16(std::uint64_t at, std::uint16_t* out) const {
    if (!Has(at, 2)) return false;
    *out = static_cast<std::uint16_t>(bytes_[at] | bytes_[at + 1] << 8);
    return true;
  }
  bool U32(std::uint64_t at, std::uint32_t* out) const {
    if (!Has(at, 4)) return false;
    *out = static_cast<std::uint32_t>(bytes_[at]) | static_cast<std::uint32_t>(bytes_[at + 1]) << 8 |
           static_cast<std::uint32_t>(bytes_[at + 2]) << 16 | static_cast<std::uint32_t>(bytes_[at + 3]) << 24;
    return true;
  }
  // Makes no check of its own: the caller must already know that the range lies inside the span,
  // as `map` in Parse does.
  std::span<const std::uint8_t> Slice(std::uint64_t at, std::uint64_t length) const {
    return bytes_.subspan(static_cast<std::size_t>(at), static_cast<std::size_t>(length));
  }

 private:
  std::span<const std::uint8_t> bytes_;
};

// Where a section lies in memory (virtualAddress, relative to the image base) and in the file
// (rawOffset, rawSize). Parse turns addresses of the first kind into offsets of the second.
struct Section {
  std::uint32_t virtualAddress = 0;
  std::uint32_t virtualSize = 0;
  std::uint32_t rawSize = 0;
  std::uint32_t rawOffset = 0;
};

constexpr std::uint32_t kMaxSections = 96;     // the Windows loader's limit
constexpr std::size_t kMaxEntries = 1u << 16;  // leaves of one tree
// Has two uses in a directory entry: in the name field it marks an offset to a counted string
// instead of a number, in the target field a subdirectory instead of a data entry.
constexpr std::uint32_t kHighBit = 0x80000000u;

// Folds ASCII letters only; other characters must match exactly in SameName.
char16_t Upper(char16_t c) {
  return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 32) : c;
}

// A numbered and a text name never match, even when the text spells the number.
bool SameName(const ResourceName& a, const ResourceName& b) {
  if (a.isId != b.isId) return false;
  if (a.isId) return a.id == b.id;
  if (a.name.size() != b.name.size()) return false;
  for (std::size_t i = 0; i < a.name.size(); ++i)
    if (Upper(a.name[i]) != Upper(b.name[i])) return false;
  return true;
}

// Walks one string block: `visit(index, text)` for each of its 16 counted strings; false when a
// length runs past the block.
template <class Visit>
bool WalkStringBlock(std::span<const std::uint8_t> block, Visit visit) {
  Reader r(block);
  std::uint64_t at = 0;
  // A string is a 16-bit length and that many UTF-16 units, without a terminator. An unused slot
  // is a zero length: it takes two bytes and is still visited, with an empty text. Strings before
  // a damaged one have already been visited when the answer is false.
  for (unsigned index = 0; index < 16; ++index) {
    std::uint16_t length = 0;
    if (!r.U16(at, &length) || !r.Has(at + 2, 2ull * length)) return false;
    std::u16string text(length, u'\0');
    for (std::uint16_t i = 0; i < length; ++i) {
      std::uint16_t unit = 0;
      (void)r.U16(at + 2 + 2ull * i, &unit);  // inside the range checked above
      text[i] = static_cast<char16_t>(unit);
    }
    visit(index, std::move(text));
    at += 2 + 2ull * length;
  }
  return true;
}

constexpr std::size_t kGroupHeader = 6;
constexpr std::size_t kGroupEntry = 14;

// Checks the header (reserved 0, type 1 for icons) and that the stated number of entries fits.
// `count` may be set even when the answer is false, so callers must look at the answer first.
bool GroupFits(std::span<const std::uint8_t> group, std::uint16_t* count) {
  Reader r(group);
  std::uint16_t reserved = 1, type = 0;
  if (!r.U16(0, &reserved) || !r.U16(2, &type) || !r.U16(4, count)) return false;
  return reserved == 0 && type == 1 && r.Has(kGroupHeader, std::uint64_t{kGroupEntry} * *count);
}

// Writes the low 16 bits and drops the rest; PutU32 builds on this to write its low half first.
void PutU16(std::vector<std::uint8_t>& out, std::uint32_t v) {
  out.push_back(static_cast<std::uint8_t>(v));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}
void PutU32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  PutU16(out, v & 0xFFFF);
  PutU16(out, v >> 16);
}

}  // namespace

ResourceName ResourceName::FromLoaderName(const char* name) {
  const auto value = reinterpret_cast<std::uintptr_t>(name);
  // Windows callers may pass a number in place of a pointer (MAKEINTRESOURCE). Such a value must
  // be caught before anything reads through `name`; a null pointer becomes number 0.
  if (value < 0x10000) return Id(static_cast<std::uint16_t>(value));
  if (name[0] == '#') {
    unsigned long id = 0;
    const char* p = name + 1;
    // Stops once the number passes 0xFFFF, so it cannot overflow however many digits follow.
    // "#101" becomes number 101, while "#", "#12a" and "#70000" fail the test below and stay text
    // names.
    for (; *p >= '0' && *p <= '9' && id <= 0xFFFF; ++p) id = id * 10 + static_cast<unsigned>(*p - '0');
    if (*p == '\0' && p != name + 1 && id <= 0xFFFF) return Id(static_cast<std::uint16_t>(id));
  }
  std::u16string text;
  // Widens each byte to one UTF-16 unit without decoding UTF-8. The unsigned step keeps bytes from
  // 0x80 up from turning into 0xFFxx.
  for (const char* p = name; *p; ++p) text.push_back(static_cast<char16_t>(static_cast<unsigned char>(*p)));
  return Named(std::move(text));
}

// ---- bitmaps ---------------------------------------------------------------------------------------

std::optional<Bitmap> ParseBitmap(std::span<const std::uint8_t> dib) {
  Reader r(dib);
  std::uint32_t headerSize = 0;
  // With the whole header known to be inside the data, the reads of its fields below cannot fail
  // and their answers are dropped.
  if (!r.U32(0, &headerSize) || !r.Has(0, headerSize)) return std::nullopt;
  Bitmap bitmap;
  bitmap.dib = dib;
  std::uint16_t planes = 0;
  std::uint32_t compression = 0, colorsUsed = 0;
  std::uint64_t paletteEntry = 4;
  // The 12-byte core header has 16-bit unsigned sizes, no compression field and palette entries of
  // three bytes instead of four.
  if (headerSize == 12) {
    std::uint16_t w = 0, h = 0;
    (void)r.U16(4, &w), (void)r.U16(6, &h), (void)r.U16(8, &planes), (void)r.U16(10, &bitmap.bitCount);
    bitmap.width = w;
    bitmap.height = h;
    paletteEntry = 3;
  } else if (headerSize >= 40) {
    std::uint32_t w = 0, h = 0;
    (void)r.U32(4, &w), (void)r.U32(8, &h), (void)r.U16(12, &planes), (void)r.U16(14, &bitmap.bitCount);
    (void)r.U32(16, &compression), (void)r.U32(32, &colorsUsed);
    bitmap.width = static_cast<std::int32_t>(w);
    const auto signedHeight = static_cast<std::int32_t>(h);
    // This value has no positive counterpart in 32 bits, so negating it below would overflow.
    if (signedHeight == INT32_MIN) return std::nullopt;
    // A negative height means that the rows are stored from the top down; the sign goes into
    // bottomUp and `height` keeps the amount.
    bitmap.bottomUp = signedHeight > 0;
    bitmap.height = signedHeight < 0 ? -signedHeight : signedHeight;
  } else {
    return std::nullopt;
  }
  const std::uint16_t bits = bitmap.bitCount;
  if (bitmap.width <= 0 || bitmap.height <= 0 || planes != 1) return std::nullopt;
  if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32) return std::nullopt;
  std::uint64_t colors = 0;
  if (bits <= 8) {
    // Up to 8 bits a pixel the palette cannot have more entries than there are pixel values, and a
    // count of 0 means a full one: 256 entries at 8 bits.
    if (colorsUsed > (1u << bits)) return std::nullopt;
    colors = colorsUsed ? colorsUsed : (1u << bits);
  } else {
    // Deeper bitmaps need no palette but may carry one, which still has to be counted to find
    // where the pixels begin.
    colors = colorsUsed;
  }
  std::uint64_t masks = 0;
  // Only the 40-byte header has the masks behind it; in the longer headers they are part of the
  // header and already counted in headerSize.
  if (compression == 3 && headerSize == 40) masks = 12;  // BI_BITFIELDS: three masks after the header
  // Offset of the pixels from the start of the header: for 8 bits with a full palette, 40 + 0 +
  // 256 * 4 = 1064. Bitmap::FileBytes works it out in the same way, so the two must change
  // together.
  const std::uint64_t pixels = std::uint64_t{headerSize} + masks + colors * paletteEntry;
  if (!r.Has(0, pixels)) return std::nullopt;
  switch (compression) {
    case 0:  // BI_RGB
    case 3: {
      if (compression == 3 && bits != 16 && bits != 32) return std::nullopt;
      // Rows are padded to four bytes: 5 pixels at 24 bits are 120 bits, (120 + 31) / 32 * 4 = 16
      // bytes. With width and height below 2^31 and at most 32 bits a pixel, the product with the
      // height stays within 64 bits.
      const std::uint64_t row = (std::uint64_t{static_cast<std::uint32_t>(bitmap.width)} * bits + 31) / 32 * 4;
      if (!r.Has(pixels, row * static_cast<std::uint32_t>(bitmap.height))) return std::nullopt;
      break;
    }
    case 1:  // BI_RLE8
    case 2:  // BI_RLE4
      // Each run-length format goes with one depth and with bottom-up rows. Its data has no length
      // that follows from width and height, so no pixel range is worked out for it.
      if ((compression == 1 && bits != 8) || (compression == 2 && bits != 4) || !bitmap.bottomUp) return std::nullopt;
      break;
    default:
      return std::nullopt;
  }
  return bitmap;
}

// Puts the 14-byte file header that a resource leaves out in front of the stored bytes. It counts
// on ParseBitmap having accepted `dib` and repeats no check.
std::vector<std::uint8_t> Bitmap::FileBytes() const {
  Reader r(dib);
  std::uint32_t headerSize = 0, compression = 0, colorsUsed = 0;
  (void)r.U32(0, &headerSize);  // checked when the bitmap was parsed
  std::uint64_t paletteEntry = headerSize == 12 ? 3 : 4;
  if (headerSize >= 40) (void)r.U32(16, &compression), (void)r.U32(32, &colorsUsed);
  std::uint64_t colors = bitCount <= 8 ? (colorsUsed ? colorsUsed : (1u << bitCount)) : colorsUsed;
  const std::uint64_t masks = compression == 3 && headerSize == 40 ? 12 : 0;
  std::vector<std::uint8_t> out;
  out.reserve(14 + dib.size());
  out.push_back('B');
  out.push_back('M');
  PutU32(out, static_cast<std::uint32_t>(14 + dib.size()));
  PutU32(out, 0);
  // Where the pixels start in the file: 14 + 40 + 1024 = 1078 for an 8-bit bitmap with a full
  // palette and the 40-byte header.
  PutU32(out, static_cast<std::uint32_t>(14 + headerSize + masks + colors * paletteEntry));
  out.insert(out.end(), dib.begin(), dib.end());
  return out;
}

// Writes the header, then one 16-byte entry for each image, then the image data. The data must
// follow in the order of the entries because the offsets are a running sum.
std::vector<std::uint8_t> IconGroup::FileBytes() const {
  std::vector<std::uint8_t> out;
  PutU16(out, 0);
  PutU16(out, 1);
  PutU16(out, static_cast<std::uint32_t>(images.size()));
  // The first image comes right after the directory: with two images at 6 + 2 * 16 = 38.
  std::uint32_t offset = static_cast<std::uint32_t>(6 + 16 * images.size());
  for (const IconImage& image : images) {
    out.push_back(static_cast<std::uint8_t>(image.width));  // 256 is written as 0
    out.push_back(static_cast<std::uint8_t>(image.height));
    out.push_back(image.colorCount);
    out.push_back(0);
    PutU16(out, image.planes);
    PutU16(out, image.bitCount);
    // The size written is that of the data held, so it agrees with the offsets whatever the group
    // entry in the library said.
    PutU32(out, static_cast<std::uint32_t>(image.data.size()));
    PutU32(out, offset);
    offset += static_cast<std::uint32_t>(image.data.size());
  }
  for (const IconImage& image : images) out.insert(out.end(), image.data.begin(), image.data.end());
  return out;
}

// ---- opening -------------------------------------------------------------------------------------------

ResourceFile::~ResourceFile() = default;

namespace {

// pread to the end of `out` or of the file, again after EINTR; the count read, or -1 with errno.
ssize_t ReadAt(int fd, std::uint8_t* out, std::size_t size, std::uint64_t offset) {
  std::size_t have = 0;
  while (have < size) {
    const ssize_t n = ::pread(fd, out + have, size - have, static_cast<off_t>(offset + have));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    // End of the file: the caller gets a short count, not an error, and has to compare it with
    // what it asked for.
    if (n == 0) break;
    have += static_cast<std::size_t>(n);
  }
  return static_cast<ssize_t>(have);
}

// The headers' own checks, read piece by piece from the file before any of its body is: a file that
// is no PE file is refused having cost a few hundred bytes, whatever its size. `why` gets the same
// words the whole check gives; nullopt when the file cannot be read.
std::optional<bool> HeadersHold(int fd, std::string* why) {
  auto damaged = [why](const char* what) {
    *why = std::string("not a sound PE file (") + what + ")";
    return false;
  };
  std::uint8_t dos[0x40] = {};
  const ssize_t got = ReadAt(fd, dos, sizeof dos, 0);
  if (got < 0) return std::nullopt;
  // Fewer than two bytes cannot hold the mark, and a file with the mark but less than the 64-byte
  // DOS header has no field pointing to the PE header; the two cases get different words.
  if (got < 2 || dos[0] != 'M' || dos[1] != 'Z') return damaged("no MZ header");
  if (got < static_cast<ssize_t>(sizeof dos)) return damaged("no PE signature");
  // The offset of the PE header is stored at 0x3C, little-endian. The top byte is widened to
  // unsigned before its shift so that it cannot reach a sign bit.
  const std::uint64_t peOffset = static_cast<std::uint32_t>(dos[0x3C] | dos[0x3D] << 8 | dos[0x3E] << 16) |
                                 static_cast<std::uint32_t>(dos[0x3F]) << 24;
  std::uint8_t signature[4] = {};
  const ssize_t signatureRead = ReadAt(fd, signature, sizeof signature, peOffset);
  if (signatureRead < 0) return std::nullopt;
  if (signatureRead < 4 || std::memcmp(signature, "PE\0\0", 4) != 0) return damaged("no PE signature");
  return true;
}

std::string SizeText(std::uint64_t bytes) {
  return std::to_string(bytes) + " bytes";
}

}  // namespace

// The file is read whole rather than mapped: a library rewritten or cut while a document holds it
// (a maintainer's `cp` of a new version) would take the pages of a mapping away, and the next look-up
// would end the program with SIGBUS. What was read stays the answer until the library is read again.
// Its headers are checked first, and its size against kMaxLibraryBytes, so that neither a file that
// is no library nor a library too big to hold is ever read whole.
std::unique_ptr<ResourceFile> ResourceFile::Open(const std::string& path, std::string* error) {
  // `error` may be null; then only the null result tells of the failure.
  auto fail = [&](const std::string& why) -> std::unique_ptr<ResourceFile> {
    if (error) *error = "Resource library " + path + ": " + why;
    return nullptr;
  };
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(std::strerror(errno));
  // Closes the descriptor on each way out from here on, including the early returns and a
  // bad_alloc.
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return fail("not a regular file");
  std::string why;
  const std::optional<bool> headers = HeadersHold(fd, &why);
  // An empty optional means that reading failed and errno holds the reason; false means that the
  // file was read and refused, with the reason in `why`.
  if (!headers) return fail(std::strerror(errno));
  if (!*headers) return fail(why);
  const auto tooBig = [&](std::uint64_t size) {
    return fail("it is " + SizeText(size) + ", more than the " + SizeText(kMaxLibraryBytes) +
                " a resource library may have");
  };
  if (static_cast<std::uint64_t>(st.st_size) > kMaxLibraryBytes) return tooBig(static_cast<std::uint64_t>(st.st_size));
  try {
    std::unique_ptr<ResourceFile> file(new ResourceFile());
    // Read to the end, whatever the size said: the file may change while it is read (up to the limit).
    std::vector<std::uint8_t>& bytes = file->owned_;
    // The extra byte leaves room for the read that answers 0, so a file that kept its size is
    // finished without the buffer growing.
    bytes.resize(static_cast<std::size_t>(st.st_size) + 1);
    std::size_t have = 0;
    for (;;) {
      if (have == bytes.size()) {
        // The buffer never grows past the limit plus one byte, so a full buffer of that size
        // proves that the file has become too big while it was read.
        if (bytes.size() > kMaxLibraryBytes) return tooBig(bytes.size());
        bytes.resize(std::min<std::size_t>(bytes.size() * 2, kMaxLibraryBytes + 1));
      }
      const ssize_t n = ::read(fd, bytes.data() + have, bytes.size() - have);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return fail(std::strerror(errno));
      if (n == 0) break;
      have += static_cast<std::size_t>(n);
    }
    bytes.resize(have);
    bytes.shrink_to_fit();
    // Set only after the buffer has its final size, because resize and shrink_to_fit may move it.
    // The entries that Parse makes point into this memory.
    file->bytes_ = {bytes.data(), bytes.size()};
    // Checks the headers again, on the bytes that were kept: the file may have changed since
    // HeadersHold looked at it.
    if (!file->Parse(&why)) return fail(why);
    return file;
  } catch (const std::bad_alloc&) {
    return fail("there is not enough memory to read it (" + SizeText(static_cast<std::uint64_t>(st.st_size)) + ")");
  }
}

std::unique_ptr<ResourceFile> ResourceFile::FromBytes(std::span<const std::uint8_t> bytes, const std::string& label,
                                                      std::string* error) {
  // The bytes are not copied: the caller must keep them alive and unchanged for as long as the
  // ResourceFile, or anything it handed out, is in use.
  std::unique_ptr<ResourceFile> file(new ResourceFile());
  file->bytes_ = bytes;
  std::string why;
  if (!file->Parse(&why)) {
    if (error) *error = "Resource library " + label + ": " + why;
    return nullptr;
  }
  return file;
}

// Looks at the first two bytes only, so true does not mean that Open will accept the file. A file
// that cannot be opened or is too short answers false.
bool IsPeFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char magic[2] = {};
  const bool pe = ::read(fd, magic, 2) == 2 && magic[0] == 'M' && magic[1] == 'Z';
  ::close(fd);
  return pe;
}

// Goes from the DOS header to the section table, from there to the resource tree, and fills
// entries_ with its leaves. It stops at the first thing that does not hold; the caller then drops
// the object, so a half-filled entries_ is never seen.
bool ResourceFile::Parse(std::string* why) {
  auto damaged = [why](const char* what) {
    *why = std::string("not a sound PE file (") + what + ")";
    return false;
  };
  const Reader file(bytes_);
  std::uint16_t mz = 0;
  std::uint32_t peOffset = 0, signature = 0;
  if (!file.U16(0, &mz) || mz != 0x5A4D) return damaged("no MZ header");
  if (!file.U32(0x3C, &peOffset) || !file.U32(peOffset, &signature) || signature != 0x00004550)
    return damaged("no PE signature");
  // After the four signature bytes comes the 20-byte file header, with the section count at 2 and
  // the size of the optional header at 16.
  const std::uint64_t coff = std::uint64_t{peOffset} + 4;
  std::uint16_t sectionCount = 0, optionalSize = 0, magic = 0;
  if (!file.U16(coff + 2, &sectionCount) || !file.U16(coff + 16, &optionalSize)) return damaged("truncated header");
  const std::uint64_t optional = coff + 20;
  if (!file.Has(optional, optionalSize) || !file.U16(optional, &magic)) return damaged("truncated optional header");
  // Where the data directories start in the optional header: 96 for 32-bit files (magic 0x10B),
  // 112 for 64-bit ones (0x20B). Their count is in the four bytes just before.
  std::uint64_t directories = 0;
  if (magic == 0x10B)
    directories = 96;
  else if (magic == 0x20B)
    directories = 112;
  else
    return damaged("unknown optional header");
  std::uint32_t directoryCount = 0;
  if (optionalSize < directories || !file.U32(optional + directories - 4, &directoryCount))
    return damaged("truncated optional header");
  if (sectionCount == 0 || sectionCount > kMaxSections) return damaged("section count");
  // The section table follows the optional header at the size the file states for it, not at a
  // fixed distance; each row has 40 bytes.
  const std::uint64_t table = optional + optionalSize;
  if (!file.Has(table, 40ull * sectionCount)) return damaged("truncated section table");
  std::vector<Section> sections(sectionCount);
  for (std::uint16_t i = 0; i < sectionCount; ++i) {
    Section& s = sections[i];
    const std::uint64_t at = table + 40ull * i;
    (void)file.U32(at + 8, &s.virtualSize), (void)file.U32(at + 12, &s.virtualAddress);
    (void)file.U32(at + 16, &s.rawSize), (void)file.U32(at + 20, &s.rawOffset);
    // Once this holds, `map` may slice inside a section without asking the file again. A section
    // without file data is exempt, since `map` never picks it.
    if (s.rawSize && !file.Has(s.rawOffset, s.rawSize)) return damaged("section past the end of the file");
  }
  std::uint32_t resourceRva = 0, resourceSize = 0;
  // The resource directory is the third entry of eight bytes, at 16 to 23 behind the start, so
  // both the count and the header size must reach that far.
  if (directoryCount > 2 && optionalSize >= directories + 24) {
    (void)file.U32(optional + directories + 16, &resourceRva);
    (void)file.U32(optional + directories + 20, &resourceSize);
  }
  if (resourceRva == 0) return true;  // a library without resources

  // The file bytes behind an RVA range, or an empty optional when a section does not hold it whole.
  auto map = [&](std::uint32_t rva, std::uint32_t length) -> std::optional<std::span<const std::uint8_t>> {
    for (const Section& s : sections) {
      if (rva < s.virtualAddress) continue;
      const std::uint64_t inside = rva - s.virtualAddress;
      // The range must lie in the section's file data as a whole, and the subtraction avoids a
      // wrap. With rawSize 0x200, offset 0x1F0 and length 0x20 the section is passed over, as only
      // 0x10 bytes are left.
      if (inside >= s.rawSize || length > s.rawSize - inside) continue;
      return file.Slice(s.rawOffset + inside, length);
    }
    return std::nullopt;
  };
  const auto tree = map(resourceRva, resourceSize);
  // A directory starts with a 16-byte header, so a smaller tree cannot hold even the root.
  if (!tree || resourceSize < 16) return damaged("resource directory outside the sections");
  const Reader rsrc(*tree);

  std::set<std::uint32_t> seen;  // a directory reached twice would make the tree a graph
  auto readName = [&](std::uint32_t field, ResourceName* out) {
    if (!(field & kHighBit)) {
      // A number must fit 16 bits; without this test the cast below would cut it and could make
      // two names equal.
      if (field > 0xFFFF) return false;
      *out = ResourceName::Id(static_cast<std::uint16_t>(field));
      return true;
    }
    const std::uint32_t at = field & ~kHighBit;
    std::uint16_t length = 0;
    if (!rsrc.U16(at, &length) || !rsrc.Has(std::uint64_t{at} + 2, 2ull * length)) return false;
    std::u16string text(length, u'\0');
    for (std::uint16_t i = 0; i < length; ++i) {
      std::uint16_t unit = 0;
      (void)rsrc.U16(std::uint64_t{at} + 2 + 2ull * i, &unit);
      text[i] = static_cast<char16_t>(unit);
    }
    *out = ResourceName::Named(std::move(text));
    return true;
  };
  // One directory: its entries, each checked; a subdirectory on the first two levels, a data entry on
  // the third.
  struct Level {
    std::uint32_t offset;
    int depth;
    ResourceName type, name;
  };
  // Starts with the root at offset 0. The levels are type, name and language, so `depth` runs from
  // 0 to 2.
  std::vector<Level> pending{{0, 0, {}, {}}};
  while (!pending.empty()) {
    const Level level = pending.back();
    pending.pop_back();
    // The offset is recorded before the entries are read, so a directory that points back to
    // itself or to a parent is refused as well.
    if (!seen.insert(level.offset).second) return damaged("a resource directory is reached twice");
    std::uint16_t named = 0, ids = 0;
    if (!rsrc.U16(std::uint64_t{level.offset} + 12, &named) || !rsrc.U16(std::uint64_t{level.offset} + 14, &ids))
      return damaged("resource directory outside the resource section");
    // The two counts are added in 64 bits; as 16-bit values they could wrap.
    const std::uint64_t count = std::uint64_t{named} + ids;
    if (!rsrc.Has(std::uint64_t{level.offset} + 16, 8 * count)) return damaged("resource directory entries");
    // Children are pushed in reverse so that the leaves come out in the tree's order.
    std::vector<Level> children;
    for (std::uint64_t i = 0; i < count; ++i) {
      const std::uint64_t at = std::uint64_t{level.offset} + 16 + 8 * i;
      std::uint32_t nameField = 0, target = 0;
      (void)rsrc.U32(at, &nameField), (void)rsrc.U32(at + 4, &target);
      ResourceName name;
      if (!readName(nameField, &name)) return damaged("resource name");
      // The format puts the text names first: with `named` at 2, entries 0 and 1 must have text
      // names and the later ones numbers.
      if ((i < named) != !name.isId) return damaged("named and numbered entries out of order");
      if (level.depth < 2) {
        if (!(target & kHighBit)) return damaged("resource tree too shallow");
        // The child takes over what the levels above found out; the name just read then becomes
        // its type on the first level and its name on the second.
        Level child{target & ~kHighBit, level.depth + 1, level.type, level.name};
        (level.depth == 0 ? child.type : child.name) = std::move(name);
        children.push_back(std::move(child));
        continue;
      }
      if (target & kHighBit) return damaged("resource tree too deep");
      if (!name.isId) return damaged("named language");
      // A data entry gives the address of the data relative to the image base, not an offset in
      // the tree, so it has to go through `map`.
      std::uint32_t dataRva = 0, dataSize = 0, codePage = 0;
      if (!rsrc.U32(target, &dataRva) || !rsrc.U32(std::uint64_t{target} + 4, &dataSize) ||
          !rsrc.U32(std::uint64_t{target} + 8, &codePage))
        return damaged("resource data entry");
      const auto data = map(dataRva, dataSize);
      if (!data) return damaged("resource data outside the sections");
      if (entries_.size() == kMaxEntries) return damaged("too many resources");
      // The entry holds a view of the library's bytes, not a copy.
      entries_.push_back({level.type, level.name, name.id, codePage, *data});
    }
    for (auto child = children.rbegin(); child != children.rend(); ++child) pending.push_back(std::move(*child));
  }
  // The formats this reader hands out are checked here, once.
  for (const ResourceEntry& entry : entries_) {
    // Types with text names have no format known here, so their data is handed out as it is.
    if (!entry.type.isId) continue;
    if (entry.type.id == kTypeString) {
      // Blocks are numbered from 1: block b holds the strings from (b - 1) * 16 on, so a block 0
      // would have no valid numbers.
      if (!entry.name.isId || entry.name.id == 0 || !WalkStringBlock(entry.data, [](unsigned, std::u16string) {}))
        return damaged("string table");
    } else if (entry.type.id == kTypeBitmap) {
      if (!ParseBitmap(entry.data)) return damaged("bitmap");
    } else if (entry.type.id == kTypeGroupIcon) {
      std::uint16_t count = 0;
      if (!GroupFits(entry.data, &count)) return damaged("icon group");
    }
  }
  return true;
}

// ---- look-ups ------------------------------------------------------------------------------------------

std::vector<std::uint16_t> ResourceFile::Languages(std::uint16_t type, const ResourceName& name) const {
  std::vector<std::uint16_t> out;
  const ResourceName typeName = ResourceName::Id(type);
  for (const ResourceEntry& entry : entries_)
    if (SameName(entry.type, typeName) && SameName(entry.name, name)) out.push_back(entry.language);
  return out;
}

// Gives nothing only when the resource does not exist; otherwise some language is picked, down to
// the first one in the file.
std::optional<std::uint16_t> ResourceFile::ChooseLanguage(std::uint16_t type, const ResourceName& name,
                                                          std::uint16_t wanted) const {
  const std::vector<std::uint16_t> present = Languages(type, name);
  if (present.empty()) return std::nullopt;
  auto has = [&present](std::uint16_t lang) {
    return std::find(present.begin(), present.end(), lang) != present.end();
  };
  const std::uint16_t primary = wanted & 0x3FF;
  // The low ten bits are the language, the rest the regional variant. For 0x0807 this tries
  // 0x0807, then 0x0007, then 0x0407.
  for (const std::uint16_t lang : {wanted, primary, static_cast<std::uint16_t>(primary | 0x400)})
    if (has(lang)) return lang;
  // Next comes any other variant of the same language, in file order. Primary language 0 is left
  // out, as it is neutral and the next step deals with it.
  for (const std::uint16_t lang : present)
    if ((lang & 0x3FF) == primary && primary != 0) return lang;
  for (const std::uint16_t lang : {0x000, 0x400, 0x800})
    if (has(static_cast<std::uint16_t>(lang))) return static_cast<std::uint16_t>(lang);
  return present.front();
}

// Settles the language first and then takes the first entry that matches. The pointer leads into
// entries_ and lasts no longer than this object.
const ResourceEntry* ResourceFile::Find(std::uint16_t type, const ResourceName& name, std::uint16_t wanted) const {
  const auto lang = ChooseLanguage(type, name, wanted);
  if (!lang) return nullptr;
  const ResourceName typeName = ResourceName::Id(type);
  for (const ResourceEntry& entry : entries_)
    if (SameName(entry.type, typeName) && SameName(entry.name, name) && entry.language == *lang) return &entry;
  return nullptr;
}

std::optional<std::u16string> ResourceFile::String(std::uint16_t id, std::uint16_t language) const {
  // String 1000 is in block (1000 >> 4) + 1 = 63 at index 1000 & 15 = 8. The language is chosen
  // for the block as a whole, so a string missing there is not looked for in another language.
  const ResourceEntry* block = Find(kTypeString, ResourceName::Id(static_cast<std::uint16_t>((id >> 4) + 1)), language);
  if (!block) return std::nullopt;
  std::optional<std::u16string> found;
  (void)WalkStringBlock(block->data, [&](unsigned index, std::u16string text) {  // checked at opening
    // An empty slot cannot be told from a string that was never defined, so it counts as not
    // found.
    if (index == (id & 15u) && !text.empty()) found = std::move(text);
  });
  return found;
}

std::vector<std::uint16_t> ResourceFile::StringIds(std::uint16_t language) const {
  // The set merges blocks that exist in several languages and puts them in order, so the ids come
  // out ascending.
  std::set<std::uint16_t> blocks;
  for (const ResourceEntry& entry : entries_)
    if (entry.type.isId && entry.type.id == kTypeString && entry.name.isId) blocks.insert(entry.name.id);
  std::vector<std::uint16_t> ids;
  for (const std::uint16_t block : blocks) {
    const ResourceEntry* chosen = Find(kTypeString, ResourceName::Id(block), language);
    if (!chosen) continue;
    (void)WalkStringBlock(chosen->data, [&](unsigned index, std::u16string text) {
      // The reverse of the split in String: block 63 and index 8 give (62 << 4) + 8 = 1000.
      if (!text.empty()) ids.push_back(static_cast<std::uint16_t>(((block - 1u) << 4) + index));
    });
  }
  return ids;
}

// The result views the library's bytes and must not outlive this object; Bitmap::FileBytes makes
// an independent copy.
std::optional<Bitmap> ResourceFile::LoadBitmap(const ResourceName& name, std::uint16_t language) const {
  const ResourceEntry* entry = Find(kTypeBitmap, name, language);
  if (!entry) return std::nullopt;
  return ParseBitmap(entry->data);
}

std::optional<IconGroup> ResourceFile::LoadIconGroup(const ResourceName& name, std::uint16_t language) const {
  const ResourceEntry* entry = Find(kTypeGroupIcon, name, language);
  if (!entry) return std::nullopt;
  std::uint16_t count = 0;
  // A group without images passes the check at opening and is turned down here.
  if (!GroupFits(entry->data, &count) || count == 0) return std::nullopt;
  const Reader r(entry->data);
  IconGroup group;
  for (std::uint16_t i = 0; i < count; ++i) {
    const std::uint64_t at = kGroupHeader + kGroupEntry * i;
    IconImage image;
    std::uint8_t w = 0, h = 0;
    std::uint32_t bytes = 0;
    (void)r.U8(at, &w), (void)r.U8(at + 1, &h), (void)r.U8(at + 2, &image.colorCount);
    (void)r.U16(at + 4, &image.planes), (void)r.U16(at + 6, &image.bitCount);
    (void)r.U32(at + 8, &bytes), (void)r.U16(at + 12, &image.iconId);
    // A size byte cannot hold 256, so the format writes it as 0; IconGroup::FileBytes turns it
    // back when it narrows to a byte.
    image.width = w ? w : 256;
    image.height = h ? h : 256;
    // Asks for the language the group was found in, not the one the caller wanted, so that the
    // images match their group.
    const ResourceEntry* icon = Find(kTypeIcon, ResourceName::Id(image.iconId), entry->language);
    // One missing image refuses the whole group, so callers never get a group with fewer images
    // than it lists.
    if (!icon) return std::nullopt;
    image.data = icon->data;
    group.images.push_back(image);
  }
  return group;
}

}  // namespace qm::pe
