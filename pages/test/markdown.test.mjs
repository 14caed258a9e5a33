// The Markdown the chat draws of a model's answer and the flashcards view
// draws of a card, in chromium: ordinary Markdown as the same elements and
// text nodes as ever (markup in it as words), hostile text as text without
// running out of stack, and a streamed answer drawn again only from its
// open block on.
import assert from "node:assert/strict";
import { before, test } from "node:test";
import { launchForFile } from "./testing/browser.mjs";
import { pageScript } from "./testing/bundle.mjs";

const browser = await launchForFile();
let page;
before(async () => {
  page = await browser.newPage();
  await page.addScriptTag({ content: await pageScript(["app/src/chatmarkdown.ts"], "chat") });
  await page.addScriptTag({ content: await pageScript(["../plugins/views-flashcards-studio/frontend/markup.ts"], "cards") });
  await page.evaluate(() => {
    globalThis.html = (nodes) => {
      const box = document.createElement("div");
      box.append(...nodes);
      return box.innerHTML;
    };
    globalThis.draw = (which, text) => (which === "chat" ? chat.renderMarkdown(text) : cards.markdown(text));
  });
});

const drawn = (which, texts) => page.evaluate(({ which, texts }) => texts.map((t) => html(draw(which, t))), { which, texts });

const kChat = [
  ["headings, paragraphs with a line break, strong, emphasis and code", "# Title\n\nA paragraph with **strong**, __strong__, *em*, _em_ and `code`.\nSecond line.", "<h3 class=\"font-semibold\">Title</h3><p>A paragraph with <strong>strong</strong>, <strong>strong</strong>, <em>em</em>, <em>em</em> and <code>code</code>.<br>Second line.</p>"],
  ["closing hashes, the smallest heading and too many hashes", "## Tides ##\n###### Sixth\n####### seven", "<h4 class=\"font-semibold\">Tides</h4><h6 class=\"font-semibold\">Sixth</h6><p>####### seven</p>"],
  ["a link shows its address, an image its description", "A [link](https://example.org/a \"title\") and ![chart](http://x/c.png) and ![](y).", "<p>A <span data-link=\"https://example.org/a\" title=\"https://example.org/a\" class=\"underline\">link</span> and <span data-image=\"\" title=\"http://x/c.png\">[image: chart]</span> and <span data-image=\"\" title=\"y\">[image: no description]</span>.</p>"],
  ["fenced code with and without a language, its text as written", "```js\nconst a = 1 < 2;\n```\n~~~\nplain\n~~~", "<pre class=\"overflow-auto rounded border q-line p-1 text-xs\"><code data-language=\"js\">const a = 1 &lt; 2;</code></pre><pre class=\"overflow-auto rounded border q-line p-1 text-xs\"><code>plain</code></pre>"],
  ["lists: bullets with a continued item, numbers, and a change of kind", "- one\n- two\n  continued\n* three\n\n1. first\n2) second\n- after", "<ul class=\"list-disc pl-5\"><li>one</li><li>two<br>continued</li><li>three</li></ul><ol class=\"list-decimal pl-5\"><li>first</li><li>second</li></ol><ul class=\"list-disc pl-5\"><li>after</li></ul>"],
  ["a quote holding a quote", "> quoted\n> > nested\n>\n> back", "<blockquote class=\"border-l-2 q-line pl-2 q-muted\"><p>quoted</p><blockquote class=\"border-l-2 q-line pl-2 q-muted\"><p>nested</p></blockquote><p>back</p></blockquote>"],
  ["rules", "---\n***\n_ _ _", "<hr><hr><hr>"],
  ["markup stays text", "<b>bold?</b> & <script>x</script> \"quoted\"", "<p>&lt;b&gt;bold?&lt;/b&gt; &amp; &lt;script&gt;x&lt;/script&gt; \"quoted\"</p>"],
  ["underscores inside words and lone stars", "snake_case_name and 2*3*4 and a_b_ c and _x_y", "<p>snake_case_name and 2<em>3</em>4 and a_b_ c and _x_y</p>"],
  ["code spans of longer runs", "``code with ` inside`` and ```x`` and `` ` ``", "<p><code>code with ` inside</code> and `<code>x</code> and <code> ` </code></p>"],
  ["blocks right after a paragraph line", "Text\n# Heading right after\n> quote after\n- item after", "<p>Text</p><h3 class=\"font-semibold\">Heading right after</h3><blockquote class=\"border-l-2 q-line pl-2 q-muted\"><p>quote after</p></blockquote><ul class=\"list-disc pl-5\"><li>item after</li></ul>"],
  ["a link holding strong text, a link of any scheme (shown, never followed), empty text, an address with words after it", "[**bold link**](u) [a](javascript:alert(1)) [](empty) [x](a b c)", "<p><span data-link=\"u\" title=\"u\" class=\"underline\"><strong>bold link</strong></span> <span data-link=\"javascript:alert(1\" title=\"javascript:alert(1\" class=\"underline\">a</span>) [](empty) <span data-link=\"a\" title=\"a\" class=\"underline\">x</span></p>"],
  ["CR LF as LF", "Line one\r\nLine two\r\n\r\nPara", "<p>Line one<br>Line two</p><p>Para</p>"],
];

const kCards = [
  ["a heading, strong text and a list", "# Front\n\nWhat is **H2O**?\n\n- water\n- ice", "<h3 class=\"my-2 font-semibold text-xl\">Front</h3><p class=\"my-2\">What is <strong class=\"font-semibold\">H2O</strong>?</p><ul class=\"my-2 inline-block text-left list-disc pl-6\"><li>water</li><li>ice</li></ul>"],
  ["wiki links show their label or name, embeds their name", "[[Folder/Note#Part]] and [[target|label]] and ![[image.png]] and [[]]", "<p class=\"my-2\"><span class=\"q-accent\">Note</span> and <span class=\"q-accent\">label</span> and <span class=\"q-muted italic\">[image.png]</span> and <span class=\"q-accent\"></span></p>"],
  ["an image shows its description, a link its text", "![diagram](x.png) and ![](y) and [text](url) and [](no)", "<p class=\"my-2\"><span class=\"q-muted italic\">[diagram]</span> and <span class=\"q-muted italic\">[image]</span> and <span class=\"q-accent underline\">text</span> and [](no)</p>"],
  ["code spans, emphasis and strong", "`code` ``a`b`` and *em* _em_ __strong__ **strong** and ** a ** and 2*3*4", "<p class=\"my-2\"><code class=\"rounded bg-black/5 px-1 font-mono text-[0.9em]\">code</code> <code class=\"rounded bg-black/5 px-1 font-mono text-[0.9em]\">a`b</code> and <em class=\"italic\">em</em> <em class=\"italic\">em</em> <strong class=\"font-semibold\">strong</strong> <strong class=\"font-semibold\">strong</strong> and <strong class=\"font-semibold\"> a </strong> and 2<em class=\"italic\">3</em>4</p>"],
  ["a quote", "> quote\n> two", "<blockquote class=\"my-2 border-l-4 q-line pl-3 text-left q-muted\">quote<br>two</blockquote>"],
  ["a code block, its markup as text", "```\n<b>code</b>\n```", "<pre class=\"my-2 overflow-auto rounded bg-black/5 p-2 text-left font-mono text-sm\">&lt;b&gt;code&lt;/b&gt;</pre>"],
  ["numbered and bulleted lists", "1. one\n2. two\n\n* star\n+ plus", "<ol class=\"my-2 inline-block text-left list-decimal pl-6\"><li>one</li><li>two</li></ol><ul class=\"my-2 inline-block text-left list-disc pl-6\"><li>star</li><li>plus</li></ul>"],
  ["a rule and markup as text", "***\n<img src=x onerror=alert(1)>", "<hr class=\"my-3 q-line\"><p class=\"my-2\">&lt;img src=x onerror=alert(1)&gt;</p>"],
  ["a paragraph, then smaller headings", "Line\nbreak\n## Two\n### Three", "<p class=\"my-2\">Line<br>break</p><h4 class=\"my-2 font-semibold text-xl\">Two</h4><h5 class=\"my-2 font-semibold text-lg\">Three</h5>"],
  ["marks inside marks, code spans of longer runs", "**a *b* c** and *a _b_ c* and `` ` `` and ```x``", "<p class=\"my-2\"><strong class=\"font-semibold\">a <em class=\"italic\">b</em> c</strong> and <em class=\"italic\">a <em class=\"italic\">b</em> c</em> and <code class=\"rounded bg-black/5 px-1 font-mono text-[0.9em]\"> ` </code> and <code class=\"rounded bg-black/5 px-1 font-mono text-[0.9em]\">`x</code></p>"],
];

test("ordinary Markdown is drawn as elements and text nodes, markup in it as words", async () => {
  for (const [which, table] of [
    ["chat", kChat],
    ["cards", kCards],
  ]) {
    const got = await drawn(
      which,
      table.map(([, markdown]) => markdown),
    );
    table.forEach(([what, , want], i) => assert.equal(got[i], want, `${which}: ${what}`));
  }
});

test("hostile text is drawn as the text it is, and quotes nest to a fixed depth with the rest shown as written", async () => {
  const cases = [
    ["chat", "[a]( repeated", "[a](".repeat(1000)],
    ["chat", "![a](b repeated", "![a](b".repeat(1000)],
    ["cards", "[[a repeated", "[[a".repeat(1000)],
    ["cards", "*a repeated", "*a ".repeat(1000)],
    ["cards", "![[a repeated", "![[a".repeat(1000)],
  ];
  const got = await page.evaluate(
    (cases) =>
      cases.map(([which, , text]) => {
        const box = document.createElement("div");
        box.append(...draw(which, text));
        return { text: box.textContent, marks: box.querySelectorAll("p *").length };
      }),
    cases,
  );
  cases.forEach(([which, what, text], i) => {
    assert.equal(got[i].text, text, `${which}: ${what}`);
    assert.equal(got[i].marks, 0, `${which}: ${what} has no marks`);
  });

  // 4,000 quote marks on one line, and lines each a level deeper.
  const deep = await page.evaluate(() =>
    [">".repeat(4000) + " deep", Array.from({ length: 100 }, (_, i) => `${">".repeat(i + 1)} level ${i + 1}`).join("\n")].map((text) => {
      const box = document.createElement("div");
      box.append(...chat.renderMarkdown(text));
      let depth = 0;
      for (let q = box.querySelector("blockquote"); q; q = q.querySelector(":scope > blockquote")) depth++;
      return { depth, text: box.textContent, last: box.querySelector("blockquote p:last-child")?.textContent };
    }),
  );
  assert.ok(deep[0].depth > 3 && deep[0].depth < 100, `quotes nest ${deep[0].depth} deep`);
  assert.equal(deep[0].text, `${">".repeat(4000 - deep[0].depth)} deep`);
  assert.equal(deep[1].depth, deep[0].depth);
  assert.match(deep[1].text, /level 1level 2.*level 100$/);

  // An item under each, indented deeper each line: a list of them all.
  const items = await page.evaluate(() => {
    const box = document.createElement("div");
    box.append(...chat.renderMarkdown(Array.from({ length: 400 }, (_, i) => `${" ".repeat(i)}- item ${i}`).join("\n")));
    return [...box.querySelectorAll("li")].map((li) => li.textContent);
  });
  assert.equal(items.length, 400);
  assert.equal(items[399], "item 399");
});

test("a streamed answer shows at each piece what the whole text so far draws, and keeps the finished blocks' elements", async () => {
  const answers = [
    kChat.map(([, markdown]) => markdown).join("\n\n"),
    "A paragraph\nof two lines\n\n```js\nlet a = 1;\n```\n\n> a quote\n> > nested\n\nlast",
    "- a\n- b\n  more of b\n\n1. x\n2. y\r\n\r\n# Done #",
  ];
  const mismatches = await page.evaluate((answers) => {
    const found = [];
    for (const answer of answers) {
      for (const step of [1, 2, 5, 13]) {
        const box = document.createElement("div");
        const show = chat.markdownView(box);
        for (let end = 0; end < answer.length + step; end += step) {
          const text = answer.slice(0, end);
          show(text);
          if (box.innerHTML !== html(chat.renderMarkdown(text))) {
            found.push(JSON.stringify(text));
            break;
          }
        }
      }
    }
    return found;
  }, answers);
  assert.deepEqual(mismatches, []);

  const kept = await page.evaluate(() => {
    const box = document.createElement("div");
    const show = chat.markdownView(box);
    show("First paragraph.\n\n- an item\n\nSecond");
    const [first, list, second] = box.children;
    show("First paragraph.\n\n- an item\n\nSecond paragraph, longer.\n\n");
    const again = [...box.children];
    // Another answer in the same place is drawn anew.
    show("Another answer");
    return { first: again[0] === first, list: again[1] === list, second: again[2] === second, other: box.innerHTML };
  });
  assert.deepEqual(kept, { first: true, list: true, second: false, other: "<p>Another answer</p>" });
});
