// The panes' layout: a row of panes, each with its tabs, their shares of the
// width and the focused pane, as the layout text of the saved tabs keeps
// them: {"root", "axis", "focus"}, where a pane node is {"kind": "pane",
// "id", "tabs", "active"} and a branch node {"kind": "branch", "id",
// "children", "sizes"}.
export interface Pane {
  id: string;
  size: number;
  active: string;
}

// A pane as the layout text gives it back: its tab ids in order.
export interface SavedPane extends Pane {
  tabs: string[];
}
export interface SavedLayout {
  panes: SavedPane[];
  focus: string;
}

export const kMinShare = 0.15;

const round = (share: number) => Math.round(share * 1000) / 1000;

// The layout text of panes (in order, with their tab ids) and the focused pane.
export function encodeLayout(panes: (Pane & { tabs: string[] })[], focus: string): string {
  const node = (p: Pane & { tabs: string[] }) => ({
    kind: "pane",
    id: p.id,
    tabs: p.tabs,
    active: p.active && p.tabs.includes(p.active) ? p.active : null,
  });
  const root =
    panes.length === 1
      ? node(panes[0])
      : { kind: "branch", id: "root", children: panes.map(node), sizes: panes.map((p) => round(p.size)) };
  return JSON.stringify({ root, axis: "horizontal", focus });
}

type Node = { kind?: unknown; id?: unknown; tabs?: unknown; active?: unknown; children?: unknown; sizes?: unknown };

// The panes of a layout text, left to right, their shares summing to 1; a
// branch nested deeper is laid out in the row with its share split among
// its panes. No panes for a text that holds none (empty, not JSON, another
// shape); a tab id listed twice stays with its first pane.
export function decodeLayout(text: string): SavedLayout {
  let parsed: { root?: Node; focus?: unknown };
  try {
    parsed = JSON.parse(text);
  } catch {
    return { panes: [], focus: "" };
  }
  const panes: SavedPane[] = [];
  const seenPanes = new Set<string>();
  const seenTabs = new Set<string>();
  const walk = (node: Node | undefined, share: number, depth: number) => {
    if (!node || typeof node !== "object" || depth > 16) return;
    if (node.kind === "pane" && typeof node.id === "string" && node.id !== "" && !seenPanes.has(node.id)) {
      seenPanes.add(node.id);
      const tabs = (Array.isArray(node.tabs) ? node.tabs : []).filter(
        (t): t is string => typeof t === "string" && !seenTabs.has(t) && (seenTabs.add(t), true),
      );
      const active = typeof node.active === "string" && tabs.includes(node.active) ? node.active : tabs[0] ?? "";
      panes.push({ id: node.id, size: share, active, tabs });
      return;
    }
    if (node.kind !== "branch" || !Array.isArray(node.children)) return;
    const children = node.children as Node[];
    const sizes = Array.isArray(node.sizes) ? node.sizes : [];
    const raw = children.map((_, i) => (typeof sizes[i] === "number" && sizes[i] > 0 ? (sizes[i] as number) : 1));
    const total = raw.reduce((sum, s) => sum + s, 0);
    children.forEach((child, i) => walk(child, (share * raw[i]) / total, depth + 1));
  };
  walk(parsed?.root, 1, 0);
  const total = panes.reduce((sum, p) => sum + p.size, 0);
  for (const p of panes) p.size = p.size / total;
  const focus = typeof parsed?.focus === "string" && seenPanes.has(parsed.focus) ? parsed.focus : panes[0]?.id ?? "";
  return { panes, focus };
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

// The pane focus moves to by step (-1 left, +1 right), wrapping around.
export function neighbour(ids: string[], from: string, step: number): string {
  if (ids.length === 0) return from;
  const at = Math.max(0, ids.indexOf(from));
  return ids[(at + step + ids.length) % ids.length];
}
