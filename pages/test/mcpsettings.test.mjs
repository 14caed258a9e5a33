// The MCP server's settings in the settings tab, in Debian's chromium
// against the real page handler with the MCP server and the vault tools
// laid out: switched on and given a port as the settings file then holds
// them, a token made by the page shown once with a copy button and never
// again after a reload, while the file and the page's settings answer hold
// only its digest (one written in the clear becomes its digest); the tool
// plugins it lends named.
import assert from "node:assert/strict";
import { createHash } from "node:crypto";
import { join } from "node:path";
import { test } from "node:test";
import { launchForFile } from "./testing/browser.mjs";
import { runCommand } from "./testing/editor.mjs";
import { eventually } from "./testing/eventually.mjs";
import { withServedPage } from "./testing/page.mjs";
import { bundledPluginFolder, fixture } from "./testing/server.mjs";

const kServer = "qx.quorl.agents.mcp.server";
const browser = await launchForFile();

const digestOf = (token) => `sha256:${createHash("sha256").update(token).digest("hex")}`;

// What the page's own settings calls answer, as text.
const settingsAnswer = (page) =>
  page.evaluate(async () => {
    const answer = await fetch("/quorl.v1.SettingsService/GetSettings", { method: "POST", headers: { "Content-Type": "application/json" }, body: "{}" });
    return `${answer.status} ${await answer.text()}`;
  });

const written = async (server) => {
  const { text } = await server.control("settings");
  return text ? (JSON.parse(text)[kServer] ?? {}) : {};
};

test("the MCP server is switched on, given a port, and a token made here is shown once", async () => {
  const dir = await fixture({ "Harbour/Tide.md": "# Tide\n" });
  try {
    await withServedPage(
      browser,
      { editor: true, vaults: [join(dir.dir, "Harbour")], plugins: [kServer, "qx.quorl.agents.tools.vault"].map(bundledPluginFolder) },
      async ({ page, server }) => {
        const open = async () => {
          await runCommand(page, "app:settings");
          await page.getByTestId("mcp-settings").waitFor();
        };
        await open();
        assert.equal(await page.getByTestId("mcp-client").textContent(), "No outside client is connected.");
        assert.equal(await page.getByTestId("mcp-token-state").textContent(), "No token is set: no client can connect.");
        assert.deepEqual(await page.getByTestId("mcp-tools").locator("li").allTextContents(), ["Vault tools: every tool, reading and writing"]);

        // Off by default; switched on and moved to another port.
        assert.equal(await page.getByTestId("mcp-enabled").isChecked(), false);
        // Each write is read back before the next: one at a time.
        await page.getByTestId("mcp-enabled").check();
        await eventually(async () => (await written(server)).enabled === true);
        await page.locator("[data-testid=mcp-enabled]:checked").waitFor();
        await page.getByTestId("mcp-port").fill("40123");
        await page.getByTestId("mcp-port").press("Enter");
        await eventually(async () => (await written(server)).port === 40123);
        await eventually(async () => (await page.getByTestId("mcp-port").inputValue()) === "40123");

        await page.getByTestId("mcp-new-token").click();
        const token = await page.getByTestId("mcp-token").textContent();
        assert.match(token, /^[0-9a-f]{64}$/);
        await eventually(async () => (await written(server)).token === digestOf(token));
        const answer = await settingsAnswer(page);
        assert.match(answer, /^200 /);
        assert.equal(answer.includes(digestOf(token)), true);
        assert.equal(answer.includes(token), false);
        await page.getByTestId("mcp-copy").click();
        await page.getByTestId("mcp-copy").filter({ hasText: "Copied" }).waitFor();
        assert.equal(await page.evaluate(() => navigator.clipboard.readText()), token);
        assert.equal(await page.getByTestId("mcp-token-state").textContent(), "A token is set.");

        // Once put away, or in a page loaded again, it is not shown.
        await page.getByTestId("mcp-token-done").click();
        assert.equal(await page.getByTestId("mcp-token").count(), 0);
        await page.reload();
        await page.waitForSelector("[data-testid=app][data-started=yes]");
        await open();
        assert.equal(await page.getByTestId("mcp-token-state").textContent(), "A token is set.");
        assert.equal(await page.getByTestId("mcp-enabled").isChecked(), true);
        assert.equal(await page.getByTestId("mcp-port").inputValue(), "40123");
        assert.equal((await page.locator("body").innerText()).includes(token), false);
        assert.equal((await settingsAnswer(page)).includes(token), false);

        // A token an earlier version wrote in the clear becomes its digest.
        const plain = "0123456789abcdef".repeat(4);
        await page.evaluate(async ([id, value]) => {
          const body = JSON.stringify({ settings: [{ at: [id, "token"], value: JSON.stringify(value) }] });
          await fetch("/quorl.v1.SettingsService/WriteSettings", { method: "POST", headers: { "Content-Type": "application/json" }, body });
        }, [kServer, plain]);
        await page.reload();
        await page.waitForSelector("[data-testid=app][data-started=yes]");
        await open();
        await eventually(async () => (await written(server)).token === digestOf(plain));
        assert.equal(await page.getByTestId("mcp-token-state").textContent(), "A token is set.");
        assert.equal((await settingsAnswer(page)).includes(plain), false);
      },
      {
        contextOptions: { permissions: ["clipboard-read", "clipboard-write"] },
        // The test server's plugin host is not handed the settings file, so
        // the server switched on here stays off there and serves no manifest.
        filter: (problems) => problems.filter((p) => !p.includes(`404 () (/plugin/${kServer}/manifest.json)`)),
      },
    );
  } finally {
    await dir.remove();
  }
});

// The palette's command opens the settings at the server's group, which
// sits below the application's own groups: scrolled so that its heading is
// at the top of the page (or the page at its end), while the plain
// settings open at the top.
test("the MCP server's settings open from the palette at their group", async () => {
  const dir = await fixture({ "Harbour/Tide.md": "# Tide\n" });
  try {
    await withServedPage(
      browser,
      { editor: true, vaults: [join(dir.dir, "Harbour")], plugins: [kServer, "qx.quorl.agents.tools.vault"].map(bundledPluginFolder) },
      async ({ page }) => {
        const scroll = () => page.getByTestId("settings-page").evaluate((el) => el.scrollTop);
        const groupTop = () =>
          page.getByTestId("settings-page").evaluate((el, id) => {
            const group = el.querySelector(`[data-group="plugin:${id}"]`);
            return group ? group.getBoundingClientRect().top - el.getBoundingClientRect().top : NaN;
          }, kServer);
        await runCommand(page, "app:settings");
        await page.getByTestId("mcp-settings").waitFor();
        assert.equal(await scroll(), 0);
        // Below the fold at first.
        const below = await groupTop();
        assert.ok(below > (await page.getByTestId("settings-page").evaluate((el) => el.clientHeight)), String(below));

        // At the top, or as near as the page's end lets it come.
        const atEnd = () => page.getByTestId("settings-page").evaluate((el) => el.scrollTop + el.clientHeight >= el.scrollHeight - 1);
        await runCommand(page, "app:mcp-settings");
        await eventually(async () => (await scroll()) > 0 && (Math.abs(await groupTop()) < 2 || (await atEnd())));
        assert.ok((await groupTop()) < below);
        // Asked once: the page scrolled by hand stays where it is put.
        await page.getByTestId("settings-page").evaluate((el) => el.scrollTo(0, 0));
        await page.getByTestId("mcp-enabled").waitFor();
        assert.equal(await scroll(), 0);
      },
      {
        filter: (problems) => problems.filter((p) => !p.includes(`404 () (/plugin/${kServer}/manifest.json)`)),
      },
    );
  } finally {
    await dir.remove();
  }
});
