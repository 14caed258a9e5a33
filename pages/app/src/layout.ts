// The panes' layout: their order and shares of the width, as the tab layout
// text keeps them.
export interface Pane {
  id: string;
  size: number;
  active: string;
}

export const kMinShare = 0.15;

// The layout text: the panes in order with their shares.
export function encodeLayout(panes: Pane[]): string {
  return JSON.stringify({ panes: panes.map((p) => ({ id: p.id, size: Math.round(p.size * 1000) / 1000 })) });
}
export function decodeLayout(text: string): { id: string; size: number }[] {
  try {
    const parsed = JSON.parse(text) as { panes?: { id?: unknown; size?: unknown }[] };
    const panes = (parsed.panes ?? []).filter(
      (p): p is { id: string; size: number } => typeof p.id === "string" && typeof p.size === "number" && p.size > 0,
    );
    const total = panes.reduce((sum, p) => sum + p.size, 0);
    return panes.map((p) => ({ id: p.id, size: p.size / total }));
  } catch {
    return [];
  }
}

// Moves the splitter after pane index by delta (a share of the width),
// keeping both neighbours at kMinShare or more.
export function resized(sizes: number[], index: number, delta: number): number[] {
  const out = [...sizes];
  const pair = out[index] + out[index + 1];
  const left = Math.min(Math.max(out[index] + delta, kMinShare), pair - kMinShare);
  out[index] = left;
  out[index + 1] = pair - left;
  return out;
}

