#include "core/kernel/usecase/searchquery/meaning.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <set>

#include "core/kernel/domain/searchquery/match.h"
#include "core/kernel/domain/searchquery/scope.h"
#include "core/kernel/domain/vector/vector.h"
#include "core/kernel/usecase/searchquery/testing/documents.h"

namespace quorl::core::kernel::usecase::searchquery {
namespace {

namespace nd = shared::note::domain;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

const nd::VaultID kMeaningVault("01VAULT");

// Chunks numbered 1..n, each of its own file "f<id>.md" under "dir/", with
// the vectors set; records what was asked.
class MemoryVectors : public port::search::VectorQueries, public port::search::ChunkPlaces {
 public:
  std::map<int, std::vector<int8_t>> vectors;  // by chunk number
  std::vector<std::string> afters;             // After of each page asked
  // With by_path, a page holds only the chunks of its paths ("dir/f<id>.md"
  // is chunk id), and the paths of each page asked are kept.
  bool by_path = false;
  std::vector<std::vector<std::string>> paths;
  std::vector<domain::source::CoarseQuery> coarse;

  base::Result<std::vector<ChunkID>> FindCoarseCandidates(const base::Context&, const nd::VaultID&,
                                                          const domain::source::CoarseQuery& query) override {
    coarse.push_back(query);
    std::vector<ChunkID> out;
    for (const auto& [id, v] : vectors) {
      if (static_cast<int64_t>(out.size()) >= query.Limit) break;
      out.emplace_back(std::to_string(id));
    }
    return out;
  }
  base::Result<std::vector<domain::source::StoredVector>> ListDocumentVectors(
      const base::Context&, const nd::VaultID&, const sq::DocumentVectorQuery& query) override {
    afters.push_back(query.After.str());
    paths.push_back(query.Paths);
    const std::set<std::string> asked(query.Paths.begin(), query.Paths.end());
    const int after = query.After.empty() ? 0 : std::stoi(query.After.str());
    std::vector<domain::source::StoredVector> out;
    for (const auto& [id, v] : vectors) {
      if (id <= after) continue;
      if (by_path && !asked.contains("dir/f" + std::to_string(id) + ".md")) continue;
      if (static_cast<int64_t>(out.size()) >= query.Limit) break;
      out.push_back({ChunkID(std::to_string(id)), v});
    }
    return out;
  }
  // Every chunk's file is of the kind "file"; the queries asked are kept.
  std::vector<sq::KindVectorQuery> kinds;
  base::Result<std::vector<sq::PathVector>> ListKindVectors(const base::Context&, const nd::VaultID&,
                                                            const sq::KindVectorQuery& query) override {
    kinds.push_back(query);
    std::vector<sq::PathVector> out;
    if (query.Kind != "file") return out;
    for (const auto& [id, v] : vectors) {
      if (static_cast<int64_t>(out.size()) >= query.Limit) break;
      out.push_back({"dir/f" + std::to_string(id) + ".md", ChunkID(std::to_string(id)), v});
    }
    return out;
  }
  base::Result<std::vector<domain::source::StoredVector>> ListStoredVectors(
      const base::Context&, const domain::source::StoredVectorQuery& query) override {
    std::vector<domain::source::StoredVector> out;
    for (const auto& id : query.Chunks) {
      if (auto it = vectors.find(std::stoi(id.str())); it != vectors.end()) out.push_back({id, it->second});
    }
    return out;
  }
  base::Result<std::vector<nd::SearchResult>> GetEnclosingResults(const base::Context&, const nd::VaultID&,
                                                                   const std::vector<ChunkID>& chunks) override {
    std::vector<nd::SearchResult> out;
    for (const auto& id : chunks) {
      nd::SearchResult r;
      r.ChunkID = id;
      r.Path = "dir/f" + id.str() + ".md";
      r.Kind = nd::SourceKind("note");
      out.push_back(r);
    }
    return out;
  }
  base::Result<std::vector<domain::source::SmallChunk>> ListSmallChunks(const base::Context&, const nd::VaultID&,
                                                                        const std::vector<ChunkID>&) override {
    return std::vector<domain::source::SmallChunk>{};
  }
};

class FakeSource : public domain::searchsource::Source {
 public:
  base::Result<domain::searchsource::Vectors> answer;
  std::vector<std::vector<std::string>> asked;

  domain::searchsource::Description Describe() const override {
    return {.Name = "fake", .SourceRecipe = "fake", .Width = 2};
  }
  base::Result<domain::searchsource::Vectors> IndexTexts(const base::Context&, const domain::searchsource::Place&,
                                                         const std::vector<domain::searchsource::Text>&) override {
    return domain::searchsource::Vectors{};
  }
  base::Result<domain::searchsource::Vectors> EmbedQueries(const base::Context&,
                                                          const std::vector<std::string>& texts) override {
    asked.push_back(texts);
    return answer;
  }
};

sq::Node LeafNode(sq::Leaf leaf, bool negated = false) {
  sq::Node n;
  n.Operator = sq::Operator::kLeaf;
  n.Leaf = std::move(leaf);
  n.IsNegated = negated;
  return n;
}
sq::Node MeaningLeaf(int index, bool negated = false) {
  return LeafNode(sq::Leaf{.Kind = sq::LeafKind::kMeaning, .ConditionIndex = index}, negated);
}
sq::Node PrefixLeaf(std::string prefix) {
  return LeafNode(sq::Leaf{.Kind = sq::LeafKind::kPathPrefix, .Prefix = std::move(prefix)});
}
sq::Node TitleIs(std::string title) {
  sq::Value v;
  v.Kind = sq::ValueKind::kText;
  v.Text = std::move(title);
  return LeafNode(sq::Leaf{.Kind = sq::LeafKind::kAttribute,
                       .Attribute = sq::Attribute::kTitle,
                       .Comparison = sq::Comparison::kEqual,
                       .Operands = {v}});
}
sq::Node All(std::vector<sq::Node> children) {
  sq::Node n;
  n.Operator = sq::Operator::kAnd;
  n.Children = std::move(children);
  return n;
}
sq::Node Any(std::vector<sq::Node> children) {
  sq::Node n;
  n.Operator = sq::Operator::kOr;
  n.Children = std::move(children);
  return n;
}

sq::Evaluation NewEvaluation(sq::Node root, std::vector<sq::Condition> conditions, sq::Limits limits = {}) {
  sq::Evaluation req;
  req.Vault.ID = kMeaningVault;
  req.Query.Root = std::move(root);
  req.Query.Conditions = std::move(conditions);
  req.Scopes = sq::GetScopes(req.Query);
  req.Recipe = "fake|int8@0.4";
  req.Floor = -2;  // below every cosine: nothing stops at the floor
  req.Limits = limits;
  return req;
}

PlaceCache NewCache(MemoryVectors& index) {
  // Stateless: one serves every cache.
  static testing::PathDocuments documents(true);
  return PlaceCache(index, kMeaningVault, documents);
}

std::vector<sq::Document> Documents(int n, int64_t chunks_each) {
  std::vector<sq::Document> out(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    out[static_cast<size_t>(i)].Path = "dir/f" + std::to_string(i + 1) + ".md";
    out[static_cast<size_t>(i)].ChunkCount = chunks_each;
  }
  return out;
}

std::vector<std::string> Strings(const std::vector<ChunkID>& ids) {
  std::vector<std::string> out;
  for (const auto& id : ids) out.push_back(id.str());
  return out;
}

TEST(GetBest, HighestFirstTiesByNumericIdNaNLast) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  std::vector<SimilarChunk> chunks = {
      {ChunkID("10"), 0.5}, {ChunkID("7"), nan}, {ChunkID("9"), 0.5}, {ChunkID("100"), 0.9}, {ChunkID("2"), 0.1}};
  EXPECT_THAT(Strings(GetBest(chunks, 10)), ElementsAre("100", "9", "10", "2", "7"));
  EXPECT_THAT(Strings(GetBest(chunks, 2)), ElementsAre("100", "9"));
  EXPECT_THAT(GetBest(chunks, 0), IsEmpty());
}

TEST(MeaningSearch, ExactScanUpToTheLimitThenCoarse) {
  MemoryVectors index;
  for (int i = 1; i <= 2500; ++i) index.vectors[i] = {static_cast<int8_t>(i % 100), 1};
  sq::Limits limits;
  limits.ExactScanChunks = 2500;
  limits.CandidatesPerCondition = 5;
  sq::Evaluation req =
      NewEvaluation(All({MeaningLeaf(0), PrefixLeaf("dir/")}), {{.IsMeaning = true, .Text = "q", .IsPositive = true}},
                    limits);
  PlaceCache cache = NewCache(index);
  std::vector<std::string> warnings;
  MeaningSearch search(index, nullptr, cache, req, warnings);
  const auto ctx = base::Context::Background();
  const std::vector<float> query = {1, 0};

  // 25 documents of 100 chunks: exactly the limit, scanned in pages.
  auto scanned = search.FindMeaning(ctx, 0, query, true, Documents(25, 100));
  ASSERT_TRUE(scanned) << scanned.error().Message();
  EXPECT_THAT(index.afters, ElementsAre("", "1000", "2000"));
  EXPECT_THAT(index.coarse, IsEmpty());
  // The nearest to (1, 0) are the chunks with the largest first byte, 99:
  // the ids 99, 199, ... in numeric order.
  EXPECT_THAT(Strings(*scanned), ElementsAre("99", "199", "299", "399", "499"));
  // Pages filled exactly end the scan without asking for one more.
  for (int i = 2001; i <= 2500; ++i) index.vectors.erase(i);
  index.afters.clear();
  auto two_pages = search.FindMeaning(ctx, 0, query, true, Documents(20, 100));
  ASSERT_TRUE(two_pages) << two_pages.error().Message();
  EXPECT_THAT(index.afters, ElementsAre("", "1000"));
  EXPECT_THAT(Strings(*two_pages), ElementsAre("99", "199", "299", "399", "499"));

  // One chunk more goes coarse, with the single prefix pushed down.
  index.afters.clear();
  auto documents = Documents(25, 100);
  documents[0].ChunkCount = 101;
  auto coarse = search.FindMeaning(ctx, 0, query, true, documents);
  ASSERT_TRUE(coarse) << coarse.error().Message();
  EXPECT_THAT(index.afters, IsEmpty());
  ASSERT_EQ(index.coarse.size(), 1u);
  EXPECT_EQ(index.coarse[0].Limit, 40);  // 5 x 8
  EXPECT_EQ(index.coarse[0].PathPrefix, "dir/");
  EXPECT_EQ(index.coarse[0].Recipe, "fake|int8@0.4");
  EXPECT_THAT(warnings, IsEmpty());

  // A known empty scope asks nothing.
  index.coarse.clear();
  auto none = search.FindMeaning(ctx, 0, query, true, {});
  ASSERT_TRUE(none);
  EXPECT_THAT(*none, IsEmpty());
  EXPECT_THAT(index.afters, IsEmpty());
  EXPECT_THAT(index.coarse, IsEmpty());
}

// A hundred files under "dir/", each chunk with its vector, and a meaning
// search over them under that prefix whose exact scan reads at most exact
// chunks. It holds what the search borrows, so it stays where it is made.
struct KindRig {
  explicit KindRig(int exact)
      : index(Files()),
        req(NewEvaluation(All({MeaningLeaf(0), PrefixLeaf("dir/")}),
                          {{.IsMeaning = true, .Text = "q", .IsPositive = true}}, Limited(exact))),
        cache(NewCache(index)),
        search(index, nullptr, cache, req, warnings) {}
  KindRig(const KindRig&) = delete;
  KindRig& operator=(const KindRig&) = delete;

  static MemoryVectors Files() {
    MemoryVectors files;
    files.by_path = true;
    for (int i = 1; i <= 100; ++i) files.vectors[i] = {static_cast<int8_t>((i * 37) % 101), 1};
    return files;
  }
  static sq::Limits Limited(int exact) {
    sq::Limits limits;
    limits.CandidatesPerCondition = 7;
    limits.ExactScanChunks = exact;
    return limits;
  }

  MemoryVectors index;
  sq::Evaluation req;
  PlaceCache cache;
  std::vector<std::string> warnings;
  MeaningSearch search;
};

// Documents listed by one kind alone have that kind's vectors read whole
// when they are most of its sources, those of other documents passed over;
// the answer is the scan by paths' in every case, that scan asked only when
// the kind is not worth reading whole.
TEST(MeaningSearch, ADocumentsKindIsReadWholeWhenItHoldsMostOfThem) {
  struct Case {
    const char* name;
    int64_t listed;      // sources of the kind the listing held
    int exact;           // ExactScanChunks
    bool by_kind;        // the kind's vectors asked
    bool by_paths;       // the scan by paths asked
    bool coarse;         // the coarse search asked
  };
  const Case cases[] = {
      {"most of the kind", 100, 1000, true, false, false},
      {"a few of the kind", 121, 1000, false, true, false},
      {"more than the scan reads", 100, 55, true, false, true},
      {"a kind past twice what the scan reads", 100, 40, true, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    KindRig rig(c.exact);
    MemoryVectors& index = rig.index;
    MeaningSearch& search = rig.search;
    const auto ctx = base::Context::Background();
    const std::vector<float> query = {1, 0};
    // Every other file and a few more: 60 of the kind's, uncounted.
    std::vector<sq::Document> documents;
    for (int i = 1; i <= 100; ++i) {
      if (i % 2 == 0 || i % 5 == 0) documents.push_back(sq::Document{.Path = "dir/f" + std::to_string(i) + ".md"});
    }
    ASSERT_EQ(documents.size(), 60u);
    auto by_paths = search.FindMeaning(ctx, 0, query, true, documents);
    ASSERT_TRUE(by_paths) << by_paths.error().Message();
    index.paths.clear();
    index.coarse.clear();
    auto got = search.FindMeaning(ctx, 0, query, true, documents, KindListing{sq::SourceKind("file"), c.listed});
    ASSERT_TRUE(got) << got.error().Message();
    EXPECT_EQ(Strings(*got), Strings(*by_paths));
    EXPECT_EQ(!index.kinds.empty(), c.by_kind);
    EXPECT_EQ(!index.paths.empty(), c.by_paths);
    EXPECT_EQ(!index.coarse.empty(), c.coarse);
    if (!c.coarse) {
      // The nearest of the documents alone: f99 and its like are not among them.
      for (const std::string& id : Strings(*got)) {
        const int n = std::stoi(id);
        EXPECT_TRUE(n % 2 == 0 || n % 5 == 0) << id;
      }
    }
  }
}

// A scope of one kind told by path is answered from that kind's vectors as
// a scan of its listed documents would answer; one past the document limit
// as an unlisted scope; and one whose kind holds more vectors than are
// worth reading whole is left to be listed.
TEST(MeaningSearch, AScopeOfOneKindToldByPathAnswersAsItsListing) {
  struct Case {
    const char* name;
    bool known;
    int exact;       // ExactScanChunks
    bool answered;   // answered without a listing
    bool coarse;     // the coarse search asked
  };
  const Case cases[] = {
      {"scanned", true, 1000, true, false},
      {"past the document limit", false, 1000, true, true},
      {"more than the scan reads", true, 55, true, true},
      {"a kind past twice what the scan reads", true, 40, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    KindRig rig(c.exact);
    MemoryVectors& index = rig.index;
    MeaningSearch& search = rig.search;
    const auto ctx = base::Context::Background();
    const std::vector<float> query = {1, 0};
    auto kept = [](int i) { return i % 2 == 0 || i % 5 == 0; };
    std::vector<sq::Document> documents;
    for (int i = 1; i <= 100; ++i) {
      if (kept(i)) documents.push_back(sq::Document{.Path = "dir/f" + std::to_string(i) + ".md"});
    }
    auto listed = search.FindMeaning(ctx, 0, query, c.known, c.known ? documents : std::vector<sq::Document>{});
    ASSERT_TRUE(listed) << listed.error().Message();
    index.paths.clear();
    index.coarse.clear();
    std::set<std::string> tested;
    auto got = search.FindMeaningOfKind(ctx, 0, query, KindScope{sq::SourceKind("file"), c.known},
                                        [&](const std::string& path) {
                                          tested.insert(path);
                                          const int n = std::stoi(path.substr(5));
                                          return kept(n);
                                        });
    ASSERT_TRUE(got) << got.error().Message();
    EXPECT_EQ(got->has_value(), c.answered);
    if (*got) {
      EXPECT_EQ(Strings(**got), Strings(*listed));
    }
    EXPECT_THAT(index.paths, IsEmpty());  // never asked path by path
    EXPECT_EQ(!index.coarse.empty(), c.coarse);
    if (c.answered && !c.coarse) {
      EXPECT_EQ(tested.size(), 100u);
    }
  }
}

// A scan of many documents asks its pages of at most kScanPaths paths at a
// time, each path in one batch, and keeps the best of them all.
TEST(MeaningSearch, AScanOfManyDocumentsAsksThemInBatches) {
  MemoryVectors index;
  index.by_path = true;
  constexpr int kDocuments = 2 * static_cast<int>(kScanPaths) + 500;
  for (int i = 1; i <= kDocuments; ++i) index.vectors[i] = {static_cast<int8_t>((i * 37) % 101), 1};
  sq::Limits limits;
  limits.CandidatesPerCondition = 7;
  sq::Evaluation req = NewEvaluation(All({MeaningLeaf(0), PrefixLeaf("dir/")}),
                                     {{.IsMeaning = true, .Text = "q", .IsPositive = true}}, limits);
  PlaceCache cache = NewCache(index);
  std::vector<std::string> warnings;
  MeaningSearch search(index, nullptr, cache, req, warnings);
  const std::vector<float> query = {1, 0};
  auto scanned = search.FindMeaning(base::Context::Background(), 0, query, true, Documents(kDocuments, 1));
  ASSERT_TRUE(scanned) << scanned.error().Message();

  std::vector<SimilarChunk> all;
  for (const auto& [id, v] : index.vectors) {
    all.push_back({ChunkID(std::to_string(id)), domain::vector::SimilarityBytes(query, v)});
  }
  EXPECT_EQ(*scanned, GetBest(all, 7));
  // The first page of each batch starts after no chunk.
  std::multiset<std::string> asked;
  ASSERT_EQ(index.paths.size(), index.afters.size());
  for (size_t i = 0; i < index.paths.size(); ++i) {
    EXPECT_LE(index.paths[i].size(), kScanPaths);
    if (index.afters[i].empty()) asked.insert(index.paths[i].begin(), index.paths[i].end());
  }
  EXPECT_EQ(asked.size(), static_cast<size_t>(kDocuments));
  EXPECT_EQ(std::set<std::string>(asked.begin(), asked.end()).size(), static_cast<size_t>(kDocuments));
  // Each batch fits its page, even the full ones: one ask each.
  EXPECT_EQ(index.afters.size(), 3u);
}

TEST(MeaningSearch, CoarseSearchDoublesToTheMostThenWarns) {
  MemoryVectors index;
  for (int i = 1; i <= 5000; ++i) index.vectors[i] = {1, 1};
  // No document is titled "nothing", so every pass keeps none.
  sq::Evaluation req = NewEvaluation(All({MeaningLeaf(0), TitleIs("nothing")}),
                                     {{.IsMeaning = true, .Text = "q", .IsPositive = true}});
  PlaceCache cache = NewCache(index);
  std::vector<std::string> warnings;
  MeaningSearch search(index, nullptr, cache, req, warnings);
  auto got = search.FindMeaning(base::Context::Background(), 0, {1, 0}, false, {});
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_THAT(*got, IsEmpty());
  std::vector<int64_t> limits;
  for (const auto& q : index.coarse) limits.push_back(q.Limit);
  EXPECT_THAT(limits, ElementsAre(2400, 4096));
  EXPECT_THAT(warnings,
              ElementsAre("the search by meaning stopped at 4096 nearest passages and found 0 of the 300 asked for"));
}

TEST(MeaningSearch, StopsEarlyAtTheFloorOrWhenTheIndexRunsOut) {
  MemoryVectors index;
  for (int i = 1; i <= 100; ++i) index.vectors[i] = {1, 0};
  index.vectors[101] = {-1, 0};  // below a floor of 0
  sq::Limits limits;
  limits.CandidatesPerCondition = 200;  // more than the index holds
  limits.CoarseOversample = 1;
  sq::Evaluation req = NewEvaluation(All({MeaningLeaf(0), TitleIs("nothing")}),
                                     {{.IsMeaning = true, .Text = "q", .IsPositive = true}}, limits);
  PlaceCache cache = NewCache(index);
  std::vector<std::string> warnings;
  MeaningSearch search(index, nullptr, cache, req, warnings);
  // Fewer answered than asked: one pass.
  ASSERT_TRUE(search.FindMeaning(base::Context::Background(), 0, {1, 0}, false, {}));
  EXPECT_EQ(index.coarse.size(), 1u);

  // A candidate below the floor: one pass, though 200 were not kept.
  index.coarse.clear();
  for (int i = 102; i <= 400; ++i) index.vectors[i] = {1, 0};
  req.Floor = 0;
  ASSERT_TRUE(search.FindMeaning(base::Context::Background(), 0, {1, 0}, false, {}));
  EXPECT_EQ(index.coarse.size(), 1u);
  EXPECT_THAT(warnings, IsEmpty());
}

TEST(MeaningSearch, TwoPrefixesPushNoneDownAndFilterAfterwards) {
  MemoryVectors index;
  for (int i = 1; i <= 3; ++i) index.vectors[i] = {1, 0};
  sq::Evaluation req = NewEvaluation(All({MeaningLeaf(0), Any({PrefixLeaf("dir/f1"), PrefixLeaf("dir/f3")})}),
                                     {{.IsMeaning = true, .Text = "q", .IsPositive = true}});
  PlaceCache cache = NewCache(index);
  std::vector<std::string> warnings;
  MeaningSearch search(index, nullptr, cache, req, warnings);
  auto got = search.FindMeaning(base::Context::Background(), 0, {1, 0}, false, {});
  ASSERT_TRUE(got);
  ASSERT_EQ(index.coarse.size(), 1u);
  EXPECT_EQ(index.coarse[0].PathPrefix, "");
  EXPECT_THAT(Strings(*got), ElementsAre("1", "3"));
}

TEST(MeaningSearch, VectorsOfAnotherWidthGiveNoCandidateAndNoSimilarity) {
  MemoryVectors index;
  index.vectors[1] = {1, 0, 0};  // three bytes against a query of two
  index.vectors[2] = {1, 0};
  sq::Evaluation req = NewEvaluation(All({MeaningLeaf(0), PrefixLeaf("dir/")}),
                                     {{.IsMeaning = true, .Text = "q", .IsPositive = true}});
  PlaceCache cache = NewCache(index);
  std::vector<std::string> warnings;
  MeaningSearch search(index, nullptr, cache, req, warnings);
  auto scanned = search.FindMeaning(base::Context::Background(), 0, {1, 0}, true, Documents(2, 1));
  ASSERT_TRUE(scanned);
  EXPECT_THAT(Strings(*scanned), ElementsAre("2"));
  auto coarse = search.FindMeaning(base::Context::Background(), 0, {1, 0}, false, {});
  ASSERT_TRUE(coarse);
  EXPECT_THAT(Strings(*coarse), ElementsAre("2"));

  const std::vector<int8_t> wide = {1, 0, 0};
  EXPECT_EQ(GetBestSimilarity({1, 0}, {&wide}), std::nullopt);
  const std::vector<int8_t> fit = {1, 0};
  EXPECT_EQ(GetBestSimilarity({1, 0}, {&wide, &fit}), 1.0);
}

TEST(MeaningSearch, EmbedsEveryMeaningConditionInOneCall) {
  MemoryVectors index;
  sq::Evaluation req = NewEvaluation(All({MeaningLeaf(0), MeaningLeaf(2, true)}),
                                     {{.IsMeaning = true, .Text = "one", .IsPositive = true},
                                      {.IsMeaning = false, .Text = "words", .IsPositive = true},
                                      {.IsMeaning = true, .Text = "two", .IsPositive = false}});
  PlaceCache cache = NewCache(index);
  std::vector<std::string> warnings;
  FakeSource source;
  MeaningSearch search(index, &source, cache, req, warnings);
  const auto ctx = base::Context::Background();

  source.answer = domain::searchsource::Vectors{{1, 0}, {0, 1}};
  auto got = search.Embed(ctx);
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_THAT(source.asked, ElementsAre(std::vector<std::string>{"one", "two"}));
  EXPECT_EQ(*got, (QueryVectors{{0, {1, 0}}, {2, {0, 1}}}));

  source.answer = domain::searchsource::Vectors{{1, 0}};
  auto short_answer = search.Embed(ctx);
  ASSERT_FALSE(short_answer);
  EXPECT_EQ(short_answer.error().Message(), "the model returned 1 vectors for 2 texts");

  const base::Error down = base::NewError("model down");
  source.answer = base::Fail(down);
  auto failed = search.Embed(ctx);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().Message(), "embed the meaning conditions: model down");
  EXPECT_TRUE(base::Is(failed.error(), down));

  MeaningSearch without(index, nullptr, cache, req, warnings);
  auto no_model = without.Embed(ctx);
  ASSERT_FALSE(no_model);
  EXPECT_EQ(no_model.error().Message(), "the query uses meaning, and the installation has no embedding model");
}

TEST(MeaningSearch, ScanStopsBetweenPagesWhenCancelled) {
  MemoryVectors index;
  for (int i = 1; i <= 1500; ++i) index.vectors[i] = {1, 0};
  sq::Evaluation req = NewEvaluation(All({MeaningLeaf(0), PrefixLeaf("dir/")}),
                                     {{.IsMeaning = true, .Text = "q", .IsPositive = true}});
  PlaceCache cache = NewCache(index);
  std::vector<std::string> warnings;
  MeaningSearch search(index, nullptr, cache, req, warnings);
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  cancel();
  auto got = search.FindMeaning(ctx, 0, {1, 0}, true, Documents(15, 100));
  ASSERT_FALSE(got);
  EXPECT_THAT(index.afters, ElementsAre(""));
}

}  // namespace
}  // namespace quorl::core::kernel::usecase::searchquery
