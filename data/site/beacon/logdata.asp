<%@ LANGUAGE="JScript" %>
<%
// Statistics beacon: the detection component writes a hidden 1x1 image whose address carries the
// visitor's values to the reports service. ?list=... chooses the properties; without it the list the
// administrator chose (rptProperties) applies.
var bo = Server.CreateObject("Quelmar.browserObj");
var list = String(Request.QueryString("list"));
if (list != "undefined" && list != "") bo.LogDataProperties = list;
bo.LogDataUserID = "demo-user";
bo.LogDataSessionIDFromCookie = "demoSession";
%><!DOCTYPE html>
<html>
<head><title>Statistics beacon</title></head>
<body>
<h1>Statistics beacon</h1>
<p>Browser: <span id="browser"><%= bo.Browser %></span> <span id="majorver"><%= bo.Majorver %></span>
on <span id="platform"><%= bo.Platform %></span></p>
<% bo.LogData(0, "demo page", "", "", "", "", 42); %>
</body>
</html>
