// The note operations the files pane, the dialogs and the palette share:
// making notes and folders, renaming, moving and trashing, each through the
// window's note and file services, and what a rename or move will change in
// the notes that link to the note before the user confirms it.
import { ErrorCode, errorText, type Client, type NoteService } from "@quorl/quorl";
import { folderOf, joinPath, noteName } from "./notetext";
import type { Services } from "./services";

// The words for the codes the note and file services answer.
export function codeText(code: ErrorCode | undefined, subject = "the note"): string {
  switch (code) {
    case ErrorCode.ALREADY_EXISTS:
      return "A note or folder of that name is already there.";
    case ErrorCode.INVALID_NAME:
      return "That name cannot name a file: it may not hold \\ : * ? \" < > | or end in a blank or a dot.";
    case ErrorCode.NOT_FOUND:
      return `${subject[0].toUpperCase()}${subject.slice(1)} is no longer there.`;
    case ErrorCode.CONFLICT:
      return `${subject[0].toUpperCase()}${subject.slice(1)} changed on disk meanwhile; try again.`;
    case ErrorCode.UNREADABLE:
      return `The frontmatter of ${subject} cannot be read.`;
    case ErrorCode.NOT_A_NOTE:
      return "That is not a note.";
    case ErrorCode.TOO_LARGE:
      return `${subject[0].toUpperCase()}${subject.slice(1)} is too large.`;
    default:
      return "The vault refused the change.";
  }
}

const failed = (code: ErrorCode | undefined) => code !== undefined && code !== ErrorCode.UNSPECIFIED;

export type Outcome<T> = { ok: true; value: T } | { ok: false; error: string };

async function attempt<T>(work: () => Promise<Outcome<T>>): Promise<Outcome<T>> {
  try {
    return await work();
  } catch (err) {
    return { ok: false, error: errorText(err) };
  }
}

export function createNote(services: Services, folder: string, title: string): Promise<Outcome<string>> {
  return attempt(async () => {
    const reply = await services.note.createNote({ title, path: folder });
    if (reply.isNameExhausted) return { ok: false, error: "Every untitled note name is taken here." };
    if (failed(reply.error) || !reply.path) return { ok: false, error: codeText(reply.error) };
    return { ok: true, value: reply.path };
  });
}

export function createFolder(services: Services, folder: string, name: string): Promise<Outcome<string>> {
  return attempt(async () => {
    const path = joinPath(folder, name.trim());
    const reply = await services.files.createFolder({ path });
    if (failed(reply.error)) return { ok: false, error: codeText(reply.error, "the folder") };
    return { ok: true, value: path };
  });
}

export interface Moved {
  from: string;
  to: string;
  repaired: string[];
}

export function renameNote(services: Services, path: string, title: string): Promise<Outcome<Moved>> {
  return attempt(async () => {
    const reply = await services.note.renameNote({ path, title });
    if (failed(reply.error) || !reply.path) return { ok: false, error: codeText(reply.error) };
    return { ok: true, value: { from: path, to: reply.path, repaired: reply.moved?.repaired ?? [] } };
  });
}

export function moveFile(services: Services, from: string, to: string): Promise<Outcome<Moved>> {
  return attempt(async () => {
    const reply = await services.files.moveFile({ from, to });
    if (failed(reply.error)) return { ok: false, error: codeText(reply.error, "the file") };
    return { ok: true, value: { from, to: reply.moved?.to || to, repaired: reply.moved?.repaired ?? [] } };
  });
}

export function trashFile(services: Services, path: string): Promise<Outcome<{ trashed: string; dangling: string[] }>> {
  return attempt(async () => {
    const reply = await services.files.removeFile({ path });
    if (failed(reply.error)) return { ok: false, error: codeText(reply.error, "the file") };
    return { ok: true, value: { trashed: reply.trashed, dangling: reply.dangling } };
  });
}

// The notes that link to path, each once, in the index's order.
export async function linkingNotes(note: Client<typeof NoteService>, path: string): Promise<string[]> {
  const reply = await note.listBacklinks({ path });
  const froms: string[] = [];
  for (const b of reply.backlinks) {
    const from = b.from?.path ?? "";
    if (from && from !== path && !froms.includes(from)) froms.push(from);
  }
  return froms;
}

export interface LinkChanges {
  links: number;
  notes: string[];
}

// What moving the note at path to newPath rewrites: the links to it that
// would find no note afterwards, and the notes that hold them, as the
// vault's repair counts them. One call, however many notes link to it.
export async function linkChanges(services: Services, path: string, newPath: string): Promise<LinkChanges> {
  const reply = await services.note.previewMove({ from: path, to: newPath });
  return { links: reply.links, notes: reply.notes };
}

// "3 links in 2 notes", or "no links".
export function changesText(changes: LinkChanges): string {
  if (changes.links === 0) return "No links to it need changing.";
  const links = changes.links === 1 ? "1 link" : `${changes.links} links`;
  const notes = changes.notes.length === 1 ? "1 note" : `${changes.notes.length} notes`;
  return `${links} in ${notes} will be changed to follow it.`;
}

// The path a note gets when renamed to title in its folder, as far as the
// page can tell before the service makes the name.
export const renamedPath = (path: string, title: string) => joinPath(folderOf(path), `${title.trim()}.md`);

export const titleOf = noteName;
