// The words a correction removed from a line and those it added: a longest
// common subsequence over the lines' tokens (words, runs of blanks, single
// other characters). The common start and end are set aside first, so a
// long line with a typo or two costs little; past kMostCells the diff is
// not made and the review shows the lines whole.

export interface Piece {
  text: string;
  changed: boolean;
}

export interface WordDiff {
  before: Piece[];
  after: Piece[];
}

// The cells of the table the middles of two lines may take: 4 bytes each.
export const kMostCells = 250_000;

const kToken = /\s+|[\p{L}\p{M}\p{N}_]+|[^]/gu;
export const tokens = (line: string): string[] => line.match(kToken) ?? [];

type Op = { kind: "same" | "removed" | "added"; text: string };

// The edit from a to b, over tokens that differ at both ends; undefined
// past the bound.
function middle(a: string[], b: string[], most: number): Op[] | undefined {
  const n = a.length;
  const m = b.length;
  if (n === 0) return b.map((text) => ({ kind: "added", text }));
  if (m === 0) return a.map((text) => ({ kind: "removed", text }));
  if ((n + 1) * (m + 1) > most) return undefined;
  // lcs[i][j]: the longest common subsequence of a[i..] and b[j..].
  const w = m + 1;
  const lcs = new Uint32Array((n + 1) * w);
  for (let i = n - 1; i >= 0; i--) {
    for (let j = m - 1; j >= 0; j--) {
      lcs[i * w + j] = a[i] === b[j] ? lcs[(i + 1) * w + j + 1] + 1 : Math.max(lcs[(i + 1) * w + j], lcs[i * w + j + 1]);
    }
  }
  const out: Op[] = [];
  let i = 0;
  let j = 0;
  while (i < n && j < m) {
    if (a[i] === b[j]) {
      out.push({ kind: "same", text: a[i++] });
      j++;
    } else if (lcs[(i + 1) * w + j] >= lcs[i * w + j + 1]) out.push({ kind: "removed", text: a[i++] });
    else out.push({ kind: "added", text: b[j++] });
  }
  while (i < n) out.push({ kind: "removed", text: a[i++] });
  while (j < m) out.push({ kind: "added", text: b[j++] });
  return out;
}

// Blanks kept between two changes read as part of them: "big red" to
// "small blue" is one change, not two around a kept space.
function absorbBlanks(ops: Op[]): Op[] {
  const out: Op[] = [];
  for (let k = 0; k < ops.length; k++) {
    const op = ops[k];
    const prev = out[out.length - 1];
    const next = ops[k + 1];
    if (op.kind === "same" && /^\s+$/.test(op.text) && prev && prev.kind !== "same" && next && next.kind !== "same") {
      out.push({ kind: "removed", text: op.text }, { kind: "added", text: op.text });
    } else out.push(op);
  }
  return out;
}

// Joins neighbours of one kind; a side's pieces alternate kept and changed.
function side(ops: Op[], drop: Op["kind"]): Piece[] {
  const out: Piece[] = [];
  for (const op of ops) {
    if (op.kind === drop) continue;
    const changed = op.kind !== "same";
    const last = out[out.length - 1];
    if (last && last.changed === changed) last.text += op.text;
    else out.push({ text: op.text, changed });
  }
  return out;
}

export function wordDiff(before: string, after: string, most = kMostCells): WordDiff | undefined {
  const a = tokens(before);
  const b = tokens(after);
  let start = 0;
  while (start < a.length && start < b.length && a[start] === b[start]) start++;
  let end = 0;
  while (end < a.length - start && end < b.length - start && a[a.length - 1 - end] === b[b.length - 1 - end]) end++;
  const mid = middle(a.slice(start, a.length - end), b.slice(start, b.length - end), most);
  if (!mid) return undefined;
  const same = (list: string[]): Op[] => list.map((text) => ({ kind: "same", text }));
  const ops = absorbBlanks([...same(a.slice(0, start)), ...mid, ...same(a.slice(a.length - end))]);
  return { before: side(ops, "added"), after: side(ops, "removed") };
}
