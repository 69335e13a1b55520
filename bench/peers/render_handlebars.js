#!/usr/bin/env node
// Times Handlebars renders of the webhook-reshaping cases in bench/peers/render.
//
// Usage: render_handlebars.js CASE_DIR [SECONDS] [--dump], with the handlebars package on
// NODE_PATH. Each template is compiled once (noEscape, like the other engines); the document
// is decoded once. Prints one line per case: name, renders per second, output bytes.
'use strict';
const fs = require('fs');
const path = require('path');
const Handlebars = require('handlebars');

const caseDir = process.argv[2];
const seconds = process.argv[3] && process.argv[3] !== '--dump' ? Number(process.argv[3]) : 1.0;
const dump = process.argv.includes('--dump');

Handlebars.registerHelper('eq', (a, b) => a === b);
Handlebars.registerHelper('fixed', (v, digits) => Number(v).toFixed(digits));
const opts = {noEscape: true};
Handlebars.registerPartial(
    'fields', Handlebars.compile(fs.readFileSync(path.join(caseDir, 'chat.fields.hbs'), 'utf8'), opts));

for (const name of ['chat', 'push', 'metrics']) {
  const tmpl = Handlebars.compile(fs.readFileSync(path.join(caseDir, name + '.hbs'), 'utf8'), opts);
  const doc = JSON.parse(fs.readFileSync(path.join(caseDir, name + '.json'), 'utf8'));
  const out = tmpl(doc);  // also triggers the lazy compilation
  if (dump) {
    process.stdout.write(`== ${name}\n${out}\n`);
    continue;
  }
  let n = 0;
  const batch = 256;
  const start = process.hrtime.bigint();
  let elapsed = 0;
  for (;;) {
    for (let i = 0; i < batch; i++) tmpl(doc);
    n += batch;
    elapsed = Number(process.hrtime.bigint() - start) / 1e9;
    if (elapsed >= seconds) break;
  }
  console.log(`${name} ${(n / elapsed).toFixed(1)} ${Buffer.byteLength(out)}`);
}
