// The page kit's rules that need no framework: row letters and their keys,
// the palette's matching, and the choice of the front tab kind.

// The letter of the row at index (A for the first), none past Z.
export function rowLetter(index: number): string {
  return index < 26 ? String.fromCharCode(65 + index) : "";
}

// Letter keys open rows: a single letter without Alt, Ctrl or Meta, not
// repeated, not typed into a field.
export function letterIndex(event: Pick<KeyboardEvent, "altKey" | "ctrlKey" | "metaKey" | "repeat" | "key" | "target">): number {
  if (event.altKey || event.ctrlKey || event.metaKey || event.repeat) return -1;
  if (isTyping(event.target)) return -1;
  if (event.key.length !== 1) return -1;
  const code = event.key.toUpperCase().charCodeAt(0);
  if (code < 65 || code > 90) return -1;
  return code - 65;
}

export function isTyping(target: EventTarget | null): boolean {
  const el = target as { tagName?: string; isContentEditable?: boolean } | null;
  if (!el || typeof el.tagName !== "string") return false;
  const tag = el.tagName;
  return tag === "INPUT" || tag === "TEXTAREA" || tag === "SELECT" || el.isContentEditable === true;
}

export interface Matchable {
  id: string;
  title: string;
}

export function matches(item: Matchable, query: string): boolean {
  const q = query.trim().toLowerCase();
  if (!q) return true;
  const text = `${item.title} ${item.id}`.toLowerCase();
  return q.split(/\s+/).every((word) => text.includes(word));
}

// How well a matching title answers the query, best first: 0 the title
// begins with it, 1 each word of the query begins a word of the title, 2 it
// matched inside a word or only the id or heading ("import" in
// "...importer:link.downloadMedia").
export function matchRank(title: string, query: string): number {
  const q = query.trim().toLowerCase();
  const t = title.toLowerCase();
  if (t.startsWith(q)) return 0;
  const words = t.split(/[^\p{L}\p{N}]+/u);
  return q.split(/\s+/).every((word) => words.some((w) => w.startsWith(word))) ? 1 : 2;
}

// The matching items, best first, each group kept together under its
// heading: groups by their best item, items within a group by their own
// rank; ties keep the listed order. Without a query, the listed order.
export function rankMatches<T extends Matchable & { group?: string }>(items: T[], query: string): T[] {
  const found = items.filter((item) => matches({ id: item.id, title: `${item.title} ${item.group ?? ""}` }, query));
  if (!query.trim()) return found;
  const rank = new Map(found.map((item) => [item, matchRank(item.title, query)]));
  const best = new Map<string, number>();
  for (const item of found) best.set(item.group ?? "", Math.min(best.get(item.group ?? "") ?? 3, rank.get(item)!));
  const groups = [...best.keys()];
  const key = (item: T) => [best.get(item.group ?? "")!, groups.indexOf(item.group ?? ""), rank.get(item)!];
  return found
    .map((item, index) => ({ item, index, key: key(item) }))
    .sort((a, b) => a.key[0] - b.key[0] || a.key[1] - b.key[1] || a.key[2] - b.key[2] || a.index - b.index)
    .map(({ item }) => item);
}

export interface Placement {
  pane?: string;
  order?: number;
}

// The first tab kind placed in the main pane, by placement order (none is
// 0); equal orders keep registration order.
export function frontKind<K extends { display?: Placement }>(kinds: K[]): K | undefined {
  return kinds
    .map((kind, index) => ({ kind, index }))
    .filter(({ kind }) => kind.display?.pane === "main")
    .sort((a, b) => (a.kind.display?.order ?? 0) - (b.kind.display?.order ?? 0) || a.index - b.index)[0]?.kind;
}

// What a dismissed notice is remembered by: its cause when it names one
// (the same cause again stays away, under any id and whatever else its
// words say), else its id and words with the counts taken out (a count that
// moves, such as the chunks an indexing run reached, is no new cause).
export function dismissalKey(notice: { id: string; source: string; text: string; detail?: string; fold?: string; cause?: string }): string {
  if (notice.cause) return `${notice.source}\ncause\n${notice.cause}`;
  return `${notice.source}\n${notice.id}\n${`${notice.text}\n${notice.detail ?? ""}\n${notice.fold ?? ""}`.replace(/\d+/g, "#")}`;
}
