// Wikilinks in the editor and the links pane, in Debian's chromium against
// the whole editor window over a fixture vault: following a link to its
// note and heading, offering to make the note of one that leads nowhere, the
// "[[" picker, and the backlinks, outgoing links, related notes and outline
// of the open note as it and the vault change.
import assert from "node:assert/strict";
import { existsSync } from "node:fs";
import { appendFile, readFile } from "node:fs/promises";
import { test } from "node:test";
import { launchForFile } from "./testing/browser.mjs";
import { eventually } from "./testing/eventually.mjs";
import { focusShows, openFromTree, treeItem, withVault } from "./testing/editor.mjs";

const browser = await launchForFile();

const kHostile = "<img src=x onerror=alert(1)>";
const filler = (n) => Array.from({ length: n }, (_, i) => `Line ${i + 1} of the long note.`).join("\n\n");

const editorOf = (page, path) => page.locator(`[data-testid=note-tab][data-path="${path}"]`);
const lineOf = (page, path, text) => editorOf(page, path).locator(".cm-line", { hasText: text });

// Where a line of the editor lies within its scroller: its top, in pixels
// below the scroller's top; outside [0, height) means out of sight.
const placeInView = (page, path, text) =>
  lineOf(page, path, text).evaluate((line) => {
    const scroller = line.closest(".cm-scroller").getBoundingClientRect();
    return { top: line.getBoundingClientRect().top - scroller.top, height: scroller.height };
  });

test("Ctrl+click on a wikilink with a heading opens the target scrolled to that heading", async () => {
  const files = {
    "Source.md": "# Source\n\nGo to [[Target#Deep heading]] now.\n",
    "Target.md": `# Target\n\n${filler(80)}\n\n## Deep heading\n\nFound it.\n\n${filler(20)}\n`,
  };
  await withVault(browser, files, async ({ page }) => {
    await openFromTree(page, "Source.md");
    await lineOf(page, "Source.md", "Go to").click({ modifiers: ["Control"], position: { x: 90, y: 8 } });
    await editorOf(page, "Target.md").locator(".cm-content").waitFor();
    await eventually(async () => {
      const { top, height } = await placeInView(page, "Target.md", "## Deep heading");
      return top >= 0 && top < height / 3;
    });
    assert.equal(await page.title(), "quorl — Target.md");
    // The cursor is on the heading: typing goes there.
    await page.keyboard.type("X");
    await lineOf(page, "Target.md", "X## Deep heading").waitFor();
  });
});

test("Ctrl+Enter follows a link written with an alias; a link that leads nowhere offers to make its note", async () => {
  const files = {
    "Plans/Source.md": "# Source\n\nSee [[Weekly plan|the plan]] and [[Nowhere yet]].\n",
    "Weekly plan.md": "# Weekly plan\n",
  };
  await withVault(browser, files, async ({ page, file }) => {
    await treeItem(page, "Plans").click();
    await openFromTree(page, "Plans/Source.md");
    // The cursor inside the alias, by the keys.
    await lineOf(page, "Plans/Source.md", "See").click({ position: { x: 5, y: 8 } });
    await page.keyboard.press("Home");
    for (let i = 0; i < 8; i++) await page.keyboard.press("ArrowRight");
    await page.keyboard.press("Control+Enter");
    await editorOf(page, "Weekly plan.md").locator(".cm-content").waitFor();

    await page.getByTestId("tabs").getByRole("button", { name: "Source", exact: true }).click();
    await lineOf(page, "Plans/Source.md", "Nowhere").click({ modifiers: ["Control"], position: { x: 330, y: 8 } });
    const ask = page.getByTestId("create-missing");
    await ask.getByText("No note is named “Nowhere yet”. Make it in “Plans”?", { exact: true }).waitFor();
    await page.keyboard.press("Enter");
    await editorOf(page, "Plans/Nowhere yet.md").locator(".cm-content").waitFor();
    assert.ok(existsSync(file("Plans/Nowhere yet.md")));
  });
});

test("typing [[ offers notes by name: Enter writes [[Weekly plan]], the last offer makes a new note and links it", async () => {
  const files = { "Journal.md": "# Journal\n", "Weekly plan.md": "# Weekly plan\n", "Projects/Weekly review.md": "# Review\n" };
  await withVault(browser, files, async ({ page, file }) => {
    await openFromTree(page, "Journal.md");
    await page.click(".cm-content");
    await page.keyboard.press("Control+End");
    await page.keyboard.type("\nPlan: [[Week");
    const picker = page.locator(".cm-tooltip-autocomplete");
    // The offers for the whole of "Week", not those for "[[" (the recent
    // notes) or a shorter prefix: a list that changes just before Enter
    // lets the Enter through to the text, as it would for a person.
    await picker.getByText("Create note “Week”").waitFor();
    await picker.getByText("Weekly plan", { exact: true }).waitFor();
    await picker.getByText("Weekly review", { exact: true }).waitFor();
    // The editor ignores keys on a list for its first 75 ms, so that a list
    // that just changed is not chosen from blindly; this one is final, and
    // is past that once this much time has gone since it was seen.
    await page.waitForTimeout(100);
    while (!(await picker.locator("[aria-selected=true]").textContent()).startsWith("Weekly plan")) await page.keyboard.press("ArrowDown");
    await page.keyboard.press("Enter");
    await lineOf(page, "Journal.md", "Plan: [[Weekly plan]]").waitFor();
    await page.waitForSelector("[data-testid=note-tab][data-dirty=no]");
    assert.equal(await readFile(file("Journal.md"), "utf8"), "# Journal\n\nPlan: [[Weekly plan]]\n");

    await page.keyboard.type(" and [[Brand new");
    await picker.getByText("Create note “Brand new”").waitFor();
    await page.waitForTimeout(100);
    while (!(await picker.locator("[aria-selected=true]").textContent()).startsWith("Create note")) await page.keyboard.press("ArrowDown");
    await page.keyboard.press("Enter");
    const dialog = page.getByTestId("new-note-dialog");
    await dialog.waitFor();
    assert.equal(await dialog.getByRole("textbox").inputValue(), "Brand new");
    await page.keyboard.press("Enter");
    await lineOf(page, "Journal.md", "and [[Brand new]]").waitFor();
    await eventually(() => existsSync(file("Brand new.md")));
    // The note is linked, not opened: the tab stays on the journal.
    assert.deepEqual(await page.getByTestId("tabs").getByRole("tab").locator("button").first().allTextContents(), ["Journal"]);
    assert.equal(await page.getByTestId("tabs").getByRole("tab").count(), 1);
  });
});

test("the links pane shows backlinks with their lines, outgoing links, related notes and the outline, all following edits", async () => {
  const files = {
    "Garden journal.md": "# Garden journal\n\n## Spring\n\nSee [[Roadmap]].\n\n## Summer\n\nWatered.\n",
    "Weekly plan.md": "# Weekly plan\n\nSee [[Garden journal#Summer]] today.\n",
    "Projects/Roadmap.md": `# Roadmap\n\nLook at [[Garden journal|the ${kHostile} journal]].\n`,
    "Other.md": "# Other\n",
  };
  await withVault(browser, files, async ({ page, file }) => {
    await openFromTree(page, "Garden journal.md");
    const pane = page.getByTestId("links-pane");
    const backlinks = pane.getByTestId("backlinks");
    await backlinks.locator('[data-from="Weekly plan.md"]').getByText("See [[Garden journal#Summer]] today.", { exact: true }).waitFor();
    await backlinks.locator('[data-from="Projects/Roadmap.md"]').getByText(`Look at [[Garden journal|the ${kHostile} journal]].`).waitFor();
    assert.equal(await page.locator("img").count(), 0, "a line made no element");
    await pane.getByTestId("outgoing").locator('[data-target="Roadmap"][data-unresolved=no]').waitFor();
    await pane.getByTestId("related").locator('[data-path="Weekly plan.md"]').getByText("links here").waitFor();
    assert.deepEqual(await pane.getByTestId("outline").getByRole("button").allTextContents(), ["Garden journal", "Spring", "Summer"]);

    // Typed links show at once, those that lead nowhere marked; a new
    // heading shows once the note is saved.
    await page.click(".cm-content");
    await page.keyboard.press("Control+End");
    await page.keyboard.type("\n## Autumn\n\nThen [[Nowhere]].\n");
    await pane.getByTestId("outgoing").locator('[data-target="Nowhere"][data-unresolved=yes]').getByText("not found").waitFor();
    await eventually(async () => (await pane.getByTestId("outline").getByRole("button").allTextContents()).includes("Autumn"));

    // A link written on disk in another note shows as a backlink.
    await appendFile(file("Other.md"), "\nAbout [[Garden journal]].\n");
    await backlinks.locator('[data-from="Other.md"]').getByText("About [[Garden journal]].", { exact: true }).waitFor();

    // A backlink opens its note; the outline moves the cursor to its heading.
    await backlinks.locator('[data-from="Weekly plan.md"]').getByRole("button").click();
    await editorOf(page, "Weekly plan.md").locator(".cm-content").waitFor();
    await pane.getByTestId("backlinks").getByText("No note links here.").waitFor();
  });
});

// The pane asks the vault once for its first 50 linking notes and their
// lines, not once or more for each of them.
test("the links pane reads its 50 backlinks and their lines in one call", async () => {
  const files = { "Hub.md": "# Hub\n" };
  for (let i = 0; i < 60; i++) {
    files[`Notes/n${String(i).padStart(2, "0")}.md`] =
      i === 0 ? "---\nlinks:\n  - to: Hub\n    role: ref\n---\nNo prose link.\n" : `# N${i}\n\nLine ${i} links to [[Hub]].\n`;
  }
  await withVault(browser, files, async ({ page }) => {
    const asked = [];
    page.on("request", (r) => asked.push(new URL(r.url()).pathname.split("/").pop()));
    await openFromTree(page, "Hub.md");
    const backlinks = page.getByTestId("links-pane").getByTestId("backlinks");
    await eventually(async () => (await backlinks.locator("li[data-from]").count()) === 50);
    await backlinks.locator('[data-from="Notes/n00.md"]').getByText("in its properties", { exact: true }).waitFor();
    await backlinks.locator('[data-from="Notes/n07.md"]').getByText("Line 7 links to [[Hub]].", { exact: true }).waitFor();
    const times = (method) => asked.filter((m) => m === method).length;
    // The editor reads the open note itself, and the pane resolves its outgoing links.
    for (const method of ["ReadNote", "ResolveAddresses", "ListFileKinds", "ListLinkingNotes"]) {
      assert.ok(times(method) <= 10, `${times(method)} calls of ${method}`);
    }
  });
});

test("putting a note in the trash leaves the links to it unresolved in a linking note's links pane", async () => {
  const files = { "Garden log.md": "# Log\n", "Projects/Roadmap.md": "# Roadmap\n\nSee [[Garden log]] and [[Other]].\n", "Other.md": "# Other\n" };
  await withVault(browser, files, async ({ page, file }) => {
    await treeItem(page, "Projects").click();
    await openFromTree(page, "Projects/Roadmap.md");
    const outgoing = page.getByTestId("links-pane").getByTestId("outgoing");
    await outgoing.locator('[data-target="Garden log"][data-unresolved=no]').waitFor();
    await treeItem(page, "Garden log.md").click({ button: "right" });
    await page.getByTestId("file-menu").locator("[data-action=trash]").click();
    const confirm = page.getByTestId("trash-confirm");
    await confirm.getByText("1 note links to it; those links will lead nowhere.").waitFor();
    await confirm.getByRole("button", { name: "Put in trash" }).click();
    await eventually(() => existsSync(file(".trash/Garden log.md")));
    await outgoing.locator('[data-target="Garden log"][data-unresolved=yes]').waitFor();
    await outgoing.locator('[data-target="Other"][data-unresolved=no]').waitFor();
  });
});

test("the keys reach the links pane and its outline moves the editor to a heading, the focus shown", async () => {
  const files = { "Long.md": `# Long\n\n${filler(60)}\n\n## Far down\n\nHere.\n\n${filler(20)}\n` };
  await withVault(browser, files, async ({ page }) => {
    await openFromTree(page, "Long.md");
    const outline = page.getByTestId("links-pane").getByTestId("outline");
    await outline.getByRole("button", { name: "Far down" }).waitFor();
    await page.keyboard.press("Control+Shift+L");
    await eventually(async () => page.evaluate(() => Boolean(document.activeElement?.closest("[data-testid=links-pane]"))));
    assert.ok(await focusShows(page));
    while (!(await page.evaluate(() => document.activeElement?.textContent === "Far down"))) await page.keyboard.press("Tab");
    await page.keyboard.press("Enter");
    await eventually(async () => {
      const { top, height } = await placeInView(page, "Long.md", "## Far down");
      return top >= 0 && top < height / 3;
    });
  });
});

test("links and embeds of pictures and other files of the vault are found in the links pane; a missing one is not", async () => {
  const files = {
    "Trip.md": "# Trip\n\n![[photo.jpg]] and [[docs/Manual.pdf|the manual]] and ![[gone.png]] and [[Other]].\n",
    "Other.md": "# Other\n",
    "pictures/photo.jpg": "jpg",
    "docs/Manual.pdf": "%PDF-1.4\n",
  };
  await withVault(browser, files, async ({ page }) => {
    await openFromTree(page, "Trip.md");
    const outgoing = page.getByTestId("links-pane").getByTestId("outgoing");
    await outgoing.locator('[data-target="Other"][data-unresolved=no]').waitFor();
    const row = (target) => outgoing.locator(`[data-target="${target}"]`);
    await eventually(async () => (await row("photo.jpg").getAttribute("data-unresolved")) === "no");
    assert.equal(await row("photo.jpg").getByRole("button").getAttribute("title"), "pictures/photo.jpg");
    assert.equal(await row("docs/Manual.pdf").getAttribute("data-unresolved"), "no");
    assert.equal(await row("gone.png").getAttribute("data-unresolved"), "yes");
    assert.equal(await outgoing.getByText("not found").count(), 1);
  });
});
