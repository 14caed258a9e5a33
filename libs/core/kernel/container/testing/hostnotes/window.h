// The window control plugins act on, for tests: the programs' window opened
// through Window::Open over the real plugin host (the window road), which
// lends its share to the host endpoint; copies of the test plugin call the
// endpoint with their tokens, and a scripted page reports its tabs through
// the window's workspace service and shows at once whichever tab the window
// asks it to bring forward. What the window published of focused places is
// kept.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/context.h"
#include "base/topic.h"
#include "base/testing/temp_tree.h"
#include "core/kernel/container/testing/hostnotes/calls.h"
#include "core/kernel/container/testing/window/window_road.h"
#include "core/kernel/domain/window/tabs.h"
#include "quorl/v1/quorlv1connect/workspace.connect.h"
#include "shared/note/domain/note.h"

namespace quorl::core::kernel::container::testing::hostendpoint {

// "p.write" may act on the window and read the vault; "p.edit" reads and
// writes the vault but may not act on the window.
class PluginWindowRoad {
 public:
  explicit PluginWindowRoad(const std::vector<base::testing::TreeEntry>& files)
      : road_(files, {.installed = {{"p.write", QUORL_TEST_PLUGIN, {"vault:read", "window:focus"}},
                                    {"p.edit", QUORL_TEST_PLUGIN, {"vault:read", "vault:write"}}},
                      .build_dir = QUORL_BINARY_DIR}),
        workspace_(v1::quorlv1connect::NewWorkspaceServiceClient(road_.http(), road_.BaseUrl(),
                                                                 {shared::protocol::connect::WithProtoJson()})),
        places_(road_.notices().SubscribePlaces()) {
    auto [ctx, cancel] = base::WithCancel(base::Context::Background());
    stop_ = std::move(cancel);
    front_ = std::thread([this, ctx = std::move(ctx), tab_ids = road_.notices().SubscribeTabIDs()]() mutable {
      for (;;) {
        auto next = tab_ids.Next(ctx);
        if (!next || !*next) return;
        Report(Tabs(), **next);
      }
    });
  }
  // The page stops before the window goes.
  ~PluginWindowRoad() {
    stop_();
    front_.join();
  }
  PluginWindowRoad(const PluginWindowRoad&) = delete;
  PluginWindowRoad& operator=(const PluginWindowRoad&) = delete;

  // A call of HostWindowService as the plugin calls it.
  template <typename Res, typename Req>
  Answered<Res> Do(const std::string& method, const Req& request, const std::string& plugin = "p.write") {
    return CallHost<Res>(road_.EndpointPort(), "HostWindowService", method, request, Token(plugin));
  }

  // The page's report of its tabs.
  void Open(std::vector<domain::window::Tab> tabs, const std::string& active) {
    {
      std::lock_guard lock(mu_);
      tabs_ = tabs;
    }
    Report(tabs, active);
  }
  void ShowNoVault() { road_.shown().SetVault({}); }
  // The places the window published, in order.
  std::vector<shared::note::domain::Place> Shown() {
    std::lock_guard lock(mu_);
    while (auto place = places_.TryNext()) shown_.push_back(*place);
    return shown_;
  }

 private:
  // The plugin's token, its process started at the first call.
  std::string Token(const std::string& plugin) {
    std::lock_guard lock(tokens_mu_);
    auto& token = tokens_[plugin];
    if (token.empty()) token = road_.PluginToken(plugin);
    return token;
  }
  std::vector<domain::window::Tab> Tabs() const {
    std::lock_guard lock(mu_);
    return tabs_;
  }
  // As the page writes its tabs, with the active one.
  void Report(const std::vector<domain::window::Tab>& tabs, const std::string& active) {
    v1::WriteOpenTabsRequest request;
    for (const auto& tab : tabs) {
      v1::Tab* out = request.add_tabs();
      out->set_id(tab.ID);
      out->set_kind(tab.Kind);
      out->set_path(tab.Path);
      out->set_title(tab.Title);
      out->set_state(tab.State);
      out->set_place(tab.Place);
    }
    request.set_active_id(active);
    request.set_layout("{}");
    auto written = workspace_->WriteOpenTabs(base::Context::Background(), shared::protocol::connect::Request(request));
    EXPECT_TRUE(written) << written.error().Message();
  }

  window::WindowRoad road_;
  std::unique_ptr<v1::quorlv1connect::WorkspaceServiceClient> workspace_;
  base::Subscription<shared::note::domain::Place> places_;
  mutable std::mutex mu_;  // guards tabs_, shown_ and places_
  std::vector<domain::window::Tab> tabs_;
  std::vector<shared::note::domain::Place> shown_;
  std::mutex tokens_mu_;
  std::map<std::string, std::string> tokens_;  // plugin id to token
  base::CancelFunc stop_;
  std::thread front_;  // the page's answer to the window's tab fronts
};

}  // namespace quorl::core::kernel::container::testing::hostendpoint
