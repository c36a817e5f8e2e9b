<%@ LANGUAGE="JScript" %>
<!--#include virtual="/inc/demo.inc"-->
<!--#include virtual="/inc/values.inc"-->
<%
// Client test round trip: the first request answers with the client test page, whose scripts measure
// the browser and send the results back to this page; the second request reads them and the page goes
// on with the values filled in. ?r=0..3 chooses the route (0 automatic, 1 results cookie, 2 query
// string, 3 posted form); ?set=chain adds the slower tests (ports, pop-up, upload) to the basic ones,
// ?set=stuck a pop-up that never loads, ?set=text every test whose result is free text.
var bo = Server.CreateObject("Quelmar.browserObj");
// A route or a port the address names that the component cannot take is told in words below; the page
// runs with its own choice instead (route 0, this site's port).
var askedRoute = queryValue("r");
var route = /^\s*[0-3]\s*$/.test(askedRoute) ? Number(askedRoute) : 0;
var badRoute = askedRoute != "" && !/^\s*[0-3]\s*$/.test(askedRoute);
var askedPort = queryValue("port");
var portNumber = /^\s*\d{1,5}\s*$/.test(askedPort) ? Number(askedPort) : 0;
var badPort = askedPort != "" && !(portNumber >= 1 && portNumber <= 65535);
var set = queryValue("set");
var tests = "width,height,colordepth,widthavail,heightavail,timezonediff,languser,javascriptenabled,cookie_sess";
// The open-ports test needs ports to try: the one ?port= names on this computer, else this site's own.
function choosePorts() {
  if (askedPort != "" && !badPort) {
    bo.PortCheckURL = "http://127.0.0.1:" + portNumber;
    bo.PortsToCheck = String(portNumber);
  } else {
    probesToThisSite(bo);
    bo.PortsToCheck = String(Request.ServerVariables("SERVER_PORT"));
  }
}
if (set == "chain") {
  choosePorts();
  bo.ExtPropFWTimeout = 1500;
  tests += ",firewall,openports,popupsblocked,uploadconnectionspeed,referrer";
}
if (set == "stuck") {
  // A pop-up whose page never arrives: only the chain's watchdog ends the wait.
  bo.PopupFileName = "http://127.0.0.1:" + (badPort ? "" : askedPort.replace(/\s/g, "")) + "/never";
  tests += ",popupsblocked";
}
var textTests = "referrer,plugin_flashverex,plugin_directorverex,plugin_mediaplayerverex,connectiontype," +
  "javaversion,vbscriptbuild,javascriptbuild,browserdatetime,browserbuild,langsystem,msjvmbuild,plugin_javaver," +
  "javavendor,plugin_realplayerbuild,netmeetingbuild,plugin_acrobatverex,servicepack,openports,fontsinstalled," +
  "osarch,containerbrowser,containerfullversion,plugin_flip4mac,plugin_silverlightverex";
if (set == "text") {
  tests += "," + textTests;
  choosePorts();
}
var clientTest = getsClientTest(bo);
bo.SetExtProperties(tests);
bo.GetExtPropertiesEx(route, "class='checking'", "Checking your browser", "One moment, please...");
var measured = clientTest ? measuredProperties(tests) : {};
// The basic rows keep their element ids: the browser tests read the raw values from them.
var rows = [
  ["browser", "Browser", "Browser"], ["width", "Screen width", "Width"], ["height", "Screen height", "Height"],
  ["widthavail", "Window width", "WidthAvail"], ["heightavail", "Window height", "HeightAvail"],
  ["colordepth", "Colour depth", "ColorDepth"], ["timezonediff", "Time zone difference", "TimeZoneDiff"],
  ["languser", "Language", "LangUser"], ["cookiesenabled", "Cookies enabled", "CookiesEnabled"],
  ["javascriptenabled", "JavaScript enabled", "JavaScriptEnabled"], ["referrer", "Referrer", "Referrer"],
  ["firewall", "Firewall", "Firewall"], ["openports", "Open ports", "OpenPorts"],
  ["popupsblocked", "Pop-ups blocked", "PopupsBlocked"], ["uploadspeed", "Upload speed", "UploadConnectionSpeed"]
];
// Words for a row this run did not test: why, and what the raw value beside it is.
function notTested(value) {
  var why = !clientTest ? "not tested: no client test for this browser"
    : clientTestWithoutScripts() ? noScriptsText : "not tested in this run";
  var raw = rawText(value);
  return why + (raw == "" ? " (the page reads it as empty)" : " (" + raw + " is the value before any test)");
}
pageStart("Client test results", "/clienttest/ext.asp");
%>
<h1>Client test results</h1>
<p class="lead">The client test is a short script page that the component sends once: your browser measures
itself (screen, window, colours, time zone, language, cookies, scripting) and sends the results back to this page,
which then reads them like any other property.</p>
<% if (!clientTest) noClientTestNote(bo); %>
<% if (badRoute) { %><p class="note" id="badroute"><strong>No route <%= h(askedRoute) %>.</strong> The address asks
for <code>?r=<%= h(askedRoute) %></code>, but the results come back by one of four routes, 0 to 3 (0 the
component's choice, 1 a results cookie, 2 the query string, 3 a posted form), so this page used route 0.</p><% } %>
<% if (badPort) { %><p class="note" id="badport"><strong>No port <%= h(askedPort) %>.</strong> The address asks
for <code>?port=<%= h(askedPort) %></code>, but a port is a whole number from 1 to 65535, so the tests used this
site's own port.</p><% } %>
<% if (clientTest && clientTestWithoutScripts()) { %><p class="note" id="clienttestnoscripts"><strong>The client
test could not run:</strong> scripts are switched off in your browser, so it measured nothing but that. The raw
values below are what the page reads before any test, not measurements.</p><% } %>
<div class="actions">
  <a class="button" href="/clienttest/ext.asp?r=1">Run again (results cookie)</a>
  <a class="button secondary" href="/clienttest/ext.asp?r=2">Query string</a>
  <a class="button secondary" href="/clienttest/ext.asp?r=3">Posted form</a>
  <a href="/quelmarVRWS.dll?debug">Service status</a>
</div>
<div class="scroll">
<table id="results">
<tr><th>What</th><th>Value the page reads</th><th>In words</th></tr>
<%
for (var i = 0; i < rows.length; ++i) {
  var value = bo.Item(rows[i][2]);
  var shown = showValue(bo, rows[i][2], measured, clientTest);
  if (!measured[rows[i][2].toLowerCase()] && rows[i][0] != "browser")
    shown = { text: notTested(value), cls: "absent" };
  Response.Write('<tr><td>' + h(rows[i][1]) + '</td><td id="' + h(rows[i][0]) + '">' + h(rawText(value)) + '</td><td' +
    (shown.cls ? ' class="' + shown.cls + '"' : '') + '>' + h(shown.text) + '</td></tr>\n');
}
if (set == "text") {
  // Every free-text result the browser sent, under ids of their own.
  var names = textTests.split(",");
  for (var n = 0; n < names.length; ++n) {
    if (names[n] == "referrer" || names[n] == "openports") continue;
    var words = showValue(bo, names[n], measured, clientTest);
    Response.Write('<tr><td>' + h(names[n]) + '</td><td id="p-' + h(names[n]) + '">' + h(bo.Item(names[n])) +
      '</td><td' + (words.cls ? ' class="' + words.cls + '"' : '') + '>' + h(words.text) + '</td></tr>\n');
  }
}
%>
</table>
</div>
<h2>What came back</h2>
<p>The query string of this request (route 2 carries the results here; route 1 only the marker
<code>vncp=1</code>, the values travel in a cookie):</p>
<p><code id="query"><%= h(Request.ServerVariables("QUERY_STRING")) %></code></p>
<% pageEnd(); %>
