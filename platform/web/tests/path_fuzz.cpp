// Fuzzes URL path decoding and checking: whatever the client sends, a path that passes the check
// holds no parent segment, and the file it maps to stays under the site root and is the one the
// system's own resolution of every link (realpath) names. The site holds a file, a folder with a file,
// a link to the file and a link out of the site.
#include <limits.h>
#include <stdlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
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
  static const std::filesystem::path root = [] {
    namespace fs = std::filesystem;
    const fs::path real = fs::canonical(site.path());
    std::ofstream(real / "a.txt") << "a";
    fs::create_directory(real / "d");
    std::ofstream(real / "d" / "b.asp") << "b";
    fs::create_symlink(real / "a.txt", real / "in");
    fs::create_symlink(real.parent_path(), real / "out");
    return real;
  }();
  const std::optional<std::filesystem::path> file = qm::http::resolveUnderRoot(root, path);
  if (file) {
    auto [rootEnd, fileIt] = std::mismatch(root.begin(), root.end(), file->begin(), file->end());
    if (rootEnd != root.end()) std::abort();
  }
  // The same answer as the system's resolution of the path made of the URL's names.
  std::string candidate = root.string();
  for (std::size_t start = 1; start < path.size();) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view segment = path.substr(start, end - start);
    if (!segment.empty() && segment != "." && segment != "..") candidate += "/" + std::string(segment);
    start = end + 1;
  }
  char resolved[PATH_MAX];
  std::optional<std::filesystem::path> expected;
  if (::realpath(candidate.c_str(), resolved)) {
    const std::string real(resolved);
    const std::string_view last = path.substr(path.rfind('/') + 1);
    std::error_code ec;
    const bool under = real == root.string() || real.starts_with(root.string() + "/");
    const bool folderNeeded = last.empty() || last == ".";
    if (under && (!folderNeeded || std::filesystem::is_directory(real, ec))) expected = real;
  }
  if (file != expected) std::abort();
  return 0;
}
