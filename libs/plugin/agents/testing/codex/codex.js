#!/usr/bin/env node
// A stand-in for the Codex program in tests, written from the formats the
// adapter reads and writes: "exec --json" prints the event lines a scenario
// file gives and calls the lent tools through the MCP client library;
// "app-server" answers the model-list exchange. Every start is logged.
//
// QUORL_STUB_SCENARIO names the scenario, a JSON object:
//   "lines":   what "exec" prints on standard output, in order. An object or
//              text is printed as one line; {"$call": {"id", "name",
//              "arguments"}} calls a tool of the "quorl" server and prints
//              its item.started and item.completed lines; {"$hang": true}
//              stops there until killed; {"$flood": N} prints N bytes of
//              message lines (without waiting for them to be read).
//   "stderr":  text written to standard error before the exit.
//   "stderrEnv": true writes "Error: " and the environment as JSON there too.
//   "exit":    the exit status (0 when absent).
//   "resume":  {"stderr", "exit"}: how a start with "resume" fails, before
//              any line; absent: resuming works like a fresh start.
//   "appServer": {"fail": true} exits with status 1 once the first
//              message arrives;
//              {"notify": true} sends a notification and a stray answer
//              first; {"error": text} answers model/list with an error;
//              {"data": [...]} the model list; {"silent": true} ends
//              without answering model/list.
//   "pidfile": a file that gets the program's process id at its start.
//   "tokenLog": a file that gets the bearer token of the "quorl" server, one
//              line per "exec" that was given one. "$TOKEN" in printed
//              lines and in "stderr" stands for that token.
//   "log":     a file that gets one JSON line per start (argv, cmdline,
//              cwd, env, stdin), one {"call"} line per tool call with its answer and
//              one {"received"} line per message the app-server read.
'use strict';
const fs = require('fs');

// A promise that never settles and, unlike a bare one, keeps the program
// running until it is killed.
function forever() {
  return new Promise(() => setInterval(() => {}, 1 << 30));
}

const scenario = JSON.parse(fs.readFileSync(process.env.QUORL_STUB_SCENARIO, 'utf8'));
const argv = process.argv.slice(2);
const entry = { argv, pid: process.pid, cwd: process.cwd(), env: process.env, stdin: '' };
// The command line as the system shows it to every user of the machine.
try { entry.cmdline = fs.readFileSync('/proc/self/cmdline', 'utf8').split('\0').filter((a) => a !== ''); } catch (e) {}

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

function finish(code, stderr) {
  log();
  if (stderr) process.stderr.write(stderr);
  process.exitCode = code;
}

function readStdin() {
  return new Promise((resolve) => {
    let data = '';
    process.stdin.setEncoding('utf8');
    process.stdin.on('data', (d) => { data += d; });
    process.stdin.on('end', () => resolve(data));
  });
}

// The value of one "-c key=value" option, its TOML string unquoted.
function configValue(key) {
  for (let i = 0; i + 1 < argv.length; i++) {
    if (argv[i] !== '-c' || !argv[i + 1].startsWith(key + '=')) continue;
    return JSON.parse(argv[i + 1].slice(key.length + 1));
  }
  return undefined;
}

async function callTool(call) {
  const { Client } = require('@modelcontextprotocol/sdk/client/index.js');
  const { StreamableHTTPClientTransport } = require('@modelcontextprotocol/sdk/client/streamableHttp.js');
  const url = configValue('mcp_servers.quorl.url');
  const tokenVar = configValue('mcp_servers.quorl.bearer_token_env_var');
  const headers = tokenVar ? { Authorization: 'Bearer ' + (process.env[tokenVar] || '') } : {};
  const item = { id: call.id, type: 'mcp_tool_call', server: 'quorl', tool: call.name, arguments: call.arguments,
                 status: 'in_progress' };
  await out({ type: 'item.started', item });
  const record = { name: call.name };
  try {
    const client = new Client({ name: 'codex-stand-in', version: '0' });
    await client.connect(new StreamableHTTPClientTransport(new URL(url), { requestInit: { headers } }));
    record.listed = (await client.listTools()).tools.map((t) => t.name);
    const result = await client.callTool({ name: call.name, arguments: call.arguments || {} });
    record.result = result;
    await client.close();
    await out({ type: 'item.completed', item: Object.assign({}, item, { status: result.isError ? 'failed' : 'completed',
                                                                      result: { content: result.content } }) });
  } catch (err) {
    record.error = String(err && err.message || err);
    await out({ type: 'item.completed', item: Object.assign({}, item, { status: 'failed',
                                                                      error: { message: record.error } }) });
  }
  if (scenario.log) fs.appendFileSync(scenario.log, JSON.stringify({ call: record }) + '\n');
}

async function flood(bytes) {
  const line = JSON.stringify({ type: 'item.completed', item: { id: 'f', type: 'agent_message', text: 'x'.repeat(1000) } }) + '\n';
  for (let sent = 0; sent < bytes; sent += line.length) {
    if (!process.stdout.write(line)) await new Promise((resolve) => process.stdout.once('drain', resolve));
  }
}

async function exec() {
  if (argv.includes('--dangerously-bypass-approvals-and-sandbox')) {
    return finish(3, 'error: the stand-in refuses to run without its sandbox\n');
  }
  entry.stdin = await readStdin();
  if (argv.includes('resume') && scenario.resume) {
    return finish(scenario.resume.exit === undefined ? 1 : scenario.resume.exit, scenario.resume.stderr || '');
  }
  log();
  const tokenVar = configValue('mcp_servers.quorl.bearer_token_env_var');
  token = tokenVar ? process.env[tokenVar] || '' : '';
  if (token && scenario.tokenLog) fs.appendFileSync(scenario.tokenLog, token + '\n');
  for (const line of scenario.lines || []) {
    if (line && line.$call) await callTool(line.$call);
    else if (line && line.$hang) await forever();
    else if (line && line.$flood) await flood(line.$flood);
    else await out(line);
  }
  if (scenario.stderr) process.stderr.write(scenario.stderr.replaceAll('$TOKEN', token));
  if (scenario.stderrEnv) process.stderr.write('Error: ' + JSON.stringify(process.env) + '\n');
  process.exitCode = scenario.exit || 0;
}

async function appServer() {
  const plan = scenario.appServer || {};
  log();
  process.stdin.setEncoding('utf8');
  let buffered = '';
  const received = [];
  for await (const chunk of process.stdin) {
    buffered += chunk;
    let nl;
    while ((nl = buffered.indexOf('\n')) >= 0) {
      const text = buffered.slice(0, nl);
      buffered = buffered.slice(nl + 1);
      const message = JSON.parse(text);
      received.push(text);
      if (scenario.log) fs.appendFileSync(scenario.log, JSON.stringify({ received: text }) + '\n');
      if (plan.fail) {
        // Only after the first message: the writer sees its end, not a broken pipe.
        process.stderr.write('error: the application server failed\n');
        process.exit(1);
      }
      if (message.method === 'initialize') {
        await out({ id: 1, result: { userAgent: 'stand-in' } });
      } else if (message.method === 'model/list') {
        if (plan.silent) { process.exit(0); }
        if (plan.notify) {
          await out({ method: 'thread/started', params: {} });
          await out({ id: 1, method: 'stray', params: {} });
          await out('not json');
        }
        if (plan.error) await out({ id: 2, error: { code: -32000, message: plan.error } });
        else await out({ id: 2, result: { data: plan.data || [], nextCursor: null } });
      }
    }
  }
}

if (argv[argv.length - 1] === 'app-server') appServer();
else if (argv[0] === 'exec') exec();
else finish(2, 'error: the stand-in knows only "exec" and "app-server"\n');
