// The page's rules that need no browser, as tables: the window title, the
// torn-off address, row letters and their keys, the front tab kind, palette
// matching and "when", pane shares, the editor settings and the search box's keys.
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

test("pane shares: the splitter keeps both neighbours visible, the layout text round-trips", () => {
  const near = (a, b) => a.every((x, i) => Math.abs(x - b[i]) < 1e-9);
  assert.ok(near(m.resized([0.5, 0.5], 0, 0.1), [0.6, 0.4]));
  assert.ok(near(m.resized([0.5, 0.5], 0, 0.9), [0.85, 0.15]));
  assert.ok(near(m.resized([0.3, 0.3, 0.4], 1, -0.5), [0.3, 0.15, 0.55]));
  const panes = [{ id: "p1", size: 0.25, active: "x" }, { id: "p2", size: 0.75, active: "" }];
  assert.deepEqual(m.decodeLayout(m.encodeLayout(panes)), [{ id: "p1", size: 0.25 }, { id: "p2", size: 0.75 }]);
  for (const bad of ["", "{", "[]", '{"panes":[{"id":"p1","size":-1}]}', '{"panes":[{"size":1}]}']) {
    assert.deepEqual(m.decodeLayout(bad), [], bad);
  }
  assert.deepEqual(m.decodeLayout('{"panes":[{"id":"a","size":2},{"id":"b","size":2}]}'), [{ id: "a", size: 0.5 }, { id: "b", size: 0.5 }]);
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
