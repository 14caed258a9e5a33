// The main page in Debian's chromium against the real page handler: the
// workspace on a shown vault, note writes with their baseline, conflicts,
// flushes, notices, lost touch, and note names kept as text.
import assert from "node:assert/strict";
import { createHash } from "node:crypto";
import { appendFile, readFile } from "node:fs/promises";
import { test } from "node:test";
import { launchForFile, openPage, watchPolicy } from "./testing/browser.mjs";
import { eventually } from "./testing/eventually.mjs";
import { withServedPage } from "./testing/page.mjs";
import { fixture, startServer } from "./testing/server.mjs";

const kLostTouch = "lost touch with quorl — the window keeps trying";
const kHostile = "<img src=x onerror=alert(1)>";

// The services the test server does not mount yet (vault list, workspace,
// search, settings) answer 501; the page takes that as "not served" and the
// browser logs each one. The plugin catalog, which the window mounts only
// when it has one, answers 404 while absent, as a mounted service answers a
// method it lacks.
// Any other console error fails the test.
function unexpected(problems) {
  return problems.filter((p) => !/status of (501|404) /.test(p));
}

const browser = await launchForFile();

async function withPage(files, body) {
  const vault = await fixture(files);
  try {
    await withServedPage(browser, { vault: vault.dir }, body, { filter: unexpected });
  } finally {
    await vault.remove();
  }
}

const sha256 = async (path) => createHash("sha256").update(await readFile(path)).digest("hex");

async function openNote(page, name) {
  await page.getByTestId("recent").getByRole("button", { name: name.replace(/\.md$/, ""), exact: true }).click();
  await page.waitForSelector(`[data-testid=note-tab][data-path="${name}"] .cm-content`);
}

async function typeAtEnd(page, text) {
  await page.click(".cm-content");
  await page.keyboard.press("Control+End");
  await page.keyboard.type(text);
}

const saved = (page) => page.waitForSelector("[data-testid=note-tab][data-dirty=no]");

test("the empty pane lists the vault's notes as text and the keys", async () => {
  await withPage({ "a.md": "# A\n", [`${kHostile}.md`]: "hostile name\n" }, async ({ page }) => {
    const recent = page.getByTestId("recent");
    // Notes by their names, without ".md".
    await recent.getByText("a", { exact: true }).waitFor();
    await recent.getByText(kHostile, { exact: true }).waitFor();
    assert.equal(await page.locator("img").count(), 0, "the name made no element");
    const keys = await page.getByTestId("keys").textContent();
    assert.match(keys, /Ctrl\+K/);
    assert.equal(await page.title(), "quorl");
  });
});

test("the palette offers app: commands whose when holds", async () => {
  await withPage({ "a.md": "# A\n" }, async ({ page }) => {
    const offered = async () => {
      await page.keyboard.press("Control+k");
      const items = page.getByTestId("palette-items");
      await items.waitFor();
      const ids = await items.locator("[data-command]").evaluateAll((els) => els.map((e) => e.dataset.command));
      await page.keyboard.press("Escape");
      await items.waitFor({ state: "detached" });
      return ids;
    };
    const before = await offered();
    assert.ok(before.every((id) => id.startsWith("app:")), before.join());
    assert.ok(before.includes("app:search"));
    assert.ok(!before.includes("app:close-tab"), "no tab to close");
    await openNote(page, "a.md");
    assert.equal(await page.title(), "quorl — a.md");
    const withTab = await offered();
    assert.ok(withTab.includes("app:close-tab") && withTab.includes("app:save"), withTab.join());
    // What was typed before Escape does not run into the next opening.
    await page.keyboard.press("Control+k");
    await page.keyboard.type("zzz");
    await page.getByTestId("palette-none").waitFor();
    await page.keyboard.press("Escape");
    await page.keyboard.press("Control+k");
    assert.equal(await page.getByRole("dialog", { name: "Command palette" }).locator("input").inputValue(), "");
    await page.keyboard.press("Escape");
  });
});

test("the settings, plugins and connections pages open as tabs from an empty pane", async () => {
  await withPage({ "a.md": "# A\n" }, async ({ page }) => {
    for (const [command, title] of [["app:settings", "Settings"], ["app:plugins", "Plugins"], ["app:connections", "Connections"]]) {
      await page.keyboard.press("Control+k");
      await page.locator(`[data-command="${command}"]`).click();
      await page.getByRole("button", { name: title, exact: true }).waitFor();
    }
    // A page tab keeps no note state: nothing that reads one may fail on it.
    await page.getByRole("button", { name: "Close Plugins" }).click();
    await page.getByRole("button", { name: "Plugins", exact: true }).waitFor({ state: "detached" });
    assert.deepEqual(await page.locator("[data-notice][role=alert]").allTextContents(), []);
  });
});

test("typing is written a second after it stops, and the file matches the page's baseline", async () => {
  await withPage({ "a.md": "# A\n\nalpha\n" }, async ({ page, file }) => {
    await openNote(page, "a.md");
    await typeAtEnd(page, "hello");
    await saved(page);
    const tab = page.getByTestId("note-tab");
    assert.equal(await tab.getAttribute("data-baseline-hash"), await sha256(file("a.md")));
    // The writer ends a note with a line feed.
    assert.equal(await readFile(file("a.md"), "utf8"), "# A\n\nalpha\nhello\n");
  });
});

test("a change made outside while typing shows a conflict and keeps the typed text", async () => {
  await withPage({ "a.md": "# A\n" }, async ({ page, file }) => {
    await openNote(page, "a.md");
    await typeAtEnd(page, "mine");
    await appendFile(file("a.md"), "theirs\n");
    await page.getByTestId("conflict").waitFor();
    assert.match(await page.locator(".cm-content").textContent(), /mine/);
    assert.equal(await readFile(file("a.md"), "utf8"), "# A\ntheirs\n");
    await page.getByRole("button", { name: "Overwrite" }).click();
    await page.getByTestId("conflict").waitFor({ state: "detached" });
    await saved(page);
    assert.equal(await readFile(file("a.md"), "utf8"), "# A\nmine\n");
  });
});

test("a flush request writes the dirty tab before it is answered", async () => {
  await withPage({ "a.md": "# A\n" }, async ({ page, server, file }) => {
    await openNote(page, "a.md");
    await typeAtEnd(page, "flushed");
    await page.waitForSelector("[data-testid=note-tab][data-dirty=yes]");
    const reply = await server.control("flush");
    assert.deepEqual(reply, { status: 200, text: "written" });
    assert.equal(await readFile(file("a.md"), "utf8"), "# A\nflushed\n");
  });
});

test("window tasks show as notices, their texts as text", async () => {
  await withPage({ "a.md": "# A\n" }, async ({ page, server }) => {
    const title = `Indexing ${kHostile}`;
    await server.control("task", { id: "index", title });
    const notice = page.locator('[data-notice="task:index"]');
    await notice.getByText(title, { exact: true }).waitFor();
    assert.equal(await page.locator("img").count(), 0);
    await server.control("untask", { id: "index" });
    await notice.waitFor({ state: "detached" });
  });
});

// How each kind of task shows: work with its progress, a failure as an
// alert that says so with its error folded away, a plain notice; none
// offers Cancel unless it can be.
const kTaskShapes = [
  {
    name: "work under way",
    task: { title: "Indexing", about: "12 of 40 notes", count: "12", total: "40" },
    role: "status",
    detail: "12 of 40 notes",
    progress: { value: "12", max: "40" },
  },
  { name: "a failure", task: { title: "Indexing", about: "12 of 40", error: "disk full" }, shown: "Indexing failed", role: "alert", detail: "12 of 40", fold: "disk full" },
  { name: "a notice", task: { title: "Vectors are not made", about: "no embedding plugin", notice: "1" }, role: "status", detail: "no embedding plugin" },
];

for (const { name, task, shown, role, detail, fold, progress } of kTaskShapes) {
  test(`a task shows as a notice: ${name}`, async () => {
    await withPage({ "a.md": "# A\n" }, async ({ page, server }) => {
      await server.control("task", { id: "t", ...task });
      const notice = page.locator('[data-notice="task:t"]');
      await notice.getByText(shown ?? task.title, { exact: true }).waitFor();
      assert.equal(await notice.getAttribute("role"), role);
      await notice.getByText(detail, { exact: true }).waitFor();
      if (fold) {
        const folded = notice.locator("[data-notice-fold]");
        assert.equal(await folded.evaluate((d) => d.open), false, "the cause is folded away");
        await folded.locator("summary").click();
        await folded.getByText(fold, { exact: true }).waitFor();
      } else assert.equal(await notice.locator("[data-notice-fold]").count(), 0);
      const bar = notice.locator("progress");
      if (progress) assert.deepEqual({ value: await bar.getAttribute("value"), max: await bar.getAttribute("max") }, progress);
      else assert.equal(await bar.count(), 0);
      assert.equal(await notice.getByRole("button", { name: "Cancel" }).count(), 0);
    });
  });
}

test("a cancellable task's notice cancels it in the window, and goes once the work stops", async () => {
  await withPage({ "a.md": "# A\n" }, async ({ page, server }) => {
    await server.control("task", { id: "other", title: "Scanning" });
    await server.control("task", { id: "dl", title: "Downloading a model", count: "3", total: "10", cancellable: "1" });
    const notice = page.locator('[data-notice="task:dl"]');
    await notice.getByRole("button", { name: "Cancel" }).click();
    await notice.waitFor({ state: "detached" });
    assert.equal((await server.control("calls", { name: "CancelTask" })).text, "1");
    // Only the cancelled task went.
    await page.locator('[data-notice="task:other"]').getByText("Scanning", { exact: true }).waitFor();
  });
});

test("a server restart shows the lost-touch notice until the window answers again", async () => {
  const vault = await fixture({ "a.md": "# A\n" });
  let server = await startServer({ vault: vault.dir });
  const { page, context, problems } = await openPage(browser, `${server.pageUrl}/`);
  try {
    await page.waitForSelector("[data-testid=app][data-started=yes]");
    const port = server.port;
    await server.stop();
    const lost = page.getByText(kLostTouch, { exact: true });
    await lost.waitFor();
    server = await startServer({ vault: vault.dir, port });
    await lost.waitFor({ state: "detached" });
    // The streams cut by the stop and the calls refused while the server was
    // down are logged by the browser; nothing else may be.
    const left = unexpected(problems).filter((p) => !/ERR_CONNECTION_REFUSED|ERR_EMPTY_RESPONSE|ERR_CONNECTION_RESET|ERR_CONNECTION_CLOSED|ERR_INCOMPLETE_CHUNKED_ENCODING/.test(p));
    assert.deepEqual(left, []);
  } finally {
    await context.close();
    await server.stop();
    await vault.remove();
  }
});

test("a split gives a second pane with tabs of its own, and the splitter shares the width", async () => {
  await withPage({ "a.md": "# A\n", "b.md": "# B\n" }, async ({ page }) => {
    await openNote(page, "a.md");
    await page.keyboard.press("Control+k");
    await page.locator('[data-command="app:split-pane"]').click();
    const panes = page.getByTestId("pane");
    await panes.nth(1).getByTestId("empty-pane").waitFor();
    await panes.nth(1).getByTestId("recent").getByRole("button", { name: "b", exact: true }).click();
    await panes.nth(1).locator('[data-testid=note-tab][data-path="b.md"] .cm-content').waitFor();
    await panes.nth(0).locator('[data-testid=note-tab][data-path="a.md"]').waitFor();
    assert.equal(await page.title(), "quorl — b.md");

    const before = (await panes.nth(0).boundingBox()).width;
    const bar = await page.getByTestId("splitter").boundingBox();
    await page.mouse.move(bar.x + bar.width / 2, bar.y + bar.height / 2);
    await page.mouse.down();
    await page.mouse.move(bar.x + 120, bar.y + bar.height / 2, { steps: 4 });
    await page.mouse.up();
    const after = (await panes.nth(0).boundingBox()).width;
    assert.ok(after > before + 60, `${before} → ${after}`);

    await panes.nth(0).click();
    assert.equal(await page.title(), "quorl — a.md");
  });
});

test("a flush with a conflicted tab answers unsaved while the page asks", async () => {
  await withPage({ "a.md": "# A\n" }, async ({ page, server, file }) => {
    await openNote(page, "a.md");
    await typeAtEnd(page, "mine");
    await appendFile(file("a.md"), "theirs\n");
    await page.getByTestId("conflict").waitFor();
    assert.deepEqual(await server.control("flush"), { status: 200, text: "unsaved" });
    await page.getByTestId("unsaved").getByText("Save changes before closing?", { exact: true }).waitFor();
    assert.equal(await readFile(file("a.md"), "utf8"), "# A\ntheirs\n");
  });
});

test("an error of the page goes to the program's log", async () => {
  await withPage({ "a.md": "# A\n" }, async ({ page, server, problems }) => {
    await page.evaluate(() => setTimeout(() => {
      throw new Error("a page fault for the log");
    }));
    await eventually(async () => /^page: Page error$/m.test((await server.control("logs")).text));
    // The browser reports the thrown error too, maybe after the log has it;
    // it is the one expected.
    const fault = () => problems.findIndex((p) => p.includes("a page fault for the log"));
    await eventually(() => fault() >= 0);
    problems.splice(fault(), 1);
  });
});

test("the in-page smoke run reports through the shell runtime", async () => {
  const vault = await fixture({ "a.md": "# A\n" });
  const server = await startServer({ vault: vault.dir });
  const context = await browser.newContext({ ignoreHTTPSErrors: true });
  await watchPolicy(context);
  try {
    // A stand-in for the window shell's runtime, which the page reports to.
    await context.addInitScript(() => {
      globalThis.quorlShell = {
        platform: () => "linux",
        report: (text) => (globalThis.smokeReports = [...(globalThis.smokeReports ?? []), text]),
      };
    });
    const page = await context.newPage();
    const problems = [];
    page.on("console", (m) => m.type() === "error" && problems.push(m.text()));
    page.on("pageerror", (e) => problems.push(e.message));
    await page.goto(`${server.pageUrl}/?smoke`);
    await page.waitForSelector("body[data-smoke]");
    assert.deepEqual(await page.evaluate(() => globalThis.smokeReports), ["5 passed, 0 failed"]);
    // The eval the run tries is refused by the window's policy, and says so.
    const refusal = /^policy violation: script-src eval$|'script-src' was not explicitly set/;
    assert.ok(problems.includes("policy violation: script-src eval"), problems.join("\n"));
    assert.deepEqual(unexpected(problems).filter((p) => !refusal.test(p)), []);
  } finally {
    await context.close();
    await server.stop();
    await vault.remove();
  }
});
