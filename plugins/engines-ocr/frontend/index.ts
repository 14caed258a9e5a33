// The text recognition's front-end: "Recognise text" on a scanned PDF or a
// picture, from the files pane's menu or the palette, and the recognised
// text in a tab beside, page by page, with the run's progress meanwhile.
import { offerFileText, pagePlace, type FrontendContext } from "@quorl/kit";

export function activate(ctx: FrontendContext) {
  offerFileText(ctx, {
    command: "text.recognize",
    title: "Recognise text",
    kind: "recognized-text",
    tabTitle: "Text of",
    taskPrefix: "recognize:",
    busy: "Recognising",
    progress: (done, total) => (total > 0 ? `page ${Math.min(done + 1, total)} of ${total}, ${done} done` : "waiting for a turn"),
    automatic: {
      key: "recognizeAutomatically",
      on: "New and changed scans are recognised by themselves.",
      off: "Scans are recognised only when asked.",
    },
    place: pagePlace,
    empty: "No text has been recognised in this file yet.",
  });
}
