// What the chat reads and writes apart from the page, as tables: a note
// edit preview's diff applied to the note as it is now (and refused when
// the note changed under it), the agent-task frames (read by the shared
// decoder, agentframes) folded into an answer, and which tool results are
// edit previews.
import assert from "node:assert/strict";
import { before, test } from "node:test";
import { BinaryWriter, WireType } from "@bufbuild/protobuf/wire";
import { importModules } from "./testing/bundle.mjs";

let m;
before(async () => {
  m = await importModules(["app/src/chatmodel.ts", "app/src/agentframes.ts"]);
});

const header = "--- a/n.md\n+++ b/n.md\n";

test("a diff applied to the note it was made from gives the proposed text", () => {
  const cases = [
    { what: "one line for another", text: "a\n", diff: `${header}@@ -1,1 +1,1 @@\n-a\n+b\n`, want: "b\n" },
    { what: "a line in the middle", text: "a\nb\nc\n", diff: `${header}@@ -1,3 +1,3 @@\n a\n-b\n+x\n c\n`, want: "a\nx\nc\n" },
    { what: "a new note", text: "", diff: `${header}@@ -1,0 +1,2 @@\n+# New\n+body\n`, want: "# New\nbody\n" },
    { what: "a text without a final line break keeps none", text: "a\nb", diff: `${header}@@ -1,2 +1,2 @@\n a\n-b\n+c\n`, want: "a\nc" },
    {
      what: "two hunks far apart, the lines between kept",
      text: "1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n",
      diff: `${header}@@ -1,4 +1,4 @@\n-1\n+one\n 2\n 3\n 4\n@@ -7,4 +7,4 @@\n 7\n 8\n 9\n-10\n+ten\n`,
      want: "one\n2\n3\n4\n5\n6\n7\n8\n9\nten\n",
    },
    { what: "every line removed", text: "a\nb\n", diff: `${header}@@ -1,2 +1,0 @@\n-a\n-b\n`, want: "" },
    { what: "an empty diff changes nothing", text: "a\r\nb\r\n", diff: "", want: "a\r\nb\r\n" },
  ];
  for (const c of cases) assert.equal(m.applyDiff(c.text, c.diff), c.want, c.what);
});

test("a diff over a note that changed since is refused, saying where", () => {
  const diff = `${header}@@ -1,3 +1,3 @@\n a\n-b\n+x\n c\n`;
  const cases = [
    { what: "a removed line differs", text: "a\nB\nc\n", where: /line 2/ },
    { what: "a context line differs", text: "A\nb\nc\n", where: /line 1/ },
    { what: "the note is shorter than the hunk", text: "a\nb\n", where: /line 3/ },
    { what: "the hunk starts past the end", text: "", where: /line 1/ },
  ];
  for (const c of cases) {
    assert.throws(() => m.applyDiff(c.text, diff), (err) => err instanceof m.DiffConflict && c.where.test(err.message), c.what);
  }
});

// The preview's diff counts the lines of the whole file; the note service
// reads and writes the prose below the frontmatter.
test("a diff of the whole file applied to the prose read gives the prose to write", () => {
  const fm = "---\ntitle: T\n---\n";
  const prose = "\n# T\n\na\nb\nc\n";
  const whole = fm + prose;
  const ofWhole = `${header}@@ -5,5 +5,5 @@\n # T\n \n a\n-b\n+x\n c\n`;
  const ofProse = `${header}@@ -2,5 +2,5 @@\n # T\n \n a\n-b\n+x\n c\n`;
  const want = "\n# T\n\na\nx\nc\n";
  const cases = [
    { what: "the diff of the whole file", whole, prose, diff: ofWhole, want },
    { what: "a file in CR LF", whole: whole.replace(/\n/g, "\r\n"), prose: prose.replace(/\n/g, "\r\n"), diff: ofWhole, want },
    { what: "a diff of the prose itself", whole, prose, diff: ofProse, want },
    { what: "no file to read", whole: undefined, prose, diff: ofProse, want },
    { what: "a note without frontmatter", whole: prose, prose, diff: ofProse, want },
    { what: "a frontmatter that never closes is prose", whole: "---\na\nb\n", prose: "---\na\nb\n", diff: `${header}@@ -2,1 +2,1 @@\n-a\n+z\n`, want: "---\nz\nb\n" },
    { what: "every line of the prose removed", whole: `${fm}a\n`, prose: "a\n", diff: `${header}@@ -4,1 +4,0 @@\n-a\n`, want: "" },
  ];
  for (const c of cases) assert.equal(m.applyDiffToProse(c.whole, c.prose, c.diff), c.want, c.what);
  const refused = [
    { what: "a change of the frontmatter", diff: `${header}@@ -1,3 +1,3 @@\n ---\n-title: T\n+title: U\n ---\n`, where: /properties/ },
    { what: "a prose changed since", diff: ofWhole.replace(" a\n", " A\n"), where: /line 7/ },
  ];
  for (const c of refused) {
    assert.throws(() => m.applyDiffToProse(whole, prose, c.diff), (err) => err instanceof m.DiffConflict && c.where.test(err.message), c.what);
  }
  assert.equal(m.proseStart(whole), fm.length);
  assert.equal(m.proseStart("\uFEFF---\nx: 1\n--- \nbody"), "\uFEFF---\nx: 1\n--- \n".length);
  assert.equal(m.proseStart("no frontmatter\n---\n"), 0);
});

test("how an answer ended reads from the done answer's stop reason", () => {
  const done = (reason) => new BinaryWriter().tag(1, WireType.Varint).int32(reason).finish();
  assert.equal(m.endedOf(m.decodeTaskDone(done(2))), "max_tokens");
  assert.equal(m.endedOf(m.decodeTaskDone(done(1))), "end_turn");
  // No reason given reads as none; the chat then counts the turn as ended normally.
  assert.equal(m.endedOf(m.decodeTaskDone(new Uint8Array())), "");
});

test("frames build one answer: text pieces join their message, an update changes its call", () => {
  const turn = { prompt: "q", attached: [], parts: [] };
  const frames = [
    { case: "message", id: "message-1", text: "Let me look." },
    { case: "plan", entries: [{ content: "look", priority: 0, status: 1 }] },
    { case: "toolCall", id: "c1", title: "Search Notes", kind: 5, status: 2, content: ["tide"], locations: [{ path: "Tides.md", line: 0 }], input: "{}" },
    { case: "toolUpdate", id: "c1", status: 3, content: [], locations: [], output: '{"matches":[]}', diffs: [] },
    { case: "message", id: "message-2", text: "None" },
    { case: "message", id: "message-2", text: "" },
    { case: "message", id: "message-2", text: " found." },
    { case: "thought", id: "t1", text: "thinking" },
    { case: "permission", question: { requestId: "r1", toolCallId: "c1", title: "Edit?", options: [] } },
    { case: "none" },
  ];
  for (const f of frames) m.applyFrame(turn, f);
  assert.deepEqual(
    turn.parts.map((p) => (p.kind === "text" ? ["text", p.text] : ["tool", p.tool.title, p.tool.status, p.tool.about, p.tool.paths, p.tool.output])),
    [["text", "Let me look."], ["tool", "Search Notes", 3, "tide", ["Tides.md"], '{"matches":[]}'], ["text", "None found."]],
  );
});

test("only a result with a path and a diff is an edit preview", () => {
  const cases = [
    { output: '{"path":"a.md","diff":"--- a/a.md\\n","additions":1,"deletions":2}', want: { path: "a.md", diff: "--- a/a.md\n", additions: 1, deletions: 2 } },
    { output: '{"path":"a.md","diff":""}', want: { path: "a.md", diff: "", additions: 0, deletions: 0 } },
    { output: '{"matches":[]}', want: undefined },
    { output: "error: path is required", want: undefined },
    { output: '["a.md"]', want: undefined },
  ];
  for (const c of cases) assert.deepEqual(m.readPreview(c.output), c.want, c.output);
});
