/*
 * Drives whole embedding runs over a temporary vault and index, with a hashed source whose vector
 * for a text the tests can work out again. A test files notes and their chunks in the index, fits
 * the index to the source, builds the use case with Make and runs it. It then compares the
 * returned counts with what the source was asked and what the index kept. The listing wrapper and
 * the fake claim record calls and can be set to misbehave, which reaches the error paths. The last
 * test checks the worker and queue arithmetic without a vault.
 */
#include "core/kernel/usecase/vectors/embed.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/format.h"
#include "base/hash.h"
#include "base/testing/eventually.h"
#include "base/testing/temp_tree.h"
#include "core/kernel/adapter/index/sources.h"
#include "core/kernel/adapter/index/testing/temp_index.h"
#include "core/kernel/domain/plugin/records.h"
#include "core/kernel/domain/searchsource/testing/hashed_source.h"
#include "core/kernel/domain/vault/errors.h"
#include "core/kernel/domain/vector/vector.h"
#include "core/kernel/internal/adapter/filesystem/derivedfile/store.h"
#include "core/kernel/internal/adapter/filesystem/vaultreader/vaultreader.h"
#include "core/kernel/port/text/testing/fakes.h"
#include "core/kernel/usecase/vectors/batches.h"
#include "core/kernel/usecase/vectors/queries.h"

namespace quorl::core::kernel::usecase::vectors {
namespace {

namespace fs = std::filesystem;
namespace index = adapter::index;
namespace derivedfile = internal::adapter::filesystem::derivedfile;
using domain::vaultreading::EmbedResult;
using base::testing::TempTree;
using domain::searchsource::testing::HashedDescription;
using domain::searchsource::testing::HashedSource;
using domain::searchsource::testing::HashedVector;
using port::text::testing::FakeReaders;
using port::text::testing::FakeVaultTexts;
using shared::note::domain::SourceKind;
using shared::note::domain::Vault;
using shared::note::domain::VaultID;

const base::Context kEmbedCtx = base::Context::Background();
constexpr char kConfig[] = R"({"v":1,"id":"01HZX0000000000000000000AA"})";

// Passes the walk on and records each call's cursor and limit.
class CountingQueries : public port::vault::VectorQueries {
 public:
  // Wraps the real listing instead of replacing it, so the pages come from the index. The record
  // needs no lock: a run lists from its one producing task, and the tests read it between runs.
  explicit CountingQueries(std::shared_ptr<port::vault::VectorQueries> inner) : inner_(std::move(inner)) {}
  base::Result<port::vault::UnembeddedChunks> GetUnembeddedChunks(const base::Context& ctx, const VaultID& vault,
                                                                   std::string_view recipe, int64_t limit,
                                                                   const domain::vector::ChunkCursor& cursor) override {
    calls.push_back(base::Sprintf("%q %d", cursor.str(), limit));
    auto page = inner_->GetUnembeddedChunks(ctx, vault, recipe, limit, cursor);
    // Hands the caller's own cursor back with a page that has chunks, which is the condition on
    // which Produce gives up instead of listing the same page forever.
    if (page && stuck && !page->Chunks.empty()) page->Next = cursor;
    return page;
  }
  std::vector<std::string> calls;
  bool stuck = false;

 private:
  std::shared_ptr<port::vault::VectorQueries> inner_;
};

// A hashed source that also records who each call came from.
class CallerSource : public HashedSource {
 public:
  CallerSource() : HashedSource(64) {}
  base::Result<domain::searchsource::Vectors> IndexTexts(const base::Context& ctx,
                                                         const domain::searchsource::Place& place,
                                                         const std::vector<domain::searchsource::Text>& texts) override {
    // Reads the caller from the context that reached the source, which shows that the name set at
    // the start of the run survives the task groups in between.
    callers.push_back(domain::plugin::GetCaller(ctx).first.Who);
    return HashedSource::IndexTexts(ctx, place, texts);
  }
  std::vector<std::string> callers;
};

// Counts claims and releases, and fails either one on request. An unset error means success. The
// counters are mutable because ClaimIndex is const.
class FakeClaim : public port::vault::IndexClaim {
 public:
  base::Result<port::vault::HeldClaim> ClaimIndex(const base::Context&) const override {
    ++claims;
    if (claim_failure) return base::Fail(claim_failure);
    // The release function captures this, so the fake has to live until the run has released its
    // claim. It counts before it fails, so releases is 1 even for a release that returned an
    // error.
    return port::vault::HeldClaim([this]() -> base::Result<void> {
      ++releases;
      if (release_failure) return base::Fail(release_failure);
      return base::Ok();
    });
  }
  mutable std::atomic<int> claims{0};
  mutable std::atomic<int> releases{0};
  base::Error claim_failure;
  base::Error release_failure;
};

// Holds one registered vault with its files on disk and its rows in the index. The two are written
// separately, so a test can change or remove a file after its chunks were filed and leave the
// index out of date.
class EmbedTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(index_);
    ASSERT_TRUE(index_.db().Vaults().Register(kEmbedCtx, vault_.ID));
    sources_ = std::make_shared<index::Sources>(index_.db().Sources());
    queries_ = std::make_shared<CountingQueries>(sources_);
    auto reader = internal::adapter::filesystem::vaultreader::Open(tree_.Path().string(), {});
    ASSERT_TRUE(reader) << reader.error().Message();
    texts_ = std::make_shared<FakeVaultTexts>(*reader);
    auto store = derivedfile::OpenDerived(tree_.Path().string(), {}, {"core"});
    ASSERT_TRUE(store) << store.error().Message();
    store_ = *store;
  }

  // Replaces the whole file and leaves the index alone. Binary mode keeps the bytes as given, so
  // the chunk offsets stay true.
  void Write(const std::string& path, const std::string& content) {
    fs::create_directories(tree_.Path(path).parent_path());
    std::ofstream(tree_.Path(path), std::ios::binary | std::ios::trunc) << content;
  }

  // Writes a note of the lines and files it with one large chunk holding a
  // small chunk per line, as a cut would.
  void AddNote(const std::string& path, const std::vector<std::string>& lines) {
    std::string content;
    shared::note::domain::Chunk large;
    for (const std::string& line : lines) {
      // The start is the length of the content so far, taken before the line is added. The lines
      // "first line" and "second line" give chunks at 0 with length 10 and at 11 with length 11;
      // the line breaks belong to no small chunk.
      large.Small.push_back({static_cast<int64_t>(content.size()), static_cast<int64_t>(line.size()), "", line, {}, {}});
      content += line + "\n";
    }
    large.Length = static_cast<int64_t>(content.size());
    large.Text = content;
    Write(path, content);
    Save(path, SourceKind("note"), content.size(), "", {large});
  }

  // 40 notes of 25 lines, every line its own text.
  void AddThousand() {
    for (int s = 0; s < 40; ++s) {
      std::vector<std::string> lines;
      for (int i = 0; i < 25; ++i) lines.push_back(base::Sprintf("line%d of source%d says hello", i, s));
      AddNote(base::Sprintf("notes/s%d.md", s), lines);
    }
  }

  // Files the chunks of one source in the index without touching the disk. An empty producer
  // stands for text read from the file itself, while one such as "reader/text" points to a text
  // version made by a plugin.
  void Save(const std::string& path, const SourceKind& kind, size_t size, const std::string& producer,
            std::vector<shared::note::domain::Chunk> chunks) {
    shared::note::domain::SourceChunks sc;
    sc.Source.FileStat.Path = path;
    sc.Source.FileStat.Kind = kind;
    sc.Source.FileStat.Size = static_cast<int64_t>(size);
    // Every save gets a modification time one second after the last, so filing the same path again
    // never repeats a time.
    sc.Source.FileStat.ModTime = base::Time::FromUnixNanos(++mtime_ * 1000000000);
    sc.Source.Recipe = "test";
    sc.Source.Producer = producer;
    sc.Source.ContentHash = producer.empty() ? "" : "h";
    sc.Chunks = std::move(chunks);
    auto saved = sources_->SaveExtraction(kEmbedCtx, vault_.ID, sc);
    ASSERT_TRUE(saved) << saved.error().Message();
  }

  // Has to come before a run with a model: Embed does no fitting of its own. It takes the same
  // source as the run, so both work from one description.
  void Fit(const domain::searchsource::Source& source) {
    auto vi = std::make_shared<index::VectorIndex>(index_.db().VectorIndex());
    auto fitted = FitIndex(vi, false).Execute(kEmbedCtx, &source);
    ASSERT_TRUE(fitted) << fitted.error().Message();
  }

  // Builds the use case over the fixture's index and texts. Zero for the batch size or the
  // concurrency leaves the choice to the use case, and without a claim the store's own indexing
  // claim is used, as the test with a second process needs.
  Embed Make(std::shared_ptr<domain::searchsource::Source> source, int64_t batch_characters = 0,
             int64_t concurrency = 0, std::shared_ptr<const port::vault::IndexClaim> claim = nullptr) {
    EmbedPorts ports;
    ports.readers = std::make_shared<internal::adapter::filesystem::vaultreader::Readers>();
    ports.chunks = queries_;
    ports.vectors = sources_;
    ports.texts = std::make_shared<FakeReaders>(texts_);
    ports.claim = claim ? claim
                        : std::shared_ptr<const port::vault::IndexClaim>(std::make_shared<derivedfile::IndexClaim>(
                              store_->NewIndexClaim(std::string(derivedfile::kIndexingClaim))));
    ports.source = std::move(source);
    return Embed(std::move(ports), batch_characters, concurrency);
  }

  // Asks the index itself how far the vault has come under a recipe, as a check independent of the
  // counts the run returns. A failed query marks the test as failed and goes on with empty
  // progress.
  port::indexing::VectorProgress Progress(const std::string& recipe) {
    auto p = index_.db().ChunkVectors().GetProgress(kEmbedCtx, vault_.ID, recipe);
    EXPECT_TRUE(p);
    return p.value_or(port::indexing::VectorProgress{});
  }

  // Looks a vector up by the SHA-256 of its text, so no path or chunk is needed. One hash is asked
  // for, so the first entry is the answer; an empty result means that nothing was kept for the
  // text.
  std::vector<int8_t> Kept(const std::string& recipe, const std::string& text) {
    const auto raw = base::Sha256Raw(text);
    auto kept = sources_->GetKeptVectors(kEmbedCtx, recipe, {std::vector<uint8_t>(raw.begin(), raw.end())});
    EXPECT_TRUE(kept);
    if (!kept || kept->empty()) return {};
    return kept->begin()->second;
  }

  TempTree tree_{{base::testing::File(".quorl/config.json", kConfig)}};
  index::testing::TempIndex index_;
  // Its root comes from tree_, which must therefore stay declared above it: members are
  // initialized in the order of their declaration.
  Vault vault_{VaultID("V"), "v", tree_.Path().string()};
  std::shared_ptr<index::Sources> sources_;
  std::shared_ptr<CountingQueries> queries_;
  std::shared_ptr<FakeVaultTexts> texts_;
  std::shared_ptr<derivedfile::DerivedStore> store_;
  int64_t mtime_ = 0;
};

TEST_F(EmbedTest, EmbedsEveryChunkOnAtMostTheWorkerCountAndOnlyOnce) {
  AddThousand();
  auto source = std::make_shared<HashedSource>(64);
  Fit(*source);
  const std::string recipe = source->Describe().Recipe();
  const Embed embed = Make(source, 500);  // small batches, so that workers overlap
  // Make was given no concurrency, so the 3 comes from the source's description. It is also the
  // bound for MaxConcurrent below.
  EXPECT_EQ(embed.Workers(source->Describe()), 3);

  std::vector<EmbedResult> reports;
  const EmbedOutcome run = embed.EmbedWithProgress(kEmbedCtx, vault_, [&](const EmbedResult& r) { reports.push_back(r); },
                                                   nullptr);
  ASSERT_FALSE(run.Err) << run.Err.Message();
  EXPECT_EQ(run.Value.Pending, 1000);
  EXPECT_EQ(run.Value.Embedded, 1000);
  EXPECT_EQ(run.Value.Reused, 0);
  EXPECT_EQ(run.Value.Vanished + run.Value.Displaced + run.Value.Skipped, 0);
  EXPECT_FALSE(run.Value.IsBusy);
  EXPECT_TRUE(run.Value.Active.empty());
  // A line has about 28 characters, so the thousand lines come to some 28,000; at 500 a batch,
  // that is well over the 40 calls demanded here.
  EXPECT_GE(source->Calls(), 40);
  EXPECT_LE(source->MaxConcurrent(), 3);
  EXPECT_EQ(source->Asked().size(), 1000u);
  // The first listing starts from the empty cursor with the page size of 200, so 1000 chunks need
  // several pages and the cursor has to carry the walk.
  EXPECT_EQ(queries_->calls.front(), "\"\" 200");
  EXPECT_EQ(Progress(recipe), (port::indexing::VectorProgress{1000, 1000}));
  // Reports come one after another with growing counts.
  ASSERT_FALSE(reports.empty());
  for (size_t i = 1; i < reports.size(); ++i) {
    EXPECT_GE(reports[i].Embedded, reports[i - 1].Embedded) << i;
  }
  EXPECT_EQ(reports.back().Embedded, 1000);
  // The stored bytes are those of the source's vector of the chunk's text.
  const std::string text = "line7 of source12 says hello";
  EXPECT_EQ(Kept(recipe, text), domain::vector::Bytes(HashedVector(text, 64)));

  queries_->calls.clear();
  const int64_t calls = source->Calls();
  const EmbedOutcome again = embed.Execute(kEmbedCtx, vault_);
  ASSERT_FALSE(again.Err) << again.Err.Message();
  // With no chunk left, the first page is empty and Produce ends before it counts anything. The
  // run leaves a blank result, a single listing and no further call to the source.
  EXPECT_EQ(again.Value, EmbedResult{});
  EXPECT_EQ(queries_->calls, (std::vector<std::string>{"\"\" 200"}));
  EXPECT_EQ(source->Calls(), calls);
}

TEST_F(EmbedTest, EqualTextsAreAskedOnceAndKeptVectorsReused) {
  AddNote("a.md", {"same words here", "same words here", "same words here", "other words"});
  auto source = std::make_shared<CallerSource>();
  Fit(*source);
  const Embed embed = Make(source);
  const EmbedOutcome first = embed.Execute(kEmbedCtx, vault_);
  ASSERT_FALSE(first.Err) << first.Err.Message();
  EXPECT_EQ(first.Value.Embedded, 4);
  // Three of the four chunks share a text, so two texts are asked for while four vectors count as
  // embedded. The single caller entry below shows that they went out in one batch.
  EXPECT_EQ(source->Asked(), (std::vector<std::string>{"other words", "same words here"}));
  EXPECT_EQ(source->callers, (std::vector<std::string>{"Indexing"}));

  AddNote("b.md", {"other words", "fresh words"});
  const EmbedOutcome second = embed.Execute(kEmbedCtx, vault_);
  ASSERT_FALSE(second.Err) << second.Err.Message();
  EXPECT_EQ(second.Value.Embedded, 2);
  // The vector of "other words" was kept by the first run and is reused for the new note, so both
  // chunks count as embedded but only "fresh words" reaches the source, as the third text asked in
  // all.
  EXPECT_EQ(second.Value.Reused, 1);
  EXPECT_EQ(source->Asked().back(), "fresh words");
  EXPECT_EQ(source->Asked().size(), 3u);
}

TEST_F(EmbedTest, ChunksWhoseTextIsGoneOrChangedAreCountedAndNotEmbedded) {
  AddNote("kept.md", {"first line", "second line"});
  AddNote("changed.md", {"first line", "second line"});
  AddNote("shorter.md", {"first line", "second line"});
  AddNote("gone.md", {"alpha", "beta"});
  AddNote("skipped.md", {"gamma"});
  // A text version and a version that no longer exists.
  shared::note::domain::TextVersion v;
  v.Path = "doc.pdf";
  v.PluginID = "reader";
  v.Key = "text";
  v.InputHash = "h";
  // The two parts join to "Intro words more words", 22 bytes long. The small chunks filed below
  // lie at 0 with length 11 and at 12 with length 10 in that joined text, so the second starts
  // exactly where the second part does.
  texts_->AddVersion(v, {{"Intro words ", "Intro", {}}, {"more words", "", {}}});
  Write("doc.pdf", "%PDF");
  Write("lost.pdf", "%PDF");
  shared::note::domain::Chunk large{0, 22, "", "Intro words more words", {}, {}};
  large.Small = {{0, 11, "", "Intro words", {}, {}}, {12, 10, "", "more words", {}, {}}};
  Save("doc.pdf", SourceKind("file"), 4, "reader/text", {large});
  // No version was added under the key "gone", so there is no text to read and both chunks count
  // as vanished, although the file itself exists.
  Save("lost.pdf", SourceKind("file"), 4, "reader/gone", {large});

  // Changed by another program after the cut: same size, other bytes.
  Write("changed.md", "first line\nsecond LINE\n");
  Write("shorter.md", "first line\n");
  fs::remove(tree_.Path("gone.md"));

  auto source = std::make_shared<HashedSource>(64);
  Fit(*source);
  const EmbedOutcome run =
      Make(source).EmbedWithProgress(kEmbedCtx, vault_, nullptr, [](std::string_view path, std::string_view) {
        return path == "skipped.md";
      });
  ASSERT_FALSE(run.Err) << run.Err.Message();
  // Five notes give 2 + 2 + 2 + 2 + 1 chunks and the two documents 2 each, 13 in all. They divide
  // into 1 skipped, 4 vanished, 2 displaced and 6 embedded, so every chunk is counted once.
  EXPECT_EQ(run.Value.Pending, 13);
  EXPECT_EQ(run.Value.Skipped, 1);
  EXPECT_EQ(run.Value.Vanished, 4);   // gone.md and lost.pdf
  EXPECT_EQ(run.Value.Displaced, 2);  // the changed line, the line past the end
  EXPECT_EQ(run.Value.Embedded, 6);
  const std::string recipe = source->Describe().Recipe();
  // The text now on disk must not have been embedded in place of the one that was filed. Its
  // length is unchanged, so the hash comparison catches it, not the range check.
  EXPECT_TRUE(Kept(recipe, "second LINE").empty());
  EXPECT_EQ(Kept(recipe, "more words"), domain::vector::Bytes(HashedVector("more words", 64)));
  for (const std::string& asked : source->Asked()) EXPECT_NE(asked, "second LINE");
}

TEST_F(EmbedTest, APageOfSkippedChunksNamesNoSourceAndSendsNothing) {
  AddNote("a.md", {"one", "two"});
  AddNote("b.md", {"three"});
  auto source = std::make_shared<HashedSource>(64);
  Fit(*source);
  std::vector<EmbedResult> reports;
  const EmbedOutcome run = Make(source).EmbedWithProgress(
      kEmbedCtx, vault_, [&](const EmbedResult& r) { reports.push_back(r); },
      [](std::string_view, std::string_view) { return true; });
  ASSERT_FALSE(run.Err) << run.Err.Message();
  EXPECT_EQ(run.Value.Pending, 3);
  EXPECT_EQ(run.Value.Skipped, 3);
  EXPECT_EQ(run.Value.Embedded, 0);
  EXPECT_EQ(run.Value.CurrentSource, "");
  // Counting alone sends no report. The tracker is first told of a source at a chunk that is not
  // skipped, and with no texts there is no batch to report either.
  EXPECT_TRUE(reports.empty());
  EXPECT_EQ(source->Calls(), 0);
}

TEST_F(EmbedTest, AWrongWidthFailsTheRunNamingBoth) {
  AddNote("a.md", {"one", "two"});
  auto source = std::make_shared<HashedSource>(384);
  Fit(*source);
  // The description still says 384 while the answers have 383 numbers, so the mismatch shows up
  // only when the vectors come back. The claim must be released all the same.
  source->AnswerWidth(383);
  auto claim = std::make_shared<FakeClaim>();
  const EmbedOutcome run = Make(source, 0, 0, claim).Execute(kEmbedCtx, vault_);
  ASSERT_TRUE(run.Err);
  EXPECT_EQ(run.Err.Message(), "hashed@384 answered with 383 dimensions");
  EXPECT_EQ(run.Value.Embedded, 0);
  EXPECT_EQ(claim->releases, 1);
}

TEST_F(EmbedTest, TheFirstFailureStopsEveryStageAndTheReleaseFailureIsJoined) {
  AddThousand();
  auto source = std::make_shared<HashedSource>(64);
  Fit(*source);
  const base::Error boom = base::NewError("boom");
  // The second call fails while other batches may be queued, in work or being saved. How much the
  // first run embeds is therefore not fixed, and the test only asks for fewer than 1000.
  source->FailOnCall(2, boom);
  auto claim = std::make_shared<FakeClaim>();
  claim->release_failure = base::NewError("unlock failed");
  const EmbedOutcome run = Make(source, 200, 3, claim).Execute(kEmbedCtx, vault_);
  ASSERT_TRUE(run.Err);
  EXPECT_TRUE(base::Is(run.Err, boom)) << run.Err.Message();
  // Both errors must be found in the joined one: the release failure may not hide why the run
  // stopped, nor the other way round.
  EXPECT_TRUE(base::Is(run.Err, claim->release_failure)) << run.Err.Message();
  EXPECT_NE(run.Err.Message().find(": boom"), std::string::npos) << run.Err.Message();
  EXPECT_LT(run.Value.Embedded, 1000);
  EXPECT_EQ(claim->releases, 1);
  // The pending chunks are listed again by the next run.
  source->FailOnCall(0, {});
  claim->release_failure = {};
  const EmbedOutcome next = Make(source, 200, 3, claim).Execute(kEmbedCtx, vault_);
  ASSERT_FALSE(next.Err) << next.Err.Message();
  // A save cut short by the cancellation may have written its batch and
  // still failed; nothing is listed twice either way.
  EXPECT_LE(next.Value.Embedded, 1000 - run.Value.Embedded);
  EXPECT_EQ(Progress(source->Describe().Recipe()), (port::indexing::VectorProgress{1000, 1000}));
}

TEST_F(EmbedTest, TheCallersCancellationEndsARunWaitingOnTheSource) {
  for (int s = 0; s < 12; ++s) AddNote(base::Sprintf("s%d.md", s), {base::Sprintf("text %d", s)});
  // A source that stops at the cancellation, and one that answers anyway.
  for (bool answers_anyway : {false, true}) {
    auto source = std::make_shared<HashedSource>(64);
    Fit(*source);
    source->CloseGate();
    source->AnswerAfterCancel(answers_anyway);
    auto claim = std::make_shared<FakeClaim>();
    // Three workers hold a batch each, six wait in the queue of capacity max(4, 2 x 3) = 6 and the
    // producer holds a tenth. With twelve chunks it is thus blocked in Push when the cancellation
    // comes.
    const Embed embed = Make(source, 1, 3, claim);  // one chunk per batch; the queue fills
    auto [ctx, cancel] = base::WithCancel(kEmbedCtx);
    EmbedOutcome run;
    // The run gets a thread of its own because it blocks on the closed gate. Its outcome is read
    // only after the join.
    std::thread runner([&, c = ctx] { run = embed.Execute(c, vault_); });
    EXPECT_TRUE(base::testing::Eventually([&] { return source->Waiting() == 3; }));
    // Cancelling comes before the gate opens; the other way round, answers could be saved before
    // the run learned of the cancellation and Embedded might not be 0.
    cancel();
    source->OpenGate();
    runner.join();
    EXPECT_TRUE(base::Is(run.Err, base::ErrCanceled())) << run.Err.Message();
    EXPECT_EQ(run.Value.Embedded, 0);
    EXPECT_EQ(source->MaxConcurrent(), 3);
    EXPECT_EQ(claim->releases, 1);
    // Nothing may be stored even when the source answers after the cancellation. It also leaves
    // all twelve chunks pending for the second pass of the loop.
    EXPECT_EQ(Progress(source->Describe().Recipe()).Done, 0) << answers_anyway;
  }
}

TEST_F(EmbedTest, RunsThatTouchNothing) {
  AddNote("a.md", {"one"});
  {
    // No model: no claim, no listing.
    auto claim = std::make_shared<FakeClaim>();
    // A width of zero and a negative one both count as no model. The run then returns before it
    // asks for the claim, so the fake sees no claim at all.
    for (int64_t width : {0, -3}) {
      auto none = std::make_shared<HashedSource>(HashedDescription(width));
      const EmbedOutcome run = Make(none, 0, 0, claim).Execute(kEmbedCtx, vault_);
      EXPECT_FALSE(run.Err);
      EXPECT_EQ(run.Value, EmbedResult{});
    }
    EXPECT_EQ(claim->claims, 0);
    EXPECT_TRUE(queries_->calls.empty());
  }
  auto source = std::make_shared<HashedSource>(64);
  Fit(*source);
  {
    // The index answers a page with the cursor it was given.
    queries_->stuck = true;
    auto claim = std::make_shared<FakeClaim>();
    const EmbedOutcome run = Make(source, 0, 0, claim).Execute(kEmbedCtx, vault_);
    // The page holds the one chunk of a.md, hence the 1. Produce compares the cursors before it
    // reads a text, so the source is never called.
    EXPECT_EQ(run.Err.Message(), "pending vectors from hashed@64 do not continue past 1 chunks");
    EXPECT_EQ(claim->releases, 1);
    queries_->stuck = false;
  }
  {
    // A failing claim is the run's error.
    auto claim = std::make_shared<FakeClaim>();
    claim->claim_failure = base::NewError("no lock");
    const EmbedOutcome run = Make(source, 0, 0, claim).Execute(kEmbedCtx, vault_);
    // The error comes back as it was, not joined with another: without a claim there is nothing to
    // release. Only the error for a claim held elsewhere sets IsBusy.
    EXPECT_EQ(run.Err, claim->claim_failure);
    EXPECT_FALSE(run.Value.IsBusy);
  }
  EXPECT_EQ(source->Calls(), 0);
}

TEST_F(EmbedTest, AClaimHeldByAnotherProcessMakesTheRunBusy) {
  AddNote("a.md", {"one"});
  auto source = std::make_shared<HashedSource>(64);
  Fit(*source);
  // Two pipes keep the processes in step: the child reports on ready that it holds the claim, then
  // waits on finish until the parent's run is over.
  int ready[2];
  int finish[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(finish), 0);
  // A separate process is needed because the claim works between processes. The fork comes before
  // this test starts a run, and the child uses just the claim, the pipes and _exit, which skips
  // the test program's own cleanup.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto held = store_->ClaimName(kEmbedCtx, derivedfile::kIndexingClaim);
    const char status = held ? 'y' : 'n';
    (void)!::write(ready[1], &status, 1);
    char done;
    (void)!::read(finish[0], &done, 1);
    ::_exit(0);
  }
  char status = 0;
  ASSERT_EQ(::read(ready[0], &status, 1), 1);
  ASSERT_EQ(status, 'y');
  const EmbedOutcome run = Make(source).Execute(kEmbedCtx, vault_);
  (void)!::write(finish[1], "x", 1);
  int wstatus = 0;
  ASSERT_EQ(::waitpid(child, &wstatus, 0), child);
  EXPECT_FALSE(run.Err) << run.Err.Message();
  EmbedResult busy;
  busy.IsBusy = true;
  // A busy vault is a result, not an error: IsBusy is the one field set, and neither the listing
  // nor the source was touched.
  EXPECT_EQ(run.Value, busy);
  EXPECT_EQ(source->Calls(), 0);
  EXPECT_TRUE(queries_->calls.empty());
  // Once the other process has gone, the vault is embedded.
  const EmbedOutcome after = Make(source).Execute(kEmbedCtx, vault_);
  ASSERT_FALSE(after.Err) << after.Err.Message();
  // The child exited without an explicit release, so this run also shows that the claim ends with
  // the process that held it.
  EXPECT_EQ(after.Value.Embedded, 1);
}

TEST(QueueCapacityTest, WorkersAndQueues) {
  // Twice the workers, but at least 4: one worker would give 2 and is raised to 4, while three and
  // five give 6 and 10.
  EXPECT_EQ(QueueCapacity(1), 4);
  EXPECT_EQ(QueueCapacity(3), 6);
  EXPECT_EQ(QueueCapacity(5), 10);
  struct Case {
    int64_t concurrency;
    int64_t described;
    int64_t want;
  };
  // A set concurrency wins over the described one, as 5 does over 3. Zero or less counts as not
  // set on either side, and when neither is set one worker remains.
  for (const Case& c : std::vector<Case>{{0, 3, 3}, {0, 0, 1}, {0, -2, 1}, {5, 3, 5}}) {
    domain::searchsource::Description d = HashedDescription(64);
    d.Concurrency = c.described;
    // Empty ports are enough here, since Workers reads just the concurrency and the description it
    // is given.
    EXPECT_EQ(Embed(EmbedPorts{}, 0, c.concurrency).Workers(d), c.want) << c.concurrency << " " << c.described;
  }
}

}  // namespace
}  // namespace quorl::core::kernel::usecase::vectors
