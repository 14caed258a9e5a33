/*
 * Runs the plugin server under test from its token line to its closers. Most tests mount hooks,
 * routes or services through Serving, feed or close the server's standard input, talk to it over
 * loopback HTTP and read the result of serving from Wait. Start has to succeed before the base
 * address is of use, and Wait needs a stop cause or a failed start first. The token comparison,
 * port parsing, ready line, config store and route table are also tried directly, with no server
 * running. Mount functions often write into a test's locals by reference, so those locals stand
 * before the Serving object.
 */
#include "plugin/sdk/server/server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/flags.h"
#include "base/format.h"
#include "base/testing/eventually.h"
#include "base/testing/scoped_env.h"
#include "plugin/sdk/server/routes.h"
#include "plugin/sdk/server/testing/serving.h"
#include "quorl/v1/quorlv1connect/plugin.connect.h"
#include "quorl/v1/quorlv1connect/plugincommand.connect.h"
#include "shared/protocol/connect/error.h"
#include "shared/protocol/connect/testing/raw_call.h"

namespace quorl::plugin::sdk::server {
namespace {

namespace connect = shared::protocol::connect;
namespace v1 = ::quorl::v1;
namespace v1c = ::quorl::v1::quorlv1connect;
using base::Context;
using testing::Bearer;
using testing::kToken;
using testing::Send;
using testing::Serving;

TEST(BearerTokenTest, OnlyTheExactTokenAfterTheExactPrefixPasses) {
  const std::string token = "s3cret";
  struct Case {
    const char* name;
    std::vector<std::string> values;  // Authorization headers, in order
    std::string expected;
    bool passes;
  };
  // The near misses differ from the right header in one thing each. "s3cre" and "s3crett" are one
  // character off the six of "s3cret", while "s3creT" has the right length and fails on its
  // content alone. In the last case "Bearer " is exactly the prefix plus the empty expected token;
  // it must still fail, or a server that knows no token would let such a call in.
  const Case cases[] = {
      {"right token", {"Bearer s3cret"}, token, true},
      {"lower-case b", {"bearer s3cret"}, token, false},
      {"two blanks", {"Bearer  s3cret"}, token, false},
      {"trailing blank", {"Bearer s3cret "}, token, false},
      {"no prefix", {"s3cret"}, token, false},
      {"one shorter", {"Bearer s3cre"}, token, false},
      {"one longer", {"Bearer s3crett"}, token, false},
      {"last character differs", {"Bearer s3creT"}, token, false},
      {"only the first header counts", {"Bearer wrong!", "Bearer s3cret"}, token, false},
      {"first header right", {"Bearer s3cret", "Bearer wrong!"}, token, true},
      {"no header", {}, token, false},
      {"empty expected token", {"Bearer "}, "", false},
  };
  for (const auto& c : cases) {
    connect::Headers header;
    // Both values of a two-header case have to be kept in order, because the check reads the first
    // one: with "Bearer wrong!" in front, the right token behind it does not help.
    for (const auto& value : c.values) header.Add("authorization", value);
    EXPECT_EQ(HasBearerToken(header, c.expected), c.passes) << c.name;
  }
}

TEST(PortTest, FlagThenVariableThenZero) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::optional<std::string> env;
    int port;
  };
  // A flag of 0 counts as no choice, so "--port=0" with 7001 in the variable gives 7001, just as
  // no flag does. The variable has to be a decimal integer as a whole: "70a1" gives 0, not the 70
  // that its leading digits would make.
  const Case cases[] = {
      {"zero and no variable", {"--port=0"}, std::nullopt, 0},
      {"flag wins", {"--port=7000"}, "7001", 7000},
      {"one dash, separate value", {"-port", "7000"}, "7001", 7000},
      {"zero leaves it to the variable", {"--port=0"}, "7001", 7001},
      {"no flag at all", {}, "7001", 7001},
      {"letters count as zero", {"--port=0"}, "70a1", 0},
  };
  for (const auto& c : cases) {
    base::testing::ScopedEnv env;
    env.Set("QUORL_PLUGIN_PORT", c.env);
    auto port = ParsePort(c.args);
    ASSERT_TRUE(port) << c.name << ": " << port.error().Message();
    EXPECT_EQ(*port, c.port) << c.name;
  }
  EXPECT_TRUE(base::Is(ParsePort(std::vector<std::string>{"-h"}).error(), base::ErrHelp()));
  // A bad flag value is an error, unlike a bad variable, which counts as zero. The error must also
  // differ from ErrHelp, so that a caller can tell a request for help from a mistake.
  for (const auto& bad : std::vector<std::vector<std::string>>{{"--bogus=1"}, {"--port=abc"}, {"--port=1.5"}}) {
    auto port = ParsePort(bad);
    ASSERT_FALSE(port) << bad[0];
    EXPECT_FALSE(base::Is(port.error(), base::ErrHelp())) << bad[0];
  }
  EXPECT_NE(Usage("sample").find("port"), std::string::npos);
}

TEST(ReadyLineTest, ListenersInTheOrderOpened) {
  EXPECT_EQ(FormatReadyLine(52001, {}), "QUORL_READY port=52001\n");
  const ListenerPort listeners[] = {{"mcp", 52002}, {"b", 52003}};
  // "mcp" comes before "b" in the list and in the line, so a version that sorted the names would
  // fail here.
  EXPECT_EQ(FormatReadyLine(52001, listeners), "QUORL_READY port=52001 listener.mcp=52002 listener.b=52003\n");
}

TEST(StartTest, TheTokenLineIsTrimmedAndEndsStartUpWhenEmpty) {
  struct Case {
    const char* name;
    std::string input;
    bool closeAfter;
    std::string token;  // empty: start-up fails
  };
  // The third field says whether standard input ends after the text. The token without a line feed
  // needs that end to be complete, whereas the line of blanks is complete by its line feed and
  // must fail while the input is still open.
  const Case cases[] = {
      {"blanks and carriage return", std::string("  ") + kToken + "\r\n", false, kToken},
      {"no line feed before the end", kToken, true, kToken},
      {"input ends at once", "", true, ""},
      {"a line of blanks", "   \t \n", false, ""},
  };
  base::testing::ScopedEnv env;
  // GetHostEndpoint reads the environment at each call, and this port goes into the endpoint's
  // address. The test only looks at the endpoint and never calls it, so nothing has to listen on
  // 4321.
  env.Set("QUORL_HOST_PORT", "4321");
  for (const auto& c : cases) {
    Serving serving;
    serving.in.Write(c.input);
    if (c.closeAfter) serving.in.CloseWriter();
    if (c.token.empty()) {
      auto result = serving.Wait();
      ASSERT_FALSE(result) << c.name;
      EXPECT_EQ(result.error().Message(), "empty auth token") << c.name;
      // With the writing end closed, ReadLine can report the end of the output; otherwise it could
      // wait for a line that a failed start does not write.
      serving.out.CloseWriter();
      EXPECT_FALSE(serving.out.ReadLine()) << c.name << ": a ready line after a failed start";
      continue;
    }
    auto line = serving.out.ReadLine();
    ASSERT_TRUE(line) << c.name;
    // Host clients get it; the environment, which children inherit, does not.
    EXPECT_EQ(serving.server->GetHostEndpoint().value_or(hostcall::Endpoint{}).Token, c.token) << c.name;
    EXPECT_EQ(std::getenv("QUORL_PLUGIN_TOKEN"), nullptr) << c.name;
    if (c.closeAfter) {
      // The end of input right after the token is a stop like any other.
      EXPECT_TRUE(serving.Wait()) << c.name;
      continue;
    }
    // This test reads the ready line itself instead of calling Start, so it has to fill in the
    // port before BaseUrl is used. In "QUORL_READY port=52001" the word "port=" is found at 12,
    // the number starts at 17, and stoi stops at the first character that is no digit.
    serving.port = std::stoi(line->substr(line->find("port=") + 5));
    EXPECT_TRUE(testing::Lifecycle(serving.BaseUrl(), c.token)->Ping(Context::Background(), {})) << c.name;
  }
}

TEST(StartTest, TheTokenLineWinsOverTheEnvironment) {
  base::testing::ScopedEnv env;
  env.Set("QUORL_HOST_PORT", "4321");
  Serving serving;
  // Set after the fixture cleared it: what the host put there at the start.
  ::setenv("QUORL_PLUGIN_TOKEN", "the-old-token", 1);
  ASSERT_TRUE(serving.Start());
  auto endpoint = serving.server->GetHostEndpoint();
  ASSERT_TRUE(endpoint);
  EXPECT_EQ(endpoint->Token, kToken);
  EXPECT_EQ(endpoint->BaseURL, "http://127.0.0.1:4321");
  EXPECT_EQ(std::getenv("QUORL_PLUGIN_TOKEN"), nullptr);
  // The token from standard input has to win in both directions: the endpoint above carries it on
  // calls to the host, and the server's own check refuses the one from the environment.
  auto refused = testing::Lifecycle(serving.BaseUrl(), "the-old-token")->Ping(Context::Background(), {});
  ASSERT_FALSE(refused);
  EXPECT_EQ(connect::CodeOf(refused.error()), connect::Code::kUnauthenticated);
}

// Every way in, each with a missing, a wrong, a prefix and the right token.
TEST(TokenCheckTest, EveryMountedServiceAndRouteIsBehindTheToken) {
  Serving serving(
      [](Server& s) -> base::Result<void> {
        // The event service is mounted only when a handler was given. Without this one,
        // DeliverEvent would fail as unimplemented and the loop below would not reach the token
        // check.
        s.OnEvent([](const Context&, std::string_view) -> base::Result<void> { return base::Ok(); });
        auto api = s.NewAPI("svc");
        Handle<nlohmann::json, nlohmann::json>(api, "m", [](const Context&, const nlohmann::json&) -> base::Result<nlohmann::json> {
          return nlohmann::json::object();
        });
        s.RegisterRoute("r/{x}", connect::HandlerFunc([](connect::HttpRequest&, connect::ResponseWriter& w) {
                          (void)w.Write("ok");
                        }));
        // An error the API holds after Handle becomes the mount's own result, so a method that
        // could not be added is not passed over.
        return api.Err();
      });
  ASSERT_TRUE(serving.Start());
  // A missing token, one that agrees with the right one for 63 characters, and its first 32
  // characters. The second is a wrong token only as long as kToken is not itself those 63
  // characters followed by a 0.
  const std::string tokens[] = {"", std::string(kToken).substr(0, 63) + "0", std::string(kToken).substr(0, 32)};
  for (const auto& token : tokens) {
    auto ping = testing::Lifecycle(serving.BaseUrl(), token)->Ping(Context::Background(), {});
    ASSERT_FALSE(ping) << "token " << token;
    EXPECT_EQ(connect::CodeOf(ping.error()), connect::Code::kUnauthenticated);
    EXPECT_EQ(connect::MessageOf(ping.error()), "unauthorized");
    auto events = v1c::NewPluginEventServiceClient(testing::Http(), serving.BaseUrl(), testing::WithToken(token));
    auto delivered = events->DeliverEvent(Context::Background(), {});
    ASSERT_FALSE(delivered);
    EXPECT_EQ(connect::CodeOf(delivered.error()), connect::Code::kUnauthenticated);
    std::vector<std::pair<std::string, std::string>> headers;
    if (!token.empty()) headers.push_back(Bearer(token));
    // Services and plain routes refuse in different forms: the generated clients above see the
    // code unauthenticated with the message "unauthorized", while these two give status 401 and
    // the text "unauthorized" with a line feed.
    for (const auto& [method, path] : {std::pair{"POST", "/svc/m"}, std::pair{"GET", "/plugin/r/1"}}) {
      auto reply = Send(method, serving.BaseUrl() + path, "{}", headers);
      EXPECT_EQ(reply.status, 401) << path;
      EXPECT_EQ(reply.body, "unauthorized\n") << path;
    }
  }
  // The same ways in with the right token. Their success shows that the refusals above came from
  // the token check and not from a path or method that was never mounted.
  auto ping = testing::Lifecycle(serving.BaseUrl())->Ping(Context::Background(), {});
  ASSERT_TRUE(ping) << ping.error().Message();
  EXPECT_EQ(ping->msg().status(), "ok");
  EXPECT_EQ(ping->msg().protocol(), 1);
  EXPECT_EQ(Send("POST", serving.BaseUrl() + "/svc/m", "{}", {Bearer()}).status, 200);
  EXPECT_EQ(Send("GET", serving.BaseUrl() + "/plugin/r/1", "", {Bearer()}).body, "ok");
}

// A service the plugin mounts itself, as the command package does: its
// generated handler with the server's handler options.
class OpenedCommand final : public v1c::UnimplementedPluginCommandServiceHandler {
 public:
  base::Result<connect::Response<v1::RunCommandResponse>> RunCommand(
      const Context&, const connect::Request<v1::RunCommandRequest>& request) override {
    connect::Response<v1::RunCommandResponse> answer;
    // Giving the request's path back lets the test see that the message itself came through the
    // interceptor to the handler, not merely that the call succeeded.
    answer.mutable_msg()->set_opened_path(request.msg().path());
    return answer;
  }
};

TEST(TokenCheckTest, AMountedServiceHasTheTokenCheckAsItsOneInterceptor) {
  Serving serving([](Server& s) -> base::Result<void> {
    const auto options = s.HandlerOptions();
    EXPECT_EQ(options.size(), 1u);
    connect::HandlerConfig config;
    // Applied to an empty config, the options show exactly what they add. The interceptor is
    // compared by pointer: it has to be the very object the server holds, and another one that
    // checks the same way would fail.
    for (const auto& option : options) option.handler(config);
    EXPECT_EQ(config.interceptors.size(), 1u);
    EXPECT_EQ(config.interceptors.front(), s.GetAuthInterceptor());
    s.Register(v1c::NewPluginCommandServiceHandler(std::make_shared<OpenedCommand>(), options));
    return base::Ok();
  });
  ASSERT_TRUE(serving.Start());
  connect::Request<v1::RunCommandRequest> request;
  request.mutable_msg()->set_path("notes/a.md");
  for (const std::string token : {"", "wrong", kToken}) {
    auto client = v1c::NewPluginCommandServiceClient(testing::Http(), serving.BaseUrl(), testing::WithToken(token));
    auto answer = client->RunCommand(Context::Background(), request);
    if (token == kToken) {
      ASSERT_TRUE(answer) << answer.error().Message();
      EXPECT_EQ(answer->msg().opened_path(), "notes/a.md");
    } else {
      ASSERT_FALSE(answer) << token;
      EXPECT_EQ(connect::CodeOf(answer.error()), connect::Code::kUnauthenticated) << token;
    }
  }
}

// Requests written on one connection, one after the other, each followed by
// reading until its expected answer arrived (or the server closed): all that
// came back.
std::string OnOneConnection(int port, const std::vector<std::pair<std::string, std::string>>& exchanges) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string got;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0) {
    for (const auto& [request, expected] : exchanges) {
      if (::write(fd, request.data(), request.size()) != static_cast<ssize_t>(request.size())) break;
      // The search starts where this exchange's answer begins. When two exchanges expect the same
      // text, as the first and third refusals do, a search from the start would find the old
      // answer and return without reading the new one.
      const size_t before = got.size();
      char buffer[4096];
      while (got.find(expected, before) == std::string::npos) {
        const ssize_t n = ::read(fd, buffer, sizeof(buffer));
        // The end of the connection or a read error stops the waiting for this answer; what
        // arrived before it stays in the result, for the caller to judge.
        if (n <= 0) break;
        got.append(buffer, static_cast<size_t>(n));
      }
    }
  }
  ::close(fd);
  return got;
}

TEST(TokenCheckTest, ARefusedCallLeavesItsConnectionUsable) {
  Serving serving;
  ASSERT_TRUE(serving.Start());
  auto ping = [](bool token) {
    // Content-Length 2 covers the "{}" at the end. A refused call's body has to be taken off the
    // connection as well, or those two characters would stand in front of the next request line.
    return std::string("POST /quorl.v1.PluginLifecycleService/Ping HTTP/1.1\r\nHost: x\r\n") +
           "Content-Type: application/json\r\nContent-Length: 2\r\n" +
           (token ? std::string("Authorization: Bearer ") + kToken + "\r\n" : "") + "\r\n{}";
  };
  const std::string refused = "{\"code\":\"unauthenticated\",\"message\":\"unauthorized\"}";
  const std::string answered = "{\"status\":\"ok\",\"protocol\":1}";
  const std::string got = OnOneConnection(serving.port, {{ping(false), refused}, {ping(true), answered}, {ping(false), refused}});
  EXPECT_NE(got.find("401 Unauthorized"), std::string::npos) << got;
  EXPECT_NE(got.find(answered), std::string::npos) << got;
  // The first and the last place of the refusal differ only when it came back at least twice, so
  // the third exchange was answered too. With one refusal both searches give the same place, and
  // with none both give npos.
  EXPECT_NE(got.rfind(refused), got.find(refused)) << got;
}

TEST(LifecycleTest, PushesMergeAndTheHookSeesOnlyTheIncomingValues) {
  LifecycleServer lifecycle;
  // Pushed before any hook is set: the value is stored, and the hook set afterwards is not called
  // for it. That is why "early" is among all the values below but missing from what the hook saw.
  ASSERT_TRUE(lifecycle.ApplyConfig(Context::Background(), {{"early", "0"}}));
  std::vector<ConfigValues> seen;
  lifecycle.SetConfigure([&](const Context&, const ConfigValues& values) -> base::Result<void> {
    seen.push_back(values);
    return base::Ok();
  });
  ASSERT_TRUE(lifecycle.ApplyConfig(Context::Background(), {{"a", "1"}}));
  ASSERT_TRUE(lifecycle.ApplyConfig(Context::Background(), {{"b", "2"}}));
  EXPECT_EQ(seen, (std::vector<ConfigValues>{{{"a", "1"}}, {{"b", "2"}}}));
  auto all = lifecycle.AllConfigs();
  EXPECT_EQ(all, (ConfigValues{{"a", "1"}, {"b", "2"}, {"early", "0"}}));
  // AllConfigs gives a copy, so a caller may change it without touching the store: "a" still reads
  // "1".
  all["a"] = "changed";
  EXPECT_EQ(lifecycle.GetConfig("a"), "1");
  EXPECT_EQ(lifecycle.GetConfig("missing"), std::nullopt);
}

TEST(LifecycleTest, ConfigureEventsAndShutdownOverTheWire) {
  Serving serving([](Server& s) -> base::Result<void> {
    s.SetConfigure([](const Context&, const ConfigValues& values) -> base::Result<void> {
      if (values.contains("fail")) return base::Fail(base::NewError("the hook fails"));
      return base::Ok();
    });
    s.OnEvent([](const Context&, std::string_view event) -> base::Result<void> {
      if (event == "bad") return base::Fail(base::NewError("the handler refuses bad"));
      return base::Ok();
    });
    return base::Ok();
  });
  ASSERT_TRUE(serving.Start());
  auto lifecycle = testing::Lifecycle(serving.BaseUrl());

  connect::Request<v1::ConfigureRequest> push;
  (*push.mutable_msg()->mutable_values())["fail"] = "1";
  auto failed = lifecycle->Configure(Context::Background(), push);
  ASSERT_FALSE(failed);
  EXPECT_EQ(connect::CodeOf(failed.error()), connect::Code::kUnknown);
  EXPECT_EQ(connect::MessageOf(failed.error()), "the hook fails");
  EXPECT_EQ(serving.server->Lifecycle().GetConfig("fail"), "1") << "stored all the same";

  auto events = v1c::NewPluginEventServiceClient(testing::Http(), serving.BaseUrl(), testing::WithToken(kToken));
  // A handler's refusal travels inside a successful answer, as an error code and a reason, so the
  // call itself has to succeed for both events. A failing configure hook, in contrast, fails the
  // call above.
  for (const auto& [event, refused] : {std::pair{"bad", true}, std::pair{"fine", false}}) {
    connect::Request<v1::DeliverEventRequest> request;
    request.mutable_msg()->set_event(event);
    auto answer = events->DeliverEvent(Context::Background(), request);
    ASSERT_TRUE(answer) << event;
    EXPECT_EQ(answer->msg().error(), refused ? v1::PLUGIN_EVENT_ERROR_CODE_REFUSED : v1::PLUGIN_EVENT_ERROR_CODE_UNSPECIFIED);
    EXPECT_EQ(answer->msg().reason(), refused ? "the handler refuses bad" : "");
  }

  for (int i = 0; i < 2; ++i) {
    auto shutdown = lifecycle->Shutdown(Context::Background(), {});
    // The second may meet a server that has stopped already.
    if (i == 0) {
      ASSERT_TRUE(shutdown) << shutdown.error().Message();
      EXPECT_TRUE(shutdown->msg().success());
    }
    if (shutdown) {
      EXPECT_TRUE(shutdown->msg().success());
    }
  }
  EXPECT_TRUE(serving.Wait());
}

TEST(LifecycleTest, WithoutAnEventHandlerThereIsNoEventService) {
  Serving serving;
  ASSERT_TRUE(serving.Start());
  auto events = v1c::NewPluginEventServiceClient(testing::Http(), serving.BaseUrl(), testing::WithToken(kToken));
  // The token is the right one, so the call gets past any token check and the failure can only
  // mean that the service is not there.
  auto answer = events->DeliverEvent(Context::Background(), {});
  ASSERT_FALSE(answer);
  EXPECT_EQ(connect::CodeOf(answer.error()), connect::Code::kUnimplemented);
}

// The mount gives its handler wherever it likes, after routes of its own and
// more than once: the last one given takes the host's events, the event
// named as the host sent it.
TEST(LifecycleTest, TheEventsGoToTheLastHandlerTheMountGave) {
  auto seen = std::make_shared<std::vector<std::string>>();
  Serving serving([seen](Server& s) -> base::Result<void> {
    s.OnEvent([seen](const Context&, std::string_view event) -> base::Result<void> {
      seen->push_back("first " + std::string(event));
      return base::Ok();
    });
    s.RegisterRoute("r", connect::HandlerFunc([](connect::HttpRequest&, connect::ResponseWriter& w) { (void)w.Write("ok"); }));
    s.OnEvent([seen](const Context&, std::string_view event) -> base::Result<void> {
      seen->push_back("last " + std::string(event));
      return base::Ok();
    });
    return base::Ok();
  });
  ASSERT_TRUE(serving.mounted);
  ASSERT_TRUE(serving.Start());
  auto events = v1c::NewPluginEventServiceClient(testing::Http(), serving.BaseUrl(), testing::WithToken(kToken));
  connect::Request<v1::DeliverEventRequest> request;
  request.mutable_msg()->set_event("onFilesChanged:V1");
  auto answer = events->DeliverEvent(Context::Background(), request);
  ASSERT_TRUE(answer) << answer.error().Message();
  EXPECT_EQ(answer->msg().error(), v1::PLUGIN_EVENT_ERROR_CODE_UNSPECIFIED);
  // The whole list is compared, so the test also fails if the replaced handler ran beside the last
  // one. The capitals and the colon in the event's name have to arrive unchanged.
  EXPECT_EQ(*seen, std::vector<std::string>{"last onFilesChanged:V1"});
  EXPECT_EQ(Send("GET", serving.BaseUrl() + "/plugin/r", "", {Bearer()}).body, "ok");
}

// A plugin keeps its parts in the event handler while its routes, hooks and
// closers borrow them: the handler's hold is the last the server lets go.
TEST(LifecycleTest, WhatTheEventHandlerHoldsOutlivesTheOtherHooks) {
  auto gone = std::make_shared<std::vector<std::string>>();
  // Adds its name to the list when its last holder lets go, so the list ends up in the order of
  // release. The list is shared because these objects outlast the mount function that makes them.
  struct Held {
    Held(std::shared_ptr<std::vector<std::string>> g, std::string n) : gone(std::move(g)), name(std::move(n)) {}
    ~Held() { gone->push_back(name); }
    std::shared_ptr<std::vector<std::string>> gone;
    std::string name;
  };
  // Hooks are kept as std::function, whose target must be copyable. With a shared pointer, copies
  // of a hook share one Held, and its name is added once, when the last copy is gone.
  auto hold = [gone](std::string name) { return std::make_shared<Held>(gone, std::move(name)); };
  Serving serving([&hold](Server& s) -> base::Result<void> {
    s.OnEvent([held = hold("event")](const Context&, std::string_view) -> base::Result<void> { return base::Ok(); });
    s.RegisterRoute("r", connect::HandlerFunc([held = hold("route")](connect::HttpRequest&, connect::ResponseWriter&) {}));
    s.SetConfigure([held = hold("configure")](const Context&, const ConfigValues&) -> base::Result<void> {
      return base::Ok();
    });
    s.OnClose([held = hold("closer")]() -> base::Result<void> { return base::Ok(); });
    return base::Ok();
  });
  ASSERT_TRUE(serving.Start());
  serving.in.CloseWriter();
  ASSERT_TRUE(serving.Wait());
  serving.server.reset();
  // Only the last place is fixed; the other three may go in any order. Members are destroyed in
  // reverse order of declaration, and Server declares onEvent_ ahead of its routes, lifecycle
  // hooks and closers. Moving that member below them would break this test.
  ASSERT_EQ(gone->size(), 4u);
  EXPECT_EQ(gone->back(), "event");
}

TEST(StopTest, EveryCauseEndsServingCleanlyAndTheClosersRunLastToFirst) {
  struct Case {
    const char* name;
    std::function<void(Serving&)> stop;
  };
  // Each cause gets a server of its own and has to end in the same way. Signals are not tried
  // here, since one would go to the whole test program.
  const Case cases[] = {
      {"standard input ends", [](Serving& s) { s.in.CloseWriter(); }},
      {"the context ends", [](Serving& s) { s.Cancel(); }},
      {"the host asks", [](Serving& s) { EXPECT_TRUE(testing::Lifecycle(s.BaseUrl())->Shutdown(Context::Background(), {})); }},
      {"the plugin asks", [](Serving& s) { s.server->Lifecycle().TriggerShutdown(); }},
  };
  for (const auto& c : cases) {
    std::vector<std::string> ran;
    Serving serving([&ran](Server& s) -> base::Result<void> {
      for (const char* name : {"f1", "f2", "f3"}) {
        // The name is captured by value because the loop variable is gone by the time the closers
        // run; the string literal it points to lasts as long as the program.
        s.OnClose([&ran, name]() -> base::Result<void> {
          ran.push_back(name);
          return base::Ok();
        });
      }
      return base::Ok();
    });
    ASSERT_TRUE(serving.Start()) << c.name;
    c.stop(serving);
    auto result = serving.Wait();
    EXPECT_TRUE(result) << c.name << ": " << result.error().Message();
    EXPECT_EQ(ran, (std::vector<std::string>{"f3", "f2", "f1"})) << c.name;
    EXPECT_TRUE(serving.server->Close()) << "a later Close runs nothing and gives the same";
    EXPECT_EQ(ran.size(), 3u);
  }
}

TEST(StopTest, FailingClosersAreJoinedInTheOrderTheyRan) {
  Serving serving([](Server& s) -> base::Result<void> {
    s.OnClose([]() -> base::Result<void> { return base::Fail(base::NewError("f1 failed")); });
    s.OnClose([]() -> base::Result<void> { return base::Fail(base::NewError("f2 failed")); });
    s.OnClose([]() -> base::Result<void> { return base::Ok(); });
    return base::Ok();
  });
  ASSERT_TRUE(serving.Start());
  serving.in.CloseWriter();
  auto result = serving.Wait();
  ASSERT_FALSE(result);
  // The closers run from the last given to the first: the third succeeds and adds nothing, then f2
  // fails, then f1. Each error takes a line of its own in that order, and a failure does not keep
  // the closers after it from running.
  EXPECT_EQ(result.error().Message(), "f2 failed\nf1 failed");
  auto again = serving.server->Close();
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), result.error());
}

TEST(StopTest, ARequestStillRunningAfterTheGraceEndsWithAShutdownFailure) {
  std::atomic<bool> entered = false;
  Options options;
  // A tenth of a second in place of the default two, since this test has to sit through the whole
  // grace.
  options.shutdown_timeout = std::chrono::milliseconds(100);
  Serving serving(
      [&entered](Server& s) -> base::Result<void> {
        s.RegisterRoute("slow", connect::HandlerFunc([&entered](connect::HttpRequest& request, connect::ResponseWriter& w) {
                          entered = true;
                          request.context.Wait();  // until the server gives up on it
                          (void)w.Write("late");
                        }));
        return base::Ok();
      },
      options);
  ASSERT_TRUE(serving.Start());
  // The call blocks until the server cuts it off, so it needs its own thread while the test goes
  // on to stop the server.
  std::thread slow([&] {
    connect::HttpClientRequest request;
    request.method = "GET";
    request.url = serving.BaseUrl() + "/plugin/slow";
    request.header.Add("Authorization", std::string("Bearer ") + kToken);
    (void)testing::Http()->Do(Context::Background(), std::move(request));  // cut off by the server
  });
  // The stop must not come before the request is inside its handler. With nothing in progress the
  // server would stop cleanly, and there would be no shutdown failure to see.
  ASSERT_TRUE(base::testing::Eventually([&] { return entered.load(); }));
  serving.in.CloseWriter();
  auto result = serving.Wait();
  // Joined after Wait, because the request ends only when the server gives up on it, and ahead of
  // the checks on the result, which may leave the test early.
  slow.join();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().Message(), "shutdown: context deadline exceeded");
  // The prefix "shutdown: " is wrapped around the cause without hiding it, so callers can still
  // test for the deadline error.
  EXPECT_TRUE(base::Is(result.error(), base::ErrDeadlineExceeded()));
}

TEST(ListenerTest, NamedListenersAreAnnouncedInOrderAndOpenOnce) {
  Serving serving([](Server& s) -> base::Result<void> {
    QUORL_RETURN_IF_ERROR(s.OpenListener("a"));
    QUORL_RETURN_IF_ERROR(s.OpenListener("b"));
    // The refused second opening leaves the first listener as it was and does not fail the mount,
    // which is why two listeners, not three, are counted below.
    auto twice = s.OpenListener("a");
    EXPECT_FALSE(twice);
    EXPECT_EQ(twice.error().Message(), "open listener a: the listener is already open");
    EXPECT_TRUE(base::Is(twice.error(), ErrListenerOpen()));
    return base::Ok();
  });
  ASSERT_TRUE(serving.mounted);
  ASSERT_TRUE(serving.Start());
  auto listeners = serving.server->Listeners();
  ASSERT_EQ(listeners.size(), 2u);
  EXPECT_EQ(serving.ready, "QUORL_READY port=" + std::to_string(serving.port) + " listener.a=" +
                               std::to_string(listeners[0].port) + " listener.b=" + std::to_string(listeners[1].port));
  EXPECT_NE(serving.port, 0);
}

TEST(ListenerTest, ListenBeforeServingGivesThePortTheReadyLineCarries) {
  int early = 0;
  Serving serving([&early](Server& s) -> base::Result<void> {
    QUORL_ASSIGN_OR_RETURN(early, s.Listen());
    EXPECT_EQ(s.Port(), early);
    // A second Listen gives the port of the listener that is already open instead of opening
    // another, so serving later can use the one the mount function asked about.
    EXPECT_EQ(*s.Listen(), early);
    return base::Ok();
  });
  ASSERT_TRUE(serving.Start());
  EXPECT_NE(early, 0);
  EXPECT_EQ(serving.port, early);
}

TEST(RouteTest, ARouteRegisteredTwiceStopsTheStart) {
  Serving serving([](Server& s) -> base::Result<void> {
    auto ok = connect::HandlerFunc([](connect::HttpRequest&, connect::ResponseWriter&) {});
    s.RegisterRoute("pages/{page}", ok);
    s.RegisterRoute("pages/{page}", ok);
    return base::Ok();
  });
  // RegisterRoute returns nothing, so the mount itself succeeds. The server keeps the first bad
  // pattern's error and returns it from serving, before there is a ready line for Start to find.
  EXPECT_FALSE(serving.Start());
  auto result = serving.Wait();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().Message(), "server: the route \"GET /plugin/pages/{page}\" is registered already");
}

TEST(RouteTest, QueryValuesReadByTheStandardRules) {
  connect::HttpRequest request;
  // Names are decoded as well as values: "%70ath2" is "path2". In a value "%2F" becomes a slash
  // and "+" a blank. Of the two sizes the first, 12, counts. "empty=" and the bare "flag" both
  // read as an empty string, which differs from the missing "mtime", where there is no value at
  // all.
  request.query = "path=books%2Fa+b.epub&size=12&empty=&flag&size=99&%70ath2=x";
  struct Case {
    std::string name;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {"path", "books/a b.epub"}, {"size", "12"}, {"empty", ""}, {"flag", ""}, {"path2", "x"}, {"mtime", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(QueryValue(request, c.name), c.want) << c.name;
}

TEST(RouteTest, PatternsMethodsAndValues) {
  Routes routes;
  // The answer names the value it looked up, so a match that failed to store it would show as
  // "page=(none)" instead of passing on the status alone.
  auto value = [](std::string name) {
    return connect::HandlerFunc([name](connect::HttpRequest& request, connect::ResponseWriter& w) {
      (void)w.Write(name + "=" + PathValue(request, name).value_or("(none)"));
    });
  };
  auto text = [](std::string said) {
    return connect::HandlerFunc([said](connect::HttpRequest&, connect::ResponseWriter& w) { (void)w.Write(said); });
  };
  ASSERT_TRUE(routes.Add("GET /plugin/pages/{page}", value("page")));
  ASSERT_TRUE(routes.Add("GET /plugin/entries/{entry...}", value("entry")));
  ASSERT_TRUE(routes.Add("POST /svc/m", text("method")));
  ASSERT_TRUE(routes.Add("/quorl.v1.X/", text("prefix")));
  // Added after the prefix that also covers it, and still expected to win for its own path, so the
  // more exact pattern is chosen and not the one added first.
  ASSERT_TRUE(routes.Add("/quorl.v1.X/Exact", text("exact")));
  // One fault each: a path without its leading slash, a rest segment that is not the last, a brace
  // left open, a value without a name, and a blank where the method should stand.
  for (const char* bad : {"GET plugin/x", "GET /a/{rest...}/b", "GET /a/{x", "GET /a/{}", " /a"}) {
    auto added = routes.Add(bad, text("bad"));
    ASSERT_FALSE(added) << bad;
    EXPECT_EQ(added.error().Message(), "server: invalid route pattern " + base::Quote(bad));
  }
  auto twice = routes.Add("POST /svc/m", text("again"));
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error().Message(), "server: the route \"POST /svc/m\" is registered already");
  // The table is a local, so this pointer gets a deleter that does nothing; an ordinary one would
  // delete an object on the stack. The handler may therefore not be used after routes is gone.
  auto handler = std::shared_ptr<connect::HttpHandler>(&routes, [](connect::HttpHandler*) {});
  struct Case {
    std::string method, path;
    int status;
    std::string body;
  };
  // "{page}" takes exactly one segment that is not empty, so both "3/4" and the bare "pages/" are
  // unknown paths, while "{entry...}" takes all that is left, slashes included. Values arrive
  // decoded: "ch%201" reads "ch 1". A known path with the wrong method gives 405 and an unknown
  // path 404. HEAD is served by a GET route.
  const Case cases[] = {
      {"GET", "/plugin/pages/3", 200, "page=3"},
      {"HEAD", "/plugin/pages/3", 200, "page=3"},  // the socket's writer drops the body
      {"GET", "/plugin/pages/3/4", 404, "404 page not found\n"},
      {"GET", "/plugin/pages/", 404, "404 page not found\n"},
      {"POST", "/plugin/pages/3", 405, "Method Not Allowed\n"},
      {"GET", "/plugin/entries/OEBPS/ch%201.xhtml", 200, "entry=OEBPS/ch 1.xhtml"},
      {"GET", "/plugin/entries/a%2Fb", 200, "entry=a/b"},
      {"POST", "/svc/m", 200, "method"},
      {"GET", "/svc/m", 405, "Method Not Allowed\n"},
      {"POST", "/quorl.v1.X/Any", 200, "prefix"},
      {"POST", "/quorl.v1.X/Exact", 200, "exact"},
      {"POST", "/quorl.v1.Y/Any", 404, "404 page not found\n"},
  };
  for (const auto& c : cases) {
    auto reply = connect::testing::SendRaw(handler, c.method, c.path, "", "");
    EXPECT_EQ(reply.status, c.status) << c.method << " " << c.path;
    EXPECT_EQ(reply.body, c.body) << c.method << " " << c.path;
    // A 405 answer has to carry an Allow header. The test asks only that it is not empty, not
    // which methods it lists.
    if (c.status == 405) {
      EXPECT_FALSE(reply.header.GetOr("Allow").empty()) << c.path;
    }
  }
}

}  // namespace
}  // namespace quorl::plugin::sdk::server
