// The seek rule every stream of this library follows. A new position may lie past the
// end (a later write fills the gap with zeros) but never before the start.
#pragma once

#include "platform/com/runtime/storage.h"

#include <cstdint>
#include <limits>

namespace qm::storage {

[[nodiscard]] inline HRESULT SeekPosition(std::uint64_t current, std::uint64_t size, LARGE_INTEGER move, DWORD origin,
                                          std::uint64_t& out) {
  std::int64_t base = 0;
  switch (origin) {
    case STREAM_SEEK_SET:
      base = 0;
      break;
    case STREAM_SEEK_CUR:
      base = static_cast<std::int64_t>(current);
      break;
    case STREAM_SEEK_END:
      base = static_cast<std::int64_t>(size);
      break;
    default:
      return STG_E_INVALIDFUNCTION;
  }
  if ((move.QuadPart < 0 && base + move.QuadPart < 0) ||
      (move.QuadPart > 0 && base > std::numeric_limits<std::int64_t>::max() - move.QuadPart))
    return STG_E_INVALIDFUNCTION;
  out = static_cast<std::uint64_t>(base + move.QuadPart);
  return S_OK;
}

}  // namespace qm::storage
