/*
 * Compares ListContributions with a hand-written result for one manifest, tries CheckHealthItem at
 * and just past its limits with the exact messages, and checks when an embedding state counts as
 * ready.
 */
#include "core/kernel/domain/plugin/contributions.h"

#include <gtest/gtest.h>

namespace quorl::core::kernel::domain::plugin {
namespace {

namespace manifest = quorl::plugin::catalog::manifest::records;

TEST(ContributionsTest, SectionsInKindOrderWithoutEmptyOnes) {
  // A manifest with nothing in it yields no sections at all, not empty ones.
  EXPECT_TRUE(ListContributions(manifest::Manifest{}).empty());
  manifest::Manifest m;
  // The first command has no title, so its id is expected as the text.
  m.Contributes.Commands = {{"notes.sum", "", "", "", "", {}}, {"notes.open", "Open", "", "", "", {}}};
  // notes.sum has two bindings and only ctrl+s is expected; ctrl+t appears nowhere, as it belongs
  // to an own command. Only the app:search.open binding reaches the keybindings section.
  m.Contributes.Keybindings = {{"ctrl+s", "notes.sum", {}, ""}, {"ctrl+t", "notes.sum", {}, ""},
                               {"ctrl+k", "app:search.open", {}, ""}};
  m.Contributes.Readers = {{"pdf", {shared::note::domain::ContentType("text/plain"),
                                    shared::note::domain::ContentType("text/markdown")},
                            shared::note::domain::HandlerRank("default")}};
  // One listener each for a setting that beats the number, a number alone, and neither.
  m.Contributes.Listeners = {{"mcp", 7000, "mcpPort", "tcp"}, {"raw", 7001, "", "tcp"}, {"none", 0, "", "tcp"}};
  // The first slot has no command, so "panel" becomes its detail; the second is still listed, with
  // an empty detail.
  m.Contributes.Slots = {{"toolbar", "", "panel", "", "", "", "", std::nullopt, "", {}},
                         {"menu", "", "", "", "", "", "", std::nullopt, "", {}}};
  m.Permissions = {"vault:read"};
  m.Dependencies = {[] {
    manifest::DependencyRequirement d;
    d.ID = "model";
    d.Kind = "model";
    return d;
  }()};
  m.ActivationEvents = {"onIndexChanged:*"};
  const std::vector<Contribution> want = {
      {ContributionKind::kCommands, {{"notes.sum", "notes.sum", "ctrl+s"}, {"Open", "notes.open", ""}}},
      {ContributionKind::kKeybindings, {{"app:search.open", "", "ctrl+k"}}},
      {ContributionKind::kReaders, {{"pdf", "text/plain, text/markdown", ""}}},
      {ContributionKind::kSlots, {{"toolbar", "panel", ""}, {"menu", "", ""}}},
      {ContributionKind::kListeners, {{"mcp", "mcpPort", ""}, {"raw", "7001", ""}, {"none", "", ""}}},
      {ContributionKind::kPermissions, {{"vault:read", "", ""}}},
      {ContributionKind::kDependencies, {{"model", "model", ""}}},
      {ContributionKind::kActivationEvents, {{"onIndexChanged:*", "", ""}}},
  };
  EXPECT_EQ(ListContributions(m), want);
}

TEST(ContributionsTest, HealthItemChecks) {
  // The overlong key is in capitals, so it breaks both key rules and shows that the length is
  // reported first.
  const std::string a32(32, 'a'), a33(33, 'A');
  const std::string text120 = [] {
    std::string s;
    // The finished text is 360 bytes long, so a limit counted in bytes would reject it.
    for (int i = 0; i < 120; ++i) s += "\xe6\x97\xa5";  // one character of three bytes
    return s;
  }();
  struct Case {
    HealthItem item;
    std::string err;
  } cases[] = {
      {{"p", a32, Severity::kError, "t", "", std::nullopt}, ""},
      {{"p", a33, Severity::kError, "t", "", std::nullopt},
       "invalid health item: the key \"" + a33 + "\" is longer than 32 characters"},
      {{"p", "1key", Severity::kError, "t", "", std::nullopt},
       "invalid health item: the key \"1key\" is not lowercase letters, digits and hyphens starting with a letter"},
      {{"p", "my_key", Severity::kError, "t", "", std::nullopt},
       "invalid health item: the key \"my_key\" is not lowercase letters, digits and hyphens starting with a letter"},
      {{"p", "", Severity::kError, "t", "", std::nullopt},
       "invalid health item: the key \"\" is not lowercase letters, digits and hyphens starting with a letter"},
      {{"p", "k", Severity::kOk, "t", "", std::nullopt}, "invalid health item: the item \"k\" has no severity"},
      {{"p", "k", Severity::kWarning, "", "", std::nullopt}, "invalid health item: the item \"k\" has no text"},
      {{"p", "k", Severity::kWarning, text120, std::string(500, 'd'), std::nullopt}, ""},
      {{"p", "k", Severity::kWarning, text120 + "x", "", std::nullopt},
       "invalid health item: the text of the item \"k\" is longer than 120 characters"},
      {{"p", "k", Severity::kWarning, "t", std::string(501, 'd'), std::nullopt},
       "invalid health item: the detail of the item \"k\" is longer than 500 characters"},
  };
  for (const auto& c : cases) {
    const base::Error err = CheckHealthItem(c.item);
    // An empty expected text stands for success.
    EXPECT_EQ(err ? err.Message() : "", c.err) << c.item.Key;
    if (err) {
      // The sentinel must stay recognisable behind the wrapped message.
      EXPECT_TRUE(base::Is(err, ErrInvalidHealthItem()));
    }
  }
}

// 0 of 0 is not ready though the counts match, and neither is 9 of 10. 12 of 10 is ready: surplus
// vectors do not count against it.
TEST(ContributionsTest, EmbeddingReadiness) {
  EXPECT_FALSE((EmbeddingState{"", "", 0, 0, 0}.IsReady()));
  EXPECT_FALSE((EmbeddingState{"", "", 0, 10, 9}.IsReady()));
  EXPECT_TRUE((EmbeddingState{"", "", 0, 10, 10}.IsReady()));
  EXPECT_TRUE((EmbeddingState{"", "", 0, 10, 12}.IsReady()));
}

}  // namespace
}  // namespace quorl::core::kernel::domain::plugin
