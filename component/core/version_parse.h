// Reading a browser's version out of a user agent: which dotted number a template asks for (by ordinal,
// from the end, or after a marker text) and how it splits into major, minor, letter and full version.
// Not the version comparison (text_helpers.h) and not the choice of template (template_match.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace qm::component::core {

// Limits on the inputs of ParseVersion; longer texts are cut.
inline constexpr std::size_t kVersionTextLimit = 999;
inline constexpr std::size_t kVersionMarkerLimit = 99;
inline constexpr std::size_t kVersionNumberDigits = 7;

// The anchor (the position of the digit right before the first dot) of the first version number at or
// after `start`, or 0 for none. A number anchored at position 0 is therefore never found.
std::size_t FindVersionNumber(std::string_view text, std::size_t start);

// Reads the version a template asks for. `versionPos` is the template's Versionpos (the ordinal of the
// number), `versionOffset` its Versionposx (0: use versionPos; >0: that ordinal; <0: counted from the
// last number), `marker` its Versionposstr (searched without regard to case; a missing marker is
// ignored). The outputs are read as well as written: a text without a version keeps the minor number and
// letter it came with.
void ParseVersion(std::string_view text, std::int32_t versionPos, std::int32_t versionOffset, std::string_view marker,
                  std::int32_t& majorVer, double& minorVer, double& version, char& minorVerLet,
                  std::string& fullVersion);

}  // namespace qm::component::core
