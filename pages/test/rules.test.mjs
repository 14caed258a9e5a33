// The page's rules that need no browser, as tables: the window title, the
// torn-off address, row letters and their keys, the front tab kind, palette
// matching and "when", pane shares and the layout text, the editor
// settings, the search box's keys, held keys and the settings' groups.
import assert from "node:assert/strict";
import { before, test } from "node:test";
import { importModules } from "./testing/bundle.mjs";

let m;
before(async () => {
  m = await importModules([
    "sdk/kitcore.ts",
    "app/src/title.ts",
    "app/src/layout.ts",
    "app/src/commands.ts",
    "app/src/editorsettings.ts",
    "app/src/searchkeys.ts",
    "app/src/keyqueue.ts",
    "app/src/settingsgroups.ts",
  ]);
});

test("the window title names the active tab's file, else the vault", () => {
  const tabs = [
    { id: "1", path: "notes/plan.md" },
    { id: "2", path: "" },
    { id: "3", path: "///" },
    { id: "4", path: "notes/sub/" },
  ];
  const cases = [
    ["Work", "1", "quorl — plan.md"],
    ["Work", "2", "quorl — Work"],
    ["", "2", "quorl"],
    ["", "none", "quorl"],
    ["Work", "3", "quorl — /"],
    ["Work", "4", "quorl — sub"],
  ];
  for (const [vault, active, want] of cases) assert.equal(m.windowTitle(vault, tabs, active), want, `${vault}/${active}`);
});

test("a torn-off window's address names its tab, then the window", () => {
  assert.equal(m.secondaryAddress("markdown#1"), "/?id=markdown%231&window=secondary");
  assert.equal(m.secondaryAddress("a b&c"), "/?id=a+b%26c&window=secondary");
  assert.equal(m.secondaryAddress(""), "/?window=secondary");
});

test("row letters and the keys that open rows", () => {
  assert.deepEqual([0, 1, 25, 26].map(m.rowLetter), ["A", "B", "Z", ""]);
  const key = (k, more = {}) => ({ key: k, altKey: false, ctrlKey: false, metaKey: false, repeat: false, target: null, ...more });
  const cases = [
    [key("a"), 0],
    [key("B"), 1],
    [key("z"), 25],
    [key("b", { ctrlKey: true }), -1],
    [key("b", { altKey: true }), -1],
    [key("b", { metaKey: true }), -1],
    [key("b", { repeat: true }), -1],
    [key("b", { target: { tagName: "INPUT" } }), -1],
    [key("b", { target: { tagName: "TEXTAREA" } }), -1],
    [key("b", { target: { tagName: "DIV", isContentEditable: true } }), -1],
    [key("b", { target: { tagName: "DIV", isContentEditable: false } }), 1],
    [key("1"), -1],
    [key("Enter"), -1],
  ];
  for (const [event, want] of cases) assert.equal(m.letterIndex(event), want, JSON.stringify(event));
});

test("the front tab kind is the main pane's lowest placement order, first registered on a tie", () => {
  const kind = (name, pane, order) => ({ name, display: pane ? { pane, order } : undefined });
  const cases = [
    [[kind("a", "main", 2), kind("b", "main", 1)], "b"],
    [[kind("a", "main", undefined), kind("b", "main", 1)], "a"],
    [[kind("a", "main", 1), kind("b", "main", 1)], "a"],
    [[kind("side", "side", 0), kind("b", "main", 5)], "b"],
    [[kind("none")], undefined],
    [[], undefined],
  ];
  for (const [kinds, want] of cases) assert.equal(m.frontKind(kinds)?.name, want, kinds.map((k) => k.name).join());
});

test("palette matching and the app commands offered", () => {
  const item = { id: "app:close-tab", title: "Close tab" };
  for (const [query, want] of [["", true], ["close", true], ["TAB cl", true], ["app:close", true], ["open", false]]) {
    assert.equal(m.matches(item, query), want, query);
  }
  const ids = (ctx) => m.offered(ctx).map((c) => c.id);
  assert.ok(ids({ vaultOpen: false, tabOpen: false, noteTab: false, panes: 1 }).every((id) => id.startsWith("app:")));
  assert.ok(!ids({ vaultOpen: false, tabOpen: false, noteTab: false, panes: 1 }).includes("app:search"));
  assert.ok(ids({ vaultOpen: true, tabOpen: false, noteTab: false, panes: 1 }).includes("app:search"));
  assert.ok(!ids({ vaultOpen: true, tabOpen: false, noteTab: false, panes: 1 }).includes("app:close-pane"));
  assert.ok(ids({ vaultOpen: true, tabOpen: true, noteTab: true, panes: 2 }).includes("app:close-pane"));
});

test("the palette lists a title that begins with the query before one that matched inside, a group kept together", () => {
  const importer = "Media importer";
  const items = [
    { id: "app:search", title: "Search notes" },
    { id: "qx.importer:link.downloadMedia", title: "Download the media of a link", group: importer },
    { id: "qx.importer:link.deleteMedia", title: "Delete the media of a link", group: importer },
    { id: "qx.files:files.import", title: "Bring in files to import", group: "Files" },
    { id: "link.import", title: "Import link…", group: importer },
  ];
  const cases = [
    // No query: the listed order.
    ["", ["app:search", "qx.importer:link.downloadMedia", "qx.importer:link.deleteMedia", "qx.files:files.import", "link.import"]],
    // The importer's group holds the best match, so it comes first, its own
    // best first; a word inside a title beats a match in the id only.
    ["Import", ["link.import", "qx.importer:link.downloadMedia", "qx.importer:link.deleteMedia", "qx.files:files.import"]],
    ["imp li", ["link.import", "qx.importer:link.downloadMedia", "qx.importer:link.deleteMedia"]],
    ["media", ["qx.importer:link.downloadMedia", "qx.importer:link.deleteMedia", "link.import"]],
    ["notes", ["app:search"]],
  ];
  for (const [query, want] of cases) assert.deepEqual(m.rankMatches(items, query).map((i) => i.id), want, query);
  for (const [title, query, want] of [["Import link…", "import", 0], ["Bring in files to import", "IMPORT", 1], ["Download the media", "import", 2], ["Import link…", "link imp", 1]]) {
    assert.equal(m.matchRank(title, query), want, `${title} / ${query}`);
  }
});

test("pane shares: the splitter keeps both neighbours visible", () => {
  const near = (a, b) => a.every((x, i) => Math.abs(x - b[i]) < 1e-9);
  assert.ok(near(m.resized([0.5, 0.5], 0, 0.1), [0.6, 0.4]));
  assert.ok(near(m.resized([0.5, 0.5], 0, 0.9), [0.85, 0.15]));
  assert.ok(near(m.resized([0.3, 0.3, 0.4], 1, -0.5), [0.3, 0.15, 0.55]));
});

test("the layout text keeps each pane's tabs, its active tab, the shares and the focus", () => {
  const panes = [
    { id: "p1", size: 0.25, active: "a", tabs: ["a", "b"] },
    { id: "p3", size: 0.75, active: "", tabs: ["c"] },
  ];
  const text = m.encodeLayout(panes, "p3");
  const json = JSON.parse(text);
  assert.deepEqual(json.root.children.map((c) => [c.kind, c.id, c.tabs, c.active]), [["pane", "p1", ["a", "b"], "a"], ["pane", "p3", ["c"], null]]);
  assert.deepEqual([json.root.kind, json.axis, json.focus, json.root.sizes], ["branch", "horizontal", "p3", [0.25, 0.75]]);
  assert.deepEqual(m.decodeLayout(text), {
    panes: [
      { id: "p1", size: 0.25, active: "a", tabs: ["a", "b"] },
      { id: "p3", size: 0.75, active: "c", tabs: ["c"] },
    ],
    focus: "p3",
  });
  // One pane is the root itself.
  const one = m.encodeLayout([{ id: "p1", size: 1, active: "x", tabs: ["x"] }], "p1");
  assert.equal(JSON.parse(one).root.kind, "pane");
  assert.deepEqual(m.decodeLayout(one), { panes: [{ id: "p1", size: 1, active: "x", tabs: ["x"] }], focus: "p1" });
});

test("a layout text read back: nested branches lie in the row, and what cannot be read gives no panes", () => {
  const pane = (id, tabs, active = null) => ({ kind: "pane", id, tabs, active });
  const nested = {
    root: { kind: "branch", id: "r", sizes: [1, 1], children: [pane("a", ["1"]), { kind: "branch", id: "b", sizes: [1, 3], children: [pane("b", ["2"]), pane("c", ["3"], "3")] }] },
    focus: "zz",
  };
  const got = m.decodeLayout(JSON.stringify(nested));
  assert.deepEqual(got.panes.map((p) => [p.id, p.size, p.active]), [["a", 0.5, "1"], ["b", 0.125, "2"], ["c", 0.375, "3"]]);
  assert.equal(got.focus, "a", "an unknown focus falls to the first pane");
  // A tab listed in two panes stays in the first; a pane id twice counts once.
  const twice = { root: { kind: "branch", children: [pane("a", ["1", "2"]), pane("b", ["2", "3"]), pane("a", ["4"])] } };
  assert.deepEqual(m.decodeLayout(JSON.stringify(twice)).panes.map((p) => [p.id, p.tabs]), [["a", ["1", "2"]], ["b", ["3"]]]);
  for (const bad of ["", "{", "[]", "null", '{"panes":[{"id":"p1","size":1}]}', '{"root":{"kind":"pane"}}', '{"root":{"kind":"branch","children":"x"}}']) {
    assert.deepEqual(m.decodeLayout(bad).panes, [], bad);
  }
});

test("the focus moves to the neighbouring pane, wrapping at either end", () => {
  const ids = ["p1", "p2", "p3"];
  const cases = [["p1", 1, "p2"], ["p3", 1, "p1"], ["p1", -1, "p3"], ["p2", -1, "p1"], ["gone", 1, "p2"]];
  for (const [from, step, want] of cases) assert.equal(m.neighbour(ids, from, step), want, `${from} ${step}`);
  assert.equal(m.neighbour([], "p1", 1), "p1");
});

test("editor settings take values of their own kind over the defaults", () => {
  const read = (entries) => m.readEditorSettings(entries.map(([key, valueJson]) => ({ key, valueJson })));
  assert.deepEqual(read([]), m.kEditorDefaults);
  const got = read([
    ["editor.fontSize", "18"],
    ["editor.lineNumbers", "true"],
    ["editor.softWrap", '"yes"'],
    ["editor.lineHeight", "{"],
    ["editor.unknown", "1"],
    ["appearance.theme", '"dark"'],
    ["editor.fontFamily", '"mono"'],
  ]);
  assert.deepEqual(got, { ...m.kEditorDefaults, fontSize: 18, lineNumbers: true, fontFamily: "mono" });
});

test("the editor's font is a preset's stack, an installed font's name before the interface's font, or the interface's own", () => {
  const cases = [
    ["", "inherit"],
    ["mono", "ui-monospace, 'DejaVu Sans Mono', monospace"],
    ["Ubuntu Mono", '"Ubuntu Mono", system-ui, sans-serif'],
    ["  Noto Serif CJK JP ", '"Noto Serif CJK JP", system-ui, sans-serif'],
    // Nothing that could close the value or the rule reaches the style.
    ['x"; } body { display: none', "inherit"],
    ["a;b", "inherit"],
    ["x".repeat(101), "inherit"],
  ];
  for (const [family, want] of cases) assert.equal(m.fontStack(family), want, family);
});

test("the search box's arrows move the selection over the results and Enter opens it", () => {
  // key, selected before, results → selected after, opens
  const cases = [
    ["ArrowDown", 0, 3, 1, false],
    ["ArrowDown", 2, 3, 2, false],
    ["ArrowUp", 2, 3, 1, false],
    ["ArrowUp", 0, 3, 0, false],
    ["Enter", 0, 3, 0, true],
    ["Enter", 2, 3, 2, true],
    // a list that shrank under the selection opens its last result
    ["Enter", 5, 2, 1, true],
    ["Enter", 0, 0, 0, false],
    ["ArrowDown", 0, 0, 0, false],
    ["ArrowUp", 0, 0, 0, false],
  ];
  for (const [key, selected, count, want, opens] of cases) {
    const got = m.searchKey(key, selected, count);
    assert.deepEqual(got, { selected: want, open: opens, handled: true }, `${key} ${selected}/${count}`);
  }
  // Other keys are the input's own.
  for (const key of ["a", "Tab", "Home", " "]) assert.equal(m.searchKey(key, 1, 3).handled, false, key);
});

test("keys held while the page starts come back as runs of text between the other keys", () => {
  const k = (key, more = {}) => ({ key, code: "", ctrlKey: false, altKey: false, shiftKey: false, metaKey: false, ...more });
  const cases = [
    [[k("a"), k("b")], [{ text: "ab" }]],
    [[k("a"), k("Enter"), k("b")], [{ text: "a\nb" }]],
    [[k("a"), k("b"), k("Backspace"), k("c")], [{ text: "ac" }]],
    [[k("Backspace"), k("a")], [{ press: k("Backspace") }, { text: "a" }]],
    [[k("a"), k("k", { ctrlKey: true }), k("b")], [{ text: "a" }, { press: k("k", { ctrlKey: true }) }, { text: "b" }]],
    [[k("F2"), k("é")], [{ press: k("F2") }, { text: "é" }]],
    [[k("x", { altKey: true })], [{ press: k("x", { altKey: true }) }]],
    [[], []],
  ];
  for (const [keys, want] of cases) assert.deepEqual(m.heldInput(keys), want, keys.map((x) => x.key).join(" "));
});

test("the settings' groups: the page's words, search limits under Advanced, unknown settings kept", () => {
  const s = (key, title = key, description = "") => ({ key, title, description });
  const grouped = m.groupSettings([
    s("search.maxLimit", "Most results"),
    s("appearance.mode", "Light or dark"),
    s("search.reranking", "Reranking"),
    s("editor.softWrap", "Soft wrap"),
    s("logging.level", "Log level"),
    s("future.thing", "A future thing", "What it does."),
  ]);
  assert.deepEqual(
    grouped.map((g) => [g.group, g.items.map((i) => i.words.label)]),
    [
      ["Appearance", ["Light or dark"]],
      ["Editor", ["Wrap long lines"]],
      ["Search", ["Reranking"]],
      ["Advanced", ["Most results", "Log detail", "A future thing"]],
    ],
  );
  assert.equal(grouped[3].items[2].words.description, "What it does.");
  assert.equal(m.settingWords(s("x.y", "")).label, "x.y", "a setting without a title shows its key rather than nothing");
});
