// A caller of the host endpoint on an independent Connect implementation
// (@connectrpc/connect-node), so that a wire mistake our client and server
// share cannot hide: it makes each call of a list in the binary and then in
// the JSON form and prints every answer as it decoded it. Load with
// NODE_PATH at the packages.
//
//   node node_caller.cjs DESCRIPTOR_SET BASE_URL TOKEN
//
// Standard input: a JSON array of calls {name, service, method, request,
// token?, vault?, take?}. In a request, "{codec}" reads as "proto" or "json"
// and "{lock}" as the lock of the last LockVault answer. Standard output, one
// line per call and form: "CODEC NAME ANSWER", ANSWER the answer's JSON (for
// a stream, an array of the first `take` messages) or {"code","message"} of
// its error; then "done".
"use strict";
const fs = require("node:fs");
const { fromBinary, fromJson, toJson, createFileRegistry } = require("@bufbuild/protobuf");
const { FileDescriptorSetSchema } = require("@bufbuild/protobuf/wkt");
const { createClient, ConnectError } = require("@connectrpc/connect");
const { createConnectTransport } = require("@connectrpc/connect-node");

const CODE_NAMES = [
  "canceled", "unknown", "invalid_argument", "deadline_exceeded", "not_found", "already_exists",
  "permission_denied", "resource_exhausted", "failed_precondition", "aborted", "out_of_range",
  "unimplemented", "internal", "unavailable", "data_loss", "unauthenticated",
];

const [descriptorSet, baseUrl, token] = process.argv.slice(2);
const registry = createFileRegistry(fromBinary(FileDescriptorSetSchema, fs.readFileSync(descriptorSet)));
const calls = JSON.parse(fs.readFileSync(0, "utf8"));

function methodOf(call) {
  const service = registry.getService("quorl.v1." + call.service);
  if (!service) throw new Error("no service " + call.service);
  const method = service.methods.find((m) => m.name === call.method);
  if (!method) throw new Error("no method " + call.service + "." + call.method);
  return { service, method };
}

async function run(useBinaryFormat) {
  const codec = useBinaryFormat ? "proto" : "json";
  const transport = createConnectTransport({ baseUrl, httpVersion: "1.1", useBinaryFormat });
  let lock = "";
  for (const call of calls) {
    const { service, method } = methodOf(call);
    const client = createClient(service, transport);
    const text = JSON.stringify(call.request ?? {}).replaceAll("{codec}", codec).replaceAll("{lock}", lock);
    const request = fromJson(method.input, JSON.parse(text), { registry });
    const headers = { authorization: "Bearer " + (call.token ?? token) };
    if (call.vault !== undefined) headers["quorl-vault"] = call.vault;
    let answer;
    try {
      if (method.methodKind === "server_streaming") {
        const abort = new AbortController();
        const got = [];
        for await (const msg of client[method.localName](request, { headers, signal: abort.signal })) {
          got.push(toJson(method.output, msg, { registry }));
          if (got.length >= (call.take ?? 1)) {
            abort.abort();
            break;
          }
        }
        answer = got;
      } else {
        const msg = await client[method.localName](request, { headers });
        answer = toJson(method.output, msg, { registry });
        if (call.method === "LockVault" && msg.lock) lock = msg.lock;
      }
    } catch (e) {
      const err = ConnectError.from(e);
      answer = { code: CODE_NAMES[err.code - 1] ?? String(err.code), message: err.rawMessage };
    }
    process.stdout.write(codec + " " + call.name + " " + JSON.stringify(answer) + "\n");
  }
}

(async () => {
  await run(true);
  await run(false);
  process.stdout.write("done\n");
  process.exit(0);
})().catch((e) => {
  process.stdout.write("failed " + String(e) + "\n");
  process.exit(1);
});
