// The Node.js peer that calls a plugin built on the SDK's server (the sample
// plugin) with an independent Connect implementation (@connectrpc/connect-node),
// in both codecs, over loopback. Load with NODE_PATH at the packages.
//
//   node interop_peer.cjs DESCRIPTOR_SET BASE_URL TOKEN
//   node interop_peer.cjs serve DESCRIPTOR_SET
//
// The first prints "ok NAME" or "fail NAME: detail" per check and "done N
// failures", and exits 1 on a failure. The second serves Ping of the
// lifecycle service ("ok", protocol 1) for the benchmarks, prints "PORT n"
// and stops when its standard input ends.
"use strict";
const fs = require("node:fs");
const { fromBinary, createFileRegistry } = require("@bufbuild/protobuf");
const { FileDescriptorSetSchema } = require("@bufbuild/protobuf/wkt");
const { createClient, ConnectError, Code } = require("@connectrpc/connect");
const http = require("node:http");
const { connectNodeAdapter, createConnectTransport } = require("@connectrpc/connect-node");

async function check(descriptorSet, baseUrl, token) {
  const registry = createFileRegistry(fromBinary(FileDescriptorSetSchema, fs.readFileSync(descriptorSet)));
  const lifecycle = registry.getService("quorl.v1.PluginLifecycleService");
  const events = registry.getService("quorl.v1.PluginEventService");
  const bearer = (value) => (next) => async (req) => {
    if (value !== null) req.header.set("Authorization", "Bearer " + value);
    return next(req);
  };
  let failures = 0;
  const report = (name, ok, detail) => {
    if (!ok) failures++;
    process.stdout.write((ok ? "ok " : "fail ") + name + (ok ? "" : ": " + detail) + "\n");
  };
  const attempt = async (name, fn) => {
    try {
      await fn();
    } catch (e) {
      report(name, false, String(e));
    }
  };
  for (const useBinaryFormat of [true, false]) {
    const codec = useBinaryFormat ? "proto" : "json";
    const transport = (value) =>
      createConnectTransport({ baseUrl, httpVersion: "1.1", useBinaryFormat, interceptors: [bearer(value)] });
    const life = createClient(lifecycle, transport(token));
    const ev = createClient(events, transport(token));
    await attempt(codec + " ping", async () => {
      const res = await life.ping({});
      report(codec + " ping", res.status === "ok" && res.protocol === 1, JSON.stringify(res));
    });
    await attempt(codec + " ping without the token", async () => {
      try {
        await createClient(lifecycle, transport(null)).ping({});
        report(codec + " ping without the token", false, "answered");
      } catch (e) {
        const err = ConnectError.from(e);
        report(codec + " ping without the token", err.code === Code.Unauthenticated && err.rawMessage === "unauthorized",
               err.code + " " + err.rawMessage);
      }
    });
    await attempt(codec + " event", async () => {
      const fine = await ev.deliverEvent({ event: "onFilesChanged:v1" });
      const refused = await ev.deliverEvent({ event: "fail" });
      report(codec + " event", fine.error === 0 && refused.error === 1 && refused.reason === "the sample refuses fail",
             JSON.stringify([fine, refused]));
    });
  }
  await attempt("json method", async () => {
    const res = await fetch(baseUrl + "/sample/echo", {
      method: "POST",
      headers: { "Authorization": "Bearer " + token, "Content-Type": "application/json", "Quorl-Vault": "v9" },
      body: JSON.stringify({ text: "<hi>" }),
    });
    const text = await res.text();
    report("json method", res.status === 200 && text === '{"text":"\\u003chi\\u003e","vault":"v9"}\n', res.status + " " + text);
  });
  process.stdout.write("done " + failures + " failures\n");
  process.exit(failures === 0 ? 0 : 1);
}

function serve(descriptorSet) {
  const registry = createFileRegistry(fromBinary(FileDescriptorSetSchema, fs.readFileSync(descriptorSet)));
  const lifecycle = registry.getService("quorl.v1.PluginLifecycleService");
  const handler = connectNodeAdapter({
    routes(router) {
      router.service(lifecycle, { ping() { return { status: "ok", protocol: 1 }; } });
    },
  });
  const server = http.createServer(handler);
  server.listen(0, "127.0.0.1", () => process.stdout.write("PORT " + server.address().port + "\n"));
  process.stdin.on("end", () => process.exit(0));
  process.stdin.on("close", () => process.exit(0));
  process.stdin.resume();
}

if (process.argv[2] === "serve") {
  serve(process.argv[3]);
} else {
  const [descriptorSet, baseUrl, token] = process.argv.slice(2);
  check(descriptorSet, baseUrl, token);
}
