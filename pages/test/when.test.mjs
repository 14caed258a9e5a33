// The page's reading of "when" conditions: true, false or unknown as the
// host's reading gives them, over the variables the page fills for the
// palette.
import assert from "node:assert/strict";
import { before, test } from "node:test";
import { importModules } from "./testing/bundle.mjs";

let m;
before(async () => {
  m = await importModules(["app/src/when.ts", "app/src/plugincommands.ts"]);
});

const T = 1;
const F = 0;
const U = 2;

// [condition, values, outcome]
const kCases = [
  ["", {}, T],
  ["   ", { "target.isNote": false }, T],
  ["target.isNote", { "target.isNote": true }, T],
  ["target.isNote", {}, U],
  ["target.isNote", { "target.isNote": false }, F],
  // A false side settles a conjunction, a true side a disjunction, whatever
  // the other side is.
  ["target.isNote && window.isTabOpen", { "target.isNote": false }, F],
  ["target.isNote && window.isTabOpen", { "target.isNote": true }, U],
  ["window.isTabOpen && target.isNote", { "target.isNote": false }, F],
  ["target.isNote || window.isTabOpen", { "window.isTabOpen": true }, T],
  ["target.isNote || window.isTabOpen", { "window.isTabOpen": false }, U],
  ["!target.isNote", { "target.isNote": true }, F],
  ["!target.isNote", {}, U],
  // A value of the wrong kind is false, not unknown.
  ["target.isNote", { "target.isNote": "yes" }, F],
  ["!target.contentType", { "target.contentType": "text/plain" }, F],
  ['target.contentType == "application/pdf"', { "target.contentType": "application/pdf" }, T],
  ['target.contentType != "application/pdf"', { "target.contentType": "application/pdf" }, F],
  ['target.contentType.startsWith("image/")', { "target.contentType": "image/png" }, T],
  ['target.contentType in ["image/png", "image/jpeg"]', { "target.contentType": "image/jpeg" }, T],
  ['target.noteType == "deck" || target.noteType == "card"', { "target.noteType": "card" }, T],
  // Maps and lists: fields, keys, sizes and the list macros.
  ['target.properties.status == "draft"', { "target.properties": { status: "draft" } }, T],
  ['target.properties["status"] == "done"', { "target.properties": { status: "draft" } }, F],
  ['target.properties.status == "draft"', { "target.properties": {} }, F],
  ['has(target.properties.status)', { "target.properties": {} }, F],
  ['"tags" in target.properties && size(target.properties.tags) > 1', { "target.properties": { tags: ["a", "b"] } }, T],
  ['target.versions.exists(v, v.kind == "ocr" && v.isLive)', { "target.versions": [{ kind: "ocr", isLive: true }] }, T],
  ['target.versions.exists(v, v.kind == "ocr")', { "target.versions": [{ kind: "pdf" }] }, F],
  ["target.versions.all(v, v.isValid)", { "target.versions": [] }, T],
  ["target.versions.size() == 0", { "target.versions": [] }, T],
  ['config.app.editor.spellcheck == true', { config: { app: { editor: { spellcheck: true } } } }, T],
  ['config.app.editor.spellcheck == true', {}, U],
  // Numbers, the conditional operator and texts with escapes.
  ["size(target.contentType) >= 9 ? target.isFile : false", { "target.contentType": "text/html", "target.isFile": true }, T],
  ['target.contentType == \'it\\\'s\'', { "target.contentType": "it's" }, T],
  ['app.platform == "linux"', { "app.platform": "darwin" }, F],
  // What does not parse is never offered.
  ["target.isNote &&", { "target.isNote": true }, F],
  ["(target.isNote", { "target.isNote": true }, F],
];

for (const [condition, values, outcome] of kCases) {
  test(`when ${JSON.stringify(condition)} over ${JSON.stringify(values)}`, () => {
    assert.equal(m.evaluateWhen(condition, values), outcome);
  });
}

// The scene the palette opens on, and which of a plugin's commands it offers.
const kScenes = [
  {
    name: "a note open",
    scene: { path: "notes/a.md", vaultOpen: true, vaultReady: true, tabOpen: true, fieldFocused: false },
    offered: ["always", "notes", "maybe-draft", "links", "tab"],
  },
  {
    name: "a picture open",
    scene: { path: "img/b.PNG", vaultOpen: true, vaultReady: true, tabOpen: true, fieldFocused: false },
    offered: ["always", "pictures", "tab"],
  },
  {
    name: "nothing open",
    scene: { path: "", vaultOpen: true, vaultReady: true, tabOpen: false, fieldFocused: false },
    offered: ["always"],
  },
];
const kCommands = [
  { id: "always", when: "" },
  { id: "notes", when: "target.isNote" },
  { id: "pictures", when: 'target.contentType.startsWith("image/")' },
  // The note's properties are the host's to know: unknown here, so offered.
  { id: "maybe-draft", when: 'target.isNote && target.properties.status == "draft"' },
  // A note's type is unknown here too; a file that is no note has none.
  { id: "links", when: "target.noteType == 'link'" },
  { id: "tab", when: "window.isTabOpen && window.isPaletteOpen" },
];

for (const { name, scene, offered } of kScenes) {
  test(`the palette offers what the scene allows: ${name}`, () => {
    const values = m.sceneValues(scene, { md: "text/markdown", png: "image/png" });
    assert.deepEqual(kCommands.filter((c) => m.isOffered(c, values)).map((c) => c.id), offered);
  });
}
