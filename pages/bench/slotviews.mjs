// A plugin's slot view painted in its own frame, in Debian's chromium over
// the whole editor window: stub plugins put a view in the status bar, both
// with manifests that declare only the view (so they run in frames at their
// own origins): one that imports nothing, one that imports the kit and the
// window's clients as the shipped plugins do. Each round loads the window
// afresh and takes, for each, the frame after its view first painted (each
// document's absolute clock: its time origin plus now), from the page's
// navigation start. The floor is the page's own frame after it says it
// started (its front-ends started, as a view drawn in the page was by then):
// the figures are the framed views' lag behind it, in frames of 16.7 ms.
// Goal: p95 ≤ 1 frame.
//
//   node pages/bench/slotviews.mjs   (after building quorl_page_test_server)
import { join } from "node:path";
import { launch, openPage } from "../test/testing/browser.mjs";
import { fixture, startServer } from "../test/testing/server.mjs";
import { figures, ratioLine } from "./common.mjs";

const kRounds = 20;
const kFrameMs = 1000 / 60;

// Marks globalThis.painted with the absolute time of the frame after the
// view was first drawn.
const kModule = `
export function activate(ctx) {
  ctx.slots.register({
    slot: "statusBar",
    view: "mark",
    render: () => {
      const el = document.createElement("span");
      el.dataset.testid = "bench-mark-" + ctx.id;
      el.textContent = ctx.id;
      requestAnimationFrame(() => requestAnimationFrame(() => (globalThis.painted = performance.timeOrigin + performance.now())));
      return el;
    },
  });
}
`;

// The same view from a module that imports the kit and the clients first.
const kKitModule = `import { frontKind } from "/sdk/kit.js";
import { errorText } from "/sdk/quorl.js";
globalThis.imported = [typeof frontKind, typeof errorText];
${kModule}`;

const kFramed = ["org.bench.framed", "org.bench.framedkit"];

const manifest = (id) =>
  JSON.stringify({ id, name: id, version: "1.0.0", protocol: 1, frontend: {}, contributes: { slots: [{ slot: "statusBar", view: "mark" }] } });

// In the page: the absolute time of the frame after the app says it started.
function markStarted() {
  if (window.parent !== window) return;
  const look = () => {
    if (document.querySelector("[data-testid=app][data-started=yes]")) {
      requestAnimationFrame(() => requestAnimationFrame(() => (globalThis.started = performance.timeOrigin + performance.now())));
      return;
    }
    requestAnimationFrame(look);
  };
  requestAnimationFrame(look);
}

async function main() {
  const files = {
    "Bench/a.md": "# A\n",
    "plugins/org.bench.framed/manifest.json": manifest("org.bench.framed"),
    "plugins/org.bench.framed/dist/index.js": kModule,
    "plugins/org.bench.framedkit/manifest.json": manifest("org.bench.framedkit"),
    "plugins/org.bench.framedkit/dist/index.js": kKitModule,
  };
  const dir = await fixture(files);
  const server = await startServer({
    editor: true,
    vaults: [join(dir.dir, "Bench")],
    plugins: kFramed.map((id) => join(dir.dir, "plugins", id)),
  });
  const browser = await launch();
  try {
    const { page, context } = await openPage(browser, `${server.pageUrl}/`, { prepare: (page) => page.addInitScript(markStarted) });
    const inPage = [];
    const framed = kFramed.map(() => []);
    const lag = kFramed.map(() => []);
    for (let round = 0; round < kRounds; round++) {
      if (round > 0) await page.reload();
      await page.waitForSelector("[data-testid=app][data-started=yes]");
      const start = await page.evaluate(() => performance.timeOrigin);
      await page.waitForFunction(() => typeof globalThis.started === "number", null, { timeout: 60_000 });
      const a = await page.evaluate(() => globalThis.started);
      inPage.push(a - start);
      for (const [i, id] of kFramed.entries()) {
        const tag = page.locator(`iframe[data-plugin-frame="${id}"][data-frame-role="slot"]`);
        await tag.waitFor({ state: "attached" });
        const frame = await (await tag.elementHandle()).contentFrame();
        await frame.waitForFunction(() => typeof globalThis.painted === "number", null, { timeout: 60_000 });
        const b = await frame.evaluate(() => globalThis.painted);
        framed[i].push(b - start);
        lag[i].push((b - a) / kFrameMs);
      }
    }
    const at = (values, p) => [...values].sort((x, y) => x - y)[Math.min(values.length - 1, Math.floor((p / 100) * values.length))].toFixed(2);
    console.log(figures("floor: the page started, painted", inPage, "loads", 44));
    for (const [i, what] of ["importing nothing", "importing the kit"].entries()) {
      console.log(figures(`in its frame, ${what}, painted`, framed[i], "loads", 44));
      console.log(ratioLine("  ratio to the floor", framed[i], inPage, 44));
      console.log(`${`its lag, in frames of 16.7 ms`.padEnd(44)} p50 ${at(lag[i], 50)}   p95 ${at(lag[i], 95)}   (goal p95 ≤ 1)`);
    }
    await context.close();
  } finally {
    await browser.close();
    await server.stop();
    await dir.remove();
  }
}

await main();
