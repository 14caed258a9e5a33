// The note use cases over a real vault and the real index refresh: saves
// reach the index, index failures are told apart from write failures, and
// hostile paths stay out of the vault's surroundings.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/kernel/container/testing/note/real_vault.h"
#include "core/kernel/domain/vault/errors.h"
#include "core/kernel/usecase/note/connections.h"
#include "core/kernel/usecase/note/links.h"
#include "core/kernel/usecase/note/write.h"
#include "shared/note/domain/names.h"

namespace quorl::core::kernel::usecase::note {
namespace {

namespace fs = std::filesystem;
namespace domain = shared::note::domain;
using base::testing::File;
using base::testing::Symlink;

// The real vault writers; after every note write, after is called.
class AfterWriting final : public port::vaultport::NoteWriting {
 public:
  explicit AfterWriting(std::shared_ptr<internal::adapter::filesystem::vaultwriter::VaultWriters> inner)
      : inner_(std::move(inner)) {}
  // Locking goes straight to the real writers, so a hold taken here is the same one they would
  // give without the wrapper.
  base::Result<base::Hold> Lock(const base::Context& ctx, const Vault& vault) const override {
    return inner_->Lock(ctx, vault);
  }
  // The returned writer gets its own copy of the callback. A test must therefore set after before
  // the use case opens a writer, since a later assignment reaches only writers opened afterwards.
  base::Result<std::shared_ptr<port::vaultport::NoteWriter>> OpenNoteWriter(const Vault& vault) const override {
    QUORL_ASSIGN_OR_RETURN(auto writer, inner_->OpenNoteWriter(vault));
    return std::shared_ptr<port::vaultport::NoteWriter>(std::make_shared<Writer>(std::move(writer), after));
  }
  std::function<void()> after = [] {};

 private:
  struct Writer final : port::vaultport::NoteWriter {
    Writer(std::shared_ptr<port::vaultport::NoteWriter> w, std::function<void()> a)
        : inner(std::move(w)), after(std::move(a)) {}
    // Creating a note does not run the callback; only Write does.
    base::Result<void> Create(const base::Context& ctx, std::string_view path, std::string_view content) override {
      return inner->Create(ctx, path, content);
    }
    base::Result<port::vaultport::WriteResult> Write(const base::Context& ctx, std::string_view path,
                                                     std::string_view content, const FileStat& expected) override {
      // The result is kept before the callback runs, so whatever the callback does, the caller
      // still gets the outcome of the real write. The callback also runs when that write failed.
      auto written = inner->Write(ctx, path, content, expected);
      after();
      return written;
    }
    std::shared_ptr<port::vaultport::NoteWriter> inner;
    std::function<void()> after;
  };
  std::shared_ptr<internal::adapter::filesystem::vaultwriter::VaultWriters> inner_;
};

class RealIndexTest : public ::testing::Test {
 protected:
  // The target of both symlinks is put beside the vault with known text, so a write that escapes
  // through one of them shows up as changed content.
  RealIndexTest() { vault.Put("../outside.md", "outside\n"); }

  Ports MakePorts() {
    Ports p = vault.MakePorts();
    // Only the note writers are swapped; the other ports stay those of the real vault. The raw
    // pointer passes no ownership, so the fixture has to outlive the use case built on it.
    p.writers = writing.get();
    return p;
  }
  // Asks the index, not the file, for the link targets of a note. A failed query records a test
  // failure and gives an empty list, so the caller's comparison still runs.
  std::vector<std::string> LinksOf(const std::string& path) {
    auto links = vault.queries()->GetLinks(ctx, vault.vault().ID, path);
    EXPECT_TRUE(links) << links.error().Message();
    std::vector<std::string> out;
    if (links) {
      for (const auto& l : *links) out.push_back(l.Target.Value);
    }
    return out;
  }

  container::testing::note::RealVault vault{{File("a.md", "---\nid: A1\n---\nSee [[B]].\n"),
                                             File("b.md", "---\nid: B1\n---\nB\n"), Symlink("out", ".."),
                                             Symlink("leak.md", "../outside.md")}};
  // Must stay declared below vault, because members are initialised in declaration order and this
  // one takes its writers from it.
  std::shared_ptr<AfterWriting> writing = std::make_shared<AfterWriting>(vault.writers());
  base::Context ctx = base::Context::Background();
};

TEST_F(RealIndexTest, ASaveReachesTheIndexAlsoWhenItsCallerGivesUp) {
  auto [call, cancel] = base::WithCancel(ctx);
  // The context is cancelled right after the file is written and before Save gets the result back,
  // so what follows in Save runs with a cancelled caller.
  writing->after = cancel;
  Write write(MakePorts(), {});
  edit::Applied saved = write.Save(call, vault.vault(), "a.md", "Now [[C]].\n", std::nullopt);
  ASSERT_FALSE(saved.Err) << saved.Err.Message();
  // Save was given only the body, yet the front matter with its id is still there. The hash below
  // accordingly covers the whole file, not just the text passed in.
  EXPECT_EQ(vault.Read("a.md"), "---\nid: A1\n---\nNow [[C]].\n");
  EXPECT_EQ(saved.Value.Hash, domain::HashContent(vault.Read("a.md")));
  EXPECT_EQ(LinksOf("a.md"), std::vector<std::string>{"C"});
}

TEST_F(RealIndexTest, AnIndexFailureStillAnswersTheNewStat) {
  // Set after the fixture has indexed the seed notes, so the index still holds the old link to B.
  vault.FailUpdates(base::NewError("database is locked"));
  Write write(MakePorts(), {});
  edit::Applied saved = write.Save(ctx, vault.vault(), "a.md", "Then [[D]].\n", std::nullopt);
  EXPECT_EQ(saved.Err.Message(), "the vault was written and the index was not updated: a.md: database is locked");
  EXPECT_EQ(saved.Value.Hash, domain::HashContent(vault.Read("a.md")));
  EXPECT_EQ(LinksOf("a.md"), std::vector<std::string>{"B"});  // the index is behind
}

TEST_F(RealIndexTest, HostilePathsThroughSavesAndLinkAndConnectionEdits) {
  // The explicit length 6 keeps the NUL inside the name; without it the string would end after
  // "a". In "a/../../b.md" the first ".." returns to the vault root and the second leaves it,
  // while "out/outside.md" and "leak.md" get out through symlinks.
  const std::vector<std::string> paths = {"../x.md",      "/etc/passwd", "a/../../b.md", std::string("a\0b.md", 6),
                                          "c:d.md",       "out/outside.md", "leak.md", "../outside.md"};
  Write write(MakePorts(), {});
  EditLinks links(MakePorts());
  const ConnectionEditor editor(
      ConnectionPorts{.ports = MakePorts(),
                      .links = vault.queries().get(),
                      .names = vault.queries().get(),
                      .admission = {},
                      .follow = nullptr});
  SaveConnection connect(editor);
  const Link link{.Target = {domain::kSchemeName, "B"}, .Role = domain::LinkRole("ref")};
  // The paths are turned away for different reasons, so any of three errors will do. Any other
  // error fails the check, which keeps an unrelated failure from passing as a refusal.
  auto refused = [](const base::Error& err) {
    return base::Is(err, kernel::domain::vault::ErrOutside()) || base::Is(err, domain::ErrInvalidTitle()) ||
           base::Is(err, edit::ErrNotANote());
  };
  for (const std::string& path : paths) {
    SCOPED_TRACE(path);
    edit::Applied saved = write.Save(ctx, vault.vault(), path, "pwned\n", std::nullopt);
    EXPECT_TRUE(refused(saved.Err)) << saved.Err.Message();
    edit::Applied added = links.Add(ctx, vault.vault(), path, {}, link, {});
    EXPECT_TRUE(refused(added.Err)) << added.Err.Message();
    // The other end is a valid note, so only the hostile side can be the cause. This step checks
    // just that the connection fails, not with which error.
    auto connected = connect.Execute(ctx, vault.vault(),
                                     Connection{.A = path, .B = "b.md", .AB = Side{.Role = domain::LinkRole("jump")},
                                                .BA = Side{.Role = domain::LinkRole("jump")}});
    EXPECT_FALSE(connected);
  }
  EXPECT_EQ(vault.Read("../outside.md"), "outside\n");
  // An unchanged b.md shows that no refused connection left its half on the valid side.
  EXPECT_EQ(vault.Read("b.md"), "---\nid: B1\n---\nB\n");
  EXPECT_FALSE(fs::exists(vault.Outside("x.md")));
  // This is where "a/../../b.md" would land, next to the vault and apart from the b.md inside it.
  EXPECT_FALSE(fs::exists(vault.Outside("b.md")));
}

}  // namespace
}  // namespace quorl::core::kernel::usecase::note
