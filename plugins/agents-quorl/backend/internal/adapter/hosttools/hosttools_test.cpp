/*
 * Puts a scripted client behind the tools adapter and compares what the adapter returns with fixed
 * values. The listing tests cover the field mapping and the wrapped error, and one table runs
 * CallTool through its outcomes, checking the text the model would read and what was forwarded to
 * the client. Results are set on the fake before it is moved into the adapter.
 */
#include "agents-quorl/backend/internal/adapter/hosttools/hosttools.h"

#include <gtest/gtest.h>

#include "base/error.h"

namespace quorl::plugins::agents_quorl::backend::internal::adapter::hosttools {
namespace {

namespace sdktools = plugin::sdk::tools;

// Returns whatever the test stored and records a call before answering, so a call that fails is
// recorded as well.
class FakeClient final : public sdktools::Client {
 public:
  base::Result<sdktools::Listing> listing;
  base::Result<sdktools::CallResponse> response;
  std::vector<sdktools::Call> calls;

  base::Result<sdktools::CallResponse> InvokeTool(const base::Context&, const sdktools::Call& call) override {
    calls.push_back(call);
    return response;
  }
  base::Result<sdktools::Listing> ListTools(const base::Context&) override { return listing; }
};

TEST(HostToolsTest, ListsToolsWithTheDefaultSchemaForNone) {
  auto client = std::make_unique<FakeClient>();
  // The first tool has an empty schema and the second its own, so the default must replace only
  // the missing one. Requires has no counterpart in the expected tool.
  client->listing = sdktools::Listing{{
      {.Name = "a", .Title = "A", .Description = "d", .InputSchema = "", .Effect = sdktools::Effect::kReadOnly,
       .Instructions = {"i1"}, .Requires = {"window:focus"}},
      {.Name = "b", .InputSchema = R"({"type":"object"})", .Effect = sdktools::Effect::kReadWrite},
  }};
  Tools tools(std::move(client));
  auto listed = tools.ListTools(base::Context::Background());
  ASSERT_TRUE(listed) << listed.error().Message();
  ASSERT_EQ(listed->size(), 2u);
  EXPECT_EQ((*listed)[0], (conversation::Tool{.Name = "a", .Title = "A", .Description = "d",
                                              .Parameters = R"({"type":"object","properties":{}})",
                                              .IsReadOnly = true, .Instructions = {"i1"}}));
  // Counts the characters of the default schema, which shows that the raw string's delimiters are
  // not part of it.
  EXPECT_EQ((*listed)[0].Parameters.size(), 33u);
  EXPECT_EQ((*listed)[1].Parameters, R"({"type":"object"})");
  EXPECT_FALSE((*listed)[1].IsReadOnly);
}

TEST(HostToolsTest, AFailedListingNamesTheStep) {
  auto client = std::make_unique<FakeClient>();
  client->listing = base::Fail(base::NewError("connection refused"));
  Tools tools(std::move(client));
  auto listed = tools.ListTools(base::Context::Background());
  ASSERT_FALSE(listed);
  // The step is put in front and the cause kept after it, so both can be read in one message.
  EXPECT_EQ(listed.error().Message(), "list the tools of the host: connection refused");
}

TEST(HostToolsTest, EveryOutcomeBecomesAText) {
  struct Case {
    std::string name;
    std::string arguments;
    base::Result<sdktools::CallResponse> response;
    conversation::ToolResult want;
    std::string sent;  // the arguments the host got; empty: not called
  };
  using R = sdktools::CallResponse;
  using CR = sdktools::CallResult;
  // R{} stands for a response with neither error nor result, which gives empty text and no error.
  // In the case with invalid JSON the client's response plays no part, because the arguments are
  // refused first.
  const Case cases[] = {
      {"a result", R"({"p":1})", R{CR{.Text = "fine"}}, {"fine", false}, R"({"p":1})"},
      {"blank arguments", " \t", R{CR{.Text = "fine"}}, {"fine", false}, "{}"},
      {"arguments that are not JSON", "{oops", R{}, {"error: the arguments are not JSON", true}, ""},
      {"a failed call", "{}", base::Fail(base::NewError("host down")), {"error: host down", true}, "{}"},
      {"an unknown tool", "{}", R{.Error = sdktools::ErrorCode::kUnknownTool},
       {R"(error: there is no tool "say \"hi\"")", true}, "{}"},
      {"bad arguments", "{}", R{.Error = sdktools::ErrorCode::kBadArguments},
       {"error: the arguments do not fit the tool", true}, "{}"},
      {"an error result", "{}", R{CR{.Text = "note_read: no such note", .IsError = true}},
       {"error: note_read: no such note", true}, "{}"},
      {"structured only", "{}", R{CR{.Structured = R"({"n": 2})"}}, {R"({"n": 2})", false}, "{}"},
      {"no result", "{}", R{}, {"", false}, "{}"},
  };
  for (const auto& c : cases) {
    auto client = std::make_unique<FakeClient>();
    client->response = c.response;
    // Taken before the move, and valid as long as tools lives, since the adapter then owns the
    // client.
    auto* fake = client.get();
    Tools tools(std::move(client));
    // Quotes inside the name show that the message escapes it: say "hi" appears as "say \"hi\"".
    const std::string name = c.name == "an unknown tool" ? R"(say "hi")" : "note_read";
    auto got = tools.CallTool(base::Context::Background(), name, c.arguments,
                              {.Context = {{"focus", "a.md"}}, .VaultID = "v", .ConnectionID = "row"});
    EXPECT_EQ(got, c.want) << c.name;
    // An empty expectation means the call was refused before it reached the client, so nothing
    // more can be compared.
    if (c.sent.empty()) {
      EXPECT_TRUE(fake->calls.empty()) << c.name;
      continue;
    }
    ASSERT_EQ(fake->calls.size(), 1u) << c.name;
    EXPECT_EQ(fake->calls[0].Arguments, c.sent) << c.name;
    EXPECT_EQ(fake->calls[0].Name, name) << c.name;
    EXPECT_EQ(fake->calls[0].VaultID, "v") << c.name;
    EXPECT_EQ(fake->calls[0].ConnectionID, "row") << c.name;
    EXPECT_EQ(fake->calls[0].Context.at("focus"), "a.md") << c.name;
  }
}

}  // namespace
}  // namespace quorl::plugins::agents_quorl::backend::internal::adapter::hosttools
