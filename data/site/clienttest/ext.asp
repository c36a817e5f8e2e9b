<%@ LANGUAGE="JScript" %>
<%
// Client test round trip: the first request answers with the client test page, whose scripts measure
// the browser and send the results back to this page; the second request reads them and the page goes
// on with the values filled in. ?r=0..3 chooses the route (0 automatic, 1 results cookie, 2 query
// string, 3 posted form); ?set=chain adds the slower tests (ports, pop-up, upload) to the basic ones,
// ?set=stuck a pop-up that never loads.
var bo = Server.CreateObject("Quelmar.browserObj");
var route = parseInt(String(Request.QueryString("r")), 10);
if (isNaN(route)) route = 0;
var set = String(Request.QueryString("set"));
bo.SetExtProperties("width,height,colordepth,widthavail,heightavail,timezonediff,languser,javascriptenabled,cookie_sess");
if (set == "chain") {
  bo.PortCheckURL = "http://127.0.0.1:" + String(Request.QueryString("port"));
  bo.PortsToCheck = String(Request.QueryString("port"));
  bo.ExtPropFWTimeout = 1500;
  bo.SetExtProperties("firewall,openports,popupsblocked,uploadconnectionspeed,referrer");
}
if (set == "stuck") {
  // A pop-up whose page never arrives: only the chain's watchdog ends the wait.
  bo.PopupFileName = "http://127.0.0.1:" + String(Request.QueryString("port")) + "/never";
  bo.SetExtProperties("popupsblocked");
}
bo.GetExtPropertiesEx(route, "class='checking'", "Checking your browser", "One moment, please...");
%><!DOCTYPE html>
<html>
<head><title>Client test results</title></head>
<body>
<h1>Client test results</h1>
<table>
<tr><td>Browser</td><td id="browser"><%= bo.Browser %></td></tr>
<tr><td>Screen width</td><td id="width"><%= bo.Width %></td></tr>
<tr><td>Screen height</td><td id="height"><%= bo.Height %></td></tr>
<tr><td>Window width</td><td id="widthavail"><%= bo.WidthAvail %></td></tr>
<tr><td>Window height</td><td id="heightavail"><%= bo.HeightAvail %></td></tr>
<tr><td>Colour depth</td><td id="colordepth"><%= bo.ColorDepth %></td></tr>
<tr><td>Time zone difference</td><td id="timezonediff"><%= bo.TimeZoneDiff %></td></tr>
<tr><td>Language</td><td id="languser"><%= bo.LangUser %></td></tr>
<tr><td>Cookies enabled</td><td id="cookiesenabled"><%= bo.CookiesEnabled %></td></tr>
<tr><td>JavaScript enabled</td><td id="javascriptenabled"><%= bo.JavaScriptEnabled %></td></tr>
<tr><td>Referrer</td><td id="referrer"><%= Server.HTMLEncode(String(bo.Referrer)) %></td></tr>
<tr><td>Firewall</td><td id="firewall"><%= bo.Firewall %></td></tr>
<tr><td>Open ports</td><td id="openports"><%= Server.HTMLEncode(String(bo.OpenPorts)) %></td></tr>
<tr><td>Pop-ups blocked</td><td id="popupsblocked"><%= bo.PopupsBlocked %></td></tr>
<tr><td>Upload speed</td><td id="uploadspeed"><%= bo.UploadConnectionSpeed %></td></tr>
</table>
<p id="query"><%= Server.HTMLEncode(String(Request.ServerVariables("QUERY_STRING"))) %></p>
</body>
</html>
