// Extended-property selection: name tables, SetExtProperties over the masks, IsExtProperty and the
// 64-bit user-agent questions.
#include "component/beacon/ext_properties.h"

#include "platform/base/utf8.h"

#include <array>
#include <utility>

#include "component/core/property_records.h"

namespace qm::component::beacon {

using namespace core;

namespace {

struct NamedBits {
  std::string_view name;
  ExtTestMasks bits;
};

constexpr std::uint64_t allBitsOfGroupA() {
  std::uint64_t mask = 0;
  for (int bit = 0; bit <= ExtBitA::FontsInstalled; ++bit) mask |= extBit(bit);
  for (int bit : {ExtBitA::Plugin_JavaVer, ExtBitA::ConnectionSpeed, ExtBitA::OpenPorts, ExtBitA::Plugin_Custom,
                  ExtBitA::PopupsBlocked, ExtBitA::FontsInstalled})
    mask &= ~extBit(bit);
  return mask;
}

#define QM_EXT_ROW_A(bit, name, text) NamedBits{text, {extBit(bit), 0}},
#define QM_EXT_ROW_B(bit, name, text) NamedBits{text, {0, extBit(bit)}},
// Group A's own names, its aliases, then group B: the order of the look-up.
constexpr auto kNamedBits =
    std::to_array<NamedBits>({QM_EXT_TESTS_A(QM_EXT_ROW_A) NamedBits{"referer", {extBit(ExtBitA::Referrer), 0}},
                              NamedBits{"cookiesenabled", {extBit(ExtBitA::CookieSess), 0}},
                              NamedBits{"screensize", {extBit(ExtBitA::Height) | extBit(ExtBitA::Width), 0}},
                              NamedBits{"browsersize", {extBit(ExtBitA::HeightAvail) | extBit(ExtBitA::WidthAvail), 0}},
                              NamedBits{"all", {allBitsOfGroupA(), 0}}, QM_EXT_TESTS_B(QM_EXT_ROW_B)});
#undef QM_EXT_ROW_A
#undef QM_EXT_ROW_B
static_assert(kNamedBits.size() == 64 + 22, "64 names in group A, 22 in group B");

constexpr std::string_view kCompleteFirst =
    "Broadband, BrowserDateTime, BrowserDateTimeMs, ColorDepth, ConnectionSpeed, ConnectionLatency, "
    "ConnectionType, ContainerBrowser, ContainerFullversion, ContainerVersion, CookiesEnabled, DisplayXDPIActual, "
    "DisplayXDPILogical, DisplayYDPIActual, DisplayYDPILogical, FontSmoothing, Height, HeightAvail, HighSecurity, "
    "ImagesEnabled, JavaEnabled, JavaScriptEnabled, LangSystem, LangUser, Plugin_Acrobat, Plugin_AcrobatVerEx, "
    "Plugin_Authorware, Plugin_Director, Plugin_DirectorVerEx, Plugin_Flash, Plugin_FlashVerEx, Plugin_FlashBlocked, "
    "Plugin_MediaPlayer, Plugin_MediaPlayerVerEx, Plugin_QuickTime, Plugin_QuickTimeVerEx, Plugin_RealPlayer, "
    "Plugin_RealPlayerBuild, Plugin_Silverlight, Plugin_SilverlightVerEx, Plugin_SVGViewer, Plugin_Viewpoint, "
    "Referrer, TimeZoneDiff, Width, WidthAvail";
constexpr std::string_view kCompleteSecond =
    "ActiveXEnabled, BrowserBitSize, BrowserBuild, Firewall, FontsInstalled, JavaScriptBuild, JavaVendor, "
    "JavaVersion, MSJVMBuild, MSXML, NetMeetingBuild, OpenPorts, OSArch, OSBitSize, OSDetails, OSName, OSVersion, "
    "Plugin_Citrix, Plugin_CrystalReports, Plugin_Custom, Plugin_iPIXViewer, Plugin_JavaVer, Plugin_Mapguide, "
    "PopupsBlocked, ServicePack, SSLEnabled, SSLKeySize, TextSize, VBScriptBuild, VBScriptEnabled, "
    "UploadConnectionSpeed, UploadConnectionLatency";

constexpr std::size_t kMaxNameList = 2999;
constexpr std::size_t kMaxAgentCopy = 999;

// The first `limit` bytes of a name list, stepping back so that a multi-byte character is kept whole
// or left out (a refusal quotes the name the cut ends in).
std::string_view nameListPrefix(std::string_view names) {
  return qm::text::utf8Prefix(names, kMaxNameList);
}

std::string lowerAgentCopy(std::string_view userAgent) {
  return proptext::lowerAsciiCopy(userAgent.substr(0, kMaxAgentCopy));
}

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

}  // namespace

std::optional<ExtTestMasks> ExtPropertyTestBits(std::string_view lowerName) {
  for (const NamedBits& row : kNamedBits)
    if (row.name == lowerName) return row.bits;
  return std::nullopt;
}

bool IsExtPropertyName(std::string_view name) {
  return ExtPropertyTestBits(proptext::lowerAsciiCopy(nameListPrefix(name))).has_value();
}

const std::string& CompleteExtPropertyList() {
  static const std::string list = std::string(kCompleteFirst) + ", " + std::string(kCompleteSecond);
  return list;
}

ExtSelectionResult SetExtProperties(ExtTestMasks& masks, std::string_view propsToSet, bool removeFlag,
                                    std::string_view userAgent, bool definitionsLoaded, bool extendedCall) {
  std::string_view chosen = proptext::equalsIgnoreAsciiCase(propsToSet, "complete")
                                ? std::string_view(CompleteExtPropertyList())
                                : propsToSet;
  std::string working(nameListPrefix(chosen));
  if (!definitionsLoaded) return {E_FAIL, std::string(beacon::msg::kNotInitialized)};
  for (char& c : working) c = proptext::lowerAscii(c);
  if (extendedCall) return {E_FAIL, std::string(beacon::msg::kSetAfterGetExt)};

  std::size_t at = 0;
  while (at < working.size()) {
    std::size_t start = working.find_first_not_of(" ,", at);
    if (start == std::string::npos) break;
    std::size_t end = working.find_first_of(" ,", start);
    if (end == std::string::npos) end = working.size();
    std::string_view token = std::string_view(working).substr(start, end - start);
    at = end;
    std::optional<ExtTestMasks> bits = ExtPropertyTestBits(token);
    if (!bits) return {E_INVALIDARG, "\"" + std::string(token) + std::string(beacon::msg::kNotAKeywordSuffix)};
    if (removeFlag) {
      masks.A &= ~bits->A;
      masks.B &= ~bits->B;
    } else {
      masks.A |= bits->A;
      masks.B |= bits->B;
    }
  }

  if (hasExtBit(masks.A, ExtBitA::Plugin_FlashVerEx)) masks.A |= extBit(ExtBitA::Plugin_Flash);
  if (hasExtBit(masks.B, ExtBitB::BrowserBitSize) && IsWin64Agent(userAgent) == 0) masks.B |= extBit(ExtBitB::OSArch);
  if (hasExtBit(masks.B, ExtBitB::OSDetails)) masks.B |= extBit(ExtBitB::OSName) | extBit(ExtBitB::OSVersion);
  return {};
}

int IsWin64Agent(std::string_view userAgent) {
  const std::string agent = lowerAgentCopy(userAgent);
  if (contains(agent, "win64") || contains(agent, "x64") || contains(agent, "x86_64")) return 64;
  if (contains(agent, "wow64")) return 32;
  return 0;
}

int AgentOsBitSize(std::string_view userAgent, bool answer32) {
  const std::string agent = lowerAgentCopy(userAgent);
  if (contains(agent, "win64") || contains(agent, "wow64") || contains(agent, "x86_64")) return 64;
  return answer32 ? 32 : 0;
}

}  // namespace qm::component::beacon
