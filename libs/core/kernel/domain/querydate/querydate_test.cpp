#include "core/kernel/domain/querydate/querydate.h"

#include <gtest/gtest.h>

#include <string>

namespace quorl::core::kernel::domain::querydate {
namespace {

// Seconds since the epoch of a UTC time, written out by hand below.
struct Row {
  std::string text;
  bool berlin;            // read in Europe/Berlin rather than UTC
  int64_t want_unix_nanos;
};

TEST(ParseDate, ReadsTheForms) {
  auto berlin = Zone::Named("Europe/Berlin");
  ASSERT_TRUE(berlin.has_value());
  const int64_t noon_2026 = 1767268800LL * 1'000'000'000;  // 2026-01-01T12:00:00Z
  const Row rows[] = {
      {"2026-01-01", false, 1767225600LL * 1'000'000'000},
      {"2026-01-01T12:00", false, noon_2026},
      {"2026-01-01 12:00", false, noon_2026},  // a space for the T
      {"2026-01-01T12:00:00Z", true, noon_2026},
      {"2026-01-01T12:00:00.5Z", false, noon_2026 + 500'000'000},
      {"2026-01-01T12:00:00.123456789Z", false, noon_2026 + 123'456'789},
      {"2026-01-01T14:30+02:30", false, noon_2026},
      {"2026-01-01T09:00-03:00", true, noon_2026},
      {"2026-01-01T13:00", true, noon_2026},  // Berlin is UTC+1 in winter
      {"2026-07-01T14:00", true, 1782907200LL * 1'000'000'000},  // summer time, UTC+2
      // Clocks skip 02:00-03:00 on 29 March 2026: the offset before the gap
      // (+01:00) applies, so 02:30 is 01:30Z, which is 03:30 summer time.
      {"2026-03-29T02:30", true, 1774747800LL * 1'000'000'000},
      // Clocks repeat 02:00-03:00 on 25 October 2026: the earlier instant
      // (+02:00) applies, so 02:30 is 00:30Z.
      {"2026-10-25T02:30", true, 1792888200LL * 1'000'000'000},
  };
  for (const Row& row : rows) {
    auto got = ParseDate(row.text, row.berlin ? *berlin : Zone());
    ASSERT_TRUE(got.has_value()) << row.text;
    EXPECT_EQ(got->UnixNanos(), row.want_unix_nanos) << row.text;
  }
}

TEST(ParseDate, RefusesWithOneMessage) {
  const char* texts[] = {
      "2026-01-01Z",      "2026-1-1",         "2026-13-01",       "2026-02-30",        "2026-01-01T24:00",
      "2026-01-01T12:60", "2026-01-01T12:00:60", "2026-01-01T12",  "2026-01-01T12:00:00.", "2026-01-01T12:00:00.1234567890",
      "2026-01-01T12:00+0100", "2026-01-01T12:00+24:00", " 2026-01-01", "2026-01-01 ", "",
      "2026-01-01x12:00", "\xEF\xBC\x92\xEF\xBC\x90\xEF\xBC\x92\xEF\xBC\x96-01-01",  // full-width digits
  };
  for (const char* text : texts) {
    auto got = ParseDate(text, Zone());
    ASSERT_FALSE(got.has_value()) << text;
    EXPECT_EQ(got.error().Message(),
              "a date is written as YYYY-MM-DD or YYYY-MM-DDTHH:MM[:SS] with an optional Z or \xC2\xB1HH:MM")
        << text;
  }
}

TEST(ParseDate, HoldsFarDatesAtTheEndsOfTime) {
  auto early = ParseDate("0001-01-01", Zone());
  auto late = ParseDate("9999-12-31T23:59:59Z", Zone());
  ASSERT_TRUE(early.has_value());
  ASSERT_TRUE(late.has_value());
  EXPECT_EQ(early->UnixNanos(), std::numeric_limits<int64_t>::min());
  EXPECT_EQ(late->UnixNanos(), std::numeric_limits<int64_t>::max());
  EXPECT_LT(*early, *ParseDate("2026-01-01", Zone()));
}

TEST(Zone, NamesAndRefusals) {
  EXPECT_EQ(Zone().Name(), "UTC");
  auto berlin = Zone::Named("Europe/Berlin");
  ASSERT_TRUE(berlin.has_value());
  EXPECT_EQ(berlin->Name(), "Europe/Berlin");
  EXPECT_FALSE(Zone::Named("Nowhere/Atlantis").has_value());
}

}  // namespace
}  // namespace quorl::core::kernel::domain::querydate
