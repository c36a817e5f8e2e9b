// The code generator's ASP.NET pages (C# and VB.NET) run for real in Mono's ASP.NET runtime, served by
// a small host of our own on System.Web (Debian's xsp4 no longer starts under Mono 6.8). The pages call the
// outside .NET library Quelmar.Vantora; the site's bin folder holds a test stand-in of it, compiled
// here, that reaches the real detection component through the native bridge by P/Invoke. A visitor
// with a test user agent gets the page, whose beacon goes to the reports service in qmweb and becomes
// a row of the embedded reports database; the page's cookie keeps a second request from logging.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { startDemoSite, sourceDir, binDir } from './lib/harness.mjs';
import {
  generatedPage, checkLoggedOncePerSession, freePort, haveCommands, startServer,
} from './lib/pagecode.mjs';

const firefoxAgent = 'Mozilla/5.0 (Windows NT 10.0; Win64; x64; rv:133.0) Gecko/20100101 Firefox/133.0';
const missing = haveCommands('mono', 'mcs', 'sqlite3')
  ? false : 'Mono (mono, mcs: scripts/setup.sh installs mono-xsp4 and mono-mcs) or sqlite3 is missing';

let site;
let database;
let server;
let serverUrl;

before(async () => {
  if (missing) return;
  site = await startDemoSite({ rptProperties: 'Browser,Majorver,Platform' });
  database = path.join(site.install, 'reports', 'VNReports.db');
  const root = path.join(site.work, 'aspnet');
  mkdirSync(path.join(root, 'bin'), { recursive: true });
  const runtimes = path.join(sourceDir, 'editor/tests/runtimes');
  execFileSync('mcs', ['-target:library', '-nologo', '-r:System.Web', `-out:${path.join(root, 'bin', 'Quelmar.Vantora.dll')}`,
    path.join(runtimes, 'Quelmar.Vantora.cs')], { stdio: 'pipe' });
  const host = path.join(root, 'bin', 'AspNetHost.exe');
  execFileSync('mcs', ['-nologo', '-r:System.Web', `-out:${host}`, path.join(runtimes, 'AspNetHost.cs')], { stdio: 'pipe' });
  // Each page compiled on its own, so that a page of one language does not hold up the other.
  writeFileSync(path.join(root, 'web.config'),
    '<?xml version="1.0"?>\n<configuration><system.web><compilation batch="false"/></system.web></configuration>\n');
  for (const [language, file] of [['csharp', 'csharp.aspx'], ['vbnet', 'vbnet.aspx']])
    writeFileSync(path.join(root, file), generatedPage(language, 'Browser,Majorver,Platform', site.url));
  // ASP.NET keeps its compiled pages in a folder of the temporary folder: the site's own, removed with it.
  const temporary = path.join(site.work, 'tmp');
  mkdirSync(temporary);
  const port = await freePort();
  serverUrl = `http://127.0.0.1:${port}/`;
  server = await startServer('mono', [host, String(port), root],
    { LD_LIBRARY_PATH: binDir, QM_REGISTRY_ROOT: site.env.QM_REGISTRY_ROOT, TMPDIR: temporary }, serverUrl);
});

after(async () => {
  await server?.stop();
  await site?.stop();
});

// Debian has no VB.NET compiler for Mono (vbnc) since bookworm: the VB.NET page runs where one is.
const noVbnc = !missing && !haveCommands('vbnc') ? 'no VB.NET compiler for Mono (vbnc) on this machine' : false;

for (const [language, file, skip] of [['C#', 'csharp.aspx', missing], ['VB.NET', 'vbnet.aspx', missing || noVbnc]]) {
  test(`the ASP.NET page in ${language} logs a test user agent once as a row of the reports database`,
    { skip }, async () => {
      await checkLoggedOncePerSession({
        database, site, pageUrl: `${serverUrl}${file}`, userAgent: firefoxAgent,
        sessionKept: (user) => assert.equal(user.jar.vnLogged, '1', 'the page set its cookie'),
      });
    });
}
