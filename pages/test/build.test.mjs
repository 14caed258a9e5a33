// The build pipeline: pinned packages that run on Node 18, a build that gives
// the same bytes twice, and pages that keep to the window's policy.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { createHash } from "node:crypto";
import { mkdtempSync, readdirSync, readFileSync, rmSync, statSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, relative } from "node:path";
import { test } from "node:test";
import { pagesDir } from "./testing/server.mjs";
import { satisfies } from "./testing/semver.mjs";

function files(dir) {
  const out = [];
  for (const name of readdirSync(dir)) {
    const full = join(dir, name);
    if (statSync(full).isDirectory()) out.push(...files(full));
    else out.push(full);
  }
  return out.sort();
}

function digest(dir) {
  return Object.fromEntries(
    files(dir).map((f) => [relative(dir, f), createHash("sha256").update(readFileSync(f)).digest("hex")]),
  );
}

test("semver ranges as package manifests write them", () => {
  const cases = [
    [">=18", "18.19.0", true],
    [">=22", "18.19.0", false],
    ["^10 || ^12 || >=14", "18.19.0", true],
    ["^14.17.0 || ^16", "18.19.0", false],
    [">= 6", "18.19.0", true],
    [">=16 || 14 >=14.17", "18.19.0", true],
    ["18.x", "18.19.0", true],
    ["16 - 17", "18.19.0", false],
    ["<18", "18.19.0", false],
    ["~18.2", "18.19.0", false],
    ["*", "18.19.0", true],
  ];
  for (const [range, version, want] of cases) assert.equal(satisfies(version, range), want, range);
});

test("every locked package runs on Node 18, with one named exception", () => {
  const lock = JSON.parse(readFileSync(join(pagesDir, "package-lock.json"), "utf8"));
  // protoc-gen-es declares Node 22 but generates on 18; it runs only at build time.
  const exceptions = new Set(["node_modules/@bufbuild/protoc-gen-es"]);
  const refused = [];
  for (const [path, pkg] of Object.entries(lock.packages)) {
    if (path === "" || exceptions.has(path) || !pkg.engines?.node) continue;
    if (pkg.os && !pkg.os.includes("linux")) continue;
    if (!satisfies("18.19.0", pkg.engines.node)) refused.push(`${path} (${pkg.engines.node})`);
  }
  assert.deepEqual(refused, []);
  for (const path of exceptions) assert.ok(lock.packages[path], `${path} is still locked`);
});

test("the pinned versions are the locked ones", () => {
  const manifest = JSON.parse(readFileSync(join(pagesDir, "package.json"), "utf8"));
  const lock = JSON.parse(readFileSync(join(pagesDir, "package-lock.json"), "utf8"));
  for (const [name, version] of Object.entries({ ...manifest.dependencies, ...manifest.devDependencies })) {
    assert.match(version, /^\d+\.\d+\.\d+$/, `${name} is pinned exactly`);
    assert.equal(lock.packages[`node_modules/${name}`]?.version, version, name);
  }
});

test("no source writes markup from text", () => {
  const offenders = [];
  for (const dir of ["sdk", "app/src", "flashcards/src"]) {
    for (const file of files(join(pagesDir, dir))) {
      const text = readFileSync(file, "utf8");
      text.split("\n").forEach((line, i) => {
        if (/\b(innerHTML|outerHTML|insertAdjacentHTML|document\.write)\b/.test(line)) {
          offenders.push(`${relative(pagesDir, file)}:${i + 1}`);
        }
      });
    }
  }
  assert.deepEqual(offenders, []);
});

test("two builds give the same bytes, with no inline script and no eval", () => {
  const a = mkdtempSync(join(tmpdir(), "quorl pages a "));
  const b = mkdtempSync(join(tmpdir(), "quorl pages b "));
  try {
    for (const out of [a, b]) execFileSync(process.execPath, [join(pagesDir, "build.mjs"), "--out", out], { stdio: "ignore" });
    const first = digest(a);
    assert.deepEqual(digest(b), first);
    for (const page of ["app", "flashcards"]) {
      assert.ok(first[`${page}/index.html`], `${page}/index.html`);
      for (const sdk of ["solid-js.js", "solid-js-web.js", "codemirror.js", "kit.js", "quorl.js"]) {
        assert.ok(first[`${page}/sdk/${sdk}`], `${page}/sdk/${sdk}`);
      }
      const html = readFileSync(join(a, page, "index.html"), "utf8");
      for (const script of html.match(/<script\b[^>]*>/g) ?? []) assert.match(script, /\ssrc="\/built\//);
      assert.doesNotMatch(html, /\son[a-z]+=/i, "no inline event handler");
      assert.doesNotMatch(html, /https?:\/\//, "nothing from the network");
      for (const file of files(join(a, page)).filter((f) => f.endsWith(".js"))) {
        const code = readFileSync(file, "utf8");
        assert.doesNotMatch(code, /\beval\(|new Function\(/, relative(a, file));
      }
      for (const file of files(join(a, page)).filter((f) => f.endsWith(".css"))) {
        assert.doesNotMatch(readFileSync(file, "utf8"), /@import|url\(\s*["']?https?:/, relative(a, file));
      }
    }
  } finally {
    rmSync(a, { recursive: true, force: true });
    rmSync(b, { recursive: true, force: true });
  }
});

// A frame whose front-end calls none of the window's services starts without
// evaluating their messages (most of what a frame would evaluate): the kit,
// the readers and the deck list load the clients only as they call one.
test("the kit and the readers' front-ends import the window's clients only when they call one", () => {
  const out = mkdtempSync(join(tmpdir(), "quorl pages "));
  try {
    execFileSync(process.execPath, [join(pagesDir, "build.mjs"), "--out", out], { stdio: "ignore" });
    for (const file of [
      "app/sdk/kit.js",
      "plugins/readers-pdf/dist/index.js",
      "plugins/readers-epub/dist/index.js",
      "plugins/views-flashcards-studio/dist/index.js",
    ]) {
      const code = readFileSync(join(out, file), "utf8");
      // (No assertion's message quotes the whole bundle.)
      assert.ok(!/\b(from|import)\s*["']\/sdk\/quorl\.js["']/.test(code), `${file} imports /sdk/quorl.js as it loads`);
    }
    assert.ok(/\bimport\(\s*["']\/sdk\/quorl\.js["']\s*\)/.test(readFileSync(join(out, "app/sdk/kit.js"), "utf8")), "the kit loads the clients");
  } finally {
    rmSync(out, { recursive: true, force: true });
  }
});
