// The tool plugins' front-ends in Debian's chromium over the whole editor
// window, against the real plugin host running the plugins' programs:
//   - a saved search of 500 results: from the click on its note in the
//     files pane to the frame after its 500 rows are in the page (the
//     results already computed). The query language gives at most 100
//     results a query, so the record the backend answers (100 results) is
//     widened to 500 on its way to the page. Goal: p95 ≤ 200 ms.
//   - the tag pane of 2,000 tags: from the tags' answer arriving to the
//     frame after the tree holds them, on a change of the vault's files.
//     Goal: p95 ≤ 100 ms.
//   - the index meter's polling: the page's script time per reading while
//     nothing else happens, over a minute. Goal: ≤ 1 % of one core.
//
//   node pages/bench/toolplugins.mjs   (after building quorl_page_test_server
//   and quorl_bundled_plugins)
import { writeFile } from "node:fs/promises";
import { join } from "node:path";
import { launch, openPage } from "../test/testing/browser.mjs";
import { fixture, startServer } from "../test/testing/server.mjs";
import { toolPluginFolder } from "../test/testing/toolplugins.mjs";
import { figures, sleep, waitScanned } from "./common.mjs";

const kResults = 500;
const kTags = 2000;
const kRounds = 12;

function vaultFiles() {
  const files = {};
  files["Bench/Garden search.md"] = `---\ntype: search\n---\n\n\`\`\`quorl-query\nwords("marigold").top(100)\n\`\`\`\n`;
  for (let i = 0; i < kResults; i++) {
    // Each note has four tags of its own, under one of 40 groups: 2,000
    // tags and the 40 groups above them.
    const tags = [0, 1, 2, 3].map((k) => `group${i % 40}/tag${i * 4 + k}`);
    files[`Bench/note-${i}.md`] = `---\ntags: [${tags.join(", ")}]\n---\n# Note ${i}\n\nThe marigold bed ${i} needs water.\n`;
  }
  return files;
}

// How long until what the page shows holds `count` elements for selector,
// measured in the page from the mark set by start (evaluated there).
async function untilPainted(page, selector, count, start) {
  return page.evaluate(
    async ({ selector, count, start }) => {
      const t0 = await new Function(`return (${start})()`)();
      for (;;) {
        if (document.querySelectorAll(selector).length >= count) break;
        await new Promise((r) => requestAnimationFrame(r));
      }
      await new Promise((r) => requestAnimationFrame(r));
      return performance.now() - t0;
    },
    { selector, count, start },
  );
}

async function main() {
  const dir = await fixture(vaultFiles());
  const server = await startServer({
    editor: true,
    vaults: [join(dir.dir, "Bench")],
    plugins: ["qx.quorl.tools.saved.search", "qx.quorl.tools.taxonomy", "qx.quorl.tools.index.stats"].map(toolPluginFolder),
  });
  const browser = await launch();
  try {
    await waitScanned(server);
    const { page, context } = await openPage(browser, `${server.pageUrl}/`, {
      prepare: (page) =>
        page.route("**/qx.quorl.tools.saved.search/GetResults", async (route) => {
          const answer = await route.fetch();
          const record = await answer.json();
          const base = record.results ?? [];
          if (base.length > 0) {
            record.results = Array.from({ length: kResults }, (_, i) => {
              const r = base[i % base.length];
              return { ...r, path: `${r.path.replace(/\.md$/, "")}-${i}.md`, title: `${r.title} ${i}` };
            });
          }
          await route.fulfill({ response: answer, json: record });
        }),
    });
    await page.waitForSelector("[data-testid=app][data-started=yes]");
    const rows = "[data-testid=saved-search-results] > li";
    const item = '[data-testid=file-tree] [role=treeitem][data-path="Garden search.md"]';
    // The first opening runs the search; the rounds open its record.
    await page.locator(item).click();
    await page.waitForFunction((s) => document.querySelectorAll(s).length >= 500, rows, { timeout: 300_000 });
    const open = [];
    for (let round = 0; round < kRounds; round++) {
      await page.getByRole("button", { name: "Close Garden search" }).click();
      await page.waitForFunction((s) => document.querySelectorAll(s).length === 0, rows);
      open.push(
        await untilPainted(page, rows, kResults, `() => { const t = performance.now(); document.querySelector(${JSON.stringify(item)}).click(); return t; }`),
      );
    }
    console.log(figures("saved search, 500 results, first paint", open, "openings", 44));

    // The tag pane: every group opened at once draws all 2,000 tags; then
    // they are closed again.
    await page.locator("[data-testid=tag-pane][data-loaded=yes]").waitFor({ timeout: 300_000 });
    // Every group opened (the tree draws the rows in view: scroll on until
    // no closed group is left), then the time to draw a jump of the view.
    await page.evaluate(async () => {
      const box = document.querySelector("[data-testid=tag-tree-box]");
      box.scrollTop = 0;
      for (let guard = 0; guard < 10_000; guard++) {
        const closed = document.querySelector("[data-testid=tag-tree] li[aria-level='1'][aria-expanded=false] [data-expand]");
        if (closed) {
          closed.click();
          continue;
        }
        if (box.scrollTop + box.clientHeight >= box.scrollHeight - 1) break;
        box.scrollTop += box.clientHeight;
        await new Promise((r) => requestAnimationFrame(r));
      }
      box.scrollTop = 0;
    });
    const shownTags = await page.evaluate(() => Math.round(document.querySelector("[data-testid=tag-tree-box]").scrollHeight / 22));
    const jump = [];
    for (let round = 0; round < kRounds; round++) {
      jump.push(
        await untilPainted(
          page,
          "[data-testid=tag-tree] li[data-tag]",
          1,
          `() => { const t = performance.now(); const box = document.querySelector("[data-testid=tag-tree-box]"); box.scrollTop = ${round % 2 ? 0 : "box.scrollHeight / 2"}; box.dispatchEvent(new Event("scroll")); return t; }`,
        ),
      );
    }
    console.log(figures(`tag pane, ${shownTags} rows open, scroll jump`, jump, "jumps", 44));
    const pane = [];
    for (let round = 0; round < kRounds; round++) {
      // A change of the files reads the tags again; time from the answer's
      // end (the resource timing of GetTagMap) to the frame after the tree
      // changed.
      await page.evaluate(() => {
        performance.clearResourceTimings();
        const tree = document.querySelector("[data-testid=tag-tree]");
        globalThis.__tagBench = new Promise((resolve) => {
          const seen = new MutationObserver(() => {
            seen.disconnect();
            requestAnimationFrame(() => {
              const answer = performance.getEntriesByType("resource").filter((e) => e.name.endsWith("/GetTagMap")).pop();
              resolve(answer ? performance.now() - answer.responseEnd : NaN);
            });
          });
          seen.observe(tree, { childList: true, subtree: true, characterData: true, attributes: true });
        });
      });
      await writeFile(join(server.vault, `tagged-${round}.md`), `---\ntags: [group0/new${round}, extra${round}]\n---\n# Tagged\n`);
      pane.push(await page.evaluate(() => globalThis.__tagBench));
    }
    console.log(figures(`tag pane, ${shownTags} tags drawn, paint`, pane.filter(Number.isFinite), "changes", 44));

    // The meter's polling while the window is idle.
    const client = await context.newCDPSession(page);
    await client.send("Performance.enable");
    const metric = async () => Object.fromEntries((await client.send("Performance.getMetrics")).metrics.map((m) => [m.name, m.value]));
    const a = await metric();
    await sleep(60_000);
    const b = await metric();
    const busy = (b.ScriptDuration + b.TaskDuration - a.ScriptDuration - a.TaskDuration) / (b.Timestamp - a.Timestamp);
    console.log(`${"page's work while idle (meter polling)".padEnd(44)} ${(busy * 100).toFixed(2)} % of one core over 60 s (tasks and script)`);
    console.log(`(vault: ${kResults} notes, ${kTags} tags asked, ${shownTags} in the tree)`);
  } finally {
    await browser.close();
    await server.stop();
    await dir.remove();
  }
}

await main();
