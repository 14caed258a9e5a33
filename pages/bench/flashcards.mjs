// Flashcards view benchmarks, in Debian's chromium over the whole editor
// window with the flashcards plugin's own program run by the real host, its
// tab drawn in a frame at the plugin's own origin:
//
// - answer key to the next card painted: from the key "4" on a revealed card
//   to the frame that shows the next card's front (p50 and p95), beside the
//   bare RecordReview call the view makes for it, timed from the same frame
//   in the same run. Goal: the view's p95 ≤ the bare call's p95 + one frame
//   (16.7 ms) + 16 ms.
// - the deck list of 50 decks of 1,000 cards each: from "Open flashcards" in
//   the palette to the frame that shows all 50 rows with their counts, the
//   first time and on each opening after it (the click timed in the page,
//   the paint in the tab's frame, on the same clock). Goal: ≤ 300 ms.
//
//   node pages/bench/flashcards.mjs   (after building quorl_page_test_server
//   and quorl_bundled_plugins)
import { existsSync } from "node:fs";
import { join } from "node:path";
import { launch, openPage } from "../test/testing/browser.mjs";
import { fixture, pagesDir, startServer } from "../test/testing/server.mjs";
import { figures, percentile, waitScanned } from "./common.mjs";

const kPluginId = "qx.quorl.views.flashcards.studio";
const kAnswers = 60;
const kDecks = 50;
const kCardsEach = 1000;
const kOpenings = 10;
const kFrame = 1000 / 60;

const pluginFolder = process.env.QUORL_FLASHCARDS_PLUGIN || join(pagesDir, "..", "build", "bundled-plugins", kPluginId);
if (!existsSync(join(pluginFolder, "dist/index.js"))) throw new Error(`no flashcards plugin at ${pluginFolder}: build quorl_bundled_plugins first`);

const kModel = "---\ntype: card-model\nfields: [Front, Back]\n---\n## Card\n\n### Front\n\n{{Front}}\n\n### Back\n\n{{Back}}\n";
// No limit on new cards, so that a session holds every card of a deck.
const kPreset = "---\ntype: preset\ngoal: retention\nnew_a_day: 9999\nreviews_a_day: 9999\n---\n";
const kAlphabet = "0123456789abcdefghjkmnpqrstvwxyz";
const cardId = (deck, i) => {
  let n = deck * 100_000 + i;
  let id = "";
  for (let k = 0; k < 10; k++, n = Math.floor(n / 32)) id = kAlphabet[n % 32] + id;
  return id;
};
function deck(title, d, cards, preset) {
  const head = preset ? `---\ntype: deck\nlinks:\n  - to: ${preset}\n    role: ref\n    type: preset\n---\n` : "---\ntype: deck\n---\n";
  const body = Array.from({ length: cards }, (_, i) => `## ${title} ${i + 1} ^${cardId(d, i)}\n\n[[Basic]]\n\n### Front\n\n${title} ${i + 1}\n\n### Back\n\nback ${i + 1}\n`);
  return `${head}# ${title}\n\n${body.join("\n")}`;
}

const runCommand = async (page, id) => {
  await page.keyboard.press("Control+k");
  await page.locator(`[data-command="${id}"]`).click();
};

async function withEditor(browser, files, body) {
  const dir = await fixture(files);
  try {
    const server = await startServer({ editor: true, vaults: [join(dir.dir, "Cards")], plugins: [pluginFolder] });
    try {
      await waitScanned(server);
      const opened = await openPage(browser, `${server.pageUrl ?? server.url}/`);
      try {
        await opened.page.waitForSelector("[data-testid=app][data-started=yes]");
        return await body(opened.page);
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

// The flashcards tab is drawn in a frame at the plugin's own origin.
const kTabFrame = `iframe[data-plugin-frame="${kPluginId}"][data-frame-role=tab]`;
async function openTab(page) {
  await runCommand(page, "flashcards.open");
  const tag = page.locator(kTabFrame);
  await tag.contentFrame().getByTestId("deck-table").waitFor();
  return (await tag.elementHandle()).contentFrame();
}

// The view: a review of deck "Keys.md" by the key, in the tab's frame.
async function answerTimes(frame) {
  await frame.getByTestId("deck-table").locator('tr[data-deck="Keys.md"] button').first().click();
  await frame.getByTestId("card").waitFor();
  return frame.evaluate(async (answers) => {
    const frame = () => new Promise((r) => requestAnimationFrame(() => r()));
    const key = (k) => document.dispatchEvent(new KeyboardEvent("keydown", { key: k, bubbles: true }));
    const review = () => document.querySelector("[data-testid=flashcards-review]");
    const until = async (ok) => {
      for (const deadline = performance.now() + 30_000; !ok(); ) {
        if (performance.now() > deadline) throw new Error("the view did not answer in time");
        await new Promise((r) => setTimeout(r, 0));
      }
    };
    const times = [];
    for (let i = 0; i < answers; i++) {
      key(" ");
      await until(() => document.querySelector("[data-testid=card-back]"));
      await frame();
      const was = Number(review().dataset.answered);
      const t0 = performance.now();
      key("4");
      await until(() => Number(review().dataset.answered) === was + 1 && !document.querySelector("[data-testid=card-back]") && document.querySelector("[data-testid=card-front]"));
      await frame();
      times.push(performance.now() - t0);
    }
    return times;
  }, kAnswers);
}

// The bare calls, from the same frame: one session of deck "Bare.md", then
// RecordReview for each of its cards in turn.
function bareTimes(frame) {
  return frame.evaluate(
    async ({ service, answers }) => {
      const call = async (method, body) => {
        const reply = await fetch(`/${service}/${method}`, {
          method: "POST",
          headers: { "Content-Type": "application/json" },
          body: JSON.stringify(body),
        });
        if (!reply.ok) throw new Error(`${method} answered ${reply.status}: ${await reply.text()}`);
        return reply.json();
      };
      const session = await call("StartSession", { vault: "", deck: "Bare.md" });
      const times = [];
      for (const card of session.cards.slice(0, answers)) {
        const t0 = performance.now();
        await call("RecordReview", { vault: "", run: session.run, cardId: card.cardId, template: card.template, rating: "easy", durationMs: 1000 });
        times.push(performance.now() - t0);
      }
      return times;
    },
    { service: kPluginId, answers: kAnswers },
  );
}

// The deck list: each opening from the palette to all rows painted. The
// tab's frame notes when it painted them (a script every frame of the page
// runs, which only a plugin's frame acts on), on the clock the page's click
// is read on.
async function listTimes(page) {
  await page.context().addInitScript((decks) => {
    if (!location.hostname.endsWith(".plugin.localhost")) return;
    const listed = () => document.querySelectorAll("[data-testid=deck-table] tr[data-deck] [data-count=new]").length === decks;
    const watch = new MutationObserver(() => {
      if (!listed()) return;
      watch.disconnect();
      requestAnimationFrame(() => (globalThis.listedAt = performance.timeOrigin + performance.now()));
    });
    watch.observe(document, { childList: true, subtree: true, characterData: true });
  }, kDecks);
  const times = [];
  for (let i = 0; i < kOpenings; i++) {
    await page.keyboard.press("Control+k");
    const item = page.locator('[data-command="flashcards.open"]');
    await item.waitFor();
    const t0 = await item.evaluate((el) => {
      const at = performance.timeOrigin + performance.now();
      el.click();
      return at;
    });
    const tag = page.locator(kTabFrame);
    await tag.waitFor({ state: "attached" });
    const frame = await (await tag.elementHandle()).contentFrame();
    let listedAt;
    for (const deadline = Date.now() + 120_000; (listedAt = await frame.evaluate(() => globalThis.listedAt).catch(() => undefined)) === undefined; ) {
      if (Date.now() > deadline) throw new Error("the deck rows were not painted in two minutes");
      await new Promise((r) => setTimeout(r, 5));
    }
    times.push(listedAt - t0);
    // Closed again, so that the next opening draws the list anew, by its
    // button (a Ctrl+W pressed as the new tab's frame took the focus was
    // once lost here).
    await page.getByRole("button", { name: "Close Flashcards" }).click();
    await tag.waitFor({ state: "detached" });
  }
  return times;
}

const browser = await launch();
try {
  const { view, bare } = await withEditor(
    browser,
    {
      "Cards/Basic.md": kModel,
      "Cards/All.md": kPreset,
      "Cards/Keys.md": deck("Keys", 1, kAnswers + 10, "All"),
      "Cards/Bare.md": deck("Bare", 2, kAnswers + 10, "All"),
    },
    async (page) => {
      const frame = await openTab(page);
      return { bare: await bareTimes(frame), view: await answerTimes(frame) };
    },
  );
  console.log(figures("bare RecordReview", bare, "answers", 44));
  console.log(figures("chromium key → next card painted", view, "answers", 44));
  const goal = percentile(bare, 95) + kFrame + 16;
  const p95 = percentile(view, 95);
  console.log(`p95 ${p95.toFixed(1)} ms (goal ≤ bare p95 + 1 frame + 16 ms = ${goal.toFixed(1)} ms: ${p95 <= goal ? "met" : "missed"})`);

  const files = { "Cards/Basic.md": kModel };
  for (let d = 0; d < kDecks; d++) files[`Cards/Deck ${String(d + 1).padStart(2, "0")}.md`] = deck(`Deck ${d + 1}`, d + 10, kCardsEach);
  const list = await withEditor(browser, files, listTimes);
  console.log(`first opening, ${kDecks} decks of ${kCardsEach} cards painted: ${list[0].toFixed(1)} ms (goal ≤ 300 ms: ${list[0] <= 300 ? "met" : "missed"})`);
  console.log(figures("openings after it", list.slice(1), "openings", 44));
} finally {
  await browser.close();
}
