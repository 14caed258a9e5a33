// The page's keys pressed in a plugin's tab, drawn in its frame as a reader
// is: what is typed right after a key that moves the focus out of the frame
// (Ctrl+Shift+F, Ctrl+P) lands where the focus went, none of it lost in the
// frame and in the order typed, however late the frame's channel brings
// what the frame got, and without holding the page's own keys for longer
// than a moment when it never says it is done; what is typed after a key
// that leaves the focus there stays the frame's; and the frame can type
// nothing into the page at any other time.
import assert from "node:assert/strict";
import { join } from "node:path";
import { test } from "node:test";
import { launchForFile } from "./testing/browser.mjs";
import { cancelled, withVault } from "./testing/editor.mjs";
import { eventually } from "./testing/eventually.mjs";
import { fixture } from "./testing/server.mjs";

const browser = await launchForFile();

const kPluginId = "org.t.page.reader";
// A tab kind that opens its one tab at once and draws, as a reader does, a
// place that takes the focus and keys, and a field; it counts the keys that
// reach it, and keeps its frame's port for the test to post on as a hostile
// frame would.
const kModule = `
export function activate(ctx) {
  ctx.tabKinds.register({
    name: "page-reader",
    titleFor: () => "Page reader",
    open: () => {
      const send = MessagePort.prototype.postMessage;
      MessagePort.prototype.postMessage = function (...args) {
        MessagePort.prototype.postMessage = send;
        globalThis.port = this;
        return send.apply(this, args);
      };
      return {};
    },
    render: () => {
      const el = document.createElement("div");
      el.tabIndex = 0;
      el.dataset.testid = "page";
      el.textContent = "the pages";
      el.style.height = "200px";
      globalThis.heard = "";
      // The letters typed here (the page's keys reach it too, on their way).
      el.addEventListener("keydown", (event) => {
        if (!event.ctrlKey && !event.altKey && !event.metaKey && event.key.length === 1) globalThis.heard += event.key;
      });
      const field = document.createElement("input");
      field.dataset.testid = "find";
      const root = document.createElement("div");
      root.append(el, field);
      return root;
    },
  });
  ctx.tabs?.open?.("page-reader", "");
}
`;

const kManifest = {
  id: kPluginId,
  name: "Page reader",
  version: "1.0.0",
  protocol: 1,
  frontend: {},
  contributes: { tabKinds: [{ kind: "page-reader", title: "Page reader" }] },
};

async function withReader(body) {
  const files = { "brood.md": "# Brood\n\nThe cormorant's brood.\n", "other.md": "# Other\n" };
  const dir = await fixture({ [`plugins/${kPluginId}/manifest.json`]: JSON.stringify(kManifest), [`plugins/${kPluginId}/dist/index.js`]: kModule });
  try {
    await withVault(browser, files, async ({ page, server }) => {
      const tag = page.locator(`iframe[data-plugin-frame="${kPluginId}"][data-frame-role="tab"]`);
      let frame;
      await eventually(async () => {
        frame = await (await tag.elementHandle({ timeout: 1000 }).catch(() => null))?.contentFrame();
        return !!frame && (await frame.evaluate(() => !!globalThis.port && !!document.querySelector("[data-testid=page]")).catch(() => false));
      });
      await body({ page, server, frame });
      // The searches typed over are cancelled.
    }, { plugins: [join(dir.dir, "plugins", kPluginId)], filter: cancelled });
  } finally {
    await dir.remove();
  }
}

// The focus on the reader's place in its frame, as a click there puts it.
// The page is busy for a moment as the next key the frame hands it arrives,
// as a real window may be: the user types on meanwhile.
async function focusReader(page, frame) {
  await frame.locator("[data-testid=page]").click();
  await eventually(async () => await frame.evaluate(() => document.hasFocus() && document.activeElement?.dataset.testid === "page"));
  await frame.evaluate(() => (globalThis.heard = ""));
  await page.evaluate(() => {
    const busy = (event) => {
      if (event.isTrusted || !(event.target instanceof HTMLIFrameElement)) return;
      window.removeEventListener("keydown", busy, true);
      const until = performance.now() + 400;
      while (performance.now() < until);
    };
    window.addEventListener("keydown", busy, true);
  });
}

const box = (page) => page.getByTestId("search");
const focusedTestId = (page) => page.evaluate(() => document.activeElement?.dataset?.testid ?? document.activeElement?.tagName);

test("words typed right after Ctrl+Shift+F or Ctrl+P in a reader's frame all land in the field the key focused", async () => {
  await withReader(async ({ page, frame }) => {
    await focusReader(page, frame);
    await page.keyboard.press("Control+Shift+F");
    await page.keyboard.type("cormorant brood");
    await eventually(async () => (await box(page).inputValue()) === "cormorant brood", { saw: async () => await box(page).inputValue() });
    assert.equal(await frame.evaluate(() => globalThis.heard), "", "no key reached the reader");
    // The box has kept the focus: typing goes on there.
    await page.keyboard.type("s");
    await eventually(async () => (await box(page).inputValue()) === "cormorant broods");
    await page.keyboard.press("Escape");

    // Ctrl+P's field is drawn as the key arrives; the name and its Enter
    // open the note.
    await box(page).fill("");
    await focusReader(page, frame);
    await page.keyboard.press("Control+p");
    await page.keyboard.type("othe");
    await page.keyboard.press("Enter");
    await page.locator('[data-testid=note-tab][data-path="other.md"]').waitFor();
    assert.equal(await frame.evaluate(() => globalThis.heard), "");
  });
});

// The frame's channel from the shortcut on as a slow one brings it: what
// the frame sends after its key is held back until the test lets it go
// (true) or dropped (false). In order, as the channel keeps it.
async function slowChannel(frame) {
  await frame.evaluate(() => {
    const port = globalThis.port;
    const send = MessagePort.prototype.postMessage;
    let late;
    globalThis.dropped = [];
    port.postMessage = function (message) {
      if (late) return void late.push(message);
      send.call(port, message);
      if (message?.name === "key" && message.arg?.key === "F") late = [];
    };
    globalThis.letGo = (deliver, except) => {
      for (const message of late ?? []) {
        if (deliver && message?.name !== except) send.call(port, message);
        else globalThis.dropped.push(message?.name);
      }
      late = undefined;
      port.postMessage = send;
    };
  });
}

// Ctrl+Shift+F in the reader over a late channel, "cormo" typed at once
// (it reaches the frame), and the rest straight into the box once it has
// the focus, while the frame's letters are still on their way.
async function typeAcrossTheShortcut(page, frame) {
  await focusReader(page, frame);
  await slowChannel(frame);
  await page.keyboard.press("Control+Shift+F");
  await page.keyboard.type("cormo");
  await eventually(async () => (await focusedTestId(page)) === "search");
  await page.keyboard.type("rant");
}

test("letters the frame got before the focus left it come before those typed into the box, however late the frame sends them", async () => {
  await withReader(async ({ page, frame }) => {
    await typeAcrossTheShortcut(page, frame);
    assert.equal(await box(page).inputValue(), "", "the box waits for the frame's letters");
    await frame.evaluate(() => globalThis.letGo(true));
    await eventually(async () => (await box(page).inputValue()) === "cormorant", { saw: async () => await box(page).inputValue() });
    assert.equal(await frame.evaluate(() => globalThis.heard), "", "no key reached the reader");
  });
});

test("a frame that never says it sent all it got holds the box's own letters back for a moment only", async () => {
  await withReader(async ({ page, frame }) => {
    await typeAcrossTheShortcut(page, frame);
    // Its letters come, its last word does not: they and the box's own are
    // typed once the wait is over, in order.
    await frame.evaluate(() => globalThis.letGo(true, "flushed"));
    assert.deepEqual(await frame.evaluate(() => globalThis.dropped), ["flushed"]);
    await eventually(async () => (await box(page).inputValue()) === "cormorant", { saw: async () => await box(page).inputValue() });
    // A frame that sends nothing at all, neither its letters nor its word,
    // loses them, but none of the box's own.
    await box(page).fill("");
    await typeAcrossTheShortcut(page, frame);
    await frame.evaluate(() => globalThis.letGo(false));
    await eventually(async () => (await box(page).inputValue()) === "rant", { saw: async () => await box(page).inputValue() });
    await page.keyboard.type("s");
    await eventually(async () => (await box(page).inputValue()) === "rants");
  });
});

test("what is typed after a forwarded key that leaves the focus in the frame is the frame's, in order", async () => {
  await withReader(async ({ page, frame }) => {
    await frame.locator("[data-testid=find]").click();
    await eventually(async () => await frame.evaluate(() => document.hasFocus() && document.activeElement?.dataset.testid === "find"));
    // Alt+J is no key of the page's: the focus stays in the frame's field.
    await page.keyboard.press("Alt+j");
    await page.keyboard.type("tide");
    await eventually(async () => (await frame.locator("[data-testid=find]").inputValue()) === "tide", {
      saw: async () => await frame.locator("[data-testid=find]").inputValue(),
    });
    // Its editing keys stay its own too.
    await page.keyboard.press("Control+a");
    await page.keyboard.type("ebb");
    await eventually(async () => (await frame.locator("[data-testid=find]").inputValue()) === "ebb");
    assert.equal(await box(page).inputValue(), "");
  });
});

test("a frame types nothing into the page's fields but right after a key of its own moved the focus out of it", async () => {
  await withReader(async ({ page, frame }) => {
    // As a hostile frame would, on its port, one note after another.
    const post = (notes) =>
      frame.evaluate((notes) => notes.forEach(([name, arg]) => globalThis.port.postMessage({ t: "note", name, arg })), notes);
    const typed = (key, more = {}) => ["typed", { key, code: "", ctrlKey: false, shiftKey: false, altKey: false, metaKey: false, repeat: false, ...more }];
    const ctrlShiftF = ["key", { key: "F", code: "KeyF", ctrlKey: true, shiftKey: true, altKey: false, metaKey: false, repeat: false }];

    // With no key before it, into the box the user is in; after a key the
    // frame posts while the user is in the page, which moves the focus as it
    // did before but opens no way in for typing.
    await box(page).click();
    await post([typed("x"), ctrlShiftF, typed("y")]);
    // Right after a key of its own that moved the focus: text, and no
    // other key.
    await focusReader(page, frame);
    await post([ctrlShiftF, typed("z", { ctrlKey: true }), typed("Delete"), typed("a")]);
    await eventually(async () => (await focusedTestId(page)) === "search");
    // The user's own key after it reaches the box as it always did.
    await page.keyboard.type("b");
    await eventually(async () => (await box(page).inputValue()) === "ab", { saw: async () => await box(page).inputValue() });
  });
});
