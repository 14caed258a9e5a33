// How the search box makes its rows out of the three searches' answers and
// out of a query's, as tables: one row per note in the place of its first
// finding, the best snippet, titles and folders, and what counts as a query.
import assert from "node:assert/strict";
import { before, test } from "node:test";
import { importModules } from "./testing/bundle.mjs";

let m;
before(async () => {
  m = await importModules(["app/src/searchhits.ts"]);
});

const note = (path, title) => ({ path, title });
const name = (path, title, ranges, heading) => ({ note: note(path, title), ranges, ...(heading ? { heading: { text: heading } } : {}) });
const text = (path, snippet, matchRanges, title) => ({ path, note: title === undefined ? undefined : note(path, title), title: "", text: snippet, matchRanges });
const brief = (hits) => hits.map((h) => [h.path, h.title, h.folder, h.snippet, h.titleRanges, h.ranges]);

test("a note found by several searches is one row, where it was found first, with its best text snippet", () => {
  const cases = [
    {
      what: "a name hit and a words hit of one note",
      names: [name("Projects/Garden plan.md", "Garden plan", [{ start: 0, end: 6 }])],
      words: [text("Other.md", "the garden wall", [{ start: 4, end: 10 }], "Other"), text("Projects/Garden plan.md", "The **garden** grows", [{ start: 6, end: 12 }], "Garden plan")],
      meaning: [],
      want: [
        ["Projects/Garden plan.md", "Garden plan", "Projects", "The garden grows", [{ start: 0, end: 6 }], [{ start: 4, end: 10 }]],
        ["Other.md", "Other", "", "the garden wall", [], [{ start: 4, end: 10 }]],
      ],
    },
    {
      what: "two passages of one note: the first, ranked higher, is its snippet",
      names: [],
      words: [text("a.md", "first passage", [], "A"), text("a.md", "second passage", [], "A")],
      meaning: [text("a.md", "meaning passage", [], "A"), text("b.md", "only by meaning", [], "B")],
      want: [
        ["a.md", "A", "", "first passage", [], []],
        ["b.md", "B", "", "only by meaning", [], []],
      ],
    },
    {
      what: "a heading matched by name is the snippet until a text hit gives one",
      names: [name("n.md", "N", [{ start: 0, end: 4 }], "Pests and more"), name("m.md", "M", [{ start: 0, end: 4 }], "Pests")],
      words: [text("m.md", "pests eat", [{ start: 0, end: 5 }], "M")],
      meaning: [],
      want: [
        ["n.md", "N", "", "Pests and more", [], [{ start: 0, end: 4 }]],
        ["m.md", "M", "", "pests eat", [], [{ start: 0, end: 5 }]],
      ],
    },
    {
      what: "a match only in the heading that repeats the title gives no snippet; a match beyond it does",
      names: [
        name("Weekly plan.md", "Weekly plan", [{ start: 0, end: 6 }]),
        name("Weekly plan.md", "Weekly plan", [{ start: 0, end: 6 }], "Weekly plan"),
        name("Weekly log.md", "Weekly log", [{ start: 0, end: 6 }]),
      ],
      words: [
        text("Weekly plan.md", "# Weekly plan\n\nNothing here.", [{ start: 2, end: 8 }], "Weekly plan"),
        text("Weekly log.md", "# Weekly log\n\nThe weekly chores.", [{ start: 2, end: 8 }, { start: 18, end: 24 }], "Weekly log"),
      ],
      meaning: [text("Weekly plan.md", "Nothing here.", [], "Weekly plan")],
      want: [
        ["Weekly plan.md", "Weekly plan", "", "Nothing here.", [{ start: 0, end: 6 }], []],
        ["Weekly log.md", "Weekly log", "", "Weekly log The weekly chores.", [{ start: 0, end: 6 }], [{ start: 0, end: 6 }, { start: 15, end: 21 }]],
      ],
    },
    {
      what: "a match further in than a row shows: the snippet starts a few words before it, behind an ellipsis",
      names: [],
      words: [
        text("Garden journal.md", "March 3: sowed peas and spinach. March 10: peas up. March 17: first radishes thinned.", [{ start: 68, end: 76 }], "Garden journal"),
        text("Short.md", "the radishes of March", [{ start: 4, end: 12 }], "Short"),
      ],
      meaning: [],
      want: [
        ["Garden journal.md", "Garden journal", "", "\u2026March 17: first radishes thinned.", [], [{ start: 17, end: 25 }]],
        ["Short.md", "Short", "", "the radishes of March", [], [{ start: 4, end: 12 }]],
      ],
    },
    {
      what: "a file that is no note takes its title, else its file name",
      names: [],
      words: [
        { path: "Books/manual.pdf", title: "", text: "Oil the chain", matchRanges: [] },
        { path: "Books/guide.pdf", title: "The guide", text: "A guide", matchRanges: [] },
      ],
      meaning: [],
      want: [
        ["Books/manual.pdf", "manual.pdf", "Books", "Oil the chain", [], []],
        ["Books/guide.pdf", "The guide", "Books", "A guide", [], []],
      ],
    },
  ];
  for (const c of cases) assert.deepEqual(brief(m.mergeHits(c.names, c.words, c.meaning)), c.want, c.what);
});

test("a query's results are one row per file in their order, the passage as plain text cut to its length", () => {
  const long = `# Head\n\n${"word ".repeat(100)}`;
  const hits = m.queryHits([
    text("Projects/Plan.md", "# Plan\n\nThe **plan**.", [], "Plan"),
    text("Projects/Plan.md", "another passage", [], "Plan"),
    text("Long.md", long, [], ""),
  ]);
  assert.deepEqual(
    hits.map((h) => [h.path, h.title, h.folder]),
    [
      ["Projects/Plan.md", "Plan", "Projects"],
      ["Long.md", "Long", ""],
    ],
  );
  assert.equal(hits[0].snippet, "Plan The plan.");
  assert.ok(hits[1].snippet.startsWith("Head word word") && hits[1].snippet.endsWith("…"), hits[1].snippet);
  assert.ok(hits[1].snippet.length <= 241, String(hits[1].snippet.length));
});

test("the box holds a query in query mode or after a leading ?, and a problem reads by its place", () => {
  const cases = [
    ["plan", false, undefined],
    ["?title == 'a'", false, "title == 'a'"],
    ["?", false, ""],
    ["title == 'a'", true, "title == 'a'"],
    ["?x", true, "?x"],
  ];
  for (const [text, mode, want] of cases) assert.equal(m.queryOf(text, mode), want, `${text} ${mode}`);
  const problems = [
    [{ line: 1, column: 17, message: "Syntax error: missing ')'", suggestion: "" }, "line 1, column 17: Syntax error: missing ')'"],
    [{ line: 2, column: 1, message: "undeclared reference to 'pathh'", suggestion: "path" }, "line 2, column 1: undeclared reference to 'pathh' (did you mean path?)"],
    [{ line: 0, column: 0, message: "this window runs no queries", suggestion: "" }, "this window runs no queries"],
  ];
  for (const [problem, want] of problems) assert.equal(m.problemLine(problem), want);
});

test("a note is found by its file name when its title differs, and rows of one title show their paths", () => {
  const notes = [{ path: "Projects/2026-03 plan.md" }, { path: "Inbox/plan.md" }, { path: "Other.md" }];
  assert.deepEqual(m.fileNameHits("2026-03", notes, 10), [{ note: { path: "Projects/2026-03 plan.md", title: "2026-03 plan" }, ranges: [] }]);
  assert.deepEqual(m.fileNameHits("PLAN", notes, 1).length, 1);
  assert.deepEqual(m.fileNameHits("  ", notes, 10), []);
  const hits = m.mergeHits(
    [name("Inbox/plan.md", "Plan", [{ start: 0, end: 4 }])],
    [text("Projects/Plan.md", "the plan", [{ start: 4, end: 8 }], "Plan"), text("Other.md", "a plan", [{ start: 2, end: 6 }], "Other")],
    [],
    m.fileNameHits("plan", [...notes, { path: "Projects/Plan.md" }], 10),
  );
  assert.deepEqual(
    hits.map((h) => [h.path, h.title, h.folder]),
    [
      ["Inbox/plan.md", "Plan", "Inbox/plan.md"],
      ["Projects/2026-03 plan.md", "2026-03 plan", "Projects"],
      ["Projects/Plan.md", "Plan", "Projects/Plan.md"],
      ["Other.md", "Other", ""],
    ],
  );
});

test("a query's row shows the properties it reads, else the note's body, never the raw frontmatter, and an unknown name says how to read a property", () => {
  const hits = m.queryHits([
    text("a.md", "---\ntitle: Alpha\nstatus: draft\n---\n# Alpha\n\nFirst line.", [], "Alpha"),
    text("b.md", "---\ntitle: B\n---\n", [], "B"),
    text("c.md", "--- not frontmatter\nline", [], "C"),
  ]);
  assert.deepEqual(
    hits.map((h) => h.snippet),
    ["Alpha First line.", "", "--- not frontmatter line"],
  );
  // The properties the query reads show in place of the body.
  const read = m.queryHits([text("a.md", "---\ntitle: Alpha\nstatus: draft\nrating: 4\n---\n# Alpha\n", [], "Alpha")], 'property("status") == "draft" && rating > 3');
  assert.equal(read[0].snippet, "status: draft · rating: 4");
  assert.equal(
    m.problemLine({ line: 1, column: 1, message: "Unknown name status", suggestion: "" }),
    'line 1, column 1: Unknown name status; to read the property “status”, write property("status")',
  );
});
