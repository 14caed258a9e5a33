// The review tab: the note's corrections as a diff a line, each with
// Accept and Reject.
import { createSignal, For, Match, Show, Switch } from "solid-js";
import { errorText, type FileStat } from "@quorl/quorl";
import { createReview, readCorrections, type Baseline, type Review } from "./model";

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
              <Show when={review().corrections().length === 0}>
                <span data-testid="proofreading-none">The model found nothing to put right.</span>
              </Show>
              <Show when={s.unanswered() > 0}>
                <span class="q-muted text-xs">The model gave no usable reply for {s.unanswered()} batches.</span>
              </Show>
              <For each={review().corrections()}>
                {(c) => (
                  <div data-testid="proofreading-line" data-line={c.line} data-decision={review().decision(c.line)} class="flex flex-col gap-1 rounded border q-line p-2">
                    <span class="q-muted text-xs">Line {c.line}</span>
                    <del data-testid="proofreading-before" class="whitespace-pre-wrap bg-red-500/10">
                      {c.before}
                    </del>
                    <ins data-testid="proofreading-after" class="whitespace-pre-wrap bg-green-500/10 no-underline">
                      {c.after}
                    </ins>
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
                        <span class="q-muted text-xs">Accepted</span>
                      </Match>
                      <Match when={review().decision(c.line) === "rejected"}>
                        <span class="q-muted text-xs">Rejected</span>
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
