// Files pane and graph benchmark, in Debian's chromium over the whole editor
// window on a vault of 10,000 notes (100 folders of 99 notes and 100 notes at
// the top): the files pane's first paint, from the page's start and from its
// first listing asked for; a folder opened by a click to its rows painted;
// and the graph of a note linked to 499 others (500 nodes), from Ctrl+G to
// every node drawn. Goals: first paint and folder p95 ≤ 100 ms, graph ≤ 200 ms.
// Then a vault of 10,000 notes in one folder: the files pane's first paint
// and the page's script heap once it shows them (the pane once followed
// every row from every row: 12 s and 2.3 GB there).
//
//   node pages/bench/files.mjs   (after building quorl_page_test_server)
import { join } from "node:path";
import { launch, openPage } from "../test/testing/browser.mjs";
import { fixture, startServer } from "../test/testing/server.mjs";
import { call, percentile, sleep, waitScanned } from "./common.mjs";

const kFolders = 100;
const kPerFolder = 99;
const kTop = 100;
const kLinked = 499;
const kPaints = 10;
const kExpands = 20;
const kGraphs = 10;

const folderName = (f) => `Folder ${String(f).padStart(2, "0")}`;
const notePath = (i) => `${folderName(i % kFolders)}/note-${i}.md`;

const kFlat = 10_000;

function flatVaultFiles() {
  const files = {};
  for (let i = 0; i < kFlat; i++) files[`Flat/note-${i}.md`] = `# Note ${i}\n\nSee [[note-${(i + 1) % kFlat}]].\n`;
  return files;
}

// The page's script heap in MB once the files pane lists all its rows: the
// last one is there once the tree is scrolled to its end (the page holds
// only the rows in sight and some around them).
async function heapWithAllRows(browser, server, last) {
  const opened = await openPage(browser, `${server.url}/`);
  try {
    await opened.page.waitForFunction(
      (path) => {
        const tree = document.querySelector("[data-testid=file-tree]");
        if (!tree?.querySelector("[role=treeitem]")) return false;
        tree.scrollTop = tree.scrollHeight;
        return !!tree.querySelector(`[role=treeitem][data-path="${CSS.escape(path)}"]`);
      },
      last,
      { timeout: 120_000, polling: 100 },
    );
    const cdp = await opened.page.context().newCDPSession(opened.page);
    await cdp.send("HeapProfiler.collectGarbage");
    await cdp.send("Performance.enable");
    const { metrics } = await cdp.send("Performance.getMetrics");
    return metrics.find((m) => m.name === "JSHeapUsedSize").value / 1e6;
  } finally {
    await opened.context.close();
  }
}

function vaultFiles() {
  const files = {};
  for (let i = 0; i < kFolders * kPerFolder; i++) {
    files[`Bench/${notePath(i)}`] = `# Note ${i}\n\nA note of day ${i % 31}. See [[note-${(i + 1) % (kFolders * kPerFolder)}]].\n`;
  }
  for (let i = 1; i < kTop; i++) files[`Bench/top-${i}.md`] = `# Top ${i}\n`;
  const links = Array.from({ length: kLinked }, (_, i) => `[[note-${i}]]`).join("\n");
  files["Bench/Hub.md"] = `# Hub\n\n${links}\n`;
  return files;
}

const line = (name, values, what) =>
  `${name.padEnd(36)} p50 ${percentile(values, 50).toFixed(1).padStart(7)} ms   p95 ${percentile(values, 95).toFixed(1).padStart(7)} ms   (${values.length} ${what})`;


async function waitIndexed(server) {
  for (const deadline = Date.now() + 300_000; Date.now() < deadline; ) {
    const state = await call(server, "VaultService", "GetVaultState", {});
    if (state.scan?.isReady) {
      const graph = await call(server, "NoteService", "ListRelatedNotes", { paths: ["Hub.md"], depth: 1 });
      if ((graph.graphs?.[0]?.related ?? []).length >= kLinked) return;
    }
    await sleep(300);
  }
  throw new Error("the vault was not indexed within five minutes");
}

// From the page's start, and from its first listing asked for, to the frame
// after the files pane first shows rows; read in the page, which is watched
// from its first script on.
async function firstPaint(browser, server) {
  const fromStart = [];
  const fromListing = [];
  const fromAnswer = [];
  for (let round = 0; round < kPaints; round++) {
    const opened = await openPage(browser, `${server.url}/`, {
      prepare: (page) =>
        page.addInitScript(() => {
          const seen = () => {
            if (globalThis.__paint || !document.querySelector("[data-testid=file-tree] [role=treeitem]")) return;
            const rows = performance.now();
            globalThis.__paint = { rows };
            requestAnimationFrame(() => {
              const listing = performance.getEntriesByType("resource").find((e) => e.name.endsWith(".FileService/ListFiles"));
              globalThis.__paint = { painted: performance.now(), listing: listing?.startTime, answered: listing?.responseEnd };
            });
          };
          new MutationObserver(seen).observe(document, { subtree: true, childList: true });
        }),
    });
    const handle = await opened.page.waitForFunction(() => globalThis.__paint?.painted !== undefined && globalThis.__paint, undefined, {
      timeout: 60_000,
    });
    const { painted, listing, answered } = await handle.jsonValue();
    fromStart.push(painted);
    if (listing !== undefined) fromListing.push(painted - listing);
    if (answered !== undefined) fromAnswer.push(painted - answered);
    await opened.context.close();
  }
  return { fromStart, fromListing, fromAnswer };
}

// Scrolls the files pane from its top, a screen at a time, until the row of
// path is in the page, which holds only the rows in sight and some around.
async function reach(page, path) {
  await page.evaluate(async (p) => {
    const tree = document.querySelector("[data-testid=file-tree]");
    const frame = () => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
    tree.scrollTop = 0;
    await frame();
    while (!tree.querySelector(`[role=treeitem][data-path="${CSS.escape(p)}"]`)) {
      if (tree.scrollTop + tree.clientHeight >= tree.scrollHeight) throw new Error(`no row ${p}`);
      tree.scrollTop += tree.clientHeight;
      await frame();
    }
    tree.querySelector(`[role=treeitem][data-path="${CSS.escape(p)}"]`).scrollIntoView({ block: "center" });
    await frame();
  }, path);
}

// A click on a closed folder to the frame after its notes' rows are there
// (those in sight: the page holds no others).
async function expands(page) {
  await page.evaluate(() => {
    const tree = document.querySelector("[data-testid=file-tree]");
    const state = (globalThis.__expand = { start: 0, want: "", done: undefined });
    tree.addEventListener("click", () => (state.start = performance.now()), { capture: true });
    const check = () => {
      if (state.start === 0 || state.done !== undefined || !state.want) return;
      if (!tree.querySelector(`[role=treeitem][data-path^="${CSS.escape(state.want)}/"]`)) return;
      const start = state.start;
      state.start = 0;
      requestAnimationFrame(() => (state.done = performance.now() - start));
    };
    new MutationObserver(check).observe(tree, { subtree: true, childList: true });
  });
  const times = [];
  for (let round = 0; round < kExpands; round++) {
    const f = (round * 7) % kFolders;
    await reach(page, folderName(f));
    const folder = page.getByTestId("file-tree").locator(`[role=treeitem][data-path="${folderName(f)}"]`);
    // The rows it adds, all in one update.
    const want = folderName(f);
    await page.evaluate((w) => Object.assign(globalThis.__expand, { want: w, done: undefined, start: 0 }), want);
    await folder.click();
    const handle = await page.waitForFunction(() => globalThis.__expand.done, undefined, { timeout: 60_000 });
    times.push(await handle.jsonValue());
    // Closed again, so that the tree stays as long for the next one.
    await folder.click();
    await page.getByTestId("file-tree").locator(`[role=treeitem][data-path^="${want}/"]`).first().waitFor({ state: "detached" });
  }
  return times;
}

// Ctrl+G on the hub's tab to the frame after all its nodes are drawn.
async function graphs(page) {
  await reach(page, "Hub.md");
  await page.getByTestId("file-tree").locator('[role=treeitem][data-path="Hub.md"]').click();
  await page.locator('[data-testid=note-tab][data-path="Hub.md"] .cm-content').waitFor();
  await page.evaluate((want) => {
    const state = (globalThis.__graph = { start: 0, done: undefined });
    window.addEventListener(
      "keydown",
      (e) => {
        if (e.ctrlKey && e.key === "g") state.start = performance.now();
      },
      { capture: true },
    );
    const check = () => {
      if (state.start === 0 || state.done !== undefined) return;
      const graph = document.querySelector("[data-testid=graph]");
      if (!graph || graph.querySelectorAll("[data-node] circle").length < want) return;
      const start = state.start;
      state.start = 0;
      requestAnimationFrame(() => (state.done = performance.now() - start));
    };
    new MutationObserver(check).observe(document.body, { subtree: true, childList: true });
  }, kLinked + 1);
  const times = [];
  for (let round = 0; round < kGraphs; round++) {
    await page.evaluate(() => Object.assign(globalThis.__graph, { done: undefined, start: 0 }));
    await page.locator('[data-testid=note-tab][data-path="Hub.md"] .cm-content').click();
    await page.keyboard.press("Control+g");
    const handle = await page.waitForFunction(() => globalThis.__graph.done, undefined, { timeout: 60_000 });
    times.push(await handle.jsonValue());
    // Closed, so that the next Ctrl+G draws it anew.
    await page.keyboard.press("Control+w");
    await page.getByTestId("graph").waitFor({ state: "detached" });
  }
  return times;
}

const dir = await fixture(vaultFiles());
const browser = await launch();
try {
  const server = await startServer({ editor: true, vaults: [join(dir.dir, "Bench")] });
  try {
    await waitIndexed(server);
    const { fromStart, fromListing, fromAnswer } = await firstPaint(browser, server);
    const opened = await openPage(browser, `${server.url}/`);
    await opened.page.waitForSelector("[data-testid=app][data-started=yes]");
    await opened.page.getByTestId("file-tree").locator(`[role=treeitem][data-path="${folderName(0)}"]`).waitFor();
    const expandTimes = await expands(opened.page);
    const graphTimes = await graphs(opened.page);
    await opened.context.close();
    console.log(line("files pane, page start → painted", fromStart, "loads"));
    console.log(line("files pane, first listing → painted", fromListing, "loads"));
    console.log(line("  its answer → painted", fromAnswer, "loads"));
    console.log(line("folder click → its rows painted", expandTimes, "folders"));
    console.log(line("Ctrl+G → 500 nodes drawn", graphTimes, "graphs"));
    const met = (v, goal) => (percentile(v, 95) <= goal ? "met" : "missed");
    console.log(
      `goals: first paint ≤ 100 ms ${met(fromListing, 100)} (from the listing), folder ≤ 100 ms ${met(expandTimes, 100)}, graph ≤ 200 ms ${met(graphTimes, 200)}`,
    );
  } finally {
    await server.stop();
  }
  const flat = await fixture(flatVaultFiles());
  try {
    const server = await startServer({ editor: true, vaults: [join(flat.dir, "Flat")] });
    try {
      await waitScanned(server);
      const { fromStart, fromAnswer } = await firstPaint(browser, server);
      const heap = await heapWithAllRows(browser, server, `note-${kFlat - 1}.md`);
      console.log(line("one folder of 10,000: page start → painted", fromStart, "loads"));
      console.log(line("  its answer → painted", fromAnswer, "loads"));
      console.log(`${"  script heap with every row listed".padEnd(36)} ${heap.toFixed(0)} MB`);
    } finally {
      await server.stop();
    }
  } finally {
    await flat.remove();
  }
} finally {
  await browser.close();
  await dir.remove();
}
