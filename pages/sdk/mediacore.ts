// The arithmetic of timed lines (a transcript, a video's captions), without
// the page: the line heard at a time.

// One timed line: where it begins, in seconds, and its text.
export interface TimedLine {
  from: number;
  text: string;
}

// The index of the line heard at time: the last one started by then (a
// pause between lines keeps the one before), -1 before the first. lines
// are in time order.
export function lineAt(lines: TimedLine[], time: number): number {
  let lo = 0;
  let hi = lines.length - 1;
  let at = -1;
  while (lo <= hi) {
    const mid = (lo + hi) >> 1;
    if (lines[mid].from <= time) {
      at = mid;
      lo = mid + 1;
    } else {
      hi = mid - 1;
    }
  }
  return at;
}
