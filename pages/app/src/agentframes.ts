// The agent-task messages of the operation "acp.task", which the host
// passes through undecoded: the request the page sends, the frames it
// streams back and the done answer, and those of "acp.permission". Written
// here on the wire format so the page needs no second generated protocol;
// the fields are those of the agent-task contract. One decoder for every
// view that runs a task (the agent Tasks view, the assistant's chat): each
// folds the frames into what it shows itself.
import { BinaryReader, BinaryWriter, WireType } from "@bufbuild/protobuf/wire";

export interface ContextNote {
  path: string;
  title: string;
  text: string;
}

export interface TaskRequest {
  prompt: string;
  contextNotes?: ContextNote[];
  conversation?: string;
  toolContext?: Record<string, string>;
  vaultId?: string;
  // The user answers the agent's permission questions.
  asksUser?: boolean;
}

export function encodeTaskRequest(r: TaskRequest): Uint8Array {
  const w = new BinaryWriter();
  if (r.prompt) w.tag(1, WireType.LengthDelimited).string(r.prompt);
  for (const note of r.contextNotes ?? []) {
    w.tag(2, WireType.LengthDelimited).fork();
    if (note.path) w.tag(1, WireType.LengthDelimited).string(note.path);
    if (note.title) w.tag(2, WireType.LengthDelimited).string(note.title);
    if (note.text) w.tag(3, WireType.LengthDelimited).string(note.text);
    w.join();
  }
  if (r.conversation) w.tag(3, WireType.LengthDelimited).string(r.conversation);
  for (const [key, value] of Object.entries(r.toolContext ?? {})) {
    w.tag(4, WireType.LengthDelimited).fork().tag(1, WireType.LengthDelimited).string(key).tag(2, WireType.LengthDelimited).string(value).join();
  }
  if (r.vaultId) w.tag(5, WireType.LengthDelimited).string(r.vaultId);
  if (r.asksUser) w.tag(6, WireType.Varint).bool(true);
  return w.finish();
}

// The payload of "acp.permission": the user's choice for one question.
export function encodePermissionAnswer(requestId: string, optionId: string): Uint8Array {
  return new BinaryWriter().tag(1, WireType.LengthDelimited).string(requestId).tag(2, WireType.LengthDelimited).string(optionId).finish();
}

export enum ToolKind {
  UNSPECIFIED = 0,
  READ = 1,
  EDIT = 2,
  DELETE = 3,
  MOVE = 4,
  SEARCH = 5,
  EXECUTE = 6,
  THINK = 7,
  FETCH = 8,
  OTHER = 9,
}

export enum ToolStatus {
  UNSPECIFIED = 0,
  PENDING = 1,
  IN_PROGRESS = 2,
  COMPLETED = 3,
  FAILED = 4,
}

export enum StopReason {
  UNSPECIFIED = 0,
  END_TURN = 1,
  MAX_TOKENS = 2,
  MAX_TURN_REQUESTS = 3,
  REFUSAL = 4,
  CANCELED = 5,
}

export interface Location {
  path: string;
  line: number;
}

export interface Diff {
  path: string;
  oldText: string;
  newText: string;
}

export interface PlanEntry {
  content: string;
  priority: number;
  status: number;
}

export interface ToolCall {
  id: string;
  title: string;
  kind: ToolKind;
  status: ToolStatus;
  // The call's subject, or the preview of what it writes.
  content: string[];
  locations: Location[];
  input: string;
}

export type Frame =
  | { case: "message"; id: string; text: string }
  | { case: "thought"; id: string; text: string }
  | { case: "plan"; entries: PlanEntry[] }
  | ({ case: "toolCall" } & ToolCall)
  | {
      case: "toolUpdate";
      id: string;
      title?: string;
      kind?: ToolKind;
      status?: ToolStatus;
      content: string[];
      locations: Location[];
      output: string;
      diffs: Diff[];
    }
  | { case: "permission"; question: Question }
  | { case: "none" };

export interface PermissionOption {
  id: string;
  name: string;
  kind: string;
}

// A question the agent asks before it acts, waiting for the user.
export interface Question {
  requestId: string;
  toolCallId: string;
  title: string;
  options: PermissionOption[];
}

// Reads a message's fields: each field number and its reader, the rest skipped.
function readFields(bytes: Uint8Array, on: (no: number, r: BinaryReader, wt: WireType) => boolean): void {
  const r = new BinaryReader(bytes);
  while (r.pos < r.len) {
    const [no, wt] = r.tag();
    if (!on(no, r, wt)) r.skip(wt, no);
  }
}

function readChunk(bytes: Uint8Array): { id: string; text: string } {
  const out = { id: "", text: "" };
  readFields(bytes, (no, r, wt) => {
    if (wt !== WireType.LengthDelimited) return false;
    if (no === 1) out.id = r.string();
    else if (no === 2) out.text = r.string();
    else return false;
    return true;
  });
  return out;
}

function readLocation(bytes: Uint8Array): Location {
  const out = { path: "", line: 0 };
  readFields(bytes, (no, r, wt) => {
    if (no === 1 && wt === WireType.LengthDelimited) out.path = r.string();
    else if (no === 2 && wt === WireType.Varint) out.line = r.int32();
    else return false;
    return true;
  });
  return out;
}

function readDiff(bytes: Uint8Array): Diff {
  const out = { path: "", oldText: "", newText: "" };
  readFields(bytes, (no, r, wt) => {
    if (wt !== WireType.LengthDelimited) return false;
    if (no === 1) out.path = r.string();
    else if (no === 2) out.oldText = r.string();
    else if (no === 3) out.newText = r.string();
    else return false;
    return true;
  });
  return out;
}

function readPlan(bytes: Uint8Array): PlanEntry[] {
  const entries: PlanEntry[] = [];
  readFields(bytes, (no, r, wt) => {
    if (no !== 1 || wt !== WireType.LengthDelimited) return false;
    const entry = { content: "", priority: 0, status: 0 };
    readFields(r.bytes(), (n, e, t) => {
      if (n === 1 && t === WireType.LengthDelimited) entry.content = e.string();
      else if (n === 2 && t === WireType.Varint) entry.priority = e.int32();
      else if (n === 3 && t === WireType.Varint) entry.status = e.int32();
      else return false;
      return true;
    });
    entries.push(entry);
    return true;
  });
  return entries;
}

function readToolCall(bytes: Uint8Array): Frame {
  const f = { case: "toolCall" as const, id: "", title: "", kind: ToolKind.UNSPECIFIED, status: ToolStatus.UNSPECIFIED, content: [] as string[], locations: [] as Location[], input: "" };
  readFields(bytes, (no, r, wt) => {
    if (no === 3 && wt === WireType.Varint) f.kind = r.int32();
    else if (no === 4 && wt === WireType.Varint) f.status = r.int32();
    else if (wt !== WireType.LengthDelimited) return false;
    else if (no === 1) f.id = r.string();
    else if (no === 2) f.title = r.string();
    else if (no === 5) f.content.push(r.string());
    else if (no === 6) f.locations.push(readLocation(r.bytes()));
    else if (no === 7) f.input = r.string();
    else return false;
    return true;
  });
  return f;
}

function readToolUpdate(bytes: Uint8Array): Frame {
  const f: Extract<Frame, { case: "toolUpdate" }> = { case: "toolUpdate", id: "", content: [], locations: [], output: "", diffs: [] };
  readFields(bytes, (no, r, wt) => {
    if (no === 3 && wt === WireType.Varint) f.kind = r.int32();
    else if (no === 4 && wt === WireType.Varint) f.status = r.int32();
    else if (wt !== WireType.LengthDelimited) return false;
    else if (no === 1) f.id = r.string();
    else if (no === 2) f.title = r.string();
    else if (no === 5) f.content.push(r.string());
    else if (no === 6) f.locations.push(readLocation(r.bytes()));
    else if (no === 7) f.output = r.string();
    else if (no === 8) f.diffs.push(readDiff(r.bytes()));
    else return false;
    return true;
  });
  return f;
}

function readQuestion(bytes: Uint8Array): Question {
  const q: Question = { requestId: "", toolCallId: "", title: "", options: [] };
  readFields(bytes, (no, r, wt) => {
    if (wt !== WireType.LengthDelimited) return false;
    if (no === 1) q.requestId = r.string();
    else if (no === 2) q.toolCallId = r.string();
    else if (no === 3) q.title = r.string();
    else if (no === 4) {
      const option = { id: "", name: "", kind: "" };
      readFields(r.bytes(), (n, o, t) => {
        if (t !== WireType.LengthDelimited) return false;
        if (n === 1) option.id = o.string();
        else if (n === 2) option.name = o.string();
        else if (n === 3) option.kind = o.string();
        else return false;
        return true;
      });
      q.options.push(option);
    } else return false;
    return true;
  });
  return q;
}

// One data frame of the task; a variant this page does not know reads as none.
export function decodeTaskFrame(bytes: Uint8Array): Frame {
  let frame: Frame = { case: "none" };
  readFields(bytes, (no, r, wt) => {
    if (wt !== WireType.LengthDelimited) return false;
    const body = r.bytes();
    if (no === 1) frame = { case: "message", ...readChunk(body) };
    else if (no === 5) frame = { case: "thought", ...readChunk(body) };
    else if (no === 2) frame = { case: "plan", entries: readPlan(body) };
    else if (no === 3) frame = readToolCall(body);
    else if (no === 4) frame = readToolUpdate(body);
    else if (no === 6) frame = { case: "permission", question: readQuestion(body) };
    // A variant of a later contract: read already, passed over.
    return true;
  });
  return frame;
}

// The answer of "acp.permission": whether a task still waited for it.
export function decodeAnswered(bytes: Uint8Array): boolean {
  let taken = false;
  readFields(bytes, (no, r, wt) => {
    if (no !== 1 || wt !== WireType.Varint) return false;
    taken = r.bool();
    return true;
  });
  return taken;
}

export function decodeTaskDone(bytes: Uint8Array): StopReason {
  let reason = StopReason.UNSPECIFIED;
  readFields(bytes, (no, r, wt) => {
    if (no !== 1 || wt !== WireType.Varint) return false;
    reason = r.int32();
    return true;
  });
  return reason;
}
