// The published MCP server library serving one echo tool over its
// streamable HTTP transport on 127.0.0.1 (JSON answers, one session), for
// the benchmarks that time our MCP servers beside it. Prints "port=<n>" once
// it listens; stops when its standard input ends.
import { createServer } from "node:http";
import { randomUUID } from "node:crypto";
import { z } from "zod";
import { McpServer } from "@modelcontextprotocol/sdk/server/mcp.js";
import { StreamableHTTPServerTransport } from "@modelcontextprotocol/sdk/server/streamableHttp.js";

const mcp = new McpServer({ name: "echo", version: "1.0.0" });
mcp.registerTool(
  "echo",
  { description: "Echoes its text.", inputSchema: { text: z.string() }, annotations: { readOnlyHint: true } },
  async ({ text }) => ({ content: [{ type: "text", text: JSON.stringify({ text }) }], structuredContent: { text } }),
);
const transport = new StreamableHTTPServerTransport({ sessionIdGenerator: () => randomUUID(), enableJsonResponse: true });
await mcp.connect(transport);
const http = createServer((req, res) => transport.handleRequest(req, res));
http.keepAliveTimeout = 60000;
http.listen(0, "127.0.0.1", () => process.stdout.write(`port=${http.address().port}\n`));
process.stdin.on("end", () => process.exit(0));
process.stdin.resume();
