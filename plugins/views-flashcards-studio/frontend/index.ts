// The flashcards plugin's front-end: a "flashcards" tab kind for the main
// pane (the flashcards window opens it for the vault chosen; the main window
// from its palette), and a summary of each vault's due cards for the
// flashcards window's chooser.
import { createComponent } from "solid-js";
import type { FrontendContext } from "@quorl/kit";
import { apiOf } from "./api";
import { createCountsFeed } from "./feed";
import { FlashcardsTab, kPickChannel, kPickPath, openTab, VaultSummary, type TabState } from "./view";

export const kTabKind = "flashcards";

export function activate(ctx: FrontendContext) {
  const api = apiOf(ctx);
  const feed = createCountsFeed(api);
  ctx.tabKinds.register({
    name: kTabKind,
    title: "Flashcards",
    display: { pane: "main" },
    titleFor: () => "Flashcards",
    open: (tab) => openTab(api, feed, tab.vault ?? "", tab.path ?? ""),
    render: (state: TabState) => createComponent(FlashcardsTab, { api, feed, state }),
  });
  ctx.views.offer("vault-summary", (props) => createComponent(VaultSummary, { feed, vault: String(props.vault ?? "") }));
  // The main window lends its front-ends a way to open a tab of their kind.
  const tabs = ctx.tabs as { open?: (kind: string, path?: string) => void } | undefined;
  if (tabs?.open) {
    ctx.commands.register({ id: "flashcards.open", title: "Open flashcards", run: () => tabs.open?.(kTabKind, "") });
    ctx.commands.register({
      id: "flashcards.review",
      title: "Review deck…",
      run: () => {
        tabs.open?.(kTabKind, kPickPath);
        // The command runs in one frame and the tab is drawn in another, of
        // the same origin: a picker tab already open hears it there.
        const said = new BroadcastChannel(kPickChannel);
        said.postMessage("pick");
        said.close();
      },
    });
  }
}
