// The flashcards window's page: a host for plugin front-ends with one tab. It
// lists the vaults as a chooser whose rows show a plugin's summary of each
// vault and opens a chosen vault in the first main-pane tab kind.
import { createEffect, createRoot, createSignal, For, Match, onCleanup, onMount, Show, Switch } from "solid-js";
import { render } from "solid-js/web";
import {
  closeWindow,
  connectShell,
  createNotices,
  declaredBy,
  frontKind,
  FrontendHost,
  inScope,
  keepStreaming,
  letterIndex,
  MountedView,
  NoticeList,
  quietContextMenu,
  readManifest,
  rowLetter,
  shellRuntime,
  WelcomePage,
  WindowControls,
  type RegisteredKind,
  type Scoped,
} from "@quorl/kit";
import {
  clientOf,
  errorText,
  FlushResult,
  NoteService,
  PluginContributionKind,
  PluginService,
  ThemeService,
  VaultsService,
  WindowService,
  type PluginInfo,
} from "@quorl/quorl";
import { AppearancePalette, createAppearancePalette } from "./appearance";

export const kWindowName = "desktop.flashcards";
export const kNoRelations = "this window reads and writes no relationships between notes";
export const kVersion = "2026.11.8";
// Every front-end gets this one record; the platform is the shell's answer
// once it has one.
const identity = { target: "desktop.flashcards", version: kVersion, build: "2385", platform: "windows" };

interface Tab {
  id: string;
  vault: string;
  kind: RegisteredKind;
  scope: Scoped<unknown>;
}

function items(info: PluginInfo, kind: PluginContributionKind): string[] {
  return info.contributions.filter((c) => c.kind === kind).flatMap((c) => c.items.map((i) => i.text));
}

function App() {
  const windowClient = clientOf(WindowService);
  const plugins = clientOf(PluginService, "plugins");
  const vaultsClient = clientOf(VaultsService);
  const note = clientOf(NoteService);
  const notices = createNotices();
  // The plugins' names, for the themes they give.
  const [pluginNames, setPluginNames] = createSignal<Record<string, string>>({});
  const look = createAppearancePalette(clientOf(ThemeService), notices, (id) => pluginNames()[id] || id);
  const [appearanceOpen, setAppearanceOpen] = createSignal(false);
  const openAppearance = () => {
    void look.load();
    setAppearanceOpen(true);
  };
  const [vaults, setVaults] = createSignal<{ id: string; name: string }[]>([]);
  const [loadingVaults, setLoadingVaults] = createSignal(true);
  const [started, setStarted] = createSignal(false);
  // The plugins are listed and their manifests read: the page is drawn from
  // then on, its front-ends still starting in their frames.
  const [listed, setListed] = createSignal(false);
  // Some listed manifest declares a tab kind, which its front-end will
  // register once its hidden frame started: the chooser is drawn meanwhile,
  // and a vault chosen then opens once every front-end that may register
  // one has started.
  const [kindsDeclared, setKindsDeclared] = createSignal(false);
  let startedOnce: Promise<unknown> = Promise.resolve();
  const [startError, setStartError] = createSignal("");
  // What kept a front-end from starting before its host could start it.
  const [unstarted, setUnstarted] = createSignal<string[]>([]);
  const noteStartFailure = (line: string) => setUnstarted((l) => [...l, line]);
  const [tab, setTab] = createSignal<Tab | undefined>();
  type VaultState = { vaults: { id: string; name: string }[]; current: string | undefined };
  const watchers = new Set<(state: VaultState) => void>();
  let counter = 0;

  const vaultState = (): VaultState => ({ vaults: vaults(), current: tab()?.vault });
  const announce = () => watchers.forEach((w) => w(vaultState()));

  // The window shows the vault of the open tab: plugin calls that name no
  // vault work in it. The reports go one after another, so the last holds.
  let reported: Promise<unknown> = Promise.resolve();
  const showVault = (id: string) => {
    const next = reported.then(() => vaultsClient.openVault({ id }));
    reported = next.catch(() => undefined);
    return next;
  };

  const closeTab = (showNone = true) => {
    const open = tab();
    if (!open) return;
    open.kind.destroy?.(open.scope.state, open.id);
    open.scope.dispose();
    setTab(undefined);
    announce();
    if (showNone) void showVault("").catch(() => undefined);
  };

  // A front-end its manifest declares runs in frames at its plugin's own
  // origin, as in the main window: the window answers its calls as its
  // plugin's, within what the manifest grants.
  const host = new FrontendHost((pluginId) => ({
    identity,
    // The one tab, for its frame to take the focus as it is drawn.
    tabs: {
      active: () => {
        const open = tab();
        return open ? { kind: open.kind.name, path: "" } : undefined;
      },
    },
    closeTab: (id: string) => {
      if (tab()?.id === id) closeTab();
    },
    closePluginTabs: () => {
      if (tab()?.kind.pluginId === pluginId) closeTab();
    },
    vaults: {
      state: vaultState,
      watch: (f: (s: ReturnType<typeof vaultState>) => void) => {
        watchers.add(f);
        f(vaultState());
        return () => watchers.delete(f);
      },
      // Switching closes the tab shown, which is another plugin's unless
      // this one registered a kind of its own.
      switchTo: (id: string) => {
        if (!host.kinds().some((k) => k.pluginId === pluginId)) {
          throw new Error(`the manifest of ${pluginId} declares no tab kind, which switching the window's vault needs`);
        }
        void openVault(id);
      },
    },
    relations: {
      roles: [],
      resolveLinks: (vault: string, from: string, text: string) => note.resolveAddresses({ vault, from, text, written: [] }),
      readConnection: () => Promise.reject(new Error(kNoRelations)),
      saveConnection: () => Promise.reject(new Error(kNoRelations)),
      removeSide: () => Promise.reject(new Error(kNoRelations)),
      removeConnection: () => Promise.reject(new Error(kNoRelations)),
      join: () => Promise.reject(new Error(kNoRelations)),
      createRelated: () => Promise.reject(new Error(kNoRelations)),
      backlinks: () => Promise.reject(new Error(kNoRelations)),
    },
    commands: {
      list: () => [],
      watch: (f: (l: never[]) => void) => {
        f([]);
        return () => undefined;
      },
      run: (id: string) => Promise.reject(new Error(`The flashcards window runs no command ${id}`)),
    },
    work: { notices, cancel: (id: string) => windowClient.cancelTask({ window: kWindowName, id }) },
  }), undefined, undefined, { frames: true });
  // The window's one view: a main-pane kind that opens a vault. A reader
  // opens a file, which this window never has to show.
  const viewKind = () => frontKind(host.kinds().filter((k) => !(k as { readerId?: string }).readerId));
  const kindComing = () => !started() && !host.kindsReady() && kindsDeclared();
  // Holds once test holds of the kinds registered, whenever that is: a
  // front-end's registrations can come after the host stopped waiting for its
  // start (a frame slower than that), so a choice waits for them, not for the
  // start. stop ends the wait for good.
  const whenKinds = (test: () => boolean): { held: Promise<void>; stop: () => void } => {
    let stop = () => {};
    const held = new Promise<void>((resolve) =>
      createRoot((dispose) => {
        stop = dispose;
        createEffect(() => {
          if (!test()) return;
          dispose();
          resolve();
        });
      }),
    );
    return { held, stop };
  };
  // A choice made while no front-end had registered the window's kind,
  // which waits for one; a later choice ends it.
  let waitingForKind = () => {};

  // The kind the window last opened a vault in, which it opens in again
  // unless the front-ends register another of lower order: a vault chosen
  // while they start has its tab's frame placed in it at once. Only the
  // page's own storage holds it; the manifests are read again for it.
  const kLastKind = "quorl.flashcards.last-kind";
  const lastKind = (): RegisteredKind | undefined => {
    try {
      const said = JSON.parse(localStorage.getItem(kLastKind) ?? "null") as { pluginId?: unknown; name?: unknown } | null;
      if (typeof said?.pluginId === "string" && typeof said.name === "string") return host.declaredKind(said.pluginId, said.name);
    } catch {
      // Unreadable, or no storage: nothing is guessed.
    }
    return undefined;
  };
  const keepKind = (kind: RegisteredKind) => {
    try {
      localStorage.setItem(kLastKind, JSON.stringify({ pluginId: kind.pluginId, name: kind.name }));
    } catch {
      // No storage: the next start waits for the kinds.
    }
  };

  // The front-ends that register no tab kind (readers and the views of
  // panes this window has not) start once the window has gone a second
  // without a vault being chosen: their frames share the page's process,
  // and started beside a tab that is opening they hold its first screen up.
  const kCalmMs = 1000;
  let calmTimer: ReturnType<typeof setTimeout> | undefined;
  let becameCalm = () => {};
  const calm = new Promise<void>((resolve) => (becameCalm = resolve));
  const staysBusy = () => {
    if (calmTimer !== undefined) clearTimeout(calmTimer);
    calmTimer = setTimeout(becameCalm, kCalmMs);
  };

  // The tab's front-end starts once the window shows its vault, so that its
  // first calls already work in it; a later choice wins over an earlier one.
  let choice = 0;
  const openVault = async (id: string) => {
    staysBusy();
    waitingForKind();
    // Chosen before the front-ends that may register a tab kind started: once
    // they have, since the kind of lowest order may come from the last of
    // them. The others' start (a reader, a title bar's view) is not waited for.
    // With one kind declared in all, or the one opened last time, its tab is
    // placed now, its frame loading beside the hidden frames' start. Its
    // front-end starts once its own hidden frame has registered that kind
    // for the main pane (checked as every registration is), without waiting
    // for the others; once theirs are known too, a kind of lower order among
    // them (or none registered yet) takes the tab over.
    let kind: RegisteredKind | undefined;
    let registered: Promise<void> | undefined;
    let confirmed: Promise<void> | undefined;
    if (kindComing()) {
      kind = host.soleDeclaredKind() ?? lastKind();
      const kindsKnown = Promise.race([startedOnce, host.kindsSettled]);
      if (kind) {
        const guessed = kind;
        const same = (k: RegisteredKind | undefined) => k?.pluginId === guessed.pluginId && k.name === guessed.name;
        // Once its hidden frame's start is over (started beside it, the tab's
        // front-end draws its first screen later) and the kind is registered,
        // which can come after the host gave that start up.
        const waiting = whenKinds(() => host.kinds().some((k) => same(k) && frontKind([k]) === k));
        registered = Promise.all([host.startOf(guessed.pluginId), waiting.held]).then(() => undefined);
        confirmed = kindsKnown.then(() => {
          if (!same(viewKind())) throw new Error("the window opens another kind");
        });
        // Not the window's kind: its tab goes, and nothing waits for it.
        confirmed.catch(() => waiting.stop());
      } else {
        const waited = ++choice;
        await kindsKnown;
        if (waited !== choice) return;
      }
    }
    kind ??= viewKind();
    if (!kind) {
      // No main-pane kind registered by the time the front-ends' starts
      // ended (frames slower than the host waits for): one registered later
      // opens the vault chosen. The kind declared alone, or opened last time,
      // is waited for rather than another that comes first; meanwhile the
      // chooser, drawn again once some kind is, takes a new choice.
      const waited = ++choice;
      const guess = host.soleDeclaredKind() ?? lastKind();
      const isGuess = (k: RegisteredKind) => k.pluginId === guess?.pluginId && k.name === guess.name && frontKind([k]) === k;
      const waiting = whenKinds(() => (guess ? host.kinds().some(isGuess) : viewKind() !== undefined));
      waitingForKind = waiting.stop;
      await waiting.held;
      if (waited !== choice) return;
      kind = guess ? host.kinds().find(isGuess) : viewKind();
    }
    if (!kind || !vaults().some((v) => v.id === id)) return;
    const chosen = kind;
    if (!confirmed) keepKind(chosen);
    closeTab(false);
    const mine = ++choice;
    const failed = (text: string) => notices.show({ id: "vaults", source: "window", kind: "error", text });
    // What the kind's open throws goes on, as an error of the page.
    const place = (after?: Promise<unknown>) => {
      counter += 1;
      const tabId = `${chosen.name}#${counter}`;
      // "after" is the framed kind's own (the kit's), which its frame waits for.
      const scope = inScope(() => chosen.open(after ? ({ id: tabId, vault: id, after } as { id: string; vault: string }) : { id: tabId, vault: id }));
      setTab({ id: tabId, vault: id, kind: chosen, scope });
      announce();
      return tabId;
    };
    const shown = showVault(id);
    // A tab drawn in a frame is placed at once: its frame loads while the
    // window shows the vault, and its front-end starts once it does.
    let ahead: string | undefined;
    if ((kind as { framed?: boolean }).framed === true) {
      const after = Promise.all([
        shown.then((reply) => {
          if (reply.error || mine !== choice) throw new Error("the vault is not shown");
        }),
        registered,
      ]);
      after.catch(() => undefined);
      ahead = place(after);
    }
    const drop = () => {
      if (ahead !== undefined && tab()?.id === ahead) closeTab(false);
    };
    let reply;
    try {
      reply = await shown;
    } catch (err) {
      if (mine === choice) {
        drop();
        failed(errorText(err));
      }
      return;
    }
    if (mine !== choice) return;
    if (reply.error) {
      drop();
      return failed("This vault is no longer on the list.");
    }
    if (ahead === undefined) return void place();
    // Another kind registered after all (or none), or the tab's own never
    // was: the vault opens again in the window's kind.
    try {
      await confirmed;
      await registered;
    } catch {
      // Not when the user has left the tab meanwhile (back to the chooser).
      if (mine !== choice || tab()?.id !== ahead) return;
      drop();
      void openVault(id);
    }
  };

  const flushTab = async (): Promise<FlushResult> => {
    const open = tab();
    if (!open?.kind.flush) return FlushResult.NOTHING;
    try {
      const result = await open.kind.flush(open.scope.state);
      if (result === "unsaved") return FlushResult.UNSAVED;
      return result === "written" ? FlushResult.WRITTEN : FlushResult.NOTHING;
    } catch {
      return FlushResult.UNSAVED;
    }
  };

  // A tab that cannot write what it holds keeps the window open.
  const beforeClose = () => flushTab().then((r) => r !== FlushResult.UNSAVED);

  const onKey = (event: KeyboardEvent) => {
    // Ctrl+K, the main window's palette key, opens the one palette here.
    if ((event.ctrlKey || event.metaKey) && !event.altKey && !event.shiftKey && event.key.toLowerCase() === "k") {
      event.preventDefault();
      openAppearance();
      return;
    }
    // Ctrl+Q quits as the main window's does, after the open tab wrote what
    // it holds (as ✕ does).
    if ((event.ctrlKey || event.metaKey) && !event.altKey && !event.shiftKey && event.key.toLowerCase() === "q") {
      event.preventDefault();
      void closeWindow(beforeClose);
      return;
    }
    const open = tab();
    if (open) {
      if (open.kind.onKey?.(open.scope.state, event)) event.preventDefault();
      return;
    }
    if (!viewKind() && !kindComing()) return;
    const index = letterIndex(event);
    const vault = index >= 0 ? vaults()[index] : undefined;
    if (vault) void openVault(vault.id);
  };

  quietContextMenu();
  onMount(() => {
    const platform = shellRuntime().platform;
    if (platform) {
      void Promise.resolve()
        .then(() => platform())
        .then((answer) => {
          if (answer) identity.platform = answer;
        })
        .catch(() => undefined);
    }
    window.addEventListener("keydown", onKey);
    // The look as the service keeps it, and whether it serves themes at all.
    void look.load();
    // A reload starts at the chooser: the window shows no vault again.
    void showVault("").catch(() => undefined);
    onCleanup(() => {
      window.removeEventListener("keydown", onKey);
      if (calmTimer !== undefined) clearTimeout(calmTimer);
    });
    void vaultsClient
      .listVaults({})
      .then((reply) => {
        setVaults(reply.vaults.map((v) => ({ id: v.id, name: v.name })));
        announce();
      })
      .catch((err) => notices.show({ id: "vaults", source: "window", kind: "error", text: errorText(err) }))
      .finally(() => setLoadingVaults(false));
    const start = (async () => {
      // The window answers with the plugins that have a front-end, each record
      // carrying only its id; each one's manifest says what it declares and
      // is granted. A plugin with no manifest at all (a stand-in of the page's
      // tests) runs in the page, where its registrations are all taken and it
      // calls only the service named by its own id.
      const reply = await plugins.getPlugins({});
      setPluginNames(Object.fromEntries(reply.plugins.map((info) => [info.id, info.name])));
      const manifests = await Promise.all(
        reply.plugins.map((info) =>
          readManifest(info.id).then(
            (manifest) => ({ manifest }),
            (err: unknown) => ({ manifest: undefined, failed: errorText(err) }),
          ),
        ),
      );
      reply.plugins.forEach((info, i) => {
        const { manifest, failed } = manifests[i] as { manifest?: Record<string, unknown>; failed?: string };
        if (failed !== undefined) return noteStartFailure(`${info.id}: ${failed}`);
        const frontend = manifest?.frontend;
        if (manifest && typeof frontend === "object" && frontend !== null) {
          const declared = declaredBy(manifest);
          if (declared.tabKinds.length > 0) setKindsDeclared(true);
          return host.track(info.id, declared);
        }
        if (manifest) return noteStartFailure(`${info.id}: its manifest declares no front-end`);
        host.track(
          info.id,
          info.contributions.length === 0
            ? undefined
            : {
                tabKinds: items(info, PluginContributionKind.TAB_KINDS),
                commands: items(info, PluginContributionKind.COMMANDS),
                viewCapabilities: items(info, PluginContributionKind.VIEW_CAPABILITIES),
                services: items(info, PluginContributionKind.SERVICES),
                permissions: info.permissions,
              },
        );
      });
      setListed(true);
      staysBusy();
      await host.startAll({ kindsFirst: true, restAfter: calm });
    })();
    startedOnce = start.catch(() => undefined);
    void start.catch((err) => setStartError(errorText(err))).finally(() => setStarted(true));
    const stop = keepStreaming({
      notices,
      open: (signal) => windowClient.watchTasks({ window: kWindowName }, { signal }),
      onMessage: (reply) =>
        notices.replaceSource(
          "tasks",
          reply.tasks.map((t) => ({ id: `task:${t.id}`, source: "tasks", kind: t.error ? "error" : "progress", text: t.title, detail: t.error || t.about })),
        ),
    });
    onCleanup(stop);
    // Before the window closes or the program quits, the open tab writes
    // what it holds; one that cannot keeps the window open.
    const stopQuit = keepStreaming({
      notices,
      open: (signal) => windowClient.watchQuit({ window: kWindowName }, { signal }),
      onMessage: (reply) => {
        if (!reply.flush) return;
        void flushTab()
          .then((result) => windowClient.reportFlush({ window: kWindowName, token: reply.token, result }))
          .catch(() => undefined);
      },
    });
    onCleanup(stopQuit);
  });

  const viewFailed = (pluginId: string, err: unknown) =>
    notices.show({ id: pluginId, source: pluginId, kind: "error", text: `${pluginId}: ${errorText(err)}` });
  const failures = () => [...(startError() ? [startError()] : []), ...unstarted(), ...host.failures()];
  // With a tab kind declared, the page is drawn as soon as the manifests are
  // read, not once the front-end's hidden frame has started.
  const isStarted = () => started() || host.ready() || (listed() && kindsDeclared());

  return (
    <Show
      when={isStarted()}
      fallback={
        <div class="quorl-loading" role="status" aria-label="quorl">
          <span class="quorl-spinner" />
          quorl
        </div>
      }
    >
      <div class="flex h-full flex-col" data-testid="app">
        <header data-shell-drag class="q-drag q-panel flex h-9 items-center gap-2 border-b q-line pl-3" data-testid="title-bar">
          <span class="font-semibold">quorl flashcards</span>
          <Show when={tab()}>
            {(open) => (
              <>
                <span class="q-muted truncate text-sm" data-testid="vault-name">
                  {vaults().find((v) => v.id === open().vault)?.name ?? ""}
                </span>
                <Show when={vaults().length > 1}>
                  <button
                    data-shell-no-drag
                    class="q-nodrag q-muted rounded px-2 text-xs hover:bg-black/10"
                    title="Choose another vault"
                    onClick={() => closeTab()}
                  >
                    Vaults
                  </button>
                </Show>
              </>
            )}
          </Show>
          <div class="flex-1" />
          <div data-shell-no-drag class="q-nodrag flex items-center">
            <MountedView host={host} capability="title-bar" props={{}} onError={viewFailed} />
          </div>
          <Show when={look.served()}>
            <button
              data-shell-no-drag
              class="q-nodrag q-muted rounded px-2 text-xs hover:bg-black/10"
              title="Choose a theme or mode (Ctrl+K)"
              onClick={openAppearance}
            >
              Appearance
            </button>
          </Show>
          {/* ✕ first lets the open tab write what it holds. */}
          <div data-shell-no-drag class="q-nodrag">
            <WindowControls beforeClose={beforeClose} />
          </div>
        </header>
        <div class="min-h-0 flex-1">
          <Switch>
            <Match when={tab()}>
              {(open) => (
                <div class="h-full" data-testid="tab" data-tab={open().id}>
                  {open().kind.render(open().scope.state)}
                </div>
              )}
            </Match>
            <Match when={viewKind() || kindComing()}>
              <WelcomePage
                name="flashcards"
                heading="Vaults"
                version={kVersion}
                actions={[]}
                loading={loadingVaults()}
                vaults={vaults().map((v, i) => ({ id: v.id, name: v.name, letter: rowLetter(i) }))}
                onOpen={(v) => void openVault(v.id)}
                row={(v) => <MountedView host={host} capability="vault-summary" props={{ vault: v.id }} onError={viewFailed} />}
              />
            </Match>
            <Match when={!started()}>{null}</Match>
            <Match when={true}>
              <div class="mx-auto max-w-lg px-6 py-10" data-testid="no-views">
                <p>No plugin views.</p>
                <ul>
                  <For each={failures()}>{(line) => <li class="q-muted">{line}</li>}</For>
                </ul>
              </div>
            </Match>
          </Switch>
        </div>
        <NoticeList notices={notices} />
        <AppearancePalette open={appearanceOpen()} items={look.items()} onClose={() => setAppearanceOpen(false)} />
      </div>
    </Show>
  );
}

// The window shell's runtime first: front-ends learn the platform from it.
void connectShell().then(() => {
  const root = document.getElementById("root")!;
  root.textContent = "";
  render(() => <App />, root);
});
