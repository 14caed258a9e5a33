// What the media viewer reads and writes: a vault file's address on the
// window's own file route, the file's live text from the window's text
// service (the transcript, once the transcription plugin made one), and the
// backend's store of recordings.
import type { FrontendContext } from "@quorl/kit";
import { clientOf, TextService } from "@quorl/quorl";
import { cuesOf, type Cue } from "./model";

export const kService = "qx.quorl.views.media.viewer";

export interface Api {
  mediaUrl: (path: string) => string;
  // The lines of the file's live text that name a time, in time order;
  // none when the file has no text or its text is no transcript.
  readTranscript: (path: string) => Promise<Cue[]>;
  // Stores a capture as a new file of the vault; answers its path.
  saveRecording: (recording: { vaultId: string; folder: string; startedAt: string; mediaType: string; content: string }) => Promise<string>;
}

export function apiOf(ctx: FrontendContext): Api {
  const texts = clientOf(TextService, `plugin:${ctx.id}`);
  return {
    mediaUrl: (path) => `/assets/${path.split("/").map(encodeURIComponent).join("/")}`,
    readTranscript: async (path) => {
      const reply = await texts.readLiveText({ path });
      return cuesOf(reply.segments.map((s) => ({ text: s.text, selector: s.selector })));
    },
    saveRecording: async (recording) => {
      const reply = (await ctx.api.call(kService, "SaveRecording", recording)) as { path?: unknown };
      return String(reply.path ?? "");
    },
  };
}
