// The workspace: panes side by side, each with its tabs, one pane focused.
// Tabs are kept with the vault (WriteOpenTabs): each tab's place names its
// pane, and the layout holds the panes' shares of the width.
import { batch, createSignal } from "solid-js";
import { createStore, produce } from "solid-js/store";
import { inScope, type Scoped, type TabKind } from "@quorl/kit";
import { errorText, isUnimplemented, type Tab } from "@quorl/quorl";
import type { NoteState } from "./notetab";
import { decodeLayout, encodeLayout, resized } from "./layout";
import type { Services } from "./services";

export interface OpenTab {
  id: string;
  kind: string;
  path: string;
  title: string;
  pane: string;
  scope: Scoped<unknown>;
}
export type { Pane } from "./layout";

// What a tab's state offers a note's way (saving, dirtiness, settings); the
// built-in page tabs (settings, plugins, connections) keep no state at all.
export const noteState = (tab: OpenTab): Partial<NoteState> => (tab.scope.state ?? {}) as Partial<NoteState>;
import type { Pane } from "./layout";

export function createWorkspace(opts: {
  services: Services;
  kinds: Map<string, TabKind<any>>;
  vault: () => string;
  problem: (text: string) => void;
  persist: boolean;
}) {
  const [tabs, setTabs] = createStore<OpenTab[]>([]);
  const [panes, setPanes] = createStore<Pane[]>([{ id: "p1", size: 1, active: "" }]);
  const [focused, setFocused] = createSignal("p1");
  let counter = 0;
  let paneCounter = 1;

  const pane = (id: string) => panes.find((p) => p.id === id);
  const focusedPane = () => pane(focused()) ?? panes[0];
  const activeTab = () => tabs.find((t) => t.id === focusedPane()?.active);
  const tabsOf = (paneId: string) => tabs.filter((t) => t.pane === paneId);

  const persist = () => {
    if (!opts.persist) return;
    const list: Partial<Tab>[] = tabs.map((t) => ({ id: t.id, kind: t.kind, path: t.path, title: t.title, state: "", place: t.pane }));
    void opts.services.workspace
      .writeOpenTabs({ tabs: list as Tab[], activeId: activeTab()?.id ?? "", layout: encodeLayout(panes) })
      .catch((err) => {
        if (!isUnimplemented(err)) opts.problem(errorText(err));
      });
  };

  const activate = (paneId: string, tabId: string) => {
    batch(() => {
      setPanes((p) => p.id === paneId, "active", tabId);
      setFocused(paneId);
    });
  };

  const open = (path: string, kindName = "markdown", id?: string, paneId?: string, save = true) => {
    const target = paneId && pane(paneId) ? paneId : focusedPane().id;
    const existing = tabs.find((t) => t.path === path && t.kind === kindName && t.pane === target);
    if (existing) {
      activate(target, existing.id);
      if (save) persist();
      return;
    }
    const kind = opts.kinds.get(kindName);
    if (!kind) {
      opts.problem(`No tab kind opens ${path}`);
      return;
    }
    counter += 1;
    const tabId = id ?? `${kind.name}#${counter}-${Date.now().toString(36)}`;
    try {
      const scope = inScope(() => kind.open({ id: tabId, vault: opts.vault(), path }));
      const title = path.slice(path.lastIndexOf("/") + 1);
      setTabs(produce((l) => l.push({ id: tabId, kind: kind.name, path, title, pane: target, scope })));
      activate(target, tabId);
      if (save) persist();
    } catch (err) {
      opts.problem(errorText(err));
    }
  };

  const close = async (id: string) => {
    const tab = tabs.find((t) => t.id === id);
    if (!tab) return;
    const state = noteState(tab);
    if (state.dirty?.()) await state.save?.();
    opts.kinds.get(tab.kind)?.destroy?.(tab.scope.state, id);
    tab.scope.dispose();
    const siblings = tabsOf(tab.pane);
    const index = siblings.findIndex((t) => t.id === id);
    setTabs((l) => l.filter((t) => t.id !== id));
    if (pane(tab.pane)?.active === id) {
      const next = siblings.filter((t) => t.id !== id)[Math.max(0, index - 1)];
      setPanes((p) => p.id === tab.pane, "active", next?.id ?? "");
    }
    persist();
  };

  const split = () => {
    paneCounter += 1;
    const id = `p${paneCounter}`;
    const share = 1 / (panes.length + 1);
    setPanes(produce((l) => {
      for (const p of l) p.size = p.size * (1 - share);
      const at = l.findIndex((p) => p.id === focused());
      l.splice(at + 1, 0, { id, size: share, active: "" });
    }));
    setFocused(id);
    persist();
  };

  const closePane = async (id: string) => {
    if (panes.length < 2) return;
    for (const tab of tabsOf(id)) await close(tab.id);
    const freed = pane(id)?.size ?? 0;
    setPanes(produce((l) => {
      const at = l.findIndex((p) => p.id === id);
      l.splice(at, 1);
      const neighbour = l[Math.max(0, at - 1)];
      neighbour.size += freed;
    }));
    if (focused() === id) setFocused(panes[0].id);
    persist();
  };

  const resize = (index: number, delta: number) => {
    const sizes = resized(panes.map((p) => p.size), index, delta);
    setPanes(produce((l) => l.forEach((p, i) => (p.size = sizes[i]))));
  };

  // Rebuilds the panes and tabs the vault kept.
  const restore = (reply: { tabs: Tab[]; activeId: string; layout: string }) => {
    const layout = decodeLayout(reply.layout);
    if (layout.length > 0) {
      paneCounter = layout.length;
      setPanes(layout.map((p) => ({ id: p.id, size: p.size, active: "" })));
      setFocused(layout[0].id);
    }
    for (const tab of reply.tabs) open(tab.path, tab.kind, tab.id, tab.place, false);
    const active = tabs.find((t) => t.id === reply.activeId);
    if (active) activate(active.pane, active.id);
  };

  // A tab chosen in the tab bar is kept as the active one, as opening it is.
  const choose = (paneId: string, tabId: string) => {
    activate(paneId, tabId);
    persist();
  };

  return { tabs, panes, focused, setFocused, focusedPane, activeTab, tabsOf, open, close, split, closePane, resize, restore, activate: choose, persist };
}
export type Workspace = ReturnType<typeof createWorkspace>;
