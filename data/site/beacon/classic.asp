<%@ LANGUAGE="VBScript" %>
<%
' A page shaped like the code generator's Classic ASP page, in VBScript: the detection component
' made by its ProgID, the extended properties measured by the client test (the first visit answers
' with the test page, whose results come back to this page), and the statistics beacon written once
' per session, carrying the measured values.
Dim vnObj
Set vnObj = Server.CreateObject("Quelmar.browserObj")
vnObj.SetExtProperties "width,height,colordepth,timezonediff,languser", false
'See the documentation of GetExtPropertiesEx for its optional parameters.
vnObj.GetExtPropertiesEx 0, "BGCOLOR=#FFFFCC", "Checking your browser", "One moment, please..."

' The statistics row of this visit is found again by a mark in its second user text.
Dim vnMark
vnMark = "classic-" & Session.SessionID
%>
<!DOCTYPE html>
<html><head><title>Classic page</title></head>
<body>
<h1>Classic page</h1>
<p>Browser: <span id="browser"><%= Server.HTMLEncode(vnObj.Browser) %></span></p>
<p>Screen: <span id="width"><%= vnObj.Width %></span> x <span id="height"><%= vnObj.Height %></span></p>
<%
'Prevent logging stats multiple times for the same user
If Session("vnLogged") <> "1" Then
  vnObj.LogDataProperties = "Browser, Width, Height, ColorDepth, TimeZoneDiff, LangUser"
  vnObj.LogDataSessionIDFromCookie = "demoSession"
  vnObj.LogDataUserID = "classic-user"
  vnObj.LogData 0, "classic page", vnMark 'Note: This must be called somewhere between your <BODY> tags as shown here
  Session("vnLogged") = "1"
End if
%>
<p>Logged this session: <span id="logged" data-mark="<%= Server.HTMLEncode(vnMark) %>"><%= Session("vnLogged") %></span></p>
</body></html>
