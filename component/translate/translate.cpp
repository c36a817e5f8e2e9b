// The rules of Translate: one table, one row per key, each row the ordered rules of that key (the first
// rule that applies gives the answer). Texts are the system's display texts, word for word.
#include "component/translate/translate.h"

#include <array>
#include <cmath>
#include <cstdarg>
#include <cstdio>

#include "component/core/text_helpers.h"
#include "component/beacon/ext_properties.h"

namespace qm::component::translate {

using namespace core;
using namespace beacon;

namespace {

using Conditions = TranslateConditions;
using Input = TranslateInput;

bool flag(std::int32_t value) {
  return value != 0;
}

[[gnu::format(printf, 1, 2)]] std::string format(const char* pattern, ...) {
  char text[128];
  va_list args;
  va_start(args, pattern);
  std::vsnprintf(text, sizeof text, pattern, args);
  va_end(args);
  return text;
}

std::string text(std::string_view view) {
  return std::string(view);
}
std::string trueFalse(std::int32_t value) {
  return flag(value) ? "True" : "False";
}
std::string valueOrNotTested(const std::string& value) {
  return value.empty() ? text(kStatusNotTested) : value;
}

bool requestedA(const Input& in, int bit) {
  return hasExtBit(in.testMaskA, bit);
}
bool requestedB(const Input& in, int bit) {
  return hasExtBit(in.testMaskB, bit);
}

bool isVersion(std::string_view p) {
  return !p.empty() && p.front() >= '1' && p.front() <= '9';
}

// ---- Plug-in keys ----

std::string pluginText(const Input& in, std::int32_t value) {
  return PluginAvailabilityText(value, in.values);
}

std::string versionPlugin(const Input& in, std::int32_t value, const std::string& detail) {
  std::string p = pluginText(in, value);
  return isVersion(p) ? AppendVersionDetail("Version " + p, detail, "version") : p;
}

std::string installedPlugin(const Input& in, std::int32_t value, const std::string& detail, std::string_view word) {
  std::string p = pluginText(in, value);
  return isVersion(p) ? AppendVersionDetail("Installed ", detail, word) : p;
}

std::string simplePlugin(const Input& in, std::int32_t value) {
  std::string p = pluginText(in, value);
  return p == "1" ? "Installed" : p;
}

struct RealPlayerCode {
  std::string_view code;
  std::string_view name;
};
constexpr RealPlayerCode kRealPlayerCodes[] = {
    {"1", "Early RealPlayer installed"}, {"2", "RealVideo Player installed"}, {"3", "RealPlayer G2 installed"},
    {"7", "RealPlayer 7 installed"},     {"8", "RealPlayer 8 installed"},     {"9", "RealOne Player installed"},
    {"10", "RealPlayer 10 installed"},
};

std::string realPlayer(const Conditions&, const Input& in) {
  std::string p = pluginText(in, in.values.Plugin_RealPlayer);
  if (!isVersion(p)) return p;
  std::string name = p;
  for (const RealPlayerCode& code : kRealPlayerCodes)
    if (p == code.code) name = code.name;
  return AppendVersionDetail(name, in.values.Plugin_RealPlayerBuild, "build");
}

std::string acrobat(const Conditions&, const Input& in) {
  std::string p = pluginText(in, in.values.Plugin_Acrobat);
  return p == "1" ? AppendVersionDetail("Installed", in.values.Plugin_AcrobatVerEx, "version") : p;
}

std::string quickTime(const Conditions& c, const Input& in) {
  std::string p = pluginText(in, in.values.Plugin_QuickTime);
  if (isVersion(p)) return AppendVersionDetail("Installed", in.values.Plugin_QuickTimeVerEx, "version");
  if (p == "Not installed" && c.IE && c.Windows)
    return "Not determinable.  Either QT is not installed or a version prior to 4.1.1 is installed.";
  return p;
}

// ---- Java, build and operating-system keys ----

std::string javaCode(const std::string& value, std::string_view subject) {
  if (value == "-1") return text(subject) + " N/A (applet not accessible)";
  if (value == "-2") return text(subject) + " N/A (applet not scriptable)";
  if (value == "-3") return text(subject) + " N/A (requires Java plugin, not available)";
  return value;
}

std::string pluginJavaVer(const Conditions& c, const Input& in) {
  const CPropvalues& v = in.values;
  if (c.NoScript) return text(kStatusNotDetectableNoScript);
  if (!requestedA(in, ExtBitA::Plugin_JavaVer)) return text(kStatusNotTested);
  if (c.IE6PlusWin || (c.MacIE && v.Majorver >= 5) || c.Netscape || c.Mozilla || c.Firefox || c.Chrome ||
      (c.Safari && v.Version >= 1.2))
    return v.Plugin_JavaVer.empty() ? "Not installed" : v.Plugin_JavaVer;
  return text(kStatusNotDetectableBrowser);
}

std::string netMeeting(const Conditions& c, const Input& in) {
  if (c.NoScript) return text(kStatusNotDetectableNoScript);
  if (c.IE5PlusWin) return in.values.NetMeetingBuild.empty() ? "Not installed" : in.values.NetMeetingBuild;
  return text(kStatusNotDetectableBrowser);
}

std::string msxml(const Conditions& c, const Input& in) {
  if (c.NoScript) return text(kStatusNotDetectableNoScript);
  if (!c.IE4PlusWin) return text(kStatusNotDetectableBrowser);
  std::string value = std::to_string(in.values.MSXML);
  return isVersion(value) ? "Version " + value : text(kStatusNotTested);
}

// No script, then the browser condition, then the value or "not tested".
std::string buildText(const Conditions& c, bool browserHolds, const std::string& value) {
  if (c.NoScript) return text(kStatusNotDetectableNoScript);
  return browserHolds ? valueOrNotTested(value) : text(kStatusNotDetectableBrowser);
}

std::string javaDetail(const Conditions& c, const Input& in, int bit, const std::string& value) {
  if (c.NoScript) return text(kStatusNotDetectableNoScript);
  if (!requestedA(in, bit)) return text(kStatusNotTested);
  const CPropvalues& v = in.values;
  if (c.MacIE || c.OldOpera || (c.Safari && v.Version < 1.2) || (c.Mozilla && flag(v.AOL) && c.Mac))
    return text(kStatusNotDetectableBrowser);
  return javaCode(value, "Java");
}

std::string osNameOrVersion(const Conditions& c, const Input& in, int bit, const std::string& value,
                            std::string_view subject, std::string_view notScriptableSubject) {
  if (!requestedB(in, bit)) return value;
  if (c.NoScript) return text(kStatusNotDetectableNoScript);
  if (c.JavaCannotReportOS) return text(kStatusNotDetectableBrowser);
  if (value == "-2") return text(notScriptableSubject) + " N/A (applet not scriptable)";
  return javaCode(value, subject);
}

std::string osArch(const Conditions& c, const Input& in) {
  if (c.NoScript) return text(kStatusNotDetectableNoScript);
  if (!requestedB(in, ExtBitB::OSArch)) return text(kStatusNotTested);
  if (c.JavaCannotReportOS) return text(kStatusNotDetectableBrowser);
  return javaCode(in.values.OSArch, "OSArch");
}

// ---- Connection keys ----

constexpr std::string_view kTimedOut = "The test timed out.";

std::string connectionSpeed(const Conditions& c, const Input& in) {
  const CPropvalues& v = in.values;
  if (c.NoScript) return text(kStatusNotDetectableNoScript);
  if (v.ConnectionSpeed == 0)
    return "Not detectable due to an invalid reading.  This typically occurs when testing over a local network "
           "connection.  Speed detection is meant only for determining speeds around T3 and slower.";
  if (v.ConnectionSpeed == -1) return text(kTimedOut);
  if (requestedA(in, ExtBitA::ConnectionSpeed)) return FormatConnectionSpeed(v.ConnectionSpeed, v.ConnectionLatency);
  return "The ConnectionSpeed test was not requested.";
}

std::string latency(const Conditions& c, std::int32_t value) {
  if (c.NoScript) return text(kStatusNotDetectableNoScript);
  if (value == -2) return "The connectionlatency test was not requested.";
  if (value == -1) return text(kTimedOut);
  return format("%d ms", value);
}

std::string uploadSpeed(const Conditions& c, const Input& in) {
  const CPropvalues& v = in.values;
  if (c.NoScript) return text(kStatusNotDetectableNoScript);
  if (v.UploadConnectionSpeed == 0) return "Not detectable due to an invalid reading.";
  if (v.UploadConnectionSpeed == -1) return text(kTimedOut);
  if (requestedB(in, ExtBitB::UploadConnectionSpeed))
    return FormatConnectionSpeed(v.UploadConnectionSpeed, v.UploadConnectionLatency);
  return "The UploadConnectionSpeed test was not requested.";
}

std::string connectionType(const Conditions& c, const Input& in) {
  if (c.NoScript) return text(kStatusNotDetectableNoScript);
  if (!in.values.ConnectionType.empty()) return in.values.ConnectionType;
  return c.IE5PlusWin ? text(kStatusNotTested) : text(kStatusNotDetectableBrowser);
}

// ---- Screen, colour, cookie and script keys ----

struct ColorDepthName {
  std::int32_t bits;
  std::string_view name;
};
constexpr ColorDepthName kColorDepths[] = {
    {1, "Monochrome (1-bit)"},
    {4, "16 Colors (4-bit)"},
    {8, "256 Colors (8-bit)"},
    {12, "4096 Colors (12-bit)"},
    {16, "65,536 Colors (16-bit High Color)"},
    {18, "262,144 Colors (18-bit High Color)"},
    {24, "16.77 Million Colors (24-bit True Color)"},
    {32, "16.77 Million Colors (32-bit True Color)"},
};

std::string colorDepth(const Conditions& c, const Input& in) {
  const CPropvalues& v = in.values;
  if (c.NoScript) return text(kStatusNotDetectableNoScript);
  if (v.ColorDepth <= 0)
    return v.Majorver >= 4 && (c.IE || c.Netscape || c.Opera) ? text(kStatusNotTested)
                                                              : text(kStatusNotDetectableBrowser);
  for (const ColorDepthName& depth : kColorDepths)
    if (depth.bits == v.ColorDepth) return text(depth.name);
  return format("%d-bit", v.ColorDepth);
}

std::string javaEnabled(const Conditions& c, const Input& in) {
  const CPropvalues& v = in.values;
  if (c.IE && v.Majorver <= 3) return text(kStatusNotDetectableBrowser);
  if (flag(v.JavaEnabled)) return "True";
  if (c.NoScript) return text(kStatusNotDetectableNoScript);
  if (c.IE && v.Version < 3.02) return "Not detectable with IE prior to version 3.02";
  return "False";
}

std::string cookies(const Conditions& c, const Input& in) {
  const CPropvalues& v = in.values;
  if (!(c.IE && v.Majorver >= 5)) return flag(v.CookiesEnabled) ? text(kStatusEnabled) : text(kStatusDisabled);
  std::string_view session, permanent;
  if (flag(v.CookiesEnabled)) {
    session = permanent = kStatusEnabled;
  } else if (v.CookieCheckType == 1) {
    session = kStatusEnabled;
    permanent = kStatusDisabled;
  } else if (v.CookieCheckType == 2) {
    session = kStatusDisabled;
    permanent = kStatusEnabled;
  } else if (v.CookieCheckType == 3) {
    session = permanent = kStatusDisabled;
  }
  return "Session = " + text(session) + " / Permanent = " + text(permanent);
}

std::string vbScriptEnabled(const Conditions& c, const Input& in) {
  if (c.NoScript) return text(kStatusNotDetectableNoScript);
  return c.IE4PlusWin ? trueFalse(in.values.VBScriptEnabled) : text(kStatusNotDetectableBrowser);
}

std::string imagesEnabled(const Conditions& c, const Input& in) {
  const CPropvalues& v = in.values;
  if (c.NoScript) return text(kStatusNotDetectableNoScript);
  if ((c.Netscape && v.Majorver <= 4) || (c.IE && v.Majorver <= 3)) return text(kStatusNotDetectableBrowser);
  return trueFalse(v.ImagesEnabled);
}

std::string activeXEnabled(const Conditions& c, const Input& in) {
  if (c.NoScript) return text(kStatusNotDetectableNoScript);
  return trueFalse(in.values.ActiveXEnabled);
}

// ---- Language, time, SSL, text-size, font and port keys ----

std::string langUser(const Conditions& c, const Input& in) {
  if ((c.IE || c.Netscape || c.Opera) && in.values.Majorver <= 3) return text(kStatusNotDetectableBrowser);
  if (c.NoScript) return text(kStatusNotDetectableNoScript);
  return valueOrNotTested(in.values.LangUser);
}

std::string timeZoneDiff(const Conditions& c, const Input& in) {
  const double diff = in.values.TimeZoneDiff;
  if (c.NoScript) return text(kStatusNotDetectableNoScript);
  if (diff == 0) return "No difference";
  if (diff == -99) return "Not tested";
  const double hours = std::fabs(diff);
  return format("You are %g hour%s %s", hours, hours == 1 ? "" : "s", diff < 0 ? "behind" : "ahead");
}

std::string browserDateTimeMs(const Conditions& c, const Input& in) {
  const double ms = in.values.BrowserDateTimeMs;
  if (c.NoScript) return text(kStatusNotDetectableNoScript);
  if (ms == -1) return text(kStatusNotTested);
  // "%f" of a double can be 300 and more characters long.
  const int length = std::snprintf(nullptr, 0, "%f", ms);
  std::string whole(static_cast<std::size_t>(length), '\0');
  std::snprintf(whole.data(), whole.size() + 1, "%f", ms);
  if (std::size_t dot = whole.find('.'); dot != std::string::npos) whole.resize(dot);
  return whole + " ms";
}

std::string sslKeySize(const Conditions& c, const Input& in) {
  const CPropvalues& v = in.values;
  if (c.Netscape && v.Majorver <= 3) return text(kStatusNotDetectableBrowser);
  if (v.SSLKeySize == -1) return "Not available with SSL disabled/blocked";
  if (v.SSLKeySize != 0) return format("%d bits", v.SSLKeySize);
  if (!flag(v.SSLActive))
    return "This page must be accessed via HTTPS to check this property or you must perform an extended property "
           "check.";
  return {};
}

std::string portFlag(const Conditions& c, const Input& in, std::int32_t value) {
  if (c.IE && in.values.Majorver <= 3) return text(kStatusNotDetectableBrowser);
  if (c.NoScript) return text(kStatusNotDetectableNoScript);
  return trueFalse(value);
}

std::string textSize(const Conditions& c, const Input& in) {
  if (!c.IE5PlusWin) return text(kStatusNotDetectableBrowser);
  switch (in.values.TextSize) {
    case -1:
      return text(kStatusNotTested);
    case 5:
      return "Smallest";
    case 6:
      return "Smaller";
    case 7:
      return "Medium";
    case 8:
      return "Larger";
    case 9:
      return "Largest";
    default:
      return format("Unknown (%d)", in.values.TextSize);
  }
}

std::string commaSpaced(std::string list) {
  ReplaceAll(list, ",", ", ");
  return list;
}

std::string fontsInstalled(const Conditions& c, const Input& in) {
  if (!requestedA(in, ExtBitA::FontsInstalled)) return text(kStatusNotTested);
  if (c.NoScript) return text(kStatusNotDetectableNoScript);
  if (!c.IE5PlusWin) return text(kStatusNotDetectableBrowser);
  return commaSpaced(in.fontsInstalled ? in.fontsInstalled() : std::string());
}

std::string openPorts(const Conditions& c, const Input& in) {
  if (!requestedA(in, ExtBitA::OpenPorts)) return text(kStatusNotTested);
  if (c.IE && in.values.Majorver <= 3) return text(kStatusNotDetectableBrowser);
  if (c.NoScript) return text(kStatusNotDetectableNoScript);
  return commaSpaced(in.values.OpenPorts);
}

// ---- Display, Flash and bit-size keys ----

std::string displayDpi(const Conditions& c, const Input& in, int bit, std::int32_t value) {
  if (!c.IE6PlusWin) return text(kStatusNotDetectableBrowser);
  if (!requestedB(in, bit)) return text(kStatusNotTested);
  if (c.NoScript) return text(kStatusNotDetectableNoScript);
  return value >= 0 ? format("%d DPI", value) : std::string();
}

std::string flip4Mac(const Conditions& c, const Input& in) {
  if (!requestedB(in, ExtBitB::Plugin_Flip4Mac)) return text(kStatusNotTested);
  if (c.NoScript) return text(kStatusNotDetectableNoScript);
  if (!c.Mac || in.values.Plugin_Flip4Mac.empty()) return "Not installed";
  return "Installed (version " + in.values.Plugin_Flip4Mac + ")";
}

// The three tests that need a current browser other than IE 5: requested, browser, script.
const std::string* bitSizeGate(const Conditions& c, const Input& in, int bit) {
  static const std::string notTested(kStatusNotTested), notBrowser(kStatusNotDetectableBrowser),
      noScript(kStatusNotDetectableNoScript);
  if (!requestedB(in, bit)) return &notTested;
  if (!c.Modern || c.IE5Exactly) return &notBrowser;
  if (c.NoScript) return &noScript;
  return nullptr;
}

std::string osBitSize(const Conditions& c, const Input& in) {
  if (const std::string* gate = bitSizeGate(c, in, ExtBitB::OSBitSize)) return *gate;
  const std::int32_t value = in.values.OSBitSize;
  if (value > 0) return format("%d bits", value);
  if (value == -1) return "Not detectable without Flash 10 or higher";
  if (value == -3) return "Unable to load vantocap Flash file";
  return format("Unexpected return code of %d", value);
}

std::string flashBlocked(const Conditions& c, const Input& in) {
  if (const std::string* gate = bitSizeGate(c, in, ExtBitB::Plugin_FlashBlocked)) return *gate;
  const std::int32_t value = in.values.Plugin_FlashBlocked;
  if (value == 1) return format("%d (True)", value);
  if (value == 0) return format("%d (False)", value);
  if (value == -1) return "Not detectable without Flash 10 or higher";
  return format("%d", value);
}

std::string browserBitSize(const Conditions& c, const Input& in) {
  if (const std::string* gate = bitSizeGate(c, in, ExtBitB::BrowserBitSize)) return *gate;
  const std::int32_t value = in.values.BrowserBitSize;
  if (value > 0) return format("%d bits", value);
  if (value < 0) return "Not detectable without Java";
  return format("Unexpected return code of %d", value);
}

// ---- The table ----

struct TranslateRule {
  std::string_view key;
  std::string (*answer)(const Conditions&, const Input&);
};

#define QM_RULE(key, body)                                            \
  TranslateRule {                                                     \
    key, [](const Conditions& c, const Input& in) -> std::string body \
  }

// clang-format off
const std::array kRules = {
    // Plug-ins.
    QM_RULE("Plugin_Flash", { (void)c; return versionPlugin(in, in.values.Plugin_Flash, in.values.Plugin_FlashVerEx); }),
    QM_RULE("Plugin_Silverlight",
            { (void)c; return versionPlugin(in, in.values.Plugin_Silverlight, in.values.Plugin_SilverlightVerEx); }),
    QM_RULE("Plugin_Director",
            { (void)c; return installedPlugin(in, in.values.Plugin_Director, in.values.Plugin_DirectorVerEx, "version"); }),
    QM_RULE("Plugin_MediaPlayer",
            { (void)c; return installedPlugin(in, in.values.Plugin_MediaPlayer, in.values.Plugin_MediaPlayerVerEx, "build"); }),
    TranslateRule{"Plugin_RealPlayer", &realPlayer},
    TranslateRule{"Plugin_Acrobat", &acrobat},
    TranslateRule{"Plugin_QuickTime", &quickTime},
    QM_RULE("Plugin_iPIXViewer", { (void)c; return simplePlugin(in, in.values.Plugin_iPIXViewer); }),
    QM_RULE("Plugin_SVGViewer", { (void)c; return simplePlugin(in, in.values.Plugin_SVGViewer); }),
    QM_RULE("Plugin_CrystalReports", { (void)c; return simplePlugin(in, in.values.Plugin_CrystalReports); }),
    QM_RULE("Plugin_ViewPoint", { (void)c; return simplePlugin(in, in.values.Plugin_Viewpoint); }),
    QM_RULE("Plugin_authorware", { (void)c; return simplePlugin(in, in.values.Plugin_Authorware); }),
    QM_RULE("Plugin_Citrix", { (void)c; return simplePlugin(in, in.values.Plugin_Citrix); }),
    QM_RULE("Plugin_Mapguide", { (void)c; return simplePlugin(in, in.values.Plugin_Mapguide); }),
    QM_RULE("Plugin_Custom", { (void)c; return simplePlugin(in, in.values.Plugin_Custom); }),
    // Java and builds.
    TranslateRule{"Plugin_JavaVer", &pluginJavaVer},
    TranslateRule{"NetMeetingBuild", &netMeeting},
    TranslateRule{"MSXML", &msxml},
    QM_RULE("BrowserBuild", { return buildText(c, c.IE5PlusWin, in.values.BrowserBuild); }),
    QM_RULE("MSJVMBuild", { return buildText(c, c.IE5PlusWin, in.values.MSJVMBuild); }),
    QM_RULE("ServicePack", { return buildText(c, c.IE4Plus, in.values.ServicePack); }),
    QM_RULE("VBScriptBuild", { return buildText(c, c.IE4PlusWin, in.values.VBScriptBuild); }),
    QM_RULE("JavaScriptBuild", { return buildText(c, c.IE4PlusWin, in.values.JavaScriptBuild); }),
    QM_RULE("JavaVersion", { return javaDetail(c, in, ExtBitA::JavaVersion, in.values.JavaVersion); }),
    QM_RULE("JavaVendor", { return javaDetail(c, in, ExtBitA::JavaVendor, in.values.JavaVendor); }),
    // Operating system (the -2 text of OSVersion is spelt as the system shows it).
    QM_RULE("OSName", { return osNameOrVersion(c, in, ExtBitB::OSName, in.values.OSName, "OSName", "OSName"); }),
    QM_RULE("OSVersion",
            { return osNameOrVersion(c, in, ExtBitB::OSVersion, in.values.OSVersion, "OSVersion", "OSVeresion"); }),
    TranslateRule{"OSArch", &osArch},
    // Connection.
    TranslateRule{"ConnectionSpeed", &connectionSpeed},
    QM_RULE("ConnectionLatency", { return latency(c, in.values.ConnectionLatency); }),
    TranslateRule{"UploadConnectionSpeed", &uploadSpeed},
    QM_RULE("UploadConnectionLatency", { return latency(c, in.values.UploadConnectionLatency); }),
    TranslateRule{"ConnectionType", &connectionType},
    // Screen, colour, cookies and scripts.
    QM_RULE("ScreenSize", { return ScreenSizeText(in.values.Width, in.values.Height, c.NoScript); }),
    QM_RULE("BrowserSize", { return ScreenSizeText(in.values.WidthAvail, in.values.HeightAvail, c.NoScript); }),
    TranslateRule{"ColorDepth", &colorDepth},
    TranslateRule{"JavaEnabled", &javaEnabled},
    TranslateRule{"Cookies", &cookies},
    TranslateRule{"VBScriptEnabled", &vbScriptEnabled},
    TranslateRule{"ImagesEnabled", &imagesEnabled},
    TranslateRule{"ActiveXEnabled", &activeXEnabled},
    // Language, time, SSL, text size, fonts and ports.
    TranslateRule{"LangUser", &langUser},
    QM_RULE("LangSystem", { return buildText(c, c.IE4Plus, in.values.LangSystem); }),
    TranslateRule{"TimeZoneDiff", &timeZoneDiff},
    QM_RULE("BrowserDateTime", { return buildText(c, true, in.values.BrowserDateTime); }),
    TranslateRule{"BrowserDateTimeMs", &browserDateTimeMs},
    TranslateRule{"sslkeysize", &sslKeySize},
    QM_RULE("firewall", { return portFlag(c, in, in.values.Firewall); }),
    QM_RULE("sslenabled", { return portFlag(c, in, in.values.SSLEnabled); }),
    TranslateRule{"textsize", &textSize},
    TranslateRule{"fontsinstalled", &fontsInstalled},
    TranslateRule{"openports", &openPorts},
    // Display, Flash and bit sizes.
    QM_RULE("DisplayXDPIActual", { return displayDpi(c, in, ExtBitB::DisplayXDPIActual, in.values.DisplayXDPIActual); }),
    QM_RULE("DisplayYDPIActual", { return displayDpi(c, in, ExtBitB::DisplayYDPIActual, in.values.DisplayYDPIActual); }),
    QM_RULE("DisplayXDPILogical", { return displayDpi(c, in, ExtBitB::DisplayXDPILogical, in.values.DisplayXDPILogical); }),
    QM_RULE("DisplayYDPILogical", { return displayDpi(c, in, ExtBitB::DisplayYDPILogical, in.values.DisplayYDPILogical); }),
    QM_RULE("PopupsBlocked", { (void)c; (void)in; return {}; }),
    TranslateRule{"Plugin_Flip4Mac", &flip4Mac},
    TranslateRule{"OSBitSize", &osBitSize},
    TranslateRule{"Plugin_FlashBlocked", &flashBlocked},
    TranslateRule{"BrowserBitSize", &browserBitSize},
};
// clang-format on
#undef QM_RULE

const std::array<std::string_view, kRules.size()> kKeys = [] {
  std::array<std::string_view, kRules.size()> keys{};
  for (std::size_t i = 0; i < kRules.size(); ++i) keys[i] = kRules[i].key;
  return keys;
}();

}  // namespace

TranslateConditions ComputeTranslateConditions(const CPropvalues& v) {
  TranslateConditions c;
  static_cast<BrowserClasses&>(c) = ComputeBrowserClasses(v);
  c.NoScript = !flag(v.JavaScriptEnabled);
  c.JavaCannotReportOS = c.OldOpera || c.MacIE || (c.Netscape && v.Majorver == 3) || (c.IE && v.Version == 4.0) ||
                         (c.Safari && v.Version < 1.2) || (c.Mozilla && flag(v.AOL) && c.Mac);
  return c;
}

std::string TranslateProperty(std::string_view key, const TranslateConditions& conditions,
                              const TranslateInput& input) {
  if (key.empty()) return {};
  for (const TranslateRule& rule : kRules)
    if (proptext::equalsIgnoreAsciiCase(key, rule.key)) return rule.answer(conditions, input);
  return {};
}

std::span<const std::string_view> TranslateKeys() {
  return kKeys;
}

std::string PluginAvailabilityText(std::int32_t value, const CPropvalues& v) {
  if (value == 0) return "Not installed";
  if (value != -1) return std::to_string(value);
  const bool script = flag(v.JavaScript);
  const std::string_view platform = v.Platform;
  const bool onMac = platform.find("Mac") != std::string_view::npos;
  const bool onWin = platform.find("Win") != std::string_view::npos;
  if (script && v.Browser == "IE" && onMac && v.Majorver < 5)
    return "Not detectable with your version of IE on the Mac";
  if (script && v.Browser == "IE" && !onMac && !onWin) return "Not detectable with Internet Explorer on your platform";
  if (script && !flag(v.JavaScriptEnabled)) return text(kStatusNotDetectableNoScript);
  return text(kStatusNotTested);
}

std::string AppendVersionDetail(std::string_view base, std::string_view detail, std::string_view word) {
  return text(base) + " (" + text(word) + " " + text(detail.empty() ? kStatusNotTested : detail) + ")";
}

std::string ScreenSizeText(std::int32_t width, std::int32_t height, bool noScript) {
  if (noScript) return text(kStatusNotDetectableNoScript);
  if (width == 0 || height == 0) return text(kStatusNotDetectableBrowser);
  return format("%d x %d", width, height);
}

}  // namespace qm::component::translate
