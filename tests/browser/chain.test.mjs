// The client test chain ends with a post-back for every browser class: the page the component writes for
// the class (its tests and helper functions) runs in headless chromium with the visitor's user agent, and
// an SSL check server that accepts and never answers holds back the page's load event for ever. The
// chain's watchdog must still send the results within its time limit, and the page must raise no
// script error of its own making.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import net from 'node:net';
import path from 'node:path';
import { startComponentSite } from './lib/harness.mjs';

// One visitor of each browser class of the client test (IE by age and platform, the Netscape, Opera and
// Mozilla generations, Firefox, Chrome and Safari), as the shipped definitions recognise them. The
// oldest get no SSL check (IE and Netscape up to version 3). IE before version 5 on Windows is left out:
// its page probes plug-ins through VBScript helpers without try and catch, which chromium does not run.
const visitors = [
  ['IE 6 on Windows', 'Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.1)', 'IE'],
  ['IE 5 on the Mac', 'Mozilla/4.0 (compatible; MSIE 5.23; Mac_PowerPC)', 'IE', false, true],
  ['old IE on the Mac', 'Mozilla/4.0 (compatible; MSIE 4.5; Mac_PowerPC)', 'IE', true, true],
  ['IE on another platform', 'Mozilla/4.0 (compatible; MSIE 5.0; SunOS 5.9 sun4u; X11)', 'IE'],
  ['IE 11 on Windows', 'Mozilla/5.0 (Windows NT 6.3; Trident/7.0; rv:11.0) like Gecko', 'IE'],
  ['Netscape 4', 'Mozilla/4.7 [en] (X11; I; Linux 2.2.14 i686)', 'Netscape'],
  ['Netscape 3 on the Mac', 'Mozilla/3.04 (Macintosh; I; PPC)', 'Netscape', true],
  ['old Opera', 'Opera/6.0 (Windows 2000; U)  [en]', 'Opera'],
  ['Opera on Chromium', 'Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/130.0.0.0 Safari/537.36 OPR/115.0.0.0', 'Opera'],
  ['Mozilla', 'Mozilla/5.0 (X11; U; Linux i686; en-US; rv:1.7.12) Gecko/20050915', 'Mozilla'],
  ['Firefox', 'Mozilla/5.0 (Windows NT 10.0; Win64; x64; rv:133.0) Gecko/20100101 Firefox/133.0', 'Firefox'],
  ['Firefox on the Mac', 'Mozilla/5.0 (Macintosh; Intel Mac OS X 10.15; rv:133.0) Gecko/20100101 Firefox/133.0', 'Firefox'],
  ['Chrome', 'Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/131.0.0.0 Safari/537.36', 'Chrome'],
  ['Safari', 'Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/18.2 Safari/605.1.15', 'Safari'],
];

// The classes whose collecting function guards each property's line (try and catch, typeof): there a
// test the watchdog cut short sends nothing instead of its starting value.
const skipsReport = new Set(['IE 6 on Windows', 'IE on another platform', 'IE 11 on Windows', 'Opera on Chromium',
  'Firefox', 'Firefox on the Mac', 'Chrome', 'Safari']);

let site;
let host;
let browser;
let silent;

before(async () => {
  site = await startComponentSite(path.join(import.meta.dirname, 'site'));
  ({ host, browser, silent } = site);
});

after(async () => {
  await site?.stop();
});

async function visit(name, userAgent, family, oldest, macIe) {
  const context = await browser.newContext({ userAgent });
  const page = await context.newPage();
  const errors = [];
  // Checked below, where the page is expected to run clean.
  page.allowPageErrors = true;
  page.on('pageerror', (error) => errors.push(String(error)));
  let limit = null;
  page.on('response', async (response) => {
    if (limit !== null || !response.url().includes('chain.asp')) return;
    try {
      const m = (await response.text()).match(/setTimeout\(function\(\) \{vantoTest\(\);\}, (\d+)\)/);
      if (m) limit = Number(m[1]);
    } catch { /* a navigation may discard the body */ }
  });
  const started = Date.now();
  await page.goto(`${host.url}chain.asp?ssl=${silent.port}`, { waitUntil: 'commit', timeout: 120000 });
  await page.waitForSelector('#query', { timeout: 120000 });
  const elapsed = Date.now() - started;
  const query = (await page.textContent('#query')).trim();
  assert.equal((await page.textContent('#browser')).trim(), family, `${name}: the definitions know the visitor`);
  if (macIe) {
    // Mac IE's page carries a plain refresh to the no-script address after its own time limit.
    assert.match(query, /vnjs=0|vnsw=/, `${name}: the page went back to the server`);
  } else {
    assert.match(query, /vnsw=/, `${name}: the results came back from the script`);
    if (!oldest) assert.match(query, /vnsk=-1/, `${name}: the SSL check that never answered reports -1`);
    assert.equal((await page.textContent('#javascriptenabled')).trim(), 'True', name);
  }
  if (skipsReport.has(name)) {
    // The never-answering SSL check holds the load event back, so the pop-up, Java and broadband tests
    // never ran: their starting values (vnpb=false, the Java globals -1, vnbb=0) must not come back as
    // answers; an absent key reads as not tested.
    for (const key of ['vnpb', 'vnbb', 'vnjm', 'vnjv', 'vnon', 'vnov', 'vnoa'])
      assert.doesNotMatch(query, new RegExp(`(^|&)${key}=`), `${name}: ${key} sent for a test that never ran`);
  }
  assert.ok(limit !== null, `${name}: the test page has a watchdog`);
  // A generous allowance over the watchdog's limit for a loaded machine running all visitors at once;
  // without the watchdog the page would wait for the SSL server for ever.
  assert.ok(elapsed < limit + 60000, `${name}: the chain took ${elapsed} ms, its watchdog limit is ${limit} ms`);
  // Browsers without try and catch get IE's own objects unguarded (old Mac IE reads
  // clientInformation); chromium lacks them, so only the post-back is asked of those pages.
  if (!(macIe && oldest)) assert.deepEqual(errors, [], `${name}: no script error on the test page`);
  await context.close();
}

// The visitors run side by side: each waits for its watchdog, which is the point of the test.
test('every browser class posts its results back although the SSL check never answers', { concurrency: true }, async (t) => {
  await Promise.all(visitors.map(([name, userAgent, family, oldest, macIe]) =>
    t.test(name, () => visit(name, userAgent, family, oldest, macIe))));
});

// The same page with an SSL check that fails at once: the chain runs to its end and every test answers
// with its own value. Chromium has no Java, so the Java test answers -3 for all five globals; the
// broadband image comes from the page itself and loads; the pop-up test answers 1 or 0.
test('a chain that runs to its end sends the answers of its pop-up, Java and broadband tests', async () => {
  const closed = net.createServer();
  await new Promise((resolve) => closed.listen(0, '127.0.0.1', resolve));
  const port = closed.address().port;
  await new Promise((resolve) => closed.close(resolve));
  const context = await browser.newContext({ userAgent: visitors.find(([n]) => n === 'Chrome')[1] });
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (error) => errors.push(String(error)));
  await page.goto(`${host.url}chain.asp?ssl=${port}`, { waitUntil: 'commit', timeout: 120000 });
  await page.waitForSelector('#query', { timeout: 120000 });
  const query = (await page.textContent('#query')).trim();
  assert.match(query, /(^|&)vnpb=[01](&|$)/);
  assert.match(query, /(^|&)vnbb=1(&|$)/);
  for (const key of ['vnjm', 'vnjv', 'vnon', 'vnov', 'vnoa'])
    assert.match(query, new RegExp(`(^|&)${key}=-3(&|$)`), key);
  assert.deepEqual(errors, []);
  await context.close();
});
