// Descriptor blocks taken and given back from several threads at once: the pool's lock keeps its free
// list whole, and no block is handed to two threads.
#include "objdb/engine/internal/types/descriptor_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "objdb/engine/internal/types/property_desc.h"

namespace qm::objdb::engine {
namespace {

TEST(DescriptorPoolConcurrent, ThreadsNeverShareABlock) {
  constexpr std::size_t kSize = sizeof(FPropertyDesc);
  std::atomic<int> clashes{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t, &clashes] {
      std::vector<void*> mine;
      for (int round = 0; round < 200; ++round) {
        for (int i = 0; i < 20; ++i) {
          void* block = descriptor_pool::Take(kSize);
          if (!block) continue;
          *static_cast<std::uintptr_t*>(block) = static_cast<std::uintptr_t>(t);
          mine.push_back(block);
        }
        for (void* block : mine) {
          if (*static_cast<std::uintptr_t*>(block) != static_cast<std::uintptr_t>(t)) ++clashes;
          descriptor_pool::Give(block, kSize);
        }
        mine.clear();
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(clashes.load(), 0);
}

}  // namespace
}  // namespace qm::objdb::engine
