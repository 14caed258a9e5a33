/*
 * Checks the listings against FakeHost, an in-memory host that plays all three sources at once. A
 * test fills it through Add, marks plugins as off or suspended or sets safe mode, and compares the
 * ids that each listing returns. Since nothing is copied out of the host up front, it has to
 * outlive the Manifests that reads it. The last test needs no host and calls FrontendGrantsOf on a
 * manifest built by hand.
 */
#include "core/kernel/internal/adapter/plugin/manifests/manifests.h"

#include <map>
#include <set>

#include <gtest/gtest.h>

namespace quorl::core::kernel::internal::adapter::plugin::manifests {
namespace {

class FakeHost final : public lifecycle::PluginInfos,
                       public port::plugin::PluginManifests,
                       public lifecycle::Suspensions {
 public:
  std::vector<lifecycle::Info> GetPluginInfos() override {
    std::vector<lifecycle::Info> infos;
    for (const auto& [id, p] : plugins) {
      lifecycle::Info info;
      info.ID = id;
      info.HasFrontend = p.Manifest.Frontend.has_value();
      infos.push_back(info);
    }
    // The map yields the ids in ascending order already; reversing them makes a listing that
    // forgets to sort fail.
    std::reverse(infos.begin(), infos.end());  // the listings sort for themselves
    return infos;
  }
  std::optional<manifest::Discovered> GetPlugin(const std::string& id) const override {
    // Safe mode hides every manifest, whatever the off set says, while GetPluginInfos ignores
    // both. That difference is what keeps front-ends listed in safe mode.
    if (safeMode || off.contains(id)) return std::nullopt;
    auto it = plugins.find(id);
    if (it == plugins.end()) return std::nullopt;
    return it->second;
  }
  bool IsPluginEnabled(const std::string& id) const override { return !off.contains(id); }
  bool IsPluginSuspended(const std::string& id) const override { return suspended.contains(id); }
  // The same object three times, in the order of the fields: infos, manifests, suspensions.
  Sources sources() { return {this, this, this}; }

  // Gives the plugin one command, handler, trigger, keybinding and slot, so each of these listings
  // shows it exactly once. The returned reference stays valid while more plugins are added,
  // because a std::map does not move its elements.
  manifest::Manifest& Add(const std::string& id) {
    auto& p = plugins[id];
    p.Manifest.ID = id;
    p.Manifest.Name = "Name of " + id;
    p.Manifest.Backend.Entrypoint = "server";
    auto& c = p.Manifest.Contributes;
    manifest::Command command;
    command.ID = id + ".run";
    c.Commands.push_back(command);
    c.Handlers.push_back({"app:file.createText", "New " + id, "target.isFolder"});
    c.Triggers.push_back({"file.added", id + ".run", ""});
    c.Keybindings.push_back({"Ctrl+K", id + ".run", {}, ""});
    manifest::SlotEntry slot;
    slot.Slot = "toolbar";
    slot.Command = id + ".run";
    c.Slots.push_back(slot);
    return p.Manifest;
  }

  std::map<std::string, manifest::Discovered> plugins;
  // Independent of each other: a suspended plugin still hands out its manifest.
  std::set<std::string> off, suspended;
  bool safeMode = false;
};

// One id per entry, repeats included, so a plugin that is listed twice shows up in the comparison.
template <typename Entry>
std::vector<std::string> IDs(const std::vector<Entry>& entries) {
  std::vector<std::string> ids;
  for (const auto& e : entries) ids.push_back(e.PluginID);
  return ids;
}

manifest::TabKind Tab(std::string kind) {
  manifest::TabKind t;
  t.Kind = std::move(kind);
  return t;
}

TEST(ManifestsTest, PluginsInByteOrderAndWhatEachListingTakes) {
  FakeHost host;
  // Added out of order. In bytes 'B' comes before 'a', and "a.b" before "a.bc" because a prefix
  // sorts first.
  for (const auto& id : {"a.bc", "B.x", "a.b", "z.q"}) host.Add(id);
  host.Add("f.e").Frontend = manifest::Frontend{};
  host.off.insert("z.q");
  host.suspended.insert("a.bc");
  Manifests manifests(host.sources());

  const std::vector<std::string> on = {"B.x", "a.b", "a.bc", "f.e"};
  EXPECT_EQ(IDs(manifests.ListCommands()), on);
  EXPECT_EQ(IDs(manifests.ListSlots()), on);
  EXPECT_EQ(IDs(manifests.ListKeybindings()), on);
  // A suspended plugin loses its triggers alone.
  EXPECT_EQ(IDs(manifests.ListTriggers()), (std::vector<std::string>{"B.x", "a.b", "f.e"}));
  EXPECT_TRUE(manifests.GetParts("a.bc").IsSuspended);
  EXPECT_EQ(manifests.ListFrontendPluginIDs(), (std::vector<std::string>{"f.e"}));

  const auto handlers = manifests.ListHandlers();
  // One handler for each of the four plugins that are on; z.q is off and adds none.
  ASSERT_EQ(handlers.size(), 4u);
  EXPECT_EQ(handlers[0].PluginName, "Name of B.x");
  EXPECT_EQ(handlers[0].Command.ID, "app:file.createText");
  EXPECT_EQ(handlers[0].Command.Title, "New B.x");
  EXPECT_EQ(handlers[0].Command.When, "target.isFolder");
  EXPECT_TRUE(handlers[0].Command.Icon.empty() && handlers[0].Command.Arguments.empty());
}

TEST(ManifestsTest, SafeModeListsNothingButFrontEnds) {
  FakeHost host;
  host.Add("a.b");
  host.Add("f.e").Frontend = manifest::Frontend{};
  // Switched off and in safe mode at once, yet its id is still expected in the front-end list at
  // the end.
  host.off.insert("f.e");
  host.safeMode = true;
  Manifests manifests(host.sources());
  EXPECT_TRUE(manifests.ListCommands().empty());
  EXPECT_TRUE(manifests.ListHandlers().empty());
  EXPECT_TRUE(manifests.ListSlots().empty());
  EXPECT_TRUE(manifests.ListKeybindings().empty());
  EXPECT_TRUE(manifests.ListTriggers().empty());
  EXPECT_TRUE(manifests.ListTabKinds().empty());
  EXPECT_TRUE(manifests.ListSearchFunctions().empty());
  // The plugin exists and has a backend, but its manifest is out of reach in safe mode, so every
  // part is at its default.
  const auto parts = manifests.GetParts("a.b");
  EXPECT_FALSE(parts.HasBackend || parts.HasFrontend || parts.IsSuspended);
  EXPECT_TRUE(parts.Name.empty());
  EXPECT_EQ(manifests.ListFrontendPluginIDs(), (std::vector<std::string>{"f.e"}));
}

TEST(ManifestsTest, OfTwoPluginsClaimingATabKindOnlyTheFirstListsAny) {
  FakeHost host;
  const auto function = [](std::string name) {
    manifest::SearchFunctions section;
    section.Version = 1;
    manifest::SearchFunction f;
    f.Name = std::move(name);
    f.Level = "document";
    f.Args = {{"q", "string"}};
    section.Functions.push_back(f);
    return section;
  };
  // Added before a.first on purpose: the id decides who comes first, not the order of adding.
  auto& second = host.Add("b.second");
  // Nobody else claims "only-mine" or the function secondFn below, but both disappear with the
  // plugin because of "board".
  second.Contributes.TabKinds = {Tab("board"), Tab("only-mine")};
  second.Contributes.SearchFunctions = function("secondFn");
  auto& first = host.Add("a.first");
  first.Contributes.TabKinds = {Tab("board")};
  first.Contributes.SearchFunctions = function("firstFn");
  host.Add("c.third").Contributes.TabKinds = {Tab("calendar")};
  Manifests manifests(host.sources());
  std::vector<std::string> kinds;
  for (const auto& e : manifests.ListTabKinds()) kinds.push_back(e.PluginID + " " + e.TabKind.Kind);
  EXPECT_EQ(kinds, (std::vector<std::string>{"a.first board", "c.third calendar"}));
  // The conflict does not touch commands: b.second keeps its place among them.
  EXPECT_EQ(IDs(manifests.ListCommands()), (std::vector<std::string>{"a.first", "b.second", "c.third"}));
  const auto functions = manifests.ListSearchFunctions();
  ASSERT_EQ(functions.size(), 1u);
  EXPECT_EQ(functions[0].Name, "firstFn");
}

TEST(ManifestsTest, Parts) {
  FakeHost host;
  auto& m = host.Add("a.b");
  // The kind "ocr" is there twice to show that the last title wins.
  m.Contributes.TextKinds = {{"ocr", "Scanned"}, {"ocr", "Read aloud"}, {"sum", "Summary"}};
  // Spaces and a tab only, which must not pass for a backend.
  host.Add("blank").Backend.Entrypoint = " \t ";
  Manifests manifests(host.sources());
  const auto parts = manifests.GetParts("a.b");
  EXPECT_TRUE(parts.HasBackend);
  EXPECT_FALSE(parts.HasFrontend);
  EXPECT_EQ(parts.Name, "Name of a.b");
  EXPECT_EQ(parts.TextKinds, (std::map<std::string, std::string>{{"ocr", "Read aloud"}, {"sum", "Summary"}}));
  EXPECT_FALSE(manifests.GetParts("blank").HasBackend);
  EXPECT_FALSE(manifests.GetParts("nobody").HasBackend);
}

// A front-end reaches its backend's services, the window services its
// manifest lists, and the rows of the operations it defines or may use.
TEST(FrontendGrantsTest, WhatAManifestLetsItsFrontEndReach) {
  manifest::Manifest m;
  m.ID = "acme.notes";
  EXPECT_EQ(FrontendGrantsOf(m), std::nullopt) << "no front-end";
  m.Frontend = manifest::Frontend{.window_services = {"quorl.v1.NoteService/ReadNote"}};
  // The last entry has no operation after the prefix and must add nothing to the operations.
  m.Permissions = {"vault:read", "connections:use:chat", "connections:use:"};
  m.Services = {"acme.notes"};
  m.Contributes.Operations = {{.Name = "summary", .Title = "Summaries"}};
  const auto grants = FrontendGrantsOf(m);
  ASSERT_TRUE(grants);
  EXPECT_EQ(grants->window_services, std::vector<std::string>{"quorl.v1.NoteService/ReadNote"});
  EXPECT_EQ(grants->services, std::vector<std::string>{"acme.notes"});
  // The manifest's own operation comes first, then the one from the permission; "vault:read" is no
  // operation and stays out.
  EXPECT_EQ(grants->operations, (std::vector<std::string>{"summary", "chat"}));
  // The operations a setting holds connection rows for are used too.
  m.Settings = {{.Key = "models", .Type = "connections", .Operations = {"embed"}},
                {.Key = "name", .Type = "string", .Operations = {"ignored"}}};
  // The setting's "embed" goes between the defined and the permitted operation. "ignored" is left
  // out because its setting is of type string.
  EXPECT_EQ(FrontendGrantsOf(m)->operations, (std::vector<std::string>{"summary", "embed", "chat"}));
  // These ask the grants taken before the settings were added; permissions are matched against the
  // manifest's own list.
  EXPECT_TRUE(grants->Grants("vault:read"));
  EXPECT_FALSE(grants->Grants("vault:write"));
}

}  // namespace
}  // namespace quorl::core::kernel::internal::adapter::plugin::manifests
