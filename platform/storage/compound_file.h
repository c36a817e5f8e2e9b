// The compound-file codec: the element tree held in memory, a reader of versions 3 and 4 that
// checks every chain and directory link before anything is handed out, and a writer of version 3.
// Nothing here knows COM objects or the disk; storage objects and file handling sit on top.
#pragma once

#include "platform/com/core/guid.h"
#include "platform/com/runtime/storage.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qm::storage {

// The bytes of a file as read, shared by every stream that still reads from it. Large images are
// mapped with their pages populated in one step: a file read into fresh memory otherwise pays a
// page fault per page and a zero fill it does not need.
class Image {
 public:
  // An image of `size` bytes whose content the caller fills; null when memory runs out.
  static std::shared_ptr<Image> Allocate(std::size_t size);
  static std::shared_ptr<Image> Copy(const void* data, std::size_t size);
  Image(const Image&) = delete;
  Image& operator=(const Image&) = delete;
  ~Image();

  std::uint8_t* data() { return data_; }
  const std::uint8_t* data() const { return data_; }
  std::size_t size() const { return size_; }
  // Drops the tail (a file that came out shorter than its size said).
  void truncate(std::size_t size) { size_ = std::min(size, size_); }

 private:
  Image() = default;
  std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t mapped_ = 0;  // bytes mapped, 0 when the block came from the heap
};

// A stream's bytes: either still where the file put them (a list of sector offsets into the
// image) or owned after the first change.
class StreamContent {
 public:
  StreamContent() = default;
  StreamContent(std::shared_ptr<const Image> image, std::vector<std::uint32_t> sectorOffsets, std::uint32_t sectorSize,
                std::uint64_t size);

  std::uint64_t size() const { return size_; }
  // Copies up to `count` bytes from `offset`; returns how many were copied.
  std::size_t read(std::uint64_t offset, void* out, std::size_t count) const;
  // Changes; the first one copies the bytes out of the image.
  void write(std::uint64_t offset, const void* data, std::size_t count);
  void resize(std::uint64_t size);
  // Calls `sink` with the stream's bytes in order, a run at a time.
  void forEachRun(const std::function<void(const std::uint8_t*, std::size_t)>& sink) const;

 private:
  void own();

  std::shared_ptr<const Image> image_;
  std::vector<std::uint32_t> offsets_;
  std::uint32_t sectorSize_ = 0;
  std::uint64_t size_ = 0;
  std::vector<std::uint8_t> bytes_;
  bool owned_ = true;
};

// The order of elements within a storage: shorter names first, then by upper-cased name.
struct NameKey {
  std::u16string upper;
  friend bool operator<(const NameKey& a, const NameKey& b) {
    if (a.upper.size() != b.upper.size()) return a.upper.size() < b.upper.size();
    return a.upper < b.upper;
  }
  friend bool operator==(const NameKey& a, const NameKey& b) { return a.upper == b.upper; }
};
NameKey MakeNameKey(std::u16string_view name);
std::u16string UpperCaseName(std::u16string_view name);

constexpr std::size_t kMaxNameLength = 31;  // UTF-16 units, without the terminator

// One element: a storage with children or a stream with content.
struct Node {
  std::u16string name;
  bool isStorage = false;
  CLSID clsid = GUID_NULL;
  DWORD stateBits = 0;
  FILETIME ctime{};
  FILETIME mtime{};
  std::shared_ptr<StreamContent> content;             // streams
  std::map<NameKey, std::shared_ptr<Node>> children;  // storages

  // Set while a storage or stream object has this element open (clones included).
  bool open = false;
  // Set when the element was destroyed or replaced; objects on it answer STG_E_REVERTED.
  bool gone = false;
};

// A copy of the tree sharing stream contents (copy on write: writers replace a shared content first).
std::shared_ptr<Node> SnapshotTree(const Node& root);

// Parses a compound file. On success `root` is the root storage (its name from the file).
// Errors: STG_E_INVALIDHEADER for what is not a compound file of a known version, STG_E_DOCFILECORRUPT
// for a file whose chains, tables or directory do not hold together.
[[nodiscard]] HRESULT ReadCompoundFile(std::shared_ptr<const Image> image, std::shared_ptr<Node>& root);

// Writes the tree as a version-3 file through `sink`, which receives the bytes in order and may
// fail (its HRESULT ends the write). STG_E_DOCFILETOOLARGE when the tree does not fit the format
// or holds storages nested deeper than kMaxStorageNesting (storage.h), which the reader refuses;
// nothing is passed to the sink then.
using ByteSink = std::function<HRESULT(const std::uint8_t*, std::size_t)>;
[[nodiscard]] HRESULT WriteCompoundFile(const Node& root, const ByteSink& sink);

// The 8 bytes every compound file starts with.
inline constexpr std::uint8_t kSignature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};

}  // namespace qm::storage
