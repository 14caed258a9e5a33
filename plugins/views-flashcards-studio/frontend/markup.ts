// A card side's Markdown drawn as elements this module makes itself: the
// text only ever goes in as text nodes, so a field or a template that holds
// HTML shows it as written, and nothing is loaded from anywhere (an image
// shows its description, a link its text).

type Inline = Node;

const kBlockCode = /^(```|~~~)/;
const kHeading = /^(#{1,6})\s+(.*)$/;
const kBullet = /^\s*[-*+]\s+(.*)$/;
const kNumbered = /^\s*\d+[.)]\s+(.*)$/;
const kQuote = /^\s*>\s?(.*)$/;
const kRule = /^\s*([-*_])(\s*\1){2,}\s*$/;

function element(tag: string, className: string, children: Inline[] = []): HTMLElement {
  const el = document.createElement(tag);
  if (className) el.className = className;
  el.append(...children);
  return el;
}

// The inline marks: code spans, wiki links, images, links, strong and
// emphasis; everything else is text. A card's text is outside text: the
// scan reads each line a bounded number of times (no regular expression
// that backtracks over it), and marks nest a few levels at most.
const kMaxDepth = 8;

// The characters a mark starts with.
const kMarkChar = /[`![*_]/;
const isSpace = (c: string | undefined) => c !== undefined && /\s/.test(c);

// The first index at or after `from` that `find` gives, remembered: a line's
// scan asks with `from` moving forward, so each stretch is searched once.
class NextIndex {
  private from = 0;
  private at = -2;
  constructor(private readonly find: (from: number) => number) {}
  next(from: number): number {
    if (this.at === -2 || from < this.from || (this.at >= 0 && from > this.at)) {
      this.from = from;
      this.at = this.find(from);
    }
    return this.at;
  }
}

export function inline(text: string, depth = 0): Inline[] {
  if (text === "") return [];
  if (depth > kMaxDepth || !kMarkChar.test(text)) return [document.createTextNode(text)];
  const out: Inline[] = [];
  const of = (what: string) => new NextIndex((from) => text.indexOf(what, from));
  const bracket = of("]");
  const paren = of(")");
  const doubled = { "*": of("**"), _: of("__") };
  // A strong or emphasis mark stays on its line.
  const kBreak = /[\n\r\u2028\u2029]/g;
  const lineEnd = new NextIndex((from) => {
    kBreak.lastIndex = from;
    return kBreak.exec(text)?.index ?? -1;
  });
  // Where emphasis may close: the mark after something other than a space.
  const closing = (c: string) =>
    new NextIndex((from) => {
      let at = text.indexOf(c, from);
      while (at >= 0 && isSpace(text[at - 1])) at = text.indexOf(c, at + 1);
      return at;
    });
  const single = { "*": closing("*"), _: closing("_") };
  // The backtick runs in order, and the longest from each on.
  const starts: number[] = [];
  const sizes: number[] = [];
  for (let i = 0; i < text.length; ) {
    if (text[i] !== "`") {
      i++;
      continue;
    }
    starts.push(i);
    while (text[i] === "`") i++;
    sizes.push(i - starts[starts.length - 1]);
  }
  const longest = [...sizes, 0];
  for (let k = sizes.length - 1; k >= 0; k--) longest[k] = Math.max(sizes[k], longest[k + 1]);
  let run = 0;

  const span = (className: string, children: Inline[]) => element("span", className, children);
  const words = (s: string) => [document.createTextNode(s)];
  // The element of a mark at p and the index after it, if one starts there.
  const markAt = (p: number): [Inline, number] | undefined => {
    const c = text[p];
    if (c === "`") {
      // A code span opened by n of the backticks at p closes at the next n
      // backticks; the most of them that find a close open it.
      while (starts[run] + sizes[run] <= p) run++;
      const size = starts[run] + sizes[run] - p;
      const n = Math.max(Math.min(size, longest[run + 1]), Math.floor(size / 2));
      if (n === 0) return undefined;
      let close = p + n;
      if (2 * n > size) {
        let k = run + 1;
        while (sizes[k] < n) k++;
        close = starts[k];
      }
      return [element("code", "rounded bg-black/5 px-1 font-mono text-[0.9em]", words(text.slice(p + n, close))), close + n];
    }
    if ((c === "!" || c === "[") && text[c === "!" ? p + 1 : p] === "[") {
      const open = c === "!" ? p + 1 : p;
      if (text[open + 1] === "[") {
        const end = bracket.next(open + 2);
        if (end >= 0 && text[end + 1] === "]") {
          const link = label(text.slice(open + 2, end));
          return [c === "!" ? span("q-muted italic", words(`[${link}]`)) : span("q-accent", words(link)), end + 2];
        }
      }
      // Past a "[" the next "]" is the one found above.
      const end = text[open + 1] === "]" ? open + 1 : bracket.next(open + 2);
      if (end < 0 || text[end + 1] !== "(" || (c === "[" && end === open + 1)) return undefined;
      const close = paren.next(end + 2);
      if (close < 0) return undefined;
      const shown = text.slice(open + 1, end);
      if (c === "!") return [span("q-muted italic", words(`[${shown || "image"}]`)), close + 1];
      return [span("q-accent underline", inline(shown, depth + 1)), close + 1];
    }
    if (c === "*" || c === "_") {
      if (text[p + 1] === c) {
        const end = doubled[c].next(p + 3);
        const broken = lineEnd.next(p + 1);
        if (end >= 0 && (broken < 0 || broken > end)) return [element("strong", "font-semibold", inline(text.slice(p + 2, end), depth + 1)), end + 2];
      }
      if (p + 1 >= text.length || isSpace(text[p + 1])) return undefined;
      const end = single[c].next(p + 2);
      const broken = lineEnd.next(p + 1);
      if (end < 0 || (broken >= 0 && broken < end)) return undefined;
      return [element("em", "italic", inline(text.slice(p + 1, end), depth + 1)), end + 1];
    }
    return undefined;
  };

  let last = 0;
  for (let p = 0; p < text.length; ) {
    const mark = markAt(p);
    if (!mark) {
      p++;
      continue;
    }
    if (p > last) out.push(document.createTextNode(text.slice(last, p)));
    out.push(mark[0]);
    p = last = mark[1];
  }
  if (last < text.length) out.push(document.createTextNode(text.slice(last)));
  return out;
}

// "target|label" shows the label, "folder/name#part" the name.
function label(link: string): string {
  const bar = link.indexOf("|");
  if (bar >= 0) return link.slice(bar + 1);
  const target = link.split("#")[0];
  return target.slice(target.lastIndexOf("/") + 1) || link;
}

function withBreaks(lines: string[]): Inline[] {
  const out: Inline[] = [];
  lines.forEach((line, i) => {
    if (i > 0) out.push(document.createElement("br"));
    out.push(...inline(line));
  });
  return out;
}

// The blocks of a side: paragraphs, headings, lists, quotes, code blocks and rules.
export function markdown(text: string): Node[] {
  const lines = text.replace(/\r\n?/g, "\n").split("\n");
  const out: Node[] = [];
  let i = 0;
  while (i < lines.length) {
    const line = lines[i];
    if (line.trim() === "") {
      i++;
      continue;
    }
    const fence = kBlockCode.exec(line);
    if (fence) {
      const body: string[] = [];
      i++;
      while (i < lines.length && !lines[i].startsWith(fence[1])) body.push(lines[i++]);
      i++;
      out.push(element("pre", "my-2 overflow-auto rounded bg-black/5 p-2 text-left font-mono text-sm", [document.createTextNode(body.join("\n"))]));
      continue;
    }
    const heading = kHeading.exec(line);
    if (heading) {
      const size = heading[1].length <= 2 ? "text-xl" : "text-lg";
      out.push(element(`h${Math.min(heading[1].length + 2, 6)}`, `my-2 font-semibold ${size}`, inline(heading[2])));
      i++;
      continue;
    }
    if (kRule.test(line)) {
      out.push(element("hr", "my-3 q-line"));
      i++;
      continue;
    }
    const list = kBullet.test(line) ? kBullet : kNumbered.test(line) ? kNumbered : undefined;
    if (list) {
      const items: HTMLElement[] = [];
      while (i < lines.length && list.test(lines[i])) items.push(element("li", "", inline(list.exec(lines[i++])![1])));
      out.push(element(list === kBullet ? "ul" : "ol", `my-2 inline-block text-left ${list === kBullet ? "list-disc" : "list-decimal"} pl-6`, items));
      continue;
    }
    if (kQuote.test(line)) {
      const body: string[] = [];
      while (i < lines.length && kQuote.test(lines[i])) body.push(kQuote.exec(lines[i++])![1]);
      out.push(element("blockquote", "my-2 border-l-4 q-line pl-3 text-left q-muted", withBreaks(body)));
      continue;
    }
    const para: string[] = [];
    while (i < lines.length && lines[i].trim() !== "" && !kBlockCode.test(lines[i]) && !kHeading.test(lines[i]) && !kBullet.test(lines[i]) && !kNumbered.test(lines[i]) && !kQuote.test(lines[i])) {
      para.push(lines[i++]);
    }
    out.push(element("p", "my-2", withBreaks(para)));
  }
  return out;
}
