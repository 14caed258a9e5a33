// What the media viewer reads and writes: a vault file's address on the
// window's own file route, the file's live text from the window's text
// service (the transcript, once the transcription plugin made one), and the
// backend's store of recordings.
import type { FrontendContext } from "@quorl/kit";
import { clientOf, TextService } from "@quorl/quorl";
import { cuesOf, playsFromAddress, tooLargeText, type Cue } from "./model";

export const kService = "qx.quorl.views.media.viewer";

// What the player plays: an address, and what gives it back when the tab
// closes.
export interface MediaSource {
  url: string;
  release: () => void;
}

export interface Api {
  mediaUrl: (path: string) => string;
  // The file's address for the player: its route where the player fetches
  // it, else the file read into memory (refused past a bound).
  mediaSource: (path: string, signal: AbortSignal) => Promise<MediaSource>;
  // The lines of the file's live text that name a time, in time order;
  // none when the file has no text or its text is no transcript.
  readTranscript: (path: string) => Promise<Cue[]>;
  // Stores a capture as a new file of the vault; answers its path.
  saveRecording: (recording: { vaultId: string; folder: string; startedAt: string; mediaType: string; content: string }) => Promise<string>;
}

export function apiOf(ctx: FrontendContext): Api {
  const texts = clientOf(TextService, `plugin:${ctx.id}`);
  const mediaUrl = (path: string) => `/assets/${path.split("/").map(encodeURIComponent).join("/")}`;
  return {
    mediaUrl,
    mediaSource: async (path, signal) => {
      const url = mediaUrl(path);
      if (playsFromAddress(location.protocol)) return { url, release: () => undefined };
      const head = await fetch(url, { method: "HEAD", signal });
      // Without its size the file is not read into memory at all.
      const length = head.headers.get("Content-Length");
      if (!head.ok || length === null) throw new Error("This file cannot be played in this window: its size is not known");
      const refused = tooLargeText(Number(length));
      if (refused) throw new Error(refused);
      const answer = await fetch(url, { signal });
      if (!answer.ok) throw new Error(`This file cannot be played: the window answered ${answer.status}`);
      const blob = await answer.blob();
      if (tooLargeText(blob.size)) throw new Error(tooLargeText(blob.size));
      const local = URL.createObjectURL(blob);
      return { url: local, release: () => URL.revokeObjectURL(local) };
    },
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
