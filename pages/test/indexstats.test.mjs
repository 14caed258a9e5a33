// The index meter in Debian's chromium, against the real plugin host
// running the index statistics plugin's program and the embedding engine's
// deterministic embedder: after a cold index of the fixture the meter and
// its panel show the figures of the index; "Index statistics" in the
// palette opens the panel too, above the window's notices.
import assert from "node:assert/strict";
import { test } from "node:test";
import { launchForFile } from "./testing/browser.mjs";
import { runCommand } from "./testing/editor.mjs";
import { eventually } from "./testing/eventually.mjs";
import { callPlugin, withToolPlugins } from "./testing/toolplugins.mjs";

const kPlugin = "qx.quorl.tools.index.stats";
const kService = "qx.quorl.tools.index.stats";
const kEngine = "qx.quorl.engines.embeddings";

// Notes long enough to be cut into chunks, and a text file.
const paragraph = (topic, n) =>
  Array.from({ length: n }, (_, i) => `The ${topic} in the ${i + 1}th bed of the walled garden was watered at dawn and again at dusk through the dry weeks of July.`).join(" ");
const kFiles = {
  "Roses.md": `# Roses\n\n${paragraph("roses", 12)}\n\n## Pruning\n\n${paragraph("rose stems", 12)}\n`,
  "Herbs/Basil.md": `# Basil\n\n${paragraph("basil", 16)}\n`,
  "Herbs/Mint.md": `# Mint\n\n${paragraph("mint", 16)}\n`,
  "Ponds.md": `# Ponds\n\n${paragraph("pond plants", 20)}\n`,
  "Seeds.txt": `${paragraph("seed trays", 10)}\n`,
};

const browser = await launchForFile();

// The meter and its panel are drawn in the plugin's frame in the status bar.
const meterFrame = (page) => page.getByTestId("status-bar").frameLocator(`iframe[data-plugin-frame="${kPlugin}"]`);

test("after a cold index the meter's figures are the index's counts", async () => {
  await withToolPlugins(browser, { files: kFiles, plugins: [kPlugin, kEngine], env: { QUORL_TEST_MOCK_ML: "true" } }, async ({ page, server }) => {
    // The index has every file and every chunk its vector, and stays so.
    let settled;
    await eventually(async () => {
      const now = await callPlugin(server, kService, "GetStats").catch(() => undefined);
      const done = now && now.sources === Object.keys(kFiles).length && now.chunks > 0 && now.vectors === now.chunks && now.waiting === 0;
      const same = done && settled && JSON.stringify([settled.sources, settled.chunks, settled.vectors]) === JSON.stringify([now.sources, now.chunks, now.vectors]);
      settled = done ? now : undefined;
      return same;
    });

    const meter = meterFrame(page).getByTestId("index-meter");
    await eventually(async () => (await meter.getByTestId("index-meter-text").textContent()) === `Index: ${settled.sources} files`);
    await meter.getByTestId("index-meter-button").click();
    const figures = meterFrame(page).getByTestId("index-stats-figures");
    await figures.waitFor();
    const figure = async (name) => (await figures.locator(`[data-stat="${name}"]`).textContent()).replace(/,/g, "");
    await eventually(async () => (await figure("vectors")) === String(settled.vectors));
    assert.equal(await figure("sources"), String(settled.sources));
    assert.equal(await figure("chunks"), String(settled.chunks));
    assert.equal(await figure("waiting"), "0");
    assert.equal(await figure("model"), settled.model);
    assert.equal(await figure("dimensions"), String(settled.dimensions));
    assert.equal(await figure("speed"), "—", "no speed once nothing waits");

    // By kind: the notes and the text file are notes.
    const kinds = await meterFrame(page)
      .getByTestId("index-stats-kinds")
      .locator("tr[data-kind]")
      .evaluateAll((rows) => rows.map((r) => [r.dataset.kind, Number(r.querySelector("[data-stat=sources]").textContent.replace(/,/g, "")), Number(r.querySelector("[data-stat=chunks]").textContent.replace(/,/g, ""))]));
    assert.deepEqual(kinds, settled.kinds.map((k) => [k.kind, k.sources, k.chunks]));
    assert.deepEqual(kinds.map((k) => k[0]), ["notes"]);
    assert.equal(kinds[0][1], Object.keys(kFiles).length);

    // A press into another plugin's frame closes the panel, as a press in
    // the page does: the embedding model's settings view is drawn in one.
    await meter.getByTestId("index-meter-button").click();
    await figures.waitFor({ state: "detached" });
    await runCommand(page, "app:settings");
    const other = page.locator(`[data-settings-view="${kEngine}/model"] iframe`);
    await other.contentFrame().locator("body").waitFor();
    await meter.getByTestId("index-meter-button").click();
    await figures.waitFor();
    await other.click({ position: { x: 5, y: 5 } });
    await figures.waitFor({ state: "detached" });
  });
});

test("while chunks wait for their vectors the meter shows the share done, a busy mark and the speed its readings give", async () => {
  // The embedder's model is held from opening: no chunk gets its vector.
  const env = { QUORL_TEST_MOCK_ML: "true", QUORL_TEST_MOCK_OPEN_HOLD_MS: "3600000" };
  // The first reading with chunks waiting is shown only until the next one,
  // two seconds on, which a slow machine can miss: every frame keeps the
  // meter's lines as they are drawn.
  const prepare = (page) =>
    page.addInitScript(() => {
      const shown = (globalThis.meterShown = []);
      const note = () => {
        const box = document.querySelector("[data-testid=index-meter]");
        const text = box?.querySelector("[data-testid=index-meter-text]")?.textContent;
        if (!text) return;
        const spinner = box.querySelector(".quorl-spinner") !== null;
        const last = shown.at(-1);
        if (!last || last.text !== text || last.spinner !== spinner) shown.push({ text, spinner });
      };
      document.addEventListener("DOMContentLoaded", () => new MutationObserver(note).observe(document.body, { childList: true, subtree: true, characterData: true }));
    });
  await withToolPlugins(browser, { files: kFiles, plugins: [kPlugin, kEngine], env }, async ({ page, server }) => {
    // Only the meter reads the statistics until it has drawn the share: the
    // backend works its speed out over every reading it is asked for, so the
    // test's own readings a second apart would give it a nil speed before
    // the meter's first, and the meter would never show the share.
    const meter = meterFrame(page).getByTestId("index-meter");
    const shownLines = () => meter.evaluate(() => globalThis.meterShown).catch(() => []);
    await eventually(async () => (await shownLines()).some((line) => line.text.startsWith("Index: 0%")), {
      saw: async () => JSON.stringify(await shownLines()),
    });
    const first = (await shownLines()).find((line) => line.text.startsWith("Index: 0%"));
    assert.equal(first.spinner, true, "a busy mark while vectors are made");
    let waiting;
    await eventually(async () => {
      const now = await callPlugin(server, kService, "GetStats").catch(() => undefined);
      waiting = now?.waiting;
      return now !== undefined && now.chunks > 0 && now.vectors === 0 && now.waiting === now.chunks;
    });
    await eventually(async () => (await meter.getByTestId("index-meter-button").getAttribute("data-waiting")) === String(waiting));
    // The meter reads again on its own; two readings a second or more apart
    // give the backend's speed, none made.
    await meter.getByTestId("index-meter-button").click();
    const figures = meterFrame(page).getByTestId("index-stats-figures");
    await eventually(async () => (await figures.locator('[data-stat="speed"]').textContent()) === "0.0 per second");
    assert.equal((await figures.locator('[data-stat="waiting"]').textContent()).replace(/,/g, ""), String(waiting));
    // Nothing moving reads as a wait, not as a stuck share: the files are
    // searchable by their words meanwhile.
    assert.equal(await meter.getByTestId("index-meter-text").textContent(), `Index: ${Object.keys(kFiles).length} files · meaning search waiting`);
    // Nothing moves: no busy mark, whose turning would keep the page drawing.
    await eventually(async () => (await meter.locator(".quorl-spinner").count()) === 0);
    // Nor once the idle readings come further apart than the ten seconds
    // the backend's speed spans, when it answers with none: the count has
    // not moved since the meter's reading before. The reading after next is
    // asked for only once the next one is shown.
    await meter.evaluate(() => {
      window.spinnerSeen = false;
      const meterBox = document.querySelector("[data-testid=index-meter]");
      new MutationObserver(() => {
        if (meterBox.querySelector(".quorl-spinner")) window.spinnerSeen = true;
      }).observe(meterBox, { childList: true, subtree: true });
    });
    let reads = 0;
    page.on("request", (request) => {
      if (request.url().endsWith(`/${kService}/GetStats`)) reads++;
    });
    await eventually(() => reads >= 2);
    assert.equal(await meter.evaluate(() => window.spinnerSeen), false, "no busy mark while the count stands still");
    assert.equal(await figures.locator('[data-stat="speed"]').textContent(), "0.0 per second");
  }, { prepare });
});

// The palette's rows for words typed into it, best first.
async function paletteRows(page, words) {
  await page.keyboard.press("Control+k");
  await page.keyboard.type(words);
  return page.getByTestId("palette-items").locator("[data-command]");
}

test("Index statistics in the palette opens the panel, drawn above the notices in the same corner", async () => {
  const env = { QUORL_TEST_MOCK_ML: "true", QUORL_TEST_MOCK_OPEN_HOLD_MS: "3600000" };
  await withToolPlugins(browser, { files: kFiles, plugins: [kPlugin, kEngine], env }, async ({ page }) => {
    await meterFrame(page).getByTestId("index-meter-text").waitFor();
    const rows = await paletteRows(page, "index");
    await eventually(async () => (await rows.first().getAttribute("data-command", { timeout: 500 }).catch(() => "")) === "indexStats.show");
    assert.equal(await rows.first().locator("span").first().textContent(), "Index statistics");
    await page.keyboard.press("Enter");
    const panel = meterFrame(page).getByTestId("index-stats-panel");
    await panel.getByTestId("index-stats-figures").waitFor();

    // The notice of the vectors being made lies in the corner where the
    // panel opens: wherever the two overlap, the panel is what shows — the
    // page shows its frame there, and the frame its panel.
    const notice = page.getByTestId("notices").locator("[data-notice]").first();
    await notice.waitFor();
    const frame = page.getByTestId("status-bar").locator(`iframe[data-plugin-frame="${kPlugin}"]`);
    // Once the page has let the frame cover what its panel draws.
    await eventually(async () => (await frame.boundingBox()).height > 64);
    const at = await frame.boundingBox();
    const inFrame = await panel.evaluate((el) => {
      const r = el.getBoundingClientRect();
      return { left: r.left, top: r.top, right: r.right, bottom: r.bottom };
    });
    const box = { left: at.x + inFrame.left, top: at.y + inFrame.top, right: at.x + inFrame.right, bottom: at.y + inFrame.bottom };
    const points = await page.evaluate((panel) => {
      const points = [];
      for (const n of document.querySelectorAll("[data-testid=notices] [data-notice]")) {
        const r = n.getBoundingClientRect();
        const [left, right] = [Math.max(r.left, panel.left) + 1, Math.min(r.right, panel.right) - 1];
        const [top, bottom] = [Math.max(r.top, panel.top) + 1, Math.min(r.bottom, panel.bottom) - 1];
        for (let x = left; x <= right; x += 8) for (let y = top; y <= bottom; y += 8) points.push([x, y]);
      }
      return points;
    }, box);
    const hidden = await frame.evaluate((el, points) => points.filter(([x, y]) => document.elementFromPoint(x, y) !== el).length, points);
    const inPanel = await panel.evaluate(
      (el, { points, at }) => points.filter(([x, y]) => el.contains(document.elementFromPoint(x - at.x, y - at.y))).length,
      { points, at },
    );
    assert.ok(points.length > 0, "the notice and the panel share the corner");
    assert.equal(hidden, 0, "no notice covers the panel's frame");
    assert.equal(inPanel, points.length, "and the frame shows its panel there");
  });
});
