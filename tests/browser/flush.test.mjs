// A script page that flushes its first kilobyte and then works for three seconds: the browser shows
// that kilobyte while the page still runs, not only when the whole answer is in.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, writeFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { launchBrowser, startHost } from './lib/harness.mjs';

let site;
let host;
let browser;

const busyWait = 'var until = new Date().getTime() + 3000; while (new Date().getTime() < until) {}';

before(async () => {
  site = mkdtempSync(path.join(tmpdir(), 'qm-flush-'));
  const padding = 'x'.repeat(1024);
  writeFileSync(path.join(site, 'flush.asp'),
    `<%@ LANGUAGE="JScript" %><html><body><p id="first">${padding}</p><% Response.Flush(); ${busyWait} %><p id="last">done</p></body></html>`);
  writeFileSync(path.join(site, 'buffered.asp'),
    `<%@ LANGUAGE="JScript" %><html><body><p id="first">${padding}</p><% ${busyWait} %><p id="last">done</p></body></html>`);
  host = await startHost(['--root', site]);
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await host?.stop();
  if (site) rmSync(site, { recursive: true, force: true });
});

// Opens `page`, waits until #first shows, and tells whether #last was there already by then.
async function lastWhenFirstShows(name) {
  const page = await browser.newPage();
  const loaded = page.goto(host.url + name, { waitUntil: 'load', timeout: 60000 });
  await page.waitForSelector('#first', { state: 'attached', timeout: 60000 });
  const lastThere = await page.evaluate(() => document.getElementById('last') !== null);
  await loaded;
  assert.equal(await page.textContent('#last'), 'done', `${name}: the page did not finish`);
  await page.close();
  return lastThere;
}

test('the first kilobyte of a flushed page shows before the page ends', async () => {
  assert.equal(await lastWhenFirstShows('flush.asp'), false, 'the flushed part came only with the rest');
});

test('a buffered page arrives whole, so its end shows with its start', async () => {
  assert.equal(await lastWhenFirstShows('buffered.asp'), true, 'a buffered page arrived in parts');
});
