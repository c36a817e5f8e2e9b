// The state one open compound file shares among its storage and stream objects, and
// the factory for its root storage object. Not for callers outside platform/storage.
#pragma once

#include "platform/storage/compound_file.h"
#include "platform/storage/file_io.h"

#include <memory>
#include <string>

namespace qm::storage {

struct Docfile {
  std::string path;            // UTF-8; empty for a docfile held only in memory
  std::u16string displayName;  // the name Stat reports for the root
  LockedFile file;
  DWORD mode = 0;
  bool transacted = false;
  bool deleteOnRelease = false;
  std::shared_ptr<Node> root;       // what the objects see and change
  std::shared_ptr<Node> committed;  // the last committed tree (transacted mode)
  bool dirty = false;

  ~Docfile();
  bool writable() const { return (mode & 3) != STGM_READ; }
  [[nodiscard]] HRESULT commit();
  void revert();
  [[nodiscard]] HRESULT flush();  // writes the tree to the file (or keeps it, in memory)
};

// The root storage object of a docfile.
[[nodiscard]] HRESULT MakeRootStorage(std::shared_ptr<Docfile> doc, IStorage** ppstg);

}  // namespace qm::storage
