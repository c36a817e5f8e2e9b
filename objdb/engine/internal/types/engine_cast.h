// EngineCast: dynamic_cast for the engine's hot paths (reading and writing values, loading text).
// A dynamic_cast between classes whose type information lives in more than one shared library
// compares type names as strings at every level of the hierarchy; its answer depends only on the
// object's dynamic type and on where `object` lies within it, so the offset it finds is remembered
// per (type, position). The type's name pointer is kept beside it: a type of an unloaded library
// whose type information and name a later library happens to reuse both is the same layout.
#pragma once

#include <array>
#include <cstddef>
#include <typeinfo>

namespace qm::objdb::engine {

// The engine object of class T behind `object` (exactly as dynamic_cast<T*> answers), or null.
template <class T, class From>
T* EngineCast(From* object) {
  if (!object) return nullptr;
  struct Entry {
    const std::type_info* type = nullptr;
    const char* name = nullptr;
    std::ptrdiff_t from = 0;     // of `object` within the complete object
    std::ptrdiff_t offset = -1;  // of T within the complete object; -1: not a T
  };
  constexpr std::size_t kEntries = 8;
  thread_local std::array<Entry, kEntries> cache{};
  thread_local std::size_t next = 0;
  const std::type_info* type = &typeid(*object);
  const char* name = type->name();
  auto* whole = static_cast<char*>(dynamic_cast<void*>(object));
  const std::ptrdiff_t from = reinterpret_cast<char*>(object) - whole;
  for (const Entry& entry : cache)
    if (entry.type == type && entry.name == name && entry.from == from)
      return entry.offset < 0 ? nullptr : reinterpret_cast<T*>(whole + entry.offset);
  T* answer = dynamic_cast<T*>(object);
  cache[next] = Entry{type, name, from, answer ? reinterpret_cast<char*>(answer) - whole : -1};
  next = (next + 1) % kEntries;
  return answer;
}

}  // namespace qm::objdb::engine
