// Shared pieces of the runs of the code generator's pages: the page written by the generator for a
// language and the properties to log, the statistics beacon the page wrote, a visitor that keeps its
// cookies, and the row that the reports service stored for the beacon.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import path from 'node:path';
import { binDir } from './harness.mjs';

// The page of `language` (classic, vbnet, csharp, cfmx, jsp, servlet) for the properties to log.
export function generatedPage(language, properties, serviceUrl, fields = []) {
  return execFileSync(path.join(binDir, 'vantora-pagecode'), [language, properties, serviceUrl, ...fields],
    { encoding: 'utf8' });
}

// The beacon's address: the src of the image that the page wrote for the reports service.
export function beaconAddress(html) {
  const m = html.match(/<img[^>]*\ssrc="([^"]*quelmarVRWS\.dll[^"]*)"/i);
  return m ? m[1].replace(/&amp;/g, '&') : null;
}

// A visitor with a user agent that sends back the cookies it was given.
export function visitor(userAgent, cookies = {}) {
  const jar = { ...cookies };
  return {
    jar,
    async get(url) {
      const cookie = Object.entries(jar).map(([k, v]) => `${k}=${v}`).join('; ');
      const response = await fetch(url, { headers: { 'User-Agent': userAgent, ...(cookie ? { Cookie: cookie } : {}) } });
      for (const line of response.headers.getSetCookie()) {
        const [pair] = line.split(';');
        const at = pair.indexOf('=');
        jar[pair.slice(0, at).trim()] = pair.slice(at + 1).trim();
      }
      return { status: response.status, text: await response.text() };
    },
  };
}

// The statistics rows whose session id is `session`, read from the embedded reports database.
export function rowsOfSession(database, session) {
  const quoted = session.replace(/'/g, "''");
  const out = execFileSync('sqlite3', ['-json', '-readonly', database, `SELECT * FROM VNS WHERE s = '${quoted}'`],
    { encoding: 'utf8' });
  return out.trim() ? JSON.parse(out) : [];
}

// Waits until the service stored `count` rows for the session; answers them.
export async function waitForRows(database, session, count = 1) {
  let rows = [];
  for (let i = 0; i < 80; ++i) {
    try { rows = rowsOfSession(database, session); } catch { rows = []; }
    if (rows.length >= count) return rows;
    await new Promise((r) => setTimeout(r, 250));
  }
  throw new Error(`${rows.length} rows for the session ${session} in ${database}, expected ${count}`);
}

// A loopback port that was free a moment ago, for servers that cannot be told to pick one.
export async function freePort() {
  const { createServer } = await import('node:net');
  const server = createServer();
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address();
  await new Promise((resolve) => server.close(resolve));
  return port;
}

// True when every program is on the PATH.
export function haveCommands(...names) {
  return names.every((name) => {
    try { execFileSync('sh', ['-c', `command -v ${name}`], { stdio: 'pipe' }); return true; } catch { return false; }
  });
}

// Starts a server process and waits until `url` answers; resolves with { stop, output }, where stop
// ends the process by its id.
export async function startServer(command, args, env, url, { patienceMs = 60000 } = {}) {
  const { spawn } = await import('node:child_process');
  const child = spawn(command, args, { env: { ...process.env, ...env }, stdio: ['ignore', 'pipe', 'pipe'] });
  let output = '';
  child.stdout.on('data', (c) => { output += c; });
  child.stderr.on('data', (c) => { output += c; });
  const stop = () => new Promise((done) => {
    if (child.exitCode !== null || child.signalCode !== null) return done();
    child.once('exit', () => done());
    process.kill(child.pid, 'SIGTERM');
    setTimeout(() => { if (child.exitCode === null) process.kill(child.pid, 'SIGKILL'); }, 5000).unref();
  });
  const deadline = Date.now() + patienceMs;
  while (Date.now() < deadline) {
    if (child.exitCode !== null) throw new Error(`${command} exited with ${child.exitCode}:\n${output}`);
    try {
      await fetch(url);
      return { stop, output: () => output };
    } catch { /* not listening yet */ }
    await new Promise((r) => setTimeout(r, 250));
  }
  await stop();
  throw new Error(`${command} did not answer at ${url}:\n${output}`);
}

// The statistics rows of the reports database, oldest first.
export function allRows(database) {
  const out = execFileSync('sqlite3', ['-json', '-readonly', database, 'SELECT * FROM VNS ORDER BY rowid'],
    { encoding: 'utf8' });
  return out.trim() ? JSON.parse(out) : [];
}

// Waits until the reports database holds `count` rows; answers them.
export async function waitForRowCount(database, count) {
  let rows = [];
  for (let i = 0; i < 80; ++i) {
    try { rows = allRows(database); } catch { rows = []; }
    if (rows.length >= count) return rows;
    await new Promise((r) => setTimeout(r, 250));
  }
  throw new Error(`${rows.length} rows in ${database}, expected ${count}`);
}

// A visitor with `userAgent` asks for `pageUrl` twice: the first answer carries the beacon to the
// reports service of `site`, which stores one row with the agent's browser, version 133 and the
// tested platform; `sessionKept(user)` checks what keeps the visit; the second answer logs nothing.
export async function checkLoggedOncePerSession({ database, site, pageUrl, userAgent, sessionKept }) {
  const before = allRows(database).length;
  const user = visitor(userAgent);
  const first = await user.get(pageUrl);
  assert.equal(first.status, 200, first.text);
  assert.match(first.text, /Your page content goes here \.\.\./);
  const beacon = beaconAddress(first.text);
  assert.ok(beacon, `no beacon image in the page:\n${first.text}`);
  const address = new URL(beacon, site.url);
  assert.equal(address.origin, new URL(site.url).origin, 'the beacon goes to the reports service');
  assert.equal(address.searchParams.get('brow'), 'Firefox');
  sessionKept(user);

  assert.equal((await user.get(address.href)).status, 200);
  const rows = await waitForRowCount(database, before + 1);
  const row = rows.at(-1);
  assert.equal(row.brow, 'Firefox');
  assert.equal(String(row.vm), '133');
  assert.equal(String(row.plat), address.searchParams.get('plat'));
  assert.ok(row.plat);

  const second = await user.get(pageUrl);
  assert.equal(second.status, 200, second.text);
  assert.equal(beaconAddress(second.text), null);
  assert.equal(allRows(database).length, before + 1);
}
