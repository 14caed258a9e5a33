// Writes the parsing, checking, comprehension and conformance cases of
// @bufbuild/cel-spec as one JSON array: node export_cel_spec.cjs <node_modules> <out.json>
"use strict";
const fs = require("fs");
const path = require("path");
const [, , modules, out] = process.argv;
const dir = path.join(modules, "@bufbuild/cel-spec/dist/cjs/testdata");
const cases = [];
function walk(suite, prefix, file) {
  const name = prefix ? `${prefix}/${suite.name}` : suite.name;
  for (const t of suite.tests || []) {
    const o = t.original || {};
    cases.push({
      file,
      suite: name,
      name: o.name || "",
      expr: o.expr,
      disableMacros: !!o.disableMacros,
      disableCheck: !!o.disableCheck,
      container: o.container || "",
      typeEnv: o.typeEnv || [],
      ast: t.ast ?? null,
      checkedAst: t.checkedAst ?? null,
      type: t.type ?? null,
      error: t.error ?? null,
    });
  }
  for (const s of suite.suites || []) walk(s, name, file);
}
for (const file of ["parsing", "checking", "comprehension", "conformance"]) {
  walk(require(path.join(dir, `${file}.js`)).tests, "", file);
}
fs.writeFileSync(out, JSON.stringify(cases));
