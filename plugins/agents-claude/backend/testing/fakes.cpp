/*
 * Runs a small HTTP tool endpoint on the loopback for tests and keeps count of its use. Serve
 * makes a token, starts a server whose handler checks that token and passes tool calls to the
 * given callback, and returns a handle with the URL and the token. Closing the handle stops the
 * server and updates the counters, which the handles share under the mutex of LoopbackToolServer,
 * so that object must outlive them.
 */
#include "agents-claude/backend/testing/fakes.h"

#include <fstream>

#include "base/io.h"
#include "base/random.h"
#include "shared/protocol/connect/http.h"
#include "shared/protocol/connect/loopback_server.h"

namespace quorl::plugins::agents_claude::backend::testing {

namespace connect = shared::protocol::connect;
namespace tools = plugin::sdk::tools;

std::string StubProgram() { return plugin::agents::testing::StandIn("claude/claude.js"); }

namespace {

class Handler final : public connect::HttpHandler {
 public:
  Handler(std::vector<tools::ToolInfo> tools, ports::Invoke invoke, std::string token)
      : tools_(std::move(tools)), invoke_(std::move(invoke)), token_(std::move(token)) {}

  void ServeHTTP(connect::HttpRequest& request, connect::ResponseWriter& response) override {
    // A missing header reads as empty and cannot match, since the expected value begins with
    // "Bearer ".
    if (request.header.Get("Authorization").value_or("") != "Bearer " + token_) {
      response.WriteHeader(401);
      return;
    }
    auto body = base::ReadAll(*request.body);
    // The last argument turns a parse error into a discarded value instead of an exception. A body
    // that cannot be read is parsed as an empty text, which is discarded too, so both end in a
    // 400.
    nlohmann::json rpc = nlohmann::json::parse(body ? *body : "", nullptr, false);
    if (rpc.is_discarded() || !rpc.is_object()) {
      response.WriteHeader(400);
      return;
    }
    // A method other than the two below, such as initialize, is answered with this empty object.
    nlohmann::json result = nlohmann::json::object();
    const std::string method = rpc.value("method", "");
    if (method == "tools/list") {
      nlohmann::json list = nlohmann::json::array();
      for (const auto& t : tools_) list.push_back({{"name", t.Name}});
      result["tools"] = list;
    } else if (method == "tools/call") {
      const auto& params = rpc["params"];
      auto answer = invoke_(request.context, params.value("name", ""), params["arguments"].dump());
      // A failed call and an answer without a result both become the text "failed", still sent as
      // a normal result with status 200.
      const std::string text = answer && answer->Result ? answer->Result->Text : "failed";
      result["content"] = nlohmann::json::array({{{"type", "text"}, {"text", text}}});
    }
    response.header().Set("Content-Type", "application/json");
    response.WriteHeader(200);
    (void)response.Write(nlohmann::json{{"jsonrpc", "2.0"}, {"id", rpc["id"]}, {"result", result}}.dump());
  }

 private:
  std::vector<tools::ToolInfo> tools_;
  ports::Invoke invoke_;
  std::string token_;
};

}  // namespace

class Served final : public ports::ServedTools {
 public:
  Served(LoopbackToolServer& owner, std::unique_ptr<connect::LoopbackServer> server, std::string token)
      : owner_(owner), server_(std::move(server)), token_(std::move(token)) {}
  std::string GetURL() const override { return server_->BaseUrl() + "/mcp"; }
  std::string GetToken() const override { return token_; }
  base::Result<void> Close(const base::Context&) override {
    // The server stops outside the lock, so readers of the counters are not held up. The count
    // rises even when a failure is set, and again for a second Close; a handle destroyed without
    // Close is not counted.
    server_->Close();
    std::lock_guard lock(owner_.mu_);
    ++owner_.closed_;
    if (!owner_.close_failure_.empty()) return base::Fail(base::NewError(owner_.close_failure_));
    return base::Ok();
  }

 private:
  LoopbackToolServer& owner_;
  std::unique_ptr<connect::LoopbackServer> server_;
  std::string token_;
};

base::Result<std::unique_ptr<ports::ServedTools>> LoopbackToolServer::Serve(const base::Context&,
                                                                            std::span<const tools::ToolInfo> listed,
                                                                            ports::Invoke invoke) {
  // Copied, so the caller's span need not outlive this call.
  std::vector<tools::ToolInfo> tools(listed.begin(), listed.end());
  QUORL_ASSIGN_OR_RETURN(std::string token, base::SecureRandomHex(32));
  QUORL_ASSIGN_OR_RETURN(auto server,
                         connect::LoopbackServer::Start(std::make_shared<Handler>(tools, std::move(invoke), token)));
  // Reached only once the server runs, so a failed start leaves neither a count nor a token
  // behind.
  std::lock_guard lock(mu_);
  ++served_;
  tokens_.push_back(token);
  return std::unique_ptr<ports::ServedTools>(std::make_unique<Served>(*this, std::move(server), token));
}

int LoopbackToolServer::ServedCount() const {
  std::lock_guard lock(mu_);
  return served_;
}

std::vector<std::string> LoopbackToolServer::Tokens() const {
  std::lock_guard lock(mu_);
  return tokens_;
}

int LoopbackToolServer::ClosedCount() const {
  std::lock_guard lock(mu_);
  return closed_;
}

void LoopbackToolServer::FailClose(std::string text) {
  std::lock_guard lock(mu_);
  close_failure_ = std::move(text);
}

}  // namespace quorl::plugins::agents_claude::backend::testing
