// The media viewer in Debian's chromium, in the main window against the real
// plugin host with the media viewer's folder as the build lays it out, on a
// WAV tone made here: the file opens in the viewer and plays from the
// window's file route, seeks, follows its transcript line by line, and shows
// the player's own error for a file that does not decode.
import assert from "node:assert/strict";
import { existsSync } from "node:fs";
import { readFile, writeFile } from "node:fs/promises";
import { join } from "node:path";
import { test } from "node:test";
import { launchForFile } from "./testing/browser.mjs";
import { importModules } from "./testing/bundle.mjs";
import { scanned, tabFrame, treeItem } from "./testing/editor.mjs";
import { eventually } from "./testing/eventually.mjs";
import { withServedPage } from "./testing/page.mjs";
import { bundledPluginFolder, fixture } from "./testing/server.mjs";

const kPluginId = "qx.quorl.views.media.viewer";
const kSeconds = 3;

function pluginFolder() {
  const folder = process.env.QUORL_MEDIA_VIEWER_PLUGIN || bundledPluginFolder(kPluginId);
  if (!existsSync(join(folder, "dist/index.js"))) throw new Error(`no media viewer with its front-end at ${folder}: build quorl_bundled_plugins first`);
  return folder;
}

// seconds of a 440 Hz tone as 16-bit mono PCM in a RIFF WAVE file.
function wav(seconds, rate = 16000) {
  const samples = Math.round(seconds * rate);
  const out = Buffer.alloc(44 + samples * 2);
  out.write("RIFF", 0, "ascii");
  out.writeUInt32LE(36 + samples * 2, 4);
  out.write("WAVEfmt ", 8, "ascii");
  out.writeUInt32LE(16, 16);
  out.writeUInt16LE(1, 20); // PCM
  out.writeUInt16LE(1, 22); // mono
  out.writeUInt32LE(rate, 24);
  out.writeUInt32LE(rate * 2, 28);
  out.writeUInt16LE(2, 32);
  out.writeUInt16LE(16, 34);
  out.write("data", 36, "ascii");
  out.writeUInt32LE(samples * 2, 40);
  for (let i = 0; i < samples; i++) out.writeInt16LE(Math.round(8000 * Math.sin((2 * Math.PI * 440 * i) / rate)), 44 + i * 2);
  return out;
}

// The transcript as the window's text service answers it, out of time order
// and with a segment that names no time (a heading of a proofread copy).
const kTranscript = [
  { text: "and the third line last", selector: JSON.stringify({ t: [2, 3] }) },
  { text: "The first line of the tone", selector: JSON.stringify({ t: [0, 0.9] }) },
  { text: "no time here", selector: "" },
  { text: "<b>the second</b> line", selector: JSON.stringify({ t: [1, 1.9] }) },
];

// The flags let a page start playing without a click and give it a
// microphone that plays a tone, without asking.
const browser = await launchForFile({
  args: ["--autoplay-policy=no-user-gesture-required", "--use-fake-device-for-media-stream", "--use-fake-ui-for-media-stream"],
});

// The editor over a vault with the tone and a file that is no sound; with
// transcript, the text service answers it for the tone (the speech models
// are not part of the page tests).
async function withViewer(body, { transcript } = {}) {
  const dir = await fixture({ "Sounds/Welcome.md": "# Welcome\n", "Sounds/broken.wav": "this is no sound\n" });
  try {
    await writeFile(join(dir.dir, "Sounds", "tone.wav"), wav(kSeconds));
    await withServedPage(
      browser,
      { editor: true, vaults: [join(dir.dir, "Sounds")], plugins: [pluginFolder()] },
      async (opened) => {
        await scanned(opened.server);
        await body(opened);
      },
      {
        prepare: transcript
          ? (page) =>
              page.route("**/quorl.v1.TextService/ReadLiveText", async (route) => {
                const asked = JSON.parse(route.request().postData() || "{}");
                if (asked.path !== "tone.wav") return route.continue();
                const version = { id: "qx.quorl.engines.transcription/abc", path: "tone.wav", pluginId: "qx.quorl.engines.transcription", kind: "transcript" };
                await route.fulfill({ status: 200, contentType: "application/json", body: JSON.stringify({ version, segments: transcript }) });
              })
          : undefined,
      },
    );
  } finally {
    await dir.remove();
  }
}

// The viewer's tab, drawn in its frame.
const tab = (page) => tabFrame(page, kPluginId);

const openFile = async (page, path) => {
  await treeItem(page, path).click();
  await tab(page).getByTestId("media-viewer").and(tab(page).locator(`[data-path="${path}"]`)).waitFor();
};
const player = (page) => tab(page).getByTestId("media-player");
const playing = (page) => player(page).evaluate((el) => ({ time: el.currentTime, paused: el.paused, duration: el.duration }));

test("a WAV file opens in the media viewer and plays from the file route, and seeks", async () => {
  await withViewer(async ({ page }) => {
    await openFile(page, "tone.wav");
    // The sound player, not the video one, for a file of sound.
    assert.equal(await player(page).evaluate((el) => el.tagName), "AUDIO");
    await tab(page).locator('[data-testid=media-player][src="/assets/tone.wav"]').waitFor({ state: "attached" });
    await player(page).evaluate((el) => el.play());
    await eventually(async () => {
      const now = await playing(page);
      return !now.paused && now.time > 0.3;
    });
    assert.ok(Math.abs((await playing(page)).duration - kSeconds) < 0.05);
    // Seeking back lands where asked, and playing goes on from there.
    await player(page).evaluate((el) => el.pause());
    await player(page).evaluate((el) => (el.currentTime = 0.1));
    await eventually(async () => Math.abs((await playing(page)).time - 0.1) < 0.05);
    // A file with no text shows no transcript.
    assert.equal(await tab(page).getByTestId("media-transcript").count(), 0);
  });
});

test("the player's bar shows the file's length once its metadata is read, before it plays, and plays and pauses", async () => {
  await withViewer(async ({ page }) => {
    await openFile(page, "tone.wav");
    const time = tab(page).getByTestId("media-time");
    // Known from the metadata alone: nothing has played.
    await eventually(async () => (await time.textContent()) === `0:00 / 0:0${kSeconds}`);
    assert.equal((await playing(page)).paused, true);
    await tab(page).getByTestId("media-play").click();
    await eventually(async () => (await playing(page)).time > 0.3);
    assert.equal(await tab(page).getByTestId("media-play").textContent(), "Pause");
    await tab(page).getByTestId("media-play").click();
    await eventually(async () => (await playing(page)).paused);
  });
});

test("the transcript is shown beside the player in time order, follows the playing and seeks to a clicked line", async () => {
  await withViewer(
    async ({ page }) => {
      await openFile(page, "tone.wav");
      const cues = tab(page).getByTestId("media-cue");
      await eventually(async () => (await cues.count()) === 3);
      // Text from the file's text goes in as text.
      assert.deepEqual(await cues.locator("span.min-w-0").allTextContents(), ["The first line of the tone", "<b>the second</b> line", "and the third line last"]);
      assert.equal(await tab(page).getByTestId("media-transcript").locator("b").count(), 0);
      const marked = () => tab(page).locator("[data-testid=media-cue][aria-current=true]").allTextContents();

      await player(page).evaluate((el) => el.play());
      await eventually(async () => /the second/.test((await marked()).join()));
      await player(page).evaluate((el) => el.pause());

      // A click on the last line seeks to its start and marks it.
      await cues.nth(2).click();
      await eventually(async () => {
        const now = await playing(page);
        return now.time >= 2 && now.time < 2.2 && /third line/.test((await marked()).join());
      });
      await cues.nth(0).click();
      await eventually(async () => /first line/.test((await marked()).join()));
    },
    { transcript: kTranscript },
  );
});

test("a file that does not decode shows the player's error in the tab", async () => {
  await withViewer(async ({ page }) => {
    await openFile(page, "broken.wav");
    await tab(page).getByTestId("media-error").waitFor();
    assert.match(await tab(page).getByTestId("media-error").textContent(), /^This file cannot be played: /);
  });
});

test("Record stores the microphone's sound as a new WAV file beside the file shown", async () => {
  await withViewer(async ({ page, file }) => {
    await openFile(page, "tone.wav");
    const record = tab(page).getByTestId("media-record");
    await record.click();
    // Long enough that the capture holds sound, told by the viewer's clock.
    await tab(page).getByTestId("media-record-state").getByText("Recording 0:01").waitFor();
    await record.click();
    await tab(page).getByTestId("media-record-state").getByText(/^Stored as /).waitFor();
    const stored = (await tab(page).getByTestId("media-record-state").textContent()).replace(/^Stored as /, "");
    assert.match(stored, /^Recording \d{4}-\d\d-\d\d \d\d-\d\d-\d\d\.\d{3}\.wav$/);
    // Beside the file shown, in the vault the window shows.
    const bytes = await readFile(file(stored));
    // 16-bit mono PCM at 16 kHz, a second or more of it, not silence.
    assert.equal(bytes.toString("ascii", 0, 4), "RIFF");
    assert.equal(bytes.toString("ascii", 8, 16), "WAVEfmt ");
    assert.deepEqual([bytes.readUInt16LE(20), bytes.readUInt16LE(22), bytes.readUInt32LE(24), bytes.readUInt16LE(34)], [1, 1, 16000, 16]);
    const samples = bytes.readUInt32LE(40) / 2;
    assert.ok(samples >= 16000, `${samples} samples`);
    let loudest = 0;
    for (let i = 0; i < samples; i++) loudest = Math.max(loudest, Math.abs(bytes.readInt16LE(44 + i * 2)));
    assert.ok(loudest > 1000, `loudest sample ${loudest}`);
  });
});

test("a page served from the window's own scheme plays from memory, up to a bound", async () => {
  const { playsFromAddress, tooLargeText, kMaxInMemory } = await importModules(["../plugins/views-media-viewer/frontend/model.ts"]);
  for (const [protocol, fromAddress] of [["http:", true], ["https:", true], ["quorl:", false], ["file:", false]]) {
    assert.equal(playsFromAddress(protocol), fromAddress, protocol);
  }
  assert.equal(tooLargeText(0), "");
  assert.equal(tooLargeText(kMaxInMemory), "");
  assert.match(tooLargeText(kMaxInMemory + 1), /at most 512 MB/);
});

test("the line heard is the last one started by then", async () => {
  const { lineAt: cueAt, cuesOf, readTime } = await importModules(["../plugins/views-media-viewer/frontend/model.ts", "sdk/mediacore.ts"]);
  const cues = cuesOf(kTranscript);
  const table = [
    [-1, -1],
    [0, 0],
    [0.95, 0], // the pause after a line keeps it
    [1, 1],
    [2.5, 2],
    [99, 2],
  ];
  for (const [time, want] of table) assert.equal(cueAt(cues, time), want, `at ${time}`);
  assert.equal(cueAt([], 1), -1);
  for (const bad of ["", "{", '{"t":[2,1]}', '{"t":[-1,1]}', '{"t":["a",1]}', '{"t":[1]}', '{"page":1}']) assert.equal(readTime(bad), undefined, bad);
  assert.deepEqual(readTime('{"t":[0.5,1.25]}'), { from: 0.5, to: 1.25 });
});
