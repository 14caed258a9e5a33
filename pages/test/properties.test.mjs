// A note's properties and its tab's life beside the disk, in Debian's
// chromium against the whole editor window over a fixture vault: fields of
// each YAML kind written back key by key, the frontmatter's source, a
// frontmatter that does not parse, and a clean tab that shows what another
// program wrote.
import assert from "node:assert/strict";
import { appendFile, readFile } from "node:fs/promises";
import { test } from "node:test";
import { launchForFile } from "./testing/browser.mjs";
import { eventually } from "./testing/eventually.mjs";
import { focusShows, openFromTree, sha256, withVault } from "./testing/editor.mjs";

const browser = await launchForFile();

const kHostile = "<img src=x onerror=alert(1)>";
const kPlan = [
  "---",
  "id: 01J0000000000000000000000A",
  "title: Plan # the plan",
  "tags:",
  "  - garden",
  "  - 'log'",
  "due: 2026-05-01",
  "count: 3",
  "done: false",
  `"${kHostile}": "<b>bold</b>"`,
  "---",
  "# Plan",
  "",
  "Body.",
  "",
].join("\n");

const property = (page, key) => page.getByTestId("properties").locator(`[data-property="${key}"]`);
const saved = (page) => page.waitForSelector("[data-testid=note-tab][data-dirty=no]");

test("the properties show each key in a field of its kind, and an edit of tags writes that key's bytes alone", async () => {
  await withVault(browser, { "Plan.md": kPlan }, async ({ page, file }) => {
    await openFromTree(page, "Plan.md");
    await property(page, kHostile).waitFor();
    const kinds = await page
      .getByTestId("properties")
      .locator("[data-property]")
      .evaluateAll((els) => els.map((e) => [e.dataset.property, e.dataset.kind]));
    assert.deepEqual(kinds, [
      ["id", "kept"],
      ["title", "text"],
      ["tags", "list"],
      ["due", "date"],
      ["count", "number"],
      ["done", "boolean"],
      [kHostile, "text"],
    ]);
    // The kept id reads as the file writes it, not as JSON in quotes.
    assert.equal(await property(page, "id").textContent(), "01J0000000000000000000000A");
    assert.equal(await property(page, kHostile).getByRole("textbox").inputValue(), "<b>bold</b>");
    assert.equal(await page.locator("img, b").count(), 0, "keys and values made no element");
    assert.deepEqual(await property(page, "tags").locator("[data-item]").allTextContents(), ["garden×", "log×"]);

    const tags = property(page, "tags").getByLabel("Add to tags");
    await tags.fill("spring");
    await tags.press("Enter");
    await property(page, "tags").locator('[data-item="spring"]').waitFor();
    assert.equal(await readFile(file("Plan.md"), "utf8"), kPlan.replace("  - 'log'\n", "  - 'log'\n  - spring\n"));

    // Two edits back to back: the second is made while the first is still
    // being written (its request held until then), and both reach the file.
    let release;
    const held = new Promise((resolve) => (release = resolve));
    await page.route("**/WriteProperties", async (route) => {
      await held;
      await route.continue();
    }, { times: 1 });
    await property(page, "done").getByRole("checkbox").check();
    await property(page, "count").getByRole("spinbutton").fill("4");
    await property(page, "count").getByRole("spinbutton").press("Tab");
    release();
    await eventually(async () => {
      const text = await readFile(file("Plan.md"), "utf8");
      return text.includes("done: true\n") && text.includes("count: 4\n");
    });
    assert.equal(await page.getByTestId("properties-problem").count(), 0);
    await page.getByRole("button", { name: "Remove spring from tags" }).click();
    await eventually(async () => (await readFile(file("Plan.md"), "utf8")) === kPlan.replace("count: 3", "count: 4").replace("done: false", "done: true"));

    // The body goes on being written from the file the property writes left.
    await page.click(".cm-content");
    await page.keyboard.press("Control+End");
    await page.keyboard.type("More.");
    await saved(page);
    assert.equal(await page.getByTestId("conflict").count(), 0);
    assert.match(await readFile(file("Plan.md"), "utf8"), /done: true\n[^]*Body\.\nMore\.\n$/);
    assert.equal(await page.getByTestId("note-tab").getAttribute("data-baseline-hash"), await sha256(file("Plan.md")));
  });
});

test("a property added from the bar goes at the frontmatter's end; Source shows the YAML as the file writes it in an editor that only reads", async () => {
  const note = "---\nid: 01J0000000000000000000000B\ntitle: Seeds\n---\nBody.\n";
  await withVault(browser, { "Seeds.md": note }, async ({ page, file }) => {
    await openFromTree(page, "Seeds.md");
    await page.getByTestId("properties").getByRole("button", { name: "Add property" }).click();
    const add = page.getByTestId("new-property");
    await add.getByLabel("Property name").fill("kind");
    await add.getByLabel("Kind").selectOption("list");
    await add.getByLabel("First item").fill("bean");
    await add.getByLabel("First item").press("Enter");
    await property(page, "kind").locator('[data-item="bean"]').waitFor();
    assert.equal(await readFile(file("Seeds.md"), "utf8"), "---\nid: 01J0000000000000000000000B\ntitle: Seeds\nkind:\n  - bean\n---\nBody.\n");

    await page.getByTestId("properties").getByRole("button", { name: "Source" }).click();
    const source = page.getByTestId("properties-source");
    await source.locator(".cm-line", { hasText: "kind:" }).waitFor();
    assert.deepEqual(await source.locator(".cm-line").allTextContents(), ["id: 01J0000000000000000000000B", "title: Seeds", "kind:", "  - bean", ""]);
    // It reads, and does not write: typing there changes nothing.
    await source.locator(".cm-content").click();
    await page.keyboard.type("x: 1\n");
    assert.equal(await source.locator(".cm-line").count(), 5);
    assert.equal(await readFile(file("Seeds.md"), "utf8"), "---\nid: 01J0000000000000000000000B\ntitle: Seeds\nkind:\n  - bean\n---\nBody.\n");
    // Back to the fields.
    await page.getByTestId("properties").getByRole("button", { name: "Source" }).click();
    await property(page, "kind").locator('[data-item="bean"]').waitFor();
  });
});

test("a note whose frontmatter does not parse is shown as its file holds it, with the parse error", async () => {
  const bad = `---\ntitle: [unclosed\nnote: ${kHostile}\n---\n# Body\n`;
  await withVault(browser, { "Bad.md": bad, "Good.md": "# Good\n" }, async ({ page }) => {
    await page.getByTestId("file-tree").locator('[data-path="Bad.md"]').click();
    const problem = page.getByTestId("unreadable-problem");
    await problem.waitFor();
    assert.match(await problem.textContent(), /^the frontmatter of this note cannot be read: yaml: line \d+/);
    await eventually(async () => (await page.getByTestId("unreadable-source").textContent()) === bad);
    assert.equal(await page.locator("img").count(), 0);
    assert.equal(await page.getByTestId("properties").count(), 0);
  });
});

test("a clean tab shows at once what another program appended to its note", async () => {
  await withVault(browser, { "Log.md": "# Log\n\nfirst\n" }, async ({ page, file }) => {
    await openFromTree(page, "Log.md");
    await appendFile(file("Log.md"), "written outside\n");
    await page.locator(".cm-line", { hasText: "written outside" }).waitFor();
    assert.equal(await page.getByTestId("conflict").count(), 0);
    await eventually(async () => (await page.getByTestId("note-tab").getAttribute("data-baseline-hash")) === (await sha256(file("Log.md"))));
    // Typing after it writes on top of the new text.
    await page.click(".cm-content");
    await page.keyboard.press("Control+End");
    await page.keyboard.type("mine");
    await saved(page);
    assert.equal(await readFile(file("Log.md"), "utf8"), "# Log\n\nfirst\nwritten outside\nmine\n");
  });
});

test("the keys alone open a note, reach its properties, add to a list and show the source, the focus always shown", async () => {
  await withVault(browser, { "Plan.md": kPlan }, async ({ page, file }) => {
    await page.getByTestId("file-tree").locator('[data-path="Plan.md"]').waitFor();
    await page.keyboard.press("Control+Shift+E");
    await eventually(async () => (await page.evaluate(() => document.activeElement?.dataset.path)) === "Plan.md");
    const focused = () => page.evaluate(() => document.activeElement?.getAttribute("aria-label") ?? document.activeElement?.textContent);
    const inEditor = () => page.evaluate(() => Boolean(document.activeElement?.classList.contains("cm-content")));
    const tabUntil = async (reached, what, key = "Tab") => {
      for (let i = 0; i < 40; i++) {
        if (await reached()) return;
        await page.keyboard.press(key);
      }
      assert.fail(`the keys did not reach ${what}; at ${await focused()}`);
    };
    const tabTo = (label, key) => tabUntil(async () => (await focused()) === label, label, key);
    // Enter opens the note with the caret in it; Escape and Shift+Tab go up
    // from there to its properties.
    await page.keyboard.press("Enter");
    await property(page, "tags").waitFor();
    await eventually(inEditor);
    await page.keyboard.press("Escape");
    await tabTo("Add to tags", "Shift+Tab");
    assert.ok(await focusShows(page), "the field shows its focus");
    await page.keyboard.type("spring");
    await page.keyboard.press("Enter");
    await eventually(async () => (await readFile(file("Plan.md"), "utf8")) === kPlan.replace("  - 'log'\n", "  - 'log'\n  - spring\n"));
    await tabTo("Source", "Shift+Tab");
    assert.ok(await focusShows(page), "the button shows its focus");
    await page.keyboard.press("Space");
    await page.getByTestId("properties-source").locator(".cm-line", { hasText: "  - spring" }).waitFor();
    // From the editor, Escape and Shift+Tab go back up to the properties.
    await page.getByTestId("properties").getByRole("button", { name: "Source" }).press("Space");
    await tabTo("Add to tags");
    await tabUntil(inEditor, "the editor");
    await page.keyboard.press("Escape");
    await page.keyboard.press("Shift+Tab");
    assert.equal(await inEditor(), false);
    assert.ok(await focusShows(page));
  });
});

test("a property added by its name, Enter and its value writes that value", async () => {
  const note = "---\nid: 01J0000000000000000000000C\ntitle: Seeds\n---\nBody.\n";
  await withVault(browser, { "Seeds.md": note }, async ({ page, file }) => {
    await openFromTree(page, "Seeds.md");
    await page.getByTestId("properties").getByRole("button", { name: "Add property" }).click();
    await eventually(async () => (await page.evaluate(() => document.activeElement?.getAttribute("aria-label"))) === "Property name");
    await page.keyboard.type("status");
    await page.keyboard.press("Enter");
    await page.keyboard.type("draft");
    await page.keyboard.press("Enter");
    await property(page, "status").waitFor();
    assert.equal(await property(page, "status").getByRole("textbox").inputValue(), "draft");
    assert.equal(await readFile(file("Seeds.md"), "utf8"), "---\nid: 01J0000000000000000000000C\ntitle: Seeds\nstatus: draft\n---\nBody.\n");

    // Tab goes from the name to the value too; a number is written as one.
    await page.getByTestId("properties").getByRole("button", { name: "Add property" }).click();
    await page.getByTestId("new-property").getByLabel("Kind").selectOption("number");
    await page.getByTestId("new-property").getByLabel("Property name").focus();
    await page.keyboard.type("count");
    await page.keyboard.press("Tab");
    await page.keyboard.type("12");
    await page.keyboard.press("Enter");
    await property(page, "count").waitFor();
    assert.equal(await readFile(file("Seeds.md"), "utf8"), "---\nid: 01J0000000000000000000000C\ntitle: Seeds\nstatus: draft\ncount: 12\n---\nBody.\n");
  });
});

test("a quoted value that reads like a date stays text, and dates are shown and read in the locale's order", async () => {
  const note = '---\nid: 01J0000000000000000000000D\ntitle: "2026-03-03"\ndue: 2026-05-01\n---\nBody.\n';
  for (const [locale, shown, typed, written] of [
    ["de-DE", "01.05.2026", "3.4.2026", "2026-04-03"],
    ["en-US", "05/01/2026", "4/3/2026", "2026-04-03"],
    ["en-GB", "01/05/2026", "2026-06-07", "2026-06-07"],
  ]) {
    await withVault(
      browser,
      { "Plan.md": note },
      async ({ page, file }) => {
        await openFromTree(page, "Plan.md");
        await property(page, "due").waitFor();
        assert.equal(await property(page, "title").getAttribute("data-kind"), "text");
        assert.equal(await property(page, "title").getByRole("textbox").inputValue(), "2026-03-03");
        assert.equal(await property(page, "due").getAttribute("data-kind"), "date");
        const due = property(page, "due").getByRole("textbox");
        assert.equal(await due.inputValue(), shown, locale);
        await due.fill(typed);
        await due.press("Enter");
        // Written as a date, it is still shown as one.
        await eventually(async () => (await readFile(file("Plan.md"), "utf8")).includes(`\ndue: ${written}\n`));
        await eventually(async () => (await due.inputValue()) === (await page.evaluate((iso) => new Intl.DateTimeFormat(undefined, { year: "numeric", month: "2-digit", day: "2-digit", timeZone: "UTC" }).format(new Date(iso)), written)));
        assert.equal(await property(page, "due").getAttribute("data-kind"), "date");
        assert.match(await readFile(file("Plan.md"), "utf8"), /^---\nid: 01J0000000000000000000000D\ntitle: "2026-03-03"\n/);
      },
      { contextOptions: { locale } },
    );
  }
});
