// Parses each line of a JSON array of texts with @bufbuild/cel and prints, one
// line each, "ok " and the tree in a canonical form, or "error".
// node differential_peer.cjs <node_modules> <in.json>
"use strict";
const path = require("path");
const fs = require("fs");
const [, , modules, input] = process.argv;
const { parse } = require(path.join(modules, "@bufbuild/cel"));

function lit(c) {
  const k = c.constantKind;
  switch (k.case) {
    case "boolValue": return `bool:${k.value}`;
    case "int64Value": return `int:${k.value}`;
    case "uint64Value": return `uint:${k.value}`;
    case "doubleValue": return `double:${Object.is(k.value, -0) ? "-0" : String(k.value)}`;
    case "stringValue": return `string:${JSON.stringify(k.value)}`;
    case "bytesValue": return `bytes:${Buffer.from(k.value).toString("hex")}`;
    case "nullValue": return "null";
  }
  return "?";
}
function canon(e) {
  if (!e) return "_";
  const k = e.exprKind;
  switch (k.case) {
    case "constExpr": return lit(k.value);
    case "identExpr": return `id:${k.value.name}`;
    case "selectExpr": return `${k.value.testOnly ? "has" : "sel"}(${canon(k.value.operand)},${k.value.field})`;
    case "callExpr": return `call(${k.value.function},${k.value.target ? canon(k.value.target) : "-"}${k.value.args.map((a) => "," + canon(a)).join("")})`;
    case "listExpr": return `list(${k.value.elements.map(canon).join(",")})`;
    case "structExpr": return `struct(${k.value.messageName}${k.value.entries.map((en) => "," + (en.keyKind.case === "fieldKey" ? en.keyKind.value : canon(en.keyKind.value)) + ":" + canon(en.value)).join("")})`;
    case "comprehensionExpr": {
      const c = k.value;
      return `comp(${c.iterVar},${canon(c.iterRange)},${c.accuVar},${canon(c.accuInit)},${canon(c.loopCondition)},${canon(c.loopStep)},${canon(c.result)})`;
    }
  }
  return "?";
}
const texts = JSON.parse(fs.readFileSync(input, "utf8"));
const out = [];
for (const t of texts) {
  try {
    out.push("ok " + canon(parse(t).expr));
  } catch (e) {
    out.push("error");
  }
}
process.stdout.write(out.join("\n") + "\n");
