/*
 * Tests the rules for connections between notes on small values built in memory, with no index or
 * files behind them. Short helpers make sides and a parent lookup from a map, so each hierarchy
 * case reads as a little graph. Error texts are compared in full where callers would see them, and
 * base::Is checks separately that the sentinel error can still be found beneath the added detail.
 */
#include "shared/note/domain/connection.h"

#include <gtest/gtest.h>

#include <map>

#include "base/error.h"

namespace quorl::shared::note::domain {
namespace {

// An empty role gives a side that is present but has no role, which differs from std::nullopt,
// where there is no link at all. Type, Why and Label stay empty.
Side S(const char* role, const char* marker = "") {
  Side s;
  s.Role = LinkRole(role);
  s.Marker = LinkMarker(marker);
  return s;
}

TEST(ConnectionTest, Validate) {
  struct Case {
    Connection c;
    std::string error;  // empty: valid
  };
  // The valid rows include a one-sided connection and one with no sides. Each invalid row breaks a
  // single rule, so its message does not depend on the order of the checks.
  const Case cases[] = {
      {{"a.md", "b.md", S("parent"), S("child")}, ""},
      {{"a.md", "b.md", S("jump"), S("jump")}, ""},
      {{"a.md", "b.md", S("child", "arrow"), std::nullopt}, ""},
      {{"a.md", "b.md", std::nullopt, std::nullopt}, ""},
      {{"", "b.md", S("jump"), std::nullopt}, "invalid connection: \"\" and \"b.md\" are not two notes"},
      {{"a.md", "a.md", S("jump"), std::nullopt}, "invalid connection: \"a.md\" and \"a.md\" are not two notes"},
      {{"a.md", "b.md", S("ref"), std::nullopt}, "invalid connection: \"ref\" is not a role a connection can have"},
      {{"a.md", "b.md", std::nullopt, S("attachment")},
       "invalid connection: \"attachment\" is not a role a connection can have"},
      {{"a.md", "b.md", S("jump", "dots"), std::nullopt},
       "invalid connection: \"dots\" is not a marker a link can have"},
      {{"a.md", "b.md", S("parent"), S("parent")},
       "invalid connection: parent in a.md and parent in b.md are not one relationship"},
      {{"a.md", "b.md", S("jump"), S("child")},
       "invalid connection: jump in a.md and child in b.md are not one relationship"},
  };
  for (const Case& c : cases) {
    const auto r = c.c.Validate();
    if (c.error.empty()) {
      // The streamed message is evaluated only when the expectation fails, so error() is not
      // called on a success.
      EXPECT_TRUE(r.has_value()) << r.error().Message();
    } else {
      // ASSERT leaves the test here, since the lines below read an error that must exist.
      ASSERT_FALSE(r.has_value()) << c.error;
      EXPECT_EQ(r.error().Message(), c.error);
      EXPECT_TRUE(base::Is(r.error(), ErrInvalidConnection()));
    }
  }
}

TEST(ConnectionTest, GetRoleAndFillRoles) {
  // With BA alone the role is turned round: "ref" is its own inverse, while "attachment" has none
  // and gives an empty role.
  EXPECT_EQ((Connection{"a", "b", std::nullopt, S("ref")}.GetRole()), "ref");
  EXPECT_TRUE((Connection{"a", "b", std::nullopt, S("attachment")}.GetRole()).empty());
  EXPECT_EQ((Connection{"a", "b", S("parent"), S("child")}.GetRole()), "parent");
  EXPECT_EQ((Connection{"a", "b", S(""), S("parent")}.GetRole()), "child");
  EXPECT_TRUE((Connection{"a", "b"}.GetRole()).empty());

  const Connection bare{"a", "b", S(""), S("")};
  const Connection filled = bare.FillRoles(LinkRole("parent"));
  EXPECT_EQ(filled.AB->Role, "parent");
  EXPECT_EQ(filled.BA->Role, "child");
  EXPECT_TRUE(bare.AB->Role.empty());  // the original is untouched

  // A side that has a role keeps it, even when it disagrees.
  const Connection mixed = Connection{"a", "b", S("jump"), S("")}.FillRoles(LinkRole("parent"));
  EXPECT_EQ(mixed.AB->Role, "jump");
  // BA gets the inverse of the argument "parent", not of the "jump" that AB kept. Filling can
  // therefore leave two sides that Validate would refuse.
  EXPECT_EQ(mixed.BA->Role, "child");
  // Without an argument the connection's own role is used.
  const Connection own = Connection{"a", "b", S(""), S("child")}.FillRoles(LinkRole());
  // BA's "child" makes the connection's own role "parent". That fills AB, and BA keeps what it
  // had.
  EXPECT_EQ(own.AB->Role, "parent");
  EXPECT_EQ(own.BA->Role, "child");
}

TEST(ConnectionTest, HierarchyEdge) {
  using Edge = std::tuple<std::string, std::string, bool>;
  // The first name in the tuple is the upper note: a calls b its parent, so b stands above a.
  EXPECT_EQ((Connection{"a", "b", S("parent"), std::nullopt}.GetHierarchyEdge()), Edge("b", "a", true));
  EXPECT_EQ((Connection{"a", "b", S("child"), std::nullopt}.GetHierarchyEdge()), Edge("a", "b", true));
  EXPECT_EQ((Connection{"a", "b", std::nullopt, S("parent")}.GetHierarchyEdge()), Edge("a", "b", true));
  EXPECT_EQ((Connection{"a", "b", std::nullopt, S("child")}.GetHierarchyEdge()), Edge("b", "a", true));
  EXPECT_EQ((Connection{"a", "b", S("jump"), S("jump")}.GetHierarchyEdge()), Edge("", "", false));
  // AB is looked at first.
  EXPECT_EQ((Connection{"a", "b", S("child"), S("child")}.GetHierarchyEdge()), Edge("a", "b", true));
}

// The returned function owns its copy of the graph. A path that is not a key has no parents, so
// top notes need no entry.
ParentsFunc Parents(std::map<std::string, std::vector<std::string>> graph) {
  return [graph = std::move(graph)](const std::string& path) -> base::Result<std::vector<std::string>> {
    auto it = graph.find(path);
    if (it == graph.end()) return std::vector<std::string>{};
    return it->second;
  };
}

TEST(ConnectionTest, CheckAcyclic) {
  // A says B is its parent: B goes above A.
  const Connection c{"A", "B", S("parent"), std::nullopt};
  // A is already an ancestor of B: B -> X -> A.
  auto r = c.CheckAcyclic(Parents({{"B", {"X"}}, {"X", {"A"}}}));
  // The walk starts at B, goes on to X and then reaches A, the lower note of the new edge.
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(base::Is(r.error(), ErrHierarchyCycle()));
  EXPECT_EQ(r.error().Message(), "the hierarchy cannot contain a cycle: A would sit above itself");

  // The only path from B up to A is the link between them, which this replaces.
  EXPECT_TRUE(c.CheckAcyclic(Parents({{"B", {"A"}}, {"A", {"Top"}}})).has_value());

  // A diamond is visited without looping forever, and a loop above does not hang.
  EXPECT_TRUE(c.CheckAcyclic(Parents({{"B", {"X", "Y"}}, {"X", {"Z"}}, {"Y", {"Z"}}, {"Z", {"X"}}})).has_value());

  // No edge: nothing is asked.
  int calls = 0;
  const Connection jump{"A", "B", S("jump"), S("jump")};
  // A jump gives no hierarchy edge, so the check must succeed before the lookup is used. The
  // counter would show even one call.
  EXPECT_TRUE(jump.CheckAcyclic([&](const std::string&) -> base::Result<std::vector<std::string>> {
                    ++calls;
                    return std::vector<std::string>{};
                  }).has_value());
  EXPECT_EQ(calls, 0);

  // A failure of the lookup comes back unchanged.
  const base::Error boom = base::NewError("index closed");
  // The lookup fails at its first use, for B, where the climb begins.
  r = c.CheckAcyclic([&](const std::string&) -> base::Result<std::vector<std::string>> { return base::Fail(boom); });
  ASSERT_FALSE(r.has_value());
  // Compares the errors themselves, as base::Is would also accept one wrapped in further text.
  EXPECT_EQ(r.error(), boom);
}

TEST(FindSideTest, FirstQualifyingLink) {
  auto link = [](const char* role, const char* vault, const char* to, const char* type, const char* why) {
    ResolvedLink l;
    l.Role = LinkRole(role);
    l.ToVault = VaultID(vault);
    l.To = to;
    l.Type = type;
    l.Why = why;
    l.Label = "label";
    l.Marker = LinkMarker("arrow");
    return l;
  };
  // The first four links each miss on one point: two by role, one by vault, one by type. The fifth
  // and sixth both qualify, so the expected "child" proves that list order decides, not the kind
  // of role.
  const std::vector<ResolvedLink> links = {
      link("ref", "V", "b.md", "", "ref"),          link("attachment", "V", "b.md", "", "att"),
      link("jump", "W", "b.md", "", "other vault"), link("jump", "V", "b.md", "t", "other type"),
      link("child", "V", "b.md", "", "this one"),   link("parent", "V", "b.md", "", "later"),
  };
  const auto side = FindSide(links, VaultID("V"), "b.md", "");
  ASSERT_TRUE(side.has_value());
  EXPECT_EQ(*side, (Side{LinkRole("child"), "", "this one", "label", LinkMarker("arrow")}));
  // Here vault, path and type all match, so the roles "ref" and "attachment" alone keep the links
  // out.
  EXPECT_FALSE(FindSide({links[0], links[1]}, VaultID("V"), "b.md", "").has_value());
}

TEST(ParseRelationDepthTest, Values) {
  EXPECT_EQ(ParseRelationDepth(0).value(), 1);
  EXPECT_EQ(ParseRelationDepth(1).value(), 1);
  EXPECT_EQ(ParseRelationDepth(2).value(), 2);
  const auto r = ParseRelationDepth(3);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Message(), "the depth of related notes is 1 or 2, not 3");
  EXPECT_TRUE(base::Is(r.error(), ErrRelationDepth()));
  // Read as a signed 32-bit number this would be -294967296 and pass the "at most 1" test, so the
  // case holds the comparison to unsigned values.
  EXPECT_FALSE(ParseRelationDepth(4000000000u).has_value());
}

TEST(NoteGraphTest, AddRelatedNoteDropsFocus) {
  NoteGraph g;
  g.Focus.Path = "a.md";
  RelatedNote self;
  self.Path = "a.md";
  RelatedNote other;
  other.Path = "b.md";
  g.AddRelatedNote(self);
  g.AddRelatedNote(other);
  g.AddRelatedNote(other);
  // Three adds leave two entries: the focus note is dropped, and the repeated b.md is kept twice.
  ASSERT_EQ(g.Related.size(), 2u);
  EXPECT_EQ(g.Related[0].Path, "b.md");
}

}  // namespace
}  // namespace quorl::shared::note::domain
