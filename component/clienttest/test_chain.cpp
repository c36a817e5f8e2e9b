// The test chain and the chain tests' scripts of the client test page.
#include "component/clienttest/test_chain.h"

#include <vector>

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

// Writes the browser scripts that run the selected client tests one after another and then collect
// the results. BuildTestBlocks queues the call of each selected test in a fixed order, with the
// collecting call last, and then has the tests' scripts built into TestBlocks. Each builder takes
// the call that follows its own test from the shared queue and writes it where its script ends, so
// the builders must run in queue order. They also add their globals and the time they may need.
// The SSL key check and the in-page speed script stand outside this chain.
constexpr std::string_view kDefaultPopupFeatures =
    "width=1,height=1,location=no,toolbar=no,status=no,menubar=no,scrollbars=no,resizable=no,top=3000,left=3000";
constexpr std::string_view kAppletLegal = "Client test applet of the Quelmar detection component.";
constexpr std::int64_t kPopupLimitMs = 5000;  // a pop-up that never loads
// 6500 ms in all: the 2500 ms start delay buildJavaTest uses for Opera, six steps of 500 ms for
// the tries of javaTest, and 1000 ms to spare.
constexpr std::int64_t kJavaLimitMs = 2500 + 6 * 500 + 1000;
constexpr std::int64_t kChainMarginMs = 2000;

bool ieUpTo3(const PageInput& p) {
  return p.classes.IE && p.v().Majorver <= 3;
}
bool netscapeUpTo(const PageInput& p, int major) {
  return p.classes.Netscape && p.v().Majorver <= major;
}

bool javaBits(const PageInput& p) {
  return p.a(JavaVersion) || p.a(JavaVendor) || p.b(B::OSArch) || p.b(B::OSName) || p.b(B::OSVersion);
}

// Ports ------------------------------------------------------------------------------------------------

BeaconStatus splitPorts(std::string_view list, std::vector<std::string>& ports) {
  // An empty list is an error, but one holding nothing except separators passes and yields no
  // ports. The limit of 999 below counts characters, not ports.
  if (list.empty()) return {E_INVALIDARG, std::string(msg::kNoPorts)};
  if (list.size() > 999) return {E_INVALIDARG, std::string(msg::kPortsTooLong)};
  std::string piece;
  // Ends the current piece. An empty piece is fine, so "80, 443" gives two ports although comma
  // and space follow each other; "8a" stops the split with an error naming it.
  auto flush = [&]() -> BeaconStatus {
    if (piece.empty()) return {};
    for (char c : piece)
      if (c < '0' || c > '9')
        return {E_INVALIDARG, std::string(msg::kBadPortBefore) + piece + std::string(msg::kBadPortAfter)};
    ports.push_back(piece);
    piece.clear();
    return {};
  };
  for (char c : list) {
    if (c == ',' || c == ' ') {
      if (auto s = flush(); s.failed()) return s;
    } else {
      piece += c;
    }
  }
  return flush();
}

// Writes one image probe: flag "80" gives the image IDo80 and the result variable o80. Both
// outcomes raise portcnt, so the wait can stop early once all probes have answered. The handlers
// are set before src, so that no event is missed. The flag becomes part of variable names and must
// hold only characters valid there.
std::string probeLine(std::string_view flag, std::string_view address) {
  // The flag starts false: a probe that neither loads nor fails before the wait ends is not reachable.
  std::string id = "IDo" + std::string(flag);
  std::string o = "o" + std::string(flag);
  return "  " + o + "=false; var " + id + " = new Image();" + id + ".onload = function(){" + o +
         "=true; portcnt++;}; " + id + ".onerror = function(){" + o + "=false; portcnt++;}; " + id + ".src='" +
         JsStringText(address) + "';\n";
}

// The probes run side by side; waitForPortTest looks every 100 ms and calls the next test when
// portcnt reaches the number of probes or ExtPropFWTimeout ms have passed. The lines that turn the
// flags into values are kept apart in portResultLines. A bad port list returns through status
// before a call is taken from the queue.
void buildPortTest(const PageInput& page, TestBlocks& blocks, BeaconStatus& status) {
  const BrowserObjOptions& o = page.opt();
  blocks.globals += "  var portcnt = 0;\n  var portstart;\n";
  int probes = 0;
  // The time in the query changes the address between page requests, so a cached image does not
  // pass for a reachable port.
  const std::uint32_t p = page.nowSeconds;
  const std::string pText = decimal(p);
  std::string lines;
  std::string results;
  if (page.a(OpenPorts)) {
    std::vector<std::string> ports;
    status = splitPorts(o.PortsToCheck, ports);
    if (status.failed()) return;
    results += "  var vnop = \"\";\n";
    for (const std::string& port : ports) {
      ++probes;
      // Defines a flag that portTest has not set, because reading an undeclared variable would
      // stop the script.
      results += "  if (typeof(o" + port + ")=='undefined') o" + port + "=false;\n";
      // With 80 and 443 open vnop becomes ",80,443"; the lines after the loop drop the first
      // comma, and escape gives "80%2C443".
      results += "  vnop = vnop + (o" + port + "?\"," + port + "\":\"\")\n";
      lines += probeLine(port, PortProbeAddress(o.PortCheckURL, port, p));
    }
    results += netscapeUpTo(page, 3) ? "  if (vnop.length) vnop = vnop.substring(1);\n"
                                     : "  if (vnop.length) vnop = vnop.substr(1, vnop.length-1);\n";
    results += "  vnop = escape(vnop);\n";
  }
  if (page.a(Firewall)) {
    ++probes;
    results += "  if (typeof(o16771)=='undefined') o16771=false;\n";
    lines += probeLine("16771", PortProbeAddress(o.PortCheckURL, "16771", p));
  }
  if (page.a(SSLEnabled)) {
    ++probes;
    results += "  if (typeof(oc443)=='undefined') oc443=false;\n";
    // The c keeps this flag, oc443, apart from o443, which a listed port 443 uses.
    lines += probeLine("c443", o.SSLCheckURL + "/vantop1.gif?p=" + pText);
  }
  if (page.a(ImagesEnabled) && !netscapeUpTo(page, 4) && !ieUpTo3(page)) {
    ++probes;
    results += "  if (typeof(oImg)=='undefined') oImg=false;\n";
    // An https page loads the image from the SSL address, so that it is not mixed content.
    const std::string& base = page.https ? o.SSLCheckURL : o.PortCheckURL;
    lines += probeLine("Img", base + "/vantop1.gif?p=" + pText);
  }
  const std::string next = getNextJSFunc(blocks.chain);
  blocks.portResultLines = results;
  blocks.portScript = "<script>\nfunction portTest() {\n" + lines +
                      "  portstart = new Date().getTime();\n  window.setTimeout('waitForPortTest()', 100);\n"
                      "}\n</script>\n"
                      "<script>function waitForPortTest() {\n  if (portcnt >= " +
                      decimal(probes) + " || new Date().getTime() - portstart > " + decimal(o.ExtPropFWTimeout) + ") " +
                      next + "\n  else\n    window.setTimeout('waitForPortTest()', 100);\n}\n</script>\n";
  // The wait can overrun its timeout by about one 100 ms poll; the 200 ms cover that.
  blocks.chainLimitMs += o.ExtPropFWTimeout + 200;
}

// Pop-up -----------------------------------------------------------------------------------------------

void buildPopupTest(const PageInput& page, TestBlocks& blocks) {
  const BrowserObjOptions& o = page.opt();
  // Stays false when the test gives no answer; otherwise it becomes 1 for blocked or 0 for opened.
  blocks.globals += "var vnpb = false;\n";
  std::string file = o.PopupFileName;
  bool closeOwnPage = false;
  // Chrome is judged after the load event, so the window needs a page to load: without a
  // configured file it opens this page again with vnspc=1 and is closed after the check. A
  // configured pop-up is left open.
  if (page.classes.Chrome && file.empty()) {
    file = page.pageUrl + "?vnspc=1";
    closeOwnPage = true;
  }
  const std::string features =
      o.PopupWindowFeatures.empty() ? std::string(kDefaultPopupFeatures) : o.PopupWindowFeatures;
  // window.open may throw as well as return null; the catch leaves pwin null, which counts as
  // blocked.
  std::string open = "  var pwin = null;\n  try {pwin = window.open('" + JsStringText(file) + "',";
  if (o.PopupWindowName.empty())
    open += "null,'";
  else
    open += "'" + JsStringText(o.PopupWindowName) + "','";
  open += JsStringText(features) + "');} catch (e) {}\n";
  const std::string next = getNextJSFunc(blocks.chain);
  std::string body = "vantoPopTest() {\n" + open;
  // Other browsers are judged as soon as window.open returns. Chrome waits for load and then takes
  // a screenX of 0 as blocked; vnpopnext lets only its first call through, so the next test cannot
  // start twice.
  if (!page.classes.Chrome) {
    body += "  var blocked = true;\n";
    // A window opened without a file is closed again, and only a close that works counts as not
    // blocked. In the other case a window object is enough.
    if (o.PopupFileName.empty() && page.classes.Modern)
      body += "  if (pwin != null) try {pwin.close();blocked=false;} catch(e) {}\n";
    else
      body += "  if (pwin != null) blocked = false;\n";
    body += "  vnpb = blocked ? 1 : 0;\n  " + next;
  } else {
    // The window reports through its load event; a window that cannot be watched, or none at all (a
    // blocked pop-up), goes on with the chain at once.
    body +=
        "  var blocked = false;\n  var vnpopdone = false;\n"
        "  var vnpopnext = function() {if (vnpopdone) return; vnpopdone = true; " +
        next +
        "};\n"
        "  if (pwin != null) {\n"
        "    try {pwin.onload = function() {window.setTimeout(function() {\n"
        "      try {vnpb = (pwin.screenX == 0) ? 1 : 0;" +
        std::string(closeOwnPage ? " pwin.close();" : "") +
        "} catch (e) {}\n      vnpopnext();}, 0);};} catch (e) {vnpopnext();}\n"
        "  } else {\n    vnpb = 1;\n    vnpopnext();\n  }";
  }
  blocks.popupScript = jsBlock(body);
  blocks.chainLimitMs += kPopupLimitMs;
}

// Flash ------------------------------------------------------------------------------------------------

std::string movieParams() {
  static constexpr std::string_view params[][2] = {{"movie", "vantocap.swf"},
                                                   {"quality", "high"},
                                                   {"bgcolor", "#ffffff"},
                                                   {"play", "true"},
                                                   {"loop", "true"},
                                                   {"wmode", "window"},
                                                   {"scale", "showall"},
                                                   {"menu", "true"},
                                                   {"devicefont", "false"},
                                                   {"salign", ""},
                                                   {"allowScriptAccess", "sameDomain"}};
  std::string out;
  for (const auto& p : params)
    out += "<param name=\"" + std::string(p[0]) + "\" value=\"" + std::string(p[1]) + "\" />";
  return out;
}

// The objects are nested so that a browser unable to use the outer one falls back to the one
// inside. The tags must stay balanced: two objects opened and closed for IE, three for the rest.
std::string movieMarkup(bool ie) {
  const std::string params = movieParams();
  const std::string inner =
      "<object type=\"application/x-shockwave-flash\" data=\"vantocap.swf\" width=\"0\" height=\"0\">" + params;
  std::string out =
      "<object classid=\"clsid:d27cdb6e-ae6d-11cf-96b8-444553540000\" width=\"0\" height=\"0\" "
      "id=\"vantocap\" align=\"middle\">" +
      params + inner;
  if (!ie) out += inner + "</object>";
  out += "</object></object>";
  return out;
}

// Tries the key itself, then vnstatus, else -3, so a failed test gives its status for whichever
// key is asked.
constexpr std::string_view kGetSwfAnswer =
    "function getvnswfans(s) {\n"
    "  if (typeof(vnswfans[s]) != 'undefined') return vnswfans[s];\n"
    "  if (typeof(vnswfans['vnstatus']) != 'undefined') return vnswfans['vnstatus'];\n"
    "  return -3;\n}\n";

// Writes a movie into the page and waits until vn_swf is called. The status is -1 when the Flash
// version is unknown or below 10, -3 when no answer came in time and -4 when the markup could not
// be written. The first call of vn_swf wins: vnswfrun turns later ones away, so a late answer
// neither replaces the result nor starts the next test again.
void buildFlashTest(const PageInput& page, TestBlocks& blocks) {
  blocks.globals += "var vnswfans = new Object();\nvar vnswfrun = false;\nvar vnswfhandle = null;\n";
  const int bits = AgentOsBitSize(page.userAgent, page.classes.IE && page.classes.Windows);
  const std::string next = getNextJSFunc(blocks.chain);
  // When the agent text already gives the bit size and the blocked check is not wanted, no movie
  // is needed. The script must still exist, since its call is queued and has to pass control on.
  if (bits > 0 && !page.b(B::Plugin_FlashBlocked)) {
    blocks.flashScript =
        "<script>\nfunction vn_writeflash() {\n " + next + "\n}\n" + std::string(kGetSwfAnswer) + "</script>\n";
    return;
  }
  int wait = 2500;
  if (page.classes.Mac) wait = javaBits(page) ? 7000 : 3500;
  std::string s = "<script>\nfunction vn_writeflash() {\n  var bv = 0;\n";
  if (page.classes.IE) {
    s += "  var vnfx = '';\n  try {vnfx = escape(vantoGetFlashVer());} catch (e) {}\n"
         "  if (vnfx == '') {try {vnfx = escape(vantoGetVer(\"{D27CDB6E-AE6D-11CF-96B8-444553540000}\"));} catch (e) "
         "{}}\n"
         "  var vnbvm = /\\d+/.exec(vnfx);\n";
  } else {
    s += "  var vnbvm = null;\n  try {vnbvm = /\\d+/.exec(plugV('Flash',2));} catch (e) {}\n";
  }
  // vnbvm holds the first run of digits of the version text, so a version starting "32." gives 32;
  // without digits it is null and bv stays 0.
  s += "  if (vnbvm != null) bv = parseInt(vnbvm[0], 10);\n";
  // The timer is armed after the markup is written, so a throw while writing leads straight to -4
  // with no timer left behind.
  s += "  if (bv >= 10) {\n    try {\n      var ln = '" + JsStringText(movieMarkup(page.classes.IE)) +
       "';\n      document.getElementById('vnflashtester').innerHTML = ln;\n"
       "      vnswfhandle = window.setTimeout('vn_swf({\"vnstatus\":-3})', " +
       decimal(wait) +
       ");\n    } catch (e) {vn_swf({'vnstatus':-4}); return;}\n"
       "  } else {\n    try {vn_swf({'vnstatus':-1});} catch (e) {}\n  }\n}\n";
  s += "function vn_swf(r) {\n  if (vnswfrun) return;\n  vnswfrun = true;\n"
       "  if (vnswfhandle != null) window.clearTimeout(vnswfhandle);\n"
       "  try {vnswfans = r;} catch (e) {}\n  " +
       next + "\n}\n";
  s += std::string(kGetSwfAnswer) + "</script>\n";
  blocks.flashScript = s;
  blocks.chainLimitMs += wait + 500;
}

// Java -------------------------------------------------------------------------------------------------

void buildJavaTest(const PageInput& page, TestBlocks& blocks) {
  // vnjdone marks an answer (or the lack of Java): a test the watchdog cut short sends no value. It is
  // declared with the globals, whose script every engine reads; vantoTest reads it even where the test's
  // own script was refused (an engine without try and catch).
  blocks.globals += "var g_vnjm=g_vnjv=g_vnon=g_vnov=g_vnoa=-1;\nvar vnjdone = false;\n";
  blocks.javaTest = true;
  const BrowserObjOptions& o = page.opt();
  const std::string next = getNextJSFunc(blocks.chain);
  // The answers use -1 for an empty text, -2 when the applet calls kept failing and -3 when Java
  // is off or absent. This piece goes on with the chain itself, as javaTest is not started then.
  const std::string noJava = "    g_vnjm=g_vnjv=g_vnon=g_vnov=g_vnoa=-3;\n    vnjdone = true;\n    " + next + "\n";
  std::string s = "<script>\nvar vnjvmdout = false;\nfunction prepJavaTest() {\n";
  // Type 1 adds the applet from the script when the test starts, and vnjvmdout keeps a second call
  // from adding another. Otherwise javaApplet is set, and the script expects an applet named
  // vnjvmd on the page.
  if (o.JavaCheckType == 1) {
    const int delay = page.classes.Opera ? 2500 : 0;
    s += "  if (vnjvmdout) return;\n  vnjvmdout = true;\n"
         "  var vnjh = false;\n  try {vnjh = navigator.javaEnabled() && isJavaHere();} catch (e) {}\n"
         "  if (vnjh) {\n"
         "    try {var vnjs = document.createElement('span'); document.body.appendChild(vnjs); vnjs.innerHTML = '" +
         JsStringText(JavaAppletMarkup(page)) +
         "';} catch (e) {}\n"
         "    window.setTimeout('javaTest();', " +
         decimal(delay) + ");\n  } else {\n" + noJava + "  }\n";
  } else {
    blocks.javaApplet = true;
    s += "  var vnjh = false;\n  try {vnjh = navigator.javaEnabled() && isJavaHere();} catch (e) {}\n"
         "  if (vnjh) {\n    window.setTimeout('javaTest();', 0);\n  } else {\n" +
         noJava + "  }\n";
  }
  // The applet may not be ready yet, so a failing call is repeated after 500 ms. Five failures are
  // retried, 2500 ms of waiting in all, and the sixth sets -2. The chain goes on only after an
  // answer or that last failure.
  s += "}\n\nvar javaretries = 0\nfunction javaTest() {\n"
       "  var vnjok = false;\n"
       "  try {\n"
       "    var jm = document.vnjvmd.getJavaVersion(); var jv = document.vnjvmd.getJavaVendor();\n"
       "    var on = document.vnjvmd.getOSName(); var ov = document.vnjvmd.getOSVersion();\n"
       "    var oa = document.vnjvmd.getOSArch();\n"
       "    g_vnjm = (jm == '') ? -1 : jm; g_vnjv = (jv == '') ? -1 : jv; g_vnon = (on == '') ? -1 : on;\n"
       "    g_vnov = (ov == '') ? -1 : ov; g_vnoa = (oa == '') ? -1 : oa;\n"
       "    vnjok = true;\n"
       "  } catch (e) {\n"
       "    if (javaretries++ < 5) {\n      window.setTimeout('javaTest();', 500);\n      return;\n    }\n"
       "    try {console.log('VN output:', e);} catch (e2) {}\n"
       "    g_vnjm=g_vnjv=g_vnon=g_vnov=g_vnoa=-2;\n"
       "  }\n"
       "  vnjdone = true;\n  " +
       next + "\n}\n</script>\n";
  blocks.javaScript = s;
  blocks.chainLimitMs += kJavaLimitMs;
}

// Broadband --------------------------------------------------------------------------------------------

BeaconStatus buildBroadbandTest(const PageInput& page, TestBlocks& blocks) {
  // Without a loaded broadband image the build fails, with the image's own error text or, if there
  // is no speed data at all, a general one.
  const SpeedTestData* data = page.speedData.get();
  if (!data || !data->BroadbandImageLoaded)
    return {E_FAIL, data ? data->BroadbandImageError : std::string(msg::kBroadbandNotLoaded)};
  const BrowserObjOptions& o = page.opt();
  blocks.globals += "var bb_spdone = false;\nvar bb_gStart;\nvar bb_img;\nvar g_vnbb = false;\nvar bb_max = " +
                    decimal(o.BroadBandMaxWait) + ";\n";
  const std::string next = getNextJSFunc(blocks.chain);
  std::string address;
  if (!o.BroadbandImageURL.empty()) {
    // The text ?r= is appended as it stands, so the configured address must not carry a query. The
    // time keeps the browser from answering out of its cache.
    address = "  bb_img.src = '" + JsStringText(o.BroadbandImageURL) + "?r=' + new Date().getTime();\n";
  } else {
    // Asks the page's own address for the image, after cutting fragment and query: "page?x=1#top"
    // becomes "page".
    address =
        "  var bbu = window.location.href;\n"
        "  if (bbu.indexOf('#') >= 0) bbu = bbu.substring(0, bbu.indexOf('#'));\n"
        "  if (bbu.indexOf('?') >= 0) bbu = bbu.substring(0, bbu.indexOf('?'));\n"
        "  bb_img.src = bbu + '?vnspc=bb50&r=' + new Date().getTime();\n";
  }
  // spwait alone sets the final g_vnbb and goes on with the chain; onload merely sets bb_spdone.
  // So an image arriving after bb_max ms changes nothing, and one that fails to load is noticed
  // only when the time is up.
  blocks.broadband =
      jsBlock("spwait() {\n  if (bb_spdone) {\n    g_vnbb = true;\n    " + next +
              "\n  } else if (new Date().getTime() - bb_gStart > bb_max) {\n    bb_spdone = true;\n"
              "    try {bb_img.onerror = null; bb_img.src = '';} catch (e) {}\n    g_vnbb = false;\n    " +
              next + "\n  } else {\n    window.setTimeout('spwait()', 100);\n  }") +
      jsBlock("vantoBBTestDone() {\n  bb_img.onload = null;\n  bb_spdone = true;") +
      jsBlock(
          "vantoBBTest() {\n  bb_img = new Image(1,1);\n  bb_gStart = new Date().getTime();\n"
          "  bb_img.onload = vantoBBTestDone;\n" +
          address + "  window.setTimeout('spwait()', 100);");
  blocks.chainLimitMs += o.BroadBandMaxWait + 200;
  return {};
}

// SSL key size -----------------------------------------------------------------------------------------

void buildSslCheck(const PageInput& page, TestBlocks& blocks) {
  const BrowserObjOptions& o = page.opt();
  std::string s;
  // The timer comes ahead of the script tag, because IE holds up the page while that tag loads.
  // After ExtPropFWTimeout ms a new src, set through the id vnsslt, gives up the waiting request.
  if (page.classes.IE5Plus)
    s += "\n<script>window.setTimeout(\"document.all('vnsslt').src='a';\", " + decimal(o.ExtPropFWTimeout) +
         ");</script>";
  s += "\n<script src=\"" + urlForMarkup(o.SSLCheckURL) + "/sslcheck.asp\"";
  if (page.classes.IE) s += " id=vnsslt";
  // Browsers that can load it without holding up the page do so: the chain must not wait on a server
  // that never answers; vantoTest sends -1 while vnsk is unset.
  else if (page.classes.Modern)
    s += " async";
  s += "></script>\n";
  blocks.sslCheck = s;
}

}  // namespace

// One wait serves the port, firewall, SSL and image checks. IE up to 3 gets none of them. Netscape
// up to 4 gets no image check, so ImagesEnabled alone does not select the test there;
// buildPortTest has to repeat that condition.
bool PortTestSelected(const PageInput& p) {
  return ((p.a(Firewall) || p.a(OpenPorts) || p.a(SSLEnabled)) && !ieUpTo3(p)) ||
         (p.a(ImagesEnabled) && !netscapeUpTo(p, 4) && !ieUpTo3(p));
}
bool FlashTestSelected(const PageInput& p) {
  return (p.b(B::OSBitSize) || p.b(B::Plugin_FlashBlocked)) && p.classes.MovieCapable;
}
bool JavaTestSelected(const PageInput& p) {
  return javaBits(p);
}
// Latency needs this test whatever SpeedCheckType is. With a type other than 1 the connection
// speed comes from the in-page script, so one page can hold both.
bool DownloadTestSelected(const PageInput& p) {
  return (p.a(ConnectionSpeed) && p.opt().SpeedCheckType == 1) || p.b(B::ConnectionLatency);
}
bool UploadTestSelected(const PageInput& p) {
  return p.b(B::UploadConnectionSpeed) || p.b(B::UploadConnectionLatency);
}

// Puts the port into the address in place of one already there: host:8080 with path /img/ and port
// 80 gives host:80/img/vantop1.gif plus the query. An address without a scheme must be a bare
// host, as the port goes right at its end.
std::string PortProbeAddress(std::string_view url, std::string_view port, std::uint32_t p) {
  std::string base;
  std::size_t scheme = url.find("://");
  if (scheme == std::string_view::npos) {
    base = std::string(url) + ":" + std::string(port);
  } else {
    std::size_t hostStart = scheme + 3;
    std::size_t pathStart = url.find('/', hostStart);
    std::string_view authority =
        url.substr(hostStart, pathStart == std::string_view::npos ? std::string_view::npos : pathStart - hostStart);
    std::string_view path = pathStart == std::string_view::npos ? std::string_view{} : url.substr(pathStart);
    while (!path.empty() && path.back() == '/') path.remove_suffix(1);
    // Drop a port the address already names; an IPv6 host keeps its brackets.
    std::size_t close = authority.rfind(']');
    // A colon marks a port only behind the closing bracket, so [::1]:8443 loses 8443 while [::1]
    // stays whole.
    std::size_t colon = authority.rfind(':');
    if (colon != std::string_view::npos && (close == std::string_view::npos || colon > close))
      authority = authority.substr(0, colon);
    base = std::string(url.substr(0, hostStart)) + std::string(authority) + ":" + std::string(port) + std::string(path);
  }
  return base + "/vantop1.gif?p=" + decimal(p);
}

// javaTest reaches the applet by the name vnjvmd, so both must change together.
std::string JavaAppletMarkup(const PageInput& page) {
  std::string applet = "<applet code=\"JVMDetector.class\" name=\"vnjvmd\"";
  if (!page.opt().JVMCodeBase.empty()) applet += " codebase=\"" + urlForMarkup(page.opt().JVMCodeBase) + "\"";
  applet += " width=\"0\" height=\"0\"><param name=\"scriptable\" value=\"true\"><param name=\"legal\" value=\"" +
            std::string(kAppletLegal) + "\"></applet>";
  std::string style;
  if (page.classes.IE)
    style = " style=\"visibility:hidden; display:none;\"";
  else if (!page.classes.Opera)
    style = " style=\"visibility:hidden;\"";
  return "<span" + style + ">" + applet + "</span>";
}

// On a failed status the blocks are only partly filled. With pop-up and Java selected the queue is
// pop-up, Java, collect: firstCall takes the pop-up call, the pop-up script gets the Java call and
// the Java script the collecting call. A new test therefore needs its add line and its builder at
// the same position in both sequences.
BeaconStatus BuildTestBlocks(const PageInput& page, TestBlocks& blocks) {
  blocks = TestBlocks{};
  const bool ports = PortTestSelected(page);
  const bool popup = page.a(PopupsBlocked);
  const bool flash = FlashTestSelected(page);
  const bool java = JavaTestSelected(page);
  const bool broadband = page.b(B::Broadband);
  const bool download = DownloadTestSelected(page);
  const bool upload = UploadTestSelected(page);

  std::size_t count = 0;
  auto add = [&](bool on, std::string_view call) {
    // Seven tests and the collecting call can be queued, so kJsQueueSlots has to be at least 8; a
    // call beyond it is dropped without an error.
    if (on && count < kJsQueueSlots) blocks.chain[count++] = std::string(call);
  };
  add(ports, kCallPortTest);
  add(popup, kCallPopupTest);
  add(flash, kCallFlashTest);
  add(java, kCallJavaTest);
  add(broadband, kCallBroadbandTest);
  add(download, kCallDownloadTest);
  add(upload, kCallUploadTest);
  add(true, kCallCollect);
  blocks.firstCall = getNextJSFunc(blocks.chain);

  BeaconStatus status;
  if (ports) {
    buildPortTest(page, blocks, status);
    if (status.failed()) return status;
  }
  if (popup) buildPopupTest(page, blocks);
  if (flash) buildFlashTest(page, blocks);
  if (java) buildJavaTest(page, blocks);
  if (broadband) {
    status = buildBroadbandTest(page, blocks);
    if (status.failed()) return status;
  }
  const SpeedTestScripts& speed = page.speedTests();
  if (download) {
    status = speed.downloadScript(page, getNextJSFunc(blocks.chain), blocks.downloadSpeed);
    if (status.failed()) return status;
  }
  if (upload) {
    status = speed.uploadScript(page, getNextJSFunc(blocks.chain), blocks.uploadSpeed);
    if (status.failed()) return status;
  }
  // Gets no next call, because this script is not a link of the chain.
  if (page.a(ConnectionSpeed) && page.opt().SpeedCheckType != 1) {
    status = speed.inPageScript(page, blocks.inPageSpeed);
    if (status.failed()) return status;
  }
  if (download || upload) blocks.chainLimitMs += speed.chainTimeLimitMs(page, download, upload);
  if (page.a(SSLKeySize) && !ieUpTo3(page) && !netscapeUpTo(page, 3)) buildSslCheck(page, blocks);
  // chainLimitMs is the sum of the tests' limits plus this margin; the pop-up test alone adds 5000
  // + 2000 = 7000 ms.
  blocks.chainLimitMs += kChainMarginMs;
  return {};
}

}  // namespace qm::component::clienttest
