// Client-test results that are no reading (empty, blank, not a number, a negative size, beyond the
// 32-bit range) sent back to the demo pages as a browser's post-back would carry them: the client test
// page says each was not measured, on the query and the posted route, and the beacon written after such a
// return leaves their columns of the stored row empty (read with sqlite3), as for a value never sent; the
// speed page says the same of its results.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { startDemoSite } from './lib/harness.mjs';
import { waitForRows } from './lib/pagecode.mjs';

const chromeAgent =
  'Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0.0.0 Safari/537.36';

let site;

before(async () => {
  process.env.TZ = 'UTC';
  site = await startDemoSite({ rptProperties: 'Browser, Majorver' });
});

after(async () => {
  await site?.stop();
});

function decode(html) {
  return html.replace(/&#39;/g, "'").replace(/&quot;/g, '"').replace(/&lt;/g, '<').replace(/&gt;/g, '>')
    .replace(/&amp;/g, '&');
}

// The client test page's row for a property: the value the page reads and its words.
function resultRow(html, id) {
  const found = new RegExp(`<td id="${id}">([^<]*)</td><td[^>]*>([^<]*)</td>`).exec(html);
  assert.ok(found, `no row ${id}`);
  return { value: decode(found[1]), words: decode(found[2]) };
}

async function get(address, headers = {}) {
  const response = await fetch(`${site.url}${address}`, { headers: { 'User-Agent': chromeAgent, ...headers } });
  assert.equal(response.status, 200, address);
  return response.text();
}

async function post(address, form) {
  const response = await fetch(`${site.url}${address}`, {
    method: 'POST',
    headers: { 'User-Agent': chromeAgent, 'Content-Type': 'application/x-www-form-urlencoded' },
    body: new URLSearchParams(form).toString(),
  });
  assert.equal(response.status, 200, address);
  return response.text();
}

const notAReading = 'not measured: what your browser sent for it is not a reading';

// The six measured rows of the client test page: the post-back code and the page's element id.
const rows = [['sw', 'width'], ['sh', 'height'], ['cd', 'colordepth'], ['tz', 'timezonediff'],
  ['iw', 'widthavail'], ['ih', 'heightavail']];

test('the client test page shows a result that is no reading as not measured, on every route', async () => {
  const cases = [
    { name: 'empty, not a number, negative, beyond the range, blank',
      sent: { sw: '', sh: 'NaN', cd: '-5', tz: 'abc', iw: '2147483648', ih: ' ' } },
    { name: 'not a number, a word, blank, empty, negative, infinite',
      sent: { sw: 'NaN', sh: 'undefined', cd: ' ', tz: '', iw: '-1', ih: 'Infinity' } },
  ];
  for (const { name, sent } of cases) {
    const query = Object.entries(sent).map(([code, text]) => `vn${code}=${encodeURIComponent(text)}`).join('&');
    const form = { vn_is: '1' };
    for (const [code, text] of Object.entries(sent)) form[`vn_${code}`] = text;
    const pages = [
      ['query', await get(`clienttest/ext.asp?r=2&vnqs=1&vnjs=1&${query}`)],
      ['posted form', await post('clienttest/ext.asp?r=3', form)],
    ];
    for (const [route, html] of pages)
      for (const [code, id] of rows) {
        // The posted route takes an empty field for a value the page did not measure.
        const expected = route === 'posted form' && sent[code] === '' ? /^not measured/ : notAReading;
        const row = resultRow(html, id);
        if (typeof expected === 'string')
          assert.equal(row.words, expected, `${name}, ${route}: vn${code}=${JSON.stringify(sent[code])}`);
        else
          assert.match(row.words, expected, `${name}, ${route}: vn${code}=${JSON.stringify(sent[code])}`);
      }
  }

  // Readings are shown as measured, by both routes.
  const good = { sw: '1280', sh: '720', cd: '24', tz: '0', iw: '1200', ih: '650' };
  const words = { width: '1280 px', height: '720 px', colordepth: '24 bits per pixel',
    timezonediff: "the same time as the server's clock", widthavail: '1200 px', heightavail: '650 px' };
  const query = Object.entries(good).map(([code, text]) => `vn${code}=${text}`).join('&');
  const form = { vn_is: '1' };
  for (const [code, text] of Object.entries(good)) form[`vn_${code}`] = text;
  for (const html of [await get(`clienttest/ext.asp?r=2&vnqs=1&vnjs=1&${query}`),
    await post('clienttest/ext.asp?r=3', form)])
    for (const [, id] of rows) assert.equal(resultRow(html, id).words, words[id], id);
});

test('the speed page shows speed results that are no reading as not measured', async () => {
  const html = await get('speed/speed.asp?vnqs=1&vnjs=1&vnsp=&vnlt=abc&vnus=NaN&vnul=%20');
  for (const id of ['speedtext', 'latencytext', 'uploadtext', 'uploadlatencytext']) {
    const cell = new RegExp(`<td id="${id}">([^<]*)</td>`).exec(html);
    assert.ok(cell, `no cell ${id}`);
    assert.equal(decode(cell[1]), notAReading, id);
  }
});

test('a beacon written after a return of no readings stores nothing for them', async () => {
  const database = path.join(site.install, 'reports', 'VNReports.db');
  const visits = [
    { session: `noreading-${process.pid}`, query: 'vnsw=&vnsh=NaN&vncd=-5&vntz=abc&vnlu=%20',
      stored: { vnsw: null, vnsh: null, vncd: null, vntz: null, vnlu: null } },
    { session: `noreading2-${process.pid}`, query: 'vnsw=undefined&vnsh=2147483648&vncd=&vntz=&vnlu=',
      stored: { vnsw: null, vnsh: null, vncd: null, vntz: null, vnlu: null } },
    // Readings are stored as they came.
    { session: `reading-${process.pid}`, query: 'vnsw=1280&vnsh=720&vncd=24&vntz=-2.5&vnlu=de-DE',
      stored: { vnsw: 1280, vnsh: 720, vncd: 24, vntz: -2.5, vnlu: 'de-DE' } },
  ];
  for (const { session, query, stored } of visits) {
    const html = await get(`beacon/classic.asp?vnqs=1&vnjs=1&${query}`, { Cookie: `demoSession=${session}` });
    const image = /<img[^>]+src="([^"]*quelmarVRWS\.dll\?[^"]*)"/i.exec(html);
    assert.ok(image, `${query}: the page wrote no beacon`);
    const hit = new URL(decode(image[1]), site.url);
    for (const [key, value] of Object.entries(stored))
      assert.equal(hit.searchParams.get(key), value === null ? null : String(value), `${query}: the hit's ${key}`);
    const answer = await fetch(hit, { headers: { 'User-Agent': chromeAgent } });
    assert.equal(answer.status, 200);
    await answer.arrayBuffer();
    const [row] = await waitForRows(database, session);
    for (const [key, value] of Object.entries(stored))
      assert.equal(row[key], value, `${query}: stored ${key}=${JSON.stringify(row[key])}`);
  }
});
