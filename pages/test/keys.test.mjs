// The keys of the notes workflow in Debian's chromium against the real
// page handler: find in the note, the tab steps, quick open, the palette's
// second key, quit, and the caret in a note just made.
import assert from "node:assert/strict";
import { readFile } from "node:fs/promises";
import { test } from "node:test";
import { launchForFile } from "./testing/browser.mjs";
import { eventually } from "./testing/eventually.mjs";
import { openFromTree, scanned, treeItem, withVault } from "./testing/editor.mjs";
import { withServedPage } from "./testing/page.mjs";
import { fixture } from "./testing/server.mjs";

// The services the test server does not mount answer 501 or 404; any other
// console error fails the test.
const unexpected = (problems) => problems.filter((p) => !/status of (501|404) /.test(p));

const browser = await launchForFile();

async function withPage(files, body) {
  const vault = await fixture(files);
  try {
    await withServedPage(browser, { vault: vault.dir }, body, { filter: unexpected });
  } finally {
    await vault.remove();
  }
}

async function openNote(page, name) {
  await page.getByTestId("recent").getByRole("button", { name: name.replace(/\.md$/, ""), exact: true }).click();
  await page.waitForSelector(`[data-testid=note-tab][data-path="${name}"] .cm-content`);
}

// Opened through Ctrl+P.
async function quickOpen(page, name) {
  await page.keyboard.press("Control+p");
  await page.getByPlaceholder("Open a file by its name").waitFor();
  await page.keyboard.type(name.replace(/\.md$/, ""));
  await page.locator(`[data-command="file:${name}"]`).waitFor();
  await page.keyboard.press("Enter");
  await page.waitForSelector(`[data-testid=note-tab][data-path="${name}"] .cm-content`);
}

const activeTab = (page) => page.locator("[role=tab][aria-selected=true]").first().textContent();

test("Ctrl+F finds in the note: a bar with the match count, Enter to the next, Shift+Enter back, Escape to the text", async () => {
  const text = "# Tides\n\nThe jetty floods. A second jetty stands dry; a third jetty too.\n";
  await withPage({ "tides.md": text }, async ({ page, file }) => {
    await openNote(page, "tides.md");
    await page.click(".cm-content");
    await page.keyboard.press("Control+f");
    const field = page.getByTestId("find-field");
    await field.waitFor();
    assert.equal(await page.evaluate(() => document.activeElement?.dataset.testid), "find-field");
    await page.keyboard.type("JETTY");
    const count = page.getByTestId("find-count");
    await eventually(async () => (await count.textContent()) === "3 matches", { saw: async () => await count.textContent() });
    await page.keyboard.press("Enter");
    await eventually(async () => (await count.textContent()) === "1 of 3", { saw: async () => await count.textContent() });
    await page.keyboard.press("Enter");
    await eventually(async () => (await count.textContent()) === "2 of 3", { saw: async () => await count.textContent() });
    await page.keyboard.press("Shift+Enter");
    await eventually(async () => (await count.textContent()) === "1 of 3", { saw: async () => await count.textContent() });
    await field.fill("tide pool");
    await eventually(async () => (await count.textContent()) === "No match", { saw: async () => await count.textContent() });
    // Ctrl+F again, in the bar, selects its words to be typed over.
    await page.keyboard.press("Control+f");
    await page.keyboard.type("second");
    await eventually(async () => (await count.textContent()) === "1 match", { saw: async () => await count.textContent() });
    await page.keyboard.press("Enter");
    await page.keyboard.press("Escape");
    await page.getByTestId("find-bar").waitFor({ state: "detached" });
    // Back in the text with the match selected: typing replaces it.
    await page.keyboard.type("fourth");
    await page.waitForSelector("[data-testid=note-tab][data-dirty=no]");
    const want = text.replace("second", "fourth");
    await eventually(async () => (await readFile(file("tides.md"), "utf8")) === want, { saw: () => readFile(file("tides.md"), "utf8") });
  });
});

test("Ctrl+Tab and Ctrl+Shift+Tab step through the pane's tabs, wrapping", async () => {
  await withPage({ "a.md": "# A\n", "b.md": "# B\n", "c.md": "# C\n" }, async ({ page }) => {
    await openNote(page, "a.md");
    await quickOpen(page, "b.md");
    await quickOpen(page, "c.md");
    assert.match(await activeTab(page), /^c/);
    await page.keyboard.press("Control+Tab");
    await eventually(async () => /^a/.test(await activeTab(page)), { saw: async () => await activeTab(page) });
    await page.keyboard.press("Control+Shift+Tab");
    await eventually(async () => /^c/.test(await activeTab(page)), { saw: async () => await activeTab(page) });
    await page.keyboard.press("Control+Shift+Tab");
    await eventually(async () => /^b/.test(await activeTab(page)), { saw: async () => await activeTab(page) });
    // The caret goes with it: typed text lands in the tab shown.
    assert.equal(await page.evaluate(() => document.activeElement?.closest("[data-testid=note-tab]")?.dataset.path), "b.md");
  });
});

test("Ctrl+P opens a file by its name, Ctrl+Shift+P the palette with each command's keys", async () => {
  await withPage({ "a.md": "# A\n", "deep/Tide tables.md": "# Tides\n", "deep/chart.pdf": "%PDF-1.4\n" }, async ({ page }) => {
    await page.getByTestId("recent").getByRole("button", { name: "a", exact: true }).waitFor();
    await page.keyboard.press("Control+p");
    const input = page.getByPlaceholder("Open a file by its name");
    await input.waitFor();
    await page.keyboard.type("tide");
    await page.locator('[data-command="file:deep/chart.pdf"]').waitFor({ state: "detached" });
    await page.keyboard.press("Enter");
    await page.waitForSelector('[data-testid=note-tab][data-path="deep/Tide tables.md"] .cm-content');
    // Files that are no notes are found too, by their whole names.
    await page.keyboard.press("Control+p");
    await page.keyboard.type("chart");
    await page.locator('[data-command="file:deep/chart.pdf"]').waitFor();
    await page.keyboard.press("Escape");

    await page.keyboard.press("Control+Shift+p");
    const items = page.getByTestId("palette-items");
    await items.waitFor();
    const keysOf = async (id) => (await items.locator(`[data-command="${id}"] span`).last().textContent()).trim();
    assert.equal(await keysOf("app:quit"), "Ctrl+Q");
    assert.equal(await keysOf("app:find"), "Ctrl+F");
    assert.equal(await keysOf("app:quick-open"), "Ctrl+P");
    assert.equal(await keysOf("app:next-tab"), "Ctrl+Tab");
    await page.keyboard.press("Escape");
    await page.keyboard.press("Control+w");
    const keys = await page.getByTestId("keys").textContent();
    for (const key of ["Ctrl+Shift+P", "Ctrl+P", "Ctrl+F", "Ctrl+Tab", "Ctrl+Q"]) assert.ok(keys.includes(key), `${key} in ${keys}`);
  });
});

test("Ctrl+Q and the Quit command write what was typed, then close the window", async () => {
  await withPage({ "a.md": "# A\n" }, async ({ page, file }) => {
    await page.evaluate(() => {
      window.__closed = 0;
      window.quorlShell = { ...(window.quorlShell ?? {}), close: () => (window.__closed += 1) };
    });
    await openNote(page, "a.md");
    await page.click(".cm-content");
    await page.keyboard.press("Control+End");
    await page.keyboard.type("quit at once");
    await page.keyboard.press("Control+q");
    await eventually(async () => (await page.evaluate(() => window.__closed)) === 1, { saw: async () => await page.evaluate(() => window.__closed) });
    // Written before the shell was asked to close, not a second later.
    assert.equal(await readFile(file("a.md"), "utf8"), "# A\nquit at once\n");

    await page.keyboard.press("Control+k");
    await page.keyboard.type("quit");
    await page.locator('[data-command="app:quit"]').waitFor();
    await page.keyboard.press("Enter");
    await eventually(async () => (await page.evaluate(() => window.__closed)) === 2, { saw: async () => await page.evaluate(() => window.__closed) });
  });
});

test("a new note takes the caret: what is typed right after its dialog's Enter lands in it", async () => {
  await withPage({ "a.md": "# A\n" }, async ({ page, file }) => {
    // Another note has the caret first: the text must not go there.
    await openNote(page, "a.md");
    await page.click(".cm-content");
    await page.keyboard.press("Control+n");
    await page.getByTestId("new-note-dialog").waitFor();
    await page.keyboard.type("Fresh");
    await page.keyboard.press("Enter");
    await page.keyboard.type("typed at once");
    await page.waitForSelector('[data-testid=note-tab][data-path="Fresh.md"]');
    const fresh = () => readFile(file("Fresh.md"), "utf8").catch(() => "");
    await eventually(async () => /typed at once\n$/.test(await fresh()), { saw: fresh });
    assert.equal(await readFile(file("a.md"), "utf8"), "# A\n");
  });
});

// A click in the files pane leaves the focus on its row, for the pane's
// own keys; Enter on the row, or a double click, opens the note with the
// caret in it, and what is typed at once lands there.
test("Enter or a double click in the files pane opens the note with the caret in it", async () => {
  const ways = [
    { how: "Enter", open: async (page, row) => { await row.focus(); await page.keyboard.press("Enter"); } },
    { how: "double click", open: async (page, row) => row.dblclick() },
  ];
  for (const way of ways) {
    await withPage({ "a.md": "# A\n", "b.md": "# B\n" }, async ({ page, file }) => {
      await openNote(page, "a.md");
      await way.open(page, treeItem(page, "b.md"));
      await page.keyboard.type("typed at once ");
      await page.waitForSelector('[data-testid=note-tab][data-path="b.md"]');
      const text = () => readFile(file("b.md"), "utf8").catch(() => "");
      await eventually(async () => (await text()).includes("typed at once "), { saw: text });
      assert.equal(await readFile(file("a.md"), "utf8"), "# A\n", way.how);
    });
  }
});

// A click in the files pane opens its tab once the vault told the file's
// kind, which is slow while the index works: the keys that act on the
// active tab wait for the tab being opened rather than act on the one
// shown before.
test("F2, Ctrl+W and Ctrl+F pressed right after a click in the files pane act on the note clicked, whose tab is still opening", async () => {
  const files = { "A.md": "# A\n\nalpha\n", "B.md": "# B\n\nbeta\n" };
  const cases = [
    {
      key: "F2",
      then: async (page) => {
        await page.getByTestId("rename-dialog").getByText("Rename \u201cA\u201d").waitFor();
        await page.keyboard.press("Escape");
      },
    },
    {
      key: "Control+w",
      then: async (page) =>
        eventually(async () => JSON.stringify(await page.getByTestId("tabs").getByRole("tab").allTextContents()) === JSON.stringify(["B\u00d7"])),
    },
    {
      key: "Control+f",
      then: async (page) => {
        await page.locator('[data-testid=note-tab][data-path="A.md"] [data-testid=find-bar]').waitFor();
      },
    },
  ];
  await withVault(browser, files, async ({ page, server }) => {
    await scanned(server);
    await treeItem(page, "B.md").waitFor();
    let slow = 0;
    let holding = false;
    await page.route("**/quorl.v1.FileService/ListFileKinds", async (route) => {
      if (holding) {
        slow += 1;
        await new Promise((resolve) => setTimeout(resolve, 1500));
      }
      await route.continue();
    });
    for (const c of cases) {
      await openFromTree(page, "B.md");
      holding = true;
      const before = slow;
      await treeItem(page, "A.md").click();
      await page.keyboard.press(c.key);
      await c.then(page);
      holding = false;
      assert.ok(slow > before, `${c.key}: the kind was asked through the slow route`);
      // Back to B alone for the next case.
      for (const tab of await page.getByTestId("tabs").getByRole("tab").allTextContents()) {
        if (tab === "A\u00d7") await page.getByTestId("tabs").getByRole("button", { name: "Close A" }).click().catch(() => undefined);
      }
    }
  });
});
