// The editor as the program composes it, with the plugin host beside it:
// the editor's window lends its share (vault access over its vault watch and
// real index, change feed, work queue, text and kept searches) to the host
// endpoint, whose callers are the plugin host's own activation; the editor's
// file changes go through the plugin events role to the plugins they
// activate. Plugin programs are installed below the build tree, started by
// that activation with the endpoint's port, and called over loopback as the
// host calls them.
#pragma once

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "base/clock.h"
#include "core/kernel/adapter/plugin/hostendpoint/endpoint.h"
#include "core/kernel/adapter/plugin/hostendpoint/testing/calls.h"
#include "core/kernel/container/editor/testing/harness.h"
#include "core/kernel/internal/adapter/plugin/events/events.h"
#include "core/kernel/internal/adapter/plugin/lifecycle/stopper.h"
#include "core/kernel/internal/adapter/plugin/lifecycle/testing/host/fixture.h"
#include "core/kernel/port/textversion/textversion.h"

namespace quorl::core::kernel::container::testing::sdkroad {

namespace fs = std::filesystem;
namespace he = adapter::plugin::hostendpoint;
namespace lifecycle = internal::adapter::plugin::lifecycle;
namespace events = internal::adapter::plugin::events;

inline constexpr char kVaultID[] = "01HZX00000000000000000000R";

// The notes of a vault: (path, content).
using Notes = std::vector<std::pair<std::string, std::string>>;

// Closed in this order: the editor takes its share back first (ending the
// turns it gave out) and stops emitting, the events role drops what it has
// not delivered, then the plugin host stops its processes, then the
// endpoint closes and the lender goes.
struct EditorRoad {
  // As the program's registry answers: an installed plugin may record texts.
  class InstalledRecord final : public port::textversion::TextPlugins {
   public:
    explicit InstalledRecord(EditorRoad& road) : road_(road) {}
    bool IsEnabled(std::string_view id) const override {
      return road_.host.set.GetKnownPlugin(std::string(id)).has_value();
    }

   private:
    EditorRoad& road_;
  };

  he::Lender lender;
  // Its plugins start with the endpoint's port; the endpoint's callers and
  // their holds are its activation.
  lifecycle::testing::PluginHost host{[this] { return server; }};
  std::shared_ptr<he::Server> server = std::make_shared<he::Server>(
      he::EndpointOptions{},
      he::Callers{.Identity = host.activation.get(), .Lent = &lender, .Leases = host.activation.get()});
  base::RealClock clock;  // the bus's debounce runs in real time
  std::unique_ptr<events::Events> plugins;
  InstalledRecord text_plugins{*this};
  editor::testing::Harness h;
  editor::Vault vault;

  // The editor opens the vault of the notes; before_open sets what else the
  // test gives the editor's resources.
  explicit EditorRoad(const Notes& notes, const std::function<void(EditorRoad&)>& before_open = {}) {
    plugins = std::make_unique<events::Events>(
        events::EventsRoles{.listEnabled = [this] { return host.set.List(); },
                            .mode = &host.mode,
                            .activation = host.activation.get()},
        internal::adapterlib::eventbus::Options{.clock = &clock, .errors = &host.sink});
    h.resources.plugins.file_changes = plugins.get();
    h.resources.plugins.lender = &lender;
    h.resources.plugins.text_plugins = &text_plugins;
    if (before_open) before_open(*this);
    vault = editor::testing::MakeVault(h.Path("vault"), kVaultID, "Road", notes);
    h.Register(vault);
    auto opened = h.Open();
    EXPECT_TRUE(opened) << opened.error().Message();
  }
  ~EditorRoad() {
    if (h.IsOpen()) (void)h.Close();
    plugins.reset();
    host.StopPlugins(std::chrono::milliseconds(500));
    (void)server->Close(base::Context::Background());
  }
  EditorRoad(const EditorRoad&) = delete;
  EditorRoad& operator=(const EditorRoad&) = delete;

  // Installs a copy of the SDK test plugin under id, holding the
  // permissions, started by the activation events.
  void Install(const std::string& id, std::vector<std::string> permissions,
               std::vector<std::string> activationEvents = {}) {
    InstallProgram(id, QUORL_TEST_PLUGIN, std::move(permissions), std::move(activationEvents));
  }

  // Installs a copy of a plugin program under id, the same way.
  void InstallProgram(const std::string& id, const std::string& program, std::vector<std::string> permissions,
                      std::vector<std::string> activationEvents = {}) {
    host.InstallProgram(id, program);
    auto plugin = *host.set.GetKnownPlugin(id);
    plugin.Manifest.Permissions = std::move(permissions);
    plugin.Manifest.ActivationEvents = std::move(activationEvents);
    host.set.Add(std::move(plugin));
  }

  // The running process of the plugin (started when it is not), held only
  // for the start itself: an idle plugin stays up until it is stopped.
  lifecycle::Endpoint Start(const std::string& id) {
    const domain::plugin::Holder holder{"Test", "", "", "call the plugin"};
    auto started = host.activation->EnsureActive(base::Context::Background(), id, holder);
    EXPECT_TRUE(started) << id << ": " << started.error().Message();
    if (!started) return {};
    host.activation->Release(id, started->Token, holder);
    return *started;
  }

  // POST /sdk/<method> of the plugin, started when it is not.
  he::testing::Answer Ask(const std::string& id, const std::string& method, const std::string& json = "{}") {
    const auto at = Start(id);
    return he::testing::Call(at.Port, "/sdk/" + method, "Bearer " + at.Token, json);
  }

  // Stops the plugin's process; the next Ask starts a new one.
  void Stop(const std::string& id) {
    auto stopped = host.stopper->StopPlugin(base::Context::Background(), id);
    EXPECT_TRUE(stopped) << id << ": " << stopped.error().Message();
  }

  // Puts a file into the vault the way an editor's save does: written beside
  // the vault, then moved in, so the watch sees it whole.
  void PutOnDisk(const std::string& path, const std::string& content) {
    const fs::path outside = h.Path("outside") / path;
    fs::create_directories(outside.parent_path());
    { std::ofstream(outside, std::ios::binary) << content; }
    const fs::path inside = fs::path(vault.Path) / path;
    fs::create_directories(inside.parent_path());
    fs::rename(outside, inside);
  }
};

}  // namespace quorl::core::kernel::container::testing::sdkroad
