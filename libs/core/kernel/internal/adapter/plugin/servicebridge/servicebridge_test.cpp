// The proxy through the window's page handler over loopback HTTP, to real
// test-plugin processes started by the real plugin host: routes, declared
// services, the headers each way, streaming and the frame origins.
#include "core/kernel/internal/adapter/plugin/servicebridge/servicebridge.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/io.h"
#include "base/testing/eventually.h"
#include "core/kernel/container/testing/window/window_road.h"
#include "core/kernel/domain/plugin/records.h"
#include "core/kernel/internal/adapter/plugin/lifecycle/testing/host/fixture.h"

namespace quorl::core::kernel::internal::adapter::plugin::servicebridge {
namespace {

namespace road = container::testing::window;
using base::testing::Eventually;
using lifecycle::testing::PluginHost;

// The host's plugins by its set and its enabled flags.
class HostPlugins final : public Plugins, public ServiceResolver {
 public:
  explicit HostPlugins(PluginHost& host) : host_(host) {}
  // Sorting after each addition keeps the ascending order that Plugins promises, whatever order
  // the tests add plugins in. It also makes the "first" plugin in ResolveService the one with the
  // lowest id. An id passed twice would be listed twice.
  void Know(const std::string& id) {
    ids_.push_back(id);
    std::ranges::sort(ids_);
  }
  // The enabled flag is asked first, so a known but disabled plugin gives the same empty result as
  // an unknown one. That is why "p.off" and "p.none" get the same refusal further down.
  std::optional<manifest::Discovered> GetPlugin(const std::string& id) const override {
    if (!host_.set.IsPluginEnabled(id)) return std::nullopt;
    return host_.set.GetKnownPlugin(id);
  }
  std::vector<std::string> ListPluginIDs() const override { return ids_; }
  std::optional<manifest::Discovered> ResolveService(const std::string& service) const override {
    // Going through GetPlugin skips disabled plugins, while DeclaresService reads the known set
    // directly and counts them. For "p.off.EchoService" this finds nothing and DeclaresService
    // says true, the pair of results that leads to a Connect "not_found" answer.
    for (const auto& id : ids_) {
      auto plugin = GetPlugin(id);
      if (plugin && std::ranges::find(plugin->Manifest.Services, service) != plugin->Manifest.Services.end()) {
        return plugin;
      }
    }
    return std::nullopt;
  }
  bool DeclaresService(const std::string& service) const override {
    return std::ranges::any_of(ids_, [&](const std::string& id) {
      auto plugin = host_.set.GetKnownPlugin(id);
      return plugin && std::ranges::find(plugin->Manifest.Services, service) != plugin->Manifest.Services.end();
    });
  }

 private:
  // Only borrowed, so the host has to be built before this object and destroyed after it.
  PluginHost& host_;
  std::vector<std::string> ids_;
};

// What the proxy wrote, for the calls made without HTTP.
class Recorder final : public connect::ResponseWriter {
 public:
  connect::Headers& header() override { return header_; }
  // The first status stays, as on a real connection where the status line is already sent; a later
  // one is ignored.
  void WriteHeader(int s) override {
    if (status == 0) status = s;
  }
  base::Result<void> Write(std::string_view data) override {
    // A body written without a status counts as 200. A status still 0 after a call therefore means
    // that nothing was answered at all.
    if (status == 0) status = 200;
    body += data;
    return base::Ok();
  }
  base::Result<void> Flush() override { return base::Ok(); }
  int status = 0;
  std::string body;

 private:
  connect::Headers header_;
};

// A status of 0 marks a request that got no HTTP answer, since Send returns a default Answer then.
struct Answer {
  int status = 0;
  connect::Headers header;
  std::string body;
};

class ProxyRoad : public ::testing::Test {
 protected:
  ProxyRoad() {
    // The three lists overlap on purpose of the frame origin test: one plain http origin, one
    // origin shared by two plugins, one with a port, and one belonging to the plugin disabled just
    // below.
    Add("p.x", {"p.x.EchoService"}, {"https://a.example", "https://shared.example", "http://plain.example"});
    Add("p.y", {}, {"https://shared.example", "https://y.example:8443"});
    Add("p.off", {"p.off.EchoService"}, {"https://off.example"});
    host_.enabled["p.off"] = false;
    proxy_->SetErrorHandler([this](const base::Error& err) {
      // The handler runs on whichever thread is serving the request, so the list is guarded and
      // the tests read it under the same mutex.
      std::lock_guard lock(mu_);
      errors_.push_back(err.Message());
    });
    // Made last in the constructor: the proxy needs its error handler before it serves a request,
    // and the road is what brings it requests.
    road_ = std::make_unique<road::WindowRoad>(std::vector<base::testing::TreeEntry>{base::testing::File("a.md", "# A\n")},
                                               road::WindowRoadOptions{.plugins = proxy_});
  }

  // Installs a stock test plugin, then puts a copy of its record with other services and frame
  // origins back under the same id. Install has to come first, because GetKnownPlugin is
  // dereferenced without a check. A test may call this later too, since the proxy asks plugins_
  // afresh.
  void Add(const std::string& id, std::vector<std::string> services, std::vector<std::string> frames) {
    host_.Install(id);
    manifest::Discovered plugin = *host_.set.GetKnownPlugin(id);
    plugin.Manifest.Services = std::move(services);
    plugin.Manifest.Contributes.FrameOrigins = std::move(frames);
    host_.set.Add(std::move(plugin));
    plugins_.Know(id);
  }

  // Sends one request through the window's page handler and reads the answer to its end. A
  // transport failure is recorded as a test failure and gives status 0, so the caller's own checks
  // fail too instead of reading a missing response. A body that breaks off reads as empty. It does
  // not return before the answer has ended, so the tests of gated streams make their requests by
  // hand.
  Answer Send(const std::string& method, const std::string& path, connect::Headers header = {},
              std::string body = {}) {
    connect::HttpClientRequest request;
    request.method = method;
    request.url = road_->BaseUrl() + path;
    request.header = std::move(header);
    request.body = std::move(body);
    auto response = road_->http()->Do(base::Context::Background(), std::move(request));
    EXPECT_TRUE(response) << path << ": " << response.error().Message();
    if (!response) return {};
    return Answer{(*response)->status, (*response)->header, base::ReadAll(**response).value_or("")};
  }

  // A last line without a newline still counts, and an empty text gives no lines at all, so index
  // 0 is valid only for a text that is not empty.
  static std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }
  // Matches from the start of a line and by case, so "Cookie:" does not match a "Set-Cookie:"
  // line, and "Authorization: Bearer " matches whatever token follows.
  static bool HasLine(const std::string& text, std::string_view prefix) {
    return std::ranges::any_of(Lines(text), [&](const std::string& l) { return l.starts_with(prefix); });
  }

  // The order of these members matters. The proxy borrows the activation and plugins_, and
  // plugins_ borrows host_, so each is declared after what it uses. The road comes last and is
  // destroyed first, while errors_ and mu_, which the error handler touches, still exist.
  PluginHost host_;
  HostPlugins plugins_{host_};
  std::shared_ptr<Proxy> proxy_ = std::make_shared<Proxy>(*host_.activation, plugins_, plugins_);
  std::mutex mu_;
  std::vector<std::string> errors_;
  std::unique_ptr<road::WindowRoad> road_;
};

TEST(RouteTest, TheGrammarOfPluginRoutes) {
  struct Case {
    std::string path;
    std::optional<std::pair<std::string, std::string>> route;
  };
  // One trailing "/" is part of the path, so "dir/" survives, but "/plugin/p.x/" leaves an empty
  // path and is no route. "/plugins/p.x/a" shows that the prefix is matched as a whole segment and
  // not by its first letters.
  const std::vector<Case> cases = {
      {"/plugin/p.x/a/b.js", std::pair{"p.x", "a/b.js"}},
      {"/plugin/p.x/dir/", std::pair{"p.x", "dir/"}},
      {"/plugin/p.x", std::nullopt},
      {"/plugin/p.x/", std::nullopt},
      {"/plugin//a", std::nullopt},
      {"/plugin/p.x/a/../b", std::nullopt},
      {"/plugin/p.x/./b", std::nullopt},
      {"/plugin/p.x/a//b", std::nullopt},
      {"/plugin/p.x/a/b//", std::nullopt},
      {"/plugin/p.x/a\\b", std::nullopt},
      {"/plugins/p.x/a", std::nullopt},
  };
  for (const Case& c : cases) {
    auto got = ParseRoute(c.path);
    // This has to be an assertion that ends the test: the expected route is dereferenced below
    // whenever a route was parsed, which is valid only if both sides have one.
    ASSERT_EQ(got.has_value(), c.route.has_value()) << c.path;
    if (got) {
      EXPECT_EQ(std::pair(got->plugin_id, got->path), *c.route) << c.path;
    }
  }
  // The leading "/" is optional, and a path with no segment gives an empty name, which no plugin
  // here declares.
  EXPECT_EQ(GetService("/p.x.EchoService/Echo"), "p.x.EchoService");
  EXPECT_EQ(GetService("p.x.EchoService"), "p.x.EchoService");
  EXPECT_EQ(GetService("/"), "");
}

TEST_F(ProxyRoad, ARouteReachesThePluginUnderItsOwnToken) {
  connect::Headers header;
  header.Set("Cookie", "session=page");
  header.Set("Authorization", "Bearer page-secret");
  header.Set("Origin", road_->BaseUrl());  // the page's own: another origin's is refused
  header.Set("X-Page", "kept");
  // The plugin's answer repeats the request it received, the request line first and a header on
  // each further line. The id is cut out of the path and the query is kept, so
  // "/plugin/p.x/a/b.js?v=2" arrives as "/plugin/a/b.js?v=2".
  Answer got = Send("GET", "/plugin/p.x/a/b.js?v=2", header);
  ASSERT_EQ(got.status, 200) << got.body;
  const auto lines = Lines(got.body);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0], "GET /plugin/a/b.js?v=2");
  EXPECT_FALSE(HasLine(got.body, "Cookie:"));
  EXPECT_FALSE(HasLine(got.body, "Origin:"));
  EXPECT_TRUE(HasLine(got.body, "X-Page: kept"));
  // The page sent no vault label here, so the one that arrives is the id of the window's own
  // vault.
  EXPECT_TRUE(HasLine(got.body, "Quorl-Vault: " + road_->vault().vault().ID.str()));
  EXPECT_FALSE(HasLine(got.body, "Authorization: Bearer page-secret"));  // the plugin's own token got it in
  // The plugin's cookie and policy stay behind; the window's policy is there.
  EXPECT_FALSE(got.header.Has("Set-Cookie"));
  // An ordinary header of the plugin's answer does get through, which shows that the missing
  // cookie was taken out and not lost with all the other headers.
  EXPECT_EQ(got.header.GetOr("X-Plugin-Route"), "yes");
  const std::string policy(got.header.GetOr("Content-Security-Policy"));
  EXPECT_NE(policy.find("https://a.example"), std::string::npos) << policy;
  EXPECT_EQ(policy.find("default-src *"), std::string::npos) << policy;

  Answer dir = Send("GET", "/plugin/p.x/dir/");
  EXPECT_EQ(dir.status, 200);
  EXPECT_EQ(Lines(dir.body)[0], "GET /plugin/dir/");
  // HEAD is let through like GET, while POST to a route gets a 405 in the next test.
  Answer head = Send("HEAD", "/plugin/p.x/a");
  EXPECT_EQ(head.status, 200);
}

TEST_F(ProxyRoad, RefusedRoutes) {
  struct Case {
    std::string method;
    std::string path;
    int status;
    std::string text;
  };
  // The encoded cases show that the path is judged after decoding: "%2E%2E" counts as ".." and
  // "%5C" as a backslash. A disabled plugin and an unknown one get the same text, so the page
  // cannot tell them apart.
  const std::vector<Case> cases = {
      {"POST", "/plugin/p.x/a", 405, "method not allowed"},
      {"GET", "/plugin/p.x", 400, "invalid plugin route"},
      {"GET", "/plugin//a", 400, "invalid plugin route"},
      {"GET", "/plugin/p.x/a/%2E%2E/b", 400, "invalid plugin route"},
      {"GET", "/plugin/p.x/a%5Cb", 400, "invalid plugin route"},
      {"GET", "/plugin/p.off/a", 404, "plugin not found"},
      {"GET", "/plugin/p.none/a", 404, "plugin not found"},
  };
  for (const Case& c : cases) {
    Answer got = Send(c.method, c.path);
    EXPECT_EQ(got.status, c.status) << c.method << " " << c.path;
    EXPECT_EQ(got.body, c.text + "\n") << c.method << " " << c.path;
    // Even a refusal goes out with the window's security policy.
    EXPECT_FALSE(got.header.GetOr("Content-Security-Policy").empty()) << c.path;
  }
  EXPECT_TRUE(host_.Spawned().empty());  // none of them started a plugin
}

TEST_F(ProxyRoad, ARedirectIsPassedOnNotFollowed) {
  // The 302 reaches the client with the plugin's Location as it stands. It is not rewritten to a
  // path with the plugin's id in it, and the body is still the plugin's own.
  Answer got = Send("GET", "/plugin/p.x/redirect");
  EXPECT_EQ(got.status, 302);
  EXPECT_EQ(got.header.GetOr("Location"), "/plugin/elsewhere");
  EXPECT_EQ(got.body, "moved\n");
}

TEST_F(ProxyRoad, StartFailuresAndUnreachablePlugins) {
  Add("p.broken", {"p.broken.EchoService"}, {});
  manifest::Discovered broken = *host_.set.GetKnownPlugin("p.broken");
  // An entrypoint that is not there makes the start itself fail, which is answered with 503. The
  // other plugin below does start and then cannot be reached, which is a 502. For a service both
  // carry the Connect code "unavailable", so only the HTTP status tells them apart.
  broken.Manifest.Backend.Entrypoint = "backend/missing";
  host_.set.Add(broken);
  Add("p.gone", {"p.gone.EchoService"}, {});
  host_.SetFor("p.gone", "QUORL_TEST_DEAF_AFTER_PING", "1");

  Answer route = Send("GET", "/plugin/p.broken/a");
  EXPECT_EQ(route.status, 503) << route.body;
  // The text names the plugin, so that a reader of the page can tell which one did not start.
  EXPECT_NE(route.body.find("p.broken"), std::string::npos) << route.body;
  Answer service = Send("POST", "/p.broken.EchoService/Echo", {}, "{}");
  EXPECT_EQ(service.status, 503) << service.body;
  EXPECT_EQ(nlohmann::json::parse(service.body, nullptr, false).value("code", ""), "unavailable") << service.body;

  // Started, then listening to nobody: each answer until then is its own.
  Answer unreachable;
  EXPECT_TRUE(Eventually([&] {
    unreachable = Send("GET", "/plugin/p.gone/a");
    return unreachable.status == 502;
  })) << unreachable.status << ": " << unreachable.body;
  Answer unreachable_service = Send("POST", "/p.gone.EchoService/Echo", {}, "{}");
  EXPECT_EQ(unreachable_service.status, 502) << unreachable_service.body;
  EXPECT_EQ(nlohmann::json::parse(unreachable_service.body, nullptr, false).value("code", ""), "unavailable");
}

TEST_F(ProxyRoad, ACancelledRequestIsAnsweredAsSuch) {
  Add("p.slow", {"p.slow.EchoService"}, {});
  // The plugin has to be still starting when the cancellation comes, so that the request is ended
  // while it waits for its lease.
  host_.SetFor("p.slow", "QUORL_TEST_READY", "none");
  struct Case {
    bool route;
    int status;
    std::string code;
  };
  for (const Case& c : {Case{true, 408, ""}, Case{false, 503, "canceled"}}) {
    // Counted afresh for each case, so that the second case waits for a start of its own and not
    // for the one the first case caused.
    const size_t before = host_.Spawned().size();
    auto [ctx, cancel] = base::WithCancel(base::Context::Background());
    connect::HttpRequest request;
    request.method = c.route ? "GET" : "POST";
    request.path = c.route ? "/plugin/p.slow/a" : "/p.slow.EchoService/Echo";
    request.context = ctx;
    // The proxy is called directly here. A client that cancelled over HTTP would no longer be
    // there to read the answer that this test is about.
    Recorder answer;
    std::thread serving([&] {
      if (c.route) {
        proxy_->ServeRoute(request, answer);
      } else {
        proxy_->ServeHTTP(request, answer);
      }
    });
    // Cancelling only after a process was spawned makes sure the request is under way; cancelled
    // earlier, it could be turned away before it reached the plugin host.
    ASSERT_TRUE(Eventually([&] { return host_.Spawned().size() > before; }));
    cancel();
    // The other thread writes to the recorder, so it is read only after the join.
    serving.join();
    // A route answers a cancelled request with a plain 408, a service call with 503 and the
    // Connect code "canceled".
    EXPECT_EQ(answer.status, c.status) << answer.body;
    if (!c.code.empty()) {
      EXPECT_EQ(nlohmann::json::parse(answer.body, nullptr, false).value("code", ""), c.code) << answer.body;
    }
  }
}

// Connect envelopes of a stream's body: flags and message.
std::vector<std::pair<int, std::string>> Envelopes(const std::string& body) {
  std::vector<std::pair<int, std::string>> out;
  size_t at = 0;
  // An envelope is one byte of flags, four bytes of length with the highest first, then the
  // message. The bytes 00 00 00 00 02 7B 7D give flags 0, n = 2 and the message "{}", and move the
  // position to 7. Fewer than five bytes left end the loop, and a message cut short is returned as
  // far as it goes.
  while (at + 5 <= body.size()) {
    // Read as unsigned, because a plain char of 128 or more may be negative and would spoil the
    // length put together from it.
    const auto* b = reinterpret_cast<const unsigned char*>(body.data() + at);
    const size_t n = (size_t{b[1]} << 24) | (size_t{b[2]} << 16) | (size_t{b[3]} << 8) | b[4];
    out.emplace_back(b[0], body.substr(at + 5, n));
    at += 5 + n;
  }
  return out;
}

TEST_F(ProxyRoad, DeclaredServicesGetThePagesHeadersAndTheVault) {
  connect::Headers header;
  header.Set("Content-Type", "application/json");
  header.Set("Cookie", "session=page");
  header.Set("Authorization", "Bearer page-secret");
  header.Set("Quorl-Caller", "search");
  // The test service sends back what it was given: "echo" holds the request line and the headers,
  // "body" the message.
  Answer unary = Send("POST", "/p.x.EchoService/Echo", header, R"({"say":"hi"})");
  ASSERT_EQ(unary.status, 200) << unary.body;
  auto reply = nlohmann::json::parse(unary.body, nullptr, false);
  ASSERT_TRUE(reply.is_object()) << unary.body;
  const std::string echo = reply.value("echo", "");
  // Unlike a plugin's route, a service's path reaches the plugin unchanged.
  EXPECT_EQ(Lines(echo)[0], "POST /p.x.EchoService/Echo");
  EXPECT_EQ(reply.value("body", ""), R"({"say":"hi"})");
  EXPECT_TRUE(HasLine(echo, "Quorl-Vault: " + road_->vault().vault().ID.str())) << echo;
  EXPECT_TRUE(HasLine(echo, "Quorl-Caller: search")) << echo;
  // The two checks belong together: there is a bearer token, and it is not the page's.
  EXPECT_TRUE(HasLine(echo, "Authorization: Bearer ")) << echo;
  EXPECT_FALSE(HasLine(echo, "Authorization: Bearer page-secret")) << echo;
  EXPECT_FALSE(HasLine(echo, "Cookie:")) << echo;
  EXPECT_FALSE(unary.header.Has("Set-Cookie"));
  EXPECT_EQ(unary.header.GetOr("Content-Security-Policy").find("default-src *"), std::string::npos);

  // A vault the page names itself stays.
  header.Set("Quorl-Vault", "other");
  header.Set("Content-Type", "application/connect+json");
  std::string request(1, '\0');
  // The length is passed to the string on its own, since a literal would otherwise end at its
  // first zero byte. With the flag byte above, the request is seven bytes: 00, then 00 00 00 02,
  // then "{}".
  request += std::string("\0\0\0\x02", 4) + "{}";
  Answer stream = Send("POST", "/p.x.EchoService/EchoStream", header, request);
  ASSERT_EQ(stream.status, 200) << stream.body;
  EXPECT_EQ(stream.header.GetOr("Content-Type"), "application/connect+json");
  auto frames = Envelopes(stream.body);
  // Three messages and the envelope that ends the stream. The assertion also guards the indexing
  // below.
  ASSERT_EQ(frames.size(), 4u);
  for (int i = 0; i < 3; ++i) {
    auto message = nlohmann::json::parse(frames[i].second, nullptr, false);
    EXPECT_EQ(frames[i].first, 0);
    EXPECT_EQ(message.value("n", -1), i);
    EXPECT_TRUE(HasLine(message.value("echo", ""), "Quorl-Vault: other"));
  }
  EXPECT_EQ(frames[3].first, 2);  // the end of the stream
}

// A front-end at its own origin that lists another plugin's service (or
// names another's route) is not handed to that plugin.
TEST_F(ProxyRoad, AFrontEndReachesItsOwnBackendAlone) {
  // Who is calling travels in the context, so these requests are handed straight to the proxy with
  // that context in place. The caller is the front-end of "p.y", and both paths lead to "p.x".
  const base::Context front = domain::plugin::WithFrontendReach(
      domain::plugin::WithCaller(base::Context::Background(), {.Who = "", .PluginID = "p.y"}), {});
  // The route is refused with the same 404 as an unknown plugin, the service with a Connect
  // "permission_denied" and 403.
  for (const std::string path : {"/p.x.EchoService/Echo", "/plugin/p.x/page"}) {
    connect::HttpRequest request;
    request.method = path.starts_with("/plugin/") ? "GET" : "POST";
    request.path = path;
    request.header.Set("Content-Type", "application/json");
    request.body = std::make_unique<connect::StringBodyReader>("{}");
    request.context = front;
    Recorder response;
    if (path.starts_with("/plugin/")) {
      proxy_->ServeRoute(request, response);
      EXPECT_EQ(response.status, 404) << path;
    } else {
      proxy_->ServeHTTP(request, response);
      EXPECT_EQ(response.status, 403) << path;
      EXPECT_NE(response.body.find("permission_denied"), std::string::npos) << response.body;
    }
  }
  EXPECT_TRUE(host_.Spawned().empty()) << "no plugin started for it";
}

TEST_F(ProxyRoad, AServiceOfADisabledPluginIsServedByNone) {
  EXPECT_TRUE(proxy_->Serves("/p.x.EchoService/Echo"));
  // Declared, though by a disabled plugin: its callers get a Connect error,
  // not the page's plain "not found".
  EXPECT_TRUE(proxy_->Serves("/p.off.EchoService/Echo"));
  // A service that no manifest lists is left to the page's other routes, and so is a path with no
  // service name.
  EXPECT_FALSE(proxy_->Serves("/p.none.EchoService/Echo"));
  EXPECT_FALSE(proxy_->Serves("/"));
  const Answer answer = Send("POST", "/p.off.EchoService/Echo", {}, "{}");
  EXPECT_EQ(answer.status, 404);
  // The refusal has the JSON form of a Connect error, so a generated client can read its code.
  EXPECT_EQ(answer.header.GetOr("Content-Type"), "application/json");
  EXPECT_EQ(answer.body, R"({"code":"not_found","message":"no plugin serves this service"})" "\n");
  EXPECT_FALSE(answer.header.GetOr("Content-Security-Policy").empty());
  EXPECT_TRUE(host_.Spawned().empty());
}

TEST_F(ProxyRoad, FrameOriginsInPluginOrderOnce) {
  // From "p.x" come a.example and shared.example, and its plain http origin is dropped. From "p.y"
  // shared.example is already there, so only y.example with its port is added. "p.off" is disabled
  // and adds nothing.
  EXPECT_EQ(proxy_->ListFrameOrigins(),
            (std::vector<std::string>{"https://a.example", "https://shared.example", "https://y.example:8443"}));
  EXPECT_TRUE(proxy_->GetFrameOrigins("p.off").empty());
  EXPECT_TRUE(proxy_->GetFrameOrigins("p.none").empty());
  // The path leads nowhere, but every answer of the window carries the policy that is looked at
  // here, so any request will do.
  const std::string policy(Send("GET", "/nothing").header.GetOr("Content-Security-Policy"));
  EXPECT_NE(policy.find("https://y.example:8443"), std::string::npos) << policy;
  EXPECT_EQ(policy.find("plain.example"), std::string::npos) << policy;
  EXPECT_EQ(policy.find("off.example"), std::string::npos) << policy;
}

TEST_F(ProxyRoad, AStreamedRouteArrivesPieceByPiece) {
  const std::string gate = host_.root + "/gate";
  // Set before the first request, because that request starts the plugin and a process gets its
  // environment when it starts.
  host_.Set("QUORL_TEST_GATE", gate);
  connect::HttpClientRequest request;
  request.method = "GET";
  request.url = road_->BaseUrl() + "/plugin/p.x/gated";
  // Do returns once the answer has begun, which lets the test read the body piece by piece.
  // Reading to the end here would wait for a gate that is opened only further down.
  auto response = road_->http()->Do(base::Context::Background(), std::move(request));
  ASSERT_TRUE(response) << response.error().Message();
  std::string got;
  char buffer[64];
  // A piece may arrive split over several reads, so the reads are gathered up to the newline.
  while (got.find('\n') == std::string::npos) {
    auto n = (*response)->Read(buffer, sizeof buffer);
    ASSERT_TRUE(n && *n > 0) << "the first piece must come before the gate opens";
    got.append(buffer, *n);
  }
  EXPECT_EQ(got, "first\n");
  // With the gate file still missing, the plugin cannot have sent its second line, so the first
  // was passed on by itself.
  ASSERT_FALSE(std::filesystem::exists(gate));
  // One lease holds the plugin while its answer streams, named for the route.
  auto usage = host_.sups->Get("p.x")->GetUsage();
  ASSERT_TRUE(usage);
  EXPECT_EQ(usage->LeaseCount, 1u);
  ASSERT_EQ(usage->Holders.size(), 1u);
  // The holder's reason is made from the route's path without the plugin's id.
  EXPECT_EQ(usage->Holders[0].Why, "load gated");
  EXPECT_EQ(usage->Holders[0].PluginID, "p.x");
  // The stream is a temporary, so the file is written and closed by the end of this statement,
  // before the rest is read.
  std::ofstream(gate) << "open";
  auto rest = base::ReadAll(**response);
  ASSERT_TRUE(rest);
  EXPECT_EQ(got + *rest, "first\nsecond\n");
  // Given back once the answer is copied.
  EXPECT_TRUE(Eventually([&] {
    // The client can see the end of the body a little before the serving side gives the lease
    // back, so the count is polled.
    auto after = host_.sups->Get("p.x")->GetUsage();
    return after && after->LeaseCount == 0;
  }));
}

// A page that leaves a stream part-way (its view closed) is no failure of
// the proxy: the copy ends and the plugin is let go, and nothing is reported.
TEST_F(ProxyRoad, APageLeavingAStreamIsNoFailure) {
  // This gate is never opened. The plugin's answer would not end by itself, so only the page's
  // leaving can end the copy.
  host_.Set("QUORL_TEST_GATE", host_.root + "/gate");
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  connect::HttpClientRequest request;
  request.method = "GET";
  request.url = road_->BaseUrl() + "/plugin/p.x/gated";
  auto response = road_->http()->Do(ctx, std::move(request));
  ASSERT_TRUE(response) << response.error().Message();
  std::string got;
  char buffer[64];
  while (got.find('\n') == std::string::npos) {
    auto n = (*response)->Read(buffer, sizeof buffer);
    ASSERT_TRUE(n && *n > 0);
    got.append(buffer, *n);
  }
  cancel();
  (*response)->Close();
  EXPECT_TRUE(Eventually([&] {
    // A lease count of 0 is the visible sign that the copy has ended on the serving side.
    auto after = host_.sups->Get("p.x")->GetUsage();
    return after && after->LeaseCount == 0;
  }));
  // Looked at only after the lease is gone; an empty list before that would say no more than that
  // the copy was still running.
  std::lock_guard lock(mu_);
  EXPECT_TRUE(errors_.empty()) << errors_.front();
}

// The resident memory of this process, which holds the host, the page
// handler and the page's client.
int64_t ResidentBytes() {
  // Linux gives the figure in kB, so "VmRSS:   2048 kB" becomes 2048 * 1024 = 2097152 bytes; stoll
  // skips the blanks and stops at the unit. Without such a file or line the result is 0.
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("VmRSS:")) return std::stoll(line.substr(6)) * 1024;
  }
  return 0;
}

TEST_F(ProxyRoad, AGibibyteAnswerPassesInBoundedMemory) {
  connect::HttpClientRequest request;
  request.method = "GET";
  request.url = road_->BaseUrl() + "/plugin/p.x/big?mb=1024";
  auto response = road_->http()->Do(base::Context::Background(), std::move(request));
  ASSERT_TRUE(response) << response.error().Message();
  // Measured once the answer has begun, so that the memory taken by starting the plugin and
  // connecting is not counted as growth.
  const int64_t before = ResidentBytes();
  int64_t most = before;
  int64_t total = 0;
  std::vector<char> buffer(16 * 1024);
  for (int64_t reads = 0;; ++reads) {
    auto n = (*response)->Read(buffer.data(), buffer.size());
    ASSERT_TRUE(n) << n.error().Message();
    // A read of 0 bytes is the regular end of the body; a broken transfer comes as an error and
    // fails the assertion above.
    if (*n == 0) break;
    total += static_cast<int64_t>(*n);
    // A read brings at most 16 KiB, so at most 4096 * 16 KiB = 64 MiB pass between two samples. An
    // answer held back in memory would be seen long before its end.
    if (reads % 4096 == 0) most = std::max(most, ResidentBytes());
  }
  // 1024 MiB are 1 << 30 bytes, so nothing was lost or added on the way.
  EXPECT_EQ(total, int64_t{1} << 30);
  // AddressSanitizer keeps freed blocks in a quarantine of 256 MiB before
  // reusing them, so there the bound allows it; either bound is far below the
  // gibibyte a buffered answer would hold.
#if defined(__SANITIZE_ADDRESS__)
  constexpr int64_t kQuarantine = int64_t{256} << 20;
#else
  constexpr int64_t kQuarantine = 0;
#endif
  EXPECT_LT(most - before, (int64_t{64} << 20) + kQuarantine) << "resident memory grew with the answer";
  std::lock_guard lock(mu_);
  EXPECT_TRUE(errors_.empty()) << errors_.front();
}

// A plugin answer the page cannot be sent: a header no HTTP allows.
class BadHeaders final : public bridge::Activator {
 public:
  // Stands in front of the real activator and passes every lease call on to it, so the plugin
  // really starts and answers. Only the clients are its own, and they spoil the answer on its way
  // back.
  explicit BadHeaders(bridge::Activator* inner) : inner_(inner) {}
  base::Result<domain::plugin::Endpoint> EnsureActive(const base::Context& ctx, const std::string& id,
                                                      const domain::plugin::Holder& holder) override {
    return inner_->EnsureActive(ctx, id, holder);
  }
  base::Result<domain::plugin::Endpoint> EnsureActiveForQuestion(const base::Context& ctx, const std::string& id,
                                                                 const domain::plugin::Holder& holder) override {
    return inner_->EnsureActiveForQuestion(ctx, id, holder);
  }
  void Release(const std::string& id, std::string_view token, const domain::plugin::Holder& holder) override {
    inner_->Release(id, token, holder);
  }
  void ReleaseQuestion(const std::string& id, std::string_view token, const domain::plugin::Holder& holder) override {
    inner_->ReleaseQuestion(id, token, holder);
  }
  transport::ClientSource* Clients() override { return &source_; }

 private:
  class Client final : public connect::HttpClient {
   public:
    explicit Client(std::shared_ptr<connect::HttpClient> inner) : inner_(std::move(inner)) {}
    base::Result<std::unique_ptr<connect::HttpClientResponse>> Do(const base::Context& ctx,
                                                                   connect::HttpClientRequest request) override {
      auto got = inner_->Do(ctx, std::move(request));
      // The value holds a line break followed by what looks like another header; written out as it
      // is, it would give the page a cookie. It is added after the call, because a line break ends
      // a header on the wire and no parsed answer could bring it here.
      if (got) (*got)->header.Add("X-Broken", "a\r\nSet-Cookie: b=2");
      return got;
    }

   private:
    std::shared_ptr<connect::HttpClient> inner_;
  };
  class Source final : public transport::ClientSource {
   public:
    explicit Source(bridge::Activator* inner) : inner_(inner) {}
    std::shared_ptr<connect::HttpClient> GetClient(const domain::plugin::Endpoint& endpoint) override {
      // Wraps the very client the real activator would have used for this endpoint.
      return std::make_shared<Client>(transport::GetClient(inner_->Clients(), endpoint));
    }

   private:
    bridge::Activator* inner_;
  };
  bridge::Activator* inner_;
  // Built from inner_, which therefore has to be declared first: members are initialised in the
  // order of their declaration.
  Source source_{inner_};
};

TEST_F(ProxyRoad, AMalformedPluginHeaderIsABadGateway) {
  BadHeaders bad(host_.activation.get());
  // A proxy of its own, with no error handler set; Report does nothing then.
  Proxy proxy(bad, plugins_, plugins_);
  for (const std::string path : {"/plugin/p.x/a", "/p.x.EchoService/Echo"}) {
    connect::HttpRequest request;
    request.method = path.starts_with("/plugin/") ? "GET" : "POST";
    request.path = path;
    Recorder answer;
    if (path.starts_with("/plugin/")) {
      proxy.ServeRoute(request, answer);
    } else {
      proxy.ServeHTTP(request, answer);
    }
    // A 502 can be sent only if the headers are checked before the answer begins. The two checks
    // below make sure that neither the bad header nor the one hidden in it is left among the
    // headers of the refusal.
    EXPECT_EQ(answer.status, 502) << path << ": " << answer.body;
    EXPECT_FALSE(answer.header().Has("X-Broken")) << path;
    EXPECT_FALSE(answer.header().Has("Set-Cookie")) << path;
  }
}

}  // namespace
}  // namespace quorl::core::kernel::internal::adapter::plugin::servicebridge
