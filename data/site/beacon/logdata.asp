<%@ LANGUAGE="JScript" %>
<!--#include virtual="/inc/demo.inc"-->
<%
// Statistics beacon: the detection component writes a hidden 1x1 image whose address carries the
// visitor's values to the reports service. ?list=... chooses the properties; without it the list the
// administrator chose (rptProperties) applies. The page then shows the hit's keys and the service's
// row counts, read from its status page.
var bo = Server.CreateObject("Quelmar.browserObj");
var list = queryValue("list");
if (list != "") bo.LogDataProperties = list;
bo.LogDataUserID = "demo-user";
bo.LogDataSessionIDFromCookie = "demoSession";
pageStart("Statistics beacon", "/beacon/logdata.asp");
%>
<h1>Statistics beacon</h1>
<p class="lead">This page called <code>bo.LogData</code>: the component wrote a hidden 1&times;1 image into the
page whose address carries this visit's values to the reports service, which answers with the image and stores
the values as one row of its database.</p>
<p>Browser: <span id="browser"><%= h(bo.Browser) %></span> <span id="majorver"><%= h(bo.Majorver) %></span>
on <span id="platform"><%= h(bo.Platform) %></span></p>
<% bo.LogData(0, "demo page", "", "", "", "", 42); %>
<h2>The hit your browser sent</h2>
<div class="scroll">
<table id="hit"><tr><th>Key</th><th>Value</th><th>What it carries</th></tr></table>
</div>
<p id="hitstate">Waiting for the image&hellip;</p>
<h2>What the service stored</h2>
<p id="stored">Reading the service's status page&hellip;</p>
<p><a href="/quelmarVRWS.dll?debug">Service status</a> shows the service's counters: every statistics hit
it answered and every row it stored.</p>
<script>
(function () {
  var image = document.querySelector('img[src*="quelmarVRWS.dll" i]');
  var table = document.getElementById('hit');
  var state = document.getElementById('hitstate');
  if (!image) {
    state.textContent = 'This page wrote no beacon: the reports address or the properties to log are not set.';
    state.dataset.sent = 'none';
    return;
  }
  var address = new URL(image.getAttribute('src'), document.baseURI);
  var meaning = {
    brow: 'Browser', vm: 'Majorver', vmn: 'Minorver', plat: 'Platform', os: 'OSDetails', js: 'JavaScript',
    fram: 'Frames', vnce: 'CookiesEnabled', craw: 'Crawler', vnmd: 'MobileDevice', vnud: 'the page\'s user text',
    udi1: 'the page\'s user number', s: 'session id (from the page\'s session cookie)', u: 'user id'
  };
  address.searchParams.forEach(function (value, key) {
    var row = table.insertRow(-1);
    row.insertCell(-1).textContent = key;
    row.insertCell(-1).textContent = value;
    row.insertCell(-1).textContent = meaning[key] || '';
  });
  function counts() {
    return fetch('/quelmarVRWS.dll?debug').then(function (r) { return r.text(); }).then(function (text) {
      var inserts = [];
      text.replace(/Inserts\s*:\s*(\d+)/g, function (all, n) { inserts.push(Number(n)); });
      return inserts;
    });
  }
  function show() {
    counts().then(function (inserts) {
      var stored = document.getElementById('stored');
      if (!inserts.length) { stored.textContent = 'The status page gave no counters.'; return; }
      stored.textContent = 'Statistics rows stored since the service started: ' + inserts[0] +
        (inserts.length > 1 ? '; page-load-time rows: ' + inserts[1] : '') + '.';
      stored.dataset.statistics = String(inserts[0]);
    }).catch(function () { document.getElementById('stored').textContent = 'The status page could not be read.'; });
  }
  function sent() {
    state.textContent = 'Sent to ' + address.origin + address.pathname + ' and answered.';
    state.dataset.sent = '1';
    // The service stores hits in batches on a thread of its own: read the counters after a moment.
    setTimeout(show, 500);
  }
  function failed() {
    state.textContent = 'The service did not answer the image request.';
    state.dataset.sent = '0';
  }
  if (image.complete && image.naturalWidth > 0) sent();
  else { image.addEventListener('load', sent); image.addEventListener('error', failed); }
})();
</script>
<% pageEnd(); %>
