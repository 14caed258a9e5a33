// Saved searches in Debian's chromium, against the real plugin host running
// the saved-search plugin's own program: a note of type "search" opens as
// its results, which follow the vault as it changes; a bad query shows its
// problem and writes nothing; "New saved search" writes a note that opens
// as its results; each row shows the line of its passage that matched.
import assert from "node:assert/strict";
import { readFile, writeFile } from "node:fs/promises";
import { test } from "node:test";
import { launchForFile } from "./testing/browser.mjs";
import { importModules } from "./testing/bundle.mjs";
import { countInTabs, runCommand, sha256, tabFrame, treeItem } from "./testing/editor.mjs";
import { eventually } from "./testing/eventually.mjs";
import { withToolPlugins } from "./testing/toolplugins.mjs";

const kPlugin = "qx.quorl.tools.saved.search";
const kSearch = "Garden search.md";
const kSearchText = '---\ntype: search\n---\n\nWhat grows where.\n\n```quorl-query\nwords("garden")\n```\n';
// Four notes that have the word, one that does not.
const kFiles = {
  [kSearch]: kSearchText,
  "Roses.md": "# Roses\nThe rose garden needs pruning in March.\n",
  "Herbs/Basil.md": "# Basil\nBasil grows in the kitchen garden.\n",
  "Herbs/Mint.md": "# Mint\nMint takes over a garden bed.\n",
  "Ponds.md": "# Ponds\nNewts under the stones.\nDragonflies in July.\nA small pond brings frogs into the garden.\n",
  "Tools.md": "# Tools\nA spade and a fork.\n",
};
const kMatching = ["Herbs/Basil.md", "Herbs/Mint.md", "Ponds.md", "Roses.md"];

const { markedLines, matchedLine, withQueryBlock } = await importModules(["../plugins/tools-saved-search/frontend/query.ts"]);

// A line's parts as text with the marked stretches in brackets.
const shown = (query, problems) => markedLines(query, problems).map((parts) => parts.map((p) => (p.problem === undefined ? p.text : `[${p.text}]`)).join(""));
const problem = (line, column, endLine = 0, endColumn = 0) => ({ line, column, endLine, endColumn, message: "m" });

test("a query's problems are marked where they lie, in characters, over lines and past a line's end", () => {
  const cases = [
    // [query, problems, lines as shown]
    ['words("garden"', [problem(1, 6)], ['words[(]"garden"']],
    ['words("garden"', [problem(1, 15)], ['words("garden"[ ]']],
    ['ä("x")', [problem(1, 2, 1, 6)], ['ä[("x")]']],
    ['a &&\nwords(', [problem(1, 3, 2, 6)], ["a [&&]", "[words(]"]],
    ["a\nb", [problem(5, 1)], ["a", "b"]],
    ["ab", [problem(1, 1), problem(1, 2)], ["[a][b]"]],
  ];
  for (const [query, problems, lines] of cases) assert.deepEqual(shown(query, problems), lines, query);
});

test("a new note's prose gets the query block after what it holds, fenced longer than any fence inside", () => {
  assert.equal(withQueryBlock("", 'words("a")'), '\n```quorl-query\nwords("a")\n```\n');
  assert.equal(withQueryBlock("# Title\n", "x"), "# Title\n\n```quorl-query\nx\n```\n");
  assert.equal(withQueryBlock("text", "x"), "text\n\n```quorl-query\nx\n```\n");
  assert.equal(withQueryBlock("", "a\n```b\n"), "\n````quorl-query\na\n```b\n\n````\n");
});

test("a result's row shows the first line of prose where a word of the query occurs, else a heading that has one, else the prose", () => {
  const long = `${"Seed trays on the sill by the window ".repeat(4)}and the garden beds beyond them.`;
  const cases = [
    // [passage, query, line shown]
    ["# Ponds\nNewts.\nA pond in the garden.\n", 'words("garden")', "A pond in the garden."],
    ["# Notes\nNewts.\nA pond in the GARDEN.\n", 'words("garden pond")', "A pond in the GARDEN."],
    ["# Garden ponds\nNewts.\n", 'words("garden")', "Garden ponds"],
    ["# Garden ponds\nNewts.\nThe garden gate.\n", 'words("garden")', "The garden gate."],
    ["# Ponds\n\nNewts under stones.\n", 'meaning("amphibians")', "Newts under stones."],
    ["# Ponds\n", 'words("x")', "Ponds"],
    [long, 'words("garden")', "…on the sill by the window and the garden beds beyond them."],
    ['A "quoted" garden.', 'words("\\"quoted\\"")', 'A "quoted" garden.'],
  ];
  for (const [passage, query, line] of cases) assert.equal(matchedLine(passage, query), line, `${passage} / ${query}`);
});

const browser = await launchForFile();

// The saved search's tab, drawn in its frame.
const tab = (page) => tabFrame(page, kPlugin);


const shownPaths = async (page) =>
  (await tab(page).getByTestId("saved-search-results").locator("[data-result-path]").evaluateAll((els) => els.map((e) => e.dataset.resultPath))).sort();

async function openSearch(page, path = kSearch) {
  await treeItem(page, path).click();
  await tab(page).locator(`[data-testid=saved-search][data-path="${path}"]`).waitFor();
}

test("a saved search opens as its results, and a new matching note joins them without a reload", async () => {
  await withToolPlugins(browser, { files: kFiles, plugins: [kPlugin] }, async ({ page, file, server }) => {
    await openSearch(page);
    await eventually(async () => JSON.stringify(await shownPaths(page)) === JSON.stringify(kMatching));
    assert.equal(await tab(page).getByTestId("saved-search-title").textContent(), "Garden search");
    assert.equal(await tab(page).getByTestId("saved-search-query").inputValue(), 'words("garden")');
    const refreshed = tab(page).getByTestId("saved-search-refreshed");
    assert.match(await refreshed.getAttribute("data-computed-at"), /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ$/);
    assert.match(await refreshed.textContent(), /^Refreshed at .* · 4 results/);
    await tab(page).getByTestId("saved-search-query").waitFor();
    assert.equal(await tab(page).getByTestId("saved-query-problems").count(), 0);
    // The row shows the line that matched, not the note's heading.
    assert.equal(await tab(page).locator('[data-result-path="Ponds.md"] [data-result-line]').textContent(), "A small pond brings frogs into the garden.");

    // Each row opens its note.
    await tab(page).locator('[data-result-path="Ponds.md"] [data-open-result]').click();
    await page.locator('[data-testid=note-tab][data-path="Ponds.md"]').waitFor();

    // A new note that has the word: the open view shows it once the index has it.
    const before = await refreshed.getAttribute("data-computed-at");
    await writeFile(file("Orchard.md"), "# Orchard\nApple trees at the end of the garden.\n");
    await treeItem(page, kSearch).click();
    await eventually(async () => (await shownPaths(page)).includes("Orchard.md"));
    assert.deepEqual(await shownPaths(page), [...kMatching, "Orchard.md"].sort());
    assert.notEqual(await refreshed.getAttribute("data-computed-at"), "", `refreshed after ${before}`);
    // The note itself was never written by a run.
    assert.equal(await readFile(file(kSearch), "utf8"), kSearchText);

    // Renamed, the note keeps its tab, which asks for its results under the new name.
    const renamed = await fetch(`${server.url}/quorl.v1.NoteService/RenameNote`, {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify({ path: kSearch, title: "Beds" }),
    });
    assert.equal(renamed.status, 200, await renamed.text());
    await tab(page).locator('[data-testid=saved-search][data-path="Beds.md"]').waitFor();
    await tab(page).getByTestId("run-now").click();
    // The run may not have begun when the click returns: wait for its results
    // under the new name, not for the busy mark to be off.
    const all = JSON.stringify([...kMatching, "Orchard.md"].sort());
    await eventually(
      async () =>
        (await tab(page).getByTestId("saved-search").getAttribute("data-running")) === "no" &&
        JSON.stringify(await shownPaths(page)) === all,
    );
    assert.equal(await tab(page).getByTestId("saved-search-failure").count(), 0);
  });
});

test("a query with a problem shows it marked and leaves the note as it was; a good one is written and run", async () => {
  await withToolPlugins(browser, { files: kFiles, plugins: [kPlugin] }, async ({ page, file }) => {
    await openSearch(page);
    await eventually(async () => (await shownPaths(page)).length === 4);
    const unchanged = await sha256(file(kSearch));
    const query = tab(page).getByTestId("saved-search-query");

    const bad = [
      // [query typed, what the problem says]
      ['words("garden"', /not closed/],
      ['nosuchfunction("garden")', /nosuchfunction/],
    ];
    for (const [typed, says] of bad) {
      await query.fill(typed);
      await eventually(async () => says.test((await tab(page).getByTestId("saved-query-problems").textContent({ timeout: 1000 }).catch(() => "")) ?? ""));
      assert.ok((await tab(page).getByTestId("saved-query-marked").locator("mark").count()) > 0, `${typed}: the problem is marked in the query`);
      assert.equal(await sha256(file(kSearch)), unchanged, `${typed}: the note is not written`);
    }

    // A good query is written into the note's block and its results follow.
    await query.fill('words("pond")');
    await eventually(async () => JSON.stringify(await shownPaths(page)) === JSON.stringify(["Ponds.md"]));
    assert.equal(await tab(page).getByTestId("saved-query-problems").count(), 0);
    assert.equal(await readFile(file(kSearch), "utf8"), kSearchText.replace('words("garden")', 'words("pond")'));

    // Run now runs it again: the refresh time moves on.
    const first = await tab(page).getByTestId("saved-search-refreshed").getAttribute("data-computed-at");
    await eventually(async () => {
      await tab(page).getByTestId("run-now").click();
      await eventually(async () => (await tab(page).getByTestId("saved-search").getAttribute("data-running")) === "no");
      return (await tab(page).getByTestId("saved-search-refreshed").getAttribute("data-computed-at")) !== first;
    });
  });
});

test("New saved search starts empty and offers the search box's query, refuses a bad one and opens the written note as its results", async () => {
  await withToolPlugins(browser, { files: kFiles, plugins: [kPlugin] }, async ({ page, file }) => {
    // The search box in query mode holds a query.
    await page.getByTestId("query-mode").click();
    await page.getByTestId("search").fill('words("rose")');
    await runCommand(page, "savedSearch.create");
    const form = tab(page).getByTestId("new-saved-search");
    await form.waitFor();
    const query = tab(page).getByTestId("new-saved-search-query");
    assert.equal(await query.inputValue(), "", "the form's query starts empty");
    // What is typed is the query, nothing else.
    await query.click();
    await page.keyboard.type('words("mint")');
    assert.equal(await query.inputValue(), 'words("mint")');
    // The box's query is one click away, and goes once taken.
    const offer = tab(page).getByTestId("use-search-box-query");
    assert.match(await offer.textContent(), /words\("rose"\)/);
    await offer.click();
    assert.equal(await query.inputValue(), 'words("rose")');
    assert.equal(await offer.count(), 0);

    await tab(page).getByTestId("new-saved-search-title").fill("Mint watch");
    await tab(page).getByTestId("new-saved-search-query").fill('words("mint"');
    await tab(page).getByTestId("create-saved-search").click();
    await form.getByTestId("saved-query-problems").waitFor();
    await assert.rejects(readFile(file("Mint watch.md")), "nothing is written for a bad query");

    await tab(page).getByTestId("new-saved-search-query").fill('words("mint")');
    await tab(page).getByTestId("create-saved-search").click();
    await tab(page).locator('[data-testid=saved-search][data-path="Mint watch.md"]').waitFor();
    await eventually(async () => JSON.stringify(await shownPaths(page)) === JSON.stringify(["Herbs/Mint.md"]));
    assert.equal(await countInTabs(page, kPlugin, "[data-testid=new-saved-search]"), 0, "the form's tab gave way to the note's");
    // The window's new note with its identifier, made a saved search.
    assert.match(await readFile(file("Mint watch.md"), "utf8"), /^---\nid: [0-9A-Z]{26}\ntype: search\n---\n\n```quorl-query\nwords\("mint"\)\n```\n$/);
  });
});
