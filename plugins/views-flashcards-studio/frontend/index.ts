// The flashcards plugin's front-end: a "flashcards" tab kind for the main
// pane (the flashcards window opens it for the vault chosen; the main window
// from its palette), and a summary of each vault's due cards for the
// flashcards window's chooser.
import { createComponent, createSignal } from "solid-js";
import type { FrontendContext } from "@quorl/kit";
import { apiOf } from "./api";
import { createCountsFeed } from "./feed";
import { FlashcardsTab, kPickPath, openTab, VaultSummary, type TabState } from "./view";

export const kTabKind = "flashcards";

export function activate(ctx: FrontendContext) {
  const api = apiOf(ctx);
  const feed = createCountsFeed(api);
  // Counts the runs of "Review deck…": a picker tab already open shows its
  // picker again at each, whatever screen it had gone on to.
  const [picks, setPicks] = createSignal(0);
  ctx.tabKinds.register({
    name: kTabKind,
    title: "Flashcards",
    display: { pane: "main" },
    titleFor: () => "Flashcards",
    open: (tab) => openTab(api, feed, tab.vault ?? "", tab.path ?? "", picks),
    render: (state: TabState) => createComponent(FlashcardsTab, { api, feed, state }),
  });
  ctx.views.offer("vault-summary", (props) => createComponent(VaultSummary, { feed, vault: String(props.vault ?? "") }));
  // The main window lends its front-ends a way to open a tab of their kind.
  const tabs = ctx.tabs as { open?: (kind: string, path?: string) => void } | undefined;
  if (tabs?.open) {
    ctx.commands.register({ id: "flashcards.open", title: "Open flashcards", run: () => tabs.open?.(kTabKind, "") });
    const review = () => {
      tabs.open?.(kTabKind, kPickPath);
      setPicks((n) => n + 1);
    };
    ctx.commands.register({ id: "flashcards.review", title: "Review deck…", run: review });
  }
}
