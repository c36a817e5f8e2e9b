// The rules behind the browser object's computed answers, as plain functions of their inputs: whether a
// browser supports XMLHttpRequest, the least Windows Installer version, the installed-fonts answer, the
// download-time estimate of a file, the data file check of the DataFile method. The object's getters and
// service methods wire them to its record and options and report their failures.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "component/core/property_records.h"
#include "platform/com/core/hresult.h"

namespace qm::component::object {

// printf-style formatting of the component's message patterns.
std::string FormatText(const char* pattern, ...) __attribute__((format(printf, 1, 2)));

// True when the record's browser supports XMLHttpRequest (first rule whose browser name matches decides).
bool XmlHttpRequestSupported(const core::CPropvalues& values);

// The least Windows Installer version the record's platform ships with; 0.0 when unknown.
double WinInstallerMinVersion(const core::CPropvalues& values);

// The FontsInstalled answer from the font test's raw result and the FontsToCheck option; nothing when the
// option is too long to walk.
inline constexpr std::size_t kMaxFontsToCheck = 4096;
std::optional<std::string> FontsInstalledText(std::string_view rawResult, std::string_view fontsToCheck);
// FontInstalled: whether one font name (already checked) is in the comma-separated answer, without regard
// to ASCII case.
bool FontListContains(std::string_view fontsInstalled, std::string_view fontName);
// Whether a name may be passed to FontInstalled.
bool IsValidFontName(std::string_view fontName);

// GetFileSizeChecked: the estimated seconds to download a file at `bitsPerSecond`. A file that cannot be
// opened gives 0 seconds, S_OK and a message; an empty name gives E_INVALIDARG and a message.
struct DownloadEstimate {
  HRESULT hr = S_OK;
  std::int32_t seconds = 0;
  std::string message;
};
DownloadEstimate GetFileSizeChecked(std::string_view fileName, std::int32_t bitsPerSecond);
// "N/A", "< 1 minute", "%d minute%s", "%d hour%s, %d minute%s" or "> 1 day".
std::string DescribeDownloadTime(std::int32_t seconds);

// The system's error number for a file that cannot be opened for reading, in the numbering the
// component's messages use: 2 not found, 3 path not found, 5 access denied, otherwise errno. 0 when the
// file opens (and is no directory).
int FileOpenError(const std::string& path);

// The DataFile method's check of a new data file: nothing when it can be read, else the message.
std::optional<std::string> DataFileMethodCheck(const std::string& path);

}  // namespace qm::component::object
