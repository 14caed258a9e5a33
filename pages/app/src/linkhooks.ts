// What the note tab's links do in the page: a wikilink followed through the
// note service's address resolution (to the note, at its heading), an
// unresolved one offered as a new note, and the link picker's notes from the
// name search.
import { errorText } from "@quorl/quorl";
import type { NoteActions } from "./noteactions";
import type { NoteState } from "./notestate";
import type { LinkSuggestion, NoteHooks } from "./notetab";
import { fold, folderOf, nameAddress, noteName, withoutExtension } from "./notetext";
import type { Services } from "./services";
import type { VaultFiles } from "./vaultfiles";

const kOffered = 10;

export function createNoteHooks(opts: {
  services: Services;
  files: VaultFiles;
  actions: NoteActions;
  openNote: (path: string) => NoteState | undefined;
  problem: (text: string) => void;
}): NoteHooks {
  // The link text that names path: its name, or its path when another note
  // of the vault carries the same name.
  const linkText = (path: string) => {
    const name = noteName(path);
    const same = opts.files.notes().filter((n) => fold(noteName(n.path)) === fold(name));
    return same.length > 1 ? withoutExtension(path) : name;
  };
  const offer = (path: string, title = noteName(path)): LinkSuggestion => ({ label: title, detail: folderOf(path), insert: linkText(path) });

  return {
    follow: async (from, link) => {
      if (link.target === "") {
        if (link.heading) void opts.openNote(from)?.reveal(link.heading);
        return;
      }
      try {
        const reply = await opts.services.note.resolveAddresses({ from, written: [nameAddress(link.target)] });
        const path = reply.resolved[0]?.path;
        if (!path) {
          opts.actions.offerCreate(link.target, folderOf(from));
          return;
        }
        const state = opts.openNote(path);
        if (state && link.heading) void state.reveal(link.heading);
      } catch (err) {
        opts.problem(errorText(err));
      }
    },
    suggest: async (from, query) => {
      if (query.trim() === "") {
        return opts.files
          .notes()
          .filter((n) => n.path !== from)
          .sort((a, b) => b.modifiedAtMs - a.modifiedAtMs)
          .slice(0, kOffered)
          .map((n) => offer(n.path));
      }
      const reply = await opts.services.search.searchNames({ query, limit: kOffered });
      const titles: LinkSuggestion[] = [];
      const headings: LinkSuggestion[] = [];
      const seen = new Set<string>();
      for (const match of reply.found) {
        const path = match.note?.path ?? "";
        if (!path) continue;
        if (!match.heading) {
          if (seen.has(path)) continue;
          seen.add(path);
          titles.push(offer(path, match.note?.title || noteName(path)));
        } else if (fold(match.heading.text) !== fold(match.note?.title || noteName(path))) {
          headings.push({
            label: `${match.note?.title || noteName(path)} › ${match.heading.text}`,
            detail: folderOf(path),
            insert: `${linkText(path)}#${match.heading.text}`,
          });
        }
      }
      return [...titles, ...headings].slice(0, kOffered);
    },
    create: (from, title, insert) => opts.actions.newNote(folderOf(from), title, (path) => insert(linkText(path)), false),
  };
}
