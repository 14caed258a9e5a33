// The relevance backend's floor records as its JSON API answers them, read
// defensively: a missing or mistyped field reads as empty.
export const kService = "qx.quorl.tools.search.relevance";

export interface Calibration {
  median: number;
  spread: number;
  histogram: number[];
  queryCount: number;
  chunkCount: number;
  calibratedAt: number; // seconds since 1970
}

export interface FloorState {
  floor: number;
  source: string; // "default", "manual", "calibrated" or "model"
  model: string;
  automaticFloor: number;
  isManual: boolean;
  manualFloor: number;
  calibration?: Calibration;
}

export interface Probe {
  bestSimilarity: number;
  floor: number;
  doesPass: boolean;
}

const num = (v: unknown) => (typeof v === "number" && Number.isFinite(v) ? v : 0);
const obj = (v: unknown): Record<string, unknown> => (typeof v === "object" && v !== null ? (v as Record<string, unknown>) : {});

export function readState(value: unknown): FloorState {
  const r = obj(value);
  const c = r.calibration === undefined ? undefined : obj(r.calibration);
  return {
    floor: num(r.floor),
    source: typeof r.source === "string" ? r.source : "default",
    model: typeof r.model === "string" ? r.model : "",
    automaticFloor: num(r.automaticFloor),
    isManual: r.isManual === true,
    manualFloor: num(r.manualFloor),
    calibration: c && {
      median: num(c.median),
      spread: num(c.spread),
      histogram: Array.isArray(c.histogram) ? c.histogram.map(num) : [],
      queryCount: num(c.queryCount),
      chunkCount: num(c.chunkCount),
      calibratedAt: num(c.calibratedAt),
    },
  };
}

export function readProbe(value: unknown): Probe {
  const r = obj(value);
  return { bestSimilarity: num(r.bestSimilarity), floor: num(r.floor), doesPass: r.doesPass === true };
}

// The manual floor as typed: a cosine similarity above 0 and at most 1.
export function parseFloor(text: string): number | undefined {
  const t = text.trim();
  if (!/^\d*\.?\d+$/.test(t)) return undefined;
  const v = Number(t);
  return v > 0 && v <= 1 ? v : undefined;
}

export const kSourceWords: Record<string, string> = {
  default: "the default",
  manual: "set by hand",
  calibrated: "calibrated from this vault",
  model: "the model's suggestion",
};

export const floorText = (v: number) => v.toFixed(2);
