// Plugin commands at the scale of a vault: a file-trigger pass over 10,000
// files as it runs at every vault open (files/s), with conditions that the
// file's name decides and with conditions that read every note; and the
// items 200 commands offer for one file, as the command palette asks (µs).
#include <benchmark/benchmark.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "base/format.h"
#include "core/kernel/internal/adapter/filesystem/vaultreader/vaultreader.h"
#include "core/kernel/usecase/command/list.h"
#include "core/kernel/usecase/command/notes.h"
#include "core/kernel/usecase/command/run.h"
#include "core/kernel/usecase/command/versionitems.h"
#include "core/kernel/usecase/note/write.h"
#include "core/kernel/usecase/trigger/triggers.h"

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
  auto frontmatter = std::make_shared<kernel::usecase::note::ReadFrontmatter>(readers);
  auto notes = std::make_shared<command::ReadingNotes>(
      [frontmatter](const Context& ctx, const port::Vault& v,
                    const std::string& path) -> quorl::base::Result<std::pair<note::NoteType, note::Frontmatter>> {
        QUORL_ASSIGN_OR_RETURN(auto read, frontmatter->Execute(ctx, v, path));
        return std::pair{read.Type, read.Frontmatter};
      });
  auto types = std::make_shared<Types>();
  Answering answering;
  when::Conditions conditions;
  auto run = std::make_shared<command::Run>(command::RunPorts{.commands = plugins.get(),
                                                              .runs = &answering,
                                                              .types = types.get(),
                                                              .notes = notes.get(),
                                                              .conditions = &conditions});
  trigger::TriggersPorts p;
  p.commands = plugins;
  p.triggers = plugins;
  p.run = run;
  p.readers = readers;
  p.notes = notes;
  p.types = types;
  trigger::Triggers triggers(std::move(p));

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
  vp.findLive = [](const Context&, const port::Vault&, std::string_view path) {
    kernel::usecase::textversion::LiveFound found;
    for (const char* key : {"a", "b", "c"}) {
      note::TextVersion v;
      v.PluginID = "bench.p";
      v.Path = std::string(path);
      v.Kind = note::TextKind("ocr");
      v.Key = key;
      found.Versions.push_back(v);
    }
    found.Live = found.Versions.front();
    return found;
  };
  vp.types = &types;
  vp.conditions = &conditions;
  command::TextVersionItems versions(vp);
  command::ListItems listItems(&list, &versions);
  const port::Vault vault{note::VaultID("01HV0000000000000000000001"), "bench", "/nowhere"};

  for (auto _ : state) {
    auto lists = listItems.Execute(Context::Background(), vault, "scan.pdf", ids);
    benchmark::DoNotOptimize(lists);
    if (lists.size() != ids.size() || lists[0].Items.size() != 2) {
      state.SkipWithError("unexpected items");
      return;
    }
  }
  state.SetItemsProcessed(state.iterations() * 200);
}
BENCHMARK(BM_ListItems200)->Unit(benchmark::kMicrosecond);

}  // namespace
