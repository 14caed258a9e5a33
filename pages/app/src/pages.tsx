// The settings, plugins and connections tabs: built-in tab kinds over the
// settings, plugin, health, catalog and provider-connection services. A
// secret is write-only: its field says whether a value is set, never what.
import { createResource, createSignal, For, onCleanup, Show, type JSX } from "solid-js";
import { keepStreaming, type Notices, type TabKind } from "@quorl/kit";
import {
  CatalogService,
  clientOf,
  errorText,
  HealthSeverity,
  isUnimplemented,
  PluginHealthService,
  PluginService,
  ProviderConnectionService,
  type HealthItem,
  type PluginProcess,
  type PluginSetting,
  type ProviderConnection,
  type ProviderConnectionType,
} from "@quorl/quorl";
import type { Services } from "./services";

const plugins = clientOf(PluginService, "plugins");
const health = clientOf(PluginHealthService, "plugins");
const catalog = clientOf(CatalogService, "plugins");
const connections = clientOf(ProviderConnectionService, "settings");

function Failure(props: { error: unknown }) {
  return (
    <p role="alert" class="q-muted">
      {isUnimplemented(props.error) ? "This build does not serve this page yet." : errorText(props.error)}
    </p>
  );
}

function Page(props: { title: string; children: JSX.Element }) {
  return (
    <section class="mx-auto flex h-full max-w-2xl flex-col gap-4 overflow-auto px-6 py-8">
      <h1 class="text-xl font-semibold">{props.title}</h1>
      {props.children}
    </section>
  );
}

function SettingField(props: { setting: PluginSetting; write: (key: string, json: string) => void }) {
  const value = () => {
    try {
      return JSON.parse(props.setting.valueJson || props.setting.defaultJson || "null");
    } catch {
      return null;
    }
  };
  const s = props.setting;
  return (
    <label class="flex items-center justify-between gap-4 border-b q-line py-2" data-setting={s.key}>
      <span>
        <span class="block">{s.title || s.key}</span>
        <Show when={s.description}>
          <span class="q-muted block text-xs">{s.description}</span>
        </Show>
      </span>
      {s.type === "boolean" ? (
        <input type="checkbox" checked={value() === true} onChange={(e) => props.write(s.key, JSON.stringify(e.currentTarget.checked))} />
      ) : s.options.length > 0 ? (
        <select class="rounded border q-line bg-transparent" value={String(value() ?? "")} onChange={(e) => props.write(s.key, JSON.stringify(e.currentTarget.value))}>
          <For each={s.options}>{(o) => <option value={o.value}>{o.title || o.value}</option>}</For>
        </select>
      ) : s.type === "range" || s.type === "number" ? (
        <input
          type="number"
          class="w-24 rounded border q-line bg-transparent px-1"
          value={Number(value() ?? 0)}
          min={s.min}
          max={s.max}
          step={s.step}
          onChange={(e) => props.write(s.key, JSON.stringify(Number(e.currentTarget.value)))}
        />
      ) : (
        <input
          class="w-48 rounded border q-line bg-transparent px-1"
          value={String(value() ?? "")}
          onChange={(e) => props.write(s.key, JSON.stringify(e.currentTarget.value))}
        />
      )}
    </label>
  );
}

function SettingsPage(props: { services: Services; notices: Notices }) {
  const [settings, { refetch }] = createResource(() => props.services.settings.getSettings({}));
  const write = (key: string, json: string) => {
    const at = key.includes(":") ? key.split(":") : ["app", ...key.split(".")];
    void props.services.settings
      .writeSettings({ settings: [{ at, value: json }] })
      .then(() => refetch())
      .catch((err) => props.notices.show({ id: `settings:${key}`, source: "settings", kind: "error", text: errorText(err) }));
  };
  return (
    <Page title="Settings">
      <Show when={!settings.error} fallback={<Failure error={settings.error} />}>
        <For each={settings()?.app.filter((s) => s.isShown !== false)}>{(s) => <SettingField setting={s} write={write} />}</For>
        <For each={settings()?.plugins}>
          {(plugin) => (
            <Show when={plugin.settings.length > 0}>
              <h2 class="mt-4 font-medium">{plugin.name || plugin.id}</h2>
              <For each={plugin.settings}>{(s) => <SettingField setting={s} write={(key, json) => write(`${plugin.id}:${key}`, json)} />}</For>
            </Show>
          )}
        </For>
      </Show>
    </Page>
  );
}

function PluginsPage(props: { notices: Notices }) {
  // The desktop program lists its plugins through the catalog and leaves
  // GetPlugins unserved; the flashcards edition serves the list and no
  // catalog. The page shows whichever is there.
  const [list] = createResource(() => plugins.getPlugins({}).catch((err) => (isUnimplemented(err) ? undefined : Promise.reject(err))));
  const [entries] = createResource(() => catalog.listCatalog({}).catch((err) => (isUnimplemented(err) ? undefined : Promise.reject(err))));
  const [processes, setProcesses] = createSignal<PluginProcess[]>([]);
  const [items, setItems] = createSignal<HealthItem[]>([]);
  onCleanup(
    keepStreaming({
      notices: props.notices,
      open: (signal) => plugins.watchPluginProcesses({}, { signal }),
      onMessage: (m) => setProcesses(m.processes),
    }),
  );
  onCleanup(
    keepStreaming({
      notices: props.notices,
      open: (signal) => health.watchHealth({}, { signal }),
      onMessage: (m) => setItems(m.items),
    }),
  );
  const severity = (id: string) => {
    const worst = Math.max(0, ...items().filter((i) => i.pluginId === id).map((i) => i.severity));
    return worst === HealthSeverity.ERROR ? "error" : worst === HealthSeverity.WARNING ? "warning" : "ok";
  };
  const neitherServed = () => list.state === "ready" && !list() && entries.state === "ready" && !entries();
  return (
    <Page title="Plugins">
      <Show when={neitherServed()}>
        <p class="q-muted">This build does not serve this page yet.</p>
      </Show>
      <Show when={!list.error} fallback={<Failure error={list.error} />}>
        <ul class="flex flex-col gap-2" data-testid="plugins">
          <For each={list()?.plugins}>
            {(p) => (
              <li class="rounded border q-line px-3 py-2" data-plugin={p.id}>
                <div class="flex justify-between">
                  <span class="font-medium">{p.name || p.id}</span>
                  <span class="q-muted text-xs">
                    {p.version} · {severity(p.id)}
                  </span>
                </div>
                <Show when={p.description}>
                  <p class="q-muted text-sm">{p.description}</p>
                </Show>
                <For each={items().filter((i) => i.pluginId === p.id && i.text)}>{(i) => <p class="text-sm">{i.text}</p>}</For>
                <For each={processes().filter((x) => x.pluginId === p.id)}>
                  {(x) => <p class="q-muted text-xs">running, {x.leaseCount} in use</p>}
                </For>
              </li>
            )}
          </For>
        </ul>
      </Show>
      <Show when={!entries.error} fallback={<Failure error={entries.error} />}>
        <Show when={entries()?.entries.length}>
          <h2 class="mt-4 font-medium">Catalog</h2>
          <ul>
            <For each={entries()?.entries}>
              {(e) => (
                <li class="border-b q-line py-1">
                  <span>{e.name || e.id}</span> <span class="q-muted text-xs">{e.version}</span>
                </li>
              )}
            </For>
          </ul>
        </Show>
      </Show>
    </Page>
  );
}

// The secret fields of a connection: those its type declares as "secret",
// and any the connection has set besides.
export function secretFields(declared: { key: string; type: string }[], set: string[]): { key: string; isSet: boolean }[] {
  const keys = [...declared.filter((f) => f.type === "secret").map((f) => f.key)];
  for (const key of set) if (!keys.includes(key)) keys.push(key);
  return keys.map((key) => ({ key, isSet: set.includes(key) }));
}

function ConnectionRow(props: { connection: ProviderConnection; type?: ProviderConnectionType; notices: Notices }) {
  const [secrets, setSecrets] = createSignal<Record<string, string>>({});
  const c = props.connection;
  const secretKeys = () => secretFields(props.type?.fields ?? [], c.secretKeysSet);
  const save = () => {
    void connections
      .updateProviderConnection({ id: c.id, revision: c.revision, name: c.name, fields: c.fields, secrets: secrets() })
      .then(() => setSecrets({}))
      .catch((err) => props.notices.show({ id: `connection:${c.id}`, source: "connections", kind: "error", text: errorText(err) }));
  };
  return (
    <li class="rounded border q-line px-3 py-2" data-connection={c.id}>
      <div class="font-medium">{c.name || c.typeId}</div>
      <For each={secretKeys()}>
        {(field) => (
          <label class="flex items-center justify-between gap-2 py-1 text-sm">
            <span>{field.key}</span>
            <input
              type="password"
              autocomplete="off"
              class="w-48 rounded border q-line bg-transparent px-1"
              placeholder={field.isSet ? "set — type to replace" : "not set"}
              data-secret={field.key}
              data-set={field.isSet ? "yes" : "no"}
              value={secrets()[field.key] ?? ""}
              onInput={(e) => setSecrets({ ...secrets(), [field.key]: e.currentTarget.value })}
            />
          </label>
        )}
      </For>
      <Show when={Object.keys(secrets()).length > 0}>
        <button class="rounded border q-line px-2 text-sm" onClick={save}>
          Save
        </button>
      </Show>
    </li>
  );
}

function ConnectionsPage(props: { notices: Notices }) {
  const [list] = createResource(() => connections.listProviderConnections({}));
  const [types] = createResource(() => connections.listProviderConnectionTypes({}).catch(() => undefined));
  return (
    <Page title="Connections">
      <Show when={!list.error} fallback={<Failure error={list.error} />}>
        <ul class="flex flex-col gap-2" data-testid="connections">
          <For each={list()?.connections} fallback={<li class="q-muted">No connections yet.</li>}>
            {(c) => <ConnectionRow connection={c} type={types()?.types.find((t) => t.typeId === c.typeId)} notices={props.notices} />}
          </For>
        </ul>
      </Show>
    </Page>
  );
}

export function pageKinds(services: Services, notices: Notices): TabKind<null>[] {
  const kind = (name: string, title: string, render: () => JSX.Element): TabKind<null> => ({
    name,
    title,
    display: { pane: "main", order: 100 },
    open: () => null,
    render,
  });
  return [
    kind("app.settings", "Settings", () => <SettingsPage services={services} notices={notices} />),
    kind("app.plugins", "Plugins", () => <PluginsPage notices={notices} />),
    kind("app.connections", "Connections", () => <ConnectionsPage notices={notices} />),
  ];
}
