/*
 * Checks both directions of the file stat record and the sorting of write results. Written()
 * supplies a stat that NewStat turns into its wire form and GetStat turns back, and a table of
 * JSON texts covers what the reader takes and refuses. The second test feeds ConvertWrite an
 * error, the caller's own error pairs and the stat after the write, then looks at which of three
 * answers comes out: success, a code inside a success, or a failed call.
 */
#include "views-flashcards-studio/backend/wire/filewire/filewire.h"

#include <gtest/gtest.h>

#include "plugin/sdk/host/domain/errors.h"
#include "plugin/sdk/server/api.h"
#include "shared/note/edit/errors.h"
#include "shared/note/edit/transaction.h"

namespace quorl::plugins::views_flashcards_studio::wire::filewire {
namespace {

namespace edit = shared::note::edit;
using SharedStat = shared::note::domain::FileStat;

// Size, time and version get telling values: the time lies beyond 2^53 and the version is the
// largest uint64, so either would lose digits if it passed through a double.
SharedStat Written() {
  SharedStat s;
  s.Path = "decks/a.md";
  s.Kind = shared::note::domain::SourceKind("note");
  s.Size = 42;
  s.ModTime = base::Time::FromUnixNanos(1741176000123456789);
  s.FileID = 7;
  s.Hash = "ab12";
  s.Version = 18446744073709551615ull;
  return s;
}

TEST(FileWireTest, StatsTravelWithDigitStrings) {
  const auto wire = NewStat(Written());
  ASSERT_TRUE(wire.has_value());
  EXPECT_EQ(nlohmann::json(*wire).dump(),
            R"({"hash":"ab12","mtime":"1741176000123456789","path":"decks/a.md","size":42,)"
            R"("version":"18446744073709551615"})");
  // Back: kind and file identity are not carried.
  SharedStat back = GetStat(wire);
  // Kind and FileID are cleared in the expected value because the wire form has no key for them;
  // everything else must survive the round trip.
  SharedStat want = Written();
  want.Kind = {};
  want.FileID = 0;
  EXPECT_EQ(back, want);

  // An empty stat becomes no stat at all, and no stat reads back as the empty one.
  EXPECT_FALSE(NewStat(SharedStat{}).has_value());
  EXPECT_TRUE(GetStat(std::nullopt).IsZero());
  // A stat without a time still travels, with "0" standing for the unset time, and "0" must come
  // back as unset.
  SharedStat timeless = Written();
  timeless.ModTime = {};
  EXPECT_EQ(nlohmann::json(*NewStat(timeless)).at("mtime"), "0");
  EXPECT_TRUE(GetStat(NewStat(timeless)).ModTime.IsZero());

  struct Case {
    std::string json;
    bool ok;
    int64_t mtime;
  };
  // Times must be strings holding a whole int64: the last of the long digit strings exceeds
  // 9223372036854775807 and is refused. Null counts as unset, and the key matches in capitals too.
  const std::vector<Case> cases = {
      {R"({"mtime":"12"})", true, 12},
      {R"({"MTIME":"12"})", true, 12},
      {R"({"mtime":"-5"})", true, -5},
      {R"({"mtime":null})", true, 0},
      {R"({"mtime":12})", false, 0},
      {R"({"mtime":"12a"})", false, 0},
      {R"({"mtime":""})", false, 0},
      {R"({"mtime":"+1"})", false, 0},
      {R"({"mtime":"99999999999999999999"})", false, 0},
      {R"({"version":"-1"})", false, 0},
      {R"([])", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    FileStat s;
    bool ok = true;
    try {
      // Each text is valid JSON, so an exception here comes from the FileStat reader and not from
      // the parser.
      nlohmann::json::parse(c.json).get_to(s);
    } catch (const nlohmann::json::exception&) {
      ok = false;
    }
    EXPECT_EQ(ok, c.ok);
    if (ok) {
      EXPECT_EQ(s.Mtime, c.mtime);
    }
  }
}

TEST(FileWireTest, WriteOutcomes) {
  const base::Error mine = base::NewError("a refusal of this method");
  // ErrChanged is paired with kNotFound on purpose of the check below: a result of kNotFound can
  // only come from this list being consulted before the shared codes.
  const std::vector<std::pair<base::Error, ErrorCode>> pairs = {{mine, ErrorCode::kDeckTooLarge},
                                                                {edit::ErrChanged(), ErrorCode::kNotFound}};
  struct Case {
    std::string name;
    base::Error err;
    SharedStat after;
    std::optional<ErrorCode> code;
    bool at, outdated;
    std::string failure;  // the APIError's code when the call fails
  };
  // A refused write reports no stat even when one is handed in, while a lagging index still counts
  // as written and keeps its stat.
  const std::vector<Case> cases = {
      {"written", {}, Written(), std::nullopt, true, false, ""},
      {"written, no stat", {}, {}, std::nullopt, false, false, ""},
      {"index lags", edit::WrapIndexOutdated(base::NewError("index down"), {"decks/a.md"}), Written(), std::nullopt,
       true, true, ""},
      {"the caller's pair", base::Errorf("decks/a.md: %w", mine), Written(), ErrorCode::kDeckTooLarge, false, false,
       ""},
      {"the caller's pair first", base::Errorf("x: %w", edit::ErrChanged()), {}, ErrorCode::kNotFound, false, false,
       ""},
      {"a shared code", base::Errorf("x: %w", edit::ErrNoNote()), {}, ErrorCode::kNotFound, false, false, ""},
      {"outside the vault", base::Errorf("x: %w", plugin::sdk::host::domain::ErrOutsideVault()), {}, std::nullopt,
       false, false, "invalid_argument"},
      {"anything else", base::NewError("disk on fire"), {}, std::nullopt, false, false, "internal"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = ConvertWrite(c.err, pairs, c.after);
    // A failed call has no outcome to inspect, so its code and unchanged message are compared and
    // the loop moves on.
    if (!c.failure.empty()) {
      ASSERT_FALSE(got);
      const auto api = plugin::sdk::server::ToAPIError(got.error());
      EXPECT_EQ(api.code(), c.failure);
      EXPECT_EQ(api.message(), c.err.Message());
      continue;
    }
    ASSERT_TRUE(got) << got.error().Message();
    EXPECT_EQ(got->Error, c.code);
    EXPECT_EQ(got->At.has_value(), c.at);
    EXPECT_EQ(got->IsIndexOutdated, c.outdated);
  }
}

}  // namespace
}  // namespace quorl::plugins::views_flashcards_studio::wire::filewire
