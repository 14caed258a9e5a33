"""Review days by Python's own time-zone code, for the review-day tests.

Reads lines "ZONE START_MINUTES UNIX_SECONDS" on standard input and prints,
for each, "START END NAME": the instants (Unix seconds) at which the review
day holding the moment begins and ends, and its date. A review day of a date
begins at the start's clock time on that date; a clock time the clocks jump
over is read with the offset before the jump (fold=0), as is the earlier of
a clock time that occurs twice. The review day holding a moment is the date
with the latest start at or before it.
"""
import datetime
import sys
import zoneinfo

UTC = datetime.timezone.utc


def start_of(zone, minutes, date):
    wall = datetime.datetime(date.year, date.month, date.day, minutes // 60, minutes % 60, tzinfo=zone, fold=0)
    return int(wall.astimezone(UTC).timestamp())


for line in sys.stdin:
    name, minutes, seconds = line.split()
    zone = zoneinfo.ZoneInfo(name)
    minutes, seconds = int(minutes), int(seconds)
    local = datetime.datetime.fromtimestamp(seconds, zone).date()
    dates = [local + datetime.timedelta(days=k) for k in range(-3, 4)]
    held = max(d for d in dates if start_of(zone, minutes, d) <= seconds)
    end = min(start_of(zone, minutes, d) for d in dates if d > held and start_of(zone, minutes, d) > seconds)
    print(start_of(zone, minutes, held), end, held.isoformat())
