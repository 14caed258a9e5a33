// The flashcards view in Debian's chromium, in the main window's "flashcards"
// tab, against the whole editor window with the real plugin host running the
// flashcards plugin's own program (its folder as the build lays it out) over
// a vault with one card model and one deck: the deck's counts, a review by
// keys whose recorded wait is the one its button showed, and the answer
// taken back; and, on two decks of 20 cards at a clock the test sets, answers
// whose log and waits are the scheduler library's, an answer taken back, an
// outside edit read in mid-answer, the counts, a preset's curve and its use,
// and a field rename. Every card text is shown as text.
import assert from "node:assert/strict";
import { existsSync } from "node:fs";
import { readdir, readFile, writeFile } from "node:fs/promises";
import { createRequire } from "node:module";
import { join } from "node:path";
import { test } from "node:test";
import { launchForFile } from "./testing/browser.mjs";
import { runCommand, scanned } from "./testing/editor.mjs";
import { eventually } from "./testing/eventually.mjs";
import { withServedPage } from "./testing/page.mjs";
import { bundledPluginFolder, fixture, pagesDir } from "./testing/server.mjs";

const kHostile = "<img src=x onerror=alert(1)>";
const kPluginId = "qx.quorl.views.flashcards.studio";

// The plugin folder as the build lays it out: manifest, program and front-end.
function pluginFolder() {
  const folder = process.env.QUORL_FLASHCARDS_PLUGIN || bundledPluginFolder(kPluginId);
  if (!existsSync(join(folder, "dist/index.js"))) throw new Error(`no flashcards plugin with its front-end at ${folder}: build quorl_bundled_plugins first`);
  return folder;
}

const kModel = `---
type: card-model
fields: [Front, Back]
---
## Card

### Front

{{Front}}

### Back

{{Back}}
`;

// Three cards, the first one's back a hostile text.
const kDeck = `---
type: deck
---
# Words

## one ^aaaaaaaaa1

[[Basic]]

### Front

uno

### Back

${kHostile} one

## two ^aaaaaaaaa2

[[Basic]]

### Front

dos

### Back

two

## three ^aaaaaaaaa3

[[Basic]]

### Front

tres

### Back

three
`;

const browser = await launchForFile();

// The flashcards tab is drawn in a frame at the plugin's own origin: what a
// test looks for is found in the frame of the tab its pane shows, while the
// keys, the routes and the window's size are the page's.
function studio(window) {
  const tag = () => window.locator(`iframe[data-plugin-frame="${kPluginId}"][data-frame-role=tab]:visible`);
  const inFrame = new Set(["getByTestId", "locator", "getByRole", "getByLabel", "getByText", "getByPlaceholder"]);
  return new Proxy(window, {
    get(target, key) {
      if (inFrame.has(key)) return (...args) => tag().contentFrame()[key](...args);
      if (key === "evaluate") return async (...args) => (await (await tag().elementHandle()).contentFrame()).evaluate(...args);
      const value = Reflect.get(target, key);
      return typeof value === "function" ? value.bind(target) : value;
    },
  });
}

// The clock starts at noon: a card in its learning steps waits minutes,
// which at the machine's own time could cross the start of the next review
// day and leave the session opened after the queue ran out empty.
async function withFlashcards(body) {
  const dir = await fixture({ "Cards/Basic.md": kModel, "Cards/Spanish.md": kDeck, "Cards/plain.md": "# Plain\n" });
  try {
    const options = { editor: true, vaults: [join(dir.dir, "Cards")], plugins: [pluginFolder()], env: { QUORL_TEST_NOW: kNow, TZ: "UTC" } };
    await withServedPage(browser, options, async (opened) => {
      await scanned(opened.server);
      await runCommand(opened.page, "flashcards.open");
      // The plugin's program and its frame start here for the first time: in
      // the sanitizer's build on a loaded machine that has taken longer than
      // the locator's usual 30 s.
      await studio(opened.page).getByTestId("flashcards-decks").waitFor({ timeout: 120_000 });
      await body(opened);
    });
  } finally {
    await dir.remove();
  }
}

// The deck row's counts as shown.
const deckCounts = async (page, deck) => {
  const row = page.getByTestId("deck-table").locator(`tr[data-deck="${deck}"]`);
  await row.waitFor();
  const count = async (kind) => Number(await row.locator(`[data-count="${kind}"]`).textContent());
  return { new: await count("new"), due: await count("due") };
};

const leftNew = async (page) => Number(await page.locator('[data-testid=cards-left] [data-left="new"]').textContent());

test("the deck list counts the deck's cards; a card answered by keys is due again after the wait its button showed, and Undo takes it back", async () => {
  await withFlashcards(async ({ page: window }) => {
    const page = studio(window);
    await eventually(async () => (await deckCounts(page, "Spanish.md")).new === 3);
    assert.deepEqual(await deckCounts(page, "Spanish.md"), { new: 3, due: 0 });
    const day = await page.getByTestId("review-day").textContent();
    assert.match(day, /^\d{4}-\d{2}-\d{2}$/);

    await page.getByTestId("deck-table").locator('tr[data-deck="Spanish.md"] button').first().click();
    const card = page.getByTestId("card");
    await card.waitFor();
    const first = await card.getAttribute("data-card");
    assert.equal(await leftNew(page), 3);
    assert.equal(await page.getByTestId("card-back").count(), 0, "the back waits for Space");
    assert.equal(await page.locator("[data-rating]").count(), 0, "no answer before the back is shown");

    await page.keyboard.press("Space");
    await page.getByTestId("card-back").waitFor();
    // Each button shows its wait, longer for each better answer.
    const buttons = await page.locator("[data-rating]").evaluateAll((els) =>
      els.map((e) => ({ rating: e.dataset.rating, seconds: Number(e.dataset.seconds), wait: e.querySelector("[data-testid=wait]").textContent })),
    );
    assert.deepEqual(buttons.map((b) => b.rating), ["again", "hard", "good", "easy"]);
    for (const b of buttons) assert.match(b.wait, /^(<1m|\d+(\.\d)?(m|h|d|mo|y))$/, JSON.stringify(b));
    for (let i = 1; i < buttons.length; i++) assert.ok(buttons[i].seconds >= buttons[i - 1].seconds, JSON.stringify(buttons));
    const easy = buttons[3];
    assert.ok(easy.seconds >= 86400, `an easy first answer waits days: ${JSON.stringify(easy)}`);
    assert.equal(easy.wait, `${Math.round(easy.seconds / 86400)}d`);
    if (first === "aaaaaaaaa1") assert.equal(await page.getByTestId("card-back").textContent(), `${kHostile} one`);

    // Easy by its key: the next card, one new card fewer.
    const answered = (was) => async () => (await card.getAttribute("data-card")) !== was && (await page.getByTestId("card-back").count()) === 0;
    await page.keyboard.press("4");
    await eventually(answered(first));
    assert.equal(await leftNew(page), 2);

    // Ctrl+Z takes it back: the same card again, its front only, three new.
    await page.keyboard.press("Control+z");
    await eventually(async () => (await card.getAttribute("data-card")) === first && (await leftNew(page)) === 3);
    assert.equal(await page.getByTestId("card-back").count(), 0);
    await page.getByRole("button", { name: "← Decks" }).click();
    await eventually(async () => (await deckCounts(page, "Spanish.md")).new === 3);

    // Answered again in a new session: the backend's forecast has it due on
    // the day its button said, and the deck one new card fewer.
    await page.getByTestId("deck-table").locator('tr[data-deck="Spanish.md"] button').first().click();
    await card.waitFor();
    const retried = await card.getAttribute("data-card");
    assert.equal(await page.getByRole("button", { name: "Undo" }).isDisabled(), true, "a new session has nothing to take back");
    await page.keyboard.press("Space");
    const again = page.locator('[data-rating="easy"]');
    assert.equal(Number(await again.getAttribute("data-seconds")), easy.seconds);
    await page.keyboard.press("4");
    await eventually(answered(retried));
    await page.getByRole("button", { name: "← Decks" }).click();
    await eventually(async () => (await deckCounts(page, "Spanish.md")).new === 2);
    await page.getByRole("button", { name: "Statistics" }).click();
    const dueOn = "[data-testid=forecast] rect:not([data-value='0'])";
    await page.locator(dueOn).first().waitFor();
    const dueDays = await page.locator(dueOn).evaluateAll((els) => els.map((e) => [e.dataset.day, e.dataset.value]));
    const expected = new Date(Date.parse(`${day}T00:00:00Z`) + Math.round(easy.seconds / 86400) * 86400_000).toISOString().slice(0, 10);
    assert.deepEqual(dueDays, [[expected, "1"]]);
    assert.match(await page.getByTestId("history-totals").textContent(), /^1 answers? /);
    assert.equal(await page.locator("img").count(), 0, "no card text made an element");
  });
});

test("in a narrow window the answer buttons shrink, then wrap: each stays whole inside the answer bar and the window", async () => {
  await withFlashcards(async ({ page: window }) => {
    const page = studio(window);
    await page.getByTestId("deck-table").locator('tr[data-deck="Spanish.md"] button').first().click();
    await page.getByTestId("card").waitFor();
    await page.keyboard.press("Space");
    await page.locator('[data-rating="easy"]').waitFor();
    // Window widths whose pane for the view is a little wider than one
    // button, than two and than four at their smallest, and wide.
    for (const width of [600, 700, 800, 1200]) {
      await page.setViewportSize({ width, height: 700 });
      const seen = await page.evaluate(() => {
        const box = (e) => e.getBoundingClientRect().toJSON();
        const bar = document.querySelector("[data-testid=answer-bar]");
        const style = getComputedStyle(bar);
        const buttons = [...document.querySelectorAll("[data-rating]")];
        return {
          bar: box(bar),
          room: bar.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight),
          gap: parseFloat(style.columnGap),
          least: parseFloat(getComputedStyle(buttons[0]).minWidth),
          buttons: buttons.map((e) => ({ rating: e.dataset.rating, ...box(e), clipped: e.scrollWidth > e.clientWidth })),
          window: window.innerWidth,
        };
      });
      const why = `at ${width}px: ${JSON.stringify(seen)}`;
      assert.equal(seen.buttons.length, 4, why);
      for (const b of seen.buttons) {
        assert.ok(b.left >= Math.max(seen.bar.left, 0) - 0.5 && b.right <= Math.min(seen.bar.right, seen.window) + 0.5, why);
        assert.ok(b.top >= seen.bar.top - 0.5 && b.bottom <= seen.bar.bottom + 0.5, why);
        assert.equal(b.clipped, false, why);
      }
      // In order, none over another.
      for (let i = 1; i < 4; i++) {
        const [a, b] = [seen.buttons[i - 1], seen.buttons[i]];
        assert.ok(a.right <= b.left + 0.5 || a.bottom <= b.top + 0.5, why);
      }
      // Where the four fit at their smallest they share one row.
      if (seen.room >= 4 * seen.least + 3 * seen.gap) assert.equal(new Set(seen.buttons.map((b) => Math.round(b.top))).size, 1, why);
    }
  });
});

// A routed request of the tab's frame fetched by the test: its host (the
// plugin's, below "localhost") is one the browser takes to the loopback but
// the test's own resolver may not, so it is sent to the loopback address
// under its own host name.
function fetchAtLoopback(route) {
  const url = new URL(route.request().url());
  const host = url.host;
  url.hostname = "127.0.0.1";
  return route.fetch({ url: url.href, headers: { ...route.request().headers(), host } });
}

// Answers the cards shown Good by the keys (Space, then 3), one after the
// other, each once the review counted the one before: the cards answered.
async function answerGood(page, times) {
  const card = page.getByTestId("card");
  const review = page.getByTestId("flashcards-review");
  const answered = [];
  for (let i = 0; i < times; i++) {
    answered.push(await card.getAttribute("data-card"));
    await page.keyboard.press("Space");
    await page.getByTestId("card-back").waitFor();
    await page.keyboard.press("3");
    await eventually(async () => (await review.getAttribute("data-answered")) === String(i + 1));
  }
  return answered;
}

test("Undo takes the last answer back once the queue ran out and the session was opened again, and the cards answered wait behind the new one", async () => {
  await withFlashcards(async ({ page: window }) => {
    const page = studio(window);
    await eventually(async () => (await deckCounts(page, "Spanish.md")).new === 3);
    await page.getByTestId("deck-table").locator('tr[data-deck="Spanish.md"] button').first().click();
    const card = page.getByTestId("card");
    const review = page.getByTestId("flashcards-review");
    await card.waitFor();
    const firstRun = await review.getAttribute("data-run");
    const answered = await answerGood(page, 3);
    // The last answer ended the queue: a new session, on a run of its own,
    // holds the three cards in their learning steps.
    await eventually(async () => (await review.getAttribute("data-run")) !== firstRun && (await card.count()) === 1);
    assert.equal(await leftNew(page), 0);

    await page.keyboard.press("Control+z");
    // The card taken back is new again and comes before the two that wait.
    await eventually(async () => (await review.getAttribute("data-answered")) === "2" && (await card.getAttribute("data-card")) === answered[2]);
    assert.equal(await page.getByTestId("review-problem").count(), 0);
    assert.equal(await leftNew(page), 1);
    // Enabled once the session read again after the undo is in (on a busy
    // machine, a reload the backend announced may read it once more).
    await eventually(async () => !(await page.getByRole("button", { name: "Undo" }).isDisabled()));

    // Taken back again, now an answer of the first run: the card answered
    // second is new again.
    await page.keyboard.press("Control+z");
    await eventually(async () => (await review.getAttribute("data-answered")) === "1" && (await leftNew(page)) === 2);
    assert.equal(await page.getByTestId("review-problem").count(), 0);
    assert.equal(await card.getAttribute("data-card"), answered[1]);
    await page.getByRole("button", { name: "← Decks" }).click();
    await eventually(async () => (await deckCounts(page, "Spanish.md")).new === 2);
  });
});

test("Undo pressed while the session is read again after the queue ran out goes to the run read then, once it is read", async () => {
  await withFlashcards(async ({ page: window, file }) => {
    const page = studio(window);
    await eventually(async () => (await deckCounts(page, "Spanish.md")).new === 3);
    await page.getByTestId("deck-table").locator('tr[data-deck="Spanish.md"] button').first().click();
    const card = page.getByTestId("card");
    const review = page.getByTestId("flashcards-review");
    await card.waitFor();
    const answered = await answerGood(page, 2);
    // The last answer runs out the queue, and the session it asks for is held
    // until the deck was edited outside: the page hears that the deck changed,
    // while it opens the session or just after, and reads it once more. That
    // reading reaches the backend, which opens a run for it, but its answer
    // is held until Undo was pressed.
    let edited;
    const written = new Promise((resolve) => (edited = resolve));
    let asked;
    const readAgain = new Promise((resolve) => (asked = resolve));
    let release;
    const held = new Promise((resolve) => (release = resolve));
    let calls = 0;
    await page.route("**/StartSession", async (route) => {
      calls += 1;
      if (calls === 1) {
        await written;
        return route.continue();
      }
      const response = await fetchAtLoopback(route);
      asked();
      await held;
      await route.fulfill({ response });
    }, { times: 2 });
    answered.push(await card.getAttribute("data-card"));
    await page.keyboard.press("Space");
    await page.getByTestId("card-back").waitFor();
    await page.keyboard.press("3");
    await writeFile(file("Spanish.md"), kDeck.replace("# Words\n", "# Words\n\nEdited outside.\n"));
    edited();
    await readAgain;
    await page.keyboard.press("Control+z");
    release();
    // The undo waited for the run it had to go to: the card taken back is
    // shown, and no call was refused on the way (a refused call is a
    // problem of the page, which the end of the test checks).
    await eventually(async () => (await review.getAttribute("data-answered")) === "2" && (await card.getAttribute("data-card")) === answered[2]);
    assert.equal(await page.getByTestId("review-problem").count(), 0);
  });
});

test("a deck whose card ids are no card ids: the list counts every card, and the review gives new ids and says so once", async () => {
  const foreign = kDeck.replace("^aaaaaaaaa1", "^AAAAAAAAA1").replace("^aaaaaaaaa2", "^aaaaaaaal2");
  const dir = await fixture({ "Cards/Basic.md": kModel, "Cards/Spanish.md": foreign });
  try {
    await withServedPage(browser, { editor: true, vaults: [join(dir.dir, "Cards")], plugins: [pluginFolder()] }, async ({ page: window, server, file }) => {
      const page = studio(window);
      await scanned(server);
      await runCommand(window, "flashcards.open");
      await page.getByTestId("flashcards-decks").waitFor();
      await eventually(async () => (await deckCounts(page, "Spanish.md")).new === 3);
      await page.getByTestId("deck-table").locator('tr[data-deck="Spanish.md"] button').first().click();
      const said = page.getByTestId("renumbered");
      await said.waitFor();
      assert.match(await said.textContent(), /^2 cards of Spanish carried an id that is no card id/);
      const text = await readFile(file("Spanish.md"), "utf8");
      assert.equal((text.match(/ \^[0-9a-hjkmnp-tv-z]{10}$/gm) ?? []).length, 3, text);
      assert.equal(await leftNew(page), 3);
      await page.getByRole("button", { name: "← Decks" }).click();
      await eventually(async () => (await deckCounts(page, "Spanish.md")).new === 3);
      await page.getByTestId("deck-table").locator('tr[data-deck="Spanish.md"] button').first().click();
      await page.getByTestId("card").waitFor();
      assert.equal(await said.count(), 0, "said once");
    });
  } finally {
    await dir.remove();
  }
});

test("a card saved in a deck whose other ids are no card ids says that the deck's write gave them new ones", async () => {
  const foreign = kDeck.replace("^aaaaaaaaa1", "^AAAAAAAAA1").replace("^aaaaaaaaa2", "^aaaaaaaal2");
  const dir = await fixture({ "Cards/Basic.md": kModel, "Cards/Spanish.md": foreign });
  try {
    await withServedPage(browser, { editor: true, vaults: [join(dir.dir, "Cards")], plugins: [pluginFolder()] }, async ({ page: window, server, file }) => {
      const page = studio(window);
      await scanned(server);
      await runCommand(window, "flashcards.open");
      await page.getByTestId("flashcards-decks").waitFor();
      await page.getByRole("button", { name: "Cards of Spanish" }).click();
      const cards = page.getByTestId("deck-cards");
      await cards.locator("li[data-index='2']").getByRole("button", { name: "Edit" }).click();
      await page.getByTestId("card-form").getByLabel("Back").fill("three, again");
      await page.getByTestId("card-form").getByRole("button", { name: "Save card" }).click();
      const message = page.getByTestId("deck-cards-message");
      await eventually(async () => (await message.count()) === 1 && (await message.textContent()) !== "");
      assert.match(await message.textContent(), /^Saved\. 2 cards carried an id that is no card id .*, so they were given new ones in the note\.$/);
      const text = await readFile(file("Spanish.md"), "utf8");
      assert.equal((text.match(/ \^[0-9a-hjkmnp-tv-z]{10}$/gm) ?? []).length, 3, text);
    });
  } finally {
    await dir.remove();
  }
});

test("a deck whose preset link has no role shows why the defaults schedule it", async () => {
  const deck = kDeck.replace("type: deck\n", "type: deck\nlinks:\n  - to: Daily\n    type: preset\n");
  const dir = await fixture({ "Cards/Basic.md": kModel, "Cards/Spanish.md": deck, "Cards/Daily.md": "---\ntype: preset\nnew_a_day: 5\n---\n" });
  try {
    await withServedPage(browser, { editor: true, vaults: [join(dir.dir, "Cards")], plugins: [pluginFolder()] }, async ({ page: window, server }) => {
      const page = studio(window);
      await scanned(server);
      await runCommand(window, "flashcards.open");
      await page.getByTestId("flashcards-decks").waitFor();
      await eventually(async () => (await deckCounts(page, "Spanish.md")).new === 3);
      await page.getByTestId("deck-table").locator('tr[data-deck="Spanish.md"]').getByRole("button", { name: "Cards" }).click();
      const problem = page.getByTestId("preset-problem");
      await problem.waitFor();
      assert.equal(await problem.textContent(), "Preset: links: Daily has no role, so it names no preset.");
    });
  } finally {
    await dir.remove();
  }
});

// The scheduler's own library, as the backend's tests use it.
const fsrsModules = join(pagesDir, "..", "third_party", "fsrs-node", "node_modules");
const { createEmptyCard, fsrs, generatorParameters } = createRequire(import.meta.url)(join(fsrsModules, "ts-fsrs"));
const scheduler = (retention) => fsrs(generatorParameters({ enable_fuzz: false, enable_short_term: true, request_retention: retention }));
// The wait, in seconds, each answer gives a card in that state answered at.
const waitsOf = (f, card, at) =>
  Object.fromEntries(["again", "hard", "good", "easy"].map((r, i) => [r, Math.round((f.next(card, at, i + 1).card.due - at) / 1000)]));
const newCardWaits = (retention, at) => waitsOf(scheduler(retention), createEmptyCard(at), at);

// The plugin's clock starts here in this test, on a day of its own.
const kNow = "2026-06-15T12:00:00Z";
const kOther = `---
type: card-model
fields: [Term, Meaning]
---
## Card

### Front

{{Term}}

### Back

{{Meaning}}
`;
// A deck of 20 cards: ids <letter>x00000001…, the first `basic` of them of
// the Basic model, the rest of Other.
function deckOf(title, letter, basic = 20) {
  const cards = Array.from({ length: 20 }, (_, i) => {
    const id = `${letter}x${String(i + 1).padStart(8, "0")}`;
    return i < basic
      ? `## ${title} ${i + 1} ^${id}\n\n[[Basic]]\n\n### Front\n\n${title} front ${i + 1}\n\n### Back\n\n${i === 0 ? kHostile : ""} ${title} back ${i + 1}\n`
      : `## ${title} ${i + 1} ^${id}\n\n[[Other]]\n\n### Term\n\n${title} term ${i + 1}\n\n### Meaning\n\n${title} meaning ${i + 1}\n`;
  });
  return `---\ntype: deck\n---\n# ${title}\n\n${cards.join("\n")}`;
}

// The answer logs of the plugin's store, as the backend wrote them: every
// run's lines in time order, the store found by the log of any of the given
// runs under the server's folder (the one that holds its vaults' copies,
// vaults/<n>/<name>).
async function answerLog(vault, runs) {
  const find = async (dir) => {
    for (const entry of await readdir(dir, { withFileTypes: true }).catch(() => [])) {
      const full = join(dir, entry.name);
      if (entry.isDirectory()) {
        const found = await find(full);
        if (found) return found;
      } else if (runs.has(entry.name.replace(/\.jsonl$/, ""))) return dir;
    }
    return undefined;
  };
  const store = await find(join(vault, "..", "..", ".."));
  assert.ok(store, `no log of the runs ${[...runs].join(", ")}`);
  const lines = [];
  for (const name of (await readdir(store)).filter((n) => n.endsWith(".jsonl"))) {
    lines.push(...(await readFile(join(store, name), "utf8")).split("\n").filter(Boolean).map((line) => JSON.parse(line)));
  }
  return lines.sort((a, b) => a.at.localeCompare(b.at) || a.id.localeCompare(b.id));
}

test("Space pressed while the review is read again after an outside edit shows the back once it is read", async () => {
  await withFlashcards(async ({ page: window, file }) => {
    const page = studio(window);
    await eventually(async () => (await deckCounts(page, "Spanish.md")).new === 3);
    await page.getByTestId("deck-table").locator('tr[data-deck="Spanish.md"] button').first().click();
    const card = page.getByTestId("card");
    await card.waitFor();
    const shown = await card.getAttribute("data-card");
    // The session asked for again after the edit is held until Space is pressed.
    let asked;
    const reading = new Promise((resolve) => (asked = resolve));
    let release;
    const held = new Promise((resolve) => (release = resolve));
    await page.route("**/StartSession", async (route) => {
      asked();
      await held;
      await route.continue();
    }, { times: 1 });
    await writeFile(file("Spanish.md"), kDeck.replace("# Words\n", "# Words\n\nEdited outside.\n"));
    await reading;
    await page.keyboard.press("Space");
    release();
    await page.getByTestId("card-back").waitFor();
    assert.equal(await card.getAttribute("data-card"), shown);
  });
});

test("a review by keys writes what the scheduler computes; undo, outside edits, counts, presets and field renames", async () => {
  const dir = await fixture({
    "Cards/Basic.md": kModel,
    "Cards/Other.md": kOther,
    "Cards/Alpha.md": deckOf("Alpha", "a"),
    "Cards/Beta.md": deckOf("Beta", "b", 10),
  });
  try {
    await withServedPage(
      browser,
      { editor: true, vaults: [join(dir.dir, "Cards")], plugins: [pluginFolder()], env: { QUORL_TEST_NOW: kNow, TZ: "UTC" } },
      async ({ page: window, server, file }) => {
        const page = studio(window);
        await scanned(server);
        await runCommand(window, "flashcards.open");
        await page.getByTestId("flashcards-decks").waitFor();
        await eventually(async () => (await deckCounts(page, "Alpha.md")).new > 0);
        assert.equal(await page.getByTestId("review-day").textContent(), "2026-06-15");
        const before = await deckCounts(page, "Alpha.md");
        assert.ok(before.new >= 5, JSON.stringify(before));

        const card = page.getByTestId("card");
        const shownButtons = () =>
          page.locator("[data-rating]").evaluateAll((els) => Object.fromEntries(els.map((e) => [e.dataset.rating, Number(e.dataset.seconds)])));
        // Answered: the count of answers the session holds is n, the back hidden.
        const review = page.getByTestId("flashcards-review");
        const answeredIs = (n) => async () => (await review.getAttribute("data-answered")) === String(n) && (await page.getByTestId("card-back").count()) === 0;
        const reveal = async () => {
          await page.keyboard.press("Space");
          await page.getByTestId("card-back").waitFor();
        };
        await page.getByTestId("deck-table").locator('tr[data-deck="Alpha.md"] button').first().click();
        await card.waitFor();
        const run = await page.getByTestId("flashcards-review").getAttribute("data-run");
        const deckFile = file("Alpha.md");

        const answers = [];
        const runs = new Set([run]);
        const keys = ["3", "3", "1", "4", "2"];
        for (const [i, key] of keys.entries()) {
          const id = await card.getAttribute("data-card");
          // One new card fewer for each card answered for the first time (a
          // card in its learning steps may come back within the session).
          const begun = () => new Set(answers.map((a) => a.id)).size;
          assert.equal(await leftNew(page), before.new - begun(), "one new card fewer for each card begun");
          await reveal();
          if (i === 1) {
            // An edit from outside while the answer is shown: the card is
            // read again, its answer still shown.
            const text = await readFile(deckFile, "utf8");
            const front = /Alpha front (\d+)/.exec(await page.getByTestId("card-front").textContent())[0];
            await writeFile(deckFile, text.replace(`${front}\n`, `${front} edited outside\n`));
            await eventually(async () => (await page.getByTestId("card-front").textContent()).includes("edited outside"));
            assert.equal(await card.getAttribute("data-card"), id);
            assert.equal(await page.getByTestId("card-back").count(), 1, "the answer in progress stays shown");
          }
          const buttons = await shownButtons();
          if (i === 4) {
            // Taken back by Ctrl+Z: the same card, front only, the deck's
            // note as it was, and the same waits once shown again.
            const bytes = await readFile(deckFile);
            await page.keyboard.press(key);
            await eventually(answeredIs(i + 1));
            await page.keyboard.press("Control+z");
            await eventually(async () => (await card.getAttribute("data-card")) === id && (await page.getByTestId("card-back").count()) === 0);
            assert.equal(await leftNew(page), before.new - begun());
            assert.deepEqual(await readFile(deckFile), bytes);
            await reveal();
            assert.deepEqual(await shownButtons(), buttons);
          }
          answers.push({ id, key, buttons });
          await page.keyboard.press(key);
          await eventually(answeredIs(i + 1));
          // A reload (the outside edit) opens a new run; each holds the answers given in it.
          runs.add(await review.getAttribute("data-run"));
        }

        // The log: the five answers (and the one taken back), each at the
        // test's clock, each with the waits its buttons showed being the
        // scheduler library's for that answer at that moment.
        const log = await answerLog(server.vault, runs);
        const undone = new Set(log.filter((l) => l.undo).map((l) => l.undo));
        assert.equal(undone.size, 1);
        const kept = log.filter((l) => !l.undo && !undone.has(l.id));
        assert.deepEqual(
          kept.map((l) => [l.card, l.template, l.rating]),
          answers.map((a) => [a.id, "Card", Number(a.key)]),
        );
        const states = new Map();
        for (const [i, l] of kept.entries()) {
          const at = new Date(l.at);
          assert.ok(at >= new Date(kNow) && at - new Date(kNow) < 3600_000, l.at);
          const state = states.get(l.card) ?? createEmptyCard(at);
          assert.deepEqual(answers[i].buttons, waitsOf(scheduler(0.9), state, at), `answer ${i + 1}`);
          states.set(l.card, scheduler(0.9).next(state, at, l.rating).card);
        }

        // The counts dropped by the answers.
        await page.getByRole("button", { name: "← Decks" }).click();
        const begun = new Set(answers.map((a) => a.id)).size;
        await eventually(async () => (await deckCounts(page, "Alpha.md")).new === before.new - begun);

        // A preset at 80% retention: its curve is drawn again as it changes,
        // and Beta's next session waits as the library does at 80%.
        await page.getByRole("button", { name: "Presets" }).click();
        await page.getByLabel("New preset title").fill("Relaxed");
        await page.getByRole("button", { name: "Create preset" }).click();
        const editor = page.getByTestId("preset-editor");
        await eventually(async () => (await editor.getAttribute("data-preset"))?.includes("Relaxed"));
        await editor.getByLabel("Use this preset for a deck").selectOption("Beta.md");
        await eventually(async () => /^1 deck and 20 cards/.test(await page.getByTestId("curve-totals").textContent()));
        const retained = page.locator('[data-testid=curve] [data-series="retained"]');
        const mark = page.locator('[data-testid=curve] [data-mark="now"]');
        const drawn = { d: await retained.getAttribute("d"), mark: await mark.getAttribute("cx") };
        await page.getByTestId("retention").fill("80");
        await page.getByTestId("retention").press("Tab");
        // The curve's axis is the preset's goal (new cards a day here): the
        // retention moves what each point keeps, not where the preset sits.
        await eventually(async () => (await retained.getAttribute("d")) !== drawn.d);
        assert.equal(await mark.getAttribute("cx"), drawn.mark);
        await page.getByTestId("save-preset").click();
        await page.getByTestId("preset-message").waitFor();
        await page.getByRole("button", { name: "← Decks" }).click();
        await page.getByTestId("deck-table").locator('tr[data-deck="Beta.md"] button').first().click();
        await card.waitFor();
        await reveal();
        const beta = await shownButtons();
        assert.deepEqual(beta, newCardWaits(0.8, new Date(kNow)));
        assert.notEqual(beta.easy, newCardWaits(0.9, new Date(kNow)).easy, "the retention matters here");
        await page.getByRole("button", { name: "← Decks" }).click();

        // A field rename touches the cards it counts, and only those.
        await page.getByRole("button", { name: "Card models" }).click();
        await page.getByRole("button", { name: "Basic" }).click();
        const model = page.getByTestId("card-model");
        await model.locator('[data-field="Front"]').getByRole("button", { name: "Rename" }).click();
        await model.getByLabel("New name of Front").fill("Question");
        await model.getByLabel("New name of Front").press("Enter");
        await page.getByTestId("model-message").waitFor();
        const message = await page.getByTestId("model-message").textContent();
        const counted = Number(/in (\d+) cards?/.exec(message)?.[1]);
        const headings = async (name, heading) => ((await readFile(file(name), "utf8")).match(new RegExp(`^### ${heading}$`, "gm")) ?? []).length;
        assert.equal(counted, 30, message);
        assert.equal((await headings("Alpha.md", "Question")) + (await headings("Beta.md", "Question")), counted);
        assert.equal((await headings("Alpha.md", "Front")) + (await headings("Beta.md", "Front")), 0);
        assert.equal(await headings("Beta.md", "Term"), 10, "the other model's cards are untouched");
        assert.equal(await page.locator("img").count(), 0, "no card text made an element");
      },
    );
  } finally {
    await dir.remove();
  }
});

test("from an empty vault: a deck made, renamed and filled, a card model edited, a deck picked by the palette, its stop in words, its history and neighbours", async () => {
  const dir = await fixture({ "Cards/Basic.md": kModel, "Cards/About.md": "# About\n\nWords to learn: [[Greek]].\n" });
  try {
    await withServedPage(
      browser,
      { editor: true, vaults: [join(dir.dir, "Cards")], plugins: [pluginFolder()], env: { QUORL_TEST_NOW: kNow, TZ: "UTC" } },
      async ({ page: window, server, file }) => {
        const page = studio(window);
        await scanned(server);
        await runCommand(window, "flashcards.open");
        // No deck: the view says how to start.
        await page.getByTestId("no-decks").waitFor();
        assert.match(await page.getByTestId("no-decks").textContent(), /To start, make a card model/);

        // Made: its cards screen opens, and the list holds it before it has any.
        await page.getByLabel("New deck title").fill("Greek");
        await page.getByRole("button", { name: "Create deck" }).click();
        await page.locator('[data-testid=flashcards-deck][data-deck="Greek.md"]').waitFor();
        await page.getByRole("button", { name: "← Decks" }).click();
        await eventually(async () => (await page.getByTestId("deck-table").locator('tr[data-deck="Greek.md"]').count()) === 1);
        assert.deepEqual(await deckCounts(page, "Greek.md"), { new: 0, due: 0 });
        await page.getByRole("button", { name: "Cards of Greek" }).click();
        await page.locator('[data-testid=flashcards-deck][data-deck="Greek.md"]').waitFor();

        // Two cards added, one edited: each save writes the deck note.
        const cards = page.getByTestId("deck-cards");
        for (const [n, front, back] of [
          [1, "α", "a"],
          [2, "β", kHostile],
        ]) {
          await page.getByRole("button", { name: "Add card" }).click();
          const form = page.getByTestId("card-form");
          await form.getByLabel("Front").fill(front);
          await form.getByLabel("Back").fill(back);
          await form.getByRole("button", { name: "Save card" }).click();
          await eventually(async () => (await cards.locator("li[data-card]").count()) === n && (await page.getByTestId("card-form").count()) === 0);
        }
        await cards.locator("li[data-index='0']").getByRole("button", { name: "Edit" }).click();
        await page.getByTestId("card-form").getByLabel("Back").fill("alpha, the first");
        await page.getByTestId("card-form").getByRole("button", { name: "Save card" }).click();
        await page.getByTestId("deck-cards-message").getByText("Saved.").waitFor();
        await eventually(async () => /## α \^[0-9a-z]{10}\n\n\[\[Basic\]\]\n\n### Front\n\nα\n\n### Back\n\nalpha, the first\n\n## β \^[0-9a-z]{10}\n/.test(await readFile(file("Greek.md"), "utf8")));
        await page.getByRole("button", { name: "← Decks" }).click();
        await eventually(async () => (await deckCounts(page, "Greek.md")).new === 2);

        // Renamed: the note moves and the link to it follows.
        const row = (deck) => page.getByTestId("deck-table").locator(`tr[data-deck="${deck}"]`);
        await page.getByRole("button", { name: "Rename Greek" }).click();
        await page.getByLabel("New name of Greek").fill("Hellenic");
        await page.getByLabel("New name of Greek").press("Enter");
        await row("Hellenic.md").waitFor();
        assert.equal(existsSync(file("Greek.md")), false);
        await eventually(async () => (await readFile(file("About.md"), "utf8")).includes("[[Hellenic]]"));
        // Its neighbours: the note that links to it.
        await page.getByRole("button", { name: "Cards of Hellenic" }).click();
        await page.getByTestId("neighborhood").locator('[data-neighbor="About.md"]').waitFor();
        assert.match(await page.getByTestId("neighborhood").textContent(), /←\s*About/);
        await page.getByRole("button", { name: "← Decks" }).click();

        // A template edited in the card model: written in place.
        await page.getByRole("button", { name: "Card models" }).click();
        await page.getByRole("button", { name: /^Basic/ }).click();
        await page.getByRole("button", { name: "Edit fields and templates" }).click();
        await page.getByLabel("Front of template 1").fill("Q: {{Front}}");
        await page.getByRole("button", { name: "Save card model" }).click();
        await page.getByTestId("model-message").getByText("Saved.").waitFor();
        assert.match(await readFile(file("Basic.md"), "utf8"), /### Front\s+Q: \{\{Front\}\}\s+### Back\s+\{\{Back\}\}/);
        await page.getByRole("button", { name: "← Decks" }).click();

        // One new card a day under a preset of the deck's.
        await page.getByRole("button", { name: "Presets" }).click();
        await page.getByLabel("New preset title").fill("One a day");
        await page.getByRole("button", { name: "Create preset" }).click();
        await page.getByTestId("new-a-day").waitFor();
        // Aimed at a retention, the preset's budget is its cards a day.
        await page.getByTestId("preset-editor").getByLabel("Goal").selectOption("retention");
        await page.getByTestId("new-a-day").fill("1");
        await page.getByTestId("new-a-day").press("Tab");
        await page.getByTestId("save-preset").click();
        await page.getByTestId("preset-message").getByText("Saved.").waitFor();
        await page.getByLabel("Use this preset for a deck").selectOption("Hellenic.md");
        await page.getByTestId("preset-message").getByText(/now follows this preset/).waitFor();
        await page.getByRole("button", { name: "← Decks" }).click();

        // Picked from the palette by part of its name.
        await runCommand(window, "flashcards.review");
        await page.getByTestId("deck-picker").waitFor();
        await page.getByLabel("Deck name").fill("hell");
        await page.getByLabel("Deck name").press("Enter");
        const card = page.getByTestId("card");
        await card.waitFor();
        assert.equal(await page.getByTestId("flashcards-review").getAttribute("data-deck"), "Hellenic.md");
        assert.match(await page.getByTestId("card-front").textContent(), /^Q: [αβ]$/);
        await page.keyboard.press("Space");
        await page.getByTestId("card-back").waitFor();
        await page.keyboard.press("4");
        // The day's one new card answered (easy: not due again today): the
        // session says why it stops.
        await page.getByTestId("review-summary").waitFor();
        await eventually(async () => (await page.getByTestId("stop-reason").allTextContents()).includes("Stopped: daily limit of new cards reached."));

        // "Review deck…" again, its tab now at the decks: the picker shows
        // again; Escape goes back to the decks.
        await page.getByRole("button", { name: "Back to the decks" }).click();
        await page.getByTestId("flashcards-review").waitFor({ state: "detached" });
        await runCommand(window, "flashcards.review");
        await page.getByTestId("deck-picker").waitFor();
        await page.getByLabel("Deck name").press("Escape");
        await page.getByTestId("deck-picker").waitFor({ state: "detached" });

        // The history: today's answer in the calendar.
        await page.getByRole("button", { name: "Statistics" }).click();
        await page.locator('[data-testid=heatmap] rect[data-day="2026-06-15"][data-value="1"]').waitFor();
        assert.equal(await page.locator("[data-testid=heatmap] rect:not([data-value='0'])").count(), 1);
        assert.equal(await page.locator("img").count(), 0, "no card text made an element");
      },
    );
  } finally {
    await dir.remove();
  }
});

test("a deck of 5,000 cards draws only the rows in sight and some around them; the list's end shows the last card, which edits and saves", async () => {
  const kCards = 5000;
  const id = (i) => `c${String(i).padStart(9, "0")}`;
  const cards = Array.from({ length: kCards }, (_, i) => `## card ${i + 1} ^${id(i)}\n\n[[Basic]]\n\n### Front\n\nfront ${i + 1}\n\n### Back\n\nback ${i + 1}\n`);
  const dir = await fixture({ "Cards/Basic.md": kModel, "Cards/Many.md": `---\ntype: deck\n---\n# Many\n\n${cards.join("\n")}` });
  try {
    await withServedPage(browser, { editor: true, vaults: [join(dir.dir, "Cards")], plugins: [pluginFolder()] }, async ({ page: window, server, file }) => {
      // Reading a deck of 5,000 cards takes the plugin seconds under the
      // sanitizers, and several times that on a machine busy building beside
      // the tests: each wait here is bounded far above that, not at the
      // usual 30 s.
      window.setDefaultTimeout(180_000);
      const page = studio(window);
      await scanned(server);
      await runCommand(window, "flashcards.open");
      await page.getByRole("button", { name: "Cards of Many" }).click();
      const list = page.getByTestId("deck-cards");
      const rows = list.locator("li[data-card]");
      await rows.first().waitFor();
      const drawn = await rows.count();
      assert.ok(drawn > 0 && drawn < 200, `${drawn} card rows drawn of ${kCards}`);
      assert.equal(await rows.first().getAttribute("aria-setsize"), String(kCards));
      // Down to the list's end, where the scroll bar says it is.
      await eventually(async () => {
        await list.evaluate((el) => el.closest("[data-testid=flashcards]").scrollBy(0, 1e9));
        return (await list.locator(`li[data-index='${kCards - 1}']`).count()) === 1;
      });
      const last = list.locator(`li[data-index='${kCards - 1}']`);
      assert.equal(await last.getAttribute("data-card"), id(kCards - 1));
      assert.match(await last.textContent(), /card 5000/);
      assert.equal(await last.getAttribute("aria-posinset"), String(kCards));
      assert.ok((await rows.count()) < 200, "still only some rows at the end");
      await last.getByRole("button", { name: "Edit" }).click();
      await page.getByTestId("card-form").getByLabel("Back").fill("the very last");
      await page.getByTestId("card-form").getByRole("button", { name: "Save card" }).click();
      await page.getByTestId("deck-cards-message").getByText("Saved.").waitFor();
      const text = await readFile(file("Many.md"), "utf8");
      assert.match(text, /## front 5000 \^c000004999\n\n\[\[Basic\]\]\n\n### Front\n\nfront 5000\n\n### Back\n\nthe very last\n/);
      assert.match(text, /### Back\n\nback 4999\n/);
    });
  } finally {
    await dir.remove();
  }
});
