// Lists the tools of an MCP server and calls the ones asked for, printing
// one JSON object: {"tools": [...], "calls": [...results in order]}.
// Usage: node client.mjs URL TOKEN CALLS_JSON_FILE
import { readFileSync } from "node:fs";
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StreamableHTTPClientTransport } from "@modelcontextprotocol/sdk/client/streamableHttp.js";

const [url, token, callsFile] = process.argv.slice(2);
const calls = JSON.parse(readFileSync(callsFile, "utf8"));
const transport = new StreamableHTTPClientTransport(new URL(url), {
  requestInit: { headers: { Authorization: `Bearer ${token}` } },
});
const client = new Client({ name: "window-tools-test", version: "1.0.0" });
await client.connect(transport);
const { tools } = await client.listTools();
const results = [];
for (const call of calls) {
  try {
    results.push(await client.callTool({ name: call.name, arguments: call.arguments }));
  } catch (err) {
    results.push({ thrown: String(err && err.message ? err.message : err) });
  }
}
process.stdout.write(JSON.stringify({ tools, calls: results }));
await client.close();
