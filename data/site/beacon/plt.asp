<%@ LANGUAGE="JScript" %>
<!--#include virtual="/inc/demo.inc"-->
<%
// Page-load time: PltHead writes the timing script into the head; at the load event the browser sends
// one page-load-time hit to the reports service. Two pages link to each other, so a visit shows an
// entry and then clicks.
var bo = Server.CreateObject("Quelmar.browserObj");
// The page number goes into PLTExtraInt1, a 32-bit integer: an address with a number the hit cannot
// carry gets page 1 and a note saying why.
var lastPage = 2147483647;
var asked = queryValue("n");
var n = /^\s*\d+\s*$/.test(asked) ? Number(asked) : NaN;
var badPage = asked != "" && !(n >= 1 && n <= lastPage);
if (!(n >= 1 && n <= lastPage)) n = 1;
bo.PLTUserID = "demo-user";
bo.PLTSessionIDCookieName = "demoSession";
bo.PLTExtraInt1 = n;
bo.PLTExtraString1 = "page " + n;
// PltHead writes the script only for browsers that can run it; for the others it writes nothing.
var timed = false;
pageStart("Page-load time " + n, "/beacon/plt.asp", function () {
  var script = bo.PltHead(0);
  timed = script !== null && script !== undefined && String(script) != "";
});
var untimed = "not measured: this browser gets no page-load-time script (it is written only for the " +
  "browser families it was made for, not for crawlers or headless browsers)";
%>
<h1>Page-load time, page <%= h(n) %></h1>
<p class="lead">This page called <code>bo.PltHead()</code> in its head: a small script measures how long the
page took to load and, at the load event, sends one page-load-time hit to the reports service. The first page
of a visit counts as an entry; following the link below counts as a click and also measures the time from the
click to the next page.</p>
<% if (!timed) { %><p class="note" id="nopltscript"><strong>No timing for this browser.</strong> Reading as
<b><%= h(bo.Browser) %></b><%= bo.Crawler ? " (a crawler)" : "" %>, this visitor gets no page-load-time script,
so nothing is measured and no hit is sent.</p><% } %>
<% if (badPage) { %><p class="note" id="badpage"><strong>No page <%= h(asked) %>.</strong> The address asks for
<code>?n=<%= h(asked) %></code>, but a page number here is a whole number from 1 to <%= lastPage %> (the hit
carries it as a 32-bit integer), so this is page 1.</p><% } %>
<%
// Without scripts the timing script cannot run: the cells say so, and a script of this page puts its
// waiting text in their place before the load event when scripts run.
var cellText = timed ? "not measured: scripts are switched off in this browser, so the timing script could not " +
  "run and no page-load-time hit was sent" : untimed;
%>
<table class="kv" id="plt">
<tr><td>Visit class</td><td id="plt_hittype"><%= h(cellText) %></td></tr>
<tr><td>Load time</td><td id="plt_intra"><%= h(cellText) %></td></tr>
<tr><td>Latency from the click</td><td id="plt_latency"><%= h(cellText) %></td></tr>
<tr><td>Total</td><td id="plt_total"><%= h(cellText) %></td></tr>
</table>
<script>
(function () {
  var timed = <%= timed ? "true" : "false" %>;
  var cells = ['plt_hittype', 'plt_intra', 'plt_latency', 'plt_total'];
  if (timed)
    for (var i = 0; i < cells.length; ++i) document.getElementById(cells[i]).textContent = 'waiting for the page\'s load event';
  // The timing script fills the cells at the load event with seconds to one decimal, which reads 0 for
  // the few milliseconds a page on this computer takes: the page shows the milliseconds it measured. A
  // latency exists only for a page reached by a link from a timed page; for the other visit classes the
  // page says so instead of a bare 0.
  window.addEventListener('load', function () {
    if (!timed || typeof plt_getIntraMillis != 'function') return;
    var kind = document.getElementById('plt_hittype').textContent;
    var intra = plt_getIntraMillis(), latency = plt_getLatencyMillis();
    var show = function (id, text) { document.getElementById(id).textContent = text; };
    if (kind == 'ClockSkew') {
      var skew = 'not measured: the browser\'s clock went back while the page loaded';
      show('plt_intra', skew);
      show('plt_latency', skew);
      show('plt_total', skew);
      return;
    }
    show('plt_intra', intra + ' ms');
    if (kind == 'Click' || kind == 'Tested') {
      show('plt_latency', latency + ' ms');
      show('plt_total', (Number(intra) + Number(latency)) + ' ms');
    } else if (kind == 'Cookieless') {
      // The timing script keeps the click's time in a cookie: without cookies it cannot tell how the
      // page was reached, a link included.
      show('plt_latency', 'not measured: cookies are blocked in this browser, and the timing script keeps ' +
        'the time of the click in a cookie');
      show('plt_total', intra + ' ms (the load time alone)');
    } else if (kind == 'Cached') {
      show('plt_latency', 'none: the browser showed this page from its cache');
      show('plt_total', intra + ' ms (the load time alone)');
    } else {
      show('plt_latency', 'none: this page was not reached by a link from a timed page');
      show('plt_total', intra + ' ms (the load time alone)');
    }
  });
})();
</script>
<div class="actions">
<% if (n < lastPage) { %>  <a class="button" id="next" href="plt.asp?n=<%= h(n + 1) %>">Next page</a>
<% } else { %>  <span id="lastpage">This is the last page number a hit can carry.</span>
<% } %>
  <a href="/quelmarVRWS.dll?debug">Service status</a>
</div>
<p>Visit classes: <b>Entry</b>, the first timed page of a visit; <b>Click</b>, a page reached by a link from a
timed page (the latency from the click is known); <b>IntraOnly</b>, a page reached another way, where only its
own load time is known; <b>Cached</b>, a page the browser showed from its cache; <b>Cookieless</b>, a page in a browser that blocks
cookies, where the timing script cannot follow the visit from page to page and only the page's own load time
is known. The service's status page counts the page-load-time rows it stored.</p>
<% pageEnd(); %>
