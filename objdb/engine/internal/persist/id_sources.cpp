// The engine's GUID and clock sources (see id_sources.h).
#include "objdb/engine/internal/persist/id_sources.h"

#include <uuid/uuid.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <utility>

namespace qm::objdb::engine {

namespace {

GuidSource& Guids() {
  // A function-local static is built on first use, so a call from another static initialiser finds
  // it ready.
  static GuidSource source;
  return source;
}

TickSource& Ticks() {
  static TickSource source;
  return source;
}

}  // namespace

GUID NewEngineGuid() {
  if (Guids()) return Guids()();
  uuid_t raw;
  uuid_generate_random(raw);
  // The GUID's first three fields are little-endian words; libuuid gives the bytes in text order.
  GUID guid{};
  // The first byte is the highest: raw bytes 12 34 56 78 give Data1 0x12345678.
  guid.Data1 = (DWORD{raw[0]} << 24) | (DWORD{raw[1]} << 16) | (DWORD{raw[2]} << 8) | DWORD{raw[3]};
  guid.Data2 = static_cast<WORD>((raw[4] << 8) | raw[5]);
  guid.Data3 = static_cast<WORD>((raw[6] << 8) | raw[7]);
  std::memcpy(guid.Data4, raw + 8, 8);
  return guid;
}

DWORD EngineTickCount() {
  if (Ticks()) return Ticks()();
  const auto now = std::chrono::steady_clock::now().time_since_epoch();
  // The cast keeps the low 32 bits, so the count starts again from 0 after 2^32 ms, about 49.7
  // days.
  return static_cast<DWORD>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

GuidSource SetGuidSource(GuidSource source) {
  return std::exchange(Guids(), std::move(source));
}

TickSource SetTickSource(TickSource source) {
  return std::exchange(Ticks(), std::move(source));
}

GuidSource CountingGuidSource(DWORD first) {
  // The counter is shared, so copies of the returned function continue one sequence: starting at
  // 5, one copy gives 5 and another then gives 6.
  auto next = std::make_shared<DWORD>(first);
  return [next] {
    GUID guid{};
    guid.Data1 = (*next)++;
    return guid;
  };
}

}  // namespace qm::objdb::engine
