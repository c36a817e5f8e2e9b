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

// The tag is left open on purpose: put() appends the field name and the closing bracket, so code
// fx yields a hidden field named vn_fx.
constexpr std::string_view kHiddenInputOpen = "<input type=hidden name=";

// One isHere(mime, name, ext) call for browsers that look plug-ins up by type. Empty members are
// still written, as empty quoted arguments, so the argument positions stay fixed. In a list of
// checks the order matters: pluginRule() writes a later check so that it runs when the earlier
// ones gave 0.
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
      // Skips the character after a backslash, so an escaped quote does not end the string early.
      // Without this, braces that are mere text would be counted from there on.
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
    // A closer that comes before its opener fails at once, even if the totals would match at the
    // end. A text such as "} else {" ends with a brace count of 0, yet wrapped in try it would
    // close the try block itself.
    if (braces < 0 || parens < 0) return false;
  }
  // A text that stops inside a string literal is refused too, because the catch clause put after
  // it would become part of that string.
  return braces == 0 && parens == 0 && quote == 0;
}

// Tells a plain variable from an expression by its characters: ASCII letters, digits and
// underscore, with no digit in front. "vnfx" passes; "(oImg?1:0)" and the empty text do not.
// send() uses the answer to decide whether a typeof guard is put around the value.
bool isIdentifier(std::string_view text) {
  if (text.empty()) return false;
  for (char ch : text)
    if (!((ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '_')) return false;
  return !(text[0] >= '0' && text[0] <= '9');
}

// Gathers what the rows write while vantoTest is being built. A row appends script with line(),
// wrapped() or pluginRule(), then names its answer with send() or sendIfSet(), and sets flags in h
// for the helpers its script calls. The text waits in private buffers until finish() joins them.
// The public flags carry facts from an earlier row to a later one. The object holds references to
// the page, the test blocks and the result, so these have to outlive it.
class Collector {
 public:
  // h is bound to the helpers inside the result, so a flag set by a row is in the result at once,
  // whereas script lines and result entries reach it in finish().
  Collector(const PageInput& page, const TestBlocks& testBlocks, CollectingFunction& out)
      : p(page), c(page.classes), v(page.v()), blocks(testBlocks), h(out.helpers), out_(out) {}

  const PageInput& p;
  const BrowserClasses& c;
  const CPropvalues& v;
  const TestBlocks& blocks;
  HelperFlags& h;

  // What one row leaves for a later one.
  bool toolkit = false;         // Netscape 3 reads the screen through Java's toolkit (tk, scrnn)
  bool directorLine = false;    // row vndv wrote the IE Director line (vndir, vndhold)
  bool acrobatIe = false;       // row vnab wrote the IE Acrobat lines, which also set vnav
  state::BeaconStatus refusal;  // a row that refuses the page (a missing or bad option) ends the build

  // One property's script text. In browsers that know try and catch it runs guarded: an exception in it
  // leaves its variable unset (a var statement is hoisted, so the variable exists) and the lines of the
  // other properties still run, so vantoTest always reaches its post-back. A text that opens a block a
  // later text closes is written as it is.
  void line(std::string_view text) {
    if (!c.Modern || !balanced(text)) {
      lines_ += text;
      return;
    }
    // Trims leading blanks and trailing blanks and line ends, so the guarded form fits on one
    // line: "  var vnjs=1;" becomes "  try {var vnjs=1;} catch (e) {}". A text with nothing but
    // blanks is copied unchanged below, since there is nothing to guard; an empty one adds
    // nothing.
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
    // A value like (oImg?1:0) goes unguarded because it is no identifier, and older browsers get
    // no guard here at all. A row that may leave its variable unset in those browsers has to use
    // sendIfSet().
    put(code, expression, early, c.Modern && isIdentifier(expression));
  }

  // The answer of a chain test, in a variable left unset while the test has not answered (the chain's
  // watchdog ran vantoTest before the test ended): then nothing is sent, in every browser (typeof and
  // the conditional operator are in every script engine that gets the test page).
  void sendIfSet(std::string_view code, std::string_view variable) { put(code, variable, false, true); }

 private:
  // Writes one answer in the form the route needs. On route 3 a form field is declared and a line
  // fills it; otherwise a piece is added to a string expression. Because the route 3 line lands in
  // the same buffer as the test script, a row must call this after the lines that set the
  // variable.
  void put(std::string_view code, std::string_view expression, bool early, bool guard) {
    const std::string value(expression);
    if (p.route == 3) {
      std::string input = std::string(kHiddenInputOpen) + "vn_" + std::string(code) + ">";
      (early ? earlyHidden_ : hidden_) += input;
      // f is the form variable that emitOpening() declares on route 3. This line stays at the
      // row's place even for early entries: early moves the field's declaration, not its
      // assignment.
      std::string set = "f.vn_" + std::string(code) + ".value=" + value + ";";
      lines_ += guard ? "  if (typeof(" + value + ") != 'undefined') " + set + "\n" : "  " + set + "\n";
    } else {
      // For code je and value je this gives "&vnje="+je. With the guard, code fx and value vnfx
      // give a conditional that yields an empty string when vnfx is undefined. A plus sign is put
      // before each piece, so the finished list is meant to follow another string expression.
      std::string piece = "\"&vn" + std::string(code) + "=\"+" + value;
      if (guard) piece = "(typeof(" + value + ") == 'undefined' ? \"\" : " + piece + ")";
      (early ? earlyList_ : list_) += "+" + piece;
    }
  }

 public:
  // A check that may throw: between try and a catch that stores -2 (or nothing) for modern browsers.
  void wrapped(std::string_view body, std::string_view variable, bool catchIgnored = false) {
    // Browsers outside the modern class get the body bare, since try would be a syntax error that
    // stops the script. An exception there is not caught, and the -2 marker cannot appear.
    if (!c.Modern) {
      lines_ += body;
      return;
    }
    // Unlike line(), this does not test the body for balance, so callers must pass complete
    // statements.
    lines_ += "  try{" + std::string(body) + "} catch (e) {";
    // The value -2 keeps a check that threw apart from one that ran and found nothing (0). With
    // catchIgnored the variable keeps whatever it held, and its name is not used, so callers may
    // pass an empty one.
    if (!catchIgnored) lines_ += std::string(variable) + "=-2;";
    lines_ += "}\n";
  }

  // True for any browser from major version 4, and for Mozilla, Firefox, Chrome and Safari
  // whatever their number, since these count versions from low values: a Firefox 1 passes, a
  // Netscape 3 does not.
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
    // Writes a search that stops at the first hit. For SVG on Windows IE the script is "var vnsv =
    // isHere('Adobe.SVGCtl.3'); if (vnsv == 0) vnsv = isHere('Adobe.SVGCtl.2');" and so on, so the
    // ids should be listed in order of preference. The caller must send the variable when the
    // result is true and must not when it is false.
    const std::string name(variable);
    if (ieWin()) {
      std::string body;
      bool first = true;
      for (std::string_view id : progIds) {
        if (first)
          body += "var " + name + " = isHere('" + std::string(id) + "');";
        else
          body += " if (" + name + " == 0) " + name + " = isHere('" + std::string(id) + "');";
        first = false;
      }
      // The whole chain shares one try block: in modern browsers an exception in one lookup ends
      // the search and leaves -2, so the ids after it are not tried.
      wrapped(body + "\n", name);
      h.isHere = true;
      return true;
    }
    // The same condition as noProbes(); the two have to change together. Returning false keeps the
    // caller from sending a variable that no line has set.
    if ((c.IE && !c.Windows && !c.Mac) || c.OldMacIE) return false;
    // These calls are appended directly to the script and so run without the try wrapper that the
    // ActiveX chain has.
    bool first = true;
    for (const MimeCheck& m : mimes) {
      std::string call =
          "isHere('" + std::string(m.mime) + "', '" + std::string(m.name) + "', '" + std::string(m.ext) + "')";
      if (first)
        lines_ += "  var " + name + " = " + call + ";\n";
      else
        lines_ += "  if (" + name + " == 0) " + name + " = " + call + ";\n";
      first = false;
    }
    h.isHere = true;
    return true;
  }

  // Text that comes before the per-property lines (the opening of vantoTest).
  void opening(std::string_view text) { out_.body += text; }
  // Markup for the page, kept apart from the script. A second call replaces the first text rather
  // than adding to it.
  void fontElements(std::string text) { out_.fontElements = std::move(text); }

  // To be called once, after the last row: it appends to the body that opening() has begun, so a
  // second call would repeat the script. The early buffers go in front here, which is how Flash
  // and RealPlayer come first whatever their row order.
  void finish() {
    out_.body += lines_;
    out_.resultList = earlyList_ + list_;
    out_.hiddenInputs = earlyHidden_ + hidden_;
  }

 private:
  CollectingFunction& out_;
  // A build fills either the two list buffers or the two hidden-field buffers, depending on the
  // route; the other pair stays empty. lines_ is used on every route.
  std::string lines_, list_, earlyList_, hidden_, earlyHidden_;
};

// Removes spaces at both ends but leaves tabs and other white space. A text of spaces alone comes
// back empty, which SplitFontList() relies on to spot a blank name.
std::string trimBlanks(std::string_view text) {
  std::size_t b = 0, e = text.size();
  while (b < e && text[b] == ' ') ++b;
  while (e > b && text[e - 1] == ' ') --e;
  return std::string(text.substr(b, e - b));
}

// HighSecurity is masked out first because it may accompany the request without counting as
// another property. Any other bit in either mask makes the answer false.
bool onlyJavaScriptEnabled(const PageInput& p) {
  const std::uint64_t b = p.maskB & ~extBit(B::HighSecurity);
  return p.maskA == extBit(JavaScriptEnabled) && b == 0;
}

// Decides whether the Java test's answers are read at all. The limits are exact: IE 4.0 is refused
// but 4.01 is not, and Safari is accepted from 1.2 up.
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

// The rows of vantoTest ------------------------------------------------------------------------------
// One emitter per property or group of properties sent together: each writes its lines (when its
// selection bit is set and the browser can run them), its result entry and the helpers it calls.

// Before the lines: the custom plug-in check, vantoGetVer, the opening of vantoTest and the form line.
void emitOpening(Collector& k) {
  // Checked in the first row, so a page that asks for the custom plug-in without naming one is
  // refused before any script is written.
  if (k.p.a(Plugin_Custom) && k.p.opt().ExtPropCustomPluginID.empty()) {
    k.refusal = {E_INVALIDARG, std::string(msg::kNoCustomPlugin)};
    return;
  }
  k.h.isJavaHere = k.blocks.javaTest;
  if (k.blocks.javaTest) k.h.isHere = true;
  // Requested here for every IE 5+ Windows page, whichever properties are selected. The Flash,
  // Director, Media Player, NetMeeting, browser build and JVM rows call vantoGetVer without
  // setting this flag themselves, so removing it would break them.
  if (k.c.IE5PlusWin) k.h.vantoGetVer = true;
  // The text starts at the function's name, without the word function.
  k.opening("vantoTest() {\n");
  k.opening(kVantoTestGuard);
  // Needed before any row sends: on route 3 put() writes assignments to fields of f.
  if (k.p.route == 3) k.opening("  var f = document.vantoform;\n");
}

// Netscape 3 reads the screen through Java's toolkit. Java may be off or missing: the screen then reads
// as 0, which says "not detectable".
void emitNetscape3Toolkit(Collector& k) {
  const PageInput& p = k.p;
  // Limited to Netscape 3 with a minor version above 0, off 16-bit Windows, and with at least one
  // screen property selected. The result is kept in k.toolkit because emitScreen() runs later and
  // may use tk and scrnn only if this row declared them.
  k.toolkit = k.c.Netscape && k.v.Majorver == 3 && k.v.Minorver > 0 && !equalsNoCase(k.v.Platform, "win16") &&
              k.v.Win16 == 0 && (p.a(Height) || p.a(Width) || p.a(ColorDepth));
  if (k.toolkit)
    k.line(
        "  var tk = null; var scrnn = null;\n  if (typeof(java) != 'undefined' && navigator.javaEnabled()) "
        "{tk=java.awt.Toolkit.getDefaultToolkit(); scrnn=tk.getScreenSize();}\n");
}

void emitFlashVersion(Collector& k) {
  // Selecting plain Flash is enough to run this row, because emitFlash() takes the major version
  // from vnfx. The full version is then sent as well, even if it was not itself selected.
  if (!(k.p.a(Plugin_FlashVerEx) || k.p.a(Plugin_Flash)) || !k.modernOr4()) return;
  if (k.c.IE5PlusWin) {
    // Two sources in turn: the helper first, then the version of the control's class id if the
    // helper threw or gave an empty text. The inner try keeps a failing helper from skipping the
    // second source.
    k.line("  var vnfx = \"\"; try {vnfx = " + escapeCall("vantoGetFlashVer()") +
           "} catch(e){}; if (vnfx == \"\") {vnfx = " +
           escapeCall("vantoGetVer(\"{D27CDB6E-AE6D-11CF-96B8-444553540000}\")") + "};\n");
    k.h.vantoGetFlashVer = true;
    k.send("fx", "vnfx");
  } else if (!k.noProbes()) {
    k.line("  var vnfx = plugV('Flash', 2);\n");
    k.h.plugV = true;
    k.send("fx", "vnfx");
  }
}

void emitFlash(Collector& k) {
  if (!k.p.a(Plugin_Flash) || k.noProbes()) return;
  // On Windows IE the first run of digits in the unescaped vnfx is the answer, so "9,0,115,0"
  // gives 9. The typeof test covers browsers for which emitFlashVersion() wrote no vnfx; with no
  // digits to find, testFl() is asked instead.
  if (k.ieWin()) {
    k.line(
        "  var vnfv = new RegExp(\"\\\\d+\").exec(unescape(typeof(vnfx) == 'undefined' ? '' : vnfx)); if (vnfv == "
        "null) vnfv = testFl();\n");
    k.h.vantoGetFlashVer = true;
  } else {
    k.line("  var vnfv = testFl();\n");
  }
  k.h.testFl = k.h.isHere = true;
  k.send("fv", "vnfv", true);
}

void emitRealPlayer(Collector& k) {
  if (!k.p.a(Plugin_RealPlayer) || k.noProbes()) return;
  k.line("  var rplay = testReal(1);\n");
  k.h.testReal = k.h.isHere = k.h.plugV = true;
  if (!k.c.OldOpera) k.h.getRPv = k.h.testRPv = true;  // old Opera's testReal stops before them
  k.send("rl", "rplay", true);
}

void emitRealPlayerBuild(Collector& k) {
  if (!k.p.a(Plugin_RealPlayerBuild) || k.noProbes()) return;
  const BrowserClasses& c = k.c;
  // getRPv() is called inside wrapped(), so in modern browsers a failing lookup is sent as -2
  // instead of being left out.
  k.wrapped("  var vnrx = " + escapeCall("getRPv()") + ";\n", "vnrx");
  k.h.getRPv = k.h.plugV = true;
  if (c.Netscape || c.MacIE || c.Opera || c.Mozilla || c.Firefox || c.Chrome || c.Safari)
    k.h.testReal = k.h.isHere = true;
  if (!c.OldOpera) k.h.testRPv = true;
  k.send("rx", "vnrx");
}

void emitJavaEnabled(Collector& k) {
  if (!k.p.a(JavaEnabled) || k.ieUpTo3()) return;
  // je starts at 0, so Java switched off is sent as an answer and not confused with a property
  // that was not tested. Note that the variable has no vn prefix, while the entry is sent as vnje.
  k.line("  var je = 0;\n  if (navigator.javaEnabled()) {je = 1;}\n");
  k.send("je", "je");
}

// vnax and vnvb (vnvb's entry first)
void emitActiveXAndVBScript(Collector& k) {
  const PageInput& p = k.p;
  // Either property runs the ActiveX check, because the VBScript answer is derived from it; vnax
  // is then sent only if it was selected itself.
  if (!(p.a(ActiveXEnabled) || p.a(VBScriptEnabled)) || !k.ieWin()) return;
  k.line("  var vnax = 0;\n");
  if (p.a(VBScriptEnabled)) k.line("  var vnvb = 0;\n");
  k.wrapped("  vnax = isHere('Msxml2.DOMDocument'); if (vnax == 0) { vnax = isHere('Microsoft.ActiveXPlugin.1');}",
            "vnax");
  // What counts is that the check ran, not that it found something. A vnax of 0 or 1 sets vnvb to
  // 1, while -2, stored when isHere threw, leaves vnvb at 0. The line therefore has to follow the
  // check.
  if (p.a(VBScriptEnabled)) k.line("  if (vnax >= 0) {vnvb=1;}\n");
  k.h.isHere = true;
  if (p.a(VBScriptEnabled)) k.send("vb", "vnvb");
  if (p.a(ActiveXEnabled)) k.send("ax", "vnax");
}

void emitVBScriptBuild(Collector& k) {
  if (!k.p.a(VBScriptBuild) || !k.ieWin()) return;
  k.wrapped("  var vnvr = vnVBver();\n", "vnvr");
  k.h.isHere = k.h.vnVBver = true;
  k.send("vr", "vnvr");
}

// Shared by the two Director rows. vndhold keeps what testDir() returned for the version row, and
// vndir becomes 1 when that is above '0': '8.5' gives 1, '0' gives 0.
constexpr std::string_view kDirectorIe = "  vndir = 0; vndhold = testDir(); if (vndhold > '0') vndir = 1;\n";

void emitDirector(Collector& k) {
  if (!k.p.a(Plugin_Director)) return;
  if (k.ieWin()) {
    k.line(kDirectorIe);
    k.h.testDir = k.h.isHere = true;
    k.directorLine = true;
    k.send("dv", "vndir");
  } else if (!(k.c.IE && !k.c.Mac) && !k.c.OldMacIE) {
    k.line("  var vndir = isHere('application/x-director', 'Director', 'dcr');\n");
    k.h.isHere = true;
    k.send("dv", "vndir");
  }
}

void emitDirectorVersion(Collector& k) {
  if (!k.p.a(Plugin_DirectorVerEx) || !k.modernOr4()) return;
  if (k.c.IE5PlusWin) {
    // If emitDirector() has already written this line, vndir and vndhold are set and testDir()
    // need not run again. Otherwise it must be written here, since the next line reads both.
    if (!k.directorLine) k.line(kDirectorIe);
    // The version comes from the first source that answers: vantoGetSPver(), then the text held
    // from testDir() if it is at least '8.5', then the control's class id. When vndir is 0 none is
    // asked and vndx is sent empty.
    k.line(
        "  var vndx = ''; if (vndir) {try {vndx = vantoGetSPver();} catch(e){}; if (vndx == \"\") { if (vndhold >= "
        "'8.5') vndx = vndhold; else vndx = vantoGetVer(\"{166B1BCA-3F9C-11CF-8075-444553540000}\");}}\n");
    k.h.testDir = k.h.vantoGetSPver = k.h.isHere = true;
    k.send("dx", "vndx");
  } else if (!k.noProbes()) {
    k.line("  var vndx = plugV('Director', 2);\n");
    k.h.plugV = true;
    k.send("dx", "vndx");
  }
}

// A row that is the plug-in rule alone.
void pluginRow(Collector& k, int bit, std::string_view code, std::string_view variable,
               std::initializer_list<std::string_view> progIds, std::initializer_list<MimeCheck> mimes) {
  // The selection bit has to be tested first: pluginRule() writes script as a side effect, so
  // calling it for an unselected property would add a test nobody asked for.
  if (k.p.a(bit) && k.pluginRule(variable, progIds, mimes)) k.send(code, variable);
}

void emitQuickTime(Collector& k) {
  pluginRow(k, Plugin_QuickTime, "qt", "vnqt", {"QuickTimeCheckObject.QuickTimeCheck.1"},
            {{"video/quicktime", "QuickTime", "mov"}});
}

void emitQuickTimeVersion(Collector& k) {
  if (!k.p.a(Plugin_QuickTimeVerEx) || !k.modernOr4()) return;
  if (k.c.IE4PlusWin) {
    k.wrapped("  var vnqx = getQTv();\n", "vnqx");
    k.h.getQTv = true;
    k.send("qx", "vnqx");
  } else if (!k.c.OldMacIE) {
    k.line("  var vnqx = plugV('QuickTime', 1);\n");
    k.h.plugV = true;
    k.send("qx", "vnqx");
  }
}

// vnab (for IE on Windows its lines also set vnav)
void emitAcrobat(Collector& k) {
  const PageInput& p = k.p;
  // On IE 4+ for Windows the version property alone also runs this row, because one call to
  // getAcroVer() supplies both answers.
  if (!(p.a(Plugin_Acrobat) || (k.c.IE4PlusWin && p.a(Plugin_AcrobatVerEx)))) return;
  if (k.ieWin()) {
    // Presence is derived from the version: an empty vnav gives "0", any other text gives "1".
    std::string body = "  vnav = getAcroVer();\n  vnab = vnav == '' ? \"0\" : \"1\";\n";
    // Written by hand instead of through wrapped() because a failure has to mark two variables
    // with -2, and wrapped() sets just one.
    if (k.c.Modern)
      k.line("  try{" + body + "  } catch (e) {vnab = -2; vnav = -2;}\n");
    else
      k.line(body);
    k.h.isHere = k.h.acrobat = true;
    // Tells emitAcrobatVersion() that vnav exists. Without it that row would have to call
    // getAcroVer() a second time or skip the answer.
    k.acrobatIe = true;
    if (p.a(Plugin_Acrobat)) k.send("ab", "vnab");
  } else if (p.a(Plugin_Acrobat) && k.pluginRule("vnab", {},
                                                 {{"application/pdf", "Acrobat", "pdf"},
                                                  {"application/pdf", "PDFViewer", "pdf"},
                                                  {"application/pdf", "nppdf.so", "pdf"}})) {
    k.send("ab", "vnab");
  }
}

void emitAcrobatVersion(Collector& k) {
  if (!k.p.a(Plugin_AcrobatVerEx)) return;
  const BrowserClasses& c = k.c;
  if (c.Netscape || c.Opera || c.Mozilla || c.Firefox || c.Chrome || c.Safari || (c.MacIE && k.v.Majorver >= 5)) {
    k.line("   var vnav = plugV('Acrobat', 1);\n");
    k.h.plugV = true;
    k.send("av", "vnav");
  } else if (k.acrobatIe) {
    // No line is needed here: the script emitAcrobat() wrote has already set vnav.
    k.send("av", "vnav");
  }
}

void emitSvgViewer(Collector& k) {
  pluginRow(k, Plugin_SVGViewer, "sv", "vnsv", {"Adobe.SVGCtl.3", "Adobe.SVGCtl.2", "Adobe.SVGCtl.1"},
            {{"image/svg", "Adobe SVG", "svg"}});
}
void emitCrystalReports(Collector& k) {
  pluginRow(k, Plugin_CrystalReports, "cr", "vncr", {"CRViewer.CRViewer"},
            {{"application/x-ssreportviewer-plugin;version=7.0.100.1", "Seagate Software Report", ""}});
}

void emitServicePack(Collector& k) {
  if (!k.p.a(ServicePack) || !k.c.IE4Plus) return;
  k.line("  vnse = " + escapeCall("navigator.appMinorVersion") + ";\n");
  k.send("se", "vnse");
}

void emitViewpoint(Collector& k) {
  pluginRow(k, Plugin_Viewpoint, "vp", "vnvp", {"AxMetaStream.MetaStreamCtl.1"},
            {{"application/x-mtx", "MetaStream", "mtx"}});
}
void emitAuthorware(Collector& k) {
  pluginRow(k, Plugin_Authorware, "aw", "vnaw", {"Macromedia.AuthorwareShockwaveControl.1"},
            {{"application/x-authorware-map", "Authorware", "aam"}});
}
void emitMapguide(Collector& k) {
  pluginRow(k, Plugin_Mapguide, "mg", "vnmg", {"Autodesk.MGMap.1"}, {{"application/x-mwf", "MapGuide", "mwf"}});
}
void emitCitrix(Collector& k) {
  pluginRow(k, Plugin_Citrix, "cx", "vncx", {"Wfica.WficaCtl.1", "Citrix.ICAClient"},
            {{"application/x-ica", "Citrix ICA", "ica"}});
}
void emitMediaPlayer(Collector& k) {
  pluginRow(k, Plugin_MediaPlayer, "mp", "vnmp", {k.c.IE7PlusWin ? "WMPlayer.OCX" : "MediaPlayer.MediaPlayer.1"},
            {{"application/x-mplayer2", "Windows Media", ""}, {"application/x-drm", "Windows Media", ""}});
}

void emitMediaPlayerVersion(Collector& k) {
  if (!k.p.a(Plugin_MediaPlayerVerEx)) return;
  if (k.c.IE5PlusWin) {
    // Three sources in order, each later one asked when mpex is still empty: one class id, the
    // vantoGetMPver() helper, then another class id. The helper has its own try so that its
    // failure still lets the last lookup run.
    k.line(
        "  var mpex = vantoGetVer(\"{6BF52A52-394A-11d3-B153-00C04F79FAA6}\");\n"
        "  if (mpex == \"\") {try {mpex = vantoGetMPver();} catch(e){}; }\n"
        "  if (mpex == \"\") {mpex = vantoGetVer(\"{22D6F312-B0F6-11D0-94AB-0080C74C7E95}\");}\n");
    k.h.vantoGetMPver = true;
    k.send("mx", "mpex");
  } else if (k.c.Netscape && k.v.Version >= 7.1) {
    k.line("  var mpex = vantoGetMPver();\n");
    k.h.vantoGetMPver = true;
    k.send("mx", "mpex");
  }
}

void emitNetMeeting(Collector& k) {
  if (!k.p.a(NetMeetingBuild) || !k.c.IE5PlusWin) return;
  k.line("  var vnnm = vantoGetVer(\"{44BBA842-CC51-11CF-AAFA-00AA00B6015B}\");\n");
  k.send("nm", "vnnm");
}

void emitCustomPlugin(Collector& k) {
  if (!k.p.a(Plugin_Custom)) return;
  std::string progId, name;
  // The option holds both names: "My.Ctl.1, My Plug-in" gives the ProgID My.Ctl.1 for Windows IE
  // and the name My Plug-in for the others. Both pass through JsStringText() before they are put
  // between quotes in the script.
  SplitCustomPluginId(k.p.opt().ExtPropCustomPluginID, progId, name);
  if (k.ieWin()) {
    k.wrapped("  vnpc = isHere('" + JsStringText(progId) + "');", "vnpc");
    k.h.isHere = true;
    k.send("pc", "vnpc");
  } else if (!(k.c.IE && !k.c.Mac) && !k.c.OldMacIE) {
    k.line("  var vnpc = isHere('', '" + JsStringText(name) + "', '');\n");
    k.h.isHere = true;
    k.send("pc", "vnpc");
  }
}

void emitScreen(Collector& k) {
  // One screen property with two ways to read it: modern uses the browser's screen object,
  // toolkitLine the tk and scrnn variables of emitNetscape3Toolkit().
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
    if (!k.p.a(row.bit)) continue;
    // Browsers with neither source are skipped before send(), so the property reads as not tested
    // rather than as 0. IE 3 is such a case.
    if (k.modernOr4())
      k.line(row.modern);
    else if (k.toolkit)
      k.line(row.toolkitLine);
    else
      continue;
    k.send(row.code, row.variable);
  }
}

void emitAvailableSize(Collector& k) {
  if (k.p.a(WidthAvail) && k.modernOr4()) {
    // The IE lines read the size of document.body and so need the body to exist when vantoTest
    // runs. In modern browsers a failure leaves the variable unset and nothing is sent.
    k.line(k.c.IE ? "  var vniw = document.body.clientWidth;\n" : "  var vniw = window.innerWidth;\n");
    k.send("iw", "vniw");
  }
  if (k.p.a(HeightAvail) && k.modernOr4()) {
    k.line(k.c.IE ? "  var vnih = document.body.clientHeight;\n" : "  var vnih = window.innerHeight;\n");
    k.send("ih", "vnih");
  }
}

void emitConnectionType(Collector& k) {
  if (!k.p.a(ConnectionType) || !k.c.IE5PlusWin) return;
  // Reads from the page element with the id caps. vnct starts empty and the script has its own
  // catch, so a page without that element sends an empty value, not a missing one.
  k.line(
      "  var vnct = \"\"; try {vnct = document.all(\"caps\").connectionType; if (typeof(vnct) =='undefined') "
      "vnct=\"\";} catch (e) {}\n");
  k.send("ct", "vnct");
}

void emitIpixViewer(Collector& k) {
  pluginRow(k, Plugin_iPIXViewer, "ip", "vnip", {"IPIX.ActiveXCtrl.5"}, {{"application/x-ipix", "iPIX", "ipx"}});
}

// vnjm, vnjv, vnon, vnov, vnoa: the Java test's answers
void emitJavaAnswers(Collector& k) {
  const PageInput& p = k.p;
  if (!javaRowsAllowed(p)) return;
  struct JavaRow {
    bool selected;
    std::string_view code, global;
  };
  // Pairs each selected property with the global the Java test fills. Unselected ones are skipped
  // in the loop, so vnoa is declared only when OSArch is asked for; emitBrowserBitSize() later
  // looks at that variable.
  const JavaRow rows[] = {{p.a(JavaVersion), "jm", "g_vnjm"},
                          {p.a(JavaVendor), "jv", "g_vnjv"},
                          {p.b(B::OSName), "on", "g_vnon"},
                          {p.b(B::OSVersion), "ov", "g_vnov"},
                          {p.b(B::OSArch), "oa", "g_vnoa"}};
  for (const JavaRow& row : rows) {
    if (!row.selected) continue;
    const std::string variable = "vn" + std::string(row.code);
    // A Java test the chain's watchdog cut short has not answered: its starting value is not sent.
    k.line("  var " + variable + "; if (vnjdone) " + variable + " = " + escapeCall(row.global) + ";\n");
    k.h.isHere = true;
    k.sendIfSet(row.code, variable);
  }
}

// vnjs: script is on (only when nothing else is asked)
void emitJavaScriptOnly(Collector& k) {
  // Declares vnjs without sending it: no result entry is added here.
  if (k.p.route != 3 && onlyJavaScriptEnabled(k.p)) k.line("  var vnjs=1;\n");
}

void emitMsxml(Collector& k) {
  if (!k.p.a(MSXML) || !k.c.IE4PlusWin) return;
  const std::string_view p1 = k.c.IE7PlusWin ? "Msxml2.DOMDocument.3.0" : "Msxml2.SAXXMLReader.3.0";
  const std::string_view p2 = k.c.IE7PlusWin ? "Msxml.DOMDocument" : "Microsoft.XMLDOM";
  // Tries the parser versions from the newest down and stores a number: 6, 4, 3 or 2. If 6.0 and
  // 4.0 are absent but the next id is found, vnxm is 3. When none of these answer, the plain
  // result of the last isHere() is kept. The two ids that vary with the browser are chosen above.
  k.wrapped(
      "  var vnxm = isHere('Msxml2.DOMDocument.6.0');\n  if (vnxm > 0) vnxm = 6;\n"
      "  else if (isHere('Msxml2.DOMDocument.4.0') > 0) vnxm = 4;\n  else if (isHere('" +
          std::string(p1) +
          "') > 0) vnxm = 3;\n  else if (isHere('MSXML2.XSLTemplate') > 0) vnxm = 2;\n  else vnxm = isHere('" +
          std::string(p2) + "');\n",
      "vnxm");
  k.h.isHere = true;
  k.send("xm", "vnxm");
}

void emitTextSize(Collector& k) {
  if (!k.p.a(TextSize) || !k.c.IE5PlusWin) return;
  // The script catches its own failure so that -2 is sent when the vnSpan element cannot be
  // measured; the guard in line() alone would leave the value out.
  k.line("  try {vntx = vnSpan.offsetWidth;} catch (e) {vntx=-2;}\n");
  k.send("tx", "vntx");
}

void emitJavaScriptBuild(Collector& k) {
  if (!k.p.a(JavaScriptBuild) || !k.c.IE5PlusWin) return;
  k.line(
      "  var vnjr = ScriptEngineMajorVersion() + \".\" + ScriptEngineMinorVersion() + \".\" + "
      "ScriptEngineBuildVersion();\n");
  k.send("jr", "vnjr");
}

// vntz, vndt, vndm and the date they read
void emitDateAndTime(Collector& k) {
  const PageInput& p = k.p;
  // d is shared by the time zone and the local time text, so it is written once if either needs
  // it. The millisecond value takes a fresh Date of its own.
  if (p.a(TimeZoneDiff) || p.a(BrowserDateTime) || p.a(BrowserDateTimeMs)) k.line("  var d = new Date();\n");
  if (p.a(TimeZoneDiff)) {
    // Dividing by 15, rounding and dividing by 4 gives hours in quarter steps. With a server bias
    // of 300 minutes and a browser offset of 480, (300 - 480) / 15 is -12, and the answer is -3
    // hours.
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
}

void emitJavaPlugin(Collector& k) {
  if (!k.p.a(Plugin_JavaVer)) return;
  const BrowserClasses& c = k.c;
  if ((c.MacIE && k.v.Majorver >= 5) || c.Netscape || c.Opera || c.Mozilla || c.Firefox || c.Chrome || c.Safari) {
    // The steps run from the most exact to the roughest, each only while vnjp is empty: a version
    // in a registered type, then known plug-in names. The %2b is an escaped plus sign, so '1.6%2b'
    // stands for 1.6+, a lower bound read off a name that carries no exact version.
    k.line(
        " var vnjp = checkPlug('^application\\/x-java.*version=(.*)','Java');\n"
        "  if (vnjp == '' && isHere('','Java Plug-In 2')) vnjp = '1.6%2b';\n"
        "  if (vnjp == '') vnjp = plugV('Java(TM) Plug', 1);\n"
        "  if (vnjp == '') vnjp = plugV('Java Plug', 1);\n"
        "  if (vnjp == '' && (isHere('','Java Plug-in for Cocoa','') || isHere('','Java Embedding Plug',''))) vnjp = "
        "'1.4%2b';\n");
    k.h.plugV = k.h.isHere = k.h.checkPlug = true;
    k.send("jp", "vnjp");
  } else if (c.IE6PlusWin) {
    // Asks for the newest version first and stops at the first hit, so a machine with both 1.6 and
    // 1.5 reports 1.6. With no hit the empty starting value is sent.
    k.line(
        "  var vnjp = '';\n"
        "  if (isHere('JavaWebStart.isInstalled.1.7.0.0') > 0) vnjp = '1.7';\n"
        "  else if (isHere('JavaWebStart.isInstalled.1.6.0.0') > 0) vnjp = '1.6';\n"
        "  else if (isHere('JavaWebStart.isInstalled.1.5.0.0') > 0) vnjp = '1.5';\n"
        "  else if (isHere('JavaWebStart.isInstalled.1.4.2.0') > 0) vnjp = '1.4.2';\n"
        "  else if (isHere('JavaSoft.JavaBeansBridge.1') > 0) vnjp = '1.3-';\n");
    k.h.isHere = true;
    k.send("jp", "vnjp");
  }
}

void emitBrowserBuild(Collector& k) {
  if (!k.p.a(BrowserBuild) || !k.c.IE5PlusWin) return;
  k.line("   var vnbd = vantoGetVer(\"{89820200-ECBD-11CF-8B85-00AA005B4383}\");\n");
  k.send("bd", "vnbd");
}
void emitFontSmoothing(Collector& k) {
  if (!k.p.a(FontSmoothing) || !k.c.IE5PlusWin) return;
  k.line("   var vnfs = screen.fontSmoothingEnabled;\n");
  k.send("fs", "vnfs");
}

void emitLanguages(Collector& k) {
  const PageInput& p = k.p;
  const BrowserClasses& c = k.c;
  if (p.a(LangSystem) && c.IE4Plus) {
    k.line("   var vnls = clientInformation.systemLanguage.toLowerCase();\n");
    k.send("ls", "vnls");
  }
  if (!p.a(LangUser)) return;
  // IE 4+ names the user's language in its own property; the others use navigator.language, which
  // is not read for IE, Netscape or Opera up to version 3. Lower case makes en-US and en-us the
  // same answer.
  if (c.IE4Plus) {
    k.line("   var vnlu = clientInformation.userLanguage.toLowerCase();\n");
    k.send("lu", "vnlu");
  } else if (!((c.IE || c.Netscape || c.Opera) && k.v.Majorver <= 3)) {
    k.line("   var vnlu = navigator.language.toLowerCase();\n");
    k.send("lu", "vnlu");
  }
}

void emitMsJvmBuild(Collector& k) {
  if (!k.p.a(MSJVMBuild) || !k.c.IE5PlusWin) return;
  // The class id gives a version of four numbers, and the page's applet may know a better build.
  // With vnmjFull "5,0,3805,0" and an increment of 3810 the third number is replaced, giving
  // "5,0,3810,0". If the applet is absent, answers 0 or throws, the full version is sent
  // unchanged.
  k.line(
      "  var vnmjFull = vantoGetVer(\"{08B0E5C0-4FCB-11CF-AAA5-00401C608500}\");\n  var vnmjIncr = '0';\n"
      "  var vnmj;\n  try {\n    if (document.vnjvmd) vnmjIncr = '' + document.vnjvmd.getMSBuildIncrement();\n"
      "    if (vnmjIncr == '0') vnmj = escape(vnmjFull);\n"
      "    else vnmj = escape(vnmjFull.replace(/(\\d+),(\\d+),(\\d+),(\\d+)/, \"$1,$2,\" + vnmjIncr + \",$4\"));\n"
      "  } catch (e) {vnmj = escape(vnmjFull);}\n");
  k.send("mj", "vnmj");
}

// vnim, vnsk, vnsl, vnfw, vnop: the port test's flags, and the SSL key size
void emitPortsAndSsl(Collector& k) {
  const PageInput& p = k.p;
  // Has to come before the sends below: on route 3 these become script lines at once, and they
  // read flags such as oc443 and o16771.
  k.line(k.blocks.portResultLines);
  if (p.a(ImagesEnabled) && !(k.c.Netscape && k.v.Majorver <= 4) && !k.ieUpTo3()) k.send("im", "(oImg?1:0)");
  if (p.a(SSLKeySize) && !k.ieUpTo3()) {
    // A key size that was not determined is sent as -1, so the server can tell it from a property
    // that was not asked for.
    k.line("  if (typeof(vnsk) == 'undefined') vnsk = -1;\n");
    k.send("sk", "vnsk");
  }
  if (p.a(SSLEnabled) && !k.ieUpTo3()) k.send("sl", "(oc443?1:0)");
  // The flag is inverted: a true o16771 sends 0, and anything else sends 1.
  if (p.a(Firewall) && !k.ieUpTo3()) k.send("fw", "(o16771?0:1)");
  if (p.a(OpenPorts) && !k.ieUpTo3()) k.send("op", "vnop");
}

void emitConnectionSpeed(Collector& k) {
  if (!k.p.a(ConnectionSpeed)) return;
  // A speed test stopped by the chain's watchdog has set nothing: report it as timed out.
  k.line("  if (typeof(vnkbps) == 'undefined') vnkbps = -1;\n");
  k.send("sp", "vnkbps");
}

void emitPopupsBlocked(Collector& k) {
  if (!k.p.a(PopupsBlocked)) return;
  // The pop-up test answers 1 or 0; false is its starting value, left when the watchdog cut it short.
  // Older script engines know neither === nor undefined: there the answer is copied only when it is one.
  if (k.c.Modern) {
    k.line("  if (vnpb === false) vnpb = undefined;\n");
    k.send("pb", "vnpb");
  } else {
    k.line("  var vnpbr; if (typeof(vnpb) == 'number') vnpbr = vnpb;\n");
    // send() adds no typeof guard outside modern browsers, so sendIfSet() is needed here to leave
    // out an unset vnpbr.
    k.sendIfSet("pb", "vnpbr");
  }
}

// vnfi: the font test
void emitFonts(Collector& k) {
  const PageInput& p = k.p;
  if (!p.a(FontsInstalled) || !k.c.IE5Plus) return;
  const std::string& list = p.opt().FontsToCheck;
  // Reached only for IE 5 and up, so other browsers get their page even when the font option is
  // empty.
  if (list.empty()) {
    k.refusal = {E_INVALIDARG, std::string(msg::kNoFonts)};
    return;
  }
  if (equalsNoCase(list, "all")) {
    if (k.c.Mac) return;
    // Collects the names through the fontax object, sorts them and joins them with commas; the
    // last comma is cut off before escaping, so Verdana and Arial give "Arial,Verdana". If the
    // object cannot be used, vnfi stays empty and is still sent.
    k.line(
        "  var vnfi = \"\";\n  try {\n    var vnfl = document.all[\"fontax\"].fonts;\n    var vnfa = new Array();\n"
        "    for (var i = 1; i <= vnfl.count; i++) vnfa[vnfa.length] = vnfl(i);\n    vnfa.sort();\n"
        "    var vnfj = '';\n    for (var j = 0; j < vnfa.length; j++) vnfj = vnfj + vnfa[j] + ',';\n"
        "    if (vnfj != '') vnfi = escape(vnfj.substring(0, vnfj.length - 1));\n  } catch (e) {}\n");
    // The script above looks this element up by its id, so the two ids must stay equal.
    k.fontElements(
        "<object id=\"fontax\" classid=\"clsid:3050F819-98B5-11CF-BB82-00AA00BDCE0B\" height=\"0\" "
        "width=\"0\"></object>\n");
    k.send("fi", "vnfi");
    return;
  }
  std::vector<std::string> fonts;
  if (!SplitFontList(list, fonts)) {
    k.refusal = {E_INVALIDARG, std::string(msg::kBlankFont)};
    return;
  }
  // Reference texts in the two generic faces. A font under test is drawn twice with the same text,
  // falling back once to serif and once to sans-serif. If it is not installed, both copies take
  // the width of their reference; two references are used because an installed font may happen to
  // match one of them.
  std::string elements =
      "\n<span id='vnFontSpanSerif' style=\"visibility: hidden\"><font face='serif' size=3>aBcDe9181</font></span>\n"
      "<span id='vnFontSpanSans' style=\"visibility: hidden\"><font face='sans-serif' size=3>aBcDe9181</font></span>\n";
  std::string lines = "  var vnFontHere = \"\";\n  try {\n";
  for (std::size_t i = 0; i < fonts.size(); ++i) {
    const std::string serif = "vnFontSpanSerif" + decimal(static_cast<std::int64_t>(i + 1));
    const std::string sans = "vnFontSpanSans" + decimal(static_cast<std::int64_t>(i + 1));
    std::string face = fonts[i];
    // The name comes from an option and goes into a quoted attribute, so it is escaped on a copy
    // first.
    XmlEscapeAttribute(face);
    elements += "<span id='" + serif + "' style=\"visibility: hidden\"><font face='" + face +
                ",serif' size=3>aBcDe9181</font></span>\n";
    elements += "<span id='" + sans + "' style=\"visibility: hidden\"><font face='" + face +
                ",sans-serif' size=3>aBcDe9181</font></span>\n";
    // Adds one digit per font, in list order: 1 if either copy differs in width from its
    // reference, else 0. Three fonts of which only the second is installed give "010". The server
    // has to read the digits against the same split list, in which empty pieces have been dropped.
    lines += "  vnFontHere = vnFontHere + ((vnFontSpanSerif.offsetWidth != " + serif +
             ".offsetWidth || vnFontSpanSans.offsetWidth != " + sans + ".offsetWidth) ? '1' : '0');\n";
  }
  lines += "  } catch (e) {}\n";
  k.line(lines);
  k.fontElements(std::move(elements));
  k.send("fi", "vnFontHere");
}

// vnwb, vnwv, vnwf: the container, read only while the server does not know it
void emitContainer(Collector& k) {
  const PageInput& p = k.p;
  if (!k.c.IE5PlusWin) return;
  if (p.b(B::ContainerBrowser) && k.v.ContainerBrowser.empty()) {
    k.wrapped("  var vnwb = ''; if (window.external.version) vnwb = " + escapeCall("'Windows Media Player'") + ";\n",
              "vnwb", true);
    k.send("wb", "vnwb");
  }
  if (p.b(B::ContainerVersion) && k.v.ContainerVersion == 0) {
    // Keeps the leading number of the host's version, with at most one decimal part: "11.0.5721"
    // gives "11.0" and "7" gives "7". Without a match, vnwv stays empty.
    k.wrapped(
        "  var vnwv = ''; var vnwmpv = ''; if (window.external.version) {vnwmpv = "
        "/^\\s*(\\d+\\.\\d+|\\d+)/.exec(window.external.version); "
        "if (vnwmpv) vnwv = vnwmpv[1]; vnwv = escape(vnwv);}\n",
        "vnwv", true);
    k.send("wv", "vnwv");
  }
  if (p.b(B::ContainerFullversion) && k.v.ContainerFullversion.empty()) {
    k.wrapped("  var vnwf = ''; if (window.external.version) vnwf = " + escapeCall("window.external.version") + ";\n",
              "vnwf", true);
    k.send("wf", "vnwf");
  }
}

void emitDisplayDpi(Collector& k) {
  // The script line must declare vn plus the code, because the loop below builds the sent variable
  // from the code: sx goes with vnsx.
  struct DpiRow {
    int bit;
    std::string_view code, line;
  };
  static constexpr DpiRow dpiRows[] = {{B::DisplayXDPIActual, "sx", "  var vnsx = screen.deviceXDPI;\n"},
                                       {B::DisplayYDPIActual, "sy", "  var vnsy = screen.deviceYDPI;\n"},
                                       {B::DisplayXDPILogical, "lx", "  var vnlx = screen.logicalXDPI;\n"},
                                       {B::DisplayYDPILogical, "ly", "  var vnly = screen.logicalYDPI;\n"}};
  for (const DpiRow& row : dpiRows) {
    if (!k.p.b(row.bit) || !k.c.IE6PlusWin) continue;
    // The variable name can be empty because the catch is an empty one. A browser without the
    // property leaves the variable undefined.
    k.wrapped(row.line, "", true);
    k.send(row.code, "vn" + std::string(row.code));
  }
}

void emitBroadband(Collector& k) {
  if (!k.p.b(B::Broadband)) return;
  // Until bb_spdone is set the test has no answer (the watchdog cut it short). The image's own load
  // handler clears bb_img.onload, so an image that loaded before the next poll counts as loaded.
  k.line("  var vnbb; if (bb_spdone) vnbb = ((g_vnbb != false || bb_img.onload == null) ? \"1\" : \"0\");\n");
  k.sendIfSet("bb", "vnbb");
}

void emitFlip4Mac(Collector& k) {
  if (!k.p.b(B::Plugin_Flip4Mac) || !k.c.Mac) return;
  k.line("  var vnfm = plugV('Flip4Mac', 3);\n");
  k.h.plugV = true;
  k.send("fm", "vnfm");
}

// vnsi, vnsg (vnsi's entry first)
void emitSilverlight(Collector& k) {
  const PageInput& p = k.p;
  // Both properties need the full version in vnsg, so either one runs the detection; the sends
  // further down pick what was asked for.
  if (!(p.b(B::Plugin_SilverlightVerEx) || p.b(B::Plugin_Silverlight))) return;
  if (k.c.IE5PlusWin) {
    k.line(
        "  var vnsg = ''; try {var ct = new ActiveXObject('AgControl.AgControl'); var vnsg = "
        "getsilverver(ct);}catch(e){}\n");
  } else if (k.c.Modern && !k.c.OldMacIE) {
    // Outside IE the version is read from a live plug-in, so a zero-sized embed is added to the
    // page. That is done only after isHere() has found the plug-in.
    k.line(
        "  var vnsg = ''; if (isHere('application/x-silverlight','Silverlight','scr') == 1) {try {"
        "var vnsgd = document.createElement('div'); document.body.appendChild(vnsgd); "
        "vnsgd.innerHTML = '<embed id=\"vnsgemb\" type=\"application/x-silverlight\" src=\"data:,void\" width=\"0\" "
        "height=\"0\">'; "
        "vnsg = getsilverver(document.getElementById('vnsgemb'));} catch (e) {}}\n");
    k.h.isHere = true;
  } else {
    return;
  }
  k.h.getsilverver = true;
  if (p.b(B::Plugin_Silverlight)) {
    // Takes the major version from vnsg: "4.0.50401.0" gives 4. No digits gives 0, meaning not
    // installed. A major version of 0 is raised to 1, since 0 would otherwise read as not
    // installed.
    k.line(
        "  var vnsliex = new RegExp(\"\\\\d+\").exec(vnsg); var vnsi = (vnsliex == null) ? '' : vnsliex[0];"
        " if (vnsi == '') vnsi = '0'; else if (vnsi == '0') vnsi = '1';\n");
    k.send("si", "vnsi");
  }
  if (p.b(B::Plugin_SilverlightVerEx)) k.send("sg", "vnsg");
}

// vnlt, vnus, vnul: the speed tests' other answers
void emitLatencyAndUpload(Collector& k) {
  const PageInput& p = k.p;
  if (p.b(B::ConnectionLatency)) {
    // vnlat may not have been declared if the latency test did not run, and reading it would then
    // throw. The empty catch leaves vnlt undefined, which the next line turns into -1.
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
}

// vnob, vnfb: the Flash movie's answers
void emitMovieAnswers(Collector& k) {
  const PageInput& p = k.p;
  if (!k.c.MovieCapable) return;
  if (p.b(B::OSBitSize)) {
    // The user agent supplies a fallback when the page is built. If n is 64, the script sends the
    // movie's answer when it is above 0 and 64 otherwise; if n is not above 0, the movie's raw
    // answer is sent, including negative ones.
    const int n = AgentOsBitSize(p.userAgent, k.c.IE && k.c.Windows);
    k.send("ob",
           n > 0 ? "(getvnswfans('bits') > 0 ? getvnswfans('bits') : " + decimal(n) + ")" : "getvnswfans('bits')");
    if (!k.c.IE) k.h.plugV = true;
  }
  if (p.b(B::Plugin_FlashBlocked)) {
    // Turns the movie's answer into three states: -3 means blocked (1), a value above 0 shows the
    // movie ran (0), and anything else is undecided (-1).
    k.send("fb", "(getvnswfans('bits') == -3 ? 1 : (getvnswfans('bits') > 0 ? 0 : -1))");
    if (k.c.IE)
      k.h.vantoGetFlashVer = true;
    else
      k.h.plugV = true;
  }
}

void emitBrowserBitSize(Collector& k) {
  if (!k.p.b(B::BrowserBitSize)) return;
  // If the user agent settles the size, the script gets a constant. Otherwise vnoa from
  // emitJavaAnswers() decides: amd64 contains 64 and gives 64, x86 gives 32, and an unset or
  // negative vnoa gives -1. This row must therefore come after the Java one.
  const int n = IsWin64Agent(k.p.userAgent);
  if (n > 0)
    k.line("  var vnbi = " + decimal(n) + ";\n");
  else
    k.line("  var vnbi = (typeof(vnoa) == 'undefined' || vnoa < 0) ? -1 : ( vnoa.indexOf('64') == -1 ? 32 : 64);\n");
  k.send("bi", "vnbi");
}

// vnrf (routes 1 and 2 append it to the result string themselves)
void emitReferrer(Collector& k) {
  const PageInput& p = k.p;
  if (!p.a(Referrer) || p.referrer.empty()) return;
  // A form field is encoded by the browser when it is submitted, so route 3 takes the plain text;
  // the encoded form would be encoded twice.
  const std::string& value = p.route == 3 ? p.referrer : p.referrerEncoded;
  k.line("  var vnrf = \"" + JsStringText(value) + "\";\n");
  if (p.route == 3) k.send("rf", "vnrf");
}

// The rows in the order vantoTest runs them and the result list carries them (Flash and RealPlayer
// put their entries first themselves).
struct Row {
  // A label for the reader: BuildCollectingFunction() uses only the function pointer.
  std::string_view keys;  // what the row sends (or writes)
  void (*emit)(Collector&);
};
// Some positions are binding. The opening comes first, as it may refuse the page and declares f.
// The toolkit row precedes the screen row, vnfx precedes vnfv, vndv precedes vndx, vnab precedes
// vnav, and the Java answers precede vnbi, because the later row reads a variable or a flag the
// earlier one set.
constexpr Row kRows[] = {
    {"the opening", emitOpening},
    {"tk, scrnn", emitNetscape3Toolkit},
    {"vnfx", emitFlashVersion},
    {"vnfv", emitFlash},
    {"vnrl", emitRealPlayer},
    {"vnrx", emitRealPlayerBuild},
    {"vnje", emitJavaEnabled},
    {"vnax, vnvb", emitActiveXAndVBScript},
    {"vnvr", emitVBScriptBuild},
    {"vndv", emitDirector},
    {"vndx", emitDirectorVersion},
    {"vnqt", emitQuickTime},
    {"vnqx", emitQuickTimeVersion},
    {"vnab", emitAcrobat},
    {"vnav", emitAcrobatVersion},
    {"vnsv", emitSvgViewer},
    {"vncr", emitCrystalReports},
    {"vnse", emitServicePack},
    {"vnvp", emitViewpoint},
    {"vnaw", emitAuthorware},
    {"vnmg", emitMapguide},
    {"vncx", emitCitrix},
    {"vnmp", emitMediaPlayer},
    {"vnmx", emitMediaPlayerVersion},
    {"vnnm", emitNetMeeting},
    {"vnpc", emitCustomPlugin},
    {"vncd, vnsh, vnsw", emitScreen},
    {"vniw, vnih", emitAvailableSize},
    {"vnct", emitConnectionType},
    {"vnip", emitIpixViewer},
    {"vnjm, vnjv, vnon, vnov, vnoa", emitJavaAnswers},
    {"vnjs", emitJavaScriptOnly},
    {"vnxm", emitMsxml},
    {"vntx", emitTextSize},
    {"vnjr", emitJavaScriptBuild},
    {"vntz, vndt, vndm", emitDateAndTime},
    {"vnjp", emitJavaPlugin},
    {"vnbd", emitBrowserBuild},
    {"vnfs", emitFontSmoothing},
    {"vnls, vnlu", emitLanguages},
    {"vnmj", emitMsJvmBuild},
    {"vnim, vnsk, vnsl, vnfw, vnop", emitPortsAndSsl},
    {"vnsp", emitConnectionSpeed},
    {"vnpb", emitPopupsBlocked},
    {"vnfi", emitFonts},
    {"vnwb, vnwv, vnwf", emitContainer},
    {"vnsx, vnsy, vnlx, vnly", emitDisplayDpi},
    {"vnbb", emitBroadband},
    {"vnfm", emitFlip4Mac},
    {"vnsi, vnsg", emitSilverlight},
    {"vnlt, vnus, vnul", emitLatencyAndUpload},
    {"vnob, vnfb", emitMovieAnswers},
    {"vnbi", emitBrowserBitSize},
    {"vnrf", emitReferrer},
};

}  // namespace

// Splits at the first comma only, so a plug-in name may contain commas: "A.B, C, D" gives "A.B"
// and "C, D". Without a comma both results are emptied, so no value from an earlier call remains.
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

// Returns false for a name made of spaces, in which case fonts holds the names read before it.
// Empty pieces are dropped instead: "Arial,,Verdana" gives two fonts, while "Arial, ,Verdana" is
// refused. An empty value succeeds with an empty list, so callers check for that themselves.
bool SplitFontList(std::string_view value, std::vector<std::string>& fonts) {
  fonts.clear();
  std::size_t start = 0;
  // The bound includes the end of the text, so a trailing comma leads to one more round with an
  // empty piece, which is dropped before the loop ends.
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

// Runs the rows in table order and stops at the first refusal, whose status is returned. In that
// case finish() has not run, so out may hold the opening and some helper flags but no test lines
// or result list; callers should use it only after success.
BeaconStatus BuildCollectingFunction(const PageInput& p, const TestBlocks& blocks, CollectingFunction& out) {
  // Clears what an earlier build left: the rows switch helper flags on and append to the body, so
  // old content would survive into the new page.
  out = CollectingFunction{};
  Collector k(p, blocks, out);
  for (const Row& row : kRows) {
    row.emit(k);
    if (k.refusal.failed()) return k.refusal;
  }
  k.finish();
  return {};
}

}  // namespace qm::component::clienttest
