// The transcript of a sound file as the viewer follows it: its lines, each
// with the time span its segment's selector names.

// One line of a transcript: its text and where it is heard, in seconds.
export interface Cue {
  from: number;
  to: number;
  text: string;
}

// The time span a segment selector names ({"t": [from, to]}), if any.
export function readTime(selector: string): { from: number; to: number } | undefined {
  if (!selector) return undefined;
  try {
    const t = (JSON.parse(selector) as { t?: unknown }).t;
    if (!Array.isArray(t) || t.length !== 2) return undefined;
    const [from, to] = t.map(Number);
    if (!Number.isFinite(from) || !Number.isFinite(to) || from < 0 || to < from) return undefined;
    return { from, to };
  } catch {
    return undefined;
  }
}

export function cuesOf(segments: { text: string; selector: string }[]): Cue[] {
  const cues: Cue[] = [];
  for (const s of segments) {
    const time = readTime(s.selector);
    const text = s.text.trim();
    if (time && text) cues.push({ ...time, text });
  }
  return cues.sort((a, b) => a.from - b.from || a.to - b.to);
}

// The rate recordings are stored at: what the speech engine hears.
export const kRecordingRate = 16000;

// Mono samples in [-1, 1] as a 16-bit PCM RIFF WAVE file.
export function encodeWav(samples: Float32Array, rate: number): Uint8Array {
  const out = new Uint8Array(44 + samples.length * 2);
  const view = new DataView(out.buffer);
  const text = (at: number, s: string) => {
    for (let i = 0; i < s.length; i++) out[at + i] = s.charCodeAt(i);
  };
  text(0, "RIFF");
  view.setUint32(4, 36 + samples.length * 2, true);
  text(8, "WAVEfmt ");
  view.setUint32(16, 16, true);
  view.setUint16(20, 1, true); // PCM
  view.setUint16(22, 1, true); // mono
  view.setUint32(24, rate, true);
  view.setUint32(28, rate * 2, true);
  view.setUint16(32, 2, true);
  view.setUint16(34, 16, true);
  text(36, "data");
  view.setUint32(40, samples.length * 2, true);
  for (let i = 0; i < samples.length; i++) {
    const s = Math.max(-1, Math.min(1, samples[i] || 0));
    view.setInt16(44 + i * 2, Math.round(s < 0 ? s * 0x8000 : s * 0x7fff), true);
  }
  return out;
}

// The channels mixed down to one.
export function mixDown(channels: Float32Array[]): Float32Array {
  if (channels.length === 1) return channels[0];
  const out = new Float32Array(channels[0]?.length ?? 0);
  for (const c of channels) for (let i = 0; i < out.length; i++) out[i] += c[i] / channels.length;
  return out;
}

// Standard Base64 of bytes, in pieces that fit a call's arguments.
export function base64(bytes: Uint8Array): string {
  let text = "";
  for (let at = 0; at < bytes.length; at += 0x8000) text += String.fromCharCode(...bytes.subarray(at, at + 0x8000));
  return btoa(text);
}

// The window's media player fetches only web and blob: addresses, not the
// window's own scheme: a page served otherwise plays a file from memory, up
// to this many bytes, so one file cannot take the window's memory.
export const kMaxInMemory = 512 * 1024 * 1024;

// Whether a page at this protocol plays a file from its address (its
// ranges answered as it seeks), rather than from memory.
export function playsFromAddress(protocol: string): boolean {
  return protocol === "http:" || protocol === "https:";
}

// Why a file of this many bytes is not played from memory; "" when it is.
export function tooLargeText(bytes: number): string {
  if (!(bytes > kMaxInMemory)) return "";
  const mb = (n: number) => Math.round(n / (1024 * 1024));
  return `This file cannot be played in this window: it holds ${mb(bytes)} MB, and at most ${mb(kMaxInMemory)} MB are played here`;
}
