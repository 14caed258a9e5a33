// The composition a recognition engine plugin shares with its siblings: the
// host clients it works over, a tool that starts a run and answers its task,
// the automatic feed over files the engine reads, the settings pushes to the
// feed and the model, a stop that ends the feed, then the runs, then the
// model, and the program's whole run.
#pragma once

#include <concepts>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "plugin/sdk/autorun/autorun.h"
#include "plugin/sdk/command/command.h"
#include "plugin/sdk/host/client.h"
#include "plugin/sdk/health/health.h"
#include "plugin/sdk/host/dependency.h"
#include "plugin/sdk/host/domain/records.h"
#include "plugin/sdk/host/hosts/hosts.h"
#include "plugin/sdk/host/queue.h"
#include "plugin/sdk/host/store.h"
#include "plugin/sdk/host/text.h"
#include "plugin/sdk/server/server.h"
#include "plugin/sdk/tools/record.h"
#include "plugin/sdk/tools/tools.h"

namespace quorl::plugin::engines::service {

namespace sdk = ::quorl::plugin::sdk;

// (context, address, SHA-256) → the local path of the verified file.
using FetchModelFile =
    std::function<base::Result<std::string>(const base::Context& ctx, std::string_view url, std::string_view sha256)>;

// A client of one vault for each id, over client (a host::Client,
// StoreClient or TextClient); an empty id is the vault the window shows.
template <class C>
std::function<C(const std::string& vault)> PerVault(C client) {
  return [client = std::move(client)](const std::string& vault) { return client.With(sdk::host::domain::VaultID(vault)); };
}
// The host's model download.
FetchModelFile FetchOver(sdk::host::DependencyClient dependencies);

// A run's state as the create tool answers it ("started", "running",
// "done") in the feed's terms; anything else counts as started.
sdk::autorun::State StateOf(std::string_view state);

// What a create tool says of itself; it reads and writes the vault.
struct ToolTexts {
  std::string Name;
  std::string Title;
  std::string Description;
  std::vector<std::string> Instructions;
};
sdk::tools::Spec WritingTool(ToolTexts texts);

// The create tool's answer; Texts holds the fields' descriptions as
// kTaskID, kPath, kState and kVersion.
template <class Texts>
struct CreateOutput {
  std::string TaskID;
  std::string Path;
  std::string State;
  std::string Version;
  static constexpr auto Fields() {
    return std::tuple{sdk::tools::Describe(&CreateOutput::TaskID, "taskId", Texts::kTaskID),
                      sdk::tools::Describe(&CreateOutput::Path, "path", Texts::kPath),
                      sdk::tools::Describe(&CreateOutput::State, "state", Texts::kState),
                      sdk::tools::Describe(&CreateOutput::Version, "version", Texts::kVersion, sdk::tools::kOmitEmpty)};
  }
};

// The engine's model holder as the settings pushes and the stop reach it.
template <class H>
concept ModelHolder = requires(H& h, const sdk::server::ConfigValues& values) {
  h.UpdateSettings(values);
  { h.Close() } -> std::same_as<base::Result<void>>;
};
// What runs the engine's work: closed after the feed, before the model.
template <class R>
concept Runner = requires(R& r) { r.Close(); };

// Shown and Report are lent: they outlive the engine's feed.
struct FeedOptions {
  sdk::autorun::FileTest IsFile = nullptr;  // the files the engine reads
  sdk::autorun::Names Names;
  std::string SettingKey;  // the setting that switches the feed on
  sdk::autorun::ShownVault* Shown = nullptr;
  const sdk::processenv::Reports* Report = nullptr;  // none: failures go unreported
};

// The pieces a mount sets up once and the server's handlers share.
class Engine {
 public:
  Engine() = default;
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // The automatic feed over runs and the hosts' vaults, kept here; events
  // reach it from now on. Fails when the clients cannot be made.
  base::Result<void> StartFeed(const sdk::host::Hosts& hosts, std::unique_ptr<sdk::autorun::Runs> runs,
                               FeedOptions options);

  // Mounts the command and the tool; settings pushes go to the model and
  // the feed; the stop ends the feed (it asks for nothing more), then the
  // runs, then the model they used, whose failure is the stop's.
  template <ModelHolder H, Runner R>
  void Mount(sdk::server::Server& s, std::shared_ptr<sdk::command::Registry> commands,
             std::shared_ptr<sdk::tools::Registry> tools, std::shared_ptr<R> runner, std::shared_ptr<H> holder) {
    std::shared_ptr<sdk::autorun::Automatic> feed = feed_;
    s.SetUpdateConfig([holder, feed](const sdk::server::ConfigValues& values) {
      holder->UpdateSettings(values);
      feed->UpdateSettings(values);
    });
    sdk::command::Mount(s, std::move(commands));
    sdk::tools::Mount(s, std::move(tools));
    s.OnClose([feed, runner, holder]() -> base::Result<void> {
      feed->Close();
      runner->Close();
      return holder->Close();
    });
  }

  // Before the feed is started: success, nothing done.
  base::Result<void> HandleEvent(const base::Context& ctx, std::string_view event);

 private:
  std::unique_ptr<sdk::autorun::Runs> runs_;
  std::unique_ptr<sdk::autorun::HostVaults> vaults_;
  std::unique_ptr<sdk::autorun::Follower> follower_;
  std::shared_ptr<sdk::autorun::Automatic> feed_;
  sdk::autorun::Slot slot_;
};

// What a plugin builds at its mount and keeps for the server's handlers:
// Compose builds its use cases over the hosts' clients, starts the feed of
// engine and mounts the engine's pieces.
template <class Parts, class Process>
concept Composition = std::default_initializable<Parts> &&
                      requires(Parts& parts, sdk::server::Server& s, const sdk::host::Hosts& hosts,
                               const Process& process, Engine& engine) {
                        { parts.Compose(s, hosts, process, engine) } -> std::same_as<base::Result<void>>;
                      };

// An engine plugin's program object: its Process (an SDK process
// environment), its Parts and the Engine they mount. Mount connects to the
// host, says whether this run reads canned answers in place of models, hands
// the host's events to the engine and composes the parts.
template <class Process, Composition<Process> Parts>
class App {
 public:
  explicit App(Process process = Process()) : process_(std::move(process)) {}
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  base::Result<void> Mount(sdk::server::Server& s, const sdk::host::Hosts& hosts) {
    // Without the host's endpoint no part can be made: its own error says
    // why, before anything is announced.
    QUORL_RETURN_IF_ERROR(hosts.Endpoint());
    process_.AnnounceMockML();
    s.OnEvent([this](const base::Context& ctx, std::string_view event) { return engine_.HandleEvent(ctx, event); });
    return parts_.Compose(s, hosts, process_, engine_);
  }

 private:
  Process process_;
  Parts parts_;
  // Last, so that it goes first: the feed it holds reaches the parts' runs.
  Engine engine_;
};

// The program's whole run: one App, mounted by the server.
template <class Process, Composition<Process> Parts>
int Run(int argc, char** argv) {
  App<Process, Parts> app;  // outlives the server, which Run closes before it returns
  return sdk::server::Run(argc, argv,
                          [&app](sdk::server::Server& s, const sdk::host::Hosts& hosts) { return app.Mount(s, hosts); });
}

}  // namespace quorl::plugin::engines::service
