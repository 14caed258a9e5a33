// The main page in Debian's chromium against the whole editor window: the
// welcome screen over the real vault list and its folder dialog, the
// workspace's tabs kept across a reload, and search as you type over a
// real index.
import assert from "node:assert/strict";
import { readdirSync, readFileSync, statSync } from "node:fs";
import { join, relative } from "node:path";
import { test } from "node:test";
import { launchForFile } from "./testing/browser.mjs";
import { eventually } from "./testing/eventually.mjs";
import { withServedPage } from "./testing/page.mjs";
import { fixture, pagesDir } from "./testing/server.mjs";

const kHostile = "<img src=x onerror=alert(1)>";

const browser = await launchForFile();

// Runs body on the editor window over the fixture's folders (tops), copied
// into vaults of their names; the first is shown unless show is false.
async function withWindow(files, { tops = [], show = true, choose, filter } = {}, body) {
  const dir = await fixture(files);
  try {
    await withServedPage(
      browser,
      { editor: true, vaults: tops.map((t) => join(dir.dir, t)), show, choose: choose && join(dir.dir, choose) },
      body,
      filter ? { filter } : {},
    );
  } finally {
    await dir.remove();
  }
}

// A vault's row by its name alone: a row's text also holds its folder's
// path, which may hold any name.
const vaultRow = (page, name) =>
  page.getByTestId("vault-rows").locator("li").filter({ has: page.getByText(name, { exact: true }) });

const rows = (page) =>
  page
    .getByTestId("vault-rows")
    .locator("li")
    .evaluateAll((els) => els.map((e) => [e.querySelector("kbd").textContent, e.querySelector("button span").textContent]));

test("with no vault shown, the welcome lists the vaults A to Z and choosing one shows it", async () => {
  const files = { "Work/w.md": "# W\n", "Garden/g.md": "# G\n", [`${kHostile}/h.md`]: "# H\n" };
  await withWindow(files, { tops: ["Work", "Garden", kHostile], show: false }, async ({ page }) => {
    await page.getByTestId("welcome").waitFor();
    await page.getByTestId("vault-rows").getByText("Work", { exact: true }).waitFor();
    const names = ["Garden", "Work", kHostile].sort((a, b) => a.localeCompare(b));
    assert.deepEqual(await rows(page), names.map((name, i) => [String.fromCharCode(65 + i), name]));
    assert.equal(await page.locator("img").count(), 0, "the name made no element");
    assert.equal(await page.title(), "quorl");

    await page.getByRole("button", { name: /^Garden/ }).click();
    await page.getByTestId("recent").getByText("g", { exact: true }).waitFor();
    await page.getByTestId("welcome").waitFor({ state: "detached" });
    assert.equal(await page.title(), "quorl — Garden");
    // The window shows it from now on: a reload comes back to it.
    await page.reload();
    await page.getByTestId("recent").getByText("g", { exact: true }).waitFor();
    assert.equal(await page.getByTestId("welcome").count(), 0);
  });
});

test("a folder chosen by the dialog joins the list as a vault and opens", async () => {
  const files = { "Work/w.md": "# W\n", "Inbox/in.md": "# In\n" };
  await withWindow(files, { tops: ["Work"], show: false, choose: "Inbox" }, async ({ page }) => {
    await page.getByTestId("vault-rows").getByText("Work", { exact: true }).waitFor();
    await page.getByRole("button", { name: "Open folder as vault…" }).click();
    await page.getByTestId("recent").getByText("in", { exact: true }).waitFor();
    assert.equal(await page.title(), "quorl — Inbox");
  });
});

// The tab bar's titles in order and the selected one's.
const tabBar = async (page) => {
  const tabs = page.getByTestId("tabs").getByRole("tab");
  const titles = await tabs.evaluateAll((els) => els.map((e) => e.querySelector("button").textContent));
  const active = await tabs.evaluateAll((els) => els.filter((e) => e.getAttribute("aria-selected") === "true").map((e) => e.querySelector("button").textContent));
  return { titles, active };
};

// Opens a note through search as you type: the name's hit comes first.
async function openBySearch(page, name) {
  await page.getByTestId("search").fill(name.replace(/\.md$/, ""));
  await page.locator(`[data-testid=search-results] [role=option][data-path="${name}"]`).first().waitFor();
  await page.getByTestId("search").press("Enter");
  await page.locator(`[data-testid=note-tab][data-path="${name}"] .cm-content`).waitFor();
}

test("two open tabs come back after a reload, in order, with the active one", async () => {
  const files = { "Notes/apple.md": "# Apple\n", "Notes/banana.md": "# Banana\n", "Notes/cherry.md": "# Cherry\n" };
  await withWindow(files, { tops: ["Notes"] }, async ({ page }) => {
    await page.getByTestId("recent").getByRole("button", { name: "apple", exact: true }).click();
    await page.locator('[data-testid=note-tab][data-path="apple.md"] .cm-content').waitFor();
    await openBySearch(page, "banana.md");
    assert.deepEqual(await tabBar(page), { titles: ["apple", "banana"], active: ["banana"] });

    // Going back to the first tab is kept too.
    const kept = page.waitForResponse((r) => r.url().endsWith("/WriteOpenTabs") && r.ok());
    await page.getByTestId("tabs").getByRole("button", { name: "apple", exact: true }).click();
    await kept;
    await page.reload();
    await page.locator('[data-testid=note-tab][data-path="apple.md"] .cm-content').waitFor();
    assert.deepEqual(await tabBar(page), { titles: ["apple", "banana"], active: ["apple"] });
    assert.equal(await page.title(), "quorl — apple.md");
  });
});

test("search for plan paints the hits by rank, cancels each replaced search, and opens the first on Enter", async () => {
  const files = {
    "Plans/roadmap.md": "# Roadmap\n\nThe plan, the plan and the plan again: a plan for every quarter.\n",
    "Plans/notes.md": "# Notes\n\nSome words about the garden, the weather and the shopping; one plan among them.\n",
    "Plans/other.md": "# Other\n\nNothing to see.\n",
  };
  // A replaced search the page gives up may already have its answer under
  // way: the server then closes it with 499, which the browser logs.
  const cancelled = (problems) => problems.filter((p) => !/status of 499 /.test(p));
  await withWindow(files, { tops: ["Plans"], filter: cancelled }, async ({ page, server }) => {
    // The first pass over the vault has indexed every note that holds "plan".
    await eventually(async () => Number((await server.control("found", { query: "plan" })).text) >= 2);
    const box = page.getByTestId("search");
    await box.click();
    // One keystroke at a time: each one starts a search.
    for (const key of "plan") {
      await page.keyboard.type(key);
      await page.getByTestId("search-results").waitFor();
    }
    const options = page.locator("[data-testid=search-results] [role=option]");
    await page.locator("[data-testid=search-results][data-busy=no]").waitFor();
    await options.first().waitFor();
    const paths = await options.evaluateAll((els) => els.map((e) => e.dataset.path));
    assert.equal(paths[0], "roadmap.md", paths.join());
    assert.ok(paths.includes("notes.md"), paths.join());
    assert.ok(!paths.includes("other.md"), paths.join());
    // "p", "pl" and "pla" were each cancelled by the keystroke after them:
    // the names, words and meaning call of each, by their own ids.
    await eventually(async () => (await server.control("calls", { name: "CancelSearch" })).text === "9");

    await box.press("Enter");
    await page.locator('[data-testid=note-tab][data-path="roadmap.md"] .cm-content').waitFor();
    await page.getByTestId("search-results").waitFor({ state: "detached" });
    assert.equal(await page.title(), "quorl — roadmap.md");
  });
});

test("each search's results replace the rows of the one before, longer or shorter, one row per note", async () => {
  const files = {
    "Garden/garden-log.md": "# Garden log\n\nNothing but weeds.\n",
    "Garden/a.md": "# Alpha\n\nThe garden in spring.\n",
    "Garden/b.md": "# Beta\n\nA garden wall.\n",
    "Garden/c.md": "# Gamma\n\nThe garden under winter snow.\n",
  };
  const cancelled = (problems) => problems.filter((p) => !/status of 499 /.test(p));
  await withWindow(files, { tops: ["Garden"], filter: cancelled }, async ({ page, server }) => {
    await eventually(async () => Number((await server.control("found", { query: "garden" })).text) >= 3);
    await eventually(async () => Number((await server.control("found", { query: "winter" })).text) >= 1);
    const box = page.getByTestId("search");
    const shown = () =>
      page.locator("[data-testid=search-results][data-busy=no] [role=option]").evaluateAll((els) =>
        els.map((e) => [
          e.dataset.path,
          e.querySelector("[data-part=title]").textContent,
          e.querySelector("[data-part=snippet]")?.textContent ?? "",
        ]),
      );
    const showsOnly = async (want) => {
      let rows = [];
      await eventually(async () => {
        rows = await shown();
        return rows.length === want.length && rows.every((r, i) => r[0] === want[i][0] && r[1] === want[i][1] && r[2].includes(want[i][2]));
      }).catch(() => assert.fail(JSON.stringify(rows)));
    };
    // The name match comes first, with the snippet its words found, then
    // the other text matches.
    const garden = async () => {
      await box.fill("garden");
      await eventually(async () => (await shown()).length === 4);
      const rows = await shown();
      assert.deepEqual(rows[0].slice(0, 2), ["garden-log.md", "garden-log"]);
      assert.deepEqual(rows.slice(1).map((r) => r[0]).sort(), ["a.md", "b.md", "c.md"]);
      assert.ok(rows.every((r) => r[2].toLowerCase().includes("garden")), JSON.stringify(rows));
    };
    await garden();
    // Fewer results: the first row turns from a name into a text match.
    await box.fill("winter");
    await showsOnly([["c.md", "c", "winter"]]);
    // More again, and then none.
    await garden();
    await box.fill("zzzqqq");
    await page.locator("[data-testid=search-results][data-busy=no]", { hasText: "No results" }).waitFor();
    assert.deepEqual(await shown(), []);
  });
});

// The vault list's refusals, each answered by its code and shown as that
// code's notice; the list stays as it was.
const kVaultRefusals = [
  {
    name: "renaming a vault to a name another has",
    files: { "Work/w.md": "# W\n", "Garden/g.md": "# G\n" },
    tops: ["Work", "Garden"],
    act: async (page) => {
      await vaultRow(page, "Work").getByRole("button", { name: "Rename", exact: true }).click();
      const field = page.getByLabel("New name of Work");
      await field.fill("Garden");
      await field.press("Enter");
    },
    notice: "Another vault has that name.",
    left: ["Garden", "Work"],
  },
  {
    name: "adding a copy of a listed vault",
    // The copy carries the first listed vault's identity.
    files: { "Work/w.md": "# W\n", "Copy/.quorl/config.json": '{"v":1,"id":"01HV0000000000000000000001"}\n', "Copy/w.md": "# W\n" },
    tops: ["Work"],
    choose: "Copy",
    act: (page) => page.getByRole("button", { name: "Open folder as vault…" }).click(),
    notice: "The folder is a copy of a vault already on the list.",
    left: ["Work"],
  },
  {
    name: "removing the last vault",
    files: { "Work/w.md": "# W\n" },
    tops: ["Work"],
    act: (page) => vaultRow(page, "Work").getByRole("button", { name: "Remove" }).click(),
    notice: "The last vault cannot be removed.",
    left: ["Work"],
  },
];

for (const { name, files, tops, choose, act, notice, left } of kVaultRefusals) {
  test(`the welcome shows the vault list's refusal as a notice: ${name}`, async () => {
    await withWindow(files, { tops, show: false, choose }, async ({ page }) => {
      await page.getByTestId("vault-rows").getByText("Work", { exact: true }).waitFor();
      await act(page);
      await page.locator("[data-notice][role=alert]").getByText(notice, { exact: true }).waitFor();
      assert.deepEqual((await rows(page)).map(([, n]) => n), left);
      assert.equal(await page.getByTestId("welcome").count(), 1);
    });
  });
}

test("the pass over a shown vault leaves no indexing notice once the vault is indexed", { timeout: 120_000 }, async () => {
  const files = { "Notes/apple.md": "# Apple\n\nA plan.\n", "Notes/banana.md": "# Banana\n\nAnother plan.\n" };
  await withWindow(files, { tops: ["Notes"] }, async ({ page, server }) => {
    await eventually(async () => Number((await server.control("found", { query: "plan" })).text) === 2);
    const indexing = page.locator("[data-notice]").getByText("Indexing the vault", { exact: true });
    await indexing.waitFor({ state: "detached" });
    await page.getByTestId("recent").getByText("apple", { exact: true }).waitFor();
  });
});

// The sample vault `make run` opens, as files under "Sample vault/".
function sampleVault() {
  const root = join(pagesDir, "..", "examples", "vault");
  const files = {};
  const walk = (dir) => {
    for (const name of readdirSync(dir)) {
      const full = join(dir, name);
      if (statSync(full).isDirectory()) walk(full);
      else files[join("Sample vault", relative(root, full))] = readFileSync(full, "utf8");
    }
  };
  walk(root);
  return files;
}

test("the sample vault opens on an empty pane listing its newest notes and the keys, is indexed and searched", { timeout: 120_000 }, async () => {
  const files = sampleVault();
  // Every note of the vault, subfolders too, as the empty pane names it:
  // its name without ".md" and its folder.
  const notes = Object.keys(files)
    .map((p) => p.slice("Sample vault/".length))
    .filter((p) => p.endsWith(".md"))
    .map((p) => [p.slice(p.lastIndexOf("/") + 1, -3), p.includes("/") ? p.slice(0, p.lastIndexOf("/")) : ""].join("|"));
  await withWindow(files, { tops: ["Sample vault"] }, async ({ page, server }) => {
    assert.equal(await page.title(), "quorl — Sample vault");
    const recent = page.getByTestId("recent").getByRole("button");
    await recent.nth(9).waitFor();
    const listed = await recent.evaluateAll((els) => els.map((e) => `${e.firstChild.textContent}|${e.querySelector("span")?.textContent ?? ""}`));
    assert.equal(listed.length, 10, listed.join());
    for (const name of listed) assert.ok(notes.includes(name), name);
    assert.match(await page.getByTestId("keys").textContent(), /Ctrl\+K/);
    // The first pass indexes the vault and its notice goes. No plugin
    // offers a search source here, which is no failure: no notice says so.
    await eventually(async () => Number((await server.control("found", { query: "welcome" })).text) >= 1);
    await page.locator("[data-notice]").getByText("Indexing the vault", { exact: true }).waitFor({ state: "detached" });
    // Search as you type finds the note, and opening it titles the window.
    await page.getByTestId("search").fill("welcome");
    await page.locator('[data-testid=search-results] [role=option][data-path="Welcome.md"]').first().waitFor();
    await page.getByTestId("search").press("Enter");
    await page.locator('[data-testid=note-tab][data-path="Welcome.md"] .cm-content').waitFor();
    assert.equal(await page.title(), "quorl — Welcome.md");
  });
});
