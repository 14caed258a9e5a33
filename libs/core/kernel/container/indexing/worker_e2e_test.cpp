// The indexing worker end to end: the nodejs API docs and three binary files
// in a temporary vault, the real index, and the reading as the program
// composes it (vault scan, file-text index, embedding pipeline) with the
// deterministic hashed source. The vectors are counted by an independent
// SQLite client reading the index file.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/format.h"
#include "base/scope_exit.h"
#include "base/testing/eventually.h"
#include "base/testing/fake_clock.h"
#include "base/testing/temp_tree.h"
#include "core/kernel/adapter/index/sources.h"
#include "core/kernel/adapter/index/testing/sqlite_probe.h"
#include "core/kernel/adapter/index/testing/temp_index.h"
#include "core/kernel/container/indexing/indexing.h"
#include "core/kernel/domain/searchsource/testing/hashed_source.h"
#include "core/kernel/internal/adapter/filesystem/derivedfile/store.h"
#include "core/kernel/internal/adapter/filesystem/vaultreader/vaultreader.h"
#include "core/kernel/port/text/testing/fakes.h"
#include "core/kernel/usecase/indexing/testing/counts.h"
#include "core/kernel/usecase/indexing/testing/readings.h"
#include "core/kernel/usecase/indexing/testing/window.h"

namespace quorl::core::kernel::container::indexing {
namespace {

namespace fs = std::filesystem;
namespace derivedfile = internal::adapter::filesystem::derivedfile;
using base::testing::Eventually;
using usecase::indexing::testing::FakeWindow;
using namespace std::chrono_literals;

// The Markdown of Node.js's API docs, unpacked from the nodejs-doc package by scripts/setup.
constexpr char kCorpus[] = QUORL_SOURCE_DIR "/third_party/nodejs-doc/usr/share/doc/nodejs/api";
constexpr char kVaultID[] = "01HZX0000000000000000000E2";
// Embedding thousands of chunks takes longer than the usual wait.
constexpr auto kSettle = std::chrono::seconds(120);

// Gives back the status of std::system, which is 0 when the command succeeded.
int Shell(const std::string& command) { return std::system(command.c_str()); }

// The hashed source, keeping the path of every text it was asked to embed.
class RecordingSource : public domain::searchsource::testing::HashedSource {
 public:
  RecordingSource() : HashedSource(64) {}
  base::Result<domain::searchsource::Vectors> IndexTexts(const base::Context& ctx,
                                                         const domain::searchsource::Place& place,
                                                         const std::vector<domain::searchsource::Text>& texts) override {
    {
      // The embedding runs on the session's thread while the test reads the paths from its own,
      // hence the lock. It is let go before the base class does the embedding, so Paths does not
      // wait for that work.
      std::lock_guard lock(mu_);
      for (const auto& t : texts) paths_.push_back(t.Path);
    }
    return HashedSource::IndexTexts(ctx, place, texts);
  }
  // Returns a copy, so that a test can go through the list while the worker adds to it.
  std::vector<std::string> Paths() const {
    std::lock_guard lock(mu_);
    return paths_;
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::string> paths_;
};

// The vector counts of the index file, read by the independent client: the
// small chunks, those whose text has a vector, and those that also have a
// coarse row; -1 each when the client failed.
struct FileCounts {
  int64_t chunks = -1;
  int64_t with_vector = -1;
  int64_t with_coarse = -1;
};

class WorkerEndToEnd : public ::testing::Test {
 protected:
  // Composes the worker over real parts: the temporary index, the vault readers, the scan and the
  // reading opener. Replaced are the model, the window, the clock and the texts of reader plugins.
  // The scan is kept in scan_ as well, because the session's notes and the test's own rescan go
  // through the same object.
  void SetUp() override {
    ASSERT_TRUE(index_);
    // Resolves links in the temporary path, so that the vault, its reader and the shell commands
    // all use one spelling of the folder.
    root_ = fs::canonical(tree_.Path()).string();
    vault_ = {shared::note::domain::VaultID(kVaultID), "nodejs", root_};
    fs::create_directories(root_ + "/.quorl");
    // The id in the vault's own config is the one in vault_, so the folder and the index speak of
    // the same vault. It is written before the reader opens the folder.
    std::ofstream(root_ + "/.quorl/config.json") << base::Sprintf(R"({"v":1,"id":"%s"})", kVaultID) << "\n";

    auto reader = internal::adapter::filesystem::vaultreader::Open(root_, {});
    ASSERT_TRUE(reader) << reader.error().Message();
    texts_ = std::make_shared<port::text::testing::FakeVaultTexts>(*reader);

    auto& db = index_.db();
    auto readers = std::make_shared<internal::adapter::filesystem::vaultreader::Readers>();
    auto sources = std::make_shared<adapter::index::Sources>(db.Sources());
    usecase::vault::scan::Ports scan_ports{readers,
                                           std::make_shared<adapter::index::vault::Repository>(db.Vaults()),
                                           std::make_shared<adapter::index::note::Repository>(db.Notes()),
                                           std::make_shared<adapter::index::note::Queries>(db.NoteQueries()),
                                           std::make_shared<adapter::index::DatabaseMaintenance>(db.Maintenance()),
                                           sources};
    scan_ = std::make_shared<usecase::vault::scan::Scan>(scan_ports, domain::chunking::CutNotes{}, false,
                                                         std::make_shared<usecase::vault::scan::Walks>());
    ReadingParts parts;
    parts.index = index_.shared();
    parts.readers = readers;
    parts.scan = scan_;
    parts.texts = std::make_shared<port::text::testing::FakeReaders>(texts_);
    parts.text_options.legibility.Dirty = -1;

    usecase::indexing::WorkerOptions o;
    o.Reading = NewOpenReading(std::move(parts));
    o.Source = source_;
    usecase::indexing::Embedding embedding(source_, nullptr,
                                           std::make_shared<adapter::index::chunk::Vectors>(db.ChunkVectors()));
    // The wrapper counts into count_calls_ each time the worker asks for the vector counts.
    // WaitForPlan relies on this to see that a step has come as far as planning.
    o.VectorCounts = std::make_unique<usecase::indexing::testing::CountedCounts>(
        std::make_unique<usecase::indexing::VectorCounts>(embedding, window_), count_calls_);
    o.OnIndexChanged = NewIndexChanged(generations_, window_);
    // Events and Clock are raw pointers, so the fixture has to keep the window and the clock alive
    // for as long as the worker.
    o.Events = window_.get();
    o.Clock = &clock_;
    worker_ = std::make_unique<usecase::indexing::Worker>(std::move(o));
  }

  // Runs after a failed assertion too. Without it the thread could still be joinable when the
  // fixture is destroyed, and destroying a joinable std::thread ends the whole program.
  void TearDown() override { Stop(); }

  // The API docs, plus a book and a scanned page whose texts a reader plugin
  // gave, and a file nothing reads.
  bool CopyCorpus() {
    // False means that the docs are not there; a copy that goes wrong is recorded by the
    // expectation below instead.
    if (!fs::exists(fs::path(kCorpus) / "fs.md.gz") && !fs::exists(fs::path(kCorpus) / "fs.md")) return false;
    // The commands are joined by &&, so the first that fails gives the nonzero status. The
    // wildcards stand outside the single quotes, or the shell would not expand them.
    EXPECT_EQ(Shell("mkdir -p '" + root_ + "/api' && cp '" + std::string(kCorpus) + "'/*.md* '" + root_ + "/api/' && gunzip -f '" +
                    root_ + "/api/'*.gz"),
              0);
    AddBinaries();
    return true;
  }

  void AddBinaries() {
    fs::create_directories(root_ + "/media");
    // The length is given because the content holds zero bytes. Built from the pointer alone, the
    // string would end at the first of them, here after the 9 bytes of the first line.
    std::ofstream(root_ + "/media/manual.pdf", std::ios::binary) << std::string("%PDF-1.7\n\0\xff\xfe binary", 20);
    std::ofstream(root_ + "/media/scan.png", std::ios::binary) << std::string("\x89PNG\r\n\x1a\n\0\0binary", 16);
    std::ofstream(root_ + "/media/blob.bin", std::ios::binary) << std::string(4096, '\0');
    // Has to follow the writing of the files, since AddText hashes what is on disk. blob.bin gets
    // no text, so it stands for the file that nothing reads.
    AddText("media/manual.pdf", "Streams and buffers",
            "The manual explains how quorlbookmark streams move data between buffers and sockets.");
    AddText("media/scan.png", "", "A scanned page reads quorlscanmark in its recognised text.");
  }

  void AddText(const std::string& path, const std::string& heading, const std::string& text) {
    shared::note::domain::TextVersion v;
    v.Path = path;
    v.PluginID = "reader";
    v.Key = "text";
    // Ties the text to the file's present bytes: the version names the hash of the content it was
    // derived from.
    v.InputHash = shared::note::domain::HashContent(tree_.Read(path));
    v.CreateTime = base::Time::FromUnixNanos(1);
    texts_->AddVersion(v, {{text, heading, {}}});
  }

  // Sets the session and the cancel function before the thread starts, so that Stop finds both.
  // Call Stop before a second Start: assigning to thread_ while it is joinable would end the
  // program.
  void Start() {
    session_ = worker_->NewSession(vault_);
    auto [ctx, cancel] = base::WithCancel(base::Context::Background());
    cancel_ = cancel;
    // The context is captured by value because the local one goes when Start returns, while the
    // thread runs on.
    thread_ = std::thread([this, ctx] {
      usecase::indexing::testing::ScannedNotes notes(*scan_, vault_);
      session_->Run(ctx, false, notes);
    });
  }

  void Stop() {
    // Makes a second call harmless, as when a test has stopped the session itself and TearDown
    // follows.
    if (!thread_.joinable()) return;
    // The order matters: cancelling lets Run return, join waits until it has, and only then may
    // the session go, because the thread uses it to the end.
    cancel_();
    thread_.join();
    session_.reset();
  }

  // Waits until the worker has planned vectors once more after now: steps
  // run one after another, so every step before has ended by then.
  bool WaitForPlan(int64_t after) {
    // Take after from count_calls_ before causing the step. With after at 3, this returns once the
    // counter reaches 4, or gives false when kSettle has passed.
    return Eventually([&] { return count_calls_ > after; }, kSettle);
  }

  // Runs the independent client with queries that hold no single quote.
  std::vector<std::string> Probe(const std::vector<std::string>& queries) {
    const auto run = adapter::index::testing::RunSqliteProbe(index_.path(), queries);
    EXPECT_EQ(run.status, 0) << run.out;
    // Each query's text is printed as a line of its own, its one row after it.
    std::vector<std::string> lines;
    std::istringstream in(run.out);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    std::vector<std::string> answers;
    // Answers come back in the order of the queries. Each is found by looking for the query's own
    // text in the output and taking the line below it, so a query must fit on one line and give
    // one row.
    for (const std::string& q : queries) {
      std::string answer = "(no answer)";
      // Written as i + 1 < size, so the line after a match exists, and empty output does not make
      // an unsigned size wrap around.
      for (size_t i = 0; i + 1 < lines.size(); ++i) {
        if (lines[i] == q) answer = lines[i + 1];
      }
      answers.push_back(answer);
    }
    return answers;
  }

  FileCounts Counts() {
    // Each query narrows the one before it, so the three numbers can be equal only when no small
    // chunk lacks a vector or a coarse row. The chunks keep their hash as hex text and the vectors
    // as bytes, hence unhex in the comparison.
    const auto answers = Probe({
        "SELECT count(*) FROM chunks c WHERE c.parent_id IS NOT NULL",
        "SELECT count(*) FROM chunks c WHERE c.parent_id IS NOT NULL AND EXISTS (SELECT 1 FROM vectors v WHERE "
        "v.hash = unhex(c.hash))",
        "SELECT count(*) FROM chunks c WHERE c.parent_id IS NOT NULL AND EXISTS (SELECT 1 FROM vectors v WHERE "
        "v.hash = unhex(c.hash)) AND EXISTS (SELECT 1 FROM chunks_vec cv WHERE cv.chunk_id = c.id)",
    });
    FileCounts c;
    c.chunks = std::atoll(answers[0].c_str());
    c.with_vector = std::atoll(answers[1].c_str());
    c.with_coarse = std::atoll(answers[2].c_str());
    return c;
  }

  int64_t ProbeInt(const std::string& query) { return std::atoll(Probe({query})[0].c_str()); }

  base::testing::TempTree tree_;
  std::string root_;
  adapter::index::testing::TempIndex index_;
  shared::note::domain::Vault vault_;
  std::shared_ptr<port::text::testing::FakeVaultTexts> texts_;
  std::shared_ptr<usecase::vault::scan::Scan> scan_;
  std::shared_ptr<RecordingSource> source_ = std::make_shared<RecordingSource>();
  std::shared_ptr<FakeWindow> window_ = std::make_shared<FakeWindow>();
  std::shared_ptr<usecase::indexgeneration::Generations> generations_ =
      std::make_shared<usecase::indexgeneration::Generations>();
  // Declared before worker_, as is window_. Members are destroyed in reverse order, so the worker
  // goes before the objects it points to.
  base::testing::FakeClock clock_;
  // Atomic because the session's thread raises it while the test polls it.
  std::atomic<int64_t> count_calls_{0};
  std::unique_ptr<usecase::indexing::Worker> worker_;
  std::unique_ptr<usecase::indexing::Session> session_;
  base::CancelFunc cancel_;
  std::thread thread_;
};

TEST_F(WorkerEndToEnd, ASessionEmbedsEverythingOnceAndATouchOnlyWhatChanged) {
  // Missing docs fail the test instead of skipping it, so an incomplete setup does not pass
  // unnoticed.
  if (!CopyCorpus()) GTEST_FAIL() << "the Node.js API docs are not unpacked in " << kCorpus << " (scripts/setup unpacks them)";
  const std::string before = generations_->GetGeneration(vault_.ID);

  Start();
  const std::string event = std::string("onIndexChanged:") + kVaultID;
  // The event comes when the index has settled, so the checks below may read the window and the
  // index file without further waiting.
  ASSERT_TRUE(Eventually([&] { return window_->Emitted().size() == 1; }, kSettle)) << window_->Failure();
  EXPECT_EQ(window_->Emitted(), std::vector<std::string>{event});
  EXPECT_NE(generations_->GetGeneration(vault_.ID), before);
  EXPECT_EQ(window_->Failure(), "");
  // The message is evaluated only when the check fails, that is when the list has an entry, so
  // front is not called on an empty list.
  EXPECT_TRUE(window_->TaskErrors().empty()) << window_->TaskErrors().front();
  EXPECT_TRUE(window_->tasks.List().empty());
  EXPECT_EQ(window_->RecordedModel().Description, source_->Describe().String());

  // Every note, and the two texts a reader gave; the third file has none.
  const int64_t notes = ProbeInt("SELECT count(*) FROM notes");
  int64_t markdown = 0;
  // Counts the files on disk, so the expected number of notes follows the installed docs instead
  // of being fixed here.
  for (const auto& e : fs::directory_iterator(root_ + "/api")) markdown += e.path().extension() == ".md" ? 1 : 0;
  EXPECT_GE(markdown, 50);
  EXPECT_EQ(notes, markdown);
  const auto diagnostics = window_->Diagnostics();
  ASSERT_EQ(diagnostics.size(), 2u);
  EXPECT_EQ(diagnostics[0], base::Sprintf("nodejs: %d notes\n", markdown));
  EXPECT_TRUE(diagnostics[1].starts_with("nodejs: 2 file texts, ")) << diagnostics[1];
  EXPECT_TRUE(window_->IsReady());

  // Every small chunk has a vector and a coarse row.
  const FileCounts first = Counts();
  // Guards the two equalities below, which would also hold for an index with no chunks at all.
  EXPECT_GT(first.chunks, 1000);
  EXPECT_EQ(first.with_vector, first.chunks);
  EXPECT_EQ(first.with_coarse, first.chunks);
  const auto asked = source_->Paths();
  EXPECT_NE(std::find(asked.begin(), asked.end(), "media/manual.pdf"), asked.end());
  EXPECT_NE(std::find(asked.begin(), asked.end(), "media/scan.png"), asked.end());
  EXPECT_EQ(std::find(asked.begin(), asked.end(), "media/blob.bin"), asked.end());

  // A second session finds nothing to do.
  Stop();
  // Read after Stop, when no session runs, so neither number can move between here and the next
  // Start.
  const int64_t calls = source_->Calls();
  const int64_t planned = count_calls_;
  Start();
  ASSERT_TRUE(WaitForPlan(planned));
  worker_->WakeSources();  // one more step, so the first has surely ended
  // One plan alone shows that the first step began, not that it ended. With planned at 1, the
  // waits end at counts 2 and 3; the step that made the 2 is over once the 3 appears, so its
  // embedding calls would show up in the next check.
  ASSERT_TRUE(WaitForPlan(planned + 1));
  EXPECT_EQ(source_->Calls(), calls);
  EXPECT_EQ(window_->Emitted().size(), 1u);
  EXPECT_TRUE(window_->tasks.List().empty());

  // Touch one note: one line changed, one paragraph added. The refresh
  // indexes it and wakes the notes; the vectors follow after the quiet.
  const std::string touched = "api/fs.md";
  {
    std::string text = tree_.Read(touched);
    // The first blank line. Inserting at its start adds the word to the end of the line above and
    // leaves the paragraphs divided as they were.
    const size_t at = text.find("\n\n");
    ASSERT_NE(at, std::string::npos);
    text.insert(at, " quorlchangedmark");
    text += "\n\nA new closing paragraph says quorltouchmark once.\n";
    std::ofstream(root_ + "/" + touched, std::ios::trunc) << text;
  }
  // The test does the refresh itself, as the program would after a file change. The worker has not
  // been woken yet, so the counts below show the index between the new chunks and their vectors.
  auto rescanned = scan_->Execute(base::Context::Background(), vault_);
  ASSERT_FALSE(rescanned.Err) << rescanned.Err.Message();
  ASSERT_EQ(rescanned.Value.Indexed, 1);
  const FileCounts stale = Counts();
  // Chunks whose text did not change find their vector by hash and are not counted here, so this
  // is the number of texts that still need embedding.
  const int64_t lacking = stale.chunks - stale.with_vector;
  ASSERT_GE(lacking, 1);
  // The path is spelled in character codes because the probe's queries may not hold a single
  // quote.
  const int64_t of_touched = ProbeInt(
      "SELECT count(*) FROM chunks c JOIN sources s ON s.id = c.source_id WHERE c.parent_id IS NOT NULL AND "
      "s.path = char(97,112,105,47,102,115,46,109,100)");  // "api/fs.md"
  // Fewer than a tenth of the note's small chunks may lack a vector: with 5 lacking, the note must
  // have more than 50.
  EXPECT_LT(lacking * 10, of_touched) << "only a few chunks of the note changed";

  // Marks where the list of embedded paths ends for now; what comes after this index belongs to
  // the touch alone.
  const size_t asked_before = source_->Paths().size();
  worker_->WakeNotes();
  // The worker sets its timer on its own thread. Moving the fake clock before the timer exists
  // would not count towards it, and the wait for the second event would run out.
  ASSERT_TRUE(Eventually([&] { return clock_.PendingTimers() >= 1; }));
  clock_.Advance(8s);
  ASSERT_TRUE(Eventually([&] { return window_->Emitted().size() == 2; }, kSettle)) << window_->Failure();
  const auto all = source_->Paths();
  const std::vector<std::string> now(all.begin() + static_cast<std::ptrdiff_t>(asked_before), all.end());
  // Equal numbers show that each lacking chunk was embedded once and that unchanged text was not
  // sent again.
  EXPECT_EQ(static_cast<int64_t>(now.size()), lacking);
  for (const auto& p : now) EXPECT_EQ(p, touched);
  const FileCounts after = Counts();
  EXPECT_EQ(after.with_vector, after.chunks);
  EXPECT_EQ(after.with_coarse, after.chunks);
  EXPECT_TRUE(window_->TaskErrors().empty());
}

TEST_F(WorkerEndToEnd, AnotherProgramHoldingTheVaultIndexShowsANotice) {
  for (int n = 0; n < 3; ++n) {
    std::ofstream(base::Sprintf("%s/note%d.md", root_, n))
        << base::Sprintf("# Note %d\n\nThe first paragraph of note %d.\n\nThe second paragraph of note %d.\n", n, n, n);
  }
  // The binaries bring derived texts, so the held claim is tested with chunks of both notes and
  // files.
  AddBinaries();
  auto store = derivedfile::OpenDerived(root_, {}, {"core"});
  ASSERT_TRUE(store) << store.error().Message();

  // The other program: holds the claim until told to end.
  int ready[2];
  // One pipe for each direction: over ready the child tells whether it got the claim, over finish
  // the parent tells it to end.
  int finish[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(finish), 0);
  // Forked before Start, so the session's thread does not exist yet. A child gets only the thread
  // that called fork, and a lock held by another one would stay locked in it.
  const pid_t holder = ::fork();
  ASSERT_GE(holder, 0);
  if (holder == 0) {
    // held lives until the child exits, and with it the claim. A separate process is needed to
    // play the other program.
    auto held = (*store)->ClaimName(base::Context::Background(), derivedfile::kIndexingClaim);
    const char status = held ? 'y' : 'n';
    (void)!::write(ready[1], &status, 1);
    // Blocks until the parent writes its byte. The child then leaves through _exit, which skips
    // the destructors and exit handlers that belong to the parent's test run.
    char done;
    (void)!::read(finish[0], &done, 1);
    ::_exit(0);
  }
  char status = 0;
  // Waits for the child's answer, so the claim is certainly held before the session starts.
  ASSERT_EQ(::read(ready[0], &status, 1), 1);
  ASSERT_EQ(status, 'y');
  bool released = false;
  auto release = [&] {
    // Called once in the test and again by the scope guard. The flag is captured by reference, so
    // the second call sees it and does not wait for a child that is already gone.
    if (released) return;
    released = true;
    (void)!::write(finish[1], "x", 1);
    int wstatus = 0;
    // Returns when the child has ended. After that its claim is no longer held, and the worker can
    // be woken without a race.
    EXPECT_EQ(::waitpid(holder, &wstatus, 0), holder);
  };
  // A failed assertion below must not leave the holder waiting.
  base::ScopeExit ending(release);

  Start();
  // The event still comes although nothing could be embedded, because the notes and texts
  // themselves were indexed.
  ASSERT_TRUE(Eventually([&] { return window_->Emitted().size() == 1; }, kSettle)) << window_->Failure();
  auto notice = window_->Find(usecase::indexing::kBusyTaskID);
  ASSERT_TRUE(notice.has_value());
  EXPECT_EQ(notice->About, "another program is indexing this vault");
  EXPECT_EQ(notice->Kind, domain::task::TaskKind::kNotice);
  EXPECT_FALSE(notice->Cancel);
  // The notice takes the place of the embedding task and is not an error: neither the task errors
  // nor the failure may be set.
  EXPECT_FALSE(window_->Find(usecase::indexing::kVectorsTaskID).has_value());
  EXPECT_TRUE(window_->TaskErrors().empty()) << window_->TaskErrors().front();
  EXPECT_EQ(window_->Failure(), "");
  const FileCounts held = Counts();
  EXPECT_GT(held.chunks, 0);
  EXPECT_EQ(held.with_vector, 0);
  // No call at all, so the claim is asked for before the model gets any text.
  EXPECT_EQ(source_->Calls(), 0);

  // Once the other program has gone, the next step embeds the vault and the
  // notice goes.
  release();
  // Wakes the worker only after release has returned; a step run earlier could still find the
  // claim taken.
  worker_->WakeSources();
  ASSERT_TRUE(Eventually([&] { return window_->Emitted().size() == 2; }, kSettle)) << window_->Failure();
  EXPECT_FALSE(window_->Find(usecase::indexing::kBusyTaskID).has_value());
  const FileCounts done = Counts();
  // The same number of chunks as before: the second step added vectors and did not cut the notes
  // or texts anew.
  EXPECT_EQ(done.chunks, held.chunks);
  EXPECT_EQ(done.with_vector, done.chunks);
  EXPECT_EQ(done.with_coarse, done.chunks);
  EXPECT_TRUE(window_->tasks.List().empty());
}

}  // namespace
}  // namespace quorl::core::kernel::container::indexing
