// The editor over a real plugin host: its vault's folder handed to the
// plugins, and a file copied into the shown vault through the vault watch,
// the index's change feed and the plugin events role to the test plugin's
// process that the file's type activates. One fake clock times the editor
// and the event bus. The plugins' manifest triggers run their commands in
// the test plugin's processes as the shown vault's notes change.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "base/testing/eventually.h"
#include "core/kernel/container/editor/editor.h"
#include "core/kernel/container/editor/testing/harness.h"
#include "core/kernel/container/testing/trigger/wiring.h"
#include "core/kernel/internal/adapter/plugin/events/events.h"
#include "core/kernel/internal/adapter/plugin/lifecycle/testing/host/fixture.h"

namespace quorl::core::kernel::container::editor {
namespace {

namespace fs = std::filesystem;
namespace events = internal::adapter::plugin::events;
namespace lifecycle = internal::adapter::plugin::lifecycle;
using base::testing::Eventually;
using namespace std::chrono_literals;

class EditorPlugins : public ::testing::Test {
 protected:
  EditorPlugins() {
    log_ = host_.root + "/events.log";
    host_.Set("QUORL_TEST_EVENTS", log_);
    commands_log_ = host_.root + "/commands.log";
    host_.Set("QUORL_TEST_COMMAND_LOG", commands_log_);
  }

  // A plugin whose manifest binds its command to the triggers.
  void Declare(const std::string& id, std::vector<port::command::manifest::Command> commands,
               std::vector<port::command::manifest::Trigger> triggers) {
    host_.Install(id);
    auto plugin = *host_.set.GetKnownPlugin(id);
    plugin.Manifest.Contributes.Commands = std::move(commands);
    plugin.Manifest.Contributes.Triggers = std::move(triggers);
    host_.set.Add(std::move(plugin));
    ids_.push_back(id);
  }

  // The plugins' commands and triggers as the program's host lends them,
  // over the same manifests and activation.
  void BindCommands() {
    commands_ = std::make_unique<container::testing::trigger::TriggerWiring>(&host_.set, host_.activation.get(), ids_,
                                                                             nullptr);
    h_.resources.plugins.commands = commands_->plugins;
    h_.resources.plugins.triggers = commands_->plugins;
    h_.resources.plugins.command_runs =
        std::shared_ptr<const port::command::PluginCommandRuns>(std::shared_ptr<void>(), commands_->bridge.get());
  }

  // What the plugins were sent to run, one line a call, in order.
  std::vector<std::string> Ran() const { return lifecycle::testing::LogLines(commands_log_); }

  void Install(const std::string& id, std::vector<std::string> activation) {
    host_.InstallActivatedBy(id, std::move(activation));
    ids_.push_back(id);
  }

  // The editor's plugin hooks over the host's events role and mode.
  void Bind() {
    events::EventsRoles roles;
    roles.listEnabled = [this] {
      std::vector<lifecycle::Discovered> plugins;
      for (const auto& id : ids_) plugins.push_back(*host_.set.GetKnownPlugin(id));
      return plugins;
    };
    roles.mode = &host_.mode;
    roles.activation = host_.activation.get();
    internal::adapterlib::eventbus::Options bus;
    bus.clock = &host_.clock;
    bus.errors = &host_.sink;
    events_ = std::make_unique<events::Events>(std::move(roles), std::move(bus));
    // The host's clock, owned by the host.
    h_.resources.now = std::shared_ptr<base::Clock>(std::shared_ptr<void>(), &host_.clock);
    h_.resources.plugins.events = events_.get();
    h_.resources.plugins.file_changes = events_.get();
    h_.resources.plugins.vault_folder = &host_.mode;
  }

  std::vector<std::string> Delivered() {
    std::vector<std::string> lines = lifecycle::testing::LogLines(log_);
    std::sort(lines.begin(), lines.end());
    return lines;
  }

  // Moves the clock through the quiet times and debounces that wait until
  // the plugins heard want.
  void PumpTo(const std::vector<std::string>& want) {
    int rounds = 0;
    EXPECT_TRUE(Eventually(
        [&] {
          if (events_->GetEventBus()->IsSettled() && Delivered() == want) return true;
          if (rounds < 200 && host_.clock.PendingTimers() > 0) {
            host_.clock.Advance(100ms);
            ++rounds;
          }
          return false;
        },
        30s))
        << ::testing::PrintToString(Delivered());
  }

  lifecycle::testing::PluginHost host_;
  std::string log_;
  std::vector<std::string> ids_;
  std::unique_ptr<events::Events> events_;
  std::string commands_log_;
  std::unique_ptr<container::testing::trigger::TriggerWiring> commands_;
  // Last: its vault's loops emit into the events role.
  testing::Harness h_;
};

TEST_F(EditorPlugins, ACopiedPdfActivatesThePdfPluginAndNotTheImagePlugin) {
  Install("org.t.images", {"onFilesChanged:image/*"});
  Install("org.t.pdf", {"onFilesChanged:application/pdf"});
  Bind();
  Vault vault = testing::MakeVault(h_.Path("alpha"), "01HZX00000000000000000000A", "alpha", {{"a.md", "# A\n"}});
  h_.Register(vault);
  ASSERT_TRUE(h_.Open());
  EXPECT_EQ(host_.mode.GetVaultPath(), vault.Path);

  const fs::path pdf = h_.Path("outside/report.pdf");
  fs::create_directories(pdf.parent_path());
  std::ofstream(pdf) << "%PDF-1.4\n1 0 obj << >> endobj\ntrailer << >>\n%%EOF\n";
  fs::copy_file(pdf, fs::path(vault.Path) / "report.pdf");
  PumpTo({"org.t.pdf onFilesChanged:" + vault.ID.str()});
  EXPECT_TRUE(host_.Reports().empty());
}

// The shown vault's first pass runs the file triggers over every note; a
// note put in later runs them over that note, and a changed frontmatter
// runs the frontmatter trigger.
TEST_F(EditorPlugins, ManifestTriggersRunTheirCommandsAsTheVaultsNotesChange) {
  port::command::manifest::Command seen;
  seen.ID = "note.seen";
  seen.Title = "Seen";
  port::command::manifest::Command typed;
  typed.ID = "task.sync";
  typed.Title = "Sync";
  Declare("org.t.tasks", {seen, typed},
          {{"file.changed", "note.seen", "target.isNote"},
           {"note.frontmatterChanged", "task.sync", "target.noteType == 'task'"}});
  Bind();
  BindCommands();
  Vault vault = testing::MakeVault(h_.Path("alpha"), "01HZX00000000000000000000A", "alpha", {{"a.md", "# A\n"}});
  h_.Register(vault);
  ASSERT_TRUE(h_.Open());
  const auto ran = [this](const std::string& line) {
    return Eventually(
        [&] {
          const auto lines = Ran();
          return std::find(lines.begin(), lines.end(), line) != lines.end();
        },
        30s);
  };
  EXPECT_TRUE(ran("command=note.seen path=a.md arguments= item= paths=")) << ::testing::PrintToString(Ran());

  // Written beside the vault and moved in, so that the watch sees it whole.
  const fs::path outside = h_.Path("outside/b.md");
  fs::create_directories(outside.parent_path());
  std::ofstream(outside) << "---\ntype: task\n---\nDo it.\n";
  fs::rename(outside, fs::path(vault.Path) / "b.md");
  EXPECT_TRUE(ran("command=note.seen path=b.md arguments= item= paths=")) << ::testing::PrintToString(Ran());
  EXPECT_TRUE(ran("command=task.sync path= arguments= item= paths=b.md;")) << ::testing::PrintToString(Ran());

  EXPECT_TRUE(host_.Reports().empty());
}

}  // namespace
}  // namespace quorl::core::kernel::container::editor
