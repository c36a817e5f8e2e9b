// Hostile results text on the demo pages: a visitor controls every value the client test sends back,
// so each route (results cookie, query string, posted form) carries markup and script in every
// results field, and the pages must show it as text. The text is built so that it runs if any page
// writes it raw, in an element or in a quoted attribute.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser, startDemoSite } from './lib/harness.mjs';

const chromeAgent =
  'Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0.0.0 Safari/537.36';

// Every results key of the post-back: "vn" + code on the cookie and query routes, "vn_" + code posted.
const codes = [
  'rf', 'vb', 'ax', 'rl', 'fv', 'fx', 'dv', 'qt', 'ab', 'dx', 'mp', 'mx', 'ct', 'cd', 'sh', 'sw', 'ih', 'iw', 'je',
  'ip', 'sv', 'aw', 'mg', 'cr', 'vp', 'cx', 'jm', 'xm', 'tx', 'vr', 'jr', 'tz', 'dt', 'bd', 'fs', 'lu', 'ls', 'mj',
  'jp', 'jv', 'qx', 'rx', 'nm', 'av', 'dm', 'sp', 'se', 'fw', 'op', 'im', 'sl', 'sk', 'pc', 'pb', 'fi', 'on', 'ov',
  'oa', 'wb', 'wv', 'wf', 'sx', 'sy', 'lx', 'ly', 'bb', 'fm', 'si', 'sg', 'lt', 'us', 'ul', 'ob', 'fb', 'bi',
];

// Runs when written raw into an element, and breaks out of a single- or double-quoted attribute.
const hostile = `'"><script>window.__pwned='script'</script><img id=pwned src=x onerror="window.__pwned='img'">&amp;`;

// Free-text results the results page shows under ids of their own: each must read exactly as sent.
const textIds = [
  'languser', 'p-plugin_flashverex', 'p-plugin_directorverex', 'p-plugin_mediaplayerverex', 'p-connectiontype',
  'p-javaversion', 'p-vbscriptbuild', 'p-javascriptbuild', 'p-browserdatetime', 'p-browserbuild', 'p-langsystem',
  'p-msjvmbuild', 'p-plugin_javaver', 'p-javavendor', 'p-plugin_realplayerbuild', 'p-netmeetingbuild',
  'p-plugin_acrobatverex', 'p-servicepack', 'p-osarch', 'p-plugin_flip4mac',
  'p-plugin_silverlightverex',
];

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

const queryPairs = (prefix, text = hostile, keys = codes) =>
  keys.map((code) => `${prefix}${code}=${encodeURIComponent(text)}`).join('&');

// A browser keeps at most 4 KB of a cookie: the cookie route carries a shorter text in the free-text keys.
const shortHostile = `'"><img id=pwned src=x onerror=__pwned=1>`;
const textCodes = ['fx', 'dx', 'mx', 'ct', 'jm', 'vr', 'jr', 'dt', 'bd', 'lu', 'ls', 'mj', 'jp', 'jv', 'qx', 'rx',
  'nm', 'av', 'se', 'op', 'fi', 'on', 'ov', 'oa', 'wb', 'wf', 'fm', 'sg'];

// A visitor page that records script errors and dialogs; `open` loads the page under test.
async function visit(open, { cookies = [] } = {}) {
  const context = await browser.newContext({ userAgent: chromeAgent });
  if (cookies.length) await context.addCookies(cookies.map((c) => ({ ...c, url: site.url })));
  const page = await context.newPage();
  const problems = [];
  page.on('pageerror', (e) => problems.push(`page error: ${e.message}`));
  page.on('dialog', (d) => { problems.push(`dialog: ${d.message()}`); d.dismiss().catch(() => {}); });
  const response = await open(page);
  assert.equal(response.status(), 200, await response.text());
  await page.waitForLoadState('load');
  const ran = await page.evaluate(() => ({
    pwned: window.__pwned ?? null,
    injected: document.querySelectorAll('#pwned, img[src="x"]').length,
  }));
  assert.equal(ran.pwned, null, 'the hostile text ran as script');
  assert.equal(ran.injected, 0, 'the hostile text made elements');
  assert.deepEqual(problems, []);
  return { page, context };
}

async function assertShownAsText(page, ids, text = hostile) {
  for (const id of ids) {
    const shown = await page.textContent(`[id="${id}"]`);
    assert.equal(shown, text, `#${id} shows the text as sent`);
  }
}

test('route 2: hostile text in every query-string result shows as text on the results page', async () => {
  const { page, context } = await visit((p) =>
    p.goto(`${site.url}clienttest/ext.asp?r=2&set=text&vnjs=1&${queryPairs('vn')}`));
  await assertShownAsText(page, [...textIds, 'referrer']);
  assert.match(await page.textContent('#query'), /vnlu=%27%22%3E%3Cscript/);
  await context.close();
});

test('route 1: hostile text in every results-cookie value shows as text on the results page', async () => {
  // The test page writes the results into the cookie as "vnjs=1&vnXX=..." and marks the return with vncp=1.
  const results = `vnjs=1&${queryPairs('vn', shortHostile, textCodes)}`;
  const { page, context } = await visit((p) => p.goto(`${site.url}clienttest/ext.asp?r=1&set=text&vncp=1`), {
    cookies: [{ name: 'vnResults', value: results }, { name: 'vnPrevResults', value: results }],
  });
  await assertShownAsText(page, textIds, shortHostile);
  await context.close();
});

test('route 3: hostile text in every posted result shows as text on the results page', async () => {
  const form = `vn_is=1&${queryPairs('vn_')}`;
  const { page, context } = await visit(async (p) => {
    // A page of the site's own origin posts the form, as the client test page does.
    await p.goto(`${site.url}favicon.ico`);
    const posted = p.waitForResponse((r) => r.url().includes('/clienttest/ext.asp') && r.request().method() === 'POST');
    await p.evaluate(([action, body]) => {
      const f = document.createElement('form');
      f.method = 'post';
      f.action = action;
      for (const pair of body.split('&')) {
        const [name, value] = pair.split('=');
        const input = document.createElement('input');
        input.type = 'hidden';
        input.name = name;
        input.value = decodeURIComponent(value);
        f.appendChild(input);
      }
      document.body.appendChild(f);
      f.submit();
    }, [`${site.url}clienttest/ext.asp?r=3&set=text`, form]);
    return posted;
  });
  await assertShownAsText(page, textIds);
  await context.close();
});

test('the home page shows hostile client-test results as text', async () => {
  // The home page's client test (results cookie route, with the query string as its fallback).
  const { page, context } = await visit((p) =>
    p.goto(`${site.url}?clienttest=1&vnqs=1&vnjs=1&${queryPairs('vn')}`));
  const rows = await page.$$eval('#properties tr', (trs) => Object.fromEntries(trs.slice(1).map((tr) =>
    [...tr.querySelectorAll('td')].map((td) => td.textContent))));
  assert.equal(rows.LangUser, hostile);
  assert.equal(rows.LangSystem, hostile);
  assert.equal(rows.BrowserDateTime, hostile);
  await context.close();
});

test('the speed, beacon and page-load-time pages show hostile request text as text', async () => {
  const pages = [
    `speed/speed.asp?vnjs=1&${queryPairs('vn')}&root=${encodeURIComponent(hostile)}`,
    `beacon/logdata.asp?note=${encodeURIComponent(hostile)}`,
    `beacon/plt.asp?n=${encodeURIComponent(hostile)}`,
  ];
  for (const address of pages) {
    const { context } = await visit((p) => p.goto(`${site.url}${address}`), {
      cookies: [{ name: 'demoSession', value: encodeURIComponent(hostile) }],
    });
    await context.close();
  }
});
