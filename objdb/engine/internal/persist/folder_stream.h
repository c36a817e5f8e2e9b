// The binary form of a folder tree (root folder and subfolders alike, recursively): a 32-byte
// zero-padded name, the flags, the member ids as a count and the values, and the subfolders as a
// count and the folders. Reading goes into an image first, so that a tree is taken whole or not.
#pragma once

#include "objdb/engine/internal/types/folders.h"

#include <vector>

namespace qm::objdb::engine {

class FArchive;
class StreamReader;

struct FolderImage {
  char name[32] = {};
  DWORD flags = 0;
  std::vector<DWORD> members;
  std::vector<FolderImage> subfolders;
};

// Deeper trees than this are refused as corrupt: no folder tree the engine makes comes near it.
inline constexpr int kMaxFolderDepth = 64;

struct FolderPersistence {
  [[nodiscard]] static HRESULT Save(FFolderBase* folder, FArchive& ar);
  // Member ids must lie between 1 and `maxId`.
  [[nodiscard]] static HRESULT Read(StreamReader& r, FolderImage* image, DWORD maxId, int depth = 0);
  // The folder takes the image's flags and members and, below it, subfolders made anew from the
  // image; a root folder keeps its own name.
  [[nodiscard]] static HRESULT Apply(FFolderBase* folder, const FolderImage& image);
  // The folder's member ids become these (a text reader's list).
  static void SetMembers(FFolderBase* folder, std::vector<DWORD> ids);
  // The count-and-values form of a 32-bit array.
  [[nodiscard]] static HRESULT SaveDWordArray(FArchive& ar, const std::vector<DWORD>& values);
  [[nodiscard]] static HRESULT LoadDWordArray(StreamReader& r, std::vector<DWORD>* values, const char* what);
};

}  // namespace qm::objdb::engine
