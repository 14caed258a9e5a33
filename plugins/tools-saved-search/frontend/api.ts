// The saved-search backend's records as the view reads them: a field that
// is missing or of another kind reads as empty, so a view never breaks on
// an answer it did not expect.
export const kService = "qx.quorl.tools.saved.search";

export interface Problem {
  line: number;
  column: number;
  endLine: number;
  endColumn: number;
  message: string;
}

export interface Place {
  page: number;
  positionSeconds?: number;
  endSeconds?: number;
  cfi: string;
  chapter: string;
}

export interface Result {
  path: string;
  title: string;
  kind: string;
  place?: Place;
  text: string;
  start: number;
  length: number;
  line: number;
  uri: string;
  score?: number;
  isWholeFile: boolean;
}

export interface Results {
  path: string;
  title: string;
  query: string;
  computedAt: string;
  failedAt: string;
  failure: string;
  isStale: boolean;
  isRunning: boolean;
  order: string;
  results: Result[];
  warnings: string[];
  errors: Problem[];
}

export interface Change {
  computedAt: string;
  isRunning: boolean;
}

type Rec = Record<string, unknown>;
const rec = (v: unknown): Rec => (typeof v === "object" && v !== null && !Array.isArray(v) ? (v as Rec) : {});
const num = (v: unknown) => (typeof v === "number" && Number.isFinite(v) ? v : 0);
const opt = (v: unknown) => (typeof v === "number" && Number.isFinite(v) ? v : undefined);
const text = (v: unknown) => (typeof v === "string" ? v : "");
const list = (v: unknown): unknown[] => (Array.isArray(v) ? v : []);

export function readProblems(v: unknown): Problem[] {
  return list(v).map((p) => {
    const r = rec(p);
    return { line: num(r.line), column: num(r.column), endLine: num(r.endLine), endColumn: num(r.endColumn), message: text(r.message) };
  });
}

function readPlace(v: unknown): Place | undefined {
  if (typeof v !== "object" || v === null) return undefined;
  const r = rec(v);
  return { page: num(r.page), positionSeconds: opt(r.positionSeconds), endSeconds: opt(r.endSeconds), cfi: text(r.cfi), chapter: text(r.chapter) };
}

export function readResults(v: unknown): Results {
  const r = rec(v);
  return {
    path: text(r.path),
    title: text(r.title),
    query: text(r.query),
    computedAt: text(r.computedAt),
    failedAt: text(r.failedAt),
    failure: text(r.failure),
    isStale: r.isStale === true,
    isRunning: r.isRunning === true,
    order: text(r.order),
    results: list(r.results).map((x) => {
      const h = rec(x);
      return {
        path: text(h.path),
        title: text(h.title),
        kind: text(h.kind),
        place: readPlace(h.place),
        text: text(h.text),
        start: num(h.start),
        length: num(h.length),
        line: num(h.line),
        uri: text(h.uri),
        score: opt(h.score),
        isWholeFile: h.isWholeFile === true,
      };
    }),
    warnings: list(r.warnings).filter((w): w is string => typeof w === "string"),
    errors: readProblems(r.errors),
  };
}

export function readChange(v: unknown): Change {
  const r = rec(v);
  return { computedAt: text(r.computedAt), isRunning: r.isRunning === true };
}

export interface SavedSearchApi {
  getResults: (path: string) => Promise<Results>;
  watchResults: (path: string, signal: AbortSignal) => AsyncIterable<Change>;
  // The query's problems; none when the note was written and a run started.
  updateSearch: (path: string, query: string) => Promise<Problem[]>;
}

export interface CallApi {
  call: (service: string, method: string, request?: unknown) => Promise<unknown>;
  stream: (service: string, method: string, request?: unknown, signal?: AbortSignal) => AsyncIterable<unknown>;
}

export function savedSearchApi(api: CallApi): SavedSearchApi {
  return {
    getResults: async (path) => readResults(await api.call(kService, "GetResults", { path })),
    watchResults: async function* (path, signal) {
      for await (const frame of api.stream(kService, "WatchResults", { path }, signal)) yield readChange(frame);
    },
    updateSearch: async (path, query) => readProblems(rec(await api.call(kService, "UpdateSearch", { path, query })).errors),
  };
}
