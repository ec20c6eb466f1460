#!/usr/bin/env node
// Checks webhook bodies against the API description: one body a line on standard input, each
// validated against the request body of the `webhooks` entry its `type` names and against the
// schema of createReservation's callback, by Ajv (JSON Schema 2020-12, as OpenAPI 3.1 uses),
// with the formats checked. One line out for each: "ok", or "refused: <why>". Exits 0 when
// every one kept to the description, 1 otherwise.
//   node check_webhook_payloads.js sandbox/openapi.json < bodies
// Ajv comes with the tools that tools/package-lock.json pins (build/npm, scripts/npm-tools),
// or from the node_modules folder in $QL_NPM_MODULES.
'use strict';
const fs = require('fs');
const path = require('path');

const modules = process.env.QL_NPM_MODULES || path.join(__dirname, '..', '..', 'build', 'npm', 'node_modules');
const Ajv2020 = require(path.join(modules, 'ajv', 'dist', '2020')).default;
const addFormats = require(path.join(modules, 'ajv-formats')).default;

const description = JSON.parse(fs.readFileSync(process.argv[2], 'utf8'));
// The whole description is one schema resource, so that its "#/components/..." references
// resolve; its OpenAPI members are not schema keywords, hence not strict.
const ajv = new Ajv2020({strict: false, allErrors: true, validateSchema: false});
addFormats(ajv);
ajv.addSchema({...description, $id: 'openapi.json'});
const pointer = (...parts) => 'openapi.json#/' + parts.map((p) => p.replace(/~/g, '~0').replace(/\//g, '~1')).join('/');
const bodySchema = ['requestBody', 'content', 'application/json', 'schema'];
const callback = ajv.compile({$ref: pointer('paths', '/api/delivery/external/v1/reservations', 'post', 'callbacks',
  'reservationEvent', '{$request.body#/webhook_url}', 'post', ...bodySchema)});
const byType = new Map(Object.keys(description.webhooks || {}).map((type) =>
  [type, ajv.compile({$ref: pointer('webhooks', type, 'post', ...bodySchema)})]));

const why = (v) => ajv.errorsText(v.errors, {dataVar: 'body'});
let failed = false;
const out = [];
for (const line of fs.readFileSync(0, 'utf8').split('\n')) {
  if (line.trim() === '') continue;
  let verdict = 'ok';
  try {
    const body = JSON.parse(line);
    const own = byType.get(body && body.type);
    if (!own) verdict = `refused: no webhook is described for type ${JSON.stringify(body && body.type)}`;
    else if (!own(body)) verdict = 'refused: ' + why(own);
    else if (!callback(body)) verdict = "refused: createReservation's callback: " + why(callback);
  } catch (e) {
    verdict = 'refused: not JSON: ' + e.message;
  }
  if (verdict !== 'ok') failed = true;
  out.push(verdict.replace(/\n/g, ' '));
}
process.stdout.write(out.map((l) => l + '\n').join(''));
process.exitCode = failed ? 1 : 0;
