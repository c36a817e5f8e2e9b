// Template match, version, user-agent filters and the substring derivations of Initialize.
#include "component/object/ua_detection.h"

#include "platform/base/utf8.h"

#include <array>
#include <charconv>
#include <initializer_list>

#include "component/core/text_helpers.h"
#include "component/core/version_parse.h"
#include "component/object/request_filters.h"

namespace qm::component::object {

using namespace core;
using namespace state;

namespace {

using proptext::equalsIgnoreAsciiCase;

bool contains(std::string_view text, std::string_view needle) {
  return text.find(needle) != std::string_view::npos;
}

bool containsAny(std::string_view text, std::initializer_list<std::string_view> needles) {
  for (auto needle : needles)
    if (contains(text, needle)) return true;
  return false;
}

bool isDigitOrDot(char c) {
  return (c >= '0' && c <= '9') || c == '.';
}

// The digits and dots from `start` on, at most `limit` characters.
std::string digitsAndDots(std::string_view text, std::size_t start, std::size_t limit) {
  std::string run;
  for (std::size_t i = start; i < text.size() && run.size() < limit && isDigitOrDot(text[i]); ++i)
    run.push_back(text[i]);
  return run;
}

std::string formatNumber(double value) {
  char buffer[32];
  auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
  return error == std::errc{} ? std::string(buffer, end) : std::string("0");
}

// The highest .NET runtime version the user agent names (".NET CLR 2.0.50727; .NET CLR 3.5.30729").
void deriveNetClr(CPropvalues& record, std::string_view test) {
  std::string best;
  for (std::size_t at = test.find(".net clr"); at != std::string_view::npos; at = test.find(".net clr", at + 1)) {
    std::string run = digitsAndDots(test, at + 9, 29);
    if (!run.empty() && CompareVersionStrings(run, best) > 0) best = std::move(run);
  }
  if (!best.empty()) setBuiltinDynamicText(record, PropId::NETCLRVersion, best);
}

// The Gecko build date of a Gecko browser: the digits after "Gecko/".
void deriveGeckoBuild(CPropvalues& record, std::string_view test) {
  if (record.Gecko == 0) return;
  const auto at = test.find("gecko/");
  if (at == std::string_view::npos) return;
  std::string run = digitsAndDots(test, at + 6, 19);
  if (!run.empty()) record.GeckoBuildDate = std::move(run);
}

// The browser hosting this one's engine: Netscape 8 and AOL Explorer around Internet Explorer, Fluid
// around WebKit; its name, version and full version from the agent's own marker.
void deriveContainer(CPropvalues& record, std::string_view test, std::string_view key) {
  const bool ie = equalsIgnoreAsciiCase(record.Browser, "ie");
  std::string_view name;
  std::string_view marker;
  if (ie && contains(test, "netscape")) {
    name = "Netscape";
    marker = "Netscape";
  } else if (ie && contains(test, "america online browser")) {
    name = "AOL Explorer";
    marker = "America Online Browser";
  } else if (!ie && contains(test, "fluid")) {
    name = "Fluid";
    marker = "Fluid";
  } else {
    return;
  }
  std::int32_t major = 0;
  double minor = 0;
  double version = 0;
  char letter = 0;
  std::string full;
  ParseVersion(key, 0, 1, marker, major, minor, version, letter, full);
  setBuiltinDynamicText(record, PropId::ContainerBrowser, name);
  setBuiltinDynamicText(record, PropId::ContainerVersion, formatNumber(version));
  setBuiltinDynamicText(record, PropId::ContainerFullversion, full);
}

struct OsRow {
  std::initializer_list<std::string_view> substrings;
  std::string_view details;
  std::string_view version;
};

// The operating system from the Windows family's markers, or the definitions' own details where none
// matches. `apple`: the agent names an iPhone, iPad or iPod.
void deriveOsFirstChain(CPropvalues& record, std::string_view test, bool apple) {
  // Windows 8.1 and 10 (11 reports itself as 10.0) come before the generic NT row, which would
  // otherwise call every current Windows visitor "Windows NT" 4.0.
  static const OsRow kWindowsRows[] = {
      {{"windows nt 10.0"}, "Windows 10", "10.0"},
      {{"windows nt 6.3"}, "Windows 8.1", "6.3"},
      {{"windows nt 6.2"}, "Windows 8", "6.2"},
      {{"windows nt 6.1"}, "Windows 7", "6.1"},
      {{"windows nt 6.0"}, "Windows Vista", "6.0"},
      {{"windows nt 5.1"}, "Windows XP", "5.1"},
      {{"windows nt 5.2"}, "Windows Server 2003", "5.2"},
      {{"windows nt 5.0", "win2000", "windows 2000"}, "Windows 2000", "5.0"},
      {{"windows nt", "winnt"}, "Windows NT", "4.0"},
      {{"windows 95", "win95"}, "Windows 95", "4.0"},
      {{"windows 98", "win98", "windows 4.10"}, "Windows 98", "4.1"},
      {{"9x 4.90", "windows me"}, "Windows ME", "4.9"},
  };
  auto setOs = [&record](std::string_view name, std::string_view details, std::string_view version) {
    setBuiltinDynamicText(record, PropId::OSName, name);
    record.OSDetails.assign(details);
    setBuiltinDynamicText(record, PropId::OSVersion, version);
  };

  if (apple) {
    setBuiltinDynamicText(record, PropId::OSName, "iOS");
  } else {
    bool done = false;
    // Every substring below holds "win" but one of Windows ME's: an agent without "win" (most of those
    // that are not Windows) needs only that one looked for.
    const bool win = contains(test, "win");
    if (!win && contains(test, "9x 4.90")) {
      setOs("Windows", "Windows ME", "4.9");
      done = true;
    }
    for (std::size_t i = 0; win && !done && i < std::size(kWindowsRows); ++i) {
      if (containsAny(test, kWindowsRows[i].substrings)) {
        setOs("Windows", kWindowsRows[i].details, kWindowsRows[i].version);
        done = true;
      }
    }
    if (!done && win && contains(test, "windows phone")) {
      std::string version;
      if (VersionAfterMarker(test, "windows phone os ", version) ||
          VersionAfterMarker(test, "windows phone ", version)) {
        setOs("Windows Phone", "Windows Phone " + version, version);
      } else {
        setBuiltinDynamicText(record, PropId::OSName, "Windows Phone");
        record.OSDetails = "Windows Phone";
      }
      done = true;
    }
    if (!done && win && contains(test, "windows")) {
      setOs("Windows", "Windows CE", "5.0");
      done = true;
    }
    if (!done) setBuiltinDynamicText(record, PropId::OSName, record.OSDetails);
  }
  if (builtinDynamicText(record, PropId::OSName).empty())
    setBuiltinDynamicText(record, PropId::OSName, record.OSDetails);
}

// The operating systems whose version the agent carries after a marker: iOS, Android and OS X (named
// with its release's name where it has one). Runs after the Windows chain and overrides it.
void deriveOsSecondChain(CPropvalues& record, std::string_view test, bool apple) {
  std::string version;
  if (apple) {
    bool found = false;
    for (std::string_view marker : {"cpu iphone os ", "cpu ios ", "cpu os ", "iphone os v", "iphone v"}) {
      if (VersionAfterMarker(test, marker, version)) {
        found = true;
        break;
      }
    }
    if (!found) version = "1.0";
    setBuiltinDynamicText(record, PropId::OSVersion, version);
    record.OSDetails = "iOS " + version;
    setBuiltinDynamicText(record, PropId::OSName, "iOS");
  } else if (contains(test, "android")) {
    if (VersionAfterMarker(test, "android ", version)) {
      record.OSDetails = "Android " + version;
      setBuiltinDynamicText(record, PropId::OSVersion, version);
    } else {
      record.OSDetails = "Android";
    }
    setBuiltinDynamicText(record, PropId::OSName, "Android");
  } else if (contains(test, "mac os x")) {
    if (VersionAfterMarker(test, "mac os x ", version)) {
      setBuiltinDynamicText(record, PropId::OSVersion, version);
      std::string codeName = MacOsCodeName(version);
      record.OSDetails = "OS X " + (codeName.empty() ? version : codeName);
    } else {
      record.OSDetails = "OS X";
    }
    setBuiltinDynamicText(record, PropId::OSName, "OS X");
  }
}

// Whether the agent names WebKit, and WebKit's version.
void deriveWebKit(CPropvalues& record, std::string_view test) {
  if (contains(test, "webkit")) record.WebKit = kTrueFlag;
  std::string version;
  if (VersionAfterMarker(test, "webkit/", version)) setBuiltinDynamicText(record, PropId::WebKitVersion, version);
}

// A mobile device (by the definitions' flags, Windows CE or a named device other than an iPad) is a
// handheld unless the definitions say otherwise; an iPad is a tablet.
void deriveDevice(CPropvalues& record, std::string_view test) {
  const bool mobile = record.MobileDevice != 0 || record.PDA != 0 || record.WAP != 0 || record.Platform == "WinCE" ||
                      (!record.DeviceName.empty() && record.DeviceName != "iPad");
  if (mobile) {
    record.MobileDevice = kTrueFlag;
    if (record.DeviceType.empty()) record.DeviceType = "Handheld";
  } else if (contains(test, "ipad")) {
    record.DeviceType = "Tablet";
  }
}

}  // namespace

void setBuiltinDynamicText(CPropvalues& record, std::int32_t id, std::string_view text) {
  setFieldFromText(record, id, text);
}

std::string builtinDynamicText(const CPropvalues& record, std::int32_t id) {
  return fieldValueText(record, id);
}

void prepareMatching(LoadedDefinitions& definitions) {
  definitions.matcher = TemplateMatcher(definitions.core->BrowserList, &dbBrowsers::MatchString);
  definitions.uaFilterLiterals.clear();
  for (const dbFilters& filter : definitions.core->UaFilters)
    definitions.uaFilterLiterals.push_back(filterRequiredLiteral(filter.Condition));
  definitions.uaFilterMatcher = TemplateMatcher(definitions.core->UaFilters, &dbFilters::Condition);
}

std::string_view userAgentKey(std::string_view userAgent) {
  return qm::text::utf8Prefix(userAgent.substr(0, userAgent.find('\0')), kUserAgentLimit);
}

std::string userAgentKeyCopy(std::string_view userAgent) {
  return std::string(userAgentKey(userAgent));
}

void deriveFromUserAgent(CPropvalues& record, const UserAgentTestCopy& testCopy, std::string_view keyCopy) {
  const std::string_view test = testCopy.view();
  deriveNetClr(record, test);
  deriveGeckoBuild(record, test);
  deriveContainer(record, test, keyCopy);
  const bool apple = containsAny(test, {"iphone", "ipad", "ipod"});
  deriveOsFirstChain(record, test, apple);
  deriveOsSecondChain(record, test, apple);
  deriveWebKit(record, test);
  deriveDevice(record, test);
}

std::shared_ptr<const CPropvalues> detectUserAgent(const LoadedDefinitions& definitions, std::string_view keyCopy) {
  UserAgentTestCopy testCopy;
  makeTestCopy(keyCopy, testCopy);
  const AgentPairs pairs(testCopy);
  auto record = std::make_shared<CPropvalues>();
  const std::size_t match = definitions.matcher.firstMatch(testCopy, pairs);
  if (match != kNoTemplateMatch) CopyBrowserRecord(*record, definitions.core->BrowserList[match].Values);
  if (record->Majorver == -1) {
    ParseVersion(keyCopy, record->Versionpos, record->Versionposx, record->Versionposstr, record->Majorver,
                 record->Minorver, record->Version, record->Minorverlet, record->Fullversion);
  }
  // The filters that match, in their order, as applyUserAgentFilters walks them (an empty agent matches
  // none there).
  if (testCopy.length > 0) {
    const std::vector<dbFilters>& filters = definitions.core->UaFilters;
    definitions.uaFilterMatcher.forEachMatch(testCopy, pairs, [&](std::size_t i) {
      if (filters[i].ValueToSet != "*") SetPropertyFromText(*record, filters[i].PropertyId, filters[i].ValueToSet);
    });
  }
  deriveFromUserAgent(*record, testCopy, keyCopy);
  return record;
}

std::shared_ptr<const CPropvalues> detectUserAgentPlain(const LoadedDefinitions& definitions,
                                                        std::string_view keyCopy) {
  UserAgentTestCopy testCopy;
  makeTestCopy(keyCopy, testCopy);
  auto record = std::make_shared<CPropvalues>();
  const std::size_t match = definitions.matcher.firstMatchNaive(testCopy);
  if (match != kNoTemplateMatch) CopyBrowserRecord(*record, definitions.core->BrowserList[match].Values);
  if (record->Majorver == -1) {
    ParseVersion(keyCopy, record->Versionpos, record->Versionposx, record->Versionposstr, record->Majorver,
                 record->Minorver, record->Version, record->Minorverlet, record->Fullversion);
  }
  applyUserAgentFilters(definitions.core->UaFilters, testCopy.view(), *record);
  deriveFromUserAgent(*record, testCopy, keyCopy);
  return record;
}

}  // namespace qm::component::object
