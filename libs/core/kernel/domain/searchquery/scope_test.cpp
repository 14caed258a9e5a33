/*
 * Checks the scope and link-target functions against hand-built query trees, path lists and links.
 * The builders at the top make nodes and queries without a parser, and the scope tests compare
 * whole Scope values, so a wrong predicate fails as surely as a wrong prefix, kind or set index.
 */
#include "core/kernel/domain/searchquery/scope.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/kernel/domain/searchquery/problems.h"

namespace quorl::core::kernel::domain::searchquery {
namespace {

using ::testing::ElementsAre;
using shared::note::domain::ResolvedLink;
using shared::note::domain::VaultID;

// Sets only the operator and the kind; the builders below fill in the fields that their kind of
// leaf needs.
Node L(LeafKind kind) {
  Node n;
  n.Operator = Operator::kLeaf;
  n.Leaf.Kind = kind;
  return n;
}
Node WordsNode(int index) {
  Node n = L(LeafKind::kWords);
  n.Leaf.ConditionIndex = index;
  return n;
}
Node MeaningNode(int index) {
  Node n = L(LeafKind::kMeaning);
  n.Leaf.ConditionIndex = index;
  return n;
}
Node KindsNode(std::vector<std::string> kinds, bool negated = false) {
  Node n = L(LeafKind::kKinds);
  n.Leaf.Kinds = std::move(kinds);
  n.IsNegated = negated;
  return n;
}
Node PrefixNode(std::string p, bool negated = false) {
  Node n = L(LeafKind::kPathPrefix);
  n.Leaf.Prefix = std::move(p);
  n.IsNegated = negated;
  return n;
}
// The index is expected in a scope's SetIndexes only when the leaf is not negated.
Node SetLeaf(int index, bool negated = false) {
  Node n = L(LeafKind::kSet);
  n.Leaf.SetIndex = index;
  n.IsNegated = negated;
  return n;
}
Node AllOf(std::vector<Node> c) { return Node{Operator::kAnd, std::move(c), {}, false}; }
Node AnyOf(std::vector<Node> c) { return Node{Operator::kOr, std::move(c), {}, false}; }
// The count fixes how many scopes GetScopes returns. It must exceed the largest condition index in
// root, since Walk passes over leaves outside that range.
Query Q(Node root, int conditions) {
  Query q;
  q.Root = std::move(root);
  for (int i = 0; i < conditions; ++i) q.Conditions.push_back(Condition{false, std::to_string(i), true});
  return q;
}
// Expected when a condition has an occurrence under no restriction, or no occurrence that counts.
const Scope kUnrestricted{AllOf({}), {}, {}, {}};

// Each row expects one scope per condition. In "two occurrences" the leaf stands under a/ and
// under b/, so the predicate is a kOr of two conjunctions and both prefixes survive; in "one
// occurrence alone" the bare second leaf lifts the restriction. Negated document nodes stay in the
// predicate but add no prefix, kind or set index.
TEST(GetScopes, Table) {
  struct Row {
    std::string name;
    Query query;
    std::vector<Scope> want;
  } rows[] = {
      {"kind, prefix and meaning",
       Q(AllOf({KindsNode({"pdf"}), PrefixNode("books/"), MeaningNode(0)}), 1),
       {Scope{AllOf({KindsNode({"pdf"}), PrefixNode("books/")}), {"books/"}, {SourceKind("file")}, {}}}},
      {"prefix over a disjunction",
       Q(AllOf({PrefixNode("a/"), AnyOf({WordsNode(0), WordsNode(1)})}), 2),
       {Scope{AllOf({PrefixNode("a/")}), {"a/"}, {}, {}}, Scope{AllOf({PrefixNode("a/")}), {"a/"}, {}, {}}}},
      {"disjunction leaves the first unrestricted",
       Q(AnyOf({WordsNode(0), AllOf({KindsNode({"pdf"}), WordsNode(1)})}), 2),
       {kUnrestricted, Scope{AllOf({KindsNode({"pdf"})}), {}, {SourceKind("file")}, {}}}},
      {"two occurrences",
       Q(AnyOf({AllOf({PrefixNode("a/"), WordsNode(0)}), AllOf({PrefixNode("b/"), WordsNode(0)})}), 1),
       {Scope{AnyOf({AllOf({PrefixNode("a/")}), AllOf({PrefixNode("b/")})}), {"a/", "b/"}, {}, {}}}},
      {"one occurrence alone", Q(AnyOf({AllOf({PrefixNode("a/"), WordsNode(0)}), WordsNode(0)}), 1), {kUnrestricted}},
      {"no occurrence: negated", Q(AllOf({KindsNode({"pdf"}), [] { Node n = WordsNode(0); n.IsNegated = true; return n; }()}), 1),
       {kUnrestricted}},
      {"notes and files mixed", Q(AllOf({KindsNode({"note", "pdf"}), WordsNode(0)}), 1),
       {Scope{AllOf({KindsNode({"note", "pdf"})}), {}, {}, {}}}},
      {"two file kinds", Q(AllOf({KindsNode({"pdf", "epub"}), WordsNode(0)}), 1),
       {Scope{AllOf({KindsNode({"pdf", "epub"})}), {}, {SourceKind("file")}, {}}}},
      {"negated kinds and prefix yield nothing", Q(AllOf({KindsNode({"note"}, true), PrefixNode("a/", true), WordsNode(0)}), 1),
       {Scope{AllOf({KindsNode({"note"}, true), PrefixNode("a/", true)}), {}, {}, {}}}},
      {"prefixes of a disjunction", Q(AllOf({AnyOf({PrefixNode("a/"), PrefixNode("b/"), PrefixNode("a/")}), WordsNode(0)}), 1),
       {Scope{AllOf({AnyOf({PrefixNode("a/"), PrefixNode("b/"), PrefixNode("a/")})}), {"a/", "b/"}, {}, {}}}},
      {"prefix or kind yields none", Q(AllOf({AnyOf({PrefixNode("a/"), KindsNode({"pdf"})}), WordsNode(0)}), 1),
       {Scope{AllOf({AnyOf({PrefixNode("a/"), KindsNode({"pdf"})})}), {}, {}, {}}}},
      {"sets not negated", Q(AllOf({SetLeaf(0), SetLeaf(1, true), SetLeaf(2), WordsNode(0)}), 1),
       {Scope{AllOf({SetLeaf(0), SetLeaf(1, true), SetLeaf(2)}), {}, {}, {0, 2}}}},
  };
  // The loop goes on after a mismatch, so the name is needed to tell which row failed.
  for (const Row& row : rows) EXPECT_EQ(GetScopes(row.query), row.want) << row.name;
}

TEST(GetDocumentScope, Table) {
  // The predicate is the whole root, words leaf included, while prefix, kind and set come from the
  // document-only children beside that leaf.
  const Node conj = AllOf({KindsNode({"note"}), PrefixNode("n/"), SetLeaf(3), WordsNode(0)});
  EXPECT_EQ(GetDocumentScope(Q(conj, 1)), (Scope{conj, {"n/"}, {SourceKind("note")}, {3}}));
  const Node doc_only = PrefixNode("x/");
  EXPECT_EQ(GetDocumentScope(Q(doc_only, 0)), (Scope{doc_only, {"x/"}, {}, {}}));
  // Here the root itself is the only context node. Its set index is found one level down, but
  // kinds are read only from the node itself, so pdf gives no source kind.
  const Node doc_and = AllOf({SetLeaf(1), KindsNode({"pdf"})});
  EXPECT_EQ(GetDocumentScope(Q(doc_and, 0)), (Scope{doc_and, {}, {}, {1}}));
  // The words branch can match outside a/, so no prefix may be reported.
  const Node disjunction = AnyOf({PrefixNode("a/"), WordsNode(0)});
  EXPECT_EQ(GetDocumentScope(Q(disjunction, 1)), (Scope{disjunction, {}, {}, {}}));
}

// Pairs of input and expected path. Paths that climb out come back unchanged, even "a/../../x",
// whose climb shows only after cleaning; "a/.." ends at the vault root and gives "".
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
  // Having no candidates is a success with an empty path, not an error.
  auto none = ChooseTarget("Entropy", {});
  ASSERT_TRUE(none.has_value());
  EXPECT_EQ(*none, "");
  // The folder in the target decides here between two notes that the bare name would leave
  // ambiguous.
  auto exact = ChooseTarget("b/Entropy", {"a/Entropy.md", "b/Entropy.md"});
  ASSERT_TRUE(exact.has_value());
  EXPECT_EQ(*exact, "b/Entropy.md");
  // The candidates are given in reverse order, so the message and Paths also prove the sort in
  // ChooseTarget.
  auto ambiguous = ChooseTarget("Entropy", {"z/Entropy.md", "a/Entropy.md"});
  ASSERT_FALSE(ambiguous.has_value());
  EXPECT_EQ(ambiguous.error().Message(), "\"Entropy\" matches 2 notes: a/Entropy.md, z/Entropy.md; write the path");
  // The concrete type must be recoverable from the general error, so that a caller can read Paths
  // without parsing the message.
  const auto* typed = base::As<AmbiguousTargetError>(ambiguous.error());
  ASSERT_NE(typed, nullptr);
  EXPECT_THAT(typed->Paths, ElementsAre("a/Entropy.md", "z/Entropy.md"));
}

TEST(Files, GroupAndChoose) {
  EXPECT_EQ(GetFileName("scans/Letter.PDF"), "letter.pdf");
  // The empty path cleans to ".", which has no slash and is returned whole.
  EXPECT_EQ(GetFileName(""), ".");
  EXPECT_EQ(GetFileName("a/b/"), "b");
  // Both spellings of the letter share one folded key, while the stored paths keep their case and
  // input order.
  const auto groups = GroupFilesByName({"scans/Letter.pdf", "old/letter.pdf", "x/other.png"});
  EXPECT_THAT(groups.at("letter.pdf"), ElementsAre("scans/Letter.pdf", "old/letter.pdf"));
  EXPECT_EQ(ChooseFile("notes/a.md", "name", "scans/./Letter.pdf", groups), "scans/Letter.pdf");
  EXPECT_EQ(ChooseFile("notes/a.md", "asset", "other.png", groups), "x/other.png");
  // The scheme is tested before the name, so nothing is found although the groups hold other.png.
  EXPECT_EQ(ChooseFile("notes/a.md", "https", "other.png", groups), "");
  EXPECT_EQ(ChooseFile("notes/a.md", "name", "missing.png", groups), "");
  // Ambiguous picks still give a file: the one whose folder is nearest.
  EXPECT_EQ(ChooseFile("old/n.md", "name", "letter.pdf", groups), "old/letter.pdf");
}

// An empty to_vault stands for a link within the note's own vault.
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
  auto list = [](std::vector<ResolvedLink> links) {
    return std::make_shared<const std::vector<ResolvedLink>>(std::move(links));
  };
  // A note without links has no list.
  const LinkLists links = {
      list({Link("parent", "t.md", "p1.md", ""), Link("parent", "t.md", "p2.md", "V2"),
            Link("parent", "t.md", "p3.md", "V1"), Link("parent", "t.md", "", ""), Link("child", "t.md", "c1.md", ""),
            Link("jump", "t.md", "j.md", ""), Link("parent", "t.md", "typed.md", "", "part-of")}),
      nullptr,
  };
  // p4 counts despite V9, because backlinks are not tested for their vault. p1 appears a second
  // time to show that duplicates merge.
  const LinkLists backlinks = {
      nullptr,
      list({Link("child", "p4.md", "t.md", "V9"), Link("parent", "c2.md", "t.md", ""),
            Link("child", "p1.md", "t.md", "")}),
  };
  EXPECT_THAT(GetRelatives(LinkDirection::kUp, "", vault, links, backlinks),
              ElementsAre("p1.md", "p3.md", "p4.md", "typed.md"));
  // c1 comes from the note's own child link, c2 from a backlink with the role parent.
  EXPECT_THAT(GetRelatives(LinkDirection::kDown, "", vault, links, backlinks), ElementsAre("c1.md", "c2.md"));
  // The type filter covers backlinks as well; theirs are empty here, so p4 drops out.
  EXPECT_THAT(GetRelatives(LinkDirection::kUp, "part-of", vault, links, backlinks), ElementsAre("typed.md"));
  // A parent link that points into another vault is not followed.
  const LinkLists other_vault = {list({Link("parent", "t.md", "p.md", "V2")})};
  EXPECT_TRUE(GetRelatives(LinkDirection::kUp, "", vault, other_vault, {}).empty());
}

}  // namespace
}  // namespace quorl::core::kernel::domain::searchquery
