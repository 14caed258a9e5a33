// The editor over a real plugin host: its vault's folder handed to the
// plugins, and a file copied into the shown vault through the vault watch,
// the index's change feed and the plugin events role to the test plugin's
// process that the file's type activates. One fake clock times the editor
// and the event bus.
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
  }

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
    bus.errorHandler = host_.sink.Reporter();
    events_ = std::make_unique<events::Events>(std::move(roles), std::move(bus));
    // The host's clock, owned by the host.
    h_.resources.Now = std::shared_ptr<base::Clock>(std::shared_ptr<void>(), &host_.clock);
    h_.resources.plugins.emit_event = [this](std::string_view event) { events_->EmitEvent(event); };
    h_.resources.plugins.emit_files_changed = [this](std::string_view vault, const std::vector<FileType>& types) {
      events_->EmitFilesChanged(vault, types);
    };
    h_.resources.plugins.set_vault_path = [this](const std::string& path) { host_.mode.SetVaultPath(path); };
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

}  // namespace
}  // namespace quorl::core::kernel::container::editor
