// The plugin backend's view API as the view uses it: its records, as the
// backend writes them, and one typed call per method.
import type { FrontendContext } from "@quorl/kit";

export const kService = "qx.quorl.views.flashcards.studio";

export interface FileStat {
  path: string;
  size: number;
  hash: string;
  mtime: string;
  version: string;
}

export interface DeckCardsDue {
  deck: string;
  reviewCards: number;
  due: number;
  new: number;
  reviewed: number;
  learned: number;
  unbegun: number;
}

export type StopReason = "nothing" | "no_day" | "no_load" | "no_week" | "no_cards" | "past_day" | "no_minutes" | "";

export interface PresetCardsDue {
  preset: string;
  title: string;
  decks: number;
  cards: number;
  pendingReviews: number;
  pendingNew: number;
  reviewed: number;
  durationMs: number;
  reviewedNew: number;
  reviewedReviews: number;
  new: number;
  reviews: number;
  minutes: number;
  closesNew: string;
  closesReviews: string;
  closesMinutes: string;
  closesBacklog: string;
  stopsOn: StopReason;
}

export interface VaultCardsDue {
  id: string;
  name: string;
  path: string;
  reviewCards: number;
  due: number;
  new: number;
  decks: DeckCardsDue[];
  presets: PresetCardsDue[];
  unread: string;
  isIndexing: boolean;
}

export interface WatchCardsDueEvent {
  vaults: VaultCardsDue[];
  day: string;
  counted?: VaultCardsDue;
}

export interface Intervals {
  again: number;
  hard: number;
  good: number;
  easy: number;
}

export interface SessionCard {
  deck: string;
  section: string;
  cardId: string;
  template: string;
  heading: string;
  front: string;
  back: string;
  isNew: boolean;
  due: string;
  intervals?: Intervals;
}

export interface Session {
  run: string;
  cards: SessionCard[];
  unwritten: string[];
  skipped: number;
  // Decks whose cards carried ids that are none, given new ones as the
  // session opened; absent when there was none.
  renumbered?: { deck: string; cards: number }[];
}

export type Rating = keyof Intervals;
export const kRatings: Rating[] = ["again", "hard", "good", "easy"];

export interface ReviewDay {
  day: string;
  reviewed: number;
  again: number;
  hard: number;
  good: number;
  easy: number;
  tested: number;
  recalled: number;
}

export interface ReviewDays {
  days: ReviewDay[];
  due: ReviewDay[];
  streak: number;
  reviewed: number;
}

export interface Settings {
  goal: string;
  byDate: string;
  minutesADay: number;
  newADay: number;
  reviewsADay: number;
  retention: number;
  hasEvenLoad: boolean;
  counts: string;
  backlog: number;
  load: Record<string, number>;
  learned: string;
  interval: number;
}

export interface Preset {
  path: string;
  title: string;
  settings?: Settings;
  problems: string[];
  stops: StopReason;
  stopsOn: StopReason;
}

export interface CurvePoint {
  at: number;
  value: number;
  day: string;
}

export interface Point {
  reviews: number;
  minutes: number;
  retained: number;
  due: number;
  through: number;
  isEnough: boolean;
  closed: string[];
  learned: number;
}

export interface Curve {
  goal: string;
  grid: number[];
  days: string[];
  at: Point[];
  now?: CurvePoint;
  suggested?: CurvePoint;
  decks: number;
  cards: number;
  overdue: number;
  unbegun: number;
}

export interface Bounds {
  min: number;
  max: number;
}

export interface CardTemplate {
  name: string;
  front: string;
  back: string;
  preamble: string;
}

export interface CardModel {
  path: string;
  title: string;
  fields: string[];
  templates: CardTemplate[];
  problems: { kind: string; text: string }[];
  preamble: string;
  tail: string;
}

export interface DeckValue {
  field: string;
  text: string;
}

export interface DeckSection {
  name: string;
  preamble: string;
}

export interface DeckCard {
  cardId: string;
  sectionIndex?: number;
  heading: string;
  cardModelLink: string;
  preamble: string;
  values: DeckValue[];
  cardModelPath?: string;
}

export interface Deck {
  path: string;
  title: string;
  preamble: string;
  cards: DeckCard[];
  sections: DeckSection[];
  problems: { kind: string; text: string }[];
  tail: string;
}

export interface Written {
  error?: string;
  at?: FileStat;
  bound?: number;
  isIndexOutdated: boolean;
}

export interface DeckNeighbor {
  address: string;
  path: string;
  title: string;
  body: string;
  label: string;
  isPointedAt: boolean;
  isAmbiguous: boolean;
  error?: string;
}

export interface Created {
  path: string;
  error?: string;
  isIndexOutdated: boolean;
}

// The calls, each in the vault the tab shows ("" for the window's own).
export function apiOf(ctx: FrontendContext) {
  const call = <T>(method: string, request: unknown = {}) => ctx.api.call(kService, method, request) as Promise<T>;
  return {
    // firstCards: only that many of the deck's first cards; cardCount is the deck's.
    readDeck: (path: string, firstCards?: number) =>
      call<{ deck?: Deck; cardCount?: number; error?: string; at?: FileStat; bound: number }>("ReadDeck", firstCards ? { path, firstCards } : { path }),
    writeDeck: (deck: Deck, baseline?: FileStat) =>
      call<Written>("WriteDeck", { path: deck.path, preamble: deck.preamble, cards: deck.cards, sections: deck.sections, baseline, tail: deck.tail }),
    writeCardModel: (model: CardModel, baseline?: FileStat) =>
      call<Written>("WriteCardModel", {
        path: model.path,
        fields: model.fields,
        templates: model.templates,
        baseline,
        preamble: model.preamble,
        tail: model.tail,
      }),
    getDeckNeighborhood: (vault: string, deck: string) => call<{ notes: DeckNeighbor[]; unread: number }>("GetDeckNeighborhood", { vault, deck }),
    watchCardsDue: (signal: AbortSignal) => ctx.api.stream(kService, "WatchCardsDue", {}, signal) as AsyncIterable<WatchCardsDueEvent>,
    watchReloads: (signal: AbortSignal) => ctx.api.stream(kService, "WatchReloads", {}, signal) as AsyncIterable<{ reload: boolean }>,
    createDeck: (title: string, path = "") => call<Created>("CreateDeck", { title, path }),
    startSession: (vault: string, deck: string) => call<Session>("StartSession", { vault, deck }),
    recordReview: (vault: string, run: string, card: SessionCard, rating: Rating, durationMs: number) =>
      call<{ answer: string }>("RecordReview", { vault, run, cardId: card.cardId, template: card.template, rating, durationMs }),
    undoReview: (vault: string, run: string, answer: string) => call<Record<string, never>>("UndoReview", { vault, run, answer }),
    listReviewDays: (vault: string, from: string, to: string) => call<ReviewDays>("ListReviewDays", { vault, from, to }),
    listPresets: () => call<{ presets: { path: string; title: string }[] }>("ListPresets"),
    readPreset: (path: string) => call<{ preset?: Preset; error?: string }>("ReadPreset", { path }),
    getVaultDeckPreset: (vault: string, deck: string) => call<{ preset?: Preset; error?: string }>("GetVaultDeckPreset", { vault, deck }),
    computeCurve: (path: string, settings?: Settings) => call<{ curve?: Curve }>("ComputeCurve", { path, settings }),
    readPresetAt: (path: string) =>
      call<{ preset?: Preset; error?: string; at?: FileStat; bounds?: Record<string, Bounds> }>("ReadPreset", { path }),
    createPreset: (title: string) => call<Created>("CreatePreset", { title, path: "" }),
    writePreset: (path: string, settings: Settings, baseline?: FileStat) =>
      call<{ error?: string; at?: FileStat }>("WritePreset", { path, settings, baseline }),
    getDeckPreset: (deck: string) => call<{ preset?: Preset; error?: string; at?: FileStat }>("GetDeckPreset", { deck }),
    scheduleDeck: (deck: string, preset: string, baseline?: FileStat) =>
      call<{ error?: string; at?: FileStat }>("ScheduleDeck", { deck, preset, baseline }),
    listCardModels: () => call<{ cardModels: { path: string; title: string; fields: string[] }[]; total: number }>("ListCardModels", { limit: 0 }),
    createCardModel: (title: string, fields: string[]) => call<Created>("CreateCardModel", { title, path: "", fields }),
    readCardModel: (path: string) => call<{ cardModel?: CardModel; error?: string; at?: FileStat }>("ReadCardModel", { path }),
    renameCardModelField: (path: string, from: string, to: string, baseline?: FileStat) =>
      call<{ decks: string[]; cards: number; notWritten: { path: string }[]; error?: string; at?: FileStat }>("RenameCardModelField", {
        path,
        from,
        to,
        baseline,
      }),
  };
}

export type Api = ReturnType<typeof apiOf>;
