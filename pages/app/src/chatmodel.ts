// What the chat makes of an agent task and keeps, apart from the DOM: the
// task's frames (read by the shared decoder) folded into a turn's answer,
// the kept conversations, and the note edit previews a tool proposes,
// applied to the note as it is now.
import { StopReason, type Frame } from "./agentframes";

// How an answer ended, as a turn keeps it.
const kStopReasons: Record<number, string> = {
  [StopReason.END_TURN]: "end_turn",
  [StopReason.MAX_TOKENS]: "max_tokens",
  [StopReason.MAX_TURN_REQUESTS]: "max_turn_requests",
  [StopReason.REFUSAL]: "refusal",
  [StopReason.CANCELED]: "canceled",
};

export const endedOf = (reason: StopReason): string => kStopReasons[reason] ?? "";

// ---- Conversations -------------------------------------------------------------------

export interface ToolEntry {
  id: string;
  title: string;
  about: string;
  paths: string[];
  input: string;
  output: string;
  status: number;
}

// One piece of an assistant's answer, in the order it came: text of one
// message, or a tool call.
export type Part = { kind: "text"; messageId: string; text: string } | { kind: "tool"; tool: ToolEntry };

export interface Failure {
  code: string; // "no_connection", "all_failed", "stopped", or "error" for a failed request
  detail: string;
}

export interface Turn {
  prompt: string;
  attached: string[];
  parts: Part[];
  failure?: Failure;
  // How the answer ended: a stop reason, or "stopped by you".
  ended?: string;
  // Edit previews the user answered, by tool call id.
  answered?: Record<string, "accepted" | "rejected">;
}

export interface Conversation {
  id: string;
  title: string;
  model: string;
  turns: Turn[];
  updatedAt: number;
}

// Takes one frame into the turn's answer: text pieces join the text of
// their message, a call is added, an update changes its call. Thoughts,
// plans and questions are not part of the answer.
export function applyFrame(turn: Turn, frame: Frame): void {
  if (frame.case === "message") {
    if (!frame.text) return;
    const last = turn.parts[turn.parts.length - 1];
    if (last?.kind === "text" && last.messageId === frame.id) last.text += frame.text;
    else turn.parts.push({ kind: "text", messageId: frame.id, text: frame.text });
  } else if (frame.case === "toolCall") {
    turn.parts.push({
      kind: "tool",
      tool: { id: frame.id, title: frame.title, about: frame.content.join(" "), paths: frame.locations.map((l) => l.path), input: frame.input, output: "", status: frame.status },
    });
  } else if (frame.case === "toolUpdate") {
    for (const part of turn.parts) {
      if (part.kind !== "tool" || part.tool.id !== frame.id) continue;
      if (frame.status !== undefined) part.tool.status = frame.status;
      if (frame.title) part.tool.title = frame.title;
      if (frame.output) part.tool.output = frame.output;
    }
  }
}

// The conversations of a vault, kept in the page's storage so that they
// outlive a reload; the assistant remembers the messages themselves by the
// conversation's id for as long as it keeps them.
const kKeep = 50;
export const storageKeyOf = (vault: string) => `quorl.chat.${vault}`;

export function loadConversations(vault: string): Conversation[] {
  try {
    const text = localStorage.getItem(storageKeyOf(vault));
    const list = text ? (JSON.parse(text) as Conversation[]) : [];
    if (!Array.isArray(list)) return [];
    // Storage another window (or an older page) wrote is read as untrusted:
    // a turn the views could not draw is dropped, not thrown on.
    const isTurn = (t: Turn) =>
      typeof t === "object" && t !== null && typeof t.prompt === "string" && Array.isArray(t.attached) && Array.isArray(t.parts);
    return list
      .filter((c) => typeof c === "object" && c !== null && typeof c.id === "string" && Array.isArray(c.turns))
      .map((c) => ({ ...c, turns: c.turns.filter(isTurn).map((t) => ({ ...t, parts: t.parts.filter((p) => typeof p === "object" && p !== null) })) }));
  } catch {
    return [];
  }
}

export function saveConversations(vault: string, list: Conversation[]): void {
  try {
    const kept = [...list].sort((a, b) => b.updatedAt - a.updatedAt).slice(0, kKeep);
    localStorage.setItem(storageKeyOf(vault), JSON.stringify(kept));
  } catch {
    // A full or refused storage keeps the conversations for this page only.
  }
}

export function titleOf(prompt: string): string {
  const line = prompt.trim().split("\n")[0] ?? "";
  return line.length > 60 ? `${line.slice(0, 57)}…` : line || "New conversation";
}

// ---- Edit previews --------------------------------------------------------------------

export interface EditPreview {
  path: string;
  diff: string;
  additions: number;
  deletions: number;
}

// The preview a tool result holds, when it is one.
export function readPreview(output: string): EditPreview | undefined {
  let value: unknown;
  try {
    value = JSON.parse(output);
  } catch {
    return undefined;
  }
  if (!value || typeof value !== "object") return undefined;
  const v = value as Record<string, unknown>;
  if (typeof v.path !== "string" || typeof v.diff !== "string" || !v.path) return undefined;
  return { path: v.path, diff: v.diff, additions: Number(v.additions ?? 0) || 0, deletions: Number(v.deletions ?? 0) || 0 };
}

// The proposed text the call gave, if any.
export function proposedTextOf(input: string): string | undefined {
  try {
    const v = JSON.parse(input) as Record<string, unknown>;
    return typeof v?.proposedText === "string" ? v.proposedText : undefined;
  } catch {
    return undefined;
  }
}

export interface DiffLine {
  sign: " " | "+" | "-" | "@";
  text: string;
}

// The lines of a unified diff to show, without its two file headers.
export function diffLines(diff: string): DiffLine[] {
  const out: DiffLine[] = [];
  for (const line of diff.split("\n")) {
    if (line.startsWith("--- ") || line.startsWith("+++ ")) continue;
    if (line.startsWith("@@")) out.push({ sign: "@", text: line });
    else if (line.startsWith("+") || line.startsWith("-") || line.startsWith(" ")) out.push({ sign: line[0] as DiffLine["sign"], text: line.slice(1) });
  }
  return out;
}

// A text's lines as the diff counts them: CR LF read as LF, one final LF
// dropped, an empty text no line at all.
export function splitLines(text: string): string[] {
  if (text === "") return [];
  const plain = text.replace(/\r\n/g, "\n");
  return (plain.endsWith("\n") ? plain.slice(0, -1) : plain).split("\n");
}

export class DiffConflict extends Error {}

// Applies a unified diff to text. Every context and removed line must be
// where the hunk says, else the note changed since the preview and
// DiffConflict says where. The result ends in a line feed when the text
// did, or was empty.
export function applyDiff(text: string, diff: string): string {
  const lines = splitLines(text);
  const out: string[] = [];
  let at = 0; // next line of lines not yet copied
  const header = /^@@ -(\d+)(?:,(\d+))? \+(\d+)(?:,(\d+))? @@/;
  const diffText = diff.split("\n");
  let i = 0;
  while (i < diffText.length && !diffText[i].startsWith("@@")) i++;
  let hunks = 0;
  while (i < diffText.length) {
    const m = header.exec(diffText[i]);
    if (!m) {
      i++;
      continue;
    }
    hunks++;
    const origStart = Number(m[1]);
    // The start is the hunk's first line, an empty range's too.
    const start = Math.max(0, origStart - 1);
    if (start < at || start > lines.length) throw new DiffConflict(`the change at line ${origStart} no longer fits the note`);
    while (at < start) out.push(lines[at++]);
    i++;
    for (; i < diffText.length && !diffText[i].startsWith("@@"); i++) {
      const line = diffText[i];
      const sign = line[0];
      const body = line.slice(1);
      if (sign === "+") out.push(body);
      else if (sign === " " || sign === "-") {
        if (lines[at] !== body) throw new DiffConflict(`line ${at + 1} of the note changed since the preview`);
        if (sign === " ") out.push(body);
        at++;
      }
    }
  }
  if (hunks === 0) return text;
  while (at < lines.length) out.push(lines[at++]);
  const endsInBreak = text === "" || text.endsWith("\n");
  return out.length === 0 ? "" : out.join("\n") + (endsInBreak ? "\n" : "");
}

// Where the prose begins in a note's file: after its frontmatter block (a
// first line "---", up to the next line "---" and its line break), else at
// the start.
export function proseStart(whole: string): number {
  const open = /^\uFEFF?---\r?\n/.exec(whole);
  if (!open) return 0;
  const close = /^---[ \t]*(\r?\n|$)/m.exec(whole.slice(open[0].length));
  return close ? open[0].length + close.index + close[0].length : 0;
}

const sameLines = (a: string[], b: string[]) => a.length === b.length && a.every((line, i) => line === b[i]);

// The prose to write when an edit preview is accepted. The preview's diff
// counts the lines of the whole file, frontmatter included, while the note
// service reads and writes the prose below the frontmatter: the diff is
// applied to the whole file (when its prose is the prose read) and the
// prose of the result is kept; a change of the frontmatter is refused, as
// the prose alone is written. A diff made against the prose itself (a note
// without frontmatter, or a diff the model gave) applies to the prose.
export function applyDiffToProse(whole: string | undefined, prose: string, diff: string): string {
  const start = whole === undefined ? 0 : proseStart(whole);
  if (whole === undefined || start === 0 || !sameLines(splitLines(whole.slice(start)), splitLines(prose))) return applyDiff(prose, diff);
  const head = splitLines(whole.slice(0, start));
  let next: string;
  try {
    next = applyDiff(whole, diff);
  } catch (err) {
    // Not a diff of the whole file: perhaps one of the prose.
    try {
      return applyDiff(prose, diff);
    } catch {
      throw err;
    }
  }
  const lines = splitLines(next);
  if (!sameLines(lines.slice(0, head.length), head)) throw new DiffConflict("the change touches the note's properties, which only the note's properties can change");
  const rest = lines.slice(head.length);
  if (rest.length === 0) return "";
  return rest.join("\n") + (next.endsWith("\n") ? "\n" : "");
}

// ---- Failures ------------------------------------------------------------------------

export const kFailureWords: Record<string, string> = {
  no_connection: "The assistant has no connection to answer through yet. Choose one of your model connections above, or add one on the connections page.",
  all_failed: "Every connection failed.",
  stopped: "The connection stopped the answer.",
  error: "The answer failed.",
};
