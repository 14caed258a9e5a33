// A rename whose link repair is cut short by the program's end: another
// process renames the note and is killed at a chosen point of the repair;
// the vault's next opening (its scan, then the recorded repairs) leaves
// every link reaching the renamed note and every linking note whole.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "base/format.h"
#include "core/kernel/adapter/index/open.h"
#include "core/kernel/container/testing/note/real_vault.h"
#include "core/kernel/usecase/note/move.h"

namespace quorl::core::kernel::usecase::note {
namespace {

namespace fs = std::filesystem;
namespace domain = shared::note::domain;
namespace vaultwriter = internal::adapter::filesystem::vaultwriter;
using base::testing::File;

constexpr int kNotes = 24;

// A linking note, with its links to name; the one in a code span is no link
// and stays as written.
std::string Linking(int i, const std::string& name) {
  if (i % 2 == 0) {
    return base::Sprintf("---\nid: N%d\n---\nSee [[%s]], [[%s#Part|there]] and `[[Target]]`.\n", i, name, name);
  }
  return base::Sprintf("---\nlinks:\n  - to: \"[[%s]]\"\n    role: ref\n---\nAlso [[%s]].\n", name, name);
}

std::string NoteName(int i) { return base::Sprintf("n%02d.md", i); }

// Where the renaming process stops for good.
struct KillPoint {
  std::string name;
  bool before_move = false;  // the repair recorded, the note not moved yet
  int writes = 0;             // linking notes rewritten before it stops
  bool before_index = false;  // every note rewritten, the index not told
};

void PrintTo(const KillPoint& kill, std::ostream* os) { *os << kill.name; }

// Stops the process at its kill point: tells the test, then waits for the
// signal that ends it.
[[noreturn]] void Stall(int fd) {
  const char c = 's';
  (void)!::write(fd, &c, 1);
  for (;;) ::pause();
}

// The vault writers of the renaming process, which stop before the note
// write after the given number.
class Stalling final : public port::vaultport::MoveWriting {
 public:
  Stalling(std::shared_ptr<vaultwriter::VaultWriters> inner, int writes, int fd)
      : inner_(std::move(inner)), writes_(writes), fd_(fd) {}
  base::Result<base::Hold> Lock(const base::Context& ctx, const Vault& vault) const override {
    return inner_->Lock(ctx, vault);
  }
  base::Result<std::shared_ptr<port::vaultport::FileMover>> OpenFileMover(const Vault& vault) const override {
    return inner_->OpenFileMover(vault);
  }
  base::Result<std::shared_ptr<port::vaultport::NoteWriter>> OpenNoteWriter(const Vault& vault) const override {
    QUORL_ASSIGN_OR_RETURN(auto writer, inner_->OpenNoteWriter(vault));
    return std::shared_ptr<port::vaultport::NoteWriter>(std::make_shared<Writer>(std::move(writer), this));
  }

 private:
  struct Writer final : port::vaultport::NoteWriter {
    Writer(std::shared_ptr<port::vaultport::NoteWriter> w, const Stalling* o) : inner(std::move(w)), owner(o) {}
    base::Result<void> Create(const base::Context& ctx, std::string_view path, std::string_view content) override {
      return inner->Create(ctx, path, content);
    }
    base::Result<port::vaultport::WriteResult> Write(const base::Context& ctx, std::string_view path,
                                                     std::string_view content, const FileStat& expected) override {
      if (owner->written_.fetch_add(1) == owner->writes_) Stall(owner->fd_);
      return inner->Write(ctx, path, content, expected);
    }
    std::shared_ptr<port::vaultport::NoteWriter> inner;
    const Stalling* owner;
  };
  std::shared_ptr<vaultwriter::VaultWriters> inner_;
  int writes_;
  int fd_;
  mutable std::atomic<int> written_{0};
};

// The journal of the renaming process, which may stop once the repair is
// recorded.
class StallingJournal final : public port::vault::RepairJournal {
 public:
  StallingJournal(std::shared_ptr<vaultwriter::VaultWriters> inner, bool stall, int fd)
      : inner_(std::move(inner)), stall_(stall), fd_(fd) {}
  base::Result<std::string> BeginRepair(const base::Context& ctx, const Vault& vault,
                                        const std::vector<port::vault::PendingMove>& moves) const override {
    auto begun = inner_->BeginRepair(ctx, vault, moves);
    if (stall_) Stall(fd_);
    return begun;
  }
  base::Result<void> EndRepair(const base::Context& ctx, const Vault& vault, const std::string& name) const override {
    return inner_->EndRepair(ctx, vault, name);
  }
  base::Result<std::vector<port::vault::PendingRepair>> ListRepairs(const base::Context& ctx,
                                                                   const Vault& vault) const override {
    return inner_->ListRepairs(ctx, vault);
  }

 private:
  std::shared_ptr<vaultwriter::VaultWriters> inner_;
  bool stall_;
  int fd_;
};

// The renaming process: the program's own parts over the vault's folder and
// index file, opened afresh in that process.
[[noreturn]] void RenameInChild(const Vault& vault, const std::string& index_path, const KillPoint& kill, int fd) {
  const base::Context ctx = base::Context::Background();
  auto db = adapter::index::Open(ctx, index_path, {});
  if (!db) ::_exit(3);
  auto queries = std::make_shared<adapter::index::note::Queries>((*db)->NoteQueries());
  auto sources = std::make_shared<adapter::index::Sources>((*db)->Sources());
  auto writers = std::make_shared<vaultwriter::VaultWriters>(vaultwriter::Options{},
                                                             std::make_shared<vaultwriter::Locks>());
  const internal::adapter::filesystem::vaultreader::Readers readers;
  auto stalling = std::make_shared<Stalling>(writers, kill.before_move || kill.before_index ? -1 : kill.writes, fd);
  auto journal = std::make_shared<StallingJournal>(writers, kill.before_move, fd);
  MovePorts p;
  p.readers = &readers;
  p.writers = stalling.get();
  p.links = queries.get();
  p.names = queries.get();
  p.sources = sources.get();
  p.index = [&](const base::Context&, const Vault&, const std::vector<std::string>&) -> base::Result<void> {
    if (kill.before_index) Stall(fd);
    return base::Ok();
  };
  p.journal = journal.get();
  auto move = std::make_shared<Move>(p);
  Rename rename(*move, p, nullptr);
  Renamed renamed = rename.Execute(ctx, vault, "Target.md", "Renamed");
  const char c = renamed.Err ? 'e' : 'd';
  (void)!::write(fd, &c, 1);
  ::_exit(0);
}

class ResumeTest : public ::testing::TestWithParam<KillPoint> {
 protected:
  ResumeTest() {
    std::vector<base::testing::TreeEntry> files{File("Target.md", "---\nid: T1\n---\n# Target\n")};
    for (int i = 0; i < kNotes; ++i) files.push_back(File(NoteName(i), Linking(i, "Target")));
    vault = std::make_unique<container::testing::note::RealVault>(files);
  }

  MovePorts Ports() {
    MovePorts p;
    p.readers = vault->readers().get();
    p.writers = vault->writers().get();
    p.links = vault->queries().get();
    p.names = vault->queries().get();
    p.sources = vault->sources().get();
    p.index = vault->Updater();
    p.journal = vault->writers().get();
    return p;
  }

  // The vault's next opening: its scan of every file, then the repairs.
  void Reopen() {
    std::vector<std::string> paths{"Target.md", "Renamed.md"};
    for (int i = 0; i < kNotes; ++i) paths.push_back(NoteName(i));
    auto scanned = vault->refresh()->Execute(ctx, vault->vault(), paths);
    ASSERT_FALSE(scanned.Err) << scanned.Err.Message();
    ResumeRepairs resume(Ports());
    base::Error err = resume.FinishRepairs(ctx, vault->vault());
    ASSERT_FALSE(err) << err.Message();
  }

  size_t Recorded() {
    auto pending = vault->writers()->ListRepairs(ctx, vault->vault());
    EXPECT_TRUE(pending) << pending.error().Message();
    return pending ? pending->size() : 0;
  }

  std::unique_ptr<container::testing::note::RealVault> vault;
  base::Context ctx = base::Context::Background();
};

TEST_P(ResumeTest, TheNextOpeningFinishesTheRepair) {
  const KillPoint& kill = GetParam();
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(pipe_fds[0]);
    RenameInChild(vault->vault(), vault->index().path(), kill, pipe_fds[1]);
  }
  ::close(pipe_fds[1]);
  // The child says when it reached its kill point; it never goes on past it.
  char said = 0;
  const ssize_t got = ::read(pipe_fds[0], &said, 1);
  ::close(pipe_fds[0]);
  ::kill(child, SIGKILL);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_EQ(got, 1);
  ASSERT_EQ(said, 's') << "the rename ended before its kill point";

  // What the killed rename left: the record, and the notes it rewrote.
  EXPECT_EQ(Recorded(), 1u);
  int rewritten = 0;
  for (int i = 0; i < kNotes; ++i) rewritten += vault->Read(NoteName(i)) == Linking(i, "Renamed") ? 1 : 0;
  EXPECT_EQ(rewritten, kill.before_index ? kNotes : kill.writes);
  EXPECT_EQ(vault->Exists("Target.md"), kill.before_move);

  Reopen();
  EXPECT_EQ(Recorded(), 0u);
  const std::string name = kill.before_move ? "Target" : "Renamed";
  const std::string path = name + ".md";
  EXPECT_TRUE(vault->Exists(path));
  for (int i = 0; i < kNotes; ++i) {
    SCOPED_TRACE(NoteName(i));
    EXPECT_EQ(vault->Read(NoteName(i)), Linking(i, name));
    auto links = vault->queries()->GetLinks(ctx, vault->vault().ID, NoteName(i));
    ASSERT_TRUE(links) << links.error().Message();
    ASSERT_FALSE(links->empty());
    for (const auto& l : *links) EXPECT_EQ(l.To, path) << l.Target.Value;
  }
  auto back = vault->queries()->GetBacklinks(ctx, vault->vault().ID, path);
  ASSERT_TRUE(back) << back.error().Message();
  std::set<std::string> holders;
  for (const auto& l : *back) holders.insert(l.From);
  EXPECT_EQ(holders.size(), static_cast<size_t>(kNotes));

  // Run again over notes already rewritten, the repair changes nothing.
  port::vault::PendingMove again{.From = "Target.md", .To = path, .Links = {}};
  for (int i = 0; i < kNotes; ++i) again.Links.push_back({NoteName(i), {domain::kSchemeName, "Target"}});
  ASSERT_TRUE(vault->writers()->BeginRepair(ctx, vault->vault(), {again}));
  Reopen();
  EXPECT_EQ(Recorded(), 0u);
  for (int i = 0; i < kNotes; ++i) EXPECT_EQ(vault->Read(NoteName(i)), Linking(i, name)) << NoteName(i);
}

INSTANTIATE_TEST_SUITE_P(KillPoints, ResumeTest,
                         ::testing::Values(KillPoint{"BeforeTheMove", true, 0, false},
                                           KillPoint{"BeforeAnyNote", false, 0, false},
                                           KillPoint{"AfterOneNote", false, 1, false},
                                           KillPoint{"HalfWay", false, kNotes / 2, false},
                                           KillPoint{"BeforeTheLastNote", false, kNotes - 1, false},
                                           KillPoint{"BeforeTheIndexUpdate", false, 0, true}),
                         [](const ::testing::TestParamInfo<KillPoint>& info) { return info.param.name; });

}  // namespace
}  // namespace quorl::core::kernel::usecase::note
