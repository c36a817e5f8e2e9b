// The plug-in tests of the client test for every browser class that probes plug-ins through
// navigator.plugins: the page the component writes for the visitor's user agent runs in headless
// chromium, once with no plug-in at all (chromium's own PDF viewer hidden too), where every plug-in must
// read as not installed, and once with stand-in plug-ins as their makers described them, where each must
// read as installed with the version its description gives.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { startComponentSite } from './lib/harness.mjs';

// [name, user agent, family, Mac, modern]: modern classes also get the Silverlight test.
const visitors = [
  ['Netscape 4', 'Mozilla/4.7 [en] (X11; I; Linux 2.2.14 i686)', 'Netscape', false, false],
  ['Netscape 7', 'Mozilla/5.0 (Windows; U; Windows NT 5.1; en-US; rv:1.7.2) Gecko/20040804 Netscape/7.2', 'Netscape', false, true],
  ['Opera on Chromium', 'Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/130.0.0.0 Safari/537.36 OPR/115.0.0.0', 'Opera', false, true],
  ['Mozilla', 'Mozilla/5.0 (X11; U; Linux i686; en-US; rv:1.7.12) Gecko/20050915', 'Mozilla', false, true],
  ['Firefox', 'Mozilla/5.0 (Windows NT 10.0; Win64; x64; rv:133.0) Gecko/20100101 Firefox/133.0', 'Firefox', false, true],
  ['Firefox on the Mac', 'Mozilla/5.0 (Macintosh; Intel Mac OS X 10.15; rv:133.0) Gecko/20100101 Firefox/133.0', 'Firefox', true, true],
  ['Chrome', 'Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/131.0.0.0 Safari/537.36', 'Chrome', false, true],
  ['Safari', 'Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/18.2 Safari/605.1.15', 'Safari', true, true],
  ['Safari on the iPhone', 'Mozilla/5.0 (iPhone; CPU iPhone OS 18_2 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/18.2 Mobile/15E148 Safari/604.1', 'Safari', false, true],
];

// The stand-in plug-ins: name, description and MIME types as the plug-ins themselves registered them.
const standIns = [
  { name: 'Shockwave Flash', description: 'Shockwave Flash 11.2 r202', mimes: ['application/x-shockwave-flash'] },
  { name: 'Shockwave for Director', description: 'Adobe Shockwave for Director Netscape plug-in, version 12.3.5.205',
    mimes: ['application/x-director'] },
  { name: 'Windows Media Player Plug-in Dynamic Link Library', description: 'Npdsplay dll',
    mimes: ['application/x-mplayer2'] },
  { name: 'RealPlayer Version Plugin', description: '6.0.12.1483', mimes: ['application/vnd.rn-realplayer-javascript'] },
  { name: 'QuickTime Plug-in 7.7.9', description: 'The QuickTime Plugin allows you to view a wide variety of ' +
    'multimedia content in web pages.', mimes: ['video/quicktime'] },
  { name: 'Adobe Acrobat', description: 'Adobe PDF Plug-In For Firefox and Netscape 11.0.23', mimes: ['application/pdf'] },
  { name: 'Adobe SVG Viewer Plugin', description: 'Adobe SVG Viewer version 3.03', mimes: ['image/svg'] },
  { name: 'iPIX Plugin', description: 'iPIX Viewer', mimes: ['application/x-ipix'] },
  { name: 'Seagate Software Report Viewer', description: 'Crystal Reports',
    mimes: ['application/x-ssreportviewer-plugin;version=7.0.100.1'] },
  { name: 'MetaStream 3 Plugin', description: 'Viewpoint Media Player', mimes: ['application/x-mtx'] },
  { name: 'Authorware Web Player', description: 'Macromedia Authorware', mimes: ['application/x-authorware-map'] },
  { name: 'Autodesk MapGuide', description: 'MapGuide Viewer', mimes: ['application/x-mwf'] },
  { name: 'Citrix ICA Client', description: 'Citrix ICA Client plug-in', mimes: ['application/x-ica'] },
  { name: 'Java(TM) Platform SE 8 U401', description: 'Next Generation Java Plug-in 11.401.2 for Mozilla browsers',
    mimes: ['application/x-java-applet;version=1.8', 'application/x-java-applet'] },
  { name: 'Flip4Mac Windows Media Plugin', description: 'The Flip4Mac WMV Plugin allows you to view Windows Media ' +
    'content using QuickTime. Version 3.2.0.16', mimes: ['video/x-ms-wmv'] },
  { name: 'Silverlight Plug-In', description: '5.1.50918.0', mimes: ['application/x-silverlight', 'application/x-silverlight-2'] },
  { name: 'Example Viewer', description: 'The page\'s own plug-in', mimes: ['application/x-example'] },
];

// What each post-back key says with the stand-ins: the flag or level the test derives from the plug-in's
// name or description, and the version text it reads from it.
const installed = {
  vnfv: '11', vnfx: '11.2%20r202', vndv: '1', vndx: '12.3.5.205', vnmp: '1', vnrl: '10', vnrx: '6.0.12.1483',
  vnqt: '1', vnqx: '7.7.9', vnab: '1', vnav: '11.0.23', vnsv: '1', vnip: '1', vncr: '1', vnvp: '1', vnaw: '1',
  vnmg: '1', vncx: '1', vnjp: '1.8', vnfm: '3.2.0.16', vnsi: '5', vnsg: '5.1.50918.0', vnpc: '1',
};
// The same as the component's values.
const installedValues = {
  Plugin_Flash: '11', Plugin_FlashVerEx: '11.2 r202', Plugin_Director: '1', Plugin_DirectorVerEx: '12.3.5.205',
  Plugin_MediaPlayer: '1', Plugin_RealPlayer: '10', Plugin_RealPlayerBuild: '6.0.12.1483', Plugin_QuickTime: '1',
  Plugin_QuickTimeVerEx: '7.7.9', Plugin_Acrobat: '1', Plugin_AcrobatVerEx: '11.0.23', Plugin_SVGViewer: '1',
  Plugin_iPIXViewer: '1', Plugin_CrystalReports: '1', Plugin_Viewpoint: '1', Plugin_Authorware: '1',
  Plugin_Mapguide: '1', Plugin_Citrix: '1', Plugin_JavaVer: '1.8', Plugin_Flip4Mac: '3.2.0.16',
  Plugin_Silverlight: '5', Plugin_SilverlightVerEx: '5.1.50918.0', Plugin_Custom: '1',
};
// Keys whose answer is a version text: with no plug-in they are empty (or not sent); every other key is a
// flag or level, 0 when the plug-in is missing.
const versionKeys = new Set(['vnfx', 'vndx', 'vnrx', 'vnqx', 'vnav', 'vnjp', 'vnfm', 'vnsg']);
// The keys every class of the list must send; Flip4Mac only on the Mac, Silverlight only in modern classes.
const alwaysSent = ['vnfv', 'vnfx', 'vndv', 'vndx', 'vnmp', 'vnrl', 'vnrx', 'vnqt', 'vnqx', 'vnab', 'vnav', 'vnsv',
  'vnip', 'vncr', 'vnvp', 'vnaw', 'vnmg', 'vncx', 'vnjp', 'vnpc'];

// Replaces the browser's plug-in list (and MIME types) with the given plug-ins before any page script
// runs; a Silverlight stand-in also answers isVersionSupported as the real control does.
function pluginWorld(list) {
  const mimeTypes = {};
  const plugins = [];
  for (const p of list) {
    const plugin = { name: p.name, description: p.description, filename: `${p.name}.so`, length: p.mimes.length };
    p.mimes.forEach((type, i) => {
      const mime = { type, suffixes: '', description: p.description, enabledPlugin: plugin };
      plugin[i] = mime;
      mimeTypes[type] = mime;
    });
    plugins.push(plugin);
  }
  plugins.refresh = () => {};
  Object.defineProperty(Navigator.prototype, 'plugins', { get: () => plugins, configurable: true });
  Object.defineProperty(Navigator.prototype, 'mimeTypes', { get: () => mimeTypes, configurable: true });
  const silverlight = list.find((p) => p.mimes.includes('application/x-silverlight'));
  if (silverlight) {
    const have = silverlight.description.split('.').map(Number);
    HTMLEmbedElement.prototype.isVersionSupported = function isVersionSupported(wanted) {
      if (this.type !== 'application/x-silverlight') throw new Error('not a Silverlight control');
      const w = String(wanted).split('.').map(Number);
      for (let i = 0; i < 4; ++i) if ((w[i] || 0) !== have[i]) return (w[i] || 0) < have[i];
      return true;
    };
  }
}

let site;
let host;
let browser;

before(async () => {
  site = await startComponentSite(path.join(import.meta.dirname, 'site'));
  ({ host, browser } = site);
});

after(async () => {
  await site?.stop();
});

// Runs the plug-in tests with the given plug-ins (or, with `world`, in a world that script sets up);
// answers the posted values and the component's values.
async function run(userAgent, plugins, { world = pluginWorld, address = '' } = {}) {
  const context = await browser.newContext({ userAgent });
  await context.addInitScript(world, plugins);
  const page = await context.newPage();
  const errors = [];
  page.allowPageErrors = true;
  page.on('pageerror', (error) => errors.push(String(error)));
  await page.goto(`${host.url}plugins.asp${address}`);
  await page.waitForSelector('#query', { timeout: 30000 });
  const query = (await page.textContent('#query')).trim();
  const browserName = (await page.textContent('#browser')).trim();
  const posted = Object.fromEntries(query.split('&').filter((pair) => pair.startsWith('vn')).map((pair) => {
    const at = pair.indexOf('=');
    return [pair.slice(0, at), pair.slice(at + 1)];
  }));
  const values = Object.fromEntries(await page.$$eval('#values tr', (trs) =>
    trs.map((tr) => [tr.cells[0].textContent, tr.cells[1].textContent])));
  await context.close();
  return { query, posted, values, errors, browserName };
}

function expectedKeys(mac, modern) {
  return [...alwaysSent, ...(mac ? ['vnfm'] : []), ...(modern ? ['vnsi', 'vnsg'] : [])];
}

for (const [name, userAgent, family, mac, modern] of visitors) {
  test(`${name}: with no plug-in every plug-in reads as not installed`, async () => {
    const { query, posted, values, errors, browserName } = await run(userAgent, []);
    assert.equal(browserName, family, `${name}: the definitions know the visitor`);
    assert.match(query, /(^|&)vnfv=/, `${name}: the results came back from the script`);
    assert.deepEqual(errors, [], name);
    // The keys this class sends (the other properties keep the definitions' value, which may say "not tested").
    const keys = expectedKeys(mac, modern);
    for (const key of keys) {
      assert.ok(key in posted || versionKeys.has(key), `${name}: ${key} was not sent (${query})`);
      if (versionKeys.has(key)) assert.equal(posted[key] ?? '', '', `${name}: ${key}`);
      else assert.equal(posted[key], '0', `${name}: ${key}`);
    }
    for (const [property, value] of Object.entries(values)) {
      if (!keys.includes(keyOf[property])) continue;
      assert.ok(value === '0' || value === '', `${name}: ${property} reads "${value}"`);
    }
    if (modern) assert.equal(values.Plugin_Silverlight, '0', `${name}: Plugin_Silverlight`);
  });

  test(`${name}: every stand-in plug-in reads as installed with its version`, async () => {
    const { query, posted, values, errors } = await run(userAgent, standIns);
    assert.deepEqual(errors, [], name);
    const keys = expectedKeys(mac, modern);
    for (const key of keys) assert.equal(posted[key], installed[key], `${name}: ${key} (${query})`);
    for (const [property, value] of Object.entries(installedValues)) {
      if (!keys.includes(keyOf[property])) continue;
      assert.equal(values[property], value, `${name}: ${property}`);
    }
  });
}

// The post-back key of each property of the page.
const keyOf = {
  Plugin_Flash: 'vnfv', Plugin_FlashVerEx: 'vnfx', Plugin_Director: 'vndv', Plugin_DirectorVerEx: 'vndx',
  Plugin_MediaPlayer: 'vnmp', Plugin_RealPlayer: 'vnrl', Plugin_RealPlayerBuild: 'vnrx', Plugin_QuickTime: 'vnqt',
  Plugin_QuickTimeVerEx: 'vnqx', Plugin_Acrobat: 'vnab', Plugin_AcrobatVerEx: 'vnav', Plugin_SVGViewer: 'vnsv',
  Plugin_iPIXViewer: 'vnip', Plugin_CrystalReports: 'vncr', Plugin_Viewpoint: 'vnvp', Plugin_Authorware: 'vnaw',
  Plugin_Mapguide: 'vnmg', Plugin_Citrix: 'vncx', Plugin_JavaVer: 'vnjp', Plugin_Flip4Mac: 'vnfm',
  Plugin_Silverlight: 'vnsi', Plugin_SilverlightVerEx: 'vnsg', Plugin_Custom: 'vnpc',
};

// Internet Explorer on Windows finds most plug-ins through VBScript's CreateObject, which chromium does not
// run; its Silverlight row is script of its own: an ActiveX control asked which versions it supports.
// Without the control Silverlight reads as not installed; with a stand-in control, as its version.
function activeXWorld(controls) {
  window.ActiveXObject = function ActiveXObject(progId) {
    const have = controls[progId];
    if (!have) throw new Error(`Automation server can't create object: ${progId}`);
    const version = have.split('.').map(Number);
    return {
      isVersionSupported(wanted) {
        const w = String(wanted).split('.').map(Number);
        for (let i = 0; i < 4; ++i) if ((w[i] || 0) !== version[i]) return (w[i] || 0) < version[i];
        return true;
      },
    };
  };
}

const ieVisitors = [
  ['IE 6 on Windows', 'Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.1)'],
  ['IE 11 on Windows', 'Mozilla/5.0 (Windows NT 6.3; Trident/7.0; rv:11.0) like Gecko'],
];
for (const [name, userAgent] of ieVisitors) {
  test(`${name}: Silverlight reads as not installed without its control, and as its version with it`, async () => {
    const address = '?sel=Plugin_Silverlight,Plugin_SilverlightVerEx';
    const none = await run(userAgent, {}, { world: activeXWorld, address });
    assert.equal(none.browserName, 'IE', name);
    assert.equal(none.posted.vnsi, '0', `${name}: ${none.query}`);
    assert.equal(none.posted.vnsg ?? '', '', `${name}: ${none.query}`);
    assert.equal(none.values.Plugin_Silverlight, '0', name);
    const some = await run(userAgent, { 'AgControl.AgControl': '5.1.50918.0' }, { world: activeXWorld, address });
    assert.equal(some.posted.vnsi, '5', `${name}: ${some.query}`);
    assert.equal(some.posted.vnsg, '5.1.50918.0', `${name}: ${some.query}`);
    assert.equal(some.values.Plugin_Silverlight, '5', name);
    assert.equal(some.values.Plugin_SilverlightVerEx, '5.1.50918.0', name);
  });
}
