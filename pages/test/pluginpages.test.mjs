// The window's plugin surfaces in Debian's chromium against the whole editor
// window and a real plugin host, over installed test plugin folders whose
// backend is the SDK's sample plugin: the plugins page with a plugin that
// cannot start, the connections page keeping a key out of the settings
// file and following connections made elsewhere, plugin commands in the
// palette, and the tasks a plugin starts.
import assert from "node:assert/strict";
import { chmod, copyFile, mkdir, readFile } from "node:fs/promises";
import { dirname, join } from "node:path";
import { test } from "node:test";
import { launchForFile } from "./testing/browser.mjs";
import { runCommand, treeItem } from "./testing/editor.mjs";
import { eventually } from "./testing/eventually.mjs";
import { call } from "./testing/modelservice.mjs";
import { withServedPage } from "./testing/page.mjs";
import { fixture, pagesDir, samplePluginBinary } from "./testing/server.mjs";

const kHostile = "<img src=x onerror=alert(1)>";

const browser = await launchForFile();

// Runs body on the editor window over the vault Garden (a.md unless vault
// gives its files) with the plugins installed, {id: manifest}; a manifest
// whose backend is "bin/sample" gets the sample plugin there. The sample's
// log is sampleLog() in body, one line an entry.
async function withPlugins(plugins, body, { filter, prepare, env = {}, vault = { "a.md": "# A\n" } } = {}) {
  const files = {};
  for (const [path, data] of Object.entries(vault)) files[`Garden/${path}`] = data;
  for (const [id, manifest] of Object.entries(plugins)) files[`plugins/${id}/manifest.json`] = JSON.stringify({ id, ...manifest }, null, 2);
  const dir = await fixture(files);
  try {
    for (const [id, manifest] of Object.entries(plugins)) {
      if (manifest.backend?.entrypoint !== "bin/sample") continue;
      const backend = join(dir.dir, "plugins", id, "bin/sample");
      await mkdir(dirname(backend), { recursive: true });
      await copyFile(samplePluginBinary(), backend);
      await chmod(backend, 0o755);
    }
    const log = join(dir.dir, "sample.log");
    const sampleLog = async () => (await readFile(log, "utf8").catch(() => "")).split("\n").filter(Boolean);
    await withServedPage(
      browser,
      {
        editor: true,
        vaults: [join(dir.dir, "Garden")],
        plugins: Object.keys(plugins).map((id) => join(dir.dir, "plugins", id)),
        env: { QUORL_TEST_SAMPLE_LOG: log, ...env },
      },
      (opened) => body({ ...opened, sampleLog }),
      { ...(filter ? { filter } : {}), prepare },
    );
  } finally {
    await dir.remove();
  }
}

test("the page reaches the window over HTTP/2, and calls still answer while more than six streams stay open", async () => {
  await withPlugins({ "org.t.quiet": { name: "Quiet", version: "1.0.0", protocol: 1 } }, async ({ page, pending }) => {
    // The plugins page adds the process and health streams to the editor's own.
    await runCommand(page, "app:plugins");
    await page.getByTestId("plugins-page").locator('[data-plugin="org.t.quiet"]').waitFor();
    const streams = () => pending().filter((path) => /\/Watch[A-Za-z]+$/.test(path));
    await eventually(async () => streams().includes("/quorl.v1.PluginService/WatchPluginProcesses") && streams().includes("/quorl.v1.PluginHealthService/WatchHealth"));
    assert.ok(streams().length > 6, streams().join(" "));
    const protocols = await page.evaluate(() => [...new Set(performance.getEntriesByType("resource").map((e) => e.nextHopProtocol))]);
    assert.deepEqual(protocols, ["h2"]);
    // A call made after all of them opened is answered.
    await runCommand(page, "app:connections");
    await page.getByTestId("connections-page").getByText("No connections yet.").waitFor();
  });
});

test("the plugins page shows the start failure of a plugin whose program is missing, as text, and never asks for the plugin list", async () => {
  const plugins = {
    "org.t.missing": {
      name: `Missing ${kHostile}`,
      version: "1.2.3",
      protocol: 1,
      description: `Its program is gone ${kHostile}`,
      backend: { entrypoint: "bin/missing" },
      // The window's first scan of the vault starts it.
      activationEvents: ["onIndexChanged"],
    },
  };
  await withPlugins(plugins, async ({ page, server }) => {
    await runCommand(page, "app:plugins");
    const card = page.getByTestId("plugins-page").locator('[data-plugin="org.t.missing"]');
    assert.equal(await card.locator("[data-plugin-name]").textContent(), `Missing ${kHostile}`);
    assert.equal(await card.locator("[data-plugin-version]").textContent(), "1.2.3");
    assert.equal(await card.locator("[data-plugin-description]").textContent(), `Its program is gone ${kHostile}`);
    // Its row says it is failing, beside its name.
    assert.equal(await card.locator("[data-plugin-failing]").textContent(), "Failing");
    // The host's own words for the failed start, the cause the launcher
    // gave, and what to do about it.
    const start = card.locator('[data-health="start"][role=alert]');
    assert.equal(await start.locator("[data-health-text]").textContent(), "Failed to start");
    assert.match(
      await start.locator("[data-health-detail]").textContent(),
      /^launch plugin org\.t\.missing: start .*\/org\.t\.missing\/bin\/missing: .*No such file or directory$/,
    );
    assert.equal(await start.locator("[data-health-advice]").textContent(), "The plugin's program is missing. Reinstall the plugin, then retry.");
    // The window says so wherever the user is, naming the plugin as text.
    const notice = page.locator('[data-notice="plugin-start:org.t.missing"]');
    await notice.getByText(`Missing ${kHostile} could not start`, { exact: true }).waitFor();
    assert.equal(await page.locator("img").count(), 0, "no plugin text made an element");
    // Retrying fails the same way and says so beside the notice.
    await start.getByRole("button", { name: "Retry" }).click();
    await card.locator("[data-retry-failure]").waitFor();
    assert.equal(await card.locator("[data-retry-failure]").textContent(), "Failed to start");
    assert.equal((await server.control("calls", { name: "GetPlugins" })).text, "0");
  });
});

// The model services plugin's own declaration of an OpenAI-compatible
// service, on a test plugin whose backend is the sample.
async function modelServices() {
  const shipped = JSON.parse(await readFile(join(pagesDir, "..", "plugins/connections-llm/manifest.json"), "utf8"));
  return {
    name: "Model services",
    version: "1.0.0",
    protocol: 1,
    backend: { entrypoint: "bin/sample" },
    contributes: {
      connectionTypes: shipped.contributes.connectionTypes.filter((t) => t.id === "openai-compatible"),
      operations: shipped.contributes.operations,
    },
  };
}

test("a connection added with a key keeps the key in the key store, never in the settings file or the page, and shows it set", async () => {
  const key = `sk-test-${Math.random().toString(36).slice(2)}`;
  await withPlugins({ "org.t.llm": await modelServices() }, async ({ page, server }) => {
    // Every answer the page is given, to look for the key in.
    const answers = [];
    page.on("response", (r) => {
      if (!/\/Watch[A-Za-z]+$/.test(new URL(r.url()).pathname)) answers.push(r.text().catch(() => ""));
    });
    await runCommand(page, "app:connections");
    const connections = page.getByTestId("connections-page");
    await connections.getByRole("combobox", { name: "Kind of connection" }).selectOption({ label: "OpenAI-compatible service (Model services)" });
    const form = connections.getByTestId("new-connection");
    await form.getByRole("textbox", { name: "Name", exact: true }).fill("Local models");
    await form.locator('[data-field="baseUrl"]').fill("http://127.0.0.1:9/v1");
    await form.locator('[data-secret="apiKey"]').fill(key);
    await form.getByRole("button", { name: "Add connection" }).click();

    const card = connections.locator("[data-connection]").filter({ hasText: "Local models" });
    await card.waitFor();
    assert.equal(await card.locator('[data-secret-state="apiKey"]').textContent(), "API key: set");
    assert.equal(await card.locator('[data-secret-state="apiKey"]').getAttribute("data-set"), "yes");
    // The connection is in the settings file, its key is not.
    const settings = (await server.control("settings")).text;
    assert.match(settings, /"Local models"/);
    assert.match(settings, /http:\/\/127\.0\.0\.1:9\/v1/);
    assert.ok(!settings.includes(key), settings);
    // The key store holds it under the connection's id and field, bound to
    // the fingerprint of the type and address it was entered for.
    const id = await card.getAttribute("data-connection");
    const stored = (await server.control("keys")).text.split("\n").filter(Boolean).map((line) => line.split("\t"));
    assert.equal(stored.length, 1, JSON.stringify(stored));
    assert.equal(stored[0][0], `connection/${id}/apiKey`);
    assert.match(stored[0][1], new RegExp(`^[0-9a-f]{64}:${key}$`));
    // The page never reads it back: neither an answer nor the page holds it.
    for (const text of await Promise.all(answers)) assert.ok(!text.includes(key), text);
    assert.ok(!(await page.content()).includes(key));
    assert.equal(await connections.locator('[data-secret="apiKey"]').count(), 0, "the form closed");
  });
});

test("the open connections page shows a connection and the rows made elsewhere, as the chat makes them, without being opened again", async () => {
  const llm = await modelServices();
  llm.settings = [{ key: "chatConnections", type: "connections", title: "Model connections", operations: ["llm.chat"], max: 16 }];
  await withPlugins({ "org.t.llm": llm }, async ({ page, server }) => {
    await runCommand(page, "app:connections");
    const connections = page.getByTestId("connections-page");
    const rows = connections.locator('[data-rows="org.t.llm.chatConnections"]');
    await rows.getByText("No rows yet.").waitFor();
    await connections.getByText("No connections yet.").waitFor();
    // A model connection made elsewhere shows.
    const made = await call(server, "ProviderConnectionService/CreateProviderConnection", {
      typeId: "org.t.llm/openai-compatible",
      name: "Stand-in",
      fields: { baseUrl: "http://127.0.0.1:9/v1" },
      secrets: {},
    });
    assert.ok(made.connection, JSON.stringify(made));
    await connections.locator(`[data-connection="${made.connection.id}"]`).waitFor();
    // Then as the chat's "Use" does: the row written into the setting.
    await call(server, "SettingsService/WriteSettings", {
      settings: [{ at: ["org.t.llm", "chatConnections"], value: JSON.stringify([{ connection: made.connection.id }]) }],
    });
    await eventually(async () => (await rows.locator('[data-row="0"]').count()) === 1);
    assert.match(await rows.locator('[data-row="0"]').textContent(), /Stand-in/);
    // What uses the connection follows too.
    await connections.locator(`[data-connection="${made.connection.id}"]`).getByText("used by Model services").waitFor();
  });
});

test("a plugin's command is offered in the palette under the plugin's name, and running it reaches the plugin", async () => {
  const plugins = {
    "org.t.cmds": {
      name: `Commands ${kHostile}`,
      version: "1.0.0",
      protocol: 1,
      backend: { entrypoint: "bin/sample" },
      contributes: {
        commands: [
          { id: "sample.note", title: `Note it ${kHostile}`, when: "target.isNote" },
          // Not offered while a note is the target.
          { id: "sample.folder", title: "Folder only", when: "target.isFolder" },
        ],
      },
    },
  };
  await withPlugins(plugins, async ({ page, sampleLog }) => {
    await page.getByTestId("empty-pane").getByTestId("recent").getByRole("button", { name: "a", exact: true }).click();
    await page.locator('[data-testid=note-tab][data-path="a.md"] .cm-content').waitFor();
    await page.keyboard.press("Control+k");
    const item = page.locator('[data-command="org.t.cmds:sample.note"]');
    await item.waitFor();
    assert.equal(await item.locator("span").first().textContent(), `Note it ${kHostile}`);
    assert.equal(await page.locator('[data-palette-group^="Commands"]').textContent(), `Commands ${kHostile}`);
    assert.equal(await page.locator('[data-command="org.t.cmds:sample.folder"]').count(), 0);
    assert.equal(await page.locator("img").count(), 0, "no plugin text made an element");
    await item.click();
    await eventually(async () => (await sampleLog()).includes("command sample.note path=a.md"));
    // The plugin's answer shows as a notice.
    await page.locator('[data-notice="command:org.t.cmds:sample.note"]').getByText("noted a.md", { exact: true }).waitFor();
  });
});

// A 1 by 1 pixel PNG.
const kPng = Buffer.from("iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAAAAAA6fptVAAAACklEQVR4nGNoAAAAggCBd81ytgAAAABJRU5ErkJggg==", "base64");

test("a backend command the manifest places in the files pane's menu and the readers' toolbars is offered over the files its conditions allow, runs on the file, and goes with its plugin", async () => {
  const plugins = {
    "org.t.slots": {
      name: "Slots",
      version: "1.0.0",
      protocol: 1,
      backend: { entrypoint: "bin/sample" },
      contributes: {
        commands: [{ id: "sample.note", title: "Note it" }],
        slots: [
          { slot: "fileTree.context", command: "sample.note", title: `Note this file ${kHostile}`, when: "target.isNote" },
          { slot: "reader.toolbar", command: "sample.note", title: "Note this picture", when: "target.contentType == 'image/png'" },
        ],
      },
    },
  };
  await withPlugins(plugins, async ({ page, server, sampleLog }) => {
    const menu = page.getByTestId("file-menu");
    const entry = menu.locator('[data-plugin-command="org.t.slots:sample.note"]');
    // Whether the files pane's menu over path offers the command.
    const offered = async (path) => {
      await treeItem(page, path).click({ button: "right" });
      await menu.locator('[data-action="rename"]').waitFor();
      const count = await entry.count();
      const text = count > 0 ? await entry.textContent() : "";
      await page.keyboard.press("Escape");
      await menu.waitFor({ state: "detached" });
      return text;
    };
    await eventually(async () => (await offered("a.md")) === `Note this file ${kHostile}`);
    const listings = Number((await server.control("calls", { name: "ListCommands" })).text);
    // Not over a picture, which is no note.
    assert.equal(await offered("pic.png"), "");
    await treeItem(page, "a.md").click({ button: "right" });
    await entry.click();
    await eventually(async () => (await sampleLog()).includes("command sample.note path=a.md"));
    // The plugin's answer shows as the palette shows it.
    await page.locator('[data-notice="command:org.t.slots:sample.note"]').getByText("noted a.md", { exact: true }).waitFor();

    // The picture's toolbar offers it, and runs it on the picture.
    await treeItem(page, "pic.png").click();
    const button = page.locator('[data-testid=picture-tab][data-path="pic.png"] [data-testid=reader-command][data-plugin-command="org.t.slots:sample.note"]');
    assert.equal(await button.textContent(), "Note this picture");
    await button.click();
    await eventually(async () => (await sampleLog()).includes("command sample.note path=pic.png"));
    // The menus and the toolbar read the listing the page keeps.
    assert.equal(Number((await server.control("calls", { name: "ListCommands" })).text), listings);

    // Switched off, the plugin's command leaves the menu once the page reads
    // the plugins' commands again (the palette does at each opening; the
    // window's settings stream does not tell a plugin's switch); on again,
    // it is back.
    await runCommand(page, "app:plugins");
    const card = page.getByTestId("plugins-page").locator('[data-plugin="org.t.slots"]');
    const box = card.getByRole("checkbox", { name: "Slots enabled" });
    for (const on of [false, true]) {
      await box.click();
      await eventually(async () => (await box.isEnabled()) && (await card.getAttribute("data-enabled")) === (on ? "yes" : "no"));
      // The host applies a switch after the setting is written.
      await eventually(async () => {
        await page.keyboard.press("Control+k");
        await page.locator('[data-command="app:plugins"]').waitFor();
        await page.keyboard.press("Escape");
        return (await offered("a.md")) === (on ? `Note this file ${kHostile}` : "");
      });
    }
  }, { vault: { "a.md": "# A\n", "pic.png": kPng } });
});

// A plugin whose backend reports tasks and runs kept searches through the
// host, with a query function that waits until its call is cancelled.
const kWork = {
  name: `Work ${kHostile}`,
  version: "1.0.0",
  protocol: 1,
  permissions: ["index:read"],
  services: ["org.t.work"],
  backend: { entrypoint: "bin/sample" },
  contributes: {
    searchFunctions: {
      version: 1,
      functions: [{ name: "sampleWait", args: [], level: "document", description: "Waits.", example: "sampleWait()" }],
    },
  },
};

// Calls a JSON method of the plugin's backend through the window, as its
// front-end would.
const callWork = (server, method, body) =>
  fetch(`${server.url}/org.t.work/${method}`, {
    method: "POST",
    headers: { "Content-Type": "application/json", "Quorl-Caller": "plugin:org.t.work" },
    body: JSON.stringify(body),
  }).then(async (reply) => ({ status: reply.status, body: await reply.json() }));

const withWork = (body) => withPlugins({ "org.t.work": kWork }, body, { env: { QUORL_TEST_SAMPLE_SERVICE: "org.t.work" } });

test("a task a plugin reports shows its progress under the plugin's name, without a cancel, until the plugin finishes it", async () => {
  await withWork(async ({ page, server }) => {
    const report = (task) => callWork(server, "task", { id: "pages", title: `Reading pages ${kHostile}`, ...task });
    assert.deepEqual(await report({ done: 3, total: 10 }), { status: 200, body: {} });
    const entry = page.getByTestId("tasks-entry");
    await entry.getByText("1 task running", { exact: true }).waitFor();
    await entry.click();
    const card = page.getByTestId("tasks-list").locator('[data-task="plugin:org.t.work:pages"]');
    assert.equal(await card.getAttribute("data-state"), "running");
    assert.equal(await card.locator("[data-task-title]").textContent(), `Reading pages ${kHostile}`);
    await card.getByText(`Work ${kHostile}`, { exact: true }).waitFor();
    assert.equal(await card.locator("[data-task-progress]").textContent(), "3 of 10");
    const bar = card.getByRole("progressbar", { name: `Reading pages ${kHostile} progress` });
    assert.deepEqual([await bar.getAttribute("value"), await bar.getAttribute("max")], ["3", "10"]);
    // The host lists a plugin's own task as one the user cannot cancel.
    assert.equal(await card.getByRole("button", { name: "Cancel" }).count(), 0);
    await report({ done: 7, total: 10 });
    await card.locator("[data-task-progress]").getByText("7 of 10", { exact: true }).waitFor();
    await report({ done: 10, total: 10 });
    await card.and(page.locator('[data-state="finished"]')).waitFor();
    await entry.getByText("Tasks", { exact: true }).waitFor();
    // Finished by the plugin, it stays listed among the ended tasks.
    await report({ finish: true });
    await eventually(async () => (await server.control("calls", { name: "task" })).text === "4");
    assert.equal(await card.getAttribute("data-state"), "finished");
    assert.equal(await page.locator("img").count(), 0, "no plugin text made an element");
  });
});

test("a search a plugin starts is a task the user can cancel, and the cancel reaches the plugin's query function and the plugin", async () => {
  await withWork(async ({ page, server, sampleLog }) => {
    const answer = callWork(server, "search", { query: "sampleWait()" });
    await eventually(async () => (await sampleLog()).includes("sampleWait began"));
    const entry = page.getByTestId("tasks-entry");
    await entry.getByText("1 task running", { exact: true }).waitFor();
    await entry.click();
    const card = page.getByTestId("tasks-list").locator("[data-task]").filter({ hasText: "sampleWait()" });
    assert.equal(await card.getAttribute("data-state"), "running");
    assert.equal(await card.locator("[data-task-title]").textContent(), "Search");
    await card.getByText(`Work ${kHostile}`, { exact: true }).waitFor();
    // Under way with no end it can tell.
    await card.getByRole("progressbar", { name: "Search under way" }).waitFor();
    await card.getByRole("button", { name: "Cancel" }).click();
    // The plugin's wait for its search ends with the cancellation.
    assert.deepEqual(await answer, { status: 200, body: { errors: ["the search was canceled"] } });
    await eventually(async () => (await sampleLog()).some((line) => line.startsWith("sampleWait ended: ") && line !== "sampleWait ended: in time"));
    assert.ok((await sampleLog()).includes("search ended: the search was canceled"));
    await card.and(page.locator('[data-state="finished"]')).waitFor();
  });
});

test("switching a plugin off and on shows the state clicked at once and keeps it while the host applies it", async () => {
  await withPlugins({ "org.t.quiet": { name: "Quiet", version: "1.0.0", protocol: 1 } }, async ({ page }) => {
    await runCommand(page, "app:plugins");
    const card = page.getByTestId("plugins-page").locator('[data-plugin="org.t.quiet"]');
    const box = card.getByRole("checkbox", { name: "Quiet enabled" });
    await eventually(async () => (await card.getAttribute("data-enabled")) === "yes");
    for (const [on, word] of [
      [false, "Off"],
      [true, "On"],
    ]) {
      await box.click();
      assert.equal(await box.isChecked(), on);
      // The clicked state stays once the host has applied it and the page read it again.
      await eventually(async () => (await box.isEnabled()) && (await card.getAttribute("data-enabled")) === (on ? "yes" : "no"));
      assert.equal(await box.isChecked(), on);
      assert.equal((await card.locator("label").textContent()).trim(), word);
    }
  });
});

test("the plugins page says in words why a plugin an event started runs, not the event's name", async () => {
  const plugins = {
    "org.t.heard": { name: "Heard", version: "1.0.0", protocol: 1, backend: { entrypoint: "bin/sample" }, activationEvents: ["onIndexChanged"] },
  };
  await withPlugins(plugins, async ({ page }) => {
    await runCommand(page, "app:plugins");
    const line = page.getByTestId("plugins-page").locator('[data-process="org.t.heard"]');
    await line.waitFor();
    const text = await line.textContent();
    assert.match(text, /started to hear that index changed/);
    assert.doesNotMatch(text, /onIndexChanged|handle event/);
  });
});

test("the plugins page draws its processes and health once while the host only repeats them", async () => {
  const plugins = {
    "org.t.heard": { name: "Heard", version: "1.0.0", protocol: 1, backend: { entrypoint: "bin/sample" }, activationEvents: ["onIndexChanged"] },
  };
  // Counts what arrives on the page's processes stream, which the host
  // repeats every second as its heartbeat.
  const prepare = (page) =>
    page.addInitScript(() => {
      const fetch = globalThis.fetch;
      globalThis.processBeats = 0;
      globalThis.fetch = async (input, init) => {
        const reply = await fetch(input, init);
        const url = typeof input === "string" ? input : input.url;
        if (!url.endsWith("/WatchPluginProcesses") || !reply.body) return reply;
        const counted = reply.body.pipeThrough(
          new TransformStream({
            transform(chunk, out) {
              globalThis.processBeats++;
              out.enqueue(chunk);
            },
          }),
        );
        return new Response(counted, { status: reply.status, statusText: reply.statusText, headers: reply.headers });
      };
    });
  await withPlugins(
    plugins,
    async ({ page }) => {
      await runCommand(page, "app:plugins");
      const pluginsPage = page.getByTestId("plugins-page");
      // Once the event that started it is handled, the plugin idles: from
      // then on nothing changes.
      const line = pluginsPage.locator('[data-process="org.t.heard"]');
      await eventually(async () => /idle, stops by/.test((await line.textContent().catch(() => "")) ?? ""));
      const before = await pluginsPage.evaluate((el) => {
        globalThis.pageChanges = 0;
        new MutationObserver((records) => (globalThis.pageChanges += records.length)).observe(el, { childList: true, subtree: true, characterData: true, attributes: true });
        return globalThis.processBeats;
      });
      await eventually(async () => (await page.evaluate(() => globalThis.processBeats)) >= before + 3);
      assert.equal(await page.evaluate(() => globalThis.pageChanges), 0, "the page was drawn again for a repeated list");
    },
    { prepare },
  );
});
