/*
 * Runs the three use cases against the real in-memory item store and a fake manifest source. Each
 * Fixture joins them to one store, so what Report or ReportSearchSource writes can be read back
 * through List and removed through Clear. Tables cover the refusals with their exact messages, and
 * the other tests follow the quota, the overwritten plugin id and the shortening of long failures.
 */
#include "core/kernel/usecase/pluginhealth/pluginhealth.h"

#include <gtest/gtest.h>

#include <map>

#include "core/kernel/domain/plugin/contributions.h"
#include "base/unicode.h"
#include "core/kernel/internal/adapterlib/healthitems/healthitems.h"

namespace quorl::core::kernel::usecase::pluginhealth {
namespace {

using domain::plugin::HealthAction;
using domain::plugin::HealthItem;
using domain::plugin::Severity;
namespace manifest = ::quorl::plugin::catalog::manifest;

// An id missing from the map gives no manifest, as for a plugin that is not known.
class FakeManifests final : public port::plugin::PluginManifests {
 public:
  std::map<std::string, manifest::Discovered> plugins;
  std::optional<manifest::Discovered> GetPlugin(const std::string& id) const override {
    auto it = plugins.find(id);
    if (it == plugins.end()) return std::nullopt;
    return it->second;
  }
};

// The use cases keep pointers to the store and manifests beside them, so they work only while this
// Fixture stays in place.
struct Fixture {
  internal::adapterlib::healthitems::Items store;
  FakeManifests manifests;
  Report report{&store, &manifests};
  Clear clear{&store};
  ReportSearchSource search{&store};

  Fixture() {
    manifest::Discovered a;
    a.Manifest.ID = "a.p";
    a.Manifest.Name = "A";
    manifest::Command fix;
    // Both plugins declare the same command. When a.p names "b.p:model.fetch", the refusal thus
    // comes from the foreign prefix and not from a missing command.
    fix.ID = "model.fetch";
    fix.Arguments.push_back(manifest::CommandArgument{});
    fix.Arguments.back().Name = "size";
    a.Manifest.Contributes.Commands.push_back(fix);
    manifests.plugins["a.p"] = a;
    manifest::Discovered b;
    b.Manifest.ID = "b.p";
    b.Manifest.Contributes.Commands.push_back(fix);
    manifests.plugins["b.p"] = b;
  }
};

// The plugin id stays empty because Execute writes the reporter's id over it.
HealthItem Notice(std::string key, std::optional<HealthAction> action = std::nullopt,
                  Severity severity = Severity::kWarning) {
  return HealthItem{"", std::move(key), severity, "the model is missing", "", std::move(action)};
}

// Gives an empty string for success, so tables can hold one expected message for both outcomes.
std::string Message(const base::Result<void>& r) { return r ? "" : r.error().Message(); }

TEST(ReportTest, RefusalsNameTheRuleAndStoreNothing) {
  struct Case {
    const char* name;
    HealthItem notice;
    std::string message;
  };
  // Both ok cases show that the key is checked even when the notice would only be removed. The
  // last case writes speed before colour but expects colour first, in the order of a map's keys,
  // with one line for each issue.
  const std::vector<Case> cases = {
      {"core key", Notice("start"), R"(invalid health item: the key "start" is the core's)"},
      {"core key with severity ok", Notice("search", std::nullopt, Severity::kOk),
       R"(invalid health item: the key "search" is the core's)"},
      {"bad key with severity ok", Notice("Model", std::nullopt, Severity::kOk),
       R"(invalid health item: the key "Model" is not lowercase letters, digits and hyphens starting with a letter)"},
      {"no severity", Notice("model", std::nullopt, Severity::kNone),
       R"(invalid health item: the item "model" has no severity)"},
      {"unknown app command", Notice("model", HealthAction{"app:vault.delete", {}, ""}),
       R"(invalid health item: the action names "app:vault.delete", which is no app command the app declares)"},
      {"placement outside its choices", Notice("model", HealthAction{"app:file.open", {{"placement", "middle"}}, ""}),
       "invalid health item: value \"middle\" of the argument \"placement\" of command \"app:file.open\" is not one "
       "of current, split"},
      {"undeclared command of the plugin", Notice("model", HealthAction{"a.p:model.drop", {}, ""}),
       R"(invalid health item: the action names "a.p:model.drop", which is neither an app: command nor a command of the plugin)"},
      {"another plugin's command", Notice("model", HealthAction{"b.p:model.fetch", {}, ""}),
       R"(invalid health item: the action names "b.p:model.fetch", which is neither an app: command nor a command of the plugin)"},
      {"a command without a plugin", Notice("model", HealthAction{"model.fetch", {}, ""}),
       R"(invalid health item: the action names "model.fetch", which is neither an app: command nor a command of the plugin)"},
      {"undeclared argument", Notice("model", HealthAction{"a.p:model.fetch", {{"speed", "1"}, {"colour", "x"}}, ""}),
       "invalid health item: values of command \"a.p:model.fetch\" name the argument \"colour\", which the command "
       "does not declare\nvalues of command \"a.p:model.fetch\" name the argument \"speed\", which the command does "
       "not declare"},
  };
  for (const auto& c : cases) {
    // A new store for each case, so the empty List afterwards speaks for this refusal alone.
    Fixture f;
    auto result = f.report.Execute("a.p", c.notice);
    ASSERT_FALSE(result) << c.name;
    EXPECT_TRUE(base::Is(result.error(), domain::plugin::ErrInvalidHealthItem())) << c.name;
    EXPECT_EQ(result.error().Message(), c.message) << c.name;
    EXPECT_TRUE(f.store.List().empty()) << c.name;
  }
}

TEST(ReportTest, AcceptedActionsAreStoredUnderTheReporter) {
  Fixture f;
  // Names b.p twice, as the notice's plugin and as the settings to open. Both must come out as
  // a.p, while the unrelated value "setting" is kept.
  HealthItem foreign = Notice("settings", HealthAction{"app:settings.open", {{"plugin", "b.p"}, {"setting", "k"}}, "Fix"});
  foreign.PluginID = "b.p";
  ASSERT_TRUE(f.report.Execute("a.p", foreign));
  ASSERT_TRUE(f.report.Execute("a.p", Notice("fetch", HealthAction{"a.p:model.fetch", {{"size", "small"}}, ""})));
  ASSERT_TRUE(f.report.Execute("a.p", Notice("open", HealthAction{"app:file.open", {{"placement", "split"}}, ""})));
  // A settings action without values gets the reporter as its plugin.
  ASSERT_TRUE(f.report.Execute("a.p", Notice("bare", HealthAction{"app:settings.open", {}, ""})));

  auto items = f.store.List();
  ASSERT_EQ(items.size(), 4u);
  for (const auto& item : items) EXPECT_EQ(item.PluginID, "a.p") << item.Key;
  // The indexes follow the order of storing: settings went in first and bare fourth.
  EXPECT_EQ(items[0].Action->Values, (std::map<std::string, std::string>{{"plugin", "a.p"}, {"setting", "k"}}));
  EXPECT_EQ(items[3].Action->Values, (std::map<std::string, std::string>{{"plugin", "a.p"}}));
}

TEST(ReportTest, QuotaOfEightOwnKeys) {
  Fixture f;
  // Three notices under core keys are put in first, past Report. If they counted toward the quota,
  // k0 to k4 would fill it and k5 would already be refused.
  f.search.Execute("a.p", base::NewError("down"));
  f.store.Set(HealthItem{"a.p", "start", Severity::kError, "x", "", std::nullopt});
  f.store.Set(HealthItem{"a.p", "configure", Severity::kError, "x", "", std::nullopt});
  for (int i = 0; i < 8; ++i) ASSERT_TRUE(f.report.Execute("a.p", Notice("k" + std::to_string(i)))) << i;
  // The ninth own key is the first one refused.
  EXPECT_EQ(Message(f.report.Execute("a.p", Notice("k8"))), "invalid health item: the plugin has 8 items already");
  HealthItem changed = Notice("k0");
  changed.Severity = Severity::kError;
  EXPECT_TRUE(f.report.Execute("a.p", changed));  // replacing is no new key
  EXPECT_TRUE(f.report.Execute("b.p", Notice("k8")));  // another plugin has its own quota
  // Severity ok removes, after which there is room again.
  EXPECT_TRUE(f.report.Execute("a.p", Notice("k7", std::nullopt, Severity::kOk)));
  EXPECT_TRUE(f.report.Execute("a.p", Notice("k8")));
  // Three core notices and eight own ones of a.p, plus one of b.p, make 12. The replaced k0 added
  // nothing, and k8 took the place of k7.
  EXPECT_EQ(f.store.List().size(), 3u + 8 + 1);
}

TEST(ReportTest, SeverityOkForNothingChangesNothing) {
  Fixture f;
  // Whatever the watch queues at its start is taken off first, so Waiting shows only what the
  // report causes.
  auto queue = f.store.Watch(base::Context::Background());
  (void)queue.TryNext();
  EXPECT_TRUE(f.report.Execute("a.p", Notice("model", std::nullopt, Severity::kOk)));
  EXPECT_EQ(queue.Waiting(), 0u);
}

// All cases share one Fixture that holds "model" and the core's "configure". Clearing "model" and
// clearing the absent "nothing-here" both succeed, and the refused "configure" is the one left at
// the end.
TEST(ClearTest, Table) {
  struct Case {
    std::string key;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"", R"(invalid health item: the key "" is not lowercase letters, digits and hyphens starting with a letter)"},
      {"configure", R"(invalid health item: the key "configure" is the core's)"},
      {std::string(33, 'a'), R"(invalid health item: the key ")" + std::string(33, 'a') + R"(" is longer than 32 characters)"},
      {"nothing-here", ""},
      {"model", ""},
  };
  Fixture f;
  ASSERT_TRUE(f.report.Execute("a.p", Notice("model")));
  f.store.Set(HealthItem{"a.p", "configure", Severity::kError, "x", "", std::nullopt});
  for (const auto& c : cases) EXPECT_EQ(Message(f.clear.Execute("a.p", c.key)), c.message) << c.key;
  auto items = f.store.List();
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].Key, "configure");
}

// Covers a short text, one exactly at the limit, one a single character above it and one that is
// also too long for the detail.
TEST(ReportSearchSourceTest, LongFailuresAreShortenedNeverRefused) {
  // "é" is two bytes: characters are counted, not bytes.
  std::string t120, t121, t600;
  // 120 characters in 240 bytes: a limit counted in bytes would shorten this text, yet the table
  // expects it whole.
  for (int i = 0; i < 120; ++i) t120 += "\xC3\xA9";
  t121 = t120 + "x";
  // The letter changes after 500, so a detail cut at the right place holds no "b".
  for (int i = 0; i < 600; ++i) t600 += (i < 500 ? "a" : "b");
  struct Case {
    std::string failure;
    std::string text;
    std::string detail;
  };
  // What is left of t121 once one of the 120 places goes to the ellipsis.
  std::string first119;
  for (int i = 0; i < 119; ++i) first119 += "\xC3\xA9";
  const std::vector<Case> cases = {
      {"the source is down", "the source is down", ""},
      {t120, t120, ""},
      {t121, first119 + "\u2026", t121},
      {t600, std::string(119, 'a') + "\u2026", std::string(500, 'a')},
  };
  for (const auto& c : cases) {
    Fixture f;
    f.search.Execute("a.p", base::NewError(c.failure));
    auto items = f.store.List();
    ASSERT_EQ(items.size(), 1u);
    const HealthItem& n = items[0];
    EXPECT_EQ(n.PluginID, "a.p");
    EXPECT_EQ(n.Key, "search");
    EXPECT_EQ(n.Severity, Severity::kError);
    EXPECT_EQ(n.Text, c.text);
    EXPECT_EQ(base::RuneCount(n.Text) <= 120, true);
    EXPECT_EQ(n.Detail, c.detail);
    EXPECT_EQ(n.Action, (HealthAction{"app:settings.open", {{"plugin", "a.p"}}, ""}));

    // An empty error stands for no failure and must take the notice away again.
    f.search.Execute("a.p", base::Error());  // it works again
    EXPECT_TRUE(f.store.List().empty());
  }
}

}  // namespace
}  // namespace quorl::core::kernel::usecase::pluginhealth
