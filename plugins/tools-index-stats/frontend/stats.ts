// The index statistics as the backend answers them, read defensively: a
// figure missing from the answer reads as 0, a kind list as empty.
export const kService = "qx.quorl.tools.index.stats";

export interface KindCount {
  kind: string;
  sources: number;
  chunks: number;
}

export interface Stats {
  vectors: number;
  chunks: number;
  waiting: number;
  sources: number;
  kinds: KindCount[];
  model: string;
  recipe: string;
  dimensions: number;
  profile: string;
  threads: number;
  // Vectors made per second over the last seconds; absent when none is known.
  speed?: number;
  changedAt: string;
  databaseBytes: number;
  vectorBytes: number;
}

const num = (v: unknown) => (typeof v === "number" && Number.isFinite(v) ? v : 0);
const text = (v: unknown) => (typeof v === "string" ? v : "");

export function readStats(body: unknown): Stats {
  const r = (typeof body === "object" && body !== null ? body : {}) as Record<string, unknown>;
  const kinds = Array.isArray(r.kinds) ? r.kinds : [];
  return {
    vectors: num(r.vectors),
    chunks: num(r.chunks),
    waiting: num(r.waiting),
    sources: num(r.sources),
    kinds: kinds.map((k) => {
      const kc = (typeof k === "object" && k !== null ? k : {}) as Record<string, unknown>;
      return { kind: text(kc.kind), sources: num(kc.sources), chunks: num(kc.chunks) };
    }),
    model: text(r.model),
    recipe: text(r.recipe),
    dimensions: num(r.dimensions),
    profile: text(r.profile),
    threads: num(r.threads),
    speed: typeof r.speed === "number" && Number.isFinite(r.speed) ? r.speed : undefined,
    changedAt: text(r.changedAt),
    databaseBytes: num(r.databaseBytes),
    vectorBytes: num(r.vectorBytes),
  };
}

// Whether vectors are being made: chunks wait and the speed is not known
// to be nil. Chunks that wait with no speed wait on something that cannot
// go on now (the model cannot be fetched, say): nothing moves, so neither
// does the meter.
export function isMaking(stats: Stats | undefined): boolean {
  return stats !== undefined && stats.waiting > 0 && stats.speed !== 0;
}

// The reading with the speed the meter's own readings give when the
// backend has none: it works the speed out over its last ten seconds, and
// the meter's idle readings come further apart than that. A vector count
// that has not moved since the reading before went at nought per second;
// left without a speed, that stall would read as work under way.
export function withSpeed(next: Stats, before: Stats | undefined): Stats {
  if (next.speed !== undefined || next.waiting === 0 || before === undefined) return next;
  return before.vectors === next.vectors && before.chunks === next.chunks ? { ...next, speed: 0 } : next;
}

// How long to wait before the next reading. The backend's speed is worked
// out over the readings of its last ten seconds, so while vectors are being
// made the meter reads every two seconds; once the index is complete, or
// while its work stands still, it only needs to notice new work, and after
// a failure (no vault shown, no model) it waits longer still.
export const kBusyMs = 2000;
export const kIdleMs = 10_000;
export const kFailedMs = 15_000;
export function nextPollMs(stats: Stats | undefined, visible: boolean): number {
  if (!stats) return kFailedMs;
  if (!visible) return kIdleMs * 3;
  return isMaking(stats) ? kBusyMs : kIdleMs;
}

const kUnits = ["B", "KB", "MB", "GB", "TB"];
export function formatBytes(bytes: number): string {
  let value = bytes;
  let unit = 0;
  while (value >= 1024 && unit < kUnits.length - 1) {
    value /= 1024;
    unit++;
  }
  return unit === 0 ? `${value} B` : `${value.toFixed(value < 10 ? 1 : 0)} ${kUnits[unit]}`;
}

export function formatCount(n: number): string {
  return n.toLocaleString("en");
}

// The meter's short line: how many chunks have their vectors, and the
// speed while vectors are being made. While nothing moves (the model cannot
// be had offline, say) a share and "0.0/s" would read as an index that is
// stuck, although every file is searchable by its words: the line then
// counts the files and says that search by meaning waits.
export function meterText(stats: Stats): string {
  if (stats.chunks === 0) return `Index: ${formatCount(stats.sources)} files`;
  if (stats.waiting > 0 && stats.speed === 0) return `Index: ${formatCount(stats.sources)} files · meaning search waiting`;
  const done = Math.min(stats.vectors, stats.chunks);
  const percent = Math.floor((done / stats.chunks) * 100);
  const speed = stats.waiting > 0 && stats.speed !== undefined ? ` · ${stats.speed.toFixed(stats.speed < 10 ? 1 : 0)}/s` : "";
  return stats.waiting > 0 ? `Index: ${percent}%${speed}` : `Index: ${formatCount(stats.sources)} files`;
}
