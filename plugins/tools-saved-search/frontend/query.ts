// The parts of a query text with its problems marked, the text of a new
// saved-search note, and the places and labels of results.
import type { Place, Problem, Result } from "./api";

export interface Part {
  text: string;
  problem?: number; // the index of the problem that marks it
}

// The lines of the query, each cut into parts, the parts a problem covers
// marked with that problem. Lines and columns count from 1, columns in
// characters; a problem without an end marks one character (or the line's
// end when it lies past the last one).
export function markedLines(query: string, problems: Problem[]): Part[][] {
  const lines = query.split("\n").map((l) => [...l]);
  const marks: (number | undefined)[][] = lines.map((l) => new Array(l.length + 1).fill(undefined));
  problems.forEach((p, index) => {
    if (p.line < 1 || p.line > lines.length) return;
    const endLine = p.endLine > 0 ? Math.min(p.endLine, lines.length) : p.line;
    const endColumn = p.endLine > 0 ? p.endColumn : p.column;
    for (let line = p.line; line <= endLine; line++) {
      const width = lines[line - 1].length;
      const from = line === p.line ? Math.max(p.column, 1) : 1;
      const to = line === endLine ? Math.max(endColumn, from) : width;
      for (let col = from; col <= Math.min(to, width + 1); col++) marks[line - 1][col - 1] ??= index;
    }
  });
  return lines.map((chars, i) => {
    const parts: Part[] = [];
    const at = marks[i];
    for (let col = 0; col <= chars.length; col++) {
      // The place just past the line's last character shows as a blank.
      const ch = col < chars.length ? chars[col] : at[col] !== undefined ? " " : "";
      if (ch === "") continue;
      const last = parts[parts.length - 1];
      if (last && last.problem === at[col]) last.text += ch;
      else parts.push({ text: ch, problem: at[col] });
    }
    return parts;
  });
}

export function problemText(p: Problem): string {
  return p.line > 0 ? `${p.line}:${p.column} ${p.message}` : p.message;
}

// The fence a query needs: longer than any run of backticks that starts one
// of its lines, and three at least.
function fenceFor(query: string): string {
  let length = 3;
  for (const line of query.split("\n")) {
    const run = /^ *(`*)/.exec(line)?.[1].length ?? 0;
    if (run + 1 > length) length = run + 1;
  }
  return "`".repeat(length);
}

// The prose of a new note (the text after its frontmatter, as the window
// made it) with the query block after what it holds.
export function withQueryBlock(prose: string, query: string): string {
  const fence = fenceFor(query);
  const block = `${fence}quorl-query\n${query}\n${fence}\n`;
  if (prose.trim() === "") return `\n${block}`;
  return `${prose}${prose.endsWith("\n") ? "\n" : "\n\n"}${block}`;
}

// The selector the window's readers take for a place (a page, a book's
// fragment, a recording's times), or "" for a place in a note.
export function selectorOf(place: Place | undefined): string {
  if (!place) return "";
  const out: Record<string, unknown> = {};
  if (place.page > 0) out.page = place.page;
  if (place.cfi) out.cfi = place.cfi;
  if (place.positionSeconds !== undefined) out.t = place.endSeconds !== undefined ? [place.positionSeconds, place.endSeconds] : [place.positionSeconds];
  return Object.keys(out).length > 0 ? JSON.stringify(out) : "";
}

const clock = (seconds: number) => {
  const s = Math.max(0, Math.floor(seconds));
  const h = Math.floor(s / 3600);
  const m = Math.floor((s % 3600) / 60);
  const two = (n: number) => String(n).padStart(2, "0");
  return h > 0 ? `${h}:${two(m)}:${two(s % 60)}` : `${m}:${two(s % 60)}`;
};

export function placeLabel(r: Result): string {
  const p = r.place;
  if (p?.chapter) return p.chapter;
  if (p && p.page > 0) return `page ${p.page}`;
  if (p?.positionSeconds !== undefined) return clock(p.positionSeconds);
  return r.line > 0 && !r.isWholeFile ? `line ${r.line}` : "";
}

// "refreshed at" in the reader's own time of day, with the date when it is
// not today.
export function whenText(iso: string, now = new Date()): string {
  const at = new Date(iso);
  if (Number.isNaN(at.getTime())) return iso;
  const sameDay = at.toDateString() === now.toDateString();
  return sameDay ? at.toLocaleTimeString() : at.toLocaleString();
}

// The words a query looks for: those of its quoted texts, in lower case.
export function queryWords(query: string): string[] {
  const words: string[] = [];
  const quoted = /"((?:[^"\\]|\\.)*)"/g;
  for (let m = quoted.exec(query); m !== null; m = quoted.exec(query)) {
    for (const w of m[1].replace(/\\(.)/g, "$1").toLowerCase().split(/\s+/)) if (w) words.push(w);
  }
  return words;
}

// How much of a long line is shown before the word it matched at.
const kLeadChars = 40;

// The line of a result's passage to show in its row: the first line of
// prose where a word of the query occurs, else a heading where one does,
// else the first line of prose; a heading's marks are left off, and a long
// line is shown from shortly before the word.
export function matchedLine(passage: string, query: string): string {
  const words = queryWords(query);
  const isHeading = (l: string) => /^\s*#{1,6}\s/.test(l);
  const lines = passage.split("\n");
  // Where in each line a word first occurs; -1 for none.
  const found = lines.map((l) => {
    const lower = l.toLowerCase();
    let at = -1;
    for (const w of words) {
      const i = lower.indexOf(w);
      if (i >= 0 && (at < 0 || i < at)) at = i;
    }
    return at;
  });
  let pick = lines.findIndex((l, i) => found[i] >= 0 && !isHeading(l));
  if (pick < 0) pick = found.findIndex((at) => at >= 0);
  if (pick < 0) pick = lines.findIndex((l) => l.trim() !== "" && !isHeading(l));
  if (pick < 0) pick = lines.findIndex((l) => l.trim() !== "");
  if (pick < 0) return "";
  let line = lines[pick];
  let from = Math.max(found[pick], 0);
  const heading = /^\s*#{1,6}\s+/.exec(line);
  if (heading) {
    line = line.slice(heading[0].length);
    from = Math.max(0, from - heading[0].length);
  }
  if (from > kLeadChars) {
    const cut = line.indexOf(" ", from - kLeadChars);
    line = `…${line.slice(cut >= 0 && cut < from ? cut + 1 : from - kLeadChars)}`;
  }
  return line.trim();
}
