// The note's properties above its editor: each frontmatter key as a field of
// its YAML kind (text, list, number, date, yes or no), written back key by
// key through the note service, which leaves the rest of the file as it is.
// "Source" shows the frontmatter as the file writes it, in a read-only
// editor. Keys, values and the YAML are text nodes and field values, never
// markup.
import { createEffect, createResource, createSignal, For, Index, Match, onCleanup, onMount, Show, Switch } from "solid-js";
import type { EditorView as EditorViewType } from "@quorl/codemirror";
import { ErrorCode, errorText } from "@quorl/quorl";
import type { NoteState } from "./notestate";
import { frontmatterKeys, frontmatterOf, propertyKind, type PropertyKind } from "./notetext";
import type { Services } from "./services";

// Keys the note model keeps for itself, shown but not edited here.
const kKept = new Set(["id", "links"]);

// A kept value as the file writes it: a text without quotes, a list of
// texts one after another.
function keptText(value: Json): string {
  if (typeof value === "string") return value;
  if (Array.isArray(value) && value.every((v) => typeof v === "string")) return value.join(", ");
  return JSON.stringify(value);
}

const kField = "rounded border q-line bg-transparent px-1 focus-visible:outline focus-visible:outline-2 focus-visible:outline-blue-500";
const kSmall = "rounded px-1 text-xs hover:bg-black/10 focus-visible:outline focus-visible:outline-2 focus-visible:outline-blue-500";

// The file as it lies in the vault, through the window's asset route.
export async function readRaw(path: string): Promise<string> {
  const reply = await fetch(`/assets/${path.split("/").map(encodeURIComponent).join("/")}`, { cache: "no-store" });
  if (!reply.ok) throw new Error(`the file cannot be read (${reply.status})`);
  return reply.text();
}

type Json = string | number | boolean | null | Json[] | { [key: string]: Json };

// The top-level keys whose value the YAML quotes on their own line: a quoted
// value is text even when it reads like a date.
export function quotedKeys(yaml: string): Set<string> {
  const quoted = new Set<string>();
  for (const line of yaml.split(/\r?\n/)) {
    const key = frontmatterKeys(line)[0];
    if (key === undefined) continue;
    const head = /^(?:"(?:\\.|[^"\\])*"|'(?:''|[^'])*'|[^:]*):/.exec(line);
    if (head && /^\s*["']/.test(line.slice(head[0].length))) quoted.add(key);
  }
  return quoted;
}

// Dates as the locale writes them in figures ("01.05.2026", "5/1/2026"),
// and read back in that order of day, month and year; a date typed year
// first ("2026-05-01") is read as such whatever the locale.
export function localeDate(iso: string, locale?: string): string {
  const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(iso);
  if (!m) return iso;
  const date = new Date(Date.UTC(Number(m[1]), Number(m[2]) - 1, Number(m[3])));
  return new Intl.DateTimeFormat(locale, { year: "numeric", month: "2-digit", day: "2-digit", timeZone: "UTC" }).format(date);
}
export function readLocaleDate(typed: string, locale?: string): string | undefined {
  const figures = typed.match(/\d+/g);
  if (!figures || figures.length !== 3) return undefined;
  let order: string[];
  if (figures[0].length === 4) order = ["year", "month", "day"];
  else {
    order = new Intl.DateTimeFormat(locale, { year: "numeric", month: "2-digit", day: "2-digit" })
      .formatToParts(new Date(Date.UTC(2000, 0, 2)))
      .map((p) => p.type)
      .filter((t) => t === "year" || t === "month" || t === "day");
    if (order.length !== 3) return undefined;
  }
  const part = (name: string) => Number(figures[order.indexOf(name)]);
  const [year, month, day] = [part("year"), part("month"), part("day")];
  const date = new Date(Date.UTC(year, month - 1, day));
  if (year < 1000 || date.getUTCFullYear() !== year || date.getUTCMonth() !== month - 1 || date.getUTCDate() !== day) return undefined;
  return `${String(year).padStart(4, "0")}-${String(month).padStart(2, "0")}-${String(day).padStart(2, "0")}`;
}

export function PropertiesView(props: { services: Services; state: NoteState }) {
  const path = () => props.state.path;
  const [source, setSource] = createSignal(false);
  const [problem, setProblem] = createSignal("");
  const [adding, setAdding] = createSignal(false);

  // The values as the note service reads them, in the order the file
  // writes their keys, and the frontmatter's own text.
  const [values, { refetch }] = createResource(
    () => ({ path: path(), hash: props.state.baselineHash() }),
    async ({ path }) => {
      const [reply, text] = await Promise.all([props.services.files.listFileKinds({ paths: [path] }), readRaw(path).catch(() => "")]);
      const yaml = frontmatterOf(text) ?? "";
      const read = (reply.kinds[0]?.properties ?? {}) as Record<string, Json>;
      const order = frontmatterKeys(yaml).filter((k) => k in read);
      for (const k of Object.keys(read)) if (!order.includes(k)) order.push(k);
      return { entries: order.map((k) => [k, read[k]] as [string, Json]), yaml, quoted: quotedKeys(yaml) };
    },
  );
  const entries = () => values.latest?.entries ?? [];
  const kindOf = (key: string, value: Json): PropertyKind => {
    const kind = propertyKind(value);
    return kind === "date" && values.latest?.quoted.has(key) ? "text" : kind;
  };

  // Writes the keys (null removes one) against the stat the tab read. Writes
  // go one after another: an edit made while the one before is still being
  // answered would otherwise be sent against the stat before that write, and
  // be refused as a conflict with the tab's own change.
  let writing: Promise<void> = Promise.resolve();
  const write = (changes: Record<string, Json | undefined>) => {
    writing = writing.then(() => writeNow(changes));
    return writing;
  };
  const writeNow = async (changes: Record<string, Json | undefined>) => {
    setProblem("");
    const at = props.state.stat();
    try {
      const reply = await props.services.note.writeProperties({ path: path(), values: JSON.stringify(changes), at });
      if (reply.error === ErrorCode.CONFLICT) {
        setProblem("The note changed on disk; its properties are read again.");
        void props.state.reload();
      } else if (reply.error !== undefined && reply.error !== ErrorCode.UNSPECIFIED) {
        setProblem(reply.problem || `The properties were not written: ${ErrorCode[reply.error].toLowerCase().replace(/_/g, " ")}.`);
      } else if (reply.at) {
        props.state.rebase(reply.at);
      }
    } catch (err) {
      setProblem(errorText(err));
    }
    void refetch();
  };

  return (
    <section class="border-b q-line px-5 py-2 text-sm" data-testid="properties" aria-label="Properties">
      <div class="flex items-center gap-2">
        <h2 class="q-muted text-xs uppercase tracking-wide">Properties</h2>
        <button class={kSmall} aria-pressed={source() ? "true" : "false"} onClick={() => setSource((s) => !s)}>
          Source
        </button>
        <button class={kSmall} onClick={() => setAdding(true)}>
          Add property
        </button>
      </div>
      <Show when={problem()}>
        <p role="alert" class="mt-1 text-red-600" data-testid="properties-problem">
          {problem()}
        </p>
      </Show>
      <Show
        when={!source()}
        fallback={<SourceView yaml={values.latest?.yaml ?? ""} />}
      >
        <dl class="mt-1 grid grid-cols-[minmax(6rem,10rem)_1fr] items-start gap-x-3 gap-y-1">
          <For each={entries()}>
            {([key, value]) => (
              <>
                <dt class="q-muted truncate pt-0.5" title={key}>
                  {key}
                </dt>
                <dd class="flex min-w-0 items-start gap-1" data-property={key} data-kind={kKept.has(key) ? "kept" : kindOf(key, value)}>
                  <Show when={!kKept.has(key)} fallback={<span class="q-muted truncate">{keptText(value)}</span>}>
                    <Field name={key} value={value} kind={kindOf(key, value)} write={(v) => void write({ [key]: v })} />
                    <button class={`${kSmall} q-muted`} aria-label={`Remove ${key}`} title={`Remove ${key}`} onClick={() => void write({ [key]: null })}>
                      ×
                    </button>
                  </Show>
                </dd>
              </>
            )}
          </For>
        </dl>
      </Show>
      <Show when={adding()}>
        <NewProperty
          taken={(key) => entries().some(([k]) => k === key)}
          onAdd={(key, value) => {
            setAdding(false);
            void write({ [key]: value });
          }}
          onCancel={() => setAdding(false)}
        />
      </Show>
    </section>
  );
}

// The frontmatter's YAML as the file writes it, in an editor that reads but
// does not write: its values are edited in their fields, which keep the
// rest of the file byte for byte.
function SourceView(props: { yaml: string }) {
  let host: HTMLDivElement | undefined;
  let view: EditorViewType | undefined;
  let disposed = false;
  onMount(async () => {
    const cm = await import("@quorl/codemirror");
    if (disposed || !host) return;
    view = new cm.EditorView({
      parent: host,
      doc: props.yaml,
      extensions: [
        cm.minimalSetup,
        cm.lineNumbers(),
        cm.EditorState.readOnly.of(true),
        cm.EditorView.contentAttributes.of({ "aria-label": "Frontmatter source", "aria-readonly": "true" }),
        cm.EditorView.theme({ ".cm-content, .cm-gutters": { fontFamily: "ui-monospace, monospace" } }),
      ],
    });
  });
  createEffect(() => {
    const yaml = props.yaml;
    if (view && view.state.doc.toString() !== yaml) view.dispatch({ changes: { from: 0, to: view.state.doc.length, insert: yaml } });
  });
  onCleanup(() => {
    disposed = true;
    view?.destroy();
  });
  return <div class="mt-1 max-h-64 overflow-auto rounded border q-line text-xs" data-testid="properties-source" ref={host} />;
}

function Field(props: { name: string; value: Json; kind: PropertyKind; write: (value: Json) => void }) {
  const kind = (): PropertyKind => props.kind;
  return (
    <Switch fallback={<span class="q-muted truncate">{JSON.stringify(props.value)}</span>}>
      <Match when={kind() === "boolean"}>
        <input type="checkbox" aria-label={props.name} checked={props.value === true} onChange={(e) => props.write(e.currentTarget.checked)} />
      </Match>
      <Match when={kind() === "number"}>
        <input
          type="number"
          class={`${kField} w-32`}
          aria-label={props.name}
          value={String(props.value)}
          onChange={(e) => e.currentTarget.value !== "" && props.write(Number(e.currentTarget.value))}
        />
      </Match>
      <Match when={kind() === "date"}>
        <DateField name={props.name} value={String(props.value)} write={props.write} />
      </Match>
      <Match when={kind() === "text"}>
        <input
          class={`${kField} min-w-0 flex-1`}
          aria-label={props.name}
          value={props.value === null ? "" : String(props.value)}
          onChange={(e) => props.write(e.currentTarget.value)}
          onKeyDown={(e) => e.key === "Enter" && e.currentTarget.blur()}
        />
      </Match>
      <Match when={kind() === "list"}>
        <ListField name={props.name} items={(props.value as (string | number)[]).map(String)} write={props.write} />
      </Match>
    </Switch>
  );
}

// A date in the locale's order of figures; what does not read as a date
// is refused in place, the value unchanged.
function DateField(props: { name: string; value: string; write: (value: Json) => void }) {
  const [wrong, setWrong] = createSignal(false);
  return (
    <input
      class={`${kField} w-32`}
      classList={{ "border-red-600": wrong() }}
      aria-label={props.name}
      aria-invalid={wrong() ? "true" : undefined}
      title={wrong() ? `Not a date; write it as ${localeDate("2026-12-31")}` : undefined}
      value={localeDate(props.value)}
      onChange={(e) => {
        const iso = readLocaleDate(e.currentTarget.value);
        setWrong(iso === undefined);
        if (iso !== undefined && iso !== props.value) props.write(iso);
      }}
      onKeyDown={(e) => e.key === "Enter" && e.currentTarget.blur()}
    />
  );
}

// A list as chips, each removed by its ×, and a field that adds one on Enter.
function ListField(props: { name: string; items: string[]; write: (value: Json) => void }) {
  return (
    <div class="flex min-w-0 flex-1 flex-wrap items-center gap-1" role="group" aria-label={props.name}>
      <Index each={props.items}>
        {(item, i) => (
          <span class="flex items-center gap-0.5 rounded bg-black/10 px-1.5" data-item={item()}>
            {item()}
            <button
              class={kSmall}
              aria-label={`Remove ${item()} from ${props.name}`}
              onClick={() => props.write(props.items.filter((_, j) => j !== i))}
            >
              ×
            </button>
          </span>
        )}
      </Index>
      <input
        class={`${kField} w-28`}
        aria-label={`Add to ${props.name}`}
        placeholder="Add…"
        onKeyDown={(e) => {
          if (e.key !== "Enter") return;
          const item = e.currentTarget.value.trim();
          if (!item || props.items.includes(item)) return;
          e.currentTarget.value = "";
          props.write([...props.items, item]);
        }}
      />
    </div>
  );
}

const kDefaults: Record<string, Json> = { text: "", number: 0, date: new Date().toISOString().slice(0, 10), boolean: false };

function NewProperty(props: { taken: (key: string) => boolean; onAdd: (key: string, value: Json) => void; onCancel: () => void }) {
  const [key, setKey] = createSignal("");
  const [kind, setKind] = createSignal("text");
  const [first, setFirst] = createSignal("");
  let valueField: HTMLInputElement | undefined;
  const refusal = () => {
    const k = key().trim();
    if (!k) return "";
    if (props.taken(k)) return "The note has that property already.";
    if (kKept.has(k)) return "That key is the note's own.";
    return "";
  };
  const submit = (event: Event) => {
    event.preventDefault();
    const k = key().trim();
    if (!k || refusal()) return;
    // An empty list is no list in the frontmatter: a list starts with its first item.
    if (kind() === "list") {
      if (first().trim()) props.onAdd(k, [first().trim()]);
      else valueField?.focus();
      return;
    }
    const typed = first().trim();
    let value = kDefaults[kind()];
    if (kind() === "text") value = first();
    else if (kind() === "number" && typed !== "" && Number.isFinite(Number(typed))) value = Number(typed);
    else if (kind() === "date" && typed !== "") {
      const iso = readLocaleDate(typed);
      if (iso === undefined) return valueField?.focus();
      value = iso;
    }
    props.onAdd(k, value);
  };
  // Enter after the name goes on to the value, as Tab does.
  const nameKey = (e: KeyboardEvent) => {
    if (e.key !== "Enter" || kind() === "boolean" || !valueField) return;
    e.preventDefault();
    valueField.focus();
  };
  return (
    <form class="mt-2 flex flex-wrap items-center gap-2" data-testid="new-property" onSubmit={submit} onKeyDown={(e) => e.key === "Escape" && props.onCancel()}>
      <input
        class={kField}
        aria-label="Property name"
        placeholder="name"
        value={key()}
        onInput={(e) => setKey(e.currentTarget.value)}
        onKeyDown={nameKey}
        ref={(el) => queueMicrotask(() => el.focus())}
      />
      <Show when={kind() !== "boolean"}>
        <input
          class={kField}
          aria-label={kind() === "list" ? "First item" : "Value"}
          placeholder={kind() === "list" ? "first item" : kind() === "date" ? localeDate(kDefaults.date as string) : "value"}
          inputMode={kind() === "number" ? "decimal" : undefined}
          value={first()}
          onInput={(e) => setFirst(e.currentTarget.value)}
          ref={(el) => (valueField = el)}
        />
      </Show>
      <select class={kField} aria-label="Kind" value={kind()} onChange={(e) => setKind(e.currentTarget.value)}>
        <option value="text">Text</option>
        <option value="list">List</option>
        <option value="number">Number</option>
        <option value="date">Date</option>
        <option value="boolean">Yes or no</option>
      </select>
      <button type="submit" class={kSmall}>
        Add
      </button>
      <button type="button" class={kSmall} onClick={() => props.onCancel()}>
        Cancel
      </button>
      <Show when={refusal()}>
        <span role="alert" class="text-red-600">
          {refusal()}
        </span>
      </Show>
    </form>
  );
}
