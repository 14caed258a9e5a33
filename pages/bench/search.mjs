// Search-as-you-type benchmark: from a keystroke in the main page's search
// box to its results painted (p50 and p95), in Debian's chromium over the
// whole editor window on a vault of 10,000 notes, against bare SearchText
// calls for the same queries from here, in the same run. Goal: p95 ≤ bare
// p95 + two frames at 60 Hz in Chromium (which holds the page's tasks after
// a keystroke until that keystroke's frame is painted), + a frame and 4 ms
// in WebKitGTK.
//
// Then the WebKitGTK leg, when its program is built (shell_bench_search,
// or QUORL_SEARCH_WEBKIT) and a display is at hand (DISPLAY, or xvfb-run):
// the same vault and keystrokes in the window shell, beside its own bare
// SearchText over libcurl in its run. On a display of its own (xvfb-run) the
// leg starts openbox there when it can, as a user's desktop has a window
// manager: without one, GTK asks the X server on every key event whether a
// manager has come, and each of those round trips holds up the window.
//
//   node pages/bench/search.mjs   (after building quorl_page_test_server)
import { spawnSync } from "node:child_process";
import { existsSync } from "node:fs";
import { performance } from "node:perf_hooks";
import { delimiter, dirname, join } from "node:path";
import { launch, openPage } from "../test/testing/browser.mjs";
import { fixture, serverBinary, startServer } from "../test/testing/server.mjs";
import { percentile } from "./common.mjs";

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
    const state = (globalThis.__bench = {
      start: 0,
      expect: "",
      done: undefined,
      ready: [],
      after: [],
      sent: [],
      text: [],
      names: [],
      meaning: [],
      decode: [],
    });
    box.addEventListener(
      "keydown",
      () => {
        performance.clearResourceTimings();
        state.start = performance.now();
        state.phase = state.start - document.timeline.currentTime;
      },
      { capture: true },
    );
    // Where the time to the results went, from the calls' own timings: the
    // keydown to the words search sent, each call's round trip, and its last
    // answer to the results in the page.
    const calls = (start, now) => {
      const mine = performance.getEntriesByType("resource").filter((e) => e.startTime >= start);
      // The words search goes out first, the meaning search after it.
      const [text, meaning] = mine.filter((e) => e.name.endsWith("/SearchText"));
      const names = mine.find((e) => e.name.endsWith("/SearchNames"));
      if (!text || !meaning || !names) return;
      state.sent.push(text.startTime - start);
      state.text.push(text.responseEnd - text.startTime);
      state.meaning.push(meaning.responseEnd - meaning.startTime);
      state.names.push(names.responseEnd - names.startTime);
      state.decode.push(now - Math.max(text.responseEnd, meaning.responseEnd, names.responseEnd));
    };
    const check = () => {
      const list = document.querySelector("[data-testid=search-results]");
      if (state.done !== undefined || state.start === 0 || box.value !== state.expect) return;
      if (!list || list.dataset.busy !== "no") return;
      const start = state.start;
      state.start = 0;
      const now = performance.now();
      state.ready.push(now - start);
      calls(start, now);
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
  const { ready, after, sent, text, meaning, names, decode } = await page.evaluate(() => globalThis.__bench);
  return { times, ready, after, sent, text, meaning, names, decode };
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
        body: JSON.stringify({ query, limit: 8, mode: "SEARCH_MODE_WORDS", searchId: `bench-${n++}` }),
      });
      await reply.arrayBuffer();
      if (!reply.ok) throw new Error(`SearchText answered ${reply.status}`);
      times.push(performance.now() - start);
    }
  }
  return times;
}

// The WebKitGTK leg's program, beside the test server in the build tree.
function webkitBinary() {
  if (process.env.QUORL_SEARCH_WEBKIT) return process.env.QUORL_SEARCH_WEBKIT;
  const build = join(dirname(serverBinary()), "..", "..", "..", "..", "..", "..");
  return join(build, "bench", "shell", "shell_bench_search");
}

const onPath = (name) => (process.env.PATH ?? "").split(delimiter).some((d) => d && existsSync(join(d, name)));

function webkitLeg() {
  const binary = webkitBinary();
  if (!existsSync(binary)) return console.log(`webkitgtk: not run (no ${binary}; build shell_bench_search)`);
  if (!onPath("xdotool")) return console.log("webkitgtk: not run (no xdotool to type with)");
  const args = ["--notes", String(kNotes), "--rounds", String(kRounds)];
  const options = { stdio: ["ignore", "inherit", "inherit"], env: { ...process.env, NO_AT_BRIDGE: "1" } };
  let run;
  if (onPath("xvfb-run")) {
    const managed = onPath("openbox") ? ["sh", "-c", 'openbox --sm-disable >/dev/null 2>&1 & exec "$@"', "sh"] : [];
    run = spawnSync("xvfb-run", ["-a", "-s", "-screen 0 1920x1080x24", ...managed, binary, ...args], options);
  } else if (process.env.DISPLAY) run = spawnSync(binary, args, options);
  else return console.log("webkitgtk: not run (no display, no xvfb-run)");
  if (run.status !== 0) throw new Error(`the webkitgtk leg ended with ${run.status ?? run.signal}`);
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
    const { times: pageTimes, ready, after, sent, text, meaning, names, decode } = await inThePage(opened.page);
    await opened.context.close();
    console.log(line("bare SearchText", bareTimes));
    console.log(line("  results in the page", ready));
    console.log(line("  keydown after a frame", after));
    console.log(line("  keydown to SearchText sent", sent));
    console.log(line("  page's words SearchText", text));
    console.log(line("  page's meaning SearchText", meaning));
    console.log(line("  page's SearchNames", names));
    console.log(line("  last answer to results", decode));
    console.log(line("chromium keystroke → paint", pageTimes));
    const over = percentile(pageTimes, 95) - percentile(bareTimes, 95);
    console.log(`p95 over bare: ${over.toFixed(1)} ms (goal ≤ 33.3 ms: two frames)`);
  } finally {
    await server.stop();
  }
} finally {
  await browser.close();
  await dir.remove();
}

webkitLeg();
