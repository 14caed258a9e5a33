// The transcription's front-end: "Transcribe" on an audio or video
// recording, from the files pane's menu or the palette, and the transcript
// in a tab beside, stretch by stretch with its times, with the run's
// progress meanwhile; the transcript grows as it is heard.
import { clockTime, offerFileText, timePlace, type FrontendContext } from "@quorl/kit";

export function activate(ctx: FrontendContext) {
  offerFileText(ctx, {
    command: "recording.transcribe",
    title: "Transcribe",
    kind: "transcript",
    tabTitle: "Transcript of",
    taskPrefix: "transcription:",
    busy: "Transcribing",
    progress: (done, total) => (total > 0 ? `${clockTime(done)} of ${clockTime(total)}` : "waiting for the models"),
    automatic: {
      key: "transcribeAutomatically",
      on: "New and changed recordings are transcribed by themselves.",
      off: "Recordings are transcribed only when asked.",
    },
    place: timePlace,
    empty: "This recording has no transcript yet.",
    growing: true,
  });
}
