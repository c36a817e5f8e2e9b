// The demo as visitors other than the plain desktop one meet it: a browser with scripts off, time zones
// west and east of the server, a speed reading at the component's ceiling, addresses a visitor edited
// by hand, and the visitor's own address and languages, which the shipped definitions copy from the
// request. Every page must answer with a page that says what it measured and what it could not.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { demoReportProperties, launchBrowser, startDemoSite } from './lib/harness.mjs';

const chromeAgent =
  'Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0.0.0 Safari/537.36';
const noScripts = 'not measured: scripts are switched off in this browser';

let site;
let browser;

before(async () => {
  // The server's clock reads UTC, so a visitor's time zone difference is its own offset.
  process.env.TZ = 'UTC';
  // The demo's own list of properties to log: its rows must keep the visitor's address and languages.
  site = await startDemoSite({ rptProperties: demoReportProperties() });
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await site?.stop();
});

// The value cell of a property's row in the home page's capability cards.
const cardValue = (page, name) => page.$$eval('.groups tr', (trs, n) => {
  const row = trs.find((tr) => (tr.cells[0]?.title || tr.cells[0]?.textContent) === n);
  return row ? row.cells[1].textContent : null;
}, name);

test('with scripts off, the client test says it could not run and shows nothing as measured', async () => {
  const context = await browser.newContext({
    userAgent: chromeAgent, javaScriptEnabled: false, screen: { width: 1600, height: 900 },
  });
  const page = await context.newPage();
  await page.goto(`${site.url}?clienttest=1`);
  await page.waitForURL(/vnjs=0/, { timeout: 20000 });
  await page.waitForSelector('#browser');
  assert.equal(await page.locator('#clienttestdone').count(), 0, 'the page does not say the test ran');
  assert.match(await page.textContent('#clienttestnoscripts'), /could not run/);
  for (const name of ['Width', 'Height', 'WidthAvail', 'ColorDepth', 'TimeZoneDiff', 'ImagesEnabled', 'CookiesEnabled',
    'LangUser', 'Plugin_Flash'])
    assert.equal(await cardValue(page, name), noScripts, name);
  assert.equal(await cardValue(page, 'JavaScriptEnabled'), 'no');
  // The speed tests are the speed page's, scripts or not.
  assert.equal(await cardValue(page, 'ConnectionSpeed'), 'measured on the speed page');

  // The client-test page: the raw values are the ones before any test, and the words say so.
  for (const route of [1, 2]) {
    await page.goto(`${site.url}clienttest/ext.asp?r=${route}`);
    await page.waitForURL(/vnjs=0/, { timeout: 20000 });
    await page.waitForSelector('#results');
    assert.match(await page.textContent('#clienttestnoscripts'), /could not run/);
    for (const id of ['width', 'height', 'colordepth', 'timezonediff', 'languser', 'cookiesenabled'])
      assert.match(await page.textContent(`td#${id} + td`), new RegExp(`^${noScripts}`), `route ${route}: ${id}`);
    assert.equal(await page.textContent('td#javascriptenabled'), 'False');
    assert.equal(await page.textContent('td#javascriptenabled + td'), 'no');
  }
  await context.close();
});

test('the time zone reads "behind the server\'s clock" to the west and "ahead of" it to the east', async () => {
  const cases = [
    ['America/New_York', 'You are 5 hours behind the server\'s clock'],
    ['Pacific/Honolulu', 'You are 10 hours behind the server\'s clock'],
    ['Asia/Kolkata', 'You are 5.5 hours ahead of the server\'s clock'],
    ['Etc/UTC', 'the same time as the server\'s clock'],
  ];
  for (const [zone, words] of cases) {
    const context = await browser.newContext({ userAgent: chromeAgent, timezoneId: zone });
    const page = await context.newPage();
    await page.goto(`${site.url}?clienttest=1`);
    await page.waitForSelector('#clienttestdone', { timeout: 30000 });
    assert.equal(await cardValue(page, 'TimeZoneDiff'), words, zone);
    await context.close();
  }
});

test('a speed at the component\'s ceiling is shown as an invalid reading, not as a speed', async () => {
  const context = await browser.newContext({ userAgent: chromeAgent });
  const page = await context.newPage();
  // The results as the test page sends them back by the query string: the download at the ceiling, the
  // upload a real reading beside it.
  await page.goto(`${site.url}speed/speed.asp?vnjs=1&vnsp=2147483647&vnlt=3&vnus=2000000&vnul=4`);
  await page.waitForSelector('#speedresults');
  assert.equal((await page.textContent('#speed')).trim(), '2147483647');
  const words = (await page.textContent('#speedtext')).trim();
  assert.match(words, /^Not detectable due to an invalid reading/);
  assert.doesNotMatch(words, /Mbps|Kbps/);
  assert.equal((await page.textContent('#upload')).trim(), '2000000');
  assert.match((await page.textContent('#uploadtext')).trim(), /^2\.00 Mbps/, 'a speed below the ceiling reads as one');
  await context.close();
});

test('addresses a visitor edits by hand answer a page that says what was wrong', async () => {
  const context = await browser.newContext({ userAgent: chromeAgent });
  const page = await context.newPage();
  const cases = [
    ['beacon/plt.asp?n=2147483648', '#badpage', /No page 2147483648/],
    ['beacon/plt.asp?n=-4', '#badpage', /No page -4/],
    ['speed/speed.asp?sel=,', '#badselection', /No test ran/],
    ['speed/speed.asp?sel=%20', '#badselection', /No test ran/],
    ['clienttest/ext.asp?set=text', '#results', /Screen width/],
    ['clienttest/ext.asp?set=chain', '#results', /Open ports/],
    ['speed/speed.asp?secs=-5&sel=connectionlatency', '#badoption-secs', /\?secs=-5 was not taken:\s+.*between 0 and 300/s],
    // Numbers beyond what an option can hold are told in the option's words, not as an automation error.
    ['speed/speed.asp?secs=99999999999999999999&sel=connectionlatency', '#badoption-secs',
      /\?secs=99999999999999999999 was not taken:\s+SpeedCheckTestSeconds must be between 0 and 300/s],
    ['speed/speed.asp?wait=-99999999999999999999&sel=connectionlatency', '#badoption-wait',
      /\?wait=-99999999999999999999 was not taken:\s+SpeedCheckMaxWait must be between 3 and 300/s],
    ['speed/speed.asp?type=4294967297&sel=connectionlatency', '#badoption-type', /SpeedCheckType must be either 0 or 1/],
    ['beacon/logdata.asp?list=nosuch', '#badlist', /"nosuch" is not recognized/],
  ];
  for (const [address, selector, words] of cases) {
    const response = await page.goto(`${site.url}${address}`);
    await page.waitForSelector(selector, { timeout: 20000 });
    assert.equal(response.status(), 200, address);
    assert.match(await page.textContent(selector), words, address);
    assert.doesNotMatch(await page.textContent('body'), /Automation error/, address);
  }
  // The last page number a hit can carry has no "Next page" that would lead past it.
  await page.goto(`${site.url}beacon/plt.asp?n=2147483647`);
  await page.waitForSelector('#plt_hittype');
  assert.equal(await page.locator('#badpage').count(), 0);
  assert.equal(await page.locator('#next').count(), 0);
  assert.match(await page.textContent('#lastpage'), /last page/);
  await page.goto(`${site.url}beacon/plt.asp?n=2147483646`);
  assert.equal(await page.getAttribute('#next', 'href'), 'plt.asp?n=2147483647');
  await context.close();
});

test('the visitor\'s address and languages come from the request, on the home page and in the beacon', async () => {
  const context = await browser.newContext({ userAgent: chromeAgent, locale: 'de-DE' });
  const page = await context.newPage();
  let asked = null;
  page.on('request', (r) => { if (asked === null && r.isNavigationRequest()) asked = r.headers()['accept-language']; });
  await page.goto(site.url);
  assert.ok(asked, 'the browser sent Accept-Language');
  assert.equal(await cardValue(page, 'IPAddr'), '127.0.0.1');
  assert.equal(await cardValue(page, 'Language'), asked);

  const hits = [];
  context.on('request', (r) => { if (/quelmarvrws\.dll\?/i.test(r.url())) hits.push(new URL(r.url())); });
  await page.goto(`${site.url}beacon/logdata.asp`);
  await page.waitForSelector('#rowstate[data-stored]', { timeout: 20000 });
  const hit = hits.find((u) => u.searchParams.has('brow'));
  assert.ok(hit, 'the beacon was sent');
  assert.equal(hit.searchParams.get('ip'), '127.0.0.1');
  assert.equal(hit.searchParams.get('vnlng'), asked);
  assert.equal(await page.getAttribute('#rowstate', 'data-stored'), '1', await page.textContent('#rowstate'));
  const row = await page.$$eval('#row tr', (trs) => Object.fromEntries(trs.slice(1).map((tr) =>
    [tr.cells[0].textContent, tr.cells[1].textContent])));
  assert.equal(row.ip, '127.0.0.1');
  assert.equal(row.Lang, asked, JSON.stringify(row));
  await context.close();
});

test('at 390 px no word or number of the cards and tables is broken across two lines', async () => {
  const context = await browser.newContext({
    userAgent: 'Mozilla/5.0 (Linux; Android 14; Pixel 8) AppleWebKit/537.36 (KHTML, like Gecko) ' +
      'Chrome/120.0.0.0 Mobile Safari/537.36',
    viewport: { width: 390, height: 844 }, deviceScaleFactor: 2, isMobile: true, hasTouch: true,
  });
  const page = await context.newPage();
  // Words split over two lines: each word of every cell, measured as a range of the text.
  const brokenWords = () => page.evaluate(() => {
    const broken = [];
    for (const cell of document.querySelectorAll('.groups td, .identity .value, #speedresults td, #results td')) {
      const walker = document.createTreeWalker(cell, NodeFilter.SHOW_TEXT);
      for (let node = walker.nextNode(); node; node = walker.nextNode()) {
        for (const m of node.data.matchAll(/\S+/g)) {
          const range = document.createRange();
          range.setStart(node, m.index);
          range.setEnd(node, m.index + m[0].length);
          const tops = new Set([...range.getClientRects()].filter((r) => r.width > 0).map((r) => Math.round(r.top)));
          if (tops.size > 1) broken.push(m[0]);
        }
      }
    }
    return broken;
  });
  await page.goto(`${site.url}?clienttest=1`);
  await page.waitForSelector('#clienttestdone', { timeout: 30000 });
  assert.deepEqual(await brokenWords(), [], 'home page');
  const overflow = await page.evaluate(() => document.documentElement.scrollWidth - window.innerWidth);
  assert.ok(overflow <= 0, `the page is ${overflow} px wider than the screen`);
  await page.goto(`${site.url}speed/speed.asp?vnjs=1&vnsp=2147483647&vnlt=3&vnus=2000000&vnul=4`);
  await page.waitForSelector('#speedresults');
  assert.deepEqual(await brokenWords(), [], 'speed page');
  await context.close();
});
