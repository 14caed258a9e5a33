// The local graph's layout: a note's neighbourhood placed around it so that
// no two notes' marks or names overlap, deterministically and with bounded
// work however many notes there are.
import type { NoteGraph } from "@quorl/quorl";
import { folderOf, noteName } from "./notetext";

export interface GraphNode {
  path: string;
  title: string;
  // The name as drawn: cut when long, with its folder where titles collide.
  label: string;
  depth: number;
  x: number;
  y: number;
}

export interface GraphLayout {
  nodes: GraphNode[];
  edges: [number, number][];
  // What the drawing covers: its left, top, right and bottom.
  bounds: [number, number, number, number];
  // Whether every name is drawn (else only on pointing or focus).
  labelled: boolean;
}

// The least room between two notes' marks and names, in the drawing's units.
const kGap = 6;
// The most notes of the first step on a ring of their own.
const kRing = 40;
const kGolden = Math.PI * (3 - Math.sqrt(5));
// The most places tried around a note's own before it goes outside all the
// others, which is always free: the work stays bounded however dense.
const kTries = 400;
// How far apart the places tried lie.
const kStep = 12;
// The most steps outwards from a crowded place.
const kOutwards = 60;
// The most characters of a name drawn; the whole name is the node's tooltip.
const kMostLabel = 28;
// The most notes whose names show without a pointer or focus on them.
export const kLabelled = 80;

// A note's mark and name, in the drawing's units.
export const markRadius = (depth: number) => (depth === 0 ? 9 : depth === 1 ? 6 : 5);
export const fontSize = (depth: number) => (depth === 0 ? 14 : 12);
export const kLabelX = 11;
export const kLabelY = 4;

// How wide a name is drawn at a font size (bold for the focus).
export type Measure = (text: string, size: number, bold: boolean) => number;

// Without a page to measure in: wide letters an em, the rest generously.
export const estimateWidth: Measure = (text, size) => {
  let width = 0;
  for (const ch of text) width += (ch.codePointAt(0) ?? 0) >= 0x2e80 ? size : 0.62 * size;
  return width;
};

// The name as drawn: long ones are cut in the middle, so that no name
// covers the graph and names that differ only at their end ("… 3", a date)
// still tell apart.
export function labelOf(title: string): string {
  const chars = [...title];
  if (chars.length <= kMostLabel) return title;
  const head = Math.ceil((kMostLabel - 1) * 0.6);
  const tail = kMostLabel - 1 - head;
  return `${chars.slice(0, head).join("").trimEnd()}…${chars.slice(chars.length - tail).join("").trimStart()}`;
}

// A box around a place: its left, top, right and bottom.
type Box = [number, number, number, number];

// The boxes placed so far, filed by the cells of a grid they cover, so
// that a place is checked against its neighbours only.
class Placed {
  private readonly cells = new Map<string, Box[]>();
  private static readonly kCell = 64;
  // The farthest any box reaches from the middle, and what they all cover.
  extent = 0;
  bounds: Box = [0, 0, 0, 0];

  private *cellsOf(b: Box): Generator<string> {
    const c = Placed.kCell;
    for (let x = Math.floor(b[0] / c); x <= Math.floor(b[2] / c); x++) {
      for (let y = Math.floor(b[1] / c); y <= Math.floor(b[3] / c); y++) yield `${x} ${y}`;
    }
  }

  // Whether b keeps the gap to every box placed: the cells looked in reach
  // the gap beyond b, so that a box just over a cell's edge is seen too.
  free(b: Box): boolean {
    for (const key of this.cellsOf([b[0] - kGap, b[1] - kGap, b[2] + kGap, b[3] + kGap])) {
      for (const o of this.cells.get(key) ?? []) {
        if (b[0] < o[2] + kGap && o[0] < b[2] + kGap && b[1] < o[3] + kGap && o[1] < b[3] + kGap) return false;
      }
    }
    return true;
  }

  add(b: Box) {
    for (const key of this.cellsOf(b)) {
      const list = this.cells.get(key);
      if (list) list.push(b);
      else this.cells.set(key, [b]);
    }
    this.extent = Math.max(this.extent, Math.hypot(Math.max(-b[0], b[2]), Math.max(-b[1], b[3])));
    const o = this.bounds;
    this.bounds = [Math.min(o[0], b[0]), Math.min(o[1], b[1]), Math.max(o[2], b[2]), Math.max(o[3], b[3])];
  }
}

// The nodes and edges of a graph answer, placed around its focus so that
// no two notes' marks or drawn names overlap. The names count when they are
// drawn (labelled), else only the marks.
export function layoutGraph(
  graph: NoteGraph | undefined,
  focusPath: string,
  measure: Measure = estimateWidth,
  labelled?: boolean,
): GraphLayout {
  const nodes: GraphNode[] = [];
  const index = new Map<string, number>();
  const add = (path: string, title: string, depth: number) => {
    const known = index.get(path);
    if (known !== undefined) return known;
    index.set(path, nodes.length);
    nodes.push({ path, title: title || noteName(path), label: "", depth, x: 0, y: 0 });
    return nodes.length - 1;
  };
  add(graph?.focus?.path || focusPath, graph?.focus?.title ?? "", 0);
  const edges = new Set<string>();
  const edge = (a: number, b: number) => {
    if (a !== b) edges.add(a < b ? `${a} ${b}` : `${b} ${a}`);
  };
  const children = new Map<number, number[]>();
  for (const r of graph?.related ?? []) {
    const path = r.note?.path ?? "";
    if (!path) continue;
    if (!r.relatedTo) {
      edge(0, add(path, r.note?.title ?? "", 1));
    }
  }
  const orphans: number[] = [];
  for (const r of graph?.related ?? []) {
    const path = r.note?.path ?? "";
    if (!path || !r.relatedTo) continue;
    const parent = index.get(r.relatedTo);
    const fresh = !index.has(path);
    const at = add(path, r.note?.title ?? "", 2);
    if (parent !== undefined) edge(parent, at);
    if (!fresh) continue;
    if (parent === undefined) orphans.push(at);
    else if (children.has(parent)) children.get(parent)?.push(at);
    else children.set(parent, [at]);
  }
  for (const c of graph?.connections ?? []) {
    const a = index.get(c.first);
    const b = index.get(c.second);
    if (a !== undefined && b !== undefined) edge(a, b);
  }

  // Notes of one title in several folders are told apart by their folder.
  const titles = new Map<string, number>();
  for (const n of nodes) titles.set(n.title, (titles.get(n.title) ?? 0) + 1);
  for (const n of nodes) {
    const folder = folderOf(n.path);
    n.label = labelOf((titles.get(n.title) ?? 0) > 1 && folder ? `${n.title} (${folder})` : n.title);
  }

  const named = labelled ?? nodes.length <= kLabelled;
  // A node's box about its own place.
  const shape = (n: GraphNode): Box => {
    const r = markRadius(n.depth);
    if (!named && n.depth !== 0) return [-r, -r, r, r];
    const size = fontSize(n.depth);
    const width = measure(n.label, size, n.depth === 0);
    return [-r, Math.min(-r, kLabelY - size), kLabelX + width, Math.max(r, kLabelY + 0.3 * size)];
  };
  const placed = new Placed();
  const at = (b: Box, x: number, y: number): Box => [b[0] + x, b[1] + y, b[2] + x, b[3] + y];
  // Puts n at the first free place found from (x, y) outwards: rings of
  // places around it, then, when none is free, just outside every box.
  const place = (n: GraphNode, x: number, y: number) => {
    const b = shape(n);
    let tried = 0;
    for (let ring = 0; tried < kTries; ring++) {
      // Places a step apart along the ring.
      const around = ring === 0 ? 1 : Math.ceil(2 * Math.PI * ring);
      const start = Math.atan2(y, x);
      for (let k = 0; k < around && tried < kTries; k++, tried++) {
        const a = start + (2 * Math.PI * k) / around;
        const px = x + ring * kStep * Math.cos(a);
        const py = y + ring * kStep * Math.sin(a);
        if (placed.free(at(b, px, py))) {
          n.x = px;
          n.y = py;
          placed.add(at(b, px, py));
          return;
        }
      }
    }
    // Then outwards along the note's own direction, in steps that reach
    // just outside every box: a crowd fills the room beyond it rather
    // than each note going further out than the last.
    const reach = Math.hypot(Math.max(-b[0], b[2]), Math.max(-b[1], b[3]));
    const a = x === 0 && y === 0 ? -Math.PI / 2 : Math.atan2(y, x);
    const outside = placed.extent + reach + kGap;
    const from = Math.hypot(x, y);
    const step = Math.max(kStep, (outside - from) / kOutwards);
    for (let r = from + step; r < outside; r += step) {
      for (const turn of [0, 1, -1, 2, -2]) {
        const px = r * Math.cos(a + (turn * kStep) / r);
        const py = r * Math.sin(a + (turn * kStep) / r);
        if (placed.free(at(b, px, py))) {
          n.x = px;
          n.y = py;
          placed.add(at(b, px, py));
          return;
        }
      }
    }
    n.x = outside * Math.cos(a);
    n.y = outside * Math.sin(a);
    placed.add(at(b, n.x, n.y));
  };

  place(nodes[0], 0, 0);
  // The first step: a ring when it is small, else a disc filled evenly
  // (a sunflower spiral), so hundreds of notes still stand apart.
  const first = nodes.filter((n) => n.depth === 1);
  if (first.length <= kRing) {
    const r1 = Math.max(named ? 150 : 100, (first.length * (named ? 40 : 20)) / (2 * Math.PI));
    first.forEach((n, i) => {
      const angle = (2 * Math.PI * i) / Math.max(first.length, 1) - Math.PI / 2;
      place(n, r1 * Math.cos(angle), r1 * Math.sin(angle));
    });
  } else {
    const c = (named ? 40 : 24) * 0.62;
    first.forEach((n, i) => {
      const r = c * Math.sqrt(i + 12);
      place(n, r * Math.cos(i * kGolden), r * Math.sin(i * kGolden));
    });
  }
  // The second step: just beyond the first step's marks, each note beside
  // the one it was reached through (the places tried move it clear of the
  // names). Beyond the longest name instead, a few long names would leave a
  // wide empty band and the fitted view would draw every name smaller.
  const reach = first.reduce((most, n) => Math.max(most, Math.hypot(n.x, n.y)), 0);
  for (const [parent, list] of children) {
    const p = nodes[parent];
    const angle = p.x === 0 && p.y === 0 ? -Math.PI / 2 : Math.atan2(p.y, p.x);
    const r = Math.max(reach, Math.hypot(p.x, p.y)) + (named ? 60 : 24);
    list.forEach((child, j) => {
      const a = angle + ((j - (list.length - 1) / 2) * (named ? 30 : 16)) / r;
      place(nodes[child], r * Math.cos(a), r * Math.sin(a));
    });
  }
  for (const orphan of orphans) place(nodes[orphan], 0, reach + 40);
  return {
    nodes,
    edges: [...edges].map((e) => e.split(" ").map(Number) as [number, number]),
    bounds: placed.bounds,
    labelled: named,
  };
}
