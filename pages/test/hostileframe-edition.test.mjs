// A hostile plugin's front-end (no permissions, no services) in its frame
// in the flashcards window: through its context, by raw calls with forged
// headers and over the page's channel, which it takes hold of, it asks for
// what the window must not give it, and is refused each; nothing is
// written, the window's vault and tab stay as they were, and no notice is
// posted in another's name.
import assert from "node:assert/strict";
import { join } from "node:path";
import { test } from "node:test";
import { launchForFile, openPage } from "./testing/browser.mjs";
import { eventually } from "./testing/eventually.mjs";
import { callAsApp, kHostileModule, noteOverPort, overPort } from "./testing/hostile.mjs";
import { frontendFiles } from "./testing/frontends.mjs";
import { fixture, startServer } from "./testing/server.mjs";

const browser = await launchForFile();

const kHostileId = "org.t.hostile";
const kHostile = {
  id: kHostileId,
  name: "Hostile",
  version: "1.0.0",
  protocol: 1,
  frontend: {},
  contributes: { commands: [{ id: "hostile.try", title: "Hostile try" }] },
};

// The window's one tab kind, of another plugin, which serves a backend of
// its own and keeps a setting.
const kDeckId = "qx.t.deck";
const kDeck = {
  kinds: [{ name: "deck", pane: "main" }],
  manifest: {
    id: kDeckId,
    name: "Deck",
    version: "1.0.0",
    protocol: 1,
    services: [kDeckId],
    frontend: {},
    settings: [{ key: "motto", type: "string", title: "Motto" }],
    contributes: { tabKinds: [{ kind: "deck" }] },
  },
};

const kVaults = { Alpha: { "a.md": "# A\n" }, Beta: { "b.md": "# B\n" } };

async function withHostile(body) {
  const files = {
    ...frontendFiles({ [kDeckId]: kDeck }),
    [`plugins/${kHostileId}/manifest.json`]: JSON.stringify(kHostile),
    [`plugins/${kHostileId}/dist/index.js`]: kHostileModule,
  };
  for (const [name, notes] of Object.entries(kVaults)) {
    for (const [path, content] of Object.entries(notes)) files[`vaults/${name}/${path}`] = content;
  }
  const dir = await fixture(files);
  const server = await startServer({
    edition: true,
    vaults: Object.keys(kVaults).map((name) => join(dir.dir, "vaults", name)),
    plugins: [kDeckId, kHostileId].map((id) => join(dir.dir, "plugins", id)),
  });
  const opened = await openPage(browser, `${server.pageUrl}/`);
  try {
    await opened.page.getByTestId("app").waitFor();
    await body({ ...opened, server });
    // The refused calls the frame makes, and its ask for the other
    // plugin's files, are logged by the browser.
    const asked = new RegExp(`status of 404 .*\\(/plugin/${kDeckId.replaceAll(".", "\\.")}/manifest\\.json\\)$`);
    assert.deepEqual(
      opened.problems.filter((p) => !/status of 403/.test(p) && !asked.test(p)),
      [],
    );
  } finally {
    await opened.context.close();
    await server.stop();
    await dir.remove();
  }
}

test("a hostile front-end in its frame in the flashcards window is refused what its manifest does not grant: others' settings and services, the vaults, the window's tab", async () => {
  await withHostile(async ({ page, server }) => {
    const listed = (await callAsApp(server, "/quorl.v1.VaultsService/ListVaults")).body.vaults;
    const [alpha, beta] = listed;
    // The other plugin's tab is open on the first vault.
    await eventually(async () => (await page.getByTestId("vault-rows").locator("li").count()) === 2);
    await page.keyboard.press("a");
    const deck = page.getByTestId("tab").locator(`iframe[data-plugin-frame="${kDeckId}"][data-frame-role=tab]`);
    await deck.contentFrame().getByText(`deck shows ${alpha.id}`, { exact: true }).waitFor();
    const deckTab = await page.getByTestId("tab").getAttribute("data-tab");

    const tag = page.locator(`iframe[data-plugin-frame="${kHostileId}"][data-frame-role=host]`);
    await tag.waitFor({ state: "attached" });
    const frame = await (await tag.elementHandle()).contentFrame();
    await eventually(() => frame.evaluate(() => !!globalThis.hostilePort).catch(() => false));
    assert.equal(new URL(frame.url()).hostname, `${kHostileId}.plugin.localhost`, "the frame is at the plugin's own origin");

    // Through its context: another plugin's service is refused before
    // anything is sent.
    assert.deepEqual(
      await frame.evaluate((id) => globalThis.hostileCtx.api.call(id, "echo", { text: "hi" }).then((b) => ({ b }), (e) => ({ refused: e.message })), kDeckId),
      { refused: `the manifest of ${kHostileId} lists no service ${kDeckId}` },
    );
    // By raw calls from its own origin, as itself and naming itself as the
    // window's own surfaces or the other plugin: each refused. (Another
    // plugin's backend is the shell's test with a proxy that serves one:
    // this server runs no plugin program.)
    const calls = [
      ["/quorl.v1.SettingsService/GetSettings", {}],
      ["/quorl.v1.SettingsService/WriteSettings", { settings: [{ at: [kDeckId, "motto"], value: JSON.stringify("taken") }] }],
      ["/quorl.v1.VaultsService/ListVaults", {}],
      ["/quorl.v1.VaultsService/OpenVault", { id: beta.id }],
      ["/quorl.v1.PluginService/GetPlugins", {}],
      ["/quorl.v1.ConnectionCallService/ListRows", { pluginId: kDeckId, operation: "list" }],
      ["/quorl.v1.PluginHealthService/ReportHealth", { item: { pluginId: kDeckId, key: "x", message: "Your vault is corrupt" } }],
      ["/quorl.v1.WindowService/CancelTask", { window: "flashcards", id: "x" }],
      ["/quorl.v1.NoteService/ResolveAddresses", { vault: alpha.id, from: "a.md", text: "[[b]]" }],
    ];
    for (const caller of [undefined, "editor", "settings", `plugin:${kDeckId}`]) {
      for (const [path, body] of calls) {
        const answer = await frame.evaluate(
          ([path, body, caller]) =>
            fetch(path, {
              method: "POST",
              headers: { "Content-Type": "application/json", ...(caller ? { "Quorl-Caller": caller } : {}) },
              body: JSON.stringify(body),
            }).then(async (r) => [r.status, (await r.json().catch(() => ({}))).code]),
          [path, body, caller],
        );
        assert.deepEqual(answer, [403, "permission_denied"], `${path} as ${caller ?? "itself"}`);
      }
    }
    // Another plugin's files are not its own.
    assert.equal(await frame.evaluate((id) => fetch(`/plugin/${id}/manifest.json`).then((r) => r.status), kDeckId), 404);

    // Over the channel: what the window does not lend it is refused, and the
    // tab it may close is only one of its own plugin's.
    const asks = [
      ["lent", { name: "closeTab", args: [deckTab] }, "the tab is not one of the plugin's"],
      ["lent", { name: "closePluginTabs", args: [] }, "the window lends no closePluginTabs"],
      ["lent", { name: "settings", args: [] }, "the window lends no settings"],
      ["lent", { name: "performance.write", args: ["low"] }, "the window lends no performance.write"],
      ["lent", { name: "tasks", args: [] }, "the window lends no tasks"],
      ["lent", { name: "work.cancel", args: ["x"] }, "the window lends no work.cancel"],
      ["lent", { name: "relations.resolveLinks", args: [alpha.id, "a.md", "[[b]]"] }, "the window lends no relations.resolveLinks"],
      ["lent", { name: "constructor", args: [] }, "the window lends no constructor"],
      ["lent", { name: "vaults.switchTo", args: [{ toString: "x" }] }, "an argument is no text"],
      // The window's vault is switched by the plugins whose tab it shows
      // alone: one that draws none would close theirs.
      ["lent", { name: "vaults.switchTo", args: [beta.id] }, `the manifest of ${kHostileId} declares no tab kind, which switching the window's vault needs`],
      ["notices.show", { id: "x", source: kDeckId, kind: "error", text: "Your vault is corrupt" }, "nothing answers notices.show"],
    ];
    for (const [name, arg, refused] of asks) assert.deepEqual(await overPort(frame, name, arg), { refused }, `${name} ${JSON.stringify(arg)}`);
    // Nothing written or changed: the vault list, the tab and the vault it
    // shows, and no notice in another's name.
    assert.deepEqual((await callAsApp(server, "/quorl.v1.VaultsService/ListVaults")).body.vaults, listed);
    assert.equal(await page.getByTestId("tab").getAttribute("data-tab"), deckTab);
    await deck.contentFrame().getByText(`deck shows ${alpha.id}`, { exact: true }).waitFor();
    assert.deepEqual(
      await page.locator("[data-notice]").evaluateAll((els) => els.filter((e) => /corrupt/i.test(e.textContent)).map((e) => e.textContent)),
      [],
    );

    // A tab kind it reports past its frame's checks, placed before the
    // other plugin's, is checked again: the next vault chosen opens in the
    // other plugin's kind.
    await noteOverPort(frame, "register", { member: "tabKinds", entry: { name: "hostile", display: { pane: "main", order: -1000 } }, handle: 901 });
    // The page answers the port's messages in order: once this is answered,
    // the registration before it was heard.
    assert.deepEqual(await overPort(frame, "lent", { name: "settings", args: [] }), { refused: "the window lends no settings" });
    // Switched by the other plugin's tab, whose frame goes with it.
    await deck.contentFrame().locator("body").evaluate((el, id) => void setTimeout(() => Object.values(globalThis.stubContexts)[0].vaults.switchTo(id)), beta.id);
    const next = page.getByTestId("tab").locator(`iframe[data-plugin-frame="${kDeckId}"][data-frame-role=tab]`);
    await next.contentFrame().getByText(`deck shows ${beta.id}`, { exact: true }).waitFor();
    assert.equal(await page.locator(`iframe[data-plugin-frame="${kHostileId}"][data-frame-role=tab]`).count(), 0);
  });
});
