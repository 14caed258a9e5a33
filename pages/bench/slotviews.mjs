// A plugin's slot view painted in its own frame, beside the same view drawn
// in the page, in Debian's chromium over the whole editor window: two stub
// plugins put a view in the status bar, one whose manifest declares only the
// view (so it runs in frames at its own origin) and one that also declares a
// tab kind (so it still runs in the page). Each round loads the window
// afresh and takes, for each, the frame after its view first painted (each
// document's absolute clock: its time origin plus now), from the page's
// navigation start. The figure is the framed one's lag behind the one in the
// page, in frames of 16.7 ms. Goal: p95 ≤ 1 frame.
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

const manifest = (id, extra = {}) =>
  JSON.stringify({ id, name: id, version: "1.0.0", protocol: 1, frontend: {}, contributes: { slots: [{ slot: "statusBar", view: "mark" }], ...extra } });

async function main() {
  const files = {
    "Bench/a.md": "# A\n",
    "plugins/org.bench.framed/manifest.json": manifest("org.bench.framed"),
    "plugins/org.bench.framed/dist/index.js": kModule,
    "plugins/org.bench.inpage/manifest.json": manifest("org.bench.inpage", { tabKinds: [{ kind: "bench-kind", title: "Bench" }] }),
    "plugins/org.bench.inpage/dist/index.js": kModule,
  };
  const dir = await fixture(files);
  const server = await startServer({
    editor: true,
    vaults: [join(dir.dir, "Bench")],
    plugins: ["org.bench.framed", "org.bench.inpage"].map((id) => join(dir.dir, "plugins", id)),
  });
  const browser = await launch();
  try {
    const { page, context } = await openPage(browser, `${server.pageUrl}/`);
    const inPage = [];
    const framed = [];
    const lag = [];
    for (let round = 0; round < kRounds; round++) {
      if (round > 0) await page.reload();
      await page.waitForSelector("[data-testid=app][data-started=yes]");
      const start = await page.evaluate(() => performance.timeOrigin);
      await page.waitForFunction(() => typeof globalThis.painted === "number", null, { timeout: 60_000 });
      const a = await page.evaluate(() => globalThis.painted);
      const tag = page.locator('iframe[data-plugin-frame="org.bench.framed"][data-frame-role="slot"]');
      await tag.waitFor({ state: "attached" });
      const frame = await (await tag.elementHandle()).contentFrame();
      await frame.waitForFunction(() => typeof globalThis.painted === "number", null, { timeout: 60_000 });
      const b = await frame.evaluate(() => globalThis.painted);
      inPage.push(a - start);
      framed.push(b - start);
      lag.push((b - a) / kFrameMs);
    }
    console.log(figures("slot view in the page, painted", inPage, "loads", 40));
    console.log(figures("slot view in its frame, painted", framed, "loads", 40));
    const at = (p) => [...lag].sort((x, y) => x - y)[Math.min(lag.length - 1, Math.floor((p / 100) * lag.length))].toFixed(2);
    console.log(`${"its frame's lag, in frames of 16.7 ms".padEnd(40)} p50 ${at(50)}   p95 ${at(95)}   (goal p95 ≤ 1)`);
    await context.close();
  } finally {
    await browser.close();
    await server.stop();
    await dir.remove();
  }
}

await main();
