// The main page's plugin front-ends in Debian's chromium against the whole
// editor window, with installed plugin folders (manifest and front-end
// module) that the window's catalog lists: what a front-end may register is
// what its manifest declares and grants, a file that is no note opens in the
// reader that claims it, and a front-end reaches only its own plugin's JSON
// API, which the plugin's backend (run by the window's plugin host) answers.
import assert from "node:assert/strict";
import { join } from "node:path";
import { test } from "node:test";
import { launchForFile } from "./testing/browser.mjs";
import { openFromTree, tabFrame, treeItem } from "./testing/editor.mjs";
import { eventually } from "./testing/eventually.mjs";
import { frontendFiles } from "./testing/frontends.mjs";
import { withServedPage } from "./testing/page.mjs";
import { fixture, layBackend } from "./testing/server.mjs";

const kHostile = "<img src=x onerror=alert(1)>";

const browser = await launchForFile();

// A plugin that declares one of each kind, with what each needs granted, and
// whose backend is the SDK's sample plugin serving its JSON methods under the
// plugin's declared service.
const kKinds = {
  manifest: {
    id: "org.t.kinds",
    name: `Kinds ${kHostile}`,
    version: "1.0.0",
    protocol: 1,
    frontend: {},
    permissions: ["vault:read", "vault:write"],
    services: ["org.t.kinds"],
    backend: { entrypoint: "bin/kinds" },
    settingsViews: [{ id: "prefs", title: "Prefs" }],
    contributes: {
      readers: [{ id: "org.t.kinds.pdf", contentTypes: ["application/pdf"], rank: "default" }],
      slots: [
        { slot: "statusBar", view: "status" },
        { slot: "sidePanel", view: "panel" },
        { slot: "titleBar", view: "title" },
        // One the front-end registers, one only the backend runs.
        { slot: "fileTree.context", command: "kinds.sayHello", title: "Say hello here" },
        { slot: "fileTree.context", command: "sample.note", title: "Note it", when: "target.isNote" },
      ],
      commands: [
        { id: "kinds.sayHello", title: `Say hello ${kHostile}` },
        { id: "sample.note", title: "Note it" },
      ],
      dropHandlers: [{ types: ["text/x-kinds"] }],
    },
  },
  reader: { id: "org.t.kinds.pdf" },
  settingsView: "prefs",
  slotViews: [
    { slot: "statusBar", view: "status" },
    { slot: "sidePanel", view: "panel" },
    { slot: "titleBar", view: "title" },
  ],
  command: { id: "kinds.sayHello", title: `Say hello ${kHostile}` },
  drop: ["text/x-kinds"],
  // What the manifest does not declare, one of each kind.
  try: [
    { kind: "commands", id: "kinds.other" },
    { kind: "readers", id: "org.t.kinds.epub" },
    { kind: "slots", slot: "statusBar.left", view: "status" },
    { kind: "settingsViews", id: "other" },
    { kind: "dropHandlers", types: ["text/plain"] },
  ],
};

// A plugin that declares a reader and a drop handler but grants neither
// permission they need.
const kUngranted = {
  manifest: {
    id: "org.t.bare",
    name: "Bare",
    version: "1.0.0",
    protocol: 1,
    frontend: {},
    contributes: {
      readers: [{ id: "org.t.bare.txt", contentTypes: ["text/plain"], rank: "default" }],
      dropHandlers: [{ types: ["text/x-bare"] }],
    },
  },
  try: [
    { kind: "readers", id: "org.t.bare.txt" },
    { kind: "dropHandlers", types: ["text/x-bare"] },
  ],
};

// Two plugins whose declarations frames can host: one that draws views (a
// slot view, a settings view), each in a frame of its own, and one that runs
// a command and a drop handler in its hidden frame.
const kFramed = {
  manifest: {
    id: "org.t.framed",
    name: "Framed",
    version: "1.0.0",
    protocol: 1,
    frontend: {},
    settingsViews: [{ id: "prefs", title: "Prefs" }],
    contributes: {
      slots: [
        { slot: "statusBar", view: "status" },
        { slot: "sidePanel", view: "panel" },
      ],
    },
  },
  settingsView: "prefs",
  slotViews: [
    { slot: "statusBar", view: "status" },
    { slot: "sidePanel", view: "panel" },
  ],
  try: [{ kind: "slots", slot: "titleBar", view: "status" }],
};
const kRuns = {
  manifest: {
    id: "org.t.runs",
    name: "Runs",
    version: "1.0.0",
    protocol: 1,
    frontend: {},
    permissions: ["vault:write"],
    contributes: {
      commands: [{ id: "runs.hello", title: "Runs hello" }],
      dropHandlers: [{ types: ["text/x-runs"] }],
    },
  },
  command: { id: "runs.hello", title: "Runs hello" },
  drop: ["text/x-runs"],
  try: [{ kind: "commands", id: "runs.other" }],
};

// An installed plugin without a front-end: nothing is loaded for it.
const kBackendOnly = {
  manifest: { id: "org.t.quiet", name: "Quiet", version: "1.0.0", protocol: 1 },
};

// The command list is not served here, and the JSON API test asks the
// backend for a refusal: the browser logs their 501 and 404.
const unserved = (problems) =>
  problems.filter((p) => !/status of 501/.test(p) && !/status of 404 .*\(\/org\.t\.kinds\/echo\)$/.test(p));

async function withPlugins(body) {
  const plugins = { "org.t.kinds": kKinds, "org.t.bare": kUngranted, "org.t.quiet": kBackendOnly, "org.t.framed": kFramed, "org.t.runs": kRuns };
  const files = frontendFiles(plugins);
  // The plugin without a front-end has no module either.
  delete files["plugins/org.t.quiet/dist/index.js"];
  files["Garden/a.md"] = "# A\n";
  files["Garden/doc.pdf"] = "%PDF-1.4\n%%EOF\n";
  const dir = await fixture(files);
  try {
    await layBackend(join(dir.dir, "plugins/org.t.kinds", kKinds.manifest.backend.entrypoint));
    await withServedPage(
      browser,
      {
        editor: true,
        vaults: [join(dir.dir, "Garden")],
        plugins: Object.keys(plugins).map((id) => join(dir.dir, "plugins", id)),
        env: { QUORL_TEST_SAMPLE_SERVICE: "org.t.kinds" },
      },
      body,
      { filter: unserved },
    );
  } finally {
    await dir.remove();
  }
}

// Every front-end here runs in frames of its plugin's origin: its hidden
// frame, which keeps its registrations, and one for each view or tab drawn.
const hostFrame = async (page, id) => {
  const tag = page.locator(`iframe[data-plugin-frame="${id}"][data-frame-role=host]`);
  await tag.waitFor({ state: "attached" });
  return (await tag.elementHandle()).contentFrame();
};
// What a plugin's hidden frame logged: its registrations taken and refused.
const hostLog = async (page, id) => (await hostFrame(page, id)).evaluate(() => globalThis.stubLog ?? []);
// What the page and every plugin frame logged (a command runs in the frame
// of a view its plugin draws, a drop in its hidden frame).
async function stubLog(page) {
  const out = [...(await page.evaluate(() => globalThis.stubLog ?? []))];
  const tags = page.locator("iframe[data-plugin-frame]");
  for (let i = 0, n = await tags.count(); i < n; i++) {
    const frame = await (await tags.nth(i).elementHandle().catch(() => null))?.contentFrame();
    out.push(...((await frame?.evaluate(() => globalThis.stubLog ?? []).catch(() => [])) ?? []));
  }
  return out;
}
// Calls what the window handed plugin id as the plugin would, in its hidden
// frame (see edition.test.mjs).
const asPlugin = async (page, id, fn, arg) =>
  (await hostFrame(page, id)).evaluate(`(${fn.toString()})(globalThis.stubContexts[${JSON.stringify(id)}], ${JSON.stringify(arg ?? null)})`);
// A slot view of plugin org.t.kinds, in its frame within the element.
const kindsView = (within) => within.frameLocator('iframe[data-plugin-frame="org.t.kinds"]');

test("a front-end registers what its manifest declares and grants, and is refused the rest with the manifest's reason", async () => {
  await withPlugins(async ({ page }) => {
    await kindsView(page.getByTestId("status-bar")).getByTestId("slot-status").waitFor();
    assert.equal(await kindsView(page.getByTestId("status-bar")).getByTestId("slot-status").textContent(), "org.t.kinds in statusBar");
    assert.equal(await kindsView(page.getByTestId("title-bar")).getByTestId("slot-title").textContent(), "org.t.kinds in titleBar");
    assert.equal(await kindsView(page.getByTestId("workspace")).getByTestId("slot-panel").textContent(), "org.t.kinds in sidePanel");
    const hostsLog = async () => [...(await hostLog(page, "org.t.kinds")), ...(await hostLog(page, "org.t.bare"))];
    await eventually(async () => (await hostsLog()).filter((l) => l.startsWith("refused")).length === 7);
    assert.deepEqual((await hostsLog()).filter((l) => l.startsWith("refused") || l.startsWith("taken")).sort(), [
      "refused the manifest of org.t.bare does not grant vault:read, which the reader org.t.bare.txt needs",
      "refused the manifest of org.t.bare does not grant vault:write, which a drop handler needs",
      "refused the manifest of org.t.kinds declares no command kinds.other",
      "refused the manifest of org.t.kinds declares no drop handler for text/plain",
      "refused the manifest of org.t.kinds declares no reader org.t.kinds.epub",
      "refused the manifest of org.t.kinds declares no settings view other",
      "refused the manifest of org.t.kinds declares no view status in the slot statusBar.left",
    ]);
    // Only the plugins whose manifests declare a front-end were started, each
    // in frames of its own, none in the page.
    assert.deepEqual(
      [...new Set(await page.locator("iframe[data-plugin-frame]").evaluateAll((els) => els.map((e) => e.dataset.pluginFrame)))].sort(),
      ["org.t.bare", "org.t.framed", "org.t.kinds", "org.t.runs"],
    );
    assert.equal(await page.evaluate(() => globalThis.stubContexts), undefined);

    // The command is offered under the plugin's name, both shown as text.
    await page.keyboard.press("Control+k");
    const item = page.locator('[data-command="kinds.sayHello"]');
    assert.equal(await item.locator("span").first().textContent(), `Say hello ${kHostile}`);
    assert.equal(await page.locator('[data-palette-group^="Kinds"]').first().textContent(), `Kinds ${kHostile}`);
    assert.equal(await page.locator("img").count(), 0, "no plugin text made an element");
    await item.click();
    await eventually(async () => (await stubLog(page)).includes("ran kinds.sayHello"));

    // A drop of the handler's type goes to it; one of another type does not.
    const drop = (type, text) =>
      page.evaluate(
        ([type, text]) => {
          const data = new DataTransfer();
          data.setData(type, text);
          document.querySelector("[data-testid=workspace]").dispatchEvent(new DragEvent("drop", { dataTransfer: data, bubbles: true, cancelable: true }));
        },
        [type, text],
      );
    await drop("text/x-bare", "not taken");
    await drop("text/x-kinds", "taken");
    await eventually(async () => (await stubLog(page)).includes("dropped taken"));
    assert.equal((await stubLog(page)).filter((l) => l.startsWith("dropped")).length, 1);

    // The settings view is drawn in the settings tab, under its id.
    await page.keyboard.press("Control+,");
    const view = page.locator('[data-settings-view="org.t.kinds/prefs"]');
    assert.equal(await view.frameLocator("iframe").getByTestId("settings-view").textContent(), "org.t.kinds settings");
    assert.equal(await view.locator("h2").textContent(), "prefs");
  });
});

// The frame of plugin id in the role ("host", "slot", "settings") inside
// the element, and what its front-end logged.
const frameOf = async (within, id, role) => {
  const tag = within.locator(`iframe[data-plugin-frame="${id}"][data-frame-role="${role}"]`);
  await tag.waitFor({ state: "attached" });
  return { tag, frame: await (await tag.elementHandle()).contentFrame() };
};
const frameLog = (frame) => frame.evaluate(() => globalThis.stubLog ?? []);

test("a front-end a frame can host runs in frames: its views drawn there as large as they draw, its command and drop handler run there, the window's look and keys reach them", async () => {
  await withPlugins(async ({ page }) => {
    const host = await frameOf(page, "org.t.runs", "host");
    await eventually(async () => (await frameLog(host.frame)).some((l) => l.startsWith("refused")));
    assert.deepEqual((await frameLog(host.frame)).filter((l) => l.startsWith("refused")), ["refused the manifest of org.t.runs declares no command runs.other"]);
    // The page ran neither.
    assert.equal(await page.evaluate(() => ["org.t.framed", "org.t.runs"].some((id) => id in (globalThis.stubContexts ?? {}))), false);

    // The status bar's view is drawn in a frame as wide and tall as its words.
    const status = await frameOf(page.getByTestId("status-bar"), "org.t.framed", "slot");
    const words = status.frame.getByTestId("slot-status");
    assert.equal(await words.textContent(), "org.t.framed in statusBar");
    await eventually(async () => {
      const [outer, inner] = await Promise.all([status.tag.boundingBox(), status.frame.locator("[data-frame-view]").boundingBox()]);
      return outer.height > 0 && outer.height === Math.ceil(inner.height) && outer.width === Math.ceil(inner.width);
    });
    const panel = await frameOf(page.getByTestId("workspace"), "org.t.framed", "slot");
    assert.equal(await panel.frame.getByTestId("slot-panel").textContent(), "org.t.framed in sidePanel");

    // The window's look reaches the frames and follows its changes.
    await page.evaluate(() => (document.querySelector('style[data-appearance="sizes"]').textContent = ":root { --quorl-interface-scale: 1.5; }"));
    await eventually(async () =>
      (await status.frame.evaluate(() => getComputedStyle(document.documentElement).getPropertyValue("--quorl-interface-scale").trim())) === "1.5",
    );

    // A view frame keeps its registrations: one the manifest does not declare
    // is refused there as in the page.
    assert.deepEqual((await frameLog(status.frame)).filter((l) => l.startsWith("refused")), [
      "refused the manifest of org.t.framed declares no view status in the slot titleBar",
    ]);

    // The palette runs the command in the hidden frame.
    await page.keyboard.press("Control+k");
    await page.locator('[data-command="runs.hello"]').click();
    await eventually(async () => (await frameLog(host.frame)).includes("ran runs.hello"));

    // A drop of the handler's type is carried to the frame.
    await page.evaluate(() => {
      const data = new DataTransfer();
      data.setData("text/x-runs", "carried");
      document.querySelector("[data-testid=workspace]").dispatchEvent(new DragEvent("drop", { dataTransfer: data, bubbles: true, cancelable: true }));
    });
    await eventually(async () => (await frameLog(host.frame)).includes("dropped carried"));

    // The window's keys still work with the focus inside a frame.
    await words.click();
    await page.keyboard.press("Control+k");
    await page.getByRole("dialog", { name: "Command palette" }).waitFor();
    await page.keyboard.press("Escape");

    // The settings view is drawn in a frame in the settings tab.
    await page.keyboard.press("Control+,");
    const view = page.locator('[data-settings-view="org.t.framed/prefs"]');
    const settings = await frameOf(view, "org.t.framed", "settings");
    assert.equal(await settings.frame.getByTestId("settings-view").textContent(), "org.t.framed settings");
  });
});

test("a slot view's frame stays the same document while tabs open and close", async () => {
  await withPlugins(async ({ page }) => {
    const views = [
      [page.getByTestId("status-bar"), "slot-status"],
      [page.getByTestId("workspace"), "slot-panel"],
    ];
    // A mark in each view frame's document: a frame drawn anew has none.
    for (const [within, testid] of views) {
      const { frame } = await frameOf(within, "org.t.framed", "slot");
      await frame.getByTestId(testid).waitFor();
      await frame.evaluate(() => (globalThis.keptMark = true));
    }
    const marks = () =>
      Promise.all(
        views.map(async ([within, testid]) => {
          const { frame } = await frameOf(within, "org.t.framed", "slot");
          await frame.getByTestId(testid).waitFor();
          return frame.evaluate(() => globalThis.keptMark === true);
        }),
      );

    await openFromTree(page, "a.md");
    assert.deepEqual(await marks(), [true, true], "the first tab opened");
    await page.keyboard.press("Control+w");
    await page.locator("[data-testid=note-tab]").waitFor({ state: "detached" });
    assert.deepEqual(await marks(), [true, true], "the last tab closed");
    await openFromTree(page, "a.md");
    assert.deepEqual(await marks(), [true, true], "a tab opened again");
  });
});

test("a framed view hears of the focused tab's changes, and not of the window's other state", async () => {
  await withPlugins(async ({ page, server }) => {
    const { frame } = await frameOf(page.getByTestId("status-bar"), "org.t.framed", "slot");
    await frame.getByTestId("slot-status").waitFor();
    // What an effect on the focused tab saw, each time it ran.
    await frame.evaluate(async () => {
      const { createEffect, createRoot } = await import("/sdk/solid-js.js");
      const ctx = globalThis.stubContexts["org.t.framed"];
      globalThis.activeSeen = [];
      createRoot(() => createEffect(() => globalThis.activeSeen.push(ctx.tabs.active()?.path ?? "")));
    });
    const seen = () => frame.evaluate(() => globalThis.activeSeen);
    const tasks = () => frame.evaluate(() => globalThis.stubContexts["org.t.framed"].tasks().length);

    // A task comes and goes: the frame's copy of the tasks follows, the focused tab stays.
    await server.control("task", { id: "index", title: "Indexing" });
    await eventually(async () => (await tasks()) === 1, { saw: tasks });
    await server.control("untask", { id: "index" });
    await eventually(async () => (await tasks()) === 0, { saw: tasks });
    assert.deepEqual(await seen(), [""]);

    await openFromTree(page, "a.md");
    await eventually(async () => (await seen()).at(-1) === "a.md", { saw: seen });
    await server.control("task", { id: "index", title: "Indexing" });
    await eventually(async () => (await tasks()) === 1, { saw: tasks });
    assert.deepEqual(await seen(), ["", "a.md"]);
  });
});

test("the files pane's menu offers a command the front-end registers once, run by the front-end, and the backend's command beside it, run by the backend", async () => {
  await withPlugins(async ({ page }) => {
    await kindsView(page.getByTestId("status-bar")).getByTestId("slot-status").waitFor();
    const menu = page.getByTestId("file-menu");
    await treeItem(page, "a.md").click({ button: "right" });
    await menu.locator('[data-plugin-command="org.t.kinds:sample.note"]').waitFor();
    assert.deepEqual(await menu.locator("[data-plugin-command]").evaluateAll((els) => els.map((e) => [e.dataset.pluginCommand, e.textContent])), [
      ["org.t.kinds:kinds.sayHello", "Say hello here"],
      ["org.t.kinds:sample.note", "Note it"],
    ]);
    await menu.locator('[data-plugin-command="org.t.kinds:kinds.sayHello"]').click();
    await eventually(async () => (await stubLog(page)).includes("ran kinds.sayHello"));
    await treeItem(page, "a.md").click({ button: "right" });
    await menu.locator('[data-plugin-command="org.t.kinds:sample.note"]').click();
    await page.locator('[data-notice="command:org.t.kinds:sample.note"]').getByText("noted a.md", { exact: true }).waitFor();
  });
});

test("a file that is no note opens in the reader that claims its type, and the open tab keeps the reader's place", async () => {
  await withPlugins(async ({ page, server }) => {
    await kindsView(page.getByTestId("status-bar")).getByTestId("slot-status").waitFor();
    await treeItem(page, "doc.pdf").click();
    const reader = tabFrame(page, "org.t.kinds", "doc.pdf");
    const words = reader.getByTestId("reader-text");
    await words.waitFor();
    assert.equal(await words.textContent(), "org.t.kinds.pdf reads doc.pdf at 1");
    assert.equal(await page.locator('[data-testid=note-tab][data-path="doc.pdf"]').count(), 0);
    await reader.getByTestId("reader").getByRole("button", { name: "next" }).click();
    assert.equal(await words.textContent(), "org.t.kinds.pdf reads doc.pdf at 2");
    // The window's tools read where the reader stands from the kept tabs.
    await eventually(async () => (await server.control("opentabs")).text === "reader:org.t.kinds.pdf\tdoc.pdf\t2\n");
    // A note still opens in the note tab.
    await treeItem(page, "a.md").click();
    await page.locator('[data-testid=note-tab][data-path="a.md"] .cm-content').waitFor();
  });
});

test("a front-end's JSON API call reaches its plugin's backend only for a service its manifest lists", async () => {
  await withPlugins(async ({ page, server }) => {
    await kindsView(page.getByTestId("status-bar")).getByTestId("slot-status").waitFor();
    const call = (id, service, text = "hi") =>
      asPlugin(
        page,
        id,
        (ctx, [service, text]) =>
          ctx.api.call(service, "echo", { text }).then(
            (body) => ({ body }),
            (err) => ({ refused: err.message }),
          ),
        [service, text],
      );
    // Another plugin's service, and one its manifest does not list, are
    // refused before anything is sent.
    assert.deepEqual(await call("org.t.bare", "org.t.kinds"), {
      refused: "the manifest of org.t.bare lists no service org.t.kinds",
    });
    assert.deepEqual(await call("org.t.kinds", "org.t.other"), {
      refused: "the manifest of org.t.kinds lists no service org.t.other",
    });
    assert.equal((await server.control("calls", { name: "echo" })).text, "0");
    // The listed service is asked on the plugin's behalf, and its backend
    // answers with success (the only answer whose body the call hands
    // back): the echo of the text, with the shown vault's id (that of the
    // server's first copy, "Garden").
    assert.deepEqual(await call("org.t.kinds", "org.t.kinds"), {
      body: { text: "hi", vault: "01HV0000000000000000000001" },
    });
    assert.equal((await server.control("calls", { name: "echo" })).text, "1");
    // The backend's refusal reaches the front-end as its code and message.
    assert.deepEqual(await call("org.t.kinds", "org.t.kinds", "fail:not_found"), {
      refused: "org.t.kinds/echo: not_found: the sample fails as asked",
    });
    assert.equal((await server.control("calls", { name: "echo" })).text, "2");
  });
});
