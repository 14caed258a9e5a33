// The review tab: the note's corrections as a diff a line, the words
// removed and added marked within it, each with Accept and Reject.
import { createSignal, For, Match, Show, Switch } from "solid-js";
import { errorText, type FileStat } from "@quorl/quorl";
import { createReview, readCorrections, type Baseline, type Review } from "./model";
import { wordDiff, type Piece } from "./worddiff";

export interface Notes {
  read: (path: string) => Promise<Baseline<FileStat>>;
  write: (path: string, body: string, baseline: Baseline<FileStat>) => Promise<{ at: FileStat | undefined } | "conflict">;
}

export interface ReviewState {
  path: string;
  phase: () => "asking" | "ready" | "failed";
  review: () => Review | undefined;
  problem: () => string;
  unanswered: () => number;
}

export function openReview(path: string, notes: Notes, correct: (text: string) => Promise<unknown>): ReviewState {
  const [phase, setPhase] = createSignal<"asking" | "ready" | "failed">("asking");
  const [review, setReview] = createSignal<Review>();
  const [problem, setProblem] = createSignal("");
  const [unanswered, setUnanswered] = createSignal(0);
  void (async () => {
    try {
      const baseline = await notes.read(path);
      const answer = await correct(baseline.body);
      setUnanswered(Number((answer as { unanswered?: unknown })?.unanswered ?? 0) || 0);
      setReview(createReview(baseline, readCorrections(baseline.body, answer), (body, base) => notes.write(path, body, base)));
      setPhase("ready");
    } catch (err) {
      setProblem(errorText(err));
      setPhase("failed");
    }
  })();
  return { path, phase, review, problem, unanswered };
}

// The line before and after a correction. With a word diff, each side is
// the line with its removed (or added) words in del (or ins); without one
// (a line past the bound) each side is one del or ins.
function LinePair(props: { before: string; after: string }) {
  const diff = wordDiff(props.before, props.after);
  const removed = (pieces: Piece[]) => (
    <For each={pieces}>{(p) => (p.changed ? <del class="rounded-sm bg-red-500/30 decoration-red-700/70">{p.text}</del> : p.text)}</For>
  );
  const added = (pieces: Piece[]) => (
    <For each={pieces}>{(p) => (p.changed ? <ins class="rounded-sm bg-green-500/35 no-underline">{p.text}</ins> : p.text)}</For>
  );
  return (
    <div class="grid grid-cols-[1rem_1fr] gap-x-1 gap-y-0.5 leading-6" data-word-diff={diff ? "words" : "lines"}>
      <span class="q-muted select-none text-center" aria-hidden="true">
        −
      </span>
      <div class="rounded-sm bg-red-500/10 px-1">
        <span class="sr-only">Before: </span>
        <Show
          when={diff}
          fallback={
            <del data-testid="proofreading-before" class="whitespace-pre-wrap">
              {props.before}
            </del>
          }
        >
          {(d) => (
            <span data-testid="proofreading-before" class="whitespace-pre-wrap">
              {removed(d().before)}
            </span>
          )}
        </Show>
      </div>
      <span class="q-muted select-none text-center" aria-hidden="true">
        +
      </span>
      <div class="rounded-sm bg-green-500/10 px-1">
        <span class="sr-only">After: </span>
        <Show
          when={diff}
          fallback={
            <ins data-testid="proofreading-after" class="whitespace-pre-wrap no-underline">
              {props.after}
            </ins>
          }
        >
          {(d) => (
            <span data-testid="proofreading-after" class="whitespace-pre-wrap">
              {added(d().after)}
            </span>
          )}
        </Show>
      </div>
    </div>
  );
}

export function ReviewView(props: { state: ReviewState }) {
  const s = props.state;
  return (
    <div data-testid="proofreading" data-phase={s.phase()} class="flex h-full flex-col gap-3 overflow-auto p-4 text-sm">
      <div class="q-muted text-xs">{s.path}</div>
      <Switch>
        <Match when={s.phase() === "asking"}>
          <span class="q-muted">Asking the model…</span>
        </Match>
        <Match when={s.phase() === "failed"}>
          <span data-testid="proofreading-problem" class="text-red-600">
            {s.problem()}
          </span>
        </Match>
        <Match when={s.review()}>
          {(review) => (
            <>
              <Show when={review().corrections().length > 0}>
                <span class="q-muted text-xs" role="status" data-testid="proofreading-left">
                  {(() => {
                    const all = review().corrections();
                    const left = all.filter((c) => review().decision(c.line) === "open").length;
                    return `${all.length} ${all.length === 1 ? "correction" : "corrections"}, ${left} to review`;
                  })()}
                </span>
              </Show>
              <Show when={review().corrections().length === 0}>
                <span data-testid="proofreading-none">The model found nothing to put right.</span>
              </Show>
              <Show when={s.unanswered() > 0}>
                <span class="q-muted text-xs">The model gave no usable reply for {s.unanswered()} batches.</span>
              </Show>
              <For each={review().corrections()}>
                {(c) => (
                  <div
                    data-testid="proofreading-line"
                    data-line={c.line}
                    data-decision={review().decision(c.line)}
                    class="flex flex-col gap-1 rounded border q-line p-2"
                    classList={{ "opacity-70": review().decision(c.line) !== "open" }}
                  >
                    <span class="q-muted text-xs">Line {c.line}</span>
                    <LinePair before={c.before} after={c.after} />
                    <Switch>
                      <Match when={review().decision(c.line) === "open"}>
                        <div class="flex gap-2">
                          <button data-testid="proofreading-accept" class="rounded border q-line px-2 py-0.5" onClick={() => void review().accept(c.line)}>
                            Accept
                          </button>
                          <button data-testid="proofreading-reject" class="rounded border q-line px-2 py-0.5" onClick={() => review().reject(c.line)}>
                            Reject
                          </button>
                        </div>
                      </Match>
                      <Match when={review().decision(c.line) === "accepted"}>
                        <span class="q-muted text-xs">✓ Accepted: the note has the new line</span>
                      </Match>
                      <Match when={review().decision(c.line) === "rejected"}>
                        <span class="q-muted text-xs">✕ Rejected: the line stays as it was</span>
                      </Match>
                    </Switch>
                  </div>
                )}
              </For>
              <Show when={review().problem() !== ""}>
                <span data-testid="proofreading-problem" class="text-red-600">
                  {review().problem()}
                </span>
              </Show>
            </>
          )}
        </Match>
      </Switch>
    </div>
  );
}
