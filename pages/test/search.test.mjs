// The search box in Debian's chromium against the whole editor window over a
// fixture vault: one row per note with its title, folder and a plain-text
// snippet, the matched words marked; the line for no results; queries of the
// query language and their problems under the box; the keys alone; and the
// empty pane's newest notes of the whole vault as they change.
import assert from "node:assert/strict";
import { mkdir, writeFile } from "node:fs/promises";
import { dirname } from "node:path";
import { test } from "node:test";
import { launchForFile } from "./testing/browser.mjs";
import { eventually } from "./testing/eventually.mjs";
import { cancelled, focusShows, scanned, withVault } from "./testing/editor.mjs";

const browser = await launchForFile();

const kHostile = "<img src=x onerror=alert(1)>";

const box = (page) => page.getByTestId("search");
const settled = (page) => page.locator("[data-testid=search-results][data-busy=no]");
// The rows shown: path, folder, title, snippet and the marked words.
const rows = (page) =>
  settled(page)
    .locator("[role=option]")
    .evaluateAll((els) =>
      els.map((e) => ({
        path: e.dataset.path,
        folder: e.dataset.folder,
        title: e.querySelector("[data-part=title]")?.textContent ?? "",
        shownFolder: e.querySelector("[data-part=folder]")?.textContent ?? "",
        snippet: e.querySelector("[data-part=snippet]")?.textContent ?? "",
        marked: [...e.querySelectorAll("mark")].map((m) => m.textContent),
      })),
    );
// Waits until the rows hold what want says of them, and gives them.
async function rowsWhen(page, want) {
  let seen = [];
  await eventually(async () => want((seen = await rows(page)))).catch(() => assert.fail(JSON.stringify(seen)));
  return seen;
}
const search = async (page, text) => {
  await box(page).fill(text);
  await settled(page).waitFor();
};

const kNotes = {
  "Projects/Garden plan.md": "# Garden plan\n\nThe **garden** needs [[Weekly plan|a weekly plan]] and `water`.\n",
  "Other.md": `# Other\n\n> A quote about the garden wall, with ${kHostile} in it.\n`,
  "Weekly plan.md": "# Weekly plan\n\nNothing here.\n",
};

test("a note found by its name and by its words is one row: title, folder, and a plain snippet with the words marked", async () => {
  await withVault(
    browser,
    kNotes,
    async ({ page, server }) => {
      await scanned(server);
      await eventually(async () => Number((await server.control("found", { query: "garden" })).text) >= 2);
      await search(page, "garden");
      const found = await rowsWhen(page, (r) => r.length === 2);
      assert.deepEqual(
        found.map((r) => [r.path, r.title, r.folder, r.shownFolder]),
        [
          ["Projects/Garden plan.md", "Garden plan", "Projects", "Projects"],
          ["Other.md", "Other", "", ""],
        ],
      );
      // The name and its words both marked; the snippet without Markdown.
      const [plan, other] = found;
      assert.ok(plan.snippet.includes("The garden needs a weekly plan and water."), plan.snippet);
      assert.ok(other.snippet.includes(`A quote about the garden wall, with ${kHostile} in it.`), other.snippet);
      for (const r of found) {
        assert.doesNotMatch(r.snippet.replace(kHostile, ""), /[#*`[\]|>]/, r.snippet);
        assert.ok(r.marked.length > 0 && r.marked.every((m) => m.toLowerCase() === "garden"), JSON.stringify(r.marked));
      }
      assert.equal(await page.locator("img").count(), 0, "a snippet made no element");

      // A note found by its name alone is a row without a snippet.
      await search(page, "weekly");
      const weekly = await rowsWhen(page, (r) => r.some((x) => x.path === "Weekly plan.md"));
      assert.equal(new Set(weekly.map((r) => r.path)).size, weekly.length, "one row per note");
      assert.deepEqual(weekly.find((r) => r.path === "Weekly plan.md").marked, ["Weekly"]);

      // Nothing found says so.
      await search(page, "zzzqqq");
      await settled(page).getByTestId("no-results").getByText("No results", { exact: true }).waitFor();
      assert.deepEqual(await rows(page), []);
    },
    { filter: cancelled },
  );
});

const kProjects = {
  "Projects/Plan.md": "# Plan\n\nThe plan.\n",
  "Projects/Deep/Roadmap.md": "# Roadmap\n\nThe road.\n",
  "ProjectsOld/Old.md": "# Old\n\nAn old plan.\n",
  "Inbox.md": "# Inbox\n\nProjects/ are elsewhere.\n",
};

test('the query path.startsWith("Projects/") lists exactly the notes there; a bad query shows its problem with its place', async () => {
  await withVault(
    browser,
    kProjects,
    async ({ page, server }) => {
      await scanned(server);
      // A leading "?" runs the rest as a query.
      await search(page, '?path.startsWith("Projects/")');
      const found = await rowsWhen(page, (r) => r.length > 0);
      assert.deepEqual(found.map((r) => r.path).sort(), ["Projects/Deep/Roadmap.md", "Projects/Plan.md"]);
      assert.equal(await settled(page).getAttribute("data-mode"), "query");
      assert.deepEqual(found.find((r) => r.path === "Projects/Deep/Roadmap.md").folder, "Projects/Deep");
      assert.equal(await page.getByTestId("query-problems").count(), 0);

      // Queries that cannot run: each problem with its line and column, and
      // no rows.
      for (const bad of ['path.startsWith("Projects/"', 'pathh.startsWith("Projects/")', "title == "]) {
        await search(page, `?${bad}`);
        const problems = page.getByTestId("query-problems").locator("li");
        await problems.first().waitFor();
        const lines = await problems.allTextContents();
        assert.ok(lines.length > 0 && lines.every((l) => /^line 1, column \d+: \S/.test(l)), `${bad}: ${JSON.stringify(lines)}`);
        const column = Number(await problems.first().getAttribute("data-column"));
        assert.ok(column >= 1 && column <= bad.length + 1, `${bad}: column ${column}`);
        assert.deepEqual(await rows(page), [], bad);
      }
      // The problems go with the query that had them.
      await search(page, '?title == "Plan"');
      await rowsWhen(page, (r) => r.length === 1 && r[0].path === "Projects/Plan.md");
      assert.equal(await page.getByTestId("query-problems").count(), 0);
    },
    { filter: cancelled },
  );
});

test("the keys alone search, switch to query mode and open a result with the caret in it, the focus always shown", async () => {
  await withVault(
    browser,
    kProjects,
    async ({ page, server }) => {
      await scanned(server);
      await page.getByTestId("empty-pane").waitFor();
      await page.keyboard.press("Control+Shift+F");
      await eventually(async () => page.evaluate(() => document.activeElement?.dataset.testid === "search"));
      assert.ok(await focusShows(page), "the box shows its focus");
      // Tab reaches the query switch; Space turns it on.
      await page.keyboard.press("Tab");
      assert.equal(await page.evaluate(() => document.activeElement?.dataset.testid), "query-mode");
      assert.ok(await focusShows(page), "the switch shows its focus");
      await page.keyboard.press("Space");
      await page.getByTestId("query-mode").and(page.locator("[aria-pressed=true]")).waitFor();
      await page.keyboard.press("Shift+Tab");
      await page.keyboard.type('path.startsWith("Projects/")');
      await rowsWhen(page, (r) => r.length === 2);
      await page.keyboard.press("ArrowDown");
      const second = (await rows(page))[1].path;
      await page.keyboard.press("Enter");
      const opened = page.locator(`[data-testid=note-tab][data-path="${second}"] .cm-content`);
      await opened.waitFor();
      await page.getByTestId("search-results").waitFor({ state: "detached" });
      // The note found has the caret: what is typed at once lands in it.
      await page.keyboard.type("Typed at once ");
      await eventually(async () => (await opened.textContent()).includes("Typed at once"));
      assert.equal(await box(page).inputValue(), "");
      // Escape in the box gives the focus back to the note.
      await page.keyboard.press("Control+Shift+F");
      await eventually(async () => page.evaluate(() => document.activeElement?.dataset.testid === "search"));
      await page.keyboard.type("garden");
      await page.keyboard.press("Escape");
      await eventually(async () => page.evaluate(() => document.activeElement?.closest(".cm-content") !== null));
      assert.equal(await box(page).inputValue(), "");

      // The palette's query search turns the mode on from anywhere.
      await page.getByTestId("query-mode").click();
      await page.getByTestId("query-mode").and(page.locator("[aria-pressed=false]")).waitFor();
      await page.keyboard.press("Control+k");
      await page.keyboard.type("by a query");
      await page.locator('[data-command="app:search-query"]').waitFor();
      await page.keyboard.press("Enter");
      await page.getByTestId("query-mode").and(page.locator("[aria-pressed=true]")).waitFor();
      assert.equal(await page.evaluate(() => document.activeElement?.dataset.testid), "search");
    },
    { filter: cancelled },
  );
});

test("the empty pane lists the newest notes of the whole vault, subfolders too, and follows changes on disk", async () => {
  const files = { "Top.md": "# Top\n", "A/B/Deep.md": "# Deep\n", "A/Mid.md": "# Mid\n" };
  await withVault(browser, files, async ({ page, file }) => {
    const recent = page.getByTestId("recent");
    const names = () => recent.getByRole("button").evaluateAll((els) => els.map((e) => e.dataset.path));
    await eventually(async () => (await names()).length === 3);
    assert.deepEqual((await names()).sort(), ["A/B/Deep.md", "A/Mid.md", "Top.md"]);
    // Each row names its folder.
    assert.equal(await recent.locator('[data-path="A/B/Deep.md"]').textContent(), "DeepA/B");

    // A note written deep down comes first; a note made in a new folder
    // joins the list.
    await writeFile(file("A/B/Deep.md"), "# Deep\n\nchanged\n");
    await eventually(async () => (await names())[0] === "A/B/Deep.md");
    const fresh = file("C/D/Fresh.md");
    await mkdir(dirname(fresh), { recursive: true });
    await writeFile(fresh, "# Fresh\n");
    await eventually(async () => (await names())[0] === "C/D/Fresh.md");
    assert.deepEqual((await names()).slice(1, 2), ["A/B/Deep.md"]);
  });
});
