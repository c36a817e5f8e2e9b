// The client test page frame.
#include "component/clienttest/test_page.h"

#include "component/clienttest/client_checks.h"
#include "component/clienttest/client_helpers.h"
#include "component/clienttest/script_text.h"
#include "component/core/text_helpers.h"
#include "component/clienttest/test_chain.h"
#include "component/beacon/ext_properties.h"

namespace qm::component::clienttest {

using namespace core;
using namespace state;
using namespace beacon;
namespace {

using namespace ExtBitA;
namespace B = ExtBitB;

constexpr std::string_view kViewportMeta = "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n";

std::string backDelay(const PageInput& p) {
  const BrowserClasses& c = p.classes;
  const CPropvalues& v = p.v();
  if (c.Mozilla || c.Firefox || c.Chrome || c.Netscape || c.Safari || (c.IE && v.Version >= 3.02) ||
      (c.Opera && v.Version >= 6.0)) {
    const std::int32_t d = p.opt().ExtPropBackDelay;
    return (d > 0 && d < 9999999) ? decimal(d) : "0";
  }
  return "950";
}

std::string startCall(const std::string& firstCall, const std::string& delay) {
  if (delay == "0") return firstCall;
  return "window.setTimeout('" + firstCall + "'," + delay + ");";
}

std::string head(PageInput& p, const std::string& noScriptQuery) {
  const BrowserClasses& c = p.classes;
  BrowserObjOptions& o = *p.options;
  std::string h;
  if (!o.DoctypeTag.empty()) h += o.DoctypeTag + "\n";
  if (c.IE5PlusWin)
    h += "<HTML xmlns:VANTO><HEAD><STYLE>@media all { VANTO\\:clientCaps {behavior:url(#default#clientcaps)} }</STYLE>";
  else
    h += "<HTML><HEAD>";
  h += "\n<!--\n Quelmar client test page; BDD ver: " + p.bddVersion + "\n-->\n";
  // Without it a phone lays the page out 980 pixels wide and the window size the test measures is that
  // layout's, not the phone's.
  h += std::string(kViewportMeta);
  if (o.ExtPropTimeout == -1) o.ExtPropTimeout = c.MacIE ? (p.a(ConnectionSpeed) ? 15 : 5) : 0;
  const std::string timeout =
      (o.ExtPropTimeout != 0 && o.ExtPropTimeout < 99999999) ? decimal(o.ExtPropTimeout) : std::string("0");
  const std::string quote = c.MacIE ? "" : "'";
  const std::string pageUrl = urlForMarkup(p.pageUrl);
  if (!c.MacIE) h += "<noscript>";
  h += "<meta http-equiv=\"refresh\" content=\"" + timeout + "; url=" + quote + pageUrl + noScriptQuery + quote + "\">";
  if (!c.MacIE) {
    std::string address;
    if (o.HighSecurityLink == "CALCULATED") {
      address = pageUrl + noScriptQuery;
      ReplaceFirst(address, "?vnjs=0", "?vnjs=-1");
    } else if (!o.HighSecurityLink.empty()) {
      address = o.HighSecurityLink;
    }
    if (!address.empty())
      h += "<a href=\"" + address + "\">" + o.HighSecurityMessage + "</a>";
    else
      h += o.HighSecurityMessage;
    h += "</noscript>";
  }
  return h;
}

// The chain's starter and watchdog: the chain starts from the body's load handler; where a browser did
// not take that handler from the written body tag, from a load listener instead. Once the tests' time
// limits have passed, the watchdog runs vantoTest, which runs only once. The watchdog starts while the
// page is read, not at its load event: a resource that never arrives (an SSL check server that accepts
// and never answers) holds the load event back for ever. At the load event it starts again, so the
// tests get their whole time from the chain's start.
std::string chainStarter(const TestBlocks& blocks, const std::string& delay) {
  const std::int64_t limit = blocks.chainLimitMs + (delay == "0" ? 0 : std::stoll(delay));
  return "<script language=\"JavaScript\">\n<!--\nvar vntestran = false;\nvar vnchainwatch = null;\n"
         "function vnStartWatch() {\n  if (vnchainwatch != null) window.clearTimeout(vnchainwatch);\n"
         "  vnchainwatch = window.setTimeout(function() {vantoTest();}, " +
         decimal(limit) +
         ");\n}\nvnStartWatch();\n"
         "if (window.addEventListener) window.addEventListener('load', function() {\n  vnStartWatch();\n"
         "  if (!document.body || !document.body.getAttribute('onload')) {" +
         startCall(blocks.firstCall, delay) + "}\n}, false);\n// -->\n</script>\n\n";
}

std::string submitStep(const PageInput& p, const CollectingFunction& cf) {
  const BrowserClasses& c = p.classes;
  std::string s =
      "  var hash = '';\n  var vnhp = window.location.href.indexOf('#');\n"
      "  if (vnhp >= 0) hash = '&vnhash=1' + window.location.href.substring(vnhp);\n";
  if (p.route == 1 || p.route == 2) {
    // The list's pieces are +"&vnXX="+value, or a guarded piece that sends nothing for a value left
    // unset; the query starts with the first plain piece's key, or with vnjs=1 before a guarded one.
    std::string expression = std::string("\"vnjs=1\"");
    if (cf.resultList.starts_with("+\"&"))
      expression = "\"" + cf.resultList.substr(3);
    else if (!cf.resultList.empty())
      expression += cf.resultList;
    if (p.a(Referrer) && !p.referrer.empty()) expression += "+\"&vnrf=\"+vnrf";
    s += "  var rs = " + expression + ";\n";
    std::string ret = p.pageUrl;
    if (!p.queryString.empty()) ret += "?" + p.queryString;
    ret = JsStringText(urlForMarkup(ret));
    const std::string sep = p.queryString.empty() ? "?" : "&";
    std::string marker = p.queryString.empty() ? "?vncp=1" : "&vncp=1";
    if (ret.find("?vncp=") != std::string::npos || ret.find("&vncp=") != std::string::npos) marker.clear();
    const std::string viaQuery = "window.location.replace('" + ret + sep + "' + rs + '&vnqs=1' + hash);";
    if (p.route == 1) {
      std::string domain;
      if (!p.opt().CookieDomain.empty()) domain = "domain=" + JsStringText(p.opt().CookieDomain) + "; ";
      s += "  if (document.cookie.indexOf('vnCookieSess=1') >= 0) {\n"
           "    document.cookie = 'vnResults=' + rs + '; " +
           domain +
           "path=/';\n"
           "    document.cookie = 'vnPrevResults=' + rs + '; " +
           domain +
           "path=/';\n"
           "    if (document.cookie.indexOf('vnResults=') >= 0) window.location.replace('" +
           ret + marker +
           "' + hash);\n"
           "    else " +
           viaQuery + "\n  } else {\n    " + viaQuery + "\n  }";
    } else {
      s += "  window.location.replace('" + ret + sep + "' + rs + hash);";
    }
  } else {
    s += "  if (hash != '') document.vantoform.action = document.vantoform.action + hash;\n";
    if (c.Netscape && p.v().Majorver <= 4)
      s += "  document.vantoform.submit();";
    else if (c.Modern)
      s += "  try {document.vantoform.submit();} catch (e) {document.vantoform.vantosubmitbtn.click();}";
    else
      s += "  document.vantoform.vantosubmitbtn.click();";
  }
  return s + std::string(kJsClose);
}

std::string bodyTagText(const PageInput& p, const TestBlocks& blocks, const std::string& delay) {
  std::string tag = "<body";
  if (p.bodyTag.size() > 1) tag += " " + p.bodyTag;
  tag += " onLoad=\"" + startCall(blocks.firstCall, delay) + "\" ";
  if (p.pltEligible) tag += p.pltBodyAttributes;
  tag += ">";
  return tag;
}

bool javaAppletInBody(const PageInput& p) {
  const BrowserClasses& c = p.classes;
  const CPropvalues& v = p.v();
  if (p.opt().JavaCheckType != 0) return false;
  if (!(p.a(JavaVersion) || p.a(MSJVMBuild) || p.a(JavaVendor) || p.b(B::OSName) || p.b(B::OSVersion) ||
        p.b(B::OSArch)))
    return false;
  if (c.OldOpera || c.MacIE || (c.Mozilla && c.Mac && v.AOL != 0) || (c.Netscape && v.Majorver == 3) ||
      (c.IE && v.Version == 4.0))
    return false;
  return true;
}

std::string escapeMessage(std::string message) {
  ReplaceAll(message, "'", "\\'");
  ReplaceAll(message, "\r\n", "\\n");
  ReplaceAll(message, "\n\r", "\\n");
  ReplaceAll(message, "\n", "\\n");
  ReplaceAll(message, "</script>", "<\\/script>");
  ReplaceAll(message, "</SCRIPT>", "<\\/SCRIPT>");
  return message;
}

}  // namespace

std::string NoScriptQuery(const PageInput& p) {
  std::string q = "?vnjs=0";
  if (p.a(Referrer) && !p.referrer.empty()) q += "&vnrf=" + p.referrerEncoded;
  if (p.route == 3 && p.isPost && !p.fieldQuery.empty()) q += "&" + p.fieldQuery;
  if (!p.queryString.empty()) q += "&" + p.queryString;
  return urlForMarkup(q);
}

BeaconStatus BuildTestPage(PageInput& p, std::string& html) {
  html.clear();
  TestBlocks blocks;
  if (auto s = BuildTestBlocks(p, blocks); s.failed()) return s;
  CollectingFunction cf;
  if (auto s = BuildCollectingFunction(p, blocks, cf); s.failed()) return s;
  const BrowserClasses& c = p.classes;
  const std::string noScript = NoScriptQuery(p);
  const std::string delay = backDelay(p);

  std::string page = head(p, noScript);
  page += "\n";
  // Script section.
  if (!blocks.globals.empty())
    page += "<script language=\"JavaScript\">\n<!--\n" + blocks.globals + "// -->\n</script>\n\n";
  page += chainStarter(blocks, delay);
  page += blocks.broadband;
  page += blocks.downloadSpeed;
  page += blocks.uploadSpeed;
  if (p.pltEligible) page += p.pltCookieDomainScript;
  page += BuildVantoGetVer(p, cf.helpers);
  page += std::string(kJsOpen) + cf.body;
  page += submitStep(p, cf);
  page += BuildHelperFunctions(p, cf.helpers);
  for (const std::string* script : {&blocks.portScript, &blocks.popupScript, &blocks.flashScript, &blocks.javaScript})
    if (!script->empty()) page += *script + "\n";

  page += "<title>" + p.pageTitle + "</title></head>";
  const std::string bodyTag = bodyTagText(p, blocks, delay);
  const CPropvalues& v = p.v();
  if (c.IE4Plus || (c.Netscape && v.Majorver >= 3) || (c.Opera && v.Majorver >= 4) || c.Mozilla || c.Firefox ||
      c.Chrome || c.Safari) {
    std::string written = bodyTag;
    ReplaceAll(written, "'", "\\'");
    page += "\n<noscript>" + bodyTag + "</noscript>\n<script>document.write('" + written + "');</script>\n";
  } else {
    page += "\n" + bodyTag + "\n";
  }
  if (c.IE5PlusWin) page += "<VANTO:clientCaps ID=\"caps\" />\n";
  if (p.pageMessage.size() > 1) page += "\n<script>document.write('" + escapeMessage(p.pageMessage) + "');</script>";
  if (javaAppletInBody(p))
    page += "\n<script>try {if (navigator.javaEnabled() && isJavaHere()) document.write('" +
            JsStringText(JavaAppletMarkup(p)) + "');} catch (e) {}</script>\n";
  if (c.IE5PlusWin && p.a(TextSize))
    page += "<span id=\"vnSpan\" style=\"visibility:hidden\"><font face=\"Times\" size=\"3\">a</font></span>\n";
  page += BuildHelperBodyElements(p, cf.helpers);
  page += cf.fontElements;
  if (p.route == 3) {
    std::string action = p.pageUrl;
    if (!p.queryString.empty()) action += "?" + p.queryString;
    page += "<form name='vantoform' method='post' action=\"" + urlForMarkup(action) + "\">" + p.hiddenFields +
            "<div style=\"display: none\"><input type=\"submit\" name=\"vantosubmitbtn\"></div>"
            "<input type=\"hidden\" name=\"vn_is\" value=\"1\">" +
            cf.hiddenInputs + "</form>";
  }
  page += blocks.inPageSpeed;
  page += blocks.sslCheck;
  page += "\n";
  if (!blocks.flashScript.empty()) page += "<span id='vnflashtester'></span>";
  page += "</body></html>";
  html = std::move(page);
  return {};
}

}  // namespace qm::component::clienttest
