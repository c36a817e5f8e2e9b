// The connection speed tests in a real browser: the demo page data/site/speed/speed.asp selects the
// speed properties and calls GetExtPropertiesEx; the test page runs the progressive download test over
// probe images made by qmspeedfiles, the upload test posting back to the page, or the in-page test over
// vanto_sp.dat; the results page shows the values read back and Translate's texts. With the network
// throttled through the DevTools protocol the readings must match the throttled rate within a factor of
// two; on the unthrottled loopback the tests must finish, and with the page's clock standing still the
// download tests take the invalid-reading path.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { cpSync, existsSync, mkdtempSync, rmSync } from 'node:fs';
import net from 'node:net';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { startHost, launchBrowser, startSilentServer, sourceDir, binDir } from './lib/harness.mjs';

const chromeAgent =
  'Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0.0.0 Safari/537.36';
const invalidReading = 'Not detectable due to an invalid reading.  This typically occurs when testing over a local ' +
  'network connection.  Speed detection is meant only for determining speeds around T3 and slower.';
const speedText = /^\d+\.\d\d (Mbps|Kbps)(, latency \d+ ms)?$/;

// The largest upload the options allow (UploadSpeedCheckMaxDatasize's top).
const largestUpload = 10000000;

// The throttled link: 1 Mbit/s down, 500 kbit/s up, 40 ms latency.
const link = { latency: 40, down: 1000000, up: 500000 };

let work;
let host;
let browser;
let silent;

before(async () => {
  for (const file of ['qmweb', 'qmregsvr', 'qmspeedfiles', 'libquelmarsvr.so', 'maindefs.bdd', 'vanto_sp.dat'])
    assert.ok(existsSync(path.join(binDir, file)), `${file} is not built in ${binDir}`);
  work = mkdtempSync(path.join(tmpdir(), 'qm-speed-'));
  const registry = path.join(work, 'registry');
  execFileSync(path.join(binDir, 'qmregsvr'), ['-s', path.join(binDir, 'libquelmarsvr.so')],
    { env: { ...process.env, QM_REGISTRY_ROOT: registry }, stdio: 'pipe' });
  // The site: a copy of the demo site with the probe images beside the speed page.
  const site = path.join(work, 'site');
  cpSync(path.join(sourceDir, 'data/site'), site, { recursive: true });
  execFileSync(path.join(binDir, 'qmspeedfiles'), ['--probes', path.join(site, 'speed/files')], { stdio: 'pipe' });
  // The upload test posts up to UploadSpeedCheckMaxDatasize bytes (at most 10,000,000) to the page, more
  // than the host's default body limit: the speed page gets a limit of its own, as the demo gives it.
  host = await startHost(['--root', site, '--max-body-at', `/speed/=${largestUpload}`], { QM_REGISTRY_ROOT: registry });
  silent = await startSilentServer();
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await host?.stop();
  silent?.close();
  if (work) rmSync(work, { recursive: true, force: true });
});

// Opens the demo page with the query and waits for the results page; its values and the time taken.
// `throttle` limits the page's network; `frozenClock` stops the page's clock (timers run, time does not
// pass between them).
async function measure(query, { throttle = false, frozenClock = false } = {}) {
  const context = await browser.newContext({ userAgent: chromeAgent });
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(e.message));
  if (throttle) {
    const cdp = await context.newCDPSession(page);
    await cdp.send('Network.enable');
    await cdp.send('Network.emulateNetworkConditions', {
      offline: false, latency: link.latency, downloadThroughput: link.down / 8, uploadThroughput: link.up / 8,
    });
  }
  if (frozenClock) {
    // The page's clock stands still: every Date the page makes reads the same instant, while its timers
    // and the network keep their real pace, so however slowly the machine runs, no time passes between
    // a probe's start and its end.
    await context.addInitScript(() => {
      const still = Date.UTC(2026, 0, 1, 0, 0, 1);
      const RealDate = Date;
      class StillDate extends RealDate {
        constructor(...args) {
          if (args.length === 0) super(still);
          else super(...args);
        }
        static now() { return still; }
      }
      globalThis.Date = StillDate;
    });
  }
  try {
    const started = Date.now();
    await page.goto(`${host.url}speed/speed.asp?${query}`);
    await page.waitForSelector('#speed', { timeout: 60000 });
    const elapsed = Date.now() - started;
    const values = {};
    for (const id of ['speed', 'speedtext', 'latency', 'latencytext', 'upload', 'uploadtext', 'uploadlatency',
      'uploadlatencytext'])
      values[id] = (await page.textContent(`#${id}`)).trim();
    if (process.env.QM_VERBOSE) console.log(query, throttle, frozenClock, elapsed, values);
    assert.deepEqual(errors, [], 'the test page ran without script errors');
    return { values, elapsed };
  } finally {
    await context.close();
  }
}

function assertWithinTwice(measured, rate, what) {
  assert.ok(measured >= rate / 2 && measured <= rate * 2, `${what}: ${measured} bit/s for a link of ${rate} bit/s`);
}

test('throttled, the download and upload tests report the link\'s rates within a factor of two', async () => {
  const { values } = await measure('type=1', { throttle: true });
  assertWithinTwice(Number(values.speed), link.down, 'download');
  assertWithinTwice(Number(values.upload), link.up, 'upload');
  for (const latency of [Number(values.latency), Number(values.uploadlatency)])
    assert.ok(latency >= link.latency && latency < 2000, `latency ${latency} ms`);
  assert.match(values.speedtext, speedText);
  assert.match(values.speedtext, new RegExp(`, latency ${values.latency} ms$`));
  assert.match(values.uploadtext, speedText);
  assert.equal(values.latencytext, `${values.latency} ms`);
});

test('throttled, the in-page test reads the page\'s own arrival rate within a factor of two', async () => {
  const { values } = await measure('type=0&sel=connectionspeed', { throttle: true });
  assertWithinTwice(Number(values.speed), link.down, 'in-page download');
  assert.match(values.speedtext, speedText);
});

// On loopback a reading is either the invalid reading 0 or beyond the throttled link above. The floor is
// the throttled rate itself, not a loopback figure: a loaded machine moves a few Mbit/s at worst, and the
// point is only that an unthrottled reading is told apart from a throttled one.
function assertLoopbackReading(value, text, what) {
  const bits = Number(value);
  if (bits === 0) assert.equal(text, what === 'upload' ? 'Not detectable due to an invalid reading.' : invalidReading);
  // The component's ceiling: a link faster than the test can time, which the page reads as invalid too.
  else if (bits === 2147483647) assert.match(text, /^Not detectable due to an invalid reading: /, `${what}: ${text}`);
  else {
    const floor = what === 'upload' ? link.up : link.down;
    assert.ok(bits > floor, `${what}: ${bits} bit/s on loopback, no faster than the throttled ${floor}`);
    assert.match(text, speedText);
  }
}

test('on the unthrottled loopback the chain tests finish within their time limit', async () => {
  const { values, elapsed } = await measure('type=1');
  assertLoopbackReading(values.speed, values.speedtext, 'download');
  assertLoopbackReading(values.upload, values.uploadtext, 'upload');
  assert.ok(Number(values.latency) >= 0 && Number(values.uploadlatency) >= 0);
  assert.ok(elapsed < 20000, `the tests took ${elapsed} ms`);
});

test('on the unthrottled loopback the in-page test finishes with the page', async () => {
  const { values, elapsed } = await measure('type=0&sel=connectionspeed');
  assertLoopbackReading(values.speed, values.speedtext, 'in-page download');
  assert.ok(elapsed < 10000, `the test took ${elapsed} ms`);
});

test('with the page\'s clock standing still, both download tests take the invalid-reading path', async () => {
  for (const query of ['type=1', 'type=0&sel=connectionspeed']) {
    const { values } = await measure(query, { frozenClock: true });
    assert.equal(values.speed, '0', query);
    assert.equal(values.speedtext, invalidReading, query);
  }
});

test('probes that never arrive time out and the chain goes on to the upload test', async () => {
  const { values, elapsed } = await measure(`type=1&wait=3&root=${encodeURIComponent(`http://127.0.0.1:${silent.port}/`)}`);
  assert.equal(values.speed, '-1');
  assert.equal(values.latency, '-1');
  assert.equal(values.speedtext, 'The test timed out.');
  assert.equal(values.latencytext, 'The test timed out.');
  assertLoopbackReading(values.upload, values.uploadtext, 'upload');
  assert.ok(elapsed >= 3000 && elapsed < 20000, `the tests took ${elapsed} ms`);
});

test('the host takes the largest upload the options allow on the speed page, and no more', async () => {
  const answer = await fetch(`${host.url}speed/speed.asp?type=1`, { method: 'POST', body: 'x'.repeat(largestUpload) });
  await answer.arrayBuffer();
  assert.equal(answer.status, 200, `${largestUpload} bytes`);
  // One byte more is refused from its declared length alone, before any of the body is sent.
  const { hostname, port } = new URL(host.url);
  const statusLine = await new Promise((resolve, reject) => {
    const socket = net.connect(Number(port), hostname, () => {
      socket.write(`POST /speed/speed.asp?type=1 HTTP/1.1\r\nHost: ${hostname}\r\n` +
        `Content-Length: ${largestUpload + 1}\r\n\r\n`);
    });
    let text = '';
    socket.on('data', (chunk) => {
      text += chunk;
      if (text.includes('\r\n')) { socket.destroy(); resolve(text.slice(0, text.indexOf('\r\n'))); }
    });
    socket.on('error', reject);
  });
  assert.match(statusLine, /^HTTP\/1\.1 413 /);
});
