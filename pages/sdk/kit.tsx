// The page kit: what the main page, the flashcards page and plugin front-ends
// share — notices, stream reopening, the welcome page, the palette, the window
// controls and the plugin front-end host. Every text a user or a note supplies
// goes in as a text node.
import { createRoot, createSignal, ErrorBoundary, For, onCleanup, onMount, Show, type Accessor, type JSX } from "solid-js";
import { createStore, produce } from "solid-js/store";
import { AlertDialog } from "@kobalte/core/alert-dialog";
import { Minus, Square, X } from "lucide-solid";
import { errorText, isUnimplemented } from "@quorl/quorl";
import { frontKind, isTyping, letterIndex, matches, rowLetter, type Placement } from "./kitcore";

export { frontKind, isTyping, letterIndex, matches, rowLetter, type Placement };

export const kLostTouch = "lost touch with quorl — the window keeps trying";

// --- Notices -------------------------------------------------------------------

export type NoticeKind = "error" | "info" | "progress";
export interface Notice {
  id: string;
  source: string;
  kind: NoticeKind;
  text: string;
  detail?: string;
  done?: number;
  total?: number;
  cancellable?: boolean;
}

export interface Notices {
  list: Notice[];
  show(notice: Notice): void;
  clear(id: string): void;
  // Replaces every notice of source with the given ones.
  replaceSource(source: string, notices: Notice[]): void;
}

export function createNotices(): Notices {
  const [list, setList] = createStore<Notice[]>([]);
  return {
    get list() {
      return list;
    },
    show(notice) {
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
      setList((l) => [...l.filter((n) => n.source !== source), ...notices]);
    },
  };
}

export function NoticeList(props: { notices: Notices; onCancel?: (n: Notice) => void }) {
  return (
    <ul class="fixed bottom-3 right-3 z-50 flex w-80 flex-col gap-2" aria-live="polite" data-testid="notices">
      <For each={props.notices.list}>
        {(n) => (
          <li
            class="q-panel rounded border q-line px-3 py-2 text-sm shadow"
            classList={{ "border-red-500": n.kind === "error" }}
            data-notice={n.id}
            role={n.kind === "error" ? "alert" : "status"}
          >
            <div class="font-medium">{n.text}</div>
            <Show when={n.detail}>
              <div class="q-muted break-words">{n.detail}</div>
            </Show>
            <Show when={n.total}>
              <progress class="w-full" value={n.done ?? 0} max={n.total} />
            </Show>
            <Show when={n.cancellable && props.onCancel}>
              <button class="q-accent text-xs" onClick={() => props.onCancel?.(n)}>
                Cancel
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
}

// Keeps a server stream open: when it fails or ends, the lost-touch notice
// shows and the stream is opened again a second later; the first message of
// a reopened stream clears the notice. A stream this window does not serve
// (unimplemented) is given up quietly: retrying cannot bring it. Returns the
// function that stops it.
export function keepStreaming<T>(options: StreamOptions<T>): () => void {
  const controller = new AbortController();
  const noticeId = `lost touch ${options.source ?? "window"}`;
  const retry = options.retryMs ?? 1000;
  let lost = false;
  const run = async () => {
    while (!controller.signal.aborted) {
      try {
        for await (const message of options.open(controller.signal)) {
          if (lost) {
            lost = false;
            options.notices.clear(noticeId);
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
}) {
  return (
    <main class="mx-auto flex h-full max-w-xl flex-col gap-4 px-6 py-10" data-testid="welcome">
      <header class="flex items-baseline justify-between">
        <h1 class="text-2xl font-semibold">{props.name}</h1>
        <Show when={props.version}>
          <span class="q-muted text-xs">{props.version}</span>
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
  run: () => void | Promise<void>;
}

export function Palette(props: { open: boolean; items: PaletteItem[]; onClose: () => void; placeholder?: string }) {
  const [query, setQuery] = createSignal("");
  const [selected, setSelected] = createSignal(0);
  const shown = () => props.items.filter((item) => matches(item, query()));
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
            <For each={shown()}>
              {(item, index) => (
                <li
                  class="flex cursor-pointer justify-between px-3 py-1"
                  classList={{ "bg-black/10": index() === selected() }}
                  onMouseEnter={() => setSelected(index())}
                  onClick={() => run(item)}
                  data-command={item.id}
                >
                  <span>{item.title}</span>
                  <span class="q-muted text-xs">{item.keys ?? item.detail ?? ""}</span>
                </li>
              )}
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
  };
  runtime.ready();
}

export function WindowControls() {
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
  return (
    <div class="flex" data-testid="window-controls">
      {button("Minimise", <Minus size={14} />, (shell) => shell.minimise?.())}
      {button("Maximise", <Square size={12} />, (shell) => shell.maximise?.())}
      {button("Close", <X size={14} />, (shell) => (shell.close ? shell.close() : window.close()))}
    </div>
  );
}

// --- Plugin front-end host --------------------------------------------------------------------

export interface TabKind<S = unknown> {
  name: string;
  title?: string;
  display?: Placement;
  open: (tab: { id: string; vault?: string; path?: string }) => S;
  render: (state: S) => JSX.Element;
  destroy?: (state: S, id: string) => void;
  onKey?: (state: S, event: KeyboardEvent) => boolean;
  // Writes the tab's unsaved edits before the window closes or the program
  // quits; "unsaved" keeps the window open.
  flush?: (state: S) => Promise<"nothing" | "written" | "unsaved">;
}
export interface RegisteredKind extends TabKind {
  pluginId: string;
}
export interface ViewOffer {
  pluginId: string;
  capability: string;
  render: (props: Record<string, unknown>) => JSX.Element;
}

// What a plugin's manifest lets its front-end register, by contribution kind.
export interface Declared {
  tabKinds: string[];
  commands: string[];
  viewCapabilities: string[];
}

export interface FrontendContext {
  id: string;
  identity: Record<string, string>;
  tabKinds: { register: (kind: TabKind<any>) => () => void; closeTab: (id: string) => void };
  views: { offer: (capability: string, render: ViewOffer["render"]) => () => void };
  [more: string]: unknown;
}

export class RefusedRegistration extends Error {}

// Tracks the plugins with front-ends, loads each one's module from
// "/plugin/<id>/dist/index.js" and hands it its context. A registration the
// manifest does not declare is refused; a plugin tracked without its
// declarations (a window that names only ids) may register any.
export class FrontendHost {
  private readonly tracked = new Map<string, Declared | undefined>();
  readonly kinds: Accessor<RegisteredKind[]>;
  readonly views: Accessor<ViewOffer[]>;
  private readonly setKindList: (f: (l: RegisteredKind[]) => RegisteredKind[]) => void;
  private readonly setViewList: (f: (l: ViewOffer[]) => ViewOffer[]) => void;
  readonly failures: Accessor<string[]>;
  private readonly setFailures: (f: (l: string[]) => string[]) => void;
  readonly ready: Accessor<boolean>;
  private readonly setReady: (v: boolean) => void;

  constructor(
    private readonly context: (pluginId: string) => Record<string, unknown>,
    private readonly load: (url: string) => Promise<any> = (url) => import(/* @vite-ignore */ url),
  ) {
    const [kinds, setKinds] = createSignal<RegisteredKind[]>([]);
    const [views, setViews] = createSignal<ViewOffer[]>([]);
    const [failures, setFailures] = createSignal<string[]>([]);
    const [ready, setReady] = createSignal(false);
    this.kinds = kinds;
    this.views = views;
    this.failures = failures;
    this.ready = ready;
    this.setKindList = (f) => setKinds(f);
    this.setViewList = (f) => setViews(f);
    this.setFailures = (f) => setFailures(f);
    this.setReady = setReady;
  }

  track(id: string, declared?: Declared) {
    this.tracked.set(id, declared);
  }

  // Starts every tracked front-end; one that fails is listed "<id>: <error>".
  async startAll(): Promise<void> {
    await Promise.all([...this.tracked.keys()].map((id) => this.start(id)));
    this.setReady(true);
  }

  private async start(id: string) {
    const declared = this.tracked.get(id);
    try {
      const module = await this.load(`/plugin/${encodeURIComponent(id)}/dist/index.js`);
      const activate = module.activate ?? module.default;
      if (typeof activate !== "function") throw new Error("the front-end exports no activate function");
      const ctx: FrontendContext = {
        ...this.context(id),
        id,
        identity: (this.context(id).identity as Record<string, string>) ?? {},
        tabKinds: {
          register: (kind) => {
            if (declared && !declared.tabKinds.includes(kind.name)) {
              throw new RefusedRegistration(`the manifest of ${id} declares no tab kind ${kind.name}`);
            }
            const entry: RegisteredKind = { ...kind, pluginId: id };
            this.setKindList((l) => [...l, entry]);
            return () => this.setKindList((l) => l.filter((k) => k !== entry));
          },
          closeTab: (tabId) => (this.context(id).closeTab as ((t: string) => void) | undefined)?.(tabId),
        },
        views: {
          offer: (capability, render) => {
            if (declared && !declared.viewCapabilities.includes(capability)) {
              throw new RefusedRegistration(`the manifest of ${id} declares no view capability ${capability}`);
            }
            const entry: ViewOffer = { pluginId: id, capability, render };
            this.setViewList((l) => [...l, entry]);
            return () => this.setViewList((l) => l.filter((v) => v !== entry));
          },
        },
      };
      await activate(ctx);
    } catch (err) {
      this.setFailures((l) => [...l, `${id}: ${errorText(err)}`]);
    }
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
