// The sample vault `make run` opens: notes with frontmatter, a Welcome note,
// and links that all lead to a note of the vault.
import assert from "node:assert/strict";
import { readdirSync, readFileSync, statSync } from "node:fs";
import { basename, join, relative } from "node:path";
import { test } from "node:test";
import { pagesDir } from "./testing/server.mjs";

const root = join(pagesDir, "..", "examples", "vault");

function notes(dir) {
  return readdirSync(dir).flatMap((name) => {
    const full = join(dir, name);
    if (statSync(full).isDirectory()) return notes(full);
    return name.endsWith(".md") ? [full] : [];
  });
}

test("the sample vault's notes carry frontmatter and their links resolve", () => {
  const files = notes(root);
  assert.ok(files.length >= 25, `${files.length} notes`);
  const names = new Set(files.map((f) => basename(f, ".md").toLowerCase()));
  assert.ok(names.has("welcome"));
  const problems = [];
  for (const file of files) {
    const text = readFileSync(file, "utf8");
    const at = relative(root, file);
    const front = /^---\n([\s\S]*?)\n---\n/.exec(text);
    if (!front) problems.push(`${at}: no frontmatter`);
    else if (!/^title: "[^"]+"$/m.test(front[1])) problems.push(`${at}: no quoted title`);
    for (const [, inner] of text.matchAll(/\[\[([^\]]+)\]\]/g)) {
      const target = inner.split("|")[0].split("#")[0].trim().toLowerCase();
      if (!names.has(target)) problems.push(`${at}: [[${inner}]] leads nowhere`);
    }
  }
  assert.deepEqual(problems, []);
});
