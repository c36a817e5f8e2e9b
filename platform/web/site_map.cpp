// URL path checks, root confinement and the content-type table of the web host.
#include "platform/web/site_map.h"

#include <fcntl.h>
#include <limits.h>
#include <linux/openat2.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <system_error>

#include "platform/web/text_util.h"

namespace qm::http {

namespace {

// Where no name on the way to `path` is a link (the common case: the roots are canonical), the path
// as written is its real path, and one system call tells so: an open for the name alone, refusing any
// link. Answers whether that held and, where `info` is given, fills it with the file's status; false
// sends the caller to the full resolution (a link on the way, a missing name, a system without the call).
bool openedWithoutLinks(const std::string& path, struct stat* info) {
#ifdef SYS_openat2
  open_how how{};
  how.flags = O_PATH | O_CLOEXEC;
  how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  const long fd = ::syscall(SYS_openat2, AT_FDCWD, path.c_str(), &how, sizeof how);
  if (fd < 0) return false;
  const bool known = !info || ::fstat(static_cast<int>(fd), info) == 0;
  ::close(static_cast<int>(fd));
  return known;
#else
  (void)path;
  (void)info;
  return false;
#endif
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = asciiLower(c);
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

struct TypeEntry {
  std::string_view extension;  // with the dot, lower case
  std::string_view type;
};

constexpr std::array kTypes{
    TypeEntry{".html", "text/html"},
    TypeEntry{".htm", "text/html"},
    TypeEntry{".css", "text/css"},
    TypeEntry{".js", "application/javascript"},
    TypeEntry{".json", "application/json"},
    TypeEntry{".txt", "text/plain"},
    TypeEntry{".xml", "text/xml"},
    TypeEntry{".gif", "image/gif"},
    TypeEntry{".png", "image/png"},
    TypeEntry{".jpg", "image/jpeg"},
    TypeEntry{".jpeg", "image/jpeg"},
    TypeEntry{".svg", "image/svg+xml"},
    TypeEntry{".ico", "image/x-icon"},
    TypeEntry{".webp", "image/webp"},
    TypeEntry{".swf", "application/x-shockwave-flash"},
    TypeEntry{".class", "application/java-vm"},
    TypeEntry{".jar", "application/java-archive"},
    TypeEntry{".pdf", "application/pdf"},
    TypeEntry{".wasm", "application/wasm"},
    TypeEntry{".woff", "font/woff"},
    TypeEntry{".woff2", "font/woff2"},
    TypeEntry{".dat", "application/octet-stream"},
};

constexpr std::array<std::string_view, 4> kScriptSources{".asp", ".asa", ".aspx", ".inc"};

std::string_view extensionOf(std::string_view fileName) {
  std::string_view name = lastSegment(fileName);
  std::size_t dot = name.rfind('.');
  return dot == std::string_view::npos ? std::string_view() : name.substr(dot);
}

}  // namespace

std::optional<std::string> percentDecodePath(std::string_view raw) {
  std::string out;
  out.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] != '%') {
      out += raw[i];
      continue;
    }
    if (i + 2 >= raw.size()) return std::nullopt;
    int hi = hexValue(raw[i + 1]);
    int lo = hexValue(raw[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return out;
}

PathCheck checkUrlPath(std::string_view path) {
  if (path.empty() || path.front() != '/') return PathCheck::BadRequest;
  if (path.find('\0') != std::string_view::npos || path.find('\\') != std::string_view::npos)
    return PathCheck::BadRequest;
  std::size_t start = 1;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    if (path.substr(start, end - start) == "..") return PathCheck::BadRequest;
    start = end + 1;
  }
  return PathCheck::Ok;
}

std::optional<std::filesystem::path> resolveUnderRoot(const std::filesystem::path& root, std::string_view urlPath,
                                                      struct stat* info) {
  const std::string& rootText = root.native();
  std::string candidate;
  candidate.reserve(rootText.size() + urlPath.size() + 1);
  candidate = rootText;
  std::size_t start = 1;
  while (start < urlPath.size()) {
    std::size_t end = urlPath.find('/', start);
    if (end == std::string_view::npos) end = urlPath.size();
    std::string_view segment = urlPath.substr(start, end - start);
    if (!segment.empty() && segment != "." && segment != "..") {
      if (candidate.empty() || candidate.back() != '/') candidate += '/';
      candidate += segment;
    }
    start = end + 1;
  }
  // An absolute path of no links is its own real path, and lies in the root by how it was made.
  const std::string_view last = lastSegment(urlPath);
  // A path that goes on past its last name ("/a.txt/", "/a.txt/.") names a folder: a file is not it.
  const bool folderNamed = last.empty() || last == ".";
  struct stat found {};
  if (!info && folderNamed) info = &found;
  if (candidate.starts_with('/') && openedWithoutLinks(candidate, info)) {
    if (folderNamed && !S_ISDIR(info->st_mode)) return std::nullopt;
    return std::filesystem::path(std::move(candidate));
  }
  // Every link resolved, once, by the system; the result must lie in the root (the root itself, or a
  // name below it).
  char resolved[PATH_MAX];
  if (!::realpath(candidate.c_str(), resolved)) return std::nullopt;
  const std::string_view real(resolved);
  const bool under = real.starts_with(rootText) &&
                     (real.size() == rootText.size() || rootText.ends_with('/') || real[rootText.size()] == '/');
  if (!under) return std::nullopt;
  if (info && ::stat(resolved, info) != 0) return std::nullopt;
  if (folderNamed && !S_ISDIR(info->st_mode)) return std::nullopt;
  return std::filesystem::path(real);
}

std::string_view lastSegment(std::string_view urlPath) {
  std::size_t slash = urlPath.rfind('/');
  return slash == std::string_view::npos ? urlPath : urlPath.substr(slash + 1);
}

std::string_view contentTypeFor(std::string_view fileName) {
  std::string_view ext = extensionOf(fileName);
  for (const TypeEntry& e : kTypes)
    if (equalsNoCase(e.extension, ext)) return e.type;
  return "application/octet-stream";
}

bool isScriptSource(std::string_view fileName) {
  std::string_view ext = extensionOf(fileName);
  for (std::string_view s : kScriptSources)
    if (equalsNoCase(s, ext)) return true;
  return false;
}

}  // namespace qm::http
