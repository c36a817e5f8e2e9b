// The demo site's home page in a real browser: the detection component, created by the page, names the
// browser that asked for it, and the page lists every property.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser, startDemoSite } from './lib/harness.mjs';

let site;
let browser;

before(async () => {
  site = await startDemoSite();
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await site?.stop();
});

test('the home page names this headless chromium and its major version', async () => {
  const page = await browser.newPage();
  const agent = await page.evaluate(() => navigator.userAgent);
  const major = agent.match(/Chrome\/(\d+)/)[1];
  await page.goto(site.url);
  const browserName = (await page.textContent('#browser')).trim();
  const version = (await page.textContent('#version')).trim();
  assert.match(browserName, /chrom/i, `agent ${agent} was detected as "${browserName}"`);
  assert.equal(version.split('.')[0], major, `agent ${agent} gave version "${version}"`);
  assert.equal((await page.textContent('#useragent')).trim(), agent);
  await page.close();
});

test('the home page lists every property with its value', async () => {
  const page = await browser.newPage();
  await page.goto(site.url);
  const rows = await page.$$eval('#properties tr', (trs) => trs.slice(1).map((tr) =>
    [...tr.querySelectorAll('td')].map((td) => td.textContent)));
  assert.ok(rows.length > 100, `only ${rows.length} properties listed`);
  const byName = new Map(rows.map(([name, value]) => [name.toLowerCase(), value]));
  assert.ok(byName.has('browser'), 'no Browser row');
  assert.ok(byName.has('majorver'), 'no Majorver row');
  await page.close();
});
