// Reading and writing the compound-file layout: header, FAT and DIFAT, mini FAT and mini stream,
// directory entries in per-storage red-black trees. The reader marks every sector it follows, so a
// chain that loops, crosses another or runs outside the file is caught before any use.
#include "platform/storage/compound_file.h"

#include "platform/storage/storage.h"

#include <algorithm>
#include <clocale>
#include <cstring>
#include <cwctype>
#include <locale.h>
#include <sys/mman.h>

#include <cstdlib>
#include <new>
#include <utility>

namespace qm::storage {

namespace {
// Highest id that can name a sector. The larger values below are markers that stand in a FAT entry
// where the next sector id would be.
constexpr std::uint32_t kMaxRegSect = 0xFFFFFFFA;
constexpr std::uint32_t kDifSect = 0xFFFFFFFC;
constexpr std::uint32_t kFatSect = 0xFFFFFFFD;
constexpr std::uint32_t kEndOfChain = 0xFFFFFFFE;
constexpr std::uint32_t kFreeSect = 0xFFFFFFFF;
// Same bits as kFreeSect but another meaning: this one ends a left, right or child link between
// directory entries.
constexpr std::uint32_t kNoStream = 0xFFFFFFFF;
// Streams shorter than this live in the mini stream, in 64-byte pieces; one of exactly 4096 bytes
// already takes ordinary sectors. Reader and writer must split at the same size, or a stream's
// start id would be looked up in the wrong table.
constexpr std::uint32_t kMiniCutoff = 4096;
constexpr std::uint32_t kMiniSectorSize = 64;
constexpr std::uint32_t kDirEntrySize = 128;
// The header's list of FAT sectors begins at 0x4C, and 76 + 109 * 4 = 512 fills the header
// exactly. Further FAT sectors are listed in DIFAT sectors.
constexpr std::size_t kHeaderDifatEntries = 109;

// Reader and Layout share this limit, so the writer refuses a tree whose storages nest deeper than
// the reader would accept.
constexpr std::uint32_t kMaxNesting = kMaxStorageNesting;  // real documents use a handful

constexpr std::uint8_t kTypeEmpty = 0;
constexpr std::uint8_t kTypeStorage = 1;
constexpr std::uint8_t kTypeStream = 2;
constexpr std::uint8_t kTypeRoot = 5;
constexpr std::uint8_t kRed = 0;
constexpr std::uint8_t kBlack = 1;

// Values are little-endian and assembled byte by byte, which needs neither alignment nor a
// particular host byte order. The bytes FE FF give 0xFFFE.
std::uint16_t Get16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
std::uint32_t Get32(const std::uint8_t* p) {
  // The casts come before the shifts because a byte promotes to signed int, where shifting a high
  // bit by 24 would reach the sign bit.
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
std::uint64_t Get64(const std::uint8_t* p) {
  return Get32(p) | (static_cast<std::uint64_t>(Get32(p + 4)) << 32);
}
void Put16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}
void Put32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
void Put64(std::uint8_t* p, std::uint64_t v) {
  Put32(p, static_cast<std::uint32_t>(v));
  Put32(p + 4, static_cast<std::uint32_t>(v >> 32));
}

// Created once, on first use, and kept for the life of the process, so upper-casing doesn't depend
// on the locale the program has set. Falls back to "C" where "C.UTF-8" is absent, and may still be
// null, which UpperCaseName tests for.
locale_t UnicodeLocale() {
  static locale_t loc = [] {
    locale_t l = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    if (!l) l = newlocale(LC_CTYPE_MASK, "C", static_cast<locale_t>(nullptr));
    return l;
  }();
  return loc;
}
}  // namespace

// Maps each UTF-16 unit by itself, so the result has as many units as the input. Names that differ
// only in case come out equal, which is what lets MakeNameKey find duplicates.
std::u16string UpperCaseName(std::u16string_view name) {
  std::u16string upper(name);
  locale_t loc = UnicodeLocale();
  for (auto& c : upper) {
    // ASCII is mapped by hand and so works without a locale. Surrogate halves are left as they
    // are, since one half alone is no character that towupper_l could map.
    if (c < 0x80) {
      if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
    } else if ((c < 0xD800 || c > 0xDFFF) && loc) {
      wint_t u = towupper_l(static_cast<wint_t>(c), loc);
      if (u <= 0xFFFF) c = static_cast<char16_t>(u);  // a mapping out of the BMP keeps the letter
    }
  }
  return upper;
}

NameKey MakeNameKey(std::u16string_view name) {
  return NameKey{UpperCaseName(name)};
}

// Returns null on failure instead of throwing. A block from malloc is not cleared while mapped
// pages start as zeros, so callers must fill the image before they read it.
std::shared_ptr<Image> Image::Allocate(std::size_t size) {
  std::shared_ptr<Image> image(new (std::nothrow) Image());
  if (!image) return nullptr;
  // From 1 MiB up the memory is mapped directly; smaller images come from malloc. mapped_ records
  // which way was taken, because the destructor has to release it the same way.
  constexpr std::size_t kMapFrom = 1 << 20;
  if (size >= kMapFrom) {
    void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return nullptr;
    // Huge pages where the system allows them, then every page at once (both are hints).
    (void)::madvise(p, size, MADV_HUGEPAGE);
#ifdef MADV_POPULATE_WRITE
    (void)::madvise(p, size, MADV_POPULATE_WRITE);
#endif
    image->data_ = static_cast<std::uint8_t*>(p);
    image->mapped_ = size;
  } else {
    // malloc(0) may return null, which would look like a failure, so an empty image still asks for
    // one byte.
    image->data_ = static_cast<std::uint8_t*>(std::malloc(size ? size : 1));
    if (!image->data_) return nullptr;
  }
  image->size_ = size;
  return image;
}

std::shared_ptr<Image> Image::Copy(const void* data, std::size_t size) {
  auto image = Allocate(size);
  // The size test keeps an empty copy from handing memcpy a data pointer that may be null.
  if (image && size) std::memcpy(image->data(), data, size);
  return image;
}

Image::~Image() {
  if (mapped_)
    ::munmap(data_, mapped_);
  else
    std::free(data_);
}

// Starts as a view: offsets_ holds the file position of each piece in stream order, and the shared
// image keeps the bytes alive. Each piece is sectorSize_ long, 64 bytes for a small stream and a
// whole sector for a large one; the last may be only partly used.
StreamContent::StreamContent(std::shared_ptr<const Image> image, std::vector<std::uint32_t> sectorOffsets,
                             std::uint32_t sectorSize, std::uint64_t size)
    : image_(std::move(image)),
      offsets_(std::move(sectorOffsets)),
      sectorSize_(sectorSize),
      size_(size),
      owned_(false) {}

// Returns the number of bytes copied, which is less than count near the end and 0 at or past it.
std::size_t StreamContent::read(std::uint64_t offset, void* out, std::size_t count) const {
  if (offset >= size_) return 0;
  std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(count, size_ - offset));
  if (owned_) {
    std::memcpy(out, bytes_.data() + offset, n);
    return n;
  }
  auto* dst = static_cast<std::uint8_t*>(out);
  std::size_t done = 0;
  // Copies up to the next piece boundary on each round, since neighbouring pieces may lie far
  // apart in the image. With 512-byte pieces, reading 100 bytes at offset 500 takes 12 from piece
  // 0 and then 88 from the start of piece 1.
  while (done < n) {
    std::uint64_t at = offset + done;
    std::size_t sector = static_cast<std::size_t>(at / sectorSize_);
    std::size_t within = static_cast<std::size_t>(at % sectorSize_);
    std::size_t run = std::min<std::size_t>(sectorSize_ - within, n - done);
    std::memcpy(dst + done, image_->data() + offsets_[sector] + within, run);
    done += run;
  }
  return n;
}

// Turns the view into private bytes before the first change, so the shared image is never written
// to. Later calls return at once.
void StreamContent::own() {
  if (owned_) return;
  std::vector<std::uint8_t> copy(static_cast<std::size_t>(size_));
  // Must run while owned_ is still false, because read() then takes the bytes from the image. Only
  // afterwards may the flag flip and the image be released.
  read(0, copy.data(), copy.size());
  bytes_ = std::move(copy);
  owned_ = true;
  image_.reset();
  offsets_ = {};
}

void StreamContent::write(std::uint64_t offset, const void* data, std::size_t count) {
  own();
  // Writing past the end grows the stream, and any gap before offset is filled with zeros by the
  // vector. Writing inside it leaves the length unchanged.
  if (bytes_.size() < offset + count) bytes_.resize(static_cast<std::size_t>(offset + count));
  if (count) std::memcpy(bytes_.data() + offset, data, count);
  size_ = bytes_.size();
}

void StreamContent::resize(std::uint64_t size) {
  own();
  bytes_.resize(static_cast<std::size_t>(size));
  size_ = bytes_.size();
}

// Hands the content to the sink in order without gathering it into one buffer first. An owned
// stream is a single run, a view gives one run per piece, and an empty stream gives no call at
// all.
void StreamContent::forEachRun(const std::function<void(const std::uint8_t*, std::size_t)>& sink) const {
  if (owned_) {
    if (!bytes_.empty()) sink(bytes_.data(), bytes_.size());
    return;
  }
  std::uint64_t left = size_;
  for (std::uint32_t off : offsets_) {
    if (left == 0) break;
    // The last piece is cut to what is left: 1100 bytes in 512-byte pieces give runs of 512, 512
    // and 76, so padding doesn't reach the sink.
    std::size_t run = static_cast<std::size_t>(std::min<std::uint64_t>(sectorSize_, left));
    sink(image_->data() + off, run);
    left -= run;
  }
}

// Copies the nodes recursively, one call level per storage level.
std::shared_ptr<Node> SnapshotTree(const Node& root) {
  auto copy = std::make_shared<Node>();
  copy->name = root.name;
  copy->isStorage = root.isStorage;
  copy->clsid = root.clsid;
  copy->stateBits = root.stateBits;
  copy->ctime = root.ctime;
  copy->mtime = root.mtime;
  // Copies the pointer, not the bytes, so both trees refer to the same StreamContent. Whoever
  // wants to change one tree alone has to give its node a new content rather than write into the
  // shared one.
  copy->content = root.content;
  for (const auto& [key, child] : root.children) copy->children.emplace(key, SnapshotTree(*child));
  return copy;
}

// ---------------------------------------------------------------------------------------------
// Reader

namespace {

class Reader {
 public:
  explicit Reader(std::shared_ptr<const Image> image) : image_(std::move(image)), f_(*image_) {}

  // The order matters: the header gives the sector size and counts, the FAT is needed to follow
  // any chain, and the directory and mini FAT must be loaded before readTree resolves entries and
  // small streams. The first failure ends the read.
  HRESULT read(std::shared_ptr<Node>& root) {
    HRESULT hr = readHeader();
    if (FAILED(hr)) return hr;
    if (FAILED(hr = readFat())) return hr;
    if (FAILED(hr = readDirectorySectors())) return hr;
    if (FAILED(hr = readMiniFat())) return hr;
    return readTree(root);
  }

 private:
  static constexpr HRESULT kCorrupt = STG_E_DOCFILECORRUPT;

  // The header takes up the first sector-sized slot, so sector 0 starts one sector in: with
  // 512-byte sectors, sector 3 starts at 2048.
  std::uint64_t sectorOffset(std::uint32_t s) const { return (static_cast<std::uint64_t>(s) + 1) * sectorSize_; }
  // The last sector of a file may be cut short. Tables must lie in full sectors because they are
  // read whole, while stream data may end in a partial one.
  bool fullSector(std::uint32_t s) const { return s < sectorCount_ && sectorOffset(s) + sectorSize_ <= f_.size(); }
  const std::uint8_t* sectorData(std::uint32_t s) const { return f_.data() + sectorOffset(s); }

  // Takes sector `s` for one use; false when it is no sector of the file or already taken.
  bool claim(std::uint32_t s, bool needFull) {
    if (s > kMaxRegSect || s >= sectorCount_) return false;
    if (needFull && !fullSector(s)) return false;
    // A sector has one owner. Refusing a second claim stops both a looping chain and two chains
    // that share a sector.
    if (used_[s]) return false;
    used_[s] = 1;
    return true;
  }

  HRESULT readHeader() {
    if (f_.size() < 512) return STG_E_INVALIDHEADER;
    const std::uint8_t* h = f_.data();
    if (std::memcmp(h, kSignature, sizeof kSignature) != 0) return STG_E_INVALIDHEADER;
    if (Get16(h + 0x1C) != 0xFFFE) return STG_E_INVALIDHEADER;
    major_ = Get16(h + 0x1A);
    std::uint16_t shift = Get16(h + 0x1E);
    // Only two pairs are accepted: version 3 with 512-byte sectors (1 << 9) and version 4 with
    // 4096-byte sectors (1 << 12).
    if (!((major_ == 3 && shift == 9) || (major_ == 4 && shift == 12))) return STG_E_INVALIDHEADER;
    if (Get16(h + 0x20) != 6) return STG_E_INVALIDHEADER;
    if (Get32(h + 0x38) != kMiniCutoff) return STG_E_INVALIDHEADER;
    sectorSize_ = 1u << shift;
    if (f_.size() < sectorSize_) return kCorrupt;
    // Piece positions are stored in 32 bits by loadStream, so a larger file could not be
    // addressed.
    if (f_.size() > 0xFFFFFFFFull) return STG_E_DOCFILETOOLARGE;
    // Sectors after the header, rounded up so that a partial last one counts. A file of 1300 bytes
    // with 512-byte sectors gives 1299 / 512 = 2, the second holding 276 bytes.
    sectorCount_ = static_cast<std::uint32_t>((f_.size() - sectorSize_ + sectorSize_ - 1) / sectorSize_);
    used_.assign(sectorCount_, 0);
    numFat_ = Get32(h + 0x2C);
    firstDir_ = Get32(h + 0x30);
    firstMiniFat_ = Get32(h + 0x3C);
    numMiniFat_ = Get32(h + 0x40);
    firstDifat_ = Get32(h + 0x44);
    numDifat_ = Get32(h + 0x48);
    // No table can have more sectors than the file has, so this bounds the allocations that follow
    // by the size of the file.
    if (numFat_ > sectorCount_ || numDifat_ > sectorCount_ || numMiniFat_ > sectorCount_) return kCorrupt;
    return S_OK;
  }

  // First collects the ids of all FAT sectors, from the header and then from the DIFAT sectors,
  // and then loads them in that order, so fat_[s] is the successor of sector s.
  HRESULT readFat() {
    const std::uint8_t* h = f_.data();
    std::vector<std::uint32_t> fatSectors;
    fatSectors.reserve(numFat_);
    for (std::size_t i = 0; i < kHeaderDifatEntries && fatSectors.size() < numFat_; ++i)
      fatSectors.push_back(Get32(h + 0x4C + 4 * i));
    std::uint32_t difat = firstDifat_;
    // The last id in a DIFAT sector links to the next one, leaving 127 of 128 ids in a 512-byte
    // sector for FAT sectors.
    const std::uint32_t perDifat = sectorSize_ / 4 - 1;
    for (std::uint32_t k = 0; fatSectors.size() < numFat_; ++k) {
      if (k >= numDifat_ || !claim(difat, true)) return kCorrupt;
      const std::uint8_t* d = sectorData(difat);
      for (std::uint32_t i = 0; i < perDifat && fatSectors.size() < numFat_; ++i)
        fatSectors.push_back(Get32(d + 4 * i));
      difat = Get32(d + 4 * perDifat);
    }
    const std::uint32_t perSector = sectorSize_ / 4;
    fat_.resize(static_cast<std::size_t>(numFat_) * perSector);
    for (std::size_t i = 0; i < fatSectors.size(); ++i) {
      if (!claim(fatSectors[i], true)) return kCorrupt;
      const std::uint8_t* d = sectorData(fatSectors[i]);
      for (std::uint32_t j = 0; j < perSector; ++j) fat_[i * perSector + j] = Get32(d + 4 * j);
    }
    return S_OK;
  }

  // Follows a chain of `needed` sectors (or to its end when `needed` is 0) from `start`.
  HRESULT chain(std::uint32_t start, std::uint64_t needed, bool needFull, std::vector<std::uint32_t>& out) {
    out.clear();
    if (needed > sectorCount_) return kCorrupt;
    std::uint32_t s = start;
    while (needed ? out.size() < needed : s != kEndOfChain) {
      if (!claim(s, needFull)) return kCorrupt;
      out.push_back(s);
      // The FAT may cover fewer sectors than the file has, so being a valid sector doesn't mean
      // there is an entry to read.
      if (s >= fat_.size()) return kCorrupt;
      s = fat_[s];
    }
    return S_OK;
  }

  // The directory's length isn't taken from the header, so its chain is followed to the end
  // marker. At least one sector is required because entry 0, the root, must exist.
  HRESULT readDirectorySectors() {
    HRESULT hr = chain(firstDir_, 0, true, dirSectors_);
    if (FAILED(hr)) return hr;
    if (dirSectors_.empty()) return kCorrupt;
    entryCount_ = static_cast<std::uint32_t>(dirSectors_.size() * (sectorSize_ / kDirEntrySize));
    return S_OK;
  }

  HRESULT readMiniFat() {
    std::vector<std::uint32_t> sectors;
    // Without a mini FAT miniFat_ stays empty, which is fine until a small stream that isn't empty
    // turns up; loadStream then reports corruption.
    if (numMiniFat_ == 0 || firstMiniFat_ == kEndOfChain) return S_OK;
    HRESULT hr = chain(firstMiniFat_, numMiniFat_, true, sectors);
    if (FAILED(hr)) return hr;
    const std::uint32_t perSector = sectorSize_ / 4;
    miniFat_.resize(sectors.size() * perSector);
    for (std::size_t i = 0; i < sectors.size(); ++i) {
      const std::uint8_t* d = sectorData(sectors[i]);
      for (std::uint32_t j = 0; j < perSector; ++j) miniFat_[i * perSector + j] = Get32(d + 4 * j);
    }
    return S_OK;
  }

  // Directory entries are numbered through the chain, not through the file. With four entries to a
  // 512-byte sector, id 6 is the third entry of the second directory sector. The id must be below
  // entryCount_.
  const std::uint8_t* entry(std::uint32_t id) const {
    const std::uint32_t perSector = sectorSize_ / kDirEntrySize;
    return sectorData(dirSectors_[id / perSector]) + (id % perSector) * kDirEntrySize;
  }

  std::uint64_t entrySize(const std::uint8_t* e) const {
    // Version 3 files keep sizes in 32 bits; some writers leave junk in the upper half.
    return major_ == 3 ? Get32(e + 120) : Get64(e + 120);
  }

  HRESULT entryName(const std::uint8_t* e, std::u16string& name) const {
    // The stored length is in bytes and includes the terminator, so 22 stands for ten letters and
    // the limit of 64 for 31. An empty name is refused.
    std::uint16_t bytes = Get16(e + 64);
    if (bytes < 2 || bytes > 64 || bytes % 2) return kCorrupt;
    name.clear();
    for (std::uint16_t i = 0; i + 2 < bytes; i += 2) {
      char16_t c = static_cast<char16_t>(Get16(e + i));
      if (c == 0) break;
      name.push_back(c);
    }
    if (name.empty()) return kCorrupt;
    return S_OK;
  }

  // The root entry's start and size describe the mini stream, the container of all small streams.
  // Its sectors must be known before loadStream can place a mini sector in the file.
  HRESULT readMiniStream(const std::uint8_t* rootEntry) {
    miniStreamSize_ = entrySize(rootEntry);
    if (miniStreamSize_ == 0) return S_OK;
    std::uint64_t needed = (miniStreamSize_ + sectorSize_ - 1) / sectorSize_;
    return chain(Get32(rootEntry + 116), needed, false, miniStreamSectors_);
  }

  // Fills content with a view onto the image; no stream bytes are copied here. Empty streams need
  // no chain, and their start id is ignored.
  HRESULT loadStream(const std::uint8_t* e, std::shared_ptr<StreamContent>& content) {
    std::uint64_t size = entrySize(e);
    std::uint32_t start = Get32(e + 116);
    std::vector<std::uint32_t> offsets;
    if (size == 0) {
      content = std::make_shared<StreamContent>();
      return S_OK;
    }
    if (size < kMiniCutoff) {
      std::uint64_t needed = (size + kMiniSectorSize - 1) / kMiniSectorSize;
      std::uint64_t miniCount =
          std::min<std::uint64_t>(miniFat_.size(), (miniStreamSize_ + kMiniSectorSize - 1) / kMiniSectorSize);
      if (needed > miniCount) return kCorrupt;
      // Sized at the first small stream; miniCount is the same for later ones, so their marks
      // persist and two streams cannot take the same mini sector.
      if (miniUsed_.size() != miniCount) miniUsed_.assign(static_cast<std::size_t>(miniCount), 0);
      offsets.reserve(static_cast<std::size_t>(needed));
      std::uint64_t left = size;
      std::uint32_t m = start;
      while (offsets.size() < needed) {
        if (m >= miniCount || miniUsed_[m]) return kCorrupt;
        miniUsed_[m] = 1;
        std::uint64_t inStream = static_cast<std::uint64_t>(m) * kMiniSectorSize;
        // Two steps lead from mini sector to file: its place in the mini stream, then the sector
        // holding that place. With 512-byte sectors, mini sector 9 begins at 576, which is 64
        // bytes into the mini stream's second sector. As 64 divides the sector size, a piece never
        // straddles two sectors.
        std::uint64_t fileOffset = sectorOffset(miniStreamSectors_[inStream / sectorSize_]) + inStream % sectorSize_;
        std::uint64_t take = std::min<std::uint64_t>(left, kMiniSectorSize);
        // The mini stream may end in a partial sector, so the bytes actually used are checked
        // against the end of the file.
        if (fileOffset + take > f_.size()) return kCorrupt;
        offsets.push_back(static_cast<std::uint32_t>(fileOffset));
        left -= take;
        m = miniFat_[m];
      }
      content = std::make_shared<StreamContent>(image_, std::move(offsets), kMiniSectorSize, size);
      return S_OK;
    }
    std::uint64_t needed = (size + sectorSize_ - 1) / sectorSize_;
    std::vector<std::uint32_t> sectors;
    HRESULT hr = chain(start, needed, false, sectors);
    if (FAILED(hr)) return hr;
    offsets.reserve(sectors.size());
    std::uint64_t left = size;
    for (std::uint32_t s : sectors) {
      std::uint64_t take = std::min<std::uint64_t>(left, sectorSize_);
      if (sectorOffset(s) + take > f_.size()) return kCorrupt;
      offsets.push_back(static_cast<std::uint32_t>(sectorOffset(s)));
      left -= take;
    }
    content = std::make_shared<StreamContent>(image_, std::move(offsets), sectorSize_, size);
    return S_OK;
  }

  static FILETIME GetTime(const std::uint8_t* p) { return FILETIME{Get32(p), Get32(p + 4)}; }
  static CLSID GetClsid(const std::uint8_t* p) {
    CLSID c{Get32(p), Get16(p + 4), Get16(p + 6), {}};
    std::memcpy(c.Data4, p + 8, 8);
    return c;
  }

  // Builds the whole node tree and hands it out only on success; after an error rootOut is
  // unchanged.
  HRESULT readTree(std::shared_ptr<Node>& rootOut) {
    const std::uint8_t* rootEntry = entry(0);
    if (rootEntry[66] != kTypeRoot) return kCorrupt;
    HRESULT hr = readMiniStream(rootEntry);
    if (FAILED(hr)) return hr;
    auto root = std::make_shared<Node>();
    root->isStorage = true;
    if (FAILED(hr = entryName(rootEntry, root->name))) return hr;
    root->clsid = GetClsid(rootEntry + 80);
    root->stateBits = Get32(rootEntry + 96);
    root->ctime = GetTime(rootEntry + 100);
    root->mtime = GetTime(rootEntry + 108);

    std::vector<std::uint8_t> visited(entryCount_, 0);
    // The root is marked up front, so a link back to entry 0 counts as corruption and not as a
    // child.
    visited[0] = 1;
    // Pending storages whose children still need reading; the walk is iterative so a deep or
    // hostile tree cannot exhaust the stack.
    // Nesting is bounded too: what is done with a tree afterwards (copies, snapshots, writing)
    // recurses per level.
    struct Pending {
      // A plain pointer is enough: the node is owned by its parent's children map, or by root, for
      // as long as the walk runs.
      Node* parent;
      std::uint32_t firstChild;
      std::uint32_t depth;
    };
    std::vector<Pending> storages{{root.get(), Get32(rootEntry + 76), 0}};
    std::vector<std::uint32_t> siblings;
    while (!storages.empty()) {
      // Copied out before pop_back, which would leave references into the vector dangling.
      auto [parent, firstChild, depth] = storages.back();
      storages.pop_back();
      // The children of one storage form a binary tree through their left and right ids. This
      // stack visits them in no particular order; the children map sorts them by key.
      siblings.assign(1, firstChild);
      while (!siblings.empty()) {
        std::uint32_t id = siblings.back();
        siblings.pop_back();
        if (id == kNoStream) continue;
        // An entry may be reached once only, which catches loops among siblings as well as a child
        // shared by two storages.
        if (id >= entryCount_ || visited[id]) return kCorrupt;
        visited[id] = 1;
        const std::uint8_t* e = entry(id);
        std::uint8_t type = e[66];
        if (type != kTypeStorage && type != kTypeStream) return kCorrupt;
        auto node = std::make_shared<Node>();
        if (FAILED(hr = entryName(e, node->name))) return hr;
        node->isStorage = type == kTypeStorage;
        node->clsid = GetClsid(e + 80);
        node->stateBits = Get32(e + 96);
        node->ctime = GetTime(e + 100);
        node->mtime = GetTime(e + 108);
        if (node->isStorage) {
          // Only storages count towards the depth, and the root's own children are at depth 1.
          // Streams may still lie in a storage at the deepest level allowed.
          if (depth + 1 > kMaxNesting) return kCorrupt;
          storages.push_back(Pending{node.get(), Get32(e + 76), depth + 1});
        } else if (FAILED(hr = loadStream(e, node->content))) {
          return hr;
        }
        // Names that differ only in case give the same key, so a second one in the same storage is
        // treated as damage.
        if (!parent->children.emplace(MakeNameKey(node->name), node).second) return kCorrupt;
        siblings.push_back(Get32(e + 68));
        siblings.push_back(Get32(e + 72));
      }
    }
    // Every entry in use hangs in the tree: one the walk did not reach was cut off by a damaged
    // sibling or child id, and the file would read as if its streams and storages were never there.
    for (std::uint32_t id = 1; id < entryCount_; ++id)
      if (!visited[id] && entry(id)[66] != kTypeEmpty) return kCorrupt;
    rootOut = std::move(root);
    return S_OK;
  }

  // Must stay declared before f_: members are initialised in declaration order, and f_ refers to
  // the object image_ holds.
  std::shared_ptr<const Image> image_;
  const Image& f_;
  std::uint16_t major_ = 0;
  std::uint32_t sectorSize_ = 0;
  std::uint32_t sectorCount_ = 0;
  std::uint32_t numFat_ = 0, firstDir_ = 0, firstMiniFat_ = 0, numMiniFat_ = 0, firstDifat_ = 0, numDifat_ = 0;
  std::uint32_t entryCount_ = 0;
  // One mark per sector of the file, shared by the chains of tables, directory and streams;
  // miniUsed_ does the same for mini sectors.
  std::vector<std::uint8_t> used_;
  std::vector<std::uint8_t> miniUsed_;
  std::vector<std::uint32_t> fat_;
  std::vector<std::uint32_t> miniFat_;
  std::vector<std::uint32_t> dirSectors_;
  std::vector<std::uint32_t> miniStreamSectors_;
  std::uint64_t miniStreamSize_ = 0;
};

}  // namespace

// The null test has to come first because Reader dereferences the image in its constructor.
// Running out of memory becomes an error code here and doesn't leave as an exception.
HRESULT ReadCompoundFile(std::shared_ptr<const Image> image, std::shared_ptr<Node>& root) {
  if (!image) return E_POINTER;
  try {
    Reader reader(std::move(image));
    return reader.read(root);
  } catch (const std::bad_alloc&) {
    return STG_E_INSUFFICIENTMEMORY;
  }
}

// ---------------------------------------------------------------------------------------------
// Writer

namespace {

// The writer produces version 3 files only, so its sector size is fixed, with 4 directory entries
// or 128 ids to a sector.
constexpr std::uint32_t kSectorSize = 512;
constexpr std::uint32_t kEntriesPerSector = kSectorSize / kDirEntrySize;
constexpr std::uint32_t kIdsPerSector = kSectorSize / 4;

struct DirEntry {
  const Node* node = nullptr;
  std::uint8_t type = kTypeEmpty;
  std::uint8_t color = kBlack;
  std::uint32_t left = kNoStream, right = kNoStream, child = kNoStream;
  std::uint32_t start = kEndOfChain;
  std::uint64_t size = 0;
};

// Collects entries depth first; each storage's children get a balanced tree over their sorted
// order, the deepest level red and the rest black, which keeps the red-black rules.
class Layout {
 public:
  // The root must be entry 0, where the reader looks for it and where the writer later stores the
  // mini stream's place.
  explicit Layout(const Node& root) {
    entries_.push_back(DirEntry{&root, kTypeRoot});
    addChildren(0, 0);
  }
  std::vector<DirEntry>& entries() { return entries_; }
  // Whether a storage lies deeper than the reader takes (the root is at depth 0).
  bool tooDeep() const { return tooDeep_; }

 private:
  void addChildren(std::uint32_t parent, std::uint32_t depth) {
    // The node pointer is taken by value and entries are addressed by index, because adding
    // children can move the vector.
    const Node* node = entries_[parent].node;
    if (node->children.empty()) return;
    if (depth + 1 > kMaxNesting) {
      // Deeper than the reader takes: the caller refuses the tree, so nothing below is laid out.
      for (const auto& [key, child] : node->children) tooDeep_ |= child->isStorage;
      if (tooDeep_) return;
    }
    std::vector<std::uint32_t> ids;
    ids.reserve(node->children.size());
    for (const auto& [key, child] : node->children) {
      ids.push_back(static_cast<std::uint32_t>(entries_.size()));
      entries_.push_back(DirEntry{child.get(), child->isStorage ? kTypeStorage : kTypeStream});
    }
    int maxDepth = 0;
    // Gives the deepest level of the balanced tree, the whole part of log2(n): 5 children go 5, 2,
    // 1, so level 2.
    for (std::size_t n = ids.size(); n > 1; n >>= 1) ++maxDepth;
    // True when n + 1 is a power of two, as with 7 children. All levels are then full and every
    // entry can be black, so no red level is passed.
    bool perfect = (ids.size() & (ids.size() + 1)) == 0;
    entries_[parent].child = build(ids, 0, ids.size(), 0, perfect ? -1 : maxDepth);
    for (std::uint32_t id : ids)
      if (entries_[id].type == kTypeStorage && !tooDeep_) addChildren(id, depth + 1);
  }

  // Takes the middle id as the parent and recurses into both halves, so walking left, node, right
  // gives back the order of the children map. For 5 ids the top is index 2, below it 1 and 4, and
  // the red entries are 0 and 3.
  std::uint32_t build(const std::vector<std::uint32_t>& ids, std::size_t lo, std::size_t hi, int depth, int redDepth) {
    if (lo >= hi) return kNoStream;
    std::size_t mid = lo + (hi - lo) / 2;
    std::uint32_t id = ids[mid];
    entries_[id].color = depth == redDepth && depth > 0 ? kRed : kBlack;
    entries_[id].left = build(ids, lo, mid, depth + 1, redDepth);
    entries_[id].right = build(ids, mid + 1, hi, depth + 1, redDepth);
    return id;
  }

  std::vector<DirEntry> entries_;
  bool tooDeep_ = false;
};

// Gathers small writes into blocks of up to 1 MiB for the sink. The first failure is kept in hr_
// and later calls do nothing, so the writer may ignore single results and look only at the final
// flush. The sink is held by reference and must outlive this object.
class Emitter {
 public:
  explicit Emitter(const ByteSink& sink) : sink_(sink) { buffer_.reserve(kBuffer); }
  HRESULT put(const std::uint8_t* p, std::size_t n) {
    if (FAILED(hr_)) return hr_;
    // Large runs go to the sink directly instead of through the buffer, but what is already
    // buffered must go first to keep the order of bytes.
    if (n >= kBuffer) {
      if (FAILED(flush())) return hr_;
      hr_ = sink_(p, n);
      return hr_;
    }
    if (buffer_.size() + n > kBuffer && FAILED(flush())) return hr_;
    buffer_.insert(buffer_.end(), p, p + n);
    return hr_;
  }
  HRESULT zeros(std::size_t n) {
    static const std::uint8_t kZeros[kSectorSize] = {};
    while (n > 0 && SUCCEEDED(hr_)) {
      std::size_t run = std::min<std::size_t>(n, sizeof kZeros);
      put(kZeros, run);
      n -= run;
    }
    return hr_;
  }
  HRESULT flush() {
    if (SUCCEEDED(hr_) && !buffer_.empty()) hr_ = sink_(buffer_.data(), buffer_.size());
    buffer_.clear();
    return hr_;
  }
  HRESULT status() const { return hr_; }

 private:
  static constexpr std::size_t kBuffer = 1 << 20;
  const ByteSink& sink_;
  std::vector<std::uint8_t> buffer_;
  HRESULT hr_ = S_OK;
};

std::uint64_t DivUp(std::uint64_t a, std::uint64_t b) {
  return (a + b - 1) / b;
}

void PutTime(std::uint8_t* p, const FILETIME& t) {
  Put32(p, t.dwLowDateTime);
  Put32(p + 4, t.dwHighDateTime);
}

void PutClsid(std::uint8_t* p, const CLSID& c) {
  Put32(p, c.Data1);
  Put16(p + 4, c.Data2);
  Put16(p + 6, c.Data3);
  std::memcpy(p + 8, c.Data4, 8);
}

}  // namespace

// Works out all sizes and positions first and then emits the file strictly from front to back, so
// the sink never has to seek.
HRESULT WriteCompoundFile(const Node& root, const ByteSink& sink) {
  try {
    Layout layout(root);
    if (layout.tooDeep()) return STG_E_DOCFILETOOLARGE;
    auto& entries = layout.entries();

    // Sizes of the parts, in sectors, before placing them.
    std::uint64_t miniSectors = 0, bigSectors = 0;
    // Each stream is rounded up to its own unit: 100 bytes take 2 mini sectors, 5000 bytes take 10
    // sectors. A missing content counts as an empty stream.
    for (auto& e : entries) {
      if (e.type != kTypeStream) continue;
      e.size = e.node->content ? e.node->content->size() : 0;
      if (e.size > 0xFFFFFFFFull) return STG_E_DOCFILETOOLARGE;
      if (e.size == 0) continue;
      if (e.size < kMiniCutoff)
        miniSectors += DivUp(e.size, kMiniSectorSize);
      else
        bigSectors += DivUp(e.size, kSectorSize);
    }
    const std::uint64_t dirSectors = DivUp(entries.size(), kEntriesPerSector);
    const std::uint64_t miniFatSectors = DivUp(miniSectors, kIdsPerSector);
    const std::uint64_t miniStreamBytes = miniSectors * kMiniSectorSize;
    const std::uint64_t miniStreamSectors = DivUp(miniStreamBytes, kSectorSize);
    const std::uint64_t dataSectors = dirSectors + miniFatSectors + miniStreamSectors + bigSectors;
    std::uint64_t fatSectors = 0, difatSectors = 0;
    // The FAT also describes its own sectors and those of the DIFAT, so its size is found by
    // repetition. With 128 data sectors, the first round gives 1 FAT sector, the second 2 for a
    // total of 129, and the third confirms 2. The counts only grow, and they settle because one
    // FAT sector covers 128.
    for (;;) {
      std::uint64_t total = dataSectors + fatSectors + difatSectors;
      std::uint64_t fat = DivUp(total, kIdsPerSector);
      std::uint64_t difat = fat > kHeaderDifatEntries ? DivUp(fat - kHeaderDifatEntries, kIdsPerSector - 1) : 0;
      if (fat == fatSectors && difat == difatSectors) break;
      fatSectors = fat;
      difatSectors = difat;
    }
    const std::uint64_t totalSectors = dataSectors + fatSectors + difatSectors;
    // The extra sector is the header. The limit is the same file size the reader accepts.
    if (totalSectors >= kMaxRegSect || (totalSectors + 1) * kSectorSize > 0xFFFFFFFFull) return STG_E_DOCFILETOOLARGE;

    // Placement: FAT, DIFAT, directory, mini FAT, mini stream, then the large streams.
    std::uint32_t next = 0;
    // Hands out consecutive sector numbers. The output below relies on this exact order, so a part
    // moved here must be moved there too.
    auto place = [&](std::uint64_t count) {
      std::uint32_t first = next;
      next += static_cast<std::uint32_t>(count);
      return first;
    };
    const std::uint32_t fatStart = place(fatSectors);
    const std::uint32_t difatStart = place(difatSectors);
    const std::uint32_t dirStart = place(dirSectors);
    const std::uint32_t miniFatStart = place(miniFatSectors);
    const std::uint32_t miniStreamStart = place(miniStreamSectors);

    std::vector<std::uint32_t> fat(static_cast<std::size_t>(fatSectors * kIdsPerSector), kFreeSect);
    // Links a run of adjacent sectors, each to the next and the last to the end marker. A count of
    // 0 writes nothing.
    auto chainRun = [&](std::uint32_t first, std::uint64_t count) {
      for (std::uint64_t i = 0; i < count; ++i)
        fat[first + i] = i + 1 < count ? first + static_cast<std::uint32_t>(i) + 1 : kEndOfChain;
    };
    // FAT and DIFAT sectors belong to no chain; they carry their own markers so that they don't
    // look free.
    for (std::uint64_t i = 0; i < fatSectors; ++i) fat[fatStart + i] = kFatSect;
    for (std::uint64_t i = 0; i < difatSectors; ++i) fat[difatStart + i] = kDifSect;
    chainRun(dirStart, dirSectors);
    chainRun(miniFatStart, miniFatSectors);
    chainRun(miniStreamStart, miniStreamSectors);

    std::vector<std::uint32_t> miniFat(static_cast<std::size_t>(miniFatSectors * kIdsPerSector), kFreeSect);
    std::uint32_t nextMini = 0;
    // Numbers streams in entry order. The two content loops at the end go through the entries in
    // the same order, which is what makes these start ids match the bytes.
    for (auto& e : entries) {
      if (e.type != kTypeStream || e.size == 0) continue;
      if (e.size < kMiniCutoff) {
        std::uint64_t count = DivUp(e.size, kMiniSectorSize);
        e.start = nextMini;
        for (std::uint64_t i = 0; i < count; ++i)
          miniFat[nextMini + i] = i + 1 < count ? nextMini + static_cast<std::uint32_t>(i) + 1 : kEndOfChain;
        nextMini += static_cast<std::uint32_t>(count);
      } else {
        std::uint64_t count = DivUp(e.size, kSectorSize);
        e.start = place(count);
        chainRun(e.start, count);
      }
    }
    // The root entry carries the mini stream. Its size counts whole mini sectors, so it is a
    // multiple of 64.
    entries[0].start = miniStreamBytes ? miniStreamStart : kEndOfChain;
    entries[0].size = miniStreamBytes;

    Emitter out(sink);
    // Header.
    std::uint8_t header[kSectorSize] = {};
    std::memcpy(header, kSignature, sizeof kSignature);
    Put16(header + 0x18, 0x003E);
    Put16(header + 0x1A, 3);
    Put16(header + 0x1C, 0xFFFE);
    Put16(header + 0x1E, 9);
    Put16(header + 0x20, 6);
    Put32(header + 0x2C, static_cast<std::uint32_t>(fatSectors));
    Put32(header + 0x30, dirStart);
    Put32(header + 0x38, kMiniCutoff);
    // A table that takes no sectors gets the end marker as its start, since place() returns a
    // number even for a count of 0.
    Put32(header + 0x3C, miniFatSectors ? miniFatStart : kEndOfChain);
    Put32(header + 0x40, static_cast<std::uint32_t>(miniFatSectors));
    Put32(header + 0x44, difatSectors ? difatStart : kEndOfChain);
    Put32(header + 0x48, static_cast<std::uint32_t>(difatSectors));
    for (std::size_t i = 0; i < kHeaderDifatEntries; ++i)
      Put32(header + 0x4C + 4 * i, i < fatSectors ? fatStart + static_cast<std::uint32_t>(i) : kFreeSect);
    out.put(header, sizeof header);

    std::uint8_t sector[kSectorSize];
    auto putIds = [&](const std::vector<std::uint32_t>& ids) {
      // Reads whole groups of 128 without a bounds test, so the vector's length must be a multiple
      // of that; both tables are allocated by the sector for this reason.
      for (std::size_t i = 0; i < ids.size(); i += kIdsPerSector) {
        for (std::uint32_t j = 0; j < kIdsPerSector; ++j) Put32(sector + 4 * j, ids[i + j]);
        out.put(sector, sizeof sector);
      }
    };
    putIds(fat);
    // DIFAT sectors: FAT sector numbers past the header's 109, then the next DIFAT sector.
    for (std::uint64_t d = 0; d < difatSectors; ++d) {
      for (std::uint32_t j = 0; j < kIdsPerSector - 1; ++j) {
        // The first DIFAT sector continues at FAT sector 109 and each holds 127, so the second
        // begins at 109 + 127 = 236. Slots past the last FAT sector are marked free.
        std::uint64_t fatIndex = kHeaderDifatEntries + d * (kIdsPerSector - 1) + j;
        Put32(sector + 4 * j, fatIndex < fatSectors ? fatStart + static_cast<std::uint32_t>(fatIndex) : kFreeSect);
      }
      Put32(sector + 4 * (kIdsPerSector - 1),
            d + 1 < difatSectors ? difatStart + static_cast<std::uint32_t>(d) + 1 : kEndOfChain);
      out.put(sector, sizeof sector);
    }
    // Directory.
    for (std::size_t i = 0; i < dirSectors * kEntriesPerSector; ++i) {
      std::uint8_t e[kDirEntrySize] = {};
      if (i < entries.size()) {
        const DirEntry& d = entries[i];
        // The root is written under its fixed name whatever the node is called.
        std::u16string_view name =
            d.type == kTypeRoot ? std::u16string_view(u"Root Entry") : std::u16string_view(d.node->name);
        for (std::size_t c = 0; c < name.size(); ++c) Put16(e + 2 * c, name[c]);
        // The length is in bytes and counts the terminator, as the reader's entryName expects:
        // "Root Entry" gives (10 + 1) * 2 = 22.
        Put16(e + 64, static_cast<std::uint16_t>((name.size() + 1) * 2));
        e[66] = d.type;
        e[67] = d.color;
        Put32(e + 68, d.left);
        Put32(e + 72, d.right);
        Put32(e + 76, d.child);
        if (d.type != kTypeStream) {
          PutClsid(e + 80, d.node->clsid);
          Put32(e + 96, d.node->stateBits);
        }
        if (d.type == kTypeStorage) {
          PutTime(e + 100, d.node->ctime);
          PutTime(e + 108, d.node->mtime);
        }
        // A storage has no data of its own, so its start is 0. For the root this is the start of
        // the mini stream, and for an empty stream the end marker.
        Put32(e + 116, d.type == kTypeStorage ? 0 : d.start);
        Put64(e + 120, d.size);
      } else {
        // Unused entries keep type 0 from the cleared buffer, but their links must be set
        // explicitly because 0 would name the root.
        Put32(e + 68, kNoStream);
        Put32(e + 72, kNoStream);
        Put32(e + 76, kNoStream);
      }
      out.put(e, sizeof e);
    }
    putIds(miniFat);
    // Mini stream: small streams in directory order, each padded to 64 bytes.
    auto putContent = [&](const StreamContent& c, std::uint32_t unit) {
      c.forEachRun([&](const std::uint8_t* p, std::size_t n) { out.put(p, n); });
      // Fills up the last unit so that the next stream starts on a boundary: 100 bytes in units of
      // 64 leave 36 over and need 28 zeros.
      if (c.size() % unit) out.zeros(unit - c.size() % unit);
    };
    for (const auto& e : entries)
      if (e.type == kTypeStream && e.size > 0 && e.size < kMiniCutoff) putContent(*e.node->content, kMiniSectorSize);
    // The large streams start on a sector boundary, so the mini stream is filled up first: 3 mini
    // sectors are 192 bytes and need 320 zeros.
    if (miniStreamBytes % kSectorSize) out.zeros(kSectorSize - miniStreamBytes % kSectorSize);
    for (const auto& e : entries)
      if (e.type == kTypeStream && e.size >= kMiniCutoff) putContent(*e.node->content, kSectorSize);
    // Sends out the remaining buffer and returns the first error of the whole output, if there was
    // one.
    return out.flush();
  } catch (const std::bad_alloc&) {
    return STG_E_INSUFFICIENTMEMORY;
  }
}

}  // namespace qm::storage
