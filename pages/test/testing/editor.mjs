// The editor window over one fixture vault, for the browser tests of the
// note surfaces: the files pane, dialogs, links, graph, properties, search.
import { createHash } from "node:crypto";
import { readFile } from "node:fs/promises";
import { join } from "node:path";
import { eventually } from "./eventually.mjs";
import { withServedPage } from "./page.mjs";
import { fixture } from "./server.mjs";

// The plugin commands the palette lists are not served here (no plugin
// host): the browser logs their 501.
const unserved = (problems) => problems.filter((p) => !/status of 501 /.test(p));

// Runs body on the editor window showing a vault of files ({path: text});
// file(p) is the path of p in the served copy. Fails on any problem the
// page reports that filter leaves. plugins are installed plugin folders
// whose programs the window runs, with env in their environment;
// contextOptions go to the browser context (its locale, say); prepare runs
// with the page before it loads.
export async function withVault(browser, files, body, { filter = (p) => p, plugins = [], env = {}, contextOptions, prepare } = {}) {
  const placed = {};
  for (const [path, text] of Object.entries(files)) placed[join("Garden", path)] = text;
  // An empty vault still needs its folder.
  if (Object.keys(files).length === 0) placed["Garden/.keep"] = "";
  const dir = await fixture(placed);
  try {
    await withServedPage(browser, { editor: true, vaults: [join(dir.dir, "Garden")], plugins, env }, body, {
      filter: (problems) => filter(unserved(problems)),
      contextOptions,
      prepare,
    });
  } finally {
    await dir.remove();
  }
}

export const sha256 = async (path) => createHash("sha256").update(await readFile(path)).digest("hex");

// The rows of the files pane as [level, kind, label].
export const treeRows = (page) =>
  page
    .getByTestId("file-tree")
    .getByRole("treeitem")
    .evaluateAll((els) => els.map((e) => [Number(e.getAttribute("aria-level")), e.dataset.kind, e.getAttribute("aria-label")]));

export const treeItem = (page, path) => page.getByTestId("file-tree").locator(`[role=treeitem][data-path="${path}"]`);

// Opens the note at path from the files pane and waits for its editor.
export async function openFromTree(page, path) {
  await treeItem(page, path).click();
  await page.locator(`[data-testid=note-tab][data-path="${path}"] .cm-content`).waitFor();
}

// What a plugin's tab draws: the inside of its tab's frame (of its tab on
// path, when given), the last opened of its tabs when it has several.
const tabFrameTag = (page, plugin, path) =>
  page.locator(`iframe[data-plugin-frame="${plugin}"][data-frame-role=tab]${path === undefined ? "" : `[data-tab-path="${path}"]`}`).last();
export const tabFrame = (page, plugin, path) => tabFrameTag(page, plugin, path).contentFrame();

// The frame of a plugin's tab on path that its pane shows now.
export const shownTabFrame = (page, plugin, path) =>
  page.locator(`iframe[data-plugin-frame="${plugin}"][data-frame-role=tab][data-tab-path="${path}"]:visible`).contentFrame();

// The same frame, for running a script in it.
export async function tabFrameScript(page, plugin, path) {
  const tag = tabFrameTag(page, plugin, path);
  await tag.waitFor({ state: "attached" });
  return (await tag.elementHandle()).contentFrame();
}

// How many elements match the selector in all of a plugin's tab frames.
export async function countInTabs(page, plugin, selector) {
  const frames = page.locator(`iframe[data-plugin-frame="${plugin}"][data-frame-role=tab]`);
  let count = 0;
  for (let i = 0, n = await frames.count(); i < n; i++) count += await frames.nth(i).contentFrame().locator(selector).count();
  return count;
}

// The element that has the focus draws a ring or an outline.
export const focusShows = (page) =>
  page.evaluate(() => {
    const el = document.activeElement;
    if (!el || el === document.body) return false;
    const style = getComputedStyle(el);
    return (style.outlineStyle !== "none" && style.outlineWidth !== "0px") || style.boxShadow !== "none";
  });

// Runs a palette command by its id.
export async function runCommand(page, id) {
  await page.keyboard.press("Control+k");
  await page.locator(`[data-command="${id}"]`).click();
}

// Errors the browser logs for calls the page gave up (a search replaced by
// the next keystroke is closed with 499).
export const cancelled = (problems) => problems.filter((p) => !/status of 499 /.test(p));

// Waits until the window's first scan of the shown vault is in the index.
export async function scanned(server) {
  await eventually(async () => {
    const reply = await fetch(`${server.url}/quorl.v1.VaultService/GetVaultState`, {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body: "{}",
    });
    return Boolean((await reply.json()).scan?.isReady);
  });
}
