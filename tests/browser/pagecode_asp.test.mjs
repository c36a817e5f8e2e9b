// The code generator's Classic ASP page run for real: written into a site of the web host, whose
// VBScript pages create the detection component by its ProgID. A visitor with a test user agent gets
// the page, whose beacon goes to the reports service in the same host and becomes a row of the
// embedded reports database; the session remembers it, so a second request logs nothing more. With
// extended properties, the page's client test runs in headless chromium and the row carries the
// values the browser measured.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { startDemoSite, launchBrowser } from './lib/harness.mjs';
import { generatedPage, beaconAddress, visitor, waitForRows, rowsOfSession } from './lib/pagecode.mjs';

const firefoxAgent = 'Mozilla/5.0 (Windows NT 10.0; Win64; x64; rv:133.0) Gecko/20100101 Firefox/133.0';
const chromeAgent =
  'Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0.0.0 Safari/537.36';
// The session cookie that the generated page names for LogDataSessionIDFromCookie.
const sessionCookie = 'MyCookieThatHOldsTheSessionID';

let site;
let database;

before(async () => {
  site = await startDemoSite({ rptProperties: 'Browser,Majorver,Platform,Width,Height,ColorDepth' });
  database = path.join(site.install, 'reports', 'VNReports.db');
  mkdirSync(path.join(site.work, 'site', 'generated'), { recursive: true });
});

after(async () => {
  await site?.stop();
});

function writePage(name, properties, fields) {
  const text = generatedPage('classic', properties, site.url, fields);
  writeFileSync(path.join(site.work, 'site', 'generated', name), text);
  return `${site.url}generated/${name}`;
}

test('the Classic ASP page logs a test user agent once per session as a row of the reports database', async () => {
  const page = writePage('plain.asp', 'Browser,Majorver,Platform');
  const session = `asp-plain-${process.pid}`;
  const user = visitor(firefoxAgent, { [sessionCookie]: session });

  const first = await user.get(page);
  assert.equal(first.status, 200, first.text);
  assert.match(first.text, /Your page content goes here \.\.\./);
  const beacon = beaconAddress(first.text);
  assert.ok(beacon, `no beacon image in the page:\n${first.text}`);
  const params = new URL(beacon, site.url).searchParams;
  assert.equal(params.get('brow'), 'Firefox');
  assert.equal(params.get('s'), session);

  // The beacon goes to the reports service, which stores the row.
  assert.equal((await user.get(new URL(beacon, site.url).href)).status, 200);
  const [row] = await waitForRows(database, session);
  assert.equal(row.brow, 'Firefox');
  assert.equal(String(row.vm), '133');
  assert.equal(String(row.plat), params.get('plat'));
  assert.ok(row.plat, 'the platform is logged');

  // The session remembers the visit: the second request writes no beacon.
  const second = await user.get(page);
  assert.equal(second.status, 200);
  assert.equal(beaconAddress(second.text), null, second.text);
  assert.equal(rowsOfSession(database, session).length, 1);
});

test('the Classic ASP page with extended properties runs its client test in chromium, and the row carries ' +
  'the measured values', async () => {
  const page = writePage('extended.asp', 'Browser,Width,Height,ColorDepth',
    ['Say "hi"', '<b>One moment</b>, please', '#FFFFCC']);
  const session = `asp-extended-${process.pid}`;
  const browser = await launchBrowser();
  try {
    const context = await browser.newContext({
      userAgent: chromeAgent, screen: { width: 1600, height: 900 }, viewport: { width: 1200, height: 700 },
    });
    await context.addCookies([{ name: sessionCookie, value: session, url: site.url }]);
    // The first answer is the component's client test page, dressed with the generated title and colour.
    let testPage;
    await context.route(/\/generated\/extended\.asp$/, async (route) => {
      const response = await route.fetch();
      testPage = await response.text();
      await route.fulfill({ response, body: testPage });
    }, { times: 1 });
    const tab = await context.newPage();
    const beaconSeen = tab.waitForRequest(/quelmarVRWS\.dll/i, { timeout: 20000 });
    await tab.goto(page);
    await tab.waitForSelector('text=Your page content goes here', { timeout: 20000 });
    assert.match(testPage ?? '', /<title>Say "hi"<\/title>/i);
    assert.match(testPage ?? '', /BGCOLOR=#FFFFCC/);
    assert.match(testPage ?? '', /<b>One moment<\/b>, please/);
    const hit = new URL((await beaconSeen).url());
    assert.equal(hit.searchParams.get('vnsw'), '1600');

    const [row] = await waitForRows(database, session);
    assert.equal(row.brow, 'Chrome');
    assert.equal(String(row.vnsw), '1600');
    assert.equal(String(row.vnsh), '900');
    assert.equal(String(row.vncd), '24');

    // A second visit in the same session logs nothing more.
    await tab.goto(page);
    await tab.waitForSelector('text=Your page content goes here', { timeout: 20000 });
    assert.equal(await tab.locator('img[src*="quelmarVRWS.dll" i]').count(), 0);
    assert.equal(rowsOfSession(database, session).length, 1);
    await context.close();
  } finally {
    await browser.close();
  }
});
