/*
 * Checks the ownership rules for contributions with small made-up plugins, and the text and
 * identity of the resulting error. The table compares whole lists of conflicts, so their order
 * counts as well as their content. Most of its rows depend on the order of the plugins, since the
 * earlier one owns.
 */
#include "plugin/catalog/manifest/conflicts.h"

#include <gtest/gtest.h>

#include "plugin/catalog/manifest/errors.h"

namespace quorl::plugin::catalog::manifest {
namespace {

// Builds a plugin with only the fields the conflict check reads, plus a folder. The folder is set
// before the id is moved away.
Discovered Plugin(std::string id, std::vector<std::string> tabs, std::vector<std::string> readers = {},
                  std::vector<std::string> functions = {}) {
  Discovered d;
  d.Dir = "/plugins/" + id;
  d.Manifest.ID = std::move(id);
  for (auto& t : tabs) d.Manifest.Contributes.TabKinds.push_back({.Kind = t});
  for (auto& r : readers) d.Manifest.Contributes.Readers.push_back({.ID = r});
  for (auto& f : functions) d.Manifest.Contributes.SearchFunctions.Functions.push_back({.Name = f});
  return d;
}

using Conflict = DuplicateContributionError;

TEST(ContributionConflictsTest, Table) {
  struct Case {
    std::string name;
    std::vector<Discovered> plugins;
    CoreClaims core;
    std::vector<Conflict> want;
  };
  // In the second row b loses "x" to a and is refused as a whole, so its "y" is not owned and c
  // may claim it. The reader rows show that "pdf" and "reader:pdf" are the same claim, whichever
  // side comes first; the label names what the later plugin declared.
  const Case cases[] = {
      {"empty", {}, {}, {}},
      {"first owns, refused owns nothing",
       {Plugin("a", {"x"}), Plugin("b", {"x", "y"}), Plugin("c", {"y"})},
       {},
       {{"b", "a", "tab kind", "x"}}},
      {"reader then tab kind", {Plugin("a", {}, {"pdf"}), Plugin("b", {"reader:pdf"})}, {},
       {{"b", "a", "tab kind", "reader:pdf"}}},
      {"tab kind then reader", {Plugin("a", {"reader:pdf"}), Plugin("b", {}, {"pdf"})}, {},
       {{"b", "a", "reader", "reader:pdf"}}},
      {"core function", {Plugin("a", {}, {}, {"near"})}, {{"near"}}, {{"a", "quorl", "search function", "near"}}},
      {"without core claims", {Plugin("a", {}, {}, {"near"})}, {}, {}},
      {"every conflict of a plugin, in order",
       {Plugin("a", {"t"}, {"r"}, {"f"}), Plugin("b", {"t"}, {"reader:r"}, {"f"})},
       {},
       {{"b", "a", "tab kind", "t"}, {"b", "a", "reader", "reader:r"}, {"b", "a", "search function", "f"}}},
      {"same kind twice inside one plugin", {Plugin("a", {"t", "t"})}, {}, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ListContributionConflicts(c.plugins, c.core), c.want) << c.name;
  }
}

TEST(ContributionConflictsTest, ErrorText) {
  auto got = ListContributionConflicts({Plugin("org.a", {}, {}, {"near"})}, {{"near"}});
  ASSERT_EQ(got.size(), 1u);
  // The conflict is wrapped as a general error here because the category test below goes through
  // its Unwrap.
  base::Error err = base::MakeError<Conflict>(got[0]);
  EXPECT_EQ(err.Message(),
            "invalid contribution: plugin \"org.a\" declares the search function \"near\", which plugin \"quorl\" "
            "already declares");
  EXPECT_TRUE(base::Is(err, ErrInvalidContribution()));
}

}  // namespace
}  // namespace quorl::plugin::catalog::manifest
