// The cards of one deck: each card's heading and field values, edited in
// place, and a new card of a chosen card model. Each save writes the whole
// deck note through the backend, which keeps the note's other text as it
// was and refuses a write over a change made since the deck was read.
import { createEffect, createMemo, createResource, createSignal, For, on, onCleanup, onMount, Show } from "solid-js";
import { createRowWindow } from "@quorl/kit";
import type { Api, Deck, DeckCard, FileStat } from "./api";
import type { CountsFeed } from "./feed";
import { Screen, failureText } from "./screen";
import { kButton, kPrimary } from "./look";
import { carriesForeignId, deckName, renumberedText } from "./words";

const kRefusals: Record<string, string> = {
  conflict: "The deck changed on disk since it was read; it was read again.",
  deck_too_large: "The deck would be too large to write.",
  not_found: "The deck's note is gone.",
};
const refusal = (code: string) => kRefusals[code] ?? `Not written: ${code}.`;
// Card rows kept in the page above and below those in sight.
const kOverscan = 20;
// The cards read first, so that the list's first rows come before the
// whole deck (whose read and transfer grow with it) has.
const kFirstCards = 100;

// The link a card names its card model by: the model note's name (the
// backend writes it as a wikilink).
const linkOf = (path: string) => deckName(path);

function CardForm(props: {
  card: DeckCard;
  fields: string[];
  saving: boolean;
  save: (card: DeckCard) => void;
  cancel: () => void;
  // Where what was typed is kept beyond the form: a row's form scrolled out
  // of the list and back finds it there.
  draft?: { get: () => Record<string, string> | undefined; set: (values: Record<string, string>) => void };
}) {
  const initial = () => Object.fromEntries(props.fields.map((f) => [f, props.card.values.find((v) => v.field === f)?.text ?? ""]));
  const [values, setValues] = createSignal<Record<string, string>>(props.draft?.get() ?? initial());
  const submit = (event: Event) => {
    event.preventDefault();
    // Fields the model no longer declares keep their values.
    const others = props.card.values.filter((v) => !props.fields.includes(v.field));
    // The backend heads a card with its first field's value.
    const first = props.fields[0];
    props.save({
      ...props.card,
      heading: (first ? values()[first] ?? "" : props.card.heading).split("\n")[0].trim() || props.card.heading,
      values: [...props.fields.map((field) => ({ field, text: values()[field] ?? "" })), ...others],
    });
  };
  return (
    <form class="flex flex-col gap-2 rounded border q-line p-3" onSubmit={submit} data-testid="card-form">
      <For each={props.fields}>
        {(field) => (
          <label class="flex flex-col gap-1 text-sm">
            <span class="q-muted text-xs">{field}</span>
            <textarea
              class="min-h-[3rem] rounded border q-line q-bg px-2 py-1 font-mono text-xs"
              aria-label={field}
              value={values()[field] ?? ""}
              onInput={(e) => {
                const text = e.currentTarget.value;
                const next = setValues((v) => ({ ...v, [field]: text }));
                props.draft?.set(next);
              }}
            />
          </label>
        )}
      </For>
      <div class="flex gap-2">
        <button class={kPrimary} type="submit" disabled={props.saving}>
          Save card
        </button>
        <button class={kButton} type="button" onClick={() => props.cancel()}>
          Cancel
        </button>
      </div>
    </form>
  );
}

// The notes the deck links to and those that link to it, with the start of
// each one's text, as the backend finds them in the index.
function Neighborhood(props: { api: Api; vault: string; deck: string }) {
  const [around] = createResource(() => props.deck, (deck) => props.api.getDeckNeighborhood(props.vault, deck));
  return (
    <section class="flex flex-col gap-2 border-t q-line pt-4" data-testid="neighborhood">
      <h2 class="font-semibold">Linked notes</h2>
      <Show when={around.error}>
        <p role="alert" class="text-sm text-red-600">
          {String(around.error?.message ?? around.error)}
        </p>
      </Show>
      <Show when={around()}>
        {(a) => (
          <ul class="flex flex-col gap-2 text-sm">
            <For each={a().notes} fallback={<li class="q-muted">No note links to this deck, and it links to none but its card models.</li>}>
              {(n) => (
                <li class="rounded border q-line px-3 py-2" data-neighbor={n.path || n.address}>
                  <p class="flex gap-2">
                    <span class="q-muted" title={n.isPointedAt ? "The deck links to it" : "It links to the deck"}>
                      {n.isPointedAt ? "→" : "←"}
                    </span>
                    <span class="font-medium">{n.title || n.address || n.path}</span>
                    <Show when={!n.path}>
                      <span class="q-muted">(no such note)</span>
                    </Show>
                    <Show when={n.isAmbiguous}>
                      <span class="q-muted">(several notes of that name)</span>
                    </Show>
                  </p>
                  <Show when={n.body.trim()}>
                    <p class="q-muted mt-1 line-clamp-2 whitespace-pre-wrap text-xs">{n.body.trim().slice(0, 300)}</p>
                  </Show>
                </li>
              )}
            </For>
            <Show when={a().unread > 0}>
              <li class="q-muted text-xs">and {a().unread} more.</li>
            </Show>
          </ul>
        )}
      </Show>
    </section>
  );
}

// The deck's cards, one row each, with only the rows in sight of the
// view's scroller and some around them in the page: a deck of 50,000 cards
// drawn whole took the page 15 s and 1.5 GB. A row is one line of heading
// and one of values, so all are of one height; the row edited is taller
// and is not measured.
function CardList(props: {
  cards: DeckCard[];
  // The deck's cards, of which cards may hold only the first ones yet.
  count: number;
  // Whether the whole deck has come, which the edits write.
  whole: boolean;
  editing: number | undefined;
  saving: boolean;
  fieldsOf: (card: DeckCard) => string[];
  edit: (index: number) => void;
  save: (index: number, card: DeckCard) => void;
  cancel: () => void;
  draft: { get: () => Record<string, string> | undefined; set: (values: Record<string, string>) => void };
}) {
  let list: HTMLOListElement | undefined;
  const rows = createRowWindow({
    count: () => props.count,
    overscan: kOverscan,
    sample: () => list?.querySelector<HTMLElement>("li[data-card]:not([data-editing])"),
    guess: 60,
  });
  const shown = createMemo(() => props.cards.slice(rows.span().first, rows.span().last));
  createEffect(() => {
    shown();
    rows.measure();
  });
  let scroller: HTMLElement | undefined;
  const follow = () => {
    if (!list) return;
    const had = list.contains(document.activeElement);
    const sight = scroller?.getBoundingClientRect() ?? { top: 0, height: window.innerHeight };
    rows.see(sight.top - list.getBoundingClientRect().top, scroller?.clientHeight || window.innerHeight);
    // A focused row scrolled out of the page leaves the keys to the list.
    if (had && !list.contains(document.activeElement)) list.focus({ preventScroll: true });
  };
  onMount(() => {
    // The view's own scroller, else the page's.
    for (let at = list?.parentElement; at && !scroller; at = at.parentElement) {
      if (/auto|scroll/.test(getComputedStyle(at).overflowY)) scroller = at;
    }
    const target: HTMLElement | Window = scroller ?? window;
    target.addEventListener("scroll", follow, { passive: true });
    const watch = new ResizeObserver(follow);
    if (scroller) watch.observe(scroller);
    if (list) watch.observe(list);
    follow();
    onCleanup(() => {
      target.removeEventListener("scroll", follow);
      watch.disconnect();
    });
  });
  return (
    <ol class="flex flex-col outline-none" data-testid="deck-cards" tabindex="-1" ref={list}>
      <Show when={props.count === 0}>
        <li class="q-muted text-sm">This deck has no cards yet.</li>
      </Show>
      <li role="none" aria-hidden="true" style={{ height: `${rows.before()}px` }} />
      <For each={shown()}>
        {(card, i) => {
          const at = () => rows.span().first + i();
          return (
            <li
              class="pb-2"
              data-card={card.cardId}
              data-index={at()}
              data-editing={props.editing === at() ? "yes" : undefined}
              aria-posinset={at() + 1}
              aria-setsize={props.count}
            >
              <Show
                when={props.editing === at()}
                fallback={
                  <div class="flex items-start gap-3 rounded border q-line px-3 py-2 text-sm">
                    <div class="min-w-0 flex-1">
                      <p class="truncate font-medium">{card.heading}</p>
                      <p class="q-muted truncate text-xs">{card.values.map((v) => `${v.field}: ${v.text.trim()}`).join(" · ")}</p>
                    </div>
                    <button class="q-muted text-xs underline" onClick={() => props.edit(at())} disabled={props.saving || !props.whole}>
                      Edit
                    </button>
                  </div>
                }
              >
                <CardForm
                  card={card}
                  fields={props.fieldsOf(card)}
                  saving={props.saving}
                  save={(c) => props.save(at(), c)}
                  cancel={() => props.cancel()}
                  draft={props.draft}
                />
              </Show>
            </li>
          );
        }}
      </For>
      {/* Rows of the span not read yet hold their place too. */}
      <li role="none" aria-hidden="true" style={{ height: `${(props.count - rows.span().first - shown().length) * rows.rowHeight()}px` }} />
    </ol>
  );
}

export function DeckCards(props: { api: Api; feed: CountsFeed; vault: string; deck: string; back: () => void }) {
  const [reply, { refetch }] = createResource(() => props.deck, (path) => props.api.readDeck(path));
  // Its first cards, shown until the whole deck is in; a failure here is
  // told by the whole read.
  const [first] = createResource(
    () => props.deck,
    (path) => props.api.readDeck(path, kFirstCards).catch(() => undefined),
  );
  const [models] = createResource(() => props.api.listCardModels());
  // What keeps the deck from the preset it means to name (a link without a
  // role, one that reaches no note): the deck then follows the defaults.
  const [preset] = createResource(
    () => props.deck,
    (path) => props.api.getVaultDeckPreset(props.vault, path).catch(() => undefined),
  );
  const [deck, setDeck] = createSignal<Deck | undefined>();
  // The deck listed: the whole one once read (read straight from the reply,
  // so that the list is not dropped for the moment before deck() has it),
  // its first cards until then.
  const whole = () => deck() ?? (reply.error ? undefined : reply()?.deck);
  const listed = () => whole() ?? (reply.error || reply.state === "ready" ? undefined : first()?.deck);
  const [at, setAt] = createSignal<FileStat | undefined>();
  // The card edited: its index, or -1 for a new one.
  const [editing, setEditing] = createSignal<number | undefined>();
  // What was typed in the form of the card edited.
  const [draft, setDraft] = createSignal<Record<string, string> | undefined>();
  const startEditing = (index: number) => {
    setDraft(undefined);
    setEditing(index);
  };
  const [model, setModel] = createSignal("");
  const [saving, setSaving] = createSignal(false);
  const [message, setMessage] = createSignal("");
  createEffect(
    on(reply, (r) => {
      setDeck(r?.deck);
      setAt(r?.at);
    }),
  );
  createEffect(() => {
    const first = models()?.cardModels[0]?.path;
    if (!model() && first) setModel(first);
  });
  const fieldsOf = (card: DeckCard) =>
    models()?.cardModels.find((m) => m.path === card.cardModelPath)?.fields ?? card.values.map((v) => v.field);

  const write = async (cards: DeckCard[]) => {
    const d = deck();
    if (!d || saving()) return;
    setSaving(true);
    setMessage("");
    try {
      const written = await props.api.writeDeck({ ...d, cards }, at());
      if (written.error) {
        setMessage(refusal(written.error));
        if (written.error === "conflict") void refetch();
        return;
      }
      setEditing(undefined);
      // Ids that are none were replaced as the deck was written.
      const renumbered = cards.filter(carriesForeignId).length;
      setMessage(renumbered > 0 ? `Saved. ${renumberedText(renumbered)}` : "Saved.");
      props.feed.refresh();
      void refetch();
    } catch (err) {
      setMessage(failureText(err));
    } finally {
      setSaving(false);
    }
  };
  const save = (index: number, card: DeckCard) => {
    const cards = deck()?.cards ?? [];
    // A new card goes last, in the last card's section; its id is given
    // when it is first reviewed.
    if (index < 0) void write([...cards, { ...card, sectionIndex: cards.at(-1)?.sectionIndex }]);
    else void write(cards.map((c, i) => (i === index ? card : c)));
  };
  const blank = (): DeckCard => ({
    cardId: "",
    heading: "",
    cardModelLink: linkOf(model()),
    cardModelPath: model(),
    preamble: "",
    values: [],
  });

  return (
    <Screen testid="flashcards-deck" deck={props.deck} title={deck()?.title || first()?.deck?.title || deckName(props.deck)} back={props.back}>
      <Show when={reply.error}>
        <p role="alert" class="rounded border border-red-500 px-3 py-2 text-sm">
          {String(reply.error?.message ?? reply.error)}
        </p>
      </Show>
      <Show when={reply()?.error}>
        <p role="alert" class="text-sm">
          {refusal(reply()!.error!)}
        </p>
      </Show>
      <For each={deck()?.problems ?? []}>{(p) => <p class="text-sm text-red-600">{p.text || p.kind}</p>}</For>
      <For each={preset()?.preset?.problems ?? []}>
        {(p) => (
          <p class="text-sm text-red-600" data-testid="preset-problem">
            Preset: {p}.
          </p>
        )}
      </For>
      <Show when={listed()}>
        {(d) => (
          <CardList
            cards={d().cards}
            count={whole() ? d().cards.length : first()?.cardCount ?? d().cards.length}
            whole={!!whole()}
            editing={editing()}
            saving={saving()}
            fieldsOf={fieldsOf}
            edit={startEditing}
            save={save}
            cancel={() => setEditing(undefined)}
            draft={{ get: draft, set: setDraft }}
          />
        )}
      </Show>
      <Show
        when={editing() === -1}
        fallback={
          <div class="flex flex-wrap items-center gap-2">
            <select class="rounded border q-line q-bg px-2 py-1 text-sm" aria-label="Card model of the new card" value={model()} onChange={(e) => setModel(e.currentTarget.value)}>
              <For each={models()?.cardModels ?? []}>{(m) => <option value={m.path}>{m.title || deckName(m.path)}</option>}</For>
            </select>
            <button class={kButton} onClick={() => startEditing(-1)} disabled={!deck() || !model()}>
              Add card
            </button>
            <Show when={(models()?.cardModels.length ?? 1) === 0}>
              <span class="q-muted text-sm">Make a card model first: its fields are what a card fills.</span>
            </Show>
          </div>
        }
      >
        <CardForm card={blank()} fields={models()?.cardModels.find((m) => m.path === model())?.fields ?? []} saving={saving()} save={(c) => save(-1, c)} cancel={() => setEditing(undefined)} />
      </Show>
      <Show when={message()}>
        <p class="q-muted text-sm" role="status" data-testid="deck-cards-message">
          {message()}
        </p>
      </Show>
      <Neighborhood api={props.api} vault={props.vault} deck={props.deck} />
    </Screen>
  );
}
