// The plugins page and the window's notice of a plugin that failed to
// start. The page is built from the plugin catalog (name, version,
// description, whether each is on), the health notices the window streams
// and the running processes it streams; it never asks for the plugin list
// the window leaves unserved. Everything a plugin or its manifest supplies
// goes in as text.
import { createEffect, createMemo, createResource, createSignal, For, onCleanup, Show, untrack } from "solid-js";
import { CircleAlert, Plug, RefreshCw } from "lucide-solid";
import { keepStreaming, sameMessage, type Notices } from "@quorl/kit";
import {
  CatalogService,
  CatalogState,
  clientOf,
  errorText,
  HealthSeverity,
  isUnimplemented,
  LogLevel,
  PluginHealthService,
  PluginService,
  ProviderConnectionService,
  type CatalogEntry,
  type HealthItem,
  type PluginProcess,
} from "@quorl/quorl";
import type { Services } from "./services";
import { followShared, kHealthStream, kSettingsStream } from "./sharedstreams";

const processes = clientOf(PluginService, "plugins");
const health = clientOf(PluginHealthService, "plugins");
const catalog = clientOf(CatalogService, "plugins");
const connectionList = clientOf(ProviderConnectionService, "plugins");

// The key of the host's own notice of a failed start.
export const kStartKey = "start";
// The key of the host's own notice of a process that ended by itself.
export const kExitKey = "exit";

// The window's notice of a plugin whose process ended by itself, in words:
// that it stopped, and whether it was started again (the host's words for
// the item say which).
export function exitNoticeText(name: string, item: Pick<HealthItem, "text">): string {
  return item.text.startsWith("Restarted")
    ? `${name} stopped unexpectedly and was started again.`
    : `${name} stopped unexpectedly. It starts again when it is next needed.`;
}

// What a person can do about a failed start, by what its cause says; the
// first rule whose pattern the cause matches.
const kAdvice: [RegExp, string][] = [
  [
    /temporary directory is prohibited/,
    "Plugin programs never run from the temporary folder. Move the plugin (or the folder Quorl runs from) out of it, then retry.",
  ],
  [/entrypoint escapes plugin directory|entrypoint is empty|entrypoint symlink/, "The plugin's manifest names no program inside its folder. Reinstall the plugin, or ask its author to fix the manifest."],
  [/working directory/, "The plugin's folder cannot be used to run it. Reinstall the plugin."],
  [/no such file|not found|does not exist|ENOENT/i, "The plugin's program is missing. Reinstall the plugin, then retry."],
  [/permission denied|EACCES|not executable/i, "The plugin's program may not be run. Make it executable or reinstall the plugin, then retry."],
  [/Unsupported plugin protocol/, "The plugin speaks another version of the plugin protocol. Update the plugin or Quorl."],
  [/timed out/i, "The plugin took too long to start. Retry; when it keeps failing, the log says more."],
];
export const kDefaultAdvice = "Retry; when it keeps failing, the log says more.";

export function startAdvice(cause: string): string {
  return kAdvice.find(([pattern]) => pattern.test(cause))?.[1] ?? kDefaultAdvice;
}

// The display names of the catalog's plugins, read again on refresh; an id
// stands for itself until its name is known.
export function createPluginNames() {
  const [names, setNames] = createSignal(new Map<string, string>());
  const refresh = async () => {
    try {
      const reply = await catalog.listCatalog({});
      setNames(new Map(reply.entries.map((e) => [e.id, e.name || e.id])));
    } catch {
      // A window without a catalog names plugins by their ids.
    }
  };
  void refresh();
  return { name: (id: string) => names().get(id) || id, refresh };
}

export interface HealthNoticeHooks {
  services: Services;
  notices: Notices;
  pluginName: (id: string) => string;
  // Runs an application command a notice's action names (such as
  // "app:settings.open"); false when the page has none of that id.
  runAppCommand: (command: string, values: Record<string, string>) => boolean;
}

// Retries a plugin's start; the failure again, or nothing when it started.
export async function retryPlugin(services: Services, pluginId: string): Promise<string> {
  try {
    const reply = await services.settings.retryPlugin({ pluginId });
    return reply.failure;
  } catch (err) {
    return errorText(err);
  }
}

// Shows a notice for each plugin whose start failed, for as long as the
// window reports the failure: what failed, why, what to do, and a retry.
export function watchStartFailures(hooks: HealthNoticeHooks): () => void {
  return followShared(kHealthStream, {
    notices: hooks.notices,
    open: (signal) => health.watchHealth({}, { signal }),
    // Each repeat is handed on: a notice names its plugin, whose name may
    // have been unknown when the list first came.
    onMessage: (reply) => {
      const ended = reply.items.filter((i) => i.key === kExitKey);
      hooks.notices.replaceSource(
        "plugin-exit",
        ended.map((item) => ({
          id: `plugin-exit:${item.pluginId}`,
          source: "plugin-exit",
          kind: "info" as const,
          text: exitNoticeText(hooks.pluginName(item.pluginId), item),
          detail: item.detail,
        })),
      );
      const failed = reply.items.filter((i) => i.key === kStartKey && i.severity === HealthSeverity.ERROR);
      hooks.notices.replaceSource(
        "plugin-start",
        failed.map((item) => ({
          id: `plugin-start:${item.pluginId}`,
          source: "plugin-start",
          kind: "error" as const,
          text: `${hooks.pluginName(item.pluginId)} could not start`,
          // What to do first: a long cause folds away behind it.
          detail: `${startAdvice(item.detail || item.text)} The cause: ${item.detail || item.text}`,
          action: {
            label: "Retry",
            run: () =>
              void retryPlugin(hooks.services, item.pluginId).then((failure) => {
                if (!failure) hooks.notices.clear(`plugin-start:${item.pluginId}`);
              }),
          },
        })),
      );
    },
  });
}

// Why a plugin runs, in words: the host names the event it delivers
// ("handle event onFilesChanged") and may name a vault by its id.
export function holderWords(why: string): string {
  // An event may name what it is about after a colon (a vault's id).
  const event = /^handle event on([A-Z][A-Za-z]*)(?::.*)?$/.exec(why);
  if (event) return `hear that ${event[1].replace(/([a-z])([A-Z])/g, "$1 $2").toLowerCase()}`;
  return why.replace(/\b[0-9A-HJKMNP-TV-Z]{26}\b/g, "").replace(/\s{2,}/g, " ").replace(/\s+([,.;:)])/g, "$1").trim();
}

function since(ms: bigint): string {
  const n = Number(ms);
  return n > 0 ? new Date(n).toLocaleTimeString() : "";
}

function severityWord(severity: HealthSeverity): string {
  return severity === HealthSeverity.ERROR ? "Error" : severity === HealthSeverity.WARNING ? "Warning" : "Note";
}

function HealthLine(props: {
  item: HealthItem;
  onRetry: () => void;
  onAction: (item: HealthItem) => void;
  retrying: boolean;
}) {
  const i = () => props.item;
  const isStart = () => i().key === kStartKey;
  return (
    <li
      class="rounded border px-2 py-1 text-sm"
      classList={{ "border-red-500": i().severity === HealthSeverity.ERROR, "border-amber-500": i().severity === HealthSeverity.WARNING }}
      data-health={i().key}
      role={i().severity === HealthSeverity.ERROR ? "alert" : "status"}
    >
      <div class="flex items-center gap-1">
        <CircleAlert size={12} aria-hidden="true" />
        <span class="q-muted text-xs">{severityWord(i().severity)}</span>
        <span class="font-medium [overflow-wrap:anywhere]" data-health-text>
          {i().text}
        </span>
      </div>
      <Show when={i().detail}>
        <p class="q-muted [overflow-wrap:anywhere]" data-health-detail>
          {i().detail}
        </p>
      </Show>
      <Show when={isStart()}>
        <p data-health-advice>{startAdvice(i().detail || i().text)}</p>
      </Show>
      <div class="mt-1 flex gap-2">
        <Show when={isStart()}>
          <button class="flex items-center gap-1 rounded border q-line px-2 text-xs" disabled={props.retrying} onClick={() => props.onRetry()}>
            <RefreshCw size={12} aria-hidden="true" />
            {props.retrying ? "Retrying…" : "Retry"}
          </button>
        </Show>
        <Show when={i().action?.command && i().action?.title}>
          <button class="rounded border q-line px-2 text-xs" onClick={() => props.onAction(i())}>
            {i().action!.title}
          </button>
        </Show>
      </div>
    </li>
  );
}

function ProcessLine(props: { process: PluginProcess }) {
  const p = () => props.process;
  const idleStop = () => since(p().idleStopTimeUnixMs);
  return (
    <div class="q-muted text-xs" data-process={p().pluginId}>
      <span>{p().isInProcess ? "Runs inside Quorl" : "Running"}</span>
      <Show when={since(p().startTimeUnixMs)}>
        <span> since {since(p().startTimeUnixMs)}</span>
      </Show>
      <Show when={p().startedBy?.why}>
        <span class="[overflow-wrap:anywhere]">, started to {holderWords(p().startedBy!.why)}</span>
      </Show>
      <Show
        when={p().leaseCount > 0}
        fallback={
          <Show when={idleStop()}>
            <span>; idle, stops by {idleStop()}</span>
          </Show>
        }
      >
        <span>
          ; in use by {p().leaseCount}
          <Show when={p().holders.length > 0}>
            {": "}
            <For each={p().holders}>
              {(h, index) => (
                <span class="[overflow-wrap:anywhere]">
                  {index() > 0 ? ", " : ""}
                  {h.why ? holderWords(h.why) : h.who}
                </span>
              )}
            </For>
          </Show>
        </span>
      </Show>
    </div>
  );
}

export function PluginsPage(props: {
  services: Services;
  notices: Notices;
  runAppCommand: (command: string, values: Record<string, string>) => boolean;
}) {
  const [entries, { refetch }] = createResource(() =>
    catalog.listCatalog({}).catch((err) => (isUnimplemented(err) ? undefined : Promise.reject(err))),
  );
  const [running, setRunning] = createSignal<PluginProcess[]>([]);
  const [items, setItems] = createSignal<HealthItem[]>([]);
  const [busy, setBusy] = createSignal("");
  // The state each plugin was switched to, until the catalog says so too:
  // the host applies a switch after the settings are written, so a catalog
  // read at once may still tell the old state.
  const [wanted, setWanted] = createSignal<Record<string, boolean>>({});
  const [failure, setFailure] = createSignal<Record<string, string>>({});
  // Listing the connections makes the host ask the plugins that find
  // programs on this computer (the coding agents), which run only when used:
  // each then tells its health, such as that its program is not installed.
  void connectionList.listProviderConnections({}).catch(() => undefined);
  onCleanup(
    keepStreaming({
      notices: props.notices,
      open: (signal) => processes.watchPluginProcesses({}, { signal }),
      // The whole list each time, repeated every second.
      state: true,
      onMessage: (m) => setRunning(m.processes),
    }),
  );
  onCleanup(
    followShared(kHealthStream, {
      notices: props.notices,
      open: (signal) => health.watchHealth({}, { signal }),
      // The whole list, repeated every second: drawn again only when it changed.
      onMessage: (m) => {
        if (!sameMessage(items(), m.items)) setItems(m.items);
      },
    }),
  );
  // A plugin switched on or off elsewhere shows so here.
  onCleanup(
    followShared(kSettingsStream, {
      notices: props.notices,
      open: (signal) => props.services.settings.watchSettings({}, { signal }),
      onMessage: (m) => {
        if (m.changed.some((c) => c.at.length === 2 && c.at[1] === "enabled")) void refetch();
      },
    }),
  );
  // Each failure a row shows goes to the program's log once, in the words
  // the row shows, so what a person saw can be read back afterwards.
  const logged = new Set<string>();
  createEffect(() => {
    const names = new Map((entries()?.entries ?? []).map((e) => [e.id, e.name || e.id]));
    for (const i of items()) {
      const name = names.get(i.pluginId);
      const seen = `${i.pluginId}\u0000${i.key}\u0000${i.text}`;
      if (name === undefined || i.severity !== HealthSeverity.ERROR || logged.has(seen)) continue;
      logged.add(seen);
      void props.services.log
        .writeLog({
          level: LogLevel.INFO,
          source: "plugins page",
          message: `${name} shows as failing: ${i.text}`,
          propertiesJson: { plugin: JSON.stringify(i.pluginId), key: JSON.stringify(i.key), detail: JSON.stringify(i.detail) },
        })
        .catch(() => undefined);
    }
  });
  const problem = (id: string, text: string) => props.notices.show({ id: `plugins:${id}`, source: "plugins", kind: "error", text });
  const installed = createMemo(() => (entries()?.entries ?? []).filter((e) => e.state !== CatalogState.AVAILABLE));
  const available = createMemo(() => (entries()?.entries ?? []).filter((e) => e.state === CatalogState.AVAILABLE));
  const known = () => new Set((entries()?.entries ?? []).map((e) => e.id));
  const orphans = () => items().filter((i) => !known().has(i.pluginId));

  const forget = (id: string) =>
    setWanted((w) => {
      const { [id]: _gone, ...rest } = w;
      return rest;
    });
  const isOn = (entry: CatalogEntry) => wanted()[entry.id] ?? entry.state === CatalogState.INSTALLED;
  // Once the catalog tells a switched plugin's new state, it is the one shown.
  createEffect(() => {
    for (const e of entries()?.entries ?? []) {
      const w = untrack(wanted)[e.id];
      if (w !== undefined && w === (e.state === CatalogState.INSTALLED)) forget(e.id);
    }
  });
  const setEnabled = async (entry: CatalogEntry, on: boolean) => {
    setBusy(entry.id);
    setWanted((w) => ({ ...w, [entry.id]: on }));
    try {
      await props.services.settings.writeSettings({ settings: [{ at: [entry.id, "enabled"], value: JSON.stringify(on) }] });
      // Read again until the host has applied it, for a few seconds at most.
      for (let i = 0; i < 20 && wanted()[entry.id] !== undefined; i++) {
        await refetch();
        if (wanted()[entry.id] !== undefined) await new Promise((resolve) => setTimeout(resolve, 150));
      }
    } catch (err) {
      forget(entry.id);
      problem(entry.id, errorText(err));
    } finally {
      setBusy("");
    }
  };
  const retry = async (id: string) => {
    setBusy(id);
    const failed = await retryPlugin(props.services, id);
    setFailure({ ...failure(), [id]: failed });
    setBusy("");
  };
  const act = async (item: HealthItem) => {
    const action = item.action;
    if (!action?.command) return;
    if (action.command.startsWith("app:")) {
      if (!props.runAppCommand(action.command, action.values)) problem(item.pluginId, `This window has no command ${action.command}.`);
      return;
    }
    try {
      const reply = await props.services.commands.runPluginCommand({
        pluginId: item.pluginId,
        command: action.command,
        path: "",
        itemId: "",
        arguments: action.values,
      });
      if (reply.error) problem(item.pluginId, reply.message);
    } catch (err) {
      problem(item.pluginId, errorText(err));
    }
  };

  const Card = (p: { entry: CatalogEntry }) => {
    const e = p.entry;
    const on = () => isOn(e);
    const own = () => items().filter((i) => i.pluginId === e.id);
    const failing = () => own().some((i) => i.severity === HealthSeverity.ERROR);
    const procs = () => running().filter((x) => x.pluginId === e.id);
    return (
      <li class="flex flex-col gap-1 rounded border q-line px-3 py-2" data-plugin={e.id} data-enabled={on() ? "yes" : "no"}>
        <div class="flex items-start justify-between gap-3">
          <div class="min-w-0">
            <div class="flex items-baseline gap-2">
              <Plug size={14} aria-hidden="true" class="shrink-0 self-center" />
              <span class="font-medium [overflow-wrap:anywhere]" data-plugin-name>
                {e.name || e.id}
              </span>
              <span class="q-muted shrink-0 text-xs" data-plugin-version>
                {e.version}
              </span>
              <Show when={failing()}>
                <span class="shrink-0 text-xs font-medium text-red-600" data-plugin-failing>
                  Failing
                </span>
              </Show>
            </div>
            <div class="q-muted text-xs [overflow-wrap:anywhere]">{e.id}</div>
          </div>
          <label class="flex shrink-0 items-center gap-1 text-sm">
            <input
              type="checkbox"
              checked={on()}
              disabled={busy() === e.id}
              aria-label={`${e.name || e.id} enabled`}
              onChange={(ev) => void setEnabled(e, ev.currentTarget.checked)}
            />
            {on() ? "On" : "Off"}
          </label>
        </div>
        <Show when={e.description}>
          <p class="text-sm [overflow-wrap:anywhere]" data-plugin-description>
            {e.description}
          </p>
        </Show>
        <Show when={e.incompatibilityDetail}>
          <p class="text-sm text-amber-700 [overflow-wrap:anywhere]">{e.incompatibilityDetail}</p>
        </Show>
        <For each={procs()}>{(x) => <ProcessLine process={x} />}</For>
        <Show when={own().length > 0}>
          <ul class="flex flex-col gap-1" aria-label={`Health of ${e.name || e.id}`}>
            <For each={own()}>
              {(i) => <HealthLine item={i} retrying={busy() === e.id} onRetry={() => void retry(e.id)} onAction={(x) => void act(x)} />}
            </For>
          </ul>
        </Show>
        <Show when={failure()[e.id]}>
          <p class="text-sm text-red-600 [overflow-wrap:anywhere]" role="alert" data-retry-failure>
            {failure()[e.id]}
          </p>
        </Show>
      </li>
    );
  };

  return (
    <section class="mx-auto flex h-full max-w-2xl flex-col gap-4 overflow-auto px-6 py-8" data-testid="plugins-page">
      <h1 class="text-xl font-semibold">Plugins</h1>
      <Show
        when={!entries.error}
        fallback={
          <p role="alert" class="q-muted">
            {errorText(entries.error)}
          </p>
        }
      >
        <Show when={entries.state === "ready" && !entries()}>
          <p class="q-muted">This window lists no plugins.</p>
        </Show>
        <For each={entries()?.sourceErrors}>
          {(s) => (
            <p class="text-sm text-amber-700 [overflow-wrap:anywhere]" role="status">
              {s.source}: {s.message}
            </p>
          )}
        </For>
        <ul class="flex flex-col gap-2" data-testid="plugins">
          <For each={installed()} fallback={<Show when={entries()}>{<li class="q-muted">No plugin is installed.</li>}</Show>}>
            {(e) => <Card entry={e} />}
          </For>
        </ul>
        <Show when={orphans().length > 0}>
          <h2 class="mt-2 font-medium">Other notices</h2>
          <ul class="flex flex-col gap-1">
            <For each={orphans()}>
              {(i) => <HealthLine item={i} retrying={busy() === i.pluginId} onRetry={() => void retry(i.pluginId)} onAction={(x) => void act(x)} />}
            </For>
          </ul>
        </Show>
        <Show when={available().length > 0}>
          <h2 class="mt-2 font-medium">Available</h2>
          <ul class="flex flex-col gap-1" data-testid="plugins-available">
            <For each={available()}>
              {(e) => (
                <li class="border-b q-line py-1" data-plugin={e.id}>
                  <span class="[overflow-wrap:anywhere]">{e.name || e.id}</span> <span class="q-muted text-xs">{e.version}</span>
                  <Show when={e.description}>
                    <p class="q-muted text-sm [overflow-wrap:anywhere]">{e.description}</p>
                  </Show>
                </li>
              )}
            </For>
          </ul>
        </Show>
      </Show>
    </section>
  );
}
