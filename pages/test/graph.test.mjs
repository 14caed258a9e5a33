// The graph tab in Debian's chromium against the whole editor window over a
// fixture vault: a note's neighbourhood one or two steps out, titles drawn as
// text, notes opened by a click or the keys, and a graph of 500 notes.
import assert from "node:assert/strict";
import { test } from "node:test";
import { launchForFile } from "./testing/browser.mjs";
import { openFromTree, scanned, treeItem, withVault } from "./testing/editor.mjs";

const browser = await launchForFile();

const kHostile = "<img src=x onerror=alert(1)>";
const nodes = (page) => page.getByTestId("graph").locator("[data-node]").evaluateAll((els) => els.map((e) => e.dataset.node).sort());

test("Ctrl+G draws the open note's neighbourhood, a second step on asking, names as text, and a click opens a note", async () => {
  const files = {
    "A.md": "# A\n\nTo [[B]] and [[Odd]].\n",
    "B.md": "# B\n\nOn to [[C]].\n",
    "C.md": "# C\n",
    "D.md": "# D\n\nBack to [[A]].\n",
    "Odd.md": `---\ntitle: "${kHostile}"\n---\n# Odd\n`,
  };
  await withVault(browser, files, async ({ page, server }) => {
    await scanned(server);
    await openFromTree(page, "A.md");
    await page.keyboard.press("Control+g");
    const graph = page.getByTestId("graph");
    await graph.locator('[data-node="D.md"]').waitFor();
    assert.deepEqual(await nodes(page), ["A.md", "B.md", "D.md", "Odd.md"]);
    assert.equal(await graph.locator('[data-node="Odd.md"] text').textContent(), kHostile);
    assert.equal(await page.locator("img").count(), 0, "a title made no element");
    assert.ok((await page.getByTestId("tabs").getByRole("tab").allTextContents()).includes("Graph: A×"));

    await graph.getByLabel("2 steps").check();
    await graph.locator('[data-node="C.md"]').waitFor();
    assert.deepEqual(await nodes(page), ["A.md", "B.md", "C.md", "D.md", "Odd.md"]);
    await graph.getByLabel("1 step").check();
    await graph.locator('[data-node="C.md"]').waitFor({ state: "detached" });

    await graph.locator('[data-node="B.md"]').click();
    await page.locator('[data-testid=note-tab][data-path="B.md"] .cm-content').waitFor();
  });
});

test("a graph of 500 notes lays them out apart from one another, each reachable by a click or the keys", { timeout: 120_000 }, async () => {
  const files = { "Hub.md": `# Hub\n\n${Array.from({ length: 499 }, (_, i) => `[[Note ${i + 1}]]`).join("\n")}\n` };
  for (let i = 1; i <= 499; i++) files[`Notes/Note ${i}.md`] = `# Note ${i}\n`;
  await withVault(browser, files, async ({ page, server }) => {
    await scanned(server);
    await treeItem(page, "Hub.md").waitFor();
    await openFromTree(page, "Hub.md");
    await page.keyboard.press("Control+g");
    const graph = page.getByTestId("graph");
    await graph.getByTestId("graph-count").getByText("500 notes").waitFor();
    // No two notes' marks lie on one another on screen.
    const closest = await graph.locator("[data-node] circle").evaluateAll((els) => {
      const centres = els.map((e) => {
        const r = e.getBoundingClientRect();
        return [r.x + r.width / 2, r.y + r.height / 2, r.width];
      });
      let least = Infinity;
      for (let i = 0; i < centres.length; i++) {
        for (let j = i + 1; j < centres.length; j++) {
          least = Math.min(least, Math.hypot(centres[i][0] - centres[j][0], centres[i][1] - centres[j][1]));
        }
      }
      return { least, mark: Math.max(...centres.slice(1).map((c) => c[2])) };
    });
    assert.ok(closest.least >= closest.mark, JSON.stringify(closest));

    await graph.locator('[data-node="Notes/Note 250.md"]').click();
    await page.locator('[data-testid=note-tab][data-path="Notes/Note 250.md"] .cm-content').waitFor();
    await page.getByTestId("tabs").getByRole("button", { name: "Graph: Hub", exact: true }).click();
    await graph.locator('[data-node="Notes/Note 17.md"]').focus();
    await page.keyboard.press("Enter");
    await page.locator('[data-testid=note-tab][data-path="Notes/Note 17.md"] .cm-content').waitFor();
  });
});
