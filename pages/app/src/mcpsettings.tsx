// The MCP server's settings, in the settings tab in place of its plain rows:
// switched on or off, the loopback port outside clients connect to, and the
// token they send. The page makes a new token itself, shows it once, with a
// copy button, for the user to give the client, and writes only its SHA-256
// to the settings, so that nothing that reads the settings later (any page
// module among them) learns it; afterwards it says only whether one is set.
// A token an earlier version wrote in the clear is put away the same way
// when the tab shows, and keeps serving its clients. The tools it lends are those of every tool
// plugin that is on (read-write ones too: the server may write). While an
// outside client holds a connection the host keeps the server's process for
// its listener, which the line at the top says.
import { createEffect, createSignal, For, onCleanup, Show } from "solid-js";
import { keepStreaming, type Notices } from "@quorl/kit";
import { clientOf, PluginService, type PluginInfo, type PluginProcess } from "@quorl/quorl";
import { kButton } from "./dialogs";
import { CommittedField } from "./settingrows";

export const kMcpServer = "qx.quorl.agents.mcp.server";
// The holder the host's listeners take while they forward a connection.
const kListenerHolder = "Listeners";

const processes = clientOf(PluginService, "settings");

// 32 random bytes as 64 lower-case hexadecimal digits.
export function newToken(): string {
  return Array.from(crypto.getRandomValues(new Uint8Array(32)), (b) => b.toString(16).padStart(2, "0")).join("");
}

// How the settings hold a token: its SHA-256 behind this prefix, which the
// server compares with the digest of the token a client sends.
export const kTokenDigestPrefix = "sha256:";

export async function tokenDigest(token: string): Promise<string> {
  const digest = await crypto.subtle.digest("SHA-256", new TextEncoder().encode(token));
  return kTokenDigestPrefix + Array.from(new Uint8Array(digest), (b) => b.toString(16).padStart(2, "0")).join("");
}

// Whether an outside client is connected: the server's process is held for
// a connection its listener forwards.
export function isClientConnected(running: Pick<PluginProcess, "pluginId" | "holders">[]): boolean {
  return running.some((p) => p.pluginId === kMcpServer && p.holders.some((h) => h.who === kListenerHolder));
}

const valueOf = (plugin: PluginInfo, key: string): unknown => {
  const s = plugin.settings.find((x) => x.key === key);
  try {
    return JSON.parse(s?.valueJson || s?.defaultJson || "null");
  } catch {
    return null;
  }
};

const fieldClass = "rounded border q-line bg-transparent px-2 py-1";

// Whether the settings file (its text as written) switches the server on:
// its "enabled" where it says, else the manifest's default.
export function isServerOn(written: string, plugin: Pick<PluginInfo, "isOffByDefault">): boolean {
  try {
    const enabled = JSON.parse(written || "{}")?.[kMcpServer]?.enabled;
    if (typeof enabled === "boolean") return enabled;
  } catch {
    // A file that does not read leaves the default.
  }
  return !plugin.isOffByDefault;
}

export function McpServerSettings(props: {
  plugin: PluginInfo;
  plugins: PluginInfo[];
  written: string;
  notices: Notices;
  write: (at: string[], json: string) => Promise<unknown>;
}) {
  // The token just made, until the user puts it away or the tab closes (the
  // rows stay through the writes); it lives in this page's memory only.
  const [shown, setShown] = createSignal("");
  const [copied, setCopied] = createSignal(false);
  const [running, setRunning] = createSignal<PluginProcess[]>([]);
  onCleanup(
    keepStreaming({
      notices: props.notices,
      source: "settings",
      open: (signal) => processes.watchPluginProcesses({}, { signal }),
      onMessage: (m) => setRunning(m.processes),
    }),
  );
  const enabled = () => isServerOn(props.written, props.plugin);
  const stored = () => String(valueOf(props.plugin, "token") ?? "").trim();
  const hasToken = () => stored() !== "";
  // A token in the clear (written before digests were) becomes its digest;
  // once per value, so that a failed write is not repeated on every change.
  let putAway = "";
  createEffect(() => {
    const plain = stored();
    if (plain === "" || plain.startsWith(kTokenDigestPrefix) || plain === putAway) return;
    putAway = plain;
    void tokenDigest(plain).then((digest) => props.write([kMcpServer, "token"], JSON.stringify(digest)));
  });
  const toolPlugins = () => props.plugins.filter((p) => p.id !== kMcpServer && p.capabilities.includes("tools"));
  const makeToken = async () => {
    const token = newToken();
    let digest: string;
    try {
      digest = await tokenDigest(token);
    } catch {
      props.notices.show({ id: "mcp-token-make", source: "settings", kind: "error", text: "A token could not be made here." });
      return;
    }
    setCopied(false);
    setShown(token);
    void props.write([kMcpServer, "token"], JSON.stringify(digest));
  };
  const copy = async () => {
    try {
      await navigator.clipboard.writeText(shown());
      setCopied(true);
    } catch {
      props.notices.show({ id: "mcp-token-copy", source: "settings", kind: "error", text: "The token could not be copied; select it and copy it by hand." });
    }
  };
  return (
    <div class="flex flex-col gap-3 py-3" data-testid="mcp-settings">
      <p class="text-sm" data-testid="mcp-client">
        {isClientConnected(running()) ? "An outside client is connected now." : "No outside client is connected."}
      </p>
      <label class="flex items-center justify-between gap-6">
        <span class="font-medium">Serve the tools to MCP clients on this computer</span>
        <input
          type="checkbox"
          class="h-4 w-4"
          data-testid="mcp-enabled"
          checked={enabled()}
          onChange={(e) => void props.write([kMcpServer, "enabled"], JSON.stringify(e.currentTarget.checked))}
        />
      </label>
      <label class="flex items-center justify-between gap-6">
        <span class="font-medium">Port</span>
        <CommittedField
          type="number"
          class={`${fieldClass} w-28`}
          data-testid="mcp-port"
          min={1024}
          max={65535}
          value={String(Number(valueOf(props.plugin, "port") ?? 0))}
          commit={(f) => {
            const n = f.valueAsNumber;
            return Number.isInteger(n) ? props.write([kMcpServer, "port"], JSON.stringify(n)) : undefined;
          }}
        />
      </label>
      <div class="flex flex-col gap-1">
        <div class="flex items-center justify-between gap-6">
          <span class="font-medium">Token</span>
          <span class="flex items-center gap-2">
            <span class="q-muted text-sm" data-testid="mcp-token-state">
              {hasToken() ? "A token is set." : "No token is set: no client can connect."}
            </span>
            <button class={kButton} data-testid="mcp-new-token" onClick={() => void makeToken()}>
              {hasToken() ? "Make a new token" : "Make a token"}
            </button>
          </span>
        </div>
        <Show when={shown()}>
          <div class="flex items-center gap-2" data-testid="mcp-token-once">
            <code class="select-all break-all text-xs" data-testid="mcp-token">
              {shown()}
            </code>
            <button class={kButton} data-testid="mcp-copy" onClick={() => void copy()}>
              {copied() ? "Copied" : "Copy"}
            </button>
            <button class={kButton} data-testid="mcp-token-done" onClick={() => setShown("")}>
              Done
            </button>
          </div>
          <p class="q-muted text-sm">Give it to the client now: it is not shown again. Any program that holds it can use every tool below.</p>
        </Show>
      </div>
      <div>
        <span class="font-medium">Tools it lends</span>
        <Show when={toolPlugins().length > 0} fallback={<p class="q-muted text-sm">No plugin that offers tools is installed.</p>}>
          <ul class="text-sm" data-testid="mcp-tools">
            <For each={toolPlugins()}>{(p) => <li>{`${p.name || p.id}: every tool, reading and writing`}</li>}</For>
          </ul>
        </Show>
      </div>
    </div>
  );
}
