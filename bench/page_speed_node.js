// What a site would run instead of a detection page: a Node.js HTTP server that parses each
// request's user agent with ua-parser-js and answers five values, as bench/pages/detect_js.asp
// does. Prints "listening on http://127.0.0.1:PORT/" once it listens.
//   node page_speed_node.js UA_PARSER_MODULE_DIR [PORT]
'use strict';
const http = require('http');
const UAParser = require(process.argv[2]);
const crawler = /bot|crawl|spider|slurp/i;
const server = http.createServer((request, response) => {
  const agent = request.headers['user-agent'] || '';
  const parsed = new UAParser(agent).getResult();
  const body = [parsed.browser.name || 'Default Browser', parsed.browser.version || '0', parsed.os.name || 'unknown',
                parsed.device.type === 'mobile', crawler.test(agent)].join('|');
  response.writeHead(200, {'Content-Type': 'text/html'});
  response.end(body);
});
server.listen(Number(process.argv[3] || 0), '127.0.0.1', () => {
  console.log('listening on http://127.0.0.1:' + server.address().port + '/');
});
