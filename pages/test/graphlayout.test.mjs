// The local graph's layout over a table of graph shapes, without a page: no
// two notes' marks or drawn names meet, the view holds them all, the same
// graph gives the same places, and every note and link of the answer is kept.
import assert from "node:assert/strict";
import { before, test } from "node:test";
import { importModules } from "./testing/bundle.mjs";

let m;
before(async () => {
  m = await importModules(["app/src/graphlayout.ts"]);
});

const note = (path, title = path.replace(/\.md$/, "")) => ({ path, title });
const first = (path, title) => ({ note: note(path, title) });
const second = (path, via, title) => ({ note: note(path, title), relatedTo: via });
const range = (n) => Array.from({ length: n }, (_, i) => i);

// A hub's neighbours, each with notes of its own at the second step.
function star(spokes, leaves, title = (i) => `Spoke ${i}`) {
  const related = range(spokes).map((i) => first(`s${i}.md`, title(i)));
  for (const i of range(spokes)) for (const j of range(leaves)) related.push(second(`s${i}-${j}.md`, `s${i}.md`, `Leaf ${i}.${j}`));
  return { focus: note("Hub.md"), related, connections: [] };
}

// Notes linked in a ring around the focus, each leading to a note of an
// outer ring whose notes also link one another.
function twoRings(n) {
  const related = range(n).map((i) => first(`in${i}.md`, `Inner ring ${i}`));
  for (const i of range(n)) related.push(second(`out${i}.md`, `in${i}.md`, `Outer ring ${i}`));
  const connections = range(n).flatMap((i) => [
    { first: `in${i}.md`, second: `in${(i + 1) % n}.md` },
    { first: `out${i}.md`, second: `out${(i + 1) % n}.md` },
  ]);
  return { focus: note("Centre.md"), related, connections };
}

const shapes = [
  ["no answer yet", undefined],
  ["a note alone", { focus: note("Alone.md"), related: [], connections: [] }],
  ["a star of 30", star(30, 0)],
  ["a star of 30 at two steps", star(30, 3)],
  ["a star of 41, a disc rather than a ring", star(41, 2)],
  ["three notes reached through one neighbour", star(1, 3)],
  ["twenty notes reached through one neighbour", star(1, 20)],
  ["two rings", twoRings(16)],
  [
    "a chain",
    {
      focus: note("Middle.md"),
      related: [first("Left.md"), first("Right.md"), second("Far left.md", "Left.md"), second("Far right.md", "Right.md")],
      connections: [],
    },
  ],
  [
    "notes reached through two neighbours, and a neighbour again at the second step",
    {
      focus: note("F.md"),
      related: [first("A.md"), first("B.md"), second("C.md", "A.md"), second("C.md", "B.md"), second("B.md", "A.md"), second("D.md", "B.md")],
      connections: [{ first: "A.md", second: "B.md" }],
    },
  ],
  [
    "duplicate titles",
    {
      focus: note("Index.md", "Index"),
      related: [
        ...range(12).map((i) => first(`Folder ${i}/Index.md`, "Index")),
        ...range(12).map((i) => second(`Folder ${i}/Sub/Index.md`, `Folder ${i}/Index.md`, "Index")),
      ],
      connections: [],
    },
  ],
  [
    "long labels",
    star(12, 2, (i) => `${"A title far longer than any pane could show in one line ".repeat(4)}${i}`),
  ],
  [
    "wide letters and no titles",
    {
      focus: note("日本語のノート.md", ""),
      related: [
        ...range(10).map((i) => first(`庭の日記 ${i}.md`, "")),
        ...range(10).map((i) => second(`Untitled ${i}.md`, `庭の日記 ${i}.md`, "")),
      ],
      connections: [],
    },
  ],
  [
    "notes reached through a note outside the answer",
    { focus: note("F.md"), related: [first("A.md"), ...range(8).map((i) => second(`o${i}.md`, "Missing.md"))], connections: [] },
  ],
  ["a graph too big to name every note", star(40, 4)],
];

// Names measured as an estimate does, and as a wider font would draw them.
const measures = [
  ["estimated widths", () => m.estimateWidth],
  ["a wide font", () => (text, size) => [...text].length * size],
];

// Each node's box as drawn: its mark, and its name when names are drawn.
function boxes(layout, measure) {
  return layout.nodes.map((n) => {
    const r = m.markRadius(n.depth);
    if (!layout.labelled && n.depth !== 0) return [n.x - r, n.y - r, n.x + r, n.y + r];
    const size = m.fontSize(n.depth);
    const width = measure(n.label, size, n.depth === 0);
    return [n.x - r, n.y + Math.min(-r, m.kLabelY - size), n.x + m.kLabelX + width, n.y + Math.max(r, m.kLabelY + 0.3 * size)];
  });
}

// The closest two boxes come, in the drawing's units (negative: they meet).
function closest(layout, measure) {
  const b = boxes(layout, measure);
  let least = Infinity;
  let pair = "";
  for (let i = 0; i < b.length; i++) {
    for (let j = i + 1; j < b.length; j++) {
      const apart = Math.max(b[j][0] - b[i][2], b[i][0] - b[j][2], b[j][1] - b[i][3], b[i][1] - b[j][3]);
      if (apart < least) [least, pair] = [apart, `${layout.nodes[i].path} and ${layout.nodes[j].path}`];
    }
  }
  return { least, pair };
}

for (const [name, graph] of shapes) {
  test(`the layout keeps every note's mark and name apart: ${name}`, () => {
    for (const [how, make] of measures) {
      const measure = make();
      const layout = m.layoutGraph(graph, "Fallback.md", measure);
      // Names drawn with a halo need a little room beyond their boxes.
      const { least, pair } = closest(layout, measure);
      assert.ok(least >= 4, `${pair} are ${least.toFixed(1)} apart (${how})`);
      const [left, top, right, bottom] = layout.bounds;
      for (const b of boxes(layout, measure)) {
        assert.ok(b[0] >= left - 1e-6 && b[1] >= top - 1e-6 && b[2] <= right + 1e-6 && b[3] <= bottom + 1e-6, `the view holds every box (${how})`);
      }
      assert.deepEqual(m.layoutGraph(graph, "Fallback.md", measure), layout, `the same graph, the same places (${how})`);

      // Every note of the answer once, the focus first at the middle, and
      // every link between two of them.
      const paths = [graph?.focus?.path || "Fallback.md", ...(graph?.related ?? []).map((r) => r.note.path)];
      assert.deepEqual(layout.nodes.map((n) => n.path).sort(), [...new Set(paths)].sort());
      assert.deepEqual([layout.nodes[0].x, layout.nodes[0].y], [0, 0]);
      const at = new Map(layout.nodes.map((n, i) => [n.path, i]));
      const want = new Set();
      const link = (a, b) => {
        if (a !== undefined && b !== undefined && a !== b) want.add(a < b ? `${a} ${b}` : `${b} ${a}`);
      };
      for (const r of graph?.related ?? []) link(r.relatedTo ? at.get(r.relatedTo) : 0, at.get(r.note.path));
      for (const c of graph?.connections ?? []) link(at.get(c.first), at.get(c.second));
      assert.deepEqual(new Set(layout.edges.map(([a, b]) => `${a} ${b}`)), want);
    }
  });
}

test("a long name is cut in its middle, so that names differing at their end still tell apart", () => {
  const cases = [
    ["Garden journal", "Garden journal"],
    ["Exactly twenty-eight letters", "Exactly twenty-eight letters"],
    ["Spoke note with a long name 12", "Spoke note with a…ng name 12"],
    ["Meeting notes for the planning group 2026-03-02", "Meeting notes for…2026-03-02"],
    ["日本語のノートの名前がとても長い場合にはどうなるでしょうか", "日本語のノートの名前がとても長い場…はどうなるでしょうか"],
  ];
  for (const [title, want] of cases) {
    assert.equal(m.labelOf(title), want, title);
    assert.ok([...m.labelOf(title)].length <= 28, title);
  }
  const spokes = range(40).map((i) => m.labelOf(`Spoke note with a long name ${i}`));
  assert.equal(new Set(spokes).size, 40, "forty names drawn as forty");
});

test("notes of one title in several folders are drawn with their folders, other names as they are", () => {
  const graph = {
    focus: note("Index.md", "Index"),
    related: [
      first("Projects/Index.md", "Index"),
      first("Projects/Garden journal.md", "Garden journal"),
      second("Projects/Old/Index.md", "Projects/Index.md", "Index"),
      second("Archive/A note whose title runs on and on.md", "Projects/Index.md", "A note whose title runs on and on"),
    ],
    connections: [],
  };
  const labels = Object.fromEntries(m.layoutGraph(graph, "Index.md").nodes.map((n) => [n.path, n.label]));
  assert.deepEqual(labels, {
    "Index.md": "Index",
    "Projects/Index.md": "Index (Projects)",
    "Projects/Garden journal.md": "Garden journal",
    "Projects/Old/Index.md": "Index (Projects/Old)",
    "Archive/A note whose title runs on and on.md": "A note whose titl…on and on",
  });
});

// The second step stands just beyond the first's marks, not beyond its
// longest name: a neighbourhood of a few dozen notes then fits half a window
// with every name at its size.
test("a small neighbourhood at two steps fits half a window at full size", () => {
  for (const [spokes, leaves] of [
    [5, 3],
    [10, 3],
    [3, 10],
  ]) {
    const [left, top, right, bottom] = m.layoutGraph(star(spokes, leaves, (i) => `Spoke note ${i}`), "Hub.md").bounds;
    assert.ok(right - left < 560 && bottom - top < 560, `${spokes}×${leaves}: ${Math.round(right - left)}×${Math.round(bottom - top)}`);
  }
});

// A crowd fills the room around it: the drawing covers no more than a few
// times what its boxes do, else the fitted view shrinks every mark and name
// out of sight.
test("crowds of notes are packed, not pushed ever further out, with bounded work", () => {
  for (const [name, graph, labelled] of [
    ["thousands reached through one neighbour, named", star(1, 3000), true],
    ["three hundred neighbours with five notes each", star(300, 5), undefined],
    ["ten neighbours with three hundred notes each", star(10, 300), undefined],
    ["sixty neighbours with four notes each, named", star(60, 4), true],
  ]) {
    const layout = m.layoutGraph(graph, "Hub.md", m.estimateWidth, labelled);
    assert.equal(layout.nodes.length, new Set([graph.focus.path, ...graph.related.map((r) => r.note.path)]).size, name);
    assert.ok(closest(layout, m.estimateWidth).least >= 4, name);
    const cover = boxes(layout, m.estimateWidth).reduce((sum, b) => sum + (b[2] - b[0]) * (b[3] - b[1]), 0);
    const [left, top, right, bottom] = layout.bounds;
    const ratio = ((right - left) * (bottom - top)) / cover;
    assert.ok(ratio < 12, `${name}: the drawing is ${ratio.toFixed(0)} times what its notes cover`);
  }
});
