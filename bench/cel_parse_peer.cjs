// Times @bufbuild/cel's parse over the texts of a JSON array and prints one
// line per text: the mean microseconds of one parse.
// node cel_parse_peer.cjs <node_modules> <in.json>
"use strict";
const path = require("path");
const fs = require("fs");
const [, , modules, input] = process.argv;
const { parse } = require(path.join(modules, "@bufbuild/cel"));
const texts = JSON.parse(fs.readFileSync(input, "utf8"));
for (const t of texts) {
  for (let i = 0; i < 20; i++) parse(t);  // warm up
  let n = 0;
  const start = process.hrtime.bigint();
  let elapsed = 0n;
  while (elapsed < 300_000_000n) {
    parse(t);
    n++;
    elapsed = process.hrtime.bigint() - start;
  }
  console.log((Number(elapsed) / 1000 / n).toFixed(2));
}
