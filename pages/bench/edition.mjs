// The flashcards window's opening, in Debian's chromium against the page
// test server's edition mode over three vaults: a stand-in front-end that
// registers a main-pane tab kind and offers the chooser's "vault-summary".
// With a manifest it runs in frames at its own origin (a hidden frame, a
// view frame a row, a tab's frame), as every installed plugin does; the
// floor is the same front-end listed without one, which runs in the page.
// Each round loads the window afresh and takes, from the page's navigation
// start, the frame after the chooser's rows were first painted and after
// the last row's summary was, then chooses the first vault and takes the
// frame after its tab was painted, from the press (each document's
// absolute clock: its time origin plus now).
//
//   node pages/bench/edition.mjs   (after building quorl_page_test_server)
import { join } from "node:path";
import { launch, openPage } from "../test/testing/browser.mjs";
import { frontendFiles } from "../test/testing/frontends.mjs";
import { fixture, startServer } from "../test/testing/server.mjs";
import { figures, ratioLine } from "./common.mjs";

const kRounds = 15;
const kId = "org.bench.deck";
const kVaults = ["Alpha", "Beta", "Gamma"];
const kOptions = { kinds: [{ name: "deck", pane: "main" }], summary: true };
const kManifest = { id: kId, name: "Deck", version: "1.0.0", protocol: 1, frontend: {}, contributes: { tabKinds: [{ kind: "deck" }], viewCapabilities: ["vault-summary"] } };

// In every document, the page's and each frame's: the absolute time of the
// frame after each of what it looks for first showed (the chooser's rows,
// the summaries, the tab), and in the page the moment of the press.
function marks() {
  const seen = (globalThis.benchMarks = {});
  const kinds = { rows: "[data-testid=vault-rows] li", summary: "[data-testid=summary]", tab: "[data-testid=stub-tab]" };
  const look = () => {
    for (const [name, selector] of Object.entries(kinds)) {
      if (seen[name] !== undefined || !document.querySelector(selector)) continue;
      seen[name] = 0;
      requestAnimationFrame(() => requestAnimationFrame(() => (seen[name] = performance.timeOrigin + performance.now())));
    }
    if (Object.keys(kinds).some((name) => seen[name] === undefined)) requestAnimationFrame(look);
  };
  requestAnimationFrame(look);
  if (window.parent === window) addEventListener("pointerdown", () => (seen.pressed = performance.timeOrigin + performance.now()), true);
}

// The marks of every document of the page: the page's, and each one's
// latest among the frames.
async function marksOf(page) {
  const all = await Promise.all(page.frames().map((f) => f.evaluate(() => globalThis.benchMarks ?? {}).catch(() => ({}))));
  const latest = (name) => Math.max(...all.map((m) => m[name] ?? 0));
  return { top: all[0], latest };
}

async function measure(browser, framed) {
  const plugins = { [kId]: framed ? { ...kOptions, manifest: kManifest } : kOptions };
  const files = frontendFiles(plugins);
  for (const name of kVaults) files[`vaults/${name}/a.md`] = `# ${name}\n`;
  const dir = await fixture(files);
  const server = await startServer({ edition: true, vaults: kVaults.map((n) => join(dir.dir, "vaults", n)), plugins: [join(dir.dir, "plugins", kId)] });
  const out = { rows: [], summaries: [], tab: [] };
  try {
    const { page, context } = await openPage(browser, `${server.pageUrl}/`, { prepare: (p) => p.addInitScript(marks) });
    for (let round = 0; round < kRounds; round++) {
      if (round > 0) await page.reload();
      const start = await page.evaluate(() => performance.timeOrigin);
      await page.getByTestId("vault-rows").locator("li").nth(kVaults.length - 1).waitFor();
      const summaries = async () => {
        const frames = page.frames().slice(1);
        const inPage = await page.locator("[data-testid=summary]").count();
        const inFrames = (await Promise.all(frames.map((f) => f.locator("[data-testid=summary]").count().catch(() => 0)))).reduce((a, b) => a + b, 0);
        return inPage + inFrames;
      };
      while ((await summaries()) < kVaults.length) await new Promise((r) => setTimeout(r, 5));
      let m;
      do m = await marksOf(page);
      while (!(m.top.rows > 0) || !(m.latest("summary") > 0));
      out.rows.push(m.top.rows - start);
      out.summaries.push(m.latest("summary") - start);
      await page.getByRole("button", { name: /^Alpha/ }).click();
      do m = await marksOf(page);
      while (!(m.latest("tab") > 0));
      out.tab.push(m.latest("tab") - m.top.pressed);
    }
    await context.close();
  } finally {
    await server.stop();
    await dir.remove();
  }
  return out;
}

async function main() {
  const browser = await launch();
  try {
    const floor = await measure(browser, false);
    const framed = await measure(browser, true);
    const w = 46;
    console.log(figures("floor: in the page, the rows painted", floor.rows, "loads", w));
    console.log(figures("framed: the rows painted", framed.rows, "loads", w));
    console.log(ratioLine("  ratio to the floor", framed.rows, floor.rows, w));
    console.log(figures("floor: in the page, every summary painted", floor.summaries, "loads", w));
    console.log(figures("framed: every summary painted", framed.summaries, "loads", w));
    console.log(ratioLine("  ratio to the floor", framed.summaries, floor.summaries, w));
    console.log(figures("floor: in the page, press to its tab painted", floor.tab, "choices", w));
    console.log(figures("framed: press to its tab painted", framed.tab, "choices", w));
    console.log(ratioLine("  ratio to the floor", framed.tab, floor.tab, w));
  } finally {
    await browser.close();
  }
}

await main();
