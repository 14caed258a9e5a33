// Card histories scheduled by ts-fsrs (FSRS-5 defaults, retention 0.9, no
// fuzz) and, for a moment at which every card is due, the time until due
// that each rating would give, for the session's interval test.
//
//   node session_intervals.cjs <node_modules> <out_dir> <cards> <seed>
//
// Writes out_dir/log.jsonl (answer-log lines, template "Forward"),
// out_dir/now.txt (the moment, Unix milliseconds) and out_dir/expected.txt,
// one line per card: "card again hard good easy" in milliseconds.
"use strict";
const fs = require("fs");
const path = require("path");
const [, , modules, outDir, cardsText, seedText] = process.argv;
const { createEmptyCard, fsrs, generatorParameters } = require(path.join(modules, "ts-fsrs"));

let seed = Number(seedText) >>> 0;
function random() {  // mulberry32
  seed = (seed + 0x6d2b79f5) >>> 0;
  let t = seed;
  t = Math.imul(t ^ (t >>> 15), t | 1);
  t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
  return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
}
const pick = (n) => Math.floor(random() * n);

const f = fsrs(generatorParameters({ enable_fuzz: false, enable_short_term: true, request_retention: 0.9 }));
const day = 24 * 60 * 60 * 1000;
const start = Date.UTC(2025, 0, 1, 8, 0, 0, 0);
// A moment by which every card is due: an answer that would put a card past
// it is given as "again" instead. ts-fsrs counts the days since the last
// answer by UTC calendar dates, the scheduler by whole 24-hour periods; late
// in a UTC day, after every answer's time of day, the two counts agree.
const now = Date.UTC(2028, 0, 1, 23, 59, 59, 999);
const cards = [];
const log = [];
for (let c = 0; c < Number(cardsText); c++) {
  const id = "card" + String(c).padStart(6, "0");
  const answers = 1 + pick(8);
  let at = start + pick(60 * 24 * 30) * 60 * 1000;
  let card = createEmptyCard(new Date(at));
  for (let i = 0; i < answers && at < now - day; i++) {
    let rating = 1 + pick(4);
    let next = f.next(card, new Date(at), rating).card;
    if (next.due.getTime() > now) {
      rating = 1;
      next = f.next(card, new Date(at), rating).card;
    }
    card = next;
    log.push(JSON.stringify({ v: 1, id: id + "-" + String(i).padStart(2, "0"), card: id, template: "Forward",
                              at: new Date(at).toISOString(), rating, ms: 1000 + pick(20000) }));
    at = card.due.getTime() + pick(3) * day;
  }
  if (card.due.getTime() > now) throw new Error(id + " is not due at the moment");
  cards.push([id, card]);
}
const expected = cards.map(([id, card]) =>
  [id, ...[1, 2, 3, 4].map((r) => f.next(card, new Date(now), r).card.due.getTime() - now)].join(" "));
fs.mkdirSync(outDir, { recursive: true });
fs.writeFileSync(path.join(outDir, "log.jsonl"), log.join("\n") + "\n");
fs.writeFileSync(path.join(outDir, "now.txt"), String(now) + "\n");
fs.writeFileSync(path.join(outDir, "expected.txt"), expected.join("\n") + "\n");
