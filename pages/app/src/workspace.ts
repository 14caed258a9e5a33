// The workspace: panes side by side, each with its own tabs, one pane
// focused. The tabs are kept with the vault the window shows
// (WriteOpenTabs); the layout text says which pane holds which tab, their
// shares of the width and the focused pane. While the window changes vault
// nothing is kept, so one vault's tabs are never saved as another's.
import { batch, createContext, createSignal } from "solid-js";
import { createStore, produce } from "solid-js/store";
import { inScope, type Scoped, type TabKind } from "@quorl/kit";
import { errorText, isUnimplemented, type Tab } from "@quorl/quorl";
import type { NoteState } from "./notestate";
import { decodeLayout, encodeLayout, neighbour, resized } from "./layout";
import { noteName } from "./notetext";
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
import type { Pane } from "./layout";

// What a tab's state offers a note's way (saving, dirtiness, settings); the
// built-in page tabs (settings, plugins, connections) keep no state at all.
export const noteState = (tab: OpenTab): Partial<NoteState> => (tab.scope.state ?? {}) as Partial<NoteState>;

// A tab's title: the kind's own for its path, else a note's name without
// ".md", else the last part of the path.
function tabTitle(kind: TabKind<any>, path: string): string {
  if (kind.titleFor) return kind.titleFor(path);
  return noteName(path);
}

// Whether the tab whose view is drawn is its pane's front one; a view drawn
// outside the panes is always shown.
export const TabShown = createContext<() => boolean>(() => true);

const kFirstPane: Pane = { id: "p1", size: 1, active: "" };

export function createWorkspace(opts: {
  services: Services;
  kinds: Map<string, TabKind<any>>;
  vault: () => string;
  problem: (text: string) => void;
  persist: boolean;
  // Asked before a tab whose unsaved text could not be written closes
  // (its note is gone, or changed on disk); true closes it all the same.
  confirmDiscard?: (tab: OpenTab) => Promise<boolean>;
}) {
  const [tabs, setTabs] = createStore<OpenTab[]>([]);
  const [panes, setPanes] = createStore<Pane[]>([{ ...kFirstPane }]);
  const [focused, setFocused] = createSignal("p1");
  let counter = 0;
  let paneCounter = 1;
  // Off while the window changes vault and until the new vault's tabs are
  // back: what the page shows then belongs to no vault.
  let keeping = true;

  const pane = (id: string) => panes.find((p) => p.id === id);
  const focusedPane = () => pane(focused()) ?? panes[0];
  const activeTab = () => tabs.find((t) => t.id === focusedPane()?.active);
  const tabsOf = (paneId: string) => tabs.filter((t) => t.pane === paneId);

  // Kept tabs whose kind a plugin's front-end registers later than the tabs
  // come back (the front-ends load after the first paint): each opens when
  // its kind arrives, and is kept meanwhile, so that the window's next write
  // of its tabs does not lose it.
  let waiting: { tab: Tab; pane: string; active: boolean }[] = [];

  const persist = () => {
    if (!opts.persist || !keeping) return;
    const list: Partial<Tab>[] = tabs.map((t) => ({ id: t.id, kind: t.kind, path: t.path, title: t.title, state: "", place: opts.kinds.get(t.kind)?.place?.(t.scope.state) ?? "" }));
    for (const w of waiting) list.push({ ...w.tab, state: "" });
    const layout = encodeLayout(
      panes.map((p) => ({ ...p, tabs: [...tabsOf(p.id).map((t) => t.id), ...waiting.filter((w) => w.pane === p.id).map((w) => w.tab.id)] })),
      focusedPane()?.id ?? "",
    );
    void opts.services.workspace.writeOpenTabs({ tabs: list as Tab[], activeId: activeTab()?.id ?? "", layout }).catch((err) => {
      if (!isUnimplemented(err)) opts.problem(errorText(err));
    });
  };

  const activate = (paneId: string, tabId: string) => {
    batch(() => {
      setPanes((p) => p.id === paneId, "active", tabId);
      setFocused(paneId);
    });
  };

  // Opens path in a tab of kind (or shows the one that has it) in the pane
  // given, else the focused one, and answers the tab.
  // place is where a kept tab stood (its kind's own text), for its kind to
  // open it there again.
  const open = (path: string, kindName = "markdown", id?: string, paneId?: string, save = true, place = ""): OpenTab | undefined => {
    const target = paneId && pane(paneId) ? paneId : focusedPane().id;
    const existing = tabs.find((t) => (id ? t.id === id : t.path === path && t.kind === kindName && t.pane === target));
    if (existing) {
      activate(existing.pane, existing.id);
      if (save) persist();
      return existing;
    }
    const kind = opts.kinds.get(kindName);
    if (!kind) {
      opts.problem(`No tab kind opens ${path}`);
      return undefined;
    }
    counter += 1;
    const tabId = id ?? `${kind.name}#${counter}-${Date.now().toString(36)}`;
    try {
      const scope = inScope(() => kind.open({ id: tabId, vault: opts.vault(), path, place }));
      const title = tabTitle(kind, path);
      setTabs(produce((l) => l.push({ id: tabId, kind: kind.name, path, title, pane: target, scope })));
      activate(target, tabId);
      if (save) persist();
      return tabs.find((t) => t.id === tabId);
    } catch (err) {
      opts.problem(errorText(err));
      return undefined;
    }
  };

  // Ends a tab's state, without saving or keeping anything.
  const end = (tab: OpenTab) => {
    opts.kinds.get(tab.kind)?.destroy?.(tab.scope.state, tab.id);
    tab.scope.dispose();
  };

  // Closes a tab, writing its unsaved text first unless another window has
  // taken the tab with that text. Text that cannot be written is only
  // given up when the person says so; false when the tab stays.
  const close = async (id: string, save = true) => {
    const tab = tabs.find((t) => t.id === id);
    if (!tab) return false;
    const state = noteState(tab);
    if (save && state.dirty?.()) {
      const result = await state.save?.();
      if ((result === "conflict" || result === "failed") && state.dirty?.() && opts.confirmDiscard && !(await opts.confirmDiscard(tab))) return false;
    }
    if (!tabs.some((t) => t.id === id)) return true;
    end(tab);
    const siblings = tabsOf(tab.pane);
    const index = siblings.findIndex((t) => t.id === id);
    setTabs((l) => l.filter((t) => t.id !== id));
    if (pane(tab.pane)?.active === id) {
      const next = siblings.filter((t) => t.id !== id)[Math.max(0, index - 1)];
      setPanes((p) => p.id === tab.pane, "active", next?.id ?? "");
    }
    persist();
    return true;
  };

  const split = () => {
    paneCounter += 1;
    const id = `p${paneCounter}`;
    const share = 1 / (panes.length + 1);
    setPanes(
      produce((l) => {
        for (const p of l) p.size = p.size * (1 - share);
        const at = l.findIndex((p) => p.id === focused());
        l.splice(at + 1, 0, { id, size: share, active: "" });
      }),
    );
    setFocused(id);
    persist();
  };

  const closePane = async (id: string) => {
    if (panes.length < 2) return;
    for (const tab of tabsOf(id)) if (!(await close(tab.id))) return;
    const freed = pane(id)?.size ?? 0;
    const at = panes.findIndex((p) => p.id === id);
    setPanes(
      produce((l) => {
        l.splice(at, 1);
        l[Math.max(0, at - 1)].size += freed;
      }),
    );
    if (focused() === id) setFocused(panes[Math.max(0, at - 1)].id);
    persist();
  };

  const resize = (index: number, delta: number) => {
    const sizes = resized(
      panes.map((p) => p.size),
      index,
      delta,
    );
    setPanes(produce((l) => l.forEach((p, i) => (p.size = sizes[i]))));
  };

  // Moves the focus to the pane step away (-1 left, +1 right), wrapping.
  const focusNext = (step: number) => {
    const next = neighbour(
      panes.map((p) => p.id),
      focused(),
      step,
    );
    setFocused(next);
    persist();
    return next;
  };

  // The tabs of a note or folder that moved follow it to its new path.
  const retarget = (from: string, to: string) => {
    let changed = false;
    batch(() => {
      tabs.forEach((tab, index) => {
        if (tab.path !== from && !tab.path.startsWith(`${from}/`)) return;
        const path = to + tab.path.slice(from.length);
        const kind = opts.kinds.get(tab.kind);
        setTabs(index, { path, title: kind ? tabTitle(kind, path) : tab.title });
        noteState(tab).moveTo?.(path);
        changed = true;
      });
    });
    if (changed) persist();
  };

  // The note or folder at path went to the trash (to trashedAt there): its
  // tabs say so and keep their text.
  const trashed = (path: string, trashedAt = "") => {
    for (const tab of tabs) {
      if (tab.path !== path && !tab.path.startsWith(`${path}/`)) continue;
      noteState(tab).trashed?.(trashedAt && trashedAt + tab.path.slice(path.length));
    }
  };

  // Writes every tab's unsaved text; false when one could not be written.
  const saveAll = async () => {
    let ok = true;
    for (const tab of [...tabs]) {
      const result = await noteState(tab).save?.();
      if (result === "conflict" || result === "failed") ok = false;
    }
    return ok;
  };

  // Stops keeping the tabs, for a change of vault.
  const hold = () => {
    keeping = false;
  };
  // Keeps them again, the change of vault given up.
  const resume = () => {
    keeping = true;
  };

  // Ends every tab and leaves one empty pane, keeping nothing.
  const clear = () => {
    waiting = [];
    for (const tab of [...tabs]) end(tab);
    batch(() => {
      setTabs([]);
      setPanes([{ ...kFirstPane }]);
      setFocused(kFirstPane.id);
    });
    paneCounter = 1;
  };

  // Shows the panes and tabs the vault kept, in place of what is shown, and
  // keeps the tabs from then on. A tab the layout places in no pane joins
  // the focused pane; a pane's active tab that is gone gives way to its first.
  // All in one batch: opening each tab makes it active on the way, and every
  // part that follows the active note (the links pane, the title) would
  // otherwise load for each of them in turn.
  const restore = (reply: { tabs: Tab[]; activeId: string; layout: string }) => {
    batch(() => place(reply));
    keeping = true;
    // Written back at once: the shell titles the window from the tabs last
    // written, which were the other vault's after a switch.
    persist();
  };
  function place(reply: { tabs: Tab[]; activeId: string; layout: string }) {
    // The tabs shown end once the kept ones are open, which start reading
    // their notes first; one whose id comes back ends before, so that its
    // kind's state of that id is the new tab's.
    const leaving = [...tabs];
    const back = new Set(reply.tabs.map((t) => t.id));
    for (const tab of leaving) if (back.has(tab.id)) end(tab);
    setTabs([]);
    setPanes([{ ...kFirstPane }]);
    setFocused(kFirstPane.id);
    paneCounter = 1;
    const layout = decodeLayout(reply.layout);
    const home = new Map<string, string>();
    if (layout.panes.length > 0) {
      for (const p of layout.panes) for (const t of p.tabs) home.set(t, p.id);
      paneCounter = Math.max(layout.panes.length, ...layout.panes.map((p) => Number(/^p(\d+)$/.exec(p.id)?.[1] ?? 0)));
      batch(() => {
        setPanes(layout.panes.map((p) => ({ id: p.id, size: p.size, active: "" })));
        setFocused(layout.focus);
      });
    }
    waiting = [];
    for (const tab of reply.tabs) {
      const paneId = home.get(tab.id) ?? focused();
      if (!opts.kinds.has(tab.kind) && tab.id) {
        const active = layout.panes.find((p) => p.id === paneId)?.active === tab.id || (layout.panes.length === 0 && reply.activeId === tab.id);
        waiting.push({ tab, pane: paneId, active });
        continue;
      }
      open(tab.path, tab.kind, tab.id || undefined, paneId, false, tab.place);
    }
    batch(() => {
      for (const p of panes) {
        const own = tabsOf(p.id);
        const saved = layout.panes.find((s) => s.id === p.id)?.active;
        const active = own.find((t) => t.id === saved) ?? own[0];
        setPanes((x) => x.id === p.id, "active", active?.id ?? "");
      }
      const active = tabs.find((t) => t.id === reply.activeId);
      if (active && layout.panes.length === 0) setPanes((x) => x.id === active.pane, "active", active.id);
      if (layout.panes.length > 0 && pane(layout.focus)) setFocused(layout.focus);
      else if (active) setFocused(active.pane);
    });
    for (const tab of leaving) if (!back.has(tab.id)) end(tab);
  }

  // A tab kind has come (a plugin's front-end started): the kept tabs of
  // that kind open where they stood.
  const kindAdded = (name: string) => {
    const ready = waiting.filter((w) => w.tab.kind === name);
    if (ready.length === 0) return;
    waiting = waiting.filter((w) => w.tab.kind !== name);
    const was = focused();
    batch(() => {
      for (const w of ready) {
        const target = pane(w.pane) ? w.pane : focusedPane().id;
        const before = pane(target)?.active ?? "";
        const opened = open(w.tab.path, name, w.tab.id, target, false, w.tab.place);
        // Opening makes a tab active; it stays so only if it was.
        if (opened && !w.active && before && tabs.some((t) => t.id === before)) setPanes((x) => x.id === target, "active", before);
      }
      if (pane(was)) setFocused(was);
    });
  };

  // The tab's title as its kind tells it later (a plugin's tab drawn in a
  // frame, which knows its title once started).
  const retitle = (tabId: string, title: string) => {
    const index = tabs.findIndex((t) => t.id === tabId);
    if (index >= 0 && tabs[index].title !== title) setTabs(index, "title", title);
  };

  // A tab chosen in a tab strip is kept as its pane's active one, as opening it is.
  const choose = (paneId: string, tabId: string) => {
    activate(paneId, tabId);
    persist();
  };

  return {
    tabs,
    panes,
    focused,
    setFocused,
    focusedPane,
    activeTab,
    tabsOf,
    open,
    close,
    split,
    closePane,
    resize,
    focusNext,
    restore,
    retarget,
    retitle,
    trashed,
    saveAll,
    hold,
    resume,
    clear,
    kindAdded,
    activate: choose,
    persist,
  };
}
export type Workspace = ReturnType<typeof createWorkspace>;
