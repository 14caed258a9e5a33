// The time of the last check as the settings view says it: "Checked just
// now" within a minute, else the time of day (and the date once it is
// another day).
export function checkedText(at: Date | undefined, now: Date): string {
  if (!at) return "";
  if (now.getTime() - at.getTime() < 60_000) return "Checked just now";
  const time = at.toLocaleTimeString([], { hour: "2-digit", minute: "2-digit" });
  return at.toDateString() === now.toDateString() ? `Checked at ${time}` : `Checked on ${at.toLocaleDateString()} at ${time}`;
}
