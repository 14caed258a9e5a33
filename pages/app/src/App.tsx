// The main page: title bar, welcome page or workspace, palette, notices, and
// the flush the window asks for before it closes.
import { batch, createEffect, createSignal, For, lazy, onCleanup, onMount, Show } from "solid-js";
import {
  closeWindow as closeWithFlush,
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
  type SearchPlace,
  type TabKind,
  type WelcomeVault,
} from "@quorl/kit";
import {
  errorText,
  FlushResult,
  isUnimplemented,
  LogLevel,
  VaultsErrorCode,
  type Task,
} from "@quorl/quorl";
import { createAppearance } from "./appearance";
import { ChatView, chatKind, createChat } from "./chat";
import { keyList, offered } from "./commands";
import { kEditorDefaults, readEditorSettings } from "./editorsettings";
import { FilesPane } from "./filetree";
import { createNoteHooks } from "./linkhooks";
import { LinksPane } from "./linkspane";
import { createNoteActions } from "./noteactions";
import { folderOf, noteName } from "./notetext";
import type { NoteState } from "./notestate";
import { noteKind, type NoteHooks } from "./notetab";
import { heldInput, pressAgain, replayHeld, takeOverFromFrame, type HeldKey, type KeyQueue } from "./keyqueue";
import { pageKinds } from "./pages";
import { isPicture, kPictureKind, pictureKind } from "./picture";
import { loadPluginCommands } from "./plugincommands";
import { createPluginNames, watchStartFailures } from "./plugins";
import { createTaskList, taskLogLine, TasksEntry } from "./tasks";
import { taskNotices } from "./tasknotices";
import { focusPane, Panes } from "./panes";
import { createSearch, SearchBox } from "./search";
import { kWindowName, services } from "./services";
import { followShared, kSettingsStream } from "./sharedstreams";
import { openSettingsAt, settingsKind } from "./settingspage";
import { kMcpServer } from "./mcpsettings";
import { windowTitle } from "./title";
import { createVaultFiles } from "./vaultfiles";
import { createTabLinks, takeTornOff, tearOff } from "./tearoff";
import { createWorkspace, noteState, type OpenTab } from "./workspace";
import { createPageFrontends, SlotViews } from "./frontends";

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

// The longest the files pane, the vault list and the settings wait for the
// other vault's tabs to be drawn on a change of vault.
const kPaintWaitMs = 500;

// The graph's code loads with the first graph tab.
const GraphView = lazy(() => import("./graph"));

// Why the welcome page could not remove the vault the window shows, and
// what to do there instead.
export function stillShownRefusal(name: string): string {
  return `“${name}” is still open in this window. Open another vault first, then remove this one.`;
}

// How long the keys typed after a new note's dialog wait for its editor.
const kHoldNewNoteMs = 5000;

export function App(props: { held?: KeyQueue }) {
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
  const [paletteOpen, setPaletteOpen] = createSignal(false);
  const [pluginItems, setPluginItems] = createSignal<PaletteItem[]>([]);
  const [asking, setAsking] = createSignal(false);
  const [filesOpen, setFilesOpen] = createSignal(true);
  const [linksOpen, setLinksOpen] = createSignal(true);
  // The welcome page over the shown vault, to choose another.
  const [choosing, setChoosing] = createSignal(false);
  const [welcomeProblem, setWelcomeProblem] = createSignal("");
  // Off from the moment a change of vault shows the other vault's tabs
  // until they are painted: the links pane waits for that.
  const [tabsDrawn, setTabsDrawn] = createSignal(true);
  // A change of vault is under way: its flush is no window closing.
  let switching = false;
  const look = createAppearance(services.themes, notices, problem("appearance"));

  const kinds = new Map<string, TabKind<any>>();
  // Kinds come before the workspace is made (the app's own) and after it
  // (plugin front-ends), whose kept tabs then open.
  let kindAdded = (_name: string) => {};
  const registerKind = (kind: TabKind<any>) => {
    kinds.set(kind.name, kind);
    kindAdded(kind.name);
    return () => kinds.delete(kind.name);
  };
  // The note tab's links reach the workspace and the dialogs made below.
  const hooks: NoteHooks = {
    follow: (from, link) => linkHooks().follow(from, link),
    suggest: (from, query) => linkHooks().suggest(from, query),
    create: (from, title, insert) => linkHooks().create(from, title, insert),
    discard: (id) => void ws.close(id, false),
  };
  registerKind(noteKind(services, problem("editor"), editorSettings, hooks));
  for (const kind of pageKinds(services, notices, (command, values) => runAppCommand(command, values), vaultId)) registerKind(kind);
  registerKind(settingsKind(services, notices, look, () => ws.open("", "app.connections"), () => frontends.host.settingsViews()));
  registerKind({
    name: "app.graph",
    title: "Graph",
    display: { pane: "main", order: 100 },
    titleFor: (path) => `Graph: ${noteName(path)}`,
    open: (tab) => {
      const [path, setPath] = createSignal(tab.path ?? "");
      return {
        get path() {
          return path();
        },
        moveTo: setPath,
      };
    },
    render: (state: { path: string }) => <GraphView services={services} files={files} path={state.path} open={openTab} />,
  });

  // The assistant's chat, one for the side panel and the tab.
  const [chatOpen, setChatOpen] = createSignal(false);
  const chat = createChat({
    services,
    vault: vaultId,
    activeNote: () => {
      const path = activePath();
      return path ? { path, title: noteName(path) } : undefined;
    },
    openConnections: () => void ws.open("", "app.connections"),
    openNote: (path) => void ws.open(path, "markdown"),
    frontends: () => frontends.host,
    viewFailed: (pluginId, err) => frontends.viewFailed(pluginId, err),
  });
  registerKind(chatKind(chat));
  // The notices sit left of the chat panel while it is open, clear of its
  // Send and Stop, wherever the panels beside it put it.
  const [noticeRight, setNoticeRight] = createSignal("0.75rem");
  const placeNotices = () => {
    const panel = document.querySelector("[data-testid=chat-panel]");
    const left = panel?.getBoundingClientRect().left;
    setNoticeRight(left !== undefined && left > 0 ? `${Math.round(window.innerWidth - left + 12)}px` : "0.75rem");
  };
  createEffect(() => {
    chatOpen();
    choosing();
    vaultId();
    // Measured again as notices come: the panels beside may have moved it.
    void notices.list.length;
    requestAnimationFrame(placeNotices);
  });
  onMount(() => {
    window.addEventListener("resize", placeNotices);
    onCleanup(() => window.removeEventListener("resize", placeNotices));
  });

  // A tab closed with text that could not be written asks first.
  const [discarding, setDiscarding] = createSignal<{ text: string; answer: (discard: boolean) => void }>();
  const confirmDiscard = (tab: OpenTab) =>
    new Promise<boolean>((resolve) => {
      const why = noteState(tab).gone?.() ? "is no longer in the vault" : "changed on disk";
      setDiscarding({
        text: `“${tab.title}” ${why}. Close it and discard the text typed in it?`,
        answer: (discard) => {
          setDiscarding(undefined);
          resolve(discard);
        },
      });
    });
  const ws = createWorkspace({ services, kinds, vault: vaultId, problem: problem("workspace"), persist: !secondary, confirmDiscard });
  // The window's tasks as last listed, for the plugins' front-ends.
  const [windowTasks, setWindowTasks] = createSignal<Task[]>([]);
  kindAdded = (name) => ws.kindAdded(name);
  const links = createTabLinks({ services, ws, notices, isMain: !secondary, problem: problem("workspace") });
  const frontends = createPageFrontends({
    services,
    register: registerKind,
    closeTab: (id) => void ws.close(id),
    retitle: (id, title) => ws.retitle(id, title),
    placeChanged: () => ws.persist(),
    openTab: (kind, path) => void ws.open(path, kind),
    pluginName: (id) => pluginNames.name(id),
    problem: problem("plugins"),
    notices,
    leftFrame: () => takeOverFromFrame(window, props.held),
    // In the pane after the focused one, split off when there is none.
    openBeside: (kind, path) => {
      if (ws.panes.length < 2) {
        ws.split();
        ws.open(path, kind);
        return;
      }
      const at = ws.panes.findIndex((p) => p.id === ws.focused());
      ws.open(path, kind, undefined, ws.panes[(at + 1) % ws.panes.length].id);
    },
    tasks: () => windowTasks(),
    activeTab: () => {
      const tab = ws.activeTab();
      return tab ? { kind: tab.kind, path: tab.path } : undefined;
    },
    page: {
      files: { open: (path, at) => openTab(path, at), onChange: (listener) => files.onChange(listener) },
      search: {
        show: (query) => {
          if (!search.queryMode()) search.setQueryMode(true);
          search.run(query);
        },
        current: () => ({ text: search.query(), isQuery: search.queryMode() }),
      },
    },
  });
  registerKind(pictureKind({ slotItems: (slot, path) => frontends.slotItems(slot, path), onChange: (listener) => files.onChange(listener) }));
  const tabs = ws.tabs;
  const activeId = () => ws.activeTab()?.id ?? "";
  const search = createSearch(services, problem("search"), () => files.notes());
  const files = createVaultFiles(services, notices, problem("files"));
  // Tabs follow the notes that moved outside the page too, and show what
  // changed on disk.
  files.onChange((change) => {
    for (const m of change.renamed) ws.retarget(m.from, m.to);
    for (const tab of tabs) {
      if (change.reload || change.paths.includes(tab.path)) void noteState(tab).changedOutside?.();
    }
  });
  // The newest notes of the whole vault.
  const recent = () =>
    files
      .notes()
      .sort((a, b) => b.modifiedAtMs - a.modifiedAtMs || a.path.localeCompare(b.path))
      .slice(0, 10);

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
  const openFile = async (path: string, at?: SearchPlace) => {
    let kind = path.toLowerCase().endsWith(".md") ? "markdown" : "";
    try {
      const reply = await services.files.listFileKinds({ paths: [path] });
      const found = reply.kinds.find((k) => k.path === path);
      if (found) kind = found.isNote ? "markdown" : found.type;
      // A note whose type a plugin's tab kind claims (a saved search, say)
      // opens in that kind once its front-end registered it; one whose
      // front-end is still starting (in its frame) is waited for.
      if (found?.isNote && found.tabKind && !kinds.has(found.tabKind) && frontends.host.declaresKind(found.tabKind)) await frontends.host.settled;
      if (found?.isNote && found.tabKind && kinds.has(found.tabKind)) kind = found.tabKind;
      // A file that is no note opens in the reader that claims its type.
      if (!found?.isNote) kind = (await frontends.readerFor(path)) ?? kind;
    } catch (err) {
      if (!isUnimplemented(err)) problem("files")(errorText(err));
    }
    // A picture no reader claims shows as a picture.
    if (!kinds.has(kind) && isPicture(path)) kind = kPictureKind;
    const tab = ws.open(path, kind || "markdown");
    // A search hit inside a file that is no note: its kind shows the place.
    if (tab && at) kinds.get(tab.kind)?.reveal?.(tab.scope.state, at);
    return tab;
  };
  // A file's tab opens once the vault told its kind, which takes a while
  // when the index is busy: a key that acts on the active tab, pressed
  // right after the click that opens one, waits for that tab.
  let opening: Promise<unknown> = Promise.resolve();
  let opensPending = 0;
  const openTab = (path: string, at?: SearchPlace) => {
    opensPending++;
    opening = openFile(path, at)
      .catch(() => undefined)
      .finally(() => opensPending--);
  };
  const closeTab = (id: string) => ws.close(id);
  const activeTab = () => ws.activeTab();
  const activeNote = () => activeTab()?.scope.state as NoteState | undefined;
  // The path of the note the active tab shows; "" for none.
  const activePath = () => (activeTab()?.kind === "markdown" ? activeTab()?.path ?? "" : "");
  const actions = createNoteActions({
    services,
    files,
    open: openTab,
    edit: () => editNew(),
    moved: (from, to) => ws.retarget(from, to),
    trashed: (path, at) => ws.trashed(path, at),
    problem: problem("files"),
  });
  const noteHooks = createNoteHooks({
    services,
    files,
    actions,
    openNote: (path) => ws.open(path, "markdown")?.scope.state as NoteState | undefined,
    problem: problem("editor"),
  });
  const linkHooks = () => noteHooks;
  const openNoteAt = (path: string, at?: string | number) => {
    const state = ws.open(path, "markdown")?.scope.state as NoteState | undefined;
    if (state && at !== undefined) void state.reveal(at);
  };

  const detach = async (tab: OpenTab | undefined = activeTab()) => {
    if (!tab) return;
    try {
      const refused = await tearOff(services, ws, tab);
      if (refused) problem("workspace")(`“${tab.title}” stays here: ${refused}.`);
      // Now there is a window that may move the tab back here.
      else links.start();
    } catch (err) {
      problem("workspace")(errorText(err));
    }
  };

  // Moves the front tab back into the main window; a torn-off window left
  // with no tab closes.
  const moveBack = async (tab: OpenTab | undefined = activeTab()) => {
    const main = links.mainWindow();
    if (!tab || !main) return;
    try {
      const refused = await links.moveTo(main.id, tab);
      if (refused) problem("workspace")(`“${tab.title}” stays here: ${refused}.`);
      else if (secondary && tabs.length === 0) closeWindow();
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

  // Shows another vault: this vault's tabs are written and kept with it,
  // then closed, and the other vault's own tabs come back. Choosing the
  // vault already shown goes back to it as it was.
  const openVault = async (id: string) => {
    setWelcomeProblem("");
    if (id === vaultId()) {
      setChoosing(false);
      return;
    }
    const leaving = vaultId() !== "";
    if (leaving) {
      const conflicted = tabs.find((t) => noteState(t).conflict?.());
      if (conflicted) {
        setWelcomeProblem(
          noteState(conflicted).gone?.()
            ? `“${conflicted.title}” is no longer in the vault and holds unsaved text. Go back and save it as a note again or discard it before you open another vault.`
            : `“${conflicted.title}” changed on disk while it was being edited. Go back and choose which text to keep before you open another vault.`,
        );
        return;
      }
      if (!(await ws.saveAll())) {
        setWelcomeProblem("A note could not be saved. Go back and save it before you open another vault.");
        return;
      }
      ws.hold();
    }
    switching = true;
    // The vault's change stream reloads everything as the window changes
    // vault: nothing of the vault left behind needs listing or reading
    // again, and the files pane lists the next one from the start.
    files.stop();
    let opened = false;
    try {
      const reply = await services.vaults.openVault({ id });
      if (vaultError(reply.error)) {
        ws.resume();
        if (leaving) files.start();
        return;
      }
      opened = true;
      await showCurrentVault(askVault(), true);
    } catch (err) {
      if (opened) leaveTabs();
      ws.resume();
      if (leaving) files.start();
      problem("vaults")(errorText(err));
    } finally {
      switching = false;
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

  // Refusing the shown vault is said on the welcome page, next to the list
  // it is about, with the way round it; the list's other refusals are notices.
  const removeVault = async (vault: WelcomeVault, trash: boolean) => {
    setWelcomeProblem("");
    try {
      const reply = await services.vaults.removeVault({ id: vault.id, trash });
      if (reply.error === VaultsErrorCode.CURRENT) {
        setWelcomeProblem(stillShownRefusal(vault.name));
        return;
      }
      if (vaultError(reply.error)) return;
      await listVaults();
    } catch (err) {
      setWelcomeProblem(errorText(err));
    }
  };

  const loadFiles = async () => files.start();

  // The tabs the shown vault keeps, asked for with the question which vault
  // that is: either answer is the shown vault's. Fails as the call did.
  const readKept = () => {
    const reply = services.workspace.readOpenTabs({});
    // Not heard until the vault is known; a window that shows none drops it.
    reply.catch(() => undefined);
    return reply;
  };

  // Ends the tabs of the vault left behind and shows the workspace again.
  const leaveTabs = () =>
    batch(() => {
      ws.clear();
      setChoosing(false);
    });

  // On a change of vault the tabs left behind stay until the other vault's
  // take their place, in one go: ended any sooner, their ending would hold
  // up the answers that bring the others.
  const restoreTabs = async (kept: ReturnType<typeof readKept> | undefined, changing = false) => {
    const show = (reply: Parameters<typeof ws.restore>[0]) =>
      batch(() => {
        ws.restore(reply);
        if (changing) {
          setChoosing(false);
          setTabsDrawn(false);
        }
      });
    if (secondary) {
      if (changing) leaveTabs();
      const tabId = params.get("id") ?? "";
      try {
        const refused = await takeTornOff(services, ws, tabId);
        if (refused) problem("workspace")(refused);
        links.start();
      } catch (err) {
        problem("workspace")(errorText(err));
      }
      return;
    }
    try {
      show(await (kept ?? readKept()));
    } catch (err) {
      show({ tabs: [], activeId: "", layout: "" });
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

  // Shows the vault the window shows. On a change of vault the other
  // vault's tabs come first: the files pane, the vault list and the settings
  // start once they are painted, so as not to hold up their notes' reads
  // and editors.
  const askVault = () => ({
    current: services.window.getCurrentVault({ window: kWindowName }),
    kept: secondary ? undefined : readKept(),
  });
  const showCurrentVault = async ({ current, kept } = askVault(), changing = false) => {
    const reply = await current;
    setVaultId(reply.vault);
    if (!reply.vault) {
      if (changing) leaveTabs();
      files.stop();
      await listVaults();
      return;
    }
    const known = vaults().find((v) => v.id === reply.vault);
    if (known) setVaultName(known.name);
    if (!changing) {
      await Promise.all([listVaults(), loadFiles(), restoreTabs(kept), loadSettings()]);
      return;
    }
    await restoreTabs(kept, true);
    void tabsPainted().then(() => {
      setTabsDrawn(true);
      // Gone on to another vault meanwhile: that change lists its own.
      if (vaultId() !== reply.vault) return;
      void listVaults();
      void loadFiles();
      void loadSettings();
    });
  };

  // Settles once each pane's front tab is drawn and the frame with it
  // painted; a tab that takes long holds nothing up for more than a while.
  const tabsPainted = async () => {
    const fronts = ws.panes.map((p) => ws.tabs.find((t) => t.id === p.active)).filter((t) => t !== undefined);
    const drawn = Promise.all(fronts.map((t) => noteState(t).drawn?.()));
    await Promise.race([drawn, new Promise((resolve) => setTimeout(resolve, kPaintWaitMs))]);
    // After the next frame (a hidden window draws none).
    await new Promise<void>((resolve) => {
      const late = setTimeout(resolve, 100);
      requestAnimationFrame(() =>
        setTimeout(() => {
          clearTimeout(late);
          resolve();
        }, 0),
      );
    });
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
    if (result === FlushResult.UNSAVED && !switching) {
      setAsking(true);
      await services.window.reportFlush({ window: kWindowName, token, result }).catch(() => undefined);
      return;
    }
    await services.window.reportFlush({ window: kWindowName, token, result }).catch(() => undefined);
  };

  // ✕ writes what was typed first. The program asks the main window when
  // that left something unsaved; a torn-off window just closes, so it asks
  // itself and stays open until answered.
  const beforeClose = async () => {
    const saved = await ws.saveAll();
    if (saved || !secondary) return true;
    setAsking(true);
    return false;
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
  // Outside the shell (a browser) the page closes itself.
  const closeWindow = () => {
    const shell = (globalThis as { quorlShell?: { close?: () => void } }).quorlShell;
    if (shell?.close) shell.close();
    else window.close();
  };

  // --- Palette --------------------------------------------------------------------------
  const paletteItems = (): PaletteItem[] => {
    const ctx = {
      vaultOpen: vaultId() !== "",
      tabOpen: activeTab() !== undefined,
      mainElsewhere: links.mainWindow() !== undefined,
      noteTab: activeNote()?.save !== undefined,
      panes: ws.panes.length,
    };
    const here = activePath();
    const run: Record<string, () => void> = {
      "app:search": () => document.querySelector<HTMLInputElement>("[data-testid=search]")?.focus(),
      "app:search-query": () => {
        search.setQueryMode(true);
        document.querySelector<HTMLInputElement>("[data-testid=search]")?.focus();
      },
      "app:close-tab": () => void closeTab(activeId()),
      "app:quick-open": () => setQuickOpen(true),
      "app:find": () => activeNote()?.find?.(),
      "app:next-tab": () => stepTab(1),
      "app:previous-tab": () => stepTab(-1),
      "app:quit": () => void closeWithFlush(beforeClose),
      "app:save": () => void activeNote()?.save(),
      "app:reload-note": () => void activeNote()?.reload(),
      "app:detach-tab": () => void detach(),
      "app:move-tab-back": () => void moveBack(),
      "app:switch-vault": () => setChoosing(true),
      "app:focus-next-pane": () => moveFocus(1),
      "app:focus-previous-pane": () => moveFocus(-1),
      "app:split-pane": () => ws.split(),
      "app:close-pane": () => void ws.closePane(ws.focused()),
      "app:settings": () => ws.open("", "app.settings"),
      "app:plugins": () => ws.open("", "app.plugins"),
      // The settings tab opened at the MCP server's group, which sits far
      // down the page among the plugins'.
      "app:mcp-settings": () => openSettingsAt(`plugin:${kMcpServer}`, () => ws.open("", "app.settings")),
      "app:connections": () => ws.open("", "app.connections"),
      "app:agent-tasks": () => ws.open("", "app.agent-tasks"),
      "app:chat": () => setChatOpen(true),
      "app:chat-tab": () => ws.open("", "app.chat"),
      "app:new-note": () => actions.newNote(folderOf(here)),
      "app:new-folder": () => actions.newFolder(folderOf(here)),
      "app:rename-note": () => here && actions.rename(here),
      "app:move-note": () => here && actions.move(here),
      "app:trash-note": () => here && void actions.trash(here),
      "app:toggle-files": () => setFilesOpen((o) => !o),
      "app:toggle-links": () => setLinksOpen((o) => !o),
      "app:graph": () => here && ws.open(here, "app.graph"),
    };
    const own = offered(ctx).map((c) => ({ id: c.id, title: c.title, keys: c.keys, run: run[c.id] ?? (() => undefined) }));
    // A command a front-end runs itself takes the place of its listing.
    const front = frontends.paletteItems();
    const frontCommands = new Set(frontends.host.commands().map((c) => `${c.pluginId}:${c.id}`));
    return [...own, ...pluginItems().filter((i) => !front.some((f) => f.id === i.id) && !frontCommands.has(i.id)), ...front];
  };

  // The plugins' commands whose conditions allow them here, and the items
  // of those over items, for the active tab; read each time the palette opens.
  const pluginNames = createPluginNames();
  const loadPlugins = async () => {
    const tab = activeTab();
    const items = await loadPluginCommands(
      {
        services,
        pluginName: pluginNames.name,
        notice: (kind, id, text) => notices.show({ id, source: "commands", kind, text }),
        open: openTab,
        listed: frontends.keepListing,
      },
      {
        path: tab?.path ?? "",
        vaultOpen: vaultId() !== "",
        vaultReady: vaultId() !== "" && started(),
        tabOpen: tab !== undefined,
        fieldFocused: isTyping(document.activeElement),
      },
    );
    setPluginItems(items);
  };
  // An application command a plugin's notice names; false for none.
  const runAppCommand = (command: string, _values: Record<string, string>) => {
    if (command === "app:settings.open") {
      ws.open("", "app.settings");
      return true;
    }
    const item = paletteItems().find((i) => i.id === command);
    if (item) void item.run();
    return item !== undefined;
  };
  createEffect(() => {
    if (paletteOpen()) void loadPlugins();
  });

  // --- Start ----------------------------------------------------------------------------
  // The keys typed while the window started: into the note the window
  // opened with, once its editor is there, else to the page's own keys.
  const applyHeld = async () => {
    const held = props.held;
    if (!held) return;
    const note = activeNote();
    if (note) {
      await note.drawn();
      deliver(note, held.release());
      return;
    }
    replayHeld(window, held.release(), held);
  };
  // The caret into the note, and what was held typed there.
  const deliver = (note: NoteState, keys: HeldKey[]) => {
    note.focus?.();
    for (const run of heldInput(keys)) {
      if ("text" in run) note.type(run.text);
      else pressAgain(window, run.press);
    }
  };
  // A note about to be made, or one opened by Enter in the files pane,
  // opens with the caret in it: what is typed from that Enter on, while the
  // note is made, read and drawn, is held (the field or row lets go of the
  // focus) and typed into it then. Held for a bounded time: a note that
  // does not draw hands the keys back to the page.
  const editNew = () => {
    const held = props.held;
    held?.hold();
    (document.activeElement as HTMLElement | null)?.blur?.();
    return (path?: string) =>
      void (async () => {
        const tab = path === undefined ? undefined : await openFile(path);
        const note = tab?.kind === "markdown" ? (tab.scope.state as NoteState) : undefined;
        let drawn = false;
        if (note?.drawn) {
          let timer: ReturnType<typeof setTimeout> | undefined;
          const limit = new Promise<void>((resolve) => (timer = setTimeout(resolve, kHoldNewNoteMs)));
          await Promise.race([note.drawn().then(() => (drawn = true)), limit]);
          clearTimeout(timer);
        }
        const keys = held?.release() ?? [];
        if (note && drawn && activeNote() === note) deliver(note, keys);
        else replayHeld(window, keys, held);
      })();
  };

  // A note found from the search box opens with the caret in it, as from
  // the files pane; what is typed from the choice on waits for it. Nothing
  // found gives the keys back to the box, and so does a place in another
  // file's text, which its reader shows while the box keeps the keys.
  const openingFound = () => {
    const box = document.activeElement as HTMLElement | null;
    const open = editNew();
    return (hit?: { path: string; place?: SearchPlace }) => {
      if (!hit || hit.place) box?.focus();
      if (hit?.place) openTab(hit.path, hit.place);
      open(hit?.place ? undefined : hit?.path);
    };
  };

  // The files key shows the pane and moves into it; pressed there, it hides it.
  const focusFiles = () => {
    const pane = document.querySelector("[data-testid=files-pane]");
    if (pane?.contains(document.activeElement)) {
      setFilesOpen(false);
      return;
    }
    setFilesOpen(true);
    queueMicrotask(() => {
      const tree = document.querySelector<HTMLElement>("[data-testid=file-tree]");
      (tree?.querySelector<HTMLElement>("[role=treeitem][tabindex='0']") ?? tree)?.focus();
    });
  };

  const focusLinks = () => {
    const pane = document.querySelector("[data-testid=links-pane]");
    if (pane?.contains(document.activeElement)) {
      setLinksOpen(false);
      return;
    }
    setLinksOpen(true);
    queueMicrotask(() => document.querySelector<HTMLElement>("[data-testid=links-pane] button")?.focus());
  };

  // Moves the keyboard focus into the pane step away.
  const moveFocus = (step: number) => {
    const pane = ws.focusNext(step);
    queueMicrotask(() => focusPane(pane));
  };

  // The tab step away in the focused pane's strip (wrapping), shown with
  // the keys in it.
  const stepTab = (step: number) => {
    const pane = ws.focusedPane();
    if (!pane) return;
    const strip = ws.tabsOf(pane.id);
    if (strip.length < 2) return;
    const at = strip.findIndex((t) => t.id === pane.active);
    const next = strip[(at + step + strip.length) % strip.length];
    ws.activate(pane.id, next.id);
    queueMicrotask(() => focusPane(pane.id));
  };

  // Quick open: the vault's files by their names (a note's without ".md").
  const [quickOpen, setQuickOpen] = createSignal(false);
  const fileItems = (): PaletteItem[] =>
    Object.values(files.folders)
      .flatMap((entries) => entries.filter((e) => !e.isFolder))
      .map((entry) => ({
        id: `file:${entry.path}`,
        title: entry.isNote ? noteName(entry.name) : entry.name,
        detail: folderOf(entry.path),
        // The palette's field had the focus and is gone: the tab opened
        // takes it (a note's editor takes it itself; a plugin's tab in its
        // frame does not).
        run: () => {
          openTab(entry.path);
          queueMicrotask(() => {
            const pane = ws.focusedPane();
            if (pane && (document.activeElement === document.body || document.activeElement === null)) focusPane(pane.id);
          });
        },
      }));

  const onKey = (event: KeyboardEvent) => {
    const ctrl = event.ctrlKey || event.metaKey;
    const key = event.key.toLowerCase();
    // A dialog keeps its keys to itself.
    if (actions.open()) return;
    if (ctrl && !event.shiftKey && !event.altKey && event.key === ",") {
      event.preventDefault();
      setChoosing(false);
      ws.open("", "app.settings");
      return;
    }
    if (choosing() && vaultId() !== "" && event.key === "Escape" && !paletteOpen()) {
      event.preventDefault();
      setChoosing(false);
      return;
    }
    const inVault = vaultId() !== "" && !choosing();
    if (inVault && ctrl && event.altKey && (event.key === "ArrowRight" || event.key === "ArrowLeft")) {
      event.preventDefault();
      moveFocus(event.key === "ArrowRight" ? 1 : -1);
      return;
    }
    if (inVault && ctrl && !event.shiftKey && key === "n") {
      event.preventDefault();
      actions.newNote(folderOf(activePath()));
      return;
    }
    if (inVault && ctrl && event.shiftKey && key === "e") {
      event.preventDefault();
      focusFiles();
      return;
    }
    if (inVault && ctrl && !event.shiftKey && key === "g") {
      event.preventDefault();
      void opening.then(() => {
        if (activePath()) ws.open(activePath(), "app.graph");
      });
      return;
    }
    if (inVault && ctrl && event.shiftKey && key === "l") {
      event.preventDefault();
      focusLinks();
      return;
    }
    if (inVault && ctrl && !event.shiftKey && !event.altKey && key === "p") {
      event.preventDefault();
      setPaletteOpen(false);
      setQuickOpen((o) => !o);
      return;
    }
    // WebKitGTK names Ctrl+Shift+Tab's key "Unidentified" (X sends it as
    // ISO_Left_Tab); its code is still Tab.
    if (inVault && ctrl && !event.altKey && (event.key === "Tab" || event.code === "Tab")) {
      event.preventDefault();
      stepTab(event.shiftKey ? -1 : 1);
      return;
    }
    // In the editor its own find bar takes Ctrl+F; elsewhere in a note's
    // tab the key opens it (not from over a palette).
    if (inVault && ctrl && !event.shiftKey && !event.altKey && key === "f" && !event.defaultPrevented && !paletteOpen() && !quickOpen()) {
      if (opensPending > 0) {
        event.preventDefault();
        void opening.then(async () => {
          const note = activeNote();
          await note?.drawn?.();
          note?.find?.();
        });
        return;
      }
      const note = activeNote();
      if (note?.find) {
        event.preventDefault();
        note.find();
      }
      return;
    }
    if (ctrl && !event.shiftKey && !event.altKey && key === "q") {
      event.preventDefault();
      void closeWithFlush(beforeClose);
      return;
    }
    if (inVault && event.key === "F2" && (activePath() || opensPending > 0) && !event.defaultPrevented) {
      event.preventDefault();
      void opening.then(() => {
        if (activePath()) actions.rename(activePath());
      });
      return;
    }
    if ((ctrl && key === "k") || (ctrl && event.shiftKey && key === "p")) {
      event.preventDefault();
      setQuickOpen(false);
      setPaletteOpen((o) => !o);
    } else if (ctrl && event.key.toLowerCase() === "s") {
      event.preventDefault();
      void activeNote()?.save();
    } else if (ctrl && event.shiftKey && event.key.toLowerCase() === "f") {
      event.preventDefault();
      document.querySelector<HTMLInputElement>("[data-testid=search]")?.focus();
    } else if (ctrl && event.key.toLowerCase() === "w" && (activeId() || opensPending > 0)) {
      event.preventDefault();
      void opening.then(() => {
        if (activeId()) void closeTab(activeId());
      });
    } else if ((vaultId() === "" || choosing()) && !paletteOpen() && !isTyping(event.target)) {
      const index = letterIndex(event);
      const vault = index >= 0 ? vaults()[index] : undefined;
      if (vault) void openVault(vault.id);
    }
  };

  onMount(() => {
    window.addEventListener("keydown", onKey);
    onCleanup(() => window.removeEventListener("keydown", onKey));
    // The tasks and the plugins' start failures show in the main window; a
    // torn-off window spends no connection on them (it needs one for its
    // tab links).
    // Each failure or notice the list shows goes to the log once.
    const logged = new Set<string>();
    const stopTasks = secondary
      ? () => undefined
      : keepStreaming({
          notices,
          open: (signal) => services.window.watchTasks({ window: kWindowName }, { signal }),
          // The whole list each time, repeated every second.
          state: true,
          onMessage: (reply) => {
            for (const task of reply.tasks) {
              const line = taskLogLine(task);
              if (!line || logged.has(line) || logged.size >= 1000) continue;
              logged.add(line);
              void services.log.writeLog({ level: LogLevel.INFO, source: "tasks", message: line }).catch(() => undefined);
            }
            notices.replaceSource("tasks", taskNotices(reply.tasks));
            taskList.update(reply.tasks);
            setWindowTasks(reply.tasks);
          },
        });
    const stopStarts = secondary
      ? () => undefined
      : watchStartFailures({
          services,
          notices,
          pluginName: pluginNames.name,
          runAppCommand,
        });
    const stopQuit = keepStreaming({
      notices,
      open: (signal) => services.window.watchQuit({ window: kWindowName }, { signal }),
      onMessage: (reply) => {
        if (reply.flush) void onQuit(reply.token);
      },
    });
    // The host's own rewrites of a note's prose, once each is over.
    const stopEdits = keepStreaming({
      notices,
      open: (signal) => services.note.watchEdits({}, { signal }),
      onMessage: (reply) => {
        if (!reply.path || !reply.isFinal) return;
        for (const tab of tabs) if (tab.path === reply.path) void noteState(tab).changedOutside?.();
      },
    });
    const stopSettings = followShared(kSettingsStream, {
      notices,
      open: (signal) => services.settings.watchSettings({}, { signal }),
      onMessage: (reply) => {
        if (reply.changed.some((c) => c.at[0] === "app" && c.at[1] === "editor")) void loadSettings();
        if (reply.changed.some((c) => c.at[0] === "app" && c.at[1] === "appearance")) void look.load();
      },
    });
    void look.load();
    void frontends.start();
    onCleanup(() => {
      stopTasks();
      stopStarts();
      stopQuit();
      stopEdits();
      stopSettings();
      links.stop();
    });
    void showCurrentVault()
      .catch((err) => problem("window")(errorText(err)))
      .finally(() => {
        setStarted(true);
        void applyHeld();
      });
  });

  const EmptyPane = () => (
    <div class="mx-auto flex max-w-lg flex-col gap-4 px-6 py-10" data-testid="empty-pane">
      <section>
        <h2 class="q-muted mb-2 text-sm uppercase tracking-wide">Recent notes</h2>
        <ul data-testid="recent">
          <For each={recent()} fallback={<li class="q-muted">{files.loaded() ? "No notes yet." : "Reading the vault…"}</li>}>
            {(entry) => (
              <li>
                <button class="q-accent rounded text-left focus-visible:outline focus-visible:outline-2 focus-visible:outline-blue-500" data-path={entry.path} onClick={() => openTab(entry.path)}>
                  {noteName(entry.name)}
                  <Show when={folderOf(entry.path)}>
                    <span class="q-muted ml-2 text-xs">{folderOf(entry.path)}</span>
                  </Show>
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
  const taskList = createTaskList(cancelTask);

  // A press on the title bar moves the window (the shell's runtime reads
  // data-shell-drag), but not one on a tab, which drags itself, or on the
  // drop target.
  return (
    <div class="flex h-full flex-col" data-testid="app" data-started={started() ? "yes" : "no"}>
      <header data-shell-drag class="q-drag q-panel flex h-9 items-center gap-2 border-b q-line pl-3" data-testid="title-bar">
        <span class="font-semibold">quorl</span>
        <Show when={vaultId() !== "" && !choosing()}>
          <span class="q-muted truncate text-sm" data-testid="vault-name">
            {vaultName()}
          </span>
        </Show>
        <div class="flex-1" />
        <div data-shell-no-drag class="q-nodrag h-full w-16" data-file-drop-target="" title="Drop files here to add them to the vault" />
        <Show when={vaultId() !== "" && !choosing()}>
          <SearchBox search={search} opening={openingFound} onLeave={() => activeNote()?.focus?.()} />
        </Show>
        <SlotViews host={frontends.host} slots={["titleBar", "titleBar.status"]} onError={frontends.viewFailed} class="q-nodrag" />
        <WindowControls beforeClose={beforeClose} />
      </header>
      <div class="min-h-0 flex-1">
        <Show
          when={started()}
          fallback={
            <div class="quorl-loading" role="status" aria-label="quorl">
              <span class="quorl-spinner" />
              quorl
            </div>
          }
        >
          <Show when={(vaultId() === "" && !secondary) || choosing()}>
            <WelcomePage
              name="quorl"
              heading="Vaults"
              vaults={vaults()}
              loading={vaultsLoading()}
              onOpen={(v) => void openVault(v.id)}
              empty="No vaults yet. A vault is a folder of Markdown notes: choose “Open folder as vault…” to add one."
              message={welcomeProblem()}
              actions={[
                { label: "Open folder as vault…", run: () => void addFolder() },
                ...(vaultId() !== "" ? [{ label: `Back to ${vaultName() || "the open vault"}`, run: () => setChoosing(false) }] : []),
              ]}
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
          </Show>
          {/* The shown vault's workspace stays while the welcome page is over
              it, so going back finds its tabs as they were. In a narrow
              window the side panes give way, down to their least width,
              before the notes' panes go below theirs. */}
          <Show when={vaultId() !== "" || secondary}>
            <div
              class="flex h-full"
              data-testid="workspace"
              style={{ display: choosing() ? "none" : undefined }}
              onDragOver={frontends.wantsDrop}
              onDrop={frontends.drop}
            >
              <Show when={filesOpen()}>
                <FilesPane
                  files={files}
                  active={activePath}
                  onOpen={(path, caret) => (caret ? editNew()(path) : openTab(path))}
                  onAction={(action, entry) => actions.run(action, entry)}
                  menuItems={(path, paths) => frontends.fileMenuItems(path, paths)}
                  onDrop={(from, folder) => void actions.drop(from, folder)}
                />
              </Show>
              <Panes ws={ws} kinds={kinds} empty={() => <EmptyPane />} detach={(tab) => void detach(tab)} />
              <Show when={linksOpen()}>
                <LinksPane
                  services={services}
                  files={files}
                  note={() => (tabsDrawn() && activeTab()?.kind === "markdown" ? activeNote() : undefined)}
                  open={openNoteAt}
                  offerCreate={(title, folder) => actions.offerCreate(title, folder)}
                />
              </Show>
              <Show when={chatOpen()}>
                <aside class="w-80 min-w-60 shrink border-l q-line" data-testid="chat-panel">
                  <ChatView chat={chat} where="panel" onClose={() => setChatOpen(false)} />
                </aside>
              </Show>
              <SlotViews host={frontends.host} slots={["sidePanel"]} onError={frontends.viewFailed} class="w-64 min-w-40 shrink overflow-auto border-l q-line" />
            </div>
          </Show>
        </Show>
      </div>
      <footer class="q-panel flex h-6 flex-none items-center justify-end gap-2 border-t q-line px-2 text-xs" data-testid="status-bar">
        <SlotViews host={frontends.host} slots={["statusBar", "statusBar.left", "statusBar.right"]} onError={frontends.viewFailed} />
        <TasksEntry tasks={taskList} />
      </footer>
      <Palette open={paletteOpen()} items={paletteItems()} onClose={() => setPaletteOpen(false)} />
      <Palette open={quickOpen()} items={quickOpen() ? fileItems() : []} onClose={() => setQuickOpen(false)} placeholder="Open a file by its name" empty="No file of that name" />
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
      <Question
        open={discarding() !== undefined}
        testId="discard"
        text={discarding()?.text ?? ""}
        choices={[
          { label: "Keep the tab", pick: () => discarding()?.answer(false) },
          { label: "Discard", pick: () => discarding()?.answer(true) },
        ]}
      />
      <actions.Dialogs />
      {/* Clear of the chat panel's Send and Stop, and of the status bar. */}
      <NoticeList
        notices={notices}
        onCancel={(n) => cancelTask(n.id.replace(/^task:/, ""))}
        place={{ right: noticeRight() }}
      />
    </div>
  );
}
