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

