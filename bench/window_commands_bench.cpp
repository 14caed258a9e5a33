// The page's command listing with 200 contributed commands: one
// ListCommands call through the page handler over loopback HTTP, beside the
// bare command listing of the same manifests in the same run.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "core/kernel/adapter/window/commandsvc/commandsvc.h"
#include "core/kernel/adapter/window/gate/gate.h"
#include "core/kernel/adapter/window/page/page.h"
#include "core/kernel/usecase/command/list.h"
#include "shared/protocol/connect/curl_client.h"
#include "shared/protocol/connect/loopback_server.h"

namespace {

namespace command = quorl::core::kernel::usecase::command;
namespace commandsvc = quorl::core::kernel::adapter::window::commandsvc;
namespace connect = quorl::shared::protocol::connect;
namespace page = quorl::core::kernel::adapter::window::page;
namespace port = quorl::core::kernel::port::command;
namespace v1 = quorl::v1;

// Both benchmarks run the same listing over a Listing of fixed manifests, which fills its commands
// in the constructor and so outside the timing. The bare one calls ListCommands directly. The
// window one hands that object to the command service's handler, mounts it in a page handler and
// calls it through a loopback client, so the gap between the two figures is the cost of the page
// and HTTP.
constexpr int kPlugins = 20;
constexpr int kCommandsEach = 10;

class Commands final : public port::PluginCommands {
 public:
  Commands() {
    for (int p = 0; p < kPlugins; ++p) {
      for (int c = 0; c < kCommandsEach; ++c) {
        // Command IDs repeat from plugin to plugin: note.action0 exists under org.example.p0 and
        // also under org.example.p19. Only the pair of plugin and command ID is unique, so a
        // listing keyed by command ID alone would shrink to 10.
        port::CommandEntry entry{.PluginID = "org.example.p" + std::to_string(p), .PluginName = "Plugin", .Command = {}};
        entry.Command.ID = "note.action" + std::to_string(c);
        entry.Command.Title = "Action " + std::to_string(c);
        entry.Command.When = "target.isNote && target.noteType == \"deck\"";
        entry.Command.Arguments = {{"count", "How many", "number", false}};
        commands.push_back(std::move(entry));
      }
    }
  }
  port::Parts GetParts(const std::string&) const override {
    port::Parts parts;
    parts.HasBackend = true;
    return parts;
  }
  std::vector<port::CommandEntry> ListCommands() const override { return commands; }
  std::vector<port::CommandEntry> ListHandlers() const override { return {}; }
  std::vector<port::KeybindingEntry> ListKeybindings() const override { return {}; }
  std::vector<port::SlotEntry> ListSlots() const override { return {}; }
  std::vector<port::CommandEntry> commands;
};

class Types final : public port::ContentTypeTable {
 public:
  std::string GetContentType(std::string_view) const override { return "text/markdown"; }
  std::vector<std::string> ListExtensions(const std::string&) const override { return {".md"}; }
};

class NoVault final : public page::PageSession {
 public:
  quorl::shared::note::domain::Vault GetCurrentVault() override { return {}; }
};

// The members point at each other: list at commands and conditions, listing at list and types.
// They are declared in the order they depend on, and a copied or moved Listing would still point
// into the old one.
struct Listing {
  Commands commands;
  Types types;
  quorl::plugin::catalog::when::Conditions conditions;
  command::List list{&commands, &conditions};
  command::ListCommands listing{&list, &types};
};

void BM_WindowListCommands(benchmark::State& state) {
  // Declared first so that it is destroyed last: the handler below keeps a pointer to its listing
  // while the server runs.
  Listing l;
  auto gate = quorl::core::kernel::adapter::window::gate::Gate::Make();
  page::WindowServices services;
  services.command = std::make_shared<commandsvc::Handler>(
      commandsvc::HandlerParts{.window = std::make_shared<NoVault>(), .uses = {.list = &l.listing}});
  page::PageSet set;
  set.gate = gate;
  set.routes = page::MountWindowServices(*gate, std::move(services));
  auto server = connect::LoopbackServer::Start(
      page::NewHandler(std::move(set), connect::HandlerFunc([](auto&, auto& response) { connect::WriteNotFound(response); })));
  if (!server) {
    state.SkipWithError(server.error().Message().c_str());
    return;
  }
  auto client = v1::quorlv1connect::NewCommandServiceClient(connect::NewCurlClient(), (*server)->BaseUrl());
  for (auto _ : state) {
    auto listed = client->ListCommands(quorl::base::Context::Background(), {});
    // The count guards the figure: anything but 20 * 10 = 200 commands would time a different
    // amount of work.
    if (!listed || listed->msg().commands_size() != kPlugins * kCommandsEach) {
      state.SkipWithError("the listing is not whole");
      // SkipWithError only marks the run; leaving the loop is up to the caller.
      break;
    }
  }
  (*server)->Close();
}
BENCHMARK(BM_WindowListCommands)->Unit(benchmark::kMicrosecond);

void BM_BareListCommands(benchmark::State& state) {
  Listing l;
  for (auto _ : state) {
    auto listed = l.listing.Execute();
    benchmark::DoNotOptimize(listed);
  }
}
BENCHMARK(BM_BareListCommands)->Unit(benchmark::kMicrosecond);

}  // namespace
