// The PDF reader: the document's pages as images from the plugin's page
// route, drawn at the pane's width (or the zoom's) times the screen's scale
// and fetched only while a page is in view; thumbnails, the page number and
// the zoom; find in the document with its hits drawn from the backend's
// rectangles of text ranges; a selection over the word boxes that copies the
// words; a search hit's range marked on its page; on request, the text laid
// over each page at its boxes as a transparent layer the browser selects
// (a scan's recognised text over its image).
import { batch, createEffect, createMemo, createSignal, For, on, onCleanup, onMount, Show, type JSX } from "solid-js";
import { errorText, ReaderError, ReaderNotice, type ReaderHooks, type ReaderTab, type SearchPlace } from "@quorl/kit";
import { kMostRanges, type Api, type HighlightPlace, type PdfDocument } from "./api";
import {
  findRanges,
  hitRange,
  ImageCache,
  kPercents,
  pageWidth,
  readSelector,
  readZoom,
  layerPieces,
  selectedText,
  textLayer,
  wordAt,
  zoomText,
  type Box,
  type LayerPiece,
  type TextLayer,
  type Word,
  type Zoom,
} from "./model";

// Page images scrolled out of view kept for scrolling back; the pages in
// view hold theirs.
const kCachedImages = 4;
// The most find hits drawn.
const kMostHits = 512;
// The thumbnails' width in CSS pixels.
const kThumbWidth = 112;
// The gap between pages in CSS pixels.
const kGap = 8;

// Where a search hit lies in the file's text: the selector of the segment
// at the match, the passage's byte range and the words matched.
export type HitPlace = SearchPlace;

export interface ReaderState {
  path: string;
  api: Api;
  document: () => PdfDocument | undefined;
  error: () => string;
  layer: () => TextLayer | undefined;
  // Loads the text layer when it is not there yet; answers it, or nothing
  // when the file has no text yet.
  needLayer: () => Promise<TextLayer | undefined>;
  page: () => number;
  setPage: (page: number) => void;
  zoom: () => Zoom;
  setZoom: (zoom: Zoom) => void;
  // The page a view should scroll to next, and the box on it to show.
  target: () => { page: number; box?: Box; seq: number } | undefined;
  goTo: (page: number, box?: Box) => void;
  marks: () => HighlightPlace[];
  reveal: (at: HitPlace) => void;
  placeText: () => string;
  images: ImageCache<HTMLImageElement>;
  // What the reader says of itself quietly: the file changed under it, say.
  notice: () => string;
  close: () => void;
}

const storeKey = (vault: string, path: string) => `quorl.pdf.place:${vault}:${path}`;

function readPlace(text: string | null | undefined): { page: number; zoom: Zoom } | undefined {
  if (!text) return undefined;
  try {
    const value = JSON.parse(text) as { page?: unknown; zoom?: unknown };
    const page = typeof value.page === "number" && Number.isInteger(value.page) && value.page >= 1 ? value.page : 1;
    return { page, zoom: readZoom(String(value.zoom ?? "")) };
  } catch {
    return undefined;
  }
}

const dropImage = (img: HTMLImageElement) => {
  img.removeAttribute("src");
  img.remove();
};

export function openReader(api: Api, tab: ReaderTab, { placeChanged, follow }: ReaderHooks): ReaderState {
  // The tab's own place first, else the last one this document had here.
  let stored: string | null = null;
  try {
    stored = localStorage.getItem(storeKey(tab.vault, tab.path));
  } catch {
    stored = null;
  }
  const start = readPlace(tab.place) ?? readPlace(stored);
  const [document, setDocument] = createSignal<PdfDocument>();
  const [error, setError] = createSignal("");
  const [layer, setLayer] = createSignal<TextLayer>();
  const [page, setPageSignal] = createSignal(start?.page ?? 1);
  const [zoom, setZoomSignal] = createSignal<Zoom>(start?.zoom ?? { fit: "width" });
  const [target, setTarget] = createSignal<{ page: number; box?: Box; seq: number } | undefined>(start ? { page: start.page, seq: 0 } : undefined);
  const [marks, setMarks] = createSignal<HighlightPlace[]>([]);
  const [notice, setNotice] = createSignal("");
  const images = new ImageCache<HTMLImageElement>(kCachedImages);
  let seq = 0;
  let closed = false;
  // Counts the file's contents read: a text layer asked for an older one is dropped.
  let generation = 0;

  const placeText = () => JSON.stringify({ page: page(), zoom: zoomText(zoom()) });
  const keep = () => {
    try {
      localStorage.setItem(storeKey(tab.vault, tab.path), placeText());
    } catch {
      // A window without storage keeps the place in the tab only.
    }
    placeChanged();
  };

  let loading: Promise<TextLayer | undefined> | undefined;
  const needLayer = (): Promise<TextLayer | undefined> => {
    const have = layer();
    if (have && have.words.length > 0) return Promise.resolve(have);
    const mine = generation;
    loading ??= api
      .readText(tab.path)
      .then((segments) => {
        // A large document's layer takes the page a while to build: not
        // for a tab closed meanwhile, nor for a content replaced.
        if (closed || mine !== generation) return undefined;
        const made = textLayer(segments);
        setLayer(made);
        return made;
      })
      .catch(() => undefined)
      .finally(() => (loading = undefined));
    return loading;
  };

  void api.getDocument(tab.path).then(
    (doc) => {
      if (closed) return;
      batch(() => {
        setDocument(doc);
        if (page() > doc.pages.length) setPageSignal(Math.max(1, doc.pages.length));
      });
      // The text layer is read once the reader may want it (a pointer over
      // the pages, find, a hit): a long document's takes the page a while
      // to decode, which would hold up the first pages' images.
    },
    (err) => !closed && setError(errorText(err)),
  );

  const goTo = (to: number, box?: Box) => {
    const count = document()?.pages.length ?? to;
    const clamped = Math.min(Math.max(1, Math.round(to)), Math.max(1, count));
    // A word about the file read again stands until the reader moves on.
    setNotice("");
    setTarget({ page: clamped, box, seq: ++seq });
  };

  // The file changed on disk: read again, and stay on the page read when
  // the new document still has it. The page images are named by the
  // content, so the pages shown ask for the new ones by themselves.
  let rereading = 0;
  const reread = async () => {
    const mine = ++rereading;
    try {
      const doc = await api.getDocument(tab.path);
      if (closed || mine !== rereading) return;
      setError("");
      const was = document();
      if (was && was.version === doc.version) return;
      generation++;
      loading = undefined;
      const at = page();
      const count = Math.max(1, doc.pages.length);
      batch(() => {
        setDocument(doc);
        setLayer(undefined);
        setMarks([]);
        if (at > count) setPageSignal(count);
      });
      images.clear(dropImage);
      goTo(Math.min(at, count));
      if (at > count) {
        setNotice(`The file changed and has no page ${at} now; showing page ${count}`);
        keep();
      }
    } catch (err) {
      if (closed || mine !== rereading) return;
      // Gone or no longer a PDF: the old pages would mislead.
      batch(() => {
        setDocument(undefined);
        setError(errorText(err));
      });
      images.clear(dropImage);
    }
  };
  const unfollow = follow(() => void reread());

  let revealing = 0;
  const reveal = (at: HitPlace) => {
    const mine = ++revealing;
    const selected = readSelector(at.selector);
    const fallback = (): HighlightPlace[] => (selected.page >= 1 ? [{ page: selected.page - 1, rects: selected.boxes }] : []);
    void (async () => {
      let places = fallback();
      const text = await needLayer();
      const range = text ? hitRange(text, at) : undefined;
      if (range) {
        try {
          const [run] = await api.getHighlights(tab.path, [range]);
          if (run && run.length > 0) places = run;
        } catch {
          // The selector's own boxes still mark the word.
        }
      }
      if (closed || mine !== revealing) return;
      setMarks(places);
      const first = places[0];
      if (first) goTo(first.page + 1, first.rects[0]);
    })();
  };

  return {
    path: tab.path,
    api,
    document,
    error,
    layer,
    needLayer,
    page,
    setPage: (p) => {
      if (p === page()) return;
      setPageSignal(p);
      keep();
    },
    zoom,
    setZoom: (z) => {
      setZoomSignal(z);
      keep();
    },
    target,
    goTo,
    marks,
    reveal,
    placeText,
    images,
    notice,
    close: () => {
      closed = true;
      unfollow();
    },
  };
}

const rectStyle = (b: Box): JSX.CSSProperties => ({
  left: `${b.minX * 100}%`,
  top: `${b.minY * 100}%`,
  width: `${(b.maxX - b.minX) * 100}%`,
  height: `${(b.maxY - b.minY) * 100}%`,
});

function Rects(props: { boxes: Box[]; class: string; testId: string }) {
  return (
    <For each={props.boxes}>
      {(b) => (
        <div
          class={`pointer-events-none absolute ${props.class}`}
          style={rectStyle(b)}
          data-testid={props.testId}
          data-box={`${b.minX},${b.minY},${b.maxX},${b.maxY}`}
        />
      )}
    </For>
  );
}

// One page: its box at the zoom's size, its image while it is in view (from
// the cache when it was shown a moment ago), and the marks drawn on it.
function PageView(props: {
  state: ReaderState;
  index: number;
  width: number;
  height: number;
  scale: number;
  observe: (el: Element, shown: (visible: boolean) => void) => () => void;
  marks: Box[];
  hits: Box[];
  current: Box[];
  selection: Box[];
  // The words of the page drawn as its text layer; none while it is off.
  words: LayerPiece[];
  ref: (el: HTMLDivElement) => void;
}) {
  let holder!: HTMLDivElement;
  const [visible, setVisible] = createSignal(false);
  const url = createMemo(() => {
    const doc = props.state.document();
    if (!doc || !visible()) return "";
    return props.state.api.pageUrl(props.state.path, props.index, Math.max(1, Math.round(props.width * props.scale)), doc.version);
  });
  let shown: { url: string; img: HTMLImageElement } | undefined;
  const putAway = () => {
    if (!shown) return;
    shown.img.remove();
    props.state.images.put(shown.url, shown.img, dropImage);
    shown = undefined;
  };
  createEffect(
    on(url, (now) => {
      if (shown?.url === now) return;
      putAway();
      if (!now) return;
      let img = props.state.images.take(now);
      if (!img) {
        img = new Image();
        img.alt = "";
        img.draggable = false;
        img.decoding = "async";
        img.className = "pointer-events-none absolute inset-0 h-full w-full select-none";
        img.dataset.testid = "pdf-image";
        img.src = now;
      }
      holder.prepend(img);
      shown = { url: now, img };
    }),
  );
  onMount(() => onCleanup(props.observe(holder, setVisible)));
  onCleanup(putAway);
  return (
    <div
      ref={(el) => {
        holder = el;
        props.ref(el);
      }}
      class="relative mx-auto shrink-0 bg-white shadow"
      style={{ width: `${props.width}px`, height: `${props.height}px`, "margin-bottom": `${kGap}px` }}
      data-page={props.index}
      data-testid="pdf-page"
    >
      <Rects boxes={props.hits} class="bg-yellow-300/40" testId="pdf-find-rect" />
      <Rects boxes={props.current} class="bg-orange-400/50 ring-2 ring-orange-500" testId="pdf-find-current" />
      <Rects boxes={props.marks} class="bg-yellow-400/50 ring-2 ring-yellow-500" testId="pdf-mark" />
      <Rects boxes={props.selection} class="bg-blue-500/30" testId="pdf-selection" />
      <Show when={props.words.length > 0}>
        <div class="absolute inset-0 select-text" data-testid="pdf-text-layer">
          <For each={props.words}>{(w) => <LayerWord piece={w} height={props.height} />}</For>
        </div>
      </Show>
    </div>
  );
}

// One piece of the text layer: its text in a transparent run at its box,
// the font as tall as the box and the word stretched to its width, so that
// the browser's selection covers what the page image shows.
function LayerWord(props: { piece: LayerPiece; height: number }) {
  let el!: HTMLSpanElement;
  const fit = () => {
    const text = el.firstChild;
    if (!text || !el.parentElement) return;
    const range = document.createRange();
    range.setStart(text, 0);
    range.setEnd(text, Math.min(props.piece.length, text.textContent?.length ?? 0));
    const wide = range.getBoundingClientRect().width;
    const want = (props.piece.box.maxX - props.piece.box.minX) * el.parentElement.clientWidth;
    el.style.transform = wide > 0 && want > 0 ? `scaleX(${want / wide})` : "";
  };
  createEffect(on(() => [props.piece, props.height], () => queueMicrotask(fit)));
  return (
    <span
      ref={el}
      class="absolute origin-top-left whitespace-pre leading-none text-transparent selection:bg-blue-500/30"
      style={{
        left: `${props.piece.box.minX * 100}%`,
        top: `${props.piece.box.minY * 100}%`,
        "font-size": `${Math.max(1, (props.piece.box.maxY - props.piece.box.minY) * props.height)}px`,
      }}
      data-testid="pdf-layer-word"
      data-box={`${props.piece.box.minX},${props.piece.box.minY},${props.piece.box.maxX},${props.piece.box.maxY}`}
    >
      {props.piece.text}
    </span>
  );
}

// The page thumbnails, each image fetched only while it is in view.
function Thumbnails(props: { state: ReaderState; scale: number }) {
  let list!: HTMLDivElement;
  const [shown, setShown] = createSignal<Set<number>>(new Set());
  onMount(() => {
    const observer = new IntersectionObserver(
      (entries) => {
        const next = new Set(shown());
        for (const e of entries) {
          const i = Number((e.target as HTMLElement).dataset.thumb);
          if (e.isIntersecting) next.add(i);
          else next.delete(i);
        }
        setShown(next);
      },
      { root: list },
    );
    for (const el of list.querySelectorAll("[data-thumb]")) observer.observe(el);
    onCleanup(() => observer.disconnect());
  });
  const pages = () => props.state.document()?.pages ?? [];
  return (
    <div ref={list} class="q-panel flex w-40 shrink-0 flex-col items-center gap-2 overflow-y-auto overflow-x-hidden border-r q-line p-2" data-testid="pdf-thumbnails">
      <For each={pages()}>
        {(p, i) => (
          <button
            class={`flex flex-col items-center gap-1 rounded p-1 text-xs hover:bg-black/10 ${props.state.page() === i() + 1 ? "bg-black/10" : ""}`}
            data-thumb={i()}
            onClick={() => props.state.goTo(i() + 1)}
            aria-label={`Page ${i() + 1}`}
          >
            <div class="relative bg-white shadow" style={{ width: `${kThumbWidth}px`, height: `${Math.round((kThumbWidth * p.height) / (p.width || 1))}px` }}>
              <Show when={shown().has(i())}>
                <img
                  class="absolute inset-0 h-full w-full select-none"
                  alt=""
                  draggable={false}
                  src={props.state.api.pageUrl(props.state.path, i(), Math.round(kThumbWidth * props.scale), props.state.document()?.version ?? "")}
                />
              </Show>
            </div>
            <span class="q-muted tabular-nums">{i() + 1}</span>
          </button>
        )}
      </For>
    </div>
  );
}

export function ReaderView(props: { state: ReaderState; toolbar?: () => JSX.Element }) {
  const state = props.state;
  let root!: HTMLDivElement;
  let scroller!: HTMLDivElement;
  let findInput!: HTMLInputElement;
  const pageEls: HTMLDivElement[] = [];
  const [pane, setPane] = createSignal({ width: 0, height: 0 });
  const [scale, setScale] = createSignal(window.devicePixelRatio || 1);
  const [thumbs, setThumbs] = createSignal(false);
  const [query, setQuery] = createSignal("");
  const [found, setFound] = createSignal<{ query: string; hits: HighlightPlace[][]; note: string }>({ query: "", hits: [], note: "" });
  const [current, setCurrent] = createSignal(0);
  const [selection, setSelection] = createSignal<{ from: Word; to: Word }>();
  const [textShown, setTextShown] = createSignal(false);
  const layerWords = createMemo(() => {
    const layer = state.layer();
    return textShown() && layer ? layerPieces(layer) : new Map<number, LayerPiece[]>();
  });

  const pages = () => state.document()?.pages ?? [];
  const widths = createMemo(() => pages().map((p) => pageWidth(state.zoom(), p, pane())));
  const heights = createMemo(() => pages().map((p, i) => Math.max(1, Math.round((widths()[i] * p.height) / (p.width || 1)))));

  // Which pages are in the pane: only those fetch their images.
  let observer: IntersectionObserver | undefined;
  const watchers = new Map<Element, (visible: boolean) => void>();
  const observe = (el: Element, shown: (visible: boolean) => void) => {
    watchers.set(el, shown);
    observer?.observe(el);
    return () => {
      watchers.delete(el);
      observer?.unobserve(el);
    };
  };

  // The page at the top of the pane.
  const pageAtTop = () => {
    const top = scroller.scrollTop + Math.min(scroller.clientHeight / 3, 80);
    let at = 0;
    for (let i = 0; i < pageEls.length; i++) {
      const el = pageEls[i];
      if (el && el.offsetTop <= top) at = i;
    }
    return at + 1;
  };
  let scrolling = false;
  const onScroll = () => {
    if (scrolling || scroller.clientHeight === 0) return;
    scrolling = true;
    requestAnimationFrame(() => {
      scrolling = false;
      if (pageEls.length > 0 && scroller.clientHeight > 0) state.setPage(pageAtTop());
    });
  };

  // Scrolls to the target page (and the box on it) once its pages are laid out.
  createEffect(() => {
    const t = state.target();
    const ws = widths();
    if (!t || ws.length === 0 || pane().width === 0) return;
    queueMicrotask(() => {
      const el = pageEls[t.page - 1];
      if (!el) return;
      let y = el.offsetTop;
      if (t.box) y += Math.max(0, t.box.minY * el.offsetHeight - scroller.clientHeight / 3);
      scroller.scrollTop = y;
      if (t.box) scroller.scrollLeft = Math.max(0, el.offsetLeft + t.box.minX * el.offsetWidth - scroller.clientWidth / 3);
      state.setPage(t.page);
    });
  });

  onMount(() => {
    observer = new IntersectionObserver(
      (entries) => {
        for (const e of entries) watchers.get(e.target)?.(e.isIntersecting);
      },
      { root: scroller },
    );
    for (const el of watchers.keys()) observer.observe(el);
    // A tab behind another is drawn at no size: its pages stay as they were.
    // Shown again, it goes back to its page: a box drawn at no size loses
    // its scroll position.
    let hidden = false;
    const measure = () => {
      if (scroller.clientWidth === 0) {
        hidden = true;
        return;
      }
      setPane({ width: scroller.clientWidth, height: scroller.clientHeight - kGap });
      if (hidden) {
        hidden = false;
        state.goTo(state.page());
      }
    };
    const resize = new ResizeObserver(measure);
    resize.observe(scroller);
    measure();
    // The screen's scale changes when the window moves to another screen.
    let media: MediaQueryList | undefined;
    const rescale = () => {
      setScale(window.devicePixelRatio || 1);
      media?.removeEventListener("change", rescale);
      media = matchMedia(`(resolution: ${window.devicePixelRatio}dppx)`);
      media.addEventListener("change", rescale);
    };
    rescale();
    const copy = (event: ClipboardEvent) => {
      const s = selection();
      const text = state.layer();
      if (!s || !text || !root.contains(document.activeElement)) return;
      event.preventDefault();
      event.clipboardData?.setData("text/plain", selectedText(text, s.from, s.to));
    };
    document.addEventListener("copy", copy);
    onCleanup(() => {
      observer?.disconnect();
      resize.disconnect();
      media?.removeEventListener("change", rescale);
      document.removeEventListener("copy", copy);
      state.images.clear(dropImage);
    });
  });

  // --- Find ---------------------------------------------------------------------------------
  let finding = 0;
  // Hits and a selection of the file's former content mean nothing now.
  createEffect(
    on(
      () => state.document()?.version,
      (now, was) => {
        if (was === undefined || now === was) return;
        finding++;
        batch(() => {
          setFound({ query: "", hits: [], note: "" });
          setSelection(undefined);
        });
      },
    ),
  );
  const find = async (text: string) => {
    const mine = ++finding;
    const layer = await state.needLayer();
    if (mine !== finding) return;
    if (!layer) {
      setFound({ query: text, hits: [], note: "This document has no text layer yet" });
      return;
    }
    const ranges = findRanges(layer, text, kMostHits);
    const hits: HighlightPlace[][] = [];
    try {
      for (let i = 0; i < ranges.length; i += kMostRanges) {
        hits.push(...(await state.api.getHighlights(state.path, ranges.slice(i, i + kMostRanges))));
        if (mine !== finding) return;
      }
    } catch (err) {
      setFound({ query: text, hits: [], note: errorText(err) });
      return;
    }
    const shown = hits.filter((h) => h.length > 0);
    batch(() => {
      setFound({ query: text, hits: shown, note: shown.length === 0 ? "No matches" : "" });
      setCurrent(0);
    });
    showHit(0);
  };
  const showHit = (i: number) => {
    const hit = found().hits[i]?.[0];
    if (hit) state.goTo(hit.page + 1, hit.rects[0]);
  };
  const step = (by: number) => {
    const n = found().hits.length;
    if (n === 0) return;
    const next = (current() + by + n) % n;
    setCurrent(next);
    showHit(next);
  };
  const onFindKey = (event: KeyboardEvent) => {
    if (event.key === "Enter") {
      event.preventDefault();
      const text = query().trim();
      if (!text) return setFound({ query: "", hits: [], note: "" });
      // The same words step through their hits; found nothing (or before
      // the text layer was written), they are looked for again.
      if (text === found().query && found().hits.length > 0) step(event.shiftKey ? -1 : 1);
      else void find(text);
    } else if (event.key === "Escape") {
      setQuery("");
      setFound({ query: "", hits: [], note: "" });
      root.focus();
    }
  };
  const boxesOn = (places: HighlightPlace[][] | HighlightPlace[], page: number): Box[] =>
    (places.flat() as HighlightPlace[]).filter((p) => p.page === page).flatMap((p) => p.rects);

  // --- Selection over the word boxes -------------------------------------------------------
  const pointAt = (x: number, y: number): { page: number; fx: number; fy: number } | undefined => {
    const el = (document.elementFromPoint(x, y) as HTMLElement | null)?.closest<HTMLElement>("[data-page]");
    if (!el || !root.contains(el)) return undefined;
    const r = el.getBoundingClientRect();
    return { page: Number(el.dataset.page), fx: (x - r.left) / r.width, fy: (y - r.top) / r.height };
  };
  const onPointerDown = (event: PointerEvent) => {
    // Over the text layer the browser's own selection selects.
    if (event.button !== 0 || textShown()) return;
    root.focus({ preventScroll: true });
    const at = pointAt(event.clientX, event.clientY);
    const layer = state.layer();
    // The plugin writes the text layer after the file first opens: asked
    // again until it is there.
    if (!layer || layer.words.length === 0) void state.needLayer();
    const word = at && layer ? wordAt(layer, at.page, at.fx, at.fy) : undefined;
    setSelection(word ? { from: word, to: word } : undefined);
    if (!word || !layer) return;
    event.preventDefault();
    const move = (e: PointerEvent) => {
      const p = pointAt(e.clientX, e.clientY);
      const to = p ? wordAt(layer, p.page, p.fx, p.fy) : undefined;
      if (to) setSelection({ from: word, to });
    };
    const up = () => {
      window.removeEventListener("pointermove", move);
      window.removeEventListener("pointerup", up);
    };
    window.addEventListener("pointermove", move);
    window.addEventListener("pointerup", up);
  };
  const selectedWords = createMemo(() => {
    const s = selection();
    const layer = state.layer();
    if (!s || !layer) return [] as Word[];
    const [a, b] = s.from.index <= s.to.index ? [s.from.index, s.to.index] : [s.to.index, s.from.index];
    return layer.words.slice(a, b + 1);
  });

  const onKey = (event: KeyboardEvent) => {
    if ((event.ctrlKey || event.metaKey) && !event.shiftKey && event.key.toLowerCase() === "f") {
      event.preventDefault();
      findInput.focus();
      findInput.select();
    } else if (event.target === root && event.key === "Escape") {
      setSelection(undefined);
    } else if (event.target === root && (event.key === "PageDown" || event.key === "PageUp")) {
      event.preventDefault();
      state.goTo(state.page() + (event.key === "PageDown" ? 1 : -1));
    }
  };

  const pageInput = (event: Event & { currentTarget: HTMLInputElement }) => {
    const n = Number(event.currentTarget.value);
    if (Number.isInteger(n)) state.goTo(n);
    else event.currentTarget.value = String(state.page());
  };

  return (
    <div ref={root} tabindex="0" class="flex h-full min-h-0 w-full flex-col outline-none" data-testid="pdf-reader" data-path={state.path} onKeyDown={onKey}>
      <div class="flex flex-wrap items-center gap-x-2 gap-y-1 whitespace-nowrap border-b q-line px-3 py-1 text-sm">
        <button
          class={`rounded px-2 hover:bg-black/10 ${thumbs() ? "bg-black/10" : ""}`}
          aria-pressed={thumbs()}
          onClick={() => setThumbs(!thumbs())}
          data-testid="pdf-thumbnails-toggle"
        >
          Thumbnails
        </button>
        <label class="flex items-center gap-1">
          <span class="q-muted">Page</span>
          <input
            class="w-12 rounded border q-line bg-transparent px-1 text-right tabular-nums"
            value={state.page()}
            onChange={pageInput}
            aria-label="Page number"
            data-testid="pdf-page-number"
          />
          <span class="q-muted tabular-nums" data-testid="pdf-page-count">
            / {pages().length}
          </span>
        </label>
        <select
          class="rounded border q-line bg-transparent px-1"
          aria-label="Zoom"
          value={zoomText(state.zoom())}
          onChange={(e) => state.setZoom(readZoom(e.currentTarget.value))}
          data-testid="pdf-zoom"
        >
          <option value="width">Fit width</option>
          <option value="page">Fit page</option>
          <For each={kPercents}>{(p) => <option value={String(p)}>{p}%</option>}</For>
        </select>
        <button
          class={`rounded px-2 hover:bg-black/10 ${textShown() ? "bg-black/10" : ""}`}
          aria-pressed={textShown()}
          title="The document's text laid over its pages, to select and copy"
          onClick={() => {
            setSelection(undefined);
            setTextShown(!textShown());
            if (textShown()) void state.needLayer();
          }}
          data-testid="pdf-text-toggle"
        >
          Text layer
        </button>
        <ReaderNotice text={state.notice()} testId="pdf-notice" />
        {props.toolbar?.()}
        <div class="ml-auto flex items-center gap-2">
          <span class="q-muted tabular-nums" data-testid="pdf-find-count">
            {found().note || (found().hits.length > 0 ? `${current() + 1} of ${found().hits.length}` : "")}
          </span>
          <input
            ref={findInput}
            class="w-48 rounded border q-line bg-transparent px-2 py-0.5"
            placeholder="Find in document"
            aria-label="Find in document"
            value={query()}
            onInput={(e) => setQuery(e.currentTarget.value)}
            onKeyDown={onFindKey}
            data-testid="pdf-find"
          />
          <button class="rounded px-2 hover:bg-black/10 disabled:opacity-40" disabled={found().hits.length === 0} onClick={() => step(-1)} aria-label="Previous match">
            ↑
          </button>
          <button class="rounded px-2 hover:bg-black/10 disabled:opacity-40" disabled={found().hits.length === 0} onClick={() => step(1)} aria-label="Next match">
            ↓
          </button>
        </div>
      </div>
      <ReaderError text={state.error()} testId="pdf-error" />
      <div class="flex min-h-0 flex-1">
        <Show when={thumbs() && state.document()}>
          <Thumbnails state={state} scale={scale()} />
        </Show>
        <div ref={scroller} class="min-h-0 bg-black/5 min-w-0 flex-1 overflow-auto" onScroll={onScroll} onPointerDown={onPointerDown} onPointerEnter={() => void state.needLayer()} data-testid="pdf-pages">
          <Show when={pane().width > 0}>
            <For each={pages()}>
              {(_, i) => (
                <PageView
                  state={state}
                  index={i()}
                  width={widths()[i()] ?? 1}
                  height={heights()[i()] ?? 1}
                  scale={scale()}
                  observe={observe}
                  marks={boxesOn(state.marks(), i())}
                  hits={boxesOn(found().hits, i())}
                  current={boxesOn(found().hits[current()] ?? [], i())}
                  selection={selectedWords()
                    .filter((w) => w.page === i())
                    .flatMap((w) => w.boxes)}
                  words={layerWords().get(i()) ?? []}
                  ref={(el) => (pageEls[i()] = el)}
                />
              )}
            </For>
          </Show>
        </div>
      </div>
    </div>
  );
}
