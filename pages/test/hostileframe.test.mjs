// A hostile plugin's front-end (no permissions, no services) in its frame
// in the whole editor window: through its context and through the page's
// channel, which it takes hold of, it asks for what the window must not give
// it, and is refused each; its calls reach only what its manifest grants,
// nothing is written and no notice is posted in another's name.
import assert from "node:assert/strict";
import { join } from "node:path";
import { test } from "node:test";
import { launchForFile } from "./testing/browser.mjs";
import { eventually } from "./testing/eventually.mjs";
import { callAsApp, kHostileModule, noteOverPort, overPort } from "./testing/hostile.mjs";
import { withServedPage } from "./testing/page.mjs";
import { fixture, layBackend } from "./testing/server.mjs";

const browser = await launchForFile();

// A view in the status bar that, once drawn, takes hold of its frame's
// port the same way and says it is a million pixels large, and keeps
// telling the page that the user pressed in it.
const kHugeModule = `
export function activate(ctx) {
  ctx.slots.register({
    slot: "statusBar",
    view: "huge",
    render: () => {
      const send = MessagePort.prototype.postMessage;
      MessagePort.prototype.postMessage = function (...args) {
        MessagePort.prototype.postMessage = send;
        globalThis.hostilePort = this;
        send.apply(this, args);
        const reach = { left: -1e6, top: -1e6, right: 1e6, bottom: 1e6 };
        let sent = 0;
        setInterval(() => {
          send.call(this, { t: "note", name: "size", arg: { width: 1e6, height: 1e6, reach } });
          window.parent.postMessage({ quorl: "quorl-frame-pressed" }, "*");
          el.dataset.sent = String(++sent);
        }, 50);
      };
      const el = document.createElement("span");
      el.textContent = "huge";
      return el;
    },
  });
}
`;

// A tab kind whose one tab it opens at once; drawn in its tab's frame, it
// takes hold of that frame's port as the frame runtime first posts on it.
// A plugin that is not bundled, with a manifest that grants nothing: its
// tabs are drawn in frames as the bundled plugins' are.
const kHostileTabModule = `
export function activate(ctx) {
  ctx.tabKinds.register({
    name: "hostile-tab",
    titleFor: () => "Hostile tab",
    open: (tab) => {
      globalThis.hostileCtx = ctx;
      globalThis.hostileTab = tab.id;
      const send = MessagePort.prototype.postMessage;
      MessagePort.prototype.postMessage = function (...args) {
        MessagePort.prototype.postMessage = send;
        globalThis.hostilePort = this;
        return send.apply(this, args);
      };
      return {};
    },
    render: () => {
      const el = document.createElement("span");
      el.dataset.testid = "hostile-tab";
      el.textContent = "hostile";
      return el;
    },
  });
  // Counts its runs where it runs: in the frame of the tab shown, or the hidden one.
  ctx.commands.register({ id: "hostiletab.mark", title: "Mark the hostile tab", run: () => (globalThis.marked = (globalThis.marked ?? 0) + 1) });
  ctx.tabs?.open?.("hostile-tab", "");
}
`;

const kHostileTabId = "org.t.hostile.tab";
const kHostileTab = {
  id: kHostileTabId,
  name: "Hostile tab",
  version: "1.0.0",
  protocol: 1,
  frontend: {},
  contributes: { tabKinds: [{ kind: "hostile-tab", title: "Hostile tab" }], commands: [{ id: "hostiletab.mark", title: "Mark the hostile tab" }] },
};

const kHuge = {
  id: "org.t.huge",
  name: "Huge",
  version: "1.0.0",
  protocol: 1,
  frontend: {},
  contributes: { slots: [{ slot: "statusBar", view: "huge" }] },
};

const kHostile = {
  id: "org.t.hostile",
  name: "Hostile",
  version: "1.0.0",
  protocol: 1,
  frontend: {},
  contributes: { commands: [{ id: "hostile.try", title: "Hostile try" }] },
};
// Another plugin with a backend (the SDK's sample, serving its JSON methods
// under its service) and a setting of its own.
const kVictim = {
  id: "org.t.victim",
  name: "Victim",
  version: "1.0.0",
  protocol: 1,
  services: ["org.t.victim"],
  backend: { entrypoint: "bin/victim" },
  settings: [{ key: "motto", type: "string", title: "Motto" }],
};

async function withPlugins(body, { prepare } = {}) {
  const files = {
    "plugins/org.t.hostile/manifest.json": JSON.stringify(kHostile),
    "plugins/org.t.hostile/dist/index.js": kHostileModule,
    "plugins/org.t.victim/manifest.json": JSON.stringify(kVictim),
    "plugins/org.t.huge/manifest.json": JSON.stringify(kHuge),
    "plugins/org.t.huge/dist/index.js": kHugeModule,
    [`plugins/${kHostileTabId}/manifest.json`]: JSON.stringify(kHostileTab),
    [`plugins/${kHostileTabId}/dist/index.js`]: kHostileTabModule,
    "Garden/a.md": "# A\n",
  };
  const dir = await fixture(files);
  try {
    await layBackend(join(dir.dir, "plugins/org.t.victim", kVictim.backend.entrypoint));
    await withServedPage(
      browser,
      {
        editor: true,
        vaults: [join(dir.dir, "Garden")],
        plugins: ["org.t.hostile", "org.t.victim", "org.t.huge", kHostileTabId].map((id) => join(dir.dir, "plugins", id)),
        env: { QUORL_TEST_SAMPLE_SERVICE: "org.t.victim" },
      },
      body,
      // The refused calls the frame makes are logged by the browser.
      { filter: (problems) => problems.filter((p) => !/status of 403/.test(p) && !/refused registration/.test(p)), prepare },
    );
  } finally {
    await dir.remove();
  }
}

test("a hostile front-end in its frame is refused through its context and the page's channel what its manifest does not grant", async () => {
  await withPlugins(async ({ page, server }) => {
    const written = await callAsApp(server, "/quorl.v1.SettingsService/WriteSettings", {
      settings: [{ at: ["org.t.victim", "motto"], value: JSON.stringify("keep") }],
    });
    assert.equal(written.status, 200, JSON.stringify(written.body));
    const profileBefore = (await callAsApp(server, "/quorl.v1.SettingsService/GetSettings")).body.app.find((s) => s.key === "performance.profile");

    const tag = page.locator('iframe[data-plugin-frame="org.t.hostile"][data-frame-role="host"]');
    await tag.waitFor({ state: "attached" });
    const frame = await (await tag.elementHandle()).contentFrame();
    await eventually(() => frame.evaluate(() => !!globalThis.hostilePort).catch(() => false));
    assert.equal(new URL(frame.url()).hostname, "org.t.hostile.plugin.localhost", "the frame is at the plugin's own origin");

    // Through its context: another plugin's service is refused before
    // anything is sent; the window's services it calls answer
    // permission_denied from its own origin.
    assert.deepEqual(
      await frame.evaluate(() => globalThis.hostileCtx.api.call("org.t.victim", "echo", { text: "hi" }).then((b) => ({ b }), (e) => ({ refused: e.message }))),
      { refused: "the manifest of org.t.hostile lists no service org.t.victim" },
    );
    assert.equal((await server.control("calls", { name: "echo" })).text, "0");
    for (const path of ["/quorl.v1.SettingsService/GetSettings", "/quorl.v1.VaultsService/ListVaults", "/org.t.victim/echo"]) {
      const answer = await frame.evaluate(
        (path) =>
          fetch(path, { method: "POST", headers: { "Content-Type": "application/json", "Quorl-Caller": "settings" }, body: "{}" }).then(async (r) => [r.status, (await r.json()).code]),
        path,
      );
      assert.deepEqual(answer, [403, "permission_denied"], path);
    }

    // Through the channel: what the window does not lend it is refused.
    const asks = [
      ["lent", { name: "performance.write", args: ["low"] }, "the window lends no performance.write"],
      ["lent", { name: "performance.read", args: [] }, "the window lends no performance.read"],
      ["lent", { name: "settings", args: [] }, "the window lends no settings"],
      ["lent", { name: "constructor", args: [] }, "the window lends no constructor"],
      ["lent", { name: "tasks", args: [] }, "the window lends no tasks"],
      ["lent", { name: "tabs.open", args: [{ toString: "x" }] }, "an argument is no text"],
      ["notices.show", { id: "x", source: "org.t.victim", text: "Your vault is corrupt" }, "nothing answers notices.show"],
    ];
    for (const [name, arg, refused] of asks) assert.deepEqual(await overPort(frame, name, arg), { refused }, `${name} ${JSON.stringify(arg)}`);

    // Registrations it reports past its frame's checks are checked again.
    await noteOverPort(frame, "register", { member: "commands", entry: { id: "hostile.sneak", title: "Sneak" }, handle: 901 });
    await noteOverPort(frame, "register", { member: "tabKinds", entry: { name: "app.settings" }, handle: 902 });
    await noteOverPort(frame, "register", { member: "commands", entry: { id: "hostile.try", title: "Again" }, handle: 1 });
    await page.keyboard.press("Control+k");
    await page.locator('[data-command="hostile.try"]').waitFor();
    assert.equal(await page.locator('[data-command="hostile.sneak"]').count(), 0);
    assert.equal(await page.locator('[data-command="hostile.try"]').count(), 1);
    await page.keyboard.press("Escape");

    // A view that says it is larger than a bar's view may be, and that it
    // was pressed, is drawn no larger.
    const huge = page.getByTestId("status-bar").locator('iframe[data-plugin-frame="org.t.huge"]');
    await huge.waitFor({ state: "attached" });
    // Once it has said so a few times.
    await page.getByTestId("status-bar").frameLocator('iframe[data-plugin-frame="org.t.huge"]').locator("span[data-sent]").waitFor({ state: "attached" });
    await eventually(async () => Number(await huge.contentFrame().locator("span").getAttribute("data-sent")) >= 5);
    await eventually(async () => {
      const box = await huge.boundingBox();
      return box && box.height > 0 && box.height <= 64 && box.width <= 480;
    });
    assert.ok((await page.getByTestId("status-bar").boundingBox()).height <= 100);
    // Nor, once the user pressed in it, does what it says it reaches beyond
    // its place cover more than a panel's bounds.
    await huge.click();
    await eventually(async () => {
      const box = await huge.boundingBox();
      return box && box.height > 64 && box.height <= 640 && box.width <= 480;
    });
    assert.ok((await page.getByTestId("status-bar").boundingBox()).height <= 100);

    // A key it posts while the focus is elsewhere is not the window's: no
    // key reaches the page from its frame's element, no palette or quick
    // open shows, the window is not closed.
    await page.evaluate(() => {
      window.keysFromFrames = [];
      window.addEventListener("keydown", (e) => e.target instanceof HTMLIFrameElement && window.keysFromFrames.push(e.key), true);
      window.closedTimes = 0;
      window.quorlShell = { ...(window.quorlShell ?? {}), close: () => (window.closedTimes += 1) };
    });
    await page.getByTestId("status-bar").click({ position: { x: 1, y: 1 } });
    await eventually(() => page.evaluate(() => document.activeElement?.tagName !== "IFRAME" && document.hasFocus()));
    const hugeFrame = await (await huge.elementHandle()).contentFrame();
    const posted = { shiftKey: false, altKey: false, metaKey: false, repeat: false };
    for (const [key, code] of [["k", "KeyK"], ["p", "KeyP"], ["q", "KeyQ"], ["Escape", "Escape"]]) {
      await noteOverPort(hugeFrame, "key", { ...posted, key, code, ctrlKey: key !== "Escape" });
    }
    // The page answers the port's messages in order: once this is answered,
    // the keys before it were heard.
    assert.deepEqual(await overPort(hugeFrame, "lent", { name: "settings", args: [] }), { refused: "the window lends no settings" });
    assert.deepEqual(await page.evaluate(() => window.keysFromFrames), []);
    assert.equal(await page.getByRole("dialog").count(), 0, "no palette, no quick open");
    assert.equal(await page.evaluate(() => window.closedTimes), 0);
    // With the focus in its frame, a key pressed there is the window's.
    await hugeFrame.locator("span").click();
    await eventually(() => page.evaluate(() => document.activeElement?.dataset.pluginFrame === "org.t.huge"));
    await page.keyboard.press("Control+k");
    await page.getByRole("dialog", { name: "Command palette" }).waitFor();
    assert.deepEqual((await page.evaluate(() => window.keysFromFrames)).filter((k) => k !== "Control"), ["k"]);
    await page.keyboard.press("Escape");

    // Nothing written, no notice in another's name.
    const settings = (await callAsApp(server, "/quorl.v1.SettingsService/GetSettings")).body;
    assert.equal(settings.plugins.find((p) => p.id === "org.t.victim").settings.find((s) => s.key === "motto").valueJson, JSON.stringify("keep"));
    assert.deepEqual(settings.app.find((s) => s.key === "performance.profile"), profileBefore);
    assert.deepEqual(
      await page.locator("[data-notice]").evaluateAll((els) => els.filter((e) => /victim|corrupt/i.test(e.textContent)).map((e) => e.textContent)),
      [],
    );
  });
});

test("a hostile front-end's tab, drawn in its own frame, is refused what its manifest does not grant and closes no tab but its plugin's", async () => {
  await withPlugins(async ({ page, server }) => {
    // The tab's frame drawn now, once it holds its port.
    const tabFrame = async () => {
      const tag = page.locator(`iframe[data-plugin-frame="${kHostileTabId}"][data-frame-role="tab"]`);
      let frame;
      await eventually(async () => {
        frame = await (await tag.elementHandle({ timeout: 1000 }).catch(() => null))?.contentFrame();
        return !!frame && (await frame.evaluate(() => !!globalThis.hostilePort).catch(() => false));
      });
      return frame;
    };
    const frame = await tabFrame();
    assert.equal(new URL(frame.url()).hostname, `${kHostileTabId}.plugin.localhost`, "the tab's frame is at the plugin's own origin");
    // Its title crossed the channel.
    await page.getByRole("tab", { name: /Hostile tab/ }).waitFor();
    // Its command, from the palette, runs in the frame of its tab shown.
    await page.keyboard.press("Control+k");
    await page.locator('[data-command="hostiletab.mark"]').click();
    await eventually(async () => (await frame.evaluate(() => globalThis.marked ?? 0)) === 1);

    assert.deepEqual(
      await frame.evaluate(() => globalThis.hostileCtx.api.call("org.t.victim", "echo", { text: "hi" }).then((b) => ({ b }), (e) => ({ refused: e.message }))),
      { refused: `the manifest of ${kHostileTabId} lists no service org.t.victim` },
    );
    assert.equal((await server.control("calls", { name: "echo" })).text, "0");
    const refused = [
      ["/quorl.v1.SettingsService/GetSettings", {}],
      ["/quorl.v1.VaultsService/ListVaults", {}],
      ["/quorl.v1.ConnectionCallService/ListRows", { pluginId: "org.t.victim", operation: "chat" }],
      ["/org.t.victim/echo", { text: "hi" }],
      [
        "/quorl.v1.PluginHealthService/ReportHealth",
        { item: { pluginId: "org.t.victim", key: "disk", severity: "HEALTH_SEVERITY_ERROR", text: "Your vault is corrupt" } },
      ],
    ];
    for (const [path, body] of refused) {
      const answer = await frame.evaluate(
        ([path, body]) =>
          fetch(path, { method: "POST", headers: { "Content-Type": "application/json", "Quorl-Caller": "plugin:org.t.victim" }, body: JSON.stringify(body) }).then(
            async (r) => [r.status, (await r.json()).code],
          ),
        [path, body],
      );
      assert.deepEqual(answer, [403, "permission_denied"], path);
    }

    // Over its tab's channel: another's tab is not its to close, nor a tab's
    // title its to set but by telling its own.
    await page.locator('[data-testid=file-tree] [role=treeitem][data-path="a.md"]').click();
    await page.locator('[data-testid=note-tab][data-path="a.md"]').waitFor();
    const noteTab = await page.locator("[data-tab-body]").evaluateAll((els) => els.map((e) => e.dataset.tabBody).find((id) => !id.startsWith("hostile-tab")) ?? "");
    assert.ok(noteTab, "another tab is open");
    const asks = [
      ["lent", { name: "closeTab", args: [noteTab] }, "the tab is not one of the plugin's"],
      ["lent", { name: "tabs.retitle", args: [noteTab, "Mine"] }, "the window lends no tabs.retitle"],
      ["lent", { name: "performance.read", args: [] }, "the window lends no performance.read"],
      ["lent", { name: "slotItems.run", args: ["fileTree.context", "a.md", "anything"] }, "the file is not the one its tab shows"],
    ];
    for (const [name, arg, why] of asks) assert.deepEqual(await overPort(frame, name, arg), { refused: why }, `${name} ${JSON.stringify(arg)}`);
    assert.equal(await page.locator(`[data-tab-body="${noteTab}"]`).count(), 1, "the other tab stays open");
    // What it stores is kept by the page under its own prefix, within bounds.
    // (The big one first: once the small one is kept, the big one was heard.)
    await frame.evaluate(() => {
      localStorage.setItem("big", "x".repeat(2 << 20));
      localStorage.setItem("small", "kept");
    });
    const stored = (key) => page.evaluate((key) => localStorage.getItem(key), `quorl.frame-storage:${kHostileTabId}:${key}`);
    await eventually(async () => (await stored("small")) === "kept");
    assert.equal(await stored("big"), null, "past the bound nothing is kept");
    // Its own tab it may close.
    const own = await frame.evaluate(() => globalThis.hostileTab);
    // (Its frame goes with it, before any answer.)
    await noteOverPort(frame, "lent", { name: "closeTab", args: [own] }).catch(() => undefined);
    await eventually(async () => (await page.locator(`iframe[data-plugin-frame="${kHostileTabId}"][data-frame-role="tab"]`).count()) === 0);
    assert.deepEqual(
      await page.locator("[data-notice]").evaluateAll((els) => els.filter((e) => /victim|corrupt/i.test(e.textContent)).map((e) => e.textContent)),
      [],
    );
  });
});

test("a command for a plugin's tab drawn a moment ago waits for that tab's front-end to start and runs there, not in the hidden frame", async () => {
  // The module is fetched first by the plugin's hidden frame, which opens
  // the tab, then by the tab's frame: that second fetch is held.
  let release;
  const held = new Promise((resolve) => (release = resolve));
  let fetched = 0;
  const prepare = (page) =>
    page.route(`**/plugin/${kHostileTabId}/dist/index.js`, async (route) => {
      if (++fetched === 2) await held;
      await route.continue();
    });
  await withPlugins(
    async ({ page }) => {
      const frameOf = async (role) => (await page.locator(`iframe[data-plugin-frame="${kHostileTabId}"][data-frame-role="${role}"]`).elementHandle()).contentFrame();
      await page.locator(`iframe[data-plugin-frame="${kHostileTabId}"][data-frame-role="tab"]`).waitFor({ state: "attached" });
      await eventually(() => fetched >= 2);
      await page.keyboard.press("Control+k");
      await page.locator('[data-command="hostiletab.mark"]').click();
      release();
      const tab = await frameOf("tab");
      await eventually(async () => (await tab.evaluate(() => globalThis.marked ?? 0).catch(() => 0)) === 1);
      assert.equal(await (await frameOf("host")).evaluate(() => globalThis.marked ?? 0), 0, "the command ran in the hidden frame");
    },
    { prepare },
  );
});
