// A Node.js relay with the standard library only, the peer users would otherwise write:
// cluster mode, JSON.parse, a string transform equivalent to the benchmark template, and a
// fresh upstream connection per request (agent: false).
'use strict';
const cluster = require('node:cluster');
const http = require('node:http');

const [port, targetPort, workers] = process.argv.slice(2).map(Number);

function render(doc) {
  // Equivalent of the jsonrelay benchmark template (see run: TEMPLATE).
  return '{"id":' + doc.id + ',"who":' + JSON.stringify(doc.owner.email) + ',"tags":"' +
      doc.tags.join(',') + '","items":' + doc.items.length + ',"active":' +
      (doc.active ? 'true' : 'false') + '}';
}

if (cluster.isPrimary) {
  for (let i = 0; i < workers; i++) cluster.fork();
} else {
  http.createServer((req, res) => {
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', () => {
      let body;
      try {
        body = render(JSON.parse(Buffer.concat(chunks).toString('utf8')));
      } catch (e) {
        res.writeHead(400, {'Content-Type': 'text/plain; charset=utf-8'});
        res.end(String(e) + '\n');
        return;
      }
      const headers = Object.assign({}, req.headers);
      delete headers['content-length'];
      const up = http.request({host: '127.0.0.1', port: targetPort, method: req.method, path: '/',
                               headers, agent: false}, (ur) => {
        res.writeHead(ur.statusCode, ur.headers);
        ur.pipe(res);
      });
      up.on('error', (e) => {
        res.writeHead(400, {'Content-Type': 'text/plain; charset=utf-8'});
        res.end(String(e) + '\n');
      });
      up.end(body);
    });
  }).listen(port, '127.0.0.1');
}
