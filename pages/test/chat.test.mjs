// The assistant's chat in Debian's chromium, in the main window against
// the real plugin host running the model services, assistant, vault tools
// and window tools programs (their folders as the build lays them out),
// over a stand-in OpenAI-compatible service on 127.0.0.1: an answer painted
// while it streams, safely; a tool call with its arguments and result; Stop
// reaching the service's connection; the failures of a missing connection
// and of a service that is down; edit previews accepted and rejected; a
// conversation that outlives a reload.
import assert from "node:assert/strict";
import { createHash } from "node:crypto";
import { existsSync } from "node:fs";
import { readFile, writeFile } from "node:fs/promises";
import { join } from "node:path";
import { test } from "node:test";
import { launchForFile } from "./testing/browser.mjs";
import { openFromTree, runCommand, scanned, sha256 } from "./testing/editor.mjs";
import { eventually } from "./testing/eventually.mjs";
import { frontendFiles } from "./testing/frontends.mjs";
import { finish, gate, setUpAssistant, startModelService, text, toolCall } from "./testing/modelservice.mjs";
import { withServedPage } from "./testing/page.mjs";
import { bundledPluginFolder, fixture } from "./testing/server.mjs";

const kPlugins = ["qx.quorl.connections.llm", "qx.quorl.agents.quorl", "qx.quorl.agents.tools.vault", "qx.quorl.agents.tools.window"];

function pluginFolders() {
  return kPlugins.map((id) => {
    const folder = bundledPluginFolder(id);
    if (!existsSync(join(folder, "manifest.json"))) throw new Error(`no plugin ${id} at ${folder}: build quorl_bundled_plugins first`);
    return folder;
  });
}

const kTides = "# Tides\n\nThe tide turns twice a day.\nSpring tides come with the full moon.\nNeap tides come between.\n";

const browser = await launchForFile();

// The stand-in's key: it must reach the service and never the page.
const kKey = `sk-test-${Math.random().toString(36).slice(2)}`;

// The editor over the vault Coast with the four plugins running and the
// stand-in service; connect false leaves the window without connections,
// and frontends are stand-in front-end plugins ({id: options} of
// frontendFiles) installed besides, and notes ({path: text}) more notes of
// Coast. body gets the page, the server, the service and file(path) on disk.
async function withChat(body, { connect = true, filter, frontends = {}, notes = {} } = {}) {
  const more = Object.fromEntries(Object.entries(notes).map(([path, text]) => [`Coast/${path}`, text]));
  const dir = await fixture({ "Coast/Tides.md": kTides, "Coast/Moon.md": "# Moon\n\nIt pulls the sea.\n", ...more, ...frontendFiles(frontends) });
  const service = await startModelService();
  try {
    await withServedPage(
      browser,
      {
        editor: true,
        vaults: [join(dir.dir, "Coast")],
        plugins: [...pluginFolders(), ...Object.keys(frontends).map((id) => join(dir.dir, "plugins", id))],
      },
      async (opened) => {
        await scanned(opened.server);
        if (connect) await setUpAssistant(opened.server, { baseUrl: service.baseUrl, key: kKey });
        await body({ ...opened, service });
      },
      filter ? { filter } : {},
    );
  } finally {
    await service.stop().catch(() => undefined);
    await dir.remove();
  }
}

// Opens the side panel and waits until its model list is read.
async function openChat(page) {
  await runCommand(page, "app:chat");
  const chat = page.getByTestId("chat-panel").getByTestId("chat");
  await chat.waitFor();
  return chat;
}

async function waitForModel(chat) {
  await eventually(async () => (await chat.getByRole("combobox", { name: "Model" }).locator("option").allTextContents()).includes("Stand-in · stand-in"));
}

async function ask(chat, question) {
  await chat.getByRole("textbox", { name: "Ask the assistant" }).fill(question);
  await chat.getByRole("textbox", { name: "Ask the assistant" }).press("Enter");
}

// The page's own request failures for calls it gave up.
const aborted = (problems) => problems.filter((p) => !/status of 499 /.test(p) && !/net::ERR_/.test(p));

test("an answer is painted as it streams, with the tool call's arguments and result, as safe Markdown, and the conversation outlives a reload", async () => {
  await withChat(async ({ page, service }) => {
    const held = gate();
    service.script(toolCall("call_1", "note_search", { query: "tide" }), finish("tool_calls"));
    service.script(
      text("The tide "),
      held,
      text("turns **twice** a day. <img src=x onerror=alert(1)> ![chart](http://198.51.100.7/chart.png)\n\n<script>window.hit = 1</script>"),
      finish(),
    );
    const remote = [];
    // Every answer the page is given, to look for the key in.
    const answers = [];
    page.on("response", (r) => {
      if (!/\/Watch[A-Za-z]+$/.test(new URL(r.url()).pathname)) answers.push(r.text().catch(() => ""));
    });
    page.on("request", (r) => {
      if (new URL(r.url()).hostname !== "127.0.0.1") remote.push(r.url());
    });
    const chat = await openChat(page);
    await waitForModel(chat);
    await ask(chat, "When does the tide turn?");

    // The tool call, with what it was given and what it answered.
    const tool = chat.locator('[data-testid=chat-tool][data-tool-title="Search Notes"]');
    await tool.waitFor();
    await eventually(async () => (await tool.getAttribute("data-status")) === "done");
    await tool.locator("summary").click();
    assert.deepEqual(JSON.parse(await tool.getByTestId("tool-input").textContent()), { query: "tide" });
    assert.match(await tool.getByTestId("tool-output").textContent(), /Tides\.md/);

    // The first piece is on the screen while the service still holds the rest.
    await chat.getByTestId("chat-text").filter({ hasText: "The tide" }).waitFor();
    assert.equal(service.requests[1].ended, false);
    held.open();
    const answer = chat.getByTestId("chat-text").last();
    await answer.locator("strong").filter({ hasText: "twice" }).waitFor();
    const shown = await answer.textContent();
    assert.match(shown, /<img src=x onerror=alert\(1\)>/);
    assert.match(shown, /\[image: chart\]/);
    assert.match(shown, /<script>window\.hit = 1<\/script>/);
    assert.equal(await chat.locator("img, script").count(), 0);
    assert.equal(await page.evaluate(() => window.hit), undefined);
    assert.deepEqual(remote, []);

    // The model got the tool's result and the tools of both plugins.
    const second = service.requests[1].body;
    const result = second.messages.find((m) => m.role === "tool");
    assert.equal(result.tool_call_id, "call_1");
    assert.match(result.content, /Tides\.md/);
    const offered = second.tools.map((t) => t.function.name);
    assert.ok(offered.includes("note_search") && offered.includes("note_edit_preview"), offered.join(" "));

    // The key went to the service, and to nothing the page read.
    assert.equal(service.requests[1].authorization, `Bearer ${kKey}`);
    for (const answer of await Promise.all(answers)) assert.ok(!answer.includes(kKey));
    assert.ok(!(await page.content()).includes(kKey));

    // After a reload the conversation is listed and shown, and the next
    // question carries on from it.
    await page.reload();
    await page.waitForSelector("[data-testid=app][data-started=yes]");
    const again = await openChat(page);
    await again.getByTestId("chat-question").filter({ hasText: "When does the tide turn?" }).waitFor();
    await again.getByTestId("chat-text").locator("strong").filter({ hasText: "twice" }).waitFor();
    assert.deepEqual(await again.getByRole("combobox", { name: "Conversation" }).locator("option:checked").allTextContents(), ["When does the tide turn?"]);
    await waitForModel(again);
    service.script(text("At noon."), finish());
    await ask(again, "And today?");
    await again.getByTestId("chat-text").filter({ hasText: "At noon." }).waitFor();
    const third = service.requests[2].body.messages.filter((m) => m.role === "user").map((m) => m.content);
    assert.deepEqual(third, ["When does the tide turn?", "And today?"]);
    // The tab shows the same conversation as the panel.
    await runCommand(page, "app:chat-tab");
    const tab = page.locator('[data-testid=chat][data-where="tab"]');
    await tab.getByTestId("chat-text").filter({ hasText: "At noon." }).waitFor();
    assert.equal(await tab.getByTestId("chat-question").count(), 2);
  });
});

test("Stop ends the call at the service and keeps what came", async () => {
  await withChat(
    async ({ page, service }) => {
      service.script(text("Half an answer"), () => new Promise(() => {}));
      const chat = await openChat(page);
      await waitForModel(chat);
      await ask(chat, "Tell me everything");
      await chat.getByTestId("chat-text").filter({ hasText: "Half an answer" }).waitFor();
      await chat.getByRole("button", { name: "Stop" }).click();
      // The service's connection closes before its answer ended.
      assert.equal(await service.requests[0].closed, true);
      await chat.locator('[data-testid=chat-ended][data-ended="stopped_by_user"]').waitFor();
      assert.equal(await chat.getByTestId("chat-text").textContent(), "Half an answer");
      await chat.getByRole("button", { name: "Send" }).waitFor();
    },
    { filter: aborted },
  );
});

test("a failed call shows its code and detail, and a missing connection links to the connections page", async () => {
  const cases = [
    {
      name: "no assistant connection",
      set: async (server) => setUpAssistant(server, { assistant: false }),
      code: "no_connection",
      check: async (page, chat) => {
        await chat.getByTestId("open-connections").click();
        await page.getByTestId("connections-page").waitFor();
      },
    },
    {
      name: "the service is down once the model is chosen",
      set: async (server, service) => setUpAssistant(server, { baseUrl: service.baseUrl }),
      chosen: async (service) => service.stop(),
      code: "all_failed",
      check: async (_page, chat) => {
        assert.equal(await chat.getByTestId("failure-detail").textContent(), "Assistant: unavailable");
        // The assistant's own words name the row that failed.
        assert.match(await chat.getByTestId("chat-text").textContent(), /every connection failed: Stand-in: unavailable/);
      },
    },
  ];
  for (const c of cases) {
    await withChat(
      async ({ page, server, service }) => {
        await c.set(server, service);
        const chat = await openChat(page);
        if (c.chosen) {
          await waitForModel(chat);
          await c.chosen(service);
        }
        await ask(chat, "Anyone there?");
        const failure = chat.getByTestId("chat-failure");
        await failure.waitFor();
        assert.equal(await failure.getAttribute("data-code"), c.code, c.name);
        // Words, not the code, tell the person what happened.
        assert.equal((await failure.textContent()).includes(c.code), false, c.name);
        await c.check(page, chat);
      },
      { connect: false },
    );
  }
});

test("an edit preview shows its diff; accepted it writes the note, rejected it leaves it, and over a note changed since it writes nothing", async () => {
  const proposed = kTides.replace("twice a day", "twice a day, about an hour later each day").replace("Neap tides come between.\n", "");
  const changed = kTides.replace("twice a day", "two times a day");
  for (const answer of ["Accept", "Reject", "Accept over a changed note"]) {
    await withChat(async ({ page, service, file }) => {
      service.script(toolCall("call_9", "note_edit_preview", { path: "Tides.md", proposedText: proposed }), finish("tool_calls"));
      service.script(text("Here is the change."), finish());
      await openFromTree(page, "Tides.md");
      const chat = await openChat(page);
      await waitForModel(chat);
      await chat.getByRole("button", { name: "Attach note" }).click();
      await chat.locator('[data-attached="Tides.md"]').waitFor();
      // The note's third line selected in its editor goes along too.
      await page.locator('[data-testid=note-tab][data-path="Tides.md"] .cm-line').nth(2).click();
      await page.keyboard.press("Home");
      await page.keyboard.press("Shift+End");
      await chat.getByRole("button", { name: "Attach selection" }).click();
      await chat.getByText("Selection of Tides", { exact: true }).waitFor();
      await ask(chat, "Say when the tide turns");
      const preview = chat.locator('[data-testid=edit-preview][data-path="Tides.md"]');
      await preview.waitFor();
      assert.equal(await preview.locator("[data-additions]").textContent(), "+1");
      assert.equal(await preview.locator("[data-deletions]").textContent(), "−2");
      const lines = await preview.locator("[data-sign]").evaluateAll((els) => els.map((e) => [e.dataset.sign, e.textContent]));
      assert.deepEqual(
        lines.filter(([sign]) => sign === "added" || sign === "removed"),
        [
          ["removed", "-The tide turns twice a day."],
          ["added", "+The tide turns twice a day, about an hour later each day."],
          ["removed", "-Neap tides come between."],
        ],
      );
      // The note went with the question.
      const asked = service.requests[0].body.messages.find((m) => m.role === "user").content;
      assert.equal(
        asked,
        `Say when the tide turns\n\nAttached note "Tides" (Tides.md):\n${kTides}` +
          `\n\nAttached note "Selection of Tides" (Tides.md):\nThe tide turns twice a day.`,
      );
      if (answer === "Accept over a changed note") {
        // Written elsewhere after the preview: accepting must not undo it.
        await writeFile(file("Tides.md"), changed);
        await preview.getByRole("button", { name: "Accept" }).click();
        await preview.getByTestId("preview-problem").filter({ hasText: "The note changed since the preview" }).waitFor();
        assert.equal(await readFile(file("Tides.md"), "utf8"), changed);
        assert.equal(await preview.getAttribute("data-answer"), "");
        return;
      }
      const before = await sha256(file("Tides.md"));
      await preview.getByRole("button", { name: answer }).click();
      await preview.getByTestId("preview-answer").waitFor();
      if (answer === "Accept") {
        await eventually(async () => (await sha256(file("Tides.md"))) === createHash("sha256").update(proposed).digest("hex"));
        // The open note shows the written text.
        await page.locator('[data-testid=note-tab][data-path="Tides.md"] .cm-content').filter({ hasText: "about an hour later" }).waitFor();
      } else {
        assert.equal(await sha256(file("Tides.md")), before);
        assert.equal(await readFile(file("Tides.md"), "utf8"), kTides);
      }
    });
  }
});

// The preview's diff counts the lines of the whole file, while the note
// service reads and writes the prose below the frontmatter: accepted, the
// change lands where the preview showed it and the frontmatter stays; one
// that changes the frontmatter is refused and writes nothing.
test("an edit preview of a note with frontmatter, accepted, writes the change it showed", async () => {
  const kHarbour = "---\ntitle: Harbour\ntype: place\n---\n\n# Harbour\n\nBoats rest here at night.\nThe quay is old.\nGulls sit on the posts.\n";
  const cases = [
    { what: "a change of the prose", proposed: kHarbour.replace("The quay is old.", "The quay is older than the town."), written: true },
    { what: "a change of the frontmatter", proposed: kHarbour.replace("type: place", "type: port"), written: false },
  ];
  for (const c of cases) {
    await withChat(async ({ page, service, file }) => {
      service.script(toolCall("call_7", "note_edit_preview", { path: "Harbour.md", proposedText: c.proposed }), finish("tool_calls"));
      service.script(text("Here is the change."), finish());
      const chat = await openChat(page);
      await waitForModel(chat);
      await ask(chat, "Make the quay older");
      const preview = chat.locator('[data-testid=edit-preview][data-path="Harbour.md"]');
      await preview.waitFor();
      await preview.getByRole("button", { name: "Accept" }).click();
      if (c.written) {
        await preview.getByTestId("preview-answer").waitFor();
        await eventually(async () => (await readFile(file("Harbour.md"), "utf8")) === c.proposed);
      } else {
        await preview.getByTestId("preview-problem").filter({ hasText: "the note's properties" }).waitFor();
        assert.equal(await readFile(file("Harbour.md"), "utf8"), kHarbour, c.what);
      }
    }, { notes: { "Harbour.md": kHarbour } });
  }
});

test("a plugin's conversation view is shown with the conversation it follows", async () => {
  const talk = {
    conversation: true,
    manifest: { id: "org.t.talk", name: "Talk", version: "1.0.0", protocol: 1, frontend: {}, contributes: { viewCapabilities: ["conversation"] } },
  };
  await withChat(
    async ({ page, service }) => {
      const chat = await openChat(page);
      // Drawn in a frame at the plugin's own origin, told each change of the
      // conversation it follows.
      const tag = chat.locator('iframe[data-plugin-frame="org.t.talk"][data-frame-role=view]');
      const view = tag.contentFrame().getByTestId("conversation-view");
      await view.waitFor();
      assert.equal(new URL(await tag.evaluate((el) => el.src)).hostname, "org.t.talk.plugin.localhost");
      assert.equal(await view.textContent(), "org.t.talk shows ");
      await waitForModel(chat);
      service.script(text("Hello."), finish());
      await ask(chat, "Hello?");
      await chat.getByTestId("chat-text").filter({ hasText: "Hello." }).waitFor();
      await eventually(async () => /^org\.t\.talk shows [0-9a-f-]{36}$/.test(await view.textContent()));
      await chat.getByRole("button", { name: "New", exact: true }).click();
      await eventually(async () => (await view.textContent()) === "org.t.talk shows ");
    },
    { frontends: { "org.t.talk": talk } },
  );
});

test("a conversation kept by one window of the vault is listed in another", async () => {
  await withChat(async ({ page, context, service }) => {
    const other = await context.newPage();
    await other.goto(page.url());
    await other.waitForSelector("[data-testid=app][data-started=yes]");
    const there = await openChat(other);
    const chat = await openChat(page);
    await waitForModel(chat);
    service.script(text("Twice."), finish());
    await ask(chat, "How often?");
    await chat.getByTestId("chat-text").filter({ hasText: "Twice." }).waitFor();
    const listed = there.getByRole("combobox", { name: "Conversation" }).locator("option", { hasText: "How often?" });
    await listed.waitFor({ state: "attached" });
    await there.getByRole("combobox", { name: "Conversation" }).selectOption({ label: "How often?" });
    await there.getByTestId("chat-text").filter({ hasText: "Twice." }).waitFor();
  });
});

test("the model picker lists every model of every connection the assistant talks to, and the chosen one answers", async () => {
  const spare = await startModelService({ models: ["big", "small"] });
  try {
    await withChat(
      async ({ page, server, service }) => {
        await setUpAssistant(server, { baseUrl: service.baseUrl, more: [{ name: "Spare", baseUrl: spare.baseUrl }] });
        const chat = await openChat(page);
        const picker = chat.getByRole("combobox", { name: "Model" });
        await eventually(async () => (await picker.locator("option").count()) === 3);
        assert.deepEqual(await picker.locator("option").allTextContents(), ["Stand-in · stand-in", "Spare · big", "Spare · small"]);
        await picker.selectOption({ label: "Spare · small" });
        spare.script(text("From the spare."), finish());
        await ask(chat, "Who answers?");
        await chat.getByTestId("chat-text").filter({ hasText: "From the spare." }).waitFor();
        assert.equal(spare.requests[0].body.model, "small");
        assert.equal(service.requests.length, 0);
      },
      { connect: false },
    );
  } finally {
    await spare.stop();
  }
});
