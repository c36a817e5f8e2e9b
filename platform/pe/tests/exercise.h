// For the damage tests and the fuzz target: asks a file that opened for everything it holds, so that
// every checked offset is used, and answers whether every byte it handed out lies inside `bytes`.
#pragma once

#include "platform/pe/resource_file.h"

#include <cstdint>
#include <span>

namespace qm::pe::testing {

inline bool Inside(std::span<const std::uint8_t> part, std::span<const std::uint8_t> bytes) {
  if (part.empty()) return true;
  return part.data() >= bytes.data() && part.data() + part.size() <= bytes.data() + bytes.size();
}

inline bool ExerciseAll(const ResourceFile& file, std::span<const std::uint8_t> bytes) {
  bool inside = true;
  std::size_t sum = 0;  // every byte is read, so that a sanitizer sees a read out of range
  for (const ResourceEntry& entry : file.Entries()) {
    inside = inside && Inside(entry.data, bytes);
    for (std::uint8_t b : entry.data) sum += b;
    const std::uint16_t languages[] = {entry.language, 0x409, 0x407, 0};
    for (const std::uint16_t language : languages) {
      if (entry.type.isId && entry.type.id == kTypeString && entry.name.isId) {
        for (unsigned i = 0; i < 16; ++i)
          if (auto text = file.String(static_cast<std::uint16_t>(((entry.name.id - 1u) << 4) + i), language))
            sum += text->size();
        sum += file.StringIds(language).size();
      }
      if (auto bitmap = file.LoadBitmap(entry.name, language)) {
        inside = inside && Inside(bitmap->dib, bytes);
        sum += bitmap->FileBytes().size();
      }
      if (auto group = file.LoadIconGroup(entry.name, language)) {
        for (const IconImage& image : group->images) inside = inside && Inside(image.data, bytes);
        sum += group->FileBytes().size();
      }
    }
  }
  return inside && sum != static_cast<std::size_t>(-1);
}

}  // namespace qm::pe::testing
