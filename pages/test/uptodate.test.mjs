// The build in place is skipped when nothing it reads changed and its outputs
// are as it wrote them, and runs again when either is not so. One real build
// in a scratch copy makes the outputs and the stamp; after it the copy's
// packages are a stand-in with the same lock but no esbuild, so a run that
// builds fails at once and a skipped one succeeds.
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { appendFileSync, cpSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, symlinkSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { test } from "node:test";
import { pagesDir } from "./testing/server.mjs";

const sources = ["app/src", "flashcards/src", "sdk", "style.css", "tailwind.config.cjs", "tsconfig.json", "package.json", "package-lock.json", "build.mjs"];

test("an unchanged build is skipped and each change it reads builds again", () => {
  const root = mkdtempSync(join(tmpdir(), "quorl pages uptodate "));
  try {
    const pages = join(root, "pages");
    const protos = join(root, "libs/shared/protocol/quorl");
    cpSync(join(pagesDir, "../libs/shared/protocol/quorl"), protos, { recursive: true });
    for (const rel of sources) cpSync(join(pagesDir, rel), join(pages, rel), { recursive: true });
    symlinkSync(join(pagesDir, "node_modules"), join(pages, "node_modules"));
    const build = (...args) => spawnSync(process.execPath, [join(pages, "build.mjs"), ...args], { encoding: "utf8" });
    const first = build();
    assert.equal(first.status, 0, first.stderr);

    rmSync(join(pages, "node_modules"));
    mkdirSync(join(pages, "node_modules"));
    const installed = join(pages, "node_modules/.package-lock.json");
    writeFileSync(installed, readFileSync(join(pagesDir, "node_modules/.package-lock.json")));
    const skipped = () => build().status === 0;
    assert.ok(skipped(), "nothing changed");

    const script = join(pages, "app/built", readdirSync(join(pages, "app/built")).find((f) => f.endsWith(".js")));
    const proto = join(protos, "v1", readdirSync(join(protos, "v1")).find((f) => f.endsWith(".proto")));
    // Each change, and what undoes it.
    const changes = {
      "a source edited": [join(pages, "app/src/main.tsx"), (f) => appendFileSync(f, "\n// edited\n")],
      "a source added": [join(pages, "app/src/added.ts"), (f) => writeFileSync(f, "export const added = 1;\n")],
      "a .proto edited": [proto, (f) => appendFileSync(f, "\n// edited\n")],
      "other packages installed": [installed, (f) => appendFileSync(f, " ")],
      "an output edited": [script, (f) => appendFileSync(f, ";")],
      "an output removed": [script, (f) => rmSync(f)],
      "the generated clients removed": [join(pages, "gen/all.ts"), (f) => rmSync(f)],
    };
    for (const [name, [file, change]] of Object.entries(changes)) {
      let before = null;
      try {
        before = readFileSync(file);
      } catch {}
      change(file);
      assert.ok(!skipped(), name);
      if (before === null) rmSync(file);
      else writeFileSync(file, before);
      // By content, not by time: the file written back as it was is no change.
      assert.ok(skipped(), `${name}, undone`);
    }

    appendFileSync(join(pages, "tsconfig.json"), " ");
    assert.ok(!skipped(), "the TypeScript settings edited");
    writeFileSync(join(pages, "tsconfig.json"), readFileSync(join(pagesDir, "tsconfig.json")));
    mkdirSync(join(pages, "test"));
    writeFileSync(join(pages, "test/new.test.mjs"), "// a test is not read by the build\n");
    assert.ok(skipped(), "a test added");
    assert.notEqual(build("--force").status, 0, "--force builds");
  } finally {
    rmSync(root, { recursive: true, force: true });
  }
});
