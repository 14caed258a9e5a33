// Theme switch benchmark: from the click on "Dark" or "Light" in the
// settings tab, or the choice of another theme in its picker, to the frame
// that draws the page in the new colours (p50 and p95 of each), in Debian's
// chromium over the whole editor window on the sample vault: a note in the
// left pane, the settings tab in the right one. Beside them, in the same
// run, what the page must ask the theme service for the same change, from
// here: WriteAppearance, then ListThemes for the look in force (the page
// keeps the stylesheets it has read). Goal: the page's p95 ≤ one frame of
// the page (measured in the run) + 16 ms.
//
//   node pages/bench/themes.mjs   (after building quorl_page_test_server)
import { writeFile } from "node:fs/promises";
import { dirname, join } from "node:path";
import { performance } from "node:perf_hooks";
import { fileURLToPath } from "node:url";
import { launch, openPage } from "../test/testing/browser.mjs";
import { fixture, startServer } from "../test/testing/server.mjs";
import { call, figures, percentile, sleep, waitScanned } from "./common.mjs";

const kSample = join(dirname(fileURLToPath(import.meta.url)), "..", "..", "examples", "vault");
const kRounds = 30;
const kSlack = 16;

// The page's background in each look (style.css and the theme below).
const kLight = "rgb(255, 255, 255)";
const kDark = "rgb(27, 29, 34)";
const kSepia = "rgb(244, 236, 216)";
const kPreset = "preset:quorl";
const kOwn = "mine:Sepia";

// A note on the left, and the focused right pane where Ctrl+, opens the settings tab.
const kTabs = {
  tabs: [
    { id: "markdown#bench-welcome", kind: "markdown", path: "Welcome.md", title: "Welcome", state: "", place: "" },
    { id: "markdown#bench-cheatsheet", kind: "markdown", path: "Markdown cheatsheet.md", title: "Markdown cheatsheet", state: "", place: "" },
  ],
  activeId: "markdown#bench-cheatsheet",
  layout: JSON.stringify({
    root: {
      kind: "branch",
      id: "root",
      children: [
        { kind: "pane", id: "p1", tabs: ["markdown#bench-welcome"], active: "markdown#bench-welcome" },
        { kind: "pane", id: "p2", tabs: ["markdown#bench-cheatsheet"], active: "markdown#bench-cheatsheet" },
      ],
      sizes: [0.5, 0.5],
    },
    axis: "horizontal",
    focus: "p2",
  }),
};

const kModes = { Light: "MODE_LIGHT", Dark: "MODE_DARK" };

// The same changes with only the calls the page cannot do without.
async function bare(server) {
  const times = [];
  for (let i = 0; i < kRounds; i++) {
    const mode = i % 2 === 0 ? kModes.Dark : kModes.Light;
    const start = performance.now();
    const reply = await call(server, "ThemeService", "WriteAppearance", { name: kPreset, mode });
    if (reply.error) throw new Error(`WriteAppearance refused: ${reply.error}`);
    const look = await call(server, "ThemeService", "ListThemes", {});
    times.push(performance.now() - start);
    if (look.mode !== mode) throw new Error(`ListThemes answered ${look.mode} after ${mode} was written`);
  }
  await call(server, "ThemeService", "WriteAppearance", { name: kPreset, mode: kModes.Light });
  return times;
}

// Watches the page from the click on a mode or the change of the theme
// picker: the time to the new colours in the page's style (before any
// frame), and to the frame after. Also the page's frame interval.
function watch() {
  const state = (globalThis.__bench = { start: 0, want: "", applied: 0, done: undefined });
  const begin = (e) => {
    const t = e.target;
    if (!(t.closest?.('[role=radiogroup] [role=radio]') || t.id === "setting-theme")) return;
    state.start = performance.now();
  };
  document.addEventListener("click", begin, { capture: true });
  document.addEventListener("change", begin, { capture: true });
  const check = () => {
    if (state.start === 0 || state.done !== undefined || getComputedStyle(document.body).backgroundColor !== state.want) return;
    const start = state.start;
    state.start = 0;
    state.applied = performance.now() - start;
    requestAnimationFrame(() => (state.done = performance.now() - start));
  };
  new MutationObserver(check).observe(document.head, { subtree: true, childList: true, characterData: true });
}

// The median time between two frames of the page, over a second.
function frameInterval() {
  return new Promise((resolve) => {
    const deltas = [];
    let last = 0;
    const step = (now) => {
      if (last) deltas.push(now - last);
      last = now;
      if (deltas.length < 60) requestAnimationFrame(step);
      else resolve(deltas.sort((a, b) => a - b)[30]);
    };
    requestAnimationFrame(step);
  });
}

async function timed(page, want, act) {
  await page.evaluate((w) => Object.assign(globalThis.__bench, { want: w, done: undefined, start: 0 }), want);
  await act();
  const handle = await page.waitForFunction(() => globalThis.__bench.done, undefined, { timeout: 60_000 });
  const done = await handle.jsonValue();
  const applied = await page.evaluate(() => globalThis.__bench.applied);
  // The look is read again as the settings file reports the write: that
  // ends before the next change.
  await sleep(300);
  return { done, applied };
}

async function inThePage(page) {
  await page.evaluate(watch);
  const modes = { done: [], applied: [] };
  const themes = { done: [], applied: [] };
  const radio = (label) => page.getByRole("radiogroup", { name: "Light or dark" }).getByRole("radio", { name: label });
  const picker = page.locator("#setting-theme");
  for (let i = 0; i < kRounds; i++) {
    const label = i % 2 === 0 ? "Dark" : "Light";
    const t = await timed(page, label === "Dark" ? kDark : kLight, () => radio(label).click());
    modes.done.push(t.done);
    modes.applied.push(t.applied);
  }
  for (let i = 0; i < kRounds; i++) {
    const own = i % 2 === 0;
    const t = await timed(page, own ? kSepia : kLight, () => picker.selectOption(own ? kOwn : kPreset));
    themes.done.push(t.done);
    themes.applied.push(t.applied);
  }
  return { modes, themes, frame: await page.evaluate(frameInterval) };
}

const dir = await fixture({});
const browser = await launch();
try {
  const sepia = join(dir.dir, "Sepia.css");
  await writeFile(sepia, ":root { --q-bg: #f4ecd8; }\n");
  const server = await startServer({ editor: true, vaults: [kSample], themes: [sepia] });
  try {
    await waitScanned(server);
    await call(server, "WorkspaceService", "WriteOpenTabs", kTabs);
    const bareTimes = await bare(server);
    const opened = await openPage(browser, `${server.pageUrl ?? server.url}/`, { contextOptions: { colorScheme: "light" } });
    const { page } = opened;
    await page.waitForSelector("[data-testid=app][data-started=yes]");
    await page.locator('[data-testid=note-tab][data-path="Welcome.md"] .cm-content').waitFor();
    await page.locator('[data-testid=note-tab][data-path="Markdown cheatsheet.md"] .cm-content').click();
    await page.keyboard.press("Control+,");
    await page.getByTestId("settings-page").waitFor();
    const { modes, themes, frame } = await inThePage(page);
    await opened.context.close();
    const goal = frame + kSlack;
    console.log(figures("bare WriteAppearance, ListThemes", bareTimes, "changes"));
    console.log(figures("  click to the dark or light style", modes.applied, "changes"));
    console.log(figures("chromium light ↔ dark painted", modes.done, "changes"));
    console.log(figures("  choice to the theme's style", themes.applied, "changes"));
    console.log(figures("chromium theme ↔ theme painted", themes.done, "changes"));
    const p95 = Math.max(percentile(modes.done, 95), percentile(themes.done, 95));
    console.log(`frame ${frame.toFixed(1)} ms; p95 ${p95.toFixed(1)} ms (goal ≤ ${goal.toFixed(1)} ms, a frame + ${kSlack}: ${p95 <= goal ? "met" : "missed"})`);
  } finally {
    await server.stop();
  }
} finally {
  await browser.close();
  await dir.remove();
}
