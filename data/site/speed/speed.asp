<%@ LANGUAGE="JScript" %>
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
function query(name) {
  var value = Request.QueryString(name);
  return value.Count > 0 ? String(value) : "";
}
var bo = Server.CreateObject("Quelmar.browserObj");
var type = parseInt(query("type"), 10);
bo.SpeedCheckType = isNaN(type) ? 1 : type;
bo.SupportFilesRoot = query("root") != "" ? query("root") : "files/";
var secs = parseInt(query("secs"), 10);
if (!isNaN(secs)) {
  bo.SpeedCheckTestSeconds = secs;
  bo.UploadSpeedCheckTestSeconds = secs;
} else {
  bo.UploadSpeedCheckTestSeconds = 2;
}
var wait = parseInt(query("wait"), 10);
if (!isNaN(wait)) {
  bo.SpeedCheckMaxWait = wait;
  bo.UploadSpeedCheckMaxWait = wait;
}
bo.SetExtProperties(query("sel") != "" ? query("sel") :
    "connectionspeed,connectionlatency,uploadconnectionspeed,uploadconnectionlatency");
bo.GetExtPropertiesEx(2, "", "Measuring your connection", "One moment, please...");
%><!DOCTYPE html>
<html>
<head><title>Connection speed</title></head>
<body>
<h1>Connection speed</h1>
<table>
<tr><td>Download speed (bits per second)</td><td id="speed"><%= bo.ConnectionSpeed %></td>
    <td id="speedtext"><%= Server.HTMLEncode(bo.Translate("ConnectionSpeed")) %></td></tr>
<tr><td>Download latency (ms)</td><td id="latency"><%= bo.ConnectionLatency %></td>
    <td id="latencytext"><%= Server.HTMLEncode(bo.Translate("ConnectionLatency")) %></td></tr>
<tr><td>Upload speed (bits per second)</td><td id="upload"><%= bo.UploadConnectionSpeed %></td>
    <td id="uploadtext"><%= Server.HTMLEncode(bo.Translate("UploadConnectionSpeed")) %></td></tr>
<tr><td>Upload latency (ms)</td><td id="uploadlatency"><%= bo.UploadConnectionLatency %></td>
    <td id="uploadlatencytext"><%= Server.HTMLEncode(bo.Translate("UploadConnectionLatency")) %></td></tr>
</table>
</body>
</html>
