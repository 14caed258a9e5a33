/*
 * Checks the rules of kept search runs against fixed tables of inputs and expected results. Page
 * tokens are compared with text written by another Base64 implementation, so a mistake shared by
 * the encoder and the parser cannot hide. The refusal table covers form, alphabet, id and range.
 * The selection tests build records with Kept around a fixed time and compare whole lists, so the
 * order of the dropped ids counts too. The tests share only constants and that helper, and may run
 * in any order.
 */
#include "core/kernel/domain/searchrun/rules.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "core/kernel/domain/searchquery/problems.h"

namespace quorl::core::kernel::domain::searchrun {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kID = "01HZX3K5Q8W2N4M6P7R9T0V1YB";

// Tokens written by python3:
//   base64.urlsafe_b64encode(f"{id}:{offset}".encode()).rstrip(b"=")
TEST(PageTokenTest, EncodesTheIDAndOffsetAsUnpaddedURLBase64) {
  const struct {
    int64_t offset;
    std::string token;
  } cases[] = {
      {0, "MDFIWlgzSzVROFcyTjRNNlA3UjlUMFYxWUI6MA"},
      {20, "MDFIWlgzSzVROFcyTjRNNlA3UjlUMFYxWUI6MjA"},
      {40, "MDFIWlgzSzVROFcyTjRNNlA3UjlUMFYxWUI6NDA"},
      {45, "MDFIWlgzSzVROFcyTjRNNlA3UjlUMFYxWUI6NDU"},
  };
  // Both directions run on the same literal. The case 45 of 45 shows that a token may name the
  // very end of the results, one past the last result.
  for (const auto& c : cases) {
    EXPECT_EQ(EncodePageToken(kID, c.offset), c.token) << c.offset;
    EXPECT_EQ(ParsePageToken(c.token, kID, 45), c.offset) << c.offset;
  }
}

// The label of a case is printed on failure, since the tokens do not show what is wrong with them.
// Totals differ from 45 only where 45 would blur the reason: with 450, three-digit offsets are
// within the run's token length, so the leading zero itself has to be refused. With the largest
// 64-bit total, a parser that let the number wrap or saturate would be caught.
TEST(PageTokenTest, RefusesEveryTokenThatIsNotThisRunsWithinItsResults) {
  const struct {
    const char* what;
    std::string token;
    int64_t total;
  } cases[] = {
      {"offset 46 of 45", "MDFIWlgzSzVROFcyTjRNNlA3UjlUMFYxWUI6NDY", 45},
      {"negative offset", "MDFIWlgzSzVROFcyTjRNNlA3UjlUMFYxWUI6LTE", 45},
      {"another run's id", "MDFIWlgzSzVROFcyTjRNNlA3UjlUMFYxWUM6MjA", 45},
      {"no colon", "MDFIWlgzSzVROFcyTjRNNlA3UjlUMFYxWUI", 45},
      {"no digits", "MDFIWlgzSzVROFcyTjRNNlA3UjlUMFYxWUI6", 45},
      {"leading zero", "MDFIWlgzSzVROFcyTjRNNlA3UjlUMFYxWUI6MDIw", 450},
      {"plus sign", "MDFIWlgzSzVROFcyTjRNNlA3UjlUMFYxWUI6KzIw", 45},
      {"trailing blank", "MDFIWlgzSzVROFcyTjRNNlA3UjlUMFYxWUI6MiA", 45},
      {"exponent", "MDFIWlgzSzVROFcyTjRNNlA3UjlUMFYxWUI6MWUx", 45},
      {"second colon", "MDFIWlgzSzVROFcyTjRNNlA3UjlUMFYxWUI6NDo1", 45},
      {"not a digit byte", "MDFIWlgzSzVROFcyTjRNNlA3UjlUMFYxWUI6NPo", 45},
      {"padded", "MDFIWlgzSzVROFcyTjRNNlA3UjlUMFYxWUI6MjA=", 45},
      {"standard alphabet", "MDFIWlgzSzVROFcyTjRNNlA3UjlUMFYxWUI6MjA+", 45},
      {"not Base64", "this is not a token!", 45},
      {"empty after decoding", "", 45},
      {"twenty digits, longer than this run's tokens",
       "MDFIWlgzSzVROFcyTjRNNlA3UjlUMFYxWUI6OTk5OTk5OTk5OTk5OTk5OTk5OTk", 45},
      {"one past the largest 64-bit number", "MDFIWlgzSzVROFcyTjRNNlA3UjlUMFYxWUI6OTIyMzM3MjAzNjg1NDc3NTgwOA",
       std::numeric_limits<int64_t>::max()},
      {"a megabyte", std::string(1 << 20, 'A'), 45},
  };
  for (const auto& c : cases) {
    const base::Result<int64_t> got = ParsePageToken(c.token, kID, c.total);
    // ASSERT rather than EXPECT: the next lines read got.error(), which needs a failed result, so
    // the test has to stop here if a token was accepted.
    ASSERT_FALSE(got) << c.what;
    EXPECT_TRUE(base::Is(got.error(), ErrInvalidPageToken())) << c.what;
    // The same message is wanted for each case, so the caller is not told which check refused the
    // token.
    EXPECT_EQ(got.error().Message(), "the page token is not valid for this search") << c.what;
  }
}

// The counterpart of the case one past the largest 64-bit number: the last value that fits must
// still be read, so an overflow check that is too strict by one fails here.
TEST(PageTokenTest, ReadsTheLargestOffsetOfALargeRun) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  EXPECT_EQ(ParsePageToken("MDFIWlgzSzVROFcyTjRNNlA3UjlUMFYxWUI6OTIyMzM3MjAzNjg1NDc3NTgwNw", kID, kMax), kMax);
}

// Zero and negative requests both mean "not given" and get 20. A request above the limit is cut to
// it, so 500 gives 100 and no error.
TEST(PolicyTest, PageSizeFallsBackToTheDefaultAndStopsAtTheMost) {
  const Policy policy;
  const std::pair<int, int> cases[] = {{0, 20}, {-3, 20}, {1, 1}, {100, 100}, {500, 100}};
  for (const auto& [requested, size] : cases) EXPECT_EQ(policy.GetPageSize(requested), size) << requested;
}

// Sets only the fields these selection tests vary; the rest of the record keeps its defaults.
Record Kept(std::string id, base::Time accessed, bool running) {
  Record r;
  r.ID = std::move(id);
  r.AccessedAt = accessed;
  r.IsRunning = running;
  return r;
}

// With the default TTL, a record last accessed exactly 10 minutes ago is expired and one a
// nanosecond younger is still live. The expired one goes although it is running.
TEST(SelectExpiredTest, DropsTheExpiredThenTheOldestFinishedForRoom) {
  const base::Time now = base::Time::FromUnixMillis(1'000'000'000);
  Policy policy;
  policy.MaxKept = 3;
  const std::vector<Record> records = {
      Kept("running, expired", now.Add(-10min), true),
      Kept("finished, old", now.Add(-5min), false),
      Kept("running, old", now.Add(-9min), true),
      Kept("finished, new", now.Add(-1min), false),
      Kept("finished, just live", now.Add(-10min + 1ns), false),
  };
  // The count to drop is live + room - MaxKept. Room 1 gives 4 + 1 - 3 = 2, so the two finished
  // records with the oldest access go, oldest first. Room 5 gives 6, but only three live records
  // are finished, so the selection ends there and "running, old" stays.
  const struct {
    int room;
    std::vector<std::string> want;
  } cases[] = {
      // Four live, three kept at most: one finished record goes even with no room asked.
      {0, {"running, expired", "finished, just live"}},
      {1, {"running, expired", "finished, just live", "finished, old"}},
      // Running records never go for room, however much is asked.
      {5, {"running, expired", "finished, just live", "finished, old", "finished, new"}},
  };
  for (const auto& c : cases) EXPECT_EQ(SelectExpired(records, now, c.room, policy), c.want) << c.room;
}

// The ids are listed as b, a, c so that a sort by id, or an unstable one, could show itself: the
// tie has to be settled by position.
TEST(SelectExpiredTest, EqualAccessTimesGoInTheirListedOrder) {
  const base::Time now = base::Time::FromUnixMillis(1'000'000'000);
  Policy policy;
  policy.MaxKept = 2;
  const std::vector<Record> records = {Kept("b", now, false), Kept("a", now, false), Kept("c", now, false)};
  // Three live and one asked with two kept at most: 3 + 1 - 2 = 2 records go.
  EXPECT_EQ(SelectExpired(records, now, 1, policy), (std::vector<std::string>{"b", "a"}));
  // A negative room lowers the count instead of failing: 3 - 1 - 2 = 0, so nothing goes.
  EXPECT_TRUE(SelectExpired(records, now, -1, policy).empty());
}

TEST(IsSameSearchTest, ComparesOwnerVaultBackgroundAndTrimmedQuery) {
  Start base{.Owner = "tags", .Vault = {.ID = shared::note::domain::VaultID("V1"), .Name = "Notes", .Path = "/n"}, .Query = "words(\"x\")"};
  // Works on a copy, so base stays unchanged and a case differs from it only in what its change
  // sets.
  auto with = [&](auto change) {
    Start s = base;
    change(s);
    return s;
  };
  const struct {
    const char* what;
    Start other;
    bool same;
  } cases[] = {
      {"blanks around", with([](Start& s) { s.Query = " \t words(\"x\")\n "; }), true},
      {"another priority", with([](Start& s) { s.Priority = modelcall::Priority::kInteractive; }), true},
      {"another vault name and folder", with([](Start& s) { s.Vault.Name = "Other", s.Vault.Path = "/o"; }), true},
      {"blanks inside", with([](Start& s) { s.Query = "words( \"x\")"; }), false},
      {"another owner", with([](Start& s) { s.Owner = "saved"; }), false},
      {"another vault", with([](Start& s) { s.Vault.ID = shared::note::domain::VaultID("V2"); }), false},
      {"in the background", with([](Start& s) { s.IsBackground = true; }), false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsSameSearch(base, c.other), c.same) << c.what;
}

// The parse error is wrapped first, so the problems must be found through the wrapping and without
// its "run" text. The second problem has no end and no suggestion, which come out as 0, 0 and an
// empty string.
TEST(ReadProblemsTest, KeepsParseProblemsWithTheirPlacesAndOtherwiseTheText) {
  const base::Error parse = searchquery::NewParseError({
      {.Position = {1, 3}, .End = {1, 7}, .Message = "unknown function", .Suggestion = "words"},
      {.Position = {2, 1}, .Message = "unexpected end"},
  });
  EXPECT_EQ(ReadProblems(base::Wrap(parse, "run")),
            (std::vector<Problem>{{1, 3, 1, 7, "unknown function", "words"}, {2, 1, 0, 0, "unexpected end", ""}}));
  EXPECT_EQ(ReadProblems(base::NewError("the index is gone")),
            (std::vector<Problem>{{.Message = "the index is gone"}}));
}

// Folding comes before counting, and blanks at the ends are folded but not trimmed. In the case
// with two leading blanks, one blank and 79 letters fill the 80 places, so the blank and "y" after
// them give way to the ellipsis. Exactly 80 characters stay whole; the ellipsis comes on top of
// the 80.
TEST(TaskAboutTest, FoldsWhiteSpaceAndCutsAtEightyCharacters) {
  const std::string eighty(80, 'x');
  const struct {
    std::string query;
    std::string about;
  } cases[] = {
      {"words(\"river\")\n\t&&  kind == \"pdf\"", "words(\"river\") && kind == \"pdf\""},
      {"a\u00a0\u2003b", "a b"},  // Unicode white space counts
      {eighty, eighty},
      {eighty + "y", eighty + "…"},
      {"  " + std::string(79, 'x') + "   y", " " + std::string(79, 'x') + "…"},
      // Characters, not bytes: 81 two-byte letters cut after the 80th.
      {[] { std::string s; for (int i = 0; i < 81; ++i) s += "é"; return s; }(),
       [] { std::string s; for (int i = 0; i < 80; ++i) s += "é"; return s + "…"; }()},
  };
  for (const auto& c : cases) EXPECT_EQ(TaskAbout(c.query), c.about) << c.query;
}

}  // namespace
}  // namespace quorl::core::kernel::domain::searchrun
