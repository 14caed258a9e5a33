// Evaluates conditions with @bufbuild/cel: reads a JSON array of
// {expr, bindings} (bindings as nested maps, numbers as doubles) and prints one
// line per case: 1 when the value is true, 0 when it is false, anything else,
// or an error.
// node when_peer.cjs <node_modules> <in.json>
"use strict";
const path = require("path");
const fs = require("fs");
const [, , modules, input] = process.argv;
const { run, isCelError } = require(path.join(modules, "@bufbuild/cel"));
const cases = JSON.parse(fs.readFileSync(input, "utf8"));
const out = [];
for (const c of cases) {
  let r;
  try {
    r = run(c.expr, c.bindings);
  } catch (e) {
    r = undefined;
  }
  out.push(!isCelError(r) && r === true ? "1" : "0");
}
process.stdout.write(out.join("\n") + "\n");
