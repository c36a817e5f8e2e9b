// libFuzzer target for path texts: any bytes either scan as one bounded name or not, and either
// parse as a parameter list whose end lies inside the text or are refused.
#include "objdb/engine/internal/types/type_paths.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using qm::objdb::engine::kMaxPathName;
using qm::objdb::engine::ParseParamList;
using qm::objdb::engine::PathParam;
using qm::objdb::engine::ScanIdentifier;

void CheckItems(const std::vector<PathParam>& items, int depth) {
  if (depth > qm::objdb::engine::kMaxListDepth) std::abort();
  for (const PathParam& item : items) {
    if (item.name.size() > kMaxPathName) std::abort();
    CheckItems(item.items, depth + 1);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The texts the engine reads end at a terminator; the copy gives the fuzzer's bytes one.
  const std::string text(reinterpret_cast<const char*>(data), size);
  const char* begin = text.c_str();
  const char* end = begin + text.size();

  std::string name;
  if (const char* at = ScanIdentifier(begin, &name)) {
    if (at < begin || at > end || name.empty() || name.size() > kMaxPathName) std::abort();
  } else if (!name.empty()) {
    std::abort();
  }

  std::vector<PathParam> items;
  if (const char* at = ParseParamList(begin, &items)) {
    if (at <= begin || at > end) std::abort();
    CheckItems(items, 0);
  } else if (!items.empty()) {
    std::abort();
  }
  return 0;
}
