// Every operation of the plugin asked as a calling plugin asks it: through
// the fake host's connection service, which runs each call on its row
// against the running program's provider service, the program asking the
// fake service. The tests that start the program (by hand, or through the
// host's own launch) share it.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "connections-llm/backend/testing/fakeopenai/fakeopenai.h"
#include "plugin/sdk/connection/client.h"
#include "plugin/sdk/contracts/llm/llm.h"
#include "plugin/sdk/server/testing/host.h"
#include "plugin/sdk/testing/fakehost/connections.h"
#include "quorl/v1/plugin.pb.h"
#include "quorl/v1/provider.pb.h"
#include "shared/protocol/connect/connect.h"
#include "shared/protocol/connect/curl_client.h"

namespace quorl::plugins::connections_llm::backend::testing::road {

// The API key of every row: it must never leave the request it is sent in.
inline constexpr char kMarker[] = "sk-MARKER-0c4e7d";

// Pushes settings to the running program; false when the push failed.
using Configure = std::function<bool(const shared::protocol::connect::Request<::quorl::v1::ConfigureRequest>&)>;

// One chunk carrying one tool-call piece, on one line.
inline std::string Piece(std::string_view piece) {
  nlohmann::json chunk;
  chunk["choices"][0]["delta"]["tool_calls"][0] = nlohmann::json::parse(piece);
  return chunk.dump();
}

// The seven operations, a settings push that limits the next request, and
// the host's log of its failure. log is the program's host (QUORL_HOST_PORT).
inline void ServeEveryOperation(fakeopenai::FakeOpenAI& openai, const std::string& provider_url,
                                const std::string& provider_token, const plugin::sdk::server::testing::StandInHost& log,
                                const Configure& configure) {
  namespace connection = plugin::sdk::connection;
  namespace llm = plugin::sdk::contracts::llm;
  namespace fakehost = plugin::sdk::testing::fakehost;
  namespace fake = fakeopenai;
  using nlohmann::json;
  auto row = [&](std::string type, std::map<std::string, std::string> options) {
    return fakehost::ConnectionRow{.id = "c-" + type, .name = type, .type = type, .options = std::move(options),
                                   .fields = {{"baseUrl", openai.BaseUrl() + "/v1"}},
                                   .secrets = {{"apiKey", kMarker}}};
  };
  fakehost::ConnectionHostOptions options{.provider_url = provider_url, .provider_token = provider_token};
  options.rows["llm.complete"] = {row("openai", {{"model", "o3"}, {"reasoning", "high"}})};
  options.rows["llm.chat"] = {row("openrouter", {{"model", "r1"}, {"reasoning", "low"}})};
  for (const char* op : {"llm.embed", "llm.profile", "llm.rerank"}) {
    options.rows[op] = {row("openai-compatible", {{"model", "local-embed"}})};
  }
  for (const char* op : {"llm.models", "llm.reasoning"}) options.rows[op] = {row("openai", {{"model", "o4-mini"}})};
  fakehost::ConnectionHost host(options);
  ASSERT_TRUE(host.Listen());
  auto client = connection::NewClient(shared::protocol::connect::NewCurlClient(), host.BaseUrl(), "token-1");
  const auto ctx = base::Context::Background();

  openai.Push("/v1/chat/completions", fake::Json(R"({"choices":[{"message":{"content":"done"}}]})"));
  ::quorl::llm::CompleteRequest complete;
  complete.add_messages()->set_text("hi");
  complete.set_max_tokens(500);
  auto completed = llm::Complete(ctx, *client, complete, connection::Priority::kInteractive);
  ASSERT_TRUE(completed) << completed.error().Message();
  EXPECT_EQ(completed->text(), "done");
  json body = json::parse(openai.Requests().back().body);
  EXPECT_EQ(body["max_completion_tokens"], 500);
  EXPECT_EQ(body["reasoning_effort"], "high");
  EXPECT_EQ(openai.Requests().back().headers.at("authorization"), "Bearer " + std::string(kMarker));

  openai.Push("/v1/chat/completions",
              fake::Stream({fake::Data(R"({"choices":[{"delta":{"content":"Hel"}}]})"),
                            fake::Data(Piece(R"({"index":0,"id":"t1","function":{"name":"note_read",
                                                 "arguments":"{\"path\":"}})")),
                            fake::Data(Piece(R"({"index":0,"function":{"arguments":"\"a.md\"}"}})")),
                            fake::Data(R"({"choices":[{"delta":{},"finish_reason":"stop"}]})")}));
  ::quorl::llm::ChatRequest chat;
  chat.add_messages()->set_text("read a.md");
  auto* tool = chat.add_tools();
  tool->set_name("note_read");
  tool->set_parameters_json(R"({"type":"object","properties":{"path":{"type":"string"}}})");
  auto stream = llm::Chat(ctx, *client, chat, connection::Priority::kInteractive);
  ASSERT_TRUE(stream) << stream.error().Message();
  std::vector<std::string> frames;
  while (stream->Next()) {
    if (stream->Frame().has_tool_call()) {
      frames.push_back("call " + stream->Frame().tool_call().name() + " " + stream->Frame().tool_call().arguments_json());
    } else {
      frames.push_back("text " + stream->Frame().text_delta());
    }
  }
  ASSERT_FALSE(stream->Err()) << stream->Err().Message();
  EXPECT_EQ(frames, (std::vector<std::string>{"text Hel", "call note_read {\"path\":\"a.md\"}"}));
  ASSERT_TRUE(stream->Finish());
  EXPECT_EQ(stream->Finish()->reason(), ::quorl::llm::FINISH_REASON_TOOL_CALLS);
  (void)stream->Close();
  body = json::parse(openai.Requests().back().body);
  EXPECT_EQ(body["reasoning"], json::parse(R"({"effort":"low"})"));
  EXPECT_EQ(body["tools"][0]["function"]["parameters"]["properties"]["path"]["type"], "string");
  EXPECT_EQ(body["stream"], true);

  openai.Push("/v1/embeddings", fake::Json(R"({"data":[{"embedding":[1,2]},{"embedding":[3,4]}]})"));
  ::quorl::llm::EmbedRequest embed;
  embed.add_texts("a");
  embed.add_texts("b");
  auto embedded = llm::Embed(ctx, *client, embed, connection::Priority::kBackground);
  ASSERT_TRUE(embedded) << embedded.error().Message();
  ASSERT_EQ(embedded->vectors_size(), 2);
  EXPECT_EQ(embedded->vectors(1).values(1), 4.0f);

  openai.Push("/v1/embeddings", fake::Json(R"({"data":[{"embedding":[1,2,3]}]})"));
  auto profile = llm::GetProfile(ctx, *client);
  ASSERT_TRUE(profile) << profile.error().Message();
  EXPECT_EQ(profile->width(), 3);
  EXPECT_EQ(profile->model(), "local-embed");

  // The option lists and the rerank go through the provider's table as the
  // host sends them: a payload in, the done frame out.
  auto call = [&](const char* operation, const std::string& payload) -> std::string {
    auto got = client->Call(ctx, operation, payload, connection::Priority::kBackground);
    EXPECT_TRUE(got) << operation << ": " << got.error().Message();
    if (!got) return "";
    while ((*got)->Next()) {
    }
    EXPECT_FALSE((*got)->Err()) << operation << ": " << (*got)->Err().Message();
    std::string done = (*got)->Done();
    (void)(*got)->Close();
    return done;
  };
  openai.Push("/v1/rerank", fake::Json(R"({"results":[{"index":0,"relevance_score":0.9}]})"));
  ::quorl::rerank::RerankRequest rerank;
  rerank.set_query("q");
  rerank.add_documents("d");
  ::quorl::rerank::RerankResult scores;
  ASSERT_TRUE(scores.ParseFromString(call("llm.rerank", rerank.SerializeAsString())));
  ASSERT_EQ(scores.scores_size(), 1);
  EXPECT_FLOAT_EQ(scores.scores(0), 0.9f);

  openai.Push("/v1/models", fake::Json(R"({"data":[{"id":"gpt-b"},{"id":"gpt-a","name":"A"}]})"));
  ::quorl::v1::OptionsRequest list;
  list.add_operations("llm.chat");
  ::quorl::v1::Options models;
  ASSERT_TRUE(models.ParseFromString(call("llm.models", list.SerializeAsString())));
  ASSERT_EQ(models.options_size(), 2);
  EXPECT_EQ(models.options(0).value(), "gpt-a");
  EXPECT_EQ(models.options(0).title(), "A");
  ::quorl::v1::Options levels;
  ASSERT_TRUE(levels.ParseFromString(call("llm.reasoning", list.SerializeAsString())));
  ASSERT_EQ(levels.options_size(), 3);
  EXPECT_EQ(levels.options(2).value(), "high");

  // A settings push changes the limit of the next request.
  shared::protocol::connect::Request<::quorl::v1::ConfigureRequest> push;
  (*push.mutable_msg()->mutable_values())["requestTimeout"] = "0.2";
  ASSERT_TRUE(configure(push));
  // The failure's log entry is written within 250 ms or dropped, so on a
  // loaded machine one entry can be lost: ask again, once the plugin's
  // one-entry-per-250-ms window has passed, until one arrives.
  std::vector<plugin::sdk::server::testing::HostCall> logs;
  for (int attempt = 0; attempt < 20 && logs.empty(); ++attempt) {
    if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(300));
    openai.Push("/v1/chat/completions", fake::Stream({fake::Stall()}));
    auto silent = llm::Complete(ctx, *client, complete, connection::Priority::kInteractive);
    ASSERT_FALSE(silent);
    EXPECT_NE(silent.error().Message().find("unavailable"), std::string::npos) << silent.error().Message();
    logs = log.Logs();
  }

  // The failure is in the host's log: the request, never its key or texts.
  // (A dropped entry may still reach the host late, so there can be two.)
  ASSERT_FALSE(logs.empty());
  EXPECT_EQ(logs[0].entry.message(), "Connection request failed");
  EXPECT_EQ(logs[0].entry.level(), ::quorl::v1::LOG_LEVEL_WARNING);
  const std::map<std::string, std::string> properties(logs[0].entry.properties_json().begin(),
                                                      logs[0].entry.properties_json().end());
  EXPECT_EQ(properties, (std::map<std::string, std::string>{
                            {"operation", "\"/chat/completions\""}, {"failure", "\"timeout\""}, {"status", "200"}}));
  EXPECT_EQ(logs[0].entry.DebugString().find(kMarker), std::string::npos);
}

}  // namespace quorl::plugins::connections_llm::backend::testing::road
