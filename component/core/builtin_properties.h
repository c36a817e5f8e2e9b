// The built-in properties of the detection component: ids 101..247, their names, value kinds, defaults,
// where a browser template's value goes, and their statistics keys. This list is the one source of truth
// for them; the value record's fields, the name index and the statistics keys are generated from it.
// It holds no behaviour beyond look-ups by id.
//
// Names in the component core are global, as the system gives them (CProplist, CPropvalues, CDataFile,
// dbBrowsers, dbFilters, FindPropertyId ...); our own helpers are lowerCamel functions and kConstants.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace qm::component::core {

// The value kind of a built-in property, and so the type of its field in CPropvalues.
enum class PropKind : std::uint8_t {
  Integer,    // int32_t
  Boolean,    // int32_t, true is -1 (all bits set), false 0
  Double,     // double
  Character,  // char, 0 for none
  Text,       // std::string (UTF-8)
  None,       // no field: computed when read (Country, WinInstallerMinVer)
};

// Where a browser template's value for the property goes when the data file is read.
enum class PropSource : std::uint8_t {
  Field,    // into the record's own field
  Dynamic,  // into the record's DynamicProps under the built-in id; the field keeps its default
};

// How the statistics hit writes the property's value after its key.
enum class StatFormat : std::uint8_t {
  Flag,                // "1" or "0"
  Integer,             // "%d"
  IntegerEncoded,      // "%d", URL-encoded
  Number,              // "%g"
  NumberEncoded,       // "%g", URL-encoded
  Text,                // URL-encoded; the key is written even for an empty value
  TextOrNothing,       // URL-encoded; no pair for an empty value
  PlainTextOrNothing,  // not encoded; no pair for an empty value
  LetterOrNothing,     // the character when it is a letter A-Z or a-z; else no pair
  WholeNumber,         // "%f" cut at the "."
  CookiePair,          // the two keys "vnce" and "vncf" from CookiesEnabled and CookieCheckType
  CountryCode,         // from the Country getter, not encoded
  NumberFromGetter,    // the property's getter, written as Number
  TextFromGetter,      // the property's getter, written as Text
  FlagFromGetter,      // the property's getter, written as Flag
  NotLoggable,         // naming it in the list of properties to log is an error
};

// The built-in properties in registration order (the order of the enumeration and of every load).
// Columns: id, name (also the CPropvalues field), kind, default, template source, statistics key,
// statistics format. Expansions take the columns they need and end in "..." so that a later column
// (a client-test code, say) is appended here without touching any expansion.
// clang-format off
#define QM_BUILTIN_PROPERTIES(X) \
  X(101, Majorver, Integer, 0, Field, "vm", IntegerEncoded) \
  X(102, Minorver, Double, 0.0, Field, "vmn", NumberEncoded) \
  X(103, Minorverlet, Character, 0, Field, "vml", LetterOrNothing) \
  X(104, Version, Double, 0.0, Field, "v", NumberEncoded) \
  X(105, Fullversion, Text, 0, Field, "vf", TextOrNothing) \
  X(106, Browser, Text, 0, Field, "brow", TextOrNothing) \
  X(244, BrowserBitSize, Integer, -2, Dynamic, "vnbi", Integer) \
  X(189, BrowserBuild, Text, 0, Dynamic, "vnbd", Text) \
  X(203, ServicePack, Text, 0, Dynamic, "vnse", Text) \
  X(225, ContainerBrowser, Text, 0, Dynamic, "vnwb", Text) \
  X(226, ContainerVersion, Double, 0.0, Dynamic, "vnwv", Number) \
  X(227, ContainerFullversion, Text, 0, Dynamic, "vnwf", Text) \
  X(245, WebKit, Boolean, 0, Field, "vnwk", Flag) \
  X(246, WebKitVersion, Text, 0, Dynamic, "vnwe", Text) \
  X(213, Gecko, Boolean, 0, Field, "vngk", Flag) \
  X(214, GeckoBuildDate, Text, 0, Field, "vngb", Text) \
  X(116, Beta, Boolean, 0, Field, "vnbta", Flag) \
  X(107, Frames, Boolean, 0, Field, "fram", Flag) \
  X(208, IFrames, Boolean, 0, Field, "vnif", Flag) \
  X(108, Tables, Boolean, 0, Field, "tab", Flag) \
  X(109, Cookies, Boolean, 0, Field, "cook", Flag) \
  X(149, CookiesEnabled, Boolean, 0, Dynamic, "vnce", CookiePair) \
  X(110, Backgroundsounds, Boolean, 0, Field, "bgs", Flag) \
  X(111, VBScript, Boolean, 0, Field, "vbs", Flag) \
  X(174, VBScriptEnabled, Boolean, 0, Field, "vnvb", Flag) \
  X(186, VBScriptBuild, Text, 0, Dynamic, "vnvr", Text) \
  X(112, JavaScript, Boolean, 0, Field, "js", Flag) \
  X(144, JavaScriptEnabled, Boolean, 0, Dynamic, "vnjs", Flag) \
  X(187, JavaScriptBuild, Text, 0, Dynamic, "vnjr", Text) \
  X(228, XMLHttpRequest, Boolean, 0, Dynamic, "vnxh", FlagFromGetter) \
  X(221, HighSecurity, Boolean, 0, Dynamic, "vnhs", Flag) \
  X(113, JavaApplets, Boolean, 0, Field, "ja", Flag) \
  X(150, JavaEnabled, Boolean, 0, Dynamic, "vnje", Flag) \
  X(183, JavaVersion, Text, 0, Dynamic, "vnjm", Text) \
  X(196, JavaVendor, Text, 0, Dynamic, "vnjv", Text) \
  X(188, MSJVMBuild, Text, 0, Dynamic, "vnmj", Text) \
  X(114, ActiveXControls, Boolean, 0, Field, "ax", Flag) \
  X(175, ActiveXEnabled, Boolean, 0, Field, "vnax", Flag) \
  X(206, ImagesEnabled, Boolean, 0, Dynamic, "vnim", Flag) \
  X(216, WinInstallerMinVer, None, 0, Dynamic, "vniv", NumberFromGetter) \
  X(115, AOL, Boolean, 0, Field, "aol", Flag) \
  X(155, AOLVersion, Double, 0.0, Field, "aolv", Number) \
  X(122, SSL, Boolean, 0, Field, "ssl", Flag) \
  X(207, SSLEnabled, Boolean, 0, Dynamic, "vnsl", Flag) \
  X(138, SSLActive, Boolean, 0, Field, "ssla", Flag) \
  X(139, SSLKeySize, Integer, 0, Field, "sslk", Integer) \
  X(117, Win16, Boolean, 0, Field, "w16", Flag) \
  X(118, Crawler, Boolean, 0, Field, "craw", Flag) \
  X(119, CDF, Boolean, 0, Field, "cdf", Flag) \
  X(120, Platform, Text, 0, Field, "plat", TextOrNothing) \
  X(222, OSName, Text, 0, Dynamic, "vnon", Text) \
  X(223, OSVersion, Text, 0, Dynamic, "vnov", Text) \
  X(126, OSDetails, Text, 0, Field, "os", TextOrNothing) \
  X(224, OSArch, Text, 0, Dynamic, "vnoa", Text) \
  X(242, OSBitSize, Integer, -2, Dynamic, "vnob", Integer) \
  X(209, NETCLRInstalled, Boolean, 0, Field, "vnci", Flag) \
  X(210, NETCLRVersion, Text, 0, Dynamic, "vncv", Text) \
  X(121, Language, Text, 0, Field, "vnlng", TextOrNothing) \
  X(194, LangUser, Text, 0, Dynamic, "vnlu", Text) \
  X(193, LangSystem, Text, 0, Dynamic, "vnls", Text) \
  X(191, TimeZoneDiff, Double, -99.0, Dynamic, "vntz", Number) \
  X(192, BrowserDateTime, Text, 0, Dynamic, "vndt", Text) \
  X(201, BrowserDateTimeMs, Double, -1.0, Dynamic, "vndm", WholeNumber) \
  X(123, AuthenticodeUpdate, Integer, 0, Field, "auth", Integer) \
  X(124, StyleSheets, Boolean, 0, Field, "ss", Flag) \
  X(125, Proxy, Boolean, 0, Field, "prox", Flag) \
  X(211, ProxyString, Text, 0, Field, "vnps", Text) \
  X(204, Firewall, Boolean, 0, Dynamic, "vnfw", Flag) \
  X(205, OpenPorts, Text, 0, Dynamic, "vnop", Text) \
  X(127, MSN, Boolean, 0, Field, "msn", Flag) \
  X(128, Gold, Boolean, 0, Field, "gold", Flag) \
  X(129, DHTML, Boolean, 0, Field, "vndh", Flag) \
  X(130, FileUpload, Text, 0, Field, "fupl", TextOrNothing) \
  X(131, MouseOver, Boolean, 0, Field, "mou", Flag) \
  X(132, PNG, Boolean, 0, Field, "png", Flag) \
  X(190, FontSmoothing, Boolean, 0, Dynamic, "vnfs", Flag) \
  X(133, FontColor, Boolean, 0, Field, "fcl", Flag) \
  X(134, FontSize, Boolean, 0, Field, "fs", Flag) \
  X(218, FontsInstalled, Text, 0, Dynamic, "vnfi", TextFromGetter) \
  X(185, TextSize, Integer, -1, Dynamic, "vntx", Integer) \
  X(229, DisplayXDPIActual, Integer, -1, Dynamic, "vnsx", Integer) \
  X(230, DisplayYDPIActual, Integer, -1, Dynamic, "vnsy", Integer) \
  X(231, DisplayXDPILogical, Integer, -1, Dynamic, "vnlx", Integer) \
  X(232, DisplayYDPILogical, Integer, -1, Dynamic, "vnly", Integer) \
  X(135, TableBGColor, Boolean, 0, Field, "tbgc", Flag) \
  X(136, JavaScriptVer, Double, 0.0, Field, "jsv", Number) \
  X(137, IPAddr, Text, 0, Field, "ip", PlainTextOrNothing) \
  X(215, Country, None, 0, Dynamic, "vncy", CountryCode) \
  X(140, TableBGImage, Boolean, 0, Field, "tbgi", Flag) \
  X(141, CompressGZip, Boolean, 0, Field, "gz", Flag) \
  X(142, EmailCrawler, Boolean, 0, Field, "em", Flag) \
  X(143, Versionpos, Integer, 0, Field, "", NotLoggable) \
  X(219, Versionposx, Integer, 0, Field, "", NotLoggable) \
  X(220, Versionposstr, Text, 0, Field, "", NotLoggable) \
  X(147, Height, Integer, 0, Field, "vnsh", Integer) \
  X(148, HeightAvail, Integer, 0, Field, "vnih", Integer) \
  X(145, Width, Integer, 0, Field, "vnsw", Integer) \
  X(146, WidthAvail, Integer, 0, Field, "vniw", Integer) \
  X(217, PopupsBlocked, Boolean, 0, Dynamic, "vnpb", Flag) \
  X(233, Broadband, Boolean, 0, Dynamic, "vnbb", Flag) \
  X(163, ConnectionType, Text, 0, Dynamic, "vnct", Text) \
  X(151, ConnectionSpeed, Integer, -2, Dynamic, "vnsp", Integer) \
  X(237, ConnectionLatency, Integer, -2, Dynamic, "vnlt", Integer) \
  X(152, Plugin_Flash, Integer, -1, Dynamic, "vnfv", Integer) \
  X(161, Plugin_FlashVerEx, Text, 0, Dynamic, "vnfx", Text) \
  X(243, Plugin_FlashBlocked, Integer, -2, Dynamic, "vnfb", Integer) \
  X(235, Plugin_Silverlight, Integer, -1, Dynamic, "vnsi", Integer) \
  X(236, Plugin_SilverlightVerEx, Text, 0, Dynamic, "vnsg", Text) \
  X(153, Plugin_Director, Integer, -1, Dynamic, "vndv", Integer) \
  X(162, Plugin_DirectorVerEx, Text, 0, Dynamic, "vndx", Text) \
  X(156, Plugin_QuickTime, Integer, -1, Dynamic, "vnqt", Integer) \
  X(197, Plugin_QuickTimeVerEx, Text, 0, Dynamic, "vnqx", Text) \
  X(157, Plugin_Acrobat, Integer, -1, Dynamic, "vnab", Integer) \
  X(200, Plugin_AcrobatVerEx, Text, 0, Dynamic, "vnav", Text) \
  X(158, Plugin_RealPlayer, Integer, -1, Dynamic, "vnrl", Integer) \
  X(198, Plugin_RealPlayerBuild, Text, 0, Dynamic, "vnrx", Text) \
  X(159, Plugin_MediaPlayer, Integer, -1, Dynamic, "vnmp", Integer) \
  X(160, Plugin_MediaPlayerVerEx, Text, 0, Dynamic, "vnmx", Text) \
  X(234, Plugin_Flip4Mac, Text, 0, Dynamic, "vnfm", Text) \
  X(176, Plugin_iPIXViewer, Integer, -1, Dynamic, "vnip", Integer) \
  X(177, Plugin_SVGViewer, Integer, -1, Dynamic, "vnsv", Integer) \
  X(178, Plugin_CrystalReports, Integer, -1, Dynamic, "vncr", Integer) \
  X(179, Plugin_Viewpoint, Integer, -1, Dynamic, "vnvp", Integer) \
  X(180, Plugin_Authorware, Integer, -1, Dynamic, "vnaw", Integer) \
  X(181, Plugin_Mapguide, Integer, -1, Dynamic, "vnmg", Integer) \
  X(182, Plugin_Citrix, Integer, -1, Dynamic, "vncx", Integer) \
  X(195, Plugin_JavaVer, Text, 0, Dynamic, "vnjp", Text) \
  X(212, Plugin_Custom, Integer, -1, Dynamic, "vnpc", Flag) \
  X(199, NetMeetingBuild, Text, 0, Dynamic, "vnnm", Text) \
  X(164, ColorDepth, Integer, -1, Field, "vncd", Integer) \
  X(154, XML, Boolean, 0, Field, "xml", Flag) \
  X(184, MSXML, Integer, -1, Dynamic, "vnxm", Integer) \
  X(165, WAP, Boolean, 0, Field, "wap", Flag) \
  X(166, WAP_DeviceModel, Text, 0, Field, "wapd", TextOrNothing) \
  X(168, WAP_Gateway, Text, 0, Field, "wapg", TextOrNothing) \
  X(169, WAP_SubscriberID, Text, 0, Field, "waps", TextOrNothing) \
  X(167, WAP_MaxDeckSize, Integer, 0, Field, "wapz", Integer) \
  X(170, HDML, Boolean, 0, Field, "hdml", Flag) \
  X(171, PDA, Boolean, 0, Field, "pda", Flag) \
  X(172, CharHeightAvail, Integer, 0, Field, "cha", Integer) \
  X(173, CharWidthAvail, Integer, 0, Field, "cwa", Integer) \
  X(202, Referrer, Text, 0, Dynamic, "vnrf", Text) \
  X(238, MobileDevice, Boolean, 0, Field, "vnmd", Flag) \
  X(239, DeviceName, Text, 0, Field, "vndn", Text) \
  X(247, DeviceType, Text, 0, Field, "vndy", Text) \
  X(240, UploadConnectionSpeed, Integer, -2, Dynamic, "vnus", Integer) \
  X(241, UploadConnectionLatency, Integer, -2, Dynamic, "vnul", Integer)

// clang-format on

struct BuiltinProperty {
  std::int32_t id;
  std::string_view name;
  PropKind kind;
  double defaultValue;  // for Integer, Boolean (0 false) and Double; texts and characters start empty
  PropSource source;
  std::string_view statKey;  // empty for the properties that cannot be logged
  StatFormat statFormat;
};

inline constexpr std::int32_t kFirstBuiltinId = 101;
inline constexpr std::int32_t kLastBuiltinId = 247;
inline constexpr std::int32_t kFirstCustomId = 600;
inline constexpr std::int32_t kUndefinedPropertyId = 9999;  // a name that matches no property

#define QM_BUILTIN_ROW(id, name, kind, def, source, key, format, ...) \
  BuiltinProperty{id, #name, PropKind::kind, def, PropSource::source, key, StatFormat::format},
inline constexpr std::array kBuiltinProperties = {QM_BUILTIN_PROPERTIES(QM_BUILTIN_ROW)};
#undef QM_BUILTIN_ROW

inline constexpr std::size_t kBuiltinPropertyCount = kBuiltinProperties.size();
static_assert(kBuiltinPropertyCount == kLastBuiltinId - kFirstBuiltinId + 1, "one row per built-in id");

// Ids named in code. Generated from the list, so a renamed or removed property fails to compile.
namespace PropId {
#define QM_BUILTIN_ID(id, name, ...) inline constexpr std::int32_t name = id;
QM_BUILTIN_PROPERTIES(QM_BUILTIN_ID)
#undef QM_BUILTIN_ID
}  // namespace PropId

namespace builtin_detail {
constexpr std::array<std::int16_t, kLastBuiltinId - kFirstBuiltinId + 1> makeRowById() {
  std::array<std::int16_t, kLastBuiltinId - kFirstBuiltinId + 1> rows{};
  for (auto& row : rows) row = -1;
  for (std::size_t i = 0; i < kBuiltinProperties.size(); ++i)
    rows[static_cast<std::size_t>(kBuiltinProperties[i].id - kFirstBuiltinId)] = static_cast<std::int16_t>(i);
  return rows;
}
inline constexpr auto kRowById = makeRowById();
constexpr bool everyIdOnce() {
  for (auto row : kRowById)
    if (row < 0) return false;
  return true;
}
static_assert(everyIdOnce(), "the built-in ids 101..247 each appear exactly once");
}  // namespace builtin_detail

// The row of a built-in id, or nullptr for any other id.
constexpr const BuiltinProperty* findBuiltinProperty(std::int32_t id) {
  if (id < kFirstBuiltinId || id > kLastBuiltinId) return nullptr;
  return &kBuiltinProperties[static_cast<std::size_t>(
      builtin_detail::kRowById[static_cast<std::size_t>(id - kFirstBuiltinId)])];
}

constexpr bool isBuiltinPropertyId(std::int32_t id) {
  return id >= kFirstBuiltinId && id <= kLastBuiltinId;
}

// Versionpos, Versionposx and Versionposstr are registered but left out of the enumerated name list.
constexpr bool isHiddenFromPropertyNames(std::int32_t id) {
  return id == PropId::Versionpos || id == PropId::Versionposx || id == PropId::Versionposstr;
}

}  // namespace qm::component::core
