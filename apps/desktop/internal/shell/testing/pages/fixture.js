// Drives the shell from the page: reports what it sees to /test/report.
import * as shell from "/_shell/runtime.js";

const report = (what) => fetch("/test/report", { method: "POST", body: what });
const sleep = (ms) => new Promise((done) => setTimeout(done, ms));
// A refused navigation drops the page's loads under way, and on a busy
// machine the refusal can come later than any wait here: what runs after
// one is tried again until it gets through.
async function retried(work) {
  for (let tries = 1; ; tries++) {
    try {
      return await work();
    } catch (e) {
      if (tries >= 50) throw e;
      await sleep(100);
    }
  }
}

async function scheme() {
  await report("inline ran " + (window.inlineRan === true));
  let threw = false;
  try { eval("1 + 1"); } catch (e) { threw = true; }
  await report("eval threw " + threw);

  const echo = await fetch("/test/echo", {
    method: "POST", headers: { "Quorl-Caller": "editor", "Content-Type": "text/plain" }, body: "hello — there",
  });
  await report("echo type " + echo.headers.get("content-type"));
  await report("echo policy " + (echo.headers.get("content-security-policy") || "none"));
  await report("echo said " + (await echo.json()).said);

  const missing = await fetch("/nothing-here.txt");
  await report("missing " + missing.status);

  const stream = await fetch("/test/stream");
  const reader = stream.body.getReader();
  const decoder = new TextDecoder();
  const arrivals = [];
  for (;;) {
    const { done, value } = await reader.read();
    if (done) break;
    arrivals.push({ at: performance.now(), text: decoder.decode(value) });
  }
  const gaps = arrivals.slice(1).map((a, i) => Math.round(a.at - arrivals[i].at));
  await report("stream reads " + arrivals.length + " text " + JSON.stringify(arrivals.map((a) => a.text).join("")) +
               " gaps " + gaps.join(","));

  // No page opens windows, and the main frame stays on our origin (the
  // refused load drops the page's streams, which it opens again).
  await report("window.open gave " + window.open("quorl://app/?window=other"));
  location.href = "file:///etc/hostname";
  setTimeout(() => { location.href = "https://example.invalid/"; }, 0);
  await sleep(300);
  await retried(async () => {
    const answer = await report("still at " + location.href);
    if (!answer.ok) throw new Error("report answered " + answer.status);
  });

  const abort = new AbortController();
  await retried(async () => {
    const endless = await fetch("/test/endless", { signal: abort.signal });
    await endless.body.getReader().read();
  });
  await report("aborted");
  abort.abort();
}

// The page's side of the quit protocol: asks the fixture what to answer.
async function watchQuit() {
  const json = new TextEncoder().encode(JSON.stringify({ window: "editor" }));
  const body = new Uint8Array(5 + json.length);
  new DataView(body.buffer).setUint32(1, json.length);
  body.set(json, 5);
  const response = await fetch("/quorl.v1.WindowService/WatchQuit", {
    method: "POST", headers: { "Content-Type": "application/connect+json", "Connect-Protocol-Version": "1" }, body,
  });
  const reader = response.body.getReader();
  let held = new Uint8Array(0);
  for (;;) {
    const { done, value } = await reader.read();
    if (done) return;
    const joined = new Uint8Array(held.length + value.length);
    joined.set(held);
    joined.set(value, held.length);
    held = joined;
    while (held.length >= 5) {
      const size = new DataView(held.buffer, held.byteOffset).getUint32(1);
      if (held.length < 5 + size) break;
      const flags = held[0];
      const message = JSON.parse(new TextDecoder().decode(held.slice(5, 5 + size)));
      held = held.slice(5 + size);
      if (flags & 2) return;
      if (message.flush) answerFlush(message.token);
    }
  }
}

async function reportFlush(token, result) {
  await fetch("/quorl.v1.WindowService/ReportFlush", {
    method: "POST", headers: { "Content-Type": "application/json", "Connect-Protocol-Version": "1" },
    body: JSON.stringify({ window: "editor", token, result }),
  });
}

async function answerFlush(token) {
  let answer = await (await fetch("/test/answer")).text();
  await report("asked to flush, answering " + answer);
  if (answer === "written") return reportFlush(token, "FLUSH_RESULT_WRITTEN");
  await reportFlush(token, "FLUSH_RESULT_UNSAVED");
  // The user is asked; once the fixture says so, the edits are written.
  while (answer !== "written") {
    await sleep(100);
    answer = await (await fetch("/test/answer")).text();
  }
  await report("written later");
  await reportFlush(token, "FLUSH_RESULT_WRITTEN");
}

// As the real page does: a stream that ends is opened again.
async function keepWatchingQuit() {
  for (;;) {
    try { await watchQuit(); } catch (e) { /* dropped: open it again */ }
    await sleep(100);
  }
}

const params = new URLSearchParams(location.search);
await report("loaded " + (params.get("window") || "main") + " " + (params.get("id") || "-") + " " +
             window.innerWidth + "x" + window.innerHeight);
if (params.get("window") !== "secondary") {
  keepWatchingQuit();
  await scheme();
}
shell.ready();
