// The lines of a note's body and the model's corrections of them.

export interface Correction {
  line: number;
  before: string;
  after: string;
}

// The body with line number (from 1) replaced by text.
export function withLine(body: string, line: number, text: string): string {
  const lines = body.split("\n");
  if (line < 1 || line > lines.length) return body;
  lines[line - 1] = text;
  return lines.join("\n");
}

// The corrections of an answer that still apply to the body: each names a
// line the body has and says something other than the line.
export function readCorrections(body: string, answer: unknown): Correction[] {
  const lines = body.split("\n");
  const rows = Array.isArray((answer as { lines?: unknown })?.lines) ? ((answer as { lines: unknown[] }).lines as unknown[]) : [];
  const out: Correction[] = [];
  for (const row of rows) {
    const r = row as { line?: unknown; text?: unknown };
    // A correction is one line: one that breaks it would move every line below.
    if (typeof r.line !== "number" || typeof r.text !== "string" || r.text.includes("\n")) continue;
    if (!Number.isInteger(r.line) || r.line < 1 || r.line > lines.length) continue;
    if (lines[r.line - 1] === r.text || out.some((c) => c.line === r.line)) continue;
    out.push({ line: r.line, before: lines[r.line - 1], after: r.text });
  }
  return out;
}
