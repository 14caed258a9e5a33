// A stand-in for the host endpoint written on an independent Connect
// implementation (@connectrpc/connect-node), so that the host clients' wire
// is checked against a server that shares no code with ours. It knows one
// vault "V1" holding "a.md", one token, and answers the calls of the
// client table in the host's words. Load with NODE_PATH at the packages.
//
//   node stand_in_host.cjs DESCRIPTOR_SET TOKEN
//
// Prints "PORT n" once it listens and stops when its standard input ends.
"use strict";
const fs = require("node:fs");
const http = require("node:http");
const { fromBinary, createFileRegistry } = require("@bufbuild/protobuf");
const { FileDescriptorSetSchema } = require("@bufbuild/protobuf/wkt");
const { ConnectError, Code } = require("@connectrpc/connect");
const { connectNodeAdapter } = require("@connectrpc/connect-node");

const [descriptorSet, token] = process.argv.slice(2);
const registry = createFileRegistry(fromBinary(FileDescriptorSetSchema, fs.readFileSync(descriptorSet)));

const files = new Map([["a.md", Buffer.from("# A\n")]]);
const store = new Map();
let version = 1n;
let locks = 0;

function hashOf(content) {
  return require("node:crypto").createHash("sha256").update(content).digest("hex");
}

function stat(path) {
  const content = files.get(path);
  return { path, size: BigInt(content.length), modTime: 1000n, isNote: path.endsWith(".md"), hash: hashOf(content), version };
}

// The token, then the vault that "Quorl-Vault" names.
function admit(ctx) {
  if (ctx.requestHeader.get("authorization") !== "Bearer " + token) {
    throw new ConnectError("the plugin token is not valid", Code.Unauthenticated);
  }
  const vault = ctx.requestHeader.get("quorl-vault");
  if (vault !== null && vault !== "V1") throw new ConnectError("the vault " + vault + " is not on the list", Code.NotFound);
}

const vaultService = {
  statFile(req, ctx) {
    admit(ctx);
    if (!files.has(req.path)) return { error: 2 };
    return { stat: stat(req.path) };
  },
  readFile(req, ctx) {
    admit(ctx);
    if (!files.has(req.path)) return { error: 2 };
    const content = files.get(req.path);
    if (req.length === undefined) return { content, stat: stat(req.path) };
    if (req.start < 0n || req.length < 0n) {
      throw new ConnectError(`invalid range of ${req.path}: start ${req.start} and length ${req.length} must be >= 0`, Code.InvalidArgument);
    }
    const start = Number(req.start);
    return { content: content.subarray(start, start + Number(req.length)), start: req.start, stat: stat(req.path) };
  },
  writeFile(req, ctx) {
    admit(ctx);
    if (req.baseline !== undefined && (!files.has(req.path) || hashOf(files.get(req.path)) !== req.baseline.hash)) {
      return { error: 4 };
    }
    files.set(req.path, Buffer.from(req.content));
    version++;
    return { stat: stat(req.path) };
  },
  lockVault(req, ctx) {
    admit(ctx);
    return { lock: "lock-" + ++locks };
  },
  unlockVault(req, ctx) {
    admit(ctx);
    return {};
  },
  renameNote(req, ctx) {
    admit(ctx);
    return { error: 4, detail: "x" };
  },
  readFrontmatter(req, ctx) {
    admit(ctx);
    if (req.pageSize > 1000) {
      throw new ConnectError(`invalid frontmatter query: a page of ${req.pageSize} notes, at most 1000`, Code.InvalidArgument);
    }
    return { notes: [{ path: "a.md", values: Buffer.from("null"), sourceId: 7n }], cursor: { feedId: "f".repeat(32), seq: 3n } };
  },
};

const storeService = {
  readStoreFile(req, ctx) {
    admit(ctx);
    if (!store.has(req.name)) return { error: 2 };
    return { content: store.get(req.name) };
  },
  appendStoreFile(req, ctx) {
    admit(ctx);
    store.set(req.name, Buffer.concat([store.get(req.name) ?? Buffer.alloc(0), Buffer.from(req.content)]));
    return {};
  },
  writeStoreFile(req, ctx) {
    admit(ctx);
    store.set(req.name, Buffer.from(req.content));
    return {};
  },
};

const windowService = {
  focusNote(req, ctx) {
    admit(ctx);
    throw new ConnectError("the plugin lacks window:focus", Code.PermissionDenied);
  },
  activateTab(req, ctx) {
    admit(ctx);
    throw new ConnectError("the window did not show the tab", Code.DeadlineExceeded);
  },
};

const handler = connectNodeAdapter({
  routes(router) {
    router.service(registry.getService("quorl.v1.HostVaultService"), vaultService);
    router.service(registry.getService("quorl.v1.HostStoreService"), storeService);
    router.service(registry.getService("quorl.v1.HostWindowService"), windowService);
  },
});
const server = http.createServer(handler);
server.listen(0, "127.0.0.1", () => process.stdout.write("PORT " + server.address().port + "\n"));
process.stdin.on("end", () => process.exit(0));
process.stdin.on("close", () => process.exit(0));
process.stdin.resume();
