#!/usr/bin/env node
// A stand-in ACP agent for the adapter's tests, built on the published
// agent library (@agentclientprotocol/sdk) over its standard input and
// output. What it does is read from the scenario file named by
// QUORL_ACP_SCENARIO; what it received, and whether each message fits the
// protocol's published schema, goes to the scenario's log, one JSON object a
// line. It calls the MCP servers it is given with the published MCP client.
import fs from "node:fs";
import path from "node:path";
import { Readable, Writable } from "node:stream";
import { fileURLToPath } from "node:url";

import * as acp from "@agentclientprotocol/sdk";
import { Client as McpClient } from "@modelcontextprotocol/sdk/client/index.js";
import { StreamableHTTPClientTransport } from "@modelcontextprotocol/sdk/client/streamableHttp.js";
import Ajv2020 from "ajv/dist/2020.js";

const here = path.dirname(fileURLToPath(import.meta.url));
const scenario = JSON.parse(fs.readFileSync(process.env.QUORL_ACP_SCENARIO, "utf8"));
const logPath = scenario.log;

function log(entry) {
  if (logPath) fs.appendFileSync(logPath, JSON.stringify({ pid: process.pid, ...entry }) + "\n");
}

// The protocol's schema: each message the client sends is checked against the
// definition of its method, and against the whole message schema.
const schema = JSON.parse(
  fs.readFileSync(path.join(here, "node_modules/@agentclientprotocol/sdk/schema/v1/schema.json"), "utf8"),
);
const ajv = new Ajv2020({ strict: false, allErrors: true, validateFormats: false, logger: false });
ajv.addSchema(schema, "acp");
const whole = ajv.compile({ $ref: "acp" });
const byMethod = {
  initialize: "InitializeRequest",
  "session/new": "NewSessionRequest",
  "session/prompt": "PromptRequest",
  "session/set_config_option": "SetSessionConfigOptionRequest",
  "session/close": "CloseSessionRequest",
  "session/cancel": "CancelNotification",
};
const checkers = {};
function check(message) {
  const errors = [];
  if (!whole(message)) errors.push(...whole.errors.map((e) => `${e.instancePath} ${e.message}`));
  const def = message.method ? byMethod[message.method] : undefined;
  if (def) {
    checkers[def] ??= ajv.compile({ $ref: `acp#/$defs/${def}` });
    if (!checkers[def](message.params)) errors.push(...checkers[def].errors.map((e) => `${def}${e.instancePath} ${e.message}`));
  } else if (message.method === "session/set_model") {
    const p = message.params ?? {};
    if (typeof p.sessionId !== "string" || typeof p.modelId !== "string") errors.push("set_model needs sessionId and modelId");
  } else if (!message.method && "result" in message && pendingPermission.has(String(message.id))) {
    const def = "RequestPermissionResponse";
    checkers[def] ??= ajv.compile({ $ref: `acp#/$defs/${def}` });
    if (!checkers[def](message.result)) errors.push(...checkers[def].errors.map((e) => `${def}${e.instancePath} ${e.message}`));
  }
  return errors;
}
const pendingPermission = new Set();

log({ argv: process.argv.slice(2), env: Object.keys(process.env).sort(), cwd: process.cwd() });
if (scenario.stderr) process.stderr.write(scenario.stderr);

// Lines this agent writes itself (raw scenario lines) go through the same
// ordered writer as the library's.
let writeChain = Promise.resolve();
function writeRaw(text) {
  writeChain = writeChain.then(() => new Promise((resolve) => process.stdout.write(text, () => resolve())));
  return writeChain;
}
const output = new WritableStream({
  write(chunk) {
    return writeRaw(Buffer.from(chunk));
  },
});
const input = Readable.toWeb(process.stdin);
const stream = acp.ndJsonStream(output, input, { maxMessageBytes: 64 * 1024 * 1024 });
const logged = stream.readable.pipeThrough(
  new TransformStream({
    transform(message, controller) {
      log({ recv: message, schemaErrors: check(message) });
      controller.enqueue(message);
    },
  }),
);

// A method named in the scenario's "hangOn" is never answered.
async function hangIf(method) {
  if ((scenario.hangOn ?? []).includes(method)) await new Promise(() => {});
}
function exitIf(method) {
  const exit = scenario.exitOn?.[method];
  if (!exit) return;
  if (exit.stderr) process.stderr.write(exit.stderr);
  process.exit(exit.code ?? 1);
}

const sessionId = scenario.sessionId ?? "s-1";
let servers = [];
let turn = 0;
let cancels = [];
let lastCancel = null;

const capabilities = scenario.agentCapabilities ?? {
  mcpCapabilities: { http: true },
  sessionCapabilities: { close: {} },
};

// The bearer token of the "quorl" server of session/new, empty without one.
function servedToken() {
  const server = servers.find((s) => s.name === "quorl");
  const bearer = (server?.headers ?? []).find((h) => h.name === "Authorization")?.value ?? "";
  return bearer.startsWith("Bearer ") ? bearer.slice("Bearer ".length) : "";
}

function place(text, requestId) {
  return text
    .replaceAll("$TOKEN", servedToken())
    .replaceAll("$ID", String(requestId))
    .replaceAll("$OLD", String(Number(requestId) - 1))
    .replaceAll("$SID", sessionId);
}

async function callServedTool(step) {
  const server = servers.find((s) => s.name === (step.server ?? "quorl"));
  if (!server) {
    log({ event: "mcp", error: "no such server" });
    return;
  }
  const headers = Object.fromEntries((server.headers ?? []).map((h) => [h.name, h.value]));
  const client = new McpClient({ name: "acp-stub", version: "1.0.0" });
  const transport = new StreamableHTTPClientTransport(new URL(server.url), { requestInit: { headers } });
  try {
    await client.connect(transport);
    const listed = await client.listTools();
    const result = await client.callTool({ name: step.tool, arguments: step.arguments ?? {} });
    log({ event: "mcp", tools: listed.tools.map((t) => t.name), result });
  } catch (err) {
    log({ event: "mcp", error: String(err?.message ?? err) });
  } finally {
    await client.close().catch(() => {});
  }
}

async function runStep(step, ctx) {
  const client = ctx.client;
  if (step.update) {
    const update = JSON.parse(place(JSON.stringify(step.update), ctx.requestId));
    await client.notify("session/update", { sessionId: step.sessionId ?? sessionId, update });
  } else if (step.burst) {
    for (let i = 0; i < step.burst; i++) {
      await client.notify("session/update", {
        sessionId,
        update: { sessionUpdate: "agent_message_chunk", content: { type: "text", text: step.text ?? `c${i} ` } },
      });
    }
  } else if (step.raw !== undefined) {
    await writeRaw(place(step.raw, ctx.requestId) + "\n");
  } else if (step.rawSize) {
    await writeRaw("x".repeat(step.rawSize) + "\n");
  } else if (step.permission) {
    try {
      const answer = await client.request("session/request_permission", { sessionId, ...step.permission });
      log({ event: "permission", outcome: answer });
    } catch (err) {
      log({ event: "permission", error: { code: err.code, message: err.message } });
    }
  } else if (step.request) {
    try {
      const answer = await client.request(step.request.method, step.request.params ?? {});
      log({ event: "request", method: step.request.method, result: answer });
    } catch (err) {
      log({ event: "request", method: step.request.method, error: { code: err.code, message: err.message } });
    }
  } else if (step.mcp) {
    await callServedTool(step.mcp);
  } else if (step.exit !== undefined) {
    if (step.stderr) process.stderr.write(place(step.stderr, ctx.requestId));
    process.exit(step.exit);
  } else if (step.waitCancel) {
    // Ends with the client's cancel, or never when the scenario ignores it.
    if (lastCancel === null) await new Promise((resolve) => cancels.push(resolve));
    lastCancel = null;
    if (step.ignore) await new Promise(() => {});
    return { stopReason: step.stopReason ?? "cancelled" };
  } else if (step.hang) {
    await new Promise(() => {});
  } else if (step.stop) {
    return { stopReason: step.stop };
  }
  return undefined;
}

acp
  .agent({ name: "acp-stub" })
  .onRequest("initialize", async () => {
    exitIf("initialize");
    await hangIf("initialize");
    return {
      protocolVersion: 1,
      agentCapabilities: capabilities,
      agentInfo: { name: "acp-stub", version: "1.0.0" },
      ...(scenario.initialize ?? {}),
    };
  })
  .onRequest("session/new", async (ctx) => {
    exitIf("session/new");
    servers = ctx.params.mcpServers ?? [];
    if (servedToken() && scenario.tokenLog) fs.appendFileSync(scenario.tokenLog, servedToken() + "\n");
    if (scenario.newSession) return scenario.newSession;
    const answer = { sessionId };
    if (scenario.configOptions) answer.configOptions = scenario.configOptions;
    if (scenario.models) answer.models = scenario.models;
    return answer;
  })
  .onRequest("session/set_config_option", async (ctx) => {
    exitIf("session/set_config_option");
    await hangIf("session/set_config_option");
    return { configOptions: scenario.configOptions ?? [] };
  })
  .onRequest("session/set_model", (params) => params, async () => {
    exitIf("session/set_model");
    await hangIf("session/set_model");
    return {};
  })
  .onRequest("session/close", async () => {
    exitIf("session/close");
    if (scenario.hangOnClose) await new Promise(() => {});
    return {};
  })
  .onNotification("session/cancel", async () => {
    log({ event: "cancel" });
    const waiting = cancels;
    cancels = [];
    if (waiting.length === 0) lastCancel = Date.now();
    for (const resolve of waiting) resolve();
  })
  .onRequest("session/prompt", async (ctx) => {
    const turns = scenario.prompts ?? [[{ stop: "end_turn" }]];
    let steps = turns[Math.min(turn, turns.length - 1)];
    turn++;
    // A turn whose last text holds a key of promptsByText runs those steps.
    const blocks = ctx.params.prompt ?? [];
    const last = blocks.length ? (blocks[blocks.length - 1].text ?? "") : "";
    for (const [key, byText] of Object.entries(scenario.promptsByText ?? {})) {
      if (last.includes(key)) steps = byText;
    }
    for (const step of steps) {
      const end = await runStep(step, { client: ctx.client, requestId: ctx.requestId });
      if (end) return end;
    }
    return { stopReason: "end_turn" };
  })
  .connect({ readable: logged, writable: stream.writable })
  .closed.then(() => process.exit(0));
