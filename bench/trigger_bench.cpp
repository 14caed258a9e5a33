// Plugin commands at the scale of a vault: a file-trigger pass over 10,000
// files as it runs at every vault open (files/s), with conditions that the
// file's name decides and with conditions that read every note, first with a
// plugin side that answers at once, then through the command bridge into a
// running test plugin against bare RunCommand calls to it; and the items 200
// commands offer for one file, as the command palette asks (µs).
#include <benchmark/benchmark.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/format.h"
#include "core/kernel/port/textversion/testing/versions.h"
#include "core/kernel/container/testing/trigger/wiring.h"
#include "core/kernel/internal/adapter/filesystem/vaultreader/vaultreader.h"
#include "core/kernel/internal/adapter/plugin/bridge/lease.h"
#include "core/kernel/usecase/command/list.h"
#include "core/kernel/usecase/command/run.h"
#include "core/kernel/usecase/command/testing/notes.h"
#include "core/kernel/usecase/command/versionitems.h"
#include "core/kernel/usecase/trigger/triggers.h"
#include "latency.h"
#include "plugin_host.h"
#include "quorl/v1/quorlv1connect/plugincommand.connect.h"
#include "shared/protocol/connect/connect.h"

namespace {

namespace fs = std::filesystem;
namespace kernel = quorl::core::kernel;
namespace command = kernel::usecase::command;
namespace trigger = kernel::usecase::trigger;
namespace port = kernel::port::command;
namespace manifest = port::manifest;
namespace when = quorl::plugin::catalog::when;
namespace note = quorl::shared::note::domain;
using quorl::base::Context;

constexpr int kFiles = 10000;

// A vault of kFiles notes with a type, made once for the run.
const port::Vault& BenchVault() {
  static const port::Vault vault = [] {
    const fs::path root = fs::temp_directory_path() / ("quorl-bench-triggers-" + std::to_string(::getpid()));
    fs::remove_all(root);
    for (int i = 0; i < kFiles; ++i) {
      const fs::path file = root / quorl::base::Sprintf("f%02d/n%05d.md", i % 50, i);
      fs::create_directories(file.parent_path());
      std::ofstream(file) << "---\ntype: task\nstatus: open\n---\nSome words of the note.\n";
    }
    std::atexit([] {
      std::error_code ec;
      fs::remove_all(fs::temp_directory_path() / ("quorl-bench-triggers-" + std::to_string(::getpid())), ec);
    });
    return port::Vault{note::VaultID("01HV0000000000000000000001"), "bench", root.string()};
  }();
  return vault;
}

class Plugins final : public port::PluginCommands, public port::PluginTriggers {
 public:
  port::Parts GetParts(const std::string&) const override {
    port::Parts parts;
    parts.HasBackend = true;
    parts.Name = "Bench";
    parts.TextKinds = {{"ocr", "Recognised text"}};
    return parts;
  }
  std::vector<port::CommandEntry> ListCommands() const override { return commands; }
  std::vector<port::CommandEntry> ListHandlers() const override { return {}; }
  std::vector<port::KeybindingEntry> ListKeybindings() const override { return {}; }
  std::vector<port::SlotEntry> ListSlots() const override { return {}; }
  std::vector<port::TriggerEntry> ListTriggers() const override { return triggers; }

  std::vector<port::CommandEntry> commands;
  std::vector<port::TriggerEntry> triggers;
};

// The plugin side answers at once: what is measured is the pass itself.
class Answering final : public port::PluginCommandRuns {
 public:
  quorl::base::Result<port::CommandResult> RunCommand(const Context&, const port::CommandCall&) const override {
    calls.fetch_add(1, std::memory_order_relaxed);
    return port::CommandResult{};
  }
  mutable std::atomic<int64_t> calls{0};
};

class Types final : public port::ContentTypeTable {
 public:
  std::string GetContentType(std::string_view name) const override {
    return name.ends_with(".md") ? "text/markdown" : "application/octet-stream";
  }
  std::vector<std::string> ListExtensions(const std::string&) const override { return {"md"}; }
};

// state.range(0): 0 conditions the name decides, 1 conditions that read the note.
void BM_FileTriggerPass(benchmark::State& state) {
  const port::Vault& vault = BenchVault();
  auto plugins = std::make_shared<Plugins>();
  manifest::Command cmd;
  cmd.ID = "file.sync";
  cmd.When = "target.isNote";
  plugins->commands.push_back({"bench.p", "Bench", cmd});
  const std::string condition = state.range(0) == 0 ? "target.isNote && !target.isFolder"
                                                    : "target.noteType == 'task' && target.properties.status == 'open'";
  plugins->triggers.push_back({"bench.p", {"file.added", "file.sync", condition}});

  auto readers = std::make_shared<kernel::internal::adapter::filesystem::vaultreader::Readers>();
  auto notes = command::testing::NewFrontmatterNotes(readers);
  auto types = std::make_shared<Types>();
  Answering answering;
  when::Conditions conditions;
  auto run = std::make_shared<command::Run>(command::RunPorts{.commands = plugins.get(),
                                                              .runs = &answering,
                                                              .types = types.get(),
                                                              .notes = notes.get(),
                                                              .conditions = &conditions});
  trigger::TriggersPorts p;
  p.commands = plugins.get();
  p.triggers = plugins.get();
  p.run = run.get();
  p.readers = readers.get();
  p.notes = notes.get();
  p.types = types.get();
  trigger::Triggers triggers(p);

  for (auto _ : state) {
    auto err = triggers.ExecuteAll(Context::Background(), vault);
    if (err) {
      state.SkipWithError(err.Message().c_str());
      return;
    }
  }
  if (answering.calls.load() != static_cast<int64_t>(state.iterations()) * kFiles) {
    state.SkipWithError("the trigger did not run on every file");
  }
  state.SetItemsProcessed(state.iterations() * kFiles);
  state.SetLabel(state.range(0) == 0 ? "decided by the name" : "reads every note");
}
BENCHMARK(BM_FileTriggerPass)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same pass through the real runner and command bridge into a running
// test plugin (a lease opened per call, as the bridge does), against bare
// RunCommand calls over one held connection to that plugin, one per file
// with the same command and path, in the same run. A pass is about a second
// of RPCs on each side, so a few rounds suffice.
void BM_FileTriggerPassThroughPlugin(benchmark::State& state) {
  namespace plugin = kernel::internal::adapter::plugin;
  namespace q1c = ::quorl::v1::quorlv1connect;
  namespace connect = quorl::shared::protocol::connect;
  const port::Vault& vault = BenchVault();
  const std::string id = "bench.trig";
  quorl::bench::Host host({id});
  auto discovered = *host.set.GetKnownPlugin(id);
  manifest::Command cmd;
  cmd.ID = "file.sync";
  cmd.Title = cmd.ID;
  cmd.When = "target.isNote";
  discovered.Manifest.Contributes.Commands = {cmd};
  discovered.Manifest.Contributes.Triggers = {{"file.added", "file.sync", "target.isNote && !target.isFolder"}};
  host.set.ReplaceDiscovered({discovered}, {});

  kernel::container::testing::trigger::TriggerWiring wiring(&host.set, host.activation.get(), {id},
                                                            std::make_shared<Types>());
  trigger::Triggers& triggers = *wiring.triggers;

  // The bare side: one lease held for the whole run, the plugin's command
  // service called directly.
  plugin::bridge::NewClientFunc<q1c::PluginCommandServiceClient> newClient =
      [](std::shared_ptr<plugin::transport::HttpClient> http, std::string url, std::vector<connect::Option> options) {
        return std::shared_ptr<q1c::PluginCommandServiceClient>(
            q1c::NewPluginCommandServiceClient(std::move(http), url, std::move(options)));
      };
  auto opened = plugin::bridge::Open<q1c::PluginCommandServiceClient>(Context::Background(), host.activation.get(),
                                                                     id, "bench", newClient);
  if (!opened) {
    state.SkipWithError(opened.error().Message().c_str());
    return;
  }
  auto& [client, lease] = *opened;
  std::vector<std::string> paths;
  for (int i = 0; i < kFiles; ++i) paths.push_back(quorl::base::Sprintf("f%02d/n%05d.md", i % 50, i));

  quorl::bench::RunPaired(
      state,
      [&]() -> quorl::base::Result<void> {
        if (auto err = triggers.ExecuteAll(Context::Background(), vault)) return quorl::base::Fail(err);
        return quorl::base::Ok();
      },
      [&]() -> quorl::base::Result<void> {
        for (const auto& path : paths) {
          ::quorl::v1::RunCommandRequest request;
          request.set_command("file.sync");
          request.set_path(path);
          auto answer =
              client->RunCommand(Context::Background(), connect::Request<::quorl::v1::RunCommandRequest>(std::move(request)));
          if (!answer) return quorl::base::Fail(answer.error());
        }
        return quorl::base::Ok();
      });
  lease.Release();
  // Files per second at the median, each side.
  auto rate = [](double ms) { return ms > 0 ? kFiles * 1000.0 / ms : 0.0; };
  state.counters["files_per_s"] = rate(state.counters["p50_ms"]);
  state.counters["base_files_per_s"] = rate(state.counters["base_p50_ms"]);
  state.SetLabel("through the bridge vs bare RunCommand");
}
BENCHMARK(BM_FileTriggerPassThroughPlugin)->Iterations(4)->Unit(benchmark::kMillisecond)->UseRealTime();

// 200 commands over one file with three text versions: half offer items
// (their conditions read the version), half hold on the file and offer none.
void BM_ListItems200(benchmark::State& state) {
  Plugins plugins;
  std::vector<command::CommandID> ids;
  for (int i = 0; i < 200; ++i) {
    manifest::Command cmd;
    cmd.ID = quorl::base::Sprintf("cmd.c%03d", i);
    cmd.When = i % 2 == 0 ? "target.isFile && version.kind == 'ocr' && !version.isLive"
                          : "target.contentType == 'application/pdf'";
    plugins.commands.push_back({"bench.p", "Bench", cmd});
    ids.push_back({"bench.p", cmd.ID});
  }
  when::Conditions conditions;
  Types types;
  command::List list(&plugins, &conditions);
  command::VersionItemsPorts vp;
  // Three versions of the file the items are listed for, the first live.
  auto versions_held = std::make_shared<kernel::port::textversion::testing::HeldVersions>();
  for (const char* key : {"a", "b", "c"}) {
    note::TextVersion v;
    v.PluginID = "bench.p";
    v.Path = "scan.pdf";
    v.Kind = note::TextKind("ocr");
    v.Key = key;
    versions_held->found.Value.Versions.push_back(v);
  }
  versions_held->found.Value.Live = versions_held->found.Value.Versions.front();
  vp.findLive = versions_held;
  vp.types = &types;
  vp.conditions = &conditions;
  command::TextVersionItems versions(vp);
  command::ListItems listItems(&list, &versions);
  const port::Vault vault{note::VaultID("01HV0000000000000000000001"), "bench", "/nowhere"};

  for (auto _ : state) {
    auto lists = listItems.Execute(Context::Background(), vault, "scan.pdf", ids);
    benchmark::DoNotOptimize(lists);
    if (lists.size() != ids.size() || !lists[0].Items || lists[0].Items->size() != 2) {
      state.SkipWithError("unexpected items");
      return;
    }
  }
  state.SetItemsProcessed(state.iterations() * 200);
}
BENCHMARK(BM_ListItems200)->Unit(benchmark::kMicrosecond);

}  // namespace
