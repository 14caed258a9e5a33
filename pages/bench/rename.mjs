// Rename benchmark: renaming a note linked from 1,000 notes of a vault of
// 10,000, end to end in the main page in Debian's chromium (F2, the dialog
// saying how many links will change, Enter, until the tab shows the new name
// and every linking note on disk holds the new link), against RenameNote
// alone over the same server from here, in the same run (p50 and p95 of
// each), the two taking turns. Goals: the page's p95 ≤ 1.2 × the bare p95,
// and under 2 s; the count shown ≤ 100 ms (p95) after F2.
//
//   node pages/bench/rename.mjs   (after building quorl_page_test_server)
import { readFile } from "node:fs/promises";
import { join } from "node:path";
import { performance } from "node:perf_hooks";
import { launch, openPage } from "../test/testing/browser.mjs";
import { fixture, startServer } from "../test/testing/server.mjs";
import { call, percentile, sleep, waitScanned } from "./common.mjs";

const kNotes = 10_000;
const kLinking = 1_000;
const kRounds = 8;
const kFolders = 50;

// Hub.md at the top; the first kLinking notes link to it, the rest to one another.
function vaultFiles() {
  const files = { "Bench/Hub.md": "# Hub\n\nThe note everything points at.\n" };
  for (let i = 0; i < kNotes - 1; i++) {
    const link = i < kLinking ? `See [[Hub]] for the plan.` : `See [[note-${(i + 1) % (kNotes - 1)}]].`;
    files[`Bench/F${i % kFolders}/note-${i}.md`] = `# Note ${i}\n\nA note about day ${i % 31}. ${link}\n`;
  }
  return files;
}
const linkingPaths = () => Array.from({ length: kLinking }, (_, i) => `F${i % kFolders}/note-${i}.md`);

const stats = (values) => ({ p50: percentile(values, 50), p95: percentile(values, 95) });
const line = (name, values) => {
  const { p50, p95 } = stats(values);
  return `${name.padEnd(34)} p50 ${p50.toFixed(0).padStart(6)} ms   p95 ${p95.toFixed(0).padStart(6)} ms   (${values.length} renames)`;
};


// Every linking note on disk links to title.
async function onDisk(vault, title) {
  const texts = await Promise.all(linkingPaths().map((p) => readFile(join(vault, p), "utf8")));
  return texts.every((t) => t.includes(`[[${title}]]`));
}

// The index knows every link to path: the next rename starts from there.
async function linkedFromAll(server, path) {
  for (const deadline = Date.now() + 300_000; Date.now() < deadline; ) {
    const reply = await call(server, "NoteService", "ListBacklinks", { path }).catch(() => ({ backlinks: [] }));
    if ((reply.backlinks ?? []).length >= kLinking) return;
    await sleep(200);
  }
  throw new Error(`${path} never had its ${kLinking} backlinks`);
}

// One RenameNote from here, timed until it answers; every link on disk then holds the new name.
async function bareRound(server, vault, path, title) {
  await linkedFromAll(server, path);
  const start = performance.now();
  const reply = await call(server, "NoteService", "RenameNote", { path, title });
  const took = performance.now() - start;
  if (reply.error || !reply.path) throw new Error(`RenameNote refused: ${JSON.stringify(reply)}`);
  if (!(await onDisk(vault, title))) throw new Error(`after RenameNote to ${title} a link on disk is old`);
  return { took, path: reply.path };
}

// Notes in the page's own clock when F2 goes down and when the frame that
// draws the count text starts. Playwright's waits poll at growing intervals
// (20, 50, 100 ms …), so the time it sees the text lags the page by up to
// the interval; the figure is the page's.
async function watchCount(page, expect) {
  await page.evaluate((expect) => {
    const times = (window.__renameTimes = {});
    if (!window.__renameF2) {
      window.__renameF2 = true;
      addEventListener("keydown", (e) => {
        if (e.key === "F2" && window.__renameTimes.f2 === undefined) window.__renameTimes.f2 = performance.now();
      }, { capture: true });
    }
    const seen = new MutationObserver(() => {
      const shown = document.querySelector("[data-testid=rename-dialog] [data-testid=dialog-preview]");
      if (times.f2 === undefined || shown?.textContent?.trim() !== expect) return;
      seen.disconnect();
      requestAnimationFrame(() => (times.shown = performance.now()));
    });
    seen.observe(document.body, { subtree: true, childList: true, characterData: true });
  }, expect);
}

// One rename in the page: F2, the new name typed, the count shown, Enter,
// until the tab shows the new name and every link on disk holds it.
async function pageRound(page, server, vault, path, title) {
  const next = `${title}.md`;
  const expect = `${kLinking} links in ${kLinking} notes will be changed to follow it.`;
  await linkedFromAll(server, path);
  await page.locator(`[data-testid=note-tab][data-path="${path}"] .cm-content`).click();
  await watchCount(page, expect);
  const start = performance.now();
  await page.keyboard.press("F2");
  const dialog = page.getByTestId("rename-dialog");
  await dialog.waitFor();
  await page.keyboard.press("Control+a");
  await page.keyboard.insertText(title);
  await dialog
    .getByTestId("dialog-preview")
    .getByText(expect, { exact: true })
    .waitFor({ timeout: 120_000 })
    .catch(async (err) => {
      throw new Error(`the dialog said “${await dialog.innerText()}”: ${err.message}`);
    });
  const counted = performance.now();
  const inPage = await page.waitForFunction(() => window.__renameTimes?.shown && window.__renameTimes).then((h) => h.jsonValue());
  await page.keyboard.press("Enter");
  await page.locator(`[data-testid=note-tab][data-path="${next}"]`).waitFor({ timeout: 120_000 });
  await page.getByTestId("tabs").getByRole("tab").filter({ hasText: title }).waitFor({ timeout: 120_000 });
  let end = performance.now();
  // The time runs on until every link is rewritten on disk.
  while (!(await onDisk(vault, title))) {
    await sleep(5);
    end = performance.now();
  }
  return { took: end - start, toCount: inPage.shown - inPage.f2, seenCount: counted - start, confirmToTab: end - counted, path: next };
}

const dir = await fixture(vaultFiles());
const browser = await launch();
try {
  const server = await startServer({ editor: true, vaults: [join(dir.dir, "Bench")] });
  try {
    await waitScanned(server);
    // The served copy, where the links are rewritten.
    const vault = server.vault;
    const opened = await openPage(browser, `${server.url}/`);
    const page = opened.page;
    await page.waitForSelector("[data-testid=app][data-started=yes]");
    await page.getByTestId("file-tree").locator('[role=treeitem][data-path="Hub.md"]').click();
    // The bare call and the page take turns, so that both meet the machine
    // (and the index's own work after the scan) alike; the open tab
    // follows the bare renames as it follows any move.
    let path = "Hub.md";
    const bareTimes = [];
    const times = [];
    const toCount = [];
    const seenCount = [];
    const confirmToTab = [];
    for (let i = 1; i <= kRounds; i++) {
      const bare = await bareRound(server, vault, path, `Hub s${i}`);
      bareTimes.push(bare.took);
      path = bare.path;
      await page.locator(`[data-testid=note-tab][data-path="${path}"]`).waitFor({ timeout: 120_000 });
      const inPage = await pageRound(page, server, vault, path, `Hub p${i}`);
      times.push(inPage.took);
      toCount.push(inPage.toCount);
      seenCount.push(inPage.seenCount);
      confirmToTab.push(inPage.confirmToTab);
      path = inPage.path;
    }
    await opened.context.close();
    console.log(line("bare RenameNote", bareTimes));
    console.log(line("  F2 to the link count shown", toCount));
    console.log(line("    as the driver's polling saw it", seenCount));
    console.log(line("  Enter to the tab and disk", confirmToTab));
    console.log(line("chromium F2 → renamed, on disk", times));
    const ratio = stats(times).p95 / stats(bareTimes).p95;
    const met = ratio <= 1.2 && stats(times).p95 < 2000;
    console.log(`p95 ratio to bare: ${ratio.toFixed(2)}× (goal ≤ 1.2× and < 2000 ms: ${met ? "met" : "missed"})`);
    const counted = stats(toCount).p95;
    console.log(`F2 to the count p95: ${counted.toFixed(0)} ms (goal ≤ 100 ms: ${counted <= 100 ? "met" : "missed"})`);
  } finally {
    await server.stop();
  }
} finally {
  await browser.close();
  await dir.remove();
}
