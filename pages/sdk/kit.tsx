// The page kit: what the main page, the flashcards page and plugin front-ends
// share — notices, stream reopening, the welcome page, the palette, the window
// controls and the plugin front-end host. Every text a user or a note supplies
// goes in as a text node.
import { createEffect, createMemo, createRoot, createSignal, ErrorBoundary, For, onCleanup, onMount, Show, untrack, type Accessor, type JSX } from "solid-js";
import { createStore, produce, reconcile } from "solid-js/store";
import { AlertDialog } from "@kobalte/core/alert-dialog";
import { Minus, Square, X } from "lucide-solid";
import { errorText, isUnimplemented } from "./errortext";
import { dismissalKey, frontKind, isTyping, letterIndex, matches, rankMatches, rowLetter, type Placement } from "./kitcore";
import { sameMessage } from "./messages";
import { carried, carriedKey, followLook, frameOrigin, isModifier, kFrameSandbox, kGone, kPressed, lookOf, openFrame, passesOn, type Channel, type ForwardedKey } from "./frames";
import { checkRegistration, frontendApi, frontendContext, kNoSuchCommand, kNoSuchView, type Member } from "./frontendcontext";
import {
  type CommandTarget,
  type Declared,
  type FrontendContext,
  type RegisteredDropHandler,
  type RegisteredKind,
  type RegisteredReader,
  type RegisteredSettingsView,
  type RegisteredSlotView,
  type RegisteredCommand,
  type SearchPlace,
  type SlotItem,
  type ViewOffer,
} from "./kitfrontend";

export { frontKind, isTyping, letterIndex, matches, rankMatches, rowLetter, type Placement };
export { sameMessage };
export { acceptChannel, applyLookTexts, appOrigin, carried, Channel, forwardsKey, frameOrigin, kFrameSandbox, uncarried, type CarriedData, type ForwardedKey } from "./frames";
export { errorText, isUnimplemented } from "./errortext";
export { laterClient } from "./laterclient";
export { offerFileText, type FileTextOptions } from "./filetexts";
export { lineAt, type TimedLine } from "./mediacore";
export { createPlayhead, mediaErrorText, Playback, type PlaybackProps, type Playhead } from "./media";
export { kReaderToolbar, ReaderError, ReaderNotice, registerReader, SlotCommands, type Follow, type ReaderHooks, type ReaderOptions, type ReaderState, type ReaderTab } from "./readers";
export { createRowWindow, type RowSpan, type RowWindow, type RowWindowOptions } from "./rowwindow";
export { kPerformanceSetting, offerModelEngine, type ModelEngineOptions } from "./modelengines";
export { chosenModel, clockTime, fetchOf, meaningOff, pagePlace, settingIsOn, taskOver, timePlace, type ShippedModel } from "./enginescore";

export const kLostTouch = "lost touch with quorl — the window keeps trying";

// --- Notices -------------------------------------------------------------------

export type NoticeKind = "error" | "info" | "progress";
export interface Notice {
  id: string;
  source: string;
  kind: NoticeKind;
  text: string;
  detail?: string;
  // The technical cause (an error chain, say), folded away behind "Details".
  fold?: string;
  // What the notice is about, for keeping it away once dismissed: the same
  // cause stays dismissed; absent, its words (counts aside) are.
  cause?: string;
  done?: number;
  total?: number;
  cancellable?: boolean;
  // One thing to do about it, offered as a button (a retry, say).
  action?: { label: string; run: () => void };
}

export interface Notices {
  list: Notice[];
  show(notice: Notice): void;
  clear(id: string): void;
  // Puts the notice away until it says something else.
  dismiss(id: string): void;
  // Replaces every notice of source with the given ones.
  replaceSource(source: string, notices: Notice[]): void;
}

export function createNotices(): Notices {
  const [list, setList] = createStore<Notice[]>([]);
  // What each dismissed notice was about when it was put away: the same
  // cause again stays away, under its id or another (a new run of the same
  // failing task), and another cause shows.
  const dismissed = new Set<string>();
  const isDismissed = (n: Notice) => dismissed.has(dismissalKey(n));
  return {
    get list() {
      return list;
    },
    show(notice) {
      if (isDismissed(notice)) return;
      setList(
        produce((l) => {
          const at = l.findIndex((n) => n.id === notice.id);
          if (at >= 0) l[at] = notice;
          else l.push(notice);
        }),
      );
    },
    clear(id) {
      setList((l) => l.filter((n) => n.id !== id));
    },
    replaceSource(source, notices) {
      // A stream's heartbeat replaces nothing with nothing: the list stays.
      if (notices.length === 0 && !list.some((n) => n.source === source)) return;
      // Matched by id, a notice sent again unchanged stays the element it
      // was: a fold opened on it stays open.
      const next = [...list.filter((n) => n.source !== source), ...notices.filter((n) => !isDismissed(n))];
      setList(reconcile(next, { key: "id", merge: true }));
    },
    dismiss(id) {
      const shown = list.find((n) => n.id === id);
      if (shown) dismissed.add(dismissalKey(shown));
      setList((l) => l.filter((n) => n.id !== id));
    },
  };
}

// A cause can be a long chain of errors: four lines of it, the whole on a
// click (or Enter), so that a few notices still leave the page visible.
function NoticeDetail(props: { text: string }) {
  const [whole, setWhole] = createSignal(false);
  return (
    <div
      class="q-muted cursor-pointer [overflow-wrap:anywhere]"
      classList={{ "line-clamp-4": !whole() }}
      title={whole() ? undefined : "Show all"}
      tabIndex={0}
      role="button"
      aria-expanded={whole()}
      data-notice-detail
      onClick={() => setWhole(!whole())}
      onKeyDown={(e) => e.key === "Enter" && setWhole(!whole())}
    >
      {props.text}
    </div>
  );
}

// The technical cause of a notice, shut until asked for.
function NoticeFold(props: { text: string }) {
  return (
    <details class="q-muted text-xs" data-notice-fold>
      <summary class="cursor-pointer select-none">Details</summary>
      <div class="max-h-40 overflow-y-auto whitespace-pre-wrap [overflow-wrap:anywhere]">{props.text}</div>
    </details>
  );
}

// Where the notices sit: above the status bar by default; a page moves them
// clear of a panel at the window's right edge (the chat's Send, say).
export interface NoticePlace {
  right?: string;
  bottom?: string;
}

export function NoticeList(props: { notices: Notices; onCancel?: (n: Notice) => void; place?: NoticePlace }) {
  // Many notices at once (every plugin refused at start, say) scroll inside
  // the corner rather than run off the top of the window, and can be put
  // away together.
  const settled = () => props.notices.list.filter((n) => n.kind !== "progress");
  return (
    <ul
      class="fixed z-50 flex max-h-[calc(100vh-6rem)] w-80 flex-col gap-2 overflow-y-auto"
      style={{ right: props.place?.right ?? "0.75rem", bottom: props.place?.bottom ?? "2.25rem" }}
      aria-live="polite"
      data-testid="notices"
    >
      <Show when={settled().length > 3}>
        <li class="flex shrink-0 justify-end">
          <button
            class="q-panel q-accent rounded border q-line px-2 py-0.5 text-xs shadow"
            data-dismiss-all
            onClick={() => settled().forEach((n) => props.notices.dismiss(n.id))}
          >
            Dismiss all ({settled().length})
          </button>
        </li>
      </Show>
      <For each={props.notices.list}>
        {(n) => (
          <li
            class="q-panel shrink-0 rounded border q-line px-3 py-2 text-sm shadow"
            classList={{ "border-red-500": n.kind === "error" }}
            data-notice={n.id}
            role={n.kind === "error" ? "alert" : "status"}
          >
            <div class="font-medium [overflow-wrap:anywhere]">{n.text}</div>
            <Show when={n.detail}>
              <NoticeDetail text={n.detail!} />
            </Show>
            <Show when={n.fold}>
              <NoticeFold text={n.fold!} />
            </Show>
            <Show when={n.total}>
              <progress class="w-full" value={n.done ?? 0} max={n.total} />
            </Show>
            <Show when={n.cancellable && props.onCancel}>
              <button class="q-accent text-xs" onClick={() => props.onCancel?.(n)}>
                Cancel
              </button>
            </Show>
            <Show when={n.action}>
              <button class="q-accent text-xs" onClick={() => n.action?.run()}>
                {n.action!.label}
              </button>
            </Show>
            {/* A failure or a notice is read and put away; work under way
                stays until it ends. */}
            <Show when={n.kind !== "progress"}>
              <button class="q-accent ml-2 text-xs" data-dismiss onClick={() => props.notices.dismiss(n.id)}>
                Dismiss
              </button>
            </Show>
          </li>
        )}
      </For>
    </ul>
  );
}

// --- Streams ---------------------------------------------------------------------

export interface StreamOptions<T> {
  open: (signal: AbortSignal) => AsyncIterable<T>;
  onMessage: (message: T) => void;
  notices: Notices;
  source?: string;
  retryMs?: number;
  // Each message tells the whole state, and the stream repeats it as its
  // heartbeat: a message that says what the one before it said is not
  // handed on, so that a window with nothing going on does no work.
  state?: boolean;
}

// Keeps a server stream open: when it fails or ends, the lost-touch notice
// shows and the stream is opened again a second later; the first message of
// a reopened stream clears the notice. A stream this window does not serve
// (unimplemented) is given up quietly: retrying cannot bring it. A reopened
// stream's first message is always handed on: the state may have changed
// while the stream was away. Returns the function that stops it.
export function keepStreaming<T>(options: StreamOptions<T>): () => void {
  const controller = new AbortController();
  const noticeId = `lost touch ${options.source ?? "window"}`;
  const retry = options.retryMs ?? 1000;
  let lost = false;
  const run = async () => {
    while (!controller.signal.aborted) {
      let last: { message: T } | undefined;
      try {
        for await (const message of options.open(controller.signal)) {
          if (lost) {
            lost = false;
            options.notices.clear(noticeId);
          }
          if (options.state) {
            if (last && sameMessage(last.message, message)) continue;
            last = { message };
          }
          options.onMessage(message);
        }
      } catch (err) {
        if (isUnimplemented(err)) return;
        // Otherwise reported below as lost touch; the stream is opened again.
      }
      if (controller.signal.aborted) return;
      if (!lost) {
        lost = true;
        options.notices.show({ id: noticeId, source: options.source ?? "window", kind: "error", text: kLostTouch });
      }
      await new Promise((resolve) => setTimeout(resolve, retry));
    }
  };
  void run();
  return () => controller.abort();
}

// --- Welcome page --------------------------------------------------------------------

export interface WelcomeAction {
  label: string;
  run: () => void;
}
export interface WelcomeVault {
  id: string;
  name: string;
  path?: string;
  letter: string;
  missing?: boolean;
}

export function WelcomePage(props: {
  name: string;
  heading: string;
  version?: string;
  actions: WelcomeAction[];
  vaults: WelcomeVault[];
  onOpen: (vault: WelcomeVault) => void;
  row?: (vault: WelcomeVault) => JSX.Element;
  waiting?: JSX.Element;
  loading?: boolean;
  // Shown in place of an empty list: how to add a vault.
  empty?: JSX.Element;
  // A refusal or a problem of the list, in the page's own words.
  message?: string;
}) {
  return (
    <main class="mx-auto flex h-full max-w-xl flex-col gap-4 px-6 py-10" data-testid="welcome">
      <header class="flex items-baseline justify-between">
        <h1 class="text-2xl font-semibold">{props.name}</h1>
        <Show when={props.version}>
          <span class="q-muted text-xs">Version {props.version}</span>
        </Show>
      </header>
      <h2 class="q-muted text-sm uppercase tracking-wide">{props.heading}</h2>
      <Show
        when={!props.loading}
        fallback={
          <div role="status" class="q-muted flex items-center gap-2">
            <span class="quorl-spinner" />
            {props.waiting ?? "Loading vaults…"}
          </div>
        }
      >
        <Show when={props.vaults.length === 0 && props.empty}>
          <p class="q-muted" data-testid="no-vaults">
            {props.empty}
          </p>
        </Show>
        <ul class="flex flex-col gap-1" data-testid="vault-rows">
          <For each={props.vaults}>
            {(vault) => (
              <li class="flex items-center gap-2 rounded border q-line px-3 py-2" data-vault={vault.id}>
                <kbd class="q-muted w-5 text-center font-mono text-xs">{vault.letter}</kbd>
                <button class="flex-1 text-left" onClick={() => props.onOpen(vault)} disabled={vault.missing}>
                  <span class="font-medium">{vault.name}</span>
                  <Show when={vault.path}>
                    <span class="q-muted block truncate text-xs">{vault.path}</span>
                  </Show>
                </button>
                {props.row?.(vault)}
              </li>
            )}
          </For>
        </ul>
      </Show>
      <Show when={props.message}>
        <p role="alert" class="rounded border border-red-500 px-3 py-2 text-sm" data-testid="welcome-problem">
          {props.message}
        </p>
      </Show>
      <Show when={props.actions.length > 0}>
        <div class="flex gap-2">
          <For each={props.actions}>
            {(action) => (
              <button class="rounded border q-line px-3 py-1" onClick={() => action.run()}>
                {action.label}
              </button>
            )}
          </For>
        </div>
      </Show>
    </main>
  );
}

// --- Palette ----------------------------------------------------------------------------

export interface PaletteItem {
  id: string;
  title: string;
  detail?: string;
  keys?: string;
  // The heading the item is listed under (a plugin's name); the items of
  // one group come together. None: the application's own.
  group?: string;
  run: () => void | Promise<void>;
}

export function Palette(props: { open: boolean; items: PaletteItem[]; onClose: () => void; placeholder?: string; empty?: string }) {
  const [query, setQuery] = createSignal("");
  const [selected, setSelected] = createSignal(0);
  // A plugin's name finds its commands too; the best matches come first.
  const shown = createMemo(() => rankMatches(props.items, query()));
  // The list is made anew whenever what it comes from changes (the plugins'
  // commands arrive after the palette opens): its rows are kept by the
  // items' ids, so that the row under the pointer stays the same element
  // and a click on it is not lost to a row made again meanwhile.
  const shownIds = createMemo(() => shown().map((item) => item.id));
  const byId = createMemo(() => new Map(shown().map((item) => [item.id, item])));
  let input: HTMLInputElement | undefined;
  const run = (item: PaletteItem | undefined) => {
    if (!item) return;
    props.onClose();
    setQuery("");
    void item.run();
  };
  const onKey = (event: KeyboardEvent) => {
    if (event.key === "Escape") {
      event.preventDefault();
      props.onClose();
    } else if (event.key === "ArrowDown") {
      event.preventDefault();
      setSelected((s) => Math.min(s + 1, shown().length - 1));
    } else if (event.key === "ArrowUp") {
      event.preventDefault();
      setSelected((s) => Math.max(s - 1, 0));
    } else if (event.key === "Enter") {
      event.preventDefault();
      run(shown()[selected()]);
    }
  };
  return (
    <Show when={props.open}>
      <div class="fixed inset-0 z-40 flex justify-center bg-black/30 pt-24" onClick={() => props.onClose()}>
        <div
          class="q-panel h-fit w-[32rem] rounded border q-line shadow-lg"
          role="dialog"
          aria-label="Command palette"
          onClick={(e) => e.stopPropagation()}
        >
          <input
            ref={(el) => {
              // Each opening starts empty: what was typed before it was put
              // away would otherwise run into what is typed now.
              setQuery("");
              setSelected(0);
              input = el;
              queueMicrotask(() => input?.focus());
            }}
            class="w-full border-b q-line bg-transparent px-3 py-2 outline-none"
            placeholder={props.placeholder ?? "Run a command"}
            value={query()}
            onInput={(e) => {
              setQuery(e.currentTarget.value);
              setSelected(0);
            }}
            onKeyDown={onKey}
          />
          <ul class="max-h-80 overflow-auto py-1" data-testid="palette-items">
            <For each={shownIds()} fallback={<li class="q-muted px-3 py-1" data-testid="palette-none">{props.empty ?? "No matching command"}</li>}>
              {(id, index) => {
                const item = () => byId().get(id);
                return (
                  <>
                    <Show when={item()?.group && item()?.group !== shown()[index() - 1]?.group}>
                      <li class="q-muted px-3 pb-0.5 pt-2 text-xs font-medium uppercase tracking-wide" data-palette-group={item()?.group} role="presentation">
                        {item()?.group}
                      </li>
                    </Show>
                    <li
                      class="flex cursor-pointer justify-between gap-3 px-3 py-1"
                      classList={{ "bg-black/10": index() === selected() }}
                      onMouseEnter={() => setSelected(index())}
                      onClick={() => run(item())}
                      data-command={id}
                    >
                      <span class="min-w-0 break-words">{item()?.title}</span>
                      <span class="q-muted shrink-0 text-xs">{item()?.keys ?? item()?.detail ?? ""}</span>
                    </li>
                  </>
                );
              }}
            </For>
          </ul>
        </div>
      </div>
    </Show>
  );
}

// --- Window controls -------------------------------------------------------------------------

// What the window shell's runtime offers the page, when it is there.
export interface ShellRuntime {
  platform?: () => Promise<string> | string;
  // The running program: its version text, build number and platform.
  program?: () => Promise<{ version?: string; build?: number; platform?: string }> | { version?: string; build?: number; platform?: string };
  minimise?: () => void;
  maximise?: () => void;
  fullScreen?: () => void;
  close?: () => void;
  report?: (text: string) => void;
}

export function shellRuntime(): ShellRuntime {
  return ((globalThis as { quorlShell?: ShellRuntime }).quorlShell ?? {}) as ShellRuntime;
}

// The shell's own module, which it serves on the page's origin.
const kShellModule = "/_shell/runtime.js";

interface ShellModule {
  platform: string;
  close: () => void;
  minimise: () => void;
  maximise: () => void;
  fullscreen: () => void;
  ready: () => void;
  report: (text: string) => void;
  // The running program, when the shell's build tells it.
  program?: { version?: string; build?: number };
}

// In the window shell (which offers its message channel), loads its runtime
// as shellRuntime() and tells it once the page has drawn. Elsewhere (a
// browser, or a runtime already put in place) it does nothing, so a page
// outside the shell asks for no module it would not find.
export async function connectShell(): Promise<void> {
  const scope = globalThis as { quorlShell?: ShellRuntime; webkit?: { messageHandlers?: { shell?: unknown } } };
  if (scope.quorlShell || !scope.webkit?.messageHandlers?.shell) return;
  let runtime: ShellModule;
  try {
    // Named through a variable: the module is the shell's, not the bundle's.
    const module: string = kShellModule;
    runtime = (await import(module)) as ShellModule;
  } catch {
    return;
  }
  scope.quorlShell = {
    platform: () => runtime.platform,
    close: runtime.close,
    minimise: runtime.minimise,
    maximise: runtime.maximise,
    fullScreen: runtime.fullscreen,
    report: runtime.report,
    program: () => ({ ...runtime.program, platform: runtime.platform }),
  };
  runtime.ready();
}

// How long ✕ waits for the page's own writes before it closes all the same:
// the host's flush asks again, and a write that hangs must not keep the
// window from closing.
const kBeforeCloseLimitMs = 3000;

// Closes the window as ✕ does (the Quit key too): beforeClose runs first,
// before the shell is asked to close, so the page writes what was typed
// and those writes neither wait behind the closing nor reach the host after
// it stopped taking them. Answering false keeps the window open: the page
// asks first.
export async function closeWindow(beforeClose?: () => Promise<unknown>) {
  if (beforeClose) {
    let timer: ReturnType<typeof setTimeout> | undefined;
    const limit = new Promise<void>((resolve) => (timer = setTimeout(resolve, kBeforeCloseLimitMs)));
    const going = await Promise.race([beforeClose().catch(() => undefined), limit]);
    clearTimeout(timer);
    if (going === false) return;
  }
  const shell = shellRuntime();
  if (shell.close) shell.close();
  else window.close();
}

export function WindowControls(props: { beforeClose?: () => Promise<unknown> } = {}) {
  // Read at each press: the runtime may arrive after the controls.
  const button = (label: string, icon: JSX.Element, act: (shell: ShellRuntime) => void) => (
    <button
      class="q-nodrag flex h-8 w-10 items-center justify-center hover:bg-black/10"
      aria-label={label}
      title={label}
      onClick={() => act(shellRuntime())}
    >
      {icon}
    </button>
  );
  const close = () => closeWindow(props.beforeClose);
  return (
    <div class="flex" data-testid="window-controls">
      {button("Minimise", <Minus size={14} />, (shell) => shell.minimise?.())}
      {button("Maximise", <Square size={12} />, (shell) => shell.maximise?.())}
      {button("Close", <X size={14} />, () => void close())}
    </div>
  );
}

// --- Plugin front-end host --------------------------------------------------------------------

export * from "./kitfrontend";
export { checkRegistration, frontendApi, frontendContext, kNoSuchCommand, kNoSuchView, RefusedRegistration, ServerEvents, type Member } from "./frontendcontext";

const strings = (value: unknown): string[] => (Array.isArray(value) ? value.filter((v): v is string => typeof v === "string") : []);
const records = (value: unknown): Record<string, unknown>[] =>
  Array.isArray(value) ? value.filter((v): v is Record<string, unknown> => typeof v === "object" && v !== null) : [];

// The declarations of a manifest as the plugin folder holds it.
export function declaredBy(manifest: Record<string, unknown>): Declared {
  const contributes = (manifest.contributes ?? {}) as Record<string, unknown>;
  const commands = records(contributes.commands);
  const commandPermissions: Record<string, string> = {};
  for (const c of commands) if (typeof c.id === "string" && typeof c.permission === "string") commandPermissions[c.id] = c.permission;
  return {
    tabKinds: records(contributes.tabKinds).map((k) => String(k.kind ?? "")),
    commands: commands.map((c) => String(c.id ?? "")),
    commandPermissions,
    viewCapabilities: strings(contributes.viewCapabilities),
    readers: records(contributes.readers).map((r) => ({ id: String(r.id ?? ""), contentTypes: strings(r.contentTypes) })),
    settingsViews: records(manifest.settingsViews).map((v) => String(v.id ?? "")),
    settingsViewTitles: Object.fromEntries(records(manifest.settingsViews).map((v) => [String(v.id ?? ""), String(v.title ?? "")])),
    slots: records(contributes.slots)
      .filter((s) => typeof s.view === "string" && s.view !== "")
      .map((s) => ({ slot: String(s.slot ?? ""), view: String(s.view) })),
    slotCommands: records(contributes.slots)
      .filter((s) => typeof s.command === "string" && s.command !== "")
      .map((s) => ({ slot: String(s.slot ?? ""), command: String(s.command), title: String(s.title ?? ""), when: String(s.when ?? "") })),
    dropHandlers: records(contributes.dropHandlers).map((d) => strings(d.types)),
    services: strings(manifest.services),
    permissions: strings(manifest.permissions),
    windowServices: strings(((manifest.frontend ?? {}) as Record<string, unknown>).windowServices),
  };
}

// The manifest of an installed plugin, read from the folder the window
// serves; undefined when it has none there.
export async function readManifest(id: string): Promise<Record<string, unknown> | undefined> {
  const answer = await fetch(`/plugin/${encodeURIComponent(id)}/manifest.json`);
  if (!answer.ok) return undefined;
  const manifest = (await answer.json()) as unknown;
  return typeof manifest === "object" && manifest !== null ? (manifest as Record<string, unknown>) : undefined;
}

// Opens the window's settings page and brings a settings view of the
// plugin into sight once the page draws it: how a command of the palette
// leads to what the plugin shows among the settings. Nothing happens where
// the page lends no tabs (another window).
export function showSettingsView(ctx: Pick<FrontendContext, "id"> & { tabs?: unknown; showSettingsView?: unknown }, viewId: string): void {
  // In a frame the page's settings are not this document's: the page shows
  // the view, as it draws it.
  if (typeof ctx.showSettingsView === "function") return void (ctx.showSettingsView as (view: string) => unknown)(viewId);
  const tabs = ctx.tabs as { open?: (kind: string, path?: string) => void } | undefined;
  if (!tabs?.open) return;
  tabs.open("app.settings", "");
  const selector = `[data-settings-view="${CSS.escape(`${ctx.id}/${viewId}`)}"]`;
  // The page's settings and its plugins' views arrive a moment later, and
  // the sections above the view may still grow once it is there: it is kept
  // in sight for a few seconds, until the user scrolls or types.
  const until = Date.now() + 10_000;
  const look = () => {
    const view = document.querySelector(selector);
    if (!view) {
      if (Date.now() < until) setTimeout(look, 50);
      return;
    }
    let stopped = false;
    const quit = () => (stopped = true);
    const inputs = ["wheel", "keydown", "mousedown", "touchstart"] as const;
    inputs.forEach((e) => window.addEventListener(e, quit, { capture: true }));
    const settled = Date.now() + 3000;
    let top = Number.NaN;
    const hold = () => {
      if (!stopped && view.isConnected && view.getBoundingClientRect().top !== top) {
        view.scrollIntoView({ block: "start" });
        top = view.getBoundingClientRect().top;
      }
      if (!stopped && view.isConnected && Date.now() < settled) setTimeout(hold, 100);
      else inputs.forEach((e) => window.removeEventListener(e, quit, { capture: true }));
    };
    hold();
  };
  look();
}


// The tab kind under which a reader's tabs open.
export function readerKind(readerId: string): string {
  return readerId.startsWith("reader:") ? readerId : `reader:${readerId}`;
}

// "text/*" claims every text type, "*/*" (or "*") every type.
export function claimsType(pattern: string, type: string): boolean {
  if (pattern === "*" || pattern === "*/*") return true;
  if (pattern.endsWith("/*")) return type.startsWith(pattern.slice(0, -1));
  return pattern === type;
}

// The host's list each registration joins.
type ListName = "kinds" | "views" | "settingsViews" | "slotViews" | "commands" | "dropHandlers";

// The host's record of a registration that passed its check: the list it
// joins and the entry there.
function recordOf(id: string, declared: Declared | undefined, member: Member, reg: Record<string, any>): [ListName, unknown] {
  switch (member) {
    case "readers": {
      const { id: readerId, ...kind } = reg;
      const entry = declared?.readers?.find((r) => r.id === readerId);
      return ["kinds", { ...kind, name: readerKind(readerId), pluginId: id, readerId, contentTypes: entry?.contentTypes ?? [] }];
    }
    case "tabKinds":
      return ["kinds", { ...reg, pluginId: id }];
    case "slots":
      return ["slotViews", { ...reg, pluginId: id }];
    default:
      return [member, { ...reg, pluginId: id }];
  }
}

// Whether frames can host the front-end: all that a manifest declares,
// bundled or not: commands and drop handlers (run in the hidden frame, or in
// the frame of its tab or view shown now, so that a command reaches the
// state it shows), settings views, slot views, capability views, tab kinds
// and readers (each view or tab drawn in a frame of its own that runs the
// front-end again). Only a plugin tracked without its declarations (a
// window that names only ids) runs in the page.
export function framesHost(declared: Declared | undefined): boolean {
  return declared !== undefined;
}

// How long a frame may take to load and start its front-end before it is
// reported as failed.
const kFrameStartMs = 30_000;

function within<T>(promise: Promise<T>, ms: number, why: string): Promise<T> {
  let timer: ReturnType<typeof setTimeout> | undefined;
  const limit = new Promise<never>((_, reject) => (timer = setTimeout(() => reject(new Error(why)), ms)));
  return Promise.race([promise, limit]).finally(() => clearTimeout(timer));
}

// What of the window's context a frame may ask for, by name: the page's
// tabs, files and search box, the running program, the settings page at one
// of the plugin's own views. Anything else is refused.
const kLent: Record<string, (given: Record<string, any>, id: string) => unknown> = {
  closeTab: (g) => g.closeTab,
  "tabs.placeChanged": (g) => g.tabs?.placeChanged,
  "tabs.open": (g) => g.tabs?.open,
  "tabs.openBeside": (g) => g.tabs?.openBeside,
  "files.open": (g) => g.files?.open,
  "search.show": (g) => g.search?.show,
  program: (g) => g.program,
  "slotItems.run": (g) =>
    typeof g.slotItems === "function"
      ? (slot: string, path: string, itemId: string) => (g.slotItems(slot, path) as SlotItem[]).find((item) => item.id === itemId)?.run()
      : undefined,
  "performance.read": (g) => g.performance?.read,
  "performance.write": (g) => g.performance?.write,
  "vaults.switchTo": (g) => g.vaults?.switchTo,
  "settings.show": (g, id) => (typeof g.tabs?.open === "function" ? (viewId: string) => showSettingsView({ id, tabs: g.tabs }, viewId) : undefined),
};
// The asks whose answer goes back to the frame; the others answer nothing.
const kAnswered = new Set(["program", "performance.read"]);

// The asks only a front-end whose manifest says it writes settings may make:
// the window's performance profile, which a model engine's view sets.
const kSettingsWriter = new Set(["performance.read", "performance.write"]);
const writesSettings = (declared: Declared | undefined) =>
  (declared?.windowServices ?? []).some((s) => s === "quorl.v1.SettingsService" || s === "quorl.v1.SettingsService/WriteSettings");

// The names the window lends the plugin, for the frame to offer just those.
function lentNames(id: string, given: Record<string, any>, declared: Declared | undefined): string[] {
  const names = Object.keys(kLent).filter((name) => typeof kLent[name](given, id) === "function" && (!kSettingsWriter.has(name) || writesSettings(declared)));
  if (typeof given.tasks === "function") names.push("tasks");
  if (typeof given.tabs?.active === "function") names.push("tabs.active");
  if (typeof given.search?.current === "function") names.push("search.current");
  if (typeof given.files?.onChange === "function") names.push("files.onChange");
  if (typeof given.slotItems === "function") names.push("slotItems");
  if (typeof given.vaults?.state === "function") names.push("vaults.state");
  return names;
}

// What a frame keeps a copy of, so that its context answers at once: the
// window's tasks, the focused tab, the search box, the vaults.
// Each as the channel can carry it: a value it cannot (a store's proxy, a
// function in it) is left out rather than keep the others from the frame.
function mirrored(given: Record<string, any>): Record<string, unknown> {
  const copy = (read: () => unknown) => {
    try {
      return structuredClone(read());
    } catch {
      return undefined;
    }
  };
  return {
    tasks: typeof given.tasks === "function" ? copy(() => given.tasks()) : undefined,
    active: typeof given.tabs?.active === "function" ? copy(() => given.tabs.active()) : undefined,
    search: typeof given.search?.current === "function" ? copy(() => given.search.current()) : undefined,
    // The flashcards window's list of vaults and the one its tab shows.
    vaults: typeof given.vaults?.state === "function" ? copy(() => given.vaults.state()) : undefined,
  };
}

const strictString = (value: unknown, what: string): string => {
  if (typeof value !== "string") throw new Error(`${what} is no text`);
  return value;
};

// Answers a frame's asks of the window's context: only what kLent names,
// with texts for arguments; the copies it keeps follow the window.
const kWatchedSlots = 64;

// What a plugin's tab frames stored (their localStorage), kept in the
// page's own under the plugin's prefix, within bounds: a key's length, and
// the plugin's whole.
const storePrefix = (id: string) => `quorl.frame-storage:${id}:`;
const kStoredKeyMax = 512;
const kStoredMax = 1 << 20;

function storedFor(id: string): Record<string, string> {
  const out: Record<string, string> = {};
  try {
    const prefix = storePrefix(id);
    for (let i = 0; i < localStorage.length; i++) {
      const key = localStorage.key(i);
      if (key?.startsWith(prefix)) out[key.slice(prefix.length)] = localStorage.getItem(key) ?? "";
    }
  } catch {
    // A page without storage lends none.
  }
  return out;
}

function store(id: string, key: unknown, value: unknown) {
  if (typeof key !== "string" || key.length > kStoredKeyMax || (value !== null && typeof value !== "string")) return;
  try {
    if (value === null) return localStorage.removeItem(storePrefix(id) + key);
    const held = Object.entries(storedFor(id)).reduce((n, [k, v]) => (k === key ? n : n + k.length + v.length), 0);
    if (held + key.length + value.length > kStoredMax) return;
    localStorage.setItem(storePrefix(id) + key, value);
  } catch {
    // Full, or no storage: the frame keeps it while it lives.
  }
}

// A frame closes only tabs of its own plugin's kinds (mayClose), and hears
// and runs the commands placed in a slot over the file its tab shows alone
// (shows; none for a frame that draws no tab).
function lend(
  id: string,
  channel: Channel,
  given: Record<string, any>,
  declared: Declared | undefined,
  mayClose?: (tabId: string) => boolean,
  shows?: () => string,
): () => void {
  const lent = new Set(lentNames(id, given, declared));
  channel.on("lent", async ({ name, args }: { name: string; args: unknown[] }) => {
    const fn = lent.has(name) && Object.hasOwn(kLent, name) ? kLent[name](given, id) : undefined;
    if (typeof fn !== "function") throw new Error(`the window lends no ${String(name)}`);
    const texts = (Array.isArray(args) ? args : []).map((a, i) => (i === 1 && name === "files.open" && typeof a === "object" ? a : strictString(a, "an argument")));
    if (name === "closeTab" && !mayClose?.(texts[0] as string)) throw new Error("the tab is not one of the plugin's");
    if (name === "slotItems.run" && texts[1] !== shows?.()) throw new Error("the file is not the one its tab shows");
    const value = await fn(...texts);
    return kAnswered.has(name) ? value : undefined;
  });
  const stops: (() => void)[] = [];
  let watching = false;
  channel.on("watch", () => {
    if (watching || typeof given.files?.onChange !== "function") return;
    watching = true;
    stops.push(given.files.onChange((change: { paths: string[]; reload: boolean }) => channel.note("files", { paths: [...change.paths], reload: change.reload })));
  });
  stops.push(
    createRoot((dispose) => {
      createEffect(() => channel.note("state", mirrored(given)));
      return dispose;
    }),
  );
  // The commands placed in a slot over a file, told again as they change,
  // for a bounded number of slots and files.
  const slots = new Set<string>();
  channel.on("watchSlot", ({ slot, path }: { slot: unknown; path: unknown }) => {
    if (typeof given.slotItems !== "function" || typeof slot !== "string" || typeof path !== "string" || path !== shows?.()) return;
    const key = JSON.stringify([slot, path]);
    if (slots.has(key) || slots.size >= kWatchedSlots) return;
    slots.add(key);
    stops.push(
      createRoot((dispose) => {
        createEffect(() => channel.note("slotItems", { key, items: (given.slotItems(slot, path) as SlotItem[]).map(({ id, label }) => ({ id, label })) }));
        return dispose;
      }),
    );
  });
  stops.push(followLook((texts) => channel.note("look", texts)));
  return () => stops.forEach((stop) => stop());
}

// A registration a frame reported, as the page keeps it: its running parts
// are calls into the frame. Only the fields a registration of its member
// has are taken, each of the type it must be.
function stubOf(
  member: Member,
  entry: Record<string, unknown>,
  handle: number,
  channel: Channel,
  draw: (view: FrameView) => JSX.Element,
  command: (id: string, target: CommandTarget | undefined, hidden: () => Promise<unknown>) => Promise<unknown>,
  tab: (member: "tabKinds" | "readers", fields: TabFields) => Record<string, unknown>,
): Record<string, unknown> {
  const text = (v: unknown) => strictString(v, "a registration's field");
  const optional = (v: unknown) => (v === undefined ? undefined : text(v));
  switch (member) {
    case "commands": {
      const id = text(entry.id);
      return { id, title: optional(entry.title), run: (target?: CommandTarget) => command(id, target, () => channel.call("run", { handle, target })) };
    }
    case "dropHandlers": {
      if (!Array.isArray(entry.types)) throw new Error("a drop handler names no types");
      return { types: entry.types.map(text), drop: (data: DataTransfer) => channel.call("drop", { handle, data: carried(data) }) };
    }
    case "slots": {
      const slot = text(entry.slot);
      const view = text(entry.view);
      return { slot, view, render: () => draw({ member, slot, view }) };
    }
    case "settingsViews": {
      const id = text(entry.id);
      return { id, title: optional(entry.title), render: () => draw({ member, id }) };
    }
    case "views": {
      const capability = text(entry.capability);
      return { capability, render: (props: Record<string, unknown>) => draw({ member, capability, props: props ?? {} }) };
    }
    case "tabKinds":
    case "readers": {
      const name = text(member === "readers" ? entry.id : entry.name);
      const parts = Array.isArray(entry.parts) ? entry.parts.filter((p): p is string => typeof p === "string") : [];
      const display = entry.display !== null && typeof entry.display === "object" ? (entry.display as Placement) : undefined;
      return tab(member, { name, title: optional(entry.title), display, parts });
    }
    default:
      throw new Error(`a frame cannot host ${member}`);
  }
}

// The one view a view frame draws: a slot view, a settings view, a view of
// a capability with the props the page draws it with, or the one tab of a
// tab kind or reader (by its kind's name or reader's id).
export type FrameView =
  | { member: "slots"; slot: string; view: string }
  | { member: "settingsViews"; id: string }
  | { member: "views"; capability: string; props: Record<string, unknown> }
  | { member: "tabKinds" | "readers"; name: string; tab: { id: string; vault?: string; path?: string; place?: string } };

// A tab kind or reader a hidden frame reported: its fields, and which parts
// its tabs' frames answer (flush, place, reveal).
interface TabFields {
  name: string;
  title?: string;
  display?: Placement;
  parts: string[];
}

// What the page keeps of a framed plugin's tab: the tab it opened, its place
// as the frame last told it, its frame's channel once started and the asks
// that wait for it. A class, so that the window's store of tabs keeps it as
// it is rather than as a proxy that ignores writes.
class FramedTab {
  readonly place: Accessor<string>;
  readonly setPlace: (place: string) => void;
  channel?: Channel;
  // Told where the tab's file moved, for its frame's element.
  moved?: (path: string) => void;
  private waiting: ((channel: Channel) => void)[] = [];

  constructor(
    readonly tab: { id: string; vault?: string; path?: string; place?: string },
    // What its frame's front-end waits for before it starts.
    readonly after?: Promise<unknown>,
  ) {
    [this.place, this.setPlace] = createSignal(typeof tab.place === "string" ? tab.place : "");
  }

  // Asks the frame once it started.
  whenStarted(use: (channel: Channel) => void) {
    if (this.channel) use(this.channel);
    else this.waiting.push(use);
  }

  started(channel: Channel) {
    this.channel = channel;
    this.waiting.splice(0).forEach((use) => use(channel));
  }

  // The tab's file moved (renamed): the frame's tab follows it.
  moveTo(path: string) {
    this.tab.path = path;
    this.moved?.(path);
    this.whenStarted((channel) => channel.note("moveTo", path));
  }
}

// What the page does with the keys a frame the user was typing in got after
// a key it handed the page moved the page's focus out of it (Ctrl+Shift+F,
// then the words): each key as it comes (typed), then flushed once the
// frame has sent all it got before it lost the focus, or when it does not
// say so in time. The page holds its own keys meanwhile, and types them
// after the frame's.
export interface FrameHandoff {
  typed: (key: ForwardedKey) => void;
  flushed: () => void;
}

// How long the page waits for the frame's word, and how many keys it takes
// from it: no more than the user could have typed in that moment. The
// frame posts what it likes, so the page takes only typing and the keys it
// hands over, and only then.
const kFlushWaitMs = 1000;
const kTypedMax = 64;

// A frame's channel's keys, pressed on its tag for the page's own keys
// (when mayPress allows, as the key arrives). When one moved the focus out
// of the frame, what the frame sends on until it says it has flushed goes
// to leftFrame's handoff, in order; the frame hears when a key left the
// focus in it, so that it keeps what was typed.
function takeFrameKeys(channel: Channel, frame: HTMLIFrameElement, leftFrame: (() => FrameHandoff) | undefined, mayPress: () => boolean) {
  let taking: { handoff: FrameHandoff; left: number; timer: ReturnType<typeof setTimeout> } | undefined;
  const flushed = () => {
    if (!taking) return;
    const { handoff, timer } = taking;
    taking = undefined;
    clearTimeout(timer);
    handoff.flushed();
  };
  const take = (key: ForwardedKey) => {
    if (!taking) return;
    if (taking.left-- <= 0) return flushed();
    taking.handoff.typed(key);
  };
  channel.on("key", (value: unknown) => {
    const key = carriedKey(value);
    if (!key) return;
    // Handed over before the frame's blur, among its typing.
    if (taking) return isModifier(key.key) ? undefined : take(key);
    const at = (value as { at?: unknown }).at;
    const kept = () => channel.note("kept", at);
    const typing = document.hasFocus() && document.activeElement === frame;
    if (!mayPress()) return kept();
    frame.dispatchEvent(new KeyboardEvent("keydown", { ...key, bubbles: true, cancelable: true }));
    // The page's keys move the focus at once or in a microtask (a palette's
    // field, once drawn).
    queueMicrotask(() => {
      if (!typing || !leftFrame || taking || !document.hasFocus() || document.activeElement === frame) return kept();
      taking = { handoff: leftFrame(), left: kTypedMax, timer: setTimeout(flushed, kFlushWaitMs) };
    });
  });
  channel.on("typed", (value: unknown) => {
    const key = carriedKey(value);
    if (key && passesOn(key)) take(key);
  });
  channel.on("flushed", flushed);
}

// The largest a view frame is drawn: a bar's view (width, height), and the
// height of any other.
const kBarViewMax = [480, 64] as const;
// The most a bar's view may cover beyond its place, once let: a panel's
// width and height.
const kReachMax = [480, 640] as const;
// How long after the user's press (or a command) a bar's view may begin
// to reach beyond its place.
const kReachLetMs = 5000;
const kViewMaxHeight = 8000;
// The widest a capability's view is drawn (it is as wide as it draws, within
// the place the page gives it).
const kViewMaxWidth = 1600;

// The props a capability's view is drawn with, as a frame can be told them:
// the values of its fields (a getter read now) that the structured clone
// copies; a function or the like is left out.
function plainProps(props: Record<string, unknown>): Record<string, unknown> {
  const out: Record<string, unknown> = {};
  for (const key of Object.keys(props ?? {})) {
    try {
      out[key] = structuredClone(props[key]);
    } catch {
      // Not one the frame can be told.
    }
  }
  return out;
}

// A slot of a bar: its views are as wide as they draw; the others fill the
// width they are given.
const sizedByWidth = (view: FrameView) => view.member === "slots" && /^(titleBar|statusBar)/.test(view.slot);

// Whether a front-end may register a tab kind: one tracked without its
// declarations may register any.
const mayRegisterKind = (declared: Declared | undefined) => declared === undefined || declared.tabKinds.length > 0;

// Tracks the plugins with front-ends, loads each one's module from
// "/plugin/<id>/dist/index.js" and hands it its context. A registration the
// manifest does not declare, or whose permission it does not grant, is
// refused; a plugin tracked without its declarations (a window that names
// only ids) may register any. With frames on, a plugin whose declarations a
// frame can host runs in frames of its own origin: a hidden one that keeps
// its registrations and runs its commands and drop handlers, and one for
// each view drawn.
export class FrontendHost {
  private readonly tracked = new Map<string, Declared | undefined>();
  // Each tracked front-end's start, once startAll began it.
  private readonly starts = new Map<string, Promise<void>>();
  // Each framed plugin's view frames that started, in the order they did.
  private readonly viewFrames = new Map<string, { frame: HTMLIFrameElement; channel: Channel; allowReach: () => void }[]>();
  // Each framed plugin's tab frames that started, with the tab each draws.
  private readonly tabFrames = new Map<string, { kind: string; state: FramedTab; frame: HTMLIFrameElement; channel: Channel; allowReach: () => void }[]>();
  // Tabs whose frames are drawn but whose front-ends have not said they
  // started: a command for such a tab, shown and focused, waits for it.
  private readonly startingTabs = new Map<string, Set<{ kind: string; state: FramedTab; started: Promise<void> }>>();
  // Each framed plugin's tabs open now, by id.
  private readonly openTabs = new Map<string, Set<string>>();
  private readonly lists = {
    kinds: createSignal<RegisteredKind[]>([]),
    views: createSignal<ViewOffer[]>([]),
    settingsViews: createSignal<RegisteredSettingsView[]>([]),
    slotViews: createSignal<RegisteredSlotView[]>([]),
    commands: createSignal<RegisteredCommand[]>([]),
    dropHandlers: createSignal<RegisteredDropHandler[]>([]),
  };
  // Readers are tab kinds too (of the kind "reader:" and the id).
  readonly kinds = this.lists.kinds[0];
  readonly views = this.lists.views[0];
  readonly settingsViews = this.lists.settingsViews[0];
  readonly slotViews = this.lists.slotViews[0];
  readonly commands = this.lists.commands[0];
  readonly dropHandlers = this.lists.dropHandlers[0];
  readonly failures: Accessor<string[]>;
  private readonly setFailures: (f: (l: string[]) => string[]) => void;
  readonly ready: Accessor<boolean>;
  private readonly setReady: (v: boolean) => void;
  // Once every tracked front-end started (or failed to): what a tab opened
  // before then waits for, when a framed front-end may yet register its kind.
  readonly settled: Promise<void>;
  private settle: () => void = () => {};
  // Once every tracked front-end that may register a tab kind started (or
  // failed to): one whose manifest declares none registers none, its
  // registrations being checked against it, so the window's kinds are known.
  readonly kindsReady: Accessor<boolean>;
  private readonly setKindsReady: (v: boolean) => void;
  readonly kindsSettled: Promise<void>;
  private settleKinds: () => void = () => {};

  constructor(
    private readonly context: (pluginId: string) => Record<string, unknown>,
    private readonly load: (url: string) => Promise<any> = (url) => import(/* @vite-ignore */ url),
    private readonly post: typeof fetch = (input, init) => fetch(input, init),
    // leftFrame: what takes the keys a frame got after a key of the page's
    // that moved the focus out of it (the page's key queue).
    private readonly options: { frames?: boolean; leftFrame?: () => FrameHandoff } = {},
  ) {
    const [failures, setFailures] = createSignal<string[]>([]);
    const [ready, setReady] = createSignal(false);
    this.failures = failures;
    this.ready = ready;
    this.setFailures = (f) => setFailures(f);
    this.setReady = setReady;
    this.settled = new Promise((resolve) => (this.settle = resolve));
    const [kindsReady, setKindsReady] = createSignal(false);
    this.kindsReady = kindsReady;
    this.setKindsReady = setKindsReady;
    this.kindsSettled = new Promise((resolve) => (this.settleKinds = resolve));
  }

  // Once the tracked front-end started (or failed to), from startAll; at
  // once for one startAll has not begun.
  startOf(pluginId: string): Promise<void> {
    return this.starts.get(pluginId) ?? Promise.resolve();
  }

  // Whether a tracked plugin's manifest declares the tab kind.
  declaresKind(kind: string): boolean {
    return [...this.tracked.values()].some((d) => d?.tabKinds.includes(kind));
  }

  track(id: string, declared?: Declared) {
    this.tracked.set(id, declared);
  }

  // A tab kind a tracked front-end's manifest declares, run in frames, as
  // the page may draw it before the front-end has registered it: its tab's
  // frame loads while the hidden frame starts, and its front-end is started
  // only once the page has checked the registration (the tab's "after").
  // Which parts it has is not known yet, so it asks its frame for a flush,
  // which a kind without one answers with "nothing".
  declaredKind(pluginId: string, name: string): RegisteredKind | undefined {
    const declared = this.tracked.get(pluginId);
    if (!this.options.frames || !declared || !declared.tabKinds.includes(name) || !framesHost(declared)) return undefined;
    return { ...(this.tabStub(pluginId, declared, "tabKinds", { name, parts: ["flush"] }) as unknown as RegisteredKind), pluginId };
  }

  // The one tab kind the tracked front-ends can register, when their
  // manifests leave only one, as declaredKind gives it.
  soleDeclaredKind(): RegisteredKind | undefined {
    const kinds = [...this.tracked.entries()].filter(([, declared]) => mayRegisterKind(declared));
    if (kinds.length !== 1) return undefined;
    const [id, declared] = kinds[0];
    const names = new Set(declared?.tabKinds ?? []);
    return names.size === 1 ? this.declaredKind(id, [...names][0]) : undefined;
  }

  // The reader that claims files of the content type: the first registered.
  readerFor(contentType: string): RegisteredReader | undefined {
    return this.kinds().find(
      (k): k is RegisteredReader => "readerId" in k && (k as RegisteredReader).contentTypes.some((p) => claimsType(p, contentType)),
    );
  }

  // The registered commands that their plugins' manifests place in the slot,
  // each with the entry's title (else the command's) and "when" condition,
  // in registration order.
  slotCommands(slot: string): { command: RegisteredCommand; title: string; when: string }[] {
    return this.commands().flatMap((command) =>
      (this.tracked.get(command.pluginId)?.slotCommands ?? [])
        .filter((e) => e.slot === slot && e.command === command.id)
        .map((e) => ({ command, title: e.title || command.title || command.id, when: e.when })),
    );
  }

  // Whether the plugin's manifest places any command in a slot.
  hasSlotEntries(pluginId: string): boolean {
    return (this.tracked.get(pluginId)?.slotCommands ?? []).length > 0;
  }

  // The drop handler that takes data of one of the types, if any.
  dropHandlerFor(types: readonly string[]): RegisteredDropHandler | undefined {
    return this.dropHandlers().find((h) => h.types.some((t) => types.includes(t)));
  }

  // Starts every tracked front-end; one that fails is listed "<id>: <error>".
  // With kindsFirst, those that may register a tab kind start first and the
  // rest once they have: framed ones share the page's process, so a window
  // that opens a tab kind as it starts (the flashcards window) has it sooner.
  // With restAfter too, the rest wait for it as well: such a window holds
  // them back while a tab it opened is still drawing its first screen.
  async startAll(options: { kindsFirst?: boolean; restAfter?: Promise<unknown> } = {}): Promise<void> {
    const entries = [...this.tracked.entries()];
    const kinds = entries.filter(([, declared]) => mayRegisterKind(declared));
    const started = this.starts;
    const begin = (group: [string, Declared | undefined][]) => {
      for (const [id, declared] of group) started.set(id, this.options.frames && framesHost(declared) ? this.startFramed(id, declared) : this.start(id));
    };
    begin(options.kindsFirst ? kinds : entries);
    await Promise.all(kinds.map(([id]) => started.get(id)));
    this.setKindsReady(true);
    this.settleKinds();
    if (options.kindsFirst) {
      await options.restAfter?.catch(() => undefined);
      begin(entries.filter(([, declared]) => !mayRegisterKind(declared)));
    }
    await Promise.all(entries.map(([id]) => started.get(id)));
    this.setReady(true);
    this.settle();
  }

  private add<T>(list: ListName, entry: T): () => void {
    const [, set] = this.lists[list] as unknown as ReturnType<typeof createSignal<T[]>>;
    set((l) => [...l, entry]);
    return () => set((l) => l.filter((e) => e !== entry));
  }

  private failed(id: string, err: unknown) {
    this.setFailures((l) => [...l, `${id}: ${errorText(err)}`]);
  }

  private async start(id: string) {
    const declared = this.tracked.get(id);
    try {
      const module = await this.load(`/plugin/${encodeURIComponent(id)}/dist/index.js`);
      const activate = module.activate ?? module.default;
      if (typeof activate !== "function") throw new Error("the front-end exports no activate function");
      const add = (member: Member, reg: Record<string, any>) => {
        const [list, entry] = recordOf(id, declared, member, reg);
        return this.add(list, entry);
      };
      await activate(frontendContext(id, declared, this.context(id), add, frontendApi(id, declared, this.post, `plugin:${id}`)));
    } catch (err) {
      this.failed(id, err);
    }
  }

  // What a frame is handed as it starts.
  private frameInit(id: string, declared: Declared | undefined, given: Record<string, any>, view?: FrameView) {
    return { plugin: id, declared, identity: given.identity ?? {}, lends: lentNames(id, given, declared), state: mirrored(given), look: lookOf(), view };
  }

  // Starts the front-end in its hidden frame; each registration it reports
  // is checked again here, as a frame's word is no better than its manifest.
  // A front-end that only draws views needs none: each view its manifest
  // declares is placed at once, and drawn by a frame of its own.
  private async startFramed(id: string, declared: Declared | undefined) {
    const registers = (d: Declared) =>
      d.commands.length > 0 || (d.dropHandlers ?? []).length > 0 || d.tabKinds.length > 0 || (d.readers ?? []).length > 0 || d.viewCapabilities.length > 0;
    // One that declares nothing at all still runs: what its activate does
    // (calling its backend, which starts it) it does in its hidden frame.
    const places = (d: Declared) => (d.slots ?? []).length > 0 || (d.settingsViews ?? []).length > 0;
    if (declared && !registers(declared) && places(declared)) return this.placeViews(id, declared);
    // The capability views its manifest declares are offered at once, each
    // drawn by a frame of its own that runs the front-end again, rather than
    // once the hidden frame has started and reported them: a page that
    // places them as it opens (the flashcards window's chooser) draws them
    // beside the hidden frame's start, not after it. The hidden frame's
    // report of one takes its offer over; one it has not reported once it
    // started goes again.
    const early = new Map<string, () => void>();
    const dropEarly = (capability: string) => {
      early.get(capability)?.();
      early.delete(capability);
    };
    for (const capability of new Set(declared?.viewCapabilities ?? [])) {
      const draw = (props: Record<string, unknown>) => this.drawFramed(id, declared, { member: "views", capability, props: props ?? {} }, () => dropEarly(capability));
      early.set(capability, this.add<ViewOffer>("views", { capability, pluginId: id, render: draw }));
    }
    const given = this.context(id) as Record<string, any>;
    const opened = openFrame(id, this.frameInit(id, declared, given));
    opened.frame.hidden = true;
    opened.frame.dataset.frameRole = "host";
    document.body.append(opened.frame);
    try {
      const channel = await within(opened.channel, kFrameStartMs, "its frame did not load");
      const removers = new Map<number, () => void>();
      const started = new Promise<string>((resolve) => channel.on("started", (failure: unknown) => resolve(typeof failure === "string" ? failure : "")));
      channel.on("register", ({ member, entry, handle }: { member: Member; entry: Record<string, unknown>; handle: number }) => {
        try {
          if (!Number.isInteger(handle) || removers.has(handle)) throw new Error("a registration came twice");
          const reg = stubOf(
            member,
            entry ?? {},
            handle,
            channel,
            (view) => this.drawFramed(id, declared, view),
            (command, target, hidden) => this.runCommand(id, command, target, hidden),
            (tabMember, fields) => this.tabStub(id, declared, tabMember, fields),
          );
          checkRegistration(id, declared, member, reg);
          const offered = member === "views" ? early.get(String(reg.capability)) : undefined;
          if (offered) {
            early.delete(String(reg.capability));
            removers.set(handle, offered);
            return;
          }
          const [list, record] = recordOf(id, declared, member, reg);
          removers.set(handle, this.add(list, record));
        } catch (err) {
          this.failed(id, err);
        }
      });
      channel.on("unregister", ({ handle }: { handle: number }) => {
        removers.get(handle)?.();
        removers.delete(handle);
      });
      lend(id, channel, given, declared, (tabId) => this.tabsOf(id).has(tabId));
      const failure = await within(started, kFrameStartMs, "its front-end did not start");
      if (failure) this.failed(id, failure);
    } catch (err) {
      this.failed(id, err);
    } finally {
      [...early.keys()].forEach(dropEarly);
    }
  }

  // A framed plugin's command runs in the first of its view frames drawn
  // now, whose front-end holds the state that view shows (the panel a
  // command opens, the field it puts the focus in); with none drawn, in its
  // hidden frame. A frame that did not register the command leaves it to
  // the hidden one. The focus goes into the frame only when the command put
  // it on something there.
  private async runCommand(id: string, command: string, target: CommandTarget | undefined, hidden: () => Promise<unknown>): Promise<void> {
    // The tab shown may have been drawn a moment ago: its command is its
    // own once its front-end has started, not the hidden frame's meanwhile.
    const starting = this.focusedStartingTab(id);
    if (starting) await within(starting, kFrameStartMs, "").catch(() => undefined);
    const shown = this.focusedTabFrame(id) ?? this.viewFrames.get(id)?.[0];
    if (!shown || shown.channel.isClosed) return void (await hidden());
    let answer: { focused?: boolean } | undefined;
    // What the command opens there may reach beyond the view's place.
    shown.allowReach();
    try {
      answer = await shown.channel.call<{ focused?: boolean }>("command", { id: command, target });
    } catch (err) {
      if (err instanceof Error && err.message === kNoSuchCommand) return void (await hidden());
      // The view went while its command ran (the page drew it anew): the
      // command was handed over, and its frame's answer is all that is lost.
      if (err instanceof Error && err.message === kGone) return;
      throw err;
    }
    // Again from its answer, the frame being slow to say what it draws.
    shown.allowReach();
    if (answer?.focused === true && shown.frame.isConnected) {
      // Its element and its window, for the keys to go to it. (WebKit lets
      // a frame of another origin focus its own elements only once the user
      // has pressed in it.) A frame that took the focus itself keeps it as
      // it is: focusing its window again puts the focus back on its body,
      // where that reaches a frame of another process after the command's
      // own focus.
      if (document.activeElement !== shown.frame) {
        shown.frame.focus();
        shown.frame.contentWindow?.focus();
      }
      shown.channel.note("refocus");
    }
  }

  // The frame of the plugin's tab the window shows in its focused pane.
  private focusedTabFrame(id: string) {
    const active = (this.context(id) as { tabs?: { active?: () => { kind: string; path: string } | undefined } }).tabs?.active?.();
    if (!active) return undefined;
    return this.tabFrames.get(id)?.find((t) => t.kind === active.kind && t.state.tab.path === active.path);
  }

  // The start of the plugin's tab the window shows in its focused pane, while
  // its frame is drawn but has not started.
  private focusedStartingTab(id: string): Promise<void> | undefined {
    const active = (this.context(id) as { tabs?: { active?: () => { kind: string; path: string } | undefined } }).tabs?.active?.();
    if (!active) return undefined;
    for (const t of this.startingTabs.get(id) ?? []) {
      if (t.kind === active.kind && (t.state.tab.path ?? "") === active.path) return t.started;
    }
    return undefined;
  }

  // The tab ids of the plugin's kinds open now: the only tabs its frames
  // may close.
  private tabsOf(id: string): Set<string> {
    let tabs = this.openTabs.get(id);
    if (!tabs) this.openTabs.set(id, (tabs = new Set()));
    return tabs;
  }

  // A framed plugin's tab kind or reader as the page keeps it: each tab
  // opened is drawn by a frame of its own, which its kind's parts ask.
  private tabStub(id: string, declared: Declared | undefined, member: "tabKinds" | "readers", fields: TabFields): Record<string, unknown> {
    const has = (part: string) => fields.parts.includes(part);
    const kindName = member === "readers" ? readerKind(fields.name) : fields.name;
    return {
      ...(member === "readers" ? { id: fields.name } : { name: fields.name }),
      title: fields.title,
      display: fields.display,
      // Its tabs' frames may be made before the page is ready for their
      // front-ends to start (opened with "after"), so that they load
      // meanwhile; a page marks that it may by framed.
      framed: true,
      open: (tab: FramedTab["tab"] & { after?: Promise<unknown> }): FramedTab => {
        this.tabsOf(id).add(tab.id);
        return new FramedTab({ id: tab.id, vault: tab.vault, path: tab.path, place: tab.place }, tab.after);
      },
      // Drawn once for the tab: what it reads as it starts (the place, the
      // window's state) does not draw it again.
      render: (state: FramedTab) => untrack(() => this.drawTab(id, declared, member, kindName, fields.name, state)),
      place: has("place") ? (state: FramedTab) => state.place() : undefined,
      flush: has("flush")
        ? async (state: FramedTab) => {
            const said = state.channel ? await state.channel.call("flush") : "nothing";
            return said === "written" || said === "unsaved" ? said : "nothing";
          }
        : undefined,
      reveal: has("reveal") ? (state: FramedTab, at: SearchPlace) => state.whenStarted((channel) => channel.note("reveal", { ...at })) : undefined,
      // A key pressed in the page (a window whose page hands its keys to its
      // tab) goes to the tab's frame; the keys the frame hands on are not
      // handed back.
      onKey: (state: FramedTab, event: KeyboardEvent) => {
        if (!event.isTrusted || !state.channel) return false;
        const { key, code, ctrlKey, shiftKey, altKey, metaKey, repeat } = event;
        state.channel.note("pageKey", { key, code, ctrlKey, shiftKey, altKey, metaKey, repeat });
        return true;
      },
      destroy: (state: FramedTab, tabId: string) => {
        state.channel?.note("destroy");
        this.tabsOf(id).delete(tabId);
      },
    };
  }

  // A tab of a framed plugin: a frame of its own, filling the tab's place,
  // that opens the tab of its kind and draws it. Its title and place cross
  // as it tells them; the focus goes in with the pane's.
  private drawTab(id: string, declared: Declared | undefined, member: "tabKinds" | "readers", kindName: string, name: string, state: FramedTab): JSX.Element {
    const given = this.context(id) as Record<string, any>;
    const view: FrameView = { member, name, tab: { ...state.tab, place: state.place() } };
    const opened = openFrame(id, { ...this.frameInit(id, declared, given, view), storage: storedFor(id) }, state.after);
    const frame = opened.frame;
    frame.dataset.frameRole = "tab";
    frame.dataset.tabPath = state.tab.path ?? "";
    state.moved = (path) => (frame.dataset.tabPath = path);
    // A tab may play what it shows; it may record only where what it
    // records may be written to the vault.
    frame.allow = (declared?.permissions ?? []).includes("vault:write") ? "autoplay; microphone" : "autoplay";
    // A link in what it shows may open in the user's browser (the window
    // takes a window a click opens outside), as from the page.
    frame.setAttribute("sandbox", `${kFrameSandbox} allow-popups`);
    Object.assign(frame.style, { border: "0", display: "block", width: "100%", height: "100%" });
    let gone = false;
    let stop = () => {};
    // Starting until its front-end says how its start went, or the tab goes.
    let endStart = () => {};
    const starting = { kind: kindName, state, started: new Promise<void>((resolve) => (endStart = resolve)) };
    const startingHere = this.startingTabs.get(id) ?? new Set<typeof starting>();
    this.startingTabs.set(id, startingHere.add(starting));
    const doneStarting = () => {
      endStart();
      startingHere.delete(starting);
      if (startingHere.size === 0 && this.startingTabs.get(id) === startingHere) this.startingTabs.delete(id);
    };
    void opened.channel.then((channel) => {
      channel.on("title", (title: unknown) => {
        if (typeof title === "string") given.tabs?.retitle?.(state.tab.id, title);
      });
      channel.on("store", ({ key, value }: { key: unknown; value: unknown }) => store(id, key, value));
      channel.on("place", (place: unknown) => {
        if (typeof place === "string") state.setPlace(place);
      });
      takeFrameKeys(channel, frame, this.options.leftFrame, () => true);
      const shown = { kind: kindName, state, frame, channel, allowReach: () => {} };
      channel.on("started", (failure: unknown) => {
        if (typeof failure === "string" && failure) {
          doneStarting();
          return this.failed(id, failure === kNoSuchView ? `the front-end did not register ${name}` : failure);
        }
        if (gone) return;
        state.started(channel);
        this.tabFrames.set(id, [...(this.tabFrames.get(id) ?? []), shown]);
        doneStarting();
        // The focused pane's tab, opened where the focus is nowhere (the
        // palette that opened it just closed), takes it, as a tab drawn in
        // the page does.
        const active = given.tabs?.active?.() as { kind: string; path: string } | undefined;
        // So does one whose frame the pane focused while it loaded: the tab
        // is drawn only now, and the frame is told to put the focus on it.
        const focusedTab = active?.kind === kindName && active.path === (state.tab.path ?? "");
        const here = document.activeElement;
        if (frame.isConnected && (here === frame || (focusedTab && (here === document.body || here === null)))) {
          frame.focus();
          frame.contentWindow?.focus();
          channel.note("focusTab");
        }
      });
      const lent = lend(id, channel, given, declared, (tabId) => this.tabsOf(id).has(tabId), () => state.tab.path ?? "");
      stop = () => {
        lent();
        if (state.channel === channel) state.channel = undefined;
        const list = (this.tabFrames.get(id) ?? []).filter((t) => t !== shown);
        if (list.length > 0) this.tabFrames.set(id, list);
        else this.tabFrames.delete(id);
      };
    });
    onCleanup(() => {
      gone = true;
      doneStarting();
      stop();
      opened.close();
    });
    return frame;
  }

  // Places the views the manifest declares, each drawn in its frame; one
  // the front-end turns out not to register goes again.
  private placeViews(id: string, declared: Declared) {
    for (const { slot, view } of declared.slots ?? []) {
      const remove = this.add<RegisteredSlotView>("slotViews", {
        slot,
        view,
        pluginId: id,
        render: () => this.drawFramed(id, declared, { member: "slots", slot, view }, () => remove()),
      });
    }
    for (const viewId of declared.settingsViews ?? []) {
      const remove = this.add<RegisteredSettingsView>("settingsViews", {
        id: viewId,
        title: declared.settingsViewTitles?.[viewId] || undefined,
        pluginId: id,
        render: () => this.drawFramed(id, declared, { member: "settingsViews", id: viewId }, () => remove()),
      });
    }
  }

  // A view of a framed front-end: a frame of its own that draws just that
  // view, as large as what it draws. absent is told when the front-end does
  // not register the view after all.
  private drawFramed(id: string, declared: Declared | undefined, view: FrameView, absent?: () => void): JSX.Element {
    const given = this.context(id) as Record<string, any>;
    // A capability's view is as wide as it draws, and follows its props as
    // the page changes them.
    const live = view.member === "views" ? view.props : undefined;
    let saidProps = "";
    const propsNow = () => {
      const now = plainProps(live ?? {});
      return { now, text: JSON.stringify(now) };
    };
    // What the frame starts with is read once: were the place that draws it
    // to track it, the frame would be drawn anew as the focused tab changes.
    const opened = openFrame(
      id,
      untrack(() => {
        if (view.member !== "views") return this.frameInit(id, declared, given, view);
        const { now, text } = propsNow();
        saidProps = text;
        return this.frameInit(id, declared, given, { ...view, props: now });
      }),
    );
    const frame = opened.frame;
    frame.dataset.frameRole = view.member === "slots" ? "slot" : view.member === "views" ? "view" : "settings";
    frame.style.border = "0";
    frame.style.display = "block";
    frame.style.height = "0";
    if (live) frame.style.maxWidth = "100%";
    if (!sizedByWidth(view) && !live) frame.style.width = "100%";
    else frame.style.width = "0";
    // A bar's view holds its place in the bar; its frame may reach beyond
    // it (a panel it opens) once the user pressed in it or ran one of its
    // plugin's commands, within bounds, and until it draws within its place
    // again.
    const bar = sizedByWidth(view);
    const holder = bar ? document.createElement("div") : undefined;
    if (holder) {
      holder.style.position = "relative";
      holder.style.width = "0";
      holder.style.height = "0";
      frame.style.position = "absolute";
      frame.style.left = "0";
      frame.style.top = "0";
      holder.append(frame);
    }
    let mayReachUntil = 0;
    let reaching = false;
    let place = { width: 0, height: 0 };
    let reach: { left: number; top: number; right: number; bottom: number } | undefined;
    const num = (n: unknown) => (Number.isFinite(Number(n)) ? Number(n) : 0);
    const px = (n: number) => `${Math.round(n)}px`;
    const layOut = () => {
      if (!holder) return;
      const [wide, tall] = kBarViewMax;
      const w = Math.min(wide, Math.max(0, Math.ceil(place.width)));
      const h = Math.min(tall, Math.max(0, Math.ceil(place.height)));
      holder.style.width = px(w);
      holder.style.height = px(h);
      const r = reach;
      const beyond = r !== undefined && (r.left < -0.5 || r.top < -0.5 || r.right > w + 0.5 || r.bottom > h + 0.5);
      const was = reaching;
      reaching = beyond && (reaching || Date.now() < mayReachUntil);
      if (!reaching || !r) {
        // Back within its place: its next reach needs the user again.
        if (was) mayReachUntil = 0;
        Object.assign(frame.style, { left: "0", top: "0", width: px(w), height: px(h), zIndex: "" });
        return;
      }
      const [reachWide, reachTall] = kReachMax;
      const left = Math.max(-reachWide, Math.min(0, r.left));
      const top = Math.max(-reachTall, Math.min(0, r.top));
      const width = Math.min(reachWide, Math.max(w, r.right) - left);
      const height = Math.min(reachTall, Math.max(h, r.bottom) - top);
      Object.assign(frame.style, { left: px(left), top: px(top), width: px(width), height: px(height), zIndex: "60" });
    };
    const allowReach = () => {
      mayReachUntil = Date.now() + kReachLetMs;
      layOut();
    };
    // The page's focus went into a frame: into this one, a press in it; into
    // another, a press outside this one's panel (which the page's own
    // mousedown never hears).
    const pressedIn = () =>
      setTimeout(() => {
        if (document.activeElement === frame) allowReach();
        else if (reaching) shownChannel?.note("outside");
      }, 0);
    const pressedOut = (event: Event) => {
      if (reaching && event.target !== frame) shownChannel?.note("outside");
    };
    // From another frame's focus, the focus moving into this one is not the
    // page's to hear (WebKit keeps the other frame as the page's active
    // element): the frame says it is pressed, and the press still holds
    // its element :active as that arrives, which the frame cannot fake.
    const origin = frameOrigin(id);
    const pressing = (event: MessageEvent) => {
      if (event.source !== frame.contentWindow || event.origin !== origin) return;
      if ((event.data as { quorl?: string } | null)?.quorl === kPressed && frame.matches(":active")) allowReach();
    };
    let shownChannel: Channel | undefined;
    if (holder) {
      window.addEventListener("blur", pressedIn);
      window.addEventListener("message", pressing);
      document.addEventListener("mousedown", pressedOut, true);
    }
    let stop = () => {};
    void opened.channel.then((channel) => {
      shownChannel = channel;
      const shown = { frame, channel, allowReach };
      // Within bounds, whatever the frame says: a view cannot take a bar
      // over (layOut), nor grow a page without end.
      const bound = (n: unknown, max: number) => `${Math.min(max, Math.max(0, Math.ceil(Number(n))))}px`;
      channel.on("size", ({ width, height, reach: said }: { width: number; height: number; reach?: Record<string, unknown> }) => {
        if (bar) {
          place = { width: num(width), height: num(height) };
          reach = said && typeof said === "object" ? { left: num(said.left), top: num(said.top), right: num(said.right), bottom: num(said.bottom) } : undefined;
          return layOut();
        }
        if (live && Number.isFinite(width)) frame.style.width = bound(width, kViewMaxWidth);
        if (Number.isFinite(height)) frame.style.height = bound(height, kViewMaxHeight);
      });
      // Props changed while the frame loaded.
      if (live && propsNow().text !== saidProps) {
        const { now, text } = propsNow();
        saidProps = text;
        channel.note("props", now);
      }
      // A key is the window's only while this frame holds the focus: the
      // frame may post one whenever it likes, and the user pressed none.
      takeFrameKeys(channel, frame, this.options.leftFrame, () => document.activeElement === frame && document.hasFocus());
      channel.on("started", (failure: unknown) => {
        if (failure === kNoSuchView && absent) queueMicrotask(absent);
        else if (typeof failure === "string" && failure) this.failed(id, failure);
        else if (!gone) {
          const list = this.viewFrames.get(id) ?? [];
          list.push(shown);
          this.viewFrames.set(id, list);
        }
      });
      const lent = lend(id, channel, given, declared, (tabId) => this.tabsOf(id).has(tabId));
      stop = () => {
        lent();
        const list = (this.viewFrames.get(id) ?? []).filter((v) => v !== shown);
        if (list.length > 0) this.viewFrames.set(id, list);
        else this.viewFrames.delete(id);
      };
    });
    if (live) {
      createEffect(() => {
        const { now, text } = propsNow();
        if (text === saidProps || !shownChannel) return;
        saidProps = text;
        shownChannel.note("props", now);
      });
    }
    let gone = false;
    onCleanup(() => {
      gone = true;
      if (holder) {
        window.removeEventListener("blur", pressedIn);
        window.removeEventListener("message", pressing);
        document.removeEventListener("mousedown", pressedOut, true);
      }
      stop();
      opened.close();
    });
    return holder ?? frame;
  }
}

// A view of capability drawn by the plugin that offers it, or nothing. A
// view that throws draws nothing and is handed to onError with the plugin
// that offers it, so one broken view leaves the rest of the page standing.
export function MountedView(props: {
  host: FrontendHost;
  capability: string;
  props: Record<string, unknown>;
  onError?: (pluginId: string, err: unknown) => void;
}) {
  const offer = () => props.host.views().find((v) => v.capability === props.capability);
  return (
    <Show when={offer()}>
      {(o) => (
        <ErrorBoundary
          fallback={(err) => {
            const pluginId = o().pluginId;
            // After this render: the handler may change what is drawn.
            queueMicrotask(() => props.onError?.(pluginId, err));
            return null;
          }}
        >
          {o().render(props.props)}
        </ErrorBoundary>
      )}
    </Show>
  );
}

// A tab's state made inside a scope of its own, ended when the tab closes.
export interface Scoped<S> {
  state: S;
  dispose: () => void;
}
export function inScope<S>(make: () => S): Scoped<S> {
  return createRoot((dispose) => {
    try {
      return { state: make(), dispose };
    } catch (err) {
      dispose();
      throw err;
    }
  });
}

// Suppresses the page's context menu unless some text is selected.
export function quietContextMenu() {
  onMount(() => {
    const handler = (event: MouseEvent) => {
      if (!window.getSelection()?.toString()) event.preventDefault();
    };
    document.addEventListener("contextmenu", handler);
    onCleanup(() => document.removeEventListener("contextmenu", handler));
  });
}

// --- Questions --------------------------------------------------------------------------------

export interface QuestionChoice {
  label: string;
  pick: () => void;
}

// A question the user must answer before the page goes on (a modal dialog).
export function Question(props: { open: boolean; text: string; choices: QuestionChoice[]; testId?: string }) {
  return (
    <AlertDialog open={props.open} modal>
      <AlertDialog.Portal>
        <AlertDialog.Overlay class="fixed inset-0 z-50 bg-black/30" />
        <div class="fixed inset-0 z-50 flex items-center justify-center">
          <AlertDialog.Content class="q-panel flex flex-col gap-3 rounded border q-line p-4" data-testid={props.testId}>
            <AlertDialog.Description>{props.text}</AlertDialog.Description>
            <div class="flex justify-end gap-2">
              <For each={props.choices}>
                {(choice) => (
                  <button class="rounded border q-line px-3" onClick={() => choice.pick()}>
                    {choice.label}
                  </button>
                )}
              </For>
            </div>
          </AlertDialog.Content>
        </div>
      </AlertDialog.Portal>
    </AlertDialog>
  );
}

// A table of one row an item under one row of headings, the rows following
// the items as they come and go; tests find it by testId.
export function RowTable<T>(props: {
  class?: string;
  testId?: string;
  head: JSX.Element;
  rows: readonly T[];
  row: (item: T) => JSX.Element;
}) {
  return (
    <table class={props.class} data-testid={props.testId}>
      <thead>{props.head}</thead>
      <tbody>
        <For each={props.rows}>{(item) => props.row(item)}</For>
      </tbody>
    </table>
  );
}
