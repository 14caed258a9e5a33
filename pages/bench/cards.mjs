// The flashcards view's list of a deck's cards, in Debian's chromium over the
// whole editor window with the flashcards plugin's own program run by the
// real host, for one deck of 10,000 cards and one of 50,000:
//
// - first row: from "Cards" on the deck's row to the frame that shows the
//   list's first card. Beside it the bare ReadDeck call of the whole deck,
//   timed from the same page in the same run, which the list waited for
//   when it drew every card (it now shows the deck's first cards, read
//   apart, meanwhile), and when the whole deck is in (its rows editable).
//   Goal: ≤ 200 ms at 50,000 cards.
// - memory: what the page's processes (chromium's renderers) hold more with
//   the list open (the whole deck in) than on the deck list just before, after a collection of
//   the page's garbage, and the page's JS heap beside it. Goal: ≤ +50 MB at
//   50,000 cards.
// - the row elements in the page, and the frame that shows the last card
//   after a jump to the list's end.
//
//   node pages/bench/cards.mjs   (after building quorl_page_test_server
//   and quorl_bundled_plugins)
import { existsSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { launch, openPage } from "../test/testing/browser.mjs";
import { fixture, pagesDir, startServer } from "../test/testing/server.mjs";
import { waitScanned } from "./common.mjs";

const kPluginId = "qx.quorl.views.flashcards.studio";
const kSizes = [10_000, 50_000];
const kMB = 1024 * 1024;

const pluginFolder = process.env.QUORL_FLASHCARDS_PLUGIN || join(pagesDir, "..", "build", "bundled-plugins", kPluginId);
if (!existsSync(join(pluginFolder, "dist/index.js"))) throw new Error(`no flashcards plugin at ${pluginFolder}: build quorl_bundled_plugins first`);

const kModel = "---\ntype: card-model\nfields: [Front, Back]\n---\n## Card\n\n### Front\n\n{{Front}}\n\n### Back\n\n{{Back}}\n";
const kAlphabet = "0123456789abcdefghjkmnpqrstvwxyz";
const cardId = (i) => {
  let id = "";
  for (let k = 0, n = i; k < 10; k++, n = Math.floor(n / 32)) id = kAlphabet[n % 32] + id;
  return id;
};
const deck = (title, cards) =>
  `---\ntype: deck\n---\n# ${title}\n\n` +
  Array.from({ length: cards }, (_, i) => `## ${title} ${i + 1} ^${cardId(i)}\n\n[[Basic]]\n\n### Front\n\n${title} ${i + 1}\n\n### Back\n\nback ${i + 1}\n`).join("\n");

const runCommand = async (page, id) => {
  await page.keyboard.press("Control+k");
  await page.locator(`[data-command="${id}"]`).click();
};

// The resident memory of chromium's renderers, by their process ids.
async function renderersMB(browser) {
  const session = await browser.newBrowserCDPSession();
  try {
    const { processInfo } = await session.send("SystemInfo.getProcessInfo");
    let kb = 0;
    for (const p of processInfo.filter((p) => p.type === "renderer")) {
      const status = readFileSync(`/proc/${p.id}/status`, "utf8");
      kb += Number(/^VmRSS:\s+(\d+)/m.exec(status)?.[1] ?? 0);
    }
    return kb / 1024;
  } finally {
    await session.detach();
  }
}

async function settled(page, cdp, browser) {
  await cdp.send("HeapProfiler.collectGarbage");
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
  const { metrics } = await cdp.send("Performance.getMetrics");
  const heap = metrics.find((m) => m.name === "JSHeapUsedSize").value / kMB;
  return { rss: await renderersMB(browser), heap };
}

async function measure(browser, cards) {
  const dir = await fixture({ "Cards/Basic.md": kModel, "Cards/Big.md": deck("Big", cards) });
  try {
    const server = await startServer({ editor: true, vaults: [join(dir.dir, "Cards")], plugins: [pluginFolder] });
    try {
      await waitScanned(server);
      const opened = await openPage(browser, `${server.pageUrl ?? server.url}/`);
      try {
        const page = opened.page;
        await page.waitForSelector("[data-testid=app][data-started=yes]");
        const cdp = await opened.context.newCDPSession(page);
        await cdp.send("Performance.enable");
        // The bare call, twice, so that the plugin has read the deck once.
        const bare = await page.evaluate(async (service) => {
          const call = async () => {
            const t0 = performance.now();
            const reply = await fetch(`/${service}/ReadDeck`, {
              method: "POST",
              headers: { "Content-Type": "application/json", "Quorl-Caller": `plugin:${service}` },
              body: JSON.stringify({ path: "Big.md" }),
            });
            if (!reply.ok) throw new Error(`ReadDeck answered ${reply.status}: ${await reply.text()}`);
            await reply.json();
            return performance.now() - t0;
          };
          await call();
          return call();
        }, kPluginId);
        await runCommand(page, "flashcards.open");
        await page.getByRole("button", { name: "Cards of Big" }).waitFor();
        const before = await settled(page, cdp, browser);
        const first = await page.getByRole("button", { name: "Cards of Big" }).evaluate(async (button) => {
          const t0 = performance.now();
          button.click();
          for (const deadline = t0 + 300_000; !document.querySelector("[data-testid=deck-cards] li[data-card]"); ) {
            if (performance.now() > deadline) throw new Error("no card row after five minutes");
            await new Promise((r) => setTimeout(r, 0));
          }
          await new Promise((r) => requestAnimationFrame(() => r()));
          return performance.now() - t0;
        });
        // The whole deck in: its rows can be edited.
        const whole = await page.evaluate(async (t0) => {
          for (const deadline = performance.now() + 300_000; document.querySelector("[data-testid=deck-cards] li[data-card] button:disabled"); ) {
            if (performance.now() > deadline) throw new Error("the whole deck did not come in five minutes");
            await new Promise((r) => setTimeout(r, 0));
          }
          return performance.now() - t0;
        }, await page.evaluate(() => performance.now()));
        const after = await settled(page, cdp, browser);
        const rows = await page.locator("[data-testid=deck-cards] li[data-card]").count();
        const last = await page.getByTestId("deck-cards").evaluate(async (list, n) => {
          let scroller = list.parentElement;
          while (scroller && scroller.scrollHeight <= scroller.clientHeight) scroller = scroller.parentElement;
          const t0 = performance.now();
          scroller.scrollTop = scroller.scrollHeight;
          for (const deadline = t0 + 300_000; !list.querySelector(`li[data-index="${n - 1}"]`); ) {
            if (performance.now() > deadline) throw new Error("the last card was not shown");
            await new Promise((r) => setTimeout(r, 0));
          }
          await new Promise((r) => requestAnimationFrame(() => r()));
          return performance.now() - t0;
        }, cards);
        return { bare, first, whole, rss: after.rss - before.rss, heap: after.heap - before.heap, rows, last };
      } finally {
        await opened.context.close();
      }
    } finally {
      await server.stop();
    }
  } finally {
    await dir.remove();
  }
}

const browser = await launch();
try {
  for (const cards of kSizes) {
    const m = await measure(browser, cards);
    const n = cards.toLocaleString("en");
    console.log(`${n} cards: bare ReadDeck ${m.bare.toFixed(1)} ms; first row painted ${m.first.toFixed(1)} ms (${(m.first / m.bare).toFixed(2)}× the call), the whole deck in ${m.whole.toFixed(1)} ms after it`);
    console.log(`${n} cards: renderers +${m.rss.toFixed(1)} MB, JS heap +${m.heap.toFixed(1)} MB; ${m.rows} row elements; last card painted ${m.last.toFixed(1)} ms after the jump`);
    if (cards === kSizes.at(-1)) {
      console.log(`goal first row ≤ 200 ms: ${m.first <= 200 ? "met" : "missed"}; goal memory ≤ +50 MB: ${m.rss <= 50 ? "met" : "missed"}`);
    }
  }
} finally {
  await browser.close();
}
