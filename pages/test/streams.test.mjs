// The window's streams as the page follows them: a stream of whole states
// repeats its state as its heartbeat, and only a message that changes
// something reaches the page's parts, so that an idle window does no work;
// a stream that is opened again, and a part that follows a shared stream
// later, are handed the state at once.
import assert from "node:assert/strict";
import { before, test } from "node:test";
import { launchForFile } from "./testing/browser.mjs";
import { importModules, pageScript } from "./testing/bundle.mjs";

const browser = await launchForFile();
let m;
let page;
before(async () => {
  m = await importModules(["sdk/messages.ts"]);
  page = await browser.newPage();
  await page.addScriptTag({ content: await pageScript(["sdk/kit.tsx", "app/src/sharedstreams.ts"], "kit") });
  await page.evaluate(() => {
    const notices = { list: [], show() {}, clear() {}, dismiss() {}, replaceSource() {} };
    // A stream that sends the messages of each opening in turn, then stays
    // open once the last opening's are sent; every message handed on, in
    // order, and once the stream has been opened times times.
    globalThis.follow = (openings, { state, times = openings.length, follow = kit.keepStreaming, key } = {}) => {
      const got = [];
      let opened = 0;
      let stop;
      const done = new Promise((resolve) => {
        const options = {
          notices,
          state,
          retryMs: 0,
          open: async function* (signal) {
            const messages = openings[Math.min(opened, openings.length - 1)];
            opened++;
            for (const message of messages) yield structuredClone(message);
            if (opened >= times) {
              resolve();
              await new Promise((r) => signal.addEventListener("abort", r));
            }
          },
          onMessage: (message) => got.push(message),
        };
        stop = key ? follow(key, options) : follow(options);
      });
      return { got, done, stop: () => stop() };
    };
  });
});

test("messages that say the same, field by field", () => {
  const task = (done, extra = {}) => ({ $typeName: "quorl.v1.Task", id: "t1", title: "Fetch", done, total: 10n, ...extra });
  const cases = [
    ["the same fields", task(3n), task(3n), true],
    ["another big integer", task(3n), task(4n), false],
    ["a field more", task(3n), task(3n, { error: "" }), false],
    ["equal lists", { tasks: [task(1n), task(2n)] }, { tasks: [task(1n), task(2n)] }, true],
    ["a list one longer", { tasks: [task(1n)] }, { tasks: [task(1n), task(1n)] }, false],
    ["the same bytes", { data: new Uint8Array([1, 2]) }, { data: new Uint8Array([1, 2]) }, true],
    ["other bytes", { data: new Uint8Array([1, 2]) }, { data: new Uint8Array([1, 3]) }, false],
    ["bytes beside a list of the same numbers", { data: new Uint8Array([1]) }, { data: [1] }, false],
    ["a one-of set to another case", { event: { case: "links", value: {} } }, { event: { case: "movedTab", value: {} } }, false],
    ["an unset one-of", { event: { case: undefined } }, { event: { case: undefined } }, true],
    ["a map with another value", { values: { a: "1" } }, { values: { a: "2" } }, false],
    ["nothing beside an empty message", undefined, {}, false],
  ];
  for (const [name, a, b, same] of cases) assert.equal(m.sameMessage(a, b), same, name);
});

test("a stream of states hands on only the messages that change something, and all of a stream of events", async () => {
  const a = { tasks: [{ id: "t1", done: 1 }] };
  const b = { tasks: [{ id: "t1", done: 2 }] };
  const got = (state) =>
    page.evaluate(
      async ({ a, b, state }) => {
        const f = follow([[a, a, b, b, b, a]], { state });
        await f.done;
        f.stop();
        return f.got.map((message) => Number(message.tasks[0].done));
      },
      { a, b, state },
    );
  assert.deepEqual(await got(true), [1, 2, 1]);
  assert.deepEqual(await got(false), [1, 1, 2, 2, 2, 1]);
});

test("a stream of states opened again hands on its first message, the same as before or not", async () => {
  const got = await page.evaluate(async () => {
    const f = follow([[{ n: 1 }, { n: 1 }], [{ n: 1 }, { n: 1 }, { n: 2 }]], { state: true });
    await f.done;
    f.stop();
    return f.got.map((message) => message.n);
  });
  assert.deepEqual(got, [1, 1, 2]);
});

test("a part that follows a shared stream of states later is handed its state at once", async () => {
  const got = await page.evaluate(async () => {
    const first = follow([[{ n: 1 }]], { state: true, follow: kit.followShared, key: "test-state" });
    await first.done;
    // The stream only repeats itself from here on: the later part hears
    // nothing from it.
    const later = [];
    const stop = kit.followShared("test-state", {
      notices: { show() {}, clear() {} },
      open: () => {
        throw new Error("opened twice");
      },
      onMessage: (message) => later.push(message.n),
    });
    await new Promise((resolve) => queueMicrotask(resolve));
    stop();
    first.stop();
    return { first: first.got.map((message) => message.n), later };
  });
  assert.deepEqual(got, { first: [1], later: [1] });
});
