// A file copied into the shown vault, through the vault watch, the index and
// its change feed, the change-feed loop and the plugin events role, to the
// test plugin's processes that the file's type activates; and through the
// change reports, the trigger loop, the trigger use case, the command runner
// and the command bridge to the plugin whose trigger matches it. One fake
// clock times both the feed loop's quiet and the event bus's debounce.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "base/testing/eventually.h"
#include "core/kernel/adapter/index/testing/temp_index.h"
#include "core/kernel/container/testing/trigger/wiring.h"
#include "core/kernel/container/window/testing/session_rig.h"
#include "core/kernel/internal/adapter/plugin/events/events.h"
#include "core/kernel/usecase/windowsession/testing/fakes.h"
#include "core/kernel/internal/adapter/plugin/lifecycle/testing/host/fixture.h"

namespace quorl::core::kernel::container::window {
namespace {

namespace fs = std::filesystem;
namespace events = internal::adapter::plugin::events;
namespace lifecycle = internal::adapter::plugin::lifecycle;
namespace manifest = port::command::manifest;
using base::testing::Eventually;
using internal::adapter::plugin::lifecycle::Discovered;
using internal::adapter::plugin::lifecycle::testing::PluginHost;
using shared::note::domain::Vault;
using namespace std::chrono_literals;

const base::Context kBackground = base::Context::Background();

// The program's table of file-name patterns, for the command runner.
class Types final : public port::command::ContentTypeTable {
 public:
  explicit Types(std::shared_ptr<const domain::contenttype::Table> table) : table_(std::move(table)) {}
  std::string GetContentType(std::string_view name) const override { return table_->GetContentType(name).str(); }
  std::vector<std::string> ListExtensions(const std::string& pattern) const override {
    return table_->ListExtensions(shared::note::domain::ContentType(pattern));
  }

 private:
  std::shared_ptr<const domain::contenttype::Table> table_;
};

manifest::Command Cmd(std::string id) {
  manifest::Command c;
  c.ID = std::move(id);
  c.Title = c.ID;
  return c;
}

class FilesChangedToPlugins : public ::testing::Test {
 protected:
  FilesChangedToPlugins() {
    log_ = host_.root + "/events.log";
    host_.Set("QUORL_TEST_EVENTS", log_);
    commands_ = host_.root + "/commands.log";
    host_.Set("QUORL_TEST_COMMAND_LOG", commands_);
  }
  void SetUp() override { ASSERT_TRUE(index_); }

  void Install(const std::string& id, std::vector<std::string> activation) {
    host_.InstallActivatedBy(id, std::move(activation));
    ids_.insert(id);
  }

  // With triggers set, the vault runs the plugins' triggers too.
  void Build(bool triggers = false) {
    events::EventsRoles roles;
    roles.listEnabled = [this] {
      std::vector<Discovered> plugins;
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
    std::shared_ptr<base::Clock> clock(std::shared_ptr<void>(), &host_.clock);
    testing::SessionRigOptions options{
        .emit = events_.get(),
        .feed_clock = clock,
    };
    if (triggers) {
      wiring_ = std::make_unique<container::testing::trigger::TriggerWiring>(
          &host_.set, host_.activation.get(), std::vector<std::string>(ids_.begin(), ids_.end()),
          std::make_shared<Types>(std::make_shared<const domain::contenttype::Table>(
              domain::contenttype::Table::Parse(domain::contenttype::OwnGlobs()))));
      options.triggers = std::make_shared<windowsession::testing::FakeTriggerOpening>(wiring_->triggers);
    }
    rig_ = std::make_unique<testing::SessionRig>(index_.shared(), std::move(options));
  }

  // Moves the clock through every quiet time and debounce that waits, until
  // the bus has delivered what fell due and nothing waits any more (or two
  // seconds of the clock passed). A loop that arms its timer late ends this
  // early, so it only lets later, unwanted deliveries show.
  void Pump() {
    for (int round = 0; round < 20 && Eventually([&] { return host_.clock.PendingTimers() > 0; }, 300ms); ++round) {
      host_.clock.Advance(100ms);
      ASSERT_TRUE(Eventually([&] { return events_->GetEventBus()->IsSettled(); }, 30s));
    }
  }
  // Moves the clock as Pump does until the plugins heard want, then pumps
  // and checks that nothing more came. On a loaded machine the loops may
  // arm their next timers at any time, so the wait is for the deliveries.
  void PumpTo(const std::vector<std::string>& want) {
    int rounds = 0;
    EXPECT_TRUE(Eventually([&] {
      if (events_->GetEventBus()->IsSettled() && Delivered() == want) return true;
      // The delivery takes a few rounds; the clock never runs away.
      if (rounds < 50 && events_->GetEventBus()->IsSettled() && host_.clock.PendingTimers() > 0) {
        host_.clock.Advance(100ms);
        ++rounds;
      }
      return false;
    }, 30s)) << ::testing::PrintToString(Delivered());
    ASSERT_NO_FATAL_FAILURE(Pump());
    EXPECT_EQ(Delivered(), want);
  }

  std::vector<std::string> Delivered() {
    std::vector<std::string> lines = lifecycle::testing::LogLines(log_);
    std::sort(lines.begin(), lines.end());
    return lines;
  }

  // What the plugins were sent, one line per command call.
  std::vector<std::string> Sent() const { return lifecycle::testing::LogLines(commands_); }

  bool Indexed(const Vault& vault, const std::string& path) {
    auto head = index_.db().FileChanges().GetHead(kBackground, vault.ID);
    if (!head) return false;
    auto files = index_.db().FileChanges().ListChangedFiles(kBackground, vault.ID, 0, head->Cursor.Seq);
    return files && std::any_of(files->begin(), files->end(), [&](const auto& f) { return f.Path == path; });
  }

  PluginHost host_;
  std::string log_;
  std::set<std::string> ids_;
  base::testing::TempTree tree_;
  adapter::index::testing::TempIndex index_;
  std::string commands_;
  std::unique_ptr<events::Events> events_;
  std::unique_ptr<container::testing::trigger::TriggerWiring> wiring_;
  // Last: its vault's loops emit into the events role.
  std::unique_ptr<testing::SessionRig> rig_;
};

TEST_F(FilesChangedToPlugins, ACopiedPdfActivatesThePdfPluginOnceAndTheImagePluginNever) {
  Install("org.t.images", {"onFilesChanged:image/*"});
  Install("org.t.pdf", {"onFilesChanged:application/pdf"});
  Build();
  const Vault a = testing::MakeVaultFolder(tree_.Path("alpha").string(), "01HZX00000000000000000000A", "alpha", 2);
  rig_->w.start->Execute(kBackground, a);
  ASSERT_TRUE(Eventually([&] { return rig_->runtime->IsReady(); }));
  ASSERT_NO_FATAL_FAILURE(Pump());
  EXPECT_TRUE(Delivered().empty()) << "no plugin listens for notes";

  const std::string pdf = tree_.Path("outside/report.pdf").string();
  fs::create_directories(fs::path(pdf).parent_path());
  std::ofstream(pdf) << "%PDF-1.4\n1 0 obj << >> endobj\ntrailer << >>\n%%EOF\n";
  fs::copy_file(pdf, fs::path(a.Path) / "report.pdf");
  ASSERT_TRUE(Eventually([&] { return Indexed(a, "report.pdf"); }));
  PumpTo({"org.t.pdf onFilesChanged:" + a.ID.str()});
  EXPECT_TRUE(host_.Reports().empty());
}

TEST_F(FilesChangedToPlugins, ACopiedPdfReachesTheFileTriggerOnceAndThePdfPluginsEventOnce) {
  Install("org.t.images", {"onFilesChanged:image/*"});
  Install("org.t.pdf", {"onFilesChanged:application/pdf"});
  {
    auto plugin = *host_.set.GetKnownPlugin("org.t.pdf");
    plugin.Manifest.Contributes.Commands = {Cmd("pdf.read")};
    plugin.Manifest.Contributes.Triggers = {{"file.added", "pdf.read", "target.contentType == 'application/pdf'"}};
    host_.set.Add(std::move(plugin));
  }
  Build(true);
  const Vault a = testing::MakeVaultFolder(tree_.Path("alpha").string(), "01HZX00000000000000000000A", "alpha", 2);
  rig_->w.start->Execute(kBackground, a);
  ASSERT_TRUE(Eventually([&] { return rig_->runtime->IsReady(); }));
  ASSERT_NO_FATAL_FAILURE(Pump());
  EXPECT_TRUE(Sent().empty()) << "the vault holds no PDF yet";

  const std::string pdf = tree_.Path("outside/report.pdf").string();
  fs::create_directories(fs::path(pdf).parent_path());
  std::ofstream(pdf) << "%PDF-1.4\n1 0 obj << >> endobj\ntrailer << >>\n%%EOF\n";
  ASSERT_EQ(std::system(("cp '" + pdf + "' '" + a.Path + "/report.pdf'").c_str()), 0);
  ASSERT_TRUE(Eventually([&] { return Sent().size() == 1; }));
  EXPECT_EQ(Sent()[0], "command=pdf.read path=report.pdf arguments= item= paths=");
  PumpTo({"org.t.pdf onFilesChanged:" + a.ID.str()});
  EXPECT_EQ(Sent().size(), 1u) << "the path reached the trigger once";
  EXPECT_TRUE(host_.Reports().empty());
}

}  // namespace
}  // namespace quorl::core::kernel::container::window
