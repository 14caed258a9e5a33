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
//
// The page reaches the server through nghttpx, over HTTP/2 and TLS on a
// certificate made for this run (see startProxy): over HTTP/1.1 Chromium
// keeps at most six connections to a host, and an editor page holds one for
// each stream it follows, so a seventh call would wait for ever. The
// window's own webview has no such limit. pageUrl is the address to open
// the page at (the browser context must ignore the certificate, as
// openPage's does); url is the server's own HTTP/1.1 address, for the
// test's own calls. With http2 false there is no proxy and both are the
// same.
import { execFile, spawn, spawnSync } from "node:child_process";
import { existsSync, mkdtempSync, rmSync } from "node:fs";
import { chmod, copyFile, mkdir, mkdtemp, rm, writeFile } from "node:fs/promises";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { createInterface } from "node:readline";
import { fileURLToPath } from "node:url";
import { promisify } from "node:util";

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

// The sample plugin program laid out as the backend at path (a plugin
// folder's entrypoint), executable.
export async function layBackend(path) {
  await mkdir(dirname(path), { recursive: true });
  await copyFile(samplePluginBinary(), path);
  await chmod(path, 0o755);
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

// The plugin folder the build laid out for a bundled plugin: in the tree
// the tests run from (ctest names it), else the default build tree.
export const bundledPluginFolder = (id) => join(process.env.QUORL_BUNDLED_PLUGINS || join(pagesDir, "..", "build", "bundled-plugins"), id);

export const nghttpxPath = process.env.QUORL_NGHTTPX ?? "/usr/sbin/nghttpx";

// A self-signed certificate for 127.0.0.1, made once for this process with
// the openssl program and removed as the process ends.
let certificate;
function runCertificate() {
  certificate ??= (async () => {
    const dir = mkdtempSync(join(tmpdir(), "quorl tls "));
    process.once("exit", () => rmSync(dir, { recursive: true, force: true }));
    const key = join(dir, "key.pem");
    const cert = join(dir, "cert.pem");
    await promisify(execFile)("openssl", [
      "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
      "-keyout", key, "-out", cert, "-days", "2", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1",
    ]);
    return { key, cert };
  })();
  return certificate;
}

// The run's certificate for 127.0.0.1 ({key, cert}, file paths), for a
// stand-in service a test serves over HTTPS; a program trusts it through
// SSL_CERT_FILE.
export const testCertificate = () => runCertificate();

// A port of 127.0.0.1 nobody listens on just now.
async function freePort() {
  const probe = createServer();
  await new Promise((resolve, reject) => {
    probe.once("error", reject);
    probe.listen(0, "127.0.0.1", resolve);
  });
  const { port } = probe.address();
  await new Promise((resolve) => probe.close(resolve));
  return port;
}

// Longer than any test runs: the page's streams may stay quiet for all of
// it, and the proxy must cut none of them.
const kQuiet = "1h";

// nghttpx on 127.0.0.1:port, in front of the HTTP/1.1 server on backend.
// It fails with taken set when another process holds the port.
export async function startProxy({ port, backend }) {
  const { key, cert } = await runCertificate();
  const args = [
    "--conf=/dev/null",
    "--single-process",
    `--frontend=127.0.0.1,${port}`,
    `--backend=127.0.0.1,${backend};;proto=http/1.1`,
    "--workers=1",
    "--no-ocsp",
    "--no-via",
    // A stream the page follows is one backend connection, all of them open at once.
    "--backend-connections-per-frontend=0",
    `--frontend-http2-read-timeout=${kQuiet}`,
    `--frontend-read-timeout=${kQuiet}`,
    `--frontend-write-timeout=${kQuiet}`,
    `--frontend-keep-alive-timeout=${kQuiet}`,
    "--stream-read-timeout=0",
    "--stream-write-timeout=0",
    `--backend-read-timeout=${kQuiet}`,
    `--backend-write-timeout=${kQuiet}`,
    key,
    cert,
  ];
  // Started through setpriv so that it ends with this process even when this
  // one is killed: nghttpx reads no input whose end could tell it.
  const child = spawn("setpriv", ["--pdeathsig", "TERM", nghttpxPath, ...args], { stdio: ["ignore", "ignore", "pipe"] });
  const lines = createInterface({ input: child.stderr });
  const said = [];
  const listening = `Listening on 127.0.0.1:${port}`;
  await new Promise((resolve, reject) => {
    child.once("error", reject);
    child.once("exit", (code) => {
      const err = new Error(`nghttpx ended with ${code} before it listened:\n${said.join("\n")}`);
      err.taken = said.some((line) => line.includes("Address already in use"));
      reject(err);
    });
    lines.on("line", (line) => {
      said.push(line);
      if (line.includes(listening)) resolve();
    });
  });
  child.removeAllListeners("exit");
  // Its notices say what it started; whatever else it says goes to the test's output.
  lines.removeAllListeners("line");
  lines.on("line", (line) => {
    if (!line.includes(" NOTICE ")) process.stderr.write(`nghttpx: ${line}\n`);
  });
  const exited = new Promise((resolve) => child.once("exit", resolve));
  return {
    async stop() {
      if (child.exitCode === null && child.signalCode === null) child.kill("SIGTERM");
      await exited;
    },
  };
}

// port is the one the page is opened on: the proxy's, or without it the
// server's own.
export async function startServer({ http2 = true, port = 0, ...options } = {}) {
  if (!http2) {
    const server = await startTestServer({ ...options, port });
    return { ...server, pageUrl: server.url };
  }
  // Another process may take the free port before the proxy does; then
  // both start again on another.
  for (let attempt = 1; ; attempt++) {
    const publicPort = port || (await freePort());
    const origin = `https://127.0.0.1:${publicPort}`;
    const server = await startTestServer({ ...options, publicOrigin: origin });
    let proxy;
    try {
      proxy = await startProxy({ port: publicPort, backend: server.port });
    } catch (err) {
      await server.stop();
      if (err.taken && !port && attempt < 10) continue;
      throw err;
    }
    return {
      ...server,
      pageUrl: origin,
      port: publicPort,
      async stop() {
        await proxy.stop();
        await server.stop();
      },
    };
  }
}

async function startTestServer({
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
  publicOrigin,
}) {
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
  if (publicOrigin) args.push("--public-origin", publicOrigin);
  // The user's folders are the server's own: what the window and its plugins
  // keep there (the plugins' vault caches, fetched runtimes) stays out of the
  // developer's home, and no run finds what an earlier one left.
  const home = await mkdtemp(join(tmpdir(), "quorl-page-home-"));
  const folders = { HOME: join(home, "home") };
  for (const [name, folder] of [["XDG_CACHE_HOME", "cache"], ["XDG_DATA_HOME", "data"], ["XDG_CONFIG_HOME", "config"], ["XDG_STATE_HOME", "state"]]) {
    folders[name] = join(home, folder);
  }
  for (const folder of Object.values(folders)) await mkdir(folder, { recursive: true });
  // The server ends when its standard input does: killed, this process
  // leaves no server (and no plugins) behind.
  const child = spawn(binary, args, { stdio: ["pipe", "pipe", "inherit"], env: { ...process.env, ...folders, ...env } });
  const lines = createInterface({ input: child.stdout });
  const ready = await new Promise((resolve, reject) => {
    child.once("exit", (code) => reject(new Error(`test server ended with ${code} before it was ready`)));
    lines.once("line", (line) => resolve(JSON.parse(line)));
  });
  child.removeAllListeners("exit");
  const exited = new Promise((resolve) => child.once("exit", (code, signal) => resolve({ code, signal })));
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
      const end = await endedOrStuck(child, exited);
      await rm(home, { recursive: true, force: true });
      // The server ends cleanly when told to: a crash in its closing (a part
      // freed before another that still reads it) is a fault of the
      // program's closing, which the programs share.
      if (end.code !== 0) throw new Error(`the page test server ended ${end.signal ? `by ${end.signal}` : `with ${end.code}`} when told to stop`);
    },
  };
}

// How long the server may take to end once told to: far above what its
// ending takes, even under the sanitizers on a busy machine.
const kEndLimitMs = 90_000;

// Waits for the server to end. One that has not ended in time is stuck in
// its ending, a fault of the program: its threads' stacks go to the test's
// output (when gdb is there), it is killed, and the test fails saying so
// rather than hanging until ctest gives up on the whole file.
async function endedOrStuck(child, exited) {
  let timer;
  const late = new Promise((resolve) => (timer = setTimeout(() => resolve("late"), kEndLimitMs)));
  const how = await Promise.race([exited, late]);
  clearTimeout(timer);
  if (how !== "late") return how;
  const stacks = spawnSync("gdb", ["-p", String(child.pid), "-batch", "-ex", "thread apply all bt"], { encoding: "utf8", timeout: 60_000 });
  process.stderr.write(`the page test server did not end within ${kEndLimitMs} ms; its threads:\n${stacks.stdout ?? ""}${stacks.stderr ?? ""}\n`);
  child.kill("SIGKILL");
  await exited;
  throw new Error(`the page test server did not end within ${kEndLimitMs} ms of being told to`);
}
