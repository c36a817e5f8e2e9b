// The rules of Translate, key by key: one table of visitors and expected texts walks every rule of every
// key (and a check makes sure no key of the rule table is left without a case).
#include <functional>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "component/core/property_records.h"
#include "component/beacon/ext_properties.h"
#include "component/translate/translate.h"

namespace qm::component::translate {

using namespace core;
using namespace beacon;

namespace {

constexpr std::string_view kNoScript = kStatusNotDetectableNoScript;
constexpr std::string_view kNotBrowser = kStatusNotDetectableBrowser;
constexpr std::string_view kNotTested = kStatusNotTested;

struct Visitor {
  CPropvalues v;
  std::uint64_t a = 0;
  std::uint64_t b = 0;
  std::string fonts;
};

// A visitor of the given browser with scripts supported and enabled.
Visitor browser(std::string name, int major, double version, std::string platform) {
  Visitor x;
  x.v.Browser = std::move(name);
  x.v.Majorver = major;
  x.v.Version = version;
  x.v.Platform = std::move(platform);
  x.v.JavaScript = kTrueFlag;
  x.v.JavaScriptEnabled = kTrueFlag;
  return x;
}
Visitor ie6() {
  return browser("IE", 6, 6.0, "WinXP");
}
Visitor ie(int major, std::string platform = "WinNT") {
  return browser("IE", major, major, std::move(platform));
}
Visitor firefox() {
  return browser("Firefox", 3, 3.6, "WinXP");
}
Visitor chrome() {
  return browser("Chrome", 120, 120.0, "Linux");
}

// Modifiers.
using Change = std::function<void(Visitor&)>;
Change noScript = [](Visitor& x) { x.v.JavaScriptEnabled = kFalseFlag; };
Change reqA(int bit) {
  return [bit](Visitor& x) { x.a |= extBit(bit); };
}
Change reqB(int bit) {
  return [bit](Visitor& x) { x.b |= extBit(bit); };
}

struct Case {
  std::string name;
  std::string key;
  Visitor visitor;
  std::vector<Change> changes;
  std::string expected;
};

Visitor with(Visitor x, const std::function<void(CPropvalues&)>& set) {
  set(x.v);
  return x;
}

std::string translate(const Case& c) {
  Visitor x = c.visitor;
  for (const Change& change : c.changes) change(x);
  const TranslateConditions conditions = ComputeTranslateConditions(x.v);
  TranslateInput input{x.v, x.a, x.b, [&] { return x.fonts; }};
  return TranslateProperty(c.key, conditions, input);
}

std::vector<Case> Cases() {
  using V = CPropvalues;
  const std::string qtNone = "Not determinable.  Either QT is not installed or a version prior to 4.1.1 is installed.";
  const std::string invalid =
      "Not detectable due to an invalid reading.  This typically occurs when testing over a local network "
      "connection.  Speed detection is meant only for determining speeds around T3 and slower.";
  const std::string needHttps =
      "This page must be accessed via HTTPS to check this property or you must perform an extended property check.";
  std::vector<Case> cases = {
      // Plug-in availability (through a plug-in key that adds nothing to it).
      {"-1 old Mac IE with scripts", "Plugin_SVGViewer",
       with(ie(4, "MacPPC"), [](V& v) { v.Plugin_SVGViewer = -1; }), {}, "Not detectable with your version of IE on the Mac"},
      {"-1 IE elsewhere", "Plugin_SVGViewer", with(ie(6, "Unix"), [](V& v) { v.Plugin_SVGViewer = -1; }), {},
       "Not detectable with Internet Explorer on your platform"},
      {"-1 IE needs exact case for its two texts", "Plugin_SVGViewer",
       with(browser("ie", 4, 4.0, "MacPPC"), [](V& v) { v.Plugin_SVGViewer = -1; }), {}, std::string(kNotTested)},
      {"-1 scripts disabled", "Plugin_SVGViewer", with(ie6(), [](V& v) { v.Plugin_SVGViewer = -1; }), {noScript},
       std::string(kNoScript)},
      {"-1 browser without scripts", "Plugin_SVGViewer",
       with(ie6(), [](V& v) { v.Plugin_SVGViewer = -1; v.JavaScript = kFalseFlag; v.JavaScriptEnabled = kFalseFlag; }),
       {}, std::string(kNotTested)},
      {"SVG 2", "Plugin_SVGViewer", with(firefox(), [](V& v) { v.Plugin_SVGViewer = 2; }), {}, "2"},
      {"SVG 1", "Plugin_SVGViewer", with(firefox(), [](V& v) { v.Plugin_SVGViewer = 1; }), {}, "Installed"},
      {"SVG 0", "Plugin_SVGViewer", with(firefox(), [](V& v) { v.Plugin_SVGViewer = 0; }), {}, "Not installed"},
      // Version plug-ins.
      {"Flash version", "plugin_flash",
       with(firefox(), [](V& v) { v.Plugin_Flash = 9; v.Plugin_FlashVerEx = "9,0,115,0"; }), {},
       "Version 9 (version 9,0,115,0)"},
      {"Flash without detail", "Plugin_Flash", with(firefox(), [](V& v) { v.Plugin_Flash = 9; }), {},
       "Version 9 (version Not tested or result unavailable)"},
      {"Flash missing", "Plugin_Flash", with(firefox(), [](V& v) { v.Plugin_Flash = 0; }), {}, "Not installed"},
      {"Silverlight version", "Plugin_Silverlight",
       with(chrome(), [](V& v) { v.Plugin_Silverlight = 4; v.Plugin_SilverlightVerEx = "4.0.5"; }), {},
       "Version 4 (version 4.0.5)"},
      {"Silverlight untested", "Plugin_Silverlight", with(chrome(), [](V& v) { v.Plugin_Silverlight = -1; }), {},
       std::string(kNotTested)},
      {"Director", "Plugin_Director",
       with(ie6(), [](V& v) { v.Plugin_Director = 8; v.Plugin_DirectorVerEx = "8,5,1"; }), {},
       "Installed  (version 8,5,1)"},
      {"Director missing", "Plugin_Director", with(ie6(), [](V& v) { v.Plugin_Director = 0; }), {}, "Not installed"},
      {"Media Player", "Plugin_MediaPlayer",
       with(ie6(), [](V& v) { v.Plugin_MediaPlayer = 9; v.Plugin_MediaPlayerVerEx = "9.0.0.3250"; }), {},
       "Installed  (build 9.0.0.3250)"},
      {"Media Player missing", "Plugin_MediaPlayer", with(ie6(), [](V& v) { v.Plugin_MediaPlayer = 0; }), {},
       "Not installed"},
      {"RealPlayer 10", "Plugin_RealPlayer",
       with(ie6(), [](V& v) { v.Plugin_RealPlayer = 10; v.Plugin_RealPlayerBuild = "6.0.12"; }), {},
       "RealPlayer 10 installed (build 6.0.12)"},
      {"RealPlayer without name", "Plugin_RealPlayer",
       with(ie6(), [](V& v) { v.Plugin_RealPlayer = 6; v.Plugin_RealPlayerBuild = "6.0.12"; }), {},
       "6 (build 6.0.12)"},
      {"RealPlayer missing", "Plugin_RealPlayer", with(ie6(), [](V& v) { v.Plugin_RealPlayer = 0; }), {},
       "Not installed"},
      {"Acrobat", "Plugin_Acrobat", with(ie6(), [](V& v) { v.Plugin_Acrobat = 1; v.Plugin_AcrobatVerEx = "7.0"; }), {},
       "Installed (version 7.0)"},
      {"Acrobat other code", "Plugin_Acrobat", with(ie6(), [](V& v) { v.Plugin_Acrobat = 5; }), {}, "5"},
      {"QuickTime", "Plugin_QuickTime",
       with(firefox(), [](V& v) { v.Plugin_QuickTime = 7; v.Plugin_QuickTimeVerEx = "7.1"; }), {},
       "Installed (version 7.1)"},
      {"QuickTime missing in IE on Windows", "Plugin_QuickTime", with(ie6(), [](V& v) { v.Plugin_QuickTime = 0; }), {},
       qtNone},
      {"QuickTime missing elsewhere", "Plugin_QuickTime", with(firefox(), [](V& v) { v.Plugin_QuickTime = 0; }), {},
       "Not installed"},
      {"QuickTime untested", "Plugin_QuickTime", with(firefox(), [](V& v) { v.Plugin_QuickTime = -1; }), {},
       std::string(kNotTested)},
      // Java plug-in and builds.
      {"JavaVer no script", "Plugin_JavaVer", ie6(), {noScript, reqA(ExtBitA::Plugin_JavaVer)}, std::string(kNoScript)},
      {"JavaVer not requested", "Plugin_JavaVer", with(ie6(), [](V& v) { v.Plugin_JavaVer = "1.6"; }), {},
       std::string(kNotTested)},
      {"JavaVer IE 6", "Plugin_JavaVer", with(ie6(), [](V& v) { v.Plugin_JavaVer = "1.6"; }),
       {reqA(ExtBitA::Plugin_JavaVer)}, "1.6"},
      {"JavaVer none", "Plugin_JavaVer", ie6(), {reqA(ExtBitA::Plugin_JavaVer)}, "Not installed"},
      {"JavaVer Mac IE 5", "Plugin_JavaVer", with(ie(5, "MacPPC"), [](V& v) { v.Plugin_JavaVer = "1.4"; }),
       {reqA(ExtBitA::Plugin_JavaVer)}, "1.4"},
      {"JavaVer Chrome", "Plugin_JavaVer", with(chrome(), [](V& v) { v.Plugin_JavaVer = "1.7"; }),
       {reqA(ExtBitA::Plugin_JavaVer)}, "1.7"},
      {"JavaVer Safari 1.2", "Plugin_JavaVer", with(browser("Safari", 1, 1.2, "MacOSX"), [](V& v) { v.Plugin_JavaVer = "1.4"; }),
       {reqA(ExtBitA::Plugin_JavaVer)}, "1.4"},
      {"JavaVer Safari 1.1", "Plugin_JavaVer", browser("Safari", 1, 1.1, "MacOSX"), {reqA(ExtBitA::Plugin_JavaVer)},
       std::string(kNotBrowser)},
      {"JavaVer IE 5 on Windows", "Plugin_JavaVer", ie(5), {reqA(ExtBitA::Plugin_JavaVer)}, std::string(kNotBrowser)},
      {"JavaVer Opera", "Plugin_JavaVer", browser("Opera", 9, 9.5, "WinXP"), {reqA(ExtBitA::Plugin_JavaVer)},
       std::string(kNotBrowser)},
      {"NetMeeting no script", "NetMeetingBuild", ie6(), {noScript}, std::string(kNoScript)},
      {"NetMeeting", "NetMeetingBuild", with(ie6(), [](V& v) { v.NetMeetingBuild = "3.01"; }), {}, "3.01"},
      {"NetMeeting none", "NetMeetingBuild", ie6(), {}, "Not installed"},
      {"NetMeeting Firefox", "NetMeetingBuild", firefox(), {}, std::string(kNotBrowser)},
      {"MSXML no script", "MSXML", ie6(), {noScript}, std::string(kNoScript)},
      {"MSXML 6", "MSXML", with(ie(4), [](V& v) { v.MSXML = 6; }), {}, "Version 6"},
      {"MSXML untested", "MSXML", with(ie6(), [](V& v) { v.MSXML = -1; }), {}, std::string(kNotTested)},
      {"MSXML none", "MSXML", with(ie6(), [](V& v) { v.MSXML = 0; }), {}, std::string(kNotTested)},
      {"MSXML Firefox", "MSXML", firefox(), {}, std::string(kNotBrowser)},
      {"BrowserBuild no script", "BrowserBuild", ie6(), {noScript}, std::string(kNoScript)},
      {"BrowserBuild", "BrowserBuild", with(ie(5), [](V& v) { v.BrowserBuild = "6,0,2900"; }), {}, "6,0,2900"},
      {"BrowserBuild untested", "BrowserBuild", ie(5), {}, std::string(kNotTested)},
      {"BrowserBuild IE 4", "BrowserBuild", ie(4), {}, std::string(kNotBrowser)},
      {"MSJVMBuild no script", "MSJVMBuild", ie6(), {noScript}, std::string(kNoScript)},
      {"MSJVMBuild", "MSJVMBuild", with(ie6(), [](V& v) { v.MSJVMBuild = "5,0,3810,0"; }), {}, "5,0,3810,0"},
      {"MSJVMBuild Mac", "MSJVMBuild", ie(6, "MacPPC"), {}, std::string(kNotBrowser)},
      {"ServicePack no script", "ServicePack", ie6(), {noScript}, std::string(kNoScript)},
      {"ServicePack on the Mac", "ServicePack", with(ie(4, "MacPPC"), [](V& v) { v.ServicePack = ";SP2;"; }), {},
       ";SP2;"},
      {"ServicePack untested", "ServicePack", ie(4), {}, std::string(kNotTested)},
      {"ServicePack Firefox", "ServicePack", firefox(), {}, std::string(kNotBrowser)},
      {"VBScriptBuild no script", "VBScriptBuild", ie6(), {noScript}, std::string(kNoScript)},
      {"VBScriptBuild", "VBScriptBuild", with(ie(4), [](V& v) { v.VBScriptBuild = "5.6.8825"; }), {}, "5.6.8825"},
      {"VBScriptBuild Mac", "VBScriptBuild", ie(5, "MacPPC"), {}, std::string(kNotBrowser)},
      {"JavaScriptBuild no script", "JavaScriptBuild", ie6(), {noScript}, std::string(kNoScript)},
      {"JavaScriptBuild untested", "JavaScriptBuild", ie6(), {}, std::string(kNotTested)},
      {"JavaScriptBuild Chrome", "JavaScriptBuild", chrome(), {}, std::string(kNotBrowser)},
      // Java details.
      {"JavaVersion no script", "JavaVersion", firefox(), {noScript, reqA(ExtBitA::JavaVersion)}, std::string(kNoScript)},
      {"JavaVersion not requested", "JavaVersion", with(firefox(), [](V& v) { v.JavaVersion = "1.6"; }), {},
       std::string(kNotTested)},
      {"JavaVersion Mac IE", "JavaVersion", ie(5, "MacPPC"), {reqA(ExtBitA::JavaVersion)}, std::string(kNotBrowser)},
      {"JavaVersion old Opera", "JavaVersion", browser("Opera", 6, 6.0, "WinXP"), {reqA(ExtBitA::JavaVersion)},
       std::string(kNotBrowser)},
      {"JavaVersion old Safari", "JavaVersion", browser("Safari", 1, 1.1, "MacOSX"), {reqA(ExtBitA::JavaVersion)},
       std::string(kNotBrowser)},
      {"JavaVersion AOL Mozilla on the Mac", "JavaVersion",
       with(browser("Mozilla", 1, 1.7, "MacOSX"), [](V& v) { v.AOL = kTrueFlag; }), {reqA(ExtBitA::JavaVersion)},
       std::string(kNotBrowser)},
      {"JavaVersion value", "JavaVersion", with(firefox(), [](V& v) { v.JavaVersion = "1.6.0_20"; }),
       {reqA(ExtBitA::JavaVersion)}, "1.6.0_20"},
      {"JavaVersion -1", "JavaVersion", with(firefox(), [](V& v) { v.JavaVersion = "-1"; }),
       {reqA(ExtBitA::JavaVersion)}, "Java N/A (applet not accessible)"},
      {"JavaVendor -2", "JavaVendor", with(firefox(), [](V& v) { v.JavaVendor = "-2"; }), {reqA(ExtBitA::JavaVendor)},
       "Java N/A (applet not scriptable)"},
      {"JavaVendor -3", "JavaVendor", with(firefox(), [](V& v) { v.JavaVendor = "-3"; }), {reqA(ExtBitA::JavaVendor)},
       "Java N/A (requires Java plugin, not available)"},
      {"JavaVendor not requested", "JavaVendor", firefox(), {reqA(ExtBitA::JavaVersion)}, std::string(kNotTested)},
      // Operating system from Java.
      {"OSName not requested keeps its text", "OSName", with(firefox(), [](V& v) { v.OSName = "-1"; }), {noScript}, "-1"},
      {"OSName no script", "OSName", firefox(), {noScript, reqB(ExtBitB::OSName)}, std::string(kNoScript)},
      {"OSName Netscape 3", "OSName", browser("Netscape", 3, 3.0, "Win95"), {reqB(ExtBitB::OSName)},
       std::string(kNotBrowser)},
      {"OSName IE 4.0", "OSName", browser("IE", 4, 4.0, "WinNT"), {reqB(ExtBitB::OSName)}, std::string(kNotBrowser)},
      {"OSName Mac IE", "OSName", ie(5, "MacPPC"), {reqB(ExtBitB::OSName)}, std::string(kNotBrowser)},
      {"OSName -1", "OSName", with(firefox(), [](V& v) { v.OSName = "-1"; }), {reqB(ExtBitB::OSName)},
       "OSName N/A (applet not accessible)"},
      {"OSName -2", "OSName", with(firefox(), [](V& v) { v.OSName = "-2"; }), {reqB(ExtBitB::OSName)},
       "OSName N/A (applet not scriptable)"},
      {"OSName -3", "OSName", with(firefox(), [](V& v) { v.OSName = "-3"; }), {reqB(ExtBitB::OSName)},
       "OSName N/A (requires Java plugin, not available)"},
      {"OSName value", "OSName", with(firefox(), [](V& v) { v.OSName = "Windows XP"; }), {reqB(ExtBitB::OSName)},
       "Windows XP"},
      {"OSVersion not requested", "OSVersion", with(firefox(), [](V& v) { v.OSVersion = "5.1"; }), {}, "5.1"},
      {"OSVersion Safari 1.1", "OSVersion", browser("Safari", 1, 1.1, "MacOSX"), {reqB(ExtBitB::OSVersion)},
       std::string(kNotBrowser)},
      {"OSVersion -1", "OSVersion", with(firefox(), [](V& v) { v.OSVersion = "-1"; }), {reqB(ExtBitB::OSVersion)},
       "OSVersion N/A (applet not accessible)"},
      {"OSVersion -2 as the system spells it", "OSVersion", with(firefox(), [](V& v) { v.OSVersion = "-2"; }),
       {reqB(ExtBitB::OSVersion)}, "OSVeresion N/A (applet not scriptable)"},
      {"OSVersion -3", "OSVersion", with(firefox(), [](V& v) { v.OSVersion = "-3"; }), {reqB(ExtBitB::OSVersion)},
       "OSVersion N/A (requires Java plugin, not available)"},
      {"OSVersion no script", "OSVersion", firefox(), {noScript, reqB(ExtBitB::OSVersion)}, std::string(kNoScript)},
      {"OSArch no script comes first", "OSArch", firefox(), {noScript}, std::string(kNoScript)},
      {"OSArch not requested", "OSArch", with(firefox(), [](V& v) { v.OSArch = "-1"; }), {}, std::string(kNotTested)},
      {"OSArch old Opera", "OSArch", browser("Opera", 5, 5.0, "WinXP"), {reqB(ExtBitB::OSArch)},
       std::string(kNotBrowser)},
      {"OSArch -1", "OSArch", with(firefox(), [](V& v) { v.OSArch = "-1"; }), {reqB(ExtBitB::OSArch)},
       "OSArch N/A (applet not accessible)"},
      {"OSArch -2", "OSArch", with(firefox(), [](V& v) { v.OSArch = "-2"; }), {reqB(ExtBitB::OSArch)},
       "OSArch N/A (applet not scriptable)"},
      {"OSArch -3", "OSArch", with(firefox(), [](V& v) { v.OSArch = "-3"; }), {reqB(ExtBitB::OSArch)},
       "OSArch N/A (requires Java plugin, not available)"},
      {"OSArch value", "OSArch", with(firefox(), [](V& v) { v.OSArch = "amd64"; }), {reqB(ExtBitB::OSArch)}, "amd64"},
      // Connection.
      {"ConnectionSpeed no script", "ConnectionSpeed", firefox(), {noScript}, std::string(kNoScript)},
      {"ConnectionSpeed invalid reading", "ConnectionSpeed", with(firefox(), [](V& v) { v.ConnectionSpeed = 0; }), {},
       invalid},
      {"ConnectionSpeed timed out", "ConnectionSpeed", with(firefox(), [](V& v) { v.ConnectionSpeed = -1; }),
       {reqA(ExtBitA::ConnectionSpeed)}, "The test timed out."},
      {"ConnectionSpeed measured", "ConnectionSpeed",
       with(firefox(), [](V& v) { v.ConnectionSpeed = 1500000; v.ConnectionLatency = 80; }),
       {reqA(ExtBitA::ConnectionSpeed)}, "1.50 Mbps, latency 80 ms"},
      {"ConnectionSpeed not requested", "ConnectionSpeed", with(firefox(), [](V& v) { v.ConnectionSpeed = 1500000; }),
       {}, "The ConnectionSpeed test was not requested."},
      {"ConnectionLatency no script", "ConnectionLatency", firefox(), {noScript}, std::string(kNoScript)},
      {"ConnectionLatency not requested", "ConnectionLatency", with(firefox(), [](V& v) { v.ConnectionLatency = -2; }),
       {}, "The connectionlatency test was not requested."},
      {"ConnectionLatency timed out", "ConnectionLatency", with(firefox(), [](V& v) { v.ConnectionLatency = -1; }), {},
       "The test timed out."},
      {"ConnectionLatency", "ConnectionLatency", with(firefox(), [](V& v) { v.ConnectionLatency = 80; }), {}, "80 ms"},
      {"Upload no script", "UploadConnectionSpeed", firefox(), {noScript}, std::string(kNoScript)},
      {"Upload invalid reading", "UploadConnectionSpeed", with(firefox(), [](V& v) { v.UploadConnectionSpeed = 0; }),
       {}, "Not detectable due to an invalid reading."},
      {"Upload timed out", "UploadConnectionSpeed", with(firefox(), [](V& v) { v.UploadConnectionSpeed = -1; }), {},
       "The test timed out."},
      {"Upload measured", "UploadConnectionSpeed",
       with(firefox(), [](V& v) { v.UploadConnectionSpeed = 999; v.UploadConnectionLatency = 0; }),
       {reqB(ExtBitB::UploadConnectionSpeed)}, "999 bps)"},
      {"Upload not requested", "UploadConnectionSpeed",
       with(firefox(), [](V& v) { v.UploadConnectionSpeed = -2; }), {}, "The UploadConnectionSpeed test was not requested."},
      {"Upload latency no script", "UploadConnectionLatency", firefox(), {noScript}, std::string(kNoScript)},
      {"Upload latency not requested", "UploadConnectionLatency",
       with(firefox(), [](V& v) { v.UploadConnectionLatency = -2; }), {}, "The connectionlatency test was not requested."},
      {"Upload latency timed out", "UploadConnectionLatency",
       with(firefox(), [](V& v) { v.UploadConnectionLatency = -1; }), {}, "The test timed out."},
      {"Upload latency", "UploadConnectionLatency", with(firefox(), [](V& v) { v.UploadConnectionLatency = 35; }), {},
       "35 ms"},
      {"ConnectionType no script", "ConnectionType", ie6(), {noScript}, std::string(kNoScript)},
      {"ConnectionType", "ConnectionType", with(firefox(), [](V& v) { v.ConnectionType = "lan"; }), {}, "lan"},
      {"ConnectionType untested", "ConnectionType", ie(5), {}, std::string(kNotTested)},
      {"ConnectionType Firefox", "ConnectionType", firefox(), {}, std::string(kNotBrowser)},
      // Screen, colour, cookies, scripts.
      {"ScreenSize no script", "ScreenSize", with(firefox(), [](V& v) { v.Width = 800; v.Height = 600; }), {noScript},
       std::string(kNoScript)},
      {"ScreenSize without height", "ScreenSize", with(firefox(), [](V& v) { v.Width = 800; v.Height = 0; }), {},
       std::string(kNotBrowser)},
      {"ScreenSize", "ScreenSize", with(firefox(), [](V& v) { v.Width = 1024; v.Height = 768; }), {}, "1024 x 768"},
      {"BrowserSize", "BrowserSize", with(firefox(), [](V& v) { v.WidthAvail = 1000; v.HeightAvail = 700; }), {},
       "1000 x 700"},
      {"BrowserSize without width", "BrowserSize", with(firefox(), [](V& v) { v.HeightAvail = 700; }), {},
       std::string(kNotBrowser)},
      {"ColorDepth no script", "ColorDepth", with(firefox(), [](V& v) { v.ColorDepth = 24; }), {noScript},
       std::string(kNoScript)},
      {"ColorDepth untested IE 4", "ColorDepth", ie(4), {}, std::string(kNotTested)},
      {"ColorDepth untested Netscape 3", "ColorDepth", browser("Netscape", 3, 3.0, "Win95"), {},
       std::string(kNotBrowser)},
      {"ColorDepth untested Firefox", "ColorDepth", firefox(), {}, std::string(kNotBrowser)},
      {"ColorDepth 24", "ColorDepth", with(firefox(), [](V& v) { v.ColorDepth = 24; }), {},
       "16.77 Million Colors (24-bit True Color)"},
      {"ColorDepth 15", "ColorDepth", with(firefox(), [](V& v) { v.ColorDepth = 15; }), {}, "15-bit"},
      {"JavaEnabled IE 3", "JavaEnabled", with(ie(3), [](V& v) { v.JavaEnabled = kTrueFlag; }), {},
       std::string(kNotBrowser)},
      {"JavaEnabled true even without script", "JavaEnabled", with(firefox(), [](V& v) { v.JavaEnabled = kTrueFlag; }),
       {noScript}, "True"},
      {"JavaEnabled no script", "JavaEnabled", firefox(), {noScript}, std::string(kNoScript)},
      {"JavaEnabled old IE version", "JavaEnabled", browser("ie", 4, 3.01, "WinNT"), {},
       "Not detectable with IE prior to version 3.02"},
      {"JavaEnabled false", "JavaEnabled", firefox(), {}, "False"},
      {"Cookies IE 6 enabled", "Cookies", with(ie6(), [](V& v) { v.CookiesEnabled = kTrueFlag; }), {},
       "Session = Enabled / Permanent = Enabled"},
      {"Cookies IE 6 session only", "Cookies", with(ie6(), [](V& v) { v.CookieCheckType = 1; }), {},
       "Session = Enabled / Permanent = Disabled"},
      {"Cookies IE 6 permanent only", "Cookies", with(ie6(), [](V& v) { v.CookieCheckType = 2; }), {},
       "Session = Disabled / Permanent = Enabled"},
      {"Cookies IE 6 none", "Cookies", with(ie6(), [](V& v) { v.CookieCheckType = 3; }), {},
       "Session = Disabled / Permanent = Disabled"},
      {"Cookies IE 6 unknown check", "Cookies", with(ie6(), [](V& v) { v.CookieCheckType = 0; }), {},
       "Session =  / Permanent = "},
      {"Cookies Firefox enabled", "Cookies", with(firefox(), [](V& v) { v.CookiesEnabled = kTrueFlag; }), {}, "Enabled"},
      {"Cookies IE 4 disabled", "Cookies", ie(4), {}, "Disabled"},
      {"VBScriptEnabled no script", "VBScriptEnabled", ie6(), {noScript}, std::string(kNoScript)},
      {"VBScriptEnabled", "VBScriptEnabled", with(ie(4), [](V& v) { v.VBScriptEnabled = kTrueFlag; }), {}, "True"},
      {"VBScriptEnabled off", "VBScriptEnabled", ie6(), {}, "False"},
      {"VBScriptEnabled Firefox", "VBScriptEnabled", firefox(), {}, std::string(kNotBrowser)},
      {"ImagesEnabled no script", "ImagesEnabled", firefox(), {noScript}, std::string(kNoScript)},
      {"ImagesEnabled Netscape 4", "ImagesEnabled", browser("Netscape", 4, 4.7, "Win95"), {}, std::string(kNotBrowser)},
      {"ImagesEnabled IE 3", "ImagesEnabled", ie(3), {}, std::string(kNotBrowser)},
      {"ImagesEnabled", "ImagesEnabled", with(firefox(), [](V& v) { v.ImagesEnabled = kTrueFlag; }), {}, "True"},
      {"ActiveXEnabled no script", "ActiveXEnabled", ie6(), {noScript}, std::string(kNoScript)},
      {"ActiveXEnabled", "ActiveXEnabled", ie6(), {}, "False"},
      // Language, time, SSL, text size, fonts, ports.
      {"LangUser IE 3", "LangUser", ie(3), {noScript}, std::string(kNotBrowser)},
      {"LangUser no script", "LangUser", firefox(), {noScript}, std::string(kNoScript)},
      {"LangUser", "LangUser", with(firefox(), [](V& v) { v.LangUser = "en-us"; }), {}, "en-us"},
      {"LangUser untested", "LangUser", firefox(), {}, std::string(kNotTested)},
      {"LangSystem no script", "LangSystem", ie6(), {noScript}, std::string(kNoScript)},
      {"LangSystem", "LangSystem", with(ie(4, "MacPPC"), [](V& v) { v.LangSystem = "de"; }), {}, "de"},
      {"LangSystem Firefox", "LangSystem", firefox(), {}, std::string(kNotBrowser)},
      {"TimeZoneDiff no script", "TimeZoneDiff", firefox(), {noScript}, std::string(kNoScript)},
      {"TimeZoneDiff none", "TimeZoneDiff", with(firefox(), [](V& v) { v.TimeZoneDiff = 0; }), {}, "No difference"},
      {"TimeZoneDiff untested", "TimeZoneDiff", with(firefox(), [](V& v) { v.TimeZoneDiff = -99; }), {}, "Not tested"},
      {"TimeZoneDiff one behind", "TimeZoneDiff", with(firefox(), [](V& v) { v.TimeZoneDiff = -1; }), {},
       "You are 1 hour behind"},
      {"TimeZoneDiff half ahead", "TimeZoneDiff", with(firefox(), [](V& v) { v.TimeZoneDiff = 5.5; }), {},
       "You are 5.5 hours ahead"},
      {"TimeZoneDiff one ahead", "TimeZoneDiff", with(firefox(), [](V& v) { v.TimeZoneDiff = 1; }), {},
       "You are 1 hour ahead"},
      {"BrowserDateTime no script", "BrowserDateTime", firefox(), {noScript}, std::string(kNoScript)},
      {"BrowserDateTime", "BrowserDateTime",
       with(firefox(), [](V& v) { v.BrowserDateTime = "8/13/2007 12:02:19 PM"; }), {}, "8/13/2007 12:02:19 PM"},
      {"BrowserDateTime untested", "BrowserDateTime", firefox(), {}, std::string(kNotTested)},
      {"BrowserDateTimeMs no script", "BrowserDateTimeMs", firefox(), {noScript}, std::string(kNoScript)},
      {"BrowserDateTimeMs untested", "BrowserDateTimeMs", with(firefox(), [](V& v) { v.BrowserDateTimeMs = -1; }), {},
       std::string(kNotTested)},
      {"BrowserDateTimeMs", "BrowserDateTimeMs",
       with(firefox(), [](V& v) { v.BrowserDateTimeMs = 1187023339000.25; }), {}, "1187023339000 ms"},
      {"BrowserDateTimeMs beyond 64 bits", "BrowserDateTimeMs", with(firefox(), [](V& v) { v.BrowserDateTimeMs = 1e22; }),
       {}, "1" + std::string(22, '0') + " ms"},
      {"sslkeysize Netscape 3", "sslkeysize", browser("Netscape", 3, 3.0, "Win95"), {}, std::string(kNotBrowser)},
      {"sslkeysize blocked", "SSLKEYSIZE", with(firefox(), [](V& v) { v.SSLKeySize = -1; }), {},
       "Not available with SSL disabled/blocked"},
      {"sslkeysize", "sslkeysize", with(firefox(), [](V& v) { v.SSLKeySize = 128; }), {}, "128 bits"},
      {"sslkeysize plain http", "sslkeysize", firefox(), {}, needHttps},
      {"sslkeysize https unknown", "sslkeysize", with(firefox(), [](V& v) { v.SSLActive = kTrueFlag; }), {}, ""},
      {"firewall IE 3", "firewall", ie(3), {noScript}, std::string(kNotBrowser)},
      {"firewall no script", "firewall", firefox(), {noScript}, std::string(kNoScript)},
      {"firewall", "firewall", with(firefox(), [](V& v) { v.Firewall = kTrueFlag; }), {}, "True"},
      {"sslenabled IE 3", "sslenabled", ie(3), {}, std::string(kNotBrowser)},
      {"sslenabled no script", "sslenabled", firefox(), {noScript}, std::string(kNoScript)},
      {"sslenabled", "sslenabled", firefox(), {}, "False"},
      {"textsize even without script", "textsize", with(ie6(), [](V& v) { v.TextSize = 7; }), {noScript}, "Medium"},
      {"textsize untested", "textsize", with(ie6(), [](V& v) { v.TextSize = -1; }), {}, std::string(kNotTested)},
      {"textsize smallest", "textsize", with(ie6(), [](V& v) { v.TextSize = 5; }), {}, "Smallest"},
      {"textsize smaller", "textsize", with(ie6(), [](V& v) { v.TextSize = 6; }), {}, "Smaller"},
      {"textsize larger", "textsize", with(ie6(), [](V& v) { v.TextSize = 8; }), {}, "Larger"},
      {"textsize largest", "textsize", with(ie6(), [](V& v) { v.TextSize = 9; }), {}, "Largest"},
      {"textsize unknown", "textsize", with(ie6(), [](V& v) { v.TextSize = 3; }), {}, "Unknown (3)"},
      {"textsize Firefox", "textsize", firefox(), {}, std::string(kNotBrowser)},
      {"fontsinstalled not requested", "fontsinstalled", ie6(), {noScript}, std::string(kNotTested)},
      {"fontsinstalled no script", "fontsinstalled", ie6(), {noScript, reqA(ExtBitA::FontsInstalled)},
       std::string(kNoScript)},
      {"fontsinstalled", "fontsinstalled", [] { Visitor x = ie6(); x.fonts = "Arial,Verdana"; return x; }(),
       {reqA(ExtBitA::FontsInstalled)}, "Arial, Verdana"},
      {"fontsinstalled Firefox", "fontsinstalled", firefox(), {reqA(ExtBitA::FontsInstalled)},
       std::string(kNotBrowser)},
      {"openports not requested", "openports", ie(3), {}, std::string(kNotTested)},
      {"openports IE 3", "openports", ie(3), {reqA(ExtBitA::OpenPorts)}, std::string(kNotBrowser)},
      {"openports no script", "openports", firefox(), {noScript, reqA(ExtBitA::OpenPorts)}, std::string(kNoScript)},
      {"openports", "openports", with(firefox(), [](V& v) { v.OpenPorts = "80,443"; }), {reqA(ExtBitA::OpenPorts)},
       "80, 443"},
      {"openports none open", "openports", firefox(), {reqA(ExtBitA::OpenPorts)}, ""},
      // Display, Flip4Mac and bit sizes.
      {"DPI Firefox", "DisplayXDPIActual", firefox(), {reqB(ExtBitB::DisplayXDPIActual)}, std::string(kNotBrowser)},
      {"DPI not requested", "DisplayXDPIActual", ie6(), {noScript}, std::string(kNotTested)},
      {"DPI no script", "DisplayXDPIActual", ie6(), {noScript, reqB(ExtBitB::DisplayXDPIActual)}, std::string(kNoScript)},
      {"DPI X actual", "DisplayXDPIActual", with(ie6(), [](V& v) { v.DisplayXDPIActual = 96; }),
       {reqB(ExtBitB::DisplayXDPIActual)}, "96 DPI"},
      {"DPI negative", "DisplayXDPIActual", with(ie6(), [](V& v) { v.DisplayXDPIActual = -1; }),
       {reqB(ExtBitB::DisplayXDPIActual)}, ""},
      {"DPI Y actual", "DisplayYDPIActual", with(ie6(), [](V& v) { v.DisplayYDPIActual = 0; }),
       {reqB(ExtBitB::DisplayYDPIActual)}, "0 DPI"},
      {"DPI Y actual asks its own bit", "DisplayYDPIActual", ie6(), {reqB(ExtBitB::DisplayXDPIActual)},
       std::string(kNotTested)},
      {"DPI X logical", "DisplayXDPILogical", with(ie6(), [](V& v) { v.DisplayXDPILogical = 120; }),
       {reqB(ExtBitB::DisplayXDPILogical)}, "120 DPI"},
      {"DPI Y logical", "DisplayYDPILogical", with(ie6(), [](V& v) { v.DisplayYDPILogical = 120; }),
       {reqB(ExtBitB::DisplayYDPILogical)}, "120 DPI"},
      {"PopupsBlocked", "PopupsBlocked", with(ie6(), [](V& v) { v.PopupsBlocked = kTrueFlag; }), {}, ""},
      {"Flip4Mac not requested", "Plugin_Flip4Mac", browser("Safari", 3, 3.0, "MacOSX"), {noScript},
       std::string(kNotTested)},
      {"Flip4Mac no script", "Plugin_Flip4Mac", browser("Safari", 3, 3.0, "MacOSX"),
       {noScript, reqB(ExtBitB::Plugin_Flip4Mac)}, std::string(kNoScript)},
      {"Flip4Mac on Windows", "Plugin_Flip4Mac", with(firefox(), [](V& v) { v.Plugin_Flip4Mac = "1.0"; }),
       {reqB(ExtBitB::Plugin_Flip4Mac)}, "Not installed"},
      {"Flip4Mac on the Mac", "Plugin_Flip4Mac",
       with(browser("Safari", 3, 3.0, "MacOSX"), [](V& v) { v.Plugin_Flip4Mac = "1.0"; }),
       {reqB(ExtBitB::Plugin_Flip4Mac)}, "Installed (version 1.0)"},
      {"Flip4Mac missing on the Mac", "Plugin_Flip4Mac", browser("Safari", 3, 3.0, "MacOSX"),
       {reqB(ExtBitB::Plugin_Flip4Mac)}, "Not installed"},
      {"OSBitSize not requested", "OSBitSize", chrome(), {}, std::string(kNotTested)},
      {"OSBitSize IE 5", "OSBitSize", ie(5), {reqB(ExtBitB::OSBitSize)}, std::string(kNotBrowser)},
      {"OSBitSize Opera 6", "OSBitSize", browser("Opera", 6, 6.0, "WinXP"), {reqB(ExtBitB::OSBitSize)},
       std::string(kNotBrowser)},
      {"OSBitSize no script", "OSBitSize", chrome(), {noScript, reqB(ExtBitB::OSBitSize)}, std::string(kNoScript)},
      {"OSBitSize 64", "OSBitSize", with(chrome(), [](V& v) { v.OSBitSize = 64; }), {reqB(ExtBitB::OSBitSize)},
       "64 bits"},
      {"OSBitSize no Flash", "OSBitSize", with(chrome(), [](V& v) { v.OSBitSize = -1; }), {reqB(ExtBitB::OSBitSize)},
       "Not detectable without Flash 10 or higher"},
      {"OSBitSize movie failed", "OSBitSize", with(ie6(), [](V& v) { v.OSBitSize = -3; }), {reqB(ExtBitB::OSBitSize)},
       "Unable to load vantocap Flash file"},
      {"OSBitSize other", "OSBitSize", with(chrome(), [](V& v) { v.OSBitSize = -4; }), {reqB(ExtBitB::OSBitSize)},
       "Unexpected return code of -4"},
      {"FlashBlocked not requested", "Plugin_FlashBlocked", chrome(), {}, std::string(kNotTested)},
      {"FlashBlocked Netscape 6", "Plugin_FlashBlocked", browser("Netscape", 6, 6.2, "WinXP"),
       {reqB(ExtBitB::Plugin_FlashBlocked)}, std::string(kNotBrowser)},
      {"FlashBlocked no script", "Plugin_FlashBlocked", chrome(), {noScript, reqB(ExtBitB::Plugin_FlashBlocked)},
       std::string(kNoScript)},
      {"FlashBlocked true", "Plugin_FlashBlocked", with(chrome(), [](V& v) { v.Plugin_FlashBlocked = 1; }),
       {reqB(ExtBitB::Plugin_FlashBlocked)}, "1 (True)"},
      {"FlashBlocked false", "Plugin_FlashBlocked", with(chrome(), [](V& v) { v.Plugin_FlashBlocked = 0; }),
       {reqB(ExtBitB::Plugin_FlashBlocked)}, "0 (False)"},
      {"FlashBlocked no Flash", "Plugin_FlashBlocked", with(chrome(), [](V& v) { v.Plugin_FlashBlocked = -1; }),
       {reqB(ExtBitB::Plugin_FlashBlocked)}, "Not detectable without Flash 10 or higher"},
      {"FlashBlocked other", "Plugin_FlashBlocked", with(chrome(), [](V& v) { v.Plugin_FlashBlocked = -2; }),
       {reqB(ExtBitB::Plugin_FlashBlocked)}, "-2"},
      {"BrowserBitSize not requested", "BrowserBitSize", chrome(), {}, std::string(kNotTested)},
      {"BrowserBitSize Safari 0", "BrowserBitSize", browser("Safari", 0, 0.9, "MacOSX"),
       {reqB(ExtBitB::BrowserBitSize)}, std::string(kNotBrowser)},
      {"BrowserBitSize no script", "BrowserBitSize", chrome(), {noScript, reqB(ExtBitB::BrowserBitSize)},
       std::string(kNoScript)},
      {"BrowserBitSize 32", "BrowserBitSize", with(browser("Firefox", 4, 4.0, "Linux"), [](V& v) { v.BrowserBitSize = 32; }),
       {reqB(ExtBitB::BrowserBitSize)}, "32 bits"},
      {"BrowserBitSize no Java", "BrowserBitSize", with(chrome(), [](V& v) { v.BrowserBitSize = -1; }),
       {reqB(ExtBitB::BrowserBitSize)}, "Not detectable without Java"},
      {"BrowserBitSize zero", "BrowserBitSize", with(chrome(), [](V& v) { v.BrowserBitSize = 0; }),
       {reqB(ExtBitB::BrowserBitSize)}, "Unexpected return code of 0"},
      // Names outside the table.
      {"a property without a rule", "Browser", ie6(), {}, ""},
      {"an unknown name", "NoSuchProperty", ie6(), {}, ""},
      {"the empty name", "", ie6(), {}, ""},
  };

  // Every named RealPlayer code, every colour depth name, and the simple plug-ins.
  const std::pair<int, const char*> realPlayers[] = {
      {1, "Early RealPlayer installed"}, {2, "RealVideo Player installed"}, {3, "RealPlayer G2 installed"},
      {7, "RealPlayer 7 installed"},     {8, "RealPlayer 8 installed"},     {9, "RealOne Player installed"}};
  for (const auto& player : realPlayers) {
    const int code = player.first;
    const char* text = player.second;
    cases.push_back({"RealPlayer code " + std::to_string(code),
                     "Plugin_RealPlayer",
                     with(ie6(),
                          [code](V& v) {
                            v.Plugin_RealPlayer = code;
                            v.Plugin_RealPlayerBuild = "6.0";
                          }),
                     {},
                     std::string(text) + " (build 6.0)"});
  }
  const std::pair<int, const char*> depths[] = {{1, "Monochrome (1-bit)"},
                                                {4, "16 Colors (4-bit)"},
                                                {8, "256 Colors (8-bit)"},
                                                {12, "4096 Colors (12-bit)"},
                                                {16, "65,536 Colors (16-bit High Color)"},
                                                {18, "262,144 Colors (18-bit High Color)"},
                                                {32, "16.77 Million Colors (32-bit True Color)"}};
  for (const auto& depth : depths) {
    const int bits = depth.first;
    cases.push_back({"ColorDepth " + std::to_string(bits),
                     "ColorDepth",
                     with(ie6(), [bits](V& v) { v.ColorDepth = bits; }),
                     {},
                     depth.second});
  }
  const std::pair<const char*, std::int32_t V::*> simple[] = {{"Plugin_iPIXViewer", &V::Plugin_iPIXViewer},
                                                              {"Plugin_SVGViewer", &V::Plugin_SVGViewer},
                                                              {"Plugin_CrystalReports", &V::Plugin_CrystalReports},
                                                              {"Plugin_ViewPoint", &V::Plugin_Viewpoint},
                                                              {"Plugin_authorware", &V::Plugin_Authorware},
                                                              {"Plugin_Citrix", &V::Plugin_Citrix},
                                                              {"Plugin_Mapguide", &V::Plugin_Mapguide},
                                                              {"Plugin_Custom", &V::Plugin_Custom}};
  for (const auto& plugin : simple) {
    const auto field = plugin.second;
    for (const auto& answer : {std::pair<int, const char*>{1, "Installed"}, {3, "3"}, {0, "Not installed"}}) {
      const int value = answer.first;
      cases.push_back({std::string(plugin.first) + " " + std::to_string(value),
                       plugin.first,
                       with(firefox(), [field, value](V& v) { v.*field = value; }),
                       {},
                       answer.second});
    }
  }
  return cases;
}

TEST(TranslateRules, EveryRuleOfEveryKey) {
  for (const Case& c : Cases()) EXPECT_EQ(translate(c), c.expected) << c.name << " (key \"" << c.key << "\")";
}

TEST(TranslateRules, EveryKeyOfTheTableHasCases) {
  std::set<std::string> covered;
  for (const Case& c : Cases()) covered.insert(proptext::lowerAsciiCopy(c.key));
  std::set<std::string> keys;
  for (std::string_view key : TranslateKeys()) {
    EXPECT_TRUE(keys.insert(proptext::lowerAsciiCopy(key)).second) << "key listed twice: " << key;
    EXPECT_TRUE(covered.count(proptext::lowerAsciiCopy(key))) << "no case for key " << key;
  }
  EXPECT_EQ(keys.size(), 61U);
}

TEST(TranslateRules, KeysCompareWithoutCase) {
  Visitor x = firefox();
  x.v.Plugin_Flash = 10;
  x.v.Plugin_FlashVerEx = "10,1";
  const TranslateConditions conditions = ComputeTranslateConditions(x.v);
  const TranslateInput input{x.v, 0, 0, {}};
  for (std::string_view key : {"Plugin_Flash", "PLUGIN_FLASH", "plugin_flash", "pLuGiN_fLaSh"})
    EXPECT_EQ(TranslateProperty(key, conditions, input), "Version 10 (version 10,1)") << key;
}

TEST(TranslateRules, FontsAreAskedOnlyForTheirKey) {
  Visitor x = ie6();
  int asked = 0;
  const TranslateConditions conditions = ComputeTranslateConditions(x.v);
  const TranslateInput input{x.v, extBit(ExtBitA::FontsInstalled), 0, [&] {
                               ++asked;
                               return std::string("Arial");
                             }};
  for (std::string_view key : TranslateKeys())
    if (!proptext::equalsIgnoreAsciiCase(key, "fontsinstalled")) (void)TranslateProperty(key, conditions, input);
  EXPECT_EQ(asked, 0);
  EXPECT_EQ(TranslateProperty("FontsInstalled", conditions, input), "Arial");
  EXPECT_EQ(asked, 1);
}

TEST(TranslateRules, HugeMillisecondsAreWrittenWhole) {
  Visitor x = firefox();
  x.v.BrowserDateTimeMs = 1e300;
  const std::string text =
      TranslateProperty("BrowserDateTimeMs", ComputeTranslateConditions(x.v), TranslateInput{x.v, 0, 0, {}});
  EXPECT_EQ(text.size(), 301U + 3U) << text;
  EXPECT_EQ(text.find('.'), std::string::npos);
  EXPECT_TRUE(text.ends_with(" ms"));
}

TEST(TranslateRules, SharedPieces) {
  EXPECT_EQ(AppendVersionDetail("Installed ", "8,5,1", "version"), "Installed  (version 8,5,1)");
  EXPECT_EQ(AppendVersionDetail("Version 9", "", "version"), "Version 9 (version Not tested or result unavailable)");
  EXPECT_EQ(ScreenSizeText(0, 0, true), kStatusNotDetectableNoScript);
  EXPECT_EQ(ScreenSizeText(0, 600, false), kStatusNotDetectableBrowser);
  EXPECT_EQ(ScreenSizeText(-1, 600, false), "-1 x 600");
}

}  // namespace

}  // namespace qm::component::translate
