/*
 * Runs a SearchClient against a FakeHost in the same process and checks both ends of each call:
 * what the request carried, read back through Sent and Requests, and what the answer or error
 * became. Most tests share one fixture whose client holds every permission used here; a second
 * client under another token shows what a different plugin sees. Host state is set through
 * Searches() and single answers through Program, in both cases before the call that depends on
 * them. Kept runs are driven by hand: they are held open, finished, removed or aged with a fake
 * clock, so no test waits for real time to expire a run.
 */
#include "plugin/sdk/host/search.h"

#include <chrono>
#include <future>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/context.h"
#include "base/testing/eventually.h"
#include "base/testing/fake_clock.h"
#include "base/testing/scoped_env.h"
#include "plugin/sdk/host/domain/errors.h"
#include "plugin/sdk/testing/fakehost/fakehost.h"
#include "quorl/v1/hostsearch.pb.h"
#include "shared/protocol/connect/error.h"

namespace quorl::plugin::sdk::host {
namespace {

namespace v1 = ::quorl::v1;
namespace connect = shared::protocol::connect;
using namespace std::chrono_literals;
using testing::fakehost::FakeHost;

// Two plugins that differ in one permission. token-2 lacks search:policy, so its floor calls are
// denied, yet it holds index:read, so its search reads get past the permission check and fail for
// other reasons.
testing::fakehost::Options Searching() {
  testing::fakehost::Options o;
  o.plugins = {{.token = "token-1", .id = "test.search", .permissions = {"index:read", "search:policy"}},
               {.token = "token-2", .id = "other.plugin", .permissions = {"index:read"}}};
  return o;
}

// Numbered paths, n0.md up to n(n-1).md, let a paging test see from the first and last path that
// order was kept and nothing was lost.
std::vector<v1::SearchResult> Hits(int n) {
  std::vector<v1::SearchResult> out;
  for (int i = 0; i < n; ++i) {
    v1::SearchResult r;
    r.set_path("n" + std::to_string(i) + ".md");
    out.push_back(std::move(r));
  }
  return out;
}

// gtest builds a new fixture for each test, so recorded requests and kept runs start empty every
// time. host_ has to stay declared before search_: members are initialized in declaration order,
// and the client's initializer already calls host_.
class SearchTest : public ::testing::Test {
 protected:
  FakeHost host_{Searching()};
  SearchClient search_ = NewSearchClientOver(host_.NewInMemoryClient(), host_.BaseUrl(), "token-1");
  base::Context ctx_ = base::Context::Background();
};

TEST(SearchFromEnvTest, PassesTheMissingPortOnUnchanged) {
  base::testing::ScopedEnv env;
  // A value of blanks alone counts as not set, and the error reaches the caller with its text
  // unchanged.
  env.Set("QUORL_HOST_PORT", "  ");
  auto search = NewSearchClientFromEnv();
  ASSERT_FALSE(search);
  EXPECT_EQ(search.error().Message(), "host: QUORL_HOST_PORT is not set");
}

// Limits are 64 bits wide in the SDK and 32 on the wire, and must stop at the nearest end instead
// of wrapping. Cut to its low 32 bits, 5,000,000,000 would arrive as 705,032,704, a plausible but
// wrong limit.
TEST_F(SearchTest, NarrowsWhatGoesIntoThirtyTwoBits) {
  struct Case {
    int64_t limit;
    int32_t sent;
  };
  for (const Case& c : std::vector<Case>{{5'000'000'000, 2147483647}, {-5'000'000'000, -2147483648}, {7, 7}}) {
    ASSERT_TRUE(search_.SearchText(ctx_, {.Query = "x", .Limit = c.limit, .ResultsPerSource = c.limit}));
    // Each pass adds one more request to the record, so the last one belongs to this case.
    const auto sent = host_.Sent<v1::HostSearchServiceSearchTextRequest>("HostSearchService/SearchText").back();
    EXPECT_EQ(sent.limit(), c.sent);
    EXPECT_EQ(sent.results_per_source(), c.sent);
  }
  // Wrapped, 3,000,000,000 would turn negative (-1,294,967,296); it has to arrive as the largest
  // 32-bit value.
  ASSERT_TRUE(search_.FindNearestChunks(ctx_, {.Recipe = "r", .Vector = {1}, .Limit = 3'000'000'000}));
  EXPECT_EQ(host_.Sent<v1::FindNearestChunksRequest>("HostSearchService/FindNearestChunks").back().limit(), 2147483647);

  struct Wait {
    std::chrono::nanoseconds wait;
    int64_t ms;
  };
  // 999us is cut to 0 and not rounded up to 1, so a wait shorter than a millisecond is sent as no
  // wait. Negative waits keep their sign.
  for (const Wait& w : std::vector<Wait>{{999us, 0}, {1500ms, 1500}, {-2ms, -2}}) {
    EXPECT_EQ(WaitMillis(w.wait), w.ms);
  }
  EXPECT_EQ(WirePriority(SearchPriority::kInteractive), v1::PRIORITY_INTERACTIVE);
  EXPECT_EQ(WirePriority(SearchPriority::kBackground), v1::PRIORITY_BACKGROUND);
  // The enum has a fixed underlying type, so 2 is a legal value without a name. It must fall back
  // to background and not gain interactive priority.
  EXPECT_EQ(WirePriority(static_cast<SearchPriority>(2)), v1::PRIORITY_BACKGROUND);
}

// Codes 8, 9 and 13 have no sentinel: they must still give an error, with the number in its text,
// so that a code the SDK does not know is never taken for success.
TEST_F(SearchTest, TheErrorCodeTable) {
  struct Case {
    int code;
    base::Error sentinel;
    std::string text;
  };
  const std::vector<Case> cases = {
      {1, domain::ErrNoVault(), "no vault is shown"},
      {2, ErrNoEmbeddingModel(), "host: the installation has no embedding model"},
      {3, ErrRecipeMismatch(), "host: the recipe is not the one of the model in use"},
      {4, ErrInvalidFloor(), "host: a floor is a cosine similarity above 0 and at most 1"},
      {5, ErrCallLimits(), "host: the call exceeds the limits of one call"},
      {6, ErrEmbeddingFailed(), "host: the embedding model could not answer"},
      {7, ErrVectorMismatch(), "host: a query vector does not match the vectors of the index"},
      {8, {}, "host: rejected with code 8"},
      {9, {}, "host: rejected with code 9"},
      {10, ErrNoSuchSearch(), "host: no such search"},
      {11, ErrTooManySearches(), "host: too many searches are kept"},
      {12, ErrInvalidPageToken(), "host: the page token is not valid for this search"},
      {13, {}, "host: rejected with code 13"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    const base::Error got = ReadSearchCode(c.code);
    EXPECT_EQ(got.Message(), c.text);
    // An empty Error converts to false and marks a row without a sentinel; for those only the text
    // is compared.
    if (c.sentinel) {
      EXPECT_TRUE(got == c.sentinel);
    }
    // Through a call: a failing read gives a zero state, never part of one.
    host_.Program("HostSearchService/GetSearch", {.code = c.code, .times = 1});
    // The programmed code serves a single call, so each row programs its own just before this
    // read.
    auto state = search_.GetSearch(ctx_, "search-1", {});
    ASSERT_FALSE(state);
    EXPECT_EQ(state.error().Message(), c.text);
  }
  // Code 0 means no error, which is the empty Error that tests false.
  EXPECT_FALSE(ReadSearchCode(0));
}

TEST_F(SearchTest, CallFailures) {
  // Permission denied: both the sentinel and the call's own error.
  const SearchClient other = NewSearchClientOver(host_.NewInMemoryClient(), host_.BaseUrl(), "token-2");
  // token-2 has index:read but not search:policy, which reading the floor already requires.
  auto denied = other.GetSearchFloor(ctx_, "r");
  ASSERT_FALSE(denied);
  // One error answers both questions: Is finds the SDK's sentinel and CodeOf the status of the
  // call. The message joins the two, sentinel text first, then the host's own words.
  EXPECT_TRUE(base::Is(denied.error(), domain::ErrNoPermission()));
  EXPECT_EQ(connect::CodeOf(denied.error()), connect::Code::kPermissionDenied);
  EXPECT_EQ(denied.error().Message(),
            "host: the plugin does not hold the permission: plugin other.plugin: plugin permission denied");

  auto unlisted = search_.With(domain::VaultID("V9")).SearchText(ctx_, {.Query = "x"});
  ASSERT_FALSE(unlisted);
  EXPECT_TRUE(base::Is(unlisted.error(), domain::ErrVaultNotListed()));

  // A status without a sentinel of its own must keep its code, so that a caller can still tell a
  // busy host from a refusal.
  host_.Program("HostSearchService/StartSearch", {.status = base::ErrorCode::kUnavailable, .message = "busy", .times = 1});
  auto busy = search_.StartSearch(ctx_, {.Query = "x"});
  ASSERT_FALSE(busy);
  EXPECT_EQ(connect::CodeOf(busy.error()), connect::Code::kUnavailable);
}

// The vault travels in the Quorl-Vault header. An unbound client must leave the header out
// altogether, since absence is what selects the vault the window shows.
TEST_F(SearchTest, AVaultIsNamedOnlyWhenBound) {
  ASSERT_TRUE(search_.SearchText(ctx_, {.Query = "x"}));
  const SearchClient v1_bound = search_.With(domain::VaultID("V1"));
  ASSERT_TRUE(v1_bound.FindNearestChunks(ctx_, {.Recipe = "r"}));
  // Binding to an empty vault undoes an earlier binding.
  ASSERT_TRUE(v1_bound.With(domain::VaultID()).SearchText(ctx_, {.Query = "x"}));
  // Requests are listed in call order: unbound, bound to V1, unbound again.
  const auto all = host_.Requests();
  ASSERT_EQ(all.size(), 3u);
  EXPECT_FALSE(all[0].header.Get("Quorl-Vault"));
  EXPECT_EQ(all[1].header.GetOr("Quorl-Vault"), "V1");
  EXPECT_FALSE(all[2].header.Get("Quorl-Vault"));
  const auto nearest = host_.Sent<v1::FindNearestChunksRequest>("HostSearchService/FindNearestChunks");
  // The nearest-chunk request names the vault a second time, inside its place message beside the
  // recipe; both must agree.
  EXPECT_EQ(nearest[0].place().vault_id(), "V1");
  EXPECT_EQ(nearest[0].place().recipe(), "r");
}

TEST_F(SearchTest, ResultsConvertFieldByField) {
  v1::SearchResult full;
  full.set_path("a.md");
  full.set_text("hit");
  full.set_place_label("p. 3");
  // The wire gives a start and an exclusive end, the SDK a start and a length: 10 to 14 becomes
  // Start 10, Length 4.
  full.mutable_byte_range()->set_start(10);
  full.mutable_byte_range()->set_end(14);
  full.set_match_line(2);
  full.set_selector(R"({"page":3})");
  full.set_kind("note");
  full.set_title("A");
  full.set_score(0.5);
  full.set_is_whole_file(true);
  // Only the path is set, to show how missing fields read: the byte range becomes zeros, while a
  // missing score stays absent and is not confused with a score of 0.
  v1::SearchResult bare;
  bare.set_path("b.md");
  host_.Searches().SetHits("words", {full, bare});
  // The hits are filed under "words", so blanks around a query must not affect what it finds.
  auto got = search_.SearchText(ctx_, {.Query = "  words "});
  ASSERT_TRUE(got) << got.error().Message();
  ASSERT_EQ(got->size(), 2u);
  EXPECT_EQ((*got)[0], (SearchResult{.Path = "a.md",
                                     .Text = "hit",
                                     .PlaceLabel = "p. 3",
                                     .Start = 10,
                                     .Length = 4,
                                     .MatchLine = 2,
                                     .Selector = R"({"page":3})",
                                     .Kind = "note",
                                     .Title = "A",
                                     .Score = 0.5,
                                     .IsWholeFile = true}));
  EXPECT_EQ((*got)[1].Start, 0);
  EXPECT_EQ((*got)[1].Length, 0);
  EXPECT_FALSE((*got)[1].Score.has_value());
}

TEST_F(SearchTest, KeptRunsArePagedToTheEnd) {
  host_.Searches().SetHits("tag:x", Hits(45));
  auto id = search_.StartSearch(ctx_, {.Query = "tag:x", .Priority = SearchPriority::kInteractive});
  ASSERT_TRUE(id) << id.error().Message();
  EXPECT_EQ(host_.Sent<v1::StartSearchRequest>("HostSearchService/StartSearch")[0].priority(),
            v1::PRIORITY_INTERACTIVE);
  std::vector<std::string> paths;
  // An empty token asks for the first page.
  std::string token;
  int pages = 0;
  do {
    auto state = search_.GetSearch(ctx_, *id, {.Wait = 0ns, .PageSize = 0, .PageToken = token});
    ASSERT_TRUE(state) << state.error().Message();
    // The total covers the whole run on every page, not the results of the page just read.
    EXPECT_EQ(state->TotalResults, 45);
    for (const SearchResult& r : state->Results) paths.push_back(r.Path);
    token = state->NextPageToken;
    // The cap of 10 ends the loop should the token never become empty; the page count below then
    // fails the test instead of letting it hang.
    ++pages;
  } while (!token.empty() && pages < 10);
  // 45 hits come as 20, 20 and 5.
  EXPECT_EQ(pages, 3);  // 20 a page by default
  ASSERT_EQ(paths.size(), 45u);
  EXPECT_EQ(paths.front(), "n0.md");
  EXPECT_EQ(paths.back(), "n44.md");

  // A token this run did not issue has its own error, distinct from a missing run: the run itself
  // is still there to be read from the start.
  auto foreign = search_.GetSearch(ctx_, *id, {.PageToken = "bm90LWEtdG9rZW4"});
  ASSERT_FALSE(foreign);
  EXPECT_TRUE(base::Is(foreign.error(), ErrInvalidPageToken()));
  // Another plugin's run is none of its business.
  const SearchClient other = NewSearchClientOver(host_.NewInMemoryClient(), host_.BaseUrl(), "token-2");
  // The other plugin may search, so this is not a permission failure. It gets the same answer as
  // for a run that does not exist.
  auto theirs = other.GetSearch(ctx_, *id, {});
  ASSERT_FALSE(theirs);
  EXPECT_TRUE(base::Is(theirs.error(), ErrNoSuchSearch()));
  ASSERT_TRUE(search_.RemoveSearch(ctx_, *id));
  auto removed = search_.GetSearch(ctx_, *id, {});
  ASSERT_FALSE(removed);
  EXPECT_TRUE(base::Is(removed.error(), ErrNoSuchSearch()));
}

TEST_F(SearchTest, ARunningSearchIsWaitedForAndThenPaged) {
  // With hold on, a run stays running until Finish names it.
  host_.Searches().SetHold(true);
  host_.Searches().SetHits("tag:y", Hits(3));
  auto id = search_.StartSearch(ctx_, {.Query = "tag:y"});
  ASSERT_TRUE(id);
  // The same query of a running run gives that run.
  auto again = search_.StartSearch(ctx_, {.Query = " tag:y "});
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *id);
  auto running = search_.GetSearch(ctx_, *id, {});
  ASSERT_TRUE(running);
  EXPECT_TRUE(running->IsRunning);
  // A running search has no next page token either, so an empty token alone does not mean the end;
  // a reader must check IsRunning as well.
  EXPECT_TRUE(running->NextPageToken.empty());
  // A long wait ends as soon as the run changes.
  auto waited = std::async(std::launch::async, [&] { return search_.GetSearch(ctx_, *id, {.Wait = 30s, .PageSize = 2}); });
  // The first request is the read above, the second the waiting one. Finishing before it has
  // arrived would let it find a completed run, and the wait would go untested.
  ASSERT_TRUE(base::testing::Eventually([&] { return host_.Requests("HostSearchService/GetSearch").size() == 2; }));
  host_.Searches().Finish(*id);
  auto done = waited.get();
  ASSERT_TRUE(done) << done.error().Message();
  EXPECT_FALSE(done->IsRunning);
  // A page of 2 out of 3 hits leaves one over, hence the token.
  EXPECT_EQ(done->Results.size(), 2u);
  EXPECT_FALSE(done->NextPageToken.empty());
}

TEST_F(SearchTest, TheHostKeepsAtMostTwentyRuns) {
  host_.Searches().SetHold(true);
  // Each query must differ, because repeating the query of a running search returns that run and
  // would not fill another place.
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(search_.StartSearch(ctx_, {.Query = "q" + std::to_string(i)}));
  auto full = search_.StartSearch(ctx_, {.Query = "one more"});
  ASSERT_FALSE(full);
  EXPECT_TRUE(base::Is(full.error(), ErrTooManySearches()));
  // While all twenty are running, none can give way. Once one has finished, a new start takes its
  // place and the count stays at 20.
  host_.Searches().Finish("search-1");
  ASSERT_TRUE(search_.StartSearch(ctx_, {.Query = "one more"}));
  EXPECT_EQ(host_.Searches().Kept(), 20u);
  // A blank query is a finished run with one problem.
  host_.Searches().Finish("search-2");
  // The start itself succeeds although hold is on; the problem is reported in the state, so
  // callers have to look at Errors and not just at the call's result.
  auto blank = search_.StartSearch(ctx_, {.Query = "  "});
  ASSERT_TRUE(blank);
  auto state = search_.GetSearch(ctx_, *blank, {});
  ASSERT_TRUE(state);
  EXPECT_FALSE(state->IsRunning);
  ASSERT_EQ(state->Errors.size(), 1u);
  EXPECT_EQ(state->Errors[0].Message, "the query is empty");
}

TEST(SearchExpiryTest, ARunUntouchedForTenMinutesIsDropped) {
  // Declared before the host, which keeps a pointer to it, so that the clock is destroyed after
  // the host.
  base::testing::FakeClock clock;
  testing::fakehost::Options options = Searching();
  options.clock = &clock;
  FakeHost host(options);
  const SearchClient search = NewSearchClientOver(host.NewInMemoryClient(), host.BaseUrl(), "token-1");
  const base::Context ctx = base::Context::Background();
  auto id = search.StartSearch(ctx, {.Query = "q"});
  ASSERT_TRUE(id);
  clock.Advance(599s);
  ASSERT_TRUE(search.GetSearch(ctx, *id, {}));  // a read touches it
  // By the next read 1198 seconds have passed since the start, well over ten minutes, but only 599
  // since the last read. That the run survives shows that reads restart the count.
  clock.Advance(599s);
  ASSERT_TRUE(search.GetSearch(ctx, *id, {}));
  // Exactly 600 seconds is already too long; the limit is not inclusive.
  clock.Advance(600s);
  auto gone = search.GetSearch(ctx, *id, {});
  ASSERT_FALSE(gone);
  EXPECT_TRUE(base::Is(gone.error(), ErrNoSuchSearch()));
  EXPECT_EQ(host.Searches().Kept(), 0u);
}

// The wire numbers are not those of FloorSource, so a plain cast would be wrong: wire 1 means
// stored, while the enum's 1 is kDefault. Unknown numbers read as the default.
TEST_F(SearchTest, FloorSources) {
  struct Case {
    int wire;
    FloorSource source;
  };
  for (const Case& c : std::vector<Case>{{0, FloorSource::kDefault},
                                         {1, FloorSource::kStored},
                                         {2, FloorSource::kModelHint},
                                         {3, FloorSource::kDefault},
                                         {9, FloorSource::kDefault}}) {
    EXPECT_EQ(ReadFloorSource(c.wire), c.source) << c.wire;
  }
  auto before = search_.GetSearchFloor(ctx_, "r");
  ASSERT_TRUE(before);
  EXPECT_EQ(before->Source, FloorSource::kDefault);
  // Zero is excluded, and so is anything negative or above 1.
  for (double bad : {0.0, 1.5, -0.1}) {
    auto refused = search_.SetSearchFloor(ctx_, "r", bad);
    ASSERT_FALSE(refused) << bad;
    EXPECT_TRUE(base::Is(refused.error(), ErrInvalidFloor()));
  }
  ASSERT_TRUE(search_.SetSearchFloor(ctx_, "r", 0.42));
  auto after = search_.GetSearchFloor(ctx_, "r");
  ASSERT_TRUE(after);
  // The stored floor wins, and the default of 0.3 is still reported beside it.
  EXPECT_EQ(*after, (SearchFloor{.Floor = 0.42, .Source = FloorSource::kStored, .Stored = 0.42, .Hint = 0, .Default = 0.3}));
}

TEST_F(SearchTest, IndexAndEmbeddingMessagesMapFieldByField) {
  // Chunk, vector and source counts differ (5, 4, 3), so a mix-up between these fields shows.
  v1::GetIndexStatsResponse stats;
  stats.set_recipe("r");
  stats.set_model("m");
  stats.set_dimensions(2);
  stats.set_chunk_count(5);
  stats.set_vector_count(4);
  stats.set_source_count(3);
  auto* ext = stats.add_extensions();
  ext->set_extension(".md");
  ext->set_source_count(3);
  ext->set_chunk_count(5);
  stats.set_database_bytes(100);
  stats.set_vector_bytes(40);
  v1::GetEmbeddingStateResponse embedding;
  embedding.set_recipe("r");
  embedding.set_model("m");
  embedding.set_floor_hint(0.25);
  embedding.set_chunk_count(5);
  embedding.set_embedded_count(4);
  embedding.set_is_ready(true);
  host_.Searches().SetIndex(stats, embedding);
  v1::ChunkMatch match;
  match.set_chunk_id("c1");
  // The wire calls this a score; the SDK hands it out as Similarity.
  match.set_score(0.9);
  host_.Searches().SetNearest({match});
  host_.Searches().SetBestSimilarity(0.75);

  auto got_stats = search_.GetIndexStats(ctx_);
  ASSERT_TRUE(got_stats);
  EXPECT_EQ(*got_stats, (IndexStats{.Recipe = "r",
                                    .Model = "m",
                                    .Dimensions = 2,
                                    .ChunkCount = 5,
                                    .VectorCount = 4,
                                    .SourceCount = 3,
                                    .Extensions = {{.Extension = ".md", .SourceCount = 3, .ChunkCount = 5}},
                                    .DatabaseBytes = 100,
                                    .VectorBytes = 40}));
  auto got_state = search_.GetEmbeddingState(ctx_);
  ASSERT_TRUE(got_state);
  EXPECT_EQ(*got_state, (EmbeddingState{.Recipe = "r",
                                        .Model = "m",
                                        .FloorHint = 0.25,
                                        .ChunkCount = 5,
                                        .EmbeddedCount = 4,
                                        .IsReady = true}));

  auto embedded = search_.EmbedTexts(ctx_, {"ab", "c"});
  ASSERT_TRUE(embedded);
  EXPECT_EQ(embedded->Recipe, "r");
  // The fake host builds each vector from the text's length and first character, so "ab" gives {2,
  // 'a'}. This shows that vectors come back in the order of the texts.
  EXPECT_EQ(embedded->Vectors, (std::vector<Vector>{{2, 'a'}, {1, 'c'}}));
  EXPECT_EQ(host_.Sent<v1::EmbedTextsRequest>("HostSearchService/EmbedTexts")[0].texts_size(), 2);

  auto sample = search_.SampleSimilarities(ctx_, "r", {{.Path = "a.md", .Vector = {1, 2}}});
  ASSERT_TRUE(sample) << sample.error().Message();
  EXPECT_EQ(sample->ChunkCount, 5);
  EXPECT_EQ(sample->SourceCount, 3);
  // One query yields one row.
  EXPECT_EQ(sample->Rows, (std::vector<std::vector<double>>{{0.75}}));
  const auto sampled = host_.Sent<v1::SampleSimilaritiesRequest>("HostSearchService/SampleSimilarities")[0];
  EXPECT_EQ(sampled.recipe(), "r");
  EXPECT_EQ(sampled.queries(0).path(), "a.md");
  EXPECT_EQ(sampled.queries(0).vector().values_size(), 2);

  auto best = search_.GetBestSimilarity(ctx_, "r", {1, 2});
  ASSERT_TRUE(best);
  EXPECT_EQ(*best, 0.75);
  auto nearest = search_.FindNearestChunks(
      ctx_, {.Recipe = "r", .Vector = {1, 2}, .Limit = 5, .Kinds = {SourceKind("note")}, .PathPrefix = "p/", .Floor = 0.3});
  ASSERT_TRUE(nearest);
  EXPECT_EQ(*nearest, (std::vector<NearestMatch>{{.ChunkID = "c1", .Similarity = 0.9}}));
  const auto asked = host_.Sent<v1::FindNearestChunksRequest>("HostSearchService/FindNearestChunks")[0];
  EXPECT_EQ(asked.kinds(0), "note");
  EXPECT_EQ(asked.path_prefix(), "p/");
  // Exact equality holds because the floor stays a double all the way; passing through a float
  // would change 0.3.
  EXPECT_EQ(asked.floor(), 0.3);
  EXPECT_EQ(asked.vector_size(), 2);

  // The host's checks come back as the sentinels.
  auto mismatch = search_.GetBestSimilarity(ctx_, "r", {1, 2, 3});
  ASSERT_FALSE(mismatch);
  EXPECT_TRUE(base::Is(mismatch.error(), ErrVectorMismatch()));
  auto other_recipe = search_.GetBestSimilarity(ctx_, "old", {1, 2});
  ASSERT_FALSE(other_recipe);
  EXPECT_TRUE(base::Is(other_recipe.error(), ErrRecipeMismatch()));
  auto too_many = search_.EmbedTexts(ctx_, std::vector<std::string>(257, "t"));
  ASSERT_FALSE(too_many);
  EXPECT_TRUE(base::Is(too_many.error(), ErrCallLimits()));
  // These vectors have the right size, so it is the number of queries that is refused.
  auto too_many_queries = search_.SampleSimilarities(ctx_, "r", std::vector<SimilarityQuery>(257, {.Path = "a", .Vector = {1, 2}}));
  ASSERT_FALSE(too_many_queries);
  EXPECT_TRUE(base::Is(too_many_queries.error(), ErrCallLimits()));

  // No model: every index method says so with a zero result.
  host_.Searches().SetNoModel(true);
  auto no_stats = search_.GetIndexStats(ctx_);
  ASSERT_FALSE(no_stats);
  EXPECT_TRUE(base::Is(no_stats.error(), ErrNoEmbeddingModel()));
  // Without a model this is an error, not a state with IsReady false.
  EXPECT_FALSE(search_.GetEmbeddingState(ctx_));
  EXPECT_FALSE(search_.EmbedTexts(ctx_, {"a"}));
  EXPECT_FALSE(search_.FindNearestChunks(ctx_, {.Recipe = "r"}));
}

TEST_F(SearchTest, TheFunctionCatalog) {
  auto functions = search_.ListSearchFunctions(ctx_);
  ASSERT_TRUE(functions);
  EXPECT_EQ(functions->Revision, "r1");
  ASSERT_EQ(functions->Functions.size(), 1u);
  EXPECT_EQ(functions->Functions[0].Name, "tag");
  EXPECT_EQ(functions->Functions[0].Signatures, (std::vector<std::string>{"tag(name)"}));
  EXPECT_EQ(functions->Functions[0].Summary, "notes with the tag");
}

}  // namespace
}  // namespace quorl::plugin::sdk::host
