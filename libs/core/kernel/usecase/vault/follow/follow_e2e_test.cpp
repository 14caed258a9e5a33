// The follow loop end to end: a real corpus in a temporary vault, the real
// index, the vault watch over inotify, and changes made through the shell.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/testing/eventually.h"
#include "base/testing/temp_tree.h"
#include "core/kernel/adapter/index/testing/temp_index.h"
#include "core/kernel/internal/adapter/filesystem/vaultreader/vaultreader.h"
#include "core/kernel/internal/adapter/filesystem/vaultwatch/vaultwatch.h"
#include "core/kernel/internal/adapterlib/watchhub/watchhub.h"
#include "core/kernel/usecase/vault/follow/follow.h"
#include "core/kernel/usecase/vault/refresh/refresh.h"
#include "core/kernel/usecase/vault/scan/scan.h"
#include "platform/watch/inotify.h"

namespace quorl::core::kernel::usecase::vault::follow {
namespace {

namespace fs = std::filesystem;
using base::testing::Eventually;

// The Markdown of Node.js's API docs, unpacked from the nodejs-doc package by scripts/setup.
constexpr char kCorpus[] = QUORL_SOURCE_DIR "/third_party/nodejs-doc/usr/share/doc/nodejs/api";

// Returns the raw status of std::system. 0 means success, and a chain joined with && gives 0 only
// when each of its parts succeeded.
int Shell(const std::string& command) { return std::system(command.c_str()); }

class FollowEndToEnd : public ::testing::Test {
 protected:
  // Builds the files and wires the parts, but opens nothing: watching and reading start when the
  // test calls Begin, Run and Read.
  void SetUp() override {
    // Either form of fs.md will do. A fatal failure here keeps the test body from running, but
    // TearDown still runs, with no cancel function and no thread.
    if (!fs::exists(fs::path(kCorpus) / "fs.md.gz") && !fs::exists(fs::path(kCorpus) / "fs.md")) {
      GTEST_FAIL() << "the Node.js API docs are not unpacked in " << kCorpus << " (scripts/setup unpacks them)";
    }
    root = fs::canonical(tree.Path()).string();
    // The pattern *.md* takes the compressed pages too, and gunzip turns fs.md.gz into fs.md, the
    // name that the edits and links in the test rely on.
    ASSERT_EQ(Shell("mkdir -p '" + root + "/api' '" + root + "/extra/inner' && cp '" + std::string(kCorpus) + "'/*.md* '" + root +
                    "/api/' && gunzip -f '" + root + "/api/'*.gz"),
              0);
    // The unnamed stream closes at the end of the statement, so the file is complete before
    // anything reads the vault.
    std::ofstream(root + "/extra/inner/tucked.md") << "# Tucked\n\nquorlfoldermark lives here\n";
    // The explicit length is needed because the literal holds NUL bytes: 8 bytes, two NULs and the
    // 6 of "binary" make 16. Without it the string would stop after the first 8.
    std::ofstream(root + "/logo.png", std::ios::binary) << std::string("\x89PNG\r\n\x1a\n\0\0binary", 16);
    std::ofstream(root + "/api/data.bin", std::ios::binary) << std::string(4096, '\0');

    auto& db = index.db();
    auto readers = std::make_shared<internal::adapter::filesystem::vaultreader::Readers>();
    auto vaults = std::make_shared<adapter::index::vault::Repository>(db.Vaults());
    auto plain = std::make_shared<adapter::index::note::Repository>(db.Notes());
    // Wraps the repository that the scan writes to directly. The refresh and the opener must hold
    // this same object, since the opening learns from it what was written during the first read.
    auto buffered = std::make_shared<adapter::index::note::Buffered>(plain);
    auto sources = std::make_shared<adapter::index::Sources>(db.Sources());
    scan::Ports scan_ports{readers,
                           vaults,
                           plain,
                           std::make_shared<adapter::index::note::Queries>(db.NoteQueries()),
                           std::make_shared<adapter::index::DatabaseMaintenance>(db.Maintenance()),
                           sources};
    refresh::Ports refresh_ports{readers, vaults, buffered, sources, sources, std::make_shared<base::RealClock>()};
    hub = std::make_shared<internal::adapterlib::watchhub::Hub>(std::make_shared<platform::watch::Inotify>());

    opener.watcher = std::make_shared<internal::adapter::filesystem::vaultwatch::Watcher>(
        internal::adapter::filesystem::vaultconfig::Options{}, hub);
    // Scan and refresh are given equal CutNotes, so a note is cut the same way whichever of them
    // indexes it.
    opener.scan = std::make_shared<scan::Scan>(scan_ports, domain::chunking::CutNotes{}, false,
                                               std::make_shared<scan::Walks>());
    opener.Buffered = buffered;
    opener.Refresh = std::make_shared<refresh::Refresh>(refresh_ports, domain::chunking::CutNotes{},
                                                        std::make_shared<refresh::Ledger>());
    vault = {shared::note::domain::VaultID("nodejs"), "nodejs", root};
  }

  // The order matters: Run ends on the cancel, the join waits for it, and only then is the opening
  // let go. Both guards cover a test that stopped before it set these members. Destroying a thread
  // that is still joinable would end the process.
  void TearDown() override {
    if (cancel) cancel();
    if (loop.joinable()) loop.join();
    open.reset();
  }

  // Gives each path once, in the order of its first hit, so hits in a, b, a become {a, b}. A
  // failed search returns a single made-up entry, which matches neither an expected path nor an
  // empty list and shows the error in the test's output.
  std::vector<std::string> Find(const std::string& word) {
    adapter::index::chunk::Search search(index.db().read());
    auto hits = search.FindLexical(base::Context::Background(), vault.ID, {.Text = word, .Limit = 50});
    std::vector<std::string> paths;
    if (!hits) return {"(failed: " + hits.error().Message() + ")"};
    for (const auto& h : *hits) {
      if (std::find(paths.begin(), paths.end(), h.Path) == paths.end()) paths.push_back(h.Path);
    }
    return paths;
  }
  // A failed query gives an empty list, just as a note without backlinks does.
  std::vector<std::string> BacklinksOf(const std::string& path) {
    auto links = index.db().NoteQueries().GetBacklinks(base::Context::Background(), vault.ID, path);
    std::vector<std::string> from;
    if (links) {
      for (const auto& l : *links) from.push_back(l.From);
    }
    return from;
  }
  int Reloads() {
    std::lock_guard lock(mu);
    return reloads;
  }

  // Declared first and so destroyed last: the directory outlives the index, the hub and the
  // opening.
  base::testing::TempTree tree;
  std::string root;
  adapter::index::testing::TempIndex index;
  std::shared_ptr<internal::adapterlib::watchhub::Hub> hub;
  VaultOpener opener;
  Vault vault;
  std::shared_ptr<OpenVault> open;
  base::CancelFunc cancel;
  std::thread loop;
  // Guards reloads, seen and failures, which the follow's reports fill while the test's thread
  // reads.
  std::mutex mu;
  int reloads = 0;
  std::vector<std::string> seen;
  std::vector<std::string> failures;
};

TEST_F(FollowEndToEnd, EveryChangeThroughTheShellReachesTheIndex) {
  // The cancel function goes into the fixture at once, so TearDown can stop the loop even when an
  // ASSERT leaves the test early.
  auto [ctx, cancel_fn] = base::WithCancel(base::Context::Background());
  cancel = cancel_fn;
  // What the follow reports, kept under the fixture's lock.
  using Fixture = std::remove_reference_t<decltype(*this)>;
  // Holds the test's own class rather than FollowEndToEnd: the fixture's members are protected,
  // and a local class of this test may reach them only through the derived type.
  class Heard final : public FollowReports {
   public:
    explicit Heard(Fixture& f) : f_(f) {}
    void Changed(const VaultChanges& c) override {
      std::lock_guard lock(f_.mu);
      if (c.ShouldReload) ++f_.reloads;
      for (const auto& p : c.Paths) f_.seen.push_back(p);
    }
    // An empty error reports a step that succeeded, so only real errors are kept.
    void Failed(const base::Error& e) override {
      std::lock_guard lock(f_.mu);
      if (e) f_.failures.push_back(e.Message());
    }

   private:
    Fixture& f_;
  };
  // The watch is set up before the first read, so a change made while the corpus is being read is
  // not missed.
  open = opener.Begin(ctx, vault, std::make_shared<Heard>(*this));
  ASSERT_FALSE(open->GetUnwatchedReason()) << open->GetUnwatchedReason().Message();
  // Run blocks until its context is cancelled, so it needs a thread of its own beside the first
  // read.
  loop = std::thread([this, ctx] { open->Run(ctx); });
  int progress = 0;
  auto read = open->Read(ctx, [&] { ++progress; });
  ASSERT_FALSE(read.Err) << read.Err.Message();
  // A lower bound, because the number of pages depends on the installed package. The index starts
  // empty, so every note found must also be indexed.
  EXPECT_GE(read.Value.Notes, 50);
  EXPECT_EQ(read.Value.Indexed, read.Value.Notes);
  // The two assets are logo.png and api/data.bin.
  EXPECT_EQ(read.Value.Assets, 2);
  EXPECT_GE(progress, 1);
  EXPECT_EQ(Find("quorlfoldermark"), std::vector<std::string>{"extra/inner/tucked.md"});

  // Edit.
  // sed writes a temporary file beside the note and renames it over it.
  ASSERT_EQ(Shell("sed -i '1a The word quorleditmark now stands in this plain sentence.' '" + root + "/api/fs.md'"), 0);
  // The index catches up some time after the command returns, so each result is polled for.
  // Comparing the whole list also shows that no other note gained the word.
  EXPECT_TRUE(Eventually([&] { return Find("quorleditmark") == std::vector<std::string>{"api/fs.md"}; },
                         std::chrono::seconds(20)))
      << testing::PrintToString(Find("quorleditmark")) << testing::PrintToString(seen)
      << testing::PrintToString(Find("quorlfoldermark"));
  // Create, with a link.
  ASSERT_EQ(Shell("printf '# Fresh\\n\\nquorlnewmark see [[fs]]\\n' > '" + root + "/api/fresh.md'"), 0);
  EXPECT_TRUE(Eventually([&] { return Find("quorlnewmark") == std::vector<std::string>{"api/fresh.md"}; },
                         std::chrono::seconds(20)));
  // The link [[fs]] names neither folder nor extension and must still resolve to api/fs.md.
  EXPECT_TRUE(Eventually([&] {
    const auto from = BacklinksOf("api/fs.md");
    return std::find(from.begin(), from.end(), "api/fresh.md") != from.end();
  }));
  // Rename.
  ASSERT_EQ(Shell("mv '" + root + "/api/fresh.md' '" + root + "/api/renamed.md'"), 0);
  // Equality with the one new path also proves that the old path has left the index.
  EXPECT_TRUE(Eventually([&] { return Find("quorlnewmark") == std::vector<std::string>{"api/renamed.md"}; },
                         std::chrono::seconds(20)));
  EXPECT_TRUE(Eventually([&] {
    const auto from = BacklinksOf("api/fs.md");
    return std::find(from.begin(), from.end(), "api/renamed.md") != from.end() &&
           std::find(from.begin(), from.end(), "api/fresh.md") == from.end();
  }));
  // Move a folder: its old place is a known folder gone, so the whole vault
  // is read once more.
  ASSERT_EQ(Reloads(), 0);
  // The count was still 0 after the edit, the creation and the rename, so the single reload
  // awaited below belongs to this move.
  ASSERT_EQ(Shell("mv '" + root + "/extra' '" + root + "/elsewhere'"), 0);
  EXPECT_TRUE(Eventually(
      [&] { return Find("quorlfoldermark") == std::vector<std::string>{"elsewhere/inner/tucked.md"}; },
      std::chrono::seconds(20)));
  EXPECT_TRUE(Eventually([&] { return Reloads() == 1; }));
  // Delete.
  ASSERT_EQ(Shell("rm '" + root + "/api/renamed.md'"), 0);
  EXPECT_TRUE(Eventually([&] { return Find("quorlnewmark").empty(); }, std::chrono::seconds(20)));
  // Other pages may link to fs.md, so only the deleted note has to be gone from the list.
  EXPECT_TRUE(Eventually([&] { return BacklinksOf("api/fs.md").empty() || [&] {
    const auto from = BacklinksOf("api/fs.md");
    return std::find(from.begin(), from.end(), "api/renamed.md") == from.end();
  }(); }));
  EXPECT_EQ(Reloads(), 1);
  // The loop is still running, so the lock is needed. It is released when the body ends, before
  // TearDown joins a thread that may be waiting for it. The message, with its front(), is
  // evaluated only if the check fails.
  std::lock_guard lock(mu);
  EXPECT_TRUE(failures.empty()) << failures.front();
}

}  // namespace
}  // namespace quorl::core::kernel::usecase::vault::follow
