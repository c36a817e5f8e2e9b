<%@ LANGUAGE="JScript" %>
<!--#include virtual="/inc/demo.inc"-->
<%
// Connection speed tests: the first request answers with the client test page, whose chain runs the
// progressive download test (probe images under SupportFilesRoot) and the upload test (posts to this
// page with ?vnspc=up), or, with ?type=0, the in-page download test over vanto_sp.dat; the second
// request reads the results and the page shows them with Translate's texts.
//   ?type=1|0   SpeedCheckType (default 1, the progressive test)
//   ?root=URL   SupportFilesRoot (default "files/" beside this page; make the probe images with
//               qmspeedfiles --probes FOLDER)
//   ?sel=LIST   the tests to run (default all four speed properties)
//   ?secs=N     the test time of both chain tests in seconds (default 2)
//   ?wait=N     how long a download probe or the whole upload test may take, in seconds (default 30)
var query = queryValue;
var bo = Server.CreateObject("Quelmar.browserObj");
var clientTest = getsClientTest(bo);
// An option from the address that the component refuses keeps its default; the page says which and why.
var refusedOptions = [];
function setOption(key, assign) {
  try {
    assign();
  } catch (e) {
    refusedOptions.push({ key: key, why: String(e.description || e.message) });
  }
}
// A whole number from the address, kept in the 32-bit range the options take: a number beyond it meets the
// option's own range check, whose message says what the option takes, instead of an overflow.
function wholeNumber(key) {
  var n = parseInt(query(key), 10);
  return isNaN(n) ? n : Math.max(-2147483648, Math.min(2147483647, n));
}
var type = wholeNumber("type");
setOption("type", function () { bo.SpeedCheckType = isNaN(type) ? 1 : type; });
setOption("root", function () { bo.SupportFilesRoot = query("root") != "" ? query("root") : "files/"; });
var secs = wholeNumber("secs");
setOption("secs", function () {
  bo.UploadSpeedCheckTestSeconds = 2;
  if (isNaN(secs)) return;
  bo.SpeedCheckTestSeconds = secs;
  bo.UploadSpeedCheckTestSeconds = secs;
});
var wait = wholeNumber("wait");
setOption("wait", function () {
  if (isNaN(wait)) return;
  bo.SpeedCheckMaxWait = wait;
  bo.UploadSpeedCheckMaxWait = wait;
});
var speedTests = "connectionspeed,connectionlatency,uploadconnectionspeed,uploadconnectionlatency";
// A ?sel= list with a name the component does not know, or one that names nothing (only commas and
// blanks): the page says so in its own words and runs no test.
var badSelection = "";
var emptySelection = query("sel") != "" && /^[\s,]*$/.test(query("sel"));
if (!emptySelection) {
  try {
    bo.SetExtProperties(query("sel") != "" ? query("sel") : speedTests);
  } catch (e) {
    var named = /"([^"]*)"/.exec(String(e.description || e.message));
    badSelection = named ? named[1] : query("sel");
  }
}
if (badSelection == "" && !emptySelection)
  bo.GetExtPropertiesEx(2, "", "Measuring your connection", "One moment, please...");
// The largest speed the component stores: a link faster than the test can time (on loopback, a probe
// that arrives within the clock's resolution) reads as exactly this ceiling, which is no measurement.
var speedCeiling = 2147483647;
// A reading in words: -2 the test did not run, -1 it timed out, 0 or the ceiling an invalid reading,
// else Translate's text.
// With scripts off the test page sends the browser back with ?vnjs=0 (or -1): no test could run.
var scriptsOff = query("vnjs") == "0" || query("vnjs") == "-1";
// The keys the results come back under (in the query string: this page uses that route).
var resultKeys = { ConnectionSpeed: "vnsp", ConnectionLatency: "vnlt", UploadConnectionSpeed: "vnus",
  UploadConnectionLatency: "vnul" };
function reading(name, value) {
  if (String(value) == "-2") {
    if (!clientTest) return "not tested: no client test for this browser";
    if (scriptsOff) return "not tested: scripts are switched off in this browser, and the speed tests are scripts";
    // A key that came back with no number (empty, a word) is no reading: the component keeps it unmeasured.
    var sent = Request.QueryString(resultKeys[name]);
    if (sent.Count > 0 && String(sent) != "n/a") return "not measured: what your browser sent for it is not a reading";
    return badSelection != "" || emptySelection ? "not tested: the ?sel= list was refused"
                                                : "not tested: ?sel= did not ask for it";
  }
  if (/ConnectionSpeed$/.test(name) && Number(value) >= speedCeiling)
    return "Not detectable due to an invalid reading: the speed reached the test's ceiling of " + speedCeiling +
      " bits per second, so the link was faster than the test can time.";
  return String(bo.Translate(name));
}
pageStart("Connection speed", "/speed/speed.asp");
%>
<h1>Connection speed</h1>
<p class="lead">Your browser downloads a few small images of growing size from this site and then posts data
back to it, timing each step; the component turns the timings into a download and an upload speed with their
latencies. On this computer's own loopback the reading is how fast the browser fetches and posts the test's
small files, which their requests' own overheads keep to tens or hundreds of megabits per second: a figure of
the browser and the test more than of a link. Only a transfer faster than the browser's clock can time reads as
the ceiling below, which the page calls an invalid reading.</p>
<% if (clientTest && scriptsOff) { %><p class="note" id="speednoscripts"><strong>No test ran:</strong> scripts
are switched off in your browser, and the speed tests are scripts that time downloads and uploads in it. Switch
scripts on and <a href="/speed/speed.asp">run it again</a>.</p><% } %>
<% if (!clientTest) noClientTestNote(bo); %>
<% for (var r = 0; r < refusedOptions.length; ++r) { %><p class="note badoption" id="badoption-<%= h(refusedOptions[r].key) %>">
<strong>?<%= h(refusedOptions[r].key) %>=<%= h(query(refusedOptions[r].key)) %> was not taken:</strong>
<%= h(refusedOptions[r].why) %> The test ran with the page's own value.</p>
<% } %>
<% if (emptySelection) { %><p class="note" id="badselection"><strong>No test ran.</strong> The address asks
for <code>?sel=<%= h(query("sel")) %></code>, which names no test. This page measures
<code><%= h(speedTests.replace(/,/g, ", ")) %></code>; leave out <code>?sel=</code> to run them all.</p>
<% } %>
<% if (badSelection != "") { %><p class="note" id="badselection"><strong>No test ran.</strong> The address asks
for <code>?sel=<%= h(query("sel")) %></code>, and &ldquo;<%= h(badSelection) %>&rdquo; is not a property the
client test measures. This page measures <code><%= h(speedTests.replace(/,/g, ", ")) %></code>; any other
client-test property name (see the home page's list) may be added.</p>
<% } %>
<div class="actions">
  <a class="button" href="/speed/speed.asp">Run again</a>
  <a class="button secondary" href="/speed/speed.asp?type=0&amp;sel=connectionspeed">In-page download test</a>
  <a href="/quelmarVRWS.dll?debug">Service status</a>
</div>
<div class="scroll">
<table id="speedresults">
<tr><th>Test</th><th>Value</th><th>In words</th></tr>
<tr><td>Download speed (bits per second)</td><td id="speed"><%= h(bo.ConnectionSpeed) %></td>
    <td id="speedtext"><%= h(reading("ConnectionSpeed", bo.ConnectionSpeed)) %></td></tr>
<tr><td>Download latency (ms)</td><td id="latency"><%= h(bo.ConnectionLatency) %></td>
    <td id="latencytext"><%= h(reading("ConnectionLatency", bo.ConnectionLatency)) %></td></tr>
<tr><td>Upload speed (bits per second)</td><td id="upload"><%= h(bo.UploadConnectionSpeed) %></td>
    <td id="uploadtext"><%= h(reading("UploadConnectionSpeed", bo.UploadConnectionSpeed)) %></td></tr>
<tr><td>Upload latency (ms)</td><td id="uploadlatency"><%= h(bo.UploadConnectionLatency) %></td>
    <td id="uploadlatencytext"><%= h(reading("UploadConnectionLatency", bo.UploadConnectionLatency)) %></td></tr>
</table>
</div>
<p>A value of -2 means the test did not run; -1 that it timed out; 0 or 2147483647 (the ceiling) an invalid
reading.</p>
<% pageEnd(); %>
