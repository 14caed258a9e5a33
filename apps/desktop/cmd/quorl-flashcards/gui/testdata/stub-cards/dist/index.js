// A front-end for the window tests, seen from outside through screenshots:
// its tab fills the window with one colour for the second listed vault
// (magenta) and another for any other (cyan). It holds an edit: asked to
// write it the first time, it answers "unsaved" and turns yellow; asked
// again, it has written it.
export function activate(ctx) {
  ctx.tabKinds.register({
    name: "stub.cards",
    display: { pane: "main" },
    open: (tab) => {
      const el = document.createElement("div");
      el.dataset.testid = "stub-tab";
      el.style.cssText = "position:fixed;inset:0;z-index:1000";
      const second = ctx.vaults.state().vaults.findIndex((v) => v.id === tab.vault) === 1;
      el.style.background = second ? "#ff00ff" : "#00ffff";
      return { el, asked: 0 };
    },
    render: (state) => state.el,
    flush: async (state) => {
      state.asked += 1;
      if (state.asked > 1) return "written";
      state.el.style.background = "#ffff00";
      return "unsaved";
    },
  });
}
