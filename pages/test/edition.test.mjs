// The flashcards window's page in Debian's chromium against the window's own
// handler over a real index and vault list, with stand-in plugin front-ends:
// the front tab kind, the vault chooser and its letter keys, the one tab
// replaced and counted, what plugins may not do here, the task stream and
// the flush before the window closes.
import assert from "node:assert/strict";
import { join } from "node:path";
import { test } from "node:test";
import { launchForFile, openPage } from "./testing/browser.mjs";
import { eventually } from "./testing/eventually.mjs";
import { frontendFiles } from "./testing/frontends.mjs";
import { fixture, startServer } from "./testing/server.mjs";

const kLostTouch = "lost touch with quorl — the window keeps trying";
const kNoRelations = "this window reads and writes no relationships between notes";
const kHostile = "<img src=x onerror=alert(1)>";

const browser = await launchForFile();

// Two vaults, in list order, and a front kind "deck" placed in the main pane.
const kVaults = { Alpha: { "a.md": "# A\n\nSee [[b]].\n", "b.md": "# B\n" }, Beta: { "c.md": "# C\n" } };
const kDeck = { "p-deck": { kinds: [{ name: "deck", pane: "main" }], summary: true, titleBar: true } };

// Serves the flashcards window over copies of vaults ({name: files}, listed
// in that order) with the stand-in front-ends of plugins ({id: options}) and
// runs body once the page started. Fails on any problem the page reported
// that filter leaves.
async function withEdition({ vaults = kVaults, plugins = kDeck, brokenList = false, themes = {}, prepare, filter = (p) => p } = {}, body) {
  const files = frontendFiles(plugins);
  for (const [name, notes] of Object.entries(vaults)) {
    for (const [path, content] of Object.entries(notes)) files[`vaults/${name}/${path}`] = content;
  }
  for (const [name, css] of Object.entries(themes)) files[`themes/${name}.css`] = css;
  const dir = await fixture(files);
  const server = await startServer({
    edition: true,
    vaults: Object.keys(vaults).map((name) => join(dir.dir, "vaults", name)),
    plugins: Object.keys(plugins).map((id) => join(dir.dir, "plugins", id)),
    brokenList,
    themes: Object.keys(themes).map((name) => join(dir.dir, "themes", `${name}.css`)),
  });
  const opened = await openPage(browser, `${server.pageUrl}/`, { prepare });
  try {
    await opened.page.getByTestId("app").waitFor();
    await body({ ...opened, server });
    assert.deepEqual(filter(opened.problems.filter((p) => !unread(p))), []);
  } finally {
    await opened.context.close();
    await server.stop();
    await dir.remove();
  }
}

// The page reads each plugin's manifest first; the stand-ins have none (so
// they run in the page), which the browser logs.
const unread = (p) => /status of 404 .*\(\/plugin\/[^/]+\/manifest\.json\)$/.test(p);

const stubLog = (page) => page.evaluate(() => globalThis.stubLog ?? []);
const rows = (page) =>
  page
    .getByTestId("vault-rows")
    .locator("li")
    .evaluateAll((els) => els.map((e) => ({ letter: e.querySelector("kbd").textContent, name: e.querySelector("button span").textContent, id: e.dataset.vault, summary: e.querySelector("[data-testid=summary]")?.textContent })));
const shownTab = async (page) => {
  const tab = page.getByTestId("tab");
  await tab.waitFor();
  return { id: await tab.getAttribute("data-tab"), text: await tab.textContent() };
};
// Calls what the window handed plugin id as the plugin would: fn gets the
// context and arg and runs in the page (evaluated by the browser's driver,
// which the page's policy does not bind, as it binds the page's own eval).
const asPlugin = (page, id, fn, arg) =>
  page.evaluate(`(${fn.toString()})(globalThis.stubContexts[${JSON.stringify(id)}], ${JSON.stringify(arg ?? null)})`);

test("the chooser lists the vaults with each one's summary and opens the kind of lowest order in the main pane", async () => {
  const plugins = {
    "p-late": { kinds: [{ name: "late", pane: "main", order: 2 }], summary: true },
    "p-early": { kinds: [{ name: "early", pane: "main", order: 1 }] },
    "p-side": { kinds: [{ name: "side", pane: "side", order: 0 }] },
  };
  await withEdition({ plugins, vaults: { ...kVaults, [kHostile]: { "h.md": "# H\n" } } }, async ({ page }) => {
    await page.getByTestId("vault-rows").waitFor();
    const listed = await rows(page);
    assert.deepEqual(listed.map((r) => [r.letter, r.name]), [["A", "Alpha"], ["B", "Beta"], ["C", kHostile]]);
    assert.deepEqual(listed.map((r) => r.summary), listed.map((r) => `p-late sums up ${r.id}`));
    assert.equal(await page.locator("img").count(), 0, "the name made no element");
    const welcome = page.getByTestId("welcome");
    assert.equal(await welcome.locator("h1").textContent(), "flashcards");
    assert.equal(await welcome.locator("h2").textContent(), "Vaults");
    await welcome.getByText("Version 2026.11.8", { exact: true }).waitFor();
    assert.equal(await page.title(), "quorl flashcards");

    await page.getByRole("button", { name: /^Alpha/ }).click();
    assert.deepEqual(await shownTab(page), { id: "early#1", text: `early shows ${listed[0].id}` });
    assert.deepEqual(await stubLog(page), [`open early#1 ${listed[0].id}`]);
    assert.deepEqual(await asPlugin(page, "p-early", (ctx) => ctx.identity), {
      target: "desktop.flashcards",
      version: "2026.11.8",
      build: "2385",
      platform: "windows",
    });
  });
});

test("a view that fails shows its plugin's error as a notice and leaves the chooser working", async () => {
  const plugins = { "p-deck": { kinds: [{ name: "deck", pane: "main" }] }, "p-bad": { brokenView: "vault-summary" } };
  await withEdition({ plugins }, async ({ page }) => {
    await page.locator("[data-notice=p-bad][role=alert]").getByText("p-bad: view broke", { exact: true }).waitFor();
    const [alpha] = await rows(page);
    assert.equal(alpha.summary, undefined);
    await page.getByRole("button", { name: /^Alpha/ }).click();
    assert.deepEqual(await shownTab(page), { id: "deck#1", text: `deck shows ${alpha.id}` });
  });
});

test("front-ends learn the platform once the window shell tells it", async () => {
  const prepare = (page) => page.addInitScript(() => (globalThis.quorlShell = { platform: async () => "linux" }));
  await withEdition({ prepare }, async ({ page }) => {
    await page.getByTestId("vault-rows").waitFor();
    await eventually(async () => (await asPlugin(page, "p-deck", (ctx) => ctx.identity.platform)) === "linux");
  });
});

test("a letter opens the vault at its row, but not a letter past the list, with a modifier or typed into a field", async () => {
  await withEdition({}, async ({ page }) => {
    await page.getByTestId("vault-rows").waitFor();
    const [, beta] = await rows(page);
    await page.keyboard.press("c");
    await page.keyboard.press("Control+b");
    await page.keyboard.press("Alt+b");
    await page.getByTestId("title-field").click();
    await page.keyboard.type("ab");
    await page.getByTestId("title-field").blur();
    await page.keyboard.press("b");
    // Key presses are handled in order: only the last one opened anything.
    assert.deepEqual(await shownTab(page), { id: "deck#1", text: `deck shows ${beta.id}` });
    assert.deepEqual(await stubLog(page), [`open deck#1 ${beta.id}`]);

    // With a tab open, keys go to its kind: "x" is taken and its default
    // prevented, "a" is not and opens nothing.
    await page.evaluate(() => window.addEventListener("keydown", (e) => globalThis.stubLog.push(`seen ${e.key} ${e.defaultPrevented}`)));
    await page.keyboard.press("x");
    await page.keyboard.press("a");
    assert.deepEqual((await stubLog(page)).slice(1), ["key deck#1 x", "seen x true", "seen a false"]);
    assert.equal((await shownTab(page)).id, "deck#1");
  });
});

test("opening another vault destroys the open tab first, the ids count on, and an unlisted vault changes nothing", async () => {
  await withEdition({}, async ({ page }) => {
    await page.getByTestId("vault-rows").waitFor();
    const [alpha, beta] = await rows(page);
    await page.evaluate(() => {
      globalThis.stubStates = [];
      globalThis.stubContexts["p-deck"].vaults.watch((s) => globalThis.stubStates.push({ listed: s.vaults.map((v) => v.name), current: s.current ?? null }));
    });
    // The watch reports the state at once.
    assert.deepEqual(await page.evaluate(() => globalThis.stubStates), [{ listed: ["Alpha", "Beta"], current: null }]);

    await page.keyboard.press("a");
    await shownTab(page);
    await asPlugin(page, "p-deck", (ctx, id) => ctx.vaults.switchTo(id), beta.id);
    await page.locator("[data-tab='deck#2']").waitFor();
    assert.deepEqual(await stubLog(page), [`open deck#1 ${alpha.id}`, `destroy deck#1 ${alpha.id}`, "end deck#1", `open deck#2 ${beta.id}`]);
    const states = await page.evaluate(() => globalThis.stubStates.map((s) => s.current));
    assert.equal(states.at(-1), beta.id);
    assert.ok(states.includes(alpha.id), states.join());

    await asPlugin(page, "p-deck", (ctx) => ctx.vaults.switchTo("01HV0000000000000000000099"));
    assert.deepEqual(await asPlugin(page, "p-deck", (ctx) => ctx.vaults.state().current), beta.id);
    assert.equal((await stubLog(page)).length, 4);
    assert.equal((await page.evaluate(() => globalThis.stubStates)).length, states.length, "no change was reported");
    assert.deepEqual(await shownTab(page), { id: "deck#2", text: `deck shows ${beta.id}` });

    // The plugin closes its tab: back to the chooser, and a reload starts
    // there too, keeping nothing of the tab.
    await asPlugin(page, "p-deck", (ctx) => ctx.tabKinds.closeTab("deck#2"));
    await page.getByTestId("welcome").waitFor();
    assert.deepEqual((await stubLog(page)).slice(4), [`destroy deck#2 ${beta.id}`, "end deck#2"]);
    assert.equal(await page.evaluate(() => globalThis.stubStates.at(-1).current), null);
    await asPlugin(page, "p-deck", (ctx, id) => ctx.vaults.switchTo(id), alpha.id);
    await page.locator("[data-tab='deck#3']").waitFor();
    await page.reload();
    await page.getByTestId("vault-rows").waitFor();
    assert.equal(await page.getByTestId("tab").count(), 0);
    assert.deepEqual(await stubLog(page), []);
  });
});

test("the window shows the vault of the open tab, and none once the page is back at its chooser", async () => {
  await withEdition({}, async ({ page, server }) => {
    const current = async () => {
      const reply = await fetch(`${server.url}/quorl.v1.WindowService/GetCurrentVault`, {
        method: "POST",
        headers: { "Content-Type": "application/json" },
        body: JSON.stringify({ window: "desktop.flashcards" }),
      });
      assert.equal(reply.status, 200);
      return (await reply.json()).vault ?? "";
    };
    await page.getByTestId("vault-rows").waitFor();
    const [alpha, beta] = await rows(page);
    assert.equal(await current(), "");
    await page.keyboard.press("b");
    // The tab opens once the window shows its vault.
    await page.locator("[data-tab='deck#1']").waitFor();
    assert.equal(await current(), beta.id);
    await asPlugin(page, "p-deck", (ctx, id) => ctx.vaults.switchTo(id), alpha.id);
    await page.locator("[data-tab='deck#2']").waitFor();
    assert.equal(await current(), alpha.id);
    await asPlugin(page, "p-deck", (ctx) => ctx.tabKinds.closeTab("deck#2"));
    await page.getByTestId("welcome").waitFor();
    await eventually(async () => (await current()) === "");
  });
});

test("a tab whose open fails ends its scope, leaves the chooser, and the next tab counts on", async () => {
  const thrown = (p) => /stub cannot open/.test(p);
  await withEdition({ filter: (problems) => problems.filter((p) => !thrown(p)) }, async ({ page, problems }) => {
    await page.getByTestId("vault-rows").waitFor();
    const [alpha, beta] = await rows(page);
    await page.evaluate(() => (globalThis.stubOpenFails = "stub cannot open"));
    await page.keyboard.press("a");
    // The error goes on to the key handler, and the page reports it.
    await eventually(() => problems.some(thrown));
    assert.deepEqual(await stubLog(page), [`open deck#1 ${alpha.id}`, "end deck#1"]);
    await page.getByTestId("welcome").waitFor();
    assert.equal(await page.getByTestId("tab").count(), 0);

    await page.evaluate(() => delete globalThis.stubOpenFails);
    await page.keyboard.press("b");
    assert.deepEqual(await shownTab(page), { id: "deck#2", text: `deck shows ${beta.id}` });
  });
});

// A plugin whose manifest declares its front-end, as every installed one's
// does: it runs in frames at its own origin, as in the main window.
const kFramedId = "qx.t.deck";
const kFramed = {
  [kFramedId]: {
    kinds: [{ name: "deck", pane: "main" }],
    summary: true,
    manifest: { id: kFramedId, name: "Deck", version: "1.0.0", protocol: 1, frontend: {}, contributes: { tabKinds: [{ kind: "deck" }], viewCapabilities: ["vault-summary"] } },
  },
};

test("a front-end with a manifest draws its summary and its tab in frames at its own origin, is lent the window's vaults, and a key pressed in the page reaches its tab", async () => {
  await withEdition({ plugins: kFramed }, async ({ page }) => {
    await eventually(async () => (await rows(page)).length === 2);
    const [alpha, beta] = await rows(page);
    const summary = page.locator(`[data-vault="${alpha.id}"] iframe[data-plugin-frame="${kFramedId}"][data-frame-role=view]`);
    await summary.contentFrame().getByText(`${kFramedId} sums up ${alpha.id}`, { exact: true }).waitFor();
    assert.equal(new URL(await summary.evaluate((el) => el.src)).hostname, `${kFramedId}.plugin.localhost`);
    // As wide as what it draws, which its frame's width began by bounding.
    const drawn = await summary.contentFrame().locator("span").first().evaluate((el) => el.getBoundingClientRect().width);
    await eventually(async () => Math.abs((await summary.evaluate((el) => el.getBoundingClientRect().width)) - drawn) < 1 && drawn > 0);

    await page.keyboard.press("a");
    const tag = page.getByTestId("tab").locator(`iframe[data-plugin-frame="${kFramedId}"][data-frame-role=tab]`);
    await tag.contentFrame().getByText(`deck shows ${alpha.id}`, { exact: true }).waitFor();
    // The window's vaults reach the frame, and follow the tab.
    const lent = await tag.contentFrame().locator("body").evaluate(() => Object.values(globalThis.stubContexts)[0].vaults.state());
    assert.deepEqual(lent, { vaults: [{ id: alpha.id, name: "Alpha" }, { id: beta.id, name: "Beta" }], current: alpha.id });
    // The page has the focus, not the frame: its key goes to the tab.
    await page.getByTestId("title-bar").click({ position: { x: 300, y: 10 } });
    await page.keyboard.press("x");
    const frameLog = () => tag.contentFrame().locator("body").evaluate(() => globalThis.stubLog ?? []);
    await eventually(async () => (await frameLog()).some((line) => /^key deck#\d+ x$/.test(line)));
    // Nothing of it ran in the page.
    assert.deepEqual(await stubLog(page), []);
  });
});

// A stand-in front-end of id, in a frame, that registers one main-pane tab
// kind of that order, which its manifest declares.
const framed = (id, kind, order, options = {}) => ({
  [id]: {
    kinds: [{ name: kind, pane: "main", order }],
    ...options,
    manifest: { id, name: id, version: "1.0.0", protocol: 1, frontend: {}, contributes: { tabKinds: [{ kind }] } },
  },
});

// The chooser is drawn before the front-ends' hidden frames have started; a
// vault chosen then opens once all have, in the kind of lowest order, not
// in the first one registered.
test("a vault chosen while the front-ends still start opens in the kind of lowest order once they have", async () => {
  const plugins = { ...framed("qx.t.late", "late", 2), ...framed("qx.t.early", "early", 1, { gate: true }) };
  await withEdition({ plugins }, async ({ page }) => {
    const [alpha] = await (async () => {
      await eventually(async () => (await rows(page)).length === 2);
      return rows(page);
    })();
    const hidden = page.locator('iframe[data-plugin-frame="qx.t.early"][data-frame-role=host]');
    await hidden.waitFor({ state: "attached" });
    await page.getByRole("button", { name: /^Alpha/ }).click();
    // Its kind not registered yet, the late one's is: nothing opens.
    assert.equal(await page.getByTestId("tab").count(), 0);
    const release = async (frame) => {
      await eventually(async () => (await frame.contentFrame().locator("body").evaluate(() => typeof globalThis.stubOpen)) === "function");
      await frame.contentFrame().locator("body").evaluate(() => globalThis.stubOpen());
    };
    await release(hidden);
    const tag = page.getByTestId("tab").locator('iframe[data-plugin-frame="qx.t.early"][data-frame-role=tab]');
    await tag.waitFor({ state: "attached" });
    await release(tag);
    await tag.contentFrame().getByText(`early shows ${alpha.id}`, { exact: true }).waitFor();
    assert.equal(await page.locator('iframe[data-plugin-frame="qx.t.late"][data-frame-role=tab]').count(), 0);
  });
});

// A front-end whose manifest declares no tab kind registers none: a vault
// chosen while it still starts opens without waiting for it.
test("a vault chosen while a front-end without a tab kind still starts opens at once", async () => {
  const manifest = (id, contributes) => ({ id, name: id, version: "1.0.0", protocol: 1, frontend: {}, contributes });
  const plugins = {
    "qx.t.deck": { kinds: [{ name: "deck", pane: "main" }], manifest: manifest("qx.t.deck", { tabKinds: [{ kind: "deck" }] }) },
    "qx.t.slow": {
      command: { id: "slow.run", title: "Run slowly" },
      gate: true,
      manifest: manifest("qx.t.slow", { commands: [{ id: "slow.run", title: "Run slowly" }] }),
    },
  };
  await withEdition({ plugins }, async ({ page }) => {
    await eventually(async () => (await rows(page)).length === 2);
    const [alpha] = await rows(page);
    await page.getByRole("button", { name: /^Alpha/ }).click();
    const tag = page.getByTestId("tab").locator('iframe[data-plugin-frame="qx.t.deck"][data-frame-role=tab]');
    await tag.contentFrame().getByText(`deck shows ${alpha.id}`, { exact: true }).waitFor();
    // The slow one is still held, and starts afterwards.
    const hidden = page.locator('iframe[data-plugin-frame="qx.t.slow"][data-frame-role=host]');
    await hidden.waitFor({ state: "attached" });
    await eventually(async () => (await hidden.contentFrame().locator("body").evaluate(() => typeof globalThis.stubOpen)) === "function");
    await hidden.contentFrame().locator("body").evaluate(() => globalThis.stubOpen());
  });
});

// The front-ends without a tab kind share the page's process with the tab
// that opens: they start once the window has gone a second without a vault
// being chosen, not beside the tab's first screen.
test("a front-end without a tab kind starts once a second has gone by without a vault chosen", async () => {
  const manifest = (id, contributes) => ({ id, name: id, version: "1.0.0", protocol: 1, frontend: {}, contributes });
  const plugins = {
    "qx.t.deck": { kinds: [{ name: "deck", pane: "main" }], manifest: manifest("qx.t.deck", { tabKinds: [{ kind: "deck" }] }) },
    "qx.t.other": { command: { id: "other.run", title: "Run" }, manifest: manifest("qx.t.other", { commands: [{ id: "other.run", title: "Run" }] }) },
  };
  // The page's timers run only when the test moves its clock on.
  const prepare = async (page) => {
    await page.clock.install();
    await page.clock.pauseAt(Date.now() + 1000);
  };
  await withEdition({ plugins, prepare }, async ({ page }) => {
    await eventually(async () => (await rows(page)).length === 2);
    const [alpha, beta] = await rows(page);
    const deck = page.locator('iframe[data-plugin-frame="qx.t.deck"][data-frame-role=host]');
    const other = page.locator('iframe[data-plugin-frame="qx.t.other"][data-frame-role=host]');
    await eventually(async () => (await deck.contentFrame().locator("body").evaluate(() => typeof globalThis.stubContexts)) === "object");
    await page.clock.runFor(600);
    await page.getByRole("button", { name: /^Alpha/ }).click();
    const tag = page.getByTestId("tab").locator('iframe[data-plugin-frame="qx.t.deck"][data-frame-role=tab]');
    await tag.contentFrame().getByText(`deck shows ${alpha.id}`, { exact: true }).waitFor();
    // A second after the window's start, but not after the choice.
    await page.clock.runFor(600);
    assert.equal(await other.count(), 0);
    // Another choice holds them back again.
    await page.getByRole("button", { name: "Vaults", exact: true }).click();
    await page.getByRole("button", { name: /^Beta/ }).click();
    await tag.contentFrame().getByText(`deck shows ${beta.id}`, { exact: true }).waitFor();
    await page.clock.runFor(900);
    assert.equal(await other.count(), 0);
    await page.clock.runFor(200);
    await other.waitFor({ state: "attached" });
    await eventually(async () => (await other.contentFrame().locator("body").evaluate(() => typeof globalThis.stubContexts)) === "object");
  });
});

// With one tab kind declared in all, a vault chosen while its front-end
// still starts has its tab's frame placed at once, loading beside the hidden
// frame; its front-end starts only once the hidden frame registered the kind,
// and not at all when the kind turns out not to be the window's.
for (const [pane, opens] of [
  ["main", true],
  ["side", false],
]) {
  test(`the tab's frame of the one declared kind loads while its front-end starts, and ${opens ? "starts once the kind is registered" : "goes when the kind is not a main pane's"}`, async () => {
    const plugins = {
      "qx.t.deck": {
        kinds: [{ name: "deck", pane }],
        gate: true,
        manifest: { id: "qx.t.deck", name: "Deck", version: "1.0.0", protocol: 1, frontend: {}, contributes: { tabKinds: [{ kind: "deck" }] } },
      },
    };
    await withEdition({ plugins }, async ({ page }) => {
      await eventually(async () => (await rows(page)).length === 2);
      const [alpha] = await rows(page);
      const hidden = page.locator('iframe[data-plugin-frame="qx.t.deck"][data-frame-role=host]');
      await hidden.waitFor({ state: "attached" });
      const held = (frame) => frame.contentFrame().locator("body").evaluate(() => typeof globalThis.stubOpen);
      await eventually(async () => (await held(hidden)) === "function");
      await page.getByRole("button", { name: /^Alpha/ }).click();
      const tag = page.getByTestId("tab").locator('iframe[data-plugin-frame="qx.t.deck"][data-frame-role=tab]');
      await tag.waitFor({ state: "attached" });
      // Loaded, but its front-end not started while the kind is not registered.
      await eventually(async () => (await tag.contentFrame().locator("body").evaluate(() => document.readyState)) === "complete");
      assert.equal(await held(tag), "undefined");
      await hidden.contentFrame().locator("body").evaluate(() => globalThis.stubOpen());
      if (opens) {
        await eventually(async () => (await held(tag)) === "function");
        await tag.contentFrame().locator("body").evaluate(() => globalThis.stubOpen());
        await tag.contentFrame().getByText(`deck shows ${alpha.id}`, { exact: true }).waitFor();
      } else {
        await page.getByTestId("no-views").waitFor();
        assert.equal(await page.getByTestId("tab").count(), 0);
      }
    });
  });
}

// A hidden frame slower to start than the window waits for has its start
// told as failed; the kind it registers after all still opens the vault
// chosen meanwhile (in the kind guessed, or once the kinds were to be
// known), and the chooser does not come back without it.
const sideKind = {
  "qx.t.side": {
    kinds: [{ name: "side", pane: "side" }],
    manifest: { id: "qx.t.side", name: "Side", version: "1.0.0", protocol: 1, frontend: {}, contributes: { tabKinds: [{ kind: "side" }] } },
  },
};
for (const [guess, others] of [
  ["the one kind declared", {}],
  ["no kind to guess", sideKind],
]) {
  test(`a vault chosen with ${guess} opens in the kind its front-end registers after the window gave its start up`, async () => {
    const plugins = { ...framed("qx.t.deck", "deck", 0, { gate: true }), ...others };
    // The page's timers run only when the test moves its clock on.
    const prepare = async (page) => {
      await page.clock.install();
      await page.clock.pauseAt(Date.now() + 1000);
    };
    await withEdition({ plugins, prepare }, async ({ page }) => {
      await eventually(async () => (await rows(page)).length === 2);
      const [alpha] = await rows(page);
      const hidden = page.locator('iframe[data-plugin-frame="qx.t.deck"][data-frame-role=host]');
      const held = (frame) => frame.contentFrame().locator("body").evaluate(() => typeof globalThis.stubOpen);
      const release = async (frame) => {
        await eventually(async () => (await held(frame)) === "function");
        await frame.contentFrame().locator("body").evaluate(() => globalThis.stubOpen());
      };
      await eventually(async () => (await held(hidden)) === "function");
      await page.getByRole("button", { name: /^Alpha/ }).click();
      // Longer than the window waits for a front-end to start.
      await page.clock.runFor(31_000);
      await page.getByTestId("no-views").getByText("qx.t.deck: its front-end did not start", { exact: true }).waitFor();
      await release(hidden);
      const tag = page.getByTestId("tab").locator('iframe[data-plugin-frame="qx.t.deck"][data-frame-role=tab]');
      await release(tag);
      await tag.contentFrame().getByText(`deck shows ${alpha.id}`, { exact: true }).waitFor();
      assert.equal(await page.getByTestId("vault-rows").count(), 0);
    });
  });
}

// Both front-ends slower to start than the window waits for: the kind the
// window opened last time is waited for, not the one that registers first,
// whose kind draws the chooser again meanwhile.
test("a vault chosen while every front-end starts too slowly opens in the kind opened last time, though another registers first", async () => {
  const plugins = { ...framed("qx.t.late", "late", 2, { gate: true }), ...framed("qx.t.deck", "deck", 1, { gate: true }) };
  const prepare = async (page) => {
    await page.clock.install();
    await page.clock.pauseAt(Date.now() + 1000);
    // The frames at the plugins' origins may not use the storage.
    await page.addInitScript(() => {
      try {
        localStorage.setItem("quorl.flashcards.last-kind", JSON.stringify({ pluginId: "qx.t.deck", name: "deck" }));
      } catch {}
    });
  };
  await withEdition({ plugins, prepare }, async ({ page }) => {
    await eventually(async () => (await rows(page)).length === 2);
    const [alpha] = await rows(page);
    const hiddenOf = (id) => page.locator(`iframe[data-plugin-frame="${id}"][data-frame-role=host]`);
    const tabOf = (id) => page.getByTestId("tab").locator(`iframe[data-plugin-frame="${id}"][data-frame-role=tab]`);
    const held = (frame) => frame.contentFrame().locator("body").evaluate(() => typeof globalThis.stubOpen);
    const release = async (frame) => {
      await eventually(async () => (await held(frame)) === "function");
      await frame.contentFrame().locator("body").evaluate(() => globalThis.stubOpen());
    };
    await eventually(async () => (await held(hiddenOf("qx.t.late"))) === "function" && (await held(hiddenOf("qx.t.deck"))) === "function");
    await page.getByRole("button", { name: /^Alpha/ }).click();
    await page.clock.runFor(31_000);
    await page.getByTestId("no-views").getByText("qx.t.deck: its front-end did not start", { exact: true }).waitFor();
    await release(hiddenOf("qx.t.late"));
    await page.getByTestId("vault-rows").waitFor();
    assert.equal(await page.getByTestId("tab").count(), 0);
    await release(hiddenOf("qx.t.deck"));
    await release(tabOf("qx.t.deck"));
    await tabOf("qx.t.deck").contentFrame().getByText(`deck shows ${alpha.id}`, { exact: true }).waitFor();
  });
});

// Among several declared kinds, a vault chosen while the front-ends start
// has its tab's frame placed at once in the kind the window opened last
// time, its front-end started once its own plugin registered that kind; it
// goes for the kind of lowest order when the others turn out to have one.
test("a vault chosen while the front-ends start opens at once in the kind opened last time, which gives way to the kind of lowest order", async () => {
  const plugins = { ...framed("qx.t.late", "late", 2), ...framed("qx.t.early", "early", 1, { gate: true }) };
  await withEdition({ plugins }, async ({ page }) => {
    const hidden = page.locator('iframe[data-plugin-frame="qx.t.early"][data-frame-role=host]');
    const tabOf = (id) => page.getByTestId("tab").locator(`iframe[data-plugin-frame="${id}"][data-frame-role=tab]`);
    const held = (frame) => frame.contentFrame().locator("body").evaluate(() => typeof globalThis.stubOpen);
    const release = async (frame) => {
      await eventually(async () => (await held(frame)) === "function");
      await frame.contentFrame().locator("body").evaluate(() => globalThis.stubOpen());
    };
    // Chosen while the early one's hidden frame is held.
    const choose = async () => {
      await eventually(async () => (await rows(page)).length === 2);
      await hidden.waitFor({ state: "attached" });
      await eventually(async () => (await held(hidden)) === "function");
      const [alpha] = await rows(page);
      await page.getByRole("button", { name: /^Alpha/ }).click();
      return alpha;
    };
    await page.evaluate(() => localStorage.setItem("quorl.flashcards.last-kind", JSON.stringify({ pluginId: "qx.t.late", name: "late" })));
    await page.reload();
    const alpha = await choose();
    // Drawn while the early one is still held.
    await tabOf("qx.t.late").contentFrame().getByText(`late shows ${alpha.id}`, { exact: true }).waitFor();
    await release(hidden);
    // The early kind is of lower order: the late tab goes before it started.
    await release(tabOf("qx.t.early"));
    await tabOf("qx.t.early").contentFrame().getByText(`early shows ${alpha.id}`, { exact: true }).waitFor();
    assert.equal(await tabOf("qx.t.late").count(), 0);

    // The next start places the early kind's tab at once.
    await page.reload();
    await choose();
    const tag = tabOf("qx.t.early");
    await tag.waitFor({ state: "attached" });
    await eventually(async () => (await tag.contentFrame().locator("body").evaluate(() => document.readyState)) === "complete");
    assert.equal(await held(tag), "undefined");
    await release(hidden);
    await release(tag);
    await tag.contentFrame().getByText(`early shows ${alpha.id}`, { exact: true }).waitFor();
  });
});

// What a front-end in its frame asks of the window by raw calls, forged
// headers included: only what its manifest grants is answered.
test("a framed front-end is refused every window service its manifest does not grant", async () => {
  // The refusals are logged by the browser, and so is the call to the app's
  // host, which the frame's policy stops before it is sent.
  const filter = (problems) => problems.filter((p) => !/status of 403|Content Security Policy|policy violation: connect-src/.test(p));
  await withEdition({ plugins: kFramed, filter }, async ({ page }) => {
    await page.getByTestId("vault-rows").waitFor();
    const summary = page.locator(`iframe[data-plugin-frame="${kFramedId}"][data-frame-role=view]`).first();
    await summary.contentFrame().getByText(new RegExp(`^${kFramedId.replaceAll(".", "\\.")} sums up`)).waitFor();
    const answers = await summary.contentFrame().locator("body").evaluate(async () => {
      const call = async (path, headers = {}) => {
        const reply = await fetch(path, { method: "POST", headers: { "Content-Type": "application/json", ...headers }, body: "{}" });
        return `${reply.status} ${(await reply.json().catch(() => ({}))).code ?? ""}`.trim();
      };
      return {
        list: await call("/quorl.v1.VaultsService/ListVaults"),
        forged: await call("/quorl.v1.VaultsService/ListVaults", { "Quorl-Caller": "editor" }),
        open: await call("/quorl.v1.VaultsService/OpenVault"),
        plugins: await call("/quorl.v1.PluginService/GetPlugins"),
        links: await call("/quorl.v1.NoteService/ResolveAddresses"),
        // The app's host, from the frame's origin.
        app: await fetch(`${location.protocol}//127.0.0.1:${location.port}/quorl.v1.VaultsService/ListVaults`, { method: "POST", body: "{}" }).then(
          (r) => String(r.status),
          () => "refused",
        ),
      };
    });
    const denied = "403 permission_denied";
    assert.deepEqual(answers, { list: denied, forged: denied, open: denied, plugins: denied, links: denied, app: "refused" });
  });
});

test("a plugin reads no relationships and runs no commands here, and resolves links only in a listed vault", async () => {
  // The unlisted vault is answered 404, which the browser logs.
  const filter = (problems) => problems.filter((p) => !/status of 404/.test(p));
  await withEdition({ filter }, async ({ page }) => {
    await page.getByTestId("vault-rows").waitFor();
    const [alpha] = await rows(page);
    const refused = await asPlugin(page, "p-deck", async (ctx) => {
      const out = {};
      for (const name of ["readConnection", "saveConnection", "removeSide", "removeConnection", "join", "createRelated", "backlinks"]) {
        out[name] = await ctx.relations[name]({}).then(() => "answered", (err) => err.message);
      }
      return out;
    });
    for (const [name, text] of Object.entries(refused)) assert.equal(text, kNoRelations, name);
    assert.deepEqual(await asPlugin(page, "p-deck", (ctx) => ctx.relations.roles), []);

    const commands = await asPlugin(page, "p-deck", async (ctx) => {
      const seen = [];
      const stop = ctx.commands.watch((list) => seen.push(list));
      stop();
      return { list: ctx.commands.list(), seen, run: await ctx.commands.run("deck:review").then(() => "ran", (err) => err.message) };
    });
    assert.deepEqual(commands, { list: [], seen: [[]], run: "The flashcards window runs no command deck:review" });

    // Through the window's note service, in the vault the call names (not
    // indexed yet here, so the links are found but none resolves).
    const found = await asPlugin(page, "p-deck", (ctx, vault) => ctx.relations.resolveLinks(vault, "a.md", "See [[b]] and [[c|C]].").then((r) => r.found.map((l) => [l.address, l.text])), alpha.id);
    assert.deepEqual(found, [["name://b", "b"], ["name://c", "C"]]);
    const unlisted = await asPlugin(page, "p-deck", (ctx) => ctx.relations.resolveLinks("no-such-vault", "a.md", "[[b]]").then(() => "resolved", (err) => err.rawMessage));
    assert.equal(unlisted, 'no vault "no-such-vault"');
  });
});

test("the chooser shows that the vaults load while the list is on its way", async () => {
  let release;
  const held = new Promise((resolve) => (release = resolve));
  const prepare = (page) =>
    page.route("**/quorl.v1.VaultsService/ListVaults", async (route) => {
      await held;
      await route.continue();
    });
  await withEdition({ prepare }, async ({ page }) => {
    const loading = page.getByTestId("welcome").getByRole("status");
    await loading.getByText("Loading vaults…", { exact: true }).waitFor();
    assert.equal(await page.getByTestId("vault-rows").count(), 0);
    release();
    await page.getByTestId("vault-rows").getByText("Beta", { exact: true }).waitFor();
    await loading.waitFor({ state: "detached" });
  });
});

test("a vault list that cannot be read shows its error as a notice and an empty chooser", async () => {
  // The failed call is logged by the browser too.
  const filter = (problems) => problems.filter((p) => !/status of 500/.test(p));
  await withEdition({ brokenList: true, filter }, async ({ page, server }) => {
    const reply = await fetch(`${server.url}/quorl.v1.VaultsService/ListVaults`, {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body: "{}",
    });
    const { code, message } = await reply.json();
    assert.equal(code, "internal");
    const notice = page.locator("[data-notice=vaults][role=alert]");
    await notice.getByText(message, { exact: true }).waitFor();
    // An empty list is in the page but takes no room.
    await page.getByTestId("vault-rows").waitFor({ state: "attached" });
    assert.equal(await page.getByTestId("vault-rows").locator("li").count(), 0);
  });
});

test("with no main-pane kind the page says so with each start failure, and offers no vaults", async () => {
  const plugins = {
    "p-side": { kinds: [{ name: "side", pane: "side" }], summary: true },
    "p-broken": { fail: "no deck today" },
    "p-empty": null,
  };
  // The module p-empty lacks is answered 404, which the browser logs.
  const filter = (problems) => problems.filter((p) => !/status of 404/.test(p));
  await withEdition({ plugins, filter }, async ({ page }) => {
    const empty = page.getByTestId("no-views");
    await empty.getByText("No plugin views.", { exact: true }).waitFor();
    const lines = await empty.locator("li").allTextContents();
    assert.ok(lines.includes("p-broken: no deck today"), lines.join("\n"));
    assert.ok(lines.some((l) => l.startsWith("p-empty: ")), lines.join("\n"));
    assert.equal(lines.length, 2, lines.join("\n"));
    await page.keyboard.press("a");
    assert.equal(await page.getByTestId("welcome").count(), 0);
    assert.equal(await page.getByTestId("tab").count(), 0);
    assert.deepEqual(await stubLog(page), []);
  });
});

test("the window's tasks show as notices, and a cut task stream shows lost touch until it is back", async () => {
  const dir = await fixture(frontendFiles(kDeck));
  const plugins = [join(dir.dir, "plugins", "p-deck")];
  let server = await startServer({ edition: true, plugins });
  const { page, context, problems } = await openPage(browser, `${server.pageUrl}/`);
  try {
    await page.getByTestId("app").waitFor();
    const title = `Indexing ${kHostile}`;
    await server.control("task", { id: "index", title });
    const notice = page.locator('[data-notice="task:index"]');
    await notice.getByText(title, { exact: true }).waitFor();
    assert.equal(await page.locator("img").count(), 0);
    await server.control("untask", { id: "index" });
    await notice.waitFor({ state: "detached" });

    const port = server.port;
    await server.stop();
    const lost = page.locator("[role=alert]").getByText(kLostTouch, { exact: true });
    await lost.waitFor();
    server = await startServer({ edition: true, plugins, port });
    await lost.waitFor({ state: "detached" });
    // The streams cut by the stop and the calls refused meanwhile are logged
    // by the browser; nothing else may be.
    const left = problems.filter((p) => !unread(p) && !/ERR_CONNECTION_REFUSED|ERR_EMPTY_RESPONSE|ERR_CONNECTION_RESET|ERR_CONNECTION_CLOSED|ERR_INCOMPLETE_CHUNKED_ENCODING/.test(p));
    assert.deepEqual(left, []);
  } finally {
    await context.close();
    await server.stop();
    await dir.remove();
  }
});

for (const { answer, expected } of [
  { answer: "written", expected: "written" },
  { answer: "unsaved", expected: "unsaved" },
]) {
  test(`a flush request asks the open tab to write, which answers ${answer}`, async () => {
    await withEdition({}, async ({ page, server }) => {
      await page.getByTestId("vault-rows").waitFor();
      await page.evaluate((a) => (globalThis.stubFlush = a), answer);
      await page.keyboard.press("a");
      const { id } = await shownTab(page);
      // A request made before the page's quit watch is registered finds no
      // page to ask; the tab's log tells when it was asked.
      let reply;
      await eventually(async () => {
        reply = await server.control("flush");
        return (await stubLog(page)).includes(`flush ${id}`);
      });
      assert.deepEqual(reply, { status: 200, text: expected });
    });
  });
}

test("the context menu is quiet unless text is selected", async () => {
  await withEdition({}, async ({ page }) => {
    await page.getByTestId("vault-rows").waitFor();
    const menu = () =>
      page.evaluate(() => {
        const event = new MouseEvent("contextmenu", { bubbles: true, cancelable: true });
        document.querySelector("[data-testid=welcome] h2").dispatchEvent(event);
        return event.defaultPrevented;
      });
    assert.equal(await menu(), true);
    await page.evaluate(() => window.getSelection().selectAllChildren(document.querySelector("[data-testid=welcome] h2")));
    assert.equal(await menu(), false);
  });
});

test("the appearance palette lists the themes and the modes, and a theme or mode chosen is drawn and kept", async () => {
  const themes = { Sepia: ":root { --q-bg: #f4ecd8; }\n" };
  await withEdition({ themes }, async ({ page }) => {
    await page.getByTestId("vault-rows").waitFor();
    const background = () => page.evaluate(() => getComputedStyle(document.body).backgroundColor);
    const palette = page.getByRole("dialog");
    const listed = () =>
      page.getByTestId("palette-items").locator("li").evaluateAll((els) =>
        els.map((e) => (e.dataset.paletteGroup ? `[${e.dataset.paletteGroup}]` : `${e.children[0].textContent}: ${e.children[1].textContent}`)),
      );
    await page.getByRole("button", { name: "Appearance" }).click();
    await palette.waitFor();
    assert.equal(await palette.locator("input").getAttribute("placeholder"), "Choose a theme or mode");
    await eventually(async () => (await listed()).includes("Sepia: Apply"));
    assert.deepEqual(await listed(), ["[Built-in]", "quorl: Current", "[Custom]", "Sepia: Apply", "[Mode]", "System: Current", "Light: Apply", "Dark: Apply"]);
    await page.getByTestId("palette-items").getByText("Sepia").click();
    await eventually(async () => (await background()) === "rgb(244, 236, 216)");

    // Ctrl+K opens it too; a mode chosen is the one in force after a reload.
    await page.keyboard.press("Control+k");
    await palette.waitFor();
    await eventually(async () => (await listed()).includes("Sepia: Current"));
    await palette.locator("input").fill("Dark");
    await page.keyboard.press("Enter");
    await eventually(async () => (await page.evaluate(() => getComputedStyle(document.documentElement).colorScheme)) === "dark");
    await page.reload();
    await page.getByTestId("vault-rows").waitFor();
    assert.equal(await page.evaluate(() => getComputedStyle(document.documentElement).colorScheme), "dark");
    assert.equal(await background(), "rgb(244, 236, 216)");
  });
});
