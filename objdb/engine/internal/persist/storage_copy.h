// The deep copy of a structured-storage tree used when a document is saved under a new name.
#pragma once

#include "platform/com/runtime/storage.h"

#include <cstddef>

namespace qm::objdb::engine {

// The copy buffer's size when the caller gives none.
inline constexpr std::size_t kStorageCopyBufferSize = 10240;

// Copies every stream and sub-storage of `source` into `target` (created there, replacing elements
// of the same name), chunk by chunk through `buffer` of `size` bytes (null or 0: a buffer of 10240
// bytes of its own). Elements that are open elsewhere (a sharing violation) are skipped: the save
// that calls this writes them itself. Any other failure ends the copy and is returned. Class ids
// and state bits are not copied.
[[nodiscard]] HRESULT CopyStorageTree(IStorage* source, IStorage* target, void* buffer, std::size_t size);

}  // namespace qm::objdb::engine
