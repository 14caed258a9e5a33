// The index meter in the status bar: the share of chunks that have their
// vectors and the speed while they are being made, read from the backend
// on a timer; a click opens a small panel with every figure.
import { createEffect, createSignal, on, onCleanup, Show, type Accessor } from "solid-js";
import { RowTable } from "@quorl/kit";
import { errorText } from "@quorl/quorl";
import { formatBytes, formatCount, isMaking, meterText, nextPollMs, withSpeed, type Stats } from "./stats";

export interface MeterSource {
  read: () => Promise<Stats>;
}

export function createMeter(source: MeterSource) {
  const [stats, setStats] = createSignal<Stats | undefined>();
  const [failure, setFailure] = createSignal("");
  let timer: ReturnType<typeof setTimeout> | undefined;
  let stopped = false;
  const poll = async () => {
    let got: Stats | undefined;
    try {
      got = withSpeed(await source.read(), stats());
      setStats(got);
      setFailure("");
    } catch (err) {
      setFailure(errorText(err));
    }
    if (!stopped) timer = setTimeout(() => void poll(), nextPollMs(got, document.visibilityState !== "hidden"));
  };
  // Read again at once when the window comes back into view.
  const onVisible = () => {
    if (document.visibilityState !== "visible" || stopped) return;
    clearTimeout(timer);
    void poll();
  };
  document.addEventListener("visibilitychange", onVisible);
  void poll();
  return {
    stats,
    failure,
    refresh: () => {
      clearTimeout(timer);
      return poll();
    },
    stop: () => {
      stopped = true;
      clearTimeout(timer);
      document.removeEventListener("visibilitychange", onVisible);
    },
  };
}

// Why the meter has nothing to show, in the user's words.
function failureText(text: string): string {
  if (text.includes("no embedding model")) return "Meaning search is off: no embedding model";
  if (text.includes("no vault is shown")) return "No vault is shown";
  return text;
}

function Figure(props: { label: string; name: string; value: string }) {
  return (
    <>
      <dt class="q-muted">{props.label}</dt>
      <dd class="text-right tabular-nums" data-stat={props.name}>
        {props.value}
      </dd>
    </>
  );
}

// Open or closed as the front-end holds it, so that its command opens it too.
export function IndexMeter(props: { meter: ReturnType<typeof createMeter>; open: Accessor<boolean>; setOpen: (open: boolean) => void }) {
  const open = () => props.open();
  const setOpen = (to: boolean) => props.setOpen(to);
  const m = props.meter;
  // Opened, the panel reads the figures at once.
  createEffect(on(open, (now) => now && void m.refresh()));
  const close = (event: MouseEvent) => {
    if (!(event.target as Element | null)?.closest?.("[data-testid=index-meter]")) setOpen(false);
  };
  const escape = (event: KeyboardEvent) => {
    if (event.key === "Escape" && open()) setOpen(false);
  };
  document.addEventListener("mousedown", close);
  document.addEventListener("keydown", escape);
  onCleanup(() => {
    document.removeEventListener("mousedown", close);
    document.removeEventListener("keydown", escape);
  });
  return (
    <div class="relative" data-testid="index-meter">
      <button
        class="q-muted flex items-center gap-1 px-1 hover:underline"
        aria-expanded={open() ? "true" : "false"}
        aria-haspopup="dialog"
        title="Index statistics"
        data-testid="index-meter-button"
        data-waiting={String(m.stats()?.waiting ?? "")}
        onClick={() => setOpen(!open())}
      >
        {/* Only while vectors are made: a spinner that never stops keeps
            the page drawing a frame after another. */}
        <Show when={isMaking(m.stats())}>
          <span class="quorl-spinner" aria-hidden="true" />
        </Show>
        <span data-testid="index-meter-text">{m.stats() ? meterText(m.stats()!) : m.failure() ? "Index: —" : "Index…"}</span>
      </button>
      <Show when={open()}>
        {/* Above the notices (z-50) in the same corner, as the tasks list is:
            the panel the user opened is what they are looking at. */}
        <div
          class="q-panel absolute bottom-7 right-0 z-[60] w-72 rounded border q-line p-3 text-xs shadow-lg"
          role="dialog"
          aria-label="Index statistics"
          data-testid="index-stats-panel"
        >
          <Show when={m.failure()}>
            <p class="mb-2" role="status" data-testid="index-stats-problem">
              {failureText(m.failure())}
            </p>
          </Show>
          <Show when={m.stats()}>
            {(s) => (
              <>
                <dl class="grid grid-cols-2 gap-x-3 gap-y-0.5" data-testid="index-stats-figures">
                  <Figure label="Files indexed" name="sources" value={formatCount(s().sources)} />
                  <Figure label="Chunks" name="chunks" value={formatCount(s().chunks)} />
                  <Figure label="Embedded" name="vectors" value={formatCount(s().vectors)} />
                  <Figure label="Waiting" name="waiting" value={formatCount(s().waiting)} />
                  <Figure label="Speed" name="speed" value={s().speed === undefined ? "—" : `${s().speed!.toFixed(1)} per second`} />
                  <Figure label="Model" name="model" value={s().model || "—"} />
                  <Figure label="Dimensions" name="dimensions" value={String(s().dimensions)} />
                  <Figure label="Performance" name="profile" value={`${s().profile}, ${s().threads} ${s().threads === 1 ? "thread" : "threads"}`} />
                  <Figure label="Index on disk" name="databaseBytes" value={formatBytes(s().databaseBytes)} />
                  <Figure label="Of it vectors" name="vectorBytes" value={formatBytes(s().vectorBytes)} />
                  <Figure label="Last change" name="changedAt" value={s().changedAt ? new Date(s().changedAt).toLocaleTimeString() : "—"} />
                </dl>
                <Show when={s().kinds.length > 0}>
                  <RowTable
                    class="mt-2 w-full"
                    testId="index-stats-kinds"
                    head={
                      <tr class="q-muted">
                        <th class="text-left font-normal">Kind</th>
                        <th class="text-right font-normal">Files</th>
                        <th class="text-right font-normal">Chunks</th>
                      </tr>
                    }
                    rows={s().kinds}
                    row={(k) => (
                      <tr data-kind={k.kind}>
                        <td>{k.kind}</td>
                        <td class="text-right tabular-nums" data-stat="sources">
                          {formatCount(k.sources)}
                        </td>
                        <td class="text-right tabular-nums" data-stat="chunks">
                          {formatCount(k.chunks)}
                        </td>
                      </tr>
                    )}
                  />
                </Show>
              </>
            )}
          </Show>
        </div>
      </Show>
    </div>
  );
}
