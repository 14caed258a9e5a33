// The tag pane in Debian's chromium, against the real plugin host running
// the tags plugin's own program: the tree's counts are the fixture's, a
// click searches for the tag, and setting and clearing tags on notes
// rewrites only their frontmatter key "tags", the pane following at once.
import assert from "node:assert/strict";
import { readFile, writeFile } from "node:fs/promises";
import { join } from "node:path";
import { test } from "node:test";
import { launchForFile } from "./testing/browser.mjs";
import { importModules } from "./testing/bundle.mjs";
import { openFromTree, scanned, sha256, treeItem } from "./testing/editor.mjs";
import { eventually } from "./testing/eventually.mjs";
import { withServedPage } from "./testing/page.mjs";
import { fixture } from "./testing/server.mjs";
import { toolPluginFolder, withToolPlugins } from "./testing/toolplugins.mjs";

const kPlugin = "qx.quorl.tools.taxonomy";
// The notes the test tags carry identifiers already: the host gives a note
// without one an identifier when it writes its frontmatter.
const kFiles = {
  "Roses.md": "---\nid: 01JH2X9ZQ3M4N5P6R7S8T9V0WA\ntitle: Roses\ntags: [garden/flowers, Summer]\nsown: 2024-03-01\n---\n# Roses\nPruning notes.\n",
  "Basil.md": "---\ntags:\n  - garden/herbs\n  - kitchen\n---\n# Basil\n",
  "Mint.md": "---\nid: 01JH2X9ZQ3M4N5P6R7S8T9V0WC\ntags: garden/herbs\n---\n# Mint\n",
  "Ponds.md": "---\nid: 01JH2X9ZQ3M4N5P6R7S8T9V0WB\ntags: [\"#Garden\", summer]\nrating: 4\n---\n# Ponds\nFrogs.\n",
  "Tools.md": "# Tools\nNo tags here.\n",
};
// The tree the fixture's tags make: [tag, notes that have it or one under
// it], each spelled as the note first in path order spells it.
const kTop = [
  ["garden", 4],
  ["summer", 2],
  ["kitchen", 1],
];
const kUnderGarden = [
  ["garden/herbs", 2],
  ["garden/flowers", 1],
];

const { buildTree, heldTags, suggestions } = await importModules(["../plugins/tools-taxonomy/frontend/tags.ts"]);

test("the tag tree counts each note once under every level, keeps the first spelling of each level, and reuses the nodes that did not change", () => {
  const map = { "b.md": ["Projects/Web", "home"], "a.md": ["projects"], "c.md": ["Projects/web/css", "projects/Web"] };
  const flat = (nodes, depth = 0) => nodes.flatMap((n) => [[depth, n.tag, n.name, n.count], ...flat(n.children, depth + 1)]);
  const tree = buildTree(map);
  assert.deepEqual(flat(tree), [
    [0, "projects", "projects", 3],
    [1, "projects/Web", "Web", 2],
    [2, "projects/Web/css", "css", 1],
    [0, "home", "home", 1],
  ]);
  // A change under "home" leaves the "projects" branch as it was.
  const next = buildTree({ ...map, "d.md": ["home"] }, tree);
  assert.equal(next.find((n) => n.tag === "projects"), tree[0]);
  assert.notEqual(next.find((n) => n.tag === "home"), tree[1]);
  assert.equal(next.find((n) => n.tag === "home").count, 2);
});

test("the tags offered for a note: the recent first, none it has, none twice, those holding what is typed", () => {
  const counted = [{ tag: "garden" }, { tag: "Summer" }, { tag: "kitchen" }];
  assert.deepEqual(suggestions(["pruning", "summer"], counted, ["Garden"], ""), ["pruning", "summer", "kitchen"]);
  assert.deepEqual(suggestions(["pruning"], counted, [], "#KIT"), ["kitchen"]);
  assert.deepEqual(suggestions([], counted, [], "", 2), ["garden", "Summer"]);
});

test("the tags of several notes: each once, in the first spelling met, with the notes that have it", () => {
  const map = { "a.md": ["Garden", "summer"], "b.md": ["garden", "kitchen", "Garden"], "c.md": [] };
  const cases = [
    [["a.md", "b.md"], [["Garden", ["a.md", "b.md"]], ["summer", ["a.md"]], ["kitchen", ["b.md"]]]],
    [["b.md", "a.md"], [["garden", ["b.md", "a.md"]], ["kitchen", ["b.md"]], ["summer", ["a.md"]]]],
    [["c.md", "gone.md"], []],
  ];
  for (const [paths, want] of cases) {
    assert.deepEqual(
      heldTags(map, paths).map((h) => [h.tag, h.notes]),
      want,
      paths.join(", "),
    );
  }
});

const browser = await launchForFile();

// The tag pane is drawn in a frame of the plugin's own.
const pane = (page) => page.frameLocator(`iframe[data-plugin-frame="${kPlugin}"][data-frame-role=slot]`);

// The tree's rows as [level, tag, count], in the order shown.
const treeRows = (page) =>
  pane(page)
    .locator("[data-testid=tag-tree] > li[data-tag]")
    .evaluateAll((els) => els.map((e) => [Number(e.getAttribute("aria-level")), e.dataset.tag, Number(e.querySelector("[data-count]").textContent)]));
const topRows = async (page) => (await treeRows(page)).filter(([level]) => level === 1).map(([, tag, count]) => [tag, count]);
// The rows one level under tag, up to the next row of its own level.
async function childRows(page, tag) {
  const rows = await treeRows(page);
  const at = rows.findIndex(([, t]) => t === tag);
  const out = [];
  for (const [level, t, count] of rows.slice(at + 1)) {
    if (level <= rows[at][0]) break;
    if (level === rows[at][0] + 1) out.push([t, count]);
  }
  return out;
}
const same = (a, b) => JSON.stringify(a) === JSON.stringify(b);
// The recent tags come with the tag list, which the pane reads again after
// a change: the tag just used leads the suggestions once that read is in.
async function offeredFirst(page, tag) {
  const first = () => pane(page).getByTestId("tag-suggestions").locator("[data-suggested-tag]").first().getAttribute("data-suggested-tag");
  await eventually(async () => (await first()) === tag).catch(async () => assert.equal(await first(), tag));
}

// The frontmatter's lines other than the key "tags" (and its list items),
// and what follows the frontmatter.
function apartFromTags(text) {
  const end = text.indexOf("\n---\n", 4);
  const lines = text.slice(4, end).split("\n");
  const kept = [];
  let inTags = false;
  for (const line of lines) {
    if (/^tags:/.test(line)) inTags = true;
    else if (inTags && /^\s+-/.test(line)) continue;
    else inTags = false;
    if (!inTags) kept.push(line);
  }
  return { kept, rest: text.slice(end) };
}

test("the tag pane counts the notes under each tag, and a click searches for the tag", async () => {
  await withToolPlugins(browser, { files: kFiles, plugins: [kPlugin] }, async ({ page, file }) => {
    await pane(page).locator("[data-testid=tag-pane][data-loaded=yes]").waitFor();
    await eventually(async () => same(await topRows(page), kTop));
    await pane(page).locator('[data-testid=tag-tree] li[data-tag="garden"] [data-expand]').click();
    assert.deepEqual(await childRows(page, "garden"), kUnderGarden);

    // A click puts hasTag into the search box, as a query, and finds the notes.
    await pane(page).locator('[data-testid=tag-tree] li[data-tag="garden/herbs"] [data-tag-search]').click();
    assert.equal(await page.getByTestId("search").inputValue(), 'hasTag("garden/herbs")');
    assert.equal(await page.getByTestId("query-mode").getAttribute("aria-pressed"), "true");
    const hits = () => page.getByTestId("search-results").locator("[data-path]").evaluateAll((els) => els.map((e) => e.dataset.path).sort());
    await eventually(async () => same(await hits(), ["Basil.md", "Mint.md"]));

    // A note written outside the window joins the tree.
    await writeFile(file("Fern.md"), "---\ntags: [garden/ferns]\n---\n# Fern\n");
    await eventually(async () => same((await topRows(page))[0], ["garden", 5]));
  });
});

test("tags set and cleared on two notes rewrite only their tags, the recent tag offered first", async () => {
  await withToolPlugins(browser, { files: kFiles, plugins: [kPlugin] }, async ({ page, file }) => {
    await pane(page).locator("[data-testid=tag-pane][data-loaded=yes]").waitFor();
    const untouched = ["Basil.md", "Mint.md", "Tools.md"];
    const before = Object.fromEntries(await Promise.all(Object.keys(kFiles).map(async (p) => [p, await readFile(file(p), "utf8")])));
    const hashes = Object.fromEntries(await Promise.all(untouched.map(async (p) => [p, await sha256(file(p))])));
    const noteTags = () => pane(page).getByTestId("note-tag-list").locator("[data-note-tag]").evaluateAll((els) => els.map((e) => e.dataset.noteTag));

    // Roses: a new tag added, one cleared.
    await openFromTree(page, "Roses.md");
    await pane(page).locator('[data-testid=note-tags][data-path="Roses.md"]').waitFor();
    assert.deepEqual(await noteTags(), ["garden/flowers", "Summer"]);
    await pane(page).getByTestId("add-tag").fill("pruning");
    await pane(page).getByTestId("add-tag").press("Enter");
    await eventually(async () => same(await noteTags(), ["garden/flowers", "Summer", "pruning"]));
    await pane(page).locator('[data-note-tag="Summer"] [data-clear-tag]').click();
    await eventually(async () => same(await noteTags(), ["garden/flowers", "pruning"]));

    // Ponds: the tag just used is offered first, and taken from there.
    await openFromTree(page, "Ponds.md");
    await pane(page).locator('[data-testid=note-tags][data-path="Ponds.md"]').waitFor();
    await offeredFirst(page, "pruning");
    await pane(page).locator('[data-suggested-tag="pruning"]').click();
    await eventually(async () => same(await noteTags(), ["Garden", "summer", "pruning"]));

    // On disk: only the key "tags" of the two notes changed.
    const wanted = { "Roses.md": ["garden/flowers", "pruning"], "Ponds.md": ["Garden", "summer", "pruning"] };
    for (const [path, tags] of Object.entries(wanted)) {
      const now = await readFile(file(path), "utf8");
      assert.deepEqual(apartFromTags(now), apartFromTags(before[path]), `${path}: nothing but its tags changed`);
      for (const tag of tags) assert.ok(now.includes(tag), `${path} holds ${tag}`);
      if (path === "Roses.md") assert.ok(!/Summer/.test(now), "Roses lost Summer");
    }
    for (const p of untouched) assert.equal(await sha256(file(p)), hashes[p], `${p} is not written`);

    // The tree follows: summer is down to one note, pruning has two.
    await eventually(async () => {
      const top = Object.fromEntries(await topRows(page));
      return top.summer === 1 && top.pruning === 2 && top.garden === 4;
    });
  });
});

test("a note picked in the files pane's menu has its tags set there, without opening it", async () => {
  await withToolPlugins(browser, { files: kFiles, plugins: [kPlugin] }, async ({ page, file }) => {
    await pane(page).locator("[data-testid=tag-pane][data-loaded=yes]").waitFor();
    await openFromTree(page, "Roses.md");
    await treeItem(page, "Mint.md").click({ button: "right" });
    await page.locator(`[data-plugin-command="${kPlugin}:note.tag"]`).click();
    const editor = pane(page).locator('[data-testid=note-tags][data-path="Mint.md"]');
    await editor.waitFor();
    // The focus follows once the command's answer reached the page, which
    // then focuses the pane's frame: the editor may be drawn before that.
    await eventually(
      async () =>
        (await pane(page).getByTestId("add-tag").evaluate((e) => e === document.activeElement && document.hasFocus())) &&
        (await page.evaluate(() => document.activeElement?.dataset.frameRole)) === "slot",
      { saw: async () => `in the pane's frame the focus is on ${await pane(page).locator("body").evaluate(() => document.activeElement?.outerHTML.slice(0, 80))}, in the page on ${await page.evaluate(() => document.activeElement?.outerHTML.slice(0, 80))}` },
    );
    await pane(page).getByTestId("add-tag").fill("kitchen");
    await pane(page).getByTestId("add-tag").press("Enter");
    await eventually(async () => (await readFile(file("Mint.md"), "utf8")) === "---\nid: 01JH2X9ZQ3M4N5P6R7S8T9V0WC\ntags:\n  - garden/herbs\n  - kitchen\n---\n# Mint\n");
    // Back to the open note.
    await pane(page).getByTestId("unpick-note").click();
    await pane(page).locator('[data-testid=note-tags][data-path="Roses.md"]').waitFor();
    await eventually(async () => same((await topRows(page)).find(([tag]) => tag === "kitchen"), ["kitchen", 2]));
  });
});

// The files pane's selection, as the paths of the rows marked selected.
const selectedRows = (page) =>
  page.getByTestId("file-tree").locator("[role=treeitem][aria-selected=true]").evaluateAll((els) => els.map((e) => e.dataset.path));
const snapshot = async (file) => Object.fromEntries(await Promise.all(Object.keys(kFiles).map(async (p) => [p, await readFile(file(p), "utf8")])));

test("Ctrl-click picks two notes in the files pane; Tags… tags both, and only their tags change on disk", async () => {
  await withToolPlugins(browser, { files: kFiles, plugins: [kPlugin] }, async ({ page, file }) => {
    await pane(page).locator("[data-testid=tag-pane][data-loaded=yes]").waitFor();
    const before = await snapshot(file);
    await openFromTree(page, "Roses.md");
    await treeItem(page, "Ponds.md").click({ modifiers: ["ControlOrMeta"] });
    assert.deepEqual(await selectedRows(page), ["Ponds.md", "Roses.md"]);
    await page.getByTestId("files-selected").filter({ hasText: "2 selected" }).waitFor();
    // Ctrl-click opens nothing: the open note stays.
    assert.equal(await page.locator('[data-testid=note-tab][data-path="Ponds.md"]').count(), 0);

    // The pane's own commands act on the row the menu is opened on.
    await treeItem(page, "Ponds.md").click({ button: "right" });
    await page.locator("[data-testid=file-menu] [data-action=rename]").click();
    assert.equal(await page.getByTestId("rename-dialog").getByRole("textbox").inputValue(), "Ponds");
    await page.keyboard.press("Escape");
    await page.getByTestId("rename-dialog").waitFor({ state: "detached" });
    assert.deepEqual(await selectedRows(page), ["Ponds.md", "Roses.md"], "the menu over a picked row keeps the selection");

    await treeItem(page, "Ponds.md").click({ button: "right" });
    await page.locator(`[data-plugin-command="${kPlugin}:note.tag"]`).click();
    const editor = pane(page).locator("[data-testid=note-tags][data-notes='2']");
    await editor.waitFor();
    assert.equal(await editor.getByTestId("note-tags-title").textContent(), "2 notes");
    // Summer is on both (spelled apart), garden/flowers on one of the two.
    const chips = () => editor.locator("[data-note-tag]").evaluateAll((els) => els.map((e) => [e.dataset.noteTag, e.dataset.on]));
    assert.deepEqual(await chips(), [
      ["Garden", "some"],
      ["summer", "all"],
      ["garden/flowers", "some"],
    ]);
    await pane(page).getByTestId("add-tag").fill("pruning");
    await pane(page).getByTestId("add-tag").press("Enter");
    await eventually(async () => (await chips()).some(([tag, on]) => tag === "pruning" && on === "all"));

    const after = await snapshot(file);
    for (const path of ["Roses.md", "Ponds.md"]) {
      assert.deepEqual(apartFromTags(after[path]), apartFromTags(before[path]), `${path}: nothing but its tags changed`);
      assert.match(after[path], /pruning/, path);
    }
    for (const path of ["Basil.md", "Mint.md", "Tools.md"]) assert.equal(after[path], before[path], `${path} is byte for byte as it was`);
    // A plain click goes back to one note, in both panes; the tag just set
    // is offered first.
    await treeItem(page, "Mint.md").click();
    await pane(page).locator('[data-testid=note-tags][data-path="Mint.md"]').waitFor();
    assert.deepEqual(await selectedRows(page), ["Mint.md"]);
    await offeredFirst(page, "pruning");
  });
});

test("Shift-click and Shift+arrows pick a range of the rows shown, Ctrl-click and Space one row, Ctrl+A all, Escape goes back to one; a tag some have is cleared from those", async () => {
  await withToolPlugins(browser, { files: kFiles, plugins: [kPlugin] }, async ({ page, file }) => {
    await pane(page).locator("[data-testid=tag-pane][data-loaded=yes]").waitFor();
    const before = await snapshot(file);
    await openFromTree(page, "Basil.md");
    const pick = async (path, modifier) => treeItem(page, path).click({ modifiers: [modifier] });
    // Each step and the selection after it; a range runs from the row last
    // clicked without Shift.
    const steps = [
      [() => pick("Ponds.md", "Shift"), ["Basil.md", "Mint.md", "Ponds.md"]],
      [() => pick("Mint.md", "Shift"), ["Basil.md", "Mint.md"]],
      [() => page.keyboard.press("Shift+ArrowDown"), ["Basil.md", "Mint.md", "Ponds.md"]],
      [() => page.keyboard.press("Shift+ArrowDown"), ["Basil.md", "Mint.md", "Ponds.md", "Roses.md"]],
      [() => page.keyboard.press("Escape"), ["Basil.md"]],
      // With no range begun, the keys start one at the focused row.
      [() => page.keyboard.press("Shift+ArrowUp"), ["Ponds.md", "Roses.md"]],
      [() => pick("Tools.md", "ControlOrMeta"), ["Ponds.md", "Roses.md", "Tools.md"]],
      [() => pick("Roses.md", "ControlOrMeta"), ["Ponds.md", "Tools.md"]],
      [() => pick("Mint.md", "Shift"), ["Mint.md", "Ponds.md", "Roses.md"]],
      [() => page.keyboard.press("Space"), ["Ponds.md", "Roses.md"]],
      [() => treeItem(page, "Basil.md").click({ modifiers: ["ControlOrMeta", "Shift"] }), ["Basil.md", "Mint.md", "Ponds.md", "Roses.md"]],
      [() => page.keyboard.press("ControlOrMeta+a"), ["Basil.md", "Mint.md", "Ponds.md", "Roses.md", "Tools.md"]],
      [() => page.keyboard.press("Escape"), ["Basil.md"]],
    ];
    for (const [i, [step, want]] of steps.entries()) {
      await step();
      assert.deepEqual(await selectedRows(page), want, `step ${i + 1}`);
    }
    assert.equal(await page.locator("[data-testid=note-tab][data-path]").count(), 1, "no step opened a note");

    // The menu over a row outside the selection makes it the selection;
    // over one inside, the command is told all of them.
    await treeItem(page, "Tools.md").click({ button: "right" });
    await page.keyboard.press("Escape");
    assert.deepEqual(await selectedRows(page), ["Tools.md"]);
    await treeItem(page, "Basil.md").click();
    await treeItem(page, "Ponds.md").click({ modifiers: ["Shift"] });
    await treeItem(page, "Mint.md").click({ button: "right" });
    await page.locator(`[data-plugin-command="${kPlugin}:note.tag"]`).click();
    const editor = pane(page).locator("[data-testid=note-tags][data-notes='3']");
    await editor.waitFor();
    // garden/herbs is on Basil and Mint, not Ponds: its ✕ clears it from those two.
    await editor.locator('[data-note-tag="garden/herbs"][data-on=some] [data-clear-tag]').click();
    await editor.locator('[data-note-tag="garden/herbs"]').waitFor({ state: "detached" });
    const after = await snapshot(file);
    assert.equal(after["Mint.md"], "---\nid: 01JH2X9ZQ3M4N5P6R7S8T9V0WC\n---\n# Mint\n");
    assert.deepEqual(apartFromTags(after["Basil.md"]).rest, apartFromTags(before["Basil.md"]).rest);
    assert.doesNotMatch(after["Basil.md"], /herbs/);
    for (const path of ["Ponds.md", "Roses.md", "Tools.md"]) assert.equal(after[path], before[path], `${path} is byte for byte as it was`);
  });
});

test("after a switch to a vault without tags the pane lists and offers none, and back again it and the title (the page's and the tabs the shell titles the window from) follow the first vault", async () => {
  const dir = await fixture({ "First/Roses.md": kFiles["Roses.md"], "Second/Plain.md": "# Plain\nNo tags.\n" });
  const switchVault = async (page, name) => {
    await page.keyboard.press("Control+k");
    await page.locator('[data-command="app:switch-vault"]').click();
    await page.getByTestId("welcome").waitFor();
    await page.getByTestId("vault-rows").getByRole("button", { name: new RegExp(`^${name}`) }).click();
    await page.getByTestId("welcome").waitFor({ state: "detached" });
  };
  try {
    const options = { editor: true, vaults: [join(dir.dir, "First"), join(dir.dir, "Second")], plugins: [toolPluginFolder(kPlugin)] };
    await withServedPage(
      browser,
      options,
      async ({ page, server }) => {
        await scanned(server);
        await pane(page).locator("[data-testid=tag-pane][data-loaded=yes]").waitFor();
        await eventually(async () => (await topRows(page)).some(([tag]) => tag === "garden"));
        await openFromTree(page, "Roses.md");
        await eventually(async () => (await page.title()) === "quorl — Roses.md");

        await switchVault(page, "Second");
        await openFromTree(page, "Plain.md");
        await eventually(async () => same(await topRows(page), []));
        await pane(page).getByTestId("add-tag").click();
        assert.deepEqual(await pane(page).getByTestId("tag-suggestions").locator("[data-suggested-tag]").allTextContents(), []);
        await eventually(async () => (await page.title()) === "quorl — Plain.md");

        // The shell titles the window from the tabs the page keeps: they are
        // written again for the vault shown.
        const written = page.waitForRequest((r) => r.url().endsWith("/WriteOpenTabs") && (r.postDataBuffer()?.includes("Roses.md") ?? false));
        await switchVault(page, "First");
        await written;
        await eventually(async () => (await page.title()) === "quorl — Roses.md");
        await eventually(async () => (await topRows(page)).some(([tag]) => tag === "garden"));
      },
      { filter: (problems) => problems.filter((p) => !/status of 501 /.test(p)) },
    );
  } finally {
    await dir.remove();
  }
});
