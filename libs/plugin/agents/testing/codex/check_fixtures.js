#!/usr/bin/env node
// Type-checks the event fixtures against the event types of the Codex SDK's
// declarations: each line of fixtures/*.jsonl must be a ThreadEvent.
//   node check_fixtures.js <the SDK's unpacked package folder>
'use strict';
const fs = require('fs');
const os = require('os');
const path = require('path');
const { execFileSync } = require('child_process');

const sdk = process.argv[2];
const declarations = path.join(sdk, 'dist', 'index.d.ts');
if (!fs.existsSync(declarations)) {
  console.error(`check_fixtures: ${declarations} is missing (scripts/setup unpacks it)`);
  process.exit(1);
}
const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'quorl-codex-fixtures-'));
try {
  fs.copyFileSync(declarations, path.join(dir, 'codex-sdk.d.ts'));
  // The declarations name the MCP library's types: found beside this file.
  fs.symlinkSync(path.join(__dirname, 'node_modules'), path.join(dir, 'node_modules'));
  let source = "import type { ThreadEvent } from './codex-sdk';\n";
  const fixtures = path.join(__dirname, 'fixtures');
  let count = 0;
  for (const name of fs.readdirSync(fixtures).filter((n) => n.endsWith('.jsonl')).sort()) {
    fs.readFileSync(path.join(fixtures, name), 'utf8').split('\n').forEach((line, i) => {
      if (line.trim() === '') return;
      source += `// ${name}:${i + 1}\nexport const e${count++}: ThreadEvent = ${line};\n`;
    });
  }
  fs.writeFileSync(path.join(dir, 'fixtures.ts'), source);
  const tsc = path.join(__dirname, 'node_modules', 'typescript', 'bin', 'tsc');
  execFileSync(process.execPath, [tsc, '--noEmit', '--strict', '--target', 'es2022', '--module', 'nodenext',
                                  '--moduleResolution', 'nodenext', '--skipLibCheck',
                                  path.join(dir, 'fixtures.ts')], { stdio: 'inherit' });
  console.log(`check_fixtures: ${count} events are ThreadEvents`);
} finally {
  fs.rmSync(dir, { recursive: true, force: true });
}
