// The page's modules import one another without circles: a circle makes
// the order they run in depend on which is loaded first, and type-only
// imports count, since they tie the modules' meaning together all the same.
import assert from "node:assert/strict";
import { readdirSync, readFileSync } from "node:fs";
import { dirname, join, relative } from "node:path";
import { test } from "node:test";
import { pagesDir } from "./testing/server.mjs";

const roots = ["app/src", "sdk"];
// What the page's bundler and its type check map these names to.
const aliases = { "@quorl/kit": "sdk/kit.tsx", "@quorl/quorl": "sdk/quorl.ts", "@quorl/codemirror": "sdk/codemirror.ts" };
// Circles known and being taken apart elsewhere; each entry is a circle's
// modules, sorted. An entry whose circle is gone fails the test, so the list
// only shrinks.
const known = new Set([]);

function modules() {
  const out = [];
  for (const root of roots) {
    for (const name of readdirSync(join(pagesDir, root))) {
      if (/\.(ts|tsx)$/.test(name) && !name.endsWith(".d.ts")) out.push(`${root}/${name}`);
    }
  }
  return out;
}

// The modules a source names in import and export statements and dynamic
// imports, with comments left out.
export function importedNames(source) {
  const text = source.replace(/\/\*[\s\S]*?\*\//g, "").replace(/(^|[^:"'`\\])\/\/[^\n]*/g, "$1");
  const names = [];
  const forms = [/\b(?:import|export)\b[^;"'`]*?\bfrom\s*["']([^"']+)["']/g, /\bimport\s*["']([^"']+)["']/g, /\bimport\(\s*["']([^"']+)["']\s*\)/g];
  for (const form of forms) for (const m of text.matchAll(form)) names.push(m[1]);
  return names;
}

function resolve(from, name, known) {
  if (aliases[name]) return aliases[name];
  if (!name.startsWith(".")) return undefined;
  const base = relative(pagesDir, join(pagesDir, dirname(from), name)).replaceAll("\\", "/");
  for (const candidate of [base, `${base}.ts`, `${base}.tsx`, `${base}/index.ts`, `${base}/index.tsx`]) {
    if (known.has(candidate)) return candidate;
  }
  return undefined;
}

// The circles of a graph: its strongly connected parts of more than one
// module, or of one that imports itself (Tarjan's, without recursion).
export function circles(graph) {
  let next = 0;
  const index = new Map();
  const low = new Map();
  const stack = [];
  const onStack = new Set();
  const out = [];
  for (const start of graph.keys()) {
    if (index.has(start)) continue;
    const work = [[start, 0]];
    index.set(start, next);
    low.set(start, next++);
    stack.push(start);
    onStack.add(start);
    while (work.length > 0) {
      const top = work[work.length - 1];
      const [node, at] = top;
      const edges = graph.get(node) ?? [];
      if (at < edges.length) {
        top[1]++;
        const to = edges[at];
        if (!index.has(to)) {
          index.set(to, next);
          low.set(to, next++);
          stack.push(to);
          onStack.add(to);
          work.push([to, 0]);
        } else if (onStack.has(to)) {
          low.set(node, Math.min(low.get(node), index.get(to)));
        }
        continue;
      }
      work.pop();
      if (work.length > 0) {
        const parent = work[work.length - 1][0];
        low.set(parent, Math.min(low.get(parent), low.get(node)));
      }
      if (low.get(node) !== index.get(node)) continue;
      const part = [];
      for (;;) {
        const m = stack.pop();
        onStack.delete(m);
        part.push(m);
        if (m === node) break;
      }
      if (part.length > 1 || edges.includes(node)) out.push(part.sort());
    }
  }
  return out;
}

test("the reading of imports and the finding of circles", () => {
  const source = [
    'import { a } from "./a";',
    'import type {\n  B,\n  C,\n} from "./b";',
    'export { d } from "./d";',
    'import "./side";',
    'const e = await import("./e");',
    '// import { f } from "./f";',
    '/* import { g } from "./g"; */',
    'const url = "http://x"; import { h } from "./h";',
  ].join("\n");
  assert.deepEqual(importedNames(source).sort(), ["./a", "./b", "./d", "./e", "./h", "./side"]);
  const graph = new Map([
    ["a", ["b"]],
    ["b", ["c"]],
    ["c", ["a", "d"]],
    ["d", []],
    ["e", ["e"]],
    ["f", ["d"]],
  ]);
  assert.deepEqual(circles(graph).map((c) => c.join(" ")).sort(), ["a b c", "e"]);
});

test("no import circles among the page's modules", () => {
  const all = modules();
  const present = new Set(all);
  const graph = new Map();
  for (const m of all) {
    const to = importedNames(readFileSync(join(pagesDir, m), "utf8"))
      .map((name) => resolve(m, name, present))
      .filter((r) => r !== undefined);
    graph.set(m, [...new Set(to)]);
  }
  assert.ok(graph.get("app/src/App.tsx").includes("app/src/notetab.tsx"), "the imports were read");
  const found = circles(graph).map((c) => c.join(" "));
  const unknown = found.filter((c) => !known.has(c));
  assert.deepEqual(unknown, [], `import circles: ${unknown.join("; ")}`);
  const gone = [...known].filter((c) => !found.includes(c));
  assert.deepEqual(gone, [], `circles no longer there, to take off the known list: ${gone.join("; ")}`);
});
