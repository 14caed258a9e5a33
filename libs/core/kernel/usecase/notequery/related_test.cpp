#include "core/kernel/usecase/notequery/related.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include "base/testing/temp_tree.h"
#include "core/kernel/adapter/index/testing/indexed_vault.h"
#include "core/kernel/adapter/index/testing/temp_index.h"

namespace quorl::core::kernel::usecase::notequery {
namespace {

namespace nd = shared::note::domain;
using base::testing::File;
using nd::Connection;
using nd::LinkDirection;
using nd::RelatedNote;
using nd::Side;

std::string Links(const std::vector<std::pair<std::string, std::string>>& links, const std::string& extra = "") {
  std::string out = "---\n" + extra + "links:\n";
  for (const auto& [to, role] : links) out += "  - to: " + to + "\n    role: " + role + "\n";
  return out + "---\n";
}

// Records the paths whose tab kinds were asked; every note opens as "markdown".
class FakeTabKinds final : public port::notequery::TabKinds {
 public:
  base::Result<std::unordered_map<std::string, std::string>> ListTabKinds(
      const base::Context&, const nd::Vault&, const std::vector<std::string>& paths) override {
    std::lock_guard lock(mu);
    asked.push_back(paths);
    std::unordered_map<std::string, std::string> out;
    for (const std::string& p : paths) out[p] = "markdown";
    return out;
  }
  std::mutex mu;
  std::vector<std::vector<std::string>> asked;
};

// A parent p with children a, b and c; a also jumps to c and refers to d,
// which refers back to a and on to e; x and y name each other parent; j1 and
// j2 jump to each other.
class RelatedTest : public ::testing::Test {
 protected:
  RelatedTest()
      : tree({
            File("vault/p.md", Links({{"a", "child"}, {"b", "child"}, {"c", "child"}}) + "P\n"),
            File("vault/a.md", Links({{"c", "jump"}, {"a", "ref"}, {"gone", "ref"}}) + "A, see [[d]] and ![[pic.png]].\n"),
            File("vault/b.md", "B\n"),
            File("vault/c.md", "C\n"),
            File("vault/d.md", "D, see [[a]] and [[e]].\n"),
            File("vault/e.md", "---\ntype: thing\n---\nE\n"),
            File("vault/pic.png", "png"),
            File("vault/x.md", Links({{"y", "parent"}}) + "X\n"),
            File("vault/y.md", Links({{"x", "parent"}}) + "Y\n"),
            File("vault/j1.md", Links({{"j2", "jump"}}) + "J1\n"),
            File("vault/j2.md", Links({{"j1", "jump"}}) + "J2\n"),
        }),
        vault{nd::VaultID("01HV0000000000000000000001"), "notes", tree.Path("vault").string()} {
    auto indexed = adapter::index::testing::IndexVaultFolder(index.db(), vault.ID, tree.Path("vault"));
    EXPECT_TRUE(indexed) << indexed.error().Message();
  }

  // Path to relation and direction (direction only for references).
  static std::map<std::string, std::string> Relations(const std::vector<RelatedNote>& related,
                                                      bool with_related_to = false) {
    std::map<std::string, std::string> out;
    for (const RelatedNote& n : related) {
      std::string what(n.Relation.view());
      if (n.Relation == nd::kRelationReference) {
        what += n.Direction == LinkDirection::kBoth       ? " both"
                : n.Direction == LinkDirection::kIncoming ? " incoming"
                                                          : " outgoing";
      }
      std::string key = n.Path;
      if (with_related_to) key = n.RelatedTo + ">" + n.Path;
      EXPECT_FALSE(out.contains(key)) << key << " listed twice";
      out[key] = what;
    }
    return out;
  }

  base::Context ctx = base::Context::Background();
  base::testing::TempTree tree;
  nd::Vault vault;
  adapter::index::testing::TempIndex index;
  std::shared_ptr<ListRelatedNotes> related = std::make_shared<ListRelatedNotes>(
      std::make_shared<adapter::index::note::QueryReads>(index.db().NoteQueryReads()),
      std::make_shared<adapter::index::note::Queries>(index.db().NoteQueries()));
  std::shared_ptr<FakeTabKinds> tabs = std::make_shared<FakeTabKinds>();
  GetRelatedNotesView view{related, std::make_shared<adapter::index::note::Queries>(index.db().NoteQueries()), tabs};
};

TEST_F(RelatedTest, FirstLevel) {
  auto got = related->Execute(ctx, vault, {"a.md", "b.md", "nope.md", "x.md"}, 1);
  ASSERT_TRUE(got) << got.error().Message();
  ASSERT_EQ(got->size(), 4u);
  const nd::NoteGraph& a = (*got)[0];
  EXPECT_EQ(a.Focus.Path, "a.md");
  // Not a itself, not the attachment, not the unresolved link; c stays a jump
  // though it is also a sibling; d refers both ways.
  EXPECT_EQ(Relations(a.Related), (std::map<std::string, std::string>{
                                      {"p.md", "parent"}, {"b.md", "sibling"}, {"c.md", "jump"}, {"d.md", "reference both"}}));
  for (const RelatedNote& n : a.Related) {
    EXPECT_TRUE(n.RelatedTo.empty());
    EXPECT_FALSE(n.Title.empty()) << n.Path << " has the index's title";
  }
  EXPECT_EQ(Relations((*got)[1].Related),
            (std::map<std::string, std::string>{{"p.md", "parent"}, {"a.md", "sibling"}, {"c.md", "sibling"}}));
  EXPECT_EQ((*got)[2], nd::NoteGraph{}) << "no note there: an empty graph in its place";
  // Each names the other parent: the parent relation wins over child.
  EXPECT_EQ(Relations((*got)[3].Related), (std::map<std::string, std::string>{{"y.md", "parent"}}));
}

TEST_F(RelatedTest, Connections) {
  auto got = related->Execute(ctx, vault, {"a.md", "x.md", "j1.md"}, 1);
  ASSERT_TRUE(got) << got.error().Message();
  ASSERT_EQ(got->size(), 3u);
  const Side child{.Role = nd::LinkRole("child")};
  const Side parent{.Role = nd::LinkRole("parent")};
  const Side jump{.Role = nd::LinkRole("jump")};
  std::map<std::string, Connection> a;  // by "A>B"
  for (const Connection& c : (*got)[0].Connections) a[c.A + ">" + c.B] = c;
  // The parent holds the child links; a refers to d, which is no connection.
  EXPECT_EQ(a.size(), 4u);
  for (const std::string kid : {"a.md", "b.md", "c.md"}) {
    ASSERT_TRUE(a.contains("p.md>" + kid)) << kid;
    EXPECT_EQ(a["p.md>" + kid].AB, child);
    EXPECT_EQ(a["p.md>" + kid].BA, std::nullopt);
  }
  // Only a jumps: the later of the two in the graph is A.
  ASSERT_TRUE(a.contains("c.md>a.md"));
  EXPECT_EQ(a["c.md>a.md"].AB, std::nullopt);
  EXPECT_EQ(a["c.md>a.md"].BA, jump);
  // Both named parent: the later one is the parent.
  EXPECT_EQ((*got)[1].Connections,
            (std::vector<Connection>{{.A = "y.md", .B = "x.md", .AB = std::nullopt, .BA = parent}}));
  EXPECT_EQ((*got)[2].Connections, (std::vector<Connection>{{.A = "j2.md", .B = "j1.md", .AB = jump, .BA = jump}}));
}

TEST_F(RelatedTest, SecondLevelAndTheView) {
  auto got = view.Execute(ctx, vault, {"a.md"}, 2);
  ASSERT_TRUE(got) << got.error().Message();
  ASSERT_EQ(got->size(), 1u);
  const RelatedNotesView& v = (*got)[0];
  // Through p: its other children; through d: e; through c: p (c's parent);
  // the focus is never listed, nor a first-level note through itself.
  EXPECT_EQ(Relations(v.Related, true), (std::map<std::string, std::string>{
                                            {">p.md", "parent"},
                                            {">b.md", "sibling"},
                                            {">c.md", "jump"},
                                            {">d.md", "reference both"},
                                            {"p.md>b.md", "child"},
                                            {"p.md>c.md", "child"},
                                            {"c.md>p.md", "parent"},
                                            {"b.md>p.md", "parent"},
                                            {"d.md>e.md", "reference outgoing"},
                                        }));
  ASSERT_TRUE(v.Types);
  EXPECT_EQ(v.Types->at("e.md"), nd::NoteType("thing")) << "second-level notes have types";
  ASSERT_EQ(tabs->asked.size(), 1u);
  std::vector<std::string> asked = tabs->asked[0];
  std::ranges::sort(asked);
  EXPECT_EQ(asked, (std::vector<std::string>{"a.md", "b.md", "c.md", "d.md", "p.md"})) << "no tab kinds below the first level";
  EXPECT_FALSE(v.TabKinds->contains("e.md"));
}

TEST_F(RelatedTest, RefusedRequests) {
  std::vector<std::string> many(65, "a.md");
  auto too_many = view.Execute(ctx, vault, many, 1);
  ASSERT_FALSE(too_many);
  EXPECT_EQ(too_many.error().Message(), "at most 64 notes at once, not 65");
  EXPECT_TRUE(base::Is(too_many.error(), ErrTooManyFocusNotes()));
  many.pop_back();
  EXPECT_TRUE(view.Execute(ctx, vault, many, 1));

  auto deep = view.Execute(ctx, vault, {"a.md"}, 3);
  ASSERT_FALSE(deep);
  EXPECT_EQ(deep.error().Message(), "the depth of related notes is 1 or 2, not 3");
  EXPECT_TRUE(base::Is(deep.error(), nd::ErrRelationDepth()));
  EXPECT_TRUE(tabs->asked.size() == 1u) << "refused before anything was read";

  auto none = view.Execute(ctx, vault, {}, 0);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

}  // namespace
}  // namespace quorl::core::kernel::usecase::notequery
