// The PDF reader in Debian's chromium, in the main window against the real
// plugin host running the PDF reader's own program (its folder as the build
// lays it out), on a 5-page PDF made here with Debian's mutool: page images
// fetched only for the pages in view, once, at the pane's width times the
// screen's scale; find's rectangles over the words as MuPDF's own text
// extraction places them; a selection over the word boxes copying the
// words; the text layer's words at MuPDF's boxes, selected by the browser
// itself; a search hit opening its page with the word marked; the file
// replaced on disk shown anew in its open tab; the backend's error shown for
// a file that is no PDF.
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { existsSync } from "node:fs";
import { readFile, rename, writeFile } from "node:fs/promises";
import { join } from "node:path";
import { test } from "node:test";
import { promisify } from "node:util";
import { launchForFile } from "./testing/browser.mjs";
import { importModules } from "./testing/bundle.mjs";
import { cancelled, scanned, tabFrame, tabFrameScript, treeItem } from "./testing/editor.mjs";
import { eventually } from "./testing/eventually.mjs";
import { withServedPage } from "./testing/page.mjs";
import { bundledPluginFolder, fixture, pagesDir } from "./testing/server.mjs";

const run = promisify(execFile);
const kPluginId = "qx.quorl.readers.pdf";
const kScale = 2;
const kPdf = "harbour.pdf";
const kTide = "tide.pdf";

function pluginFolder() {
  const folder = process.env.QUORL_PDF_PLUGIN || bundledPluginFolder(kPluginId);
  if (!existsSync(join(folder, "dist/index.js"))) throw new Error(`no PDF reader plugin with its front-end at ${folder}: build quorl_bundled_plugins first`);
  return folder;
}

// The pages' lines: every page has "lighthouse"; "cormorant" is on page 3 only.
const kLines = (n) => [`Page ${n} of the harbour log`, n === 3 ? "A cormorant dries its wings on the quay" : "The quick brown fox watches the lighthouse", "Tides turn twice a day near the lighthouse"];

// A letter-size PDF in Helvetica of count pages, each of lines(n), made by
// mutool from page descriptions.
async function makePdf(dir, { lines: linesOf = kLines, count = 5, name = "five.pdf" } = {}) {
  const pages = [];
  for (let n = 1; n <= count; n++) {
    const lines = linesOf(n)
      .map((text, i) => `BT /Helv ${i === 0 ? 28 : 18} Tf 72 ${700 - i * 60} Td (${text}) Tj ET`)
      .join("\n");
    const file = join(dir, `${name}-page${n}.txt`);
    await writeFile(file, `%%MediaBox 0 0 612 792\n%%Font Helv Helvetica\n${lines}\n`);
    pages.push(file);
  }
  const out = join(dir, name);
  await run("mutool", ["create", "-o", out, ...pages]);
  return readFile(out);
}

// Where MuPDF's own text extraction puts each occurrence of word on page n
// (from 1): its box as fractions of the page, origin top left.
async function wordBoxes(file, n, word) {
  const { stdout } = await run("mutool", ["draw", "-F", "stext", "-o", "-", file, String(n)]);
  const width = Number(/<page [^>]*width="([\d.]+)"/.exec(stdout)[1]);
  const height = Number(/<page [^>]*height="([\d.]+)"/.exec(stdout)[1]);
  const chars = [...stdout.matchAll(/<char quad="([^"]+)"[^>]* c="([^"]*)"/g)].map((m) => ({ quad: m[1].split(" ").map(Number), c: m[2] }));
  const text = chars.map((c) => c.c).join("");
  const out = [];
  for (let at = text.indexOf(word); at >= 0; at = text.indexOf(word, at + 1)) {
    const quads = chars.slice(at, at + word.length).map((c) => c.quad);
    const xs = quads.flatMap((q) => [q[0], q[2], q[4], q[6]]);
    const ys = quads.flatMap((q) => [q[1], q[3], q[5], q[7]]);
    out.push({ minX: Math.min(...xs) / width, minY: Math.min(...ys) / height, maxX: Math.max(...xs) / width, maxY: Math.max(...ys) / height });
  }
  return out;
}

// Whether the box holds the word's box, give or take half a point.
const holds = (outer, inner) => {
  const slack = 0.5 / 612;
  return outer.minX <= inner.minX + slack && outer.minY <= inner.minY + slack && outer.maxX >= inner.maxX - slack && outer.maxY >= inner.maxY - slack;
};
const readBox = (text) => {
  const [minX, minY, maxX, maxY] = text.split(",").map(Number);
  return { minX, minY, maxX, maxY };
};

// The screen's scale the tests set reaches only frames in the page's own
// process in headless Chromium: the reader's frame is kept there, as the
// window draws its frames at its own scale.
const browser = await launchForFile({ args: ["--disable-site-isolation-trials", "--disable-features=IsolateOrigins,site-per-process"] });

// The editor over a vault with the PDF and a file that is no PDF, the PDF
// reader's program running; body gets the page, the server, the PDF's path
// on disk and the page-image requests seen.
async function withReader(body, { filter = (problems) => problems } = {}) {
  const dir = await fixture({ "Docs/Welcome.md": "# Welcome\n", "Docs/broken.pdf": "this is no PDF\n" });
  try {
    await writeFile(join(dir.dir, "Docs", kPdf), await makePdf(dir.dir));
    // Prose in paragraphs, where a hit's passage holds more than its word.
    await writeFile(join(dir.dir, "Docs", kTide), await readFile(join(pagesDir, "..", "examples", "vault", "Reading", "Tide tables of Alder Cove.pdf")));
    const images = [];
    await withServedPage(
      browser,
      { editor: true, vaults: [join(dir.dir, "Docs")], plugins: [pluginFolder()] },
      async (opened) => {
        opened.page.on("request", (r) => {
          const url = new URL(r.url());
          if (url.pathname.startsWith(`/plugin/${kPluginId}/pages/`)) images.push(url);
        });
        await scanned(opened.server);
        await body({ ...opened, pdf: join(dir.dir, "Docs", kPdf), docs: join(dir.dir, "Docs"), images, work: dir.dir });
      },
      { filter, contextOptions: { deviceScaleFactor: kScale, viewport: { width: 1200, height: 800 } } },
    );
  } finally {
    await dir.remove();
  }
}

// The reader's tab (the one on path, when given), drawn in its frame.
const reader = (page, path) => tabFrame(page, kPluginId, path);

const openPdf = async (page, path = kPdf) => {
  await treeItem(page, path).click();
  await reader(page).getByTestId("pdf-reader").waitFor();
};
// Whether the image of page index is shown and decoded.
const imageShown = (page, index) =>
  page.locator(`[data-testid=pdf-page][data-page="${index}"] img`).evaluateAll((els) => els.some((e) => e.complete && e.naturalWidth > 0));
const scrollToPage = (page, index) =>
  reader(page).getByTestId("pdf-pages").evaluate((el, i) => {
    el.scrollTop = el.querySelector(`[data-page="${i}"]`).offsetTop;
  }, index);

test("pages fetch their images only in view and once, at the pane's width times the screen's scale", async () => {
  await withReader(async ({ page, images }) => {
    await openPdf(page);
    await eventually(() => imageShown(reader(page), 0));
    assert.equal(await reader(page).getByTestId("pdf-page").count(), 5);
    const asked = (index) => images.filter((u) => u.pathname.endsWith(`/pages/${index}`));
    assert.equal(asked(2).length, 0, "page 3 is not asked for before it is in view");

    await scrollToPage(page, 2);
    await eventually(() => imageShown(reader(page), 2));
    await eventually(async () => (await reader(page).getByTestId("pdf-page-number").inputValue()) === "3");
    const pane = await reader(page).getByTestId("pdf-pages").evaluate((el) => el.clientWidth);
    const natural = await reader(page).locator('[data-testid=pdf-page][data-page="2"] img').evaluate((e) => e.naturalWidth);
    assert.equal(natural, Math.round(pane * kScale));
    const [url] = asked(2);
    assert.equal(url.searchParams.get("path"), kPdf);
    assert.equal(Number(url.searchParams.get("wide")), Math.round(pane * kScale));
    assert.match(url.searchParams.get("v"), /^[0-9a-f]{64}$/, "the address names the file's content");

    // Away and back: the image comes from the reader's cache, not asked again.
    await scrollToPage(page, 0);
    await eventually(() => imageShown(reader(page), 0));
    await scrollToPage(page, 2);
    await eventually(() => imageShown(reader(page), 2));
    assert.equal(asked(2).length, 1, "page 3 was asked for once");
    // Only the pages in view hold an image element.
    const held = await reader(page).locator("[data-testid=pdf-page] img").count();
    assert.ok(held <= 2, `${held} page images in the pages`);
    // Every image asked was for a page that came into view: 1, 3 and
    // perhaps the edge of 2, never 4 or 5 at this size.
    assert.deepEqual([...new Set(images.map((u) => u.pathname.split("/").pop()))].filter((p) => p === "3" || p === "4"), []);

    // A zoom of 50 % asks for half the width's images.
    await reader(page).getByTestId("pdf-zoom").selectOption("50");
    await eventually(async () =>
      images.some((u) => u.searchParams.get("wide") === String(Math.round(612 * (96 / 72) * 0.5 * kScale))),
    );
  });
});

test("find draws a rectangle over every occurrence, where MuPDF places the word, and steps through them", async () => {
  await withReader(async ({ page, pdf }) => {
    await openPdf(page);
    const find = reader(page).getByTestId("pdf-find");
    // The text layer is written by the plugin at start; find waits for it.
    await eventually(async () => {
      await find.fill("lighthouse");
      await find.press("Enter");
      await reader(page).getByTestId("pdf-find-count").filter({ hasText: /of|No|no/ }).waitFor();
      return (await reader(page).getByTestId("pdf-find-count").textContent()) === "1 of 9";
    });
    // Pages 1, 2, 4 and 5 hold it twice, page 3 once.
    for (const [index, count] of [[0, 2], [1, 2], [2, 1], [3, 2], [4, 2]]) {
      const drawn = (await reader(page).locator(`[data-testid=pdf-page][data-page="${index}"] [data-testid=pdf-find-rect]`).evaluateAll((els) => els.map((e) => e.dataset.box))).map(readBox);
      const words = await wordBoxes(pdf, index + 1, "lighthouse");
      assert.equal(words.length, count, `page ${index + 1}`);
      assert.equal(drawn.length, count, `page ${index + 1}: ${JSON.stringify(drawn)}`);
      for (const w of words) assert.ok(drawn.some((d) => holds(d, w)), `page ${index + 1}: no rectangle holds ${JSON.stringify(w)} in ${JSON.stringify(drawn)}`);
      // Each rectangle is the word's, not a line's.
      for (const d of drawn) assert.ok(d.maxX - d.minX < 0.3, JSON.stringify(d));
    }
    // The rectangle lies over the word's ink in the page image drawn.
    await eventually(() => imageShown(reader(page), 0));
    const ink = await reader(page).locator('[data-testid=pdf-page][data-page="0"]').evaluate((el) => {
      const img = el.querySelector("img");
      const canvas = document.createElement("canvas");
      canvas.width = img.naturalWidth;
      canvas.height = img.naturalHeight;
      const g = canvas.getContext("2d");
      g.drawImage(img, 0, 0);
      const [minX, minY, maxX, maxY] = el.querySelector("[data-testid=pdf-find-current]").dataset.box.split(",").map(Number);
      const x = Math.floor(minX * img.naturalWidth), y = Math.floor(minY * img.naturalHeight);
      const data = g.getImageData(x, y, Math.ceil((maxX - minX) * img.naturalWidth), Math.ceil((maxY - minY) * img.naturalHeight)).data;
      let dark = 0;
      for (let i = 0; i < data.length; i += 4) if (data[i] + data[i + 1] + data[i + 2] < 200) dark++;
      return dark / (data.length / 4);
    });
    assert.ok(ink > 0.05, `the current rectangle covers the word's ink (${ink})`);

    // Enter steps to the next hits, Shift+Enter back; the current one follows.
    for (const [key, shown] of [["Enter", "2 of 9"], ["Enter", "3 of 9"], ["Shift+Enter", "2 of 9"]]) {
      await find.press(key);
      await reader(page).getByTestId("pdf-find-count").filter({ hasText: shown }).waitFor();
    }
    await find.press("Enter");
    await find.press("Enter");
    await reader(page).getByTestId("pdf-find-count").filter({ hasText: "4 of 9" }).waitFor();
    assert.equal(await reader(page).locator('[data-page="1"] [data-testid=pdf-find-current]').count(), 1, "the fourth hit is on page 2");
    await find.fill("albatross");
    await find.press("Enter");
    await reader(page).getByTestId("pdf-find-count").filter({ hasText: "No matches" }).waitFor();
    assert.equal(await reader(page).getByTestId("pdf-find-rect").count(), 0);
    // Ctrl+Shift+F is the window's search box, from the reader's find too.
    await page.keyboard.press("Control+Shift+F");
    await eventually(async () => page.evaluate(() => document.activeElement?.dataset.testid === "search"));
    await page.keyboard.type("cormorant");
    await eventually(async () => (await page.getByTestId("search").inputValue()) === "cormorant", { saw: () => page.getByTestId("search").inputValue() });
    assert.equal(await find.inputValue(), "albatross");
    // The box searches as each letter comes: the searches it left behind end
    // cancelled.
  }, { filter: cancelled });
});

test("a drag over the word boxes selects those words and copies them as the document has them", async () => {
  await withReader(async ({ page, pdf }) => {
    await openPdf(page);
    await eventually(() => imageShown(reader(page), 0));
    // The word boxes arrive with the text layer: wait until a word takes a click.
    const pageBox = await reader(page).locator('[data-testid=pdf-page][data-page="0"]').boundingBox();
    const centre = async (word, nth = 0) => {
      const b = (await wordBoxes(pdf, 1, word))[nth];
      return { x: pageBox.x + ((b.minX + b.maxX) / 2) * pageBox.width, y: pageBox.y + ((b.minY + b.maxY) / 2) * pageBox.height };
    };
    const drag = async (from, to) => {
      await page.mouse.move(from.x, from.y);
      await page.mouse.down();
      await page.mouse.move((from.x + to.x) / 2, (from.y + to.y) / 2);
      await page.mouse.move(to.x, to.y);
      await page.mouse.up();
    };
    // The listener is in place before the key goes down: a copy heard by
    // nobody would leave the test waiting.
    const copy = async () => {
      const frame = await tabFrameScript(page, kPluginId);
      await frame.evaluate(() => {
        window.copiedText = new Promise((resolve) => document.addEventListener("copy", (e) => resolve(e.clipboardData.getData("text/plain")), { once: true }));
      });
      await page.keyboard.press("Control+c");
      return frame.evaluate(() => Promise.race([window.copiedText, new Promise((_, reject) => setTimeout(() => reject(new Error("no copy event")), 60_000))]));
    };
    await eventually(async () => {
      const at = await centre("quick");
      await drag(at, at);
      return (await reader(page).getByTestId("pdf-selection").count()) === 1;
    });
    const cases = [
      { from: ["quick"], to: ["fox"], text: "quick brown fox" },
      { from: ["fox"], to: ["quick"], text: "quick brown fox" },
      { from: ["harbour"], to: ["harbour"], text: "harbour" },
      { from: ["log"], to: ["Tides"], text: "log\nThe quick brown fox watches the lighthouse\nTides" },
    ];
    for (const c of cases) {
      await drag(await centre(...c.from), await centre(...c.to));
      const words = c.text.split(/\s+/).length;
      await eventually(async () => (await reader(page).getByTestId("pdf-selection").count()) === words);
      assert.equal(await copy(), c.text, JSON.stringify(c));
    }
    // A press beside the text clears it.
    await page.mouse.click(pageBox.x + pageBox.width * 0.5, pageBox.y + pageBox.height * 0.45);
    assert.equal(await reader(page).getByTestId("pdf-selection").count(), 0);
  });
});

test("the text layer lays every word over the page at MuPDF's box, and a drag over it is the browser's own selection", async () => {
  await withReader(async ({ page, pdf }) => {
    await openPdf(page);
    await eventually(() => imageShown(reader(page), 0));
    await reader(page).getByTestId("pdf-text-toggle").click();
    const layer = reader(page).locator('[data-testid=pdf-page][data-page="0"] [data-testid=pdf-layer-word]');
    // The plugin writes the text after the file first opens; the pointer
    // coming over the pages asks for it again.
    await eventually(async () => {
      await reader(page).getByTestId("pdf-find").hover();
      await reader(page).getByTestId("pdf-pages").hover();
      return (await layer.count()) > 0;
    });
    const [fox] = await wordBoxes(pdf, 1, "fox");
    const word = layer.filter({ hasText: /^fox\s*$/ });
    assert.ok(holds(readBox(await word.getAttribute("data-box")), fox));
    const pageBox = await reader(page).locator('[data-testid=pdf-page][data-page="0"]').boundingBox();
    const drawn = await word.boundingBox();
    // The run is stretched to its box's width, so the selection covers the word on the image.
    assert.ok(Math.abs((drawn.x - pageBox.x) / pageBox.width - fox.minX) < 0.01, JSON.stringify({ drawn, fox }));
    assert.ok(Math.abs((drawn.x + drawn.width - pageBox.x) / pageBox.width - fox.maxX) < 0.01, JSON.stringify({ drawn, fox }));
    const [quick] = await wordBoxes(pdf, 1, "quick");
    const y = pageBox.y + ((quick.minY + quick.maxY) / 2) * pageBox.height;
    await page.mouse.move(pageBox.x + (quick.minX + 0.002) * pageBox.width, y);
    await page.mouse.down();
    await page.mouse.move(pageBox.x + ((quick.maxX + fox.minX) / 2) * pageBox.width, y);
    await page.mouse.move(pageBox.x + (fox.maxX - 0.002) * pageBox.width, y);
    await page.mouse.up();
    assert.match(await (await tabFrameScript(page, kPluginId)).evaluate(() => getSelection().toString()), /quick\s+brown\s+fox/);
    assert.equal(await reader(page).getByTestId("pdf-selection").count(), 0);
    // Off again, the reader's own selection over the word boxes is back.
    await reader(page).getByTestId("pdf-text-toggle").click();
    assert.equal(await layer.count(), 0);
  });
});

// A search hit names the piece of its passage that matched; the word is
// marked however far into that piece it lies.
test("a search hit for a word of a PDF opens its page with the word marked, and the page is kept", async () => {
  await withReader(async ({ page, docs }) => {
    const box = page.getByTestId("search");
    const cases = [
      { file: kPdf, word: "cormorant", page: 3 },
      { file: kTide, word: "Gull", page: 1 },
      { file: kTide, word: "sandbar", page: 1 },
    ];
    for (const c of cases) {
      // The text layer is indexed once the plugin wrote it.
      const row = page.locator(`[data-testid=search-results][data-busy=no] [role=option][data-path="${c.file}"]`);
      await eventually(async () => {
        await box.fill("");
        await box.fill(c.word);
        await page.locator("[data-testid=search-results][data-busy=no]").waitFor();
        return (await row.count()) > 0;
      });
      await row.first().click();
      const shown = reader(page, c.file).locator(`[data-testid=pdf-reader][data-path="${c.file}"]`);
      await shown.waitFor();
      const mark = shown.locator(`[data-testid=pdf-page][data-page="${c.page - 1}"] [data-testid=pdf-mark]`);
      const [word] = await wordBoxes(join(docs, c.file), c.page, c.word);
      // A tab already open on the file shows the previous hit's mark until
      // this one's arrives.
      await eventually(async () => {
        const drawn = (await mark.count()) > 0 ? await mark.first().getAttribute("data-box") : null;
        return drawn !== null && holds(readBox(drawn), word);
      });
      assert.equal(await shown.locator("[data-testid=pdf-mark]").count(), 1, `${c.word}: only the hit's word is marked`);
      const marked = readBox(await mark.getAttribute("data-box"));
      assert.ok(marked.maxX - marked.minX < 2 * (word.maxX - word.minX), `${c.word}: the word, not its line`);
      await eventually(async () => (await shown.getByTestId("pdf-page-number").inputValue()) === String(c.page));
      // The marked word is in the pane.
      const pane = await shown.getByTestId("pdf-pages").boundingBox();
      const at = await mark.boundingBox();
      assert.ok(at.y >= pane.y && at.y + at.height <= pane.y + pane.height, `${JSON.stringify(at)} in ${JSON.stringify(pane)}`);
      await eventually(() => imageShown(shown, c.page - 1));
    }

    // Closed and opened again, the document shows the page it was left at.
    await treeItem(page, kPdf).click();
    const harbour = reader(page, kPdf).locator(`[data-testid=pdf-reader][data-path="${kPdf}"]`);
    await eventually(async () => (await harbour.getByTestId("pdf-page-number").inputValue()) === "3");
    await page.getByRole("button", { name: `Close ${kPdf}` }).click();
    await harbour.waitFor({ state: "detached" });
    await treeItem(page, kPdf).click();
    await harbour.waitFor();
    await eventually(async () => (await harbour.getByTestId("pdf-page-number").inputValue()) === "3");
  });
});

// Another program replaces the open PDF: the tab shows the new pages at once,
// on the page it was at while the new document has it, else on its last page
// with a word of why.
test("a PDF replaced on disk is read again in its open tab, on the same page while there is one", async () => {
  await withReader(async ({ page, file, work, images }) => {
    // The served copy of the vault, which the window follows.
    const pdf = file(kPdf);
    await openPdf(page);
    await eventually(() => imageShown(reader(page), 0));
    const number = reader(page).getByTestId("pdf-page-number");

    const pelicans = (n) => [`Page ${n} of the new log`, "A pelican fishes by the breakwater", "Every page has a pelican now"];
    const cases = [
      // Written elsewhere and moved over the file, as editors save.
      { name: "same pages", pages: 5, lines: pelicans, replace: async (bytes) => {
        await writeFile(join(work, "next.pdf"), bytes);
        await rename(join(work, "next.pdf"), pdf);
      }, page: "3", notice: null },
      // Written in place.
      { name: "fewer pages", pages: 2, lines: pelicans, replace: (bytes) => writeFile(pdf, bytes), page: "2", notice: /no page 3 now; showing page 2/ },
    ];
    for (const c of cases) {
      // Read at page 3 when the file changes.
      await number.fill("3");
      await number.press("Enter");
      await eventually(async () => (await number.inputValue()) === "3" && (await imageShown(reader(page), 2)));
      const bytes = await makePdf(work, { lines: c.lines, count: c.pages, name: `${c.pages}.pdf` });
      const seen = new Set(images.map((u) => u.searchParams.get("v")));
      await c.replace(bytes);
      await eventually(async () => (await reader(page).getByTestId("pdf-page-count").textContent()).trim() === `/ ${c.pages}` && (await reader(page).getByTestId("pdf-page").count()) === c.pages);
      await eventually(async () => (await number.inputValue()) === c.page);
      const index = Number(c.page) - 1;
      // The page in view shows the new content's image, asked under a new address.
      await eventually(async () => {
        const src = await reader(page).locator(`[data-testid=pdf-page][data-page="${index}"] img`).evaluateAll((els) => els.map((e) => e.complete && e.naturalWidth > 0 && e.src));
        return src.length === 1 && src[0] && !seen.has(new URL(src[0]).searchParams.get("v"));
      });
      const notice = reader(page).getByTestId("pdf-notice");
      if (c.notice) assert.match(await notice.textContent(), c.notice, c.name);
      else assert.equal(await notice.count(), 0, c.name);
      // Find reads the new text once the plugin wrote its layer.
      const find = reader(page).getByTestId("pdf-find");
      await eventually(async () => {
        await find.fill("");
        await find.fill("pelican");
        await find.press("Enter");
        await reader(page).getByTestId("pdf-find-count").filter({ hasText: /of|No|no/ }).waitFor();
        return (await reader(page).getByTestId("pdf-find-count").textContent()) === `1 of ${2 * c.pages}`;
      }, {
        saw: async () =>
          `${c.name}: "${await reader(page).getByTestId("pdf-find-count").textContent()}", ` +
          `${await reader(page).getByTestId("pdf-find-rect").count()} rectangles, page count "${await reader(page).getByTestId("pdf-page-count").textContent()}"`,
      });
    }
    assert.equal(await reader(page).getByTestId("pdf-error").count(), 0);
  });
});

test("a file that does not open as a PDF shows the backend's error in its tab", async () => {
  await withReader(async ({ page }) => {
    await openPdf(page, "broken.pdf");
    const error = reader(page).getByTestId("pdf-error");
    await error.waitFor();
    assert.match(await error.textContent(), /failed_precondition: read pdf: /);
    assert.equal(await reader(page).getByTestId("pdf-page").count(), 0);
  }, { filter: (problems) => problems.filter((p) => !/status of 412 .*\/qx\.quorl\.readers\.pdf\/GetDocument/.test(p)) });
});

// The reader's arithmetic over a text layer with words beyond ASCII: the
// backend counts in UTF-8 bytes, the page's strings in UTF-16 units.
test("finds, selections and search hits count in the text's bytes; the image cache keeps only its size", async () => {
  const { textLayer, findRanges, hitRange, selectedText, ImageCache } = await importModules(["../plugins/readers-pdf/frontend/model.ts"]);
  const word = (text, page, x) => ({ text, selector: JSON.stringify({ page, boxes: [[x, 0.1, x + 0.05, 0.12]] }) });
  const gap = (text, page) => ({ text, selector: JSON.stringify({ page }) });
  // "Café 𝔘ber Café\nnaïve café" on page 1, then "Fin" on page 2.
  const segments = [word("Café", 1, 0.1), gap(" ", 1), word("𝔘ber", 1, 0.2), gap(" ", 1), word("Café", 1, 0.3), gap("\n", 1), word("naïve", 1, 0.4), gap(" ", 1), word("café", 1, 0.5), gap("\n", 1), word("Fin", 2, 0.1)];
  const layer = textLayer(segments);
  const at = (prefix) => Buffer.byteLength(prefix);
  assert.deepEqual(
    layer.words.map((w) => [w.page, w.start, w.end]),
    [[0, 0, 5], [0, 6, 13], [0, 14, 19], [0, 20, 26], [0, 27, 32], [1, 33, 36]],
  );
  for (const [query, want] of [
    ["café", [[0, 5], [14, 19], [27, 32]]],
    ["  CAFÉ ", [[0, 5], [14, 19], [27, 32]]],
    ["𝔘ber café", [[6, 19]]],
    ["ïve", [[at("Café 𝔘ber Café\nna"), at("Café 𝔘ber Café\nnaïve")]]],
    ["absent", []],
    ["", []],
  ]) {
    assert.deepEqual(findRanges(layer, query, 10).map((r) => [r.start, r.end]), want, query);
  }
  assert.equal(findRanges(layer, "café", 2).length, 2, "at most the limit");

  const w = layer.words;
  for (const [from, to, text] of [[0, 2, "Café 𝔘ber Café"], [2, 0, "Café 𝔘ber Café"], [1, 3, "𝔘ber Café\nnaïve"], [5, 5, "Fin"]]) {
    assert.equal(selectedText(layer, w[from], w[to]), text, `${from}..${to}`);
  }

  // A hit names the segment that opens the matched piece; the word is looked
  // for from there within the passage, else the segment is the range.
  const hit = (segment, start, end, text) => ({ selector: segments[segment].selector, start, end, text });
  for (const [name, h, want] of [
    ["the selector's own word", hit(4, 0, 36, "Café"), [14, 19]],
    ["a word after the selector's", hit(0, 0, 36, "naïve"), [20, 26]],
    ["the first at or after the selector", hit(2, 0, 36, "café"), [14, 19]],
    ["the last before it when none follows", hit(8, 0, 26, "Café"), [14, 19]],
    ["only within the passage", hit(0, 6, 26, "café"), [14, 19]],
    ["a word the passage does not read", hit(2, 0, 36, "harbour"), [6, 13]],
    ["no text matched", hit(10, 0, 36, ""), [33, 36]],
  ]) {
    const r = hitRange(layer, h);
    assert.deepEqual(r && [r.start, r.end], want, name);
  }
  assert.equal(hitRange(layer, { selector: "{\"page\":9}", start: 0, end: 10, text: "" }), undefined);

  const dropped = [];
  const cache = new ImageCache(2);
  for (const key of ["a", "b", "c"]) cache.put(key, key, (v) => dropped.push(v));
  assert.deepEqual([dropped, cache.count], [["a"], 2]);
  assert.equal(cache.take("b"), "b", "taken out to be shown");
  assert.equal(cache.take("b"), undefined, "a shown image is not in the cache");
  cache.put("d", "d", (v) => dropped.push(v));
  cache.put("e", "e", (v) => dropped.push(v));
  assert.deepEqual(dropped, ["a", "c"], "the least recently put goes first");
});

test("the text layer's pieces are the words with the blank or line break after them, by page", async () => {
  const { textLayer, layerPieces } = await importModules(["../plugins/readers-pdf/frontend/model.ts"]);
  const word = (text, page, x) => ({ text, selector: JSON.stringify({ page, boxes: [[x, 0.1, x + 0.05, 0.12]] }) });
  const gap = (text, page) => ({ text, selector: JSON.stringify({ page }) });
  // Words in several bytes a character, the blanks between them as segments
  // of their own or at a word's end (a recognised line), a line end, and a
  // segment without boxes that draws nothing.
  const layer = textLayer([word("Café", 1, 0.1), gap("  ", 1), word("𝔘ber", 1, 0.2), gap("\n", 1), word("naïve \n\n", 1, 0.3), gap("no box", 1), word("Fin", 2, 0.1)]);
  const pieces = layerPieces(layer);
  const on = (page) => (pieces.get(page) ?? []).map((p) => [p.text, p.length, p.box.minX]);
  assert.deepEqual(on(0), [
    ["Café ", 4, 0.1],
    ["𝔘ber\n", 5, 0.2],
    ["naïve\n", 5, 0.3],
  ]);
  assert.deepEqual(on(1), [["Fin", 3, 0.1]]);
  assert.equal(layerPieces(textLayer([])).size, 0);
});
