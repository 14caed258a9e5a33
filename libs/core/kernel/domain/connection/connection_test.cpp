/*
 * Pins the texts, id shapes, filter order and cooldown timing that callers of the connection code
 * can observe. Time is passed in as a value, so the cooldown cases step to exact nanoseconds
 * without waiting. Within the cooldown test the order of calls matters, since Start and Get both
 * change the table that later expectations read.
 */
#include "core/kernel/domain/connection/connection.h"

#include <gtest/gtest.h>

namespace quorl::core::kernel::domain::connection {
namespace {

using std::chrono::seconds;

TEST(FailureTest, ReasonTextsAndErrorMessages) {
  EXPECT_EQ(String(FailureReason::kKeyRejected), "key rejected");
  EXPECT_EQ(String(FailureReason::kPaymentRequired), "payment required");
  EXPECT_EQ(String(FailureReason::kRateLimited), "rate limited");
  EXPECT_EQ(String(FailureReason::kInvalidRequest), "invalid request");
  // 7 matches no enumerator and takes the default branch of the switch.
  EXPECT_EQ(String(static_cast<FailureReason>(7)), "unavailable");
  EXPECT_EQ(base::MakeError<TryNextError>(FailureReason::kUnavailable).Message(), "unavailable");
  EXPECT_EQ(base::MakeError<StopError>(FailureReason::kInvalidRequest).Message(), "invalid request");
  EXPECT_EQ(base::MakeError<StoppedError>("Work", "key rejected", FailureReason::kKeyRejected).Message(),
            "Work: key rejected");
  const base::Error all = base::MakeError<AllFailedError>(
      std::vector<Failure>{{"Work", "busy", FailureReason::kUnavailable}, {"Home", "key rejected", FailureReason::kKeyRejected}});
  EXPECT_EQ(all.Message(), "Work: busy; Home: key rejected");
  // With no failures there is nothing to join, so the text is empty.
  EXPECT_EQ(base::MakeError<AllFailedError>(std::vector<Failure>{}).Message(), "");
  // The typed error must still be found after being wrapped with more context.
  EXPECT_NE(base::As<AllFailedError>(base::Errorf("call: %w", all)), nullptr);
}

TEST(IdTest, DetectedIdsSplitAndConfiguredIdsHaveOneShape) {
  // The third slash belongs to the name, so model names with a path survive the split.
  EXPECT_EQ(SplitDetectedID("org.x/ollama/models/llama 3"),
            std::make_optional(std::make_pair(std::string("org.x/ollama"), std::string("models/llama 3"))));
  // One slash leaves no name part; the three cases after it have both slashes but an empty middle,
  // first or last part.
  EXPECT_EQ(SplitDetectedID("org.x/ollama"), std::nullopt);
  EXPECT_EQ(SplitDetectedID("org.x//name"), std::nullopt);
  EXPECT_EQ(SplitDetectedID("/t/name"), std::nullopt);
  EXPECT_EQ(SplitDetectedID("org.x/t/"), std::nullopt);
  for (const char* good : {"c0123abcd", "cffffffff", "c00000000"}) EXPECT_TRUE(IsValidID(good)) << good;
  // Each entry breaks the shape in its own way: upper-case prefix, upper-case digits, one
  // character short, one too many, a letter past f, a wrong prefix, and empty.
  for (const char* bad : {"C0123abcd", "c0123ABCD", "c0123abc", "c0123abcde", "c0123abcg", "d0123abcd", ""}) {
    EXPECT_FALSE(IsValidID(bad)) << bad;
  }
}

TEST(FilterValidTest, TheFirstFailingCheckNamesTheRejectionAndTheFirstOfTwoStays) {
  // Some rows would fail more than one check or nearly pass. "bad" also repeats the name "Work",
  // yet its id is tested first. The second "c00000001" has a free name and falls on its id. The
  // 65-character name is one over the limit, and the last pair shows that case folding reaches
  // beyond ASCII.
  const std::vector<Connection> stored = {
      {.ID = "c00000001", .TypeID = "org.x/llm", .Name = "Work", .Revision = 1},
      {.ID = "c00000002", .TypeID = "org.x/llm", .Name = " Work", .Revision = 1},
      {.ID = "c00000003", .TypeID = "org.x/llm", .Name = "WORK", .Revision = 1},
      {.ID = "c00000001", .TypeID = "org.x/llm", .Name = "Other", .Revision = 1},
      {.ID = "bad", .TypeID = "org.x/llm", .Name = "Work", .Revision = 1},
      {.ID = "c00000004", .TypeID = "org.x/llm/extra", .Name = "Four", .Revision = 1},
      {.ID = "c00000005", .TypeID = "org.x/llm", .Name = "Five", .Revision = 0},
      {.ID = "c00000006", .TypeID = "org.x/llm", .Name = std::string(65, 'n'), .Revision = 1},
      {.ID = "c00000007", .TypeID = "org.x/llm", .Name = "Ärger", .Revision = 2},
      {.ID = "c00000008", .TypeID = "org.x/llm", .Name = "ärger", .Revision = 2},
  };
  const Filtered got = FilterValid(stored);
  ASSERT_EQ(got.Valid.size(), 2u);
  EXPECT_EQ(got.Valid[0].ID, "c00000001");
  EXPECT_EQ(got.Valid[1].ID, "c00000007");
  // Rejections come in input order, and "c00000001" appears both here and among the valid ones
  // because its first use was accepted.
  const std::vector<Rejection> want = {
      {"c00000002", "the name has the wrong shape"}, {"c00000003", "the name is used twice"},
      {"c00000001", "the id is used twice"},         {"bad", "the id has the wrong shape"},
      {"c00000004", "the type has the wrong shape"}, {"c00000005", "the revision is below 1"},
      {"c00000006", "the name has the wrong shape"}, {"c00000008", "the name is used twice"},
  };
  EXPECT_EQ(got.Rejections, want);
}

TEST(CooldownsTest, LengthsRevisionsAndClaims) {
  // A fixed instant, 1000 seconds after the Unix epoch.
  const base::Time now = base::Time::FromUnixNanos(1'000'000'000'000);
  Cooldowns table;
  // A rejected key on a configured connection lasts until the revision moves.
  table.Start("c00000001", 3, FailureReason::kKeyRejected, seconds(5), now);
  // A year later the entry is still active, although the retry delay given was 5 seconds.
  EXPECT_EQ(table.Get("c00000001", 3, now.Add(std::chrono::hours(24 * 365))),
            std::make_pair(FailureReason::kKeyRejected, true));
  // Entries are looked up by id and revision together, so revision 4 starts with none.
  EXPECT_FALSE(table.Get("c00000001", 4, now).second);
  // Starting revision 4 erases the endless entry of revision 3, which the next line checks.
  table.Start("c00000001", 4, FailureReason::kRateLimited, seconds(5), now);
  EXPECT_FALSE(table.Get("c00000001", 3, now).second) << "a new revision drops the old entries";

  struct Case {
    std::string id;
    FailureReason reason;
    std::chrono::nanoseconds retry_after;
    std::chrono::nanoseconds lasts;
  };
  // In order: a rejected key on a detected id gets the default instead of lasting forever, one
  // hour is cut to the 600-second cap, 5 seconds is kept, and a negative delay counts as none.
  const Case cases[] = {
      {"org.x/t/name", FailureReason::kKeyRejected, {}, seconds(60)},
      {"c00000002", FailureReason::kUnavailable, std::chrono::hours(1), seconds(600)},
      {"c00000002", FailureReason::kRateLimited, seconds(5), seconds(5)},
      {"c00000002", FailureReason::kUnavailable, -seconds(5), seconds(60)},
  };
  for (const Case& c : cases) {
    // A fresh table for each case, since three of them share an id and revision.
    Cooldowns t;
    t.Start(c.id, 1, c.reason, c.retry_after, now);
    // One nanosecond before the end the cooldown still holds. This call must come first, because
    // the next one removes the entry.
    EXPECT_TRUE(t.Get(c.id, 1, now.Add(c.lasts - std::chrono::nanoseconds(1))).second) << c.id;
    // The reason is still reported by the call that finds the entry expired.
    EXPECT_EQ(t.Get(c.id, 1, now.Add(c.lasts)), std::make_pair(c.reason, false)) << "inactive exactly at the end";
    // Asks for a time well inside the old cooldown, so false can come from the removal alone.
    EXPECT_FALSE(t.Get(c.id, 1, now).second) << "the expired entry was removed";
  }

  EXPECT_TRUE(table.Claim("c00000001", 4, FailureReason::kRateLimited));
  EXPECT_FALSE(table.Claim("c00000001", 4, FailureReason::kRateLimited));
  // The reason is part of the claim, so another reason for the same version is new.
  EXPECT_TRUE(table.Claim("c00000001", 4, FailureReason::kUnavailable));
  // Drops the claims made above for revision 4, which lets the same claim succeed once more.
  table.Start("c00000001", 4, FailureReason::kRateLimited, seconds(1), now);
  EXPECT_TRUE(table.Claim("c00000001", 4, FailureReason::kRateLimited)) << "a new cooldown is reported again";
}

TEST(ResolvedTest, NewCallCopiesTheMapsAndKeepsAbsentOnesAbsent) {
  Resolved r;
  r.ID = "c00000001";
  r.Declaration.ID = "llm";
  r.Fields = {{"url", "http://x"}};
  // Secrets are absent and options present, to show that the two are passed on independently.
  modelcall::ProviderCall call = r.NewCall(std::nullopt, std::map<std::string, std::string>{{"model", "m"}});
  EXPECT_EQ(call.Type, "llm");
  EXPECT_EQ(call.ConnectionID, "c00000001");
  EXPECT_EQ(call.Priority, modelcall::Priority::kBackground);
  EXPECT_FALSE(call.Secrets.has_value());
  // Writes to the call's own map; the connection's url must not follow.
  call.Fields["url"] = "changed";
  EXPECT_EQ(r.Fields.at("url"), "http://x");
}

TEST(GrantUsesTest, OnlyTheOperationsTheTypeServes) {
  plugin::catalog::manifest::records::ConnectionType type;
  type.Operations = {"llm.chat", "llm.rerank"};
  // The first grant lists its operations in another order than the type, and the result keeps the
  // grant's order. The second has none that the type serves, so it yields no use at all.
  const std::vector<Grant> grants = {{"a.b", "A", {"llm.rerank", "llm.embed", "llm.chat"}}, {"c.d", "C", {"llm.embed"}}};
  const std::vector<Use> want = {{"a.b", "A", {"llm.rerank", "llm.chat"}}};
  EXPECT_EQ(ListGrantUses(grants, type), want);
}

}  // namespace
}  // namespace quorl::core::kernel::domain::connection
