// The window, its vaults and its notes as plugins reach them, for tests:
// the programs' window opened through Window::Open over the real plugin
// host (the window road), which lends its share to the host endpoint;
// copies of the test plugin call the endpoint with their tokens, and a
// scripted page of the window reports its tabs through the workspace
// service, shows at once whichever tab the window asks it to bring forward,
// and answers the window's requests to write its edits (with unsaved
// changes while the test says it prompts). What the window published of
// focused places is kept.
#pragma once

#include <atomic>
#include <functional>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "base/context.h"
#include "base/testing/eventually.h"
#include "base/testing/temp_tree.h"
#include "base/topic.h"
#include "core/kernel/container/testing/hostnotes/calls.h"
#include "core/kernel/container/testing/window/window_road.h"
#include "core/kernel/domain/window/tabs.h"
#include "quorl/v1/quorlv1connect/window.connect.h"
#include "quorl/v1/quorlv1connect/workspace.connect.h"
#include "shared/note/domain/note.h"

namespace quorl::core::kernel::container::testing::hostendpoint {

// The vaults of the window beside its files, whether the window road
// watches its writes, and its host's dependency downloads.
struct PluginWindowRoadOptions {
  std::string vault_name;           // the shown one's (empty: "notes")
  std::vector<std::string> listed;  // further vaults on the list
  bool watch_writes = false;        // as the window road's
  std::unique_ptr<host::Provisioning> provisioning;  // as the window road's
  std::function<void(adapter::plugin::hostendpoint::Lent&)> lent;  // as the window road's
};

// "p.write" holds every permission the tests need, "p.edit" reads and
// writes the vault, "p.read" only reads it, and of the changed files it
// takes only notes of the type "note".
class PluginWindowRoad {
 public:
  explicit PluginWindowRoad(const std::vector<base::testing::TreeEntry>& files, PluginWindowRoadOptions options = {})
      : road_(files,
              {.watch_writes = options.watch_writes,
               .installed = {{"p.write", QUORL_TEST_PLUGIN,
                              {"vault:read", "vault:write", "vault:manage", "window:focus"}},
                             {"p.edit", QUORL_TEST_PLUGIN, {"vault:read", "vault:write"}},
                             {"p.read", QUORL_TEST_PLUGIN, {"vault:read"}, {"onFilesChanged:note:note"}}},
               .build_dir = QUORL_BINARY_DIR,
               .provisioning = std::move(options.provisioning),
               .vault_name = std::move(options.vault_name),
               .listed = std::move(options.listed),
               .lent = std::move(options.lent)}),
        workspace_(v1::quorlv1connect::NewWorkspaceServiceClient(road_.http(), road_.BaseUrl(),
                                                                 {shared::protocol::connect::WithProtoJson()})),
        window_(v1::quorlv1connect::NewWindowServiceClient(road_.http(), road_.BaseUrl(),
                                                           {shared::protocol::connect::WithProtoJson()})),
        places_(road_.notices().SubscribePlaces()) {
    auto [ctx, cancel] = base::WithCancel(base::Context::Background());
    stop_ = std::move(cancel);
    fronts_ = std::thread([this, ctx, tab_ids = road_.notices().SubscribeTabIDs()]() mutable {
      for (;;) {
        auto next = tab_ids.Next(ctx);
        if (!next || !*next) return;
        Report(Tabs(), **next);
      }
    });
    v1::WatchQuitRequest watch;
    watch.set_window("editor");
    auto flushes = window_->WatchQuit(ctx, shared::protocol::connect::Request(watch));
    EXPECT_TRUE(flushes) << flushes.error().Message();
    if (!flushes) return;
    flushes_ = std::thread([this, stream = std::shared_ptr(std::move(*flushes))] {
      while (stream->Receive()) {
        const v1::WatchQuitResponse& message = stream->Msg();
        if (page_token_.empty()) {
          std::lock_guard lock(mu_);
          page_token_ = message.token();
        }
        if (message.flush()) AnswerFlush();
      }
    });
    // The page is among the window's pages once it heard its token.
    EXPECT_TRUE(base::testing::Eventually([&] {
      std::lock_guard lock(mu_);
      return !page_token_.empty();
    }));
  }
  // The page goes before the window.
  ~PluginWindowRoad() {
    stop_();
    if (fronts_.joinable()) fronts_.join();
    if (flushes_.joinable()) flushes_.join();
  }
  PluginWindowRoad(const PluginWindowRoad&) = delete;
  PluginWindowRoad& operator=(const PluginWindowRoad&) = delete;

  // A call of the endpoint's service as the plugin calls it.
  template <typename Res, typename Req>
  Answered<Res> Call(const std::string& service, const std::string& method, const Req& request,
                     const std::string& plugin = "p.write") {
    // The token first: it starts the endpoint the port is of.
    const std::string token = Token(plugin);
    return CallHost<Res>(road_.EndpointPort(), service, method, request, token);
  }
  // Of HostWindowService.
  template <typename Res, typename Req>
  Answered<Res> Do(const std::string& method, const Req& request, const std::string& plugin = "p.write") {
    return Call<Res>("HostWindowService", method, request, plugin);
  }
  // Of HostVaultService.
  template <typename Res, typename Req>
  Answered<Res> DoVault(const std::string& method, const Req& request, const std::string& plugin = "p.write") {
    return Call<Res>("HostVaultService", method, request, plugin);
  }

  window::WindowRoad& road() { return road_; }
  // The plugin's token, its process started at the first call; a name that
  // is no installed plugin's goes as the token itself (one that names no
  // running plugin), once some plugin has started the endpoint.
  std::string Token(const std::string& plugin) {
    if (plugin != "p.write" && plugin != "p.edit" && plugin != "p.read") return plugin;
    std::lock_guard lock(tokens_mu_);
    auto& token = tokens_[plugin];
    if (token.empty()) token = road_.PluginToken(plugin);
    return token;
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
  // Writes the files into the shown vault, each whole at once as editors
  // save (the vault's watch never sees half a file), and runs the window's
  // index update for them, the one every note write runs.
  void Put(const std::vector<std::pair<std::string, std::string>>& files) {
    namespace fs = std::filesystem;
    std::vector<std::string> paths;
    for (const auto& [path, content] : files) {
      const fs::path at = road_.vault().Path(path);
      const fs::path written = fs::path(road_.vault().vault().Path).parent_path() / "put.tmp";
      fs::create_directories(at.parent_path());
      std::ofstream(written, std::ios::binary) << content;
      fs::rename(written, at);
      paths.push_back(path);
    }
    auto indexed = road_.notes().updater(base::Context::Background(), road_.vault().vault(), paths);
    EXPECT_TRUE(indexed) << indexed.error().Message();
  }
  // The places the window published, in order.
  std::vector<shared::note::domain::Place> Shown() {
    std::lock_guard lock(mu_);
    while (auto place = places_.TryNext()) shown_.push_back(*place);
    return shown_;
  }
  // While set, the page answers that it holds unsaved changes and asks the
  // user about them.
  std::atomic<bool> prompting = false;

 private:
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
  void AnswerFlush() {
    v1::ReportFlushRequest request;
    request.set_window("editor");
    {
      std::lock_guard lock(mu_);
      request.set_token(page_token_);
    }
    request.set_result(prompting ? v1::FLUSH_RESULT_UNSAVED : v1::FLUSH_RESULT_WRITTEN);
    auto reported = window_->ReportFlush(base::Context::Background(), shared::protocol::connect::Request(request));
    EXPECT_TRUE(reported) << reported.error().Message();
  }

  window::WindowRoad road_;
  std::unique_ptr<v1::quorlv1connect::WorkspaceServiceClient> workspace_;
  std::unique_ptr<v1::quorlv1connect::WindowServiceClient> window_;
  base::Subscription<shared::note::domain::Place> places_;
  mutable std::mutex mu_;  // guards tabs_, shown_, places_ and page_token_
  std::vector<domain::window::Tab> tabs_;
  std::vector<shared::note::domain::Place> shown_;
  std::string page_token_;
  std::mutex tokens_mu_;
  std::map<std::string, std::string> tokens_;  // plugin id to token
  base::CancelFunc stop_;
  std::thread fronts_;   // the page's answer to the window's tab fronts
  std::thread flushes_;  // and to its requests to write its edits
};

}  // namespace quorl::core::kernel::container::testing::hostendpoint
