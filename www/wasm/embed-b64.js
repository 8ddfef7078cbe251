// Writes the compiled engine as an ordinary script: KX_WASM_B64 holds the module in
// Base64, so the dashboard ships it like any other static file and kxwasm.js compiles it
// without a fetch. Usage: node embed-b64.js kxaes.wasm kxaes-wasm.js
'use strict';
const fs = require('fs');
const path = require('path');

const [input, output] = process.argv.slice(2);
if (!input || !output) {
  console.error('usage: node embed-b64.js <module.wasm> <out.js>');
  process.exit(2);
}
const b64 = fs.readFileSync(input).toString('base64');
const text =
  '/* Generated at build time from the AES-256-GCM engine (www/wasm); do not edit. */\n' +
  'var KX_WASM_B64 = "' +
  b64 +
  '";\n' +
  "if (typeof module === 'object' && module.exports) module.exports = KX_WASM_B64;\n";
fs.mkdirSync(path.dirname(output), { recursive: true });
fs.writeFileSync(output + '.tmp', text);
fs.renameSync(output + '.tmp', output);
