#!/usr/bin/env python3
"""An independent transcription of the projection's day loop, over the same
stand-in scheduler, calendar and load as testing/toy.cpp. It writes seeded
cases with every per-day record it computes; day_loop_test.cpp runs each case
through Simulation::Run and compares.

Usage: day_loop.py COUNT SEED
"""
import math
import random
import sys

DAY = 86_400_000_000_000
STARTS = 4 * 3_600_000_000_000
MINUTE = 60_000_000_000
GOALS = ("minutes_a_day", "by_date", "retention")
CLOSERS = ("paused", "minutes_a_day", "new_a_day", "reviews_a_day", "by_date")
MASK = {"paused": 2, "minutes_a_day": 4, "new_a_day": 8, "reviews_a_day": 16, "by_date": 32}
LEAST_STABILITY = 1.0 / 1440


# The stand-in calendar: UTC review days from 04:00.
def day_of(t): return (t - STARTS) // DAY
def get_start(t): return day_of(t) * DAY + STARTS
def get_end(t): return get_start(t) + DAY
def get_date(t): return day_of(t) * DAY
def end_of_date(d): return (d // DAY) * DAY + DAY + STARTS
def weekday_of_date(d): return ((d // DAY) + 4) % 7


def is_new(c): return c["last"] is None


def ending(c, at, s, d, phase, lapse):
    return {"due": at + int(s * float(DAY)), "last": at, "reps": c["reps"] + 1, "lapses": c["lapses"] + lapse,
            "S": s, "D": d, "phase": phase}


def get_endings(c, at):
    if is_new(c):
        return ending(c, at, 0.3, 5.0, 1, 0), ending(c, at, 0.1, 6.0, 1, 0)
    return (ending(c, at, c["S"] * 2.5 + 0.2, min(max(c["D"] - 0.2, 1.0), 10.0), 2, 0),
            ending(c, at, max(c["S"] * 0.3, 0.05), min(max(c["D"] + 1, 1.0), 10.0), 3, 1))


def get_recall(c, at):
    if is_new(c) or c["S"] <= 0:
        return 0.0
    elapsed = float(max(at - c["last"], 0)) / float(DAY)
    return math.exp(-elapsed / c["S"])


def is_learned(s, c, at):
    if is_new(c):
        return False
    if s["rule"] == 1:
        return get_recall(c, at) >= s["retention"]
    return c["S"] >= float(s["interval"])


def get_share(s, weekday):
    load = s["load"][weekday]
    return 1.0 if load is None else float(load) / 100


def next_is_debt(a, observed, begun, due_left, new_left):
    return due_left and (not new_left or observed * 100 < a["backlog"] * (observed + begun + 1))


def get_allowance(s, at, spent, remaining, days_to_learn):
    a = {"paused": get_share(s, weekday_of_date(day_of(at) * DAY)) == 0,
         "new": s["new"] - spent[1], "reviews": s["reviews"] - spent[2],
         "minutes": s["minutes"] * MINUTE - spent[3], "backlog": 100}
    goal = GOALS[s["goal"]]
    if goal == "minutes_a_day":
        a["limits"] = ("new_a_day", "reviews_a_day", "minutes_a_day")
        a["backlog"] = s["backlog"]
    elif goal == "retention":
        a["limits"] = ("new_a_day", "reviews_a_day", "")
    else:
        a["limits"] = ("by_date", "", "")
        a["new"] = remaining if days_to_learn < 0 else min(remaining, s["new"] + days_to_learn)
    return a


class Load:
    def __init__(self): self.on = {}
    def add(self, due): self.on[day_of(due)] = self.on.get(day_of(due), 0) + 1
    def number(self, t): return day_of(t)

    def place(self, s, at, due):
        if s["even"]:
            n = day_of(due)
            if self.on.get(n + 1, 0) < self.on.get(n, 0):
                due += DAY
        self.add(due)
        return due


def nan_key(x): return (0, 0.0) if math.isnan(x) else (1, x)
def due_key(c): return (c["due"], -1 if c["last"] is None else c["last"], nan_key(c["S"]), nan_key(c["D"]))


class Run:
    def __init__(self, case):
        self.case = case
        self.s = case["settings"]
        self.recalls = get_recall

    def recall_of(self, c, at): return self.recalls(c, at)

    def step(self, card, at, load):
        c = dict(card)
        if not is_new(c):
            c["S"] = max(c["S"], LEAST_STABILITY)
        if is_new(c):
            first, _ = get_endings(c, at)
            if load is not None:
                first["due"] = load.place(self.s, at, first["due"])
            return first
        p = self.recall_of(c, at)
        r, f = get_endings(c, at)
        out = dict(r)
        out["S"] = f["S"] * (1 - p) + r["S"] * p
        out["D"] = f["D"] * (1 - p) + r["D"] * p
        secs = (1 - p) * (float(f["due"] - at) / 1e9) + p * (float(r["due"] - at) / 1e9)
        out["due"] = at + int(secs * 1e9)
        if load is not None:
            out["due"] = load.place(self.s, at, out["due"])
        return out

    def after_day(self, card, day):
        end = get_end(day)
        for _ in range(8):
            if not (is_new(card) or card["due"] < end):
                break
            card = self.step(card, day, None)
        return card

    def can_reach(self, card, start, deadline):
        day = start
        for _ in range(1000):
            if not is_new(card) and card["due"] >= deadline:
                break
            if not is_new(card) and not card["due"] < get_end(day):
                day = get_start(card["due"])
            nxt = get_end(day)
            if get_share(self.s, weekday_of_date(get_date(day))) != 0:
                card = self.after_day(card, day)
            day = nxt
        return is_learned(self.s, card, deadline)

    def days_to_learn_from(self, day):
        card = new_card()
        counter = 0
        for _ in range(3650):
            nxt = get_end(day)
            if get_share(self.s, weekday_of_date(get_date(day))) != 0:
                card = self.after_day(card, day)
                if is_learned(self.s, card, nxt):
                    return counter
                counter += 1
            day = nxt
        return -1

    def days_to_learn(self, now):
        day = get_start(now)
        most = 0
        for _ in range(7):
            n = self.days_to_learn_from(day)
            if n == -1:
                return -1
            most = max(most, n)
            day = get_end(day)
        return most

    def run(self):
        case, s = self.case, self.s
        days, now, unbegun = case["days"], case["now"], case["unbegun"]
        retains = {d for d in case["retains"] if 0 <= d < days}
        cards = sorted((dict(c) for c in case["cards"]), key=due_key)
        out = {"cards": len(cards) + unbegun, "reviewed": [], "took": [], "admitted": [], "closed": [],
               "backlog": [], "shares": [], "retention": {}}
        start = get_start(now)
        overdue = sum(1 for c in cards if not is_new(c) and c["due"] < start)
        out["clears"] = 0 if overdue == 0 else -1
        out["learns"] = -1 if s["rule"] == 0 and GOALS[s["goal"]] != "by_date" else -2
        load = Load()
        base = load.number(start)
        falls = [[] for _ in range(days)]
        for i, c in enumerate(cards):
            load.add(c["due"])
            n = max(load.number(c["due"]) - base, 0)
            if n < days:
                falls[n].append(i)
        carried = s["rule"] == 0
        learned = [is_learned(s, c, start) for c in cards]
        count = sum(learned)
        out["learned"] = count
        if out["learns"] == -1 and count == out["cards"]:
            out["learns"] = 0
        short = 0
        if GOALS[s["goal"]] == "by_date" and s["by"] != 0:
            deadline = end_of_date(s["by"])
            short = sum(1 for c in cards if not self.can_reach(c, start, deadline))
            if unbegun > 0 and not self.can_reach(new_card(), start, deadline):
                short += unbegun
        out["short"] = short
        dtl = self.days_to_learn(now) if GOALS[s["goal"]] == "by_date" else 0
        remaining = unbegun
        showings = [0] * len(cards)
        due, take = [], 0
        opened = start
        for today in range(days):
            ends = get_end(opened)
            closed = set()
            used = observed = begun = charged = reviewed = 0
            spent = case["spent"] if today == 0 else (0, 0, 0, 0)
            admits = get_allowance(s, opened, spent, remaining, dtl)
            if admits["paused"]:
                closed.add("paused")
            debt_done = repeat_done = new_done = admits["paused"]
            # merge yesterday's remainder with today's falls, carried first on ties
            todays = sorted(falls[today], key=lambda i: due_key(cards[i]))
            falls[today] = []
            carried_over = due[take:]
            merged, a, b = [], 0, 0
            while a < len(carried_over) and b < len(todays):
                if due_key(cards[todays[b]]) < due_key(cards[carried_over[a]]):
                    merged.append(todays[b]); b += 1
                else:
                    merged.append(carried_over[a]); a += 1
            merged += carried_over[a:] + todays[b:]
            due, take, nxt = merged, 0, 0
            showings = [0] * len(cards)
            again = []

            def show(index, card):
                if is_new(card) or card["due"] < ends:
                    return self.step(card, opened, load)
                return card

            def queue(index):
                c = cards[index]
                if (is_new(c) or c["due"] < ends) and showings[index] < 8:
                    again.append(index)
                    return
                n = load.number(c["due"]) - base
                if n <= today:
                    n = today + 1
                if n < days:
                    falls[n].append(index)

            while True:
                is_due = not debt_done and take < len(due)
                has_new = not new_done and remaining > 0
                is_back = not repeat_done and nxt < len(again)
                if not (is_due or has_new or is_back):
                    break
                debt_next = True if not (is_due or has_new) else \
                    next_is_debt(admits, observed, begun, is_due, has_new)
                lim_new, lim_rev, lim_min = admits["limits"]
                if debt_next:
                    repeat = not is_due and not has_new
                    index = again[nxt] if repeat else due[take]
                    is_charged = s["every"] or showings[index] == 0
                    if is_charged and lim_rev and admits["reviews"] <= charged:
                        closed.add(lim_rev)
                        if repeat: repeat_done = True
                        else: debt_done = True
                        continue
                    if lim_min and admits["minutes"] < used + case["cost_review"]:
                        closed.add(lim_min)
                        if repeat: repeat_done = True
                        else: debt_done = True
                        continue
                    if repeat: nxt += 1
                    else: take += 1
                    used += case["cost_review"]
                    observed += 1
                    if is_charged: charged += 1
                    if showings[index] == 0: reviewed += 1
                    showings[index] += 1
                    cards[index] = show(index, cards[index])
                    if carried:
                        now_learned = is_learned(s, cards[index], ends)
                        if now_learned != learned[index]:
                            count += 1 if now_learned else -1
                            learned[index] = now_learned
                    queue(index)
                else:
                    if lim_new and begun >= admits["new"]:
                        closed.add(lim_new); new_done = True; continue
                    if lim_min and admits["minutes"] < used + case["cost_new"]:
                        closed.add(lim_min); new_done = True; continue
                    used += case["cost_new"]
                    begun += 1; reviewed += 1; remaining -= 1
                    cards.append(show(None, new_card()))
                    showings.append(1)
                    if carried:
                        l = is_learned(s, cards[-1], ends)
                        learned.append(l)
                        count += 1 if l else 0
                    queue(len(cards) - 1)
            if today + 1 < days:
                falls[today + 1] += again[nxt:]
            out["reviewed"].append(reviewed)
            out["took"].append(used)
            out["admitted"].append(not admits["paused"])
            out["closed"].append(sum(MASK[n] for n in closed))
            got = count if carried else sum(1 for c in cards if is_learned(s, c, ends))
            out["shares"].append(1.0 if out["cards"] == 0 else got / out["cards"])
            if out["learns"] == -1 and got == out["cards"]:
                out["learns"] = today + 1
            pending = (len(due) - take) + (len(again) - nxt)
            out["backlog"].append(pending)
            if out["clears"] == -1 and pending == 0:
                out["clears"] = today + 1
            if today in retains:
                total = out["cards"]
                acc = 0.0  # added in card order, as a plain loop (sum() compensates)
                for c in cards:
                    acc += get_recall(c, ends)
                out["retention"][today] = acc / total if total > 0 else 0.0
            opened = ends
        out["due"] = sum(1 for c in cards if c["due"] < opened)
        return out


def new_card():
    return {"due": 0, "last": None, "reps": 0, "lapses": 0, "S": 0.0, "D": 0.0, "phase": 0}


def make_case(rng):
    now = 1_741_176_000_000_000_000 + rng.randrange(0, 7 * DAY)
    days = rng.randint(1, 60)
    goal = rng.randrange(3)
    s = {"goal": goal, "minutes": rng.choice([0, 5, 10, 20, 60]), "new": rng.choice([0, 1, 5, 10, 30]),
         "reviews": rng.choice([0, 3, 20, 200]), "retention": rng.choice([0.7, 0.8, 0.9, 0.95]),
         "rule": rng.randrange(2), "interval": rng.choice([1, 3, 7, 21]), "every": rng.random() < 0.5,
         "backlog": rng.choice([0, 30, 50, 100]), "even": rng.random() < 0.5,
         "load": [rng.choice([None, None, None, 0, 50, 150]) for _ in range(7)], "by": 0}
    if goal == 1 and rng.random() < 0.8:
        s["by"] = get_date(now) + rng.randint(-2, 40) * DAY
    cards = []
    for _ in range(rng.randint(0, 200)):
        if rng.random() < 0.05:
            c = new_card()
            c["due"] = now + rng.randint(-3 * DAY, DAY)
        else:
            stability = rng.choice([0.0, 0.01, 0.5, 1.0, 3.0, 10.0, 40.0]) * rng.uniform(0.5, 1.5)
            last = now - rng.randint(0, 60 * DAY)
            c = {"due": last + int(rng.uniform(0.1, 30) * DAY), "last": last, "reps": rng.randint(1, 9),
                 "lapses": rng.randint(0, 3), "S": stability, "D": rng.uniform(1, 10), "phase": rng.randint(1, 3)}
            if rng.random() < 0.1:
                c["due"] = cards[-1]["due"] if cards else c["due"]
        cards.append(c)
    spent = (rng.randint(0, 20), rng.randint(0, 5), rng.randint(0, 20), rng.randint(0, 30) * MINUTE // 10)
    return {"now": now, "days": days, "unbegun": rng.randint(0, 80), "settings": s, "cards": cards,
            "spent": spent, "retains": [days - 1, rng.randint(-2, days + 2)],
            "cost_new": 20_000_000_000, "cost_review": 8_000_000_000}


def main():
    count, seed = int(sys.argv[1]), int(sys.argv[2])
    rng = random.Random(seed)
    w = sys.stdout.write
    for _ in range(count):
        case = make_case(rng)
        s = case["settings"]
        out = Run(case).run()
        load = " ".join("-1" if x is None else str(x) for x in s["load"])
        w(f"case {case['days']} {case['unbegun']} {case['now']} {s['goal']} {s['by']} {s['minutes']} {s['new']} "
          f"{s['reviews']} {s['retention']!r} {s['rule']} {s['interval']} {int(s['every'])} {s['backlog']} "
          f"{int(s['even'])} {load} {' '.join(str(x) for x in case['spent'])} "
          f"{' '.join(str(x) for x in case['retains'])}\n")
        for c in case["cards"]:
            last = "Z" if c["last"] is None else str(c["last"])
            w(f"card {c['due']} {last} {c['reps']} {c['lapses']} {c['S']!r} {c['D']!r} {c['phase']}\n")
        for i in range(case["days"]):
            w(f"day {out['reviewed'][i]} {out['took'][i]} {int(out['admitted'][i])} {out['closed'][i]} "
              f"{out['backlog'][i]} {out['shares'][i]!r}\n")
        for d, r in sorted(out["retention"].items()):
            w(f"retained {d} {r!r}\n")
        w(f"summary {out['clears']} {out['learns']} {out['learned']} {out['short']} {out['due']} {out['cards']}\n")
        w("end\n")


if __name__ == "__main__":
    main()
