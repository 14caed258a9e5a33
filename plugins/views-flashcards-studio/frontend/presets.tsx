// Presets: each preset note of the vault, its settings to edit, and the
// workload curve of the settings as edited, so that what a retention costs
// is seen before it is saved. A deck is pointed at a preset here too.
import { createEffect, createResource, createSignal, For, on, Show } from "solid-js";
import type { Api, Bounds, FileStat, Settings } from "./api";
import type { CountsFeed } from "./feed";
import { CurveChart } from "./chart";
import { Screen, failureText } from "./screen";
import { kButton, kPrimary } from "./look";
import { deckName, stopText } from "./words";

const kRefusals: Record<string, string> = {
  conflict: "The note changed on disk since it was read; it was read again.",
  already_exists: "A note of that name is already there.",
  invalid_name: "No file name can be made from that title.",
  not_found: "The note is gone.",
};
const refusal = (code: string) => kRefusals[code] ?? `Not written: ${code}.`;

const kGoals: { value: string; label: string }[] = [
  { value: "retention", label: "Keep a retention" },
  { value: "minutes_a_day", label: "Spend minutes a day" },
  { value: "by_date", label: "Learn by a day" },
];

function NumberField(props: {
  label: string;
  value: number;
  bounds?: Bounds;
  step?: number;
  testId: string;
  onChange: (v: number) => void;
}) {
  return (
    <label class="flex items-center justify-between gap-3 text-sm">
      <span>{props.label}</span>
      <input
        type="number"
        class="w-28 rounded border q-line q-bg px-2 py-1 text-right tabular-nums"
        value={props.value}
        min={props.bounds?.min}
        max={props.bounds?.max}
        step={props.step ?? 1}
        data-testid={props.testId}
        onChange={(e) => {
          const v = Number(e.currentTarget.value);
          if (Number.isFinite(v)) props.onChange(v);
        }}
      />
    </label>
  );
}

function PresetEditor(props: { api: Api; feed: CountsFeed; path: string; decks: string[] }) {
  const [reply, { refetch }] = createResource(() => props.path, (path) => props.api.readPresetAt(path));
  const [settings, setSettings] = createSignal<Settings | undefined>();
  const [at, setAt] = createSignal<FileStat | undefined>();
  const [message, setMessage] = createSignal("");
  const [advanced, setAdvanced] = createSignal(false);
  const [saving, setSaving] = createSignal(false);
  createEffect(
    on(reply, (r) => {
      setSettings(r?.preset?.settings ? { ...r.preset.settings, load: { ...r.preset.settings.load } } : undefined);
      setAt(r?.at);
    }),
  );
  // The curve of the settings as edited, not yet saved.
  const [curve, { refetch: redraw }] = createResource(settings, (s) => props.api.computeCurve(props.path, s));
  const bound = (key: string) => reply()?.bounds?.[key];
  const edit = (change: Partial<Settings>) => setSettings((s) => (s ? { ...s, ...change } : s));

  const save = async () => {
    const s = settings();
    if (!s || saving()) return;
    setSaving(true);
    setMessage("");
    try {
      const written = await props.api.writePreset(props.path, s, at());
      if (written.error) {
        setMessage(refusal(written.error));
        if (written.error === "conflict") void refetch();
      } else {
        setAt(written.at);
        setMessage("Saved.");
        props.feed.refresh();
      }
    } catch (err) {
      setMessage(failureText(err));
    } finally {
      setSaving(false);
    }
  };

  const attach = async (deck: string) => {
    setMessage("");
    try {
      const done = await props.api.scheduleDeck(deck, props.path);
      setMessage(done.error ? refusal(done.error) : `${deckName(deck)} now follows this preset.`);
      props.feed.refresh();
      // The curve counts the decks under the preset.
      void redraw();
    } catch (err) {
      setMessage(failureText(err));
    }
  };

  return (
    <div class="flex flex-col gap-3" data-testid="preset-editor" data-preset={props.path}>
      <Show when={reply.error}>
        <p role="alert" class="rounded border border-red-500 px-3 py-2 text-sm">
          {String(reply.error?.message ?? reply.error)}
        </p>
      </Show>
      <Show when={reply()?.error}>
        <p role="alert" class="rounded border border-red-500 px-3 py-2 text-sm">
          {refusal(reply()!.error!)}
        </p>
      </Show>
      <For each={reply()?.preset?.problems ?? []}>{(p) => <p class="text-sm text-red-600">{p}</p>}</For>
      <Show when={reply()?.preset && stopText(reply()!.preset!.stopsOn)}>
        <p class="q-muted text-sm">Today nothing is scheduled: {stopText(reply()!.preset!.stopsOn)}.</p>
      </Show>
      <Show when={settings()}>
        {(s) => (
          <div class="grid grid-cols-1 gap-x-8 gap-y-2 sm:grid-cols-2">
            <label class="flex items-center justify-between gap-3 text-sm">
              <span>Goal</span>
              <select class="rounded border q-line q-bg px-2 py-1" value={s().goal} onChange={(e) => edit({ goal: e.currentTarget.value })}>
                <For each={kGoals}>{(g) => <option value={g.value}>{g.label}</option>}</For>
              </select>
            </label>
            <NumberField
              label="Retention aimed at (%)"
              value={Math.round(s().retention * 100)}
              bounds={bound("retention") && { min: bound("retention")!.min * 100, max: bound("retention")!.max * 100 }}
              testId="retention"
              onChange={(v) => edit({ retention: v / 100 })}
            />
            <NumberField label="New cards a day" value={s().newADay} bounds={bound("newADay")} testId="new-a-day" onChange={(v) => edit({ newADay: v })} />
            <NumberField label="Reviews a day" value={s().reviewsADay} bounds={bound("reviewsADay")} testId="reviews-a-day" onChange={(v) => edit({ reviewsADay: v })} />
            <NumberField label="Minutes a day" value={s().minutesADay} bounds={bound("minutesADay")} testId="minutes-a-day" onChange={(v) => edit({ minutesADay: v })} />
            <Show when={s().goal === "by_date"}>
              <label class="flex items-center justify-between gap-3 text-sm">
                <span>Learn by</span>
                <input type="date" class="rounded border q-line q-bg px-2 py-1" value={s().byDate} onChange={(e) => edit({ byDate: e.currentTarget.value })} />
              </label>
            </Show>
          </div>
        )}
      </Show>
      <Show when={settings()}>
        <button class="q-muted self-start text-xs underline" onClick={() => setAdvanced((a) => !a)} aria-expanded={advanced()}>
          {advanced() ? "Hide advanced" : "Advanced"}
        </button>
        <Show when={advanced()}>
          <div class="grid grid-cols-1 gap-x-8 gap-y-2 sm:grid-cols-2" data-testid="advanced">
            <NumberField label="Backlog limit" value={settings()!.backlog} bounds={bound("backlog")} testId="backlog" onChange={(v) => edit({ backlog: v })} />
            <NumberField label="Learned after (days)" value={settings()!.interval} bounds={bound("interval")} testId="interval" onChange={(v) => edit({ interval: v })} />
            <label class="flex items-center justify-between gap-3 text-sm">
              <span>Spread the load evenly</span>
              <input type="checkbox" checked={settings()!.hasEvenLoad} onChange={(e) => edit({ hasEvenLoad: e.currentTarget.checked })} />
            </label>
            <p class="q-muted text-xs sm:col-span-2">
              Load by weekday: {Object.entries(settings()!.load).map(([day, share]) => `${day} ${share}`).join(", ") || "even"}
            </p>
          </div>
        </Show>
      </Show>
      <Show when={curve.error}>
        <p role="alert" class="text-sm text-red-600" data-testid="curve-problem">
          The curve could not be drawn: {String(curve.error?.message ?? curve.error)}
        </p>
      </Show>
      <Show when={!curve.error && curve()?.curve} fallback={<Show when={!curve.error}><p class="q-muted text-sm">Projecting…</p></Show>}>
        {(c) => (
          <>
            <p class="q-muted text-sm" data-testid="curve-totals">
              {c().decks} {c().decks === 1 ? "deck" : "decks"} and {c().cards} {c().cards === 1 ? "card" : "cards"} follow this preset
              {c().decks === 0 ? ": use it for a deck to see what its settings cost." : "."}
            </p>
            <CurveChart curve={c()} />
          </>
        )}
      </Show>
      <div class="flex flex-wrap items-center gap-2">
        <button class={kPrimary} onClick={() => void save()} disabled={!settings() || saving()} data-testid="save-preset">
          Save preset
        </button>
        <Show when={props.decks.length > 0}>
          <select
            class="rounded border q-line q-bg px-2 py-1 text-sm"
            value=""
            aria-label="Use this preset for a deck"
            onChange={(e) => {
              const deck = e.currentTarget.value;
              e.currentTarget.value = "";
              if (deck) void attach(deck);
            }}
          >
            <option value="">Use for deck…</option>
            <For each={props.decks}>{(d) => <option value={d}>{deckName(d)}</option>}</For>
          </select>
        </Show>
      </div>
      <Show when={message()}>
        <p class="q-muted text-sm" role="status" data-testid="preset-message">
          {message()}
        </p>
      </Show>
    </div>
  );
}

export function Presets(props: { api: Api; feed: CountsFeed; vault: string; back: () => void }) {
  const [list, { refetch }] = createResource(() => props.api.listPresets());
  const [chosen, setChosen] = createSignal("");
  const [title, setTitle] = createSignal("");
  const [message, setMessage] = createSignal("");
  const decks = () => (props.feed.vault(props.vault) ?? props.feed.vaults()[0])?.decks.map((d) => d.deck) ?? [];
  createEffect(() => {
    const first = list()?.presets[0]?.path;
    if (!chosen() && first) setChosen(first);
  });
  const create = async (event: Event) => {
    event.preventDefault();
    const name = title().trim();
    if (!name) return;
    try {
      const made = await props.api.createPreset(name);
      if (made.error) setMessage(refusal(made.error));
      else {
        setTitle("");
        setMessage("");
        await refetch();
        setChosen(made.path);
      }
    } catch (err) {
      setMessage(failureText(err));
    }
  };
  return (
    <Screen testid="flashcards-presets" title="Presets" back={props.back}>
      <div class="flex flex-wrap gap-2" role="tablist">
        <For each={list()?.presets ?? []}>
          {(p) => (
            <button
              role="tab"
              aria-selected={chosen() === p.path}
              class={`rounded-full border q-line px-3 py-1 text-sm ${chosen() === p.path ? "bg-[color:var(--q-accent)] text-[color:var(--q-bg)]" : "hover:bg-black/5"}`}
              onClick={() => setChosen(p.path)}
            >
              {p.title || deckName(p.path)}
            </button>
          )}
        </For>
      </div>
      <Show when={list() && list()!.presets.length === 0}>
        <p class="q-muted text-sm">No presets yet: decks without one follow the default settings. Make one below.</p>
      </Show>
      <Show when={chosen()} keyed>
        {(path) => <PresetEditor api={props.api} feed={props.feed} path={path} decks={decks()} />}
      </Show>
      <form class="flex gap-2" onSubmit={create}>
        <input
          class="flex-1 rounded border q-line q-bg px-2 py-1"
          placeholder="New preset title"
          aria-label="New preset title"
          value={title()}
          onInput={(e) => setTitle(e.currentTarget.value)}
        />
        <button class={kButton} type="submit" disabled={!title().trim()}>
          Create preset
        </button>
      </form>
      <Show when={message()}>
        <p class="q-muted text-sm" role="status">
          {message()}
        </p>
      </Show>
    </Screen>
  );
}
