// Helper functions of the client test page and the body elements they query.
#include "component/clienttest/client_helpers.h"

#include "component/clienttest/script_text.h"
#include "component/beacon/ext_properties.h"

namespace qm::component::clienttest {

using namespace core;
using namespace beacon;
namespace {

bool ieWin(const PageInput& p) {
  return p.classes.IE && p.classes.Windows;
}
// IE on a platform other than Windows and Mac, and old Mac IE, get no plug-in probes.
bool noProbes(const PageInput& p) {
  return (p.classes.IE && !p.classes.Windows && !p.classes.Mac) || p.classes.OldMacIE;
}

std::string testFl(const PageInput& p) {
  if (ieWin(p)) {
    std::string body = "testFl() {\n";
    if (p.classes.Modern) body += "  try {\n";
    if (p.classes.IE5Plus)
      body +=
          "  var gv = vantoGetVer(\"{D27CDB6E-AE6D-11CF-96B8-444553540000}\");\n"
          "  if (gv.charAt(0) == '7') return 7;\n";
    body +=
        "  var sfx = ['.8', '.7', '.6', '.5', '.4', '.3'];\n  var num = [8, 7, 6, 5, 4, 3];\n  var a = 0;\n"
        "  for (var i = 0; i < sfx.length; i++) {a = isHere('ShockwaveFlash.ShockwaveFlash' + sfx[i]); if (a == 1) "
        "return num[i];}\n"
        "  a = isHere('ShockwaveFlash.ShockwaveFlash');\n  if (a == 1) return 2;\n  return a;";
    if (p.classes.Modern) body += "\n  } catch (e) {return -2;}";
    return jsBlock(body);
  }
  return jsBlock(
      "testFl() {\n"
      "  for (var i = 11; i >= 3; i--) if (isHere('application/x-shockwave-flash', 'Flash ' + i, 'swf') == 1) return "
      "i;\n"
      "  if (isHere('application/x-shockwave-flash', 'Flash', 'swf') == 1) return 2;\n  return 0;");
}

std::string vantoGetFlashVer() {
  return vbBlock(
      "vantoGetFlashver()\n  On Error Resume Next\n  vantoGetFlashver = \"\"\n"
      "  If ScriptEngineMajorVersion = 1 Then Exit Function\n  Dim i, o\n"
      "  For i = 10 To 2 Step -1\n    Set o = Nothing\n"
      "    Set o = CreateObject(\"ShockwaveFlash.ShockwaveFlash.\" & i)\n"
      "    If IsObject(o) Then\n      If Not (o Is Nothing) Then\n"
      "        vantoGetFlashver = Replace(o.GetVariable(\"$version\"), \"WIN \", \"\")\n"
      "        Exit Function\n      End If\n    End If\n  Next\n");
}

std::string testReal(const PageInput& p) {
  if (ieWin(p)) {
    std::string body = "testReal(f) {\n";
    if (p.classes.Modern) body += "  try {\n";
    body +=
        "  var rv = testRPv(getRPv());\n  if (rv > 3) return rv;\n"
        "  var a = isHere('rmocx.RealPlayer G2 Control'); if (a == 1) return 3;\n"
        "  a = isHere('RealVideo.RealVideo(tm) ActiveX Control (32-bit)'); if (a == 1) return 2;\n"
        "  return isHere('RealPlayer.RealPlayer(tm) ActiveX Control (32-bit)');";
    if (p.classes.Modern) body += "\n  } catch (e) {return -2;}";
    return jsBlock(body);
  }
  const bool withPlugin = !p.a(ExtBitA::Plugin_RealPlayerBuild);
  std::string body = "testReal(f) {\n  var v = plugV('RealPlayer Version', 1);\n";
  if (!p.classes.OldOpera) body += "  if (v != '') return testRPv(unescape(v));\n";
  body += "  if (isHere('', 'RealPlayer Enterprise', '') == 1) return 10;\n";
  if (withPlugin) body += "  if (isHere('', 'RealPlayer Plugin', '') == 1) return 10;\n";
  body +=
      "  if (isHere('', 'RealOne', '') == 1) return 9;\n  var ans = 0;\n"
      "  if (isHere('', 'RealPlayer(tm) LiveConnect-Enabled Plug-In', '') == 1) ans = 4;\n"
      "  else if (isHere('audio/x-pn-realaudio-plugin', 'RealPlayer(tm) G2', '') == 1) ans = 3;\n"
      "  else if (isHere('audio/x-pn-realaudio-plugin', 'RealVideo', '') == 1) ans = 2;\n"
      "  else if (isHere('audio/x-pn-realaudio-plugin', 'RealPlayer', '') == 1) ans = 1;\n";
  if (!p.classes.OldOpera) body += "  if (f > 0 && ans > 0) {var rv = testRPv(getRPv()); if (rv > 3) return rv;}\n";
  body += "  return ans;";
  return jsBlock(body);
}

std::string isHereVb() {
  return vbBlock(
      "isHere(chk)\n  On Error Resume Next\n  isHere = 0\n"
      "  If ScriptEngineMajorVersion <= 1 Then\n    isHere = -1\n    Exit Function\n  End If\n"
      "  Dim o\n  Set o = Nothing\n  Set o = CreateObject(chk)\n"
      "  If IsObject(o) Then\n    If Not (o Is Nothing) Then isHere = 1\n  End If\n");
}

std::string isHereJs(const PageInput& p) {
  std::string mimeTest;
  if (p.classes.Netscape && p.v().Majorver <= 3)
    mimeTest = "(mt)";
  else if (p.classes.Opera && p.v().Majorver >= 5)
    mimeTest = "(mt && mt.enabledPlugin)";
  else
    mimeTest = "(mt && mt.enabledPlugin != false)";
  return jsBlock(
      "isHere(mname, desc, ext) {\n"
      "  if (mname != '') {\n    var mt = navigator.mimeTypes[mname];\n    if (!" +
      mimeTest +
      ") return 0;\n  }\n"
      "  for (var i = 0; i < navigator.plugins.length; i++) {\n    var pl = navigator.plugins[i];\n"
      "    if (String(pl.name).indexOf(desc) >= 0 || String(pl.description).indexOf(desc) >= 0) return 1;\n  }\n"
      "  return 0;");
}

constexpr std::string_view kCheckPlug =
    "<script>\n"
    "function formatVersions(v) {\n"
    "  v = String(v).replace(/^\\s+|\\s+$/g, '');\n"
    "  var hadR = /r\\d/.test(v);\n"
    "  v = v.replace(/[,_]/g, '.').replace(/ r(\\d)/g, '.$1').replace(/r(\\d)/g, '.$1');\n"
    "  if (hadR) {var parts = v.split('.'); while (parts.length < 4) parts[parts.length] = '0'; v = parts.join('.');}\n"
    "  return v;\n}\n"
    "function compareVersions(a, b) {\n"
    "  if (a == '') a = '0';\n  if (b == '') b = '0';\n  if (a == b) return 0;\n"
    "  var x = formatVersions(a).split('.'), y = formatVersions(b).split('.');\n"
    "  var n = Math.min(x.length, y.length);\n"
    "  for (var i = 0; i < n; i++) {\n"
    "    var xi = parseInt(x[i], 10), yi = parseInt(y[i], 10);\n"
    "    if (isNaN(xi)) xi = 0;\n    if (isNaN(yi)) yi = 0;\n"
    "    if (xi != yi) return xi > yi ? 1 : -1;\n"
    "    if (x[i] != y[i]) return x[i] > y[i] ? 1 : -1;\n  }\n"
    "  var rest = x.length > y.length ? x : y;\n"
    "  for (var j = n; j < rest.length; j++) if (parseInt(rest[j], 10) != 0 || /[^0]/.test(rest[j])) return x.length > "
    "y.length ? 1 : -1;\n"
    "  return 0;\n}\n"
    "function checkPlug(r, k) {\n"
    "  var best = '';\n"
    "  try {navigator.plugins.refresh(false);} catch (e) {}\n"
    "  var re = new RegExp(r);\n"
    "  for (var i = 0; i < navigator.plugins.length; i++) {\n"
    "    var pl = navigator.plugins[i];\n"
    "    if (String(pl.name).indexOf(k) < 0) continue;\n"
    "    for (var j = 0; j < pl.length; j++) {\n"
    "      var m = re.exec(pl[j].type);\n"
    "      if (m && m[1] && compareVersions(m[1], best) > 0) best = m[1];\n"
    "    }\n  }\n  return best;\n}\n"
    "</script>\n";

constexpr std::string_view kGetSilverVer =
    "<script>\n"
    "function getsilverver(ct) {\n"
    "  var ok = function(v) {try {return ct.isVersionSupported(v) == true;} catch (e) {return false;}};\n"
    "  for (var a = 5; a >= 1; a--) for (var b = 9; b >= 0; b--) {\n"
    "    if (!ok(a + '.' + b + '.0.0')) continue;\n"
    "    var lo = 0, hi = 100000, c = 50000;\n"
    "    while (lo < hi) {c = Math.floor((lo + hi + 1) / 2); if (ok(a + '.' + b + '.' + c + '.0')) lo = c; else hi = c "
    "- 1;}\n"
    "    c = lo;\n"
    "    for (var d = 9; d >= 0; d--) if (ok(a + '.' + b + '.' + c + '.' + d)) return a + '.' + b + '.' + c + '.' + "
    "d;\n"
    "    return a + '.' + b + '.' + c + '.0';\n  }\n  return '';\n}\n"
    "</script>\n";

std::string isJavaHere(const PageInput& p) {
  // Without plug-in probes there is no way to find a Java plug-in: the test reports Java as not found.
  if (noProbes(p)) return "<script>\nfunction isJavaHere() {\n  return false;\n}\n</script>\n";
  if (p.classes.IE)
    return "<script>\nfunction isJavaHere() {\n  return isHere('JavaWebStart.isInstalled') > 0 || "
           "isHere('JavaSoft.JavaBeansBridge.1') > 0;\n}\n</script>\n";
  return "<script>\nfunction isJavaHere() {\n"
         "  return isHere('','Java Plug') == 1 || isHere('', 'Java(TM) Plug') == 1 || isHere('','Java Embedding "
         "Plug','') == 1 ||\n"
         "    checkPlug('^application\\/x-java.*version=(.*)','Java') != '';\n}\n</script>\n";
}

std::string plugV(const PageInput& p) {
  const BrowserClasses& c = p.classes;
  if (p.v().Majorver < 4 && !c.Mozilla && !c.Firefox && !c.Chrome && !c.Safari)
    return jsBlock("plugV(desc, t) {\n  return '';") + jsBlock("plugVLoop(desc, t, key) {\n  return '';");
  std::string loop =
      "plugVLoop(desc, t, key) {\n"
      "  var re = (t == 1) ? /(Win32[^0-9]*)?(1-)?([0-9][^\\s\"]*)/i : ((t == 2) ? /(Win32[^0-9]*)?(1-)?([0-9].*)/i :\n"
      "    /(Win32[^0-9]*)?(1-)?[0-9\\.]+[^0-9]+([0-9].*)/i);\n"
      "  for (var i = 0; i < navigator.plugins.length; i++) {\n"
      "    var pl = navigator.plugins[i];\n"
      "    if (String(pl[key]).indexOf(desc) < 0) continue;\n";
  if (c.Modern) loop += "    if (desc == 'Acrobat') {try {if (pl.version) return String(pl.version);} catch (e) {}}\n";
  loop +=
      "    var m = re.exec(String(pl.description));\n    if (m == null) m = re.exec(String(pl.name));\n"
      "    if (m == null || !m[3]) return '';\n"
      "    var s = m[3];\n    var dd = s.indexOf('  ');\n    return dd >= 0 ? s.substring(0, dd) : s;\n  }\n  return "
      "'';";
  return jsBlock(
             "plugV(desc, t) {\n  var r = plugVLoop(desc, t, 'name');\n  if (r != '') return escape(r);\n"
             "  r = plugVLoop(desc, t, 'description');\n  if (r != '') return escape(r);\n  return '';") +
         jsBlock(loop);
}

}  // namespace

std::string BuildVantoGetVer(const PageInput& page, const HelperFlags& flags) {
  if (!flags.vantoGetVer || !page.classes.IE5PlusWin) return {};
  return jsBlock(
      "vantoGetVer(id) {\n  try {return document.all(\"caps\").getComponentVersion(id, \"ComponentID\");} catch (e) "
      "{return '';}");
}

std::string BuildHelperFunctions(const PageInput& p, const HelperFlags& f) {
  const bool win = ieWin(p);
  std::string out;
  if (f.testFl && !(p.classes.IE && !p.classes.Windows && !p.classes.Mac)) out += testFl(p);
  if (f.vantoGetFlashVer && win) out += vantoGetFlashVer();
  if (f.testReal && !(p.classes.IE && !p.classes.Windows && !p.classes.Mac)) out += testReal(p);
  if (f.isHere) {
    if (win)
      out += isHereVb();
    else if (!noProbes(p))
      out += isHereJs(p);
  }
  if (f.checkPlug || (f.isJavaHere && !p.classes.IE)) out += kCheckPlug;
  if (f.getsilverver) out += kGetSilverVer;
  if (f.isJavaHere) out += isJavaHere(p);
  if (f.vnVBver && win)
    out += vbBlock(
        "vnVBver()\n  On Error Resume Next\n  vnVBver = \"-3\"\n"
        "  vnVBver = ScriptEngineMajorVersion & \".\" & ScriptEngineMinorVersion & \".\" & ScriptEngineBuildVersion\n");
  if (f.acrobat && win) {
    out += jsBlock(
        "parseAcroVer(v) {\n  var best = -1, ans = '0';\n  var list = String(v).split(',');\n"
        "  for (var i = 0; i < list.length; i++) {\n"
        "    var m = /=(\\d+)\\.(\\d+)\\.(\\d+)/.exec(list[i]);\n    if (m == null) continue;\n"
        "    var n = parseInt(m[1], 10) * 1000000 + parseInt(m[2], 10) * 1000 + parseInt(m[3], 10);\n"
        "    if (n > best) {best = n; ans = m[1] + '.' + m[2] + '.' + m[3];}\n  }\n  return ans;");
    out += vbBlock(
        "getAcroVer()\n  On Error Resume Next\n  getAcroVer = \"\"\n"
        "  If ScriptEngineMajorVersion = 1 Then Exit Function\n"
        "  Dim v\n  v = \"\"\n  v = vnAcrobatObj.GetVersions\n  If v <> \"\" Then v = parseAcroVer(v)\n"
        "  If v <> \"\" And v <> \"0\" Then\n    getAcroVer = v\n    Exit Function\n  End If\n"
        "  If isHere(\"pdf.PdfCtrl.6\") = 1 Or isHere(\"GBDetect.Detect.1\") = 1 Then\n    getAcroVer = \"6\"\n"
        "  ElseIf isHere(\"pdf.PdfCtrl.5\") = 1 Then\n    getAcroVer = \"5\"\n  Else\n"
        "    Dim o\n    Set o = CreateObject(\"Pdf.PdfCtrl.1\")\n    If IsObject(o) Then\n"
        "      Err.Clear\n      o.gotoFirstPage\n"
        "      If Err.Number = 438 Then getAcroVer = \"3\" Else getAcroVer = \"4\"\n    End If\n  End If\n");
  }
  if (f.getRPv) {
    if (win)
      out += vbBlock(
          "getRPv()\n  On Error Resume Next\n  getRPv = \"\"\n  getRPv = vnRealObj.GetVersionInfo()\n"
          "  If getRPv = \"\" Then\n    Dim o\n    Set o = CreateObject(\"rmocx.RealPlayer G2 Control\")\n"
          "    If IsObject(o) Then getRPv = o.GetVersionInfo()\n  End If\n");
    else if (!noProbes(p))
      out += jsBlock(
          "getRPv() {\n  var v = plugV('RealPlayer Version', 1);\n  if (v == '') v = plugV('RealPlayer Enterprise', "
          "1);\n"
          "  if (v == '') v = plugV('RealOne', 1);\n  if (v != '') return unescape(v);\n"
          "  try {if (document.VNRP) return document.VNRP.GetVersionInfo();} catch (e) {}\n  return '';");
  }
  if (f.plugV && !noProbes(p)) out += plugV(p);
  if (f.getQTv && win)
    out += vbBlock(
        "getQTv()\n  On Error Resume Next\n  getQTv = \"\"\n  Dim o\n"
        "  Set o = CreateObject(\"QuickTimeCheckObject.QuickTimeCheck.1\")\n"
        "  If IsObject(o) Then getQTv = o.QuickTimeVersion\n");
  if (f.testDir && win)
    out += jsBlock(
        "testDir() {\n  try {\n    var sfx = ['.8.5.1', '.8.5', '.8', '.7', ''];\n"
        "    var ans = ['8.5.1.0', '8.5.0.0', '8', '7', '6'];\n"
        "    for (var i = 0; i < sfx.length; i++) if (isHere('Swctl.Swctl' + sfx[i]) == 1) return ans[i];\n"
        "    return '';\n  } catch (e) {return '-2';}");
  if (f.vantoGetSPver && win)
    out += vbBlock(
        "vantoGetSPver()\n  On Error Resume Next\n  vantoGetSPver = \"\"\n  Dim o\n"
        "  Set o = CreateObject(\"SWCtl.SWCtl\")\n  If IsObject(o) Then vantoGetSPver = o.ShockwaveVersion(\"\")\n");
  if (f.testRPv && !p.classes.OldOpera && !noProbes(p))
    out += jsBlock(
        "testRPv(v) {\n  var a = String(v).split('.');\n  if (a.length < 4) return 0;\n"
        "  if (a[0] != '6' || a[1] != '0') return 0;\n"
        "  var x = parseInt(a[2], 10), y = parseInt(a[3], 10);\n"
        "  if (x >= 11) return 10;\n  if (x > 8) return 9;\n  if (x == 8) return 8;\n"
        "  if (x == 7) return y >= 788 ? 8 : 7;\n  return 0;");
  if (f.vantoGetMPver) {
    if (win)
      out += vbBlock(
          "vantoGetMPver()\n  On Error Resume Next\n  vantoGetMPver = \"\"\n  Dim o\n"
          "  Set o = CreateObject(\"WMPlayer.OCX.7\")\n  If IsObject(o) Then vantoGetMPver = o.versionInfo\n");
    else
      out += jsBlock(
          "vantoGetMPver() {\n  try {if (window.GeckoActiveXObject) return new "
          "GeckoActiveXObject('WMPlayer.OCX.7').versionInfo;} catch (e) {}\n  return \"\";");
  }
  return out;
}

std::string BuildHelperBodyElements(const PageInput& p, const HelperFlags& f) {
  const bool win = ieWin(p);
  std::string out;
  if (f.getRPv && !win && !noProbes(p))
    out +=
        "<script>if (plugV('RealPlayer Version', 1) == '' && plugV('RealPlayer Enterprise', 1) == '' && "
        "plugV('RealOne', 1) == '' && testReal(0) > 0) document.write('<EMBED TYPE=\"audio/x-pn-realaudio-plugin\" "
        "NAME=\"VNRP\" ID=\"VNRP2\" CONTROLS=\"HomeCtrl\" HEIGHT=0 WIDTH=0></EMBED>');</script>\n";
  if (f.acrobat && win)
    out +=
        "<script>document.write(\"<object id='vnAcrobatObj' style='display: none' "
        "classid='clsid:CA8A9780-280D-11CF-A24D-444553540000'></object>\");</script>\n";
  if (f.getRPv && win)
    out +=
        "<object id='vnRealObj' style='display: none' classid='clsid:CFCDAA03-8BE4-11CF-B84B-0020AFBBCCFA'></object>\n";
  return out;
}

}  // namespace qm::component::clienttest
