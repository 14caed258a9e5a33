#include "core/kernel/domain/searchquery/scope.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/kernel/domain/searchquery/problems.h"

namespace quorl::core::kernel::domain::searchquery {
namespace {

using ::testing::ElementsAre;
using shared::note::domain::ResolvedLink;
using shared::note::domain::VaultID;

Node L(LeafKind kind) {
  Node n;
  n.Operator = Operator::kLeaf;
  n.Leaf.Kind = kind;
  return n;
}
Node Words(int index) {
  Node n = L(LeafKind::kWords);
  n.Leaf.ConditionIndex = index;
  return n;
}
Node Meaning(int index) {
  Node n = L(LeafKind::kMeaning);
  n.Leaf.ConditionIndex = index;
  return n;
}
Node Kinds(std::vector<std::string> kinds, bool negated = false) {
  Node n = L(LeafKind::kKinds);
  n.Leaf.Kinds = std::move(kinds);
  n.IsNegated = negated;
  return n;
}
Node Prefix(std::string p, bool negated = false) {
  Node n = L(LeafKind::kPathPrefix);
  n.Leaf.Prefix = std::move(p);
  n.IsNegated = negated;
  return n;
}
Node SetLeaf(int index, bool negated = false) {
  Node n = L(LeafKind::kSet);
  n.Leaf.SetIndex = index;
  n.IsNegated = negated;
  return n;
}
Node And(std::vector<Node> c) { return Node{Operator::kAnd, std::move(c), {}, false}; }
Node Or(std::vector<Node> c) { return Node{Operator::kOr, std::move(c), {}, false}; }
Query Q(Node root, int conditions) {
  Query q;
  q.Root = std::move(root);
  for (int i = 0; i < conditions; ++i) q.Conditions.push_back(Condition{false, std::to_string(i), true});
  return q;
}
const Scope kUnrestricted{And({}), {}, {}, {}};

TEST(GetScopes, Table) {
  struct Row {
    std::string name;
    Query query;
    std::vector<Scope> want;
  } rows[] = {
      {"kind, prefix and meaning",
       Q(And({Kinds({"pdf"}), Prefix("books/"), Meaning(0)}), 1),
       {Scope{And({Kinds({"pdf"}), Prefix("books/")}), {"books/"}, {SourceKind("file")}, {}}}},
      {"prefix over a disjunction",
       Q(And({Prefix("a/"), Or({Words(0), Words(1)})}), 2),
       {Scope{And({Prefix("a/")}), {"a/"}, {}, {}}, Scope{And({Prefix("a/")}), {"a/"}, {}, {}}}},
      {"disjunction leaves the first unrestricted",
       Q(Or({Words(0), And({Kinds({"pdf"}), Words(1)})}), 2),
       {kUnrestricted, Scope{And({Kinds({"pdf"})}), {}, {SourceKind("file")}, {}}}},
      {"two occurrences",
       Q(Or({And({Prefix("a/"), Words(0)}), And({Prefix("b/"), Words(0)})}), 1),
       {Scope{Or({And({Prefix("a/")}), And({Prefix("b/")})}), {"a/", "b/"}, {}, {}}}},
      {"one occurrence alone", Q(Or({And({Prefix("a/"), Words(0)}), Words(0)}), 1), {kUnrestricted}},
      {"no occurrence: negated", Q(And({Kinds({"pdf"}), [] { Node n = Words(0); n.IsNegated = true; return n; }()}), 1),
       {kUnrestricted}},
      {"notes and files mixed", Q(And({Kinds({"note", "pdf"}), Words(0)}), 1),
       {Scope{And({Kinds({"note", "pdf"})}), {}, {}, {}}}},
      {"two file kinds", Q(And({Kinds({"pdf", "epub"}), Words(0)}), 1),
       {Scope{And({Kinds({"pdf", "epub"})}), {}, {SourceKind("file")}, {}}}},
      {"negated kinds and prefix yield nothing", Q(And({Kinds({"note"}, true), Prefix("a/", true), Words(0)}), 1),
       {Scope{And({Kinds({"note"}, true), Prefix("a/", true)}), {}, {}, {}}}},
      {"prefixes of a disjunction", Q(And({Or({Prefix("a/"), Prefix("b/"), Prefix("a/")}), Words(0)}), 1),
       {Scope{And({Or({Prefix("a/"), Prefix("b/"), Prefix("a/")})}), {"a/", "b/"}, {}, {}}}},
      {"prefix or kind yields none", Q(And({Or({Prefix("a/"), Kinds({"pdf"})}), Words(0)}), 1),
       {Scope{And({Or({Prefix("a/"), Kinds({"pdf"})})}), {}, {}, {}}}},
      {"sets not negated", Q(And({SetLeaf(0), SetLeaf(1, true), SetLeaf(2), Words(0)}), 1),
       {Scope{And({SetLeaf(0), SetLeaf(1, true), SetLeaf(2)}), {}, {}, {0, 2}}}},
  };
  for (const Row& row : rows) EXPECT_EQ(GetScopes(row.query), row.want) << row.name;
}

TEST(GetDocumentScope, Table) {
  const Node conj = And({Kinds({"note"}), Prefix("n/"), SetLeaf(3), Words(0)});
  EXPECT_EQ(GetDocumentScope(Q(conj, 1)), (Scope{conj, {"n/"}, {SourceKind("note")}, {3}}));
  const Node doc_only = Prefix("x/");
  EXPECT_EQ(GetDocumentScope(Q(doc_only, 0)), (Scope{doc_only, {"x/"}, {}, {}}));
  const Node doc_and = And({SetLeaf(1), Kinds({"pdf"})});
  EXPECT_EQ(GetDocumentScope(Q(doc_and, 0)), (Scope{doc_and, {}, {}, {1}}));
  const Node disjunction = Or({Prefix("a/"), Words(0)});
  EXPECT_EQ(GetDocumentScope(Q(disjunction, 1)), (Scope{disjunction, {}, {}, {}}));
}

TEST(CleanPath, Table) {
  const std::pair<std::string, std::string> rows[] = {
      {"a/b/../c", "a/c"}, {"/a", "a"},       {".", ""},      {"", ""},         {"a//b/./c/", "a/b/c"},
      {"../x", "../x"},    {"a/../../x", "a/../../x"}, {"..", ".."}, {"/../x", "/../x"}, {"a/..", ""},
  };
  for (const auto& [in, want] : rows) EXPECT_EQ(CleanPath(in), want) << in;
}

TEST(ChooseTarget, Table) {
  auto one = ChooseTarget("Entropy", {"physics/Entropy.md"});
  ASSERT_TRUE(one.has_value());
  EXPECT_EQ(*one, "physics/Entropy.md");
  auto none = ChooseTarget("Entropy", {});
  ASSERT_TRUE(none.has_value());
  EXPECT_EQ(*none, "");
  auto exact = ChooseTarget("b/Entropy", {"a/Entropy.md", "b/Entropy.md"});
  ASSERT_TRUE(exact.has_value());
  EXPECT_EQ(*exact, "b/Entropy.md");
  auto ambiguous = ChooseTarget("Entropy", {"z/Entropy.md", "a/Entropy.md"});
  ASSERT_FALSE(ambiguous.has_value());
  EXPECT_EQ(ambiguous.error().Message(), "\"Entropy\" matches 2 notes: a/Entropy.md, z/Entropy.md; write the path");
  const auto* typed = base::As<AmbiguousTargetError>(ambiguous.error());
  ASSERT_NE(typed, nullptr);
  EXPECT_THAT(typed->Paths, ElementsAre("a/Entropy.md", "z/Entropy.md"));
}

TEST(Files, GroupAndChoose) {
  EXPECT_EQ(GetFileName("scans/Letter.PDF"), "letter.pdf");
  EXPECT_EQ(GetFileName(""), ".");
  EXPECT_EQ(GetFileName("a/b/"), "b");
  const auto groups = GroupFilesByName({"scans/Letter.pdf", "old/letter.pdf", "x/other.png"});
  EXPECT_THAT(groups.at("letter.pdf"), ElementsAre("scans/Letter.pdf", "old/letter.pdf"));
  EXPECT_EQ(ChooseFile("notes/a.md", "name", "scans/./Letter.pdf", groups), "scans/Letter.pdf");
  EXPECT_EQ(ChooseFile("notes/a.md", "asset", "other.png", groups), "x/other.png");
  EXPECT_EQ(ChooseFile("notes/a.md", "https", "other.png", groups), "");
  EXPECT_EQ(ChooseFile("notes/a.md", "name", "missing.png", groups), "");
  // Ambiguous picks still give a file: the one whose folder is nearest.
  EXPECT_EQ(ChooseFile("old/n.md", "name", "letter.pdf", groups), "old/letter.pdf");
}

ResolvedLink Link(std::string role, std::string from, std::string to, std::string to_vault, std::string type = "") {
  ResolvedLink l;
  l.Role = shared::note::domain::LinkRole(role);
  l.Type = std::move(type);
  l.From = std::move(from);
  l.To = std::move(to);
  l.ToVault = VaultID(to_vault);
  return l;
}

TEST(GetRelatives, Table) {
  const VaultID vault("V1");
  const LinksByPath links = {
      {"t.md",
       {Link("parent", "t.md", "p1.md", ""), Link("parent", "t.md", "p2.md", "V2"), Link("parent", "t.md", "p3.md", "V1"),
        Link("parent", "t.md", "", ""), Link("child", "t.md", "c1.md", ""), Link("jump", "t.md", "j.md", ""),
        Link("parent", "t.md", "typed.md", "", "part-of")}},
  };
  const LinksByPath backlinks = {
      {"t.md",
       {Link("child", "p4.md", "t.md", "V9"), Link("parent", "c2.md", "t.md", ""), Link("child", "p1.md", "t.md", "")}},
  };
  EXPECT_THAT(GetRelatives(LinkDirection::kUp, "", vault, links, backlinks),
              ElementsAre("p1.md", "p3.md", "p4.md", "typed.md"));
  EXPECT_THAT(GetRelatives(LinkDirection::kDown, "", vault, links, backlinks), ElementsAre("c1.md", "c2.md"));
  EXPECT_THAT(GetRelatives(LinkDirection::kUp, "part-of", vault, links, backlinks), ElementsAre("typed.md"));
  // A parent link that points into another vault is not followed.
  const LinksByPath other_vault = {{"t.md", {Link("parent", "t.md", "p.md", "V2")}}};
  EXPECT_TRUE(GetRelatives(LinkDirection::kUp, "", vault, other_vault, {}).empty());
}

}  // namespace
}  // namespace quorl::core::kernel::domain::searchquery
