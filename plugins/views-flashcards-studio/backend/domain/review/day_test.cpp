/*
 * Checks review-day arithmetic at ordinary times and around clock changes, along with the parsing
 * of its settings. Most expectations are fixed instants in Unix seconds, with the zone and the
 * start of day passed through one helper. The last test instead writes many probes to a file,
 * pipes them through a Python script and compares the answers line by line, so both sides must
 * keep the same order.
 */
#include "views-flashcards-studio/backend/domain/review/day.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

namespace quorl::plugins::views_flashcards_studio::domain::review {
namespace {

using std::chrono::hours;
using std::chrono::minutes;
using std::chrono::nanoseconds;

base::Time At(int64_t unix_seconds) { return base::Time::FromUnixNanos(unix_seconds * 1'000'000'000); }

// An unknown zone fails the test but does not stop it. The Day then has a null zone, which means
// the computer's own, so later failures in the same test may only follow from this one.
Day In(std::string_view zone, nanoseconds starts) {
  auto z = LocateZone(zone);
  EXPECT_TRUE(z) << zone;
  return Day{starts, z ? *z : nullptr};
}

TEST(ParseDayStartTest, Texts) {
  // Refused texts also yield 4 hours, the same value as an empty text, so ok is what tells a
  // default from an error.
  const struct {
    const char* text;
    nanoseconds start;
    bool ok;
  } cases[] = {
      {"", hours(4), true},          {"  \t", hours(4), true},     {"4:05", hours(4) + minutes(5), true},
      {"00:00", hours(0), true},     {"12:00", hours(12), true},   {" 07:30 ", hours(7) + minutes(30), true},
      {"12:01", hours(4), false},    {"12:30", hours(4), false},   {"13:00", hours(4), false},
      {"24:00", hours(4), false},    {"7:5", hours(4), false},     {"07:00 am", hours(4), false},
      {"7:60", hours(4), false},     {"-1:00", hours(4), false},   {"007:00", hours(4), false},
  };
  for (const auto& c : cases) {
    const auto got = ParseDayStart(c.text);
    EXPECT_EQ(got.Value, c.start) << c.text;
    EXPECT_EQ(got.ok(), c.ok) << c.text;
    if (!c.ok) {
      EXPECT_TRUE(base::Is(got.Err, ErrDayStart())) << c.text;
    }
  }
  EXPECT_EQ(ParseDayStart("12:30").Err.Message(),
            "a day of review begins at an hour of the day, 00:00 to 12:00: \"12:30\"");
  EXPECT_EQ(ParseDayStart("13:00").Err.Message(),
            "a day of review begins at an hour of the day, 00:00 to 12:00: \"13:00\"");
}

TEST(DayTest, ClockAndWeekdays) {
  EXPECT_EQ(ClockTime(hours(4)), "04:00");
  EXPECT_EQ(ClockTime(hours(12)), "12:00");
  EXPECT_EQ(ClockTime(hours(4) + minutes(5)), "04:05");
  EXPECT_EQ(Weekday(" Mon "), 1);
  EXPECT_EQ(Weekday("SAT"), 6);
  EXPECT_EQ(Weekday("sun"), 0);
  EXPECT_EQ(Weekday("monday"), std::nullopt);
  EXPECT_EQ(DayName(3), "wed");
  // A name the zone database does not hold must come back as a failed result, not as an exception.
  EXPECT_FALSE(LocateZone("Nowhere/Atlantis"));
}

TEST(DayTest, StartAtFourInUtc) {
  const Day day = In("UTC", hours(4));
  const base::Time midnight = At(1740787200);  // 2025-03-01T00:00:00Z, a Saturday
  // One minute before 04:00 still belongs to February 28; at 04:00 sharp the new day has begun.
  EXPECT_EQ(day.GetName(midnight.Add(hours(3) + minutes(59))), "2025-02-28");
  EXPECT_EQ(day.GetName(midnight.Add(hours(4))), "2025-03-01");
  // 23:00 on March 1 lies in the day that ends at 04:00 on March 2, 28 hours after the midnight
  // used as base.
  EXPECT_EQ(day.GetEnd(midnight.Add(hours(23))), midnight.Add(hours(24 + 4)));
  EXPECT_EQ(day.GetEnd(midnight.Add(hours(2))), midnight.Add(hours(4)));
  // 02:00 belongs to the day that began at 04:00 on the date before, 20 hours before midnight.
  EXPECT_EQ(day.GetStart(midnight.Add(hours(2))), midnight.Add(hours(4 - 24)));
  EXPECT_EQ(day.GetDate(midnight.Add(hours(5))), midnight);
  // 1740787200 / 86400 is 20148, and (20148 + 4) % 7 is 6, the Saturday expected next.
  EXPECT_EQ(day.GetDayNumber(midnight.Add(hours(5))), 20148);
  EXPECT_EQ(day.GetWeekday(midnight.Add(hours(5))), 6);
  EXPECT_EQ(day.GetEndOfDate(midnight), midnight.Add(hours(28)));
}

TEST(DayTest, StartAtMidnightIsTheCalendarDay) {
  const Day day = In("Europe/Paris", hours(0));
  const base::Time t = At(1740787200);  // 01:00 in Paris
  EXPECT_EQ(day.GetName(t), "2025-03-01");
  // Midnight in Paris is 23:00 UTC in winter, one hour before t.
  EXPECT_EQ(day.GetStart(t), t.Add(hours(-1)));
}

TEST(DayTest, IsDue) {
  const Day day = In("UTC", hours(4));
  const base::Time now = At(1740787200).Add(hours(20));  // 2025-03-01T20:00Z
  Schedule never;
  // Last stays unset, so the card is new and counts as due although Due lies 30 days ahead.
  never.Due = now.Add(hours(24 * 30));
  EXPECT_TRUE(day.IsDue(now, never));
  Schedule s;
  s.Last = now.Add(hours(-24));
  // From 20:00, seven hours lead to 03:00, inside today's review day. Eight lead exactly to its
  // end at 04:00, which is no longer part of it.
  s.Due = now.Add(hours(7));  // 03:00 tomorrow
  EXPECT_TRUE(day.IsDue(now, s));
  s.Due = now.Add(hours(8));  // 04:00 tomorrow: the next review day
  EXPECT_FALSE(day.IsDue(now, s));
}

TEST(DayTest, NewYorkStartTheClocksSkip) {
  // 2025-03-09: 02:00 EST jumps to 03:00 EDT; a 02:30 start begins at 03:30 EDT.
  const Day day = In("America/New_York", hours(2) + minutes(30));
  const base::Time start = At(1741505400);  // 2025-03-09T07:30:00Z = 03:30 EDT
  EXPECT_EQ(day.GetStart(start.Add(hours(5))), start);
  EXPECT_EQ(day.GetName(start), "2025-03-09");
  // A minute earlier the clocks show 03:29 EDT. That is past 02:30 by the clock, yet the day has
  // not begun, because its start moved to 03:30 with the jump.
  EXPECT_EQ(day.GetName(start.Add(minutes(-1))), "2025-03-08");
  EXPECT_EQ(day.GetEnd(start.Add(minutes(-1))), start);
}

TEST(DayTest, ApiaHasNoReviewDayForTheDateItSkipped) {
  // Samoa went from 2011-12-29 straight to 2011-12-31.
  const Day day = In("Pacific/Apia", hours(4));
  const base::Time from = At(1325073600);  // 2011-12-28T12:00Z
  std::vector<std::string> names;
  for (int h = 0; h < 96; ++h) {
    const base::Time t = from.Add(hours(h));
    const std::string name = day.GetName(t);
    // A name is added only when it changes, so the list shows the sequence of days. The first
    // instant is 02:00 local time on December 28, before the 04:00 start, hence the 27th comes
    // first.
    if (names.empty() || names.back() != name) names.push_back(name);
    // Together with the next check this pins the day as a half-open stretch: its start belongs to
    // it, its end does not.
    EXPECT_LE(day.GetStart(t), t);
    EXPECT_GT(day.GetEnd(t), t);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"2011-12-27", "2011-12-28", "2011-12-29", "2011-12-31", "2012-01-01"}));
}

// Every hour around the transitions, against Python's zoneinfo.
TEST(DayTest, TransitionsAgreeWithAnIndependentZoneLibrary) {
  const struct {
    const char* zone;
    nanoseconds start;
    int64_t around;  // Unix seconds near a transition
  } cases[] = {
      {"America/New_York", hours(2) + minutes(30), 1741500000},  // 2025-03-09, forward
      {"America/New_York", hours(1) + minutes(30), 1762063200},  // 2025-11-02, back
      {"Australia/Lord_Howe", hours(2) + minutes(15), 1759593600},  // 2025-10-05, 30 minutes forward
      {"Australia/Lord_Howe", hours(1) + minutes(45), 1743867000},  // 2025-04-06, 30 minutes back
      {"Europe/Dublin", hours(1) + minutes(30), 1743296400},  // 2025-03-30, negative DST ends
      {"Europe/Dublin", hours(1) + minutes(30), 1761440400},  // 2025-10-26
      {"Pacific/Apia", hours(4), 1325160000},  // 2011-12-29/31
      {"Pacific/Apia", hours(0), 1325160000},
      {"Pacific/Apia", hours(12), 1325160000},
      {"Asia/Kolkata", hours(4), 1740816000},
  };
  std::string input;
  // Keeps what was asked in the order it was written, so that output line i can be checked against
  // probe i.
  struct Probe {
    Day day;
    std::string zone;
    base::Time t;
  };
  std::vector<Probe> probes;
  for (const auto& c : cases) {
    const Day day = In(c.zone, c.start);
    // 121 probes half an hour apart cover 30 hours on both sides of the given time, enough to
    // cross more than one day start.
    for (int64_t k = -60; k <= 60; ++k) {
      const int64_t s = c.around + k * 1800;
      probes.push_back({day, c.zone, At(s)});
      // The script gets the start in whole minutes: 2 h 30 min is 150. The division is from
      // nanoseconds to minutes.
      input += std::string(c.zone) + " " + std::to_string(c.start.count() / 60'000'000'000) + " " +
               std::to_string(s) + "\n";
    }
  }
  // The process id keeps test processes running side by side from overwriting each other's input.
  const std::string in_path = std::string(QUORL_BINARY_DIR) + "/review_days." + std::to_string(::getpid()) + ".in";
  {
    FILE* f = std::fopen(in_path.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs(input.c_str(), f);
    // Closing flushes the buffered text; the script started below must find the whole input on
    // disk.
    std::fclose(f);
  }
  const std::string command = "python3 '" + std::string(QUORL_SOURCE_DIR) +
                              "/plugins/views-flashcards-studio/backend/domain/review/testdata/review_days.py' < '" +
                              in_path + "'";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, n);
  // The output is read to its end before this call, since a child blocked on a full pipe would not
  // exit. A non-zero status stops the test and shows the start of what was printed.
  ASSERT_EQ(pclose(pipe), 0) << out.substr(0, 300);
  std::remove(in_path.c_str());
  std::istringstream lines(out);
  size_t i = 0;
  int64_t start, end;
  std::string name;
  while (lines >> start >> end >> name) {
    // Guards the index below in case the script prints more lines than were asked for.
    ASSERT_LT(i, probes.size());
    const Probe& p = probes[i++];
    EXPECT_EQ(p.day.GetStart(p.t), At(start)) << p.zone << " " << p.t.ToRFC3339();
    EXPECT_EQ(p.day.GetEnd(p.t), At(end)) << p.zone << " " << p.t.ToRFC3339();
    EXPECT_EQ(p.day.GetName(p.t), name) << p.zone << " " << p.t.ToRFC3339();
  }
  // The loop also ends on a malformed line, so the count is needed to notice output that is cut
  // short.
  EXPECT_EQ(i, probes.size());
}

}  // namespace
}  // namespace quorl::plugins::views_flashcards_studio::domain::review
