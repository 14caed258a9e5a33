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
// emphasis; everything else is text.
const kInline = /(`+)([\s\S]*?)\1|!\[\[([^\]]*)\]\]|\[\[([^\]]*)\]\]|!\[([^\]]*)\]\(([^)]*)\)|\[([^\]]+)\]\(([^)]*)\)|(\*\*|__)(.+?)\9|(\*|_)(?=\S)(.+?)(?<=\S)\11/g;

export function inline(text: string): Inline[] {
  const out: Inline[] = [];
  let last = 0;
  for (const m of text.matchAll(kInline)) {
    const at = m.index ?? 0;
    if (at > last) out.push(document.createTextNode(text.slice(last, at)));
    last = at + m[0].length;
    if (m[1] !== undefined) out.push(element("code", "rounded bg-black/5 px-1 font-mono text-[0.9em]", [document.createTextNode(m[2])]));
    else if (m[3] !== undefined) out.push(element("span", "q-muted italic", [document.createTextNode(`[${label(m[3])}]`)]));
    else if (m[4] !== undefined) out.push(element("span", "q-accent", [document.createTextNode(label(m[4]))]));
    else if (m[5] !== undefined || m[6] !== undefined) out.push(element("span", "q-muted italic", [document.createTextNode(`[${m[5] || "image"}]`)]));
    else if (m[7] !== undefined) out.push(element("span", "q-accent underline", inline(m[7])));
    else if (m[10] !== undefined) out.push(element("strong", "font-semibold", inline(m[10])));
    else if (m[12] !== undefined) out.push(element("em", "italic", inline(m[12])));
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
