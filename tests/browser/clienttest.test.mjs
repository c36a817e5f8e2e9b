// The client test round trip in a real browser: the demo page calls GetExtPropertiesEx, the component
// answers with the client test page, the page's chain of tests runs in headless chromium and sends its
// results back by the chosen route, and the page then shows the values the component read. Covers the
// three routes, the automatic route, a browser without JavaScript, a chain with slow tests (its time
// limit), and outside text in the query and the referrer that must not break the page's scripts.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { startComponentSite, sourceDir } from './lib/harness.mjs';

const chromeAgent =
  'Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0.0.0 Safari/537.36';

let site;
let host;
let browser;
let silent;

before(async () => {
  // The server runs on UTC, so the time zone difference is the browser's own offset.
  site = await startComponentSite(path.join(sourceDir, 'data/site'), { TZ: 'UTC' });
  ({ host, browser, silent } = site);
});

after(async () => {
  await site?.stop();
});

async function visitor(options = {}) {
  return browser.newContext({
    userAgent: chromeAgent,
    locale: 'de-DE',
    timezoneId: 'Asia/Kolkata',
    screen: { width: 1600, height: 900 },
    viewport: { width: 1200, height: 700 },
    ...options,
  });
}

// Opens the demo page and waits for the results page; answers its values and the time taken.
async function roundTrip(context, query, gotoOptions = {}) {
  const page = await context.newPage();
  const requests = [];
  page.on('request', (r) => { if (r.url().includes('/clienttest/')) requests.push({ method: r.method(), url: r.url() }); });
  const started = Date.now();
  await page.goto(`${host.url}clienttest/ext.asp?${query}`, gotoOptions);
  await page.waitForSelector('#width', { timeout: 20000 });
  const elapsed = Date.now() - started;
  const values = {};
  for (const id of ['browser', 'width', 'height', 'widthavail', 'heightavail', 'colordepth', 'timezonediff',
    'languser', 'cookiesenabled', 'javascriptenabled', 'referrer', 'firewall', 'openports', 'popupsblocked',
    'uploadspeed', 'query'])
    values[id] = (await page.textContent(`#${id}`)).trim();
  await page.close();
  return { values, elapsed, requests };
}

function assertMeasured(values) {
  if (process.env.QM_VERBOSE) console.log(values);
  assert.equal(values.browser, 'Chrome');
  assert.equal(values.width, '1600');
  assert.equal(values.height, '900');
  assert.equal(values.widthavail, '1200');
  assert.equal(values.heightavail, '700');
  assert.equal(values.colordepth, '24');
  assert.equal(values.timezonediff, '5.5');
  assert.equal(values.languser, 'de-de');
  assert.equal(values.javascriptenabled, 'True');
  assert.equal(values.cookiesenabled, 'True');
}

for (const [route, how] of [[1, 'results cookie'], [2, 'query string'], [3, 'posted form']]) {
  test(`route ${route} (${how}) reads back what the browser measured`, async () => {
    const context = await visitor();
    const { values, requests } = await roundTrip(context, `r=${route}`);
    assertMeasured(values);
    if (route === 3) assert.ok(requests.some((r) => r.method === 'POST'), 'the results were posted');
    if (route === 1) {
      assert.match(values.query, /vncp=1/, 'the results came in the cookie');
      assert.doesNotMatch(values.query, /vnsw=/);
      const cookies = await context.cookies();
      assert.ok(!cookies.some((c) => c.name === 'vnResults'), 'the results cookie was erased');
    }
    if (route === 2) assert.match(values.query, /vnsw=1600/);
    await context.close();
  });
}

test('the automatic route of a GET request is the results cookie', async () => {
  const context = await visitor();
  const { values } = await roundTrip(context, 'r=0');
  assertMeasured(values);
  assert.match(values.query, /vncp=1/);
  await context.close();
});

for (const route of [1, 2, 3]) {
  test(`route ${route}: a browser without JavaScript follows the no-script refresh and reads as script off`, async () => {
    const context = await visitor({ javaScriptEnabled: false });
    const { values } = await roundTrip(context, `r=${route}`);
    assert.equal(values.javascriptenabled, 'False');
    assert.match(values.query, /vnjs=0/);
    // Nothing was measured: the values keep what the definitions say.
    assert.notEqual(values.width, '1600');
    assert.notEqual(values.languser, 'de-de');
    await context.close();
  });
}

test('a chain with a probe that never answers and a pop-up still completes within its time limit', async () => {
  const context = await visitor();
  const { values, elapsed } = await roundTrip(context, `r=2&set=chain&port=${silent.port}`);
  assertMeasured(values);
  assert.equal(values.openports, '', 'a probe without an answer is not an open port');
  assert.equal(values.firewall, 'True', 'the firewall probe did not get through');
  // playwright launches chromium with pop-up blocking off: the pop-up opens where it was placed.
  assert.equal(values.popupsblocked, 'False');
  assert.match(values.query, /(^|&)vnpb=0(&|$)/);
  // The upload goes to this host over loopback: it is measured, never timed out (-1) or invalid (0).
  assert.match(values.uploadspeed, /^[1-9][0-9]*$/, 'the upload test measured a speed');
  assert.ok(elapsed < 15000, `the chain took ${elapsed} ms`);
  await context.close();
});

test('a test that never finishes is ended by the chain\'s watchdog', async () => {
  const context = await visitor();
  const { values, elapsed } = await roundTrip(context, `r=2&set=stuck&port=${silent.port}`);
  assertMeasured(values);
  assert.ok(elapsed < 12000, `the chain took ${elapsed} ms`);
  // The pop-up test never answered: its starting value is not sent, so the property is not tested.
  assert.doesNotMatch(values.query, /(^|&)vnpb=/);
  await context.close();
});

test('outside text in the query and the referrer leaves the page scripts intact', async () => {
  const context = await visitor();
  const hostile = encodeURIComponent("x'\\</script><b id=injected>") + "&q='\"\\</script>";
  const referer = `${host.url}from?a='b"c\\d</script><i id=injected2>`;
  const { values } = await roundTrip(context, `r=2&set=chain&port=${silent.port}&note=${hostile}`, { referer });
  assertMeasured(values);
  assert.match(values.referrer, /from\?a=/);
  await context.close();
});
