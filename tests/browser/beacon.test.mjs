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
async function visitor() {
  const context = await browser.newContext({ userAgent: chromeAgent });
  const hits = [];
  const waiters = [];
  context.on('requestfinished', async (request) => {
    const url = new URL(request.url());
    if (!url.pathname.toLowerCase().endsWith('/quelmarvrws.dll')) return;
    const response = await request.response();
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
  assert.deepEqual(keys, ['brow', 'vm', 'plat', 'js', 'fram', 'vnce', 'vncf', 'vnud', 'vnu2', 'udi1', 's', 'u']);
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

test('a classic VBScript page sends the beacon once per session and the service stores it', async () => {
  const before = await storedRows();
  const { context, hits, nextHit } = await visitor();
  const page = await context.newPage();
  await page.goto(`${host.url}beacon/classic.asp`);
  assert.equal(await page.textContent('#browser'), 'Chrome');
  assert.equal(await page.textContent('#logged'), '1');
  const hit = await nextHit((h) => h.params.has('brow'), 'statistics');
  assert.equal(hit.status, 200);
  assert.equal(hit.params.get('s'), 'S-42');
  assert.equal(hit.params.get('u'), 'classic-user');
  let after = before;
  for (let i = 0; i < 50 && after <= before; ++i) {
    await new Promise((r) => setTimeout(r, 200));
    after = await storedRows();
  }
  assert.ok(after > before, `the service stored no row (${before} before, ${after} after)`);
  // The session remembers the page logged: the second visit writes no beacon.
  await page.goto(`${host.url}beacon/classic.asp`);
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
