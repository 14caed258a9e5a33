// A chapter's markup, as the backend writes it, read back into records by
// a parser of that one small grammar: elements of a fixed list with quoted,
// escaped attributes, and text runs written as <span data-offset="N">. The
// book is untrusted and the text could have been written by anyone, so the
// parser keeps only the elements and attributes the reader knows, turns
// every element it does not know into its content, and reads everything
// it cannot parse as text. No markup text ever reaches the page as markup:
// the records are drawn by building each node (see draw.ts).

export interface MarkupText {
  kind: "text";
  text: string;
  // The book-text offset of the run's first byte; -1 for text outside a run.
  offset: number;
}
export interface MarkupElement {
  kind: "element";
  name: string;
  attributes: [string, string][];
  children: MarkupNode[];
}
export type MarkupNode = MarkupText | MarkupElement;

export const kKeptElements = new Set(
  (
    "a abbr address article aside b bdi bdo blockquote br caption cite code col colgroup dd del dfn div dl dt em " +
    "figcaption figure footer h1 h2 h3 h4 h5 h6 header hr i img ins kbd li main mark nav ol p pre q rp rt ruby s samp " +
    "section small span strong sub sup table tbody td tfoot th thead time tr u ul var"
  ).split(" "),
);
const kVoid = new Set(["br", "hr", "col", "img"]);
const kEveryElement = ["id", "dir", "lang", "title"];
const kByElement: Record<string, string[]> = {
  a: ["href"],
  time: ["datetime"],
  td: ["colspan", "rowspan"],
  th: ["colspan", "rowspan", "scope"],
  ol: ["start", "reversed"],
  col: ["span"],
  colgroup: ["span"],
  img: ["src", "alt", "width", "height"],
};

export function keepsAttribute(element: string, name: string): boolean {
  return kEveryElement.includes(name) || (kByElement[element] ?? []).includes(name);
}

const kEntities: Record<string, string> = { amp: "&", lt: "<", gt: ">", quot: '"', apos: "'" };

// The writer's escapes and numeric references; anything else stays as written.
export function unescape(text: string): string {
  return text.replace(/&(#x[0-9a-fA-F]{1,6}|#[0-9]{1,7}|[a-z]+);/g, (whole, ref: string) => {
    if (ref.startsWith("#")) {
      const code = ref[1] === "x" ? parseInt(ref.slice(2), 16) : parseInt(ref.slice(1), 10);
      return code > 0 && code <= 0x10ffff && !(code >= 0xd800 && code <= 0xdfff) ? String.fromCodePoint(code) : whole;
    }
    return kEntities[ref] ?? whole;
  });
}

interface Frame {
  // Empty for an element that is not kept: its children join its parent.
  name: string;
  node: MarkupElement;
}

// A tag at the start of text: its name, attributes and length, or undefined
// when what follows "<" is no tag of the grammar.
function readTag(text: string, at: number): { name: string; attributes: [string, string][]; end: number } | undefined {
  const head = /^<([a-zA-Z][a-zA-Z0-9-]*)/.exec(text.slice(at, at + 64));
  if (!head) return undefined;
  const attributes: [string, string][] = [];
  const attribute = /\s+([a-zA-Z_:][a-zA-Z0-9_:.-]*)="([^"<]*)"|\s*(\/?>)/y;
  attribute.lastIndex = at + head[0].length;
  for (;;) {
    const m = attribute.exec(text);
    if (!m) return undefined;
    if (m[3] !== undefined) return { name: head[1].toLowerCase(), attributes, end: attribute.lastIndex };
    attributes.push([m[1].toLowerCase(), unescape(m[2])]);
  }
}

export function parseMarkup(text: string): MarkupNode[] {
  const root: MarkupElement = { kind: "element", name: "", attributes: [], children: [] };
  const stack: Frame[] = [{ name: "#root", node: root }];
  const top = () => stack[stack.length - 1];
  const addText = (t: string, offset: number) => {
    if (!t) return;
    const children = top().node.children;
    const last = children[children.length - 1];
    if (offset < 0 && last?.kind === "text" && last.offset < 0) last.text += t;
    else children.push({ kind: "text", text: t, offset });
  };
  const close = () => {
    const frame = stack.pop()!;
    const into = top().node.children;
    if (frame.name) into.push(frame.node);
    else into.push(...frame.node.children);
  };
  let at = 0;
  while (at < text.length) {
    const lt = text.indexOf("<", at);
    if (lt < 0) {
      addText(unescape(text.slice(at)), -1);
      break;
    }
    if (lt > at) addText(unescape(text.slice(at, lt)), -1);
    at = lt;
    const end = /^<\/([a-zA-Z][a-zA-Z0-9-]*)\s*>/.exec(text.slice(at, at + 64));
    if (end) {
      at += end[0].length;
      const name = end[1].toLowerCase();
      // Closes the innermost open element of that name and all inside it;
      // an end tag that closes nothing open is dropped.
      const index = stack.map((f) => f.node.name).lastIndexOf(name);
      if (index > 0) while (stack.length > index) close();
      continue;
    }
    const tag = readTag(text, at);
    if (!tag) {
      addText("<", -1);
      at += 1;
      continue;
    }
    at = tag.end;
    const offset = tag.attributes.find(([n]) => n === "data-offset");
    if (tag.name === "span" && offset && /^\d+$/.test(offset[1])) {
      // A text run: its text reaches its end tag (text never holds "<").
      const stop = text.indexOf("</span>", at);
      const body = text.slice(at, stop < 0 ? text.length : stop);
      const cut = body.indexOf("<");
      const run = cut < 0 ? body : body.slice(0, cut);
      addText(unescape(run), Number(offset[1]));
      at += run.length;
      if (cut < 0) at = stop < 0 ? text.length : stop + "</span>".length;
      continue;
    }
    const kept = kKeptElements.has(tag.name);
    const node: MarkupElement = {
      kind: "element",
      name: tag.name,
      attributes: kept ? tag.attributes.filter(([n]) => keepsAttribute(tag.name, n)) : [],
      children: [],
    };
    if (kVoid.has(tag.name)) {
      top().node.children.push(node);
      continue;
    }
    // What a dropped element holds is kept as its content, save for the
    // elements whose content is code or data rather than text.
    if (!kept && /^(script|style|template|iframe|object|embed|noscript|svg|math)$/.test(tag.name)) {
      const closing = new RegExp(`</${tag.name}\\s*>`, "i");
      const m = closing.exec(text.slice(at));
      at = m ? at + m.index + m[0].length : text.length;
      continue;
    }
    stack.push({ name: kept ? tag.name : "", node });
  }
  while (stack.length > 1) close();
  return root.children;
}

// The text of nodes, runs and stray text alike.
export function textOf(nodes: MarkupNode[]): string {
  let out = "";
  for (const n of nodes) out += n.kind === "text" ? n.text : textOf(n.children);
  return out;
}

// The text runs of nodes in document order.
export function runsOf(nodes: MarkupNode[], out: MarkupText[] = []): MarkupText[] {
  for (const n of nodes) {
    if (n.kind === "text") {
      if (n.offset >= 0) out.push(n);
    } else runsOf(n.children, out);
  }
  return out;
}

// Where a link of the book goes: another place of the book (a chapter's
// path, with its fragment), a web address, or nowhere.
export type LinkTarget = { kind: "book"; document: string; fragment: string } | { kind: "web"; url: string } | { kind: "none" };

export function linkTarget(href: string, current: string, documents: readonly string[]): LinkTarget {
  if (/^https?:\/\//i.test(href)) {
    try {
      const url = new URL(href);
      if (url.protocol === "http:" || url.protocol === "https:") return { kind: "web", url: url.href };
    } catch {
      return { kind: "none" };
    }
  }
  // Other schemes (mailto, tel, anything else) go nowhere from the reader.
  if (/^[a-zA-Z][a-zA-Z0-9+.-]*:/.test(href)) return { kind: "none" };
  const hash = href.indexOf("#");
  const path = hash < 0 ? href : href.slice(0, hash);
  const fragment = hash < 0 ? "" : href.slice(hash + 1);
  const document = path === "" ? current : path;
  return documents.includes(document) ? { kind: "book", document, fragment } : { kind: "none" };
}

// An image the reader may load: an archive path, never an address with a
// scheme (inline images included: the window loads images of its own
// origin only) and never one that leaves the archive.
export function imageEntry(src: string): string | undefined {
  if (!src || /^[a-zA-Z][a-zA-Z0-9+.-]*:/.test(src) || src.startsWith("/") || src.startsWith("//")) return undefined;
  const path = src.split("#")[0];
  if (path.split("/").some((part) => part === ".." || part === ".")) return undefined;
  return path;
}

// The address the plugin's entries route serves an archive entry of the
// book at.
// stamp, when given, names the book's content in the address, since the
// route's answers are kept for good.
export function entryUrl(pluginId: string, book: string, entry: string, stamp = ""): string {
  const parts = entry.split("/").map(encodeURIComponent).join("/");
  const version = stamp ? `&v=${encodeURIComponent(stamp)}` : "";
  return `/plugin/${encodeURIComponent(pluginId)}/entries/${parts}?path=${encodeURIComponent(book)}${version}`;
}

// The run that holds a book-text offset: the last one that starts at or
// before it, else the first.
export function runAt(runs: readonly MarkupText[], at: number): MarkupText | undefined {
  let found: MarkupText | undefined;
  for (const r of runs) {
    if (r.offset <= at) found = r;
    else return found ?? r;
  }
  return found;
}

// The stretches of text a find marks: case-insensitive, never overlapping.
export function findIn(text: string, query: string): { start: number; end: number }[] {
  const q = query.trim();
  if (!q) return [];
  const pattern = new RegExp(q.replace(/[.*+?^${}()|[\]\\]/g, "\\$&"), "giu");
  const out: { start: number; end: number }[] = [];
  for (const m of text.matchAll(pattern)) if (m[0].length > 0) out.push({ start: m.index ?? 0, end: (m.index ?? 0) + m[0].length });
  return out;
}

// The stretches of a chapter's text a find marks, across the inline
// elements between the words ("quick <em>brown</em> fox" holds "quick
// brown fox"), never across the edge of a block. Each hit is numbered in
// reading order; pieces are its parts, one a text node it covers. The query's
// white space matches any white space of the text.
export interface FoundPiece {
  start: number;
  end: number;
  hit: number;
}
export interface Found {
  count: number;
  pieces: Map<MarkupText, FoundPiece[]>;
}

const kInline = new Set(
  "a abbr b bdi bdo cite code del dfn em i ins kbd mark q rp rt ruby s samp small span strong sub sup time u var img".split(" "),
);
// Stands between blocks in the joined text: no query matches it.
const kBlockEdge = "\u0000";

export function findAcross(nodes: MarkupNode[], query: string): Found {
  const found: Found = { count: 0, pieces: new Map() };
  const words = query.trim();
  if (!words) return found;
  let text = "";
  const spans: { node: MarkupText; from: number }[] = [];
  const walk = (list: MarkupNode[]) => {
    for (const n of list) {
      if (n.kind === "text") {
        spans.push({ node: n, from: text.length });
        text += n.text;
      } else if (n.name === "br") text += "\n";
      else if (kInline.has(n.name)) walk(n.children);
      else {
        text += kBlockEdge;
        walk(n.children);
        text += kBlockEdge;
      }
    }
  };
  walk(nodes);
  const source = words
    .split(/\s+/u)
    .map((w) => w.replace(/[.*+?^${}()|[\]\\]/g, "\\$&"))
    .join("\\s+");
  const pattern = new RegExp(source, "giu");
  let first = 0;
  for (const m of text.matchAll(pattern)) {
    if (m[0].length === 0) continue;
    const start = m.index ?? 0;
    const end = start + m[0].length;
    const hit = found.count++;
    // The spans are in text order: skip those that end before this hit.
    while (first < spans.length && spans[first].from + spans[first].node.text.length <= start) first++;
    for (let i = first; i < spans.length && spans[i].from < end; i++) {
      const { node, from } = spans[i];
      const a = Math.max(start, from) - from;
      const b = Math.min(end, from + node.text.length) - from;
      if (b <= a) continue;
      const list = found.pieces.get(node) ?? [];
      list.push({ start: a, end: b, hit });
      found.pieces.set(node, list);
    }
  }
  return found;
}
