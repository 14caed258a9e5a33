// An independent caller of a plugin's tool service (@connectrpc/connect-node,
// quorl.v1 from protoc's descriptor set), in both codecs. Load with NODE_PATH
// at the packages.
//
//   node tool_peer.cjs DESCRIPTOR_SET BASE_URL TOKEN
//
// Prints one JSON line per answer: {"codec","op":"list","names":[...]} and
// {"codec","op":"call","name","error","result":{text,structured,isError}|null};
// an RPC failure prints {"codec","op","code"}.
"use strict";
const fs = require("node:fs");
const { fromBinary, createFileRegistry } = require("@bufbuild/protobuf");
const { FileDescriptorSetSchema } = require("@bufbuild/protobuf/wkt");
const { createClient, ConnectError } = require("@connectrpc/connect");
const { createConnectTransport } = require("@connectrpc/connect-node");

const CALLS = [
  ["note_read", '{"path":"a.md"}'],
  ["note_read", "[1]"],
  ["note_read", '{"path":"missing.md"}'],
  ["note_write", "{}"],
  ["note_list", '{"folder":"f","limit":1e1,"offset":3.0}'],
];

async function main() {
  const [descriptorSet, baseUrl, token] = process.argv.slice(2);
  const registry = createFileRegistry(fromBinary(FileDescriptorSetSchema, fs.readFileSync(descriptorSet)));
  const service = registry.getService("quorl.v1.PluginToolService");
  const headers = { Authorization: "Bearer " + token };
  const print = (o) => process.stdout.write(JSON.stringify(o) + "\n");
  for (const useBinaryFormat of [true, false]) {
    const codec = useBinaryFormat ? "proto" : "json";
    const client = createClient(service, createConnectTransport({ baseUrl, httpVersion: "1.1", useBinaryFormat }));
    try {
      const listing = await client.listTools({}, { headers });
      print({ codec, op: "list", names: listing.tools.map((t) => t.name) });
    } catch (err) {
      print({ codec, op: "list", code: ConnectError.from(err).code });
    }
    for (const [name, args] of CALLS) {
      try {
        const res = await client.callTool(
          { name, arguments: new TextEncoder().encode(args), vaultId: "v-1" }, { headers });
        const r = res.result;
        print({ codec, op: "call", name, error: res.error, result: r === undefined ? null : {
          text: r.text, structured: new TextDecoder().decode(r.structured), isError: r.isError } });
      } catch (err) {
        print({ codec, op: "call", name, code: ConnectError.from(err).code });
      }
    }
  }
}

main().catch((err) => {
  process.stderr.write(String(err && err.stack || err) + "\n");
  process.exit(1);
});
