// A plugin's slot view painted in its own frame, beside the same view drawn
// in the page, in Debian's chromium over the whole editor window: stub
// plugins put a view in the status bar, two whose manifests declare only the
// view (so they run in frames at their own origins: one that imports
// nothing, one that imports the kit and the window's clients as the shipped
// plugins do) and one that also declares a tab kind (so it still runs in the
// page). Each round loads the window afresh and takes, for each, the frame
// after its view first painted (each document's absolute clock: its time
// origin plus now), from the page's navigation start. The figures are the
// framed ones' lag behind the one in the page, in frames of 16.7 ms. Goal:
// p95 ≤ 1 frame.
//
//   node pages/bench/slotviews.mjs   (after building quorl_page_test_server)
import { join } from "node:path";
import { launch, openPage } from "../test/testing/browser.mjs";
import { fixture, startServer } from "../test/testing/server.mjs";
import { figures } from "./common.mjs";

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
  if (ctx.id.endsWith("inpage")) ctx.tabKinds.register({ name: "bench-kind", open: () => ({}), render: () => "" });
}
`;

// The same view from a module that imports the kit and the clients first.
const kKitModule = `import { frontKind } from "/sdk/kit.js";
import { errorText } from "/sdk/quorl.js";
globalThis.imported = [typeof frontKind, typeof errorText];
${kModule}`;

const kFramed = ["org.bench.framed", "org.bench.framedkit"];

const manifest = (id, extra = {}) =>
  JSON.stringify({ id, name: id, version: "1.0.0", protocol: 1, frontend: {}, contributes: { slots: [{ slot: "statusBar", view: "mark" }], ...extra } });

async function main() {
  const files = {
    "Bench/a.md": "# A\n",
    "plugins/org.bench.framed/manifest.json": manifest("org.bench.framed"),
    "plugins/org.bench.framed/dist/index.js": kModule,
    "plugins/org.bench.framedkit/manifest.json": manifest("org.bench.framedkit"),
    "plugins/org.bench.framedkit/dist/index.js": kKitModule,
    "plugins/org.bench.inpage/manifest.json": manifest("org.bench.inpage", { tabKinds: [{ kind: "bench-kind", title: "Bench" }] }),
    "plugins/org.bench.inpage/dist/index.js": kModule,
  };
  const dir = await fixture(files);
  const server = await startServer({
    editor: true,
    vaults: [join(dir.dir, "Bench")],
    plugins: [...kFramed, "org.bench.inpage"].map((id) => join(dir.dir, "plugins", id)),
  });
  const browser = await launch();
  try {
    const { page, context } = await openPage(browser, `${server.pageUrl}/`);
    const inPage = [];
    const framed = kFramed.map(() => []);
    const lag = kFramed.map(() => []);
    for (let round = 0; round < kRounds; round++) {
      if (round > 0) await page.reload();
      await page.waitForSelector("[data-testid=app][data-started=yes]");
      const start = await page.evaluate(() => performance.timeOrigin);
      await page.waitForFunction(() => typeof globalThis.painted === "number", null, { timeout: 60_000 });
      const a = await page.evaluate(() => globalThis.painted);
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
    console.log(figures("slot view in the page, painted", inPage, "loads", 44));
    for (const [i, what] of ["importing nothing", "importing the kit"].entries()) {
      console.log(figures(`in its frame, ${what}, painted`, framed[i], "loads", 44));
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
