// The tags as the pane shows them: the tree built from the backend's map of
// note path to tags, each tag counting the distinct notes that have it or a
// tag nested under it, siblings by count (larger first), then by name.
export const kService = "qx.quorl.tools.taxonomy";

export interface TagNode {
  name: string;
  tag: string;
  count: number;
  children: TagNode[];
}

// Tags compare without case; the backend has already cleaned them (no
// leading "#", levels trimmed, NFC). Lower-casing stands in for Unicode
// case folding, which differs from it for a handful of characters only.
export const tagKey = (tag: string) => tag.normalize("NFC").toLowerCase();

interface Branch {
  name: string;
  tag: string;
  notes: Set<string>;
  children: Map<string, Branch>;
}

const byBytes = (a: string, b: string) => (a < b ? -1 : a > b ? 1 : 0);

// previous is the tree built before: a node whose tag, name, count and
// children are all as they were is that same node again, so a view keyed
// by the nodes redraws only the tags that changed.
export function buildTree(map: Record<string, string[]>, previous: TagNode[] = []): TagNode[] {
  const root: Branch = { name: "", tag: "", notes: new Set(), children: new Map() };
  for (const path of Object.keys(map).sort(byBytes)) {
    for (const tag of map[path] ?? []) {
      let at = root;
      for (const level of tag.split("/").filter((l) => l !== "")) {
        const key = tagKey(level);
        let child = at.children.get(key);
        if (!child) {
          child = { name: level, tag: at === root ? level : `${at.tag}/${level}`, notes: new Set(), children: new Map() };
          at.children.set(key, child);
        }
        child.notes.add(path);
        at = child;
      }
    }
  }
  const list = (branch: Branch, before: TagNode[]): TagNode[] => {
    const was = new Map(before.map((n) => [tagKey(n.name), n]));
    return [...branch.children.entries()]
      .map(([key, b]) => {
        const old = was.get(key);
        const children = list(b, old?.children ?? []);
        const same =
          old !== undefined &&
          old.name === b.name &&
          old.tag === b.tag &&
          old.count === b.notes.size &&
          old.children.length === children.length &&
          old.children.every((c, i) => c === children[i]);
        return same ? old : { name: b.name, tag: b.tag, count: b.notes.size, children };
      })
      .sort((a, b) => b.count - a.count || byBytes(tagKey(a.name), tagKey(b.name)) || byBytes(a.name, b.name));
  };
  return list(root, previous);
}

// A string of the query language holding text: in double quotes, with
// backslashes and double quotes escaped.
export function quoted(text: string): string {
  return `"${text.replace(/\\/g, "\\\\").replace(/"/g, '\\"')}"`;
}
export const hasTagQuery = (tag: string) => `hasTag(${quoted(tag)})`;

// The tags to offer for a note: the recent ones first, then the others by
// count, leaving out those the note has and, when typed is given, those
// that do not contain it.
export function suggestions(recent: string[], counted: { tag: string }[], has: string[], typed: string, most = 8): string[] {
  const taken = new Set(has.map(tagKey));
  const want = tagKey(typed.trim().replace(/^#/, ""));
  const out: string[] = [];
  for (const tag of [...recent, ...counted.map((c) => c.tag)]) {
    const key = tagKey(tag);
    if (taken.has(key) || (want && !key.includes(want))) continue;
    taken.add(key);
    out.push(tag);
    if (out.length === most) break;
  }
  return out;
}

export interface TagState {
  map: Record<string, string[]>;
  counted: { tag: string; count: number }[];
  recent: string[];
}

const strings = (v: unknown): string[] => (Array.isArray(v) ? v.filter((s): s is string => typeof s === "string") : []);

export function readTagMap(body: unknown): Record<string, string[]> {
  const tags = (body as { tags?: unknown } | undefined)?.tags;
  const out: Record<string, string[]> = {};
  if (typeof tags !== "object" || tags === null || Array.isArray(tags)) return out;
  for (const [path, list] of Object.entries(tags as Record<string, unknown>)) out[path] = strings(list);
  return out;
}

export function readTagList(body: unknown): { counted: { tag: string; count: number }[]; recent: string[] } {
  const r = (body ?? {}) as { tags?: unknown; recent?: unknown };
  const counted = Array.isArray(r.tags)
    ? r.tags
        .filter((t): t is { tag: string; count: number } => typeof t?.tag === "string")
        .map((t) => ({ tag: t.tag, count: typeof t.count === "number" ? t.count : 0 }))
    : [];
  return { counted, recent: strings(r.recent) };
}

export interface NoteTags {
  path: string;
  tags: string[];
  error: string;
}
export function readSetResult(body: unknown): NoteTags[] {
  const notes = (body as { notes?: unknown } | undefined)?.notes;
  return Array.isArray(notes)
    ? notes.map((n) => ({ path: String(n?.path ?? ""), tags: strings(n?.tags), error: typeof n?.error === "string" ? n.error : "" }))
    : [];
}

// The tags of several notes together: each tag once (spelled as the first
// note that has it spells it), with the notes that have it, in the order
// the notes and their tags come.
export interface HeldTag {
  tag: string;
  notes: string[];
}
export function heldTags(map: Record<string, string[]>, paths: string[]): HeldTag[] {
  const out: HeldTag[] = [];
  const at = new Map<string, HeldTag>();
  for (const path of paths) {
    for (const tag of map[path] ?? []) {
      const key = tagKey(tag);
      let held = at.get(key);
      if (!held) {
        held = { tag, notes: [] };
        at.set(key, held);
        out.push(held);
      }
      if (!held.notes.includes(path)) held.notes.push(path);
    }
  }
  return out;
}
