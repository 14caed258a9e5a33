// The graph tab in Debian's chromium against the whole editor window over a
// fixture vault: a note's neighbourhood one or two steps out, titles drawn as
// text, notes opened by a click or the keys, and a graph of 500 notes.
import assert from "node:assert/strict";
import { readdirSync, readFileSync, statSync } from "node:fs";
import { join, relative } from "node:path";
import { test } from "node:test";
import { launchForFile } from "./testing/browser.mjs";
import { importModules } from "./testing/bundle.mjs";
import { openFromTree, scanned, treeItem, withVault } from "./testing/editor.mjs";
import { pagesDir } from "./testing/server.mjs";

const browser = await launchForFile();
const layout = await importModules(["app/src/graphlayout.ts"]);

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

// The vault is slow to tell a file's kind (its index busy): Ctrl+G pressed
// right after a click in the files pane, before the note's tab opened,
// opens the graph of the note clicked once its tab is there.
test("Ctrl+G pressed right after a click in the files pane opens the graph of the note clicked, whose tab is still opening", async () => {
  const files = { "A.md": "# A\n\nTo [[B]].\n", "B.md": "# B\n" };
  await withVault(browser, files, async ({ page, server }) => {
    await scanned(server);
    await treeItem(page, "A.md").waitFor();
    let slow = 0;
    await page.route("**/quorl.v1.FileService/ListFileKinds", async (route) => {
      slow += 1;
      await new Promise((resolve) => setTimeout(resolve, 1500));
      await route.continue();
    });
    await treeItem(page, "A.md").click();
    await page.keyboard.press("Control+g");
    await page.getByTestId("graph").locator('[data-node="B.md"]').waitFor();
    assert.ok(slow > 0, "the kind was asked through the slow route");
    assert.deepEqual(await page.getByTestId("tabs").getByRole("tab").allTextContents(), ["A×", "Graph: A×"]);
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

// The sample vault's notes, as the window opens them.
function sampleNotes() {
  const root = join(pagesDir, "..", "examples", "vault");
  const files = {};
  const walk = (dir) => {
    for (const name of readdirSync(dir)) {
      const full = join(dir, name);
      if (statSync(full).isDirectory()) walk(full);
      else if (name.endsWith(".md")) files[relative(root, full)] = readFileSync(full, "utf8");
    }
  };
  walk(root);
  return files;
}

// A star of 16 notes around a hub, each with two notes of its own and one
// shared with its neighbour, and a clique of six that all link one another,
// with long names: 63 notes, all named, dense enough that places clash
// unless the layout keeps them apart.
function starAndClique() {
  const files = {};
  const spokes = Array.from({ length: 16 }, (_, i) => `Spoke note with a long name ${i + 1}`);
  const clique = Array.from({ length: 6 }, (_, i) => `Clique ${i + 1}`);
  files["Hub.md"] = `# Hub\n\n${[...spokes, ...clique].map((s) => `[[${s}]]`).join("\n")}\n`;
  spokes.forEach((s, i) => {
    const own = [`Leaf ${i}a`, `Leaf ${i}b`, `Shared ${Math.floor(i / 2)}`];
    files[`${s}.md`] = `# ${s}\n\n${own.map((o) => `[[${o}]]`).join(" ")}\n`;
    for (const o of own) files[`${o}.md`] = `# ${o}\n`;
  });
  for (const c of clique) files[`${c}.md`] = `# ${c}\n\n${clique.filter((o) => o !== c).map((o) => `[[${o}]]`).join(" ")}\n`;
  return files;
}

// The pairs of notes whose drawn marks or names meet on screen.
const overlaps = (page) =>
  page
    .getByTestId("graph")
    .locator("[data-node]")
    .evaluateAll((groups) => {
      const boxes = groups.map((g) => ({
        path: g.dataset.node,
        parts: [...g.querySelectorAll("circle, text")]
          .filter((e) => getComputedStyle(e).display !== "none")
          .map((e) => e.getBoundingClientRect()),
      }));
      const meet = (a, b) => a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
      const out = [];
      for (let i = 0; i < boxes.length; i++) {
        for (let j = i + 1; j < boxes.length; j++) {
          if (boxes[i].parts.some((a) => boxes[j].parts.some((b) => meet(a, b)))) out.push(`${boxes[i].path} × ${boxes[j].path}`);
        }
      }
      return out;
    });

for (const [name, files, focus] of [
  ["the sample vault's Welcome note", sampleNotes(), "Welcome.md"],
  ["the sample vault's Garden journal", sampleNotes(), "Garden journal.md"],
  ["a star with a clique", starAndClique(), "Hub.md"],
]) {
  test(`at two steps no two notes' marks or names overlap and the names stay readable: ${name}`, { timeout: 120_000 }, async () => {
    await withVault(browser, files, async ({ page, server }) => {
      await scanned(server);
      await openFromTree(page, focus);
      await page.keyboard.press("Control+g");
      const graph = page.getByTestId("graph");
      const count = graph.getByTestId("graph-count");
      const notes = ([el, more]) => Number(el.textContent.split(" ")[0]) > more;
      // The first step's notes, then the second's.
      await page.waitForFunction(notes, [await count.elementHandle(), 1]);
      const oneStep = Number((await count.textContent()).split(" ")[0]);
      await graph.getByLabel("2 steps").check();
      await page.waitForFunction(notes, [await count.elementHandle(), oneStep]);
      const drawn = await graph.locator("[data-node] text:visible").count();
      assert.ok(drawn > 10, `${drawn} names drawn`);
      assert.deepEqual(await overlaps(page), []);
      // Fitted to the pane, the names stay readable: drawn at 10 px or more.
      const drawnAt = await graph.locator("svg").evaluate((svg) => 12 * svg.getScreenCTM().a);
      assert.ok(drawnAt >= 10, `names drawn at ${drawnAt.toFixed(1)} px`);
    });
  });
}

test("the layout keeps every box apart, the same each time, and places thousands of notes", () => {
  const related = [];
  for (let i = 0; i < 60; i++) related.push({ note: { path: `n${i}.md`, title: `Note number ${i}` } });
  for (let i = 0; i < 60; i++) {
    for (let j = 0; j < 4; j++) related.push({ note: { path: `m${(i * 4 + j) % 150}.md`, title: "M" }, relatedTo: `n${i}.md` });
  }
  const graph = { focus: { path: "f.md", title: "Focus" }, related, connections: [] };
  for (const labelled of [true, false]) {
    const a = layout.layoutGraph(graph, "f.md", layout.estimateWidth, labelled);
    assert.deepEqual(layout.layoutGraph(graph, "f.md", layout.estimateWidth, labelled), a, "the same graph, the same places");
    const box = (n) => {
      const r = layout.markRadius(n.depth);
      if (!labelled && n.depth !== 0) return [n.x - r, n.y - r, n.x + r, n.y + r];
      const size = layout.fontSize(n.depth);
      const width = layout.estimateWidth(n.label, size, n.depth === 0);
      return [n.x - r, n.y + layout.kLabelY - size, n.x + layout.kLabelX + width, n.y + Math.max(r, layout.kLabelY + 0.3 * size)];
    };
    const boxes = a.nodes.map(box);
    for (let i = 0; i < boxes.length; i++) {
      for (let j = i + 1; j < boxes.length; j++) {
        const [p, q] = [boxes[i], boxes[j]];
        assert.ok(!(p[0] < q[2] && q[0] < p[2] && p[1] < q[3] && q[1] < p[3]), `${a.nodes[i].path} and ${a.nodes[j].path} meet (labelled: ${labelled})`);
      }
    }
    const [left, top, right, bottom] = a.bounds;
    for (const b of boxes) assert.ok(b[0] >= left - 1 && b[1] >= top - 1 && b[2] <= right + 1 && b[3] <= bottom + 1, "the view holds every box");
  }
  const many = { focus: { path: "f.md" }, related: Array.from({ length: 5000 }, (_, i) => ({ note: { path: `x${i}.md`, title: `x${i}` }, relatedTo: i < 100 ? "" : `x${i % 100}.md` })), connections: [] };
  assert.equal(layout.layoutGraph(many, "f.md").nodes.length, 5001);
});
