// The deck list: every deck of the vault with its new, learned and due
// cards as the backend last counted them, a deck renamed (its note, through
// the window's note service, which mends the links to it), and a field to
// make a deck.
import { createEffect, createSignal, For, Show, untrack } from "solid-js";
import { errorText, laterClient, RowTable } from "@quorl/kit";
import { kService, type Api, type VaultCardsDue } from "./api";
import type { CountsFeed } from "./feed";
import { kButton, kDue, kNew, kPrimary } from "./look";
import { deckName } from "./words";

const kCreateRefusals: Record<string, string> = {
  already_exists: "A note of that name is already there.",
  invalid_name: "No file name can be made from that title.",
};

export function DeckList(props: {
  api: Api;
  feed: CountsFeed;
  counts: () => VaultCardsDue | undefined;
  review: (deck: string) => void;
  go: (screen: { kind: "statistics" } | { kind: "presets" } | { kind: "models" } | { kind: "deck"; deck: string }) => void;
}) {
  const notes = laterClient((q) => q.NoteService, kService);
  const [renaming, setRenaming] = createSignal("");
  const [newName, setNewName] = createSignal("");
  const rename = async (event: Event) => {
    event.preventDefault();
    const path = renaming();
    const name = newName().trim();
    if (!path || !name || name === deckName(path)) {
      setRenaming("");
      return;
    }
    setMessage("");
    try {
      const reply = await notes.renameNote({ path, title: name });
      // The window's messages, loaded with its client on the first rename.
      const { ErrorCode } = await import("@quorl/quorl");
      if ((reply.error !== undefined && reply.error !== ErrorCode.UNSPECIFIED) || !reply.path) {
        setMessage(
          reply.error === ErrorCode.ALREADY_EXISTS
            ? "A note of that name is already there."
            : reply.error === ErrorCode.INVALID_NAME
              ? "That name cannot name a file."
              : `The deck was not renamed (${ErrorCode[reply.error ?? 0] ?? reply.error}).`,
        );
        return;
      }
      setRenaming("");
      setMessage(`Renamed to ${deckName(reply.path)}.`);
      props.feed.refresh();
    } catch (err) {
      setMessage(errorText(err));
    }
  };
  const [title, setTitle] = createSignal("");
  const [message, setMessage] = createSignal("");
  const [creating, setCreating] = createSignal(false);
  const decks = () => props.counts()?.decks ?? [];

  const create = async (event: Event) => {
    event.preventDefault();
    const name = title().trim();
    if (!name || creating()) return;
    setCreating(true);
    setMessage("");
    try {
      const made = await props.api.createDeck(name);
      if (made.error) setMessage(kCreateRefusals[made.error] ?? `The deck was not made: ${made.error}.`);
      else {
        setTitle("");
        props.feed.refresh();
        // A new deck has no cards yet: they come first.
        props.go({ kind: "deck", deck: made.path });
      }
    } catch (err) {
      setMessage(err instanceof Error ? err.message : String(err));
    } finally {
      setCreating(false);
    }
  };

  return (
    <section class="mx-auto flex w-full max-w-2xl flex-col gap-4 px-6 py-8" data-testid="flashcards-decks">
      <header class="flex items-baseline justify-between">
        <h1 class="text-2xl font-semibold">Decks</h1>
        <Show when={props.feed.day()}>
          <span class="q-muted text-xs" data-testid="review-day">
            {props.feed.day()}
          </span>
        </Show>
      </header>
      <Show when={props.counts()?.isIndexing}>
        <p class="q-muted flex items-center gap-2" role="status">
          <span class="quorl-spinner" />
          The vault is still being indexed; its decks are counted once that is done.
        </p>
      </Show>
      <Show when={props.counts()?.unread}>
        <p role="alert" class="rounded border border-red-500 px-3 py-2 text-sm">
          The decks could not be counted: {props.counts()!.unread}
        </p>
      </Show>
      <Show when={!props.counts() && !props.feed.problem()}>
        <p class="q-muted flex items-center gap-2" role="status">
          <span class="quorl-spinner" />
          Counting the cards…
        </p>
      </Show>
      <Show when={props.feed.problem()}>
        <p role="alert" class="rounded border border-red-500 px-3 py-2 text-sm">
          {props.feed.problem()}
        </p>
      </Show>
      <Show when={props.counts() && !props.counts()!.isIndexing && !props.counts()!.unread}>
        <Show
          when={decks().length > 0}
          fallback={
            <div class="rounded border q-line px-4 py-6 text-center" data-testid="no-decks">
              <p class="font-medium">No decks in this vault yet.</p>
              <p class="q-muted mt-1 text-sm">
                To start, make a card model under “Card models” (the fields a card fills, such as Front and Back), then
                make a deck below and add its cards under “Cards”. A deck is a note of type “deck”, so its cards can be
                written in the note editor too.
              </p>
            </div>
          }
        >
          <RowTable
            class="w-full border-collapse text-sm"
            testId="deck-table"
            head={
              <tr class="q-muted border-b q-line text-xs uppercase tracking-wide">
                <th class="py-2 text-left font-medium">Deck</th>
                <th class="w-20 py-2 text-right font-medium">New</th>
                <th class="w-20 py-2 text-right font-medium">Due</th>
                <th class="w-32" />
              </tr>
            }
            rows={decks()}
            row={(deck) => (
              <tr class="border-b q-line hover:bg-black/5" data-deck={deck.deck}>
                <td class="py-2">
                  <Show
                    when={renaming() === deck.deck}
                    fallback={
                      <button class="w-full text-left font-medium hover:underline" onClick={() => props.review(deck.deck)}>
                        {deckName(deck.deck)}
                      </button>
                    }
                  >
                    <form class="flex gap-2" onSubmit={rename}>
                      <input
                        class="flex-1 rounded border q-line q-bg px-2 py-0.5"
                        aria-label={`New name of ${deckName(deck.deck)}`}
                        value={newName()}
                        onInput={(e) => setNewName(e.currentTarget.value)}
                        onKeyDown={(e) => e.key === "Escape" && setRenaming("")}
                        ref={(el) => queueMicrotask(() => el.focus())}
                      />
                      <button class={kButton} type="submit">
                        Rename
                      </button>
                    </form>
                  </Show>
                  <span class="q-muted block text-xs">
                    {deck.reviewCards} {deck.reviewCards === 1 ? "card" : "cards"} · {deck.learned} learned
                    <Show when={deck.reviewed > 0}> · {deck.reviewed} answered today</Show>
                  </span>
                </td>
                <td class={`py-2 text-right tabular-nums ${deck.new > 0 ? kNew : "q-muted"}`} data-count="new">
                  {deck.new}
                </td>
                <td class={`py-2 text-right tabular-nums ${deck.due > 0 ? kDue : "q-muted"}`} data-count="due">
                  {deck.due}
                </td>
                <td class="whitespace-nowrap py-2 text-right">
                  <button
                    class="q-muted rounded px-1 text-xs hover:bg-black/10"
                    aria-label={`Cards of ${deckName(deck.deck)}`}
                    title="Add and edit cards"
                    onClick={() => props.go({ kind: "deck", deck: deck.deck })}
                  >
                    Cards
                  </button>
                  <button
                    class="q-muted rounded px-1 text-xs hover:bg-black/10"
                    aria-label={`Rename ${deckName(deck.deck)}`}
                    title="Rename the deck"
                    onClick={() => {
                      setNewName(deckName(deck.deck));
                      setRenaming(deck.deck);
                    }}
                  >
                    Rename
                  </button>
                  <button class="q-muted rounded px-1 hover:bg-black/10" aria-label={`Study ${deckName(deck.deck)}`} title="Study now" onClick={() => props.review(deck.deck)}>
                    ▶
                  </button>
                </td>
              </tr>
            )}
          />
        </Show>
      </Show>
      <form class="flex gap-2" onSubmit={create}>
        <input
          class="flex-1 rounded border q-line q-bg px-2 py-1"
          placeholder="New deck title"
          aria-label="New deck title"
          value={title()}
          onInput={(e) => setTitle(e.currentTarget.value)}
        />
        <button class={kPrimary} type="submit" disabled={creating() || !title().trim()}>
          Create deck
        </button>
      </form>
      <nav class="flex gap-2 border-t q-line pt-4">
        <button class={kButton} type="button" onClick={() => props.go({ kind: "statistics" })}>
          Statistics
        </button>
        <button class={kButton} type="button" onClick={() => props.go({ kind: "presets" })}>
          Presets
        </button>
        <button class={kButton} type="button" onClick={() => props.go({ kind: "models" })}>
          Card models
        </button>
      </nav>
      <Show when={message()}>
        <p class="q-muted text-sm" role="status" data-testid="deck-message">
          {message()}
        </p>
      </Show>
    </section>
  );
}

// The deck to review, chosen by typing part of its name: Enter studies the
// first deck that matches, a click any of them.
export function DeckPicker(props: { counts: () => VaultCardsDue | undefined; review: (deck: string) => void; cancel: () => void }) {
  const [filter, setFilter] = createSignal("");
  const matching = () => {
    const words = filter().trim().toLowerCase();
    return (props.counts()?.decks ?? []).filter((d) => deckName(d.deck).toLowerCase().includes(words));
  };
  // Enter pressed while the cards are still counted is kept: the first deck
  // then matching opens once the counts arrive.
  const [waiting, setWaiting] = createSignal(false);
  const choose = () => {
    if (!props.counts()) {
      setWaiting(true);
      return;
    }
    setWaiting(false);
    const first = matching()[0];
    if (first) props.review(first.deck);
  };
  createEffect(() => {
    if (waiting() && props.counts()) untrack(choose);
  });
  return (
    <section class="mx-auto flex w-full max-w-xl flex-col gap-3 px-6 py-8" data-testid="deck-picker">
      <h1 class="text-xl font-semibold">Review which deck?</h1>
      <form
        onSubmit={(e) => {
          e.preventDefault();
          choose();
        }}
      >
        <input
          class="w-full rounded border q-line q-bg px-2 py-1"
          aria-label="Deck name"
          placeholder="Type part of a deck's name"
          value={filter()}
          onInput={(e) => setFilter(e.currentTarget.value)}
          onKeyDown={(e) => e.key === "Escape" && props.cancel()}
          ref={(el) => queueMicrotask(() => el.focus())}
        />
      </form>
      <ul class="flex flex-col gap-1">
        <For each={matching()} fallback={<li class="q-muted text-sm">{props.counts() ? "No deck matches." : "Counting the cards…"}</li>}>
          {(deck) => (
            <li>
              <button class="flex w-full justify-between rounded px-2 py-1 text-left hover:bg-black/5" onClick={() => props.review(deck.deck)} data-deck={deck.deck}>
                <span class="font-medium">{deckName(deck.deck)}</span>
                <span class="text-sm tabular-nums">
                  <span class={kNew}>{deck.new}</span> · <span class={kDue}>{deck.due}</span>
                </span>
              </button>
            </li>
          )}
        </For>
      </ul>
    </section>
  );
}
