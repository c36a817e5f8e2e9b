// The automation members of the browser object: every DISPID of its dual interface in one list, the
// built-in properties that a getter answers straight from the record (generated names, checked against
// the core's table of built-in properties), and the ids of the name fallbacks. The member table that the
// dispatcher walks is built from these lists in browser_obj_dispatch.cpp; nothing here has behaviour.
#pragma once

#include <cstdint>

#include "component/core/builtin_properties.h"
#include "platform/com/variant/dispatch.h"

namespace qm::component::object {

// Members answered by their own code (DISPIDs of the type library). The read-only properties whose
// answer is a record field are in QM_FIELD_GETTERS below; the options are in browser_obj_options.h.
namespace BrowserDispid {
inline constexpr DISPID NewEnum = DISPID_NEWENUM;
inline constexpr DISPID Item = DISPID_VALUE;
inline constexpr DISPID Count = 0x2b;
inline constexpr DISPID Path = 0x2d;
inline constexpr DISPID CacheStart = 0x3d;
inline constexpr DISPID CacheEnabled = 0x3e;
inline constexpr DISPID CacheHits = 0x3f;
inline constexpr DISPID TotalOverallHits = 0x40;
inline constexpr DISPID CacheSizeMax = 0x41;
inline constexpr DISPID CacheSize = 0x42;
inline constexpr DISPID CacheMaximum = 0x43;
inline constexpr DISPID CacheCleanTotal = 0x44;
inline constexpr DISPID CacheCount = 0x45;
inline constexpr DISPID DataFile = 0x47;
inline constexpr DISPID InternalName = 0x48;
inline constexpr DISPID DLLVersion = 0x5c;
inline constexpr DISPID BDDVersion = 0x8e;
inline constexpr DISPID BDDDate = 0x8f;
inline constexpr DISPID Country = 0x9d;
inline constexpr DISPID WinInstallerMinVer = 0x9e;
inline constexpr DISPID FontsInstalled = 0xa4;
inline constexpr DISPID FontInstalled = 0xa7;
inline constexpr DISPID CompareVersions = 0xa8;
inline constexpr DISPID XMLHttpRequest = 0xb2;
inline constexpr DISPID OnStartPage = 0x60020000;
inline constexpr DISPID OnEndPage = 0x60020001;

// Translate (91), LogData (127) and PltHead (186) have fixed ids. The eleven other methods without an
// id of their own take the remaining free ids of the range 1..0xEB, in the order the interface lists them.
inline constexpr DISPID Initialize = 0x5;
inline constexpr DISPID ResolveIP = 0x2e;
inline constexpr DISPID EstDownloadTimeSec = 0x2f;
inline constexpr DISPID EstDownloadTimeDesc = 0x32;
inline constexpr DISPID ResetPerfmonStats = 0x38;
inline constexpr DISPID CookieDetector = 0x5d;
inline constexpr DISPID GetExtProperties = 0x5e;
inline constexpr DISPID SpeedDetector = 0x5f;
inline constexpr DISPID SetExtProperties = 0x84;
inline constexpr DISPID IsExtProperty = 0x95;
inline constexpr DISPID GetExtPropertiesEx = 0x96;
inline constexpr DISPID Translate = 0x5b;
inline constexpr DISPID LogData = 0x7f;
inline constexpr DISPID PltHead = 0xba;

inline constexpr DISPID FirstInterfaceId = 0x1;
inline constexpr DISPID LastInterfaceId = 0xeb;

// Versionpos, Versionposx and Versionposstr are properties of the record without an interface member;
// their property ids (143, 219, 220) are DISPIDs of other members (BDDDate, MobileDevice, DeviceName),
// so a late-bound read of those names gets an id of its own: this base plus the property id.
inline constexpr DISPID HiddenPropertyBase = 0x10000;

// Names that match no property, and the custom properties of the loaded data file (600 up).
inline constexpr DISPID Undefined = core::kUndefinedPropertyId;
inline constexpr DISPID FirstCustom = core::kFirstCustomId;
}  // namespace BrowserDispid

// The read-only properties that answer the record's field of the same name: X(name, dispid). The name is
// the core's property name (PropId::name), so the property id and the field's kind come from the core's
// table; Minorverlet (a character) is answered as a one-letter text. Every getter of this list first gives
// the request pass its chance (see CBrowserObj::RunRequestPassFor).
// clang-format off
#define QM_FIELD_GETTERS(X) \
  X(Browser, 0x1) X(Beta, 0x2) X(ActiveXControls, 0x3) X(Crawler, 0x4) X(Majorver, 0x6) \
  X(Minorverlet, 0x7) X(Version, 0x8) X(Fullversion, 0x9) X(Frames, 0xa) X(Tables, 0xb) \
  X(Cookies, 0xc) X(Backgroundsounds, 0xd) X(VBScript, 0xe) X(JavaScript, 0xf) X(JavaApplets, 0x10) \
  X(AOL, 0x11) X(Win16, 0x12) X(CDF, 0x13) X(Platform, 0x14) X(Language, 0x15) X(SSL, 0x16) \
  X(AuthenticodeUpdate, 0x17) X(StyleSheets, 0x18) X(Proxy, 0x19) X(OSDetails, 0x1a) X(MSN, 0x1b) \
  X(Gold, 0x1c) X(DHTML, 0x1d) X(FileUpload, 0x1e) X(MouseOver, 0x1f) X(PNG, 0x20) X(FontColor, 0x21) \
  X(FontSize, 0x22) X(TableBGColor, 0x23) X(JavaScriptVer, 0x24) X(IPAddr, 0x25) X(SSLActive, 0x26) \
  X(SSLKeySize, 0x27) X(TableBGImage, 0x28) X(CompressGZip, 0x29) X(EmailCrawler, 0x2a) \
  X(Minorver, 0x2c) X(CookiesEnabled, 0x31) X(JavaScriptEnabled, 0x33) X(Width, 0x34) \
  X(WidthAvail, 0x35) X(Height, 0x36) X(HeightAvail, 0x37) X(JavaEnabled, 0x39) X(Plugin_Flash, 0x3a) \
  X(Plugin_Director, 0x3b) X(ConnectionSpeed, 0x3c) X(XML, 0x46) X(AOLVersion, 0x49) \
  X(Plugin_MediaPlayer, 0x4b) X(Plugin_RealPlayer, 0x4c) X(Plugin_Acrobat, 0x4d) \
  X(Plugin_QuickTime, 0x4e) X(ConnectionType, 0x4f) X(ColorDepth, 0x50) X(Plugin_FlashVerEx, 0x51) \
  X(Plugin_DirectorVerEx, 0x52) X(Plugin_MediaPlayerVerEx, 0x53) X(WAP, 0x54) X(WAP_DeviceModel, 0x55) \
  X(WAP_MaxDeckSize, 0x56) X(HDML, 0x57) X(WAP_Gateway, 0x58) X(WAP_SubscriberID, 0x59) X(PDA, 0x5a) \
  X(CharHeightAvail, 0x60) X(CharWidthAvail, 0x61) X(ActiveXEnabled, 0x64) X(VBScriptEnabled, 0x65) \
  X(Plugin_iPIXViewer, 0x66) X(Plugin_SVGViewer, 0x67) X(Plugin_CrystalReports, 0x68) \
  X(Plugin_Citrix, 0x69) X(Plugin_Viewpoint, 0x6a) X(Plugin_Authorware, 0x6b) X(Plugin_Mapguide, 0x6c) \
  X(JavaVersion, 0x6d) X(MSXML, 0x6e) X(TextSize, 0x6f) X(VBScriptBuild, 0x70) X(JavaScriptBuild, 0x71) \
  X(TimeZoneDiff, 0x72) X(BrowserBuild, 0x73) X(FontSmoothing, 0x74) X(LangSystem, 0x75) \
  X(LangUser, 0x76) X(MSJVMBuild, 0x77) X(BrowserDateTime, 0x78) X(Plugin_JavaVer, 0x79) \
  X(JavaVendor, 0x7a) X(Plugin_QuickTimeVerEx, 0x7b) X(Plugin_RealPlayerBuild, 0x7c) \
  X(NetMeetingBuild, 0x7d) X(Plugin_AcrobatVerEx, 0x81) X(BrowserDateTimeMs, 0x82) X(Referrer, 0x83) \
  X(ServicePack, 0x87) X(Firewall, 0x88) X(OpenPorts, 0x8a) X(ImagesEnabled, 0x8c) X(SSLEnabled, 0x8d) \
  X(Plugin_Custom, 0x90) X(IFrames, 0x97) X(NETCLRInstalled, 0x98) X(NETCLRVersion, 0x99) \
  X(ProxyString, 0x9a) X(Gecko, 0x9b) X(GeckoBuildDate, 0x9c) X(PopupsBlocked, 0x9f) \
  X(HighSecurity, 0xab) X(OSName, 0xac) X(OSVersion, 0xad) X(OSArch, 0xae) X(ContainerBrowser, 0xaf) \
  X(ContainerVersion, 0xb0) X(ContainerFullversion, 0xb1) X(DisplayXDPIActual, 0xb3) \
  X(DisplayYDPIActual, 0xb4) X(DisplayXDPILogical, 0xb5) X(DisplayYDPILogical, 0xb6) X(Broadband, 0xb7) \
  X(Plugin_Flip4Mac, 0xce) X(Plugin_Silverlight, 0xd3) X(Plugin_SilverlightVerEx, 0xd4) \
  X(ConnectionLatency, 0xd5) X(MobileDevice, 0xdb) X(DeviceName, 0xdc) X(UploadConnectionSpeed, 0xe2) \
  X(UploadConnectionLatency, 0xe3) X(OSBitSize, 0xe5) X(Plugin_FlashBlocked, 0xe6) \
  X(BrowserBitSize, 0xe7) X(WebKit, 0xe9) X(WebKitVersion, 0xea) X(DeviceType, 0xeb)
// clang-format on

struct FieldGetterRow {
  std::int32_t propertyId;
  DISPID dispid;
};

#define QM_FIELD_GETTER_ROW(name, dispid) FieldGetterRow{core::PropId::name, dispid},
inline constexpr FieldGetterRow kFieldGetters[] = {QM_FIELD_GETTERS(QM_FIELD_GETTER_ROW)};
#undef QM_FIELD_GETTER_ROW

// The three record properties without an interface member, answered under HiddenPropertyBase + id.
inline constexpr std::int32_t kHiddenProperties[] = {core::PropId::Versionpos, core::PropId::Versionposx,
                                                     core::PropId::Versionposstr};

}  // namespace qm::component::object
