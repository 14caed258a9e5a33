// Times the reference tokenizer package for the tokenizer benchmarks and
// prints one number:
//   node tokenizer_peer.cjs <node_modules> encode <tokenizer.json> <lines>
//     the mean seconds of one encodeBatch over all lines
//   node tokenizer_peer.cjs <node_modules> load <tokenizer.json>
//     the mean milliseconds of one Tokenizer.fromFile
"use strict";
const path = require("path");
const fs = require("fs");
const [, , modules, mode, file, input] = process.argv;
const { Tokenizer } = require(path.join(modules, "tokenizers"));

async function main() {
  if (mode === "load") {
    Tokenizer.fromFile(file);  // warm up
    const n = 5;
    const start = process.hrtime.bigint();
    for (let i = 0; i < n; i++) Tokenizer.fromFile(file);
    console.log((Number(process.hrtime.bigint() - start) / 1e6 / n).toFixed(3));
    return;
  }
  const tok = Tokenizer.fromFile(file);
  const lines = fs.readFileSync(input, "utf8").split("\n");
  await tok.encodeBatch(lines);  // warm up
  let n = 0;
  const start = process.hrtime.bigint();
  let elapsed = 0n;
  while (elapsed < 1_000_000_000n) {
    await tok.encodeBatch(lines);
    n++;
    elapsed = process.hrtime.bigint() - start;
  }
  console.log((Number(elapsed) / 1e9 / n).toFixed(6));
}
main();
