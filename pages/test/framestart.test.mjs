// How a plugin's frame starts from the init its name carries: only an init
// JSON gives back as it is goes there (else the frame waits for the channel's
// copy), the frame takes it once and only for its own plugin, and what its
// front-end sends before the channel comes is held and sent in order.
import assert from "node:assert/strict";
import { before, test } from "node:test";
import { importModules } from "./testing/bundle.mjs";

let m;
before(async () => {
  m = await importModules(["sdk/frames.ts"]);
});

test("only what JSON gives back as it is goes in a frame's name", () => {
  const deep = (n) => (n === 0 ? {} : { a: deep(n - 1) });
  const cases = [
    [{ plugin: "qx.a", view: { member: "readers", name: "pdf", tab: { id: "t1", path: "a.pdf", place: "" } } }, true],
    [{ list: [1, "two", null, true, { x: 1.5 }], none: undefined }, true],
    [Object.assign(Object.create(null), { a: 1 }), true],
    [{ tasks: [{ done: 10n }] }, false],
    [{ at: new Date(0) }, false],
    [{ kept: new Map() }, false],
    [{ n: Number.NaN }, false],
    [{ n: Number.POSITIVE_INFINITY }, false],
    [{ f: () => 1 }, false],
    [{ list: [undefined] }, false],
    [{ made: new (class Made {})() }, false],
    [deep(40), true],
    [deep(80), false],
  ];
  for (const [value, carried] of cases) {
    const text = m.plainJson(value);
    assert.equal(text !== undefined, carried, JSON.stringify(value, (_, v) => (typeof v === "bigint" ? `${v}n` : v)));
    if (carried) assert.deepEqual(JSON.parse(text), JSON.parse(JSON.stringify(value)));
  }
});

test("a frame takes its name's init once, and only one for its own plugin", () => {
  const had = globalThis.window;
  try {
    const init = { plugin: "qx.a", lends: ["tabs.open"] };
    const cases = [
      [`quorl-frame-init:${JSON.stringify(init)}`, "qx.a", init],
      [`quorl-frame-init:${JSON.stringify(init)}`, "qx.b", undefined],
      ["quorl-frame-init:[1]", "qx.a", undefined],
      ["quorl-frame-init:{not json", "qx.a", undefined],
      [JSON.stringify(init), "qx.a", undefined],
      ["", "qx.a", undefined],
    ];
    for (const [name, id, want] of cases) {
      globalThis.window = { name };
      assert.deepEqual(m.takeNamedInit(id), want, name);
      if (name.startsWith("quorl-frame-init:")) assert.equal(globalThis.window.name, "", "the name is cleared");
    }
    globalThis.window = { name: `quorl-frame-init:${JSON.stringify(init)}` };
    assert.deepEqual(m.takeNamedInit("qx.a"), init);
    assert.equal(m.takeNamedInit("qx.a"), undefined);
  } finally {
    globalThis.window = had;
  }
});

test("a channel made before its port holds what is sent and sends it in order once the port comes", async () => {
  const pipe = new MessageChannel();
  const frame = new m.Channel();
  const page = new m.Channel(pipe.port1);
  const heard = [];
  page.on("note", (arg) => void heard.push(arg));
  page.on("ask", (arg) => `answer to ${arg}`);
  frame.note("note", 1);
  const answered = frame.call("ask", "first");
  frame.note("note", 2);
  frame.attach(pipe.port2);
  frame.note("note", 3);
  assert.equal(await answered, "answer to first");
  while (heard.length < 3) await new Promise((r) => setTimeout(r, 5));
  assert.deepEqual(heard, [1, 2, 3]);
  // Closed before its port came, it sends nothing and fails its calls.
  const gone = new m.Channel();
  const waiting = gone.call("ask", "never");
  gone.close();
  await assert.rejects(waiting, { message: m.kGone });
  const other = new MessageChannel();
  gone.attach(other.port2);
  page.close();
  frame.close();
  other.port1.close();
});
