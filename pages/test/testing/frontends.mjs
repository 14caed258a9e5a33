// Stand-in plugin front-ends for the flashcards window's tests. Each is the
// module "dist/index.js" of a plugin folder that registers what its options
// name and writes what the window does to it into globalThis.stubLog, one
// line an event, so a test reads the order the window kept. The contexts the
// window handed over stay in globalThis.stubContexts by plugin id, for the
// test to call as the plugin would.
//
// options: kinds [{ name, pane, order }], summary (offers "vault-summary"),
// conversation (offers "conversation": "<id> shows <conversation>"),
// titleBar (offers "title-bar" holding a text field), brokenView (offers a
// view of that capability that throws "view broke"), fail (activation
// throws that text), gate (activation waits, before it registers anything,
// until globalThis.stubOpen() is called in its document). Set globalThis.stubOpenFails to a text to make opening
// a tab throw it, and globalThis.stubFlush to what a flush answers
// ("written" unless set).
//
// For the main page: reader {id, types} (its tab shows "<id> reads <path>
// at <place>" and a "next" button that moves the place on), settingsView
// id, slotViews [{slot, view}], command {id, title} (running it logs "ran
// <id>"), drop [types] (logs "dropped <text of the first type>"), and try
// [{kind, ...what register takes}]: each is registered and its refusal, if
// any, logged as "refused <message>". Every other registration that throws
// fails the activation.
export function frontendModule(options = {}) {
  return `import { createEffect, createSignal, onCleanup } from "/sdk/solid-js.js";
const options = ${JSON.stringify(options)};
const log = (globalThis.stubLog ??= []);

function text(testid, words) {
  const el = document.createElement("span");
  el.dataset.testid = testid;
  el.textContent = words;
  return el;
}

function readerOf(ctx, id) {
  return {
    id,
    open: (tab) => {
      const [place, setPlace] = createSignal(1);
      log.push("read " + tab.path);
      return { path: tab.path, place, setPlace };
    },
    render: (state) => {
      const el = document.createElement("div");
      el.dataset.testid = "reader";
      const words = text("reader-text", "");
      createEffect(() => (words.textContent = id + " reads " + state.path + " at " + state.place()));
      const next = document.createElement("button");
      next.textContent = "next";
      next.onclick = () => {
        state.setPlace(state.place() + 1);
        ctx.tabs.placeChanged();
      };
      el.append(words, next);
      return el;
    },
    place: (state) => String(state.place()),
  };
}

export function activate(ctx) {
  (globalThis.stubContexts ??= {})[ctx.id] = ctx;
  if (options.fail) throw new Error(options.fail);
  if (options.gate) return new Promise((resolve) => (globalThis.stubOpen = resolve)).then(() => registerAll(ctx));
  registerAll(ctx);
}

function registerAll(ctx) {
  for (const kind of options.kinds ?? []) {
    ctx.tabKinds.register({
      name: kind.name,
      display: kind.pane ? { pane: kind.pane, order: kind.order } : undefined,
      open: (tab) => {
        log.push("open " + tab.id + " " + tab.vault);
        onCleanup(() => log.push("end " + tab.id));
        if (globalThis.stubOpenFails) throw new Error(globalThis.stubOpenFails);
        return { id: tab.id, vault: tab.vault };
      },
      render: (state) => {
        const el = document.createElement("p");
        el.dataset.testid = "stub-tab";
        el.textContent = kind.name + " shows " + state.vault;
        return el;
      },
      destroy: (state, id) => log.push("destroy " + id + " " + state.vault),
      onKey: (state, event) => {
        if (event.key !== "x") return false;
        log.push("key " + state.id + " x");
        return true;
      },
      flush: async (state) => {
        log.push("flush " + state.id);
        return globalThis.stubFlush ?? "written";
      },
    });
  }
  if (options.summary) {
    ctx.views.offer("vault-summary", (props) => {
      const el = document.createElement("span");
      el.dataset.testid = "summary";
      el.textContent = ctx.id + " sums up " + props.vault;
      return el;
    });
  }
  if (options.conversation) {
    ctx.views.offer("conversation", (props) => {
      const el = text("conversation-view", "");
      createEffect(() => (el.textContent = ctx.id + " shows " + props.conversation));
      return el;
    });
  }
  if (options.brokenView) {
    ctx.views.offer(options.brokenView, () => {
      throw new Error("view broke");
    });
  }
  if (options.reader) {
    ctx.readers.register(readerOf(ctx, options.reader.id));
  }
  if (options.settingsView) {
    ctx.settingsViews.register({ id: options.settingsView, render: () => text("settings-view", ctx.id + " settings") });
  }
  for (const slot of options.slotViews ?? []) {
    ctx.slots.register({ slot: slot.slot, view: slot.view, render: () => text("slot-" + slot.view, ctx.id + " in " + slot.slot) });
  }
  if (options.command) {
    ctx.commands.register({ id: options.command.id, title: options.command.title, run: () => log.push("ran " + options.command.id) });
  }
  if (options.drop) {
    ctx.dropHandlers.register({ types: options.drop, drop: (data) => log.push("dropped " + data.getData(options.drop[0])) });
  }
  for (const attempt of options.try ?? []) {
    const { kind, ...what } = attempt;
    try {
      if (kind === "readers") ctx.readers.register(readerOf(ctx, what.id));
      else if (kind === "slots") ctx.slots.register({ ...what, render: () => text("slot-" + what.view, "") });
      else if (kind === "settingsViews") ctx.settingsViews.register({ ...what, render: () => text("settings-view", "") });
      else if (kind === "dropHandlers") ctx.dropHandlers.register({ ...what, drop: () => undefined });
      else ctx[kind].register({ ...what, run: () => undefined });
      log.push("taken " + kind);
    } catch (err) {
      log.push("refused " + err.message);
    }
  }
  if (options.titleBar) {
    ctx.views.offer("title-bar", () => {
      const el = document.createElement("input");
      el.dataset.testid = "title-field";
      el.setAttribute("aria-label", "stub field");
      return el;
    });
  }
}
`;
}

// The files of plugin folders under "plugins/" for fixture(): {id: options};
// options null makes a folder without a front-end module, and
// options.manifest is written as the folder's manifest.
export function frontendFiles(plugins) {
  const files = {};
  for (const [id, options] of Object.entries(plugins)) {
    if (options === null) files[`plugins/${id}/manifest.json`] = "{}\n";
    else files[`plugins/${id}/dist/index.js`] = frontendModule(options);
    if (options?.manifest) files[`plugins/${id}/manifest.json`] = JSON.stringify(options.manifest, null, 2);
  }
  return files;
}
