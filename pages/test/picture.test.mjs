// A picture of the vault in Debian's chromium against the whole editor
// window: it opens in a picture tab, drawn and scaled to fit, not in the
// note tab (which refused it as no note).
import assert from "node:assert/strict";
import { test } from "node:test";
import { launchForFile } from "./testing/browser.mjs";
import { eventually } from "./testing/eventually.mjs";
import { treeItem, withVault } from "./testing/editor.mjs";

const browser = await launchForFile();

// A 4000 by 1 pixel PNG: far wider than any tab.
const kWidePng = Buffer.from(
  "iVBORw0KGgoAAAANSUhEUgAAD6AAAAABCAAAAADvHA58AAAAG0lEQVR42u3BIQEAAAACIKc73RkWIAUAAADuBouR0Gq49XffAAAAAElFTkSuQmCC",
  "base64",
);

test("a picture opens in a picture tab, scaled to fit, and a note beside it still opens as a note", async () => {
  await withVault(browser, { "Scans/wide.png": kWidePng, "Scans/plain.md": "# Plain\n" }, async ({ page }) => {
    await treeItem(page, "Scans").click();
    await treeItem(page, "Scans/wide.png").click();
    const tab = page.locator('[data-testid=picture-tab][data-path="Scans/wide.png"]');
    await tab.waitFor();
    const picture = tab.getByTestId("picture");
    await eventually(async () => (await picture.evaluate((img) => img.complete && img.naturalWidth)) === 4000);
    const [shown, room] = await Promise.all([picture.evaluate((img) => img.getBoundingClientRect().width), tab.evaluate((el) => el.getBoundingClientRect().width)]);
    assert.ok(shown > 0 && shown <= room, `the picture is ${shown} px wide in a tab of ${room} px`);
    assert.equal(await page.getByTestId("note-tab").count(), 0, "no note tab tried to read it");
    assert.deepEqual(await page.getByTestId("tabs").getByRole("tab").allTextContents(), ["wide.png×"]);

    await treeItem(page, "Scans/plain.md").click();
    await page.locator('[data-testid=note-tab][data-path="Scans/plain.md"] .cm-content').waitFor();
  });
});
