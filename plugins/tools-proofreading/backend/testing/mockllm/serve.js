// Test-only: the pinned mock model service on 127.0.0.1, at a port the
// system picks. Prints "port=<n>" once it listens and stops when its
// standard input ends. Usage: node serve.js CONFIG.yaml
'use strict';
const { createServer } = require('@dwmkerr/mock-llm/dist/server');
const { loadConfig } = require('@dwmkerr/mock-llm/dist/config');

const app = createServer(loadConfig(process.argv[2]), '127.0.0.1', 0);
const server = app.listen(0, '127.0.0.1', () => {
  process.stdout.write(`port=${server.address().port}\n`);
});
process.stdin.on('end', () => process.exit(0));
process.stdin.resume();
