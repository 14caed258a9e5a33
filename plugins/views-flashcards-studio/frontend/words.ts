// The view's words for what the backend answers: waits, deck names, stop
// reasons and the limits that closed a budget.
import type { DeckCardsDue, PresetCardsDue, StopReason } from "./api";

// A wait in whole seconds the way a review button shows it: "<1m", "10m",
// "3h", "4d", "1.5mo", "2y".
export function waitText(seconds: number): string {
  if (seconds < 60) return "<1m";
  const minutes = seconds / 60;
  if (minutes < 60) return `${Math.round(minutes)}m`;
  const hours = minutes / 60;
  if (hours < 24) return `${Math.round(hours)}h`;
  const days = hours / 24;
  if (days < 30) return `${Math.round(days)}d`;
  if (days < 365) return `${trim(days / 30)}mo`;
  return `${trim(days / 365)}y`;
}

function trim(n: number): string {
  const tenths = Math.round(n * 10) / 10;
  return Number.isInteger(tenths) ? String(tenths) : tenths.toFixed(1);
}

// A deck's name: its note's file name without the folder and ".md".
export function deckName(path: string): string {
  const name = path.slice(path.lastIndexOf("/") + 1);
  return name.toLowerCase().endsWith(".md") ? name.slice(0, -3) : name;
}

const kStops: Record<Exclude<StopReason, "nothing" | "">, string> = {
  no_day: "the preset aims at a day but names none",
  past_day: "the day the preset aimed at has passed",
  no_cards: "the preset allows no new cards and no reviews a day",
  no_minutes: "the preset allows no minutes a day",
  no_week: "the preset gives every day of the week no share of the load",
  no_load: "the preset gives today no share of the load",
};

// Why a preset schedules nothing today, or "" when it does.
export function stopText(reason: StopReason): string {
  return reason && reason !== "nothing" ? kStops[reason] ?? reason : "";
}

const kBudgets: Record<string, string> = {
  new_a_day: "daily limit of new cards reached",
  reviews_a_day: "daily limit of reviews reached",
  minutes_a_day: "daily limit of minutes reached",
  backlog: "backlog limit reached",
  by_date: "the target day's share reached",
  paused: "paused",
};

// What ends today's study of a deck under a preset: the preset's stop
// reason, else each budget that holds back cards still waiting (the deck
// has cards never shown but no new card is pending, or reviews are spent),
// named by the limit the backend says closes it.
export function limitTexts(preset: PresetCardsDue, deck?: DeckCardsDue): string[] {
  const stop = stopText(preset.stopsOn);
  if (stop) return [stop];
  const out: string[] = [];
  const name = (budget: string) => kBudgets[budget] ?? budget;
  if (preset.pendingNew === 0 && (deck?.unbegun ?? 0) > 0 && preset.closesNew) out.push(name(preset.closesNew));
  if (preset.pendingReviews === 0 && preset.reviewedReviews > 0 && preset.reviewedReviews >= preset.reviews && preset.closesReviews) {
    out.push(name(preset.closesReviews));
  }
  if (preset.closesMinutes && preset.minutes > 0 && preset.durationMs >= preset.minutes * 60_000) out.push(name(preset.closesMinutes));
  return [...new Set(out)];
}

// A day name (year-month-day) so many days from another.
export function dayPlus(day: string, days: number): string {
  const [y, m, d] = day.split("-").map(Number);
  const at = new Date(Date.UTC(y, m - 1, d + days));
  return at.toISOString().slice(0, 10);
}

export function durationText(ms: number): string {
  const seconds = Math.round(ms / 1000);
  if (seconds < 60) return `${seconds} s`;
  const minutes = Math.floor(seconds / 60);
  return `${minutes} min ${seconds % 60} s`;
}

// Why cards were given new ids: theirs were none. The deck is named when the
// words stand outside its own page.
export function renumberedText(cards: number, deck?: string): string {
  const which = `${cards} ${cards === 1 ? "card" : "cards"}${deck ? ` of ${deckName(deck)}` : ""}`;
  const given = cards === 1 ? "it was given a new one" : "they were given new ones";
  return `${which} carried an id that is no card id (a card id is ten characters, digits or lower-case letters other than i, l, o and u), so ${given} in the note.`;
}

// Whether a card read without an id carries a word meant as one in its
// heading (a caret and more): writing the deck gives it a new id.
export function carriesForeignId(card: { cardId: string; heading: string }): boolean {
  if (card.cardId) return false;
  const word = card.heading.slice(card.heading.lastIndexOf(" ") + 1);
  return word.length > 1 && word.startsWith("^");
}
