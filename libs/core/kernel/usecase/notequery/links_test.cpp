/*
 * Checks backlinks and connections over a small vault whose notes link to each other in different
 * ways. The fixture writes the links as frontmatter, with one in a note's body, indexes the
 * folder, and gives both use cases the same stored queries. The expected values show how a role
 * turns around for the linking note, and which links count as a side.
 */
#include "core/kernel/usecase/notequery/links.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

#include "base/testing/temp_tree.h"
#include "core/kernel/adapter/index/testing/indexed_vault.h"
#include "core/kernel/adapter/index/testing/temp_index.h"

namespace quorl::core::kernel::usecase::notequery {
namespace {

namespace nd = shared::note::domain;
using base::testing::File;

// Builds one entry of a frontmatter list, indented to stand under a "links:" line. An empty type
// writes no type line at all, which is how the tests get a link without one.
std::string Link(const std::string& to, const std::string& role, const std::string& type = "") {
  std::string out = "  - to: " + to + "\n    role: " + role + "\n";
  if (!type.empty()) out += "    type: " + type + "\n";
  return out;
}

class LinksTest : public ::testing::Test {
 protected:
  LinksTest()
      : tree({
            File("vault/a.md", "---\nlinks:\n" + Link("b", "ref") + Link("c", "jump", "t") + "---\nA\n"),
            File("vault/b.md", "B\n"),
            File("vault/c.md", "---\nlinks:\n" + Link("a", "jump", "t") + "---\nC\n"),
            File("vault/p.md", "---\nlinks:\n" + Link("b", "child") + "---\nP\n"),
            File("vault/q.md", "---\nlinks:\n" + Link("b", "parent") + Link("b", "attachment") + "---\nQ\n"),
            File("vault/r.md", "R, see [[b]].\n"),
        }) {
    auto indexed = adapter::index::testing::IndexVaultFolder(index.db(), vault, tree.Path("vault"));
    EXPECT_TRUE(indexed) << indexed.error().Message();
  }

  base::Context ctx = base::Context::Background();
  nd::VaultID vault{"01HV0000000000000000000001"};
  base::testing::TempTree tree;
  adapter::index::testing::TempIndex index;
  // Built from the index, so it has to be declared after it.
  std::shared_ptr<port::notequery::LinkQueries> queries =
      std::make_shared<adapter::index::note::Queries>(index.db().NoteQueries());
};

TEST_F(LinksTest, BacklinksCarryTheLinkingNotesRole) {
  auto got = GetBacklinks(queries).Execute(ctx, vault, "b.md");
  ASSERT_TRUE(got) << got.error().Message();
  // A multimap, because q.md links to b.md twice and both links must be kept.
  std::multimap<std::string, std::string> roles;  // linking note, its role
  for (const nd::Backlink& b : *got) {
    EXPECT_EQ(b.To, "b.md");
    roles.emplace(b.From, std::string(b.SourceRole.view()) + " by " + std::string(b.Role.view()));
  }
  // The entry that starts with a space has an empty source role, since an attachment has no
  // counterpart. The plain link in the body of r.md counts as a reference, just like the one a.md
  // writes with a role.
  EXPECT_EQ(roles, (std::multimap<std::string, std::string>{{"a.md", "ref by ref"},
                                                             {"p.md", "parent by child"},
                                                             {"q.md", "child by parent"},
                                                             {"q.md", " by attachment"},
                                                             {"r.md", "ref by ref"}}));
}

TEST_F(LinksTest, Connection) {
  const nd::Side typed_jump{.Role = nd::LinkRole("jump"), .Type = "t"};
  struct Case {
    std::string a, b, type;
    std::optional<nd::Side> ab, ba;
  };
  // Between a.md and c.md both sides are filled because each note has its own typed jump. From
  // p.md to b.md only the first side is: b.md has no links, and the child link is not turned
  // around to fill the second.
  const Case cases[] = {
      {"a.md", "c.md", "t", typed_jump, typed_jump},
      // An empty type matches only links without one.
      {"a.md", "c.md", "", std::nullopt, std::nullopt},
      {"c.md", "a.md", "t", typed_jump, typed_jump},
      // A reference is no side.
      {"a.md", "b.md", "", std::nullopt, std::nullopt},
      {"p.md", "b.md", "", nd::Side{.Role = nd::LinkRole("child")}, std::nullopt},
      // A non-empty type does not match a link without one.
      {"p.md", "b.md", "t", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.a + " " + c.b + " " + c.type);
    auto got = GetConnection(queries).Execute(ctx, vault, c.a, c.b, c.type);
    ASSERT_TRUE(got) << got.error().Message();
    // Turns a side into readable text, so a failed case prints the role and type that differ.
    auto show = [](const std::optional<nd::Side>& side) {
      return side ? std::string(side->Role.view()) + "/" + side->Type : std::string("none");
    };
    EXPECT_EQ(show(got->AB), show(c.ab));
    EXPECT_EQ(show(got->BA), show(c.ba));
    // Compares the whole value as well, which also covers that A and B keep the order of the call.
    EXPECT_EQ(*got, (nd::Connection{.A = c.a, .B = c.b, .AB = c.ab, .BA = c.ba}));
  }
}

}  // namespace
}  // namespace quorl::core::kernel::usecase::notequery
