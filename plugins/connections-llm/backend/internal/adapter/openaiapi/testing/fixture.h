// A gateway against the fake service, with a resolver that knows only the
// test's names, a fake clock and a log of the failures it reported.
#pragma once

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <memory>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include "base/testing/fake_clock.h"
#include "base/testing/fake_resolver.h"
#include "connections-llm/backend/domain/failure/failure.h"
#include "connections-llm/backend/internal/adapter/openaiapi/gateway.h"
#include "connections-llm/backend/testing/fakeopenai/fakeopenai.h"

namespace quorl::plugins::connections_llm::backend::internal::adapter::openaiapi::testing {

namespace fake = backend::testing::fakeopenai;

// Stream chunks: a text delta, one tool-call piece, a finish.
inline std::string Delta(const std::string& text) {
  // Gives the payload of one event, without the "data:" prefix. The text "hi" makes
  // {"choices":[{"delta":{"content":"hi"}}]}; the extra braces are what make the list around the
  // choice.
  return nlohmann::json{{"choices", {{{"delta", {{"content", text}}}}}}}.dump();
}
// An empty id or name is left out rather than sent empty, the way a continuing piece looks. The
// arguments are written even when empty.
inline std::string Piece(int index, const std::string& id, const std::string& name, const std::string& args) {
  nlohmann::json fn = nlohmann::json::object();
  if (!name.empty()) fn["name"] = name;
  fn["arguments"] = args;
  nlohmann::json piece{{"index", index}, {"function", fn}};
  if (!id.empty()) piece["id"] = id;
  return nlohmann::json{{"choices", {{{"delta", {{"tool_calls", {piece}}}}}}}}.dump();
}
// An empty delta beside the reason, so the chunk ends the turn without adding text.
inline std::string Finish(const std::string& reason) {
  return nlohmann::json{{"choices", {{{"delta", nlohmann::json::object()}, {"finish_reason", reason}}}}}.dump();
}

// One call of the failure reporter; the comparison lets a test match a whole list of them.
struct Reported {
  std::string operation;
  std::string kind;
  int status = 0;
  friend bool operator==(const Reported&, const Reported&) = default;
};

class GatewayFixture : public ::testing::Test {
 protected:
  // The service starts first, because MakeCall needs its address, and the name is set in the
  // resolver before a gateway is made.
  void SetUp() override {
    auto started = fake::FakeOpenAI::Start();
    ASSERT_TRUE(started) << started.error().Message();
    fake_ = std::move(*started);
    resolver_.Set("llm.test", {"127.0.0.1"});
    UseGateway({});
  }

  // Puts a gateway of these options in gateway_, with the fixture's
  // resolver and failure log.
  void UseGateway(GatewayOptions options) {
    // Replaces any resolver the test put into its options, so names are looked up only in the
    // fixture's own.
    options.resolver = &resolver_;
    auto gateway = Gateway::New(clock_, options);
    ASSERT_TRUE(gateway) << gateway.error().Message();
    gateway_ = std::move(*gateway);
    gateway_->SetFailureReporter([this](const base::Context&, std::string_view op, std::string_view kind, int status) {
      // Locked because a report may come from another thread than the one that reads the log.
      std::lock_guard lock(mu_);
      // The views are copied into strings, since they need not outlive the callback.
      reported_.push_back({std::string(op), std::string(kind), status});
    });
  }

  messages::Call MakeCall(std::string type = "openai-compatible", std::string key = "",
                          std::map<std::string, std::string> options = {{"model", "m1"}}) const {
    messages::Call call;
    call.ConnectionID = "c1";
    call.Type = std::move(type);
    call.Fields["baseUrl"] = fake_->BaseUrl() + "/v1";
    // Without a key the entry is absent altogether, not present and empty.
    if (!key.empty()) call.Secrets["apiKey"] = std::move(key);
    call.Options = std::move(options);
    return call;
  }

  std::vector<Reported> Reports() {
    // Returns a copy made under the lock, so the test can look through it while reports still
    // arrive.
    std::lock_guard lock(mu_);
    return reported_;
  }

  // Puts the kind in front of the message, as in "stop ..." or "try-next ...", so one text
  // comparison checks both. An error that is no failure says so instead of crashing the test.
  static std::string FailureText(const base::Error& err) {
    const auto* f = domain::failure::Find(err);
    if (f == nullptr) return "not a failure: " + err.Message();
    return std::string(f->IsTryNext() ? "try-next " : "stop ") + err.Message();
  }

  base::testing::FakeClock clock_;
  // Declared before gateway_, which is given a pointer to it, and therefore destroyed after it.
  base::testing::FakeResolver resolver_;
  std::unique_ptr<fake::FakeOpenAI> fake_;
  std::unique_ptr<Gateway> gateway_;
  std::mutex mu_;
  std::vector<Reported> reported_;
};

}  // namespace quorl::plugins::connections_llm::backend::internal::adapter::openaiapi::testing
