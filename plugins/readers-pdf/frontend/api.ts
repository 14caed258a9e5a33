// The PDF reader backend as the reader uses it: the document's pages, the
// rectangles of text ranges, the page image route, and the file's live text
// (its words and their boxes) from the window's text service.
import { laterClient, type FrontendContext } from "@quorl/kit";
import type { Box, Segment } from "./model";

export const kService = "qx.quorl.readers.pdf";
// The backend answers at most this many ranges a call.
export const kMostRanges = 64;

export interface PdfDocument {
  pages: { width: number; height: number }[];
  // The SHA-256 of the bytes measured: it names the page images.
  version: string;
}
export interface HighlightPlace {
  page: number;
  rects: Box[];
}

export interface Api {
  getDocument: (path: string) => Promise<PdfDocument>;
  // One list of places per range, in the ranges' order.
  getHighlights: (path: string, ranges: { start: number; end: number }[]) => Promise<HighlightPlace[][]>;
  readText: (path: string) => Promise<Segment[]>;
  pageUrl: (path: string, page: number, wide: number, version: string) => string;
}

const list = (value: unknown): unknown[] => (Array.isArray(value) ? value : []);
const num = (value: unknown) => (typeof value === "number" ? value : Number(value ?? 0));

export function apiOf(ctx: FrontendContext): Api {
  const call = (method: string, body: unknown) => ctx.api.call(kService, method, body) as Promise<Record<string, unknown>>;
  const texts = laterClient((q) => q.TextService, `plugin:${ctx.id}`);
  return {
    getDocument: async (path) => {
      const r = await call("GetDocument", { path });
      return {
        pages: list(r.pages).map((p) => ({ width: num((p as any).width), height: num((p as any).height) })),
        version: String(r.version ?? ""),
      };
    },
    getHighlights: async (path, ranges) => {
      const r = await call("GetHighlights", { path, ranges });
      return list(r.runs).map((run) =>
        list((run as any).places).map((p) => ({
          page: num((p as any).page),
          rects: list((p as any).rects).map((b) => ({ minX: num((b as any).minX), minY: num((b as any).minY), maxX: num((b as any).maxX), maxY: num((b as any).maxY) })),
        })),
      );
    },
    readText: async (path) => {
      const reply = await texts.readLiveText({ path });
      return reply.segments.map((s) => ({ text: s.text, selector: s.selector }));
    },
    // The version in the address: the route's images are cached for good, so
    // another file content must ask another address.
    pageUrl: (path, page, wide, version) =>
      `/plugin/${encodeURIComponent(ctx.id)}/pages/${page}?path=${encodeURIComponent(path)}&wide=${wide}&v=${encodeURIComponent(version)}`,
  };
}
