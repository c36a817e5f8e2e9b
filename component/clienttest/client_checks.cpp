// The per-property lines of vantoTest, the result list and the font test.
#include "component/clienttest/client_checks.h"

#include <initializer_list>

#include "component/clienttest/clienttest_messages.h"
#include "component/clienttest/script_text.h"
#include "component/core/text_helpers.h"
#include "component/beacon/ext_properties.h"

namespace qm::component::clienttest {

using namespace core;
using namespace state;
using namespace beacon;
namespace {

using namespace ExtBitA;
namespace B = ExtBitB;

constexpr std::string_view kHiddenInputOpen = "<input type=hidden name=";

struct MimeCheck {
  std::string_view mime, name, ext;
};

// Whether the text's braces and parentheses close within it (string literals not looked into).
bool balanced(std::string_view text) {
  int braces = 0, parens = 0;
  char quote = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char ch = text[i];
    if (quote) {
      if (ch == '\\')
        ++i;
      else if (ch == quote)
        quote = 0;
      continue;
    }
    if (ch == '\'' || ch == '"')
      quote = ch;
    else if (ch == '{')
      ++braces;
    else if (ch == '}')
      --braces;
    else if (ch == '(')
      ++parens;
    else if (ch == ')')
      --parens;
    if (braces < 0 || parens < 0) return false;
  }
  return braces == 0 && parens == 0 && quote == 0;
}

bool isIdentifier(std::string_view text) {
  if (text.empty()) return false;
  for (char ch : text)
    if (!((ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '_')) return false;
  return !(text[0] >= '0' && text[0] <= '9');
}

class Collector {
 public:
  Collector(const PageInput& page, CollectingFunction& out) : p(page), c(page.classes), out_(out) {}

  const PageInput& p;
  const BrowserClasses& c;

  // One property's script text. In browsers that know try and catch it runs guarded: an exception in it
  // leaves its variable unset (a var statement is hoisted, so the variable exists) and the lines of the
  // other properties still run, so vantoTest always reaches its post-back. A text that opens a block a
  // later text closes is written as it is.
  void line(std::string_view text) {
    if (!c.Modern || !balanced(text)) {
      lines_ += text;
      return;
    }
    std::size_t start = text.find_first_not_of(' ');
    std::size_t end = text.size();
    while (end > start && (text[end - 1] == '\n' || text[end - 1] == ' ')) --end;
    if (start == std::string_view::npos || start >= end) {
      lines_ += text;
      return;
    }
    lines_ += "  try {" + std::string(text.substr(start, end - start)) + "} catch (e) {}\n";
  }

  // A value sent back under vn + code. Early entries (Flash and RealPlayer) go before all others. A
  // variable that its line left unset (the line threw) is not sent: the property reads as not tested.
  void send(std::string_view code, std::string_view expression, bool early = false) {
    const bool guard = c.Modern && isIdentifier(expression);
    const std::string value(expression);
    if (p.route == 3) {
      std::string input = std::string(kHiddenInputOpen) + "vn_" + std::string(code) + ">";
      (early ? earlyHidden_ : hidden_) += input;
      std::string set = "f.vn_" + std::string(code) + ".value=" + value + ";";
      lines_ += guard ? "  if (typeof(" + value + ") != 'undefined') " + set + "\n" : "  " + set + "\n";
    } else {
      std::string piece = "\"&vn" + std::string(code) + "=\"+" + value;
      if (guard) piece = "(typeof(" + value + ") == 'undefined' ? \"\" : " + piece + ")";
      (early ? earlyList_ : list_) += "+" + piece;
    }
  }

  // A check that may throw: between try and a catch that stores -2 (or nothing) for modern browsers.
  void wrapped(std::string_view body, std::string_view variable, bool catchIgnored = false) {
    if (!c.Modern) {
      lines_ += body;
      return;
    }
    lines_ += "  try{" + std::string(body) + "} catch (e) {";
    if (!catchIgnored) lines_ += std::string(variable) + "=-2;";
    lines_ += "}\n";
  }

  bool modernOr4() const { return p.v().Majorver >= 4 || c.Mozilla || c.Firefox || c.Chrome || c.Safari; }
  bool ieWin() const { return c.IE && c.Windows; }
  bool ieUpTo3() const { return c.IE && p.v().Majorver <= 3; }
  // IE on a platform other than Windows and Mac, and old Mac IE: the page gets no plug-in helpers
  // (client_helpers.cpp), so no line may call them.
  bool noProbes() const { return (c.IE && !c.Windows && !c.Mac) || c.OldMacIE; }

  // The plug-in rule: the ActiveX check for IE on Windows, nothing for IE elsewhere than Windows and Mac
  // and for old Mac IE, the plug-in check for every other browser. True when a line was written.
  bool pluginRule(std::string_view variable, std::initializer_list<std::string_view> progIds,
                  std::initializer_list<MimeCheck> mimes) {
    const std::string v(variable);
    if (ieWin()) {
      std::string body;
      bool first = true;
      for (std::string_view id : progIds) {
        if (first)
          body += "var " + v + " = isHere('" + std::string(id) + "');";
        else
          body += " if (" + v + " == 0) " + v + " = isHere('" + std::string(id) + "');";
        first = false;
      }
      wrapped(body + "\n", v);
      out_.helpers.isHere = true;
      return true;
    }
    if ((c.IE && !c.Windows && !c.Mac) || c.OldMacIE) return false;
    bool first = true;
    for (const MimeCheck& m : mimes) {
      std::string call =
          "isHere('" + std::string(m.mime) + "', '" + std::string(m.name) + "', '" + std::string(m.ext) + "')";
      if (first)
        lines_ += "  var " + v + " = " + call + ";\n";
      else
        lines_ += "  if (" + v + " == 0) " + v + " = " + call + ";\n";
      first = false;
    }
    out_.helpers.isHere = true;
    return true;
  }

  void finish() {
    out_.body += lines_;
    out_.resultList = earlyList_ + list_;
    out_.hiddenInputs = earlyHidden_ + hidden_;
  }

  CollectingFunction& out() { return out_; }

 private:
  CollectingFunction& out_;
  std::string lines_, list_, earlyList_, hidden_, earlyHidden_;
};

std::string trimBlanks(std::string_view text) {
  std::size_t b = 0, e = text.size();
  while (b < e && text[b] == ' ') ++b;
  while (e > b && text[e - 1] == ' ') --e;
  return std::string(text.substr(b, e - b));
}

bool onlyJavaScriptEnabled(const PageInput& p) {
  const std::uint64_t b = p.maskB & ~extBit(B::HighSecurity);
  return p.maskA == extBit(JavaScriptEnabled) && b == 0;
}

bool javaRowsAllowed(const PageInput& p) {
  const BrowserClasses& c = p.classes;
  const CPropvalues& v = p.v();
  if (c.OldOpera || c.MacIE) return false;
  if (c.Netscape && v.Majorver == 3) return false;
  if (c.IE && v.Version == 4.0) return false;
  if (c.Safari && v.Version < 1.2) return false;
  if (c.Mozilla && c.Mac && v.AOL != 0) return false;
  return true;
}

BeaconStatus fontTest(Collector& k, CollectingFunction& out) {
  const PageInput& p = k.p;
  const std::string& list = p.opt().FontsToCheck;
  if (list.empty()) return {E_INVALIDARG, std::string(msg::kNoFonts)};
  if (equalsNoCase(list, "all")) {
    if (p.classes.Mac) return {};
    k.line(
        "  var vnfi = \"\";\n  try {\n    var vnfl = document.all[\"fontax\"].fonts;\n    var vnfa = new Array();\n"
        "    for (var i = 1; i <= vnfl.count; i++) vnfa[vnfa.length] = vnfl(i);\n    vnfa.sort();\n"
        "    var vnfj = '';\n    for (var j = 0; j < vnfa.length; j++) vnfj = vnfj + vnfa[j] + ',';\n"
        "    if (vnfj != '') vnfi = escape(vnfj.substring(0, vnfj.length - 1));\n  } catch (e) {}\n");
    out.fontElements =
        "<object id=\"fontax\" classid=\"clsid:3050F819-98B5-11CF-BB82-00AA00BDCE0B\" height=\"0\" "
        "width=\"0\"></object>\n";
    k.send("fi", "vnfi");
    return {};
  }
  std::vector<std::string> fonts;
  if (!SplitFontList(list, fonts)) return {E_INVALIDARG, std::string(msg::kBlankFont)};
  std::string elements =
      "\n<span id='vnFontSpanSerif' style=\"visibility: hidden\"><font face='serif' size=3>aBcDe9181</font></span>\n"
      "<span id='vnFontSpanSans' style=\"visibility: hidden\"><font face='sans-serif' size=3>aBcDe9181</font></span>\n";
  std::string lines = "  var vnFontHere = \"\";\n  try {\n";
  for (std::size_t i = 0; i < fonts.size(); ++i) {
    const std::string serif = "vnFontSpanSerif" + decimal(static_cast<std::int64_t>(i + 1));
    const std::string sans = "vnFontSpanSans" + decimal(static_cast<std::int64_t>(i + 1));
    std::string face = fonts[i];
    XmlEscapeAttribute(face);
    elements += "<span id='" + serif + "' style=\"visibility: hidden\"><font face='" + face +
                ",serif' size=3>aBcDe9181</font></span>\n";
    elements += "<span id='" + sans + "' style=\"visibility: hidden\"><font face='" + face +
                ",sans-serif' size=3>aBcDe9181</font></span>\n";
    lines += "  vnFontHere = vnFontHere + ((vnFontSpanSerif.offsetWidth != " + serif +
             ".offsetWidth || vnFontSpanSans.offsetWidth != " + sans + ".offsetWidth) ? '1' : '0');\n";
  }
  lines += "  } catch (e) {}\n";
  k.line(lines);
  out.fontElements = elements;
  k.send("fi", "vnFontHere");
  return {};
}

}  // namespace

void SplitCustomPluginId(std::string_view value, std::string& progId, std::string& pluginName) {
  std::size_t comma = value.find(',');
  if (comma == std::string_view::npos) {
    progId.clear();
    pluginName.clear();
    return;
  }
  progId = trimBlanks(value.substr(0, comma));
  pluginName = trimBlanks(value.substr(comma + 1));
}

bool SplitFontList(std::string_view value, std::vector<std::string>& fonts) {
  fonts.clear();
  std::size_t start = 0;
  while (start <= value.size()) {
    std::size_t comma = value.find(',', start);
    std::string_view piece =
        value.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    if (!piece.empty()) {
      std::string name = trimBlanks(piece);
      if (name.empty()) return false;
      fonts.push_back(std::move(name));
    }
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return true;
}

BeaconStatus BuildCollectingFunction(const PageInput& p, const TestBlocks& blocks, CollectingFunction& out) {
  out = CollectingFunction{};
  Collector k(p, out);
  const BrowserClasses& c = p.classes;
  const CPropvalues& v = p.v();
  HelperFlags& h = out.helpers;
  h.isJavaHere = blocks.javaTest;
  if (blocks.javaTest) h.isHere = true;

  if (p.a(Plugin_Custom) && p.opt().ExtPropCustomPluginID.empty())
    return {E_INVALIDARG, std::string(msg::kNoCustomPlugin)};

  if (c.IE5PlusWin) h.vantoGetVer = true;
  out.body = "vantoTest() {\n";
  out.body += kVantoTestGuard;
  if (p.route == 3) out.body += "  var f = document.vantoform;\n";

  // Netscape 3 reads the screen through Java's toolkit.
  const bool toolkit = c.Netscape && v.Majorver == 3 && v.Minorver > 0 && !equalsNoCase(v.Platform, "win16") &&
                       v.Win16 == 0 && (p.a(Height) || p.a(Width) || p.a(ColorDepth));
  // Java may be off or missing: the screen then reads as 0, which says "not detectable".
  if (toolkit)
    k.line(
        "  var tk = null; var scrnn = null;\n  if (typeof(java) != 'undefined' && navigator.javaEnabled()) "
        "{tk=java.awt.Toolkit.getDefaultToolkit(); scrnn=tk.getScreenSize();}\n");

  // Flash version and Flash.
  if ((p.a(Plugin_FlashVerEx) || p.a(Plugin_Flash)) && k.modernOr4()) {
    if (c.IE5PlusWin) {
      k.line("  var vnfx = \"\"; try {vnfx = " + escapeCall("vantoGetFlashVer()") +
             "} catch(e){}; if (vnfx == \"\") {vnfx = " +
             escapeCall("vantoGetVer(\"{D27CDB6E-AE6D-11CF-96B8-444553540000}\")") + "};\n");
      h.vantoGetFlashVer = true;
      k.send("fx", "vnfx");
    } else if (!k.noProbes()) {
      k.line("  var vnfx = plugV('Flash', 2);\n");
      h.plugV = true;
      k.send("fx", "vnfx");
    }
  }
  if (p.a(Plugin_Flash) && !k.noProbes()) {
    if (k.ieWin()) {
      k.line(
          "  var vnfv = new RegExp(\"\\\\d+\").exec(unescape(typeof(vnfx) == 'undefined' ? '' : vnfx)); if (vnfv == "
          "null) vnfv = testFl();\n");
      h.vantoGetFlashVer = true;
    } else {
      k.line("  var vnfv = testFl();\n");
    }
    h.testFl = h.isHere = true;
    k.send("fv", "vnfv", true);
  }
  if (p.a(Plugin_RealPlayer) && !k.noProbes()) {
    k.line("  var rplay = testReal(1);\n");
    h.testReal = h.isHere = h.plugV = true;
    if (!c.OldOpera) h.getRPv = h.testRPv = true;  // old Opera's testReal stops before them
    k.send("rl", "rplay", true);
  }
  if (p.a(Plugin_RealPlayerBuild) && !k.noProbes()) {
    k.wrapped("  var vnrx = " + escapeCall("getRPv()") + ";\n", "vnrx");
    h.getRPv = h.plugV = true;
    if (c.Netscape || c.MacIE || c.Opera || c.Mozilla || c.Firefox || c.Chrome || c.Safari)
      h.testReal = h.isHere = true;
    if (!c.OldOpera) h.testRPv = true;
    k.send("rx", "vnrx");
  }
  if (p.a(JavaEnabled) && !k.ieUpTo3()) {
    k.line("  var je = 0;\n  if (navigator.javaEnabled()) {je = 1;}\n");
    k.send("je", "je");
  }
  if ((p.a(ActiveXEnabled) || p.a(VBScriptEnabled)) && k.ieWin()) {
    k.line("  var vnax = 0;\n");
    if (p.a(VBScriptEnabled)) k.line("  var vnvb = 0;\n");
    k.wrapped("  vnax = isHere('Msxml2.DOMDocument'); if (vnax == 0) { vnax = isHere('Microsoft.ActiveXPlugin.1');}",
              "vnax");
    if (p.a(VBScriptEnabled)) k.line("  if (vnax >= 0) {vnvb=1;}\n");
    h.isHere = true;
    if (p.a(VBScriptEnabled)) k.send("vb", "vnvb");
    if (p.a(ActiveXEnabled)) k.send("ax", "vnax");
  }
  if (p.a(VBScriptBuild) && k.ieWin()) {
    k.wrapped("  var vnvr = vnVBver();\n", "vnvr");
    h.isHere = h.vnVBver = true;
    k.send("vr", "vnvr");
  }
  bool directorLine = false;
  constexpr std::string_view kDirectorIe = "  vndir = 0; vndhold = testDir(); if (vndhold > '0') vndir = 1;\n";
  if (p.a(Plugin_Director)) {
    if (k.ieWin()) {
      k.line(kDirectorIe);
      h.testDir = h.isHere = true;
      directorLine = true;
      k.send("dv", "vndir");
    } else if (!(c.IE && !c.Mac) && !c.OldMacIE) {
      k.line("  var vndir = isHere('application/x-director', 'Director', 'dcr');\n");
      h.isHere = true;
      k.send("dv", "vndir");
    }
  }
  if (p.a(Plugin_DirectorVerEx) && k.modernOr4()) {
    if (c.IE5PlusWin) {
      if (!directorLine) k.line(kDirectorIe);
      k.line(
          "  var vndx = ''; if (vndir) {try {vndx = vantoGetSPver();} catch(e){}; if (vndx == \"\") { if (vndhold >= "
          "'8.5') vndx = vndhold; else vndx = vantoGetVer(\"{166B1BCA-3F9C-11CF-8075-444553540000}\");}}\n");
      h.testDir = h.vantoGetSPver = h.isHere = true;
      k.send("dx", "vndx");
    } else if (!k.noProbes()) {
      k.line("  var vndx = plugV('Director', 2);\n");
      h.plugV = true;
      k.send("dx", "vndx");
    }
  }
  if (p.a(Plugin_QuickTime) &&
      k.pluginRule("vnqt", {"QuickTimeCheckObject.QuickTimeCheck.1"}, {{"video/quicktime", "QuickTime", "mov"}}))
    k.send("qt", "vnqt");
  if (p.a(Plugin_QuickTimeVerEx) && k.modernOr4()) {
    if (c.IE4PlusWin) {
      k.wrapped("  var vnqx = getQTv();\n", "vnqx");
      h.getQTv = true;
      k.send("qx", "vnqx");
    } else if (!c.OldMacIE) {
      k.line("  var vnqx = plugV('QuickTime', 1);\n");
      h.plugV = true;
      k.send("qx", "vnqx");
    }
  }
  bool acrobatIe = false;
  if (p.a(Plugin_Acrobat) || (c.IE4PlusWin && p.a(Plugin_AcrobatVerEx))) {
    if (k.ieWin()) {
      std::string body = "  vnav = getAcroVer();\n  vnab = vnav == '' ? \"0\" : \"1\";\n";
      if (c.Modern)
        k.line("  try{" + body + "  } catch (e) {vnab = -2; vnav = -2;}\n");
      else
        k.line(body);
      h.isHere = h.acrobat = true;
      acrobatIe = true;
      if (p.a(Plugin_Acrobat)) k.send("ab", "vnab");
    } else if (p.a(Plugin_Acrobat) && k.pluginRule("vnab", {},
                                                   {{"application/pdf", "Acrobat", "pdf"},
                                                    {"application/pdf", "PDFViewer", "pdf"},
                                                    {"application/pdf", "nppdf.so", "pdf"}})) {
      k.send("ab", "vnab");
    }
  }
  if (p.a(Plugin_AcrobatVerEx)) {
    if (c.Netscape || c.Opera || c.Mozilla || c.Firefox || c.Chrome || c.Safari || (c.MacIE && v.Majorver >= 5)) {
      k.line("   var vnav = plugV('Acrobat', 1);\n");
      h.plugV = true;
      k.send("av", "vnav");
    } else if (acrobatIe) {
      k.send("av", "vnav");
    }
  }
  if (p.a(Plugin_SVGViewer) &&
      k.pluginRule("vnsv", {"Adobe.SVGCtl.3", "Adobe.SVGCtl.2", "Adobe.SVGCtl.1"}, {{"image/svg", "Adobe SVG", "svg"}}))
    k.send("sv", "vnsv");
  if (p.a(Plugin_CrystalReports) &&
      k.pluginRule("vncr", {"CRViewer.CRViewer"},
                   {{"application/x-ssreportviewer-plugin;version=7.0.100.1", "Seagate Software Report", ""}}))
    k.send("cr", "vncr");
  if (p.a(ServicePack) && c.IE4Plus) {
    k.line("  vnse = " + escapeCall("navigator.appMinorVersion") + ";\n");
    k.send("se", "vnse");
  }
  if (p.a(Plugin_Viewpoint) &&
      k.pluginRule("vnvp", {"AxMetaStream.MetaStreamCtl.1"}, {{"application/x-mtx", "MetaStream", "mtx"}}))
    k.send("vp", "vnvp");
  if (p.a(Plugin_Authorware) && k.pluginRule("vnaw", {"Macromedia.AuthorwareShockwaveControl.1"},
                                             {{"application/x-authorware-map", "Authorware", "aam"}}))
    k.send("aw", "vnaw");
  if (p.a(Plugin_Mapguide) && k.pluginRule("vnmg", {"Autodesk.MGMap.1"}, {{"application/x-mwf", "MapGuide", "mwf"}}))
    k.send("mg", "vnmg");
  if (p.a(Plugin_Citrix) &&
      k.pluginRule("vncx", {"Wfica.WficaCtl.1", "Citrix.ICAClient"}, {{"application/x-ica", "Citrix ICA", "ica"}}))
    k.send("cx", "vncx");
  if (p.a(Plugin_MediaPlayer) &&
      k.pluginRule("vnmp", {c.IE7PlusWin ? "WMPlayer.OCX" : "MediaPlayer.MediaPlayer.1"},
                   {{"application/x-mplayer2", "Windows Media", ""}, {"application/x-drm", "Windows Media", ""}}))
    k.send("mp", "vnmp");
  if (p.a(Plugin_MediaPlayerVerEx)) {
    if (c.IE5PlusWin) {
      k.line(
          "  var mpex = vantoGetVer(\"{6BF52A52-394A-11d3-B153-00C04F79FAA6}\");\n"
          "  if (mpex == \"\") {try {mpex = vantoGetMPver();} catch(e){}; }\n"
          "  if (mpex == \"\") {mpex = vantoGetVer(\"{22D6F312-B0F6-11D0-94AB-0080C74C7E95}\");}\n");
      h.vantoGetMPver = true;
      k.send("mx", "mpex");
    } else if (c.Netscape && v.Version >= 7.1) {
      k.line("  var mpex = vantoGetMPver();\n");
      h.vantoGetMPver = true;
      k.send("mx", "mpex");
    }
  }
  if (p.a(NetMeetingBuild) && c.IE5PlusWin) {
    k.line("  var vnnm = vantoGetVer(\"{44BBA842-CC51-11CF-AAFA-00AA00B6015B}\");\n");
    k.send("nm", "vnnm");
  }
  if (p.a(Plugin_Custom)) {
    std::string progId, name;
    SplitCustomPluginId(p.opt().ExtPropCustomPluginID, progId, name);
    if (k.ieWin()) {
      k.wrapped("  vnpc = isHere('" + JsStringText(progId) + "');", "vnpc");
      h.isHere = true;
      k.send("pc", "vnpc");
    } else if (!(c.IE && !c.Mac) && !c.OldMacIE) {
      k.line("  var vnpc = isHere('', '" + JsStringText(name) + "', '');\n");
      h.isHere = true;
      k.send("pc", "vnpc");
    }
  }
  struct ScreenRow {
    int bit;
    std::string_view code, variable, modern, toolkitLine;
  };
  static constexpr ScreenRow screenRows[] = {
      {ColorDepth, "cd", "vncd", "  var vncd = screen.colorDepth;\n",
       "  var vncd = tk ? tk.getColorModel().getPixelSize() : 0;\n"},
      {Height, "sh", "vnsh", "  var vnsh = screen.height;\n", "  var vnsh = scrnn ? scrnn.height : 0;\n"},
      {Width, "sw", "vnsw", "  var vnsw = screen.width;\n", "  var vnsw = scrnn ? scrnn.width : 0;\n"},
  };
  for (const ScreenRow& row : screenRows) {
    if (!p.a(row.bit)) continue;
    if (k.modernOr4())
      k.line(row.modern);
    else if (toolkit)
      k.line(row.toolkitLine);
    else
      continue;
    k.send(row.code, row.variable);
  }
  if (p.a(WidthAvail) && k.modernOr4()) {
    k.line(c.IE ? "  var vniw = document.body.clientWidth;\n" : "  var vniw = window.innerWidth;\n");
    k.send("iw", "vniw");
  }
  if (p.a(HeightAvail) && k.modernOr4()) {
    k.line(c.IE ? "  var vnih = document.body.clientHeight;\n" : "  var vnih = window.innerHeight;\n");
    k.send("ih", "vnih");
  }
  if (p.a(ConnectionType) && c.IE5PlusWin) {
    k.line(
        "  var vnct = \"\"; try {vnct = document.all(\"caps\").connectionType; if (typeof(vnct) =='undefined') "
        "vnct=\"\";} catch (e) {}\n");
    k.send("ct", "vnct");
  }
  if (p.a(Plugin_iPIXViewer) && k.pluginRule("vnip", {"IPIX.ActiveXCtrl.5"}, {{"application/x-ipix", "iPIX", "ipx"}}))
    k.send("ip", "vnip");
  if (javaRowsAllowed(p)) {
    struct JavaRow {
      bool selected;
      std::string_view code, global;
    };
    const JavaRow rows[] = {{p.a(JavaVersion), "jm", "g_vnjm"},
                            {p.a(JavaVendor), "jv", "g_vnjv"},
                            {p.b(B::OSName), "on", "g_vnon"},
                            {p.b(B::OSVersion), "ov", "g_vnov"},
                            {p.b(B::OSArch), "oa", "g_vnoa"}};
    for (const JavaRow& row : rows) {
      if (!row.selected) continue;
      const std::string variable = "vn" + std::string(row.code);
      // A Java test the chain's watchdog cut short has not answered: its starting value is not sent.
      if (c.Modern)
        k.line("  var " + variable + "; if (vnjdone) " + variable + " = " + escapeCall(row.global) + ";\n");
      else
        k.line("  var " + variable + " = " + escapeCall(row.global) + ";\n");
      h.isHere = true;
      k.send(row.code, variable);
    }
  }
  if (p.route != 3 && onlyJavaScriptEnabled(p)) k.line("  var vnjs=1;\n");
  if (p.a(MSXML) && c.IE4PlusWin) {
    const std::string_view p1 = c.IE7PlusWin ? "Msxml2.DOMDocument.3.0" : "Msxml2.SAXXMLReader.3.0";
    const std::string_view p2 = c.IE7PlusWin ? "Msxml.DOMDocument" : "Microsoft.XMLDOM";
    k.wrapped(
        "  var vnxm = isHere('Msxml2.DOMDocument.6.0');\n  if (vnxm > 0) vnxm = 6;\n"
        "  else if (isHere('Msxml2.DOMDocument.4.0') > 0) vnxm = 4;\n  else if (isHere('" +
            std::string(p1) +
            "') > 0) vnxm = 3;\n  else if (isHere('MSXML2.XSLTemplate') > 0) vnxm = 2;\n  else vnxm = isHere('" +
            std::string(p2) + "');\n",
        "vnxm");
    h.isHere = true;
    k.send("xm", "vnxm");
  }
  if (p.a(TextSize) && c.IE5PlusWin) {
    k.line("  try {vntx = vnSpan.offsetWidth;} catch (e) {vntx=-2;}\n");
    k.send("tx", "vntx");
  }
  if (p.a(JavaScriptBuild) && c.IE5PlusWin) {
    k.line(
        "  var vnjr = ScriptEngineMajorVersion() + \".\" + ScriptEngineMinorVersion() + \".\" + "
        "ScriptEngineBuildVersion();\n");
    k.send("jr", "vnjr");
  }
  if (p.a(TimeZoneDiff) || p.a(BrowserDateTime) || p.a(BrowserDateTimeMs)) k.line("  var d = new Date();\n");
  if (p.a(TimeZoneDiff)) {
    k.line("  var vntz = Math.round((" + decimal(p.serverBiasMinutes) + " - d.getTimezoneOffset())/15) / 4.0;\n");
    k.send("tz", "vntz");
  }
  if (p.a(BrowserDateTime)) {
    k.line("  var vndt = " + escapeCall("d.toLocaleString()") + ";\n");
    k.send("dt", "vndt");
  }
  if (p.a(BrowserDateTimeMs)) {
    k.line("  var vndm = new Date().getTime();\n");
    k.send("dm", "vndm");
  }
  if (p.a(Plugin_JavaVer)) {
    if ((c.MacIE && v.Majorver >= 5) || c.Netscape || c.Opera || c.Mozilla || c.Firefox || c.Chrome || c.Safari) {
      k.line(
          " var vnjp = checkPlug('^application\\/x-java.*version=(.*)','Java');\n"
          "  if (vnjp == '' && isHere('','Java Plug-In 2')) vnjp = '1.6%2b';\n"
          "  if (vnjp == '') vnjp = plugV('Java(TM) Plug', 1);\n"
          "  if (vnjp == '') vnjp = plugV('Java Plug', 1);\n"
          "  if (vnjp == '' && (isHere('','Java Plug-in for Cocoa','') || isHere('','Java Embedding Plug',''))) vnjp = "
          "'1.4%2b';\n");
      h.plugV = h.isHere = h.checkPlug = true;
      k.send("jp", "vnjp");
    } else if (c.IE6PlusWin) {
      k.line(
          "  var vnjp = '';\n"
          "  if (isHere('JavaWebStart.isInstalled.1.7.0.0') > 0) vnjp = '1.7';\n"
          "  else if (isHere('JavaWebStart.isInstalled.1.6.0.0') > 0) vnjp = '1.6';\n"
          "  else if (isHere('JavaWebStart.isInstalled.1.5.0.0') > 0) vnjp = '1.5';\n"
          "  else if (isHere('JavaWebStart.isInstalled.1.4.2.0') > 0) vnjp = '1.4.2';\n"
          "  else if (isHere('JavaSoft.JavaBeansBridge.1') > 0) vnjp = '1.3-';\n");
      h.isHere = true;
      k.send("jp", "vnjp");
    }
  }
  if (p.a(BrowserBuild) && c.IE5PlusWin) {
    k.line("   var vnbd = vantoGetVer(\"{89820200-ECBD-11CF-8B85-00AA005B4383}\");\n");
    k.send("bd", "vnbd");
  }
  if (p.a(FontSmoothing) && c.IE5PlusWin) {
    k.line("   var vnfs = screen.fontSmoothingEnabled;\n");
    k.send("fs", "vnfs");
  }
  if (p.a(LangSystem) && c.IE4Plus) {
    k.line("   var vnls = clientInformation.systemLanguage.toLowerCase();\n");
    k.send("ls", "vnls");
  }
  if (p.a(LangUser)) {
    if (c.IE4Plus) {
      k.line("   var vnlu = clientInformation.userLanguage.toLowerCase();\n");
      k.send("lu", "vnlu");
    } else if (!((c.IE || c.Netscape || c.Opera) && v.Majorver <= 3)) {
      k.line("   var vnlu = navigator.language.toLowerCase();\n");
      k.send("lu", "vnlu");
    }
  }
  if (p.a(MSJVMBuild) && c.IE5PlusWin) {
    k.line(
        "  var vnmjFull = vantoGetVer(\"{08B0E5C0-4FCB-11CF-AAA5-00401C608500}\");\n  var vnmjIncr = '0';\n"
        "  var vnmj;\n  try {\n    if (document.vnjvmd) vnmjIncr = '' + document.vnjvmd.getMSBuildIncrement();\n"
        "    if (vnmjIncr == '0') vnmj = escape(vnmjFull);\n"
        "    else vnmj = escape(vnmjFull.replace(/(\\d+),(\\d+),(\\d+),(\\d+)/, \"$1,$2,\" + vnmjIncr + \",$4\"));\n"
        "  } catch (e) {vnmj = escape(vnmjFull);}\n");
    k.send("mj", "vnmj");
  }
  k.line(blocks.portResultLines);
  if (p.a(ImagesEnabled) && !(c.Netscape && v.Majorver <= 4) && !k.ieUpTo3()) k.send("im", "(oImg?1:0)");
  if (p.a(SSLKeySize) && !k.ieUpTo3()) {
    k.line("  if (typeof(vnsk) == 'undefined') vnsk = -1;\n");
    k.send("sk", "vnsk");
  }
  if (p.a(SSLEnabled) && !k.ieUpTo3()) k.send("sl", "(oc443?1:0)");
  if (p.a(Firewall) && !k.ieUpTo3()) k.send("fw", "(o16771?0:1)");
  if (p.a(OpenPorts) && !k.ieUpTo3()) k.send("op", "vnop");
  if (p.a(ConnectionSpeed)) {
    // A speed test stopped by the chain's watchdog has set nothing: report it as timed out.
    k.line("  if (typeof(vnkbps) == 'undefined') vnkbps = -1;\n");
    k.send("sp", "vnkbps");
  }
  if (p.a(PopupsBlocked)) {
    // The pop-up test answers 1 or 0; false is its starting value, left when the watchdog cut it short.
    if (c.Modern) k.line("  if (vnpb === false) vnpb = undefined;\n");
    k.send("pb", "vnpb");
  }
  if (p.a(FontsInstalled) && c.IE5Plus) {
    if (auto s = fontTest(k, out); s.failed()) return s;
  }
  const bool ie5Win = c.IE5PlusWin;
  if (p.b(B::ContainerBrowser) && ie5Win && v.ContainerBrowser.empty()) {
    k.wrapped("  var vnwb = ''; if (window.external.version) vnwb = " + escapeCall("'Windows Media Player'") + ";\n",
              "vnwb", true);
    k.send("wb", "vnwb");
  }
  if (p.b(B::ContainerVersion) && ie5Win && v.ContainerVersion == 0) {
    k.wrapped(
        "  var vnwv = ''; var vnwmpv = ''; if (window.external.version) {vnwmpv = "
        "/^\\s*(\\d+\\.\\d+|\\d+)/.exec(window.external.version); "
        "if (vnwmpv) vnwv = vnwmpv[1]; vnwv = escape(vnwv);}\n",
        "vnwv", true);
    k.send("wv", "vnwv");
  }
  if (p.b(B::ContainerFullversion) && ie5Win && v.ContainerFullversion.empty()) {
    k.wrapped("  var vnwf = ''; if (window.external.version) vnwf = " + escapeCall("window.external.version") + ";\n",
              "vnwf", true);
    k.send("wf", "vnwf");
  }
  struct DpiRow {
    int bit;
    std::string_view code, line;
  };
  static constexpr DpiRow dpiRows[] = {{B::DisplayXDPIActual, "sx", "  var vnsx = screen.deviceXDPI;\n"},
                                       {B::DisplayYDPIActual, "sy", "  var vnsy = screen.deviceYDPI;\n"},
                                       {B::DisplayXDPILogical, "lx", "  var vnlx = screen.logicalXDPI;\n"},
                                       {B::DisplayYDPILogical, "ly", "  var vnly = screen.logicalYDPI;\n"}};
  for (const DpiRow& row : dpiRows) {
    if (!p.b(row.bit) || !c.IE6PlusWin) continue;
    k.wrapped(row.line, "", true);
    k.send(row.code, "vn" + std::string(row.code));
  }
  if (p.b(B::Broadband)) {
    // Until bb_spdone is set the test has no answer (the watchdog cut it short). The image's own load
    // handler clears bb_img.onload, so an image that loaded before the next poll counts as loaded.
    if (c.Modern)
      k.line("  var vnbb; if (bb_spdone) vnbb = ((g_vnbb != false || bb_img.onload == null) ? \"1\" : \"0\");\n");
    else
      k.line("  var vnbb = (g_vnbb == false ? \"0\" : \"1\");\n");
    k.send("bb", "vnbb");
  }
  if (p.b(B::Plugin_Flip4Mac) && c.Mac) {
    k.line("  var vnfm = plugV('Flip4Mac', 3);\n");
    h.plugV = true;
    k.send("fm", "vnfm");
  }
  if (p.b(B::Plugin_SilverlightVerEx) || p.b(B::Plugin_Silverlight)) {
    bool written = false;
    if (c.IE5PlusWin) {
      k.line(
          "  var vnsg = ''; try {var ct = new ActiveXObject('AgControl.AgControl'); var vnsg = "
          "getsilverver(ct);}catch(e){}\n");
      written = true;
    } else if (c.Modern && !c.OldMacIE) {
      k.line(
          "  var vnsg = ''; if (isHere('application/x-silverlight','Silverlight','scr') == 1) {try {"
          "var vnsgd = document.createElement('div'); document.body.appendChild(vnsgd); "
          "vnsgd.innerHTML = '<embed id=\"vnsgemb\" type=\"application/x-silverlight\" src=\"data:,void\" width=\"0\" "
          "height=\"0\">'; "
          "vnsg = getsilverver(document.getElementById('vnsgemb'));} catch (e) {}}\n");
      h.isHere = true;
      written = true;
    }
    if (written) {
      h.getsilverver = true;
      if (p.b(B::Plugin_Silverlight)) {
        k.line(
            "  var vnsliex = new RegExp(\"\\\\d+\").exec(vnsg); var vnsi = (vnsliex == null) ? '0' : vnsliex[0];"
            " if (vnsi == '') vnsi = '0'; else if (vnsi == '0') vnsi = '1';\n");
        k.send("si", "vnsi");
      }
      if (p.b(B::Plugin_SilverlightVerEx)) k.send("sg", "vnsg");
    }
  }
  if (p.b(B::ConnectionLatency)) {
    k.wrapped("  var vnlt = vnlat; ", "", true);
    k.line("  if (typeof(vnlt) == 'undefined') vnlt = -1;\n");
    k.send("lt", "vnlt");
  }
  if (p.b(B::UploadConnectionSpeed)) {
    k.line("  if (typeof(vnus) == 'undefined') vnus = -1;\n");
    k.send("us", "vnus");
  }
  if (p.b(B::UploadConnectionLatency)) {
    k.line("  if (typeof(vnul) == 'undefined') vnul = -1;\n");
    k.send("ul", "vnul");
  }
  if (p.b(B::OSBitSize) && c.MovieCapable) {
    const int n = AgentOsBitSize(p.userAgent, c.IE && c.Windows);
    k.send("ob",
           n > 0 ? "(getvnswfans('bits') > 0 ? getvnswfans('bits') : " + decimal(n) + ")" : "getvnswfans('bits')");
    if (!c.IE) h.plugV = true;
  }
  if (p.b(B::Plugin_FlashBlocked) && c.MovieCapable) {
    k.send("fb", "(getvnswfans('bits') == -3 ? 1 : (getvnswfans('bits') > 0 ? 0 : -1))");
    if (c.IE)
      h.vantoGetFlashVer = true;
    else
      h.plugV = true;
  }
  if (p.b(B::BrowserBitSize)) {
    const int n = IsWin64Agent(p.userAgent);
    if (n > 0)
      k.line("  var vnbi = " + decimal(n) + ";\n");
    else
      k.line("  var vnbi = (typeof(vnoa) == 'undefined' || vnoa < 0) ? -1 : ( vnoa.indexOf('64') == -1 ? 32 : 64);\n");
    k.send("bi", "vnbi");
  }
  if (p.a(Referrer) && !p.referrer.empty()) {
    const std::string& value = p.route == 3 ? p.referrer : p.referrerEncoded;
    k.line("  var vnrf = \"" + JsStringText(value) + "\";\n");
    if (p.route == 3) k.send("rf", "vnrf");
  }
  k.finish();
  return {};
}

}  // namespace qm::component::clienttest
