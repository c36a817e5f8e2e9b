// Shared pieces of the browser tests: start the web host on a free loopback port with a site folder,
// and launch Debian's chromium through playwright-core (never a downloaded browser).
import { spawn } from 'node:child_process';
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

// Launches headless chromium with the flags this closed network needs; playwright gives each launch a
// fresh temporary profile of its own.
export async function launchBrowser(options = {}) {
  return chromium.launch({
    executablePath: process.env.QM_CHROMIUM ?? '/usr/bin/chromium',
    headless: true,
    args: [
      '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync',
    ],
    ...options,
  });
}
