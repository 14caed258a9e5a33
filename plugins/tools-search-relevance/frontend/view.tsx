// The settings view of the search's relevance floor for the vault the window
// shows, under the embedding model in use: the floor in force and where it
// comes from, the last calibration (the sample's median, spread and
// histogram, the titles and passages behind it, and the floor it chose),
// Calibrate, a floor set by hand, and a query to try against the floor.
import { createSignal, For, onMount, Show } from "solid-js";
import { floorText, kSourceWords, parseFloor, readProbe, readState, type FloorState, type Probe } from "./floors";

export interface FloorApi {
  call: (method: string, body: unknown) => Promise<unknown>;
}

const kBins = 20;

// What a calibration came to, in the user's words: no vectors at all has
// another remedy than a vault with too few notes.
export function outcomeText(outcome: unknown): string {
  if (outcome === "calibrated") return "Calibrated.";
  if (outcome === "no-vectors") {
    return "Nothing to calibrate from: no passage has its vector yet. The embedding model made none, as when it could not be fetched; the index statistics show when vectors are made.";
  }
  return "Too little to calibrate from: it takes 20 notes with titles and 50 passages of two notes or more, with their vectors made.";
}

function Histogram(props: { counts: number[]; floor: number }) {
  const most = () => Math.max(1, ...props.counts);
  return (
    <div class="flex h-16 items-end gap-px" data-testid="floor-histogram" role="img" aria-label="Similarities of the sampled titles to the passages">
      <For each={Array.from({ length: kBins }, (_, i) => props.counts[i] ?? 0)}>
        {(count, i) => (
          <div
            class="flex-1"
            classList={{ "bg-blue-500/60": (i() + 1) * 0.05 <= props.floor, "bg-blue-500": (i() + 1) * 0.05 > props.floor }}
            style={{ height: `${(count / most()) * 100}%`, "min-height": count > 0 ? "1px" : "0" }}
            title={`${(i() * 0.05).toFixed(2)}–${((i() + 1) * 0.05).toFixed(2)}: ${count}`}
            data-count={count}
          />
        )}
      </For>
    </div>
  );
}

export function FloorsView(props: { api: FloorApi }) {
  const [state, setState] = createSignal<FloorState>();
  const [error, setError] = createSignal("");
  const [outcome, setOutcome] = createSignal("");
  const [busy, setBusy] = createSignal(false);
  const [manual, setManual] = createSignal("");
  const [useManual, setUseManual] = createSignal(false);
  const [query, setQuery] = createSignal("");
  const [probe, setProbe] = createSignal<Probe>();

  const show = (s: FloorState) => {
    setState(s);
    setUseManual(s.isManual);
    setManual(s.isManual ? String(s.manualFloor) : floorText(s.automaticFloor));
  };
  const act = async (run: () => Promise<void>) => {
    setBusy(true);
    setError("");
    try {
      await run();
    } catch (err) {
      setError(err instanceof Error ? err.message : String(err));
    } finally {
      setBusy(false);
    }
  };
  const load = () => act(async () => show(readState(await props.api.call("GetFloor", {}))));
  onMount(() => void load());

  const calibrate = () =>
    act(async () => {
      setOutcome("");
      const reply = (await props.api.call("CalibrateFloor", {})) as { outcome?: unknown; state?: unknown };
      show(readState(reply.state));
      setOutcome(outcomeText(reply.outcome));
    });
  const save = () => {
    const wanted = useManual();
    const floor = wanted ? parseFloor(manual()) : 0;
    if (wanted && floor === undefined) {
      setError("A floor is a similarity above 0 and at most 1, such as 0.45.");
      return;
    }
    void act(async () => {
      const reply = (await props.api.call("SetFloor", { isManual: wanted, floor })) as { state?: unknown };
      show(readState(reply.state));
    });
  };
  const tryQuery = () =>
    act(async () => {
      setProbe(readProbe(await props.api.call("ProbeFloor", { query: query() })));
    });

  return (
    <div class="flex flex-col gap-3 text-sm" data-testid="relevance-floors">
      <Show when={state()}>
        {(s) => (
          <>
            <p data-testid="floor-in-force" data-floor={s().floor} data-source={s().source}>
              Passages less similar than <strong>{floorText(s().floor)}</strong> to a query are left out of search by meaning; this floor is{" "}
              {kSourceWords[s().source] ?? s().source}.
            </p>
            <p class="q-muted" data-testid="floor-model">
              {s().model ? `For the embedding model ${s().model}; each model keeps a floor of its own.` : "No embedding model is in use."}
            </p>
            <Show
              when={s().calibration}
              fallback={
                <p class="q-muted" data-testid="floor-no-calibration">
                  Not calibrated for this model yet. Without a floor set by hand, {floorText(s().automaticFloor)} applies.
                </p>
              }
            >
              {(c) => (
                <section class="flex flex-col gap-1 rounded border q-line p-2" data-testid="floor-calibration">
                  <p>
                    The last calibration chose <strong data-testid="floor-calibrated">{floorText(s().automaticFloor)}</strong>: two spreads above the median
                    of {c().queryCount} titles against {c().chunkCount} passages.
                  </p>
                  <p class="q-muted">
                    Median {c().median.toFixed(3)}, spread {c().spread.toFixed(3)}, on {new Date(c().calibratedAt * 1000).toLocaleString()}.
                  </p>
                  <Histogram counts={c().histogram} floor={s().automaticFloor} />
                </section>
              )}
            </Show>
          </>
        )}
      </Show>
      <div class="flex items-center gap-2">
        <button class="rounded border q-line px-2 py-0.5" data-testid="floor-calibrate" disabled={busy()} onClick={() => void calibrate()}>
          Calibrate
        </button>
        <Show when={outcome()}>
          <span class="q-muted" data-testid="floor-outcome">
            {outcome()}
          </span>
        </Show>
      </div>
      <div class="flex flex-wrap items-center gap-2">
        <label class="flex items-center gap-1">
          <input type="checkbox" data-testid="floor-manual-on" checked={useManual()} onChange={(e) => setUseManual(e.currentTarget.checked)} />
          Set the floor by hand
        </label>
        <input
          class="w-20 rounded border q-line bg-transparent px-1"
          data-testid="floor-manual"
          inputMode="decimal"
          aria-label="Floor"
          disabled={!useManual()}
          value={manual()}
          onInput={(e) => setManual(e.currentTarget.value)}
        />
        <button class="rounded border q-line px-2 py-0.5" data-testid="floor-save" disabled={busy()} onClick={save}>
          Save
        </button>
      </div>
      <div class="flex flex-wrap items-center gap-2">
        <input
          class="min-w-0 flex-1 rounded border q-line bg-transparent px-1"
          data-testid="floor-probe-query"
          placeholder="Try a query against the floor"
          value={query()}
          onInput={(e) => setQuery(e.currentTarget.value)}
          onKeyDown={(e) => e.key === "Enter" && void tryQuery()}
        />
        <button class="rounded border q-line px-2 py-0.5" disabled={busy()} onClick={() => void tryQuery()}>
          Try
        </button>
      </div>
      <Show when={probe()}>
        {(p) => (
          <p data-testid="floor-probe" data-passes={p().doesPass ? "yes" : "no"}>
            The nearest passage is {floorText(p().bestSimilarity)} similar: {p().doesPass ? "above the floor, so it is found" : "below the floor, so nothing is found by meaning"}.
          </p>
        )}
      </Show>
      <Show when={error()}>
        <p role="alert" class="[overflow-wrap:anywhere]" data-testid="floor-error">
          {error()}
        </p>
      </Show>
    </div>
  );
}


