// Where the window's notices sit, in Debian's chromium against the whole
// editor window: above the status bar, and clear of the chat panel's Send.
import assert from "node:assert/strict";
import { test } from "node:test";
import { launchForFile } from "./testing/browser.mjs";
import { runCommand, withVault } from "./testing/editor.mjs";
import { eventually } from "./testing/eventually.mjs";

const browser = await launchForFile();

const overlap = (a, b) => a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;

test("notices cover neither the status bar nor the chat panel's Send", async () => {
  await withVault(browser, { "a.md": "# A\n" }, async ({ page, server }) => {
    await server.control("task", { id: "t", title: "Indexing", error: "disk full" });
    const notice = page.locator('[data-notice="task:t"]');
    await notice.waitFor();
    const bar = await page.getByTestId("status-bar").boundingBox();
    assert.ok(!overlap(await notice.boundingBox(), bar), "the status bar stays in view");

    await runCommand(page, "app:chat");
    const send = page.getByTestId("chat-panel").getByRole("button", { name: "Send" });
    await send.waitFor();
    await eventually(async () => !overlap(await notice.boundingBox(), await send.boundingBox()));
    assert.ok(!overlap(await notice.boundingBox(), await page.getByTestId("chat-panel").boundingBox()), "clear of the whole panel");
  });
});
