// Fuzzes the hive file reader: any bytes must be refused or read into a tree that writes back to a
// file which reads into the same tree.
#include "platform/registry/internal/hive_store.h"

#include <cstdlib>

namespace {
using qm::registry::detail::KeyNode;

bool sameTree(const KeyNode& a, const KeyNode& b) {
  if (a.name != b.name || a.values.size() != b.values.size() || a.children.size() != b.children.size()) return false;
  for (std::size_t i = 0; i < a.values.size(); ++i) {
    if (a.values[i].name != b.values[i].name || a.values[i].type != b.values[i].type ||
        a.values[i].data != b.values[i].data) {
      return false;
    }
  }
  for (std::size_t i = 0; i < a.children.size(); ++i) {
    if (!sameTree(a.children[i], b.children[i])) return false;
  }
  return true;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  KeyNode tree;
  if (!qm::registry::detail::parse(std::string_view(reinterpret_cast<const char*>(data), size), tree)) return 0;
  KeyNode again;
  if (!qm::registry::detail::parse(qm::registry::detail::serialize(tree), again) || !sameTree(tree, again)) {
    std::abort();
  }
  return 0;
}
