// Proofreading in Debian's chromium against the real plugin host running the
// proofreading program and the model connection plugin, the model a
// stand-in OpenAI-compatible service on 127.0.0.1: "Proofread note" sends
// the open note's lines (not those of its code block) to the model and shows
// its corrections line by line; an accepted one is in the file on disk, a
// rejected one is not, and one accepted after the file changed elsewhere is
// refused with the file left as it was changed.
import assert from "node:assert/strict";
import { existsSync } from "node:fs";
import { readFile, writeFile } from "node:fs/promises";
import { createServer } from "node:http";
import { join } from "node:path";
import { test } from "node:test";
import { launchForFile } from "./testing/browser.mjs";
import { importModules } from "./testing/bundle.mjs";
import { openFromTree, runCommand, scanned, tabFrame } from "./testing/editor.mjs";
import { eventually } from "./testing/eventually.mjs";
import { withServedPage } from "./testing/page.mjs";
import { bundledPluginFolder, fixture } from "./testing/server.mjs";

const kPluginId = "qx.quorl.tools.proofreading";
const kConnectionsPlugin = "qx.quorl.connections.llm";

function pluginFolder(id) {
  const folder = bundledPluginFolder(id);
  if (!existsSync(join(folder, "manifest.json"))) throw new Error(`no plugin ${id} at ${folder}: build quorl_bundled_plugins first`);
  return folder;
}

const kNote = [
  "---",
  "title: Harbour",
  "tags: [sea]",
  "---",
  "# Harbour",
  "",
  "Teh boats came in at dusk.",
  "- the nets were laid out in teh sun",
  "",
  "```",
  "teh code stays as it is",
  "```",
  "The gulls sang over teh water.",
  "",
].join("\n");

// The stand-in model: each numbered line the prompt holds that says "teh"
// comes back with "the", the answer form the system prompt asks for.
async function startModel() {
  const prompts = [];
  const server = createServer((req, res) => {
    let body = "";
    req.on("data", (chunk) => (body += chunk));
    req.on("end", () => {
      if (req.url !== "/v1/chat/completions") {
        res.writeHead(404).end();
        return;
      }
      const user = JSON.parse(body).messages.findLast((m) => m.role === "user")?.content ?? "";
      prompts.push(user);
      const rows = [];
      for (const piece of user.split("⟦").slice(1)) {
        const close = piece.indexOf("⟧");
        const text = piece.slice(close + 1).trim();
        if (/\bteh\b/i.test(text)) rows.push(`${piece.slice(0, close)}|${text.replace(/\bTeh\b/g, "The").replace(/\bteh\b/g, "the")}`);
      }
      res.writeHead(200, { "Content-Type": "application/json" }).end(
        JSON.stringify({ id: "c1", object: "chat.completion", choices: [{ index: 0, message: { role: "assistant", content: rows.join("\n") }, finish_reason: "stop" }] }),
      );
    });
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  return { url: `http://127.0.0.1:${server.address().port}/v1`, prompts, stop: () => new Promise((resolve) => server.close(resolve)) };
}

const post = async (server, path, body) => {
  const reply = await fetch(`${server.url}${path}`, { method: "POST", headers: { "Content-Type": "application/json" }, body: JSON.stringify(body) });
  return { status: reply.status, body: await reply.json().catch(() => ({})) };
};

const { readCorrections, withLine, wordDiff, kMostCells } = await importModules([
  "../plugins/tools-proofreading/frontend/lines.ts",
  "../plugins/tools-proofreading/frontend/worddiff.ts",
]);

test("an answer's corrections are those that name a line of the body and change it, once a line", () => {
  const body = "one\ntwo\r\nthree";
  const answer = {
    lines: [
      { line: 2, text: "TWO\r" },
      { line: 2, text: "again" },
      { line: 1, text: "one" },
      { line: 4, text: "past the end" },
      { line: 0, text: "before the start" },
      { line: 1.5, text: "no line" },
      { line: "3", text: "a text" },
      { line: 3, text: "split\ninto two" },
      { line: 3, text: "THREE" },
    ],
  };
  assert.deepEqual(readCorrections(body, answer), [
    { line: 2, before: "two\r", after: "TWO\r" },
    { line: 3, before: "three", after: "THREE" },
  ]);
  assert.deepEqual(readCorrections(body, { lines: "none" }), []);
  assert.equal(withLine(body, 3, "THREE"), "one\ntwo\r\nTHREE");
  assert.equal(withLine(body, 4, "x"), body);
});

// A side of a word diff written short: changed pieces in [brackets].
const written = (pieces) => pieces.map((p) => (p.changed ? `[${p.text}]` : p.text)).join("");

test("the word diff marks the words a correction removed and added, the rest of the line kept", () => {
  const cases = [
    ["Teh boats came in at dusk.", "The boats came in at dusk.", "[Teh] boats came in at dusk.", "[The] boats came in at dusk."],
    ["- the nets were laid out in teh sun", "- the nets were laid out in the sun", "- the nets were laid out in [teh] sun", "- the nets were laid out in [the] sun"],
    // The blank between two changed words is part of one change.
    ["a big red ball", "a small blue ball", "a [big red] ball", "a [small blue] ball"],
    ["the cat sat", "the cat sat down", "the cat sat", "the cat sat[ down]"],
    ["it is is fine", "it is fine", "it is [is ]fine", "it is fine"],
    ["Hello,world", "Hello, world", "Hello,world", "Hello,[ ]world"],
    ["café crème", "café crémé", "café [crème]", "café [crémé]"],
    ["", "New line", "", "[New line]"],
    ["<b>teh</b> & co", "<b>the</b> & co", "<b>[teh]</b> & co", "<b>[the]</b> & co"],
  ];
  for (const [before, after, wantBefore, wantAfter] of cases) {
    const diff = wordDiff(before, after);
    assert.deepEqual([written(diff.before), written(diff.after)], [wantBefore, wantAfter], `${before} → ${after}`);
    // Each side is its line, in pieces that alternate kept and changed.
    assert.equal(diff.before.map((p) => p.text).join(""), before);
    assert.equal(diff.after.map((p) => p.text).join(""), after);
    for (const side of [diff.before, diff.after]) side.slice(1).forEach((p, i) => assert.notEqual(p.changed, side[i].changed));
  }
});

test("the word diff is bounded: a long line with one typo is cheap, a long line rewritten falls back to the whole lines", () => {
  const words = (n, w) => Array.from({ length: n }, (_, i) => `${w}${i}`).join(" ");
  const long = words(20_000, "w");
  const typo = long.replace("w10000 ", "w10000x ");
  const one = wordDiff(long, typo);
  assert.deepEqual(
    one.after.filter((p) => p.changed).map((p) => p.text),
    ["w10000x"],
  );
  // Every word differs: the middle is the whole line (words and the blanks
  // between), past the bound.
  const side = Math.ceil(Math.sqrt(kMostCells) / 2) + 1;
  assert.equal(wordDiff(words(side, "a"), words(side, "b")), undefined);
  assert.notEqual(wordDiff(words(side - 2, "a"), words(side - 2, "b")), undefined);
  assert.equal(wordDiff("one two", "three four", 4), undefined);
});

const browser = await launchForFile();

test("the corrections of the open note show line by line; an accepted one is written, a rejected one is not, and a stale one is refused", async () => {
  const dir = await fixture({ "Garden/Harbour.md": kNote });
  const model = await startModel();
  try {
    await withServedPage(
      browser,
      { editor: true, vaults: [join(dir.dir, "Garden")], plugins: [pluginFolder(kConnectionsPlugin), pluginFolder(kPluginId)] },
      async ({ page, server, file }) => {
        await scanned(server);
        // The connection to the stand-in, and the plugin's setting naming it.
        const made = await post(server, "/quorl.v1.ProviderConnectionService/CreateProviderConnection", {
          typeId: `${kConnectionsPlugin}/openai-compatible`,
          name: "Stand-in model",
          fields: { baseUrl: model.url },
        });
        const id = made.body.connection?.id;
        assert.ok(id, JSON.stringify(made.body));
        const written = await post(server, "/quorl.v1.SettingsService/WriteSettings", {
          settings: [{ at: [kPluginId, "connections"], value: JSON.stringify([{ connection: id, model: "stand-in" }]) }],
        });
        assert.equal(written.status, 200, JSON.stringify(written.body));
        // The host reads the setting once its settings watch saw the file.
        await eventually(async () => (await post(server, `/${kPluginId}/CorrectText`, { text: "teh" })).status === 200);
        model.prompts.length = 0;

        await openFromTree(page, "Harbour.md");
        await runCommand(page, "proofreading.note");
        const review = tabFrame(page, kPluginId).locator("[data-testid=proofreading][data-phase=ready]");
        await review.waitFor();
        const rows = review.getByTestId("proofreading-line");
        const shown = await rows.evaluateAll((els) =>
          els.map((e) => [Number(e.dataset.line), e.querySelector("[data-testid=proofreading-before]").textContent, e.querySelector("[data-testid=proofreading-after]").textContent]),
        );
        // Body lines, counted below the frontmatter; the list item keeps its mark.
        assert.deepEqual(shown, [
          [3, "Teh boats came in at dusk.", "The boats came in at dusk."],
          [4, "- the nets were laid out in teh sun", "- the nets were laid out in the sun"],
          [9, "The gulls sang over teh water.", "The gulls sang over the water."],
        ]);
        const row = (line) => review.locator(`[data-testid=proofreading-line][data-line="${line}"]`);
        // Within a line, the words removed and added are marked.
        const marks = (line) =>
          row(line).evaluate((e) => [
            e.querySelector("[data-word-diff]").dataset.wordDiff,
            [...e.querySelectorAll("[data-testid=proofreading-before] del")].map((d) => d.textContent),
            [...e.querySelectorAll("[data-testid=proofreading-after] ins")].map((d) => d.textContent),
          ]);
        assert.deepEqual(await marks(4), ["words", ["teh"], ["the"]]);
        assert.equal(model.prompts.length, 1);
        assert.ok(!model.prompts[0].includes("code stays"), model.prompts[0]);

        await row(3).getByTestId("proofreading-accept").click();
        await review.locator('[data-line="3"][data-decision=accepted]').waitFor();
        await row(4).getByTestId("proofreading-reject").click();
        await review.locator('[data-line="4"][data-decision=rejected]').waitFor();
        const afterAccept = await readFile(file("Harbour.md"), "utf8");
        assert.equal(afterAccept, kNote.replace("Teh boats", "The boats"));

        // Changed elsewhere after the review last wrote it: the next accept is refused.
        const changed = `${afterAccept}Added by hand.\n`;
        await writeFile(file("Harbour.md"), changed);
        await row(9).getByTestId("proofreading-accept").click();
        await review.getByTestId("proofreading-problem").filter({ hasText: "changed since it was read" }).waitFor();
        assert.equal(await row(9).getAttribute("data-decision"), "open");
        assert.equal(await readFile(file("Harbour.md"), "utf8"), changed);
      },
    );
  } finally {
    await model.stop();
    await dir.remove();
  }
});
