// A long list with only the rows in sight, and some around them, in the
// page: held whole, thousands of rows take the engine seconds to lay out and
// tens of kilobytes each, and slow every frame after. The rows are of one
// height, that of the first one drawn; the list draws spacers of before()
// and after() pixels above and below the rows of span(), so that its
// scroll bar reads as the whole list.
import { createMemo, createSignal, untrack, type Accessor } from "solid-js";

export interface RowSpan {
  first: number;
  last: number; // one past the last row drawn
}

export interface RowWindowOptions {
  count: () => number;
  // Rows drawn above and below those in sight.
  overscan: number;
  // A drawn row, measured for the rows' height; the guess until there is one.
  sample: () => HTMLElement | null | undefined;
  guess?: number;
}

export interface RowWindow {
  span: Accessor<RowSpan>;
  rowHeight: Accessor<number>;
  before: () => number;
  after: () => number;
  // Takes the height of the rows drawn again.
  measure: () => void;
  // The part of the list in sight: top from the list's start (below zero
  // while the list begins lower in its scroller), height that of the sight.
  see: (top: number, height: number) => void;
  // Where row index starts, from the list's start.
  topOf: (index: number) => number;
}

export function createRowWindow(options: RowWindowOptions): RowWindow {
  const [view, setView] = createSignal({ top: 0, height: window.innerHeight });
  const [rowHeight, setRowHeight] = createSignal(options.guess ?? 24);
  const span = createMemo(() => {
    const { top, height } = view();
    const h = rowHeight();
    const first = Math.max(0, Math.floor(top / h) - options.overscan);
    return { first, last: Math.max(first, Math.min(options.count(), Math.ceil((top + height) / h) + options.overscan)) };
  });
  const measure = () => {
    const h = options.sample()?.getBoundingClientRect().height;
    if (h && Math.abs(h - untrack(rowHeight)) > 0.1) setRowHeight(h);
  };
  return {
    span,
    rowHeight,
    before: () => span().first * rowHeight(),
    after: () => (options.count() - span().last) * rowHeight(),
    measure,
    see: (top, height) => {
      measure();
      setView({ top, height });
    },
    topOf: (index) => index * rowHeight(),
  };
}
