<%@ LANGUAGE="JScript" %>
<%
// Speed page: the README's snippet shape, the object made and five of its values written.
var bo = Server.CreateObject("Quelmar.browserObj");
Response.Write(bo.Browser + "|" + bo.Version + "|" + bo.Platform + "|" + bo.MobileDevice + "|" + bo.Crawler);
%>
