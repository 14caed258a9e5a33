// The settings tab while a value is typed, in Debian's chromium against the
// real page handler with plugins laid out: a field committed with Enter is
// written and read back, and the same field keeps its focus and its text
// so the user goes on typing in it, for the application's settings, a
// plugin's plain rows and the MCP server's own.
import assert from "node:assert/strict";
import { join } from "node:path";
import { test } from "node:test";
import { launchForFile } from "./testing/browser.mjs";
import { runCommand } from "./testing/editor.mjs";
import { eventually } from "./testing/eventually.mjs";
import { withServedPage } from "./testing/page.mjs";
import { bundledPluginFolder, fixture } from "./testing/server.mjs";

const kCodex = "qx.quorl.agents.codex";
const kServer = "qx.quorl.agents.mcp.server";
const browser = await launchForFile();

const kCases = [
  { what: "a plugin's text", field: `[data-setting="${kCodex}:executablePath"] input`, at: [kCodex, "executablePath"], first: "/opt/co", then: "dex", want: "/opt/codex" },
  { what: "a plugin's number", field: `[data-setting="${kCodex}:requestTimeout"] input`, at: [kCodex, "requestTimeout"], first: "4", then: "5", want: 45 },
  { what: "an application text with presets", field: '[data-setting="editor.fontFamily"] input', at: ["app", "editor", "fontFamily"], first: "Ser", then: "if", want: "Serif" },
  { what: "the MCP server's port", field: "[data-testid=mcp-port]", at: [kServer, "port"], first: "4012", then: "3", want: 40123 },
];

// Runs body on the settings tab of a page with the plugins of the cases
// laid out, with written(at) reading the settings file at a path of keys
// and writes(c, want) waiting until it holds want for a case.
async function withSettingsTab(body) {
  const dir = await fixture({ "Harbour/Tide.md": "# Tide\n" });
  try {
    await withServedPage(
      browser,
      { editor: true, vaults: [join(dir.dir, "Harbour")], plugins: [kCodex, kServer].map(bundledPluginFolder) },
      async ({ page, server }) => {
        const written = async (at) => {
          const { text } = await server.control("settings");
          return at.reduce((v, k) => v?.[k], text ? JSON.parse(text) : {});
        };
        // Waits until the file holds want at c.at; says what it holds if never.
        const writes = (c, want) =>
          eventually(async () => String(await written(c.at)) === String(want)).catch(async () =>
            assert.fail(`${c.what}: not ${want} in ${(await server.control("settings")).text}`),
          );
        await runCommand(page, "app:settings");
        await body({ page, writes, written });
      },
      // The test server's plugin host is not handed the settings file, so
      // the MCP server stays off there and serves no manifest.
      { filter: (problems) => problems.filter((p) => !p.includes(`404 () (/plugin/${kServer}/manifest.json)`)) },
    );
  } finally {
    await dir.remove();
  }
}

const isSettingsRead = (url) => url.endsWith("/quorl.v1.SettingsService/GetSettings");
const isSettingsWrite = (url) => url.endsWith("/quorl.v1.SettingsService/WriteSettings");
// The first read the page asks for once a write is answered: it holds what
// was written. A read asked for before (the last case's, or one the change
// stream set off) may be answered in between and read the older value.
function readAfterWrite(page) {
  let answered = false;
  const onAnswer = (r) => (answered ||= isSettingsWrite(r.url()));
  page.on("response", onAnswer);
  return page.waitForRequest((r) => answered && isSettingsRead(r.url())).finally(() => page.off("response", onAnswer));
}
// The field's node as the test first found it: still in the page, focused, and what it holds.
const stateOf = (node) => node.evaluate((el) => ({ connected: el.isConnected, focused: document.activeElement === el, value: el.value }));

// Focuses the case's field, empty, and returns its node.
async function focusEmpty(page, c) {
  const field = page.locator(c.field);
  await field.fill("");
  await field.click();
  return field.elementHandle();
}

test("a field committed and written keeps its focus and its text, and typing goes on in it", async () => {
  await withSettingsTab(async ({ page, writes }) => {
    for (const c of kCases) {
      const node = await focusEmpty(page, c);
      // The write's own read-back: the rows it draws are what is tested.
      const readBack = readAfterWrite(page);
      await page.keyboard.type(c.first);
      await page.keyboard.press("Enter");
      await writes(c, c.first);
      await (await (await readBack).response()).finished();
      await page.keyboard.type(c.then);
      assert.deepEqual(await stateOf(node), { connected: true, focused: true, value: String(c.want) }, c.what);
      await page.keyboard.press("Enter");
      await writes(c, c.want);
      assert.deepEqual(await stateOf(node), { connected: true, focused: true, value: String(c.want) }, c.what);
    }
  });
});

test("keys typed while a write is read back are kept, not replaced by the value read", async () => {
  await withSettingsTab(async ({ page, writes }) => {
    const c = kCases[0];
    const node = await focusEmpty(page, c);
    // The read-backs are held until the user has typed on.
    let release;
    const typed = new Promise((resolve) => (release = resolve));
    await page.route((url) => isSettingsRead(url.href), async (route) => {
      await typed;
      await route.continue();
    });
    const readBack = page.waitForResponse((r) => isSettingsRead(r.url()));
    await page.keyboard.type(c.first);
    await page.keyboard.press("Enter");
    await writes(c, c.first);
    await page.keyboard.type(c.then);
    release();
    await (await readBack).finished();
    // The value read back (the first part) reached the row; what was typed since stays.
    assert.deepEqual(await stateOf(node), { connected: true, focused: true, value: String(c.want) });
    await page.keyboard.press("Enter");
    await writes(c, c.want);
  });
});

test("a read begun before a commit was stored does not show the older value over it", async () => {
  await withSettingsTab(async ({ page, writes, written }) => {
    const c = kCases[0];
    const node = await focusEmpty(page, c);
    // Every read is held until the second commit has been sent, and that
    // commit's write until the older reads are shown.
    let releaseReads;
    const readsMayGo = new Promise((resolve) => (releaseReads = resolve));
    await page.route((url) => isSettingsRead(url.href), async (route) => {
      await readsMayGo;
      await route.continue();
    });
    await page.keyboard.type(c.first);
    await page.keyboard.press("Enter");
    await writes(c, c.first);
    let releaseWrite, heldWrite;
    const writeMayGo = new Promise((resolve) => (releaseWrite = resolve));
    const writeHeld = new Promise((resolve) => (heldWrite = resolve));
    await page.route((url) => isSettingsWrite(url.href), async (route) => {
      if (route.request().postDataBuffer()?.includes(c.at[1])) {
        heldWrite();
        await writeMayGo;
      }
      await route.continue();
    });
    await page.keyboard.type(c.then);
    await page.keyboard.press("Enter");
    await writeHeld;
    // A token made meanwhile (a click that leaves the focus where it is) is
    // what tells that the reads, all served before the second commit is
    // stored, have been shown.
    await page.getByTestId("mcp-new-token").dispatchEvent("click");
    await eventually(async () => String((await written([kServer, "token"])) ?? "") !== "");
    releaseReads();
    await page.locator("[data-testid=mcp-token-state]", { hasText: "A token is set." }).waitFor();
    assert.deepEqual(await stateOf(node), { connected: true, focused: true, value: String(c.want) });
    releaseWrite();
    await writes(c, c.want);
    assert.deepEqual(await stateOf(node), { connected: true, focused: true, value: String(c.want) });
  });
});
