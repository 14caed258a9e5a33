// Recording from the microphone: the browser's recorder captures in its own
// format (WebM or MP4), which the transcription plugin cannot read, so a
// capture is decoded, mixed to mono at the speech engine's rate and stored
// as WAV.
import { createSignal } from "solid-js";
import { errorText } from "@quorl/quorl";
import type { Api } from "./api";
import { base64, encodeWav, kRecordingRate, mixDown } from "./model";

export type RecordPhase = "idle" | "recording" | "saving";

export interface RecordState {
  // Whether this window lets the page use a microphone.
  possible: boolean;
  phase: () => RecordPhase;
  seconds: () => number;
  // The last recording's path, or why it failed.
  saved: () => string;
  failure: () => string;
  start: () => Promise<void>;
  stop: () => Promise<void>;
  close: () => void;
}

async function toWav(blob: Blob): Promise<Uint8Array> {
  // Decoding in a context of the engine's rate resamples as it decodes.
  const context = new OfflineAudioContext(1, 1, kRecordingRate);
  const decoded = await context.decodeAudioData(await blob.arrayBuffer());
  const channels = Array.from({ length: decoded.numberOfChannels }, (_, i) => decoded.getChannelData(i));
  return encodeWav(mixDown(channels), decoded.sampleRate);
}

export function recorderOf(api: Api, where: { vault: string; folder: string }): RecordState {
  const possible = typeof MediaRecorder !== "undefined" && !!navigator.mediaDevices?.getUserMedia;
  const [phase, setPhase] = createSignal<RecordPhase>("idle");
  const [seconds, setSeconds] = createSignal(0);
  const [saved, setSaved] = createSignal("");
  const [failure, setFailure] = createSignal("");
  let running: { recorder: MediaRecorder; stream: MediaStream; chunks: Blob[]; startedAt: string; began: number; tick: number } | undefined;
  let closed = false;

  const release = () => {
    if (!running) return;
    clearInterval(running.tick);
    for (const track of running.stream.getTracks()) track.stop();
  };

  const start = async () => {
    if (!possible || phase() !== "idle") return;
    setFailure("");
    setSaved("");
    try {
      const stream = await navigator.mediaDevices.getUserMedia({ audio: true });
      if (closed) {
        for (const track of stream.getTracks()) track.stop();
        return;
      }
      const recorder = new MediaRecorder(stream);
      const chunks: Blob[] = [];
      recorder.addEventListener("dataavailable", (e) => e.data.size > 0 && chunks.push(e.data));
      const began = performance.now();
      const tick = window.setInterval(() => setSeconds((performance.now() - began) / 1000), 200);
      running = { recorder, stream, chunks, startedAt: new Date().toISOString(), began, tick };
      recorder.start();
      setSeconds(0);
      setPhase("recording");
    } catch (err) {
      setFailure(`The microphone cannot be used: ${errorText(err)}`);
    }
  };

  const stop = async () => {
    const now = running;
    if (!now || phase() !== "recording") return;
    setPhase("saving");
    const ended = new Promise((done) => now.recorder.addEventListener("stop", done, { once: true }));
    now.recorder.stop();
    await ended;
    release();
    running = undefined;
    try {
      const wav = await toWav(new Blob(now.chunks, { type: now.recorder.mimeType }));
      const path = await api.saveRecording({
        vaultId: where.vault,
        folder: where.folder,
        startedAt: now.startedAt,
        mediaType: "audio/wav",
        content: base64(wav),
      });
      if (!closed) setSaved(path);
    } catch (err) {
      if (!closed) setFailure(`The recording was not stored: ${errorText(err)}`);
    } finally {
      if (!closed) setPhase("idle");
    }
  };

  return {
    possible,
    phase,
    seconds,
    saved,
    failure,
    start,
    stop,
    // A recording still running when the tab closes is dropped.
    close: () => {
      closed = true;
      if (running && running.recorder.state !== "inactive") running.recorder.stop();
      release();
      running = undefined;
    },
  };
}

