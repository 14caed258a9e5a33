// The published MCP client against one of our MCP servers, once per offered
// protocol version: the client's own initialize with the version it offers,
// the instructions, the tool list (each input schema also as its JSON text,
// keys in the order sent) and three calls. Prints one JSON line; then, after
// a line on standard input (the test changes the host's tools meanwhile),
// lists the tools once more on a new session and prints their names.
// Usage: node check.mjs URL TOKEN
import { createInterface } from "node:readline";
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StreamableHTTPClientTransport } from "@modelcontextprotocol/sdk/client/streamableHttp.js";

const [url, token] = process.argv.slice(2);
// The three we serve, and one no server knows.
const offered = ["2025-03-26", "2025-06-18", "2025-11-25", "2000-01-01"];

async function open(version) {
  const transport = new StreamableHTTPClientTransport(new URL(url), {
    requestInit: { headers: { Authorization: `Bearer ${token}` } },
  });
  // The client always offers its newest version: offer this one instead.
  const send = transport.send.bind(transport);
  transport.send = (message, options) => {
    if (version && message.method === "initialize") {
      message = { ...message, params: { ...message.params, protocolVersion: version } };
    }
    return send(message, options);
  };
  let negotiated = null;
  const set = transport.setProtocolVersion.bind(transport);
  transport.setProtocolVersion = (v) => {
    negotiated = v;
    set(v);
  };
  const client = new Client({ name: "mcp-server-test", version: "1.0.0" });
  await client.connect(transport);
  return { client, negotiated: () => negotiated };
}

async function call(client, name, args) {
  try {
    return await client.callTool({ name, arguments: args });
  } catch (err) {
    return { thrown: String(err && err.message ? err.message : err) };
  }
}

const sessions = [];
for (const version of offered) {
  const { client, negotiated } = await open(version);
  const { tools } = await client.listTools();
  sessions.push({
    offered: version,
    negotiated: negotiated(),
    instructions: client.getInstructions() ?? null,
    tools: tools.map((t) => ({ ...t, inputSchemaText: JSON.stringify(t.inputSchema) })),
    calls: [
      await call(client, "note_read", { path: "a.md" }),
      await call(client, "note_read", { path: 7 }),
      await call(client, "no_such_tool", {}),
    ],
  });
  await client.close();
}
process.stdout.write(JSON.stringify({ sessions }) + "\n");

const lines = createInterface({ input: process.stdin });
const it = lines[Symbol.asyncIterator]();
await it.next();
const { client } = await open(null);
const { tools } = await client.listTools();
process.stdout.write(JSON.stringify({ names: tools.map((t) => t.name) }) + "\n");
await client.close();
lines.close();
