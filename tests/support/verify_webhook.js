#!/usr/bin/env node
// Verifies webhook deliveries with the standardwebhooks package, as a platform's receiver
// would: one JSON object a line on standard input,
//   {"secret": "whsec_...", "headers": {"webhook-id": ..., ...}, "body": "..."}
// and one line out for each: "ok", or "refused: <the package's error>". Exits 0 when every
// one verified, 1 otherwise. The package comes from build/npm (scripts/npm-tools), or from
// the node_modules folder in $QL_NPM_MODULES. Runs on Node.js 18 and later.
'use strict';
const fs = require('fs');
const path = require('path');

const modules = process.env.QL_NPM_MODULES || path.join(__dirname, '..', '..', 'build', 'npm', 'node_modules');
const { Webhook } = require(path.join(modules, 'standardwebhooks'));

let failed = false;
const out = [];
for (const line of fs.readFileSync(0, 'utf8').split('\n')) {
  if (line.trim() === '') continue;
  const { secret, headers, body } = JSON.parse(line);
  try {
    new Webhook(secret).verify(body, headers);
    out.push('ok');
  } catch (e) {
    failed = true;
    out.push('refused: ' + String(e.message).replace(/\n/g, ' '));
  }
}
process.stdout.write(out.map((l) => l + '\n').join(''));
process.exitCode = failed ? 1 : 0;
