// The workspace in Debian's chromium against the whole editor window over
// real vaults: each vault keeps its own tabs and panes across switches and
// reloads, every pane has its own tab strip and the focus moves between
// panes by keys, nothing typed is lost (before the page is ready, just
// before the window closes, or in a tab torn off into a window of its own),
// and the welcome page explains what it cannot do.
import assert from "node:assert/strict";
import { appendFile, readFile } from "node:fs/promises";
import { join } from "node:path";
import { test } from "node:test";
import { launchForFile, openPage } from "./testing/browser.mjs";
import { eventually } from "./testing/eventually.mjs";
import { cancelled } from "./testing/editor.mjs";
import { withServedPage } from "./testing/page.mjs";
import { fixture } from "./testing/server.mjs";

const browser = await launchForFile();

// The plugin commands the palette lists are not served here (no plugin host).
const unserved = (problems) => problems.filter((p) => !/status of 501 /.test(p));

// Runs body on the editor window over the fixture's top folders, each a
// vault of its name, the first shown; vault(name, p) is p in that vault's copy.
async function withVaults(files, tops, body, { prepare, show = true, contextOptions, filter = unserved } = {}) {
  const dir = await fixture(files);
  try {
    await withServedPage(browser, { editor: true, vaults: tops.map((t) => join(dir.dir, t)), show }, body, {
      filter,
      prepare,
      contextOptions,
    });
  } finally {
    await dir.remove();
  }
}

// What each pane shows: its tab strip's titles, the selected one, and the
// path of the note its front tab shows ("" for none, "empty" for the empty pane).
async function panesShown(page) {
  return page.getByTestId("pane").evaluateAll((panes) =>
    panes.map((pane) => {
      const tabs = [...pane.querySelectorAll("[data-testid=tabs] [role=tab]")];
      const body = [...pane.querySelectorAll("[data-tab-body]")].find((el) => el.style.display !== "none");
      const note = body?.querySelector("[data-testid=note-tab]");
      return {
        tabs: tabs.map((t) => t.querySelector("button").textContent),
        active: tabs.filter((t) => t.getAttribute("aria-selected") === "true").map((t) => t.querySelector("button").textContent),
        front: pane.querySelector("[data-testid=empty-pane]") ? "empty" : (note?.dataset.path ?? ""),
        text: note?.querySelector(".cm-content")?.textContent ?? "",
      };
    }),
  );
}

const recentNote = (page, name) => page.getByTestId("recent").getByRole("button", { name, exact: true });

async function openRecent(page, name) {
  await recentNote(page, name).first().click();
  await page.locator(`[data-testid=note-tab][data-path="${name}.md"] .cm-content`).waitFor();
}

// A note opened from the file tree, which stands beside the tabs (the
// recent list is only on the empty pane).
async function openFromTree(page, name) {
  await page.getByTestId("file-tree").locator(`[role=treeitem][data-path="${name}.md"]`).click();
  await page.locator(`[data-testid=note-tab][data-path="${name}.md"] .cm-content`).waitFor();
}

const kept = (page) => page.waitForResponse((r) => r.url().endsWith("/WriteOpenTabs") && r.ok());

async function switchVault(page, name) {
  await page.keyboard.press("Control+k");
  await page.locator('[data-command="app:switch-vault"]').click();
  await page.getByTestId("welcome").waitFor();
  await page.getByTestId("vault-rows").getByRole("button", { name: new RegExp(`^${name}`) }).click();
  await page.getByTestId("welcome").waitFor({ state: "detached" });
  await eventually(async () => (await page.title()).startsWith("quorl — "));
}

// Waits until the panes show want, each front note drawn with its text.
async function showsPanes(page, want) {
  let shown;
  await eventually(async () => {
    shown = await panesShown(page);
    return JSON.stringify(shown.map(({ text, ...rest }) => rest)) === JSON.stringify(want) && shown.every((p) => p.front === "empty" || p.text !== "");
  }).catch(() => assert.fail(JSON.stringify(shown)));
  return shown;
}

test("two vaults keep their own two tabs each through two switches, and a vault with none shows the empty pane", async () => {
  const files = {
    "Garden/apple.md": "# Apple\n",
    "Garden/banana.md": "# Banana\n",
    "Orchard/cherry.md": "# Cherry\n",
    "Orchard/damson.md": "# Damson\n",
  };
  await withVaults(files, ["Garden", "Orchard"], async ({ page }) => {
    await openRecent(page, "apple");
    await openFromTree(page, "banana");
    const garden = [{ tabs: ["apple", "banana"], active: ["banana"], front: "banana.md" }];
    await showsPanes(page, garden);

    // Orchard has kept no tabs: its empty pane, and none of Garden's tabs.
    await switchVault(page, "Orchard");
    await showsPanes(page, [{ tabs: [], active: [], front: "empty" }]);
    await recentNote(page, "cherry").waitFor();
    await openRecent(page, "cherry");
    const saved = kept(page);
    await openFromTree(page, "damson");
    await saved;
    const orchard = [{ tabs: ["cherry", "damson"], active: ["damson"], front: "damson.md" }];

    await switchVault(page, "Garden");
    const back = await showsPanes(page, garden);
    assert.equal(back[0].text, "# Banana");
    assert.equal(await page.title(), "quorl — banana.md");
    // The files pane lists this vault's notes only, none left from Orchard.
    const listed = () => page.getByTestId("file-tree").locator("[role=treeitem]").evaluateAll((items) => items.map((i) => i.dataset.path));
    await eventually(async () => JSON.stringify(await listed()) === JSON.stringify(["apple.md", "banana.md"])).catch(async () =>
      assert.fail(JSON.stringify(await listed())),
    );
    // The tab behind the front one, not shown since the switch, shows its
    // note once chosen, and the one left keeps its own.
    await page.getByTestId("tabs").getByRole("button", { name: "apple", exact: true }).click();
    assert.equal((await showsPanes(page, [{ tabs: ["apple", "banana"], active: ["apple"], front: "apple.md" }]))[0].text, "# Apple");
    await page.getByTestId("tabs").getByRole("button", { name: "banana", exact: true }).click();
    assert.equal((await showsPanes(page, garden))[0].text, "# Banana");

    await switchVault(page, "Orchard");
    assert.equal((await showsPanes(page, orchard))[0].text, "# Damson");
  });
});

test("panes keep their own tab strips and shares through a vault switch and a reload, and keys move the focus between them", async () => {
  const files = { "Garden/apple.md": "# Apple\n", "Garden/banana.md": "# Banana\n", "Orchard/cherry.md": "# Cherry\n" };
  await withVaults(files, ["Garden", "Orchard"], async ({ page }) => {
    await openRecent(page, "apple");
    await page.keyboard.press("Control+k");
    await page.locator('[data-command="app:split-pane"]').click();
    const right = page.getByTestId("pane").nth(1);
    await right.getByTestId("recent").getByRole("button", { name: "banana", exact: true }).click();
    await right.locator('[data-testid=note-tab][data-path="banana.md"] .cm-content').waitFor();
    // Both strips stand: the split hides neither pane's tabs.
    const split = [
      { tabs: ["apple"], active: ["apple"], front: "apple.md" },
      { tabs: ["banana"], active: ["banana"], front: "banana.md" },
    ];
    await showsPanes(page, split);

    // The splitter's share is kept with the tabs.
    const bar = await page.getByTestId("splitter").boundingBox();
    await page.mouse.move(bar.x + bar.width / 2, bar.y + bar.height / 2);
    await page.mouse.down();
    const saved = kept(page);
    await page.mouse.move(bar.x - 120, bar.y + bar.height / 2, { steps: 4 });
    await page.mouse.up();
    await saved;
    const widths = async () => page.getByTestId("pane").evaluateAll((els) => els.map((e) => e.getBoundingClientRect().width));
    const [left] = await widths();

    await switchVault(page, "Orchard");
    await showsPanes(page, [{ tabs: [], active: [], front: "empty" }]);
    await switchVault(page, "Garden");
    await showsPanes(page, split);
    await page.reload();
    await showsPanes(page, split);
    const [leftAfter] = await widths();
    assert.ok(Math.abs(leftAfter - left) < 3, `${left} → ${leftAfter}`);

    // Ctrl+Alt+arrows move the focus into the next pane's editor, wrapping.
    const focused = () => page.evaluate(() => document.activeElement?.closest("[data-testid=note-tab]")?.dataset.path ?? "");
    await page.getByTestId("pane").nth(0).locator(".cm-content").click();
    for (const [key, want] of [["Control+Alt+ArrowRight", "banana.md"], ["Control+Alt+ArrowRight", "apple.md"], ["Control+Alt+ArrowLeft", "banana.md"]]) {
      await page.keyboard.press(key);
      await eventually(async () => (await focused()) === want);
      assert.equal(await page.title(), `quorl — ${want}`);
    }
  });
});

test("sixteen keys typed 10 ms apart and then ✕ are all on disk", async () => {
  // A stand-in for the shell's runtime: its ✕ asks the window to flush, as
  // the program does when its last window closes.
  const prepare = (page, server) =>
    page.addInitScript((flush) => {
      globalThis.quorlShell = {
        close: () =>
          void fetch(flush, { method: "POST" })
            .then((r) => r.text())
            .then((text) => (globalThis.flushed = text)),
      };
    }, `/__test/${server.token}/flush`);
  await withVaults({ "Garden/apple.md": "# Apple\n" }, ["Garden"], async ({ page, file }) => {
    await openRecent(page, "apple");
    await page.locator(".cm-content").click();
    await page.keyboard.press("Control+End");
    const typed = "sixteen keys now";
    assert.equal(typed.length, 16);
    await page.keyboard.type(typed, { delay: 10 });
    await page.getByTestId("window-controls").getByRole("button", { name: "Close", exact: true }).click();
    await eventually(() => page.evaluate(() => globalThis.flushed !== undefined));
    assert.equal(await page.evaluate(() => globalThis.flushed), "written");
    assert.equal(await readFile(file("apple.md"), "utf8"), `# Apple\n${typed}\n`);
  }, { prepare });
});

test("a tab torn off with unsaved text shows it in the new window, whose ✕ asks, and Save puts it on disk", async () => {
  await withVaults({ "Garden/apple.md": "# Apple\n" }, ["Garden"], async ({ page, server, file }) => {
    await openRecent(page, "apple");
    await page.locator(".cm-content").click();
    await page.keyboard.press("Control+End");
    await page.keyboard.type("mine");
    // Changed on disk meanwhile, the typed text cannot be written by itself.
    await appendFile(file("apple.md"), "theirs\n");
    await page.getByTestId("conflict").waitFor();
    await page.keyboard.press("Control+k");
    await page.locator('[data-command="app:detach-tab"]').click();

    // The window the shell would open for the tab, in a browser context of
    // its own as a window of the program has its own connections.
    let ids = [];
    await eventually(async () => (ids = (await server.control("detached")).text.split("\n").filter(Boolean)).length === 1);
    const query = new URLSearchParams({ id: ids[0], window: "secondary" });
    const torn = await openPage(browser, `${server.pageUrl}/?${query}`, {
      // A stand-in for the shell's runtime, whose ✕ closes the window.
      prepare: (p) => p.addInitScript(() => (globalThis.quorlShell = { close: () => (globalThis.shellClosed = true) })),
    });
    try {
      const second = torn.page;
      await second.waitForSelector("[data-testid=app][data-started=yes]");
      const content = second.locator('[data-testid=note-tab][data-path="apple.md"] .cm-content');
      await eventually(async () => (await content.count()) === 1 && (await content.textContent()) === "# Applemine");
      await second.getByTestId("conflict").waitFor();
      // The first window gave the tab up without writing it.
      await showsPanes(page, [{ tabs: [], active: [], front: "empty" }]);
      assert.equal(await readFile(file("apple.md"), "utf8"), "# Apple\ntheirs\n");

      await second.getByTestId("window-controls").getByRole("button", { name: "Close", exact: true }).click();
      const ask = second.getByTestId("unsaved");
      await ask.getByText("Save changes before closing?", { exact: true }).waitFor();
      assert.equal(await second.evaluate(() => globalThis.shellClosed ?? false), false);
      await ask.getByRole("button", { name: "Save", exact: true }).click();
      await eventually(() => second.evaluate(() => globalThis.shellClosed === true));
      assert.equal(await readFile(file("apple.md"), "utf8"), "# Apple\nmine\n");
      assert.deepEqual(unserved(torn.problems), []);
    } finally {
      await torn.context.close();
    }
  });
});

test("keys typed while the window starts go into the note it opens with", async () => {
  await withVaults({ "Garden/apple.md": "# Apple\n" }, ["Garden"], async ({ page, file }) => {
    const saved = kept(page);
    await openRecent(page, "apple");
    await saved;
    // The editor's code is held back, so the page is not ready when the
    // keys come; it is let through once they are typed.
    let release;
    const held = new Promise((resolve) => (release = resolve));
    let asked = false;
    await page.route("**/sdk/codemirror.js", async (route) => {
      asked = true;
      await held;
      await route.continue();
    });
    await page.reload();
    await eventually(() => asked);
    await page.keyboard.type("Hi ");
    await page.keyboard.press("Enter");
    assert.equal(await page.locator(".cm-content").count(), 0, "no editor yet");
    release();
    const content = page.locator('[data-testid=note-tab][data-path="apple.md"] .cm-content');
    await eventually(async () => (await content.count()) === 1 && (await content.textContent()).startsWith("Hi # Apple"));
    await page.waitForSelector("[data-testid=note-tab][data-dirty=no]");
    assert.equal(await readFile(file("apple.md"), "utf8"), "Hi \n# Apple\n");
    // The editor has the focus: what is typed next follows.
    await page.keyboard.type("!");
    await eventually(async () => (await content.textContent()).startsWith("Hi !"));
  });
});

test("keys typed while the window starts with no note reach the search box, and Enter opens what it found", async () => {
  await withVaults({ "Garden/apple.md": "# Apple\n\nsweet words\n" }, ["Garden"], async ({ page }) => {
    await recentNote(page, "apple").waitFor();
    // The vault list is held back, so the page has not started when the
    // keys come; it is let through once they are typed.
    let release;
    const held = new Promise((resolve) => (release = resolve));
    let asked = false;
    await page.route("**/quorl.v1.VaultsService/ListVaults", async (route) => {
      asked = true;
      await held;
      await route.continue();
    });
    await page.reload();
    await eventually(() => asked);
    await page.keyboard.press("Control+Shift+F");
    await page.keyboard.type("sweet");
    await page.keyboard.press("Enter");
    await page.keyboard.type("Hi ");
    release();
    const content = page.locator('[data-testid=note-tab][data-path="apple.md"] .cm-content');
    await eventually(async () => (await content.count()) === 1 && (await content.textContent()).includes("Hi "));
    assert.equal(await page.getByTestId("search").inputValue(), "");
  }, { filter: (problems) => cancelled(unserved(problems)) });
});

test("the welcome page says how to add a vault when there is none", async () => {
  await withServedPage(browser, { editor: true, vaults: [], show: false }, async ({ page }) => {
    const empty = page.getByTestId("no-vaults");
    await empty.waitFor();
    assert.match(await empty.textContent(), /Open folder as vault…/);
    await page.getByRole("button", { name: "Open folder as vault…" }).waitFor();
  }, { filter: unserved });
});

test("removing the shown vault from the welcome page says why, and removing it once another is open works", async () => {
  const files = { "Garden/apple.md": "# Apple\n", "Orchard/cherry.md": "# Cherry\n" };
  await withVaults(files, ["Garden", "Orchard"], async ({ page }) => {
    await recentNote(page, "apple").waitFor();
    await page.keyboard.press("Control+k");
    await page.locator('[data-command="app:switch-vault"]').click();
    const row = (name) => page.getByTestId("vault-rows").locator("li").filter({ has: page.getByText(name, { exact: true }) });
    await row("Garden").getByRole("button", { name: "Remove" }).click();
    const why = page.getByTestId("welcome-problem");
    await why.waitFor();
    assert.equal(await why.textContent(), "“Garden” is still open in this window. Open another vault first, then remove this one.");
    assert.equal(await row("Garden").count(), 1);
    // Back to it as it was, then through Orchard it can go.
    await page.getByRole("button", { name: "Back to Garden" }).click();
    await recentNote(page, "apple").waitFor();
    await switchVault(page, "Orchard");
    await page.keyboard.press("Control+k");
    await page.locator('[data-command="app:switch-vault"]').click();
    await row("Garden").getByRole("button", { name: "Remove" }).click();
    await row("Garden").waitFor({ state: "detached" });
    assert.equal(await why.count(), 0);
  });
});

test("with more tabs than the strip holds, a newly opened tab is scrolled into view and a click on any tab shows it", async () => {
  const names = Array.from({ length: 14 }, (_, i) => `A rather long note title ${String(i + 1).padStart(2, "0")}`);
  const files = Object.fromEntries(names.map((n) => [`Garden/${n}.md`, `# ${n}\n`]));
  await withVaults(
    files,
    ["Garden"],
    async ({ page }) => {
      const strip = page.getByTestId("tabs");
      const inView = async (name) => {
        const box = await strip.boundingBox();
        const tab = await strip.getByRole("tab").filter({ hasText: name }).boundingBox();
        return tab !== null && tab.x >= box.x - 1 && tab.x + tab.width <= box.x + box.width + 1;
      };
      for (const name of names) {
        await page.getByTestId("file-tree").locator(`[role=treeitem][data-path="${name}.md"]`).click();
        await page.locator(`[data-testid=note-tab][data-path="${name}.md"] .cm-content`).waitFor();
        await eventually(() => inView(name));
      }
      assert.ok(await strip.evaluate((el) => el.scrollWidth > el.clientWidth), "the tabs overflow the strip");
      // The strip keeps its labels clear: a click on each one shows its tab.
      for (const name of [names[0], names[7], names[13]]) {
        await strip.getByRole("tab").filter({ hasText: name }).getByRole("button", { name, exact: true }).click({ timeout: 5000 });
        await page.locator(`[role=tab][aria-selected=true]`, { hasText: name }).waitFor();
        await eventually(() => inView(name));
      }
    },
    { contextOptions: { viewport: { width: 900, height: 700 } } },
  );
});
