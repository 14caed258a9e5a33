// Bundle benchmark: the gzip bytes the main page's welcome screen loads (the
// page, its style, its script and every module it imports before the first
// paint, not the ones it loads later), against a Solid hello-world and a bare
// CodeMirror Markdown editor built alike in the same run. Goal: ≤ 200 KB.
//
//   node pages/bench/bundle.mjs
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { gzipSync } from "node:zlib";
import * as esbuild from "esbuild";
import { common, solidPlugin } from "../build.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const pages = join(here, "..");
const kGoal = 200 * 1024;
const gz = (data) => gzipSync(data, { level: 9 }).length;

// The files a page fetches before it can paint: static imports only.
function welcomeSet(root) {
  const html = readFileSync(join(root, "index.html"), "utf8");
  const seen = new Set();
  let bytes = gz(html);
  const queue = [...html.matchAll(/(?:src|href)="(\/[^"]+)"/g)].map((m) => m[1]);
  while (queue.length > 0) {
    const path = queue.shift();
    if (seen.has(path)) continue;
    seen.add(path);
    const text = readFileSync(join(root, path));
    bytes += gz(text);
    if (!path.endsWith(".js")) continue;
    for (const m of text.toString("utf8").matchAll(/(?:^|[;}\s])import\s*(?:[^"'()]*?from\s*)?["'](\/[^"']+)["']/g)) queue.push(m[1]);
  }
  return { bytes, files: [...seen] };
}

async function bare(name, source) {
  const dir = mkdtempSync(join(tmpdir(), `quorl bench ${name} `));
  try {
    writeFileSync(join(dir, "entry.tsx"), source);
    const result = await esbuild.build({
      ...common,
      entryPoints: [join(dir, "entry.tsx")],
      outdir: dir,
      plugins: [solidPlugin({ solid: { generate: "dom" } })],
    });
    return result.outputFiles.reduce((sum, f) => sum + gz(f.contents), 0);
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

const out = mkdtempSync(join(tmpdir(), "quorl bench pages "));
try {
  execFileSync(process.execPath, [join(pages, "build.mjs"), "--out", out], { stdio: "ignore" });
  const welcome = welcomeSet(join(out, "app"));
  const hello = await bare(
    "solid",
    `import { render } from "solid-js/web";\nrender(() => <h1>hello</h1>, document.body);\n`,
  );
  const editor = await bare(
    "codemirror",
    `import { EditorView, basicSetup } from "codemirror";\nimport { markdown } from "@codemirror/lang-markdown";\nnew EditorView({ parent: document.body, extensions: [basicSetup, markdown()] });\n`,
  );
  const kb = (n) => `${(n / 1024).toFixed(1)} KB`;
  console.log(`welcome screen (${welcome.files.length} files): ${kb(welcome.bytes)} gzip`);
  for (const f of welcome.files) console.log(`  ${f}`);
  console.log(`Solid hello-world:                 ${kb(hello)} gzip`);
  console.log(`bare CodeMirror Markdown editor:   ${kb(editor)} gzip`);
  console.log(`goal ≤ ${kb(kGoal)}: ${welcome.bytes <= kGoal ? "met" : "missed"}`);
} finally {
  rmSync(out, { recursive: true, force: true });
}
