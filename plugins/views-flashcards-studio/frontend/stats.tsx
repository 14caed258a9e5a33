// Statistics: the answers of each review day and the cards due on each day
// to come, as bars, and the workload curve of a preset: what each value of
// its goal's setting would cost and keep, with the preset's own value marked.
import { createMemo, createResource, createSignal, For, Show } from "solid-js";
import type { Api, ReviewDay } from "./api";
import { CurveChart } from "./chart";
import type { CountsFeed } from "./feed";
import { Screen } from "./screen";
import { dayPlus } from "./words";

const kHistoryDays = 26 * 7;
const kForecastDays = 30;

// One bar a day from first to last (days without an entry are 0).
function Bars(props: { first: string; count: number; values: Map<string, number>; label: string; testId: string; tone: string }) {
  const days = createMemo(() => Array.from({ length: props.count }, (_, i) => dayPlus(props.first, i)));
  const most = () => Math.max(1, ...days().map((d) => props.values.get(d) ?? 0));
  const width = 600;
  const height = 120;
  const step = () => width / props.count;
  return (
    <figure class="flex flex-col gap-1">
      <figcaption class="q-muted text-xs">{props.label}</figcaption>
      <svg viewBox={`0 0 ${width} ${height + 16}`} class="w-full" role="img" aria-label={props.label} data-testid={props.testId}>
        <line x1="0" x2={width} y1={height} y2={height} stroke="var(--q-line)" />
        <For each={days()}>
          {(day, i) => {
            const value = () => props.values.get(day) ?? 0;
            const h = () => (value() / most()) * (height - 4);
            return (
              <rect x={i() * step() + 1} y={height - h()} width={Math.max(1, step() - 2)} height={h()} fill={props.tone} data-day={day} data-value={value()}>
                <title>{`${day}: ${value()}`}</title>
              </rect>
            );
          }}
        </For>
        <text x="0" y={height + 13} font-size="10" fill="var(--q-muted)">
          {days()[0]}
        </text>
        <text x={width} y={height + 13} font-size="10" fill="var(--q-muted)" text-anchor="end">
          {days().at(-1)}
        </text>
        <text x="2" y="10" font-size="10" fill="var(--q-muted)">
          {`max ${most()}`}
        </text>
      </svg>
    </figure>
  );
}

// The answers of each review day as a calendar: one column a week, Monday
// at the top, the darker the more answers; a day without answers is empty.
function HeatMap(props: { last: string; days: number; values: Map<string, number> }) {
  const cell = 12;
  const weekday = (day: string) => (new Date(`${day}T00:00:00Z`).getUTCDay() + 6) % 7;
  // From the Monday of the first day's week to the last day.
  const first = createMemo(() => {
    const start = dayPlus(props.last, -(props.days - 1));
    return dayPlus(start, -weekday(start));
  });
  const all = createMemo(() => {
    const out: string[] = [];
    for (let d = first(); d <= props.last; d = dayPlus(d, 1)) out.push(d);
    return out;
  });
  const most = () => Math.max(1, ...all().map((d) => props.values.get(d) ?? 0));
  const weeks = () => Math.ceil(all().length / 7);
  const shade = (v: number) => (v === 0 ? "var(--q-line)" : `color-mix(in srgb, var(--q-accent) ${Math.round(25 + (75 * v) / most())}%, transparent)`);
  return (
    <figure class="flex flex-col gap-1">
      <figcaption class="q-muted text-xs">Answers per day, by week</figcaption>
      <svg viewBox={`0 0 ${weeks() * cell + 24} ${7 * cell}`} class="w-full" role="img" aria-label="Answers per day, by week" data-testid="heatmap">
        <For each={["Mon", "", "Wed", "", "Fri", "", ""]}>
          {(name, i) => (
            <text x="0" y={i() * cell + 9} font-size="8" fill="var(--q-muted)">
              {name}
            </text>
          )}
        </For>
        <For each={all()}>
          {(day, i) => {
            const value = () => props.values.get(day) ?? 0;
            return (
              <rect
                x={24 + Math.floor(i() / 7) * cell}
                y={(i() % 7) * cell}
                width={cell - 2}
                height={cell - 2}
                rx="2"
                fill={shade(value())}
                data-day={day}
                data-value={value()}
              >
                <title>{`${day}: ${value()} ${value() === 1 ? "answer" : "answers"}`}</title>
              </rect>
            );
          }}
        </For>
      </svg>
    </figure>
  );
}

export function Statistics(props: { api: Api; feed: CountsFeed; vault: string; back: () => void }) {
  const today = () => props.feed.day();
  const [days] = createResource(
    () => today() || undefined,
    (day) => props.api.listReviewDays(props.vault, dayPlus(day, -(kHistoryDays - 1)), dayPlus(day, kForecastDays)),
  );
  const [presets] = createResource(() => props.api.listPresets());
  const [preset, setPreset] = createSignal("");
  const [curve] = createResource(preset, (path) => props.api.computeCurve(path));
  // createResource skips a falsy source, and "" names the default settings.
  const [defaultCurve] = createResource(() => props.api.computeCurve(""));
  const shownCurve = () => (preset() ? curve() : defaultCurve())?.curve;
  const byDay = (list: ReviewDay[] | undefined) => new Map((list ?? []).map((d) => [d.day, d.reviewed]));

  return (
    <Screen testid="flashcards-statistics" title="Statistics" back={props.back} narrow>
      <Show when={days.error}>
        <p role="alert" class="rounded border border-red-500 px-3 py-2 text-sm">
          {String(days.error?.message ?? days.error)}
        </p>
      </Show>
      <Show when={days() && today()}>
        <p class="text-sm" data-testid="history-totals">
          {days()!.reviewed} {days()!.reviewed === 1 ? "answer" : "answers"} in the last {kHistoryDays / 7} weeks · a streak of {days()!.streak} {days()!.streak === 1 ? "day" : "days"}
        </p>
        <HeatMap last={today()} days={kHistoryDays} values={byDay(days()!.days)} />
        <Bars first={dayPlus(today(), -(kHistoryDays - 1))} count={kHistoryDays} values={byDay(days()!.days)} label="Answers per day" testId="history" tone="var(--q-accent)" />
        <Bars first={today()} count={kForecastDays + 1} values={byDay(days()!.due)} label="Cards due per day, from today" testId="forecast" tone="light-dark(#15803d,#6ee7a0)" />
      </Show>
      <div class="flex flex-col gap-2">
        <h2 class="font-semibold">Workload</h2>
        <label class="flex items-center gap-2 text-sm">
          Preset
          <select class="rounded border q-line q-bg px-2 py-1" value={preset()} onChange={(e) => setPreset(e.currentTarget.value)} data-testid="preset-choice">
            <option value="">Default settings</option>
            <For each={presets()?.presets ?? []}>{(p) => <option value={p.path}>{p.title || p.path}</option>}</For>
          </select>
        </label>
        <Show when={shownCurve()} fallback={<p class="q-muted text-sm">Projecting…</p>}>
          {(c) => (
            <>
              <p class="q-muted text-sm">
                {c().decks} {c().decks === 1 ? "deck" : "decks"}, {c().cards} cards, {c().overdue} overdue, {c().unbegun} never shown.
              </p>
              <CurveChart curve={c()} />
            </>
          )}
        </Show>
      </div>
    </Screen>
  );
}
