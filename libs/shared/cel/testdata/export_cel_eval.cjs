// Writes the evaluation cases of chosen @bufbuild/cel-spec conformance
// sections as one JSON array, 64-bit numbers as decimal strings:
// node export_cel_eval.cjs <node_modules> <out.json> <section>...
"use strict";
const fs = require("fs");
const path = require("path");
const [, , modules, out, ...sections] = process.argv;
const dir = path.join(modules, "@bufbuild/cel-spec/dist/cjs/testdata");
const root = require(path.join(dir, "conformance.js")).tests;
const cases = [];
function walk(suite, prefix) {
  const name = prefix ? `${prefix}/${suite.name}` : suite.name;
  for (const t of suite.tests || []) {
    const o = t.original || {};
    cases.push({
      suite: name,
      name: o.name || "",
      expr: o.expr,
      disableCheck: !!o.disableCheck,
      disableMacros: !!o.disableMacros,
      container: o.container || "",
      typeEnv: o.typeEnv || [],
      bindings: o.bindings || {},
      value: o.value ?? null,
      evalError: !!o.evalError,
      unknown: !!o.unknown,
    });
  }
  for (const s of suite.suites || []) walk(s, name);
}
for (const s of root.suites) {
  if (sections.includes(s.name)) walk(s, "");
}
fs.writeFileSync(out, JSON.stringify(cases, (k, v) => (typeof v === "bigint" ? v.toString() : v)));
