// The window's and the plugin host's services answer as they did: one
// editor window over a small fixed vault, with a plugin installed whose
// token the test borrows, takes a fixed list of calls (reads, writes, the
// reads again) over Connect's JSON form, and each answer's status, content
// type and body must equal what testdata/traffic/ holds, byte for byte once
// the values that change from run to run are replaced. The bodies are
// compared as sent, not parsed, so that a field's order, spelling or form
// shows too.
//
// QUORL_RECORD_TRAFFIC=1 writes the files instead of comparing; record them
// only from code whose answers are known to be right.
import assert from "node:assert/strict";
import { chmod, copyFile, mkdir, readFile, writeFile } from "node:fs/promises";
import { existsSync } from "node:fs";
import { dirname, join } from "node:path";
import { test } from "node:test";
import { eventually } from "./testing/eventually.mjs";
import { fixture, pagesDir, startServer } from "./testing/server.mjs";

const kGoldens = join(pagesDir, "test", "testdata", "traffic");
const kRecord = process.env.QUORL_RECORD_TRAFFIC === "1";
const kPlugin = "org.t.traffic";

// The launch tests' plugin program: it dumps its start (its token among
// it) and answers commands, which is all the test asks of it.
function testPluginBinary() {
  const binary =
    process.env.QUORL_TEST_PLUGIN ||
    join(pagesDir, "..", "build", "libs/core/kernel/internal/adapter/plugin/lifecycle/testing/quorl_test_plugin");
  if (!existsSync(binary)) throw new Error(`no test plugin at ${binary}: build quorl_test_plugin first`);
  return binary;
}

// Each note has its id, so that a write of its properties adds none.
const kVault = {
  "a.md": "---\nid: 01HVNQTE000000000000000A01\n---\n# Apple notes\n\nSee [[b]] and [[folder/c]].\n\n## Orchard\n\nApples grow on trees.\n",
  "b.md": "---\nid: 01HVNQTE000000000000000B01\ntags: [fruit]\nstatus: draft\n---\n# B\n\nApples and pears.\n",
  "folder/c.md": "---\nid: 01HVNQTE000000000000000C01\n---\n# C\n\nBack to [[a]].\n",
  "notes.txt": "plain text\n",
};

const kManifest = {
  id: kPlugin,
  name: "Traffic",
  version: "1.0.0",
  protocol: 1,
  backend: { entrypoint: "bin/traffic" },
  permissions: ["vault:read", "vault:write", "index:read", "window:focus"],
  contributes: { commands: [{ id: "traffic.start", title: "Start" }] },
};

// Fields whose values differ from run to run, by name: file times (the
// files are made afresh each run), the change feed's own id and the
// index generation a kept search names.
const kVolatileFields = ["mtime", "modTime", "modifiedAtMs", "feedId", "indexGeneration"];
// ULIDs the window makes (new vaults, note ids); the fixture's vaults and
// notes have fixed ones, of a time long past, which stay. Each new one
// becomes <ulid-N> by first sight, so that the same id in two answers
// still shows as the same.
const kUlid = /\b01[0-9A-HJKMNP-TV-Z]{24}\b/g;
const kFixedIds = /^01HV/;
// A change feed cursor's place: how many rows the vault's writes made,
// which the file watcher's batching may change by one.
const kFeedPlace = /("feedId":<feedId>,"seq":)"\d+"/g;
// A media address: the media server's port and run token, and the file's time.
const kMediaAddress = /http:\/\/127\.0\.0\.1:\d+\/[0-9a-f]{64}\//g;
const kMediaTime = /([?&]mtime=)\d+/g;
// Maps the server keeps in hash tables, whose order differs from run to
// run: their keys sorted. The file types come from the machine's type
// database, so only those every machine knows are kept.
const kMapFields = ["types"];
const kMachineMap = "contentTypeByExtension";
const kKnownExtensions = ["epub", "json", "md", "pdf", "png", "txt"];

// Where the JSON value that starts at text[start] ends.
function valueEnd(text, start) {
  let depth = 0;
  for (let i = start; i < text.length; i++) {
    const c = text[i];
    if (c === '"') {
      for (i++; text[i] !== '"'; i++) if (text[i] === "\\") i++;
    } else if (c === "{" || c === "[") {
      depth++;
    } else if (c === "}" || c === "]") {
      if (--depth === 0) return i + 1;
    }
  }
  return text.length;
}

function steadyMaps(text) {
  let out = text;
  for (const field of [...kMapFields, kMachineMap]) {
    const key = `"${field}":{`;
    const at = out.indexOf(key);
    if (at < 0) continue;
    const start = at + key.length - 1;
    const end = valueEnd(out, start);
    const pairs = Object.entries(JSON.parse(out.slice(start, end))).sort(([a], [b]) => (a < b ? -1 : 1));
    const kept = field === kMachineMap ? pairs.filter(([key]) => kKnownExtensions.includes(key)) : pairs;
    if (kept.length < pairs.length) kept.push(["…", "more"]);
    const steady = JSON.stringify(Object.fromEntries(kept));
    out = out.slice(0, start) + steady + out.slice(end);
  }
  return out;
}

// Replaces the run's own values in text: the known paths, ports and tokens
// literally, then the volatile fields' values, media addresses and new ids.
function normaliser(known) {
  const pairs = Object.entries(known)
    .filter(([, value]) => value)
    .sort(([, a], [, b]) => b.length - a.length);
  const fields = new RegExp(`"(${kVolatileFields.join("|")})":("(?:[^"\\\\]|\\\\.)*"|-?[0-9.eE+-]+)`, "g");
  const ulids = new Map();
  return (text) => {
    let out = steadyMaps(text);
    for (const [name, value] of pairs) out = out.split(value).join(`<${name}>`);
    out = out.replace(fields, (_, name) => `"${name}":<${name}>`).replace(kFeedPlace, "$1<seq>");
    out = out.replace(kMediaAddress, "<media-server>/").replace(kMediaTime, "$1<mtime>");
    return out.replace(kUlid, (id) => {
      if (kFixedIds.test(id)) return id;
      if (!ulids.has(id)) ulids.set(id, `<ulid-${ulids.size + 1}>`);
      return ulids.get(id);
    });
  };
}

// One call over Connect's JSON form; the answer as sent.
async function post(url, path, body, headers = {}) {
  const reply = await fetch(`${url}/${path}`, {
    method: "POST",
    headers: { "Content-Type": "application/json", ...headers },
    body: JSON.stringify(body),
  });
  return { status: reply.status, type: reply.headers.get("content-type") ?? "", text: await reply.text() };
}

// A log of calls and answers, one block a call, normalised as it goes.
class Recording {
  constructor(normalise) {
    this.normalise = normalise;
    this.blocks = [];
  }
  add(path, body, answer) {
    const n = this.normalise;
    // An empty body would read as the end of the block.
    this.blocks.push(`${path} ${n(JSON.stringify(body))}\n${answer.status} ${answer.type}\n${n(answer.text) || "(no body)"}\n`);
  }
  text() {
    return this.blocks.join("\n");
  }
}

// The calls of a recording whose answers differ from its file's, each
// shown as it was and as it is now; none when recording, which writes the
// file instead.
async function changes(name, recording) {
  const file = join(kGoldens, `${name}.txt`);
  if (kRecord) {
    await mkdir(kGoldens, { recursive: true });
    await writeFile(file, recording.text());
    return [];
  }
  const want = (await readFile(file, "utf8")).split("\n\n");
  const got = recording.text().split("\n\n");
  const changed = [];
  for (let i = 0; i < Math.max(want.length, got.length); i++) {
    if (want[i] !== got[i]) changed.push(`${name}, call ${i + 1}, was:\n${want[i] ?? "(no call)"}\nnow:\n${got[i] ?? "(no call)"}`);
  }
  return changed;
}

test("the window's and the plugin host's services answer fixed calls as recorded", async () => {
  const dir = await fixture({
    ...Object.fromEntries(Object.entries(kVault).map(([path, text]) => [`Garden/${path}`, text])),
    "Orchard/tree.md": "# Tree\n",
    [`plugins/${kPlugin}/manifest.json`]: JSON.stringify(kManifest, null, 2),
  });
  const program = join(dir.dir, "plugins", kPlugin, "bin/traffic");
  await mkdir(dirname(program), { recursive: true });
  await copyFile(testPluginBinary(), program);
  await chmod(program, 0o755);
  const dump = join(dir.dir, "plugin.dump");
  const server = await startServer({
    http2: false,
    editor: true,
    vaults: [join(dir.dir, "Garden")],
    plugins: [join(dir.dir, "plugins", kPlugin)],
    env: { QUORL_TEST_DUMP: dump },
  });
  try {
    const window = (path, body) => post(server.url, path, body);
    // The vault is indexed before anything is asked.
    const found = async (query) => Number((await server.control("found", { query })).text);
    await eventually(async () => (await found("apples")) === 2);

    // The plugin starts on its command; its token and the host's port are in its dump.
    const started = await window("quorl.v1.CommandService/RunPluginCommand", { pluginId: kPlugin, command: "traffic.start" });
    assert.equal(started.status, 200, started.text);
    await eventually(() => existsSync(dump));
    const lines = (await readFile(dump, "utf8")).split("\n");
    const value = (prefix) => lines.find((line) => line.startsWith(prefix))?.slice(prefix.length) ?? "";
    const token = value("stdin=");
    const hostPort = value("env=QUORL_HOST_PORT=");
    const pluginHome = value("env=QUORL_PLUGIN_CACHE_DIR=").replace(/\/cache\/plugin-storage\/plugins\/.*$/, "");
    assert.ok(token && hostPort && pluginHome, lines.join("\n"));
    const host = (path, body, headers) =>
      post(`http://127.0.0.1:${hostPort}`, path, body, { Authorization: `Bearer ${token}`, ...headers });

    const normalise = normaliser({
      vault: server.vault,
      fixture: dir.dir,
      // The window's own folders: its settings file and index live there.
      home: dirname(dirname(dirname(server.vault))),
      "plugin-home": pluginHome,
      window: `127.0.0.1:${server.port}`,
      host: `127.0.0.1:${hostPort}`,
      token,
    });
    const shown = new Recording(normalise);
    const hosted = new Recording(normalise);
    const onWindow = async (path, body = {}) => {
      const answer = await window(`quorl.v1.${path}`, body);
      shown.add(path, body, answer);
      return answer;
    };
    // steady: what of an answer's text is compared, when not all of it.
    const onHost = async (path, body = {}, headers = {}, steady = (text) => text) => {
      const answer = await host(`quorl.v1.${path}`, body, headers);
      hosted.add(path, body, { ...answer, text: steady(answer.text) });
      return answer;
    };
    await windowCalls(onWindow, { found, other: join(dir.dir, "Orchard") });
    await hostCalls(onHost, { found });
    const changed = [...(await changes("window", shown)), ...(await changes("host", hosted))];
    assert.deepEqual(changed, [], `${changed.length} answer(s) changed`);
  } finally {
    await server.stop();
    await dir.remove();
  }
});

// What the page asks of the window, in the order a session might.
async function windowCalls(call, { found, other }) {
  const reads = async (round) => {
    await call("WindowService/GetCurrentVault", { window: "editor" });
    await call("VaultService/GetVaultState");
    await call("VaultsService/ListVaults");
    await call("FileService/ListFiles", { path: "" });
    await call("FileService/ListFiles", { path: "folder" });
    await call("FileService/ListFileKinds", { paths: ["a.md", "notes.txt", "folder", "missing.md"] });
    // The earliest note is asked only before the writes: after the rename
    // it is the renamed note when the rename filed its index rows first,
    // and the next one when the folder's follower saw the new name first
    // and indexed it afresh, which a busy machine now and then lets happen.
    if (round === 1) await call("NoteService/GetOpeningNote");
    await call("NoteService/ReadNote", { path: "a.md" });
    await call("NoteService/ReadNote", { path: "b.md" });
    await call("NoteService/ReadNote", { path: "missing.md" });
    await call("NoteService/ListHeadings", { paths: ["a.md", "b.md"] });
    await call("NoteService/ListBacklinks", { path: "a.md" });
    await call("NoteService/ListRelatedNotes", { paths: ["a.md"], depth: 2 });
    await call("NoteService/ResolveAddresses", { from: "a.md", written: ["b", "folder/c", "nowhere"] });
    await call("NoteService/GetConnection", { first: "a.md", second: "b.md" });
    await call("TextService/ReadLiveText", { path: "a.md" });
    await call("SearchService/SearchNames", { query: "c", limit: 10, searchId: `names-${round}` });
    await call("SearchService/SearchText", { query: "apples", limit: 10, mode: "SEARCH_MODE_WORDS", searchId: `words-${round}` });
    await call("SearchService/RunQuery", { query: 'words("apples")', limit: 10, searchId: `query-${round}` });
    await call("SearchService/RunQuery", { query: "words(", limit: 10, searchId: `wrong-${round}` });
    await call("SearchService/CancelSearch", { searchId: `words-${round}` });
    await call("MediaService/ResolveAddress", { address: "notes.txt" });
    await call("SettingsService/GetSettings");
    await call("SettingsService/GetPluginData", { pluginId: kPlugin });
    await call("ThemeService/ListThemes");
    await call("ThemeService/ReadTheme", { name: "preset:quorl" });
    await call("ThemeService/ReadTheme", { name: "nobody's" });
    await call("LogService/GetLogLevel");
    await call("CommandService/ListCommands");
    await call("CommandService/ListCommandItems", { path: "a.md", commands: [{ pluginId: kPlugin, command: "traffic.start" }] });
    await call("CatalogService/ListCatalog");
    await call("CatalogService/GetCatalogEntry", { id: kPlugin });
    await call("CatalogService/FindCatalogEntryByTabKind", { kind: "nothing" });
    await call("PluginService/GetPlugins");
    await call("ProviderConnectionService/ListProviderConnectionTypes");
    await call("ProviderConnectionService/ListProviderConnections");
    await call("ConnectionCallService/ListRows", { pluginId: kPlugin, operation: "chat" });
    await call("WorkspaceService/ReadOpenTabs");
  };
  await reads(1);

  // The writes, each one's own answer recorded.
  const read = JSON.parse((await call("NoteService/ReadNote", { path: "b.md" })).text);
  await call("NoteService/WriteProperties", { path: "b.md", values: JSON.stringify({ status: "done", size: null }), at: read.at });
  await call("NoteService/WriteProperties", { path: "b.md", values: JSON.stringify({ status: "late" }), at: read.at });
  const a = JSON.parse((await call("NoteService/ReadNote", { path: "a.md" })).text);
  await call("NoteService/WriteNote", { path: "a.md", body: `${a.body}\nPlums too.\n`, baseline: { at: a.at } });
  await call("NoteService/CreateNote", { title: "Pear tree" });
  await call("NoteService/CreateNote", { title: "Pear tree" });
  await call("NoteService/CreateNote", { title: "Inside", path: "folder/Inside.md" });
  await call("NoteService/RenameNote", { path: "folder/c.md", title: "Cherry" });
  await call("NoteService/RenameNote", { path: "missing.md", title: "Nothing" });
  await call("FileService/CreateFolder", { path: "made" });
  await call("FileService/MoveFile", { from: "notes.txt", to: "made/notes.txt" });
  await call("FileService/MoveFile", { from: "missing.txt", to: "made/missing.txt" });
  await call("FileService/RemoveFile", { path: "made/notes.txt" });
  await call("FileService/EmptyTrash");
  await call("SettingsService/WriteSettings", { settings: [{ at: ["app", "editor", "fontSize"], value: "16" }] });
  await call("SettingsService/WriteSettings", { settings: [{ at: ["app", "editor", "fontSize"], value: '"big"' }] });
  await call("SettingsService/WriteSettings", { settings: [{ at: [kPlugin, "enabled"], value: "true" }] });
  await call("ThemeService/WriteAppearance", { name: "preset:quorl", mode: "MODE_DARK", textScale: 1.25 });
  await call("ThemeService/WriteAppearance", { name: "nobody's", mode: "MODE_LIGHT" });
  await call("LogService/SetLogLevel", { level: "LOG_LEVEL_DEBUG" });
  await call("WorkspaceService/WriteOpenTabs", {
    tabs: [{ id: "tab-1", kind: "note", path: "a.md", title: "Apple notes" }],
    activeId: "tab-1",
    layout: "",
  });
  const added = JSON.parse((await call("VaultsService/AddVault", { path: other, name: "Orchard" })).text);
  await call("VaultsService/AddVault", { path: other, name: "Orchard again" });
  await call("VaultsService/RenameVault", { id: "01HV0000000000000000000001", name: "Garden renamed" });
  await call("VaultsService/ChooseFolder", { title: "Pick a folder" });
  await call("VaultsService/OpenVault", { id: "01HV0000000000000000000001" });
  await call("VaultsService/RemoveVault", { id: "01HVNQTE00000000000000NONE" });
  await call("VaultsService/RemoveVault", { id: added.vault?.id ?? "", trash: false });
  await call("VaultsService/AddVault", { path: other, name: "Orchard" });
  await call("ProviderConnectionService/CreateProviderConnection", { typeId: "nobody.type", name: "None" });
  await call("CommandService/RunPluginCommand", { pluginId: kPlugin, command: "traffic.start", path: "a.md" });
  await call("CommandService/RunPluginCommand", { pluginId: "org.t.absent", command: "x" });
  await call("WindowService/ReportFlush", { window: "editor", token: "no-such-flush", result: "FLUSH_RESULT_WRITTEN" });
  await call("WindowService/CancelTask", { window: "editor", id: "no-such-task" });
  await call("SettingsService/ChoosePluginPath", { pluginId: "org.t.absent", key: "folder" });
  await call("SettingsService/DeletePluginData", { pluginId: "org.t.absent" });
  await call("SettingsService/RetryPlugin", { pluginId: "org.t.absent" });
  await call("TextService/CreateTextEdit", { pluginId: kPlugin, path: "a.md", sourceVersionId: "none", segments: [{ text: "x" }] });
  await call("ConnectionCallService/ListRowOptions", { pluginId: kPlugin, operation: "chat", connectionId: "none", field: "model" });
  await call("ProviderConnectionService/UpdateProviderConnection", { id: "none", revision: 1, name: "x" });
  await call("ProviderConnectionService/DeleteProviderConnection", { id: "none" });
  await call("ProviderConnectionService/ListRowOptions", { connectionId: "none", field: "model" });
  await call("WorkspaceService/SyncTabPath", { sourceTabId: "tab-1", path: "a.md", title: "Apple notes" });
  await call("WorkspaceService/HighlightWindow", { windowId: "main", isOn: true });
  await call("WorkspaceService/ReadDetachedTab", { tabId: "tab-2" });
  await call("WorkspaceService/ReadDetachedTab", { tabId: "no-such-tab" });
  await call("WorkspaceService/WriteTabLinks", { windowId: "main", unlinkTabId: "tab-9" });
  await call("WorkspaceService/CancelWatchTabLinks", { windowId: "main" });
  await call("WorkspaceService/MoveTab", { windowId: "main", targetWindowId: "other", tab: { id: "tab-3", kind: "note", path: "b.md" } });
  await call("NoteService/JoinNotes", { from: "folder/Cherry.md", to: "b.md", side: { role: "ROLE_JUMP", label: "see" } });
  await call("NoteService/RemoveSide", { path: "folder/Cherry.md", to: "b.md" });
  await call("PluginHealthService/ReportHealth", {
    item: { pluginId: kPlugin, key: "disk", severity: "HEALTH_SEVERITY_WARNING", text: "Low on room" },
  });
  await call("PluginHealthService/ClearHealth", { pluginId: kPlugin, key: "disk" });
  await call("NoteService/SaveConnection", {
    connection: { first: "a.md", second: "b.md", firstSide: { role: "ROLE_PARENT", label: "grows" }, secondSide: { role: "ROLE_CHILD" } },
  });
  await call("NoteService/GetConnection", { first: "a.md", second: "b.md" });
  await call("NoteService/SaveConnection", { connection: { first: "a.md", second: "a.md", role: "ROLE_PARENT" } });
  await call("NoteService/RemoveConnection", { first: "a.md", second: "b.md" });
  await call("NoteService/CreateRelatedNote", { from: "b.md", role: "ROLE_CHILD", title: "Seedling" });

  // The index takes the vault's changes in order: once it has the last
  // write, it has them all, and the reads run again.
  const last = JSON.parse((await call("NoteService/ReadNote", { path: "b.md" })).text);
  await call("NoteService/WriteNote", { path: "b.md", body: `${last.body}\nZucchini last.\n`, baseline: { at: last.at } });
  await eventually(async () => (await found("plums")) === 1 && (await found("zucchini")) === 1);
  await reads(2);
}

// What a plugin asks of the host, with its token, in the same shape.
async function hostCalls(call, { found }) {
  const reads = async () => {
    await call("HostVaultService/GetHostVault");
    await call("HostVaultService/ListHostVaults");
    await call("HostVaultService/EnsureVaultIndexed");
    await call("HostVaultService/StatFile", { path: "a.md" });
    await call("HostVaultService/StatFile", { path: "../outside.md" });
    await call("HostVaultService/ReadFile", { path: "a.md" });
    await call("HostVaultService/ReadFile", { path: "a.md", start: 2, length: 5 });
    await call("HostVaultService/ReadFile", { path: "missing.md" });
    await call("HostVaultService/ScanFiles", { paths: ["a.md", "b.md"] });
    await call("HostVaultService/GetNoteRefs", { paths: ["a.md", "b.md"] });
    await call("HostVaultService/GetNoteTypes", { paths: ["a.md", "b.md"] });
    await call("HostVaultService/GetNamedPaths", { name: "b" });
    await call("HostVaultService/GetPathsOfType", { type: "search" });
    await call("HostVaultService/ReadFrontmatter", { paths: ["b.md"], keys: ["tags", "status"] });
    await call("HostVaultService/GetLinks", { path: "a.md" });
    await call("HostVaultService/GetBacklinks", { path: "a.md" });
    await call("HostVaultService/ResolveLinks", { path: "a.md", addresses: ["b", "nowhere"] });
    await call("HostVaultService/GetParseProblems");
    await call("HostVaultService/GetVaultProblems", { checks: [] });
    await call("HostVaultService/ReadCache", { name: "kept" });
    await call("HostVaultService/ListFileChanges", { events: ["file.added", "file.changed", "file.moved", "file.removed"], limit: 50 });
    await call("HostStoreService/ListStoreFiles");
    await call("HostStoreService/ReadStoreFile", { name: "notes.json" });
    await call("HostTextService/ListTextVersions", { path: "a.md" });
    await call("HostTextService/ReadText", { path: "a.md", versionId: "no-such-version" });
    await call("HostSearchService/GetEmbeddingState");
    await call("HostSearchService/GetIndexStats");
    await call("HostSearchService/SearchText", { query: "apples", limit: 10 });
    await call("HostSearchService/ListSearchFunctions");
    await call("HostSearchService/GetSearchFloor", { recipe: "any" });
    await call("HostWindowService/ReadOpenTabs");
    await call("HostConnectionService/ListRows", { operation: "chat" });
    await call("PluginToolService/ListTools");
  };
  await reads();

  const stat = JSON.parse((await call("HostVaultService/StatFile", { path: "b.md" })).text);
  const text = (s) => Buffer.from(s).toString("base64");
  await call("HostVaultService/WriteFile", { path: "b.md", content: text("---\nid: 01HVNQTE000000000000000B01\n---\n# B\n\nWritten by a plugin.\n"), baseline: stat.stat });
  await call("HostVaultService/WriteFile", { path: "b.md", content: text("# B\n\nStale.\n"), baseline: stat.stat });
  await call("HostVaultService/CreateFile", { path: "made/by plugin.md", content: text("# Made\n\nquinces\n") });
  await call("HostVaultService/CreateFile", { path: "made/by plugin.md", content: text("again") });
  await call("HostVaultService/CreateFile", { path: "../escape.md", content: text("no") });
  const statA = JSON.parse((await call("HostVaultService/StatFile", { path: "a.md" })).text);
  await call("HostVaultService/WriteFrontmatter", { notes: [{ path: "a.md", values: text(JSON.stringify({ kind: "fruit" })), baseline: statA.stat }] });
  await call("HostVaultService/RenameNote", { path: "made/by plugin.md", title: "Quince" });
  await call("HostVaultService/MoveNotes", { paths: ["Pear tree.md"], folder: "folder" });
  await call("HostVaultService/RemoveNotes", { paths: ["folder/Inside.md"] });
  const statC = JSON.parse((await call("HostVaultService/StatFile", { path: "folder/Cherry.md" })).text);
  await call("HostVaultService/AddLinks", { links: [{ from: "folder/Cherry.md", to: "b.md", role: "ROLE_REF", baseline: statC.stat }] });
  const statB = JSON.parse((await call("HostVaultService/StatFile", { path: "b.md" })).text);
  await call("HostVaultService/AddLinks", { links: [{ from: "b.md", to: "a.md", role: "ROLE_REF", label: "back", baseline: statB.stat }] });
  const statB2 = JSON.parse((await call("HostVaultService/StatFile", { path: "b.md" })).text);
  await call("HostVaultService/UpdateLinks", { from: "b.md", to: "a.md", role: "ROLE_REF", label: "again", baseline: statB2.stat });
  await call("HostVaultService/UpdateLinks", { from: "b.md", to: "a.md", role: "ROLE_REF", label: "stale", baseline: statB2.stat });
  const statB3 = JSON.parse((await call("HostVaultService/StatFile", { path: "b.md" })).text);
  await call("HostVaultService/RemoveLinks", { from: "b.md", to: "a.md", role: "ROLE_REF", baseline: statB3.stat });
  // Managing vaults is not granted.
  await call("HostVaultService/AddVault", { root: "/nowhere", name: "No" });
  await call("HostVaultService/OpenVault", { id: "01HV0000000000000000000001" });
  await call("HostVaultService/RenameVault", { id: "01HV0000000000000000000001", name: "No" });
  await call("HostVaultService/RemoveVault", { id: "01HV0000000000000000000001" });
  const lock = JSON.parse((await call("HostVaultService/LockVault")).text);
  await call("HostVaultService/UnlockVault", { lock: lock.lock });
  await call("HostVaultService/UnlockVault", { lock: "no-such-lock" });
  await call("HostVaultService/WriteCache", { name: "kept", content: text("cached") });
  await call("HostStoreService/WriteStoreFile", { name: "notes.json", content: text("{}") });
  await call("HostStoreService/AppendStoreFile", { name: "log.txt", content: text("one\n") });
  await call("HostStoreService/AppendStoreFile", { name: "log.txt", content: text("two\n") });
  await call("HostStoreService/RenameStoreFile", { from: "log.txt", to: "kept.txt" });
  await call("HostStoreService/DeleteStoreFile", { name: "absent.txt" });
  await call("HostStoreService/WriteStoreFile", { name: "../out.json", content: text("{}") });
  await call("HostTextService/PutTextVersion", { path: "a.md", key: "summary", kind: "summary", file: "" });
  await call("HostQueueService/ReportTask", { task: { id: "t1", title: "Counting", done: 1, total: 4 } });
  await call("HostQueueService/FinishTask", { id: "t1" });
  await call("HostSearchService/SetSearchFloor", { recipe: "any", floor: 0.5 });
  const search = JSON.parse((await call("HostSearchService/StartSearch", { query: 'words("apples")' })).text);
  // Waits for the search's end, which it answers once it has one. Its score
  // counts every chunk of the index, which the renames just before may have
  // filed as moved or indexed afresh (see the earliest note above): where
  // the score is and its form are compared, not its value.
  await call("HostSearchService/GetSearch", { id: search.id, waitMs: 60000 }, {}, (text) =>
    text.replace(/"score":-?[0-9.eE+]+/g, '"score":<score>'),
  );
  await call("HostSearchService/RemoveSearch", { id: search.id });
  await call("HostSearchService/GetSearch", { id: search.id });
  await call("HostSearchService/EmbedTexts", { texts: ["apples"] });
  await call("HostSearchService/SampleSimilarities", { recipe: "any", queries: [{ vector: { values: [0.5, 0.5] }, path: "a.md" }] });
  await call("HostSearchService/GetBestSimilarity", { recipe: "any", query: [0.5, 0.5] });
  await call("HostSearchService/FindNearestChunks", { vector: [0.5, 0.5], limit: 3 });
  await call("HostConnectionService/ListRowOptions", { operation: "chat", connectionId: "none", field: "model" });
  await call("PluginToolService/CallTool", { name: "no-such-tool", arguments: text("{}") });
  await call("HostWindowService/FocusNote", { path: "a.md" });
  await call("HostWindowService/FocusFile", { path: "b.md", spans: [{ start: 0, length: 3 }] });
  await call("HostWindowService/ActivateTab", { tabId: "tab-1" });
  await call("HostWindowService/ActivateTab", { tabId: "no-such-tab" });
  await call("HostDependencyService/FetchModelFile", { url: "http://127.0.0.1:1/none", sha256: "00" });
  await call("PluginHealthService/ReportHealth", { item: { pluginId: kPlugin, key: "k", text: "fine" } });
  await call("PluginHealthService/ClearHealth", { pluginId: kPlugin, key: "k" });
  await call("LogService/WriteLog", { level: "LOG_LEVEL_INFO", source: "traffic", message: "hello" });
  await call("LogService/GetLogLevel");
  // Who calls without a token, or with one that names nobody.
  await call("HostVaultService/GetHostVault", {}, { Authorization: "" });
  await call("HostVaultService/GetHostVault", {}, { Authorization: "Bearer nobody" });

  // The last write, as above.
  await call("HostVaultService/CreateFile", { path: "made/last.md", content: text("# Last\n\nfigs\n") });
  await eventually(async () => (await found("quinces")) === 1 && (await found("figs")) === 1);
  await reads();
  // Last of all: the plugin's process lets the host stop it.
  await call("PluginService/ReleaseProcess");
}
