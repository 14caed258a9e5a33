// The reader's arithmetic, without the page: the document's text and word
// boxes from its live text version, byte offsets (the backend counts in
// UTF-8 bytes), what a find matches, the words a selection covers, the
// zoom's page widths, and the bounded cache of page images.

// A box as fractions of the displayed page, origin top left.
export interface Box {
  minX: number;
  minY: number;
  maxX: number;
  maxY: number;
}
export interface Segment {
  text: string;
  selector: string;
}
// One word of the text layer: its page (from 0), its byte range in the
// text and its boxes.
export interface Word {
  index: number;
  page: number;
  start: number;
  end: number;
  boxes: Box[];
  selector: string;
}
export interface TextLayer {
  text: string;
  // The byte offset at which each UTF-16 index of text begins.
  bytes: Uint32Array;
  // Every segment's byte offset and text, in order.
  segments: { start: number; end: number; text: string; selector: string }[];
  words: Word[];
}

const encoder = new TextEncoder();
export const byteLength = (text: string) => encoder.encode(text).length;

// The byte offset of every UTF-16 index of text, and one for its end.
function byteOffsets(text: string): Uint32Array {
  const out = new Uint32Array(text.length + 1);
  let at = 0;
  for (let i = 0; i < text.length; i++) {
    out[i] = at;
    const c = text.charCodeAt(i);
    if (c < 0x80) at += 1;
    else if (c < 0x800) at += 2;
    else if (c >= 0xd800 && c <= 0xdbff && i + 1 < text.length) {
      // A surrogate pair is one four-byte character.
      out[++i] = at;
      at += 4;
    } else at += 3;
  }
  out[text.length] = at;
  return out;
}

// {"page": n from 1, "boxes": [[minX, minY, maxX, maxY], ...]}; anything
// else reads as no page.
export function readSelector(selector: string): { page: number; boxes: Box[] } {
  if (!selector) return { page: 0, boxes: [] };
  try {
    const value = JSON.parse(selector) as { page?: unknown; boxes?: unknown };
    const page = typeof value.page === "number" && Number.isInteger(value.page) ? value.page : 0;
    const boxes = Array.isArray(value.boxes)
      ? value.boxes
          .filter((b): b is number[] => Array.isArray(b) && b.length === 4 && b.every((n) => typeof n === "number"))
          .map(([minX, minY, maxX, maxY]) => ({ minX, minY, maxX, maxY }))
      : [];
    return { page, boxes };
  } catch {
    return { page: 0, boxes: [] };
  }
}

export function textLayer(segments: Segment[]): TextLayer {
  const out: TextLayer["segments"] = [];
  const words: Word[] = [];
  let at = 0;
  for (const s of segments) {
    const end = at + byteLength(s.text);
    out.push({ start: at, end, text: s.text, selector: s.selector });
    const place = readSelector(s.selector);
    if (place.page >= 1 && place.boxes.length > 0 && s.text.trim() !== "") {
      words.push({ index: words.length, page: place.page - 1, start: at, end, boxes: place.boxes, selector: s.selector });
    }
    at = end;
  }
  const text = segments.map((s) => s.text).join("");
  return { text, bytes: byteOffsets(text), segments: out, words };
}

// The byte ranges where the query occurs in the text, ignoring case, at
// most limit of them.
export function findRanges(layer: TextLayer, query: string, limit: number): { start: number; end: number }[] {
  const needle = query.trim().toLocaleLowerCase();
  if (!needle) return [];
  const hay = layer.text.toLocaleLowerCase();
  // Lower-casing may change a text's length; then the offsets would not
  // line up, and the text is searched as it is.
  const folded = hay.length === layer.text.length;
  const source = folded ? hay : layer.text;
  const wanted = folded ? needle : query.trim();
  const out: { start: number; end: number }[] = [];
  for (let i = source.indexOf(wanted); i >= 0 && out.length < limit; i = source.indexOf(wanted, i + wanted.length)) {
    out.push({ start: layer.bytes[i], end: layer.bytes[i + wanted.length] });
  }
  return out;
}

// The words of one page whose box holds the point (fractions of the page);
// else the nearest word on the point's line, else undefined.
export function wordAt(layer: TextLayer, page: number, x: number, y: number): Word | undefined {
  let best: Word | undefined;
  let bestDistance = Infinity;
  for (const w of layer.words) {
    if (w.page !== page) continue;
    for (const b of w.boxes) {
      if (x >= b.minX && x <= b.maxX && y >= b.minY && y <= b.maxY) return w;
      if (y >= b.minY && y <= b.maxY) {
        const d = x < b.minX ? b.minX - x : x - b.maxX;
        if (d < bestDistance) {
          bestDistance = d;
          best = w;
        }
      }
    }
  }
  return best;
}

// The text from the first word's start to the last word's end, as the
// document has it (the spaces and line breaks between the words included).
export function selectedText(layer: TextLayer, from: Word, to: Word): string {
  const [a, b] = from.start <= to.start ? [from, to] : [to, from];
  const start = layer.bytes.indexOf(a.start);
  let end = layer.bytes.indexOf(b.end);
  if (end < 0) end = layer.text.length;
  return start < 0 ? "" : layer.text.slice(start, end);
}

// The UTF-16 index of text at which the byte offset begins (the first at or
// after it).
function indexAt(layer: TextLayer, byte: number): number {
  let lo = 0;
  let hi = layer.text.length;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (layer.bytes[mid] < byte) lo = mid + 1;
    else hi = mid;
  }
  return lo;
}

// A search hit's range in the text. The hit's selector names the segment at
// the start of the piece of the passage that matched, which need not be
// the matched word: the words matched are looked for in the passage, the
// first at or after that segment (else the last before it), and only when
// the passage does not read them is the segment itself the range.
export function hitRange(
  layer: TextLayer,
  hit: { selector: string; start: number; end: number; text: string },
): { start: number; end: number } | undefined {
  const passageEnd = Math.max(hit.end, hit.start);
  const segment =
    layer.segments.find((s) => s.selector === hit.selector && s.start >= hit.start && s.start < Math.max(passageEnd, hit.start + 1)) ??
    layer.segments.find((s) => s.selector === hit.selector);
  const wanted = hit.text.trim().toLocaleLowerCase();
  if (wanted) {
    const from = indexAt(layer, hit.start);
    const to = passageEnd > hit.start ? indexAt(layer, passageEnd) : layer.text.length;
    const passage = layer.text.slice(from, to).toLocaleLowerCase();
    const after = segment ? segment.start : hit.start;
    let last: { start: number; end: number } | undefined;
    // Lower-casing that changes the length would misplace the offsets.
    if (passage.length === to - from) {
      for (let i = passage.indexOf(wanted); i >= 0; i = passage.indexOf(wanted, i + 1)) {
        const range = { start: layer.bytes[from + i], end: layer.bytes[from + i + wanted.length] };
        if (range.start >= after) return range;
        last = range;
      }
    }
    if (last) return last;
  }
  return segment ? { start: segment.start, end: segment.end } : undefined;
}

// A piece of the text layer drawn over a page: a word with the blank or
// line break that follows it in the document, so that a selection across
// words reads as the document does; its first length characters are the
// word, drawn at the box.
export interface LayerPiece {
  text: string;
  length: number;
  box: Box;
}

// The text layer's pieces by page (from 0): each word at its first box.
export function layerPieces(layer: TextLayer): Map<number, LayerPiece[]> {
  const byPage = new Map<number, LayerPiece[]>();
  layer.words.forEach((w, i) => {
    if (w.boxes.length === 0) return;
    const next = layer.words[i + 1];
    const from = indexAt(layer, w.start);
    const whole = layer.text.slice(from, next ? indexAt(layer, next.start) : indexAt(layer, w.end));
    const word = layer.text.slice(from, indexAt(layer, w.end)).replace(/\s+$/, "");
    if (!word) return;
    const rest = whole.slice(word.length);
    const gap = /\n/.test(rest) ? "\n" : /\s/.test(rest) ? " " : "";
    const list = byPage.get(w.page) ?? [];
    list.push({ text: word + gap, length: word.length, box: w.boxes[0] });
    byPage.set(w.page, list);
  });
  return byPage;
}

export type Zoom = { fit: "width" } | { fit: "page" } | { percent: number };
export const kPercents = [50, 75, 100, 125, 150, 200, 300];
// CSS pixels per point at 100 %.
const kPixelsPerPoint = 96 / 72;

// The CSS width of a page of the given size in points for the zoom and the
// pane's inner size.
export function pageWidth(zoom: Zoom, page: { width: number; height: number }, pane: { width: number; height: number }): number {
  if ("percent" in zoom) return Math.max(1, Math.round(page.width * kPixelsPerPoint * (zoom.percent / 100)));
  if (zoom.fit === "width" || page.height <= 0) return Math.max(1, Math.floor(pane.width));
  return Math.max(1, Math.floor(Math.min(pane.width, (pane.height * page.width) / page.height)));
}

export const zoomText = (zoom: Zoom) => ("percent" in zoom ? `${zoom.percent}` : zoom.fit === "width" ? "width" : "page");
export function readZoom(text: string): Zoom {
  if (text === "page") return { fit: "page" };
  const n = Number(text);
  return Number.isFinite(n) && n > 0 ? { percent: n } : { fit: "width" };
}

// The last few page images by address, least recently used first out: the
// images shown stay in the pages; those scrolled away wait here until the
// cache is full, so that scrolling back asks for nothing.
export class ImageCache<T> {
  private readonly items = new Map<string, T>();
  constructor(readonly size: number) {}
  take(key: string): T | undefined {
    const item = this.items.get(key);
    if (item !== undefined) this.items.delete(key);
    return item;
  }
  put(key: string, item: T, drop: (item: T) => void) {
    this.items.delete(key);
    this.items.set(key, item);
    while (this.items.size > this.size) {
      const [oldest, value] = this.items.entries().next().value as [string, T];
      this.items.delete(oldest);
      drop(value);
    }
  }
  clear(drop: (item: T) => void) {
    for (const item of this.items.values()) drop(item);
    this.items.clear();
  }
  get count() {
    return this.items.size;
  }
}
