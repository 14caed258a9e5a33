// What the page reads out of note texts by itself, as tables: names and
// folders, which links a rename leaves pointing nowhere (and so rewritten).
import assert from "node:assert/strict";
import { before, test } from "node:test";
import { importModules } from "./testing/bundle.mjs";

let m;
before(async () => {
  m = await importModules(["app/src/notetext.ts", "app/src/noteops.ts"]);
});

test("a note's name is its file name without .md, in any case; its folder what lies before", () => {
  const cases = [
    ["Garden log.md", "Garden log", ""],
    ["Projects/Plan.MD", "Plan", "Projects"],
    ["a/b/c.md.md", "c.md", "a/b"],
    ["picture.png", "picture.png", ""],
    ["Projects/", "", "Projects"],
  ];
  for (const [path, name, folder] of cases) {
    assert.equal(m.noteName(path), name, path);
    assert.equal(m.folderOf(path), folder, path);
  }
});

test("a link is rewritten after a move exactly when no note carries its name any more", () => {
  const notes = ["Garden log.md", "Projects/Roadmap.md", "Archive/Weekly plan.md"];
  const cases = [
    // target as written → still finds a note
    ["Garden log", true],
    ["garden LOG", true],
    ["Garden journal", false],
    // a link by path finds the note by its last part, wherever it went
    ["Plans/Weekly plan", true],
    ["Weekly plan.md", true],
    ["/Projects/Roadmap", true],
    ["Roadmap.md.md", false],
  ];
  for (const [target, want] of cases) assert.equal(m.stillResolves(target, notes), want, target);
});

test("wikilinks split into target, heading and alias; none in fenced code; the one at the cursor", () => {
  const text = "See [[Garden journal#Summer|the journal]] and [[ Roadmap ]].\n```\n[[In code]]\n```\n[[#Top]] [[a|b|c]] [[broken\n";
  const links = m.wikiLinks(text).map((l) => [l.raw, l.target, l.heading, l.alias]);
  assert.deepEqual(links, [
    ["[[Garden journal#Summer|the journal]]", "Garden journal", "Summer", "the journal"],
    ["[[ Roadmap ]]", "Roadmap", "", ""],
    ["[[#Top]]", "", "Top", ""],
    ["[[a|b|c]]", "a", "", "b|c"],
  ]);
  // The cursor on either bracket or inside the link finds it; beside it, not.
  const at = (pos) => m.wikiLinkAt(text, pos)?.target;
  const start = text.indexOf("[[Garden");
  const end = text.indexOf("]]") + 2;
  for (const pos of [start, start + 5, end]) assert.equal(at(pos), "Garden journal", String(pos));
  assert.equal(at(start - 1), undefined);
  assert.equal(at(text.indexOf("In code")), undefined, "not in code");
});

test("a code span holds no link, as the vault's link finder reads it", () => {
  const cases = [
    // line → the links found in it
    ["`[[A]]` and [[B]]", ["[[B]]"]],
    ["``[[A]]`` ``x`` [[B]]", ["[[B]]"]],
    ["`` [[A]]` `` [[B]]", ["[[B]]"]],
    ["`x` [[A]] `y`", ["[[A]]"]],
    ["`unclosed [[A]]", ["[[A]]"]],
    ["``unclosed` [[A]] `", []],
    ["[[A `b` c]] [[D]]", ["[[D]]"]],
    ["`[[A]] [[B]]", ["[[A]]", "[[B]]"]],
  ];
  for (const [line, want] of cases) {
    assert.deepEqual(m.wikiLinks(`x\n${line}\n[[Z]]`).map((l) => l.raw), [...want, "[[Z]]"], line);
  }
});

test("headings as the index reads them, by line of the body", () => {
  const body = "# Title\n\n## Summer ##\nplain\n#tag is no heading\n####### seven\n```\n# in code\n```\n   ### Indented\n#\n";
  assert.deepEqual(
    m.headingsOf(body).map((h) => [h.level, h.text, h.line]),
    [
      [1, "Title", 0],
      [2, "Summer", 2],
      [3, "Indented", 9],
      [1, "", 10],
    ],
  );
});

test("the frontmatter block of a file and its keys in their order", () => {
  const file = '\uFEFF---\r\ntitle: A # c\r\n"a: b": 1\r\n\'it\'\'s\': 2\r\ntags:\r\n  - x\r\n- no\r\n# note\r\nempty:\r\n---\r\nbody\r\n';
  const yaml = m.frontmatterOf(file);
  assert.equal(yaml, "title: A # c\r\n\"a: b\": 1\r\n'it''s': 2\r\ntags:\r\n  - x\r\n- no\r\n# note\r\nempty:\r\n");
  assert.deepEqual(m.frontmatterKeys(yaml), ["title", "a: b", "it's", "tags", "empty"]);
  assert.equal(m.frontmatterOf("# no frontmatter\n---\n"), undefined);
  assert.equal(m.frontmatterOf("---\nnever closed: 1\n"), "never closed: 1\n");
});

test("property values take the field of their YAML kind", () => {
  const cases = [
    ["text", "text"],
    ["2026-05-01", "date"],
    ["2026-05-01T10:00", "text"],
    [3.5, "number"],
    [true, "boolean"],
    [["a", 2], "list"],
    [[], "list"],
    [[{ to: "x" }], "other"],
    [{ a: 1 }, "other"],
    [null, "text"],
  ];
  for (const [value, kind] of cases) assert.equal(m.propertyKind(value), kind, JSON.stringify(value));
});
