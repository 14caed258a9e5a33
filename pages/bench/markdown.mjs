// Markdown benchmark, in Debian's chromium on a bare page:
// - the chat's renderer of a model's answer and the flashcards view's of a
//   card, each given 16 KB of hostile text of one shape (link openings that
//   never close, unclosed marks, backtick runs, deep quotes and indentation,
//   lines of markup characters), from the text to its elements laid out in
//   the page, beside the floor: the same text escaped and laid out as one
//   text node. Goal: each under 50 ms.
// - a 16 KB answer streamed in 2,000 pieces through the chat's view, which
//   draws again only the open block at each piece, beside the whole answer
//   drawn again at each piece: the longest piece and all of them.
//
//   node pages/bench/markdown.mjs
import { launch } from "../test/testing/browser.mjs";
import { pageScript } from "../test/testing/bundle.mjs";

const kSize = 16 * 1024;
const kRounds = 7;
const kGoal = 50;
const kPieces = 2000;

const fill = (unit) => unit.repeat(Math.ceil(kSize / unit.length)).slice(0, kSize);
const lines = (count, line) => Array.from({ length: count }, (_, i) => line(i)).join("\n").slice(0, kSize);
const kShapes = [
  ["[a]( repeated", fill("[a](")],
  ["![a](b repeated", fill("![a](b")],
  ["[a](b c repeated", fill("[a](b c")],
  ["[[a repeated", fill("[[a")],
  ["![[a repeated", fill("![[a")],
  ["*a  repeated", fill("*a ")],
  ["_a  repeated", fill("_a ")],
  ["**a repeated", fill("**a")],
  ["__a repeated", fill("__a")],
  ["` run", fill("`")],
  ["`a repeated", fill("`a")],
  ["` a repeated", fill("` a")],
  ["``a` repeated", fill("``a`")],
  ["backtick runs 180 to 1 long", Array.from({ length: 180 }, (_, i) => "`".repeat(180 - i) + "a").join("").slice(0, kSize)],
  ["_ run", fill("_")],
  ["* run", fill("*")],
  ["> ×4000 on one line", ">".repeat(4000) + " x"],
  ["> lines 1 to 64 deep", lines(4000, (i) => ">".repeat((i % 64) + 1) + " x")],
  ["'> ' ×n lines", lines(4000, (i) => "> ".repeat(i) + "x")],
  ["list indented deeper each line", lines(400, (i) => " ".repeat(i) + "- x")],
  ["a line of <", fill("<")],
  ["a line of &", fill("&")],
  ["a line of <b>&amp;", fill("<b>&amp;")],
  ["# heading of spaces", "# a" + " ".repeat(kSize - 4) + "b"],
  ["# heading of '# '", fill("# ") + "x"],
  ["- - - without an end", fill("- ") + "x"],
  ["spaces then x", " ".repeat(kSize - 1) + "x"],
  ["short lines", fill("a\n")],
];

// An ordinary answer of 16 KB: headings, paragraphs with marks, lists, a quote and code.
const kAnswer = Array.from(
  { length: 40 },
  (_, i) =>
    `## Part ${i}\n\nThe tide turns **twice** a day, see [the table](https://example.org/${i}) and \`tides(${i})\`;\n` +
    `*neap* tides are _smaller_.\n\n- first point\n- second point\n  carried on\n\n> a quote\n\n\`\`\`js\nconst a = ${i};\n\`\`\`\n`,
)
  .join("\n")
  .slice(0, kSize);

const ms = (v) => v.toFixed(1).padStart(7);
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

async function main() {
  const browser = await launch();
  try {
    const page = await browser.newPage({ viewport: { width: 1200, height: 900 } });
    await page.addScriptTag({ content: await pageScript(["app/src/chatmarkdown.ts"], "chat") });
    await page.addScriptTag({ content: await pageScript(["../plugins/views-flashcards-studio/frontend/markup.ts"], "cards") });
    await page.evaluate(() => {
      const box = document.createElement("div");
      document.body.append(box);
      const escape = (text) => text.replace(/[&<>"]/g, (c) => `&#${c.charCodeAt(0)};`);
      const draws = {
        chat: (text) => chat.renderMarkdown(text),
        cards: (text) => cards.markdown(text),
        floor: (text) => [document.createTextNode(escape(text))],
      };
      // From the text to its elements laid out in the page, in ms.
      globalThis.time = (which, text) => {
        box.replaceChildren();
        void box.offsetHeight;
        const start = performance.now();
        box.replaceChildren(...draws[which](text));
        void box.offsetHeight;
        return performance.now() - start;
      };
      // Each piece of the answer shown as the chat shows it, and drawn whole.
      globalThis.stream = (answer, pieces, whole) => {
        box.replaceChildren();
        const show = chat.markdownView(box);
        const times = [];
        for (let piece = 1; piece <= pieces; piece++) {
          const text = answer.slice(0, Math.round((piece * answer.length) / pieces));
          const start = performance.now();
          if (whole) box.replaceChildren(...chat.renderMarkdown(text));
          else show(text);
          void box.offsetHeight;
          times.push(performance.now() - start);
        }
        return times;
      };
    });

    console.log(`16 KB of hostile text, median of ${kRounds} (ms; goal < ${kGoal} ms each)`);
    console.log(`${"shape".padEnd(32)}    chat   cards   floor   ratio`);
    let over = 0;
    for (const [name, text] of kShapes) {
      const row = {};
      for (const which of ["floor", "chat", "cards"]) {
        const times = [];
        for (let round = 0; round < kRounds; round++) times.push(await page.evaluate(([w, t]) => time(w, t), [which, text]));
        row[which] = median(times);
      }
      const worst = Math.max(row.chat, row.cards);
      if (worst >= kGoal) over++;
      const ratio = `${(worst / Math.max(row.floor, 0.1)).toFixed(1)}×`.padStart(7);
      console.log(`${name.padEnd(32)} ${ms(row.chat)} ${ms(row.cards)} ${ms(row.floor)} ${ratio}${worst >= kGoal ? "   over the goal" : ""}`);
    }
    console.log(over === 0 ? "every shape under the goal" : `${over} shapes over the goal`);

    for (const [name, answer] of [
      ["an ordinary answer", kAnswer],
      ["one paragraph of [a](", fill("[a](")],
    ]) {
      for (const whole of [false, true]) {
        const times = await page.evaluate(([a, p, w]) => stream(a, p, w), [answer, kPieces, whole]);
        const total = times.reduce((a, b) => a + b, 0);
        const how = whole ? "the whole answer drawn at each piece" : "the chat's view";
        console.log(`${name} streamed in ${times.length} pieces, ${how}: longest piece ${ms(Math.max(...times))} ms, all ${ms(total)} ms`);
      }
    }
  } finally {
    await browser.close();
  }
}

await main();
