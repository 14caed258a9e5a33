/*
 * Writes vaults to disk for tests and runs one editor window over them behind a loopback HTTP
 * server. Open picks a host, opens the window on it and starts the server; Post and PostFromFrame
 * both go through Send to that server, so they need an Open that succeeded. Drop takes the server
 * and the window down again, and runs both at the start of Open and on destruction.
 */
#include "core/kernel/container/editor/testing/harness.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "base/format.h"
#include "base/io.h"
#include "core/kernel/internal/adapter/appstate/appstate.h"
#include "shared/protocol/connect/curl_client.h"

namespace quorl::core::kernel::container::editor::testing {

namespace fs = std::filesystem;
namespace connect = shared::protocol::connect;

// The id goes into the JSON unescaped, so it must hold no quote or backslash.
Vault MakeVault(const fs::path& root, const std::string& id, const std::string& name,
                const std::vector<std::pair<std::string, std::string>>& notes) {
  fs::create_directories(root / ".quorl");
  std::ofstream(root / ".quorl/config.json") << base::Sprintf(R"({"v":1,"id":"%s"})", id) << "\n";
  for (const auto& [path, content] : notes) {
    // An output stream makes no folders: for a note "a/b.md" this makes root/a first.
    fs::create_directories((root / path).parent_path());
    std::ofstream(root / path, std::ios::binary) << content;
  }
  // Resolving the canonical path needs the folder to exist, so it comes after the writes.
  return Vault{shared::note::domain::VaultID(id), name, fs::canonical(root).string()};
}

Harness::Harness() : http_(connect::NewCurlClient()) {
  fs::create_directories(tree_.Path("config"));
  config.paths.index_path = tree_.Path("data/index.db").string();
  config.paths.registry_path = tree_.Path("config/vaults.json").string();
}

Harness::~Harness() { Drop(); }

// A failed save marks the test failed but lets it run on.
void Harness::Register(const Vault& vault) {
  internal::adapter::appstate::VaultRegistry registry(config.paths.registry_path);
  auto saved = registry.Save(vault);
  if (!saved) ADD_FAILURE() << saved.error().Message();
}

base::Result<void> Harness::Open() {
  const base::Context ctx = base::Context::Background();
  // A host's index opens once: a second open starts afresh.
  Drop();
  // Cleared before the own host goes, since it may point at it.
  opened_on_ = nullptr;
  own_host_.reset();
  if (host == nullptr) {
    QUORL_ASSIGN_OR_RETURN(own_host_, host::Host::Open(ctx, {.index_path = config.paths.index_path},
                                                       {.plugins = host::NewAbsentPlugins(false)}));
  }
  opened_on_ = host != nullptr ? host : own_host_.get();
  // The harness's own resources: the editor gets only what the test lends it.
  editorplugins::WindowOverrides overrides{.resources = resources};
  auto opened = editorplugins::Window::Open(
      ctx, *opened_on_, {.config = config, .options = options, .overrides = std::move(overrides)});
  if (!opened) {
    // The host keeps the index a failed window leaves; nothing holds it
    // once the open failed, as with a program that gives up.
    (void)opened_on_->CloseIndex();
    return base::Fail(opened.error());
  }
  window_ = std::move(*opened);
  // Runs while no server is up yet, so the hook sees the editor before a request can.
  if (before_serving) before_serving(window_->editor());
  auto handler = window_->editor().Installation().NewHandler(
      connect::HandlerFunc([](auto&, auto& response) { connect::WriteNotFound(response); }));
  QUORL_ASSIGN_OR_RETURN(server_, connect::LoopbackServer::Start(handler));
  return base::Ok();
}

// The index after the window, as the host closes them.
base::Result<void> Harness::Close() { return window_->Close(); }

// Stops the server first, so that no request arrives while the window goes. Each step checks for
// null, so this also works after an Open that stopped halfway, or twice in a row.
void Harness::Drop() {
  if (server_) server_->Close();
  server_.reset();
  // The host takes the window's share back before the window goes.
  if (window_) opened_on_->LendWindowing(nullptr);
  window_.reset();
}

Reply Harness::Post(const std::string& procedure, const std::string& json, const std::string& caller) {
  return Send(procedure, json, caller, "");
}

Reply Harness::PostFromFrame(const std::string& plugin, const std::string& procedure, const std::string& json) {
  const std::string base = server_->BaseUrl();
  return Send(procedure, json, "", plugin + ".plugin.localhost" + base.substr(base.rfind(':')));
}

// An empty caller or host leaves its header unset. A request that gets no response fails the test
// and returns an empty Reply, while a body that cannot be read becomes an empty string without a
// failure.
Reply Harness::Send(const std::string& procedure, const std::string& json, const std::string& caller,
                    const std::string& host) {
  connect::HttpClientRequest request;
  request.method = "POST";
  request.url = server_->BaseUrl() + procedure;
  request.header.Set("Content-Type", "application/json");
  if (!caller.empty()) request.header.Set("Quorl-Caller", caller);
  if (!host.empty()) request.header.Set("Host", host);
  request.body = json;
  auto response = http_->Do(base::Context::Background(), std::move(request));
  if (!response) {
    ADD_FAILURE() << procedure << ": " << response.error().Message();
    return {};
  }
  return Reply{(*response)->status, base::ReadAll(**response).value_or("")};
}

std::vector<std::string> Harness::LogLines() const {
  std::vector<std::string> lines;
  const fs::path logs = fs::path(config.paths.index_path).parent_path() / "logs";
  std::error_code ec;
  // With the error code passed, a missing logs folder gives no lines instead of throwing. Files
  // come in no set order, so only lines of the same file keep theirs.
  for (const auto& entry : fs::directory_iterator(logs, ec)) {
    std::ifstream in(entry.path());
    for (std::string line; std::getline(in, line);) lines.push_back(line);
  }
  return lines;
}

}  // namespace quorl::core::kernel::container::editor::testing
