<%@ LANGUAGE="JScript" %>
<%
// Every plug-in test of the client test (or those ?sel= names), as the visitor's user agent makes it,
// sent back in the query string. The post-back shows the query and the value the component read for each property.
var bo = Server.CreateObject("Quelmar.browserObj");
bo.ExtPropCustomPluginID = "Example.Viewer.1, Example Viewer";
var names = ["Plugin_Flash", "Plugin_FlashVerEx", "Plugin_Director", "Plugin_DirectorVerEx", "Plugin_MediaPlayer",
  "Plugin_MediaPlayerVerEx", "Plugin_RealPlayer", "Plugin_RealPlayerBuild", "Plugin_QuickTime",
  "Plugin_QuickTimeVerEx", "Plugin_Acrobat", "Plugin_AcrobatVerEx", "Plugin_SVGViewer", "Plugin_iPIXViewer",
  "Plugin_CrystalReports", "Plugin_Viewpoint", "Plugin_Authorware", "Plugin_Mapguide", "Plugin_Citrix",
  "Plugin_JavaVer", "Plugin_Flip4Mac", "Plugin_Silverlight", "Plugin_SilverlightVerEx", "Plugin_Custom"];
// ?sel=A,B narrows the test to those properties.
var sel = String(Request.QueryString("sel"));
if (sel != "" && sel != "undefined") names = sel.split(",");
bo.SetExtProperties(names.join(","));
bo.GetExtPropertiesEx(2);
%><!DOCTYPE html>
<html>
<head><title>Plug-in tests</title></head>
<body>
<p id="browser"><%= Server.HTMLEncode(String(bo.Browser)) %></p>
<p id="query"><%= Server.HTMLEncode(String(Request.ServerVariables("QUERY_STRING"))) %></p>
<table id="values">
<% for (var i = 0; i < names.length; ++i) { %>
<tr><td><%= names[i] %></td><td><%= Server.HTMLEncode(String(bo.Item(names[i]))) %></td></tr>
<% } %>
</table>
</body>
</html>
