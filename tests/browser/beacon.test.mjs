// The statistics beacon and the page-load-time hit in a real browser: the demo site's pages create the
// detection component (registered into a temporary registry store), and the options point the reports
// service's address at the same host, which serves the reports service extension too. The test watches
// the image requests the browser makes and checks their keys.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import path from 'node:path';
import { launchBrowser, startDemoSite, binDir } from './lib/harness.mjs';

const chromeAgent =
  'Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0.0.0 Safari/537.36';

let site;
let host;
let browser;

before(async () => {
  for (const file of ['qmweb', 'qmreg', 'qmregsvr', 'libquelmarsvr.so', 'libQuelmarVRWS.so', 'maindefs.bdd'])
    assert.ok(existsSync(path.join(binDir, file)), `${file} is not built in ${binDir}`);
  site = await startDemoSite({
    vrwsMDBPath: 'reports/VNReports.mdb',
    rptProperties: 'Browser, Majorver, Platform, JavaScript, Frames, CookiesEnabled',
  });
  host = site.host;
  // The component reads the reports address at its first load, which the first page below starts.
  site.setOption('vrwsURL', `${host.url}vrws/`);
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await site?.stop();
});

// A fresh browser context with a desktop Chrome user agent, recording the hits sent to the service.
async function visitor(options = {}) {
  const context = await browser.newContext({ userAgent: chromeAgent, ...options });
  const hits = [];
  const waiters = [];
  context.on('requestfinished', async (request) => {
    const url = new URL(request.url());
    if (!url.pathname.toLowerCase().endsWith('/quelmarvrws.dll')) return;
    // A request that finishes while the test closes its context has no response to read any more.
    const response = await request.response().catch(() => null);
    const hit = { url, params: url.searchParams, status: response?.status(), type: response?.headers()['content-type'] };
    hits.push(hit);
    for (const w of waiters.splice(0)) w.check();
  });
  const nextHit = (predicate, what) => new Promise((resolve, reject) => {
    const waiter = {
      check() {
        const found = hits.find(predicate);
        if (found) { clearTimeout(timer); resolve(found); } else waiters.push(waiter);
      },
    };
    const timer = setTimeout(() => reject(new Error(`no ${what} hit; hits: ${hits.map((h) => h.url.search).join(' | ')}`)), 15000);
    waiter.check();
  });
  await context.addCookies([{ name: 'demoSession', value: 'S-42', url: host.url }]);
  return { context, hits, nextHit };
}

test('a page with LogData makes the browser request the statistics beacon with the expected keys', async () => {
  const { context, nextHit } = await visitor();
  const page = await context.newPage();
  await page.goto(`${host.url}beacon/logdata.asp`);
  assert.equal(await page.textContent('#browser'), 'Chrome');
  const hit = await nextHit((h) => h.params.has('brow'), 'statistics');
  assert.equal(hit.status, 200);
  assert.match(hit.type ?? '', /image\/gif/);
  const keys = [...hit.params.keys()];
  // CookiesEnabled is on the list, but this page runs no client test: the cookie pair is not sent, and the
  // page says why instead of showing a refusal nobody measured.
  assert.deepEqual(keys, ['brow', 'vm', 'plat', 'js', 'fram', 'vnud', 'vnu2', 'udi1', 's', 'u']);
  assert.match(await page.textContent('#cookiesnotmeasured'), /not measured/);
  const shown = await page.$$eval('#hit tr', (trs) => trs.slice(1).map((tr) => tr.cells[0].textContent));
  assert.ok(!shown.includes('vnce') && !shown.includes('vncf'), `the page shows ${shown.join(', ')}`);
  const stored = await storedRow(hit.params.get('vnu2'));
  assert.equal(stored.brow, 'Chrome');
  // The first page view after the start: the count under the row it stored includes that row.
  await page.waitForSelector('#stored[data-statistics]', { timeout: 20000 });
  assert.ok(Number(await page.getAttribute('#stored', 'data-statistics')) >= 1, await page.textContent('#stored'));
  assert.ok(!('vnce' in stored) && !('vncf' in stored), `stored ${JSON.stringify(stored)}`);
  assert.equal(hit.params.get('brow'), 'Chrome');
  assert.equal(hit.params.get('vm'), '120');
  assert.equal(hit.params.get('vnud'), 'demo page');
  // The page view's mark, by which the page reads back the row the hit became.
  assert.equal(hit.params.get('vnu2'), await page.getAttribute('#rowstate', 'data-mark'));
  assert.match(hit.params.get('vnu2'), /^view-\d+-\d+$/);
  assert.equal(hit.params.get('udi1'), '42');
  assert.equal(hit.params.get('s'), 'S-42');
  assert.equal(hit.params.get('u'), 'demo-user');
  // The image is hidden in the page: 1x1 and nothing else of the tag shows.
  const img = page.locator('img[src*="quelmarVRWS.dll"]');
  assert.equal(await img.getAttribute('width'), '1');
  await context.close();
});

// The service's count of stored rows, summed over its status page's "Inserts" lines.
async function storedRows() {
  const text = await (await fetch(`${host.url}quelmarVRWS.dll?debug`)).text();
  let total = 0;
  text.replace(/Inserts\s*:\s*(\d+)/g, (all, n) => { total += Number(n); return all; });
  return total;
}

// The newest statistics row whose second user text is `mark`, read through the demo's rows page; waits
// while the service has not stored it yet.
async function storedRow(mark) {
  for (let i = 0; i < 80; ++i) {
    const answer = await (await fetch(`${host.url}demorows.dll?mark=${encodeURIComponent(mark)}`)).json();
    if (answer.error) throw new Error(`the reports database could not be read: ${answer.error}`);
    if (answer.row) return answer.row;
    await new Promise((r) => setTimeout(r, 250));
  }
  throw new Error(`no row with the mark ${mark}`);
}

test('a classic VBScript page runs the client test, then sends the beacon with the measured values once ' +
  'per session, and the service stores it as a row', async () => {
  const before = await storedRows();
  const { context, hits, nextHit } = await visitor({
    screen: { width: 1600, height: 900 }, viewport: { width: 1200, height: 700 }, locale: 'de-DE',
  });
  // The first answer is the component's client test page, dressed with the page's body tag and title.
  let testPage;
  await context.route(/\/beacon\/classic\.asp$/, async (route) => {
    const response = await route.fetch();
    testPage = await response.text();
    await route.fulfill({ response, body: testPage });
  }, { times: 1 });
  const page = await context.newPage();
  await page.goto(`${host.url}beacon/classic.asp`);
  await page.waitForSelector('#logged', { timeout: 20000 });
  assert.match(testPage ?? '', /<title>Checking your browser<\/title>/);
  assert.match(testPage ?? '', /<body BGCOLOR=#FFFFCC /);
  assert.match(testPage ?? '', /One moment, please\.\.\./);
  // Back on the page with the results: the component reads what the browser measured.
  assert.equal(await page.textContent('#browser'), 'Chrome');
  assert.equal(await page.textContent('#width'), '1600');
  assert.equal(await page.textContent('#height'), '900');
  assert.equal(await page.textContent('#logged'), '1');
  const mark = await page.getAttribute('#logged', 'data-mark');
  assert.match(mark, /^classic-./);

  // The beacon carries the page's list: the extended values the client test measured among them.
  const hit = await nextHit((h) => h.params.has('brow'), 'statistics');
  assert.equal(hit.status, 200);
  assert.deepEqual([...hit.params.keys()], ['brow', 'vnsw', 'vnsh', 'vncd', 'vntz', 'vnlu', 'vnud', 'vnu2', 's', 'u']);
  const expected = { brow: 'Chrome', vnsw: '1600', vnsh: '900', vncd: '24', vnlu: 'de-de', vnud: 'classic page',
    vnu2: mark, s: 'S-42', u: 'classic-user' };
  for (const [key, value] of Object.entries(expected)) assert.equal(hit.params.get(key), value, key);
  assert.match(hit.params.get('vntz'), /^-?\d+(\.\d+)?$/);

  // ... and the service stored it as one row of the reports database, every value as sent.
  const row = await storedRow(mark);
  for (const key of Object.keys(expected)) assert.equal(row[key], hit.params.get(key), `stored ${key}`);
  assert.equal(Number(row.vntz), Number(hit.params.get('vntz')));
  assert.ok(await storedRows() > before, 'the status page counts the row');

  // The session remembers the page logged: the second visit writes no beacon.
  await page.goto(`${host.url}beacon/classic.asp`);
  await page.waitForSelector('#logged', { timeout: 20000 });
  assert.equal(await page.textContent('#logged'), '1');
  assert.equal(await page.locator('img[src*="quelmarVRWS.dll" i]').count(), 0);
  assert.equal(hits.length, 1);
  await context.close();
});

test('a page\'s own list replaces the default list, and request text cannot add keys', async () => {
  const { context, nextHit } = await visitor();
  await context.addCookies([{ name: 'demoSession', value: 'x&vm=1"><b>', url: host.url }]);
  const page = await context.newPage();
  await page.goto(`${host.url}beacon/logdata.asp?list=${encodeURIComponent('MajorVer, OSName')}`);
  const hit = await nextHit((h) => h.params.has('vm'), 'statistics');
  assert.deepEqual([...hit.params.keys()], ['vm', 'vnon', 'vnud', 'vnu2', 'udi1', 's', 'u']);
  assert.equal(hit.params.get('s'), 'x&vm=1"><b>');
  assert.equal(await page.locator('b').count(), 0, 'the session text stayed inside the address');
  await context.close();
});

test('a page with PltHead sends a page-load-time hit: Entry first, then Click after a navigation', async () => {
  const { context, hits, nextHit } = await visitor();
  const page = await context.newPage();
  await page.goto(`${host.url}beacon/plt.asp?n=1`);
  const entry = await nextHit((h) => h.params.has('hittype'), 'first page-load-time');
  assert.equal(entry.params.get('hittype'), 'Entry');
  assert.deepEqual([...entry.params.keys()], ['hittype', 'intra', 'u', 's', 'p', 'udi1', 'uds1', 'pltver']);
  assert.ok(Number(entry.params.get('intra')) >= 0);
  assert.equal(entry.params.get('u'), 'demo-user');
  assert.equal(entry.params.get('s'), 'S-42');
  assert.equal(entry.params.get('p'), `${host.url}beacon/plt.asp?n=1`);
  assert.equal(entry.params.get('udi1'), '1');
  assert.equal(entry.params.get('uds1'), 'page 1');
  assert.equal(entry.params.get('pltver'), '104');
  await page.waitForFunction(() => document.getElementById('plt_hittype').textContent === 'Entry');

  await Promise.all([page.waitForURL(/n=2$/), page.click('#next')]);
  const click = await nextHit((h) => h.params.get('hittype') && h.params.get('p')?.endsWith('n=2'), 'second page-load-time');
  assert.equal(click.params.get('hittype'), 'Click', `hits: ${hits.map((h) => h.url.search).join(' | ')}`);
  assert.deepEqual([...click.params.keys()], ['hittype', 'latency', 'intra', 'u', 's', 'p', 'udi1', 'uds1', 'pltver']);
  const latency = Number(click.params.get('latency'));
  assert.ok(Number.isFinite(latency) && latency >= 0, `latency ${click.params.get('latency')}`);
  assert.equal(click.params.get('udi1'), '2');
  await page.waitForFunction(() => document.getElementById('plt_hittype').textContent === 'Click');
  const cookies = await context.cookies(host.url);
  assert.match(cookies.find((c) => c.name === 'vantoplt')?.value ?? '', /^plt_state=entered&plt_stm=\d+&plt_url=/);
  await context.close();
});

test('the reports service stored every hit with all its keys', async () => {
  // Counters of the service's debug page, one block per hit type: statistics, page-load time, errors.
  const counters = async () => {
    const text = await (await fetch(`${host.url}vrws/quelmarVRWS.dll?debug`)).text();
    const read = (label) => [...text.matchAll(new RegExp(`${label}\\s*:\\s*(\\d+)`, 'g'))].map((m) => Number(m[1]));
    return { inserts: read('Inserts'), errors: read('Errors'), dropped: read('Dropped keys') };
  };
  let seen;
  for (let i = 0; i < 50; ++i) {
    seen = await counters();
    if (seen.inserts[0] >= 2 && seen.inserts[1] >= 2) break;
    await new Promise((r) => setTimeout(r, 100));
  }
  assert.equal(seen.inserts.length, 3, JSON.stringify(seen));
  assert.ok(seen.inserts[0] >= 2 && seen.inserts[1] >= 2, JSON.stringify(seen));
  assert.deepEqual(seen.errors.slice(0, 2), [0, 0], JSON.stringify(seen));
  assert.deepEqual(seen.dropped.slice(0, 2), [0, 0], 'every key has a column of its view');
});
