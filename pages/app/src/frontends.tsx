// The main page's plugin front-ends: every installed plugin whose manifest
// declares a front-end is loaded, with what that manifest declares and
// grants as the bounds of what it may register.
import { createEffect, createSignal, ErrorBoundary, For, onCleanup, type JSX } from "solid-js";
import { declaredBy, FrontendHost, isTyping, readManifest, shellRuntime, type PageHooks, type PaletteItem, type RegisteredKind, type RegisteredSlotView, type SlotItem, type TabKind } from "@quorl/kit";
import { CatalogService, CatalogState, clientOf, errorText, isUnimplemented, type Task } from "@quorl/quorl";
import { sceneValues } from "./plugincommands";
import { evaluateWhen, WhenResult } from "./when";
import type { Services } from "./services";

const catalog = clientOf(CatalogService, "plugins");

// Tracks every switched-on plugin of the catalog with a front-end and starts
// them all; what stops the listing is handed to problem.
export async function startFrontends(host: FrontendHost, problem: (text: string) => void): Promise<void> {
  try {
    const reply = await catalog.listCatalog({});
    const installed = reply.entries.filter((e) => e.state === CatalogState.INSTALLED);
    const manifests = await Promise.all(
      installed.map((e) =>
        readManifest(e.id).catch((err) => {
          problem(`${e.id}: ${errorText(err)}`);
          return undefined;
        }),
      ),
    );
    installed.forEach((entry, i) => {
      const manifest = manifests[i];
      const frontend = manifest?.frontend;
      if (manifest && typeof frontend === "object" && frontend !== null) host.track(entry.id, declaredBy(manifest));
    });
  } catch (err) {
    // A window without a catalog has no plugins to load.
    if (!isUnimplemented(err)) problem(errorText(err));
  }
  await host.startAll();
}

// The views plugins put in the slots, each apart so that one that throws
// leaves the rest standing.
export function SlotViews(props: { host: FrontendHost; slots: string[]; onError: (pluginId: string, err: unknown) => void; class?: string }) {
  const shown = () => props.host.slotViews().filter((v: RegisteredSlotView) => props.slots.includes(v.slot));
  return (
    <For each={shown()}>
      {(view): JSX.Element => (
        <div class={props.class} data-slot={view.slot} data-slot-view={`${view.pluginId}/${view.view}`}>
          <ErrorBoundary
            fallback={(err) => {
              queueMicrotask(() => props.onError(view.pluginId, err));
              return null;
            }}
          >
            {view.render()}
          </ErrorBoundary>
        </div>
      )}
    </For>
  );
}

export interface PageFrontendHooks {
  services: Services;
  // Puts a kind among the page's tab kinds; answers its removal.
  register: (kind: TabKind<any>) => () => void;
  closeTab: (id: string) => void;
  // Keeps the open tabs again (a reader moved, say).
  placeChanged: () => void;
  // Opens a tab of a kind, at a path ("" for none), in the focused pane.
  openTab: (kind: string, path: string) => void;
  pluginName: (id: string) => string;
  problem: (text: string) => void;
  // The tab the window shows in its focused pane, if any.
  activeTab?: () => { kind: string; path: string } | undefined;
  // Opens a tab of a kind at a path in a pane beside the focused one.
  openBeside?: (kind: string, path: string) => void;
  // The window's tasks as the window last listed them.
  tasks?: () => Task[];
  // What the page lends the front-ends of its files and search box.
  page?: PageHooks;
}

// The running program as the window shell tells it: version, build number
// and platform; undefined outside the shell or when it does not say.
export interface RunningProgram {
  version: string;
  build: number;
  platform: string;
}

async function runningProgram(): Promise<RunningProgram | undefined> {
  const said = await shellRuntime().program?.();
  if (!said || typeof said.version !== "string" || said.version === "") return undefined;
  const platform = typeof said.platform === "string" && said.platform ? said.platform : String((await shellRuntime().platform?.()) ?? "");
  return { version: said.version, build: Number.isInteger(said.build) ? (said.build as number) : 0, platform };
}

// The main page's front-end host: the kinds and readers its front-ends
// register join the page's tab kinds, their commands the palette, and a drop
// goes to the handler that takes its data.
export function createPageFrontends(hooks: PageFrontendHooks) {
  const host = new FrontendHost(() => ({
    identity: { target: "desktop.editor" },
    closeTab: hooks.closeTab,
    tabs: {
      placeChanged: hooks.placeChanged,
      open: (kind: string, path?: string) => hooks.openTab(kind, path ?? ""),
      active: () => hooks.activeTab?.(),
      openBeside: (kind: string, path: string) => (hooks.openBeside ?? hooks.openTab)(kind, path),
    },
    tasks: () => hooks.tasks?.() ?? [],
    program: runningProgram,
    // The commands placed in a slot of a plugin's view (a reader's toolbar)
    // that the file's condition allows, each run on the file.
    slotItems: (slot: string, path: string) => slotItems(slot, path),
    ...hooks.page,
  }));
  // Each front-end that failed to start, or a registration it was refused.
  createEffect(() => host.failures().forEach((failure) => hooks.problem(failure)));
  const mounted = new Map<RegisteredKind, () => void>();
  createEffect(() => {
    const now = host.kinds();
    for (const [kind, remove] of mounted) {
      if (!now.includes(kind)) {
        remove();
        mounted.delete(kind);
      }
    }
    for (const kind of now) if (!mounted.has(kind)) mounted.set(kind, hooks.register(kind));
  });
  const paletteItems = (): PaletteItem[] =>
    host.commands().map((c) => ({
      id: c.id,
      title: c.title || c.id,
      group: hooks.pluginName(c.pluginId),
      run: async () => {
        try {
          await c.run();
        } catch (err) {
          hooks.problem(`${c.id}: ${errorText(err)}`);
        }
      },
    }));
  // The window's content types by file extension, asked once.
  let types: Promise<Record<string, string>> | undefined;
  const contentTypes = (): Promise<Record<string, string>> =>
    (types ??= hooks.services.commands.listCommands({}).then(
      (reply): Record<string, string> => reply.contentTypeByExtension,
      (err) => {
        types = undefined;
        if (!isUnimplemented(err)) hooks.problem(errorText(err));
        return {} as Record<string, string>;
      },
    ));
  // A window without the command list still answers the type of a file it
  // shows inline (an image, a PDF) on the file's own route.
  const servedType = async (path: string) => {
    const answer = await fetch(`/assets/${path.split("/").map(encodeURIComponent).join("/")}`, { method: "HEAD" });
    const type = answer.ok ? (answer.headers.get("Content-Type") ?? "").split(";")[0].trim() : "";
    return type === "application/octet-stream" ? "" : type;
  };
  // The tab kind of the reader that claims the file's content type, if any.
  const readerFor = async (path: string): Promise<string | undefined> => {
    const name = path.slice(path.lastIndexOf("/") + 1);
    const dot = name.lastIndexOf(".");
    if (host.kinds().every((k) => !("readerId" in k))) return undefined;
    const type = (dot >= 0 ? (await contentTypes())[name.slice(dot + 1).toLowerCase()] : undefined) ?? (await servedType(path).catch(() => ""));
    return type ? host.readerFor(type)?.name : undefined;
  };
  // True when a handler took the dropped data.
  // A drop into a field or an editor, or one something else took, is theirs.
  const theirs = (event: Event) => event.defaultPrevented || isTyping(event.target as EventTarget | null);
  const drop = (event: DragEvent): boolean => {
    const data = event.dataTransfer;
    const handler = data && !theirs(event) ? host.dropHandlerFor([...data.types]) : undefined;
    if (!data || !handler) return false;
    event.preventDefault();
    // At once: the dropped data is readable only while the drop is handled.
    const failed = (err: unknown) => hooks.problem(`${handler.pluginId}: ${errorText(err)}`);
    try {
      void Promise.resolve(handler.drop(data)).catch(failed);
    } catch (err) {
      failed(err);
    }
    return true;
  };
  const wantsDrop = (event: DragEvent) => {
    const data = event.dataTransfer;
    if (data && !theirs(event) && host.dropHandlerFor([...data.types])) event.preventDefault();
  };
  // Pasted data goes to the drop handler that takes it, unless it is pasted
  // into a field or an editor, whose own paste it is.
  const paste = (event: ClipboardEvent) => {
    const data = event.clipboardData;
    if (!data || isTyping(event.target) || isTyping(document.activeElement)) return;
    const handler = host.dropHandlerFor([...data.types]);
    if (!handler) return;
    const failed = (err: unknown) => hooks.problem(`${handler.pluginId}: ${errorText(err)}`);
    try {
      void Promise.resolve(handler.drop(data)).catch(failed);
    } catch (err) {
      failed(err);
    }
  };
  document.addEventListener("paste", paste);
  onCleanup(() => document.removeEventListener("paste", paste));
  const viewFailed = (pluginId: string, err: unknown) => hooks.problem(`${pluginId}: ${errorText(err)}`);
  // The content types, once known, for the conditions of the file menu's
  // commands; until then a condition on the type stays unsettled, and the
  // command is offered.
  const [knownTypes, setKnownTypes] = createSignal<Record<string, string>>({});
  // The front-end commands a slot offers over a file (the files pane's
  // context menu, "fileTree.context"; a reader's toolbar): those placed in
  // the slot whose condition does not rule the file out. Each runs on that file, and is told the files of the
  // selection (paths, the file among them) its condition allows too.
  const slotItems = (slot: string, path: string, selected: string[] = [path]): SlotItem[] => {
    const multiple = selected.length > 1;
    const valuesOf = (p: string) => {
      const values = sceneValues({ path: p, vaultOpen: true, vaultReady: true, tabOpen: false, fieldFocused: false }, knownTypes());
      if (Object.keys(knownTypes()).length === 0) delete values["target.contentType"];
      values["target.isMultiple"] = multiple;
      return values;
    };
    const values = valuesOf(path);
    const others = selected.filter((p) => p !== path).map((p) => ({ p, values: valuesOf(p) }));
    return host
      .slotCommands(slot)
      .filter((e) => evaluateWhen(e.when, values) !== WhenResult.False)
      .map((e) => ({ e, paths: [path, ...others.filter((o) => evaluateWhen(e.when, o.values) !== WhenResult.False).map((o) => o.p)] }))
      .map(({ e, paths }) => ({
        id: `${e.command.pluginId}:${e.command.id}`,
        label: e.title,
        run: () => {
          const failed = (err: unknown) => hooks.problem(`${e.command.id}: ${errorText(err)}`);
          try {
            void Promise.resolve(e.command.run({ path, paths })).catch(failed);
          } catch (err) {
            failed(err);
          }
        },
      }));
  };
  const fileMenuItems = (path: string, selected: string[] = [path]) => slotItems("fileTree.context", path, selected);
  const start = async () => {
    await startFrontends(host, hooks.problem);
    // Asked only when a front-end put a command in a slot: a window
    // without plugins has no command list to ask.
    if (host.commands().some((c) => host.hasSlotEntries(c.pluginId))) void contentTypes().then(setKnownTypes);
  };
  return { host, paletteItems, readerFor, drop, wantsDrop, viewFailed, start, fileMenuItems, slotItems };
}
