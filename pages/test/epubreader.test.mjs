// The EPUB reader in Debian's chromium, in the main window, against the
// whole editor window with the real plugin host running the reader plugin's
// own program (its folder as the build lays it out) over a vault holding a
// three-chapter book with a picture and a link into another chapter: the
// table of contents, the picture from the plugin's route, the link, find,
// the place kept over closing the book, find across inline elements, the
// book replaced on disk shown anew in its open tab, hostile chapters that
// run nothing, and the backend's error for files that are no book. The
// parser of the chapter markup and the find over it are also run alone.
import assert from "node:assert/strict";
import { existsSync } from "node:fs";
import { writeFile } from "node:fs/promises";
import { join } from "node:path";
import { test } from "node:test";
import { launchForFile } from "./testing/browser.mjs";
import { importModules } from "./testing/bundle.mjs";
import { scanned, tabFrame, treeItem } from "./testing/editor.mjs";
import { epub, png, zip } from "./testing/epub.mjs";
import { eventually } from "./testing/eventually.mjs";
import { withServedPage } from "./testing/page.mjs";
import { bundledPluginFolder, fixture } from "./testing/server.mjs";

const kPluginId = "qx.quorl.readers.epub";

function pluginFolder() {
  const folder = process.env.QUORL_EPUB_PLUGIN || bundledPluginFolder(kPluginId);
  if (!existsSync(join(folder, "dist/index.js"))) throw new Error(`no EPUB reader with its front-end at ${folder}: build quorl_bundled_plugins first`);
  return folder;
}

const filler = (n, word) => Array.from({ length: n }, (_, i) => `<p>${word} paragraph ${i + 1} of the long middle of the chapter, written to push what follows below the fold.</p>`).join("\n");

// Three chapters; the third hostile: script, handlers, a script address, a
// frame, remote and inline pictures, a style element.
const kChapters = [
  {
    id: "ch1",
    title: "The Harbour",
    body: `<h1>The Harbour</h1>
<p>From the quay the lighthouse stands white against the hill.</p>
<figure><img src="images/lamp.png" alt="The lamp room" width="80" height="40"/></figure>
<p>Read on in <a href="ch2.xhtml#keeper">the keeper's log</a>.</p>
<p>A quick <em>brown</em> <strong>fox</strong> crossed the quay.</p>
<p>The tide runs</p><p>out at noon.</p>
${filler(4, "Harbour")}`,
  },
  {
    id: "ch2",
    title: "The Lighthouse",
    body: `<h1>The Lighthouse</h1>
${filler(60, "Tower")}
<h2 id="keeper">The keeper's log</h2>
<p>Every night the Lighthouse keeper wrote the weather down; the lighthouse lamp never failed.</p>
${filler(20, "Log")}`,
  },
  {
    id: "ch3",
    title: "The Storm",
    body: `<h1>The Storm</h1>
<script>window.__ran = "script";</script>
<style>h1 { display: none; }</style>
<p onclick="window.__ran = 'click'" onmouseover="window.__ran = 'over'">The storm came in; the lighthouse held.</p>
<img src="images/lamp.png" onerror="window.__ran = 'onerror'" onload="window.__ran = 'onload'" alt="lamp"/>
<img src="https://example.invalid/remote.png" onload="window.__ran = 'onload'" alt="remote"/>
<img src="data:image/png;base64,iVBORw0KGgo=" alt="inline"/>
<a href="javascript:window.__ran='href'">a script link</a>
<a href="https://example.invalid/tides">the tide tables</a>
<iframe src="https://example.invalid/frame" onload="window.__ran = 'frame'"></iframe>
<svg onload="window.__ran = 'svg'"><circle r="4"/></svg>
<p>&lt;img src=x onerror=alert(1)&gt; as text.</p>`,
  },
];
const kPictures = [{ path: "images/lamp.png", data: png(80, 40, [200, 160, 40]) }];
const kBook = epub({ title: "Alder Cove", chapters: kChapters, pictures: kPictures });

const browser = await launchForFile();

// filter drops the problems a test expects.
async function withBooks(files, body, filter = (problems) => problems) {
  const placed = {};
  for (const [path, data] of Object.entries(files)) placed[join("Shelf", path)] = data;
  placed["Shelf/Index.md"] = "# Index\n";
  const dir = await fixture(placed);
  try {
    await withServedPage(browser, { editor: true, vaults: [join(dir.dir, "Shelf")], plugins: [pluginFolder()] }, async (opened) => {
      await scanned(opened.server);
      await body(opened);
    }, { filter });
  } finally {
    await dir.remove();
  }
}

// The book's tab (the one on path, when given), drawn in its frame.
const bookTab = (page, path) => tabFrame(page, kPluginId, path);
const reader = (page, path) => bookTab(page, path).locator(`[data-testid=epub-reader][data-path="${path}"]`);

async function openBook(page, path) {
  await treeItem(page, path).click();
  await reader(page, path).waitFor();
}

// The chapter shown: its archive path, once it is drawn.
const shownChapter = (page) => bookTab(page).getByTestId("epub-chapter").getAttribute("data-document");

// Where an element of the chapter lies within the scrolled page, in pixels
// from its visible top.
const fromTop = (page, selector) =>
  bookTab(page).getByTestId("epub-page").evaluate((scroller, sel) => {
    const root = scroller.querySelector("div").shadowRoot;
    const el = root.querySelector(sel);
    return el ? el.getBoundingClientRect().top - scroller.getBoundingClientRect().top : null;
  }, selector);

test("the book's contents, its picture from the plugin's route, a link into another chapter, find, keys, and the place kept when the book is closed", async () => {
  await withBooks({ "Alder Cove.epub": kBook }, async ({ page, server }) => {
    await openBook(page, "Alder Cove.epub");
    const toc = bookTab(page).getByTestId("epub-toc").locator("button");
    await eventually(async () => (await toc.count()) === 3);
    assert.deepEqual(await toc.allTextContents(), ["The Harbour", "The Lighthouse", "The Storm"]);
    await eventually(async () => (await shownChapter(page)) === "OEBPS/ch1.xhtml");

    // The picture is served by the plugin's entries route and decoded.
    const img = bookTab(page).getByTestId("epub-chapter").locator("img");
    await eventually(async () => (await img.evaluate((el) => el.complete && el.naturalWidth)) === 80);
    const src = new URL(await img.evaluate((el) => el.src));
    assert.equal(src.pathname, `/plugin/${kPluginId}/entries/OEBPS/images/lamp.png`);
    assert.equal(src.searchParams.get("path"), "Alder Cove.epub");

    // The book's style sheet does not reach the page, nor the chapter.
    const painted = await bookTab(page).getByTestId("epub-chapter").locator("p").first().evaluate((el) => getComputedStyle(el).backgroundColor);
    assert.notEqual(painted, "rgb(255, 0, 0)");

    // The link into the next chapter shows it with its target at the top.
    await bookTab(page).getByTestId("epub-chapter").getByRole("link", { name: "the keeper's log" }).click();
    await eventually(async () => (await shownChapter(page)) === "OEBPS/ch2.xhtml");
    await eventually(async () => {
      const top = await fromTop(page, "#keeper");
      return top !== null && Math.abs(top) < 8;
    });
    assert.ok((await bookTab(page).getByTestId("epub-page").evaluate((el) => el.scrollTop)) > 500, "the target lies far down the chapter");

    // Find marks every hit in the chapter shown, case-insensitive, and counts the book's.
    await bookTab(page).getByTestId("epub-find").fill("lighthouse");
    await eventually(async () => /^\d+ of 5$/.test(await bookTab(page).getByTestId("epub-hits").textContent()));
    const marks = bookTab(page).getByTestId("epub-chapter").locator("mark[data-hit]");
    await eventually(async () => (await marks.count()) === 3);
    assert.deepEqual((await marks.allTextContents()).map((t) => t.toLowerCase()), ["lighthouse", "lighthouse", "lighthouse"]);
    // Enter walks the hits into the next chapter.
    await bookTab(page).getByTestId("epub-find").press("Enter");
    await bookTab(page).getByTestId("epub-find").press("Enter");
    await bookTab(page).getByTestId("epub-find").press("Enter");
    await eventually(async () => (await shownChapter(page)) === "OEBPS/ch3.xhtml");
    await eventually(async () => (await bookTab(page).getByTestId("epub-hits").textContent()) === "5 of 5");

    // The arrow keys step through the chapters.
    await bookTab(page).getByTestId("epub-page").focus();
    await page.keyboard.press("ArrowLeft");
    await eventually(async () => (await shownChapter(page)) === "OEBPS/ch2.xhtml");
    await page.keyboard.press("ArrowRight");
    await eventually(async () => (await shownChapter(page)) === "OEBPS/ch3.xhtml");
    await page.keyboard.press("ArrowLeft");
    await eventually(async () => (await shownChapter(page)) === "OEBPS/ch2.xhtml");

    // Closed and opened again, the book shows the chapter and the place it was read at.
    // Scrolled down (again, should the chapter's arrival scroll it back),
    // until the reader keeps the run at the top as its place.
    let place = -1;
    await eventually(async () => {
      const p = await bookTab(page).getByTestId("epub-page").evaluate((el) => {
        el.scrollTop = 1200;
        const root = el.querySelector("div").shadowRoot;
        const top = el.getBoundingClientRect().top;
        const run = [...root.querySelectorAll("[data-offset]")].find((r) => r.getBoundingClientRect().bottom > top + 1);
        return run ? Number(run.dataset.offset) : -1;
      });
      const kept = Number(await reader(page, "Alder Cove.epub").getAttribute("data-place"));
      place = p;
      return p > 0 && kept === p;
    });
    // Closed by its tab's button: Chromium never answers a key whose
    // handling closes the frame it was sent into (the focus is in the book's
    // frame), and the press would wait for ever; the window's Ctrl+W in a
    // reader is its journey's.
    await page.getByRole("button", { name: /^Close .*Alder Cove/ }).click();
    await reader(page, "Alder Cove.epub").waitFor({ state: "detached" });
    const writes = [];
    page.on("request", (r) => r.url().endsWith("/WriteOpenTabs") && writes.push(r.postData() ?? ""));
    // The chapter it was left at is asked beside the book, not once the book is answered.
    const calls = [];
    page.on("request", (r) => r.url().endsWith("/ReadBookMarkup") && calls.push(`markup ${JSON.parse(r.postData() ?? "{}").document}`));
    page.on("response", (r) => r.url().endsWith("/GetBook") && calls.push("book answered"));
    await openBook(page, "Alder Cove.epub");
    await eventually(async () => (await shownChapter(page)) === "OEBPS/ch2.xhtml");
    await eventually(async () => calls.includes("book answered"));
    assert.deepEqual(calls.slice(0, 2), ["markup OEBPS/ch2.xhtml", "book answered"]);
    await eventually(async () => {
      const top = await fromTop(page, `[data-offset="${place}"]`);
      return top !== null && Math.abs(top) < 40;
    });

    // The window keeps the place with the tab.
    const kept = (body) => body.includes("ch2.xhtml") && body.includes(`offset\\":${place}`);
    await eventually(async () => writes.some(kept));

    // The window opened again (a reload) brings the book's tab back, though
    // its reader registers after the kept tabs are read, and keeps it.
    await page.reload();
    await reader(page, "Alder Cove.epub").waitFor();
    await eventually(async () => (await shownChapter(page)) === "OEBPS/ch2.xhtml");
    await eventually(async () => /Alder Cove\.epub/.test((await server.control("opentabs")).text));
  });
});

test("a search hit inside the book opens the reader at its chapter with the words marked", async () => {
  await withBooks({ "Alder Cove.epub": kBook }, async ({ page }) => {
    // The book's text is indexed once the reader plugin extracted it.
    const row = page.locator('[data-testid=search-results][data-busy=no] [role=option][data-path="Alder Cove.epub"]');
    await eventually(async () => {
      // Asked again until the text is in: the same words again would not search.
      await page.getByTestId("search").fill("");
      await page.getByTestId("search").fill("weather");
      return row.waitFor({ timeout: 2000 }).then(
        () => true,
        () => false,
      );
    });
    await row.click();
    await reader(page, "Alder Cove.epub").waitFor();
    await eventually(async () => (await shownChapter(page)) === "OEBPS/ch2.xhtml");
    const found = bookTab(page).getByTestId("epub-chapter").locator("mark[data-found]");
    await eventually(async () => (await found.count()) === 1);
    assert.equal((await found.textContent()).toLowerCase(), "weather");
    // In view, not at the chapter's top where the reading would begin.
    await eventually(async () => {
      const top = await fromTop(page, "mark[data-found]");
      const height = await bookTab(page).getByTestId("epub-page").evaluate((el) => el.clientHeight);
      return top !== null && top > 0 && top < height;
    });
    assert.ok((await bookTab(page).getByTestId("epub-page").evaluate((el) => el.scrollTop)) > 500);
  });
});

test("find matches words across the inline elements between them, never across paragraphs, and marks each hit's pieces as one", async () => {
  await withBooks({ "Alder Cove.epub": kBook }, async ({ page }) => {
    await openBook(page, "Alder Cove.epub");
    await eventually(async () => (await shownChapter(page)) === "OEBPS/ch1.xhtml");
    const find = bookTab(page).getByTestId("epub-find");
    const hits = bookTab(page).getByTestId("epub-hits");
    const chapter = bookTab(page).getByTestId("epub-chapter");
    for (const [query, shown, pieces] of [
      ["quick brown fox", "1 of 1", ["quick ", "brown", " ", "fox"]],
      ["Brown   FOX crossed", "1 of 1", ["brown", " ", "fox", " crossed"]],
      ["runs out", "0 of 0", []],
    ]) {
      await find.fill(query);
      const want = JSON.stringify(pieces.map((t) => ["0", t, true]));
      const marks = () => chapter.locator("mark[data-hit]").evaluateAll((els) => JSON.stringify(els.map((e) => [e.dataset.hit, e.textContent, e.classList.contains("current")])));
      // Until the marks are this query's (the count may read the same as the last one's).
      await eventually(async () => (await hits.textContent()) === shown && (await marks()) === want);
    }
  });
});

// Another program replaces the open book: the tab shows the new text at
// once, in the chapter and as far into it as it was read while the new
// book has them, and says so when it does not.
test("a book replaced on disk is read again in its open tab, at the chapter and place read while the new book has them", async () => {
  await withBooks({ "Alder Cove.epub": kBook }, async ({ page, file }) => {
    await openBook(page, "Alder Cove.epub");
    const picture = bookTab(page).getByTestId("epub-chapter").locator("img");
    await eventually(async () => (await picture.evaluate((el) => el.complete && el.naturalWidth)) === 80);
    await bookTab(page).getByTestId("epub-chapter").getByRole("link", { name: "the keeper's log" }).click();
    await eventually(async () => (await shownChapter(page)) === "OEBPS/ch2.xhtml");
    const book = reader(page, "Alder Cove.epub");
    await eventually(async () => Number(await book.getAttribute("data-place")) > 0);
    await page.evaluate(() => (window.__same = true));
    const scrolled = () => bookTab(page).getByTestId("epub-page").evaluate((el) => el.scrollTop);
    const read = await scrolled();
    assert.ok(read > 500);
    // A find stands over the change: counted again in the new book, not gone to.
    await book.getByTestId("epub-find").fill("cormorants");
    await eventually(async () => (await book.getByTestId("epub-hits").textContent()) === "0 of 0");

    const [ch1, ch2, ch3] = kChapters;
    const cases = [
      {
        name: "the chapter's words changed",
        chapters: [ch1, { ...ch2, body: ch2.body.replace("wrote the weather down", "counted the cormorants") }, ch3],
        shown: "OEBPS/ch2.xhtml",
        words: "counted the cormorants",
        hits: "0 of 1",
        deep: true,
        notice: null,
      },
      {
        name: "the chapter is shorter than the place read",
        chapters: [ch1, { ...ch2, body: "<h1>The Lighthouse</h1>\n<p>A short log now.</p>" }, ch3],
        shown: "OEBPS/ch2.xhtml",
        words: "A short log now.",
        hits: "0 of 0",
        deep: false,
        notice: /the place you were reading is no longer in this chapter/,
      },
      {
        name: "the chapter is gone",
        chapters: [ch1, ch3],
        shown: "OEBPS/ch3.xhtml",
        words: "The storm came in",
        hits: "0 of 0",
        deep: false,
        notice: /the chapter you were reading is no longer in it/,
      },
    ];
    // The new book's picture has the old one's name but another size: the
    // old one, which the browser keeps for good, must not stand in for it.
    const pictures = [{ path: "images/lamp.png", data: png(60, 30, [40, 160, 200]) }];
    for (const c of cases) {
      await writeFile(file("Alder Cove.epub"), epub({ title: "Alder Cove", chapters: c.chapters, pictures }));
      await eventually(async () => (await shownChapter(page)) === c.shown && (await bookTab(page).getByTestId("epub-chapter").textContent()).includes(c.words));
      await eventually(async () => (await book.getByTestId("epub-hits").textContent()) === c.hits);
      const notice = book.getByTestId("epub-notice");
      if (c.notice) {
        await notice.waitFor();
        assert.match(await notice.textContent(), c.notice, c.name);
      } else assert.equal(await notice.count(), 0, c.name);
      if (c.deep) await eventually(async () => Math.abs((await scrolled()) - read) < 200);
      else assert.ok((await scrolled()) < 100, c.name);
      assert.equal(await book.locator("nav [data-testid=epub-toc] button").count(), c.chapters.length, c.name);
    }
    await book.getByTestId("epub-toc").getByRole("button", { name: "The Harbour" }).click();
    await eventually(async () => (await shownChapter(page)) === "OEBPS/ch1.xhtml");
    await eventually(async () => (await picture.evaluate((el) => el.complete && el.naturalWidth)) === 60);
    assert.equal(await page.evaluate(() => window.__same), true, "the page was not loaded again");
  });
});

test("a hostile chapter runs nothing, loads nothing from elsewhere and shows its words as text; a web link opens only once confirmed", async () => {
  await withBooks({ "Alder Cove.epub": kBook }, async ({ page }) => {
    const asked = [];
    page.on("request", (r) => asked.push(r.url()));
    await openBook(page, "Alder Cove.epub");
    await bookTab(page).getByTestId("epub-toc").getByRole("button", { name: "The Storm" }).click();
    await eventually(async () => (await shownChapter(page)) === "OEBPS/ch3.xhtml");
    const chapter = bookTab(page).getByTestId("epub-chapter");
    await chapter.getByText("The storm came in").hover();
    await chapter.getByText("The storm came in").click();
    await chapter.getByText("a script link").click();

    const drawn = await chapter.evaluate((el) => ({
      ran: window.__ran ?? null,
      elements: [...new Set([...el.querySelectorAll("*")].map((e) => e.localName))].sort(),
      handlers: [...el.querySelectorAll("*")].flatMap((e) => [...e.attributes].map((a) => a.name)).filter((n) => n.startsWith("on") || n === "href" || n === "style"),
      images: [...el.querySelectorAll("img")].map((i) => i.getAttribute("src")),
      text: el.textContent,
    }));
    assert.equal(drawn.ran, null);
    for (const name of ["script", "style", "iframe", "svg", "a"]) assert.ok(!drawn.elements.includes(name), `${name} in ${drawn.elements}`);
    assert.deepEqual(drawn.handlers, []);
    // Only pictures of the book itself, from the plugin's route; the remote
    // and the inline one are left out.
    for (const src of drawn.images) assert.match(src, new RegExp(`^/plugin/${kPluginId.replace(/\./g, "\\.")}/entries/`));
    assert.ok(drawn.text.includes("<img src=x onerror=alert(1)> as text."), drawn.text);
    assert.deepEqual(asked.filter((u) => u.includes("example.invalid")), []);

    // A web link asks first; cancelled, nothing opens.
    const popups = [];
    page.on("popup", (p) => popups.push(p));
    await chapter.getByRole("link", { name: "the tide tables" }).click();
    const question = bookTab(page).getByTestId("epub-leave");
    await question.waitFor();
    assert.match(await question.textContent(), /https:\/\/example\.invalid\/tides/);
    await question.getByRole("button", { name: "Cancel" }).click();
    await question.waitFor({ state: "detached" });
    assert.equal(popups.length, 0);
    assert.equal(await page.evaluate(() => location.pathname), "/");
  });
});

test("a file that is no book shows the backend's error in its tab", async () => {
  const cases = [
    { file: "Not a zip.epub", data: Buffer.from("plain words, no archive"), error: /not a zip archive/ },
    { file: "No container.epub", data: zip([{ name: "mimetype", data: "application/epub+zip", store: true }]), error: /container/ },
  ];
  await withBooks(Object.fromEntries(cases.map((c) => [c.file, c.data])), async ({ page }) => {
    for (const c of cases) {
      await openBook(page, c.file);
      const shown = reader(page, c.file).getByTestId("epub-error");
      await shown.waitFor();
      assert.match(await shown.textContent(), c.error, c.file);
    }
    // The refusals the browser logs, and nothing else.
  }, (problems) => problems.filter((p) => !/status of 400 .*\(\/qx\.quorl\.readers\.epub\/GetBook\)$/.test(p)));
});

test("the chapter markup parser keeps the reader's elements and attributes only, and reads anything else as text", async () => {
  const { parseMarkup, textOf, linkTarget, imageEntry } = await importModules(["../plugins/readers-epub/frontend/markup.ts"]);
  const shape = (nodes) =>
    nodes.map((n) => (n.kind === "text" ? (n.offset >= 0 ? `${n.offset}:${n.text}` : n.text) : [n.name, Object.fromEntries(n.attributes), shape(n.children)]));
  const cases = [
    [
      "the writer's own tree",
      `<p id="a"><span data-offset="0">Hello </span><span><span data-offset="6">world &amp; &lt;all&gt;</span></span><span data-offset="19">\n</span></p>`,
      [["p", { id: "a" }, ["0:Hello ", ["span", {}, ["6:world & <all>"]], "19:\n"]]],
    ],
    ["a script element and its code", `<p><script>alert(1)</script><span data-offset="0">x</span></p>`, [["p", {}, ["0:x"]]]],
    ["handlers and styles", `<p onclick="alert(1)" style="color:red" class="c"><span data-offset="0">x</span></p>`, [["p", {}, ["0:x"]]]],
    ["an image's handler", `<img src="a.png" onerror="alert(1)" alt="A">`, [["img", { src: "a.png", alt: "A" }, []]]],
    ["an unknown element keeps its words", `<font color="red"><span data-offset="0">x</span></font>`, ["0:x"]],
    ["an unquoted handler is no tag", `<img src=x onerror=alert(1)>`, ["<img src=x onerror=alert(1)>"]],
    ["markup inside a run", `<span data-offset="4">a<b onclick="x()">b</b></span>`, ["4:a", ["b", {}, ["b"]]]],
    ["a frame and what it holds", `<iframe src="https://e.invalid"><p>x</p></iframe><hr>`, [["hr", {}, []]]],
    ["an end tag that closes nothing", `</div><br>`, [["br", {}, []]]],
  ];
  for (const [what, markup, want] of cases) assert.deepEqual(shape(parseMarkup(markup)), want, what);
  assert.equal(textOf(parseMarkup(`<p><span data-offset="0">a</span><span data-offset="1">b</span></p>`)), "ab");

  const docs = ["OEBPS/ch1.xhtml", "OEBPS/ch2.xhtml"];
  const links = [
    ["#n1", { kind: "book", document: "OEBPS/ch1.xhtml", fragment: "n1" }],
    ["OEBPS/ch2.xhtml#keeper", { kind: "book", document: "OEBPS/ch2.xhtml", fragment: "keeper" }],
    ["OEBPS/ch9.xhtml", { kind: "none" }],
    ["https://example.invalid/a", { kind: "web", url: "https://example.invalid/a" }],
    ["javascript:alert(1)", { kind: "none" }],
    ["mailto:a@b.c", { kind: "none" }],
  ];
  for (const [href, want] of links) assert.deepEqual(linkTarget(href, "OEBPS/ch1.xhtml", docs), want, href);
  const images = [
    ["OEBPS/images/a.png", "OEBPS/images/a.png"],
    ["data:image/png;base64,AAAA", undefined],
    ["https://example.invalid/a.png", undefined],
    ["OEBPS/../../etc/passwd", undefined],
    ["/etc/passwd", undefined],
  ];
  for (const [src, want] of images) assert.equal(imageEntry(src), want, src);
});

test("a find over a chapter joins its text across inline elements only, and numbers each hit's pieces", async () => {
  const { parseMarkup, findAcross } = await importModules(["../plugins/readers-epub/frontend/markup.ts"]);
  const run = (offset, text) => `<span data-offset="${offset}">${text}</span>`;
  // What each hit marks: [hit, text of the piece] in reading order.
  const marked = (markup, query) => {
    const nodes = parseMarkup(markup);
    const found = findAcross(nodes, query);
    const out = [];
    const walk = (list) => {
      for (const n of list) {
        if (n.kind === "text") for (const p of found.pieces.get(n) ?? []) out.push([p.hit, n.text.slice(p.start, p.end)]);
        else walk(n.children);
      }
    };
    walk(nodes);
    return { count: found.count, out };
  };
  const cases = [
    ["one run", `<p>${run(0, "a quick fox")}</p>`, "QUICK", 1, [[0, "quick"]]],
    ["over em and strong", `<p>${run(0, "quick ")}<em>${run(6, "brown")}</em>${run(11, " ")}<strong>${run(12, "fox")}</strong></p>`, "quick brown fox", 1, [[0, "quick "], [0, "brown"], [0, " "], [0, "fox"]]],
    ["the query's spaces match a line break", `<p>${run(0, "brown")}<br>${run(6, "fox")}</p>`, "brown fox", 1, [[0, "brown"], [0, "fox"]]],
    ["never over a paragraph's end", `<p>${run(0, "tide runs")}</p><p>${run(10, "out")}</p>`, "runs out", 0, []],
    ["never over a list item's end", `<ul><li>${run(0, "one")}</li><li>${run(4, "two")}</li></ul>`, "onetwo", 0, []],
    ["hits numbered in order", `<p>${run(0, "fox and ")}<i>${run(8, "fo")}</i>${run(10, "x")}</p>`, "fox", 2, [[0, "fox"], [1, "fo"], [1, "x"]]],
    ["signs in the query are only text", `<p>${run(0, "a (b) c")}</p>`, "(b)", 1, [[0, "(b)"]]],
    ["no query", `<p>${run(0, "fox")}</p>`, "  ", 0, []],
  ];
  for (const [name, markup, query, count, want] of cases) assert.deepEqual(marked(markup, query), { count, out: want }, name);
});
