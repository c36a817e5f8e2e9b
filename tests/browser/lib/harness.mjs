// Shared pieces of the browser tests: start the web host on a free loopback port with a site folder,
// and launch Debian's chromium through playwright-core (never a downloaded browser).
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { chromium } from 'playwright-core';

export const sourceDir = process.env.QM_SOURCE_DIR ?? path.resolve(import.meta.dirname, '../../..');
export const binaryDir = process.env.QM_BINARY_DIR ?? path.join(sourceDir, 'build/release');
export const binDir = path.join(binaryDir, 'bin');

// Starts qmweb with the given arguments and resolves with { url, stop, output } once it listens.
export function startHost(args, env = {}) {
  return new Promise((resolve, reject) => {
    const child = spawn(path.join(binDir, 'qmweb'), ['--bind', '127.0.0.1', '--port', '0', ...args], {
      env: { ...process.env, ...env },
      stdio: ['ignore', 'pipe', 'pipe'],
    });
    let output = '';
    let settled = false;
    const onData = (chunk) => {
      output += chunk.toString();
      const m = output.match(/listening on (http:\/\/[^\s]+)/);
      if (m && !settled) {
        settled = true;
        const url = m[1].endsWith('/') ? m[1] : m[1] + '/';
        resolve({
          url,
          output: () => output,
          stop: () => new Promise((done) => {
            if (child.exitCode !== null) return done();
            child.once('exit', () => done());
            child.kill('SIGTERM');
            setTimeout(() => child.kill('SIGKILL'), 5000).unref();
          }),
        });
      }
    };
    child.stdout.on('data', onData);
    child.stderr.on('data', onData);
    child.once('exit', (code) => {
      if (!settled) reject(new Error(`qmweb exited with ${code} before listening:\n${output}`));
    });
    setTimeout(() => {
      if (!settled) { child.kill('SIGKILL'); reject(new Error(`qmweb did not start:\n${output}`)); }
    }, 20000).unref();
  });
}

// A loopback port that accepts connections and never answers (a probe there neither loads nor fails);
// resolves with { port, close }.
export async function startSilentServer() {
  const server = net.createServer(() => {});
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return { port: server.address().port, close: () => server.close() };
}

// Launches headless chromium with the flags this closed network needs; playwright gives each launch a
// fresh temporary profile of its own.
// Every page of the browser (of each context, pop-ups included) fails the running test on a script error
// of its own: the error is thrown out of band, which node's test runner reports as a failure. A page that
// is known to raise errors sets `page.allowPageErrors = true`.
export async function launchBrowser(options = {}) {
  const browser = await launch(options);
  const watched = new WeakSet();
  const watchPage = (page) => {
    if (watched.has(page)) return;
    watched.add(page);
    page.on('pageerror', (error) => {
      if (page.allowPageErrors) return;
      setImmediate(() => { throw new Error(`page error on ${page.url()}: ${error}`); });
    });
  };
  const newContext = browser.newContext.bind(browser);
  browser.newContext = async (...args) => {
    const context = await newContext(...args);
    context.on('page', watchPage);
    return context;
  };
  const newPage = browser.newPage.bind(browser);
  browser.newPage = async (...args) => {
    const page = await newPage(...args);
    watchPage(page);
    page.context().on('page', watchPage);
    return page;
  };
  return browser;
}

// Chromium writes beside its profile too: crash reports in its settings folder, dconf's cache and a
// certificate store in the home folder. Each launch gets a home folder of its own, removed when the
// browser ends, so that nothing of it is left in the user's home or the test run's folder.
async function launch(options) {
  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'qm-chromium-home-'));
  const env = { ...process.env, HOME: home, XDG_CONFIG_HOME: path.join(home, '.config'),
    XDG_CACHE_HOME: path.join(home, '.cache'), XDG_DATA_HOME: path.join(home, '.local/share') };
  let browser;
  try {
    browser = await chromium.launch({
      executablePath: process.env.QM_CHROMIUM ?? '/usr/bin/chromium',
      headless: true,
      args: [
        '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
        '--disable-background-networking', '--disable-component-update', '--disable-sync',
      ],
      env,
      ...options,
    });
  } catch (error) {
    fs.rmSync(home, { recursive: true, force: true });
    throw error;
  }
  browser.on('disconnected', () => fs.rmSync(home, { recursive: true, force: true }));
  return browser;
}

export const configKey = 'HKLM\\SOFTWARE\\Quelmar\\Browser Editor\\1.0';
export const optionsKey = `${configKey}\\options`;

// Serves `root` with the detection component registered into a private registry store whose
// installation folder is empty, beside a never-answering server and a browser; resolves with
// { host, silent, browser, stop }. `hostEnv` adds to the host's environment.
export async function startComponentSite(root, hostEnv = {}) {
  const { execFileSync } = await import('node:child_process');
  const { existsSync, mkdtempSync, mkdirSync, rmSync } = await import('node:fs');
  const { tmpdir } = await import('node:os');
  for (const file of ['qmweb', 'qmreg', 'qmregsvr', 'libquelmarsvr.so', 'maindefs.bdd', 'vanto_bb.dat'])
    if (!existsSync(path.join(binDir, file))) throw new Error(`${file} is not built in ${binDir}`);
  const work = mkdtempSync(path.join(tmpdir(), 'qm-component-'));
  mkdirSync(path.join(work, 'install'));
  const env = { ...process.env, QM_REGISTRY_ROOT: path.join(work, 'registry') };
  execFileSync(path.join(binDir, 'qmregsvr'), ['-s', path.join(binDir, 'libquelmarsvr.so')], { env, stdio: 'pipe' });
  execFileSync(path.join(binDir, 'qmreg'), ['set', configKey, 'basedir', path.join(work, 'install')],
    { env, stdio: 'pipe' });
  const host = await startHost(['--root', root], { QM_REGISTRY_ROOT: env.QM_REGISTRY_ROOT, ...hostEnv });
  const silent = await startSilentServer();
  const browser = await launchBrowser();
  return {
    host, silent, browser,
    stop: async () => {
      await browser.close();
      await host.stop();
      silent.close();
      rmSync(work, { recursive: true, force: true });
    },
  };
}

// The list of properties to log that scripts/demo.sh sets (rptProperties), read from the script itself,
// so a test of what the demo logs tests the demo's own list.
export function demoReportProperties() {
  const script = fs.readFileSync(path.join(sourceDir, 'scripts/demo.sh'), 'utf8');
  const m = script.match(/\s+rptProperties\s*\\?\s*"([^"]+)"/);
  if (!m) throw new Error('scripts/demo.sh sets no rptProperties');
  return m[1];
}

// Starts the demo site as scripts/demo.sh does, in a temporary folder: the component registered into a
// private registry store, the shipped definitions and speed-test data in the installation folder, a
// copy of the site with the speed tests' probe images, the reports service on a
// fresh embedded database, and the reports address pointing at the same host. `options` are extra
// option values ({name: string | number}); numbers are written as REG_DWORD.
export async function startDemoSite(options = {}) {
  const { execFileSync } = await import('node:child_process');
  const { mkdtempSync, mkdirSync, copyFileSync, cpSync, rmSync } = await import('node:fs');
  const { tmpdir } = await import('node:os');
  const work = mkdtempSync(path.join(tmpdir(), 'qm-site-'));
  const install = path.join(work, 'install');
  mkdirSync(path.join(install, 'reports'), { recursive: true });
  for (const file of ['maindefs.bdd', 'vanto_sp.dat', 'vanto_bb.dat'])
    copyFileSync(path.join(binDir, file), path.join(install, file));
  // The site is served from a copy, beside the probe images of the speed tests.
  const siteDir = path.join(work, 'site');
  cpSync(path.join(sourceDir, 'data/site'), siteDir, { recursive: true });
  execFileSync(path.join(binDir, 'qmspeedfiles'), ['--probes', path.join(siteDir, 'speed/files')], { stdio: 'pipe' });
  const env = { ...process.env, QM_REGISTRY_ROOT: path.join(work, 'registry') };
  const qmreg = (...args) => execFileSync(path.join(binDir, 'qmreg'), args, { env, stdio: 'pipe' });
  const setOption = (name, value) => typeof value === 'number'
    ? qmreg('set', optionsKey, name, '-t', 'REG_DWORD', String(value))
    : qmreg('set', optionsKey, name, String(value));
  execFileSync(path.join(binDir, 'qmregsvr'), ['-s', path.join(binDir, 'libquelmarsvr.so')], { env, stdio: 'pipe' });
  qmreg('set', configKey, 'basedir', install);
  setOption('vrwsProviderType', 1);
  setOption('vrwsMDBPath', path.join(install, 'reports', 'VNReports.mdb'));
  for (const [name, value] of Object.entries(options)) setOption(name, value);
  const host = await startHost(
    ['--root', siteDir, '--ext', `quelmarVRWS.dll=${path.join(binDir, 'libQuelmarVRWS.so')}`,
      '--ext', `demorows.dll=${path.join(binDir, 'libqm_demo_rows.so')}`],
    { QM_REGISTRY_ROOT: env.QM_REGISTRY_ROOT });
  setOption('vrwsURL', host.url);
  return {
    url: host.url, env, work, install, qmreg, setOption, host,
    stop: async () => { await host.stop(); rmSync(work, { recursive: true, force: true }); },
  };
}
