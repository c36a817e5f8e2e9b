// What the demo says and stores when a value was not measured: pages seen with scripts off say what
// happened instead of waiting for ever; a value the browser did not report to the client test reads as
// not measured, not as the placeholder the component started with; a beacon sent without the client
// test carries no placeholder, so its row keeps nothing for those columns; and times a page measured in
// milliseconds are shown in milliseconds.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser, startDemoSite } from './lib/harness.mjs';

const chromeAgent =
  'Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0.0.0 Safari/537.36';
// The statistics keys of values only the client test measures, and the placeholders the component
// starts them with (0, -1, -99, an empty text).
const clientTestKeys = ['vnsw', 'vnsh', 'vncd', 'vntz', 'vnfs', 'vnlu', 'vnfv'];

let site;
let browser;

before(async () => {
  process.env.TZ = 'UTC';
  site = await startDemoSite({ rptProperties: 'Browser, Majorver' });
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await site?.stop();
});

// A browser context whose beacon hits are collected.
async function visitor(options = {}) {
  const context = await browser.newContext({ userAgent: chromeAgent, ...options });
  const hits = [];
  context.on('request', (r) => { if (/quelmarvrws\.dll\?/i.test(r.url())) hits.push(new URL(r.url())); });
  return { context, hits };
}

// The row the service stored for a page view's mark, read through the demo's rows page.
async function storedRow(mark) {
  for (let i = 0; i < 80; ++i) {
    const answer = await (await fetch(`${site.url}demorows.dll?mark=${encodeURIComponent(mark)}`)).json();
    if (answer.row) return answer.row;
    if (answer.error) throw new Error(answer.error);
    await new Promise((r) => setTimeout(r, 250));
  }
  throw new Error(`no row stored for ${mark}`);
}

test('with scripts off the beacon, page-load-time and speed pages say what happened', async () => {
  const { context, hits } = await visitor({ javaScriptEnabled: false });
  const page = await context.newPage();

  // The beacon: the image still goes out and the row is stored; the page says it cannot show them.
  await page.goto(`${site.url}beacon/logdata.asp`);
  const hitState = await page.textContent('#hitstate');
  assert.match(hitState, /scripts\s+are\s+switched\s+off/i);
  assert.doesNotMatch(hitState, /Waiting/);
  assert.match(await page.textContent('#rowstate'), /scripts\s+are\s+switched\s+off/i);
  assert.doesNotMatch(await page.textContent('#stored'), /Reading the service/);
  const row = await storedRow(await page.getAttribute('#rowstate', 'data-mark'));
  assert.equal(row.brow, hits.find((u) => u.searchParams.has('brow'))?.searchParams.get('brow'), JSON.stringify(row));

  // Page-load time: no timing script runs, and each cell says so.
  await page.goto(`${site.url}beacon/plt.asp`);
  for (const id of ['plt_hittype', 'plt_intra', 'plt_latency', 'plt_total'])
    assert.match(await page.textContent(`#${id}`), /^not measured: scripts\s+are\s+switched\s+off/, id);

  // The speed tests are scripts: none ran, and the page says why.
  await page.goto(`${site.url}speed/speed.asp`);
  await page.waitForURL(/vnjs=0/, { timeout: 20000 });
  await page.waitForSelector('#speedresults');
  assert.match(await page.textContent('#speednoscripts'), /scripts\s+are\s+switched\s+off/);
  for (const id of ['speedtext', 'latencytext', 'uploadtext', 'uploadlatencytext'])
    assert.match(await page.textContent(`#${id}`), /^not tested: scripts\s+are\s+switched\s+off/, id);
  await context.close();
});

test('a value the browser did not report to the client test reads as not measured', async () => {
  const { context } = await visitor();
  const page = await context.newPage();
  await page.goto(`${site.url}?clienttest=1`);
  await page.waitForSelector('#clienttestdone', { timeout: 30000 });
  const cell = (name) => page.$$eval('.groups tr', (trs, n) => {
    const row = trs.find((tr) => tr.cells[0]?.title === n);
    return row ? row.cells[1].textContent : null;
  }, name);
  // Font smoothing: only one browser family reports it; this one sends nothing back for it.
  assert.equal(await cell('FontSmoothing'), 'not measured: your browser did not report it to the client test');
  // What it did report is shown as measured.
  assert.match(await cell('Width'), /^\d+ px$/);
  await context.close();
});

test('a beacon sent without the client test carries no placeholder, and its row keeps nothing for them', async () => {
  // The beacon page runs no client test: the values of the list only a client test measures are left out.
  const { context, hits } = await visitor();
  const page = await context.newPage();
  const list = 'Browser, Width, Height, ColorDepth, TimeZoneDiff, FontSmoothing, LangUser, Plugin_Flash';
  await page.goto(`${site.url}beacon/logdata.asp?list=${encodeURIComponent(list)}`);
  await page.waitForSelector('#rowstate[data-stored]', { timeout: 20000 });
  const hit = hits.find((u) => u.searchParams.has('brow'));
  assert.ok(hit, 'the beacon was sent');
  for (const key of clientTestKeys) assert.equal(hit.searchParams.has(key), false, `${key}=${hit.searchParams.get(key)}`);
  const row = await storedRow(await page.getAttribute('#rowstate', 'data-mark'));
  for (const key of clientTestKeys) assert.equal(row[key], undefined, `stored ${key}=${row[key]}`);
  assert.equal(row.brow, hit.searchParams.get('brow'));
  await context.close();

  // The classic page with scripts off: its client test measured nothing but that, and its beacon sends
  // none of the screen, time zone and language it names.
  const off = await visitor({ javaScriptEnabled: false });
  const classic = await off.context.newPage();
  await classic.goto(`${site.url}beacon/classic.asp`);
  await classic.waitForURL(/vnjs=0/, { timeout: 20000 });
  await classic.waitForSelector('#logged');
  const classicHit = off.hits.find((u) => u.searchParams.has('brow'));
  assert.ok(classicHit, 'the classic page sent its beacon');
  for (const key of ['vnsw', 'vnsh', 'vncd', 'vntz', 'vnlu'])
    assert.equal(classicHit.searchParams.has(key), false, `${key}=${classicHit.searchParams.get(key)}`);
  await off.context.close();
});

test('addresses with a route or a port the component cannot take answer a page in words', async () => {
  const { context } = await visitor();
  const page = await context.newPage();
  const cases = [
    ['clienttest/ext.asp?r=4', '#badroute', /No route 4\./],
    ['clienttest/ext.asp?r=-1', '#badroute', /No route -1\./],
    ['clienttest/ext.asp?r=two', '#badroute', /No route two\./],
    ['clienttest/ext.asp?set=chain&port=abc', '#badport', /No port abc\./],
    ['clienttest/ext.asp?set=chain&port=70000', '#badport', /No port 70000\./],
  ];
  for (const [address, selector, words] of cases) {
    let status = 0;
    page.on('response', (r) => { if (r.url().includes('ext.asp')) status = r.status(); });
    await page.goto(`${site.url}${address}`);
    await page.waitForSelector(selector, { timeout: 30000 });
    assert.equal(status, 200, address);
    assert.match(await page.textContent(selector), words, address);
    assert.match(await page.textContent('#results'), /Screen width/, address);
    page.removeAllListeners('response');
  }
  await context.close();
});

test('the page-load-time page shows the milliseconds it measured', async () => {
  const { context } = await visitor();
  const page = await context.newPage();
  await page.goto(`${site.url}beacon/plt.asp?n=1`);
  await page.waitForFunction(() => document.getElementById('plt_hittype').textContent === 'Entry');
  assert.match(await page.textContent('#plt_intra'), /^\d+ ms$/);
  assert.match(await page.textContent('#plt_total'), /^\d+ ms/);
  await Promise.all([page.waitForURL(/n=2$/), page.click('#next')]);
  await page.waitForFunction(() => document.getElementById('plt_hittype').textContent === 'Click');
  const intra = Number((await page.textContent('#plt_intra')).replace(' ms', ''));
  const latency = Number((await page.textContent('#plt_latency')).replace(' ms', ''));
  assert.ok(Number.isInteger(latency) && latency >= 0, await page.textContent('#plt_latency'));
  assert.equal(await page.textContent('#plt_total'), `${intra + latency} ms`);
  await context.close();
});

test('with cookies blocked the page-load-time pair says why no latency is known, and names the class', async () => {
  const { context } = await visitor();
  // The page's scripts can neither read nor write a cookie, as in a browser that blocks them.
  await context.addInitScript(() => {
    Object.defineProperty(Document.prototype, 'cookie', { get() { return ''; }, set() {}, configurable: true });
  });
  const page = await context.newPage();
  await page.goto(`${site.url}beacon/plt.asp?n=1`);
  await page.waitForFunction(() => / ms$/.test(document.getElementById('plt_intra').textContent));
  await Promise.all([page.waitForURL(/n=2$/), page.click('#next')]);
  await page.waitForFunction(() => / ms$/.test(document.getElementById('plt_intra').textContent));
  assert.equal(await page.textContent('#plt_hittype'), 'Cookieless');
  const latency = await page.textContent('#plt_latency');
  assert.match(latency, /^not measured: cookies are blocked/);
  assert.doesNotMatch(latency, /not reached by a link/);
  assert.match(await page.textContent('#plt_total'), /^\d+ ms \(the load time alone\)$/);
  assert.match(await page.textContent('body'), /Cookieless, a page in a browser that blocks\s+cookies/);
  await context.close();
});
