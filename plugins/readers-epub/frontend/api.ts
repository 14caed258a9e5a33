// The reader backend's JSON API as the reader uses it: its records, as the
// backend writes them, and one typed call per method.
import { laterClient, type FrontendContext } from "@quorl/kit";

export const kService = "qx.quorl.readers.epub";

export interface SpineDocument {
  path: string;
  offset: number;
  length: number;
}
export interface BookPart {
  title: string;
  offset: number;
  level: number;
}
export interface Book {
  title: string;
  documents: SpineDocument[];
  parts: BookPart[];
  pageCount: number;
  textBytes: number;
}

export interface Api {
  pluginId: string;
  getBook: (path: string) => Promise<Book>;
  readMarkup: (path: string, document: string) => Promise<string>;
  findOffset: (path: string, cfi: string) => Promise<number>;
  // The file's modification time as the vault lists it, "" when unknown:
  // the entries route's answers are cached for good, so a book's pictures
  // are asked under it and a new content asks anew.
  stamp: (path: string) => Promise<string>;
}

export function apiOf(ctx: FrontendContext): Api {
  const call = (method: string, body: unknown) => ctx.api.call(kService, method, body) as Promise<Record<string, unknown>>;
  const files = laterClient((q) => q.FileService, `plugin:${ctx.id}`);
  return {
    pluginId: ctx.id,
    getBook: async (path) => {
      const r = await call("GetBook", { path });
      return {
        title: String(r.title ?? ""),
        documents: (Array.isArray(r.documents) ? r.documents : []) as SpineDocument[],
        parts: (Array.isArray(r.parts) ? r.parts : []) as BookPart[],
        pageCount: Number(r.pageCount ?? 1),
        textBytes: Number(r.textBytes ?? 0),
      };
    },
    readMarkup: async (path, document) => String((await call("ReadBookMarkup", { path, document })).markup ?? ""),
    findOffset: async (path, cfi) => Number((await call("FindOffset", { path, cfi })).offset ?? 0),
    stamp: async (path) => {
      try {
        const cut = path.lastIndexOf("/");
        const reply = await files.listFiles({ path: cut < 0 ? "" : path.slice(0, cut) });
        const entry = reply.entries.find((e) => e.path === path);
        return entry ? String(entry.modifiedAtMs) : "";
      } catch {
        return "";
      }
    },
  };
}
