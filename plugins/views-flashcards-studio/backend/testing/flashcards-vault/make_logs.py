#!/usr/bin/env python3
"""Writes the fixture vault's answer logs: 60 review days before 2025-03-05
12:00 UTC, one run file every fifth day, answers to the fixture's cards with
seeded ratings and times, one undo line and one torn last line. Run it from
this folder; the files it writes are kept in logs/."""
import json
import random

NOW_MS = 1741176000000  # 2025-03-05T12:00:00Z
DAY_MS = 86_400_000
CARDS = [(c, t) for c in ["0000000s01", "0000000s02", "0000000s03", "0000000s04", "0000000s05", "0000000s06"]
         for t in ["Recognise", "Recall"]]
CARDS += [(c, t) for c in ["0000000f01", "0000000f02"] for t in ["Recognise", "Recall"]]
CARDS += [("0000000f03", "Card"), ("0000000m01", "Card"), ("0000000m02", "Card")]
ALPHABET = "0123456789ABCDEFGHJKMNPQRSTVWXYZ"


def ulid(ms, n):
    t = "".join(ALPHABET[(ms >> (5 * (9 - i))) & 31] for i in range(10))
    return t + "".join(ALPHABET[(n >> (5 * (15 - i))) & 31] for i in range(16))


def stamp(ms):
    import datetime
    d = datetime.datetime.fromtimestamp(ms / 1000, tz=datetime.timezone.utc)
    return d.strftime("%Y-%m-%dT%H:%M:%S.") + "%03dZ" % (ms % 1000)


def main():
    rng = random.Random(65)
    runs = {}
    n = 0
    for day in range(60, 0, -1):
        if rng.random() < 0.2:
            continue  # a day without study
        start = NOW_MS - day * DAY_MS + 8 * 3_600_000 + rng.randrange(0, 3_600_000)
        run = ulid(NOW_MS - (day // 5) * 5 * DAY_MS - 60 * DAY_MS, 7)
        for k, (card, tmpl) in enumerate(rng.sample(CARDS, rng.randint(2, 8))):
            n += 1
            at = start + k * 40_000
            line = {"v": 1, "id": ulid(at, n), "card": card, "template": tmpl, "at": stamp(at),
                    "rating": rng.choice([1, 3, 3, 3, 2, 4]), "ms": rng.randint(3000, 30000)}
            runs.setdefault(run, []).append(json.dumps(line, separators=(",", ":")))
    last = sorted(runs)[-1]
    undone = json.loads(runs[last][-1])["id"]
    runs[last].append(json.dumps({"v": 1, "id": ulid(NOW_MS - DAY_MS, 999999), "at": stamp(NOW_MS - DAY_MS + 1000),
                                  "undo": undone}, separators=(",", ":")))
    for run, lines in sorted(runs.items()):
        with open("logs/%s.jsonl" % run, "w") as f:
            f.write("\n".join(lines) + "\n")
    with open("logs/%s.jsonl" % last, "a") as f:
        f.write('{"v":1,"id":"01JTORN","card":"0000000s01"')  # a line cut short


if __name__ == "__main__":
    main()
