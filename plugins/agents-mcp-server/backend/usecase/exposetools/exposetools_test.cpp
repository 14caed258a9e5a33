/*
 * Checks the tool mirroring with a scripted host and a recording registry, then with the real MCP
 * server. The Aggregator tests set a listing on FakeHost, sync, and read from SpyRegistry what was
 * added, removed or left alone; calls go through the handlers the registry was given. The Server
 * test sends whole requests through the hook and compares the JSON replies and the reported
 * errors. Both fakes lock their own mutex because one test syncs from several threads.
 */
#include "agents-mcp-server/backend/usecase/exposetools/exposetools.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "agents-mcp-server/backend/domain/instructions/instructions.h"

namespace quorl::plugins::agents_mcp_server::backend::usecase::exposetools {
namespace {

namespace tools = plugin::sdk::tools;

// A host whose listing can be swapped between syncs. Once Fail has set a text, each later
// ListTools fails with it, as nothing clears it again.
class FakeHost final : public tools::Client {
 public:
  void Set(std::vector<tools::ToolInfo> list) {
    std::lock_guard lock(mu);
    listing = std::move(list);
  }
  void Fail(std::string text) {
    std::lock_guard lock(mu);
    failure = std::move(text);
  }
  base::Result<tools::Listing> ListTools(const base::Context&) override {
    std::lock_guard lock(mu);
    if (!failure.empty()) return base::Fail(base::NewError(failure));
    return tools::Listing{listing};
  }
  base::Result<tools::CallResponse> InvokeTool(const base::Context&, const tools::Call& call) override {
    std::lock_guard lock(mu);
    // Recorded before the name is looked at, so calls that fail are in the list too. The name
    // alone picks the outcome: "broken" fails the call itself, while "bad" and "gone" answer with
    // an error code.
    calls.push_back(call);
    if (call.Name == "broken") return base::Fail(base::NewError("the host went away"));
    if (call.Name == "bad") return tools::CallResponse{.Error = tools::ErrorCode::kBadArguments};
    if (call.Name == "gone") return tools::CallResponse{.Error = tools::ErrorCode::kUnknownTool};
    return tools::CallResponse{.Result = tools::CallResult{.Text = "ok " + call.Arguments}};
  }

  std::mutex mu;
  std::vector<tools::ToolInfo> listing;
  std::string failure;
  std::vector<tools::Call> calls;
};

class SpyRegistry final : public Registry {
 public:
  void AddTool(shared::mcp::Tool tool, shared::mcp::ToolHandler handler) override {
    std::lock_guard lock(mu);
    added.push_back(tool.name);
    // Handlers are kept when a tool is removed; only offered mirrors the current set.
    handlers[tool.name] = std::move(handler);
    // The move comes last because the two lines above still read tool.name. std::move itself is
    // only a cast, so the key is looked up before the string is moved out.
    offered[tool.name] = std::move(tool);
  }
  void RemoveTools(std::span<const std::string> names) override {
    std::lock_guard lock(mu);
    removals.emplace_back(names.begin(), names.end());
    for (const auto& n : names) offered.erase(n);
  }
  std::mutex mu;
  std::vector<std::string> added;
  std::vector<std::vector<std::string>> removals;
  std::map<std::string, shared::mcp::Tool> offered;
  std::map<std::string, shared::mcp::ToolHandler> handlers;
};

tools::ToolInfo Info(std::string name, std::string description = "", std::vector<std::string> instructions = {}) {
  return {.Name = std::move(name), .Description = std::move(description), .Instructions = std::move(instructions)};
}

TEST(Aggregator, AddsChangedToolsOnlyAndRemovesMissingOnesInOneCall) {
  auto host = std::make_shared<FakeHost>();
  SpyRegistry registry;
  Aggregator aggregator(host, registry);
  // Five entries make three tools: "b" is declared twice and the empty name is skipped.
  host->Set({Info("a"), Info("b"), Info("c"), Info("b", "later"), Info("")});
  ASSERT_TRUE(aggregator.SyncTools(base::Context::Background()));
  EXPECT_EQ(registry.offered.size(), 3u);
  EXPECT_EQ(registry.offered["b"].description, "later");  // the later declaration of a name

  // Clears the names of the first sync, so that added shows the second one alone.
  registry.added.clear();
  host->Set({Info("a"), Info("b", "changed")});
  ASSERT_TRUE(aggregator.SyncTools(base::Context::Background()));
  EXPECT_EQ(registry.added, std::vector<std::string>{"b"});
  // The first sync had nothing to remove and made no call, so the only removal is that of "c".
  ASSERT_EQ(registry.removals.size(), 1u);
  EXPECT_EQ(registry.removals[0], std::vector<std::string>{"c"});

  host->Set({});
  ASSERT_TRUE(aggregator.SyncTools(base::Context::Background()));
  ASSERT_EQ(registry.removals.size(), 2u);
  // The names come sorted because the aggregator walks its map of registered tools to find the
  // missing ones.
  EXPECT_EQ(registry.removals[1], (std::vector<std::string>{"a", "b"}));
}

TEST(Aggregator, FailedListingKeepsTheLastToolsAndSentences) {
  auto host = std::make_shared<FakeHost>();
  SpyRegistry registry;
  Aggregator aggregator(host, registry);
  host->Set({Info("a", "", {"Use a."})});
  ASSERT_TRUE(aggregator.SyncTools(base::Context::Background()));
  host->Fail("refused");
  auto synced = aggregator.SyncTools(base::Context::Background());
  ASSERT_FALSE(synced);
  EXPECT_EQ(synced.error().Message(), "list host tools: refused");
  // The listing fails before the registry is touched, so "a" is still offered.
  EXPECT_EQ(registry.offered.size(), 1u);
  EXPECT_EQ(aggregator.GetInstructions(), "Use a.");
}

TEST(Aggregator, SentencesOnceInFirstOrder) {
  auto host = std::make_shared<FakeHost>();
  SpyRegistry registry;
  Aggregator aggregator(host, registry);
  // "Two." appears under both tools but is kept once, at its first place. "Skipped." is dropped
  // along with its nameless tool.
  host->Set({Info("a", "", {"One.", "Two."}), Info("b", "", {"Two.", "Three."}), Info("", "", {"Skipped."})});
  ASSERT_TRUE(aggregator.SyncTools(base::Context::Background()));
  EXPECT_EQ(aggregator.GetInstructions(), "One. Two. Three.");
  EXPECT_EQ(instructions::Join(aggregator.GetInstructions()),
            std::string(instructions::BaseSentence()) + "\n\nOne. Two. Three.");
  // Without sentences there is no blank line after the base sentence.
  EXPECT_EQ(instructions::Join(""), instructions::BaseSentence());
}

TEST(Aggregator, CallsGoToTheHostToolOfTheName) {
  auto host = std::make_shared<FakeHost>();
  SpyRegistry registry;
  Aggregator aggregator(host, registry);
  host->Set({Info("echo"), Info("bad"), Info("gone"), Info("broken")});
  ASSERT_TRUE(aggregator.SyncTools(base::Context::Background()));
  struct Case {
    std::string tool;
    std::vector<std::string> texts;
    bool is_error;
  };
  // The input {"x":1} comes back behind "ok ", which shows that the arguments reach the host
  // unchanged. The other two are error codes of the host, delivered as results with is_error set.
  const std::vector<Case> cases = {
      {"echo", {R"(ok {"x":1})"}, false},
      {"bad", {"invalid tool arguments"}, true},
      {"gone", {"unknown tool: gone"}, true},
  };
  for (const auto& c : cases) {
    auto result = registry.handlers[c.tool](base::Context::Background(), R"({"x":1})");
    ASSERT_TRUE(result) << c.tool;
    EXPECT_EQ(result->texts, c.texts) << c.tool;
    EXPECT_EQ(result->is_error, c.is_error) << c.tool;
  }
  // Here the call itself fails, so the handler returns an error and no result, with the tool's
  // name put before the host's message.
  auto failed = registry.handlers["broken"](base::Context::Background(), "");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().Message(), "call host tool broken: the host went away");
  // The first recorded call is "echo". ExecuteTool fills in only the name and the arguments, so
  // the scope fields keep their defaults.
  EXPECT_EQ(host->calls.front().Context.size(), 0u);
  EXPECT_EQ(host->calls.front().VaultID, "");
}

TEST(Aggregator, WithoutClientNothingToSyncAndCallsSayWhy) {
  SpyRegistry registry;
  Aggregator aggregator(nullptr, registry);
  EXPECT_TRUE(aggregator.SyncTools(base::Context::Background()));
  EXPECT_TRUE(registry.offered.empty());
  // Called directly, since without a sync the registry holds no handler to go through.
  auto result = aggregator.ExecuteTool(base::Context::Background(), "a", "");
  ASSERT_TRUE(result);
  EXPECT_EQ(result->texts, std::vector<std::string>{"no host client configured"});
  EXPECT_TRUE(result->is_error);
}

TEST(Aggregator, ConcurrentSyncsNeverLoseATool) {
  auto host = std::make_shared<FakeHost>();
  SpyRegistry registry;
  Aggregator aggregator(host, registry);
  std::vector<tools::ToolInfo> list;
  for (int i = 0; i < 50; ++i) list.push_back(Info("t" + std::to_string(i)));
  host->Set(list);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    // Thread t changes only the description of tool t, on its own copy; the shared list is just
    // read. With 8 threads of 20 rounds, 160 syncs compete while the set of names stays the same.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 20; ++i) {
        auto changed = list;
        changed[static_cast<size_t>(t)].Description = std::to_string(i);
        host->Set(changed);
        (void)aggregator.SyncTools(base::Context::Background());
      }
    });
  }
  for (auto& t : threads) t.join();
  // After the joins one more sync has to bring back the empty descriptions. A number left in "t0"
  // to "t7" would mean that the aggregator's record and the registry had drifted apart.
  host->Set(list);
  ASSERT_TRUE(aggregator.SyncTools(base::Context::Background()));
  EXPECT_EQ(registry.offered.size(), 50u);
  for (const auto& info : list) EXPECT_EQ(registry.offered[info.Name].description, "") << info.Name;
}

TEST(Server, InitializeSyncsAndRewritesInstructionsEvenWhenTheListingFails) {
  auto host = std::make_shared<FakeHost>();
  host->Set({Info("a", "", {"Use a."})});
  std::vector<std::string> reports;
  auto server = Server::New(host, [&](const base::Error& err) { reports.push_back(err.Message()); });
  // The sync inside New has already added "a", before any request came in.
  EXPECT_EQ(server->MCP().Tools().size(), 1u);
  host->Set({Info("a", "", {"Use a."}), Info("b", "", {"Use a.", "Use b."})});
  auto init = server->MCP().Handle(base::Context::Background(), {.method = "initialize"});
  ASSERT_TRUE(init);
  auto json = nlohmann::json::parse(*init);
  EXPECT_EQ(json["instructions"], std::string(instructions::BaseSentence()) + "\n\nUse a. Use b.");
  EXPECT_EQ(json["serverInfo"]["title"], "Quorl MCP Server");
  EXPECT_EQ(server->MCP().Tools().size(), 2u);

  // From here on each listing fails, yet initialize is still answered, with the tools and
  // sentences of the last good sync.
  host->Fail("down");
  auto again = server->MCP().Handle(base::Context::Background(), {.method = "initialize"});
  ASSERT_TRUE(again);
  EXPECT_EQ(nlohmann::json::parse(*again)["instructions"],
            std::string(instructions::BaseSentence()) + "\n\nUse a. Use b.");
  EXPECT_EQ(reports, std::vector<std::string>{"list host tools: down"});
  // tools/list syncs as well, so it adds the second report while still listing both tools.
  auto list = server->MCP().Handle(base::Context::Background(), {.method = "tools/list"});
  ASSERT_TRUE(list);
  EXPECT_EQ(nlohmann::json::parse(*list)["tools"].size(), 2u);
  EXPECT_EQ(reports.size(), 2u);
}

}  // namespace
}  // namespace quorl::plugins::agents_mcp_server::backend::usecase::exposetools
