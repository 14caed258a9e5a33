// A model's answer as Markdown made of elements and text nodes only: the
// answer is outside text, so markup in it (HTML, scripts) stays words on
// the screen, an image is shown by its description and never fetched, and
// a link shows its address instead of leaving the window.
//
// The answer may have been steered by a note or a web page to be hostile,
// and it is drawn again as it streams and whenever its conversation is
// opened: the scanners below read each line a bounded number of times (no
// regular expression that backtracks over the text), and quotes nest to a
// fixed depth, past which the rest is shown as written.

type Inline = Node;

const el = <K extends keyof HTMLElementTagNameMap>(tag: K, ...children: (Node | string)[]): HTMLElementTagNameMap[K] => {
  const node = document.createElement(tag);
  for (const child of children) node.append(typeof child === "string" ? document.createTextNode(child) : child);
  return node;
};

// Quotes inside quotes past this depth show their lines as a paragraph.
const kMaxQuoteDepth = 16;
// Marks inside marks: the marks' own rules already stop at a few levels;
// this only makes sure of it.
const kMaxInlineDepth = 8;

// The characters a mark starts with.
const kMarkChar = /[`![*_]/;
const isSpace = (c: string | undefined) => c !== undefined && /\s/.test(c);
const isWord = (c: string | undefined) => c !== undefined && /[A-Za-z0-9]/.test(c);

// The first index at or after `from` that `find` gives, remembered: a line's
// scan asks with `from` moving forward, so each stretch is searched once.
class NextIndex {
  private from = 0;
  private at = -2;
  constructor(private readonly find: (from: number) => number) {}
  static of(text: string, what: string): NextIndex {
    return new NextIndex((from) => text.indexOf(what, from));
  }
  next(from: number): number {
    if (this.at === -2 || from < this.from || (this.at >= 0 && from > this.at)) {
      this.from = from;
      this.at = this.find(from);
    }
    return this.at;
  }
}

// A link's address: up to the first space or closing parenthesis.
function address(text: string, from: number, close: number): string {
  let end = from;
  while (end < close && !isSpace(text[end])) end++;
  return text.slice(from, end);
}

// The inline marks of one line's text: code, links and images, strong and
// emphasis; anything else is text. A code span closes at the next run of
// exactly as many backticks; a link or image needs "](" after its first "]"
// and a ")" after that.
export function inline(text: string, depth = 0): Inline[] {
  if (text === "") return [];
  if (depth > kMaxInlineDepth || !kMarkChar.test(text)) return [document.createTextNode(text)];
  const out: Inline[] = [];
  const bracket = NextIndex.of(text, "]");
  const paren = NextIndex.of(text, ")");
  const star = NextIndex.of(text, "*");
  const under = NextIndex.of(text, "_");
  // The backtick runs, and for each length the starts of its runs in order.
  const runs = new Map<number, { starts: number[]; next: number }>();
  for (let i = 0; i < text.length; ) {
    if (text[i] !== "`") {
      i++;
      continue;
    }
    const start = i;
    while (text[i] === "`") i++;
    const same = runs.get(i - start) ?? { starts: [], next: 0 };
    same.starts.push(start);
    runs.set(i - start, same);
  }
  let runEnd = -1;

  // The element of a mark at p and the index after it, if one starts there.
  const markAt = (p: number): [Inline, number] | undefined => {
    const c = text[p];
    if (c === "`") {
      if (p >= runEnd) for (runEnd = p; text[runEnd] === "`"; runEnd++);
      if (runEnd >= text.length) return undefined;
      const size = runEnd - p;
      const same = runs.get(size);
      if (!same) return undefined;
      while (same.next < same.starts.length && same.starts[same.next] <= p) same.next++;
      if (same.next === same.starts.length) return undefined;
      const close = same.starts[same.next];
      return [el("code", text.slice(runEnd, close)), close + size];
    }
    if (c === "!" || c === "[") {
      const open = c === "!" ? p + 1 : p;
      if (text[open] !== "[") return undefined;
      const end = bracket.next(open + 1);
      if (end < 0 || text[end + 1] !== "(" || (c === "[" && end === open + 1)) return undefined;
      const close = paren.next(end + 2);
      if (close < 0) return undefined;
      const target = address(text, end + 2, close);
      if (c === "!") {
        const image = el("span", `[image: ${text.slice(open + 1, end) || "no description"}]`);
        image.dataset.image = "";
        image.title = target;
        return [image, close + 1];
      }
      const link = el("span", ...inline(text.slice(open + 1, end), depth + 1));
      link.dataset.link = target;
      link.title = target;
      link.className = "underline";
      return [link, close + 1];
    }
    if (c === "*" || c === "_") {
      const next = c === "*" ? star : under;
      if (text[p + 1] === c) {
        const end = next.next(p + 2);
        if (end > p + 2 && text[end + 1] === c) return [el("strong", ...inline(text.slice(p + 2, end), depth + 1)), end + 2];
        return undefined;
      }
      if (p + 1 >= text.length || isSpace(text[p + 1])) return undefined;
      if (c === "_" && isWord(text[p - 1])) return undefined;
      const end = next.next(p + 1);
      if (end < 0 || (c === "_" && isWord(text[end + 1]))) return undefined;
      return [el("em", ...inline(text.slice(p + 1, end), depth + 1)), end + 1];
    }
    return undefined;
  };

  let at = 0;
  for (let p = 0; p < text.length; ) {
    const mark = markAt(p);
    if (!mark) {
      p++;
      continue;
    }
    if (p > at) out.push(document.createTextNode(text.slice(at, p)));
    out.push(mark[0]);
    p = at = mark[1];
  }
  if (at < text.length) out.push(document.createTextNode(text.slice(at)));
  return out;
}

const joinLines = (lines: string[]): Inline[] => {
  const out: Inline[] = [];
  lines.forEach((line, i) => {
    if (i > 0) out.push(el("br"));
    out.push(...inline(line));
  });
  return out;
};

// "# Title ##": its level and title, the closing hashes and spaces dropped.
function headingOf(line: string): { level: number; title: string } | undefined {
  let level = 0;
  while (line[level] === "#") level++;
  if (level < 1 || level > 6 || !isSpace(line[level])) return undefined;
  let start = level;
  while (start < line.length && isSpace(line[start])) start++;
  let end = line.length;
  while (end > start && isSpace(line[end - 1])) end--;
  while (end > start && line[end - 1] === "#") end--;
  while (end > start && isSpace(line[end - 1])) end--;
  const title = line.slice(start, end);
  // A title runs to the end of its line: one holding a line separator is no heading.
  if (/[\r\u2028\u2029]/.test(title)) return undefined;
  return { level, title };
}

const kItem = /^(\s*)([-*+]|\d{1,9}[.)])\s+(.*)$/;

// The block that starts at line i and the line after it; none for a blank line.
function blockAt(lines: string[], i: number, depth: number): { node?: Node; next: number } {
  const line = lines[i];
  const fence = /^\s*(```|~~~)(.*)$/.exec(line);
  if (fence) {
    const body: string[] = [];
    i++;
    while (i < lines.length && !lines[i].trimStart().startsWith(fence[1])) body.push(lines[i++]);
    i++;
    const code = el("code", body.join("\n"));
    const language = fence[2].trim();
    if (language) code.dataset.language = language;
    const block = el("pre", code);
    block.className = "overflow-auto rounded border q-line p-1 text-xs";
    return { node: block, next: i };
  }
  if (line.trim() === "") return { next: i + 1 };
  const heading = headingOf(line);
  if (heading) {
    const title = el(`h${Math.min(heading.level + 2, 6)}` as "h3", ...inline(heading.title));
    title.className = "font-semibold";
    return { node: title, next: i + 1 };
  }
  if (/^\s*([-*_])(\s*\1){2,}\s*$/.test(line)) return { node: el("hr"), next: i + 1 };
  if (/^\s*>/.test(line)) {
    const body: string[] = [];
    while (i < lines.length && /^\s*>/.test(lines[i])) body.push(lines[i++].replace(/^\s*>\s?/, ""));
    const quote =
      depth + 1 < kMaxQuoteDepth ? el("blockquote", ...renderLines(body, depth + 1)) : el("blockquote", el("p", ...joinLines(body)));
    quote.className = "border-l-2 q-line pl-2 q-muted";
    return { node: quote, next: i };
  }
  const item = kItem.exec(line);
  if (item) {
    const ordered = /\d/.test(item[2]);
    const list = el(ordered ? "ol" : "ul");
    list.className = ordered ? "list-decimal pl-5" : "list-disc pl-5";
    while (i < lines.length) {
      const next = kItem.exec(lines[i]);
      if (!next || /\d/.test(next[2]) !== ordered) break;
      const body = [next[3]];
      i++;
      // Lines indented under an item continue it.
      while (i < lines.length && /^\s{2,}\S/.test(lines[i]) && !/^\s*([-*+]|\d{1,9}[.)])\s+/.test(lines[i])) body.push(lines[i++].trim());
      list.append(el("li", ...joinLines(body)));
    }
    return { node: list, next: i };
  }
  const body: string[] = [];
  while (i < lines.length && lines[i].trim() !== "" && !/^\s*(```|~~~|#{1,6}\s|>|([-*+]|\d{1,9}[.)])\s+)/.test(lines[i])) body.push(lines[i++]);
  if (body.length === 0) body.push(lines[i++]);
  return { node: el("p", ...joinLines(body)), next: i };
}

function renderLines(lines: string[], depth: number): Node[] {
  const out: Node[] = [];
  for (let i = 0; i < lines.length; ) {
    const block = blockAt(lines, i, depth);
    if (block.node) out.push(block.node);
    i = block.next;
  }
  return out;
}

// The blocks of the text: fenced code, headings, lists, quotes, rules and
// paragraphs.
export function renderMarkdown(text: string): Node[] {
  return renderLines(text.replace(/\r\n/g, "\n").split("\n"), 0);
}

// Shows a growing answer in box: each call gets the whole text so far. The
// blocks that are finished (a whole line after them, so that no later text
// changes them) keep their elements; only the blocks after them are drawn
// again. A text that does not carry on from the last one is drawn anew.
export function markdownView(box: HTMLElement): (text: string) => void {
  let kept = "";
  let keptNodes = 0;
  return (text) => {
    if (!text.startsWith(kept)) {
      kept = "";
      keptNodes = 0;
    }
    while (box.childNodes.length > keptNodes) box.lastChild!.remove();
    const raw = text.slice(kept.length).split("\n");
    // As renderMarkdown reads CR LF: the CR of each line a line feed ends.
    const lines = raw.map((line, i) => (i < raw.length - 1 && line.endsWith("\r") ? line.slice(0, -1) : line));
    let finished = kept.length;
    let open = false;
    for (let i = 0; i < lines.length; ) {
      const block = blockAt(lines, i, 0);
      if (block.node) box.append(block.node);
      if (!open && block.next < lines.length - 1) {
        for (let k = i; k < block.next; k++) finished += raw[k].length + 1;
        if (block.node) keptNodes++;
      } else open = true;
      i = block.next;
    }
    kept = text.slice(0, finished);
  };
}
