// The main page: title bar, welcome page or workspace, palette, notices, and
// the flush the window asks for before it closes.
import { createEffect, createSignal, For, Index, Match, onCleanup, onMount, Show, Switch } from "solid-js";
import {
  createNotices,
  isTyping,
  keepStreaming,
  letterIndex,
  NoticeList,
  Palette,
  Question,
  rowLetter,
  WelcomePage,
  WindowControls,
  type PaletteItem,
  type TabKind,
  type WelcomeVault,
} from "@quorl/kit";
import {
  errorText,
  FlushResult,
  isUnimplemented,
  TaskKind,
  VaultsErrorCode,
  type Entry,
  type Task,
} from "@quorl/quorl";
import { keyList, offered } from "./commands";
import { kEditorDefaults, readEditorSettings } from "./editorsettings";
import { noteKind, type NoteState } from "./notetab";
import { pageKinds } from "./pages";
import { createSearch, SearchBox } from "./search";
import { kWindowName, services } from "./services";
import { windowTitle } from "./title";
import { createWorkspace, noteState } from "./workspace";

export const kVaultErrors: Record<number, string> = {
  [VaultsErrorCode.UNREADABLE]: "The folder cannot be read.",
  [VaultsErrorCode.COPY]: "The folder is a copy of a vault already on the list.",
  [VaultsErrorCode.OVERLAPS]: "The folder lies inside or around a vault already on the list.",
  [VaultsErrorCode.NAME_TAKEN]: "Another vault has that name.",
  [VaultsErrorCode.LAST_VAULT]: "The last vault cannot be removed.",
  [VaultsErrorCode.CURRENT]: "The vault shown in this window cannot be removed.",
  [VaultsErrorCode.NOT_FOUND]: "The vault is not on the list.",
  [VaultsErrorCode.NO_TRASH]: "There is no trash to erase the folder to.",
  [VaultsErrorCode.UNSAVED]: "There are unsaved changes.",
};

export function App() {
  const notices = createNotices();
  const problem = (source: string) => (text: string) =>
    notices.show({ id: `${source}:${text}`, source, kind: "error", text });
  const params = new URLSearchParams(location.search);
  const secondary = params.get("window") === "secondary";

  const [vaultId, setVaultId] = createSignal("");
  const [vaultName, setVaultName] = createSignal("");
  const [started, setStarted] = createSignal(false);
  const [vaults, setVaults] = createSignal<WelcomeVault[]>([]);
  const [vaultsLoading, setVaultsLoading] = createSignal(true);
  const [editorSettings, setEditorSettings] = createSignal(kEditorDefaults);
  const [recent, setRecent] = createSignal<Entry[]>([]);
  const [paletteOpen, setPaletteOpen] = createSignal(false);
  const [pluginItems, setPluginItems] = createSignal<PaletteItem[]>([]);
  const [asking, setAsking] = createSignal(false);

  const kinds = new Map<string, TabKind<any>>();
  const registerKind = (kind: TabKind<any>) => {
    kinds.set(kind.name, kind);
    return () => kinds.delete(kind.name);
  };
  registerKind(noteKind(services, problem("editor"), editorSettings));
  for (const kind of pageKinds(services, notices)) registerKind(kind);

  const ws = createWorkspace({ services, kinds, vault: vaultId, problem: problem("workspace"), persist: !secondary });
  const tabs = ws.tabs;
  const activeId = () => ws.activeTab()?.id ?? "";
  const search = createSearch(services, problem("search"));

  createEffect(() => {
    document.title = windowTitle(
      vaultName(),
      tabs.map((t) => ({ id: t.id, path: t.path })),
      activeId(),
    );
  });
  createEffect(() => {
    const settings = editorSettings();
    for (const tab of tabs) noteState(tab).applySettings?.(settings);
  });

  // --- Tabs ---------------------------------------------------------------------------
  // Opens a vault file in the tab kind its file kind names: notes in the
  // note tab, other files in a plugin's kind when one is registered.
  const openFile = async (path: string) => {
    let kind = path.toLowerCase().endsWith(".md") ? "markdown" : "";
    try {
      const reply = await services.files.listFileKinds({ paths: [path] });
      const found = reply.kinds.find((k) => k.path === path);
      if (found) kind = found.isNote ? "markdown" : found.type;
    } catch (err) {
      if (!isUnimplemented(err)) problem("files")(errorText(err));
    }
    ws.open(path, kind || "markdown");
  };
  const openTab = (path: string) => void openFile(path);
  const closeTab = (id: string) => ws.close(id);
  const activeTab = () => ws.activeTab();
  const activeNote = () => activeTab()?.scope.state as NoteState | undefined;

  const detach = async () => {
    const tab = activeTab();
    if (!tab) return;
    try {
      await services.workspace.detachTab({
        tab: { id: tab.id, kind: tab.kind, path: tab.path, title: tab.title, state: "", place: "" },
        x: window.screenX + 40,
        y: window.screenY + 40,
        width: window.outerWidth,
        height: window.outerHeight,
      });
      await closeTab(tab.id);
    } catch (err) {
      problem("workspace")(errorText(err));
    }
  };

  // --- Vaults ---------------------------------------------------------------------------
  const listVaults = async () => {
    setVaultsLoading(true);
    try {
      const reply = await services.vaults.listVaults({});
      const sorted = [...reply.vaults].sort((a, b) => a.name.localeCompare(b.name));
      setVaults(sorted.map((v, i) => ({ id: v.id, name: v.name, path: v.path, letter: rowLetter(i), missing: v.isMissing })));
      const shown = sorted.find((v) => v.id === vaultId());
      if (shown) setVaultName(shown.name);
    } catch (err) {
      if (!isUnimplemented(err)) problem("window")(errorText(err));
    } finally {
      setVaultsLoading(false);
    }
  };

  const vaultError = (code: VaultsErrorCode | undefined) => {
    if (code === undefined || code === VaultsErrorCode.UNSPECIFIED) return false;
    problem("vaults")(kVaultErrors[code] ?? "The vault list refused the change.");
    return true;
  };

  const openVault = async (id: string) => {
    try {
      const reply = await services.vaults.openVault({ id });
      if (vaultError(reply.error)) return;
      await showCurrentVault();
    } catch (err) {
      problem("vaults")(errorText(err));
    }
  };

  const addFolder = async () => {
    try {
      const chosen = await services.vaults.chooseFolder({ title: "Open folder as vault", startingAt: "" });
      if (!chosen.isChosen) return;
      const added = await services.vaults.addVault({ path: chosen.path, name: "" });
      if (vaultError(added.error) || !added.vault) return;
      await listVaults();
      await openVault(added.vault.id);
    } catch (err) {
      problem("vaults")(errorText(err));
    }
  };

  const [renaming, setRenaming] = createSignal("");
  const [erasing, setErasing] = createSignal<WelcomeVault | undefined>();
  const renameVault = async (vault: WelcomeVault, name: string) => {
    setRenaming("");
    if (!name || name === vault.name) return;
    try {
      const reply = await services.vaults.renameVault({ id: vault.id, name });
      if (!vaultError(reply.error)) await listVaults();
    } catch (err) {
      problem("vaults")(errorText(err));
    }
  };

  const removeVault = async (vault: WelcomeVault, trash: boolean) => {
    try {
      const reply = await services.vaults.removeVault({ id: vault.id, trash });
      if (!vaultError(reply.error)) await listVaults();
    } catch (err) {
      problem("vaults")(errorText(err));
    }
  };

  const loadRecent = async () => {
    try {
      const reply = await services.files.listFiles({ path: "" });
      setRecent(
        reply.entries
          .filter((e) => e.isNote)
          .sort((a, b) => Number(b.modifiedAtMs - a.modifiedAtMs) || a.name.localeCompare(b.name))
          .slice(0, 10),
      );
    } catch (err) {
      if (!isUnimplemented(err)) problem("files")(errorText(err));
    }
  };

  const restoreTabs = async () => {
    if (secondary) {
      const tabId = params.get("id") ?? "";
      try {
        const reply = await services.workspace.readDetachedTab({ tabId, windowId: "" });
        if (reply.tab) ws.open(reply.tab.path, reply.tab.kind, reply.tab.id, undefined, false);
        if (reply.moveId) await services.workspace.acceptTabMove({ windowId: "", tabId, moveId: reply.moveId });
      } catch (err) {
        problem("workspace")(errorText(err));
      }
      return;
    }
    try {
      ws.restore(await services.workspace.readOpenTabs({}));
    } catch (err) {
      if (!isUnimplemented(err)) problem("workspace")(errorText(err));
    }
  };

  const loadSettings = async () => {
    try {
      const reply = await services.settings.getSettings({});
      setEditorSettings(readEditorSettings(reply.app));
    } catch (err) {
      if (!isUnimplemented(err)) problem("settings")(errorText(err));
    }
  };

  const showCurrentVault = async () => {
    const reply = await services.window.getCurrentVault({ window: kWindowName });
    setVaultId(reply.vault);
    if (reply.vault) {
      await Promise.all([listVaults(), loadRecent(), restoreTabs(), loadSettings()]);
    } else {
      await listVaults();
    }
  };

  // --- Flush ----------------------------------------------------------------------------
  const flushAll = async (): Promise<FlushResult> => {
    let wrote = false;
    for (const tab of tabs) {
      const state = noteState(tab);
      if (!state.save) continue;
      const result = await state.save();
      if (result === "written") wrote = true;
      if (result === "conflict" || result === "failed") return FlushResult.UNSAVED;
    }
    return wrote ? FlushResult.WRITTEN : FlushResult.NOTHING;
  };

  const onQuit = async (token: string) => {
    let result = await flushAll();
    if (result === FlushResult.UNSAVED) {
      setAsking(true);
      await services.window.reportFlush({ window: kWindowName, token, result }).catch(() => undefined);
      return;
    }
    await services.window.reportFlush({ window: kWindowName, token, result }).catch(() => undefined);
  };

  const askAnswer = async (save: boolean) => {
    setAsking(false);
    if (save) {
      for (const tab of tabs) {
        const state = noteState(tab);
        if (state.conflict?.()) await state.overwrite?.();
      }
    }
    shellClose();
  };
  const shellClose = () => (globalThis as { quorlShell?: { close?: () => void } }).quorlShell?.close?.();

  // --- Palette --------------------------------------------------------------------------
  const paletteItems = (): PaletteItem[] => {
    const ctx = {
      vaultOpen: vaultId() !== "",
      tabOpen: activeTab() !== undefined,
      noteTab: activeNote()?.save !== undefined,
      panes: ws.panes.length,
    };
    const run: Record<string, () => void> = {
      "app:search": () => document.querySelector<HTMLInputElement>("[data-testid=search]")?.focus(),
      "app:close-tab": () => void closeTab(activeId()),
      "app:save": () => void activeNote()?.save(),
      "app:reload-note": () => void activeNote()?.reload(),
      "app:detach-tab": () => void detach(),
      "app:switch-vault": () => setVaultId(""),
      "app:split-pane": () => ws.split(),
      "app:close-pane": () => void ws.closePane(ws.focused()),
      "app:settings": () => ws.open("", "app.settings"),
      "app:plugins": () => ws.open("", "app.plugins"),
      "app:connections": () => ws.open("", "app.connections"),
    };
    const own = offered(ctx).map((c) => ({ id: c.id, title: c.title, keys: c.keys, run: run[c.id] ?? (() => undefined) }));
    return [...own, ...pluginItems()];
  };

  // Plugin commands, and the items of those that offer items, for the path
  // of the active tab; read each time the palette opens.
  const loadPluginCommands = async () => {
    const path = activeTab()?.path ?? "";
    try {
      const { commands } = await services.commands.listCommands({});
      const run = (pluginId: string, command: string, itemId = "") => async () => {
        try {
          const reply = await services.commands.runPluginCommand({ pluginId, command, path, itemId, arguments: {} });
          if (reply.message) notices.show({ id: `command:${command}`, source: "commands", kind: reply.error ? "error" : "info", text: reply.message });
          if (reply.openedPath) openTab(reply.openedPath);
        } catch (err) {
          problem("commands")(errorText(err));
        }
      };
      const items: PaletteItem[] = commands
        .filter((c) => !c.hasItems)
        .map((c) => ({ id: `${c.pluginId}:${c.id}`, title: c.title || c.id, detail: c.pluginId, run: run(c.pluginId, c.id) }));
      const withItems = commands.filter((c) => c.hasItems);
      if (withItems.length > 0) {
        const { lists } = await services.commands.listCommandItems({
          path,
          commands: withItems.map((c) => ({ pluginId: c.pluginId, command: c.id })),
        });
        for (const list of lists) {
          const command = withItems.find((c) => c.pluginId === list.pluginId && c.id === list.command);
          for (const item of list.items) {
            items.push({
              id: `${list.pluginId}:${list.command}:${item.id}`,
              title: `${command?.title ?? list.command}: ${item.title}`,
              detail: item.detail,
              run: run(list.pluginId, list.command, item.id),
            });
          }
        }
      }
      setPluginItems(items);
    } catch (err) {
      if (!isUnimplemented(err)) problem("commands")(errorText(err));
    }
  };
  createEffect(() => {
    if (paletteOpen()) void loadPluginCommands();
  });

  // --- Start ----------------------------------------------------------------------------
  const onKey = (event: KeyboardEvent) => {
    const ctrl = event.ctrlKey || event.metaKey;
    if (ctrl && event.key.toLowerCase() === "k") {
      event.preventDefault();
      setPaletteOpen((o) => !o);
    } else if (ctrl && event.key.toLowerCase() === "s") {
      event.preventDefault();
      void activeNote()?.save();
    } else if (ctrl && event.shiftKey && event.key.toLowerCase() === "f") {
      event.preventDefault();
      document.querySelector<HTMLInputElement>("[data-testid=search]")?.focus();
    } else if (ctrl && event.key.toLowerCase() === "w" && activeId()) {
      event.preventDefault();
      void closeTab(activeId());
    } else if (vaultId() === "" && !paletteOpen() && !isTyping(event.target)) {
      const index = letterIndex(event);
      const vault = index >= 0 ? vaults()[index] : undefined;
      if (vault) void openVault(vault.id);
    }
  };

  onMount(() => {
    window.addEventListener("keydown", onKey);
    onCleanup(() => window.removeEventListener("keydown", onKey));
    const stopTasks = keepStreaming({
      notices,
      open: (signal) => services.window.watchTasks({ window: kWindowName }, { signal }),
      onMessage: (reply) => notices.replaceSource("tasks", reply.tasks.map(taskNotice)),
    });
    const stopQuit = keepStreaming({
      notices,
      open: (signal) => services.window.watchQuit({ window: kWindowName }, { signal }),
      onMessage: (reply) => {
        if (reply.flush) void onQuit(reply.token);
      },
    });
    const stopSettings = keepStreaming({
      notices,
      open: (signal) => services.settings.watchSettings({}, { signal }),
      onMessage: (reply) => {
        if (reply.changed.some((c) => c.at[0] === "app" && c.at[1] === "editor")) void loadSettings();
      },
    });
    onCleanup(() => {
      stopTasks();
      stopQuit();
      stopSettings();
    });
    void showCurrentVault()
      .catch((err) => problem("window")(errorText(err)))
      .finally(() => setStarted(true));
  });

  // Drags the splitter after pane index; the shares follow the pointer.
  let panesBox: HTMLElement | null = null;
  const startResize = (event: PointerEvent, index: number) => {
    event.preventDefault();
    panesBox = (event.currentTarget as HTMLElement).parentElement;
    let last = event.clientX;
    const move = (e: PointerEvent) => {
      const width = panesBox?.clientWidth ?? window.innerWidth;
      ws.resize(index, (e.clientX - last) / width);
      last = e.clientX;
    };
    const up = () => {
      window.removeEventListener("pointermove", move);
      window.removeEventListener("pointerup", up);
      ws.persist();
    };
    window.addEventListener("pointermove", move);
    window.addEventListener("pointerup", up);
  };

  const EmptyPane = () => (
    <div class="mx-auto flex max-w-lg flex-col gap-4 px-6 py-10" data-testid="empty-pane">
      <section>
        <h2 class="q-muted mb-2 text-sm uppercase tracking-wide">Recent notes</h2>
        <ul data-testid="recent">
          <For each={recent()} fallback={<li class="q-muted">No notes yet.</li>}>
            {(entry) => (
              <li>
                <button class="q-accent" onClick={() => openTab(entry.path)}>
                  {entry.name}
                </button>
              </li>
            )}
          </For>
        </ul>
      </section>
      <section>
        <h2 class="q-muted mb-2 text-sm uppercase tracking-wide">Keys</h2>
        <dl class="grid grid-cols-2 gap-1 text-sm" data-testid="keys">
          <For each={keyList}>
            {(k) => (
              <>
                <dt class="font-mono">{k.keys}</dt>
                <dd>{k.what}</dd>
              </>
            )}
          </For>
        </dl>
      </section>
    </div>
  );

  const cancelTask = (id: string) =>
    void services.window.cancelTask({ window: kWindowName, id }).catch((err) => problem("tasks")(errorText(err)));

  // A press on the title bar moves the window (the shell's runtime reads
  // data-shell-drag), but not one on a tab, which drags itself, or on the
  // drop target.
  return (
    <div class="flex h-full flex-col" data-testid="app" data-started={started() ? "yes" : "no"}>
      <header data-shell-drag class="q-drag q-panel flex h-9 items-center gap-2 border-b q-line pl-3" data-testid="title-bar">
        <span class="font-semibold">quorl</span>
        <nav class="q-nodrag flex min-w-0 flex-1 gap-1 overflow-x-auto" data-testid="tabs" role="tablist">
          <For each={ws.tabsOf(ws.focusedPane()?.id ?? "")}>
            {(tab) => (
              <div
                data-shell-no-drag
                role="tab"
                aria-selected={tab.id === activeId()}
                class="flex items-center gap-1 rounded-t px-2 py-0.5 text-sm"
                classList={{ "bg-black/10": tab.id === activeId() }}
                data-tab={tab.id}
                draggable="true"
                onDragEnd={(e) => {
                  if (e.clientY > window.innerHeight || e.clientY < 0) void detach();
                }}
              >
                <button onClick={() => ws.activate(tab.pane, tab.id)}>{tab.title || kinds.get(tab.kind)?.title}</button>
                <Show when={noteState(tab).dirty?.()}>
                  <span aria-label="unsaved">•</span>
                </Show>
                <button aria-label={`Close ${tab.title || kinds.get(tab.kind)?.title}`} class="q-muted" onClick={() => void closeTab(tab.id)}>
                  ×
                </button>
              </div>
            )}
          </For>
        </nav>
        <div data-shell-no-drag class="q-nodrag h-full w-16" data-file-drop-target="" title="Drop files here to add them to the vault" />
        <Show when={vaultId() !== ""}>
          <SearchBox search={search} onOpen={(path) => openTab(path)} />
        </Show>
        <WindowControls />
      </header>
      <div class="min-h-0 flex-1">
        <Switch>
          <Match when={!started()}>
            <div class="quorl-loading" role="status" aria-label="quorl">
              <span class="quorl-spinner" />
              quorl
            </div>
          </Match>
          <Match when={vaultId() === "" && !secondary}>
            <WelcomePage
              name="quorl"
              heading="Vaults"
              vaults={vaults()}
              loading={vaultsLoading()}
              onOpen={(v) => void openVault(v.id)}
              actions={[{ label: "Open folder as vault…", run: () => void addFolder() }]}
              row={(v) => (
                <span class="flex gap-1 text-xs">
                  <Show
                    when={renaming() === v.id}
                    fallback={
                      <button class="q-muted" onClick={() => setRenaming(v.id)}>
                        Rename
                      </button>
                    }
                  >
                    <input
                      class="w-32 rounded border q-line bg-transparent px-1"
                      aria-label={`New name of ${v.name}`}
                      value={v.name}
                      ref={(el) => queueMicrotask(() => el.select())}
                      onKeyDown={(e) => {
                        if (e.key === "Enter") void renameVault(v, e.currentTarget.value.trim());
                        if (e.key === "Escape") setRenaming("");
                      }}
                      onBlur={() => setRenaming("")}
                    />
                  </Show>
                  <button class="q-muted" onClick={() => void removeVault(v, false)}>
                    Remove
                  </button>
                  <button class="q-muted" onClick={() => setErasing(v)}>
                    Erase
                  </button>
                </span>
              )}
            />
          </Match>
          <Match when={true}>
            <div class="flex h-full" data-testid="panes">
              <Index each={ws.panes}>
                {(pane, index) => (
                  <>
                    <Show when={index > 0}>
                      <div
                        class="w-1 flex-none cursor-col-resize bg-black/10 hover:bg-black/20"
                        role="separator"
                        aria-orientation="vertical"
                        data-testid="splitter"
                        onPointerDown={(e) => startResize(e, index - 1)}
                      />
                    </Show>
                    <div
                      class="h-full min-w-0 overflow-hidden"
                      classList={{ "ring-1 ring-inset ring-black/10": ws.panes.length > 1 && ws.focused() === pane().id }}
                      style={{ flex: `${pane().size} 1 0%` }}
                      data-testid="pane"
                      data-pane={pane().id}
                      onPointerDown={() => ws.setFocused(pane().id)}
                    >
                      {/* Every tab of the pane stays rendered, the inactive ones hidden,
                          so that going back to one finds its view and typed text as left. */}
                      <For each={ws.tabsOf(pane().id)}>
                        {(tab) => (
                          <div class="h-full" style={{ display: tab.id === pane().active ? undefined : "none" }}>
                            {kinds.get(tab.kind)?.render(tab.scope.state)}
                          </div>
                        )}
                      </For>
                      <Show when={!tabs.some((t) => t.id === pane().active)}>
                        <EmptyPane />
                      </Show>
                    </div>
                  </>
                )}
              </Index>
            </div>
          </Match>
        </Switch>
      </div>
      <Palette open={paletteOpen()} items={paletteItems()} onClose={() => setPaletteOpen(false)} />
      <Question
        open={erasing() !== undefined}
        testId="erase"
        text={`Erase the folder of "${erasing()?.name ?? ""}" to the trash?`}
        choices={[
          { label: "Cancel", pick: () => setErasing(undefined) },
          {
            label: "Erase",
            pick: () => {
              const vault = erasing();
              setErasing(undefined);
              if (vault) void removeVault(vault, true);
            },
          },
        ]}
      />
      <Question
        open={asking()}
        testId="unsaved"
        text="Save changes before closing?"
        choices={[
          { label: "Don't save", pick: () => void askAnswer(false) },
          { label: "Save", pick: () => void askAnswer(true) },
        ]}
      />
      <NoticeList notices={notices} onCancel={(n) => cancelTask(n.id.replace(/^task:/, ""))} />
    </div>
  );
}

function taskNotice(task: Task) {
  return {
    id: `task:${task.id}`,
    source: "tasks",
    kind: task.error ? ("error" as const) : task.kind === TaskKind.NOTICE ? ("info" as const) : ("progress" as const),
    text: task.title,
    detail: task.error || task.about,
    done: Number(task.done),
    total: Number(task.total),
    cancellable: task.isCancellable,
  };
}

