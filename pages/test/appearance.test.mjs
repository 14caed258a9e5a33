// The look in Debian's chromium against the whole editor window and its
// theme service: light, dark and the system's choice, the themes the
// catalogue offers in a picker, the interface size (chosen or given for the
// launch), each applied at once and still so after a reload, and the
// settings tab that Ctrl+, opens with its groups.
import assert from "node:assert/strict";
import { join } from "node:path";
import { test } from "node:test";
import { launchForFile } from "./testing/browser.mjs";
import { runCommand } from "./testing/editor.mjs";
import { eventually } from "./testing/eventually.mjs";
import { withServedPage } from "./testing/page.mjs";
import { fixture } from "./testing/server.mjs";

const browser = await launchForFile();

// A fault that leaves a wait unanswered fails its test rather than the file.
const kBounded = { timeout: 60_000 };

const unserved = (problems) => problems.filter((p) => !/status of 501 /.test(p));

const kLight = "rgb(255, 255, 255)";
const kDark = "rgb(27, 29, 34)";
const kSepia = "rgb(244, 236, 216)";

async function withWindow({ scheme = "light", interfaceScale, themes = {} } = {}, body) {
  const dir = await fixture({ "Garden/apple.md": "# Apple\n", ...Object.fromEntries(Object.entries(themes).map(([n, css]) => [`themes/${n}.css`, css])) });
  try {
    await withServedPage(
      browser,
      {
        editor: true,
        vaults: [join(dir.dir, "Garden")],
        themes: Object.keys(themes).map((n) => join(dir.dir, "themes", `${n}.css`)),
        interfaceScale,
      },
      body,
      { filter: unserved, contextOptions: { colorScheme: scheme } },
    );
  } finally {
    await dir.remove();
  }
}

const background = (page) => page.evaluate(() => getComputedStyle(document.body).backgroundColor);
const rootFontSize = (page) => page.evaluate(() => getComputedStyle(document.documentElement).fontSize);

async function becomes(read, want) {
  let got;
  await eventually(async () => (got = await read()) === want).catch(() => assert.fail(`${got}, not ${want}`));
}

async function openSettings(page) {
  await page.keyboard.press("Control+,");
  await page.getByTestId("settings-page").waitFor();
}

const modeButton = (page, label) => page.getByRole("radiogroup", { name: "Light or dark" }).getByRole("radio", { name: label });

// Which mode is picked after which the page is drawn dark or light, the
// system's own scheme being the browser's.
const kModes = [
  { name: "dark on a light system", scheme: "light", before: kLight, picks: ["Dark"], want: kDark },
  { name: "light on a dark system", scheme: "dark", before: kDark, picks: ["Light"], want: kLight },
  { name: "back to the system's dark", scheme: "dark", before: kDark, picks: ["Light", "System"], want: kDark },
];

// The page draws a chosen look at once and writes it after: what a reload
// shows is what the window has kept, so a test reloads once it has.
const written = (page) => page.waitForResponse((r) => r.url().endsWith("/WriteAppearance"));

for (const { name, scheme, before: first, picks, want } of kModes) {
  test(`the mode changes the page's colours at once and after a reload: ${name}`, kBounded, async () => {
    await withWindow({ scheme }, async ({ page }) => {
      assert.equal(await background(page), first);
      await openSettings(page);
      for (const label of picks) {
        const kept = written(page);
        await modeButton(page, label).click();
        await eventually(async () => (await modeButton(page, label).getAttribute("aria-checked")) === "true");
        await kept;
      }
      await becomes(() => background(page), want);
      await page.reload();
      // The window writes the look into the page it serves: right at once.
      assert.equal(await background(page), want);
      await page.waitForSelector("[data-testid=app][data-started=yes]");
      assert.equal(await background(page), want);
    });
  });
}

test("the interface size scales the root font at once and after a reload", kBounded, async () => {
  await withWindow({}, async ({ page }) => {
    assert.equal(await rootFontSize(page), "14px");
    await openSettings(page);
    const kept = written(page);
    await page.getByLabel("Interface size").fill("1.25");
    await becomes(() => rootFontSize(page), "17.5px");
    await becomes(() => page.locator("output[for=setting-interface-size]").textContent(), "125%");
    await kept;
    await page.reload();
    assert.equal(await rootFontSize(page), "17.5px");
  });
});

test("a launch's interface scale shows from the first paint until a size is chosen, which then stays", kBounded, async () => {
  await withWindow({ interfaceScale: 1.5 }, async ({ page }) => {
    assert.equal(await rootFontSize(page), "21px");
    await openSettings(page);
    assert.equal(await page.locator("output[for=setting-interface-size]").textContent(), "150%");
    const kept = written(page);
    await page.getByLabel("Interface size").fill("1.25");
    await becomes(() => rootFontSize(page), "17.5px");
    await kept;
    await page.reload();
    assert.equal(await rootFontSize(page), "17.5px");
  });
});

test("the theme picker offers the catalogue's themes by origin, and a chosen one is drawn and kept", kBounded, async () => {
  const themes = { Sepia: ":root { --q-bg: #f4ecd8; }\n" };
  await withWindow({ themes }, async ({ page }) => {
    await openSettings(page);
    const picker = page.getByLabel("Theme", { exact: true });
    assert.equal(await picker.evaluate((el) => el.tagName), "SELECT", "a picker, not a text field");
    const groups = await picker.evaluate((el) =>
      [...el.querySelectorAll("optgroup")].map((g) => [g.label, [...g.querySelectorAll("option")].map((o) => o.textContent)]),
    );
    assert.deepEqual(groups, [
      ["Built in", ["quorl"]],
      ["Your own", ["Sepia"]],
    ]);
    assert.equal(await picker.inputValue(), "preset:quorl");
    const kept = written(page);
    await picker.selectOption({ label: "Sepia" });
    await becomes(() => background(page), kSepia);
    await kept;
    await page.reload();
    assert.equal(await background(page), kSepia);
    await openSettings(page);
    assert.equal(await page.getByLabel("Theme", { exact: true }).inputValue(), "mine:Sepia");
  });
});

test("Ctrl+, opens the settings in groups with words for people, search limits under Advanced", kBounded, async () => {
  await withWindow({}, async ({ page }) => {
    await openSettings(page);
    const groups = page.locator("[data-testid=settings-page] section[data-group]");
    await eventually(async () => (await groups.count()) >= 5);
    const shown = await groups.evaluateAll((els) =>
      els.map((g) => [g.dataset.group, [...g.querySelectorAll("[data-setting] label")].map((l) => l.textContent)]),
    );
    const byGroup = Object.fromEntries(shown);
    assert.deepEqual(
      shown.map(([g]) => g),
      ["Appearance", "Editor", "Notes", "Performance", "Search", "Advanced"],
    );
    assert.deepEqual(byGroup.Appearance, ["Theme", "Light or dark", "Interface size", "Reading size"]);
    assert.ok(byGroup.Editor.includes("Wrap long lines"), byGroup.Editor.join());
    assert.deepEqual(byGroup.Search, ["Reranking"]);
    for (const limit of ["Most results", "Most passages weighed", "Merge gap", "Longest search"]) {
      assert.ok(byGroup.Advanced.includes(limit), `${limit} in ${byGroup.Advanced.join()}`);
    }
    // No setting shows its key instead of words.
    assert.ok(!shown.flatMap(([, labels]) => labels).some((l) => /^[a-z]+\.[a-zA-Z.]+$/.test(l)), JSON.stringify(shown));
    // A value written here is read back.
    const wrap = page.locator('[data-setting="editor.softWrap"] input[type=checkbox]');
    const was = await wrap.isChecked();
    await wrap.click();
    await page.reload();
    await openSettings(page);
    await eventually(async () => (await page.locator('[data-setting="editor.softWrap"] input[type=checkbox]').isChecked()) === !was);
  });
});

test("at 125 % in a narrow pane the settings keep their words readable and show the Light and Dark buttons whole", async () => {
  await withWindow({ interfaceScale: 1.25 }, async ({ page }) => {
    await page.setViewportSize({ width: 1400, height: 800 });
    await runCommand(page, "app:settings");
    await runCommand(page, "app:split-pane");
    const settings = page.getByTestId("settings-page");
    await settings.waitFor();
    const mode = page.locator('[data-setting="appearance.mode"]');
    await mode.scrollIntoViewIfNeeded();
    const pane = await page.locator("[data-testid=pane]", { has: settings }).boundingBox();
    assert.ok(pane.width < 450, `a narrow pane: ${pane.width}`);
    for (const name of ["Light", "Dark"]) {
      const button = await mode.getByRole("radio", { name }).boundingBox();
      assert.ok(button.x >= pane.x && button.x + button.width <= pane.x + pane.width + 0.5, `${name} whole in ${JSON.stringify(pane)}: ${JSON.stringify(button)}`);
    }
    // A description of several words holds more than one word a line.
    const lines = await mode.locator("p").evaluate((p) => {
      const height = parseFloat(getComputedStyle(p).lineHeight);
      return Math.round(p.getBoundingClientRect().height / height);
    });
    const words = (await mode.locator("p").textContent()).split(/\s+/).length;
    assert.ok(lines <= Math.ceil(words / 3), `${words} words over ${lines} lines`);
  });
});

test("in a narrow window the side panes give way before the notes' pane does, at every interface size", kBounded, async () => {
  for (const interfaceScale of [1, 1.25]) {
    await withWindow({ interfaceScale }, async ({ page }) => {
      await page.setViewportSize({ width: 700, height: 640 });
      const files = page.getByTestId("files-pane");
      const links = page.getByTestId("links-pane");
      await files.waitFor();
      await links.waitFor();
      const rem = parseFloat(await rootFontSize(page));
      const width = async (locator) => (await locator.boundingBox()).width;
      await eventually(async () => (await width(page.getByTestId("panes"))) >= 18 * rem - 0.5);
      for (const [name, pane] of [["files", files], ["links", links]]) {
        const w = await width(pane);
        assert.ok(w >= 10 * rem - 0.5, `the ${name} pane at ${interfaceScale}: ${w}px`);
      }
      // Nothing of the row is cut off at the window's edge.
      const row = await page.getByTestId("workspace").evaluate((el) => [el.scrollWidth, el.clientWidth]);
      assert.ok(row[0] <= row[1], `the workspace's row: ${row}`);
    });
  }
});
