// A chapter's records drawn as DOM nodes, each made here: text goes in as
// text nodes, attributes only of the kept list and by setAttribute, links
// as inert elements the reader's own click handler follows, images from
// the plugin's entries route. Nothing of the book can add a script, an
// event handler or a load from elsewhere.
import { findAcross, imageEntry, keepsAttribute, linkTarget, type FoundPiece, type MarkupNode, type MarkupText } from "./markup";

export interface DrawOptions {
  document: string;
  documents: readonly string[];
  image: (entry: string) => string;
  // Marked wherever it occurs, case-insensitive, across inline elements.
  query: string;
}
interface Drawing extends DrawOptions {
  pieces: Map<MarkupText, FoundPiece[]>;
}

function text(doc: Document, node: MarkupText, opts: Drawing): Node {
  const t = node.text;
  const run = doc.createElement("span");
  if (node.offset >= 0) run.dataset.offset = String(node.offset);
  let last = 0;
  for (const h of opts.pieces.get(node) ?? []) {
    if (h.start > last) run.append(doc.createTextNode(t.slice(last, h.start)));
    const mark = doc.createElement("mark");
    // Every piece of one hit carries its number, to be shown as one.
    mark.dataset.hit = String(h.hit);
    mark.append(doc.createTextNode(t.slice(h.start, h.end)));
    run.append(mark);
    last = h.end;
  }
  if (last < t.length) run.append(doc.createTextNode(t.slice(last)));
  return run;
}

function element(doc: Document, node: Extract<MarkupNode, { kind: "element" }>, opts: Drawing): Node {
  if (node.name === "img") {
    const src = node.attributes.find(([n]) => n === "src")?.[1] ?? "";
    const alt = node.attributes.find(([n]) => n === "alt")?.[1] ?? "";
    const entry = imageEntry(src);
    if (!entry) {
      // An inline or outside image is not loaded; its description stands in.
      const stand = doc.createElement("span");
      stand.className = "missing-image";
      stand.append(doc.createTextNode(alt ? `[${alt}]` : "[image]"));
      return stand;
    }
    const img = doc.createElement("img");
    for (const [n, v] of node.attributes) if (n !== "src" && keepsAttribute("img", n)) img.setAttribute(n, v);
    img.setAttribute("src", opts.image(entry));
    return img;
  }
  const el = doc.createElement(node.name === "a" ? "span" : node.name);
  for (const [n, v] of node.attributes) {
    if (!keepsAttribute(node.name, n) || n === "href" || n === "src") continue;
    el.setAttribute(n, v);
  }
  if (node.name === "a") {
    const href = node.attributes.find(([n]) => n === "href")?.[1] ?? "";
    const target = href ? linkTarget(href, opts.document, opts.documents) : { kind: "none" as const };
    if (target.kind === "book") {
      el.className = "link";
      el.dataset.document = target.document;
      el.dataset.fragment = target.fragment;
      el.setAttribute("role", "link");
      el.tabIndex = 0;
    } else if (target.kind === "web") {
      el.className = "link web";
      el.dataset.web = target.url;
      el.setAttribute("role", "link");
      el.tabIndex = 0;
      if (!el.title) el.title = target.url;
    }
  }
  for (const child of node.children) el.append(draw(doc, child, opts));
  return el;
}

function draw(doc: Document, node: MarkupNode, opts: Drawing): Node {
  return node.kind === "text" ? text(doc, node, opts) : element(doc, node, opts);
}

export function drawChapter(doc: Document, nodes: MarkupNode[], opts: DrawOptions): DocumentFragment {
  const out = doc.createDocumentFragment();
  const drawing = { ...opts, pieces: findAcross(nodes, opts.query).pieces };
  for (const n of nodes) out.append(draw(doc, n, drawing));
  return out;
}

// The reader's own look of a chapter, inside its shadow root: the page's
// styles do not reach in, and nothing of the book's reaches out.
export const kChapterStyle = `
:host { display: block; }
.chapter { max-width: 42rem; margin: 0 auto; padding: 1.5rem 2rem 4rem; font: 1.05rem/1.65 Georgia, "DejaVu Serif", serif; color: inherit; overflow-wrap: anywhere; }
.chapter pre { white-space: pre-wrap; }
.chapter h1, .chapter h2, .chapter h3, .chapter h4, .chapter h5, .chapter h6 { line-height: 1.25; margin: 0.8em 0 0.4em; }
.chapter p { margin: 0 0 0.8em; }
.chapter figure { margin: 1em 0; text-align: center; }
.chapter blockquote { padding-left: 1em; border-left: 3px solid color-mix(in srgb, currentColor 25%, transparent); }
.chapter img { max-width: 100%; height: auto; display: block; margin: 0.5em auto; }
.chapter pre, .chapter code, .chapter kbd, .chapter samp { font-family: "DejaVu Sans Mono", monospace; font-size: 0.9em; }
.chapter table { border-collapse: collapse; }
.chapter td, .chapter th { border: 1px solid color-mix(in srgb, currentColor 25%, transparent); padding: 0.2em 0.4em; }
.chapter .link { color: #2f6fb3; text-decoration: underline; cursor: pointer; }
.chapter .link.web::after { content: " ↗"; font-size: 0.8em; }
.chapter .missing-image { font-style: italic; opacity: 0.7; }
.chapter mark[data-hit] { background: #f6d75a; color: #000; border-radius: 2px; }
.chapter mark[data-hit].current, .chapter mark[data-found] { background: #f0902f; color: #000; border-radius: 2px; }
.chapter :target, .chapter .arrived { animation: arrived 1.2s ease-out; }
@keyframes arrived { from { background: color-mix(in srgb, #f6d75a 60%, transparent); } to { background: transparent; } }
`;
