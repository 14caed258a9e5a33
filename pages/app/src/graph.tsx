// The graph tab: the open note's neighbourhood from the note service's
// related notes, one or two steps out, drawn in SVG around the note. Notes
// are placed on rings (the second step beside the note it was reached
// through), so a graph of hundreds of notes lays out at once; a click or
// Enter on a note opens it. Labels are SVG text: a title never becomes markup.
import { createMemo, createResource, createSignal, For, Index, onCleanup, Show } from "solid-js";
import { errorText, type NoteGraph } from "@quorl/quorl";
import { noteName } from "./notetext";
import type { Services } from "./services";
import type { VaultFiles } from "./vaultfiles";

export interface GraphNode {
  path: string;
  title: string;
  depth: number;
  x: number;
  y: number;
}

export interface GraphLayout {
  nodes: GraphNode[];
  edges: [number, number][];
  radius: number;
}

// The least distance between two notes' places, in the drawing's units.
const kGap = 24;
// The most notes of the first step on a ring of their own.
const kRing = 40;
const kGolden = Math.PI * (3 - Math.sqrt(5));

// The nodes and edges of a graph answer, placed around its focus.
export function layoutGraph(graph: NoteGraph | undefined, focusPath: string): GraphLayout {
  const nodes: GraphNode[] = [];
  const index = new Map<string, number>();
  const add = (path: string, title: string, depth: number) => {
    const known = index.get(path);
    if (known !== undefined) return known;
    index.set(path, nodes.length);
    nodes.push({ path, title: title || noteName(path), depth, x: 0, y: 0 });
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
  for (const r of graph?.related ?? []) {
    const path = r.note?.path ?? "";
    if (!path || !r.relatedTo) continue;
    const parent = index.get(r.relatedTo);
    const fresh = !index.has(path);
    const at = add(path, r.note?.title ?? "", 2);
    if (parent !== undefined) {
      edge(parent, at);
      if (fresh) children.set(parent, [...(children.get(parent) ?? []), at]);
    }
  }
  for (const c of graph?.connections ?? []) {
    const a = index.get(c.first);
    const b = index.get(c.second);
    if (a !== undefined && b !== undefined) edge(a, b);
  }
  // The first step: a ring when it is small, else a disc filled evenly
  // (a sunflower spiral), so hundreds of notes still stand apart.
  const first = nodes.filter((n) => n.depth === 1);
  let r1 = 0;
  if (first.length <= kRing) {
    r1 = Math.max(kGap * 7, (first.length * kGap) / (2 * Math.PI));
    first.forEach((n, i) => {
      const angle = (2 * Math.PI * i) / Math.max(first.length, 1) - Math.PI / 2;
      n.x = r1 * Math.cos(angle);
      n.y = r1 * Math.sin(angle);
    });
  } else {
    const c = kGap * 0.62;
    first.forEach((n, i) => {
      const r = c * Math.sqrt(i + 12);
      const angle = i * kGolden;
      n.x = r * Math.cos(angle);
      n.y = r * Math.sin(angle);
      r1 = Math.max(r1, r);
    });
  }
  // The second step: outside the first, each note beside the one it was
  // reached through, stacked outwards where several share a direction.
  const base = r1 + kGap * 3;
  const bins = Math.max(8, Math.floor((2 * Math.PI * base) / kGap));
  const filled = new Map<number, number>();
  let r2 = r1;
  for (const [parent, list] of children) {
    const p = nodes[parent];
    const angle = Math.atan2(p.y, p.x);
    list.forEach((child, j) => {
      const spread = (j - (list.length - 1) / 2) * ((2 * Math.PI) / bins);
      const a = angle + spread;
      const bin = ((Math.round((a / (2 * Math.PI)) * bins) % bins) + bins) % bins;
      const k = filled.get(bin) ?? 0;
      filled.set(bin, k + 1);
      const r = base + k * kGap;
      nodes[child].x = r * Math.cos(a);
      nodes[child].y = r * Math.sin(a);
      r2 = Math.max(r2, r);
    });
  }
  return {
    nodes,
    edges: [...edges].map((e) => e.split(" ").map(Number) as [number, number]),
    radius: Math.max(r2, r1, kGap * 3),
  };
}

// The most notes whose names show without a pointer or focus on them.
const kLabelled = 80;

export default function GraphView(props: { services: Services; files: VaultFiles; path: string; open: (path: string) => void }) {
  const [depth, setDepth] = createSignal(1);
  const [changes, setChanges] = createSignal(0);
  let timer: ReturnType<typeof setTimeout> | undefined;
  onCleanup(
    props.files.onChange(() => {
      clearTimeout(timer);
      timer = setTimeout(() => setChanges((n) => n + 1), 300);
    }),
  );
  onCleanup(() => clearTimeout(timer));
  const [graph] = createResource(
    () => ({ path: props.path, depth: depth(), changes: changes() }),
    async ({ path, depth }) => (await props.services.note.listRelatedNotes({ paths: [path], depth })).graphs[0],
  );
  const layout = createMemo(() => layoutGraph(graph.latest, props.path));
  const labelled = () => layout().nodes.length <= kLabelled;

  // The view: a zoom and a shift of the drawing, which fits the graph at first.
  const [zoom, setZoom] = createSignal(1);
  const [shift, setShift] = createSignal({ x: 0, y: 0 });
  const fit = () => {
    setZoom(1);
    setShift({ x: 0, y: 0 });
  };
  const box = () => {
    const r = layout().radius + 120;
    const z = zoom();
    const s = shift();
    return `${-r / z + s.x} ${-r / z + s.y} ${(2 * r) / z} ${(2 * r) / z}`;
  };
  let svg: SVGSVGElement | undefined;
  let drag: { x: number; y: number; shift: { x: number; y: number } } | undefined;
  // The drawn size of the view, for marks of a fixed size on screen.
  const [size, setSize] = createSignal({ width: 1, height: 1 });
  const watch = new ResizeObserver(([entry]) => setSize({ width: entry.contentRect.width || 1, height: entry.contentRect.height || 1 }));
  onCleanup(() => watch.disconnect());
  // Drawing units per screen pixel (the view keeps the square's aspect).
  const scale = () => ((layout().radius + 120) * 2) / zoom() / Math.max(1, Math.min(size().width, size().height));

  return (
    <section class="flex h-full flex-col" data-testid="graph" data-focus={props.path}>
      <div class="flex items-center gap-3 border-b q-line px-3 py-1 text-sm">
        <span class="font-medium">{noteName(props.path)}</span>
        <fieldset class="flex items-center gap-2" aria-label="Depth">
          <legend class="sr-only">Depth</legend>
          <For each={[1, 2]}>
            {(d) => (
              <label class="flex items-center gap-1">
                <input type="radio" name={`depth-${props.path}`} value={d} checked={depth() === d} onChange={() => setDepth(d)} />
                {d === 1 ? "1 step" : "2 steps"}
              </label>
            )}
          </For>
        </fieldset>
        <button class="rounded border q-line px-2 focus-visible:outline focus-visible:outline-2 focus-visible:outline-blue-500" onClick={() => setZoom((z) => z * 1.25)} aria-label="Zoom in">
          +
        </button>
        <button class="rounded border q-line px-2 focus-visible:outline focus-visible:outline-2 focus-visible:outline-blue-500" onClick={() => setZoom((z) => z / 1.25)} aria-label="Zoom out">
          −
        </button>
        <button class="rounded border q-line px-2 focus-visible:outline focus-visible:outline-2 focus-visible:outline-blue-500" onClick={fit}>
          Fit
        </button>
        <span class="q-muted ml-auto" data-testid="graph-count">
          {layout().nodes.length === 1 ? "1 note" : `${layout().nodes.length} notes`}
        </span>
      </div>
      <Show when={graph.error}>
        <p role="alert" class="px-4 py-2 text-red-600">
          {errorText(graph.error)}
        </p>
      </Show>
      <svg
        ref={(el) => {
          svg = el;
          watch.observe(el);
        }}
        class="min-h-0 w-full flex-1 cursor-grab select-none"
        viewBox={box()}
        role="img"
        aria-label={`Notes around ${noteName(props.path)}`}
        onWheel={(e) => {
          e.preventDefault();
          setZoom((z) => Math.min(20, Math.max(0.1, z * (e.deltaY < 0 ? 1.15 : 1 / 1.15))));
        }}
        onPointerDown={(e) => {
          if (e.target !== svg) return;
          drag = { x: e.clientX, y: e.clientY, shift: shift() };
          svg?.setPointerCapture(e.pointerId);
        }}
        onPointerMove={(e) => {
          if (!drag) return;
          setShift({ x: drag.shift.x - (e.clientX - drag.x) * scale(), y: drag.shift.y - (e.clientY - drag.y) * scale() });
        }}
        onPointerUp={() => (drag = undefined)}
      >
        <g class="stroke-current opacity-30">
          <Index each={layout().edges}>
            {(e) => {
              const n = () => layout().nodes;
              return <line x1={n()[e()[0]]?.x} y1={n()[e()[0]]?.y} x2={n()[e()[1]]?.x} y2={n()[e()[1]]?.y} stroke-width={scale()} />;
            }}
          </Index>
        </g>
        <Index each={layout().nodes}>
          {(node) => (
            <g
              class="group cursor-pointer outline-none"
              role="link"
              tabindex="0"
              aria-label={node().title}
              data-node={node().path}
              // The whole of the mark and its name takes the pointer.
              pointer-events="bounding-box"
              transform={`translate(${node().x} ${node().y})`}
              onClick={() => props.open(node().path)}
              onKeyDown={(e) => {
                if (e.key === "Enter" || e.key === " ") {
                  e.preventDefault();
                  props.open(node().path);
                }
              }}
            >
              <title>{node().title}</title>
              <circle
                r={(node().depth === 0 ? 9 : node().depth === 1 ? 6 : 5) * scale()}
                class="stroke-blue-500 group-hover:fill-blue-400 group-focus:fill-blue-400 group-focus:stroke-[3]"
                classList={{ "fill-blue-600": node().depth === 0, "fill-slate-400": node().depth === 1, "fill-slate-300": node().depth === 2 }}
              />
              <text
                x={11 * scale()}
                y={4 * scale()}
                font-size={String((node().depth === 0 ? 14 : 12) * scale())}
                class="fill-current group-hover:block group-focus:block"
                style={{ "paint-order": "stroke", stroke: "var(--q-bg)", "stroke-width": `${3 * scale()}px`, "stroke-linejoin": "round" }}
                classList={{ hidden: !labelled() && node().depth !== 0, "font-semibold": node().depth === 0 }}
              >
                {node().title}
              </text>
            </g>
          )}
        </Index>
      </svg>
    </section>
  );
}
