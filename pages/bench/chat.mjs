// Chat streaming benchmark, in Debian's chromium over the whole editor
// window with the real plugin host running the model services, assistant,
// vault tools and window tools programs, against a stand-in
// OpenAI-compatible service on 127.0.0.1:
// - first text: from the stand-in writing an answer's first chunk to that
//   text painted in the chat panel (the frame after it is in the page),
//   beside the same call's own first frame read here through the same
//   proxy in the same run (a bare ConnectionCallService call). Goal: p95 ≤
//   bare p95 + one frame (16.7 ms) + 8 ms.
// - Stop: from the button pressed mid-answer to the stand-in's connection
//   closed. Goal: within 1 s.
// - a long answer: 2,000 one-token chunks, five every 4 ms or so, the
//   page's frames while it streams. Goal: no frame over 50 ms.
//
//   node pages/bench/chat.mjs   (after building quorl_page_test_server and quorl_bundled_plugins)
import { performance } from "node:perf_hooks";
import { join } from "node:path";
import { launch, openPage } from "../test/testing/browser.mjs";
import { finish, gate, kAssistant, setUpAssistant, startModelService, text } from "../test/testing/modelservice.mjs";
import { bundledPluginFolder, fixture, startServer } from "../test/testing/server.mjs";
import { call, figures, percentile, sleep, waitScanned } from "./common.mjs";

const kRounds = 30;
const kTokens = 2000;
const kPlugins = ["qx.quorl.connections.llm", "qx.quorl.agents.quorl", "qx.quorl.agents.tools.vault", "qx.quorl.agents.tools.window"];
const now = () => performance.timeOrigin + performance.now();

// A TaskRequest holding only its prompt, in the binary form.
function taskRequest(prompt) {
  const bytes = Buffer.from(prompt, "utf8");
  if (bytes.length > 127) throw new Error("a longer prompt needs a longer length");
  return Buffer.concat([Buffer.from([0x0a, bytes.length]), bytes]);
}

// One ConnectionCallService call read here as the page would, through the
// proxy: the time its first data frame came, then the rest read to its end.
async function bareCall(server, preferred, prompt, onFirst) {
  const json = Buffer.from(
    JSON.stringify({ pluginId: kAssistant, operation: "acp.task", payload: taskRequest(prompt).toString("base64"), priority: "PRIORITY_INTERACTIVE", preferred }),
  );
  const envelope = Buffer.alloc(5);
  envelope.writeUInt32BE(json.length, 1);
  const reply = await fetch(`${server.pageUrl}/quorl.v1.ConnectionCallService/Call`, {
    method: "POST",
    headers: { "Content-Type": "application/connect+json", "Connect-Protocol-Version": "1" },
    body: Buffer.concat([envelope, json]),
  });
  let buffered = Buffer.alloc(0);
  let first;
  for await (const piece of reply.body) {
    buffered = Buffer.concat([buffered, piece]);
    while (buffered.length >= 5 && buffered.length >= 5 + buffered.readUInt32BE(1)) {
      const size = buffered.readUInt32BE(1);
      const frame = JSON.parse(buffered.subarray(5, 5 + size).toString("utf8") || "{}");
      buffered = buffered.subarray(5 + size);
      if (frame.data !== undefined && first === undefined) {
        first = now();
        onFirst();
      }
    }
  }
  if (first === undefined) throw new Error("the bare call gave no data frame");
  return first;
}

async function main() {
  // The proxy's certificate is made for this run.
  process.env.NODE_TLS_REJECT_UNAUTHORIZED = "0";
  const dir = await fixture({ "Coast/Tides.md": "# Tides\n\nThe tide turns twice a day.\n" });
  const service = await startModelService();
  const server = await startServer({ editor: true, vaults: [join(dir.dir, "Coast")], plugins: kPlugins.map(bundledPluginFolder) });
  const browser = await launch();
  try {
    await waitScanned(server);
    const made = await setUpAssistant(server, { baseUrl: service.baseUrl });
    const options = await call(server, "ConnectionCallService", "ListRowOptions", {
      pluginId: kAssistant,
      operation: "acp.task",
      connectionId: made.assistant,
      field: "model",
      options: {},
    });
    const preferred = { connectionId: made.assistant, options: { model: options.options[0].value }, isExclusive: true };

    // The bare call's own first frame, after the stand-in wrote its first chunk.
    const bare = [];
    for (let round = 0; round < kRounds + 2; round++) {
      const held = gate();
      const index = service.requests.length;
      service.script(text(`first-${round}`), held, text(" and the rest."), finish());
      const first = await bareCall(server, preferred, `bench ${round}`, () => held.open());
      if (round >= 2) bare.push(first - service.requests[index].sentAt[0]);
    }

    const { page, context } = await openPage(browser, `${server.pageUrl}/`, { contextOptions: { viewport: { width: 1400, height: 900 } } });
    await page.waitForSelector("[data-testid=app][data-started=yes]");
    await page.keyboard.press("Control+k");
    await page.locator('[data-command="app:chat"]').click();
    const chat = page.getByTestId("chat-panel").getByTestId("chat");
    await chat.getByRole("combobox", { name: "Model" }).locator("option", { hasText: "stand-in" }).waitFor({ state: "attached" });
    await page.evaluate(() => {
      const state = (globalThis.__bench = { expect: "", painted: undefined, frames: [], watching: false });
      new MutationObserver(() => {
        if (!state.expect || state.painted !== undefined) return;
        for (const t of document.querySelectorAll("[data-testid=chat-panel] [data-testid=chat-text]")) {
          if (!t.textContent.includes(state.expect)) continue;
          state.expect = "";
          requestAnimationFrame(() => (state.painted = performance.timeOrigin + performance.now()));
          return;
        }
      }).observe(document.body, { subtree: true, childList: true, characterData: true });
      // The length of every frame while watching.
      let last = 0;
      const tick = (t) => {
        if (state.watching && last) state.frames.push(t - last);
        last = t;
        requestAnimationFrame(tick);
      };
      requestAnimationFrame(tick);
    });
    const box = chat.getByRole("textbox", { name: "Ask the assistant" });
    const ended = () => chat.locator('[data-testid=chat-turn][data-ended="end_turn"]').waitFor();

    const painted = [];
    for (let round = 0; round < kRounds + 2; round++) {
      await chat.getByRole("button", { name: "New", exact: true }).click();
      const held = gate();
      const index = service.requests.length;
      const marker = `first-${round}`;
      service.script(text(marker), held, text(" and the rest."), finish());
      await page.evaluate((m) => Object.assign(globalThis.__bench, { expect: m, painted: undefined }), marker);
      await box.fill(`bench ${round}`);
      await box.press("Enter");
      const at = await (await page.waitForFunction(() => globalThis.__bench.painted, undefined, { timeout: 60_000 })).jsonValue();
      held.open();
      await ended();
      if (round >= 2) painted.push(at - service.requests[index].sentAt[0]);
    }

    // Stop pressed mid-answer to the stand-in's connection closed.
    const stops = [];
    for (let round = 0; round < 10; round++) {
      await chat.getByRole("button", { name: "New", exact: true }).click();
      const index = service.requests.length;
      const marker = `partial-${round}`;
      service.script(text(marker), () => new Promise(() => {}));
      await box.fill(`stop ${round}`);
      await box.press("Enter");
      await chat.getByTestId("chat-text").filter({ hasText: marker }).waitFor();
      const pressed = now();
      await chat.getByRole("button", { name: "Stop" }).click();
      await service.requests[index].closed;
      stops.push(service.requests[index].closedAt - pressed);
      await chat.getByRole("button", { name: "Send" }).waitFor();
    }

    // The long answer, its frames while it streams.
    await chat.getByRole("button", { name: "New", exact: true }).click();
    // At about a model's pace: five tokens each few milliseconds.
    const tokens = Array.from({ length: kTokens }, (_, i) => (i % 5 === 4 ? [text(`t${i} `), () => sleep(4)] : [text(`t${i} `)])).flat();
    service.script(...tokens, finish());
    await page.evaluate(() => Object.assign(globalThis.__bench, { frames: [], watching: true }));
    const start = now();
    await box.fill("a long answer");
    await box.press("Enter");
    await ended();
    const took = now() - start;
    const frames = await page.evaluate(() => {
      globalThis.__bench.watching = false;
      return globalThis.__bench.frames;
    });
    const shown = await chat.getByTestId("chat-text").last().textContent();
    if (!shown.includes(`t${kTokens - 1}`)) throw new Error("the long answer was not shown whole");

    console.log(figures("connection call, first frame", bare, "answers", 40));
    console.log(figures("chat panel, first text painted", painted, "answers", 40));
    const over = percentile(painted, 95) - percentile(bare, 95);
    console.log(`p95 over the bare call: ${over.toFixed(1)} ms (goal ≤ ${(1000 / 60 + 8).toFixed(1)} ms)`);
    console.log(figures("Stop to the service's connection closed", stops, "stops", 40));
    console.log(figures("frames of a 2,000-token answer", frames, "frames", 40));
    console.log(`longest frame ${Math.max(...frames).toFixed(1)} ms (goal ≤ 50 ms); the answer took ${took.toFixed(0)} ms`);
    await context.close();
  } finally {
    await browser.close();
    await server.stop();
    await service.stop();
    await dir.remove();
  }
}

await main();
