<%@ LANGUAGE="JScript" %>
<!--#include virtual="/inc/demo.inc"-->
<%
// Page-load time: PltHead writes the timing script into the head; at the load event the browser sends
// one page-load-time hit to the reports service. Two pages link to each other, so a visit shows an
// entry and then clicks.
var bo = Server.CreateObject("Quelmar.browserObj");
var n = parseInt(queryValue("n"), 10);
if (isNaN(n) || n < 1) n = 1;
bo.PLTUserID = "demo-user";
bo.PLTSessionIDCookieName = "demoSession";
bo.PLTExtraInt1 = n;
bo.PLTExtraString1 = "page " + n;
pageStart("Page-load time " + n, "/beacon/plt.asp", function () { bo.PltHead(); });
%>
<h1>Page-load time, page <%= h(n) %></h1>
<p class="lead">This page called <code>bo.PltHead()</code> in its head: a small script measures how long the
page took to load and, at the load event, sends one page-load-time hit to the reports service. The first page
of a visit counts as an entry; following the link below counts as a click and also measures the time from the
click to the next page.</p>
<table class="kv" id="plt">
<tr><td>Visit class</td><td id="plt_hittype"></td></tr>
<tr><td>Load time (seconds)</td><td id="plt_intra"></td></tr>
<tr><td>Latency from the click (seconds)</td><td id="plt_latency"></td></tr>
<tr><td>Total (seconds)</td><td id="plt_total"></td></tr>
</table>
<div class="actions">
  <a class="button" id="next" href="plt.asp?n=<%= h(n + 1) %>">Next page</a>
  <a href="/quelmarVRWS.dll?debug">Service status</a>
</div>
<p>Visit classes: <b>Entry</b>, the first timed page of a visit; <b>Click</b>, a page reached by a link from a
timed page (the latency from the click is known); <b>IntraOnly</b>, a page reached another way, where only its
own load time is known; <b>Cached</b>, a page the browser showed from its cache. The service's status page counts
the page-load-time rows it stored.</p>
<% pageEnd(); %>
