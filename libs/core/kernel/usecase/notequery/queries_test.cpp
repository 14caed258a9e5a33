/*
 * Runs the lookup, index state and focus queries against an index filled from a small temporary
 * vault. The fixture writes the files, indexes them under one vault ID and hands the same query
 * object to each use case, so the expected answers follow from the file contents. Two doubles
 * stand in where the index cannot show the behavior: one fails and counts its calls, the other
 * records the places the window is asked to show.
 */
#include "core/kernel/usecase/notequery/queries.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/testing/temp_tree.h"
#include "core/kernel/adapter/index/testing/indexed_vault.h"
#include "core/kernel/adapter/index/testing/temp_index.h"
#include "core/kernel/domain/plugin/records.h"
#include "core/kernel/port/window/testing/focus.h"

namespace quorl::core::kernel::usecase::notequery {
namespace {

namespace note = shared::note::domain;
using base::testing::File;
using Paths = std::vector<std::string>;

// Fails every question, so that a test can tell the index was never asked.
class Unreachable final : public shared::note::edit::NameQueries, public port::notequery::IndexedVaults {
 public:
  base::Result<std::vector<std::string>> GetNamedPaths(const base::Context&, const note::VaultID&,
                                                       std::string_view) override {
    ++asked;
    return base::Fail(base::NewError("index is gone"));
  }
  base::Result<bool> Has(const base::Context&, const note::VaultID&) override {
    ++asked;
    return base::Fail(base::NewError("index is gone"));
  }
  int asked = 0;
};

class QueriesTest : public ::testing::Test {
 protected:
  // The paths are chosen to collide: a.md and sub/A.md differ in folder and case, the types
  // concept and Concept in case alone, and picture.png is a file that is no note.
  QueriesTest()
      : tree({
            File("vault/a.md", "# Alpha\n\nText.\n"),
            File("vault/sub/A.md", "Another a.\n"),
            File("vault/c.md", "---\ntype: concept\n---\nC\n"),
            File("vault/b/d.md", "---\ntype: concept\n---\nD\n"),
            File("vault/e.md", "---\ntype: Concept\n---\nE\n"),
            File("vault/picture.png", "png"),
        }) {
    // Runs after every member is built, so queries is made while the vault is not yet indexed and
    // has to see what is written here.
    auto indexed = adapter::index::testing::IndexVaultFolder(index.db(), vault.ID, tree.Path("vault"));
    EXPECT_TRUE(indexed) << indexed.error().Message();
  }

  base::Context ctx = base::Context::Background();
  // Path is not the folder that was indexed; the lookups find the notes by ID.
  note::Vault vault{.ID = note::VaultID("01HV0000000000000000000001"), .Name = "v", .Path = "/v"};
  // Never indexed, so it serves as the vault the index does not hold.
  note::VaultID other{"01HV0000000000000000000009"};
  base::testing::TempTree tree;
  adapter::index::testing::TempIndex index;
  // One object passes as every port the use cases take. Declared after index, it lets go of its
  // share before index is destroyed.
  std::shared_ptr<adapter::index::note::Queries> queries =
      std::make_shared<adapter::index::note::Queries>(index.db().NoteQueries());
};

TEST_F(QueriesTest, LookupsAnswerWhatTheIndexHolds) {
  auto notes = GetNotes(queries).Execute(ctx, vault.ID, {"a.md", "picture.png", "missing.md"});
  ASSERT_TRUE(notes) << notes.error().Message();
  ASSERT_EQ(notes->size(), 1u);
  EXPECT_EQ(notes->at("a.md").Path, "a.md");
  // The title comes from the file name, not from the heading "# Alpha".
  EXPECT_EQ(notes->at("a.md").Title, "a");

  auto types = GetTypes(queries).Execute(ctx, vault.ID, {"c.md", "a.md", "missing.md"});
  ASSERT_TRUE(types) << types.error().Message();
  // Two of three: a.md states no type and still answers "note", so only a path without a note is
  // absent.
  ASSERT_EQ(types->size(), 2u);
  EXPECT_EQ(types->at("c.md").str(), "concept");
  EXPECT_EQ(types->at("a.md").str(), "note");

  struct Case {
    std::string what;
    base::Result<Paths> got;
    Paths want;
  };
  GetPathsOfType typed(queries);
  GetNamedPaths named(queries);
  // Each query runs while this table is built, before the first check below.
  const Case cases[] = {
      {"type, every folder, ascending", typed.Execute(ctx, vault.ID, note::NoteType("concept")), {"b/d.md", "c.md"}},
      {"type compared exactly", typed.Execute(ctx, vault.ID, note::NoteType("Concept")), {"e.md"}},
      {"type in another vault", typed.Execute(ctx, other, note::NoteType("concept")), {}},
      {"name folded, any folder", named.Execute(ctx, vault.ID, "a"), {"a.md", "sub/A.md"}},
      {"name of no note", named.Execute(ctx, vault.ID, "zzz"), {}},
      {"empty name", named.Execute(ctx, vault.ID, ""), {}},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(c.got) << c.what << ": " << c.got.error().Message();
    EXPECT_EQ(*c.got, c.want) << c.what;
  }
}

TEST_F(QueriesTest, EmptyNameNeverAsksTheIndex) {
  auto gone = std::make_shared<Unreachable>();
  auto got = GetNamedPaths(gone).Execute(ctx, vault.ID, "");
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_TRUE(got->empty());
  EXPECT_EQ(gone->asked, 0);
  // The same object does fail for a real name, which shows that the zero above came from the empty
  // name and not from a double that answers.
  EXPECT_FALSE(GetNamedPaths(gone).Execute(ctx, vault.ID, "a"));
  EXPECT_EQ(gone->asked, 1);
}

TEST_F(QueriesTest, IndexStateFollowsWhetherTheIndexHoldsTheVault) {
  namespace plugin = domain::plugin;
  auto held = GetIndexState(queries).Execute(ctx, vault);
  ASSERT_TRUE(held) << held.error().Message();
  EXPECT_EQ(*held, (plugin::IndexState{plugin::IndexStatus::kIndexed, ""}));

  // Only the ID differs from the indexed vault, so the changed state can come from nothing else.
  note::Vault unknown = vault;
  unknown.ID = other;
  auto waiting = GetIndexState(queries).Execute(ctx, unknown);
  ASSERT_TRUE(waiting) << waiting.error().Message();
  EXPECT_EQ(*waiting, (plugin::IndexState{plugin::IndexStatus::kIndexing, ""}));

  // A failed question comes back as the error and is not read as still indexing.
  auto failed = GetIndexState(std::make_shared<Unreachable>()).Execute(ctx, vault);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().Message(), "index is gone");
}

TEST_F(QueriesTest, FocusShowsOnlyNotesTheIndexHolds) {
  std::vector<note::Place> shown;
  // Empty for now, so the window accepts; the lambda holds it by reference, and setting it later
  // makes the same focus object fail.
  base::Error refuse;
  FocusNote focus(queries, std::make_shared<port::window::testing::FakePlaceFocus>(
                              [&](const base::Context&, const note::Place& place) -> base::Result<void> {
                                if (refuse) return base::Fail(refuse);
                                shown.push_back(place);
                                return base::Ok();
                              }));

  auto empty = focus.Execute(ctx, vault, "");
  ASSERT_FALSE(empty);
  EXPECT_TRUE(base::Is(empty.error(), domain::plugin::ErrInvalidFocusTarget()));
  EXPECT_NE(empty.error().Message().find("note path is empty"), std::string::npos) << empty.error().Message();

  for (const std::string path : {"missing.md", "picture.png"}) {
    auto missing = focus.Execute(ctx, vault, path);
    ASSERT_FALSE(missing) << path;
    EXPECT_TRUE(base::Is(missing.error(), base::ErrNotExist())) << path;
    EXPECT_EQ(missing.error().Message(), "no note at " + path + ": file does not exist");
  }
  // Covers all three refused calls: the empty path, the missing file and the picture.
  EXPECT_TRUE(shown.empty());

  auto found = focus.Execute(ctx, vault, "sub/A.md");
  ASSERT_TRUE(found) << found.error().Message();
  EXPECT_EQ(found->Path, "sub/A.md");
  EXPECT_EQ(shown, (std::vector<note::Place>{{"sub/A.md", {}}}));

  refuse = base::NewError("the page is gone");
  // The index holds a.md, so this failure can only come from the window, and it must still match
  // the window's own error.
  auto failed = focus.Execute(ctx, vault, "a.md");
  ASSERT_FALSE(failed);
  EXPECT_TRUE(base::Is(failed.error(), refuse));
}

}  // namespace
}  // namespace quorl::core::kernel::usecase::notequery
