// The importer in Debian's chromium against the real plugin host running
// the importer's own program: "Import link…" from the palette, a web
// address dropped on the window and one pasted on it each make a link note
// of the address, whose tab follows the fetch and then shows the article
// text the importer extracted, as text; a video address shows its captions
// with their times and gets its media copy, which plays beside them, a
// caption clicked seeking to its time; an address the importer's rules
// refuse makes no note. The importer fetches no local address, so the
// outside web is a stand-in on 127.0.0.1 behind the proxy the environment
// names: the page's public address goes through the proxy's tunnel to the
// stand-in site, and video addresses go to the importer's own stand-in
// video provider.
import assert from "node:assert/strict";
import { existsSync } from "node:fs";
import { readdir, readFile } from "node:fs/promises";
import { createServer } from "node:http";
import { connect } from "node:net";
import { join } from "node:path";
import { test } from "node:test";
import { launchForFile } from "./testing/browser.mjs";
import { importModules } from "./testing/bundle.mjs";
import { countInTabs, runCommand, scanned, tabFrame, treeItem } from "./testing/editor.mjs";
import { eventually } from "./testing/eventually.mjs";
import { withServedPage } from "./testing/page.mjs";
import { bundledPluginFolder, fixture } from "./testing/server.mjs";

const kPluginId = "qx.quorl.tools.media.importer";
const kHostile = "<img src=x onerror=alert(1)>";
const kSentence = "The keeper climbed the one hundred and twelve steps of the lighthouse every evening at dusk.";

function pluginFolder() {
  const folder = bundledPluginFolder(kPluginId);
  if (!existsSync(join(folder, "dist/index.js"))) throw new Error(`no importer plugin with its front-end at ${folder}: build quorl_bundled_plugins first`);
  return folder;
}

// An article page: prose enough for the extraction, a menu and a script
// around it, and a paragraph that reads like markup.
const kPage = `<!doctype html><html><head><meta charset="utf-8"><title>The lighthouse keeper</title></head><body>
<nav><a href="/">Home</a> <a href="/about">About</a></nav>
<article><h1>The lighthouse keeper</h1>
<p>${kSentence} He carried a lamp, a flask of tea and a notebook in which he wrote the weather, the ships he saw and the birds that rested on the gallery rail.</p>
<p>In winter the storms came in from the west and the spray reached the lantern room. He trimmed the wicks, polished the lenses and listened to the foghorn answer the wind through the long nights of the season.</p>
<p>Visitors asked whether he was lonely. He said the sea was company enough, and that the logbook, filled in a careful hand for thirty years, was the only friend who never argued with him about the tides.</p>
<p>A note pinned by the door read ${kHostile.replace(/</g, "&lt;").replace(/>/g, "&gt;")} which a visiting child had copied from a book about computers and left there as a joke.</p>
</article>
<script>document.title = "scripted";</script>
</body></html>`;

// The stand-in web on 127.0.0.1: a site serving the article page at every
// path, and an HTTP proxy whose every tunnel leads to it. requests are the
// site's paths, tunnels the targets the proxy was asked for.
async function startWeb() {
  const requests = [];
  const tunnels = [];
  const site = createServer((req, res) => {
    requests.push(req.url);
    if (req.url.startsWith("/gone/")) return res.writeHead(404, { "Content-Type": "text/plain" }).end("gone");
    res.writeHead(200, { "Content-Type": "text/html; charset=utf-8" }).end(kPage);
  });
  await new Promise((resolve) => site.listen(0, "127.0.0.1", resolve));
  const proxy = createServer((req, res) => res.writeHead(405).end());
  proxy.on("connect", (req, client, head) => {
    tunnels.push(req.url);
    const upstream = connect(site.address().port, "127.0.0.1", () => {
      client.write("HTTP/1.1 200 Connection Established\r\n\r\n");
      upstream.write(head);
      upstream.pipe(client);
      client.pipe(upstream);
    });
    upstream.on("error", () => client.destroy());
    client.on("error", () => upstream.destroy());
  });
  await new Promise((resolve) => proxy.listen(0, "127.0.0.1", resolve));
  return {
    // A public address; the proxy takes every request for it.
    url: "http://93.184.215.14",
    proxy: `http://127.0.0.1:${proxy.address().port}`,
    requests,
    tunnels,
    stop: async () => {
      proxy.closeAllConnections?.();
      site.closeAllConnections?.();
      await Promise.all([new Promise((resolve) => proxy.close(resolve)), new Promise((resolve) => site.close(resolve))]);
    },
  };
}

const { droppedAddress } = await importModules(["../plugins/tools-media-importer/frontend/address.ts"]);

test("dropped or pasted data gives one web address, or none", () => {
  const cases = [
    [{ "text/uri-list": "# from a browser\r\nhttps://a.example/x\r\nhttps://b.example/" }, "https://a.example/x"],
    [{ "text/uri-list": "", "text/plain": "  HTTP://a.example/x  " }, "HTTP://a.example/x"],
    [{ "text/plain": "see https://a.example/x" }, ""],
    [{ "text/plain": "javascript:alert(1)" }, ""],
    [{ "text/plain": "ftp://a.example/file" }, ""],
    [{ "text/uri-list": "file:///etc/passwd", "text/plain": "https://a.example/" }, ""],
    [{}, ""],
  ];
  for (const [data, want] of cases) assert.equal(droppedAddress({ getData: (type) => data[type] ?? "" }), want, JSON.stringify(data));
});

const browser = await launchForFile();

async function withImporter(body, files = {}) {
  const dir = await fixture({ "Garden/a.md": "# A\n", ...files });
  const site = await startWeb();
  try {
    // The importer's stand-in video site answers video addresses without
    // yt-dlp or the network; pages still go through the page fetch.
    const env = { HTTP_PROXY: site.proxy, http_proxy: site.proxy, NO_PROXY: "", no_proxy: "", QUORL_TEST_MOCK_ML: "true" };
    await withServedPage(browser, { editor: true, vaults: [join(dir.dir, "Garden")], plugins: [pluginFolder()], env }, async (opened) => {
      await scanned(opened.server);
      await body({ ...opened, site, vault: opened.server.vault });
    });
  } finally {
    await site.stop();
    await dir.remove();
  }
}

// The importer's tab opened last, drawn in its frame.
const lastTab = (page) => tabFrame(page, kPluginId);

// The ways an address reaches the importer from the window.
const kWays = {
  palette: async (page, address) => {
    await runCommand(page, "link.import");
    await lastTab(page).getByTestId("import-address").fill(address);
    await lastTab(page).getByTestId("import-submit").click();
  },
  drop: (page, address) =>
    page.getByTestId("workspace").evaluate((el, text) => {
      const data = new DataTransfer();
      data.setData("text/uri-list", `# dragged from a browser\n${text}`);
      el.dispatchEvent(new DragEvent("dragover", { dataTransfer: data, bubbles: true, cancelable: true }));
      el.dispatchEvent(new DragEvent("drop", { dataTransfer: data, bubbles: true, cancelable: true }));
    }, address),
  paste: (page, address) =>
    page.evaluate((text) => {
      const data = new DataTransfer();
      data.setData("text/plain", ` ${text} `);
      document.body.dispatchEvent(new ClipboardEvent("paste", { clipboardData: data, bubbles: true, cancelable: true }));
    }, address),
};

test("an address from the palette, a drop or a paste makes a link note whose tab shows the extracted article as text", async () => {
  await withImporter(async ({ page, site, vault }) => {
    for (const [way, give] of Object.entries(kWays)) {
      const address = `${site.url}/stories/${way}?utm_source=feed`;
      await give(page, address);
      const tab = lastTab(page).locator(`[data-testid=link-import]:has([data-testid=import-path])`).filter({ hasText: way });
      const article = tab.getByTestId("import-article");
      await article.waitFor();
      const text = await article.textContent();
      assert.ok(text.includes(kSentence), `${way}: ${text}`);
      // The page's markup stays text; its menu and script are not the article.
      assert.ok(text.includes(kHostile), way);
      assert.equal(await article.locator("img, script, nav, a").count(), 0, way);
      assert.ok(!text.includes("scripted") && !text.includes("About"), way);
      // The note holds the address the importer's rules made of it.
      const path = (await tab.getByTestId("import-path").textContent()).trim();
      const note = await readFile(join(vault, path), "utf8");
      assert.match(note, new RegExp(`url: ['"]?${site.url.replace(/[.]/g, "\\.")}/stories/${way}['"]?\\n`), `${way}: ${note}`);
      assert.ok(site.requests.includes(`/stories/${way}`), `${way}: ${site.requests}`);
      assert.ok(site.tunnels.includes("93.184.215.14:80"), `${way}: ${site.tunnels}`);
    }
    // On a link note the palette lists the importer's three commands.
    const [link] = (await readdir(vault)).filter((name) => name.endsWith("palette.md"));
    await treeItem(page, link).click();
    await page.locator(`[data-testid=note-tab][data-path="${link}"]`).waitFor();
    await page.keyboard.press("Control+k");
    for (const id of ["link.import", `${kPluginId}:link.downloadMedia`, `${kPluginId}:link.deleteMedia`]) await page.locator(`[data-command="${id}"]`).waitFor();
    await page.keyboard.press("Escape");
  });
});

test("the palette offers the link commands over a link note only, and lists \"Import link…\" first for \"Import\"", async () => {
  await withImporter(
    async ({ page, site, vault }) => {
      await kWays.palette(page, `${site.url}/stories/ranked`);
      let link;
      await eventually(async () => (link = (await readdir(vault)).find((name) => name.endsWith("ranked.md"))) !== undefined);
      await treeItem(page, link).click();
      await page.locator(`[data-testid=note-tab][data-path="${link}"]`).waitFor();
      const palette = page.getByRole("dialog", { name: "Command palette" });
      const listed = () => palette.locator("[data-command]").evaluateAll((els) => els.map((e) => e.dataset.command));
      await page.keyboard.press("Control+k");
      await palette.locator("input").fill("Import");
      const download = `${kPluginId}:link.downloadMedia`;
      await palette.locator(`[data-command="${download}"]`).waitFor();
      const order = await listed();
      assert.ok(order.indexOf("link.import") >= 0 && order.indexOf("link.import") < order.indexOf(download), order.join(", "));
      await page.keyboard.press("Escape");

      // Over a PDF the condition "a link note" does not hold.
      await treeItem(page, "scan.pdf").click();
      await page.locator('[role=tab][aria-selected=true]', { hasText: "scan" }).waitFor();
      await page.keyboard.press("Control+k");
      await palette.locator('[data-command="link.import"]').waitFor();
      await eventually(async () => !(await listed()).some((id) => id.startsWith(`${kPluginId}:link.`)));
      await page.keyboard.press("Escape");
    },
    { "Garden/scan.pdf": "%PDF-1.4\n%%EOF\n" },
  );
});

test("a video address shows the captions the importer fetched, with their times, and its media copy lands in the note", async () => {
  await withImporter(async ({ page, file }) => {
    await kWays.palette(page, "https://www.youtube.com/watch?v=dQw4w9WgXcQ&utm_source=x");
    const article = lastTab(page).locator("[data-testid=import-article][data-kind=captions]");
    await article.waitFor();
    assert.deepEqual(await article.getByTestId("import-segment").allTextContents(), [
      "0:00The tide comes in twice a day.",
      "0:01The mill pond fills behind the gate.",
      "0:02On the ebb the wheel turns.",
    ]);
    const path = (await lastTab(page).getByTestId("import-path").textContent()).trim();
    await eventually(async () => /\nmedia: /.test(await readFile(file(path), "utf8")));

    // The copy plays beside the captions, from the address the window's
    // file server gives the note's media; a caption clicked seeks to it.
    const player = article.getByTestId("import-player");
    await eventually(async () => (await player.evaluate((el) => el.readyState).catch(() => 0)) >= 1);
    const { src, duration } = await player.evaluate((el) => ({ src: el.currentSrc, duration: el.duration }));
    const media = /\nmedia: ['"]?([^'"\n]+)/.exec(await readFile(file(path), "utf8"))[1];
    assert.match(media, new RegExp(`^plugin://${kPluginId.replace(/[.]/g, "\\.")}/`));
    const resolved = await page.evaluate(async (address) => {
      const reply = await fetch("/quorl.v1.MediaService/ResolveAddress", { method: "POST", headers: { "Content-Type": "application/json" }, body: JSON.stringify({ address }) });
      return (await reply.json()).src;
    }, media);
    assert.ok(resolved, "the window's file server gives the copy an address");
    assert.equal(src, resolved);
    assert.ok(Math.abs(duration - 3) < 0.1, `the quiet copy lasts 3 s, not ${duration}`);
    const second = article.getByTestId("import-segment").nth(1);
    await second.click();
    await eventually(async () => Math.abs((await player.evaluate((el) => el.currentTime)) - 1) < 0.05);
    await eventually(async () => (await second.getAttribute("aria-current")) === "true");
  });
});

test("a fetch that fails stays shown in the link's tab with its cause", async () => {
  await withImporter(async ({ page, site }) => {
    await kWays.palette(page, `${site.url}/gone/story`);
    const tab = lastTab(page).locator(`[data-testid=link-import]:has([data-testid=import-path])`);
    await tab.getByTestId("import-error").waitFor();
    assert.match(await tab.getByTestId("import-error").textContent(), /404|not found/i);
    assert.equal(await tab.getByTestId("import-waiting").count(), 0);
    // The address form's tab gave way to the link's.
    assert.equal(await countInTabs(page, kPluginId, "[data-testid=import-address]"), 0);
  });
});

test("an address the importer's rules refuse makes no note and says why", async () => {
  await withImporter(async ({ page, vault }) => {
    const before = await readdir(vault);
    for (const [address, why] of [
      ["ftp://127.0.0.1/file.txt", "not a web address"],
      // The fetch never reaches this computer: no note waits for it.
      ["http://127.0.0.1:18081/index.html", "Could not make a link note"],
    ]) {
      await kWays.palette(page, address);
      await lastTab(page).getByTestId("import-problem").filter({ hasText: why }).waitFor();
      assert.deepEqual(await readdir(vault), before, address);
    }
  });
});
