// Queries from text to cut results on a real index, wired as the program
// wires them: the parser, the index's chunk search and note reads, the word
// matcher, the vault folder, the derived texts and the hashed search source.
// Expected answers follow from how each fixture is built.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <set>
#include <utility>

#include "base/format.h"
#include "base/testing/fake_clock.h"
#include "core/kernel/adapter/celquery/parser.h"
#include "core/kernel/adapter/index/testing/sqlite_probe.h"
#include "core/kernel/adapter/index/wordmatch/wordmatch.h"
#include "core/kernel/container/testing/search/fixture.h"
#include "core/kernel/container/testing/searchquery/recording.h"
#include "core/kernel/domain/searchquery/catalog.h"
#include "core/kernel/domain/searchquery/problems.h"
#include "core/kernel/port/provider/testing/connection_lookup.h"
#include "core/kernel/usecase/search/floor.h"
#include "core/kernel/usecase/searchquery/evaluate_query.h"
#include "core/kernel/usecase/searchquery/find_search_results.h"
#include "core/kernel/usecase/searchquery/stages.h"
#include "core/kernel/usecase/searchquery/testing/steps.h"
#include "shared/rerank/rerank.pb.h"

namespace quorl::core::kernel::usecase::searchquery {
namespace {

namespace nd = shared::note::domain;
namespace pt = port::provider::testing;
using container::testing::search::FixtureIndex;
using container::testing::search::FixtureNote;
using container::testing::search::FixtureText;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// Multiplies in 64 bits, which holds for dates up to the year 2262: 1767225600 becomes
// 1767225600000000000, well below the limit of about 9.22e18.
base::Time At(int64_t unix_seconds) { return base::Time::FromUnixNanos(unix_seconds * 1'000'000'000); }

// The zone the tests' clock answers: 2026-01-01 starts there at 23:00 UTC.
sq::Zone Berlin() { return *sq::Zone::Named("Europe/Berlin"); }

// Time stands still here, so a query that depends on the clock or the zone answers alike on each
// run and machine. In Berlin a winter day starts an hour before the UTC day, and the two edge
// times of the fixture below fall on either side of that start.
class FixedZoneClock final : public port::search::QueryClock {
 public:
  // 2026-01-01T00:00Z, which is 01:00 of the same day in Berlin.
  base::Time Now() const override { return At(1767225600); }
  std::optional<sq::Zone> LocalZone() const override { return Berlin(); }
};

// What the composition binds, over a fixture.
struct Wiring {
  // Null unless a test sets it. A test that does must also describe the functions in
  // plugin_functions: this object answers the calls, while the catalog the parser reads learns the
  // names from that list alone.
  std::shared_ptr<port::search::SearchFunctions> functions;
  std::shared_ptr<domain::searchsource::Source> source;
  // False leaves the evaluator without a source. A null source cannot say that, since it stands
  // for the fixture's own, so the flag is separate, and it also wins over a source that is set.
  bool with_source = true;
  FloorReader floors;  // none: the floor policy over the index's floors
  // Null binds no stages and reaches FindSearchResults as a null pointer. A sortBy query still
  // runs then, as the page test over the generated documents shows.
  std::shared_ptr<const port::search::QueryStages> stages;
  sq::Limits limits;
  std::vector<sq::Function> plugin_functions;
  std::shared_ptr<port::search::DocumentQueries> documents;  // none: the index's
  std::shared_ptr<port::vaultport::VaultReaders> readers;    // none: the fixture's
  // The index's note reads with only the plain reads of every property
  // value, as a reference for the filtered ones.
  bool plain_contents = false;
};

// Keeps alive what the finder only borrows. FindSearchResults gets references and plain pointers
// to the other objects, so find must not be used after its Wired is gone. A Wired may be moved or
// copied freely: the borrowed objects live on the heap and keep their addresses. As the last
// member, find is also released first.
struct Wired {
  std::shared_ptr<EvaluateQuery> evaluator;
  // What the road borrows, held ahead of it.
  std::shared_ptr<const port::search::QueryParser> parser;
  std::shared_ptr<testing::HeldCatalog> catalog;
  std::shared_ptr<const port::search::QueryClock> clock;
  std::shared_ptr<const port::search::QueryStages> stages;
  std::shared_ptr<FindSearchResults> find;
};

// Builds the finder and its evaluator from the fixture, taking each part from w where a test set
// one. The fixture must outlive the returned Wired, since the floor policy built below holds a
// plain pointer to the fixture's source.
Wired Wire(FixtureIndex& fixture, Wiring w = {}) {
  auto search = fixture.search();
  // One object serves two ports, the note contents and the links. plain_contents swaps the
  // contents alone, so links are read the same way in both wirings and a difference between them
  // points at the property reads.
  auto reads = std::make_shared<adapter::index::note::QueryReads>(fixture.db().NoteQueryReads());
  std::shared_ptr<port::search::NoteContents> contents = reads;
  if (w.plain_contents) {
    // Passes on only the three reads every index has; the deleter keeps
    // the reads it lends from alive.
    contents = std::shared_ptr<port::search::NoteContents>(
        new container::testing::searchquery::CountingContents(*reads), [reads](port::search::NoteContents* c) { delete c; });
  }
  std::shared_ptr<domain::searchsource::Source> source = w.source ? w.source : fixture.source();
  // Takes the source from the evaluator only. The default floor reader below is still built over
  // the fixture's source, so the missing source is the one thing that differs from a normal
  // wiring.
  if (!w.with_source) source = nullptr;
  FloorReader floors = w.floors;
  if (!floors) {
    auto store = std::make_shared<adapter::index::searchpolicy::Repository>(fixture.db().SearchFloors());
    auto policy = std::make_shared<search::FloorPolicy>(store.get(), fixture.source().get(), nullptr);
    // The reader holds the store the policy borrows.
    floors = [store, policy](const base::Context& ctx, const nd::Vault& vault, std::string_view recipe) {
      return policy->GetFloor(ctx, vault, recipe);
    };
  }
  auto evaluator = std::make_shared<EvaluateQuery>(EvaluationPorts{
      .documents = w.documents ? w.documents : search,
      .vectors = search,
      .places = search,
      .contents = contents,
      .links = reads,
      .functions = w.functions,
      .matcher = std::make_shared<adapter::index::wordmatch::Matcher>(),
      .readers = w.readers ? w.readers : fixture.readers(),
      .texts = fixture.texts(),
      .source = source,
      .floors = floors,
      .content_types = std::make_shared<container::testing::searchquery::ExtensionTypes>(),
  });
  auto catalog = std::make_shared<testing::HeldCatalog>();
  // The parser accepts the built-in functions plus those the test names, so a query that calls a
  // plugin function needs its entry here before it can be evaluated.
  catalog->Set(sq::MergeCatalog(sq::GetBuiltinCatalog(), w.plugin_functions));
  // Leaves find empty for now: it borrows the parser, catalog, clock and stages, so these must
  // exist before it can be made.
  Wired wired{.evaluator = evaluator,
              .parser = std::make_shared<adapter::celquery::Parser>(w.limits.MaxDepth, w.limits.MaxQueryBytes),
              .catalog = catalog,
              .clock = std::make_shared<FixedZoneClock>(),
              .stages = w.stages};
  // The order of the arguments matters little to the reader, the lifetimes do: each of the first
  // five is borrowed from a member of wired, and only the limits come from the caller's Wiring.
  wired.find = std::make_shared<FindSearchResults>(*wired.parser, wired.catalog.get(), wired.clock.get(),
                                                   *evaluator, wired.stages.get(), w.limits);
  return wired;
}

// Gives one entry for each result, in the order of the answer. A document found by several
// passages appears several times, so a test that compares sets of documents has to sort and drop
// the repeats first.
std::vector<std::string> PathsOf(const sq::SearchResults& results) {
  std::vector<std::string> out;
  for (const auto& r : results.Results) out.push_back(r.Document.Path);
  return out;
}

// Table rows and the integrity check of the index, read by the independent
// SQLite client.
std::string Snapshot(FixtureIndex& fixture) {
  // Asks for all the counts in one row, so two snapshots compare as plain strings: a row added to
  // or removed from one of these tables changes the text.
  auto run = adapter::index::testing::RunSqliteProbe(
      fixture.index().path(),
      {"SELECT (SELECT count(*) FROM vaults), (SELECT count(*) FROM sources), (SELECT count(*) FROM notes), "
       "(SELECT count(*) FROM headings), (SELECT count(*) FROM links), (SELECT count(*) FROM chunks), "
       "(SELECT count(*) FROM vectors), (SELECT count(*) FROM chunks_vec), (SELECT count(*) FROM titles_fts), "
       "(SELECT count(*) FROM headings_fts), (SELECT count(*) FROM search_floors)"});
  // EXPECT and not ASSERT, because a fatal assertion can stand only in a function that returns
  // void. The output is returned even when the probe failed, and the failure is recorded with it.
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_THAT(run.out, ::testing::HasSubstr("[integrity_check]\nok\n"));
  return run.out;
}

// ---- A small vault about physics and water.

constexpr int64_t kOld = 1748736000;       // 2025-06-01T00:00Z
// Berlin's New Year falls on 2025-12-31T23:00Z, or 1767222000. This time is 1800 seconds after it
// and the next one 1800 seconds before, so a date read in UTC would put both in 2025 and fail the
// rows that ask for 2026.
constexpr int64_t kEdgeIn = 1767223800;    // 2025-12-31T23:30Z: 2026 in Berlin
constexpr int64_t kEdgeOut = 1767220200;   // 2025-12-31T22:30Z: still 2025 in Berlin
constexpr int64_t kNew = 1769904000;       // 2026-02-01T00:00Z

// The text in more goes straight in front of the closing dashes, so it must be whole frontmatter
// lines that end with a line break, such as "tags: [x]" and its newline in the thermo note.
std::string Parent(const std::string& to, const std::string& more = "") {
  return "---\nlinks:\n  - to: " + to + "\n    role: parent\n" + more + "---\n";
}

// Expected answers across the tests lean on these details. Three notes hold the word heat: thermo,
// conduction and kitchen. The parents form a chain, conduction under thermo under physics, so a
// descendant test has to follow more than one step. broken.md has a list that never closes, which
// makes its frontmatter unreadable. river.md must stay first, because a test takes its size from
// Notes()[0].
std::vector<FixtureNote> Notes() {
  return {
      {"river.md", "---\ntags: [x, water]\n---\nriver bank\n", At(kOld)},
      {"lake.md", "---\ntags: [water]\n---\nriver meets lake\n", At(kEdgeOut)},
      {"physics.md", "# Physics\nthe study of matter\n", At(kOld)},
      {"physics/thermo.md", Parent("physics", "tags: [x]\n") + "heat engine\n", At(kEdgeIn)},
      {"physics/optics.md", Parent("physics") + "light waves\n", At(kNew)},
      {"deep/conduction.md", Parent("thermo") + "heat conduction\n", At(kOld)},
      {"kitchen.md", "heat the pan\n", At(kOld)},
      {"broken.md", "---\ntags: [unclosed\n---\nbroken frontmatter\n", At(kOld)},
  };
}

// Two of these hold the word heat, which with the three notes makes the five heat passages that
// several tests count. heat.pdf is the newest and the other two share one time, so sorting by time
// has both a clear first and a tie that the path decides.
std::vector<FixtureText> Texts() {
  return {
      {"files/heat.pdf", "reader/pdf", {{"heat transfer basics", "Page 1", nd::Selector("{\"page\":1}")}}, "file",
       At(kNew)},
      {"files/other.pdf", "reader/pdf", {{"unrelated document text", "Page 1", nd::Selector("{\"page\":1}")}}, "file",
       At(kOld)},
      {"files/book.epub", "reader/epub", {{"heat in books", "Chapter 1", nd::Selector("{\"ch\":1}")}}, "file",
       At(kOld)},
  };
}

// The number counts broken.md, the one fixture note with unreadable frontmatter. Warnings are
// compared whole, so adding another such note to the fixture changes this text. It is expected
// where a query reads property().
constexpr char kUnreadable[] =
    "1 notes have frontmatter that cannot be read; property() and hasProperty() treat them as having no keys";


// ---- The stages as the composition binds them: model calls through a
// reranking service, scores stored in the index.

namespace dc = domain::connection;
namespace mc = domain::modelcall;

// The row lists and the resolved connection below all carry this ID, so they speak of one and the
// same connection.
constexpr char kReranker[] = "ca0000001";

// A reranking service that reads the real request bytes and scores each
// passage by the number of the question's words it holds.
class OverlapProvider final : public port::provider::Provider {
 public:
  // Splits at each character that is not a letter or digit and lowers the case. The result is a
  // set, so a repeated word counts once: "Heat, heat pump" gives heat and pump.
  static std::set<std::string> Words(std::string_view text) {
    std::set<std::string> out;
    std::string word;
    // The added space ends the last word. Without it a word at the very end of the text would
    // never reach the insert, and "heat transfer" would yield heat alone.
    for (char c : std::string(text) + " ") {
      if (std::isalnum(static_cast<unsigned char>(c))) {
        word += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      } else if (!word.empty()) {
        // Stores the word and empties it in one step, so the next letter starts a new one.
        out.insert(std::exchange(word, ""));
      }
    }
    return out;
  }

  // Adds one score for each document in the order received, which is how a score finds its passage
  // again. For the question "heat transfer", a passage with both words gets 2 and one with heat
  // alone gets 1. A payload that does not parse becomes an error, not an empty result.
  base::Result<std::string> Call(const base::Context&, const std::string&, const mc::ProviderCall&,
                                 std::string_view payload, const mc::Send&) override {
    quorl::rerank::RerankRequest request;
    if (!request.ParseFromString(std::string(payload))) return base::Fail(base::NewError("not a RerankRequest"));
    const std::set<std::string> wanted = Words(request.query());
    quorl::rerank::RerankResult result;
    for (const std::string& document : request.documents()) {
      float score = 0;
      // wanted is a set, so count is 0 or 1 and the sum is the number of shared words.
      for (const std::string& word : Words(document)) score += static_cast<float>(wanted.count(word));
      result.add_scores(score);
    }
    // Counts passages, not requests, so the total does not depend on how the passages were split
    // into calls.
    sent += request.documents_size();
    return result.SerializeAsString();
  }
  base::Result<std::vector<mc::DetectedConnection>> ListDetected(const base::Context&, const mc::ProviderCall&) override {
    return std::vector<mc::DetectedConnection>{};
  }
  base::Result<mc::ListedOptions> ListOptions(const base::Context&, const std::string&, const mc::ProviderCall&,
                                              const mc::OptionsQuery&) override {
    return mc::ListedOptions{};
  }
  // Grows for as long as the rig lives, across the tests of the suite. A test compares the value
  // before and after its query, never the total.
  std::atomic<int> sent{0};
};

// Hands out the same provider whichever plugin is asked for, so all calls meet in one counter.
class OneProvider final : public port::provider::ProviderSource {
 public:
  explicit OneProvider(std::shared_ptr<OverlapProvider> p) : provider_(std::move(p)) {}
  base::Result<port::provider::Lease> OpenProvider(const base::Context&, const std::string&) override {
    return port::provider::Lease{provider_, {}};
  }

 private:
  std::shared_ptr<OverlapProvider> provider_;
};

class OneRow final : public port::search::RerankRows {
 public:
  base::Result<std::vector<mc::Row>> ListRows(const std::string&, const std::string&) const override {
    return std::vector<mc::Row>{{kReranker, "Local", {}, {}}};
  }
};

// Answers the same revision, version and fingerprint each time, so nothing about the connection
// differs between a first query and its repeat when stored scores are looked up.
dc::Resolved RerankConnection() {
  dc::Resolved r;
  r.ID = kReranker;
  r.Name = "Local";
  r.Revision = 1;
  r.PluginID = "reranker";
  r.PluginVersion = "1.0.0";
  r.Declaration.ID = "local";
  r.Declaration.Operations = {"llm.rerank"};
  r.Fingerprint = "fingerprint of local";
  return r;
}

// The stage use case over the fixture's index, readers and texts.
class StagesRig {
 public:
  // The calls and the stages receive addresses of the rig's own members. C++ builds members in the
  // order they are declared below, not in the order of this list, so that order must keep each
  // member behind those it points to. A rig must also stay where it was built, since a moved one
  // would leave the pointers behind.
  explicit StagesRig(FixtureIndex& fixture)
      : stored_(fixture.db().OperationResults(200000)),
        calls_(modelcall::CallsDeps{
            .resolve = &resolver_,
            .read_secrets = &secrets_,
            .rows = &row_lists_,
            .source = &source_,
            .clock = &clock_,
            .queues = &queues_,
            .cooldown = &cooldowns_,
        }),
        stages_(std::make_shared<const ApplyStages>(Reranker(RerankerDeps{
                    .calls = &calls_,
                    .rows = &rows_,
                    .resolve = [](const std::string&) -> base::Result<dc::Resolved> { return RerankConnection(); },
                    .results = &stored_,
                    .clock = &clock_,
                    .limits = {},
                }),
                *fixture.readers(), fixture.texts().get())) {}

  // The returned pointer shares the stages but not the rig whose members they point into. The rig
  // has to outlive each Wired that holds it.
  std::shared_ptr<const port::search::QueryStages> Bind() const { return stages_; }
  int Sent() const { return provider_->sent; }

 private:
  // Works on the fixture's own index, so scores stored by one query are there for the next one,
  // and for other tests of the suite.
  adapter::index::operationresult::Repository stored_;
  base::testing::FakeClock clock_;
  std::shared_ptr<OverlapProvider> provider_ = std::make_shared<OverlapProvider>();
  OneProvider source_{provider_};
  // Takes the clock in its constructor and so has to be declared after it.
  modelcall::Queues queues_{clock_};
  dc::Cooldowns cooldowns_;
  OneRow rows_;
  const pt::FakeResolver resolver_{[](const std::string&) -> base::Result<dc::Resolved> { return RerankConnection(); }};
  const pt::FakeSecrets secrets_{[](const base::Context&, const dc::Resolved&) -> base::Result<modelcall::Secrets> {
    return modelcall::Secrets{};
  }};
  const pt::FakeRows row_lists_{[](const std::string&, const std::string&) -> base::Result<std::vector<dc::Row>> {
    return std::vector<dc::Row>{{kReranker, {}}};
  }};
  // Declared after the fakes, queues and cooldowns whose addresses it takes, and before the stages
  // that take its own. Destruction runs the other way, so nothing here outlives what it points to.
  modelcall::Calls calls_;
  std::shared_ptr<const ApplyStages> stages_;
};

// Builds the index once for the suite, so the tests share it and must not depend on their order.
// The rerank scores are the one thing a query here is expected to add to it.
class Queries : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    fixture_ = new FixtureIndex(Notes(), Texts());
    // Needs the finished fixture: the rig opens its stored results through the fixture's database
    // and borrows the readers and texts.
    stages_ = new StagesRig(*fixture_);
  }
  static void TearDownTestSuite() {
    // Goes before the fixture, because the rig holds pointers into it.
    delete stages_;
    delete fixture_;
    fixture_ = nullptr;
    stages_ = nullptr;
  }

  // Passes no index generation and leaves a limit of 0 to the finder. Tests that need a generation
  // call Execute themselves.
  base::Result<sq::SearchResults> Find(const Wired& wired, const std::string& text, int limit = 0) {
    return wired.find->Execute(ctx_, fixture_->vault(), sq::Request{.Text = text, .Limit = limit});
  }

  const base::Context ctx_ = base::Context::Background();
  static FixtureIndex* fixture_;
  static StagesRig* stages_;
};

FixtureIndex* Queries::fixture_ = nullptr;
StagesRig* Queries::stages_ = nullptr;

// Runs each row against the one shared index and checks paths, score kind, warnings and the shape
// of the results together. A change in the fixture's words, times or parents can shift several
// rows at once.
TEST_F(Queries, CatalogExamplesAndTheirCombinations) {
  const Wired wired = Wire(*fixture_, {.stages = stages_->Bind()});
  // Whole rows are compared, so the less plain ones are worth tracing. Five passages hold heat;
  // taking away those near "pan" drops kitchen.md and leaves four. From 2026-01-01 in Berlin,
  // thermo at 23:30 UTC is in, while lake.md at 22:30 UTC is out. "Physics" reaches conduction.md
  // only through thermo.md. For a row scored by words with several paths, list the paths in sorted
  // order, as the answer is sorted before the comparison.
  struct Row {
    std::string query;
    std::vector<std::string> paths;
    sq::ScoreKind kind;
    std::vector<std::string> warnings;
  } rows[] = {
      {"words(\"river NOT lake\")", {"river.md"}, sq::ScoreKind::kWords, {}},
      {"words(\"heat\") && path.startsWith(\"physics/\")", {"physics/thermo.md"}, sq::ScoreKind::kWords, {}},
      {"meaning(\"heat\") && kind == \"pdf\"", {"files/heat.pdf"}, sq::ScoreKind::kMeaning, {}},
      // Whole documents, by path.
      {"\"x\" in property(\"tags\")", {"physics/thermo.md", "river.md"}, sq::ScoreKind::kNone, {kUnreadable}},
      // Equal similarities (two words each, one shared): by path.
      {"isDescendantOf(\"Physics\") && meaning(\"heat\")",
       {"deep/conduction.md", "physics/thermo.md"},
       sq::ScoreKind::kMeaning,
       {}},
      {"meaning(\"heat\") && !isDescendantOf(\"Physics\")",
       {"files/book.epub", "files/heat.pdf", "kitchen.md"},
       sq::ScoreKind::kMeaning,
       {}},
      // Read in Berlin: 23:30 UTC on New Year's Eve is already 2026 there.
      {"modified >= date(\"2026-01-01\")",
       {"files/heat.pdf", "physics/optics.md", "physics/thermo.md"},
       sq::ScoreKind::kNone,
       {}},
      {"meaning(\"heat\") && kind == \"pdf\" && modified >= date(\"2026-01-01\")",
       {"files/heat.pdf"},
       sq::ScoreKind::kMeaning,
       {}},
      {"kind == \"epub\" || kind == \"pdf\"",
       {"files/book.epub", "files/heat.pdf", "files/other.pdf"},
       sq::ScoreKind::kNone,
       {}},
      {"words(\"light\") || meaning(\"light\")", {"physics/optics.md"}, sq::ScoreKind::kFused, {}},
      {"hasHeading(\"physics\")", {"physics.md"}, sq::ScoreKind::kNone, {}},
      // A whole document meets a negated words condition only when its text
      // does not match the words.
      {"kind == \"pdf\" && !words(\"heat\")", {"files/other.pdf"}, sq::ScoreKind::kNone, {}},
      {"kind == \"pdf\" && !words(\"nowhere\")", {"files/heat.pdf", "files/other.pdf"}, sq::ScoreKind::kNone, {}},
      {"kind == \"pdf\" && !(words(\"heat\") || words(\"unrelated\"))", {}, sq::ScoreKind::kNone, {}},
      {"words(\"nowhere\")", {}, sq::ScoreKind::kWords, {}},
      {"words(\"heat\") && !meaning(\"pan\")",
       {"deep/conduction.md", "files/book.epub", "files/heat.pdf", "physics/thermo.md"},
       sq::ScoreKind::kWords,
       {}},
      // Stages: newest first, ties by path; the first few.
      {"(kind == \"pdf\").sortBy(\"modified\")", {"files/heat.pdf", "files/other.pdf"}, sq::ScoreKind::kNone, {}},
      {"(kind == \"epub\" || kind == \"pdf\").sortBy(\"modified\")",
       {"files/heat.pdf", "files/book.epub", "files/other.pdf"},
       sq::ScoreKind::kNone,
       {}},
      {"(kind == \"epub\" || kind == \"pdf\").sortBy(\"modified\").top(2)",
       {"files/heat.pdf", "files/book.epub"},
       sq::ScoreKind::kNone,
       {}},
  };
  // A query that fails stops the test here, since there is no answer left to look at. Wrong
  // answers are only recorded, and the remaining rows still run.
  for (const Row& row : rows) {
    auto got = Find(wired, row.query);
    ASSERT_TRUE(got) << row.query << ": " << got.error().Message();
    if (row.kind == sq::ScoreKind::kWords && row.paths.size() > 1) {
      // bm25 orders passages by their lengths; the set is what the
      // fixture fixes.
      auto paths = PathsOf(*got);
      // Only the answer is sorted; the row's paths are taken as already in order.
      std::sort(paths.begin(), paths.end());
      EXPECT_EQ(paths, row.paths) << row.query;
    } else {
      EXPECT_EQ(PathsOf(*got), row.paths) << row.query;
    }
    EXPECT_EQ(got->ScoreKind, row.kind) << row.query;
    EXPECT_EQ(got->Warnings, row.warnings) << row.query;
    for (const auto& r : got->Results) {
      // Ties three facts together: an answer without a score kind consists of whole files without
      // scores, and in any other answer each result is a passage with a score.
      EXPECT_EQ(r.Score.has_value(), row.kind != sq::ScoreKind::kNone) << row.query << " " << r.Document.Path;
      EXPECT_EQ(r.IsWholeFile(), row.kind == sq::ScoreKind::kNone) << row.query << " " << r.Document.Path;
    }
  }
}

// Asks the same question twice. The first answer shows that the service's scores decide the order,
// the second that they were stored and nothing is sent again.
TEST_F(Queries, RerankOrdersByTheServiceAndReusesItsStoredScores) {
  const Wired wired = Wire(*fixture_, {.stages = stages_->Bind()});
  const std::string query = "meaning(\"heat\").rerank(\"heat transfer\", 100)";
  // The counter belongs to the rig and may already have moved in another test, so only its growth
  // during this query is compared.
  const int before = stages_->Sent();
  auto first = Find(wired, query);
  ASSERT_TRUE(first) << first.error().Message();
  // Only the PDF's passage holds both words of the question.
  auto paths = PathsOf(*first);
  // Fatal, because the lines after it index into the list.
  ASSERT_EQ(paths.size(), 5u);
  EXPECT_EQ(paths[0], "files/heat.pdf");
  std::sort(paths.begin(), paths.end());
  EXPECT_EQ(paths, (std::vector<std::string>{"deep/conduction.md", "files/book.epub", "files/heat.pdf", "kitchen.md",
                                             "physics/thermo.md"}));
  EXPECT_EQ(first->ScoreKind, sq::ScoreKind::kRerank);
  // The PDF's "heat transfer basics" shares heat and transfer with the question, which makes 2.
  // The other passages share heat alone, so the second place has 1 and the order among the last
  // four is left open by the equal scores.
  EXPECT_EQ(first->Results[0].RerankScore, 2.0);
  EXPECT_EQ(first->Results[1].RerankScore, 1.0);
  ASSERT_EQ(first->Reranks.size(), 1u);
  EXPECT_EQ(first->Reranks[0].ConnectionName, "Local");
  // Sent and reused together must cover the five passages. The split is left open, so scores that
  // some earlier query stored would not break the test.
  const int sent = first->Reranks[0].SentCount + first->Reranks[0].ReusedCount;
  EXPECT_EQ(sent, 5);
  // Checks the reported number against what the service really received.
  EXPECT_EQ(stages_->Sent() - before, first->Reranks[0].SentCount);
  // Every document was filled before the stage read its title.
  for (const auto& r : first->Results) EXPECT_NE(r.Document.ModifiedAt, base::Time()) << r.Document.Path;

  // Asked again, every score comes from the index.
  auto again = Find(wired, query);
  ASSERT_TRUE(again) << again.error().Message();
  EXPECT_EQ(PathsOf(*again), PathsOf(*first));
  ASSERT_EQ(again->Reranks.size(), 1u);
  // Nothing sent and five reused: the scores of all five passages were found again for the same
  // question, texts and connection.
  EXPECT_EQ(again->Reranks[0].SentCount, 0);
  EXPECT_EQ(again->Reranks[0].ReusedCount, 5);
}

// Compares the two shapes of a result. A whole file carries the start of the file and no chunks; a
// passage carries its own text, selector and reader version.
TEST_F(Queries, ResultsCarryFilledDocumentsAndPassages) {
  const Wired wired = Wire(*fixture_);
  auto whole = Find(wired, "\"x\" in property(\"tags\")");
  ASSERT_TRUE(whole) << whole.error().Message();
  ASSERT_EQ(PathsOf(*whole), (std::vector<std::string>{"physics/thermo.md", "river.md"}));
  // Results without a score come in path order, and physics/thermo.md sorts before river.md, so
  // river is the second.
  const sq::SearchResult& river = whole->Results[1];
  EXPECT_EQ(river.Text, "---\ntags: [x, water]\n---\nriver bank\n");  // the file's first bytes
  EXPECT_TRUE(river.Chunks.empty());
  EXPECT_EQ(river.Document.Title, "river");
  EXPECT_EQ(river.Document.ModifiedAt, At(kOld));
  // Notes()[0] is river.md. The size counts the bytes of the whole file, frontmatter included.
  EXPECT_EQ(river.Document.Size, static_cast<int64_t>(Notes()[0].content.size()));
  EXPECT_EQ(whole->Floor, 0);  // no meaning condition: no floor read
  EXPECT_EQ(whole->Candidates, 0);

  auto passage = Find(wired, "meaning(\"heat\") && kind == \"pdf\"");
  ASSERT_TRUE(passage) << passage.error().Message();
  ASSERT_EQ(passage->Results.size(), 1u);
  const sq::SearchResult& pdf = passage->Results[0];
  EXPECT_EQ(pdf.Text, "heat transfer basics");
  EXPECT_EQ(pdf.Selector, nd::Selector("{\"page\":1}"));
  EXPECT_EQ(pdf.TextVersion, "reader/pdf");
  EXPECT_EQ(pdf.Document.Kind, "pdf");
  EXPECT_EQ(pdf.Document.Title, "heat");
  EXPECT_EQ(pdf.Document.ModifiedAt, At(kNew));
  ASSERT_TRUE(pdf.MeaningScore.has_value());
  EXPECT_GT(*pdf.MeaningScore, 0.5);
  // With meaning as the one scoring condition the final score is the similarity itself, neither
  // fused nor rescaled.
  EXPECT_EQ(pdf.Score, pdf.MeaningScore);
  EXPECT_DOUBLE_EQ(passage->Floor, search::kDefaultFloor);
}

TEST_F(Queries, TheCandidateCapWarnsWithItsLimitTwice) {
  sq::Limits limits;
  // Lower than the five passages that hold heat, so the cap is sure to cut. The limit then shows
  // up twice in the warning, once as the number exceeded and once as the number used.
  limits.MaxCandidates = 2;
  const Wired wired = Wire(*fixture_, {.limits = limits});
  auto got = Find(wired, "words(\"heat\")");
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ(got->Candidates, 2);
  EXPECT_THAT(got->Warnings,
              ElementsAre("the conditions found more than 2 passages; the query was applied to the first 2"));
  EXPECT_EQ(got->Results.size(), 2u);

  // The temporary Wired lives until the end of this statement, which is long enough for the
  // borrowed parser and catalog; the answer is a value of its own.
  auto within = Find(Wire(*fixture_), "words(\"heat\")");
  ASSERT_TRUE(within);
  // The five heat passages: thermo, conduction, kitchen, heat.pdf and book.epub.
  EXPECT_EQ(within->Candidates, 5);
  EXPECT_THAT(within->Warnings, IsEmpty());
}

// Two ways to have no model, a null source and one with an empty description, must give the same
// message. Queries without meaning have to go on working in both.
TEST_F(Queries, MeaningWithoutAUsableSourceFails) {
  // A source that has not described a model counts as none.
  class Undescribed final : public domain::searchsource::Source {
   public:
    // An empty description is the whole point of this class. The two embedding methods answer
    // without error, so a query that got as far as using them would not end with the expected
    // message.
    domain::searchsource::Description Describe() const override { return {}; }
    base::Result<domain::searchsource::Vectors> IndexTexts(const base::Context&, const domain::searchsource::Place&,
                                                           const std::vector<domain::searchsource::Text>&) override {
      return domain::searchsource::Vectors{};
    }
    base::Result<domain::searchsource::Vectors> EmbedQueries(const base::Context&,
                                                            const std::vector<std::string>&) override {
      return domain::searchsource::Vectors{};
    }
  };
  const Wired wired[] = {Wire(*fixture_, {.with_source = false}),
                         Wire(*fixture_, {.source = std::make_shared<Undescribed>()})};
  for (const Wired& w : wired) {
    // The negated form counts too: leaving out what is near "pan" takes an embedding of "pan" just
    // as finding it does.
    for (const std::string query : {"meaning(\"heat\")", "words(\"heat\") && !meaning(\"pan\")"}) {
      auto got = Find(w, query);
      ASSERT_FALSE(got) << query;
      EXPECT_EQ(got.error().Message(), "the query uses meaning, and the installation has no embedding model");
    }
    auto words = Find(w, "words(\"heat\")");
    EXPECT_TRUE(words) << words.error().Message();
  }
}

// The floor decides which passages count as near, so a negated condition needs it as much as a
// positive one. A query of words alone must not ask for it at all.
TEST_F(Queries, ANegativeMeaningConditionStillReadsTheFloor) {
  // The result counts follow from the five heat passages: the first row loses kitchen.md, which
  // holds pan, and keeps four; the other two keep all five.
  struct Row {
    std::string query;
    int reads;
    sq::ScoreKind kind;
    size_t results;
  } rows[] = {
      {"words(\"heat\") && !meaning(\"pan\")", 1, sq::ScoreKind::kWords, 4},
      {"words(\"heat\")", 0, sq::ScoreKind::kWords, 5},
      {"meaning(\"heat\") && words(\"heat\")", 1, sq::ScoreKind::kFused, 5},
  };
  for (const Row& row : rows) {
    int reads = 0;
    // The lambda counts in a local variable by reference. That is fine as the variable is declared
    // before wired in the same loop pass and so outlives it.
    const Wired wired = Wire(*fixture_, {.floors = [&reads](const base::Context&, const nd::Vault&, std::string_view recipe) {
                                           // The recipe asked for must be that of the source in
                                           // use, since a floor belongs to the vectors of one
                                           // recipe.
                                           EXPECT_EQ(recipe, search::testing::HashedDescription().Recipe());
                                           ++reads;
                                           return 0.3;
                                         }});
    auto got = Find(wired, row.query);
    ASSERT_TRUE(got) << row.query << ": " << got.error().Message();
    EXPECT_EQ(reads, row.reads) << row.query;
    EXPECT_EQ(got->ScoreKind, row.kind) << row.query;
    EXPECT_EQ(got->Results.size(), row.results) << row.query;
    // The floor in the answer is compared only where one was read, and it must be the very value
    // the reader gave.
    if (row.reads > 0) {
      EXPECT_EQ(got->Floor, 0.3) << row.query;
    }
  }
}

// Covers the path of a plugin function: the catalog lets its name through the parser, the
// evaluation asks for its documents once, and its warning joins the answer under the function's
// name.
TEST_F(Queries, PluginFunctionsGetTheGenerationAndWarnAfterTheEvaluation) {
  class Tagged final : public port::search::SearchFunctions {
   public:
    base::Result<sq::FunctionAnswer> FindDocuments(const base::Context&, const sq::FunctionCall& call,
                                                   int64_t) override {
      // Keeps the call as it arrived, so the test can check the vault, plugin and generation it
      // carried.
      calls.push_back(call);
      return sq::FunctionAnswer{.Paths = {"kitchen.md", "physics/thermo.md"}, .Warning = "the tags are warming up"};
    }
    // Matches nothing and records nothing. If one of these queries were answered through this
    // method and not FindDocuments, both its paths and its number of calls would come out wrong.
    base::Result<sq::FunctionAnswer> MatchDocuments(const base::Context&, const sq::FunctionCall&,
                                                    const std::vector<std::string>&) override {
      return sq::FunctionAnswer{};
    }
    std::vector<sq::FunctionCall> calls;
  };
  auto tagged = std::make_shared<Tagged>();
  // Sets both halves of a plugin function, the object that answers and the description the parser
  // checks the call against. PluginID travels from the description into the call, where it is
  // checked below.
  const Wired wired = Wire(*fixture_, {.functions = tagged,
                                       .plugin_functions = {{.Name = "tagged",
                                                             .Args = {sq::ValueType::kString},
                                                             .Result = sq::ValueType::kBool,
                                                             .Level = sq::Level::kDocument,
                                                             .PluginID = "tags"}}});
  // In the second row the tag x gives thermo.md and river.md, the function gives kitchen.md and
  // thermo.md, and only thermo.md is in both. Warnings compare in order: those of the evaluation
  // come first, those of functions after them.
  struct Row {
    std::string query;
    std::vector<std::string> paths;
    std::vector<std::string> warnings;
  } rows[] = {
      {"tagged(\"w\") && words(\"heat\")", {"kitchen.md", "physics/thermo.md"}, {"tagged: the tags are warming up"}},
      {"\"x\" in property(\"tags\") && tagged(\"w\")",
       {"physics/thermo.md"},
       {kUnreadable, "tagged: the tags are warming up"}},
  };
  for (const Row& row : rows) {
    // Starts the count afresh for this row, as the object is shared by both.
    tagged->calls.clear();
    // Calls the finder directly, because Find has no argument for the index generation.
    auto got = wired.find->Execute(ctx_, fixture_->vault(), {.Text = row.query, .IndexGeneration = "g.7"});
    ASSERT_TRUE(got) << row.query << ": " << got.error().Message();
    auto paths = PathsOf(*got);
    std::sort(paths.begin(), paths.end());
    EXPECT_EQ(paths, row.paths) << row.query;
    EXPECT_EQ(got->Warnings, row.warnings) << row.query;
    // One call for the whole query. Asking again for each candidate or each use of the answer
    // would show up here.
    ASSERT_EQ(tagged->calls.size(), 1u) << row.query;
    EXPECT_EQ(tagged->calls[0].IndexGeneration, "g.7");
    EXPECT_EQ(tagged->calls[0].VaultID, fixture_->vault().ID.str());
    EXPECT_EQ(tagged->calls[0].PluginID, "tags");
  }
}

TEST_F(Queries, WholeDocumentsKeepTheirListingWhenFilled) {
  // Whole documents come from the candidate listing, titles, times and sizes
  // included: filling them lists them no second time, and answers what a
  // second listing would.
  auto search = fixture_->search();
  // Takes the search object by reference, so the local pointer above has to stay alive while the
  // recorder is in use.
  auto recording = std::make_shared<container::testing::searchquery::RecordingDocuments>(*search);
  const Wired wired = Wire(*fixture_, {.documents = recording});
  for (const std::string query : {"kind == \"epub\" || kind == \"pdf\"", "\"x\" in property(\"tags\")",
                                  "path.startsWith(\"physics/\")"}) {
    // Without this the listings of the previous query would count towards the single one expected.
    recording->listings.clear();
    auto got = Find(wired, query);
    ASSERT_TRUE(got) << query << ": " << got.error().Message();
    ASSERT_FALSE(got->Results.empty()) << query;
    EXPECT_THAT(recording->listings, ::testing::SizeIs(1)) << query;

    // None of the three queries holds a date, so the zone given here has no effect on the outcome.
    auto parsed = wired.find->Parse(query, sq::Zone{});
    ASSERT_TRUE(parsed) << query;
    // Goes to the evaluator directly to get the results before their documents are filled, which
    // the finder would do by itself.
    auto evaluated = wired.evaluator->Execute(ctx_, fixture_->vault(), *parsed, sq::Zone{}, sq::Limits{}, "");
    ASSERT_TRUE(evaluated) << query;
    ASSERT_GE(evaluated->Results.size(), got->Results.size()) << query;
    // The finder may have cut the answer to its limit. Both sides must have the same length before
    // they are compared.
    evaluated->Results.resize(got->Results.size());
    for (sq::SearchResult& r : evaluated->Results) r.IsDocumentListed = false;  // every one listed again
    ASSERT_TRUE(wired.evaluator->FillDocuments(ctx_, fixture_->vault(), evaluated->Results)) << query;
    EXPECT_EQ(got->Results, evaluated->Results) << query;
  }
}

// Breaks one port at a time and sends in queries that reach it at different steps. In each case
// the port's own error must come through, not an empty or partial answer.
TEST_F(Queries, APortFailureEndsTheQueryWithItsError) {
  // Words pass on to the index; listing documents fails.
  class NoListing final : public port::search::DocumentQueries {
   public:
    // Wraps the real queries, so words find their passages as usual and the error can arise later,
    // when the documents of those passages are listed.
    explicit NoListing(std::shared_ptr<port::search::DocumentQueries> inner) : inner_(std::move(inner)) {}
    base::Result<std::vector<sq::WordMatch>> FindWords(const base::Context& ctx, const nd::VaultID& vault,
                                                       const sq::WordQuery& query) override {
      return inner_->FindWords(ctx, vault, query);
    }
    base::Result<std::map<nd::ChunkID, double>> GetWordScores(const base::Context& ctx, const nd::VaultID& vault,
                                                              const std::string& expression,
                                                              const std::vector<nd::ChunkID>& chunks) override {
      return inner_->GetWordScores(ctx, vault, expression, chunks);
    }
    base::Result<std::vector<sq::Document>> ListDocuments(const base::Context&, const nd::VaultID&,
                                                          const sq::DocumentQuery&) override {
      return base::Fail(base::NewError("the listing broke"));
    }

   private:
    std::shared_ptr<port::search::DocumentQueries> inner_;
  };
  // Refuses already when the vault is opened, before any single file could be read.
  class NoReaders final : public port::vaultport::VaultReaders {
   public:
    base::Result<std::shared_ptr<port::vaultport::VaultReader>> Open(const nd::Vault&) const override {
      return base::Fail(base::NewError("the vault cannot be opened"));
    }
  };
  const Wired no_listing = Wire(*fixture_, {.documents = std::make_shared<NoListing>(fixture_->search())});
  const Wired no_readers = Wire(*fixture_, {.readers = std::make_shared<NoReaders>()});
  // The same broken listing is met at three moments. A kind condition needs it for the candidates,
  // a words condition when the found documents are filled, and top(1) when they are filled ahead
  // of the stage.
  struct Row {
    std::string name;
    const Wired* wired;
    std::string query;
    std::string want;
  } rows[] = {
      {"candidate documents", &no_listing, "kind == \"pdf\"", "the listing broke"},
      {"documents filled after the evaluation", &no_listing, "words(\"heat\")", "the listing broke"},
      {"documents filled before the stages", &no_listing, "words(\"heat\").top(1)", "the listing broke"},
      {"texts of the places", &no_readers, "words(\"heat\")", "the vault cannot be opened"},
  };
  for (const Row& row : rows) {
    auto got = Find(*row.wired, row.query);
    ASSERT_FALSE(got) << row.name;
    // Looks for the message inside the error's text, so context that a caller puts around it does
    // not break the test.
    EXPECT_THAT(got.error().Message(), ::testing::HasSubstr(row.want)) << row.name;
  }
}

// Sends malformed, oversized and SQL-like texts. A text may be refused or answered, but a refusal
// must be a parse error and the index must look the same afterwards.
TEST_F(Queries, BadInputChangesNothing) {
  const Wired wired = Wire(*fixture_);
  // Taken after the wiring, so that what Wire itself does to the index cannot be mistaken for an
  // effect of a query.
  const std::string before = Snapshot(*fixture_);
  std::string nested;
  // 200 levels of brackets around a valid condition. The 500 negations and the chain of 301
  // alternatives below strain depth in other ways.
  for (int i = 0; i < 200; ++i) nested += "(";
  nested += "kind == \"pdf\"";
  for (int i = 0; i < 200; ++i) nested += ")";
  std::string negations(500, '!');
  negations += "words(\"x\")";
  std::string chain = "kind == \"pdf\"";
  for (int i = 0; i < 300; ++i) chain += " || kind == \"pdf\"";
  const std::string hostile[] = {
      std::string(16385, 'a'),
      "words(\"x\")" + std::string(16375, ' '),
      "words(",
      "kind ==",
      ")))",
      "words(\"x\"",
      "\"unterminated",
      nested,
      negations,
      chain,
      "words(\"x') OR 1=1 --\")",
      "words(\"\\\") OR (\\\"x\")",
      "words(\"'; DROP TABLE chunks; --\")",
      "path.startsWith(\"%\") && words(\"x\")",
      "path.startsWith(\"'; DELETE FROM sources; --\")",
      "\"x\" in property(\"tags') OR 1=1 --\")",
      "hasProperty(\"$.tags[0]\")",
      "hasHeading(\"'; DROP TABLE notes; --\")",
      "hasLinkTo(\"../../etc/passwd\")",
      "isDescendantOf(\"' OR '1'='1\")",
      "kind == \"pdf\\\" || true\"",
      "title == \"\\u0000\"",
      "words(\"x\").sortBy(\"modified; DROP TABLE notes\")",
      "modified >= date(\"2026-13-45\")",
      "size > 99999999999999999999",
      std::string("words(\"\xff\xfe\")"),
  };
  for (const std::string& text : hostile) {
    auto got = Find(wired, text);
    // An answer is fine too. What is ruled out is an error of another kind, such as one from the
    // database, which would mean the text got past the parser in a form the index could not take.
    if (!got) {
      EXPECT_NE(base::As<sq::ParseError>(got.error()), nullptr)
          << text.substr(0, 80) << ": " << got.error().Message().substr(0, 200);
    }
    // Compared after each text and not once at the end, so a failure names the text that caused
    // it.
    EXPECT_EQ(Snapshot(*fixture_), before) << text.substr(0, 80);
  }
  // Relies on the first entry being the oversized one, so new texts belong further down.
  auto oversized = Find(wired, hostile[0]);
  ASSERT_FALSE(oversized);
  EXPECT_EQ(oversized.error().Message(), "the query is not valid: 1:1: A query has at most 16384 bytes");
}

// ---- Differential: generated document queries against a brute-force filter.

struct Doc {
  // One row of the generated vault, with the values the index is expected to hold for it. The
  // brute-force tests read these fields and never the index, which keeps the expected answers
  // independent of the code under test.
  std::string path;
  std::string kind;  // "note", "pdf" or "epub"
  std::string title;
  std::string type;  // "" for a derived text
  // Empty for a derived text, like the heading, so a condition on either is false for it and its
  // negation true.
  std::vector<std::string> tags;
  std::string heading;
  base::Time modified;
  int64_t size = 0;
  std::string content;  // a note's file; a derived text's one segment
};

// Builds the same 42 documents at each call, from the number alone. The fixture, the leaves and
// the tests each call it and rely on getting equal tables. The different remainders spread the
// properties so that they overlap in many combinations.
std::vector<Doc> Table() {
  static const char* folders[] = {"a/", "b/", "a/c/", ""};
  const base::Time start = At(1767268800);  // 2026-01-01T12:00Z
  std::vector<Doc> docs;
  for (int i = 0; i < 42; ++i) {
    Doc d;
    const std::string folder = folders[i % 4];
    // Document i changes at noon UTC, i days after 1 January 2026, so no two share a time. The
    // factor is widened to 64 bits first, because the product in nanoseconds does not fit an int.
    d.modified = base::Time::FromUnixNanos(start.UnixNanos() + int64_t{i} * 86400 * 1'000'000'000);
    // 42 documents over 13 words put each word into three or four of them; rw0, for one, is in
    // documents 0, 13, 26 and 39.
    const std::string rare = base::Sprintf("rw%d", i % 13);
    // The PDF test comes first in the next line, so document 10, which meets both conditions, is a
    // PDF: a/c/d10.pdf. Document 3 meets only the second and becomes an EPUB.
    if (i % 5 == 0 || i % 7 == 3) {
      d.kind = i % 5 == 0 ? "pdf" : "epub";
      d.path = base::Sprintf("%sd%02d.%s", folder, i, d.kind);
      // The title of a derived text is its file name without the extension; the notes below take
      // theirs from the frontmatter.
      d.title = base::Sprintf("d%02d", i);
      d.size = 1;
      d.content = "derived words " + rare;
    } else {
      d.kind = "note";
      d.path = base::Sprintf("%sn%02d.md", folder, i);
      d.title = base::Sprintf("t%d", i % 6);
      // Remainders 0, 1 and 2 give book, idea and note. A note of the last type gets no type line
      // in its frontmatter, as the content below shows.
      d.type = i % 3 == 0 ? "book" : i % 3 == 1 ? "idea" : "note";
      d.tags = {base::Sprintf("v%d", i % 4), base::Sprintf("w%d", i % 3)};
      d.heading = base::Sprintf("h%d", i % 5);
      // Document 1 becomes b/n01.md with title t1, type idea, tags v1 and w1, heading h1 and the
      // line "z body rw1". The run of z, zero to eight long, makes the sizes differ.
      d.content = "---\ntitle: " + d.title + "\n" + (d.type == "note" ? "" : "type: " + d.type + "\n") + "tags: [" +
                  d.tags[0] + ", " + d.tags[1] + "]\n---\n# " + d.heading + "\n" + std::string(i % 9, 'z') +
                  " body " + rare + "\n";
      d.size = static_cast<int64_t>(d.content.size());
    }
    docs.push_back(std::move(d));
  }
  return docs;
}

// A leaf: its query text and the brute-force test.
struct Leaf {
  // The text and the test must state the same condition. If they drift apart, the differential
  // test blames the query code for it.
  std::string text;
  std::function<bool(const Doc&)> test;
};

// Each leaf pairs a condition in the query language with a plain test over the table. A new leaf
// is picked up by the generator without further changes.
std::vector<Leaf> Leaves() {
  const std::vector<Doc> docs = Table();
  // Document 10 is a PDF and has size 1, so the leaf made from this reads "size > 1": true for the
  // notes and false for the derived texts.
  const int64_t mid_size = docs[10].size;
  std::vector<Leaf> leaves;
  for (const std::string kind : {"pdf", "note", "epub"}) {
    leaves.push_back({"kind == \"" + kind + "\"", [kind](const Doc& d) { return d.kind == kind; }});
  }
  // The prefixes overlap on purpose of coverage: a document in a/c/ also meets a/, so joined
  // prefix conditions can narrow or widen each other.
  for (const std::string prefix : {"a/", "b/", "a/c/"}) {
    leaves.push_back({"path.startsWith(\"" + prefix + "\")", [prefix](const Doc& d) { return d.path.starts_with(prefix); }});
  }
  leaves.push_back({"title == \"t2\"", [](const Doc& d) { return d.title == "t2"; }});
  leaves.push_back({"noteType == \"book\"", [](const Doc& d) { return d.type == "book"; }});
  leaves.push_back({base::Sprintf("size > %d", mid_size), [mid_size](const Doc& d) { return d.size > mid_size; }});
  // Read in Berlin; the documents change at noon UTC, far from midnight there.
  const base::Time since = At(1767222000 + 10 * 86400);  // 2026-01-11T00:00 in Berlin
  // Document 10 changes at noon on 11 January and is the first to pass; document 9, a day earlier,
  // does not.
  leaves.push_back({"modified >= date(\"2026-01-11\")", [since](const Doc& d) { return d.modified >= since; }});
  // Nine days after the start above is 20 January in Berlin. Document 18, changed on the 19th, is
  // the last to pass. Counting days of 86400 seconds is exact here, as no clock change falls in
  // January.
  leaves.push_back({"modified < date(\"2026-01-20\")", [since](const Doc& d) {
                      return d.modified < base::Time::FromUnixNanos(since.UnixNanos() + int64_t{9} * 86400 * 1'000'000'000);
                    }});
  for (const std::string tag : {"v1", "w2"}) {
    leaves.push_back({"\"" + tag + "\" in property(\"tags\")", [tag](const Doc& d) {
                        return std::find(d.tags.begin(), d.tags.end(), tag) != d.tags.end();
                      }});
  }
  leaves.push_back({"hasHeading(\"h2\")", [](const Doc& d) { return d.heading == "h2"; }});
  return leaves;
}

struct Expr {
  std::string text;
  std::function<bool(const Doc&)> test;
};

// Builds a random condition as text and test side by side, so both have the same shape. Groups
// always get brackets, so the meaning never rests on the precedence of the operators. Numbers come
// from the generator by remainder and not through a standard distribution, whose results may
// differ between libraries.
Expr Generate(std::mt19937& random, const std::vector<Leaf>& leaves, int depth) {
  // At depth 0 a leaf is certain, which ends the recursion. Above that a leaf is chosen in four of
  // ten cases, and no number is drawn when the depth alone decides.
  if (depth == 0 || random() % 10 < 4) {
    const Leaf& leaf = leaves[random() % leaves.size()];
    if (random() % 10 < 3) return {"!(" + leaf.text + ")", [t = leaf.test](const Doc& d) { return !t(d); }};
    return {leaf.text, leaf.test};
  }
  const bool is_and = random() % 2 == 0;
  const int n = 2 + static_cast<int>(random() % 2);
  // The test stays empty until all children exist and is set before the return.
  Expr out{"(", nullptr};
  std::vector<std::function<bool(const Doc&)>> tests;
  for (int i = 0; i < n; ++i) {
    Expr child = Generate(random, leaves, depth - 1);
    // One operator for the whole group, so a group of three reads like (a && b && c); mixtures
    // arise by nesting.
    if (i > 0) out.text += is_and ? " && " : " || ";
    out.text += child.text;
    tests.push_back(child.test);
  }
  out.text += ")";
  const bool negated = random() % 10 < 2;
  if (negated) out.text = "!" + out.text;
  // Copies the children's tests into the closure, since the local list is gone when the test is
  // called.
  out.test = [tests, is_and, negated](const Doc& d) {
    const auto holds = [&](const std::function<bool(const Doc&)>& t) { return t(d); };
    const bool value = is_and ? std::all_of(tests.begin(), tests.end(), holds)
                              : std::any_of(tests.begin(), tests.end(), holds);
    // Flips the value when the group is negated: a true group gives true != true, which is false.
    return value != negated;
  };
  return out;
}

// Indexes the generated table once for its tests. They only read it, so they can share it.
class Differential : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::vector<FixtureNote> notes;
    std::vector<FixtureText> texts;
    for (const Doc& d : Table()) {
      if (d.kind == "note") {
        notes.push_back({d.path, d.content, d.modified});
      } else {
        // The whole content becomes a single segment without a label, so each derived text has one
        // place its words can be found in.
        texts.push_back({d.path, "reader/" + d.kind, {{d.content, "", nd::Selector()}}, "file", d.modified});
      }
    }
    fixture_ = new FixtureIndex(notes, texts);
  }
  static void TearDownTestSuite() {
    delete fixture_;
    fixture_ = nullptr;
  }
  const base::Context ctx_ = base::Context::Background();
  static FixtureIndex* fixture_;
};

FixtureIndex* Differential::fixture_ = nullptr;

// Runs 300 generated queries and compares each answer, order included, with a filter over the
// table.
TEST_F(Differential, DocumentQueriesMatchABruteForceFilter) {
  const Wired wired = Wire(*fixture_);
  const std::vector<Doc> docs = Table();
  const std::vector<Leaf> leaves = Leaves();
  // A fixed seed gives the same queries on each run, so a failure can be repeated. Adding a leaf
  // or a draw changes all queries that follow.
  std::mt19937 random(20260101);
  int nonempty = 0;
  for (int round = 0; round < 300; ++round) {
    // A positive leaf joined with a generated expression.
    const Leaf& positive = leaves[random() % leaves.size()];
    // Up to three levels of groups. The text is a leaf or a bracketed group, with or without a
    // negation, so it can be joined below without more brackets.
    const Expr rest = Generate(random, leaves, 3);
    const bool is_and = random() % 2 == 0;
    const std::string text = positive.text + (is_and ? " && " : " || ") + rest.text;
    std::vector<std::string> want;
    for (const Doc& d : docs) {
      if (is_and ? positive.test(d) && rest.test(d) : positive.test(d) || rest.test(d)) want.push_back(d.path);
    }
    // Whole documents without a score are answered in path order, so the expected paths are sorted
    // and the answer is not.
    std::sort(want.begin(), want.end());
    // The limit is above the 42 documents, so no answer is cut and the comparison covers all
    // matches.
    auto got = wired.find->Execute(base::Context::Background(), fixture_->vault(), {.Text = text, .Limit = 100});
    ASSERT_TRUE(got) << text << ": " << got.error().Message();
    EXPECT_EQ(PathsOf(*got), want) << text;
    EXPECT_EQ(got->ScoreKind, sq::ScoreKind::kNone) << text;
    if (!want.empty()) ++nonempty;
  }
  // Guards against a test that proves nothing: if most queries matched no document, empty answers
  // would agree too easily.
  EXPECT_GT(nonempty, 150);
}

// A query of document conditions alone lists only as far as the page it
// answers. Whatever the limit, the page is the first of the whole answer
// (the same results, documents filled alike), also where conditions are
// tested after the listing and the listing pages on until the page is
// full: a kind read from the file name, titles, sizes, sets, either branch
// of an or.
TEST_F(Differential, APageOfDocumentsIsTheFirstOfTheWholeAnswer) {
  // Gives a threshold of 1, as document 10 is a PDF, so the size condition below keeps the notes.
  const int64_t mid_size = Table()[10].size;
  const std::string queries[] = {
      "kind == \"pdf\"",
      "kind == \"epub\"",
      "path.startsWith(\"a/\")",
      "kind == \"pdf\" && path.startsWith(\"a/\")",
      "title == \"t2\"",
      base::Sprintf("size > %d && !path.startsWith(\"b/\")", mid_size),
      "\"v1\" in property(\"tags\")",
      "kind == \"epub\" || \"w2\" in property(\"tags\")",
      "!(kind == \"note\") && modified >= date(\"2026-01-11\")",
      "kind == \"video\"",
  };
  auto search = fixture_->search();
  auto recording = std::make_shared<container::testing::searchquery::RecordingDocuments>(*search);
  // The small caps bring in the other outcome, where a query matches too many documents. Nine is
  // exactly the number of PDFs in the table, and four lies below it.
  struct Case {
    std::string name;
    int max_documents;  // the MaxDocuments of both sides
  } cases[] = {{"defaults", sq::Limits{}.MaxDocuments}, {"a listing past MaxDocuments", 9}, {"tight", 4}};
  bool counted = false;
  for (const Case& c : cases) {
    sq::Limits limits;
    limits.MaxDocuments = c.max_documents;
    const Wired wired = Wire(*fixture_, {.limits = limits, .documents = recording});
    for (const std::string& query : queries) {
      auto parsed = wired.find->Parse(query, sq::Zone{});
      ASSERT_TRUE(parsed) << query;
      // The whole answer, every candidate listed.
      auto all = wired.evaluator->Execute(ctx_, fixture_->vault(), *parsed, sq::Zone{}, limits, "");
      // Runs from a single result up to more than the table holds, so pages that end inside, at
      // and beyond the answer are all met.
      for (int limit : {1, 2, 3, 4, 5, 8, 13, 100}) {
        const std::string at = base::Sprintf("%s: %s limit %d", c.name, query, limit);
        recording->listings.clear();
        recording->counts.clear();
        auto got = wired.find->Execute(ctx_, fixture_->vault(), {.Text = query, .Limit = limit});
        // Remembers whether a count was asked for at least once. Without it the later check that
        // no count is asked could pass because counting never happens.
        counted = counted || !recording->counts.empty();
        if (!all) {
          // Too many documents match: the page fails as the whole does.
          ASSERT_FALSE(got) << at;
          EXPECT_EQ(got.error().Message(), all.error().Message()) << at;
          // The kind of the error matters as well as its text, since callers can tell a limit from
          // a failure only by the kind.
          EXPECT_TRUE(base::Is(got.error(), sq::ErrExceedsLimit())) << at;
          continue;
        }
        ASSERT_TRUE(got) << at << ": " << got.error().Message();
        sq::SearchResults want = *all;
        // The expected page is the start of the whole answer. It is cut first and filled after, as
        // the finder fills only the results it returns.
        if (want.Results.size() > static_cast<size_t>(limit)) want.Results.resize(static_cast<size_t>(limit));
        ASSERT_TRUE(wired.evaluator->FillDocuments(ctx_, fixture_->vault(), want.Results)) << at;
        // Compares the complete answers, warnings and counts included, not just the paths.
        EXPECT_EQ(*got, want) << at;
        ASSERT_THAT(recording->listings, ::testing::Not(IsEmpty())) << at;
        // Holds for the cases whose cap is at least the 42 documents of the table; with the
        // smaller caps the first listing may have another limit.
        if (static_cast<int>(Table().size()) <= c.max_documents) {
          EXPECT_EQ(recording->listings[0].Limit, limit) << at;  // the page's, not the whole listing
        }
        // Named paths list no more than their number: no count is asked.
        const sq::DocumentQuery& first = recording->listings[0];
        if (first.IsWithinPaths && static_cast<int64_t>(first.Paths.size()) <= c.max_documents) {
          EXPECT_THAT(recording->counts, IsEmpty()) << at;
        }
      }
    }
  }
  // At least one of the queries above must have asked for a count.
  EXPECT_TRUE(counted);

  // Where more than the documents decide, or a stage orders them all, the
  // candidates are listed whole.
  const Wired wired = Wire(*fixture_, {.documents = recording});
  // A words condition and a sort both need more than the listing's own order: the second result in
  // path order need not be the second newest. Stopping the listing at two documents could give a
  // wrong page.
  for (const std::string query : {"words(\"derived\") || kind == \"pdf\"", "(kind == \"pdf\").sortBy(\"modified\")",
                                  "kind == \"pdf\" && !words(\"rw3\")"}) {
    recording->listings.clear();
    auto got = wired.find->Execute(ctx_, fixture_->vault(), {.Text = query, .Limit = 2});
    ASSERT_TRUE(got) << query << ": " << got.error().Message();
    EXPECT_THAT(got->Results, ::testing::SizeIs(2)) << query;
    ASSERT_THAT(recording->listings, ::testing::Not(IsEmpty())) << query;
    // A limit of 0 is a listing without an end, though the request itself asked for two results.
    EXPECT_EQ(recording->listings[0].Limit, 0) << query;
  }
}

// The paths whose chunks hold the word, by the full-text table itself.
std::vector<std::string> PathsWithWord(FixtureIndex& fixture, const std::string& word) {
  // The probe's queries pass through the shell without single quotes, so
  // the word is spelt with char().
  std::string spelt;
  // Turns rw1 into 114,119,49, which SQLite's char() puts back together. Meant for ASCII words.
  for (char c : word) spelt += (spelt.empty() ? "" : ",") + std::to_string(static_cast<int>(c));
  const std::string sql =
      "SELECT DISTINCT s.path FROM chunks_fts f JOIN chunks c ON c.id = f.rowid JOIN sources s ON s.id = c.source_id "
      "WHERE chunks_fts MATCH char(" + spelt + ") ORDER BY s.path";
  auto run = adapter::index::testing::RunSqliteProbe(fixture.index().path(), {sql});
  EXPECT_EQ(run.status, 0) << run.out;
  std::vector<std::string> paths;
  // The probe's output repeats the statement before its rows, so the rows start right after it.
  // Everything up to the end of the output is read as rows, which is why only one statement is
  // passed.
  const size_t at = run.out.find(sql + "\n");
  // An empty list comes back when the statement is not found, and the caller's check for an empty
  // list then stops the test.
  if (at == std::string::npos) return paths;
  std::string rows = run.out.substr(at + sql.size() + 1);
  // Takes one path a line, skips empty lines and accepts a last line without a line break.
  for (size_t start = 0; start < rows.size();) {
    size_t end = rows.find('\n', start);
    if (end == std::string::npos) end = rows.size();
    if (end > start) paths.push_back(rows.substr(start, end - start));
    start = end + 1;
  }
  return paths;
}

TEST_F(Differential, RareWordsMatchTheFullTextTable) {
  const Wired wired = Wire(*fixture_);
  // The same 13 words that Table hands out by remainder.
  for (int w = 0; w < 13; ++w) {
    const std::string word = base::Sprintf("rw%d", w);
    const std::vector<std::string> want = PathsWithWord(*fixture_, word);
    // Three or four documents hold each word, so an empty or a long list means that the probe was
    // misread and not that the search is wrong.
    ASSERT_FALSE(want.empty()) << word;
    ASSERT_LT(want.size(), 20u) << word;
    auto got = wired.find->Execute(base::Context::Background(), fixture_->vault(),
                                   {.Text = "words(\"" + word + "\")"});
    ASSERT_TRUE(got) << word << ": " << got.error().Message();
    std::vector<std::string> paths = PathsOf(*got);
    std::sort(paths.begin(), paths.end());
    // Drops the repeats of documents found by more than one passage, to match the DISTINCT in the
    // probe's statement.
    paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
    EXPECT_EQ(paths, want) << word;
  }
}

// A scope of path prefixes alone is tested on each found passage's path as
// the whole document would be: in NFC, so that a mark after the prefix may
// compose with its last letter, and a prefix that is not ASCII meets both
// forms of a path.
TEST(PathPrefixScope, TestsThePathsInNFC) {
  // The letter e followed by a combining acute accent. In NFC the two become one letter, so this
  // folder then starts with "Café" and no longer with "Cafe", although its bytes still do.
  const std::string nfd = "Cafe\u0301/";
  FixtureIndex fixture({{nfd + "decomposed.md", "x one\n"},
                        {"Caf\u00e9/composed.md", "x two\n"},
                        {"Cafe/plain.md", "x three\n"},
                        {"Caf.md", "x five\n"}},
                       {});
  // Searched by the paths of the scope's documents, and (scopes of more
  // chunks than an exact scan takes) by the prefixes in the index, which
  // compares bytes and so finds passages the scope then leaves out.
  sq::Limits by_prefix;
  // Low enough that a scope of more than one passage is no longer scanned exactly and is searched
  // by its prefixes.
  by_prefix.ExactScanChunks = 1;
  const Wired wirings[] = {Wire(fixture), Wire(fixture, {.limits = by_prefix})};
  // "Cafe" keeps only the plain folder, because both accented ones have another fourth letter in
  // NFC. "Caf" keeps all four, and "Café" meets the decomposed and the composed spelling alike.
  const std::pair<std::string, std::vector<std::string>> cases[] = {
      {"path.startsWith(\"Cafe\") && words(\"x\")", {"Cafe/plain.md"}},
      {"path.startsWith(\"Caf\") && words(\"x\")",
       {"Caf.md", nfd + "decomposed.md", "Cafe/plain.md", "Caf\u00e9/composed.md"}},
      {"path.startsWith(\"Caf\u00e9\") && words(\"x\")", {nfd + "decomposed.md", "Caf\u00e9/composed.md"}},
      {"(path.startsWith(\"Cafe/\") || path.startsWith(\"Caf.\")) && words(\"x\")", {"Caf.md", "Cafe/plain.md"}},
  };
  for (const Wired& wired : wirings) {
    for (const auto& [text, want] : cases) {
      auto got = wired.find->Execute(base::Context::Background(), fixture.vault(), {.Text = text});
      ASSERT_TRUE(got) << text << ": " << got.error().Message();
      std::vector<std::string> paths = PathsOf(*got);
      std::sort(paths.begin(), paths.end());
      // Both sides are sorted by bytes, so the table may list the paths in whatever order reads
      // best.
      std::vector<std::string> sorted = want;
      std::sort(sorted.begin(), sorted.end());
      EXPECT_EQ(paths, sorted) << text;
    }
  }
  // One candidate a condition: the decomposed path, which the index meets
  // first, must not take the place of the one passage in scope.
  by_prefix.CandidatesPerCondition = 1;
  // cases[0] is the "Cafe" query, whose one right answer is Cafe/plain.md. If the single candidate
  // were spent on the decomposed path and dropped later, the answer would be empty.
  auto got = Wire(fixture, {.limits = by_prefix})
                 .find->Execute(base::Context::Background(), fixture.vault(), {.Text = cases[0].first});
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ(PathsOf(*got), cases[0].second);
}

// ---- Fast paths against the plain evaluation: the same queries through the
// index's filtered reads and through reads of every value, over a generated
// vault whose property values take every shape the filter must not miss.

// The frontmatter value of tags of note i: lists, scalars, numbers that
// read like the texts asked for, nested lists and maps, escapes, cases.
std::string TagsOf(int i) {
  // Near misses stand side by side: the number 1 and the text "1", small and capital x, an x
  // inside a nested list or a map, and an é written as an escape and as the letter itself. A
  // filter working on the stored form could confuse or miss these.
  static const char* shapes[] = {
      "[x, y]", "x", "\"x\"", "[X]", "[1]", "[\"1\"]", "[[x]]", "{a: x}", "[]", "null", "[\"a\\\"b\"]",
      "[\"\\u00e9\"]", "[\u00e9]", "[y, z]", "\"x\\ty\"", "[x]", "[true]", "'y'", "[\"x\", 2]", "x y",
  };
  // The number of shapes is taken from the array, so a new one joins the cycle without another
  // change.
  return shapes[i % (sizeof shapes / sizeof *shapes)];
}

// The expected answers are not computed here. Two wirings over one fixture differ only in how
// property values are read, and the plain one serves as the reference.
TEST(FastPaths, AnswerAsThePlainEvaluation) {
  std::mt19937 random(11);
  std::vector<FixtureNote> notes = {{"Physics.md", "# Physics\nmatter and energy\n"}};
  std::vector<FixtureText> texts;
  for (int i = 0; i < 240; ++i) {
    // Draws words from a small stock of 40, so they repeat across notes, and adds "river" to about
    // one line in six.
    auto line = [&] {
      return base::Sprintf("w%d w%d w%d%s", random() % 40, random() % 40, random() % 40, random() % 6 == 0 ? " river" : "");
    };
    const std::string folder = i % 5 == 0 ? "a/" : base::Sprintf("n%d/", i % 3);
    // Every eleventh document from number 1 on is a derived text: an odd number gives a PDF, an
    // even one an EPUB. These have no frontmatter.
    if (i % 11 == 1) {
      texts.push_back({base::Sprintf("%sd%03d.%s", folder, i, i % 2 ? "pdf" : "epub"), "reader/pdf",
                       {{line() + " " + line(), "Page 1", nd::Selector("{\"page\":1}")}}, "file"});
      continue;
    }
    std::string front = "---\ntags: " + TagsOf(i) + "\n";
    // Note 4 gets "done" and note 8 "open"; notes whose number is not a multiple of 4 have no
    // status at all, so a missing key is tested as well.
    if (i % 4 == 0) front += "status: " + std::string(i % 8 ? "done" : "open") + "\n";
    // Keys with a space and with a quotation mark, which have to be quoted or escaped wherever
    // they become part of a lookup.
    if (i % 7 == 0) front += "\"weird key\": [x]\n\"k\\\"q\": [q]\n";
    if (i % 9 == 2) front += "links:\n  - to: Physics\n    role: parent\n";
    front += "---\n";
    notes.push_back({base::Sprintf("%sn%03d.md", folder, i),
                     front + line() + "\n" + line() + "\n\n" + line() + (i % 3 == 0 ? " x" : "") + "\n"});
  }
  FixtureIndex fixture(notes, texts);
  const Wired fast = Wire(fixture);
  // The reference wiring. Its contents pass on only the plain reads, so the filtered ones cannot
  // be used.
  const Wired plain = Wire(fixture, {.plain_contents = true});
  const char* queries[] = {
      // The rows of the benchmark.
      "words(\"river\")",
      "kind == \"pdf\"",
      "path.startsWith(\"a/\") && words(\"x\")",
      "\"x\" in property(\"tags\") && \"y\" in property(\"tags\")",
      "isDescendantOf(\"Physics\")",
      "meaning(\"river\") && kind == \"pdf\"",
      // Every comparison the filter serves, and the values it must keep.
      "\"x\" in property(\"tags\")",
      "\"1\" in property(\"tags\")",
      "\"X\" in property(\"tags\")",
      "\"a\\\"b\" in property(\"tags\")",
      "\"\u00e9\" in property(\"tags\")",
      "\"x\\ty\" in property(\"tags\")",
      "\"x y\" in property(\"tags\")",
      "property(\"tags\") == \"x\"",
      "property(\"status\") == \"done\"",
      "property(\"status\") in [\"done\", \"open\"]",
      "property(\"tags\") in [\"y\", \"z\"]",
      "\"x\" in property(\"weird key\")",
      "\"q\" in property(\"k\\\"q\")",
      "!(\"x\" in property(\"tags\")) && words(\"river\")",
      "kind == \"epub\" || \"y\" in property(\"tags\")",
      "(\"x\" in property(\"tags\") || property(\"status\") == \"open\") && path.startsWith(\"a/\")",
      "words(\"x\") && \"x\" in property(\"tags\")",
      "hasProperty(\"status\") && \"x\" in property(\"tags\")",
      // Several texts asked of one key, read together.
      "\"x\" in property(\"tags\") || \"1\" in property(\"tags\")",
      "\"a\\\"b\" in property(\"tags\") || !(\"\u00e9\" in property(\"tags\")) || \"x\\ty\" in property(\"tags\")",
      "property(\"tags\") in [\"y\", \"z\"] || \"X\" in property(\"tags\") || property(\"tags\") == \"x\"",
      "property(\"status\") == \"done\" || property(\"status\") != \"open\" || \"x\" in property(\"status\")",
      "\"x\" in property(\"weird key\") && \"q\" in property(\"weird key\")",
      // Texts of two keys, and a key asked both ways.
      "\"x\" in property(\"tags\") && \"y\" in property(\"tags\") || property(\"status\") == \"open\"",
      "(\"x\" in property(\"tags\") || \"z\" in property(\"tags\")) && property(\"tags\") != \"x\"",
      "isDescendantOf(\"Physics\") && \"x\" in property(\"tags\")",
      // Two texts of one key that every answer holds read only the notes
      // that may hold both; a text asked otherwise narrows nothing.
      "\"x\" in property(\"tags\") && !(\"y\" in property(\"tags\"))",
      "\"x\" in property(\"tags\") && (\"y\" in property(\"tags\") || words(\"river\"))",
      "\"x\" in property(\"tags\") && \"y\" in property(\"tags\") && (\"z\" in property(\"tags\") || "
      "property(\"status\") == \"done\")",
      "property(\"tags\") in [\"y\", \"z\"] && \"x\" in property(\"tags\") && property(\"tags\") != \"x\"",
      "\"1\" in property(\"tags\") && \"x\" in property(\"tags\") && \"y\" in property(\"tags\")",
      "\"y\" in property(\"tags\") && \"x\" in property(\"tags\") && words(\"river\")",
  };
  int nonempty = 0;
  for (const char* query : queries) {
    // Once without a limit of its own and once with 100, since the size of the page may change how
    // much is read.
    for (const int limit : {0, 100}) {
      auto want = plain.find->Execute(base::Context::Background(), fixture.vault(), {.Text = query, .Limit = limit});
      ASSERT_TRUE(want) << query << ": " << want.error().Message();
      auto got = fast.find->Execute(base::Context::Background(), fixture.vault(), {.Text = query, .Limit = limit});
      ASSERT_TRUE(got) << query << ": " << got.error().Message();
      // Compares the complete answers, so a fast path that found the right notes but lost a
      // warning or changed a score fails too.
      EXPECT_EQ(*got, *want) << query << " (limit " << limit << ")";
      // Counted for each limit, so a query that finds something adds two.
      if (!want->Results.empty()) ++nonempty;
    }
  }
  // The vault is built so that nearly every query finds something.
  EXPECT_GT(nonempty, 36);
}

// A query of one words condition, alone or beside document conditions,
// reads and matches only the files its first results can come from, best
// first. Whatever the limit, the page is the first of the whole answer, also
// where files changed after they were indexed: a passage that no longer
// holds the words drops out and the next file takes its place, a removed
// file shows nothing, a shifted one is cut where the index says.
TEST(FastPaths, APageOfPassagesIsTheFirstOfTheWholeAnswer) {
  // Keeps the generated notes after indexing, because their texts are needed again to write the
  // changed files.
  std::vector<FixtureNote> notes;
  for (int i = 0; i < 90; ++i) {
    std::string text;
    // One paragraph in four with one to four rivers, so that scores differ
    // and some tie.
    for (int p = 0; p < 1 + i % 4; ++p) {
      text += base::Sprintf("w%d w%d w%d ", (i * 7 + p) % 13, (i * 3 + p) % 17, (i + p * 5) % 19);
      // Holds for one paragraph at most in a note. Note 0 has one river in its first, note 3 has
      // three in its second, and notes like 1 and 5 have none.
      if ((i + p) % 4 == 0) {
        for (int r = 0; r < 1 + (i * 3 + p) % 4; ++r) text += "river ";
      }
      text += (i * 5 + p) % 3 != 0 ? "stone\n\n" : "sand\n\n";
    }
    notes.push_back({base::Sprintf("%s/n%02d.md", i % 3 == 0 ? "a" : "b", i), text});
  }
  // The index is built here, before the files change, and is not refreshed. From now on it
  // describes texts that some files no longer have.
  FixtureIndex fixture(notes);
  for (int i = 0; i < 90; ++i) {
    const auto path = fixture.tree().Path(notes[static_cast<size_t>(i)].path);
    std::string text = notes[static_cast<size_t>(i)].content;
    // The branches exclude each other and the first match wins: note 38 fits this one and the
    // next, so it loses its words but keeps its file. The new word is as long as the old, so other
    // passages stay at their offsets.
    if (i % 7 == 3) {
      // The words gone from the file since it was indexed.
      for (size_t at = text.find("river"); at != std::string::npos; at = text.find("river", at)) text.replace(at, 5, "creek");
    } else if (i % 11 == 5) {
      std::filesystem::remove(path);
      continue;
    } else if (i % 13 == 4) {
      // Moves the whole text down by 11 bytes, so the offsets in the index now point at other
      // text.
      text = "moved down\n" + text;
    } else {
      continue;
    }
    // The temporary stream closes at the end of the statement, so the new text is on disk before
    // the first query runs.
    std::ofstream(path, std::ios::trunc) << text;
  }
  const Wired wired = Wire(fixture);
  const base::Context ctx = base::Context::Background();
  const char* queries[] = {
      "words(\"river\")",
      "path.startsWith(\"a/\") && words(\"river\")",
      "words(\"river\") && !path.startsWith(\"a/\")",
      "words(\"river stone\")",
      "words(\"riv*\") && kind == \"note\"",
      "words(\"\\\"river river\\\"\")",
      // Not of the one shape: the whole evaluation, compared all the same.
      "words(\"river\") || words(\"stone\")",
      "words(\"river\") && !words(\"stone\")",
  };
  int paged = 0;
  for (const char* query : queries) {
    auto parsed = wired.find->Parse(query, sq::Zone{});
    ASSERT_TRUE(parsed) << query;
    // The whole answer, every place matched against its file.
    auto all = wired.evaluator->Execute(ctx, fixture.vault(), *parsed, sq::Zone{}, sq::Limits{}, "");
    ASSERT_TRUE(all) << query << ": " << all.error().Message();
    // Enough results that the smaller limits below really cut the answer.
    ASSERT_GE(all->Results.size(), 8u) << query;
    for (int limit : {1, 2, 3, 5, 8, 13, 20, 100}) {
      const std::string at = base::Sprintf("%s limit %d", query, limit);
      // The readers count from the start of the fixture, so the reads of this page are the
      // difference between two sums.
      int before = 0;
      for (const FixtureNote& n : notes) before += fixture.readers()->Reads(n.path);
      auto got = wired.find->Execute(ctx, fixture.vault(), {.Text = query, .Limit = limit});
      ASSERT_TRUE(got) << at << ": " << got.error().Message();
      sq::SearchResults want = *all;
      if (want.Results.size() > static_cast<size_t>(limit)) want.Results.resize(static_cast<size_t>(limit));
      // Fills only the results that are kept, as the finder does for a page.
      ASSERT_TRUE(wired.evaluator->FillDocuments(ctx, fixture.vault(), want.Results)) << at;
      EXPECT_EQ(*got, want) << at;
      int reads = 0;
      for (const FixtureNote& n : notes) reads += fixture.readers()->Reads(n.path);
      // Looks at the limits 1, 2 and 3 only, and takes fewer than 40 reads over the 90 notes as
      // proof that the page stopped early.
      if (limit <= 3 && reads - before < 40) ++paged;
    }
  }
  // The first rows of the one shape read a few files, not every one found.
  EXPECT_GE(paged, 15);

  // An expression the engine refuses fails the page as it fails the whole.
  auto bad = wired.find->Execute(ctx, fixture.vault(), {.Text = "words(\"\\\"river\")", .Limit = 2});
  // The expression that reaches the engine is a quotation mark and river, a phrase that never
  // closes.
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().Message().find("words takes an FTS5 expression"), std::string::npos) << bad.error().Message();
}

// Finding whole notes takes the index alone; their texts are read from the files. With 30 notes
// found and 5 asked for, the other 25 files must stay unread.
TEST(FastPaths, WholeNotesReadOnlyTheTextsOfTheResultsKept) {
  std::vector<FixtureNote> notes;
  // Two digits in each name make the path order the same as the number order, which the loop at
  // the end relies on.
  for (int i = 0; i < 30; ++i) notes.push_back({base::Sprintf("w/n%02d.md", i), base::Sprintf("note %02d body\n", i)});
  FixtureIndex fixture(notes);
  const Wired wired = Wire(fixture);
  auto got = wired.find->Execute(base::Context::Background(), fixture.vault(),
                                 {.Text = "path.startsWith(\"w/\")", .Limit = 5});
  ASSERT_TRUE(got) << got.error().Message();
  ASSERT_EQ(got->Results.size(), 5u);
  int reads = 0;
  for (int i = 0; i < 30; ++i) reads += fixture.readers()->Reads(base::Sprintf("w/n%02d.md", i));
  // The sum runs over all 30 notes, so a read of a file that is not in the answer shows up here.
  EXPECT_EQ(reads, 5);
  for (size_t i = 0; i < got->Results.size(); ++i) {
    const sq::SearchResult& r = got->Results[i];
    EXPECT_EQ(r.Document.Path, base::Sprintf("w/n%02d.md", static_cast<int>(i)));
    EXPECT_EQ(r.Text, base::Sprintf("note %02d body\n", static_cast<int>(i)));
    // A result may leave the evaluation with its text still to be read. In the final answer none
    // may be left in that state.
    EXPECT_FALSE(r.IsTextPending);
  }
}

}  // namespace
}  // namespace quorl::core::kernel::usecase::searchquery
