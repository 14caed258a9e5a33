// The bundled tool plugins (their folders as the build lays them out) in
// the editor window, for the browser tests of their front-ends.
import { existsSync } from "node:fs";
import { join } from "node:path";
import { scanned, withVault } from "./editor.mjs";
import { bundledPluginFolder } from "./server.mjs";

export function toolPluginFolder(id) {
  const folder = bundledPluginFolder(id);
  if (!existsSync(join(folder, "dist/index.js"))) throw new Error(`no plugin ${id} with its front-end at ${folder}: build quorl_bundled_plugins first`);
  return folder;
}

// withVault with the plugins (by id) running, once the vault's first scan
// is through; env reaches the plugins' programs.
export async function withToolPlugins(browser, { files, plugins, env = {} }, body, { filter = (p) => p, prepare } = {}) {
  await withVault(
    browser,
    files,
    async (opened) => {
      await scanned(opened.server);
      await body(opened);
    },
    { filter, plugins: plugins.map(toolPluginFolder), env, prepare },
  );
}

// Posts to a plugin's JSON API through the test server, as the page does.
export async function callPlugin(server, service, method, body = {}) {
  const reply = await fetch(`${server.url}/${service}/${method}`, {
    method: "POST",
    headers: { "Content-Type": "application/json" },
    body: JSON.stringify(body),
  });
  const text = await reply.text();
  if (!reply.ok) throw new Error(`${service}/${method}: ${reply.status} ${text}`);
  return JSON.parse(text);
}
