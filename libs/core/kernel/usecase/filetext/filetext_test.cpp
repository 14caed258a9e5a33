/*
 * Runs the index against a temporary vault folder on disk and a temporary index database, while
 * the text versions of plugins come from a fake. The fixture's tests write files, register
 * versions where the case needs them, run the index, and compare the returned counts with rows,
 * chunks and events read back by SQL. A fresh Index is built for each run, so what carries over
 * from one run to the next lies in the database, the folder and the fakes held by the fixture. A
 * version takes the hash of its file as it stands, so the file has to be written first. The last
 * two tests work without the fixture.
 */
#include "core/kernel/usecase/filetext/filetext.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "base/format.h"
#include "base/testing/temp_tree.h"
#include "core/kernel/adapter/index/sources.h"
#include "core/kernel/adapter/index/testing/temp_index.h"
#include "core/kernel/domain/chunking/notes.h"
#include "core/kernel/internal/adapter/filesystem/vaultreader/vaultreader.h"
#include "core/kernel/port/filetext/testing/recorded.h"
#include "core/kernel/port/text/testing/fakes.h"

namespace quorl::core::kernel::usecase::filetext {
namespace {

namespace fs = std::filesystem;
namespace index = adapter::index;
namespace vaultreader = internal::adapter::filesystem::vaultreader;
using domain::vaultreading::IndexResult;
using port::text::testing::FakeReaders;
using port::text::testing::FakeVaultTexts;
using shared::note::domain::HashContent;
using shared::note::domain::TextSegment;
using shared::note::domain::TextVersion;
using shared::note::domain::VaultID;

const base::Context kCtx = base::Context::Background();
constexpr char kConfig[] = R"({"v":1,"id":"01HZX0000000000000000000AA"})";

// Passes every call to the vault's reader and counts the file reads.
class CountingReader : public port::vaultport::VaultReader {
 public:
  explicit CountingReader(std::shared_ptr<port::vaultport::VaultReader> inner) : inner_(std::move(inner)) {}
  base::Result<std::vector<shared::note::domain::Entry>> List(const base::Context& ctx,
                                                              std::string_view path) const override {
    return inner_->List(ctx, path);
  }
  base::Result<std::unique_ptr<base::ReadSeekCloser>> Open(const base::Context& ctx,
                                                            std::string_view path) const override {
    // Counted before the call, so an attempt that fails counts too. Listing, walking and asking
    // for a file's state leave the count alone, which lets a test show that a run looked at the
    // vault without opening a file.
    ++reads;
    return inner_->Open(ctx, path);
  }
  base::Result<std::string> Read(const base::Context& ctx, std::string_view path) const override {
    ++reads;
    return inner_->Read(ctx, path);
  }
  base::Result<shared::note::domain::FileStat> StatFile(const base::Context& ctx,
                                                        std::string_view path) const override {
    return inner_->StatFile(ctx, path);
  }
  base::Result<void> WalkFiles(const base::Context& ctx, const port::vaultport::WalkFunc& visit) const override {
    return inner_->WalkFiles(ctx, visit);
  }
  // Mutable because the reader's methods are const, and atomic so that calls from several threads
  // would still add up.
  mutable std::atomic<int> reads{0};

 private:
  std::shared_ptr<port::vaultport::VaultReader> inner_;
};

// Ignores which vault is asked for and hands out the same reader each time, so one count spans all
// the runs of a test.
class OneReader : public port::vaultport::VaultReaders {
 public:
  explicit OneReader(std::shared_ptr<port::vaultport::VaultReader> reader) : reader_(std::move(reader)) {}
  base::Result<std::shared_ptr<port::vaultport::VaultReader>> Open(const shared::note::domain::Vault&) const override {
    return reader_;
  }

 private:
  std::shared_ptr<port::vaultport::VaultReader> reader_;
};

class FileTextTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(index_);
    ASSERT_TRUE(index_.db().Vaults().Register(kCtx, vault_.ID));
    sources_ = std::make_shared<index::Sources>(index_.db().Sources());
    auto reader = vaultreader::Open(tree_.Path().string(), {});
    // Has to stay ahead of the next line: a failed result holds no reader to dereference.
    ASSERT_TRUE(reader) << reader.error().Message();
    reader_ = std::make_shared<CountingReader>(*reader);
    // The fake gets the same counting reader as the index, so reads that either makes through it
    // land in one count.
    texts_ = std::make_shared<FakeVaultTexts>(reader_);
  }

  // Each call gives a new Index over the same database, reader, texts and recorder. One Sources
  // object fills four ports, so all of them see the same rows. The sizes stay zero and therefore
  // take the defaults.
  Index Make(bool rebuild = false) {
    IndexPorts ports;
    ports.readers = std::make_shared<OneReader>(reader_);
    ports.sources = sources_;
    ports.records = sources_;
    ports.backlog = sources_;
    ports.lookup = sources_;
    ports.texts = std::make_shared<FakeReaders>(texts_);
    IndexOptions options;
    options.rebuild = rebuild;
    options.legibility.Dirty = -1;
    options.on_error = recorded_;
    options.read_note = recorded_;
    return Index(std::move(ports), std::move(options));
  }

  void Write(const std::string& path, const std::string& content) {
    fs::create_directories(tree_.Path(path).parent_path());
    // Binary mode keeps line ends as given, so the bytes on disk are the ones the tests hash. The
    // stream is a temporary that closes at the end of this statement, so the file is complete when
    // the method returns.
    std::ofstream(tree_.Path(path), std::ios::binary | std::ios::trunc) << content;
  }

  // A version of the file as it is now, of the plugin "reader".
  void AddText(const std::string& path, const std::string& key, const std::vector<TextSegment>& segments,
               int64_t created = 1) {
    TextVersion v;
    v.Path = path;
    v.PluginID = "reader";
    v.Key = key;
    // Ties the version to the bytes the file holds now. The file must already exist at this path,
    // and writing other content afterwards leaves the version with the hash of the old bytes.
    v.InputHash = HashContent(tree_.Read(path));
    // Decides between versions of one file: the later one is live, as the test with "first" at 1
    // and "second" at 2 shows.
    v.CreateTime = base::Time::FromUnixNanos(created);
    texts_->AddVersion(v, segments);
  }

  static std::vector<TextSegment> Prose(const std::string& heading, int words) {
    std::string text;
    // Letters only, so that every chunk passes the legibility test.
    for (int i = 0; i < words; ++i) {
      text += "word";
      // Spells i in base 26 with the lowest digit first, which makes each word different without
      // using digits. For 0 nothing is added and the word is "word", 1 gives "wordb", 26 gives
      // "wordab" and 27 gives "wordbb".
      for (int n = i; n > 0; n /= 26) text += static_cast<char>('a' + n % 26);
      text += " ";
    }
    return {{text, heading, {}}};
  }

  // Uses EXPECT because ASSERT can only stand in a function that returns void. The test goes on
  // after a failure here, and callers may drop the outcome since its error has been checked.
  IndexOutcome Run(bool rebuild = false) {
    IndexOutcome out = Make(rebuild).Execute(kCtx, vault_);
    EXPECT_FALSE(out.Err) << out.Err.Message();
    return out;
  }

  // "producer|content hash|recipe" of the source at path; "" when none.
  std::string Row(const std::string& path) {
    // Null columns are read as empty text, so a source that is recorded but has nothing stored
    // gives "||", while a path without a row gives "". Tests depend on that difference. The query
    // names no vault, which is enough with the single vault registered here.
    auto rows = index_.Column(
        "SELECT coalesce(producer, '') || '|' || coalesce(content_hash, '') || '|' || coalesce(recipe, '') "
        "FROM sources WHERE path = ?",
        {path});
    return rows.empty() ? "" : rows[0];
  }
  // Gives 0 both for a source without chunks and for a path that has no source, so tests that must
  // tell these apart also look at Row.
  int64_t ChunksOfPath(const std::string& path) {
    return index_.Count("SELECT count(*) FROM chunks c JOIN sources s ON s.id = c.source_id WHERE s.path = ?",
                        {path});
  }
  // The list grows over all runs of a test and is never cleared, so tests search it or look at its
  // tail.
  std::vector<std::string> Events() {
    return index_.Column("SELECT event || ' ' || path FROM file_changes ORDER BY seq");
  }

  // Members are built in this order and destroyed in reverse. The vault takes its root from the
  // tree, so the tree comes first, and the sources made from the database are released before it.
  // The config file is not counted as a source: a vault with one PDF beside it gives a Seen of 1.
  base::testing::TempTree tree_{{base::testing::File(".quorl/config.json", kConfig)}};
  index::testing::TempIndex index_;
  shared::note::domain::Vault vault_{VaultID("V"), "v", tree_.Path().string()};
  std::shared_ptr<index::Sources> sources_;
  std::shared_ptr<CountingReader> reader_;
  std::shared_ptr<FakeVaultTexts> texts_;
  std::shared_ptr<port::filetext::testing::Recorded> recorded_ = std::make_shared<port::filetext::testing::Recorded>();
  // These two refer into the recorder, so they must be declared after it.
  std::vector<std::string>& reported_ = recorded_->reported;
  std::vector<std::string>& read_again_ = recorded_->read_again;
};

TEST_F(FileTextTest, ARegisteredVersionIsCutIntoLargeAndSmallChunks) {
  Write("docs/paper.pdf", "%PDF-1.7 paper");
  AddText("docs/paper.pdf", "text", Prose("Intro", 450));
  std::vector<IndexResult> reports;
  const IndexOutcome run =
      Make().IndexWithProgress(kCtx, vault_, [&](const IndexResult& r) { reports.push_back(r); }, nullptr);
  ASSERT_FALSE(run.Err) << run.Err.Message();
  EXPECT_EQ(run.Value.Seen, 1);
  EXPECT_EQ(run.Value.Recorded, 1);
  EXPECT_EQ(run.Value.Extracted, 1);
  EXPECT_EQ(run.Value.CurrentSource, "docs/paper.pdf");
  // One report when the cut begins, one when it is saved.
  ASSERT_EQ(reports.size(), 2u);
  // The callback stores copies, so the first report still shows the counts as they were when the
  // cut began.
  EXPECT_EQ(reports[0].CurrentSource, "docs/paper.pdf");
  EXPECT_EQ(reports[0].Extracted, 0);
  EXPECT_EQ(reports[1], run.Value);
  EXPECT_EQ(run.Value.Chunks, ChunksOfPath("docs/paper.pdf"));
  EXPECT_GT(run.Value.Chunks, 3);
  EXPECT_EQ(Row("docs/paper.pdf"),
            "reader/text|" + HashContent("%PDF-1.7 paper") + "|" + Make().Recipe());
  // Make leaves the sizes at zero, but the recipe is made from the resolved ones, so what is
  // stored describes the sizes really used.
  EXPECT_EQ(Make().Recipe(), domain::chunking::GetTextVersionRecipe(domain::chunking::Sizes{0, 0, 0, 0, 1000}.Resolve()));

  // Nothing changed: nothing is cut again.
  const IndexOutcome again = Run();
  EXPECT_EQ(again.Value.Unchanged, 1);
  EXPECT_EQ(again.Value.Extracted, 0);
  EXPECT_EQ(again.Value.Outdated, 0);
}

TEST_F(FileTextTest, AFileWithoutVersionIsSavedWithoutTextAndLeftAlone) {
  Write("archive.zip", "PK");
  const IndexOutcome run = Run();
  EXPECT_EQ(run.Value.Recorded, 1);
  EXPECT_EQ(run.Value.Extracted, 0);
  EXPECT_EQ(Row("archive.zip"), "||" + Make().Recipe());
  const int asked = texts_->IsTextSourceCalls();
  const IndexOutcome again = Run();
  // The stored recipe marks the file as dealt with although it has no text. That is why the second
  // run counts it as unchanged, asks no further question about it and never hashes it.
  EXPECT_EQ(again.Value.Unchanged, 1);
  EXPECT_EQ(texts_->IsTextSourceCalls(), asked);
  EXPECT_EQ(texts_->HashCalls(), 0);
}

// A move is recognised by content hash. The cut file has one in its row, so its new path can be
// matched to the old one and its chunks stay. The file without text was stored with an empty hash,
// so nothing links its two paths: it ends as one removal and one new record.
TEST_F(FileTextTest, ACutFileMovedKeepsItsRowsAndOneNeverCutIsRemovedAndRecordedAnew) {
  Write("a/paper.pdf", "%PDF paper");
  AddText("a/paper.pdf", "text", Prose("", 120));
  Write("plain.bin", "bytes");
  (void)Run();  // checked for an error inside; the rows tell the rest
  const int64_t chunks = ChunksOfPath("a/paper.pdf");
  ASSERT_GT(chunks, 0);

  fs::create_directories(tree_.Path("b"));
  fs::rename(tree_.Path("a/paper.pdf"), tree_.Path("b/paper.pdf"));
  fs::rename(tree_.Path("plain.bin"), tree_.Path("b/plain.bin"));
  // The text versions follow the move, as the index's records of them do.
  texts_->RemoveVersions("a/paper.pdf");
  // Must follow the rename, because the version's hash is read from the file at its new path.
  AddText("b/paper.pdf", "text", Prose("", 120));

  const IndexOutcome run = Run();
  EXPECT_EQ(run.Value.Removed, 1);
  // The moved row still names the live version and the same content, so the file is not sent back
  // to be cut.
  EXPECT_EQ(run.Value.Outdated, 0);
  EXPECT_EQ(ChunksOfPath("b/paper.pdf"), chunks);
  EXPECT_EQ(Row("b/paper.pdf"), "reader/text|" + HashContent("%PDF paper") + "|" + Make().Recipe());
  EXPECT_EQ(Row("a/paper.pdf"), "");
  EXPECT_EQ(Row("plain.bin"), "");
  EXPECT_EQ(Row("b/plain.bin"), "||" + Make().Recipe());
  const std::vector<std::string> events = Events();
  EXPECT_NE(std::ranges::find(events, "file.moved b/paper.pdf"), events.end());
  EXPECT_NE(std::ranges::find(events, "file.removed plain.bin"), events.end());
  EXPECT_EQ(std::ranges::find(events, "file.moved b/plain.bin"), events.end());
}

// One new file can take over only one of the two rows with the same hash. The other row has no
// successor left and is removed.
TEST_F(FileTextTest, TwoGoneFilesOfOneContentGiveOneMoveAndOneRemoval) {
  Write("one.bin", "same");
  Write("two.bin", "same");
  AddText("one.bin", "text", Prose("", 60));
  AddText("two.bin", "text", Prose("", 60));
  (void)Run();  // checked for an error inside; the rows tell the rest
  fs::remove(tree_.Path("one.bin"));
  fs::remove(tree_.Path("two.bin"));
  Write("three.bin", "same");
  AddText("three.bin", "text", Prose("", 60));
  const IndexOutcome run = Run();
  EXPECT_EQ(run.Value.Removed, 1);
  int moved = 0;
  int removed = 0;
  for (const std::string& e : Events()) {
    moved += e.starts_with("file.moved") ? 1 : 0;
    // Which of the two files counts as moved is left open, so either name is accepted for the
    // removal.
    removed += (e == "file.removed one.bin" || e == "file.removed two.bin") ? 1 : 0;
  }
  EXPECT_EQ(moved, 1);
  EXPECT_EQ(removed, 1);
  EXPECT_GT(ChunksOfPath("three.bin"), 0);
}

TEST_F(FileTextTest, DeletingFilesOnlyHashesNothing) {
  // Written out of alphabetical order on purpose for the last check, which expects the removals
  // sorted by path: a.bin before c.bin.
  for (const char* name : {"c.bin", "a.bin", "b.bin"}) {
    Write(name, name);
    AddText(name, "text", Prose("", 30));
  }
  (void)Run();  // checked for an error inside; the rows tell the rest
  fs::remove(tree_.Path("a.bin"));
  fs::remove(tree_.Path("c.bin"));
  const int reads = reader_->reads;
  const int hashes = texts_->HashCalls();
  const IndexOutcome run = Run();
  EXPECT_EQ(run.Value.Removed, 2);
  // Hashes serve to match vanished files with new ones. With no new file in the vault there is
  // nothing to match, so neither a read nor a hash may be added.
  EXPECT_EQ(reader_->reads, reads);
  EXPECT_EQ(texts_->HashCalls(), hashes);
  const std::vector<std::string> events = Events();
  ASSERT_GE(events.size(), 2u);
  // Only the tail is compared, since the first run may have left events of its own.
  EXPECT_EQ(std::vector<std::string>(events.end() - 2, events.end()),
            (std::vector<std::string>{"file.removed a.bin", "file.removed c.bin"}));
}

TEST_F(FileTextTest, OutdatedVersionsAreCutAgain) {
  Write("paper.pdf", "%PDF");
  AddText("paper.pdf", "first", Prose("", 60), 1);
  Write("gone.pdf", "%PDF gone");
  AddText("gone.pdf", "text", Prose("", 60), 1);
  (void)Run();  // checked for an error inside; the rows tell the rest
  // The bar is part of the compared text, so the key has to end there: "reader/first|" is 13
  // characters long.
  ASSERT_EQ(Row("paper.pdf").substr(0, 13), "reader/first|");

  // A newer version takes over; the other file loses its only version.
  AddText("paper.pdf", "second", Prose("Other", 80), 2);
  texts_->RemoveVersions("gone.pdf");
  const IndexOutcome run = Run();
  // Both files keep their bytes, so only the change of versions makes them outdated. Both go back
  // to be cut, but just one still has a text, hence 2 outdated and 1 extracted.
  EXPECT_EQ(run.Value.Outdated, 2);
  EXPECT_EQ(run.Value.Extracted, 1);
  EXPECT_EQ(Row("paper.pdf").substr(0, 14), "reader/second|");
  EXPECT_EQ(Row("gone.pdf"), "||" + Make().Recipe());
  EXPECT_EQ(ChunksOfPath("gone.pdf"), 0);
}

TEST_F(FileTextTest, ANoteWhoseDerivedTextWentIsReadAgainAsANote) {
  Write("n.md", "---\nsummary: hello\n---\n# N\n");
  Write("plain.md", "# Plain\n");
  AddText("n.md", "summary", Prose("", 40));
  const IndexOutcome first = Run();
  EXPECT_EQ(first.Value.Seen, 1);  // plain.md is no text source
  EXPECT_EQ(first.Value.Extracted, 1);
  EXPECT_EQ(Row("n.md").substr(0, 15), "reader/summary|");

  texts_->RemoveVersions("n.md");
  const IndexOutcome second = Run();
  EXPECT_EQ(second.Value.Outdated, 1);
  // With its derived text gone the file is an ordinary note again, so its path goes to the note
  // rereader. This is normal work and reports no problem.
  EXPECT_EQ(read_again_, (std::vector<std::string>{"n.md"}));
  EXPECT_TRUE(reported_.empty());
}

TEST_F(FileTextTest, PathsThatStayInTheBacklogDoNotHideTheOnesAfterThem) {
  // 150 broken files are more than one backlog page of 100. They keep their place in the backlog,
  // so a listing that started over each time would return the same first 100 and never reach
  // z.pdf. The padded numbers make path order equal to number order, with z.pdf last.
  for (int i = 0; i < 150; ++i) {
    const std::string path = base::Sprintf("f%03d.pdf", i);
    Write(path, path);
    AddText(path, "text", Prose("", 30));
    texts_->BreakVersion(path, shared::note::domain::TextVersionID("reader/text"),
                         base::NewError("line 1 of the segments is no JSON"));
  }
  Write("z.pdf", "last");
  AddText("z.pdf", "text", Prose("", 30));
  const IndexOutcome run = Run();
  EXPECT_EQ(run.Value.Unreadable, 150);
  EXPECT_EQ(run.Value.Extracted, 1);
  EXPECT_EQ(reported_.size(), 150u);
  EXPECT_EQ(reported_.front(), "line 1 of the segments is no JSON");
  EXPECT_GT(ChunksOfPath("z.pdf"), 0);
  // A broken text stores no chunk and no recipe, so the next run tries again.
  EXPECT_EQ(Row("f000.pdf"), "|" + HashContent("f000.pdf") + "|");
  EXPECT_EQ(ChunksOfPath("f000.pdf"), 0);
  const IndexOutcome again = Run();
  EXPECT_EQ(again.Value.Unreadable, 150);
}

TEST_F(FileTextTest, IndexOneCutsOnePathAtOnce) {
  Write("new.pdf", "%PDF new");
  AddText("new.pdf", "text", Prose("Start", 60));
  auto one = Make().IndexOne(kCtx, vault_, "new.pdf");
  ASSERT_FALSE(one.Err) << one.Err.Message();
  EXPECT_EQ(one.Value.Extracted, 1);
  // Discovery does not run for a single path, so nothing is counted as seen although the source
  // gets its row.
  EXPECT_EQ(one.Value.Seen, 0);
  EXPECT_EQ(one.Value.CurrentSource, "new.pdf");
  EXPECT_EQ(Row("new.pdf").substr(0, 12), "reader/text|");

  auto missing = Make().IndexOne(kCtx, vault_, "missing.pdf");
  EXPECT_FALSE(missing.Err) << missing.Err.Message();
  // A path without a file is an ordinary outcome with its own count, not an error.
  EXPECT_EQ(missing.Value.Vanished, 1);
  EXPECT_EQ(missing.Value.Extracted, 0);

  // A path outside the vault is no file of it: nothing is read or stored.
  Write("../elsewhere.pdf", "%PDF outside");
  auto outside = Make().IndexOne(kCtx, vault_, "../elsewhere.pdf");
  // Two answers are accepted: the path may be refused with an error or treated as a file that is
  // not there.
  EXPECT_TRUE(outside.Err || outside.Value.Vanished == 1) << outside.Err.Message();
  EXPECT_EQ(outside.Value.Extracted, 0);
  EXPECT_EQ(Row("../elsewhere.pdf"), "");
  // The one hash belongs to new.pdf, which shows that neither of the other two paths got as far as
  // being hashed.
  EXPECT_EQ(texts_->HashCalls(), 1);
}

TEST_F(FileTextTest, SkippedPathsAreNeitherCutNorCounted) {
  for (const char* name : {"a.pdf", "b.pdf"}) {
    Write(name, name);
    AddText(name, "text", Prose("", 30));
  }
  // Passing null for the progress function is allowed and simply gives no reports.
  const IndexOutcome run = Make().IndexWithProgress(kCtx, vault_, nullptr,
                                                    [](std::string_view path) { return path == "a.pdf"; });
  ASSERT_FALSE(run.Err) << run.Err.Message();
  EXPECT_EQ(run.Value.Extracted, 1);
  EXPECT_EQ(Row("a.pdf"), "||");  // recorded by discovery, not cut
  EXPECT_EQ(Row("b.pdf").substr(0, 12), "reader/text|");
}

TEST_F(FileTextTest, FailuresEndTheRunWithTheCountsReached) {
  Write("a.pdf", "a");
  AddText("a.pdf", "text", Prose("", 30));
  Write("b.md", "# B\n");
  texts_->FailIsTextSource(base::NewError("versions unreadable"));
  const IndexOutcome run = Make().Execute(kCtx, vault_);
  EXPECT_EQ(run.Err.Message(), "find the text of b.md: versions unreadable");
  // The PDF was recorded before the question about the note failed, and the outcome keeps that
  // count beside the error.
  EXPECT_EQ(run.Value.Recorded, 1);

  // An empty error switches the failure off, so the next run can only end because of the cancelled
  // context.
  texts_->FailIsTextSource({});
  auto [ctx, cancel] = base::WithCancel(kCtx);
  cancel();
  const IndexOutcome cancelled = Make().Execute(ctx, vault_);
  EXPECT_TRUE(base::Is(cancelled.Err, base::ErrCanceled())) << cancelled.Err.Message();
  EXPECT_EQ(cancelled.Value.Extracted, 0);
}

TEST(ChunksOfTest, HeadingsGiveLocationsAndOpenings) {
  shared::note::domain::TextVersion v;
  v.PluginID = "p";
  v.Key = "k";
  std::string one;
  std::string two;
  std::string three;
  for (int i = 0; i < 10; ++i) one += base::Sprintf("alpha%d ", i);
  for (int i = 0; i < 10; ++i) two += base::Sprintf("beta%d ", i);
  for (int i = 0; i < 10; ++i) three += base::Sprintf("gamma%d ", i);
  // The empty first segment adds no text, so "Intro" opens at 0. The third has no heading of its
  // own and stays under "Intro".
  const shared::note::domain::VersionText text(v, {{"", "", {}}, {one, "Intro", {}}, {two, "", {}}, {three, "Next", {}}});
  domain::chunking::Legibility legibility;
  legibility.Dirty = -1;
  const auto chunks = ChunksOf(domain::chunking::Sizes{8, 4, 2, 1, 1000}.Resolve(), legibility, text);
  ASSERT_FALSE(chunks.empty());
  EXPECT_EQ(chunks.front().Start, 0);
  EXPECT_EQ(chunks.front().Opens, (std::vector<std::string>{"Intro"}));
  EXPECT_EQ(chunks.front().Location, "Intro");
  // Segments are joined without anything between them. Ten words of 7 bytes and ten of 6 put the
  // start of "Next" at 70 + 60 = 130.
  const int64_t next_at = static_cast<int64_t>(one.size() + two.size());
  bool saw_beta = false;
  for (const auto& c : chunks) {
    EXPECT_EQ(c.Text, text.Text().substr(static_cast<size_t>(c.Start), static_cast<size_t>(c.Length)));
    // Covers chunks that begin in the segment without a heading, from 70 up to 130, which must
    // still be placed under "Intro".
    if (c.Start > 0 && c.Start < next_at) {
      EXPECT_EQ(c.Location, "Intro") << c.Start;
    }
    if (c.Start == next_at) {
      EXPECT_EQ(c.Opens, (std::vector<std::string>{"Next"}));
    }
    for (const auto& s : c.Small) {
      EXPECT_TRUE(s.Opens.empty());
      saw_beta = saw_beta || s.Text.starts_with("beta");
      // A small chunk is placed by its own start, not by that of the large chunk around it.
      EXPECT_EQ(s.Location, text.Locate(s.Start));
    }
  }
  // Makes sure the loop really met a small chunk that begins in the segment without a heading;
  // otherwise its checks could pass without touching that case.
  EXPECT_TRUE(saw_beta);
}

TEST(NoTextReadersTest, FilesHaveNoTextButAHash) {
  base::testing::TempTree tree({base::testing::File("a.pdf", "content")});
  auto texts = NoTextReaders(std::make_shared<vaultreader::Readers>())
                   .Open(shared::note::domain::Vault{VaultID("V"), "v", tree.Path().string()});
  ASSERT_TRUE(texts) << texts.error().Message();
  // Having no text is a plain false here, not an error, so a run can go on with the file.
  EXPECT_EQ((*texts)->IsTextSource(kCtx, "a.pdf"), base::Result<bool>(false));
  EXPECT_EQ((*texts)->GetContentHash(kCtx, "a.pdf"), base::Result<std::string>(HashContent("content")));
  auto missing = (*texts)->GetContentHash(kCtx, "b.pdf");
  ASSERT_FALSE(missing);
  // A missing file keeps the error of the file system, distinct from the one for a missing text
  // checked below.
  EXPECT_TRUE(base::Is(missing.error(), base::ErrNotExist()));
  for (auto err : {base::ErrorOf((*texts)->GetLiveText(kCtx, "a.pdf", "h")),
                   base::ErrorOf((*texts)->FindLiveVersion(kCtx, "a.pdf", "h")),
                   base::ErrorOf((*texts)->GetVersionText(kCtx, "a.pdf", shared::note::domain::TextVersionID("p/k")))}) {
    EXPECT_TRUE(base::Is(err, port::text::ErrNoSuchText()));
  }
}

}  // namespace
}  // namespace quorl::core::kernel::usecase::filetext
