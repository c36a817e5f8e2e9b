// The reports database layout: the tables VNSTATS, VNPLT and BrowserErrors, their columns and the
// views VNS, PLT and BROWERR whose column names are the hit keys. One table of columns serves every
// SQL dialect (dialect.h); this file holds data only.
#pragma once

#include <span>
#include <string_view>

namespace qm::reports::schema {

// The storage class of a column, from which a dialect derives its own type name. A new kind needs
// a case in SqliteDialect::columnType, or it falls through to TEXT there, and a decision in
// textCapacity, which answers 0 for whatever is neither Text nor Memo. Text is bounded by
// textWidth; Memo has no limit in SQLite.
enum class ColumnKind { Identity, DateTime, Byte, Integer, Double, Numeric, Text, Memo };

// The rows below are filled by position, so a field added or moved here must be added or moved in
// all of them. As an example, Majorver with kind Integer, key "vm" and position 6 becomes
// "Majorver INTEGER" in the SQLite table and "Majorver AS vm" as the sixth column of the view VNS.
// The string views point at literals, so a ColumnDef owns nothing and can be copied or pointed to
// freely.
struct ColumnDef {
  // Goes into CREATE TABLE and the view's SELECT without quotes, so it has to be a name the
  // databases accept bare. viewSelect also compares it with the view column's name and leaves out
  // the AS when the two are equal. Renaming a column here does not rename it in a database that
  // exists already, because the create statements skip tables that are present.
  std::string_view name;
  // Decides the SQLite type and whether the column counts as text. It is kept apart from
  // sqlServerType, and the two must be changed together: ErrorStr, for instance, is Memo here,
  // without a limit in SQLite, but "[varchar] (1536)" on SQL Server. Identity also makes
  // createTableIfMissing add the primary-key constraint, so a table can have one such column at
  // most.
  ColumnKind kind;
  // 0 in the rows that are not Text. A Text row needs a width above 0, because
  // SqliteDialect::textCapacity returns this number and 0 there means the column is not text. It
  // can differ from the width in sqlServerType: Minorverlet has 255 here and 5 there, so a value
  // of 8 characters fits the one layout and not the other. Take the limit from the dialect in use,
  // not from this field.
  int textWidth;  // Text columns of the Access layout (and the embedded database)
  // Set in the last fifteen statistics columns, ExtraInt1 to WebKitVersion, and false in the
  // page-load and browser-error rows. SqliteDialect does not read it: a SQLite column declared
  // without a constraint accepts NULL anyway, so the mark changes nothing there.
  bool nullMark;  // the Access layout writes "NULL" after the type
  // The whole of what follows the column name in SQL Server: type, width and whether NULL is
  // allowed. The identity rows also carry IDENTITY (1, 1), which numbers rows from 1 in steps of
  // 1, and are NOT NULL; the other rows all say NULL, so a hit that lacks a value can still be
  // stored. The width is part of this text and is not taken from textWidth.
  std::string_view sqlServerType;
  // findViewColumn compares keys in lower case, so two keys of one table must differ in more than
  // case. The same key may stand in several tables: "u" is UserID in all three. Keep a key to 16
  // characters, the longest that findViewColumn looks up. An empty key and viewPosition 0 belong
  // together, as in the identity rows.
  std::string_view viewColumn;           // empty: not in the view (the identity column)
  // Where it is set, it differs from viewColumn in case alone, as "AOL" and "aol" or "pltver" and
  // "PltVer" do. That is what lets findViewColumn, which indexes viewColumn in lower case, serve
  // both spellings; a truly different name here would not be found by its key. Dialect::viewColumn
  // returns the other field, so a dialect that wants this one has to override it.
  std::string_view sqlServerViewColumn;  // empty: same as viewColumn
  // Independent of the place in the table: Browser is the eighth column of VNSTATS but second in
  // its view, and Minorver is the fourth column but 43rd in the view. viewSelect sorts by this
  // number, so a gap does no harm, but two equal numbers in one table would leave their order
  // open, as std::sort is not stable. It must not be negative: viewSelect would leave the column
  // out while keyIndex still listed its key.
  int viewPosition;                      // 1.. in the view; 0 when not in the view
};

// Table order; generated from the layout reference and checked by the schema tests. Databases made
// from this table give IPAddr 45 characters (an IPv6 address in text, an IPv4 tail included) and
// let Hittype be NULL; databases made by older releases keep the 20-character IPAddr and the
// Hittype they have: no upgrade step touches those two columns.
inline constexpr ColumnDef kStatisticsColumns[] = {
    {"VNStatID", ColumnKind::Identity, 0, false, "[int] IDENTITY (1, 1) NOT NULL", "", "", 0},
    {"LastUpdate", ColumnKind::DateTime, 0, false, "[datetime] NULL", "lu", "", 1},
    {"Majorver", ColumnKind::Integer, 0, false, "[int] NULL", "vm", "", 6},
    {"Minorver", ColumnKind::Double, 0, false, "[float] NULL", "vmn", "", 43},
    {"Minorverlet", ColumnKind::Text, 255, false, "[varchar] (5) NULL", "vml", "", 7},
    {"Version", ColumnKind::Double, 0, false, "[float] NULL", "v", "", 8},
    {"Fullversion", ColumnKind::Text, 255, false, "[varchar] (50) NULL", "vf", "", 9},
    {"Browser", ColumnKind::Text, 255, false, "[varchar] (50) NULL", "brow", "", 2},
    {"BrowserBuild", ColumnKind::Text, 255, false, "[varchar] (25) NULL", "vnbd", "", 89},
    {"Frames", ColumnKind::Byte, 0, false, "[tinyint] NULL", "fram", "", 10},
    {"Tables", ColumnKind::Byte, 0, false, "[tinyint] NULL", "tab", "", 11},
    {"Cookies", ColumnKind::Byte, 0, false, "[tinyint] NULL", "cook", "", 12},
    {"CookiesEnabled", ColumnKind::Byte, 0, false, "[tinyint] NULL", "vnce", "", 44},
    {"BackgroundSounds", ColumnKind::Byte, 0, false, "[tinyint] NULL", "bgs", "", 13},
    {"VBScript", ColumnKind::Byte, 0, false, "[tinyint] NULL", "vbs", "", 14},
    {"VBScriptEnabled", ColumnKind::Byte, 0, false, "[tinyint] NULL", "vnvb", "", 75},
    {"VBScriptBuild", ColumnKind::Text, 255, false, "[varchar] (25) NULL", "vnvr", "", 86},
    {"JavaScript", ColumnKind::Byte, 0, false, "[tinyint] NULL", "js", "", 15},
    {"JavaScriptEnabled", ColumnKind::Byte, 0, false, "[tinyint] NULL", "vnjs", "", 45},
    {"JavaScriptBuild", ColumnKind::Text, 255, false, "[varchar] (25) NULL", "vnjr", "", 87},
    {"JavaApplets", ColumnKind::Byte, 0, false, "[tinyint] NULL", "ja", "", 16},
    {"JavaEnabled", ColumnKind::Byte, 0, false, "[tinyint] NULL", "vnje", "", 50},
    {"JavaVersion", ColumnKind::Text, 255, false, "[varchar] (25) NULL", "vnjm", "", 83},
    {"JavaVendor", ColumnKind::Text, 40, false, "[varchar] (40) NULL", "vnjv", "", 99},
    {"MSJVMBuild", ColumnKind::Text, 18, false, "[varchar] (18) NULL", "vnmj", "", 98},
    {"ActiveXControls", ColumnKind::Byte, 0, false, "[tinyint] NULL", "ax", "", 4},
    {"ActiveXEnabled", ColumnKind::Byte, 0, false, "[tinyint] NULL", "vnax", "", 74},
    {"AOL", ColumnKind::Byte, 0, false, "[tinyint] NULL", "AOL", "aol", 17},
    {"AOLVersion", ColumnKind::Double, 0, false, "[float] NULL", "aolv", "", 55},
    {"Beta", ColumnKind::Byte, 0, false, "[tinyint] NULL", "Beta", "beta", 3},
    {"Win16", ColumnKind::Byte, 0, false, "[tinyint] NULL", "w16", "", 18},
    {"Crawler", ColumnKind::Byte, 0, false, "[tinyint] NULL", "craw", "", 5},
    {"CDF", ColumnKind::Byte, 0, false, "[tinyint] NULL", "CDF", "cdf", 19},
    {"Platform", ColumnKind::Text, 255, false, "[varchar] (25) NULL", "plat", "", 20},
    {"Lang", ColumnKind::Text, 255, false, "[varchar] (50) NULL", "Lang", "lang", 21},
    {"LangUser", ColumnKind::Text, 255, false, "[varchar] (50) NULL", "vnlu", "", 92},
    {"LangSystem", ColumnKind::Text, 255, false, "[varchar] (50) NULL", "vnls", "", 91},
    {"TimeZoneDiff", ColumnKind::Double, 0, false, "[float] NULL", "vntz", "", 88},
    {"BrowserDateTime", ColumnKind::Text, 100, false, "[varchar] (100) NULL", "vndt", "", 97},
    {"BrowserDateTimeMs", ColumnKind::Numeric, 0, false, "[numeric](18, 0) NULL", "vndm", "", 104},
    {"SSL", ColumnKind::Byte, 0, false, "[tinyint] NULL", "SSL", "ssl", 22},
    {"AuthenticodeUpdate", ColumnKind::Integer, 0, false, "[int] NULL", "auth", "", 23},
    {"StyleSheets", ColumnKind::Byte, 0, false, "[tinyint] NULL", "ss", "", 24},
    {"Proxy", ColumnKind::Byte, 0, false, "[tinyint] NULL", "prox", "", 25},
    {"OSDetails", ColumnKind::Text, 255, false, "[varchar] (25) NULL", "os", "", 26},
    {"MSN", ColumnKind::Byte, 0, false, "[tinyint] NULL", "MSN", "", 27},
    {"Gold", ColumnKind::Byte, 0, false, "[tinyint] NULL", "Gold", "", 28},
    {"DHTML", ColumnKind::Byte, 0, false, "[tinyint] NULL", "vndh", "", 29},
    {"FileUpload", ColumnKind::Text, 50, false, "[varchar] (10) NULL", "fupl", "", 30},
    {"MouseOver", ColumnKind::Byte, 0, false, "[tinyint] NULL", "mou", "", 31},
    {"PNG", ColumnKind::Byte, 0, false, "[tinyint] NULL", "PNG", "png", 32},
    {"FontSmoothing", ColumnKind::Byte, 0, false, "[tinyint] NULL", "vnfs", "", 90},
    {"FontColor", ColumnKind::Byte, 0, false, "[tinyint] NULL", "fcl", "", 33},
    {"FontSize", ColumnKind::Byte, 0, false, "[tinyint] NULL", "fs", "", 34},
    {"TextSizeAdj", ColumnKind::Integer, 0, false, "[varchar] (25) NULL", "vntx", "", 85},
    {"TableBGColor", ColumnKind::Byte, 0, false, "[tinyint] NULL", "tbgc", "", 35},
    {"JavaScriptVer", ColumnKind::Double, 0, false, "[float] NULL", "jsv", "", 36},
    {"IPAddr", ColumnKind::Text, 255, false, "[varchar] (45) NULL", "ip", "", 37},
    {"SSLActive", ColumnKind::Byte, 0, false, "[tinyint] NULL", "ssla", "", 38},
    {"SSLKeySize", ColumnKind::Integer, 0, false, "[int] NULL", "sslk", "", 39},
    {"TableBGImage", ColumnKind::Byte, 0, false, "[tinyint] NULL", "tbgi", "", 40},
    {"CompressGZip", ColumnKind::Byte, 0, false, "[tinyint] NULL", "gz", "", 41},
    {"EmailCrawler", ColumnKind::Byte, 0, false, "[tinyint] NULL", "em", "", 42},
    {"Height", ColumnKind::Integer, 0, false, "[int] NULL", "vnsh", "", 48},
    {"HeightAvail", ColumnKind::Integer, 0, false, "[int] NULL", "vnih", "", 49},
    {"Width", ColumnKind::Integer, 0, false, "[int] NULL", "vnsw", "", 46},
    {"WidthAvail", ColumnKind::Integer, 0, false, "[int] NULL", "vniw", "", 47},
    {"ConnectionType", ColumnKind::Text, 255, false, "[varchar] (25) NULL", "vnct", "", 60},
    {"ConnectionSpeed", ColumnKind::Integer, 0, false, "[int] NULL", "vnsp", "", 53},
    {"Plugin_Flash", ColumnKind::Integer, 0, false, "[int] NULL", "vnfv", "", 51},
    {"Plugin_FlashVerEx", ColumnKind::Text, 255, false, "[varchar] (25) NULL", "vnfx", "", 62},
    {"Plugin_Director", ColumnKind::Integer, 0, false, "[int] NULL", "vndv", "", 52},
    {"Plugin_DirectorVerEx", ColumnKind::Text, 255, false, "[varchar] (25) NULL", "vndx", "", 63},
    {"Plugin_QuickTime", ColumnKind::Integer, 0, false, "[int] NULL", "vnqt", "", 59},
    {"Plugin_QuickTimeVerEx", ColumnKind::Text, 25, false, "[varchar] (25) NULL", "vnqx", "", 102},
    {"Plugin_Acrobat", ColumnKind::Integer, 0, false, "[int] NULL", "vnab", "", 58},
    {"Plugin_AcrobatVerEx", ColumnKind::Text, 25, false, "[varchar] (25) NULL", "vnav", "", 105},
    {"Plugin_RealPlayer", ColumnKind::Integer, 0, false, "[int] NULL", "vnrl", "", 57},
    {"Plugin_RealPlayerBuild", ColumnKind::Text, 25, false, "[varchar] (25) NULL", "vnrx", "", 103},
    {"Plugin_MediaPlayer", ColumnKind::Integer, 0, false, "[int] NULL", "vnmp", "", 56},
    {"Plugin_MediaPlayerVerEx", ColumnKind::Text, 255, false, "[varchar] (25) NULL", "vnmx", "", 64},
    {"Plugin_iPIXViewer", ColumnKind::Integer, 0, false, "[int] NULL", "vnip", "", 76},
    {"Plugin_SVGViewer", ColumnKind::Integer, 0, false, "[int] NULL", "vnsv", "", 77},
    {"Plugin_CrystalReports", ColumnKind::Integer, 0, false, "[int] NULL", "vncr", "", 78},
    {"Plugin_Viewpoint", ColumnKind::Integer, 0, false, "[int] NULL", "vnvp", "", 80},
    {"Plugin_Authorware", ColumnKind::Integer, 0, false, "[int] NULL", "vnaw", "", 81},
    {"Plugin_Mapguide", ColumnKind::Integer, 0, false, "[int] NULL", "vnmg", "", 82},
    {"Plugin_Citrix", ColumnKind::Integer, 0, false, "[int] NULL", "vncx", "", 79},
    {"Plugin_JavaVer", ColumnKind::Text, 25, false, "[varchar] (25) NULL", "vnjp", "", 100},
    {"NetMeetingBuild", ColumnKind::Text, 18, false, "[varchar] (18) NULL", "vnnm", "", 101},
    {"ColorDepth", ColumnKind::Integer, 0, false, "[int] NULL", "vncd", "", 61},
    {"XMLSupported", ColumnKind::Byte, 0, false, "[tinyint] NULL", "xml", "", 54},
    {"MSXML", ColumnKind::Integer, 0, false, "[int] NULL", "vnxm", "", 84},
    {"WAP", ColumnKind::Byte, 0, false, "[tinyint] NULL", "WAP", "wap", 65},
    {"WAP_DeviceModel", ColumnKind::Text, 255, false, "[varchar] (25) NULL", "wapd", "", 66},
    {"WAP_Gateway", ColumnKind::Text, 255, false, "[varchar] (25) NULL", "wapg", "", 69},
    {"WAP_SubscriberID", ColumnKind::Text, 255, false, "[varchar] (50) NULL", "waps", "", 70},
    {"WAP_MaxDeckSize", ColumnKind::Integer, 0, false, "[int] NULL", "wapz", "", 67},
    {"HDML", ColumnKind::Byte, 0, false, "[tinyint] NULL", "HDML", "hdml", 68},
    {"PDA", ColumnKind::Byte, 0, false, "[tinyint] NULL", "PDA", "pda", 71},
    {"CharHeightAvail", ColumnKind::Integer, 0, false, "[int] NULL", "cha", "", 72},
    {"CharWidthAvail", ColumnKind::Integer, 0, false, "[int] NULL", "cwa", "", 73},
    {"Referrer", ColumnKind::Text, 255, false, "[varchar] (2048) NULL", "vnrf", "", 106},
    {"UserData1", ColumnKind::Text, 255, false, "[varchar] (255) NULL", "vnud", "", 93},
    {"UserData2", ColumnKind::Text, 255, false, "[varchar] (255) NULL", "vnu2", "", 94},
    {"UserData3", ColumnKind::Text, 255, false, "[varchar] (255) NULL", "vnu3", "", 95},
    {"MachineID", ColumnKind::Text, 255, false, "[varchar] (25) NULL", "vnmi", "", 96},
    {"UserData4", ColumnKind::Text, 50, false, "[varchar] (50) NULL", "vnu4", "", 107},
    {"UserData5", ColumnKind::Text, 50, false, "[varchar] (50) NULL", "vnu5", "", 108},
    {"ServicePack", ColumnKind::Text, 150, false, "[varchar] (150) NULL", "vnse", "", 109},
    {"Firewall", ColumnKind::Byte, 0, false, "[tinyint] NULL", "vnfw", "", 110},
    {"OpenPorts", ColumnKind::Text, 25, false, "[varchar] (25) NULL", "vnop", "", 111},
    {"ImagesEnabled", ColumnKind::Byte, 0, false, "[tinyint] NULL", "vnim", "", 112},
    {"SSLEnabled", ColumnKind::Byte, 0, false, "[tinyint] NULL", "vnsl", "", 113},
    {"Plugin_Custom", ColumnKind::Integer, 0, false, "[int] NULL", "vnpc", "", 114},
    {"IFrames", ColumnKind::Byte, 0, false, "[tinyint] NULL", "vnif", "", 115},
    {"NETCLRInstalled", ColumnKind::Byte, 0, false, "[tinyint] NULL", "vnci", "", 116},
    {"NETCLRVersion", ColumnKind::Text, 25, false, "[varchar] (25) NULL", "vncv", "", 117},
    {"ProxyString", ColumnKind::Text, 150, false, "[varchar] (150) NULL", "vnps", "", 118},
    {"Gecko", ColumnKind::Byte, 0, false, "[tinyint] NULL", "vngk", "", 119},
    {"GeckoBuildDate", ColumnKind::Text, 10, false, "[varchar] (10) NULL", "vngb", "", 120},
    {"Country", ColumnKind::Text, 2, false, "[char] (2) NULL", "vncy", "", 121},
    {"WinInstallerMinVer", ColumnKind::Double, 0, false, "[float] NULL", "vniv", "", 122},
    {"PopupsBlocked", ColumnKind::Byte, 0, false, "[tinyint] NULL", "vnpb", "", 123},
    {"FontsInstalled", ColumnKind::Text, 50, false, "[varchar] (50) NULL", "vnfi", "", 124},
    {"Broadband", ColumnKind::Byte, 0, false, "[tinyint] NULL", "vnbb", "", 125},
    {"HighSecurity", ColumnKind::Byte, 0, false, "[tinyint] NULL", "vnhs", "", 126},
    {"OSName", ColumnKind::Text, 25, false, "[varchar] (25) NULL", "vnon", "", 127},
    {"OSVersion", ColumnKind::Text, 25, false, "[varchar] (25) NULL", "vnov", "", 128},
    {"OSArch", ColumnKind::Text, 15, false, "[varchar] (15) NULL", "vnoa", "", 129},
    {"ContainerBrowser", ColumnKind::Text, 25, false, "[varchar] (25) NULL", "vnwb", "", 130},
    {"ContainerVersion", ColumnKind::Double, 0, false, "[float] NULL", "vnwv", "", 131},
    {"ContainerFullVersion", ColumnKind::Text, 15, false, "[varchar] (15) NULL", "vnwf", "", 132},
    {"XMLHttpRequest", ColumnKind::Byte, 0, false, "[tinyint] NULL", "vnxh", "", 133},
    {"DisplayXDPIActual", ColumnKind::Integer, 0, false, "[int] NULL", "vnsx", "", 134},
    {"DisplayYDPIActual", ColumnKind::Integer, 0, false, "[int] NULL", "vnsy", "", 135},
    {"DisplayXDPILogical", ColumnKind::Integer, 0, false, "[int] NULL", "vnlx", "", 136},
    {"DisplayYDPILogical", ColumnKind::Integer, 0, false, "[int] NULL", "vnly", "", 137},
    {"UserID", ColumnKind::Text, 255, false, "[varchar] (255) NULL", "u", "", 138},
    {"SessionID", ColumnKind::Text, 255, false, "[varchar] (255) NULL", "s", "", 139},
    {"Plugin_Flip4Mac", ColumnKind::Text, 25, false, "[varchar] (25) NULL", "vnfm", "", 140},
    {"Plugin_Silverlight", ColumnKind::Integer, 0, false, "[int] NULL", "vnsi", "", 141},
    {"Plugin_SilverlightVerEx", ColumnKind::Text, 25, false, "[varchar] (25) NULL", "vnsg", "", 142},
    {"ExtraInt1", ColumnKind::Integer, 0, true, "[int] NULL", "udi1", "", 143},
    {"ExtraInt2", ColumnKind::Integer, 0, true, "[int] NULL", "udi2", "", 144},
    {"ExtraInt3", ColumnKind::Integer, 0, true, "[int] NULL", "udi3", "", 145},
    {"PersistentCookies", ColumnKind::Byte, 0, true, "[tinyint] NULL", "vncf", "", 146},
    {"ConnectionLatency", ColumnKind::Integer, 0, true, "[int] NULL", "vnlt", "", 147},
    {"UploadConnectionSpeed", ColumnKind::Integer, 0, true, "[int] NULL", "vnus", "", 148},
    {"UploadConnectionLatency", ColumnKind::Integer, 0, true, "[int] NULL", "vnul", "", 149},
    {"MobileDevice", ColumnKind::Byte, 0, true, "[tinyint] NULL", "vnmd", "", 150},
    {"DeviceName", ColumnKind::Text, 25, true, "[varchar] (25) NULL", "vndn", "", 151},
    {"DeviceType", ColumnKind::Text, 25, true, "[varchar] (25) NULL", "vndy", "", 152},
    {"Plugin_FlashBlocked", ColumnKind::Byte, 0, true, "[tinyint] NULL", "vnfb", "", 153},
    {"OSBitSize", ColumnKind::Integer, 0, true, "[int] NULL", "vnob", "", 154},
    {"BrowserBitSize", ColumnKind::Integer, 0, true, "[int] NULL", "vnbi", "", 155},
    {"WebKit", ColumnKind::Byte, 0, true, "[tinyint] NULL", "vnwk", "", 156},
    {"WebKitVersion", ColumnKind::Text, 25, true, "[varchar] (25) NULL", "vnwe", "", 157},
};
// Here table order and view order agree: after the identity column, positions run from 1 to 21, so
// a column's index equals its viewPosition. That does not hold for the statistics table, so code
// shared by the tables must not count on it. Latency, Intra, Hittype, DebugStr and Event use their
// own names as keys and appear in the view without an alias. A new column can go at the end with
// position 22; the order of those before it then stays the same.
inline constexpr ColumnDef kPageLoadColumns[] = {
    {"VNStatID", ColumnKind::Identity, 0, false, "[int] IDENTITY (1, 1) NOT NULL", "", "", 0},
    {"LastUpdate", ColumnKind::DateTime, 0, false, "[datetime] NULL", "lu", "", 1},
    {"Latency", ColumnKind::Integer, 0, false, "[int] NULL", "Latency", "", 2},
    {"Intra", ColumnKind::Integer, 0, false, "[int] NULL", "Intra", "", 3},
    {"Hittype", ColumnKind::Text, 25, false, "[varchar] (25) NULL", "Hittype", "", 4},
    {"Page", ColumnKind::Memo, 0, false, "[varchar] (2048) NULL", "p", "", 5},
    {"DebugStr", ColumnKind::Memo, 0, false, "[varchar] (2048) NULL", "DebugStr", "", 6},
    {"UserID", ColumnKind::Text, 255, false, "[varchar] (255) NULL", "u", "", 7},
    {"SessionID", ColumnKind::Text, 255, false, "[varchar] (255) NULL", "s", "", 8},
    {"ExtraString1", ColumnKind::Text, 255, false, "[varchar] (255) NULL", "uds1", "", 9},
    {"ExtraString2", ColumnKind::Text, 255, false, "[varchar] (255) NULL", "uds2", "", 10},
    {"ExtraString3", ColumnKind::Text, 255, false, "[varchar] (255) NULL", "uds3", "", 11},
    {"ExtraString4", ColumnKind::Text, 255, false, "[varchar] (255) NULL", "uds4", "", 12},
    {"ExtraString5", ColumnKind::Text, 255, false, "[varchar] (255) NULL", "uds5", "", 13},
    {"ExtraInt1", ColumnKind::Integer, 0, false, "[int] NULL", "udi1", "", 14},
    {"ExtraInt2", ColumnKind::Integer, 0, false, "[int] NULL", "udi2", "", 15},
    {"ExtraInt3", ColumnKind::Integer, 0, false, "[int] NULL", "udi3", "", 16},
    {"ExtraDouble1", ColumnKind::Double, 0, false, "[float] NULL", "udd1", "", 17},
    {"ExtraDouble2", ColumnKind::Double, 0, false, "[float] NULL", "udd2", "", 18},
    {"ExtraDouble3", ColumnKind::Double, 0, false, "[float] NULL", "udd3", "", 19},
    {"PltVer", ColumnKind::Integer, 0, false, "[int] NULL", "pltver", "PltVer", 20},
    {"Event", ColumnKind::Text, 50, false, "[varchar] (50) NULL", "Event", "", 21},
};
// Positions again follow table order, from 1 to 21. Many keys are shared with the page-load table
// but sit elsewhere: uds1 is ninth there and tenth here, so a column must be looked up in its own
// table and an index must not be carried from one table to the other. Limits differ as well: on
// SQL Server Page holds 2048 characters in VNPLT and 1536 here, and UserAgent holds 500, while in
// SQLite all these Memo columns are unlimited.
inline constexpr ColumnDef kBrowserErrorColumns[] = {
    {"ErrorID", ColumnKind::Identity, 0, false, "[int] IDENTITY (1, 1) NOT NULL", "", "", 0},
    {"LastUpdate", ColumnKind::DateTime, 0, false, "[datetime] NULL", "lu", "", 1},
    {"ErrorType", ColumnKind::Text, 25, false, "[varchar] (25) NULL", "et", "", 2},
    {"ErrorStr", ColumnKind::Memo, 0, false, "[varchar] (1536) NULL", "es", "", 3},
    {"ErrorFile", ColumnKind::Memo, 0, false, "[varchar] (1536) NULL", "ef", "", 4},
    {"ErrorLine", ColumnKind::Integer, 0, false, "[int] NULL", "el", "", 5},
    {"Page", ColumnKind::Memo, 0, false, "[varchar] (1536) NULL", "p", "", 6},
    {"UserID", ColumnKind::Text, 255, false, "[varchar] (255) NULL", "u", "", 7},
    {"SessionID", ColumnKind::Text, 255, false, "[varchar] (255) NULL", "s", "", 8},
    {"UserAgent", ColumnKind::Memo, 0, false, "[varchar] (500) NULL", "ua", "", 9},
    {"ExtraString1", ColumnKind::Text, 255, false, "[varchar] (255) NULL", "uds1", "", 10},
    {"ExtraString2", ColumnKind::Text, 255, false, "[varchar] (255) NULL", "uds2", "", 11},
    {"ExtraString3", ColumnKind::Text, 255, false, "[varchar] (255) NULL", "uds3", "", 12},
    {"ExtraString4", ColumnKind::Text, 255, false, "[varchar] (255) NULL", "uds4", "", 13},
    {"ExtraString5", ColumnKind::Text, 255, false, "[varchar] (255) NULL", "uds5", "", 14},
    {"ExtraInt1", ColumnKind::Integer, 0, false, "[int] NULL", "udi1", "", 15},
    {"ExtraInt2", ColumnKind::Integer, 0, false, "[int] NULL", "udi2", "", 16},
    {"ExtraInt3", ColumnKind::Integer, 0, false, "[int] NULL", "udi3", "", 17},
    {"ExtraDouble1", ColumnKind::Double, 0, false, "[float] NULL", "udd1", "", 18},
    {"ExtraDouble2", ColumnKind::Double, 0, false, "[float] NULL", "udd2", "", 19},
    {"ExtraDouble3", ColumnKind::Double, 0, false, "[float] NULL", "udd3", "", 20},
    {"ErrorVer", ColumnKind::Integer, 0, false, "[int] NULL", "ev", "", 21},
};

// Ties a table to its view, its key names and its columns. Pass it by reference to the element of
// kTables: findViewColumn works out the table's index from the address and returns nullptr or a
// wrong answer for a copy. columnIndex would still work with a copy, since a copied span refers to
// the same column array.
struct TableDef {
  // Written through Dialect::qualify, so it stands here without an owner. It must differ from
  // kJournalMarkTable: recreateStatements drops the tables named here, and the journal marks are
  // meant to outlive that.
  std::string_view table;
  // Tables and views share one set of names in SQLite and in SQL Server, so a view cannot be
  // called the same as a table, nor differ from it in case alone in SQLite. recreateStatements
  // drops the views before the tables they read.
  std::string_view view;
  // SqliteDialect uses this name too: createStatements passes it as the key name, which gives
  // "CONSTRAINT PK_KEY_VNSTATS PRIMARY KEY AUTOINCREMENT" for the statistics table.
  std::string_view accessKeyName;      // primary-key constraint in the Access layout
  // Differs from the Access name for VNSTATS and VNPLT and is the same, PK_BROWERR, for
  // BrowserErrors, so neither name can be derived from the other by a rule.
  std::string_view sqlServerKeyName;   // and in the SQL Server layout
  // The span refers to the constant arrays above and owns nothing. Its order is the column order
  // of CREATE TABLE, and columnIndex gives an offset into it: for VNPLT the identity column is 0,
  // LastUpdate 1 and Event 21. Putting a column in front of another shifts the indexes after it,
  // so anything that stores indexes by number has to follow.
  std::span<const ColumnDef> columns;  // columns[0] is the identity column, columns[1] LastUpdate
};

// Indexed by hit type: 0 statistics, 1 page-load time, 2 browser errors.
inline constexpr TableDef kTables[] = {
    {"VNSTATS", "VNS", "PK_KEY_VNSTATS", "PK_VNSTATS", kStatisticsColumns},
    {"VNPLT", "PLT", "PK_KEY_VNPLT", "PK_VNPLT", kPageLoadColumns},
    {"BrowserErrors", "BROWERR", "PK_BROWERR", "PK_BROWERR", kBrowserErrorColumns},
};
// Written by hand, so it must be changed together with kTables. It sizes the key index and bounds
// both findViewColumn and tableFor. If a fourth table were added and this stayed 3, the create
// statements, which loop over kTables itself, would still make the table, but findViewColumn would
// answer nullptr for it and tableFor(3) would return VNSTATS. A count above the number of entries
// would read past the end of the array.
inline constexpr int kTableCount = 3;

// The table of a hit type; a type outside 0..2 is taken as statistics.
constexpr const TableDef& tableFor(int hitType) {
  // The type is a signed int, so both ends are tested: 1 gives VNPLT, 2 gives BrowserErrors, and
  // -1 or 3 gives VNSTATS. The fallback is silent, so a caller that must reject an unknown type
  // has to test it before the call. The result refers to the element of kTables itself, which is
  // what findViewColumn needs.
  return kTables[hitType >= 0 && hitType < kTableCount ? hitType : 0];
}

}  // namespace qm::reports::schema
