// The main page's plugin front-ends: every installed plugin whose manifest
// declares a front-end is loaded, with what that manifest declares and
// grants as the bounds of what it may register.
import { createEffect, createSignal, ErrorBoundary, For, onCleanup, untrack, type JSX } from "solid-js";
import { declaredBy, FrontendHost, kPerformanceSetting, isTyping, readManifest, shellRuntime, type FrameHandoff, type Notices, type PageHooks, type PaletteItem, type RegisteredKind, type RegisteredSlotView, type SlotItem, type TabKind } from "@quorl/kit";
import { CatalogService, CatalogState, clientOf, errorText, isUnimplemented, type ListCommandsResponse, type Task } from "@quorl/quorl";
import { runListedCommand, sceneValues } from "./plugincommands";
import { followShared, kSettingsStream } from "./sharedstreams";
import { evaluateWhen, WhenResult, type WhenValues } from "./when";
import type { Services } from "./services";

const catalog = clientOf(CatalogService, "plugins");

// Tracks every switched-on plugin of the catalog with a front-end and starts
// them all; what stops the listing is handed to problem. Answers whether a
// switched-on plugin's manifest places a command in a slot.
export async function startFrontends(host: FrontendHost, problem: (text: string) => void): Promise<boolean> {
  let placesCommands = false;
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
      if (!manifest) return;
      const declared = declaredBy(manifest);
      if ((declared.slotCommands ?? []).length > 0) placesCommands = true;
      const frontend = manifest.frontend;
      if (typeof frontend === "object" && frontend !== null) host.track(entry.id, declared);
    });
  } catch (err) {
    // A window without a catalog has no plugins to load.
    if (!isUnimplemented(err)) problem(errorText(err));
  }
  await host.startAll();
  return placesCommands;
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
            {/* Drawn once: the boundary tracks what it draws, and a view
                that reads the window's state as it starts would otherwise
                be drawn anew whenever that state changes. */}
            {untrack(() => view.render())}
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
  // Gives a tab the title its kind tells later.
  retitle?: (id: string, title: string) => void;
  // Keeps the open tabs again (a reader moved, say).
  placeChanged: () => void;
  // Opens a tab of a kind, at a path ("" for none), in the focused pane.
  openTab: (kind: string, path: string) => void;
  pluginName: (id: string) => string;
  problem: (text: string) => void;
  // Where a plugin command's answer shows, as the palette shows it; without
  // it a failure goes to problem.
  notices?: Notices;
  // The tab the window shows in its focused pane, if any.
  activeTab?: () => { kind: string; path: string } | undefined;
  // Opens a tab of a kind at a path in a pane beside the focused one.
  openBeside?: (kind: string, path: string) => void;
  // The window's tasks as the window last listed them.
  tasks?: () => Task[];
  // What the page lends the front-ends of its files and search box.
  page?: PageHooks;
  // Takes what a frame typed right after a key of the page's that took the
  // focus from it, before the page's own keys typed meanwhile.
  leftFrame?: () => FrameHandoff;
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
      retitle: hooks.retitle,
      open: (kind: string, path?: string) => hooks.openTab(kind, path ?? ""),
      active: () => hooks.activeTab?.(),
      openBeside: (kind: string, path: string) => (hooks.openBeside ?? hooks.openTab)(kind, path),
    },
    tasks: () => hooks.tasks?.() ?? [],
    program: runningProgram,
    // The commands placed in a slot of a plugin's view (a reader's toolbar)
    // that the file's condition allows, each run on the file.
    slotItems: (slot: string, path: string) => slotItems(slot, path),
    // The window's performance profile, which a model engine's settings view
    // shows and sets: the page reads and writes it, as the settings page.
    performance: {
      read: async () => (await hooks.services.settings.getSettings({})).app.find((s) => s.key === kPerformanceSetting),
      write: async (profile: string) => {
        await hooks.services.settings.writeSettings({ settings: [{ at: ["app", ...kPerformanceSetting.split(".")], value: JSON.stringify(profile) }] });
      },
    },
    ...hooks.page,
  }), undefined, undefined, { frames: true, leftFrame: hooks.leftFrame });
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
  // The window's command listing (the plugins' commands, their slot
  // entries, the content types by file extension), kept once read: a menu
  // or toolbar reads it as it is, and it is read again only when a plugin
  // is switched on or off; a listing the page reads anyway (the palette's)
  // takes its place. A failed read is tried again when next needed.
  const [listing, setListing] = createSignal<ListCommandsResponse | undefined>();
  let listed: Promise<ListCommandsResponse | undefined> | undefined;
  let generation = 0;
  const readListing = (): Promise<ListCommandsResponse | undefined> => {
    const mine = ++generation;
    const reading = hooks.services.commands.listCommands({}).then(
      (reply): ListCommandsResponse => {
        // A later read (a plugin switched meanwhile) has the last word.
        if (mine === generation) setListing(reply);
        return reply;
      },
      (err) => {
        if (listed === reading) listed = undefined;
        if (!isUnimplemented(err)) hooks.problem(errorText(err));
        return undefined;
      },
    );
    listed = reading;
    return reading;
  };
  const keepListing = (reply: ListCommandsResponse) => {
    ++generation;
    listed = Promise.resolve(reply);
    setListing(reply);
  };
  const contentTypes = async (): Promise<Record<string, string>> => (await (listed ?? readListing()))?.contentTypeByExtension ?? {};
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
    // A framed front-end registers its readers once its frame started.
    if (!host.ready()) await host.settled;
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
  const knownTypes = (): Record<string, string> => listing()?.contentTypeByExtension ?? {};
  const allows = (when: string, values: WhenValues) => evaluateWhen(when, values) !== WhenResult.False;
  // Where a backend command's answer shows: as in the palette.
  const commandHooks = {
    services: hooks.services,
    notice: (kind: "info" | "error", id: string, text: string) =>
      hooks.notices ? hooks.notices.show({ id, source: "commands", kind, text }) : kind === "error" && hooks.problem(text),
    open: (path: string) => hooks.page?.files?.open(path),
  };
  // The backend commands the listing places in the slot whose conditions
  // (the entry's and the command's own) allow the file, each run on it
  // through the window with the entry's argument values. A command a
  // front-end registered is the front-end's to offer; one over items, or
  // one with a required argument the entry leaves out, cannot run from a
  // menu, and is left out.
  const backendItems = (slot: string, path: string, values: WhenValues): SlotItem[] => {
    const known = listing();
    if (!known) return [];
    const key = (pluginId: string, id: string) => `${pluginId}\0${id}`;
    const registered = new Set(host.commands().map((c) => key(c.pluginId, c.id)));
    const commands = new Map(known.commands.map((c) => [key(c.pluginId, c.id), c]));
    return known.slots.flatMap(({ pluginId, entry }): SlotItem[] => {
      if (!entry || entry.slot !== slot || entry.placed.case !== "command") return [];
      // A full id ("plugin:object.action") names another plugin's command.
      const named = entry.placed.value;
      const colon = named.indexOf(":");
      const owner = colon < 0 ? pluginId : named.slice(0, colon);
      const id = colon < 0 ? named : named.slice(colon + 1);
      const command = commands.get(key(owner, id));
      if (!command || command.hasItems || registered.has(key(owner, id))) return [];
      if (command.arguments.some((a) => a.isRequired && !(a.name in entry.values))) return [];
      if (!allows(entry.when, values) || !allows(command.when, values)) return [];
      return [
        {
          id: `${owner}:${id}`,
          label: entry.title || command.title || id,
          run: () => void runListedCommand(commandHooks, command, { path, arguments: { ...entry.values } }),
        },
      ];
    });
  };
  // The commands a slot offers over a file (the files pane's context menu,
  // "fileTree.context"; a reader's toolbar): those placed in the slot whose
  // condition does not rule the file out, the front-ends' first. Each runs on
  // that file; a front-end's is told the files of the selection (paths, the
  // file among them) its condition allows too, which the window's command
  // service does not take.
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
    const frontend = host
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
    return [...frontend, ...backendItems(slot, path, values)];
  };
  const fileMenuItems = (path: string, selected: string[] = [path]) => slotItems("fileTree.context", path, selected);
  // A plugin switched on or off changes what the slots offer: the listing
  // is read again once the catalog tells the plugin's new state (the host
  // applies a switch after the setting is written), or after a few
  // seconds at most.
  const catalogAgrees = async (pluginId: string, on: boolean) => {
    try {
      const reply = await catalog.listCatalog({});
      return reply.entries.some((e) => e.id === pluginId && (e.state === CatalogState.INSTALLED) === on);
    } catch {
      return true;
    }
  };
  const switched = async (pluginId: string, value: string) => {
    const on = value === "true" ? true : value === "false" ? false : undefined;
    for (let i = 0; on !== undefined && i < 20 && !(await catalogAgrees(pluginId, on)); i++) await new Promise((resolve) => setTimeout(resolve, 150));
    await readListing();
  };
  if (hooks.notices) {
    onCleanup(
      followShared(kSettingsStream, {
        notices: hooks.notices,
        open: (signal) => hooks.services.settings.watchSettings({}, { signal }),
        onMessage: (reply) => {
          for (const c of reply.changed) if (c.at.length === 2 && c.at[1] === "enabled") void switched(c.at[0], c.value);
        },
      }),
    );
  }
  const start = async () => {
    // Read once the front-ends are up (unless a file's type asked for it
    // first), so that a command one registers is not offered as the
    // backend's meanwhile; only when a manifest places a command in a slot:
    // a window without plugins has no list to ask.
    if (await startFrontends(host, hooks.problem)) void (listed ?? readListing());
  };
  return { host, paletteItems, readerFor, drop, wantsDrop, viewFailed, start, fileMenuItems, slotItems, keepListing };
}
