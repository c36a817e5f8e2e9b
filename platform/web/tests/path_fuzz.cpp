// Fuzzes URL path decoding and checking: whatever the client sends, a path that passes the check
// holds no parent segment, and the file it maps to stays under the site root.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string_view>

#include "platform/testing/temp_folder.h"
#include "platform/web/site_map.h"
#include "platform/web/text_util.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view raw(reinterpret_cast<const char*>(data), size);
  std::optional<std::string> decoded = qm::http::percentDecodePath(raw);
  if (!decoded || qm::http::checkUrlPath(*decoded) != qm::http::PathCheck::Ok) return 0;
  std::string_view path = *decoded;
  if (path.find("/../") != std::string_view::npos || path.ends_with("/..") || path.find('\0') != std::string_view::npos)
    std::abort();
  // A site root of its own, removed when the run ends.
  static const qm::testing::TempFolder site("path_fuzz");
  static const std::filesystem::path root = site.path();
  if (std::optional<std::filesystem::path> file = qm::http::resolveUnderRoot(root, path)) {
    auto [rootEnd, fileIt] = std::mismatch(root.begin(), root.end(), file->begin(), file->end());
    if (rootEnd != root.end()) std::abort();
  }
  return 0;
}
