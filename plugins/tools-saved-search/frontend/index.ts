// The saved-search front-end: notes of type "search" open as their results
// (the manifest's tab kind claims them), and "New saved search" opens the
// form of a new one, offering the search box's query when it holds one.
import { createComponent } from "solid-js";
import type { FrontendContext } from "@quorl/kit";
import { savedSearchApi } from "./api";
import { DraftView, kTabKind, openDraft, openResults, ResultsView, type DraftState, type PageLink, type ResultsState } from "./view";

type State = { results: ResultsState; moveTo: (path: string) => void } | { draft: DraftState };

export function activate(ctx: FrontendContext) {
  const api = savedSearchApi(ctx.api);
  const tabs = ctx.tabs as { open?: (kind: string, path?: string) => void } | undefined;
  const link: PageLink = {
    pluginId: ctx.id,
    openFile: (path, at) => ctx.files?.open(path, at),
    openTab: (kind, path) => tabs?.open?.(kind, path),
    closeTab: (id) => ctx.tabKinds.closeTab(id),
    currentQuery: () => ctx.search?.current() ?? { text: "", isQuery: false },
  };
  ctx.tabKinds.register({
    name: kTabKind,
    title: "Saved search",
    display: { pane: "main", order: 50 },
    titleFor: (path: string) => (path ? path.slice(path.lastIndexOf("/") + 1).replace(/\.md$/i, "") : "New saved search"),
    open: (tab): State => {
      if (!tab.path) return { draft: openDraft(link, tab.id) };
      const results = openResults(api, link, tab.path);
      return { results, moveTo: (path) => results.moveTo(path) };
    },
    render: (state: State) =>
      "results" in state ? createComponent(ResultsView, { state: state.results }) : createComponent(DraftView, { state: state.draft }),
    destroy: (state: State) => {
      if ("results" in state) state.results.close();
    },
  });
  ctx.commands.register({ id: "savedSearch.create", title: "New saved search", run: () => link.openTab(kTabKind, "") });
}
