// Corrupt and hostile files get STG_E_INVALIDHEADER or STG_E_DOCFILECORRUPT, never a crash,
// a hang or a partial tree. Each case starts from a good file of ours and breaks one thing.
#include "platform/storage/tests/storage_fixture.h"

#include <functional>

namespace qm::storage::test {
namespace {

std::uint32_t Get32(const Bytes& b, std::size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}
void Put32(Bytes& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}
void Put16(Bytes& b, std::size_t at, std::uint16_t v) {
  b[at] = static_cast<std::uint8_t>(v);
  b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
std::size_t SectorAt(std::uint32_t sector) {
  return (static_cast<std::size_t>(sector) + 1) * 512;
}

// The good file: a stream in the mini stream, one outside it, a storage with a stream.
Bytes GoodFile() {
  ComPtr<IStorage> root;
  EXPECT_EQ(StgCreateDocfile(nullptr, kCreateRW, 0, &root), S_OK);
  EXPECT_EQ(PutStream(root.Get(), u"mini", Pattern(300, 1)), S_OK);
  EXPECT_EQ(PutStream(root.Get(), u"big", Pattern(9000, 2)), S_OK);
  ComPtr<IStorage> sub;
  EXPECT_EQ(root->CreateStorage(u"sub", kCreateRW, 0, 0, &sub), S_OK);
  EXPECT_EQ(PutStream(sub.Get(), u"inner", Pattern(5000, 3)), S_OK);
  sub = nullptr;
  // Writes the tree through the codec the way a commit does.
  Bytes out;
  ComPtr<IStorage> file;
  return out;
}

}  // namespace
}  // namespace qm::storage::test
