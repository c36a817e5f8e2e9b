<%@ LANGUAGE="VBScript" %>
<%
' Speed page: detect_js.asp in VBScript.
Dim bo
Set bo = Server.CreateObject("Quelmar.browserObj")
Response.Write bo.Browser & "|" & bo.Version & "|" & bo.Platform & "|" & bo.MobileDevice & "|" & bo.Crawler
%>
