// A plugin's front-end at its own origin (a host of its own on the test
// server's port, as it has in the window) against the whole editor window:
// a hostile plugin with no permissions and no services tries, by raw fetch
// and with forged caller headers, what the page's own surfaces may do, and
// is refused every one with permission_denied, nothing written and no
// notice posted; another plugin at its own origin is answered what its
// manifest grants.
import assert from "node:assert/strict";
import { join } from "node:path";
import { test } from "node:test";
import { launchForFile } from "./testing/browser.mjs";
import { frontendFiles } from "./testing/frontends.mjs";
import { withServedPage } from "./testing/page.mjs";
import { fixture, layBackend } from "./testing/server.mjs";

const browser = await launchForFile();

const kHostile = {
  manifest: { id: "org.t.hostile", name: "Hostile", version: "1.0.0", protocol: 1, frontend: {} },
};
// Its backend is the SDK's sample plugin serving its JSON methods under
// the plugin's service; its front-end reads and writes its own settings.
const kVictim = {
  manifest: {
    id: "org.t.victim",
    name: "Victim",
    version: "1.0.0",
    protocol: 1,
    frontend: { windowServices: ["quorl.v1.SettingsService/GetSettings", "quorl.v1.SettingsService/WriteSettings"] },
    services: ["org.t.victim"],
    backend: { entrypoint: "bin/victim" },
    settings: [{ key: "motto", type: "string", title: "Motto" }],
  },
};

// The host of plugin id on the port the page was opened at.
const originOf = (server, id) => server.pageUrl.replace("://127.0.0.1", `://${id}.plugin.localhost`);

async function withPlugins(body) {
  const plugins = { "org.t.hostile": kHostile, "org.t.victim": kVictim };
  const files = frontendFiles(plugins);
  files["Garden/a.md"] = "# A\n";
  files["Garden/pic.png"] = "PNG";
  const dir = await fixture(files);
  try {
    await layBackend(join(dir.dir, "plugins/org.t.victim", kVictim.manifest.backend.entrypoint));
    await withServedPage(
      browser,
      {
        editor: true,
        vaults: [join(dir.dir, "Garden")],
        plugins: Object.keys(plugins).map((id) => join(dir.dir, "plugins", id)),
        env: { QUORL_TEST_SAMPLE_SERVICE: "org.t.victim" },
      },
      body,
    );
  } finally {
    await dir.remove();
  }
}

// A page of the plugin's own origin, as its frame document is: what its
// scripts send is what the plugin's front-end can send.
async function pageAt(context, server, id) {
  const page = await context.newPage();
  const answer = await page.goto(`${originOf(server, id)}/plugin/${id}/manifest.json`);
  assert.equal(answer.status(), 200, `${id} serves its own manifest at its own origin`);
  return page;
}

// A raw fetch from that page: its status (0 when the browser refused to
// send it) and its body.
const send = (page, url, { method = "POST", body, headers = {} } = {}) =>
  page.evaluate(
    async ([url, method, body, headers]) => {
      try {
        const init = { method, headers: { "Content-Type": "application/json", ...headers } };
        if (method === "POST") init.body = JSON.stringify(body ?? {});
        const reply = await fetch(url, init);
        return { status: reply.status, body: await reply.text() };
      } catch (err) {
        return { status: 0, body: String(err) };
      }
    },
    [url, method, body, headers],
  );

// A unary call the test makes itself, as the app's own page does.
async function callAsApp(server, path, body = {}) {
  const reply = await fetch(`${server.url}${path}`, {
    method: "POST",
    headers: { "Content-Type": "application/json" },
    body: JSON.stringify(body),
  });
  return { status: reply.status, body: await reply.json() };
}

// The first message of a server stream the app's page follows.
async function firstOfStream(server, path) {
  const payload = Buffer.from("{}");
  const envelope = Buffer.alloc(5 + payload.length);
  envelope.writeUInt32BE(payload.length, 1);
  payload.copy(envelope, 5);
  const stop = new AbortController();
  const reply = await fetch(`${server.url}${path}`, {
    method: "POST",
    headers: { "Content-Type": "application/connect+json" },
    body: envelope,
    signal: stop.signal,
  });
  let held = Buffer.alloc(0);
  for await (const chunk of reply.body) {
    held = Buffer.concat([held, chunk]);
    if (held.length >= 5 && held.length >= 5 + held.readUInt32BE(1)) break;
  }
  stop.abort();
  return JSON.parse(held.subarray(5, 5 + held.readUInt32BE(1)).toString());
}

const kForged = [{}, { "Quorl-Caller": "plugin:org.t.victim" }, { "Quorl-Caller": "settings" }];

test("a front-end at its own origin is refused what its manifest does not grant, however it asks", async () => {
  await withPlugins(async ({ context, server }) => {
    const written = await callAsApp(server, "/quorl.v1.SettingsService/WriteSettings", {
      settings: [{ at: ["org.t.victim", "motto"], value: JSON.stringify("keep") }],
    });
    assert.equal(written.status, 200, JSON.stringify(written.body));

    const hostile = await pageAt(context, server, "org.t.hostile");
    const refused = [
      ["/quorl.v1.SettingsService/GetSettings", {}],
      ["/quorl.v1.SettingsService/WriteSettings", { settings: [{ at: ["org.t.victim", "motto"], value: JSON.stringify("pwned") }] }],
      ["/quorl.v1.SettingsService/WriteSettings", { settings: [{ at: ["org.t.hostile", "motto"], value: JSON.stringify("mine") }] }],
      ["/quorl.v1.VaultsService/ListVaults", {}],
      ["/quorl.v1.ConnectionCallService/ListRows", { pluginId: "org.t.victim", operation: "chat" }],
      ["/org.t.victim/echo", { text: "hi" }],
      [
        "/quorl.v1.PluginHealthService/ReportHealth",
        { item: { pluginId: "org.t.victim", key: "disk", severity: "HEALTH_SEVERITY_ERROR", text: "Your vault is corrupt" } },
      ],
      ["/quorl.v1.NoteService/WriteNote", { path: "a.md", body: "# gone\n" }],
    ];
    for (const [path, body] of refused) {
      for (const headers of kForged) {
        const answer = await send(hostile, path, { body, headers });
        assert.equal(answer.status, 403, `${path} ${JSON.stringify(headers)}: ${answer.body}`);
        assert.equal(JSON.parse(answer.body).code, "permission_denied", path);
      }
    }
    // Another plugin's files and the vault's are not its own; the app's
    // page is not served at a plugin's host.
    for (const path of ["/plugin/org.t.victim/manifest.json", "/", "/index.html"]) {
      assert.equal((await send(hostile, path, { method: "GET" })).status, 404, path);
    }
    assert.equal((await send(hostile, "/assets/pic.png", { method: "GET" })).status, 403);
    // The app's host is another origin: the browser sends nothing there,
    // and the server refuses what another origin sends.
    assert.equal((await send(hostile, `${server.pageUrl}/quorl.v1.VaultsService/ListVaults`)).status, 0);
    const fromFrame = await fetch(`${server.url}/quorl.v1.VaultsService/ListVaults`, {
      method: "POST",
      headers: { "Content-Type": "application/json", Origin: originOf(server, "org.t.hostile") },
      body: "{}",
    });
    assert.equal(fromFrame.status, 403);
    // Nor another plugin's host.
    assert.equal((await send(hostile, `${originOf(server, "org.t.victim")}/org.t.victim/echo`, { body: { text: "hi" } })).status, 0);

    // Nothing written, no notice in another's name.
    const settings = await callAsApp(server, "/quorl.v1.SettingsService/GetSettings");
    const victim = settings.body.plugins.find((p) => p.id === "org.t.victim");
    assert.equal(victim.settings.find((s) => s.key === "motto").valueJson, JSON.stringify("keep"));
    assert.equal((await callAsApp(server, "/quorl.v1.NoteService/ReadNote", { path: "a.md" })).body.body, "# A\n");
    assert.deepEqual((await firstOfStream(server, "/quorl.v1.PluginHealthService/WatchHealth")).items ?? [], []);
  });
});

test("a front-end at its own origin is answered what its manifest grants, for its own plugin alone", async () => {
  await withPlugins(async ({ context, server }) => {
    const victim = await pageAt(context, server, "org.t.victim");
    const echo = await send(victim, "/org.t.victim/echo", { body: { text: "hi" }, headers: { "Quorl-Caller": "settings" } });
    assert.equal(echo.status, 200, echo.body);
    assert.equal(JSON.parse(echo.body).text, "hi");

    const wrote = await send(victim, "/quorl.v1.SettingsService/WriteSettings", {
      body: { settings: [{ at: ["org.t.victim", "motto"], value: JSON.stringify("mine") }] },
    });
    assert.equal(wrote.status, 200, wrote.body);
    assert.equal(JSON.parse(wrote.body).written ?? "", "", "not the file's text");
    const read = await send(victim, "/quorl.v1.SettingsService/GetSettings");
    assert.equal(read.status, 200, read.body);
    const reply = JSON.parse(read.body);
    assert.deepEqual(reply.plugins.map((p) => p.id), ["org.t.victim"]);
    assert.equal(reply.plugins[0].settings.find((s) => s.key === "motto").valueJson, JSON.stringify("mine"));
    assert.deepEqual([reply.app ?? [], reply.written ?? "", reply.path ?? ""], [[], "", ""]);
    // What it does not declare stays refused.
    const vaults = await send(victim, "/quorl.v1.VaultsService/ListVaults");
    assert.equal(vaults.status, 403);
    const theirs = await send(victim, "/quorl.v1.SettingsService/WriteSettings", {
      body: { settings: [{ at: ["app", "theme"], value: JSON.stringify("dusk") }] },
    });
    assert.equal(JSON.parse(theirs.body).code, "permission_denied");
  });
});
