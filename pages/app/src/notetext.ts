// What the page reads out of note texts and paths by itself: names and
// folders, the wikilinks of a text and the one under the cursor, headings,
// the frontmatter block of a file, and search snippets turned into plain
// text. No framework, so the rules tests call it directly.

// The note's name as people see it: its file name without ".md".
export function noteName(path: string): string {
  const base = path.slice(path.lastIndexOf("/") + 1);
  return base.toLowerCase().endsWith(".md") ? base.slice(0, -3) : base;
}

// The folder a path lies in; "" for the vault's top.
export function folderOf(path: string): string {
  const at = path.lastIndexOf("/");
  return at < 0 ? "" : path.slice(0, at);
}

export function joinPath(folder: string, name: string): string {
  return folder === "" ? name : `${folder}/${name}`;
}

// The path without its ".md", as a link by path writes it.
export function withoutExtension(path: string): string {
  return path.toLowerCase().endsWith(".md") ? path.slice(0, -3) : path;
}

export interface WikiLink {
  raw: string; // as written, brackets included
  target: string; // the note part, before "#" and "|"
  heading: string; // after "#", before "|"; "" for none
  alias: string; // after "|"; "" for none
  from: number; // offsets of raw in the text
  to: number;
}

// The stretches of text that fenced code blocks take, which hold no links.
function fences(text: string): [number, number][] {
  const out: [number, number][] = [];
  let open: { at: number; mark: string } | undefined;
  let at = 0;
  for (const line of text.split("\n")) {
    const m = /^ {0,3}(`{3,}|~{3,})/.exec(line);
    if (m) {
      if (!open) open = { at, mark: m[1] };
      else if (m[1][0] === open.mark[0] && m[1].length >= open.mark.length && line.trim() === m[1]) {
        out.push([open.at, at + line.length]);
        open = undefined;
      }
    }
    at += line.length + 1;
  }
  if (open) out.push([open.at, text.length]);
  return out;
}

export function parseWikiLink(raw: string, from = 0): WikiLink {
  const inner = raw.slice(2, -2);
  const bar = inner.indexOf("|");
  const dest = bar < 0 ? inner : inner.slice(0, bar);
  const hash = dest.indexOf("#");
  return {
    raw,
    target: (hash < 0 ? dest : dest.slice(0, hash)).trim(),
    heading: hash < 0 ? "" : dest.slice(hash + 1).trim(),
    alias: bar < 0 ? "" : inner.slice(bar + 1).trim(),
    from,
    to: from + raw.length,
  };
}

// The wikilinks of a text outside fenced code, in order.
// The code spans of one line, as the vault's link finder reads them: a run
// of backticks opens a span that the next run of the same length closes; a
// run no later run matches is text.
export function codeSpans(line: string): [number, number][] {
  const runs = [...line.matchAll(/`+/g)].map((m) => [m.index ?? 0, m[0].length]);
  const out: [number, number][] = [];
  for (let i = 0; i < runs.length; ) {
    const [open, length] = runs[i];
    let close = i + 1;
    while (close < runs.length && runs[close][1] !== length) close++;
    if (close === runs.length) {
      i++;
      continue;
    }
    out.push([open, runs[close][0] + length]);
    i = close + 1;
  }
  return out;
}

// The wikilinks of a text that the vault finds, and so the ones a rename
// rewrites: none in fenced code, none in or across a code span.
export function wikiLinks(text: string): WikiLink[] {
  const skip = fences(text);
  const out: WikiLink[] = [];
  let lineStart = -1;
  let spans: [number, number][] = [];
  for (const m of text.matchAll(/\[\[([^\[\]\n]+)\]\]/g)) {
    const at = m.index ?? 0;
    if (skip.some(([a, b]) => at >= a && at < b)) continue;
    const start = text.lastIndexOf("\n", at - 1) + 1;
    if (start !== lineStart) {
      lineStart = start;
      const end = text.indexOf("\n", start);
      spans = codeSpans(text.slice(start, end < 0 ? text.length : end)).map(([a, b]) => [a + start, b + start]);
    }
    const to = at + m[0].length;
    if (spans.some(([a, b]) => a < to && b > at)) continue;
    out.push(parseWikiLink(m[0], at));
  }
  return out;
}

// The wikilink that pos lies in or touches, if any.
export function wikiLinkAt(text: string, pos: number): WikiLink | undefined {
  const lineStart = text.lastIndexOf("\n", pos - 1) + 1;
  let lineEnd = text.indexOf("\n", pos);
  if (lineEnd < 0) lineEnd = text.length;
  const line = text.slice(lineStart, lineEnd);
  for (const m of line.matchAll(/\[\[([^\[\]\n]+)\]\]/g)) {
    const from = lineStart + (m.index ?? 0);
    if (pos >= from && pos <= from + m[0].length) {
      const inside = wikiLinks(text).find((l) => l.from === from);
      return inside;
    }
  }
  return undefined;
}

// The address a link's target is resolved by.
export const nameAddress = (target: string) => `name://${target}`;

// Case-folded as the index compares names.
export const fold = (text: string) => text.normalize("NFC").toLowerCase();

// Whether a link written to target still lands on a note once the vault's
// notes lie at paths: a name link finds any note whose file name is its last
// part, so the notes' links are rewritten after a move or rename only when
// no note carries that name any more.
export function stillResolves(target: string, paths: string[]): boolean {
  const name = nameKey(target);
  return paths.some((p) => nameKey(p) === name);
}

// What a name link to target, or a note at that path, is found by.
export const nameKey = (target: string) => fold(noteName(target.replace(/^\/+/, "")));

export interface HeadingLine {
  text: string;
  level: number;
  line: number; // in the body, from 0
}

// The ATX headings of a body outside fenced code, as the index reads them.
export function headingsOf(body: string): HeadingLine[] {
  const out: HeadingLine[] = [];
  const skip = fences(body);
  let at = 0;
  body.split("\n").forEach((line, index) => {
    const inFence = skip.some(([a, b]) => at >= a && at < b);
    at += line.length + 1;
    if (inFence) return;
    const m = /^ {0,3}(#{1,6})(?:[ \t]+(.*?))?[ \t]*$/.exec(line);
    if (!m) return;
    const text = (m[2] ?? "").replace(/[ \t]+#+$/, "").replace(/^#+$/, "").trim();
    out.push({ text, level: m[1].length, line: index });
  });
  return out;
}

// The frontmatter block of a file's text: the YAML between the delimiters,
// or none when the file opens without one.
export function frontmatterOf(raw: string): string | undefined {
  const text = raw.replace(/^\uFEFF/, "");
  const m = /^---\r?\n/.exec(text);
  if (!m) return undefined;
  const rest = text.slice(m[0].length);
  const close = /^---[ \t]*(\r?\n|$)/m.exec(rest);
  return close ? rest.slice(0, close.index) : rest;
}

// The top-level keys of a frontmatter block in the order it writes them
// (a map read into JSON keeps none).
export function frontmatterKeys(yaml: string): string[] {
  const keys: string[] = [];
  for (const line of yaml.split(/\r?\n/)) {
    if (/^[\s#-]/.test(line) || line === "" || line.startsWith("...")) continue;
    const double = /^"((?:\\.|[^"\\])*)"\s*:/.exec(line);
    if (double) {
      keys.push(double[1].replace(/\\(.)/g, "$1"));
      continue;
    }
    const single = /^'((?:''|[^'])*)'\s*:/.exec(line);
    if (single) {
      keys.push(single[1].replace(/''/g, "'"));
      continue;
    }
    const plain = /^([^:]+?)\s*:(\s|$)/.exec(line);
    if (plain) keys.push(plain[1]);
  }
  return keys;
}

export interface Range {
  start: number;
  end: number;
}

// A search snippet as plain text: Markdown's marks of headings, emphasis,
// code, quotes, lists and links left out (a link shows its text), line
// breaks as blanks; the matched ranges moved along with the characters
// they cover.
export function plainSnippet(text: string, ranges: Range[]): { text: string; ranges: Range[] } {
  const keep: boolean[] = new Array(text.length).fill(true);
  const drop = (from: number, to: number) => {
    for (let i = from; i < to && i < text.length; i++) keep[i] = false;
  };
  // Wikilinks show their alias, else their target.
  for (const m of text.matchAll(/\[\[([^\[\]\n]*)\]\]/g)) {
    const at = m.index ?? 0;
    const inner = m[1];
    const bar = inner.indexOf("|");
    drop(at, at + 2);
    drop(at + m[0].length - 2, at + m[0].length);
    if (bar >= 0) drop(at + 2, at + 2 + bar + 1);
  }
  // Markdown links and images show their text.
  for (const m of text.matchAll(/!?\[([^\[\]\n]*)\]\(([^()\n]*)\)/g)) {
    const at = m.index ?? 0;
    const textStart = at + m[0].indexOf("[") + 1;
    drop(at, textStart);
    drop(textStart + m[1].length, at + m[0].length);
  }
  // Marks at the start of a line: headings, quotes, list items.
  for (const m of text.matchAll(/(^|\n)([ \t]*(?:#{1,6}[ \t]+|>[ \t]?|[-*+][ \t]+(?:\[[ xX]\][ \t]+)?|\d+[.)][ \t]+))/g)) {
    const at = (m.index ?? 0) + m[1].length;
    drop(at, at + m[2].length);
  }
  // Emphasis and code marks.
  for (const m of text.matchAll(/(\*\*|__|\*|_|~~|`+)/g)) {
    const at = m.index ?? 0;
    // An underscore inside a word is a letter of it.
    if (m[0][0] === "_" && /\w/.test(text[at - 1] ?? "") && /\w/.test(text[at + m[0].length] ?? "")) continue;
    drop(at, at + m[0].length);
  }
  let out = "";
  const map: number[] = new Array(text.length + 1);
  for (let i = 0; i < text.length; i++) {
    map[i] = out.length;
    if (!keep[i]) continue;
    const c = text[i];
    if (c === "\n" || c === "\r" || c === "\t") {
      if (!out.endsWith(" ") && out.length > 0) out += " ";
    } else if (c === " " && out.endsWith(" ")) {
      // one blank for a run of them
    } else {
      out += c;
    }
  }
  map[text.length] = out.length;
  const moved: Range[] = [];
  for (const r of ranges) {
    const start = map[Math.max(0, Math.min(r.start, text.length))];
    const end = map[Math.max(0, Math.min(r.end, text.length))];
    if (end > start) moved.push({ start, end });
  }
  const lead = out.length - out.trimStart().length;
  const trimmed = out.trim();
  return {
    text: trimmed,
    ranges: moved
      .map((r) => ({ start: Math.max(0, r.start - lead), end: Math.min(trimmed.length, r.end - lead) }))
      .filter((r) => r.end > r.start),
  };
}

// The kind of field a property's value is edited in.
export type PropertyKind = "text" | "list" | "number" | "date" | "boolean" | "other";

export function propertyKind(value: unknown): PropertyKind {
  if (typeof value === "boolean") return "boolean";
  if (typeof value === "number") return "number";
  if (typeof value === "string") return /^\d{4}-\d{2}-\d{2}$/.test(value) ? "date" : "text";
  if (Array.isArray(value) && value.every((v) => typeof v === "string" || typeof v === "number")) return "list";
  if (value === null) return "text";
  return "other";
}

// A text cut into marked and unmarked parts by ranges (sorted, apart).
export function markedParts(text: string, ranges: Range[]): { text: string; marked: boolean }[] {
  const parts: { text: string; marked: boolean }[] = [];
  let at = 0;
  for (const r of [...ranges].sort((a, b) => a.start - b.start)) {
    const start = Math.max(r.start, at);
    if (start >= r.end) continue;
    if (start > at) parts.push({ text: text.slice(at, start), marked: false });
    parts.push({ text: text.slice(start, r.end), marked: true });
    at = r.end;
  }
  if (at < text.length) parts.push({ text: text.slice(at), marked: false });
  return parts;
}
