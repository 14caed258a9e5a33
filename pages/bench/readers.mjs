// The book readers in Debian's chromium over the whole editor window, against
// the real plugin host running the PDF and EPUB readers' programs:
//   - a 300-page PDF opened again at page 150, where it was left: from the
//     click on it in the files pane to the frame after page 150's image is
//     decoded in the page, each open at another window width so that the
//     page is rendered anew. Goal: p95 ≤ 300 ms. Beside it the floor: the
//     document asked for and the same page at a width of its own rendered,
//     fetched and decoded by a bare image in the same page.
//   - the page images held while 20 pages are scrolled on from page 150,
//     those in the pages and those the reader keeps for scrolling back (an
//     image holds its pixels while it has an address). Goal: ≤ 6.
//   - a 1 MB EPUB: from the click to the frame after its first chapter is
//     drawn. Goal: p95 ≤ 300 ms. The floor: the same two calls (the book,
//     the chapter's markup) and the markup put in the page as text.
// The browser's HTTP cache is off throughout. QUORL_BENCH_VERBOSE=1 also
// prints every round and, for each open, the requests it made (start and
// duration from the click): the page's, or those of the reader's frame
// with when its document was asked, answered and parsed.
//
//   node pages/bench/readers.mjs   (after building quorl_page_test_server
//   and quorl_bundled_plugins)
import { execFile } from "node:child_process";
import { mkdir, readFile, writeFile } from "node:fs/promises";
import { join } from "node:path";
import { promisify } from "node:util";
import { launch, openPage } from "../test/testing/browser.mjs";
import { epub } from "../test/testing/epub.mjs";
import { bundledPluginFolder, fixture, startServer } from "../test/testing/server.mjs";
import { figures, percentile, ratioLine, waitScanned } from "./common.mjs";

const kPdfPages = 300;
const kAt = 150;
const kScrolled = 20;
const kEpubBytes = 1 << 20;
const kRounds = 12;
const kPdf = "Long.pdf";
const kEpub = "Big.epub";
const kPdfPlugin = "qx.quorl.readers.pdf";
const kEpubPlugin = "qx.quorl.readers.epub";

const run = promisify(execFile);

// 300 letter-size pages of prose in Helvetica, made by mutool.
async function makePdf(dir) {
  const pages = [];
  for (let n = 1; n <= kPdfPages; n++) {
    const lines = Array.from({ length: 30 }, (_, i) => `BT /Helv 12 Tf 72 ${740 - i * 22} Td (Page ${n}, line ${i + 1}: the tide turns twice a day near the lighthouse.) Tj ET`);
    const file = join(dir, `p${n}.txt`);
    await writeFile(file, `%%MediaBox 0 0 612 792\n%%Font Helv Helvetica\n${lines.join("\n")}\n`);
    pages.push(file);
  }
  const out = join(dir, kPdf);
  await run("mutool", ["create", "-o", out, ...pages]);
  return readFile(out);
}

// Chapters of about 40 KB of words drawn from a seeded sequence over a
// vocabulary of 5,000 made-up words, which compress about as prose does,
// until the book is 1 MB; each with some inline markup.
function makeEpub() {
  let seed = 7;
  const next = (n) => {
    seed = (seed * 1103515245 + 12345) % 2147483648;
    return Math.floor(seed / 65536) % n;
  };
  const letters = "etaoinshrdlcumwfgypbvk";
  const vocabulary = Array.from({ length: 5000 }, () => Array.from({ length: 2 + next(8) }, () => letters[next(letters.length)]).join(""));
  const word = () => vocabulary[next(vocabulary.length)];
  const paragraph = () => `<p>${Array.from({ length: 80 }, (_, i) => (i % 17 === 5 ? `<em>${word()}</em>` : word())).join(" ")}.</p>`;
  const chapters = [];
  let book;
  do {
    const n = chapters.length + 1;
    chapters.push({ id: `ch${n}`, title: `Chapter ${n}`, body: `<h1>Chapter ${n}</h1>\n${Array.from({ length: 80 }, paragraph).join("\n")}` });
    book = epub({ title: "Big book", chapters });
  } while (book.length < kEpubBytes);
  return { book, chapters: chapters.length };
}

// Counts, in the page, the page images that hold an address: in the pages
// or kept by the reader (the reader drops one by taking its address away).
function countImages() {
  const live = new Set();
  const src = Object.getOwnPropertyDescriptor(HTMLImageElement.prototype, "src");
  Object.defineProperty(HTMLImageElement.prototype, "src", {
    configurable: true,
    get: src.get,
    set(value) {
      if (String(value).includes("/pages/")) live.add(this);
      src.set.call(this, value);
    },
  });
  globalThis.__heldImages = () => {
    for (const img of live) if (!img.getAttribute("src")) live.delete(img);
    return live.size;
  };
}

// Whether what a reader shows is there: the PDF's page image at index
// decoded, or the EPUB's chapter document drawn.
function shown({ pdf, epub }) {
  if (pdf !== undefined) {
    const img = document.querySelector(`[data-testid=pdf-page][data-page="${pdf}"] img`);
    return Boolean(img && img.complete && img.naturalWidth > 0);
  }
  const host = document.querySelector("[data-testid=epub-page] > div");
  const chapter = host?.shadowRoot?.querySelector("[data-testid=epub-chapter]");
  return Boolean(chapter && chapter.dataset.document === epub && chapter.childElementCount > 0);
}
// In a reader's tab frame: tells the page, once, when each of whats is
// shown and the frame after it drawn, on the clock all frames share.
function watchShown(whats) {
  if (window.parent === window) return;
  const told = new Set();
  const look = () => {
    for (const what of whats) {
      const key = JSON.stringify(what);
      if (told.has(key) || !globalThis.__shown?.(what)) continue;
      told.add(key);
      requestAnimationFrame(() => {
        // The frame's own requests and its document's start, on the shared clock.
        const since = (t) => Math.round(performance.timeOrigin + t);
        const requests = performance.getEntriesByType("resource").map((e) => [new URL(e.name).pathname.split("/").slice(-2).join("/"), since(e.startTime), Math.round(e.duration)]);
        const navigation = performance.getEntriesByType("navigation")[0];
        const document = navigation && { asked: since(navigation.startTime), answered: since(navigation.responseEnd), parsed: since(navigation.domInteractive) };
        window.parent.postMessage({ benchShown: key, at: performance.timeOrigin + performance.now(), requests, document }, "*");
      });
    }
    if (told.size < whats.length) requestAnimationFrame(look);
  };
  requestAnimationFrame(look);
}

// From a click in the files pane to the frame after what (shown's argument)
// is shown, in the page or in the reader's tab frame.
async function clickToPainted(page, path, what) {
  return page.evaluate(
    async ({ path, what }) => {
      const item = document.querySelector(`[data-testid=file-tree] [role=treeitem][data-path="${CSS.escape(path)}"]`);
      const key = JSON.stringify(what);
      let heard;
      const inFrame = new Promise((resolve) => {
        heard = (event) => event.data?.benchShown === key && resolve(event.data);
        addEventListener("message", heard);
      });
      let done = false;
      const inPage = (async () => {
        while (!done && !globalThis.__shown(what)) await new Promise((r) => requestAnimationFrame(r));
        await new Promise((r) => requestAnimationFrame(r));
        return performance.timeOrigin + performance.now();
      })();
      const t0 = performance.timeOrigin + performance.now();
      item.click();
      const heardFrom = await Promise.race([inFrame, inPage.then((t) => (done ? new Promise(() => {}) : { at: t }))]);
      done = true;
      removeEventListener("message", heard);
      const took = heardFrom.at - t0;
      if (globalThis.__verbose) {
        // The page's own requests, or those of the frame that showed it
        // (which the page's timeline does not list), from the click.
        const start = t0 - performance.timeOrigin;
        const mine = heardFrom.requests
          ? heardFrom.requests.filter(([, at]) => at >= t0).map(([name, at, took]) => [name, Math.round(at - t0), took])
          : performance
              .getEntriesByType("resource")
              .filter((e) => e.startTime >= start)
              .map((e) => [new URL(e.name).pathname.split("/").slice(-2).join("/"), Math.round(e.startTime - start), Math.round(e.duration)]);
        const doc = heardFrom.document ? ` frame: asked ${Math.round(heardFrom.document.asked - t0)}, answered ${Math.round(heardFrom.document.answered - t0)}, parsed ${Math.round(heardFrom.document.parsed - t0)}` : "";
        console.log("ROUND", Math.round(took) + doc, JSON.stringify(mine));
      }
      return took;
    },
    { path, what },
  );
}
// Where a reader draws: the page, or its tab's frame when it has one.
async function readerScope(page, plugin) {
  const tag = page.locator(`iframe[data-plugin-frame="${plugin}"][data-frame-role=tab]`);
  if ((await tag.count()) === 0) return page.mainFrame();
  return (await tag.last().elementHandle()).contentFrame();
}
const pluginOf = (what) => (what.pdf !== undefined ? kPdfPlugin : kEpubPlugin);
async function waitShown(page, what, timeout = 120_000) {
  const t0 = Date.now();
  // The reader's frame may not be there yet, or be drawn anew.
  for (;;) {
    const scope = await readerScope(page, pluginOf(what));
    const shown = await scope.waitForFunction((w) => globalThis.__shown(w), what, { timeout: 1000 }).then(() => true, () => false);
    if (shown) return;
    if (Date.now() - t0 > timeout) throw new Error(`never shown: ${JSON.stringify(what)}`);
  }
}
const kPdfAt = { pdf: kAt - 1 };
const kFirstChapter = { epub: "OEBPS/ch1.xhtml" };

// By its tab's close button: a book's tab is titled without ".epub".
async function closeTab(page, path) {
  const close = page.getByRole("button", { name: `Close ${path.replace(/\.epub$/, "")}`, exact: true });
  await close.click();
  await close.waitFor({ state: "detached" });
}

async function benchPdf(page, asked) {
  // Left at page 150 once, so that every later open comes back to it.
  await page.getByTestId("file-tree").locator(`[role=treeitem][data-path="${kPdf}"]`).click();
  await waitShown(page, { pdf: 0 });
  const number = (await readerScope(page, kPdfPlugin)).getByTestId("pdf-page-number");
  await number.fill(String(kAt));
  await number.press("Enter");
  await waitShown(page, kPdfAt);
  await closeTab(page, kPdf);

  // Each open at a window 2 pixels wider, so that the page is drawn at
  // another width and rendered anew: the browser keeps decoded images of
  // an address however its cache is set.
  const opens = [];
  const addresses = [];
  const before = asked.length;
  for (let round = 0; round < kRounds; round++) {
    await page.setViewportSize({ width: 1200 + 2 * (round + 1), height: 800 });
    opens.push(await clickToPainted(page, kPdf, kPdfAt));
    addresses.push(await (await readerScope(page, kPdfPlugin)).locator(`[data-testid=pdf-page][data-page="${kAt - 1}"] img`).evaluate((img) => img.src));
    await closeTab(page, kPdf);
  }
  await page.setViewportSize({ width: 1200, height: 800 });
  const rendered = asked.slice(before).filter((u) => u.endsWith(`/pages/${kAt - 1}`)).length;

  // The floor: the document's pages asked, then the same page at a width
  // not asked before (one pixel more than each open's) rendered and decoded.
  const floors = [];
  for (let round = 0; round < kRounds; round++) {
    const wider = new URL(addresses[round]);
    wider.searchParams.set("wide", String(Number(wider.searchParams.get("wide")) + 1));
    // On the page's own origin: the reader's frame asked at its plugin's.
    const address = wider.pathname + wider.search;
    floors.push(
      await page.evaluate(
        async ({ address, plugin, path }) => {
          const t0 = performance.now();
          const answer = await fetch(`/${plugin}/GetDocument`, {
            method: "POST",
            headers: { "Content-Type": "application/json", "Quorl-Caller": `plugin:${plugin}` },
            body: JSON.stringify({ path }),
          });
          await answer.json();
          const img = new Image();
          img.src = address;
          img.style.cssText = "position:fixed;left:0;top:0;width:200px";
          document.body.append(img);
          await img.decode();
          await new Promise((r) => requestAnimationFrame(r));
          const took = performance.now() - t0;
          img.remove();
          img.removeAttribute("src");
          return took;
        },
        { address, plugin: kPdfPlugin, path: kPdf },
      ),
    );
  }

  // Scrolled on 20 pages, one at a time, each until its image is shown.
  await page.getByTestId("file-tree").locator(`[role=treeitem][data-path="${kPdf}"]`).click();
  await waitShown(page, kPdfAt);
  const reader = await readerScope(page, kPdfPlugin);
  let most = await reader.evaluate(() => globalThis.__heldImages());
  for (let i = kAt; i < kAt + kScrolled; i++) {
    await reader.getByTestId("pdf-pages").evaluate((el, index) => {
      el.scrollTop = el.querySelector(`[data-page="${index}"]`).offsetTop;
    }, i);
    await waitShown(page, { pdf: i });
    most = Math.max(most, await reader.evaluate(() => globalThis.__heldImages()));
  }
  const inPages = await reader.locator("[data-testid=pdf-page] img").count();
  await closeTab(page, kPdf);
  return { opens, floors, rendered, most, inPages };
}

async function benchEpub(page) {
  const first = "OEBPS/ch1.xhtml";
  const opens = [];
  for (let round = 0; round < kRounds; round++) {
    opens.push(await clickToPainted(page, kEpub, kFirstChapter));
    await closeTab(page, kEpub);
  }
  const floors = [];
  for (let round = 0; round < kRounds; round++) {
    floors.push(
      await page.evaluate(
        async ({ plugin, path, first }) => {
          const post = async (method, body) => {
            const answer = await fetch(`/${plugin}/${method}`, {
              method: "POST",
              headers: { "Content-Type": "application/json", "Quorl-Caller": `plugin:${plugin}` },
              body: JSON.stringify(body),
            });
            return answer.json();
          };
          const t0 = performance.now();
          await post("GetBook", { path });
          const { markup } = await post("ReadBookMarkup", { path, document: first });
          const div = document.createElement("div");
          div.style.cssText = "position:fixed;left:0;top:0;width:600px;height:400px;overflow:hidden";
          div.textContent = markup;
          document.body.append(div);
          await new Promise((r) => requestAnimationFrame(r));
          void div.offsetHeight;
          const took = performance.now() - t0;
          div.remove();
          return took;
        },
        { plugin: kEpubPlugin, path: kEpub, first },
      ),
    );
  }
  return { opens, floors };
}

const dir = await fixture({ "Bench/Index.md": "# Index\n" });
const browser = await launch();
try {
  const work = join(dir.dir, "work");
  await mkdir(work);
  await writeFile(join(dir.dir, "Bench", kPdf), await makePdf(work));
  const { book, chapters } = makeEpub();
  await writeFile(join(dir.dir, "Bench", kEpub), book);
  const server = await startServer({
    editor: true,
    vaults: [join(dir.dir, "Bench")],
    plugins: [bundledPluginFolder(kPdfPlugin), bundledPluginFolder(kEpubPlugin)],
  });
  try {
    await waitScanned(server);
    const opened = await openPage(browser, `${server.pageUrl}/`, {
      prepare: async (page) => {
        await page.addInitScript(countImages);
        await page.addInitScript(`globalThis.__shown = ${shown.toString()};`);
        await page.addInitScript(`(${watchShown.toString()})(${JSON.stringify([kPdfAt, kFirstChapter])});`);
      },
      contextOptions: { viewport: { width: 1200, height: 800 } },
    });
    const { page } = opened;
    if (process.env.QUORL_BENCH_VERBOSE) {
      await page.evaluate(() => (globalThis.__verbose = true));
      page.on("console", (m) => m.text().startsWith("ROUND") && console.log(m.text()));
    }
    const cdp = await opened.context.newCDPSession(page);
    await cdp.send("Network.enable");
    await cdp.send("Network.setCacheDisabled", { cacheDisabled: true });
    const asked = [];
    page.on("request", (r) => {
      const url = new URL(r.url());
      if (url.pathname.startsWith(`/plugin/${kPdfPlugin}/pages/`)) asked.push(url.pathname);
    });
    await page.waitForSelector("[data-testid=app][data-started=yes]");
    await page.getByTestId("file-tree").locator(`[role=treeitem][data-path="${kPdf}"]`).waitFor();

    // The EPUB first, once opened to start its program, then the rounds.
    await page.getByTestId("file-tree").locator(`[role=treeitem][data-path="${kEpub}"]`).click();
    await waitShown(page, kFirstChapter);
    await closeTab(page, kEpub);
    const e = await benchEpub(page);
    const p = await benchPdf(page, asked);
    await opened.context.close();

    console.log(figures(`PDF ${kPdfPages} pages, open at ${kAt} → painted`, p.opens, "opens", 44));
    console.log(figures("  floor: document + same image decoded", p.floors, "rounds", 44));
    console.log(ratioLine("  ratio to the floor", p.opens, p.floors, 44));
    console.log(`  page ${kAt}'s image rendered ${p.rendered} times in ${p.opens.length} opens`);
    console.log(`PDF page images held over ${kScrolled} pages scrolled: at most ${p.most} (${p.inPages} in the pages at the end)`);
    console.log(figures(`EPUB ${(book.length / (1 << 20)).toFixed(2)} MB, ${chapters} chapters → ch. 1`, e.opens, "opens", 44));
    console.log(figures("  floor: book + markup as text", e.floors, "rounds", 44));
    console.log(ratioLine("  ratio to the floor", e.opens, e.floors, 44));
    if (process.env.QUORL_BENCH_VERBOSE) console.log(JSON.stringify({ pdf: p.opens.map(Math.round), pdfFloor: p.floors.map(Math.round), epub: e.opens.map(Math.round), epubFloor: e.floors.map(Math.round) }));
    const met = (v, goal) => (percentile(v, 95) <= goal ? "met" : "missed");
    console.log(
      `goals: PDF at page ${kAt} ≤ 300 ms ${met(p.opens, 300)}, ≤ 6 images held ${p.most <= 6 ? "met" : "missed"}, EPUB first chapter ≤ 300 ms ${met(e.opens, 300)}`,
    );
  } finally {
    await server.stop();
  }
} finally {
  await browser.close();
  await dir.remove();
}
