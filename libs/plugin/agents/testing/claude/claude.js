#!/usr/bin/env node
// A stand-in for Claude Code in tests, written from the formats the adapter
// reads: it prints what a scenario file says, calls the lent tools over the
// MCP configuration it was given, and logs how it was started.
//
// QUORL_STUB_SCENARIO names the scenario, a JSON object:
//   "lines":   what to print on standard output, in order. An object or text
//              is printed as one line; {"$call": {"name", "arguments"}} calls
//              a tool of the "quorl" server instead (the answer is logged);
//              {"$wait_stdin": true} waits for standard input to end;
//              {"$hang": true} stops there until killed.
//   "stderr":  text written to standard error before the exit.
//   "exit":    the exit status (0 when absent).
//   "listing": {"before": [lines], "answer": object or null} for the model
//              listing (--input-format stream-json): printed once the
//              control request arrives; null: never answers.
//   "pidfile": a file that gets the program's process id at its start.
//   "tokenLog": a file that gets the bearer token of the "quorl" server, one
//              line per start that was given one. "$TOKEN" in printed lines
//              and in "stderr" stands for that token.
//   "log":     a file that gets one JSON line per start: argv, cwd, env,
//              stdin, the configuration's mode, tool answers.
'use strict';
const fs = require('fs');

// A promise that never settles and, unlike a bare one, keeps the program
// running until it is killed.
function forever() {
  return new Promise(() => setInterval(() => {}, 1 << 30));
}

const scenario = JSON.parse(fs.readFileSync(process.env.QUORL_STUB_SCENARIO, 'utf8'));
const argv = process.argv.slice(2);
const entry = { argv, pid: process.pid, cwd: process.cwd(), env: process.env, stdin: '', calls: [] };

if (scenario.pidfile) fs.writeFileSync(scenario.pidfile, String(process.pid));

function log() {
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

function argAfter(flag) {
  const at = argv.indexOf(flag);
  return at >= 0 ? argv[at + 1] : undefined;
}

let rpcId = 0;
// The session the endpoint opened at "initialize", sent with every later
// message as the streamable HTTP transport asks.
let mcpSession = '';
async function rpc(server, method, params, notify = false) {
  const headers = Object.assign({ 'Content-Type': 'application/json', Accept: 'application/json, text/event-stream' },
                                server.headers || {});
  if (mcpSession) headers['Mcp-Session-Id'] = mcpSession;
  const message = notify ? { jsonrpc: '2.0', method, params } : { jsonrpc: '2.0', id: ++rpcId, method, params };
  const res = await fetch(server.url, { method: 'POST', headers, body: JSON.stringify(message) });
  if (res.headers.get('mcp-session-id')) mcpSession = res.headers.get('mcp-session-id');
  const text = await res.text();
  // An answer as a stream of events carries the message in its data lines.
  const data = text.split('\n').filter((l) => l.startsWith('data:')).map((l) => l.slice(5).trim()).join('');
  const body = data || text;
  return { status: res.status, body: body ? JSON.parse(body) : null };
}

async function callTool(call) {
  const path = argAfter('--mcp-config');
  const config = JSON.parse(fs.readFileSync(path, 'utf8'));
  const server = config.mcpServers.quorl;
  mcpSession = '';
  await rpc(server, 'initialize', { protocolVersion: '2025-06-18', capabilities: {}, clientInfo: { name: 'stub', version: '0' } });
  await rpc(server, 'notifications/initialized', {}, true);
  const listed = await rpc(server, 'tools/list', {});
  const answer = await rpc(server, 'tools/call', { name: call.name, arguments: call.arguments || {} });
  entry.calls.push({ listed: listed.body, answer: answer.body, status: answer.status });
}

function readStdin() {
  return new Promise((resolve) => {
    let data = '';
    process.stdin.setEncoding('utf8');
    process.stdin.on('data', (d) => { data += d; });
    process.stdin.on('end', () => resolve(data));
  });
}

async function listing() {
  const plan = scenario.listing || {};
  let buffered = '';
  process.stdin.setEncoding('utf8');
  await new Promise((resolve) => {
    process.stdin.on('data', (d) => {
      buffered += d;
      if (buffered.includes('\n')) resolve();
    });
    process.stdin.on('end', resolve);
  });
  entry.stdin = buffered;
  log();
  for (const line of plan.before || []) await out(line);
  if (plan.answer === null) return new Promise(() => {});
  if (plan.answer !== undefined) await out(plan.answer);
  process.exit(scenario.exit || 0);
}

async function task() {
  const config = argAfter('--mcp-config');
  if (config) {
    entry.configMode = (fs.statSync(config).mode & 0o777).toString(8);
    const quorl = JSON.parse(fs.readFileSync(config, 'utf8')).mcpServers.quorl;
    const bearer = quorl && quorl.headers && quorl.headers.Authorization || '';
    if (bearer.startsWith('Bearer ')) token = bearer.slice('Bearer '.length);
    if (token && scenario.tokenLog) fs.appendFileSync(scenario.tokenLog, token + '\n');
  }
  let stdinDone = readStdin().then((d) => { entry.stdin = d; });
  for (const line of scenario.lines || []) {
    if (line && line.$call) {
      await callTool(line.$call);
    } else if (line && line.$wait_stdin) {
      await stdinDone;
    } else if (line && line.$hang) {
      await stdinDone;
      log();
      return forever();
    } else {
      await out(line);
    }
  }
  await stdinDone;
  log();
  if (scenario.stderr) process.stderr.write(scenario.stderr.replaceAll('$TOKEN', token));
  process.exitCode = scenario.exit || 0;
}

(argv.includes('--input-format') ? listing() : task()).catch((err) => {
  process.stderr.write('stub failed: ' + (err && err.stack || err) + '\n');
  process.exit(70);
});
