<%@ LANGUAGE="JScript" %>
<!--#include virtual="/inc/demo.inc"-->
<%
// Statistics beacon: the detection component writes a hidden 1x1 image whose address carries the
// visitor's values to the reports service. ?list=... chooses the properties; without it the list the
// administrator chose (rptProperties) applies. The page then shows the hit's keys, and the row the
// service stored from it, read back through the demo's read-only rows page (demorows.dll) by a mark
// this page view puts into the hit's second user text (vnu2).
var bo = Server.CreateObject("Quelmar.browserObj");
var list = queryValue("list");
// A ?list= the component refuses (too long) is told below, and the hit uses the administrator's list.
var listRefused = "";
try {
  if (list != "") bo.LogDataProperties = list;
} catch (e) {
  listRefused = String(e.description || e.message);
}
bo.LogDataUserID = "demo-user";
bo.LogDataSessionIDFromCookie = "demoSession";
var mark = "view-" + new Date().getTime() + "-" + Math.floor(Math.random() * 1e9);
pageStart("Statistics beacon", "/beacon/logdata.asp");
%>
<h1>Statistics beacon</h1>
<p class="lead">This page called <code>bo.LogData</code>: the component wrote a hidden 1&times;1 image into the
page whose address carries this visit's values to the reports service, which answers with the image and stores
the values as one row of its database.</p>
<p>Browser: <span id="browser"><%= h(bo.Browser) %></span> <span id="majorver"><%= h(bo.Majorver) %></span>
on <span id="platform"><%= h(bo.Platform) %></span></p>
<%
// This page runs no client test: the values only a client test measures (CookiesEnabled among them)
// were not measured, and the component leaves them out of the hit, so the row's columns stay empty
// rather than hold a placeholder as if it were a reading.
var tag = "";
try {
  tag = String(bo.LogData(1, "demo page", mark, "", "", "", 42));
} catch (e) {
  // A list with a name that cannot be logged: no hit, and the page says why.
  listRefused = String(e.description || e.message);
}
Response.Write(tag);
%>
<% if (listRefused != "") { %><p class="note" id="badlist"><strong>The list of properties to log was
refused:</strong> <%= h(listRefused) %> The address asks for <code>?list=<%= h(list) %></code>.</p><% } %>
<p class="note" id="cookiesnotmeasured">Values only the client test measures (whether your browser accepts
cookies, its screen, time zone and languages) are not sent: this page runs no client test, so they were
not measured here (the home page's client test measures them), and their columns of the row stay empty.</p>
<h2>The hit your browser sent</h2>
<div class="scroll">
<table id="hit"><tr><th>Key</th><th>Value</th><th>What it carries</th></tr></table>
</div>
<%
// Without scripts the image still goes out and the service stores its row; only showing them takes
// scripts. These texts say so, and the page's script puts its own in their place when scripts run.
var wroteBeacon = /<img /i.test(tag);
%><p id="hitstate" data-noscript="1"><% if (wroteBeacon) { %>Scripts are switched off in your browser: the image
above still carried the hit to the reports service, but this page needs scripts to list the keys it sent.<% } else { %>This
page wrote no beacon: the reports address or the properties to log are not set.<% } %></p>
<h2>The row it became</h2>
<p id="rowstate" data-mark="<%= h(mark) %>" data-noscript="1">Scripts are switched off in your browser, so this
page cannot read the stored row back; the service stores it all the same, and its
<a href="/quelmarVRWS.dll?debug">status page</a> counts it.</p>
<div class="scroll">
<table id="row"><tr><th>Column (hit key)</th><th>Stored value</th></tr></table>
</div>
<h2>What the service stored</h2>
<p id="stored" data-noscript="1">Scripts are switched off in your browser: the service's
<a href="/quelmarVRWS.dll?debug">status page</a> shows its counters.</p>
<p><a href="/quelmarVRWS.dll?debug">Service status</a> shows the service's counters: every statistics hit
it answered and every row it stored.</p>
<script>
(function () {
  var image = document.querySelector('img[src*="quelmarVRWS.dll" i]');
  var table = document.getElementById('hit');
  var state = document.getElementById('hitstate');
  var waiting = { hitstate: 'Waiting for the image\u2026', rowstate: 'Waiting for the service to store the hit\u2026',
    stored: 'Reading the service\'s status page\u2026' };
  Object.keys(waiting).forEach(function (id) {
    var element = document.getElementById(id);
    element.textContent = waiting[id];
    delete element.dataset.noscript;
  });
  if (!image) {
    state.textContent = 'This page wrote no beacon: the reports address or the properties to log are not set.';
    state.dataset.sent = 'none';
    return;
  }
  var address = new URL(image.getAttribute('src'), document.baseURI);
  var meaning = {
    brow: 'Browser', vm: 'Majorver', vmn: 'Minorver', plat: 'Platform', os: 'OSDetails', js: 'JavaScript',
    fram: 'Frames', vnce: 'CookiesEnabled: session cookies accepted (1) or not (0)',
    vncf: 'CookiesEnabled: permanent cookies accepted (1) or not (0)', craw: 'Crawler', vnmd: 'MobileDevice',
    vnud: 'the page\'s user text', vnu2: 'the page\'s second user text: this page view\'s mark, by which the row ' +
    'below is found', udi1: 'the page\'s user number', s: 'session id (from the page\'s session cookie)',
    u: 'user id'
  };
  address.searchParams.forEach(function (value, key) {
    var row = table.insertRow(-1);
    row.insertCell(-1).textContent = key;
    row.insertCell(-1).textContent = value === '' ? '(empty)' : value;
    row.insertCell(-1).textContent = meaning[key] || 'a property of the list to log (its statistics key)';
  });
  function counts() {
    return fetch('/quelmarVRWS.dll?debug').then(function (r) { return r.text(); }).then(function (text) {
      var inserts = [];
      text.replace(/Inserts\s*:\s*(\d+)/g, function (all, n) { inserts.push(Number(n)); });
      return inserts;
    });
  }
  // The counters once the row is known: a row already read back is among them, so a count below one
  // is read again for a moment (the service counts a row once its insert has returned).
  function show(atLeast, triesLeft) {
    counts().then(function (inserts) {
      var stored = document.getElementById('stored');
      if (!inserts.length) { stored.textContent = 'The status page gave no counters.'; return; }
      if (inserts[0] < atLeast && triesLeft > 0) {
        setTimeout(function () { show(atLeast, triesLeft - 1); }, 250);
        return;
      }
      stored.textContent = 'Statistics rows stored since the service started: ' + inserts[0] +
        (inserts.length > 1 ? '; page-load-time rows: ' + inserts[1] : '') + '.';
      stored.dataset.statistics = String(inserts[0]);
    }).catch(function () { document.getElementById('stored').textContent = 'The status page could not be read.'; });
  }
  // The row, read back through the demo's rows page by this page view's mark; the service stores
  // hits in batches on a thread of its own, so the page asks again for a few seconds.
  var rowState = document.getElementById('rowstate');
  function readRow(triesLeft) {
    fetch('/demorows.dll?mark=' + encodeURIComponent(rowState.dataset.mark), { cache: 'no-store' })
      .then(function (r) { return r.json(); })
      .then(function (answer) {
        if (answer.row) {
          var rowTable = document.getElementById('row');
          Object.keys(answer.row).forEach(function (key) {
            var line = rowTable.insertRow(-1);
            line.insertCell(-1).textContent = key;
            line.insertCell(-1).textContent = answer.row[key];
          });
          rowState.textContent = 'Stored as one row of the statistics table (view VNS), read back from the ' +
            'reports database; empty columns are left out.';
          rowState.dataset.stored = '1';
          show(1, 20);
        } else if (answer.error) {
          rowState.textContent = 'The reports database could not be read: ' + answer.error;
          rowState.dataset.stored = '0';
        } else if (triesLeft > 0) {
          setTimeout(function () { readRow(triesLeft - 1); }, 250);
          return;
        } else if (answer.pending) {
          rowState.textContent = 'The reports service is still creating its database on this first start; ' +
            'reload the page in a moment to see the row.';
          rowState.dataset.stored = '0';
        } else {
          rowState.textContent = 'The service has not stored the hit yet; reload the page to look again.';
          rowState.dataset.stored = '0';
        }
        if (!answer.row) show(0, 0);
      })
      .catch(function () {
        rowState.textContent = 'The demo\'s rows page could not be read.';
        rowState.dataset.stored = '0';
        show(0, 0);
      });
  }
  function sent() {
    state.textContent = 'Sent to ' + address.origin + address.pathname + ' and answered.';
    state.dataset.sent = '1';
    readRow(40);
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
