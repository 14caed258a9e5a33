/*
 * Checks schemas, result encoding and the tool service against exact texts. Most service tests
 * build the sample registry, mount it on a loopback server behind a token check through Served,
 * and call it with a real client. CallCases is the shared table that is run over the wire and
 * in-process, with one expected answer for both routes. The remaining tests cover what a handler
 * can see of its call, live descriptions, locking under concurrent adds, and wire values outside
 * the known enums.
 */
#include "plugin/sdk/tools/tools.h"

#include <atomic>
#include <cmath>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "plugin/sdk/tools/testing/sample_tools.h"
#include "shared/protocol/connect/auth.h"
#include "shared/protocol/connect/curl_client.h"
#include "shared/protocol/connect/error.h"
#include "shared/protocol/connect/loopback_server.h"

namespace quorl::plugin::sdk::tools {

// Readable failures of the call tables.
inline void PrintTo(const CallResponse& r, std::ostream* os) {
  *os << "error " << static_cast<int>(r.Error);
  // Text, structured and flag are printed together, since a mismatch is often a value that landed
  // in the wrong one of the two strings.
  if (r.Result) *os << " text " << r.Result->Text << " structured " << r.Result->Structured << " is_error " << r.Result->IsError;
}

namespace {

namespace connect = shared::protocol::connect;
namespace q1c = v1::quorlv1connect;
using testing::SampleRegistry;

// Shared by the server's check and the clients, so the two cannot drift apart.
constexpr char kToolsToken[] = "tok-77c1";

// Trailing newlines are dropped because the files may end in one while SchemaOf returns none. A
// file that cannot be opened reads as an empty string, so the comparison fails and shows the
// schema.
std::string Golden(const std::string& name) {
  std::ifstream in(std::string(QUORL_SOURCE_DIR) + "/libs/plugin/sdk/tools/testing/golden/" + name);
  std::stringstream text;
  text << in.rdbuf();
  std::string s = text.str();
  while (!s.empty() && s.back() == '\n') s.pop_back();
  return s;
}

// Legal C++, since a vector may hold a type still being defined, but a schema that writes nested
// records in place would never end. CreateSchema must refuse it and not recurse.
struct SelfRef {
  std::vector<SelfRef> children;
  static constexpr auto Fields() { return std::tuple{Describe(&SelfRef::children, "children", "nested nodes")}; }
};

// JSON object keys are strings, so a map keyed by int has no direct form and its schema is
// refused.
struct IntKeys {
  std::map<int, std::string> names;
  static constexpr auto Fields() { return std::tuple{Describe(&IntKeys::names, "names", "names by number")}; }
};

TEST(SchemaTest, PublishedSchemasFollowTheRecords) {
  EXPECT_EQ(*SchemaOf<testing::ReadArgs>(),
            R"({"type":"object","properties":{"path":{"type":"string","description":"path of the note"}},)"
            R"("required":["path"],"additionalProperties":false})");
  EXPECT_EQ(*SchemaOf<testing::Empty>(), R"({"type":"object","additionalProperties":false})");
  EXPECT_EQ(*SchemaOf<Json>(), R"({"type":"object"})");
  // A pointer to a record publishes the same schema as the record itself; being nullable leaves no
  // trace at the top level.
  EXPECT_EQ(*SchemaOf<std::unique_ptr<testing::ReadArgs>>(), *SchemaOf<testing::ReadArgs>());
  EXPECT_EQ(*SchemaOf<testing::ListArgs>(), Golden("note_list.input.json"));
  EXPECT_EQ(*SchemaOf<testing::LinkArgs>(), Golden("link_check.input.json"));
  EXPECT_EQ(*SchemaOf<testing::Note>(), Golden("note_read.output.json"));
}

TEST(SchemaTest, AddRefusesWhatHasNoSchemaAndTakenNames) {
  Registry registry;
  // The generic second parameter lets one handler serve SelfRef, IntKeys and Json arguments alike.
  auto noop = [](const base::Context&, const auto&) -> base::Result<std::string> { return ""; };
  auto self = Add<SelfRef>(registry, Spec{.Name = "tree"}, noop);
  ASSERT_FALSE(self);
  EXPECT_EQ(self.error().Message(), "tool tree: arguments: a record refers to itself");
  auto keys = Add<IntKeys>(registry, Spec{.Name = "numbers"}, noop);
  ASSERT_FALSE(keys);
  EXPECT_EQ(keys.error().Message(), "tool numbers: arguments: a map's keys must be text");
  // The arguments are fine here and only the result type is refused, which covers the second
  // schema Add makes and its "result:" prefix.
  auto result = Add<Json>(registry, Spec{.Name = "grow"},
                          [](const base::Context&, const Json&) -> base::Result<SelfRef> { return SelfRef{}; });
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().Message(), "tool grow: result: a record refers to itself");

  // The two echo tools differ in title alone, so the listing below can tell which of them was
  // kept.
  ASSERT_TRUE(Add<Json>(registry, Spec{.Name = "echo", .Title = "first"}, noop));
  auto again = Add<Json>(registry, Spec{.Name = "echo", .Title = "second"}, noop);
  ASSERT_FALSE(again);
  EXPECT_TRUE(base::Is(again.error(), ErrToolExists()));
  EXPECT_EQ(again.error().Message(), "a tool of that name is already added: echo");
  auto listing = registry.ListTools(base::Context::Background());
  // Four of the five additions failed, so a size of 1 shows that none of them left a partial entry
  // behind.
  ASSERT_EQ(listing->Tools.size(), 1u);
  EXPECT_EQ(listing->Tools[0].Title, "first");
}

// For each value, text and structured are both compared, so a value written to both or to the
// wrong one fails.
TEST(ResultTest, ObjectsAreStructuredAndOtherValuesTheirText) {
  struct Case {
    v1::ToolResult got;
    std::string text;
    std::string structured;
    bool is_error;
  };
  // Every field with a special empty form is empty here, and cache is filled to show that it stays
  // out of the JSON.
  testing::Note note{.path = "a.md", .title = "A", .tags = {}, .aliases = {}, .score = 0, .cache = "x"};
  const std::vector<Case> cases = {
      {WriteResult(note), "", R"({"path":"a.md","title":"A","tags":[],"aliases":null})", false},
      {WriteResult(testing::Note{.path = "b", .title = "B", .tags = {"t"}, .aliases = {"c"}, .score = 2.0, .cache = ""}),
       "", R"({"path":"b","title":"B","tags":["t"],"aliases":["c"],"score":2})", false},
      {WriteResult(std::vector<std::string>{"a", "b"}), R"(["a","b"])", "", false},
      {WriteResult(std::vector<std::string>{}), "[]", "", false},
      {WriteResult(std::string("pong")), R"("pong")", "", false},
      {WriteResult(std::map<std::string, int64_t>{{"n", 1}}), "", R"({"n":1})", false},
      {WriteResult(std::unique_ptr<testing::Note>()), "null", "", false},
      {WriteResult(0.5), "0.5", "", false},
      {WriteResult(std::nan("")), "the result cannot be encoded: unsupported value: nan", "", true},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    // The index is streamed because the cases have no names; it points to the row that failed.
    EXPECT_EQ(cases[i].got.text(), cases[i].text) << i;
    EXPECT_EQ(cases[i].got.structured(), cases[i].structured) << i;
    EXPECT_EQ(cases[i].got.is_error(), cases[i].is_error) << i;
  }
}

// Stands in for the plugin server: a route table and its token check.
struct ToolsServer {
  // Together with Register this meets the Mountable concept, so Mount can be tested without the
  // real plugin server.
  std::vector<connect::Option> HandlerOptions() const {
    return {connect::WithInterceptors({connect::NewBearerTokenCheck(kToolsToken, "missing or wrong token")})};
  }
  // Returns nothing, and Mount, being decltype(auto), then returns nothing too.
  void Register(std::string prefix, std::shared_ptr<connect::HttpHandler> handler) {
    router->Mount(std::move(prefix), std::move(handler));
  }
  std::shared_ptr<connect::Router> router = std::make_shared<connect::Router>();
};

// The registry served over loopback behind the token check.
struct Served {
  // Uses EXPECT_TRUE because the fatal ASSERT macros return from the function, which a constructor
  // does not allow. The error message is built only when the start failed.
  explicit Served(std::shared_ptr<Registry> registry) {
    ToolsServer server;
    Mount(server, std::move(registry));
    auto started = connect::LoopbackServer::Start(server.router);
    EXPECT_TRUE(started) << started.error().Message();
    loopback = std::move(*started);
  }
  // Held as a member so the server lasts as long as the Served object; declare that object before
  // making calls to its BaseUrl.
  std::unique_ptr<connect::LoopbackServer> loopback;
};

// One call, through the wire and in-process; both must see the same.
struct CallCase {
  std::string name;
  std::string arguments;
  CallResponse want;
};

// The three helpers fill only the fields a kind of answer uses and leave the rest at their
// defaults. As CallResponse is compared whole, a stray text, flag or error code also fails a case.
std::vector<CallCase> CallCases() {
  auto structured = [](std::string json) { return CallResponse{.Result = CallResult{.Structured = std::move(json)}}; };
  auto failed = [](std::string text) { return CallResponse{.Result = CallResult{.Text = std::move(text), .IsError = true}}; };
  auto text = [](std::string t) { return CallResponse{.Result = CallResult{.Text = std::move(t)}}; };
  // No Result at all: arguments that are not one JSON object are refused before the tool runs,
  // unlike {"path":7}, which reaches the schema check and returns a readable sentence.
  const CallResponse bad{.Error = ErrorCode::kBadArguments};
  // Some rows pin finer points: NOTE_READ is unknown because names match by case, limit 2e0 counts
  // as the integer 2, and i8 at -129 falls just below the signed byte's range.
  return {
      {"note_read", R"({"path":"a.md"})",
       structured(R"({"path":"a.md","title":"Topic","tags":["a"],"aliases":null,"score":2})")},
      {"note_read", R"({"path":"missing.md"})", failed("note_read: no note at missing.md")},
      {"note_read", "", failed("note_read: the argument path is missing")},
      {"note_read", "null", failed("note_read: the argument path is missing")},
      {"note_read", R"({"path":7})", failed("note_read: the argument path must be a string, not an integer")},
      {"note_read", R"({"path":"a.md","more":1})", failed("note_read: the argument more is not known")},
      {"note_read", "[1]", bad},
      {"note_read", R"("a.md")", bad},
      {"note_read", R"({"path":"a.md"} x)", bad},
      {"note_read", R"({"path":)", bad},
      {"note_write", R"({"path":"a.md"})", CallResponse{.Error = ErrorCode::kUnknownTool}},
      {"NOTE_READ", R"({"path":"a.md"})", CallResponse{.Error = ErrorCode::kUnknownTool}},
      {"note_list", R"({"folder":"f","limit":2e0,"offset":1})", text(R"(["f/1.md","f/2.md"])")},
      {"note_list", R"({"folder":null})", text("[]")},
      {"link_check", R"({"links":[{"from":"a","fingerprint":"f","address":"b","role":"r"}],"range":[1,2]})",
       structured(R"({"links":1})")},
      {"link_check", R"({"links":null,"i8":-129})", failed("link_check: the argument i8 is invalid: it must be at least -128")},
      {"vault_ping", "{}", text(R"("pong")")},
      {"vault_ping", R"({"x":1})", failed("vault_ping: the argument x is not known")},
      {"any_args", R"({"x":[1e1,2.50]})", structured(R"({"x":[1e1,2.50]})")},
  };
}

TEST(ToolServiceTest, CallsAnswerTheSameOverTheWireAndInProcess) {
  auto registry = SampleRegistry();
  ASSERT_NE(registry, nullptr);
  // The registry is passed as a shared pointer and kept here too, so both routes below reach the
  // same tools.
  Served served(registry);
  auto remote = NewClient(served.loopback->BaseUrl(), kToolsToken);
  for (const auto& c : CallCases()) {
    Call call{.Name = c.name, .Arguments = c.arguments};
    auto over_wire = remote->InvokeTool(base::Context::Background(), call);
    // Holds even for rows that expect an error, since tool failures travel inside a successful
    // answer; only transport or token trouble would stop the test here.
    ASSERT_TRUE(over_wire) << over_wire.error().Message();
    EXPECT_EQ(*over_wire, c.want) << c.name << " " << c.arguments;
    auto in_process = registry->InvokeTool(base::Context::Background(), call);
    ASSERT_TRUE(in_process);
    EXPECT_EQ(*in_process, c.want) << c.name << " " << c.arguments;
  }
}

// The token is checked before the service is reached, so the failure arrives as the Result's error
// with a connect code, not as a CallResponse.
TEST(ToolServiceTest, AWrongTokenFailsTheCallItself) {
  Served served(SampleRegistry());
  auto client = NewClient(served.loopback->BaseUrl(), "tok-wrong");
  auto answer = client->InvokeTool(base::Context::Background(), Call{.Name = "vault_ping"});
  ASSERT_FALSE(answer);
  EXPECT_EQ(connect::CodeOf(answer.error()), connect::Code::kUnauthenticated);
}

TEST(ToolServiceTest, HandlersSeeTheCallsVaultAndContext) {
  auto registry = std::make_shared<Registry>();
  // Returns what the handler saw as its result, so the vault and context can be compared as JSON
  // after the full round trip.
  struct Seen {
    std::string vault;
    std::optional<std::map<std::string, std::string>> context;
    static constexpr auto Fields() {
      return std::tuple{Describe(&Seen::vault, "vault", "the call's vault"),
                        Describe(&Seen::context, "context", "the call's context")};
    }
  };
  ASSERT_TRUE(Add<testing::Empty>(*registry, Spec{.Name = "seen"},
                                  [](const base::Context& ctx, const testing::Empty&) -> base::Result<Seen> {
                                    return Seen{GetVault(ctx), GetCallContext(ctx)};
                                  }));
  Served served(registry);
  auto client = NewClient(served.loopback->BaseUrl(), kToolsToken);
  // The connection id is sent along to show that it does not disturb the call; the handler's
  // answer has no trace of it.
  auto with = client->InvokeTool(base::Context::Background(),
                                 Call{.Name = "seen", .Context = {{"focus", "a.md"}}, .VaultID = "v-1", .ConnectionID = "c"});
  ASSERT_TRUE(with);
  EXPECT_EQ(with->Result->Structured, R"({"vault":"v-1","context":{"focus":"a.md"}})");
  // With neither vault nor pairs sent, the vault reads as an empty string but the context as null:
  // the empty map on the wire is turned back into none.
  auto without = client->InvokeTool(base::Context::Background(), Call{.Name = "seen"});
  ASSERT_TRUE(without);
  EXPECT_EQ(without->Result->Structured, R"({"vault":"","context":null})");
  // A context that never went through WithCall gives the same empty answers and does not fail.
  EXPECT_EQ(GetVault(base::Context::Background()), "");
  EXPECT_FALSE(GetCallContext(base::Context::Background()));
}

TEST(ToolServiceTest, ListingKeepsTheAddedOrderAndAsksLiveDescriptionsEachTime) {
  auto registry = SampleRegistry();
  // Atomic because the description callback may run on a server thread while the test owns the
  // counter.
  std::atomic<int> asked = 0;
  auto noop = [](const base::Context&, const Json&) -> base::Result<std::string> { return ""; };
  // Effect 3 is outside the enum, so WriteEffect publishes it as unspecified, which is checked in
  // the loop below.
  ASSERT_TRUE(Add<Json>(*registry,
                        Spec{.Name = "live", .Description = "static", .Effect = static_cast<Effect>(3),
                             .GetDescription = [&](const base::Context&) -> base::Result<std::string> {
                               return base::Sprintf("asked %d", ++asked);
                             }},
                        noop));
  // Its callback always fails, so each listing must fall back to the static description.
  ASSERT_TRUE(Add<Json>(*registry,
                        Spec{.Name = "broken", .Description = "static",
                             .GetDescription = [](const base::Context&) -> base::Result<std::string> {
                               return base::Fail(base::NewError("index offline"));
                             }},
                        noop));
  Served served(registry);
  auto client = NewClient(served.loopback->BaseUrl(), kToolsToken);
  // Two rounds tell a live description from a cached one: the counter must give "asked 1" and then
  // "asked 2". Any listing made before this loop would shift those numbers.
  for (int round = 1; round <= 2; ++round) {
    auto listing = client->ListTools(base::Context::Background());
    ASSERT_TRUE(listing) << listing.error().Message();
    std::vector<std::string> names;
    for (const auto& tool : listing->Tools) names.push_back(tool.Name);
    EXPECT_EQ(names, (std::vector<std::string>{"note_read", "note_list", "link_check", "vault_ping", "any_args",
                                               "live", "broken"}));
    EXPECT_EQ(listing->Tools[5].Description, base::Sprintf("asked %d", round));
    EXPECT_EQ(listing->Tools[5].Effect, Effect::kUnspecified);
    EXPECT_EQ(listing->Tools[6].Description, "static");
  }
  auto listing = registry->ListTools(base::Context::Background());
  // Refers into listing, which must therefore outlive it. The whole ToolInfo is compared, so a
  // field lost in either conversion shows up.
  const ToolInfo& read = listing->Tools[0];
  EXPECT_EQ(read, (ToolInfo{.Name = "note_read", .Title = "Read Note", .Description = "Reads one note.",
                            .InputSchema = *SchemaOf<testing::ReadArgs>(), .OutputSchema = *SchemaOf<testing::Note>(),
                            .Effect = Effect::kReadOnly,
                            .Instructions = {"Use note_read to read a note by its path."}, .Requires = {}}));
  EXPECT_EQ(listing->Tools[1].OutputSchema, "");  // a list result has no schema
  EXPECT_EQ(listing->Tools[1].Requires, std::vector<std::string>{"index:read"});
  EXPECT_EQ(listing->Tools[2].Effect, Effect::kReadWrite);
}

TEST(ToolServiceTest, DescriptionsAndHandlersRunOutsideTheRegistrysLock) {
  auto registry = SampleRegistry();
  // A raw pointer, because a shared one captured by a description stored in the registry would
  // make the registry own itself and never be freed.
  Registry* self = registry.get();
  auto noop = [](const base::Context&, const Json&) -> base::Result<std::string> { return ""; };
  // Adding takes the write lock: a description that adds would hang if the
  // listing held the lock while asking it.
  ASSERT_TRUE(Add<Json>(*registry,
                        Spec{.Name = "grows", .GetDescription = [self, noop](const base::Context&) -> base::Result<std::string> {
                               (void)Add<Json>(*self, Spec{.Name = "grown"}, noop);
                               return std::string("grows the registry");
                             }},
                        noop));
  auto first = registry->ListTools(base::Context::Background());
  // Five samples and grows make six. The description adds grown during this listing, but the
  // entries were copied beforehand.
  ASSERT_EQ(first->Tools.size(), 6u);
  EXPECT_EQ(first->Tools[5].Description, "grows the registry");
  // The second listing finds grown from the first. Its description tries to add the tool again,
  // and that refusal is discarded.
  EXPECT_EQ(registry->ListTools(base::Context::Background())->Tools.back().Name, "grown");

  std::vector<std::thread> callers;
  std::atomic<int> right = 0;
  for (int t = 0; t < 8; ++t) {
    // t is captured by value because the loop changes it while the threads run; the rest are
    // references to objects that outlive the joins.
    callers.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i) {
        auto answer = registry->InvokeTool(base::Context::Background(),
                                           Call{.Name = "note_list", .Arguments = base::Sprintf(R"({"limit":%d})", t)});
        // Lookups race with the additions on the next line. Even t = 0, with its limit of 0,
        // answers [] and so counts as right.
        if (answer && answer->Result && answer->Result->Text.starts_with("[")) ++right;
        (void)Add<Json>(*registry, Spec{.Name = base::Sprintf("t%d-%d", t, i)}, noop);
      }
    });
  }
  for (auto& c : callers) c.join();
  // 8 threads of 50 calls give 400. It is checked after the joins, when no thread can still be
  // counting.
  EXPECT_EQ(right, 400);
  // The 7 are the five samples, grows and grown. The names t0-0 to t7-49 are all distinct, so each
  // of the 400 additions must have succeeded.
  EXPECT_EQ(registry->ListTools(base::Context::Background())->Tools.size(), 7u + 400u);
}

// A newer peer may send enum numbers this build does not know. They have to read as the neutral
// value, without failing the whole answer.
TEST(ToolServiceTest, UnknownWireValuesReadAsUnspecified) {
  v1::CallToolResponse answer;
  answer.set_error(static_cast<v1::ToolErrorCode>(7));
  // With no result set and code 7 matching no case, the response equals a default one: kNone and
  // no Result.
  EXPECT_EQ(ReadCallResponse(answer), CallResponse{});
  v1::ListToolsResponse tools;
  tools.add_tools()->set_effect(static_cast<v1::ToolEffect>(5));
  EXPECT_EQ(ReadListing(tools).Tools[0].Effect, Effect::kUnspecified);
}

}  // namespace
}  // namespace quorl::plugin::sdk::tools
