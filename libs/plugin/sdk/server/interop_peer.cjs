// The Node.js peer that calls a plugin built on the SDK's server (the sample
// plugin) with an independent Connect implementation (@connectrpc/connect-node),
// in both codecs, over loopback. Load with NODE_PATH at the packages.
//
//   node interop_peer.cjs DESCRIPTOR_SET BASE_URL TOKEN
//
// Prints "ok NAME" or "fail NAME: detail" per check and "done N failures";
// exits 1 on a failure.
"use strict";
const fs = require("node:fs");
const { fromBinary, createFileRegistry } = require("@bufbuild/protobuf");
const { FileDescriptorSetSchema } = require("@bufbuild/protobuf/wkt");
const { createClient, ConnectError, Code } = require("@connectrpc/connect");
const { createConnectTransport } = require("@connectrpc/connect-node");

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

const [descriptorSet, baseUrl, token] = process.argv.slice(2);
check(descriptorSet, baseUrl, token);
