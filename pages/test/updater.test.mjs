// The update check in Debian's chromium against the real plugin host running
// the update check's own program: the front-end sends the running program
// (the window shell's word, stood in here) and shows a quiet notice in the
// status bar only for a newer release of a feed whose signature verifies
// under the key the settings name; the settings view says "unreachable" for
// a feed it cannot reach and tells a feed it cannot trust apart, with no
// error notice; "Check for updates" in the palette checks again and the view
// says when it last checked. The feed is a stand-in on 127.0.0.1 signed
// with a key made for the test.
import assert from "node:assert/strict";
import { generateKeyPairSync, sign } from "node:crypto";
import { existsSync } from "node:fs";
import { createServer } from "node:http";
import { join } from "node:path";
import { test } from "node:test";
import { launchForFile } from "./testing/browser.mjs";
import { importModules } from "./testing/bundle.mjs";
import { runCommand } from "./testing/editor.mjs";
import { eventually } from "./testing/eventually.mjs";
import { withServedPage } from "./testing/page.mjs";
import { bundledPluginFolder, fixture } from "./testing/server.mjs";

const kPluginId = "qx.quorl.tools.updater";
const kRunning = { version: "2026.11.8", build: 2385, platform: "linux" };

function pluginFolder() {
  const folder = bundledPluginFolder(kPluginId);
  if (!existsSync(join(folder, "dist/index.js"))) throw new Error(`no update check plugin with its front-end at ${folder}: build quorl_bundled_plugins first`);
  return folder;
}

// An Ed25519 key pair: its public key as the 64 hexadecimal digits the
// setting takes, and the raw signature of a text.
function keyPair() {
  const { publicKey, privateKey } = generateKeyPairSync("ed25519");
  const der = publicKey.export({ format: "der", type: "spki" });
  return { hex: der.subarray(der.length - 32).toString("hex"), sign: (text) => sign(null, Buffer.from(text), privateKey) };
}

// A release feed on 127.0.0.1 serving files {path: body}; requests lists
// the paths asked for.
async function startFeed(files) {
  const requests = [];
  const server = createServer((req, res) => {
    requests.push(req.url);
    const body = files[req.url];
    if (body === undefined) {
      res.writeHead(404).end();
      return;
    }
    res.writeHead(200, { "Content-Type": "application/json" }).end(body);
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  return { url: `http://127.0.0.1:${server.address().port}`, requests, stop: () => new Promise((resolve) => server.close(resolve)) };
}

const manifestOf = (version, build) =>
  JSON.stringify({
    version,
    build,
    channel: "stable",
    released: "2026-12-01",
    files: [{ name: "quorl.deb", platform: "linux", arch: "x64", kind: "deb", url: "https://dl.example/quorl.deb", size: 5, sha256: "c".repeat(64) }],
  });

async function writeSettings(server, values) {
  const settings = Object.entries(values).map(([key, value]) => ({ at: [kPluginId, key], value: JSON.stringify(value) }));
  const reply = await fetch(`${server.url}/quorl.v1.SettingsService/WriteSettings`, {
    method: "POST",
    headers: { "Content-Type": "application/json" },
    body: JSON.stringify({ settings }),
  });
  assert.equal(reply.status, 200, await reply.text());
}

const browser = await launchForFile();

// The editor with the update check installed, its settings naming the feed
// and the key; body gets the page once the front-end started.
async function withUpdater({ feed, key, program = kRunning }, body) {
  const dir = await fixture({ "Garden/a.md": "# A\n" });
  try {
    await withServedPage(
      browser,
      { editor: true, vaults: [join(dir.dir, "Garden")], plugins: [pluginFolder()] },
      body,
      {
        prepare: async (page, server) => {
          // Before the page loads, so the front-end's first check has them:
          // the host hands the written settings to the plugin once its
          // settings watch sees the file, so wait until a check reads the
          // stand-in feed.
          await writeSettings(server, { channel: "custom", endpoint: `${feed.url}/latest.json`, key });
          await eventually(async () => {
            await fetch(`${server.url}/${kPluginId}/Check`, { method: "POST", headers: { "Content-Type": "application/json" }, body: JSON.stringify({ app: kRunning }) });
            return feed.requests.length > 0;
          });
          feed.requests.length = 0;
          // The window shell tells the page which program runs.
          await page.addInitScript((running) => {
            globalThis.quorlShell = { program: () => running, platform: () => running?.platform ?? "" };
          }, program);
        },
      },
    );
  } finally {
    await dir.remove();
  }
}

// The plugin's views are drawn in frames of its own: its settings view's,
// and its status bar view's once that frame has drawn.
const statusFrame = (page) => page.locator(`[data-settings-view="${kPluginId}/status"]`).frameLocator("iframe");
const barFrame = async (page) => {
  const frame = page.getByTestId("status-bar").frameLocator(`iframe[data-plugin-frame="${kPluginId}"]`);
  await frame.locator("[data-frame-view]").waitFor({ state: "attached" });
  return frame;
};

const openStatus = async (page) => {
  await runCommand(page, "app:settings");
  return statusFrame(page).getByTestId("update-status");
};

test("a newer release of a feed signed with the named key shows the notice; an older one, or a forged one, shows none", async () => {
  const publisher = keyPair();
  const stranger = keyPair();
  const cases = [
    { name: "newer", manifest: manifestOf("2026.11.9", 2400), signer: publisher, state: "available", notice: "Quorl 2026.11.9 is out" },
    { name: "older", manifest: manifestOf("2026.11.7", 2300), signer: publisher, state: "current", notice: undefined },
    { name: "signed by another key", manifest: manifestOf("2026.11.9", 2400), signer: stranger, state: "unreachable", notice: undefined, says: /signature does not verify/ },
  ];
  for (const c of cases) {
    const feed = await startFeed({ "/latest.json": c.manifest, "/latest.json.sig": c.signer.sign(c.manifest) });
    try {
      await withUpdater({ feed, key: publisher.hex }, async ({ page }) => {
        const status = await openStatus(page);
        await status.and(statusFrame(page).locator(`[data-state="${c.state}"]`)).waitFor();
        const notice = (await barFrame(page)).getByTestId("update-notice");
        if (c.notice) await notice.waitFor();
        if (c.notice) assert.equal(await notice.textContent(), c.notice, c.name);
        else assert.equal(await notice.count(), 0, c.name);
        if (c.state === "unreachable") {
          assert.match(await status.getByTestId("update-state").textContent(), c.says);
          assert.equal(await page.locator("[data-notice-kind=error], [role=alert]").count(), 0, c.name);
        }
        // The feed was read, and its signature beside it.
        assert.deepEqual([...new Set(feed.requests)], ["/latest.json", "/latest.json.sig"], c.name);
      });
    } finally {
      await feed.stop();
    }
  }
});

test("a window that does not say which program runs asks nothing and says so", async () => {
  const publisher = keyPair();
  const manifest = manifestOf("2026.11.9", 2400);
  const feed = await startFeed({ "/latest.json": manifest, "/latest.json.sig": publisher.sign(manifest) });
  try {
    await withUpdater({ feed, key: publisher.hex, program: null }, async ({ page }) => {
      const status = await openStatus(page);
      await status.and(statusFrame(page).locator('[data-state="unknown"]')).waitFor();
      assert.equal(await (await barFrame(page)).getByTestId("update-notice").count(), 0);
      assert.deepEqual(feed.requests, []);
    });
  } finally {
    await feed.stop();
  }
});

test("Check for updates in the palette checks again and says when; a feed not trusted reads otherwise than one not reached", async () => {
  const publisher = keyPair();
  const stranger = keyPair();
  const manifest = manifestOf("2026.11.9", 2400);
  const cases = [
    { name: "signed by another key", files: { "/latest.json": manifest, "/latest.json.sig": stranger.sign(manifest) }, cause: "unverified", says: /answered, but its signature does not verify/ },
    { name: "not there", files: {}, cause: "unreachable", says: /^The release feed could not be reached\.$/ },
  ];
  for (const c of cases) {
    const feed = await startFeed(c.files);
    try {
      await withUpdater({ feed, key: publisher.hex }, async ({ page }) => {
        await page.keyboard.press("Control+k");
        await page.keyboard.type("update");
        const first = page.getByTestId("palette-items").locator("[data-command]").first();
        await eventually(async () => (await first.getAttribute("data-command", { timeout: 500 }).catch(() => "")) === "updater.check");
        await page.keyboard.press("Enter");
        const status = statusFrame(page).getByTestId("update-status");
        await status.and(statusFrame(page).locator(`[data-cause="${c.cause}"]`)).waitFor();
        assert.match(await status.getByTestId("update-state").textContent(), c.says, c.name);
        assert.ok(feed.requests.includes("/latest.json"), `${c.name}: the command read the feed`);
        const checked = status.getByTestId("update-checked");
        await eventually(async () => (await checked.textContent()) === "Checked just now");

        // Check now asks again, and the time of the last check moves on.
        const before = await checked.getAttribute("data-checked-at");
        feed.requests.length = 0;
        await status.getByTestId("update-check").click();
        await eventually(async () => (await checked.getAttribute("data-checked-at")) !== before);
        assert.equal(await checked.textContent(), "Checked just now");
        assert.ok(feed.requests.includes("/latest.json"), `${c.name}: Check now read the feed`);
        assert.equal(await page.locator("[data-notice-kind=error], [role=alert]").count(), 0, c.name);
      });
    } finally {
      await feed.stop();
    }
  }
});

test("the time of the last check reads as just now within a minute, then as the time of day", async () => {
  const { checkedText } = await importModules(["../plugins/tools-updater/frontend/checked.ts"]);
  const at = new Date(2026, 11, 2, 9, 5, 0);
  assert.equal(checkedText(undefined, at), "");
  assert.equal(checkedText(at, new Date(at.getTime() + 59_000)), "Checked just now");
  assert.match(checkedText(at, new Date(at.getTime() + 61_000)), /^Checked at 0?9.05/);
  assert.match(checkedText(at, new Date(2026, 11, 3, 9, 0, 0)), /^Checked on .+ at 0?9.05/);
});
