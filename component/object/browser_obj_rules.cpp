// The rules behind the browser object's computed answers (see browser_obj_rules.h).
#include "component/object/browser_obj_rules.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <filesystem>

#include "component/core/text_helpers.h"
#include "component/object/surface_messages.h"

namespace qm::component::object {

using namespace core;

std::string FormatText(const char* pattern, ...) {
  va_list args;
  va_start(args, pattern);
  va_list copy;
  va_copy(copy, args);
  const int length = std::vsnprintf(nullptr, 0, pattern, copy);
  va_end(copy);
  std::string out;
  if (length > 0) {
    out.resize(static_cast<std::size_t>(length));
    std::vsnprintf(out.data(), out.size() + 1, pattern, args);
  }
  va_end(args);
  return out;
}

namespace {
bool StartsWithIgnoreCase(std::string_view text, std::string_view lowerPrefix) {
  return text.size() >= lowerPrefix.size() &&
         proptext::equalsIgnoreAsciiCase(text.substr(0, lowerPrefix.size()), lowerPrefix);
}

enum class XhrTest : std::uint8_t { IeOnWindows, MajorAtLeast, VersionAtLeast, Always, NautilusVersion };
struct XhrRule {
  std::string_view browser;
  XhrTest test;
  double least;
};
constexpr XhrRule kXhrRules[] = {
    {"ie", XhrTest::IeOnWindows, 5},          {"mozilla", XhrTest::MajorAtLeast, 1},
    {"netscape", XhrTest::MajorAtLeast, 7},   {"firefox", XhrTest::VersionAtLeast, 0.8},
    {"chrome", XhrTest::Always, 0},           {"opera", XhrTest::VersionAtLeast, 7.6},
    {"safari", XhrTest::VersionAtLeast, 1.2}, {"omniweb", XhrTest::VersionAtLeast, 5.1},
    {"camino", XhrTest::VersionAtLeast, 0.7}, {"konqueror", XhrTest::VersionAtLeast, 3.4},
    {"galeon", XhrTest::VersionAtLeast, 1.2}, {"nautilus", XhrTest::NautilusVersion, 1.1},
};

struct InstallerRule {
  std::string_view platform;
  double version;
};
// The table also held 1.1 under a second "winxp" row that no platform could reach; it is left out.
constexpr InstallerRule kInstallerRules[] = {
    {"winxp", 2.0},         {"windows 2003 server", 2.0}, {"winme", 1.2},
    {"windows vista", 4.0}, {"windows 7", 5.0},           {"windows server 2003", 2.0},
};
}  // namespace

bool XmlHttpRequestSupported(const CPropvalues& values) {
  for (const XhrRule& rule : kXhrRules) {
    if (!proptext::equalsIgnoreAsciiCase(values.Browser, rule.browser)) continue;
    switch (rule.test) {
      case XhrTest::IeOnWindows:
        return values.Majorver >= rule.least && StartsWithIgnoreCase(values.Platform, "win");
      case XhrTest::MajorAtLeast:
        return values.Majorver >= rule.least;
      case XhrTest::VersionAtLeast:
        return values.Version >= rule.least;
      case XhrTest::Always:
        return true;
      case XhrTest::NautilusVersion:
        return values.Version >= rule.least || CompareVersionStrings(values.Fullversion, "1.0.3") == 1;
    }
  }
  return false;
}

double WinInstallerMinVersion(const CPropvalues& values) {
  if (values.NETCLRInstalled != kFalseFlag) return 2.0;
  for (const InstallerRule& rule : kInstallerRules)
    if (proptext::equalsIgnoreAsciiCase(values.Platform, rule.platform)) return rule.version;
  return 0.0;
}

std::optional<std::string> FontsInstalledText(std::string_view rawResult, std::string_view fontsToCheck) {
  if (proptext::equalsIgnoreAsciiCase(fontsToCheck, "all")) return std::string(rawResult);
  if (fontsToCheck.size() > kMaxFontsToCheck) return std::nullopt;
  std::string answer;
  std::size_t k = 0;
  std::size_t start = 0;
  while (start <= fontsToCheck.size()) {
    std::size_t comma = fontsToCheck.find(',', start);
    if (comma == std::string_view::npos) comma = fontsToCheck.size();
    std::string name(fontsToCheck.substr(start, comma - start));
    start = comma + 1;
    if (name.empty()) continue;
    if (rawResult.size() < k + 1) {
      answer.clear();
      break;
    }
    if (rawResult[k] == '1') {
      TrimSpaces(name);
      answer += ',';
      answer += name;
    }
    ++k;
  }
  if (answer.size() >= 2) answer.erase(0, 1);
  return answer;
}

bool IsValidFontName(std::string_view fontName) {
  return !fontName.empty() && fontName.size() < 100 && fontName.find(',') == std::string_view::npos;
}

bool FontListContains(std::string_view fontsInstalled, std::string_view fontName) {
  const std::string needle = proptext::lowerAsciiCopy("," + std::string(fontName) + ",");
  const std::string framed = "," + std::string(fontsInstalled) + ",";
  return proptext::containsLower(framed, needle);
}

int FileOpenError(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    struct stat st {};
    const bool directory = ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode);
    ::close(fd);
    return directory ? 5 : 0;
  }
  switch (errno) {
    case ENOENT: {
      std::error_code ec;
      const auto parent = std::filesystem::path(path).parent_path();
      if (!parent.empty() && !std::filesystem::is_directory(parent, ec)) return 3;
      return 2;
    }
    case ENOTDIR:
      return 3;
    case EACCES:
    case EPERM:
      return 5;
    default:
      return errno;
  }
}

std::optional<std::string> DataFileMethodCheck(const std::string& path) {
  switch (const int error = FileOpenError(path)) {
    case 0:
      return std::nullopt;
    case 2:
      return FormatText(msg::kDataFileMethodNotFound, path.c_str());
    case 5:
      return FormatText(msg::kDataFileMethodAccessDenied, path.c_str());
    case 3:
      return FormatText(msg::kDataFileMethodPathNotFound, path.c_str());
    default:
      return FormatText(msg::kDataFileMethodOtherError, error, path.c_str());
  }
}

DownloadEstimate GetFileSizeChecked(std::string_view fileName, std::int32_t bitsPerSecond) {
  DownloadEstimate estimate;
  if (fileName.empty()) {
    estimate.hr = E_INVALIDARG;
    estimate.message = msg::kNullFileName;
    return estimate;
  }
  const std::string path(fileName);
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat st {};
  const bool opened = fd >= 0 && ::fstat(fd, &st) == 0 && !S_ISDIR(st.st_mode);
  if (fd >= 0) ::close(fd);
  if (!opened) {
    switch (const int error = fd >= 0 ? 5 : FileOpenError(path)) {
      case 2:
        estimate.message = FormatText(msg::kEstimateNotFound, path.c_str());
        break;
      case 5:
        estimate.message = FormatText(msg::kEstimateAccessDenied, path.c_str());
        break;
      case 3:
        estimate.message = FormatText(msg::kEstimatePathNotFound, path.c_str());
        break;
      default:
        estimate.message = FormatText(msg::kEstimateOtherError, error, path.c_str());
        break;
    }
    return estimate;
  }
  // The size as a 32-bit value; the all-ones error value of that read counts as 0.
  std::uint32_t size = static_cast<std::uint32_t>(static_cast<std::uint64_t>(st.st_size) & 0xFFFFFFFFu);
  if (size == 0xFFFFFFFFu) size = 0;
  if (size == 0 || bitsPerSecond <= 0) return estimate;
  double x = size * 8.0 / bitsPerSecond;
  if (x < 1.0) x = 1.0;
  estimate.seconds = static_cast<std::int32_t>(std::min(x + 0.5, 2147483647.0));
  return estimate;
}

std::string DescribeDownloadTime(std::int32_t seconds) {
  auto plural = [](long count) { return count == 1 ? "" : "s"; };
  auto roundHalfUp = [](double v) { return static_cast<long>(std::floor(v + 0.5)); };
  if (seconds >= 86400) return "> 1 day";
  if (seconds >= 3600) {
    long hours = seconds / 3600;
    long minutes = roundHalfUp((seconds % 3600) / 60.0);
    if (minutes == 60) {
      minutes = 0;
      ++hours;
    }
    return FormatText("%ld hour%s, %ld minute%s", hours, plural(hours), minutes, plural(minutes));
  }
  if (seconds >= 60) {
    const long minutes = roundHalfUp(seconds / 60.0);
    return FormatText("%ld minute%s", minutes, plural(minutes));
  }
  if (seconds >= 1) return "< 1 minute";
  return "N/A";
}

}  // namespace qm::component::object
