// Reads the 10 MiB asset a few times and a stream's first chunk, and says
// how fast, then tells the shell it is done.
import { ready } from "/_shell/runtime.js";

const report = (what) => fetch("/test/report", { method: "POST", body: what });
const rounds = 5;
let bytes = 0;
const start = performance.now();
for (let i = 0; i < rounds; i++) bytes += (await (await fetch("/test/asset?" + i)).arrayBuffer()).byteLength;
const seconds = (performance.now() - start) / 1000;
await report("asset MB/s " + (bytes / 1e6 / seconds).toFixed(1));

const asked = performance.now();
const stream = await fetch("/test/stream");
await stream.body.getReader().read();
await report("first chunk ms " + (performance.now() - asked).toFixed(1));
ready();
