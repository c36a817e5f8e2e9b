<%@ LANGUAGE="JScript" %>
<!--#include virtual="/inc/demo.inc"-->
<!--#include virtual="/inc/values.inc"-->
<%
// Demo home page: what the detection component makes of this visitor, in words at the top, grouped
// capabilities, and every property by enumeration. The button runs the client test (?clienttest=1,
// results cookie route with the query string as fallback) and the test comes back to this page filled.
var bo = Server.CreateObject("Quelmar.browserObj");
var clientTest = getsClientTest(bo);
var homeTests = "width,height,colordepth,widthavail,heightavail,timezonediff,languser,langsystem," +
  "javascriptenabled,cookie_sess,imagesenabled,javaenabled,fontsmoothing,browserdatetime," +
  "plugin_flash,plugin_acrobat,plugin_quicktime,plugin_silverlight,plugin_mediaplayer,plugin_realplayer";
var ran = false;
if (clientTest && queryValue("clienttest") != "") {
  probesToThisSite(bo);
  bo.SetExtProperties(homeTests);
  // Writes the client test page and ends this request, or reads the results the test sent back.
  bo.GetExtPropertiesEx(1, "", "Checking your browser", "One moment, please...");
  ran = queryValue("vncp") != "" || queryValue("vnqs") != "" || queryValue("vnjs") != "";
}
var measured = ran ? measuredProperties(homeTests) : {};
var scriptsOff = ran && clientTestWithoutScripts();
var askable = testedProperties(homeTests);
var groups = [
  ["Scripting", ["JavaScript", "JavaScriptVer", "JavaScriptEnabled", "Cookies", "CookiesEnabled", "XMLHttpRequest",
                 "VBScript", "ActiveXControls", "JavaApplets", "JavaEnabled"]],
  ["Display", ["Width", "Height", "WidthAvail", "HeightAvail", "ColorDepth", "ImagesEnabled", "FontSmoothing",
               "Frames", "Tables", "StyleSheets", "PNG"]],
  ["Plug-ins", ["Plugin_Flash", "Plugin_Acrobat", "Plugin_QuickTime", "Plugin_Silverlight", "Plugin_MediaPlayer",
                "Plugin_RealPlayer"]],
  ["Connection and locale", ["IPAddr", "Language", "SSL", "CompressGZip", "ConnectionSpeed", "UploadConnectionSpeed",
                             "TimeZoneDiff", "LangUser", "LangSystem", "Proxy", "Country"]],
  ["Crawler and device", ["Crawler", "BotCategory", "EmailCrawler", "Headless", "MobileDevice", "DeviceType",
                          "DeviceName", "InAppBrowser", "PDA", "WAP"]]
];
function device() {
  if (bo.MobileDevice) {
    var kind = String(bo.DeviceType) != "" ? String(bo.DeviceType) : "Mobile device";
    return String(bo.DeviceName) != "" ? kind + ": " + String(bo.DeviceName) : kind;
  }
  if (bo.Crawler) return "Crawler";
  return "Desktop or laptop";
}
function operatingSystem() {
  if (String(bo.OSDetails) != "") return String(bo.OSDetails);
  if (String(bo.Platform) != "") return String(bo.Platform);
  return bo.Crawler ? "none stated (a crawler names no system)" : "not stated in the user agent";
}
function engine() {
  var name = String(bo.RenderingEngine);
  if (bo.WebKit && String(bo.WebKitVersion) != "") return (name || "WebKit") + " (WebKit " + bo.WebKitVersion + ")";
  return name != "" ? name : "not known";
}
function row(name, label) {
  var shown = showValue(bo, name, measured, clientTest, askable);
  Response.Write('<tr><td' + (label ? ' title="' + h(name) + '"' : '') + '>' + h(label || name) + '</td><td' + (shown.cls ? ' class="' + shown.cls + '"' : '') + '>' +
    h(shown.text) + '</td></tr>\n');
}
pageStart("Your browser", "/");
%>
<h1>Your browser</h1>
<p class="lead">What the browser detection component makes of this request: it reads the user agent and the
request's headers against its definitions, and, when you run the client test, what your browser itself reports.</p>
<div class="identity">
  <div><span class="label">Browser</span><div class="value" id="browser"><%= h(bo.Browser) %></div></div>
  <div><span class="label">Version</span><div class="value" id="version"><%= h(bo.Version) %></div></div>
  <div><span class="label">Operating system</span><div class="value" id="platform"><%= h(operatingSystem()) %></div></div>
  <div><span class="label">Device</span><div class="value" id="device"><%= h(device()) %></div></div>
  <div><span class="label">Engine</span><div class="value" id="engine"><%= h(engine()) %></div></div>
</div>
<p>User agent: <code id="useragent"><%= h(Request.ServerVariables("HTTP_USER_AGENT")) %></code></p>
<%
if (!clientTest) {
  noClientTestNote(bo);
} else if (scriptsOff) {
%><p class="note" id="clienttestnoscripts"><strong>The client test could not run:</strong> scripts are switched
off in your browser, so it measured nothing but that. The values it would measure say "not measured" below;
switch scripts on and <a href="/?clienttest=1">run it again</a>.</p>
<%
} else if (ran) {
%><p class="note" id="clienttestdone">The client test ran in your browser: the values it measured are filled in
below. Values this page's test does not measure say where they are measured (the speed page measures the
connection). <a href="/?clienttest=1">Run it again</a></p>
<%
} else {
%><div class="actions"><a class="button" id="runclienttest" href="/?clienttest=1">Run the client test</a>
<span>Values marked <span class="pending">needs the client test</span> are known only after your browser
measures them (screen, time zone, language, whether scripts, cookies and plug-ins work); the test takes a
moment and comes back here.</span></div>
<%
}
%>
<h2>Capabilities</h2>
<div class="groups">
<%
for (var g = 0; g < groups.length; ++g) {
  Response.Write('<section class="card"><h3>' + h(groups[g][0]) + '</h3><table class="kv">\n');
  for (var i = 0; i < groups[g][1].length; ++i) row(groups[g][1][i], propertyLabels[groups[g][1][i]]);
  Response.Write('</table></section>\n');
}
%>
</div>
<h2>Every property</h2>
<p>All <span id="propertycount"></span> properties of the browser object, as a page reads them with
<code>bo.Item(name)</code> or <code>bo.<i>Name</i></code>.</p>
<input type="search" id="filter" placeholder="Search properties" aria-label="Search properties">
<div class="scroll">
<table id="properties">
<tr><th>Property</th><th>Value</th></tr>
<%
var count = 0;
for (var e = new Enumerator(bo); !e.atEnd(); e.moveNext()) {
  row(String(e.item()));
  ++count;
}
%>
</table>
</div>
<script>
document.getElementById('propertycount').textContent = '<%= count %>';
document.getElementById('filter').addEventListener('input', function () {
  var needle = this.value.toLowerCase();
  var rows = document.querySelectorAll('#properties tr');
  for (var i = 1; i < rows.length; ++i)
    rows[i].hidden = needle !== '' && rows[i].textContent.toLowerCase().indexOf(needle) < 0;
});
</script>
<% pageEnd(); %>
