// Starts the page test server (a real page handler over the built interface)
// on a copy of a fixture vault and reads its ready line. With editor it
// serves the whole editor window over copies of vaults (folders, the first
// one shown, none when show is false) and a folder dialog answering choose,
// with the stylesheets themes as the user's own themes and interfaceScale
// as the launch's interface scale.
// With edition it serves the flashcards window over copies of vaults (on its
// list in that order) with the front-ends of plugins (plugin folders, each
// one's id its folder name); brokenList spoils the vault list once open.
// The editor runs the plugins' backends; env adds variables to the server's
// environment, and its plugins get the QUORL_TEST_* ones.
import { spawn } from "node:child_process";
import { existsSync } from "node:fs";
import { mkdir, mkdtemp, rm, writeFile } from "node:fs/promises";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { createInterface } from "node:readline";
import { fileURLToPath } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));
export const pagesDir = join(here, "..", "..");

export function serverBinary() {
  const fromEnv = process.env.QUORL_PAGE_TEST_SERVER;
  if (fromEnv) return fromEnv;
  return join(pagesDir, "..", "build", "libs/core/kernel/container/testing/pageserver/quorl_page_test_server");
}

// The SDK's sample plugin program, a backend for plugin folders.
export function samplePluginBinary() {
  const binary =
    process.env.QUORL_SAMPLE_PLUGIN || join(pagesDir, "..", "build", "libs/plugin/sdk/testing/sampleplugin/quorl_sampleplugin");
  if (!existsSync(binary)) throw new Error(`no sample plugin at ${binary}: build quorl_sampleplugin first`);
  return binary;
}

// A fixture folder of files {relative path: content}, removed by the returned cleanup.
export async function fixture(files) {
  const dir = await mkdtemp(join(tmpdir(), "quorl pages "));
  for (const [path, content] of Object.entries(files)) {
    const full = join(dir, path);
    await mkdir(dirname(full), { recursive: true });
    await writeFile(full, content);
  }
  return { dir, remove: () => rm(dir, { recursive: true, force: true }) };
}

export async function startServer({
  vault,
  vaults = [],
  editor = false,
  edition = false,
  plugins = [],
  brokenList = false,
  choose,
  port = 0,
  token,
  show = true,
  themes = [],
  interfaceScale,
  env = {},
} = {}) {
  const binary = serverBinary();
  if (!existsSync(binary)) throw new Error(`no test server at ${binary}: build quorl_page_test_server first`);
  const args = ["--port", String(port)];
  if (editor) args.push("--editor");
  if (edition) args.push("--edition");
  for (const folder of plugins) args.push("--plugin", folder);
  if (brokenList) args.push("--broken-list");
  for (const folder of vault ? [vault, ...vaults] : vaults) args.push("--vault", folder);
  if (choose) args.push("--choose", choose);
  if (token) args.push("--token", token);
  if (!show) args.push("--no-vault");
  for (const file of themes) args.push("--theme", file);
  if (interfaceScale !== undefined) args.push("--interface-scale", String(interfaceScale));
  const child = spawn(binary, args, { stdio: ["ignore", "pipe", "inherit"], env: { ...process.env, ...env } });
  const lines = createInterface({ input: child.stdout });
  const ready = await new Promise((resolve, reject) => {
    child.once("exit", (code) => reject(new Error(`test server ended with ${code} before it was ready`)));
    lines.once("line", (line) => resolve(JSON.parse(line)));
  });
  child.removeAllListeners("exit");
  const exited = new Promise((resolve) => child.once("exit", resolve));
  return {
    ...ready,
    port: Number(new URL(ready.url).port),
    async control(what, query = {}) {
      const q = new URLSearchParams(query).toString();
      const reply = await fetch(`${ready.url}/__test/${ready.token}/${what}${q ? `?${q}` : ""}`, { method: "POST" });
      return { status: reply.status, text: await reply.text() };
    },
    async stop() {
      if (child.exitCode === null) child.kill("SIGTERM");
      await exited;
    },
  };
}
