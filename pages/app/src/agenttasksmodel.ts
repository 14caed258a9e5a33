// What the agent Tasks view makes of the task's frames: they fold into the
// shown task (chunks of one message id joined, a tool call's updates merged
// into it, the files its edits touched gathered), and the words it shows
// for a call's kind and state and for how the task ended.
import { StopReason, ToolKind, ToolStatus, type Diff, type Frame, type PlanEntry, type Question, type ToolCall } from "./agentframes";

export const kKindWords: Record<number, string> = {
  [ToolKind.UNSPECIFIED]: "",
  [ToolKind.READ]: "read",
  [ToolKind.EDIT]: "edit",
  [ToolKind.DELETE]: "delete",
  [ToolKind.MOVE]: "move",
  [ToolKind.SEARCH]: "search",
  [ToolKind.EXECUTE]: "run",
  [ToolKind.THINK]: "think",
  [ToolKind.FETCH]: "fetch",
  [ToolKind.OTHER]: "other",
};

export const kStatusWords: Record<number, string> = {
  [ToolStatus.UNSPECIFIED]: "",
  [ToolStatus.PENDING]: "pending",
  [ToolStatus.IN_PROGRESS]: "running",
  [ToolStatus.COMPLETED]: "done",
  [ToolStatus.FAILED]: "failed",
};

export const kStopWords: Record<number, string> = {
  [StopReason.UNSPECIFIED]: "ended",
  [StopReason.END_TURN]: "finished",
  [StopReason.MAX_TOKENS]: "stopped at the answer's length limit",
  [StopReason.MAX_TURN_REQUESTS]: "stopped at the limit of steps",
  [StopReason.REFUSAL]: "refused by the agent",
  [StopReason.CANCELED]: "stopped",
};

// A call with its updates merged: content and locations as last sent.
export interface ShownTool extends ToolCall {
  output: string;
  diffs: Diff[];
}

export type Item =
  | { case: "message"; id: string; text: string }
  | { case: "thought"; id: string; text: string }
  | { case: "plan"; entries: PlanEntry[] }
  | { case: "tool"; tool: ShownTool }
  // answer: the name of the option chosen, "" while the question waits.
  | { case: "permission"; question: Question; answer: string };

export interface Shown {
  items: Item[];
  // Paths an edit, a move or a removal touched, in the order first seen.
  files: string[];
}

export const emptyShown = (): Shown => ({ items: [], files: [] });

const touches = (kind: ToolKind) => kind === ToolKind.EDIT || kind === ToolKind.DELETE || kind === ToolKind.MOVE;

function noteFiles(shown: Shown, tool: ShownTool): void {
  const paths = [...tool.diffs.map((d) => d.path), ...(touches(tool.kind) ? tool.locations.map((l) => l.path) : [])];
  for (const path of paths) if (path && !shown.files.includes(path)) shown.files.push(path);
}

// Folds one frame into the shown task, in place. A chunk joins the last item
// when that is the same message; an update reaches its call wherever it is
// (one for a call never shown starts it).
export function applyFrame(shown: Shown, frame: Frame): void {
  switch (frame.case) {
    case "message":
    case "thought": {
      const last = shown.items[shown.items.length - 1];
      if (last && last.case === frame.case && last.id === frame.id) last.text += frame.text;
      else shown.items.push({ case: frame.case, id: frame.id, text: frame.text });
      return;
    }
    case "plan": {
      const at = shown.items.findIndex((i) => i.case === "plan");
      if (at >= 0) shown.items.splice(at, 1);
      shown.items.push({ case: "plan", entries: frame.entries });
      return;
    }
    case "toolCall": {
      const tool: ShownTool = { ...frame, output: "", diffs: [] };
      shown.items.push({ case: "tool", tool });
      noteFiles(shown, tool);
      return;
    }
    case "toolUpdate": {
      let item = shown.items.find((i): i is Extract<Item, { case: "tool" }> => i.case === "tool" && i.tool.id === frame.id);
      if (!item) {
        item = { case: "tool", tool: { id: frame.id, title: "", kind: ToolKind.UNSPECIFIED, status: ToolStatus.PENDING, content: [], locations: [], input: "", output: "", diffs: [] } };
        shown.items.push(item);
      }
      const t = item.tool;
      if (frame.title !== undefined) t.title = frame.title;
      if (frame.kind !== undefined) t.kind = frame.kind;
      if (frame.status !== undefined) t.status = frame.status;
      // An update's content and locations stand for the call's now (a
      // growing preview of what a tool writes replaces the one before).
      if (frame.content.length > 0) t.content = frame.content;
      if (frame.locations.length > 0) t.locations = frame.locations;
      if (frame.output) t.output = frame.output;
      // A later diff of a path (a longer preview, the final edit) replaces it.
      for (const d of frame.diffs) {
        const at = t.diffs.findIndex((x) => x.path === d.path);
        if (at >= 0) t.diffs[at] = d;
        else t.diffs.push(d);
      }
      noteFiles(shown, t);
      return;
    }
    case "permission":
      shown.items.push({ case: "permission", question: frame.question, answer: "" });
      return;
    case "none":
      return;
  }
}
