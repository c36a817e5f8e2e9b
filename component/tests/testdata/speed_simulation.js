// Runs the connection speed tests' page scripts in node against a simulated network and a virtual clock,
// so their measuring rules can be checked without timing luck.
//   node speed_simulation.js PAGE_FILE SCENARIO_JSON
// The page file holds the script elements as the component writes them. The scenario gives:
//   href        the page's address (window.location)
//   latency     ms added to every request
//   down        bytes per ms of the download (0: images never arrive)
//   up          bytes per ms of the upload (0: posts never finish)
//   xdr         the browser has XDomainRequest (and the upload test uses it)
//   status      the HTTP status of every post (default 200)
//   start       the call that starts the test ("vantoCSTest()", "vantoUSTest();" ...)
//   gap         virtual ms that pass between two script elements (the in-page test)
//   limit       virtual ms after which the run stops
// It prints a JSON object: the probe addresses, the posts (address and size), the result variables, how
// often the next chain call (vantoTest) ran, and the virtual time used.
'use strict';
const fs = require('fs');
const vm = require('vm');

const [, , pageFile, scenarioText] = process.argv;
const scenario = JSON.parse(scenarioText);
const html = fs.readFileSync(pageFile, 'utf8');

const start = 1000000;
let now = start;
let sequence = 0;
const timers = [];
const log = { images: [], posts: [], next: 0 };

const context = vm.createContext({});
context.window = context;
context.location = { href: scenario.href, protocol: new URL(scenario.href).protocol };
context.window.location = context.location;
context.setTimeout = (fn, ms) => {
  const run = typeof fn === 'string' ? () => vm.runInContext(fn, context) : fn;
  timers.push({ at: now + Math.max(0, Math.round(ms || 0)), run, order: sequence++ });
  return sequence;
};
context.window.setTimeout = context.setTimeout;
context.Date = class {
  constructor() { this.time = now; }
  getTime() { return this.time; }
  static now() { return now; }
};
context.vantoTest = () => { log.next++; };

function sizeOf(address) {
  const m = /img(\d+)\.(gif|jpg)/.exec(address);
  return m ? Number(m[1]) * 1024 : 0;
}

context.Image = class {
  constructor() { this.current = ''; this.onload = null; this.onerror = null; }
  get src() { return this.current; }
  set src(address) {
    this.current = address;
    if (!address) return;
    log.images.push(address);
    if (!scenario.down) return;
    const delay = scenario.latency + sizeOf(address) / scenario.down;
    context.setTimeout(() => { if (this.current === address && this.onload) this.onload(); }, delay);
  }
};

context.XMLHttpRequest = class {
  constructor() { this.readyState = 0; this.status = 0; this.aborted = false; }
  open(method, address) { this.method = method; this.address = address; this.readyState = 1; }
  setRequestHeader(name, value) { this.contentType = value; }
  abort() { this.aborted = true; }
  send(body) {
    log.posts.push({ address: this.address, size: body.length, contentType: this.contentType });
    if (!scenario.up) return;
    const delay = scenario.latency + body.length / scenario.up;
    context.setTimeout(() => {
      if (this.aborted) return;
      this.readyState = 4;
      this.status = scenario.status || 200;
      if (this.onreadystatechange) this.onreadystatechange();
    }, delay);
  }
};

if (scenario.xdr) {
  context.XDomainRequest = class {
    open(method, address) { this.method = method; this.address = address; }
    abort() { this.aborted = true; }
    send(body) {
      log.posts.push({ address: this.address, size: body.length, via: 'xdr' });
      if (!scenario.up) return;
      const delay = scenario.latency + body.length / scenario.up;
      context.setTimeout(() => { if (!this.aborted && this.onload) this.onload(); }, delay);
    }
  };
}

const scripts = [];
const element = /<script[^>]*>([\s\S]*?)<\/script>/gi;
for (let m; (m = element.exec(html));) scripts.push(m[1]);
for (const script of scripts) {
  vm.runInContext(script, context);
  now += scenario.gap || 0;
}
if (scenario.start) vm.runInContext(scenario.start, context);

const limit = start + (scenario.limit || 600000);
while (timers.length) {
  timers.sort((a, b) => a.at - b.at || a.order - b.order);
  const timer = timers.shift();
  if (timer.at > limit) break;
  now = timer.at;
  timer.run();
}

const read = (name) => vm.runInContext(`typeof ${name} == 'undefined' ? null : ${name}`, context);
console.log(JSON.stringify({
  images: log.images,
  posts: log.posts,
  vnkbps: read('vnkbps'),
  vnlat: read('vnlat'),
  vnus: read('vnus'),
  vnul: read('vnul'),
  next: log.next,
  elapsed: now - start,
}));
