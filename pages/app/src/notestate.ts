// What a note tab offers the panes, the workspace and the window around it:
// its state, apart from the tab that draws it, so that those modules and the
// tab can name one another's types without importing one another.
import type { FileStat } from "@quorl/quorl";
import type { EditorSettings } from "./editorsettings";

export type SaveResult = "nothing" | "written" | "conflict" | "failed";
export type Gone = "" | "trash" | "removed";

export interface NoteState {
  readonly path: string;
  // The note moved: the tab reads and writes it at its new path.
  moveTo: (path: string) => void;
  dirty: () => boolean;
  // Unsaved text that cannot be written by itself: the file changed outside,
  // or the note is gone with text typed over it.
  conflict: () => boolean;
  // The note's file is gone: "trash" when it went to the trash from this
  // window, "removed" when it vanished otherwise; "" while it is there.
  gone: () => Gone;
  // The note was put in the trash (at the trash path given, when known):
  // the tab keeps its text until the person saves it again as a note or
  // discards it.
  trashed: (at?: string) => void;
  // Writes the tab's text as the note again, at its path: the file comes
  // back from the trash with its properties when it can, else the text is
  // written anew; "conflict" when another file came there meanwhile.
  restore: () => Promise<SaveResult>;
  // Closes the tab, its unsaved text given up.
  discard: () => void;
  // Writes unsaved text now; "conflict" when the file changed outside.
  save: () => Promise<SaveResult>;
  reload: () => Promise<void>;
  // The file changed outside the tab: a clean tab shows the new text at
  // once; a tab with unsaved text keeps it and shows the conflict.
  changedOutside: () => Promise<void>;
  overwrite: () => Promise<SaveResult>;
  text: () => string;
  // Counts the edits of the text, for the views that follow it as it is typed.
  edits: () => number;
  // Shows the heading of that text (or the body's line) at the top of the
  // editor with the cursor on it, once the note is read and drawn.
  reveal: (heading: string | number) => Promise<void>;
  mount: (parent: HTMLElement) => Promise<void>;
  // Settles once the note is read and its editor drawn.
  drawn: () => Promise<void>;
  // Types text at the cursor, as keys typed before the editor was there.
  type: (text: string) => void;
  focus: () => void;
  // Opens the find bar over the note (its words selected when open).
  find: () => void;
  applySettings: (settings: EditorSettings) => void;
  dispose: () => void;
  error: () => string;
  // Whether the note has been read once, or failed to be.
  read: () => boolean;
  // Why the note's frontmatter cannot be read, when it cannot; its text is
  // then shown as it is, without an editor.
  unreadable: () => string;
  baselineHash: () => string;
  // The file as last read or written, the baseline of the next write.
  stat: () => FileStat | undefined;
  // The file was written elsewhere in the page (its properties): the next
  // write starts from that stat, the body unchanged.
  rebase: (at: FileStat) => void;
  // The unsaved text and the file it was typed over, as the tab's state
  // for the window it moves to; "" when nothing is unsaved. The text is no
  // longer written from here by itself.
  carry: () => string;
  // Takes such a state over the note as read here: the text is unsaved in
  // this tab now, and in conflict when the file changed since it was typed.
  adopt: (carried: string) => Promise<void>;
}
