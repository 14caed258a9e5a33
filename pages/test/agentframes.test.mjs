// The agent-task frames as the page reads them, and as the Tasks view folds
// them: wire bytes written here by the contract's field numbers (as the
// adapters' protobuf code writes them), decoded, and folded into what the
// task shows. The chat folds the same frames its own way (chatmodel).
import assert from "node:assert/strict";
import { test } from "node:test";
import { BinaryReader, BinaryWriter, WireType } from "@bufbuild/protobuf/wire";
import { importModules } from "./testing/bundle.mjs";

const { applyFrame, decodeAnswered, decodeTaskDone, decodeTaskFrame, emptyShown, encodePermissionAnswer, encodeTaskRequest } = await importModules([
  "app/src/agentframes.ts",
  "app/src/agenttasksmodel.ts",
]);

const LEN = WireType.LengthDelimited;
const message = (write) => {
  const w = new BinaryWriter();
  write(w);
  return w.finish();
};
const chunk = (no, id, text) => message((w) => w.tag(no, LEN).bytes(message((c) => c.tag(1, LEN).string(id).tag(2, LEN).string(text))));
const location = (w, no, path, line) => w.tag(no, LEN).bytes(message((l) => l.tag(1, LEN).string(path).tag(2, WireType.Varint).int32(line)));
const call = ({ id, title, kind, status, content = [], paths = [], input = "" }) =>
  message((w) =>
    w.tag(3, LEN).bytes(
      message((c) => {
        c.tag(1, LEN).string(id).tag(2, LEN).string(title).tag(3, WireType.Varint).int32(kind).tag(4, WireType.Varint).int32(status);
        for (const t of content) c.tag(5, LEN).string(t);
        for (const p of paths) location(c, 6, p, 0);
        if (input) c.tag(7, LEN).string(input);
      }),
    ),
  );
const update = ({ id, status, content = [], diffs = [], output = "" }) =>
  message((w) =>
    w.tag(4, LEN).bytes(
      message((u) => {
        u.tag(1, LEN).string(id);
        if (status !== undefined) u.tag(4, WireType.Varint).int32(status);
        for (const t of content) u.tag(5, LEN).string(t);
        if (output) u.tag(7, LEN).string(output);
        for (const d of diffs) u.tag(8, LEN).bytes(message((x) => x.tag(1, LEN).string(d.path).tag(2, LEN).string(d.old).tag(3, LEN).string(d.new)));
      }),
    ),
  );
// A variant this page does not know, with a field of its own before it.
const unknown = message((w) => w.tag(9, LEN).string("later").tag(7, WireType.Varint).int32(1));

const fold = (frames) => {
  const shown = emptyShown();
  for (const bytes of frames) applyFrame(shown, decodeTaskFrame(bytes));
  return shown;
};
const summary = (shown) =>
  shown.items.map((i) =>
    i.case === "tool" ? ["tool", i.tool.title, i.tool.status, i.tool.content.join("|"), i.tool.diffs.map((d) => `${d.path}:${d.newText}`).join("|")] : [i.case, i.text ?? i.entries.length],
  );

const EDIT = 2;
const EXECUTE = 6;
const [PENDING, RUNNING, DONE] = [1, 2, 3];

const kCases = [
  {
    name: "chunks of one id join; a thought or another id starts a new item",
    frames: [chunk(1, "m1", "Read"), chunk(1, "m1", "ing."), chunk(5, "t2", "Hmm"), chunk(1, "m2", "Done"), chunk(1, "m3", "!")],
    items: [["message", "Reading."], ["thought", "Hmm"], ["message", "Done"], ["message", "!"]],
    files: [],
  },
  {
    name: "an update reaches its call after other items, and its subject replaces the one before",
    frames: [call({ id: "c1", title: "Run tests", kind: EXECUTE, status: PENDING, content: ["make"] }), chunk(1, "m1", "waiting"), update({ id: "c1", status: RUNNING, content: ["make test"] }), update({ id: "c1", status: DONE })],
    items: [["tool", "Run tests", DONE, "make test", ""], ["message", "waiting"]],
    files: [],
  },
  {
    name: "an update of a call never shown starts it; a longer preview of a path replaces the shorter",
    frames: [update({ id: "w1", diffs: [{ path: "a.md", old: "", new: "Hi" }] }), update({ id: "w1", diffs: [{ path: "a.md", old: "", new: "Hi there" }, { path: "b.md", old: "x", new: "y" }] })],
    items: [["tool", "", PENDING, "", "a.md:Hi there|b.md:y"]],
    files: ["a.md", "b.md"],
  },
  {
    name: "an edit's locations are files it touched; an unknown variant is passed over",
    frames: [unknown, call({ id: "e1", title: "Edit", kind: EDIT, status: RUNNING, paths: ["Sea/Tide.md"] }), call({ id: "r1", title: "Read", kind: 1, status: RUNNING, paths: ["Moon.md"] })],
    items: [["tool", "Edit", RUNNING, "", ""], ["tool", "Read", RUNNING, "", ""]],
    files: ["Sea/Tide.md"],
  },
];

for (const c of kCases) {
  test(c.name, () => {
    const shown = fold(c.frames);
    assert.deepEqual(summary(shown), c.items);
    assert.deepEqual(shown.files, c.files);
  });
}

// A message of fields, each a number (varint), bytes (a message) or a
// string; a frame is field no of the frame holding one.
const fields = (list) =>
  message((w) => {
    for (const [no, value] of list) {
      if (typeof value === "number") w.tag(no, WireType.Varint).int32(value);
      else if (value instanceof Uint8Array) w.tag(no, LEN).bytes(value);
      else w.tag(no, LEN).string(value);
    }
  });
const frame = (no, list) => message((w) => w.tag(no, LEN).bytes(fields(list)));
const place = (path) => fields([[1, path], [2, 0]]);

test("task frames read from their bytes, unknown fields and kinds passed over", () => {
  const cases = [
    { what: "a message chunk", bytes: frame(1, [[1, "message-1"], [2, "Hel"]]), want: { case: "message", id: "message-1", text: "Hel" } },
    { what: "a thought", bytes: frame(5, [[1, "t1"], [2, "hmm"]]), want: { case: "thought", id: "t1", text: "hmm" } },
    {
      what: "a tool call",
      bytes: frame(3, [[1, "call_1"], [2, "Search Notes"], [3, 1], [4, 2], [5, "tide"], [6, place("Tides.md")], [7, '{"query":"tide"}'], [99, "later"]]),
      want: { case: "toolCall", id: "call_1", title: "Search Notes", kind: 1, status: 2, content: ["tide"], locations: [{ path: "Tides.md", line: 0 }], input: '{"query":"tide"}' },
    },
    { what: "an update", bytes: frame(4, [[1, "call_1"], [4, 3], [7, '{"n":1}']]), want: { case: "toolUpdate", id: "call_1", status: 3, content: [], locations: [], output: '{"n":1}', diffs: [] } },
    {
      what: "an update's diffs and new title",
      bytes: frame(4, [[1, "w1"], [2, "Write"], [8, fields([[1, "a.md"], [2, "old"], [3, "new"]])]]),
      want: { case: "toolUpdate", id: "w1", title: "Write", content: [], locations: [], output: "", diffs: [{ path: "a.md", oldText: "old", newText: "new" }] },
    },
    { what: "a plan", bytes: frame(2, []), want: { case: "plan", entries: [] } },
    {
      what: "a plan's entries",
      bytes: frame(2, [[1, fields([[1, "Read"], [2, 2], [3, 1]])], [1, fields([[1, "Fix"]])]]),
      want: { case: "plan", entries: [{ content: "Read", priority: 2, status: 1 }, { content: "Fix", priority: 0, status: 0 }] },
    },
    {
      what: "a permission question",
      bytes: frame(6, [[1, "r1"], [2, "c1"], [3, "Edit a.md"], [4, fields([[1, "allow"], [2, "Allow"], [3, "allow_once"]])]]),
      want: { case: "permission", question: { requestId: "r1", toolCallId: "c1", title: "Edit a.md", options: [{ id: "allow", name: "Allow", kind: "allow_once" }] } },
    },
    // A field sent in another wire type than the contract's is skipped, not misread.
    { what: "a field of the wrong wire type", bytes: frame(3, [[1, "c1"], [4, "done"], [2, 7]]), want: { case: "toolCall", id: "c1", title: "", kind: 0, status: 0, content: [], locations: [], input: "" } },
    { what: "a variant of a later contract", bytes: unknown, want: { case: "none" } },
  ];
  for (const c of cases) assert.deepEqual(decodeTaskFrame(c.bytes), c.want, c.what);
});

test("the done answer's stop reason and the permission answer read", () => {
  const varint = (no, value) => message((w) => w.tag(no, WireType.Varint).int32(value));
  const done = [
    { what: "canceled", bytes: varint(1, 5), want: 5 },
    { what: "at the length limit", bytes: varint(1, 2), want: 2 },
    { what: "none given", bytes: new Uint8Array(), want: 0 },
    { what: "another field only", bytes: varint(2, 4), want: 0 },
  ];
  for (const c of done) assert.equal(decodeTaskDone(c.bytes), c.want, c.what);
  assert.equal(decodeAnswered(varint(1, 1)), true);
  assert.equal(decodeAnswered(new Uint8Array()), false);
});

// Every field as [number, value] or, for a message, [number, its fields].
const readBack = (bytes, nested) => {
  const r = new BinaryReader(bytes);
  const seen = [];
  while (r.pos < r.len) {
    const [no, wt] = r.tag();
    if (wt === WireType.Varint) seen.push([no, r.int32()]);
    else {
      assert.equal(wt, LEN);
      seen.push([no, nested.includes(no) ? readBack(r.bytes(), []) : r.string()]);
    }
  }
  return seen;
};

test("the request and the permission answer are written by the contract's numbers", () => {
  const bytes = encodeTaskRequest({
    prompt: "Fix it",
    vaultId: "01V",
    conversation: "conv-1",
    toolContext: { focus: "a.md" },
    contextNotes: [{ path: "a.md", title: "A", text: "x" }],
    asksUser: true,
  });
  assert.deepEqual(readBack(bytes, [2, 4]), [
    [1, "Fix it"],
    [2, [[1, "a.md"], [2, "A"], [3, "x"]]],
    [3, "conv-1"],
    [4, [[1, "focus"], [2, "a.md"]]],
    [5, "01V"],
    [6, 1],
  ]);
  // Empty fields are left out, as the contract's own writer does.
  assert.deepEqual(readBack(encodeTaskRequest({ prompt: "Hi", contextNotes: [{ path: "a.md", title: "", text: "" }] }), [2]), [
    [1, "Hi"],
    [2, [[1, "a.md"]]],
  ]);
  assert.deepEqual(readBack(encodePermissionAnswer("r1", "allow"), []), [
    [1, "r1"],
    [2, "allow"],
  ]);
});
