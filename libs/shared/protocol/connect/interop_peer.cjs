// The Node.js peer of the interop tests and benchmarks: an independent Connect
// implementation (@connectrpc/connect-node) speaking quorl.v1 from the
// descriptor set that protoc wrote. Load with NODE_PATH at the packages.
//
//   node interop_peer.cjs server DESCRIPTOR_SET            serves; prints "PORT n"; stops when stdin ends
//   node interop_peer.cjs client DESCRIPTOR_SET BASE_URL   calls BASE_URL; prints "ok|fail NAME"; exit 1 on failure
//   node interop_peer.cjs bench DESCRIPTOR_SET BASE_URL N  times N calls of each kind against BASE_URL
//
// Both sides implement SearchService.SearchText (echo; "code:NAME" fails with that
// code and "asked for NAME") and LogService.WatchLogs (header x-count messages,
// default 3, then unavailable "three is all" unless x-count was given).
"use strict";
const fs = require("node:fs");
const http = require("node:http");
const { fromBinary, createFileRegistry } = require("@bufbuild/protobuf");
const { FileDescriptorSetSchema } = require("@bufbuild/protobuf/wkt");
const { createClient, ConnectError, Code } = require("@connectrpc/connect");
const { connectNodeAdapter, createConnectTransport } = require("@connectrpc/connect-node");

const CODE_NAMES = [
  "canceled", "unknown", "invalid_argument", "deadline_exceeded", "not_found", "already_exists",
  "permission_denied", "resource_exhausted", "failed_precondition", "aborted", "out_of_range",
  "unimplemented", "internal", "unavailable", "data_loss", "unauthenticated",
];

function services(descriptorSet) {
  const registry = createFileRegistry(fromBinary(FileDescriptorSetSchema, fs.readFileSync(descriptorSet)));
  return {
    search: registry.getService("quorl.v1.SearchService"),
    logs: registry.getService("quorl.v1.LogService"),
  };
}

function serve(descriptorSet) {
  const { search, logs } = services(descriptorSet);
  const handler = connectNodeAdapter({
    routes(router) {
      router.service(search, {
        searchText(req, ctx) {
          if (req.query.startsWith("code:")) {
            const name = req.query.slice(5);
            throw new ConnectError("asked for " + name, CODE_NAMES.indexOf(name) + 1);
          }
          const echo = ctx.requestHeader.get("x-echo");
          if (echo !== null) {
            ctx.responseHeader.set("x-echo", echo);
            ctx.responseTrailer.set("x-echo-trailer", echo);
          }
          return { found: [{ text: req.query, path: req.searchId, matchLine: req.limit }] };
        },
      });
      router.service(logs, {
        async *watchLogs(req, ctx) {
          const given = ctx.requestHeader.get("x-count");
          const count = given === null ? 3 : Number(given);
          for (let i = 1; i <= count; i++) {
            yield { entries: [{ timeUnixMs: BigInt(i) * 1000000000000n, message: "entry " + i, level: 3 }] };
          }
          if (given === null) throw new ConnectError("three is all", Code.Unavailable);
        },
      });
    },
  });
  const server = http.createServer(handler);
  server.listen(0, "127.0.0.1", () => process.stdout.write("PORT " + server.address().port + "\n"));
  process.stdin.on("end", () => server.close(() => process.exit(0)));
  process.stdin.on("close", () => process.exit(0));
  process.stdin.resume();
}

async function check(descriptorSet, baseUrl) {
  const { search, logs } = services(descriptorSet);
  let failures = 0;
  const report = (name, ok, detail) => {
    if (!ok) failures++;
    process.stdout.write((ok ? "ok " : "fail ") + name + (ok ? "" : ": " + detail) + "\n");
  };
  for (const useBinaryFormat of [true, false]) {
    const codec = useBinaryFormat ? "proto" : "json";
    const transport = createConnectTransport({ baseUrl, httpVersion: "1.1", useBinaryFormat });
    const searchClient = createClient(search, transport);
    const logsClient = createClient(logs, transport);
    try {
      let trailer = null;
      const res = await searchClient.searchText(
        { query: "grüße", searchId: "id-7", limit: 5 },
        { headers: { "x-echo": "e1" }, onTrailer: (t) => (trailer = t) });
      const hit = res.found[0];
      report(codec + " unary", hit.text === "grüße" && hit.path === "id-7" && hit.matchLine === 5 &&
             trailer !== null && trailer.get("x-echo-trailer") === "e1", JSON.stringify(res));
    } catch (e) {
      report(codec + " unary", false, String(e));
    }
    try {
      const times = [];
      let end = null;
      try {
        for await (const msg of logsClient.watchLogs({})) times.push(msg.entries[0].timeUnixMs);
      } catch (e) {
        end = ConnectError.from(e);
      }
      report(codec + " stream", times.length === 3 && times[2] === 3000000000000n && end !== null &&
             end.code === Code.Unavailable && end.rawMessage === "three is all",
             times.join(",") + " " + (end && end.message));
    } catch (e) {
      report(codec + " stream", false, String(e));
    }
    for (let i = 0; i < CODE_NAMES.length; i++) {
      const name = CODE_NAMES[i];
      try {
        await searchClient.searchText({ query: "code:" + name });
        report(codec + " code " + name, false, "no error");
      } catch (e) {
        const err = ConnectError.from(e);
        report(codec + " code " + name, err.code === i + 1 && err.rawMessage === "asked for " + name,
               err.code + " " + err.rawMessage);
      }
    }
  }
  process.stdout.write("done " + failures + " failures\n");
  process.exit(failures === 0 ? 0 : 1);
}

async function bench(descriptorSet, baseUrl, n) {
  const { search, logs } = services(descriptorSet);
  for (const useBinaryFormat of [true, false]) {
    const transport = createConnectTransport({ baseUrl, httpVersion: "1.1", useBinaryFormat });
    const client = createClient(search, transport);
    await client.searchText({ query: "warm" });
    const start = process.hrtime.bigint();
    for (let i = 0; i < n; i++) await client.searchText({ query: "hello", searchId: "s", limit: 8 });
    const seconds = Number(process.hrtime.bigint() - start) / 1e9;
    process.stdout.write((useBinaryFormat ? "unary_proto " : "unary_json ") + seconds + "\n");
  }
  const transport = createConnectTransport({ baseUrl, httpVersion: "1.1", useBinaryFormat: true });
  const client = createClient(logs, transport);
  const start = process.hrtime.bigint();
  let got = 0;
  for await (const _ of client.watchLogs({}, { headers: { "x-count": String(n) } })) got++;
  const seconds = Number(process.hrtime.bigint() - start) / 1e9;
  process.stdout.write("stream_proto " + seconds + " " + got + "\n");
  process.exit(0);
}

const [mode, descriptorSet, baseUrl, n] = process.argv.slice(2);
if (mode === "server") serve(descriptorSet);
else if (mode === "client") check(descriptorSet, baseUrl);
else if (mode === "bench") bench(descriptorSet, baseUrl, Number(n));
else {
  process.stderr.write("usage: interop_peer.cjs server|client|bench DESCRIPTOR_SET [BASE_URL [N]]\n");
  process.exit(2);
}
