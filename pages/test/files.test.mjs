// The files pane and the note operations in Debian's chromium against the
// whole editor window over a fixture vault: the tree and its changes on disk,
// new notes and folders, renames and moves that repair the links to a note
// with the open tab following it, drags, and the trash.
import assert from "node:assert/strict";
import { existsSync } from "node:fs";
import { mkdir, readFile, rename, rm, writeFile } from "node:fs/promises";
import { test } from "node:test";
import { launchForFile } from "./testing/browser.mjs";
import { eventually } from "./testing/eventually.mjs";
import { focusShows, openFromTree, runCommand, scanned, sha256, treeItem, treeRows, withVault } from "./testing/editor.mjs";

const browser = await launchForFile();

const kHostile = "<img src=x onerror=alert(1)>";

test("the files pane shows folders first and notes by name, and follows files made and removed on disk", async () => {
  const files = {
    "b note.md": "# B\n",
    "A folder/inner.md": "# Inner\n",
    "picture.png": "png",
    "Z folder/deep/x.md": "# X\n",
    [`${kHostile}.md`]: "# H\n",
  };
  await withVault(browser, files, async ({ page, file }) => {
    await treeItem(page, "b note.md").waitFor();
    assert.deepEqual(await treeRows(page), [
      [1, "folder", "A folder"],
      [1, "folder", "Z folder"],
      [1, "note", kHostile],
      [1, "note", "b note"],
      [1, "file", "picture.png"],
    ]);
    assert.equal(await page.locator("img").count(), 0, "the name made no element");
    // Opening a folder shows what it holds, one level deeper.
    await treeItem(page, "Z folder").click();
    await treeItem(page, "Z folder/deep").click();
    await treeItem(page, "Z folder/deep/x.md").waitFor();
    assert.deepEqual((await treeRows(page)).slice(1, 4), [[1, "folder", "Z folder"], [2, "folder", "deep"], [3, "note", "x"]]);

    await writeFile(file("Z folder/deep/new one.md"), "# New\n");
    await treeItem(page, "Z folder/deep/new one.md").waitFor();
    await rm(file("b note.md"));
    await treeItem(page, "b note.md").waitFor({ state: "detached" });
  });
});

// Folders made on disk while the window runs show in the pane: a new top
// folder of many notes (as mkdir and a loop of writes, cp -R or mv from
// outside make one), and a new folder inside one that is listed but closed.
// The vault's change stream names only the files, never the folders.
test("folders made on disk while the window runs show in the files pane, at the top and inside a closed folder, and go when removed", async () => {
  const files = { "b note.md": "# B\n", "A folder/inner.md": "# Inner\n" };
  await withVault(browser, files, async ({ page, file }) => {
    await treeItem(page, "b note.md").waitFor();
    await mkdir(file("Bulk"));
    await Promise.all(Array.from({ length: 241 }, (_, i) => writeFile(file(`Bulk/Bulk note ${i}.md`), `# Bulk ${i}\n`)));
    await mkdir(file("Copied/Deep"), { recursive: true });
    await writeFile(file("Copied/Deep/c.md"), "# C\n");
    await mkdir(file("A folder/Sub new"));
    await writeFile(file("A folder/Sub new/s.md"), "# S\n");
    // Made beside the vault, then moved in whole.
    await mkdir(file("../Moved/Inner"), { recursive: true });
    await writeFile(file("../Moved/Inner/m.md"), "# M\n");
    await rename(file("../Moved"), file("Moved"));
    await treeItem(page, "Bulk").waitFor();
    await treeItem(page, "Copied").waitFor();
    await treeItem(page, "Moved").waitFor();
    assert.deepEqual(await treeRows(page), [
      [1, "folder", "A folder"],
      [1, "folder", "Bulk"],
      [1, "folder", "Copied"],
      [1, "folder", "Moved"],
      [1, "note", "b note"],
    ]);
    // Opened, each shows what it holds.
    await treeItem(page, "Bulk").click();
    await treeItem(page, "Bulk/Bulk note 0.md").waitFor();
    await treeItem(page, "Bulk").click();
    await treeItem(page, "Copied").click();
    await treeItem(page, "Copied/Deep").click();
    await treeItem(page, "Copied/Deep/c.md").waitFor();
    await treeItem(page, "A folder").click();
    await treeItem(page, "A folder/Sub new").click();
    await treeItem(page, "A folder/Sub new/s.md").waitFor();
    await treeItem(page, "Moved").click();
    await treeItem(page, "Moved/Inner").click();
    await treeItem(page, "Moved/Inner/m.md").waitFor();
    // And removed on disk, they go.
    await rm(file("Moved"), { recursive: true });
    await treeItem(page, "Moved").waitFor({ state: "detached" });
    await rm(file("A folder/Sub new"), { recursive: true });
    await treeItem(page, "A folder/Sub new").waitFor({ state: "detached" });
    // A folder that goes while the pane lists it again is answered not
    // found, which the pane takes as the folder gone; the browser still logs
    // the answer.
  }, { filter: (problems) => problems.filter((p) => !/status of 404 .*FileService\/ListFiles/.test(p)) });
});

// An empty folder is a folder of the vault like any other: one made on disk,
// renamed or removed there, shows and goes as it does, one made with "New
// folder" shows, and a note dragged onto it moves in. Hidden folders, made
// on disk the same way, stay out. Nothing but the folder tells the change
// stream of an empty one.
test("empty folders made, renamed and removed on disk or made with New folder follow in the files pane, and a note moves into one", async () => {
  const files = { "b note.md": "# B\n", "A folder/inner.md": "# Inner\n" };
  await withVault(browser, files, async ({ page, file }) => {
    await treeItem(page, "b note.md").waitFor();
    await mkdir(file(".hidden"));
    await mkdir(file("A folder/.git"));
    await mkdir(file("Empty"));
    await treeItem(page, "Empty").waitFor();
    await rename(file("Empty"), file("Renamed"));
    await treeItem(page, "Renamed").waitFor();
    await treeItem(page, "Empty").waitFor({ state: "detached" });
    // Inside a folder that is listed and open.
    await treeItem(page, "A folder").click();
    await treeItem(page, "A folder/inner.md").waitFor();
    await mkdir(file("A folder/Inner empty"));
    await treeItem(page, "A folder/Inner empty").waitFor();

    await page.getByRole("button", { name: "New folder" }).click();
    const dialog = page.getByTestId("new-folder-dialog");
    await dialog.waitFor();
    await dialog.getByRole("textbox").fill("Made");
    await dialog.getByRole("textbox").press("Enter");
    await treeItem(page, "Made").waitFor();
    assert.ok(existsSync(file("Made")));
    assert.deepEqual(await treeRows(page), [
      [1, "folder", "A folder"],
      [2, "folder", "Inner empty"],
      [2, "note", "inner"],
      [1, "folder", "Made"],
      [1, "folder", "Renamed"],
      [1, "note", "b note"],
    ]);

    await treeItem(page, "b note.md").dragTo(treeItem(page, "Renamed"));
    await eventually(() => existsSync(file("Renamed/b note.md")));
    await treeItem(page, "Renamed").click();
    await treeItem(page, "Renamed/b note.md").waitFor();

    await rm(file("Made"), { recursive: true });
    await treeItem(page, "Made").waitFor({ state: "detached" });
    await rm(file("A folder/Inner empty"), { recursive: true });
    await treeItem(page, "A folder/Inner empty").waitFor({ state: "detached" });
    assert.deepEqual(await treeRows(page), [
      [1, "folder", "A folder"],
      [2, "note", "inner"],
      [1, "folder", "Renamed"],
      [2, "note", "b note"],
    ]);
  }, { filter: (problems) => problems.filter((p) => !/status of 404 .*FileService\/ListFiles/.test(p)) });
});

test("Ctrl+N makes a note in the chosen folder and opens it; a name in use is refused in the dialog", async () => {
  await withVault(browser, { "Projects/Roadmap.md": "# Roadmap\n", "Inbox.md": "# Inbox\n" }, async ({ page, file }) => {
    await treeItem(page, "Inbox.md").waitFor();
    const create = async (name, folder) => {
      await page.keyboard.press("Control+n");
      const dialog = page.getByTestId("new-note-dialog");
      await dialog.waitFor();
      await page.keyboard.type(name);
      await dialog.getByLabel("Folder").selectOption(folder);
      await dialog.getByRole("textbox").press("Enter");
      return dialog;
    };
    const dialog = await create("Plan", "Projects");
    await page.locator('[data-testid=note-tab][data-path="Projects/Plan.md"] .cm-content').waitFor();
    await dialog.waitFor({ state: "detached" });
    assert.match(await readFile(file("Projects/Plan.md"), "utf8"), /^---\nid: [0-9A-HJKMNP-TV-Z]{26}\n---\n$/);
    assert.deepEqual(await page.getByTestId("tabs").getByRole("tab").allTextContents(), ["Plan×"]);
    await treeItem(page, "Projects/Plan.md").waitFor();

    // The same name again: the service's refusal, as a line of the dialog.
    const again = await create("Plan", "Projects");
    await again.getByTestId("dialog-error").getByText("A note or folder of that name is already there.").waitFor();
    assert.equal(await again.getByRole("textbox").inputValue(), "Plan", "the name stays for another try");
    await page.keyboard.press("Escape");
    await again.waitFor({ state: "detached" });
  });
});

// Garden journal and the three notes that link to it, one of them from its
// frontmatter as well as its body, beside notes that do not.
const kLinked = {
  "Garden journal.md": "---\ntitle: Garden journal\n---\n# Garden journal\n\n## Summer\n\nWatered.\n",
  "Weekly plan.md": "# Weekly plan\n\nSee [[Garden journal#Summer]] and [[Garden journal|the journal]].\n",
  "Projects/Roadmap.md": "# Roadmap\n\nLook at [[Garden journal]] and [[Other]].\n",
  "Projects/Ideas.md": '---\nlinks:\n  - to: "[[Garden journal]]"\n    role: ref\n---\n# Ideas\n\nMore in [[Garden journal]].\n',
  "Other.md": "# Other\n\nNo link to the journal here, only [[Roadmap]].\n",
  "Archive/Old.md": "# Old\n\nGarden journal, written without brackets.\n",
  // A link in a code span or a fence is text: neither counted nor rewritten.
  "Projects/Code.md": "# Code\n\nUse [[Garden journal]]; `[[Garden journal]]` is code.\n\n```\n[[Garden journal]]\n```\n",
};
const kLinking = ["Weekly plan.md", "Projects/Roadmap.md", "Projects/Ideas.md"];

test("F2 renames the open note, rewrites every link to it after saying how many, and the tab follows", async () => {
  await withVault(browser, kLinked, async ({ page, file }) => {
    const others = { "Other.md": await sha256(file("Other.md")), "Archive/Old.md": await sha256(file("Archive/Old.md")) };
    await openFromTree(page, "Garden journal.md");
    await page.keyboard.press("F2");
    const dialog = page.getByTestId("rename-dialog");
    await dialog.waitFor();
    await page.keyboard.type("Garden log");
    await dialog.getByTestId("dialog-preview").getByText("6 links in 4 notes will be changed to follow it.").waitFor();
    await page.keyboard.press("Enter");
    await dialog.waitFor({ state: "detached" });

    await page.locator('[data-testid=note-tab][data-path="Garden log.md"]').waitFor();
    assert.deepEqual(await page.getByTestId("tabs").getByRole("tab").allTextContents(), ["Garden log×"]);
    assert.equal(await page.title(), "quorl — Garden log.md");
    assert.ok(!existsSync(file("Garden journal.md")));
    for (const path of kLinking) {
      assert.equal(await readFile(file(path), "utf8"), kLinked[path].replaceAll("[[Garden journal", "[[Garden log"), path);
    }
    assert.equal(
      await readFile(file("Projects/Code.md"), "utf8"),
      kLinked["Projects/Code.md"].replace("Use [[Garden journal]]", "Use [[Garden log]]"),
    );
    for (const [path, digest] of Object.entries(others)) assert.equal(await sha256(file(path)), digest, path);
    await treeItem(page, "Garden log.md").waitFor();
    await treeItem(page, "Garden journal.md").waitFor({ state: "detached" });
    // Typing goes on in the renamed note.
    await page.click(".cm-content");
    await page.keyboard.press("Control+End");
    await page.keyboard.type("More.");
    await page.waitForSelector("[data-testid=note-tab][data-dirty=no]");
    assert.match(await readFile(file("Garden log.md"), "utf8"), /Watered\.\nMore\.\n$/);
  });
});

test("the rename dialog counts the links of a note that a thousand notes link to, and the rename repairs them all", { timeout: 180_000 }, async () => {
  const files = { "Target.md": "# Target\n" };
  for (let i = 0; i < 1000; i++) files[`Notes/n-${i}.md`] = `# N ${i}\n\nSee [[Target]].\n`;
  await withVault(browser, files, async ({ page, server, file }) => {
    await scanned(server);
    await openFromTree(page, "Target.md");
    // The count is the vault's, asked for once a name: the dialog reads no
    // note for it, nor does the links pane for its backlinks.
    const asked = [];
    page.on("request", (r) => asked.push(new URL(r.url()).pathname.split("/").pop()));
    await page.keyboard.press("F2");
    const dialog = page.getByTestId("rename-dialog");
    await dialog.waitFor();
    await page.keyboard.type("Aim");
    await dialog.getByTestId("dialog-preview").getByText("1000 links in 1000 notes will be changed to follow it.").waitFor({ timeout: 120_000 });
    const times = (method) => asked.filter((m) => m === method).length;
    assert.ok(times("PreviewMove") >= 1 && times("PreviewMove") <= 8, `${times("PreviewMove")} previews`);
    assert.ok(times("ReadNote") <= 2, `${times("ReadNote")} notes read`);
    await page.keyboard.press("Enter");
    await page.locator('[data-testid=note-tab][data-path="Aim.md"]').waitFor({ timeout: 120_000 });
    const texts = () => Promise.all(Object.keys(files).slice(1).map((p) => readFile(file(p), "utf8")));
    await eventually(async () => (await texts()).every((t) => t.endsWith("See [[Aim]].\n")), { within: 120_000 });
  });
});

test("moving a note to a folder through the palette keeps its links, which still find it by name, and the tab follows", async () => {
  const files = {
    "Plans/Weekly plan.md": "# Weekly plan\n",
    "By path.md": "# By path\n\nSee [[Plans/Weekly plan]].\n",
    "By name.md": "# By name\n\nSee [[Weekly plan|the plan]].\n",
    "Archive/Old.md": "# Old\n",
  };
  await withVault(browser, files, async ({ page, file }) => {
    const linking = ["By path.md", "By name.md"];
    const before = await Promise.all(linking.map((p) => sha256(file(p))));
    await treeItem(page, "Plans").click();
    await openFromTree(page, "Plans/Weekly plan.md");
    await runCommand(page, "app:move-note");
    const dialog = page.getByTestId("move-dialog");
    await dialog.waitFor();
    await page.keyboard.type("arch");
    await dialog.locator('[role=option][aria-selected=true][data-folder="Archive"]').waitFor();
    await dialog.getByTestId("dialog-preview").getByText("No links to it need changing.").waitFor();
    await page.keyboard.press("Enter");
    await dialog.waitFor({ state: "detached" });
    await page.locator('[data-testid=note-tab][data-path="Archive/Weekly plan.md"]').waitFor();
    assert.ok(existsSync(file("Archive/Weekly plan.md")) && !existsSync(file("Plans/Weekly plan.md")));
    assert.deepEqual(await Promise.all(linking.map((p) => sha256(file(p)))), before);
    await treeItem(page, "Archive/Weekly plan.md").waitFor();
    assert.deepEqual(await page.getByTestId("tabs").getByRole("tab").allTextContents(), ["Weekly plan×"]);
  });
});

test("a note dragged onto a folder moves there, and the links to it, which still find it by name, stay", async () => {
  const files = { "Seeds.md": "# Seeds\n", "Uses.md": "See [[Seeds|the seeds]].\n", "Archive/Old.md": "# Old\n" };
  await withVault(browser, files, async ({ page, file }) => {
    const uses = await sha256(file("Uses.md"));
    await treeItem(page, "Seeds.md").dragTo(treeItem(page, "Archive"));
    await eventually(() => existsSync(file("Archive/Seeds.md")));
    await treeItem(page, "Seeds.md").waitFor({ state: "detached" });
    await treeItem(page, "Archive").click();
    await treeItem(page, "Archive/Seeds.md").waitFor();
    assert.equal(await sha256(file("Uses.md")), uses);
    // Dropped back on the pane's free space, it goes to the top again.
    await treeItem(page, "Archive/Seeds.md").dragTo(page.getByTestId("file-tree"), { targetPosition: { x: 60, y: 300 } });
    await eventually(() => existsSync(file("Seeds.md")));
  });
});

test("Delete in the files pane names the note and how many notes link to it, then puts it in the vault's trash", async () => {
  const files = { "Garden log.md": "# Log\n", "A.md": "[[Garden log]]\n", "B.md": "[[Garden log|the log]]\n", "C.md": "# C\n" };
  await withVault(browser, files, async ({ page, file }) => {
    await treeItem(page, "Garden log.md").click();
    await page.keyboard.press("Delete");
    const confirm = page.getByTestId("trash-confirm");
    await confirm.getByText("Put “Garden log” in the trash?", { exact: true }).waitFor();
    await confirm.getByText("2 notes link to it; those links will lead nowhere.", { exact: true }).waitFor();
    await page.keyboard.press("Enter");
    await confirm.waitFor({ state: "detached" });
    await eventually(() => existsSync(file(".trash/Garden log.md")));
    assert.ok(!existsSync(file("Garden log.md")));
    assert.equal(await readFile(file(".trash/Garden log.md"), "utf8"), "# Log\n");
    await treeItem(page, "Garden log.md").waitFor({ state: "detached" });
    // Once in the trash, not in the pane either.
    assert.ok(!(await treeRows(page)).some(([, , label]) => label === ".trash"));
  });
});

test("a folder of three thousand notes walks to its end and back with the keys, and scrolls to any of them", { timeout: 180_000 }, async () => {
  const files = {};
  for (let i = 1; i <= 3000; i++) files[`Many/n-${String(i).padStart(4, "0")}.md`] = `# N ${i}\n`;
  await withVault(browser, files, async ({ page }) => {
    await treeItem(page, "Many").click();
    await treeItem(page, "Many/n-0001.md").waitFor();
    const focused = () => page.evaluate(() => document.activeElement?.dataset.path);
    // In sight in the tree, not only in the page.
    const inSight = (path) =>
      page.evaluate((p) => {
        const tree = document.querySelector("[data-testid=file-tree]").getBoundingClientRect();
        const row = document.querySelector(`[data-testid=file-tree] [data-path="${CSS.escape(p)}"]`)?.getBoundingClientRect();
        return !!row && row.top >= tree.top - 1 && row.bottom <= tree.bottom + 1;
      }, path);
    await treeItem(page, "Many").focus();
    await page.keyboard.press("End");
    await eventually(async () => (await focused()) === "Many/n-3000.md");
    assert.ok(await inSight("Many/n-3000.md"), "the last note is in sight");
    await page.keyboard.press("ArrowUp");
    await eventually(async () => (await focused()) === "Many/n-2999.md");
    await page.keyboard.press("Control+a");
    await page.getByTestId("files-selected").getByText("3001 selected").waitFor();
    await page.keyboard.press("Escape");

    // Scrolled by the pointer to the middle: the rows there are in the page,
    // and the keys still walk from the row that had the focus.
    await page.keyboard.press("Home");
    await eventually(async () => (await focused()) === "Many");
    await page.getByTestId("file-tree").evaluate((tree) => {
      const row = tree.querySelector("[role=treeitem]").getBoundingClientRect().height;
      tree.scrollTop = 1500 * row;
    });
    await eventually(() => inSight("Many/n-1500.md"));
    await page.keyboard.press("ArrowDown");
    await eventually(async () => (await focused()) === "Many/n-0001.md");
    assert.ok(await inSight("Many/n-0001.md"));
  });
});

test("the keys alone reach the files pane, walk it and rename from its menu, the focus always shown", async () => {
  await withVault(browser, { "Notes/First.md": "# First\n", "Second.md": "# Second\n" }, async ({ page, file }) => {
    await treeItem(page, "Second.md").waitFor();
    await page.keyboard.press("Control+Shift+E");
    await eventually(async () => (await page.evaluate(() => document.activeElement?.dataset.path)) === "Notes");
    assert.ok(await focusShows(page), "the focused row shows it");
    await page.keyboard.press("ArrowRight");
    await treeItem(page, "Notes/First.md").waitFor();
    await page.keyboard.press("ArrowDown");
    assert.equal(await page.evaluate(() => document.activeElement?.dataset.path), "Notes/First.md");
    await page.keyboard.press("ContextMenu");
    const menu = page.getByTestId("file-menu");
    await menu.waitFor();
    assert.ok(await focusShows(page), "the focused menu item shows it");
    for (;;) {
      if ((await page.evaluate(() => document.activeElement?.dataset.action)) === "rename") break;
      await page.keyboard.press("ArrowDown");
    }
    await page.keyboard.press("Enter");
    await page.getByTestId("rename-dialog").waitFor();
    await page.keyboard.type("Renamed");
    await page.keyboard.press("Enter");
    await eventually(() => existsSync(file("Notes/Renamed.md")));
    // Enter on a note opens it.
    await treeItem(page, "Notes/Renamed.md").focus();
    await page.keyboard.press("Enter");
    await page.locator('[data-testid=note-tab][data-path="Notes/Renamed.md"] .cm-content').waitFor();
    // The key hides the pane from inside it.
    await treeItem(page, "Notes/Renamed.md").focus();
    await page.keyboard.press("Control+Shift+E");
    await page.getByTestId("files-pane").waitFor({ state: "detached" });
  });
});

test("a trashed note's tab says so and keeps the text typed in it: closing asks, and it can be saved as a note again", async () => {
  const kept = "---\nid: 01J0000000000000000000000E\ntitle: Ideas\n---\n";
  await withVault(browser, { "Ideas.md": `${kept}# Ideas\n`, "Other.md": "# Other\n" }, async ({ page, file, problems }) => {
    await openFromTree(page, "Ideas.md");
    await treeItem(page, "Ideas.md").click();
    await page.keyboard.press("Delete");
    await page.getByTestId("trash-confirm").getByRole("button", { name: "Put in trash" }).click();
    const gone = page.getByTestId("note-gone");
    await gone.getByText("This note went to the trash.", { exact: false }).waitFor();
    assert.equal(await page.getByTestId("conflict").count(), 0, "no change on disk is claimed");

    // Text typed now stays in the tab: nothing brings the note back by itself.
    await page.locator(".cm-content").click();
    await page.keyboard.press("Control+End");
    await page.keyboard.type("kept words");
    await page.locator('[data-testid=note-tab][data-dirty="yes"]').waitFor();
    await gone.getByText("Your unsaved text is kept here", { exact: false }).waitFor();

    // Ctrl+W asks; keeping the tab keeps the text.
    await page.keyboard.press("Control+w");
    const ask = page.getByTestId("discard");
    await ask.getByText("“Ideas” is no longer in the vault. Close it and discard the text typed in it?").waitFor();
    await ask.getByRole("button", { name: "Keep the tab" }).click();
    await ask.waitFor({ state: "detached" });
    assert.match(await page.locator(".cm-content").textContent(), /kept words/);
    assert.ok(!existsSync(file("Ideas.md")));

    // Saved again, the note comes back from the trash with its properties and the text.
    await gone.getByRole("button", { name: "Save as a note again" }).click();
    await gone.waitFor({ state: "detached" });
    await page.locator('[data-testid=note-tab][data-dirty="no"]').waitFor();
    assert.equal(await readFile(file("Ideas.md"), "utf8"), `${kept}# Ideas\nkept words\n`);
    assert.ok(!existsSync(file(".trash/Ideas.md")));
    await page.getByTestId("properties").locator('[data-property="title"]').waitFor();

    // Trashed again with text typed: Discard closes the tab and the text goes.
    await treeItem(page, "Ideas.md").click();
    await page.keyboard.press("Delete");
    await page.getByTestId("trash-confirm").getByRole("button", { name: "Put in trash" }).click();
    await gone.waitFor();
    await page.locator(".cm-content").click();
    await page.keyboard.type("more");
    await page.locator('[data-testid=note-tab][data-dirty="yes"]').waitFor();
    await page.keyboard.press("Control+w");
    await ask.getByRole("button", { name: "Discard" }).click();
    await page.locator("[data-testid=note-tab]").waitFor({ state: "detached" });
    assert.ok(!existsSync(file("Ideas.md")));
    assert.deepEqual(problems.filter((p) => /Ideas/.test(p)), []);
  });
});

test("a note too large to open says how large a note may be and what to do with it", async () => {
  const big = `# Big\n${"words and more words\n".repeat(100_000)}`;
  await withVault(browser, { "Big note.md": big }, async ({ page }) => {
    await treeItem(page, "Big note.md").click();
    const alert = page.getByTestId("note-tab").getByRole("alert");
    await alert.waitFor();
    assert.equal(
      await alert.textContent(),
      "“Big note” is larger than 1 MiB, the most a note tab opens. Open it in another editor, or split it into smaller notes.",
    );
  });
});
