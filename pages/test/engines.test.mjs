// The model engines' settings views, in Debian's chromium against the real
// plugin host running the embedding and reranking engines' own programs,
// with a stand-in model hub on 127.0.0.1 (over HTTPS, on the run's own
// certificate, which the host trusts through SSL_CERT_FILE) named by
// HF_ENDPOINT, the hub setting of the host and the engines: the shipped
// models with their sizes, the fetch of the default model's graph as the
// host downloads it, "meaning search is off" meanwhile, and a model chosen
// in the view written to the settings, as is the performance profile that
// sets the engines' memory limit.
import assert from "node:assert/strict";
import { existsSync } from "node:fs";
import { readFile } from "node:fs/promises";
import { createServer } from "node:https";
import { join } from "node:path";
import { test } from "node:test";
import { launchForFile } from "./testing/browser.mjs";
import { runCommand, scanned } from "./testing/editor.mjs";
import { eventually } from "./testing/eventually.mjs";
import { withServedPage } from "./testing/page.mjs";
import { bundledPluginFolder, fixture, testCertificate } from "./testing/server.mjs";

const kEmbeddings = "qx.quorl.engines.embeddings";
const kReranking = "qx.quorl.engines.reranking";
// The default model's graph at the commit its profile pins.
const kGraph = "/Xenova/multilingual-e5-small/resolve/761b726dd34fb83930e26aab4e9ac3899aa1fa78/onnx/model_quantized.onnx";
const kGraphBytes = 118 * 1024 * 1024;
// The hub sends this much of it, a piece at a time as a slow network
// would, and then holds the rest back.
const kSent = 4 * 1024 * 1024;
const kPiece = 256 * 1024;
const kPieceEveryMs = 50;

function pluginFolder(id) {
  const folder = bundledPluginFolder(id);
  if (!existsSync(join(folder, "dist/index.js"))) throw new Error(`no plugin ${id} with its front-end at ${folder}: build quorl_bundled_plugins first`);
  return folder;
}

// A hub that answers the graph with its whole length announced, sends its
// first 4 MB slowly and then holds the rest back until it is closed, so that
// the download stays under way; every other path is not there.
async function startHub() {
  const { key, cert } = await testCertificate();
  const asked = [];
  const held = new Set();
  const server = createServer({ key: await readFile(key), cert: await readFile(cert) }, (req, res) => {
    asked.push(req.url);
    if (req.url !== kGraph) {
      res.writeHead(404).end();
      return;
    }
    held.add(res);
    res.writeHead(200, { "Content-Length": String(kGraphBytes), "Content-Type": "application/octet-stream" });
    let sent = 0;
    const timer = setInterval(() => {
      if (sent >= kSent || res.destroyed) return clearInterval(timer);
      res.write(Buffer.alloc(kPiece));
      sent += kPiece;
    }, kPieceEveryMs);
    res.on("close", () => clearInterval(timer));
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  return {
    url: `https://127.0.0.1:${server.address().port}`,
    cert,
    asked,
    async stop() {
      for (const res of held) res.destroy();
      server.closeAllConnections();
      await new Promise((resolve) => server.close(resolve));
    },
  };
}

const browser = await launchForFile();

test("the engines' settings show their models, the fetch of the model from the hub, and that meaning search is off meanwhile", async () => {
  const hub = await startHub();
  const dir = await fixture({ "Notes/Peppers.md": "# Peppers\n\nJalapenos ripen late in the summer and turn red on the plant.\n" });
  const runtime = join(bundledPluginFolder("onnxruntime"), "libonnxruntime.so.1");
  try {
    const options = {
      editor: true,
      vaults: [join(dir.dir, "Notes")],
      plugins: [pluginFolder(kEmbeddings), pluginFolder(kReranking)],
      env: { HF_ENDPOINT: hub.url, SSL_CERT_FILE: hub.cert, QUORL_ONNX_RUNTIME_LIB: runtime, QUORL_TEST_MOCK_ML: "" },
    };
    await withServedPage(
      browser,
      options,
      async ({ page, server }) => {
        await scanned(server);
        await runCommand(page, "app:settings");
        // Each settings view is drawn in its plugin's frame.
        const view = page.locator(`[data-settings-view="${kEmbeddings}/model"] iframe`).contentFrame();
        await view.getByTestId("model-list").waitFor();
        assert.deepEqual(
          await view.getByTestId("model").evaluateAll((els) => els.map((e) => [e.dataset.model, e.dataset.chosen])),
          [
            ["Xenova/multilingual-e5-small", "yes"],
            ["onnx-community/harrier-oss-v1-270m-ONNX", "no"],
            ["Xenova/bge-m3", "no"],
          ],
        );
        assert.match(await view.locator('[data-model="Xenova/bge-m3"]').textContent(), /BGE-M3.*569 MB, over 100 languages/);

        // A search by meaning needs the model: the host fetches its graph
        // from the hub, and the view follows the download.
        void fetch(`${server.url}/quorl.v1.SearchService/SearchText`, {
          method: "POST",
          headers: { "Content-Type": "application/json" },
          body: JSON.stringify({ query: "summer fruit", mode: "SEARCH_MODE_MEANING" }),
        }).catch(() => undefined);
        const graph = view.locator('[data-model="Xenova/multilingual-e5-small"] [data-testid=model-file][data-path="onnx/model_quantized.onnx"]');
        await eventually(async () => (await graph.getAttribute("data-state")) === "fetching", { within: 120_000 });
        const progress = () => graph.getByTestId("model-file-progress").textContent();
        await eventually(async () => /^fetching, (\d+\.\d) MB of 118\.0 MB$/.test((await progress()) ?? "") && !/fetching, 0\.0 MB/.test(await progress()));
        const done = Number(/fetching, (\d+\.\d) MB/.exec(await progress())[1]);
        assert.ok(done > 0 && done <= kSent / (1024 * 1024), String(done));
        assert.ok(hub.asked.includes(kGraph), hub.asked.join("\n"));
        await view.getByTestId("meaning-search-off").waitFor();
        assert.match(await view.getByTestId("meaning-search-off").textContent(), /^Meaning search is off: /);

        // The reranking engine's view lists its own models, each with its size.
        const rerank = page.locator(`[data-settings-view="${kReranking}/models"] iframe`).contentFrame();
        assert.deepEqual(
          await rerank.getByTestId("model").evaluateAll((els) => els.map((e) => e.dataset.model)),
          ["onnx-community/bge-reranker-v2-m3-ONNX", "onnx-community/gte-multilingual-reranker-base"],
        );
        assert.match(await rerank.locator('[data-model="onnx-community/gte-multilingual-reranker-base"]').textContent(), /341 MB/);

        // A model chosen in the view is the engine's setting.
        await view.locator('[data-model="Xenova/bge-m3"] input[type=radio]').check();
        await eventually(async () => /"model": "Xenova\/bge-m3"/.test((await server.control("settings")).text));
        await view.locator('[data-model="Xenova/bge-m3"][data-chosen=yes]').waitFor();
        assert.equal(await view.locator("[data-chosen=yes]").count(), 1);

        // The memory limit follows the window's performance profile, which
        // the view sets.
        await view.getByTestId("performance-profile").selectOption("low");
        await eventually(async () => /"profile": "low"/.test((await server.control("settings")).text));
        // The view reads the profile back before it tells what it gives.
        await view.getByTestId("performance-detail").filter({ hasText: /a quarter of the memory/ }).waitFor();
      },
      // The search by meaning the test leaves waiting is given up with the page.
      { filter: (problems) => problems.filter((p) => !/status of 499 /.test(p)) },
    );
  } finally {
    await hub.stop();
    await dir.remove();
  }
});
