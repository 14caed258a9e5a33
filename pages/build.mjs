// Builds the pages the window shows into the folders the program embeds:
//   app/index.html, app/built/ (names carry a content hash), app/sdk/ (stable names)
//   flashcards/index.html, flashcards/built/, flashcards/sdk/
// Every step is deterministic, so two builds give the same bytes.
import { execFileSync } from "node:child_process";
import { createHash } from "node:crypto";
import { mkdirSync, readdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { dirname, join, relative } from "node:path";
import { fileURLToPath } from "node:url";
import * as esbuild from "esbuild";
import { solidPlugin } from "esbuild-plugin-solid";

const here = dirname(fileURLToPath(import.meta.url));
const repo = join(here, "..");
// "--out DIR" writes the pages below DIR instead of here (the build test
// builds twice that way and compares the bytes).
const outAt = process.argv.indexOf("--out");
const out = outAt > 0 ? process.argv[outAt + 1] : here;
const gen = join(here, "gen");

// The shared modules: plugin front-ends and the pages import them by these
// absolute paths, so one Solid instance serves everything in the window.
export const sdkModules = {
  "solid-js": "/sdk/solid-js.js",
  "solid-js/web": "/sdk/solid-js-web.js",
  "solid-js/store": "/sdk/solid-js-store.js",
  "@quorl/codemirror": "/sdk/codemirror.js",
  "@quorl/kit": "/sdk/kit.js",
  "@quorl/quorl": "/sdk/quorl.js",
};
const sdkEntries = {
  "solid-js": "sdk/solid-js.ts",
  "solid-js-web": "sdk/solid-js-web.ts",
  "solid-js-store": "sdk/solid-js-store.ts",
  codemirror: "sdk/codemirror.ts",
  kit: "sdk/kit.tsx",
  quorl: "sdk/quorl.ts",
};

function generateClients() {
  rmSync(gen, { recursive: true, force: true });
  mkdirSync(gen, { recursive: true });
  const protoDir = join(repo, "libs/shared/protocol");
  const protos = readdirSync(join(protoDir, "quorl/v1"))
    .filter((name) => name.endsWith(".proto"))
    .sort()
    .map((name) => `quorl/v1/${name}`);
  execFileSync(
    "protoc",
    [
      `--plugin=protoc-gen-es=${join(here, "node_modules/.bin/protoc-gen-es")}`,
      `--es_out=${gen}`,
      "--es_opt=target=ts,import_extension=none",
      `-I${protoDir}`,
      ...protos,
    ],
    { cwd: protoDir, stdio: "inherit" },
  );
  const names = protos.map((p) => p.replace(/\.proto$/, "_pb"));
  writeFileSync(join(gen, "all.ts"), names.map((n) => `export * from "./${n}";\n`).join(""));
}

// Maps the shared modules to their absolute paths, except the one being built.
function sharedModules(self) {
  return {
    name: "quorl-sdk",
    setup(build) {
      build.onResolve({ filter: /^(solid-js(\/web|\/store)?|@quorl\/(kit|quorl|codemirror))$/ }, (args) => {
        if (args.path === self) return undefined;
        return { path: sdkModules[args.path], external: true };
      });
    },
  };
}

const common = {
  bundle: true,
  format: "esm",
  platform: "browser",
  target: "es2022",
  minify: true,
  legalComments: "none",
  charset: "utf8",
  absWorkingDir: here,
  logLevel: "warning",
  write: false,
};

function writeOutputs(result, outdir) {
  for (const file of result.outputFiles) {
    mkdirSync(dirname(file.path), { recursive: true });
    writeFileSync(file.path, file.contents);
  }
  return result.outputFiles.map((f) => relative(outdir, f.path));
}

async function buildSdk(outdir) {
  for (const [name, entry] of Object.entries(sdkEntries)) {
    const self = Object.keys(sdkModules).find((k) => sdkModules[k] === `/sdk/${name}.js`);
    const result = await esbuild.build({
      ...common,
      entryPoints: { [name]: join(here, entry) },
      outdir,
      plugins: [sharedModules(self), solidPlugin({ solid: { generate: "dom" } })],
    });
    writeOutputs(result, outdir);
  }
}

function css(input, content) {
  const css = join(gen, `${content.replace(/\W/g, "_")}.css`);
  execFileSync(
    join(here, "node_modules/.bin/tailwindcss"),
    ["-c", join(here, "tailwind.config.cjs"), "-i", join(here, input), "-o", css, "--minify", "--content", content],
    { cwd: here, stdio: ["ignore", "ignore", "inherit"], env: { ...process.env, BROWSERSLIST_IGNORE_OLD_DATA: "1" } },
  );
  return readFileSync(css);
}

const kIcon =
  '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 16 16"><circle cx="8" cy="8" r="6" fill="none" stroke="#3b5bdb" stroke-width="2"/><path d="M11 11l3 3" stroke="#3b5bdb" stroke-width="2"/></svg>\n';

function hashed(name, ext, data) {
  const digest = createHash("sha256").update(data).digest("hex").slice(0, 12);
  return `${name}-${digest}${ext}`;
}

async function buildPage({ folder, title, entry, content }) {
  const root = join(out, folder);
  const built = join(root, "built");
  rmSync(built, { recursive: true, force: true });
  rmSync(join(root, "sdk"), { recursive: true, force: true });
  mkdirSync(built, { recursive: true });
  await buildSdk(join(root, "sdk"));
  const result = await esbuild.build({
    ...common,
    entryPoints: { main: join(here, entry) },
    outdir: built,
    splitting: true,
    entryNames: "[name]-[hash]",
    chunkNames: "chunk-[hash]",
    plugins: [sharedModules(""), solidPlugin({ solid: { generate: "dom" } })],
  });
  const files = writeOutputs(result, built);
  const script = files.find((f) => /^main-.*\.js$/.test(f));
  const style = css("style.css", content);
  const styleName = hashed("style", ".css", style);
  writeFileSync(join(built, styleName), style);
  const iconName = hashed("icon", ".svg", kIcon);
  writeFileSync(join(built, iconName), kIcon);
  // No inline script: the window's policy allows scripts of its own origin only.
  const html = `<!doctype html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>${title}</title>
<link rel="icon" href="/built/${iconName}">
<link rel="stylesheet" href="/built/${styleName}">
<script type="module" src="/built/${script}"></script>
</head>
<body>
<div id="root"><div class="quorl-loading" role="status" aria-label="quorl"><span class="quorl-spinner"></span>quorl</div></div>
</body>
</html>
`;
  writeFileSync(join(root, "index.html"), html);
}

generateClients();
await buildPage({ folder: "app", title: "quorl", entry: "app/src/main.tsx", content: "{app/src,sdk}/**/*.{ts,tsx}" });
await buildPage({
  folder: "flashcards",
  title: "quorl flashcards",
  entry: "flashcards/src/main.tsx",
  content: "{flashcards/src,sdk}/**/*.{ts,tsx}",
});
