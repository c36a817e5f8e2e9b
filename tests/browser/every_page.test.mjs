// Every demo page, right after a fresh start of the demo, as four kinds of visitor see it: a desktop
// browser, a phone, a headless browser and a crawler. No page may show a result cell left empty without
// a word of explanation, the texts "undefined" or "NaN", or raise a console or script error; the first
// visit of the beacon page, made before the reports service has had time to settle, must show its row.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser, startDemoSite } from './lib/harness.mjs';

const agents = [
  ['desktop', {
    userAgent: 'Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/131.0.0.0 Safari/537.36',
    screen: { width: 1600, height: 900 }, viewport: { width: 1280, height: 800 },
  }, true],
  ['phone', {
    userAgent: 'Mozilla/5.0 (iPhone; CPU iPhone OS 18_2 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/18.2 Mobile/15E148 Safari/604.1',
    screen: { width: 390, height: 844 }, viewport: { width: 390, height: 844 }, deviceScaleFactor: 3, isMobile: true,
    hasTouch: true,
  }, true],
  ['headless', {
    userAgent: 'Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) HeadlessChrome/131.0.0.0 Safari/537.36',
  }, false],
  ['crawler', { userAgent: 'Mozilla/5.0 (compatible; Googlebot/2.1; +http://www.google.com/bot.html)' }, false],
];

let site;
let browser;

before(async () => {
  site = await startDemoSite({
    rptProperties: 'Browser, Majorver, Minorver, Platform, OSDetails, JavaScript, Frames, CookiesEnabled, Crawler, MobileDevice',
  });
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await site?.stop();
});

// What a person would take for a missing value: empty result cells (a table's value column; in a table
// with a column of words, that column), empty identity cards, and "undefined" or "NaN" anywhere.
async function blankSpots(page) {
  return page.evaluate(() => {
    const found = [];
    const text = (cell) => cell.textContent.replace(/\s+/g, ' ').trim();
    for (const table of document.querySelectorAll('main table')) {
      for (const row of table.rows) {
        const cells = [...row.cells];
        if (cells.length < 2 || cells.some((c) => c.tagName === 'TH') || row.hidden) continue;
        const label = text(cells[0]);
        const explained = cells.length === 2 ? [cells[1]] : [cells[cells.length - 1]];
        for (const cell of explained)
          if (text(cell) === '') found.push(`${table.id || 'a table'}: "${label}" is empty`);
      }
    }
    for (const card of document.querySelectorAll('.identity .value'))
      if (text(card) === '') found.push(`card ${card.id} is empty`);
    const body = document.body.innerText;
    for (const word of ['undefined', 'NaN', '[object Object]']) {
      const at = body.search(new RegExp(`\\b${word.replace(/[[\]]/g, '\\$&')}\\b`));
      if (at >= 0) found.push(`"${word}" in: ${body.slice(Math.max(0, at - 60), at + 40)}`);
    }
    return found;
  });
}

// Each page with what to wait for before looking: the client test's post-back, the speed readings,
// the beacon's stored row, the page-load time.
const pages = [
  ['beacon/logdata.asp', '#rowstate[data-stored]'],
  ['', '#browser'],
  ['?clienttest=1', '#browser'],
  ['clienttest/ext.asp', '#results'],
  ['clienttest/ext.asp?r=2', '#results'],
  ['clienttest/ext.asp?r=3', '#results'],
  ['speed/speed.asp', '#speedresults'],
  ['speed/speed.asp?type=0&sel=connectionspeed', '#speedresults'],
  ['beacon/plt.asp', '#plt_hittype'],
  ['beacon/plt.asp?n=2', '#plt_hittype'],
  ['speed/speed.asp?sel=nosuchtest', '#speedresults'],
];

for (const [name, options, clientTest] of agents) {
  test(`${name}: every demo page explains every value`, async () => {
    const context = await browser.newContext(options);
    const page = await context.newPage();
    const problems = [];
    const spots = [];
    page.on('console', (m) => { if (m.type() === 'error') problems.push(`console: ${m.text()}`); });
    page.on('pageerror', (e) => problems.push(`page error: ${e.message}`));
    for (const [address, ready] of pages) {
      await page.goto(`${site.url}${address}`);
      await page.waitForSelector(ready, { timeout: 60000 });
      if (address.startsWith('beacon/plt.asp'))
        await page.waitForFunction(() => !/^waiting/.test(document.getElementById('plt_hittype').textContent));
      if (address === 'beacon/logdata.asp') {
        // The row is read back although the service may still have been creating its database.
        assert.equal(await page.getAttribute('#rowstate', 'data-stored'), '1',
          `${name}: ${await page.textContent('#rowstate')}`);
      }
      if (address === 'speed/speed.asp?sel=nosuchtest')
        assert.match((await page.textContent('#badselection')).replace(/\s+/g, ' '),
          /nosuchtest.{0,3} is not a property the client test measures/);
      if (clientTest && address === '?clienttest=1') {
        await page.waitForSelector('#clienttestdone');
        // After the test no value still asks for it: those it did not measure say where they are measured.
        const pending = await page.$$eval('td.pending', (tds) => tds.length);
        assert.equal(pending, 0, `${name}: ${pending} values still read "needs the client test"`);
        // The browser runs on the server's machine and clock: no difference, said in words.
        const zone = await page.$$eval('.groups tr', (trs) =>
          trs.find((tr) => tr.cells[0].title === 'TimeZoneDiff')?.cells[1].textContent);
        assert.equal(zone, 'the same time as the server\'s clock', name);
        const speed = await page.$$eval('.groups tr', (trs) =>
          trs.find((tr) => tr.cells[0].title === 'ConnectionSpeed')?.cells[1].textContent);
        assert.equal(speed, 'measured on the speed page', name);
      }
      if (!clientTest && address.startsWith('clienttest/'))
        assert.match(await page.textContent('#noclienttest'), /No client test for this browser/);
      for (const spot of await blankSpots(page)) spots.push(`/${address}: ${spot}`);
    }
    if (name === 'phone') {
      // The client test measures the phone's own window, not a desktop-wide layout.
      await page.goto(`${site.url}clienttest/ext.asp?r=2`);
      await page.waitForSelector('#results');
      assert.equal((await page.textContent('#widthavail')).trim(), '390');
      assert.equal((await page.textContent('#width')).trim(), '390');
    }
    assert.deepEqual(spots, [], name);
    assert.deepEqual(problems, [], name);
    await context.close();
  });
}
