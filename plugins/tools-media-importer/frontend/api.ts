// What the importer's front-end asks of its backend and of the window: link
// notes made from addresses, the fetch task of a note, the text the
// importer extracted for it, and its media copy.
import type { FrontendContext } from "@quorl/kit";
import { clientOf, FileService, MediaService, TextService, WindowService, type Task } from "@quorl/quorl";

export const kPluginId = "qx.quorl.tools.media.importer";
export const kService = kPluginId;
// The window the main page names when it follows the task list.
const kWindowName = "editor";

export type Imported = { path: string } | { failed: string } | { refused: string };

export interface Article {
  title: string;
  kind: string;
  // The extracted text in its segments: the prose of a page, or one
  // caption a segment with the second it begins at (-1 for prose).
  segments: { text: string; at: number }[];
}

export interface Api {
  // The link note of one address, made or found by the importer, which
  // starts the fetch of a note it made.
  importAddress: (address: string) => Promise<Imported>;
  // Each change of the importer's tasks for the note (its text fetch and
  // its media copy), until signal aborts.
  watchTasks: (path: string, onTasks: (tasks: Task[]) => void, signal: AbortSignal) => Promise<void>;
  // The text the importer extracted for the note, if there is one yet.
  readArticle: (path: string) => Promise<Article | undefined>;
  // The note's media copy as the player fetches it, once the importer
  // published one on the note; undefined before.
  readMedia: (path: string) => Promise<Media | undefined>;
}

export interface Media {
  // The address on the window's file server, "" when none serves now.
  src: string;
  mediaType: string;
}

// The second a caption begins at, from its selector {"t":[from,to]}; -1
// for a segment without times.
function startOf(selector: string): number {
  try {
    const t = (JSON.parse(selector) as { t?: unknown })?.t;
    return Array.isArray(t) && typeof t[0] === "number" && t[0] >= 0 ? t[0] : -1;
  } catch {
    return -1;
  }
}

const list = (value: unknown): string[] => (Array.isArray(value) ? value.filter((v): v is string => typeof v === "string") : []);

export function apiOf(ctx: FrontendContext): Api {
  const caller = `plugin:${ctx.id}`;
  const window = clientOf(WindowService, caller);
  const texts = clientOf(TextService, caller);
  const files = clientOf(FileService, caller);
  const media = clientOf(MediaService, caller);
  return {
    importAddress: async (address) => {
      const answer = (await ctx.api.call(kService, "CreateLinks", { folder: "", urls: [address] })) as Record<string, unknown>;
      const [path] = list(answer?.paths);
      if (path) return { path };
      if (list(answer?.failed).length > 0) return { failed: address };
      // The importer drops what its address rules do not take.
      return { refused: address };
    },
    watchTasks: async (path, onTasks, signal) => {
      for await (const reply of window.watchTasks({ window: kWindowName }, { signal })) {
        onTasks(reply.tasks.filter((t) => t.pluginId === kPluginId && t.about === path));
      }
    },
    readArticle: async (path) => {
      let reply;
      try {
        reply = await texts.readLiveText({ path });
      } catch {
        // No text yet is no failure: the fetch may still run.
        return undefined;
      }
      const version = reply.version;
      if (!version || version.pluginId !== kPluginId) return undefined;
      return { title: "", kind: version.kind, segments: reply.segments.map((s) => ({ text: s.text, at: startOf(s.selector) })) };
    },
    readMedia: async (path) => {
      const reply = await files.listFileKinds({ paths: [path] });
      const address = reply.kinds[0]?.properties?.media;
      // Only a copy this plugin keeps: a note's own "media" naming another
      // file is not the importer's to play.
      if (typeof address !== "string" || !address.startsWith(`plugin://${kPluginId}/`)) return undefined;
      const resolved = await media.resolveAddress({ address });
      return { src: resolved.src, mediaType: resolved.mediaType };
    },
  };
}
