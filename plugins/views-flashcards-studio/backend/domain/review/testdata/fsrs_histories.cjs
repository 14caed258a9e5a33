// Review histories scheduled by ts-fsrs (FSRS-5 as published), for the
// scheduler's differential test and benchmark.
//
//   node fsrs_histories.cjs <node_modules> <out_dir> <cards> <seed> [--time]
//
// Each card gets 1 to 30 answers (fewer when its history reaches 2150) of all four ratings, each at the card's due
// time or a whole number of 24-hour periods after it, short-term steps
// included; the cards take turns among the retentions 0.7, 0.9 and 0.99
// (the template names "r70", "r90", "r99"). Writes out_dir/log.jsonl, the
// answers as answer-log lines in time order per card, and out_dir/expected.txt,
// one line per answer in the same order: the state ts-fsrs gives after it,
// "due_ms stability difficulty state reps lapses". With --time, schedules the
// same histories again, untimed once to warm up and then timed, and prints
// "answers seconds".
"use strict";
const fs = require("fs");
const path = require("path");
const [, , modules, outDir, cardsText, seedText, timeFlag] = process.argv;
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

const retentions = [0.7, 0.9, 0.99];
const templates = ["r70", "r90", "r99"];
const schedulers = retentions.map((r) =>
  fsrs(generatorParameters({ enable_fuzz: false, enable_short_term: true, request_retention: r })));
const day = 24 * 60 * 60 * 1000;
const laterDays = [0, 0, 0, 0, 0, 1, 1, 2, 3, 7, 30];

const cards = Number(cardsText);
const histories = [];  // per card: [kind, times[], ratings[]]
const log = [];
const expected = [];
const start = Date.UTC(2025, 0, 1, 8, 0, 0, 0);
const lastAnswer = Date.UTC(2150, 0, 1);
for (let c = 0; c < cards; c++) {
  const kind = c % 3;
  const f = schedulers[kind];
  const id = "card" + String(c).padStart(6, "0");
  const answers = 1 + pick(30);
  let at = start + pick(60 * 24 * 30) * 60 * 1000 + pick(1000);
  let card = createEmptyCard(new Date(at));
  const times = [];
  const ratings = [];
  for (let i = 0; i < answers; i++) {
    const rating = 1 + pick(4);
    const item = f.next(card, new Date(at), rating);
    card = item.card;
    times.push(at);
    ratings.push(rating);
    log.push(JSON.stringify({ v: 1, id: id + "-" + String(i).padStart(2, "0"), card: id, template: templates[kind],
                              at: new Date(at).toISOString(), rating, ms: 1000 + pick(20000) }));
    expected.push([card.due.getTime(), card.stability, card.difficulty, card.state, card.reps, card.lapses].join(" "));
    at = card.due.getTime() + laterDays[pick(laterDays.length)] * day;
    // Our times are 64-bit nanoseconds (to 2262): a history stops while the
    // next due, up to 100 years on, still fits.
    if (at > lastAnswer) break;
  }
  histories.push([kind, times, ratings]);
}
fs.mkdirSync(outDir, { recursive: true });
fs.writeFileSync(path.join(outDir, "log.jsonl"), log.join("\n") + "\n");
fs.writeFileSync(path.join(outDir, "expected.txt"), expected.join("\n") + "\n");

if (timeFlag === "--time") {
  const replay = () => {
    let n = 0;
    for (const [kind, times, ratings] of histories) {
      const f = schedulers[kind];
      let card = createEmptyCard(new Date(times[0]));
      for (let i = 0; i < times.length; i++) {
        card = f.next(card, new Date(times[i]), ratings[i]).card;
        n++;
      }
    }
    return n;
  };
  replay();
  const t0 = process.hrtime.bigint();
  const n = replay();
  const seconds = Number(process.hrtime.bigint() - t0) / 1e9;
  console.log(n + " " + seconds);
}
