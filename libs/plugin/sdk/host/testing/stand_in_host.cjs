// A stand-in for the host endpoint written on an independent Connect
// implementation (@connectrpc/connect-node), so that the host clients' wire
// is checked against a server that shares no code with ours. It knows one
// vault "V1" holding "a.md", one token, and answers the calls of the
// client tables in the host's words: files, store and window, the feed and
// the move watch, the queue, texts, search runs and health items. Load with NODE_PATH at the packages.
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
  listFileChanges(req, ctx) {
    admit(ctx);
    if (req.events.length === 0) throw new ConnectError("invalid file change query: no events", Code.InvalidArgument);
    const feedId = "f".repeat(32);
    if (req.since === undefined || req.since.feedId !== feedId) return { next: { feedId, seq: 2n }, isReset: true };
    if (req.since.seq === 0n) {
      return { changes: [{ sourceId: 7n, path: "a.md", event: "file.added", seq: 1n }], next: { feedId, seq: 1n }, hasMore: true };
    }
    if (req.since.seq === 1n) return { changes: [{ sourceId: 8n, path: "b.md", event: "file.changed", seq: 2n }], next: { feedId, seq: 2n } };
    return { next: { feedId, seq: 2n } };
  },
  // The first message says the watch runs; two notices follow, then the end.
  async *watchMoves(req, ctx) {
    admit(ctx);
    yield {};
    yield {};
    yield {};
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

// The queue: waiting once, then the turn, others waiting, and the turn held
// until the client goes.
const tasks = new Map();
const queueService = {
  async *enqueueWork(req, ctx) {
    admit(ctx);
    yield { state: 1 };
    yield { state: 2 };
    yield { state: 3 };
    await new Promise((resolve) => ctx.signal.addEventListener("abort", resolve, { once: true }));
  },
  reportTask(req, ctx) {
    admit(ctx);
    tasks.set(req.task.id, req.task);
    if (req.task.unit !== 1 && req.task.unit !== 2 && req.task.unit !== 3) {
      throw new ConnectError("unit " + req.task.unit, Code.InvalidArgument);
    }
    return {};
  },
  finishTask(req, ctx) {
    admit(ctx);
    if (!tasks.delete(req.id)) throw new ConnectError("no task " + req.id, Code.NotFound);
    return {};
  },
};

// One text of two pages.
const textService = {
  readText(req, ctx) {
    admit(ctx);
    if (req.versionId !== "p/k") return { error: 1 };
    if (req.length !== undefined) return { segments: [{ text: "b" }], start: req.start, size: 4n };
    if (req.cursor === "") return { segments: [{ text: "ab", heading: "H" }], nextCursor: "1" };
    return { segments: [{ text: "cd", selector: '{"page":2}' }] };
  },
};

// One finished run of three hits, two a page.
const searchService = {
  startSearch(req, ctx) {
    admit(ctx);
    return { id: "run-1" };
  },
  getSearch(req, ctx) {
    admit(ctx);
    if (req.id !== "run-1") return { error: 10 };
    const hits = ["x.md", "y.md", "z.md"].map((path) => ({ path, byteRange: { start: 1, end: 3 }, score: 0.5 }));
    const offset = req.pageToken === "" ? 0 : Number(Buffer.from(req.pageToken, "base64url").toString().split(":")[1]);
    const end = Math.min(offset + 2, hits.length);
    const next = end < hits.length ? Buffer.from("run-1:" + end).toString("base64url") : "";
    return { search: { id: "run-1", results: hits.slice(offset, end), nextPageToken: next, totalResults: 3, progress: { step: "done" } } };
  },
  getSearchFloor(req, ctx) {
    admit(ctx);
    return { floor: 0.4, source: 2, hintFloor: 0.4, defaultFloor: 0.3 };
  },
};

const healthService = {
  reportHealth(req, ctx) {
    admit(ctx);
    const item = req.item;
    if (item.severity !== 3 || item.action !== undefined) throw new ConnectError("invalid health item: unexpected", Code.InvalidArgument);
    return {};
  },
  clearHealth(req, ctx) {
    admit(ctx);
    return {};
  },
};

const handler = connectNodeAdapter({
  routes(router) {
    router.service(registry.getService("quorl.v1.HostVaultService"), vaultService);
    router.service(registry.getService("quorl.v1.HostStoreService"), storeService);
    router.service(registry.getService("quorl.v1.HostWindowService"), windowService);
    router.service(registry.getService("quorl.v1.HostQueueService"), queueService);
    router.service(registry.getService("quorl.v1.HostTextService"), textService);
    router.service(registry.getService("quorl.v1.HostSearchService"), searchService);
    router.service(registry.getService("quorl.v1.PluginHealthService"), healthService);
  },
});
const server = http.createServer(handler);
server.listen(0, "127.0.0.1", () => process.stdout.write("PORT " + server.address().port + "\n"));
process.stdin.on("end", () => process.exit(0));
process.stdin.on("close", () => process.exit(0));
process.stdin.resume();
