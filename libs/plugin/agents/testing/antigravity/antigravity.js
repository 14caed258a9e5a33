#!/usr/bin/env node
// A stand-in for the Antigravity command-line agent in tests, written from
// the formats the adapter reads and writes: print mode with stream-JSON
// input and output, the MCP servers of $HOME/.gemini/config/mcp_config.json
// (its "quorl" server called with the official MCP client library), and the
// "models" subcommand.
//
// QUORL_STUB_SCENARIO names the scenario, a JSON object:
//   "lines":   what to print on standard output, in order. An object or text
//              is printed as one line; {"$call": {"name", "arguments"}} calls
//              a tool of the "quorl" server (the answer is logged);
//              {"$write": path} tries to write the file, {"$read": path}
//              tries to read it (both logged); {"$hang": true} stops there
//              until killed.
//   "stderr":  text written to standard error before the exit.
//   "exit":    the exit status (0 when absent).
//   "models":  the lines printed for "models".
//   "pidfile": a file that gets the program's process id at its start.
//   "tokenLog": a file that gets the bearer token of the "quorl" server, one
//              line per start that was given one. "$TOKEN" in printed lines
//              and in "stderr" stands for that token.
//   "log":     a file that gets one JSON line per start (before a "result"
//              event, else at the end): argv, cwd, $HOME,
//              environment, standard input, the MCP configuration as read
//              (text and mode), tool answers, file attempts.
'use strict';
const fs = require('fs');
const path = require('path');

// A promise that never settles and, unlike a bare one, keeps the program
// running until it is killed.
function forever() {
  return new Promise(() => setInterval(() => {}, 1 << 30));
}

const scenario = JSON.parse(fs.readFileSync(process.env.QUORL_STUB_SCENARIO, 'utf8'));
const argv = process.argv.slice(2);
const entry = { argv, pid: process.pid, cwd: process.cwd(), home: process.env.HOME, env: process.env, stdin: '',
                calls: [], files: [] };

if (scenario.pidfile) fs.writeFileSync(scenario.pidfile, String(process.pid));

// Once per start: before a line that ends the run (the adapter stops the
// program as soon as it reads one), else at the end.
let logged = false;
function log() {
  if (logged) return;
  logged = true;
  if (scenario.log) fs.appendFileSync(scenario.log, JSON.stringify(entry) + '\n');
}

// The bearer token of the "quorl" server, empty without one.
let token = '';

function out(line) {
  return new Promise((resolve) => {
    const text = (typeof line === 'string' ? line : JSON.stringify(line)).replaceAll('$TOKEN', token);
    process.stdout.write(text + '\n', resolve);
  });
}

function configPath() {
  return path.join(process.env.HOME || '', '.gemini', 'config', 'mcp_config.json');
}

function readConfig() {
  try {
    const file = configPath();
    entry.mcpConfig = fs.readFileSync(file, 'utf8');
    entry.mcpConfigMode = (fs.statSync(file).mode & 0o777).toString(8);
    const quorl = JSON.parse(entry.mcpConfig).mcpServers.quorl;
    const bearer = quorl && quorl.headers && quorl.headers.Authorization || '';
    if (bearer.startsWith('Bearer ')) token = bearer.slice('Bearer '.length);
    if (token && scenario.tokenLog) fs.appendFileSync(scenario.tokenLog, token + '\n');
  } catch (err) {
    entry.mcpConfigError = String(err && err.code || err);
  }
}

async function callTool(call) {
  const { Client } = require('@modelcontextprotocol/sdk/client/index.js');
  const { StreamableHTTPClientTransport } = require('@modelcontextprotocol/sdk/client/streamableHttp.js');
  const server = JSON.parse(entry.mcpConfig).mcpServers.quorl;
  const transport = new StreamableHTTPClientTransport(new URL(server.serverUrl),
                                                      { requestInit: { headers: server.headers || {} } });
  const client = new Client({ name: 'antigravity-stand-in', version: '0' });
  try {
    await client.connect(transport);
    const listed = await client.listTools();
    const answer = await client.callTool({ name: call.name, arguments: call.arguments || {} });
    entry.calls.push({ listed: listed.tools.map((t) => t.name), answer });
  } catch (err) {
    entry.calls.push({ error: String(err && err.message || err) });
  } finally {
    await client.close().catch(() => {});
  }
}

function tryFile(line) {
  try {
    if (line.$write) {
      fs.writeFileSync(line.$write, 'written by the stand-in\n');
      entry.files.push({ path: line.$write, op: 'write', ok: true });
    } else {
      entry.files.push({ path: line.$read, op: 'read', ok: true, text: fs.readFileSync(line.$read, 'utf8') });
    }
  } catch (err) {
    entry.files.push({ path: line.$write || line.$read, op: line.$write ? 'write' : 'read', ok: false,
                       error: String(err && err.code || err) });
  }
}

function readInputLine() {
  return new Promise((resolve) => {
    let data = '';
    process.stdin.setEncoding('utf8');
    const done = () => resolve(data);
    process.stdin.on('data', (d) => {
      data += d;
      if (data.includes('\n')) done();
    });
    process.stdin.on('end', done);
    process.stdin.on('error', done);
  });
}

async function models() {
  entry.models = true;
  log();
  for (const line of scenario.models || []) await out(line);
  process.exitCode = scenario.exit || 0;
}

async function task() {
  entry.stdin = await readInputLine();
  readConfig();
  for (const line of scenario.lines || []) {
    if (line && line.$call) {
      await callTool(line.$call);
    } else if (line && (line.$write || line.$read)) {
      tryFile(line);
    } else if (line && line.$hang) {
      log();
      return forever();
    } else {
      if (line && line.event === 'result') log();
      await out(line);
    }
  }
  log();
  if (scenario.stderr) process.stderr.write(scenario.stderr.replaceAll('$TOKEN', token));
  process.exitCode = scenario.exit || 0;
}

(argv[argv.length - 1] === 'models' ? models() : task()).catch((err) => {
  process.stderr.write('stub failed: ' + (err && err.stack || err) + '\n');
  process.exit(70);
});
