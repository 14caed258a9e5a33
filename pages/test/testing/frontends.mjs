// Stand-in plugin front-ends for the flashcards window's tests. Each is the
// module "dist/index.js" of a plugin folder that registers what its options
// name and writes what the window does to it into globalThis.stubLog, one
// line an event, so a test reads the order the window kept. The contexts the
// window handed over stay in globalThis.stubContexts by plugin id, for the
// test to call as the plugin would.
//
// options: kinds [{ name, pane, order }], summary (offers "vault-summary"),
// titleBar (offers "title-bar" holding a text field), brokenView (offers a
// view of that capability that throws "view broke"), fail (activation
// throws that text). Set globalThis.stubOpenFails to a text to make opening
// a tab throw it, and globalThis.stubFlush to what a flush answers
// ("written" unless set).
export function frontendModule(options = {}) {
  return `import { onCleanup } from "/sdk/solid-js.js";
const options = ${JSON.stringify(options)};
const log = (globalThis.stubLog ??= []);

export function activate(ctx) {
  (globalThis.stubContexts ??= {})[ctx.id] = ctx;
  if (options.fail) throw new Error(options.fail);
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
  if (options.brokenView) {
    ctx.views.offer(options.brokenView, () => {
      throw new Error("view broke");
    });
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
// options null makes a folder without a front-end module.
export function frontendFiles(plugins) {
  const files = {};
  for (const [id, options] of Object.entries(plugins)) {
    if (options === null) files[`plugins/${id}/manifest.json`] = "{}\n";
    else files[`plugins/${id}/dist/index.js`] = frontendModule(options);
  }
  return files;
}
