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

Vault MakeVault(const fs::path& root, const std::string& id, const std::string& name,
                const std::vector<std::pair<std::string, std::string>>& notes) {
  fs::create_directories(root / ".quorl");
  std::ofstream(root / ".quorl/config.json") << base::Sprintf(R"({"v":1,"id":"%s"})", id) << "\n";
  for (const auto& [path, content] : notes) {
    fs::create_directories((root / path).parent_path());
    std::ofstream(root / path, std::ios::binary) << content;
  }
  return Vault{shared::note::domain::VaultID(id), name, fs::canonical(root).string()};
}

Harness::Harness() : http_(connect::NewCurlClient()) {
  fs::create_directories(tree_.Path("config"));
  config.paths.index_path = tree_.Path("data/index.db").string();
  config.paths.registry_path = tree_.Path("config/vaults.json").string();
}

Harness::~Harness() {
  editor_.reset();
  if (server_) server_->Close();
  (void)CloseIndex();
}

void Harness::Register(const Vault& vault) {
  internal::adapter::appstate::VaultRegistry registry(config.paths.registry_path);
  auto saved = registry.Save(vault);
  if (!saved) ADD_FAILURE() << saved.error().Message();
}

base::Result<void> Harness::Open() {
  const base::Context ctx = base::Context::Background();
  QUORL_ASSIGN_OR_RETURN(index_, OpenIndex(ctx, config, resources));
  index_closed_ = false;
  auto opened = OpenEditor(ctx, *index_, config, resources, options);
  if (!opened) {
    // The harness owns the index as the host does: a failed window leaves
    // it to close it.
    (void)CloseIndex();
    return base::Fail(opened.error());
  }
  editor_ = std::move(*opened);
  if (before_serving) before_serving(*editor_);
  auto handler = editor_->Installation().NewHandler(connect::HandlerFunc([](auto&, auto& response) { connect::WriteNotFound(response); }));
  QUORL_ASSIGN_OR_RETURN(server_, connect::LoopbackServer::Start(handler));
  return base::Ok();
}

// The index after the window, as the host closes them.
base::Result<void> Harness::Close() {
  auto closed = editor_->Close();
  auto index_closed = CloseIndex();
  if (!closed) return closed;
  return index_closed;
}

base::Result<void> Harness::CloseIndex() {
  if (!index_ || index_closed_) return base::Ok();
  index_closed_ = true;
  return index_->Close();
}

Reply Harness::Post(const std::string& procedure, const std::string& json, const std::string& caller) {
  return Send(procedure, json, caller, "");
}

Reply Harness::PostFromFrame(const std::string& plugin, const std::string& procedure, const std::string& json) {
  const std::string base = server_->BaseUrl();
  return Send(procedure, json, "", plugin + ".plugin.localhost" + base.substr(base.rfind(':')));
}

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
  for (const auto& entry : fs::directory_iterator(logs, ec)) {
    std::ifstream in(entry.path());
    for (std::string line; std::getline(in, line);) lines.push_back(line);
  }
  return lines;
}

}  // namespace quorl::core::kernel::container::editor::testing
