/*
 * Checks how plugin records are refused, switched on or off, given settings and kept up to date
 * across discovery passes. SetHost joins a PluginSet to the setting values and mode it reads, so a
 * test changes those and then asks the set again. DiscoveryHost adds manifests on disk and
 * recorders for stops, cache removals, health calls and reports. The discovery tests run one pass
 * over good folders, damage the tree, run another pass and compare the set and the recorders with
 * what changed.
 */
#include "core/kernel/internal/adapter/plugin/lifecycle/plugin_set.h"

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "base/testing/temp_tree.h"
#include "core/kernel/domain/plugin/testing/health_recorder.h"
#include "core/kernel/internal/adapter/plugin/lifecycle/testing/host/recorded_hooks.h"
#include "plugin/catalog/manifest/errors.h"

namespace quorl::core::kernel::internal::adapter::plugin::lifecycle {
namespace {

namespace fs = std::filesystem;
using base::testing::File;
using base::testing::TempTree;

// Without a dir the folder follows from the id: Record("b.x") lies in "/plugins/b.x", the prefix
// the expected problem texts begin with.
Discovered Record(const std::string& id, const std::string& dir = "") {
  Discovered d;
  d.Dir = dir.empty() ? "/plugins/" + id : dir;
  d.Manifest.ID = id;
  d.Manifest.Name = id;
  d.Manifest.Version = "1.0.0";
  return d;
}

// Takes and returns the record by value, so calls nest: WithTab(WithTab(Record("a.x"), "k1"),
// "k2") is one plugin with both kinds, in that order.
Discovered WithTab(Discovered d, const std::string& kind) {
  manifest::TabKind tab;
  tab.Kind = kind;
  d.Manifest.Contributes.TabKinds.push_back(tab);
  return d;
}

// Content type and rank are the same for each reader built here, so only the id tells two readers
// apart. The id "pdf" also takes the tab kind "reader:pdf", as the second conflict case shows.
Discovered WithReader(Discovered d, const std::string& id) {
  manifest::Reader reader;
  reader.ID = id;
  reader.ContentTypes = {manifest::ContentType("application/pdf")};
  reader.Rank = manifest::HandlerRank("default");
  d.Manifest.Contributes.Readers.push_back(reader);
  return d;
}

// The name is checked against the built-in function names that SetHost hands to the set as well as
// against other plugins.
Discovered WithFunction(Discovered d, const std::string& name) {
  manifest::SearchFunction fn;
  fn.Name = name;
  d.Manifest.Contributes.SearchFunctions.Functions.push_back(fn);
  return d;
}

// The set is given pointers to values and mode, so both are declared before it: members are built
// in this order and destroyed in reverse. The last argument holds built-in search function names;
// a plugin declaring "today" is refused as if a plugin "quorl" had declared it first.
struct SetHost {
  std::shared_ptr<supervision::Supervisors> sups = supervision::Supervisors::New();
  SettingValues values;
  Mode mode;
  PluginSet set{sups, &values, &mode, {"today", "near"}};
};

// Puts folder and error text in one string, so a single comparison shows both which folder is
// blamed and why.
std::vector<std::string> Messages(const std::vector<DiscoveryProblem>& problems) {
  std::vector<std::string> texts;
  for (const auto& p : problems) texts.push_back(p.Dir + ": " + p.Err.Message());
  return texts;
}

// Keeps the order of the records, so comparisons on the result check the order too.
std::vector<std::string> IDs(const std::vector<Discovered>& records) {
  std::vector<std::string> ids;
  for (const auto& r : records) ids.push_back(r.Manifest.ID);
  return ids;
}

// The first case lists b.x before a.x and still expects a.x to win, so the order of the input does
// not decide who is "later". In the case with two conflicts, b.x gets one problem for each
// clashing tab kind but is dropped once. Its reader "r" is then free, which is why c.x is accepted
// with the same reader id.
TEST(PluginSetTest, ConflictsAreRefusedWithAProblemOnTheLaterPluginsFolder) {
  struct Case {
    std::string name;
    std::vector<Discovered> records;
    std::vector<std::string> accepted;
    std::vector<std::string> problems;
  } cases[] = {
      {"tab kinds",
       {WithTab(Record("b.x"), "k"), WithTab(Record("a.x"), "k")},
       {"a.x"},
       {"/plugins/b.x: invalid contribution: plugin \"b.x\" declares the tab kind \"k\", which plugin \"a.x\" already "
        "declares"}},
      {"reader against tab kind",
       {WithReader(Record("a.r"), "pdf"), WithTab(Record("b.t"), "reader:pdf")},
       {"a.r"},
       {"/plugins/b.t: invalid contribution: plugin \"b.t\" declares the tab kind \"reader:pdf\", which plugin \"a.r\" "
        "already declares"}},
      {"built-in function name",
       {WithFunction(Record("f.x"), "today")},
       {},
       {"/plugins/f.x: invalid contribution: plugin \"f.x\" declares the search function \"today\", which plugin "
        "\"quorl\" already declares"}},
      {"two conflicts, one refusal",
       {WithTab(WithTab(Record("a.x"), "k1"), "k2"), WithTab(WithTab(WithReader(Record("b.x"), "r"), "k1"), "k2"),
        WithReader(Record("c.x"), "r")},
       {"a.x", "c.x"},
       {"/plugins/b.x: invalid contribution: plugin \"b.x\" declares the tab kind \"k1\", which plugin \"a.x\" already "
        "declares",
        "/plugins/b.x: invalid contribution: plugin \"b.x\" declares the tab kind \"k2\", which plugin \"a.x\" already "
        "declares"}},
      {"the window's services",
       {[] {
         // One record breaks two rules: its id is a name "quorl" holds, and so is its service.
         // Both problems are expected, not just the first.
         Discovered d = Record("quorl.v1");
         d.Manifest.Services = {"quorl.v1.NoteService"};
         return d;
       }()},
       {},
       {"/plugins/quorl.v1: invalid contribution: plugin \"quorl.v1\" declares the plugin id \"quorl.v1\", which plugin "
        "\"quorl\" already declares",
        "/plugins/quorl.v1: invalid contribution: plugin \"quorl.v1\" declares the service \"quorl.v1.NoteService\", "
        "which plugin \"quorl\" already declares"}},
      // The services the host defines for plugins: the embedding engine, a
      // tool plugin and a provider each serve theirs, and two may share one.
      {"services plugins serve",
       {[] {
          // "e.x.Own" begins with the plugin's own id and is accepted beside a service the host
          // defines.
          Discovered d = Record("e.x");
          d.Manifest.Services = {"quorl.v1.SearchSourceService", "e.x.Own"};
          return d;
        }(),
        [] {
          Discovered d = Record("t.x");
          d.Manifest.Services = {"quorl.v1.PluginToolService", "quorl.v1.ProviderService"};
          return d;
        }(),
        [] {
          // t.x declares this service too. A tab kind shared in this way would refuse the later
          // plugin.
          Discovered d = Record("u.x");
          d.Manifest.Services = {"quorl.v1.PluginToolService"};
          return d;
        }()},
       {"e.x", "t.x", "u.x"},
       {}},
      {"the services plugins serve to the host",
       {[] {
          Discovered d = Record("e.x");
          d.Manifest.Services = {"quorl.v1.SearchSourceService", "quorl.v1.ProviderService",
                                 "quorl.v1.PluginToolService", "e.x.Pages"};
          return d;
        }(),
        [] {
          Discovered d = Record("f.x");
          // One letter longer than a service plugins may serve. The name has to match as a whole;
          // a mere prefix match would let this one through.
          d.Manifest.Services = {"quorl.v1.SearchSourceServiceX"};
          return d;
        }()},
       {"e.x"},
       {"/plugins/f.x: invalid contribution: plugin \"f.x\" declares the service \"quorl.v1.SearchSourceServiceX\", "
        "which plugin \"quorl\" already declares"}},
  };
  for (const auto& c : cases) {
    // A new host for each case, so that no names taken in one case can clash in the next.
    SetHost host;
    auto [accepted, problems] = host.set.RefuseConflicts(c.records, {});
    EXPECT_EQ(IDs(accepted), c.accepted) << c.name;
    EXPECT_EQ(Messages(problems), c.problems) << c.name;
    // The text alone would not show that callers can recognise the error by its kind, so the
    // wrapped error is tested as well.
    for (const auto& p : problems) EXPECT_TRUE(base::Is(p.Err, manifest::ErrInvalidContribution())) << c.name;
  }
}

// A stored boolean "enabled" decides first, then the manifest's off-by-default flag, and otherwise
// the plugin is on. told.p is off by its setting, off.p by its manifest, and unknown.p is on
// because neither speaks against it.
TEST(PluginSetTest, Enablement) {
  SetHost host;
  Discovered off = Record("off.p");
  off.Manifest.IsOffByDefault = true;
  host.set.ReplaceDiscovered({Record("on.p"), off, Record("told.p")}, {});
  // never.p stores the string "false", not a boolean, so it does not switch the plugin off. gone.p
  // has no record in the set, yet its stored boolean still counts.
  host.values.Merge({{"told.p", {{"enabled", false}}}, {"never.p", {{"enabled", "false"}}}, {"gone.p", {{"enabled", false}}}});
  const std::pair<std::string, bool> cases[] = {
      {"on.p", true}, {"off.p", false}, {"told.p", false}, {"unknown.p", true}, {"never.p", true}, {"gone.p", false},
  };
  for (const auto& [id, want] : cases) EXPECT_EQ(host.set.IsPluginEnabled(id), want) << id;
  // unknown.p and never.p are enabled when asked by id but have no record, so they are not listed.
  EXPECT_EQ(IDs(host.set.ListEnabledPlugins()), std::vector<std::string>{"on.p"});
  // Safe mode empties the list of enabled plugins, while ListIDs below still names all three
  // records, sorted by id and not in the order they were given.
  host.mode.SetSafe(true);
  EXPECT_TRUE(host.set.ListEnabledPlugins().empty());
  EXPECT_EQ(host.set.ListIDs(), (std::vector<std::string>{"off.p", "on.p", "told.p"}));
  EXPECT_EQ(host.set.GetName("unknown.p"), "");
  EXPECT_EQ(host.set.GetVersion("unknown.p"), "");
  EXPECT_TRUE(host.set.GetRequirementIDs("unknown.p").empty());
  // The settings come back as stored, including the string that the enablement check passed over.
  EXPECT_EQ(host.set.GetPluginSettings("never.p"), (manifest::SettingValues{{"enabled", "false"}}));
}

// Covers the two ways of undoing a write: Forget takes back a filled value only while it is
// unchanged, and Restore puts back what Replace returned.
TEST(SettingValuesTest, FillForgetRestore) {
  SettingValues values;
  values.Merge({{"p", {{"no", false}, {"zero", 0}, {"null", nullptr}, {"empty", ""}}}});
  // Fill writes only where nothing useful is stored: null, the empty string and a missing key
  // count as unset, while false and 0 are real values and stay. The result tells whether it wrote.
  const std::pair<std::string, bool> fills[] = {{"no", false}, {"zero", false}, {"null", true}, {"empty", true},
                                                {"missing", true}};
  for (const auto& [key, want] : fills) EXPECT_EQ(values.Fill("p", key, "tok"), want) << key;
  values.Replace("p", "missing", "user's");
  values.Forget("p", "missing", "tok");  // the user replaced it: kept
  // This key still holds the "tok" that Fill wrote, so it is removed, unlike the one above.
  values.Forget("p", "null", "tok");
  auto stored = *values.Get("p");
  EXPECT_EQ(stored.at("missing"), "user's");
  EXPECT_FALSE(stored.contains("null"));

  // The earlier value is false, which must stay distinct from "no earlier value"; hence the check
  // on the optional itself before it is restored.
  auto previous = values.Replace("p", "no", true);
  ASSERT_TRUE(previous.has_value());
  values.Restore("p", "no", previous);
  EXPECT_EQ(values.Get("p")->at("no"), false);
  // A key that was not there gives an empty optional, and restoring that removes the key again
  // instead of storing a null.
  EXPECT_FALSE(values.Replace("p", "new", 1).has_value());
  values.Restore("p", "new", std::nullopt);
  EXPECT_FALSE(values.Get("p")->contains("new"));
  // Restoring for a plugin without stored values does nothing; it must not bring an entry into
  // being.
  values.Restore("nobody", "k", nlohmann::json(1));
  EXPECT_FALSE(values.Get("nobody").has_value());
}

// The extra text goes straight after the protocol number and before the closing brace, so it has
// to begin with a comma.
std::string Manifest(const std::string& id, const std::string& extra = "") {
  return "{\"id\": \"" + id + "\", \"name\": \"" + id + "\", \"version\": \"1.0.0\", \"protocol\": 1" + extra + "}";
}

// Two roots, "plugins" and "more", hold four manifests. f.p targets "desktop.flashcards" while
// this host's target is "desktop.editor", so only the other three are expected in the set.
struct DiscoveryHost : SetHost {
  TempTree tree{{File("plugins/a/manifest.json", Manifest("a.p")), File("plugins/b/manifest.json", Manifest("b.p")),
                 File("plugins/f/manifest.json", Manifest("f.p", ", \"targets\": [\"desktop.flashcards\"]")),
                 File("more/c/manifest.json", Manifest("c.p"))}};
  ScanGate scan;
  domain::plugin::testing::HealthRecorder health;
  testing::RecordedStops stops;
  testing::RecordedCaches caches;
  // These references are short names for the recorders' own vectors, so they show each new entry
  // without copying.
  std::vector<std::string>& stopped = stops.stopped;
  std::vector<std::string>& removedCaches = caches.removed;
  std::vector<std::string> reports;
  // The lambda runs while the members are being built and hands out their addresses. Everything it
  // reads therefore has to be declared above it or in SetHost; a member moved below would be used
  // before it exists.
  Discovery discovery{[this] {
    DiscoveryRoles roles;
    roles.set = &set;
    roles.scan = &scan;
    roles.mode = &mode;
    roles.sups = sups;
    roles.stopper = &stops;
    roles.caches = &caches;
    roles.health = &health;
    roles.report = [this](const base::Error& e) { reports.push_back(e.Message()); };
    roles.dirs = {tree.Path("plugins").string(), tree.Path("more").string()};
    roles.target = "desktop.editor";
    return roles;
  }()};
};

// Four passes over one host, each building on the state the last one left, so the steps cannot be
// reordered.
TEST(DiscoveryTest, PassesKeepTheirLastGoodRecordsAndRetireWhatChangedOrVanished) {
  DiscoveryHost host;
  ASSERT_TRUE(host.discovery.Discover().has_value());
  EXPECT_EQ(host.set.ListIDs(), (std::vector<std::string>{"a.p", "b.p", "c.p"}));  // f.p silently dropped
  // The first report is read only if the expectation fails, and then there is one.
  EXPECT_TRUE(host.reports.empty()) << host.reports[0];
  EXPECT_TRUE(host.stopped.empty());
  ASSERT_NE(host.sups->Get("a.p"), nullptr);
  // Gives b.p a health entry, so that its retirement has something to clear.
  host.health.Set({"b.p", "start", domain::plugin::Severity::kError, "x", "", std::nullopt});

  // a.p's manifest turns invalid: it keeps its record. b.p's folder goes.
  // c.p's manifest changes.
  std::ofstream(host.tree.Path("plugins/a/manifest.json")) << "{ not json";
  fs::remove_all(host.tree.Path("plugins/b"));
  std::ofstream(host.tree.Path("more/c/manifest.json")) << Manifest("c.p", ", \"description\": \"new\"");
  ASSERT_TRUE(host.discovery.Discover().has_value());
  EXPECT_EQ(host.set.ListIDs(), (std::vector<std::string>{"a.p", "c.p"}));
  // Only the broken manifest is a problem. A vanished folder is an ordinary removal, and the
  // problem is reported once.
  EXPECT_EQ(host.set.GetProblems().size(), 1u);
  EXPECT_EQ(host.reports.size(), 1u);
  // The changed c.p is stopped before the vanished b.p. Only b.p also loses its cache and its
  // supervisor, since c.p is still installed; a.p, kept on its old record, is not stopped at all.
  EXPECT_EQ(host.stopped, (std::vector<std::string>{"c.p", "b.p"}));
  EXPECT_EQ(host.removedCaches, std::vector<std::string>{"b.p"});
  EXPECT_EQ(host.sups->Get("b.p"), nullptr);
  EXPECT_NE(host.sups->Get("c.p"), nullptr);
  EXPECT_EQ(host.health.Calls().back(), "remove plugin b.p");

  // A root that no longer exists loses its plugins without a problem.
  fs::remove_all(host.tree.Path("more"));
  ASSERT_TRUE(host.discovery.Discover().has_value());
  EXPECT_EQ(host.set.ListIDs(), std::vector<std::string>{"a.p"});

  // Safe mode and a closed host change nothing.
  host.mode.SetSafe(true);
  // An ordinary pass would now drop a.p, so its staying proves that the safe-mode pass left the
  // set alone while still succeeding.
  fs::remove_all(host.tree.Path("plugins/a"));
  ASSERT_TRUE(host.discovery.Discover().has_value());
  EXPECT_EQ(host.set.ListIDs(), std::vector<std::string>{"a.p"});
  // Safe mode is still on here, so the error shows that a closed host takes precedence over it.
  host.mode.Close();
  auto closed = host.discovery.Discover();
  ASSERT_FALSE(closed.has_value());
  EXPECT_EQ(closed.error().Message(), "plugin host is shut down");
}

// Counterpart to the missing root above: a root that is there but cannot be read says nothing
// about its plugins, so c.p keeps its record and supervisor, is not stopped, and one problem is
// noted.
TEST(DiscoveryTest, ARootThatCannotBeListedKeepsItsPlugins) {
  DiscoveryHost host;
  ASSERT_TRUE(host.discovery.Discover().has_value());
  // The root is still there, but it is no folder that can be listed.
  fs::remove_all(host.tree.Path("more"));
  // Writes a plain file at the path the folder had, which is why the folder is removed first.
  std::ofstream(host.tree.Path("more")) << "not a folder";
  ASSERT_TRUE(host.discovery.Discover().has_value());
  EXPECT_EQ(host.set.ListIDs(), (std::vector<std::string>{"a.p", "b.p", "c.p"}));
  EXPECT_EQ(host.set.GetProblems().size(), 1u);
  EXPECT_TRUE(host.stopped.empty());
  EXPECT_NE(host.sups->Get("c.p"), nullptr);
}

}  // namespace
}  // namespace quorl::core::kernel::internal::adapter::plugin::lifecycle
