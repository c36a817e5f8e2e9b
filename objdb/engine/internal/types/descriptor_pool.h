// The memory of property descriptors. A document holds a descriptor per property, and a value
// layout that grows visits every descriptor of a folder; made one by one among the other objects of
// a type, descriptors would lie all over the heap and each visit would miss the caches. The pool
// hands them out of slabs of many descriptors each, so that the descriptors a folder gets one after
// another lie side by side, and reuses freed blocks first. Every build, sanitizers' too, runs the
// pool; under AddressSanitizer the blocks it holds are poisoned, so a descriptor used after its
// release is caught there.
#pragma once

#include <cstddef>

namespace qm::objdb::engine::descriptor_pool {

// A block of `size` bytes, aligned for any object; null when out of memory.
void* Take(std::size_t size) noexcept;
// Gives back a block taken with the same size.
void Give(void* block, std::size_t size) noexcept;

}  // namespace qm::objdb::engine::descriptor_pool
