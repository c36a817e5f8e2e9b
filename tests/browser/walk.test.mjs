// A visitor's walk through the demo site: the home page with a desktop agent, the client test run from
// its button, the speed test, the beacon page with the row its hit became, two page-load-time pages,
// and the service's status page through its link; then a crawler, which gets no client test and is
// told so. Every page must load without a console error or a failed request. With QM_SCREENSHOT_DIR
// set, the home page is photographed at 1280 and 390 pixels wide into that folder (scripts/screenshots.sh).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import path from 'node:path';
import { launchBrowser, startDemoSite } from './lib/harness.mjs';

const chromeAgent =
  'Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0.0.0 Safari/537.36';
const phoneAgent =
  'Mozilla/5.0 (Linux; Android 14; Pixel 8) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0.0.0 Mobile Safari/537.36';
const crawlerAgent = 'Mozilla/5.0 (compatible; Googlebot/2.1; +http://www.google.com/bot.html)';

let site;
let browser;

before(async () => {
  // The properties to log as scripts/demo.sh sets them.
  site = await startDemoSite({
    rptProperties: 'Browser, Majorver, Minorver, Platform, OSDetails, JavaScript, Frames, CookiesEnabled, Crawler, MobileDevice',
  });
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await site?.stop();
});

// A browser context whose pages record every console error, script error and failed request.
async function visitor(options) {
  const context = await browser.newContext(options);
  const problems = [];
  context.on('page', (page) => watch(page, problems));
  context.on('requestfailed', (r) => problems.push(`failed: ${r.url()} ${r.failure()?.errorText}`));
  context.on('response', (r) => { if (r.status() >= 400) problems.push(`${r.status()}: ${r.url()}`); });
  const page = await context.newPage();
  return { context, page, problems };
}

function watch(page, problems) {
  page.on('console', (m) => { if (m.type() === 'error') problems.push(`console: ${m.text()}`); });
  page.on('pageerror', (e) => problems.push(`page error: ${e.message}`));
}

// The value cell of a property's row in the home page's capability cards.
const cardValue = (page, name) => page.$$eval('.groups tr', (trs, n) => {
  const row = trs.find((tr) => (tr.cells[0]?.title || tr.cells[0]?.textContent) === n);
  return row ? row.cells[1].textContent : null;
}, name);

async function followNav(page, label) {
  await Promise.all([page.waitForEvent('load'), page.click(`header nav a:text-is("${label}")`)]);
}

// Reads the service's counters from its status page: one "Inserts" line per hit type (statistics first,
// page-load time second).
async function storedRows(page) {
  const text = await page.evaluate(() => fetch('/quelmarVRWS.dll?debug').then((r) => r.text()));
  return [...text.matchAll(/Inserts\s*:\s*(\d+)/g)].map((m) => Number(m[1]));
}

test('a desktop visitor walks the demo: home, client test, speed, beacon, page-load time, status', async () => {
  const { context, page, problems } = await visitor({
    userAgent: chromeAgent, screen: { width: 1600, height: 900 }, viewport: { width: 1280, height: 900 },
    locale: 'en-GB',
  });
  await context.addCookies([{ name: 'demoSession', value: 'walk-1', url: site.url }]);

  // The home page: the visitor in words at the top, client-test values marked as such.
  await page.goto(site.url);
  assert.equal(await page.textContent('#browser'), 'Chrome');
  assert.equal(await page.textContent('#version'), '120');
  assert.equal(await page.textContent('#platform'), 'Windows 10');
  assert.equal(await page.textContent('#device'), 'Desktop or laptop');
  assert.equal(await cardValue(page, 'Width'), 'needs the client test');
  assert.equal(await cardValue(page, 'Country'), 'not installed');
  assert.equal(await page.locator('#noclienttest').count(), 0);
  const rows = await page.locator('#properties tr').count();
  assert.ok(rows > 100, `${rows} property rows`);
  await page.fill('#filter', 'plugin_');
  const shown = await page.$$eval('#properties tr', (trs) => trs.slice(1).filter((tr) => !tr.hidden).length);
  assert.ok(shown > 5 && shown < 30, `the search left ${shown} rows`);

  // The client test from the home page's button comes back to a filled page.
  await Promise.all([page.waitForSelector('#clienttestdone', { timeout: 30000 }), page.click('#runclienttest')]);
  assert.equal(await cardValue(page, 'Width'), '1600 px');
  assert.equal(await cardValue(page, 'Height'), '900 px');
  assert.equal(await cardValue(page, 'JavaScriptEnabled'), 'yes');
  assert.equal(await cardValue(page, 'CookiesEnabled'), 'yes');
  assert.equal(await cardValue(page, 'LangUser'), 'en-gb');
  if (process.env.QM_SCREENSHOT_DIR) {
    mkdirSync(process.env.QM_SCREENSHOT_DIR, { recursive: true });
    await page.screenshot({ path: path.join(process.env.QM_SCREENSHOT_DIR, 'home-1280.png') });
  }

  // The speed test: readings in words, and a link to the service's status page.
  await followNav(page, 'Speed test');
  await page.waitForSelector('#speed', { timeout: 60000 });
  for (const id of ['speedtext', 'latencytext', 'uploadtext', 'uploadlatencytext'])
    assert.notEqual((await page.textContent(`#${id}`)).trim(), '', `#${id} says something`);
  assert.match((await page.textContent('#speed')).trim(), /^-?\d+$/);

  // The beacon page shows the hit it sent, the row it became and the service's stored rows.
  const before = await storedRows(page);
  await followNav(page, 'Beacon');
  await page.waitForSelector('#hitstate[data-sent]');
  assert.equal(await page.getAttribute('#hitstate', 'data-sent'), '1', problems.join('\n'));
  const hit = await page.$$eval('#hit tr', (trs) => Object.fromEntries(trs.slice(1).map((tr) =>
    [tr.cells[0].textContent, tr.cells[1].textContent])));
  assert.equal(hit.brow, 'Chrome');
  assert.equal(hit.u, 'demo-user');
  await page.waitForFunction((n) => Number(document.getElementById('stored').dataset.statistics) > n,
    before[0] ?? 0, { timeout: 15000 });
  // ... and the row that hit became, read back from the reports database by the page.
  await page.waitForSelector('#rowstate[data-stored]', { timeout: 20000 });
  assert.equal(await page.getAttribute('#rowstate', 'data-stored'), '1', await page.textContent('#rowstate'));
  const mark = await page.getAttribute('#rowstate', 'data-mark');
  const row = await page.$$eval('#row tr', (trs) => Object.fromEntries(trs.slice(1).map((tr) =>
    [tr.cells[0].textContent, tr.cells[1].textContent])));
  assert.equal(hit.vnu2, mark, 'the hit carries the page view\'s mark');
  for (const key of ['brow', 'u', 'vnud', 'vnu2', 'plat'])
    assert.equal(row[key], hit[key], `stored ${key} is the value sent`);
  assert.equal(row.udi1, '42');
  assert.match(row.lu ?? '', /^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d/, 'the database stamped the row');

  // Two page-load-time pages: the first, then a click; the service stores a row for each.
  await followNav(page, 'Page-load time');
  await page.waitForFunction(() => !/^waiting/.test(document.getElementById('plt_hittype').textContent));
  const first = await page.textContent('#plt_hittype');
  // Arriving from a page without the timing script, the first timed page is an entry or an intra-only hit.
  assert.match(first, /^(Entry|IntraOnly)$/, problems.join('\n'));
  await Promise.all([page.waitForURL(/n=2$/), page.click('#next')]);
  await page.waitForFunction(() => document.getElementById('plt_hittype').textContent === 'Click');
  let after;
  for (let i = 0; i < 100; ++i) {
    after = await storedRows(page);
    if (after[1] >= (before[1] ?? 0) + 2) break;
    await new Promise((r) => setTimeout(r, 100));
  }
  assert.ok(after[1] >= (before[1] ?? 0) + 2, `page-load-time rows ${before[1]} -> ${after[1]}`);

  // The status page through its link.
  await followNav(page, 'Service status');
  assert.match(await page.textContent('body'), /Inserts\s*:\s*\d+/);

  assert.deepEqual(problems, []);
  await context.close();
});

test('on a phone the home page keeps to the screen\'s width', async () => {
  const { context, page, problems } = await visitor({
    userAgent: phoneAgent, viewport: { width: 390, height: 844 }, deviceScaleFactor: 2, isMobile: true,
    hasTouch: true,
  });
  await page.goto(site.url);
  await Promise.all([page.waitForSelector('#clienttestdone', { timeout: 30000 }), page.click('#runclienttest')]);
  const overflow = await page.evaluate(() => document.documentElement.scrollWidth - window.innerWidth);
  assert.ok(overflow <= 0, `the page is ${overflow} px wider than the screen`);
  if (process.env.QM_SCREENSHOT_DIR) {
    mkdirSync(process.env.QM_SCREENSHOT_DIR, { recursive: true });
    await page.screenshot({ path: path.join(process.env.QM_SCREENSHOT_DIR, 'home-390.png') });
  }
  assert.deepEqual(problems, []);
  await context.close();
});

test('a crawler is told that it gets no client test, on every page that would run one', async () => {
  const { context, page, problems } = await visitor({ userAgent: crawlerAgent });
  await page.goto(site.url);
  assert.equal(await page.textContent('#browser'), 'Googlebot');
  assert.match(await page.textContent('#noclienttest'), /No client test for this browser/);
  assert.equal(await page.locator('#runclienttest').count(), 0);
  assert.equal(await cardValue(page, 'Width'), 'unknown (no client test for this browser)');
  assert.equal(await cardValue(page, 'Crawler'), 'yes');
  for (const address of ['clienttest/ext.asp', 'speed/speed.asp']) {
    await page.goto(`${site.url}${address}`);
    assert.match(await page.textContent('#noclienttest'), /No client test for this browser/, address);
  }
  assert.deepEqual(problems, []);
  await context.close();
});

test('every page links back home and to every other page, and the site has an icon', async () => {
  const { context, page, problems } = await visitor({ userAgent: chromeAgent });
  for (const address of ['', 'clienttest/ext.asp?vnjs=0&r=2', 'speed/speed.asp?vnjs=0', 'beacon/logdata.asp',
    'beacon/plt.asp']) {
    await page.goto(`${site.url}${address}`);
    const links = await page.$$eval('header nav a', (as) => as.map((a) => a.getAttribute('href')));
    assert.deepEqual(links, ['/', '/clienttest/ext.asp', '/speed/speed.asp', '/beacon/logdata.asp',
      '/beacon/plt.asp', '/quelmarVRWS.dll?debug'], address);
    assert.equal(await page.evaluate(() => getComputedStyle(document.querySelector('header.top')).display), 'flex',
      `${address} has the site's stylesheet`);
  }
  const icon = await page.request.get(`${site.url}favicon.ico`);
  assert.equal(icon.status(), 200);
  assert.equal(icon.headers()['content-type'], 'image/x-icon');
  assert.deepEqual(problems, []);
  await context.close();
});
