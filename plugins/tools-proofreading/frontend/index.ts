// The proofreading front-end: "Proofread note" sends the open note's text
// to the model connection of the plugin's settings and opens the review of
// its corrections, line by line, each accepted into the note or rejected.
import { createComponent } from "solid-js";
import type { FrontendContext } from "@quorl/kit";
import { clientOf, create, ErrorCode, NoteService, ReadBaselineSchema, type FileStat } from "@quorl/quorl";
import { openReview, ReviewView, type ReviewState, type Notes } from "./view";

export const kService = "qx.quorl.tools.proofreading";
export const kKind = "proofreading.review";

function notesOf(ctx: FrontendContext): Notes {
  const notes = clientOf(NoteService, `plugin:${ctx.id}`);
  return {
    read: async (path) => {
      const reply = await notes.readNote({ path });
      if (reply.error !== undefined && reply.error !== ErrorCode.UNSPECIFIED) {
        throw new Error(`${path}: ${ErrorCode[reply.error].toLowerCase().replace(/_/g, " ")}`);
      }
      return { body: reply.body, at: reply.at };
    },
    write: async (path, body, baseline) => {
      const reply = await notes.writeNote({ path, body, baseline: create(ReadBaselineSchema, { prose: baseline.body, at: baseline.at }) });
      if (reply.error === ErrorCode.CONFLICT) return "conflict";
      if (reply.error !== undefined && reply.error !== ErrorCode.UNSPECIFIED) {
        throw new Error(`${path}: ${ErrorCode[reply.error].toLowerCase().replace(/_/g, " ")}`);
      }
      return { at: reply.at as FileStat | undefined };
    },
  };
}

export function activate(ctx: FrontendContext) {
  const notes = notesOf(ctx);
  const tabs = ctx.tabs as { open?: (kind: string, path?: string) => void; active?: () => { kind: string; path: string } | undefined } | undefined;
  ctx.tabKinds.register({
    name: kKind,
    title: "Proofreading",
    display: { pane: "main", order: 90 },
    titleFor: (path: string) => `Proofreading: ${path.slice(path.lastIndexOf("/") + 1).replace(/\.md$/i, "")}`,
    open: (tab: { path?: string }) => openReview(tab.path ?? "", notes, (text) => ctx.api.call(kService, "CorrectText", { text })),
    render: (state: ReviewState) => createComponent(ReviewView, { state }),
  });
  ctx.commands.register({
    id: "proofreading.note",
    title: "Proofread note",
    run: () => {
      const tab = tabs?.active?.();
      if (!tab || tab.kind !== "markdown" || !tab.path) throw new Error("open a note to proofread it");
      tabs?.open?.(kKind, tab.path);
    },
  });
}
