// The query road around the evaluator: limits, the order of filling and
// stages, cancellation, the zone, and what fails before parsing. The
// evaluator, the filler and the stages are fakes that record their calls;
// the parser is the real one.
#include "core/kernel/usecase/searchquery/find_search_results.h"
#include "core/kernel/usecase/searchquery/typed_query.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>

#include "base/format.h"
#include "core/kernel/adapter/celquery/parser.h"
#include "core/kernel/domain/searchquery/catalog.h"
#include "core/kernel/domain/searchquery/problems.h"
#include "core/kernel/usecase/searchquery/testing/steps.h"

namespace quorl::core::kernel::usecase::searchquery {
namespace {

namespace nd = shared::note::domain;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Reports a fixed time and the zone it was built with. An empty zone stands for a machine whose
// local zone is not known.
class ZoneClock final : public port::search::QueryClock {
 public:
  explicit ZoneClock(std::optional<sq::Zone> zone) : zone_(zone) {}
  base::Time Now() const override { return base::Time::FromUnixNanos(1); }
  std::optional<sq::Zone> LocalZone() const override { return zone_; }

 private:
  std::optional<sq::Zone> zone_;
};

// Passes each text on to a real parser and counts the requests, so a test can tell a parse from an
// answer taken out of the kept ones. The count goes up before the parse, so a text that fails to
// parse counts too.
class CountingParser final : public port::search::QueryParser {
 public:
  base::Result<sq::RawNode> ParseQuery(std::string_view text, const sq::Catalog& catalog) const override {
    ++calls;
    return inner.ParseQuery(text, catalog);
  }
  adapter::celquery::Parser inner{32, 16384};
  // Mutable because ParseQuery is const; the tests read it through the shared pointer they keep
  // beside the road.
  mutable std::atomic<int> calls{0};
};

using testing::Steps;

// What the road borrows, held ahead of it.
struct RoadParts {
  std::shared_ptr<const port::search::QueryParser> parser;
  testing::RecordingSteps recording;
  testing::HeldCatalog catalog;
  ZoneClock clock;
};

// The road over recording steps, with what it borrows; it never moves, so
// that what it borrows stays put.
struct Road : RoadParts {
  // RoadParts is a base and not a set of members because bases are built first: find takes
  // references and pointers into it. The parser is named as RoadParts::parser since the parameter
  // of the same name hides the member and has been moved from by then, which leaves it null.
  Road(Steps& steps, std::shared_ptr<const port::search::QueryParser> parser, std::optional<sq::Zone> zone,
       sq::Limits limits)
      : RoadParts{std::move(parser), testing::RecordingSteps(steps), testing::HeldCatalog(&steps.catalogs),
                  ZoneClock(zone)},
        find(*RoadParts::parser, &catalog, &clock, recording, &recording, limits) {}
  // A declared copy constructor also keeps the compiler from adding a move, so no second Road can
  // end up with a find that points into the first.
  Road(const Road&) = delete;
  Road& operator=(const Road&) = delete;
  FindSearchResults find;
};

// Hands out a road with no local zone and default limits unless told otherwise. The Steps stay
// with the caller, who must keep them alive as long as the road and reads the records from them.
Road New(Steps& steps, std::shared_ptr<const port::search::QueryParser> parser,
         std::optional<sq::Zone> zone = std::nullopt, sq::Limits limits = {}) {
  // Returning the fresh object builds it straight in the caller's variable, which is why this
  // compiles though Road can be neither copied nor moved.
  return Road(steps, std::move(parser), zone, limits);
}

const nd::Vault kResultsVault{.ID = nd::VaultID("01VAULT0000000000000000000"), .Name = "v"};

// A limit of 0 means the default of 20, and 500 is cut to the maximum of 100. With 5 found, 5 come
// back, yet the evaluation was still told 20, as the limit is settled before anything is found.
// Under a stage that cuts, such as top(3), a limit of 0 gives 100 and not 20; sortBy does not cut,
// so there the default of 20 holds.
TEST(FindSearchResults, ChoosesTheResultLimit) {
  struct Row {
    std::string text;
    int limit;
    int found;
    size_t want;
    int64_t first;  // what the evaluation is told is kept: 0 (all) under stages
  } rows[] = {
      {"words(\"x\")", 0, 150, 20, 20},
      {"words(\"x\")", 500, 150, 100, 100},
      {"words(\"x\")", 7, 150, 7, 7},
      {"words(\"x\")", 0, 5, 5, 20},
      {"words(\"x\").top(3)", 0, 150, 100, 0},  // the stage cuts on its own
      {"words(\"x\").top(3)", 30, 150, 30, 0},
      {"(kind == \"pdf\").sortBy(\"modified\")", 0, 150, 20, 0},
  };
  for (const Row& row : rows) {
    // Fresh for each row, so that no record of one row is read in the next.
    Steps steps;
    steps.found = row.found;
    Road find_road = New(steps, std::make_shared<adapter::celquery::Parser>(32, 16384));
    const FindSearchResults& find = find_road.find;
    auto got = find.Execute(base::Context::Background(), kResultsVault, {.Text = row.text, .Limit = row.limit});
    ASSERT_TRUE(got) << row.text << ": " << got.error().Message();
    EXPECT_EQ(got->Results.size(), row.want) << row.text << " limit " << row.limit;
    EXPECT_EQ(steps.first, row.first) << row.text << " limit " << row.limit;
    // The warning must come through once whether or not the results are cut or staged.
    EXPECT_THAT(got->Warnings, ElementsAre("kept")) << row.text;
  }
}

// Neither the parser nor the evaluator may be reached: the limit is checked ahead of both. The
// message carries the number for the reader, while ErrNegativeLimit lets a caller recognise the
// case without comparing texts.
TEST(FindSearchResults, ANegativeLimitFailsBeforeAnythingRuns) {
  Steps steps;
  auto parser = std::make_shared<CountingParser>();
  Road find_road = New(steps, parser);
  const FindSearchResults& find = find_road.find;
  auto got = find.Execute(base::Context::Background(), kResultsVault, {.Text = "words(\"x\")", .Limit = -1});
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().Message(), "the limit of results is negative: -1");
  EXPECT_TRUE(base::Is(got.error(), ErrNegativeLimit()));
  EXPECT_EQ(parser->calls, 0);
  EXPECT_EQ(steps.evaluations, 0);
}

// Filling costs work per document, so a plain query cuts to the limit first and fills what is
// left. A stage may order or cut by what filling adds, so a staged query has to fill all that was
// found before the stage runs and cut to the limit last.
TEST(FindSearchResults, StagesFillEveryDocumentFirstOtherwiseOnlyTheKeptOnes) {
  Steps plain;
  Road find_road = New(plain, std::make_shared<adapter::celquery::Parser>(32, 16384));
  const FindSearchResults& find = find_road.find;
  auto got = find.Execute(base::Context::Background(), kResultsVault, {.Text = "words(\"x\")", .Limit = 10});
  ASSERT_TRUE(got);
  // One entry for each filling, holding the number of documents: a single filling of 10, out of
  // the 150 found.
  EXPECT_THAT(plain.filled, ElementsAre(10u));
  EXPECT_TRUE(plain.stage_saw_filled.empty());
  EXPECT_EQ(got->Results.back().Document.Title, "filled");

  Steps staged;
  Road find_staged_road = New(staged, std::make_shared<adapter::celquery::Parser>(32, 16384));
  const FindSearchResults& find_staged = find_staged_road.find;
  got = find_staged.Execute(base::Context::Background(), kResultsVault,
                            {.Text = "words(\"x\").sortBy(\"path\")", .Limit = 10});
  ASSERT_TRUE(got);
  // All 150 were filled although the limit is 10; the cut to 10 shows only in the results below.
  EXPECT_THAT(staged.filled, ElementsAre(150u));
  EXPECT_THAT(staged.stage_saw_filled, ElementsAre(true));
  EXPECT_EQ(got->Results.size(), 10u);
}

// Covers filling after the cut, filling ahead of a stage, and the stage itself. In the last row
// filling succeeds, so the error can come from the stage alone.
TEST(FindSearchResults, FailuresOfFillingOrStagesEndTheCall) {
  struct Row {
    std::string text;
    bool fill_fails;
    std::string want;
  } rows[] = {
      {"words(\"x\")", true, "fill broke"},
      {"words(\"x\").top(2)", true, "fill broke"},
      {"words(\"x\").top(2)", false, "stage broke"},
  };
  for (const Row& row : rows) {
    Steps steps;
    if (row.fill_fails) {
      steps.fill_error = base::NewError("fill broke");
    } else {
      steps.stage_error = base::NewError("stage broke");
    }
    Road find_road = New(steps, std::make_shared<adapter::celquery::Parser>(32, 16384));
    const FindSearchResults& find = find_road.find;
    auto got = find.Execute(base::Context::Background(), kResultsVault, {.Text = row.text});
    ASSERT_FALSE(got) << row.text;
    // Compared whole: the error reaches the caller with no words added around it.
    EXPECT_EQ(got.error().Message(), row.want) << row.text;
  }
}

TEST(FindSearchResults, ACancelledContextAnswersItsErrorWithTheResultsFoundEvenAfterACompleteEvaluation) {
  Steps steps;
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  // The context ends while the evaluation is under way, but the evaluation still returns its full
  // answer. The road must notice the end afterwards by itself.
  steps.during_evaluation = cancel;
  Road find_road = New(steps, std::make_shared<adapter::celquery::Parser>(32, 16384));
  const FindSearchResults& find = find_road.find;
  auto got = find.Execute(ctx, kResultsVault, {.Text = "words(\"x\")"});
  ASSERT_FALSE(got);
  EXPECT_TRUE(base::Is(got.error(), base::ErrCanceled()));
  EXPECT_EQ(steps.evaluations, 1);
  // Filling still takes place after the cancellation, for the 20 results that the default limit
  // keeps.
  EXPECT_THAT(steps.filled, ElementsAre(20u));
  // What the search found comes with the cancellation, cut and filled.
  const auto* canceled = base::As<CanceledSearchError>(got.error());
  // Stops here on null, since the next line reads through the pointer.
  ASSERT_NE(canceled, nullptr);
  EXPECT_EQ(canceled->Found().Results.size(), 20u);
  // The error that carries the results reads just like a plain cancellation, so a message shown to
  // a user does not change.
  EXPECT_EQ(got.error().Message(), base::ErrCanceled().Message());

  // Already done: nothing runs.
  Steps before;
  // The context is the one cancelled above. New Steps start the count of evaluations at 0, so a
  // single evaluation here would show.
  Road find_before_road = New(before, std::make_shared<adapter::celquery::Parser>(32, 16384));
  const FindSearchResults& find_before = find_before_road.find;
  got = find_before.Execute(ctx, kResultsVault, {.Text = "words(\"x\")"});
  ASSERT_FALSE(got);
  EXPECT_TRUE(base::Is(got.error(), base::ErrCanceled()));
  EXPECT_EQ(before.evaluations, 0);
}

// Berlin is one hour ahead of UTC in January, so its midnight comes 3600 seconds earlier:
// 1767225600 - 3600 = 1767222000. A clock that knows no zone leaves the dates in UTC.
TEST(FindSearchResults, DatesAreReadInTheClocksZone) {
  auto berlin = sq::Zone::Named("Europe/Berlin");
  ASSERT_TRUE(berlin);
  struct Row {
    std::optional<sq::Zone> zone;
    std::string want_zone;
    int64_t want_unix;  // midnight of 2026-01-01 in the zone
  } rows[] = {
      {*berlin, "Europe/Berlin", 1767222000},
      {std::nullopt, "UTC", 1767225600},
  };
  for (const Row& row : rows) {
    Steps steps;
    Road find_road = New(steps, std::make_shared<adapter::celquery::Parser>(32, 16384), row.zone);
    const FindSearchResults& find = find_road.find;
    auto got = find.Execute(base::Context::Background(), kResultsVault, {.Text = "modified >= date(\"2026-01-01\")"});
    ASSERT_TRUE(got) << got.error().Message();
    EXPECT_EQ(steps.zone.Name(), row.want_zone);
    ASSERT_TRUE(steps.query);
    // A query of one condition has that condition as its root, so the leaf is read there directly.
    const sq::Leaf& leaf = steps.query->Root.Leaf;
    ASSERT_EQ(leaf.Kind, sq::LeafKind::kAttribute);
    ASSERT_EQ(leaf.Operands.size(), 1u);
    // The row holds seconds and the time is built from nanoseconds; the product, about 1.8e18,
    // still fits in 64 signed bits.
    EXPECT_EQ(leaf.Operands[0].Time, base::Time::FromUnixNanos(row.want_unix * 1'000'000'000)) << row.want_zone;
  }
}

TEST(FindSearchResults, AnOversizedTextFailsBeforeTheCatalogOrTheParser) {
  Steps steps;
  auto parser = std::make_shared<CountingParser>();
  // Each limit is given as 0, which the road replaces with its default. The 16384 bytes in the
  // message below are therefore the default and not a value set here.
  Road find_road = New(steps, parser, std::nullopt, sq::Limits{.MaxQueryBytes = 0, .MaxConditions = 0, .MaxConditionBytes = 0,
                                                         .MaxDepth = 0, .MaxPathPrefixes = 0,
                                                         .CandidatesPerCondition = 0, .MaxCandidates = 0,
                                                         .MaxDocuments = 0, .ExactScanChunks = 0,
                                                         .CoarseOversample = 0, .MaxCoarseCandidates = 0,
                                                         .MergeGapBytes = 0, .DefaultLimit = 0, .MaxLimit = 0,
                                                         .MaxLinkDepth = 0});
  const FindSearchResults& find = find_road.find;
  EXPECT_EQ(find.limits(), sq::Limits{});  // all zero: the defaults

  // The query itself takes 10 bytes and the rest is trailing spaces. They leave its meaning alone,
  // so the size is the only reason for it to fail: 10 + 16375 = 16385, one byte over the limit.
  std::string text = "words(\"x\")" + std::string(16385 - 10, ' ');
  ASSERT_EQ(text.size(), 16385u);
  auto got = find.Execute(base::Context::Background(), kResultsVault, {.Text = text});
  ASSERT_FALSE(got);
  // Although no parser ran, the failure has the type of a parse error, so callers show it like
  // other faults in the text.
  const auto* parse = base::As<sq::ParseError>(got.error());
  ASSERT_NE(parse, nullptr) << got.error().Message();
  EXPECT_EQ(got.error().Message(), "the query is not valid: 1:1: A query has at most 16384 bytes");
  EXPECT_TRUE(base::Is(got.error(), sq::ErrExceedsLimit()));
  EXPECT_EQ(parser->calls, 0);
  // The catalog is not asked for either, so an oversized text costs no more than the check of its
  // length.
  EXPECT_EQ(steps.catalogs, 0);

  // One byte less is parsed, against a catalog asked for once.
  text.pop_back();
  got = find.Execute(base::Context::Background(), kResultsVault, {.Text = text});
  EXPECT_TRUE(got) << got.error().Message();
  EXPECT_EQ(parser->calls, 1);
  EXPECT_EQ(steps.catalogs, 1);
}

TEST(FindSearchResults, TheCatalogOfEachQueryIsTheOneItsFunctionGivesThen) {
  // A plugin function known to the second catalog only.
  sq::Function tagged{.Name = "tagged", .Args = {sq::ValueType::kString}, .Result = sq::ValueType::kBool,
                      .Level = sq::Level::kDocument, .PluginID = "tags"};
  testing::HeldCatalog catalog;
  const adapter::celquery::Parser parser(32, 16384);
  const testing::CallCounting evaluator;
  // The clock and the last pointer are null: these queries hold no dates and no stages, and run
  // without either.
  FindSearchResults find(parser, &catalog, nullptr, evaluator, nullptr, {});
  auto before = find.Execute(base::Context::Background(), kResultsVault, {.Text = "tagged(\"x\")"});
  ASSERT_FALSE(before);
  EXPECT_NE(base::As<sq::ParseError>(before.error()), nullptr);
  // The same road is used before and after the change. It would still refuse the function if it
  // had taken the catalog once when it was built.
  catalog.Set(sq::MergeCatalog(sq::GetBuiltinCatalog(), {tagged}));
  auto after = find.Execute(base::Context::Background(), kResultsVault, {.Text = "tagged(\"x\")"});
  ASSERT_TRUE(after) << after.error().Message();
  EXPECT_THAT(after->Warnings, ElementsAre("1 calls"));
}

// A text asked again is not parsed again while its zone and catalog hold;
// a changed catalog or zone, or a changed text, is parsed anew.
TEST(FindSearchResults, ATextAskedAgainIsParsedOnceWhileItsZoneAndCatalogHold) {
  auto berlin = sq::Zone::Named("Europe/Berlin");
  ASSERT_TRUE(berlin);
  auto parser = std::make_shared<CountingParser>();
  auto catalog = std::make_shared<testing::HeldCatalog>();
  const testing::CallCounting evaluator;
  FindSearchResults find(*parser, catalog.get(), nullptr, evaluator, nullptr, {});
  const auto ctx = base::Context::Background();
  // Asks the road for the parsed query without running it. A failure is reported and answered with
  // an empty query, so the test goes on to its later checks. The default zone is the one Execute
  // uses here, as there is no clock.
  auto parse = [&](std::string_view text, const sq::Zone& zone = {}) {
    auto got = find.Parse(text, zone);
    EXPECT_TRUE(got) << text << ": " << got.error().Message();
    return got ? *got : sq::Query{};
  };
  const std::string dated = "modified >= date(\"2026-01-01\")";
  const sq::Query utc = parse(dated);
  EXPECT_EQ(parse(dated), utc);
  // Execute and Parse share the kept queries: two calls of Parse and this one make a single parse.
  ASSERT_TRUE(find.Execute(ctx, kResultsVault, {.Text = dated}));
  EXPECT_EQ(parser->calls, 1);
  // The same text in another zone reads its dates there.
  const sq::Query in_berlin = parse(dated, *berlin);
  EXPECT_NE(in_berlin, utc);
  EXPECT_EQ(parser->calls, 2);
  // The count rises to 3, which shows that a text has one place: the parse for Berlin had replaced
  // the one for UTC.
  EXPECT_EQ(parse(dated), utc);
  EXPECT_EQ(parser->calls, 3);
  // A text one byte longer is another query.
  EXPECT_NE(parse(dated + " && kind == \"pdf\""), utc);
  EXPECT_EQ(parser->calls, 4);

  // A function the catalog gains is known to the text asked again, and one
  // it loses is not.
  sq::Function tagged{.Name = "tagged", .Args = {sq::ValueType::kString}, .Result = sq::ValueType::kBool,
                      .Level = sq::Level::kDocument, .PluginID = "tags"};
  catalog->Set(sq::MergeCatalog(sq::GetBuiltinCatalog(), {tagged}));
  ASSERT_TRUE(find.Execute(ctx, kResultsVault, {.Text = "tagged(\"x\")"}));
  ASSERT_TRUE(find.Execute(ctx, kResultsVault, {.Text = "tagged(\"x\")"}));
  // The two runs of the new function add one parse, from 4 to 5, as the catalog did not change
  // between them.
  EXPECT_EQ(parser->calls, 5);
  EXPECT_EQ(parse(dated), utc);
  // The dated text does not use the new function, yet it is parsed again: a change of catalog
  // outdates every kept text, not just those that name what changed.
  EXPECT_EQ(parser->calls, 6);
  catalog->Set(sq::GetBuiltinCatalog());
  auto gone = find.Execute(ctx, kResultsVault, {.Text = "tagged(\"x\")"});
  ASSERT_FALSE(gone);
  EXPECT_NE(base::As<sq::ParseError>(gone.error()), nullptr);
  // A failed parse is not kept.
  EXPECT_FALSE(find.Execute(ctx, kResultsVault, {.Text = "tagged(\"x\")"}));
  // Both refused runs reach the parser, 6 + 2 = 8. Keeping the failure would hide a function that
  // comes back later.
  EXPECT_EQ(parser->calls, 8);
}

// At most kParsedQueries texts are kept, the least recently asked dropped
// first.
TEST(FindSearchResults, TheLeastRecentlyAskedTextIsDroppedFirst) {
  auto parser = std::make_shared<CountingParser>();
  const testing::CallCounting evaluator;
  // There is no catalog here, and words is still known, so a road without one falls back on
  // built-in functions.
  FindSearchResults find(*parser, nullptr, nullptr, evaluator, nullptr, {});
  auto text = [](size_t i) { return base::Sprintf("words(\"w%d\")", static_cast<int>(i)); };
  // ASSERT_TRUE leaves only this lambda when it fails; the test itself carries on, and the counts
  // below then fail as well.
  auto parse = [&](size_t i) { ASSERT_TRUE(find.Parse(text(i), {})) << text(i); };
  const size_t kept = FindSearchResults::kParsedQueries;
  for (size_t i = 0; i < kept; ++i) parse(i);
  parse(0);  // now the most recent
  ASSERT_EQ(parser->calls, static_cast<int>(kept));
  parse(kept);  // drops text 1
  parse(0);
  EXPECT_EQ(parser->calls, static_cast<int>(kept) + 1);
  // Text 1 was dropped, so it is parsed again, and its return pushes out text 2, by now the
  // oldest.
  parse(1);
  EXPECT_EQ(parser->calls, static_cast<int>(kept) + 2);
  // Starts at 3 because text 2 has just gone. The texts from 3 to kept must all still be there, so
  // the count stays as it is.
  for (size_t i = 3; i <= kept; ++i) parse(i);
  EXPECT_EQ(parser->calls, static_cast<int>(kept) + 2);
}

// A query typed in the window reranks before background work and tells its
// functions the shown vault's index generation, or none without a count.
TEST(RunTypedQuery, RunsInteractivelyOnTheVaultsGeneration) {
  indexgeneration::Generations generations;
  // Raised before the rows are built, because the first row reads its expected generation from
  // here.
  generations.IncreaseGeneration(kResultsVault.ID);
  struct Row {
    std::string name;
    const indexgeneration::Generations* generations;
    std::string want;
  } rows[] = {
      {"counted", &generations, generations.GetGeneration(kResultsVault.ID)},
      {"no count", nullptr, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Steps steps;
    Road find_road = New(steps, std::make_shared<adapter::celquery::Parser>(32, 16384));
    const FindSearchResults& find = find_road.find;
    // Borrows the road and the generations; null generations are allowed and lead to an empty
    // generation.
    RunTypedQuery typed(find, row.generations);
    auto got = typed.Run(base::Context::Background(), kResultsVault, "words(\"x\").sortBy(\"path\")", 7);
    ASSERT_TRUE(got) << got.error().Message();
    // The 7 passed to Run is the limit of results, and it holds after the sorting stage too.
    EXPECT_EQ(got->Results.size(), 7u);
    EXPECT_EQ(steps.generation, row.want);
    EXPECT_EQ(steps.priority, domain::modelcall::Priority::kInteractive);
  }
}

}  // namespace
}  // namespace quorl::core::kernel::usecase::searchquery
