<%@ LANGUAGE="JScript" %>
<%
// Demo home page: what the detection component makes of this visitor, every property by
// enumeration, and links to the pages that show the client tests and the beacons.
var bo = Server.CreateObject("Quelmar.browserObj");
function cell(text) { return Server.HTMLEncode(String(text)); }
// A property whose service is not installed (Country needs the separate country component) answers
// with an error; the table shows its message instead of stopping the page.
function valueOf(name) {
  try { return bo.Item(name); } catch (e) { return "(" + (e.description || e.message) + ")"; }
}
%><!DOCTYPE html>
<html>
<head>
<meta charset="utf-8">
<title>Browser detection demo</title>
<style>
body { font-family: sans-serif; margin: 2em; }
table { border-collapse: collapse; }
td, th { border: 1px solid #ccc; padding: 2px 8px; text-align: left; font-size: 90%; }
th { background: #eee; }
</style>
</head>
<body>
<h1>Your browser</h1>
<p id="summary"><b id="browser"><%= cell(bo.Browser) %></b> <span id="version"><%= cell(bo.Version) %></span>
on <span id="platform"><%= cell(bo.Platform) %></span></p>
<p>User agent: <code id="useragent"><%= cell(Request.ServerVariables("HTTP_USER_AGENT")) %></code></p>
<ul>
<li><a href="clienttest/ext.asp">Extended properties from the client test</a></li>
<li><a href="speed/speed.asp">Connection speed tests</a></li>
<li><a href="beacon/logdata.asp">Statistics beacon</a></li>
<li><a href="beacon/plt.asp">Page-load-time script</a></li>
</ul>
<h2>Every property</h2>
<table id="properties">
<tr><th>Property</th><th>Value</th></tr>
<%
for (var e = new Enumerator(bo); !e.atEnd(); e.moveNext()) {
  var name = String(e.item());
%><tr><td><%= cell(name) %></td><td><%= cell(valueOf(name)) %></td></tr>
<%
}
%>
</table>
</body>
</html>
