// A model's answer as Markdown made of elements and text nodes only: the
// answer is outside text, so markup in it (HTML, scripts) stays words on
// the screen, an image is shown by its description and never fetched, and
// a link shows its address instead of leaving the window.

type Inline = Node;

const el = <K extends keyof HTMLElementTagNameMap>(tag: K, ...children: (Node | string)[]): HTMLElementTagNameMap[K] => {
  const node = document.createElement(tag);
  for (const child of children) node.append(typeof child === "string" ? document.createTextNode(child) : child);
  return node;
};

// The inline marks of one line's text: code, links and images, strong and
// emphasis; anything else is text.
export function inline(text: string): Inline[] {
  const out: Inline[] = [];
  const pattern = /(`+)([^`]|[^`][\s\S]*?[^`])\1(?!`)|!\[([^\]]*)\]\(([^)\s]*)[^)]*\)|\[([^\]]+)\]\(([^)\s]*)[^)]*\)|\*\*([^*]+)\*\*|__([^_]+)__|\*([^*\s][^*]*)\*|(?<![A-Za-z0-9])_([^_\s][^_]*)_(?![A-Za-z0-9])/g;
  let at = 0;
  for (const m of text.matchAll(pattern)) {
    const start = m.index ?? 0;
    if (start > at) out.push(document.createTextNode(text.slice(at, start)));
    if (m[2] !== undefined) out.push(el("code", m[2]));
    else if (m[4] !== undefined) {
      const image = el("span", `[image: ${m[3] || "no description"}]`);
      image.dataset.image = "";
      image.title = m[4];
      out.push(image);
    } else if (m[6] !== undefined) {
      const link = el("span", ...inline(m[5]));
      link.dataset.link = m[6];
      link.title = m[6];
      link.className = "underline";
      out.push(link);
    } else if (m[7] !== undefined || m[8] !== undefined) out.push(el("strong", ...inline(m[7] ?? m[8])));
    else out.push(el("em", ...inline(m[9] ?? m[10])));
    at = start + m[0].length;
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

// The blocks of the text: fenced code, headings, lists, quotes, rules and
// paragraphs.
export function renderMarkdown(text: string): Node[] {
  const lines = text.replace(/\r\n/g, "\n").split("\n");
  const out: Node[] = [];
  let i = 0;
  while (i < lines.length) {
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
      out.push(block);
      continue;
    }
    if (line.trim() === "") {
      i++;
      continue;
    }
    const heading = /^(#{1,6})\s+(.*?)\s*#*\s*$/.exec(line);
    if (heading) {
      const level = Math.min(heading[1].length + 2, 6);
      const title = el(`h${level}` as "h3", ...inline(heading[2]));
      title.className = "font-semibold";
      out.push(title);
      i++;
      continue;
    }
    if (/^\s*([-*_])(\s*\1){2,}\s*$/.test(line)) {
      out.push(el("hr"));
      i++;
      continue;
    }
    if (/^\s*>/.test(line)) {
      const body: string[] = [];
      while (i < lines.length && /^\s*>/.test(lines[i])) body.push(lines[i++].replace(/^\s*>\s?/, ""));
      const quote = el("blockquote", ...renderMarkdown(body.join("\n")));
      quote.className = "border-l-2 q-line pl-2 q-muted";
      out.push(quote);
      continue;
    }
    const item = /^(\s*)([-*+]|\d{1,9}[.)])\s+(.*)$/.exec(line);
    if (item) {
      const ordered = /\d/.test(item[2]);
      const list = el(ordered ? "ol" : "ul");
      list.className = ordered ? "list-decimal pl-5" : "list-disc pl-5";
      while (i < lines.length) {
        const next = /^(\s*)([-*+]|\d{1,9}[.)])\s+(.*)$/.exec(lines[i]);
        if (!next || /\d/.test(next[2]) !== ordered) break;
        const body = [next[3]];
        i++;
        // Lines indented under an item continue it.
        while (i < lines.length && /^\s{2,}\S/.test(lines[i]) && !/^\s*([-*+]|\d{1,9}[.)])\s+/.test(lines[i])) body.push(lines[i++].trim());
        list.append(el("li", ...joinLines(body)));
      }
      out.push(list);
      continue;
    }
    const body: string[] = [];
    while (i < lines.length && lines[i].trim() !== "" && !/^\s*(```|~~~|#{1,6}\s|>|([-*+]|\d{1,9}[.)])\s+)/.test(lines[i])) body.push(lines[i++]);
    if (body.length === 0) body.push(lines[i++]);
    out.push(el("p", ...joinLines(body)));
  }
  return out;
}
