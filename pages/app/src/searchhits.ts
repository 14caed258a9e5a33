// The rows of the search box: one per note (or other file), however many of
// the searches found it, with its title, its folder and its best snippet as
// plain text, the matched words marked. Framework-free, so that the tests
// call it.
import { fold, folderOf, headingsOf, noteName, plainSnippet, type Range } from "./notetext";

export interface Hit {
  key: string;
  path: string;
  title: string;
  // The matched stretches of the title, when a name search matched it.
  titleRanges: Range[];
  folder: string;
  // Plain text: no Markdown marks, never markup.
  snippet: string;
  ranges: Range[];
  // Where a hit in a file's derived text lies (a PDF's word, say), for the
  // reader that opens it: the selector of the segment at the match, the
  // passage's byte range in that text and the words matched.
  place?: { selector: string; start: number; end: number; text: string };
}

// The parts of the search service's answers read here.
export interface NameFound {
  note?: { path: string; title: string };
  heading?: { text: string };
  ranges: Range[];
}
export interface TextFound {
  path: string;
  note?: { path: string; title: string };
  title: string;
  text: string;
  matchRanges: Range[];
  selector?: string;
  byteRange?: Range;
}

// The longest snippet a query result shows; the row cuts it further.
const kQuerySnippet = 240;

const fileName = (path: string) => path.slice(path.lastIndexOf("/") + 1);
const titleOf = (path: string, note?: { title: string }, title = "") =>
  note?.title || title || (path.toLowerCase().endsWith(".md") ? noteName(path) : fileName(path));
const ranges = (list: Range[]) => list.map((r) => ({ start: r.start ?? 0, end: r.end ?? 0 }));

// Whether every match of a passage lies in a heading that only repeats the
// note's title: the row's title shows that match already, so such a
// passage would mark the same word twice and tell nothing more.
function onlyInTitleHeading(text: string, matches: Range[], title: string): boolean {
  if (matches.length === 0) return false;
  const lines = text.split("\n");
  const starts: number[] = [];
  for (let at = 0, i = 0; i < lines.length; at += lines[i].length + 1, i++) starts.push(at);
  const spans = headingsOf(text)
    .filter((h) => fold(h.text) === fold(title))
    .map((h) => ({ start: starts[h.line], end: starts[h.line] + lines[h.line].length }));
  return matches.every((m) => spans.some((s) => m.start >= s.start && m.end <= s.end));
}

// Rows whose titles read alike show where each lies: the path in place of
// the folder, which may be the same for both.
function told(hits: Hit[]): Hit[] {
  const seen = new Map<string, number>();
  for (const h of hits) seen.set(fold(h.title), (seen.get(fold(h.title)) ?? 0) + 1);
  return hits.map((h) => ((seen.get(fold(h.title)) ?? 0) > 1 ? { ...h, folder: h.path } : h));
}

// The notes of the vault whose file names hold every word of the query, for
// those whose titles differ from their file names: the name search reads
// titles.
export function fileNameHits(query: string, notes: { path: string }[], limit: number): NameFound[] {
  const words = fold(query).split(/\s+/).filter(Boolean);
  if (words.length === 0) return [];
  const out: NameFound[] = [];
  for (const n of notes) {
    const name = noteName(n.path);
    const folded = fold(name);
    if (!words.every((w) => folded.includes(w))) continue;
    out.push({ note: { path: n.path, title: name }, ranges: [] });
    if (out.length >= limit) break;
  }
  return out;
}

// Names first, then words, then meaning, each in its rank: a note takes the
// place of its first finding. Its snippet is that of its best text hit
// (words before meaning), else the heading whose name matched. byFileName
// are the notes whose file names match, after the names: a note found by
// its title keeps that row and its title.
export function mergeHits(names: NameFound[], words: TextFound[], meaning: TextFound[], byFileName: NameFound[] = []): Hit[] {
  const rows = new Map<string, Hit & { fromText: boolean }>();
  const row = (path: string, title: string) => {
    let hit = rows.get(path);
    if (!hit) {
      hit = { key: path, path, title, titleRanges: [], folder: folderOf(path), snippet: "", ranges: [], fromText: false };
      rows.set(path, hit);
    }
    return hit;
  };
  for (const m of names) {
    const path = m.note?.path ?? "";
    if (!path) continue;
    const hit = row(path, titleOf(path, m.note));
    if (m.heading) {
      // The heading that is the title adds nothing to the title.
      if (!hit.snippet && fold(m.heading.text) !== fold(hit.title)) {
        hit.snippet = m.heading.text;
        hit.ranges = ranges(m.ranges);
      }
    } else if (hit.titleRanges.length === 0) {
      hit.titleRanges = ranges(m.ranges);
    }
  }
  for (const m of byFileName) {
    const path = m.note?.path ?? "";
    if (path && !rows.has(path)) row(path, titleOf(path, m.note));
  }
  for (const r of [...words, ...meaning]) {
    if (!r.path) continue;
    const hit = row(r.path, titleOf(r.path, r.note, r.title));
    if (hit.fromText) continue;
    const matches = ranges(r.matchRanges);
    if (hit.titleRanges.length > 0 && onlyInTitleHeading(r.text, matches, hit.title)) continue;
    const plain = leadToMatch(plainSnippet(r.text, matches));
    if (!plain.text) continue;
    hit.fromText = true;
    hit.snippet = plain.text;
    hit.ranges = plain.ranges;
    if (r.selector) {
      const first = matches[0];
      hit.place = {
        selector: r.selector,
        start: r.byteRange?.start ?? 0,
        end: r.byteRange?.end ?? 0,
        text: first ? r.text.slice(first.start, first.end) : "",
      };
    }
  }
  return told([...rows.values()].map(({ fromText: _, ...hit }) => hit));
}

// A row shows its snippet on one line, cut at the row's end. A snippet
// whose first match lies further in than a row shows starts a few words
// before that match, behind "…" (one unit, as the search's own cuts count
// it), so that the row shows what was found.
const kShownAtOnce = 30;
const kLeadBefore = 20;
export function leadToMatch(snippet: { text: string; ranges: Range[] }): { text: string; ranges: Range[] } {
  const first = snippet.ranges[0];
  if (!first || first.start <= kShownAtOnce) return snippet;
  const { text } = snippet;
  let from = first.start - kLeadBefore;
  // At the start of a word when one begins before the match.
  const space = text.indexOf(" ", from);
  if (space >= 0 && space + 1 < first.start) from = space + 1;
  // Never between the two halves of a character outside the BMP.
  const unit = text.charCodeAt(from);
  if (unit >= 0xdc00 && unit <= 0xdfff) from++;
  const shift = 1 - from;
  return {
    text: `\u2026${text.slice(from)}`,
    ranges: snippet.ranges.map((r) => ({ start: r.start + shift, end: r.end + shift })),
  };
}

// A text cut into its frontmatter block at its start ("" when it has none,
// or one that does not close) and what follows.
function splitFrontmatter(text: string): { yaml: string; body: string } {
  const open = /^---[ \t]*\r?\n/.exec(text);
  if (!open) return { yaml: "", body: text };
  const close = /^(?:---|\.\.\.)[ \t]*$/m;
  const rest = text.slice(open[0].length);
  const end = close.exec(rest);
  if (!end) return { yaml: "", body: text };
  return { yaml: rest.slice(0, end.index), body: rest.slice(end.index + end[0].length).replace(/^\r?\n/, "") };
}

// The names a query reads: those of property("...") and its bare names.
function namesRead(query: string): Set<string> {
  const names = new Set<string>();
  for (const m of query.matchAll(/property\(\s*"([^"\n]{1,200})"\s*\)/g)) names.add(m[1]);
  for (const m of query.matchAll(/[A-Za-z_][A-Za-z0-9_]{0,100}/g)) names.add(m[0]);
  return names;
}

// The frontmatter's lines of the keys the query reads, as "key: value".
function propertyLines(yaml: string, names: Set<string>): string {
  const lines: string[] = [];
  for (const line of yaml.split(/\r?\n/)) {
    const m = /^([^\s#:"'][^:]{0,200}?):[ \t]+(\S.*)$/.exec(line);
    if (m && names.has(m[1])) lines.push(`${m[1]}: ${m[2].trim()}`);
  }
  return lines.join(" · ");
}

// The results of a query, one row per file in their rank, each with the
// properties the query reads, else the first passage of its body, as plain text.
export function queryHits(found: TextFound[], query = ""): Hit[] {
  const rows = new Map<string, Hit>();
  const names = namesRead(query);
  for (const r of found) {
    if (!r.path || rows.has(r.path)) continue;
    // The frontmatter shows only the properties the query reads.
    const { yaml, body } = splitFrontmatter(r.text);
    const plain = propertyLines(yaml, names) || plainSnippet(body, []).text;
    const snippet = plain.length > kQuerySnippet ? `${plain.slice(0, kQuerySnippet).trimEnd()}…` : plain;
    rows.set(r.path, {
      key: r.path,
      path: r.path,
      title: titleOf(r.path, r.note, r.title),
      titleRanges: [],
      folder: folderOf(r.path),
      snippet,
      ranges: [],
    });
  }
  return told([...rows.values()]);
}

// A query problem as the box shows it: where, then what.
export function problemLine(p: { line: number; column: number; message: string; suggestion: string }): string {
  const place = p.line > 0 ? `line ${p.line}, column ${p.column}: ` : "";
  // A bare name is no property: say how to read one.
  const unknown = /^Unknown name ([A-Za-z_][A-Za-z0-9_]*)$/.exec(p.message);
  const hint = unknown ? `; to read the property “${unknown[1]}”, write property("${unknown[1]}")` : "";
  return `${place}${p.message}${p.suggestion ? ` (did you mean ${p.suggestion}?)` : ""}${hint}`;
}

// What the box holds as a query: in query mode all of it, else what
// follows a leading "?"; undefined for a text search.
export function queryOf(text: string, queryMode: boolean): string | undefined {
  if (queryMode) return text;
  return text.startsWith("?") ? text.slice(1) : undefined;
}
