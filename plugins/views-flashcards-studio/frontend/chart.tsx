// The workload curve of a preset: what each value of its goal's setting
// would cost (reviews a day) and keep (cards retained), with the preset's
// own value and the suggested one marked.
import { For, Show } from "solid-js";
import type { Curve } from "./api";

const kGoalAxis: Record<string, string> = {
  minutes_a_day: "minutes a day",
  retention: "retention aimed at",
  by_date: "share of the cards by the day",
};

// The curve: the goal's setting along, the cards kept and the reviews a day
// up, the preset's own point and the suggested one marked.
export function CurveChart(props: { curve: Curve }) {
  const width = 600;
  const height = 200;
  const pad = 30;
  const xs = () => props.curve.grid;
  const kept = () => props.curve.at.map((p) => p.retained);
  const reviews = () => props.curve.at.map((p) => p.reviews);
  const x = (i: number) => {
    const lo = xs()[0] ?? 0;
    const hi = xs().at(-1) ?? 1;
    return pad + ((xs()[i] - lo) / (hi - lo || 1)) * (width - 2 * pad);
  };
  const y = (values: number[], v: number) => height - pad - (v / Math.max(1e-9, ...values)) * (height - 2 * pad);
  const path = (values: number[]) => values.map((v, i) => `${i === 0 ? "M" : "L"}${x(i).toFixed(1)},${y(values, v).toFixed(1)}`).join(" ");
  const mark = (which: "now" | "suggested") => props.curve[which];
  // Where a mark goes; none when its sample is not on the curve (an index
  // past the grid, or a sample with no value).
  const spot = (which: "now" | "suggested") => {
    const m = mark(which);
    const i = m?.at ?? 0;
    if (!m || !Number.isInteger(i) || i < 0 || i >= xs().length || i >= kept().length) return undefined;
    const at = { x: x(i), y: y(kept(), kept()[i] ?? 0), value: m.value };
    return Number.isFinite(at.x) && Number.isFinite(at.y) ? at : undefined;
  };
  // The first, middle and last samples, written as the goal's unit.
  const ticks = () => (xs().length === 0 ? [] : [...new Set([0, Math.floor((xs().length - 1) / 2), xs().length - 1])]);
  const tickText = (v: number) => (props.curve.goal === "retention" || props.curve.goal === "by_date" ? `${Math.round(v * 100)}%` : `${Math.round(v)}`);
  return (
    <svg viewBox={`0 0 ${width} ${height}`} class="w-full" role="img" aria-label="Workload curve" data-testid="curve">
      <line x1={pad} x2={width - pad} y1={height - pad} y2={height - pad} stroke="var(--q-line)" />
      <line x1={pad} x2={pad} y1={pad / 2} y2={height - pad} stroke="var(--q-line)" />
      <path d={path(reviews())} fill="none" stroke="light-dark(#a16207,#f5c46b)" stroke-width="2" data-series="reviews" />
      <path d={path(kept())} fill="none" stroke="var(--q-accent)" stroke-width="2" data-series="retained" />
      <For each={["now", "suggested"] as const}>
        {(which) => (
          <Show when={spot(which)}>
            {(at) => (
              <circle
                cx={at().x}
                cy={at().y}
                r={which === "now" ? 5 : 4}
                fill={which === "now" ? "var(--q-accent)" : "none"}
                stroke="var(--q-accent)"
                stroke-width="2"
                data-mark={which}
              >
                <title>{`${which === "now" ? "This preset" : "Suggested"}: ${at().value}`}</title>
              </circle>
            )}
          </Show>
        )}
      </For>
      <For each={ticks()}>
        {(i) => (
          <text x={x(i)} y={height - pad + 12} font-size="10" fill="var(--q-muted)" text-anchor="middle">
            {tickText(xs()[i])}
          </text>
        )}
      </For>
      <text x={pad + 4} y={pad + 4} font-size="10" fill="var(--q-accent)">
        {`${Math.round(Math.max(0, ...kept()))}`}
      </text>
      <text x={width - pad - 4} y={pad + 4} font-size="10" fill="light-dark(#a16207,#f5c46b)" text-anchor="end">
        {`${Math.round(Math.max(0, ...reviews()))}`}
      </text>
      <text x={width / 2} y={height - 2} font-size="11" fill="var(--q-muted)" text-anchor="middle">
        {kGoalAxis[props.curve.goal] ?? props.curve.goal}
      </text>
      <text x={pad} y={pad / 2 - 2} font-size="11" fill="var(--q-accent)">
        cards kept
      </text>
      <text x={width - pad} y={pad / 2 - 2} font-size="11" fill="light-dark(#a16207,#f5c46b)" text-anchor="end">
        reviews a day
      </text>
    </svg>
  );
}

