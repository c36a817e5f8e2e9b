<%@ LANGUAGE="VBScript" %>
<%
' A page shaped like the code generator's Classic ASP page, in VBScript: the detection component
' made by its ProgID, the statistics beacon written once per session.
Dim vnObj
Set vnObj = Server.CreateObject("Quelmar.browserObj")
%>
<!DOCTYPE html>
<html><head><title>Classic page</title></head>
<body>
<h1>Classic page</h1>
<p>Browser: <span id="browser"><%= Server.HTMLEncode(vnObj.Browser) %></span></p>
<%
'Prevent logging stats multiple times for the same user
If Session("vnLogged") <> "1" Then
  vnObj.LogDataSessionIDFromCookie = "demoSession"
  vnObj.LogDataUserID = "classic-user"
  vnObj.LogData 'Note: This must be called somewhere between your <BODY> tags as shown here
  Session("vnLogged") = "1"
End if
%>
<p>Logged this session: <span id="logged"><%= Session("vnLogged") %></span></p>
</body></html>
