// Bundles framework-free page modules for node, so the tests can call them,
// or for a bare browser page, for the modules that make elements.
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { pathToFileURL } from "node:url";
import * as esbuild from "esbuild";
import { pagesDir } from "./server.mjs";

// Imports the given modules (paths relative to pages/) as one namespace.
export async function importModules(modules) {
  const dir = mkdtempSync(join(tmpdir(), "quorl units "));
  try {
    const entry = modules.map((m) => `export * from ${JSON.stringify(join(pagesDir, m))};`).join("\n");
    writeFileSync(join(dir, "entry.ts"), entry);
    await esbuild.build({
      entryPoints: [join(dir, "entry.ts")],
      outfile: join(dir, "out.mjs"),
      bundle: true,
      format: "esm",
      platform: "node",
      logLevel: "error",
    });
    return await import(pathToFileURL(join(dir, "out.mjs")).href);
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

// The given modules (paths relative to pages/) as one script that sets
// globalThis[name] to their namespace, for a page to run.
export async function pageScript(modules, name) {
  const entry = modules.map((m) => `export * from ${JSON.stringify(join(pagesDir, m))};`).join("\n");
  const result = await esbuild.build({
    stdin: { contents: entry, resolveDir: pagesDir, loader: "ts" },
    bundle: true,
    format: "iife",
    globalName: name,
    platform: "browser",
    write: false,
    logLevel: "error",
  });
  return result.outputFiles[0].text;
}
