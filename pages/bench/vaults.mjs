// Vault switch benchmark: from the click on the other vault's row on the
// welcome page to the first frame that draws that vault's own panes and tabs
// with each pane's front note in it (p50 and p95), in Debian's chromium over
// the whole editor window, switching back and forth between two sample
// vaults: examples/vault (one pane of four tabs) and a variant of it (two
// panes of two tabs each), their tabs kept with each vault by the workspace
// service. Beside it, in the same run, the least the page has to ask for
// the same switch, from here: OpenVault, GetCurrentVault, ReadOpenTabs and
// the ReadNote of every tab. Goal: the page's p95 ≤ 150 ms.
//
//   node pages/bench/vaults.mjs   (after building quorl_page_test_server)
import { readdir, readFile } from "node:fs/promises";
import { dirname, join, relative } from "node:path";
import { performance } from "node:perf_hooks";
import { fileURLToPath } from "node:url";
import { launch, openPage } from "../test/testing/browser.mjs";
import { fixture, startServer } from "../test/testing/server.mjs";
import { call, figures, percentile, sleep, waitScanned } from "./common.mjs";

const kSample = join(dirname(fileURLToPath(import.meta.url)), "..", "..", "examples", "vault");
const kVariant = "vault variant";
const kSwitches = 30;
const kGoal = 150;

// The sample vault's notes, each with a line of the variant's own.
async function variantFiles() {
  const files = {};
  const walk = async (dir) => {
    for (const entry of await readdir(dir, { withFileTypes: true })) {
      const full = join(dir, entry.name);
      if (entry.isDirectory()) await walk(full);
      else if (entry.name.endsWith(".md")) {
        const text = await readFile(full, "utf8");
        files[join(kVariant, relative(kSample, full))] = `${text.trimEnd()}\n\nKept in the variant vault.\n`;
      }
    }
  };
  await walk(kSample);
  return files;
}

// Each vault's panes, left to right: their notes, the active one, and the
// focused pane; kept as the page keeps them (the layout text of layout.ts).
const kTabs = {
  vault: { panes: [{ notes: ["Welcome.md", "Getting around.md", "Markdown cheatsheet.md", "Project Alder.md"], active: 2 }], focus: 0 },
  [kVariant]: {
    panes: [
      { notes: ["Garden journal.md", "Weekly plan.md"], active: 1 },
      { notes: ["Recipe - lentil soup.md", "Ideas.md"], active: 1 },
    ],
    focus: 1,
  },
};

const tabId = (vault, path) => `markdown#bench-${vault === "vault" ? "a" : "b"}-${path}`;
const title = (path) => path.replace(/\.md$/, "");

function kept(vault) {
  const { panes, focus } = kTabs[vault];
  const node = (p, i) => ({ kind: "pane", id: `p${i + 1}`, tabs: p.notes.map((n) => tabId(vault, n)), active: tabId(vault, p.notes[p.active]) });
  const root = panes.length === 1 ? node(panes[0], 0) : { kind: "branch", id: "root", children: panes.map(node), sizes: panes.map(() => 1 / panes.length) };
  const tabs = panes.flatMap((p) => p.notes.map((n) => ({ id: tabId(vault, n), kind: "markdown", path: n, title: title(n), state: "", place: "" })));
  const focused = panes[focus];
  return { tabs, activeId: tabId(vault, focused.notes[focused.active]), layout: JSON.stringify({ root, axis: "horizontal", focus: `p${focus + 1}` }) };
}

// What the page shows once the vault is back: per pane its tab titles, the
// selected one, the front note's path and a line of its text as drawn.
async function wanted(server, vault) {
  const panes = [];
  for (const p of kTabs[vault].panes) {
    const path = p.notes[p.active];
    const note = await call(server, "NoteService", "ReadNote", { path });
    const line = (note.body ?? "").split("\n").find((l) => l.trim() !== "");
    if (!line) throw new Error(`${vault}/${path} read back empty`);
    panes.push({ tabs: p.notes.map(title), active: title(path), path, line });
  }
  return panes;
}

async function openVault(server, id) {
  const reply = await call(server, "VaultsService", "OpenVault", { id });
  if (reply.error && reply.error !== "VAULTS_ERROR_CODE_UNSPECIFIED") throw new Error(`OpenVault refused: ${reply.error}`);
}

// Keeps each vault's tabs and reads what the page should show of them, the
// sample vault shown again last.
async function prepare(server) {
  const { vaults } = await call(server, "VaultsService", "ListVaults", {});
  const ids = Object.fromEntries(vaults.map((v) => [v.name, v.id]));
  const want = {};
  for (const vault of [kVariant, "vault"]) {
    if (!ids[vault]) throw new Error(`no vault named ${vault} on the list: ${JSON.stringify(vaults)}`);
    await openVault(server, ids[vault]);
    await waitScanned(server);
    await call(server, "WorkspaceService", "WriteOpenTabs", kept(vault));
    want[vault] = await wanted(server, vault);
  }
  return { ids, want };
}

// The same switches with only the calls the page cannot do without: the
// vault opened, which vault is shown, its tabs, and every tab's note.
async function bare(server, ids) {
  const times = [];
  for (let i = 0; i < kSwitches; i++) {
    const to = i % 2 === 0 ? kVariant : "vault";
    const start = performance.now();
    await openVault(server, ids[to]);
    await call(server, "WindowService", "GetCurrentVault", { window: "editor" });
    const tabs = await call(server, "WorkspaceService", "ReadOpenTabs", {});
    await Promise.all((tabs.tabs ?? []).map((t) => call(server, "NoteService", "ReadNote", { path: t.path })));
    times.push(performance.now() - start);
  }
  await openVault(server, ids.vault);
  return times;
}

// Watches the page from the click on a vault's row: the time to the first
// frame that draws the other vault's panes, and where it went by the calls'
// own timings. The panes are looked at once a frame, as the frame starts:
// what they hold then is what it paints. (Looking at every change of the
// page instead would add work of its own to every one.)
function watch() {
  const state = (globalThis.__bench = { start: 0, want: undefined, done: undefined, phases: [] });
  document.addEventListener(
    "click",
    (e) => {
      if (!e.target.closest?.("[data-testid=vault-rows] [data-vault] button")) return;
      performance.clearResourceTimings();
      state.start = performance.now();
      requestAnimationFrame(frame);
    },
    { capture: true },
  );
  const shows = (want) => {
    if (document.querySelector("[data-testid=welcome]")) return false;
    const workspace = document.querySelector("[data-testid=workspace]");
    if (!workspace || workspace.style.display === "none") return false;
    const panes = [...workspace.querySelectorAll("[data-testid=pane]")];
    if (panes.length !== want.length) return false;
    return want.every((w, i) => {
      const pane = panes[i];
      const tabs = [...pane.querySelectorAll("[data-testid=tabs] [role=tab]")];
      const titles = tabs.map((t) => t.querySelector("button")?.textContent);
      const active = tabs.filter((t) => t.getAttribute("aria-selected") === "true").map((t) => t.querySelector("button")?.textContent);
      const body = [...pane.querySelectorAll("[data-tab-body]")].find((el) => el.style.display !== "none");
      const note = body?.querySelector("[data-testid=note-tab]");
      const text = note?.querySelector(".cm-content")?.textContent ?? "";
      return titles.join("\n") === w.tabs.join("\n") && active.length === 1 && active[0] === w.active && note?.dataset.path === w.path && text.includes(w.line);
    });
  };
  const calls = (start, now) => {
    const mine = performance.getEntriesByType("resource").filter((e) => e.startTime >= start);
    const last = (name) => mine.filter((e) => e.name.endsWith(`/${name}`)).sort((a, b) => b.responseEnd - a.responseEnd)[0];
    const open = last("OpenVault");
    const current = last("GetCurrentVault");
    const tabs = last("ReadOpenTabs");
    const note = last("ReadNote");
    if (!open || !current || !tabs || !note) return;
    state.phases.push({
      sent: open.startTime - start,
      open: open.responseEnd - open.startTime,
      current: current.responseEnd - current.startTime,
      tabs: tabs.responseEnd - tabs.startTime,
      // From the tabs' answer to the last front note's answer.
      notes: note.responseEnd - tabs.responseEnd,
      drawn: now - note.responseEnd,
    });
  };
  const frame = (now) => {
    if (state.start === 0 || state.done !== undefined) return;
    if (!state.want || !shows(state.want)) {
      requestAnimationFrame(frame);
      return;
    }
    const start = state.start;
    state.start = 0;
    calls(start, now);
    state.done = now - start;
  };
}

async function inThePage(page, ids, want) {
  await page.evaluate(watch);
  const times = [];
  for (let i = 0; i < kSwitches; i++) {
    const to = i % 2 === 0 ? kVariant : "vault";
    await page.keyboard.press("Control+k");
    await page.locator('[data-command="app:switch-vault"]').click();
    const row = page.getByTestId("vault-rows").locator(`[data-vault="${ids[to]}"] > button`);
    await row.waitFor();
    await page.evaluate((w) => Object.assign(globalThis.__bench, { want: w, done: undefined, start: 0 }), want[to]);
    await row.click();
    const handle = await page.waitForFunction(() => globalThis.__bench.done, undefined, { timeout: 60_000 });
    times.push(await handle.jsonValue());
    // What the switch set going besides (the files pane, the links) ends
    // before the next one.
    await sleep(300);
  }
  return { times, phases: await page.evaluate(() => globalThis.__bench.phases) };
}

const dir = await fixture(await variantFiles());
const browser = await launch();
try {
  const server = await startServer({ editor: true, vaults: [kSample, join(dir.dir, kVariant)] });
  try {
    const { ids, want } = await prepare(server);
    const bareTimes = await bare(server, ids);
    const opened = await openPage(browser, `${server.pageUrl ?? server.url}/`);
    await opened.page.waitForSelector("[data-testid=app][data-started=yes]");
    await opened.page.locator(`[data-testid=note-tab][data-path="${want.vault[0].path}"] .cm-content`).waitFor();
    const { times, phases } = await inThePage(opened.page, ids, want);
    await opened.context.close();
    const phase = (key) => phases.map((p) => p[key]);
    console.log(figures("bare OpenVault … ReadNote", bareTimes, "switches"));
    console.log(figures("  click to OpenVault sent", phase("sent"), "switches"));
    console.log(figures("  page's OpenVault", phase("open"), "switches"));
    console.log(figures("  page's GetCurrentVault", phase("current"), "switches"));
    console.log(figures("  page's ReadOpenTabs", phase("tabs"), "switches"));
    console.log(figures("  tabs' answer to last ReadNote's", phase("notes"), "switches"));
    console.log(figures("  last ReadNote to the frame", phase("drawn"), "switches"));
    console.log(figures("chromium click → other vault painted", times, "switches"));
    const p95 = percentile(times, 95);
    console.log(`p95 ${p95.toFixed(1)} ms (goal ≤ ${kGoal} ms: ${p95 <= kGoal ? "met" : "missed"})`);
  } finally {
    await server.stop();
  }
} finally {
  await browser.close();
  await dir.remove();
}
