// The search relevance floor in the settings page, in Debian's chromium
// against the real plugin host running the relevance plugin's program and
// the embedding plugin's (its deterministic embedder, so no model is
// fetched): the floor in force and its source, Calibrate over the vault's
// own titles showing the sample behind the floor it chose, and a floor set
// by hand kept when the page is opened again; "Search relevance" in the
// palette leads to that view; a calibration with no vectors made says so.
import assert from "node:assert/strict";
import { existsSync } from "node:fs";
import { join } from "node:path";
import { test } from "node:test";
import { launchForFile } from "./testing/browser.mjs";
import { runCommand, scanned } from "./testing/editor.mjs";
import { eventually } from "./testing/eventually.mjs";
import { withServedPage } from "./testing/page.mjs";
import { bundledPluginFolder, fixture } from "./testing/server.mjs";

const kRelevance = "qx.quorl.tools.search.relevance";
const kEmbeddings = "qx.quorl.engines.embeddings";

function pluginFolder(id, frontend) {
  const folder = bundledPluginFolder(id);
  if (!existsSync(join(folder, frontend ? "dist/index.js" : "manifest.json"))) throw new Error(`no plugin ${id} at ${folder}: build quorl_bundled_plugins first`);
  return folder;
}

// Enough titled notes and passages of them to calibrate from: 30 notes of
// three sections each.
function notes() {
  const words = ["harbour", "tide", "gull", "rope", "lantern", "keel", "anchor", "sail", "pier", "buoy", "net", "oar"];
  const files = {};
  for (let n = 0; n < 30; n++) {
    const section = (s) =>
      Array.from({ length: 60 }, (_, i) => words[(n * 7 + s * 5 + i) % words.length]).join(" ") + ".";
    files[`Log/Note ${String(n).padStart(2, "0")}.md`] =
      `# Harbour log ${n}\n\n## Morning\n\n${section(1)}\n\n## Noon\n\n${section(2)}\n\n## Evening\n\n${section(3)}\n`;
  }
  return files;
}

const browser = await launchForFile();

const openFloors = async (page) => {
  await runCommand(page, "app:settings");
  // The view is drawn in a frame of the plugin's own.
  const view = page.locator(`[data-settings-view="${kRelevance}/floors"]`).frameLocator("iframe");
  await view.getByTestId("floor-in-force").waitFor();
  return view;
};

// Presses Calibrate and answers what the view then says, "" when the press
// did not reach the button: the views above it in the settings page take
// their heights as their frames draw, and a view that grows moves the button
// away between the pointer's aim and its press.
const calibrateOnce = async (view) => {
  await view.getByTestId("floor-calibrate").click();
  await view.locator("[data-testid=floor-calibrate]:not([disabled])").waitFor();
  const outcome = view.getByTestId("floor-outcome");
  return (await outcome.count()) > 0 ? await outcome.textContent() : "";
};

test("the floor is calibrated from the vault's titles with its sample shown, and a floor set by hand is kept", async () => {
  const dir = await fixture(notes());
  try {
    const options = {
      editor: true,
      vaults: [join(dir.dir, "Log")],
      plugins: [pluginFolder(kRelevance, true), pluginFolder(kEmbeddings, false)],
      env: { QUORL_TEST_MOCK_ML: "true" },
    };
    await withServedPage(browser, options, async ({ page, server }) => {
      await scanned(server);
      let view = await openFloors(page);
      const inForce = view.getByTestId("floor-in-force");

      // Calibrate answers "too little" until the vectors of the passages are
      // made; then it calibrates from the titles.
      await eventually(async () => (await calibrateOnce(view)) === "Calibrated.", { within: 180_000 });
      assert.equal(await inForce.getAttribute("data-source"), "calibrated");
      const calibration = view.getByTestId("floor-calibration");
      assert.match(await calibration.textContent(), /of 30 titles against \d+ passages/);
      const counts = (await view.getByTestId("floor-histogram").locator("[data-count]").evaluateAll((els) => els.map((e) => Number(e.dataset.count))));
      assert.equal(counts.length, 20);
      assert.ok(counts.reduce((a, b) => a + b, 0) > 0, String(counts));
      const chosen = Number(await view.getByTestId("floor-calibrated").textContent());
      assert.ok(chosen >= 0.1 && chosen <= 0.95, String(chosen));
      assert.equal(Number(await inForce.getAttribute("data-floor")).toFixed(2), chosen.toFixed(2));

      // A floor out of bounds is refused in the view, before any call.
      await view.getByTestId("floor-manual-on").check();
      for (const typed of ["1.5", "0", "a lot"]) {
        await view.getByTestId("floor-manual").fill(typed);
        await view.getByTestId("floor-save").click();
        await view.getByTestId("floor-error").waitFor();
        assert.equal(await inForce.getAttribute("data-source"), "calibrated", typed);
      }

      await view.getByTestId("floor-manual").fill("0.55");
      await view.getByTestId("floor-save").click();
      await eventually(async () => (await inForce.getAttribute("data-source")) === "manual");
      assert.equal(Number(await inForce.getAttribute("data-floor")), 0.55);

      // Opened again, the page finds the floor set by hand still in force,
      // the calibration beside it.
      await page.reload();
      await page.waitForSelector("[data-testid=app][data-started=yes]");
      view = await openFloors(page);
      const again = view.getByTestId("floor-in-force");
      assert.equal(await again.getAttribute("data-source"), "manual");
      assert.equal(Number(await again.getAttribute("data-floor")), 0.55);
      assert.equal(await view.getByTestId("floor-manual-on").isChecked(), true);
      assert.equal(await view.getByTestId("floor-manual").inputValue(), "0.55");
      await view.getByTestId("floor-calibration").waitFor();
    });
  } finally {
    await dir.remove();
  }
});

test("Search relevance in the palette opens the settings page at the floor's view", async () => {
  const dir = await fixture(notes());
  try {
    const options = {
      editor: true,
      vaults: [join(dir.dir, "Log")],
      plugins: [pluginFolder(kRelevance, true), pluginFolder(kEmbeddings, false)],
      env: { QUORL_TEST_MOCK_ML: "true" },
    };
    await withServedPage(browser, options, async ({ page, server }) => {
      await scanned(server);
      await page.keyboard.press("Control+k");
      await page.keyboard.type("relevance");
      const first = page.getByTestId("palette-items").locator("[data-command]").first();
      await eventually(async () => (await first.getAttribute("data-command", { timeout: 500 }).catch(() => "")) === "relevance.show");
      await page.keyboard.press("Enter");
      const view = page.locator(`[data-settings-view="${kRelevance}/floors"]`);
      await view.frameLocator("iframe").getByTestId("floor-in-force").waitFor();
      // Scrolled to: the view's top lies inside the window.
      await eventually(async () => {
        const box = await view.boundingBox();
        const size = page.viewportSize();
        return box !== null && box.y >= 0 && box.y < size.height;
      });
    });
  } finally {
    await dir.remove();
  }
});

test("Calibrate while no vector is made says that, not that the vault has too few notes", async () => {
  const dir = await fixture(notes());
  try {
    const options = {
      editor: true,
      vaults: [join(dir.dir, "Log")],
      plugins: [pluginFolder(kRelevance, true), pluginFolder(kEmbeddings, false)],
      // The embedder's model is held from opening, as one that cannot be
      // fetched: no passage gets its vector.
      env: { QUORL_TEST_MOCK_ML: "true", QUORL_TEST_MOCK_OPEN_HOLD_MS: "3600000" },
    };
    await withServedPage(browser, options, async ({ page, server }) => {
      await scanned(server);
      const view = await openFloors(page);
      let said = "";
      await eventually(async () => (said = await calibrateOnce(view)) !== "");
      assert.match(said, /^Nothing to calibrate from: no passage has its vector yet\./);
      assert.equal(await view.getByTestId("floor-in-force").getAttribute("data-source"), "default");
    });
  } finally {
    await dir.remove();
  }
});
