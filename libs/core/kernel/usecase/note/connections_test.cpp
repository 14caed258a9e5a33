/*
 * Runs the connection use cases on real files in a temporary vault with a real index, and compares
 * the notes byte for byte afterwards. A test writes and indexes its notes through Notes, runs one
 * use case over a fresh Editor, then reads the files and the recorded index calls. Failures are
 * injected at two points: FailingWriting fails the write of one chosen path, and index_err fails
 * the index update. The order inside a test matters, because links resolve only for notes that are
 * already indexed.
 */
#include "core/kernel/usecase/note/connections.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "base/testing/temp_tree.h"
#include "core/kernel/adapter/index/testing/indexed_vault.h"
#include "core/kernel/adapter/index/testing/temp_index.h"
#include "core/kernel/internal/adapter/filesystem/vaultreader/vaultreader.h"
#include "core/kernel/internal/adapter/filesystem/vaultwriter/locks.h"
#include "core/kernel/internal/adapter/filesystem/vaultwriter/vaultwriter.h"

namespace quorl::core::kernel::usecase::note {
namespace {

namespace fs = std::filesystem;
namespace vaultreader = internal::adapter::filesystem::vaultreader;
namespace vaultwriter = internal::adapter::filesystem::vaultwriter;
namespace domain = shared::note::domain;
using base::testing::TempTree;

Side MakeSide(std::string role, std::string type = "") {
  return Side{.Role = domain::LinkRole(std::move(role)), .Type = std::move(type)};
}

// The real vault writers; a write of fail_path runs before first and then fails.
class FailingWriting final : public port::vaultport::NoteWriting {
 public:
  // Shares the real writers, so everything but the chosen failure behaves as it does on a real
  // vault, locks included.
  explicit FailingWriting(std::shared_ptr<vaultwriter::VaultWriters> inner) : inner_(std::move(inner)) {}
  base::Result<base::Hold> Lock(const base::Context& ctx, const Vault& vault) const override {
    return inner_->Lock(ctx, vault);
  }
  base::Result<std::shared_ptr<port::vaultport::NoteWriter>> OpenNoteWriter(const Vault& vault) const override {
    // Each opened writer points back to this object instead of copying its settings, so a
    // fail_path set later still applies. The object must outlive its writers.
    QUORL_ASSIGN_OR_RETURN(auto writer, inner_->OpenNoteWriter(vault));
    return std::shared_ptr<port::vaultport::NoteWriter>(std::make_shared<Writer>(std::move(writer), this));
  }

  std::string fail_path;
  std::function<void()> before;
  // Kept as a member so that a test can check with base::Is that this very error came through the
  // wrapping.
  base::Error failure = base::NewError("disk full");

 private:
  struct Writer final : port::vaultport::NoteWriter {
    Writer(std::shared_ptr<port::vaultport::NoteWriter> w, const FailingWriting* o) : inner(std::move(w)), owner(o) {}
    base::Result<void> Create(const base::Context& ctx, std::string_view path, std::string_view content) override {
      return inner->Create(ctx, path, content);
    }
    base::Result<port::vaultport::WriteResult> Write(const base::Context& ctx, std::string_view path,
                                                     std::string_view content, const FileStat& expected) override {
      // Only Write of this exact path fails. A restore of the other note goes through the same
      // kind of writer and succeeds.
      if (path == owner->fail_path) {
        if (owner->before) owner->before();
        return base::Fail(owner->failure);
      }
      // The expected stat is handed on unchanged, so the real writer still detects a note that
      // changed since it was read.
      return inner->Write(ctx, path, content, expected);
    }
    std::shared_ptr<port::vaultport::NoteWriter> inner;
    const FailingWriting* owner;
  };
  std::shared_ptr<vaultwriter::VaultWriters> inner_;
};

// The order of the members matters: vault takes its folder from tree, and queries is built from
// index, so each must be declared after the one it uses.
class ConnectionsTest : public ::testing::Test {
 protected:
  ConnectionsTest() : tree(), vault{domain::VaultID("v1"), "notes", tree.Path().string()} {}

  // Writes the notes and takes the whole vault into the index.
  void Notes(const std::vector<std::pair<std::string, std::string>>& notes) {
    // All files are written before the one indexing pass, so notes may link to each other in
    // whatever order they are listed.
    for (const auto& [path, content] : notes) Put(path, content);
    auto indexed = adapter::index::testing::IndexVaultFolder(index.db(), vault.ID, tree.Path());
    // A fatal assertion in a helper returns from the helper only. The test is marked as failed but
    // goes on with its own steps.
    ASSERT_TRUE(indexed) << indexed.error().Message();
  }
  // Binary and truncating, so line ends stay as given and an existing note is replaced. It does
  // not touch the index, which lets a test change a note behind the editor's back.
  void Put(const std::string& path, const std::string& content) {
    fs::create_directories(tree.Path(path).parent_path());
    std::ofstream(tree.Path(path), std::ios::binary | std::ios::trunc) << content;
  }
  std::string ReadNote(const std::string& path) { return tree.Read(path); }

  // Each call's editor lives to the end of the statement that takes it.
  ConnectionEditor Editor(port::vault::IndexFollow* follow = nullptr) {
    // The admission port stays null, so writes are admitted without asking.
    ConnectionPorts p;
    p.ports.readers = &plain_readers;
    p.ports.writers = writing.get();
    p.ports.index = [this](const base::Context&, const Vault&,
                           const std::vector<std::string>& paths) -> base::Result<void> {
      // Recorded before the injected failure, so indexed lists the attempts, failed ones included.
      indexed.push_back(paths);
      if (index_err) return base::Fail(index_err);
      // Bring the index up to date with the vault as it now is.
      return adapter::index::testing::IndexVaultFolder(index.db(), vault.ID, tree.Path());
    };
    // One query object answers both for links and for names, so addresses and links come from the
    // same index.
    p.links = &queries;
    p.names = &queries;
    p.follow = follow;
    return ConnectionEditor(std::move(p));
  }

  TempTree tree;
  Vault vault;
  adapter::index::testing::TempIndex index;
  adapter::index::note::Queries queries{index.db().NoteQueries()};
  // One entry for each index call, holding the paths of that call. Two notes indexed together are
  // one entry with two paths.
  std::vector<std::vector<std::string>> indexed;
  base::Error index_err;
  const vaultreader::Readers plain_readers;
  std::shared_ptr<FailingWriting> writing = std::make_shared<FailingWriting>(
      std::make_shared<vaultwriter::VaultWriters>(vaultwriter::Options{}, std::make_shared<vaultwriter::Locks>()));
  base::Context ctx = base::Context::Background();
};

// B holds a jump and a ref to A. The saved connection has no side for B, so the jump is removed,
// while the ref is not a connection's role and stays.
TEST_F(ConnectionsTest, SaveWritesOneSideAndRemovesTheOther) {
  Notes({{"A.md", "---\nid: A1\n---\na\n"},
         {"B.md", "---\nid: B1\nlinks:\n  - to: A\n    role: jump\n  - to: A\n    role: ref\n---\nb\n"}});
  auto saved = SaveConnection(Editor()).Execute(
      ctx, vault, Connection{.A = "A.md", .B = "B.md", .AB = MakeSide("parent"), .BA = std::nullopt});
  ASSERT_TRUE(saved) << saved.error().Message();
  EXPECT_EQ(ReadNote("A.md"), "---\nid: A1\nlinks:\n  - to: B\n    role: parent\n---\na\n");
  EXPECT_EQ(ReadNote("B.md"), "---\nid: B1\nlinks:\n  - to: A\n    role: ref\n---\nb\n");
  // One call with both paths shows that the single writes did not update the index themselves.
  EXPECT_EQ(indexed, (std::vector<std::vector<std::string>>{{"A.md", "B.md"}}));
}

// A reaches sub/B.md under two spellings, sub/B and B. After the save one entry is left, written
// as B, the address A should use now, and with the new role.
TEST_F(ConnectionsTest, SaveRewritesTheFirstOfSeveralAddressesAndDropsTheRest) {
  Notes({{"A.md", "---\nid: A1\nlinks:\n  - to: sub/B\n    role: jump\n  - to: B\n    role: jump\n---\na\n"},
         {"sub/B.md", "---\nid: B1\n---\nb\n"}});
  auto saved = SaveConnection(Editor()).Execute(
      ctx, vault, Connection{.A = "A.md", .B = "sub/B.md", .AB = MakeSide("parent"), .BA = MakeSide("child")});
  ASSERT_TRUE(saved) << saved.error().Message();
  EXPECT_EQ(ReadNote("A.md"), "---\nid: A1\nlinks:\n  - to: B\n    role: parent\n---\na\n");
  EXPECT_EQ(ReadNote("sub/B.md"), "---\nid: B1\nlinks:\n  - to: A\n    role: child\n---\nb\n");
}

TEST_F(ConnectionsTest, RefusedConnectionsWriteNothing) {
  const std::string a = "---\nid: A1\n---\na\n";
  // Together with C's link below this makes the chain B under C under A. Putting A under B would
  // close it: from A up to B, to C and back to A.
  const std::string b = "---\nid: B1\nlinks:\n  - to: C\n    role: parent\n---\nb\n";
  const std::string c = "---\nid: C1\nlinks:\n  - to: A\n    role: parent\n---\nc\n";
  Notes({{"A.md", a}, {"B.md", b}, {"C.md", c}});
  struct Case {
    std::string name;
    Connection connection;
    std::string err;
    base::Error sentinel;
  };
  const std::vector<Case> cases = {
      {"two parent sides", {"A.md", "B.md", MakeSide("parent"), MakeSide("parent")},
       "invalid connection: parent in A.md and parent in B.md are not one relationship",
       domain::ErrInvalidConnection()},
      {"no side", {"A.md", "B.md", std::nullopt, std::nullopt},
       "invalid connection: a connection with no record is removed, not saved", domain::ErrInvalidConnection()},
      // A is already above B through C: B above A would be a cycle.
      {"cycle", {"A.md", "B.md", MakeSide("parent"), std::nullopt},
       "the hierarchy cannot contain a cycle: A.md would sit above itself", domain::ErrHierarchyCycle()},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    auto got = SaveConnection(Editor()).Execute(ctx, vault, tc.connection);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().Message(), tc.err);
    EXPECT_TRUE(base::Is(got.error(), tc.sentinel));
  }
  // Checked after all the cases, so none of the refused saves changed a file or called the index.
  EXPECT_EQ(ReadNote("A.md"), a);
  EXPECT_EQ(ReadNote("B.md"), b);
  EXPECT_TRUE(indexed.empty());
  // A note cannot be connected to itself; the pair is refused before any change is built.
  auto removed = RemoveConnection(Editor()).Execute(ctx, vault, "A.md", "A.md", "");
  ASSERT_FALSE(removed);
  EXPECT_EQ(removed.error().Message(), "invalid connection: \"A.md\" and \"A.md\" are not two notes");
}

// The save turns the relation round: A was B's parent and becomes its child. If the check counted
// the two links about to be replaced, A would seem to sit above itself and the save would be
// refused.
TEST_F(ConnectionsTest, OwnLinksDoNotCountAsACycle) {
  // A above B only through their own links: the save replaces the relation.
  Notes({{"A.md", "---\nid: A1\nlinks:\n  - to: B\n    role: child\n---\na\n"},
         {"B.md", "---\nid: B1\nlinks:\n  - to: A\n    role: parent\n---\nb\n"}});
  auto saved = SaveConnection(Editor()).Execute(
      ctx, vault, Connection{.A = "A.md", .B = "B.md", .AB = MakeSide("parent"), .BA = MakeSide("child")});
  ASSERT_TRUE(saved) << saved.error().Message();
  EXPECT_EQ(ReadNote("A.md"), "---\nid: A1\nlinks:\n  - to: B\n    role: parent\n---\na\n");
  EXPECT_EQ(ReadNote("B.md"), "---\nid: B1\nlinks:\n  - to: A\n    role: child\n---\nb\n");
}

TEST_F(ConnectionsTest, AFailedSecondWriteRestoresTheFirst) {
  // Uneven spaces, a comment and a CRLF line end would show it if the restore rebuilt the note
  // from its parsed form instead of writing the former bytes back.
  const std::string a = "---\nid: A1\ntitle:   spaced  # kept\n---\na\r\n";
  Notes({{"A.md", a}, {"B.md", "---\nid: B1\n---\nb\n"}});
  // B.md is the second write, so A.md already holds its new link when the failure comes.
  writing->fail_path = "B.md";
  auto got = SaveConnection(Editor()).Execute(
      ctx, vault, Connection{.A = "A.md", .B = "B.md", .AB = MakeSide("parent"), .BA = MakeSide("child")});
  ASSERT_FALSE(got);
  // Only the write error is reported: the restore worked and had nothing to add.
  EXPECT_EQ(got.error().Message(), "write B.md: disk full");
  EXPECT_TRUE(base::Is(got.error(), writing->failure));
  EXPECT_EQ(ReadNote("A.md"), a);
  // The one index call comes from the restore and names only the note that was put back. The
  // connection itself never reached the index.
  EXPECT_EQ(indexed, (std::vector<std::vector<std::string>>{{"A.md"}}));
}

TEST_F(ConnectionsTest, ARestoreLeavesANoteChangedMeanwhileAlone) {
  Notes({{"A.md", "---\nid: A1\n---\na\n"}, {"B.md", "---\nid: B1\n---\nb\n"}});
  writing->fail_path = "B.md";
  // Runs during the write of B.md, after A.md was written and before it is restored. A.md then no
  // longer matches the stat of the connection's write.
  writing->before = [this] { Put("A.md", "someone else's\n"); };
  auto got = SaveConnection(Editor()).Execute(
      ctx, vault, Connection{.A = "A.md", .B = "B.md", .AB = MakeSide("parent"), .BA = MakeSide("child")});
  // Both errors are joined, the write that failed first and the restore that was refused, so the
  // caller learns that A.md was not put back.
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().Message(),
            "write B.md: disk full\nrestore A.md: write A.md: the note changed since it was read");
  EXPECT_EQ(ReadNote("A.md"), "someone else's\n");
}

// Of the three links to B, only the parent link goes: ref is not a connection's role, and the jump
// has the type other, which the call does not name.
TEST_F(ConnectionsTest, RemoveSideKeepsOtherRolesAndTypes) {
  const std::string b = "---\nid: B1\n---\nb\n";
  Notes({{"A.md",
          "---\nid: A1\nlinks:\n  - to: B\n    role: parent\n  - to: B\n    role: ref\n  - to: B\n    role: jump\n"
          "    type: other\n---\na\n"},
         {"B.md", b}});
  auto got = RemoveSide(Editor()).Execute(ctx, vault, "A.md", "B.md", "");
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ(ReadNote("A.md"),
            "---\nid: A1\nlinks:\n  - to: B\n    role: ref\n  - to: B\n    role: jump\n    type: other\n---\na\n");
  // B is untouched, since only one side is removed.
  EXPECT_EQ(ReadNote("B.md"), b);
}

// B already holds a child link of type t to A. A jump does not pair with child and is refused, a
// parent does and is written. Only A changes, and B keeps its text in both cases.
TEST_F(ConnectionsTest, JoinChecksTheOtherSide) {
  const std::string b = "---\nid: B1\nlinks:\n  - to: A\n    role: child\n    type: t\n---\nb\n";
  Notes({{"A.md", "---\nid: A1\n---\na\n"}, {"B.md", b}});
  auto refused = Join(Editor()).Execute(ctx, vault, "A.md", "B.md", MakeSide("jump", "t"));
  ASSERT_FALSE(refused);
  EXPECT_TRUE(base::Is(refused.error(), domain::ErrInvalidConnection()));
  EXPECT_EQ(ReadNote("A.md"), "---\nid: A1\n---\na\n");
  auto joined = Join(Editor()).Execute(ctx, vault, "A.md", "B.md", MakeSide("parent", "t"));
  ASSERT_TRUE(joined) << joined.error().Message();
  EXPECT_EQ(ReadNote("A.md"), "---\nid: A1\nlinks:\n  - to: B\n    role: parent\n    type: t\n---\na\n");
  EXPECT_EQ(ReadNote("B.md"), b);
}

// An index that cannot be updated fails the save without a follower and passes with one. The notes
// are written in both cases.
TEST_F(ConnectionsTest, AnIndexFailureIsTheWindowsToShow) {
  Notes({{"A.md", "---\nid: A1\n---\na\n"}, {"B.md", "---\nid: B1\n---\nb\n"}});
  index_err = base::NewError("index gone");
  const Connection c{.A = "A.md", .B = "B.md", .AB = MakeSide("jump"), .BA = MakeSide("jump")};
  auto got = SaveConnection(Editor()).Execute(ctx, vault, c);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().Message(), "the vault was written and the index was not updated: A.md, B.md: index gone");
  // The window's reading: it takes the index's failure as its own to show.
  class Follow final : public port::vault::IndexFollow {
   public:
    // Keeps its verdict on every error it is shown, so the test can see both how often it was
    // asked and what it answered.
    bool IsIndexOutdated(const base::Error& err) override {
      const bool outdated = base::Is(err, edit::ErrIndexOutdated());
      asked.push_back(outdated);
      return outdated;
    }
    std::vector<bool> asked;
  } follow;
  auto followed = SaveConnection(Editor(&follow)).Execute(ctx, vault, c);
  EXPECT_TRUE(followed);
  // A single true: the follower was asked once for the save, and it knew the wrapped index error
  // by its sentinel.
  EXPECT_EQ(follow.asked, std::vector<bool>{true});
}

// Two notes are called Plan, so the address needs the folder, x/Plan. Solo is unique and its bare
// name is enough.
TEST_F(ConnectionsTest, NamedLinksFailAsAWhole) {
  Notes({{"x/Plan.md", "p\n"}, {"y/Plan.md", "p\n"}, {"Solo.md", "s\n"}});
  adapter::index::note::Queries names = index.db().NoteQueries();
  auto links = ResolveNamedLinks(ctx, &names,
                                 {{.To = "x/Plan.md", .Role = domain::LinkRole("child")},
                                  {.To = "Solo.md", .Role = domain::LinkRole("ref"), .Type = "t"}},
                                 vault);
  ASSERT_TRUE(links) << links.error().Message();
  ASSERT_EQ(links->size(), 2u);
  EXPECT_EQ((*links)[0].Target.GetWritten(), "x/Plan");
  EXPECT_EQ((*links)[1].Target.GetWritten(), "Solo");
  EXPECT_EQ((*links)[1].Type, "t");
  // The first link is valid and the second names no note. The result is an error and no partial
  // list, so a caller cannot store half of the links.
  auto failed = ResolveNamedLinks(ctx, &names, {{.To = "Solo.md"}, {.To = ""}}, vault);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().Message(), "the link does not name a note: a link needs a note to go to");
  EXPECT_TRUE(base::Is(failed.error(), ErrNoNamedNote()));
}

}  // namespace
}  // namespace quorl::core::kernel::usecase::note
