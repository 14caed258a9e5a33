/*
 * Checks the query stages from the outside: each test builds search results and a query, runs
 * ApplyStages::Execute, and looks at the new order, the reports and what reached the service. The
 * reranking tests share the Rerank fixture, which keeps the model-call use case, the score store
 * and the vault files real and replaces the provider with one that counts shared words. Tests
 * steer it through fixture fields (setting, connections, limits, provider modes) that are read at
 * run time, so a change made between two runs applies to the second. Stored scores and cooldowns
 * outlive a run within one test, which is why cases vary the question or raise the connection
 * revisions. The last tests pin the hashes and the stored score bytes to exact values.
 */
#include "core/kernel/usecase/searchquery/stages.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "base/testing/fake_clock.h"
#include "base/testing/temp_tree.h"
#include "core/kernel/adapter/index/testing/temp_index.h"
#include "core/kernel/domain/searchquery/problems.h"
#include "core/kernel/port/provider/testing/connection_lookup.h"
#include "core/kernel/internal/adapter/filesystem/vaultreader/vaultreader.h"
#include "shared/rerank/rerank.pb.h"

namespace quorl::core::kernel::usecase::searchquery {
namespace {

namespace nd = shared::note::domain;
namespace pt = port::provider::testing;
using nd::ChunkID;
using ::testing::ElementsAreArray;

// The result starts without chunks and so stands for a whole document; a test that wants chunk
// units fills Chunks afterwards. The source kind is "note" until the caller overwrites it, which
// matters because a whole "file" document is not read from the vault.
sq::SearchResult Result(std::string path, std::optional<double> score, std::string title = "", int64_t size = 0) {
  sq::SearchResult r;
  r.Document.Path = std::move(path);
  r.Document.Title = std::move(title);
  r.Document.SourceKind = nd::SourceKind("note");
  r.Document.Size = size;
  r.Score = score;
  return r;
}

std::vector<std::string> Paths(const sq::SearchResults& results) {
  std::vector<std::string> out;
  for (const auto& r : results.Results) out.push_back(r.Document.Path);
  return out;
}

sq::Stage Top(int count) {
  sq::Stage s;
  s.Kind = sq::StageKind::kTop;
  s.Count = count;
  return s;
}

// Builds the stage only; the key and direction have no effect until Execute reaches it in the
// list.
sq::Stage SortBy(sq::SortKey key, bool descending) {
  sq::Stage s;
  s.Kind = sq::StageKind::kSortBy;
  s.Sort = {key, descending};
  return s;
}

// Covers the stages that need no model service. The start order is neither by path nor by size, so
// a sort that did nothing would show.
TEST(ApplyStages, TopAndSortByRunInWrittenOrder) {
  struct Case {
    std::string name;
    std::vector<sq::Stage> stages;
    std::vector<std::string> want;
  };
  // Every case starts from c.md, a.md, b.md with sizes 1, 20 and 300. The two mixed cases tell the
  // written order apart: Top(2) first leaves c and a, which sort descending to c, a; sorting first
  // gives c, b, a, of which Top(2) keeps c, b.
  const std::vector<Case> cases = {
      {"top keeps the first", {Top(2)}, {"c.md", "a.md"}},
      {"top larger than the list changes nothing", {Top(10)}, {"c.md", "a.md", "b.md"}},
      {"top equal to the list changes nothing", {Top(3)}, {"c.md", "a.md", "b.md"}},
      {"sortBy path ascending", {SortBy(sq::SortKey::kPath, false)}, {"a.md", "b.md", "c.md"}},
      {"sortBy size descending", {SortBy(sq::SortKey::kSize, true)}, {"b.md", "a.md", "c.md"}},
      {"top then sortBy", {Top(2), SortBy(sq::SortKey::kPath, true)}, {"c.md", "a.md"}},
      {"sortBy then top", {SortBy(sq::SortKey::kPath, true), Top(2)}, {"c.md", "b.md"}},
      {"no stages", {}, {"c.md", "a.md", "b.md"}},
  };
  internal::adapter::filesystem::vaultreader::Readers readers;
  // The reranker gets null dependencies here, which holds only as long as no case contains a
  // rerank stage.
  const ApplyStages stages(Reranker(RerankerDeps{}), readers, nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sq::SearchResults results;
    results.Results = {Result("c.md", 0.9, "C", 1), Result("a.md", 0.5, "A", 20), Result("b.md", 0.1, "B", 300)};
    results.Warnings = {"kept"};
    sq::Query query;
    query.Stages = c.stages;
    ASSERT_TRUE(stages.Execute(base::Context::Background(), nd::Vault{}, query, results, sq::Request{}));
    EXPECT_THAT(Paths(results), ElementsAreArray(c.want));
    // Top and sortBy may change the list of results only: earlier warnings stay, and no rerank
    // report appears.
    EXPECT_THAT(results.Warnings, ElementsAreArray({"kept"}));
    EXPECT_TRUE(results.Reranks.empty());
  }
}


// ---- Reranking.

namespace dc = domain::connection;
namespace mc = domain::modelcall;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr char kLocal[] = "ca0000001";
constexpr char kCloud[] = "cb0000002";
constexpr char kGone[] = "cc0000003";  // listed, but it no longer resolves
// A row option that stands for a secret: it must never reach an error text.
constexpr char kSecret[] = "sk-do-not-show-1234";

// Splits at every character that is not a letter or digit and lowers the case, so "Heat, river 3"
// gives {"3", "heat", "river"}. Being a set, it counts a repeated word once, which keeps the
// scores small whole numbers. The cast to unsigned char is needed because isalnum and tolower are
// undefined for negative char values, and the bytes of é can be negative.
std::set<std::string> WordSet(std::string_view text) {
  std::set<std::string> out;
  std::string word;
  for (char c : text) {
    if (std::isalnum(static_cast<unsigned char>(c))) {
      word += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    } else if (!word.empty()) {
      // The exchange hands the finished word over and leaves an empty one behind, so a run of
      // several separators inserts nothing.
      out.insert(std::exchange(word, ""));
    }
  }
  // A word that ends with the text meets no separator, so it is added here.
  if (!word.empty()) out.insert(word);
  return out;
}

// A reranking provider: reads the real request bytes, scores each passage by
// the number of the query's words it holds, and answers real result bytes.
class StageOverlapProvider final : public port::provider::Provider {
 public:
  // kAnswer gives one score per passage. kRateLimited and kKeyRejected fail the call with the two
  // different error types a provider can return. kOneShort answers successfully but leaves out the
  // last score, so the caller has to notice the wrong count itself.
  enum class Mode { kAnswer, kRateLimited, kKeyRejected, kOneShort };
  struct Asked {
    std::string connection;
    std::string query;
    std::string instruction;
    std::vector<std::string> documents;
    mc::Priority priority = mc::Priority::kBackground;
  };

  // The request is logged before the mode is applied, so a failed call still shows in asked,
  // Batches and Sent. That lets a test prove that a row was tried and then given up.
  base::Result<std::string> Call(const base::Context&, const std::string& operation, const mc::ProviderCall& call,
                                 std::string_view payload, const mc::Send&) override {
    EXPECT_EQ(operation, "llm.rerank");
    quorl::rerank::RerankRequest request;
    if (!request.ParseFromString(std::string(payload))) return base::Fail(base::NewError("not a RerankRequest"));
    Mode mode = Mode::kAnswer;
    std::function<void()> hook;
    {
      // The lock covers the log entry and the copying of mode and hook, and is released before the
      // hook runs. A hook may therefore call Batches or Sent, which take the same mutex, without
      // blocking on itself.
      std::lock_guard lock(mu);
      Asked a{call.ConnectionID, request.query(), request.instruction(), {}, call.Priority};
      a.documents.assign(request.documents().begin(), request.documents().end());
      asked.push_back(std::move(a));
      if (auto it = modes.find(call.ConnectionID); it != modes.end()) mode = it->second;
      hook = on_call;
    }
    // Runs after the request is logged and before any answer or failure, so a hook can change the
    // world in the middle of a call, for example by ending the context.
    if (hook) hook();
    if (mode == Mode::kRateLimited) return base::Fail(base::MakeError<dc::TryNextError>(dc::FailureReason::kRateLimited));
    if (mode == Mode::kKeyRejected) return base::Fail(base::MakeError<dc::StopError>(dc::FailureReason::kKeyRejected));
    const std::set<std::string> wanted = WordSet(request.query());
    quorl::rerank::RerankResult result;
    for (const std::string& document : request.documents()) {
      float score = 0;
      // count is 0 or 1 on a set, so the score is the number of distinct query words in the
      // passage. For the query "heat river", "heat moves down the river" scores 2, "river" 1 and
      // "a cold lake" 0.
      for (const std::string& word : WordSet(document)) score += static_cast<float>(wanted.count(word));
      result.add_scores(score);
    }
    // Turns 32 scores into 31, or 2 into 1. The size check is there because RemoveLast needs at
    // least one element.
    if (mode == Mode::kOneShort && result.scores_size() > 0) result.mutable_scores()->RemoveLast();
    return result.SerializeAsString();
  }
  base::Result<std::vector<mc::DetectedConnection>> ListDetected(const base::Context&, const mc::ProviderCall&) override {
    return std::vector<mc::DetectedConnection>{};
  }
  base::Result<mc::ListedOptions> ListOptions(const base::Context&, const std::string&, const mc::ProviderCall&,
                                              const mc::OptionsQuery&) override {
    return mc::ListedOptions{};
  }

  // The number of passages of each call to the connection, in order.
  std::vector<size_t> Batches(const std::string& connection) {
    std::lock_guard lock(mu);
    std::vector<size_t> out;
    for (const auto& a : asked) {
      if (a.connection == connection) out.push_back(a.documents.size());
    }
    return out;
  }
  // The passages of all calls to all connections in one flat list, in call order. A test that
  // cares about one run only has to remember the length before it.
  std::vector<std::string> Sent() {
    std::lock_guard lock(mu);
    std::vector<std::string> out;
    for (const auto& a : asked) out.insert(out.end(), a.documents.begin(), a.documents.end());
    return out;
  }

  // Guards the three fields below while a call is running. Tests set them directly between runs.
  std::mutex mu;
  // By connection ID; a connection without an entry answers normally.
  std::map<std::string, Mode> modes;
  std::vector<Asked> asked;
  std::function<void()> on_call;
};

class OneStageProvider final : public port::provider::ProviderSource {
 public:
  explicit OneStageProvider(std::shared_ptr<StageOverlapProvider> p) : provider(std::move(p)) {}
  // Hands out the one shared provider whatever plugin is asked for. The connections are told apart
  // later, by the ConnectionID of the call.
  base::Result<port::provider::Lease> OpenProvider(const base::Context&, const std::string&) override {
    return port::provider::Lease{provider, {}};
  }
  std::shared_ptr<StageOverlapProvider> provider;
};

// Vault readers that log each opening and each file read, in order.
class LoggingReaders final : public port::vaultport::VaultReaders {
 public:
  // Passes everything on to the real reader and logs only Read, so the log shows whole-file reads
  // and not stats, listings or streamed openings. It holds a reference to the log and must not
  // outlive the LoggingReaders that made it.
  class Reader final : public port::vaultport::VaultReader {
   public:
    Reader(std::shared_ptr<port::vaultport::VaultReader> inner, std::vector<std::string>& log)
        : inner_(std::move(inner)), log_(log) {}
    base::Result<std::vector<nd::Entry>> List(const base::Context& ctx, std::string_view path) const override {
      return inner_->List(ctx, path);
    }
    base::Result<std::unique_ptr<base::ReadSeekCloser>> Open(const base::Context& ctx,
                                                              std::string_view path) const override {
      return inner_->Open(ctx, path);
    }
    base::Result<std::string> Read(const base::Context& ctx, std::string_view path) const override {
      // Logged before the read, so a file that turns out to be missing appears in the log too.
      log_.push_back("read " + std::string(path));
      return inner_->Read(ctx, path);
    }
    base::Result<nd::FileStat> StatFile(const base::Context& ctx, std::string_view path) const override {
      return inner_->StatFile(ctx, path);
    }
    base::Result<void> WalkFiles(const base::Context& ctx, const port::vaultport::WalkFunc& visit) const override {
      return inner_->WalkFiles(ctx, visit);
    }

   private:
    std::shared_ptr<port::vaultport::VaultReader> inner_;
    std::vector<std::string>& log_;
  };

  base::Result<std::shared_ptr<port::vaultport::VaultReader>> Open(const nd::Vault& vault) const override {
    log.push_back("open");
    QUORL_ASSIGN_OR_RETURN(auto inner, readers.Open(vault));
    return std::shared_ptr<port::vaultport::VaultReader>(std::make_shared<Reader>(std::move(inner), log));
  }

  internal::adapter::filesystem::vaultreader::Readers readers;
  // Mutable because Open is const in the interface and still has to record itself.
  mutable std::vector<std::string> log;
};

// Derived texts held in memory by path and version; counts each reading.
class MemoryTexts final : public port::text::Readers, public port::text::VaultTexts {
 public:
  // The returned pointer refers to this very object, with a deleter that does nothing, so the
  // caller must keep the MemoryTexts alive. The const_cast is needed because Open is const while
  // the reading methods, which count, are not; it is valid only for an object not declared const.
  base::Result<std::shared_ptr<port::text::VaultTexts>> Open(const nd::Vault&) const override {
    return std::shared_ptr<port::text::VaultTexts>(const_cast<MemoryTexts*>(this), [](port::text::VaultTexts*) {});
  }
  base::Result<bool> IsTextSource(const base::Context&, std::string_view) override { return true; }
  base::Result<std::string> GetContentHash(const base::Context&, std::string_view) override { return std::string(); }
  base::Result<nd::VersionText> GetLiveText(const base::Context&, std::string_view, std::string_view) override {
    return base::Fail(port::text::ErrNoSuchText());
  }
  base::Result<nd::TextVersionID> FindLiveVersion(const base::Context&, std::string_view, std::string_view) override {
    return base::Fail(port::text::ErrNoSuchText());
  }
  // Looks the text up under "path@version", so two versions of one file are separate texts. The
  // count goes up before the lookup, which makes a missing version count as a reading as well.
  base::Result<nd::VersionText> GetVersionText(const base::Context&, std::string_view path,
                                               const nd::TextVersionID& version) override {
    const std::string key = std::string(path) + "@" + version.str();
    ++reads[key];
    auto it = texts.find(key);
    if (it == texts.end()) return base::Fail(base::Errorf("%w: %s", port::text::ErrNoSuchText(), key));
    // The whole text becomes a single part with an empty selector, so chunk ranges are plain
    // offsets into the string held in the map.
    return nd::VersionText({}, {{it->second, "", nd::Selector()}});
  }

  std::map<std::string, std::string> texts;  // "path@version" to text
  std::map<std::string, int> reads;
};

// The fingerprint is derived from the ID, so two connections never share a rerank recipe and a
// score stored for Local cannot answer for Cloud. The declaration has to list "llm.rerank", the
// operation the tests call.
dc::Resolved Connection(std::string id, std::string name) {
  dc::Resolved r;
  r.ID = std::move(id);
  r.Name = std::move(name);
  r.Revision = 1;
  r.PluginID = "reranker";
  r.PluginVersion = "1.0.0";
  r.Declaration.ID = "local";
  r.Declaration.Operations = {"llm.rerank"};
  r.Fingerprint = "fingerprint of " + r.ID;
  return r;
}

// Every part real but the provider: the model-call use case over the rows of
// the reranking setting, the index's stored results, real files in a vault.
class Rerank : public ::testing::Test {
 public:
  // The setting's rows as reranking lists them; a row whose connection is
  // gone keeps the name it was listed under.
  class SettingRows final : public port::search::RerankRows {
   public:
    explicit SettingRows(Rerank& t) : t_(t) {}
    // The list is built from the fixture at each call, so an edited setting or connection counts
    // from the next run on. A row whose connection is missing is still listed, under the name
    // "Gone"; the failure comes later, when it is resolved.
    base::Result<std::vector<mc::Row>> ListRows(const std::string& scope, const std::string& operation) const override {
      EXPECT_EQ(scope, "app");
      EXPECT_EQ(operation, "llm.rerank");
      std::vector<mc::Row> out;
      for (const dc::Row& row : t_.setting) {
        auto it = t_.connections.find(row.ConnectionID);
        out.push_back({row.ConnectionID, it == t_.connections.end() ? "Gone" : it->second.Name, row.Options, {}});
      }
      return out;
    }

   private:
    Rerank& t_;
  };

  // Starts with two rows, Local before Cloud, so Local answers unless a test makes it fail. Only
  // Local has options, one of them the secret, so the default recipe already contains a value that
  // must stay out of messages.
  Rerank() {
    connections[kLocal] = Connection(kLocal, "Local");
    connections[kCloud] = Connection(kCloud, "Cloud");
    setting = {{kLocal, {{"model", "small"}, {"apiKey", kSecret}}}, {kCloud, {}}};
    // The use case keeps pointers to fixture members. They are declared before calls, so they are
    // still alive when it is destroyed.
    calls = std::make_unique<modelcall::Calls>(modelcall::CallsDeps{
        .resolve = &resolver,
        .read_secrets = &secrets,
        .rows = &row_lists,
        .source = &source,
        .clock = &clock,
        .queues = &queues,
        .cooldown = &cooldowns,
    });
  }

  // A failed row cools its connection down; a new revision starts clean, so
  // each case of a table meets its rows fresh.
  void CoolNothing() {
    for (auto& [id, c] : connections) ++c.Revision;
  }

  // Returns a copy of the connection as it is now. An ID that is not in the map, such as kGone,
  // fails with ErrNoSuchConnection.
  base::Result<dc::Resolved> Resolve(const std::string& id) {
    auto it = connections.find(id);
    if (it == connections.end()) return base::Fail(base::Errorf("%w: %s", dc::ErrNoSuchConnection(), id));
    return it->second;
  }

  // Made afresh for every run because limits is copied into the dependencies: a changed byte limit
  // would not reach stages built earlier. The rest is borrowed from the fixture, so stored scores
  // carry over from one run to the next.
  ApplyStages Stages() {
    RerankerDeps deps{
        .calls = calls.get(),
        .rows = &rows,
        .resolve = [this](const std::string& id) { return Resolve(id); },
        .results = &stored,
        .clock = &clock,
        .limits = limits,
    };
    return ApplyStages(Reranker(std::move(deps)), readers, texts);
  }

  // Writes the files and answers one chunk result per file, covering all of it.
  sq::SearchResults Files(const std::vector<std::pair<std::string, std::string>>& files) {
    // Scores fall by 0.01 per file (1.0, 0.99, 0.98), so the order before reranking is the order
    // given. Each result has a chunk, so the content alone is sent, without the title "T ...".
    sq::SearchResults out;
    out.ScoreKind = sq::ScoreKind::kWords;
    int n = 0;
    for (const auto& [path, content] : files) {
      const auto file = tree.Path(path);
      std::filesystem::create_directories(file.parent_path());
      // Binary mode keeps the bytes on disk equal to content, on whose size the chunk length is
      // based.
      std::ofstream(file, std::ios::binary) << content;
      sq::SearchResult r = Result(path, 1.0 - 0.01 * n, "T " + path);
      r.Chunks = {{ChunkID("c" + std::to_string(n)), 0, static_cast<int64_t>(content.size())}};
      r.Length = static_cast<int64_t>(content.size());
      out.Results.push_back(std::move(r));
      ++n;
    }
    return out;
  }

  // Takes the results by value, so the caller's list keeps its order and can be run again or
  // compared. The query has the rerank stage alone and no instruction; StoredOutput relies on that
  // when it hashes an empty one.
  base::Result<sq::SearchResults> Run(sq::SearchResults results, const std::string& question = "heat river",
                                      sq::Request request = {}) {
    sq::Query query;
    sq::Stage stage;
    stage.Kind = sq::StageKind::kRerank;
    stage.Rerank.Query = question;
    query.Stages = {stage};
    QUORL_RETURN_IF_ERROR(Stages().Execute(ctx, vault(), query, results, request));
    return results;
  }

  nd::Vault vault() const { return nd::Vault{.ID = nd::VaultID("01VAULT"), .Name = "v", .Path = tree.Path().string()}; }

  // The stored output of a text under a row's recipe as it stands now.
  std::optional<std::string> StoredOutput(const std::string& connection, const std::string& question,
                                          const std::string& text) {
    // The connection must be a row of setting, because the found iterator is dereferenced at once.
    const dc::Row& row = *std::find_if(setting.begin(), setting.end(),
                                       [&](const dc::Row& r) { return r.ConnectionID == connection; });
    const dc::Resolved& c = connections.at(connection);
    // Computed from the present options, version and limit, not those of the run that stored the
    // score. After a recipe change this looks under the new recipe and no longer finds the old
    // scores.
    const std::string recipe = GetRerankRecipeHash(c.Fingerprint, c.PluginVersion, row.Options, limits.MaxRerankedBytes);
    const std::string input = GetRerankInputHash(question, "", text);
    auto found = stored.FindResults(ctx, "llm.rerank", recipe, {input}, clock.Now());
    EXPECT_TRUE(found);
    // No value means nothing is stored, which differs from a stored score of zero: that one comes
    // back as eight zero bytes.
    if (!found || !found->contains(input)) return std::nullopt;
    return found->at(input);
  }

  // Used by Run and StoredOutput; a test may replace it with one that can be cancelled.
  base::Context ctx = base::Context::Background();
  base::testing::TempTree tree;
  adapter::index::testing::TempIndex index;
  // Built from index, which therefore has to be declared first: members are initialized in the
  // order of their declaration.
  adapter::index::operationresult::Repository stored = index.db().OperationResults(200000);
  base::testing::FakeClock clock;
  std::shared_ptr<StageOverlapProvider> provider = std::make_shared<StageOverlapProvider>();
  OneStageProvider source{provider};
  modelcall::Queues queues{clock};
  dc::Cooldowns cooldowns;
  std::map<std::string, dc::Resolved> connections;
  std::vector<dc::Row> setting;
  // The lambda looks into connections at each call, so later edits of the map are seen by the
  // model-call use case as well.
  const pt::FakeResolver resolver{[this](const std::string& id) { return Resolve(id); }};
  const pt::FakeSecrets secrets{[](const base::Context&, const dc::Resolved&) -> base::Result<modelcall::Secrets> {
    return modelcall::Secrets{};
  }};
  const pt::FakeRows row_lists{
      [this](const std::string&, const std::string&) -> base::Result<std::vector<dc::Row>> { return setting; }};
  std::unique_ptr<modelcall::Calls> calls;
  SettingRows rows{*this};
  sq::StageLimits limits;
  LoggingReaders readers;
  // Null means no derived texts; a test that sets it must keep its object alive through the run.
  const port::text::Readers* texts = nullptr;
};

// The words shared with "heat river" give a.md 0, b.md 2 and c.md 1, hence the order b, c, a. The
// new score replaces the old one in Score and is kept in RerankScore too.
TEST_F(Rerank, OrdersByTheServiceScoresAndStoresEachAsEightBigEndianBytes) {
  auto got = Run(Files({{"a.md", "a cold lake"}, {"b.md", "heat moves down the river"}, {"c.md", "river"}}));
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_THAT(Paths(*got), ElementsAre("b.md", "c.md", "a.md"));
  EXPECT_EQ(got->ScoreKind, sq::ScoreKind::kRerank);
  EXPECT_EQ(got->Results[0].Score, 2.0);
  EXPECT_EQ(got->Results[0].RerankScore, 2.0);
  EXPECT_EQ(got->Results[2].Score, 0.0);
  ASSERT_EQ(got->Reranks.size(), 1u);
  const sq::RerankReport& report = got->Reranks[0];
  EXPECT_EQ(report.ConnectionID, kLocal);
  EXPECT_EQ(report.ConnectionName, "Local");
  EXPECT_EQ(report.Options, setting[0].Options);
  EXPECT_EQ(report.SentCount, 3);
  EXPECT_EQ(report.ReusedCount, 0);
  // 2.0 as binary64, big-endian.
  EXPECT_EQ(StoredOutput(kLocal, "heat river", "heat moves down the river"),
            std::string("\x40\x00\x00\x00\x00\x00\x00\x00", 8));
  // A score of 0.0 is stored like any other, so a passage without a match is not sent again
  // either.
  EXPECT_EQ(StoredOutput(kLocal, "heat river", "a cold lake"), std::string(8, '\0'));
}

// 40 passages make one full batch of 32 and one of 8. The number in each text keeps the 40 input
// hashes apart, so no passage can stand in for another.
TEST_F(Rerank, SendsInBatchesOfThirtyTwoThenReusesEveryStoredScore) {
  std::vector<std::pair<std::string, std::string>> files;
  for (int i = 0; i < 40; ++i) {
    files.emplace_back(base::Sprintf("n%02d.md", i), i % 3 == 0 ? base::Sprintf("heat river %d", i)
                                                                 : base::Sprintf("lake %d", i));
  }
  const sq::SearchResults results = Files(files);
  auto first = Run(results);
  ASSERT_TRUE(first) << first.error().Message();
  EXPECT_THAT(provider->Batches(kLocal), ElementsAre(32u, 8u));
  EXPECT_EQ(first->Reranks.at(0).SentCount, 40);
  EXPECT_EQ(first->Reranks.at(0).ReusedCount, 0);

  auto second = Run(results);
  ASSERT_TRUE(second) << second.error().Message();
  EXPECT_THAT(provider->Batches(kLocal), ElementsAre(32u, 8u)) << "nothing sent again";
  EXPECT_EQ(second->Reranks.at(0).SentCount, 0);
  EXPECT_EQ(second->Reranks.at(0).ReusedCount, 40);
  // Many passages tie, at 2 or at 0, so equal lists also show that ties come out the same from
  // stored scores as from fresh ones.
  EXPECT_EQ(second->Results, first->Results);
}

// Question and passages are the same before and after each change, so the input hashes stay equal
// and only the recipe hash can cause the second sending. For the byte limit this is plain to see:
// "heat" and "river" are far below 2048 bytes and are sent unchanged.
TEST_F(Rerank, ARecipeChangeSendsEverythingAgain) {
  struct Case {
    std::string name;
    std::function<void(Rerank&)> change;
  };
  const std::vector<Case> cases = {
      {"a row option", [](Rerank& t) { t.setting[0].Options["model"] = "large"; }},
      {"the provider plugin's version", [](Rerank& t) { t.connections[kLocal].PluginVersion = "1.0.1"; }},
      {"the passage byte limit", [](Rerank& t) { t.limits.MaxRerankedBytes = 2048; }},
  };
  // The changes add up, as the fixture is not reset: the second case still runs with the model
  // "large". This does no harm, since each case compares its own runs before and after its own
  // change.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case on its own index state: the question differs per case.
    const std::string question = "heat river " + c.name;
    const sq::SearchResults results = Files({{"a.md", "heat"}, {"b.md", "river"}});
    auto first = Run(results, question);
    ASSERT_TRUE(first) << first.error().Message();
    ASSERT_EQ(first->Reranks.at(0).SentCount, 2);
    c.change(*this);
    auto second = Run(results, question);
    ASSERT_TRUE(second) << second.error().Message();
    EXPECT_EQ(second->Reranks.at(0).SentCount, 2);
    EXPECT_EQ(second->Reranks.at(0).ReusedCount, 0);
    auto third = Run(results, question);
    ASSERT_TRUE(third) << third.error().Message();
    EXPECT_EQ(third->Reranks.at(0).ReusedCount, 2) << "the new recipe's scores are kept";
  }
}

// EncodeStoredScore writes NaN and the infinities as eight bytes like any number, so the refusal
// has to come from reading them back. The seven bytes fail by their length.
TEST_F(Rerank, AStoredOutputThatIsNoFiniteEightByteNumberIsSentAgainAndReplaced) {
  const std::vector<std::pair<std::string, std::string>> bad = {
      {"7 bytes", std::string(7, '\x01')},
      {"NaN", EncodeStoredScore(std::numeric_limits<double>::quiet_NaN())},
      {"infinity", EncodeStoredScore(std::numeric_limits<double>::infinity())},
      {"minus infinity", EncodeStoredScore(-std::numeric_limits<double>::infinity())},
  };
  const sq::SearchResults results = Files({{"a.md", "heat"}, {"b.md", "river heat"}, {"c.md", "lake"}});
  // Stores good scores for all three passages, so that each case below spoils exactly one of them.
  ASSERT_TRUE(Run(results));
  const dc::Resolved& c = connections.at(kLocal);
  // The 4096 has to equal the fixture's byte limit; otherwise the bad output would be saved under
  // a recipe that no run looks up.
  const std::string recipe = GetRerankRecipeHash(c.Fingerprint, c.PluginVersion, setting[0].Options, 4096);
  for (const auto& [name, output] : bad) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(stored.SaveResults(ctx, "llm.rerank", recipe,
                                   {{GetRerankInputHash("heat river", "", "river heat"), output}}, clock.Now()));
    // Sent grows over all runs; this marks where the coming run begins.
    const size_t before = provider->Sent().size();
    auto got = Run(results);
    ASSERT_TRUE(got) << got.error().Message();
    EXPECT_EQ(got->Reranks.at(0).SentCount, 1);
    EXPECT_EQ(got->Reranks.at(0).ReusedCount, 2);
    const std::vector<std::string> sent = provider->Sent();
    EXPECT_THAT(std::vector<std::string>(sent.begin() + static_cast<std::ptrdiff_t>(before), sent.end()),
                ElementsAre("river heat"));
    // The fresh score has replaced the bad output, so the next case again starts with three good
    // ones.
    EXPECT_EQ(StoredOutput(kLocal, "heat river", "river heat"), EncodeStoredScore(2.0));
    EXPECT_THAT(Paths(*got), ElementsAre("b.md", "a.md", "c.md"));
  }
}

// The question matches nothing stored and each row has its own fingerprint, so the second row must
// score all 32 passages itself.
TEST_F(Rerank, AFailingRowYieldsToTheNext) {
  struct Case {
    std::string name;
    StageOverlapProvider::Mode mode;
    std::vector<size_t> first_row_batches;
  };
  const std::vector<Case> cases = {
      {"the service fails", StageOverlapProvider::Mode::kRateLimited, {32}},
      {"the service answers 31 scores for 32 passages", StageOverlapProvider::Mode::kOneShort, {32}},
  };
  std::vector<std::pair<std::string, std::string>> files;
  // Exactly one full batch, so a failing row is asked once and its batch list is {32}.
  for (int i = 0; i < 32; ++i) files.emplace_back(base::Sprintf("n%02d.md", i), base::Sprintf("river %d", i));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    provider->asked.clear();
    provider->modes = {{kLocal, c.mode}};
    CoolNothing();
    // A new question each time, so nothing stored answers it.
    auto got = Run(Files(files), c.name);
    ASSERT_TRUE(got) << got.error().Message();
    EXPECT_EQ(provider->Batches(kLocal), c.first_row_batches);
    EXPECT_THAT(provider->Batches(kCloud), ElementsAre(32u));
    ASSERT_EQ(got->Reranks.size(), 1u);
    EXPECT_EQ(got->Reranks[0].ConnectionID, kCloud);
    EXPECT_EQ(got->Reranks[0].ConnectionName, "Cloud");
    EXPECT_EQ(got->Reranks[0].SentCount, 32);
    // A row that fails before another answers leaves no warning; the report simply names the row
    // that did.
    EXPECT_TRUE(got->Warnings.empty());
  }
}

// Passages and questions contain the word "secret" and the options hold kSecret, so a message that
// quoted any of them would fail the checks at the end.
TEST_F(Rerank, FailuresNameConnectionsAndReasonsOnly) {
  struct Case {
    std::string name;
    std::vector<dc::Row> setting;
    std::map<std::string, StageOverlapProvider::Mode> modes;
    std::string want;
  };
  const std::map<std::string, std::string> options = {{"apiKey", kSecret}};
  // The failures are joined by "; " in row order, each as name and reason. In the last case two
  // passages are sent and one score is dropped, hence "1 scores for 2 passages".
  const std::vector<Case> cases = {
      {"every row fails",
       {{kLocal, options}, {kCloud, options}},
       {{kLocal, StageOverlapProvider::Mode::kRateLimited}, {kCloud, StageOverlapProvider::Mode::kKeyRejected}},
       "no reranking service answered: Local: rate limited; Cloud: key rejected"},
      {"a connection that no longer resolves",
       {{kGone, options}},
       {},
       "no reranking service answered: Gone: not available"},
      {"a wrong number of scores",
       {{kLocal, options}},
       {{kLocal, StageOverlapProvider::Mode::kOneShort}},
       "no reranking service answered: Local: the service answered 1 scores for 2 passages"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    setting = c.setting;
    provider->modes = c.modes;
    // Local is rate limited in the first case and used again in the last; without the new revision
    // its cooldown could answer instead of the provider.
    CoolNothing();
    auto got = Run(Files({{"a.md", "secret passage one"}, {"b.md", "secret passage two"}}), "secret question " + c.name);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().Message(), c.want);
    EXPECT_NE(base::As<sq::RerankError>(got.error()), nullptr);
    EXPECT_THAT(got.error().Message(), Not(HasSubstr(kSecret)));
    EXPECT_THAT(got.error().Message(), Not(HasSubstr("secret")));
  }
}

TEST_F(Rerank, WithoutRowsTheStageFailsWithItsOwnError) {
  setting.clear();
  auto got = Run(Files({{"a.md", "heat"}}));
  ASSERT_FALSE(got);
  EXPECT_TRUE(base::Is(got.error(), ErrNoRerankService()));
  EXPECT_EQ(got.error().Message(), "no reranking service is set; add one under Settings, System, Reranking");
  EXPECT_TRUE(provider->asked.empty());
}

// With nothing to score the stage leaves the results as they are, keeps their score kind, sends no
// partial result and does not even open the vault.
TEST_F(Rerank, ResultsWithoutUnitsAskNothingAndReportNothing) {
  bool reported = false;
  sq::Request request;
  request.ReportPartial = [&](const sq::SearchResults&) { reported = true; };
  sq::SearchResults empty;
  empty.ScoreKind = sq::ScoreKind::kWords;
  auto got = Run(empty, "heat", request);
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_TRUE(got->Reranks.empty());
  EXPECT_EQ(got->ScoreKind, sq::ScoreKind::kWords);
  EXPECT_FALSE(reported);
  EXPECT_TRUE(provider->asked.empty());
  EXPECT_TRUE(readers.log.empty());
}

// The checks inside the callback are what prove the order: reading the log after the run could not
// tell whether the report came first.
TEST_F(Rerank, PartialResultsGetThePreviousOrderBeforeAnyTextIsRead) {
  const sq::SearchResults results = Files({{"a.md", "lake"}, {"b.md", "heat river"}});
  std::optional<sq::SearchResults> partial;
  sq::Request request;
  request.Priority = mc::Priority::kInteractive;
  request.ReportPartial = [&](const sq::SearchResults& r) {
    EXPECT_TRUE(readers.log.empty()) << "a text was read first";
    EXPECT_TRUE(provider->asked.empty()) << "the service was asked first";
    partial = r;
  };
  auto got = Run(results, "heat river", request);
  ASSERT_TRUE(got) << got.error().Message();
  ASSERT_TRUE(partial);
  EXPECT_EQ(*partial, results);
  EXPECT_THAT(Paths(*got), ElementsAre("b.md", "a.md"));
  // The priority of the request travels through the model-call use case to the provider; the
  // provider's own default is kBackground, so a lost value would show.
  EXPECT_EQ(provider->asked.at(0).priority, mc::Priority::kInteractive);
}

TEST_F(Rerank, UnitTextsAreTitleAndProseOrChunkBytesCutAtACharacterStart) {
  std::string prose;
  for (int i = 0; i < 3000; ++i) prose += "\xC3\xA9";  // é, two bytes each
  // The prose is 6000 bytes, well over the limit, and the frontmatter must not be counted or sent.
  // The 16 bytes of ch.md make the chunk offsets below easy to read.
  const sq::SearchResults files = Files({{"fm.md", "---\ntags: [x]\n---\n" + prose}, {"ch.md", "0123456789abcdef"}});
  sq::SearchResults results;
  // A whole note with frontmatter: "Fm\n" (3 bytes) and 2046 é (4092 bytes);
  // the 4096th byte would split a character.
  sq::SearchResult whole = Result("fm.md", 0.9, "Fm");
  results.Results.push_back(whole);
  // A whole file that is no note: never read, its excerpt stands in.
  sq::SearchResult pdf = Result("files/doc.pdf", 0.8, "Doc");
  pdf.Document.SourceKind = nd::SourceKind("file");
  pdf.Text = "first page";
  results.Results.push_back(pdf);
  // A note removed since indexing: its excerpt stands in.
  sq::SearchResult gone = Result("gone.md", 0.7, "Gone");
  gone.Text = "old excerpt";
  results.Results.push_back(gone);
  // Chunks of one file, sent by start; ranges cut at the text's end.
  sq::SearchResult chunks = Result("ch.md", 0.6, "Ch");
  // Listed out of order on purpose, as units go by start. In the 16-byte text, start 14 with
  // length 10 gives "ef" and start 2 with length 5 gives "23456". Start 16, start -1 and length 0
  // each give an empty text, not an error.
  chunks.Chunks = {{ChunkID("x1"), 14, 10}, {ChunkID("x2"), 2, 5}, {ChunkID("x3"), 16, 4}, {ChunkID("x4"), -1, 3},
                   {ChunkID("x5"), 3, 0}};
  results.Results.push_back(chunks);
  (void)files;

  auto got = Run(results, "heat");
  ASSERT_TRUE(got) << got.error().Message();
  std::string want_whole = "Fm\n";
  for (int i = 0; i < 2046; ++i) want_whole += "\xC3\xA9";
  ASSERT_EQ(want_whole.size(), 4095u);
  // Chunks by start: -1 (nothing), 2, 3 (no length), 14 (cut at the end), 16 (at the end).
  std::vector<std::string> sent = provider->Sent();
  // Three whole documents and five chunks. Empty texts are sent like the others, so each unit gets
  // its score.
  ASSERT_EQ(sent.size(), 8u);
  EXPECT_TRUE(sent[0] == want_whole) << "the whole note was sent as " << sent[0].size() << " bytes";
  EXPECT_THAT(std::vector<std::string>(sent.begin() + 1, sent.end()),
              ElementsAre("Doc\nfirst page", "Gone\nold excerpt", "", "23456", "", "ef", ""));
  // Each file is read once, whatever the number of its units.
  EXPECT_THAT(readers.log, ElementsAre("open", "read fm.md", "read gone.md", "read ch.md"));
}

// The provider cancels the context during the call and then reports a rate limit. That failure
// would normally lead on to Cloud; the ended context has to win, so the stage returns its error
// and Cloud is never asked.
TEST_F(Rerank, AContextEndedDuringARowEndsTheStageWithItsError) {
  auto [cancelable, cancel] = base::WithCancel(ctx);
  ctx = cancelable;
  provider->on_call = cancel;
  provider->modes = {{kLocal, StageOverlapProvider::Mode::kRateLimited}};
  auto got = Run(Files({{"a.md", "heat"}}));
  ASSERT_FALSE(got);
  EXPECT_TRUE(base::Is(got.error(), base::ErrCanceled())) << got.error().Message();
  EXPECT_TRUE(provider->Batches(kCloud).empty());
}

// A single row is set, so its failure becomes the stage's error. "river 0" was among the 31
// passages that did get a score, yet nothing is stored: with a wrong count there is no telling
// which passage a score belongs to.
TEST_F(Rerank, ThirtyOneScoresForThirtyTwoPassagesFailTheRowAndStoreNothing) {
  setting = {{kLocal, {}}};
  provider->modes = {{kLocal, StageOverlapProvider::Mode::kOneShort}};
  std::vector<std::pair<std::string, std::string>> files;
  for (int i = 0; i < 32; ++i) files.emplace_back(base::Sprintf("n%02d.md", i), base::Sprintf("river %d", i));
  auto got = Run(Files(files));
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().Message(), "no reranking service answered: Local: the service answered 31 scores for 32 passages");
  EXPECT_EQ(StoredOutput(kLocal, "heat river", "river 0"), std::nullopt);
}

// Four results on one path with three versions need three readings, since the first two share
// "reader/pdf". The missing version gives an empty text and does not end the stage.
TEST_F(Rerank, DerivedTextsAreCutFromTheirVersionReadOncePerPathAndVersion) {
  MemoryTexts versions;
  versions.texts["files/doc.pdf@reader/pdf"] = "heat page one|river page two";
  versions.texts["files/doc.pdf@reader/ocr"] = "scanned heat";
  texts = &versions;
  auto chunk = [](std::string version, int64_t start, int64_t length) {
    sq::SearchResult r = Result("files/doc.pdf", 0.5, "Doc");
    r.Document.SourceKind = nd::SourceKind("file");
    r.TextVersion = std::move(version);
    r.Chunks = {{ChunkID("v" + std::to_string(start)), start, length}};
    r.Start = start;
    r.Length = length;
    return r;
  };
  sq::SearchResults results;
  // In the first text "heat page one" takes bytes 0 to 12, the bar is byte 13, and "river page
  // two" runs from 14 for 14 bytes. The length 100 is cut to the 12 bytes of "scanned heat".
  results.Results = {chunk("reader/pdf", 0, 13), chunk("reader/pdf", 14, 14), chunk("reader/ocr", 0, 100),
                     chunk("reader/gone", 0, 10)};
  auto got = Run(results, "heat");
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_THAT(provider->Sent(), ElementsAre("heat page one", "river page two", "scanned heat", ""));
  EXPECT_THAT(versions.reads, ElementsAre(std::pair<const std::string, int>("files/doc.pdf@reader/gone", 1),
                                          std::pair<const std::string, int>("files/doc.pdf@reader/ocr", 1),
                                          std::pair<const std::string, int>("files/doc.pdf@reader/pdf", 1)));
  EXPECT_THAT(readers.log, ElementsAre("open")) << "a derived text is not read from the vault file";
}

// A directory in the place of a file makes the read fail in another way than a missing file, for
// which the excerpt would stand in. No passage is sent although a.md is readable: all texts are
// read before the first call.
TEST_F(Rerank, AFileThatCannotBeReadEndsTheStageNamingItsPath) {
  std::filesystem::create_directories(tree.Path("folder.md"));
  sq::SearchResults results = Files({{"a.md", "heat"}});
  sq::SearchResult r = Result("folder.md", 0.1, "Folder");
  r.Chunks = {{ChunkID("f"), 0, 4}};
  results.Results.push_back(r);
  auto got = Run(results);
  ASSERT_FALSE(got);
  EXPECT_THAT(got.error().Message(), ::testing::StartsWith("read folder.md: "));
  EXPECT_TRUE(provider->asked.empty());
}

// Expected digests made with python3:
//   def enc(v):
//       s = json.dumps(v, ensure_ascii=False, separators=(',', ':'))
//       for a, b in (('<', '\\u003c'), ('>', '\\u003e'), ('&', '\\u0026'),
//                    ('\u2028', '\\u2028'), ('\u2029', '\\u2029')):
//           s = s.replace(a, b)
//       return s
//   hashlib.sha256(enc(value).encode('utf-8')).hexdigest()
TEST(RerankHashes, EqualTheDigestsOfTheCompactEscapedJson) {
  // ["llm.rerank","fp<&>\"\\é\u2028","1.2.0",[["Zeta","z"],["apiKey","a&b"],["model","m<1>"]],4096]
  EXPECT_EQ(GetRerankRecipeHash("fp<&>\"\\\xC3\xA9\xE2\x80\xA8", "1.2.0",
                                {{"model", "m<1>"}, {"apiKey", "a&b"}, {"Zeta", "z"}}, 4096),
            "12d2ef2df51bd2dd7dc2d0c565d1707de2728983aa492a569cc8c60fd8a7d216");
  // ["llm.rerank","","",[],4096]
  EXPECT_EQ(GetRerankRecipeHash("", "", {}, 4096), "568238d3e97cbd68601f96e84de3e7d701ad083d581b0c46056c235a9f11f4bb");
  // ["heat & <transfer>","say \"yes\"\n","café\u2028 line\tend\\"]
  EXPECT_EQ(GetRerankInputHash("heat & <transfer>", "say \"yes\"\n", "caf\xC3\xA9\xE2\x80\xA8 line\tend\\"),
            "ede0398749f97f1370c887e33156613c7159f7dd0e34c8e840b7eab5222fb735");
  // ["","",""]
  EXPECT_EQ(GetRerankInputHash("", "", ""), "799c55d702efedb7750db18b36386fc3a3f4be7dddcfb649adeb41a3ed0da228");
}

// -0.5 has the sign bit set and the exponent field 1022 (0x3FE), which gives the leading bytes BF
// E0. The strings of 7 and 9 zero bytes fail by length alone, as 8 of them would be a valid 0.0.
TEST(StoredScores, ReadBackOnlyWhenEightBytesOfAFiniteNumber) {
  EXPECT_EQ(EncodeStoredScore(-0.5), std::string("\xBF\xE0\x00\x00\x00\x00\x00\x00", 8));
  EXPECT_EQ(DecodeStoredScore(EncodeStoredScore(0.125)), 0.125);
  EXPECT_EQ(DecodeStoredScore(std::string(7, '\0')), std::nullopt);
  EXPECT_EQ(DecodeStoredScore(std::string(9, '\0')), std::nullopt);
  EXPECT_EQ(DecodeStoredScore(EncodeStoredScore(std::nan(""))), std::nullopt);
  EXPECT_EQ(DecodeStoredScore(EncodeStoredScore(-HUGE_VAL)), std::nullopt);
}

}  // namespace
}  // namespace quorl::core::kernel::usecase::searchquery
