// The descriptor pool as every build runs it: freed blocks are handed out again first, and under
// AddressSanitizer a block the pool holds is poisoned, so a descriptor used after its release is caught.
#include "objdb/engine/internal/types/descriptor_pool.h"

#include <gtest/gtest.h>

#include <cstring>

#include "objdb/engine/internal/types/property_desc.h"

namespace qm::objdb::engine {
namespace {

constexpr std::size_t kDescriptor = sizeof(FPropertyDesc);

TEST(DescriptorPool, AFreedDescriptorBlockIsHandedOutAgainFirst) {
  void* first = descriptor_pool::Take(kDescriptor);
  ASSERT_NE(first, nullptr);
  std::memset(first, 0x5a, kDescriptor);
  descriptor_pool::Give(first, kDescriptor);
  void* again = descriptor_pool::Take(kDescriptor);
  // The pool, not the heap, served both: a sanitizer's heap would hold the freed block back.
  EXPECT_EQ(again, first);
  descriptor_pool::Give(again, kDescriptor);
}

TEST(DescriptorPool, BlocksOfASlabAreDistinctAndWritable) {
  std::vector<void*> taken;
  for (int i = 0; i < 600; ++i) {  // more than one slab
    void* block = descriptor_pool::Take(kDescriptor);
    ASSERT_NE(block, nullptr);
    std::memset(block, i & 0xff, kDescriptor);
    taken.push_back(block);
  }
  for (std::size_t i = 0; i < taken.size(); ++i)
    EXPECT_EQ(*static_cast<unsigned char*>(taken[i]), i & 0xff) << "block " << i << " was overwritten";
  for (void* block : taken) descriptor_pool::Give(block, kDescriptor);
}

#if defined(__SANITIZE_ADDRESS__)
TEST(DescriptorPoolDeathTest, ADescriptorReadAfterItsReleaseIsReported) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        auto* block = static_cast<volatile char*>(descriptor_pool::Take(kDescriptor));
        descriptor_pool::Give(const_cast<char*>(block), kDescriptor);
        (void)block[kDescriptor / 2];
      },
      "use-after-poison");
}
#endif

}  // namespace
}  // namespace qm::objdb::engine
