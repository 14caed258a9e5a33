// The review of one deck: the queue the backend's session gives, one card at
// a time, its front, then on Space its back and the four answers with the
// wait the scheduler computed for each (keys 1 to 4); Ctrl+Z takes the last
// answer back. The view holds nothing the backend does not: the run, the
// queue and the answers are the backend's, and a reload the backend
// announces opens the session again where the backend stands.
import { createEffect, createSignal, For, on, onCleanup, onMount, Show } from "solid-js";
import { isTyping } from "@quorl/kit";
import { kRatings, type Api, type PresetCardsDue, type Rating, type Session, type SessionCard, type VaultCardsDue } from "./api";
import type { CountsFeed } from "./feed";
import { kButton, kDue, kLearning, kNew, kPrimary, kRatingLook } from "./look";
import { markdown } from "./markup";
import { deckName, durationText, limitTexts, renumberedText, waitText } from "./words";

interface Answered {
  run: string;
  answer: string;
  card: SessionCard;
  rating: Rating;
  ms: number;
  // When it was answered (Date.now()), for its return within the day.
  at: number;
}

// The backend's refusal of a run it has not open (its code is not_found).
const isNoRun = (err: unknown) => err instanceof Error && /: not_found: /.test(err.message);

const kLabels: Record<Rating, string> = { again: "Again", hard: "Hard", good: "Good", easy: "Easy" };
const kDay = 24 * 60 * 60;

// A card not new whose good answer brings it back within a day is still in
// its learning steps.
export function cardKind(card: SessionCard): "new" | "learning" | "review" {
  if (card.isNew) return "new";
  return card.intervals && card.intervals.good < kDay ? "learning" : "review";
}

function Side(props: { text: string; testId: string }) {
  return (
    <div class="text-xl leading-relaxed [overflow-wrap:anywhere]" data-testid={props.testId}>
      {markdown(props.text)}
    </div>
  );
}

export function Review(props: {
  api: Api;
  feed: CountsFeed;
  vault: string;
  // The counts of the vault reviewed (the shown one when vault is "").
  counts: () => VaultCardsDue | undefined;
  deck: string;
  reloads: () => number;
  back: () => void;
}) {
  const [session, setSession] = createSignal<Session | undefined>();
  const [index, setIndex] = createSignal(0);
  const [revealed, setRevealed] = createSignal(false);
  const [answered, setAnswered] = createSignal<Answered[]>([]);
  const [busy, setBusy] = createSignal(true);
  const [problem, setProblem] = createSignal("");
  const [presetPath, setPresetPath] = createSignal<string | undefined>();
  let shownAt = performance.now();
  // An answer given while the backend was still being asked (a reload
  // reading the session again): given once it has answered, to the card
  // then shown if it is still shown revealed, so that no key is lost.
  let pending: Rating | undefined;
  // Likewise Space or Enter pressed then: the card shown once the backend
  // has answered is revealed.
  let revealAfter = false;
  // And Undo pressed then: taken back once the backend has answered, from
  // the run it opened (the run before is no longer the backend's).
  let undoAfter = false;
  // One session opening at a time: each opening starts a new run.
  let starting = false;
  const idle = () => {
    setBusy(false);
    if (revealAfter) {
      revealAfter = false;
      if (card()) setRevealed(true);
    }
    const rating = pending;
    pending = undefined;
    if (undoAfter) {
      undoAfter = false;
      void undo();
    } else if (rating) void answer(rating);
  };

  // Said once: the session that gave the new ids holds them; the ones
  // opened after it find every id valid and keep the words shown.
  const [renumbered, setRenumbered] = createSignal<{ deck: string; cards: number }[]>([]);
  const card = () => session()?.cards[index()];
  const left = () => session()?.cards.slice(index()) ?? [];
  const leftOf = (kind: ReturnType<typeof cardKind>) => left().filter((c) => cardKind(c) === kind).length;
  const undoable = () => answered().length > 0;
  const failed = (err: unknown) => setProblem(err instanceof Error ? err.message : String(err));

  // Opens the deck's session. With keep (a reload), the card shown stays
  // shown, as the backend now reads it and as revealed as it was, when the
  // backend's queue still holds it: the answer in progress is not lost.
  const start = async (keep = false) => {
    starting = true;
    setBusy(true);
    setProblem("");
    try {
      const opened = await props.api.startSession(props.vault, props.deck);
      // The card shown as the session comes back, not as it was asked for:
      // an answer that landed meanwhile has moved on to the next card, and
      // the card answered must not come back revealed.
      const shown = keep ? card() : undefined;
      const wasRevealed = revealed();
      const at = shown ? opened.cards.findIndex((c) => c.cardId === shown.cardId && c.template === shown.template) : -1;
      const cards = at > 0 ? [opened.cards[at], ...opened.cards.slice(0, at), ...opened.cards.slice(at + 1)] : opened.cards;
      setSession({ ...opened, cards });
      if (opened.renumbered?.length) setRenumbered(opened.renumbered);
      setIndex(0);
      setRevealed(at >= 0 && wasRevealed);
      if (at < 0) shownAt = performance.now();
    } catch (err) {
      failed(err);
    } finally {
      starting = false;
      // A reload asked for meanwhile runs now, before any queued answer,
      // which then goes to the run it opens.
      if (reloadAfter) {
        reloadAfter = false;
        void start(true);
      } else {
        idle();
      }
    }
  };

  // A reload while an answer is on its way waits for it: asking the backend
  // for the session again starts a new run, and an answer still being
  // written to the run before it would be refused and lost.
  let answering = false;
  let reloadAfter = false;
  // Ends an answer or an undo. One that went on to open the session again
  // leaves the rest to that opening, which ends busy itself once the session
  // and any reading asked for meanwhile are in: until then the run shown is
  // about to be replaced, and a key pressed then waits for it.
  const settle = (handedOver: boolean) => {
    if (handedOver) return;
    if (reloadAfter) {
      reloadAfter = false;
      void start(true);
    } else {
      idle();
    }
  };

  const reload = () => {
    if (answering || starting) reloadAfter = true;
    else void start(true);
  };

  const answer = async (rating: Rating): Promise<void> => {
    const run = session()?.run;
    const now = card();
    if (busy() && revealed()) pending = rating;
    if (!run || !now || !revealed() || busy()) return;
    setBusy(true);
    answering = true;
    let handedOver = false;
    const ms = Math.max(0, Math.round(performance.now() - shownAt));
    try {
      const written = await props.api.recordReview(props.vault, run, now, rating, ms);
      setAnswered((list) => [...list, { run, answer: written.answer, card: now, rating, ms, at: Date.now() }]);
      setIndex((i) => i + 1);
      setRevealed(false);
      shownAt = performance.now();
      // The queue ran out: the backend is asked again, for the cards now in
      // their learning steps and whatever else became due meanwhile, and
      // the counts (for the reasons study stops) are taken again. While
      // cards are left they are not: a count of the vault at each answer
      // would hold up the backend's answer to the next one, and the deck
      // list counts again when the review is left.
      if (index() >= (session()?.cards.length ?? 0)) {
        props.feed.refresh();
        handedOver = true;
        answering = false;
        await start();
      }
    } catch (err) {
      failed(err);
    } finally {
      answering = false;
      settle(handedOver);
    }
  };

  const undo = async (): Promise<void> => {
    const last = answered().at(-1);
    if (!last) return;
    if (busy()) {
      undoAfter = true;
      pending = undefined;
      return;
    }
    // In the queue shown, the card taken back is the one before; an answer
    // of an earlier queue puts its card back in the backend's next one.
    let here = last.run === session()?.run && index() > 0;
    setBusy(true);
    answering = true;
    let handedOver = false;
    try {
      // The undo goes to the run open now: the backend takes lines for the
      // vault's open run only, and a session opened since the answer (the
      // queue ran out, the deck was read again) replaced the answer's run.
      // The log drops the answer named whichever run holds its undo.
      const run = session()?.run ?? last.run;
      try {
        await props.api.undoReview(props.vault, run, last.answer);
      } catch (err) {
        // No run of that name: the backend no longer knows it (its
        // process started again), so a session is opened for the undo.
        if (!isNoRun(err)) throw err;
        const opened = await props.api.startSession(props.vault, props.deck);
        await props.api.undoReview(props.vault, opened.run, last.answer);
        here = false;
      }
      setAnswered((list) => list.slice(0, -1));
      if (!here) {
        props.feed.refresh();
        handedOver = true;
        answering = false;
        await start();
        return;
      }
      setIndex((i) => Math.max(0, i - 1));
      setRevealed(false);
      shownAt = performance.now();
    } catch (err) {
      failed(err);
    } finally {
      answering = false;
      settle(handedOver);
    }
  };

  const reveal = () => {
    if (busy()) revealAfter = true;
    else if (card()) setRevealed(true);
  };

  const onKey = (event: KeyboardEvent) => {
    if (isTyping(event.target) || event.altKey) return;
    const ctrl = event.ctrlKey || event.metaKey;
    if (ctrl && !event.shiftKey && event.key.toLowerCase() === "z") {
      event.preventDefault();
      void undo();
      return;
    }
    if (ctrl || event.repeat) return;
    if ((event.key === " " || event.key === "Enter") && !revealed()) {
      event.preventDefault();
      reveal();
      return;
    }
    const at = ["1", "2", "3", "4"].indexOf(event.key);
    if (at >= 0 && revealed()) {
      event.preventDefault();
      void answer(kRatings[at]);
    } else if (event.key === " " && revealed()) {
      // Space on a revealed card answers good, as the space bar does in the
      // programs people know.
      event.preventDefault();
      void answer("good");
    }
  };

  onMount(() => {
    document.addEventListener("keydown", onKey);
    onCleanup(() => document.removeEventListener("keydown", onKey));
    // The answers given show in the deck list's counts once it is back.
    onCleanup(() => props.feed.refresh());
    void start();
    props.api.getVaultDeckPreset(props.vault, props.deck).then(
      (reply) => setPresetPath(reply.preset?.path ?? ""),
      () => setPresetPath(""),
    );
  });
  createEffect(on(props.reloads, () => reload(), { defer: true }));


  // Today's state of the deck's preset, for the reasons study stops.
  const preset = (): PresetCardsDue | undefined => {
    const path = presetPath();
    if (path === undefined) return undefined;
    return props.counts()?.presets.find((p) => p.preset === path);
  };
  const tally = (rating: Rating) => answered().filter((a) => a.rating === rating).length;

  return (
    <section class="flex h-full flex-col" data-testid="flashcards-review" data-deck={props.deck} data-run={session()?.run ?? ""} data-answered={answered().length}>
      <header class="flex items-center gap-3 border-b q-line px-4 py-2">
        <button class={kButton} onClick={() => props.back()} title="Back to the decks">
          ← Decks
        </button>
        <h1 class="min-w-0 flex-1 truncate font-semibold">{deckName(props.deck)}</h1>
        <Show when={session() && card()}>
          <span class="flex gap-3 text-sm tabular-nums" data-testid="cards-left" aria-label="Cards left">
            <span class={kNew} title="New cards left" data-left="new">
              {leftOf("new")}
            </span>
            <span class={kLearning} title="Cards in their learning steps left" data-left="learning">
              {leftOf("learning")}
            </span>
            <span class={kDue} title="Reviews left" data-left="review">
              {leftOf("review")}
            </span>
          </span>
        </Show>
        <button class={kButton} onClick={() => void undo()} disabled={!undoable() || busy()} title="Take the last answer back (Ctrl+Z)">
          Undo
        </button>
      </header>
      <Show when={problem()}>
        <p role="alert" class="mx-4 mt-3 rounded border border-red-500 px-3 py-2 text-sm" data-testid="review-problem">
          {problem()}
        </p>
      </Show>
      <Show when={renumbered().length > 0}>
        <p class="q-muted mx-4 mt-3 text-sm" role="status" data-testid="renumbered">
          <For each={renumbered()}>
            {(r) => <>{renumberedText(r.cards, r.deck)} </>}
          </For>
        </p>
      </Show>
      <Show when={(session()?.skipped ?? 0) > 0 || (session()?.unwritten.length ?? 0) > 0}>
        <p class="q-muted mx-4 mt-3 text-sm" role="status">
          <Show when={(session()?.skipped ?? 0) > 0}>{session()!.skipped} lines of the review logs could not be read. </Show>
          <Show when={(session()?.unwritten.length ?? 0) > 0}>New card ids could not be written into {session()!.unwritten.join(", ")}.</Show>
        </p>
      </Show>
      <div class="min-h-0 flex-1 overflow-auto">
        <Show
          when={card()}
          fallback={
            <Show when={session()}>
              <div class="mx-auto flex max-w-xl flex-col items-center gap-3 px-6 py-12 text-center" data-testid="review-summary">
                <h2 class="text-xl font-semibold">{answered().length > 0 ? "Finished for now" : "Nothing to study in this deck now"}</h2>
                <Show when={answered().length > 0}>
                  <p data-testid="summary-count">
                    {answered().length} {answered().length === 1 ? "card" : "cards"} studied in {durationText(answered().reduce((s, a) => s + a.ms, 0))}.
                  </p>
                  <p class="flex gap-4 text-sm tabular-nums">
                    <For each={kRatings}>
                      {(rating) => (
                        <span class={kRatingLook[rating]}>
                          {kLabels[rating]} {tally(rating)}
                        </span>
                      )}
                    </For>
                  </p>
                </Show>
                <For each={preset() ? limitTexts(preset()!, props.counts()?.decks.find((d) => d.deck === props.deck)) : []}>
                  {(text) => (
                    <p class="q-muted text-sm" data-testid="stop-reason">
                      Stopped: {text}.
                    </p>
                  )}
                </For>
                <div class="mt-2 flex gap-2">
                  <button class={kPrimary} onClick={() => props.back()}>
                    Back to the decks
                  </button>
                  <button class={kButton} onClick={() => void start()} disabled={busy()}>
                    Look for more
                  </button>
                </div>
              </div>
            </Show>
          }
        >
          {(shown) => (
            <article class="mx-auto flex max-w-2xl flex-col items-center gap-4 px-6 py-10 text-center" data-testid="card" data-card={shown().cardId} data-template={shown().template}>
              <Show when={shown().section || shown().template}>
                <p class="q-muted text-xs uppercase tracking-wide">
                  {[shown().section, shown().template].filter(Boolean).join(" · ")}
                </p>
              </Show>
              <Side text={shown().front} testId="card-front" />
              <Show when={revealed()}>
                <hr class="w-full q-line" />
                <Side text={shown().back} testId="card-back" />
              </Show>
            </article>
          )}
        </Show>
      </div>
      <Show when={card()}>
        {/* A narrow pane shrinks the answers, then wraps them: none runs off the side. */}
        <footer class="q-panel flex min-h-[4.5rem] flex-wrap items-center justify-center gap-3 border-t q-line px-4 py-3" data-testid="answer-bar">
          <Show
            when={revealed()}
            fallback={
              <button class={`${kPrimary} min-w-[12rem]`} onClick={reveal} disabled={busy()} data-testid="show-answer">
                Show answer <kbd class="ml-1 text-xs opacity-80">Space</kbd>
              </button>
            }
          >
            <For each={kRatings}>
              {(rating, i) => (
                <button
                  class={`${kButton} flex min-w-[4.5rem] max-w-[6.5rem] flex-[1_1_0%] flex-col items-center py-1.5`}
                  onClick={() => void answer(rating)}
                  disabled={busy()}
                  data-rating={rating}
                  data-seconds={card()?.intervals ? String(card()!.intervals![rating]) : ""}
                  title={`${kLabels[rating]} (${i() + 1})`}
                >
                  <span class={`text-xs tabular-nums ${kRatingLook[rating]}`} data-testid="wait">
                    {card()?.intervals ? waitText(card()!.intervals![rating]) : ""}
                  </span>
                  <span class="font-medium">{kLabels[rating]}</span>
                  <kbd class="q-muted text-[10px]">{i() + 1}</kbd>
                </button>
              )}
            </For>
          </Show>
        </footer>
      </Show>
    </section>
  );
}
