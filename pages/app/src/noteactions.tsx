// The note operations as the user starts them, from the files pane, the
// palette, the keys or a link: each opens its dialog, runs through the note
// and file services, and on success opens the new note or lets the open tabs
// follow the note to its new path.
import { createSignal, Show, type JSX } from "solid-js";
import { ConfirmDialog, MoveDialog, NameDialog } from "./dialogs";
import {
  changesText,
  createFolder,
  createNote,
  linkChanges,
  linkingNotes,
  moveFile,
  renameNote,
  renamedPath,
  trashFile,
  type Moved,
} from "./noteops";
import { folderOf, joinPath, noteName } from "./notetext";
import type { Services } from "./services";
import type { FileEntry, VaultFiles } from "./vaultfiles";

type Dialog =
  | { kind: "new-note"; folder: string; title: string; then?: (path: string) => void; show: boolean }
  | { kind: "create-missing"; folder: string; title: string }
  | { kind: "new-folder"; folder: string }
  | { kind: "rename"; entry: FileEntry }
  | { kind: "move"; entry: FileEntry; folder?: string }
  | { kind: "trash"; entry: FileEntry; count: number };

export function createNoteActions(opts: {
  services: Services;
  files: VaultFiles;
  open: (path: string) => void;
  // A note about to be made opens with the caret in it: called as it is
  // asked for (what is typed from then on is kept for it), the answer is
  // called with the note made, or nothing when it was refused.
  edit: () => (made?: string) => void;
  // The open tabs follow a note or folder that moved.
  moved: (from: string, to: string) => void;
  // The open tabs of a note or folder put in the trash say so.
  trashed?: (path: string, trashedAt: string) => void;
  problem: (text: string) => void;
}) {
  const [dialog, setDialog] = createSignal<Dialog | undefined>();
  const close = () => setDialog(undefined);
  const entryOf = (path: string): FileEntry =>
    opts.files.find(path) ?? { path, name: path.slice(path.lastIndexOf("/") + 1), isFolder: false, isNote: true, modifiedAtMs: 0 };
  const shown = (entry: FileEntry) => (entry.isNote ? noteName(entry.name) : entry.name);
  const afterMove = (result: Moved) => {
    opts.moved(result.from, result.to);
    void opts.files.refresh(folderOf(result.from));
    void opts.files.refresh(folderOf(result.to));
  };

  const actions = {
    // show: open the new note in a tab (a note made from a link picker is
    // only linked).
    newNote(folder = "", title = "", then?: (path: string) => void, show = true) {
      setDialog({ kind: "new-note", folder, title, then, show });
    },
    // A link that leads nowhere: asked whether to make its note.
    offerCreate(title: string, folder: string) {
      setDialog({ kind: "create-missing", folder, title });
    },
    newFolder(folder = "") {
      setDialog({ kind: "new-folder", folder });
    },
    rename(path: string) {
      setDialog({ kind: "rename", entry: entryOf(path) });
    },
    move(path: string) {
      setDialog({ kind: "move", entry: entryOf(path) });
    },
    async trash(path: string) {
      const entry = entryOf(path);
      let count = 0;
      if (entry.isNote) count = (await linkingNotes(opts.services.note, path).catch(() => [])).length;
      setDialog({ kind: "trash", entry, count });
    },
    // A drag onto a folder moves at once: the note keeps its name, so every
    // link to it still finds it and none is rewritten.
    async drop(from: string, folder: string) {
      const result = await moveFile(opts.services, from, joinPath(folder, entryOf(from).name));
      if (result.ok) afterMove(result.value);
      else opts.problem(result.error);
    },
    // Any action of the files pane.
    run(action: string, entry: FileEntry | undefined) {
      const folder = entry ? (entry.isFolder ? entry.path : folderOf(entry.path)) : "";
      if (action === "new-note") actions.newNote(folder);
      else if (action === "new-folder") actions.newFolder(folder);
      else if (entry && action === "rename") actions.rename(entry.path);
      else if (entry && action === "move") actions.move(entry.path);
      else if (entry && action === "trash") void actions.trash(entry.path);
    },
  };

  // Each dialog made anew for each question, so its fields start afresh.
  const render = (dialog: Dialog): JSX.Element => {
    switch (dialog.kind) {
      case "new-note": {
        const d = dialog;
        let editing = false;
        return (
          <NameDialog
            testId="new-note-dialog"
            title="New note"
            label="Name"
            initial={d.title}
            submit="Create"
            folders={opts.files.folderPaths()}
            folder={d.folder}
            returnFocus={() => !editing}
            onClose={close}
            onSubmit={async (name, folder) => {
              const edit = d.show ? opts.edit() : undefined;
              const made = await createNote(opts.services, folder, name);
              if (!made.ok) {
                edit?.();
                return made.error;
              }
              void opts.files.refresh(folder);
              // The caret goes into the new note, not back where it was.
              editing = d.show;
              edit?.(made.value);
              d.then?.(made.value);
              return undefined;
            }}
          />
        );
      }
      case "create-missing": {
        const d = dialog;
        return (
          <ConfirmDialog
            testId="create-missing"
            title="No such note"
            text={`No note is named “${d.title}”. Make it${d.folder ? ` in “${d.folder}”` : ""}?`}
            confirm="Create note"
            onClose={close}
            onConfirm={async () => {
              const made = await createNote(opts.services, d.folder, d.title);
              if (!made.ok) return made.error;
              void opts.files.refresh(d.folder);
              opts.open(made.value);
              return undefined;
            }}
          />
        );
      }
      case "new-folder": {
        const d = dialog;
        return (
          <NameDialog
            testId="new-folder-dialog"
            title="New folder"
            label="Name"
            submit="Create"
            folders={opts.files.folderPaths()}
            folder={d.folder}
            onClose={close}
            onSubmit={async (name, folder) => {
              const made = await createFolder(opts.services, folder, name);
              if (!made.ok) return made.error;
              void opts.files.refresh(folder);
              return undefined;
            }}
          />
        );
      }
      case "rename": {
        const d = dialog;
        const entry = d.entry;
        return (
          <NameDialog
            testId="rename-dialog"
            title={`Rename “${shown(entry)}”`}
            label="New name"
            initial={shown(entry)}
            submit="Rename"
            preview={async (name) =>
              entry.isNote ? changesText(await linkChanges(opts.services, entry.path, renamedPath(entry.path, name))) : ""
            }
            onClose={close}
            onSubmit={async (name) => {
              if (name.trim() === shown(entry)) return undefined;
              const result = entry.isNote
                ? await renameNote(opts.services, entry.path, name)
                : await moveFile(opts.services, entry.path, joinPath(folderOf(entry.path), name.trim()));
              if (!result.ok) return result.error;
              afterMove(result.value);
              return undefined;
            }}
          />
        );
      }
      case "move": {
        const d = dialog;
        const entry = d.entry;
        const target = (folder: string) => joinPath(folder, entry.name);
        return (
          <MoveDialog
            name={shown(entry)}
            folders={opts.files.folderPaths().filter((f) => f !== entry.path && !f.startsWith(`${entry.path}/`))}
            current={folderOf(entry.path)}
            preview={async (folder) => (entry.isNote ? changesText(await linkChanges(opts.services, entry.path, target(folder))) : "")}
            onClose={close}
            onSubmit={async (folder) => {
              const result = await moveFile(opts.services, entry.path, target(folder));
              if (!result.ok) return result.error;
              afterMove(result.value);
              return undefined;
            }}
          />
        );
      }
      case "trash": {
        const d = dialog;
        const count = d.count;
        return (
          <ConfirmDialog
            testId="trash-confirm"
            title="Put in trash"
            text={`Put “${shown(d.entry)}” in the trash?`}
            detail={
              d.entry.isFolder
                ? "The folder goes with everything in it."
                : count === 0
                  ? "No note links to it."
                  : `${count === 1 ? "1 note links" : `${count} notes link`} to it; those links will lead nowhere.`
            }
            confirm="Put in trash"
            onClose={close}
            onConfirm={async () => {
              const result = await trashFile(opts.services, d.entry.path);
              if (!result.ok) return result.error;
              opts.trashed?.(d.entry.path, result.value.trashed);
              void opts.files.refresh(folderOf(d.entry.path));
              return undefined;
            }}
          />
        );
      }
    }
  };
  const Dialogs = () => <Show when={dialog()} keyed>{(d) => render(d)}</Show>;

  return { ...actions, Dialogs, open: () => dialog() !== undefined };
}
export type NoteActions = ReturnType<typeof createNoteActions>;
