// Rename benchmark: renaming a note linked from 1,000 notes of a vault of
// 10,000, end to end in the main page in Debian's chromium (F2, the dialog
// saying how many links will change, Enter, until the tab shows the new name
// and every linking note on disk holds the new link), against RenameNote
// alone over the same server from here, in the same run (p50 and p95 of
// each). Goal: the page's p95 ≤ 1.2 × the bare p95, and under 2 s.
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

async function bare(server, vault, from, names) {
  const times = [];
  let path = from;
  for (const title of names) {
    await linkedFromAll(server, path);
    const start = performance.now();
    const reply = await call(server, "NoteService", "RenameNote", { path, title });
    times.push(performance.now() - start);
    if (reply.error || !reply.path) throw new Error(`RenameNote refused: ${JSON.stringify(reply)}`);
    if (!(await onDisk(vault, title))) throw new Error(`after RenameNote to ${title} a link on disk is old`);
    path = reply.path;
  }
  return { times, path };
}

async function inThePage(page, server, vault, from, names) {
  const times = [];
  const toCount = [];
  const confirmToTab = [];
  const expect = `${kLinking} links in ${kLinking} notes will be changed to follow it.`;
  let path = from;
  await page.getByTestId("file-tree").locator(`[role=treeitem][data-path="${path}"]`).click();
  for (const title of names) {
    const next = `${title}.md`;
    await linkedFromAll(server, path);
    await page.locator(`[data-testid=note-tab][data-path="${path}"] .cm-content`).click();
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
    await page.keyboard.press("Enter");
    await page.locator(`[data-testid=note-tab][data-path="${next}"]`).waitFor({ timeout: 120_000 });
    await page
      .getByTestId("tabs")
      .getByRole("tab")
      .filter({ hasText: title })
      .waitFor({ timeout: 120_000 });
    let end = performance.now();
    // The time runs on until every link is rewritten on disk.
    while (!(await onDisk(vault, title))) {
      await sleep(5);
      end = performance.now();
    }
    times.push(end - start);
    toCount.push(counted - start);
    confirmToTab.push(end - counted);
    path = next;
  }
  return { times, toCount, confirmToTab };
}

const dir = await fixture(vaultFiles());
const browser = await launch();
try {
  const server = await startServer({ editor: true, vaults: [join(dir.dir, "Bench")] });
  try {
    await waitScanned(server);
    // The served copy, where the links are rewritten.
    const vault = server.vault;
    const bareNames = Array.from({ length: kRounds }, (_, i) => `Hub s${i + 1}`);
    const pageNames = Array.from({ length: kRounds }, (_, i) => `Hub p${i + 1}`);
    const { times: bareTimes, path } = await bare(server, vault, "Hub.md", bareNames);
    const opened = await openPage(browser, `${server.url}/`);
    await opened.page.waitForSelector("[data-testid=app][data-started=yes]");
    const { times, toCount, confirmToTab } = await inThePage(opened.page, server, vault, path, pageNames);
    await opened.context.close();
    console.log(line("bare RenameNote", bareTimes));
    console.log(line("  F2 to the link count shown", toCount));
    console.log(line("  Enter to the tab and disk", confirmToTab));
    console.log(line("chromium F2 → renamed, on disk", times));
    const ratio = stats(times).p95 / stats(bareTimes).p95;
    const met = ratio <= 1.2 && stats(times).p95 < 2000;
    console.log(`p95 ratio to bare: ${ratio.toFixed(2)}× (goal ≤ 1.2× and < 2000 ms: ${met ? "met" : "missed"})`);
  } finally {
    await server.stop();
  }
} finally {
  await browser.close();
  await dir.remove();
}
