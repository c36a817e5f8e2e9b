<%@ LANGUAGE="JScript" %>
<%
// Page-load time: PltHead writes the timing script into the head; at the load event the browser sends
// one page-load-time hit to the reports service. Two pages link to each other, so a visit shows an
// entry and then clicks.
var bo = Server.CreateObject("Quelmar.browserObj");
var n = parseInt(String(Request.QueryString("n")), 10);
if (isNaN(n)) n = 1;
bo.PLTUserID = "demo-user";
bo.PLTSessionIDCookieName = "demoSession";
bo.PLTExtraInt1 = n;
bo.PLTExtraString1 = "page " + n;
%><!DOCTYPE html>
<html>
<head>
<title>Page-load time <%= n %></title>
<% bo.PltHead(); %>
</head>
<body>
<h1>Page <%= n %></h1>
<p>Visit class: <span id="plt_hittype"></span>, load <span id="plt_intra"></span> s,
latency <span id="plt_latency"></span> s, total <span id="plt_total"></span> s</p>
<p><a id="next" href="plt.asp?n=<%= n + 1 %>">Next page</a></p>
</body>
</html>
