// The view's colours, each a light and dark pair like the page's own, so
// that the window's mode picks the half.
export const kNew = "text-[color:light-dark(#1d4ed8,#7aa2ff)]";
export const kLearning = "text-[color:light-dark(#b91c1c,#ff8a8a)]";
export const kDue = "text-[color:light-dark(#15803d,#6ee7a0)]";

export const kRatingLook: Record<string, string> = {
  again: "text-[color:light-dark(#b91c1c,#ff8a8a)]",
  hard: "text-[color:light-dark(#a16207,#f5c46b)]",
  good: "text-[color:light-dark(#15803d,#6ee7a0)]",
  easy: "text-[color:light-dark(#1d4ed8,#7aa2ff)]",
};

export const kButton = "rounded border q-line q-bg px-3 py-1 hover:bg-black/5 disabled:opacity-50";
export const kPrimary =
  "rounded bg-[color:var(--q-accent)] px-4 py-1.5 font-medium text-[color:var(--q-bg)] hover:opacity-90 disabled:opacity-50";
