// The code generator's JSP page and servlet run for real in Jetty 9. Both call the outside Java library
// com.quelmar.vantora; the web application holds a test stand-in of it, compiled here with the
// servlet, that reaches the real detection component through the native bridge by JNI. A visitor with
// a test user agent gets the page, whose beacon goes to the reports service in qmweb and becomes a row
// of the embedded reports database; the session keeps a second request from logging.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, readdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { startDemoSite, sourceDir, binDir } from './lib/harness.mjs';
import {
  generatedPage, checkLoggedOncePerSession, freePort, haveCommands, startServer,
} from './lib/pagecode.mjs';

const firefoxAgent = 'Mozilla/5.0 (Windows NT 10.0; Win64; x64; rv:133.0) Gecko/20100101 Firefox/133.0';
const jettyHome = '/usr/share/jetty9';
const servletApi = '/usr/share/java/servlet-api.jar';
const missing = haveCommands('java', 'javac', 'sqlite3') && readdirSync('/usr/share').includes('jetty9') &&
  readdirSync('/usr/share/java').includes('servlet-api.jar')
  ? false
  : 'Java or Jetty 9 is missing (scripts/setup.sh installs default-jdk-headless, jetty9 and libservlet-api-java)';

let site;
let database;
let jetty;
let jettyUrl;

before(async () => {
  if (missing) return;
  site = await startDemoSite({ rptProperties: 'Browser,Majorver,Platform' });
  database = path.join(site.install, 'reports', 'VNReports.db');
  // A Jetty base of our own: the root web application with the JSP page, the servlet and the stand-in.
  const base = path.join(site.work, 'jetty');
  const app = path.join(base, 'webapps', 'ROOT');
  const classes = path.join(app, 'WEB-INF', 'classes');
  const sources = path.join(base, 'src');
  mkdirSync(classes, { recursive: true });
  mkdirSync(sources, { recursive: true });
  writeFileSync(path.join(app, 'logging.jsp'), generatedPage('jsp', 'Browser,Majorver,Platform', site.url));
  writeFileSync(path.join(sources, 'LoggingServlet.java'),
    generatedPage('servlet', 'Browser,Majorver,Platform', site.url));
  writeFileSync(path.join(app, 'WEB-INF', 'web.xml'), `<?xml version="1.0" encoding="UTF-8"?>
<web-app xmlns="http://xmlns.jcp.org/xml/ns/javaee" version="3.1">
  <servlet><servlet-name>logging</servlet-name><servlet-class>LoggingServlet</servlet-class></servlet>
  <servlet-mapping><servlet-name>logging</servlet-name><url-pattern>/LoggingServlet</url-pattern></servlet-mapping>
</web-app>
`);
  const standIn = path.join(sourceDir, 'editor/tests/runtimes/java/com/quelmar/vantora');
  execFileSync('javac', ['-nowarn', '-encoding', 'UTF-8', '-cp', servletApi, '-d', classes,
    ...readdirSync(standIn).map((f) => path.join(standIn, f)), path.join(sources, 'LoggingServlet.java')],
  { stdio: 'pipe' });
  const port = await freePort();
  jettyUrl = `http://127.0.0.1:${port}/`;
  jetty = await startServer('java', [`-Djava.library.path=${binDir}`, '-jar', path.join(jettyHome, 'start.jar'),
    `jetty.home=${jettyHome}`, `jetty.base=${base}`, '--module=server,http,deploy,jsp',
    `jetty.http.host=127.0.0.1`, `jetty.http.port=${port}`],
  { LD_LIBRARY_PATH: binDir, QM_REGISTRY_ROOT: site.env.QM_REGISTRY_ROOT }, `${jettyUrl}logging.jsp`,
  { patienceMs: 120000 });
});

after(async () => {
  await jetty?.stop();
  await site?.stop();
});

for (const [kind, file] of [['JSP page', 'logging.jsp'], ['servlet', 'LoggingServlet']]) {
  test(`the ${kind} logs a test user agent once per session as a row of the reports database`,
    { skip: missing }, async () => {
      await checkLoggedOncePerSession({
        database, site, pageUrl: `${jettyUrl}${file}`, userAgent: firefoxAgent,
        sessionKept: (user) => assert.ok(user.jar.JSESSIONID, 'the page keeps a session'),
      });
    });
}
