// Builds the pages the window shows into the folders the program embeds:
//   app/index.html, app/built/ (names carry a content hash), app/sdk/ (stable names)
//   flashcards/index.html, flashcards/built/, flashcards/sdk/
// and each plugin's front-end (plugins/<name>/frontend/index.ts) into
// plugins/<name>/dist/index.js beside its manifest, which the plugin's
// folder lays out.
// Every step is deterministic, so two builds give the same bytes.
import { execFileSync } from "node:child_process";
import { createHash } from "node:crypto";
import { existsSync, mkdirSync, readdirSync, readFileSync, rmSync, statSync, writeFileSync } from "node:fs";
import { delimiter, dirname, join, relative } from "node:path";
import { fileURLToPath } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));
const repo = join(here, "..");
// "--out DIR" writes the pages below DIR instead of here (the build test
// builds twice that way and compares the bytes).
const outAt = process.argv.indexOf("--out");
const out = outAt > 0 ? process.argv[outAt + 1] : here;
const gen = join(out, "gen");
const protoDir = join(repo, "libs/shared/protocol");
const pluginsDir = join(repo, "plugins");
const isMain = process.argv[1] === fileURLToPath(import.meta.url);

// `make run` calls this build every time, so a build in place whose inputs
// are those of the last one and whose outputs are still as it wrote them is
// skipped ("--force" builds anyway). The inputs are read by content, not by
// time: every file here but the outputs, the tests and the installed packages
// (which their lock file stands for), the .proto files the clients come from,
// the plugins' front-end sources, and the protoc and Node that run. The
// outputs' digests (the plugins' dist/ folders among them) are kept in a
// stamp in gen/ that each complete build writes last.
const outputs = ["gen", "app/index.html", "app/frame.html", "app/built", "app/sdk", "flashcards/index.html", "flashcards/frame.html", "flashcards/built", "flashcards/sdk"];
const notInputs = new Set([...outputs, "node_modules", "test", "test-results", "bench"]);
const stamp = join(gen, ".inputs.json");

// The plugins with a front-end, by folder name, in a stable order.
function pluginFrontends() {
  if (!existsSync(pluginsDir)) return [];
  return readdirSync(pluginsDir)
    .sort()
    .filter((name) => existsSync(join(pluginsDir, name, "frontend/index.ts")));
}
// Where a plugin's front-end is written: beside its manifest, or below --out.
const pluginDist = (name) => (outAt > 0 ? join(out, "plugins", name, "dist") : join(pluginsDir, name, "dist"));

function sha256(data) {
  return createHash("sha256").update(data).digest("hex");
}

// Every file below `dir` (a file or folder named relative to `root`), by its
// relative name with "/" between folders, in a stable order.
function filesBelow(root, dir, skip = () => false) {
  const full = join(root, dir);
  if (!existsSync(full)) return [];
  if (!statSync(full).isDirectory()) return [dir];
  return readdirSync(full)
    .sort()
    .flatMap((name) => {
      const rel = dir ? `${dir}/${name}` : name;
      return skip(rel) ? [] : filesBelow(root, rel, skip);
    });
}

function inputsDigest() {
  const hash = createHash("sha256");
  const add = (label, data) => hash.update(`${label}\0${sha256(data)}\n`);
  for (const rel of filesBelow(here, "", (rel) => notInputs.has(rel))) add(rel, readFileSync(join(here, rel)));
  add("installed", existsSync(join(here, "node_modules/.package-lock.json")) ? readFileSync(join(here, "node_modules/.package-lock.json")) : "");
  for (const rel of filesBelow(protoDir, "quorl/v1")) add(`proto/${rel}`, readFileSync(join(protoDir, rel)));
  for (const name of pluginFrontends()) {
    for (const rel of filesBelow(pluginsDir, `${name}/frontend`)) add(`plugins/${rel}`, readFileSync(join(pluginsDir, rel)));
  }
  const protoc = (process.env.PATH ?? "").split(delimiter).map((d) => join(d, "protoc")).find((p) => existsSync(p));
  const protocStat = protoc ? statSync(protoc) : null;
  add("protoc", protocStat ? `${protoc} ${protocStat.size} ${protocStat.mtimeMs}` : "");
  add("node", process.version);
  return hash.digest("hex");
}

function outputDigests() {
  const digests = {};
  for (const dir of outputs) {
    for (const rel of filesBelow(out, dir)) if (join(out, rel) !== stamp) digests[rel] = sha256(readFileSync(join(out, rel)));
  }
  for (const name of pluginFrontends()) {
    const dist = pluginDist(name);
    for (const rel of filesBelow(dist, "")) digests[`plugins/${name}/dist/${rel}`] = sha256(readFileSync(join(dist, rel)));
  }
  return digests;
}

function upToDate(inputs) {
  if (!existsSync(stamp)) return false;
  let last;
  try {
    last = JSON.parse(readFileSync(stamp, "utf8"));
  } catch {
    return false;
  }
  return last.inputs === inputs && JSON.stringify(last.outputs) === JSON.stringify(outputDigests());
}

const inPlace = isMain && outAt < 0;
const inputs = inPlace ? inputsDigest() : null;
if (inPlace && !process.argv.includes("--force") && upToDate(inputs)) process.exit(0);

// Loaded only for a build: they take most of a skipped build's time.
const esbuild = await import("esbuild");
const { solidPlugin } = await import("esbuild-plugin-solid");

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
  // The runtime of a plugin's frame, which frame.html loads.
  frame: "sdk/frame.ts",
};

function generateClients() {
  rmSync(gen, { recursive: true, force: true });
  mkdirSync(gen, { recursive: true });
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
      // The clients generated by this build, wherever it writes.
      build.onResolve({ filter: /^\.\.\/gen\/all$/ }, () => ({ path: join(gen, "all.ts") }));
      build.onResolve({ filter: /^(solid-js(\/web|\/store)?|@quorl\/(kit|quorl|codemirror))$/ }, (args) => {
        if (args.path === self) return undefined;
        return { path: sdkModules[args.path], external: true };
      });
    },
  };
}

export const common = {
  bundle: true,
  format: "esm",
  platform: "browser",
  target: "es2022",
  minify: true,
  legalComments: "none",
  charset: "utf8",
  absWorkingDir: here,
  // Generated clients written elsewhere (--out) still take the packages from here.
  nodePaths: [join(here, "node_modules")],
  logLevel: "warning",
  write: false,
  // The type checker's paths (which give the plugins' front-ends outside
  // this folder the packages here) are not the bundler's: the shared
  // modules are mapped above, and a package resolves as Node resolves it.
  tsconfigRaw: {},
};

// The files of one page, by full path, written at the end by sync.
class Output {
  files = new Map();
  add(path, data) {
    this.files.set(path, Buffer.from(data));
  }
  addResult(result, outdir) {
    for (const file of result.outputFiles) this.add(file.path, file.contents);
    return result.outputFiles.map((f) => relative(outdir, f.path));
  }
  // Writes only what changed and removes what is no longer made, below the
  // given folders, so an unchanged page keeps its files' times and the
  // program that embeds them is not relinked.
  sync(folders) {
    for (const folder of folders) {
      if (!existsSync(folder)) continue;
      for (const path of listFiles(folder)) if (!this.files.has(path)) rmSync(path);
    }
    for (const [path, data] of this.files) {
      if (existsSync(path) && readFileSync(path).equals(data)) continue;
      mkdirSync(dirname(path), { recursive: true });
      writeFileSync(path, data);
    }
  }
}

function listFiles(dir) {
  return readdirSync(dir).flatMap((name) => {
    const full = join(dir, name);
    return statSync(full).isDirectory() ? listFiles(full) : [full];
  });
}

async function buildSdk(outdir, output) {
  for (const [name, entry] of Object.entries(sdkEntries)) {
    const self = Object.keys(sdkModules).find((k) => sdkModules[k] === `/sdk/${name}.js`);
    const result = await esbuild.build({
      ...common,
      entryPoints: { [name]: join(here, entry) },
      outdir,
      plugins: [sharedModules(self), solidPlugin({ solid: { generate: "dom" } })],
    });
    output.addResult(result, outdir);
  }
}

function css(input, content) {
  const css = join(gen, `${content.replace(/\W/g, "_")}.css`);
  execFileSync(
    join(here, "node_modules/.bin/tailwindcss"),
    ["-c", join(here, "tailwind.config.cjs"), "-i", join(here, input), "-o", css, "--minify", "--content", content],
    // Its progress lines go nowhere; a failure throws with what it wrote.
    { cwd: here, stdio: ["ignore", "ignore", "pipe"], env: { ...process.env, BROWSERSLIST_IGNORE_OLD_DATA: "1" } },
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
  const output = new Output();
  await buildSdk(join(root, "sdk"), output);
  const result = await esbuild.build({
    ...common,
    entryPoints: { main: join(here, entry) },
    outdir: built,
    splitting: true,
    entryNames: "[name]-[hash]",
    chunkNames: "chunk-[hash]",
    plugins: [sharedModules(""), solidPlugin({ solid: { generate: "dom" } })],
  });
  const files = output.addResult(result, built);
  const script = files.find((f) => /^main-.*\.js$/.test(f));
  const style = css("style.css", content);
  const styleName = hashed("style", ".css", style);
  output.add(join(built, styleName), style);
  const iconName = hashed("icon", ".svg", kIcon);
  output.add(join(built, iconName), kIcon);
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
  output.add(join(root, "index.html"), html);
  // The document of a plugin front-end's frame, served at the plugin's own
  // origin: the page's stylesheet and the frame runtime, with the Solid it
  // draws with fetched beside it. The kit and the window's clients are not
  // preloaded here: their parse would hold up the runtime's first steps of
  // a front-end that does not import them. The window names in a plugin's
  // own copy of the document its module and the shared modules that module
  // imports as it loads.
  const frame = `<!doctype html>
<html lang="en">
<head>
<meta charset="utf-8">
<link rel="stylesheet" href="/built/${styleName}">
${["solid-js", "solid-js-web"].map((m) => `<link rel="modulepreload" href="/sdk/${m}.js">\n`).join("")}<script type="module" src="/sdk/frame.js"></script>
</head>
<body class="quorl-frame"></body>
</html>
`;
  output.add(join(root, "frame.html"), frame);
  output.sync([built, join(root, "sdk")]);
}

// A plugin's front-end: one module that takes the shared modules from the
// page, so that it runs on the page's one Solid instance.
async function buildFrontend(name) {
  const dist = pluginDist(name);
  const output = new Output();
  const result = await esbuild.build({
    ...common,
    entryPoints: { index: join(pluginsDir, name, "frontend/index.ts") },
    outdir: dist,
    plugins: [sharedModules(""), solidPlugin({ solid: { generate: "dom" } })],
  });
  output.addResult(result, dist);
  output.sync([dist]);
}

// The utility classes a front-end uses come with the page's stylesheet.
const kFrontendClasses = "../plugins/*/frontend/**/*.{ts,tsx}";

// Run as a script (not imported by the benchmark).
if (isMain) {
  generateClients();
  await buildPage({ folder: "app", title: "quorl", entry: "app/src/main.tsx", content: `{app/src,sdk}/**/*.{ts,tsx},${kFrontendClasses}` });
  await buildPage({
    folder: "flashcards",
    title: "quorl flashcards",
    entry: "flashcards/src/main.tsx",
    content: `{flashcards/src,sdk}/**/*.{ts,tsx},${kFrontendClasses}`,
  });
  for (const name of pluginFrontends()) await buildFrontend(name);
  if (inPlace) writeFileSync(stamp, `${JSON.stringify({ inputs, outputs: outputDigests() }, null, 1)}\n`);
}

export { solidPlugin };
