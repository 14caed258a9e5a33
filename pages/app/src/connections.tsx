// The connections page: the model connections of every connection type the
// plugins declare, made, changed and removed through the window's
// connection service, each drawn from its type's declared fields; the
// connections the providers found on the machine, offered for adoption; and
// the rows of every connections setting, in the order the host tries them.
// It follows the settings as others change them (the chat, another window,
// the file): connections are kept there too.
// A secret travels one way: the page sends a new value and learns only
// whether one is set, never what it is.
import { createMemo, createResource, createSignal, For, onCleanup, Show, type JSX } from "solid-js";
import { ArrowDown, ArrowUp, Cable, Trash } from "lucide-solid";
import { fromJson, toJson, type JsonValue } from "@bufbuild/protobuf";
import { ListValueSchema, ValueSchema, type Value } from "@bufbuild/protobuf/wkt";
import type { Notices } from "@quorl/kit";
import {
  clientOf,
  errorText,
  isUnimplemented,
  ProviderConnectionErrorCode,
  ProviderConnectionService,
  type ManifestConnectionField,
  type PluginSetting,
  type ProviderConnection,
  type ProviderConnectionType,
} from "@quorl/quorl";
import { ConfirmDialog, kButton, kField, kPrimary } from "./dialogs";
import type { Services } from "./services";
import { followShared, kSettingsStream } from "./sharedstreams";

const connections = clientOf(ProviderConnectionService, "settings");

export const kConnectionErrors: Record<number, string> = {
  [ProviderConnectionErrorCode.NOT_FOUND]: "There is no such connection.",
  [ProviderConnectionErrorCode.NAME_TAKEN]: "Another connection has that name.",
  [ProviderConnectionErrorCode.INVALID_FIELD]: "A field does not fit the connection's type",
  [ProviderConnectionErrorCode.TYPE_UNAVAILABLE]: "No plugin that is on provides this kind of connection.",
  [ProviderConnectionErrorCode.KEY_STORE_FAILED]: "The system's key store did not take the secret.",
  [ProviderConnectionErrorCode.STALE_REVISION]: "The connection changed meanwhile; it is shown as it is now.",
  [ProviderConnectionErrorCode.PROVIDER_UNAVAILABLE]: "The service did not answer",
};

// The words of a refusal: what the code means and, when given, the detail.
export function refusalText(code: ProviderConnectionErrorCode, detail: string): string {
  const words = kConnectionErrors[code] ?? "The connection was refused";
  return detail ? `${words.replace(/\.$/, "")}: ${detail}` : words;
}

// The secret fields of a connection: those its type declares as "secret",
// and any the connection has set besides.
export function secretFields(declared: { key: string; type: string }[], set: string[]): { key: string; isSet: boolean }[] {
  const keys = [...declared.filter((f) => f.type === "secret").map((f) => f.key)];
  for (const key of set) if (!keys.includes(key)) keys.push(key);
  return keys.map((key) => ({ key, isSet: set.includes(key) }));
}

export interface FieldOption {
  value: string;
  title: string;
}

// A field's declared choices: bare texts, or objects with value and title.
export function fieldOptions(field: Pick<ManifestConnectionField, "options">): FieldOption[] {
  const list = field.options ? (toJson(ListValueSchema, field.options) as JsonValue[]) : [];
  return list.map((o) => {
    if (o !== null && typeof o === "object" && !Array.isArray(o)) {
      const value = String(o.value ?? "");
      return { value, title: String(o.title || value) };
    }
    return { value: String(o), title: String(o) };
  });
}

const plain = (v: Value | undefined): JsonValue => (v ? (toJson(ValueSchema, v) as JsonValue) : null);
const wire = (v: JsonValue): Value => fromJson(ValueSchema, v);

// The field values as the wire takes them, leaving out the secrets and the
// fields with a fixed value.
export function wireFields(fields: ManifestConnectionField[], values: Record<string, JsonValue>): Record<string, JsonValue> {
  const out: Record<string, JsonValue> = {};
  for (const f of fields) {
    if (f.type === "secret" || f.fixedValue !== undefined) continue;
    const v = values[f.key];
    if (v === undefined || v === null || v === "") continue;
    out[f.key] = f.type === "number" ? Number(v) : v;
  }
  return out;
}

function FieldInput(props: {
  field: ManifestConnectionField;
  value: JsonValue;
  secretSet?: boolean;
  onInput: (value: JsonValue) => void;
}) {
  const f = props.field;
  const label = f.title || f.key;
  const common = { "aria-label": label, "data-field": f.key };
  let input: JSX.Element;
  if (f.fixedValue !== undefined) {
    input = <span class="q-muted text-sm">{f.fixedValue}</span>;
  } else if (f.type === "secret") {
    input = (
      <input
        {...common}
        type="password"
        autocomplete="new-password"
        class={kField}
        data-secret={f.key}
        data-set={props.secretSet ? "yes" : "no"}
        placeholder={props.secretSet ? "set — type to replace" : "not set"}
        value={typeof props.value === "string" ? props.value : ""}
        onInput={(e) => props.onInput(e.currentTarget.value)}
      />
    );
  } else if (f.type === "boolean") {
    input = <input {...common} type="checkbox" checked={props.value === true} onChange={(e) => props.onInput(e.currentTarget.checked)} />;
  } else if (f.type === "enum" && fieldOptions(f).length > 0) {
    input = (
      <select {...common} class={kField} value={String(props.value ?? "")} onChange={(e) => props.onInput(e.currentTarget.value)}>
        <option value="">—</option>
        <For each={fieldOptions(f)}>{(o) => <option value={o.value}>{o.title}</option>}</For>
      </select>
    );
  } else if (f.type === "number") {
    input = (
      <input
        {...common}
        type="number"
        class={kField}
        min={f.min}
        max={f.max}
        step={f.step}
        value={props.value === null || props.value === undefined ? "" : String(props.value)}
        onInput={(e) => props.onInput(e.currentTarget.value === "" ? null : Number(e.currentTarget.value))}
      />
    );
  } else {
    input = <input {...common} class={kField} value={String(props.value ?? "")} onInput={(e) => props.onInput(e.currentTarget.value)} />;
  }
  return (
    <label class="flex flex-col gap-0.5 text-sm">
      <span>
        {label}
        <Show when={f.isRequired}>
          <span class="q-muted"> (needed)</span>
        </Show>
        <Show when={f.type === "secret" && props.secretSet}>
          <span class="ml-1 rounded bg-green-600/15 px-1 text-xs" data-secret-set={f.key}>
            set
          </span>
        </Show>
      </span>
      {input}
      <Show when={f.description}>
        <span class="q-muted text-xs">{f.description}</span>
      </Show>
    </label>
  );
}

// The form of one connection, new (no connection) or stored.
function ConnectionForm(props: {
  type: ProviderConnectionType;
  connection?: ProviderConnection;
  onDone: () => void;
  onCancel?: () => void;
}) {
  const c = props.connection;
  const initial: Record<string, JsonValue> = {};
  for (const f of props.type.fields) {
    if (f.type === "secret") continue;
    initial[f.key] = c ? plain(c.fields[f.key]) : plain(f.default);
  }
  const [name, setName] = createSignal(c?.name ?? "");
  const [values, setValues] = createSignal(initial);
  const [secrets, setSecrets] = createSignal<Record<string, string>>({});
  const [error, setError] = createSignal("");
  const [busy, setBusy] = createSignal(false);
  const set = new Set(c?.secretKeysSet ?? []);
  const save = async (event: Event) => {
    event.preventDefault();
    setBusy(true);
    setError("");
    // An empty secret field leaves the stored secret as it is.
    const changed = Object.fromEntries(Object.entries(secrets()).filter(([, v]) => v !== ""));
    const fields = Object.fromEntries(Object.entries(wireFields(props.type.fields, values())).map(([k, v]) => [k, wire(v)]));
    try {
      const reply = c
        ? await connections.updateProviderConnection({ id: c.id, revision: c.revision, name: name().trim() || c.name, fields, secrets: changed })
        : await connections.createProviderConnection({ typeId: props.type.typeId, name: name().trim(), fields, secrets: changed });
      if (reply.error) {
        setError(refusalText(reply.error, reply.detail));
        return;
      }
      setSecrets({});
      props.onDone();
    } catch (err) {
      setError(errorText(err));
    } finally {
      setBusy(false);
    }
  };
  return (
    <form class="flex flex-col gap-2" onSubmit={(e) => void save(e)} data-testid={c ? `edit-${c.id}` : "new-connection"}>
      <label class="flex flex-col gap-0.5 text-sm">
        <span>Name</span>
        <input class={kField} aria-label="Name" placeholder={props.type.title} value={name()} onInput={(e) => setName(e.currentTarget.value)} />
      </label>
      <For each={props.type.fields}>
        {(f) => (
          <FieldInput
            field={f}
            value={f.type === "secret" ? secrets()[f.key] ?? "" : values()[f.key]}
            secretSet={set.has(f.key)}
            onInput={(v) => (f.type === "secret" ? setSecrets({ ...secrets(), [f.key]: String(v ?? "") }) : setValues({ ...values(), [f.key]: v }))}
          />
        )}
      </For>
      <Show when={error()}>
        <p role="alert" class="text-sm text-red-600 [overflow-wrap:anywhere]" data-testid="connection-error">
          {error()}
        </p>
      </Show>
      <div class="flex justify-end gap-2">
        <Show when={props.onCancel}>
          <button type="button" class={kButton} onClick={() => props.onCancel?.()}>
            Cancel
          </button>
        </Show>
        <button type="submit" class={kPrimary} disabled={busy()}>
          {c ? "Save" : "Add connection"}
        </button>
      </div>
    </form>
  );
}

// The row field a connection can be tried with: one whose choices its
// provider lists.
const testField = (type?: ProviderConnectionType) => type?.rowFields.find((f) => f.optionsFrom !== "");

function ConnectionCard(props: {
  connection: ProviderConnection;
  type?: ProviderConnectionType;
  notices: Notices;
  onChanged: () => void;
  onAdopt?: () => void;
}) {
  const c = () => props.connection;
  const [editing, setEditing] = createSignal(false);
  const [removing, setRemoving] = createSignal(false);
  const [tested, setTested] = createSignal<{ ok: boolean; text: string } | undefined>();
  const [testing, setTesting] = createSignal(false);
  const test = async () => {
    const field = testField(props.type);
    if (!field) return;
    setTesting(true);
    setTested(undefined);
    try {
      const reply = await connections.listRowOptions({ connectionId: c().id, field: field.key, options: {}, operations: [] });
      if (reply.error) setTested({ ok: false, text: refusalText(reply.error, reply.detail) });
      else setTested({ ok: true, text: `The service answered: ${reply.options.length} ${field.title || field.key} choices.` });
    } catch (err) {
      setTested({ ok: false, text: errorText(err) });
    } finally {
      setTesting(false);
    }
  };
  const remove = async () => {
    const reply = await connections.deleteProviderConnection({ id: c().id });
    if (reply.error) return refusalText(reply.error, reply.detail);
    if (reply.removedUses.length > 0) {
      props.notices.show({
        id: `connection:removed:${c().id}`,
        source: "connections",
        kind: "info",
        text: `${c().name} was taken out of the settings of ${reply.removedUses.map((u) => u.pluginName || u.pluginId).join(", ")}.`,
      });
    }
    props.onChanged();
    return undefined;
  };
  const secrets = () => secretFields(props.type?.fields ?? [], c().secretKeysSet);
  return (
    <li class="flex flex-col gap-1 rounded border q-line px-3 py-2" data-connection={c().id}>
      <div class="flex items-start justify-between gap-2">
        <div class="min-w-0">
          <div class="flex items-center gap-1">
            <Cable size={14} aria-hidden="true" class="shrink-0" />
            <span class="font-medium [overflow-wrap:anywhere]" data-connection-name>
              {c().name}
            </span>
          </div>
          <div class="q-muted text-xs [overflow-wrap:anywhere]">
            {props.type ? `${props.type.title} · ${props.type.pluginName || props.type.pluginId}` : c().typeId}
            <Show when={c().isDetected && c().path}> · found at {c().path}</Show>
          </div>
        </div>
        <div class="flex shrink-0 gap-1">
          <Show when={props.onAdopt}>
            <button class={kButton} onClick={() => props.onAdopt?.()}>
              Adopt
            </button>
          </Show>
          <Show when={!c().isDetected && props.type}>
            <button class={kButton} aria-expanded={editing()} onClick={() => setEditing((e) => !e)}>
              {editing() ? "Close" : "Edit"}
            </button>
          </Show>
          <Show when={testField(props.type) && c().isComplete}>
            <button class={kButton} disabled={testing()} onClick={() => void test()}>
              {testing() ? "Testing…" : "Test"}
            </button>
          </Show>
          <Show when={!c().isDetected}>
            <button class={kButton} aria-label={`Remove ${c().name}`} onClick={() => setRemoving(true)}>
              <Trash size={12} aria-hidden="true" />
            </button>
          </Show>
        </div>
      </div>
      <div class="flex flex-wrap gap-2 text-xs">
        <Show when={!c().isTypeAvailable}>
          <span class="text-amber-700">No plugin that is on provides this kind of connection.</span>
        </Show>
        <Show when={c().isTypeAvailable && !c().isComplete}>
          <span class="text-amber-700" data-incomplete>
            Not ready: a needed field or secret has no value.
          </span>
        </Show>
        <For each={secrets()}>
          {(s) => (
            <span class="q-muted" data-secret-state={s.key} data-set={s.isSet ? "yes" : "no"}>
              {(props.type?.fields.find((f) => f.key === s.key)?.title || s.key) + (s.isSet ? ": set" : ": not set")}
            </span>
          )}
        </For>
        <For each={c().uses}>
          {(u) => (
            <span class="q-muted">
              used by {u.pluginName || u.pluginId}
              {u.operations.length ? ` for ${u.operations.join(", ")}` : ""}
            </span>
          )}
        </For>
      </div>
      <Show when={tested()}>
        <p class="text-sm [overflow-wrap:anywhere]" classList={{ "text-red-600": !tested()!.ok }} role="status" data-testid="connection-test">
          {tested()!.text}
        </p>
      </Show>
      <Show when={editing() && props.type}>
        <ConnectionForm
          type={props.type!}
          connection={c()}
          onDone={() => {
            setEditing(false);
            props.onChanged();
          }}
          onCancel={() => setEditing(false)}
        />
      </Show>
      <Show when={removing()}>
        <ConfirmDialog
          title="Remove the connection"
          text={`Remove “${c().name}”?`}
          detail={
            c().uses.length > 0
              ? `The rows of ${c().uses.map((u) => u.pluginName || u.pluginId).join(", ")} that use it go with it.`
              : "No setting uses it."
          }
          confirm="Remove"
          testId="remove-connection"
          onConfirm={remove}
          onClose={() => setRemoving(false)}
        />
      </Show>
    </li>
  );
}

// One connections setting: where it lives in the settings, what it is
// called and its rows.
export interface RowSetting {
  at: string[];
  owner: string;
  setting: PluginSetting;
}

export interface ConnectionRowValue {
  connection: string;
  [option: string]: string;
}

export function readRows(json: string): ConnectionRowValue[] {
  try {
    const v = JSON.parse(json || "[]");
    return Array.isArray(v) ? v.filter((r) => r && typeof r === "object" && typeof r.connection === "string") : [];
  } catch {
    return [];
  }
}

// The rows with the one at index moved by step (-1 up, 1 down); the same
// rows when it cannot move.
export function movedRow<T>(rows: T[], index: number, step: number): T[] {
  const to = index + step;
  if (index < 0 || index >= rows.length || to < 0 || to >= rows.length) return rows;
  const out = [...rows];
  [out[index], out[to]] = [out[to], out[index]];
  return out;
}

function RowsEditor(props: {
  rows: RowSetting;
  connections: ProviderConnection[];
  types: ProviderConnectionType[];
  write: (at: string[], json: string) => Promise<string | undefined>;
}) {
  const s = () => props.rows.setting;
  const rows = () => readRows(s().valueJson);
  const [error, setError] = createSignal("");
  const [adding, setAdding] = createSignal("");
  const [rowOptions, setRowOptions] = createSignal<Record<string, string>>({});
  const [choices, setChoices] = createSignal<Record<string, { value: string; title: string }[]>>({});
  const typeOf = (id: string) => {
    const c = props.connections.find((x) => x.id === id);
    return props.types.find((t) => t.typeId === c?.typeId);
  };
  const serves = (c: ProviderConnection) => {
    const t = props.types.find((x) => x.typeId === c.typeId);
    return !!t && (s().operations.length === 0 || s().operations.some((op) => t.operations.includes(op)));
  };
  const name = (id: string) => props.connections.find((c) => c.id === id)?.name ?? id;
  const put = async (next: ConnectionRowValue[]) => {
    setError((await props.write(props.rows.at, JSON.stringify(next))) ?? "");
  };
  const choose = async (id: string) => {
    setAdding(id);
    setRowOptions({});
    setChoices({});
    for (const f of typeOf(id)?.rowFields ?? []) {
      if (!f.optionsFrom) continue;
      try {
        const reply = await connections.listRowOptions({ connectionId: id, field: f.key, options: {}, operations: s().operations });
        if (!reply.error) setChoices({ ...choices(), [f.key]: reply.options.map((o) => ({ value: o.value, title: o.title || o.value })) });
      } catch {
        // The field is typed by hand then.
      }
    }
  };
  const full = () => s().max !== undefined && rows().length >= s().max!;
  return (
    <section class="flex flex-col gap-1 rounded border q-line px-3 py-2" data-rows={props.rows.at.join(".")}>
      <h3 class="font-medium">
        {s().title || s().key} <span class="q-muted text-xs">· {props.rows.owner}</span>
      </h3>
      <Show when={s().description}>
        <p class="q-muted text-xs">{s().description}</p>
      </Show>
      <p class="q-muted text-xs">Tried in this order; the next row answers when one fails.</p>
      <ol class="flex flex-col gap-1">
        <For each={rows()} fallback={<li class="q-muted text-sm">No rows yet.</li>}>
          {(row, index) => (
            <li class="flex items-center gap-2 text-sm" data-row={index()}>
              <span class="q-muted w-4 text-right">{index() + 1}.</span>
              <span class="min-w-0 flex-1 [overflow-wrap:anywhere]">
                {name(row.connection)}
                <For each={Object.entries(row).filter(([k]) => k !== "connection")}>
                  {([k, v]) => (
                    <span class="q-muted">
                      {" "}
                      · {typeOf(row.connection)?.rowFields.find((f) => f.key === k)?.title || k}: {v}
                    </span>
                  )}
                </For>
              </span>
              <button class={kButton} aria-label="Move up" disabled={index() === 0} onClick={() => void put(movedRow(rows(), index(), -1))}>
                <ArrowUp size={12} aria-hidden="true" />
              </button>
              <button class={kButton} aria-label="Move down" disabled={index() === rows().length - 1} onClick={() => void put(movedRow(rows(), index(), 1))}>
                <ArrowDown size={12} aria-hidden="true" />
              </button>
              <button class={kButton} aria-label="Remove row" onClick={() => void put(rows().filter((_, i) => i !== index()))}>
                <Trash size={12} aria-hidden="true" />
              </button>
            </li>
          )}
        </For>
      </ol>
      <Show when={!full()}>
        <div class="flex flex-wrap items-end gap-2 text-sm">
          <label class="flex flex-col gap-0.5">
            <span>Add a row</span>
            <select class={kField} aria-label={`Connection for ${s().title || s().key}`} value={adding()} onChange={(e) => void choose(e.currentTarget.value)}>
              <option value="">Choose a connection…</option>
              <For each={props.connections.filter(serves)}>{(c) => <option value={c.id}>{c.name}</option>}</For>
            </select>
          </label>
          <Show when={adding()}>
            <For each={typeOf(adding())?.rowFields ?? []}>
              {(f) => (
                <label class="flex flex-col gap-0.5">
                  <span>{f.title || f.key}</span>
                  <input
                    class={kField}
                    aria-label={f.title || f.key}
                    list={`choices-${props.rows.at.join("-")}-${f.key}`}
                    value={rowOptions()[f.key] ?? ""}
                    onInput={(e) => setRowOptions({ ...rowOptions(), [f.key]: e.currentTarget.value })}
                  />
                  <datalist id={`choices-${props.rows.at.join("-")}-${f.key}`}>
                    <For each={choices()[f.key] ?? []}>{(o) => <option value={o.value}>{o.title}</option>}</For>
                  </datalist>
                </label>
              )}
            </For>
            <button
              class={kPrimary}
              onClick={() => {
                const row: ConnectionRowValue = { connection: adding() };
                for (const [k, v] of Object.entries(rowOptions())) if (v !== "") row[k] = v;
                setAdding("");
                void put([...rows(), row]);
              }}
            >
              Add
            </button>
          </Show>
        </div>
      </Show>
      <Show when={error()}>
        <p role="alert" class="text-sm text-red-600 [overflow-wrap:anywhere]">
          {error()}
        </p>
      </Show>
    </section>
  );
}

export function ConnectionsPage(props: { services: Services; notices: Notices }) {
  const [list, { refetch }] = createResource(() => connections.listProviderConnections({}));
  const [types, { refetch: refetchTypes }] = createResource(() =>
    connections.listProviderConnectionTypes({}).catch((err) => (isUnimplemented(err) ? undefined : Promise.reject(err))),
  );
  const [settings, { refetch: refetchSettings }] = createResource(() => props.services.settings.getSettings({}).catch(() => undefined));
  const [newType, setNewType] = createSignal("");
  const typeOf = (id: string) => types()?.types.find((t) => t.typeId === id);
  // The list as read, or none while its reading failed (a failed resource
  // throws when read, and the memos below read it outside the page's Show).
  const listed = () => (list.error ? undefined : list());
  const made = () => (listed()?.connections ?? []).filter((c) => !c.isDetected);
  const detected = () => (listed()?.connections ?? []).filter((c) => c.isDetected);
  const rowSettings = createMemo((): RowSetting[] => {
    const s = settings();
    if (!s) return [];
    const out: RowSetting[] = [];
    for (const a of s.app) if (a.type === "connections" && a.isShown !== false) out.push({ at: ["app", ...a.key.split(".")], owner: "Quorl", setting: a });
    for (const p of s.plugins) {
      for (const ps of p.settings) if (ps.type === "connections" && ps.isShown) out.push({ at: [p.id, ps.key], owner: p.name || p.id, setting: ps });
    }
    return out;
  });
  const changed = () => {
    void refetch();
    void refetchSettings();
  };
  // A change of any setting may be one of the connections, of a row or of
  // what uses a connection; a plugin switched on or off changes the kinds.
  onCleanup(
    followShared(kSettingsStream, {
      notices: props.notices,
      open: (signal) => props.services.settings.watchSettings({}, { signal }),
      onMessage: (m) => {
        // A window that keeps no connections has nothing to read again.
        if (m.changed.length === 0 || isUnimplemented(list.error)) return;
        changed();
        if (m.changed.some((c) => c.at.length === 2 && c.at[1] === "enabled")) void refetchTypes();
      },
    }),
  );
  // Listed by id and by place, so a card or a rows editor being used stays
  // as it is when the lists are read again.
  const byId = (id: string) => listed()?.connections.find((c) => c.id === id);
  const madeIds = createMemo(() => made().map((c) => c.id));
  const detectedIds = createMemo(() => detected().map((c) => c.id));
  const rowKeys = createMemo(() => rowSettings().map((r) => r.at.join("\0")));
  const rowsAt = (key: string) => rowSettings().find((r) => r.at.join("\0") === key);
  const adopt = async (c: ProviderConnection) => {
    const reply = await connections.createProviderConnection({ typeId: c.typeId, name: c.name, fields: c.fields, secrets: {} });
    if (reply.error) {
      props.notices.show({ id: `connection:adopt:${c.id}`, source: "connections", kind: "error", text: refusalText(reply.error, reply.detail) });
      return;
    }
    changed();
  };
  const writeRows = async (at: string[], json: string) => {
    try {
      await props.services.settings.writeSettings({ settings: [{ at, value: json }] });
      void refetchSettings();
      void refetch();
      return undefined;
    } catch (err) {
      return errorText(err);
    }
  };
  return (
    <section class="mx-auto flex h-full max-w-2xl flex-col gap-4 overflow-auto px-6 py-8" data-testid="connections-page">
      <h1 class="text-xl font-semibold">Connections</h1>
      <Show
        when={!list.error}
        fallback={
          <p role="alert" class="q-muted">
            {isUnimplemented(list.error) ? "This window keeps no connections." : errorText(list.error)}
          </p>
        }
      >
        <ul class="flex flex-col gap-2" data-testid="connections">
          <For each={madeIds()} fallback={<li class="q-muted">No connections yet.</li>}>
            {(id) => (
              <Show when={byId(id)}>
                {(c) => <ConnectionCard connection={c()} type={typeOf(c().typeId)} notices={props.notices} onChanged={changed} />}
              </Show>
            )}
          </For>
        </ul>
        <section class="flex flex-col gap-2 rounded border q-line px-3 py-2">
          <h2 class="font-medium">Add a connection</h2>
          <Show when={(types()?.types.length ?? 0) > 0} fallback={<p class="q-muted text-sm">No plugin that is on offers a kind of connection.</p>}>
            <select class={kField} aria-label="Kind of connection" value={newType()} onChange={(e) => setNewType(e.currentTarget.value)}>
              <option value="">Choose a kind…</option>
              <For each={types()?.types}>
                {(t) => (
                  <option value={t.typeId}>
                    {t.title} ({t.pluginName || t.pluginId})
                  </option>
                )}
              </For>
            </select>
            <Show when={typeOf(newType())}>
              {(t) => (
                <>
                  <Show when={t().description}>
                    <p class="q-muted text-sm">{t().description}</p>
                  </Show>
                  <ConnectionForm
                    type={t()}
                    onDone={() => {
                      setNewType("");
                      changed();
                    }}
                    onCancel={() => setNewType("")}
                  />
                </>
              )}
            </Show>
          </Show>
        </section>
        <Show when={detected().length > 0}>
          <h2 class="font-medium">Found on this computer</h2>
          <ul class="flex flex-col gap-2" data-testid="detected-connections">
            <For each={detectedIds()}>
              {(id) => (
                <Show when={byId(id)}>
                  {(c) => <ConnectionCard connection={c()} type={typeOf(c().typeId)} notices={props.notices} onChanged={changed} onAdopt={() => void adopt(c())} />}
                </Show>
              )}
            </For>
          </ul>
        </Show>
        <Show when={rowSettings().length > 0}>
          <h2 class="font-medium">Which connections serve what</h2>
          <For each={rowKeys()}>
            {(key) => (
              <Show when={rowsAt(key)}>
                {(r) => <RowsEditor rows={r()} connections={list()?.connections ?? []} types={types()?.types ?? []} write={writeRows} />}
              </Show>
            )}
          </For>
        </Show>
      </Show>
    </section>
  );
}
