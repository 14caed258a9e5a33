// Search-as-you-type benchmark: from a keystroke in the main page's search
// box to its results painted (p50 and p95), in Debian's chromium over the
// whole editor window on a vault of 10,000 notes, against bare SearchText
// calls for the same queries from here, in the same run. Goal: p95 ≤ bare
// p95 + 16 ms.
//
//   node pages/bench/search.mjs   (after building quorl_page_test_server)
import { performance } from "node:perf_hooks";
import { join } from "node:path";
import { launch, openPage } from "../test/testing/browser.mjs";
import { fixture, startServer } from "../test/testing/server.mjs";

const kNotes = 10_000;
const kWords = ["plan", "garden", "river", "budget", "winter", "market", "letter", "travel", "weather", "summer"];
const kTyped = ["plan", "garden", "river", "budget", "winter"];
const kRounds = 2;

function vaultFiles() {
  const files = {};
  const word = (i) => kWords[i % kWords.length];
  for (let i = 0; i < kNotes; i++) {
    files[`Bench/note-${i}.md`] =
      `---\ntags: [bench]\n---\n# Note ${i}\n\nA note about ${word(i)} and ${word(i * 7 + 1)}, ` +
      `for the ${word(i * 13 + 2)} of day ${i % 31}. Marker m${i}x. See [[note-${(i + 1) % kNotes}]].\n`;
  }
  return files;
}

const percentile = (values, p) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.floor((p / 100) * sorted.length))];
};
const line = (name, values) =>
  `${name.padEnd(28)} p50 ${percentile(values, 50).toFixed(1).padStart(7)} ms   p95 ${percentile(values, 95).toFixed(1).padStart(7)} ms   (${values.length} keystrokes)`;

// Every prefix of every typed word, as the box holds it after each key.
const prefixes = () => kTyped.flatMap((w) => [...w].map((_, i) => w.slice(0, i + 1)));

async function waitIndexed(server) {
  // A sample of notes' own markers all found: the first pass is through.
  const sample = Array.from({ length: 20 }, (_, i) => Math.floor((i * kNotes) / 20) + (i % 7));
  for (const deadline = Date.now() + 300_000; Date.now() < deadline; ) {
    const found = await Promise.all(sample.map((i) => server.control("found", { query: `m${i}x` })));
    if (found.every((f) => Number(f.text) >= 1)) return;
    await new Promise((r) => setTimeout(r, 500));
  }
  throw new Error("the vault was not indexed within five minutes");
}

async function inThePage(page) {
  // Keeps, per keystroke, the time from its keydown to the frame after the
  // box's results for what it holds stopped being busy. Beside it, to read
  // that figure by: the time to the results in the page (before any frame),
  // and how long after the frame before it the keydown came, which fixes the
  // frame the results can be painted in.
  await page.evaluate(() => {
    const box = document.querySelector("[data-testid=search]");
    const state = (globalThis.__bench = { start: 0, expect: "", done: undefined, ready: [], after: [] });
    box.addEventListener(
      "keydown",
      () => {
        state.start = performance.now();
        state.phase = state.start - document.timeline.currentTime;
      },
      { capture: true },
    );
    const check = () => {
      const list = document.querySelector("[data-testid=search-results]");
      if (state.done !== undefined || state.start === 0 || box.value !== state.expect) return;
      if (!list || list.dataset.busy !== "no") return;
      const start = state.start;
      state.start = 0;
      state.ready.push(performance.now() - start);
      state.after.push(state.phase);
      requestAnimationFrame(() => (state.done = performance.now() - start));
    };
    new MutationObserver(check).observe(document.body, { subtree: true, childList: true, attributes: true });
  });
  const times = [];
  const box = page.getByTestId("search");
  for (let round = 0; round < kRounds; round++) {
    for (const word of kTyped) {
      await box.fill("");
      await box.focus();
      for (let i = 0; i < word.length; i++) {
        const expect = word.slice(0, i + 1);
        await page.evaluate((e) => Object.assign(globalThis.__bench, { expect: e, done: undefined }), expect);
        await page.keyboard.press(word[i]);
        const handle = await page.waitForFunction(() => globalThis.__bench.done, undefined, { timeout: 60_000 });
        times.push(await handle.jsonValue());
      }
    }
  }
  const { ready, after } = await page.evaluate(() => globalThis.__bench);
  return { times, ready, after };
}

async function bare(server) {
  const times = [];
  let n = 0;
  for (let round = 0; round < kRounds; round++) {
    for (const query of prefixes()) {
      const start = performance.now();
      const reply = await fetch(`${server.url}/quorl.v1.SearchService/SearchText`, {
        method: "POST",
        headers: { "Content-Type": "application/json", "Connect-Protocol-Version": "1", "Quorl-Caller": "search" },
        body: JSON.stringify({ query, limit: 30, mode: "SEARCH_MODE_WORDS", searchId: `bench-${n++}` }),
      });
      await reply.arrayBuffer();
      if (!reply.ok) throw new Error(`SearchText answered ${reply.status}`);
      times.push(performance.now() - start);
    }
  }
  return times;
}

const dir = await fixture(vaultFiles());
const browser = await launch();
try {
  const server = await startServer({ editor: true, vaults: [join(dir.dir, "Bench")] });
  try {
    await waitIndexed(server);
    const bareTimes = await bare(server);
    const opened = await openPage(browser, `${server.url}/`);
    await opened.page.waitForSelector("[data-testid=app][data-started=yes]");
    await opened.page.getByTestId("search").waitFor();
    const { times: pageTimes, ready, after } = await inThePage(opened.page);
    await opened.context.close();
    console.log(line("bare SearchText", bareTimes));
    console.log(line("  results in the page", ready));
    console.log(line("  keydown after a frame", after));
    console.log(line("chromium keystroke → paint", pageTimes));
    const over = percentile(pageTimes, 95) - percentile(bareTimes, 95);
    console.log(`p95 over bare: ${over.toFixed(1)} ms (goal ≤ 16 ms)`);
  } finally {
    await server.stop();
  }
} finally {
  await browser.close();
  await dir.remove();
}
