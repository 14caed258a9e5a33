// The graph tab: the open note's neighbourhood from the note service's
// related notes, one or two steps out, drawn in SVG around the note, laid
// out so that no marks or names overlap (./graphlayout); a click or Enter on
// a note opens it. Labels are SVG text: a title never becomes markup.
import { createMemo, createResource, createSignal, For, Index, onCleanup, Show } from "solid-js";
import { errorText } from "@quorl/quorl";
import {
  estimateWidth,
  fontSize,
  kLabelX,
  kLabelY,
  layoutGraph,
  markRadius,
  type Measure,
} from "./graphlayout";
import { noteName } from "./notetext";
import type { Services } from "./services";
import type { VaultFiles } from "./vaultfiles";

// Room around the drawing in the fitted view, in the drawing's units.
const kMargin = 16;

// Names measured as the page draws them, in its own font.
function pageMeasure(): Measure {
  const context = typeof document === "undefined" ? null : document.createElement("canvas").getContext("2d");
  if (!context) return estimateWidth;
  const family = getComputedStyle(document.body).fontFamily || "sans-serif";
  return (text, size, bold) => {
    context.font = `${bold ? "600 " : ""}${size}px ${family}`;
    return context.measureText(text).width;
  };
}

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
  const measure = pageMeasure();
  const layout = createMemo(() => layoutGraph(graph.latest, props.path, measure));
  const labelled = () => layout().labelled;
  // The names laid out are drawn in the drawing's units; one shown only on
  // pointing or focus keeps its size on screen.
  const unit = (depth: number) => (labelled() || depth === 0 ? 1 : scale());

  // The view: a zoom and a shift of the drawing, which fits the graph at first.
  const [zoom, setZoom] = createSignal(1);
  const [shift, setShift] = createSignal({ x: 0, y: 0 });
  const fit = () => {
    setZoom(1);
    setShift({ x: 0, y: 0 });
  };
  let svg: SVGSVGElement | undefined;
  let drag: { x: number; y: number; shift: { x: number; y: number } } | undefined;
  // The drawn size of the view, for marks of a fixed size on screen.
  const [size, setSize] = createSignal({ width: 1, height: 1 });
  const watch = new ResizeObserver(([entry]) => setSize({ width: entry.contentRect.width || 1, height: entry.contentRect.height || 1 }));
  onCleanup(() => watch.disconnect());
  // Drawing units per screen pixel at the fitted view: the whole drawing
  // shown, and names never drawn larger than their size.
  const fitted = () => {
    const [left, top, right, bottom] = layout().bounds;
    const { width, height } = size();
    return Math.max((right - left + 2 * kMargin) / width, (bottom - top + 2 * kMargin) / height, 1);
  };
  const scale = () => fitted() / zoom();
  // The view: the drawing's middle, shifted, at the element's own aspect.
  const box = () => {
    const [left, top, right, bottom] = layout().bounds;
    const { width, height } = size();
    const s = shift();
    const w = width * scale();
    const h = height * scale();
    return `${(left + right) / 2 - w / 2 + s.x} ${(top + bottom) / 2 - h / 2 + s.y} ${w} ${h}`;
  };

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
                r={markRadius(node().depth)}
                class="stroke-blue-500 group-hover:fill-blue-400 group-focus:fill-blue-400 group-focus:stroke-[3]"
                classList={{ "fill-blue-600": node().depth === 0, "fill-slate-400": node().depth === 1, "fill-slate-300": node().depth === 2 }}
              />
              <text
                x={kLabelX * unit(node().depth)}
                y={kLabelY * unit(node().depth)}
                font-size={String(fontSize(node().depth) * unit(node().depth))}
                class="fill-current group-hover:block group-focus:block"
                style={{ "paint-order": "stroke", stroke: "var(--q-bg)", "stroke-width": `${3 * unit(node().depth)}px`, "stroke-linejoin": "round" }}
                classList={{ hidden: !labelled() && node().depth !== 0, "font-semibold": node().depth === 0 }}
              >
                {node().label}
              </text>
            </g>
          )}
        </Index>
      </svg>
    </section>
  );
}
